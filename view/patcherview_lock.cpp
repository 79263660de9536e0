// The view's "lock" command and its enabler. Main thread.
#include "view/patcherview_lock.h"

#include "app/menus.h"
#include "kernel/attr.h"
#include "kernel/method_cast.h"
#include "view/patcherview_commands.h"

extern "C" {

long patcherview_lock(_patcherview *x, symbol *, long, atom *, atom *)
{
    if (!x)
        return 0;
    object *view = &x->pv_ob;
    // Going through the attribute leaves the change to its setter; pv_locked is read again below,
    // so the check mark shows the state the view really ended up with.
    object_attr_setlong(view, gensym("locked"), x->pv_locked ? 0 : 1);
    jmenu_command_setstate(gensym("lock"), x->pv_locked);
    return 0;
}

long patcherview_lock_enable(_patcherview *x, symbol *)
{
    // Without a view the mark stays as it was, and the command is enabled all the same.
    if (x)
        jmenu_command_setstate(gensym("lock"), x->pv_locked);
    return 1;
}

} // extern "C"

namespace kiv::view {

void add_lock_command(kivclass *c)
{
    patcherview_addcommand(c, as_method(patcherview_lock), as_method(patcherview_lock_enable),
                           "lock", 0);
}

} // namespace kiv::view
