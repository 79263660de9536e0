// Start-up folders, start-up patchers and the standalone collective.
#include "files/startupfolders.h"

#include <cstdio>
#include <set>
#include <string>

#include "data/linklist.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/packages.h"
#include "files/path_internal.h"
#include "files/searchpath.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "platform/linuxfs.h"

using kiv::files::fourcc;

namespace {

// The collective a standalone opened at start-up.
object *s_standalone = nullptr;

// Folders of the load under way, so a link back up the tree ends there.
std::set<pathid> *s_loading = nullptr;

// The format needs exactly one %s. A null name prints as nothing, and a long text is cut to fit
// the buffer. The text lives on the stack, so it is valid only until the hook returns.
void report(const char *format, const char *name)
{
    char text[KIV_PATH_BUFSIZE + 64];
    std::snprintf(text, sizeof text, format, name ? name : "");
    g_kiv_hooks.sysabout_post(text);
}

void load_folder(pathid path)
{
    // s_loading must already point at a set, which startup_doload sees to before it calls here.
    if (s_loading->count(path))
        return;
    folderstate *fs = path_openfolder(path);
    if (!fs)
        return;
    s_loading->insert(path);
    filetype type = 0;
    char name[KIV_FILENAME_BUFSIZE];
    while (path_foldernextfile(fs, &type, name, 0)) {
        if (type == KIV_FILETYPE_FOLDER) {
            // The comparison is exact, so a folder named "Disabled" is still loaded.
            if (std::string_view(name) == "disabled")
                continue;
            pathid sub = 0;
            if (path_getpath(path, name, &sub) == 0)
                load_folder(sub);
            continue;
        }
        startup_load_one(type, name, path);
    }
    // Taking the folder out again makes the set hold just the chain of folders now open, not all
    // that were seen. A folder reached by two separate routes is therefore loaded twice; only a
    // loop is stopped.
    s_loading->erase(path);
    path_closefolder(fs);
}

// The object name of an external file: the registered one, else the file
// name without its suffix.
symbol *external_objectname(const char *filename)
{
    symbol *objname = nullptr;
    if (g_kiv_hooks.nametab_objectname(filename, &objname) && objname)
        return objname;
    // A symbol the lookup left in objname is used even when its return value was zero.
    if (objname)
        return objname;
    // The suffix is stripped in place, so the work is done on a copy of the caller's name.
    char base[KIV_FILENAME_BUFSIZE];
    std::snprintf(base, sizeof base, "%s", filename);
    const filetype external = fourcc("kvXT");
    fileformat_stripsuffix(base, &external, 1);
    return gensym(base);
}

long hook_single_check()
{
    return single_check();
}

} // namespace

extern "C" {

void startupfolders_init(void)
{
    g_kiv_hooks.single_check = hook_single_check;
}

void startup_load(const char *foldername)
{
    pathid path = 0;
    if (!foldername || path_sysnameinpath(foldername, &path) != 0 || !path)
        return;
    startup_doload(path);
}

void startup_doload(pathid path)
{
    // A start-up file may itself start a load of another folder (a package
    // enabled by a start-up message): that load keeps its own record.
    std::set<pathid> loading;
    // The outer pointer must be put back before this function returns, because s_loading points at
    // a local set that ends with it. A nested load starts with an empty set and so does not see
    // the folders the outer one has open.
    std::set<pathid> *outer = s_loading;
    s_loading = &loading;
    load_folder(path);
    s_loading = outer;
}

void startup_load_from_packages(const char *foldername)
{
    if (!foldername)
        return;
    _linklist *list = packages_createsubpathlist(foldername, 0);
    const atom_long count = linklist_getsize(list);
    for (atom_long i = 0; i < count; ++i) {
        const pathid path = packages_subpathlist_getpath(list, long(i));
        folderstate *fs = path_openfolder(path);
        // A package folder that cannot be opened is passed over, and the remaining packages still
        // load.
        if (!fs)
            continue;
        filetype type = 0;
        char name[KIV_FILENAME_BUFSIZE];
        while (path_foldernextfile(fs, &type, name, 0))
            startup_load_one(type, name, path);
        path_closefolder(fs);
    }
    object_free(list);
}

void startup_load_one(filetype type, const char *name, pathid path)
{
    if (!name)
        return;
    if (type == fourcc("JSON") || type == fourcc("TEXT") || type == fourcc("kivb")) {
        startupfile(name, path, type);
        report("Patcher: %s", name);
    } else if (type == fourcc("kvXT")) {
        symbol *objname = external_objectname(name);
        if (g_kiv_hooks.external_load(name, path, objname) == 0)
            report("External: %s", objname->name);
        else
            report("Error loading external %s", objname->name);
    } else {
        report("Unknown startup file: %s", name);
    }
}

long startupfile(const char *name, pathid path, filetype type)
{
    // gensym gives the same symbol for the same text, so changing its binding here affects each
    // "//" looked up during the load. The old binding is saved, not assumed empty, so that a load
    // started inside another one unwinds correctly.
    symbol *comment = gensym("//");
    void *previous = comment->thing;
    comment->thing = gensym("kiv")->thing;
    object *made = g_kiv_hooks.primload_type(name, path, type);
    // Restored before the result is tested, so a failed load does not leave "//" bound either.
    comment->thing = previous;
    if (!made)
        return 0;
    if (zgetfn(made, gensym("front")))
        object_method(made, gensym("front"));
    return 1;
}

void single_filename(char *out)
{
    if (!out)
        return;
    const std::string exe = kiv::platform::executable_path();
    char base[KIV_FILENAME_BUFSIZE];
    // For a path "/opt/demo/Demo" the base is "Demo". Without a slash rfind gives npos, and npos +
    // 1 wraps to 0, so the whole path is taken.
    std::snprintf(base, sizeof base, "%s", exe.substr(exe.rfind('/') + 1).c_str());
    const filetype application = fourcc("APPL");
    fileformat_stripsuffix(base, &application, 1);
    symbol *suffix = nullptr;
    fileformat_typetofirstsuffix(fourcc("kv@c"), &suffix);
    std::snprintf(out, KIV_FILENAME_BUFSIZE, "%s%s", base, suffix ? suffix->name : "");
}

long single_check(void)
{
    char name[KIV_FILENAME_BUFSIZE];
    single_filename(name);
    const pathid resources = path_resourcespath();
    return resources && path_exists(resources, name) ? 1 : 0;
}

void single_open(void)
{
    if (!single_check())
        return;
    char name[KIV_FILENAME_BUFSIZE];
    single_filename(name);
    // This can leave s_standalone null when the open fails, which is why single_checkappforfiles
    // tests the pointer as well as the file. That function loads nothing unless this one ran
    // first.
    s_standalone = g_kiv_hooks.xpcoll_open(name, path_resourcespath(), fourcc("kv@c"), 0, 0, nullptr);
}

void single_checkappforfiles(void)
{
    if (single_check() && s_standalone)
        g_kiv_hooks.xpcoll_load(s_standalone, 0, nullptr);
}

void collective_load(void) {}

long patcher_boxname(void *, object *box, symbol **name)
{
    if (!box || !name)
        return -1;
    *name = g_kiv_hooks.jbox_get_varname(box);
    return 0;
}

} // extern "C"
