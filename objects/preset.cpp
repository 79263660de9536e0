// The preset box: its slots, storing, recalling and clearing, the grid's
// geometry and the mouse. Painting is in preset_paint.cpp, the saved
// forms, files and the pattrstorage link in preset_data.cpp.
#include "objects/preset_internal.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdarg>
#include <cstddef>

#include "box/box.h"
#include "box/style.h"
#include "data/atomarray.h"
#include "data/binbuf.h"
#include "files/translation.h"
#include "graphics/jgraphics.h"
#include "kernel/method_cast.h"
#include "kernel/weakref.h"
#include "objects/objects_internal.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"

using kiv::as_method;
using namespace kiv::preset;

namespace {

// Keeps numbered snapshots of other objects' state and sends them back on recall. A store asks
// objects for their state with "preset", gathers their messages in a buffer and keeps them in a
// slot as counted records; a recall walks those records and sends each to its target. Messages and
// mouse handlers go through jpreset_store, jpreset_clear and jpreset_execute, which hand the work
// to a linked pattrstorage object when there is one. p_busy and s_collecting refuse re-entry, and
// WeakWatch tells whether the box outlived a message it sent. jpreset_initclass must run before a
// box or slot can be made.
kivclass *s_class = nullptr;
// The class of the slot records; preobj_new gives null until jpreset_initclass has made it.
kivclass *s_slotclass = nullptr;

// True while a store collects: "_preset" is one process-wide binding.
bool s_collecting = false;

// A box made with these creation flags: drawn first in, no outline,
// inlets drawn last, growing both ways, background filled.
constexpr long kBoxFlags = 0x1004F;
// Fixed by the box's design: the grid's offset from the box's edges and
// the gap between slots.
constexpr int32_t kMargin = 4;
constexpr int32_t kSpacing = 4;
// With the gap of 4, a default slot repeats every 12 units.
constexpr int32_t kBubbleDefault = 8;
// The lower bound set_bubblesize enforces. It keeps the grid's pitch, which is used as a divisor,
// at 6 or more.
constexpr int32_t kBubbleMin = 2;

// The include outlet has no field of its own: jpreset_new makes it last, which puts it at the head
// of the outlet list. Changing the order of creation there would break this.
outlet *include_outlet(_jpreset *x)
{
    return x->p_box.b_ob.outlets;
}

bool has_cord(outlet *o)
{
    return o && outlet_get(o) != nullptr;
}

void redraw(_jpreset *x)
{
    jbox_redraw(&x->p_box);
}

// Publishes a buffer under "_preset" for one collection, and gives the
// name its earlier binding back however the collection ends.
class Collection {
public:
    // The old binding is saved before the body replaces it. Collections must not nest, since the
    // inner one's end would clear s_collecting for the outer one too.
    Collection() : buf_(binbuf_new()), was_(S("_preset")->thing)
    {
        // The binding and the flag are plain globals with no lock.
        assert(systhread_ismainthread());
        S("_preset")->thing = buf_;
        s_collecting = true;
    }
    ~Collection()
    {
        // The name is rebound before the buffer is freed, so it doesn't point at a dead buffer.
        S("_preset")->thing = was_;
        s_collecting = false;
        if (buf_)
            freeobject(buf_);
    }
    // A copy would free the buffer and restore the binding a second time.
    Collection(const Collection &) = delete;
    Collection &operator=(const Collection &) = delete;
    // The Collection keeps ownership, so the atoms must be copied out before it ends. Null when
    // the buffer could not be made.
    binbuf *buffer() const { return buf_; }

private:
    binbuf *buf_;
    void *was_;
};

// The buffer's messages as records: each semicolon ends one, whose count
// (itself included) goes where the record began; atoms after the last
// semicolon are dropped.
std::vector<atom> records_of(binbuf *b)
{
    std::vector<atom> out;
    if (!b)
        return out;
    // A placeholder that holds the count's place until the semicolon is met. The messages "a b;
    // c;" come out as 3 a b 2 c.
    atom head;
    atom_setlong(&head, 0);
    size_t start = 0;
    out.push_back(head);
    long tp = 0, vp = 0;
    atom a;
    while (binbuf_getatom(b, &tp, &vp, &a) == 0) {
        if (a.type == A_SEMI) {
            // The size still lacks the next placeholder here, so the difference is this record's
            // length alone. An empty message gives a count of 1.
            atom_setlong(&out[start], static_cast<atom_long>(out.size() - start));
            start = out.size();
            out.push_back(head);
        } else {
            out.push_back(a);
        }
    }
    // Cuts off the last placeholder and whatever unfinished message follows it. With no semicolon
    // at all, start is 0 and the result is empty.
    out.resize(start);
    return out;
}

void append_records(preobj *s, binbuf *b)
{
    std::vector<atom> r = records_of(b);
    if (r.empty())
        return;
    // The slot must have been cleared or filled first: the lone 0 of a new slot would stop a
    // record walk before it reached the appended records.
    atomarray_appendatoms(s->data, static_cast<long>(r.size()), r.data());
    // The new records hold plain object pointers; tracking gives each target a weak reference.
    slot_track(s);
}

// What the patcher walk hands to store_iterate_cb. The exclusion flag is worked out once, before
// the walk, so that without cords on the exclude outlet no box is tested against it.
struct GlobalStore {
    _jpreset *x;
    preobj *slot;
    bool exclusion;
};

long store_iterate_cb(void *arg, object *o)
{
    auto *g = static_cast<GlobalStore *>(arg);
    auto *b = reinterpret_cast<_jbox *>(o);
    // Boxes of class newobj, and below those that hold a patcher, are passed over before being
    // asked for anything.
    if (object_classname(o) == S("newobj"))
        return 0;
    object *target = jbox_getobject(b);
    if (!target || object_classname(target) == S("jpatcher"))
        return 0;
    // The dispatcher answers every selector with a do-nothing method
    // for a class that lacks it: ask for the class's own.
    if (!zgetfn(target, S("preset")))
        return 0;
    // The cord is looked for at the object inside the box, not at the box itself.
    if (g->exclusion && outlet_connected(static_cast<outlet *>(g->x->p_exclude_out), target))
        return 0;
    // Each object gets a buffer of its own, so an unfinished message from one can't run into the
    // next one's records. The buffer must be published before "preset" is sent and read before the
    // scope ends.
    Collection c;
    object_method_typed(target, S("preset"), 0, nullptr, nullptr);
    append_records(g->slot, c.buffer());
    return 0;
}

// Bounds of a record walk: the count at i, or 0 when the walk must stop
// (a count of 0 or less, or a record running past the end).
long record_count(const atom *av, long ac, long i)
{
    if (i >= ac || av[i].type != A_LONG)
        return 0;
    const atom_long n = av[i].value.integer;
    // Comparing with the room left avoids adding to i, which could overflow for a huge count. With
    // 5 atoms and i at 3, a count of 2 is accepted and a count of 3 ends the walk.
    if (n <= 0 || n > ac - i)
        return 0;
    return static_cast<long>(n);
}

bool class_matches(object *o, symbol *cls)
{
    if (!cls)
        return false;
    // The plain class name is tried first; the "realclass" attribute then lets an object match
    // under a second name.
    if (object_classname(o) == cls)
        return true;
    symbol *real = object_attr_getsym(o, S("realclass"));
    return real && real == cls;
}

// A record ready to send: its target watched through a reference of the
// recall's own, so that a slot changed or freed meanwhile does no harm.
struct Pending {
    weakref *target;
    // Index of the record's count atom in the recall's copy of the data; count includes that atom.
    long at;
    long count;
};

void send_slot(_jpreset *x, preobj *s)
{
    long ac = 0;
    atom *av = nullptr;
    // A new slot has a single 0 and a cleared one has nothing, so fewer than two atoms means no
    // record.
    if (atomarray_getatoms(s->data, &ac, &av) != 0 || ac < 2)
        return;
    // Handlers run during the sending may change the slot, so the records are read from a copy.
    std::vector<atom> atoms(av, av + ac);
    std::vector<Pending> todo;
    for (long i = 0, n; (n = record_count(atoms.data(), ac, i)) > 0; i += n) {
        // A sendable record is count, object, class, selector, then arguments, so fewer than 4
        // atoms can't name a message. Targets already gone are dropped here.
        object *o = n >= 4 ? slot_target(s, i + 1) : nullptr;
        if (o)
            todo.push_back({weakref_new(o), i, n});
    }
    // While this is set, a store, clear or recall that a receiving object asks of this box is
    // refused.
    x->p_busy = 1;
    kiv::WeakWatch self(&x->p_box.b_ob);
    size_t next = 0;
    for (; next < todo.size(); next++) {
        const Pending &p = todo[next];
        object *o = weakref_get(p.target);
        const atom *r = atoms.data() + p.at;
        // An earlier message may have deleted this target, so it is looked up again just before
        // use. The class check keeps the message from an object of another kind.
        if (!o || r[2].type != A_SYM || r[3].type != A_SYM || !class_matches(o, r[2].value.sym))
            continue;
        // The four leading atoms are not arguments: 5 obj cls set 64 sends "set" with one
        // argument, 64.
        object_method_typed(o, r[3].value.sym, p.count - 4, const_cast<atom *>(r + 4), nullptr);
        // Leaves the loop rather than the function, so that the references below are still freed.
        if (self.gone())
            break;
    }
    for (const Pending &p : todo)
        weakref_free(p.target);
    // The flag lives in the box, so it can be reset only if the box still exists.
    if (!self.gone())
        x->p_busy = 0;
}

// ---- messages ----

void preset_int_msg(_jpreset *x, atom_long k)
{
    // Covers numbers of 0 or less and numbers past the last slot as well as unstored slots; none
    // of them reaches the outlet.
    if (jpreset_getstate(x, k) == kEmpty)
        return;
    kiv::WeakWatch self(&x->p_box.b_ob);
    // jpreset_execute sends no number itself, so the outlet speaks here, after the recalled
    // objects have been set.
    jpreset_execute(x, k);
    if (!self.gone())
        outlet_int(x->p_recalled_out, k);
}

void preset_float_msg(_jpreset *x, double v)
{
    // The fraction is cut towards zero: 2.9 recalls slot 2, and -0.5 becomes 0 and is ignored.
    preset_int_msg(x, static_cast<atom_long>(std::trunc(v)));
}

void preset_bang_msg(_jpreset *x)
{
    // Recalls the current slot again without reporting its number. When no slot is current this is
    // 0, and nothing is recalled.
    jpreset_execute(x, x->p_current);
}

void preset_list_msg(_jpreset *x, symbol *, long, atom *)
{
    // The list's contents are ignored; it acts as a bang.
    preset_bang_msg(x);
}

void preset_store_msg(_jpreset *x, atom_long k)
{
    // 0 stands for the current slot. Unlike a store by mouse, this sends nothing from the stored
    // outlet.
    jpreset_store(x, k);
}

void preset_clear_msg(_jpreset *x, atom_long k)
{
    jpreset_clear(x, k);
}

void preset_clearall_msg(_jpreset *x)
{
    // -1 is jpreset_clear's number for all slots.
    jpreset_clear(x, -1);
}

void preset_name_msg(_jpreset *x, symbol *s)
{
    x->p_filetype = s ? s : S("");
}

void preset_loadbang(_jpreset *x)
{
    // jpreset_execute also applies pending work first, so a recall that comes before loadbang need
    // not wait for it.
    apply_pending(x);
}

void preset_assist(_jpreset *, void *, long kind, long index, char *dst)
{
    using namespace kiv::objects;
    if (kind == kAssistInlet) {
        assist_text(dst, "Store or Recall Presets");
        return;
    }
    // In the order the outlets stand from left to right, which is the reverse of the order
    // jpreset_new makes them in.
    static const char *const texts[] = {"Connect to Objects to Include in a Preset",
                                        "Preset Number When Recalled",
                                        "Connect to Objects to Exclude From a Preset",
                                        "Preset Number When Stored"};
    if (index >= 0 && index < 4)
        assist_text(dst, "%s", gensym_tr(texts[index])->name);
}

// ---- mouse ----

atom_long hit(_jpreset *x, object *view, _jpoint pt)
{
    // Uses the size the box has in this view. The index is at least 1, because points outside the
    // grid are drawn to its nearest slot.
    const _jrect r = box_rect(x, view);
    return jpreset_pt2index(x, r.width, r.height, pt.x, pt.y);
}

void preset_mousedown(_jpreset *x, object *view, _jpoint pt, long modifiers)
{
    const atom_long k = hit(x, view, pt);
    x->p_storepending = 0;
    x->p_pressed = 0;
    x->p_modifiers = modifiers;
    const bool shift = (modifiers & PRESET_MOD_SHIFT) != 0;
    const bool option = (modifiers & PRESET_MOD_OPTION) != 0;
    // Shift with option clears at once, shift alone arms a store that mouseup completes, and a
    // plain click recalls at once if the slot holds something.
    if (shift && option) {
        jpreset_clear(x, k);
    } else if (shift) {
        // The slot is remembered so that it can show as pressed while the button is down, even
        // when it is still empty.
        x->p_pressed = k;
        x->p_storepending = 1;
        redraw(x);
    } else if (jpreset_getstate(x, k) != kEmpty) {
        kiv::WeakWatch self(&x->p_box.b_ob);
        jpreset_execute(x, k);
        if (self.gone())
            return;
        outlet_int(x->p_recalled_out, k);
        // Both the recall and the outlet can delete the box, so this field is written only after a
        // second look.
        if (!self.gone())
            x->p_pressed = k;
    }
}

void preset_mouseup(_jpreset *x, object *, _jpoint, long)
{
    x->p_modifiers = 0;
    if (x->p_storepending && x->p_pressed) {
        // The slot pressed is stored, wherever the pointer is at release. A local copy keeps the
        // number steady through the messages sent below.
        const atom_long k = x->p_pressed;
        kiv::WeakWatch self(&x->p_box.b_ob);
        jpreset_store(x, k);
        // Checked after the store and again after the outlet, since either can free the box.
        if (self.gone())
            return;
        outlet_int(x->p_stored_out, k);
        if (self.gone())
            return;
        // Cleared after the store, so an empty slot keeps its pressed look while the objects are
        // being asked.
        x->p_storepending = 0;
    }
    if (x->p_pressed) {
        x->p_pressed = 0;
        redraw(x);
    }
}

void preset_mousemove(_jpreset *x, object *view, _jpoint pt, long modifiers)
{
    const atom_long k = hit(x, view, pt);
    // Moving within one slot with the same modifiers changes nothing, so no redraw is asked for.
    if (k == x->p_hovered && modifiers == x->p_modifiers)
        return;
    x->p_hovered = k;
    x->p_modifiers = modifiers;
    redraw(x);
}

void preset_mouseleave(_jpreset *x, object *, _jpoint, long)
{
    x->p_modifiers = 0;
    // 0 means no slot is under the pointer; leaving without one needs no redraw.
    if (x->p_hovered) {
        x->p_hovered = 0;
        redraw(x);
    }
}

kiv_err preset_notify(_jpreset *x, symbol *s, symbol *msg, void *sender, void *data)
{
    // The box's own notices go to the common box code; those of other senders concern the
    // pattrstorage link.
    if (sender == x)
        return jbox_notify(&x->p_box, s, msg, sender, data);
    pattr_notify(x, msg, sender, data);
    return 0;
}

void preset_paint(_jpreset *x, object *view)
{
    paint(x, view);
}

void preset_jsave(_jpreset *x, _dictionary *d)
{
    jsave(x, d);
}

kiv_err set_bubblesize(_jpreset *x, void *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return 0;
    const atom_long v = atom_getlong(av);
    // Clamped while still in the wide type, so a huge number stops at INT32_MAX instead of
    // wrapping in the cast. A size of 1 becomes 2.
    x->p_bubblesize = static_cast<int32_t>(std::clamp<atom_long>(v, kBubbleMin, INT32_MAX));
    return 0;
}

// ---- class set-up ----

void add_colour(kivclass *c, const char *name, size_t offset, const char *label,
                const char *preview, const char *legacy, const char *stylename)
{
    // The offset must lead to four consecutive doubles, which the rgba setter fills.
    class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr,
                                           as_method(jgraphics_attr_setrgba), 0,
                                           static_cast<long>(offset)));
    class_attr_addattr_parse(c, name, "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, name, "paint", S("long"), 0, "1");
    class_attr_addattr_parse(c, name, "style", S("symbol"), 0, "rgba");
    atom a;
    // Passed as a ready symbol, so a label with spaces needs no inner quotes, unlike the labels
    // given to the parsing call.
    atom_setsym(&a, gensym_tr(label));
    class_attr_addattr_atoms(c, name, "label", S("symbol"), 0, 1, &a);
    class_attr_addattr_parse(c, name, "category", S("symbol"), 0, "Color");
    class_attr_addattr_parse(c, name, "preview", S("symbol"), 0, preview);
    class_attr_addattr_parse(c, name, "legacydefault", S("float64"), 0, legacy);
    // Colours given no style name, here the background and the text, are left out of the style
    // mapping.
    if (stylename)
        class_attr_stylemap(c, name, stylename);
    class_attr_setstyle(c, name);
}

void add_attributes(kivclass *c)
{
    class_addattr(c, attr_offset_new("embed", S("char"), 0, nullptr, nullptr,
                                     offsetof(_jpreset, p_embed)));
    class_attr_addattr_parse(c, "embed", "default", S("char"), 0, "1");
    class_attr_addattr_parse(c, "embed", "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, "embed", "style", S("symbol"), 0, "onoff");
    class_attr_addattr_parse(c, "embed", "basic", S("long"), 0, "1");
    class_attr_addattr_parse(c, "embed", "label", S("symbol"), 0, "\"Save Preset in Patcher\"");
    class_attr_addattr_parse(c, "embed", "category", S("symbol"), 0, "Behavior");

    class_addattr(c, attr_offset_new("bubblesize", S("int32"), 0, nullptr,
                                     as_method(set_bubblesize),
                                     offsetof(_jpreset, p_bubblesize)));
    // Must agree with kBubbleDefault, which jpreset_new writes into the field.
    class_attr_addattr_parse(c, "bubblesize", "default", S("long"), 0, "8");
    class_attr_addattr_parse(c, "bubblesize", "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, "bubblesize", "paint", S("long"), 0, "1");
    class_attr_addattr_parse(c, "bubblesize", "label", S("symbol"), 0, "\"Slot Size\"");
    class_attr_addattr_parse(c, "bubblesize", "category", S("symbol"), 0, "Appearance");

    add_colour(c, "bgcolor", offsetof(_jpreset, p_bgcolor), "Background Color", "rect_fill",
               ".94 .94 .94 1.", nullptr);
    class_attr_addattr_parse(c, "bgcolor", "basic", S("long"), 0, "1");
    add_colour(c, "textcolor", offsetof(_jpreset, p_textcolor), "Text Color", "text_number",
               ".5 .5 .5 1.", nullptr);
    add_colour(c, "stored1", offsetof(_jpreset, p_stored1), "Stored Color", "rect_fill",
               ".412 .412 .412 1.", "accentcolor");
    add_colour(c, "active1", offsetof(_jpreset, p_active1), "Active Color", "rect_fill",
               ".79 .83 1. 1.", "color");
    add_colour(c, "emptycolor", offsetof(_jpreset, p_emptycolor), "Empty Color", "rect_fill",
               ".83 .83 .83 1.", "elementcolor");
    _hashtab *legacy = hashtab_new(0);
    for (const char *name : {"bgcolor", "textcolor", "stored1", "active1", "emptycolor"})
        hashtab_storesym(legacy, S(name), S(name));
    class_extra_store(c, S("legacydefaults"), legacy);
    // These attributes come from the font flag given to jbox_initclass, which therefore has to run
    // before this function.
    for (const char *name : {"fontname", "fontsize", "fontface"})
        class_attr_setstyle(c, name);

    class_addattr(c, attr_offset_new("pattrstorage", S("symbol"), 0, nullptr,
                                     as_method(setpattrstorage),
                                     offsetof(_jpreset, p_pattrstorage)));
    class_attr_addattr_parse(c, "pattrstorage", "label", S("symbol"), 0, "Pattrstorage");

    // No field lies behind this attribute: values go to setpresetdata, and the flags bar reading
    // it, so the offset of 0 is only a filler.
    class_addattr(c, attr_offset_new("preset_data", S("object"),
                                     ATTR_FLAG_USER_NOT_SETTABLE | ATTR_FLAG_NOT_GETTABLE |
                                         ATTR_FLAG_USER_NOT_GETTABLE,
                                     nullptr, as_method(setpresetdata), 0));
    class_attr_addattr_parse(c, "preset_data", "invisible", S("long"), 0, "1");

    // Attributes of older versions: read and forgotten.
    for (const char *name : {"active2", "bordercolor", "circlecolor", "clicked1", "clicked2",
                             "margin", "showtrack", "spacing", "stored2"}) {
        // The plus sign turns the lambda into a plain function pointer, which as_method can take.
        // The setter reports success, so old files load without complaint.
        class_addattr(c, attr_offset_new(name, S("atom"), 0, nullptr,
                                         as_method(+[](_jpreset *, void *, long, atom *) {
                                             return kiv_err{0};
                                         }),
                                         0));
        class_attr_addattr_parse(c, name, "obsolete", S("long"), 0, "1");
        class_attr_addattr_parse(c, name, "invisible", S("long"), 0, "1");
    }
    if (class_attr_get(c, S("style")))
        class_attr_addattr_parse(c, "style", "introduced", S("symbol"), 0, "7.0.0");
    // With default slots this size holds (100 - 4) / 12 = 8 columns and (40 - 4) / 12 = 3 rows, 24
    // slots in all.
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 100. 40.");
}

void drop_refs(preobj *s)
{
    // The map holds bare pointers, so each reference must be freed before the map is emptied.
    for (auto &[at, ref] : *s->refs)
        weakref_free(ref);
    s->refs->clear();
}

void preobj_free(preobj *s)
{
    // The slot owns both its map of references and its atom array.
    if (s->refs) {
        drop_refs(s);
        delete s->refs;
        s->refs = nullptr;
    }
    if (s->data)
        object_free(s->data);
    s->data = nullptr;
}

} // namespace

namespace kiv::preset {

preobj *preobj_new()
{
    if (!s_slotclass)
        return nullptr;
    auto *s = reinterpret_cast<preobj *>(object_alloc(s_slotclass));
    if (!s)
        return nullptr;
    atom zero;
    atom_setlong(&zero, 0);
    s->stored = 0;
    // A count of 0 ends a record walk at once, so a new slot reads as having no records.
    s->data = atomarray_new(1, &zero);
    s->refs = new std::map<long, weakref *>();
    return s;
}

preobj *slot_at(const PresetSlots *slots, atom_long k)
{
    // Slots are numbered from 1, so slot 1 is element 0. A number outside the list gives null, and
    // callers use that as their range check.
    if (!slots || k < 1 || k > static_cast<atom_long>(slots->size()))
        return nullptr;
    return (*slots)[static_cast<size_t>(k - 1)];
}

void expandto(PresetSlots *slots, atom_long k)
{
    if (!slots)
        return;
    // Storing slot 5 in a list of 2 also makes 3 and 4, which stay marked as not stored. If memory
    // fails the list ends short, and slot_at then gives null for k.
    while (static_cast<atom_long>(slots->size()) < k) {
        preobj *s = preobj_new();
        if (!s)
            return;
        slots->push_back(s);
    }
}

void slot_setatoms(preobj *s, long ac, const atom *av)
{
    // References are keyed by atom position, so they would point into the wrong records once the
    // atoms change. The new atoms are not tracked here; slot_track has to follow if they hold
    // objects.
    drop_refs(s);
    atomarray_setatoms(s->data, ac, av);
}

void slot_clear(preobj *s)
{
    drop_refs(s);
    atomarray_clear(s->data);
    s->stored = 0;
}

void slot_track(preobj *s)
{
    long ac = 0;
    atom *av = nullptr;
    if (atomarray_getatoms(s->data, &ac, &av) != 0)
        return;
    for (long i = 0, n; (n = record_count(av, ac, i)) > 0; i += n) {
        // A position already tracked is skipped, since a second reference would overwrite the
        // first and leak it. This makes repeated calls harmless after each append.
        if (n < 2 || av[i + 1].type != A_OBJ || s->refs->count(i + 1))
            continue;
        if (weakref *ref = weakref_new(static_cast<object *>(av[i + 1].value.obj)))
            (*s->refs)[i + 1] = ref;
    }
}

object *slot_target(preobj *s, long i)
{
    auto it = s->refs->find(i);
    // Null both for a position that was never tracked and for an object since freed, so the raw
    // pointer in the atoms is not used as a target.
    return it == s->refs->end() ? nullptr : weakref_get(it->second);
}

void slots_free(PresetSlots *slots)
{
    if (!slots)
        return;
    // The list owns its slots, so they go first and the list after them.
    for (preobj *s : *slots)
        freeobject(s);
    delete slots;
}

SlotState getstate(_jpreset *x, atom_long k)
{
    preobj *s = k > 0 ? slot_at(x->p_slots, k) : nullptr;
    const bool stored = s && s->stored;
    const bool pressed = k > 0 && k == x->p_pressed;
    // Pressed wins over current and stored. An empty slot counts as pressed only while a store is
    // pending on it.
    if (pressed && (stored || x->p_storepending))
        return kPressed;
    if (stored)
        return k == x->p_current ? kCurrent : kStored;
    return kEmpty;
}

Grid grid_for(const _jpreset *x, double width, double height)
{
    Grid g{};
    g.pitch = static_cast<double>(x->p_bubblesize) + x->p_spacing;
    // Whole slots only, but at least one, so a box smaller than a slot still has a grid and the
    // index arithmetic holds.
    g.columns = std::max<long>(1, static_cast<long>((width - x->p_margin) / g.pitch));
    g.rows = std::max<long>(1, static_cast<long>((height - x->p_margin) / g.pitch));
    return g;
}

_jrect box_rect(_jpreset *x, object *view)
{
    _jrect r{};
    // When the view has no rectangle for the box, its patching rectangle stands in.
    if (jbox_get_rect_for_view(&x->p_box.b_ob, view, &r) != 0)
        r = x->p_box.b_patching_rect;
    return r;
}

} // namespace kiv::preset

extern "C" {

void jpreset_store(_jpreset *x, atom_long k)
{
    // Refused during a recall by this box, and while any preset box is collecting, since they
    // share the one "_preset" name.
    if (!x || k < 0 || k > PRESET_SLOT_MAX || x->p_busy || s_collecting)
        return;
    if (k == 0) {
        // With no current slot, 0 makes slot 1 current and stores there. Storing to a given number
        // leaves the current slot as it was.
        if (x->p_current == 0)
            x->p_current = 1;
        k = x->p_current;
    }
    expandto(x->p_slots, k);
    preobj *s = slot_at(x->p_slots, k);
    if (!s)
        return;
    // slot_clear also drops the stored mark. Putting it back lets a slot being overwritten still
    // show as stored while the objects are asked.
    const char stored = s->stored;
    slot_clear(s);
    s->stored = stored;
    kiv::WeakWatch self(&x->p_box.b_ob);
    if (object *linked = pattr_object(x)) {
        atom a;
        atom_setlong(&a, k);
        object_method_typed(linked, S("store"), 1, &a, nullptr);
    } else if (has_cord(include_outlet(x))) {
        // A cord on the include outlet decides who is asked: the connected objects share one
        // buffer, and the patcher is not searched.
        Collection c;
        outlet_anything(include_outlet(x), S("preset"), 0, nullptr);
        // The slot is freed along with its box, so it must not be touched once the box is gone.
        if (!self.gone())
            append_records(s, c.buffer());
    } else {
        // With no link and no include cord, the boxes of the whole patcher are asked, less those
        // on the exclude outlet.
        GlobalStore g{x, s, has_cord(static_cast<outlet *>(x->p_exclude_out))};
        jpatcher_iterate(x->p_box.b_patcher, store_iterate_cb, &g, JPATCHER_ITERATE_BOXES,
                         nullptr);
    }
    if (self.gone())
        return;
    s->stored = 1;
    redraw(x);
}

void jpreset_clear(_jpreset *x, atom_long k)
{
    if (!x || k < -1 || k > PRESET_SLOT_MAX || x->p_busy)
        return;
    // 0 means the current slot, or slot 1 when there is none.
    if (k == 0)
        k = x->p_current ? x->p_current : 1;
    if (object *linked = pattr_object(x)) {
        atom a;
        atom_setlong(&a, k);
        // Clearing everything sends "delete" with no argument; a single slot sends its number.
        object_method_typed(linked, S("delete"), k > 0 ? 1 : 0, &a, nullptr);
    } else if (k == -1) {
        // The slots are emptied but stay in the list, so its length doesn't change.
        for (preobj *s : *x->p_slots)
            slot_clear(s);
    } else if (preobj *s = slot_at(x->p_slots, k)) {
        slot_clear(s);
    }
    // A cleared slot can't stay current, or a later bang would recall it.
    if (k == x->p_current || k == -1)
        x->p_current = 0;
    redraw(x);
}

void jpreset_execute(_jpreset *x, atom_long k)
{
    if (!x)
        return;
    // Comes before the checks, so even a bang with no current slot applies pending work.
    apply_pending(x);
    if (k <= 0 || x->p_busy)
        return;
    // The slot must exist in this box's own list even when a linked object does the recalling.
    preobj *s = slot_at(x->p_slots, k);
    if (!s)
        return;
    kiv::WeakWatch self(&x->p_box.b_ob);
    if (object *linked = pattr_object(x)) {
        atom a;
        atom_setlong(&a, k);
        object_method_typed(linked, S("int"), 1, &a, nullptr);
    } else {
        send_slot(x, s);
    }
    if (self.gone())
        return;
    // Set after the sending, so during a recall the earlier slot still counts as current. An
    // existing slot that is empty also becomes current here.
    x->p_current = k;
    redraw(x);
}

atom_long jpreset_pt2index(_jpreset *x, double width, double height, double px, double py)
{
    if (!x)
        return 0;
    const Grid g = grid_for(x, width, height);
    const double u = (px - x->p_margin) / g.pitch;
    const double v = (py - x->p_margin) / g.pitch;
    // Worked through for a 100 by 40 box and the point 30, 20: u is 26 / 12 = 2.17, so column 3; v
    // is 16 / 12 = 1.33, so row 1; the slot is 1 * 8 + 3 = 11. Points left or right of the grid go
    // to the first or last column.
    const long column = u <= 0 ? 1 : static_cast<long>(std::min(u, double(g.columns - 1))) + 1;
    // Index of the last whole row, counted from 0. A point below it is drawn back to that row.
    const long lastrow = std::max<long>(0, static_cast<long>((height - x->p_margin) / g.pitch) - 1);
    const long row = v <= 0 ? 0 : static_cast<long>(std::min(v, double(lastrow)));
    return static_cast<atom_long>(row) * g.columns + column;
}

long jpreset_getstate(_jpreset *x, atom_long k)
{
    return x ? getstate(x, k) : kEmpty;
}

void *jpreset_new(symbol *, long argc, atom *argv)
{
    // A dictionary constructor is given the box dictionary first.
    auto *first = argc > 0 && argv && atom_gettype(argv) == A_OBJ
                      ? static_cast<object *>(atom_getobj(argv))
                      : nullptr;
    // Anything but a box dictionary is refused, as is a call made before class set-up has
    // succeeded.
    if (!first || object_classname(first) != S("dictionary") || !s_class)
        return nullptr;
    auto *d = reinterpret_cast<_dictionary *>(first);
    auto *x = reinterpret_cast<_jpreset *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    _jbox *b = &x->p_box;
    jbox_new(b, kBoxFlags, argc, argv);
    b->b_firstin = &b->b_ob;
    // Made right to left, so that they stand left to right: include,
    // recalled, exclude, stored.
    x->p_stored_out = intout(x);
    x->p_exclude_out = outlet_new(x, "preset");
    x->p_recalled_out = intout(x);
    outlet_new(x, "preset");
    x->p_storepending = x->p_reformatpending = 0;
    x->p_writefilter = 0;
    x->p_filetype = S("");
    // Slots may already have been read by the vpreset class; the box takes ownership of them and
    // marks them as pending. Otherwise it starts with an empty list.
    x->p_slots = vpreset_takeover();
    x->p_legacypending = x->p_slots ? 1 : 0;
    if (!x->p_slots)
        x->p_slots = new PresetSlots();
    x->p_pattrstorage = S("");
    x->p_pattrobj = nullptr;
    x->p_pattrref = nullptr;
    x->p_pattrbox = nullptr;
    // The defaults must be in place before the dictionary is processed below, or they would
    // overwrite the saved attributes.
    x->p_margin = kMargin;
    x->p_spacing = kSpacing;
    x->p_bubblesize = kBubbleDefault;
    x->p_embed = 1;
    jbox_processlegacydefaults(b, reinterpret_cast<object *>(d), 0);
    attr_dictionary_process(&b->b_ob, d);
    // Reset after the attributes are read, so a new box starts with no slot hovered, pressed or
    // current.
    x->p_hovered = x->p_pressed = x->p_current = 0;
    x->p_busy = x->p_storepending = 0;
    // Comes last, when all fields the box's methods rely on have been set.
    jbox_ready(b);
    return x;
}

void jpreset_free(_jpreset *x)
{
    // The link is cut while the box is still whole; the slots follow, and the common box part goes
    // last.
    pattr_detach(x);
    slots_free(x->p_slots);
    x->p_slots = nullptr;
    // This pointed at the box itself and not at a separate object, so it is taken back before
    // jbox_free runs.
    x->p_box.b_firstin = nullptr;
    jbox_free(&x->p_box);
}

void jpreset_initclass(void)
{
    if (s_class)
        return;
    jbox_init();
    // Not registered under "box": slots are made by preobj_new alone.
    s_slotclass = class_new("preobj", nullptr, as_method(preobj_free), sizeof(preobj), nullptr, 0);
    vpreset_initclass();
    kivclass *c = class_new("preset", as_method(jpreset_new), as_method(jpreset_free),
                            sizeof(_jpreset), nullptr, A_GIMME, 0);
    if (!c || !s_slotclass)
        return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_CLASS_FONTATTR);
    add_attributes(c);
    class_addmethod(c, as_method(preset_bang_msg), "bang", 0);
    class_addmethod(c, as_method(preset_list_msg), "list", A_GIMME, 0);
    class_addmethod(c, as_method(preset_int_msg), "int", A_LONG, 0);
    class_addmethod(c, as_method(preset_float_msg), "float", A_FLOAT, 0);
    // A missing number arrives as 0, which store and clear both take as the current slot.
    class_addmethod(c, as_method(preset_store_msg), "store", A_DEFLONG, 0);
    class_addmethod(c, as_method(preset_clear_msg), "clear", A_DEFLONG, 0);
    class_addmethod(c, as_method(preset_clearall_msg), "clearall", 0);
    class_addmethod(c, as_method(kiv::preset::read), "read", A_GIMME, 0);
    class_addmethod(c, as_method(kiv::preset::write), "write", A_GIMME, 0);
    class_addmethod(c, as_method(preset_name_msg), "name", A_DEFSYM, 0);
    class_addmethod(c, as_method(preset_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(preset_mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(preset_mouseup), "mouseup", A_CANT, 0);
    class_addmethod(c, as_method(preset_mousemove), "mousemove", A_CANT, 0);
    class_addmethod(c, as_method(preset_mouseleave), "mouseleave", A_CANT, 0);
    class_addmethod(c, as_method(preset_notify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(preset_jsave), "jsave", A_CANT, 0);
    class_addmethod(c, as_method(stdargs), "stdargs", A_CANT, 0);
    class_addmethod(c, as_method(preset_loadbang), "loadbang", A_CANT, 0);
    class_addmethod(c, as_method(preset_assist), "assist", A_CANT, 0);
    class_register(S("box"), c);
    // Set last, so after a failed set-up it stays null and jpreset_new refuses to make boxes.
    s_class = c;
}

void preset_store(const char *fmt, ...)
{
    // Without a buffer to collect into, the call does nothing, so an object may report its state
    // at any time.
    binbuf *buf = kiv::objects::preset_buffer();
    if (!buf || !fmt)
        return;
    va_list ap;
    va_start(ap, fmt);
    binbuf_valistinsert(buf, fmt, ap);
    va_end(ap);
}

void preset_set(object *obj, long value)
{
    // Object, class and selector come in the order send_slot expects after the count. A value of 7
    // is kept as 5 obj cls set 7.
    preset_store("ossl", obj, object_classname(obj), S("set"), static_cast<int>(value));
}

void preset_int(object *obj, long value)
{
    // Differs from preset_set in the selector alone: the recall sends "int" in place of "set".
    preset_store("ossl", obj, object_classname(obj), S("int"), static_cast<int>(value));
}

} // extern "C"
