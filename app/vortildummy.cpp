// The matrix family's placeholder: loads the family on first use.
#include "app/vortildummy.h"

#include "files/filetype.h"
#include "files/locatefile.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

#include <cstring>

namespace {

// Static storage aside, an instance starts with loaded at 0, which vortildummy_new sets, and
// vortildummy_anything sets it to 1 once and does not set it back.
struct t_vortildummy {
    object ob;
    char loaded; // the family has bound "vortil" to its own object
};

// Null until vortildummy_initclass has registered the class; until then vortildummy_new can make
// no placeholder.
kivclass *s_class = nullptr;

// External bundles: the type-list bit of 'kvXT'.
constexpr long kExternalTypes = 2;

symbol *vortil()
{
    return gensym("vortil");
}

void forward(object *to, symbol *s, long ac, atom *av)
{
    typedmess(to, s, short(ac), av);
}

// Finds the family's external and makes one object of it, which binds
// "vortil"; true when "vortil" then names another object.
bool load_family(t_vortildummy *x)
{
    char name[KIV_PATH_BUFSIZE];
    std::strncpy(name, "vrt.matrix", sizeof name);
    filetype types[TYPELIST_MAKE_MAX];
    short count = 0;
    typelist_make(types, kExternalTypes, &count);
    pathid vol = 0;
    filetype type = 0;
    // A family that is not found fails quietly here, before an object is made; one that is found
    // but does not bind is posted below.
    if (locatefile_extended(name, &vol, &type, types, count) != 0)
        return false;
    object *matrix =
        static_cast<object *>(object_new_typed(gensym("box"), gensym("vrt.matrix"), 0, nullptr));
    // While the placeholder is bound, "vortil" names x itself, so a non-null binding alone does
    // not show that the family took over.
    bool bound = vortil()->thing && vortil()->thing != x;
    if (!bound)
        post("vortildummy: could not initialize Vortil");
    // This instance was made only for its side effect. The binding has to outlast it, since the
    // caller forwards to the bound object after this returns.
    if (matrix)
        object_free(matrix);
    return bound;
}

// Receives the messages sent to the placeholder. A failed load leaves loaded at 0, so that message
// is dropped and the next one tries again; the message that triggers a successful load is
// forwarded as well.
void *vortildummy_anything(t_vortildummy *x, symbol *s, long ac, atom *av)
{
    if (x->loaded) {
        // The binding is read afresh for each message. Forwarding to x itself would enter this
        // handler again without end.
        if (vortil()->thing && vortil()->thing != x)
            forward(static_cast<object *>(vortil()->thing), s, ac, av);
        return nullptr;
    }
    if (load_family(x)) {
        x->loaded = 1;
        forward(static_cast<object *>(vortil()->thing), s, ac, av);
    }
    return nullptr;
}

} // namespace

extern "C" {

void vortildummy_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("vortildummy", kiv::as_method(vortildummy_new), nullptr,
                            long(sizeof(t_vortildummy)), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, kiv::as_method(vortildummy_anything), "anything", A_GIMME, 0);
    class_register(gensym("nobox"), c);
    s_class = c;
}

object *vortildummy_new(void)
{
    // Returning what is bound, placeholder or family object, lets a repeated vortildummy_bind keep
    // the present binding.
    if (auto *bound = static_cast<object *>(vortil()->thing))
        return bound;
    if (!s_class)
        return nullptr;
    auto *x = reinterpret_cast<t_vortildummy *>(object_alloc(s_class));
    if (x)
        x->loaded = 0;
    return x ? &x->ob : nullptr;
}

void vortildummy_bind(void)
{
    object *x = vortildummy_new();
    if (!x)
        return;
    vortil()->thing = x;
    gensym("vrt")->thing = x;
}

} // extern "C"
