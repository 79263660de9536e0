/*
 * The tab action menu: what the "?" tab of a patcher's tab bar pops up,
 * built from the interface menu "tab_actionmenu". Plain commands show
 * their labels; an enumerating command asks the view for its items and
 * shows one line each. A chosen entry sends the view the command's
 * message, with the item as its one object atom when it has one.
 *
 * An enumeration is sent to the view as (enummsg, _linklist **items,
 * symbol **header). The answerer makes the list and chooses, with the
 * list's own flags, whether freeing it frees its items: the menu frees
 * the list once (object_free) after it closed. Each item is an object
 * whose symbol attributes "name", "displayname", "detail" and "kind" are
 * read when it has them ("tabmenuitem" objects carry all four and the
 * object they stand for, "thing").
 *
 * Main thread only.
 */
#ifndef KIV_WINDOW_TABMENU_H
#define KIV_WINDOW_TABMENU_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct t_tabmenuitem {
    object ob;
    symbol *name;
    symbol *displayname;
    symbol *detail;
    symbol *kind;
    object *thing; /* what the item stands for; not owned */
} t_tabmenuitem;

/* A new item (class "tabmenuitem" in "nobox", made on first use); null
 * symbols read as the empty symbol. Freed with object_free. */
t_tabmenuitem *tabmenuitem_new(symbol *name, symbol *displayname, symbol *detail, symbol *kind,
                               object *thing);

/* Pops the tab action menu up at the screen point (x, y) for the view and
 * runs the chosen entry. Nothing without the menu definition. */
void tabmenu_popup(object *view, long x, long y);

#ifdef __cplusplus
}

#include <string>
#include <vector>

struct t_jcommand;

// One line of the built menu. Line ids start at 1 and count every line,
// separators and headers too.
struct TabMenuEntry {
    enum Kind { kItem, kSeparator, kHeader };
    Kind kind = kItem;
    int id = 0;
    std::string text;
    struct t_jcommand *command = nullptr; // null for separators and headers
    object *item = nullptr;               // the dynamic item, or null
    symbol *itemkind = nullptr;           // its kind (for the icon), or null
};

// The lines of the menu for the view, and the lists its enumerations
// answered (freed by tabmenu_freelists).
struct TabMenu {
    std::vector<TabMenuEntry> entries;
    std::vector<object *> lists;
};
TabMenu tabmenu_build(object *view);
// Runs the entry with that id on the view (nothing for an unknown id, a
// separator or a header).
void tabmenu_choose(object *view, const TabMenu &menu, int id);
void tabmenu_freelists(TabMenu &menu);
#endif

#endif
