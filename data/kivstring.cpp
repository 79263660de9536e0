#include "data/kivstring.h"
#include "data/string_value.h"

#include <atomic>
#include <climits>
#include <cstring>

#include "kernel/direct_methods.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

std::atomic<kivclass *> s_string_class{nullptr};

/* A function as a message-list entry; the detour through void (*)(void)
 * says the cast is meant. */
using kiv::as_method;

long text_length(const _string *x)
{
    return x->text ? static_cast<long>(std::strlen(x->text)) : 0;
}

/* True when p points into x's block: the caller passed the string's own
 * text, or a part of it, which must be read before the block changes. */
bool inside_block(const _string *x, const char *p)
{
    if (!x->text || !p)
        return false;
    // Compared as integers: relational comparison of pointers into
    // different objects is unspecified.
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto lo = reinterpret_cast<uintptr_t>(x->text);
    return a >= lo && a < lo + static_cast<uintptr_t>(x->capacity);
}

/* A new block of size bytes holding the given bytes and a terminating
 * zero (bytes + 1 <= size), or null. */
char *block_with(const char *bytes, long count, long size)
{
    auto *block = static_cast<char *>(sysmem_newptr(size));
    if (!block)
        return nullptr;
    if (count > 0)
        std::memcpy(block, bytes, static_cast<size_t>(count));
    block[count] = '\0';
    return block;
}

/* Gives x the block (freeing the old one) and its capacity. */
void adopt(_string *x, char *block, long capacity)
{
    if (x->text != block)
        sysmem_freeptr(x->text);
    x->text = block;
    x->capacity = block ? capacity : 0;
}

} // namespace

extern "C" {

kiv_err string_initclass(void)
{
    if (s_string_class.load())
        return KIV_ERR_NONE;
    kivclass *c = class_new("string", as_method(string_new), as_method(string_free),
                            static_cast<long>(sizeof(_string)), nullptr, A_CANT, 0);
    if (!c)
        return KIV_ERR_GENERIC;
    static const kiv::direct_method messages[] = {
        {"getptr", as_method(string_getptr)},
        {"reserve", as_method(string_reserve)},
        {"append", as_method(string_append)},
        {"clear", as_method(string_clear)},
        {"replace", as_method(string_replace)},
        {"chop", as_method(string_chop)},
        {"getvaluetext", as_method(string_getvaluetext)},
        {"setvaluetext", as_method(string_setvaluetext)},
        {"getvalueof", as_method(string_getvalueof)},
        {"setvalueof", as_method(string_setvalueof)},
        {"object_clone", as_method(string_clone)},
        {"setptr", as_method(string_setptr)},
        {"serializeblob", as_method(string_serializeblob)},
        {"deserializeblob", as_method(string_deserializeblob)},
    };
    kiv::class_adddirectmethods(c, messages);
    class_register(gensym("nobox"), c);
    kiv::object_fastfree_class(c);
    // The constructor sets every field: a document read makes hundreds of
    // thousands of these, and zero-filling each first is wasted.
    c->flags |= CLASS_FLAG_NOZERO;
    s_string_class.store(c);
    return KIV_ERR_NONE;
}

_string *string_new(const char *text)
{
    kivclass *c = s_string_class.load();
    if (!c)
        return nullptr;
    auto *x = reinterpret_cast<_string *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->text = nullptr;
    x->capacity = 0;
    if (text) {
        const long len = static_cast<long>(std::strlen(text));
        adopt(x, block_with(text, len, len + 1), len + 1);
    }
    return x;
}

void string_free(_string *x)
{
    if (!x)
        return;
    sysmem_freeptr(x->text);
    x->text = nullptr;
    x->capacity = 0;
}

const char *string_getptr(_string *x)
{
    return x ? x->text : nullptr;
}

kiv_err string_reserve(_string *x, long size)
{
    if (!x)
        return KIV_ERR_GENERIC;
    if (x->capacity >= size)
        return KIV_ERR_NONE;
    const long len = text_length(x);
    char *block = block_with(x->text, len, size);
    if (!block)
        return KIV_ERR_GENERIC;
    adopt(x, block, size);
    return KIV_ERR_NONE;
}

kiv_err string_append(_string *x, const char *text)
{
    if (!x || !text)
        return KIV_ERR_GENERIC;
    const long len = text_length(x);
    const long add = static_cast<long>(std::strlen(text));
    if (len + add < x->capacity) {
        // Fits. The source cannot overlap the destination: a text inside
        // the block ends at or before its terminator, where writing starts.
        std::memmove(x->text + len, text, static_cast<size_t>(add));
        x->text[len + add] = '\0';
        return KIV_ERR_NONE;
    }
    if (add > LONG_MAX - STRING_GROWTH_SLACK - x->capacity)
        return KIV_ERR_GENERIC;
    const long capacity = x->capacity + add + STRING_GROWTH_SLACK;
    char *block = block_with(x->text, len, capacity);
    if (!block)
        return KIV_ERR_GENERIC;
    // The old block is freed only after the text, which may lie in it, has
    // been copied.
    std::memcpy(block + len, text, static_cast<size_t>(add));
    block[len + add] = '\0';
    adopt(x, block, capacity);
    return KIV_ERR_NONE;
}

void string_clear(_string *x)
{
    if (x && x->text)
        x->text[0] = '\0';
}

kiv_err string_replace(_string *x, const char *text)
{
    if (!x || !text)
        return KIV_ERR_GENERIC;
    if (inside_block(x, text)) {
        // The string's own text or a tail of it: already in a block large
        // enough, so moving it to the front is clear-then-append.
        std::memmove(x->text, text, std::strlen(text) + 1);
        return KIV_ERR_NONE;
    }
    const long add = static_cast<long>(std::strlen(text));
    if (add < x->capacity) {
        string_clear(x);
        return string_append(x, text);
    }
    // Growing: keep the old text until the new block is made, so that a
    // failure leaves the string as it was.
    if (add > LONG_MAX - STRING_GROWTH_SLACK - x->capacity)
        return KIV_ERR_GENERIC;
    const long capacity = x->capacity + add + STRING_GROWTH_SLACK;
    char *block = block_with(text, add, capacity);
    if (!block)
        return KIV_ERR_GENERIC;
    adopt(x, block, capacity);
    return KIV_ERR_NONE;
}

atom_long string_chop(_string *x, long n)
{
    if (!x)
        return 0;
    const long len = text_length(x);
    if (n < 0)
        return len;
    if (x->text)
        x->text[n < len ? len - n : 0] = '\0';
    return static_cast<atom_long>(len) - n;
}

kiv_err string_getvaluetext(_string *x, long *size, char **text)
{
    if (!x || !size || !text)
        return KIV_ERR_GENERIC;
    const long len = text_length(x);
    const char *source = x->text ? x->text : "";
    if (*size > 0 && *text) {
        const long keep = len < *size - 1 ? len : *size - 1;
        std::memcpy(*text, source, static_cast<size_t>(keep));
        (*text)[keep] = '\0';
        return KIV_ERR_NONE;
    }
    char *block = block_with(source, len, len + 1);
    if (!block)
        return KIV_ERR_GENERIC;
    *text = block;
    *size = len + 1;
    return KIV_ERR_NONE;
}

kiv_err string_setvaluetext(_string *x, const char *text)
{
    if (!x || !text)
        return KIV_ERR_GENERIC;
    const long len = static_cast<long>(std::strlen(text));
    char *block = block_with(text, len, len + 1);
    if (!block)
        return KIV_ERR_GENERIC;
    adopt(x, block, len + 1);
    return KIV_ERR_NONE;
}

_string *string_clone(_string *x)
{
    if (!x)
        return nullptr;
    auto *y = reinterpret_cast<_string *>(object_clone_generic(&x->ob));
    if (!y)
        return nullptr;
    // The byte copy shares x's block: take it back before anything can
    // free it through y.
    y->text = nullptr;
    y->capacity = 0;
    if (x->text) {
        const long len = text_length(x);
        char *block = block_with(x->text, len, len + 1);
        if (!block) {
            object_free(y);
            return nullptr;
        }
        adopt(y, block, len + 1);
    }
    return y;
}

void string_setptr(_string *x, char *block)
{
    if (!x)
        return;
    // The capacity is the text's length + 1 rather than the old capacity:
    // the size of the block is not passed, and keeping a larger old
    // capacity would let the next append write past the new block.
    const long len = block ? static_cast<long>(std::strlen(block)) : 0;
    adopt(x, block, len + 1);
}

kiv_err string_serializeblob(_string *x, kiv_handle *handle)
{
    if (!x || !handle)
        return KIV_ERR_GENERIC;
    const long len = text_length(x);
    kiv_handle h = sysmem_newhandle(len + 1);
    if (!h)
        return KIV_ERR_GENERIC;
    if (len > 0)
        std::memcpy(*h, x->text, static_cast<size_t>(len));
    (*h)[len] = '\0';
    *handle = h;
    return KIV_ERR_NONE;
}

kiv_err string_deserializeblob(_string *x, long size, const char *text)
{
    if (!x || !text || size < 1)
        return KIV_ERR_GENERIC;
    const long len = static_cast<long>(strnlen(text, static_cast<size_t>(size - 1)));
    char *block = block_with(text, len, size);
    if (!block)
        return KIV_ERR_GENERIC;
    adopt(x, block, size);
    return KIV_ERR_NONE;
}

} // extern "C"
