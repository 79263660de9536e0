// Message buffers: the legacy class, appending, reading and removing atoms,
// and the message text a buffer is written as and read from.
#include "data/binbuf.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "data/binbuf_internal.h"
#include "data/tokenizer_internal.h"
#include "data/charset.h"
#include "data/tokenizer.h"
#include "kernel/hooks.h"
#include "kernel/legacy.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

namespace {

using kiv::as_method;

// Null until c_binbuf or binbuf_new first hands its address to obj_new together with binbuf_setup;
// whichever of the two runs first installs the class.
messlist *s_binbuf_class = nullptr;

// An empty buffer's handle: its 0 type byte and room up to the first value
// offset.
constexpr long kEmptySize = 8;
// Every atom but a semicolon or comma stores one 8-byte value.
constexpr long kValueBytes = 8;
// The type area is sized in steps of this many bytes; with the grow flag
// it gets one more step for every kGrowPer bytes it needs.
constexpr long kTypeStep = 8;
// With grow, a need of 48 type bytes becomes 56 (48 / 32 = 1 extra step) and a need of 96 becomes
// 120 (3 extra steps), so the spare room rises with the buffer.
constexpr long kGrowPer = 32;
// Atoms read from text are appended this many at a time.
constexpr long kTextBatch = 4096;
// More atoms than this cannot be counted in a handle's bytes.
constexpr long kMaxAppend = LONG_MAX / 32;

void binbuf_setup()
{
    c_new(gensym("binbuf"), as_method(binbuf_free), sizeof(binbuf), 1, 1);
    addmess(as_method(binbuf_set), "set", A_GIMME, 0);
    addmess(as_method(binbuf_append), "append", A_GIMME, 0);
}

// Writer, reader and size count must agree on this test: if one of them saw a value where another
// saw none, every later value would be read from the wrong place.
bool has_value(unsigned char type)
{
    return type != A_SEMI && type != A_COMMA;
}

// The handle keeps one byte per atom, so only the low eight bits of the type survive storage.
unsigned char type_byte(const atom &a)
{
    return static_cast<unsigned char>(a.type & 0xff);
}

// Rounds up to a multiple of step for non-negative n: with step 8, 8 stays 8 and 9 becomes 16.
long round_up(long n, long step)
{
    return (n + step - 1) / step * step;
}

// The one place that adds atoms: binbuf_set, binbuf_append, binbuf_insert, binbuf_inshandle and
// the text reader all end here. It works out the final layout first, resizes once, and only then
// touches bytes or fields, which is why a failed resize leaves the old content valid.
long insq(binbuf *x, long n, const atom *av, bool grow, bool keepsize)
{
    if (!x || !x->handle || n <= 0 || !av)
        return 0;
    // Checked before any size is computed, so that the sums and products below stay within a long.
    if (n > kMaxAppend || x->count > kMaxAppend) {
        warn("couldn't grow binbuf to %ld", LONG_MAX);
        g_binbuf_error = 1;
        return -1;
    }
    long valbytes = 0;
    for (long i = 0; i < n; ++i) {
        if (has_value(type_byte(av[i])))
            valbytes += kValueBytes;
    }
    // The extra 1 is the 0 byte after the last type. With 5 atoms stored and 3 added, 9 bytes are
    // needed and the area becomes 16.
    const long needed = round_up(x->count + n + 1, kTypeStep);
    const long oldoff = x->valoffset;
    long newoff = oldoff;
    // The type area only grows here. When the new types fit in the free room, the shift stays 0
    // and the values are not moved.
    if (needed > oldoff)
        newoff = grow ? needed + kTypeStep * (needed / kGrowPer) : needed;
    const long shift = newoff - oldoff;
    const long newsize = x->size + valbytes + shift;
    if (!keepsize || newsize >= sysmem_handlesize(x->handle)) {
        if (sysmem_resizehandle(x->handle, newsize) != 0) {
            warn("couldn't grow binbuf to %ld", newsize);
            g_binbuf_error = 1;
            return -1;
        }
    }
    // Fetched only after the resize, because resizing may move the block and make an earlier
    // pointer stale.
    char *d = *x->handle;
    // The old values must move up before the new type bytes are written, since those bytes may
    // land where the values used to begin.
    if (shift)
        std::memmove(d + newoff, d + oldoff, static_cast<size_t>(x->size - oldoff));
    long tp = x->count;
    // New values follow the last old one, whose end has moved up by the same shift as the value
    // area.
    long vp = x->size + shift;
    for (long i = 0; i < n; ++i) {
        const unsigned char t = type_byte(av[i]);
        d[tp++] = static_cast<char>(t);
        if (has_value(t)) {
            // Copied as raw bytes because a value need not lie on an 8-byte boundary:
            // binbuf_delete can leave an offset such as 10.
            std::memcpy(d + vp, &av[i].value, kValueBytes);
            vp += kValueBytes;
        }
    }
    x->count += n;
    x->size = newsize;
    x->valoffset = newoff;
    // This always falls inside the type area, as the size needed counted one byte more than the
    // atoms.
    d[x->count] = 0;
    return 0;
}

// The conversion of binbuf_set, binbuf_append and atombuf_set, in place.
void convert_for_set(long ac, atom *av)
{
    for (long i = 0; i < ac; ++i) {
        atom &a = av[i];
        if (a.type != A_SYM || !a.value.sym || !a.value.sym->name)
            continue;
        const char first = a.value.sym->name[0];
        if (first == '$') {
            dollarprocess(&a);
        } else if (first == ',') {
            // Only the first character counts, so the rest of a longer name such as ",abc" is
            // dropped with it.
            a.type = A_COMMA;
            a.value.integer = 0;
        } else if (first == ';') {
            a.type = A_SEMI;
            a.value.integer = 0;
        } else {
            a.value.sym = unslash(a.value.sym);
        }
    }
}

// The value position reached after walking the first `types` atoms from
// the start; -1 when the buffer holds fewer.
long value_position(binbuf *x, long types)
{
    long tp = 0, vp = 0;
    atom a;
    while (tp < types) {
        if (binbuf_getatom(x, &tp, &vp, &a))
            return -1;
    }
    return vp;
}

} // namespace

namespace kiv {
// Shared with the atom buffers.
void binbuf_convert_for_set(long ac, atom *av)
{
    convert_for_set(ac, av);
}
} // namespace kiv

extern "C" {

long g_binbuf_error = 0;
long g_binbuf_format = 0;
long g_kiv_floatcorrect = 1;

messlist *c_binbuf(void)
{
    if (!s_binbuf_class) {
        // Builds the class once; the instance is only a by-product.
        if (object *made = obj_new(&s_binbuf_class, binbuf_setup))
            freeobject(made);
    }
    return s_binbuf_class;
}

binbuf *binbuf_new(void)
{
    auto *x = reinterpret_cast<binbuf *>(obj_new(&s_binbuf_class, binbuf_setup));
    if (!x)
        return nullptr;
    x->handle = sysmem_newhandle(kEmptySize);
    if (!x->handle) {
        // The object goes too, so a caller gets either a complete empty buffer or null.
        freeobject(x);
        return nullptr;
    }
    (*x->handle)[0] = 0;
    x->valoffset = kEmptySize;
    x->count = 0;
    x->size = kEmptySize;
    return x;
}

void binbuf_free(binbuf *x)
{
    if (!x)
        return;
    sysmem_freehandle(x->handle);
    // With the handle gone, insq, binbuf_clear and binbuf_getatom return early instead of touching
    // freed memory.
    x->handle = nullptr;
}

void binbuf_clear(binbuf *x)
{
    if (!x || !x->handle)
        return;
    // The handle itself is kept and cut back to its starting size, so a cleared buffer can be
    // filled again at once.
    sysmem_resizehandle(x->handle, kEmptySize);
    if (*x->handle)
        (*x->handle)[0] = 0;
    x->valoffset = kEmptySize;
    x->count = 0;
    x->size = kEmptySize;
}

long binbuf_countatoms(binbuf *x)
{
    return x ? static_cast<long>(x->count) : 0;
}

long binbuf_insq(binbuf *x, short n, atom *av, long grow, long keepsize)
{
    return insq(x, n, av, grow != 0, keepsize != 0);
}

void binbuf_set(binbuf *x, symbol *, long ac, atom *av)
{
    if (!x || ac < 0 || (ac > 0 && !av))
        return;
    // Works on the caller's array, which therefore holds the converted atoms after the call.
    convert_for_set(ac, av);
    binbuf_clear(x);
    // An empty list has already done its work by now: insq ignores a count of 0 and the buffer
    // stays cleared.
    insq(x, ac, av, false, false);
}

void binbuf_append(binbuf *x, symbol *, long ac, atom *av)
{
    if (!x || ac <= 0 || !av)
        return;
    convert_for_set(ac, av);
    insq(x, ac, av, true, false);
}

void binbuf_insert(binbuf *x, symbol *, long ac, atom *av)
{
    if (!x || ac <= 0 || !av)
        return;
    if (ac > BINBUF_MESSAGE_MAX) {
        warn("message too long");
        ac = BINBUF_MESSAGE_MAX;
    }
    for (long i = 0; i < ac; ++i) {
        if (av[i].type == A_SYM && av[i].value.sym && av[i].value.sym->name &&
            av[i].value.sym->name[0] == '#')
            dollarprocess2(&av[i]);
    }
    if (insq(x, ac, av, true, false) != 0)
        return;
    // The semicolon is added by a second call, after the atoms are in, so a failed append leaves
    // no lone separator behind.
    atom semi;
    semi.type = A_SEMI;
    semi.value.integer = 0;
    insq(x, 1, &semi, true, false);
}

void binbuf_vinsert(binbuf *x, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    binbuf_valistinsert(x, fmt, args);
    va_end(args);
}

void binbuf_valistinsert(binbuf *x, const char *fmt, va_list args)
{
    if (!x || !fmt)
        return;
    atom atoms[BINBUF_FORMAT_MAX];
    // Single precision is asked for here, so a double such as 0.1 is stored as the nearest float
    // widened back to a double. A format without known letters gives 0 atoms, and binbuf_insert
    // then adds nothing.
    const long n = kiv::atoms_fromformat(atoms, BINBUF_FORMAT_MAX, fmt, args, true);
    binbuf_insert(x, nullptr, n, atoms);
}

void binbuf_inshandle(binbuf *x, kiv_handle h, long count)
{
    if (!x || !h || !*h || count <= 0)
        return;
    // Never read past the handle, whatever count says.
    count = std::min(count, sysmem_handlesize(h) / static_cast<long>(sizeof(int64_t)));
    // Converts through a fixed array instead of allocating one for the whole handle: 300 integers
    // go in as 128, 128 and 44. Chunks already appended stay if a later one fails.
    constexpr long kChunk = 128;
    atom chunk[kChunk];
    for (long done = 0; done < count;) {
        const long n = std::min(kChunk, count - done);
        for (long i = 0; i < n; ++i) {
            int64_t v;
            std::memcpy(&v, *h + (done + i) * sizeof(int64_t), sizeof v);
            chunk[i].type = A_LONG;
            chunk[i].value.integer = v;
        }
        if (insq(x, n, chunk, false, false) != 0)
            return;
        done += n;
    }
}

// Walks types and values side by side, so the two positions must come from the same walk, starting
// at 0 and 0. On failure neither position nor the atom is changed, which lets callers loop until
// it answers non-zero.
long binbuf_getatom(binbuf *x, long *typeoffset, long *valoffset, atom *a)
{
    if (!x || !x->handle || !*x->handle || !typeoffset || !valoffset || !a)
        return 1;
    const long tp = *typeoffset;
    if (tp < 0 || tp >= x->count)
        return 1;
    const char *d = *x->handle;
    const auto t = static_cast<unsigned char>(d[tp]);
    if (t == 0)
        return 1;
    if (has_value(t)) {
        const long vp = x->valoffset + *valoffset;
        // Guards against a value position that does not belong to the type position: the eight
        // bytes must lie wholly inside the used part of the handle.
        if (*valoffset < 0 || vp + kValueBytes > x->size)
            return 1;
        std::memcpy(&a->value, d + vp, kValueBytes);
        *valoffset += kValueBytes;
    } else {
        // Semicolons and commas have nothing stored, so the value is cleared rather than left over
        // from the atom read before.
        a->value.integer = 0;
    }
    a->type = t;
    *typeoffset = tp + 1;
    return 0;
}

long binbuf_getint32(binbuf *x, long *typeoffset, long *valoffset, int32_t *out)
{
    // A local atom is used so that the output stays untouched when the atom is missing or of
    // another type.
    atom a;
    if (binbuf_getatom(x, typeoffset, valoffset, &a) || a.type != A_LONG)
        return 1;
    if (out)
        *out = static_cast<int32_t>(a.value.integer);
    return 0;
}

long binbuf_getsemi(binbuf *x, long *typeoffset, long *valoffset)
{
    atom a;
    if (binbuf_getatom(x, typeoffset, valoffset, &a))
        return 1;
    // An atom of another kind is consumed as well, because binbuf_getatom has already advanced the
    // positions.
    return a.type == A_SEMI ? 0 : 1;
}

// Closes the gap in both areas and then lets the value area slide down. For the second of three
// integers the ranges are types 1 to 2 and values 8 to 16.
void binbuf_delete(binbuf *x, long fromtype, long totype, long fromval, long toval)
{
    if (!x || !x->handle || !*x->handle)
        return;
    if (fromtype < 0 || fromtype > totype || totype > x->count || fromval < 0 || fromval > toval)
        return;
    // The ranges must be ones getatom walks: anything else would leave
    // types and values out of step.
    if (value_position(x, fromtype) != fromval || value_position(x, totype) != toval)
        return;
    char *d = *x->handle;
    const long removed = totype - fromtype;
    const long oldoff = x->valoffset;
    // Types go first, and the 0 byte after them comes along. Moving the values first could
    // overwrite type bytes not yet moved: with 15 atoms, offset 16 and 6 removed, the values would
    // start at 10.
    std::memmove(d + fromtype, d + totype, static_cast<size_t>(oldoff - totype));
    // The value area follows the types down by an even step, but never
    // below the offset of an empty buffer: the size floor of 8 must not
    // leave stale bytes inside the value area.
    const long newoff = std::max(kEmptySize, oldoff - (removed & ~1L));
    const long tail = x->size - (oldoff + toval);
    // The kept values before the gap move first, as the ones after it may land on bytes they still
    // occupy.
    std::memmove(d + newoff, d + oldoff, static_cast<size_t>(fromval));
    std::memmove(d + newoff + fromval, d + oldoff + toval, static_cast<size_t>(tail));
    x->count -= removed;
    x->valoffset = newoff;
    x->size = newoff + fromval + tail;
    sysmem_resizehandle(x->handle, x->size);
    if (x->count == 0)
        (*x->handle)[0] = 0;
}

long binbuf_chkload(binbuf *x)
{
    long tp = 0, vp = 0;
    atom a;
    if (binbuf_getatom(x, &tp, &vp, &a) || a.type != A_SYM)
        return 0;
    // Built once, on the first call that gets this far. Comparing pointers is enough because
    // gensym gives one symbol per name.
    static symbol *const words[] = {gensym("kiv"), gensym("new"), gensym("#N"), gensym("table")};
    for (symbol *w : words) {
        if (a.value.sym == w)
            return 1;
    }
    return 0;
}

// Two passes over the same atoms: the first counts the integers so that the handle can be
// allocated at its final size, the second copies them. The outputs are cleared at the start, so
// each failure leaves them null and 0.
long binbuf_gethandle(binbuf *x, kiv_handle *h, long *count, symbol *s)
{
    if (h)
        *h = nullptr;
    if (count)
        *count = 0;
    long tp = 0, vp = 0;
    atom a;
    if (!h || !count || binbuf_getatom(x, &tp, &vp, &a) || a.type != A_SYM || a.value.sym != s)
        return 1;
    // Remembers where the integers begin, just after the leading symbol, for the second pass.
    const long firsttp = tp, firstvp = vp;
    long n = 0;
    while (!binbuf_getatom(x, &tp, &vp, &a)) {
        if (a.type != A_LONG) {
            warn("extra baggage after %s", s && s->name ? s->name : "");
            break;
        }
        ++n;
    }
    kiv_handle out = sysmem_newhandle(n * static_cast<long>(sizeof(int64_t)));
    if (!out) {
        g_kiv_hooks.ouchstring("no space for table");
        return 1;
    }
    tp = firsttp;
    vp = firstvp;
    for (long i = 0; i < n; ++i) {
        binbuf_getatom(x, &tp, &vp, &a);
        const int64_t v = a.value.integer;
        std::memcpy(*out + i * sizeof(int64_t), &v, sizeof v);
    }
    *h = out;
    *count = n;
    return 0;
}

long binbuf_totext(binbuf *x, kiv_handle h, long *len)
{
    if (!x || !h || !len)
        return 1;
    if (x->count == 0) {
        *len = 0;
        return 0;
    }
    // Locked so that the block stays put while it is read; the earlier lock state is kept and put
    // back, so a caller's own lock survives.
    const long waslocked = sysmem_lockhandle(x->handle, 1);
    bool ok = true;
    std::string text;
    // Exceptions are caught here because the handle must be unlocked again and none may leave a
    // function with C linkage.
    try {
        kiv::msgtext::TextWriter w(0);
        long tp = 0, vp = 0;
        atom a;
        while (!binbuf_getatom(x, &tp, &vp, &a))
            w.put(a);
        text.swap(w.text());
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    sysmem_lockhandle(x->handle, waslocked);
    if (!ok || sysmem_resizehandle(h, static_cast<long>(text.size())) != 0) {
        sysmem_resizehandle(h, 1);
        *len = 0;
        return 1;
    }
    if (!text.empty())
        std::memcpy(*h, text.data(), text.size());
    *len = static_cast<long>(text.size());
    return 0;
}

long binbuf_text(binbuf *x, char **text, long size)
{
    return binbuf_dotext(x, text, size, 1);
}

long binbuf_addtext(binbuf *x, char **text, long size)
{
    return binbuf_dotext(x, text, size, 0);
}

long binbuf_dotext(binbuf *x, char **text, long size, long replace)
{
    if (!x)
        return 1;
    if (!text || !*text || size <= 0) {
        if (replace)
            binbuf_clear(x);
        return 0;
    }
    // The text is read from here and the caller's pointer is not moved; only the local copy p
    // advances.
    char *src = *text;
    long n = size;
    char *converted = nullptr;
    // One invalid sequence is enough to have the whole text taken as Mac Roman. Only text
    // converted this way has its typographic single quotes replaced; valid UTF-8 keeps them.
    if (!charset_isvalidutf8(src, n, nullptr)) {
        long outlen = 0;
        converted = charset_macromantoutf8(src, n, &outlen);
        if (!converted) {
            if (replace)
                binbuf_clear(x);
            return 1;
        }
        n = binbuf_smartquotestoquotes(converted, outlen);
        src = converted;
    }
    // A terminating zero is not part of the text (it would read as an
    // empty symbol).
    if (n > 0 && src[n - 1] == 0)
        --n;
    if (replace)
        binbuf_clear(x);
    // Cleared only after the buffer is ready, so that an error left by an earlier append does not
    // count against this read.
    g_binbuf_error = 0;

    long result = 0;
    try {
        std::unique_ptr<char[]> scratch(new char[READATOM_BUFSIZE]);
        std::vector<atom> batch(kTextBatch);
        long pos = 0, filled = 0;
        char *p = src;
        atom a;
        for (;;) {
            const bool got = readatom(scratch.get(), &p, &pos, n, &a) != 0;
            if (got) {
                // In the adding mode separators become plain symbols, so the text joins the
                // current message instead of ending it.
                if (!replace && (a.type == A_SEMI || a.type == A_COMMA)) {
                    a.value.sym = gensym(a.type == A_SEMI ? ";" : ",");
                    a.type = A_SYM;
                }
                batch[filled++] = a;
            }
            // Flushes a full batch, or the remainder once the text has ended. 5000 atoms go in as
            // 4096 and then 904, which resizes the handle far less often than one atom at a time.
            if (filled == kTextBatch || (!got && filled > 0)) {
                if (insq(x, filled, batch.data(), true, true) != 0) {
                    result = 1;
                    break;
                }
                filled = 0;
            }
            if (!got)
                break;
        }
    } catch (const std::bad_alloc &) {
        result = 1;
    }
    // Batches appended before the failure are discarded too, so a half-read text never stays in
    // the buffer.
    if (result)
        binbuf_clear(x);
    if (converted)
        sysmem_freeptr(converted);
    return result;
}

// Compacts in place with a read and a write index. The write index never passes the read index,
// since a quote turns three bytes into one and everything else keeps its length.
long binbuf_smartquotestoquotes(char *text, long size)
{
    if (!text || size <= 0)
        return 0;
    auto *t = reinterpret_cast<unsigned char *>(text);
    long in = 0, out = 0;
    while (in < size) {
        const unsigned char c = t[in];
        long len = 0;
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC0 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3;
        else if (c >= 0xF0 && c <= 0xF7)
            len = 4;
        // A sequence cut off by the end of the text counts as malformed, and the length test keeps
        // the loop below from reading past the end.
        bool ok = len > 0 && in + len <= size;
        for (long k = 1; ok && k < len; ++k)
            ok = (t[in + k] & 0xC0) == 0x80;
        if (!ok)
            break;
        if (len == 3 && c == 0xE2 && t[in + 1] == 0x80 && (t[in + 2] == 0x98 || t[in + 2] == 0x99)) {
            t[out++] = '"';
        } else {
            std::memmove(t + out, t + in, static_cast<size_t>(len));
            out += len;
        }
        in += len;
    }
    // A malformed sequence ends the pass; the rest stays as it was.
    if (in < size) {
        std::memmove(t + out, t + in, static_cast<size_t>(size - in));
        out += size - in;
    }
    if (out < size)
        t[out] = 0;
    return out;
}

long slash(char *out, const char *text)
{
    if (!out)
        return 0;
    out[0] = 0;
    if (!text)
        return 0;
    std::string escaped;
    try {
        escaped = kiv::msgtext::escape(text, 0);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    // Equal text means nothing was escaped; the output then stays the empty string set above, and
    // the caller goes on using its own text.
    if (escaped == text)
        return 0;
    std::memcpy(out, escaped.c_str(), escaped.size() + 1);
    return 1;
}

} // extern "C"

// ------------------------------------------------------------ text pieces

namespace kiv::msgtext {

namespace {

bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool needs_escape(char c, long flags)
{
    return (c == ';' && !(flags & kSemisOrdinary)) || (c == ',' && !(flags & kCommasOrdinary)) ||
           c == '"' || c == '\\';
}

bool is_continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Bytes of the UTF-8 sequence a lead byte begins (1 for anything else, so
// that broken text is still cut somewhere); only continuation bytes that
// really follow are taken with it.
size_t sequence_length(unsigned char c)
{
    if (c >= 0xF0 && c <= 0xF7)
        return 4;
    if (c >= 0xE0)
        return c <= 0xEF ? 3 : 1;
    if (c >= 0xC0)
        return 2;
    return 1;
}

// Appends the unit (an escape pair, or one character) when the text stays
// within max bytes; false when it does not fit.
bool append_unit(std::string &out, const char *unit, size_t n, size_t max)
{
    // A unit goes in whole or not at all, so a cut never splits an escape pair or leaves half a
    // character.
    if (out.size() + n > max)
        return false;
    out.append(unit, n);
    return true;
}

// The text's units: an escape pair or one whole UTF-8 character, appended
// while they fit within max bytes.
void append_escaped(std::string &out, const char *text, long flags, bool escape_space, size_t max)
{
    for (const char *p = text; *p;) {
        char unit[6];
        size_t n = 0;
        const auto c = static_cast<unsigned char>(*p);
        if (needs_escape(*p, flags) || (escape_space && is_space(c))) {
            unit[n++] = '\\';
            unit[n++] = *p++;
        } else {
            const size_t len = sequence_length(c);
            unit[n++] = *p++;
            // The 0 byte at the end is no continuation byte, so a sequence cut short by the end of
            // the text stops there.
            while (n < len && is_continuation(static_cast<unsigned char>(*p)))
                unit[n++] = *p++;
        }
        if (!append_unit(out, unit, n, max))
            return;
    }
}

// Drops each backslash that does not stand before a double quote or a
// backslash (inside quotes only those two need one), cut at max bytes.
std::string requote_inner(const std::string &escaped, size_t max)
{
    std::string inner;
    for (size_t i = 0; i < escaped.size();) {
        char unit[6];
        size_t n = 0;
        if (escaped[i] == '\\' && i + 1 < escaped.size()) {
            const char next = escaped[i + 1];
            if (next == '"' || next == '\\')
                unit[n++] = '\\';
            unit[n++] = next;
            i += 2;
        } else {
            const size_t len = sequence_length(static_cast<unsigned char>(escaped[i]));
            unit[n++] = escaped[i++];
            while (n < len && i < escaped.size() && is_continuation(static_cast<unsigned char>(escaped[i])))
                unit[n++] = escaped[i++];
        }
        if (!append_unit(inner, unit, n, max))
            break;
    }
    return inner;
}

bool holds_space(const std::string &text)
{
    for (char c : text) {
        if (is_space(static_cast<unsigned char>(c)))
            return true;
    }
    return false;
}

void append_number(std::string &out, long long v)
{
    // Enough for the longest 64-bit integer, which takes 20 characters with its sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// The rounding correction of a float's text with at least five decimals
// and an integer part other than -1, 0 and 1.
void correct(std::string &text)
{
    const size_t dot = text.find('.');
    if (dot == std::string::npos)
        return;
    const std::string decimals = text.substr(dot + 1);
    if (decimals.size() < 5)
        return;
    long long whole = 0;
    const char *first = text.data();
    auto parsed = std::from_chars(first, first + dot, whole);
    // Also stops at integer parts too large for 64 bits, which are left uncorrected.
    if (parsed.ec != std::errc() || parsed.ptr != first + dot)
        return;
    if (whole >= -1 && whole <= 1)
        return;
    const char d0 = decimals[0], d1 = decimals[1], d2 = decimals[2], d3 = decimals[3];
    std::string kept;
    if (d1 == '9' && d2 == '9') {
        // Three nines carry into the integer part, away from zero on both sides: 2.99999 becomes
        // "3." and -2.99999 becomes "-3.".
        if (d0 == '9') {
            // 64-bit, so that large integer parts do not wrap.
            const bool negative = text[0] == '-';
            if ((negative && whole == LLONG_MIN) || (!negative && whole == LLONG_MAX))
                return;
            text.clear();
            append_number(text, negative ? whole - 1 : whole + 1);
            text += '.';
            return;
        }
        // The first decimal is at most 8 here, as 9 was handled above, so adding one still gives a
        // digit: 2.39999 becomes "2.4".
        kept = std::string(1, static_cast<char>(d0 + 1));
    } else if (d2 == '9' && (d3 == '8' || d3 == '9')) {
        // The second decimal cannot be 9, since two nines in a row were caught by the first
        // branch: 2.34999 becomes "2.35".
        kept = {d0, static_cast<char>(d1 + 1)};
    } else if (d2 == '0' && d3 == '0') {
        // Cuts the noise after zeros and then any zero left at the end: 5.250003 becomes "5.25",
        // 5.100004 becomes "5.1" and 5.000003 becomes "5.".
        kept = d1 != '0' ? std::string{d0, d1} : d0 != '0' ? std::string(1, d0) : std::string();
    } else if (d1 == '0' && d2 == '0') {
        kept = d0 != '0' ? std::string(1, d0) : std::string();
    } else {
        return;
    }
    text.resize(dot + 1);
    text += kept;
}

} // namespace

// Asks the tokenizer's own shape test, so that writing and reading share one idea of what looks
// like a number.
bool has_number_shape(const char *text, size_t n)
{
    return tokens::number_shape(text, n) != tokens::NumberShape::None;
}

std::string escape(const char *text, long flags, bool escape_space)
{
    std::string out;
    if (!text)
        return out;
    // "$<digit>" would read back as a dollar argument or symbol: the
    // backslash in front makes it an ordinary character.
    if (text[0] == '$' && is_digit(text[1]))
        out += '\\';
    // The backslash added above is already in the output and so counts towards the limit.
    append_escaped(out, text, flags, escape_space, kEscapedMax);
    return out;
}

// Plain text goes out escaped but without quotes. Empty text, text with white space and text
// shaped like a number need quotes: without them the symbol 12 would read back as an integer.
std::string symbol_piece(const char *text, long flags)
{
    std::string escaped = escape(text, flags);
    if (!escaped.empty() && !holds_space(escaped) &&
        !has_number_shape(escaped.data(), escaped.size()))
        return escaped;
    std::string piece = "\"";
    piece += requote_inner(escaped, kQuotedMax);
    piece += '"';
    return piece;
}

std::string float_piece(double value)
{
    // The largest double has 309 digits before the point, so sign, point and six decimals fit
    // easily.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    std::string text(buf, r.ec == std::errc() ? r.ptr : buf);
    const size_t dot = text.find('.');
    // Infinity and NaN are written without a point and pass through unchanged.
    if (dot != std::string::npos) {
        size_t end = text.size();
        // Stops just behind the point, which is kept so that the text still reads as a float:
        // 2.500000 becomes "2.5" and 2.000000 becomes "2.".
        while (end > dot + 1 && text[end - 1] == '0')
            --end;
        text.resize(end);
        if (g_kiv_floatcorrect)
            correct(text);
    }
    return text;
}

// Keeps two flags between calls, so one writer must see a buffer's atoms in order. An integer 1, a
// comma, an integer 2, a semicolon and an integer 3 give "1, 2;", a carriage return and "3".
void TextWriter::put(const atom &a)
{
    const bool separator = a.type == A_SEMI || a.type == A_COMMA;
    if (!first_ && !separator && !after_semi_)
        text_ += ' ';
    switch (a.type) {
    case A_LONG:
        append_number(text_, a.value.integer);
        break;
    case A_FLOAT:
        text_ += float_piece(a.value.real);
        break;
    case A_SYM:
        text_ += symbol_piece(a.value.sym ? a.value.sym->name : "", flags_);
        break;
    case A_OBJ:
        text_ += '(';
        text_ += object_classname(a.value.obj)->name;
        text_ += ')';
        break;
    case A_SEMI:
        text_ += ";\r";
        break;
    case A_COMMA:
        text_ += ',';
        break;
    case A_DOLLAR:
        text_ += '$';
        append_number(text_, a.value.integer);
        break;
    case A_DOLLSYM:
        text_ += '$';
        // The text stands without quotes after the dollar sign, so white space needs a backslash
        // here as well.
        text_ += escape(a.value.sym ? a.value.sym->name : "", flags_, true);
        break;
    default:
        text_ += "???";
        break;
    }
    first_ = false;
    after_semi_ = a.type == A_SEMI;
}

} // namespace kiv::msgtext

// The arguments must match the letters exactly, since each known letter takes one argument of its
// type and nothing can check it.
long kiv::atoms_fromformat(atom *out, long max, const char *fmt, va_list args, bool single_floats)
{
    long n = 0;
    for (const char *f = fmt; f && *f && n < max; ++f) {
        atom &a = out[n];
        switch (*f) {
        case 'f': {
            // Read as a double even for a float, because variable arguments are promoted.
            const double value = va_arg(args, double);
            a.type = A_FLOAT;
            a.value.real = single_floats ? static_cast<float>(value) : value;
            break;
        }
        case 'l':
            a.type = A_LONG;
            a.value.integer = static_cast<int32_t>(va_arg(args, int));
            break;
        case 's':
            a.type = A_SYM;
            a.value.sym = va_arg(args, symbol *);
            if (!a.value.sym)
                a.value.sym = gensym("");
            break;
        case 'o':
            a.type = A_OBJ;
            a.value.obj = va_arg(args, object *);
            break;
        default:
            // Skips the count below, so an unknown character takes neither an argument nor a place
            // in the output.
            continue;
        }
        ++n;
    }
    return n;
}
