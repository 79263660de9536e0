// Method objects: a class's messages as objects.
#include "kernel/methodobject.h"

#include <cstring>

#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/symbol.h"

using namespace kiv;

namespace {

// Wraps one message entry, that is selector, function and argument codes, in a kernel object.
// method_object_initclass must run first, because both constructors allocate through this class
// pointer and answer null while it is unset. The accessors work directly on the embedded entry and
// accept a null object.
kivclass *s_method_object_class = nullptr;

method_object *alloc_method_object()
{
    if (!s_method_object_class)
        return nullptr;
    return reinterpret_cast<method_object *>(object_alloc(s_method_object_class));
}

} // namespace

extern "C" {

method_object *method_object_new(method m, const char *name, ...)
{
    method_object *x = alloc_method_object();
    if (!x)
        return nullptr;
    // Cleared before the test below, so a null function or name yields an empty entry.
    std::memset(&x->entry, 0, sizeof x->entry);
    if (!m || !name)
        return x;
    x->entry.name = gensym(name);
    x->entry.fn = m;
    va_list ap;
    va_start(ap, name);
    // The first code is taken here and the rest by read_codes, so a call must pass at least one
    // code and end the list with 0.
    read_codes(x->entry.codes, va_arg(ap, int), ap, CLASS_CODES_MAX);
    va_end(ap);
    return x;
}

method_object *method_object_new_messlist(messlist *m)
{
    method_object *x = alloc_method_object();
    if (!x)
        return nullptr;
    // Copied by value: later changes to *m do not reach the object.
    if (m)
        x->entry = *m;
    else
        std::memset(&x->entry, 0, sizeof x->entry);
    return x;
}

symbol *method_object_getname(method_object *x)
{
    return x ? x->entry.name : nullptr;
}

void method_object_setname(method_object *x, symbol *s)
{
    if (x)
        x->entry.name = s;
}

method method_object_getmethod(method_object *x)
{
    return x ? x->entry.fn : nullptr;
}

void method_object_setmethod(method_object *x, method m)
{
    if (x)
        x->entry.fn = m;
}

messlist *method_object_getmesslist(method_object *x)
{
    // Points into the object, so it is valid only while the object lives, and writes through it
    // change the entry.
    return x ? &x->entry : nullptr;
}

void method_object_setmesslist(method_object *x, messlist *m)
{
    // A null entry changes nothing here, whereas method_object_new_messlist makes an empty one
    // from it.
    if (x && m)
        x->entry = *m;
}

void method_object_initclass(void)
{
    if (s_method_object_class)
        return;
    kivclass *c = class_new("method_object", as_method(method_object_new), nullptr,
                            sizeof(method_object), nullptr, A_CANT, 0);
    if (!c)
        return;
    // Published first: adding the methods below makes method objects too.
    s_method_object_class = c;
    class_addmethod(c, as_method(object_clone_generic), "object_clone", A_CANT, 0);
    class_addmethod(c, as_method(method_object_getname), "getname", A_CANT, 0);
    class_addmethod(c, as_method(method_object_setname), "setname", A_CANT, 0);
    class_addmethod(c, as_method(method_object_getmesslist), "getmesslist", A_CANT, 0);
    class_addmethod(c, as_method(method_object_setmesslist), "setmesslist", A_CANT, 0);
    class_register(syms().nobox, c);
}

} // extern "C"
