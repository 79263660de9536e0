// Stand-ins for the classes that hold patchers or show them, until their
// own layers exist.
//
// - "patcherview" (namespace "nobox"), when no other class has that name:
//   a view that records every message it is sent. Typed messages arrive
//   with their atoms; "notify" (the kernel's notification call) is
//   recorded as "notify" with the atoms message, sender and data.
// - "poly~" (namespace "box"), when no other class has that name: holds N
//   patchers (its first argument, default 1, at most 64), made while
//   "__poly~__" is bound to it, each with the poly~ as associated owner.
//   It answers "subpatcher" (index) with them and "parentpatcher" with the
//   patcher that was being filled when it was made.
#pragma once

#include <string>
#include <vector>

#include "kiv.h"

namespace kivtest {

struct RecordedMessage {
    std::string selector;
    std::vector<atom> atoms; // symbols, numbers and object pointers as sent
};

struct PatcherTestView {
    object ob;
    weakref *patcher;                   // the patcher it is linked to, or null
    std::vector<RecordedMessage> *log;  // owned
};

struct PolyStandIn {
    object ob;
    std::vector<object *> *voices;      // owned patchers
    weakref *parent;                    // "#P" at creation, or null
};

// Registers both classes (once per program).
void register_patcher_test_views();

// A new recording view linked into the patcher's view list (appended).
// Free it with object_free, which unlinks it. Main thread.
PatcherTestView *make_test_view(_jpatcher *p);

// The selectors the view received, in order.
std::vector<std::string> recorded_selectors(const PatcherTestView *v);

} // namespace kivtest
