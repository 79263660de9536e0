// Stand-ins of patcher services not built yet, which the boxes' drops,
// quick reference and help messages call: the controller's undoable
// creation of boxes and cords (performed, recorded nothing) and the help
// service (does nothing). Their owners replace this file.
#include "box/box.h"
#include "data/dictionary.h"
#include "kernel/kernel.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatchercontroller.h"

extern "C" {

long jpatchercontroller_connectobjects(_jpatchercontroller *, _jbox *src, long outlet,
                                       _jbox *dst, long inlet, symbol *)
{
    if (!src || !dst || src->b_patcher != dst->b_patcher || !src->b_patcher)
        return -1;
    auto *p = reinterpret_cast<_jpatcher *>(src->b_patcher);
    if (jpatcher_getpatchline(p, src, outlet, dst, inlet))
        return 0;
    return jpatcher_connectobj(p, src, outlet, dst, inlet, 0, 0, 0);
}

long jpatchercontroller_newobjects(_jpatchercontroller *x, long, long count, atom *av)
{
    if (!x || !x->c_patcher || count <= 0 || !av)
        return -1;
    long made = 0;
    for (long i = 0; i < count; i++) {
        atom result;
        if (jpatcher_newobject(x->c_patcher, gensym("newobject"), 1, av + i, &result) == 0 &&
            atom_getobj(&result))
            made++;
    }
    return made ? 0 : -1;
}

long jpatchercontroller_applyboxprototype(_jpatchercontroller *, _jbox *, symbol *, object *)
{
    return -1;
}

void object_openhelp(object *) {}
void object_openrefpage(object *) {}
void object_openquery(object *) {}

} // extern "C"
