// Shared between the files of the parameter record: its attribute table
// and small helpers for reading atoms into bounded texts.
#pragma once

#include "params/param_object.h"

#include <string>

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

} // namespace kivparam
