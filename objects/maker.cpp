// The object maker's message table.
#include "objects/maker.h"
#include "objects/dict.h"

#include "box/jinout.h"
#include "files/loader.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/legacy.h"
#include "kernel/legacy2.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "objects/lists.h"
#include "objects/numbers.h"
#include "objects/opened.h"
#include "objects/preset.h"
#include "objects/routing.h"
#include "objects/setclock.h"

using kiv::as_method;

namespace {

// The constructors are called with converted arguments: integers as
// pointer-size integers, floats as doubles, symbols as pointers. Each
// wrapper has exactly the type the maker calls it through.

void *make_anything(symbol *s, long ac, atom *av)
{
    return newload(s, ac, av);
}

void *make_vpatcher(long left, long top, long right, long bottom)
{
    return vpatcher_new(static_cast<short>(left), static_cast<short>(top),
                        static_cast<short>(right), static_cast<short>(bottom));
}

void *make_real(double value)
{
    return real_new(value);
}

void *make_opened(symbol *type, symbol *patchername)
{
    return opened_new(type, patchername);
}

// "seq" and "stripnote" belong to the MIDI objects, which are not built
// yet: they make nothing.
void *make_nothing(symbol *, long, atom *)
{
    return nullptr;
}

void *make_stripnote()
{
    return nullptr;
}

void *make_vpreset(long count)
{
    return vpreset_new(count);
}

// Installed before main, so the kernel finds them when it makes the maker
// and starts its object extensions (this file is always linked).
struct InstallQnew {
    InstallQnew()
    {
        g_kiv_hooks.c_qnew = c_qnew;
        g_kiv_hooks.dictobj_initclass = dictobj_initclass;
    }
} s_install;

} // namespace

extern "C" {

void c_qnew(void)
{
    c_new(gensym("#N"), nullptr, sizeof(object), 0, 0);
    // The order matters: the kernel treats the entries after the first two
    // as constructors of built-in legacy classes.
    c_addmess(as_method(make_anything), gensym("anything"), A_GIMME, 0);
    c_addmess(as_method(make_vpatcher), gensym("vpatcher"), A_LONG, A_LONG, A_LONG, A_LONG, 0);
    c_addmess(as_method(qpicture_new), gensym("picture"), A_GIMME, 0);
    c_addmess(as_method(comlet_new), gensym("comlet"), A_GIMME, 0);
    c_addmess(as_method(make_real), gensym("f"), A_DEFFLOAT, 0);
    c_addmess(as_method(make_real), gensym("float"), A_DEFFLOAT, 0);
    c_addmess(as_method(unpack_new), gensym("unpack"), A_GIMME, 0);
    c_addmess(as_method(swap_new), gensym("swap"), A_GIMME, 0);
    c_addmess(as_method(fswap_new), gensym("fswap"), A_GIMME, 0);
    c_addmess(as_method(select_new), gensym("select"), A_GIMME, 0);
    c_addmess(as_method(select_new), gensym("sel"), A_GIMME, 0);
    c_addmess(as_method(vtable_new), gensym("vtable"), A_GIMME, 0);
    c_addmess(as_method(make_nothing), gensym("seq"), A_GIMME, 0);
    c_addmess(as_method(make_stripnote), gensym("stripnote"), 0);
    c_addmess(as_method(setclock_new), gensym("setclock"), A_GIMME, 0);
    c_addmess(as_method(make_opened), gensym("opened"), A_DEFSYM, A_DEFSYM, 0);
    c_addmess(as_method(make_vpreset), gensym("vpreset"), A_DEFLONG, 0);
}

messlist *qnew_getclass(void)
{
    return nullptr;
}

long objectmaker_init(void)
{
    if (!g_kiv_qnewobj)
        return -1;
    gensym("#N")->thing = g_kiv_qnewobj;
    return 0;
}

void *vtable_new(symbol *, long ac, atom *av)
{
    return newload(gensym("table"), ac, av);
}

void *qpicture_new(symbol *, long, atom *)
{
    return object_new_typed(gensym("nobox"), gensym("picture"), 0, nullptr);
}

} // extern "C"
