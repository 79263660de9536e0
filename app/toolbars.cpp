// Toolbars, toolbar groups, toolbar controls and command groups of the
// interface definitions.
#include "app/toolbars.h"

#include "app/interface_internal.h"
#include "app/menudispatch.h"
#include "app/menus.h"
#include "data/atomarray.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

#include <vector>

using namespace kiv::ui;

namespace {

// Removes the record from its table when it is the one registered.
template <typename T, typename Map>
void unregister(Map &map, T *x)
{
    // The constructors overwrite the entry of an id already in use. The pointer test keeps the
    // freeing of an older record from removing the newer one registered under the same id.
    auto it = map.find(x->id);
    if (it != map.end() && it->second == x)
        map.erase(it);
}

void toolbar_free(t_jtoolbar *x)
{
    // Unregistered first, so a lookup cannot find the toolbar while its items are being freed.
    unregister(tables().sym2toolbar, x);
    if (x->items)
        object_free(x->items);
}

void toolbargroup_free(t_jtoolbargroup *x)
{
    unregister(tables().sym2toolbargroup, x);
}

// The enabler's command is just referred to, having come from jcommand_lookup, so it is not freed
// with the control.
void control_free(t_jcontrol *x)
{
    unregister(tables().id2ctrl, x);
}

void commandgroup_free(t_jcommandgroup *x)
{
    unregister(tables().id2group, x);
    if (x->commands)
        object_free(x->commands);
}

void *toolbaritem_getname_method(t_jtoolbaritem *x, symbol **out)
{
    jtoolbaritem_getname(x, out);
    return nullptr;
}

void *toolbaritem_getlabel_method(t_jtoolbaritem *x, symbol **out)
{
    jtoolbaritem_getlabel(x, out);
    return nullptr;
}

} // namespace

namespace kiv::ui {

void init_toolbar_classes()
{
    // Has to run before any definitions are read: until a class is set here, the matching
    // constructor below answers null and registers nothing.
    Classes &c = classes();
    symbol *nobox = gensym("nobox");
    // The classes get no constructor of their own, because their records are allocated with
    // object_alloc and filled in by the functions below.
    c.toolbar = class_new("toolbar", nullptr, kiv::as_method(toolbar_free),
                          long(sizeof(t_jtoolbar)), nullptr, 0);
    class_register(nobox, c.toolbar);
    c.toolbargroup = class_new("toolbargroup", nullptr, kiv::as_method(toolbargroup_free),
                               long(sizeof(t_jtoolbargroup)), nullptr, 0);
    class_register(nobox, c.toolbargroup);
    // No free method is given: an item's command, menu and control are found by lookup and belong
    // to others.
    c.toolbaritem = class_new("toolbaritem", nullptr, nullptr, long(sizeof(t_jtoolbaritem)),
                              nullptr, 0);
    // A_CANT marks a method with untyped arguments, callable from C but not by a typed message;
    // here the argument is the address that receives the symbol.
    class_addmethod(c.toolbaritem, kiv::as_method(toolbaritem_getname_method), "getname",
                    A_CANT, 0);
    class_addmethod(c.toolbaritem, kiv::as_method(toolbaritem_getlabel_method), "getlabel",
                    A_CANT, 0);
    // The attribute reads and writes the struct field directly through its offset;
    // jtoolbaritem_new gives it the starting value "object".
    class_addattr(c.toolbaritem,
                  attr_offset_new("dragrole", gensym("symbol"), 0, nullptr, nullptr,
                                  long(offsetof(t_jtoolbaritem, dragrole))));
    class_register(nobox, c.toolbaritem);
    c.control = class_new("jcontrol", nullptr, kiv::as_method(control_free),
                          long(sizeof(t_jcontrol)), nullptr, 0);
    class_register(nobox, c.control);
    c.commandgroup = class_new("jcommandgroup", nullptr, kiv::as_method(commandgroup_free),
                               long(sizeof(t_jcommandgroup)), nullptr, 0);
    class_register(nobox, c.commandgroup);
}

} // namespace kiv::ui

// ---------------------------------------------------------------- toolbars

t_jtoolbaritem *jtoolbaritem_new(symbol *name)
{
    if (!classes().toolbaritem)
        return nullptr;
    auto *x = reinterpret_cast<t_jtoolbaritem *>(object_alloc(classes().toolbaritem));
    if (!x)
        return nullptr;
    x->name = name ? name : nothing();
    x->dragrole = gensym("object");
    // A name is tried as a command, then as a menu, then as a control, and the first match wins.
    // This happens once, when the item is made, so the definitions it names must be registered
    // before the toolbar; one added later is not picked up.
    if ((x->command = jcommand_lookup(x->name)))
        return x;
    if ((x->menu = jmenu_lookup(x->name))) {
        // An item with a menu can thus hold a command too: a plain click runs the default command,
        // while a popup click opens the menu.
        if (x->menu->defaultcommand)
            x->command = jcommand_lookup(x->menu->defaultcommand);
        return x;
    }
    // May be null. The item is still made, with its name and an empty label, and a plain click on
    // it just posts a message.
    x->control = jcontrol_lookup(x->name);
    return x;
}

long jtoolbar_appendcommand(t_jtoolbar *t, symbol *name)
{
    if (!t)
        return -1;
    t_jtoolbaritem *item = jtoolbaritem_new(name);
    if (!item)
        return -1;
    // Answers the new item's index in the list, or -1 when there is no toolbar or no item could be
    // made.
    return long(linklist_append(t->items, item));
}

t_jtoolbar *jtoolbar_new(symbol *id, long count, atom *names)
{
    if (!classes().toolbar)
        return nullptr;
    auto *x = reinterpret_cast<t_jtoolbar *>(object_alloc(classes().toolbar));
    if (!x)
        return nullptr;
    x->id = id ? id : nothing();
    x->items = linklist_new();
    x->flags = 0;
    tables().sym2toolbar[x->id] = x;
    // Null names give an empty toolbar whatever the count says.
    for (long i = 0; i < count && names; i++)
        jtoolbar_appendcommand(x, atom_getsym(&names[i]));
    return x;
}

t_jtoolbar *jtoolbar_lookup(symbol *id)
{
    return find_in(tables().sym2toolbar, id);
}

void jtoolbar_funall(t_jtoolbar *t, long (*fn)(t_jtoolbaritem *item, void *arg), void *arg)
{
    if (!t || !fn)
        return;
    // The items are gathered first, so fn may append to the toolbar or take an item out without
    // shifting the loop. It must not free an item still to be visited. What fn returns is ignored,
    // so it cannot stop the walk.
    std::vector<t_jtoolbaritem *> v;
    for (atom_long i = 0, n = linklist_getsize(t->items); i < n; i++)
        v.push_back(static_cast<t_jtoolbaritem *>(linklist_getindex(t->items, i)));
    for (t_jtoolbaritem *item : v)
        fn(item, arg);
}

void jtoolbaritem_getname(t_jtoolbaritem *item, symbol **out)
{
    if (!item || !out)
        return;
    *out = item->menu && item->menu->defaultcommand ? item->menu->defaultcommand : item->name;
}

void jtoolbaritem_getlabel(t_jtoolbaritem *item, symbol **out)
{
    if (!item || !out)
        return;
    // The menu is asked before the command because an item with a default command has both, and
    // its label should be the menu's.
    if (item->menu)
        *out = item->menu->label;
    else if (item->command)
        *out = item->command->label;
    else if (item->control && item->control->label)
        *out = item->control->label;
    else
        *out = nothing();
}

long jtoolbaritem_getstatus(t_jtoolbaritem *item, object *owner, long *checked, long *enabled)
{
    if (!item)
        return 0;
    // Both outputs are written only once a command is found, so the caller must set them
    // beforehand. The result is 0 in either case and does not tell whether they were filled in.
    t_jcommand *c = item->command;
    if (!c && item->control) {
        t_jcontrol *ctrl = item->control;
        // The enabler's name is looked up at the first status request and the command kept in the
        // control, which lets a control be defined before its enabler. A lookup that finds nothing
        // is tried again next time; an empty name means there is no enabler.
        if (!ctrl->enablercommand && ctrl->enabler && ctrl->enabler != nothing())
            ctrl->enablercommand = jcommand_lookup(ctrl->enabler);
        c = ctrl->enablercommand;
    }
    if (!c)
        return 0;
    // The enabler answers the enable state and, for a toggle, sets the
    // command's check state: the toolbar shows what the menus show.
    const long answer = jcommand_getenable(c, owner);
    // An answer of -1 leaves *enabled as the caller set it; other values are reduced to 0 or 1.
    if (enabled && answer != -1)
        *enabled = answer != 0;
    if (checked)
        *checked = c->checked;
    return 0;
}

void jtoolbaritem_processclick(t_jtoolbaritem *item, object *window, object *owner, long popup,
                               long x, long y)
{
    (void)x;
    (void)y;
    if (!item)
        return;
    // Without popup, an item with a menu acts as a button for the menu's default command. If the
    // menu has none, there is no command to run and the click ends in the posted message.
    if (!item->menu || !popup) {
        if (!item->command) {
            post("click, but no command object!");
            return;
        }
        // The path the menus and their keys take.
        jmenu_command_process(item->command, item->command->id, window);
        return;
    }
    // The item pops its own menu up after this: popping it here too
    // would show it twice.
    jmenu_invalidate(item->menu, owner);
}

void jtoolbar_fromdictionary(_dictionary *d)
{
    if (!d)
        return;
    long count = 0;
    atom *names = nullptr;
    // A definition with missing or empty "commands" makes no toolbar, so one already registered
    // under that id stays in place.
    if (jmenu_platform_getatomarray(d, gensym("commands"), &count, &names) != 0 || !names ||
        count <= 0)
        return;
    // The atoms are rewritten in a copy, leaving the array that was handed back unchanged. An atom
    // for which name_of gives no symbol is passed on as it is.
    std::vector<atom> v(names, names + count);
    for (atom &a : v)
        if (symbol *s = name_of(a))
            atom_setsym(&a, s);
    t_jtoolbar *t = jtoolbar_new(dict_sym(d, "id", nothing()), long(v.size()), v.data());
    atom_long flags = 0;
    // Read after the toolbar is made, since jtoolbar_new sets the flags to 0. If the key is absent
    // they stay 0.
    if (t && dictionary_getlong(d, gensym("flags"), &flags) == 0)
        t->flags = long(flags);
}

// ---------------------------------------------------------- toolbar groups

t_jtoolbargroup *jtoolbargroup_new(symbol *id, symbol *toolbar, symbol *top, symbol *left,
                                   symbol *right)
{
    if (!id || !classes().toolbargroup)
        return nullptr;
    auto *x = reinterpret_cast<t_jtoolbargroup *>(object_alloc(classes().toolbargroup));
    if (!x)
        return nullptr;
    x->id = id;
    // The toolbars are kept by name and not looked up here, so a group may be defined before the
    // toolbars it names. A null name is stored as it is.
    x->toolbar = toolbar;
    x->toptoolbar = top;
    x->lefttoolbar = left;
    x->righttoolbar = right;
    tables().sym2toolbargroup[id] = x;
    return x;
}

t_jtoolbargroup *jtoolbargroup_lookup(symbol *id)
{
    return find_in(tables().sym2toolbargroup, id);
}

void jtoolbargroup_fromdictionary(_dictionary *d)
{
    symbol *id = d ? dict_sym(d, "id", nullptr) : nullptr;
    if (!id)
        return;
    // A side missing from the dictionary is passed as null; only the id is required.
    jtoolbargroup_new(id, dict_sym(d, "toolbar", nullptr), dict_sym(d, "toptoolbar", nullptr),
                      dict_sym(d, "lefttoolbar", nullptr), dict_sym(d, "righttoolbar", nullptr));
}

// ---------------------------------------------------------------- controls

t_jcontrol *jcontrol_new(symbol *id, symbol *label, symbol *classname, symbol *updatemessage,
                         symbol *target, long length, double initial, double minimum,
                         double maximum, long minlength, symbol *enabler, symbol *color,
                         long flags)
{
    if (!id || !classes().control)
        return nullptr;
    auto *x = reinterpret_cast<t_jcontrol *>(object_alloc(classes().control));
    if (!x)
        return nullptr;
    x->id = id;
    x->label = label;
    x->classname = classname;
    // The same defaults as in jcontrol_fromdictionary, so that direct callers may pass null for
    // the message, the target and the enabler.
    x->updatemessage = updatemessage ? updatemessage : gensym("update");
    x->target = target ? target : gensym("owner");
    x->length = length;
    x->minlength = minlength;
    x->initial = initial;
    x->minimum = minimum;
    x->maximum = maximum;
    x->enabler = enabler ? enabler : nothing();
    // Filled in by jtoolbaritem_getstatus when the status is first asked for.
    x->enablercommand = nullptr;
    x->color = color;
    x->flags = flags;
    tables().id2ctrl[id] = x;
    return x;
}

t_jcontrol *jcontrol_lookup(symbol *id)
{
    return find_in(tables().id2ctrl, id);
}

void jcontrol_fromdictionary(_dictionary *d)
{
    if (!d)
        return;
    // Both the id and the class name are required; without either, the definition is skipped.
    symbol *id = dict_sym(d, "id", nullptr), *classname = dict_sym(d, "classname", nullptr);
    if (!id || !classname)
        return;
    // Without their keys, a control is 100 long, at least 100 long, and runs from 0 to 1 starting
    // at 0. The values are passed on as read, with no check that the initial one lies in the
    // range.
    atom_long length = 100, minlength = 100, flags = 0;
    double initial = 0, minimum = 0, maximum = 1;
    dictionary_getdeflong(d, gensym("length"), &length, 100);
    dictionary_getdeflong(d, gensym("minlength"), &minlength, 100);
    dictionary_getdeflong(d, gensym("flags"), &flags, 0);
    dictionary_getdeffloat(d, gensym("initial"), &initial, 0);
    dictionary_getdeffloat(d, gensym("min"), &minimum, 0);
    dictionary_getdeffloat(d, gensym("max"), &maximum, 1);
    jcontrol_new(id, dict_sym(d, "label", nullptr), classname,
                 dict_sym(d, "updatemessage", gensym("update")), dict_sym(d, "target", gensym("owner")),
                 long(length), initial, minimum, maximum, long(minlength),
                 dict_sym(d, "enabler", nothing()), dict_sym(d, "color", nullptr), long(flags));
}

// ---------------------------------------------------------- command groups

t_jcommandgroup *jcommandgroup_new(symbol *id, long count, atom *names)
{
    if (!id || !classes().commandgroup)
        return nullptr;
    auto *x = reinterpret_cast<t_jcommandgroup *>(object_alloc(classes().commandgroup));
    if (!x)
        return nullptr;
    x->id = id;
    x->commands = linklist_new();
    // The entries are symbols, not objects, so the list is marked as holding data before the first
    // one goes in.
    linklist_flags(x->commands, LINKLIST_FLAG_DATA);
    for (long i = 0; i < count && names; i++)
        linklist_append(x->commands, atom_getsym(&names[i]));
    // A group read again replaces the one of its id, which would
    // otherwise stay allocated with nothing naming it.
    if (t_jcommandgroup *old = find_in(tables().id2group, id))
        object_free(&old->ob);
    // Must follow the freeing of the old group: registered earlier, the new group would itself be
    // the one found above and freed.
    tables().id2group[id] = x;
    return x;
}

long jcommandgroup_contains(symbol *group, symbol *name)
{
    t_jcommandgroup *g = find_in(tables().id2group, group);
    if (!g || !name)
        return 0;
    // Comparing pointers is enough, because gensym gives the same symbol for the same text.
    return linklist_objptr2index(g->commands, name) >= 0 ? 1 : 0;
}

void jcommandgroup_fromdictionary(_dictionary *d)
{
    symbol *id = d ? dict_sym(d, "id", nullptr) : nullptr;
    if (!id)
        return;
    atom_long count = 0;
    atom *names = nullptr;
    // A failed read still makes a group, an empty one, and it replaces an earlier group of the
    // same id. This differs from toolbars, where a definition without commands is skipped.
    if (dictionary_getatoms(d, gensym("commands"), &count, &names) != 0)
        count = 0;
    jcommandgroup_new(id, long(count), names);
}
