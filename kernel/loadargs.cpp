// The load counter and the packing of a load's argument list.
#include "kernel/loadargs.h"

#include <atomic>

#include "kernel/atom.h"
#include "kernel/symbol.h"

namespace {

// Builds the ten-atom argument lists of loads: argpad puts a number drawn from this counter in
// front of copied and padded arguments, while crosshatch writes symbols only.
std::atomic<atom_long> s_loadcounter{LOADCOUNTER_FIRST};

} // namespace

extern "C" {

long g_kiv_no_unlock = 0;

atom_long loadcounter_next(void)
{
    // fetch_add answers the value before the addition, so the first caller gets LOADCOUNTER_FIRST
    // itself.
    return s_loadcounter.fetch_add(1, std::memory_order_relaxed);
}

void argpad(long argc, const atom *argv, long *count, atom *atoms)
{
    if (!atoms)
        return;
    atom_setlong(&atoms[0], loadcounter_next());
    if (!argv)
        argc = 0;
    for (long i = 1; i < LOADARGS_COUNT; ++i) {
        // With argc 2, elements 1 and 2 are copied and 3 to 9 become 0.
        if (i <= argc)
            atoms[i] = argv[i - 1];
        else
            atom_setlong(&atoms[i], 0);
    }
    if (count)
        *count = LOADARGS_COUNT;
}

void crosshatch(atom *atoms)
{
    if (!atoms)
        return;
    char name[3] = {'#', '0', 0};
    for (long i = 0; i < LOADARGS_COUNT; ++i) {
        name[1] = static_cast<char>('0' + i);
        atom_setsym(&atoms[i], gensym(name));
    }
}

} // extern "C"
