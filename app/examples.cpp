/*
 * Fills the examples menu and opens the example chosen from it. Enumeration finds the folder, then
 * has each listed file recorded in a table under its menu item id; a later choice, by id or by
 * name, is resolved through that same table. Folder and table are unlocked file-level state, so
 * the two opening handlers first check for the main thread.
 */
#include "app/examples.h"

#include "app/appcommands.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/onecopy.h"
#include "kernel/symbol.h"

#include <cstring>

namespace {

bool s_looked = false;
pathid s_folder = 0;
_hashtab *s_table = nullptr; // menu item id -> file record

pathid examples_folder()
{
    if (!s_looked) {
        // Set before the lookup, so a failure is remembered too and later calls return 0 without
        // searching again.
        s_looked = true;
        pathid shared = path_systemkivfolder();
        pathid found = 0;
        if (shared && path_getpath(shared, "Examples", &found) == 0)
            s_folder = found;
    }
    return s_folder;
}

constexpr filetype kFolder = 0x666f6c64; // 'fold', as folder listings give

bool is_listed_file(const char *name)
{
    // Matches anywhere in the name, so "a.kivpat.bak" is listed as well.
    return std::strstr(name, ".kivpat") || std::strstr(name, ".kivhelp") ||
           std::strstr(name, ".qkvd");
}

// "example" from another thread, on the main thread (it has no answer).
void *example_again(t_kivobject *x, symbol *s, long ac, atom *av)
{
    kiv_example(x, s, ac, av, nullptr);
    return nullptr;
}

} // namespace

extern "C" {

long examples_filter(filetype type, const char *name, pathid)
{
    if (!name)
        return 1;
    if (type == kFolder)
        return std::strcmp(name, "lib") == 0 ? 1 : 0;
    return is_listed_file(name) ? 0 : 1;
}

void examples_enumerate(t_jmenu *menu, t_jcommand *item)
{
    pathid folder = examples_folder();
    if (!folder)
        return;
    // Ids of an earlier enumeration stop resolving here, as its records are replaced.
    if (s_table)
        object_free(s_table);
    s_table = hashtab_new(0);
    jmenu_enumerate_path_ext(menu, item, folder, JMENU_ENUM_FOLDERS, examples_filter,
                             examples_filter, 0, s_table, 0, "examples");
}

void examples_fromcmd(long index)
{
    symbol *name = nullptr;
    pathid path = 0;
    filetype type = 0;
    if (jmenu_enumerate_getfile(s_table, index, &type, &name, &path, nullptr) == 0 && name)
        examples_openfile(name->name, path);
}

void examples_fromname(symbol *name)
{
    pathid path = 0;
    filetype type = 0;
    if (name && jmenu_enumerate_getfilebyname(s_table, name, &type, &path, nullptr) == 0)
        examples_openfile(name->name, path);
}

void examples_openfile(const char *name, pathid folder)
{
    if (!name)
        return;
    object *opened = onecopy_fileload(name, short(folder));
    // Anything but a patcher stays open but has no window flag to set.
    if (!opened || object_classname(opened) != gensym("jpatcher"))
        return;
    object *view = static_cast<object *>(object_attr_getobj(opened, gensym("firstview")));
    if (view)
        object_attr_setlong(view, gensym("listwindow"), 0);
}

void *kiv_listexamples(t_kivobject *, t_jmenu *menu, t_jcommand *item)
{
    examples_enumerate(menu, item);
    return nullptr;
}

long kiv_example(t_kivobject *x, symbol *s, long ac, atom *av, atom *)
{
    if (!kiv::app::on_main_thread(x, kiv::as_method(example_again), s, ac, av))
        return 0;
    // The id is the second argument: ("demo", 12) opens item 12 and the name is not read.
    if (ac >= 2 && av)
        examples_fromcmd(long(atom_getlong(av + 1)));
    return 0;
}

void *kiv_examplebyname(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!kiv::app::on_main_thread(x, kiv::as_method(kiv_examplebyname), s, ac, av))
        return nullptr;
    if (ac >= 1 && av)
        examples_fromname(atom_getsym(av));
    return nullptr;
}

void examples_usefolder(pathid folder)
{
    // Even folder 0 counts as looked up, so enumeration then does nothing.
    s_looked = true;
    s_folder = folder;
    if (s_table)
        object_free(s_table);
    // Cleared so that the next enumeration does not free the table twice.
    s_table = nullptr;
}

void examples_lookagain(void)
{
    examples_usefolder(0);
    // Must follow examples_usefolder, which sets the flag.
    s_looked = false;
}

} // extern "C"
