// The parameter record's attributes and the rules their setters keep:
// types 0..4, Int ranges at most 255 wide, modulation modes by type,
// visibility by type, and the owner's inspector state following the type.
#include "params/param_internal.h"

#include "params/param_register.h"
#include "params/param_tick.h"
#include "params/param_value.h"

#include "data/atomarray.h"
#include "data/dictionary.h"
#include "kernel/atom.h"
#include "kernel/atom_format.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/subclass.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher_accessors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

using kiv::as_method;

namespace kivparam {

namespace {

// Interns the text: equal names give the same symbol pointer, which is what the attribute and
// message lookups here compare by.
symbol *S(const char *text)
{
    return gensym(text);
}

// Holds the record's critical region for a change of its shape (type,
// range, steps, exponent), which an update tick on another thread reads.
class Shaping {
public:
    // A null record or one without a region is accepted and then nothing is locked. The region is
    // remembered in c_, so the destructor leaves exactly the one entered here. Setters nest:
    // set_enum holds it and calls param_object_set_type, which takes it again, so the region has
    // to let the same thread enter more than once.
    explicit Shaping(param_object *x) : c_(x ? x->critical : nullptr)
    {
        if (c_)
            critical_enter(c_);
    }
    ~Shaping()
    {
        if (c_)
            critical_exit(c_);
    }
    // A copy would leave the region a second time for a single enter.
    Shaping(const Shaping &) = delete;
    Shaping &operator=(const Shaping &) = delete;

private:
    kiv_critical c_;
};

// ------------------------------------------------------------- atom helpers

// Hands n atoms to a getter's caller: into its array when it gave one
// (at most its count), else a new array of n atoms.
kiv_err out_atoms(long *ac, atom **av, long n, const atom *src)
{
    // Both pointers are needed to report a count and an array, so this is refused before anything
    // is written.
    if (!ac || !av)
        return KIV_ERR_GENERIC;
    // The caller's array is used only when it comes with a positive count. With room for 1 and n =
    // 2, one atom is copied and the count stays 1; with room for 8 and n = 2, the count drops to
    // 2. The rest is cut silently and still reported as success.
    if (*ac > 0 && *av) {
        long k = std::min(*ac, n);
        if (k > 0)
            std::memcpy(*av, src, sizeof(atom) * size_t(k));
        *ac = k;
        return KIV_ERR_NONE;
    }
    // With nothing to return no array is made and the caller's pointer is left as it was, so src
    // may be null here, as it is for an Enum without items.
    if (n <= 0) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom) * size_t(n))));
    // The count is zeroed on failure so that a caller who ignores the error does not read through
    // a null array.
    if (!*av) {
        *ac = 0;
        return KIV_ERR_OUT_OF_MEM;
    }
    std::memcpy(*av, src, sizeof(atom) * size_t(n));
    *ac = n;
    return KIV_ERR_NONE;
}

kiv_err out_long(long *ac, atom **av, long v)
{
    atom a;
    atom_setlong(&a, v);
    return out_atoms(ac, av, 1, &a);
}

kiv_err out_float(long *ac, atom **av, double v)
{
    atom a;
    atom_setfloat(&a, v);
    return out_atoms(ac, av, 1, &a);
}

bool is_number(const atom *a)
{
    long t = atom_gettype(a);
    return t == A_LONG || t == A_FLOAT;
}

// A number atom's value when it is finite: the numeric setters leave the
// record as it was for NaN and the infinities.
bool finite_number(long ac, const atom *av, double *out)
{
    // Symbols and objects are refused along with a missing atom; an integer atom passes and is
    // read as a double. On false, *out is untouched, so callers must not use it.
    if (ac < 1 || !av || !is_number(av))
        return false;
    double v = atom_getfloat(av);
    if (!std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// The types whose value is a single number. Enum counts because its value is the index of an item;
// set_initial relies on this to keep one atom.
bool numeric_type(const param_object *x)
{
    return x->parameter_type == PARAM_TYPE_FLOAT || x->parameter_type == PARAM_TYPE_INT ||
           x->parameter_type == PARAM_TYPE_ENUM;
}

bool blob_or_file(long type)
{
    return type == PARAM_TYPE_BLOB || type == PARAM_TYPE_FILE;
}

// Sets the current linear value again (after the range or the steps
// changed): into the owner when the record is loaded, else stored only.
void reset_quilval(param_object *x)
{
    // The value is read once and passed back through a setter, which lets the new range or steps
    // act on it. Callers must have stored the new shape first.
    double v = x->parameter_quilval.load();
    if (x->owner && x->loaded.load())
        param_object_parameter_quilval_setter(x, v);
    else
        param_object_parameter_do_quilval_set(x, v);
}

// ------------------------------------------------ owner's inspector state

bool has_attr(object *o, const char *attrname)
{
    // Tolerates a null object, so the callers can pass an owner or valueof object that may not
    // exist.
    return o && object_attr_get(o, S(attrname)) != nullptr;
}

// Sets one attribute of an attribute, such as "disabled" on a parameter attribute, from its text
// form. An object that lacks the attribute is skipped without an error, which lets the callers
// address both the valueof object and the owner's mirror without asking first.
void set_attr_attr(object *o, const char *attrname, const char *name, const char *type,
                   const char *text)
{
    if (!has_attr(o, attrname))
        return;
    // Once the inner attribute exists its value is replaced, since adding it again is meant for
    // the first time only. Parsing allocates the atoms, so they are released here after the value
    // has been handed over.
    if (object_attr_attr_get(o, S(attrname), S(name))) {
        long ac = 0;
        atom *av = nullptr;
        atom_setparse(&ac, &av, text);
        object_attr_attr_setvalueof(o, S(attrname), S(name), ac, av);
        if (av)
            sysmem_freeptr(av);
    } else {
        object_attr_addattr_parse(o, attrname, name, S(type), 0, text);
    }
}

// The owner's copy of a record attribute carries a leading underscore: "parameter_range" is
// mirrored as "_parameter_range".
std::string mirror_name(const char *attrname)
{
    return std::string("_") + attrname;
}

// Writes one flag per menu entry, for example "1 0 0 0 1", to the valueof object and to the
// owner's mirror. The mirror is touched after the write, so that whoever is notified reads the new
// flags.
void set_enumenabled(param_object *x, const char *attrname, const char *text)
{
    object *valueof = param_object_get_valueof(x);
    set_attr_attr(valueof, attrname, "enumenabled", "atom", text);
    std::string mirror = mirror_name(attrname);
    if (has_attr(x->owner, mirror.c_str())) {
        set_attr_attr(x->owner, mirror.c_str(), "enumenabled", "atom", text);
        object_attr_touch(x->owner, S(mirror.c_str()));
    }
}

// ----------------------------------------------------------- the setters

kiv_err set_longname(param_object *x, void *, long ac, atom *av)
{
    // An empty message is reported as success and keeps the old name; a parameter is not left
    // nameless by it.
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    // All atoms are joined to one text, so a name sent as the two atoms Filter and Cutoff becomes
    // a single symbol. npos means no length limit.
    std::string text = atoms_text(ac, av, std::string::npos);
    if (text.empty())
        return KIV_ERR_NONE;
    symbol *name = gensym(text.c_str());
    x->parameter_longname = name;
    object *box = nullptr;
    // The name goes on to the box only when names are linked and the owner has a box under "#B";
    // otherwise only the record is renamed.
    if (x->parameter_linknames && x->owner &&
        object_obex_lookup(x->owner, S("#B"), &box) == KIV_ERR_NONE && box) {
        // The box tells its clients of the new scripting name; the record
        // is one of them and must not take the echo for a rename.
        x->varname_guard = 1;
        jbox_set_varname(box, name);
        x->varname_guard = 0;
    }
    // A patcher being loaded registers its parameters once, after it.
    if (!param_object_inside_loading()) {
        // The record counts as not loaded until it is registered again under the new name, and
        // set_quilval drops values meanwhile. Both flags are written before the queue element is
        // set, because it may run on another thread as soon as it is queued.
        x->loaded.store(0);
        x->load_pending = 1;
        if (x->load_qelem)
            qelem_set(x->load_qelem);
    }
    return KIV_ERR_NONE;
}

kiv_err set_shortname(param_object *x, void *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    // Text that comes out empty leaves the previous short name in place.
    std::string text = atoms_text(ac, av, std::string::npos);
    if (!text.empty())
        x->parameter_shortname = gensym(text.c_str());
    return KIV_ERR_NONE;
}

kiv_err set_order(param_object *x, void *, long ac, atom *av)
{
    // Only an integer atom is taken; a float or a symbol leaves the order unchanged and still
    // reports success.
    if (ac >= 1 && av && atom_gettype(av) == A_LONG)
        x->parameter_order = long(atom_getlong(av));
    return KIV_ERR_NONE;
}

kiv_err set_type(param_object *x, void *, long ac, atom *av)
{
    double v = 0;
    if (!finite_number(ac, av, &v))
        return KIV_ERR_NONE;
    // The first clamp bounds the double before the conversion to long, which would be undefined
    // for a value such as 1e30. Its limits lie one outside the valid types, and
    // param_object_set_type does the final clamp: 9 becomes 5 here and 4 there.
    return param_object_set_type(x, long(std::clamp(v, -1.0, 5.0)));
}

// For an Enum the lower end is the first item's index, whatever parameter_mmin holds; the stored
// bounds survive a switch to Enum and back.
kiv_err get_mmin(param_object *x, void *, long *ac, atom **av)
{
    if (x->parameter_type == PARAM_TYPE_ENUM)
        return out_long(ac, av, 0);
    return out_float(ac, av, x->parameter_mmin);
}

kiv_err get_mmax(param_object *x, void *, long *ac, atom **av)
{
    // The last index of the item list: four items give 3.
    if (x->parameter_type == PARAM_TYPE_ENUM)
        return out_long(ac, av, x->enum_count - 1);
    return out_float(ac, av, x->parameter_mmax);
}

kiv_err set_mmin(param_object *x, void *, long ac, atom *av)
{
    double v = 0;
    if (!finite_number(ac, av, &v))
        return KIV_ERR_NONE;
    return param_object_set_mmin(x, v);
}

kiv_err set_mmax(param_object *x, void *, long ac, atom *av)
{
    double v = 0;
    if (!finite_number(ac, av, &v))
        return KIV_ERR_NONE;
    return param_object_set_mmax(x, v);
}

// Replaces the item list with symbols made from the given atoms. The callers hold the critical
// region, since the list and its count must change together. Items beyond PARAM_ATOMS_MAX are
// dropped, and numbers become their text, so every item is a symbol.
void replace_enum_items(param_object *x, long ac, const atom *av)
{
    ac = std::min<long>(ac, PARAM_ATOMS_MAX);
    atom *items = nullptr;
    if (ac > 0) {
        items = static_cast<atom *>(sysmem_newptrclear(long(sizeof(atom) * size_t(ac))));
        // The new list is complete before the old one is freed, so running out of memory leaves
        // the old items and their count intact.
        if (!items)
            return;
        // Each atom is converted by itself, so one atom makes one item even if its text contains
        // spaces. Text over the limit is cut at a whole UTF-8 character.
        for (long i = 0; i < ac; i++)
            atom_setsym(&items[i], gensym(atoms_text(1, &av[i], PARAM_ITEM_TEXT_MAX).c_str()));
    }
    if (x->enum_items)
        sysmem_freeptr(x->enum_items);
    x->enum_items = items;
    x->enum_count = items ? ac : 0;
}

kiv_err get_enum(param_object *x, void *, long *ac, atom **av)
{
    // The caller receives a copy; the record keeps its own list, which the next replace_enum_items
    // frees.
    return out_atoms(ac, av, x->enum_count, x->enum_items);
}

kiv_err set_enum(param_object *x, void *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    Shaping held(x);
    replace_enum_items(x, ac, av);
    // Setting the same type again is what brings the linear range in line with the new item count
    // and sets the current value again. It must follow the replacement, because it reads
    // enum_count.
    return param_object_set_type(x, x->parameter_type);
}

// Answers in the form of the current type: two floats, two integers, the item list for an Enum, or
// no atoms for the types without a range.
kiv_err get_range(param_object *x, void *, long *ac, atom **av)
{
    atom out[2];
    switch (x->parameter_type) {
    case PARAM_TYPE_FLOAT:
        atom_setfloat(&out[0], x->parameter_mmin);
        atom_setfloat(&out[1], x->parameter_mmax);
        return out_atoms(ac, av, 2, out);
    case PARAM_TYPE_INT:
        atom_setlong(&out[0], atom_float_tolong(x->parameter_mmin));
        atom_setlong(&out[1], atom_float_tolong(x->parameter_mmax));
        return out_atoms(ac, av, 2, out);
    case PARAM_TYPE_ENUM:
        return out_atoms(ac, av, x->enum_count, x->enum_items);
    default:
        return out_atoms(ac, av, 0, nullptr);
    }
}

kiv_err set_range(param_object *x, void *, long ac, atom *av)
{
    // At least two atoms are required, for an Enum too; set_enum is the way to give a single item.
    if (ac < 2 || !av)
        return KIV_ERR_NONE;
    Shaping held(x);
    bool numbers = atom_gettype(&av[0]) != A_SYM && atom_gettype(&av[1]) != A_SYM;
    // For an Enum the atoms are items, not bounds, so this comes before the check for numbers: 1 2
    // 4 becomes three items named by those texts.
    if (x->parameter_type == PARAM_TYPE_ENUM) {
        replace_enum_items(x, ac, av);
        return param_object_set_type(x, x->parameter_type);
    }
    if (!numbers)
        return KIV_ERR_NONE;
    double a = 0, b = 0;
    // Both ends are checked before either is stored, so one bad atom does not leave a half-changed
    // range.
    if (!finite_number(1, &av[0], &a) || !finite_number(1, &av[1], &b))
        return KIV_ERR_NONE;
    // The ends may come in either order: 10 -5 is stored as -5 to 10.
    double lo = std::min(a, b), hi = std::max(a, b);
    if (x->parameter_type == PARAM_TYPE_FLOAT) {
        param_object_set_mmin(x, lo);
        param_object_set_mmax(x, hi);
    } else if (x->parameter_type == PARAM_TYPE_INT) {
        double ilo = double(atom_float_tolong(lo));
        // The upper end gives way when the range is too wide: 100 to 1000 becomes 100 to 355.
        double ihi = std::min(double(atom_float_tolong(hi)), ilo + PARAM_INT_RANGE_MAX);
        // Both ends are stored before set_bound sees them, because it limits each against the
        // other. Moving from 1000..1255 to 0..127 without this would raise the new minimum to 1255
        // - 255 = 1000. The calls that follow then find a valid pair and bring the linear range
        // and the values along.
        x->parameter_mmin = ilo;
        x->parameter_mmax = ihi;
        param_object_set_mmin(x, ilo);
        param_object_set_mmax(x, ihi);
    }
    return KIV_ERR_NONE;
}

kiv_err get_kivval(param_object *x, void *, long *ac, atom **av)
{
    if (!x->owner)
        return out_atoms(ac, av, 0, nullptr);
    long n = 0;
    atom *got = nullptr;
    object_attr_getvalueof(x->owner, S("valueof"), &n, &got);
    // out_atoms copies the value, so the array obtained from the owner is freed here whether or
    // not the copy worked.
    kiv_err err = out_atoms(ac, av, n, got);
    if (got)
        sysmem_freeptr(got);
    return err;
}

kiv_err set_kivval(param_object *x, void *, long ac, atom *av)
{
    // Without an owner there is nobody to hold the value, and the message is dropped with success.
    if (!x->owner || ac < 1 || !av)
        return KIV_ERR_NONE;
    return object_attr_setvalueof(x->owner, S("valueof"), ac, av);
}

// The attributes that the owner's valueof attribute answers for the
// record: read and written there when the owner has one.
kiv_err forward_get(param_object *x, const char *name, long *ac, atom **av)
{
    object *valueof = param_object_get_valueof(x);
    if (!valueof || !object_attr_get(valueof, S(name)))
        return KIV_ERR_GENERIC;
    long n = 0;
    atom *got = nullptr;
    object_attr_getvalueof(valueof, S(name), &n, &got);
    kiv_err err = out_atoms(ac, av, n, got);
    if (got)
        sysmem_freeptr(got);
    return err;
}

// The write side of forward_get. The setters that call it ignore the error, so a missing attribute
// on the owner does not make their message fail.
kiv_err forward_set(param_object *x, const char *name, long ac, atom *av)
{
    object *valueof = param_object_get_valueof(x);
    if (!valueof || !object_attr_get(valueof, S(name)))
        return KIV_ERR_GENERIC;
    return object_attr_setvalueof(valueof, S(name), ac, av);
}

kiv_err get_scriptname(param_object *x, void *, long *ac, atom **av)
{
    if (forward_get(x, "parameter_scriptname", ac, av) == KIV_ERR_NONE)
        return KIV_ERR_NONE;
    // With no owner attribute to ask, the answer is one empty symbol rather than an empty list, so
    // the reader still gets a symbol atom.
    atom a;
    atom_setsym(&a, S(""));
    return out_atoms(ac, av, 1, &a);
}

kiv_err set_scriptname(param_object *x, void *, long ac, atom *av)
{
    forward_set(x, "parameter_scriptname", ac, av);
    return KIV_ERR_NONE;
}

kiv_err get_quilval(param_object *x, void *, long *ac, atom **av)
{
    if (forward_get(x, "parameter_quilval", ac, av) == KIV_ERR_NONE)
        return KIV_ERR_NONE;
    // The linear value is atomic, as other threads may change it, and is read once.
    return out_float(ac, av, x->parameter_quilval.load());
}

kiv_err set_quilval(param_object *x, void *, long ac, atom *av)
{
    double v = 0;
    if (!finite_number(ac, av, &v))
        return KIV_ERR_NONE;
    // The value is passed on only when an owner exists and the record is loaded; before that it is
    // discarded, not kept for later.
    if (x->owner && x->loaded.load())
        param_object_parameter_quilval_setter(x, v);
    return KIV_ERR_NONE;
}

// Filters the stored mode by the current type, since a type change does not rewrite
// parameter_modmode. A Float shows it as stored, an Int shows 0 unless the mode is 0 or absolute,
// and the other types show 0. A mode hidden this way shows again when the type goes back to Float.
kiv_err get_modmode(param_object *x, void *, long *ac, atom **av)
{
    long mode = 0;
    if (x->parameter_type == PARAM_TYPE_FLOAT)
        mode = x->parameter_modmode;
    else if (x->parameter_type == PARAM_TYPE_INT &&
             (x->parameter_modmode == 0 || x->parameter_modmode == PARAM_MOD_ABSOLUTE))
        mode = x->parameter_modmode;
    return out_long(ac, av, mode);
}

kiv_err set_modmode(param_object *x, void *, long ac, atom *av)
{
    Shaping held(x);
    double v = 0;
    if (!finite_number(ac, av, &v))
        return KIV_ERR_NONE;
    // Clamped as a double first, then truncated: 2.9 gives mode 2 and -3 gives 0.
    long mode = long(std::clamp(v, 0.0, 4.0));
    // The type decides what is left: an Int keeps absolute and turns the others into 0, and a type
    // that is neither Float nor Int gets 0. This must match get_modmode and the flags in
    // apply_type_rules.
    if (x->parameter_type == PARAM_TYPE_INT && mode != PARAM_MOD_ABSOLUTE)
        mode = 0;
    else if (x->parameter_type != PARAM_TYPE_FLOAT && x->parameter_type != PARAM_TYPE_INT)
        mode = 0;
    x->parameter_modmode = int32_t(mode);
    // The modulation range has a meaning in absolute mode alone, so its inspector entry is
    // disabled for the rest.
    if (x->owner)
        set_disabled(x, "parameter_modrange", mode != PARAM_MOD_ABSOLUTE);
    // Modulation starts again from the mode's neutral amount, 1 for unipolar and 0 for the others,
    // and the rate is cleared so that nothing of the old mode carries over.
    x->parameter_modulation_value.store(mode == PARAM_MOD_UNIPOLAR ? 1.0 : 0.0);
    x->modulation_rate.store(0);
    return KIV_ERR_NONE;
}

kiv_err get_modrange(param_object *x, void *, long *ac, atom **av)
{
    atom out[2];
    atom_setfloat(&out[0], x->parameter_modmin);
    atom_setfloat(&out[1], x->parameter_modmax);
    return out_atoms(ac, av, 2, out);
}

kiv_err set_modrange(param_object *x, void *, long ac, atom *av)
{
    double a = 0, b = 0;
    if (ac < 2 || !av || !finite_number(1, &av[0], &a) || !finite_number(1, &av[1], &b))
        return KIV_ERR_NONE;
    // Sorted like the parameter range, so 0.8 0.2 is stored as 0.2 to 0.8 and readers can rely on
    // modmin <= modmax.
    x->parameter_modmin = std::min(a, b);
    x->parameter_modmax = std::max(a, b);
    return KIV_ERR_NONE;
}

kiv_err set_initial_enable(param_object *x, void *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    x->parameter_initial_enable = atom_getlong(av) ? 1 : 0;
    // Turning it on takes the current value as the initial one, but only for a loaded record.
    // While loading, the stored initial value must not be replaced by whatever the owner holds at
    // that moment.
    if (x->parameter_initial_enable && x->loaded.load() && x->owner)
        object_parameter_current_to_initial(x->owner);
    return KIV_ERR_NONE;
}

kiv_err get_initial(param_object *x, void *, long *ac, atom **av)
{
    long n = 0;
    atom *held = nullptr;
    if (x->initial_value)
        atomarray_getatoms(x->initial_value, &n, &held);
    // held points into the record's array and is not freed; the caller gets copies of the atoms.
    // Without an initial value the answer has no atoms.
    return out_atoms(ac, av, n, held);
}

// Takes either one atomarray object, which is cloned, or plain atoms, which are gathered into a
// new array. In both cases the new value is built first and the old one freed afterwards, so a
// failed allocation keeps the previous initial value.
kiv_err set_initial(param_object *x, void *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    if (atomisatomarray(&av[0])) {
        _atomarray *copy = atomarray_clone(static_cast<_atomarray *>(atom_getobj(&av[0])));
        if (!copy)
            return KIV_ERR_OUT_OF_MEM;
        if (x->initial_value)
            object_free(x->initial_value);
        x->initial_value = copy;
        return KIV_ERR_NONE;
    }
    // A numeric type keeps one atom, whatever the length of the message; other types keep up to
    // PARAM_ATOMS_MAX.
    long n = std::min<long>(ac, PARAM_ATOMS_MAX);
    if (numeric_type(x))
        n = 1;
    _atomarray *value = atomarray_new(0, nullptr);
    if (!value)
        return KIV_ERR_OUT_OF_MEM;
    // With this flag the array frees the objects in its atoms when it is freed itself, which is
    // why each atom must be cleaned of the caller's objects before it is added.
    atomarray_flags(value, ATOMARRAY_FLAG_OWNS);
    for (long i = 0; i < n; i++) {
        // The array owns its objects: a dictionary becomes a copy of its
        // own, other objects plain atoms, never the caller's object.
        atom clean;
        parameter_atom_fix_objects(&av[i], &clean, 0);
        // Ownership passes to the array with a successful append. If that fails, a copied
        // dictionary would belong to nobody, so it is freed here.
        if (atomarray_appendatom(value, &clean) != KIV_ERR_NONE &&
            atom_gettype(&clean) == A_OBJ)
            object_free(atom_getobj(&clean));
    }
    if (x->initial_value)
        object_free(x->initial_value);
    x->initial_value = value;
    // Before loading is done the initial value also serves as the record's current one; afterwards
    // the current value is left alone.
    if (!x->loaded.load())
        param_object_parameter_setblobval(x, ac, av);
    return KIV_ERR_NONE;
}

kiv_err get_initial_editable(param_object *x, void *, long *ac, atom **av)
{
    if (forward_get(x, "parameter_initial_editable", ac, av) == KIV_ERR_NONE)
        return KIV_ERR_NONE;
    return out_long(ac, av, 0);
}

kiv_err set_initial_editable(param_object *x, void *, long ac, atom *av)
{
    forward_set(x, "parameter_initial_editable", ac, av);
    return KIV_ERR_NONE;
}

kiv_err set_unitstyle(param_object *x, void *, long ac, atom *av)
{
    double v = 0;
    if (!finite_number(ac, av, &v))
        return KIV_ERR_NONE;
    // Styles run from 0 to 10, clamped before the conversion and then truncated.
    x->parameter_unitstyle = int32_t(std::clamp(v, 0.0, 10.0));
    // The custom units text can be edited only for the custom style on a Float or an Int.
    // apply_type_rules repeats this condition when the type changes, so the two must stay in
    // agreement.
    if (x->owner) {
        bool custom = x->parameter_unitstyle == PARAM_UNIT_CUSTOM &&
                      (x->parameter_type == PARAM_TYPE_FLOAT ||
                       x->parameter_type == PARAM_TYPE_INT);
        set_disabled(x, "parameter_units", !custom);
    }
    return KIV_ERR_NONE;
}

kiv_err set_exponent(param_object *x, void *, long ac, atom *av)
{
    Shaping held(x);
    double v = 0;
    // A value that is not finite keeps the previous exponent.
    if (finite_number(ac, av, &v))
        x->parameter_exponent = v;
    return KIV_ERR_NONE;
}

kiv_err set_steps(param_object *x, void *, long ac, atom *av)
{
    Shaping held(x);
    double v = 0;
    if (!finite_number(ac, av, &v))
        return KIV_ERR_NONE;
    // Negative step counts are stored as 0 instead of being refused.
    x->parameter_steps = v < 0 ? 0 : atom_float_tolong(v);
    // The current value is set again so that it follows the new steps. Without a valueof object to
    // reach it is stored in the record only.
    if (param_object_get_valueof(x))
        reset_quilval(x);
    else
        param_object_parameter_do_quilval_set(x, x->parameter_quilval.load());
    return KIV_ERR_NONE;
}

kiv_err set_speedlim(param_object *x, void *, long ac, atom *av)
{
    // A negative limit would arm the speed-limit clock in the past.
    double v = 0;
    if (finite_number(ac, av, &v) && v >= 0)
        x->parameter_speedlim = v;
    return KIV_ERR_NONE;
}

kiv_err set_units(param_object *x, void *, long ac, atom *av)
{
    if (ac < 1 || !av) {
        // Unlike the names, the units can be cleared: a message without atoms stores the empty
        // symbol.
        x->parameter_units = S("");
        return KIV_ERR_NONE;
    }
    x->parameter_units = gensym(atoms_text(ac, av, PARAM_UNITS_TEXT_MAX).c_str());
    return KIV_ERR_NONE;
}

kiv_err get_invisible(param_object *x, void *, long *ac, atom **av)
{
    long v = x->parameter_invisible;
    // A Blob or File is not reported as visible: a stored 0 reads as 1, and 2 stays 2.
    if (blob_or_file(x->parameter_type))
        v = v < 2 ? 1 : 2;
    return out_long(ac, av, v);
}

// The one place that writes the visibility, used by the attribute setter and by a type change. It
// limits the value to 0..2 and raises 0 to 1 for a Blob or File, so the type must already be
// stored. A mapping index applies to a fully visible parameter, hence the inspector entry is
// disabled for any value but 0.
void store_invisible(param_object *x, long v)
{
    v = std::clamp<long>(v, 0, 2);
    if (blob_or_file(x->parameter_type) && v < 2)
        v = 1;
    x->parameter_invisible = char(v);
    if (x->owner)
        set_disabled(x, "parameter_mapping_index", v != 0);
}

kiv_err set_invisible(param_object *x, void *, long ac, atom *av)
{
    double v = 0;
    // Bounds the double one step outside the valid range for a defined conversion; store_invisible
    // does the real clamp.
    if (finite_number(ac, av, &v))
        store_invisible(x, long(std::clamp(v, -1.0, 3.0)));
    return KIV_ERR_NONE;
}

kiv_err get_type_enable(param_object *x, void *, long *ac, atom **av)
{
    // The owner's answer wins over the record's own copy, which is used when the owner has no such
    // attribute.
    if (forward_get(x, "parameter_type_enable", ac, av) == KIV_ERR_NONE)
        return KIV_ERR_NONE;
    return out_long(ac, av, x->type_enable);
}

kiv_err set_type_enable(param_object *x, void *, long ac, atom *av)
{
    // The record keeps its copy even if the owner takes the value too, so get_type_enable has
    // something to return without one. A message without atoms switches it off.
    x->type_enable = (ac >= 1 && av) ? char(atom_getlong(av)) : 0;
    forward_set(x, "parameter_type_enable", ac, av);
    return KIV_ERR_NONE;
}

kiv_err get_automation_value(param_object *x, void *, long *ac, atom **av)
{
    return out_float(ac, av, x->parameter_automation_value.load());
}

kiv_err set_automation_value(param_object *x, void *, long ac, atom *av)
{
    double v = 0;
    // Stored as given, with no clip to the range here; set_bound moves it later when an end of the
    // range passes it.
    if (finite_number(ac, av, &v))
        x->parameter_automation_value.store(v);
    return KIV_ERR_NONE;
}

kiv_err get_modulation_value(param_object *x, void *, long *ac, atom **av)
{
    return out_float(ac, av, x->parameter_modulation_value.load());
}

kiv_err set_modulation_value(param_object *x, void *, long ac, atom *av)
{
    double v = 0;
    if (finite_number(ac, av, &v))
        x->parameter_modulation_value.store(v);
    return KIV_ERR_NONE;
}

kiv_err get_learning_mode(param_object *x, void *, long *ac, atom **av)
{
    // The device is asked on each read, and the mode stays 0 when there is none. The call also
    // fills a colour, which is not used here; its array must still be passed.
    long mode = 0;
    if (object *device = param_object_get_plugdevice(x)) {
        double color[4] = {0, 0, 0, 0};
        object_method(device, S("getlearningcolor"), color, &mode);
    }
    // The field keeps the last answer for code that reads the record directly.
    x->parameter_learning_mode = int32_t(mode);
    return out_long(ac, av, mode);
}

// Serves as the setter of parameter_learning_mode, which is computed on reading; a write gets an
// error and changes nothing.
kiv_err refuse_set(param_object *, void *, long, atom *)
{
    return KIV_ERR_GENERIC;
}

kiv_err set_mapping_index(param_object *x, void *, long ac, atom *av)
{
    // Stricter than the other setters: a missing or non-integer atom is an error instead of being
    // ignored.
    if (ac < 1 || !av || atom_gettype(av) != A_LONG)
        return KIV_ERR_GENERIC;
    long index = long(atom_getlong(av));
    // Index 0 is not checked against the hub. For others a clash gives a warning and no refusal:
    // the index is stored below either way. While the record is loading no warning is posted.
    if (index != 0) {
        if (object *hub = param_object_get_hub(x)) {
            long exists = 0;
            // The index itself travels in the untyped argument, not a pointer to it; the hub
            // writes its answer to exists.
            object_method(hub, S("automappingindexexists"), reinterpret_cast<void *>(index),
                          &exists);
            if (exists && x->loaded.load() && x->owner)
                object_warn(x->owner, "Automapping index exists.");
        }
    }
    x->parameter_mapping_index = index;
    return KIV_ERR_NONE;
}

kiv_err set_fileref_path(param_object *x, void *, long ac, atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return KIV_ERR_NONE;
    x->parameter_fileref_path = atom_getsym(av);
    // The hub is told after the field has changed and gets the long name, which tells it whose
    // file this is. Without a hub the path is just stored.
    if (object *hub = param_object_get_hub(x))
        object_method(hub, S("fileref_changed"), x->parameter_longname,
                      x->parameter_fileref_path);
    return KIV_ERR_NONE;
}

// ------------------------------------------------------------- the table

void add(kivclass *c, const char *name, const char *type, long flags, method get, method set,
         size_t offset)
{
    // The accessors are cast to the generic method type on the way here, so the compiler does not
    // check their signatures against what the attribute system calls. A null accessor selects the
    // default one, which works on the field at the offset.
    class_addattr(c, attr_offset_new(name, S(type), flags, get, set, long(offset)));
}

template <typename G, typename T>
void add_own(kivclass *c, const char *name, const char *type, long flags, G get, T set)
{
    // Both accessors are given, so no field is reached through the offset and 0 stands in for it.
    add(c, name, type, flags, as_method(get), as_method(set), 0);
}

void add_plain(kivclass *c, const char *name, const char *type, long flags, size_t offset)
{
    add(c, name, type, flags, nullptr, nullptr, offset);
}

// A field attribute whose getter is the default and whose setter is the
// record's own.
template <typename T>
void add_set(kivclass *c, const char *name, const char *type, size_t offset, T set)
{
    add(c, name, type, 0, nullptr, as_method(set), offset);
}

} // namespace

// Joins atoms to one text, with symbols left unescaped, and cuts it to max bytes unless max is
// npos. No atoms or a failed conversion give an empty string, which the name setters treat as
// nothing to do. The converted buffer belongs to this function and is freed here, also after an
// error.
std::string atoms_text(long ac, const atom *av, size_t max)
{
    if (ac < 1 || !av)
        return {};
    long size = 0;
    char *text = nullptr;
    std::string out;
    if (atom_gettext(ac, av, &size, &text, ATOM_GETTEXT_SYM_NO_ESCAPE) == KIV_ERR_NONE && text)
        out = text;
    if (text)
        sysmem_freeptr(text);
    if (max != std::string::npos)
        cut_utf8(out, max);
    return out;
}

// Shortens the text to at most max bytes without splitting a character. With the bytes 61 C3 A9
// and max 2, the byte at index 2 is a continuation byte, so end moves back to 1 and the result is
// the single byte 61.
void cut_utf8(std::string &text, size_t max)
{
    if (text.size() <= max)
        return;
    size_t end = max;
    // Back off continuation bytes (10xxxxxx) to the start of the
    // character that would be split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        end--;
    text.resize(end);
}

// Greys an inspector entry in or out at both places that may show it: the valueof object's
// attribute and the owner's underscored mirror. Either may be missing.
void set_disabled(param_object *x, const char *attrname, bool disabled)
{
    const char *text = disabled ? "1" : "0";
    set_attr_attr(param_object_get_valueof(x), attrname, "disabled", "long", text);
    if (x->owner) {
        std::string mirror = mirror_name(attrname);
        set_attr_attr(x->owner, mirror.c_str(), "disabled", "long", text);
    }
}

// Brings the inspector state in line with the stored type, unit style and modulation mode, so
// these must be set before the call. The type also indexes a table of five rows and has to be
// within 0..4, which param_object_set_type ensures by its clamp.
void apply_type_rules(param_object *x, bool type_changed)
{
    if (!x->owner)
        return;
    long type = x->parameter_type;
    bool bf = blob_or_file(type);
    bool ebf = bf || type == PARAM_TYPE_ENUM;
    for (const char *name : {"parameter_range", "parameter_exponent", "parameter_steps",
                             "parameter_speedlim", "parameter_defer", "parameter_info"})
        set_disabled(x, name, bf);
    set_disabled(x, "parameter_unitstyle", ebf);
    set_disabled(x, "parameter_modmode", ebf);
    set_disabled(x, "parameter_units", x->parameter_unitstyle != PARAM_UNIT_CUSTOM || ebf);
    set_disabled(x, "parameter_modrange", ebf || x->parameter_modmode != PARAM_MOD_ABSOLUTE);
    // One row per type number and one flag per modulation mode. Row 0 allows all five modes and
    // row 1 the first and the last. A change here needs the same change in set_modmode and
    // get_modmode.
    static const char *const kModes[] = {"1 1 1 1 1", "1 0 0 0 1", "1 0 0 0 0", "0 0 0 0 0",
                                         "0 0 0 0 0"};
    set_enumenabled(x, "parameter_modmode", kModes[type]);
    // The first entry is visibility 0, which store_invisible does not allow for a Blob or File.
    set_enumenabled(x, "parameter_invisible", bf ? "0 1 1" : "1 1 1");
    // The range attribute answers in another form for another type, so its mirror is announced as
    // changed, but not when the same type is merely set again.
    if (type_changed && has_attr(x->owner, "_parameter_range"))
        object_attr_touch(x->owner, S("_parameter_range"));
}

// One end of the range (the mirror rules for min and max): an Int range
// stays at most 255 wide, the automation value and the linear range follow,
// and a linear value left outside is set again.
kiv_err set_bound(param_object *x, double v, bool is_min)
{
    if (!x || !std::isfinite(v))
        return KIV_ERR_GENERIC;
    Shaping held(x);
    // The end being set gives way, not the other one: with a maximum of 300, a minimum of -10
    // becomes 300 - 255 = 45, and with a minimum of 0, a maximum of 1000 becomes 255.
    if (x->parameter_type == PARAM_TYPE_INT)
        v = is_min ? std::max(v, x->parameter_mmax - PARAM_INT_RANGE_MAX)
                   : std::min(v, x->parameter_mmin + PARAM_INT_RANGE_MAX);
    // The automation value is pushed along only by the end that passes it: with 0.3 stored, a new
    // minimum of 0.5 makes it 0.5, while a minimum of 0.1 leaves it.
    double a = x->parameter_automation_value.load();
    if (is_min ? a < v : a > v)
        x->parameter_automation_value.store(v);
    (is_min ? x->parameter_mmin : x->parameter_mmax) = v;
    (is_min ? x->parameter_lmin : x->parameter_lmax) = v;
    // Compared after the new bound is stored. A value that the clip and step leave as it is causes
    // no new set, so the owner is not disturbed by a range change that does not concern it.
    double q = x->parameter_quilval.load();
    if (param_object_clip_and_step(x, q) != q)
        reset_quilval(x);
    return KIV_ERR_NONE;
}

// Registers the attributes on the class. Those with a rule get their own accessors, plain fields
// use the default ones, and add_set mixes the two: the field is read directly but written through
// the record's setter. The names must match those that set_disabled, the forwarding accessors and
// the mirrors use.
void add_attributes(kivclass *c)
{
    using P = param_object;
    add_set(c, "parameter_order", "long", offsetof(P, parameter_order), set_order);
    add_plain(c, "parameter_index", "long", 0x300, offsetof(P, parameter_index));
    add_plain(c, "parameter_linknames", "char", 0, offsetof(P, parameter_linknames));
    add_set(c, "parameter_longname", "symbol", offsetof(P, parameter_longname), set_longname);
    add_own(c, "parameter_scriptname", "symbol", 0, get_scriptname, set_scriptname);
    add_set(c, "parameter_shortname", "symbol", offsetof(P, parameter_shortname), set_shortname);
    add_set(c, "parameter_type", "int32", offsetof(P, parameter_type), set_type);
    add_own(c, "parameter_mmin", "float64", 0, get_mmin, set_mmin);
    add_own(c, "parameter_mmax", "float64", 0, get_mmax, set_mmax);
    add_own(c, "parameter_kivval", "atom", 0, get_kivval, set_kivval);
    add_own(c, "parameter_enum", "atom", 0, get_enum, set_enum);
    add_own(c, "parameter_range", "atom", 0, get_range, set_range);
    add_plain(c, "parameter_lmin", "float64", 0, offsetof(P, parameter_lmin));
    add_plain(c, "parameter_lmax", "float64", 0, offsetof(P, parameter_lmax));
    add_own(c, "parameter_quilval", "float64", 0, get_quilval, set_quilval);
    add_own(c, "parameter_modmode", "int32", 0, get_modmode, set_modmode);
    add_plain(c, "parameter_modmin", "float64", 0, offsetof(P, parameter_modmin));
    add_plain(c, "parameter_modmax", "float64", 0, offsetof(P, parameter_modmax));
    add_own(c, "parameter_modrange", "atom", 0, get_modrange, set_modrange);
    add_set(c, "parameter_initial_enable", "char", offsetof(P, parameter_initial_enable),
            set_initial_enable);
    add_own(c, "parameter_initial", "atom", 0, get_initial, set_initial);
    add_own(c, "parameter_initial_editable", "char", 0, get_initial_editable,
            set_initial_editable);
    add_set(c, "parameter_unitstyle", "int32", offsetof(P, parameter_unitstyle), set_unitstyle);
    add_set(c, "parameter_exponent", "float64", offsetof(P, parameter_exponent), set_exponent);
    add_set(c, "parameter_steps", "long", offsetof(P, parameter_steps), set_steps);
    add_set(c, "parameter_speedlim", "float64", offsetof(P, parameter_speedlim), set_speedlim);
    add_plain(c, "parameter_defer", "char", 0, offsetof(P, parameter_defer));
    add_set(c, "parameter_units", "symbol", offsetof(P, parameter_units), set_units);
    add_plain(c, "parameter_info", "symbol", 0, offsetof(P, parameter_info));
    add_plain(c, "parameter_bogus", "int32", 0, offsetof(P, parameter_bogus));
    add_plain(c, "parameter_focus", "char", 0, offsetof(P, parameter_focus));
    // Marks the attribute itself as read-only for users; the field can still be changed by code
    // that has the record.
    class_attr_addattr_parse(c, "parameter_focus", "readonly", S("long"), 0, "1");
    add_plain(c, "parameter_annotation_name", "symbol", 0,
              offsetof(P, parameter_annotation_name));
    add_own(c, "parameter_invisible", "char", 0, get_invisible, set_invisible);
    add_own(c, "parameter_type_enable", "char", 0, get_type_enable, set_type_enable);
    add_own(c, "parameter_automation_value", "float64", 0, get_automation_value,
            set_automation_value);
    add_own(c, "parameter_modulation_value", "float64", 0, get_modulation_value,
            set_modulation_value);
    add_plain(c, "parameter_automation_state", "int32", 0,
              offsetof(P, parameter_automation_state));
    add_plain(c, "parameter_dirty", "char", 0, offsetof(P, parameter_dirty));
    add_plain(c, "parameter_assignment_text_midi", "symbol", 0,
              offsetof(P, parameter_assignment_text_midi));
    add_plain(c, "parameter_assignment_text_key", "symbol", 0,
              offsetof(P, parameter_assignment_text_key));
    add_plain(c, "parameter_assignment_text_macro", "symbol", 0,
              offsetof(P, parameter_assignment_text_macro));
    add_own(c, "parameter_learning_mode", "int32", 0x202, get_learning_mode, refuse_set);
    add_set(c, "parameter_mapping_index", "long", offsetof(P, parameter_mapping_index),
            set_mapping_index);
    add_set(c, "parameter_fileref_path", "symbol", offsetof(P, parameter_fileref_path),
            set_fileref_path);
    add(c, "parameter_fileref_displaypath", "symbol", 0x202, nullptr, nullptr,
        offsetof(P, parameter_fileref_displaypath));
    add(c, "parameter_fileref_displayname", "symbol", 0x202, nullptr, nullptr,
        offsetof(P, parameter_fileref_displayname));
    add_plain(c, "parameter_noblobcache", "char", 0, offsetof(P, parameter_noblobcache));
}

} // namespace kivparam

extern "C" {

// Stores the type and then everything that depends on it: the linear range, the current value, the
// visibility and the inspector state. It does the full work even for an unchanged type, which
// set_enum and set_range use to apply a new item list.
kiv_err param_object_set_type(param_object *x, long type)
{
    if (!x)
        return KIV_ERR_GENERIC;
    kivparam::Shaping held(x);
    type = std::clamp<long>(type, 0, 4);
    bool changed = x->parameter_type != type;
    x->parameter_type = int32_t(type);
    // An Enum runs linearly over its item indexes, so four items give 0 to 3. Float and Int take
    // their own bounds, and a Blob or File leaves the linear range as it was.
    if (type == PARAM_TYPE_ENUM) {
        x->parameter_lmin = 0;
        x->parameter_lmax = double(x->enum_count - 1);
    } else if (type != PARAM_TYPE_BLOB && type != PARAM_TYPE_FILE) {
        x->parameter_lmin = x->parameter_mmin;
        x->parameter_lmax = x->parameter_mmax;
    }
    // Follows the new linear range, so the value is set again under it. A Blob or File has no
    // number to set.
    if (type != PARAM_TYPE_BLOB && type != PARAM_TYPE_FILE)
        kivparam::reset_quilval(x);
    // Passing the stored value through again applies the new type's rule: a visible parameter that
    // turns into a Blob goes from 0 to 1.
    kivparam::store_invisible(x, x->parameter_invisible);
    kivparam::apply_type_rules(x, changed);
    return KIV_ERR_NONE;
}

kiv_err param_object_set_mmin(param_object *x, double v)
{
    return kivparam::set_bound(x, v, true);
}

kiv_err param_object_set_mmax(param_object *x, double v)
{
    return kivparam::set_bound(x, v, false);
}

} // extern "C"
