// What the object-defaults modules share. Not part of the external
// interface.
#pragma once

#include "data/dictionary.h"
#include "kernel/kivtypes.h"

namespace kiv::files {

// The changed flag of the global defaults object.
bool defaults_changed();
void defaults_set_changed(bool changed);

// Stores a value in a dictionary as the files hold it: one atom as that
// atom, any other count as an array.
void defaults_putvalue(_dictionary *d, symbol *key, long ac, const atom *av);

// Reads every definition folder into the defaults object: the
// application's, then each enabled package's, then the user's.
void defaults_read_definitions(object *x);

// Adds the inspector's window hooks and the settings messages ("loadskin",
// "saveskin", "defaultdefaults", "dumpclass") to the "defaults" class.
void defaults_addwindowmethods(kivclass *c);

} // namespace kiv::files
