// Shared between the files of the parameter record: its attribute table
// and small helpers for reading atoms into bounded texts.
#pragma once

#include "params/param_object.h"

#include <string>
#include <utility>
#include <vector>

namespace kivparam {

// Adds the record's attributes to its class, in their published order.
void add_attributes(kivclass *c);

// The atoms' text as one line (symbols unescaped), cut to at most max
// bytes on a UTF-8 character boundary.
std::string atoms_text(long ac, const atom *av, size_t max);

// Cuts text to at most max bytes without splitting a UTF-8 character.
void cut_utf8(std::string &text, size_t max);

// Re-applies the type rules to the owner's attributes (the parameter_type
// setter with the record's own type).
void apply_type_rules(param_object *x, bool type_changed);

// Sets the "disabled" attribute-attribute of the named parameter
// attribute on the owner's valueof attribute and on the owner's mirror.
void set_disabled(param_object *x, const char *attrname, bool disabled);

// ------------------------------------------------- the valueof attribute

// How an accessor of a parameter attribute of "valueof" works: None keeps
// its value in the attribute, Field reads and writes the record field of
// that name (as an integer, float or symbol), Forward passes all atoms to
// the record's attribute of that name, Own has an algorithm of its own.
enum class VKind { None, FieldInt, FieldFloat, FieldSym, Forward, Own };

// One parameter attribute of "valueof", in the order it is added.
struct ValueofAttrDef {
    const char *name;
    const char *type;      // the kernel's attribute type
    bool readonly_flag;    // takes 0x200 when the record is read-only
    VKind kind;
    const char *label;     // null: none (translated when added)
    int order;             // -1: none
    int save;              // -1: none
    const char *def;       // "default" text; null: none; "" the empty symbol
    std::vector<std::pair<const char *, const char *>> other; // name, text
};

// The definition of that parameter attribute, or null.
const ValueofAttrDef *valueof_attr_def(const char *name);
const std::vector<ValueofAttrDef> &valueof_attr_defs();

// The owner's patcher ("#P") and box ("#B"), or null.
object *owner_patcher(object *owner);
object *owner_box(object *owner);

// Hands one atom to a getter's caller (its own array, else a new one).
kiv_err out_one_atom(long *ac, atom **av, const atom &a);

// The owner's record ("_parameter"), or null.
param_object *record_of(object *owner);

// The owner a "valueof" attribute object stands for (its
// `parameter_owner`), and that owner's record; null without.
object *owner_of_valueof(object *valueof);
param_object *record_of_valueof(object *valueof);

// The accessors every parameter attribute of "valueof" shares: they
// dispatch on the attribute's name and kind.
kiv_err valueof_attr_get(object *valueof, object *attr, long *ac, atom **av);
kiv_err valueof_attr_set(object *valueof, object *attr, long ac, atom *av);

} // namespace kivparam
