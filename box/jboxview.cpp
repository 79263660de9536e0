// Box views: the record, its attributes, the size memory, contained views
// and drag-scrolling.
#include "box/jboxview.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "window/clue.h"
#include "app/legacy.h"
#include "box/box.h"
#include "box/box_internal.h"
#include "data/dictionary.h"
#include "kernel/attr.h"
#include "kernel/attrstate.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "patcher/jpatcher.h"
#include "window/jdesktop.h"

using kiv::as_method;
using namespace kiv_box;

namespace {

// Null until jboxview_init has registered the class. record_new refuses to make a record while it
// is null, so jbox_init_jboxview calls jboxview_init before it asks for a new record.
kivclass *s_class = nullptr;

using ViewTable = std::unordered_map<object *, object *>;

// The cursors of drag-scrolling: the dragging hand, then the arrow.
constexpr long kCursorDragging = 7;
constexpr long kCursorNormal = 1;

// Interned symbols with equal text share one pointer, which is why names in this code are compared
// with == instead of by their characters.
symbol *S(const char *s)
{
    return gensym(s);
}

// The eight attributes, in the order they are saved, restored and enabled.
const char *const kNames[] = {"viewvisibility", "offset",        "lockeddragscroll",
                              "clickthrough",   "enablehscroll", "enablevscroll",
                              "bgmode",         "border"};

// The same names interned once: every box made from a dictionary looks
// for them, tens of thousands of times in a large patcher.
const std::array<symbol *, std::size(kNames)> &view_names()
{
    // Filled on the first call, not during static initialisation, and then returned by reference
    // without interning again.
    static const auto names = [] {
        std::array<symbol *, std::size(kNames)> out{};
        for (size_t i = 0; i < out.size(); i++)
            out[i] = gensym(kNames[i]);
        return out;
    }();
    return names;
}

// The table is a void pointer in the struct so that the header stays usable from C. It must not be
// null here: record_new creates it and free_record sets the field back to null once the table is
// gone.
ViewTable &views_of(jboxview *v)
{
    return *static_cast<ViewTable *>(v->v_views);
}

object *object_of(_jbox *b)
{
    return jbox_getobject(b);
}

// Tests for the method before it is sent; a null object answers nothing, so callers can pass the
// result of object_of or responder unchecked.
bool answers(object *o, symbol *s)
{
    return o && zgetfn(o, s);
}

// Who answers a box-view question: the box when its class has the method
// (a bpatcher, whose contained object is the patcher it shows), else the
// object it holds.
object *responder(_jbox *b, const char *msg)
{
    return answers(&b->b_ob, gensym(msg)) ? &b->b_ob : object_of(b);
}

// Sends an argumentless question and reads the returned pointer as a number. An object without the
// method counts as answering 0, that is, "no".
long ask_long(object *o, const char *msg)
{
    return answers(o, S(msg)) ? reinterpret_cast<long>(object_method(o, S(msg))) : 0;
}

// The attribute accessors receive a plain object, so this checks that it is a box before casting.
// Null comes back for a null object, a non-box, or a box that has no record yet.
jboxview *record_of(object *box)
{
    return box && jbox_isbox(box) ? jbox_get_jboxview(reinterpret_cast<_jbox *>(box)) : nullptr;
}

// Maps an attribute name to its byte in the record, letting one getter and one setter serve seven
// attributes. "offset" is missing because it holds two doubles and has accessors of its own; for
// it, as for an unknown name, the result is null.
char *char_field(jboxview *v, symbol *name)
{
    if (name == S("viewvisibility"))
        return &v->v_viewvisibility;
    if (name == S("lockeddragscroll"))
        return &v->v_lockeddragscroll;
    if (name == S("clickthrough"))
        return &v->v_clickthrough;
    if (name == S("enablehscroll"))
        return &v->v_enablehscroll;
    if (name == S("enablevscroll"))
        return &v->v_enablevscroll;
    if (name == S("bgmode"))
        return &v->v_bgmode;
    if (name == S("border"))
        return &v->v_border;
    return nullptr;
}

symbol *attr_name(object *attr)
{
    return static_cast<symbol *>(object_method(attr, S("getname")));
}

// Reads as 0 when the box has no record or the name has no byte in it.
kiv_err flag_get(object *box, object *attr, long *ac, atom **av)
{
    jboxview *v = record_of(box);
    char *f = v ? char_field(v, attr_name(attr)) : nullptr;
    return answer_long(f ? *f : 0, ac, av);
}

// Input that cannot be used (no record, unknown name, no atoms) is ignored and still reported as
// success. Only "viewvisibility" has a side effect.
kiv_err flag_set(object *box, object *attr, long ac, atom *av)
{
    jboxview *v = record_of(box);
    symbol *name = attr_name(attr);
    char *f = v ? char_field(v, name) : nullptr;
    if (!f || ac < 1 || !av)
        return KIV_ERR_NONE;
    const char value = static_cast<char>(atom_getlong(av));
    if (name == S("viewvisibility")) {
        // An unchanged visibility stops here, so the box's attributes are not enabled or disabled
        // again for nothing.
        if (value == *f)
            return KIV_ERR_NONE;
        *f = value;
        // Going from 0 to 1 enables the other attributes, going to 0 disables them. The size of
        // the box is not touched here; jboxview_viewvisibilitychanged does that.
        jboxview_enable_containedviewattrs(v->v_box, value);
        return KIV_ERR_NONE;
    }
    *f = value;
    return KIV_ERR_NONE;
}

// Pushes the record's offset to every contained view that takes it. The views receive pointers to
// the record's own pair, so the record must hold the new values before this runs.
void update_offsets(jboxview *v)
{
    for (const auto &[pv, cv] : views_of(v))
        if (answers(cv, S("updateoffset")))
            object_method(cv, S("updateoffset"), &v->v_offset[0], &v->v_offset[1]);
}

// Without a record the answer is still two doubles, 0 and 0, so a reader can count on a pair.
kiv_err offset_get(object *box, object *, long *ac, atom **av)
{
    jboxview *v = record_of(box);
    const double zero[2] = {0, 0};
    return answer_doubles(v ? v->v_offset : zero, 2, ac, av);
}

// Takes exactly two atoms, x then y; any other count leaves the offset as it was and returns no
// error. Dragging also goes through this setter, so the stored pair and the contained views move
// together.
kiv_err offset_set(object *box, object *, long ac, atom *av)
{
    jboxview *v = record_of(box);
    if (!v || ac != 2 || !av)
        return KIV_ERR_NONE;
    v->v_offset[0] = atom_getfloat(av);
    v->v_offset[1] = atom_getfloat(av + 1);
    update_offsets(v);
    return KIV_ERR_NONE;
}

// The value is text that gets parsed, so a label of several words carries its own inner quotes to
// stay one symbol.
void attr_attr(_jbox *b, const char *name, const char *key, const char *type, const char *value)
{
    object_attr_addattr_parse(&b->b_ob, name, key, S(type), 0, value);
}

// The eight attributes, added to the box when its record is made.
void add_attributes(_jbox *b)
{
    // Two classes matter here: that of the object held by the box, which may be "vst~", and that
    // of the box itself, which may be "bpatcher".
    object *o = object_of(b);
    symbol *cls = o ? object_classname(o) : nullptr;
    const bool plugin = cls == S("vst~");
    const bool bpatcher = object_classname(&b->b_ob) == S("bpatcher");
    for (const char *name : kNames) {
        const bool is_offset = std::string(name) == "offset";
        // A box holding "vst~" gets no scrolling attributes, which leaves it with five of the
        // eight. Code that walks kNames therefore has to cope with an attribute that is not there.
        if (plugin && (std::string(name) == "lockeddragscroll" ||
                       std::string(name) == "enablehscroll" ||
                       std::string(name) == "enablevscroll"))
            continue;
        object *attr = is_offset ? attribute_new(name, S("float64"), 0, as_method(offset_get),
                                                 as_method(offset_set))
                                 : attribute_new(name, S("char"), 0, as_method(flag_get),
                                                 as_method(flag_set));
        if (!attr || object_addattr(&b->b_ob, attr) != KIV_ERR_NONE)
            continue;
        attr_attr(b, name, "save", "long", "1");
    }
    // No default is given for "viewvisibility": its starting value depends on the object and is
    // asked for in record_new.
    attr_attr(b, "viewvisibility", "style", "symbol", "onoff");
    attr_attr(b, "viewvisibility", "label", "symbol",
              plugin ? "\"Show Controls in Patcher\"" : "\"Show View in Patcher\"");
    attr_attr(b, "viewvisibility", "category", "symbol", "Appearance");
    if (bpatcher)
        attr_attr(b, "viewvisibility", "invisible", "long", "1");
    attr_attr(b, "offset", "default", "float64", "0. 0.");
    attr_attr(b, "offset", "category", "symbol", "Appearance");
    attr_attr(b, "offset", "label", "symbol", "Offset");
    attr_attr(b, "clickthrough", "default", "char", "0");
    attr_attr(b, "clickthrough", "category", "symbol", "Behavior");
    attr_attr(b, "clickthrough", "style", "symbol", "onoff");
    attr_attr(b, "clickthrough", "label", "symbol", "Click-through");
    if (plugin)
        attr_attr(b, "clickthrough", "invisible", "long", "1");
    // The same three names skipped above for "vst~" are described here, so the two lists have to
    // be kept in step.
    if (!plugin) {
        const std::pair<const char *, const char *> rows[] = {
            {"lockeddragscroll", "\"Enable Drag-Scrolling when Locked\""},
            {"enablehscroll", "\"Enable Horizontal Scrollbar\""},
            {"enablevscroll", "\"Enable Vertical Scrollbar\""}};
        for (const auto &[name, label] : rows) {
            attr_attr(b, name, "default", "char", "0");
            attr_attr(b, name, "category", "symbol", "Behavior");
            attr_attr(b, name, "style", "symbol", "onoff");
            attr_attr(b, name, "label", "symbol", label);
        }
    }
    const bool qkvd = cls == S("kiv~") || cls == S("qkvd~");
    attr_attr(b, "bgmode", "default", "char", qkvd ? "1" : "0");
    attr_attr(b, "bgmode", "style", "symbol", "enumindex");
    // The position in this list is the stored number: 0 is Transparent, 1 the patcher's background
    // colour, 2 the override colour. jboxview_notifybgcolor tests for 2, so reordering the entries
    // would change what saved values mean.
    attr_attr(b, "bgmode", "enumvals", "symbol",
              "Transparent \"Patcher Background Color\" \"Override Background Color\"");
    attr_attr(b, "bgmode", "label", "symbol", "\"Background Mode\"");
    attr_attr(b, "bgmode", "category", "symbol", "Appearance");
    if (plugin)
        attr_attr(b, "bgmode", "invisible", "long", "1");
    attr_attr(b, "border", "default", "char", "0");
    attr_attr(b, "border", "style", "symbol", "onoff");
    attr_attr(b, "border", "label", "symbol", "Border");
    attr_attr(b, "border", "category", "symbol", "Appearance");
}

// Does nothing for a record whose table was never made. Otherwise it stops listening to each
// patcher view and frees the contained view made for it.
void free_record(jboxview *v)
{
    if (!v->v_views)
        return;
    // The entries are moved to a local table first. A notification or lookup that arrives while
    // the views are being freed then finds the record's table empty instead of a freed view, and
    // cannot disturb this loop.
    ViewTable table;
    table.swap(views_of(v));
    for (const auto &[pv, cv] : table) {
        object_detach_byptr(&v->v_ob, pv);
        object_free(cv);
    }
    delete static_cast<ViewTable *>(v->v_views);
    v->v_views = nullptr;
}

// Expects the box as its first argument, wrapped in an object atom as jbox_init_jboxview does;
// anything else yields null.
void *record_new(symbol *, long argc, atom *argv)
{
    if (!s_class || argc < 1 || atom_gettype(argv) != A_OBJ)
        return nullptr;
    auto *b = static_cast<_jbox *>(atom_getobj(argv));
    auto *v = reinterpret_cast<jboxview *>(object_alloc(s_class));
    if (!v)
        return nullptr;
    v->v_box = b;
    // These two are copied now because they are the values the box goes back to whenever its view
    // is hidden.
    v->v_growboth = b->b_growboth;
    v->v_drawinlast = b->b_drawinlast;
    // The box is asked first and the object it holds second. If neither has the method, ask_long
    // gives 0 and the view starts hidden.
    if (answers(&b->b_ob, S("defaultvisibility")))
        v->v_viewvisibility = static_cast<char>(ask_long(&b->b_ob, "defaultvisibility"));
    else
        v->v_viewvisibility = static_cast<char>(ask_long(object_of(b), "defaultvisibility"));
    v->v_bgmode = ask_long(responder(b, "isqkvdtilde"), "isqkvdtilde") ? 1 : 0;
    v->v_views = new ViewTable;
    // -1 marks a slot as not remembered; 0 would not do, since a hidden box can really have height
    // 0.
    for (double &s : v->v_sizes)
        s = -1;
    return v;
}

// Hears the patcher views it made contained views for.
kiv_err record_notify(jboxview *v, symbol *, symbol *msg, void *sender, void *data)
{
    // Only attribute changes matter; for those, data is the attribute object whose name is read
    // below.
    if (msg != S("attr_modified") || !data)
        return KIV_ERR_NONE;
    auto *pv = static_cast<object *>(sender);
    // The table is keyed by patcher view, so the sender leads straight to its contained view. A
    // sender without an entry is ignored.
    auto it = views_of(v).find(pv);
    if (it == views_of(v).end())
        return KIV_ERR_NONE;
    symbol *name = attr_name(static_cast<object *>(data));
    // The contained view follows the zoom of the patcher view around it, and the offsets are sent
    // again after the new zoom is in place.
    if (name == S("zoomfactor")) {
        const float zoom = static_cast<float>(object_attr_getfloat(pv, S("zoomfactor")));
        object_attr_setfloat(it->second, S("zoomfactor"), zoom);
        update_offsets(v);
    } else if (name == S("presentation")) {
        // The new presentation value is passed with the one contained view it concerns, since the
        // same box may be shown in several patcher views.
        object *o = responder(v->v_box, "notify_presentation");
        if (answers(o, S("notify_presentation")))
            object_method(o, S("notify_presentation"),
                          reinterpret_cast<void *>(object_attr_getlong(pv, S("presentation"))),
                          it->second);
    }
    return KIV_ERR_NONE;
}

// Sets a rectangle's size keeping its position.
void set_size(_jbox *b, bool presentation, double w, double h)
{
    const _jrect &r = presentation ? b->b_presentation_rect : b->b_patching_rect;
    jbox_setrect(b, presentation ? syms().presentation_rect : syms().patching_rect, r.x, r.y, w, h);
}

// The cursor of the box in the view: only a view that shows the box in a
// component of its own has one to set.
void set_cursor(object *patcherview, _jbox *b, long type)
{
    if (answers(patcherview, S("boxcomponent")))
        jmouse_setcursor(patcherview, &b->b_ob, type);
}

// Both numbers of the pair must differ from -1; a half-filled pair counts as not remembered.
bool remembered(const double *pair)
{
    return pair[0] != -1 && pair[1] != -1;
}

} // namespace

extern "C" {

// May be called repeatedly: after the first success it returns at once, and after a failed
// class_new the pointer is still null, so the next call tries again.
void jboxview_init(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("jboxview", as_method(record_new), as_method(free_record),
                            sizeof(jboxview), nullptr, A_GIMME, 0);
    if (!c)
        return;
    // Needed because jboxview_internal_newpatcherview attaches the record to patcher views, whose
    // changes then arrive through "notify".
    class_addmethod(c, as_method(record_notify), "notify", A_CANT, 0);
    class_register(S("nobox"), c);
    s_class = c;
    (void)S("cached_jboxview_attributes");
    (void)S("notify_presentation");
}

// The record lives in the box's obex under "jboxview". The cast works because v_ob is the first
// member of the struct.
jboxview *jbox_get_jboxview(_jbox *b)
{
    object *v = nullptr;
    if (!b || object_obex_lookup(&b->b_ob, S("jboxview"), &v) != 0)
        return nullptr;
    return reinterpret_cast<jboxview *>(v);
}

jboxview *jbox_init_jboxview(_jbox *b)
{
    if (!b)
        return nullptr;
    // An existing record is returned as it is, so repeated calls neither reset its settings nor
    // add the attributes twice.
    if (jboxview *v = jbox_get_jboxview(b))
        return v;
    jboxview_init();
    atom a;
    atom_setobj(&a, b);
    auto *v = static_cast<jboxview *>(object_new_typed(S("nobox"), S("jboxview"), 1, &a));
    if (!v)
        return nullptr;
    // Stored before the attributes are added, because their getters and setters find the record
    // through this entry; without it they would read 0 and drop what is set.
    object_obex_store(&b->b_ob, S("jboxview"), &v->v_ob);
    add_attributes(b);
    return v;
}

// More than a question: a yes also creates the record. Callers rely on this and fetch the record
// right afterwards.
long jboxview_can_display_containingview(_jbox *b)
{
    if (!b)
        return 0;
    if (!ask_long(responder(b, "candisplayview"), "candisplayview"))
        return 0;
    jbox_init_jboxview(b);
    return 1;
}

long jboxview_display_containingview(_jbox *b)
{
    if (!jboxview_can_display_containingview(b))
        return 0;
    jboxview *v = jbox_get_jboxview(b);
    return v ? v->v_viewvisibility : 0;
}

// Copies only the box-view entries that are present and not empty. The cache is created at the
// first such entry, so a dictionary without any leaves nothing in the obex.
void jboxview_cachejboxviewattributes(_jbox *b, _dictionary *d)
{
    if (!b || !d)
        return;
    _dictionary *cache = nullptr;
    for (symbol *name : view_names()) {
        atom_long n = 0;
        atom *av = nullptr;
        if (dictionary_copyatoms(d, name, &n, &av) != 0)
            continue;
        if (n > 0) {
            if (!cache)
                cache = dictionary_new();
            if (cache)
                dictionary_appendatoms(cache, name, n, av);
        }
        // The atoms were copied out for the caller, so they are released whether or not they went
        // into the cache.
        sysmem_freeptr(av);
    }
    if (cache)
        object_obex_store(&b->b_ob, S("cached_jboxview_attributes"),
                          reinterpret_cast<object *>(cache));
}

// For a box that cannot show a view the cache is left in place, and jboxview_free_for_box disposes
// of it.
void jboxview_restorejboxviewattributes(_jbox *b)
{
    if (!b || !jboxview_can_display_containingview(b))
        return;
    object *cache = nullptr;
    if (object_obex_lookup(&b->b_ob, S("cached_jboxview_attributes"), &cache) == 0 && cache) {
        auto *d = reinterpret_cast<_dictionary *>(cache);
        for (const char *name : kNames) {
            atom_long n = 0;
            atom *av = nullptr;
            if (dictionary_copyatoms(d, S(name), &n, &av) == 0 && n > 0)
                object_attr_setvalueof(&b->b_ob, S(name), static_cast<long>(n), av);
            sysmem_freeptr(av);
        }
        // Removed from the obex before it is freed, so no lookup can return a dead dictionary. A
        // second call then finds no cache and only refreshes which attributes are enabled.
        object_obex_chuck(&b->b_ob, S("cached_jboxview_attributes"));
        object_free(cache);
    }
    jboxview *v = jbox_get_jboxview(b);
    jboxview_enable_containedviewattrs(b, v ? v->v_viewvisibility : 0);
}

void jbox_append_boxview_attributes(_jbox *b, _dictionary *d)
{
    if (!b || !d || !jboxview_can_display_containingview(b))
        return;
    for (const char *name : kNames) {
        long n = 0;
        atom *av = nullptr;
        // Attributes that give no value are skipped, such as the scrolling ones a box holding
        // "vst~" never received.
        if (object_attr_getvalueof(&b->b_ob, S(name), &n, &av) == 0 && n > 0) {
            // A single value is stored as a plain entry; "offset" has two and is stored as a list,
            // the form offset_set needs when it is restored.
            if (n == 1)
                dictionary_appendatom(d, S(name), av);
            else
                dictionary_appendatoms(d, S(name), n, av);
        }
        sysmem_freeptr(av);
    }
}

void jboxview_free_for_box(_jbox *b)
{
    if (!b)
        return;
    // The cached entries are still here if the box goes away before they were restored, so they
    // are freed separately from the record.
    object *cache = nullptr;
    if (object_obex_lookup(&b->b_ob, S("cached_jboxview_attributes"), &cache) == 0 && cache) {
        object_obex_chuck(&b->b_ob, S("cached_jboxview_attributes"));
        object_free(cache);
    }
    jboxview *v = jbox_get_jboxview(b);
    if (!v)
        return;
    // Taken out first, so that code running while the record is freed gets null from
    // jbox_get_jboxview. Freeing the record runs free_record, which frees the contained views.
    object_obex_chuck(&b->b_ob, S("jboxview"));
    object_free(v);
}

void jboxview_enable_containedviewattrs(_jbox *b, long flag)
{
    if (!b)
        return;
    for (const char *name : kNames)
        if (object_attr_get(&b->b_ob, S(name)))
            object_attr_setdisabled(&b->b_ob, S(name), flag ? 0 : 1);
    // The loop above may have disabled this one too. It must stay enabled, or a hidden view could
    // not be switched on again.
    if (object_attr_get(&b->b_ob, S("viewvisibility")))
        object_attr_setdisabled(&b->b_ob, S("viewvisibility"), 0);
}

void jboxview_viewvisibilitychanged(_jbox *b)
{
    jboxview *v = jbox_get_jboxview(b);
    if (!v)
        return;
    double *s = v->v_sizes;
    const bool shown = jboxview_display_containingview(b) != 0;
    // The object is asked for its default sizes only if no size with the view has been remembered
    // for either layout. It writes them straight into the patching and presentation slots, where
    // the loop below picks them up.
    if (shown && s[0] == -1 && s[1] == -1 && s[2] == -1 && s[3] == -1) {
        object *o = responder(b, "boxview_getdefaultsize");
        if (answers(o, S("boxview_getdefaultsize")))
            object_method(o, S("boxview_getdefaultsize"), s + JBOXVIEW_SHOWN_PATCHING,
                          s + JBOXVIEW_SHOWN_PRESENTATION);
    }
    if (!shown) {
        b->b_growboth = v->v_growboth;
        b->b_drawinlast = v->v_drawinlast;
    }
    // The size the box leaves is remembered for its other state; the size
    // remembered for the state it enters is taken back. A box hidden
    // without a remembered size keeps its width and asks for height 0.
    const long entered = shown ? JBOXVIEW_SHOWN_PATCHING : JBOXVIEW_HIDDEN_PATCHING;
    // Showing takes back slots 0 to 3 and fills 4 to 7; hiding does the reverse. Take a 200 by 100
    // box hidden for the first time: 200 and 100 go into slots 0 and 1, slots 4 and 5 still hold
    // -1, so it asks for 200 by 0. Shown again, it saves its hidden size in 4 and 5 and returns to
    // 200 by 100.
    const long left = shown ? JBOXVIEW_HIDDEN_PATCHING : JBOXVIEW_SHOWN_PATCHING;
    for (bool pres : {false, true}) {
        // Adds 2 for the presentation layout, so hiding saves that size in slots 2 and 3 and looks
        // for the other in 6 and 7.
        const long layout = pres ? JBOXVIEW_SHOWN_PRESENTATION - JBOXVIEW_SHOWN_PATCHING : 0;
        const _jrect &r = pres ? b->b_presentation_rect : b->b_patching_rect;
        double *keep = s + left + layout;
        const double *want = s + entered + layout;
        // The current size has to be saved before set_size, because r refers to the box's own
        // rectangle and would show the new size afterwards.
        keep[0] = r.width;
        keep[1] = r.height;
        if (remembered(want))
            set_size(b, pres, want[0], want[1]);
        else if (!shown)
            set_size(b, pres, r.width, 0);
    }
    jboxview_enable_containedviewattrs(b, shown);
}

void jboxview_notifybgcolor(_jbox *b)
{
    if (!jboxview_display_containingview(b))
        return;
    jboxview *v = jbox_get_jboxview(b);
    object *o = object_of(b);
    // The object held by the box may be the patcher itself; otherwise it is asked for its
    // "subpatcher". If neither gives a patcher, no redraw is sent, but "bgcolor" is still updated.
    object *shown = o && object_classname(o) == S("jpatcher") ? o : nullptr;
    if (!shown && answers(o, S("subpatcher")))
        shown = static_cast<object *>(object_method(o, S("subpatcher"), nullptr, nullptr));
    if (shown && jpatcher_is(shown))
        jpatcher_patchernotify(reinterpret_cast<_jpatcher *>(shown), S("redraw"));
    if (object_attr_get(&b->b_ob, S("bgcolor")))
        object_attr_setdisabled(&b->b_ob, S("bgcolor"), v->v_bgmode == 2 ? 0 : 1);
}

// With every slot back at -1, the next showing asks the object for its default size again. Nothing
// is forgotten while b_firstin is unset or when the box cannot show a view.
void jboxview_clearsizecache(_jbox *b)
{
    jboxview *v = jbox_get_jboxview(b);
    if (!v || !b->b_firstin || !jboxview_can_display_containingview(b))
        return;
    for (double &s : v->v_sizes)
        s = -1;
}

// A pure lookup that creates nothing; null means the box has no record or this patcher view has no
// contained view.
object *jboxview_find_containedview(_jbox *b, object *patcherview)
{
    jboxview *v = jbox_get_jboxview(b);
    if (!v)
        return nullptr;
    auto it = views_of(v).find(patcherview);
    return it == views_of(v).end() ? nullptr : it->second;
}

// Returns 0 when no view is shown and 1 when one is in place. An existing contained view is reused
// and given the current settings again, so calling this twice for one patcher view does not make a
// second.
long jboxview_internal_newpatcherview(_jbox *b, object *patcherview)
{
    if (!jboxview_display_containingview(b))
        return 0;
    jboxview *v = jbox_get_jboxview(b);
    object *cv = jboxview_find_containedview(b, patcherview);
    if (!cv) {
        object *o = responder(b, "getboxview");
        cv = answers(o, S("getboxview")) ? static_cast<object *>(object_method(o, S("getboxview")))
                                          : nullptr;
        if (!cv) {
            // With no view to contain, the box's own "bfixwidth" result, if it has that method,
            // becomes the return value.
            if (answers(&b->b_ob, S("bfixwidth")))
                return reinterpret_cast<long>(object_method(&b->b_ob, S("bfixwidth")));
            return 0;
        }
        // Done only for a newly made view, so each table entry has one attachment, undone by one
        // detach in jboxview_freepatcherview or free_record. It is what brings zoom and
        // presentation changes to record_notify.
        object_attach_byptr_register(&v->v_ob, patcherview, S("nobox"));
    }
    const float zoom = static_cast<float>(object_attr_getfloat(patcherview, S("zoomfactor")));
    object_attr_setlong(cv, S("locked"), 1);
    object_attr_setlong(cv, S("enablehscroll"), v->v_enablehscroll);
    object_attr_setlong(cv, S("enablevscroll"), v->v_enablevscroll);
    object_attr_setfloat(cv, S("zoomfactor"), zoom);
    // Entered before the steps below, since jboxview_updatescrollbars reaches views only through
    // the table.
    views_of(v)[patcherview] = cv;
    object *component = nullptr;
    if (answers(cv, S("patchercomponent")))
        object_method(cv, S("patchercomponent"), &component);
    // The contained view hands out its component through the pointer, and the outer patcher view
    // is told which box it belongs to.
    if (component && answers(patcherview, S("setcontainedcomponent")))
        object_method(patcherview, S("setcontainedcomponent"), b, component);
    if (answers(cv, S("updateoffset")))
        object_method(cv, S("updateoffset"), &v->v_offset[0], &v->v_offset[1]);
    // The view starts with the presentation state its patcher view has now; later changes come
    // through record_notify.
    object *o = responder(b, "notify_presentation");
    if (answers(o, S("notify_presentation")))
        object_method(o, S("notify_presentation"),
                      reinterpret_cast<void *>(object_attr_getlong(patcherview, S("presentation"))),
                      cv);
    object_method(cv, S("vis"));
    if (object_attr_get(cv, S("patcher")) && object_attr_getobj(cv, S("patcher")))
        jboxview_updatescrollbars(b);
    return 1;
}

void jboxview_updatescrollbars(_jbox *b)
{
    if (!jboxview_display_containingview(b))
        return;
    jboxview *v = jbox_get_jboxview(b);
    for (const auto &[pv, view] : views_of(v)) {
        object_attr_setlong(view, S("enablehscroll"), v->v_enablehscroll);
        object_attr_setlong(view, S("enablevscroll"), v->v_enablevscroll);
    }
}

void jboxview_dictionary_appendattributes(_jbox *b, _dictionary *d)
{
    jbox_append_boxview_attributes(b, d);
}

// Undoes what jboxview_internal_newpatcherview set up for one patcher view. A view without an
// entry is ignored, so a second call does no harm.
void jboxview_freepatcherview(_jbox *b, object *patcherview)
{
    if (!jboxview_can_display_containingview(b))
        return;
    jboxview *v = jbox_get_jboxview(b);
    auto it = views_of(v).find(patcherview);
    if (it == views_of(v).end())
        return;
    object *cv = it->second;
    // The holder has to be asked for and released while the contained view still exists.
    object *holder = nullptr;
    if (answers(cv, S("getholder")))
        object_method(cv, S("getholder"), &holder);
    if (holder && answers(holder, S("release")))
        object_method(holder, S("release"));
    // The entry goes before the view is freed, so the table never points to a freed view; cv was
    // copied out because erasing invalidates the iterator.
    views_of(v).erase(it);
    object_detach_byptr(&v->v_ob, patcherview);
    object_free(cv);
}

// Starts a drag only when both keys are down and this patcher view has a contained view. The other
// two mouse methods act only while v_dragging is set here.
void jboxview_mousedown(_jbox *b, object *patcherview, _jpoint pt, long)
{
    const double x = pt.x, y = pt.y;
    if (!jboxview_can_display_containingview(b) || !jboxview_find_containedview(b, patcherview))
        return;
    if (!cocoa_utils_cmddown() || !cocoa_utils_shiftdown())
        return;
    jboxview *v = jbox_get_jboxview(b);
    if (object_attr_getlong(patcherview, S("locked")) && !v->v_lockeddragscroll)
        return;
    v->v_lastpt[0] = x;
    v->v_lastpt[1] = y;
    v->v_dragging = 1;
    set_cursor(patcherview, b, kCursorDragging);
}

void jboxview_mousedrag(_jbox *b, object *, _jpoint pt, long)
{
    jboxview *v = jbox_get_jboxview(b);
    if (!v || !v->v_dragging)
        return;
    const double x = pt.x, y = pt.y;
    atom off[2];
    // Moves the offset by the distance since the last event. With an offset of 10 and the pointer
    // going from 100 to 104 the new offset is 14, and 104 becomes the next starting point.
    atom_setfloat(off, v->v_offset[0] + (x - v->v_lastpt[0]));
    atom_setfloat(off + 1, v->v_offset[1] + (y - v->v_lastpt[1]));
    // Set through the attribute and not written to the record directly, so that offset_set also
    // moves the contained views. The text below then reads the updated offset, cut to whole
    // numbers.
    object_attr_setvalueof(&b->b_ob, S("offset"), 2, off);
    char text[128];
    std::snprintf(text, sizeof text, "X Offset %ld, Y Offset %ld",
                  static_cast<long>(v->v_offset[0]), static_cast<long>(v->v_offset[1]));
    jclue_writetext(0, "Move bpatcher Contents", text);
    // Without this step the next event would add the distance already covered a second time.
    v->v_lastpt[0] = x;
    v->v_lastpt[1] = y;
}

// A button release that ends no drag is ignored, so the cursor is changed back only if
// jboxview_mousedown began one.
void jboxview_mouseup(_jbox *b, object *patcherview, _jpoint, long)
{
    jboxview *v = jbox_get_jboxview(b);
    if (!v || !v->v_dragging)
        return;
    set_cursor(patcherview, b, kCursorNormal);
    v->v_dragging = 0;
}

// Registers the record's class along with the box class. The methods are bound by name and typed
// A_CANT, so their arguments are not checked and callers must match the C signatures.
void jboxview_addmethods(kivclass *c)
{
    jboxview_init();
    class_addmethod(c, as_method(jboxview_internal_newpatcherview), "internalnewpatcherview",
                    A_CANT, 0);
    class_addmethod(c, as_method(jboxview_freepatcherview), "freepatcherview", A_CANT, 0);
    class_addmethod(c, as_method(jboxview_display_containingview), "displaycontainingview",
                    A_CANT, 0);
    class_addmethod(c, as_method(jboxview_mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(jboxview_mousedrag), "mousedrag", A_CANT, 0);
    class_addmethod(c, as_method(jboxview_mouseup), "mouseup", A_CANT, 0);
    class_addmethod(c, as_method(jboxview_clearsizecache), "clearsizecache", A_CANT, 0);
}

} // extern "C"
