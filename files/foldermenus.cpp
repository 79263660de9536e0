// The Extras and preference-editors menus: folders of patchers listed in a
// menu, and the chosen item opened.
#include "files/foldermenus.h"

#include <cstring>
#include <vector>

#include "data/hashtab.h"
#include "files/loader.h"
#include "files/packages.h"
#include "files/searchpath.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

namespace {

// Flags of the menu layer's folder listing.
constexpr long kSubmenus = 1;
constexpr long kNoSuffix = 2;
constexpr long kEllipsis = 4;
constexpr long kKeepItems = 8;
// The document types (typelist_make's group 1).
constexpr long kDocumentTypes = 1;

// One menu's state. made tells a list that was looked up and came out empty from one not looked up
// yet; table is owned here and belongs to the last fill.
struct FolderMenu {
    bool made = false;
    pathid head = 0;                // Kiv's own folder, 0 when none
    std::vector<pathid> folders;
    _hashtab *table = nullptr;
};

// Made on first use and never deleted; foldermenus_testreset only empties it.
FolderMenu &extras()
{
    static auto *m = new FolderMenu;
    return *m;
}

FolderMenu &prefeditors()
{
    static auto *m = new FolderMenu;
    return *m;
}

// The application object, or null when the symbol is unbound or bound to something without the
// object mark; callers then skip what they wanted of it.
object *app_object()
{
    auto *x = static_cast<object *>(gensym("kiv")->thing);
    return x && x->magic == OB_MAGIC ? x : nullptr;
}

// Each fill starts with an empty table, so items of the fill before can no longer be found through
// it.
void new_table(FolderMenu &m)
{
    if (m.table)
        object_free(m.table);
    m.table = hashtab_new(0);
}

// Kiv's own "extras" folder, 0 when there is none.
pathid extras_head()
{
    pathid head = 0;
    if (path_sysnameinpath("extras", &head) == 0)
        return head;
    symbol *language = nullptr;
    if (object *app = app_object())
        language = object_attr_getsym(app, gensym("translation"));
    if (language && std::strstr(language->name, "(en)") && nameinpath("extras", &head) == 0)
        return head;
    return 0;
}

// Builds the list anew with head in front. A package folder equal to head is left out, or its
// files would be listed twice: head -4 with package folders -4 and -9 gives -4, -9.
void make_extras_list(pathid head)
{
    FolderMenu &m = extras();
    m.made = true;
    m.head = head;
    m.folders.clear();
    if (head)
        m.folders.push_back(head);
    _linklist *list = packages_createsubpathlist("extras", 0);
    for (long i = 0; i < long(linklist_getsize(list)); i++) {
        const pathid folder = packages_subpathlist_getpath(list, i);
        if (folder != head)
            m.folders.push_back(folder);
    }
    // The list from the packages is this function's to free; the ids were copied out above.
    object_free(list);
}

// A filter for the menu layer, where non-zero leaves the file out: "demo.kivpat" answers 0 and is
// listed, "notes.txt" answers 1. A missing name is left out too.
long not_a_patcher(uint32_t, const char *name, short)
{
    return name && std::strstr(name, ".kivpat") ? 0 : 1;
}

// The same kind of filter turned round: only a match is left out, and a missing name is not.
long audio_status(uint32_t, const char *name, short)
{
    return name && std::strstr(name, "Audio Status") ? 1 : 0;
}

// Opens the file as a single copy; a patcher from the Extras menu stays
// out of the Window menu.
void open_single(symbol *name, pathid path, filetype type, bool unlisted)
{
    object *made = fileload_unique(name->name, path, type, 1);
    if (!made)
        return;
    // Sent for a copy that was already open as well, which brings it back into view.
    object_method(made, gensym("vis"));
    if (!unlisted || object_classname(made) != gensym("jpatcher"))
        return;
    if (auto *view = static_cast<object *>(object_attr_getobj(made, gensym("firstview"))))
        object_attr_setlong(view, gensym("listwindow"), 0);
}

} // namespace

extern "C" {

void extras_enumerate(object *menu, object *command)
{
    FolderMenu &m = extras();
    if (!m.made)
        make_extras_list(extras_head());
    symbol *message = g_kiv_hooks.jcommand_getmessage(command);
    // Leaving before new_table keeps the table of the last fill usable.
    if (m.folders.empty() || !message)
        return;
    new_table(m);
    bool first = true;
    for (pathid folder : m.folders) {
        // The first folder gets 1 + 2 = 3 and later ones 1 + 2 + 8 = 11; without kKeepItems a
        // later folder would not be added to the items already there. All folders share one table,
        // so an id or name is looked up in one place.
        const long flags = first ? kSubmenus | kNoSuffix : kSubmenus | kNoSuffix | kKeepItems;
        g_kiv_hooks.jmenu_enumerate_path(menu, message, folder, flags, not_a_patcher,
                                         kDocumentTypes, m.table, "extras");
        first = false;
    }
}

void extras_fromcmd(long id)
{
    filetype type = 0;
    symbol *name = nullptr;
    short path = 0;
    if (g_kiv_hooks.jmenu_enumerate_getfile(extras().table, id, &type, &name, &path, nullptr) ==
            0 &&
        name)
        open_single(name, path, type, true);
}

void extras_fromname(symbol *name)
{
    filetype type = 0;
    short path = 0;
    if (name && g_kiv_hooks.jmenu_enumerate_getfilebyname(extras().table, name, &type, &path,
                                                          nullptr) == 0)
        open_single(name, path, type, true);
}

void extras_update(void)
{
    // Before the first fill there is no list to renew; extras_enumerate will make it. Passing the
    // old head on avoids looking up Kiv's own folder again.
    if (extras().made)
        make_extras_list(extras().head);
    if (object *app = app_object())
        object_method(app, gensym("refreshmenu"), gensym("extra"));
}

void prefeditors_enumerate(object *menu, object *command)
{
    FolderMenu &m = prefeditors();
    if (!m.made) {
        // Set before the look-up, so that a missing folder is not searched for again at each fill.
        m.made = true;
        pathid folder = 0;
        if (path_sysnameinpath("preference-editors", &folder) == 0 && folder)
            m.folders.push_back(folder);
    }
    symbol *message = g_kiv_hooks.jcommand_getmessage(command);
    if (m.folders.empty() || !message)
        return;
    new_table(m);
    // The flags are 2 + 4 = 6: without kSubmenus, sub-folders stay out. One folder at most is ever
    // in this list, so kKeepItems is not needed.
    g_kiv_hooks.jmenu_enumerate_path(menu, message, m.folders.front(), kNoSuffix | kEllipsis,
                                     audio_status, kDocumentTypes, m.table, "prefeditors");
}

void prefeditors_fromcmd(long id)
{
    post("prefeditors_fromcmd cmd %lx", static_cast<unsigned long>(id));
    filetype type = 0;
    symbol *name = nullptr;
    short path = 0;
    if (g_kiv_hooks.jmenu_enumerate_getfile(prefeditors().table, id, &type, &name, &path,
                                            nullptr) == 0 &&
        name)
        open_single(name, path, type, false);
}

void foldermenus_testreset(void)
{
    for (FolderMenu *m : {&extras(), &prefeditors()}) {
        // Freed first, because the assignment below overwrites the only pointer to the table.
        if (m->table)
            object_free(m->table);
        *m = FolderMenu{};
    }
}

} // extern "C"
