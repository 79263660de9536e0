#include "app/appcommands.h"

#include "app/interface.h"
#include "app/kivmessages.h"
#include "app/legacy.h"
#include "app/menus.h"
#include "data/charset.h"
#include "files/locatefile.h"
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
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

constexpr size_t kDocNameMax = 2048;
constexpr long kVideoEnginesMax = 32;

bool is_web_address(const char *name)
{
    for (const char *scheme : {"http:", "https:", "file:", "ftp:"})
        if (std::strstr(name, scheme))
            return true;
    return false;
}

void *showdoc(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (ac < 1 || !av || av[0].type != A_SYM) {
        object_error(reinterpret_cast<object *>(x),
                     "kiv showdoc needs URL/filename and optional style arg");
        return answer(-1);
    }
    const long newwindow = (s == gensym("opendoc") || OptionKeyDown()) ? 1 : 0;
    char name[kDocNameMax + 1];
    std::snprintf(name, sizeof name, "%s", atom_getsym(av)->name);
    const std::string given = name;
    pathid path = 0;
    filetype type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) {
        if (!is_web_address(given.c_str()))
            return answer(-1);
        atom url;
        atom_setsym(&url, gensym(given.c_str()));
        typedmess(reinterpret_cast<object *>(x), gensym("launchbrowser"), 1, &url);
        return answer(0);
    }
    if (!gensym("##synophrys_docs##")->thing)
        return answer(0);
    std::string page = given;
    std::string prefix = "#documentation/";
    const size_t ref = page.find(".kivref.xml");
    if (ref != std::string::npos) {
        page.resize(ref);
        prefix = "#kivobject/";
    }
    if (ac >= 3 && av[2].type == A_SYM)
        page += std::string("#") + atom_getsym(av + 2)->name;
    std::vector<char> encoded(3 * page.size() + 1);
    charset_urlencode(page.c_str(), encoded.data());
    atom args[3];
    atom_setsym(args, gensym((prefix + encoded.data()).c_str()));
    atom_setobj(args + 1, nullptr);
    atom_setlong(args + 2, newwindow);
    // Makes nothing until the documentation browser's class exists.
    object_new_typed(gensym("nobox"), gensym("unibrowser"), 3, args);
    return answer(0);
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

void *kiv_showdoc(t_kivobject *x, symbol *s, long ac, atom *av)
{
    return showdoc(x, s, ac, av);
}

void *kiv_opendoc(t_kivobject *x, symbol *s, long ac, atom *av)
{
    return showdoc(x, s, ac, av);
}

void *kiv_installvideoengine(t_kivobject *x, symbol *, long ac, atom *av)
{
    if (ac < 1 || !av || !x)
        return nullptr;
    if (ac >= 2 && atom_getsym(av + 1) != gensym("mac"))
        return nullptr;
    symbol *name = atom_getsym(av);
    object *self = reinterpret_cast<object *>(x);
    symbol *pref = gensym("videoengine");
    symbol *enumvals = gensym("enumvals");
    long n = 0;
    atom *v = nullptr;
    object_attr_attr_getvalueof(self, pref, enumvals, &n, &v);
    std::vector<atom> choices(v, v + (v ? n : 0));
    if (v)
        sysmem_freeptr(v);
    for (const atom &a : choices)
        if (atom_getsym(&a) == name)
            return nullptr;
    if (long(choices.size()) >= kVideoEnginesMax)
        return nullptr;
    atom added;
    atom_setsym(&added, name);
    choices.push_back(added);
    object_attr_attr_setvalueof(self, pref, enumvals, long(choices.size()), choices.data());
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
