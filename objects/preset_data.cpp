// The preset box's saved forms: the box dictionary's "preset_data", preset
// files, slots brought by the older message text, and the link through
// which a pattrstorage object keeps the slots instead. In every saved form
// a record names its target by its box's identifier; in memory by the
// object, read through the slot's weak reference.
#include "objects/preset_internal.h"

#include <cstring>
#include <string>

#include "box/box.h"
#include "data/atomarray.h"
#include "data/dictionary.h"
#include "files/filetype.h"
#include "files/fileutils.h"
#include "files/locatefile.h"
#include "kernel/method_cast.h"
#include "kernel/qelem.h"
#include "objects/objects_internal.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_names.h"

using kiv::as_method;
using namespace kiv::preset;

namespace {

// Null until vpreset_initclass has made the class; it both stops a second registration and tells
// vpreset_new whether a holder can be made.
kivclass *s_holderclass = nullptr;

constexpr filetype kJSON = 0x4A534F4E; // "JSON"
constexpr const char *kUntitled = "untitled.kivpresets";

// Null while the box is in no patcher, so callers test the result before they look up boxes.
_jpatcher *patcher_of(_jpreset *x)
{
    return reinterpret_cast<_jpatcher *>(x->p_box.b_patcher);
}

bool is_empty(symbol *s)
{
    return !s || !s->name || !s->name[0];
}

// The slot's atoms copied, or empty.
std::vector<atom> atoms_of(preobj *s)
{
    long ac = 0;
    atom *av = nullptr;
    if (atomarray_getatoms(s->data, &ac, &av) != 0 || ac <= 0 || !av)
        return {};
    return std::vector<atom>(av, av + ac);
}

// Bounds of a record walk, as the recall's: the count at i, or 0 when
// the walk must stop.
long count_at(const std::vector<atom> &v, size_t i)
{
    if (i >= v.size() || v[i].type != A_LONG)
        return 0;
    const atom_long n = v[i].value.integer;
    if (n <= 0 || n > static_cast<atom_long>(v.size() - i))
        return 0;
    return static_cast<long>(n);
}

// ---- identifiers ----

symbol *identifier_of(object *o)
{
    if (!o)
        return S("<invalid>");
    if (jbox_isbox(o)) {
        symbol *id = reinterpret_cast<_jbox *>(o)->b_id;
        return is_empty(id) ? S("<invalid>") : id;
    }
    object *box = nullptr;
    if (object_obex_lookup(o, S("#B"), &box) == 0 && box && jbox_isbox(box)) {
        symbol *id = reinterpret_cast<_jbox *>(box)->b_id;
        if (!is_empty(id))
            return id;
    }
    return S("<invalid>");
}

// The objects of the slot's records as their boxes' identifiers.
void tosaveformat(preobj *s, std::vector<atom> &v)
{
    for (size_t i = 0; i < v.size();) {
        const long n = count_at(v, i);
        if (n == 0)
            break;
        // Reached when the last atom is a count of 1, for example at i = 8 of 9 atoms: the record
        // has no room for a target.
        if (i + 1 >= v.size()) {
            cpost("overwrite detected\n");
            break;
        }
        if (v[i + 1].type == A_OBJ)
            atom_setsym(&v[i + 1], identifier_of(slot_target(s, static_cast<long>(i + 1))));
        i += static_cast<size_t>(n);
    }
}

// The reverse of tosaveformat: identifiers become objects of this patcher. Targets that are
// already objects are skipped, so slots stored in memory pass through unchanged.
void reformat(_jpreset *x)
{
    _jpatcher *p = patcher_of(x);
    for (preobj *s : *x->p_slots) {
        if (!s->stored)
            continue;
        std::vector<atom> v = atoms_of(s);
        bool changed = false;
        for (size_t i = 0; i < v.size();) {
            const long n = count_at(v, i);
            if (n == 0)
                break;
            // A count of at least 2 also guarantees that atom i + 1 exists, because count_at has
            // checked it against the size.
            if (n >= 2 && v[i + 1].type == A_SYM) {
                symbol *id = v[i + 1].value.sym;
                object *o = nullptr;
                _jbox *b = id == S("<invalid>") || !p ? nullptr : jpatcher_getboxfromid(p, id);
                // For a "newobj" box the record is aimed at the object inside it, b_firstin; for
                // other boxes at the box. An identifier that finds no box leaves a null target,
                // and the record keeps its place and length.
                if (b)
                    o = object_classname(&b->b_ob) == S("newobj") ? b->b_firstin : &b->b_ob;
                atom_setobj(&v[i + 1], o);
                changed = true;
            }
            i += static_cast<size_t>(n);
        }
        if (changed) {
            // Records stay where they were: the references kept for
            // objects already in memory still point at their atoms.
            atomarray_setatoms(s->data, static_cast<long>(v.size()), v.data());
            slot_track(s);
        }
    }
}

// The older text's records ("index u u u selector args... ;") as records
// of the boxes at those places of the patcher's box list.
void convert_legacy(_jpreset *x, preobj *s)
{
    const std::vector<atom> v = atoms_of(s);
    std::vector<atom> out;
    symbol *semi = S(";");
    _jpatcher *p = patcher_of(x);
    size_t start = 0;
    for (size_t i = 0; i < v.size(); i++) {
        if (v[i].type != A_SYM || v[i].value.sym != semi)
            continue;
        const size_t len = i - start;
        if (len >= 4) {
            _jbox *b = nullptr;
            if (p && v[start].type == A_LONG)
                b = jpatcher_getnthobject(p, v[start].value.integer);
            atom a;
            // The four leading atoms give way to three: count, object and class name. "3 0 0 0 int
            // 5 ;" has len 6 and becomes count 5, object, class name, int, 5, which is five atoms
            // with the count.
            atom_setlong(&a, static_cast<atom_long>(len - 1));
            out.push_back(a);
            atom_setobj(&a, b ? &b->b_ob : nullptr);
            out.push_back(a);
            atom_setsym(&a, b ? object_classname(&b->b_ob) : S("<invalid>"));
            out.push_back(a);
            out.insert(out.end(), v.begin() + static_cast<long>(start + 4),
                       v.begin() + static_cast<long>(i));
        }
        start = i + 1;
    }
    // Without one complete record the slot keeps the atoms it had.
    if (out.empty())
        return;
    slot_setatoms(s, static_cast<long>(out.size()), out.data());
    slot_track(s);
}

// Takes one "preset_data" element: slot "number", counted from 1, and its "data" atoms. Both are
// checked before the slot list grows, so a refused element leaves the box as it was. The targets
// are still identifiers afterwards, hence the pending flag for apply_pending.
void append_from_dictionary(_jpreset *x, _dictionary *d)
{
    atom_long number = 0;
    // Slots past the highest a store makes are refused: a number in a
    // file must not make the box allocate millions of slots.
    if (dictionary_getlong(d, S("number"), &number) != 0 || number <= 0 ||
        number > PRESET_SLOT_MAX)
        return;
    atom_long ac = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, S("data"), &ac, &av) != 0 || ac <= 0 || !av)
        return;
    expandto(x->p_slots, number);
    preobj *s = slot_at(x->p_slots, number);
    if (!s)
        return;
    slot_setatoms(s, static_cast<long>(ac), av);
    s->stored = 1;
    x->p_reformatpending = 1;
}

// Loads each dictionary among the atoms; true when any element was given.
bool load_elements(_jpreset *x, long ac, atom *av)
{
    bool any = false;
    for (long i = 0; i < ac && av; i++) {
        if (av[i].type != A_OBJ || !av[i].value.obj)
            continue;
        auto *o = static_cast<object *>(av[i].value.obj);
        any = true;
        if (object_classname(o) == S("dictionary"))
            append_from_dictionary(x, reinterpret_cast<_dictionary *>(o));
    }
    return any;
}

// ---- files ----

// The optional integer, then the optional name, of "read" and "write".
void file_args(long ac, atom *av, atom_long *number, symbol **name)
{
    long i = 0;
    if (i < ac && (av[i].type == A_LONG || av[i].type == A_FLOAT))
        *number = atom_getlong(av + i++);
    if (i < ac && av[i].type == A_SYM && !is_empty(av[i].value.sym))
        *name = av[i].value.sym;
}

// Runs deferred from read, when no pattrstorage object is linked. A leading number is accepted but
// has no effect here.
void doread(_jpreset *x, symbol *, short ac, atom *av)
{
    atom_long unused = 0;
    symbol *given = nullptr;
    file_args(ac, av, &unused, &given);
    filetype types[TYPELIST_MAKE_MAX] = {};
    short count = 0;
    if (!is_empty(x->p_filetype)) {
        // Short type names are padded with spaces and packed first character highest, the same
        // order as kJSON: "AB" becomes 0x41422020. Characters past the fourth are ignored.
        char code[4] = {' ', ' ', ' ', ' '};
        std::memcpy(code, x->p_filetype->name, std::min<size_t>(4, std::strlen(x->p_filetype->name)));
        types[0] = (filetype(static_cast<unsigned char>(code[0])) << 24) |
                   (filetype(static_cast<unsigned char>(code[1])) << 16) |
                   (filetype(static_cast<unsigned char>(code[2])) << 8) |
                   filetype(static_cast<unsigned char>(code[3]));
        count = 1;
    } else {
        typelist_make(types, 1, &count);
    }
    char name[KIV_PATH_BUFSIZE] = {};
    pathid path = 0;
    filetype type = 0;
    if (given) {
        std::snprintf(name, sizeof name, "%s", given->name);
        if (locatefile_extended(name, &path, &type, types, count) != 0) {
            object_error(&x->p_box.b_ob, "preset: file %s not found", given->name);
            return;
        }
    } else if (open_dialog(name, &path, &type, types, count) != 0) {
        return;
    }
    // The type list may let other types through, by p_filetype or by typelist_make, so the type
    // actually found is checked again before parsing.
    if (type != kJSON) {
        object_error(&x->p_box.b_ob, "importing old preset files not implemented");
        return;
    }
    _dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != 0 || !d) {
        if (d)
            object_free(d);
        return;
    }
    atom_long n = 0;
    atom *elements = nullptr;
    if (dictionary_getatoms(d, S("preset_data"), &n, &elements) == 0 &&
        load_elements(x, static_cast<long>(n), elements))
        jbox_redraw(&x->p_box);
    object_free(d);
    // The patcher's boxes can be looked up by now, so the identifiers just loaded are resolved at
    // once rather than left pending.
    apply_pending(x);
}

// Runs deferred from write. A leading number limits the file to that slot; 0, the default, writes
// every stored slot that has data.
void dowrite(_jpreset *x, symbol *, short ac, atom *av)
{
    atom_long slot = 0;
    symbol *given = nullptr;
    file_args(ac, av, &slot, &given);
    char name[KIV_PATH_BUFSIZE] = {};
    pathid path = 0;
    if (!given) {
        std::snprintf(name, sizeof name, "%s", kUntitled);
        filetype type = kJSON;
        const filetype types[] = {kJSON};
        if (saveasdialog_extended(name, &path, &type, types, 1) != 0)
            return;
    } else if (!kiv::objects::place_of(given->name, &path, name)) {
        object_error(&x->p_box.b_ob, "error %d writing %s", ENOENT, given->name);
        return;
    }
    char full[KIV_PATH_BUFSIZE] = {};
    path_toabsolutesystempath(path, name, full);
    if (kiv::objects::write_refused(&x->p_box.b_ob, full, name))
        return;
    _dictionary *d = dictionary_new();
    if (!d)
        return;
    // The filter is set just around this jsave call. Left set, it would make the next save of the
    // box dictionary drop the other slots.
    x->p_writefilter = slot;
    jsave(x, d);
    x->p_writefilter = 0;
    // The writer posts "error %d writing %s" itself, and a failed write
    // leaves the old file whole.
    dictionary_write(d, name, path);
    object_free(d);
}

// ---- pattrstorage ----

void pattr_attach(_jpreset *x, symbol *name)
{
    _jpatcher *p = patcher_of(x);
    _jbox *b = p ? jpatcher_resolvebox(p, name, nullptr) : nullptr;
    if (!b)
        return;
    object *o = jbox_getobject(b);
    weakref *ref = o ? weakref_new(o) : nullptr;
    if (!ref)
        return;
    // Attaching to the linked box is what brings its notifications here; pattr_notify recognises
    // them by comparing the sender with p_pattrbox.
    object_attach_byptr_register(&x->p_box.b_ob, &b->b_ob, S("box"));
    x->p_pattrstorage = name;
    x->p_pattrobj = o;
    x->p_pattrref = ref;
    x->p_pattrbox = &b->b_ob;
    // An object that can't list its slots stays linked, but no slots are marked as stored.
    if (!zgetfn(o, S("usedslotlist")))
        return;
    long count = 0;
    atom *list = nullptr;
    const auto err = reinterpret_cast<intptr_t>(object_method(o, S("usedslotlist"), &count, &list));
    if (err == 0 && list) {
        for (long i = 0; i < count; i++) {
            const atom_long k = atom_getlong(list + i);
            if (k <= 0 || k > PRESET_SLOT_MAX)
                continue;
            expandto(x->p_slots, k);
            // Only the mark is set: the slot's contents stay with the linked object, and this box
            // just shows which numbers are in use.
            if (preobj *s = slot_at(x->p_slots, k))
                s->stored = 1;
        }
    }
    // The list was handed over by the call and is freed here even when the call reported an error.
    if (list)
        sysmem_freeptr(list);
    jbox_redraw(&x->p_box);
}

// Forgets the link without telling the linked box (it is going).
void pattr_forget(_jpreset *x)
{
    weakref_free(x->p_pattrref);
    x->p_pattrref = nullptr;
    x->p_pattrobj = nullptr;
    x->p_pattrbox = nullptr;
    x->p_pattrstorage = S("");
}

// Unlinks, then clears every slot, now the box's own.
void unlink(_jpreset *x)
{
    pattr_detach(x);
    jpreset_clear(x, -1);
}

// The deferred half of setpattrstorage, with the name carried in the message symbol. A new name
// also goes through unlink, which frees the old reference before pattr_attach stores another.
// Outside a patcher a name can't be resolved and the link stays as it is.
void link_step(_jpreset *x, symbol *s, short, atom *)
{
    symbol *name = s ? s : S("");
    if (is_empty(name)) {
        unlink(x);
    } else if (x->p_box.b_patcher) {
        unlink(x);
        pattr_attach(x, name);
    }
    object_notify(&x->p_box.b_ob, S("attr_modified"), object_attr_get(&x->p_box.b_ob, S("pattrstorage")));
}

// ---- the legacy holder ----

void vpreset_append(vpreset *v, symbol *, long ac, atom *av)
{
    if (!v->slots || ac < 1 || !av)
        return;
    const atom_long k = atom_getlong(av);
    if (k < 1 || k > PRESET_SLOT_MAX)
        return;
    expandto(v->slots, k);
    preobj *s = slot_at(v->slots, k);
    if (!s)
        return;
    s->stored = 1;
    const long n = ac > 2 ? ac - 2 : 0;
    // Fewer than two atoms counts as not yet filled, so the array is replaced instead of extended.
    if (atomarray_getsize(s->data) < 2)
        slot_setatoms(s, n, av + 2);
    else if (n > 0)
        atomarray_appendatoms(s->data, n, av + 2);
}

void vpreset_free(vpreset *v)
{
    // After vpreset_takeover this is null, so slots that were handed on are not freed with the
    // holder.
    slots_free(v->slots);
    v->slots = nullptr;
    // "#X" may have been bound to something else since; only this holder's own binding is removed.
    if (S("#X")->thing == v)
        S("#X")->thing = nullptr;
}

} // namespace

namespace kiv::preset {

// Legacy records are converted first, because reformat would take their leading box index for an
// atom count. The converted records hold objects already, so reformat passes over them. Each flag
// is cleared before its work starts, and a call with nothing pending does nothing.
void apply_pending(_jpreset *x)
{
    if (x->p_legacypending) {
        x->p_legacypending = 0;
        for (preobj *s : *x->p_slots)
            if (s->stored)
                convert_legacy(x, s);
    }
    if (x->p_reformatpending) {
        x->p_reformatpending = 0;
        reformat(x);
    }
}

// Loads the slots but leaves their identifiers unresolved; apply_pending does that later, when the
// patcher's boxes can be found.
kiv_err setpresetdata(_jpreset *x, void *, long ac, atom *av)
{
    if (load_elements(x, ac, av))
        jbox_redraw(&x->p_box);
    return 0;
}

void jsave(_jpreset *x, _dictionary *d)
{
    // Pending work comes first because tosaveformat converts object targets only; legacy records
    // would otherwise be written out in their old form.
    apply_pending(x);
    // While linked, just the name is saved, since the slots belong to the other object.
    if (pattr_object(x)) {
        dictionary_appendsym(d, S("pattrstorage"), x->p_pattrstorage);
        return;
    }
    long with_data = 0;
    for (preobj *s : *x->p_slots)
        if (s->stored && atomarray_getsize(s->data) > 0)
            with_data++;
    // Without stored data the dictionary gets no "preset_data" entry at all. This count ignores
    // the write filter.
    if (with_data == 0)
        return;
    std::vector<atom> elements;
    for (size_t i = 0; i < x->p_slots->size(); i++) {
        preobj *s = (*x->p_slots)[i];
        // Slot numbers start at 1, so index 0 is saved as number 1. Gaps are not written, and the
        // saved number puts each slot back in its place.
        const auto number = static_cast<atom_long>(i + 1);
        if ((x->p_writefilter != 0 && x->p_writefilter != number) || !s->stored)
            continue;
        std::vector<atom> v = atoms_of(s);
        if (v.empty())
            continue;
        // The conversion works on the copy, so the slot in memory keeps its objects.
        tosaveformat(s, v);
        _dictionary *e = dictionary_new();
        if (!e)
            continue;
        dictionary_appendlong(e, S("number"), number);
        dictionary_appendatoms(e, S("data"), static_cast<long>(v.size()), v.data());
        atom a;
        atom_setobj(&a, e);
        elements.push_back(a);
    }
    _atomarray *array = atomarray_new(static_cast<long>(elements.size()), elements.data());
    if (!array) {
        // No array has taken the element dictionaries over yet, so they are freed one by one here.
        for (atom &a : elements)
            object_free(a.value.obj);
        return;
    }
    // From here on the array owns the element dictionaries, and they are freed along with it.
    atomarray_flags(array, ATOMARRAY_FLAG_OWNS);
    dictionary_appendatomarray(d, S("preset_data"), &array->ob);
}

// Turns box arguments into dictionary entries: the numbers become "patching_rect" as floats, and
// the three sizes get fixed values. Without arguments the rectangle is left out; a null dictionary
// gives -1.
long stdargs(_dictionary *d, symbol *, long ac, atom *av)
{
    if (!d)
        return -1;
    std::vector<atom> rect;
    for (long i = 0; i < ac && av; i++) {
        atom a;
        atom_setfloat(&a, atom_getfloat(av + i));
        rect.push_back(a);
    }
    if (!rect.empty())
        dictionary_appendatoms(d, S("patching_rect"), static_cast<long>(rect.size()), rect.data());
    dictionary_appendlong(d, S("bubblesize"), 8);
    dictionary_appendlong(d, S("margin"), 4);
    dictionary_appendlong(d, S("spacing"), 2);
    return 0;
}

// A linked pattrstorage object gets the message under the same selector and reads its own file.
// Otherwise the work, which may open a dialog, is deferred to the main thread.
void read(_jpreset *x, symbol *s, long ac, atom *av)
{
    if (object *linked = pattr_object(x)) {
        object_method_typed(linked, s, ac, av, nullptr);
        return;
    }
    defer(x, as_method(doread), s, static_cast<short>(ac), av);
}

void write(_jpreset *x, symbol *s, long ac, atom *av)
{
    if (object *linked = pattr_object(x)) {
        object_method_typed(linked, s, ac, av, nullptr);
        return;
    }
    defer(x, as_method(dowrite), s, static_cast<short>(ac), av);
}

// Linking waits in the low-priority queue, so that a box named here can still be created later in
// the same patcher load. Anything but a symbol counts as the empty name, which unlinks.
kiv_err setpattrstorage(_jpreset *x, void *, long ac, atom *av)
{
    symbol *name = ac > 0 && av && av->type == A_SYM && av->value.sym ? av->value.sym : S("");
    defer_low(x, as_method(link_step), name, 0, nullptr);
    return 0;
}

// Unlike pattr_forget, this also ends the attachment to the linked box, if the patcher still finds
// it by name. The name must therefore still be set when the lookup runs.
void pattr_detach(_jpreset *x)
{
    if (x->p_pattrref) {
        _jpatcher *p = patcher_of(x);
        _jbox *b = p ? jpatcher_resolvebox(p, x->p_pattrstorage, nullptr) : nullptr;
        if (b)
            object_detach_byptr(&x->p_box.b_ob, &b->b_ob);
    }
    pattr_forget(x);
}

// Null both without a link and once the linked object is gone; callers use this to decide who
// keeps the slots.
object *pattr_object(_jpreset *x)
{
    return x->p_pattrref ? weakref_get(x->p_pattrref) : nullptr;
}

// True means the message came from the linked box and was dealt with; other messages are left to
// the caller.
bool pattr_notify(_jpreset *x, symbol *msg, void *sender, void *)
{
    if (!x->p_pattrbox || sender != x->p_pattrbox)
        return false;
    if (msg == S("free") || msg == S("willfree")) {
        pattr_forget(x);
        return true;
    }
    if (msg == S("slot_modified")) {
        // The name is kept aside because unlink resets p_pattrstorage. Linking afresh then
        // rebuilds the marks from the object's current slot list.
        symbol *name = x->p_pattrstorage;
        unlink(x);
        pattr_attach(x, name);
        return true;
    }
    return false;
}

void vpreset_initclass()
{
    if (s_holderclass)
        return;
    // Preset files are JSON dictionaries: "read" finds them by this type.
    fileformat_add(S(".kivpresets"), S("JSON"), 0, S("Kiv Presets"), S("preset"));
    s_holderclass = class_new("vpreset", nullptr, as_method(vpreset_free), sizeof(vpreset), nullptr, 0);
    if (s_holderclass)
        class_addmethod(s_holderclass, as_method(vpreset_append), "append", A_GIMME, 0);
}

// The caller becomes the owner of the returned slots. The class is checked because other kinds of
// objects can be bound to "#X".
PresetSlots *vpreset_takeover()
{
    auto *v = static_cast<object *>(S("#X")->thing);
    if (!v || object_classname(v) != S("vpreset"))
        return nullptr;
    auto *holder = reinterpret_cast<vpreset *>(v);
    PresetSlots *slots = holder->slots;
    // Must come before freeobject: vpreset_free would otherwise free the slots being returned.
    holder->slots = nullptr;
    freeobject(v);
    return slots;
}

} // namespace kiv::preset

extern "C" void *vpreset_new(long)
{
    jpreset_initclass();
    if (!s_holderclass)
        return nullptr;
    auto *v = reinterpret_cast<vpreset *>(object_alloc(s_holderclass));
    if (!v)
        return nullptr;
    v->slots = new PresetSlots();
    // The binding is how later "append" messages reach the holder and how vpreset_takeover finds
    // it.
    S("#X")->thing = v;
    return v;
}
