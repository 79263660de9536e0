// File and folder references on Linux: canonical path plus device and
// inode, with the path texts kept in a table that lives for the process.
#include "platform/fsref.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unordered_set>

namespace {

// The table of path texts. Allocated once and never freed: references
// point into it from anywhere, also while other statics are destroyed.
struct PathTable {
    std::mutex mutex;
    std::unordered_set<std::string> texts;
};

PathTable &path_table()
{
    static PathTable *table = new PathTable;
    return *table;
}

bool is_link(uint32_t mode)
{
    return S_ISLNK(mode);
}

// Whether the path still leads to the reference's item.
bool leads_to(const kiv_fsref *ref)
{
    struct stat st;
    const int rc = is_link(ref->mode) ? lstat(ref->path, &st) : stat(ref->path, &st);
    return rc == 0 && static_cast<uint64_t>(st.st_dev) == ref->dev &&
           static_cast<uint64_t>(st.st_ino) == ref->ino;
}

bool fill(kiv_fsref *ref, const std::string &canonical, const struct stat &st)
{
    const char *text = fsref_internpath(canonical.c_str());
    if (!text) {
        errno = ENOMEM;
        return false;
    }
    ref->dev = static_cast<uint64_t>(st.st_dev);
    ref->ino = static_cast<uint64_t>(st.st_ino);
    ref->path = text;
    ref->mode = static_cast<uint32_t>(st.st_mode);
    ref->magic = KIV_FSREF_MAGIC;
    return true;
}

// realpath into a std::string; false (errno set) when it fails.
bool canonical_path(const char *path, std::string &out)
{
    char resolved[PATH_MAX];
    if (!realpath(path, resolved))
        return false;
    out = resolved;
    return true;
}

} // namespace

extern "C" {

const char *fsref_internpath(const char *path)
{
    if (!path)
        return nullptr;
    PathTable &table = path_table();
    std::lock_guard lock(table.mutex);
    try {
        return table.texts.emplace(path).first->c_str();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void fsref_clear(kiv_fsref *ref)
{
    if (ref)
        std::memset(ref, 0, sizeof *ref);
}

long fsref_frompath(const char *path, long follow, kiv_fsref *ref)
{
    if (!ref) {
        errno = EINVAL;
        return -1;
    }
    fsref_clear(ref);
    if (!path || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    if (std::strlen(path) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::string text(path);
    // A trailing '/' asks for the folder behind a link, as it does for the
    // system calls, so such a name is always followed.
    if (text.size() > 1 && text.back() == '/')
        follow = 1;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();

    const size_t slash = text.rfind('/');
    const std::string last = text.substr(slash + 1);
    if (last.empty() || last == "." || last == "..")
        follow = 1;

    std::string canonical;
    struct stat st;
    if (follow) {
        if (!canonical_path(text.c_str(), canonical) || stat(canonical.c_str(), &st) != 0)
            return -1;
    } else {
        const std::string parent = slash == 0 ? std::string("/") : text.substr(0, slash);
        if (!canonical_path(parent.c_str(), canonical))
            return -1;
        if (canonical != "/")
            canonical += '/';
        canonical += last;
        if (lstat(canonical.c_str(), &st) != 0)
            return -1;
    }
    return fill(ref, canonical, st) ? 0 : -1;
}

long fsref_isvalid(const kiv_fsref *ref)
{
    return ref && ref->magic == KIV_FSREF_MAGIC && ref->path;
}

const char *fsref_path(const kiv_fsref *ref)
{
    return fsref_isvalid(ref) ? ref->path : nullptr;
}

long fsref_isfolder(const kiv_fsref *ref)
{
    return fsref_isvalid(ref) && S_ISDIR(ref->mode);
}

long fsref_islink(const kiv_fsref *ref)
{
    return fsref_isvalid(ref) && is_link(ref->mode);
}

long fsref_exists(const kiv_fsref *ref)
{
    return fsref_isvalid(ref) && leads_to(ref);
}

long fsref_equal(const kiv_fsref *a, const kiv_fsref *b)
{
    if (!fsref_isvalid(a) || !fsref_isvalid(b))
        return 0;
    if (a->dev != b->dev || a->ino != b->ino)
        return 0;
    if (!leads_to(a))
        return 0;
    // Equal texts are stored once, so the pointers compare.
    return a->path == b->path || leads_to(b);
}

long fsref_isroot(const kiv_fsref *ref)
{
    return fsref_isvalid(ref) && std::strcmp(ref->path, "/") == 0;
}

long fsref_parent(const kiv_fsref *ref, kiv_fsref *parent)
{
    if (!fsref_isvalid(ref) || !parent) {
        errno = EINVAL;
        return -1;
    }
    const char *path = ref->path;
    const char *slash = std::strrchr(path, '/');
    const std::string folder = slash == path ? std::string("/") : std::string(path, slash);
    return fsref_frompath(folder.c_str(), 1, parent);
}

// The path of a folder's entry: false unless the folder is valid and the
// name is one component (not empty, no "/", not "." or "..").
static bool child_path(const kiv_fsref *folder, const char *name, std::string &path)
{
    if (!fsref_isvalid(folder) || !name || !name[0] || std::strchr(name, '/') ||
        std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    path = folder->path;
    if (path != "/")
        path += '/';
    path += name;
    return true;
}

long fsref_child(const kiv_fsref *folder, const char *name, long follow, kiv_fsref *child)
{
    if (child)
        fsref_clear(child);
    std::string path;
    if (!child || !child_path(folder, name, path)) {
        errno = EINVAL;
        return -1;
    }
    // A folder's reference holds its canonical path, so an entry that is
    // not a link is canonical as it stands: resolving it again would read
    // every folder above it once more, and a listing asks for each file.
    // A link, or a folder taken as a link, goes the long way.
    if (S_ISDIR(folder->mode)) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return -1;
        if (!follow || !is_link(st.st_mode))
            return fill(child, path, st) ? 0 : -1;
    }
    return fsref_frompath(path.c_str(), follow, child);
}

long fsref_entry(const kiv_fsref *folder, const char *name, uint64_t dev, uint64_t ino,
                 uint32_t mode, kiv_fsref *child)
{
    if (child)
        fsref_clear(child);
    std::string path;
    if (!child || !child_path(folder, name, path)) {
        errno = EINVAL;
        return -1;
    }
    const char *text = fsref_internpath(path.c_str());
    if (!text) {
        errno = ENOMEM;
        return -1;
    }
    child->dev = dev;
    child->ino = ino;
    child->path = text;
    child->mode = mode;
    child->magic = KIV_FSREF_MAGIC;
    return 0;
}

} // extern "C"
