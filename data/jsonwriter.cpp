#include "data/jsonwriter.h"

#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "data/atomarray.h"
#include "data/dictionary.h"
#include "data/dictionary_internal.h"
#include "data/kivstring.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/prefetch.h"
#include "kernel/symbol.h"

namespace {

std::mutex s_init_mutex;
std::atomic<kivclass *> s_writer_class{nullptr};

using kiv::as_method;

/* How each byte is written inside a string: 0 copied, 'e' ends the text,
 * a letter for a backslash escape, 'u' for a \u00xx escape. */
struct EscapeTable {
    char code[256];
    constexpr EscapeTable() : code()
    {
        for (int c = 1; c < 0x20; ++c)
            code[c] = 'u';
        code[0] = 'e';
        code[0x08] = 'b';
        code[0x09] = 't';
        code[0x0a] = 'n';
        code[0x0d] = 'r';
        code[static_cast<unsigned char>('"')] = '"';
        code[static_cast<unsigned char>('\\')] = '\\';
    }
};
constexpr EscapeTable kEscape;

constexpr char kHex[] = "0123456789abcdef";

/* The word a string is scanned by. */
constexpr size_t kWord = 8;

/* Bytes a small copy may move past what it means to copy: texts are moved
 * in blocks of this size, and the room made for them includes it. */
constexpr size_t kBlock = 16;

/* JSONWRITER_MAX_INDENT tabs, for indentation in one copy, with a block of
 * spare tabs for the copy in whole blocks. */
struct Tabs {
    char text[JSONWRITER_MAX_INDENT + kBlock];
    constexpr Tabs() : text()
    {
        for (char &c : text)
            c = '\t';
    }
};
constexpr Tabs kTabs;

inline uint64_t load_word(const void *p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void store_word(void *p, uint64_t w)
{
    std::memcpy(p, &w, sizeof w);
}

/* Copies n bytes in whole blocks: both sides must hold n rounded up to a
 * block, and at least one block. The end of the copy at to. */
inline char *copy_blocks(char *to, const char *from, size_t n)
{
    char block[kBlock];
    std::memcpy(block, from, kBlock);
    std::memcpy(to, block, kBlock);
    for (size_t i = kBlock; i < n; i += kBlock) {
        std::memcpy(block, from + i, kBlock);
        std::memcpy(to + i, block, kBlock);
    }
    return to + n;
}

/* The n bytes at p (0 < n < kWord) as the low bytes of a word, the others
 * zero, reading no byte past them: two overlapping loads of half or a
 * quarter of a word. Little-endian. */
inline uint64_t load_tail(const unsigned char *p, size_t n)
{
    if (n >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        return lo | static_cast<uint64_t>(hi) << (8 * (n - 4));
    }
    if (n >= 2) {
        uint16_t lo, hi;
        std::memcpy(&lo, p, 2);
        std::memcpy(&hi, p + n - 2, 2);
        return lo | static_cast<uint64_t>(hi) << (8 * (n - 2));
    }
    return p[0];
}

/* The bytes of a word that a string must escape (below 0x20, the double
 * quote, the backslash) as their high bits. Bits above the lowest set one
 * may be wrong (a borrow carries upwards), the lowest is always right. */
inline uint64_t escapes_in(uint64_t w)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    const uint64_t quote = w ^ (kOnes * '"');
    const uint64_t backslash = w ^ (kOnes * '\\');
    const uint64_t control = (w - kOnes * 0x20) & ~w;
    return (control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh;
}

/* The index, inside its word, of the byte of the lowest bit of a mask of
 * escapes_in. */
inline size_t first_escape(uint64_t mask)
{
    return static_cast<size_t>(__builtin_ctzll(mask)) / 8;
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

/* The escape of byte c, whose code in kEscape is code ('u' or the letter
 * after the backslash), at o; the byte after it. */
inline char *escape_at(char *o, unsigned char c, char code)
{
    if (code == 'u') {
        std::memcpy(o, "\\u00", 4);
        o[4] = kHex[c >> 4];
        o[5] = kHex[c & 15];
        return o + 6;
    }
    o[0] = '\\';
    o[1] = code;
    return o + 2;
}

/* The longest escape: "\u00XX". */
constexpr size_t kEscapeMax = 6;

/* Appends to a writer's output handle, by a pointer into room made ahead
 * of each write. The handle's text is zero terminated again by finish(),
 * which every public operation calls; the room always keeps a byte for
 * that zero. */
class Out {
public:
    explicit Out(_jsonwriter *x) : x_(x)
    {
        const long len = x->length;
        if (sysmem_handlesize(x->output) >= len + 1) {
            buf_ = *x->output;
            p_ = buf_ + len;
            end_ = buf_ + sysmem_handlesize(x->output) - 1;
        } else if (!resize(len, 0)) {   // a handle cut short from outside
            whole_ = false;
        }
    }
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;

    _jsonwriter *writer() const { return x_; }
    bool ok() const { return ok_; }

    /* Room for n more bytes (and the zero). False when memory ran out,
     * now or before: nothing may then be written. */
    bool reserve(size_t n)
    {
        if (static_cast<size_t>(end_ - p_) >= n)
            return true;
        return grow(n);
    }

    /* The next byte to write, inside room reserved. */
    char *pos() const { return p_; }
    /* Moves past bytes written at pos(), inside room reserved. */
    void done(char *to) { p_ = to; }

    void put(const char *s, size_t n)
    {
        if (n == 0 || !reserve(n))
            return;
        std::memcpy(p_, s, n);
        p_ += n;
    }
    void put(char c)
    {
        if (!reserve(1))
            return;
        *p_++ = c;
    }
    template <size_t N>
    void lit(const char (&s)[N])
    {
        put(s, N - 1);
    }

    /* The tabs of the writer's level. */
    static size_t indent_of(const _jsonwriter *x)
    {
        const atom_long n = x->level;
        if (n <= 0)
            return 0;
        return n > JSONWRITER_MAX_INDENT ? JSONWRITER_MAX_INDENT : static_cast<size_t>(n);
    }

    /* Writes n tabs at o, inside room reserved with a block to spare. */
    static char *tabs_at(char *o, size_t n) { return copy_blocks(o, kTabs.text, n); }

    void indent()
    {
        const size_t n = indent_of(x_);
        if (reserve(n + kBlock))
            p_ = tabs_at(p_, n);
    }

    /* The text in double quotes with escapes. */
    void string(const char *text)
    {
        const size_t n = text ? std::strlen(text) : 0;
        put('"');
        body(text, n);
        put('"');
    }

    /* The text with escapes, without quotes. */
    void escaped(const char *text)
    {
        if (text)
            body(text, std::strlen(text));
    }

    /* The n bytes of text with escapes: the runs that need none are copied
     * a word at a time as they are scanned. */
    void body(const char *text, size_t n)
    {
        const auto *s = reinterpret_cast<const unsigned char *>(text);
        size_t i = 0;
        while (i < n) {
            if (!reserve(n - i + kWord))
                return;
            char *o = p_;
            if constexpr (kLittleEndian) {
                while (i < n) {
                    size_t step = kWord;
                    uint64_t w, m;
                    if (i + kWord <= n) {
                        w = load_word(s + i);
                        m = escapes_in(w);
                    } else {
                        step = n - i;
                        w = load_tail(s + i, step);
                        m = escapes_in(w) & ((uint64_t{1} << (8 * step)) - 1);
                    }
                    store_word(o, w);
                    if (m) {
                        const size_t k = first_escape(m);
                        i += k;
                        o += k;
                        break;
                    }
                    i += step;
                    o += step;
                }
            } else {
                while (i < n && !kEscape.code[s[i]])
                    *o++ = static_cast<char>(s[i++]);
            }
            p_ = o;
            if (i == n)
                return;
            if (!reserve(kEscapeMax))
                return;
            p_ = escape_at(p_, s[i], kEscape.code[s[i]]);
            ++i;
        }
    }

    /* Makes the text zero-terminated and records its length (when memory
     * ran out, the text written until then). */
    void finish()
    {
        if (!whole_)
            return;
        *p_ = '\0';
        x_->length = p_ - buf_;
    }

private:
    // The first room the text is given: the many small steps of doubling
    // from one byte are taken at once.
    static constexpr long kFirstRoom = 4096;

    /* Room for n more bytes and the zero: the handle grows to twice what it
     * must hold, so writing stays linear in the length of the text. */
    bool grow(size_t n)
    {
        if (!ok_)
            return false;
        return resize(p_ - buf_, n);
    }

    /* Makes the handle hold len bytes of text, n more and the zero. */
    bool resize(long len, size_t n)
    {
        const long need = len + static_cast<long>(n) + 1;
        long grown = 2 * need;
        if (grown < kFirstRoom)
            grown = kFirstRoom;
        if (sysmem_resizehandle(x_->output, grown) != 0) {
            ok_ = false;
            end_ = p_;   // no room, so every later write comes here
            return false;
        }
        buf_ = *x_->output;
        p_ = buf_ + len;
        end_ = buf_ + grown - 1;
        return true;
    }

    _jsonwriter *x_;
    char *buf_ = nullptr;
    char *p_ = nullptr;
    char *end_ = nullptr;
    bool ok_ = true;
    bool whole_ = true;   // the handle holds the text's length and its zero
};

/* The digits of 00 to 99, two by two. */
struct Pairs {
    char text[200];
    constexpr Pairs() : text()
    {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr Pairs kPairs;

/* The decimal digits of v at o, two at a time; the byte after them. At
 * most 20 bytes. */
inline char *decimal(char *o, uint64_t v)
{
    if (v < 10) {
        *o = static_cast<char>('0' + v);
        return o + 1;
    }
    int n = 2;
    for (uint64_t bound = 100; n < 20 && v >= bound; bound *= 10)
        ++n;
    char *end = o + n;
    char *d = end;
    while (v >= 100) {
        d -= 2;
        std::memcpy(d, kPairs.text + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10)
        std::memcpy(d - 2, kPairs.text + 2 * v, 2);
    else
        d[-1] = static_cast<char>('0' + v);
    return end;
}

/* "%.6f" of a finite double whose scaled value |v| * 10^6 stays below
 * 10^18, by exact integer arithmetic: v is m * 2^e, and m * 10^6 * 2^e is
 * rounded half to even at the sixth decimal as printf rounds the exact
 * binary value. The end of the text, or null when v is out of that range.
 * *back is set to 1 when the text is known to read back as v, 0 when it
 * is known not to, -1 when only reading it can tell. */
char *fixed6(double v, char *out, int *back)
{
    *back = -1;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const bool negative = bits >> 63;
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0x7ff)
        return nullptr;
    const uint64_t m = biased ? fraction | (uint64_t{1} << 52) : fraction;
    const int e = biased ? biased - 1075 : -1074;
    constexpr uint64_t kScale = 1000000;
    constexpr uint64_t kLimit = 1000000000000000000ull;   // 10^18
    unsigned __int128 q = 0;
    if (m != 0 && e >= 0) {
        if (e > 10)   // m << e would pass 2^63
            return nullptr;
        q = static_cast<unsigned __int128>(m << e) * kScale;
    } else if (m != 0) {
        const unsigned __int128 p = static_cast<unsigned __int128>(m) * kScale;   // below 2^73
        const int shift = -e;
        if (shift < 128) {
            q = p >> shift;
            const unsigned __int128 rest = p & ((static_cast<unsigned __int128>(1) << shift) - 1);
            const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
            if (rest > half || (rest == half && (q & 1)))
                ++q;
        }
    }
    if (q >= kLimit)
        return nullptr;
    const uint64_t scaled = static_cast<uint64_t>(q);
    // Below 2^53 the scaled value and 10^6 are exact doubles, and one
    // correctly rounded division gives what reading the decimal text gives.
    if (scaled < (uint64_t{1} << 53)) {
        double read = static_cast<double>(scaled) / static_cast<double>(kScale);
        if (negative)
            read = -read;
        *back = std::memcmp(&read, &v, sizeof v) == 0 ? 1 : 0;
    }
    char *p = out;
    if (negative)
        *p++ = '-';
    p = decimal(p, scaled / kScale);
    *p++ = '.';
    const auto decimals = static_cast<unsigned>(scaled % kScale);
    std::memcpy(p, kPairs.text + 2 * (decimals / 10000), 2);
    std::memcpy(p + 2, kPairs.text + 2 * (decimals / 100 % 100), 2);
    std::memcpy(p + 4, kPairs.text + 2 * (decimals % 100), 2);
    return p + 6;
}

/* Room for the texts of the common floats, written in place: "%.6f" of
 * fixed6's range (a sign, 12 digits, a point and 6 decimals) or a whole
 * number below 2^63 (a sign, 19 digits, ".0"). */
constexpr size_t kFloatRoom = 32;

/* Whole numbers below this in size convert to a 64-bit integer exactly. */
constexpr double kWhole = 9223372036854775808.0;   // 2^63

/* True when the reader, which reads numbers with from_chars, gives back
 * exactly v (the sign of a zero included) for the text. */
bool reads_back(const char *first, const char *last, double v)
{
    double back = 0;
    const auto r = std::from_chars(first, last, back);
    return r.ec == std::errc() && r.ptr == last && std::memcmp(&back, &v, sizeof v) == 0;
}

/* "%f" of a finite double, then trailing zeros removed down to one digit
 * after the point, when that reads back as the same double: so files
 * written before read the same. Otherwise six decimals lose the value
 * (1e-7 would be 0.0), and the shortest text that reads back is written
 * instead, its mantissa always holding a point ("1.0e-07"), as the
 * reader takes a number with a point or an exponent as a float. */
void put_float(Out &out, double v)
{
    if (!out.reserve(kFloatRoom))
        return;
    char *o = out.pos();
    // Most floats of a document hold whole numbers; "%f" of one is its
    // integer and zeros, which read back exactly, and trimmed leave ".0".
    if (v > -kWhole && v < kWhole) {
        const auto whole = static_cast<int64_t>(v);
        if (static_cast<double>(whole) == v) {
            if (std::signbit(v))
                *o++ = '-';
            o = decimal(o, whole < 0 ? 0 - static_cast<uint64_t>(whole)
                                     : static_cast<uint64_t>(whole));
            o[0] = '.';
            o[1] = '0';
            out.done(o + 2);
            return;
        }
    }
    int back = -1;
    char *end = fixed6(v, o, &back);
    if (end) {
        const char *dot = end - 7;   // six decimals follow the point
        while (end[-1] == '0' && end - 1 > dot + 1)
            --end;
        if (back == 1 || (back < 0 && reads_back(o, end, v))) {
            out.done(end);
            return;
        }
    } else {
        char text[400];   // "%f" of the largest double: 309 digits, sign, point, 6 decimals
        end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 6).ptr;
        const char *dot = static_cast<const char *>(std::memchr(text, '.', end - text));
        if (dot)
            while (end[-1] == '0' && end - 1 > dot + 1)
                --end;
        if (reads_back(text, end, v)) {
            out.put(text, static_cast<size_t>(end - text));
            return;
        }
    }
    // Shortest round trip: a sign, 17 digits, a point, "e-324" at most.
    char shortest[40];
    char *last = std::to_chars(shortest, shortest + sizeof shortest - 2, v).ptr;
    char *exponent = static_cast<char *>(std::memchr(shortest, 'e', last - shortest));
    char *mantissa_end = exponent ? exponent : last;
    if (!std::memchr(shortest, '.', mantissa_end - shortest)) {
        std::memmove(mantissa_end + 2, mantissa_end, static_cast<size_t>(last - mantissa_end));
        mantissa_end[0] = '.';
        mantissa_end[1] = '0';
        last += 2;
    }
    out.put(shortest, static_cast<size_t>(last - shortest));
}

/* The separator before an entry, its indentation and its key, written
 * plainly (without the writer's cache of quoted names). */
void put_entry_head(Out &out, _jsonwriter *x, const symbol *key)
{
    if (x->written)
        out.lit(",\n");
    else
        x->written = 1;
    out.indent();
    out.string(key ? key->name : "");
    out.lit(" : ");
}

/* An integer in decimal. */
inline void put_long(Out &out, atom_long v)
{
    // A sign and the 19 digits of 2^63.
    constexpr size_t kLongRoom = 20;
    if (!out.reserve(kLongRoom))
        return;
    char *o = out.pos();
    if (v < 0)
        *o++ = '-';
    out.done(decimal(o, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v)));
}

/* A symbol's name, or a string's text, in quotes. The one-character names
 * that would read back as semicolon or comma atoms (and "$", kept with
 * them) are written as their six-character escape, which reads back as a
 * string of that character. */
void put_name(Out &out, const char *name)
{
    if (!name)
        name = "";
    if ((name[0] == ';' || name[0] == ',' || name[0] == '$') && name[1] == '\0') {
        const char u[8] = {'"', '\\', 'u', '0', '0', kHex[name[0] >> 4], kHex[name[0] & 15], '"'};
        out.put(u, 8);
    } else {
        out.string(name);
    }
}

/* One value that is no dictionary or array. The result of writeatom. */
long put_scalar(Out &out, const atom *a)
{
    switch (a->type) {
    case A_NOTHING:
        out.lit("null");
        return 0;
    case A_LONG:
        put_long(out, a->value.integer);
        return 0;
    case A_FLOAT:
        if (!std::isfinite(a->value.real)) {
            object_warn(nullptr, "detected out-of-range float value (inf or nan) when writing "
                                 "JSON file, replacing with 0");
            // "0." is no JSON number: strict readers refuse the file.
            out.lit("0.0");
        } else {
            put_float(out, a->value.real);
        }
        return 0;
    case A_SYM: {
        const symbol *s = a->value.sym;
        put_name(out, s ? s->name : nullptr);
        return 0;
    }
    case A_OBJ: {
        object *o = a->value.obj;
        if (kiv_dict::is_string(o)) {
            // A string is what a symbol reads back as, so it is written as
            // the symbol was: plain "," would come back as a comma atom.
            put_name(out, string_getptr(reinterpret_cast<_string *>(o)));
            return 0;
        }
        kivclass *c = kiv_dict::class_of_object(o);
        out.string(c && c->name ? c->name->name : "");
        return -1;
    }
    case A_SEMI:
        out.string(";");
        return -1;
    case A_COMMA:
        out.string(",");
        return -1;
    case A_DOLLAR: {
        char text[24] = "$";
        auto r = std::to_chars(text + 1, text + sizeof text - 1,
                               static_cast<long long>(a->value.integer));
        *r.ptr = '\0';
        out.string(text);
        return -1;
    }
    case A_DOLLSYM:
        if (!a->value.sym) {
            out.lit("\"\"");
        } else {
            out.lit("\"$");
            out.escaped(a->value.sym->name);
            out.put('"');
        }
        return -1;
    default:
        post("jsonwriter_writeatom: unsupported atom type: %d", static_cast<int>(a->type));
        out.lit("null");
        return -1;
    }
}

/* Walking a document follows pointers from object to object, and most of
 * them miss the cache. The values ahead of the one being written are
 * fetched in stages while it is written, so that the misses overlap: each
 * step of the writer takes a value one hop further along its path, reading
 * only what an earlier step fetched. */
inline void warm(const void *p)
{
    if (p)
        kiv::prefetch(p);
}

/* What a value is, from one look at its object's class. */
enum class Kind { scalar, dictionary, array, string };

struct Classes {
    kivclass *dictionary = kiv_dict::dictionary_class();
    kivclass *array = kiv_dict::atomarray_class();
    kivclass *string = kiv_dict::string_class();

    Kind of(const atom &v) const
    {
        return v.type == A_OBJ ? of_object(v.value.obj) : Kind::scalar;
    }

    Kind of_object(const object *o) const
    {
        kivclass *c = kiv_dict::class_of_object(o);
        if (!c)
            return Kind::scalar;
        if (c == dictionary)
            return Kind::dictionary;
        if (c == array)
            return Kind::array;
        return c == string ? Kind::string : Kind::scalar;
    }
};

/* Fetches the value's path `hops` hops deep, having read the hops before
 * (fetched by earlier calls with fewer hops). The path: the value's
 * object; a string's text, an array's atoms or a dictionary's order list;
 * the list's head element; that element's entry and the next element; then
 * the entry's value (or an array's first atom) and so on from its object.
 * Many documents are dictionaries holding one dictionary ({"box": {...}}),
 * whose first entries lie several hops below the value. */
inline void warm_path(const Classes &k, const atom *v, int hops)
{
    if (hops < 0)
        return;
    for (;;) {
        if (v->type != A_OBJ || !v->value.obj)
            return;
        if (hops-- == 0) {
            warm(v->value.obj);
            return;
        }
        switch (k.of(*v)) {
        case Kind::string:
            if (hops == 0)
                warm(reinterpret_cast<_string *>(v->value.obj)->text);
            return;
        case Kind::array: {
            const _atomarray *a = reinterpret_cast<_atomarray *>(v->value.obj);
            if (hops-- == 0) {
                warm(a->atoms);
                return;
            }
            if (a->count <= 0 || !a->atoms)
                return;
            v = a->atoms;
            continue;
        }
        case Kind::dictionary: {
            const auto *d = reinterpret_cast<_dictionary *>(v->value.obj);
            const _linklist *order = d->order;
            if (!order) {
                // Its entries are in its block, keys and entries side by side.
                atom_long n = 0;
                const kiv_dict::BlockSlot *p = kiv_dict::block_slots(d, &n);
                if (hops-- == 0) {
                    warm(p);
                    return;
                }
                const _dictionary_entry *e = n > 0 ? p->entry : nullptr;
                if (hops-- == 0) {
                    warm(e);
                    return;
                }
                if (!e)
                    return;
                v = &e->value;
                continue;
            }
            if (hops-- == 0) {
                warm(order);
                return;
            }
            const linklistelem *el = order ? order->head : nullptr;
            if (hops-- == 0) {
                warm(el);
                return;
            }
            const auto *e = el ? static_cast<const _dictionary_entry *>(el->thing) : nullptr;
            if (hops-- == 0) {
                if (el)
                    warm(el->next);
                warm(e);
                return;
            }
            if (!e)
                return;
            v = &e->value;
            continue;
        }
        default:
            return;
        }
    }
}

/* Array elements fetched ahead of the one being written: the next one
 * kArrayAhead - 1 hops deep, the one after one hop less, and so on. */
constexpr int kArrayAhead = 8;

/* Walks the tree of one array element ahead of the writer, a hop a call,
 * fetching what its next call reads: the misses of several such walks on
 * sibling elements overlap with each other and with the writing. It only
 * reads; a tree deeper than its stack is fetched down to that depth. */
class Scout {
public:
    bool active() const { return state_ != State::idle; }
    void stop() { state_ = State::idle; }

    void start(const atom *v)
    {
        depth_ = 0;
        atom_ = v;
        state_ = State::value;
    }

    void advance(const Classes &k)
    {
        switch (state_) {
        case State::idle:
            return;
        case State::value:   // atom_ is in the cache
            if (atom_->type == A_OBJ && atom_->value.obj) {
                object_ = atom_->value.obj;
                warm(object_);
                state_ = State::object;
            } else {
                next();
            }
            return;
        case State::object:   // object_'s head is in the cache
            switch (k.of_object(object_)) {
            case Kind::dictionary:
                list_ = reinterpret_cast<_dictionary *>(object_)->order;
                if (list_) {
                    warm(list_);
                    state_ = State::list;
                } else {
                    next();
                }
                return;
            case Kind::array: {
                auto *a = reinterpret_cast<_atomarray *>(object_);
                if (a->count > 0 && a->atoms && depth_ < kDepth) {
                    warm(a->atoms);
                    Level &l = levels_[depth_++];
                    l.atoms = a->atoms;
                    l.count = a->count;
                    l.index = 0;
                    l.element = nullptr;
                    atom_ = a->atoms;
                    state_ = State::value;
                } else {
                    next();
                }
                return;
            }
            case Kind::string:
                warm(reinterpret_cast<_string *>(object_)->text);
                next();
                return;
            default:
                next();
                return;
            }
        case State::list:   // list_ is in the cache
            element_ = list_->head;
            if (element_ && depth_ < kDepth) {
                warm(element_);
                Level &l = levels_[depth_++];
                l.atoms = nullptr;
                l.element = element_;
                state_ = State::element;
            } else {
                next();
            }
            return;
        case State::element: {   // element_ is in the cache
            warm(element_->next);
            levels_[depth_ - 1].element = element_;
            auto *e = static_cast<_dictionary_entry *>(element_->thing);
            if (e) {
                warm(e);
                atom_ = &e->value;
                state_ = State::value;
            } else {
                next();
            }
            return;
        }
        }
    }

private:
    enum class State : unsigned char { idle, value, object, list, element };
    static constexpr int kDepth = 24;   // nesting followed; deeper trees are rare
    struct Level {
        const atom *atoms;            // an array's atoms, or null for a list
        atom_long count;
        atom_long index;
        const linklistelem *element;  // a list's element last taken
    };

    /* Moves to what follows the value just walked. */
    void next()
    {
        while (depth_ > 0) {
            Level &l = levels_[depth_ - 1];
            if (l.atoms) {
                if (++l.index < l.count) {
                    atom_ = l.atoms + l.index;
                    state_ = State::value;
                    return;
                }
            } else if (l.element && l.element->next) {
                element_ = l.element->next;
                state_ = State::element;
                return;
            }
            --depth_;
        }
        state_ = State::idle;
    }

    State state_ = State::idle;
    int depth_ = 0;
    const atom *atom_ = nullptr;
    object *object_ = nullptr;
    const _linklist *list_ = nullptr;
    const linklistelem *element_ = nullptr;
    Level levels_[kDepth];
};

/* Scouts walking the elements after the one being written of the array
 * that has them. */
constexpr int kScouts = 6;

/* Entries read ahead of the one being written. */
constexpr int kAhead = 4;

/* Fetches, a few lines a step, the memory run (kiv::carved_run) of an
 * element further along a long array: what keeps the writing of a document
 * far larger than the caches as fast as that of a small one. Elements not
 * laid out in runs have none, and the scouts read ahead for them instead. */
class Stream {
public:
    /* Aims at element i of a: the run from its object up to the next
     * element's object. False, changing nothing, when the next object does
     * not lie a plausible distance above. */
    bool aim(const _atomarray *a, atom_long i)
    {
        uintptr_t from = 0, to = 0;
        if (!kiv::carved_run(object_of(a, i), object_of(a, i + 1), &from, &to))
            return false;
        // Still inside the run, or in the one before it (runs follow each
        // other): the lines before the position are fetched already, and
        // the stream goes on from there.
        if (pos_ > to || pos_ + kBehindMax < from)
            pos_ = from;
        goal_ = to;
        return true;
    }

    /* Fetches the next few lines of the run. The last step may reach a
     * few lines past its end, into the run of the element after it, which
     * is fetched next anyway. */
    void advance()
    {
        if (pos_ >= goal_)
            return;
        const auto *p = reinterpret_cast<const char *>(pos_);
        for (int k = 0; k < kLinesPerStep; ++k)
            kiv::prefetch(p + k * kiv::kCacheLineBytes);
        pos_ += kLinesPerStep * kiv::kCacheLineBytes;
    }

private:
    // Lines fetched per step of the writer (a value): a parsed box is some
    // eighty lines written in about twenty steps, and the stream must have
    // the next element's lines asked for well before the writer reaches
    // them (measured on a parsed 5 MB patcher: 12 to 16 lines a step
    // write it fastest, 6 some 10% slower).
    static constexpr int kLinesPerStep = 12;
    // How far behind a new run the stream may stand and go on from where
    // it is: the longest run taken (kiv::carved_run).
    static constexpr uintptr_t kBehindMax = 16 * 1024;

    /* Element i's object, or null. */
    static const void *object_of(const _atomarray *a, atom_long i)
    {
        if (i >= a->count || a->atoms[i].type != A_OBJ)
            return nullptr;
        return a->atoms[i].value.obj;
    }

    uintptr_t pos_ = 0;
    uintptr_t goal_ = 0;
};

/* Elements between the one being written and the one whose run the stream
 * fetches. The next one: its lines arrive while this one is written, and
 * are still in the nearest caches when the writer reaches them. Further
 * ahead they are pushed out again before use (on a parsed 5 MB patcher,
 * 8 ahead took some 40% longer than 1, and 2 ahead a few percent longer). */
constexpr atom_long kStreamAhead = 1;

/* The quoted texts of the symbols a document repeats (its keys above
 * all), made once per write: a key is then one copy, without measuring or
 * scanning its name again. Symbols never change their names, and a slot
 * is taken by the last symbol that falls into it. */
class NameCache {
public:
    /* The text of the symbol s (not null) as a key, quote to quote and
     * " : " after it, or as a value (put_name's form); null when it is too
     * long to keep. Readable in whole blocks up to its length rounded up. */
    __attribute__((always_inline)) const char *find(const symbol *s, bool key, size_t *length)
    {
        if (!slots_) {
            slots_.reset(new (std::nothrow) Slot[kSlots + 1]());
            if (!slots_)
                return nullptr;
        }
        const auto bits = reinterpret_cast<uintptr_t>(s) | (key ? 0 : 1);
        Slot &slot = slots_[((bits >> 4) ^ (bits >> 12) ^ bits) & (kSlots - 1)];
        if (slot.tag != bits && !fill(slot, s, key, bits))
            return nullptr;
        *length = slot.length;
        return slot.text;
    }

private:
    // Slots in the cache: more than the distinct keys of a patcher.
    static constexpr size_t kSlots = 256;
    // A slot fills a cache line.
    static constexpr size_t kText = 64 - sizeof(uintptr_t) - sizeof(uint32_t);
    // Names up to this long are kept: their text with every byte escaped,
    // quotes and " : " fits the scratch space below.
    static constexpr size_t kNameMax = 40;

    struct Slot {
        uintptr_t tag;      // the symbol's address, plus 1 for a value's form
        uint32_t length;
        char text[kText];
    };

    __attribute__((noinline)) static bool fill(Slot &slot, const symbol *s, bool key,
                                               uintptr_t bits)
    {
        const char *name = s->name ? s->name : "";
        const size_t n = std::strlen(name);
        if (n > kNameMax)
            return false;
        char scratch[kEscapeMax * kNameMax + 8];
        char *o = scratch;
        *o++ = '"';
        if (!key && n == 1 && (name[0] == ';' || name[0] == ',' || name[0] == '$')) {
            o = escape_at(o, static_cast<unsigned char>(name[0]), 'u');
        } else {
            for (size_t i = 0; i < n; ++i) {
                const auto c = static_cast<unsigned char>(name[i]);
                if (const char code = kEscape.code[c])
                    o = escape_at(o, c, code);
                else
                    *o++ = static_cast<char>(c);
            }
        }
        *o++ = '"';
        if (key) {
            std::memcpy(o, " : ", 3);
            o += 3;
        }
        const auto length = static_cast<size_t>(o - scratch);
        if (length > kText)
            return false;
        std::memcpy(slot.text, scratch, length);
        slot.length = static_cast<uint32_t>(length);
        slot.tag = bits;
        return true;
    }

    // One spare slot past the last: a text is read in whole blocks.
    std::unique_ptr<Slot[]> slots_;
};

/* A dictionary or an array being written. A dictionary's list is read a
 * few elements ahead of the entry being written. */
struct Frame {
    _dictionary *dict;                    // null for an array
    linklistelem *scout;                  // the next element to read ahead
    const kiv_dict::BlockSlot *place;     // or the next place of the entry block
    const kiv_dict::BlockSlot *place_end;
    _dictionary_entry *ahead[kAhead];     // entries read ahead, oldest first
    int count;
    _atomarray *array;
    atom_long index;
    atom_long saved_written;              // the writer's flag of the level outside
};

class TreeWriter {
public:
    explicit TreeWriter(Out &out) : out_(out), x_(out.writer()) {}

    /* Writes a value; dictionaries and arrays in full depth, from a list
     * of open containers rather than the stack. The value's own result (0
     * for a dictionary or an array). */
    long value(const atom *a)
    {
        object *o = a->type == A_OBJ ? a->value.obj : nullptr;
        if (kiv_dict::is_dictionary(o))
            open_dictionary(reinterpret_cast<_dictionary *>(o));
        else if (kiv_dict::is_atomarray(o))
            open_array(reinterpret_cast<_atomarray *>(o));
        else
            return put_scalar(out_, a);
        while (!stack_.empty() && out_.ok())
            step();
        return out_.ok() ? 0 : -1;
    }

private:
    static bool more_ahead(const Frame &f) { return f.scout || f.place != f.place_end; }

    /* Reads one more element of the dictionary's list, or place of its
     * entry block. */
    static void read_ahead(Frame &f)
    {
        if (!f.scout) {
            const kiv_dict::BlockSlot *p = f.place++;
            if (p->entry) {
                warm(p->entry);
                f.ahead[f.count++] = p->entry;
            }
            return;
        }
        linklistelem *el = f.scout;
        f.scout = el->next;
        warm(f.scout);
        if (el->thing) {
            warm(el->thing);
            f.ahead[f.count++] = static_cast<_dictionary_entry *>(el->thing);
        }
    }

    void open_dictionary(_dictionary *d)
    {
        const size_t tabs = Out::indent_of(x_);
        if (out_.reserve(tabs + 2 + kBlock)) {
            char *o = Out::tabs_at(out_.pos(), tabs);
            o[0] = '{';
            o[1] = '\n';
            out_.done(o + 2);
        }
        x_->level++;
        Frame f{};
        f.dict = d;
        f.scout = d->order ? d->order->head : nullptr;
        if (!d->order) {
            atom_long n = 0;
            f.place = kiv_dict::block_slots(d, &n);
            f.place_end = f.place ? f.place + n : nullptr;
        }
        f.saved_written = x_->written;
        if (more_ahead(f))
            read_ahead(f);
        stack_.push_back(f);
        x_->written = 0;
    }

    void open_array(_atomarray *a)
    {
        out_.lit("[ ");
        x_->level++;
        Frame f{};
        f.array = a;
        stack_.push_back(f);
        if (a->count >= kScouted)
            scout_from(stack_.size() - 1, 0);
        else
            for (atom_long i = 0; i < a->count && i < kArrayAhead; ++i)
                warm_path(classes_, a->atoms + i, 0);
    }

    /* Gives the scouts to the array of stack_[frame], on its elements from
     * the index first. */
    void scout_from(size_t frame, atom_long first)
    {
        owner_ = frame;
        const _atomarray *a = stack_[frame].array;
        // The element written next is streamed too, from its start.
        streamed_ = stream_.aim(a, first);
        carved_ = streamed_;
        for (atom_long i = first; i < first + kScouts; ++i) {
            Scout &s = scouts_[i % kScouts];
            if (i < a->count)
                s.start(a->atoms + i);
            else
                s.stop();
        }
    }

    /* The scouts go back to the nearest open array long enough to have
     * them, or stop. */
    void scout_outer()
    {
        owner_ = kNoOwner;
        streamed_ = false;
        carved_ = false;
        for (size_t i = stack_.size(); i-- > 0;) {
            const Frame &f = stack_[i];
            if (f.array && f.array->count >= kScouted) {
                scout_from(i, f.index);
                return;
            }
        }
        for (Scout &s : scouts_)
            s.stop();
    }

    void close(Frame &f)
    {
        x_->level--;
        if (f.dict) {
            x_->written = f.saved_written;
            const size_t tabs = Out::indent_of(x_);
            if (out_.reserve(tabs + 3 + kBlock)) {
                char *o = out_.pos();
                *o++ = '\n';
                o = Out::tabs_at(o, tabs);
                o[0] = '}';
                o[1] = '\n';
                out_.done(o + 2);
            }
        } else {
            out_.lit(" ]");
        }
        stack_.pop_back();
        if (owner_ == stack_.size())
            scout_outer();
    }

    void step()
    {
        if (owner_ != kNoOwner) {
            stream_.advance();
            // The stream fetches what the scouts would, without their
            // steps from pointer to pointer; in an array laid out in runs
            // the few elements it cannot take (one holding a long run, the
            // last) are left to the writer: the scouts' steps cost more
            // than they save there.
            if (!streamed_ && !carved_)
                for (Scout &s : scouts_)
                    s.advance(classes_);
        }
        Frame &f = stack_.back();
        const atom *v;
        if (f.dict) {
            if (more_ahead(f) && f.count < kAhead)
                read_ahead(f);
            while (f.count == 0 && more_ahead(f))
                read_ahead(f);
            if (f.count == 0) {
                close(f);
                return;
            }
            _dictionary_entry *e = f.ahead[0];
            for (int i = 1; i < kAhead; ++i)   // all of them: a fixed move
                f.ahead[i - 1] = f.ahead[i];
            f.count--;
            if (!carved_)   // else the entries lie in the run streamed
                for (int j = 0; j < f.count; ++j)
                    warm_path(classes_, &f.ahead[j]->value, kAhead - 2 - j);
            entry_head(e);
            v = &e->value;
        } else {
            _atomarray *a = f.array;
            if (f.index >= a->count) {
                close(f);
                return;
            }
            const atom_long i = f.index++;
            if (owner_ == stack_.size() - 1) {
                streamed_ = stream_.aim(a, i + kStreamAhead);
                carved_ = carved_ || streamed_;
                Scout &s = scouts_[i % kScouts];
                if (i + kScouts < a->count)
                    s.start(a->atoms + i + kScouts);
                else
                    s.stop();
            } else {
                for (atom_long j = 1; j < kArrayAhead && i + j < a->count; ++j)
                    warm_path(classes_, a->atoms + i + j, static_cast<int>(kArrayAhead - j));
            }
            if (i > 0)
                out_.lit(", ");
            v = a->atoms + i;
        }
        // May reallocate the stack: f is not used below.
        switch (v->type) {
        case A_LONG:
            put_long(out_, v->value.integer);
            return;
        case A_FLOAT:
            if (std::isfinite(v->value.real))
                put_float(out_, v->value.real);
            else
                put_scalar(out_, v);
            return;
        case A_SYM:
            if (v->value.sym)
                put_symbol(v->value.sym);
            else
                put_scalar(out_, v);
            return;
        case A_OBJ:
            break;
        default:
            put_scalar(out_, v);
            return;
        }
        switch (classes_.of_object(v->value.obj)) {
        case Kind::dictionary:
            open_dictionary(reinterpret_cast<_dictionary *>(v->value.obj));
            break;
        case Kind::array:
            open_array(reinterpret_cast<_atomarray *>(v->value.obj));
            break;
        case Kind::string:
            put_name(out_, string_getptr(reinterpret_cast<_string *>(v->value.obj)));
            break;
        default:
            put_scalar(out_, v);
            break;
        }
    }

    /* The separator before an entry, its indentation and its key. */
    void entry_head(const _dictionary_entry *e)
    {
        size_t length = 0;
        const char *key = e->key ? names_.find(e->key, true, &length) : nullptr;
        if (!key) {   // a long name, or no memory for the cache
            put_entry_head(out_, x_, e->key);
            return;
        }
        const size_t tabs = Out::indent_of(x_);
        if (!out_.reserve(2 + tabs + length + 2 * kBlock))
            return;
        char *o = out_.pos();
        if (x_->written) {
            o[0] = ',';
            o[1] = '\n';
            o += 2;
        } else {
            x_->written = 1;
        }
        o = Out::tabs_at(o, tabs);
        out_.done(copy_blocks(o, key, length));
    }

    /* A symbol value (not null) in quotes. */
    void put_symbol(const symbol *s)
    {
        size_t length = 0;
        const char *text = names_.find(s, false, &length);
        if (!text) {
            put_name(out_, s->name);
            return;
        }
        if (out_.reserve(length + kBlock))
            out_.done(copy_blocks(out_.pos(), text, length));
    }

    static constexpr size_t kNoOwner = static_cast<size_t>(-1);
    // Arrays shorter than this are fetched ahead by warm_path alone.
    static constexpr atom_long kScouted = 8;

    Out &out_;
    _jsonwriter *x_;
    const Classes classes_;
    NameCache names_;
    std::vector<Frame> stack_;
    Scout scouts_[kScouts];
    Stream stream_;               // fetches the runs of the scouts' array
    bool streamed_ = false;       // the stream has a run for that array
    bool carved_ = false;         // it has had one: the array is laid out in runs
    size_t owner_ = kNoOwner;   // the frame whose array the scouts walk
};

long put_value(Out &out, const atom *a)
{
    try {
        TreeWriter w(out);
        return w.value(a);
    } catch (...) {
        return -1;   // no memory for the lists of open containers
    }
}

} // namespace

extern "C" {

kiv_err jsonwriter_initclass(void)
{
    if (s_writer_class.load(std::memory_order_acquire))
        return KIV_ERR_NONE;
    std::lock_guard lock(s_init_mutex);
    if (s_writer_class.load())
        return KIV_ERR_NONE;
    kivclass *c = class_new("jsonwriter", as_method(jsonwriter_new), as_method(jsonwriter_free),
                            static_cast<long>(sizeof(_jsonwriter)), nullptr, A_CANT, 0);
    if (!c)
        return KIV_ERR_GENERIC;
    class_addmethod(c, as_method(jsonwriter_writedictionary), "writedictionary", A_CANT, 0);
    class_addmethod(c, as_method(jsonwriter_writeatomarray), "writeatomarray", A_CANT, 0);
    class_addmethod(c, as_method(jsonwriter_writeatom), "writeatom", A_CANT, 0);
    class_addmethod(c, as_method(jsonwriter_getoutput), "getoutput", A_CANT, 0);
    class_addmethod(c, as_method(jsonwriter_detachoutput), "detachoutput", A_CANT, 0);
    class_register(gensym("nobox"), c);
    s_writer_class.store(c, std::memory_order_release);
    return KIV_ERR_NONE;
}

_jsonwriter *jsonwriter_new(void)
{
    if (jsonwriter_initclass() != KIV_ERR_NONE)
        return nullptr;
    auto *x = reinterpret_cast<_jsonwriter *>(object_alloc(s_writer_class.load()));
    if (!x)
        return nullptr;
    x->level = 0;
    x->length = 0;
    x->written = 0;
    x->detached = 0;
    x->output = sysmem_newhandle(1);
    if (!x->output) {
        object_free(x);
        return nullptr;
    }
    (*x->output)[0] = '\0';
    return x;
}

void jsonwriter_free(_jsonwriter *x)
{
    if (x && !x->detached && x->output)
        sysmem_freehandle(x->output);
    if (x)
        x->output = nullptr;
}

kiv_err jsonwriter_writedictionary(_jsonwriter *x, _dictionary *d)
{
    if (!x || !x->output || !d)
        return KIV_ERR_GENERIC;
    Out out(x);
    atom a;
    atom_setobj(&a, d);
    put_value(out, &a);
    out.finish();
    return out.ok() ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

kiv_err jsonwriter_writeatomarray(_jsonwriter *x, _atomarray *arr)
{
    if (!x || !x->output || !arr)
        return KIV_ERR_GENERIC;
    Out out(x);
    atom a;
    atom_setobj(&a, arr);
    put_value(out, &a);
    out.finish();
    return out.ok() ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

kiv_err jsonwriter_writeatom(_jsonwriter *x, const atom *a)
{
    if (!x || !x->output || !a)
        return KIV_ERR_GENERIC;
    Out out(x);
    long r = put_value(out, a);
    out.finish();
    return out.ok() ? r : static_cast<long>(KIV_ERR_GENERIC);
}

long jsonwriter_writeentry(_dictionary_entry *entry, _jsonwriter *x)
{
    if (!x || !x->output || !entry)
        return KIV_ERR_GENERIC;
    Out out(x);
    put_entry_head(out, x, entry->key);
    long r = put_value(out, &entry->value);
    out.finish();
    return out.ok() ? r : static_cast<long>(KIV_ERR_GENERIC);
}

kiv_err jsonwriter_writestring(_jsonwriter *x, const char *text)
{
    if (!x || !x->output)
        return KIV_ERR_GENERIC;
    Out out(x);
    out.string(text);
    out.finish();
    return out.ok() ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

kiv_err jsonwriter_writeindent(_jsonwriter *x)
{
    if (!x || !x->output)
        return KIV_ERR_GENERIC;
    Out out(x);
    out.indent();
    out.finish();
    return out.ok() ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

kiv_err jsonwriter_write(_jsonwriter *x, const char *text)
{
    if (!x || !x->output || !text)
        return KIV_ERR_GENERIC;
    Out out(x);
    out.put(text, std::strlen(text));
    out.finish();
    return out.ok() ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

kiv_err jsonwriter_getoutput(_jsonwriter *x, kiv_handle *out)
{
    if (!x || !out)
        return KIV_ERR_GENERIC;
    if (x->output)
        sysmem_resizehandle(x->output, static_cast<long>(x->length + 1));
    *out = x->output;
    return KIV_ERR_NONE;
}

kiv_err jsonwriter_detachoutput(_jsonwriter *x, long detach)
{
    if (x)
        x->detached = detach != 0;
    return KIV_ERR_NONE;
}

} // extern "C"
