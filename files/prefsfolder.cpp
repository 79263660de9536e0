// The preferences folder in the XDG configuration folder.
#include "files/prefsfolder.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "files/path_internal.h"
#include "files/pathname.h"
#include "platform/linuxfs.h"

namespace {

// Preference folders hold settings of one user only.
constexpr mode_t kFolderMode = 0700;

// stat follows links, so a link to a folder counts as a folder. st describes the folder only when
// this answers true.
bool is_folder(const std::string &path, struct stat &st)
{
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Finds the folder, making it (and what is missing above it) when create
// is set; st describes it then. 0, -1 when missing without create, else
// the creation's errno.
short find_or_make(const std::string &path, long create, struct stat &st)
{
    if (is_folder(path, st))
        return 0;
    if (!create)
        return -1;
    // An errno of 0 becomes -1, because callers take 0 as success and would go on with an st that
    // was never filled.
    if (kiv::platform::make_folders(path, kFolderMode) != 0)
        return static_cast<short>(errno ? errno : -1);
    // The first look failed, so st has to be filled again from the folder that now exists.
    return is_folder(path, st) ? 0 : -1;
}

// An id of 0 means failure. out is written only past that check, so a failed call leaves the
// caller's value alone.
short to_pathid(const std::string &path, const struct stat &st, pathid *out)
{
    const pathid id = kiv::files::folder_id_at(path, &st);
    if (!id)
        return -1;
    *out = id;
    return 0;
}

} // namespace

extern "C" short preferences_path(const char *name, long create, pathid *out)
{
    // Null, "" and "kiv" leave named false and give the folder itself; "logs" with the
    // configuration folder "/home/u/.config" gives "/home/u/.config/kiv/logs".
    const bool named = name && name[0] && std::strcmp(name, PREFERENCES_DEFAULT_NAME) != 0;
    if (!out || (named && !kiv::files::is_single_component(name)))
        return -1;
    const std::string config = kiv::platform::config_home();
    if (config.empty())
        return -1;
    std::string path = config + "/" + PREFERENCES_FOLDER;
    if (named)
        path += std::string("/") + name;
    struct stat st;
    if (const short err = find_or_make(path, create, st))
        return err;
    return to_pathid(path, st, out);
}

extern "C" short preferences_cachepath(long create, pathid *out)
{
    const std::string cache = kiv::platform::cache_home();
    if (!out || cache.empty())
        return -1;
    const std::string path = cache + "/" + PREFERENCES_FOLDER;
    struct stat st;
    if (const short err = find_or_make(path, create, st))
        return err;
    return to_pathid(path, st, out);
}

extern "C" short preferences_subpath(const char *name, pathid parent, long create, pathid *out)
{
    // An empty name is refused here instead of standing for the folder itself, and the component
    // check keeps the result directly below parent.
    if (!out || !name || !name[0] || !kiv::files::is_single_component(name))
        return -1;
    char folder[KIV_PATH_BUFSIZE] = "";
    if (path_toabsolutesystempath(parent, "", folder) != 0 || !folder[0])
        return -1;
    std::string path = folder;
    // Drops a trailing slash before the name is joined: "/a/b/" and "logs" give "/a/b/logs".
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    path += std::string("/") + name;
    struct stat st;
    if (const short err = find_or_make(path, create, st))
        return err;
    return to_pathid(path, st, out);
}
