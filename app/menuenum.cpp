// Enumerating commands: items generated at run time by a receiver, from a
// function or from a folder, and regenerating them.
#include "app/menus.h"

#include "app/interface_internal.h"
#include "browser/db/kivdb.h"
#include "files/filewatcher.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/smallutils.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <string>
#include <vector>

using namespace kiv::ui;

namespace {

// The menu's first item of the command.
t_jmenuitem *first_item(t_jmenu *m, t_jcommand *c)
{
    // The separator is one object shared by all menus that show one, so it is skipped here and
    // cannot be taken for the command's own item.
    for (t_jmenuitem *item : elements<t_jmenuitem>(m->items))
        if (item->command == c && item != separator())
            return item;
    return nullptr;
}

// A flag-8 command enumerates into a fresh "<message>_submenu", held by
// the command's item in the menu.
t_jmenu *fresh_submenu(t_jmenu *m, t_jcommand *c)
{
    // The name depends on the command alone, not on the menu: message "recent" gives
    // "recent_submenu". That is why the submenu of an earlier run can be looked up by name below.
    symbol *name = gensym((std::string(c->message->name) + "_submenu").c_str());
    t_jmenuitem *found = first_item(m, c);
    if (t_jmenu *old = jmenu_lookup(name)) {
        if (found && found->submenu == old) {
            // The item lets go of the submenu in both places, its native record and its own
            // pointer, before the submenu is freed.
            if (found->parent && found->parent->native)
                jm_assignsubmenu(found->parent->native, found->position, nullptr);
            found->submenu = nullptr;
        }
        linklist_chuckobject(c->references, old);
        object_free(old);
    } else if (found && found->submenu) {
        // The item holds a submenu that is not registered under this name, so it is detached in
        // the general way. That frees it only if it is a generated one.
        jmenuitem_removesubmenu(found);
    }
    // The generated flag has two effects: release_submenu frees this menu once its item lets go of
    // it, and jmenu_enumerate refuses it as a starting menu.
    t_jmenu *sub = jmenu_new(name, c->label, nothing(), nullptr, nullptr, nullptr, nullptr,
                             nullptr, c->navkey, JMENU_FLAG_GENERATED, 0, nullptr);
    if (!sub)
        return nullptr;
    if (found) {
        found->submenu = sub;
        // Listing the submenu among the command's references is what lets jmenu_clearenums find
        // the items in it later.
        linklist_append_unique(c->references, sub);
        if (found->parent && found->parent->native)
            jm_assignsubmenu(found->parent->native, found->position, sub->native);
    } else if (t_jmenuitem *item = jmenu_addsubmenu(m, sub, c)) {
        // jmenu_addsubmenu made a submenu item, which jmenuitem_clear would remove whole. As a
        // generated command item it loses only its submenu on clearing and stays in place, so the
        // next run finds it through first_item and reuses its position.
        item->kind = JMENUITEM_COMMAND;
        item->generated = 1;
    }
    return sub;
}

} // namespace

void jmenu_enumerate(t_jmenu *m, t_jcommand *c)
{
    // Asks the command's receiver to fill the menu by sending it the enumeration message with the
    // menu and the command. Menus that enumeration itself made are refused.
    if (!m || !c || (m->flags & JMENU_FLAG_GENERATED))
        return;
    // The target is a symbol and the receiver is whatever object is bound to it at this moment, so
    // jmenu_command_invalidate can redirect the message by rebinding the symbol for a while.
    auto *receiver = c->enumtarget ? static_cast<object *>(c->enumtarget->thing) : nullptr;
    if (c->flags & JCOMMAND_FLAG_SUBMENU) {
        // From here on m is the new submenu, so the receiver fills that and does not need to know
        // about the flag.
        m = fresh_submenu(m, c);
        if (!m)
            return;
    }
    if (receiver) {
        // An object that stands for its owner hands the enumeration on.
        if (object_attr_get(receiver, gensym("owner"))) {
            auto *owner = static_cast<object *>(object_attr_getobj(receiver, gensym("owner")));
            // The owner gets the message only if it has a method for it; otherwise the receiver is
            // asked itself.
            if (owner && my_object_getmethod(owner, c->enummsg)) {
                object_method(owner, c->enummsg, m, c);
                return;
            }
        }
        object_method(receiver, c->enummsg, m, c);
        return;
    }
    // With no receiver bound, a single placeholder item is added, so the command still has an
    // entry in the menu.
    t_jmenuitem *item = nullptr;
    jmenu_addenum2(m, c, "standin", &item);
    if (item)
        item->generated = 1;
}

void jmenu_enumerate_data(t_jmenu *m, t_jcommand *c, long argument, jmenu_enumerate_fn fn,
                          void *arg, _hashtab *table)
{
    (void)argument;
    // Fills the menu by calling fn with 0, 1, 2 and so on until it returns zero. Each call
    // supplies one item's text and data. Earlier items of the command go first, so calling this
    // again replaces the list.
    if (!m || !c || !fn)
        return;
    jmenu_clearcommands(m, c);
    // Enumerating lists the menu among the command's references again.
    for (long index = 0;; index++) {
        // Both are reset on each round, so a callback that leaves one unset does not pass on the
        // previous item's value.
        char text[JMENU_TEXT_MAX] = "";
        atom_long data = 0;
        if (!fn(index, arg, text, &data))
            break;
        // The callback may have filled the whole buffer, so the last byte is forced to end the
        // string.
        text[JMENU_TEXT_MAX - 1] = '\0';
        t_jmenuitem *item = nullptr;
        long id = jmenu_addenum2(m, c, text, &item);
        if (item)
            item->data = data;
        // The key is the item id in decimal, so id 5000 is stored under "5000". Items whose data
        // is zero get no entry, and a lookup cannot tell them from unknown ids.
        if (table && data)
            hashtab_storelong(table, gensym(std::to_string(id).c_str()), data);
    }
    linklist_append_unique(c->references, m);
}

void jmenu_invalidate(t_jmenu *m, object *owner)
{
    if (!m)
        return;
    // The commands are gathered before any is regenerated, because regenerating removes and adds
    // items in this same list. A command with ten items here is still regenerated once.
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
    // Clears the command's items and enumerates them again, in the given menu or, when m is null,
    // in each menu that lists the command. Unknown commands and those without an enumeration
    // message are left alone.
    t_jcommand *c = jcommand_lookup(name);
    if (!c || c->enummsg == nothing())
        return;
    symbol *s_owner = gensym("owner");
    void *saved = s_owner->thing;
    // Only a command that targets the symbol "owner" can be redirected to the caller's object; for
    // other targets the owner argument has no effect.
    const bool bind = owner && c->enumtarget == s_owner;
    if (bind)
        s_owner->thing = owner;
    // With a null menu this clears the command from its references as well as from its master
    // references.
    jmenu_clearenums(m, c);
    if (m) {
        jmenu_enumerate(m, c);
    } else if (c->masterreferences) {
        // Clearing takes menus out of references but leaves masterreferences as it was, so this
        // list still says where to enumerate again.
        for (t_jmenu *menu : elements<t_jmenu>(c->masterreferences))
            jmenu_enumerate(menu, c);
    }
    // The binding must last only for the calls above, since "owner" is a global symbol that other
    // code may have bound.
    if (bind)
        s_owner->thing = saved;
}

// ------------------------------------------------------ folder enumeration

namespace {

constexpr filetype kFolderType = 0x666f6c64;  // 'fold'

// One row of a folder listing. The name is copied because the read loop reuses its buffer for each
// file.
struct Entry {
    filetype type;
    std::string name;
};

// Storing and looking up must build the same key, so both go through here: id 5000 becomes "5000".
std::string id_key(long id)
{
    return std::to_string(id);
}

// Nothing to release: the record holds a symbol and plain values, none of which it owns.
void jenum_freemethod(t_jenum *) {}

void pathwatcher_free(object *x);
void pathwatcher_filechanged(object *x);

// The record that ties a command to a folder. The object header must stay the first field, because
// the methods cast the object pointer straight to this type.
struct PathWatcher {
    object ob;
    // Not owned: freeing the record leaves the command alone.
    t_jcommand *command;
    short path;
    long flags;
    object *watcher;  // the file watcher, when one can be made
};

void pathwatcher_free(object *x)
{
    auto *w = reinterpret_cast<PathWatcher *>(x);
    if (w->watcher)
        object_free(w->watcher);
    w->watcher = nullptr;
}

// Runs on the "filechanged" message. The null menu makes the command regenerate in each menu that
// lists it, and no owner is bound for the run.
void pathwatcher_filechanged(object *x)
{
    auto *w = reinterpret_cast<PathWatcher *>(x);
    if (w->command)
        jmenu_command_invalidate(w->command->message, nullptr, nullptr);
}

} // namespace

// Makes the record that an enumeration table keeps for each file. It returns null until
// init_enum_classes has made the class. A null name is stored as the empty symbol, so readers need
// no null test.
t_jenum *jenum_new(filetype type, symbol *name, pathid path, atom_long extra)
{
    if (!classes().jenum)
        return nullptr;
    auto *x = reinterpret_cast<t_jenum *>(object_alloc(classes().jenum));
    if (!x)
        return nullptr;
    x->name = name ? name : nothing();
    x->path = path;
    x->type = type;
    x->extra = extra;
    return x;
}

// Lists a folder into the menu in two passes over one sorted listing: first the files as items,
// then, if asked, each subfolder as a submenu filled by calling itself. The recursion shares the
// table, so one table answers for ids from all levels.
void jmenu_enumerate_path_ext(t_jmenu *m, t_jcommand *c, pathid path, long flags,
                              jmenu_enumerate_filter filefilter,
                              jmenu_enumerate_filter folderfilter, long typebits,
                              _hashtab *table, long database, const char *nametag)
{
    if (!m || !c)
        return;
    // The keep flag lets a caller add several folders to one menu. The recursive call sets it too,
    // as its menu is new and has nothing to clear.
    if (!(flags & JMENU_ENUM_KEEP))
        jmenu_clearcommands(m, c);
    // Listed from the content database when there is one; without it the
    // folder itself is listed.
    if (database && kivdb_getdb()) {
        kivdb_enumerate_path(m, c, short(path), flags, nullptr, typebits, table);
        return;
    }
    filetype types[TYPELIST_MAKE_MAX];
    short ntypes = 0;
    // With no type bits ntypes stays 0, which turns off the type test below and lets files of all
    // types through.
    if (typebits)
        typelist_make(types, typebits, &ntypes);
    folderstate *fs = path_openfolder(path);
    if (!fs)
        return;
    std::vector<Entry> entries;
    char name[KIV_FILENAME_BUFSIZE];
    filetype type = 0;
    while (path_foldernextfile(fs, &type, name, 0)) {
        // Names that start with a dot are left out, folders included, so ".git" is neither listed
        // nor entered.
        if (name[0] != '.')
            entries.push_back({type, name});
    }
    // The folder is closed before the recursion starts, so nested folders do not keep a chain of
    // open listings.
    path_closefolder(fs);
    // Folders list in no useful order: names sort as a reader expects.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        // Case is ignored, so "alto" comes before "Bass". Names that differ in case alone compare
        // equal and keep the order the folder gave them.
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    for (const Entry &e : entries) {
        if (e.type == kFolderType)
            continue;
        if (ntypes && !typelist_included(e.type, types, ntypes))
            continue;
        // A nonzero result from the filter means leave this file out.
        if (filefilter && filefilter(e.type, e.name.c_str(), path))
            continue;
        char text[JMENU_TEXT_MAX];
        std::snprintf(text, sizeof text, "%s", e.name.c_str());
        if (flags & JMENU_ENUM_NOSUFFIX)
            fileformat_stripsuffix(text, ntypes ? types : nullptr, ntypes);
        // The limit is the room left after the text and its terminator, so a name that nearly
        // fills the buffer gets fewer dots rather than running past the end.
        if (flags & JMENU_ENUM_ELLIPSIS)
            std::strncat(text, "...", sizeof text - std::strlen(text) - 1);
        long id = jmenu_addenum(m, c, text);
        // The table keeps the full file name, since the item's text may have lost its suffix, been
        // cut short or gained dots. An id of 0 means no item was made, so nothing is stored.
        if (table && id)
            hashtab_store(table, gensym(id_key(id).c_str()),
                          jenum_new(e.type, gensym(e.name.c_str()), path, 0));
    }
    if (!(flags & JMENU_ENUM_FOLDERS))
        return;
    // The second pass puts the submenus after all the files of this folder.
    for (const Entry &e : entries) {
        if (e.type != kFolderType)
            continue;
        if (folderfilter && folderfilter(e.type, e.name.c_str(), path))
            continue;
        // The parent's path id and the tag keep apart folders of the same name and separate
        // enumerations of one folder. Folder "drums" under path 12 with tag "kit" gives
        // "enumeratepath_drums_kit_12".
        const std::string subname = "enumeratepath_" + e.name + "_" +
                                    (nametag ? nametag : "") + "_" + std::to_string(path);
        // The submenu of an earlier run must go first: jmenu_new would take over its registered
        // name and leave the old menu out of reach by lookup. Freeing it also clears the items
        // that pointed at it.
        if (t_jmenu *old = jmenu_lookup(gensym(subname.c_str())))
            object_free(old);
        pathid subpath = 0;
        if (path_getpath(path, e.name.c_str(), &subpath) != 0 || !subpath)
            continue;
        t_jmenu *sub = jmenu_new(gensym(subname.c_str()), gensym(e.name.c_str()), nothing(),
                                 nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                 JMENU_FLAG_GENERATED | JMENU_FLAG_FOLDER, 0, nullptr);
        if (!sub)
            continue;
        // The submenu is filled before it is attached, and a folder without matching files still
        // gets its submenu. The flags pass on unchanged apart from the keep flag, so the descent
        // goes on through all levels.
        jmenu_enumerate_path_ext(sub, c, subpath, flags | JMENU_ENUM_KEEP, filefilter,
                                 folderfilter, typebits, table, database, nametag);
        jmenu_addsubmenu(m, sub, c);
    }
}

void jmenu_enumerate_path(t_jmenu *m, t_jcommand *c, pathid path, long flags,
                          jmenu_enumerate_filter filter, long typebits, _hashtab *table,
                          const char *nametag)
{
    jmenu_enumerate_path_ext(m, c, path, flags, filter, nullptr, typebits, table, 0, nametag);
}

// Same listing, but taken from the content database when one is open; otherwise the folder is read
// directly.
void jmenu_enumerate_path_db(t_jmenu *m, t_jcommand *c, pathid path, long flags,
                             jmenu_enumerate_filter filter, long typebits, _hashtab *table,
                             const char *nametag)
{
    jmenu_enumerate_path_ext(m, c, path, flags, filter, nullptr, typebits, table, 1, nametag);
}

kiv_err jmenu_enumerate_getfile(_hashtab *table, long id, filetype *type, symbol **name,
                                pathid *path, atom_long *extra)
{
    // Turns a chosen item's id back into the file it stands for. Null output pointers are skipped,
    // and on failure none of the outputs is written.
    if (!table)
        return -1;
    void *found = nullptr;
    kiv_err err = hashtab_lookup(table, gensym(id_key(id).c_str()), &found);
    // A lookup that reports success but yields no record still has to fail, so it is turned into
    // -1.
    if (err != 0 || !found)
        return err ? err : -1;
    auto *e = static_cast<t_jenum *>(found);
    if (type)
        *type = e->type;
    if (name)
        *name = e->name;
    if (path)
        *path = e->path;
    if (extra)
        *extra = e->extra;
    return 0;
}

kiv_err jmenu_enumerate_getfilebyname(_hashtab *table, symbol *name, filetype *type,
                                      pathid *path, atom_long *extra)
{
    if (!table || !name)
        return -1;
    // The table is keyed by item id, so finding a name means walking the entries. The first match
    // ends the loop by setting the result to 0.
    long count = 0;
    symbol **keys = nullptr;
    if (hashtab_getkeys(table, &count, &keys) != 0)
        return -1;
    kiv_err result = -1;
    for (long i = 0; i < count && result != 0; i++) {
        void *found = nullptr;
        if (hashtab_lookup(table, keys[i], &found) != 0 || !found)
            continue;
        auto *e = static_cast<t_jenum *>(found);
        // Symbols are unique for each string, so comparing pointers is enough. The name must be
        // the full file name, suffix included, not the item's text.
        if (e->name != name)
            continue;
        if (type)
            *type = e->type;
        if (path)
            *path = e->path;
        if (extra)
            *extra = e->extra;
        result = 0;
    }
    // The key array was allocated for this caller and has to be freed here; the symbols in it are
    // not.
    if (keys)
        sysmem_freeptr(keys);
    return result;
}

// --------------------------------------------------------- folder watchers

void jcommand_addpathwatcher(t_jcommand *c, object *watcher)
{
    if (!c || !watcher)
        return;
    // The list is made on first use, so a command without watchers has a null list and readers
    // must test for that.
    if (!c->watchers)
        c->watchers = linklist_new();
    linklist_append(c->watchers, watcher);
}

void jcommand_watchpath(t_jcommand *c, pathid path, long flags)
{
    if (!c || !classes().pathwatcher)
        return;
    auto *w = reinterpret_cast<PathWatcher *>(object_alloc(classes().pathwatcher));
    if (!w)
        return;
    w->command = c;
    w->path = path;
    w->flags = flags;
    // A folder that cannot be watched (a collective's, one gone) leaves the
    // record without a watcher: the menu is then regenerated only when asked.
    t_filewatcher *fw = filewatcher_new(&w->ob, short(path), "");
    if (fw && filewatcher_start(fw) != 0) {
        object_free(fw);
        fw = nullptr;
    }
    w->watcher = reinterpret_cast<object *>(fw);
    // The record is added even without a file watcher, so jcommand_iswatchingpath reports the
    // folder as taken care of.
    jcommand_addpathwatcher(c, &w->ob);
}

long jcommand_iswatchingpath(t_jcommand *c, pathid path)
{
    if (!c || !c->watchers)
        return 0;
    for (auto *w : elements<PathWatcher>(c->watchers))
        if (object_classname(w) == gensym("jmenu_pathwatcher") && w->path == path)
            return 1;
    return 0;
}

// ---------------------------------------------------- command attributes

namespace {

// How an attribute's value picks out items: by the item's whole text, by the number its text
// starts with, or by its index in the menu.
enum class Match { None, Name, Number, Index };

// The check filter and the name of each filtered attribute.
struct Filtered {
    object *attr;
    Match how;
    symbol *name;
};

std::vector<Filtered> &filtered()
{
    // Allocated once and deliberately not destroyed, so it stays usable while other static objects
    // are torn down at exit.
    static auto *v = new std::vector<Filtered>;
    return *v;
}

const Filtered *filtered_of(object *attr)
{
    // The result points into the vector, so it holds only until the next entry is added.
    for (const Filtered &f : filtered())
        if (f.attr == attr)
            return &f;
    return nullptr;
}

bool matches(t_jmenuitem *item, Match how, const atom &value)
{
    // An item not shown in a menu has no native text or position to compare. This test also lets
    // mark_matching use the parent's native menu without checking it again.
    if (!item->parent || !item->parent->native)
        return false;
    char text[JMENU_TEXT_MAX] = "";
    jm_gettext(item->parent->native, item->position, text);
    switch (how) {
    case Match::Name: {
        symbol *s = value.type == A_SYM ? value.value.sym : nullptr;
        return s && s != nothing() && std::strcmp(text, s->name) == 0;
    }
    case Match::Number: {
        long n = 0;
        // Only the leading number counts, so "44100 Hz" matches 44100, while text that starts with
        // a word matches nothing.
        return std::sscanf(text, "%ld", &n) == 1 && n == atom_getlong(&value);
    }
    case Match::Index:
        // The index counts from 0 and includes separators, whereas native positions count from 1:
        // the third entry has index 2 and position 3.
        return linklist_objptr2index(item->parent->items, item) == atom_getlong(&value);
    case Match::None:
        break;
    }
    return false;
}

void mark_matching(t_jcommand *c, Match how, const atom &value, long state)
{
    for (t_jmenuitem *item : kiv::ui::tables().items)
        if (item->command == c && item->kind == JMENUITEM_COMMAND && matches(item, how, value))
            jm_checkitem(item->parent->native, item->position, state);
}

// Moves the check mark from the items matching the old value to those
// matching the new one.
kiv_err check_filter(object *owner, object *attr, long ac, atom *av)
{
    auto *c = reinterpret_cast<t_jcommand *>(owner);
    const Filtered *f = filtered_of(attr);
    if (!f)
        return 0;
    const Match how = f->how;
    long oc = 0;
    atom *ov = nullptr;
    // This reads the value still stored in the attribute, so the filter depends on running before
    // the new value is written.
    if (object_attr_getvalueof(owner, f->name, &oc, &ov) == 0 && oc > 0 && ov)
        mark_matching(c, how, ov[0], 0);
    if (ov)
        sysmem_freeptr(ov);
    // Marking comes after unmarking, so an item that matches both the old and the new value ends
    // up checked.
    if (ac > 0 && av)
        mark_matching(c, how, av[0], 1);
    return 0;
}

} // namespace

void jcommand_addattr_fromdictionary(t_jcommand *c, _dictionary *d)
{
    // Adds an attribute described by a dictionary to the command. If its type is "name", "number"
    // or "index", setting it also moves the check mark among the command's items; with another
    // type it only holds a value.
    if (!c || !d)
        return;
    symbol *name = dict_sym(d, "name", nothing());
    if (name == nothing())
        return;
    object *attr = attribute_new(name->name, gensym("atom"),
                                 ATTR_FLAG_USER_NOT_GETTABLE | ATTR_FLAG_USER_NOT_SETTABLE,
                                 nullptr, nullptr);
    if (!attr)
        return;
    symbol *type = dict_sym(d, "type", nothing());
    Match how = Match::None;
    if (type == gensym("name"))
        how = Match::Name;
    else if (type == gensym("number"))
        how = Match::Number;
    else if (type == gensym("index"))
        how = Match::Index;
    if (object_addattr(c, attr) != 0)
        return;
    atom zero;
    atom_setlong(&zero, 0);
    // The starting value is set before the filter is attached, so it does not check any item.
    object_attr_setvalueof(&c->ob, name, 1, &zero);
    if (how != Match::None) {
        filtered().push_back({attr, how, name});
        attr_addfilterset_proc(attr, kiv::as_method(check_filter));
    }
}

// ------------------------------------------------------------------ hooks

namespace kiv::ui {

// Lets code that sees only the hook table reach the menu functions. Callers name a command by its
// message symbol, and each such hook looks it up first and does nothing for an unknown one.
void install_menu_hooks()
{
    g_kiv_hooks.jmenu_clearenums = [](object *menu, symbol *command, long) {
        if (t_jcommand *c = jcommand_lookup(command))
            jmenu_clearenums(reinterpret_cast<t_jmenu *>(menu), c);
    };
    g_kiv_hooks.jmenu_addenum = [](object *menu, symbol *command, const char *text) -> long {
        t_jcommand *c = jcommand_lookup(command);
        return c && menu ? jmenu_addenum(reinterpret_cast<t_jmenu *>(menu), c, text) : 0;
    };
    g_kiv_hooks.jmenu_enumerate_path = [](object *menu, symbol *command, short path, long flags,
                                          long (*filter)(uint32_t, const char *, short),
                                          long typebits, _hashtab *table, const char *tag) {
        if (t_jcommand *c = jcommand_lookup(command))
            jmenu_enumerate_path(reinterpret_cast<t_jmenu *>(menu), c, path, flags, filter,
                                 typebits, table, tag);
    };
    g_kiv_hooks.jmenu_enumerate_getfile = [](_hashtab *table, long id, uint32_t *type,
                                             symbol **name, short *path,
                                             atom_long *extra) -> long {
        return jmenu_enumerate_getfile(table, id, type, name, path, extra);
    };
    g_kiv_hooks.jmenu_enumerate_getfilebyname = [](_hashtab *table, symbol *name,
                                                   uint32_t *type, short *path,
                                                   atom_long *extra) -> long {
        return jmenu_enumerate_getfilebyname(table, name, type, path, extra);
    };
    g_kiv_hooks.jcommand_getmessage = [](object *command) -> symbol * {
        // The class is checked before the cast, so a caller may pass an object of another kind and
        // gets null back.
        if (!command || object_classname(command) != gensym("command"))
            return nullptr;
        return reinterpret_cast<t_jcommand *>(command)->message;
    };
    g_kiv_hooks.traceenable_setcheck = [](long on) {
        jmenu_command_setstate(gensym("traceenable"), on);
    };
}

// Must run before folders are listed into a table or watched: jenum_new and jcommand_watchpath
// give up while their classes are missing.
void init_enum_classes()
{
    Classes &c = classes();
    c.pathwatcher = class_new("jmenu_pathwatcher", nullptr, kiv::as_method(pathwatcher_free),
                              long(sizeof(PathWatcher)), nullptr, 0);
    // This name is how a change notice reaches the record, so it must match the message that the
    // file watcher sends.
    class_addmethod(c.pathwatcher, kiv::as_method(pathwatcher_filechanged), "filechanged",
                    A_CANT, 0);
    c.jenum = class_new("jenum", nullptr, kiv::as_method(jenum_freemethod),
                        long(sizeof(t_jenum)), nullptr, 0);
    class_register(gensym("nobox"), c.jenum);
}

} // namespace kiv::ui
