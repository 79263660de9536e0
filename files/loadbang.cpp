// The loadbang queue, the suspension count and the "loadbang" object.
#include "files/loadbang.h"

#include "files/loader.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/outlet.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

#include <cstring>

namespace {

object *s_head = nullptr;  // the patcher queued last
bool s_delivering = false;
long s_suspended = 0;

// During a delivery: the patcher being sent its messages (null once it was
// freed), and the next one to visit.
object *s_current = nullptr;
object *s_delivery_next = nullptr;

struct Syms {
    symbol *get = gensym("getnextloadbang");
    symbol *set = gensym("setnextloadbang");
    symbol *loadbang = gensym("loadbang");
    symbol *clean = gensym("clean");
};

const Syms &syms()
{
    static const Syms s;
    return s;
}

object *next_of(object *patcher)
{
    object *next = nullptr;
    object_method(patcher, syms().get, &next);
    return next;
}

void set_next(object *patcher, object *next)
{
    object_method(patcher, syms().set, next);
}

// Unlinks the patcher from the chain that begins at *first; true when it
// was there.
bool unlink(object **first, object *patcher)
{
    object *previous = nullptr;
    for (object *p = *first; p; previous = p, p = next_of(p)) {
        if (p != patcher)
            continue;
        object *next = next_of(p);
        if (previous)
            set_next(previous, next);
        else
            *first = next;
        return true;
    }
    return false;
}

// ---- the "loadbang" object ----

struct t_loadbang {
    object ob;
    void *outlet;
};

kivclass *s_class = nullptr;

// The text the inspector shows for the first inlet and the first outlet.
constexpr const char kAssist[] = " Outputs bang When Patcher Window is Loaded";
// assist messages: 1 an inlet, 2 an outlet.
constexpr long kAssistInlet = 1;
constexpr long kAssistOutlet = 2;
// The size of the text buffer assist methods are given.
constexpr size_t kAssistBytes = 512;

void loadbang_loadbang(t_loadbang *x)
{
    // Holding Command and Shift while a patcher opens keeps its loadbang
    // objects quiet, unless the application setting forbids it.
    if (g_kiv_hooks.modifiers_commandshift() && !g_kiv_hooks.noloadbangdisable_get())
        return;
    outlet_bang(x->outlet);
}

void loadbang_bang(t_loadbang *x)
{
    outlet_bang(x->outlet);
}

void loadbang_assist(t_loadbang *, void *, long m, long a, char *s)
{
    if ((m == kAssistInlet || m == kAssistOutlet) && a == 0) {
        std::strncpy(s, kAssist, kAssistBytes - 1);
        s[kAssistBytes - 1] = '\0';
    }
}

} // namespace

extern "C" {

void loadbang_queueobject(object *patcher)
{
    if (!patcher)
        return;
    set_next(patcher, s_head);
    s_head = patcher;
}

void loadbang_deleteobject(object *patcher)
{
    if (!patcher)
        return;
    if (unlink(&s_head, patcher))
        return;
    if (!s_delivering)
        return;
    if (patcher == s_current) {
        s_current = nullptr;
        return;
    }
    unlink(&s_delivery_next, patcher);
}

void loadbang_clearqueue(void)
{
    if (s_delivering)
        return;
    if (g_kiv_debug)
        post("loadbang_clearqueue");
    s_head = nullptr;
}

void loadbang_dequeue(void)
{
    if (s_delivering)
        return;
    object *p = s_head;
    s_head = nullptr;
    // Reverse in place: the first patcher queued comes first.
    object *previous = nullptr;
    while (p) {
        object *next = next_of(p);
        set_next(p, previous);
        previous = p;
        p = next;
    }
    s_delivering = true;
    if (g_kiv_debug)
        post("loadbang_dequeue...");
    for (p = previous; p; p = s_delivery_next) {
        s_current = p;
        s_delivery_next = next_of(p);
        object_method(p, syms().loadbang);
        if (s_current)
            object_method(p, syms().clean);
    }
    s_current = nullptr;
    s_delivery_next = nullptr;
    s_delivering = false;
}

long loadbang_suspend(void)
{
    if (s_suspended == 0)
        loadbang_clearqueue();
    return ++s_suspended;
}

void loadbang_resume(void)
{
    if (s_suspended <= 0)
        return;
    if (--s_suspended == 0 && !loader_inload())
        loadbang_dequeue();
}

long loadbang_suspendcount(void)
{
    return s_suspended;
}

void loadbang_patcher(object *patcher)
{
    if (!patcher)
        return;
    long result = 0;
    g_kiv_hooks.jpatcher_traverse_flags(patcher, jpatcher_doloadbang, nullptr, &result, 2);
}

long jpatcher_doloadbang(object *patcher, void *)
{
    object_method(patcher, syms().loadbang);
    return 0;
}

long loadbang_initclass(void)
{
    if (s_class)
        return 0;
    kivclass *c = class_new("loadbang", kiv::as_method(loadbang_new), nullptr,
                            sizeof(t_loadbang), nullptr, 0);
    if (!c)
        return -1;
    class_addmethod(c, kiv::as_method(loadbang_loadbang), "loadbang", 0);
    class_addmethod(c, kiv::as_method(loadbang_bang), "bang", 0);
    class_addmethod(c, kiv::as_method(loadbang_bang), "dblclick", A_CANT, 0);
    class_addmethod(c, kiv::as_method(loadbang_assist), "assist", A_CANT, 0);
    class_register(kiv::syms().box, c);
    s_class = c;
    if (object *m = class_getmethod_object(c, gensym("dblclick"))) {
        if (object *label = attribute_new("label", gensym("symbol"), 0, nullptr, nullptr)) {
            object_addattr(m, label);
            object_attr_setsym(m, gensym("label"), gensym("Retrigger"));
        }
    }
    return 0;
}

void *loadbang_new(void)
{
    auto *x = reinterpret_cast<t_loadbang *>(object_alloc(s_class));
    if (x)
        x->outlet = bangout(x);
    return x;
}

} // extern "C"
