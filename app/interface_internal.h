// What the interface definitions' source files share: the registration
// tables, the classes and the symbols they compare against.
#pragma once

#include "app/interface.h"

#include <unordered_map>
#include <vector>

namespace kiv::ui {

struct Tables {
    std::unordered_map<symbol *, t_jcommand *> sym2cmd;
    std::unordered_map<long, t_jcommand *> id2cmd;
    // Each id keeps every item that holds it: the edit commands share
    // their ids across menus, and each of their items must stay reachable.
    std::unordered_map<long, std::vector<t_jmenuitem *>> id2menuitem;
    std::unordered_map<symbol *, t_jmenu *> sym2menu;
    std::unordered_map<symbol *, t_jcolor *> id2color;
    std::unordered_map<symbol *, struct t_jtoolbar *> sym2toolbar;
    std::unordered_map<symbol *, struct t_jtoolbargroup *> sym2toolbargroup;
    std::unordered_map<symbol *, struct t_jcontrol *> id2ctrl;
    std::unordered_map<symbol *, struct t_jcommandgroup *> id2group;
    // Every command made, replaced ones too: a freed menu is dropped from
    // the reference lists of each.
    std::vector<t_jcommand *> commands;
    // Every live menu item, so that a freed menu is cleared from the items
    // that hold it as parent or submenu.
    std::vector<t_jmenuitem *> items;
};

Tables &tables();

struct Classes {
    kivclass *command = nullptr;
    kivclass *menuitem = nullptr;
    kivclass *menu = nullptr;
    kivclass *menuproxy = nullptr;
    kivclass *menubar = nullptr;
    kivclass *toolbar = nullptr;
    kivclass *toolbargroup = nullptr;
    kivclass *toolbaritem = nullptr;
    kivclass *pathwatcher = nullptr;
    kivclass *jenum = nullptr;
    kivclass *jm = nullptr;
    kivclass *color = nullptr;
    kivclass *control = nullptr;
    kivclass *commandgroup = nullptr;
};

Classes &classes();

// The shared separator item, made once by jmenu_init.
t_jmenuitem *separator();

// Set up in jmenu_init; the empty symbol is "nothing".
symbol *nothing();

// Sets up the menu and native-menu classes (menus.cpp) and the toolbar,
// control and group classes (toolbars.cpp); called by jmenu_init.
void init_menu_classes();
void init_enum_classes();
// Fills the hook entries through which the files layer and the kernel
// reach menus.
void install_menu_hooks();
void init_toolbar_classes();

// A name-list element as a symbol: a symbol itself, a string object's
// text; null for anything else.
symbol *name_of(const atom &a);

// The symbol (or string) under a key of a file element, else def.
symbol *dict_sym(_dictionary *d, const char *key, symbol *def);
symbol *dict_sym(_dictionary *d, symbol *key, symbol *def);

// The value registered under a key, or null.
template <typename Map>
typename Map::mapped_type find_in(Map &map, const typename Map::key_type &key)
{
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

// A list's elements, in order, for walks that change the list.
template <typename T>
std::vector<T *> elements(_linklist *l)
{
    std::vector<T *> v;
    for (atom_long i = 0, n = l ? linklist_getsize(l) : 0; i < n; i++)
        v.push_back(static_cast<T *>(linklist_getindex(l, i)));
    return v;
}

} // namespace kiv::ui
