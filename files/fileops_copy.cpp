// Copying, moving, renaming, deleting and overwriting files and folders,
// and the temporary files removed at quit.
#include "files/fileops.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "data/atomicfile.h"
#include "files/fileops_internal.h"
#include "files/path_internal.h"
#include "files/sysfile_internal.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/utils.h"

using namespace kiv::files;
namespace plat = kiv::platform;

namespace {

// Entries a folder copy passes over, as folder iteration does.
constexpr const char *kFolderMetadataName = ".DS_Store";

// How many fresh names a new file tries before giving up.
constexpr int kFreshNameTries = 100;

// Longest suffix path_tempfilename keeps (the original platform's name
// buffer); the name is then cut to what Linux allows.
constexpr size_t kTempSuffixMax = 510;

// The names in a folder, without "." and "..".
bool folder_names(const std::string &path, std::vector<std::string> &names)
{
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return false;
    while (const dirent *entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(dir);
    return true;
}

// Copies the bytes of one open file into another.
int copy_bytes(int in, int out)
{
    for (;;) {
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            break;
        return -1;
    }
    // File systems that cannot copy between themselves: through a buffer.
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            done += w;
        }
    }
}

int copy_regular(const std::string &src, const std::string &dst, const struct stat &st)
{
    const int in = open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return -1;
    const int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int saved = errno;
        close(in);
        errno = saved;
        return -1;
    }
    int rc = copy_bytes(in, out);
    if (rc == 0 && fchmod(out, st.st_mode & 07777) != 0)
        rc = -1;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (rc == 0)
        (void)futimens(out, times);
    const int saved = errno;
    close(in);
    if (close(out) != 0 && rc == 0)
        rc = -1;
    if (rc != 0) {
        unlink(dst.c_str());
        errno = saved;
    }
    return rc;
}

int copy_link(const std::string &src, const std::string &dst, const struct stat &st)
{
    std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 2);
    const ssize_t n = readlink(src.c_str(), target.data(), target.size() - 1);
    if (n < 0)
        return -1;
    if (size_t(n) >= target.size() - 1) {
        // Changed since it was looked at: not copied half.
        errno = EAGAIN;
        return -1;
    }
    target[size_t(n)] = '\0';
    if (symlink(target.data(), dst.c_str()) != 0)
        return -1;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return 0;
}

// Copies a folder's entries into an existing folder; the walk guard
// refuses a folder met again below itself (a bind mount of an ancestor).
int copy_folder(const std::string &src, const std::string &dst, const struct stat &st,
                plat::WalkGuard &guard)
{
    if (!guard.enter(st.st_dev, st.st_ino)) {
        errno = ELOOP;
        return -1;
    }
    std::vector<std::string> names;
    int rc = 0;
    if (!folder_names(src, names) || mkdir(dst.c_str(), 0700) != 0) {
        guard.leave();
        return -1;
    }
    for (const std::string &name : names) {
        if (copy_item(join_path(src, name), join_path(dst, name), guard) != 0) {
            rc = -1;
            break;
        }
    }
    guard.leave();
    if (rc == 0) {
        // Read-only folders get their bits last, after their contents.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        (void)utimensat(AT_FDCWD, dst.c_str(), times, 0);
        if (chmod(dst.c_str(), st.st_mode & 07777) != 0)
            rc = -1;
    }
    if (rc != 0) {
        const int saved = errno;
        plat::remove_tree(dst);
        errno = saved;
    }
    return rc;
}

bool permission_error(int err)
{
    return err == EACCES || err == EPERM || err == EROFS;
}

bool excluded(_linklist *exclude, const std::string &name)
{
    if (!exclude)
        return false;
    const symbol *s = gensym(name.c_str());
    const atom_long count = linklist_getsize(exclude);
    for (atom_long i = 0; i < count; ++i)
        if (linklist_getindex(exclude, i) == s)
            return true;
    return false;
}

// Copies the entries of one folder into another as path_do_copyfolder
// does: files and links unless one of that name exists, folders (also
// packages) only when recursive, into a folder of the same name. true
// when every entry was copied or already there.
bool copy_entries(const std::string &src, const std::string &dst, bool recursive,
                  _linklist *exclude, plat::WalkGuard &guard)
{
    std::vector<std::string> names;
    if (!folder_names(src, names))
        return false;
    bool ok = true;
    for (const std::string &name : names) {
        if (name == kFolderMetadataName || excluded(exclude, name))
            continue;
        const std::string from = join_path(src, name);
        const std::string to = join_path(dst, name);
        struct stat st;
        if (lstat(from.c_str(), &st) != 0)
            continue;
        struct stat existing;
        const bool exists = lstat(to.c_str(), &existing) == 0;
        if (!S_ISDIR(st.st_mode)) {
            if (!exists && copy_item(from, to, guard) != 0)
                ok = false;
            continue;
        }
        if (!recursive)
            continue;
        if (exists ? !S_ISDIR(existing.st_mode) : mkdir(to.c_str(), 0777) != 0) {
            ok = false;
            continue;
        }
        if (!guard.enter(st.st_dev, st.st_ino)) {
            ok = false;
            continue;
        }
        if (!copy_entries(from, to, recursive, exclude, guard))
            ok = false;
        guard.leave();
    }
    return ok;
}

struct TempFiles {
    std::mutex mutex;
    std::vector<path_tempfile> files;
    // The entries registered as folder trees (path_appendtempfoldertree):
    // only these are removed with their contents.
    std::vector<std::pair<pathid, std::string>> trees;
};

TempFiles &temp_files()
{
    static auto *state = new TempFiles;
    return *state;
}

// Cuts UTF-8 text to at most size bytes without splitting a character.
void cut_utf8(std::string &text, size_t size)
{
    if (text.size() <= size)
        return;
    size_t end = size;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

} // namespace

namespace kiv::files {

int copy_item(const std::string &src, const std::string &dst, plat::WalkGuard &guard)
{
    struct stat st;
    if (lstat(src.c_str(), &st) != 0)
        return -1;
    if (S_ISREG(st.st_mode))
        return copy_regular(src, dst, st);
    if (S_ISLNK(st.st_mode))
        return copy_link(src, dst, st);
    if (S_ISDIR(st.st_mode))
        return copy_folder(src, dst, st, guard);
    errno = ENOTSUP;
    return -1;
}

} // namespace kiv::files

namespace {

// The two full names of a copy or move of srcname from folder src into
// folder dst (as dstname, or under its own name), when both folders are
// folders, both names are valid, the source exists, and it is not a folder
// being put inside itself (a copy would never end). False otherwise.
bool transfer_ends(const pathobject *src, const char *srcname, const pathobject *dst,
                   const char *dstname, std::string &from, std::string &to)
{
    if (!src || !dst || !valid_name(srcname) || !fsref_isfolder(&src->ref) ||
        !fsref_isfolder(&dst->ref))
        return false;
    const char *newname = dstname && dstname[0] ? dstname : srcname;
    if (!valid_name(newname))
        return false;
    from = join_path(src->ref.path, srcname);
    to = join_path(dst->ref.path, newname);
    struct stat st;
    if (lstat(from.c_str(), &st) != 0)
        return false;
    return !(S_ISDIR(st.st_mode) && folder_within(dst->ref.path, st.st_dev, st.st_ino));
}

} // namespace

extern "C" {

// --- files and folders ------------------------------------------------------------------

long pathobject_copyfile(const pathobject *src, const char *srcname, const pathobject *dst,
                         const char *dstname)
{
    std::string from, to;
    if (!transfer_ends(src, srcname, dst, dstname, from, to))
        return -1;
    struct stat existing;
    if (lstat(to.c_str(), &existing) == 0)
        return -1;
    plat::WalkGuard guard;
    return copy_item(from, to, guard) == 0 ? 0 : -1;
}

long path_copyfile(pathid srcpath, const char *srcname, pathid dstpath, const char *dstname)
{
    pathobject src;
    pathobject dst;
    if (!folder_of(srcpath, src) || !folder_for_change(dstpath, dst))
        return -1;
    return pathobject_copyfile(&src, srcname, &dst, dstname);
}

long pathobject_movefile(const pathobject *src, const char *srcname, const pathobject *dst,
                         const char *dstname)
{
    std::string from, to;
    if (!transfer_ends(src, srcname, dst, dstname, from, to))
        return -1;
    if (plat::rename_noreplace(from, to) == 0)
        return 0;
    if (errno != EXDEV)
        return -1;
    // Onto another file system: a copy, then the original goes. When the
    // original cannot be removed whole, both stay and the move failed.
    struct stat existing;
    if (lstat(to.c_str(), &existing) == 0)
        return -1;
    plat::WalkGuard guard;
    if (copy_item(from, to, guard) != 0)
        return -1;
    return remove_tree_guarded(from);
}

long path_movefile(pathid srcpath, const char *srcname, pathid dstpath, const char *dstname)
{
    pathobject src;
    pathobject dst;
    if (!folder_for_change(srcpath, src) || !folder_for_change(dstpath, dst))
        return -1;
    return pathobject_movefile(&src, srcname, &dst, dstname);
}

long pathobject_renamefile(const char *name, const pathobject *po, const char *newname)
{
    if (!po || !valid_name(name) || !valid_name(newname) || !fsref_isfolder(&po->ref))
        return -1;
    const std::string from = join_path(po->ref.path, name);
    struct stat st;
    if (lstat(from.c_str(), &st) != 0)
        return -1;
    if (std::strcmp(name, newname) == 0)
        return 0;
    return plat::rename_noreplace(from, join_path(po->ref.path, newname)) == 0 ? 0 : -1;
}

long path_renamefile(const char *name, pathid path, const char *newname)
{
    pathobject folder;
    if (!folder_for_change(path, folder))
        return -1;
    return pathobject_renamefile(name, &folder, newname);
}

long pathobject_deletefile(const char *name, const pathobject *po)
{
    if (!po || !valid_name(name) || !fsref_isfolder(&po->ref))
        return -1;
    const std::string path = join_path(po->ref.path, name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return -1;
    const int rc = S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str());
    return rc == 0 ? 0 : -1;
}

long path_deletefile(const char *name, pathid path)
{
    pathobject folder;
    if (!folder_for_change(path, folder))
        return -1;
    return pathobject_deletefile(name, &folder);
}

long path_overwritefile(const char *srcname, pathid path, const char *dstname, filetype)
{
    if (!srcname || !dstname)
        return -1;
    if (std::strcmp(srcname, dstname) == 0)
        return 0;
    sysfile *in = nullptr;
    const long oerr = path_opensysfile(srcname, path, &in, PATH_PERM_READ);
    if (oerr) {
        error("%s: error %d renaming file", srcname, int(oerr));
        return oerr;
    }
    auto fail_creating = [&](int err) -> long {
        sysfile_close(in);
        if (permission_error(err)) {
            error("%s: file is read-only", dstname);
            return PATH_ERR_READONLY;
        }
        error("%s: error %d creating file", dstname, -1);
        return -1;
    };
    pathobject folder;
    std::string target;
    if (!folder_of(path, folder) || !valid_name(dstname))
        return fail_creating(errno);
    const std::string named = join_path(folder.ref.path, dstname);
    if (const long rerr = kiv::data::resolve_link_target(named, target))
        return fail_creating(int(rerr));
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return fail_creating(EISDIR);
    if (exists && plat::is_read_only(target, st))
        return fail_creating(EACCES);

    // The copy goes to a new file beside the target, which takes its place
    // in one rename once complete and synced: a crash leaves one whole file
    // or the other. Other hard links to the target keep the old contents.
    kiv::data::AtomicFile replacement;
    if (const long werr = replacement.open(target.c_str())) {
        if (permission_error(int(werr))) {
            // The file may be writable, but a new one cannot be made
            // beside it, which replacing it needs.
            sysfile_close(in);
            error("%s: folder is not writable", parent_path(target).c_str());
            return PATH_ERR_READONLY;
        }
        return fail_creating(int(werr));
    }
    // The handle gets a descriptor of its own: the replacement keeps its
    // own to sync and rename with.
    const int copy_fd = fcntl(replacement.fd(), F_DUPFD_CLOEXEC, 0);
    sysfile *out = copy_fd >= 0 ? sysfile_fromfd(copy_fd) : nullptr;
    long err = out ? sysfile_spoolcopy_64(in, out, 0) : -1;
    sysfile_close(in);
    if (out && sysfile_close(out) != 0)
        err = -1;
    if (err) {
        replacement.abandon();
        error("%s: error %d renaming file", srcname, -1);
        return -1;
    }
    if (const long cerr = replacement.commit()) {
        if (permission_error(int(cerr))) {
            error("%s: folder is not writable", parent_path(target).c_str());
            return PATH_ERR_READONLY;
        }
        error("%s: error %d creating file", dstname, -1);
        return -1;
    }
    // Types are not stored in Linux catalogs: nothing to set.
    return 0;
}

long path_do_copyfolder(pathid srcpath, pathid dstpath, const char *name, long recursive,
                        pathid *out, long merge, _linklist *exclude)
{
    pathobject src;
    pathobject dst;
    if (!out || !folder_of(srcpath, src) || !folder_of(dstpath, dst) || !is_single_component(name))
        return -1;
    struct stat source;
    if (stat(src.ref.path, &source) != 0)
        return -1;
    // The new folder would lie inside the source, or be the source.
    if (folder_within(dst.ref.path, source.st_dev, source.st_ino))
        return -1;
    const std::string target = join_path(dst.ref.path, name);
    struct stat existing;
    if (merge) {
        // Merging adds to the folder found there (through a link too):
        // never the source itself.
        if (stat(target.c_str(), &existing) == 0 && existing.st_dev == source.st_dev &&
            existing.st_ino == source.st_ino)
            return -1;
    } else if (lstat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode) &&
               folder_within(src.ref.path, existing.st_dev, existing.st_ino)) {
        // Replacing a folder deletes it first: never one that holds the source.
        return -1;
    }
    pathid made = 0;
    if (path_docreatefolder(dstpath, name, &made, merge ? 0 : 1) != 0)
        return -1;
    const pathobject *created = path_indexlookup(made);
    if (!created)
        return -1;
    plat::WalkGuard guard;
    guard.enter(source.st_dev, source.st_ino);
    const bool ok = copy_entries(src.ref.path, created->ref.path, recursive != 0, exclude, guard);
    *out = made;
    return ok ? 0 : -1;
}

long path_copyfolder(pathid srcpath, pathid dstpath, const char *name, long recursive, pathid *out)
{
    return path_do_copyfolder(srcpath, dstpath, name, recursive, out, 0, nullptr);
}

long path_mergefolder(pathid srcpath, pathid dstpath, const char *name, long recursive, pathid *out)
{
    return path_do_copyfolder(srcpath, dstpath, name, recursive, out, 1, nullptr);
}

// --- temporary files ---------------------------------------------------------------------

long path_tempfilename(const char *suffix, char *name, pathid *path)
{
    if (!name || !path)
        return -1;
    const pathid temp = path_tempfolder();
    if (!temp)
        return -1;
    std::string tail = suffix ? suffix : "";
    const size_t first = tail.find_first_not_of('.');
    tail.erase(0, first == std::string::npos ? tail.size() : first);
    cut_utf8(tail, kTempSuffixMax);
    std::string full = std::string(symbol_unique()->name) + "." + tail;
    cut_utf8(full, kNameMax);
    std::memcpy(name, full.c_str(), full.size() + 1);
    *path = temp;
    return 0;
}

long path_copytotempfile(pathid path, const char *name, pathid *outpath, char *outname)
{
    if (!outpath || !outname)
        return -1;
    *outpath = path_tempfolder();
    pathobject temp;
    if (!name || !folder_of(*outpath, temp))
        return -1;
    sysfile *in = nullptr;
    if (path_opensysfile(name, path, &in, PATH_PERM_READ) != 0)
        return -1;
    const std::string own = name;
    const size_t dot = own.rfind('.');
    const std::string suffix = dot == std::string::npos ? std::string() : own.substr(dot + 1);
    char fresh[KIV_FILENAME_BUFSIZE];
    int fd = -1;
    pathid tempid = 0;
    // A unique name can come back once released; a file of that name is
    // never overwritten.
    for (int n = 0; n < kFreshNameTries && fd < 0; ++n) {
        if (path_tempfilename(suffix.c_str(), fresh, &tempid) != 0)
            break;
        fd = open(join_path(temp.ref.path, fresh).c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        sysfile_close(in);
        return -1;
    }
    sysfile *out = sysfile_fromfd(fd);
    long err = out ? sysfile_spoolcopy_64(in, out, 0) : -1;
    sysfile_close(in);
    if (out && sysfile_close(out) != 0)
        err = -1;
    if (err) {
        unlink(join_path(temp.ref.path, fresh).c_str());
        return -1;
    }
    path_appendtempfile(tempid, fresh);
    strncpy_zero(outname, fresh, KIV_FILENAME_BUFSIZE);
    return 0;
}

void path_appendtempfile(pathid path, const char *name)
{
    if (!name || !name[0])
        return;
    path_tempfile record{};
    strncpy_zero(record.name, name, sizeof record.name);
    record.path = path;
    TempFiles &state = temp_files();
    std::lock_guard lock(state.mutex);
    state.files.push_back(record);
}

void path_appendtempfoldertree(pathid path, const char *name)
{
    if (!name || !name[0])
        return;
    path_appendtempfile(path, name);
    TempFiles &state = temp_files();
    std::lock_guard lock(state.mutex);
    state.trees.emplace_back(path, name);
}

void path_deletetempfiles(void)
{
    std::vector<path_tempfile> files;
    {
        TempFiles &state = temp_files();
        std::lock_guard lock(state.mutex);
        files.swap(state.files);
    }
    for (path_tempfile &record : files)
        path_deltempfile(&record);
}

void path_deltempfile(path_tempfile *tf)
{
    pathobject folder;
    if (!tf || !valid_name(tf->name) || !folder_for_change(tf->path, folder))
        return;
    const std::string path = join_path(folder.ref.path, tf->name);
    bool tree = false;
    {
        TempFiles &state = temp_files();
        std::lock_guard lock(state.mutex);
        const auto at = std::find(state.trees.begin(), state.trees.end(),
                                  std::make_pair(tf->path, std::string(tf->name)));
        if (at != state.trees.end()) {
            tree = true;
            state.trees.erase(at);
        }
    }
    // Not followed: a link is removed as a link, a file as a file, and a
    // folder only when it is empty unless it was registered as a tree.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode))
        (void)unlink(path.c_str());
    else if (tree)
        (void)remove_tree_guarded(path);
    else
        (void)rmdir(path.c_str());
}

} // extern "C"
