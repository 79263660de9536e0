// Object prototypes: the prototype folders, the table of prototypes by
// class and name, and reading a prototype as a dictionary or a message
// buffer.
#include "box/prototype.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "box/prototype_internal.h"
#include "data/binbuf.h"
#include "data/dictionary.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/packages.h"
#include "files/path.h"
#include "files/searchpath.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "platform/linuxfs.h"

namespace {

struct ProtoClass {
    symbol *name;
    // Held by pointer so that a t_prototype given out by prototype_getnamed keeps its address
    // while the vector grows; it lives until the table is cleared.
    std::vector<std::unique_ptr<t_prototype>> prototypes;
    // Each folder found for this class, without duplicates, in the order it was found.
    std::vector<short> folders;
};

struct Table {
    // Set by the first gathering, even one without folders, and makes prototype_init5 do nothing
    // afterwards.
    bool gathered = false;
    // In the order the classes were found: a lookup without a class name
    // takes the first class that has the name.
    std::vector<std::unique_ptr<ProtoClass>> classes;
    // The object bound to the symbol "#XXX"; the table owns it and clear_table frees it.
    object *xxx = nullptr;
};

Table &table()
{
    static Table t;
    return t;
}

// Outlives the table: the class is registered once and reused whenever prototypes are gathered
// again, while the object is made anew.
kivclass *s_xxxclass = nullptr;

// "#XXX" takes every message and does nothing with it.
void xxx_anything(object *, symbol *, long, atom *) {}

object *make_xxx()
{
    if (!s_xxxclass) {
        s_xxxclass = class_new("protoxxx", nullptr, nullptr, sizeof(object), nullptr, 0, 0);
        if (!s_xxxclass)
            return nullptr;
        class_addmethod(s_xxxclass, kiv::as_method(xxx_anything), "anything", A_GIMME, 0);
        class_register(gensym("nobox"), s_xxxclass);
    }
    object *o = static_cast<object *>(object_alloc(s_xxxclass));
    if (o)
        gensym("#XXX")->thing = o;
    return o;
}

// Frees every t_prototype, so pointers obtained earlier from prototype_getnamed must not be used
// after it.
void clear_table()
{
    Table &t = table();
    t.classes.clear();
    if (t.xxx) {
        // The symbol is unbound only if it still points to this object; a later binding by someone
        // else is left in place.
        if (gensym("#XXX")->thing == t.xxx)
            gensym("#XXX")->thing = nullptr;
        object_free(t.xxx);
        t.xxx = nullptr;
    }
}

ProtoClass *find_class(symbol *name)
{
    for (auto &c : table().classes)
        if (c->name == name)
            return c.get();
    return nullptr;
}

// New records go at the end, which keeps the order of discovery that lookup depends on. The
// returned pointer stays valid as more classes are added, because the vector holds pointers to the
// records.
ProtoClass *class_record(symbol *name)
{
    if (ProtoClass *c = find_class(name))
        return c;
    table().classes.push_back(std::make_unique<ProtoClass>());
    table().classes.back()->name = name;
    return table().classes.back().get();
}

bool is_prototype_type(filetype type)
{
    filetype types[TYPELIST_MAKE_MAX];
    short count = 0;
    typelist_make(types, 1, &count);
    // The count is tested as well so that an empty type list accepts no file.
    return typelist_included(type, types, count) && count > 0;
}

// The prototype's name: the file name without the suffix of its type
// (".kivproto" is a suffix of no registered type and goes too).
std::string prototype_name(const char *file)
{
    char name[KIV_FILENAME_BUFSIZE];
    std::snprintf(name, sizeof name, "%s", file);
    filetype types[TYPELIST_MAKE_MAX];
    short count = 0;
    typelist_make(types, 1, &count);
    fileformat_stripsuffix(name, types, count);
    std::string s = name;
    const std::string proto = ".kivproto";
    // The comparison is strict so that the name never becomes empty. "lead.kivproto" has 13
    // characters, of which 9 are the suffix, leaving "lead".
    if (s.size() > proto.size() && s.compare(s.size() - proto.size(), proto.size(), proto) == 0)
        s.resize(s.size() - proto.size());
    return s;
}

// Names are compared after their suffixes are gone, so two files that differ only in suffix count
// as the same prototype. This check also lets gather_class_folder scan a folder repeatedly without
// adding duplicates.
void add_file(ProtoClass *c, const char *file, short folder)
{
    symbol *name = gensym(prototype_name(file).c_str());
    for (const auto &p : c->prototypes)
        if (p->name == name)
            return; // the first one found wins
    auto p = std::make_unique<t_prototype>();
    p->file = gensym(file);
    p->name = name;
    p->folder = folder;
    c->prototypes.push_back(std::move(p));
}

// Files in nested folders join the same class as those at the top, and each remembers the folder
// it is in, which reading it later requires.
void find_files(ProtoClass *c, short folder, int depth)
{
    // Nested class folders are followed to any depth a real tree has; a
    // loop of symbolic links ends here.
    if (depth > 32)
        return;
    for (const kiv_box::FolderEntry &e : kiv_box::folder_entries(folder, true)) {
        if (e.folder) {
            pathid sub = 0;
            if (path_getpath(folder, e.name.c_str(), &sub) == 0 && sub)
                find_files(c, static_cast<short>(sub), depth + 1);
        } else if (is_prototype_type(e.type)) {
            add_file(c, e.name.c_str(), folder);
        }
    }
}

void gather_class_folder(symbol *classname, short folder)
{
    ProtoClass *c = class_record(classname);
    // A class can turn up in several prototype folders. Its record gathers them all, and the loop
    // below rescans the earlier ones too, where add_file passes over the names it already has.
    if (std::find(c->folders.begin(), c->folders.end(), folder) == c->folders.end())
        c->folders.push_back(folder);
    for (short f : c->folders)
        find_files(c, f, 0);
}

// The first level below a prototype folder names the classes. Files lying loose at that level are
// ignored, as are folders whose path cannot be resolved.
void gather(short folder)
{
    for (const kiv_box::FolderEntry &e : kiv_box::folder_entries(folder, false)) {
        if (!e.folder)
            continue;
        pathid sub = 0;
        if (path_getpath(folder, e.name.c_str(), &sub) != 0 || !sub)
            continue;
        if (e.name == "kiv" || e.name == "k4q") {
            // A level of grouping: its subfolders are the class folders.
            for (const kiv_box::FolderEntry &inner :
                 kiv_box::folder_entries(static_cast<short>(sub), false)) {
                pathid cls = 0;
                if (inner.folder &&
                    path_getpath(static_cast<short>(sub), inner.name.c_str(), &cls) == 0 && cls)
                    gather_class_folder(gensym(inner.name.c_str()), static_cast<short>(cls));
            }
            continue;
        }
        gather_class_folder(gensym(e.name.c_str()), static_cast<short>(sub));
    }
}

// A null class name matches every class, so the earliest gathered class with that prototype
// answers; a null prototype name matches nothing.
t_prototype *lookup(symbol *classname, symbol *name)
{
    if (!name)
        return nullptr;
    for (const auto &c : table().classes) {
        if (classname && c->name != classname)
            continue;
        for (const auto &p : c->prototypes)
            if (p->name == name)
                return p.get();
    }
    return nullptr;
}

} // namespace

namespace kiv_box {

std::vector<FolderEntry> folder_entries(short folder, bool sniff)
{
    std::vector<FolderEntry> out;
    folderstate *fs = path_openfolder(folder);
    if (!fs)
        return out;
    filetype type = 0;
    char name[KIV_FILENAME_BUFSIZE];
    while (path_foldernextfile(fs, &type, name, sniff ? PATH_FOLDER_SNIFF : 0)) {
        // Skips hidden files and the "." and ".." entries, which would lead find_files back into
        // the same folder or up out of it.
        if (name[0] == '.')
            continue;
        out.push_back({name, type, type == KIV_FILETYPE_FOLDER});
    }
    path_closefolder(fs);
    // Directory order differs between file systems. Sorting by name makes it repeatable which of
    // two equally named prototypes comes first and in what order classes are found.
    std::sort(out.begin(), out.end(),
              [](const FolderEntry &a, const FolderEntry &b) { return a.name < b.name; });
    return out;
}


pathid user_kiv_subfolder(const char *name, bool create)
{
    // The name has to be a single folder name; a slash, "." or ".." could lead to somewhere other
    // than a direct subfolder of the user's folder.
    if (!name || !*name || std::strchr(name, '/') || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0)
        return 0;
    // The folder is made on disk first, because path_getpath below has to find it there. Any
    // failure answers 0.
    if (create) {
        const std::string documents = kiv::platform::user_folder("DOCUMENTS", "Documents");
        if (documents.empty() ||
            kiv::platform::make_folders(documents + "/" + kiv::platform::kDocumentsKivFolder + "/" + name, 0777) != 0)
            return 0;
    }
    const pathid kiv = path_userkivfolder();
    pathid sub = 0;
    if (!kiv || path_getpath(kiv, name, &sub) != 0)
        return 0;
    return sub;
}

std::vector<short> subpath_folders(const char *name, long head)
{
    std::vector<short> out;
    _linklist *list = packages_createsubpathlist(name, head);
    const long n = list ? static_cast<long>(linklist_getsize(list)) : 0;
    // The ids are copied out before the list is freed; entries without a folder answer 0 and are
    // left out.
    for (long i = 0; i < n; i++)
        if (const pathid id = packages_subpathlist_getpath(list, i))
            out.push_back(static_cast<short>(id));
    if (list)
        object_free(list);
    return out;
}

// Copies the list into memory that the receiver frees with sysmem_freeptr, as prototype_init5
// does. When the list is empty or the allocation fails, *out is null and *count is 0, so the two
// agree.
void hand_out(const std::vector<short> &folders, short **out, long *count)
{
    if (out)
        *out = nullptr;
    if (count)
        *count = 0;
    if (!out || !count || folders.empty())
        return;
    *out = static_cast<short *>(
        sysmem_newptr(static_cast<long>(folders.size() * sizeof(short))));
    if (!*out)
        return;
    std::copy(folders.begin(), folders.end(), *out);
    *count = static_cast<long>(folders.size());
}

} // namespace kiv_box

extern "C" {

void prototype_folders(short **folders, long *count)
{
    // The user's own folder is read when it is there; reading makes none.
    std::vector<short> list = kiv_box::subpath_folders("object-prototypes", 1);
    if (const pathid user = kiv_box::user_kiv_subfolder("Prototypes", false)) {
        const auto u = static_cast<short>(user);
        // Goes in second place, because prototype_init5 treats the first entry specially: 10, 20
        // with user folder 7 becomes 10, 7, 20. The order also sets precedence, since within a
        // class the first prototype found under a name wins.
        if (std::find(list.begin(), list.end(), u) == list.end())
            list.insert(list.empty() ? list.end() : list.begin() + 1, u);
    }
    kiv_box::hand_out(list, folders, count);
}

// Replaces the whole table and does not add to it, so pointers to earlier prototypes end here.
// Without folders the table stays empty and has no "#XXX" object.
void prototype_gatherfolders(const short *folders, long count)
{
    clear_table();
    table().gathered = true;
    if (!folders || count <= 0)
        return;
    table().xxx = make_xxx();
    for (long i = 0; i < count; i++)
        gather(folders[i]);
}

void prototype_init5(void)
{
    if (table().gathered)
        return;
    short *folders = nullptr;
    long count = 0;
    prototype_folders(&folders, &count);
    prototype_gatherfolders(folders, count);
    // The first folder's prototypes are no abstractions: the search path
    // loses it.
    if (count > 0)
        path_removepath(folders[0]);
    sysmem_freeptr(folders);
}

t_prototype *prototype_getnamed(symbol *classname, symbol *name)
{
    // Unlike the two readers below, this one insists on a class name and does not search all
    // classes.
    return classname ? lookup(classname, name) : nullptr;
}

long prototype_getdictionary(symbol *classname, symbol *name, _dictionary **d)
{
    if (d)
        *d = nullptr;
    t_prototype *p = lookup(classname, name);
    if (!p || !d)
        return -1;
    // A prototype of a registered type without ".kivproto" in its file name can be listed and yet
    // not be read as a dictionary; it fails here before the file is opened.
    if (std::strlen(p->file->name) >= PROTOTYPE_FILENAME_MAX ||
        !std::strstr(p->file->name, ".kivproto"))
        return -1;
    _dictionary *read = nullptr;
    if (dictionary_read(p->file->name, p->folder, &read) != 0 || !read) {
        // A failed read may still have left a dictionary behind; it is freed, so on failure *d
        // stays null. On success the caller owns the dictionary.
        if (read)
            object_free(read);
        return -1;
    }
    *d = read;
    return 0;
}

long prototype_getbinbuf(symbol *classname, symbol *name, void **bb)
{
    if (bb)
        *bb = nullptr;
    t_prototype *p = lookup(classname, name);
    if (!p || !bb)
        return -1;
    binbuf *b = binbuf_new();
    if (!b)
        return -1;
    // The buffer is handed over even when reading fails, so a caller must check *bb and free it
    // whatever the answer, in contrast to prototype_getdictionary.
    const long err = binbuf_read(b, p->file->name, p->folder, 0);
    *bb = b;
    return err;
}

} // extern "C"
