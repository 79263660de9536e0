// A cord class for patcher benchmarks that run without the cord layer:
// "jpatchline" in "nobox", made from (patcher, source box, outlet,
// destination box, inlet) and linked into the patcher; freeing it unlinks
// it. The patcher makes its cords through this name.
#pragma once

#include "kiv.h"

namespace kivbench {

// Registers the class unless one of that name exists; the class either
// way. Main thread, after jpatcher_init.
kivclass *cord_class();

} // namespace kivbench
