// What the transport (params/itm.cpp) and the time units
// (params/itm_units.cpp) share inside the params folder.
#pragma once

#include "params/itm.h"

namespace kiv::itm {

// The note-value table: made once (any thread), read-only afterwards.
void notevalues_init();

// Ticks of a note-value name at 480 a quarter note; false when the name is
// not in the table.
bool notevalue_ticks(symbol *name, double *ticks);

// The name of a note value of exactly those ticks (at 480), or null.
symbol *notevalue_name(double ticks);

// A double as a long, saturating at the long range; NaN reads as 0. Every
// conversion of outside numbers into counts goes through it.
long to_long(double v);

} // namespace kiv::itm
