// The symbol table: compiled-in static symbols in an open-addressed index,
// and symbols made at run time in hash chains that readers walk without a
// lock: first the 32749 chains of the cells themselves, then, once the
// symbols outnumber them, a grown table of links that doubles as it fills.
#include "kernel/symbol.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "kernel/atom.h"
#include "kernel/commonsyms.h"
#include "kernel/post.h"
#include "kernel/systhread.h"
#include "kernel/utils.h"

namespace {

// Cells and texts are carved from blocks so that making a symbol is not an
// allocation of its own: 160 cells of three words, and texts packed one
// after the other. A text block holds the longest text with its zero.
constexpr size_t kCellBlockSize = 3840;
constexpr size_t kTextBlockSize = SYMBOL_MAXLEN + 1;

// Every stored text starts on a word boundary and owns the zero bytes up to
// the next one, so its first 8 bytes can be read as one word without
// touching another text (which another thread may be writing).
constexpr size_t kTextAlign = 8;
static_assert(kTextBlockSize % kTextAlign == 0, "the longest text fills a block exactly");

constexpr size_t stored_size(size_t len)
{
    return (len + 1 + kTextAlign - 1) / kTextAlign * kTextAlign;
}

// The dynamic table: 32768 heads allocated, the first 32749 (the largest
// prime below 32768) used as buckets.
constexpr size_t kBucketArraySize = 32768;
constexpr uint64_t kBucketCount = 32749;

// A "---" name is the three context digits and the rest of the text; the
// rest is cut so that the whole stays within SYMBOL_MAXLEN.
constexpr size_t kContextDigits = 3;
constexpr size_t kContextRestMax = SYMBOL_MAXLEN - kContextDigits;
constexpr long kContextModulus = 1000;

// Most "---" names are short: assemble them on the stack.
constexpr size_t kContextStackBuffer = 256;

// A symbol made at run time. The symbol comes first, so a cell handed out
// as a symbol pointer is the cell itself; next is private to this file.
struct SymCell {
    symbol sym;
    SymCell *next;
};
static_assert(sizeof(SymCell) == 3 * sizeof(void *), "a cell is three words");
static_assert(kCellBlockSize % sizeof(SymCell) == 0, "cells fill a block exactly");

// A grown table's chains are made of links, so that a cell keeps its three
// words; a table replaced by a larger one stays readable (a reader may
// still be in it) and is never freed, like the symbols.
struct SymLink {
    SymCell *cell;
    SymLink *next;
};

struct GrownTable {
    uint64_t count;                 // buckets
    // The table this one replaced. A reader may still be walking its
    // chains, so it is never freed; linked here it stays reachable, as
    // memory in use, rather than lost.
    GrownTable *replaced;
    std::atomic<SymLink *> heads[]; // count heads
};

// The chains grow past this many symbols per bucket before the table
// doubles: short enough that a miss reads a few cells.
constexpr long long kSymbolsPerBucket = 2;
// Links are carved from blocks, as cells are.
constexpr size_t kLinkBlockSize = 4096;
static_assert(kLinkBlockSize % sizeof(SymLink) == 0, "links fill a block exactly");

// The legacy vocabulary, compiled in: these names never allocate. The order
// is fixed (the list starts with "kiv" and ends with the port letters and
// the empty name, which ps_ and g_kiv_ports rely on).
constexpr const char *kStaticTexts[] = {
    "kiv", "patcher", "vpatcher", "newobj", "newex", "message", "inlet",
    "outlet", "comment", "connect", "hidden", "user", "pop", "window", "flags",
    "#N", "#P", "#T", "#K", "#L", "#X", "#B", "#C", "#I", "#D", "#S", "#PD",
    "#0", "#1", "#2", "#3", "#4", "#5", "#6", "#7", "#8", "#9", "new", "table",
    "bang", "int", "float", "list", "set", "anything", "assist", "symbol",
    "monitor", "dblclick", "click", "enable", "update", "in1", "in2", "in3",
    "in4", "in5", "in6", "in7", "in8", "in9", "ft1", "ft2", "ft3", "ft4",
    "ft5", "ft6", "ft7", "ft8", "ft9", "loadbang", "free", "notify", "dsp",
    "signal", "clear", "print", "open", "close", "read", "write", "dump",
    "stop", "start", "append", "insert", "delete", "get", "info", "name",
    "value", "text", "string", "long", "char", "object", "atom", "nobox",
    "box", "attributes", "attribute", "style", "getsize", "filter",
    "setvalueof", "getvalueof", "frozen", "float64", "float32", "int32",
    "modified", "filename", "dumpout", "dictionary", "default", "vol", "time",
    "sendbox", "getptr", "getname", "getmethod", "filepath", "file",
    "atomarray", "arguments", "size", "obex", "jpatcher", "id", "fileformat",
    "disabled", "collective", "all", "binary", "methods", "init", "vis",
    "abbrev", "acceptsdrag", "action", "activate", "active", "activetab",
    "activewindow", "adapt", "add", "addattr", "addclient", "addfolder",
    "addquerydict", "addslot", "addwiretap", "adornments", "alias",
    "alignboxes", "alignlines", "allkinds", "allowmod", "alpha", "annotation",
    "anydate", "anykind", "appendatoms", "apply", "applydeep", "applydeepif",
    "applyif", "args", "argument", "argv", "ascending", "aspect", "assoc",
    "atbclick", "attach", "attrname", "audiofile", "audioplugin", "author",
    "autofixwidth", "autoscroll", "back", "background", "bbu", "bclear",
    "bcopy", "bcut", "begineditbox", "beginswith", "bfixwidth", "bfont",
    "bgcolor", "bgcount", "bghidden", "bglocked", "bgmode", "blue", "bogus",
    "bold", "border", "boundingbox", "bounds", "box1", "box2", "boxalpha",
    "boxcomponent", "boxes", "boxlayer", "boxnotify", "bpaste", "bpastepic",
    "bpatcher", "bpm", "break", "bredo", "brgba", "bringforward",
    "bringtofront", "bubblesize", "build", "buildcolumns", "bundo", "button",
    "vmrobject", "canback", "candropfiles", "canforward", "canhilite",
    "canremove", "cansave", "canschedule", "caption", "catcolors", "category",
    "cell", "cellclue", "cellenabled", "cellschanged", "checkbox", "choose",
    "chord", "chuck", "chuckindex", "class", "classname", "classsym",
    "clearactions", "clearcolumns", "clearitem", "clearslots", "clickaction",
    "clipboard", "clipping", "clock", "closebang", "clueclass", "cluename",
    "clues", "colhead", "coll", "collectfiles", "color", "colorvalue",
    "columnadded", "columnclue", "columns", "com", "command", "commandgroup",
    "commands", "comparison", "comparisons", "connectcolor", "contains",
    "contextmenu", "controller", "convert", "copy", "copyatoms", "copyjundo",
    "coremidi", "count", "current", "cut", "data", "days", "decorator",
    "defaultname", "defaultquery", "defaults", "definearg", "definefield",
    "definefolder", "definequery", "defineslot", "definesort", "defrect",
    "deletequery", "depthbuffer", "descending", "description", "destination",
    "destrect", "destroy", "detach", "devicerects", "digest", "dim", "dimlink",
    "dirty", "disconnect", "document", "domain", "done", "donewobj",
    "dontsave", "doublebuffer", "doubleclick", "down", "downcaption",
    "downicon", "drag", "dragactive", "dragdrop", "dragenter", "dragexit",
    "dragmove", "dragrole", "dragtarget", "drawfirstin", "drawinlast",
    "drawsresizer", "dropaction", "dropfiles", "droprole", "dumpboxes",
    "duplicate", "edit", "editactive", "editbox", "editcell", "editmetadata",
    "editonclick", "editor", "elements", "embed", "emptytext", "enabler",
    "enddrag", "endmoveboxes", "endpoint", "endprobe", "endswith", "enter",
    "entertext", "enum", "enumindex", "enummsg", "enumtarget", "enumvals",
    "equalto", "error", "everything", "excludebg", "exec", "execstring",
    "execute", "executefind", "extension", "extra", "ezquery", "fadetinge",
    "fgcolor", "fghidden", "field", "fields", "filefolder", "fileusage",
    "filterget", "filterset", "find", "findall", "findfirst", "findmaster",
    "findsize", "first", "firstline", "firstobject", "firstview", "five",
    "fixed", "fixwidth", "flat", "floating", "flonum", "flush", "focusgained",
    "focuslost", "focusonvis", "fold", "folder", "folderpath", "font",
    "fontchanged", "fontface", "fontfixwidth", "fontname", "fontsize",
    "fonttarget", "forbidclose", "forward", "four", "fpic", "freebang",
    "freekeys", "frgb", "frgba", "fromgworld", "frommatrix", "front", "fsaa",
    "fullname", "fullscreen", "funall", "function", "gb", "genframe",
    "getassoc", "getatoms", "getattrtext", "getbounds", "getboxlayer",
    "getcellcolor", "getcellicon", "getcellmenu", "getcelltext",
    "getcellunits", "getcellvalue", "getcomponent", "getdata", "getdefext",
    "getdeftype", "getdst", "getfindtext", "getflags", "getfontview",
    "getformat", "gethintdelay", "getholder", "getimage", "getindex",
    "getinfo", "getinports", "getinput", "getinputlist", "getioproc",
    "getkeys", "getlogical", "getmatrix", "getnamed", "getnamedbox",
    "getnthview", "getobject", "getoffset", "getoutports", "getoutput",
    "getquery", "getquerydict", "getquerytype", "getrect", "getrowcolor",
    "getrowobject", "getselected", "getsort", "getspecial", "getsrc",
    "getstackbase", "getsyswind", "gettextptr", "gettitle", "gettype",
    "gettypelist", "getunitstext", "getunitsyms", "getwind", "lines", "points",
    "polygon", "quads", "triangles", "global", "go", "grabfocus",
    "greaterthan", "green", "grid", "gridonopen", "gridsize", "gridsnap",
    "group", "grow", "growboth", "growy", "hasclose", "hasdatatype", "hasgrow",
    "hasmenu", "hasminimize", "hastitlebar", "haszoom", "head", "height",
    "help", "helpfile", "helpmenu", "helpname", "hide", "hidecaption",
    "hidewindow", "hint", "hinttrack", "history", "hittest", "hz", "icon",
    "identifier", "a", "b", "c", "d", "e", "f", "",
};
static_assert(std::size(kStaticTexts) == SYMBOL_STATIC_COUNT, "static symbol count");

constexpr size_t static_pool_size()
{
    size_t size = 0;
    for (const char *t : kStaticTexts)
        size += stored_size(std::char_traits<char>::length(t));
    return size;
}

// The static texts stored as run-time texts are.
alignas(kTextAlign) constexpr std::array<char, static_pool_size()> kStaticPool = [] {
    std::array<char, static_pool_size()> pool{};
    size_t at = 0;
    for (const char *t : kStaticTexts) {
        const size_t len = std::char_traits<char>::length(t);
        for (size_t i = 0; i < len; i++)
            pool[at + i] = t[i];
        at += stored_size(len);
    }
    return pool;
}();

constexpr std::array<symbol, SYMBOL_STATIC_COUNT> make_static_symbols()
{
    std::array<symbol, SYMBOL_STATIC_COUNT> out{};
    size_t at = 0;
    for (size_t i = 0; i < SYMBOL_STATIC_COUNT; i++) {
        out[i] = symbol{&kStaticPool[at], nullptr};
        at += stored_size(std::char_traits<char>::length(kStaticTexts[i]));
    }
    return out;
}

// Exists before any code runs; mess_init only indexes it.
constinit std::array<symbol, SYMBOL_STATIC_COUNT> s_static_symbols = make_static_symbols();

symbol *s_mess_sym_stat[SYMBOL_STATIC_SLOTS];
symbol **const s_mess_sym_estat = s_mess_sym_stat + SYMBOL_STATIC_SLOTS;

// Bucket heads: a head is the single publishing store of a new cell.
std::atomic<SymCell *> *s_mess_sym_hash;

// Guarded by g_symtab_critical.
kiv_mutex g_symtab_critical;
SymCell *s_cell_cursor;
SymCell *s_cell_limit;
char *s_text_cursor;
char *s_text_limit;
long long s_dynamic_count;
SymLink *s_link_cursor;
SymLink *s_link_limit;

// The grown table in use, or null while the cells' own chains serve.
std::atomic<GrownTable *> s_grown{nullptr};

// The context number (0 to 999) and whether "---" names use it: process-
// wide, set through the application object. Each "---" name copies the
// digits into a buffer of its own call.
std::atomic<long> s_mess_context_sn{0};
std::atomic<int32_t> s_mess_context_inuse{0};

bool s_mess_initialised;

[[gnu::always_inline]] inline uint64_t load8(const char *p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

[[gnu::always_inline]] inline uint32_t load4(const char *p)
{
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Texts are compared and hashed a word at a time; the word of a short text
// is assembled to match what an 8-byte load of its stored copy gives.
static_assert(std::endian::native == std::endian::little, "words are read little-endian");

// What a lookup knows of its text: the length that counts (cut at
// SYMBOL_MAXLEN) and its first 8 bytes as a word, zero-padded.
struct Key {
    const char *text;
    size_t len;
    uint64_t head;
};

// The first min(n, 8) bytes of the text as a word, zero-padded.
[[gnu::always_inline]] inline uint64_t first_word(const char *text, size_t n)
{
    if (n >= 8)
        return load8(text);
    if (n >= 4) // two overlapping loads, never past the text
        return load4(text) | uint64_t{load4(text + n - 4)} << (8 * (n - 4));
    if (n > 0)
        return uint64_t{static_cast<uint8_t>(text[0])}
               | uint64_t{static_cast<uint8_t>(text[n / 2])} << (8 * (n / 2))
               | uint64_t{static_cast<uint8_t>(text[n - 1])} << (8 * (n - 1));
    return 0;
}

[[gnu::always_inline]] inline Key make_key(const char *text)
{
    const size_t n = strnlen(text, SYMBOL_MAXLEN);
    return Key{text, n, first_word(text, n)};
}

// One step of the legacy hash, h = (h + c) * c = h * m + a, as the pair
// (m, a); a missing character (a zero byte) is the identity (1, 0).
struct Affine {
    uint64_t m;
    uint64_t a;
};

[[gnu::always_inline]] inline Affine hash_step(uint64_t w, int i)
{
    const auto c = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(w >> (8 * i))));
    return Affine{c + (c == 0), c * c};
}

// First x, then y.
[[gnu::always_inline]] inline Affine compose(Affine x, Affine y)
{
    return Affine{x.m * y.m, x.a * y.m + y.a};
}

// The legacy hash of the characters of a zero-padded word (no zero byte
// comes before a character). The eight steps compose as a tree rather than
// a chain of dependent multiplications, and without a branch per character.
[[gnu::always_inline]] inline uint64_t raw_hash_word(uint64_t w)
{
    const Affine lo = compose(compose(hash_step(w, 0), hash_step(w, 1)),
                              compose(hash_step(w, 2), hash_step(w, 3)));
    const Affine hi = compose(compose(hash_step(w, 4), hash_step(w, 5)),
                              compose(hash_step(w, 6), hash_step(w, 7)));
    const Affine all = compose(lo, hi);
    return all.m + all.a; // applied to h = 1
}

// "obj:" names of 9 characters or more are told apart by their ends.
[[gnu::always_inline]] inline uint64_t raw_hash_of(const char *text, size_t len, uint64_t head)
{
    if (len >= 9 && std::memcmp(text, "obj:", 4) == 0)
        return raw_hash_word(load8(text + len - 8));
    return raw_hash_word(head);
}

// Stored texts are word-aligned and zero-padded (see kTextAlign).
[[gnu::always_inline]] inline bool same_text(const char *stored, const Key &k)
{
    const uint64_t first = load8(stored);
    if (k.len < 8) {
        // the text's bytes and the stored text's terminating zero
        const uint64_t mask = k.len == 7 ? ~uint64_t{0} : (uint64_t{1} << (8 * (k.len + 1))) - 1;
        return (first & mask) == k.head;
    }
    // The text may go on past len when it was cut; the stored one never does.
    return first == k.head && std::strncmp(stored + 8, k.text + 8, k.len - 8) == 0
           && stored[k.len] == '\0';
}

[[gnu::always_inline]] inline uint64_t mum(uint64_t a, uint64_t b)
{
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

// Buckets by the whole text: names that agree in their first 8 characters
// (paths, families such as "inspector_...") would otherwise share a chain.
// Short texts, the common case, cost two multiplications.
[[gnu::always_inline]] inline uint64_t text_hash(const Key &k)
{
    constexpr uint64_t kSeed0 = 0xa0761d6478bd642fULL;
    constexpr uint64_t kSeed1 = 0xe7037ed1a0b428dbULL;
    constexpr uint64_t kSeed2 = 0x8ebc6af09c88c6e3ULL;
    const char *p = k.text;
    const size_t n = k.len;
    uint64_t h = kSeed2;
    uint64_t a = k.head;
    uint64_t b = 0;
    if (n > 16) {
        for (size_t i = 0; n - i > 16; i += 16)
            h = mum(load8(p + i) ^ kSeed0, load8(p + i + 8) ^ h);
        a = load8(p + n - 16);
        b = load8(p + n - 8);
    } else if (n > 8) {
        b = load8(p + n - 8);
    }
    return mum(mum(a ^ kSeed0, b ^ h) ^ kSeed1, n ^ kSeed0);
}

[[gnu::always_inline]] inline long bucket_of(const Key &k)
{
    return static_cast<long>(text_hash(k) % kBucketCount);
}

// Where a probe of the static index starts, remembered per class of texts
// (first word and length): 1 + rawhash % SYMBOL_STATIC_SLOTS of the static
// names of the class, kHintMixed when they start at different slots, 0 when
// the class holds no static name. Most texts are not static and stop at the
// 0; a static text skips the legacy hash, the dearest step of its lookup.
// Another text of the same class starts at a static name's slot and finds
// nothing, as it would from its own: only an equal text can match, and an
// equal text has the same start. 533 names in 16384 classes send about 3% of
// other texts to the index anyway.
constexpr int kHintBits = 14;
constexpr uint16_t kHintMixed = 0xffff;
static_assert(SYMBOL_STATIC_SLOTS < kHintMixed - 1, "a hint holds any slot");
uint16_t s_static_hint[size_t{1} << kHintBits];

[[gnu::always_inline]] inline unsigned hint_class(const Key &k)
{
    return static_cast<unsigned>(((k.head ^ (k.len * 0x9e3779b97f4a7c15ULL)) * 0xff51afd7ed558ccdULL)
                                 >> (64 - kHintBits));
}

[[gnu::always_inline]] inline symbol *find_static(const Key &k)
{
    const uint16_t hint = s_static_hint[hint_class(k)];
    if (!hint)
        return nullptr;
    const size_t start = hint != kHintMixed ? hint - 1u
                                            : raw_hash_of(k.text, k.len, k.head) % SYMBOL_STATIC_SLOTS;
    symbol **slot = s_mess_sym_stat + start;
    // The index is never full (533 names in 1973 slots): an empty slot ends
    // every probe.
    while (symbol *s = *slot) {
        if (same_text(s->name, k))
            return s;
        if (++slot == s_mess_sym_estat)
            slot = s_mess_sym_stat;
    }
    return nullptr;
}

// Walks the chain from its head down to, not including, `until` (null: the
// whole chain). Cells are only ever linked at the head, so a walk that
// stops at a head seen earlier still sees every cell linked since.
[[gnu::always_inline]] inline symbol *find_dynamic(SymCell *head, const Key &k, const SymCell *until)
{
    for (SymCell *c = head; c != until; c = c->next) {
        if (same_text(c->sym.name, k))
            return &c->sym;
    }
    return nullptr;
}

[[gnu::always_inline]] inline SymCell *bucket_head(long bucket)
{
    return s_mess_sym_hash[bucket].load(std::memory_order_acquire);
}

[[gnu::always_inline]] inline std::atomic<SymLink *> &grown_head(GrownTable *t, uint64_t hash)
{
    return t->heads[hash % t->count];
}

// As find_dynamic, over a grown table's chain.
[[gnu::always_inline]] inline symbol *find_grown(SymLink *head, const Key &k, const SymLink *until)
{
    for (SymLink *l = head; l != until; l = l->next) {
        if (same_text(l->cell->sym.name, k))
            return &l->cell->sym;
    }
    return nullptr;
}

// Called with g_symtab_critical held. Null when memory fails.
SymLink *new_link(SymCell *cell)
{
    if (s_link_cursor == s_link_limit) {
        void *block = std::calloc(1, kLinkBlockSize);
        if (!block)
            return nullptr;
        s_link_cursor = static_cast<SymLink *>(block);
        s_link_limit = s_link_cursor + kLinkBlockSize / sizeof(SymLink);
    }
    SymLink *l = s_link_cursor++;
    l->cell = cell;
    return l;
}

// Links a cell into a grown table (lock held). False when memory fails.
bool link_grown(GrownTable *t, SymCell *cell)
{
    SymLink *l = new_link(cell);
    if (!l)
        return false;
    std::atomic<SymLink *> &head = grown_head(t, text_hash(make_key(cell->sym.name)));
    l->next = head.load(std::memory_order_relaxed);
    head.store(l, std::memory_order_release);
    return true;
}

// Replaces the chains by a table twice as large once the symbols pass the
// load (lock held). Readers go on in the old chains, which stay whole;
// when memory fails the present chains keep serving.
void grow_if_full()
{
    GrownTable *old = s_grown.load(std::memory_order_relaxed);
    const uint64_t buckets = old ? old->count : kBucketCount;
    if (s_dynamic_count <= kSymbolsPerBucket * static_cast<long long>(buckets))
        return;
    const uint64_t count = buckets * 2 + 1;
    void *mem = std::calloc(1, sizeof(GrownTable) + count * sizeof(std::atomic<SymLink *>));
    if (!mem)
        return;
    auto *t = static_cast<GrownTable *>(mem);
    t->count = count;
    t->replaced = old;
    // A link made for a table that is then given up is not reused: it
    // costs two words, and only when memory already ran out.
    auto move_cell = [&](SymCell *c) { return link_grown(t, c); };
    bool ok = true;
    if (old) {
        for (uint64_t i = 0; i < old->count && ok; i++)
            for (SymLink *l = old->heads[i].load(std::memory_order_relaxed); l && ok; l = l->next)
                ok = move_cell(l->cell);
    } else {
        for (uint64_t i = 0; i < kBucketCount && ok; i++)
            for (SymCell *c = bucket_head(static_cast<long>(i)); c && ok; c = c->next)
                ok = move_cell(c);
    }
    if (!ok) {
        std::free(mem);
        return;
    }
    s_grown.store(t, std::memory_order_release);
}

// Called with g_symtab_critical held.
symbol *make_symbol(long bucket, const char *text, size_t len)
{
    if (s_cell_cursor == s_cell_limit) {
        void *block = std::calloc(1, kCellBlockSize);
        if (!block) {
            debug_printf("no space for new symbol");
            return nullptr;
        }
        s_cell_cursor = static_cast<SymCell *>(block);
        s_cell_limit = s_cell_cursor + kCellBlockSize / sizeof(SymCell);
    }
    const size_t size = stored_size(len);
    if (static_cast<size_t>(s_text_limit - s_text_cursor) < size) {
        // The rest of the old block stays empty.
        void *block = std::calloc(1, kTextBlockSize);
        if (!block) {
            debug_printf("no space for new string");
            return nullptr;
        }
        s_text_cursor = static_cast<char *>(block);
        s_text_limit = s_text_cursor + kTextBlockSize;
    }
    // The block is zero-filled and each text's padding is never written
    // again, so the copy is terminated and padded already.
    char *name = s_text_cursor;
    std::memcpy(name, text, len);
    s_text_cursor += size;

    SymCell *cell = s_cell_cursor++;
    cell->sym.name = name;
    cell->sym.thing = nullptr;
    if (GrownTable *t = s_grown.load(std::memory_order_relaxed)) {
        if (!link_grown(t, cell)) {
            s_cell_cursor--;  // unused: the text's bytes stay as padding
            debug_printf("no space for new symbol");
            return nullptr;
        }
    } else {
        cell->next = s_mess_sym_hash[bucket].load(std::memory_order_relaxed);
        // Everything above is written before readers can reach the cell.
        s_mess_sym_hash[bucket].store(cell, std::memory_order_release);
    }
    s_dynamic_count++;
    grow_if_full();
    return &cell->sym;
}

symbol *static_symbol(const char *text)
{
    for (symbol &s : s_static_symbols) {
        if (std::strcmp(s.name, text) == 0)
            return &s;
    }
    return nullptr;
}

void write_context_digits(char *out)
{
    long n = s_mess_context_sn.load(std::memory_order_relaxed);
    out[2] = static_cast<char>('0' + n % 10);
    out[1] = static_cast<char>('0' + n / 10 % 10);
    out[0] = static_cast<char>('0' + n / 100);
}

[[noreturn]] void startup_failure(const char *what)
{
    debug_printf("%s", what);
    std::abort();
}

// The dynamic table's heads: 64 pages that start-up's symbols reach every
// one of. Made present in one request to the system, as the memory
// allocator's slabs are: taken one fault at a time while zeroing, they cost
// start-up about a millisecond more.
std::atomic<SymCell *> *new_bucket_array()
{
    constexpr size_t bytes = kBucketArraySize * sizeof(std::atomic<SymCell *>);
    void *block = std::malloc(bytes);
    if (!block)
        return nullptr;
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
    if (to > from)
        (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#endif
    auto *heads = static_cast<std::atomic<SymCell *> *>(block);
    for (size_t i = 0; i < kBucketArraySize; i++)
        new (&heads[i]) std::atomic<SymCell *>(nullptr);
    return heads;
}

} // namespace

extern "C" {

symbol *ps_int;
symbol *ps_bang;
symbol *ps_float;
symbol *ps_list;
symbol *ps_set;
symbol *ps_in1;
symbol *ps_in2;
symbol *ps_ft1;
symbol *ps_ft2;
symbol *ps_assist;
symbol *ps_anything;
symbol *ps_dblclick;
symbol *ps_click;
symbol *ps_enable;
symbol *ps_update;
symbol *ps_;
symbol *ps_symbol;
symbol *ps_monitor;

symbol *g_kiv_ports[6];

void mess_init(void)
{
    if (s_mess_initialised)
        return;
    s_mess_initialised = true;

    auto *text_block = static_cast<char *>(std::calloc(1, kTextBlockSize));
    if (!text_block)
        startup_failure("no space for symtab");
    auto *cell_block = static_cast<SymCell *>(std::calloc(1, kCellBlockSize));
    if (!cell_block)
        startup_failure("no space for symtab 2");
    s_mess_sym_hash = new_bucket_array();
    if (!s_mess_sym_hash)
        startup_failure("no space for symtab 3");
    s_text_cursor = text_block;
    s_text_limit = text_block + kTextBlockSize;
    s_cell_cursor = cell_block;
    s_cell_limit = cell_block + kCellBlockSize / sizeof(SymCell);

    symbols_init();

    for (symbol &s : s_static_symbols) {
        const size_t start = rawhash(s.name) % SYMBOL_STATIC_SLOTS;
        symbol **slot = s_mess_sym_stat + start;
        while (*slot) {
            if (++slot == s_mess_sym_estat)
                slot = s_mess_sym_stat;
        }
        *slot = &s;
        uint16_t &hint = s_static_hint[hint_class(make_key(s.name))];
        const auto own = static_cast<uint16_t>(start + 1);
        hint = (hint == 0 || hint == own) ? own : kHintMixed;
    }

    static const char *const kPorts[6] = {"a", "b", "c", "d", "e", "f"};
    for (int i = 0; i < 6; i++)
        g_kiv_ports[i] = static_symbol(kPorts[i]);

    common_symbols_init();
}

void symbols_init(void)
{
    ps_int = static_symbol("int");
    ps_bang = static_symbol("bang");
    ps_float = static_symbol("float");
    ps_list = static_symbol("list");
    ps_set = static_symbol("set");
    ps_in1 = static_symbol("in1");
    ps_in2 = static_symbol("in2");
    ps_ft1 = static_symbol("ft1");
    ps_ft2 = static_symbol("ft2");
    ps_assist = static_symbol("assist");
    ps_anything = static_symbol("anything");
    ps_dblclick = static_symbol("dblclick");
    ps_click = static_symbol("click");
    ps_enable = static_symbol("enable");
    ps_update = static_symbol("update");
    ps_ = static_symbol("");
    ps_symbol = static_symbol("symbol");
    ps_monitor = static_symbol("monitor");
}

uint64_t rawhash(const char *text)
{
    // Only "obj:" names need their whole length.
    const size_t len = std::strncmp(text, "obj:", 4) == 0 ? std::strlen(text) : strnlen(text, 8);
    return raw_hash_of(text, len, first_word(text, len));
}

symbol *lookupsym(const char *text, long *bucket)
{
    const Key k = make_key(text);
    if (symbol *s = find_static(k))
        return s;
    const long b = bucket_of(k);
    if (GrownTable *t = s_grown.load(std::memory_order_acquire)) {
        if (symbol *s = find_grown(grown_head(t, text_hash(k)).load(std::memory_order_acquire), k,
                                   nullptr))
            return s;
    } else if (symbol *s = find_dynamic(bucket_head(b), k, nullptr)) {
        return s;
    }
    // The bucket told is the text's place among the first chains, whatever
    // the table has grown to.
    if (bucket)
        *bucket = b;
    return nullptr;
}

symbol *gensym(const char *text)
{
    char stack_buffer[kContextStackBuffer];
    std::unique_ptr<char[]> heap_buffer;
    if (s_mess_context_inuse.load(std::memory_order_relaxed) && text[0] == '-' && text[1] == '-'
        && text[2] == '-' && text[3] != '-') {
        const char *rest = text + kContextDigits;
        const size_t rest_len = strnlen(rest, kContextRestMax);
        char *buffer = stack_buffer;
        if (kContextDigits + rest_len + 1 > sizeof stack_buffer) {
            heap_buffer.reset(new (std::nothrow) char[kContextDigits + rest_len + 1]);
            if (!heap_buffer) {
                debug_printf("no space for new string");
                return nullptr;
            }
            buffer = heap_buffer.get();
        }
        write_context_digits(buffer);
        std::memcpy(buffer + kContextDigits, rest, rest_len);
        buffer[kContextDigits + rest_len] = '\0';
        text = buffer;
    }

    const Key k = make_key(text);
    if (symbol *s = find_static(k))
        return s;
    const uint64_t hash = text_hash(k);
    const long bucket = static_cast<long>(hash % kBucketCount);
    GrownTable *const table = s_grown.load(std::memory_order_acquire);
    SymCell *seen = nullptr;
    SymLink *seen_link = nullptr;
    if (table) {
        seen_link = grown_head(table, hash).load(std::memory_order_acquire);
        if (symbol *s = find_grown(seen_link, k, nullptr))
            return s;
    } else {
        seen = bucket_head(bucket);
        if (symbol *s = find_dynamic(seen, k, nullptr))
            return s;
    }

    systhread_mutex_newlock(&g_symtab_critical, 0);
    // Another thread may have made it since the walk above: only the cells
    // linked since then need looking at, unless the table grew meanwhile.
    symbol *s;
    GrownTable *const now = s_grown.load(std::memory_order_relaxed);
    if (now != table)
        s = find_grown(grown_head(now, hash).load(std::memory_order_relaxed), k, nullptr);
    else if (now)
        s = find_grown(grown_head(now, hash).load(std::memory_order_relaxed), k, seen_link);
    else
        s = find_dynamic(bucket_head(bucket), k, seen);
    if (!s)
        s = make_symbol(bucket, text, k.len);
    systhread_mutex_unlock(g_symtab_critical);
    return s;
}

long long symtab_total(void)
{
    systhread_mutex_newlock(&g_symtab_critical, 0);
    const long long total = SYMBOL_STATIC_SLOTS + s_dynamic_count;
    systhread_mutex_unlock(g_symtab_critical);
    // Posted outside the lock: a console that makes symbols must not
    // deadlock on it.
    post("%lld static symbols", static_cast<long long>(SYMBOL_STATIC_SLOTS));
    return total;
}

long ispound(const atom *a)
{
    if (!a || a->type != A_SYM || !a->value.sym)
        return 0;
    const char *name = a->value.sym->name;
    return name[0] == '#' && name[1] >= '0' && name[1] <= '9';
}

void utils_setcontext(void *x, long n)
{
    // A negative number gives the digits of its magnitude, so that the three
    // positions stay digits.
    const unsigned long magnitude = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    s_mess_context_sn.store(static_cast<long>(magnitude % kContextModulus), std::memory_order_relaxed);
}

short utils_usecontext(short flag)
{
    return static_cast<short>(s_mess_context_inuse.exchange(flag != 0 ? 1 : 0, std::memory_order_relaxed));
}

long utils_contextinuse(void)
{
    return s_mess_context_inuse.load(std::memory_order_relaxed);
}

long utils_getcontextnumber(void)
{
    return s_mess_context_sn.load(std::memory_order_relaxed);
}

symbol *getdollsym(symbol *s, long argc, const atom *argv)
{
    const char *text = s->name;
    if (argc <= 0 || static_cast<signed char>(text[0]) < '0')
        return nullptr;
    const long d = text[0] - '0';
    if (d > argc)
        return nullptr;

    char buffer[SYMBOL_DOLLSYM_MAXLEN + 1];
    const char *arg = atom_string(&argv[d]);
    const size_t arg_len = strnlen(arg, SYMBOL_DOLLSYM_MAXLEN);
    std::memcpy(buffer, arg, arg_len);
    const char *rest = text + 1;
    const size_t rest_len = strnlen(rest, SYMBOL_DOLLSYM_MAXLEN - arg_len);
    std::memcpy(buffer + arg_len, rest, rest_len);
    buffer[arg_len + rest_len] = '\0';
    return gensym(buffer);
}

} // extern "C"
