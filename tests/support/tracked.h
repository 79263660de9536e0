// Test support: kernel objects that record their own free, to check who
// owns what after a container is freed.
#pragma once

#include <vector>

#include "kiv.h"

namespace kivtest {

// A tracked object: freeing it appends its id to the list tracked_freed
// reads. Tests may count messages in pings.
struct Tracked {
    object ob;
    long id;
    long pings;
};

// A new class of tracked objects under the name, with the recording free
// method; a clonable class also answers "object_clone" with a new object
// of its class whose id is the original's plus 100. The caller adds its
// own methods and registers the class.
kivclass *tracked_class_new(const char *name, bool clonable = false);

// A new tracked object of the class with the id and no pings.
Tracked *tracked_new(kivclass *c, long id);

// The ids freed since tracked_clear, in the order of freeing / sorted.
// Any thread: the list has its own lock.
std::vector<long> tracked_freed();
std::vector<long> tracked_freed_sorted();
void tracked_clear();

} // namespace kivtest
