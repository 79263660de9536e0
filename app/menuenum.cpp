// Enumerating commands: items generated at run time by a receiver, from a
// function or from a folder, and regenerating them.
#include "app/menus.h"

#include "app/interface_internal.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace kiv::ui;

namespace {

template <typename T>
std::vector<T *> elements(_linklist *l)
{
    std::vector<T *> v;
    for (atom_long i = 0, n = l ? linklist_getsize(l) : 0; i < n; i++)
        v.push_back(static_cast<T *>(linklist_getindex(l, i)));
    return v;
}

// The menu's first item of the command.
t_jmenuitem *first_item(t_jmenu *m, t_jcommand *c)
{
    for (t_jmenuitem *item : elements<t_jmenuitem>(m->items))
        if (item->command == c && item != separator())
            return item;
    return nullptr;
}

// A flag-8 command enumerates into a fresh "<message>_submenu", held by
// the command's item in the menu.
t_jmenu *fresh_submenu(t_jmenu *m, t_jcommand *c)
{
    symbol *name = gensym((std::string(c->message->name) + "_submenu").c_str());
    t_jmenuitem *found = first_item(m, c);
    if (t_jmenu *old = jmenu_lookup(name)) {
        if (found && found->submenu == old) {
            if (found->parent && found->parent->native)
                jm_assignsubmenu(found->parent->native, found->position, nullptr);
            found->submenu = nullptr;
        }
        linklist_chuckobject(c->references, old);
        object_free(old);
    } else if (found && found->submenu) {
        jmenuitem_removesubmenu(found);
    }
    t_jmenu *sub = jmenu_new(name, c->label, nothing(), nullptr, nullptr, nullptr, nullptr,
                             nullptr, c->navkey, JMENU_FLAG_GENERATED, 0, nullptr);
    if (!sub)
        return nullptr;
    if (found) {
        found->submenu = sub;
        linklist_append_unique(c->references, sub);
        if (found->parent && found->parent->native)
            jm_assignsubmenu(found->parent->native, found->position, sub->native);
    } else if (t_jmenuitem *item = jmenu_addsubmenu(m, sub, c)) {
        item->kind = JMENUITEM_COMMAND;
        item->generated = 1;
    }
    return sub;
}

} // namespace

void jmenu_enumerate(t_jmenu *m, t_jcommand *c)
{
    if (!m || !c || (m->flags & JMENU_FLAG_GENERATED))
        return;
    auto *receiver = c->enumtarget ? static_cast<object *>(c->enumtarget->thing) : nullptr;
    if (c->flags & JCOMMAND_FLAG_SUBMENU) {
        m = fresh_submenu(m, c);
        if (!m)
            return;
    }
    if (receiver) {
        // An object that stands for its owner hands the enumeration on.
        if (object_attr_get(receiver, gensym("owner"))) {
            auto *owner = static_cast<object *>(object_attr_getobj(receiver, gensym("owner")));
            if (owner && object_getmethod(owner, c->enummsg)) {
                object_method(owner, c->enummsg, m, c);
                return;
            }
        }
        object_method(receiver, c->enummsg, m, c);
        return;
    }
    t_jmenuitem *item = nullptr;
    jmenu_addenum2(m, c, "standin", &item);
    if (item)
        item->generated = 1;
}

void jmenu_enumerate_data(t_jmenu *m, t_jcommand *c, long argument, jmenu_enumerate_fn fn,
                          void *arg, _hashtab *table)
{
    (void)argument;
    if (!m || !c || !fn)
        return;
    jmenu_clearcommands(m, c);
    // Enumerating lists the menu among the command's references again.
    for (long index = 0;; index++) {
        char text[JMENU_TEXT_MAX] = "";
        atom_long data = 0;
        if (!fn(index, arg, text, &data))
            break;
        text[JMENU_TEXT_MAX - 1] = '\0';
        t_jmenuitem *item = nullptr;
        long id = jmenu_addenum2(m, c, text, &item);
        if (item)
            item->data = data;
        if (table && data)
            hashtab_storelong(table, gensym(std::to_string(id).c_str()), data);
    }
    linklist_append_unique(c->references, m);
}

void jmenu_invalidate(t_jmenu *m, object *owner)
{
    if (!m)
        return;
    std::vector<t_jcommand *> done;
    for (t_jmenuitem *item : elements<t_jmenuitem>(m->items)) {
        t_jcommand *c = item->command;
        if (!c || c->enummsg == nothing() || std::find(done.begin(), done.end(), c) != done.end())
            continue;
        done.push_back(c);
    }
    for (t_jcommand *c : done)
        jmenu_command_invalidate(c->message, m, owner);
}

void jmenu_command_invalidate(symbol *name, t_jmenu *m, object *owner)
{
    t_jcommand *c = jcommand_lookup(name);
    if (!c || c->enummsg == nothing())
        return;
    symbol *s_owner = gensym("owner");
    void *saved = s_owner->thing;
    const bool bind = owner && c->enumtarget == s_owner;
    if (bind)
        s_owner->thing = owner;
    jmenu_clearenums(m, c);
    if (m) {
        jmenu_enumerate(m, c);
    } else if (c->masterreferences) {
        for (t_jmenu *menu : elements<t_jmenu>(c->masterreferences))
            jmenu_enumerate(menu, c);
    }
    if (bind)
        s_owner->thing = saved;
}
