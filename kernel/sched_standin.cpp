// Stand-in for schedulers until they are built: one global scheduler whose
// timer critical region is the global one, and no clocks or queue elements
// to purge.
#include "kernel/standin.h"

namespace {

object s_global_scheduler = {};

} // namespace

extern "C" {

object *scheduler_fromobject(object *)
{
    return &s_global_scheduler;
}

object *scheduler_getglobal(void *)
{
    return &s_global_scheduler;
}

kiv_critical scheduler_get_timer_critical(object *)
{
    return nullptr;
}

void scheduler_purgeclocks(object *, object *)
{
}

void sched_purgeqelems(object *)
{
}

object *scheduler_owner_get(object *)
{
    return nullptr;
}

} // extern "C"
