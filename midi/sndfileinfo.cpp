// Sound-file headers: the chunk parsers of AIFF/AIFC and WAVE, the AU
// header, and the three header writers.
#include "midi/sndfileinfo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "files/fileops.h"
#include "files/filetype.h"
#include "kernel/post.h"
#include "kernel/smallutils.h"
#include "kernel/sysmem.h"

namespace {

// Packs four letters with the first in the top byte, so "FORM" becomes 0x464F524D and compares
// directly with be32 of the file's bytes on any host. The array of five (four letters and the
// terminator) makes a code of another length fail to compile.
constexpr uint32_t code(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
           uint32_t(uint8_t(c[2])) << 8 | uint32_t(uint8_t(c[3]));
}

// At most this much of a "COMM" chunk is read (its header included): the
// fields and the compression type; the counted name after it is skipped.
constexpr int64_t kCommReadBytes = 32 - 8;
// Channels (2), frames (4), bits (2) and the 80-bit rate (10); an AIFC chunk adds the four-byte
// compression type, which makes 22.
constexpr int64_t kCommMinBytes = 18;
constexpr int64_t kCommWithTypeBytes = 22;
// A "fmt " chunk longer than this is refused; shorter than the basic
// fields it cannot be read.
constexpr int64_t kFmtMaxBytes = 44;
constexpr int64_t kFmtMinBytes = 16;
// Where an extensible "fmt " keeps its sub-format, and its end.
constexpr int64_t kFmtSubFormatAt = 24;
// The sub-format at 24 is a 16-byte identifier, and 24 + 16 = 40.
constexpr int64_t kFmtExtensibleBytes = 40;
constexpr uint16_t kWaveExtensible = 0xFFFE;
constexpr int64_t kAuHeaderBytes = 24;
// A data size of all ones in an AU header means "not known"; au_parseheader then takes the rest of
// the file.
constexpr uint32_t kAuSizeUnknown = 0xFFFFFFFFu;
constexpr size_t kFileNameBytes = sizeof(sndfile_info_record::filename);
// The version stamp of an AIFC "FVER" chunk.
constexpr uint32_t kAifcVersion = 0xA2805140u;

uint16_t be16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const unsigned char *p)
{
    // Widened to uint32_t before the shift, since a byte of 0x80 or more shifted by 24 as an int
    // would reach the sign bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t le16(const unsigned char *p) { return uint16_t(p[1] << 8 | p[0]); }
uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Reads of exactly n bytes at a position of the open file.
struct Source {
    sysfile *file;
    int64_t length;

    bool read(int64_t at, void *dst, int64_t n) const
    {
        // Compares n with what is left instead of adding at + n, so a very large n cannot overflow
        // the sum. It relies on length not being negative, which open_source checks.
        if (at < 0 || n < 0 || n > length - at)
            return false;
        if (sysfile_setpos_64(file, SYSFILE_FROMSTART, at) != 0)
            return false;
        int64_t count = n;
        const long err = sysfile_read(file, &count, dst);
        // An end-of-file result still counts as success when all n bytes came, as with a read that
        // ends on the last byte of the file.
        return count == n && (err == 0 || err == SYSFILE_ERR_EOF);
    }
};

bool open_source(sysfile *file, Source &src)
{
    if (!file)
        return false;
    src.file = file;
    return sysfile_geteof_64(file, &src.length) == 0 && src.length >= 0;
}

// Bit depth to whole bytes of one sample.
long bytes_for_bits(long bits) { return (bits + 7) / 8; }

// The sample rate as an integer, or false for one no user can divide by
// or one an integer cannot hold.
bool whole_rate(double rate, int32_t &out)
{
    // The limit is tested before the conversion, because turning a double that does not fit into
    // int32_t is undefined. NaN and infinity fail isfinite.
    if (!std::isfinite(rate) || rate > double(std::numeric_limits<int32_t>::max()))
        return false;
    // Cut before the zero test, so 0.5 is refused as 0 while 44100.9 passes as 44100.
    const double cut = std::trunc(rate);
    if (cut <= 0)
        return false;
    out = int32_t(cut);
    return true;
}

// Walks the chunks of a RIFF or FORM file. Each chunk, header and data,
// must lie inside its parent (the form, or the file around it); the pad
// byte after an odd chunk at its parent's end may be missing. Fewer than a
// header's bytes at the end of the file are ignored.
template <typename Handler>
long walk_chunks(const Source &src, bool little_endian, Handler &&handle)
{
    int64_t pos = 0;
    // -1 means the walk is at the top level of the file; any other value is the end of the form
    // being walked.
    int64_t form_end = -1;
    for (;;) {
        // At the end of a form the walk returns to the top level, so chunks after it are handled
        // too and a further form can open.
        if (form_end >= 0 && pos >= form_end)
            form_end = -1;
        const int64_t limit = form_end >= 0 ? form_end : src.length;
        // Too little room for a header is a normal end at the top level but an error inside a
        // form, whose exact end was dealt with above. An empty file thus returns 0 without one
        // handler call, so a result of 0 does not prove that a format chunk was seen.
        if (limit - pos < 8)
            return form_end >= 0 ? -1 : 0;
        unsigned char head[8];
        if (!src.read(pos, head, 8))
            return -1;
        const uint32_t id = be32(head);
        // Identifiers are read as big-endian in both formats; just the size follows the file's
        // byte order. The unsigned 32-bit value goes into 64 bits, so it cannot turn negative.
        const int64_t size = little_endian ? le32(head + 4) : be32(head + 4);
        const int64_t data = pos + 8;
        if (size > limit - data)
            return -1;
        // Tested at the top level only: a form inside a form goes to the handler like any other
        // chunk.
        const bool container = form_end < 0 && id == (little_endian ? code("RIFF") : code("FORM"));
        if (container) {
            if (size < 4)
                return -1;
            unsigned char type[4];
            if (!src.read(data, type, 4))
                return -1;
            if (handle.form(be32(type)) != 0)
                return -1;
            // The size counts the four type bytes. A form at 0 with size 100 has data at 8, ends
            // at 108, and its first inner chunk starts at 12.
            form_end = data + size;
            pos = data + 4;
            continue;
        }
        if (handle.chunk(id, data, size) != 0)
            return -1;
        // Chunks start on even distances: data at 20 with size 5 puts the next header at 26. The
        // limit holds the position back when the pad byte is missing, so the test for the form's
        // end still works.
        pos = std::min(data + size + (size & 1), limit);
    }
}

// A new block of at least min bytes holding the chunk (header included).
unsigned char *copy_chunk(const Source &src, int64_t data, int64_t size, long min)
{
    // The minimum gives a short chunk room for the fixed fields that the callers convert, and the
    // cleared memory makes absent fields zero.
    const int64_t total = std::max<int64_t>(min, size + 8);
    if (total > std::numeric_limits<long>::max())
        return nullptr;
    auto *block = static_cast<unsigned char *>(sysmem_newptrclear(long(total)));
    if (!block)
        return nullptr;
    // Starts at the chunk's header, so each offset in the block is 8 more than in the chunk data.
    // On success the caller owns the block and frees it with sysmem_freeptr.
    if (!src.read(data - 8, block, size + 8)) {
        sysmem_freeptr(block);
        return nullptr;
    }
    return block;
}

void host16(unsigned char *p)
{
    // Converts in place, through memcpy because the fields of a marker list can lie at odd
    // addresses.
    const int16_t v = int16_t(be16(p));
    std::memcpy(p, &v, 2);
}

void host32(unsigned char *p)
{
    const int32_t v = int32_t(be32(p));
    std::memcpy(p, &v, 4);
}

void replace_block(void *&slot, void *block)
{
    // A repeated chunk replaces the earlier block, so the last one wins. The slot must hold null
    // or an allocated block, not a caller's request value, as it is freed here.
    if (slot)
        sysmem_freeptr(slot);
    slot = block;
}

// The AIFF chunk handler: aiff_readchunk's work, with the caller's wishes
// for the instrument and marker chunks.
struct AiffChunks {
    const Source &src;
    sndfile_info_record *r;
    bool want_instrument;
    bool want_markers;

    long form(uint32_t type) const
    {
        return type == code("AIFF") || type == code("AIFC") ? 0 : -1;
    }

    long comm(int64_t data, int64_t size) const
    {
        if (size < kCommMinBytes)
            return -1;
        // Starts as zeros and takes at most 24 bytes, however long the chunk claims to be.
        unsigned char c[kCommReadBytes] = {};
        const int64_t n = std::min(size, kCommReadBytes);
        if (!src.read(data, c, n))
            return -1;
        // Channels are at 0, bits at 6 and the rate at 8. The frame count at 2 is passed over;
        // soundfile_info works out frames from the data size. Read as signed, a count of 0x8000 or
        // more is negative and refused.
        const int16_t channels = int16_t(be16(c));
        const long bits = be16(c + 6);
        if (channels <= 0 || !whole_rate(aiff_extended80ToDouble(c + 8), r->samplerate))
            return -1;
        r->channels = channels;
        // Rounded up to whole bytes: 12 bits give (12 + 7) / 8 = 2.
        r->samplebytes = bytes_for_bits(bits);
        r->compression = int32_t(SNDFILE_COMP_NONE);
        r->bigendian = 1;
        if (size > kCommMinBytes) {
            // Anything past the basic 18 bytes must hold a whole compression type, so sizes 19 to
            // 21 are refused.
            if (size < kCommWithTypeBytes)
                return -1;
            const uint32_t type = be32(c + kCommMinBytes);
            struct Entry {
                uint32_t lower, upper, compression;
                long bytes; // 0: from the bit depth
            };
            // Both spellings of a type are accepted. A byte count here overrides the one from the
            // bit depth; 0 keeps it. A type not in the table fails the parse.
            static const Entry kTable[] = {
                {code("NONE"), code("NONE"), SNDFILE_COMP_NONE, 0},
                {code("sowt"), code("sowt"), SNDFILE_COMP_NONE, 0},
                {code("fl32"), code("FL32"), SNDFILE_COMP_FLOAT32, 4},
                {code("in32"), code("IN32"), SNDFILE_COMP_NONE, 4},
                {code("in24"), code("IN24"), SNDFILE_COMP_NONE, 3},
                {code("fl64"), code("FL64"), SNDFILE_COMP_FLOAT64, 8},
                {code("alaw"), code("ALAW"), SNDFILE_COMP_ALAW, 1},
                {code("ulaw"), code("ULAW"), SNDFILE_COMP_ULAW, 1},
            };
            const Entry *e = std::find_if(std::begin(kTable), std::end(kTable), [&](const Entry &t) {
                return type == t.lower || type == t.upper;
            });
            if (e == std::end(kTable))
                return -1;
            r->compression = int32_t(e->compression);
            if (e->bytes)
                r->samplebytes = e->bytes;
            // The one type in the table whose samples are stored little-endian.
            if (type == code("sowt"))
                r->bigendian = 0;
        }
        // A bit depth of 0 gives 0 sample bytes, and passes only if the table supplied a width.
        return r->samplebytes > 0 ? 0 : -1;
    }

    long ssnd(int64_t data, int64_t size) const
    {
        unsigned char f[8];
        if (size < 8 || !src.read(data, f, 8))
            return -1;
        const int64_t offset = be32(f);
        // The offset is the gap between the chunk's two 4-byte fields and the first sample. It may
        // reach the end of the chunk (no samples) but not go past it.
        if (offset > size - 8)
            return -1;
        // With chunk data at 46, size 1008 and offset 0, the samples start at 46 + 8 = 54 and take
        // 1000 bytes.
        r->dataoffset = long(data + 8 + offset);
        r->datasize = static_cast<unsigned long>(size - 8 - offset);
        return 0;
    }

    long inst(int64_t data, int64_t size) const
    {
        unsigned char *block = copy_chunk(src, data, size, SNDFILE_INSTRUMENT_MIN_BYTES);
        if (!block)
            return -1;
        // The size goes to host order while the identifier before it keeps the file's order. Bytes
        // 8 to 13 are single-byte fields and need no change; from 14 on the fields are 16 bits
        // wide.
        host32(block + 4);
        for (int at = 14; at < SNDFILE_INSTRUMENT_MIN_BYTES; at += 2)
            host16(block + at);
        replace_block(r->instrument, block);
        return 0;
    }

    long mark(int64_t data, int64_t size) const
    {
        unsigned char *block = copy_chunk(src, data, size, SNDFILE_MARKERS_MIN_BYTES);
        if (!block)
            return -1;
        host32(block + 4);
        // An offset in the block, header included. The count at 8 and 9 is touched only if the
        // chunk really holds it.
        const int64_t end = 8 + size;
        if (end >= 10) {
            const uint16_t count = be16(block + 8);
            host16(block + 8);
            int64_t p = 10;
            // A marker needs 7 bytes before the end: identifier (2), position (4) and the length
            // byte of its name. The count from the file alone is not relied on.
            for (uint16_t i = 0; i < count && p + 7 <= end; i++) {
                const int64_t name = 1 + block[p + 6];
                host16(block + p);
                host32(block + p + 2);
                // The name, with its length byte, is padded to an even size: four letters give
                // name = 5 and a step of 6 + 5 + 1 = 12. sndfile_markers_find steps the same way,
                // so change both together.
                p += 6 + name + (name & 1);
            }
        }
        replace_block(r->markers, block);
        return 0;
    }

    long chunk(uint32_t id, int64_t data, int64_t size) const
    {
        if (id == code("COMM"))
            return comm(data, size);
        if (id == code("SSND"))
            return ssnd(data, size);
        if (id == code("INST") && want_instrument)
            return inst(data, size);
        if (id == code("MARK") && want_markers)
            return mark(data, size);
        // Chunks not handled, or not asked for, are skipped without an error.
        return 0;
    }
};

struct Guid {
    uint32_t d1;
    uint16_t d2, d3;
    unsigned char d4[8];
};

Guid guid_from(const unsigned char *p)
{
    // The first three fields are numbers stored little-endian; the last eight bytes are kept in
    // file order. guid_bytes is the inverse.
    Guid g{le32(p), le16(p + 4), le16(p + 6), {}};
    std::memcpy(g.d4, p + 8, 8);
    return g;
}

// KSDATAFORMAT_SUBTYPE_PCM, _IEEE_FLOAT, _ALAW and _MULAW: the format tag
// in the first field, the rest shared.
Guid ks_subtype(uint16_t tag)
{
    return Guid{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

void guid_bytes(const Guid &g, unsigned char *out)
{
    for (int i = 0; i < 4; i++)
        out[i] = uint8_t(g.d1 >> (8 * i));
    out[4] = uint8_t(g.d2);
    out[5] = uint8_t(g.d2 >> 8);
    out[6] = uint8_t(g.d3);
    out[7] = uint8_t(g.d3 >> 8);
    std::memcpy(out + 8, g.d4, 8);
}

// The plain format tag a sub-format identifier stands for, or 0.
uint16_t tag_of_subtype(Guid g)
{
    // The first pass compares the identifier as read, the second with its three number fields
    // byte-swapped, which also recognises one stored in big-endian order. g is a copy, so the
    // caller's value stays as it was.
    for (int swapped = 0; swapped < 2; swapped++) {
        for (uint16_t tag : {uint16_t(1), uint16_t(3), uint16_t(6), uint16_t(7)}) {
            const Guid k = ks_subtype(tag);
            if (sf_guid_equal(&g, &k))
                return tag;
        }
        g.d1 = __builtin_bswap32(g.d1);
        g.d2 = __builtin_bswap16(g.d2);
        g.d3 = __builtin_bswap16(g.d3);
    }
    return 0;
}

int32_t compression_of_tag(uint16_t tag, long samplebytes)
{
    switch (tag) {
    case 1:
        // One-byte PCM in WAVE files is unsigned, wider PCM is signed, hence the separate code.
        return int32_t(samplebytes == 1 ? SNDFILE_COMP_UNSIGNED : SNDFILE_COMP_NONE);
    case 3:
        return int32_t(samplebytes == 8 ? SNDFILE_COMP_FLOAT64 : SNDFILE_COMP_FLOAT32);
    case 6:
        return int32_t(SNDFILE_COMP_ALAW);
    case 7:
        return int32_t(SNDFILE_COMP_ULAW);
    default:
        return int32_t(SNDFILE_COMP_UNKNOWN);
    }
}

struct WaveChunks {
    const Source &src;
    sndfile_info_record *r;

    long form(uint32_t type) const { return type == code("WAVE") ? 0 : -1; }

    long fmt(int64_t data, int64_t size) const
    {
        // The upper bound also keeps the read inside f; bytes a shorter chunk lacks stay zero.
        if (size > kFmtMaxBytes || size < kFmtMinBytes)
            return -1;
        unsigned char f[kFmtMaxBytes] = {};
        if (!src.read(data, f, size))
            return -1;
        const uint16_t tag = le16(f);
        const int16_t channels = int16_t(le16(f + 2));
        const uint32_t rate = le32(f + 4);
        // The byte rate at 8 and the frame size at 12 are passed over; the sample width comes from
        // the bits alone.
        const long bits = le16(f + 14);
        if (channels <= 0 || bits == 0 || !whole_rate(double(rate), r->samplerate))
            return -1;
        r->channels = channels;
        r->samplebytes = bytes_for_bits(bits);
        r->bigendian = 0;
        if (tag == kWaveExtensible) {
            // A sub-format past the chunk's end is no sub-format.
            const uint16_t plain = size < kFmtExtensibleBytes
                                       ? 0
                                       : tag_of_subtype(guid_from(f + kFmtSubFormatAt));
            // A tag of 0 gives the unknown code, not a failure: channels, rate and sample width
            // are still reported, as they are for an unknown plain tag below.
            r->compression = compression_of_tag(plain, r->samplebytes);
        } else if (tag == 1 || tag == 3 || tag == 6 || tag == 7) {
            r->compression = compression_of_tag(tag, r->samplebytes);
        } else {
            error("wave_parse: unknown WAVE_FORMAT_EXTENSIBLE SubFormat");
            r->compression = int32_t(SNDFILE_COMP_UNKNOWN);
        }
        return 0;
    }

    long chunk(uint32_t id, int64_t data, int64_t size) const
    {
        if (id == code("fmt "))
            return fmt(data, size);
        // Only stores where the samples are, so it does not matter whether "data" or "fmt " comes
        // first.
        if (id == code("data")) {
            r->datasize = static_cast<unsigned long>(size);
            r->dataoffset = long(data);
        }
        return 0;
    }
};

// The pointer is taken by reference and moves on with each value, so the header writers get their
// length as p minus the start. Only the low 16 bits of v are written, which the 32-bit versions
// rely on.
void put16be(unsigned char *&p, uint32_t v)
{
    *p++ = uint8_t(v >> 8);
    *p++ = uint8_t(v);
}
void put32be(unsigned char *&p, uint32_t v)
{
    put16be(p, v >> 16);
    put16be(p, v);
}
void put16le(unsigned char *&p, uint32_t v)
{
    *p++ = uint8_t(v);
    *p++ = uint8_t(v >> 8);
}
void put32le(unsigned char *&p, uint32_t v)
{
    put16le(p, v);
    put16le(p, v >> 16);
}
// Big-endian in RIFF files too, so that the letters stand in reading order.
void putcode(unsigned char *&p, const char (&c)[5]) { put32be(p, code(c)); }

long write_bytes(sysfile *file, const unsigned char *bytes, long n)
{
    if (!file || n <= 0)
        return -1;
    int64_t count = n;
    // A short write is a failure even when the call itself reports no error.
    return sysfile_write(file, &count, bytes) == 0 && count == n ? 0 : -1;
}

// The sizes every header needs: a sample of at least one byte, a channel,
// and a data size that leaves room in the 32-bit size fields.
bool header_sizes_fit(unsigned long datasize, long channels, long samplebytes, long extra)
{
    // Positive counts keep the frame divisions from dividing by zero, and 0xFFFF is the most a
    // 16-bit field holds. Subtracting extra from the limit, not adding it to datasize, avoids a
    // wrap in the test itself.
    return channels > 0 && samplebytes > 0 && channels <= 0xFFFF && samplebytes <= 0xFFFF &&
           datasize <= 0xFFFFFFFFul - static_cast<unsigned long>(extra);
}

// The AIFC compression type written for a code.
uint32_t aifc_type(long compression)
{
    switch (uint32_t(compression)) {
    case SNDFILE_COMP_FLOAT32:
        return code("fl32");
    case SNDFILE_COMP_FLOAT64:
        return code("fl64");
    case SNDFILE_COMP_ALAW:
        return code("alaw");
    case SNDFILE_COMP_ULAW:
        return code("ulaw");
    default:
        // Any other code is written as the type itself.
        return uint32_t(compression);
    }
}

void put_extended(unsigned char *&p, long samplerate)
{
    double_to_ieee_80(double(samplerate), p);
    p += 10;
}

} // namespace

extern "C" {

double aiff_extended80ToDouble(const unsigned char *b)
{
    const bool negative = (b[0] & 0x80) != 0;
    // A 15-bit exponent with bias 16383 is followed by a 64-bit mantissa in two halves, whose
    // scales are 16383 + 31 = 16414 and 16383 + 63 = 16446. For 44100 the exponent is 16398 and
    // the high half 0xAC440000; scaled by 2 to the -16 that is 0xAC44 = 44100.
    const int exponent = ((b[0] & 0x7F) << 8) | b[1];
    const uint32_t high = be32(b + 2);
    const uint32_t low = be32(b + 6);
    double value;
    if (exponent == 0 && high == 0 && low == 0)
        value = 0.0;
    else if (exponent == 0x7FFF)
        value = 1.0;
    else
        value = std::ldexp(double(high), exponent - 16414) + std::ldexp(double(low), exponent - 16446);
    return negative ? -value : value;
}

long sf_guid_equal(const void *a, const void *b)
{
    Guid x, y;
    // Copied first, so the arguments need no alignment. Both must already have their number fields
    // in host order, as guid_from leaves them.
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    uint64_t x4, y4;
    std::memcpy(&x4, x.d4, 8);
    std::memcpy(&y4, y.d4, 8);
    return x.d1 == y.d1 && x.d2 == y.d2 && x.d3 == y.d3 && x4 == y4 ? 1 : 0;
}

long aiff_parse(sysfile *file, sndfile_info_record *r)
{
    Source src{};
    if (!r || !open_source(file, src))
        return -1;
    // The request is the field's value on entry; it is replaced by a
    // block or null.
    AiffChunks chunks{src, r, r->instrument != nullptr, r->markers != nullptr};
    // Cleared only after the request flags were taken, and before the walk: replace_block would
    // otherwise free the caller's request value.
    r->instrument = nullptr;
    r->markers = nullptr;
    r->compression = int32_t(SNDFILE_COMP_NONE);
    r->bigendian = 1;
    return walk_chunks(src, false, chunks);
}

long au_parseheader(const unsigned char *h, int64_t length, sndfile_info_record *r)
{
    // length is that of the whole file, while h need hold just the first 24 bytes, which is all
    // that is read here.
    if (!h || !r || length < kAuHeaderBytes || be32(h) != code(".snd"))
        return -1;
    const int64_t offset = be32(h + 4);
    if (offset < kAuHeaderBytes || offset > length)
        return -1;
    const uint32_t size = be32(h + 8);
    // With a length of 1024 and an offset of 24, an unknown size becomes 1000. A stated size that
    // runs past the file is refused, not cut.
    int64_t datasize = size == kAuSizeUnknown ? length - offset : int64_t(size);
    if (datasize > length - offset)
        return -1;
    const int32_t channels = int32_t(be32(h + 20));
    if (channels <= 0 || !whole_rate(double(int32_t(be32(h + 16))), r->samplerate))
        return -1;
    r->channels = channels;
    r->dataoffset = long(offset);
    r->datasize = static_cast<unsigned long>(datasize);
    r->bigendian = 1;
    r->samplebytes = 0;
    r->compression = int32_t(SNDFILE_COMP_NONE);
    switch (be32(h + 12)) {
    case 1:
        r->samplebytes = 1;
        r->compression = int32_t(SNDFILE_COMP_ULAW);
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        // Encodings 2 to 5 are linear samples of 8, 16, 24 and 32 bits, so 3 gives 2 bytes.
        r->samplebytes = long(be32(h + 12)) - 1;
        break;
    case 6:
        r->samplebytes = 4;
        r->compression = int32_t(SNDFILE_COMP_FLOAT32);
        break;
    case 7:
        r->samplebytes = 8;
        r->compression = int32_t(SNDFILE_COMP_FLOAT64);
        break;
    case 27: // A-law, which the sound-file object reads as well
        r->samplebytes = 1;
        r->compression = int32_t(SNDFILE_COMP_ALAW);
        break;
    default:
        break; // sample bytes 0: no sound the caller can read
    }
    // Returned for an unknown encoding as well, with sample bytes 0; au_getinfo turns that into -1
    // through checked.
    return 0;
}

long au_parse(sysfile *file, sndfile_info_record *r)
{
    Source src{};
    unsigned char h[kAuHeaderBytes];
    if (!r || !open_source(file, src) || !src.read(0, h, kAuHeaderBytes))
        return -1;
    return au_parseheader(h, src.length, r);
}

long wave_parse(sysfile *file, sndfile_info_record *r)
{
    Source src{};
    if (!r || !open_source(file, src))
        return -1;
    r->compression = int32_t(SNDFILE_COMP_NONE);
    r->bigendian = 0;
    return walk_chunks(src, true, WaveChunks{src, r});
}

static long checked(long err, const sndfile_info_record *r)
{
    // A walk can end well without having met a format chunk, so the fields are tested too. This
    // relies on the record being zeroed beforehand, as soundfile_info does. A null record came
    // back as an error, and the first test keeps it from being read.
    return err == 0 && r->channels > 0 && r->samplebytes > 0 ? 0 : -1;
}

long aiff_getinfo(sysfile *file, sndfile_info_record *r)
{
    return checked(aiff_parse(file, r), r);
}

long au_getinfo(sysfile *file, sndfile_info_record *r)
{
    return checked(au_parse(file, r), r);
}

long wave_getinfo(sysfile *file, sndfile_info_record *r)
{
    return checked(wave_parse(file, r), r);
}

long soundfile_info(const char *name, pathid path, filetype type, sndfile_info_record *r)
{
    if (!name || !r)
        return -1;
    // On entry a non-null field is a request for that block. It has to be noted before memset
    // wipes the record.
    const bool want_instrument = r->instrument != nullptr;
    const bool want_markers = r->markers != nullptr;
    std::memset(r, 0, sizeof *r);
    if (type == 0) {
        const long err = getfiletype(name, path, &type);
        if (err)
            return err;
    }
    sysfile *file = nullptr;
    const long err = path_opensysfile(name, path, &file, PATH_PERM_READ);
    if (err)
        return err;
    r->filetype = int32_t(type);
    // The record's own address serves as a non-null request that no allocated block can equal, so
    // the loop below can tell the two apart.
    r->instrument = want_instrument ? r : nullptr;
    r->markers = want_markers ? r : nullptr;
    long result = -1;
    switch (type) {
    case SNDFILE_TYPE_WAVE:
    case SNDFILE_TYPE_DOTWAV:
        result = wave_getinfo(file, r);
        break;
    case SNDFILE_TYPE_AIFF:
    case SNDFILE_TYPE_AIFC:
        result = aiff_getinfo(file, r);
        break;
    case SNDFILE_TYPE_ULAW:
    case SNDFILE_TYPE_NEXT:
        result = au_getinfo(file, r);
        break;
    default:
        break;
    }
    sysfile_close(file);
    // Blocks are the caller's only with a header that parsed; the request
    // markers themselves (the record's address) are never handed back.
    for (void **slot : {&r->instrument, &r->markers}) {
        // The WAVE and AU parsers leave the request in place, while the AIFF parser has already
        // replaced it by a block or null. After a failure a block is freed here, so the caller has
        // nothing to release.
        if (*slot == r)
            *slot = nullptr;
        else if (result != 0 && *slot)
            replace_block(*slot, nullptr);
    }
    if (result != 0)
        return -1;
    // Stereo with 2-byte samples gives 4 bytes a frame, so 1000 data bytes are 250 frames; an
    // incomplete last frame is not counted. The divisor is not zero, since checked required both
    // factors to be positive.
    r->framebytes = r->samplebytes * r->channels;
    r->frames = long(r->datasize / static_cast<unsigned long>(r->framebytes));
    std::strncpy(r->filename, name, kFileNameBytes - 1);
    // strncpy adds no terminator when the name fills the space, so a long name is cut and closed
    // here.
    r->filename[kFileNameBytes - 1] = '\0';
    return 0;
}

long sndfile_info(const char *name, pathid path, filetype type, sndfile_info_record *r)
{
    return soundfile_info(name, path, type, r);
}

long sf_aifc_headerbytes(unsigned char *out, unsigned long datasize, long channels,
                         long samplebits, long samplebytes, long samplerate, long compression)
{
    // out must have room for the 72 bytes written below. A result of 0 means nothing was written.
    if (!out || !header_sizes_fit(datasize, channels, samplebytes, 64))
        return 0;
    unsigned char *p = out;
    putcode(p, "FORM");
    // The form size leaves out its own 8-byte header: 12 for the form, 12 for "FVER", 32 for
    // "COMM" and 16 for "SSND" make 72, less 8 is 64.
    put32be(p, uint32_t(datasize + 64));
    putcode(p, "AIFC");
    putcode(p, "FVER");
    put32be(p, 4);
    put32be(p, kAifcVersion);
    putcode(p, "COMM");
    // The basic 18 bytes, 4 for the compression type, and 2 for the empty name with its pad.
    put32be(p, 24);
    put16be(p, uint32_t(channels));
    put32be(p, uint32_t(datasize / static_cast<unsigned long>(channels * samplebytes)));
    put16be(p, uint32_t(samplebits));
    put_extended(p, samplerate);
    put32be(p, aifc_type(compression));
    *p++ = 0; // an empty counted name
    *p++ = 0; // and its pad byte
    putcode(p, "SSND");
    put32be(p, uint32_t(datasize + 8));
    put32be(p, 0);
    put32be(p, 0);
    return long(p - out);
}

long sf_aiff_writeheader(sysfile *file, unsigned long datasize, long channels, long samplebytes,
                         long samplerate, long compression)
{
    unsigned char h[SNDFILE_MAX_HEADER_BYTES];
    // Plain AIFF has no place for a compression type, so anything but uncompressed samples is
    // written as AIFC.
    if (uint32_t(compression) != SNDFILE_COMP_NONE) {
        // The bit depth is given as 16 whatever the sample width. For types with a byte count in
        // its table, comm corrects this: "fl32" reads back as 4 bytes, not 2.
        const long n = sf_aifc_headerbytes(h, datasize, channels, 16, samplebytes, samplerate,
                                           compression);
        return n ? write_bytes(file, h, n) : -1;
    }
    if (!header_sizes_fit(datasize, channels, samplebytes, 46))
        return -1;
    unsigned char *p = h;
    putcode(p, "FORM");
    // 12 for the form, 26 for "COMM" and 16 for "SSND" make 54, less the first 8 is 46.
    put32be(p, uint32_t(datasize + 46));
    putcode(p, "AIFF");
    putcode(p, "COMM");
    put32be(p, 18);
    put16be(p, uint32_t(channels));
    put32be(p, uint32_t(datasize / static_cast<unsigned long>(channels * samplebytes)));
    put16be(p, uint32_t(samplebytes * 8));
    put_extended(p, samplerate);
    putcode(p, "SSND");
    put32be(p, uint32_t(datasize + 8));
    put32be(p, 0);
    put32be(p, 0);
    return write_bytes(file, h, long(p - h));
}

long sf_au_writeheader(sysfile *file, unsigned long datasize, long channels, long samplebytes,
                       long samplerate, long compression)
{
    // No extra bytes, because the AU size field counts the samples alone.
    if (!header_sizes_fit(datasize, channels, samplebytes, 0))
        return -1;
    uint32_t encoding;
    switch (uint32_t(compression)) {
    case SNDFILE_COMP_FLOAT32:
        encoding = 6;
        break;
    case SNDFILE_COMP_FLOAT64:
        encoding = 7;
        break;
    case SNDFILE_COMP_ULAW:
        encoding = 1;
        break;
    default:
        // The inverse of au_parseheader for linear samples: 2 bytes give encoding 3.
        encoding = samplebytes >= 1 && samplebytes <= 4 ? uint32_t(samplebytes) + 1 : 3;
        break;
    }
    unsigned char h[kAuHeaderBytes];
    unsigned char *p = h;
    putcode(p, ".snd");
    put32be(p, uint32_t(kAuHeaderBytes));
    put32be(p, uint32_t(datasize));
    put32be(p, encoding);
    put32be(p, uint32_t(samplerate));
    put32be(p, uint32_t(channels));
    return write_bytes(file, h, long(p - h));
}

long sf_wave_writeheader(sysfile *file, unsigned long datasize, long channels, long samplebytes,
                         long samplerate, long compression)
{
    const bool extensible = channels > 2;
    // After the 8-byte RIFF header come "WAVE" (4), the "fmt " chunk (8 + 20, or 8 + 40 when
    // extensible) and the "data" header (8), which makes 40 or 60.
    if (!header_sizes_fit(datasize, channels, samplebytes, extensible ? 60 : 40))
        return -1;
    uint16_t tag;
    switch (uint32_t(compression)) {
    case SNDFILE_COMP_FLOAT32:
    case SNDFILE_COMP_FLOAT64:
        // One tag serves both float widths; a reader tells them apart by the bits field.
        tag = 3;
        break;
    case SNDFILE_COMP_ALAW:
        tag = 6;
        break;
    case SNDFILE_COMP_ULAW:
        tag = 7;
        break;
    default:
        tag = 1;
        break;
    }
    const uint32_t align = uint32_t(samplebytes * channels);
    unsigned char h[SNDFILE_MAX_HEADER_BYTES];
    unsigned char *p = h;
    putcode(p, "RIFF");
    put32le(p, uint32_t(datasize + (extensible ? 60 : 40)));
    putcode(p, "WAVE");
    putcode(p, "fmt ");
    // 20 is the basic 16 bytes and the two zero 16-bit fields written below.
    put32le(p, extensible ? 40 : 20);
    put16le(p, extensible ? kWaveExtensible : tag);
    put16le(p, uint32_t(channels));
    put32le(p, uint32_t(samplerate));
    // Bytes per second: at 44100 with two 2-byte channels, 44100 * 4 = 176400.
    put32le(p, uint32_t(samplerate) * align);
    put16le(p, align);
    put16le(p, uint32_t(samplebytes * 8));
    if (extensible) {
        // The bytes that follow in this chunk: valid bits (2), channel mask (4) and sub-format
        // (16).
        put16le(p, 22);
        put16le(p, uint32_t(samplebytes * 8));
        // Sets one low bit per channel, so 6 channels give 0x3F. From 32 on the full mask is given
        // directly, because shifting a 32-bit value by 32 is undefined.
        put32le(p, channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1);
        guid_bytes(ks_subtype(tag), p);
        // guid_bytes takes the pointer by value, unlike the put functions, so it is moved on here.
        p += 16;
    } else {
        put16le(p, 0);
        put16le(p, 0);
    }
    putcode(p, "data");
    put32le(p, uint32_t(datasize));
    return write_bytes(file, h, long(p - h));
}

long sndfile_writeheader(sysfile *file, filetype type, unsigned long datasize, long channels,
                         long samplebytes, long samplerate, long compression)
{
    // Other types, AIFC and "dotwav" among them, are refused; an AIFC file comes from the AIFF
    // type with a compression code.
    switch (type) {
    case SNDFILE_TYPE_AIFF:
        return sf_aiff_writeheader(file, datasize, channels, samplebytes, samplerate, compression);
    case SNDFILE_TYPE_ULAW:
        return sf_au_writeheader(file, datasize, channels, samplebytes, samplerate, compression);
    case SNDFILE_TYPE_WAVE:
        return sf_wave_writeheader(file, datasize, channels, samplebytes, samplerate, compression);
    default:
        return -1;
    }
}

long sndfile_markers_find(const void *block, long length, long identifier, long *position)
{
    // Expects a block as mark leaves it: 8 header bytes, then the count and the markers, with the
    // numbers in host order.
    const auto *b = static_cast<const unsigned char *>(block);
    if (!b || length < 10)
        return 0;
    int32_t size;
    uint16_t count;
    std::memcpy(&size, b + 4, 4);
    std::memcpy(&count, b + 8, 2);
    // The smaller of the caller's length and the block's own size bounds the search. A negative
    // size counts as 0, so end is 8 and the loop does not run.
    const int64_t end = std::min<int64_t>(length, int64_t(8) + std::max(size, int32_t(0)));
    int64_t p = 10;
    for (uint16_t i = 0; i < count && p + 7 <= end; i++) {
        int16_t id;
        int32_t at;
        std::memcpy(&id, b + p, 2);
        std::memcpy(&at, b + p + 2, 4);
        // The first marker with the identifier wins. position may be null when only its presence
        // matters, and is left alone when nothing is found.
        if (id == identifier) {
            if (position)
                *position = at;
            return 1;
        }
        const int64_t name = 1 + b[p + 6];
        p += 6 + name + (name & 1);
    }
    return 0;
}

} // extern "C"
