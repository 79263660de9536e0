#include "kernel/startup.h"

#include "kernel/attr.h"
#include "kernel/hooks.h"
#include "kernel/methodobject.h"
#include "kernel/multigraph.h"
#include "kernel/object.h"
#include "kernel/outlet_internal.h"
#include "kernel/registry.h"
#include "kernel/scheduler.h"
#include "kernel/utils.h"
#include "kernel/obex_tester.h"
#include "kernel/quickmap.h"
#include "kernel/symobject.h"
#include "data/atomarray.h"
#include "data/backgroundtask.h"
#include "data/dictionary.h"
#include "data/hashtab.h"
#include "data/kivstring.h"
#include "data/linklist.h"
#include "data/xmltree.h"

#include <atomic>
#include <cstddef>
#include <iterator>

namespace {

// A set-up or shutdown function of any result type taking nothing; null
// does nothing. Results are ignored: a class that cannot be made reports
// it itself and start-up goes on.
class step_fn {
public:
    constexpr step_fn(std::nullptr_t) {}
    template <class R>
    step_fn(R (*f)()) : fn_(reinterpret_cast<void (*)()>(f)),
                        call_([](void (*g)()) { (void)reinterpret_cast<R (*)()>(g)(); }) {}
    void operator()() const
    {
        if (fn_)
            call_(fn_);
    }

private:
    void (*fn_)() = nullptr;
    void (*call_)(void (*)()) = nullptr;
};

struct step {
    const char *name;
    step_fn run;
};

// The order matters: each class may use those set up before it. Every
// entry is filled by the module that owns it.
const step kStartup[] = {
    {"method_object", method_object_initclass},
    {"atomarray", atomarray_initclass},
    {"attributes", attr_init},
    {"scheduler", scheduler_init},
    {"registry", reg_object_initclass},
    {"object_reference", object_reference_initclass},
    {"string", string_initclass},
    {"dictionary", dictionary_initclass},
    {"testclass", obex_tester_init},
    {"sketch", +[] { g_kiv_hooks.sketch_init(); }},
    {"obfile", nullptr},
    {"refpage", nullptr},
    {"quickmap", quickmap_initclass},
    {"symobject", symobject_initclass},
    {"xml", xmltree_init},
    {"parameters", nullptr},
    {"multigraph", multigraph_init},
    {"dictobj", +[] { g_kiv_hooks.dictobj_initclass(); }},
    {"projects", +[] { g_kiv_hooks.project_init(); }},
};

const step kShutdown[] = {
    {"backgroundtasks", backgroundtask_terminate},
    {"refpage", nullptr},
    {"parameters", nullptr},
    {"projects", +[] { g_kiv_hooks.project_shutdown(); }},
    {"outlet_error_listeners", kiv::outlet_freelisteners},
};

std::atomic<bool> s_init_ran{false};

} // namespace

extern "C" {

kiv_err obex_init(void)
{
    if (s_init_ran.exchange(true))
        return KIV_ERR_NONE;
    rand_setseed(0);   // 0: from the system tick count
    (void)rerand();
    // Kernel-wide entries, class namespaces and the object maker; the kernel
    // counts as started from here on.
    if (obex_kernel_init() != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    linklist_initclass();
    hashtab_initclass();
    if (reg_object_namespace_init() != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    for (const step &s : kStartup)
        s.run();
    return KIV_ERR_NONE;
}

void obex_shutdown(void)
{
    for (const step &s : kShutdown)
        s.run();
}

const char *obex_init_stepname(long index)
{
    return index >= 0 && index < static_cast<long>(std::size(kStartup)) ? kStartup[index].name : nullptr;
}

const char *obex_shutdown_stepname(long index)
{
    return index >= 0 && index < static_cast<long>(std::size(kShutdown)) ? kShutdown[index].name : nullptr;
}

} // extern "C"
