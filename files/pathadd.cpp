// Search-path additions of single files and folders, and location tests.
#include "files/pathadd.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "files/fileops.h"
#include "files/locatefile.h"
#include "files/path_internal.h"
#include "files/pathcache_fast.h"
#include "files/pathname.h"
#include "files/searchpath.h"
#include "kernel/atom.h"
#include "kernel/hooks.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

using kiv::files::fourcc;

namespace {

// The path names an array holds, in order (non-symbols skipped).
template <typename Fn>
void each_name(_atomarray *names, Fn fn)
{
    long count = 0;
    atom *atoms = nullptr;
    // A null array, or one that gives no atoms, means fn is not called, so callers need no check
    // of their own.
    if (!names || atomarray_getatoms(names, &count, &atoms) != 0)
        return;
    for (long i = 0; i < count; ++i)
        if (atoms[i].type == A_SYM && atoms[i].value.sym)
            fn(atoms[i].value.sym->name);
}

// Id 0 stands for a folder that could not be had, so two zeros must not compare as the same
// folder.
bool same_folder(pathid a, pathid b)
{
    return a && b && a == b;
}

// Looks at the folder's own items, not inside its subfolders; a folder that cannot be opened
// counts as holding none.
bool holds_project_file(pathid id)
{
    folderstate *fs = path_openfolder(id);
    if (!fs)
        return false;
    bool found = false;
    filetype type = 0;
    char name[KIV_FILENAME_BUFSIZE];
    while (!found && path_foldernextfile(fs, &type, name, PATH_FOLDER_SNIFF))
        found = type == fourcc("kPrj");
    path_closefolder(fs);
    return found;
}

// Walks depth first, with inside holding the ids from the starting folder down to this one. If
// /a/b holds a link back to /a, that id is already in the set, so the link is skipped and both
// folders can still count as empty.
bool essentially_empty(pathid id, std::set<pathid> &inside)
{
    folderstate *fs = path_openfolder(id);
    if (!fs)
        return true;
    // Entered once the folder is open, so the early return above has nothing to undo.
    inside.insert(id);
    bool empty = true;
    filetype type = 0;
    char name[KIV_FILENAME_BUFSIZE];
    while (empty && path_foldernextfile(fs, &type, name, PATH_FOLDER_PACKAGES_AS_FOLDERS)) {
        // The dot rule is for files alone: a folder whose name starts with a dot is walked like
        // the others.
        if (type != KIV_FILETYPE_FOLDER) {
            if (name[0] != '.')
                empty = false;
            continue;
        }
        pathid sub = 0;
        if (path_getpath(id, name, &sub) != 0 || inside.count(sub))
            continue;
        // Plain assignment is enough: the loop runs while empty is true, so the first false ends
        // it and passes up through each level.
        empty = essentially_empty(sub, inside);
    }
    // Taken out on leaving, so the set stops loops only; a folder met again by another route is
    // walked again.
    inside.erase(id);
    path_closefolder(fs);
    return empty;
}

} // namespace

extern "C" {

long path_addfile(const char *name)
{
    return path_doaddfile(name, 1);
}

long path_doaddfile(const char *name, long)
{
    if (!name)
        return -1;
    pathid folder = 0;
    char filename[KIV_FILENAME_BUFSIZE] = "";
    const long err = path_frompathname(name, &folder, filename);
    if (err != 0) {
        // The file is gone: it leaves the cache too.
        path_doremovefile(name, 1);
        // The caller gets the parse error, whatever the removal answered.
        return err;
    }
    // This also refuses a folder the cache already covers, whose own listing supplies its files.
    if (!path_canaddpath(folder))
        return -1;
    // The content index would record the file here; in Kiv it records
    // nothing, and the cache alone makes the file findable.
    return pathcache_fast_addfile(path_getfastcache(), filename, folder, 0);
}

long path_addfiles(_atomarray *names)
{
    return path_doaddfiles(names, 1);
}

long path_doaddfiles(_atomarray *names, long user)
{
    long added = 0;
    each_name(names, [&](const char *name) {
        if (path_doaddfile(name, user) == 0)
            ++added;
    });
    return added;
}

long path_removefile(const char *name)
{
    return path_doremovefile(name, 1);
}

long path_doremovefile(const char *name, long)
{
    if (!name)
        return -1;
    // The name is parsed as given: lower-casing the folders too would lose
    // them on a case-sensitive file system. The cache looks the file name
    // up lower-cased itself.
    pathid folder = 0;
    char filename[KIV_FILENAME_BUFSIZE] = "";
    const long err = path_frompotentialpathname(name, &folder, filename);
    if (err != 0)
        return err;
    // The cache may be null here: the folder test then answers 0 and the removal -1.
    pathcache_fast *cache = path_getfastcache();
    // No file is a single user file of the content index in Kiv.
    if (pathcache_fast_containsfolder(cache, folder))
        return 1;
    // An answer of 0 does not prove that an entry went: one belonging to another folder, and not
    // an alias into this one, stays and only loses its duplicate mark.
    return pathcache_fast_removefileinfolder(cache, filename, folder) == 0 ? 0 : -1;
}

long path_removefiles(_atomarray *names)
{
    return path_doremovefiles(names, 1);
}

long path_doremovefiles(_atomarray *names, long user)
{
    // Single results are dropped, so one failure does not stop the rest.
    each_name(names, [&](const char *name) { path_doremovefile(name, user); });
    return 0;
}

long path_addfolders(_atomarray *names)
{
    if (!path_getfastcache())
        return 0;
    long added = 0;
    each_name(names, [&](const char *name) {
        pathid folder = 0;
        char filename[KIV_FILENAME_BUFSIZE] = "";
        if (path_frompathname(name, &folder, filename) != 0 || filename[0] ||
            !path_canaddpath(folder))
            return;
        atom args[2];
        long argc = 0;
        atom_setsym(&args[argc++], gensym(name));
        // "Root:/a/drums" passes itself and "drums"; a name ending in '/' has no last part and is
        // passed alone.
        const char *slash = std::strrchr(name, '/');
        if (slash && slash[1])
            atom_setsym(&args[argc++], gensym(slash + 1));
        path_setsearchpath(nullptr, gensym("setsearchpath"), argc, args);
        ++added;
    });
    return added;
}

long path_canaddpath(pathid id)
{
    if (!id)
        return 0;
    // The table look-up comes before the walks up the tree and the project test, which may list
    // folders.
    if (pathcache_fast_containsfolder(path_getfastcache(), id))
        return 0;
    if (path_inpath(id, path_userkivfolder()) || path_inpath(id, path_systemkivfolder()))
        return 0;
    return path_inprojectfolder(id) ? 0 : 1;
}

long path_inpath(pathid id, pathid ancestor)
{
    if (!id || !ancestor)
        return 0;
    // Bounded by the depth of the folder tree: each step goes one folder up
    // and the root ends the walk.
    for (;;) {
        // Compared before stepping up, so a folder lies in itself and the root can still match.
        // For /a/b/c in /a, the ids tried are c, b, then a.
        if (id == ancestor)
            return 1;
        char name[KIV_FILENAME_BUFSIZE] = "";
        pathid parent = 0;
        // A root may answer itself as its parent; without the last test the loop would not end.
        if (path_getname(id, name, &parent) != 0 || !name[0] || !parent || parent == id)
            return 0;
        id = parent;
    }
}

long path_isknownlocation(pathid id)
{
    if (!id)
        return 0;
    const pathid known[] = {path_getapppath(),      path_getsupportpath(), path_desktopfolder(),
                            path_tempfolder(),      path_userfolder(),     path_userdocfolder(),
                            path_appsupport_vmrfolder(), path_systemkivfolder()};
    // Exact matches only: a subfolder of a known location is not itself known.
    for (const pathid k : known)
        if (same_folder(id, k))
            return 1;
    return 0;
}

long path_inprojectfolder_test(pathid id)
{
    if (!id || path_isknownlocation(id))
        return 0;
    return holds_project_file(id) ? 1 : 0;
}

long path_inprojectfolder(pathid id)
{
    if (!id || path_isknownlocation(id))
        return 0;
    for (const long devices : {0L, 1L}) {
        const pathid vol = g_kiv_hooks.project_getdefaultpotentialvol(devices);
        // A default folder that cannot be had is skipped.
        if (vol && path_inpath(id, vol))
            return 1;
    }
    if (path_inprojectfolder_test(id))
        return 1;
    // Goes up one level only. Outside the default folders, with a project file in /p alone,
    // /p/media answers 1 but /p/media/takes answers 0.
    char name[KIV_FILENAME_BUFSIZE];
    pathid parent = 0;
    if (path_getname(id, name, &parent) == 0 && parent && parent != id)
        return path_inprojectfolder_test(parent);
    return 0;
}

long path_folder_is_essentially_empty(pathid id)
{
    std::set<pathid> inside;
    return essentially_empty(id, inside) ? 1 : 0;
}

long path_collpathnamefrompath(short, pathid *, char *)
{
    // Collectives do not exist yet, so no volume has one.
    return -1;
}

pathid updatepath_pathhaschanged(const char *name, pathid path)
{
    if (!name)
        return 0;
    char buf[KIV_PATH_BUFSIZE];
    // The look-up gets a writable copy, cut to the limit; a 600-character name is searched for and
    // compared by its first 511.
    const size_t len = std::min<size_t>(std::strlen(name), UPDATEPATH_NAME_MAX);
    std::memcpy(buf, name, len);
    buf[len] = '\0';
    pathid found = 0;
    filetype type = 0;
    if (locatefile_extended_flags(buf, &found, &type, nullptr, 0, LOCATEFILE_SKIP_COLLECTIVES) != 0)
        return 0;
    // A different spelling left in buf counts as a change, so the id returned can equal path.
    if (found == path && std::strncmp(buf, name, len) == 0 && buf[len] == '\0')
        return 0;
    return found;
}

} // extern "C"
