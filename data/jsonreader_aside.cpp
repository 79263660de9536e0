// Elements of a document set aside as text, and made again on demand.
#include "data/jsonreader_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernel/atom.h"
#include "kernel/object.h"

struct _jsonreader_aside {
    struct Entry {
        uint32_t index;    // in the element's array
        uint32_t offset;   // of its text in text; it ends where the next begins
    };
    std::string text;      // the elements' texts one after the other
    std::vector<Entry> entries;   // by index, ascending (the order they were read)
    _jsonreader *reader = nullptr;   // made at the first take

    ~_jsonreader_aside()
    {
        if (reader)
            object_free(reinterpret_cast<object *>(reader));
    }
};

namespace {

/* Room a store keeps unused rather than copy what is left into a smaller
 * block (jsonreader_aside_forget). */
constexpr size_t kForgetSlack = 64 * 1024;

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
    if (!a || index < 0 || index > atom_long(UINT32_MAX) || n > UINT32_MAX - a->text.size())
        return false;
    if (n >= 3 && memmem(from, n, "---", 3))
        return false;
    const size_t offset = a->text.size();
    try {
        // The text was read whole, so its strings close and a backslash in
        // one is always followed by the byte it escapes; between tokens the
        // blanks go, and punctuation keeps every two tokens apart.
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
                a->text.append(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
                run = p + 1;
            }
        }
        a->text.append(reinterpret_cast<const char *>(run), static_cast<size_t>(to - run));
        a->entries.push_back({static_cast<uint32_t>(index), static_cast<uint32_t>(offset)});
    } catch (const std::bad_alloc &) {
        a->text.resize(offset);
        return false;
    }
    return true;
}

void aside_clear(_jsonreader_aside *a)
{
    if (!a)
        return;
    a->text.clear();
    a->entries.clear();
}

void aside_trim(_jsonreader_aside *a)
{
    if (!a)
        return;
    try {
        a->text.shrink_to_fit();
        a->entries.shrink_to_fit();
    } catch (const std::bad_alloc &) {
        // Only the room to spare stays.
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
    const auto at = std::lower_bound(
        a->entries.begin(), a->entries.end(), static_cast<uint32_t>(index),
        [](const _jsonreader_aside::Entry &e, uint32_t i) { return e.index < i; });
    if (at == a->entries.end() || at->index != index)
        return KIV_ERR_GENERIC;
    const size_t end = at + 1 == a->entries.end() ? a->text.size() : (at + 1)->offset;
    if (!a->reader && !(a->reader = jsonreader_new()))
        return KIV_ERR_GENERIC;
    return jsonreader_parse_len(a->reader, a->text.data() + at->offset,
                                static_cast<atom_long>(end - at->offset), result);
}

void jsonreader_aside_forget(_jsonreader_aside *a, atom_long index)
{
    if (!a || index < 0 || index > atom_long(UINT32_MAX))
        return;
    const auto at = std::lower_bound(
        a->entries.begin(), a->entries.end(), static_cast<uint32_t>(index),
        [](const _jsonreader_aside::Entry &e, uint32_t i) { return e.index < i; });
    if (at == a->entries.end())
        return;
    a->text.resize(at->offset);
    a->entries.erase(at, a->entries.end());
    // Given back each time half is left: the copies add up to less than
    // the store, and the objects being made meanwhile reuse the room.
    const size_t entry = sizeof(_jsonreader_aside::Entry);
    if (a->text.capacity() > 2 * a->text.size() + kForgetSlack ||
        a->entries.capacity() * entry > 2 * a->entries.size() * entry + kForgetSlack)
        kiv_json::aside_trim(a);
}

} // extern "C"
