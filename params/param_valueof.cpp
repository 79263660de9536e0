// Parameter mode of an owner: the saved settings kept until the record is
// made, switching on and off, the "valueof" attribute with its parameter
// attributes, the "_parameter_" mirrors, the scripting-name link and the
// parameter path.
#include "params/param.h"

#include "params/param_internal.h"
#include "params/param_methods.h"
#include "params/param_register.h"

#include "data/classdict.h"
#include "data/dictionary.h"
#include "data/hashtab.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"

#include <cmath>
#include <cstring>
#include <string>

using kiv::as_method;

namespace kivparam {

namespace {

symbol *S(const char *text)
{
    return gensym(text);
}

// The help name an object box's object writes ("helpname"), at most this
// many bytes with its terminator.
constexpr long kHelpNameMax = 256;
// Characters of a mirror's name.
constexpr size_t kMirrorNameMax = 1023;

} // namespace

// Each row gives name, value type, whether the read-only flag may apply, kind of accessor, label,
// order, save mark, default text and further attribute-attributes. An order or save of -1 and a
// null label or default mean that mark is not added. Row order matters: object_parameter_enable
// walks the table from the top, needs parameter_owner first, and works out the read-only state
// when it reaches parameter_index, so a row that may be read-only must not stand above that one.
const std::vector<ValueofAttrDef> &valueof_attr_defs()
{
    using K = VKind;
    // Built once, at the first call, and not changed afterwards, so the row pointers that
    // valueof_attr_def answers stay valid for the life of the program.
    static const std::vector<ValueofAttrDef> defs = {
        {"parameter_owner", "object", false, K::None, nullptr, -1, -1, nullptr, {}},
        {"parameter_order", "long", false, K::FieldInt, "Order", 2, 1, "0",
         {{"showforblob", "1"}, {"showforfile", "1"}}},
        {"parameter_linknames", "char", false, K::Own, "Link to Scripting Name", 3, 1, "0",
         {{"style", "onoff"}}},
        {"parameter_longname", "symbol", false, K::Forward, "Long Name", 4, 1, nullptr,
         {{"showforblob", "1"}, {"showforfile", "1"}}},
        {"parameter_shortname", "symbol", false, K::Forward, "Short Name", 5, 1, nullptr,
         {{"showforblob", "1"}}},
        {"parameter_index", "long", true, K::FieldInt, nullptr, -1, -1, nullptr, {}},
        {"parameter_path", "symbol", true, K::Own, nullptr, -1, -1, nullptr, {}},
        {"parameter_type", "long", true, K::Own, "Type", 6, 1, nullptr,
         {{"invisible", "1"},
          {"inspector", "0"},
          {"style", "enumindex"},
          {"enumvals", "Float \"Int (0-255)\" Enum"},
          {"blobenable", "0"}}},
        {"parameter_type_enable", "char", true, K::Own, nullptr, -1, -1, nullptr,
         {{"invisible", "1"}}},
        {"parameter_mmin", "float64", true, K::FieldFloat, "Min", 7, 1, "0", {{"invisible", "1"}}},
        {"parameter_mmax", "float64", true, K::FieldFloat, "Max", 7, 1, "127",
         {{"invisible", "1"}}},
        {"parameter_kivval", "atom", true, K::Own, nullptr, -1, -1, nullptr, {}},
        {"parameter_enum", "atom", true, K::Forward, "Enumeration Values", -1, 1, nullptr,
         {{"invisible", "1"}}},
        {"parameter_range", "atom", true, K::Forward, "Range/Enum", 9, 0, nullptr,
         {{"inspector", "1"}}},
        {"parameter_lmin", "float64", true, K::FieldFloat, nullptr, -1, -1, nullptr, {}},
        {"parameter_lmax", "float64", true, K::FieldFloat, nullptr, -1, -1, nullptr, {}},
        {"parameter_quilval", "float64", true, K::Own, nullptr, -1, -1, nullptr, {}},
        {"parameter_modmode", "long", true, K::Forward, "Modulation Mode", 10, 1, "0",
         {{"style", "enumindex"},
          {"enumvals", "None Unipolar Bipolar Additive Absolute"},
          {"enumenabled", "1 1 1 1 1"}}},
        {"parameter_modmin", "float64", true, K::FieldFloat, "Modulation Min", 11, 1, "0",
         {{"invisible", "1"}}},
        {"parameter_modmax", "float64", true, K::FieldFloat, "Modulation Max", 12, 1, "127",
         {{"invisible", "1"}}},
        {"parameter_modrange", "atom", true, K::Forward, "Modulation Range", 13, 0, nullptr,
         {{"inspector", "1"}, {"disabled", "1"}}},
        {"parameter_initial_enable", "char", true, K::FieldInt, "Initial Enable", 14, 1, "0",
         {{"style", "onoff"}, {"showforblob", "1"}, {"showforfile", "1"}}},
        {"parameter_initial", "atom", true, K::Forward, "Initial Value", 15, 1, nullptr,
         {{"showforblob", "1"}, {"showforfile", "1"}, {"inspector", "1"}}},
        {"parameter_initial_editable", "char", true, K::Own, nullptr, -1, -1, nullptr,
         {{"invisible", "1"}, {"inspector", "0"}}},
        {"parameter_unitstyle", "long", true, K::FieldInt, "Unit Style", 16, 1, "10",
         {{"style", "enumindex"},
          {"enumvals", "Int Float Time Hertz deciBel % Pan Semitones MIDI Custom Native"},
          {"enumenabled", "1 1 1 1 1 1 1 1 1 1 1"}}},
        {"parameter_units", "symbol", true, K::Forward, "Custom Units", 17, 1, "", {}},
        {"parameter_exponent", "float64", true, K::FieldFloat, "Exponent", 18, 1, "1", {}},
        {"parameter_steps", "long", true, K::FieldInt, "Steps", 19, 1, "0", {}},
        {"parameter_speedlim", "float64", true, K::FieldFloat, "Update Limit (ms)", 20, 1, "1",
         {}},
        {"parameter_defer", "char", true, K::FieldInt, "Defer Automation Output", 21, 1, "0",
         {{"style", "onoff"}}},
        {"parameter_info", "symbol", true, K::FieldSym, "Info View Text", 22, 1, "",
         {{"invisible", "1"}}},
        {"parameter_invisible", "char", true, K::FieldInt, "Parameter Visibility", 23, 1, "0",
         {{"showforblob", "1"},
          {"style", "enumindex"},
          {"enumvals", "\"Automated and Stored\" \"Stored Only\" Hidden"},
          {"enumenabled", "1 1 1"}}},
        {"parameter_annotation_name", "symbol", true, K::FieldSym, "Annotation Name", 0, 1, "",
         {{"invisible", "1"}}},
        {"parameter_scriptname", "symbol", true, K::Own, nullptr, -1, -1, nullptr,
         {{"invisible", "1"}}},
        {"parameter_mapping_index", "long", true, K::FieldInt, "Automapping Index", 24, 1, "0",
         {{"showonlyinQuil9", "1"}}},
    };
    return defs;
}

// A linear search by text that answers a pointer into the static table, which the caller must not
// free. Null stands for an unknown name as well as for no name; clean_saved_settings relies on
// that to drop entries that are no parameter attribute.
const ValueofAttrDef *valueof_attr_def(const char *name)
{
    if (!name)
        return nullptr;
    for (const ValueofAttrDef &d : valueof_attr_defs())
        if (!std::strcmp(d.name, name))
            return &d;
    return nullptr;
}

// Finds the record that object_parameter_lookup stored with the owner under "_parameter". It makes
// nothing, so null means the owner has no record yet, and callers treat that as a parameter that
// is off or empty.
param_object *record_of(object *owner)
{
    object *r = nullptr;
    if (!owner || object_obex_lookup(owner, S("_parameter"), &r) != KIV_ERR_NONE)
        return nullptr;
    return reinterpret_cast<param_object *>(r);
}

// The common end of the getters here: atom_alloc provides room for one atom through the caller's
// ac and av, then value and count are written. Null arguments and a failed allocation give the
// same out-of-memory error, and in both cases no value is written.
kiv_err out_one_atom(long *ac, atom **av, const atom &a)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc))
        return KIV_ERR_OUT_OF_MEM;
    **av = a;
    *ac = 1;
    return KIV_ERR_NONE;
}

// The way back from the "valueof" attribute to the object that carries it. Accessors of the
// parameter attributes are called with "valueof" as their object, so they reach the record through
// the parameter_owner value that object_parameter_enable stored. The attribute is looked up first,
// so one that lacks it answers null.
object *owner_of_valueof(object *valueof)
{
    if (!valueof || !object_attr_get(valueof, S("parameter_owner")))
        return nullptr;
    return static_cast<object *>(object_attr_getobj(valueof, S("parameter_owner")));
}

param_object *record_of_valueof(object *valueof)
{
    return record_of(owner_of_valueof(valueof));
}

} // namespace kivparam

namespace {

using kivparam::record_of;
using kivparam::S;
using kivparam::ValueofAttrDef;
using kivparam::VKind;

object *box_of(object *owner)
{
    return kivparam::owner_box(owner);
}

object *patcher_of(object *owner)
{
    return kivparam::owner_patcher(owner);
}

// Answers the attribute object itself, not its value. It exists only between
// object_parameter_enable and object_parameter_free, so a null answer doubles as the test for
// parameter mode being off.
object *valueof_of(object *owner)
{
    return owner ? object_attr_get(owner, S("valueof")) : nullptr;
}

kiv_err out_atom(long *ac, atom **av, const atom &a)
{
    return kivparam::out_one_atom(ac, av, a);
}

kiv_err out_sym(long *ac, atom **av, symbol *s)
{
    atom a;
    // A null symbol goes out as the empty symbol, so a caller gets a symbol atom even when there
    // is no box, name or record to read from.
    atom_setsym(&a, s ? s : S(""));
    return out_atom(ac, av, a);
}

kiv_err out_long(long *ac, atom **av, long v)
{
    atom a;
    atom_setlong(&a, v);
    return out_atom(ac, av, a);
}

void add_attr_attr_text(object *o, const char *attrname, const char *name, const char *type,
                        const char *text)
{
    // The text is parsed into atoms of the given type: "1" with type long becomes the number 1,
    // and a list such as "1 1 1" becomes three atoms. Text that must stay one symbol goes through
    // add_attr_attr_sym instead.
    object_attr_addattr_parse(o, attrname, name, S(type), 0, text);
}

void add_attr_attr_sym(object *o, const char *attrname, const char *name, symbol *value)
{
    atom a;
    atom_setsym(&a, value);
    object_attr_addattr_atoms(o, attrname, name, S("symbol"), 0, 1, &a);
}

void add_attr_attr_long(object *o, const char *attrname, const char *name, long v)
{
    atom a;
    atom_setlong(&a, v);
    object_attr_addattr_atoms(o, attrname, name, S("long"), 0, 1, &a);
}

// The kind of atom-mark an attribute-attribute holds.
const char *attr_attr_type(const char *name)
{
    if (!std::strcmp(name, "style") || !std::strcmp(name, "label"))
        return "symbol";
    if (!std::strcmp(name, "enumvals") || !std::strcmp(name, "enumenabled"))
        return "atom";
    // The remaining marks used in the table are on/off numbers such as "invisible", "inspector" or
    // "showforblob". A new mark that holds text or a list needs its own case above, or its text is
    // parsed as a long.
    return "long";
}

// The "default" of a parameter attribute, in its own scalar type.
void add_default(object *valueof, const ValueofAttrDef &d)
{
    if (!d.def)
        return;
    // The text is converted by the attribute's type: "127" of parameter_mmax becomes the float
    // 127.0, "10" of parameter_unitstyle the integer 10. Types other than symbol and float64, char
    // included, take the integer path.
    atom a;
    if (!std::strcmp(d.type, "symbol"))
        atom_setsym(&a, S(d.def));
    else if (!std::strcmp(d.type, "float64"))
        atom_setfloat(&a, std::strtod(d.def, nullptr));
    else
        atom_setlong(&a, std::strtol(d.def, nullptr, 10));
    // The type of the "default" is read back from the atom just made, so an attribute of type char
    // gets a default of type long.
    object_attr_addattr_atoms(valueof, d.name, "default", S(atom_gettype(&a) == A_SYM ? "symbol"
                                                             : atom_gettype(&a) == A_FLOAT
                                                                 ? "float64"
                                                                 : "long"),
                              0, 1, &a);
}

// A missing mark reads as 0, the same as a mark switched off. A row with -1 for save therefore
// counts as not saved when the mirrors are chosen.
long attr_attr_long(object *attr, const char *name)
{
    if (!attr || !object_attr_get(attr, S(name)))
        return 0;
    return long(object_attr_getlong(attr, S(name)));
}

// A short name for console lines about a box being made: its class and,
// when the dictionary has one, its id.
std::string box_label(object *owner, _dictionary *boxdict)
{
    std::string label = owner ? object_classname(owner)->name : "box";
    symbol *id = nullptr;
    if (boxdict && dictionary_getsym(boxdict, S("id"), &id) == KIV_ERR_NONE && id && *id->name)
        label += std::string(" ") + id->name;
    return label;
}

// Whether the saved atoms are a value of the attribute's own kind.
bool saved_entry_fits(const ValueofAttrDef &d, long ac, const atom *av)
{
    // Kind None belongs to parameter_owner, an object pointer that is valid only while the program
    // runs, so a saved entry under that name is refused whatever it holds.
    if (d.kind == VKind::None || ac < 1 || !av)
        return false;
    bool array = !std::strcmp(d.type, "atom");
    bool symbolic = !std::strcmp(d.type, "symbol");
    // An attribute of type atom may hold a list, so each of its atoms is checked; for a scalar
    // only the first one is.
    for (long i = 0; i < (array ? ac : 1); i++) {
        long t = atom_gettype(&av[i]);
        // Infinity and NaN are refused here, before they can reach the range, exponent or other
        // numbers of the record.
        if (t == A_FLOAT && !std::isfinite(atom_getfloat(&av[i])))
            return false;
        if (t == A_OBJ || (t != A_LONG && t != A_FLOAT && t != A_SYM))
            return false;
        // A scalar must match in kind: a symbol attribute needs a symbol and a numeric one a
        // number. A symbol saved for parameter_steps is refused, while either integer or float
        // will do there. Lists may mix symbols and numbers, as parameter_range can hold a range or
        // enumeration names.
        if (!array && symbolic != (t == A_SYM))
            return false;
    }
    return true;
}

// Cleans the saved parameter settings in the box dictionary itself, so
// that neither the record nor the box's later restoration of them sees
// what does not fit.
void clean_saved_settings(object *owner, _dictionary *boxdict, _dictionary *saved)
{
    long count = 0;
    symbol **keys = nullptr;
    // The keys come as a separate array, so entries can be deleted or replaced in the dictionary
    // while the loop walks over them. The array goes back through dictionary_freekeys at the end.
    if (dictionary_getkeys_ordered(saved, &count, &keys) != KIV_ERR_NONE)
        return;
    const std::string label = box_label(owner, boxdict);
    for (long i = 0; i < count; i++) {
        const ValueofAttrDef *d = kivparam::valueof_attr_def(keys[i]->name);
        atom_long n = 0;
        atom *av = nullptr;
        bool got = dictionary_getatoms_ext(saved, keys[i], 1, &n, &av) == KIV_ERR_NONE;
        if (!d || !got || !saved_entry_fits(*d, long(n), av)) {
            object_error(owner, "%s: saved parameter setting %s skipped: not a value of its kind",
                         label.c_str(), keys[i]->name);
            dictionary_deleteentry(saved, keys[i]);
            continue;
        }
        if (n > PARAM_VALUEOF_ATOMS_MAX) {
            object_error(owner, "%s: saved parameter setting %s cut to %d values", label.c_str(),
                         keys[i]->name, PARAM_VALUEOF_ATOMS_MAX);
            // The atoms are copied out first because the append under the same key replaces the
            // entry that av was read from.
            std::vector<atom> kept(av, av + PARAM_VALUEOF_ATOMS_MAX);
            dictionary_appendatoms(saved, keys[i], PARAM_VALUEOF_ATOMS_MAX, kept.data());
        }
    }
    dictionary_freekeys(saved, count, keys);
}

// Whether the box dictionary being made ("#D") is the owner's own: an
// interface box's names its class, an object box's text begins with it.
// Any other object made meanwhile (one an external makes in its
// constructor) would otherwise take that box's settings as its own.
bool dictionary_names_owner(_dictionary *boxdict, object *owner)
{
    if (!boxdict || object_classname(&boxdict->ob) != S("dictionary"))
        return false;
    symbol *cls = nullptr;
    if (dictionary_getsym(boxdict, S("kivclass"), &cls) != KIV_ERR_NONE || !cls)
        return false;
    symbol *own = object_classname(owner);
    // Symbols are unique for their text, so comparing the pointers compares the names.
    if (cls == own)
        return true;
    const char *text = nullptr;
    if (cls != S("newobj") || dictionary_getstring(boxdict, S("text"), &text) != KIV_ERR_NONE ||
        !text)
        return false;
    // The first word, up to a space or tab, must equal the class name in full. For a class "gain",
    // the text "gain 0.5" gives n = 4 and matches; "gainer 1" gives n = 6 and does not, although
    // it begins with the same letters.
    const size_t n = std::strcspn(text, " \t");
    return n == std::strlen(own->name) && !std::strncmp(text, own->name, n);
}

void detach_quietly(object *client, object *registered)
{
    if (client && registered)
        object_detach_byptr(client, registered);
}

} // namespace

extern "C" {

// ------------------------------------------------------------- allocation

long object_parameter_alloc(object *owner)
{
    long type = PARAM_TYPE_BLOB;
    // A class can name its default parameter type in an int32_t kept under "paramtype"; without
    // one the parameter starts as a Blob. The type is only a default, as a saved parameter_type
    // wins in object_parameter_init.
    kivclass *c = owner ? object_class(owner) : nullptr;
    if (auto *p = c ? static_cast<int32_t *>(class_extra_lookup(c, S("paramtype"))) : nullptr)
        type = *p;
    object_parameter_init(owner, type);
    return 0;
}

// Makes no record. It only gathers the saved settings and leaves them with the owner as
// "_parameter_dictionary", where object_parameter_lookup picks them up when a record is first
// asked for. An owner that already has a record is left alone, since its settings have been
// applied.
long object_parameter_init(object *owner, long default_type)
{
    if (!owner)
        return -1;
    if (record_of(owner))
        return 0;
    // While a box is being made, the symbol "#D" points to its dictionary. If that dictionary does
    // not belong to this owner it is ignored, and the owner starts from an empty set of settings.
    auto *boxdict = static_cast<_dictionary *>(S("#D")->thing);
    if (!dictionary_names_owner(boxdict, owner))
        boxdict = nullptr;
    _dictionary *d = object_parameter_do_dictionary_process(owner, boxdict);
    if (!d)
        d = dictionary_new();
    if (d) {
        // The defaults go in only where the saved settings have no entry, so a saved type or
        // type_enable is kept.
        if (!dictionary_hasentry(d, S("parameter_type")))
            dictionary_appendlong(d, S("parameter_type"), default_type);
        kivclass *c = object_class(owner);
        if (c && (c->flags & CLASS_FLAG_PARAMETER) &&
            !dictionary_hasentry(d, S("parameter_type_enable")))
            dictionary_appendlong(d, S("parameter_type_enable"), 2);
    }
    // Objects that make their store on first use get it here.
    if (object_obex_store(owner, S("_parameter_dictionary"), reinterpret_cast<object *>(d)) !=
        KIV_ERR_NONE) {
        // A failed store has not taken the dictionary over, so it is freed here; after a
        // successful store it belongs to the owner's store until object_parameter_lookup takes it
        // out.
        if (d)
            object_free(d);
        return -1;
    }
    return 0;
}

// Answers a new dictionary with the saved parameter settings, which the caller owns, or null when
// the box has none. The box dictionary is changed as well: the saved value of "valueof" is removed
// and settings that do not fit are dropped or cut.
_dictionary *object_parameter_do_dictionary_process(object *owner, _dictionary *boxdict)
{
    if (!owner || !boxdict || object_classname(&boxdict->ob) != S("dictionary"))
        return nullptr;
    // Object attributes may sit in a dictionary of their own or directly in the box dictionary.
    // The entry is deleted from whichever applies, so no saved value of "valueof" is left there to
    // be restored.
    object *objattrs = nullptr;
    if (dictionary_getdictionary(boxdict, S("saved_object_attributes"), &objattrs) !=
            KIV_ERR_NONE ||
        !objattrs)
        objattrs = &boxdict->ob;
    if (dictionary_hasentry(reinterpret_cast<_dictionary *>(objattrs), S("valueof")))
        dictionary_deleteentry(reinterpret_cast<_dictionary *>(objattrs), S("valueof"));
    object *saa = nullptr, *saved = nullptr;
    if (dictionary_getdictionary(boxdict, S("saved_attribute_attributes"), &saa) !=
            KIV_ERR_NONE ||
        !saa || object_classname(saa) != S("dictionary"))
        return nullptr;
    if (dictionary_getdictionary(reinterpret_cast<_dictionary *>(saa), S("valueof"), &saved) !=
            KIV_ERR_NONE ||
        !saved || object_classname(saved) != S("dictionary"))
        return nullptr;
    auto *settings = reinterpret_cast<_dictionary *>(saved);
    // Cleaning comes before the clone, so the copy for the record and the settings that stay in
    // the box dictionary are cleaned alike.
    clean_saved_settings(owner, boxdict, settings);
    _dictionary *clone = dictionary_clone(settings);
    // Only an integer 0 is replaced; a float 0.0 stays as it is. The step follows the clone, so
    // the box's own settings get 1.0 while the dictionary answered still holds the 0.
    atom first;
    if (dictionary_getatom(settings, S("parameter_speedlim"), &first) == KIV_ERR_NONE &&
        atom_gettype(&first) == A_LONG && atom_getlong(&first) == 0)
        dictionary_appendfloat(settings, S("parameter_speedlim"), 1.0);
    return clone;
}

long object_parameter_dictionary_process(object *owner, _dictionary *d)
{
    if (owner && d)
        attr_dictionary_process(owner, d);
    return 0;
}

// Answers the owner's record and, with create non-zero, makes it on first use: build it, apply the
// settings kept by object_parameter_init, attach it to the owner and store it. Later calls return
// the same record, so the settings are applied just once. Null without an owner, when there is
// none and create is 0, or when making it fails.
param_object *object_parameter_lookup(object *owner, long create)
{
    if (param_object *x = record_of(owner))
        return x;
    if (!owner || !create)
        return nullptr;
    param_object *x = param_object_new(owner);
    if (!x) {
        object_error(owner, "%s: could not create parameter object",
                     object_classname(owner)->name);
        return nullptr;
    }
    object *kept = nullptr;
    if (object_obex_lookup(owner, S("_parameter_dictionary"), &kept) == KIV_ERR_NONE && kept) {
        auto *d = reinterpret_cast<_dictionary *>(kept);
        atom_long n = 0;
        double f = 0;
        // These four settings go in ahead of the rest, whatever their place in the dictionary.
        // Each is deleted once set so that the walk over the remaining keys does not apply it a
        // second time.
        if (dictionary_getlong(d, S("parameter_linknames"), &n) == KIV_ERR_NONE) {
            object_attr_setlong(&x->p_ob, S("parameter_linknames"), n);
            dictionary_deleteentry(d, S("parameter_linknames"));
        }
        if (dictionary_getlong(d, S("parameter_type"), &n) == KIV_ERR_NONE) {
            object_attr_setlong(&x->p_ob, S("parameter_type"), n);
            dictionary_deleteentry(d, S("parameter_type"));
        }
        if (dictionary_getfloat(d, S("parameter_mmin"), &f) == KIV_ERR_NONE) {
            object_attr_setfloat(&x->p_ob, S("parameter_mmin"), f);
            dictionary_deleteentry(d, S("parameter_mmin"));
        }
        if (dictionary_getfloat(d, S("parameter_mmax"), &f) == KIV_ERR_NONE) {
            object_attr_setfloat(&x->p_ob, S("parameter_mmax"), f);
            dictionary_deleteentry(d, S("parameter_mmax"));
        }
        long count = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(d, &count, &keys) == KIV_ERR_NONE) {
            for (long i = 0; i < count; i++)
                dictionary_getattribute(d, keys[i], keys[i], &x->p_ob);
            dictionary_freekeys(d, count, keys);
        }
        // The settings now live in the record. The entry is taken out of the owner's store before
        // the dictionary is freed, so that the store does not keep a pointer to freed memory.
        object_obex_chuck(owner, S("_parameter_dictionary"));
        object_free(kept);
    } else {
        object_attr_setlong(&x->p_ob, S("parameter_type"), PARAM_TYPE_BLOB);
        if (kept)
            object_obex_chuck(owner, S("_parameter_dictionary"));
    }
    object_attach_byptr_register(&x->p_ob, owner, S("box"));
    // An object whose class lives in a box but is not a user interface object has a box that is a
    // separate object. The record is attached to that box too; for a user interface object, owner
    // and box are the same and one attachment is enough.
    kivclass *c = object_class(owner);
    object *box = box_of(owner);
    if (c && (c->flags & CLASS_FLAG_BOX) && !(c->flags & CLASS_FLAG_UI) && box && box != owner)
        object_attach_byptr_register(&x->p_ob, box, S("box"));
    if (object_obex_storeflags(owner, S("_parameter"), &x->p_ob, HASHTAB_FLAG_DATA) !=
        KIV_ERR_NONE) {
        object_free(x);
        object_error(owner, "%s: could not create parameter object",
                     object_classname(owner)->name);
        return nullptr;
    }
    return x;
}

// ------------------------------------------------------------- switching

kiv_err object_parameter_enable_get(object *owner, object *, long *ac, atom **av)
{
    param_object *x = record_of(owner);
    return out_long(ac, av, x ? x->enabled : 0) == KIV_ERR_NONE ? KIV_ERR_NONE
                                                                 : KIV_ERR_OUT_OF_MEM;
}

// Switches parameter mode. On: find or make the record, hang "valueof" on the owner, attach to the
// record, settle names and type when not yet loaded, then add the mirrors. Off: undo this in
// reverse. Calling it with the state already set does no harm to the record, which survives being
// switched off.
kiv_err object_parameter_enable_set(object *owner, object *, long ac, atom *av)
{
    if (!owner || ac < 1 || !av)
        return KIV_ERR_NONE;
    // The create argument is true only for a non-zero value, so switching off an owner that has no
    // record does not make one.
    long v = long(atom_getlong(av));
    param_object *x = object_parameter_lookup(owner, v != 0);
    if (!x)
        return KIV_ERR_NONE;
    x->enabled = char(v & 0xff);
    // The mirrors go first because their accessors work through "valueof", which
    // object_parameter_free deletes. The record itself stays stored with the owner, so a later
    // switch-on finds the same settings again.
    if (!x->enabled) {
        object_parameter_remove_dummy_attrs(owner);
        x->parameter_bogus = PARAM_BOGUS_DISABLED;
        object_parameter_free(owner);
        return KIV_ERR_NONE;
    }
    x->owner = owner;
    // "valueof" is made only when it is not there, so a repeated switch-on does not add a second
    // one. It is looked up again afterwards because object_parameter_enable answers 0 on failure
    // too.
    if (!valueof_of(owner))
        object_parameter_enable(owner, x);
    object *valueof = valueof_of(owner);
    if (!valueof)
        return KIV_ERR_GENERIC;
    // Takes back the detach done by object_parameter_free. Testing the mark keeps a repeated
    // switch-on from attaching the owner a second time.
    if (x->parameter_bogus == PARAM_BOGUS_DISABLED) {
        object_attach_byptr(owner, &x->p_ob);
        x->parameter_bogus = PARAM_BOGUS_ACTIVE;
    }
    if (!x->loaded.load()) {
        // Called without atoms, the setter gives an unnamed box a unique scripting name and leaves
        // a named one as it is. This comes before the long name is set, so the box already has a
        // name by then.
        object_parameter_scriptname_set(valueof, nullptr, 0, nullptr);
        object_attr_setsym(valueof, S("parameter_longname"), x->parameter_longname);
        param_object_set_type(x, x->parameter_type);
    }
    // The mirrors come last, since the choice of them depends on the record's type and on the
    // marks of the attributes on "valueof".
    object_parameter_add_dummy_attrs(owner);
    return KIV_ERR_NONE;
}

// Adds "valueof" to the owner and hangs the rows of valueof_attr_defs on that attribute object as
// attributes of its own, with their marks and defaults. It answers 0 on success and failure alike;
// a caller learns the outcome by looking for "valueof". It does not check for an existing one, so
// the caller must.
long object_parameter_enable(object *owner, param_object *x)
{
    if (!owner || !x)
        return 0;
    object *made = attribute_new("valueof", S("float64"), 0, as_method(object_valueof_get),
                                 as_method(object_valueof_set));
    if (!made || object_addattr(owner, made) != KIV_ERR_NONE) {
        if (made)
            object_free(made);
        return 0;
    }
    object *valueof = valueof_of(owner);
    if (!valueof)
        return 0;
    object_attach_byptr_register(owner, valueof, S("nobox"));
    // The record keeps a direct pointer to the attribute object. object_parameter_free clears it
    // before the attribute is deleted, and any other code that deletes "valueof" must do the same.
    x->valueof_cache = valueof;
    x->valueof_cached = 1;

    // The six marks of "valueof" itself sit on the attribute object.
    atom a;
    atom_setlong(&a, 1);
    object_addattr(valueof, attribute_new_atoms("invisible", S("long"), 0, 1, &a));
    atom_setsym(&a, gensym_tr("Parameter Value"));
    object_addattr(valueof, attribute_new_atoms("label", S("symbol"), 0, 1, &a));
    atom_setlong(&a, 0);
    object_addattr(valueof, attribute_new_atoms("save", S("long"), 0, 1, &a));
    atom_setlong(&a, 0);
    object_addattr(valueof, attribute_new_atoms("default", S("atom"), 0, 1, &a));
    atom_setsym(&a, gensym_tr("Parameter"));
    object_addattr(valueof, attribute_new_atoms("category", S("symbol"), 0, 1, &a));
    atom_setlong(&a, 1);
    object_addattr(valueof, attribute_new_atoms("attr_attr_save", S("long"), 0, 1, &a));

    long readonly = 0;
    for (const ValueofAttrDef &d : kivparam::valueof_attr_defs()) {
        // The read-only state is asked for once, at this row, and used for this and the later rows
        // as well as for annotation_name. Rows above it are built with readonly still 0 and stay
        // settable.
        if (!std::strcmp(d.name, "parameter_index"))
            readonly = param_object_determine_readonly(x);
        long flags = d.readonly_flag && readonly ? ATTR_FLAG_USER_NOT_SETTABLE : 0;
        // A row of kind None gets no accessors, so the attribute holds its value itself. The
        // others go through one shared getter and setter pair.
        object *attr =
            d.kind == VKind::None
                ? attribute_new(d.name, S(d.type), flags, nullptr, nullptr)
                : attribute_new(d.name, S(d.type), flags, as_method(kivparam::valueof_attr_get),
                                as_method(kivparam::valueof_attr_set));
        // An attribute that cannot be added is freed and skipped, and the rest are still made.
        // Later code therefore has to look up each attribute before using it.
        if (!attr || object_addattr(valueof, attr) != KIV_ERR_NONE) {
            if (attr)
                object_free(attr);
            continue;
        }
        if (d.label)
            add_attr_attr_sym(valueof, d.name, "label", gensym_tr(d.label));
        if (d.order >= 0)
            add_attr_attr_long(valueof, d.name, "order", d.order);
        if (d.save >= 0)
            add_attr_attr_long(valueof, d.name, "save", d.save);
        for (const auto &[name, text] : d.other) {
            // "style" is a single symbol and is stored whole; the other marks are parsed from
            // their text by the type attr_attr_type names.
            if (!std::strcmp(name, "style"))
                add_attr_attr_sym(valueof, d.name, name, S(text));
            else
                add_attr_attr_text(valueof, d.name, name, attr_attr_type(name), text);
        }
        if (!std::strcmp(d.name, "parameter_owner")) {
            // This has to happen while the first row is handled: the accessors of the later rows
            // find the record through parameter_owner, so values set further down would otherwise
            // reach no record.
            object_attr_setobj(valueof, S("parameter_owner"), owner);
        } else if (!std::strcmp(d.name, "parameter_type_enable")) {
            atom v;
            atom_setlong(&v, x->type_enable);
            object_attr_setvalueof(valueof, S("parameter_type_enable"), 1, &v);
        } else if (!std::strcmp(d.name, "parameter_initial_editable")) {
            object_attr_setlong(valueof, S("parameter_initial_editable"), 1);
        }
    }
    // Only names listed here get their default, so a default text added to a row of the table has
    // no effect until the name is added here as well. A listed row without default text is passed
    // over by add_default.
    static const char *const kDefaultsOrder[] = {
        "parameter_mapping_index", "parameter_order",          "parameter_linknames",
        "parameter_mmin",          "parameter_mmax",           "parameter_modmode",
        "parameter_modmin",        "parameter_modmax",         "parameter_initial_enable",
        "parameter_unitstyle",     "parameter_exponent",       "parameter_steps",
        "parameter_speedlim",      "parameter_defer",          "parameter_units",
        "parameter_info",          "parameter_annotation_name", "parameter_invisible"};
    for (const char *name : kDefaultsOrder)
        if (const ValueofAttrDef *d = kivparam::valueof_attr_def(name))
            add_default(valueof, *d);

    // The owner's class may adjust the attributes at this point. They and their defaults exist by
    // now, and the mirrors, which copy the marks, are made later, so a change made here shows in
    // them too.
    if (method m = zgetfn(owner, S("parameter_attr_override")))
        kiv::fn_cast<void *(*)(object *, object *)>(m)(owner, valueof);

    // Unlike the parameter attributes, this one sits on the owner itself. Its accessors read and
    // write the same record field that parameter_annotation_name stands for.
    object *ann = attribute_new("annotation_name", S("symbol"),
                                readonly ? ATTR_FLAG_USER_NOT_SETTABLE : 0,
                                as_method(object_annotation_name_get),
                                as_method(object_annotation_name_set));
    if (ann && object_addattr(owner, ann) == KIV_ERR_NONE) {
        add_attr_attr_sym(owner, "annotation_name", "label", gensym_tr("Annotation Name"));
        add_attr_attr_sym(owner, "annotation_name", "category", gensym_tr("Description"));
        add_attr_attr_long(owner, "annotation_name", "save", 1);
    } else if (ann) {
        object_free(ann);
    }
    return 0;
}

// ---------------------------------------------------------------- mirrors

void object_parameter_add_dummy_attrs(object *owner)
{
    object *valueof = valueof_of(owner);
    param_object *x = record_of(owner);
    if (!valueof || !x)
        return;
    const long type = x->parameter_type;
    const bool in_host = object_parameter_is_in_Quil(owner) != 0;
    for (const ValueofAttrDef &d : kivparam::valueof_attr_defs()) {
        if (std::strncmp(d.name, "parameter_", 10) != 0)
            continue;
        object *attr = object_attr_get(valueof, S(d.name));
        if (!attr)
            continue;
        if (type == PARAM_TYPE_BLOB && !attr_attr_long(attr, "showforblob"))
            continue;
        if (type == PARAM_TYPE_FILE && !attr_attr_long(attr, "showforfile"))
            continue;
        // Such a row is mirrored only when the owner is in the host; parameter_mapping_index is
        // the one marked so in the table.
        if (attr_attr_long(attr, "showonlyinQuil9") && !in_host)
            continue;
        object_parameter_add_dummy_attr(owner, valueof, S(d.name));
    }
}

void object_parameter_add_dummy_attr(object *owner, object *valueof, symbol *name)
{
    if (!owner || !valueof || !name)
        return;
    std::string mirror = std::string("_") + name->name;
    if (mirror.size() > kivparam::kMirrorNameMax)
        return;
    object *attr = object_attr_get(valueof, name);
    if (!attr)
        return;
    // A mirror is made for an attribute that is saved and not invisible, or that has "inspector"
    // set. By the table, parameter_range has save 0 but inspector 1 and gets one; parameter_mmin
    // is saved but invisible, without inspector, and gets none.
    const bool shown = attr_attr_long(attr, "save") && !attr_attr_long(attr, "invisible");
    if (!shown && !attr_attr_long(attr, "inspector"))
        return;
    // Mirrors are of type atom whatever the attribute behind them is, so one getter and setter
    // pair can pass on numbers, symbols and lists unchanged.
    object *made = attribute_new(mirror.c_str(), S("atom"), 0,
                                 as_method(object_parameter_dummy_attr_get),
                                 as_method(object_parameter_dummy_attr_set));
    if (!made || object_addattr(owner, made) != KIV_ERR_NONE) {
        if (made)
            object_free(made);
        return;
    }
    const char *m = mirror.c_str();
    // Presence is tested rather than a non-zero value because 0 is a valid order, the one
    // parameter_annotation_name uses.
    if (object_attr_get(attr, S("order")))
        add_attr_attr_long(owner, m, "order", long(object_attr_getlong(attr, S("order"))));
    if (attr_attr_long(attr, "disabled"))
        add_attr_attr_long(owner, m, "disabled", 1);
    for (const char *key : {"label", "style"})
        if (object_attr_get(attr, S(key)))
            add_attr_attr_sym(owner, m, key, object_attr_getsym(attr, S(key)));
    // These marks can hold several atoms of mixed kinds, so they are fetched as a block and copied
    // as a list. The block belongs to this loop and is freed on each turn, also when it turned out
    // empty.
    for (const char *key : {"default", "enumvals", "enumenabled"}) {
        long ac = 0;
        atom *av = nullptr;
        if (object_attr_get(attr, S(key)) &&
            object_attr_getvalueof(attr, S(key), &ac, &av) == KIV_ERR_NONE && ac > 0)
            object_attr_addattr_atoms(owner, m, key, S("atom"), 0, ac, av);
        if (av)
            sysmem_freeptr(av);
    }
    add_attr_attr_sym(owner, m, "category", gensym_tr("Parameter"));
    add_attr_attr_long(owner, m, "hidefromquickref", 1);
    add_attr_attr_long(owner, m, "nofreeze", 1);
    add_attr_attr_long(owner, m, "dragdisabled", 1);
}

void object_parameter_remove_dummy_attrs(object *owner)
{
    if (!owner)
        return;
    long count = 0;
    symbol **names = nullptr;
    // The names arrive as a separate array, so attributes can be deleted during the walk. Only the
    // array is freed, as the symbols in it are shared.
    if (object_attr_getnames(owner, &count, &names) != KIV_ERR_NONE || !names)
        return;
    for (long i = 0; i < count; i++)
        if (names[i] && !std::strncmp(names[i]->name, "_parameter_", 11))
            object_deleteattr(owner, names[i]);
    sysmem_freeptr(names);
}

kiv_err object_parameter_dummy_attr_get(object *owner, object *attr, long *ac, atom **av)
{
    object *valueof = valueof_of(owner);
    // All mirrors share this getter, so the attribute is asked for its own name to learn which one
    // is being read.
    symbol *name = attr ? static_cast<symbol *>(object_method(attr, S("getname"))) : nullptr;
    if (!valueof || !name || std::strncmp(name->name, "_parameter_", 11) != 0)
        return KIV_ERR_GENERIC;
    // Skipping the first character turns the mirror's name into the real one: "_parameter_steps"
    // reads parameter_steps from "valueof".
    return object_attr_getvalueof(valueof, S(name->name + 1), ac, av);
}

kiv_err object_parameter_dummy_attr_set(object *owner, object *attr, long ac, atom *av)
{
    object *valueof = valueof_of(owner);
    symbol *name = attr ? static_cast<symbol *>(object_method(attr, S("getname"))) : nullptr;
    if (!valueof || !name || std::strncmp(name->name, "_parameter_", 11) != 0)
        return KIV_ERR_GENERIC;
    // The record is marked dirty before the value is passed on, whether or not the write then
    // succeeds. A record with a negative index is not marked.
    param_object *x = record_of(owner);
    if (x && x->parameter_index >= 0)
        x->parameter_dirty = 1;
    return object_attr_setvalueof(valueof, S(name->name + 1), ac, av);
}

// Despite its name it does not free the record: it detaches the owner, forgets the cached pointers
// and removes "valueof". The caches are cleared before the attribute goes, so the record does not
// keep a pointer to a deleted object. It can be called when either part is missing.
long object_parameter_free(object *owner)
{
    if (!owner)
        return 0;
    if (param_object *x = record_of(owner)) {
        detach_quietly(owner, &x->p_ob);
        x->hub_cache = nullptr;
        x->hub_cached = 0;
        x->plugdevice_cache = nullptr;
        x->plugdevice_cached = 0;
        x->valueof_cache = nullptr;
        x->valueof_cached = 0;
    }
    if (object *valueof = valueof_of(owner)) {
        detach_quietly(owner, valueof);
        object_deleteattr(owner, S("valueof"));
    }
    return 0;
}

// ---------------------------------------------------- scripting-name link

kiv_err object_parameter_scriptname_get(object *valueof, object *, long *ac, atom **av)
{
    param_object *x = kivparam::record_of_valueof(valueof);
    object *box = x && x->owner ? box_of(x->owner) : nullptr;
    symbol *name = box ? jbox_get_varname(box) : nullptr;
    return out_sym(ac, av, name);
}

kiv_err object_parameter_scriptname_set(object *valueof, object *, long ac, atom *av)
{
    param_object *x = kivparam::record_of_valueof(valueof);
    if (!x || !x->owner)
        return KIV_ERR_NONE;
    object *owner = x->owner;
    object *box = box_of(owner);
    symbol *current = box ? jbox_get_varname(box) : nullptr;
    symbol *name = nullptr;
    if (ac > 0 && av) {
        // An unchanged name ends the call here, so neither the box nor a linked long name is
        // written again. That also stops setters that call one another from going round.
        name = atom_getsym(av);
        if (name == current)
            return KIV_ERR_NONE;
    } else if (!current || !*current->name) {
        symbol *base = box ? object_classname(box) : object_classname(owner);
        // An object box has the class "newobj" whatever it holds, which would make a poor name.
        // The class of the object inside is used instead, or the text its "helpname" method writes
        // when that is not empty.
        if (base == S("newobj")) {
            base = object_classname(owner);
            if (method m = zgetfn(owner, S("helpname"))) {
                char text[kivparam::kHelpNameMax] = {0};
                kiv::fn_cast<void *(*)(object *, char *)>(m)(owner, text);
                // The owner writes into a buffer of fixed size without being told its length. The
                // last byte is set to 0 so that gensym finds an end within the 256 bytes.
                text[kivparam::kHelpNameMax - 1] = 0;
                if (text[0])
                    base = gensym(text);
            }
        }
        object *patcher = patcher_of(owner);
        // The patcher turns the base into a name that no other box in it has. Without a patcher
        // there is nothing to compare with and the base is used as it is.
        name = patcher ? jpatcher_uniqueboxname(reinterpret_cast<_jpatcher *>(patcher), base)
                       : base;
    }
    if (name && box)
        jbox_set_varname(box, name);
    // Setting the link to the 1 it already holds is not idle: object_parameter_linknames_set then
    // copies the box's new scripting name into the long name.
    if (x->parameter_linknames)
        object_attr_setlong(valueof, S("parameter_linknames"), 1);
    return KIV_ERR_NONE;
}

kiv_err object_parameter_linknames_get(object *valueof, object *, long *ac, atom **av)
{
    param_object *x = kivparam::record_of_valueof(valueof);
    return out_long(ac, av, x ? x->parameter_linknames : 0);
}

kiv_err object_parameter_linknames_set(object *valueof, object *, long ac, atom *av)
{
    param_object *x = kivparam::record_of_valueof(valueof);
    if (!x || ac < 1 || !av)
        return KIV_ERR_NONE;
    // Only a non-zero integer switches the link on; a float such as 1.0 or a symbol switches it
    // off.
    x->parameter_linknames = atom_gettype(av) == A_LONG && atom_getlong(av) != 0 ? 1 : 0;
    if (!x->parameter_linknames)
        return KIV_ERR_NONE;
    // The scripting name wins when the link is switched on: if the box has one, it becomes the
    // long name. Only an unnamed box takes the long name instead, and when both are empty neither
    // changes.
    symbol *script = object_attr_getsym(valueof, S("parameter_scriptname"));
    if (!script || !*script->name) {
        atom a;
        atom_setsym(&a, x->parameter_longname);
        if (x->parameter_longname && *x->parameter_longname->name)
            object_parameter_scriptname_set(valueof, nullptr, 1, &a);
    } else {
        object_attr_setsym(valueof, S("parameter_longname"), script);
    }
    return KIV_ERR_NONE;
}

// ------------------------------------------------------------------ path

object *parameter_jpatcher_get_box(object *patcher, long *instance)
{
    if (!patcher)
        return nullptr;
    if (object *box = jpatcher_get_box(patcher))
        return box;
    // A patcher without a box of its own may be run by another object, which it names through
    // "getassoc"; that object's box then counts as the outer box. Only in this case is *instance
    // set to 1, and it is otherwise left as it was, so the caller must set it to 0 beforehand.
    object *assoc = nullptr;
    if (zgetfn(patcher, S("getassoc")))
        object_method(patcher, S("getassoc"), &assoc);
    object *box = assoc ? box_of(assoc) : nullptr;
    if (box && instance)
        *instance = 1;
    return box;
}

// Builds the path from the inside out, putting the id of each enclosing box in front. A box
// "obj-3" in the second instance run by the object in "obj-7" gives "obj-7.2::obj-3". On an error
// along the way the part built so far is answered, after a console message.
kiv_err object_parameter_path_get(object *valueof, object *, long *ac, atom **av)
{
    param_object *x = kivparam::record_of_valueof(valueof);
    if (!x)
        return out_sym(ac, av, S(""));
    if (!x->owner)
        return KIV_ERR_GENERIC;
    object *box = box_of(x->owner);
    if (!box)
        return out_sym(ac, av, S(""));
    symbol *id = jbox_get_id(box);
    std::string path = id ? id->name : "";
    object *patcher = patcher_of(x->owner);
    for (int depth = 0; patcher; depth++) {
        // Bounds the walk, so a chain of patchers that is too deep or leads back to itself still
        // ends.
        if (depth >= PARAM_PATH_DEPTH_MAX) {
            object_error(x->owner, "error constructing path for parameter object");
            break;
        }
        long instance = 0;
        object *outer = parameter_jpatcher_get_box(patcher, &instance);
        if (!outer)
            break;
        symbol *oid = jbox_get_id(outer);
        object *held = instance ? jbox_get_object(outer) : nullptr;
        // An outer box without an id, or an instance whose box holds no object, cannot be named,
        // and a path with a gap in it would point elsewhere; the walk stops instead.
        if (!oid || !*oid->name || (instance && !held)) {
            object_error(x->owner, "error constructing path for parameter object");
            break;
        }
        std::string element = oid->name;
        if (instance && zgetfn(held, S("getindex"))) {
            // The index comes back in the method's pointer result and is read as a number. Only 1
            // and above are added as ".n"; for 0 or a negative answer the element stays the bare
            // id.
            long n = long(reinterpret_cast<intptr_t>(object_method(held, S("getindex"), patcher)));
            if (n >= 1)
                element += "." + std::to_string(n);
        }
        std::string next = element + "::" + path;
        // The length is checked before the longer path is taken over, so path keeps its last
        // accepted form when the limit is passed.
        if (next.size() > PARAM_PATH_TEXT_MAX) {
            object_error(x->owner, "error constructing path for parameter object");
            break;
        }
        path = next;
        patcher = jpatcher_get_parentpatcher(patcher);
    }
    return out_sym(ac, av, gensym(path.c_str()));
}

// The path follows from where the box sits, so a written value is accepted and ignored without an
// error.
kiv_err object_parameter_path_set(object *, object *, long, atom *)
{
    return KIV_ERR_NONE;
}

// --------------------------------------------------------- annotation name

kiv_err object_annotation_name_get(object *owner, object *, long *ac, atom **av)
{
    param_object *x = record_of(owner);
    return out_sym(ac, av, x ? x->parameter_annotation_name : S(""));
}

kiv_err object_annotation_name_set(object *owner, object *, long ac, atom *av)
{
    param_object *x = record_of(owner);
    if (!x)
        return KIV_ERR_NONE;
    // Setting it without a value clears the name to the empty symbol rather than leaving the old
    // one.
    x->parameter_annotation_name = ac > 0 && av ? atom_getsym(av) : S("");
    return KIV_ERR_NONE;
}

} // extern "C"
