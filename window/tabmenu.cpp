/*
 * Turns the tab menu's definition into numbered lines, shows them in a popup and sends the view
 * the message of the line picked. tabmenu_popup drives the whole round: tabmenu_build gathers
 * lines and answered lists into one TabMenu, the popup hands back a line's id, and tabmenu_choose
 * finds the line by that id. The lines point at objects reached through the lists, so
 * tabmenu_freelists has to come last.
 */
#include "window/tabmenu.h"

#include "app/interface.h"
#include "data/linklist.h"
#include "files/filekind.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/weakref.h"
#include "window/jpopupmenu.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

kivclass *s_itemclass = nullptr;

// The cache is set only at the end, so a failed class_new leaves it null and the next call tries
// again.
kivclass *item_class()
{
    if (s_itemclass)
        return s_itemclass;
    kivclass *c = class_new("tabmenuitem", nullptr, nullptr, sizeof(t_tabmenuitem), nullptr, 0);
    if (!c)
        return nullptr;
    struct Row {
        const char *name;
        long offset;
    };
    const Row rows[] = {{"name", offsetof(t_tabmenuitem, name)},
                        {"displayname", offsetof(t_tabmenuitem, displayname)},
                        {"detail", offsetof(t_tabmenuitem, detail)},
                        {"kind", offsetof(t_tabmenuitem, kind)}};
    for (const Row &r : rows)
        class_addattr(c, attr_offset_new(r.name, S("symbol"), 0, nullptr, nullptr, r.offset));
    class_addattr(c, attr_offset_new("thing", S("object"), 0, nullptr, nullptr,
                                     offsetof(t_tabmenuitem, thing)));
    class_register(S("nobox"), c);
    s_itemclass = c;
    return c;
}

// The item's symbol attribute, or null when it has none or it is empty.
symbol *item_sym(object *item, const char *name)
{
    if (!item || !object_attr_get(item, S(name)))
        return nullptr;
    symbol *s = object_attr_getsym(item, S(name));
    return s && s->name[0] ? s : nullptr;
}

// An empty displayname counts as missing and falls back to name. With name "a" and detail "b",
// kind "object" gives " a - b" while another kind or none gives "b"; without a detail the line is
// "a".
std::string item_text(object *item)
{
    symbol *display = item_sym(item, "displayname");
    if (!display)
        display = item_sym(item, "name");
    const std::string shown = display ? display->name : "";
    symbol *detail = item_sym(item, "detail");
    if (!detail)
        return shown;
    if (item_sym(item, "kind") == S("object"))
        return " " + shown + " - " + detail->name;
    return detail->name;
}

} // namespace

t_tabmenuitem *tabmenuitem_new(symbol *name, symbol *displayname, symbol *detail, symbol *kind,
                               object *thing)
{
    kivclass *c = item_class();
    auto *x = c ? reinterpret_cast<t_tabmenuitem *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    // Stands in for null symbols. item_sym reports it as absent, so the fallbacks in item_text
    // still work.
    symbol *empty = S("");
    x->name = name ? name : empty;
    x->displayname = displayname ? displayname : empty;
    x->detail = detail ? detail : empty;
    x->kind = kind ? kind : empty;
    x->thing = thing;
    return x;
}

TabMenu tabmenu_build(object *view)
{
    TabMenu menu;
    t_jmenu *definition = jmenu_lookup(S("tab_actionmenu"));
    if (!definition || !definition->items)
        return menu;
    // Starts at 1 because tabmenu_popup takes a result of 0 or less as no choice. Only lines that
    // are added use up a number: a label, a separator, a header and two items get 1 to 5.
    int next = 1;
    // The definition may change while the view enumerates (an answerer
    // could rebuild menus): its items are taken first.
    std::vector<t_jmenuitem *> items;
    for (long i = 0; i < long(linklist_getsize(definition->items)); i++)
        items.push_back(static_cast<t_jmenuitem *>(linklist_getindex(definition->items, i)));
    std::vector<t_jcommand *> enumerated;
    for (t_jmenuitem *item : items) {
        if (!item)
            continue;
        if (item->kind == JMENUITEM_SEPARATOR) {
            menu.entries.push_back({TabMenuEntry::kSeparator, next++, "", nullptr, nullptr, nullptr});
            continue;
        }
        t_jcommand *c = item->command;
        if (!c)
            continue;
        const bool enumerates = c->enummsg && c->enummsg->name[0];
        if (!enumerates) {
            menu.entries.push_back({TabMenuEntry::kItem, next++, c->label ? c->label->name : "", c,
                                    nullptr, nullptr});
            continue;
        }
        // An enumerating command stands in the definition once per
        // generated item: it is asked once.
        bool seen = false;
        for (t_jcommand *e : enumerated)
            seen = seen || e == c;
        // A command the view has no method for gives no line at all, not even a header.
        if (seen || !view || !zgetfn(view, c->enummsg))
            continue;
        enumerated.push_back(c);
        // Both stay null unless the method fills them in, so a view may answer with a header
        // alone, a list alone or neither.
        _linklist *list = nullptr;
        symbol *header = nullptr;
        object_method(view, c->enummsg, &list, &header);
        if (list)
            menu.lists.push_back(reinterpret_cast<object *>(list));
        if (header && header->name[0])
            menu.entries.push_back({TabMenuEntry::kHeader, next++, header->name, nullptr, nullptr,
                                    nullptr});
        const long n = list ? long(linklist_getsize(list)) : 0;
        for (long i = 0; i < n; i++) {
            auto *thing = static_cast<object *>(linklist_getindex(list, i));
            if (!thing)
                continue;
            menu.entries.push_back({TabMenuEntry::kItem, next++, item_text(thing), c, thing,
                                    item_sym(thing, "kind")});
        }
    }
    return menu;
}

void tabmenu_choose(object *view, const TabMenu &menu, int id)
{
    if (!view)
        return;
    for (const TabMenuEntry &e : menu.entries) {
        // Separators and headers carry ids too, so the kind is checked as well as the number.
        if (e.id != id || e.kind != TabMenuEntry::kItem || !e.command || !e.command->message)
            continue;
        atom a;
        atom_setobj(&a, e.item);
        object_method_typed(view, e.command->message, e.item ? 1 : 0, e.item ? &a : nullptr,
                            nullptr);
        return;
    }
}

// Clearing the vector makes a second call do nothing. The item pointers in the entries may be dead
// afterwards, as a list can own its items.
void tabmenu_freelists(TabMenu &menu)
{
    for (object *list : menu.lists)
        object_free(list);
    menu.lists.clear();
}

void tabmenu_popup(object *view, long x, long y)
{
    TabMenu menu = tabmenu_build(view);
    // No entries does not mean no lists: an enumeration may answer an empty list without a header.
    if (menu.entries.empty()) {
        tabmenu_freelists(menu);
        return;
    }
    t_jpopupmenu *popup = jpopupmenu_create();
    jpopupmenu_setstandardstyle(popup, 1, 24, 10.5);
    for (const TabMenuEntry &e : menu.entries) {
        switch (e.kind) {
        case TabMenuEntry::kSeparator:
            jpopupmenu_addseperator(popup);
            break;
        case TabMenuEntry::kHeader:
            jpopupmenu_addheader(popup, e.text.c_str());
            break;
        case TabMenuEntry::kItem: {
            // Only a known kind's icon: it stays the kind's.
            t_jsurface *icon = nullptr;
            if (e.itemkind && filekind_findbyname(e.itemkind))
                icon = static_cast<t_jsurface *>(filekind_nametoicon(e.itemkind));
            jpopupmenu_additem(popup, e.id, e.text.c_str(), nullptr, 0, 0, icon);
            break;
        }
        }
    }
    // The view may go while the menu runs its loop.
    const kiv::WeakWatch watch(view);
    const int chosen = jpopupmenu_popup(popup, _jpoint{double(x), double(y)}, 0);
    jpopupmenu_destroy(popup);
    // Only the message depends on the view still being there; the lists are freed either way.
    if (chosen > 0 && !watch.gone())
        tabmenu_choose(view, menu, chosen);
    tabmenu_freelists(menu);
}
