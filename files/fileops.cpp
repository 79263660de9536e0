// File information, file records, folder iteration, opening and creating
// files, dates and sizes, and alias resolution.
#include "files/fileops.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "files/fileops_internal.h"
#include "files/path_internal.h"
#include "files/pathname.h"
#include "files/searchpath.h"
#include "files/sysfile_internal.h"
#include "kernel/hooks.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

using namespace kiv::files;

namespace {

constexpr filetype kTypeExternal = fourcc("kvXT");
constexpr filetype kTypeApplication = fourcc("APPL");
// The types path_getkivfiletype accepts.
constexpr filetype kKivFileTypes[] = {fourcc("kivb"), fourcc("TEXT"), fourcc("ZubX")};

// Entries of a folder that iteration never returns (left by another
// system's file browser).
constexpr const char *kFolderMetadataName = ".DS_Store";

// The suffix of a name: from its last '.' to the end, the dot included;
// empty when there is none.
std::string suffix_of(const std::string &name)
{
    // "archive.tar.gz" gives ".gz". A name such as ".profile" is returned whole, which
    // package_folder has to rule out.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Changes the ASCII letters alone, whatever the locale, so the bytes of a UTF-8 name pass through
// unaltered.
std::string lowercase(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Whether a folder at the path is shown as one file: the built-in
// suffixes, or a suffix registered with a file kind of packages.
bool package_folder(const char *path)
{
    if (!path)
        return false;
    if (folder_is_package(path))
        return true;
    const std::string name = last_component(path);
    const std::string suffix = lowercase(suffix_of(name));
    // The two length tests turn away names without a real suffix: "name." has only a dot, and
    // ".app" is all suffix with nothing before it. The registry is asked last, for what remains.
    return suffix.size() > 1 && suffix.size() < name.size() &&
           g_kiv_hooks.filekind_ispackagesuffix(gensym(suffix.c_str())) != 0;
}

// The type of a package folder: 'kvXT' for externals, else the type
// registered for its suffix, else what the system says of it (on Linux
// only applications are known).
filetype package_type(const char *path)
{
    // The order matters: ".kvo" is an external whatever the registry holds, and the registry is
    // asked before the fixed answer for ".app". 0 means that no type is known.
    const std::string suffix = lowercase(suffix_of(last_component(path)));
    if (suffix == ".kvo")
        return kTypeExternal;
    if (const filetype registered = g_kiv_hooks.fileformat_suffixtotype(gensym(suffix.c_str())))
        return registered;
    return suffix == ".app" ? kTypeApplication : 0;
}

// Catalog information copied into a record (the record's kind fields
// follow the mode).
void apply_catinfo(fileref *ref, const fileref_catinfo &info)
{
    // A folder starts with an unknown package state, which fileref_ispackage settles when asked,
    // while anything else is settled as no package. The flags are replaced, so an earlier cached
    // type no longer counts and is worked out again.
    const bool folder = S_ISDIR(info.mode);
    ref->flags = folder ? FILEREF_FLAG_FOLDER : 0;
    ref->type = folder ? KIV_FILETYPE_FOLDER : 0;
    ref->creator = 0;
    ref->packagestate = folder ? FILEREF_PACKAGE_UNKNOWN : FILEREF_PACKAGE_NO;
    ref->creationdate = info.creationdate;
    ref->moddate = info.moddate;
    ref->accessdate = info.accessdate;
    ref->datasize = folder ? 0 : info.datasize;
}

// Reads a record's catalog fields again, keeping its reference, name and
// parent. false when the item is gone.
bool refill(fileref *ref)
{
    // Filled into a separate record first, so a failure leaves the caller's record as it was.
    fileref fresh;
    if (fileref_fill(&fresh, &ref->ref) != 0)
        return false;
    // The caller's name and parent may be those of a link whose target now fills the record, so
    // they outlive the refill. A null name takes the fresh one, while the parent is kept even when
    // it is 0.
    symbol *name = ref->name;
    const pathid parent = ref->parent;
    *ref = fresh;
    if (name)
        ref->name = name;
    ref->parent = parent;
    return true;
}

// The item named inside a folder; follow as fsref_child.
bool item_in(const pathobject &folder, const char *name, bool follow, kiv_fsref &item)
{
    return name && fsref_child(&folder.ref, name, follow, &item) == 0;
}

// The catalog record of a named item (links followed per the setting).
bool item_record(const pathobject &folder, const char *name, fileref &ref)
{
    kiv_fsref item;
    return item_in(folder, name, resolve_aliases(), item) && fileref_fill(&ref, &item) == 0;
}

// --- opening ---------------------------------------------------------------

int open_mode(long permission)
{
    // Only the two permission bits count. With neither of them set the file is opened for reading.
    switch (permission & PATH_PERM_READWRITE) {
    case PATH_PERM_WRITE:
        return O_WRONLY;
    case PATH_PERM_READWRITE:
        return O_RDWR;
    default:
        return O_RDONLY;
    }
}

// Opens a regular file. A pipe or device is refused without waiting for a
// peer: opening a pipe for reading would block until a writer comes.
int open_regular(const std::string &path, int flags, bool follow, mode_t mode)
{
    // O_CLOEXEC keeps the descriptor from passing to programs started with exec. O_NONBLOCK serves
    // the opening alone and is taken off again below.
    int oflags = flags | O_CLOEXEC | O_NONBLOCK;
    if (!follow)
        oflags |= O_NOFOLLOW;
    int fd;
    // A signal can interrupt open before it has done anything, so that one error leads to another
    // try.
    do {
        fd = open(path.c_str(), oflags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    // The check looks at the opened descriptor, not at the path, so it judges the very item that
    // will be read or written. errno is set after close because close may change it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // Callers expect ordinary blocking reads and writes, so the flag needed for the opening is
    // removed. If the flags cannot be read the descriptor is still returned.
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0)
        fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

// The existing file a document is being saved over.
struct ExistingFile {
    // Guards the name and the path together, so a reader never pairs a new name with an old
    // folder. An empty name means that nothing is remembered.
    std::mutex mutex;
    std::string name;
    pathid path = 0;
};

ExistingFile &existing_file()
{
    static auto *state = new ExistingFile;
    return *state;
}

// Gives a new file the permission bits and dates of the remembered
// existing file, when one is remembered and can be found.
void take_existing_file_details(int fd)
{
    // The state is copied under the lock and used after it is released, so no file-system call
    // runs while the lock is held. It is not cleared here: later new files get the same details
    // until path_setexistingfile changes it.
    std::string name;
    pathid path = 0;
    {
        ExistingFile &state = existing_file();
        std::lock_guard lock(state.mutex);
        if (state.name.empty())
            return;
        name = state.name;
        path = state.path;
    }
    pathobject folder;
    kiv_fsref item;
    struct stat st;
    if (!folder_of(path, folder) || !item_in(folder, name.c_str(), true, item) ||
        stat(item.path, &st) != 0)
        return;
    (void)fchmod(fd, st.st_mode & 07777);
    // Access time first, then modification time, as futimens expects. The results of both calls
    // are dropped on purpose: a file without the old bits or dates is still a usable new file.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)futimens(fd, times);
}

// --- dates -----------------------------------------------------------------

// Runs a request on a named item's catalog record; false when it is missing.
template <typename F>
long with_record(const char *name, const pathobject *po, F use)
{
    // When the item is missing, use is not called and the caller's outputs stay as they are.
    // Functions that promise zeros on failure therefore clear them beforehand.
    fileref ref;
    if (!po || !item_record(*po, name, ref))
        return -1;
    use(ref);
    return 0;
}

// The result points into the caller's storage and is valid as long as that is. Null for an
// unusable id goes straight to the pathobject functions, which test for it.
const pathobject *lookup(pathid id, pathobject &storage)
{
    return folder_of(id, storage) ? &storage : nullptr;
}

} // namespace

// --- what the two source files share ------------------------------------------

namespace kiv::files {

bool folder_of(pathid id, pathobject &out)
{
    // Positive ids are collectives, which have no folder on disk and are served by the xpcoll
    // hooks. Refusing them here keeps them out of the file-system code below.
    if (id > 0)
        return false;
    const pathobject *po = path_indexlookup(id);
    if (!po || !fsref_isfolder(&po->ref))
        return false;
    // Copies the entry, so the caller keeps a usable value whatever later happens to the index.
    out = *po;
    return true;
}

// For creating files, where a stale path would put data in the wrong place. The device and inode
// recorded with the id must still be those at its path: if the folder was renamed and another made
// under the old name, the inode differs and the change is refused with an error.
bool folder_for_change(pathid id, pathobject &out)
{
    if (!folder_of(id, out))
        return false;
    struct stat st;
    if (lstat(out.ref.path, &st) == 0 && S_ISDIR(st.st_mode) &&
        uint64_t(st.st_dev) == out.ref.dev && uint64_t(st.st_ino) == out.ref.ino)
        return true;
    error("%s: folder was moved or replaced since it was named", out.ref.path);
    return false;
}

namespace {

// Whether the folder at the canonical path is, or holds, the item.
bool holds(const std::string &folder, const char *item)
{
    if (!item)
        return false;
    const size_t n = folder.size();
    // The root already ends in a slash, so the test of the next character below would fail for it:
    // in "/usr" the character after "/" is "u".
    if (folder == "/")
        return true;
    // The character after the prefix must end the text or start a new name: "/a/b" holds "/a/b"
    // and "/a/b/c" but not "/a/bc".
    return std::strncmp(item, folder.c_str(), n) == 0 && (item[n] == '\0' || item[n] == '/');
}

// Null for the id 0 as well as for an unknown one. holds then answers false, so a folder that is
// not set blocks no removal.
const char *path_of_id(pathid id)
{
    const pathobject *po = id ? path_indexlookup(id) : nullptr;
    return po ? fsref_path(&po->ref) : nullptr;
}

} // namespace

// Posts the reason when it refuses, so callers need no message of their own. The comparisons are
// textual and expect a canonical path.
bool tree_removal_allowed(const std::string &path)
{
    const char *why = nullptr;
    if (path.empty() || path == "/") {
        why = "the root folder";
    } else if (const char *home = path_of_id(path_userfolder()); home && path == home) {
        why = "the home folder";
    } else if (holds(path, path_of_id(path_getapppath()))) {
        why = "it holds the application folder";
    } else {
        // Only entries that are their own root are compared. The loop ends as soon as one gives a
        // reason.
        for (const pathlink *e = *path_searchlist(); e && !why; e = e->next)
            if (e->root == e->id && holds(path, path_of_id(e->id)))
                why = "it holds a folder of the search path";
    }
    if (!why)
        return true;
    error("%s: will not remove the folder: %s", path.c_str(), why);
    return false;
}

// The check comes before anything is deleted, so a refusal leaves the tree whole. Any failure of
// the removal itself is reported as -1.
int remove_tree_guarded(const std::string &path)
{
    if (!tree_removal_allowed(path))
        return -1;
    return kiv::platform::remove_tree(path) == 0 ? 0 : -1;
}

// Accepts a single path component. A slash would lead into another folder, and "." and ".." would
// name the folder itself or its parent. The length is counted in bytes, not characters.
bool valid_name(const char *name)
{
    if (!name || !name[0] || std::strchr(name, '/') || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0)
        return false;
    return std::strlen(name) <= kNameMax;
}

std::string join_path(const std::string &folder, const std::string &name)
{
    // The root brings its own slash: "/" and "etc" give "/etc", while "/usr" and "lib" need one
    // between them.
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parent_path(const std::string &path)
{
    // "/usr/lib" gives "/usr", "/usr" gives "/", and a bare "lib" gives ".".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The root "/" gives an empty text, which fileref_getname replaces with the root volume's name.
std::string last_component(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Climbs from the folder to the root and compares device and inode at each step, so another
// spelling or a symbolic link to the same folder is recognised. A step that cannot be examined is
// skipped, so the folder need not exist yet.
bool folder_within(const std::string &folder, dev_t dev, ino_t ino)
{
    std::string path = folder;
    for (;;) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino)
            return true;
        // parent_path ends at "/" for absolute paths and at "." for relative ones, so these tests
        // are what stops the climb.
        if (path == "/" || path.empty() || path == ".")
            return false;
        path = parent_path(path);
    }
}

int64_t unix_seconds(uint64_t date1904)
{
    // Both sides are made signed before subtracting. A date equal to the constant gives 0, and one
    // second earlier gives -1 rather than a huge unsigned number.
    return int64_t(date1904) - int64_t(kSecondsFrom1904To1970);
}

} // namespace kiv::files

extern "C" {

// --- file information -------------------------------------------------------------

long path_fileinfo(const char *name, pathid path, fileinfo *info)
{
    return path_extendedfileinfo(name, path, info, nullptr, 0, 0);
}

long path_extendedfileinfo(const char *name, short path, fileinfo *info, const filetype *typelist,
                           short numtypes, short sniff)
{
    if (!info)
        return -1;
    // For a collective, creator and flags are cleared even when the look-up fails, while the type
    // is written on success alone.
    if (path > 0) {
        info->creator = 0;
        info->flags = 0;
        filetype type = 0;
        const long err = g_kiv_hooks.xpcoll_gettype(name, path, typelist, numtypes, &type);
        if (!err)
            info->type = type;
        return err;
    }
    pathobject folder;
    fileref ref;
    // The item itself is looked at: a symbolic link reports itself as an
    // alias, as the alias file of the original platform does.
    if (!folder_of(path, folder) || pathobject_getfileref_name_doit(&folder, &ref, name, 0) != 0)
        return -1;
    const bool is_folder = ref.flags & FILEREF_FLAG_FOLDER;
    const bool is_link = fsref_islink(&ref.ref);
    filetype type = 0;
    if (typelist && numtypes > 0) {
        // Asked by the item's own name and folder, so that the folder
        // itself (no name given) is asked about too.
        char own[KIV_FILENAME_BUFSIZE];
        const pathid parent = fileref_getparentpath(&ref);
        // A type that cannot be found does not fail the call: the result is 0 with the type 0, and
        // the flags are still filled in.
        if (fileref_getname(&ref, own) != 0 || !parent ||
            !g_kiv_hooks.fileformat_filetype_foldertest(own, parent, &type, typelist, numtypes,
                                                        sniff, 1))
            type = 0;
    } else {
        type = fileref_getfiletype(&ref, sniff);
    }
    uint32_t flags = 0;
    if (is_folder)
        flags |= PATH_FILEINFO_FOLDER;
    if (is_link)
        flags |= PATH_FILEINFO_ALIAS;
    // A package keeps the folder flag and gets the package flag as well, so test for the package
    // first where the two are treated differently.
    if (is_folder && fileref_ispackage(&ref))
        flags |= PATH_FILEINFO_PACKAGE;
    info->type = type;
    info->creator = 0;
    info->flags = flags;
    return 0;
}

long path_getkivfiletype(const char *name, pathid path, filetype *type)
{
    fileinfo info{};
    // Success means that the item exists, not that it has one of the listed types. For another
    // kind of file *type can be 0 with the result 0, so check both.
    const long err = path_extendedfileinfo(name, path, &info, kKivFileTypes,
                                           short(sizeof kKivFileTypes / sizeof kKivFileTypes[0]), 1);
    if (!err && type)
        *type = info.type;
    return err;
}

// Checks that the item is there and answers 0. Nothing from info is written to it.
long pathobject_setfileinfo(const char *name, const pathobject *po, const fileinfo *info)
{
    kiv_fsref item;
    return po && info && item_in(*po, name, false, item) ? 0 : -1;
}

long path_setfileinfo(const char *name, pathid path, const fileinfo *info)
{
    pathobject folder;
    return pathobject_setfileinfo(name, lookup(path, folder), info);
}

long path_fileisresource(const char *, pathid path)
{
    return path > 0 ? g_kiv_hooks.xpcoll_sourcetype(path) : 0;
}

long path_namesfolder(pathid path, const char *name, short packagesarefiles)
{
    pathobject folder;
    kiv_fsref item;
    if (!folder_of(path, folder) || !item_in(folder, name, resolve_aliases(), item) ||
        !fsref_isfolder(&item))
        return 0;
    // For a folder "Name.app" the answer is 0 when packages count as files and 1 when they do not.
    // Plain folders give 1 either way.
    return packagesarefiles && package_folder(item.path) ? 0 : 1;
}

long path_exists(pathid path, const char *name)
{
    if (!name)
        return 0;
    // With the id 0 the name is parsed as a path of its own. In a folder the item itself is looked
    // for, without following a link.
    if (path == 0) {
        pathobject folder;
        char filename[KIV_FILENAME_BUFSIZE];
        return pathobject_parse(name, &folder, filename, 1) == 0 ? 1 : 0;
    }
    pathobject folder;
    kiv_fsref item;
    return folder_of(path, folder) && item_in(folder, name, false, item) ? 1 : 0;
}

long path_tofsref(pathid path, const char *name, kiv_fsref *ref)
{
    pathobject folder;
    if (!ref || !folder_of(path, folder))
        return -1;
    // No name means the folder itself. *ref is written on success alone.
    if (!name || !name[0]) {
        *ref = folder.ref;
        return 0;
    }
    kiv_fsref item;
    if (!item_in(folder, name, resolve_aliases(), item))
        return -1;
    *ref = item;
    return 0;
}

void path_test(object *, symbol *name)
{
    char full[KIV_PATH_BUFSIZE];
    const long result = path_topotentialname(0, name ? name->name : nullptr, full, 0);
    post("result is %d", int(result));
    if (result == 0)
        post("filename is %s and vol is %d", full, 0);
}

// --- file records -------------------------------------------------------------------

long fileref_frompath(fileref *ref, pathid path, const char *name)
{
    if (!ref)
        return -1;
    // Without a folder the name has to carry the whole path, so it is required here, while below a
    // missing name stands for the folder.
    if (path == 0)
        return name ? fileref_fromstring(ref, name) : -1;
    pathobject folder;
    if (!folder_of(path, folder))
        return -1;
    return pathobject_getfileref_name_doit(&folder, ref, name, 1);
}

long pathobject_getfileref_name_doit(const pathobject *po, fileref *ref, const char *name, long resolve)
{
    if (!po || !ref)
        return -1;
    if (!name || !name[0])
        return fileref_fromfsref_catinfo_doit(ref, &po->ref, nullptr, nullptr, nullptr, 0);
    kiv_fsref item;
    // The link itself is taken here and followed later, inside the call below. This way the record
    // ends up with the target's data but keeps the name and folder under which it was asked for.
    if (!item_in(*po, name, false, item))
        return -1;
    // A copy, because the id is made through a non-const pointer and the caller's object is const.
    pathobject parent = *po;
    return fileref_fromfsref_catinfo_doit(ref, &item, nullptr, name, &parent,
                                          resolve && resolve_aliases());
}

long fileref_fromfsref_catinfo_doit(fileref *ref, const kiv_fsref *item,
                                    const fileref_catinfo *catinfo, const char *name,
                                    pathobject *parent, long resolve)
{
    if (!ref || !fsref_isvalid(item))
        return -1;
    // The record is cleared before the item is copied in, so item must not point into the same
    // record.
    std::memset(ref, 0, sizeof *ref);
    ref->ref = *item;
    long wasalias = 0;
    if (resolve && fileref_resolvealias(ref, 1, nullptr, &wasalias) != 0)
        return -1;
    // The supplied catalog data describes the item as given. Once a link has been followed the
    // record is about something else, so the data is dropped and read afresh.
    if (catinfo && !wasalias) {
        apply_catinfo(ref, *catinfo);
        ref->name = gensym(last_component(ref->ref.path).c_str());
    } else if (!refill(ref)) {
        return -1;
    }
    if (name)
        ref->name = gensym(name);
    // The parent is the folder that was passed in, even if a link led elsewhere. Without one it is
    // 0.
    ref->parent = parent ? pathobject_genpath_dir(parent) : 0;
    return 0;
}

long fileref_resolvealias(fileref *ref, long chains, long *isfolder, long *wasalias)
{
    if (isfolder)
        *isfolder = 0;
    if (wasalias)
        *wasalias = 0;
    if (!ref || !fsref_exists(&ref->ref))
        return -1;
    if (!fsref_islink(&ref->ref)) {
        if (isfolder)
            *isfolder = fsref_isfolder(&ref->ref);
        return 0;
    }
    // Set as soon as the item proves to be a link, so it is 1 for a broken link too. A result of 0
    // therefore does not mean that a target was found.
    if (wasalias)
        *wasalias = 1;
    kiv_fsref target;
    long found = -1;
    // With chains the link is followed to its end; without, a single step is taken, so the result
    // may be another link.
    if (chains) {
        found = fsref_frompath(ref->ref.path, 1, &target);
    } else {
        char text[PATH_MAX];
        const ssize_t n = readlink(ref->ref.path, text, sizeof text);
        // readlink adds no terminating null, so the length is passed on. A text that fills the
        // buffer may have been cut short and is not used.
        if (n > 0 && size_t(n) < sizeof text) {
            std::string to(text, size_t(n));
            // A relative target counts from the folder of the link: "b/c" in the link "/a/l" means
            // "/a/b/c".
            if (to[0] != '/')
                to = join_path(parent_path(ref->ref.path), to);
            found = fsref_frompath(to.c_str(), 0, &target);
        }
    }
    // A link that leads nowhere (or into a loop) stays the record's item,
    // as an alias whose original is gone.
    if (found != 0)
        return 0;
    // The caller's record is replaced only when the target's record is complete; until then it
    // still describes the link.
    fileref resolved;
    if (fileref_fill(&resolved, &target) != 0)
        return 0;
    *ref = resolved;
    if (isfolder)
        *isfolder = fsref_isfolder(&target);
    return 0;
}

long fileref_ispackage(fileref *ref)
{
    if (!ref)
        return 0;
    if ((ref->flags & FILEREF_FLAG_PACKAGE) || ref->packagestate == FILEREF_PACKAGE_YES)
        return 1;
    // Settled answers come first, so the path is examined only for a folder whose state is
    // unknown. A negative answer is not stored, so a suffix registered later can still make the
    // folder a package.
    if (ref->packagestate == FILEREF_PACKAGE_NO || !(ref->flags & FILEREF_FLAG_FOLDER))
        return 0;
    const char *path = fsref_path(&ref->ref);
    if (!package_folder(path))
        return 0;
    ref->packagestate = FILEREF_PACKAGE_YES;
    // fileref_getfiletype reads the type from here after a positive answer, so the state and the
    // type are set together.
    ref->type = package_type(path);
    return 1;
}

long fileref_getname(fileref *ref, char *name)
{
    // The buffer must hold KIV_FILENAME_BUFSIZE bytes; a longer name is cut to fit.
    if (!ref || !name)
        return -1;
    // The name is made from the path at first need and kept in the record.
    if (!ref->name) {
        const char *path = fsref_path(&ref->ref);
        if (!path)
            return -1;
        const std::string last = last_component(path);
        ref->name = gensym(last.empty() ? kRootVolume : last.c_str());
    }
    strncpy_zero(name, ref->name->name, KIV_FILENAME_BUFSIZE);
    return 0;
}

filetype fileref_getfiletype(fileref *ref, long sniff)
{
    if (!ref)
        return 0;
    // The first answer is kept, 0 included. A later call with another sniff value gets the same
    // type until the record is filled again.
    if (ref->flags & FILEREF_FLAG_TYPECACHED)
        return ref->type;
    filetype type = 0;
    if (ref->flags & FILEREF_FLAG_FOLDER) {
        // The package test has to run before the type is read, because a positive answer is what
        // stores the package's type.
        type = fileref_ispackage(ref) ? ref->type : KIV_FILETYPE_FOLDER;
    } else {
        char name[KIV_FILENAME_BUFSIZE];
        const pathid parent = fileref_getparentpath(ref);
        // The record of anything but a link says this is no folder: the
        // folder test would only ask the file system again.
        const long foldertest = fsref_islink(&ref->ref) ? 1 : 0;
        if (fileref_getname(ref, name) != 0 || !parent ||
            !g_kiv_hooks.fileformat_filetype_foldertest(name, parent, &type, nullptr, 0, sniff,
                                                         foldertest))
            type = 0;
    }
    ref->type = type;
    ref->flags |= FILEREF_FLAG_TYPECACHED;
    return type;
}

long fileref_getdatesandsize(fileref *ref, uint64_t *moddate, uint64_t *accessdate,
                             uint64_t *creationdate, uint64_t *size)
{
    if (!ref)
        return -1;
    // A creation date of 0 is taken to mean that the dates have not been read yet. All four values
    // are then fetched together, so they come from the same moment.
    if (ref->creationdate == 0) {
        fileref fresh;
        if (fileref_fill(&fresh, &ref->ref) != 0)
            return -1;
        ref->creationdate = fresh.creationdate;
        ref->moddate = fresh.moddate;
        ref->accessdate = fresh.accessdate;
        ref->datasize = fresh.datasize;
    }
    if (moddate)
        *moddate = ref->moddate;
    if (accessdate)
        *accessdate = ref->accessdate;
    if (creationdate)
        *creationdate = ref->creationdate;
    if (size)
        *size = ref->datasize;
    return 0;
}

// --- folder iteration -----------------------------------------------------------------

folderstate *path_openfolder(pathid path)
{
    pathobject folder;
    if (!folder_of(path, folder))
        return nullptr;
    // The cleared record has no iterator, which is how the iteration functions know that the
    // folder has not been opened yet. The caller ends with path_closefolder.
    auto *fs = static_cast<folderstate *>(sysmem_newptrclear(sizeof(folderstate)));
    if (fs)
        fs->folder = folder;
    return fs;
}

long folderstate_getfileref_first(folderstate *fs, fileref *ref, long flags)
{
    // Works once per record: with an iterator open it gives -1 instead of starting again. An empty
    // folder gives -1 as well but leaves the iterator open for path_closefolder.
    if (!fs || !ref || fs->iterator)
        return -1;
    DIR *dir = opendir(fs->folder.ref.path);
    if (!dir)
        return -1;
    fs->iterator = dir;
    return folderstate_getfileref_next(fs, ref, flags);
}

long folderstate_getfileref_next(folderstate *fs, fileref *ref, long flags)
{
    if (!fs || !ref || !fs->iterator)
        return -1;
    auto *dir = static_cast<DIR *>(fs->iterator);
    // Links are followed only if both the caller's flags and the general setting allow it.
    const bool resolve = !(flags & PATH_FOLDER_NO_ALIASES) && resolve_aliases();
    // The folder's id once for the whole listing, not per entry.
    const pathid parent = pathobject_genpath_dir(&fs->folder);
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // One lstat through the open folder per entry: the folder's own path
        // is canonical already and is not resolved again. An entry removed
        // since the folder was read is passed over.
        struct statx sx;
        kiv_fsref item;
        if (statx(dirfd(dir), name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 ||
            fsref_entry(&fs->folder.ref, name, makedev(sx.stx_dev_major, sx.stx_dev_minor),
                        sx.stx_ino, sx.stx_mode, &item) != 0)
            continue;
        // A link takes the longer way because its target may have to be found. Other entries are
        // filled from the data just read, with no second query. The name remains that of the link.
        if (S_ISLNK(sx.stx_mode)) {
            if (fileref_fromfsref_catinfo_doit(ref, &item, nullptr, name, &fs->folder, resolve) != 0)
                continue;
            return 0;
        }
        fileref_fill_statx(ref, &item, sx, name);
        ref->parent = parent;
        return 0;
    }
    // The end of the folder and a read error look the same to the caller.
    return -1;
}

// Answers 1 for an entry and 0 at the end, the reverse of the functions it calls. The first call
// opens the folder and later ones continue.
short path_foldernextfile_imp(folderstate *fs, fileref *ref, long flags)
{
    if (!fs || !ref)
        return 0;
    for (;;) {
        const long err = fs->iterator ? folderstate_getfileref_next(fs, ref, flags)
                                      : folderstate_getfileref_first(fs, ref, flags);
        if (err)
            return 0;
        // Counts each entry fetched, including the metadata file skipped next.
        ++fs->examined;
        if (ref->name && std::strcmp(ref->name->name, kFolderMetadataName) == 0)
            continue;
        if (ref->flags & FILEREF_FLAG_FOLDER) {
            if (fileref_ispackage(ref) && !(flags & PATH_FOLDER_PACKAGES_AS_FOLDERS)) {
                ref->flags |= FILEREF_FLAG_PACKAGE;
            } else {
                // The package test may just have stored a package type although the caller wants
                // packages as folders. The type is put back to folder, and the cached flag stops
                // fileref_getfiletype from working it out again.
                ref->type = KIV_FILETYPE_FOLDER;
                ref->flags |= FILEREF_FLAG_TYPECACHED;
                ++fs->folders;
            }
        }
        fs->entry = *ref;
        return 1;
    }
}

short path_foldernextfile(folderstate *fs, filetype *type, char *name, long flags)
{
    fileref ref;
    if (!fs || !name || !path_foldernextfile_imp(fs, &ref, flags))
        return 0;
    const filetype found = fileref_getfiletype(&ref, flags & PATH_FOLDER_SNIFF);
    if (type)
        *type = found;
    fileref_getname(&ref, name);
    // Stored a second time because finding the type and the name has filled in more of the record
    // since the iteration saved it.
    fs->entry = ref;
    return 1;
}

void path_closefolder(folderstate *fs)
{
    if (!fs)
        return;
    // The iterator is absent when no entry was ever asked for. It has to be closed before its
    // record is freed.
    if (fs->iterator)
        closedir(static_cast<DIR *>(fs->iterator));
    sysmem_freeptr(fs);
}

// --- opening and creating ----------------------------------------------------------------

long pathobject_createfile_mac(const pathobject *po, const char *name, sysfile *file,
                               filetype, long permission, long create, long resfork)
{
    if (!po || !file || resfork || !fsref_isfolder(&po->ref) || !valid_name(name))
        return -1;
    const std::string path = join_path(po->ref.path, name);
    const bool follow = resolve_aliases();
    int fd;
    if (!create) {
        fd = open_regular(path, open_mode(permission), follow, 0);
    } else {
        struct stat st;
        // Asked before the opening, since O_CREAT makes the file and the answer would then be yes
        // in every case. Only a new file takes over the remembered bits and dates; an existing one
        // keeps its own mode.
        const bool existed = (follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0;
        // Creating always opens for reading and writing and empties an existing file, whatever
        // permission was passed. The mode 0666 is reduced by the process's umask.
        fd = open_regular(path, O_RDWR | O_CREAT | O_TRUNC, follow, 0666);
        if (fd >= 0 && !existed)
            take_existing_file_details(fd);
    }
    if (fd < 0)
        return -1;
    file->refnum = fd;
    return 0;
}

long pathobject_createfile_imp(const pathobject *po, const char *name, sysfile **file,
                               filetype type, long permission, long create)
{
    if (!file)
        return -1;
    auto *record = static_cast<sysfile *>(sysmem_newptrclear(sizeof(sysfile)));
    if (!record)
        return -1;
    // Marks the record as holding no descriptor, since 0 would be a valid one. On failure the
    // record is freed here and *file is left alone.
    record->refnum = -1;
    if (pathobject_createfile_mac(po, name, record, type, permission, create, 0) != 0) {
        sysmem_freeptr(record);
        return -1;
    }
    *file = record;
    return 0;
}

long path_opensysfile(const char *name, pathid path, sysfile **file, short permission)
{
    if (!file)
        return -1;
    // Files in a collective are opened by its own hook. For folders the final 0 means that a
    // missing file is an error and existing content is kept.
    if (path > 0)
        return g_kiv_hooks.xpcoll_openfile(name, path, reinterpret_cast<void **>(file), permission);
    pathobject folder;
    if (!folder_of(path, folder))
        return -1;
    return pathobject_createfile_imp(&folder, name, file, 0, permission, 0);
}

long path_createsysfile(const char *name, pathid path, filetype type, sysfile **file)
{
    if (!name || !file)
        return -1;
    pathobject folder;
    const bool default_folder = path == 0 || path == path_getdefault();
    // In the default folder a name with a slash is taken as a path and split, so "sub/x.txt"
    // creates "x.txt" in "sub". With any other folder valid_name turns such a name away.
    if (default_folder && std::strchr(name, '/')) {
        pathid found = 0;
        char filename[KIV_FILENAME_BUFSIZE];
        // The folder found by parsing gets the same check for having been moved or replaced as one
        // given by its id.
        if (path_frompotentialpathname(name, &found, filename) != 0 ||
            !folder_for_change(found, folder))
            return -1;
        return pathobject_createfile_imp(&folder, filename, file, type, PATH_PERM_READWRITE, 1);
    }
    if (!folder_for_change(path, folder))
        return -1;
    return pathobject_createfile_imp(&folder, name, file, type, PATH_PERM_READWRITE, 1);
}

long path_infoforopensysfile(sysfile *file, char *name, pathid *path)
{
    const int fd = sysfile_descriptor(file);
    if (fd < 0 || !name || !path)
        return -1;
    struct stat st;
    // A deleted file can still be open but has no name left to report, so it is turned away before
    // its path is read.
    if (fstat(fd, &st) != 0 || st.st_nlink == 0)
        return -1;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[KIV_PATH_BUFSIZE];
    const ssize_t n = readlink(link, target, sizeof target);
    // Descriptors without a path read as something like "pipe:[123]", which does not begin with a
    // slash. A text that fills the buffer may be incomplete.
    if (n <= 0 || size_t(n) >= sizeof target || target[0] != '/')
        return -1;
    const std::string full(target, size_t(n));
    kiv_fsref folder;
    if (fsref_frompath(parent_path(full).c_str(), 1, &folder) != 0)
        return -1;
    const pathid id = path_fromfsref(&folder);
    if (!id)
        return -1;
    // Both outputs are written after the last check, so a failure leaves them untouched.
    strncpy_zero(name, last_component(full).c_str(), KIV_FILENAME_BUFSIZE);
    *path = id;
    return 0;
}

void path_setexistingfile(const char *name, pathid path)
{
    ExistingFile &state = existing_file();
    std::lock_guard lock(state.mutex);
    // An empty or null name ends the remembering, after which new files keep the bits and dates
    // they are created with.
    if (!name || !name[0]) {
        state.name.clear();
        state.path = 0;
        return;
    }
    // Names are kept as the original platform's 2048-byte buffer held them.
    state.name.assign(name, strnlen(name, KIV_PATH_BUFSIZE - 1));
    state.path = path;
}

// --- dates and sizes ----------------------------------------------------------------------

long pathobject_getmoddate(const pathobject *po, uint64_t *date)
{
    fileref ref;
    if (!po || !date || fileref_fill(&ref, &po->ref) != 0)
        return -1;
    *date = ref.moddate;
    return 0;
}

long path_getmoddate(pathid path, uint64_t *date)
{
    pathobject folder;
    return pathobject_getmoddate(lookup(path, folder), date);
}

long pathobject_getfilemoddate(const char *name, const pathobject *po, uint64_t *date)
{
    if (!date)
        return -1;
    *date = 0;
    return with_record(name, po, [&](const fileref &ref) { *date = ref.moddate; });
}

long path_getfilemoddate(const char *name, pathid path, uint64_t *date)
{
    pathobject folder;
    // The missing folder is handled here rather than through lookup, so that *date is cleared
    // before the failure is returned.
    if (!folder_of(path, folder)) {
        if (date)
            *date = 0;
        return -1;
    }
    return pathobject_getfilemoddate(name, &folder, date);
}

long pathobject_setfilemoddate(const char *name, const pathobject *po, uint64_t date)
{
    kiv_fsref item;
    const bool follow = resolve_aliases();
    if (!po || !item_in(*po, name, follow, item))
        return -1;
    // UTIME_OMIT leaves the access time alone. The date counts from 1904 and is converted; it has
    // whole seconds, so the nanoseconds are 0.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(unix_seconds(date)), 0}};
    // When links are not followed the flag is needed here as well, or the system would change the
    // target's date instead of the link's.
    return utimensat(AT_FDCWD, item.path, times, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

long path_setfilemoddate(const char *name, pathid path, uint64_t date)
{
    pathobject folder;
    return pathobject_setfilemoddate(name, lookup(path, folder), date);
}

long pathobject_getfilecreationdate(const char *name, const pathobject *po, uint64_t *date)
{
    // Unlike the modification date, *date is not cleared first, so after a failure it still holds
    // the caller's value.
    if (!date)
        return -1;
    return with_record(name, po, [&](const fileref &ref) { *date = ref.creationdate; });
}

long path_getfilecreationdate(const char *name, pathid path, uint64_t *date)
{
    pathobject folder;
    return pathobject_getfilecreationdate(name, lookup(path, folder), date);
}

long pathobject_getfilesize(const char *name, const pathobject *po, uint64_t *size)
{
    if (!size)
        return -1;
    return with_record(name, po, [&](const fileref &ref) { *size = ref.datasize; });
}

long path_getfilesize(const char *name, pathid path, uint64_t *size)
{
    pathobject folder;
    return pathobject_getfilesize(name, lookup(path, folder), size);
}

long pathobject_getfiledatesandsize(const char *name, const pathobject *po, uint64_t *creationdate,
                                    uint64_t *moddate, uint64_t *accessdate, uint64_t *size)
{
    // Cleared before the look-up, so a missing item reads as zeros. Any of the four pointers may
    // be null.
    for (uint64_t *out : {creationdate, moddate, accessdate, size})
        if (out)
            *out = 0;
    return with_record(name, po, [&](const fileref &ref) {
        if (creationdate)
            *creationdate = ref.creationdate;
        if (moddate)
            *moddate = ref.moddate;
        if (accessdate)
            *accessdate = ref.accessdate;
        if (size)
            *size = ref.datasize;
    });
}

long path_getfiledatesandsize(const char *name, pathid path, uint64_t *creationdate,
                              uint64_t *moddate, uint64_t *accessdate, uint64_t *size)
{
    pathobject folder;
    // lookup gives null for a bad folder and the call goes ahead regardless, so the outputs are
    // cleared in that case too.
    return pathobject_getfiledatesandsize(name, lookup(path, folder), creationdate, moddate,
                                          accessdate, size);
}

// --- alias resolution ------------------------------------------------------------------------

long path_resolvefile(char *name, pathid path, pathid *outpath)
{
    // Packages are treated as files, so a package comes back as a name in its parent folder.
    return path_resolvefile_pack(name, path, outpath, 1);
}

long path_resolvefile_pack(char *name, pathid path, pathid *outpath, short packagesasfiles)
{
    // name is both input and output and has to hold KIV_PATH_BUFSIZE bytes, since the result may
    // be longer than the name passed in.
    if (!name || !outpath)
        return -1;
    fileref ref;
    if (path == 0) {
        if (fileref_fromstring(&ref, name) != 0)
            return -1;
    } else {
        pathobject folder;
        if (!folder_of(path, folder) || pathobject_getfileref_name_doit(&folder, &ref, name, 0) != 0)
            return -1;
    }
    long isfolder = 0;
    // The link was taken unfollowed above so that this call can follow it to its end. A broken
    // link also gives 0 and goes on as an item of its own.
    if (fileref_resolvealias(&ref, 1, &isfolder, nullptr) != 0)
        return -1;
    pathobject where{};
    std::string result;
    isfolder = ref.flags & FILEREF_FLAG_FOLDER;
    // A folder is answered by its own id with an empty name; a file or package by its parent's id
    // and its last name. A link "/a/l" to "/b/f.txt" gives the id of "/b" and "f.txt", because the
    // record now describes the target.
    if (isfolder && !(packagesasfiles && fileref_ispackage(&ref))) {
        where.ref = ref.ref;
    } else {
        if (fileref_getparent(&ref, &where) != 0)
            return -1;
        result = last_component(ref.ref.path);
    }
    const pathid id = pathobject_genpath_dir(&where);
    // The last test before the outputs change: on any failure up to here name and *outpath are as
    // the caller left them.
    if (!id || result.size() >= KIV_PATH_BUFSIZE)
        return -1;
    *outpath = id;
    // One byte more than the length, so the terminating null is copied too.
    std::memcpy(name, result.c_str(), result.size() + 1);
    return 0;
}

} // extern "C"
