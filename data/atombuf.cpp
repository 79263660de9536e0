// Atom buffers: box text as a counted atom list, its text form, its
// evaluation and its conversions.
#include "data/atombuf.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "data/binbuf_internal.h"
#include "data/tokenizer.h"
#include "kernel/atom.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem_internal.h"

namespace {

// Taken from the offset of atoms and not from sizeof(atombuf), which already includes one atom and
// would count it twice.
constexpr long kHeaderBytes = static_cast<long>(offsetof(atombuf, atoms));
constexpr long kAtomBytes = static_cast<long>(sizeof(atom));
// The largest count for which header plus atoms still fits in a long. The size computed in
// new_block relies on it.
constexpr long kMaxAtoms = (LONG_MAX - kHeaderBytes) / kAtomBytes;

// A block for count atoms (room for one when empty), count set.
atombuf *new_block(long count)
{
    if (count < 0)
        count = 0;
    // Tested before the size is computed, which keeps that sum from overflowing.
    if (count > kMaxAtoms)
        return nullptr;
    // A kernel record: a box keeps its text as one, and most are small.
    auto *x = static_cast<atombuf *>(
        kiv::record_new(kHeaderBytes + std::max(count, 1L) * kAtomBytes));
    if (x)
        x->count = count;
    return x;
}

void set_symbol(atom *a, const std::string &text)
{
    atom_setsym(a, gensym(text.c_str()));
}

// Replaces *x by a buffer of `before` old atoms, the converted new ones,
// then the rest of the old atoms.
void splice(atombuf **x, long before, long count, const atom *atoms)
{
    // Callers keep before within 0 to the old count: atombuf_prepend passes 0 and atombuf_append
    // the count itself. Every early return leaves *x untouched.
    if (!x || count < 0 || (count > 0 && !atoms))
        return;
    const long old = *x ? static_cast<long>((*x)->count) : 0;
    if (count > kMaxAtoms - old)
        return;
    atombuf *nb = new_block(old + count);
    if (!nb)
        return;
    // A null *x gives old = 0 and before = 0, so neither copy from the old buffer runs and the
    // null pointer is not followed.
    if (before > 0)
        std::memcpy(nb->atoms, (*x)->atoms, static_cast<size_t>(before) * sizeof(atom));
    if (count > 0)
        std::memcpy(nb->atoms + before, atoms, static_cast<size_t>(count) * sizeof(atom));
    // With 3 old atoms, before 0 and count 2, the new atoms take places 0 and 1 and the old ones
    // places 2 to 4.
    if (old > before)
        std::memcpy(nb->atoms + before + count, (*x)->atoms + before,
                    static_cast<size_t>(old - before) * sizeof(atom));
    // Only the inserted range is converted, and in the new block, so the caller's array keeps its
    // atoms as given.
    kiv::binbuf_convert_for_set(count, nb->atoms + before);
    // Freed only after all copying, so the atoms to insert may themselves lie in the old buffer.
    atombuf_free(*x);
    *x = nb;
}

} // namespace

extern "C" {

atombuf *atombuf_new(long count, const atom *atoms)
{
    atombuf *x = new_block(count);
    if (x && atoms && x->count > 0)
        std::memcpy(x->atoms, atoms, static_cast<size_t>(x->count) * sizeof(atom));
    return x;
}

void atombuf_free(atombuf *x)
{
    sysmem_freeptr(x);
}

short atombuf_count(atombuf *x)
{
    if (!x)
        return 0;
    // Limited before the cast: a count of 40000 put straight into 16 bits would come out negative.
    return static_cast<short>(std::min<int64_t>(x->count, ATOMBUF_COUNT_MAX));
}

atombuf *atombuf_frombinbuf(binbuf *b, long typeoffset, long valoffset, long skipped)
{
    if (!b)
        return nullptr;
    // An upper bound for the block size: 10 atoms in b with 4 skipped give room for 6. A skipped
    // value above the count gives an empty buffer.
    const long want = std::max(0L, static_cast<long>(b->count) - skipped);
    atombuf *x = new_block(want);
    if (!x)
        return nullptr;
    long filled = 0;
    // The offsets are local copies that binbuf_getatom advances from atom to atom, and a non-zero
    // answer ends the reading early.
    while (filled < want && !binbuf_getatom(b, &typeoffset, &valoffset, &x->atoms[filled]))
        ++filled;
    // The count drops to what was really read, so unset atoms at the end of the block are not
    // exposed.
    x->count = filled;
    return x;
}

long atombuf_replacepoundargs(atombuf *x, long argc, atom *argv)
{
    return atombuf_replaceargs(x, argc, argv, '#', 0);
}

long atombuf_replaceargs(atombuf *x, long argc, atom *argv, char marker, long keep_unfilled)
{
    if (!x)
        return 0;
    long any = 0;
    for (int64_t i = 0; i < x->count; ++i) {
        if (atom_replacearg(&x->atoms[i], argc, argv, marker, keep_unfilled, 0))
            any = 1;
    }
    return any;
}

void atombuf_text(atombuf **x, char **text, long size)
{
    atombuf_text_flags(x, text, size, 0);
}

void atombuf_text_flags(atombuf **x, char **text, long size, long flags)
{
    if (!x)
        return;
    std::vector<atom> atoms;
    try {
        // A terminating zero is not part of the text.
        if (text && *text && size > 0 && (*text)[size - 1] == 0)
            --size;
        if (text && *text && size > 0) {
            // Kept by the thread: every box of a patcher reads its text here.
            static thread_local std::unique_ptr<char[]> scratch(new char[READATOM_BUFSIZE]);
            char *p = *text;
            long pos = 0;
            atom a;
            // p and pos carry the reading position from one call to the next, and scratch is
            // working space only, so nothing in it has to last between calls.
            while (readatom_flags(scratch.get(), &p, &pos, size, &a, flags)) {
                // Checked before adding, so a text of exactly ATOMBUF_TEXT_MAX atoms is taken
                // without a report and the first atom beyond it stops the reading.
                if (static_cast<long>(atoms.size()) == ATOMBUF_TEXT_MAX) {
                    bug("atombuf_text");
                    break;
                }
                atoms.push_back(a);
            }
        }
    } catch (const std::bad_alloc &) {
        // The exception must not leave a function with C linkage. *x has not been touched yet, so
        // the old text survives.
        return;
    }
    // The new buffer is complete before the old one is freed, which keeps the old text when this
    // allocation fails.
    atombuf *nb = atombuf_new(static_cast<long>(atoms.size()), atoms.data());
    if (!nb)
        return;
    atombuf_free(*x);
    *x = nb;
}

long atombuf_totext(atombuf *x, kiv_handle h, long *len)
{
    return atombuf_totext_flags(x, h, len, 0);
}

long atombuf_totext_flags(atombuf *x, kiv_handle h, long *len, long flags)
{
    if (!x || !h || !len)
        return 1;
    // The lock state is set to 0 for the resizing below, and the earlier state is put back on both
    // ways out.
    const long waslocked = sysmem_lockhandle(h, 0);
    bool ok = true;
    std::string text;
    try {
        // The text is built completely in a string first, so the handle is resized once, to the
        // exact size, and a failure while building leaves its content unread and unmixed.
        kiv::msgtext::TextWriter w(flags);
        for (int64_t i = 0; i < x->count; ++i)
            w.put(x->atoms[i]);
        text.swap(w.text());
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (!ok || sysmem_resizehandle(h, static_cast<long>(text.size())) != 0) {
        sysmem_resizehandle(h, 1);
        sysmem_lockhandle(h, waslocked);
        *len = 0;
        return 1;
    }
    if (!text.empty())
        std::memcpy(*h, text.data(), text.size());
    sysmem_lockhandle(h, waslocked);
    *len = static_cast<long>(text.size());
    return 0;
}

void *atombuf_eval(atombuf *x, long argc, atom *argv, object *receiver)
{
    if (!x)
        return nullptr;
    // Slot 0 is the leading integer and $n sits in args[n], hence the one extra element.
    atom args[ATOMBUF_EVAL_ARGS_MAX + 1];
    atom_setlong(&args[0], 0);
    // The clamp keeps the loop inside args: 25 arguments give n = 19, with argv[18] in args[19]. A
    // null argv counts as no arguments.
    const long n = argv ? std::clamp(argc, 0L, static_cast<long>(ATOMBUF_EVAL_ARGS_MAX)) : 0;
    for (long i = 0; i < n; ++i)
        args[i + 1] = argv[i];
    // n is the number of real arguments and leaves out the leading slot, although args points at
    // that slot.
    return aeval(static_cast<long>(x->count), x->atoms, n, args, receiver);
}

void atombuf_replace(atombuf **x, symbol *, long count, atom *atoms)
{
    if (!x || count < 0 || (count > 0 && !atoms))
        return;
    // Copied and converted before the old buffer is freed, so the atoms may come from *x itself
    // and a failed allocation leaves *x unchanged.
    atombuf *nb = atombuf_new(count, atoms);
    if (!nb)
        return;
    kiv::binbuf_convert_for_set(static_cast<long>(nb->count), nb->atoms);
    atombuf_free(*x);
    *x = nb;
}

void atombuf_set(atombuf *x, long first, long count)
{
    if (!x)
        return;
    const long size = static_cast<long>(x->count);
    // This is tested first, since a count of 0 would otherwise mean nothing to do.
    if (first == 0 && count == 0)
        count = size;
    if (count <= 0 || first >= size)
        return;
    // A range from -2 with count 5 covers indices -2 to 2 and becomes first 0, count 3.
    if (first < 0) {
        // The indices before 0 are skipped (of opposite signs, the sum
        // cannot overflow).
        count += first;
        first = 0;
    }
    // A count meaning "to the end" may be any large number: first + count
    // is formed only when it stays inside the buffer.
    const long end = count >= size - first ? size : first + count;
    // A range wholly before index 0 ends here: first -5 with count 3 becomes count -2, so end is
    // -2 and nothing is converted.
    if (end > first)
        kiv::binbuf_convert_for_set(end - first, x->atoms + first);
}

void atombuf_prepend(atombuf **x, symbol *, long count, atom *atoms)
{
    splice(x, 0, count, atoms);
}

void atombuf_append(atombuf **x, symbol *, long count, atom *atoms)
{
    // x is checked here as well as in splice, because *x is read to form the argument.
    if (x)
        splice(x, *x ? static_cast<long>((*x)->count) : 0, count, atoms);
}

long atombuf_next(atombuf *x, long *index, atom *a)
{
    if (!x || !index || *index < 0 || *index >= x->count)
        return 1;
    // a may be null, in which case the call just steps the index on.
    if (a)
        *a = x->atoms[*index];
    ++*index;
    return 0;
}

long atombuf_firstatom(atombuf *x, atom *a)
{
    if (!x || x->count <= 0)
        return 1;
    if (a)
        *a = x->atoms[0];
    return 0;
}

void atombuf_subst(atombuf *x, atom *a, long index)
{
    if (x && a && index >= 0 && index < x->count)
        x->atoms[index] = *a;
}

long atombuf_misc(atombuf *x)
{
    if (!x || x->count <= 0)
        return 0;
    long result = 0;
    const atom &first = x->atoms[0];
    // Both bits can be set together: "patcher", a semicolon and a further atom give 3.
    if (first.type == A_SYM && (first.value.sym == gensym("patcher") || first.value.sym == gensym("p")))
        result |= 1;
    // The last atom is left out, so a closing semicolon does not count: "a ;" gives 0 while "a ;
    // b" gives 2. Bit 2 here means the value 2.
    for (int64_t i = 0; i + 1 < x->count; ++i) {
        if (x->atoms[i].type == A_SEMI || x->atoms[i].type == A_COMMA) {
            result |= 2;
            break;
        }
    }
    return result;
}

void atombuf_save(atombuf *x, atom *out, long count)
{
    if (!x || !out)
        return;
    // A negative count gives a negative n, so the loop does not run.
    const long n = static_cast<long>(std::min<int64_t>(x->count, count));
    try {
        for (long i = 0; i < n; ++i) {
            const atom &a = x->atoms[i];
            switch (a.type) {
            case A_LONG:
            case A_FLOAT:
                out[i] = a;
                break;
            case A_SYM: {
                const char *text = a.value.sym ? a.value.sym->name : "";
                std::string escaped = kiv::msgtext::escape(text, 0);
                // When escaping changes nothing the atom is copied with its existing symbol, which
                // saves a gensym lookup.
                if (escaped == text)
                    out[i] = a;
                else
                    set_symbol(&out[i], escaped);
                break;
            }
            case A_SEMI:
                set_symbol(&out[i], ";");
                break;
            case A_COMMA:
                set_symbol(&out[i], ",");
                break;
            case A_DOLLAR: {
                char name[32];
                // The longest result is "$", 20 characters for the lowest 64-bit integer and the
                // terminating zero, 22 bytes in all, so it is never cut.
                std::snprintf(name, sizeof name, "$%" PRId64, static_cast<int64_t>(a.value.integer));
                set_symbol(&out[i], name);
                break;
            }
            case A_DOLLSYM: {
                // Appended rather than prefixed with a literal: GCC 12 warns
                // wrongly (-Wrestrict) about the prefixing copy when optimising.
                std::string name(1, '$');
                name += kiv::msgtext::escape(a.value.sym ? a.value.sym->name : "", 0);
                set_symbol(&out[i], name);
                break;
            }
            default:
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        // Atoms written before memory ran out stay in out, and the rest keep whatever the caller
        // had there.
        return;
    }
}

long atombuf_gethandle(long count, atom *atoms, kiv_handle *h, long *n, symbol *s)
{
    // The outputs are cleared before any check, so on results 1 and -1 the caller finds a null
    // handle and a length of 0.
    if (h)
        *h = nullptr;
    if (n)
        *n = 0;
    if (!h || !n || count < 1 || !atoms || atoms[0].type != A_SYM || atoms[0].value.sym != s)
        return 1;
    long ints = 0;
    // Stops at the first atom that is not an integer. For "s 3 4 foo" ints ends at 2, and as 1 + 2
    // is below 4 the warning follows, but the two integers are still returned.
    while (1 + ints < count && atoms[1 + ints].type == A_LONG)
        ++ints;
    if (1 + ints < count)
        warn("extra baggage after %s", s && s->name ? s->name : "");
    kiv_handle out = sysmem_newhandle(ints * static_cast<long>(sizeof(int64_t)));
    if (!out)
        return -1;
    for (long i = 0; i < ints; ++i) {
        const int64_t v = atoms[1 + i].value.integer;
        // The handle's memory is addressed as bytes, so each value is copied in at its byte
        // offset, 8 bytes apart.
        std::memcpy(*out + i * sizeof(int64_t), &v, sizeof v);
    }
    *h = out;
    *n = ints;
    return 0;
}

} // extern "C"
