#include "data/jsonreader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <locale.h>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "data/atomarray.h"
#include "data/dictionary.h"
#include "data/dictionary_internal.h"
#include "data/jsonreader_internal.h"
#include "data/kivstring.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/sysmem_internal.h"
#include "kernel/utils.h"

namespace {

std::mutex s_init_mutex;
std::atomic<kivclass *> s_reader_class{nullptr};
std::atomic<kivclass *> s_entry_class{nullptr};

using kiv::as_method;

/* ------------------------------------------------- classes and states */

/* Character classes: each byte of the text is looked up in kClasses, and
 * the class with the state picks the next state. The C_LOW_ letters are
 * those that spell the literals and the escapes; C_ABCDF and C_E are the
 * other upper-case hex digits; C_ETC is every other byte. */
enum CharClass : uint8_t {
    C_SPACE, C_WHITE, C_LCURB, C_RCURB, C_LSQRB, C_RSQRB, C_COLON, C_COMMA, C_QUOTE,
    C_BACKS, C_SLASH, C_PLUS, C_MINUS, C_POINT, C_ZERO, C_DIGIT, C_LOW_A, C_LOW_B,
    C_LOW_C, C_LOW_D, C_LOW_E, C_LOW_F, C_LOW_L, C_LOW_N, C_LOW_R, C_LOW_S, C_LOW_T,
    C_LOW_U, C_ABCDF, C_E, C_ETC,
    kClassCount,
    C_SKIP = kClassCount,   // ignored wherever it stands
    C_NBSP                  // 0xA0: white unless it continues a UTF-8 sequence
};

/* Actions of the state table: the steps that do more than change the
 * state (each is one member of JsonParse below). */
enum Action : int8_t {
    A_CLOSE_EMPTY = -9, A_OPEN_OBJECT = -8, A_CLOSE_OBJECT = -7, A_OPEN_ARRAY = -6,
    A_CLOSE_ARRAY = -5, A_CLOSE_STRING = -4, A_COMMA_ACT = -3, A_COLON_ACT = -2, A_ERROR = -1
};

/* States of the automaton. The numbers are part of the reader's record:
 * the state a parse stopped in is kept in x->state (0 to 29, or the action
 * that failed) for the error text, so they stay as they are. */
enum State : int8_t {
    S_START = 0,          // before the outermost '{' or '['
    S_OBJECT = 1,         // just after '{': a key or '}'
    S_ARRAY = 2,          // just after '[': a value or ']'
    S_STRING = 3,         // inside a string
    S_ESCAPE = 4,         // after '\' in a string
    S_U1 = 5,             // the four hex digits of "\u"
    S_U2 = 6,
    S_U3 = 7,
    S_U4 = 8,
    S_AFTER_VALUE = 9,    // a value ended: ',', '}' or ']'
    S_T = 10,             // "t", "tr", "tru" of true
    S_TR = 11,
    S_TRU = 12,
    S_F = 13,             // "f" to "fals" of false
    S_FA = 14,
    S_FAL = 15,
    S_FALS = 16,
    S_N = 17,             // "n" to "nul" of null
    S_NU = 18,
    S_NUL = 19,
    S_MINUS = 20,         // a number's sign
    S_ZERO = 21,          // a leading zero
    S_INT = 22,           // integer digits
    S_FRAC = 23,          // after the point
    S_EXP_MARK = 24,      // after "e" or "E"
    S_EXP_SIGN = 25,      // the exponent's sign
    S_EXP_DIGITS = 26,    // the exponent's digits
    S_COLON = 27,         // a key ended: ':'
    S_VALUE = 28,         // after ':', or ',' in an array: a value
    S_KEY = 29,           // after ',' in an object: a key
    kStateCount
};
static_assert(kStateCount == 30, "the states are numbered as the reader's record shows them");

struct ClassTable {
    uint8_t cls[256];
    constexpr void set(char c, uint8_t k) { cls[static_cast<unsigned char>(c)] = k; }
    constexpr ClassTable() : cls()
    {
        for (int c = 0; c < 256; ++c)
            cls[c] = C_ETC;
        for (int c = 1; c < 32; ++c)
            cls[c] = C_SKIP;
        cls[0] = C_SKIP;   // never looked up: a zero byte ends the text
        cls[0xA0] = C_NBSP;
        set('\t', C_WHITE);
        set('\n', C_WHITE);
        set('\r', C_WHITE);
        set(' ', C_SPACE);
        const char punctuation[] = "{}[]:,\"\\/+-.0";
        for (int i = 0; punctuation[i]; ++i)
            set(punctuation[i], static_cast<uint8_t>(C_LCURB + i));
        for (char c = '1'; c <= '9'; ++c)
            set(c, C_DIGIT);
        const char lower[] = "abcdeflnrstu";
        for (int i = 0; lower[i]; ++i)
            set(lower[i], static_cast<uint8_t>(C_LOW_A + i));
        for (char c : {'A', 'B', 'C', 'D', 'F'})
            set(c, C_ABCDF);
        set('E', C_E);
    }
};
constexpr ClassTable kClasses;

/* The state table: the next state (0 or more) or action (negative) for
 * each state and class. */
struct StateTable {
    int8_t next[kStateCount][kClassCount];

    constexpr void set(int s, int c, int v) { next[s][c] = static_cast<int8_t>(v); }
    constexpr void spaces(int s, int v)
    {
        set(s, C_SPACE, v);
        set(s, C_WHITE, v);
    }
    constexpr void hex(int s, int v)
    {
        for (int c : {C_ZERO, C_DIGIT, C_LOW_A, C_LOW_B, C_LOW_C, C_LOW_D, C_LOW_E, C_LOW_F,
                      C_ABCDF, C_E})
            set(s, c, v);
    }
    /* What ends a number: white space and the three closing characters. */
    constexpr void number_end(int s)
    {
        spaces(s, S_AFTER_VALUE);
        set(s, C_RCURB, A_CLOSE_OBJECT);
        set(s, C_RSQRB, A_CLOSE_ARRAY);
        set(s, C_COMMA, A_COMMA_ACT);
    }
    /* The beginnings of a value. */
    constexpr void value_start(int s)
    {
        set(s, C_LCURB, A_OPEN_OBJECT);
        set(s, C_LSQRB, A_OPEN_ARRAY);
        set(s, C_QUOTE, S_STRING);
        set(s, C_MINUS, S_MINUS);
        set(s, C_ZERO, S_ZERO);
        set(s, C_DIGIT, S_INT);
        set(s, C_LOW_F, S_F);
        set(s, C_LOW_N, S_N);
        set(s, C_LOW_T, S_T);
    }

    constexpr StateTable() : next()
    {
        for (auto &row : next)
            for (auto &v : row)
                v = A_ERROR;
        spaces(S_START, S_START);
        set(S_START, C_LCURB, A_OPEN_OBJECT);
        set(S_START, C_LSQRB, A_OPEN_ARRAY);

        spaces(S_OBJECT, S_OBJECT);
        set(S_OBJECT, C_RCURB, A_CLOSE_EMPTY);
        set(S_OBJECT, C_QUOTE, S_STRING);

        spaces(S_ARRAY, S_ARRAY);
        value_start(S_ARRAY);
        set(S_ARRAY, C_RSQRB, A_CLOSE_ARRAY);

        for (int c = 0; c < kClassCount; ++c)
            set(S_STRING, c, S_STRING);
        set(S_STRING, C_WHITE, A_ERROR);
        set(S_STRING, C_QUOTE, A_CLOSE_STRING);
        set(S_STRING, C_BACKS, S_ESCAPE);

        for (int c : {C_QUOTE, C_BACKS, C_SLASH, C_LOW_B, C_LOW_F, C_LOW_N, C_LOW_R, C_LOW_T})
            set(S_ESCAPE, c, S_STRING);
        set(S_ESCAPE, C_LOW_U, S_U1);
        hex(S_U1, S_U2);
        hex(S_U2, S_U3);
        hex(S_U3, S_U4);
        hex(S_U4, S_STRING);

        spaces(S_AFTER_VALUE, S_AFTER_VALUE);
        set(S_AFTER_VALUE, C_RCURB, A_CLOSE_OBJECT);
        set(S_AFTER_VALUE, C_RSQRB, A_CLOSE_ARRAY);
        set(S_AFTER_VALUE, C_COMMA, A_COMMA_ACT);

        set(S_T, C_LOW_R, S_TR);
        set(S_TR, C_LOW_U, S_TRU);
        set(S_TRU, C_LOW_E, S_AFTER_VALUE);
        set(S_F, C_LOW_A, S_FA);
        set(S_FA, C_LOW_L, S_FAL);
        set(S_FAL, C_LOW_S, S_FALS);
        set(S_FALS, C_LOW_E, S_AFTER_VALUE);
        set(S_N, C_LOW_U, S_NU);
        set(S_NU, C_LOW_L, S_NUL);
        set(S_NUL, C_LOW_L, S_AFTER_VALUE);

        set(S_MINUS, C_ZERO, S_ZERO);
        set(S_MINUS, C_DIGIT, S_INT);

        number_end(S_ZERO);
        set(S_ZERO, C_POINT, S_FRAC);

        number_end(S_INT);
        set(S_INT, C_POINT, S_FRAC);
        set(S_INT, C_ZERO, S_INT);
        set(S_INT, C_DIGIT, S_INT);
        set(S_INT, C_LOW_E, S_EXP_MARK);
        set(S_INT, C_E, S_EXP_MARK);

        number_end(S_FRAC);
        set(S_FRAC, C_ZERO, S_FRAC);
        set(S_FRAC, C_DIGIT, S_FRAC);
        set(S_FRAC, C_LOW_E, S_EXP_MARK);
        set(S_FRAC, C_E, S_EXP_MARK);

        set(S_EXP_MARK, C_PLUS, S_EXP_SIGN);
        set(S_EXP_MARK, C_MINUS, S_EXP_SIGN);
        set(S_EXP_MARK, C_ZERO, S_EXP_DIGITS);
        set(S_EXP_MARK, C_DIGIT, S_EXP_DIGITS);

        set(S_EXP_SIGN, C_ZERO, S_EXP_DIGITS);
        set(S_EXP_SIGN, C_DIGIT, S_EXP_DIGITS);

        number_end(S_EXP_DIGITS);
        set(S_EXP_DIGITS, C_ZERO, S_EXP_DIGITS);
        set(S_EXP_DIGITS, C_DIGIT, S_EXP_DIGITS);

        spaces(S_COLON, S_COLON);
        set(S_COLON, C_COLON, A_COLON_ACT);

        spaces(S_VALUE, S_VALUE);
        value_start(S_VALUE);

        spaces(S_KEY, S_KEY);
        set(S_KEY, C_QUOTE, S_STRING);
    }
};
constexpr StateTable kStates;

/* Bytes that a string takes as they are, in bulk: every class that the
 * string state keeps, less the bytes that need a closer look. */
struct PlainTable {
    bool plain[256];
    constexpr PlainTable() : plain()
    {
        for (int c = 0; c < 256; ++c) {
            const uint8_t k = kClasses.cls[c];
            plain[c] = c != 0 && k < kClassCount && k != C_WHITE && k != C_QUOTE && k != C_BACKS;
        }
    }
};
constexpr PlainTable kPlain;

constexpr bool is_number_state(int s)
{
    return s >= S_MINUS && s <= S_EXP_DIGITS;
}

constexpr bool is_unicode_state(int s)
{
    return s >= S_U1 && s <= S_U4;
}

/* The states whose white space leaves them unchanged. */
constexpr bool skips_spaces(int s)
{
    return s == S_START || s == S_OBJECT || s == S_ARRAY || s == S_AFTER_VALUE || s == S_COLON ||
           s == S_VALUE || s == S_KEY;
}

const char *const kModeNames[] = {"unknown", "done", "dictionary", "key", "string",
                                  "dictvalue", "value", "number", "string", "array"};

const char *mode_name(atom_long mode)
{
    return mode >= 0 && mode <= 9 ? kModeNames[mode] : "unknown";
}

/* The token's size at the start of a parse. */
constexpr atom_long kTokenStart = 8192;
/* A stack entry's first block of atoms. */
constexpr atom_long kEntryStart = 4;
/* Depths for which the reader remembers the size of the last object. */
constexpr long kExpectedDepths = 32;
/* The direct path's open objects and arrays while an element of the array
 * being set aside begins: the top object, the object under its key, and
 * the array (jsonreader_parse_setaside). */
constexpr size_t kAsideDepth = 3;
/* The excerpt of an error text reaches this many bytes back. */
constexpr atom_long kExcerptBack = 64;

constexpr uint32_t kReplacement = 0xFFFD;

/* --------------------------------------------------------- the stack */

/* One stack entry of a parse. Blocks are kept from one parse to the next. */
struct Frame {
    int32_t mode = 0;
    atom_long count = 0;
    atom_long capacity = 0;
    atom *atoms = nullptr;
};

/* The symbols of keys met before, by their text: a document repeats a
 * few hundred keys over and over, and finding a short text here costs less
 * than interning it again. A symbol lives as long as the process, so a
 * slot never goes stale; a miss or a collision only interns again. Texts
 * beginning with "---" stay out: their symbol depends on the message
 * context of the moment. */
class KeyCache {
public:
    /* The longest key text kept. */
    static constexpr atom_long kLongest = 64;

    /* A key text as the cache sees it: its length, its first eight bytes
     * and its last eight (for a text of 16 bytes or fewer, the whole
     * text), and its slot. */
    struct Probe {
        const unsigned char *text;
        atom_long length;
        uint64_t first;
        uint64_t last;
        size_t slot;
    };

    /* The probe of the n bytes at text, or false for a text left out. end
     * is where the text's buffer ends: short texts are read a word at a
     * time where the buffer allows. */
    static bool probe(const unsigned char *text, atom_long n, const unsigned char *end, Probe &out)
    {
        if (n > kLongest || (n >= 3 && text[0] == '-' && text[1] == '-' && text[2] == '-'))
            return false;
        uint64_t first = 0, last = 0;
        if (n >= 8) {
            std::memcpy(&first, text, 8);
            std::memcpy(&last, text + n - 8, 8);
        } else if (end - text >= 8) {
            std::memcpy(&first, text, 8);
            first &= n ? ~uint64_t(0) >> (64 - 8 * n) : 0;
        } else {
            std::memcpy(&first, text, static_cast<size_t>(n));
        }
        uint64_t h = (first * 0x9E3779B97F4A7C15ull) ^ (last * 0xC2B2AE3D27D4EB4Full) ^
                     static_cast<uint64_t>(n);
        h ^= h >> 29;
        out = {text, n, first, last,
               static_cast<size_t>((h * 0xBF58476D1CE4E5B9ull) >> (64 - kSlotBits))};
        return true;
    }

    symbol *find(const Probe &p) const
    {
        const Slot &s = slots_[p.slot];
        if (s.length != p.length || s.first != p.first || s.last != p.last || !s.sym)
            return nullptr;
        // Beyond 16 bytes the words leave the middle unseen.
        if (p.length > 16 && std::memcmp(s.sym->name + 8, p.text + 8, static_cast<size_t>(p.length - 16)) != 0)
            return nullptr;
        return s.sym;
    }

    /* Keeps sym, whose name must be the probe's text. */
    void keep(const Probe &p, symbol *sym) { slots_[p.slot] = {sym, p.length, p.first, p.last}; }

private:
    static constexpr int kSlotBits = 10;
    struct Slot {
        symbol *sym;
        atom_long length;   // of its name
        uint64_t first;     // as the probe has them
        uint64_t last;
    };
    Slot slots_[size_t(1) << kSlotBits] = {};
};

/* One open object or array of the direct path (below). */
struct DirectLevel {
    _dictionary *dict;   // null for an array
    symbol *key;         // the object's current key
    size_t first;        // an array's first element in the element stack
};

struct ReaderState {
    std::vector<Frame> frames;   // frames[0 .. top) are in use
    size_t top = 0;
    long depth = 0;              // open objects and arrays
    bool too_deep = false;
    uint32_t hex = 0;            // the \u code being read
    uint32_t high = 0;           // a high surrogate waiting for its pair
    // The entries of the object last closed at each depth: a document's
    // objects at one depth are mostly alike (boxes, cords), so a new one
    // gets a block of that size at once instead of growing into it.
    atom_long expected[kExpectedDepths] = {};
    // The direct path's open objects and arrays, the elements of its open
    // arrays, and its keys.
    std::vector<DirectLevel> levels;
    std::vector<atom> elements;
    KeyCache keys;
    // Setting arrays' objects aside (jsonreader_parse_setaside_arrays):
    // the keys leading to each array and its store (none in a plain read);
    // which array is open (-1: none) and which were met; where the element
    // being read began, when that is an object.
    struct Aside {
        symbol *outer = nullptr;
        size_t arrays = 0;
        symbol *inner[JSONREADER_ASIDE_ARRAYS] = {};
        _jsonreader_aside *store[JSONREADER_ASIDE_ARRAYS] = {};
        bool met[JSONREADER_ASIDE_ARRAYS] = {};
        int open = -1;
        const unsigned char *element = nullptr;

        // Between reads: nothing open, nothing met.
        void restart()
        {
            open = -1;
            std::fill(std::begin(met), std::end(met), false);
            element = nullptr;
        }
    } aside;

    ~ReaderState()
    {
        for (Frame &f : frames)
            std::free(f.atoms);
    }
};

ReaderState *state_of(_jsonreader *x)
{
    return static_cast<ReaderState *>(x->internal);
}

/* Doubles the frame's block. */
[[gnu::noinline]] bool frame_grow(Frame &f)
{
    atom_long cap = f.capacity ? 2 * f.capacity : kEntryStart;
    auto *grown = static_cast<atom *>(std::realloc(f.atoms, static_cast<size_t>(cap) * sizeof(atom)));
    if (!grown)
        return false;
    f.atoms = grown;
    f.capacity = cap;
    return true;
}

inline bool frame_append(Frame &f, const atom &a)
{
    if (f.count == f.capacity && !frame_grow(f))
        return false;
    f.atoms[f.count++] = a;
    return true;
}

atom make_atom(short type)
{
    atom a;
    a.type = type;
    a.value.integer = 0;
    return a;
}

/* The symbol of a key atom: a symbol, or the text of a string (freed). */
symbol *key_symbol(atom &a)
{
    if (a.type == A_OBJ && kiv_dict::is_string(a.value.obj))
        string_toatom(&a);
    return a.type == A_SYM ? a.value.sym : nullptr;
}

/* ---------------------------------------------------------- numbers */

/* "%lf" in the C locale, for the rare texts from_chars reports out of
 * range: strtod gives infinity on overflow and 0 or a subnormal on
 * underflow, as sscanf does. */
double strtod_c(const char *text)
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc ? strtod_l(text, nullptr, loc) : std::strtod(text, nullptr);
}

} // namespace

/* The parse, as a class with the reader's record and its private state, so
 * that the byte loop keeps its variables in registers. */
class JsonParse {
public:
    JsonParse(_jsonreader *x, ReaderState *st) : x_(x), st_(st) {}

    bool push(long mode);
    bool pop(long mode);
    Frame &newest() { return st_->frames[st_->top - 1]; }

    kiv_err run(const char *text, atom_long size, atom *result);

    // The direct path (below): true when it read the whole text, with the
    // reader's record as the automaton leaves it; false, with nothing
    // left of what it made, when the automaton must read the text.
    bool read_directly(const char *text, atom_long size, atom *result);

private:
    struct Cursor;
    bool direct_value(Cursor &c, atom &v);
    bool direct_open_object();
    bool direct_key(Cursor &c);
    bool direct_string(Cursor &c, atom &v);
    bool direct_escaped(Cursor &c, bool &escaped);
    bool direct_number(Cursor &c, atom &v);
    bool direct_give(atom &v);
    bool direct_close_object(atom &v);
    bool direct_close_array(atom &v);
    bool direct_give_up();
    bool direct_aside_opens();
    void direct_set_aside(const unsigned char *end, atom &v);

    bool token_reserve(atom_long n)
    {
        if (x_->tokenlength + n + 8 < x_->tokencapacity)
            return true;
        atom_long cap = x_->tokencapacity > 0 ? x_->tokencapacity : kTokenStart;
        while (x_->tokenlength + n + 8 >= cap)
            cap *= 2;
        // A new block first: when memory runs out the token keeps its
        // block and contents, and the reader stays usable.
        auto *grown = static_cast<char *>(sysmem_newptr(static_cast<long>(cap)));
        if (!grown)
            return false;
        if (x_->token && x_->tokenlength > 0)
            std::memcpy(grown, x_->token, static_cast<size_t>(x_->tokenlength));
        sysmem_freeptr(x_->token);
        x_->token = grown;
        x_->tokencapacity = cap;
        return true;
    }
    bool token_add(const char *bytes, atom_long n)
    {
        if (!token_reserve(n))
            return false;
        std::memcpy(x_->token + x_->tokenlength, bytes, static_cast<size_t>(n));
        x_->tokenlength += n;
        return true;
    }
    bool token_add(char c) { return token_add(&c, 1); }
    bool token_utf8(uint32_t code);
    bool flush_high();
    bool token_byte(int from, unsigned char c);
    bool close_string();
    bool value_string(const char *t, bool escaped, atom &a);
    bool end_number(int state);
    bool number_value(const char *first, atom_long n, bool integer, atom &a);
    bool end_literal(int from);
    bool append(const atom &a) { return frame_append(newest(), a); }

    // The byte loop's steps.
    bool take_string_run(const char *text, atom_long size, atom_long &pos,
                         atom_long &character);
    int classify(const unsigned char *bytes, atom_long pos, int state, atom_long &character,
                 atom_long &line);
    bool step(int &state, int cls, unsigned char c, bool &soft_failure);
    bool shift(int from, int next, unsigned char c);
    bool act(int action, int &state, bool &soft_failure);
    kiv_err finish(int state, bool failed, atom *result);

    // One member per action of the state table: each answers false when
    // the text or memory fails it, and sets the state only when it works.
    bool open_object(int &state);
    bool close_empty_object(int &state);
    bool close_object(int &state);
    bool open_array(int &state);
    bool close_array(int &state);
    bool colon(int &state);
    bool comma(int &state, bool &soft_failure);
    bool close_string_value(int &state);

    _jsonreader *x_;
    ReaderState *st_;
};

bool JsonParse::push(long mode)
{
    ReaderState &st = *st_;
    const bool container = mode == JSONREADER_MODE_DICTIONARY || mode == JSONREADER_MODE_ARRAY;
    if (container && st.depth >= JSONREADER_MAX_DEPTH) {
        st.too_deep = true;
        return false;
    }
    if (st.top == st.frames.size()) {
        try {
            st.frames.emplace_back();
        } catch (...) {
            return false;
        }
    }
    Frame &f = st.frames[st.top];
    f.mode = static_cast<int32_t>(mode);
    f.count = 0;
    if (mode == JSONREADER_MODE_DICTVALUE) {
        atom k;
        atom_setsym(&k, x_->key);
        if (!frame_append(f, k))
            return false;
    } else if (mode == JSONREADER_MODE_DICTIONARY) {
        _dictionary *d = dictionary_new();
        if (!d)
            return false;
        kiv_dict::make_readonly_unshared(d);
        if (st.depth < kExpectedDepths)
            kiv_dict::block_reserve(d, st.expected[st.depth]);
        atom a;
        atom_setobj(&a, d);
        if (!frame_append(f, a)) {
            object_free(d);
            return false;
        }
    }
    st.top++;
    if (container)
        st.depth++;
    return true;
}

bool JsonParse::pop(long mode)
{
    ReaderState &st = *st_;
    if (st.top == 0 || newest().mode != mode)
        return false;
    Frame &f = newest();
    Frame *below = st.top > 1 ? &st.frames[st.top - 2] : nullptr;
    bool ok = true;
    switch (mode) {
    case JSONREADER_MODE_DICTIONARY:
        if (st.depth >= 1 && st.depth - 1 < kExpectedDepths && f.count > 0 && f.atoms[0].type == A_OBJ &&
            kiv_dict::is_dictionary(f.atoms[0].value.obj))
            st.expected[st.depth - 1] =
                dictionary_getentrycount(reinterpret_cast<_dictionary *>(f.atoms[0].value.obj));
        if (f.count > 1)
            post("jsonreader_pop: MODE_DICTIONARY: argc not 1!");
        for (atom_long i = 0; i < f.count; ++i) {
            if (!below || !frame_append(*below, f.atoms[i])) {
                kiv_dict::release_atoms(f.atoms + i, 1);
                ok = false;
            }
        }
        break;
    case JSONREADER_MODE_KEY:
        x_->key = f.count > 0 ? key_symbol(f.atoms[0]) : nullptr;
        kiv_dict::release_atoms(f.atoms, f.count);
        break;
    case JSONREADER_MODE_DICTVALUE: {
        symbol *k = f.count > 0 ? key_symbol(f.atoms[0]) : nullptr;
        atom value = f.count > 1 ? f.atoms[1] : make_atom(A_NOTHING);
        atom *holder = below && below->count > 0 ? below->atoms : nullptr;
        if (!holder || holder->type != A_OBJ) {
            post("jsonreader_pop: MODE_OBJECT: e1 is not an obj!");
            kiv_dict::release_atoms(&value, 1);
        } else if (!k || kiv_dict::append_atom(reinterpret_cast<_dictionary *>(holder->value.obj), k,
                                               &value, 0) != KIV_ERR_NONE) {
            kiv_dict::release_atoms(&value, 1);
            ok = false;
        }
        if (f.count > 2)
            kiv_dict::release_atoms(f.atoms + 2, f.count - 2);
        break;
    }
    case JSONREADER_MODE_ARRAY: {
        _atomarray *a = atomarray_new(static_cast<long>(f.count), f.atoms);
        if (a && a->count == f.count) {
            a->flags = ATOMARRAY_FLAG_OWNS;
            atom v;
            atom_setobj(&v, a);
            if (!below || !frame_append(*below, v)) {
                kiv_dict::release_object(reinterpret_cast<object *>(a));
                ok = false;
            }
        } else {
            if (a)
                object_free(a);
            kiv_dict::release_atoms(f.atoms, f.count);
            ok = false;
        }
        break;
    }
    default:
        break;
    }
    f.count = 0;
    st.top--;
    if (mode == JSONREADER_MODE_DICTIONARY || mode == JSONREADER_MODE_ARRAY)
        st.depth--;
    return ok;
}

bool JsonParse::token_utf8(uint32_t code)
{
    char b[4];
    int n;
    if (code < 0x80) {
        b[0] = static_cast<char>(code);
        n = 1;
    } else if (code < 0x800) {
        b[0] = static_cast<char>(0xC0 | (code >> 6));
        b[1] = static_cast<char>(0x80 | (code & 0x3F));
        n = 2;
    } else if (code < 0x10000) {
        b[0] = static_cast<char>(0xE0 | (code >> 12));
        b[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 | (code & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<char>(0xF0 | (code >> 18));
        b[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        b[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        b[3] = static_cast<char>(0x80 | (code & 0x3F));
        n = 4;
    }
    return token_add(b, n);
}

/* A high surrogate that found no low one becomes U+FFFD. */
bool JsonParse::flush_high()
{
    if (!st_->high)
        return true;
    st_->high = 0;
    return token_utf8(kReplacement);
}

/* Adds the byte that led from state `from` into the string state or a
 * number state to the token. */
bool JsonParse::token_byte(int from, unsigned char c)
{
    if (from == S_ESCAPE) {
        if (!flush_high())
            return false;
        switch (c) {
        case 'b': return token_add('\b');
        case 'f': return token_add('\f');
        case 'n': return token_add('\n');
        case 'r': return token_add('\r');
        case 't': return token_add('\t');
        default: return token_add(static_cast<char>(c));
        }
    }
    if (from == S_U4) {
        x_->escaped = 1;
        const uint32_t code = st_->hex;
        if (st_->high) {
            const uint32_t high = st_->high;
            st_->high = 0;
            if (code >= 0xDC00 && code <= 0xDFFF)
                return token_utf8(0x10000 + ((high - 0xD800) << 10) + (code - 0xDC00));
            if (!token_utf8(kReplacement))
                return false;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            st_->high = code;
            return true;
        }
        if (code >= 0xDC00 && code <= 0xDFFF)
            return token_utf8(kReplacement);
        return token_utf8(code);
    }
    if (from == S_STRING || is_number_state(from)) {
        if (!flush_high())
            return false;
        return c == '"' || token_add(static_cast<char>(c));
    }
    x_->tokenlength = 0;
    x_->escaped = 0;
    st_->high = 0;
    return c == '"' || token_add(static_cast<char>(c));
}

bool JsonParse::close_string()
{
    if (!flush_high() || !token_reserve(1))
        return false;
    char *t = x_->token;
    t[x_->tokenlength] = '\0';
    Frame &f = newest();
    atom a;
    if (f.mode == JSONREADER_MODE_KEY) {
        // The key's text is only ever wanted as a symbol.
        atom_setsym(&a, gensym(t));
        return append(a);
    }
    if (!value_string(t, x_->escaped != 0, a))
        return false;
    if (!append(a)) {
        kiv_dict::release_atoms(&a, 1);
        return false;
    }
    return true;
}

/* The atom of a value string whose text (zero-terminated) is t: a
 * semicolon, comma, dollar or dollar-symbol atom for those forms written
 * without \u escapes, else a string object. False when memory fails. */
bool JsonParse::value_string(const char *t, bool escaped, atom &a)
{
    if (!escaped) {
        if (t[0] == ';' && t[1] == '\0') {
            a = make_atom(A_SEMI);
            return true;
        }
        if (t[0] == ',' && t[1] == '\0') {
            a = make_atom(A_COMMA);
            return true;
        }
        if (t[0] == '$' && t[1] >= '1' && t[1] <= '9') {
            if (t[2] == '\0') {
                a.type = A_DOLLAR;
                a.value.integer = t[1] - '0';
                return true;
            }
            if (t[2] < '1' || t[2] > '9') {
                a.type = A_DOLLSYM;
                a.value.sym = gensym(t + 1);
                return true;
            }
        }
    }
    _string *s = string_new(t);
    if (!s)
        return false;
    atom_setobj(&a, s);
    return true;
}

/* The token read as the number the state says: an integer after a leading
 * zero or integer digits, else a float. */
bool JsonParse::end_number(int state)
{
    if (!token_reserve(1))
        return false;
    x_->token[x_->tokenlength] = '\0';
    atom a;
    if (!number_value(x_->token, x_->tokenlength, state == S_ZERO || state == S_INT, a))
        return false;
    return append(a);
}

/* The number of the n bytes at first: a 64-bit integer (beyond its range,
 * the nearest limit), or a float (beyond the double range, infinity; below
 * it, 0 or a subnormal, as strtod gives them). Text outside the token is
 * copied into it for strtod, which wants its end marked. False when
 * memory fails. */
bool JsonParse::number_value(const char *first, atom_long n, bool integer, atom &a)
{
    const char *last = first + n;
    if (integer) {
        long long v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc::result_out_of_range)
            v = (*first == '-') ? LLONG_MIN : LLONG_MAX;
        atom_setlong(&a, v);
        return true;
    }
    double v = 0;
    auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc::result_out_of_range) {
        if (first != x_->token) {
            x_->tokenlength = 0;
            if (!token_add(first, n))
                return false;
            x_->token[n] = '\0';
        }
        v = strtod_c(x_->token);
    }
    atom_setfloat(&a, v);
    return true;
}

/* The literal whose last letter led from state `from`: true is the long 1,
 * false the long 0, null nothing. */
bool JsonParse::end_literal(int from)
{
    atom lit = make_atom(from == S_NUL ? A_NOTHING : A_LONG);
    if (from == S_TRU)
        lit.value.integer = 1;
    return append(lit);
}

/* A run of plain bytes inside a string goes to the token in one step: it
 * changes nothing but the counts. pos is left on the run's last byte; on
 * failure (memory) it is left where it was. */
bool JsonParse::take_string_run(const char *text, atom_long size, atom_long &pos,
                                atom_long &character)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    atom_long end = pos + 1;
    while (end < size && kPlain.plain[bytes[end]])
        ++end;
    if (!flush_high() || !token_add(text + pos, end - pos))
        return false;
    character += end - pos;
    pos = end - 1;
    return true;
}

/* A run of blanks and tabs between values, skipped in one step. */
static void skip_blank_run(const unsigned char *bytes, atom_long size, atom_long &pos,
                           atom_long &character)
{
    // Indentation is tabs, eight at a time.
    constexpr uint64_t kTabs = 0x0909090909090909ull;
    atom_long end = pos + 1;
    for (uint64_t word; end + 8 <= size; end += 8) {
        std::memcpy(&word, bytes + end, sizeof word);
        if (word != kTabs)
            break;
    }
    while (end < size && (bytes[end] == ' ' || bytes[end] == '\t'))
        ++end;
    character += end - pos;
    pos = end - 1;
}

/* The class of the byte at pos, counting lines as it goes: a line feed, a
 * carriage return or both together end a line. C_SKIP for a byte that
 * stands for nothing. */
int JsonParse::classify(const unsigned char *bytes, atom_long pos, int state,
                        atom_long &character, atom_long &line)
{
    const unsigned char c = bytes[pos];
    const int cls = kClasses.cls[c];
    if (cls == C_SKIP)
        return cls;
    if (c == '\n') {
        x_->linestart = pos;
        character = 1;
        if (pos == 0 || bytes[pos - 1] != '\r')
            ++line;
    } else if (c == '\r') {
        x_->linestart = pos;
        character = 1;
        ++line;
    } else if (cls == C_NBSP) {
        // Inside a string every byte is text, as the writer wrote it.
        // Between tokens a continuation byte of a two-, three- or
        // four-byte sequence is text, anything else white space.
        const bool continues = (pos >= 1 && bytes[pos - 1] >= 0xC0 && bytes[pos - 1] <= 0xF7) ||
                               (pos >= 2 && bytes[pos - 2] >= 0xE0 && bytes[pos - 2] <= 0xF7) ||
                               (pos >= 3 && bytes[pos - 3] >= 0xF0 && bytes[pos - 3] <= 0xF7);
        return state == S_STRING || continues ? C_ETC : C_WHITE;
    }
    return cls;
}

/* One byte of class cls read in state: a number it ends is stored first,
 * then the table's next state is taken or its action done. A failed action
 * leaves the state it failed in (an action code when it ended a number),
 * which the error text describes. */
bool JsonParse::step(int &state, int cls, unsigned char c, bool &soft_failure)
{
    const int from = state;
    const int next = kStates.next[from][cls];
    if (is_number_state(from) && !is_number_state(next)) {
        if (!end_number(from))
            return false;
        state = next;
    }
    if (next < 0)
        return act(next, state, soft_failure);
    if (!shift(from, next, c))
        return false;
    state = next;
    return true;
}

/* What a move from one state to another does besides: a literal that ends
 * is stored, the digits of "\u" are gathered, and string and number bytes
 * go to the token. */
bool JsonParse::shift(int from, int next, unsigned char c)
{
    if (next == S_AFTER_VALUE && (from == S_TRU || from == S_FALS || from == S_NUL)) {
        if (!end_literal(from))
            return false;
    } else if (from == S_ESCAPE && next == S_U1) {
        st_->hex = 0;
    } else if (is_unicode_state(from)) {
        st_->hex = (st_->hex << 4) | (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (next == S_STRING || is_number_state(next))
        return token_byte(from, c);
    return true;
}

bool JsonParse::act(int action, int &state, bool &soft_failure)
{
    switch (action) {
    case A_OPEN_OBJECT: return open_object(state);
    case A_CLOSE_EMPTY: return close_empty_object(state);
    case A_CLOSE_OBJECT: return close_object(state);
    case A_OPEN_ARRAY: return open_array(state);
    case A_CLOSE_ARRAY: return close_array(state);
    case A_COLON_ACT: return colon(state);
    case A_COMMA_ACT: return comma(state, soft_failure);
    case A_CLOSE_STRING: return close_string_value(state);
    default: return false;   // A_ERROR
    }
}

bool JsonParse::open_object(int &state)
{
    if (!push(JSONREADER_MODE_DICTIONARY) || !push(JSONREADER_MODE_KEY))
        return false;
    state = S_OBJECT;
    return true;
}

bool JsonParse::close_empty_object(int &state)
{
    if (!pop(JSONREADER_MODE_KEY) || !pop(JSONREADER_MODE_DICTIONARY))
        return false;
    state = S_AFTER_VALUE;
    return true;
}

bool JsonParse::close_object(int &state)
{
    if (!pop(JSONREADER_MODE_DICTVALUE) || !pop(JSONREADER_MODE_DICTIONARY))
        return false;
    state = S_AFTER_VALUE;
    return true;
}

bool JsonParse::open_array(int &state)
{
    if (!push(JSONREADER_MODE_ARRAY))
        return false;
    state = S_ARRAY;
    return true;
}

bool JsonParse::close_array(int &state)
{
    if (!pop(JSONREADER_MODE_ARRAY))
        return false;
    state = S_AFTER_VALUE;
    return true;
}

bool JsonParse::colon(int &state)
{
    if (!pop(JSONREADER_MODE_KEY) || !push(JSONREADER_MODE_DICTVALUE))
        return false;
    state = S_VALUE;
    return true;
}

/* A comma in an array asks for the next value; in an object it stores the
 * entry and asks for the next key. A failure to store is soft: the parse
 * goes on to the end, then fails. */
bool JsonParse::comma(int &state, bool &soft_failure)
{
    const int32_t mode = newest().mode;
    if (mode == JSONREADER_MODE_ARRAY) {
        state = S_VALUE;
        return true;
    }
    if (mode != JSONREADER_MODE_DICTVALUE)
        return false;
    if (!pop(JSONREADER_MODE_DICTVALUE) || !push(JSONREADER_MODE_KEY))
        soft_failure = true;
    state = S_KEY;
    return true;
}

/* The closing quote of a key, an object's value or an array's element. */
bool JsonParse::close_string_value(int &state)
{
    const int32_t mode = newest().mode;
    if (mode != JSONREADER_MODE_KEY && mode != JSONREADER_MODE_DICTVALUE &&
        mode != JSONREADER_MODE_ARRAY)
        return false;
    if (!close_string())
        return false;
    state = mode == JSONREADER_MODE_KEY ? S_COLON : S_AFTER_VALUE;
    return true;
}

kiv_err JsonParse::run(const char *text, atom_long size, atom *result)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    atom_long pos = 0;
    // A byte-order mark is no part of the text, and counts for nothing.
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        pos = 3;
    int state = S_START;
    atom_long character = 1;
    atom_long line = 1;
    bool failed = false;
    bool soft_failure = false;   // a failed step after a comma: the parse goes on

    for (; pos < size; ++pos) {
        const unsigned char c = bytes[pos];
        if (c == 0)
            break;
        if (state == S_STRING && kPlain.plain[c]) {
            if (!take_string_run(text, size, pos, character)) {
                failed = true;
                break;
            }
            continue;
        }
        if ((c == ' ' || c == '\t') && skips_spaces(state)) {
            skip_blank_run(bytes, size, pos, character);
            continue;
        }
        ++character;
        // Only line breaks, bytes that stand for nothing and 0xA0 need a
        // closer look than the table.
        int cls = kClasses.cls[c];
        if (cls >= kClassCount || cls == C_WHITE)
            cls = classify(bytes, pos, state, character, line);
        if (cls == C_SKIP)
            continue;
        if (!step(state, cls, c, soft_failure)) {
            failed = true;
            break;
        }
    }
    x_->position = pos;
    x_->line = line;
    x_->character = character;
    return finish(state, failed || soft_failure, result);
}

/* ------------------------------------------------------ the direct path
 *
 * Nearly every text read is the writer's or much like it. The direct path
 * reads such a text a token at a time (a string, a number or a run of
 * blanks in one step) and makes the same records as the automaton, with
 * the same calls in the same order. It takes on only what it reads exactly
 * as the automaton does; at anything else (a control byte, 0xA0 between
 * tokens, a zero byte, a text that ends early, nesting at the limit, any
 * error, memory running out) it gives up: what it made is freed and the
 * automaton reads the text from the start, so that every failure, its
 * words and its position are the automaton's. */

namespace {

/* The first byte from p on (before end) that ends a run of string text on
 * the direct path: a quote, a backslash, or a byte below 0x20 (white, a
 * control byte or zero, which the direct path leaves to the automaton);
 * end when there is none. Eight bytes at a time: a byte is flagged when it
 * equals a quote or backslash or lies below 0x20, and the lowest flag is
 * always a true one (a false flag only ever sits above a true one). */
const unsigned char *string_stop(const unsigned char *p, const unsigned char *end)
{
    static_assert(std::endian::native == std::endian::little, "words are read little-endian");
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    while (end - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        const uint64_t quote = w ^ (kOnes * '"');
        const uint64_t backslash = w ^ (kOnes * '\\');
        const uint64_t hits = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                               ((w - kOnes * 0x20) & ~w)) &
                              kHigh;
        if (hits)
            return p + (std::countr_zero(hits) >> 3);
        p += 8;
    }
    while (p < end && *p >= 0x20 && *p != '"' && *p != '\\')
        ++p;
    return p;
}

/* The value of a hex digit, -1 for another byte. */
int hex_digit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c |= 0x20;
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

/* Where the direct path stands in the text, the line counts as the
 * automaton keeps them, and what it will leave in the reader's record. */
struct JsonParse::Cursor {
    const unsigned char *begin;   // the text
    const unsigned char *end;
    const unsigned char *p;       // the next byte
    atom_long line = 1;
    atom_long linestart = 0;
    bool broken = false;          // a line break was met
    bool keyed = false;           // the reader's key was set...
    symbol *key = nullptr;        // ...to this
    bool any_token = false;       // a string or number was read; the last...
    const unsigned char *last = nullptr;   // ...stands here (null: in the token)
    atom_long last_length = 0;
    bool last_escaped = false;

    /* Skips blanks and line breaks: a line feed, a carriage return or both
     * together end a line. */
    void blanks()
    {
        while (p < end) {
            const unsigned char b = *p;
            if (b == ' ') {
                ++p;
            } else if (b == '\t') {
                ++p;
                tabs();
            } else if (b == '\n' || b == '\r') {
                if (b == '\r' || p == begin || p[-1] != '\r')
                    ++line;
                linestart = p - begin;
                broken = true;
                ++p;
            } else {
                return;
            }
        }
    }

    /* Skips a run of tabs (indentation), a block of bytes at a time. */
    void tabs()
    {
#if defined(__SSE2__)
        const __m128i tab = _mm_set1_epi8('\t');
        while (end - p >= 16) {
            const auto others = static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(
                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), tab))) &
                                0xFFFFu;
            if (others) {
                p += std::countr_zero(others);
                return;
            }
            p += 16;
        }
#endif
        constexpr uint64_t kTabs = 0x0909090909090909ull;
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if (const uint64_t others = w ^ kTabs) {
                p += std::countr_zero(others) >> 3;
                return;
            }
            p += 8;
        }
        while (p < end && *p == '\t')
            ++p;
    }

    /* A string or number token read from the text, left there. */
    void token_in_text(const unsigned char *first, atom_long n)
    {
        any_token = true;
        last = first;
        last_length = n;
        last_escaped = false;
    }
    /* A string token decoded into the token buffer. */
    void token_in_buffer(bool escaped)
    {
        any_token = true;
        last = nullptr;
        last_escaped = escaped;
    }
};

bool JsonParse::read_directly(const char *text, atom_long size, atom *result)
{
    ReaderState &st = *st_;
    Cursor c;
    c.begin = reinterpret_cast<const unsigned char *>(text);
    c.end = c.begin + size;
    c.p = c.begin;
    // A byte-order mark is no part of the text, and counts for nothing.
    if (size >= 3 && c.p[0] == 0xEF && c.p[1] == 0xBB && c.p[2] == 0xBF)
        c.p += 3;
    const atom_long start = c.p - c.begin;
    c.blanks();
    if (c.p == c.end || (*c.p != '{' && *c.p != '['))
        return false;
    atom v;
    for (;;) {
        // At a value.
        if (c.p == c.end)
            return direct_give_up();
        const unsigned char b = *c.p;
        if (st.aside.open >= 0 && st.levels.size() == kAsideDepth)
            st.aside.element = b == '{' ? c.p : nullptr;
        if (b == '{') {
            ++c.p;
            if (!direct_open_object())
                return direct_give_up();
            c.blanks();
            if (c.p == c.end || *c.p != '}') {
                if (!direct_key(c))
                    return direct_give_up();
                continue;
            }
            ++c.p;
            // An empty object leaves the reader without a key.
            c.keyed = true;
            c.key = nullptr;
            if (!direct_close_object(v))
                return direct_give_up();
        } else if (b == '[') {
            if (st.levels.size() >= JSONREADER_MAX_DEPTH)
                return direct_give_up();
            if (st.aside.arrays && st.levels.size() == kAsideDepth - 1 && !direct_aside_opens())
                return direct_give_up();
            try {
                st.levels.push_back({nullptr, nullptr, st.elements.size()});
            } catch (...) {
                return direct_give_up();
            }
            ++c.p;
            c.blanks();
            if (c.p == c.end || *c.p != ']')
                continue;
            ++c.p;
            if (!direct_close_array(v))
                return direct_give_up();
        } else if (!direct_value(c, v)) {
            return direct_give_up();
        }
        // A value is complete: it goes to its object or array, and what
        // follows it says where the text goes next.
        for (;;) {
            if (st.levels.empty()) {
                c.blanks();
                if (c.p != c.end) {
                    kiv_dict::release_atoms(&v, 1);
                    return direct_give_up();
                }
                *result = v;
                x_->position = size;
                x_->line = c.line;
                x_->linestart = c.linestart;
                x_->character = c.broken ? size - c.linestart : size - start + 1;
                x_->state = S_AFTER_VALUE;
                x_->error = KIV_ERR_NONE;
                x_->finalmode = -1;
                if (c.keyed)
                    x_->key = c.key;
                if (c.any_token) {
                    if (c.last) {
                        x_->tokenlength = 0;
                        if (!token_add(reinterpret_cast<const char *>(c.last), c.last_length)) {
                            // Only the record's copy of the last token is missing.
                            x_->tokenlength = 0;
                        }
                    }
                    x_->token[x_->tokenlength] = '\0';
                    x_->escaped = c.last_escaped;
                }
                return true;
            }
            if (st.aside.element && st.levels.size() == kAsideDepth)
                direct_set_aside(c.p, v);
            if (!direct_give(v))
                return direct_give_up();
            c.blanks();
            if (c.p == c.end)
                return direct_give_up();
            const unsigned char next = *c.p++;
            const bool object = st.levels.back().dict != nullptr;
            if (next == ',') {
                c.blanks();
                if (object && !direct_key(c))
                    return direct_give_up();
                break;
            }
            if (next != (object ? '}' : ']'))
                return direct_give_up();
            if (!(object ? direct_close_object(v) : direct_close_array(v)))
                return direct_give_up();
        }
    }
}

/* A string, number or literal at the cursor. */
bool JsonParse::direct_value(Cursor &c, atom &v)
{
    const unsigned char b = *c.p;
    const atom_long left = c.end - c.p;
    switch (b) {
    case '"':
        ++c.p;
        return direct_string(c, v);
    case 't':
    case 'f':
    case 'n': {
        // As the automaton makes them: true the integer 1, false 0, null
        // the empty atom.
        static constexpr struct {
            const char *text;
            atom_long length;
            short type;
            atom_long value;
        } kLiterals[] = {{"true", 4, A_LONG, 1}, {"false", 5, A_LONG, 0}, {"null", 4, A_NOTHING, 0}};
        const auto &l = kLiterals[b == 't' ? 0 : b == 'f' ? 1 : 2];
        if (left < l.length || std::memcmp(c.p, l.text, static_cast<size_t>(l.length)) != 0)
            return false;
        c.p += l.length;
        v = make_atom(l.type);
        v.value.integer = l.value;
        return true;
    }
    default:
        return (b == '-' || is_digit(b)) && direct_number(c, v);
    }
}

/* A new object, made and marked as the automaton's "dictionary" entry
 * makes it. */
bool JsonParse::direct_open_object()
{
    ReaderState &st = *st_;
    if (st.levels.size() >= JSONREADER_MAX_DEPTH)
        return false;
    _dictionary *d = dictionary_new();
    if (!d)
        return false;
    kiv_dict::make_readonly_unshared(d);
    if (st.levels.size() < static_cast<size_t>(kExpectedDepths))
        kiv_dict::block_reserve(d, st.expected[st.levels.size()]);
    try {
        st.levels.push_back({d, nullptr, 0});
    } catch (...) {
        object_free(d);
        return false;
    }
    return true;
}

/* A key at the cursor (after '{' or ','), its colon and the blanks after
 * it: the key becomes the object's and the reader's. */
bool JsonParse::direct_key(Cursor &c)
{
    ReaderState &st = *st_;
    if (c.p == c.end || *c.p != '"')
        return false;
    ++c.p;
    const unsigned char *s = c.p;
    const unsigned char *stop = string_stop(s, c.end);
    if (stop == c.end)
        return false;
    symbol *k = nullptr;
    if (*stop == '"') {
        const atom_long n = stop - s;
        c.p = stop + 1;
        KeyCache::Probe probe{};
        const bool cacheable = KeyCache::probe(s, n, c.end, probe);
        if (cacheable)
            k = st.keys.find(probe);
        if (k) {
            c.token_in_text(s, n);
        } else {
            x_->tokenlength = 0;
            if (!token_add(reinterpret_cast<const char *>(s), n))
                return false;
            x_->token[n] = '\0';
            c.token_in_buffer(false);
            k = gensym(x_->token);
            if (k && cacheable && std::strcmp(k->name, x_->token) == 0)
                st.keys.keep(probe, k);
        }
    } else if (*stop == '\\') {
        bool escaped = false;
        if (!direct_escaped(c, escaped))
            return false;
        c.token_in_buffer(escaped);
        k = gensym(x_->token);
    } else {
        return false;
    }
    if (!k)
        return false;
    c.blanks();
    if (c.p == c.end || *c.p != ':')
        return false;
    ++c.p;
    c.blanks();
    st.levels.back().key = k;
    c.keyed = true;
    c.key = k;
    return true;
}

/* A value string, its opening quote read. */
bool JsonParse::direct_string(Cursor &c, atom &v)
{
    const unsigned char *s = c.p;
    const unsigned char *stop = string_stop(s, c.end);
    if (stop == c.end)
        return false;
    bool escaped = false;
    if (*stop == '"') {
        const atom_long n = stop - s;
        c.p = stop + 1;
        // Only texts of one or two bytes, or beginning with "$", can be one
        // of the special forms: any other goes straight from the text into
        // its string's block.
        if (n > 2 && *s != '$') {
            c.token_in_text(s, n);
            _string *str = string_new(nullptr);
            if (!str)
                return false;
            auto *block = static_cast<char *>(sysmem_newptr(static_cast<long>(n + 1)));
            if (!block) {
                object_free(str);
                return false;
            }
            std::memcpy(block, s, static_cast<size_t>(n));
            block[n] = '\0';
            string_setptr(str, block);
            atom_setobj(&v, str);
            return true;
        }
        x_->tokenlength = 0;
        if (!token_add(reinterpret_cast<const char *>(s), n))
            return false;
        x_->token[n] = '\0';
    } else if (*stop != '\\' || !direct_escaped(c, escaped)) {
        return false;
    }
    c.token_in_buffer(escaped);
    return value_string(x_->token, escaped, v);
}

/* The rest of a string holding escapes, from the cursor (just after the
 * opening quote) to its closing quote, decoded into the token as the
 * automaton decodes it; escaped tells whether a \u escape was met. */
bool JsonParse::direct_escaped(Cursor &c, bool &escaped)
{
    x_->tokenlength = 0;
    uint32_t high = 0;   // a high surrogate waiting for its pair
    const auto flush_high = [&] {
        if (!high)
            return true;
        high = 0;
        return token_utf8(kReplacement);
    };
    const unsigned char *p = c.p;
    for (;;) {
        const unsigned char *stop = string_stop(p, c.end);
        if (stop == c.end)
            return false;
        if (stop != p && (!flush_high() ||
                          !token_add(reinterpret_cast<const char *>(p), stop - p)))
            return false;
        p = stop;
        if (*p == '"') {
            if (!flush_high() || !token_reserve(1))
                return false;
            x_->token[x_->tokenlength] = '\0';
            c.p = p + 1;
            return true;
        }
        if (*p != '\\' || c.end - p < 2)
            return false;
        const unsigned char e = p[1];
        if (e == 'u') {
            if (c.end - p < 6)
                return false;
            uint32_t code = 0;
            for (int i = 2; i < 6; ++i) {
                const int d = hex_digit(p[i]);
                if (d < 0)
                    return false;
                code = (code << 4) | static_cast<uint32_t>(d);
            }
            p += 6;
            escaped = true;
            if (high) {
                const uint32_t first = high;
                high = 0;
                if (code >= 0xDC00 && code <= 0xDFFF) {
                    if (!token_utf8(0x10000 + ((first - 0xD800) << 10) + (code - 0xDC00)))
                        return false;
                    continue;
                }
                if (!token_utf8(kReplacement))
                    return false;
            }
            if (code >= 0xD800 && code <= 0xDBFF)
                high = code;
            else if (!token_utf8(code >= 0xDC00 && code <= 0xDFFF ? kReplacement : code))
                return false;
            continue;
        }
        char out;
        switch (e) {
        case '"': case '\\': case '/': out = static_cast<char>(e); break;
        case 'b': out = '\b'; break;
        case 'f': out = '\f'; break;
        case 'n': out = '\n'; break;
        case 'r': out = '\r'; break;
        case 't': out = '\t'; break;
        default: return false;
        }
        if (!flush_high() || !token_add(out))
            return false;
        p += 2;
    }
}

/* Powers of ten that a double holds exactly. */
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/* A number at the cursor, as the automaton's number states take it: a
 * lone zero takes no exponent, the point needs no digit after it, the
 * exponent needs one. An integer when neither point nor exponent came.
 * Its digits are gathered on the way: an integer of up to 18 digits is
 * exact as gathered, and so is a float without exponent whose digits make
 * less than 2^53, with at most 22 after the point, divided by the power of
 * ten (both exact, and the quotient rounded once, as from_chars rounds). */
bool JsonParse::direct_number(Cursor &c, atom &v)
{
    const unsigned char *const s = c.p;
    const unsigned char *p = s;
    const unsigned char *const e = c.end;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    if (p == e || !is_digit(*p))
        return false;
    const unsigned char *const digits = p;
    const bool zero = *p == '0';
    uint64_t m = 0;   // the digits, exact while there are at most 18
    if (zero)
        ++p;
    else
        for (; p < e && is_digit(*p); ++p)
            m = m * 10 + (*p - '0');
    atom_long count = p - digits;
    atom_long after_point = 0;
    bool integer = true;
    if (p < e && *p == '.') {
        integer = false;
        const unsigned char *const fraction = ++p;
        for (; p < e && is_digit(*p); ++p)
            m = m * 10 + (*p - '0');
        after_point = p - fraction;
        count += after_point;
    }
    bool exponent = false;
    if (p < e && (*p == 'e' || *p == 'E') && !(zero && integer)) {
        integer = false;
        exponent = true;
        ++p;
        if (p < e && (*p == '+' || *p == '-'))
            ++p;
        if (p == e || !is_digit(*p))
            return false;
        while (p < e && is_digit(*p))
            ++p;
    }
    c.p = p;
    c.token_in_text(s, p - s);
    if (!exponent && count <= 18) {
        if (integer) {
            const auto n = static_cast<long long>(m);
            atom_setlong(&v, negative ? -n : n);
            return true;
        }
        if (m < (uint64_t(1) << 53) && after_point <= 22) {
            const double d = static_cast<double>(m) / kExactPowers[after_point];
            atom_setfloat(&v, negative ? -d : d);
            return true;
        }
    }
    return number_value(reinterpret_cast<const char *>(s), p - s, integer, v);
}

/* Hands a finished value to the open object (under its key) or array;
 * on failure the value is freed. */
bool JsonParse::direct_give(atom &v)
{
    ReaderState &st = *st_;
    DirectLevel &l = st.levels.back();
    if (l.dict) {
        if (kiv_dict::append_atom(l.dict, l.key, &v, 0) == KIV_ERR_NONE)
            return true;
    } else {
        try {
            st.elements.push_back(v);
            return true;
        } catch (...) {
        }
    }
    kiv_dict::release_atoms(&v, 1);
    return false;
}

/* Closes the open object: v becomes it. */
bool JsonParse::direct_close_object(atom &v)
{
    ReaderState &st = *st_;
    _dictionary *d = st.levels.back().dict;
    st.levels.pop_back();
    if (st.levels.size() < static_cast<size_t>(kExpectedDepths))
        st.expected[st.levels.size()] = dictionary_getentrycount(d);
    atom_setobj(&v, d);
    return true;
}

/* Closes the open array: v becomes an array owning its elements. */
bool JsonParse::direct_close_array(atom &v)
{
    ReaderState &st = *st_;
    const size_t first = st.levels.back().first;
    const size_t n = st.elements.size() - first;
    _atomarray *a = atomarray_new(static_cast<long>(n), st.elements.data() + first);
    if (!a || a->count != static_cast<atom_long>(n)) {
        if (a)
            object_free(a);
        return false;
    }
    a->flags = ATOMARRAY_FLAG_OWNS;
    st.elements.resize(first);
    st.levels.pop_back();
    if (st.levels.size() == kAsideDepth - 1)
        st.aside.open = -1;
    atom_setobj(&v, a);
    return true;
}

/* An array opens where the top object's key is the outer one and its
 * object's one of the inner ones: its objects are set aside from here on.
 * False when that array was met before: the indexes set aside would then
 * name places in two arrays, so the automaton reads the text whole. */
bool JsonParse::direct_aside_opens()
{
    ReaderState &st = *st_;
    const DirectLevel &top = st.levels[0], &below = st.levels[1];
    if (!top.dict || top.key != st.aside.outer || !below.dict)
        return true;
    for (size_t i = 0; i < st.aside.arrays; ++i) {
        if (below.key != st.aside.inner[i])
            continue;
        if (st.aside.met[i])
            return false;
        st.aside.met[i] = true;
        st.aside.open = static_cast<int>(i);
        return true;
    }
    return true;
}

/* The object element just read (from where it began to end) goes to the
 * store, and the empty atom takes its place; one the store refuses stays. */
void JsonParse::direct_set_aside(const unsigned char *end, atom &v)
{
    ReaderState &st = *st_;
    const auto index = static_cast<atom_long>(st.elements.size() - st.levels.back().first);
    if (kiv_json::aside_keep(st.aside.store[st.aside.open], st.aside.element, end, index)) {
        kiv_dict::release_atoms(&v, 1);
        v = make_atom(A_NOTHING);
    }
    st.aside.element = nullptr;
}

/* Frees whatever the direct path made and leaves the record for the
 * automaton. Always false. */
bool JsonParse::direct_give_up()
{
    ReaderState &st = *st_;
    // An open object is not yet in the one around it: each is freed alone.
    for (const DirectLevel &l : st.levels)
        if (l.dict)
            kiv_dict::release_object(&l.dict->ob);
    kiv_dict::release_atoms(st.elements.data(), static_cast<atom_long>(st.elements.size()));
    st.levels.clear();
    st.elements.clear();
    // The automaton sets nothing aside.
    for (size_t i = 0; i < st.aside.arrays; ++i)
        kiv_json::aside_clear(st.aside.store[i]);
    st.aside.restart();
    x_->tokenlength = 0;
    x_->escaped = 0;
    return false;
}

/* Hands the finished value over, or, when the parse failed or the text
 * ended early, frees what was made; records the state for the error text. */
kiv_err JsonParse::finish(int state, bool failed, atom *result)
{
    ReaderState &st = *st_;
    *result = make_atom(A_NOTHING);
    if (!failed) {
        if (state == S_AFTER_VALUE && st.top == 1) {
            Frame &done = newest();
            if (done.count == 1) {
                *result = done.atoms[0];
                done.count = 0;
                pop(JSONREADER_MODE_DONE);
            } else {
                post("jsonreader_parse: done but e->s_argc != 1");
                failed = true;
            }
        } else if (!(state == S_START && st.top == 1 && newest().count == 0)) {
            // The text ended before its value was complete.
            failed = true;
        }
    }
    const kiv_err err = failed ? KIV_ERR_GENERIC : KIV_ERR_NONE;
    x_->state = state;
    x_->error = err;
    x_->finalmode = st.top > 0 ? newest().mode : -1;
    // What a failed parse made goes with it.
    while (st.top > 0) {
        Frame &f = newest();
        if (failed)
            kiv_dict::release_atoms(f.atoms, f.count);
        f.count = 0;
        st.top--;
    }
    st.depth = 0;
    return err;
}

namespace {

/* The state description of the last parse. */
void describe_state(_jsonreader *x, char *buf, long size)
{
    if (!buf || size <= 0)
        return;
    ReaderState *st = state_of(x);
    if (st && st->too_deep) {
        snprintf_zero(buf, static_cast<size_t>(size), "nesting deeper than %d levels",
                      JSONREADER_MAX_DEPTH);
        return;
    }
    const atom_long mode = x->finalmode;
    const char *key = x->key ? x->key->name : "<unknown>";
    const auto out = [&](const char *text) { strncpy_zero(buf, text, size); };
    const int s = x->state;
    switch (s) {
    case S_START: out("parsing object, possible missing initial '{' character"); break;
    case S_OBJECT: out("parsing object"); break;
    case S_ARRAY: out("parsing array"); break;
    case S_STRING:
    case S_ESCAPE:
        out(mode == JSONREADER_MODE_KEY ? "parsing key, possible missing quote"
                                        : "parsing string, possible missing quote");
        break;
    case S_U1: case S_U2: case S_U3: case S_U4: out("parsing unicode escape"); break;
    case S_AFTER_VALUE:
        if (mode == JSONREADER_MODE_DICTVALUE)
            snprintf_zero(buf, static_cast<size_t>(size),
                          "',' or '}' character expected after value for key '%s'", key);
        else if (mode == JSONREADER_MODE_ARRAY)
            out("',' or ']' character expected in array");
        else
            out("',' or ']' or '}' character expected");
        break;
    case S_T: case S_TR: case S_TRU:
    case S_F: case S_FA: case S_FAL: case S_FALS: out("parsing boolean"); break;
    case S_N: case S_NU: case S_NUL: out("parsing null"); break;
    case S_MINUS: case S_ZERO: case S_INT: case S_FRAC:
    case S_EXP_MARK: case S_EXP_SIGN: case S_EXP_DIGITS: out("parsing number"); break;
    case S_COLON:
        out(mode == JSONREADER_MODE_KEY || mode == JSONREADER_MODE_DICTVALUE
                ? "':' character expected after key"
                : "':' character expected");
        break;
    case S_VALUE:
        if (mode == JSONREADER_MODE_DICTVALUE)
            snprintf_zero(buf, static_cast<size_t>(size), "value expected for key '%s'", key);
        else if (mode == JSONREADER_MODE_ARRAY)
            out("value expected in array, possible extra comma or missing ']'");
        else
            out("value expected, possible extra comma");
        break;
    case S_KEY: out("key expected, possible extra comma or missing '}'"); break;
    case A_CLOSE_EMPTY: out("'}' character unexpected (empty)"); break;
    case A_OPEN_OBJECT: out("'{' character unexpected"); break;
    case A_CLOSE_OBJECT: out("'}' character unexpected"); break;
    case A_OPEN_ARRAY: out("'[' character unexpected"); break;
    case A_CLOSE_ARRAY: out("']' character unexpected"); break;
    case A_CLOSE_STRING: out("'\"' character unexpected"); break;
    case A_COMMA_ACT: out("',' character unexpected"); break;
    case A_COLON_ACT: out("':' character unexpected"); break;
    case A_ERROR:
        if (mode == JSONREADER_MODE_DICTVALUE)
            snprintf_zero(buf, static_cast<size_t>(size), "syntax error in value for key '%s'", key);
        else
            snprintf_zero(buf, static_cast<size_t>(size), "syntax error in %s", mode_name(mode));
        break;
    default:
        snprintf_zero(buf, static_cast<size_t>(size), "state=%d", s);
        break;
    }
}

bool is_blank(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

} // namespace

extern "C" {

kiv_err jsonreader_initclass(void)
{
    if (s_reader_class.load(std::memory_order_acquire))
        return KIV_ERR_NONE;
    std::lock_guard lock(s_init_mutex);
    if (s_reader_class.load())
        return KIV_ERR_NONE;
    symbol *nobox = gensym("nobox");
    kivclass *e = class_new("jsonreader_stack_entry", as_method(jsonreader_stack_entry_new),
                            as_method(jsonreader_stack_entry_free),
                            static_cast<long>(sizeof(_jsonreader_stack_entry)), nullptr, A_CANT, 0);
    if (!e)
        return KIV_ERR_GENERIC;
    class_register(nobox, e);
    s_entry_class.store(e, std::memory_order_release);
    kivclass *c = class_new("jsonreader", as_method(jsonreader_new), as_method(jsonreader_free),
                            static_cast<long>(sizeof(_jsonreader)), nullptr, A_CANT, 0);
    if (!c)
        return KIV_ERR_GENERIC;
    class_addmethod(c, as_method(jsonreader_parse), "parse", A_CANT, 0);
    class_addmethod(c, as_method(jsonreader_parse_len), "parse_len", A_CANT, 0);
    class_addmethod(c, as_method(jsonreader_errorstring), "errorstring", A_CANT, 0);
    class_register(nobox, c);
    s_reader_class.store(c, std::memory_order_release);
    return KIV_ERR_NONE;
}

_jsonreader *jsonreader_new(void)
{
    if (jsonreader_initclass() != KIV_ERR_NONE || dictionary_initclass() != KIV_ERR_NONE)
        return nullptr;
    auto *x = reinterpret_cast<_jsonreader *>(object_alloc(s_reader_class.load()));
    if (!x)
        return nullptr;
    x->text = nullptr;
    x->size = 0;
    x->position = 0;
    x->state = S_START;
    x->key = nullptr;
    x->stack = nullptr;
    x->error = 0;
    x->line = 1;
    x->linestart = 0;
    x->character = 1;
    x->finalmode = -1;
    x->token = nullptr;
    x->tokenlength = 0;
    x->tokencapacity = 0;
    x->escaped = 0;
    x->internal = new (std::nothrow) ReaderState;
    if (!x->internal) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void jsonreader_free(_jsonreader *x)
{
    if (!x)
        return;
    if (ReaderState *st = state_of(x)) {
        // Entries pushed from outside and never finished.
        while (st->top > 0) {
            Frame &f = st->frames[--st->top];
            kiv_dict::release_atoms(f.atoms, f.count);
        }
    }
    delete state_of(x);
    x->internal = nullptr;
    sysmem_freeptr(x->token);
    x->token = nullptr;
}

kiv_err jsonreader_parse(_jsonreader *x, const char *text, atom *result)
{
    if (!x || !text || !result)
        return KIV_ERR_GENERIC;
    return jsonreader_parse_len(x, text, static_cast<atom_long>(std::strlen(text)), result);
}

kiv_err jsonreader_parse_len(_jsonreader *x, const char *text, atom_long length, atom *result)
{
    if (!x || !text || !result || !state_of(x) || length < 0)
        return KIV_ERR_GENERIC;
    ReaderState &st = *state_of(x);
    // Entries pushed from outside since the last parse go first.
    while (st.top > 0) {
        Frame &f = st.frames[--st.top];
        kiv_dict::release_atoms(f.atoms, f.count);
        f.count = 0;
    }
    atom_long size = length;
    if (size > 0 && text[size - 1] == '\0')
        size--;
    x->text = text;
    x->size = size;
    x->position = 0;
    x->error = 0;
    x->line = 1;
    x->linestart = 0;
    x->character = 1;
    x->finalmode = -1;
    x->state = S_START;
    x->tokenlength = 0;
    x->escaped = 0;
    st.top = 0;
    st.depth = 0;
    st.too_deep = false;
    st.high = 0;
    st.hex = 0;
    st.aside.restart();
    JsonParse parse(x, &st);
    if (x->tokencapacity < kTokenStart) {
        sysmem_freeptr(x->token);
        x->token = static_cast<char *>(sysmem_newptr(static_cast<long>(kTokenStart)));
        x->tokencapacity = x->token ? kTokenStart : 0;
    }
    if (!x->token) {
        x->error = KIV_ERR_GENERIC;
        atom_setlong(result, 0);
        result->type = A_NOTHING;
        return KIV_ERR_GENERIC;
    }
    // Every record of the tree being read comes from the parse's slabs.
    kiv::ArenaScope arena;
    if (parse.read_directly(text, size, result))
        return KIV_ERR_NONE;
    if (!parse.push(JSONREADER_MODE_DONE)) {
        x->error = KIV_ERR_GENERIC;
        atom_setlong(result, 0);
        result->type = A_NOTHING;
        return KIV_ERR_GENERIC;
    }
    return parse.run(text, size, result);
}

kiv_err jsonreader_parse_setaside(_jsonreader *x, const char *text, atom_long length,
                                  atom *result, symbol *outer, symbol *inner,
                                  _jsonreader_aside *aside)
{
    return jsonreader_parse_setaside_arrays(x, text, length, result, outer, 1, &inner, &aside);
}

kiv_err jsonreader_parse_setaside_arrays(_jsonreader *x, const char *text, atom_long length,
                                         atom *result, symbol *outer, long count,
                                         symbol *const *inner, _jsonreader_aside *const *aside)
{
    const size_t arrays =
        count > 0 && inner && aside ? std::min<size_t>(count, JSONREADER_ASIDE_ARRAYS) : 0;
    for (size_t i = 0; i < arrays; ++i)
        kiv_json::aside_clear(aside[i]);
    ReaderState *st = x ? state_of(x) : nullptr;
    if (st && outer) {
        st->aside = {};
        st->aside.outer = outer;
        // An array is looked for under one key and goes to one store.
        for (size_t i = 0; i < arrays; ++i) {
            if (!inner[i] || !aside[i] ||
                std::find(st->aside.inner, st->aside.inner + st->aside.arrays, inner[i]) !=
                    st->aside.inner + st->aside.arrays ||
                std::find(st->aside.store, st->aside.store + st->aside.arrays, aside[i]) !=
                    st->aside.store + st->aside.arrays)
                continue;
            st->aside.inner[st->aside.arrays] = inner[i];
            st->aside.store[st->aside.arrays] = aside[i];
            ++st->aside.arrays;
        }
    }
    const kiv_err err = jsonreader_parse_len(x, text, length, result);
    if (st)
        st->aside = {};
    for (size_t i = 0; i < arrays; ++i) {
        if (err != KIV_ERR_NONE)
            kiv_json::aside_clear(aside[i]);
        else
            kiv_json::aside_trim(aside[i]);
    }
    return err;
}

kiv_err jsonreader_errorstring_n(_jsonreader *x, const char *text, char *buf, long size)
{
    if (!x || !buf || size <= 0)
        return KIV_ERR_NONE;
    if (x->error == 0) {
        strncpy_zero(buf, "error: none", size);
        return KIV_ERR_NONE;
    }
    char state[JSONREADER_ERRORSTRING_SIZE];
    describe_state(x, state, sizeof state);
    char excerpt[kExcerptBack * 2 + 2];
    size_t n = 0;
    if (text) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(text);
        atom_long last = x->position;
        if (last >= x->size)
            last = x->size - 1;
        atom_long first = last - kExcerptBack;
        // A byte-order mark is no part of the text.
        const atom_long start =
            x->size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
        if (first < start)
            first = start;
        bool blank = false;
        for (atom_long i = first; i <= last && bytes[i]; ++i) {
            if (is_blank(bytes[i])) {
                if (!blank)
                    excerpt[n++] = ' ';
                blank = true;
            } else {
                excerpt[n++] = static_cast<char>(bytes[i]);
                blank = false;
            }
        }
    }
    excerpt[n] = '\0';
    snprintf_zero(buf, static_cast<size_t>(size), "%s: line=%ld, char=%ld, text='...%s'", state,
                  static_cast<long>(x->line), static_cast<long>(x->character), excerpt);
    return KIV_ERR_NONE;
}

kiv_err jsonreader_errorstring(_jsonreader *x, const char *text, char *buf)
{
    return jsonreader_errorstring_n(x, text, buf, JSONREADER_ERRORSTRING_SIZE);
}

void jsonreader_statestring_n(_jsonreader *x, char *buf, long size)
{
    if (x)
        describe_state(x, buf, size);
}

void jsonreader_statestring(_jsonreader *x, char *buf)
{
    jsonreader_statestring_n(x, buf, JSONREADER_ERRORSTRING_SIZE);
}

kiv_err jsonreader_push(_jsonreader *x, long mode)
{
    if (!x || !state_of(x))
        return KIV_ERR_GENERIC;
    return JsonParse(x, state_of(x)).push(mode) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

kiv_err jsonreader_pop(_jsonreader *x, long mode)
{
    if (!x || !state_of(x))
        return KIV_ERR_GENERIC;
    return JsonParse(x, state_of(x)).pop(mode) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

_jsonreader_stack_entry *jsonreader_stack_entry_new(_jsonreader *x, long mode)
{
    if (jsonreader_initclass() != KIV_ERR_NONE)
        return nullptr;
    auto *e = reinterpret_cast<_jsonreader_stack_entry *>(object_alloc(s_entry_class.load()));
    if (!e)
        return nullptr;
    e->reader = x;
    e->mode = static_cast<int32_t>(mode);
    e->count = 0;
    e->atoms = static_cast<atom *>(sysmem_newptr(static_cast<long>(kEntryStart * sizeof(atom))));
    e->capacity = e->atoms ? kEntryStart : 0;
    if (!e->atoms) {
        object_free(e);
        return nullptr;
    }
    return e;
}

void jsonreader_stack_entry_free(_jsonreader_stack_entry *e)
{
    if (!e)
        return;
    if (e->reader && e->reader->error != 0)
        kiv_dict::release_atoms(e->atoms, e->count);
    sysmem_freeptr(e->atoms);
    e->atoms = nullptr;
    e->count = 0;
}

kiv_err jsonreader_stack_entry_appendatoms(_jsonreader_stack_entry *e, atom_long count,
                                           const atom *atoms)
{
    if (!e || count < 0 || (count > 0 && !atoms))
        return KIV_ERR_GENERIC;
    if (e->count + count > e->capacity) {
        atom_long cap = e->capacity > 0 ? e->capacity : kEntryStart;
        while (cap < e->count + count)
            cap *= 2;
        auto *block = static_cast<atom *>(sysmem_newptr(static_cast<long>(cap * sizeof(atom))));
        if (!block)
            return KIV_ERR_GENERIC;
        if (e->count > 0)
            std::memcpy(block, e->atoms, static_cast<size_t>(e->count) * sizeof(atom));
        sysmem_freeptr(e->atoms);
        e->atoms = block;
        e->capacity = cap;
    }
    if (count > 0)
        std::memcpy(e->atoms + e->count, atoms, static_cast<size_t>(count) * sizeof(atom));
    e->count += count;
    return KIV_ERR_NONE;
}

const char *json_skipsection(const char *text, char opening, char closing)
{
    if (!text || *text != opening)
        return nullptr;
    long depth = 1;
    bool in_string = false;
    const char *p = text + 1;
    while (*p) {
        if (in_string) {
            if (*p == '"')
                in_string = false;
        } else if (*p == opening) {
            depth++;
        } else if (*p == closing) {
            if (--depth == 0)
                return p + 1;
        } else if (*p == '"') {
            in_string = true;
        }
        ++p;
    }
    return nullptr;
}

const char *json_skipobject(const char *text)
{
    return json_skipsection(text, '{', '}');
}

} // extern "C"
