// The view's way to the floating inspector. Main thread.
#include "view/patcherview_inspector.h"

#include "kiv.h"
#include "dataview/inspectorcontroller.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/sysmem.h"
#include "view/patcherview_commands.h"

extern "C" {

void patcherview_inspector(_patcherview *x, long count, atom *boxes)
{
    // Zero is let through on purpose: it stands for the patcher itself, and only a negative count
    // is refused.
    if (!x || count < 0)
        return;
    // The controller has to be set up on the boxes before the window is shown; when there is none,
    // no window opens.
    object *c = inspectorcontroller_setup(&x->pv_ob, count, boxes, 0);
    if (!c)
        return;
    // With nothing named the controller shows the patcher itself.
    if (count == 0)
        inspectorcontroller_checkselection(c, 0);
    inspectorcontroller_vis(c, 0);
}

long patcherview_dialog(_patcherview *x, symbol *, long, atom *, atom *rv)
{
    if (!x)
        return 0;
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(&x->pv_ob, gensym("selectedboxes"), &ac, &av);
    // A null array passes zero whatever ac holds, which leads to the patcher's own attributes.
    patcherview_inspector(x, av ? ac : 0, av);
    // The attribute's atoms belong to this caller and are freed only once the inspector has read
    // them.
    if (av)
        sysmem_freeptr(av);
    if (rv)
        atom_setlong(rv, 1);
    return 1;
}

long patcherview_dialog_enable(_patcherview *x, symbol *)
{
    if (!x)
        return 0;
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(&x->pv_ob, gensym("selectedboxes"), &ac, &av);
    // Only the count matters here, but the atoms still have to be freed.
    if (av)
        sysmem_freeptr(av);
    return ac > 0;
}

} // extern "C"

namespace kiv::view {

void add_inspector_command(kivclass *c)
{
    patcherview_addcommand(c, as_method(patcherview_dialog), as_method(patcherview_dialog_enable),
                           "dialog", 0);
    class_addmethod(c, as_method(patcherview_inspector), "inspector", A_CANT, 0);
}

} // namespace kiv::view
