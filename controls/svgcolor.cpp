// The "svgcolor" box: its record, its remap tables and messages, and its
// table of per-view buttons (controls/svgbutton.h draws and clicks).
#include "controls/svgcolor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "box/box.h"
#include "controls/svgbutton.h"
#include "files/filetype.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "objects/dictobj.h"

namespace {

// Registers a box class whose messages and attributes change one record, then pushes the change to
// a button component in each patcher view. A view announces itself through
// svgcolor_newpatcherview, which makes the component, hands it to the view and brings it up to the
// record's current state. The views delete the components, so the box holds only safe pointers and
// drops those that have gone null. Remap colours are not pushed: a change only repaints, and
// svgcolor_getremap hands the tables out. The views the box is attached to are listed apart from
// the views with buttons, because a hidden view keeps its button.
symbol *S(const char *s)
{
    return gensym(s);
}

// Pairs by position: from[i] is replaced by to[i]. Only the first count entries mean anything, so
// setting count to 0 empties the table without touching the arrays.
struct RemapTable {
    _jrgba from[SVGCOLOR_MAX_REMAPS];
    _jrgba to[SVGCOLOR_MAX_REMAPS];
    long count;
};

// The safe pointer turns null when the component is deleted, so an entry can outlive its button
// until buttons() sweeps it out.
struct ViewButton {
    object *view;
    juce::Component::SafePointer<SvgButtonComponent> component;
};

// The box must stay the first member, because the record is cast to and from a plain object
// pointer. The memory comes from object_alloc and is cast, not constructed, so svgcolor_new has to
// set each field itself; that is also why the two lists are pointers, made there and deleted in
// svgcolor_free.
struct SvgColor {
    _jbox box;
    std::vector<ViewButton> *buttons; // oldest view first; owned
    std::vector<object *> *attached;  // the views the box listens to; owned
    object *view;                     // the view the box is visible in, while visible
    symbol *filename;
    symbol *dataname;
    symbol *dragrole;
    long dataindex;
    // The last value sent with "int", kept whole so that a view opened later can be given it.
    long state;
    char togglemode;
    char draggable;
    char freesize;
    char pulsating;
    // The "visible" attribute, applied to the components; it is independent of whether a view is
    // showing the box, which the view field tracks.
    char visible;
    RemapTable remaps[SvgButtonComponent::kTables];
    _dictionary *dictionary; // retained registered dictionary, or null
};

// Stays null until registration has finished; svgcolor_initclass uses it to run once and
// as_svgcolor to turn boxes away before that.
kivclass *s_svgcolor_class = nullptr;

constexpr filetype kSvgType = 0x73766720; // 'svg '

// The remap selectors, in table order.
const char *const kRemapNames[SvgButtonComponent::kTables] = {
    "remap_global", "remap_mouseover", "remap_mousedown", "remap_on", "remap_off"};

// Gives the index shared by kRemapNames, the record's remaps and svgcolor_getremap, or -1 for
// another symbol. Interned symbols are unique, so comparing pointers is enough: "remap_mousedown"
// gives 2.
int table_of(symbol *s)
{
    for (int i = 0; i < SvgButtonComponent::kTables; i++)
        if (s == S(kRemapNames[i]))
            return i;
    return -1;
}

// Drops entries whose component is gone, then returns the record's own list, not a copy. The erase
// can invalidate iterators, so don't call this while walking the same list.
std::vector<ViewButton> &buttons(SvgColor *x)
{
    auto &v = *x->buttons;
    v.erase(std::remove_if(v.begin(), v.end(), [](const ViewButton &b) { return !b.component; }),
            v.end());
    return v;
}

// Walks a copy, so the list may change while f runs without upsetting the loop. Each safe pointer
// is checked again just before its call, since an earlier call may have deleted a later component.
template <typename F> void each_button(SvgColor *x, F f)
{
    const std::vector<ViewButton> copy = buttons(x);
    for (const ViewButton &b : copy)
        if (SvgButtonComponent *c = b.component.getComponent())
            f(c);
}

void repaint_all(SvgColor *x)
{
    each_button(x, [](SvgButtonComponent *c) { c->repaint(); });
}

/* ------------------------------------------------------------ life */

void *svgcolor_new(symbol *, long argc, atom *argv)
{
    // The box is built only from a dictionary of its attributes; without one no object is
    // allocated.
    object *d = object_dictionaryarg(argc, argv);
    if (!d)
        return nullptr;
    auto *x = reinterpret_cast<SvgColor *>(object_alloc(s_svgcolor_class));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 67, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    // Both lists must exist before attr_dictionary_process below, because the attribute setters go
    // through each_button, which dereferences x->buttons.
    x->buttons = new std::vector<ViewButton>();
    x->attached = new std::vector<object *>();
    x->view = nullptr;
    x->filename = S("");
    x->dataname = S("");
    x->dragrole = S("object");
    x->dataindex = 0;
    x->state = 0;
    x->togglemode = 0;
    x->draggable = 1;
    x->freesize = 0;
    x->pulsating = 0;
    x->visible = 1;
    for (RemapTable &t : x->remaps)
        t = RemapTable{};
    x->dictionary = nullptr;
    // Comes after the defaults, so that values in the dictionary replace them and not the other
    // way round.
    attr_dictionary_process(&x->box.b_ob, reinterpret_cast<_dictionary *>(d));
    jbox_ready(&x->box);
    return x;
}

// Takes things down while the box's object is still usable: attachments first, then the link from
// each component back to the box, then the dictionary reference, with jbox_free last.
void svgcolor_free(SvgColor *x)
{
    // Every view it listens to, not only the last made visible: a view
    // would otherwise notify a freed box.
    for (object *v : *x->attached)
        object_detach_byptr(&x->box.b_ob, v);
    delete x->attached;
    x->attached = nullptr;
    x->view = nullptr;
    // The views delete the buttons later: they must not reach the box.
    for (ViewButton &b : *x->buttons)
        if (SvgButtonComponent *c = b.component.getComponent())
            c->detachBox();
    delete x->buttons;
    x->buttons = nullptr;
    if (x->dictionary)
        dictobj_release(x->dictionary);
    x->dictionary = nullptr;
    jbox_free(&x->box);
}

/* ------------------------------------------------------------ views */

void svgcolor_newpatcherview(SvgColor *x, object *view)
{
    // A view that does not answer this message cannot hold a component, so none is made for it.
    if (!view || !zgetfn(view, S("setcontainedcomponent")))
        return;
    auto *c = new SvgButtonComponent(&x->box.b_ob, view, x->filename);
    c->setVisible(x->visible != 0);
    // Taken before the handover, because the view may delete the component during the call; the
    // raw pointer could not show that.
    juce::Component::SafePointer<SvgButtonComponent> safe(c);
    // A result other than null means the view did not take the component, so it still belongs to
    // this function.
    if (object_method(view, S("setcontainedcomponent"), x, c) != nullptr) {
        delete c; // the view has no component for the box
        return;
    }
    if (!safe)
        return;
    auto &v = buttons(x);
    auto at = std::find_if(v.begin(), v.end(), [view](const ViewButton &b) { return b.view == view; });
    // A view that already has an entry keeps its place in the list, which preserves the
    // oldest-first order; only the pointer is replaced.
    if (at != v.end())
        at->component = c;
    else
        v.push_back({view, c});
    // The constructor was given only the filename, so the rest of the record's state is copied
    // over here.
    c->setToggle(x->togglemode != 0);
    if (c->getState() != x->state) {
        c->setState(x->state);
        c->repaint();
    }
    c->setKeepSquare(!x->freesize);
}

// Forgets the view altogether, both as something listened to and as the place of a button. The
// component itself is left for the view to delete.
void svgcolor_freepatcherview(SvgColor *x, object *view)
{
    auto at = std::find(x->attached->begin(), x->attached->end(), view);
    if (at != x->attached->end()) {
        object_detach_byptr(&x->box.b_ob, view);
        x->attached->erase(at);
    }
    if (x->view == view)
        x->view = nullptr;
    auto &v = *x->buttons;
    v.erase(std::remove_if(v.begin(), v.end(), [view](const ViewButton &b) { return b.view == view; }),
            v.end());
}

void svgcolor_vis(SvgColor *x, object *view)
{
    if (!view)
        return;
    // Attaches once per view however often it is shown, so that a single detach undoes it.
    if (std::find(x->attached->begin(), x->attached->end(), view) == x->attached->end()) {
        object_attach_byptr_register(&x->box.b_ob, view, S("nobox"));
        x->attached->push_back(view);
    }
    x->view = view;
}

// Stops listening but leaves the button in the list; only svgcolor_freepatcherview removes an
// entry by its view.
void svgcolor_invis(SvgColor *x, object *view)
{
    auto at = std::find(x->attached->begin(), x->attached->end(), view);
    if (view && at != x->attached->end()) {
        object_detach_byptr(&x->box.b_ob, view);
        x->attached->erase(at);
    }
    // Another view may have been shown since: after A and then B appear, hiding A leaves B as the
    // current view.
    if (x->view == view)
        x->view = nullptr;
}

/* ------------------------------------------------------------ messages */

void svgcolor_remap(SvgColor *x, symbol *s, long ac, atom *av)
{
    // One handler serves all five selectors and tells the table from the selector it was called
    // by.
    const int t = table_of(s);
    if (t < 0)
        return;
    if (ac < 8 || !av) {
        object_error(&x->box.b_ob, "%s requires 8 arguments", s->name);
        return;
    }
    // All eight values, source r g b a and then target r g b a, are checked before the table is
    // touched, so one bad number leaves it as it was. The finite test must precede the clamp,
    // which would let NaN through and turn infinity into 1.
    double v[8];
    for (int i = 0; i < 8; i++) {
        v[i] = atom_getfloat(av + i);
        if (!std::isfinite(v[i])) {
            object_error(&x->box.b_ob, "%s: colours must be finite numbers", s->name);
            return;
        }
        v[i] = std::clamp(v[i], 0.0, 1.0);
    }
    const _jrgba from{v[0], v[1], v[2], v[3]}, to{v[4], v[5], v[6], v[7]};
    RemapTable &table = x->remaps[t];
    bool done = false;
    // The comparison is exact but made after clamping, so sources with red 1.5 and 1.0 count as
    // the same colour. A match gets the new target in place, which works even when the table is
    // full.
    for (long i = 0; i < table.count && !done; i++) {
        const _jrgba &f = table.from[i];
        if (f.red == from.red && f.green == from.green && f.blue == from.blue &&
            f.alpha == from.alpha) {
            table.to[i] = to;
            done = true;
        }
    }
    if (!done && table.count < SVGCOLOR_MAX_REMAPS) {
        table.from[table.count] = from;
        table.to[table.count] = to;
        table.count++;
    }
    repaint_all(x);
}

void svgcolor_clear(SvgColor *x, symbol *, long ac, atom *av)
{
    // With no argument all five tables are emptied, with a selector name such as "remap_on" just
    // that one. An unknown name or a number empties nothing.
    if (ac < 1 || !av) {
        for (RemapTable &t : x->remaps)
            t.count = 0;
    } else if (atom_gettype(av) == A_SYM) {
        const int t = table_of(atom_getsym(av));
        if (t >= 0)
            x->remaps[t].count = 0;
    }
    repaint_all(x);
}

void svgcolor_int(SvgColor *x, long v)
{
    x->state = v;
    // Only components showing another value are repainted, while the box redraw below happens
    // regardless.
    each_button(x, [v](SvgButtonComponent *c) {
        if (c->getState() != v) {
            c->setState(v);
            c->repaint();
        }
    });
    jbox_redraw(&x->box);
}

void svgcolor_pulsate(SvgColor *x, long v)
{
    // Reduced to 0 or 1 before comparing, so "pulsate 5" after "pulsate 1" changes nothing and
    // does not restart the components.
    const char on = v != 0 ? 1 : 0;
    if (on == x->pulsating)
        return;
    x->pulsating = on;
    each_button(x, [on](SvgButtonComponent *c) { c->pulsate(on != 0); });
}

void svgcolor_dictionary(SvgColor *x, symbol *name)
{
    // The new dictionary is retained before the old one is released, so naming the same dictionary
    // again never drops the box's hold on it in between. A failed lookup keeps the old one.
    _dictionary *d = name ? dictobj_findregistered_retain(name) : nullptr;
    if (!d) {
        object_error(&x->box.b_ob, "no dictionary named %s", name ? name->name : "");
        return;
    }
    if (x->dictionary)
        dictobj_release(x->dictionary);
    x->dictionary = d;
    object_attr_setsym(&x->box.b_ob, S("dataname"), name);
    object_attr_setsym(&x->box.b_ob, S("dragrole"), S("patcherdictionary"));
}

// The caller's arrays need room for SVGCOLOR_MAX_REMAPS entries, as no size is passed. Null
// outputs are skipped, and an index outside the tables reports a count of 0 and leaves the arrays
// alone.
void svgcolor_getremap(SvgColor *x, long index, long *count, _jrgba *from, _jrgba *to)
{
    if (index < 0 || index >= SvgButtonComponent::kTables) {
        if (count)
            *count = 0;
        return;
    }
    const RemapTable &t = x->remaps[index];
    if (count)
        *count = t.count;
    for (long i = 0; i < t.count; i++) {
        if (from)
            from[i] = t.from[i];
        if (to)
            to[i] = t.to[i];
    }
}

// Answered as the drag layer asks every drag source: the symbol itself.
symbol *svgcolor_getname(SvgColor *x)
{
    return x->dataname;
}

kiv_err svgcolor_notify(SvgColor *x, symbol *s, symbol *msg, void *sender, void *data)
{
    return jbox_notify(&x->box, s, msg, sender, data);
}

/* ------------------------------------------------------------ setters */

kiv_err filename_set(SvgColor *x, object *, long ac, atom *av)
{
    // As in the other setters, a call without a value keeps the old one and still reports success.
    if (ac < 1 || !av)
        return 0;
    symbol *name = atom_getsym(av);
    // Stored as well as pushed, since svgcolor_newpatcherview builds later components from the
    // record.
    x->filename = name;
    each_button(x, [name](SvgButtonComponent *c) { c->setFilename(name); });
    return 0;
}

kiv_err togglemode_set(SvgColor *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return 0;
    // Compared with 0 before narrowing to char; a plain cast would turn 256 into 0.
    x->togglemode = char(atom_getlong(av) != 0);
    each_button(x, [x](SvgButtonComponent *c) { c->setToggle(x->togglemode != 0); });
    return 0;
}

kiv_err visible_set(SvgColor *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return 0;
    x->visible = char(atom_getlong(av) != 0);
    each_button(x, [x](SvgButtonComponent *c) { c->setVisible(x->visible != 0); });
    return 0;
}

kiv_err freesize_set(SvgColor *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return 0;
    x->freesize = char(atom_getlong(av) != 0);
    // The flag is the opposite of the component's: freesize 1 means the square is not kept.
    each_button(x, [x](SvgButtonComponent *c) {
        c->setKeepSquare(!x->freesize);
        c->repaint();
    });
    return 0;
}

/* ------------------------------------------------------------ set-up */

void parse(kivclass *c, const char *attr, const char *key, const char *type, const char *value)
{
    class_attr_addattr_parse(c, attr, key, S(type), 0, value);
}

// The type name must fit the field at the offset: "char" for the char flags, "long" for long
// fields, "symbol" for symbol pointers.
void add_attr(kivclass *c, const char *name, const char *type, method setter, size_t offset,
              bool save)
{
    class_addattr(c, attr_offset_new(name, S(type), 0, nullptr, setter, long(offset)));
    if (save)
        parse(c, name, "save", "long", "1");
}

// The defaults given here as text must agree with those set in svgcolor_new, for example draggable
// 1, visible 1 and dragrole "object".
void add_attributes(kivclass *c)
{
    parse(c, "patching_rect", "default", "float64", "0. 0. 200. 200.");
    add_attr(c, "filename", "symbol", kiv::as_method(filename_set), offsetof(SvgColor, filename),
             true);
    parse(c, "filename", "paint", "long", "1");
    add_attr(c, "dataname", "symbol", nullptr, offsetof(SvgColor, dataname), true);
    add_attr(c, "dragrole", "symbol", nullptr, offsetof(SvgColor, dragrole), false);
    parse(c, "dragrole", "default", "symbol", "object");
    add_attr(c, "dataindex", "long", nullptr, offsetof(SvgColor, dataindex), true);
    add_attr(c, "togglemode", "char", kiv::as_method(togglemode_set),
             offsetof(SvgColor, togglemode), true);
    add_attr(c, "draggable", "char", nullptr, offsetof(SvgColor, draggable), true);
    parse(c, "draggable", "default", "char", "1");
    parse(c, "draggable", "style", "symbol", "onoff");
    atom a;
    atom_setsym(&a, gensym_tr("Draggable"));
    class_attr_addattr_atoms(c, "draggable", "label", S("symbol"), 0, 1, &a);
    add_attr(c, "freesize", "char", kiv::as_method(freesize_set), offsetof(SvgColor, freesize),
             false);
    add_attr(c, "visible", "char", kiv::as_method(visible_set), offsetof(SvgColor, visible), false);
    parse(c, "visible", "default", "char", "1");
}

void add_messages(kivclass *c)
{
    // The names must come from kRemapNames, because table_of looks the selector up there again.
    for (const char *name : kRemapNames)
        class_addmethod(c, kiv::as_method(svgcolor_remap), name, A_GIMME, 0);
    class_addmethod(c, kiv::as_method(svgcolor_clear), "clear", A_GIMME, 0);
    class_addmethod(c, kiv::as_method(svgcolor_int), "int", A_LONG, 0);
    class_addmethod(c, kiv::as_method(svgcolor_pulsate), "pulsate", A_LONG, 0);
    class_addmethod(c, kiv::as_method(svgcolor_dictionary), "dictionary", A_SYM, 0);
    // Registers methods that take raw pointers, with A_CANT in place of an argument list; a caller
    // has to match the C++ signature exactly.
    auto direct = [c](auto fn, const char *name) {
        class_addmethod(c, kiv::as_method(fn), name, A_CANT, 0);
    };
    direct(svgcolor_getremap, "getremap");
    direct(svgcolor_getname, "getname");
    direct(svgcolor_notify, "notify");
    direct(svgcolor_vis, "patcherview_vis");
    direct(svgcolor_invis, "patcherview_invis");
    direct(svgcolor_newpatcherview, "newpatcherview");
    direct(svgcolor_freepatcherview, "freepatcherview");
}

// Checks the class name before casting, so the public functions below accept a pointer to any
// object, or null, and answer null or an empty list.
SvgColor *as_svgcolor(object *box)
{
    if (!box || !s_svgcolor_class || object_classname(box) != S("svgcolor"))
        return nullptr;
    return reinterpret_cast<SvgColor *>(box);
}

} // namespace

extern "C" long svgcolor_initclass(void)
{
    if (s_svgcolor_class)
        return 0;
    kivclass *c = class_new("svgcolor", kiv::as_method(svgcolor_new), kiv::as_method(svgcolor_free),
                            long(sizeof(SvgColor)), nullptr, A_GIMME, 0);
    if (!c)
        return -1;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    // Must come before add_attributes, which sets a default on patching_rect, an attribute this
    // code does not add itself.
    jbox_initclass(c, 0);
    add_attributes(c);
    add_messages(c);
    class_register(S("box"), c);
    s_svgcolor_class = c;
    // The SVG loader's cache finds pictures by their file type; without a
    // suffix entry an SVG file reads as text and no button would show it.
    if (fileformat_suffixtotype(S(".svg")) != kSvgType)
        fileformat_add(S(".svg"), S("svg "), 0, S("SVG Image"), S("vectorimagefile"));
    return 0;
}

namespace kiv::controls {

SvgButtonComponent *svgcolor_component(object *box, object *view)
{
    SvgColor *x = as_svgcolor(box);
    if (!x)
        return nullptr;
    // buttons() has just removed dead entries, so a match here has a live component.
    for (const ViewButton &b : buttons(x))
        if (b.view == view)
            return b.component.getComponent();
    return nullptr;
}

std::vector<object *> svgcolor_views(object *box)
{
    std::vector<object *> out;
    if (SvgColor *x = as_svgcolor(box))
        for (const ViewButton &b : buttons(x))
            out.push_back(b.view);
    return out;
}

} // namespace kiv::controls
