// Kernel classes whose messages are all called directly (code 9) list them
// in one table; this adds such a table to a class. Not part of the external
// interface.
#pragma once

#include <cstddef>

#include "kernel/class.h"

namespace kiv {

struct direct_method {
    const char *name;
    method fn;
};

// Adds every message of the table to the class, in table order.
template <size_t N>
inline void class_adddirectmethods(kivclass *c, const direct_method (&table)[N])
{
    for (const direct_method &m : table)
        class_addmethod(c, m.fn, m.name, A_CANT, 0);
}

} // namespace kiv
