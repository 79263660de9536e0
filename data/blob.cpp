/*
 * Turns bytes into printable text and back through a 6-bit alphabet, keeping the text, the byte
 * count and a type symbol together in an atom array. Both directions rest on one pair of bit-range
 * functions, which clip every request to the buffer, so the loops can run past its last byte
 * without a special case. Encoding builds a string object, wraps it in the array and hands that to
 * the dictionary; decoding checks the count against the text before it allocates. The one shared
 * state is the decoding table, filled once before its first lookup.
 */
#include "data/blob.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "data/atomarray.h"
#include "data/kivstring.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

// A character's position here is its 6-bit value, for encoding and for building the decoding table
// alike, so reordering it would make stored texts decode to other bytes.
constexpr char kAlphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
constexpr int kBitsPerChar = 6;
// Lies above 63, the highest value a character can have, so it cannot be mistaken for one.
constexpr unsigned char kNotInAlphabet = 255;
/* getBitRange and setBitRange move at most one 32-bit word. */
constexpr long kMaxBitCount = 32;

unsigned char s_decoding[256];
std::once_flag s_decoding_once;

/* The number of characters that encode n bytes: ceil(8n / 6). */
long encoded_length(long n)
{
    // Adding 5 before dividing rounds up: 1 byte gives 13 / 6 = 2 characters, 3 bytes give 29 / 6
    // = 4.
    return (8 * n + 5) / kBitsPerChar;
}

/* The part of [offset, offset + bitcount) that lies inside a buffer of
 * `bytes` bytes, as a first bit and a count; false when none does. */
bool clip(long bytes, long &offset, long &bitcount)
{
    if (bitcount <= 0 || bytes <= 0)
        return false;
    if (bitcount > kMaxBitCount)
        bitcount = kMaxBitCount;
    // Saturates, since the bit count of a huge buffer would overflow a long.
    const long total = bytes > LONG_MAX / 8 ? LONG_MAX : bytes * 8;
    long start = offset < 0 ? 0 : offset;
    long end = offset > LONG_MAX - bitcount ? LONG_MAX : offset + bitcount;
    if (end > total)
        end = total;
    // An offset of -4 with 6 bits gives start 0 and end 2, so 2 bits remain; a range wholly
    // outside has start at or past end.
    if (start >= end)
        return false;
    offset = start;
    bitcount = end - start;
    return true;
}

} // namespace

extern "C" {

uint32_t getBitRange(const unsigned char *buffer, long bytes, long offset, long bitcount)
{
    if (!buffer)
        return 0;
    const long requested = offset;
    if (!clip(bytes, offset, bitcount))
        return 0;
    uint64_t value = 0;
    long done = 0;
    // Each pass takes the bits up to the next byte boundary. For offset 6 and 6 bits, it takes 2
    // bits from the top of byte 0, then 4 from the bottom of byte 1, placed above the first two.
    while (done < bitcount) {
        const long bit = offset + done;
        const int shift = static_cast<int>(bit & 7);
        const long take = std::min<long>(8 - shift, bitcount - done);
        const uint64_t piece = (buffer[bit >> 3] >> shift) & ((1u << take) - 1);
        value |= piece << done;
        done += take;
    }
    // Bits clipped off before the buffer's start are the low bits of the
    // answer, and they read as 0.
    if (offset > requested)
        value <<= (offset - requested);
    return static_cast<uint32_t>(value);
}

void setBitRange(unsigned char *buffer, long bytes, long offset, long bitcount, uint32_t value)
{
    if (!buffer)
        return;
    const long requested = offset;
    if (!clip(bytes, offset, bitcount))
        return;
    // Bits meant for positions before the buffer are the low ones, so they are shifted out and the
    // rest line up with the clipped start.
    uint64_t bits = value;
    if (offset > requested)
        bits >>= (offset - requested);
    long done = 0;
    while (done < bitcount) {
        const long bit = offset + done;
        const int shift = static_cast<int>(bit & 7);
        const long take = std::min<long>(8 - shift, bitcount - done);
        // Covers just the bits written in this byte, so its neighbours survive: offset 6 with 6
        // bits uses 0xC0, then 0x0F.
        const unsigned mask = ((1u << take) - 1) << shift;
        const unsigned piece = static_cast<unsigned>((bits >> done) << shift) & mask;
        unsigned char &byte = buffer[bit >> 3];
        byte = static_cast<unsigned char>((byte & ~mask) | piece);
        done += take;
    }
}

void atomarray_initdecodingtable(void)
{
    std::call_once(s_decoding_once, [] {
        std::memset(s_decoding, kNotInAlphabet, sizeof s_decoding);
        // Stops at the terminator, so the zero byte stays outside the alphabet.
        for (int v = 0; kAlphabet[v]; ++v)
            s_decoding[static_cast<unsigned char>(kAlphabet[v])] = static_cast<unsigned char>(v);
    });
}

kiv_err binarydata_appendtodictionary(const void *data, long n, symbol *key, symbol *type,
                                      object *dictionary)
{
    // The upper bound on n keeps 8n + 5 in encoded_length from overflowing.
    if (n < 0 || (n > 0 && !data) || !key || !type || !dictionary || n > LONG_MAX / 8 - 1)
        return KIV_ERR_GENERIC;
    const auto *bytes = static_cast<const unsigned char *>(data);
    const long chars = encoded_length(n);
    auto *text = static_cast<char *>(sysmem_newptr(chars + 1));
    if (!text)
        return KIV_ERR_GENERIC;
    // For a single byte, character 1 asks for bits 6 to 11; bits 8 to 11 lie past the data and
    // read as 0.
    for (long i = 0; i < chars; ++i)
        text[i] = kAlphabet[getBitRange(bytes, n, kBitsPerChar * i, kBitsPerChar)];
    text[chars] = '\0';

    symbol *nobox = gensym("nobox");
    auto *string = static_cast<_string *>(object_new(nobox, gensym("string"), nullptr));
    if (!string) {
        sysmem_freeptr(text);
        return KIV_ERR_GENERIC;
    }
    // From here on the failure paths free the string object and no longer the text block.
    string_setptr(string, text);

    atom atoms[3];
    atom_setlong(atoms + 0, n);
    atom_setsym(atoms + 1, type);
    atom_setobj(atoms + 2, string);
    auto *array = static_cast<_atomarray *>(
        object_new(nobox, gensym("atomarray"), reinterpret_cast<void *>(static_cast<intptr_t>(3)), atoms));
    // The array does not own the string yet, so this path has to free both.
    if (!array || atomarray_getsize(array) != 3) {
        object_free(array);
        object_free(string);
        return KIV_ERR_GENERIC;
    }
    // The array owns the string: freeing the dictionary entry frees both.
    atomarray_flags(array, ATOMARRAY_FLAG_OWNS);

    symbol *append = gensym("appendatomarray");
    // A dictionary without the message is turned away before anything is sent, and freeing the
    // array now takes the string with it.
    if (object_getmethod(dictionary, append) == kiv::as_method(method_false)) {
        object_free(array);
        return KIV_ERR_GENERIC;
    }
    auto err = static_cast<kiv_err>(
        reinterpret_cast<intptr_t>(object_method(dictionary, append, key, array)));
    if (err != KIV_ERR_NONE)
        object_free(array);
    return err == KIV_ERR_NONE ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

kiv_err atomarray_decodebinarydata(_atomarray *x, void **data, long *n, symbol **type)
{
    if (!x || !data || !n || !type)
        return KIV_ERR_GENERIC;
    *data = nullptr;
    *n = 0;
    *type = nullptr;

    long count = 0;
    atom *atoms = nullptr;
    object_method(x, gensym("getatoms"), &count, &atoms);
    if (count < 3 || !atoms)
        return KIV_ERR_GENERIC;
    const atom_long size = atom_getlong(atoms + 0);
    auto *holder = static_cast<object *>(atom_getobj(atoms + 2));
    // The upper bound protects the narrowing to long further down.
    if (size <= 0 || size > LONG_MAX || !holder)
        return KIV_ERR_GENERIC;
    const auto *text = static_cast<const char *>(object_method(holder, gensym("getptr")));
    if (!text)
        return KIV_ERR_GENERIC;

    // The count comes from a document: a count far past its text would
    // otherwise allocate whatever it names. Every byte must have some bits
    // in the text; only a last character cut short leaves zero bits.
    const size_t chars = std::strlen(text);
    // Whole groups of 4 characters hold 3 bytes, and the remainder rounds up to any byte it
    // touches: 5 characters give 3 + 13 / 8 = 4. Dividing first keeps the product from
    // overflowing.
    const size_t present = chars / 4 * 3 + (chars % 4 * kBitsPerChar + 7) / 8;
    if (static_cast<uint64_t>(size) > present)
        return KIV_ERR_GENERIC;
    const long bytes = static_cast<long>(size);
    // Must start cleared, because a last byte the text covers only in part has bits that are never
    // written.
    auto *buffer = static_cast<unsigned char *>(sysmem_newptrclear(bytes));
    if (!buffer)
        return KIV_ERR_GENERIC;
    atomarray_initdecodingtable();
    // Runs to the end of the text, not of the buffer: setBitRange drops surplus bits, but a bad
    // character there still fails the whole decode. The outs are set only after this loop, so a
    // failure leaves them empty.
    for (long i = 0; text[i]; ++i) {
        const unsigned char value = s_decoding[static_cast<unsigned char>(text[i])];
        if (value == kNotInAlphabet) {
            sysmem_freeptr(buffer);
            return KIV_ERR_GENERIC;
        }
        setBitRange(buffer, bytes, kBitsPerChar * i, kBitsPerChar, value);
    }
    *data = buffer;
    *n = bytes;
    *type = atom_getsym(atoms + 1);
    return KIV_ERR_NONE;
}

} // extern "C"
