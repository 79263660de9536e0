// Where collections are stored: the user's "collections" folder, the
// packages' "collections" folders and the factory list file; reading,
// listing, writing, renaming and deleting them there.
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "browser/collections/collection.h"
#include "browser/collections/collection_internal.h"
#include "files/fileops.h"
#include "files/packages.h"
#include "files/pathname.h"
#include "files/searchpath.h"
#include "kiv.h"
#include "platform/linuxfs.h"

namespace {

using namespace kiv::collections;

// The four characters are packed with the first in the highest byte, giving 0x6B517572;
// each_collection_file passes on only the entries whose type equals this value.
constexpr filetype kCollectionType = (filetype('k') << 24) | (filetype('Q') << 16) | (filetype('u') << 8) | 'r';

// The one folder the user's collections are written to; an older layout
// wrote "Collections", which is still read (Linux tells the two apart).
constexpr const char *kUserFolder = "collections";
constexpr const char *kOlderUserFolder = "Collections";

// A name that cannot safely become "<name>.kivcoll" in a folder, or that a
// folder listing would show garbled.
bool bad_name(const char *name)
{
    // The leading dot test also covers "." and "..", so neither needs a comparison of its own.
    if (!name || !name[0] || name[0] == '.')
        return true;
    const size_t n = std::strlen(name);
    // The limit counts bytes, not characters; 200 plus the 8 of ".kivcoll" makes 208.
    if (n > COLLECTION_NAME_MAX)
        return true;
    for (size_t i = 0; i < n; i++) {
        const auto c = static_cast<unsigned char>(name[i]);
        // At the last byte this reads the terminating zero, so it stays within the string. The
        // bytes C2 85 are refused as a C1 control, while C2 A0 and C3 85 pass.
        const auto next = static_cast<unsigned char>(name[i + 1]);
        // C0 controls, DEL, and the C1 controls U+0080-U+009F in UTF-8.
        if (c == '/' || c < 0x20 || c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F))
            return true;
    }
    return false;
}

// Refuses a bad name of a writing function with its console line.
bool refused(const char *name)
{
    // Null counts as bad too, so a caller that gets false back may use the name without another
    // check.
    if (!bad_name(name))
        return false;
    error("collection: bad name %s", name ? name : "(null)");
    return true;
}

std::string file_of(const char *name)
{
    return std::string(name) + COLLECTION_SUFFIX;
}

bool stat_of(pathid folder, const char *file, struct stat *st)
{
    char full[KIV_PATH_BUFSIZE] = "";
    // A null file leaves the path at the folder itself, which same_folder relies on. stat follows
    // symbolic links, so a link is judged by its target.
    return path_toabsolutesystempath(folder, file ? file : "", full) == 0 && ::stat(full, st) == 0;
}

bool file_exists(pathid folder, const std::string &file)
{
    struct stat st;
    // A directory that happens to be called "x.kivcoll" does not count as a collection.
    return stat_of(folder, file.c_str(), &st) && S_ISREG(st.st_mode);
}

bool same_folder(pathid a, pathid b)
{
    struct stat sa, sb;
    // Device and inode together identify a folder however it is spelled, for instance when one
    // name is a link to the other. If either stat fails the answer is false and the two count as
    // different.
    return stat_of(a, nullptr, &sa) && stat_of(b, nullptr, &sb) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The user folders path id 0 stands for, in the order they are read.
std::vector<pathid> user_folders()
{
    std::vector<pathid> out;
    const pathid kiv = path_userkivfolder();
    pathid found = 0;
    // "collections" goes in first, so its file wins when both folders hold the same name. The
    // older folder is added only if it is a different one, else every file would be listed twice.
    if (kiv && path_getpath(kiv, kUserFolder, &found) == 0 && found)
        out.push_back(found);
    pathid older = 0;
    if (kiv && path_getpath(kiv, kOlderUserFolder, &older) == 0 && older &&
        (out.empty() || !same_folder(out[0], older)))
        out.push_back(older);
    return out;
}

// The user collections folder, made (with Kiv's documents folder) when
// missing, as a start makes neither; 0 when it cannot be made.
pathid user_write_folder()
{
    const std::string documents = kiv::platform::user_folder("DOCUMENTS", "Documents");
    if (documents.empty() ||
        kiv::platform::make_folders(documents + "/" + kiv::platform::kDocumentsKivFolder + "/" + kUserFolder,
                                    0777) != 0)
        return 0;
    // The path ids are asked for only after the folders have been made, so the first write of a
    // new user can find them.
    const pathid kiv = path_userkivfolder();
    pathid out = 0;
    return kiv && path_getpath(kiv, kUserFolder, &out) == 0 ? out : 0;
}

std::vector<pathid> folders_of(pathid path)
{
    return path ? std::vector<pathid>{path} : user_folders();
}

// The first of the user folders that holds the collection file.
pathid user_folder_holding(const std::string &file)
{
    // Holds the same order as reading, so deleting and renaming act on the file that a lookup by
    // name would return.
    for (pathid folder : user_folders())
        if (file_exists(folder, file))
            return folder;
    return 0;
}

// Each 'kQur' file of the folders; false when none could be opened.
template <typename F>
bool each_collection_file(const std::vector<pathid> &folders, F f)
{
    // Becomes true as soon as one folder opens, even an empty one, which lets callers tell "no
    // collections" from "cannot be read".
    bool opened = false;
    for (pathid folder : folders) {
        folderstate *fs = path_openfolder(folder);
        if (!fs)
            continue;
        opened = true;
        // One buffer serves every entry of the folder, so the callback must copy whatever it keeps
        // of the name.
        char name[KIV_FILENAME_BUFSIZE];
        filetype type = 0;
        while (path_foldernextfile(fs, &type, name, 0))
            if (type == kCollectionType)
                f(folder, name);
        path_closefolder(fs);
    }
    return opened;
}

// One place collections are kept: a folder, or a list file in a folder.
struct Place {
    // Null means one file per collection in the folder; with path 0 the folder stands for the user
    // folders.
    const char *listfile;
    pathid path;
};

std::vector<Place> places(long sources)
{
    // The order of the pushes is the order of precedence: collection_findnamed stops at the first
    // place that lists the name.
    std::vector<Place> out;
    if (sources & COLLECTION_SOURCE_USER)
        out.push_back({nullptr, 0});
    pathid interfaces = 0;
    if ((sources & COLLECTION_SOURCE_FACTORY) && path_sysnameinpath("interfaces", &interfaces) == 0)
        out.push_back({COLLECTION_FACTORY_FILE, interfaces});
    if (sources & COLLECTION_SOURCE_PACKAGES) {
        _linklist *list = packages_createsubpathlist(kUserFolder, 0);
        for (long i = 0; list && i < long(linklist_getsize(list)); i++) {
            const pathid folder = packages_subpathlist_getpath(list, i);
            char name[KIV_FILENAME_BUFSIZE];
            pathid parent = 0, grandparent = 0;
            // A package folder is kept only when its own name and its parent's both resolve; the
            // names read here are not used.
            if (path_getname(folder, name, &parent) == 0 && path_getname(parent, name, &grandparent) == 0)
                out.push_back({nullptr, folder});
        }
        if (list)
            object_free(list);
    }
    return out;
}

// The list file of a place (path 0: in the user collections folder), or
// null when it cannot be read.
t_collectionlist *read_list(const char *listfile, pathid path)
{
    const std::vector<pathid> folders = folders_of(path);
    t_collectionlist *list = nullptr;
    // With path 0 only the first user folder is tried, so a list file in the older one is found
    // only if "collections" is absent. The caller frees the list.
    return folders.empty() || collectionlist_read(listfile, folders[0], &list) != 0 ? nullptr : list;
}

std::vector<symbol *> names_in(const char *listfile, pathid path, bool &readable)
{
    std::vector<symbol *> out;
    // Stays false until the place has been read, because an empty result alone does not say
    // whether reading failed.
    readable = false;
    if (listfile) {
        t_collectionlist *list = read_list(listfile, path);
        if (!list)
            return out;
        readable = true;
        long count = 0;
        symbol **names = nullptr;
        // This enters containers, so nested collections are listed beside the top-level ones.
        collectionlist_getnames(list, &count, &names);
        for (long i = 0; i < count; i++)
            if (!bad_name(names[i]->name))
                out.push_back(names[i]);
        sysmem_freeptr(names);
        object_free(list);
        return out;
    }
    readable = each_collection_file(folders_of(path), [&out](pathid, const char *file) {
        const std::string_view name(file);
        // The cut is at the first suffix: "a.kivcoll.kivcoll" gives "a", and ".kivcoll" gives an
        // empty name, which bad_name drops.
        const size_t at = name.find(COLLECTION_SUFFIX);
        if (at == std::string_view::npos)
            return;
        const std::string base(name.substr(0, at));
        if (!bad_name(base.c_str()))
            out.push_back(gensym(base.c_str()));
    });
    return out;
}

t_collection *read_file(pathid folder, const std::string &file)
{
    _dictionary *d = nullptr;
    if (dictionary_read(file.c_str(), folder, &d) != 0 || !d)
        return nullptr;
    t_collection *c = collection_fromdictionary(d);
    object_free(d);
    return c;
}

} // namespace

extern "C" {

long collection_write(t_collection *x, pathid path)
{
    // Name and type are checked before user_write_folder runs, so a refused collection leaves no
    // new folder behind.
    if (!x || refused(x->name->name))
        return -1;
    if (x->type != COLLECTION_TYPE_FILELIST && x->type != COLLECTION_TYPE_QUERY)
        return -1;
    const pathid folder = path ? path : user_write_folder();
    if (!folder)
        return -1;
    _dictionary *d = collection_todictionary(x);
    if (!d)
        return -1;
    const long err = dictionary_write(d, file_of(x->name->name).c_str(), folder);
    object_free(d);
    // Clients are told only after the writer succeeded; on an error they hear nothing and the
    // caller gets the code.
    if (err == 0)
        notify("modified", x->name);
    return err;
}

long collection_deletenamed(const char *name)
{
    if (refused(name))
        return -1;
    const std::string file = file_of(name);
    // One call deletes one file: if both user folders hold the name, it is the copy in
    // "collections".
    const pathid folder = user_folder_holding(file);
    if (!folder || path_deletefile(file.c_str(), folder) != 0)
        return -1;
    notify("delete", gensym(name));
    return 0;
}

long collection_renamenamed(const char *oldname, const char *newname)
{
    if (refused(oldname) || refused(newname))
        return -1;
    const std::string file = file_of(oldname);
    const pathid folder = user_folder_holding(file);
    if (!folder)
        return -1;
    // Without this return, equal names would write the file and then delete it again. It stands
    // after the lookup, so a name without a file gives -1 even when both are equal.
    if (std::strcmp(oldname, newname) == 0)
        return 0;
    t_collection *c = read_file(folder, file);
    if (!c)
        return -1;
    // Containers and unknown types are not written: refused before the new
    // name is used, so the old file stays.
    c->name = gensym(newname);
    // collection_write takes the file name from the changed c->name. Path 0 selects "collections",
    // so a collection read from the older folder moves there.
    const long err = collection_write(c, 0);
    object_free(c);
    if (err != 0)
        return -1;
    // When only this deletion fails, the result is -1 although the new file is already written,
    // and both names then exist.
    return collection_deletenamed(oldname) == 0 ? 0 : -1;
}

t_collection *collection_getnamedinvol(const char *listfile, pathid path, const char *name)
{
    // Uses bad_name rather than refused, so looking up a bad name prints nothing.
    if (bad_name(name))
        return nullptr;
    if (listfile) {
        t_collectionlist *list = read_list(listfile, path);
        if (!list)
            return nullptr;
        t_collection *found = nullptr;
        // The list owns what it finds, so the clone has to be made before the list is freed.
        t_collection *copy = collectionlist_findbyname(list, &found, gensym(name)) ? collection_clone(found) : nullptr;
        object_free(list);
        return copy;
    }
    const std::string file = file_of(name);
    // The first folder holding the file decides: if reading it fails the result is null, and the
    // older folder is not tried.
    for (pathid folder : folders_of(path))
        if (file_exists(folder, file))
            return read_file(folder, file);
    return nullptr;
}

long collection_updatefromdictionary(_dictionary *d)
{
    t_collectionlist *list = collectionlist_fromdictionary(d);
    if (!list)
        return -1;
    // The results of the single writes are not passed on, so 0 means only that the dictionary held
    // a list.
    collectionlist_writeindividual(list, 0);
    object_free(list);
    return 0;
}

void collectionlist_writeindividual(t_collectionlist *x, pathid path)
{
    // The folder is resolved once here, so collection_write gets a nonzero path and does not make
    // it again for each member.
    const pathid folder = path ? path : user_write_folder();
    if (!folder)
        return;
    // A member that is refused or fails does not stop the rest, and each one written sends its own
    // "modified".
    for (long i = 0; i < collectionlist_getsize(x); i++)
        collection_write(collectionlist_getindex(x, i), folder);
}

_atomarray *collection_getatomarrayforvol(const char *listfile, pathid path)
{
    if (listfile) {
        t_collectionlist *list = read_list(listfile, path);
        if (!list)
            return nullptr;
        _dictionary *d = collectionlist_todictionary(list);
        object_free(list);
        object *all = nullptr;
        _atomarray *out = nullptr;
        // The array is taken out of the dictionary before that is freed, so it outlives it and
        // passes to the caller.
        if (d && dictionary_getatomarray(d, gensym("collections"), &all) == 0 && all &&
            dictionary_chuckentry(d, gensym("collections")) == 0)
            out = reinterpret_cast<_atomarray *>(all);
        if (d)
            object_free(d);
        return out;
    }
    _atomarray *out = owning_array();
    if (!out)
        return nullptr;
    const bool opened = each_collection_file(folders_of(path), [out](pathid folder, const char *file) {
        _dictionary *d = nullptr;
        if (dictionary_read(file, folder, &d) != 0 || !d)
            return;
        atom a;
        atom_setobj(&a, d);
        // The array owns its objects once appended; a dictionary it did not take must be freed
        // here.
        if (atomarray_appendatom(out, &a) != 0)
            object_free(d);
    });
    // A folder that opens but holds no collections gives an empty array, not null.
    if (!opened) {
        object_free(out);
        return nullptr;
    }
    return out;
}

long collection_getnamesinvol(const char *listfile, pathid path, long *count, symbol ***names)
{
    if (!count || !names)
        return -1;
    *count = 0;
    *names = nullptr;
    bool readable = false;
    const std::vector<symbol *> found = names_in(listfile, path, readable);
    if (!readable)
        return -1;
    *names = copy_names(found);
    // The count is set only when there is an array, so a caller never sees a count above 0 with
    // null names.
    if (*names)
        *count = long(found.size());
    return 0;
}

void collection_dogetallnames(_atomarray **names, const char *listfile, pathid path)
{
    if (!names)
        return;
    bool readable = false;
    const std::vector<symbol *> found = names_in(listfile, path, readable);
    // Leaves *names null when nothing was found, which collection_getallnames turns into its -1.
    if (found.empty())
        return;
    // The array is made with the first names found, and calls for later places append to it.
    if (!*names && !(*names = atomarray_new(0, nullptr)))
        return;
    for (symbol *s : found) {
        atom a;
        atom_setsym(&a, s);
        atomarray_appendatom(*names, &a);
    }
}

long collection_getallnames(_atomarray **names, long sources)
{
    if (!names)
        return -1;
    *names = nullptr;
    for (const Place &p : places(sources))
        collection_dogetallnames(names, p.listfile, p.path);
    return *names ? 0 : -1;
}

long collection_getall(_atomarray **all, long sources)
{
    if (!all)
        return 0;
    *all = owning_array();
    // An unreadable place yields null here and does not end the loop, so the other sources still
    // contribute.
    for (const Place &p : places(sources))
        adopt_atoms(*all, collection_getatomarrayforvol(p.listfile, p.path));
    return 0;
}

t_collection *collection_findnamed(symbol *name, long sources)
{
    if (!name)
        return nullptr;
    for (const Place &p : places(sources)) {
        bool readable = false;
        const std::vector<symbol *> found = names_in(p.listfile, p.path, readable);
        // Symbols are unique per text, so comparing pointers is enough. The first place listing
        // the name settles the result, even if that is null.
        for (symbol *s : found)
            if (s == name)
                return collection_getnamedinvol(p.listfile, p.path, name->name);
    }
    return nullptr;
}

} // extern "C"
