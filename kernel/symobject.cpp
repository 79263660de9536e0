// Symbol holders.
#include "kernel/symobject.h"

#include <atomic>

#include "kernel/class.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/symbol.h"

using kiv::as_method;

namespace {

// Creates symbol holders, making their class on first use: symobject_new runs symobject_initclass,
// which leaves the class here for object_alloc.
std::atomic<kivclass *> s_symobject_class{nullptr};

} // namespace

extern "C" {

kiv_err symobject_initclass(void)
{
    if (s_symobject_class.load())
        return KIV_ERR_NONE;
    kivclass *c = class_new("symobject", as_method(symobject_new), nullptr,
                            static_cast<long>(sizeof(_symobject)), nullptr, A_DEFSYM, 0);
    if (!c)
        return KIV_ERR_GENERIC;
    class_register(gensym("nobox"), c);
    // Stored only after registration, so a thread that reads a non-null class finds it already in
    // "nobox".
    s_symobject_class.store(c);
    return KIV_ERR_NONE;
}

_symobject *symobject_new(symbol *s)
{
    symobject_initclass();
    auto *x = reinterpret_cast<_symobject *>(object_alloc(s_symobject_class.load()));
    if (!x)
        return nullptr;
    x->sym = s ? s : gensym("");
    x->tag = 0;
    x->data = nullptr;
    return x;
}

long symobject_linklist_match(_symobject *x, symbol *s)
{
    // Each text has one symbol, so comparing addresses suffices; a null holder gives 0.
    return x && x->sym == s;
}

} // extern "C"
