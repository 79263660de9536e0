// A real box that holds one subpatcher and can show it inside itself, for
// the tests of tabs and of the messages of a patcher shown in a box.
#pragma once

#include "kiv.h"

namespace ptest {

// A box of the patcher at (x, y), 50 x 20, with the box layer's attributes
// ("patching_rect", ...) and "bgcolor". It answers "candisplayview" with 1
// and frees its subpatcher with itself. Freed with its patcher.
_jbox *view_box(_jpatcher *p, double x, double y);

// A new subpatcher named name, held by a new view box of p at (x, y) and
// put in it by "imbed".
_jpatcher *boxed_subpatcher(_jpatcher *p, double x, double y, const char *name);

// Gives the box of sub its box-view record, shown (visible) with the
// background mode.
void show_in_box(_jpatcher *sub, char bgmode);

} // namespace ptest
