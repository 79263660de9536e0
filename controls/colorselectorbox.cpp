// The "colorselector" box: Kiv's colour selector inside a patcher, its
// `color` attribute kept in step with it, each change optionally passed on
// to a colour panel object ("setpanel").
#include <cstddef>

#include "box/box.h"
#include "controls/colorpanel.h"
#include "controls/colourselector.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"

namespace {

using kiv::controls::ColourSelectorWithSwatches;
using kiv::controls::JColourSelector;

symbol *S(const char *s)
{
    return gensym(s);
}

// What the box shows: alpha, preview, sliders, square and hue, buttons.
constexpr int kOptions = JColourSelector::kEditAlpha | JColourSelector::kShowPreview |
                         JColourSelector::kShowSliders | JColourSelector::kShowColourSpace |
                         JColourSelector::kShowButtons;
constexpr int kEdgeGap = 4;
constexpr int kSpaceGap = 7;

struct ColorSelectorListener;

// The shown code runs no constructor on this struct: object_alloc hands back the memory and
// colorselector_new fills the fields. That is why the SafePointer is held through a pointer and
// made with new.
struct ColorSelectorBox {
    // Must stay first: the box is cast to and from its object header, and colorselector_notify
    // compares the sender with the struct's own address.
    _jbox box;
    // The selector of the newest view; the view owns and deletes it.
    juce::Component::SafePointer<ColourSelectorWithSwatches> *component;
    // Made for the first view, reused for later ones and deleted with the box.
    ColorSelectorListener *listener;
    // Holds the colour while no view is open, and keeps the exact numbers set, where the selector
    // rounds each channel to 8 bits.
    _jrgba color;
    // Not owned; null means that changes are passed on to nobody.
    object *panel;
};

kivclass *s_class = nullptr;

struct ColorSelectorListener : juce::ChangeListener {
    explicit ColorSelectorListener(ColorSelectorBox *box) : box_(box) {}
    void changeListenerCallback(juce::ChangeBroadcaster *source) override
    {
        auto *selector = dynamic_cast<ColourSelectorWithSwatches *>(source);
        if (!selector)
            return;
        const juce::Colour c = selector->getCurrentColour();
        atom av[4];
        atom_setfloat(av + 0, c.getFloatRed());
        atom_setfloat(av + 1, c.getFloatGreen());
        atom_setfloat(av + 2, c.getFloatBlue());
        atom_setfloat(av + 3, c.getFloatAlpha());
        // Setting the attribute leads to color_set, which hands the colour back to the selector.
        // The loop ends there: red 128 leaves as 128/255, comes back as 128, and setCurrentColour
        // returns at once for an equal colour.
        object_attr_setvalueof(&box_->box.b_ob, S("color"), 4, av);
    }
    ColorSelectorBox *box_;
};

ColourSelectorWithSwatches *shown(ColorSelectorBox *x)
{
    // Null both before the pointer is allocated and after a view has deleted its selector, so
    // callers need just one test.
    return x->component ? x->component->getComponent() : nullptr;
}

juce::Colour juce_colour(const _jrgba &c)
{
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue),
                                       float(c.alpha));
}

void forget_component(ColorSelectorBox *x)
{
    // Detaching comes before the pointer is cleared, because shown() could no longer find the
    // selector afterwards. With no selector this does nothing, so repeated calls are harmless.
    if (auto *c = shown(x); c && x->listener)
        c->removeChangeListener(x->listener);
    if (x->component)
        *x->component = nullptr;
}

// Four numbers set the colour; fewer change nothing, more are ignored.
bool set_colour(ColorSelectorBox *x, long ac, atom *av)
{
    if (ac < 4 || !av)
        return false;
    x->color = {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
                atom_getfloat(av + 3)};
    // Silent, because the value comes from the box's side; a change message would make the
    // listener set the attribute again.
    if (auto *c = shown(x))
        c->setCurrentColour(juce_colour(x->color), true);
    return true;
}

// Answers from the field, not the selector, so it works without a view and returns unrounded
// values.
kiv_err color_get(ColorSelectorBox *x, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc_array(4, ac, av, &alloc) != 0)
        return -1;
    atom_setfloat(*av + 0, x->color.red);
    atom_setfloat(*av + 1, x->color.green);
    atom_setfloat(*av + 2, x->color.blue);
    atom_setfloat(*av + 3, x->color.alpha);
    *ac = 4;
    return 0;
}

kiv_err color_set(ColorSelectorBox *x, object *, long ac, atom *av)
{
    set_colour(x, ac, av);
    return 0;
}

// Stores the colour through set_colour directly rather than through object_attr_setvalueof, and
// redraws only if the list was long enough to be taken.
void colorselector_list(ColorSelectorBox *x, symbol *, long ac, atom *av)
{
    if (set_colour(x, ac, av))
        jbox_redraw(&x->box);
}

void *colorselector_new(symbol *, long argc, atom *argv)
{
    object *d = object_dictionaryarg(argc, argv);
    if (!d)
        return nullptr;
    auto *x = reinterpret_cast<ColorSelectorBox *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 67, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    // The fields get their defaults before the dictionary is processed: a saved colour then
    // replaces the white, and color_set finds a valid, still empty component pointer.
    x->component = new juce::Component::SafePointer<ColourSelectorWithSwatches>();
    x->listener = nullptr;
    x->color = {1, 1, 1, 1};
    x->panel = nullptr;
    attr_dictionary_process(&x->box.b_ob, reinterpret_cast<struct _dictionary *>(d));
    jbox_ready(&x->box);
    return x;
}

void colorselector_free(ColorSelectorBox *x)
{
    jbox_free(&x->box);
    // The view that holds the selector deletes it; only the listener is ours.
    forget_component(x);
    // The listener may go only after forget_component has detached it; a selector still alive in a
    // view would otherwise call a deleted object.
    delete x->component;
    delete x->listener;
}

void colorselector_newpatcherview(ColorSelectorBox *x, object *view)
{
    if (!view || !zgetfn(view, S("setcontainedcomponent")))
        return;
    // One selector is followed at a time, so the previous one loses the listener before the new
    // one takes its place.
    forget_component(x);
    auto *c = new ColourSelectorWithSwatches(kOptions, kEdgeGap, kSpaceGap);
    // Embedded mode stops drags from moving the selector inside its view and leaves out the black
    // outline.
    c->setEmbedded(true);
    c->setVisible(true);
    object_method(view, S("setcontainedcomponent"), x, c);
    if (!x->listener)
        x->listener = new ColorSelectorListener(x);
    // The colour goes in silently and before the listener is attached, so opening a view does not
    // count as a colour change.
    c->setCurrentColour(juce_colour(x->color), true);
    c->addChangeListener(x->listener);
    *x->component = c;
}

void colorselector_freepatcherview(ColorSelectorBox *x, object *)
{
    forget_component(x);
}

void colorselector_nothing(ColorSelectorBox *, object *) {}

// The panel is not told the present colour here; it first hears of one at the next change of the
// attribute. Null ends the passing on.
void colorselector_setpanel(ColorSelectorBox *x, object *panel)
{
    x->panel = panel;
}

kiv_err colorselector_notify(ColorSelectorBox *x, symbol *s, symbol *msg, void *sender, void *data)
{
    // The sender test keeps out changes of other objects, and the name test keeps out the box's
    // other attributes, which go on to jbox_notify.
    if (msg == S("attr_modified") && sender == x &&
        data && attr_getname(static_cast<_attr *>(data)) == S("color")) {
        if (x->panel) {
            // The panel gets a pointer to a local array in red, green, blue, alpha order, valid
            // only during the call.
            double rgba[4] = {x->color.red, x->color.green, x->color.blue, x->color.alpha};
            object_method(x->panel, S("colorchanged"), rgba);
        }
        return 0;
    }
    return jbox_notify(&x->box, s, msg, sender, data);
}

} // namespace

long colorselector_initclass_impl(void)
{
    if (s_class)
        return 0;
    kivclass *c = class_new("colorselector", kiv::as_method(colorselector_new),
                            kiv::as_method(colorselector_free), sizeof(ColorSelectorBox), nullptr,
                            A_GIMME, 0);
    if (!c)
        return -1;
    // colorselector_new depends on this flag: it looks for a dictionary among its arguments and
    // gives up without one.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, kiv::as_method(colorselector_notify), "notify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(colorselector_nothing), "patcherview_vis", A_CANT, 0);
    class_addmethod(c, kiv::as_method(colorselector_nothing), "patcherview_invis", A_CANT, 0);
    class_addmethod(c, kiv::as_method(colorselector_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, kiv::as_method(colorselector_freepatcherview), "freepatcherview", A_CANT,
                    0);
    class_addmethod(c, kiv::as_method(colorselector_setpanel), "setpanel", A_CANT, 0);
    class_addmethod(c, kiv::as_method(colorselector_list), "list", A_GIMME, 0);
    object *attr = attr_offset_array_new("color", S("float64"), 4, 0, kiv::as_method(color_get),
                                         kiv::as_method(color_set), 0,
                                         long(offsetof(ColorSelectorBox, color)));
    class_addattr(c, attr);
    class_attr_addattr_parse(c, "color", "paint", S("long"), 0, "1");
    class_register(S("box"), c);
    // Set last, so a registration that failed at class_new can be tried again, while a call after
    // success returns early.
    s_class = c;
    return 0;
}

namespace kiv::controls {

ColourSelectorWithSwatches *colorselector_component(object *box)
{
    // The class name is checked before the cast, since the struct layout holds for this class
    // alone. The result is also null for a box with no open view.
    if (!box || !s_class || object_classname(box) != S("colorselector"))
        return nullptr;
    return shown(reinterpret_cast<ColorSelectorBox *>(box));
}

} // namespace kiv::controls
