// What the transport (params/itm.cpp) and the time units
// (params/itm_units.cpp) share inside the params folder.
#pragma once

#include "params/itm.h"

namespace kiv::itm {

// The event-context class of a running transport event.
constexpr int64_t kEventContextTransport = 11;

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

// The scheduler time (ms) at which x reaches tick `ticks`: from its sync
// point with the internal source, from now with another. Any double; the
// callers clamp it.
double tick_time(::itm *x, double ticks);

// The time of x's scheduler (ms).
double transport_now(::itm *x);

// Tick clocks and event lists of a transport (params/itmclock.cpp): made
// with it (its two kernel clocks, the lists' index), freed with it (its
// clocks left not installed), moved by a seek from tick a to b.
bool events_attach(::itm *x);
void events_free(::itm *x);
void events_seek(::itm *x, double a, double b);

// Whether any event lies in a list of x (a seek of a transport without
// events may come from any thread).
bool events_any(::itm *x);

// The classes "itmclock", "time" and "itm_interface"; false when one
// cannot be made.
bool itmclock_initclass();
bool time_initclass();

} // namespace kiv::itm
