// Sound files built byte by byte for the tests: chunks, forms and AU
// headers of any shape, right or deliberately wrong, so that no binary
// fixture is needed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/smallutils.h"

namespace soundbytes {

struct Bytes {
    std::string b;

    Bytes &be16(uint32_t v)
    {
        b += char(v >> 8);
        b += char(v);
        return *this;
    }
    Bytes &be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
    Bytes &le16(uint32_t v)
    {
        b += char(v);
        b += char(v >> 8);
        return *this;
    }
    Bytes &le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
    Bytes &text(const std::string &s)
    {
        b += s;
        return *this;
    }
    Bytes &fill(size_t n, char c = 0)
    {
        b.append(n, c);
        return *this;
    }
    Bytes &ext80(double v)
    {
        unsigned char e[10];
        double_to_ieee_80(v, e);
        b.append(reinterpret_cast<const char *>(e), 10);
        return *this;
    }
    Bytes &add(const Bytes &o)
    {
        b += o.b;
        return *this;
    }
    size_t size() const { return b.size(); }
};

// A chunk: identifier, size (of the body, or the size given), body, and a
// pad byte after an odd body unless told not to.
inline Bytes chunk(const std::string &id, const Bytes &body, bool little, int64_t size = -1,
                   bool pad = true)
{
    Bytes c;
    c.text(id);
    const uint32_t n = size < 0 ? uint32_t(body.size()) : uint32_t(size);
    little ? c.le32(n) : c.be32(n);
    c.add(body);
    if (pad && (body.size() & 1))
        c.fill(1);
    return c;
}

inline Bytes form(const std::string &type, const Bytes &chunks, int64_t size = -1)
{
    return chunk("FORM", Bytes{}.text(type).add(chunks), false, size);
}

inline Bytes riff(const std::string &type, const Bytes &chunks, int64_t size = -1)
{
    return chunk("RIFF", Bytes{}.text(type).add(chunks), true, size);
}

// A "COMM" body; a compression type makes it the AIFC form (with an empty
// counted name).
inline Bytes comm(int channels, uint32_t frames, int bits, double rate, const std::string &type = "")
{
    Bytes c;
    c.be16(uint32_t(channels) & 0xFFFF).be32(frames).be16(uint32_t(bits)).ext80(rate);
    if (!type.empty())
        c.text(type).fill(2);
    return c;
}

inline Bytes ssnd(const Bytes &samples, uint32_t offset = 0)
{
    return Bytes{}.be32(offset).be32(0).fill(offset).add(samples);
}

// A "fmt " body: the 16 basic bytes, then for the extensible tag the
// extension (size, valid bits, mask, sub-format) cut to length bytes.
inline Bytes fmt(uint16_t tag, int channels, uint32_t rate, int bits, size_t length = 16,
                 const std::string &subformat = "")
{
    const uint32_t align = uint32_t(channels) * uint32_t((bits + 7) / 8);
    Bytes f;
    f.le16(tag).le16(uint32_t(channels) & 0xFFFF).le32(rate).le32(rate * align).le16(align).le16(
        uint32_t(bits));
    if (length > 16) {
        f.le16(22).le16(uint32_t(bits)).le32(0x3F).text(subformat);
        while (f.size() < length)
            f.fill(1);
        f.b.resize(length);
    }
    return f;
}

// The sub-format identifiers as stored in a file, by plain format tag.
inline std::string subformat(uint16_t tag)
{
    return Bytes{}
        .le32(tag)
        .le16(0x0000)
        .le16(0x0010)
        .text(std::string("\x80\x00\x00\xAA\x00\x38\x9B\x71", 8))
        .b;
}

inline Bytes au(uint32_t offset, uint32_t size, uint32_t encoding, uint32_t rate,
                uint32_t channels)
{
    return Bytes{}.text(".snd").be32(offset).be32(size).be32(encoding).be32(rate).be32(channels);
}

inline void write(const std::filesystem::path &path, const Bytes &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.b;
}

} // namespace soundbytes
