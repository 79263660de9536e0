// The load-once box class and its file loader.
#include "kernel/onecopy.h"

#include <atomic>

#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/symbol.h"

using kiv::as_method;

namespace {

std::atomic<kivclass *> s_onecopy_class{nullptr};

void onecopy_free(object *)
{
}

} // namespace

extern "C" {

kiv_err onecopy_init(void)
{
    if (s_onecopy_class.load())
        return KIV_ERR_NONE;
    kivclass *c = class_new("onecopy", as_method(onecopy_new), as_method(onecopy_free),
                            static_cast<long>(sizeof(object)), nullptr, 0);
    if (!c)
        return KIV_ERR_GENERIC;
    class_register(gensym("box"), c);
    s_onecopy_class.store(c);
    return KIV_ERR_NONE;
}

object *onecopy_new(void)
{
    onecopy_init();
    return object_alloc(s_onecopy_class.load());
}

object *onecopy_fileload(const char *name, short path)
{
    if (!name)
        return nullptr;
    // One open instance per file: the loader finds the one already open.
    object *x = g_kiv_hooks.fileload_unique(name, path, 0, 1);
    if (x)
        object_method(x, gensym("vis"));
    return x;
}

} // extern "C"
