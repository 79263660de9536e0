// The inspector's menu and toolbar commands and their enablers, answered
// by its controller (the owner of the inspector's view). Main thread.
#include <cstdio>
#include <cstring>

#include "kiv.h"

#include "box/box.h"
#include "box/jbox_drag.h"
#include "docs/reference/refpage.h"
#include "dataview/inspectorcontroller.h"
#include "dataview/inspectorcontroller_internal.h"
#include "dataview/jcolumn.h"
#include "dataview/jdataview.h"
#include "dataview/jinspector.h"
#include "dataview/jinspector_internal.h"
#include "kernel/attr.h"
#include "kernel/attrstate.h"
#include "kernel/command.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_accessors.h"

using namespace kiv_inspector;

namespace {

using Ctl = InspectorController;

// Header heights the toggle moves between.
constexpr double kHeaderHeight = 24;

// The row the box has selected, or null.
AttrEditor *selected_row(Ctl *x)
{
    // With no inspector box there is nothing to ask. The callers below treat null as "no row", so
    // they need no separate test for a missing box.
    if (!x->inspectorbox)
        return nullptr;
    // Starts as null so that a box that leaves the slot unwritten reads as having no selected row.
    object *row = nullptr;
    object_method(x->inspectorbox, gensym("getselected"), &row);
    return row ? as_editor(row) : nullptr;
}

// Asks the first of the row's objects on behalf of the whole list: with three boxes selected, the
// answer for the first decides for all three. A null row or an empty list gives 0.
long user_settable(AttrEditor *e)
{
    object *first = e ? objectlist_getfirst(e->objects) : nullptr;
    return first && object_attr_usercanset(first, e->name);
}

// Hands the same value back in both ways a caller may look for it, through the result atom and as
// the return value. rv may be null.
long result(atom *rv, long v)
{
    if (rv)
        atom_setlong(rv, v);
    return v;
}

t_jdataview *dv_of(Ctl *x)
{
    return x->inspectorbox ? jinspector_getdataview(x->inspectorbox) : nullptr;
}

// The target counts as usable when the pointer is set and the object still yields a class name.
// Commands that touch the view test this first.
bool target_valid(Ctl *x)
{
    return x->target && object_classname(x->target);
}

// ---- the commands: (controller, name, count, atoms, result)

#define CMD(fn) long fn(Ctl *x, symbol *s, long ac, atom *av, atom *rv)

CMD(c_addattr)
{
    (void)s, (void)ac, (void)av;
    if (x->inspectorbox)
        jinspector_addinstanceattr(x->inspectorbox);
    return result(rv, 1);
}

CMD(c_removeattr)
{
    (void)s, (void)ac, (void)av;
    // The row passed on is the editor's embedded object header, the form the jinspector calls
    // take. Without a selected row nothing is removed and the result is still 1.
    if (AttrEditor *e = selected_row(x))
        jinspector_removeinstanceattr(x->inspectorbox, &e->ob);
    return result(rv, 1);
}

CMD(c_reveal)
{
    (void)s, (void)ac, (void)av;
    if (x->objects)
        objectlist_show(x->objects);
    return result(rv, 1);
}

CMD(c_freeze)
{
    (void)ac, (void)av;
    AttrEditor *e = selected_row(x);
    if (!e)
        return result(rv, 0);
    // Both menu names arrive here and s tells them apart. "unfreeze" passes 0 outright, while
    // "freeze" works as a toggle over the row's whole object list: if one of three objects has the
    // attribute frozen it passes 0, and if none has, it passes 1.
    if (s == gensym("unfreeze"))
        jinspector_freeze(x->inspectorbox, &e->ob, 0);
    else
        jinspector_freeze(x->inspectorbox, &e->ob,
                          objectlist_attr_anyfrozen(e->objects, e->name) ? 0 : 1);
    // The row is redrawn after the state has changed, so that it is drawn from the new state.
    if (t_jdataview *dv = dv_of(x))
        jdataview_redrawrow(dv, e);
    return result(rv, 1);
}

CMD(c_showattrs)
{
    (void)s, (void)ac, (void)av;
    t_jdataview *dv = dv_of(x);
    t_jcolumn *col = dv ? jdataview_getnamedcolumn(dv, gensym("attrname")) : nullptr;
    if (!col)
        return result(rv, 0);
    // Flips what the column shows now rather than the stored preference. The new value then goes
    // to three places that must agree: the column, the box's "attrvisible" attribute and the
    // shared setting.
    const long now = jcolumn_getvisible(col) ? 0 : 1;
    jcolumn_setvisible(col, now);
    object_attr_setchar(x->inspectorbox, gensym("attrvisible"), char(now));
    showattrnames() = char(now);
    return result(rv, 1);
}

CMD(c_showheader)
{
    (void)s, (void)ac, (void)av;
    t_jdataview *dv = dv_of(x);
    if (!dv)
        return result(rv, 0);
    // A height of exactly 0 becomes 24 and any other height becomes 0. The setting keeps just
    // shown or hidden, so a header of 30 that is hidden comes back as 24.
    const double h = jdataview_getcolumnheaderheight(dv) == 0 ? kHeaderHeight : 0;
    jdataview_setcolumnheaderheight(dv, h);
    showcolumnheader() = h != 0;
    return result(rv, 1);
}

// Stands in the command table for names where the enabler's answer is what matters. It reports 1
// and changes nothing.
CMD(c_nothing)
{
    (void)x, (void)s, (void)ac, (void)av;
    return result(rv, 1);
}

CMD(c_forward)
{
    // Without a usable target the answer is -1, which sets it apart from a 0 that comes from the
    // view itself.
    if (!target_valid(x))
        return result(rv, -1);
    atom r;
    // Preset to 0 so that a view that writes no result gives 0 and not an undefined atom.
    atom_setlong(&r, 0);
    // The command name is passed on unchanged, which lets one function serve both "undo" and
    // "redo".
    object_method_typed(x->target, s, ac, av, &r);
    return result(rv, long(atom_getlong(&r)));
}

CMD(c_cut)
{
    (void)s, (void)ac, (void)av;
    if (x->inspectorbox)
        object_method(x->inspectorbox, gensym("cut"));
    return result(rv, 1);
}

CMD(c_copy)
{
    (void)s, (void)ac, (void)av;
    if (AttrEditor *e = selected_row(x))
        jinspector_copyattr(x->inspectorbox, &e->ob);
    return result(rv, 1);
}

CMD(c_paste)
{
    (void)s, (void)ac, (void)av;
    if (x->inspectorbox && selected_row(x))
        object_method(x->inspectorbox, gensym("paste"));
    return result(rv, 1);
}

CMD(c_tool)
{
    (void)ac, (void)av;
    // Four table entries share this function and the name selects the action. A name added to the
    // table for it also needs a branch here, otherwise the command does nothing and still answers
    // 1.
    AttrEditor *e = selected_row(x);
    if (!e)
        return result(rv, 0);
    object *box = x->inspectorbox;
    if (s == gensym("revert"))
        jinspector_revert(box, &e->ob);
    else if (s == gensym("setdefault"))
        jinspector_setdefault(box, &e->ob);
    else if (s == gensym("setnameddefault"))
        jinspector_setnameddefault(box, &e->ob);
    else if (s == gensym("setfrozen"))
        jinspector_setfrozen(box, &e->ob);
    return result(rv, 1);
}

// The page a row's attribute is documented on: the patcher's own page for
// a patcher's attributes, else the page of what the first box holds, as
// its class namespace names it.
symbol *reference_name(Ctl *x)
{
    if (x->patcherinspected)
        return gensym("patcher");
    object *first = objectlist_getfirst(x->objects);
    if (!first)
        return nullptr;
    // A box is documented by the object it holds. When the first object is no box, or the box
    // holds nothing, the object itself is used instead.
    object *held = jbox_isbox(first) ? jbox_get_object(first) : nullptr;
    if (!held)
        held = first;
    object *patcher = jbox_isbox(first) ? jbox_get_patcher(first) : nullptr;
    // The namespace comes from the patcher the box sits in. With no patcher, no namespace or an
    // empty one, "box" is used.
    symbol *ns = patcher ? object_attr_getsym(patcher, gensym("classnamespace")) : nullptr;
    if (!ns || ns == gensym(""))
        ns = gensym("box");
    // The buffer is filled with the mapped class name first, then handed to the lookup together
    // with the namespace. If it is empty afterwards there is no page, and the caller gets null.
    char name[KIV_PATH_BUFSIZE];
    std::snprintf(name, sizeof name, "%s",
                  object_refpage_objname2objname(object_classname(held))->name);
    object_getrefpagefilename_ext(held, ns, name);
    return name[0] ? gensym(name) : nullptr;
}

CMD(c_attr_ref)
{
    (void)s, (void)ac, (void)av;
    AttrEditor *e = selected_row(x);
    symbol *name = e ? reference_name(x) : nullptr;
    // The application object is found through the symbol "kiv" it is bound to. When nothing is
    // bound, thing is null and the command answers 0.
    object *app = static_cast<object *>(gensym("kiv")->thing);
    if (!name || !app)
        return result(rv, 0);
    char page[KIV_PATH_BUFSIZE];
    // For an inspected patcher the name is "patcher", which gives "patcher.kivref.xml".
    std::snprintf(page, sizeof page, "%s.kivref.xml", name->name);
    atom args[3];
    atom_setsym(args, gensym(page));
    atom_setsym(args + 1, gensym("reference"));
    atom_setsym(args + 2, e->name);
    // A page that is nowhere on the search path opens nothing: say so
    // rather than let the command pass unnoticed.
    if (intptr_t(typedmess(app, gensym("showdoc"), 3, args)) < 0)
        object_error(&x->ob, "no reference page %s for the attribute %s", page, e->name->name);
    // The answer is 1 even when the page was not found; the posted error is the sign of that case.
    return result(rv, 1);
}

CMD(c_makeselectedattr)
{
    (void)s, (void)ac, (void)av;
    AttrEditor *e = selected_row(x);
    object *box = objectlist_getfirst(x->objects);
    if (!e || x->patcherinspected || !box || !jbox_isbox(box) || !target_valid(x))
        return result(rv, 0);
    // The view is remembered before the new object is made, because x->target may differ
    // afterwards. The comparison below keeps the selection from being set in another view. The box
    // was fetched beforehand for the same reason, and the row must not be used after the call.
    object *view = x->target;
    jbox_quickref_makeobject(reinterpret_cast<_jbox *>(box), view, 0, e->name);
    // The new box may have freed the inspected one's row (the selection
    // changed); the box itself stays in its patcher and is selected again.
    if (target_valid(x) && x->target == view) {
        atom a;
        atom_setobj(&a, box);
        object_attr_setvalueof(view, gensym("selectedboxes"), 1, &a);
    }
    return result(rv, 1);
}

CMD(c_sidebarpatcherinspector)
{
    (void)s, (void)ac, (void)av;
    // The controller's own flag is flipped and then copied to the shared setting, so the
    // controller toggled last decides the setting. With the flag at 1 and the setting at 0, both
    // end at 0. The check runs last so that it sees the new flag.
    x->showpatcherinspector = !x->showpatcherinspector;
    showpatcherinspector() = x->showpatcherinspector;
    inspectorcontroller_checkselection(&x->ob, 0);
    return result(rv, 1);
}

CMD(c_closesidebar)
{
    (void)ac, (void)av;
    // s is passed on to the view under the name it came in with. For a controller that serves no
    // drawer nothing is sent.
    if (x->sidebar && target_valid(x))
        object_method(x->target, s);
    return result(rv, 1);
}

// ---- the enablers: (controller, name)

long e_box(Ctl *x, symbol *)
{
    return x->inspectorbox != nullptr;
}

long e_row(Ctl *x, symbol *)
{
    return selected_row(x) != nullptr;
}

long e_removeattr(Ctl *x, symbol *)
{
    // The row can be removed when the first object's attribute carries "instanceattr"; the other
    // objects are not asked.
    AttrEditor *e = selected_row(x);
    object *first = e ? objectlist_getfirst(e->objects) : nullptr;
    return first && object_attr_attr_getlong(first, e->name, gensym("instanceattr"));
}

long e_freeze(Ctl *x, symbol *)
{
    AttrEditor *e = selected_row(x);
    object *first = e ? objectlist_getfirst(e->objects) : nullptr;
    // Testing first comes before the rest because it also covers a null row, whose name is read
    // next. An attribute marked "nofreeze", or one the user cannot set, disables the command.
    if (!first || object_attr_attr_getlong(first, e->name, gensym("nofreeze")) ||
        !user_settable(e))
        return 0;
    return 1;
}

long e_unfreeze(Ctl *x, symbol *)
{
    // One frozen object in the list is enough. Unlike "freeze", this does not ask whether the user
    // may set the attribute.
    AttrEditor *e = selected_row(x);
    return e && objectlist_attr_anyfrozen(e->objects, e->name);
}

long e_showattrs(Ctl *x, symbol *)
{
    t_jdataview *dv = dv_of(x);
    // The same lookup as in the command, so the item is enabled exactly when the toggle has a
    // column to work on.
    t_jcolumn *col = dv ? jdataview_getnamedcolumn(dv, gensym("attrname")) : nullptr;
    return col != nullptr;
}

long e_forward(Ctl *x, symbol *s)
{
    return target_valid(x) && object_commandenabled(x->target, s);
}

long e_cut(Ctl *x, symbol *)
{
    // A selected row is not enough for cutting: text inside its cell must be selected too.
    t_jdataview *dv = dv_of(x);
    return selected_row(x) && dv && jdataview_iscelltextselected(dv, 0);
}

long e_revert(Ctl *x, symbol *)
{
    AttrEditor *e = selected_row(x);
    return e && e->revertvalues && user_settable(e);
}

long e_setdefault(Ctl *x, symbol *)
{
    AttrEditor *e = selected_row(x);
    return e && e->hasprototype && user_settable(e);
}

long e_setnameddefault(Ctl *x, symbol *)
{
    AttrEditor *e = selected_row(x);
    return e && user_settable(e) && objectlist_attr_hasnameddefault_deviating(e->objects, e->name);
}

long e_setfrozen(Ctl *x, symbol *)
{
    AttrEditor *e = selected_row(x);
    return e && user_settable(e) && objectlist_attr_anyfrozen_deviating(e->objects, e->name);
}

long e_makeselectedattr(Ctl *x, symbol *)
{
    // Mirrors the command's tests for a row, for boxes rather than the patcher being inspected,
    // and for a first object that is a box.
    object *first = objectlist_getfirst(x->objects);
    return selected_row(x) && !x->patcherinspected && first && jbox_isbox(first);
}

long e_always(Ctl *, symbol *)
{
    return 1;
}

long e_sidebar(Ctl *x, symbol *)
{
    return x->sidebar;
}

// "updatecommand" from the view: the answer of the command's enabler.
void ic_updatecommand(Ctl *x, symbol *command, long *slot)
{
    // An unknown command, or one without an enabler, returns early and leaves the caller's slot as
    // it was, so the caller's initial value stands.
    method fn = nullptr;
    if (!command || object_getenabler(&x->ob, command, &fn) != 0 || !fn)
        return;
    // The cast has to match the signature of the enablers above. A new enabler must take the
    // controller and the command name and return a long.
    const long enabled = kiv::fn_cast<long (*)(Ctl *, symbol *)>(fn)(x, command);
    // Undo and redo without a usable target report -1 instead of the enabler's 0, matching what
    // the command itself answers then.
    if (slot)
        *slot = (command == gensym("undo") || command == gensym("redo")) && !target_valid(x)
                    ? -1
                    : enabled;
}

} // namespace

void inspectorcontroller_addcommands(kivclass *c)
{
    // The command comes before the enabler. Both fields have the same generic method type, so the
    // compiler does not notice if they are swapped.
    struct Row {
        const char *name;
        method cmd;
        method enabler;
    };
    using kiv::as_method;
    // Names that share a function differ in their enablers: "freeze" and "unfreeze" run the same
    // code but are enabled under different conditions.
    const Row rows[] = {
        {"addattr", as_method(c_addattr), as_method(e_box)},
        {"removeattr", as_method(c_removeattr), as_method(e_removeattr)},
        {"attr_reveal", as_method(c_reveal), as_method(e_box)},
        {"freeze", as_method(c_freeze), as_method(e_freeze)},
        {"unfreeze", as_method(c_freeze), as_method(e_unfreeze)},
        {"showattrs", as_method(c_showattrs), as_method(e_showattrs)},
        {"showheader", as_method(c_showheader), as_method(e_box)},
        {"showattrdetails", as_method(c_nothing), as_method(e_box)},
        {"undo", as_method(c_forward), as_method(e_forward)},
        {"redo", as_method(c_forward), as_method(e_forward)},
        {"cut", as_method(c_cut), as_method(e_cut)},
        {"copy", as_method(c_copy), as_method(e_row)},
        {"copyattribute", as_method(c_copy), as_method(e_row)},
        {"paste", as_method(c_paste), as_method(e_row)},
        {"revert", as_method(c_tool), as_method(e_revert)},
        {"setdefault", as_method(c_tool), as_method(e_setdefault)},
        {"setnameddefault", as_method(c_tool), as_method(e_setnameddefault)},
        {"setfrozen", as_method(c_tool), as_method(e_setfrozen)},
        {"attr_ref", as_method(c_attr_ref), as_method(e_row)},
        {"makeselectedattr", as_method(c_makeselectedattr), as_method(e_makeselectedattr)},
        {"sidebarpatcherinspector", as_method(c_sidebarpatcherinspector), as_method(e_always)},
        {"closesidebar", as_method(c_closesidebar), as_method(e_sidebar)},
        {"sidebarsearchbarenabler", as_method(c_nothing), as_method(e_always)},
        {"titleenabler", as_method(c_nothing), as_method(e_always)},
    };
    for (const Row &r : rows)
        class_addcommand(c, r.cmd, r.enabler, nullptr, r.name);
    // Registered with A_CANT because its last argument is a plain pointer to a long and not an
    // atom.
    class_addmethod(c, as_method(ic_updatecommand), "updatecommand", A_CANT, 0);
}
