// The view's three notification dispatchers: the patcher's "boxnotify",
// "linenotify" and "patchernotify" decoded and routed to the component,
// and the kernel notifications of the objects the view is attached to.
#include "view/patcherview_internal.h"

#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher.h"

#include <unordered_map>

namespace kiv::view {

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// The notification symbol and object of a notification's atoms, or false.
bool decode(long ac, atom *av, symbol *&what, object *&obj)
{
    if (ac < 2 || !av || atom_gettype(av) != A_SYM || atom_gettype(av + 1) != A_OBJ)
        return false;
    what = atom_getsym(av);
    obj = static_cast<object *>(atom_getobj(av + 1));
    return obj != nullptr;
}

void set_find_qelem(_patcherview *x)
{
    if (x->pv_findqelem)
        qelem_set(static_cast<kiv_qelem *>(x->pv_findqelem));
}

using BoxHandler = void (PatcherComponent::*)(object *);

const std::unordered_map<symbol *, BoxHandler> &box_handlers()
{
    static const std::unordered_map<symbol *, BoxHandler> table = {
        {S("hidden"), &PatcherComponent::boxnotify_hidden},
        {S("canhilite"), &PatcherComponent::boxnotify_canhilite},
        {S("background"), &PatcherComponent::boxnotify_background},
        {S("ignoreclick"), &PatcherComponent::boxnotify_ignoreclick},
        {S("redraw"), &PatcherComponent::boxnotify_redraw},
        {S("redrawcontents"), &PatcherComponent::boxnotify_redrawcontents},
        {S("color"), &PatcherComponent::boxnotify_color},
        {S("textmargins"), &PatcherComponent::boxnotify_textmargins},
        {S("grabfocus"), &PatcherComponent::boxnotify_grabfocus},
        {S("outline"), &PatcherComponent::boxnotify_outline},
        {S("inletoutlet"), &PatcherComponent::boxnotify_inletoutlet},
        {S("presentation"), &PatcherComponent::boxnotify_presentation},
        {S("opaque"), &PatcherComponent::boxnotify_opaque},
        {S("useimagebuffer"), &PatcherComponent::boxnotify_useimagebuffer},
        {S("annotation"), &PatcherComponent::boxnotify_annotation},
        {S("editonclick"), &PatcherComponent::boxnotify_editonclick},
    };
    return table;
}

bool is_text_notification(symbol *s)
{
    for (const char *n : {"textchanged", "textcolor", "readonly", "wordwrap", "useellipsis",
                          "autoscroll", "wantsreturn", "wantstab"})
        if (s == S(n))
            return true;
    return false;
}

void moved_or_resized(_patcherview *x, object *box)
{
    object_notify(box, S("moved_or_resized"), x);
}

using LineHandler = void (PatcherComponent::*)(object *);

const std::unordered_map<symbol *, LineHandler> &line_handlers()
{
    static const std::unordered_map<symbol *, LineHandler> table = {
        {S("linechanged"), &PatcherComponent::linenotify_linechanged},
        {S("color"), &PatcherComponent::linenotify_color},
        {S("hidden"), &PatcherComponent::linenotify_hidden},
        {S("newobject"), &PatcherComponent::linenotify_newobject},
        {S("free"), &PatcherComponent::linenotify_free},
        {S("addwiretap"), &PatcherComponent::linenotify_badge},
        {S("removewiretap"), &PatcherComponent::linenotify_badge},
        {S("pulsate"), &PatcherComponent::linenotify_pulsate},
        {S("watchpoint_gotmessage"), &PatcherComponent::linenotify_watchpoint},
    };
    return table;
}

// Whether the box shows a view of its own inside it.
bool displays_view(object *box)
{
    return zgetfn(box, S("displaycontainingview")) &&
           object_method(box, S("displaycontainingview")) != nullptr;
}

} // namespace

void patcherview_boxnotify(_patcherview *x, symbol *s, long ac, atom *av)
{
    if (!main_thread_or_defer(x, s, ac, av))
        return;
    symbol *what = nullptr;
    object *box = nullptr;
    if (!decode(ac, av, what, box))
        return;
    PatcherComponent *pc = component_of(x);
    if (!pc)
        return;
    if (what == S("patching_rect")) {
        pc->boxnotify_rect(box);
        moved_or_resized(x, box);
    } else if (what == S("varname_set") || what == S("varname_unset")) {
        // Scripting names change nothing in a view.
    } else if (what == S("newobject")) {
        pc->boxnotify_newobject(box);
        object_notify(&x->pv_ob, S("boxnotify_newobject"), box);
        set_find_qelem(x);
    } else if (what == S("free")) {
        pc->boxnotify_free(box);
        object_notify(&x->pv_ob, S("boxnotify_freeobject"), box);
        set_find_qelem(x);
    } else if (what == S("freecontainedview")) {
        if (displays_view(box)) {
            object_method(box, S("freepatcherview"), x);
            if (zgetfn(&x->pv_ob, S("forgetcontainedcomponent")))
                object_method(&x->pv_ob, S("forgetcontainedcomponent"), box);
        }
    } else if (what == S("rebuildcontainedview")) {
        if (displays_view(box))
            object_method(box, S("internalnewpatcherview"), x);
    } else if (what == S("viewvisibilitychanged")) {
        // Boxes that can hold a view of their own come later: nothing here
        // can.
    } else if (what == S("zorder")) {
        pc->boxnotify_zorder(box);
        object_notify(&x->pv_ob, S("boxnotify_zorder"), box);
    } else if (what == S("presentation_rect")) {
        pc->boxnotify_presentation_rect(box);
        moved_or_resized(x, box);
    } else if (what == S("fontchanged") || what == S("showcaption") ||
               what == S("hidecaption")) {
        // Handled by nothing in a view.
    } else if (is_text_notification(what)) {
        pc->boxnotify_text(box, what);
    } else {
        auto it = box_handlers().find(what);
        if (it != box_handlers().end())
            (pc->*(it->second))(box);
    }
}

void patcherview_linenotify(_patcherview *x, symbol *s, long ac, atom *av)
{
    if (!main_thread_or_defer(x, s, ac, av))
        return;
    symbol *what = nullptr;
    object *cord = nullptr;
    if (!decode(ac, av, what, cord))
        return;
    PatcherComponent *pc = component_of(x);
    if (!pc)
        return;
    auto it = line_handlers().find(what);
    if (it != line_handlers().end())
        (pc->*(it->second))(cord);
}

void patcherview_patchernotify(_patcherview *x, symbol *s, long ac, atom *av)
{
    if (!main_thread_or_defer(x, s, ac, av))
        return;
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return;
    symbol *what = atom_getsym(av);
    PatcherComponent *pc = component_of(x);
    object *p = x->pv_patcher;
    if (what == S("redraw") || what == S("snaptogrid")) {
        if (pc)
            pc->getContentComponent()->repaint();
    } else if (what == S("title")) {
        update_title(x);
    } else if (what == S("rect")) {
        if (pc)
            pc->patchernotify_rect();
    } else if (what == S("bgcolor") || what == S("locked_bgcolor")) {
        if (pc)
            pc->patchernotify_bgcolor();
    } else if (what == S("free")) {
        if (pc)
            pc->patchernotify_free();
        object_free(&x->pv_ob);
    } else if (what == S("vis")) {
        patcherview_vis(x);
    } else if (what == S("invis")) {
        patcherview_invis(x);
    } else if (what == S("bglocked")) {
        if (pc)
            pc->patchernotify_bglocked();
    } else if (what == S("imbed")) {
        if (x->pv_window && zgetfn(x->pv_window, S("imbed")))
            object_method(x->pv_window, S("imbed"));
        update_title(x);
    } else if (what == S("toolbarvisible") && p) {
        object_attr_setchar(&x->pv_ob, S("toolbarvisible"),
                            static_cast<char>(object_attr_getlong(p, S("toolbarvisible"))));
    } else if ((what == S("enablehscroll") || what == S("enablevscroll")) && p) {
        object_attr_setlong(&x->pv_ob, what, object_attr_getlong(p, what) ? 1 : 0);
    } else if (what == S("toolbarid") && p) {
        object_attr_setsym(&x->pv_ob, what, kiv::view::toolbarid_for(p, x->pv_frame != nullptr));
    } else if (what == S("obtrusiveerror")) {
        frame_obtrusiveerror(x);
    } else if (what == S("tabschanged")) {
        frame_updatetabs(x);
    } else if (what == S("dirty")) {
        // An edit, an undo or a redo: the window's modified mark follows
        // the view's "dirty".
        touch(x, "dirty");
    }
    // "filepath" and anything else: the frame does not show them yet.
}

kiv_err patcherview_notify(_patcherview *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (!systhread_ismainthread())
        return 0;
    // Marked or cleaned by message or by a save: the window hears it.
    if (msg == S("attr_modified") && sender == x->pv_patcher && data &&
        object_method(static_cast<object *>(data), S("getname")) == S("dirty"))
        touch(x, "dirty");
    // The view's own clients still hear it now: a gesture under way ends
    // with its "enddrag".
    if (msg == S("willfree") && sender == &x->pv_ob)
        if (PatcherComponent *pc = component_of(x))
            pc->cancelGesture();
    if (msg == S("free") && sender) {
        if (weak_get(x->pv_explorertarget) == sender)
            weak_set(&x->pv_explorertarget, nullptr);
        if (sender != &x->pv_ob)
            object_detach_byptr(&x->pv_ob, static_cast<object *>(sender));
    }
    // The patcher tells only its views of an editing transaction; what
    // follows a view (an inspector holding its selection check until the
    // transaction ends) hears it from the view.
    if ((msg == S("begintransaction") || msg == S("endtransaction")) && sender &&
        sender == x->pv_patcher)
        object_notify(&x->pv_ob, msg, nullptr);
    // "begintransaction" and "endtransaction" refresh the undo and redo
    // items of the window's toolbar, which comes with the document windows.
    return 0;
}

} // namespace kiv::view
