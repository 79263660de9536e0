/*
 * Keeps a list of atoms in one heap block of exactly the held length, so a change to another
 * non-zero length allocates a new block, copies into it and only then frees the old one. Start-up
 * runs atomarray_initclass first: it builds the class, binds the C functions to message names and
 * publishes the class pointer that atomarray_new needs for allocating an array. Setting and
 * appending share one helper that swaps blocks, while removal builds its shorter block itself.
 * Errors come back as a kiv_err or a null pointer, and the atoms pointer and the count are changed
 * together so that they keep matching.
 */
#include "data/atomarray.h"

#include <atomic>
#include <climits>
#include <cstring>

#include "kernel/direct_methods.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

// Null until atomarray_initclass has finished. It is atomic because arrays may be made on any
// thread while the class is set up on the main one.
std::atomic<kivclass *> s_atomarray_class{nullptr};

/* A function as a message-list entry; the detour through void (*)(void)
 * says the cast is meant. */
using kiv::as_method;

/* The most atoms a block can hold: its byte size must fit a long. */
constexpr long kMaxAtoms = LONG_MAX / static_cast<long>(sizeof(atom));

/* A new block holding count atoms, or null (also for count 0). */
atom *new_block(long count)
{
    // The range check comes before the multiplication below, which therefore cannot overflow a
    // long.
    if (count <= 0 || count > kMaxAtoms)
        return nullptr;
    return static_cast<atom *>(sysmem_newptr(count * static_cast<long>(sizeof(atom))));
}

/* Replaces x's block by one of newcount atoms holding the first `keep`
 * atoms of the old block followed by `extra` atoms copied from `src`
 * (which may lie in the old block: it is read before the old block is
 * freed). On failure nothing changes. */
bool rebuild(_atomarray *x, long newcount, long keep, const atom *src, long extra)
{
    // With keep 3 and extra 2 the caller passes newcount 5: old atoms 0 to 2 land in fresh[0..2]
    // and the new ones in fresh[3..4]. The caller must make newcount equal keep + extra, as
    // nothing here fills a gap.
    atom *fresh = new_block(newcount);
    if (!fresh)
        return false;
    // An empty array has a null block, and memcpy must not be given a null pointer even for zero
    // bytes, hence the guards on both copies.
    if (keep > 0)
        std::memcpy(fresh, x->atoms, static_cast<size_t>(keep) * sizeof(atom));
    if (extra > 0)
        std::memcpy(fresh + keep, src, static_cast<size_t>(extra) * sizeof(atom));
    sysmem_freeptr(x->atoms);
    x->atoms = fresh;
    x->count = newcount;
    return true;
}

} // namespace

extern "C" {

kiv_err atomarray_initclass(void)
{
    // A second call leaves the registered class alone, so existing arrays and new ones share one
    // class.
    if (s_atomarray_class.load())
        return KIV_ERR_NONE;
    kivclass *c = class_new("atomarray", as_method(atomarray_new), as_method(atomarray_free),
                            static_cast<long>(sizeof(_atomarray)), nullptr, A_CANT, 0);
    if (!c)
        return KIV_ERR_GENERIC;
    // Some functions stand under two names: setvalueof is setatoms and getvalueof is copyatoms, so
    // a change to either function changes both messages.
    static const kiv::direct_method messages[] = {
        {"setatoms", as_method(atomarray_setatoms)},
        {"setvalueof", as_method(atomarray_setatoms)},
        {"setatoms64", as_method(atomarray_setatoms64)},
        {"getatoms", as_method(atomarray_getatoms)},
        {"getatoms64", as_method(atomarray_getatoms64)},
        {"copyatoms", as_method(atomarray_copyatoms)},
        {"getvalueof", as_method(atomarray_copyatoms)},
        {"getindex", as_method(atomarray_getindex)},
        {"setindex", as_method(atomarray_setindex)},
        {"duplicate", as_method(atomarray_duplicate)},
        {"object_clone", as_method(atomarray_clone)},
        {"getsize", as_method(atomarray_getsize)},
        {"append", as_method(atomarray_appendatom)},
        {"appendatoms", as_method(atomarray_appendatoms)},
        {"chuckindex", as_method(atomarray_chuckindex)},
        {"clear", as_method(atomarray_clear)},
        {"funall", as_method(atomarray_funall)},
    };
    kiv::class_adddirectmethods(c, messages);
    class_register(gensym("nobox"), c);
    kiv::object_fastfree_class(c);
    // The constructor sets every field: a document read makes hundreds of
    // thousands of these, and zero-filling each first is wasted.
    c->flags |= CLASS_FLAG_NOZERO;
    // Stored last: a thread that sees a non-null pointer here also sees the class with its
    // messages and flags complete.
    s_atomarray_class.store(c);
    return KIV_ERR_NONE;
}

_atomarray *atomarray_new(long count, const atom *atoms)
{
    kivclass *c = s_atomarray_class.load();
    if (!c)
        return nullptr;
    auto *x = reinterpret_cast<_atomarray *>(object_alloc(c));
    if (!x)
        return nullptr;
    // These must be set before atomarray_setatoms runs, because the record is not zero-filled and
    // that function reads the count and may release the block.
    x->count = 0;
    x->atoms = nullptr;
    x->flags = 0;
    // A failed copy leaves the array empty with flags 0, so freeing it here touches none of the
    // caller's objects.
    if (count > 0 && atoms && atomarray_setatoms(x, count, atoms) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void atomarray_free(_atomarray *x)
{
    if (!x)
        return;
    // The objects go first, since their pointers are read from the block that is freed afterwards.
    // Object atoms holding null, which atomarray_clone can produce, are skipped.
    if (x->flags & ATOMARRAY_FLAG_OWNS) {
        for (atom_long i = 0; i < x->count; ++i) {
            atom *a = x->atoms + i;
            if (a->type == A_OBJ && a->value.obj)
                object_free(a->value.obj);
        }
    }
    sysmem_freeptr(x->atoms);
    x->atoms = nullptr;
    x->count = 0;
}

kiv_err atomarray_setatoms(_atomarray *x, long count, const atom *atoms)
{
    if (!x || count < 0 || (count > 0 && !atoms))
        return KIV_ERR_GENERIC;
    if (count > 0 && count == x->count) {
        // The same size: in place. memmove, as the source may be a part of
        // this very block.
        std::memmove(x->atoms, atoms, static_cast<size_t>(count) * sizeof(atom));
        return KIV_ERR_NONE;
    }
    if (count == 0) {
        atomarray_clear(x);
        return KIV_ERR_NONE;
    }
    // Nothing of the old content is kept (keep is 0). A failed rebuild would leave the old atoms
    // in place, so the array is emptied explicitly to stop stale values from passing as the new
    // ones.
    if (!rebuild(x, count, 0, atoms, count)) {
        atomarray_clear(x);
        return KIV_ERR_GENERIC;
    }
    return KIV_ERR_NONE;
}

kiv_err atomarray_setatoms64(_atomarray *x, atom_long count, const atom *atoms)
{
    // Where long is 32 bits, a larger 64-bit count would be cut short by the cast. Negative counts
    // pass this test and are refused by atomarray_setatoms.
    if (count > LONG_MAX)
        return KIV_ERR_GENERIC;
    return atomarray_setatoms(x, static_cast<long>(count), atoms);
}

kiv_err atomarray_getatoms(_atomarray *x, long *count, atom **atoms)
{
    if (!x || !count || !atoms)
        return KIV_ERR_GENERIC;
    *count = static_cast<long>(x->count);
    *atoms = x->atoms;
    return KIV_ERR_NONE;
}

kiv_err atomarray_getatoms64(_atomarray *x, atom_long *count, atom **atoms)
{
    if (!x || !count || !atoms)
        return KIV_ERR_GENERIC;
    *count = x->count;
    *atoms = x->atoms;
    return KIV_ERR_NONE;
}

kiv_err atomarray_copyatoms(_atomarray *x, long *count, atom **atoms)
{
    if (!x)
        return KIV_ERR_GENERIC;
    return copyatoms(static_cast<long>(x->count), x->atoms, count, atoms);
}

kiv_err atomarray_getindex(_atomarray *x, long index, atom *a)
{
    if (!x || !a || index < 0 || index >= x->count)
        return KIV_ERR_GENERIC;
    *a = x->atoms[index];
    return KIV_ERR_NONE;
}

kiv_err atomarray_setindex(_atomarray *x, long index, const atom *a)
{
    if (!x || !a || index < 0 || index >= x->count)
        return KIV_ERR_GENERIC;
    x->atoms[index] = *a;
    return KIV_ERR_NONE;
}

_atomarray *atomarray_duplicate(_atomarray *x)
{
    if (!x)
        return nullptr;
    // An empty array passes count 0 and a null block, which atomarray_new accepts as a request for
    // an empty array.
    return atomarray_new(static_cast<long>(x->count), x->atoms);
}

_atomarray *atomarray_clone(_atomarray *x)
{
    _atomarray *copy = atomarray_duplicate(x);
    if (!copy)
        return nullptr;
    // Copied by hand because atomarray_duplicate gives flags 0. Up to this point the copy shares
    // its objects with x, and the loop below replaces each shared pointer.
    copy->flags = x->flags;
    for (atom_long i = 0; i < copy->count; ++i) {
        atom *a = copy->atoms + i;
        if (a->type != A_OBJ)
            continue;
        object *source = a->value.obj;
        object *clone = source ? object_clone(source) : nullptr;
        // Null is stored even when cloning fails. Keeping the source pointer would let two owning
        // arrays free the same object.
        a->value.obj = clone;
        if (!clone)
            cpost("atomarray_clone: non-clonable entity; class is %s",
                  source ? object_classname(source)->name : "<NULL>");
    }
    return copy;
}

atom_long atomarray_getsize(_atomarray *x)
{
    return x ? x->count : 0;
}

kiv_err atomarray_appendatom(_atomarray *x, const atom *a)
{
    return atomarray_appendatoms(x, 1, a);
}

kiv_err atomarray_appendatoms(_atomarray *x, long count, const atom *atoms)
{
    if (!x || count < 0 || (count > 0 && !atoms))
        return KIV_ERR_GENERIC;
    if (count == 0)
        return KIV_ERR_NONE;
    // With nothing to keep, appending equals setting. If that fails the array is cleared, which
    // changes nothing as it was empty already.
    if (x->count == 0)
        return atomarray_setatoms(x, count, atoms);
    // Written as a subtraction because have + count could overflow before it was compared.
    if (count > kMaxAtoms - x->count)
        return KIV_ERR_GENERIC;
    const long have = static_cast<long>(x->count);
    // With 3 atoms held and 2 added this is rebuild(x, 5, 3, atoms, 2). Each append copies the
    // whole array, so adding many atoms in one call is far cheaper than one by one.
    return rebuild(x, have + count, have, atoms, count) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

kiv_err atomarray_chuckindex(_atomarray *x, long index)
{
    if (!x || index < 0 || index >= x->count)
        return KIV_ERR_GENERIC;
    // new_block answers null for a count of 0, which would look like a lack of memory, so removing
    // the last remaining atom is handled apart.
    if (x->count == 1) {
        atomarray_clear(x);
        return KIV_ERR_NONE;
    }
    const long have = static_cast<long>(x->count);
    atom *fresh = new_block(have - 1);
    if (!fresh)
        return KIV_ERR_GENERIC;
    // Removing index 1 of 4 copies one atom to fresh[0], then 4 - 1 - 1 = 2 atoms from old index 2
    // to fresh[1]. For the first or last index one of the two copies has length zero.
    std::memcpy(fresh, x->atoms, static_cast<size_t>(index) * sizeof(atom));
    std::memcpy(fresh + index, x->atoms + index + 1,
                static_cast<size_t>(have - index - 1) * sizeof(atom));
    sysmem_freeptr(x->atoms);
    x->atoms = fresh;
    x->count = have - 1;
    return KIV_ERR_NONE;
}

void atomarray_clear(_atomarray *x)
{
    if (!x)
        return;
    // The flags are left as they are, so an owning array stays owning for whatever is put into it
    // later.
    sysmem_freeptr(x->atoms);
    x->atoms = nullptr;
    x->count = 0;
}

void atomarray_funall(_atomarray *x, atomarray_fun fn, void *arg)
{
    if (!x || !fn)
        return;
    for (atom_long i = 0; i < x->count; ++i)
        fn(x->atoms + i, arg);
}

void atomarray_flags(_atomarray *x, long flags)
{
    if (x)
        x->flags = flags;
}

long atomarray_getflags(_atomarray *x)
{
    return x ? static_cast<long>(x->flags) : 0;
}

} // extern "C"
