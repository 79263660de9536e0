// The "eventreporter" box: reports the current event context into a
// patcher.
#include <mutex>

#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/eventcontext.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/outlet.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

using namespace kiv;

namespace {

// Answers any message with one "event" message that describes the calling thread's current event
// context. The class is registered once, on first need, and instances are allocated from it with
// the object header as first member, which makes the casts between object and eventreporter valid.
// The handler reads the context, finds the top patcher and project from its object, and turns each
// into a symbol, with fallbacks for missing values.
struct eventreporter {
    object ob;
    outlet *out;
};

kivclass *s_class = nullptr;
std::once_flag s_once;

// The value of an attribute that holds one atom of the given type, or
// null when the object has no such attribute or it holds something else.
atom_word attribute_word(object *x, const char *name, short type)
{
    // One atom on the stack is offered as the buffer; the call may point av at another block
    // instead, and only then is there something to free below.
    atom value = {};
    atom *av = &value;
    long ac = 1;
    atom_word w = {};
    w.obj = nullptr;
    if (!x || object_attr_getvalueof(x, gensym(name), &ac, &av) != KIV_ERR_NONE)
        return w;
    // The type is checked before the union is read, so a number is never taken for a pointer.
    if (ac >= 1 && av && av[0].type == type)
        w = av[0].value;
    if (av != &value)
        sysmem_freeptr(av);
    return w;
}

symbol *none()
{
    static symbol *const s = gensym("<none>");
    return s;
}

// A name attribute: "<none>" when there is no object to ask, the fallback
// when its value is missing or empty.
symbol *name_of(object *x, const char *attribute, const char *fallback)
{
    if (!x)
        return none();
    symbol *s = attribute_word(x, attribute, A_SYM).sym;
    // A null symbol and an empty one are treated alike: an empty "filename" gives
    // "patcher_untitled".
    return s && s->name[0] ? s : gensym(fallback);
}

} // namespace

extern "C" {

void eventreporter_init(void)
{
    std::call_once(s_once, [] {
        kivclass *c = class_new("eventreporter", as_method(eventreporter_new), nullptr,
                                sizeof(eventreporter), nullptr, 0);
        if (!c)
            return;
        class_addmethod(c, as_method(eventreporter_anything), "anything", A_GIMME, 0);
        class_register(gensym("box"), c);
        s_class = c;
    });
}

object *eventreporter_new(void)
{
    // Makes sure s_class is set up before the allocation, whoever creates the first instance.
    eventreporter_init();
    auto *x = reinterpret_cast<eventreporter *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    return &x->ob;
}

// The incoming selector and atoms are ignored; the message serves only as a trigger.
void eventreporter_anything(object *ox, symbol *, long, atom *)
{
    auto *x = reinterpret_cast<eventreporter *>(ox);
    constexpr int kAtoms = 6;
    atom out[kAtoms];
    eventcontext *ec = eventcontext_get();
    if (!ec) {
        object_post(ox, "no event context");
        // All six atoms are filled here too, so receivers find each value at the same position in
        // both cases.
        atom_setsym(&out[0], none());
        atom_setsym(&out[1], none());
        atom_setlong(&out[2], 0);
        atom_setsym(&out[3], none());
        atom_setsym(&out[4], none());
        atom_setsym(&out[5], none());
    } else {
        object *obj = ec->ec_object;
        object *top = object_top_patcher(obj);
        object *project = nullptr;
        // The top patcher's "project" attribute comes first; without a top patcher, the context's
        // object counts as the project if that is its class.
        if (top)
            project = attribute_word(top, "project", A_OBJ).obj;
        else if (obj && object_classname(obj) == gensym("project"))
            project = obj;
        atom_setsym(&out[0], gensym(eventcontext_classname(ec->ec_class)));
        atom_setsym(&out[1], gensym(eventcontext_variantname(ec->ec_variant)));
        // The source pointer is sent as a plain number and never dereferenced.
        atom_setlong(&out[2], static_cast<atom_long>(reinterpret_cast<intptr_t>(ec->ec_source)));
        atom_setsym(&out[3], obj ? object_classname(obj) : none());
        atom_setsym(&out[4], name_of(top, "filename", "patcher_untitled"));
        atom_setsym(&out[5], name_of(project, "name", "project_untitled"));
    }
    outlet_anything(x->out, gensym("event"), kAtoms, out);
}

} // extern "C"
