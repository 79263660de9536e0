/*
 * The cords at a box, for the layers that change or free them one by one.
 * C++ only.
 */
#ifndef KIV_PATCHER_BOXLINES_H
#define KIV_PATCHER_BOXLINES_H

#include <vector>

#include "patcher/jbox.h"
#include "patcher/jpatcher.h"

namespace kiv_patcher {

/* The cords of x with b at one end, outgoing first, each once (a cord from
 * b to itself is among the outgoing), from the patcher's lists of the box's
 * cords: a few, however many cords the patcher has. Copied, so that
 * updating or freeing one (which changes those lists) cannot disturb a walk
 * over them. Empty for a null patcher or box. Main thread. May throw
 * std::bad_alloc. */
std::vector<_jpatchline *> lines_at(_jpatcher *x, _jbox *b);

} // namespace kiv_patcher

#endif
