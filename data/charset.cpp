#include "data/charset.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include <iconv.h>
#include <utf8proc.h>

#include <juce_core/juce_core.h>

#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

// glibc's iconv has no "MACROMAN"; its "MACINTOSH" is the same table, so the
// name table gives iconv the name it knows.
constexpr const char *kMacRoman = "MACINTOSH";
constexpr const char *kUtf8 = "UTF-8";
constexpr const char *kUtf16be = "UTF-16BE";
constexpr const char *kUtf16le = "UTF-16LE";

struct EncodingName {
    const char *symbol;
    const char *iconv;
};

// "utf-16" without a byte order is taken as big-endian.
constexpr EncodingName kEncodings[] = {
    {"utf-8", kUtf8},
    {"utf-16", kUtf16be},
    {"utf-16be", kUtf16be},
    {"utf-16le", kUtf16le},
    {"iso-8859-1", "ISO-8859-1"},
    {"us-ascii", "US-ASCII"},
    {"ms-ansi", "MS-ANSI"},
    {"macroman", kMacRoman},
    {"shift_jis", "SHIFT_JIS"},
};

// Every source byte of the named encodings becomes at most three bytes of
// UTF-8 or two of UTF-16, so four times the input always holds the result.
constexpr long kConvertGrowth = 4;

// A negative length to charset_isvalidutf8 allows this many bytes (the
// largest signed 32-bit count).
constexpr long kMaxUnsizedText = 2147483647;

// Share of a text (in bytes) that the byte-pair scan of
// charset_whichencoding leaves at the end, and its floor for texts of
// kPairScanFloorFrom bytes or more.
constexpr double kPairScanTail = 0.1;
constexpr long kPairScanFloor = 10;
constexpr long kPairScanFloorFrom = 41;

kivclass *s_class = nullptr;

using kiv::as_method;

void *as_iconv(iconv_t cd)
{
    return cd == (iconv_t)-1 ? nullptr : reinterpret_cast<void *>(cd);
}

// Text made on other systems holds U+2206 (increment) and U+F8FF for the
// Mac Roman bytes 0xC6 and 0xF0, where glibc's table has U+0394 and
// U+E01E: rewrite them to glibc's before converting. Answers false, and
// leaves buf alone, when there is nothing to rewrite.
bool macroman_alternates(const char *from, const char *in, long count, std::string &buf)
{
    const auto *p = reinterpret_cast<const unsigned char *>(in);
    if (std::strcmp(from, kUtf8) == 0) {
        auto is_alternate = [&](long i) {
            return i + 2 < count && ((p[i] == 0xE2 && p[i + 1] == 0x88 && p[i + 2] == 0x86) ||
                                     (p[i] == 0xEF && p[i + 1] == 0xA3 && p[i + 2] == 0xBF));
        };
        long i = 0;
        while (i < count && !is_alternate(i))
            ++i;
        if (i == count)
            return false;
        buf.assign(in, static_cast<size_t>(i));
        while (i < count) {
            if (is_alternate(i)) {
                buf += p[i] == 0xE2 ? "\xCE\x94" : "\xEE\x80\x9E";
                i += 3;
            } else {
                buf += in[i++];
            }
        }
        return true;
    }
    const bool be = std::strcmp(from, kUtf16be) == 0;
    if (!be && std::strcmp(from, kUtf16le) != 0)
        return false;
    bool changed = false;
    for (long i = 0; i + 1 < count; i += 2) {
        unsigned unit = be ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
        unsigned glibc = unit == 0x2206 ? 0x0394 : unit == 0xF8FF ? 0xE01E : 0;
        if (!glibc)
            continue;
        if (!changed)
            buf.assign(in, static_cast<size_t>(count));
        changed = true;
        buf[static_cast<size_t>(i)] = static_cast<char>(be ? glibc >> 8 : glibc & 0xFF);
        buf[static_cast<size_t>(i + 1)] = static_cast<char>(be ? glibc & 0xFF : glibc >> 8);
    }
    return changed;
}

// glibc's Mac Roman table gives U+0394 for 0xC6 and the private U+E01E for
// 0xF0; the standard table, which other programs read back, has U+2206 and
// U+F8FF. Only those two bytes decode to U+0394 and U+E01E, so the
// decoded text is put right afterwards. Answers false, and leaves out
// alone, when there is nothing to put right.
bool macroman_standard(const char *to, const char *text, size_t n, std::string &out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    if (std::strcmp(to, kUtf8) == 0) {
        auto glibc_at = [&](size_t i) {
            return (i + 1 < n && p[i] == 0xCE && p[i + 1] == 0x94) ||
                   (i + 2 < n && p[i] == 0xEE && p[i + 1] == 0x80 && p[i + 2] == 0x9E);
        };
        size_t i = 0;
        while (i < n && !glibc_at(i))
            ++i;
        if (i == n)
            return false;
        out.assign(text, i);
        while (i < n) {
            if (!glibc_at(i)) {
                out.push_back(text[i++]);
            } else if (p[i] == 0xCE) {
                out += "\xE2\x88\x86";
                i += 2;
            } else {
                out += "\xEF\xA3\xBF";
                i += 3;
            }
        }
        return true;
    }
    const bool be = std::strcmp(to, kUtf16be) == 0;
    if (!be && std::strcmp(to, kUtf16le) != 0)
        return false;
    bool changed = false;
    for (size_t i = 0; i + 1 < n; i += 2) {
        const unsigned unit = be ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
        const unsigned standard = unit == 0x0394 ? 0x2206 : unit == 0xE01E ? 0xF8FF : 0;
        if (!standard)
            continue;
        if (!changed)
            out.assign(text, n);
        changed = true;
        out[i] = static_cast<char>(be ? standard >> 8 : standard & 0xFF);
        out[i + 1] = static_cast<char>(be ? standard & 0xFF : standard >> 8);
    }
    return changed;
}

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing past
// U+10FFFF, no lone or missing continuation bytes. iconv copies such
// sequences through from UTF-8 to UTF-8 where every other conversion
// refuses them.
bool is_strict_utf8(const char *text, long count)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    for (long i = 0; i < count;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned char low = 0x80, high = 0xBF; // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (count - i <= extra || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k <= extra; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        i += 1 + extra;
    }
    return true;
}

// The conversion shared by converter objects and the process's Mac Roman
// converters: the caller makes sure no other thread uses cd meanwhile.
kiv_err convert_core(iconv_t cd, const char *from, const char *to, const char *in, long count,
                     char **out, long *outlen)
{
    if (out)
        *out = nullptr;
    if (outlen)
        *outlen = 0;
    if (cd == (iconv_t)-1 || !in || count <= 0 || !out || !outlen)
        return KIV_ERR_GENERIC;
    if (std::strcmp(from, kUtf8) == 0 && !is_strict_utf8(in, count)) {
        error("charset: error %d converting character encodings", -1);
        return KIV_ERR_GENERIC;
    }

    char *temp = nullptr;
    if (count <= LONG_MAX / kConvertGrowth)
        temp = static_cast<char *>(sysmem_newptr(count * kConvertGrowth));
    if (!temp) {
        error("charset: memory error allocating temporary character buffer");
        return KIV_ERR_OUT_OF_MEM;
    }
    std::string alternate;
    try {
        if (std::strcmp(to, kMacRoman) == 0 && macroman_alternates(from, in, count, alternate)) {
            in = alternate.data();
            count = static_cast<long>(alternate.size());
        }
    } catch (const std::bad_alloc &) {
        sysmem_freeptr(temp);
        error("charset: memory error allocating temporary character buffer");
        return KIV_ERR_OUT_OF_MEM;
    }

    iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
    char *src = const_cast<char *>(in);
    size_t srcleft = static_cast<size_t>(count);
    char *dst = temp;
    size_t dstleft = static_cast<size_t>(count * kConvertGrowth);
    size_t result = iconv(cd, &src, &srcleft, &dst, &dstleft);
    if (result == 0)
        result = iconv(cd, nullptr, nullptr, &dst, &dstleft); // closing shift sequence
    if (result != 0) {
        error("charset: error %d converting character encodings", static_cast<int>(result));
        sysmem_freeptr(temp);
        return KIV_ERR_GENERIC;
    }

    long length = static_cast<long>(dst - temp);
    const char *result_bytes = temp;
    std::string standard;
    try {
        if (std::strcmp(from, kMacRoman) == 0 &&
            macroman_standard(to, temp, static_cast<size_t>(length), standard)) {
            result_bytes = standard.data();
            length = static_cast<long>(standard.size());
        }
    } catch (const std::bad_alloc &) {
        sysmem_freeptr(temp);
        error("charset: memory error allocating output character buffer");
        return KIV_ERR_OUT_OF_MEM;
    }
    // sysmem_newptr refuses size 0; no input of these encodings converts to
    // nothing, but the block must exist when the answer is 0.
    char *block = static_cast<char *>(sysmem_newptr(length > 0 ? length : 1));
    if (!block) {
        sysmem_freeptr(temp);
        error("charset: memory error allocating output character buffer");
        return KIV_ERR_OUT_OF_MEM;
    }
    std::memcpy(block, result_bytes, static_cast<size_t>(length));
    sysmem_freeptr(temp);
    *out = block;
    *outlen = length;
    return KIV_ERR_NONE;
}

// One of the two converters the whole process shares: made on first use,
// and used by one thread at a time (an iconv handle keeps state).
struct SharedConverter {
    const char *from;
    const char *to;
    std::once_flag made;
    std::mutex inuse;
    iconv_t cd = (iconv_t)-1;

    char *convert(const char *in, long length, long *outlen)
    {
        if (outlen)
            *outlen = 0;
        if (!in)
            return nullptr;
        if (length < 0)
            length = static_cast<long>(std::strlen(in)) + 1;
        std::call_once(made, [this] {
            cd = iconv_open(to, from);
            if (cd == (iconv_t)-1)
                error("charset: could not create new converter (error initializing converter)");
        });
        char *converted = nullptr;
        long convertedlen = 0;
        {
            std::lock_guard lock(inuse);
            if (convert_core(cd, from, to, in, length, &converted, &convertedlen) != KIV_ERR_NONE)
                return nullptr;
        }
        // Callers read the result as text when they gave no out length, so
        // it always ends in a zero byte; that byte is counted only when it
        // was converted from the input.
        if (convertedlen == 0 || converted[convertedlen - 1] != 0) {
            char *grown = static_cast<char *>(sysmem_resizeptr(converted, convertedlen + 1));
            if (!grown)
                return nullptr;
            grown[convertedlen] = 0;
            converted = grown;
        }
        if (outlen)
            *outlen = convertedlen;
        return converted;
    }
};

SharedConverter s_from_macroman{kMacRoman, kUtf8, {}, {}};
SharedConverter s_to_macroman{kUtf8, kMacRoman, {}, {}};

int utf8_charlen(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

bool is_url_safe(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && std::strchr("`!$&*+,-./;=?@_", c) != nullptr;
}

bool has_high_byte(const char *text, long length)
{
    for (long i = 0; i < length && text[i]; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return true;
    return false;
}

std::atomic<bool> s_warned_nonutf8{false};

} // namespace

// ---------------------------------------------------------------------------
// The converter class

long charset_init(void)
{
    if (s_class)
        return 0;
    for (const auto &e : kEncodings)
        gensym(e.symbol);
    gensym("binary");

    kivclass *c = class_new("charset_converter", as_method(charset_converter_new),
                            as_method(charset_converter_free), sizeof(charset_converter), nullptr,
                            A_CANT, 0);
    if (!c)
        return 0;
    class_addmethod(c, as_method(charset_converter_convert), "convert", A_CANT, 0);
    class_register(gensym("nobox"), c);
    s_class = c;
    return 0;
}

charset_converter *charset_converter_new(symbol *src, symbol *dst)
{
    const char *from = charset_encoding_sym2enc(src);
    const char *to = charset_encoding_sym2enc(dst);
    if (!from || !to) {
        error("charset: could not create new converter (bad or no character set supplied)");
        return nullptr;
    }
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) {
        error("charset: could not create new converter (error initializing converter)");
        return nullptr;
    }
    auto *x = reinterpret_cast<charset_converter *>(object_alloc(s_class));
    if (!x) {
        iconv_close(cd);
        return nullptr;
    }
    x->cd = as_iconv(cd);
    x->from = from;
    x->to = to;
    return x;
}

void charset_converter_free(charset_converter *x)
{
    if (x && x->cd) {
        iconv_close(reinterpret_cast<iconv_t>(x->cd));
        x->cd = nullptr;
    }
}

kiv_err charset_converter_convert(charset_converter *x, const char *in, long count, char **out,
                                  long *outlen)
{
    if (!x || !x->cd) {
        if (out)
            *out = nullptr;
        if (outlen)
            *outlen = 0;
        return KIV_ERR_GENERIC;
    }
    return convert_core(reinterpret_cast<iconv_t>(x->cd), x->from, x->to, in, count, out,
                        outlen);
}

const char *charset_encoding_sym2enc(symbol *s)
{
    if (!s || !s->name)
        return nullptr;
    for (const auto &e : kEncodings)
        if (std::strcmp(s->name, e.symbol) == 0)
            return e.iconv;
    return nullptr;
}

kiv_err charset_convert(symbol *src, const char *in, long count, symbol *dst, char **out,
                        long *outlen)
{
    if (out)
        *out = nullptr;
    if (outlen)
        *outlen = 0;
    if (!src || !dst || !in || !out || !outlen)
        return KIV_ERR_GENERIC;
    charset_converter *x = charset_converter_new(src, dst);
    if (!x)
        return KIV_ERR_GENERIC;
    char *converted = nullptr;
    long length = 0;
    const char *to = x->to;
    kiv_err err = charset_converter_convert(x, in, count, &converted, &length);
    object_free(x);
    if (err != KIV_ERR_NONE)
        return err;
    // UTF-16 text ends in a whole zero unit: one zero byte after a unit
    // would leave the last character open, and a unit whose high or low
    // byte is 0 ("A" in little-endian order) is no end at all. The added
    // unit is not text, so it is not counted.
    if (std::strcmp(to, kUtf16be) == 0 || std::strcmp(to, kUtf16le) == 0) {
        const bool ends_in_zero_unit = length >= 2 && length % 2 == 0 &&
                                       converted[length - 1] == 0 && converted[length - 2] == 0;
        if (!ends_in_zero_unit) {
            char *grown = static_cast<char *>(sysmem_resizeptr(converted, length + 2));
            if (!grown) {
                sysmem_freeptr(converted);
                return KIV_ERR_OUT_OF_MEM;
            }
            grown[length] = 0;
            grown[length + 1] = 0;
            converted = grown;
        }
        *out = converted;
        *outlen = length;
        return KIV_ERR_NONE;
    }
    if (length == 0 || converted[length - 1] != 0) {
        char *grown = static_cast<char *>(sysmem_resizeptr(converted, length + 1));
        if (!grown) {
            sysmem_freeptr(converted);
            return KIV_ERR_OUT_OF_MEM;
        }
        grown[length++] = 0;
        converted = grown;
    }
    *out = converted;
    *outlen = length;
    return KIV_ERR_NONE;
}

// ---------------------------------------------------------------------------
// Mac Roman

char *charset_macromantoutf8(const char *in, long length, long *outlen)
{
    return s_from_macroman.convert(in, length, outlen);
}

char *charset_utf8tomacroman(const char *in, long length, long *outlen)
{
    return s_to_macroman.convert(in, length, outlen);
}

symbol *charset_macromantoutf8_sym(symbol *s)
{
    if (!s || !s->name || !has_high_byte(s->name, LONG_MAX))
        return s;
    char *converted = charset_macromantoutf8(s->name, -1, nullptr);
    if (!converted)
        return s;
    symbol *result = gensym(converted);
    sysmem_freeptr(converted);
    return result;
}

// ---------------------------------------------------------------------------
// UTF-8 validation, guessing, counting and stepping

long charset_utf8_charlength(const char *s, long length)
{
    if (!s || length <= 0)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    long len = 0;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4;
    if (len == 0 || len > length)
        return 0;
    for (long k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
    }
    // The leads whose second byte is narrower: overlong forms, surrogates
    // and code points past U+10FFFF.
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0) || (c == 0xF0 && p[1] < 0x90) ||
        (c == 0xF4 && p[1] >= 0x90))
        return 0;
    return len;
}

long charset_isvalidutf8(const char *s, long length, long *isascii)
{
    if (isascii)
        *isascii = 0;
    if (!s)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    const long n = length < 0 ? kMaxUnsizedText : length;
    bool ascii = true;
    bool valid = true;
    for (long i = 0; i < n && valid;) {
        unsigned char c = p[i];
        if (c == 0) {
            valid = length < 0 || i == n - 1;
            break;
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        ascii = false;
        int extra = utf8_charlen(c) - 1;
        if (extra == 0) {
            valid = false;
            break;
        }
        for (int k = 1; k <= extra; ++k) {
            // A zero terminator fails this test too, so unsized text is
            // never read past its end.
            if (i + k >= n || p[i + k] < 0x80 || p[i + k] > 0xBF) {
                valid = false;
                break;
            }
        }
        i += 1 + extra;
    }
    if (isascii)
        *isascii = ascii;
    return valid;
}

symbol *charset_whichencoding(const char *s, long length, long *isascii)
{
    if (charset_isvalidutf8(s, length, isascii))
        return gensym("utf-8");
    if (!s)
        return gensym("binary");
    if (length < 0)
        length = static_cast<long>(std::strlen(s));
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    if (length >= 2) {
        if (p[0] == 0xFE && p[1] == 0xFF)
            return gensym("utf-16be");
        if (p[0] == 0xFF && p[1] == 0xFE)
            return gensym("utf-16le");
    }

    // Text in a 16-bit encoding has zero bytes on one side of its pairs
    // only; zero bytes on both sides mean binary data.
    long limit = static_cast<long>(length * kPairScanTail);
    if (length >= kPairScanFloorFrom && limit < kPairScanFloor)
        limit = kPairScanFloor;
    bool firstzero = false;
    bool secondzero = false;
    long i = 0;
    while (length - i > limit && length - i >= 2) {
        const bool a = p[i] == 0;
        const bool b = p[i + 1] == 0;
        if (a && b)
            return gensym("binary");
        firstzero |= a;
        secondzero |= b;
        if (firstzero && secondzero)
            return gensym("binary");
        i += 2;
    }
    // The bytes the scan left at the end: a zero byte among them means
    // binary, except one that ends the text (as a terminator would).
    for (long j = i; j < length - 1; ++j)
        if (p[j] == 0)
            return gensym("binary");
    return gensym("macroman");
}

long charset_utf8_count(const char *utf8, long *bytecount)
{
    long chars = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(utf8);
    const auto *start = p;
    if (p) {
        while (*p) {
            int len = utf8_charlen(*p++);
            for (int k = 1; k < len && *p; ++k)
                ++p;
            ++chars;
        }
    }
    if (bytecount)
        *bytecount = static_cast<long>(p - start);
    return chars;
}

long charset_utf8_fit(const char *utf8, long length, long max)
{
    if (!utf8 || max < 1 || length <= 0)
        return 0;
    if (length <= max)
        return length;
    long n = max;
    // Back over continuation bytes to the start of the character cut.
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

long charset_utf8_copycut(const char *utf8, char *out, long size)
{
    if (!out || size < 1)
        return 0;
    const long length = utf8 ? static_cast<long>(std::strlen(utf8)) : 0;
    const long n = charset_utf8_fit(utf8, length, size - 1);
    if (n > 0)
        std::memmove(out, utf8, static_cast<size_t>(n));
    out[n] = 0;
    return n < length ? 1 : 0;
}

char *charset_utf8_offset(char *utf8, long charoffset, long *byteoffset)
{
    auto *p = reinterpret_cast<unsigned char *>(utf8);
    if (p) {
        for (; charoffset > 0 && *p; --charoffset) {
            int len = utf8_charlen(*p++);
            for (int k = 1; k < len && *p; ++k)
                ++p;
        }
        for (; charoffset < 0; ++charoffset) {
            --p;
            while (*p >= 0x80 && *p <= 0xBF)
                --p;
        }
    }
    if (byteoffset)
        *byteoffset = static_cast<long>(reinterpret_cast<char *>(p) - utf8);
    return reinterpret_cast<char *>(p);
}

long charset_urlencode(const char *text, char *out)
{
    if (!text || !out)
        return KIV_ERR_GENERIC;
    static const char kHex[] = "0123456789ABCDEF";
    for (const auto *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (is_url_safe(*p)) {
            *out++ = static_cast<char>(*p);
        } else {
            *out++ = '%';
            *out++ = kHex[*p >> 4];
            *out++ = kHex[*p & 0xF];
        }
    }
    *out = 0;
    return KIV_ERR_NONE;
}

// ---------------------------------------------------------------------------
// UTF-16 and composed form

kiv_unichar *charset_utf8tounicode(const char *s, long *outlen)
{
    return UTF8ToUnicode(s, outlen);
}

char *charset_unicodetoutf8(const kiv_unichar *s, long length, long *outlen)
{
    return UnicodeToUTF8(s, length, outlen);
}

kiv_unichar *UTF8ToUnicode(const char *s, long *outlen)
{
    if (outlen)
        *outlen = 0;
    const auto *p = reinterpret_cast<const utf8proc_uint8_t *>(s);
    // Strict decoding, as a platform string is made: overlong forms,
    // surrogates and code points past U+10FFFF are refused.
    long units = 0;
    bool valid = p != nullptr;
    if (valid) {
        for (const utf8proc_uint8_t *q = p; *q && valid;) {
            utf8proc_int32_t cp;
            utf8proc_ssize_t n = utf8proc_iterate(q, -1, &cp);
            if (n <= 0) {
                valid = false;
            } else {
                units += cp >= 0x10000 ? 2 : 1;
                q += n;
            }
        }
    }
    if (!valid) {
        units = p ? static_cast<long>(std::strlen(s)) : 0;
        if (!s_warned_nonutf8.exchange(true))
            error("Attempting to convert non UTF-8 characters");
    }

    auto *block = static_cast<kiv_unichar *>(sysmem_newptr((units + 1) * static_cast<long>(sizeof(kiv_unichar))));
    if (!block) {
        block = static_cast<kiv_unichar *>(sysmem_newptrclear(sizeof(kiv_unichar)));
        return block;
    }
    kiv_unichar *w = block;
    if (valid) {
        for (const utf8proc_uint8_t *q = p; *q;) {
            utf8proc_int32_t cp;
            q += utf8proc_iterate(q, -1, &cp);
            if (cp >= 0x10000) {
                cp -= 0x10000;
                *w++ = static_cast<kiv_unichar>(0xD800 + (cp >> 10));
                *w++ = static_cast<kiv_unichar>(0xDC00 + (cp & 0x3FF));
            } else {
                *w++ = static_cast<kiv_unichar>(cp);
            }
        }
    } else {
        for (long i = 0; i < units; ++i) {
            auto c = static_cast<unsigned char>(s[i]);
            *w++ = c >= 0x80 ? '*' : c;
        }
    }
    *w = 0;
    if (outlen)
        *outlen = units;
    return block;
}

char *UnicodeToUTF8(const kiv_unichar *s, long length, long *outsize)
{
    if (outsize)
        *outsize = 0;
    if (!s)
        return nullptr;
    if (length <= 0)
        for (length = 0; s[length]; ++length) {
        }

    // A platform string cannot hold an unpaired surrogate.
    long bytes = 0;
    for (long i = 0; i < length; ++i) {
        unsigned u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= length || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)
                return nullptr;
            bytes += 4;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return nullptr;
        } else {
            bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        }
    }

    char *text = static_cast<char *>(sysmem_newptr(bytes + 1));
    if (!text)
        return nullptr;
    char *w = text;
    for (long i = 0; i < length; ++i) {
        utf8proc_int32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        w += utf8proc_encode_char(cp, reinterpret_cast<utf8proc_uint8_t *>(w));
    }
    *w = 0;

    char *composed = nullptr;
    long composedsize = 0;
    if (kivstring_conform(text, bytes, &composed, &composedsize)) {
        sysmem_freeptr(text);
        if (outsize)
            *outsize = composedsize;
        return composed;
    }
    // Plain ASCII, or no memory to normalise in: the text as it is.
    if (outsize)
        *outsize = bytes + 1;
    return text;
}

long kivstring_conform(const char *text, long length, char **out, long *outsize)
{
    if (!text || !out || !has_high_byte(text, length))
        return 0;
    utf8proc_uint8_t *composed = nullptr;
    utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(text), 0,
                                      &composed,
                                      static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM |
                                                                     UTF8PROC_STABLE |
                                                                     UTF8PROC_COMPOSE));
    if (n < 0)
        return 0;
    char *block = static_cast<char *>(sysmem_newptr(static_cast<long>(n) + 1));
    if (block) {
        std::memcpy(block, composed, static_cast<size_t>(n) + 1);
        *out = block;
        if (outsize)
            *outsize = static_cast<long>(n) + 1;
    }
    std::free(composed);
    return block != nullptr;
}

long kivstring_conform_cfstring(const juce::String *s, char **out, long *outsize)
{
    if (!s)
        return 0;
    const char *utf8 = s->toRawUTF8();
    return kivstring_conform(utf8, static_cast<long>(std::strlen(utf8)), out, outsize);
}
