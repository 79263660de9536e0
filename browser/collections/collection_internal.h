// What the two halves of the collections share (collection.cpp holds the
// objects, collection_files.cpp the places they are stored).
#pragma once

#include <vector>

#include "browser/collections/collection.h"

namespace kiv::collections {

// The manager tells its clients message with the name symbol as data.
void notify(const char *message, symbol *name);

// Moves the atoms of from (an owning array, freed here) to the end of into;
// into owns their objects afterwards. With a null into, from is freed.
void adopt_atoms(_atomarray *into, _atomarray *from);

// A new empty atom array that owns the objects of its atoms.
_atomarray *owning_array();

// The names in a new array the caller frees with sysmem_freeptr; null when
// there are none.
symbol **copy_names(const std::vector<symbol *> &names);

} // namespace kiv::collections
