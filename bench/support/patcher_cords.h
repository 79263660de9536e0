// A cord class and a box class for patcher benchmarks that run without the cord layer:
// "jpatchline" in "nobox", made from (patcher, source box, outlet,
// destination box, inlet) and linked into the patcher; freeing it unlinks
// it. The patcher makes its cords through this name.
#pragma once

#include "kiv.h"

namespace kivbench {

// Registers the class unless one of that name exists; the class either
// way. Main thread, after jpatcher_init.
kivclass *cord_class();

// A box class for patcher benchmarks that run without the box layer: the
// box head alone, with its extension store; freeing a box unlinks it.
// Made and registered in "box" under the name; with rect, the box has the
// attribute "patching_rect" as a plain value (setting it tells nobody).
// Main thread, after jpatcher_init, once per name.
kivclass *bench_box_class(const char *name, bool rect);

// A new box of such a class linked into p as its next "obj-N", at cell i
// of a grid of 100 columns of 40 x 30 cells, 30 x 20 each.
_jbox *bench_box_new(kivclass *c, _jpatcher *p, long i);

} // namespace kivbench
