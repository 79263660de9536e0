#include "app/appcommands.h"

#include "app/interface.h"
#include "app/kivmessages.h"
#include "app/menus.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/legacy2.h"
#include "kernel/method_cast.h"
#include "kernel/msgdebug.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/sched.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"

#include <cstdint>

extern "C" {
long g_kiv_disable_schedstop = 0;
}

namespace {

void *answer(long value)
{
    return reinterpret_cast<void *>(intptr_t(value));
}

long notify_snaptogrid(void *patcher, void *)
{
    object_method(patcher, gensym("snaptogrid_notify"));
    return 0;
}

void openhelp_deferred(void *, symbol *name, short, atom *)
{
    // No help patchers are shipped, so every lookup fails.
    object_error(nullptr, "no help file found for %s", name ? name->name : "");
}

void overdrive_updatemenu_now(void *, symbol *, short, atom *)
{
    jmenu_command_setstate(gensym("overdrive"), g_kiv_preempt ? 1 : 0);
    jmenu_command_enable(gensym("overdrive"), g_kiv_lockpreempt ? 0 : 1);
}

} // namespace

extern "C" {

void *kiv_stopscheduler(t_kivobject *, symbol *, long, atom *)
{
    sched_stop();
    return nullptr;
}

void *kiv_resume(t_kivobject *, symbol *, long, atom *)
{
    sched_restart();
    return nullptr;
}

void *kiv_optionsdirty(t_kivobject *)
{
    kiv_appsettings_get()->optionsdirty = 1;
    return nullptr;
}

void *kiv_snaptogrid(t_kivobject *, long value)
{
    if (value == g_kiv_snaptogrid)
        return nullptr;
    g_kiv_snaptogrid = value;
    jmenu_command_setstate(gensym("snaptogrid"), value);
    patcher_eachdo(notify_snaptogrid, nullptr);
    return nullptr;
}

void *kiv_newtable(t_kivobject *, symbol *, long, atom *)
{
    object_bug(nullptr, "kiv_newtable: no longer supported");
    return nullptr;
}

void *kiv_openhelp(t_kivobject *x, symbol *name)
{
    defer_low(x, kiv::as_method(openhelp_deferred), name, 0, nullptr);
    return nullptr;
}

void *kiv_updatecommand(t_kivobject *x, symbol *command)
{
    if (!command)
        return answer(-1);
    // Compared by symbol, never read: a direct caller may give anything.
    auto is = [command](const char *text) { return command == gensym(text); };
    if (is("tracestep") || is("tracecontinue") || is("traceabort"))
        return answer(msg_debug_canstep() ? 1 : 0);
    if (is("tracepause"))
        return answer(msg_debug_canpause() ? 1 : 0);
    if (is("stopscheduler"))
        return answer(!g_kiv_disable_schedstop && !sched_isstopped() ? 1 : 0);
    if (is("resume"))
        return answer(sched_isstopped() ? 1 : 0);
    if (is("removeallwiretaps"))
        return answer(0); // no watchpoints can be set yet
    if (is("openrecent") || is("openrecentproject") || is("subwindow") || is("subwindow2"))
        jmenu_command_invalidate(command, nullptr, nullptr);

    // Preference toggles show their state.
    object *self = reinterpret_cast<object *>(x);
    if (self && object_attr_get(self, command)) {
        long ac = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(self, command, &ac, &av) == 0 && ac == 1 && av &&
            av[0].type == A_LONG)
            jmenu_command_setstate(command, long(atom_getlong(av)));
        if (av)
            sysmem_freeptr(av);
    }
    return answer(-1);
}

void kiv_overdrive_updatemenu(void)
{
    if (systhread_ismainthread())
        overdrive_updatemenu_now(nullptr, nullptr, 0, nullptr);
    else
        defer_low(nullptr, kiv::as_method(overdrive_updatemenu_now), nullptr, 0, nullptr);
}

} // extern "C"
