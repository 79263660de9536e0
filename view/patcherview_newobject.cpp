// New object boxes made by the view: the double click on empty canvas and
// the "newobjectbox" of other parts go through the patcher's controller,
// so that the new box is one undo step.
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"
#include "view/patcherview_keycommands.h"

#include "box/box.h"
#include "box/jbox.h"
#include "data/dictionary.h"
#include "files/prefkeys.h"
#include "kernel/atom.h"
#include "kernel/object.h"
#include "kernel/sysmem.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "window/jdesktop.h"

namespace {

using kiv::view::component_of;
using kiv::view::PatcherComponent;

// The creation flags: to the front, selected, placed inside the visible
// area; with patching mechanics and Shift also connected to the selection.
constexpr long kInsertFlags = 81;
constexpr long kInsertConnectFlag = 1024;

symbol *S(const char *s)
{
    return gensym(s);
}

_jpatchercontroller *controller_of_view(object *view)
{
    auto *v = reinterpret_cast<_patcherview *>(view);
    return v && v->pv_patcher
               ? reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(v->pv_patcher))
               : nullptr;
}

} // namespace

extern "C" void patcherview_newobjectbox(object *view, double x, double y)
{
    if (!view)
        return;
    if (x == 0 && y == 0) {
        _jrect visible{0, 0, 0, 0};
        patcherview_getvisiblecanvasrect(reinterpret_cast<_patcherview *>(view), &visible);
        x = visible.x + visible.width / 2;
        y = visible.y + visible.height / 2;
    }
    patcherview_inserttextobj_autocomplete(view, 0, nullptr, x, y, 0);
}

namespace {

// A box of the class at (x, y) through the controller, its text being
// edited when it has text (beginning with typed, when given); the box, or
// null when none was made.
object *insert_and_edit(object *view, symbol *cls, symbol *typed, double x, double y)
{
    _jpatchercontroller *c = controller_of_view(view);
    if (!c)
        return nullptr;
    PatcherComponent *pc = component_of(reinterpret_cast<_patcherview *>(view));
    char text[] = "";
    if (pc && pc->getEditBox())
        pc->endEditBox();
    // Numbers as float atoms: text written with "%.2f" would follow the
    // C locale and read back wrong under a comma locale.
    _dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    atom position[2];
    atom_setfloat(position, x);
    atom_setfloat(position + 1, y);
    dictionary_appendatoms(d, S("patching_position"), 2, position);
    dictionary_appendsym(d, S("kivclass"), cls);
    dictionary_appendlong(d, S("orderfront"), 1);
    jpatchercontroller_setkeepnewobjects(c, 1);
    patcherview_doinsert(view, d);
    object_free(d);
    object *made = nullptr;
    _jpatcher *p = c->c_patcher;
    long n = 0;
    atom *boxes = nullptr;
    if (p && jpatcher_getnewobjects(p, &n, &boxes) == 0 && boxes) {
        if (n > 0)
            made = static_cast<object *>(atom_getobj(boxes));
        sysmem_freeptr(boxes);
    }
    pc = component_of(reinterpret_cast<_patcherview *>(view));
    if (made && pc && jbox_isbox(made) && reinterpret_cast<_jbox *>(made)->b_textfield) {
        char *initial = typed && typed->name ? const_cast<char *>(typed->name) : text;
        pc->beginEditBox(made, initial);
    }
    jpatchercontroller_setkeepnewobjects(c, 0);
    if (p)
        jpatcher_endlognewobjects(p);
    return made;
}

} // namespace

extern "C" object *patcherview_inserttextobj_autocomplete(object *view, long count, atom *atoms,
                                                          double x, double y, long completion)
{
    // Completion opens with the completion popup, which comes later.
    (void)completion;
    return insert_and_edit(view, S("newobj"), count > 0 && atoms ? atom_getsym(atoms) : nullptr,
                           x, y);
}

extern "C" void patcherview_insertobj(object *view, double x, double y, object *, atom *,
                                      long count, atom *args)
{
    symbol *cls = count > 0 && args ? atom_getsym(args) : nullptr;
    if (view && cls && cls != S(""))
        insert_and_edit(view, cls, nullptr, x, y);
}

extern "C" long patcherview_doinsert(object *view, _dictionary *box)
{
    _jpatchercontroller *c = controller_of_view(view);
    if (!c || !box)
        return -1;
    _dictionary *wrapper = dictionary_new();
    if (!wrapper)
        return -1;
    dictionary_appenddictionary(wrapper, S("box"), reinterpret_cast<object *>(box));
    long flags = kInsertFlags;
    if (g_kiv_patchingmechanics && !patcherview_get_presentation(view) &&
        (jkeyboard_getcurrentmodifiers() & KIV_KEYMOD_SHIFT))
        flags |= kInsertConnectFlag;
    jpatchercontroller_setautoeditnextbox(c);
    jpatchercontroller_setpatcherview(c, view);
    atom a;
    atom_setobj(&a, wrapper);
    const long r = jpatchercontroller_newobjects(c, flags, 1, &a);
    jpatchercontroller_setpatcherview(c, nullptr);
    // The box dictionary stays the caller's.
    dictionary_chuckentry(wrapper, S("box"));
    object_free(wrapper);
    return r;
}
