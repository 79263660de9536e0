// The patcher's list of named-variable objects and its "setrock": what the
// "pvar" and "pcontrol" objects ask of the patcher they live in or feed.
#include "patcher/jpatcher_pvar.h"

#include <cstdint>
#include <vector>

#include "data/linklist.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_internal.h"

namespace {

// The pvars at this moment: one may free itself (or another) while told.
std::vector<object *> pvars_of(_jpatcher *x)
{
    // Copies pointers and keeps nothing alive, so a caller has to check an entry with still_listed
    // before using it.
    std::vector<object *> out;
    if (!x || !x->p_pvars)
        return out;
    const atom_long n = linklist_getsize(x->p_pvars);
    for (atom_long i = 0; i < n; i++)
        if (auto *o = static_cast<object *>(linklist_getindex(x->p_pvars, i)))
            out.push_back(o);
    return out;
}

// Looks for the pointer itself in the list, so it can be asked about a pvar that has been freed
// without reading that object.
bool still_listed(_jpatcher *x, object *pvar)
{
    return x->p_pvars && linklist_objptr2index(x->p_pvars, pvar) >= 0;
}

void tell_pvars(_jpatcher *x, const char *selector, symbol *name)
{
    if (!x || !name)
        return;
    symbol *s = gensym(selector);
    // The copy fixes who is told and in which order; the check before each call skips one that
    // left the list because of an earlier call. A pvar added meanwhile isn't told.
    for (object *pvar : pvars_of(x))
        if (still_listed(x, pvar))
            object_method(pvar, s, name);
}

// The integer travels inside the pointer argument and is handed on unread. An object without an
// "enable" method is passed over in silence.
long send_enable(void *value, object *o)
{
    static symbol *const s_enable = gensym("enable");
    if (o && zgetfn(o, s_enable))
        object_method(o, s_enable, value);
    return 0;
}

} // namespace

extern "C" void *jpatcher_addpvar(_jpatcher *x, object *pvar)
{
    if (x && pvar && x->p_pvars)
        linklist_append_unique(x->p_pvars, pvar);
    return nullptr;
}

// The list doesn't own the pvar, so it is taken off without being freed.
extern "C" void *jpatcher_deletepvar(_jpatcher *x, object *pvar)
{
    if (x && pvar && x->p_pvars)
        linklist_chuckobject(x->p_pvars, pvar);
    return nullptr;
}

extern "C" void jpatcher_pvar_connectsym(_jpatcher *x, symbol *name)
{
    tell_pvars(x, "pvar_connectsym", name);
}

extern "C" void jpatcher_pvar_disconnectsym(_jpatcher *x, symbol *name)
{
    tell_pvars(x, "pvar_disconnectsym", name);
}

// With the atoms 0 and 1, "enable" is sent with 0 through the whole tree below this patcher; with
// just 0 it stays in this patcher.
extern "C" void *jpatcher_setrock(_jpatcher *x, long ac, atom *av)
{
    if (!x)
        return nullptr;
    const atom_long value = ac > 0 && av ? atom_getlong(av) : 0;
    const atom_long recurse = ac > 1 && av ? atom_getlong(av + 1) : 0;
    long flags = JPATCHER_ITERATE_NOEMPTY;
    if (recurse)
        flags |= JPATCHER_ITERATE_DESCEND;
    jpatcher_iterate(&x->p_ob, send_enable, reinterpret_cast<void *>(static_cast<intptr_t>(value)),
                     flags, nullptr);
    return nullptr;
}

namespace kiv_patcher {

void declare_pvar_messages(kivclass *c)
{
    // A_CANT marks these as direct calls with C arguments, so their types aren't checked and a
    // caller must match the signatures exactly.
    class_addmethod(c, kiv::as_method(jpatcher_addpvar), "addpvar", A_CANT, 0);
    class_addmethod(c, kiv::as_method(jpatcher_deletepvar), "deletepvar", A_CANT, 0);
    class_addmethod(c, kiv::as_method(jpatcher_setrock), "setrock", A_CANT, 0);
}

} // namespace kiv_patcher
