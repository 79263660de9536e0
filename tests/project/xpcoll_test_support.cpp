/*
 * Builds collective images as big-endian byte strings and opens them with the collective reader.
 * Pieces nest: value and text wrap a body in a chunk, dire joins such chunks into one directory
 * entry, and image lays out header, data and directory. open_image passes the bytes to the reader,
 * and entries and entry_bytes then look at what it loaded.
 */
#include "xpcoll_test_support.h"

#include "project/xpcoll_internal.h"

#include <cstring>

namespace xpcolltest {

std::string be32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char(v >> (24 - 8 * i));
    return s;
}

std::string be64(uint64_t v)
{
    return be32(uint32_t(v >> 32)) + be32(uint32_t(v));
}

std::string chunk_sized(const std::string &tag, uint32_t size, const std::string &body)
{
    return tag + be32(size) + body;
}

std::string chunk(const std::string &tag, const std::string &body)
{
    // The 8 is the tag plus the size field, so a value chunk has size 12.
    return chunk_sized(tag, uint32_t(8 + body.size()), body);
}

std::string value(const std::string &tag, uint32_t v)
{
    return chunk(tag, be32(v));
}

std::string text(const std::string &tag, const std::string &s)
{
    // One NUL goes in before the padding: "abc" gives a 4-byte body, "abcd" an 8-byte one.
    std::string body = s + '\0';
    while (body.size() % 4)
        body += '\0';
    return chunk(tag, body);
}

std::string image(const std::string &data, const std::vector<std::string> &dires)
{
    std::string dir;
    for (const std::string &d : dires)
        dir += d;
    // The header chunk is 16 bytes, so 16 is both the offset of the first data byte and the base
    // for finding "dlst".
    return chunk("kv@c", be64(16 + data.size())) + data + chunk("dlst", dir);
}

std::string dire(const std::string &name, uint32_t offset, uint32_t size, const std::string &type,
                 uint32_t flags)
{
    return chunk("dire", chunk("type", type) + text("fnam", name) + value("sz32", size) +
                             value("of32", offset) + value("vers", 0) + value("flag", flags) +
                             value("mdat", 0));
}

_xpcoll *open_image(const std::string &bytes, long *result, const char *name)
{
    *result = -99;
    char *copy = static_cast<char *>(sysmem_newptr(long(bytes.size() + 1)));
    std::memcpy(copy, bytes.data(), bytes.size());
    sysfile *f = nullptr;
    if (sysfile_openptrsize(copy, int64_t(bytes.size()), 0, &f) != 0)
        return nullptr;
    // When this gives null, *result is still -99, which tells "never loaded" from a loader's
    // answer.
    _xpcoll *x = xpcoll_new(name, XPCOLL_FOLDER_MEMORY, f, 10);
    if (x)
        *result = xpcoll_loaddirectory(x);
    return x;
}

kiv_handle handle_of(const std::string &bytes)
{
    kiv_handle h = sysmem_newhandle(long(bytes.size()));
    if (!bytes.empty())
        std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

std::vector<_xpcentry *> entries(_xpcoll *x)
{
    std::vector<_xpcentry *> out;
    for (atom_long i = 0; i < linklist_getsize(x->entries); ++i)
        out.push_back(static_cast<_xpcentry *>(linklist_getindex(x->entries, i)));
    return out;
}

std::string entry_bytes(_xpcoll *x, _xpcentry *e)
{
    sysfile *f = nullptr;
    if (kiv_xpcoll::open_entry_bytes(x, e, &f) != 0)
        return "<unopened>";
    std::string out(e->size, '\0');
    int64_t n = e->size;
    if (n > 0)
        sysfile_read(f, &n, out.data());
    // A short read shortens the string instead of leaving NULs at its end.
    out.resize(size_t(n));
    sysfile_close(f);
    return out;
}

} // namespace xpcolltest
