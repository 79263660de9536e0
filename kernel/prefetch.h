// A hint that a cache line will be read soon. C++ only.
#pragma once

namespace kiv {

// Starts loading the cache line holding p, so that several misses wait for
// memory together rather than one after another. Reads nothing, faults on
// nothing, and p may be any address (freed, null). GCC silently drops its
// own prefetch builtin for some shapes of address (a table slot found
// through its page, with the index masked first, for one), so the
// instruction is written out where the target has one, and every prefetch
// goes through here. Any thread.
inline void prefetch(const void *p)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 (%0)" : : "r"(p));
#elif defined(__aarch64__)
    asm volatile("prfm pldl1keep, [%0]" : : "r"(p));
#else
    __builtin_prefetch(p);
#endif
}

}  // namespace kiv
