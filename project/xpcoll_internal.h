// Byte order and tags shared by the collective reader and writer.
#pragma once

#include <cstdint>
#include <string>

#include "kernel/utils.h"
#include "project/xpcoll.h"

namespace kiv_xpcoll {

// A four-character tag as the 32-bit value stored big-endian in the file.
constexpr uint32_t tag(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
           uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
}

inline void store32(unsigned char *b, uint32_t v)
{
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}

inline uint32_t load32(const unsigned char *b)
{
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// The lookup key of a name: ASCII letters lowered, every other byte kept,
// so a key and its name have the same length.
inline std::string lowered(const std::string &name)
{
    std::string key(name);
    lower_string(key.data());
    return key;
}

// A read-only handle on the entry's bytes (a window of the memory image, or
// the collective file opened again and confined to the entry), taking no
// reference: for reads that end before the caller returns, such as the
// parts of a bundle being rebuilt. 0, or -1.
long open_entry_bytes(_xpcoll *x, _xpcentry *e, sysfile **out);

// The open-collective side of making and freeing: a new collective joins
// the open collectives and gets its temporary folder; a freed one leaves
// them and gives its volume number and folder back.
void opened(_xpcoll *x);
// The messages of the class "xpcoll".
void add_messages(kivclass *c);
void closing(_xpcoll *x);

} // namespace kiv_xpcoll
