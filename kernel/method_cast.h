// Casts between Kiv's generic `method` pointer and function pointers of any
// other type. Methods are stored as one generic type and called through the
// exact type of their arguments; the cast goes through `void (*)(void)`,
// the one function type that converts both ways without a warning.
// C++ only: the C interface declares `method` itself.
#pragma once

#include "kernel/kivtypes.h"

namespace kiv {

template <typename F>
inline method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)(void)>(f));
}

template <typename F>
inline F fn_cast(method m)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(m));
}

}  // namespace kiv
