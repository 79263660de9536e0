// What the menu tests read of a menu: its items and its native record's
// titles.
#pragma once

#include "app/menus.h"

#include <string>
#include <vector>

namespace menutest {

inline std::vector<t_jmenuitem *> items(t_jmenu *m)
{
    std::vector<t_jmenuitem *> v;
    for (long i = 0; i < linklist_getsize(m->items); i++)
        v.push_back(static_cast<t_jmenuitem *>(linklist_getindex(m->items, i)));
    return v;
}

// The titles of a native menu's items ("-" for separators).
inline std::vector<std::string> native_titles(t_jm *m)
{
    std::vector<std::string> v;
    for (long i = 1; i <= jm_itemcount(m); i++) {
        t_jm *item = jm_getitem(m, i);
        v.push_back(item->separator ? "-" : item->title->name);
    }
    return v;
}

} // namespace menutest
