// What the preferences modules share. Not part of the external interface.
#pragma once

#include "kernel/kivtypes.h"

namespace kiv::files {

// Whether two atom lists hold the same count of atoms of the same types
// and values (numbers exactly, symbols and objects by identity).
bool atoms_equal(long n, const atom *a, long m, const atom *b);

// Remembers the application object's class (preferences_kivclass).
void preferences_setclass(kivclass *c);

// The object bound to "kiv" when it is of the preferences class, or null.
object *preferences_appobject();

// The accessors of on/off keys.
method option_getter();
method option_setter();

// Frees the watcher, the kept dictionaries and the clients (tests).
void preferences_reset();

} // namespace kiv::files
