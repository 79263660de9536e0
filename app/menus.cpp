// Menus, their items and ids, the item state of commands, and the native
// menu records that mirror them.
#include "app/menus.h"

#include "app/interface_internal.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace kiv::ui;

namespace {

// A single object stands for the separators that jmenu_addseparator puts in menus. It therefore
// has no parent of its own, must not be freed with a menu, and is tested for wherever items are
// changed or removed.
t_jmenuitem *s_separator = nullptr;
t_jmenubar *s_menubar = nullptr;
// Native menus are numbered from 256; counted command ids start after
// 4352, above the windowing library's own.
long s_platform_id = 256;
// One below the first id, because id_new increments before it returns.
long s_command_id = JMENU_FIRST_COMMAND_ID - 1;

// A list that does not own its members: removing an entry or freeing the list leaves the objects
// alive. Menus use it for their items and the menu bar for its menus, so item_remove has to free
// an item itself.
_linklist *reference_list()
{
    _linklist *l = linklist_new();
    linklist_flags(l, LINKLIST_FLAG_NOFREE);
    return l;
}

// The windowing library's ids of the edit commands.
long edit_id(symbol *message)
{
    static const struct {
        const char *name;
        long id;
    } ids[] = {{"cut", JMENU_ID_CUT},   {"copy", JMENU_ID_COPY}, {"paste", JMENU_ID_PASTE},
               {"selectall", JMENU_ID_SELECTALL}, {"undo", JMENU_ID_UNDO},
               {"redo", JMENU_ID_REDO}};
    for (const auto &e : ids)
        if (message == gensym(e.name))
            return e.id;
    return 0;
}

// Edit commands keep one fixed id however many items they have, while other commands get a new id
// for each item. Two "copy" items share an id, which is why id2menuitem maps an id to a list.
long id_new(t_jcommand *c)
{
    if (long fixed = c ? edit_id(c->message) : 0)
        return fixed;
    return ++s_command_id;
}

// Makes an item and enters it in the table of live items, which items_of and menu_free search. The
// item has no parent or position until jmenu_appenditem places it.
t_jmenuitem *item_new(long kind, t_jcommand *c)
{
    auto *x = reinterpret_cast<t_jmenuitem *>(object_alloc(classes().menuitem));
    if (!x)
        return nullptr;
    x->kind = kind;
    x->command = c;
    x->enabled = 1;
    if (c && kind == JMENUITEM_COMMAND)
        x->shortcut = c->shortcut;
    tables().items.push_back(x);
    return x;
}

// Takes one item off its id. The id itself is dropped only with its last item, so removing one of
// two "copy" items leaves the other reachable.
void unregister_id(t_jmenuitem *item)
{
    auto &t = tables();
    auto it = t.id2menuitem.find(item->id);
    if (it == t.id2menuitem.end())
        return;
    std::erase(it->second, item);
    if (it->second.empty()) {
        t.id2menuitem.erase(it);
        auto c = t.id2cmd.find(item->id);
        // The id may have been taken over by another command since, and then that entry has to
        // stay.
        if (c != t.id2cmd.end() && c->second == item->command)
            t.id2cmd.erase(c);
    }
}

// The native item of a menu item, when it has a parent that shows it.
t_jm *native_of(t_jmenuitem *item)
{
    return item && item->parent && item->parent->native ? item->parent->native : nullptr;
}

// Deletes the native entry by position, so the stored position must be right when an item is
// freed. Later entries then move up one, and the caller has to renumber before it frees another.
void item_free(t_jmenuitem *x)
{
    if (t_jm *n = native_of(x))
        jm_deleteitem(n, x->position);
    std::erase(tables().items, x);
}

// Removes the item from its menu's list and native menu and frees it.
void item_remove(t_jmenu *m, t_jmenuitem *item)
{
    // The id is unregistered while the item is still valid, because the lookup reads its id and
    // command. The native entry goes last, when the item is freed.
    unregister_id(item);
    linklist_chuckobject(m->items, item);
    object_free(item);
}

void unassign_submenu(t_jmenuitem *item)
{
    if (t_jm *n = native_of(item))
        jm_assignsubmenu(n, item->position, nullptr);
    item->submenu = nullptr;
}

// A generated submenu belongs to the item that holds it: it goes (with its
// registration) when the item lets it go. A submenu from the file stays
// registered: other menus may name it.
void release_submenu(t_jmenu *submenu)
{
    if (submenu && (submenu->flags & JMENU_FLAG_GENERATED))
        object_free(submenu);
}

void menu_free(t_jmenu *x)
{
    auto &t = tables();
    auto it = t.sym2menu.find(x->id);
    // A newer menu may have been registered under the same id, and its entry must survive the
    // freeing of this one.
    if (it != t.sym2menu.end() && it->second == x)
        t.sym2menu.erase(it);
    // The items go while the native menu still exists, since freeing an item deletes its native
    // entry.
    jmenu_clearitems(x);
    object_free(x->items);
    x->items = nullptr;
    // Nothing may go on pointing at the freed menu.
    for (t_jmenuitem *item : std::vector<t_jmenuitem *>(t.items))
        if (item->submenu == x)
            unassign_submenu(item);
    for (t_jcommand *c : t.commands)
        for (_linklist *l : {c->references, c->masterreferences})
            if (l)
                while (linklist_chuckobject(l, x) == 0) {
                }
    if (s_menubar)
        while (linklist_chuckobject(s_menubar->menus, x) == 0) {
        }
    if (x->native) {
        // The back pointer is cleared first, so the native record does not refer to the menu while
        // it is deleted.
        x->native->reference = nullptr;
        jm_delete(x->native);
        x->native = nullptr;
    }
}

// The "addenum" method. Callers that need the new item's id have to call jmenu_addenum directly,
// as it is dropped here.
void *menu_addenum(t_jmenu *x, t_jcommand *c, const char *text)
{
    jmenu_addenum(x, c, text);
    return nullptr;
}

void menubar_free(t_jmenubar *x)
{
    // Only the current bar resets the global, so freeing a bar that was never installed leaves the
    // current one in place.
    if (s_menubar == x)
        s_menubar = nullptr;
    object_free(x->menus);
}

// Frees the record's own child entries. A submenu it points to is left alone, because that record
// belongs to another menu.
void jm_freemethod(t_jm *x)
{
    if (x->items)
        object_free(x->items);
    x->items = nullptr;
}

// Every live command item of the command, in the order they were made.
std::vector<t_jmenuitem *> items_of(t_jcommand *c)
{
    std::vector<t_jmenuitem *> v;
    for (t_jmenuitem *item : tables().items)
        if (item->command == c && item->kind == JMENUITEM_COMMAND && item->parent)
            v.push_back(item);
    return v;
}

t_jmenuitem *item_at(t_jmenu *m, long position)
{
    // Positions count from 1 and include separators, so in a menu of three entries 1 to 3 are
    // accepted, while 0 and 4 give null.
    if (!m || position < 1 || position > linklist_getsize(m->items))
        return nullptr;
    return static_cast<t_jmenuitem *>(linklist_getindex(m->items, position - 1));
}

} // namespace

namespace kiv::ui {

t_jmenuitem *separator()
{
    return s_separator;
}

// Must run before menus are built: jmenu_new returns null without its class, and
// jmenu_addseparator needs the shared separator made at the end.
void init_menu_classes()
{
    Classes &c = classes();
    symbol *nobox = gensym("nobox");
    c.menuitem = class_new("jmenuitem", nullptr, kiv::as_method(item_free),
                           long(sizeof(t_jmenuitem)), nullptr, 0);
    class_register(nobox, c.menuitem);
    c.menu = class_new("menu", nullptr, kiv::as_method(menu_free), long(sizeof(t_jmenu)),
                       nullptr, 0);
    class_addmethod(c.menu, kiv::as_method(menu_addenum), "addenum", A_CANT, 0);
    class_register(nobox, c.menu);
    c.menubar = class_new("jmenubar", nullptr, kiv::as_method(menubar_free),
                          long(sizeof(t_jmenubar)), nullptr, 0);
    class_register(nobox, c.menubar);
    c.jm = class_new("_jm", nullptr, kiv::as_method(jm_freemethod), long(sizeof(t_jm)), nullptr,
                     0);
    class_register(nobox, c.jm);
    // Allocated directly rather than through item_new, so the separator does not appear in the
    // table of live items.
    s_separator = reinterpret_cast<t_jmenuitem *>(object_alloc(c.menuitem));
    s_separator->kind = JMENUITEM_SEPARATOR;
    s_separator->enabled = 1;
}

} // namespace kiv::ui

// ---------------------------------------------------------------- lookups

t_jmenu *jmenu_lookup(symbol *id)
{
    return find_in(tables().sym2menu, id);
}

t_jmenuitem *jmenuitem_fromid(long id)
{
    auto &map = tables().id2menuitem;
    auto it = map.find(id);
    // When several items share an id, the one added last is returned. The count and index
    // functions below give access to the others.
    return it == map.end() || it->second.empty() ? nullptr : it->second.back();
}

long jmenuitem_fromid_count(long id)
{
    auto &map = tables().id2menuitem;
    auto it = map.find(id);
    return it == map.end() ? 0 : long(it->second.size());
}

t_jmenuitem *jmenuitem_fromid_index(long id, long index)
{
    auto &map = tables().id2menuitem;
    auto it = map.find(id);
    if (it == map.end() || index < 0 || index >= long(it->second.size()))
        return nullptr;
    return it->second[size_t(index)];
}

t_jmenubar *jmenu_getmenubar(void)
{
    return s_menubar;
}

// --------------------------------------------------------------- building

void jmenu_appenditem(t_jmenu *m, t_jmenuitem *item, const char *text)
{
    // Puts an item at the end of a menu and repeats it in the native menu. The two lists must grow
    // in step, because an item is matched to its native entry by position alone.
    if (!m || !item)
        return;
    // An item that moves from another menu leaves that menu's list first, so it is not listed in
    // two menus at once.
    if (item != s_separator && item->parent && item->parent != m && item->parent->items)
        linklist_chuckobject(item->parent->items, item);
    linklist_append(m->items, item);
    // The shared separator returns early: it stands in many menus, so one parent and position
    // could not describe it.
    if (item == s_separator) {
        jm_appendseparator(m->native);
        return;
    }
    item->parent = m;
    if (item->kind == JMENUITEM_SEPARATOR || (text && std::strcmp(text, "-") == 0))
        jm_appendseparator(m->native);
    else
        jm_appenditem(m->native, text ? text : "");
    // The new entry is the last one, so the count is its position from 1: after the fourth append
    // it is 4.
    item->position = short(jm_itemcount(m->native));
    if (item->kind == JMENUITEM_SUBMENU && item->submenu)
        jm_assignsubmenu(m->native, item->position, item->submenu->native);
    if (item->kind == JMENUITEM_COMMAND && item->command) {
        t_jcommand *c = item->command;
        jm_setcmdid(m->native, item->position, item->id);
        // The checked state is kept on the command, so an item added after the command was checked
        // starts out checked as well.
        if (c->checked)
            jm_checkitem(m->native, item->position, 1);
        if (c->flags & JCOMMAND_FLAG_HEADER)
            jm_setheader(m->native, item->position, 1);
        auto &t = tables();
        t.id2cmd[item->id] = c;
        // Only command items are registered by id. Submenu items skip this block and cannot be
        // found through jmenuitem_fromid.
        t.id2menuitem[item->id].push_back(item);
        // A command with several items keeps the id of the one added last.
        c->id = item->id;
    }
    if (!item->enabled)
        jm_setitem(m->native, item->position, 0);
}

t_jmenuitem *jmenu_add(t_jmenu *m, t_jcommand *c)
{
    if (!m || !c)
        return nullptr;
    // An enumerating command gets no single item: the menu is remembered for later regeneration
    // and filled at once. The null result is normal here and does not mean failure.
    if (c->enummsg != nothing()) {
        if (c->masterreferences)
            linklist_append_unique(c->masterreferences, m);
        jmenu_enumerate(m, c);
        return nullptr;
    }
    linklist_append_unique(c->references, m);
    t_jmenuitem *item = item_new(JMENUITEM_COMMAND, c);
    if (!item)
        return nullptr;
    item->id = id_new(c);
    // The first ordinary command added becomes the default when the menu was given none.
    if (!m->defaultcommand || m->defaultcommand == nothing())
        m->defaultcommand = c->message;
    jmenu_appenditem(m, item, c->label->name);
    return item;
}

// Adds an item that opens the submenu. The enabler is stored as the item's command, so clearing
// that command from the menu removes this item too.
t_jmenuitem *jmenu_addsubmenu(t_jmenu *m, t_jmenu *submenu, t_jcommand *enabler)
{
    if (!m || !submenu)
        return nullptr;
    t_jmenuitem *item = item_new(JMENUITEM_SUBMENU, enabler);
    if (!item)
        return nullptr;
    item->submenu = submenu;
    // The submenu, not the menu that holds the item, is listed here, so that clearing the command
    // also reaches the items inside it.
    if (enabler)
        linklist_append_unique(enabler->references, submenu);
    jmenu_appenditem(m, item, submenu->label->name);
    return item;
}

void jmenu_addseparator(t_jmenu *m)
{
    jmenu_appenditem(m, s_separator, "-");
}

// Adds one item with its own text for a command and returns its id, or 0 on failure. Unlike
// jmenu_add it does not enter the menu in the command's references; a caller that relies on them
// must do so.
long jmenu_addenum3(t_jmenu *m, t_jcommand *c, const char *text, t_jmenuitem **out,
                    long enabled)
{
    if (out)
        *out = nullptr;
    if (!m || !c)
        return 0;
    t_jmenuitem *item = item_new(JMENUITEM_COMMAND, c);
    if (!item)
        return 0;
    item->id = id_new(c);
    item->enabled = enabled ? 1 : 0;
    jmenu_appenditem(m, item, text ? text : "");
    if (out)
        *out = item;
    return item->id;
}

long jmenu_addenum2(t_jmenu *m, t_jcommand *c, const char *text, t_jmenuitem **out)
{
    return jmenu_addenum3(m, c, text, out, 1);
}

long jmenu_addenum(t_jmenu *m, t_jcommand *c, const char *text)
{
    return jmenu_addenum3(m, c, text, nullptr, 1);
}

void jmenu_addsymarray(t_jmenu *m, long count, atom *names)
{
    if (!m || !names)
        return;
    symbol *dash = gensym("-");
    for (long i = 0; i < count; i++) {
        symbol *s = name_of(names[i]);
        if (!s)
            continue;
        // The order decides what a name means: the dash first, then a command, then a menu. A
        // command therefore hides a menu with the same name.
        if (s == dash) {
            jmenu_addseparator(m);
        } else if (t_jcommand *c = jcommand_lookup(s)) {
            jmenu_add(m, c);
        } else if (t_jmenu *sub = jmenu_lookup(s); sub && sub != m) {
            t_jcommand *enabler =
                sub->enabler && sub->enabler != nothing() ? jcommand_lookup(sub->enabler) : nullptr;
            jmenu_addsubmenu(m, sub, enabler);
        } else {
            error("jmenu: %s: reference to undefined command or submenu", s->name);
        }
    }
}

// Builds a menu with its native record, registers it under its id and then adds the named entries.
// Commands and submenus among the names have to exist by then; unknown ones are reported and
// skipped.
t_jmenu *jmenu_new(symbol *id, symbol *label, symbol *enabler, symbol *icon, symbol *downicon,
                   symbol *caption, symbol *downcaption, symbol *defaultcommand, long navkey,
                   long flags, long count, atom *names)
{
    if (!classes().menu)
        return nullptr;
    auto *x = reinterpret_cast<t_jmenu *>(object_alloc(classes().menu));
    if (!x)
        return nullptr;
    x->id = id ? id : nothing();
    x->label = label ? label : nothing();
    x->enabler = enabler ? enabler : nothing();
    x->icon = icon;
    x->downicon = downicon;
    x->caption = caption;
    x->downcaption = downcaption;
    x->defaultcommand = defaultcommand;
    x->navkey = navkey;
    x->flags = flags;
    x->items = reference_list();
    // The native menu has to exist before the entries are added, because each one is mirrored into
    // it straight away.
    x->native = jm_new(s_platform_id++, x->label->name);
    jm_setreference(x->native, x);
    // A menu already registered under this id is replaced in the table but not freed.
    tables().sym2menu[x->id] = x;
    jmenu_addsymarray(x, count, names);
    return x;
}

void jmenu_fromdictionary(_dictionary *d)
{
    if (!d)
        return;
    auto sym = [d](const char *key, symbol *def) { return dict_sym(d, key, def); };
    symbol *label = nothing();
    jmenu_platform_getsym(d, gensym("label"), &label);
    // Null and the empty symbol pass through untranslated, so a missing caption stays null.
    auto tr = [](symbol *s) { return s && s != nothing() ? symbol_tr(s) : s; };
    atom_long flags = 0;
    dictionary_getlong(d, gensym("flags"), &flags);
    long count = 0;
    atom *names = nullptr;
    jmenu_platform_getatomarray(d, gensym("commands"), &count, &names);
    jmenu_new(sym("id", nothing()), tr(label), sym("enabler", nothing()), sym("icon", nullptr),
              sym("downicon", nullptr), tr(sym("caption", nullptr)),
              tr(sym("downcaption", nullptr)), sym("defaultcommand", nullptr),
              sym("navkey", nothing())->name[0], long(flags), names ? count : 0, names);
}

void jmenubar_addmenu(t_jmenubar *bar, t_jmenu *m, long position)
{
    (void)position;  // the bar's native model takes the menus in order
    if (bar && m)
        linklist_append(bar->menus, m);
}

t_jmenubar *jmenubar_new(symbol *id, long position, long count, atom *ids)
{
    if (!classes().menubar)
        return nullptr;
    auto *x = reinterpret_cast<t_jmenubar *>(object_alloc(classes().menubar));
    if (!x)
        return nullptr;
    x->id = id ? id : nothing();
    x->menus = reference_list();
    // Ids that name no menu are skipped without a message, so the menus have to be built before
    // the bar.
    for (long i = 0; i < count && ids; i++)
        if (symbol *s = name_of(ids[i]))
            if (t_jmenu *m = jmenu_lookup(s))
                jmenubar_addmenu(x, m, position);
    return x;
}

void jmenubar_fromdictionary(_dictionary *d, symbol *id, symbol *arraykey)
{
    if (!d)
        return;
    if (!id)
        id = dict_sym(d, "id", nullptr);
    long count = 0;
    atom *ids = nullptr;
    // Without a key from the caller the menu ids are read from "menus_runtime".
    jmenu_platform_getatomarray(d, arraykey ? arraykey : gensym("menus_runtime"), &count, &ids);
    t_jmenubar *bar = jmenubar_new(id, 0, ids ? count : 0, ids);
    if (bar) {
        // The old bar is freed only once the new one exists, so a failed build keeps the current
        // bar. Freeing it resets the global, which is why the assignment comes afterwards.
        if (s_menubar)
            object_free(s_menubar);
        s_menubar = bar;
    }
}

// --------------------------------------------------------------- clearing

void jmenu_reindexitems(t_jmenu *m)
{
    if (!m)
        return;
    // Separators are counted too, because each also fills an entry in the native menu.
    short position = 1;
    for (t_jmenuitem *item : elements<t_jmenuitem>(m->items))
        item->position = position++;
}

// Empties and detaches the submenu an item holds but keeps the item itself. A generated submenu is
// freed at the end; one from the menu file is only detached.
void jmenuitem_removesubmenu(t_jmenuitem *item)
{
    if (!item || !item->submenu)
        return;
    t_jmenu *submenu = item->submenu;
    t_jcommand *c = item->command;
    long flags = c ? c->flags : 0;
    if (c) {
        // While this flag is set, jmenuitem_clear keeps generated items that hold no submenu. It
        // is switched off so that the submenu really empties, and put back straight after.
        c->flags &= ~JCOMMAND_FLAG_SUBMENU;
        jmenu_clearcommands(submenu, c);
        c->flags = flags;
        linklist_chuckobject(c->references, submenu);
    }
    unassign_submenu(item);
    release_submenu(submenu);
}

// Clears one item if it belongs to the given command. A submenu item goes whole, a command item
// that holds a submenu only loses the submenu, and a plain command item is removed.
void jmenuitem_clear(t_jmenuitem *item, t_jcommand *c, t_jmenu *m, long renumber)
{
    if (!item || !m || item == s_separator || item->command != c)
        return;
    if (item->kind == JMENUITEM_SUBMENU) {
        // The pointer is kept aside because unassigning resets it, and the submenu is released
        // only after the item that held it is gone.
        t_jmenu *submenu = item->submenu;
        if (submenu && c) {
            jmenu_clearcommands(submenu, c);
        }
        unassign_submenu(item);
        linklist_chuckobject(m->items, item);
        object_free(item);
        jmenu_reindexitems(m);
        release_submenu(submenu);
        return;
    }
    if (item->kind != JMENUITEM_COMMAND)
        return;
    if (item->submenu) {
        jmenuitem_removesubmenu(item);
        return;
    }
    // This is the entry that holds a flagged command's submenu. It stays while empty, so the next
    // enumeration can hang its new submenu in the same place.
    if (item->generated && c && (c->flags & JCOMMAND_FLAG_SUBMENU))
        return;
    item_remove(m, item);
    // Native items are found by position: keep the positions true even
    // when the caller renumbers later.
    (void)renumber;
    jmenu_reindexitems(m);
}

void jmenu_clearitems(t_jmenu *m)
{
    if (!m || !m->items)
        return;
    for (t_jmenuitem *item : elements<t_jmenuitem>(m->items)) {
        // The shared separator is still in use by other menus, so it is not freed; it only drops
        // out when the list is cleared below.
        if (item == s_separator)
            continue;
        // Passing the item's own command makes the ownership test in jmenuitem_clear succeed,
        // whichever command it is.
        jmenuitem_clear(item, item->command, m, 0);
        // An item that holds a submenu stays after losing it: it goes too.
        if (linklist_objptr2index(m->items, item) >= 0 && item->kind == JMENUITEM_COMMAND) {
            item_remove(m, item);
            jmenu_reindexitems(m);
        }
    }
    // What is left here is dropped without being freed, since the list does not own its members.
    linklist_clear(m->items);
    if (m->native)
        jm_deleteallitems(m->native);
}

void jmenu_clearcommands(t_jmenu *m, t_jcommand *c)
{
    if (!m || !c)
        return;
    for (t_jmenuitem *item : elements<t_jmenuitem>(m->items))
        if (item->command == c)
            jmenuitem_clear(item, c, m, 0);
    jmenu_reindexitems(m);
    // The menu leaves the command's references even if it is about to be refilled, so code that
    // enumerates again has to list it again.
    linklist_chuckobject(c->references, m);
}

void jmenu_clearenums(t_jmenu *m, t_jcommand *c)
{
    if (!c)
        return;
    if (m) {
        jmenu_clearcommands(m, c);
        return;
    }
    // An enumerating command's items are in the menus it enumerates into
    // as well as those that list it.
    std::vector<t_jmenu *> menus = elements<t_jmenu>(c->references);
    for (t_jmenu *menu : elements<t_jmenu>(c->masterreferences))
        if (std::find(menus.begin(), menus.end(), menu) == menus.end())
            menus.push_back(menu);
    for (t_jmenu *menu : menus)
        jmenu_clearcommands(menu, c);
}

// ------------------------------------------------------------------ state

void jmenuitem_enable(t_jmenuitem *item, long value)
{
    if (!item)
        return;
    // The state is stored even if the item is in no menu yet; jmenu_appenditem applies it to the
    // native entry later.
    item->enabled = value ? 1 : 0;
    if (t_jm *n = native_of(item))
        jm_setitem(n, item->position, item->enabled);
}

void jmenuitem_getcheck(t_jmenuitem *item, long *state)
{
    if (!state)
        return;
    *state = 0;
    if (t_jm *n = native_of(item))
        jm_getcheck(n, item->position, state);
}

// Changes the items that exist now and succeeds even when there are none. Nothing is stored on the
// command, so an item added later starts enabled.
kiv_err jcommand_enable(t_jcommand *c, long value)
{
    for (t_jmenuitem *item : items_of(c))
        jmenuitem_enable(item, value);
    return 0;
}

kiv_err jmenu_command_enable(symbol *name, long value)
{
    t_jcommand *c = jcommand_lookup(name);
    return c ? jcommand_enable(c, value) : -1;
}

void jmenu_command_enableall_fortarget(symbol *target, long value)
{
    // Walks the items registered by id, so the submenu items of these commands are not touched.
    for (auto &entry : tables().id2menuitem)
        for (t_jmenuitem *item : entry.second)
            if (item->command && item->command->target == target)
                jmenuitem_enable(item, value);
}

kiv_err jmenu_command_setstate(symbol *name, long state)
{
    t_jcommand *c = jcommand_lookup(name);
    if (!c)
        return -1;
    // Stored on the command as well as on its items, so that items added later pick it up and
    // jmenu_command_getstate can answer without any item.
    c->checked = state;
    for (t_jmenuitem *item : items_of(c))
        if (t_jm *n = native_of(item))
            jm_checkitem(n, item->position, state);
    return 0;
}

kiv_err jmenu_command_getstate(symbol *name, long *state)
{
    t_jcommand *c = jcommand_lookup(name);
    if (!c)
        return -1;
    if (state)
        *state = c->checked;
    return 0;
}

kiv_err jmenu_command_settext(symbol *name, const char *text)
{
    t_jcommand *c = jcommand_lookup(name);
    if (!c)
        return -1;
    for (t_jmenuitem *item : items_of(c)) {
        // Only the native text changes. The command keeps its label, so an item added later starts
        // with that label again.
        if (t_jm *n = native_of(item))
            jm_settext(n, item->position, text ? text : "");
        item->textchanged = 1;
    }
    return 0;
}

kiv_err jmenu_command_invert(symbol *name, long which)
{
    t_jcommand *c = jcommand_lookup(name);
    if (!c)
        return -1;
    // A nonzero value shows the inverse label, and zero brings back the normal one.
    return jmenu_command_settext(name, (which ? c->invlabel : c->label)->name);
}

void jmenu_checkitem(t_jmenu *m, long position, long state)
{
    // Checks this one entry only. The state kept on the command does not change, so
    // jmenu_command_getstate will not report it.
    if (item_at(m, position) && m->native)
        jm_checkitem(m->native, position, state);
}

void jmenu_enableitem(t_jmenu *m, long position, long value)
{
    // The separator is left out because its enabled field is shared by all the menus that show it.
    if (t_jmenuitem *item = item_at(m, position); item && item != s_separator) {
        item->enabled = value ? 1 : 0;
        jm_setitem(m->native, position, item->enabled);
    }
}

void jmenu_markitem(t_jmenu *m, long position, long mark)
{
    // Marks are not shown: only the item is found.
    (void)item_at(m, position);
    (void)mark;
}

// ----------------------------------------------------- native menu records

t_jm *jm_new(long id, const char *title)
{
    (void)id;
    // One record type serves for a whole menu and for a single entry in it, so each entry has a
    // child list of its own, which ordinary entries leave empty.
    if (!classes().jm)
        return nullptr;
    auto *x = reinterpret_cast<t_jm *>(object_alloc(classes().jm));
    if (!x)
        return nullptr;
    x->items = linklist_new();
    x->title = gensym(title ? title : "");
    x->enabled = 1;
    return x;
}

void jm_free(t_jm *m)
{
    // Only empties the menu; the record stays usable. jm_delete is the call that frees it.
    if (m && m->items)
        linklist_clear(m->items);
}

void jm_delete(t_jm *m)
{
    if (m)
        object_free(m);
}

void jm_appenditem(t_jm *m, const char *text)
{
    if (!m)
        return;
    if (t_jm *item = jm_new(0, text))
        linklist_append(m->items, item);
}

void jm_appendseparator(t_jm *m)
{
    if (!m)
        return;
    if (t_jm *item = jm_new(0, "")) {
        item->separator = 1;
        linklist_append(m->items, item);
    }
}

long jm_itemcount(t_jm *m)
{
    return m ? long(linklist_getsize(m->items)) : 0;
}

void jm_deleteallitems(t_jm *m)
{
    if (m)
        linklist_clear(m->items);
}

t_jm *jm_getitem(t_jm *m, long position)
{
    // The functions that change or read an entry by position go through this test, so a position
    // out of range or a null menu makes them do nothing.
    if (!m || position < 1 || position > linklist_getsize(m->items))
        return nullptr;
    return static_cast<t_jm *>(linklist_getindex(m->items, position - 1));
}

void jm_deleteitem(t_jm *m, long position)
{
    // Later entries move up one: after deleting 2 of 4, the old 3 is found at 2. Positions stored
    // in menu items are wrong until they are renumbered.
    if (jm_getitem(m, position))
        linklist_deleteindex(m->items, position - 1);
}

void jm_setitem(t_jm *m, long position, long enabled)
{
    if (t_jm *item = jm_getitem(m, position))
        item->enabled = enabled ? 1 : 0;
}

void jm_checkitem(t_jm *m, long position, long checked)
{
    if (t_jm *item = jm_getitem(m, position))
        item->checked = checked ? 1 : 0;
}

void jm_setheader(t_jm *m, long position, long flag)
{
    if (t_jm *item = jm_getitem(m, position))
        item->header = flag ? 1 : 0;
}

void jm_settext(t_jm *m, long position, const char *text)
{
    if (t_jm *item = jm_getitem(m, position))
        item->title = gensym(text ? text : "");
}

void jm_setcmdid(t_jm *m, long position, long id)
{
    if (t_jm *item = jm_getitem(m, position))
        item->cmdid = id;
}

void jm_assignsubmenu(t_jm *m, long position, t_jm *submenu)
{
    // Only a link is stored, so the submenu's owner has to clear it before that record is freed.
    if (t_jm *item = jm_getitem(m, position))
        item->submenu = submenu;
}

void jm_gettext(t_jm *m, long position, char *text)
{
    t_jm *item = jm_getitem(m, position);
    // When there is no such entry the buffer is left as it was, so a caller should fill it with a
    // default first.
    if (!item || !text)
        return;
    // The caller's buffer must hold JMENU_TEXT_MAX bytes even for short titles, because strncpy
    // pads the rest with zeros. Longer titles are cut, and the line below ends the string.
    std::strncpy(text, item->title->name, JMENU_TEXT_MAX - 1);
    text[JMENU_TEXT_MAX - 1] = '\0';
}

void jm_gettitle(t_jm *m, char *text)
{
    if (!m || !text)
        return;
    std::strncpy(text, m->title->name, JMENU_TEXT_MAX - 1);
    text[JMENU_TEXT_MAX - 1] = '\0';
}

long jm_getcheck(t_jm *m, long position, long *state)
{
    t_jm *item = jm_getitem(m, position);
    // A missing entry counts as unchecked. The value is both returned and stored, so the state
    // pointer may be null.
    long checked = item ? item->checked : 0;
    if (state)
        *state = checked;
    return checked;
}

long jm_getid(t_jm *m)
{
    // Gives the command id set by jm_setcmdid, not the number passed to jm_new, which is not kept.
    return m ? m->cmdid : 0;
}

void jm_setreference(t_jm *m, t_jmenu *menu)
{
    if (m)
        m->reference = menu;
}

t_jmenu *jm_getreference(t_jm *m)
{
    return m ? m->reference : nullptr;
}

long jm_gethelp(void)
{
    return -1;
}
