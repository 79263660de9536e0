// thispatcher and pcontrol: messages to the patcher an object lives in, and
// to the patchers its outlet feeds.
#include "objects/thispatcher.h"

#include "data/binbuf.h"
#include "files/loader.h"
#include "kernel/method_cast.h"
#include "kernel/qelem.h"
#include "objects/objects_internal.h"
#include "patcher/jpatcher.h"

#include <cstddef>
#include <cstdint>

using kiv::as_method;
using namespace kiv::objects;

namespace {

symbol *sym(const char *text)
{
    return gensym(text);
}

// ---- thispatcher -------------------------------------------------------------

kivclass *s_thispatcher_class;

// The slots "g_thispatcher_out" and "g_thispatcher_out2" are bound to.
// Whatever sends to a name a user typed (pack's, grab's and the number
// boxes' "send") reads the name's binding as an object header, so each
// slot is laid out as one whose magic word never matches: such a send is
// refused as a corrupt object instead of reading past an 8-byte slot. The
// outlet comes first, where the patcher's handlers read it.
struct answer_slot {
    void *out;
    ptr_int magic;
    void *inlets;
    void *outlets;
};
static_assert(offsetof(answer_slot, out) == 0 && sizeof(answer_slot) >= sizeof(object),
              "a slot must be readable as an object header");
answer_slot s_out_slot;
answer_slot s_out2_slot;

void **slot_of(const char *name)
{
    return static_cast<void **>(sym(name)->thing);
}

// Runs on the main thread: the patcher's handlers find the answer outlets
// in the slots for the length of this one call. A handler may itself make
// a thispatcher call, so the slots get back what they held before.
void thispatcher_run(thispatcherobj *x, symbol *s, short ac, atom *av)
{
    auto *patcher = weakref_get(x->patcher);
    if (!patcher || !s)
        return;
    void **out = slot_of("g_thispatcher_out");
    void **out2 = slot_of("g_thispatcher_out2");
    void *saved = out ? *out : nullptr;
    void *saved2 = out2 ? *out2 : nullptr;
    if (out)
        *out = x->left;
    if (out2)
        *out2 = x->right;
    // A patcher's own background colour is the one shown while locked.
    symbol *selector = s == sym("bgcolor") ? sym("locked_bgcolor") : s;
    typedmess(patcher, selector, ac, av);
    if (out)
        *out = saved;
    if (out2)
        *out2 = saved2;
}

void thispatcher_anything(thispatcherobj *x, symbol *s, long ac, atom *av)
{
    const short n = short(ac);
    const bool main = systhread_ismainthread();
    if (s == sym("window")) {
        // Older patcher text sends its window messages while the patcher is
        // read: they must act then, before the window opens.
        if (sym("#Q")->thing == &x->ob) {
            if (main)
                thispatcher_run(x, s, n, av);
            else
                defer_medium(x, as_method(thispatcher_run), s, n, av);
        } else {
            defer_low(x, as_method(thispatcher_run), s, n, av);
        }
        return;
    }
    // These replace or free the patcher (and with it this object): never
    // while the caller is still inside it.
    if (s == sym("replace") || s == sym("patcher") || s == sym("wclose")) {
        defer_low(x, as_method(thispatcher_run), s, n, av);
        return;
    }
    if (main)
        thispatcher_run(x, s, n, av);
    else
        defer_medium(x, as_method(thispatcher_run), s, n, av);
}

void *thispatcher_new(symbol *)
{
    auto *x = reinterpret_cast<thispatcherobj *>(object_alloc(s_thispatcher_class));
    if (!x)
        return nullptr;
    auto *p = static_cast<object *>(sym("#P")->thing);
    if (jpatcher_is(p))
        x->patcher = weakref_new(p);
    x->right = outlet_new(x, nullptr);
    x->left = outlet_new(x, nullptr);
    // The "#Q" messages of older patcher text that follow reach this one.
    sym("#Q")->thing = &x->ob;
    return x;
}

void thispatcher_free(thispatcherobj *x)
{
    // A freed object must not stay the receiver of "#Q".
    if (sym("#Q")->thing == &x->ob)
        sym("#Q")->thing = nullptr;
    weakref_free(x->patcher);
    x->patcher = nullptr;
}

// Ends this object's "#Q" messages; another thispatcher made since holds
// the name for its own, which this one's "end" must not take away.
void thispatcher_end(thispatcherobj *x)
{
    if (sym("#Q")->thing == &x->ob)
        sym("#Q")->thing = nullptr;
}

void thispatcher_savewindow(thispatcherobj *x, atom_long on)
{
    x->savewindow = on ? 1 : 0;
}

void thispatcher_save(thispatcherobj *x, void *buffer)
{
    auto *b = static_cast<binbuf *>(buffer);
    if (!b)
        return;
    binbuf_vinsert(b, "ss", sym("#N"), sym("thispatcher"));
    if (x->savewindow) {
        if (object *p = weakref_get(x->patcher))
            object_method(p, sym("savewindow"), b, sym("#Q"));
        binbuf_vinsert(b, "ssl", sym("#Q"), sym("savewindow"), 1);
    }
    binbuf_vinsert(b, "ss", sym("#Q"), sym("end"));
}

void thispatcher_assist(thispatcherobj *, void *, long kind, long index, char *dst)
{
    if (kind == kAssistInlet)
        assist_text(dst, " Messages (write,dispose,etc.) to Send to Patcher");
    else if (index == 0)
        assist_text(dst, " Output From window info Messages");
    else
        assist_text(dst, " Pathname If patcher Is a File");
}

// ---- pcontrol ----------------------------------------------------------------

kivclass *s_pcontrol_class;

// Every message waits for a low-priority pass of the main thread.
void pcontrol_defer(pcontrolobj *x, method fn, symbol *s, long ac, atom *av)
{
    defer_low(x, fn, s, short(ac), av);
}

// The patchers fed by the outlet: inlets whose owner is of the class of
// the pcontrol's own patcher.
void pcontrol_tell(pcontrolobj *x, const char *selector, void *a1, void *a2)
{
    outlet_msg(x->out, x->patcherclass, sym(selector), a1, a2);
}

void pcontrol_doenable(pcontrolobj *x, symbol *, short ac, atom *av)
{
    atom rock[2];
    atom_setlong(&rock[0], ac > 0 ? atom_getlong(av) : 0);
    atom_setlong(&rock[1], ac > 1 ? atom_getlong(av + 1) : 0);
    pcontrol_tell(x, "setrock", reinterpret_cast<void *>(intptr_t(2)), rock);
}

void pcontrol_enable(pcontrolobj *x, atom_long value, atom_long recurse)
{
    atom av[2];
    atom_setlong(&av[0], value);
    atom_setlong(&av[1], recurse);
    pcontrol_defer(x, as_method(pcontrol_doenable), sym("enable"), 2, av);
}

void pcontrol_doopen(pcontrolobj *x, symbol *, short, atom *)
{
    pcontrol_tell(x, "dblclick", nullptr, nullptr);
}

void pcontrol_doclose(pcontrolobj *x, symbol *, short, atom *)
{
    pcontrol_tell(x, "wclose", nullptr, nullptr);
}

void pcontrol_open(pcontrolobj *x, symbol *s, long, atom *)
{
    pcontrol_defer(x, as_method(pcontrol_doopen), s, 0, nullptr);
}

void pcontrol_close(pcontrolobj *x, symbol *s, long, atom *)
{
    pcontrol_defer(x, as_method(pcontrol_doclose), s, 0, nullptr);
}

void pcontrol_doload(pcontrolobj *, symbol *s, short ac, atom *av)
{
    if (ac < 1 || !av || av[0].type != A_SYM || !av[0].value.sym)
        return;
    const long vis = s == sym("shroud") ? 0 : 1;
    const long unique = s == sym("loadunique") ? 1 : 0;
    nameload_unique(av[0].value.sym->name, ac - 1, av + 1, vis, unique);
}

void pcontrol_load(pcontrolobj *x, symbol *s, long ac, atom *av)
{
    pcontrol_defer(x, as_method(pcontrol_doload), s, ac, av);
}

// The help lookup of a class name belongs to the documentation layer,
// which does not exist yet: the message is taken and nothing opens.
void pcontrol_dohelp(pcontrolobj *, symbol *, short, atom *) {}

void pcontrol_help(pcontrolobj *x, symbol *name)
{
    atom a;
    atom_setsym(&a, name ? name : sym(""));
    pcontrol_defer(x, as_method(pcontrol_dohelp), sym("help"), 1, &a);
}

void *pcontrol_new(symbol *)
{
    auto *x = reinterpret_cast<pcontrolobj *>(object_alloc(s_pcontrol_class));
    if (!x)
        return nullptr;
    auto *p = static_cast<object *>(sym("#P")->thing);
    x->patcherclass = jpatcher_is(p) ? object_classname(p) : sym("jpatcher");
    x->out = outlet_new(x, nullptr);
    return x;
}

void pcontrol_assist(pcontrolobj *, void *, long kind, long, char *dst)
{
    if (kind == kAssistInlet)
        assist_text(dst, " Control Message to Send to Patcher Window");
    else
        assist_text(dst, " Connect to Inlet of Patcher to be Controlled");
}

} // namespace

extern "C" {

void thispatcher_initclass(void)
{
    if (!sym("g_thispatcher_out")->thing)
        sym("g_thispatcher_out")->thing = &s_out_slot;
    if (!sym("g_thispatcher_out2")->thing)
        sym("g_thispatcher_out2")->thing = &s_out2_slot;
    if (s_thispatcher_class)
        return;
    kivclass *c = class_new("thispatcher", as_method(thispatcher_new), as_method(thispatcher_free),
                            sizeof(thispatcherobj), nullptr, 0);
    class_addmethod(c, as_method(thispatcher_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(thispatcher_end), "end", 0);
    class_addmethod(c, as_method(thispatcher_savewindow), "savewindow", A_LONG, 0);
    class_addmethod(c, as_method(thispatcher_save), "save", A_CANT, 0);
    class_addmethod(c, as_method(thispatcher_assist), "assist", A_CANT, 0);
    class_register(sym("box"), c);
    s_thispatcher_class = c;
}

void pcontrol_initclass(void)
{
    if (s_pcontrol_class)
        return;
    kivclass *c =
        class_new("pcontrol", as_method(pcontrol_new), nullptr, sizeof(pcontrolobj), nullptr, 0);
    class_addmethod(c, as_method(pcontrol_enable), "enable", A_LONG, A_DEFLONG, 0);
    class_addmethod(c, as_method(pcontrol_open), "open", A_GIMME, 0);
    class_addmethod(c, as_method(pcontrol_close), "close", A_GIMME, 0);
    class_addmethod(c, as_method(pcontrol_load), "load", A_GIMME, 0);
    class_addmethod(c, as_method(pcontrol_load), "shroud", A_GIMME, 0);
    class_addmethod(c, as_method(pcontrol_load), "loadunique", A_GIMME, 0);
    class_addmethod(c, as_method(pcontrol_help), "help", A_SYM, 0);
    class_addmethod(c, as_method(pcontrol_assist), "assist", A_CANT, 0);
    class_register(sym("box"), c);
    s_pcontrol_class = c;
}

} // extern "C"
