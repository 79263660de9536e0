// Elements of a document set aside as text, and made again on demand.
#include "data/jsonreader_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "kernel/atom.h"
#include "kernel/object.h"

namespace {

/* The blocks of text have mappings of their own where the system gives
 * them: a block given back leaves no hole in the heap, whose free room the
 * objects made meanwhile would not all reuse (the heap keeps its free room,
 * so such holes would add to the process's peak). */
#if defined(__linux__)
constexpr bool kOwnMappings = true;
#else
constexpr bool kOwnMappings = false;
#endif

/* A block holds this much text, or one element that is longer. */
constexpr size_t kBlockBytes = 256 * 1024;

size_t page_bytes()
{
#if defined(__linux__)
    static const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
#else
    return 1;
#endif
}

/* A new block of at least n bytes (its size in *capacity), null when memory
 * cannot be had. A block after the first of a store is filled from end to
 * end, so its pages come in one step rather than a fault each (filled);
 * the first is all a small document needs, and keeps the pages it leaves
 * untouched. */
char *block_new(size_t n, bool filled, size_t *capacity)
{
    if constexpr (kOwnMappings) {
#if defined(__linux__)
        const size_t page = page_bytes();
        *capacity = (n + page - 1) / page * page;
        void *raw = mmap(nullptr, *capacity, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | (filled ? MAP_POPULATE : 0), -1, 0);
        return raw == MAP_FAILED ? nullptr : static_cast<char *>(raw);
#endif
    }
    (void)filled;
    *capacity = n;
    return static_cast<char *>(std::malloc(n));
}

void block_free(char *data, size_t capacity)
{
    if (!data)
        return;
    if constexpr (kOwnMappings) {
#if defined(__linux__)
        munmap(data, capacity);
        return;
#endif
    }
    (void)capacity;
    std::free(data);
}

/* The room of a block past its first used bytes goes back where it can
 * without moving the text; the new capacity. */
size_t block_shrink(char *data, size_t used, size_t capacity)
{
    if constexpr (kOwnMappings) {
        const size_t page = page_bytes();
        const size_t keep = (used + page - 1) / page * page;
#if defined(__linux__)
        if (keep < capacity && munmap(data + keep, capacity - keep) == 0)
            return keep;
#endif
        return capacity;
    }
    // A block shrinks where it stands: nothing is copied.
    (void)data;
    (void)used;
    return capacity;
}

} // namespace

struct _jsonreader_aside {
    struct Entry {
        uint32_t index;    // in the element's array
        uint32_t offset;   // of its text in the store's text; it ends where the next begins
    };
    // A run of the store's text: from start, used bytes of a block of
    // capacity. An element's text lies in one block; the next block
    // begins where the one before it ends.
    struct Block {
        size_t start;
        size_t used;
        size_t capacity;
        char *data;
    };
    std::deque<Block> blocks;
    std::deque<Entry> entries;   // by index, ascending (the order they were read)
    size_t end = 0;              // where the text ends
    _jsonreader *reader = nullptr;   // made at the first take

    ~_jsonreader_aside()
    {
        for (Block &b : blocks)
            block_free(b.data, b.capacity);
        if (reader)
            object_free(reinterpret_cast<object *>(reader));
    }
};

namespace {

using Entries = std::deque<_jsonreader_aside::Entry>;

Entries::iterator find_entry(_jsonreader_aside *a, atom_long index)
{
    return std::lower_bound(
        a->entries.begin(), a->entries.end(), static_cast<uint32_t>(index),
        [](const _jsonreader_aside::Entry &e, uint32_t i) { return e.index < i; });
}

void free_block(_jsonreader_aside::Block &b)
{
    block_free(b.data, b.capacity);
    b.data = nullptr;
}

/* Room for n more bytes of text at the end of the last block; false when
 * memory runs out. The block given up keeps only what it holds. */
bool make_room(_jsonreader_aside *a, size_t n)
{
    if (!a->blocks.empty()) {
        _jsonreader_aside::Block &last = a->blocks.back();
        if (last.capacity - last.used >= n)
            return true;
        if (last.used == 0) {
            free_block(last);
            a->blocks.pop_back();
        } else {
            last.capacity = block_shrink(last.data, last.used, last.capacity);
        }
    }
    size_t capacity = 0;
    char *data = block_new(std::max(n, kBlockBytes), a->end > 0, &capacity);
    if (!data)
        return false;
    try {
        a->blocks.push_back({a->end, 0, capacity, data});
    } catch (const std::bad_alloc &) {
        block_free(data, capacity);
        return false;
    }
    return true;
}

} // namespace

namespace kiv_json {

namespace {

bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

bool aside_keep(_jsonreader_aside *a, const unsigned char *from, const unsigned char *to,
                atom_long index)
{
    const auto n = static_cast<size_t>(to - from);
    if (!a || index < 0 || index > atom_long(UINT32_MAX) || n > UINT32_MAX - a->end)
        return false;
    if (n >= 3 && memmem(from, n, "---", 3))
        return false;
    if (!make_room(a, n))
        return false;
    _jsonreader_aside::Block &block = a->blocks.back();
    const size_t offset = a->end;
    char *out = block.data + block.used;
    char *const first = out;
    // The text was read whole, so its strings close and a backslash in one
    // is always followed by the byte it escapes; between tokens the blanks
    // go, and punctuation keeps every two tokens apart. What lies between
    // blanks is copied a run at a time.
    const unsigned char *run = from;
    bool quoted = false;
    for (const unsigned char *p = from; p < to; ++p) {
        const unsigned char c = *p;
        if (quoted) {
            if (c == '\\')
                ++p;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (is_blank(c)) {
            std::memcpy(out, run, static_cast<size_t>(p - run));
            out += p - run;
            run = p + 1;
        }
    }
    std::memcpy(out, run, static_cast<size_t>(to - run));
    out += to - run;
    try {
        a->entries.push_back({static_cast<uint32_t>(index), static_cast<uint32_t>(offset)});
    } catch (const std::bad_alloc &) {
        return false;
    }
    block.used += static_cast<size_t>(out - first);
    a->end += static_cast<size_t>(out - first);
    return true;
}

void aside_clear(_jsonreader_aside *a)
{
    if (!a)
        return;
    for (_jsonreader_aside::Block &b : a->blocks)
        free_block(b);
    a->blocks.clear();
    a->entries.clear();
    a->end = 0;
}

void aside_trim(_jsonreader_aside *a)
{
    if (!a || a->blocks.empty())
        return;
    _jsonreader_aside::Block &last = a->blocks.back();
    if (last.used == 0) {
        free_block(last);
        a->blocks.pop_back();
    } else {
        last.capacity = block_shrink(last.data, last.used, last.capacity);
    }
}

} // namespace kiv_json

extern "C" {

_jsonreader_aside *jsonreader_aside_new(void)
{
    return new (std::nothrow) _jsonreader_aside;
}

void jsonreader_aside_free(_jsonreader_aside *a)
{
    delete a;
}

atom_long jsonreader_aside_count(const _jsonreader_aside *a)
{
    return a ? static_cast<atom_long>(a->entries.size()) : 0;
}

kiv_err jsonreader_aside_take(_jsonreader_aside *a, atom_long index, atom *result)
{
    if (!result)
        return KIV_ERR_GENERIC;
    atom_setlong(result, 0);
    result->type = A_NOTHING;
    if (!a || index < 0 || index > atom_long(UINT32_MAX))
        return KIV_ERR_GENERIC;
    const auto at = find_entry(a, index);
    if (at == a->entries.end() || at->index != index)
        return KIV_ERR_GENERIC;
    const size_t end = at + 1 == a->entries.end() ? a->end : (at + 1)->offset;
    // The block whose text holds the element: the last one beginning at or
    // before it.
    const auto block = std::upper_bound(a->blocks.begin(), a->blocks.end(),
                                        static_cast<size_t>(at->offset),
                                        [](size_t offset, const _jsonreader_aside::Block &b) {
                                            return offset < b.start;
                                        }) -
                       1;
    if (!a->reader && !(a->reader = jsonreader_new()))
        return KIV_ERR_GENERIC;
    return jsonreader_parse_len(a->reader, block->data + (at->offset - block->start),
                                static_cast<atom_long>(end - at->offset), result);
}

void jsonreader_aside_forget(_jsonreader_aside *a, atom_long index)
{
    if (!a || index < 0 || index > atom_long(UINT32_MAX))
        return;
    const auto at = find_entry(a, index);
    if (at == a->entries.end())
        return;
    a->end = at->offset;
    a->entries.erase(at, a->entries.end());
    // The blocks past the end go, and the last block left ends there.
    while (!a->blocks.empty() && a->blocks.back().start >= a->end) {
        free_block(a->blocks.back());
        a->blocks.pop_back();
    }
    if (!a->blocks.empty())
        a->blocks.back().used = a->end - a->blocks.back().start;
}

void jsonreader_aside_forgetupto(_jsonreader_aside *a, atom_long index)
{
    if (!a || index < 0)
        return;
    while (!a->entries.empty() && atom_long(a->entries.front().index) <= index)
        a->entries.pop_front();
    if (a->entries.empty()) {
        kiv_json::aside_clear(a);
        return;
    }
    // The blocks whose text all comes before the first element left go.
    const size_t first = a->entries.front().offset;
    while (!a->blocks.empty() && a->blocks.front().start + a->blocks.front().used <= first) {
        free_block(a->blocks.front());
        a->blocks.pop_front();
    }
}

} // extern "C"
