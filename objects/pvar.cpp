// pvar: a named box of the patcher reached without patch cords.
#include "objects/pvar.h"

#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/outlet_internal.h"
#include "objects/objects_internal.h"
#include "patcher/jpatcher.h"

using kiv::as_method;
using namespace kiv::objects;

namespace {

symbol *sym(const char *text)
{
    return gensym(text);
}

bool is_empty(symbol *s)
{
    return !s || !s->name || !s->name[0];
}

const char *text_of(symbol *s)
{
    return s && s->name ? s->name : "";
}

kivclass *s_pvar_class;

_jpatcher *patcher_of(pvarobj *x)
{
    object *p = weakref_get(x->patcher);
    return jpatcher_is(p) ? reinterpret_cast<_jpatcher *>(p) : nullptr;
}

// The object of the box that carries the pvar's name now, or null. The
// pvar's own box does not count: it would send every message to itself.
object *named_object(pvarobj *x)
{
    _jpatcher *p = patcher_of(x);
    if (!p || is_empty(x->name))
        return nullptr;
    _jbox *b = jpatcher_getboxfromvarname(p, x->name);
    if (!b)
        return nullptr;
    object *o = b->b_firstin;
    if (!o)
        o = g_kiv_hooks.jbox_get_object ? g_kiv_hooks.jbox_get_object(&b->b_ob) : &b->b_ob;
    return o == &x->ob ? nullptr : o;
}

// True when the outlet is still one of the object's: an object may drop
// an outlet while it lives.
bool owns_outlet(object *o, void *out)
{
    for (outlet *each = o->outlets; each; each = each->next)
        if (each == out)
            return true;
    return false;
}

void pvar_disconnect(pvarobj *x)
{
    if (g_kiv_debug)
        post("disconnect %s", text_of(x->name));
    // A freed object took its outlets and their connections with it.
    object *o = weakref_get(x->connected);
    weakref_free(x->connected);
    x->connected = nullptr;
    for (atom_long i = 0; i < x->outcount; i++) {
        if (!x->sources || !x->sources[i])
            continue;
        if (o && owns_outlet(o, x->sources[i]))
            outlet_rm(static_cast<outlet *>(x->sources[i]), static_cast<object *>(x->outs[i]));
        x->sources[i] = nullptr;
    }
}

void pvar_connect(pvarobj *x, object *o)
{
    if (g_kiv_debug)
        post("pvar_connect %s", text_of(x->name));
    if (x->connected)
        pvar_disconnect(x);
    x->connected = weakref_new(o);
    // Without the reference a later disconnect could not tell whether the
    // outlets still exist: relay nothing rather than risk it.
    if (!x->connected)
        return;
    atom_long i = 0;
    for (outlet *each = o->outlets; each && i < x->outcount; each = each->next, i++) {
        // A typed outlet may refuse the connection; then nothing is relayed.
        if (outlet_add(each, static_cast<object *>(x->outs[i])) == 0)
            x->sources[i] = each;
    }
    x->pending = 0;
}

void *pvar_new(symbol *, long ac, atom *av)
{
    auto *x = reinterpret_cast<pvarobj *>(object_alloc(s_pvar_class));
    if (!x)
        return nullptr;
    x->name = sym("");
    x->outcount = 1;
    auto *p = static_cast<object *>(sym("#P")->thing);
    if (jpatcher_is(p)) {
        x->patcher = weakref_new(p);
        object_method(p, sym("addpvar"), x);
    }
    if (ac > 0 && av) {
        if (av[0].type == A_LONG) {
            x->outcount = av[0].value.integer;
        } else if (av[0].type == A_SYM) {
            x->name = av[0].value.sym ? av[0].value.sym : sym("");
            if (ac > 1 && av[1].type == A_LONG)
                x->outcount = av[1].value.integer;
        }
    }
    // A count far beyond any named object's outlets is as bad as a negative
    // one: taken as given it asked for arrays and outlets by the billion.
    if (x->outcount < 0 || x->outcount > PVAR_OUTLETS_MAX) {
        object_error(&x->ob, "pvar: bad outlet count argument");
        x->outcount = 0;
    }
    if (x->outcount > 0) {
        const long bytes = long(sizeof(void *) * size_t(x->outcount));
        x->sources = static_cast<void **>(sysmem_newptrclear(bytes));
        x->outs = static_cast<void **>(sysmem_newptrclear(bytes));
        if (!x->sources || !x->outs) {
            freeobject(&x->ob);
            return nullptr;
        }
        // The outlet made last is the leftmost.
        for (atom_long i = x->outcount - 1; i >= 0; i--)
            x->outs[i] = outlet_new(x, nullptr);
    }
    if (!is_empty(x->name)) {
        if (object *o = named_object(x))
            pvar_connect(x, o);
        else
            x->pending = 1;
    }
    return x;
}

void pvar_free(pvarobj *x)
{
    if (x->connected)
        pvar_disconnect(x);
    sysmem_freeptr(x->sources);
    sysmem_freeptr(x->outs);
    x->sources = nullptr;
    x->outs = nullptr;
    x->outcount = 0;
    if (object *p = weakref_get(x->patcher))
        object_method(p, sym("deletepvar"), x);
    weakref_free(x->patcher);
    x->patcher = nullptr;
}

// Every message goes to the named object inside the kernel's send guard:
// two pvars naming each other's boxes call each other with no outlet send
// between, and would otherwise recurse until the stack ran out.
void pvar_deliver(pvarobj *x, symbol *s, long ac, atom *av)
{
    if (object *o = named_object(x))
        kiv::outlet_lend(&x->ob, o, nullptr, nullptr, s, short(ac), av);
}

void pvar_int(pvarobj *x, atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    pvar_deliver(x, sym("int"), 1, &a);
}

void pvar_float(pvarobj *x, double v)
{
    atom a;
    atom_setfloat(&a, v);
    pvar_deliver(x, sym("float"), 1, &a);
}

void pvar_bang(pvarobj *x)
{
    pvar_deliver(x, sym("bang"), 0, nullptr);
}

void pvar_list(pvarobj *x, symbol *, long ac, atom *av)
{
    pvar_deliver(x, sym("list"), ac, av);
}

// "anything" and "preset" keep their selector.
void pvar_anything(pvarobj *x, symbol *s, long ac, atom *av)
{
    pvar_deliver(x, s, ac, av);
}

void pvar_loadbang(pvarobj *x)
{
    if (!x->pending)
        return;
    if (g_kiv_debug)
        post("pvar_loadbang %s", text_of(x->name));
    if (object *o = named_object(x))
        pvar_connect(x, o);
}

void pvar_setname(pvarobj *x, symbol *s)
{
    if (!s)
        s = sym("");
    if (s == x->name)
        return;
    if (x->connected)
        pvar_disconnect(x);
    x->name = s;
    if (object *o = named_object(x))
        pvar_connect(x, o);
}

void pvar_assist(pvarobj *x, void *, long kind, long index, char *dst)
{
    const char *state = named_object(x) ? "Connected" : "Disconnected";
    if (kind == kAssistInlet) {
        assist_text(dst, "Messages for Object %s (%s)", text_of(x->name), state);
        return;
    }
    bool in_use = index >= 0 && index < x->outcount && x->sources && x->sources[index] &&
                  weakref_get(x->connected);
    assist_text(dst, "Object %s (%s) output %ld (%s)", text_of(x->name), state, index + 1,
                in_use ? "In Use" : "Not In Use");
}

} // namespace

extern "C" {

long pvar_connectsym(pvarobj *x, symbol *name)
{
    if (x && name && name == x->name)
        if (object *o = named_object(x))
            pvar_connect(x, o);
    return 0;
}

long pvar_disconnectsym(pvarobj *x, symbol *name)
{
    if (x && name && name == x->name && x->connected)
        pvar_disconnect(x);
    return 0;
}

void pvar_initclass(void)
{
    if (s_pvar_class)
        return;
    kivclass *c = class_new("pvar", as_method(pvar_new), as_method(pvar_free), sizeof(pvarobj),
                            nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(pvar_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(pvar_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(pvar_bang), "bang", 0);
    class_addmethod(c, as_method(pvar_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(pvar_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(pvar_anything), "preset", A_GIMME, 0);
    class_addmethod(c, as_method(pvar_loadbang), "loadbang", 0);
    class_addmethod(c, as_method(pvar_setname), "setname", A_DEFSYM, 0);
    class_addmethod(c, as_method(pvar_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(pvar_connectsym), "pvar_connectsym", A_CANT, 0);
    class_addmethod(c, as_method(pvar_disconnectsym), "pvar_disconnectsym", A_CANT, 0);
    class_register(sym("box"), c);
    s_pvar_class = c;
}

} // extern "C"
