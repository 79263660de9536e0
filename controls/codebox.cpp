// The code box: its record, its messages and its table of per-view
// components (controls/codeboxcomponent.h draws and edits).
#include "controls/codebox.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "box/box.h"
#include "box/style.h"
#include "controls/codeboxcomponent.h"
#include "controls/jedannotation.h"
#include "data/dictionary.h"
#include "data/kivstring.h"
#include "data/linklist.h"
#include "files/translation.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher_accessors.h"

namespace {

// Keeps one text of code for a patcher box and shows it in an editor component per patcher view.
// codebox_newpatcherview makes the component and fills it from the box's text; after that an
// editor can be ahead of the text until codebox_updatecode, codebox_jsave or
// codebox_freepatcherview copies it back. The oldest live view speaks for the box when its text is
// taken, while setcode pushes a text out to the views. The views own the components, so the box
// holds weak pointers and checks them before use. Errors are kept as dictionaries and shown again
// in views made later.
symbol *S(const char *s)
{
    return gensym(s);
}

// One view's component. The view owns the component; the pointer clears
// itself when the view deletes it without telling the box.
struct ViewEntry {
    // Borrowed. It serves as the key of the entry and is compared by address.
    object *view;
    juce::Component::SafePointer<CodeBoxComponent> component;
};

// The _jbox must stay the first member, because the box functions and the casts from object *
// treat the address of the record as that of the box.
struct CodeBox {
    _jbox box;
    symbol *syntax;
    int32_t margin;
    long insidebar;
    std::vector<ViewEntry> *views; // oldest view first; owned
    char *code;                    // owned UTF-8 text; null when none was given
    // Borrowed: set through codebox_setcompiletarget and not freed with the box. With null,
    // codebox_compile only notifies.
    object *compile_target;
    _linklist *errors;             // clones of the "seterror" dictionaries; owned
    char dirty;
    char drawermode;
    _jrgba textcolor;
    _jrgba bgcolor;
};

kivclass *s_codebox_class = nullptr;

// The code area keeps clear of the title tab and the bottom band; canvas
// units, not scaled by the zoom.
constexpr double kBarClearance = 16.0;
constexpr _jrgba kDefaultBgcolor = {0.49019607843137, 0.49803921568627, 0.51764705882353, 1.0};

juce::Colour colour_of(const _jrgba &c)
{
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

// The live entries, dropping those whose component went without a word.
std::vector<ViewEntry> &entries(CodeBox *x)
{
    auto &v = *x->views;
    // Erasing moves the later entries, so a reference or iterator taken from the vector before
    // this call must not be used after it.
    v.erase(std::remove_if(v.begin(), v.end(), [](const ViewEntry &e) { return !e.component; }),
            v.end());
    return v;
}

// Null when the view has no live component, which the per-view messages take as nothing to do.
CodeBoxComponent *component_for(CodeBox *x, object *view)
{
    for (ViewEntry &e : entries(x))
        if (e.view == view)
            return e.component.getComponent();
    return nullptr;
}

// The oldest live view. Its editor is the one whose text is taken for the box, and it is the
// fallback target of a paste.
CodeBoxComponent *first_component(CodeBox *x)
{
    auto &v = entries(x);
    return v.empty() ? nullptr : v.front().component.getComponent();
}

template <typename F> void each_component(CodeBox *x, F f)
{
    // A copy: what f does may make the view drop its component.
    const std::vector<ViewEntry> copy = entries(x);
    // The copied entries hold weak pointers as well, so a component deleted by an earlier round
    // reads as null here and is passed over.
    for (const ViewEntry &e : copy)
        if (CodeBoxComponent *c = e.component.getComponent())
            f(c);
}

// A null text leaves the box without code, which codebox_hascode tells apart from an empty text.
void set_code(CodeBox *x, const char *text)
{
    char *copy = nullptr;
    if (text) {
        const size_t n = std::strlen(text);
        copy = static_cast<char *>(std::malloc(n + 1));
        if (!copy)
            return; // out of memory: the old code stays
        std::memcpy(copy, text, n + 1);
    }
    // Freed only after the copy is made, so text may point into the old code itself.
    std::free(x->code);
    x->code = copy;
}

void take_code_from(CodeBox *x, CodeBoxComponent *c)
{
    if (!c || !c->getEditor())
        return;
    // The UTF-8 pointer belongs to a temporary string that lives until the end of this statement,
    // which is long enough because set_code copies it.
    set_code(x, c->getEditor()->getText().toRawUTF8());
    // From here changedSinceCopy reports only later edits, which is how codebox_freepatcherview
    // knows whether this view still has something to hand over.
    c->markCopied();
}

void show_code(CodeBoxComponent *c, const char *text)
{
    JedTextEditor *ed = c->getEditor();
    if (!ed)
        return;
    ed->setText(juce::String::fromUTF8(text ? text : ""), false);
    // Loading is not an edit the user could undo into an empty box.
    ed->getDocument().clearUndoHistory();
    // Text that came from the box is not a change to hand back; without this, closing the view
    // would count it as one.
    c->markCopied();
}

bool view_locked(object *view)
{
    return object_attr_getlong(view, S("locked")) != 0;
}

double view_zoom(object *view)
{
    const double z = object_attr_getfloat(view, S("zoomfactor"));
    // NaN fails the comparison with 0 and infinity fails isfinite, so both give 1, as do zero and
    // negative values. The component is never asked to scale by such a number.
    return z > 0 && std::isfinite(z) ? z : 1.0;
}

void set_blocked_for_lock(CodeBox *x, CodeBoxComponent *c, object *view)
{
    // Typing is blocked in a locked view, except in drawer mode, where the editor stays open for
    // input even then.
    if (JedCodeEditorComponent *ed = c->getCodeEditor())
        ed->setInsertionBlocked(view_locked(view) && !x->drawermode);
}

void add_error(CodeBoxComponent *c, _dictionary *d)
{
    if (JedTextEditor *ed = c->getEditor())
        annotation_component_add_annotation_to_editor(&ed->getAnnotationComponent(), d);
}

/* ------------------------------------------------------------ life */

void *codebox_new(symbol *, long argc, atom *argv)
{
    // The box can only be made from a dictionary; other arguments answer null before anything is
    // allocated.
    object *d = object_dictionaryarg(argc, argv);
    if (!d)
        return nullptr;
    auto *x = reinterpret_cast<CodeBox *>(object_alloc(s_codebox_class));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 67, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    x->code = nullptr;
    const char *code = nullptr;
    auto *dict = reinterpret_cast<_dictionary *>(d);
    // "code" is not among the class's attributes, so attr_dictionary_process below would not bring
    // it in; it is read by hand here.
    if (dictionary_hasentry(dict, S("code")) && dictionary_getstring(dict, S("code"), &code) == 0)
        set_code(x, code);
    x->compile_target = nullptr;
    // Must exist before the attributes are processed: the margin and insidebar setters walk the
    // views, and entries() follows this pointer without a test.
    x->views = new std::vector<ViewEntry>();
    x->syntax = S(".js");
    x->margin = 4;
    x->insidebar = 0;
    x->drawermode = 0;
    x->textcolor = {0, 0, 0, 1};
    x->bgcolor = kDefaultBgcolor;
    x->errors = nullptr;
    // The defaults are in place by now, so the dictionary overrides just the attributes it holds.
    attr_dictionary_process(&x->box.b_ob, dict);
    // Set after the attributes, so a value of "dirty" in the dictionary does not mark a freshly
    // made box as changed.
    x->dirty = 0;
    jbox_ready(&x->box);
    x->errors = linklist_new();
    return x;
}

void codebox_free(CodeBox *x)
{
    // The views delete the components later: they must not reach the box.
    for (ViewEntry &e : *x->views) {
        // Detaching the owner cuts the component's way back to the box; the component itself is
        // left for its view to delete.
        if (CodeBoxComponent *c = e.component.getComponent())
            c->detachOwner();
        // Done for an entry with a dead component too, since the attachment belongs to the view
        // and not to the component.
        object_detach_byptr(&x->box.b_ob, e.view);
    }
    std::free(x->code);
    x->code = nullptr;
    delete x->views;
    x->views = nullptr;
    jbox_free(&x->box);
    if (x->errors)
        object_free(x->errors);
}

/* ------------------------------------------------------------ views */

void codebox_newpatcherview(CodeBox *x, object *view)
{
    // A view that does not know this message cannot show a component, so it is neither attached
    // nor listed.
    if (!view || !zgetfn(view, S("setcontainedcomponent")))
        return;
    // Attaching is what brings the view's zoom, lock and rectangle changes to codebox_notify.
    object_attach_byptr(&x->box.b_ob, view);
    auto *c = new CodeBoxComponent(&x->box.b_ob);
    set_blocked_for_lock(x, c, view);
    auto &v = entries(x);
    // A view has one entry at most. The vector's order is the age of the views, which
    // first_component depends on, so an existing entry is reused in its place.
    auto at = std::find_if(v.begin(), v.end(), [view](const ViewEntry &e) { return e.view == view; });
    if (at != v.end())
        at->component = c; // a new component for a view keeps the view's age
    else
        v.push_back({view, c});
    c->setVisible(true);
    c->setMargin(int(x->margin));
    c->setInsideBar(x->insidebar != 0);
    if (JedCodeEditorComponent *ed = c->getCodeEditor())
        ed->setInsertionBlocked(x->insidebar != 0 || view_locked(view));
    // Handing the component over runs code of the view, which may delete it. The weak pointer
    // shows that afterwards, where c alone would dangle.
    juce::Component::SafePointer<CodeBoxComponent> safe(c);
    // A null answer means the view took the component; anything else is a refusal.
    if (object_method(view, S("setcontainedcomponent"), x, c) != nullptr) {
        // The view has no component for the box: the component stays ours.
        delete c;
        // Called for its pruning: the delete has just cleared the weak pointer, and this drops the
        // entry that held it.
        entries(x);
        return;
    }
    if (!safe)
        return;
    // A view already zoomed, or with colours set, shows them from the start.
    c->zoomTo(float(view_zoom(view)));
    c->setFrameColour(colour_of(x->bgcolor));
    if (JedCodeEditorComponent *ed = c->getCodeEditor())
        ed->setColour(juce::CodeEditorComponent::defaultTextColourId, colour_of(x->textcolor));
    // With no code given the editor keeps the text it was made with. An empty but existing code is
    // still loaded.
    if (x->code)
        show_code(c, x->code);
    // Errors reported before this view existed are added in their original order, so a late view
    // shows the same annotations.
    for (long i = 0, n = long(linklist_getsize(x->errors)); i < n; i++)
        add_error(c, static_cast<_dictionary *>(linklist_getindex(x->errors, i)));
}

void codebox_updatecode(CodeBox *x)
{
    take_code_from(x, first_component(x));
}

void codebox_freepatcherview(CodeBox *x, object *view)
{
    // Searches the raw vector and not entries(), so an entry whose component has already gone is
    // still found here and its view detached.
    auto &v = *x->views;
    auto at = std::find_if(v.begin(), v.end(), [view](const ViewEntry &e) { return e.view == view; });
    if (at == v.end())
        return;
    // Changes the box has not taken yet would go with the view.
    bool took = false;
    // A component that has not changed is not read, as its text may be older than what the box
    // holds.
    if (CodeBoxComponent *c = at->component.getComponent(); c && c->changedSinceCopy()) {
        take_code_from(x, c);
        took = true;
    }
    // Erased before codebox_updatecode runs, so that the oldest remaining view is asked and not
    // the one that is leaving.
    v.erase(at);
    object_detach_byptr(&x->box.b_ob, view);
    // When the leaving view gave its text, another editor must not overwrite it at once. Otherwise
    // the oldest remaining view is read, and with none left the code stays as it is.
    if (!took)
        codebox_updatecode(x);
}

void codebox_nothing(CodeBox *, object *) {}

/* ------------------------------------------------------------ messages */

void codebox_jsave(CodeBox *x, _dictionary *d)
{
    // Edits live in the editor until they are fetched, so without this a save would write the text
    // of the last copy.
    codebox_updatecode(x);
    // An empty box saves no code: reopened, it is just as empty.
    if (x->code && x->code[0] && d)
        dictionary_appendstring(d, S("code"), x->code);
}

void codebox_setcode(CodeBox *x, _string *s)
{
    const char *text = s ? string_getptr(s) : nullptr;
    // A null string counts as an empty text, so the views are cleared and the box then has a code
    // of length 0.
    set_code(x, text ? text : "");
    // Null here means the copy failed and there was no earlier code; the views keep what they
    // show.
    if (!x->code)
        return;
    each_component(x, [&](CodeBoxComponent *c) { show_code(c, x->code); });
}

long codebox_clearerrors(CodeBox *x, symbol *, long, atom *, atom *rv)
{
    // The editors drop their annotations before the dictionaries these were made from are freed.
    each_component(x, [](CodeBoxComponent *c) {
        if (JedTextEditor *ed = c->getEditor())
            ed->getAnnotationComponent().clearAnnotations();
    });
    if (x->errors)
        object_free(x->errors);
    // An empty list replaces the old one at once, because codebox_seterror appends to it and
    // codebox_newpatcherview reads it without a test.
    x->errors = linklist_new();
    if (rv)
        atom_setlong(rv, 0);
    return 0;
}

long codebox_seterror(CodeBox *x, symbol *, long ac, atom *av, atom *rv)
{
    if (rv)
        atom_setlong(rv, 0);
    // Null when the arguments hold no usable error; nothing is then shown or stored.
    _dictionary *clone = annotation_clone_error_argument(ac, av);
    if (!clone)
        return 0;
    each_component(x, [clone](CodeBoxComponent *c) { add_error(c, clone); });
    // The list takes over the clone after the views have used it. It lives until
    // codebox_clearerrors or codebox_free frees the list.
    linklist_append(x->errors, clone);
    return 0;
}

long codebox_highlight_range(CodeBox *x, symbol *, long ac, atom *av, atom *rv)
{
    if (rv)
        atom_setlong(rv, 0);
    CodeBoxComponent *c = first_component(x);
    // Exactly four numbers are needed; a shorter or longer message changes nothing.
    if (ac != 4 || !av || !c || !c->getCodeEditor())
        return 0;
    auto at = [av](int i) {
        const atom_long v = atom_getlong(av + i);
        // Clamped before the narrowing, so a value beyond 32 bits becomes the nearest limit
        // instead of wrapping: 3000000000 becomes 2147483647.
        return int(std::clamp<atom_long>(v, INT32_MIN, INT32_MAX));
    };
    c->getCodeEditor()->addHighlightRange(at(0), at(1), at(2), at(3));
    return 0;
}

void codebox_clear_highlights(CodeBox *x)
{
    each_component(x, [](CodeBoxComponent *c) {
        if (JedCodeEditorComponent *ed = c->getCodeEditor())
            ed->clearHighlightRanges();
    });
}

void codebox_repaint(CodeBox *x)
{
    each_component(x, [](CodeBoxComponent *c) { c->repaint(); });
}

void codebox_compile(CodeBox *x)
{
    if (x->compile_target)
        object_method(x->compile_target, S("compile"));
    object_notify(&x->box.b_ob, S("compile"), nullptr);
}

long codebox_paste(CodeBox *x, symbol *, long ac, atom *av, atom *rv)
{
    if (rv)
        atom_setlong(rv, 0);
    // Only an editor of one of this box's views is trusted as the atom's
    // object: the pointer is never followed otherwise.
    JedCodeEditorComponent *target = nullptr;
    if (ac >= 1 && av && atom_gettype(av) == A_OBJ) {
        void *given = atom_getobj(av);
        each_component(x, [&](CodeBoxComponent *c) {
            // Compares addresses only. The given object is used just when it equals the editor of
            // a live component.
            if (c->getCodeEditor() == given)
                target = c->getCodeEditor();
        });
    }
    // Reached without an object, and also with an object that belongs to none of the box's views.
    if (!target)
        if (CodeBoxComponent *c = first_component(x))
            target = c->getCodeEditor();
    if (target)
        target->handlePaste();
    return 0;
}

void codebox_cancopy_forview(CodeBox *x, object *view, long *out)
{
    CodeBoxComponent *c = component_for(x, view);
    JedCodeEditorComponent *ed = c ? c->getCodeEditor() : nullptr;
    // An answer is written even when the view has no component, so the caller's variable is not
    // left unset.
    if (out)
        *out = ed && ed->isHighlightActive() ? 1 : 0;
}

void codebox_copy_forview(CodeBox *x, object *view)
{
    if (CodeBoxComponent *c = component_for(x, view); c && c->getCodeEditor())
        c->getCodeEditor()->copyToClipboard();
}

void codebox_selectall_forview(CodeBox *x, object *view)
{
    if (CodeBoxComponent *c = component_for(x, view); c && c->getCodeEditor())
        c->getCodeEditor()->selectAll();
}

long codebox_wantsunlockedinteraction(CodeBox *x, object *view, _jpoint pt, long)
{
    _jrect r{};
    // A view that has no rectangle for the box falls back on the patching rectangle. Only width
    // and height are used below, so the point counts from the box's top left corner.
    if (jbox_get_rect_for_view(&x->box.b_ob, view, &r) != 0)
        r = x->box.b_patching_rect;
    // For a box of 200 by 200 with margin 4, this accepts y from 16 up to but not including 184,
    // and x strictly between 4 and 196. The rest is left to the patcher, which needs it to select
    // and move the box.
    return pt.y >= kBarClearance && pt.y < r.height - kBarClearance && pt.x > x->margin &&
           pt.x < r.width - x->margin;
}

long codebox_continuousfocus(CodeBox *)
{
    return 1;
}

void codebox_notifyzoom(CodeBox *x, object *view)
{
    if (CodeBoxComponent *c = component_for(x, view))
        c->zoomTo(float(view_zoom(view)));
}

long codebox_mousewheeldirect(CodeBox *x, object *view, const juce::MouseEvent *e, double dx,
                              double dy)
{
    // A wheel event without movement is not claimed: 0 tells the caller that the box did not use
    // it.
    if (dx == 0 && dy == 0)
        return 0;
    CodeBoxComponent *c = component_for(x, view);
    JedCodeEditorComponent *ed = c ? c->getCodeEditor() : nullptr;
    if (!ed || !e)
        return 0;
    juce::MouseWheelDetails w{};
    w.deltaX = float(dx);
    w.deltaY = float(dy);
    // The event's position is made relative to the editor first, since it arrives in the
    // coordinates of the component that received it.
    ed->mouseWheelMove(e->getEventRelativeTo(ed), w);
    return 1;
}

kiv_err codebox_notify(CodeBox *x, symbol *s, symbol *msg, void *sender, void *data)
{
    if (msg == S("attr_modified") && data) {
        symbol *name = attr_getname(static_cast<_attr *>(data));
        auto *view = static_cast<object *>(sender);
        // A notice from the box itself has no view to look up. One from a view without a live
        // component leaves c null, and the view branches below then do nothing.
        CodeBoxComponent *c = view && view != &x->box.b_ob ? component_for(x, view) : nullptr;
        if (name == S("zoomfactor") && c) {
            c->zoomTo(float(view_zoom(view)));
        } else if (name == S("locked") && c) {
            set_blocked_for_lock(x, c, view);
        } else if (name == S("rect") && c && x->drawermode) {
            double vr[4] = {0, 0, 0, 0};
            object_attr_getdouble_array(view, S("rect"), 4, vr);
            // In drawer mode the box fills its view from the origin, so only the view's width and
            // height are taken over: 100, 50, 300, 400 gives 0, 0, 300, 400.
            const _jrect r{0, 0, vr[2], vr[3]};
            jbox_set_rect_for_view(&x->box.b_ob, view, &r);
        } else if (name == S("textcolor") && sender == x) {
            if (CodeBoxComponent *first = first_component(x); first && first->getCodeEditor())
                first->getCodeEditor()->setColour(juce::CodeEditorComponent::defaultTextColourId,
                                                  colour_of(x->textcolor));
        } else if (name == S("bgcolor") && sender == x) {
            if (CodeBoxComponent *first = first_component(x))
                first->setFrameColour(colour_of(x->bgcolor));
        }
    }
    // The base box sees the notice in every case, including those handled above.
    return jbox_notify(&x->box, s, msg, sender, data);
}

/* ------------------------------------------------------------ setters */

kiv_err margin_set(CodeBox *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return 0;
    // Clamped into the range of the 32-bit field: -5 becomes 0.
    const auto m = int32_t(std::clamp<atom_long>(atom_getlong(av), 0, INT32_MAX));
    // An unchanged value ends here and spares the views a new layout.
    if (m == x->margin)
        return 0;
    x->margin = m;
    each_component(x, [m](CodeBoxComponent *c) {
        c->setMargin(int(m));
        // Called directly, because JUCE sends resized only when the bounds change and a new margin
        // leaves them alone.
        c->resized();
    });
    return 0;
}

kiv_err insidebar_set(CodeBox *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return 0;
    const long on = atom_getlong(av) != 0 ? 1 : 0;
    // Both sides are reduced to 0 or 1, so going from 1 to 5 counts as no change.
    if (on == (x->insidebar != 0 ? 1 : 0))
        return 0;
    x->insidebar = on;
    // Laid out and painted again at once: a stale frame would otherwise
    // cover the code until the next resize.
    each_component(x, [on](CodeBoxComponent *c) {
        c->setInsideBar(on != 0);
        c->resized();
        c->repaint();
    });
    return 0;
}

/* ------------------------------------------------------------ set-up */

void parse(kivclass *c, const char *attr, const char *key, const char *type, const char *value)
{
    class_attr_addattr_parse(c, attr, key, S(type), 0, value);
}

void label(kivclass *c, const char *attr, const char *text)
{
    atom a;
    // The text goes through the translation table, so the label is stored in the user's language
    // at the time the class is set up.
    atom_setsym(&a, gensym_tr(text));
    class_attr_addattr_atoms(c, attr, "label", S("symbol"), 0, 1, &a);
}

void add_colour(kivclass *c, const char *name, size_t offset)
{
    // Four consecutive doubles at the offset, so the field must be a _jrgba laid out as red,
    // green, blue and alpha.
    class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr,
                                           kiv::as_method(jgraphics_attr_setrgba), 0,
                                           long(offset)));
    parse(c, name, "paint", "long", "1");
    parse(c, name, "save", "long", "1");
    parse(c, name, "style", "symbol", "rgba");
    atom a;
    atom_setsym(&a, gensym_tr("Color"));
    class_attr_addattr_atoms(c, name, "category", S("symbol"), 0, 1, &a);
}

void add_attributes(kivclass *c)
{
    // The attribute comes from the base box, so jbox_initclass must have run before this changes
    // its default.
    parse(c, "patching_rect", "default", "float64", "0. 0. 200. 200.");
    class_addattr(c, attr_offset_new("syntax", S("symbol"), 0, nullptr, nullptr,
                                     offsetof(CodeBox, syntax)));
    parse(c, "syntax", "default", "symbol", ".js");
    // The custom setter is what clamps the value and passes it to the views; a plain offset
    // attribute would only store it.
    class_addattr(c, attr_offset_new("margin", S("int32"), 0, nullptr, kiv::as_method(margin_set),
                                     offsetof(CodeBox, margin)));
    parse(c, "margin", "default", "long", "4");
    class_addattr(c, attr_offset_new("dirty", S("char"), 0, nullptr, nullptr,
                                     offsetof(CodeBox, dirty)));
    class_addattr(c, attr_offset_new("insidebar", S("long"), 0, nullptr,
                                     kiv::as_method(insidebar_set), offsetof(CodeBox, insidebar)));
    parse(c, "insidebar", "default", "long", "0");
    class_addattr(c, attr_offset_new("drawermode", S("char"), 0, nullptr, nullptr,
                                     offsetof(CodeBox, drawermode)));
    parse(c, "drawermode", "invisible", "long", "1");

    add_colour(c, "textcolor", offsetof(CodeBox, textcolor));
    parse(c, "textcolor", "preview", "symbol", "text_letter");
    label(c, "textcolor", "Text Color");
    class_attr_setstyle(c, "textcolor");

    add_colour(c, "bgcolor", offsetof(CodeBox, bgcolor));
    // The same numbers as kDefaultBgcolor, here as text for the attribute system; change both
    // together.
    parse(c, "bgcolor", "default", "float64", "0.49019607843137 0.49803921568627 0.51764705882353 1.");
    label(c, "bgcolor", "Background Color");
    parse(c, "bgcolor", "preview", "symbol", "rect_fill");
    class_attr_stylemap(c, "bgcolor", "clearcolor");
    class_attr_setstyle(c, "bgcolor");
}

void add_messages(kivclass *c)
{
    auto direct = [c](auto fn, const char *name) {
        // A_CANT means the arguments are passed as they are, without type checks, so a handler's
        // parameters must match what the sender of the message passes.
        class_addmethod(c, kiv::as_method(fn), name, A_CANT, 0);
    };
    auto typed = [c](auto fn, const char *name) {
        // These handlers take symbol, count, atoms and a result atom, and must allow for the
        // result atom being null.
        class_addmethod(c, kiv::as_method(fn), name, A_GIMMEBACK, 0);
    };
    direct(codebox_notify, "notify");
    direct(codebox_mousewheeldirect, "mousewheeldirect");
    // Registered with an empty handler, so that the box answers these messages without acting on
    // them.
    direct(codebox_nothing, "patcherview_vis");
    direct(codebox_nothing, "patcherview_invis");
    direct(codebox_newpatcherview, "newpatcherview");
    direct(codebox_freepatcherview, "freepatcherview");
    direct(codebox_cancopy_forview, "cancopy_forview");
    direct(codebox_copy_forview, "copy_forview");
    direct(codebox_selectall_forview, "selectall_forview");
    typed(codebox_paste, "paste");
    if (object *mo = class_getmethod_object(c, S("paste")))
        object_addattr_parse(mo, "undocumented", S("long"), 0, "1");
    direct(codebox_updatecode, "updatecode");
    direct(codebox_jsave, "jsave");
    direct(codebox_wantsunlockedinteraction, "wantsunlockedinteraction");
    direct(codebox_continuousfocus, "unlockedinteraction_continuousfocus");
    direct(codebox_notifyzoom, "notifyzoom");
    direct(codebox_compile, "compile");
    direct(codebox_setcode, "setcode");
    typed(codebox_clearerrors, "clearerrors");
    typed(codebox_seterror, "seterror");
    typed(codebox_highlight_range, "highlight_range");
    direct(codebox_repaint, "repaint");
    direct(codebox_clear_highlights, "clear_highlights");
}

CodeBox *as_codebox(object *box)
{
    // The class name is checked before the cast, so null and objects of other classes give null
    // and the public functions below do nothing with them.
    if (!box || !s_codebox_class || object_classname(box) != S("codebox"))
        return nullptr;
    return reinterpret_cast<CodeBox *>(box);
}

} // namespace

extern "C" {

void codebox_initclass(void)
{
    if (s_codebox_class)
        return;
    kivclass *c = class_new("codebox", kiv::as_method(codebox_new), kiv::as_method(codebox_free),
                            long(sizeof(CodeBox)), nullptr, A_GIMME, 0);
    if (!c)
        return;
    // Makes creation hand codebox_new a dictionary, which it requires.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_CLASS_FONTATTR);
    add_attributes(c);
    add_messages(c);
    class_register(S("box"), c);
    // Stored last, so that as_codebox and a repeated call do not see a class that is only half set
    // up.
    s_codebox_class = c;
}

void codebox_setcompiletarget(object *box, object *target)
{
    if (CodeBox *x = as_codebox(box))
        x->compile_target = target;
}

} // extern "C"

namespace kiv::controls {

CodeBoxComponent *codebox_component(object *box, object *view)
{
    CodeBox *x = as_codebox(box);
    return x ? component_for(x, view) : nullptr;
}

std::vector<object *> codebox_views(object *box)
{
    std::vector<object *> out;
    // The result is a copy of the list, oldest view first, and holds borrowed pointers. It is
    // empty for null or for an object that is not a code box.
    if (CodeBox *x = as_codebox(box))
        for (const ViewEntry &e : entries(x))
            out.push_back(e.view);
    return out;
}

const char *codebox_code(object *box)
{
    CodeBox *x = as_codebox(box);
    // Points at the box's own buffer, which the next set_code frees. The text is that of the last
    // copy and can lag behind an editor until codebox_updatecode runs.
    return x && x->code ? x->code : "";
}

bool codebox_hascode(object *box)
{
    CodeBox *x = as_codebox(box);
    // Needed beside codebox_code, which answers "" both for no code and for an empty one.
    return x && x->code;
}

} // namespace kiv::controls
