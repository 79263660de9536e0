#include "data/compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "kernel/post.h"

namespace {

constexpr char kBeginMarker[] = "----------begin_kiv5_patcher----------";
constexpr char kEndMarker[] = "-----------end_kiv5_patcher-----------";
static_assert(sizeof kBeginMarker - 1 == COMPRESSION_MARKER_LENGTH);
static_assert(sizeof kEndMarker - 1 == COMPRESSION_MARKER_LENGTH);

constexpr char kHead[] = "<pre><code>\r";
constexpr char kTail[] = "</code></pre>\r";

// The alphabet of binary blobs (data/blob.h): documents already hold texts
// in it.
constexpr char kAlphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
constexpr int kBitsPerChar = 6;
constexpr int kBestCompression = 9;

// Inflation starts with at least this much room, or kExpectedRatio times
// the stream's size, and doubles it as it goes.
constexpr size_t kFirstInflateRoom = 32768;
constexpr size_t kExpectedRatio = 8;

int alphabet_index(unsigned char c)
{
    if (c == '.')
        return 0;
    if (c >= 'A' && c <= 'Z')
        return 1 + (c - 'A');
    if (c >= 'a' && c <= 'z')
        return 27 + (c - 'a');
    if (c >= '0' && c <= '9')
        return 53 + (c - '0');
    if (c == '+')
        return 63;
    return -1;
}

// Deflates through the windowing library's compressor stream: level 9, a
// 15-bit window and memory level 8, the zlib (RFC 1950) format.
bool deflate_bytes(const char *bytes, long length, std::string &out)
{
    juce::MemoryOutputStream sink;
    {
        juce::GZIPCompressorOutputStream zip(sink, kBestCompression);
        if (length > 0 && !zip.write(bytes, static_cast<size_t>(length)))
            return false;
        zip.flush();
    }
    out.assign(static_cast<const char *>(sink.getData()), sink.getDataSize());
    return !out.empty();
}

// The encoded data: byte count, ".", then one character per 6 bits, the
// bytes read as one little-endian bit stream.
std::string encode(const std::string &data)
{
    std::string text = std::to_string(data.size());
    text += '.';
    const size_t chars = (8 * data.size() + kBitsPerChar - 1) / kBitsPerChar;
    text.reserve(text.size() + chars);
    uint32_t acc = 0;
    int bits = 0;
    size_t next = 0;
    for (size_t i = 0; i < chars; ++i) {
        while (bits < kBitsPerChar && next < data.size()) {
            acc |= static_cast<uint32_t>(static_cast<unsigned char>(data[next++])) << bits;
            bits += 8;
        }
        text += kAlphabet[acc & 0x3F];
        acc >>= kBitsPerChar;
        bits = bits > kBitsPerChar ? bits - kBitsPerChar : 0;
    }
    return text;
}

// The alphabet characters of text[begin, end), stopping early at a zero
// byte and, when asked, at the start of the end marker.
std::string collect(const char *text, long begin, long end, bool stop_at_marker)
{
    std::string kept;
    for (long i = begin; i < end && text[i]; ++i) {
        if (stop_at_marker && text[i] == '-' && end - i >= COMPRESSION_MARKER_LENGTH &&
            std::memcmp(text + i, kEndMarker, COMPRESSION_MARKER_LENGTH) == 0)
            break;
        if (alphabet_index(static_cast<unsigned char>(text[i])) >= 0)
            kept += text[i];
    }
    return kept;
}

// Reverses encode. False for a missing or malformed count, or a count the
// characters cannot fill (the stream would be cut short anyway, and a
// hostile count must not make us allocate).
bool decode(const std::string &text, std::vector<unsigned char> &data)
{
    const size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    size_t count = 0;
    for (size_t i = 0; i < dot; ++i) {
        const int digit = text[i] - '0';
        if (digit < 0 || digit > 9 || count > (SIZE_MAX - 9) / 10)
            return false;
        count = count * 10 + static_cast<size_t>(digit);
    }
    const size_t chars = text.size() - dot - 1;
    if (count > chars / 8 * kBitsPerChar + chars % 8 * kBitsPerChar / 8)
        return false;   // m bytes take ceil(8m / 6) characters
    data.assign(count, 0);
    uint32_t acc = 0;
    int bits = 0;
    size_t next = 0;
    for (size_t i = dot + 1; i < text.size() && next < count; ++i) {
        acc |= static_cast<uint32_t>(alphabet_index(static_cast<unsigned char>(text[i]))) << bits;
        bits += kBitsPerChar;
        if (bits >= 8) {
            data[next++] = static_cast<unsigned char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    }
    if (next < count && bits > 0)
        data[next] = static_cast<unsigned char>(acc & 0xFF);
    return true;
}

enum class inflated { ok, damaged, too_large, no_memory };

// Inflated bytes, kept in chunks that double in size: no byte is moved
// while the output grows (growing one block would copy it at each step),
// and the whole is copied once into the caller's handle at the end.
class chunked_output {
public:
    // Room for at least one more byte, never past limit bytes in all; false
    // when the limit is reached or memory cannot be had.
    explicit chunked_output(size_t first) : first_(std::max(first, kFirstInflateRoom)) {}

    bool make_room(size_t limit)
    {
        if (!chunks_.empty() && last_used_ < chunks_.back().size)
            return true;
        if (total_ >= limit)
            return false;
        size_t size = total_ ? total_ : first_;
        size = std::min(size, limit - total_);
        std::unique_ptr<char[]> bytes(new (std::nothrow) char[size]);
        if (!bytes) {
            no_memory_ = true;
            return false;
        }
        chunks_.push_back({std::move(bytes), size});
        last_used_ = 0;
        return true;
    }
    char *space() { return chunks_.back().bytes.get() + last_used_; }
    size_t space_left() const { return chunks_.back().size - last_used_; }
    void used(size_t n)
    {
        last_used_ += n;
        total_ += n;
    }
    size_t total() const { return total_; }
    bool no_memory() const { return no_memory_; }
    // Copies everything into dst (total() bytes).
    void copy_to(char *dst) const
    {
        for (size_t i = 0; i < chunks_.size(); ++i) {
            const size_t n = i + 1 < chunks_.size() ? chunks_[i].size : last_used_;
            std::memcpy(dst, chunks_[i].bytes.get(), n);
            dst += n;
        }
    }

private:
    struct chunk {
        std::unique_ptr<char[]> bytes;
        size_t size;
    };
    std::vector<chunk> chunks_;
    size_t first_;
    size_t last_used_ = 0;
    size_t total_ = 0;
    bool no_memory_ = false;
};

// Inflates one whole zlib stream. Only a stream that ends properly (its
// checksum included) counts; the output stops one byte past maxbytes,
// which tells "too large" from "exactly full".
inflated inflate_stream(const std::vector<unsigned char> &data, size_t maxbytes,
                        chunked_output &out)
{
    if (data.empty())
        return inflated::damaged;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return inflated::no_memory;
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    inflated result = inflated::damaged;
    for (;;) {
        if (!out.make_room(maxbytes + 1)) {
            result = out.no_memory() ? inflated::no_memory : inflated::too_large;
            break;
        }
        const size_t space = std::min<size_t>(out.space_left(), UINT_MAX);
        z.next_out = reinterpret_cast<Bytef *>(out.space());
        z.avail_out = static_cast<uInt>(space);
        const int rc = ::inflate(&z, Z_NO_FLUSH);
        out.used(space - z.avail_out);
        if (rc == Z_STREAM_END) {
            result = out.total() > maxbytes ? inflated::too_large : inflated::ok;
            break;
        }
        if (rc == Z_MEM_ERROR) {
            result = inflated::no_memory;
            break;
        }
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_out == 0))
            break;   // damaged, or cut short (no input left and no end)
    }
    inflateEnd(&z);
    return result;
}

// Puts text and a zero byte into the handle.
kiv_err fill_handle(kiv_handle out, const char *bytes, size_t count)
{
    if (count >= static_cast<size_t>(LONG_MAX))
        return KIV_ERR_OUT_OF_MEM;
    if (sysmem_resizehandle(out, static_cast<long>(count) + 1) != 0)
        return KIV_ERR_OUT_OF_MEM;
    if (count)
        std::memcpy(*out, bytes, count);
    (*out)[count] = '\0';
    return KIV_ERR_NONE;
}

kiv_err decompress_collected(const std::string &chars, kiv_handle out, long maxbytes,
                             const char *who)
{
    std::vector<unsigned char> data;
    try {
        if (!decode(chars, data))
            return KIV_ERR_GENERIC;
    } catch (const std::bad_alloc &) {
        return KIV_ERR_GENERIC;
    }
    // Patcher text shrinks about tenfold: a first chunk of eight times the
    // stream holds most texts whole.
    chunked_output bytes(data.size() < SIZE_MAX / kExpectedRatio ? data.size() * kExpectedRatio : 0);
    switch (inflate_stream(data, static_cast<size_t>(maxbytes), bytes)) {
    case inflated::ok:
        if (bytes.total() >= static_cast<size_t>(LONG_MAX) ||
            sysmem_resizehandle(out, static_cast<long>(bytes.total()) + 1) != 0)
            return KIV_ERR_GENERIC;
        bytes.copy_to(*out);
        (*out)[bytes.total()] = '\0';
        return KIV_ERR_NONE;
    case inflated::too_large:
        error("%s: compressed text expands to more than %ld bytes, not read", who, maxbytes);
        return KIV_ERR_GENERIC;
    default:
        return KIV_ERR_GENERIC;
    }
}

long find_begin_marker(const char *text, long length)
{
    for (long i = 0; i < length - COMPRESSION_MARKER_LENGTH && text[i]; ++i) {
        if (text[i] == '-' && std::memcmp(text + i, kBeginMarker, COMPRESSION_MARKER_LENGTH) == 0)
            return i;
    }
    return -1;
}

bool compress_args_ok(const char *bytes, long length, kiv_handle out)
{
    return out && length >= 0 && (bytes || length == 0);
}

} // namespace

extern "C" {

kiv_err compression_compressjson(const char *bytes, long length, kiv_handle out)
{
    if (!compress_args_ok(bytes, length, out))
        return KIV_ERR_GENERIC;
    std::string data;
    if (!deflate_bytes(bytes, length, data))
        return KIV_ERR_GENERIC;
    const std::string encoded = encode(data);
    const long n = static_cast<long>(encoded.size());
    std::string text;
    text.reserve(static_cast<size_t>(n + (n + 12) / 60 + 115));
    text += kHead;
    text += kBeginMarker;
    text += '\r';
    for (size_t at = 0; at < encoded.size(); at += COMPRESSION_LINE_LENGTH) {
        text.append(encoded, at, COMPRESSION_LINE_LENGTH);
        text += '\r';
    }
    text += kEndMarker;
    text += '\r';
    text += kTail;
    if (sysmem_resizehandle(out, n + (n + 12) / 60 + 115) != 0)
        return KIV_ERR_OUT_OF_MEM;
    std::memcpy(*out, text.c_str(), text.size() + 1);
    return KIV_ERR_NONE;
}

kiv_err compression_compressjson_headless(const char *bytes, long length, kiv_handle out)
{
    if (!compress_args_ok(bytes, length, out))
        return KIV_ERR_GENERIC;
    std::string data;
    if (!deflate_bytes(bytes, length, data))
        return KIV_ERR_GENERIC;
    const std::string encoded = encode(data);
    return fill_handle(out, encoded.data(), encoded.size());
}

kiv_err compression_decompressjson_max(const char *text, long length, kiv_handle out,
                                       long maxbytes)
{
    if (!text || !out || maxbytes < 0)
        return KIV_ERR_GENERIC;
    const long at = find_begin_marker(text, length);
    if (at < 0)
        return KIV_ERR_GENERIC;
    // The last 38 bytes can only hold the end marker.
    const std::string chars =
        collect(text, at + COMPRESSION_MARKER_LENGTH, length - COMPRESSION_MARKER_LENGTH, true);
    return decompress_collected(chars, out, maxbytes, "compression_decompressjson");
}

kiv_err compression_decompressjson(const char *text, long length, kiv_handle out)
{
    return compression_decompressjson_max(text, length, out, COMPRESSION_DEFAULT_MAX_EXPANSION);
}

kiv_err compression_decompressjson_headless_max(const char *text, long length, kiv_handle out,
                                                long maxbytes)
{
    if (!text || !out || maxbytes < 0)
        return KIV_ERR_GENERIC;
    const std::string chars = collect(text, 0, length, false);
    return decompress_collected(chars, out, maxbytes, "compression_decompressjson_headless");
}

kiv_err compression_decompressjson_headless(const char *text, long length, kiv_handle out)
{
    return compression_decompressjson_headless_max(text, length, out,
                                                   COMPRESSION_DEFAULT_MAX_EXPANSION);
}

long compression_istextcompressedjson(const char *text, long length)
{
    return text && find_begin_marker(text, length) >= 0 ? 1 : 0;
}

} // extern "C"
