// A hint that a cache line will be read soon. C++ only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv {

// The bytes of a cache line: the step of reading memory ahead.
constexpr uintptr_t kCacheLineBytes = 64;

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

// Starts loading every line of [from, to), from the start of the line
// holding from. Reads nothing. Any thread.
inline void prefetch_lines(uintptr_t from, uintptr_t to)
{
    for (from &= ~(kCacheLineBytes - 1); from < to; from += kCacheLineBytes)
        prefetch(reinterpret_cast<const void *>(from));
}

// The lines of a record from its start to the end of its first `bytes`:
// records are carved on 16-byte steps, so a field a few words in may lie
// on the line after the record's first, and a walk that reads it waits
// for memory anyway when only the record's address was asked for.
inline void prefetch_record(const void *record, size_t bytes)
{
    const auto from = reinterpret_cast<uintptr_t>(record);
    prefetch_lines(from, from + bytes);
}

// The memory run of one element of a tree carved in order (a parsed
// document, a saved patcher: kernel/sysmem_internal.h). Its records were
// made one after the other, so they lie from the element's object up to
// the next element's; fetched in address order, their misses overlap
// without waiting on the pointers that lead to them. Sets [*from, *to),
// from aligned to its line; false, setting nothing, when next does not lie
// a plausible distance above object (the elements were not carved in order,
// or lie in other blocks of memory).
inline bool carved_run(const void *object, const void *next, uintptr_t *from, uintptr_t *to)
{
    // The longest run taken for one element: a parsed box with its holder
    // is some 5 KB, a saved one 3 KB, a cord 2 to 4 KB.
    constexpr uintptr_t kRunMax = 16 * 1024;
    const auto start = reinterpret_cast<uintptr_t>(object) & ~(kCacheLineBytes - 1);
    const auto end = reinterpret_cast<uintptr_t>(next);
    if (!object || end <= start || end - start > kRunMax)
        return false;
    *from = start;
    *to = end;
    return true;
}

}  // namespace kiv
