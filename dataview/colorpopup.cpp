// The colour well and colour pop-up that colour cells open.
#include "dataview/colorpopup.h"

#include <cstddef>
#include <cstdlib>
#include <memory>

#include <juce_gui_extra/juce_gui_extra.h>

#include "box/box.h"
#include "box/fill.h"
#include "box/filldemo.h"
#include "data/classdict.h"
#include "data/dictionary.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/attr.h"
#include "kernel/method_cast.h"
#include "kernel/registry.h"
#include "view/paintcontext.h"

using kiv::as_method;

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// The gradient panel's size, and the colour selector's.
constexpr int kPanelWidth = 240;
constexpr int kPanelHeight = 160;
constexpr int kSelectorWidth = 300;
constexpr int kSelectorHeight = 280;

// The colour is held twice, in color and in fill.color. well_set and colorwell_usercolor write
// both, but the "color" attribute writes straight into color[] alone, so color[] is the one to
// trust; colorwell_getfill lets it win. box must stay the first member, because the well is passed
// around as a plain object pointer and cast back.
struct ColorWell {
    _jbox box;
    double color[4];
    _fillspec fill;
    symbol *colorattrname;
    symbol *preview;
    symbol *captiontext;
    symbol *dragrole;
    char draggable;
    long isfill;
};

class PopupWindow;

// ob must stay first for the casts in popup_of. The well is borrowed: popup_free does not free it,
// and it must outlive the pop-up. window and filldemo are owned here, but with different
// lifetimes: the window goes at each hide, while the filldemo is kept from the first show that
// makes it until popup_free.
struct ColorPopup {
    object ob;
    object *well;
    long flags;
    bool showing;
    PopupWindow *window;
    object *filldemo;
};

// Null until colorpopup_initclass has registered the class; well_new and popup_new return null
// before that.
kivclass *s_well = nullptr;
kivclass *s_popup = nullptr;

// False when DISPLAY is unset or empty. popup_show then makes no window but still marks the pop-up
// as shown.
bool has_display()
{
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

// Checked cast by class name: null or an object of another class gives null, which the colorwell_
// functions below take as "do nothing". A pointer to a freed object is not caught.
ColorWell *well_of(object *o)
{
    return o && object_classname(o) == S("colorwell") ? reinterpret_cast<ColorWell *>(o) : nullptr;
}

ColorPopup *popup_of(object *o)
{
    return o && object_classname(o) == S("colorpopup") ? reinterpret_cast<ColorPopup *>(o) : nullptr;
}

juce::Colour colour_of(const _jrgba &c)
{
    return juce_color_from_jrgba(&c);
}

// ------------------------------------------------------------ the well

void *well_new(symbol *, long argc, atom *argv)
{
    _dictionary *d = nullptr;
    // Takes the first dictionary among the arguments, wherever it stands; the other arguments are
    // passed over here.
    for (long i = 0; i < argc && !d; i++)
        if (atom_gettype(argv + i) == A_OBJ &&
            object_classname(static_cast<object *>(atom_getobj(argv + i))) == S("dictionary"))
            d = static_cast<_dictionary *>(atom_getobj(argv + i));
    if (!d || !s_well)
        return nullptr;
    auto *x = reinterpret_cast<ColorWell *>(object_alloc(s_well));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 0, argc, argv);
    // Defaults must come before attr_dictionary_process, or they would overwrite the values it
    // reads from the dictionary. Both gradient ends start as the same opaque white, with the
    // points running from x 0 to x 1 at y 0.5.
    x->color[0] = x->color[1] = x->color[2] = x->color[3] = 1;
    x->fill = _fillspec{};
    x->fill.color = _jrgba{1, 1, 1, 1};
    x->fill.color1 = x->fill.color2 = x->fill.color;
    x->fill.proportion = 0.5;
    x->fill.pt1_x = 0, x->fill.pt1_y = 0.5, x->fill.pt2_x = 1, x->fill.pt2_y = 0.5;
    x->colorattrname = x->preview = x->captiontext = x->dragrole = S("");
    attr_dictionary_process(&x->box.b_ob, d);
    // Last, once the box has its defaults and its dictionary attributes.
    jbox_ready(&x->box);
    return x;
}

void well_free(ColorWell *x)
{
    jbox_free(&x->box);
}

// Takes over a whole fill and copies its main colour into color[], so the two copies agree. It
// sends no "colorchange": only the colorwell_user functions do, so a client can set the well
// without hearing its own value back.
void well_set(ColorWell *x, const _fillspec *fill)
{
    if (!fill)
        return;
    x->fill = *fill;
    x->color[0] = fill->color.red, x->color[1] = fill->color.green;
    x->color[2] = fill->color.blue, x->color[3] = fill->color.alpha;
}

// Draws only the flat colour, also for a well that holds a gradient. The rectangle starts at 0, 0
// rather than at the box's position, as drawing is relative to the box.
void well_paint(ColorWell *x, object *view)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g)
        return;
    jgraphics_set_source_rgba(g, x->color[0], x->color[1], x->color[2], x->color[3]);
    jgraphics_rectangle(g, 0, 0, x->box.b_patching_rect.width, x->box.b_patching_rect.height);
    jgraphics_fill(g);
}

// ------------------------------------------------------ the pop-up window

// Tells a colour selector's gesture to its well: the press begins it, the
// release ends it after the changes still queued were delivered.
class SelectorContent : public juce::Component, private juce::ChangeListener {
public:
    explicit SelectorContent(object *well)
        : well_(well),
          selector_(juce::ColourSelector::showColourAtTop | juce::ColourSelector::showSliders |
                    juce::ColourSelector::showColourspace | juce::ColourSelector::showAlphaChannel)
    {
        _fillspec f{};
        colorwell_getfill(well, &f);
        // Set without notification, so that merely opening the pop-up is not reported as an edit.
        selector_.setCurrentColour(colour_of(f.color), juce::dontSendNotification);
        selector_.addChangeListener(this);
        // The true asks for the events of nested children too: presses land on the selector's
        // sliders and colour space, not on this component.
        selector_.addMouseListener(this, true);
        addAndMakeVisible(selector_);
        setSize(kSelectorWidth, kSelectorHeight);
    }
    ~SelectorContent() override { selector_.removeChangeListener(this); }
    void resized() override { selector_.setBounds(getLocalBounds()); }
    void mouseDown(const juce::MouseEvent &) override { colorwell_begintransaction(well_); }
    void mouseUp(const juce::MouseEvent &) override
    {
        // The selector posts its changes asynchronously. Without this flush the last change of a
        // drag could arrive after the end notice and fall outside the gesture's transaction.
        selector_.dispatchPendingMessages();
        colorwell_endtransaction(well_);
    }
    juce::ColourSelector &selector() { return selector_; }

private:
    void changeListenerCallback(juce::ChangeBroadcaster *) override
    {
        const juce::Colour c = selector_.getCurrentColour();
        // juce::Colour keeps 8 bits a channel, so the values written are multiples of 1/255: a red
        // of 128 arrives as about 0.502.
        const _jrgba rgba{c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha()};
        colorwell_usercolor(well_, &rgba);
    }

    object *well_;
    juce::ColourSelector selector_;
};

// Shows the pop-up's "filldemo" box and hands it the pointer: its drag
// notices become the well's transaction and changes (see popup_notify).
class GradientContent : public juce::Component {
public:
    explicit GradientContent(object *demo)
        : demo_(demo), key_(reinterpret_cast<object *>(dictionary_new()))
    {
        setSize(kPanelWidth, kPanelHeight);
    }
    // Frees the key but not demo_, which belongs to the pop-up.
    ~GradientContent() override
    {
        if (key_)
            object_free(key_);
    }
    void paint(juce::Graphics &g) override
    {
        if (!key_)
            return;
        t_jgraphics *jg = jgraphics_create_internal(g, juce::AffineTransform(), getWidth(), getHeight());
        if (!jg)
            return;
        {
            // The scope ties the drawing context to the key while filldemo_paint runs. The inner
            // block ends it before the context is detached and destroyed, so the key never refers
            // to a dead context.
            kiv::view::PaintContextScope scope(viewKey(), jg);
            filldemo_paint(reinterpret_cast<_filldemo *>(demo_), viewKey());
        }
        jgraphics_internal_detach(jg);
        jgraphics_destroy(jg);
    }
    void mouseDown(const juce::MouseEvent &e) override
    {
        filldemo_mousedown(reinterpret_cast<_filldemo *>(demo_), viewKey(), point(e), 0);
        repaint();
    }
    void mouseDrag(const juce::MouseEvent &e) override
    {
        filldemo_mousedrag(reinterpret_cast<_filldemo *>(demo_), viewKey(), point(e), 0);
        repaint();
    }
    void mouseUp(const juce::MouseEvent &e) override
    {
        filldemo_mouseup(reinterpret_cast<_filldemo *>(demo_), viewKey(), point(e), 0);
        repaint();
    }

private:
    // No offset is needed: the filldemo box is made at 0, 0 with the panel's own size, so panel
    // and box coordinates are the same.
    static _jpoint point(const juce::MouseEvent &e) { return {double(e.x), double(e.y)}; }
    // An object of no view class identifies the panel to the box's
    // painting as a view.
    object *viewKey() { return key_; }

    object *demo_;
    object *key_;
};

class PopupWindow : public juce::Component {
public:
    explicit PopupWindow(ColorPopup *owner) : owner_(owner)
    {
        // Goes by whether a filldemo exists, not by the flags: popup_show makes it before the
        // window, and if that failed a fill pop-up falls back to the colour selector.
        if (owner->filldemo)
            content_ = std::make_unique<GradientContent>(owner->filldemo);
        else
            content_ = std::make_unique<SelectorContent>(owner->well);
        addAndMakeVisible(content_.get());
        // content_ must exist by now, since setSize calls resized, which uses it.
        setSize(content_->getWidth(), content_->getHeight());
        // Needed for Escape to reach keyPressed.
        setWantsKeyboardFocus(true);
    }
    void resized() override { content_->setBounds(getLocalBounds()); }
    void showAt(juce::Rectangle<int> cell)
    {
        // Left edges line up and the window hangs from the cell's bottom edge: a cell at x 100, y
        // 50 with height 20 puts the window at 100, 70.
        setTopLeftPosition(cell.getX(), cell.getBottom());
        addToDesktop(juce::ComponentPeer::windowIsTemporary);
        setVisible(true);
        toFront(true);
        // A press anywhere else dismisses it (and is not used otherwise).
        enterModalState(true, nullptr, false);
    }
    void inputAttemptWhenModal() override { dismissLater(); }
    bool keyPressed(const juce::KeyPress &key) override
    {
        if (key != juce::KeyPress::escapeKey)
            return false;
        dismissLater();
        return true;
    }
    juce::Component &content() { return *content_; }

private:
    // Never from inside this window's own event: the hide may free it.
    void dismissLater()
    {
        // Modality ends at once, so other windows take input again before the queued hide has run.
        if (isCurrentlyModal())
            exitModalState(0);
        // The raw owner pointer is covered by self: popup_free hides the pop-up and so deletes the
        // window, which means that a live window implies a live owner. If something else hid the
        // pop-up first, self is null and the call does nothing.
        juce::Component::SafePointer<PopupWindow> self(this);
        ColorPopup *owner = owner_;
        juce::MessageManager::callAsync([self, owner] {
            if (self)
                colorpopup_hide(&owner->ob);
        });
    }

    ColorPopup *owner_;
    std::unique_ptr<juce::Component> content_;
};

// ------------------------------------------------------------ the pop-up

void *popup_new(symbol *, long argc, atom *argv)
{
    // The first argument must be a colorwell object, otherwise no pop-up is made.
    if (!s_popup || argc < 1 || atom_gettype(argv) != A_OBJ)
        return nullptr;
    object *well = static_cast<object *>(atom_getobj(argv));
    if (!well_of(well))
        return nullptr;
    auto *x = reinterpret_cast<ColorPopup *>(object_alloc(s_popup));
    if (!x)
        return nullptr;
    x->well = well;
    // Flags are the third argument and count as 0 when left out, which gives the colour selector.
    x->flags = argc > 2 ? long(atom_getlong(argv + 2)) : 0;
    x->showing = false;
    x->window = nullptr;
    x->filldemo = nullptr;
    return x;
}

// Deletes the window, if there is one. The field is cleared first, so code that runs during the
// teardown finds no window instead of a dying one.
void popup_hidewindow(ColorPopup *x)
{
    if (x->window) {
        PopupWindow *w = x->window;
        x->window = nullptr;
        if (w->isCurrentlyModal())
            w->exitModalState(0);
        delete w;
    }
}

// The order matters: hiding deletes the window, whose gradient panel holds a bare pointer to the
// filldemo, so the box may only be freed afterwards. Detaching before the free keeps the box's
// last notices from reaching a half-freed pop-up.
void popup_free(ColorPopup *x)
{
    colorpopup_hide(&x->ob);
    if (x->filldemo) {
        object_detach_byptr(&x->ob, x->filldemo);
        object_free(x->filldemo);
        x->filldemo = nullptr;
    }
}

// Does nothing when already shown. For a fill it first makes the gradient box, on the first show
// only, and then opens the window below the given screen rectangle. The two object arguments are
// not used.
void popup_show(ColorPopup *x, object *, object *, _jrect *rect)
{
    if (x->showing)
        return;
    // A bit test, so further flags may be set: 8 and 9 both ask for the gradient panel, 0 and 1 do
    // not.
    if ((x->flags & COLORPOPUP_FILL) && !x->filldemo)
        if (object *p = colorwell_privatepatcher()) {
            filldemo_initclass();
            x->filldemo = newobject_sprintf(p, "@kivclass filldemo @patching_rect 0 0 %d %d @hidden 1",
                                            kPanelWidth, kPanelHeight);
            if (x->filldemo) {
                // The panel edits the well's fill.
                _fillspec f{};
                colorwell_getfill(x->well, &f);
                _dictionary *d = dictionary_new();
                fillspec_setdictionary(&f, d);
                atom a;
                atom_setobj(&a, d);
                object_attr_setvalueof(x->filldemo, S("bgcolor"), 1, &a);
                // The dictionary only carries the fill into the attribute; it is still owned here.
                object_free(d);
                object_attr_setlong(x->filldemo, S("editmode"), 1);
                // Attached only after the fill and the edit mode are set, so that this set-up does
                // not come back through popup_notify as a user's edit.
                object_attach_byptr_register(&x->ob, x->filldemo, S("nobox"));
            }
        }
    x->showing = true;
    if (has_display()) {
        x->window = new PopupWindow(x);
        // Fractions are cut off, so an x of 10.7 becomes 10. Without a rectangle the window opens
        // at 0, 0.
        const juce::Rectangle<int> cell = rect ? juce::Rectangle<int>(int(rect->x), int(rect->y),
                                                                      int(rect->width), int(rect->height))
                                               : juce::Rectangle<int>();
        x->window->showAt(cell);
    }
}

// Turns the gradient box's drag notices into calls on the well, which passes them on to its own
// clients. The selector does not come through here; it calls the well directly.
kiv_err popup_notify(ColorPopup *x, symbol *, symbol *msg, void *sender, void *)
{
    if (!x->filldemo || sender != x->filldemo)
        return 0;
    if (msg == S("fill_dictionary_drag_start")) {
        colorwell_begintransaction(x->well);
    } else if (msg == S("fill_dictionary_changed")) {
        // The notice's data is not used; the fill is read back from the box's "bgcolor", and if
        // that fails no edit is reported.
        _fillspec f{};
        if (object_attr_getfillspec(x->filldemo, S("bgcolor"), &f) == 0)
            colorwell_userfill(x->well, &f);
    } else if (msg == S("fill_dictionary_drag_end")) {
        colorwell_endtransaction(x->well);
    }
    return 0;
}

} // namespace

extern "C" {

// Must run before a well or pop-up is made. Each class is remembered only after it is registered,
// so a repeated call skips it, while a class that could not be made is tried again.
void colorpopup_initclass(void)
{
    if (!s_well) {
        kivclass *c = class_new("colorwell", as_method(well_new), as_method(well_free),
                                sizeof(ColorWell), nullptr, A_GIMME, 0);
        if (c) {
            c->flags |= CLASS_FLAG_NEWDICTIONARY;
            jbox_initclass(c, 0);
            // These attributes are bound to field offsets with no setter of their own, so setting
            // one stores the value and sends no "colorchange".
            class_addattr(c, attr_offset_array_new("color", S("float64"), 4, 0, nullptr, nullptr, 0,
                                                   offsetof(ColorWell, color)));
            class_addattr(c, attr_offset_new("colorattrname", S("symbol"), 0, nullptr, nullptr,
                                             offsetof(ColorWell, colorattrname)));
            class_addattr(c, attr_offset_new("preview", S("symbol"), 0, nullptr, nullptr,
                                             offsetof(ColorWell, preview)));
            class_addattr(c, attr_offset_new("captiontext", S("symbol"), 0, nullptr, nullptr,
                                             offsetof(ColorWell, captiontext)));
            class_addattr(c, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr,
                                             offsetof(ColorWell, dragrole)));
            class_addattr(c, attr_offset_new("draggable", S("char"), 0, nullptr, nullptr,
                                             offsetof(ColorWell, draggable)));
            class_addattr(c, attr_offset_new("isfillattr", S("long"), 0, nullptr, nullptr,
                                             offsetof(ColorWell, isfill)));
            class_addmethod(c, as_method(well_set), "set", A_CANT, 0);
            class_addmethod(c, as_method(well_paint), "paint", A_CANT, 0);
            class_register(S("box"), c);
            s_well = c;
        }
    }
    if (!s_popup) {
        kivclass *c = class_new("colorpopup", as_method(popup_new), as_method(popup_free),
                                sizeof(ColorPopup), nullptr, A_GIMME, 0);
        if (c) {
            class_addmethod(c, as_method(popup_show), "show", A_CANT, 0);
            class_addmethod(c, as_method(popup_notify), "notify", A_CANT, 0);
            class_register(S("nobox"), c);
            s_popup = c;
        }
    }
}

// The patcher is kept in a static and never freed here. If making it fails the static stays null
// and the next call tries again.
object *colorwell_privatepatcher(void)
{
    static object *patcher = nullptr;
    if (!patcher) {
        _dictionary *d = dictionary_new();
        if (!d)
            return nullptr;
        atom a;
        atom_setobj(&a, d);
        patcher = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 1, &a));
        object_free(d);
    }
    return patcher;
}

// Changes only the main colour; the gradient's other colours and points stay as they were. Both
// copies are updated before the notice, so a client that calls colorwell_getfill from it sees the
// new colour.
void colorwell_usercolor(object *well, const _jrgba *color)
{
    ColorWell *x = well_of(well);
    if (!x || !color)
        return;
    x->color[0] = color->red, x->color[1] = color->green;
    x->color[2] = color->blue, x->color[3] = color->alpha;
    x->fill.color = *color;
    // Clients receive a pointer to the well's own record, which the next edit overwrites; copy it
    // to keep it.
    object_notify(well, S("colorchange"), &x->fill);
}

void colorwell_userfill(object *well, const _fillspec *fill)
{
    ColorWell *x = well_of(well);
    if (!x || !fill)
        return;
    well_set(x, fill);
    object_notify(well, S("colorchange"), &x->fill);
}

// Only sends the notice: the well keeps no count or state, so pairing begin with end is up to the
// caller.
void colorwell_begintransaction(object *well)
{
    if (well_of(well))
        object_notify(well, S("colorwell_begintransaction"), nullptr);
}

void colorwell_endtransaction(object *well)
{
    if (well_of(well))
        object_notify(well, S("colorwell_endtransaction"), nullptr);
}

// Leaves the record untouched when the object is not a well, so callers clear theirs beforehand.
void colorwell_getfill(object *well, _fillspec *fill)
{
    ColorWell *x = well_of(well);
    if (!x || !fill)
        return;
    *fill = x->fill;
    // "color" may have been set as an attribute since.
    fill->color = _jrgba{x->color[0], x->color[1], x->color[2], x->color[3]};
}

long colorpopup_isshowing(object *popup)
{
    ColorPopup *x = popup_of(popup);
    return x && x->showing ? 1 : 0;
}

void *colorpopup_getwindow(object *popup)
{
    ColorPopup *x = popup_of(popup);
    return x ? x->window : nullptr;
}

object *colorpopup_getfilldemo(object *popup)
{
    ColorPopup *x = popup_of(popup);
    return x ? x->filldemo : nullptr;
}

// Every way of closing ends here: a press outside, Escape, a direct call and popup_free. Hiding a
// pop-up that is not shown sends nothing.
void colorpopup_hide(object *popup)
{
    ColorPopup *x = popup_of(popup);
    if (!x || !x->showing)
        return;
    // Cleared before the teardown and the notice, so a client that hides the pop-up again from
    // "popuphiding" returns early and the notice goes out once per show. By then the window is
    // gone too, and colorpopup_getwindow gives null.
    x->showing = false;
    popup_hidewindow(x);
    object_notify(popup, S("popuphiding"), nullptr);
}

} // extern "C"
