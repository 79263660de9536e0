#include "data/jsonwriter.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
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

/* JSONWRITER_MAX_INDENT tabs, for indentation in one copy. */
struct Tabs {
    char text[JSONWRITER_MAX_INDENT];
    constexpr Tabs() : text()
    {
        for (char &c : text)
            c = '\t';
    }
};
constexpr Tabs kTabs;

/* Appends to a writer's output handle. The handle's text is zero
 * terminated again by finish(), which every public operation calls. */
class Out {
public:
    explicit Out(_jsonwriter *x)
        : x_(x), buf_(*x->output), cap_(sysmem_handlesize(x->output)), len_(x->length)
    {
    }
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;

    _jsonwriter *writer() const { return x_; }
    bool ok() const { return ok_; }

    void put(const char *s, size_t n)
    {
        if (!reserve(n))
            return;
        std::memcpy(buf_ + len_, s, n);
        len_ += static_cast<long>(n);
    }
    void put(char c)
    {
        if (!reserve(1))
            return;
        buf_[len_++] = c;
    }
    template <size_t N>
    void lit(const char (&s)[N])
    {
        put(s, N - 1);
    }

    void indent()
    {
        atom_long n = x_->level;
        if (n <= 0)
            return;
        if (n > JSONWRITER_MAX_INDENT)
            n = JSONWRITER_MAX_INDENT;
        put(kTabs.text, static_cast<size_t>(n));
    }

    /* The text in double quotes with escapes. */
    void string(const char *text)
    {
        const size_t n = text ? std::strlen(text) : 0;
        if (n > kShortText) {
            put('"');
            escaped(text);
            put('"');
            return;
        }
        // Room for the worst case, every byte an escape, in one go.
        if (!reserve(kEscapeMax * n + 2))
            return;
        char *o = buf_ + len_;
        *o++ = '"';
        for (size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (const char code = kEscape.code[c])
                o = escape_at(o, c, code);
            else
                *o++ = static_cast<char>(c);
        }
        *o++ = '"';
        len_ = o - buf_;
    }

    /* The text with escapes, without quotes. */
    void escaped(const char *text)
    {
        if (text) {
            const auto *p = reinterpret_cast<const unsigned char *>(text);
            for (;;) {
                const unsigned char *run = p;
                while (!kEscape.code[*p])
                    ++p;
                if (p > run)
                    put(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
                const char code = kEscape.code[*p];
                if (code == 'e')
                    break;
                if (!reserve(kEscapeMax))
                    return;
                len_ = escape_at(buf_ + len_, *p, code) - buf_;
                ++p;
            }
        }
    }

    /* Makes the text zero-terminated and records its length. */
    void finish()
    {
        if (reserve(0))
            buf_[len_] = '\0';
        x_->length = len_;
    }

private:
    // Texts up to this long are escaped straight into room made once; the
    // worst case of a longer one would over-grow the output.
    static constexpr size_t kShortText = 256;
    // The longest escape: "\u00XX".
    static constexpr size_t kEscapeMax = 6;

    /* Writes the escape of byte c, whose code in kEscape is code ('u' or
     * the letter after the backslash), at o; answers the byte after it. */
    static char *escape_at(char *o, unsigned char c, char code)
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

    /* Room for n more bytes and the zero: the handle grows to twice what it
     * must hold, so writing stays linear in the length of the text. */
    bool reserve(size_t n)
    {
        if (!ok_)
            return false;
        const long need = len_ + static_cast<long>(n) + 1;
        if (need <= cap_)
            return true;
        const long grown = 2 * need;
        if (sysmem_resizehandle(x_->output, grown) != 0) {
            ok_ = false;
            return false;
        }
        buf_ = *x_->output;
        cap_ = grown;
        return true;
    }

    _jsonwriter *x_;
    char *buf_;
    long cap_;
    long len_;
    bool ok_ = true;
};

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
    p = std::to_chars(p, p + 20, scaled / kScale).ptr;
    *p++ = '.';
    uint64_t decimals = scaled % kScale;
    for (int i = 5; i >= 0; --i) {
        p[i] = static_cast<char>('0' + decimals % 10);
        decimals /= 10;
    }
    return p + 6;
}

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
    char text[400];   // "%f" of the largest double: 309 digits, sign, point, 6 decimals
    int back = -1;
    char *end = fixed6(v, text, &back);
    const char *dot = end ? end - 7 : nullptr;   // six decimals follow the point
    if (!end) {
        end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 6).ptr;
        dot = static_cast<const char *>(std::memchr(text, '.', end - text));
    }
    if (dot)
        while (end[-1] == '0' && end - 1 > dot + 1)
            --end;
    if (back == 1 || (back < 0 && reads_back(text, end, v))) {
        out.put(text, static_cast<size_t>(end - text));
        return;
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
    case A_LONG: {
        char text[24];
        auto r = std::to_chars(text, text + sizeof text, static_cast<long long>(a->value.integer));
        out.put(text, static_cast<size_t>(r.ptr - text));
        return 0;
    }
    case A_FLOAT:
        if (!std::isfinite(a->value.real)) {
            object_warn(nullptr, "detected out-of-range float value (inf or nan) when writing "
                                 "JSON file, replacing with 0");
            out.lit("0.");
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
            const _linklist *order = reinterpret_cast<_dictionary *>(v->value.obj)->order;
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
        // Still inside the run (or just before it): the lines before the
        // position are fetched already.
        if (pos_ < from || pos_ > to)
            pos_ = from;
        goal_ = to;
        return true;
    }

    /* Fetches the next few lines of the run. */
    void advance()
    {
        for (int k = 0; k < kLinesPerStep && pos_ < goal_; ++k, pos_ += kiv::kCacheLineBytes)
            kiv::prefetch(reinterpret_cast<const void *>(pos_));
    }

private:
    // Lines fetched per step of the writer (a value): a saved box is some
    // fifty lines written in about ten steps, and the stream must stay
    // ahead of them without flooding the memory system.
    static constexpr int kLinesPerStep = 6;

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
 * fetches: far enough that its lines arrive in time from main memory. */
constexpr atom_long kStreamAhead = 8;

/* A dictionary or an array being written. A dictionary's list is read a
 * few elements ahead of the entry being written. */
struct Frame {
    _dictionary *dict;                    // null for an array
    linklistelem *scout;                  // the next element to read ahead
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
    /* Reads one more element of the dictionary's list. */
    static void read_ahead(Frame &f)
    {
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
        out_.indent();
        out_.lit("{\n");
        x_->level++;
        Frame f{};
        f.dict = d;
        f.scout = d->order ? d->order->head : nullptr;
        f.saved_written = x_->written;
        if (f.scout)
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
        streamed_ = false;   // until the stream finds a run in this array
        const _atomarray *a = stack_[frame].array;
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
            out_.put('\n');
            out_.indent();
            out_.lit("}\n");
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
            // steps from pointer to pointer.
            if (!streamed_)
                for (Scout &s : scouts_)
                    s.advance(classes_);
        }
        Frame &f = stack_.back();
        const atom *v;
        if (f.dict) {
            if (f.scout && f.count < kAhead)
                read_ahead(f);
            while (f.count == 0 && f.scout)
                read_ahead(f);
            if (f.count == 0) {
                close(f);
                return;
            }
            _dictionary_entry *e = f.ahead[0];
            for (int i = 1; i < f.count; ++i)
                f.ahead[i - 1] = f.ahead[i];
            f.count--;
            for (int j = 0; j < f.count; ++j)
                warm_path(classes_, &f.ahead[j]->value, kAhead - 2 - j);
            if (x_->written)
                out_.lit(",\n");
            else
                x_->written = 1;
            out_.indent();
            out_.string(e->key ? e->key->name : "");
            out_.lit(" : ");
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
        switch (classes_.of(*v)) {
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

    static constexpr size_t kNoOwner = static_cast<size_t>(-1);
    // Arrays shorter than this are fetched ahead by warm_path alone.
    static constexpr atom_long kScouted = 8;

    Out &out_;
    _jsonwriter *x_;
    const Classes classes_;
    std::vector<Frame> stack_;
    Scout scouts_[kScouts];
    Stream stream_;               // fetches the runs of the scouts' array
    bool streamed_ = false;       // the stream has a run for that array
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
    if (x->written)
        out.lit(",\n");
    else
        x->written = 1;
    out.indent();
    out.string(entry->key ? entry->key->name : "");
    out.lit(" : ");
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
