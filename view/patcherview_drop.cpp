// File drags over a view, passed on to its owner, which decides what it
// does with files: "isinterestedinfiledrag", "dragenter", "dragmove",
// "dragexit" and "dropfiles", each (point, count, atoms). Main thread.
#include "view/patcherview_commands.h"

#include "box/jbox_drag_internal.h"
#include "graphics/jgraphics.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/smallutils.h"
#include "view/patcherview_internal.h"

namespace kiv::view {

namespace {

using V = _patcherview;

long pv_isinterestedinfiledrag(V *x, const _jpoint *pt, long ac, atom *av)
{
    object *owner = owner_of(x);
    if (!owner)
        return 0;
    if (my_object_getmethod(owner, gensym("isinterestedinfiledrag")))
        return kiv_box::drag_call<long>(owner, "isinterestedinfiledrag", &x->pv_ob, pt, ac, av);
    return my_object_getmethod(owner, gensym("dropfiles")) ? 1 : 0;
}

// The owner's method of the same name, when it has one.
template <const char *Name>
void pass_on(V *x, const _jpoint *pt, long ac, atom *av)
{
    if (object *owner = owner_of(x))
        kiv_box::drag_call<void>(owner, Name, &x->pv_ob, pt, ac, av);
}

constexpr char kDragEnter[] = "dragenter";
constexpr char kDragMove[] = "dragmove";
constexpr char kDragExit[] = "dragexit";
constexpr char kDropFiles[] = "dropfiles";

} // namespace

void add_drop_messages(kivclass *c)
{
    class_addmethod(c, as_method(pv_isinterestedinfiledrag), "isinterestedinfiledrag", A_CANT,
                    0);
    class_addmethod(c, as_method(pass_on<kDragEnter>), kDragEnter, A_CANT, 0);
    class_addmethod(c, as_method(pass_on<kDragMove>), kDragMove, A_CANT, 0);
    class_addmethod(c, as_method(pass_on<kDragExit>), kDragExit, A_CANT, 0);
    class_addmethod(c, as_method(pass_on<kDropFiles>), kDropFiles, A_CANT, 0);
}

} // namespace kiv::view
