// Linux services of the file layer: XDG folders, the executable, folder
// creation and removal, and the per-process temporary folder.
#include "platform/linuxfs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::platform {

namespace {

// An environment variable that holds an absolute path, else "".
std::string absolute_env(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || value[0] != '/')
        return {};
    return value;
}

std::string without_trailing_slash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string join(const std::string &folder, std::string_view name)
{
    std::string out = folder;
    if (out.empty() || out.back() != '/')
        out += '/';
    out += name;
    return out;
}

// One value of user-dirs.dirs: a double-quoted text that is "$HOME" or
// begins with "$HOME/" or '/'; backslashes escape the next character.
// Anything else is not a usable value ("").
std::string user_dirs_value(std::string_view text)
{
    if (text.size() < 2 || text.front() != '"')
        return {};
    std::string value;
    bool closed = false;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            value += text[++i];
        } else if (c == '"') {
            closed = true;
            break;
        } else {
            value += c;
        }
    }
    if (!closed)
        return {};
    if (value == "$HOME")
        return home_folder();
    if (value.rfind("$HOME/", 0) == 0) {
        const std::string home = home_folder();
        return home.empty() ? std::string() : join(home, value.substr(6));
    }
    if (!value.empty() && value[0] == '/')
        return value;
    return {};
}

// The entry XDG_<key>_DIR of user-dirs.dirs, or "".
std::string user_dirs_entry(const char *key)
{
    const std::string config = config_home();
    if (config.empty())
        return {};
    std::ifstream file(join(config, "user-dirs.dirs"));
    if (!file)
        return {};
    const std::string wanted = std::string("XDG_") + key + "_DIR=";
    std::string line;
    std::string found;
    while (std::getline(file, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        if (line.compare(start, wanted.size(), wanted) != 0)
            continue;
        // As the shell reads the file, a later line overrides an earlier one.
        found = user_dirs_value(std::string_view(line).substr(start + wanted.size()));
    }
    return found;
}

bool is_folder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Empties the open folder: every entry is removed, folders depth first.
// Names are read before anything is removed so that removal does not
// disturb the reading. Keeps going after a failure; the first error is
// left in errno and the result is -1.
int remove_contents(int dirfd, WalkGuard &guard)
{
    struct stat st;
    if (fstat(dirfd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        (void)fchmod(dirfd, st.st_mode | S_IRWXU);

    const int listfd = dup(dirfd);
    if (listfd < 0)
        return -1;
    DIR *dir = fdopendir(listfd);
    if (!dir) {
        close(listfd);
        return -1;
    }
    std::vector<std::string> names;
    while (const dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);

    int first_error = 0;
    for (const std::string &name : names) {
        struct stat entry;
        if (fstatat(dirfd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && !first_error)
                first_error = errno;
            continue;
        }
        if (S_ISDIR(entry.st_mode)) {
            // An empty folder goes at once, without reading it.
            if (unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0)
                continue;
            const int childfd =
                openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childfd < 0) {
                if (!first_error)
                    first_error = errno;
                continue;
            }
            if (guard.enter(entry.st_dev, entry.st_ino)) {
                if (remove_contents(childfd, guard) != 0 && !first_error)
                    first_error = errno;
                guard.leave();
            }
            close(childfd);
            if (unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && !first_error)
                first_error = errno;
        } else if (unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT && !first_error) {
            first_error = errno;
        }
    }
    if (first_error) {
        errno = first_error;
        return -1;
    }
    return 0;
}

enum class Claim { taken, held, foreign };

// Tries to take the lock of a process folder, never through a symbolic
// link: the folder and its lock file are opened without following links,
// and the lock file must be a regular file. taken (fd holds the lock), held
// by a running process, or foreign: no lock file, so Kiv did not make it.
Claim take_process_lock(const std::string &folder, int &fd)
{
    fd = -1;
    const int dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0)
        return Claim::foreign;
    fd = openat(dirfd, kProcessLockName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    close(dirfd);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        fd = -1;
        return Claim::foreign;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Claim::taken;
    close(fd);
    fd = -1;
    return Claim::held;
}

// Deletes the process folder when it is Kiv's and its lock can be taken;
// a folder without Kiv's lock file joins the foreign list.
bool remove_if_unlocked(const std::string &folder, std::vector<std::string> &foreign)
{
    int fd = -1;
    const Claim claim = take_process_lock(folder, fd);
    if (claim == Claim::foreign)
        foreign.push_back(folder);
    if (claim != Claim::taken)
        return false;
    const int rc = remove_tree(folder);
    close(fd);
    return rc == 0;
}

// Makes the folder and its locked lock file. 0, or -1 with nothing left.
int make_process_folder(const std::string &path, ProcessFolder &out)
{
    if (mkdir(path.c_str(), 0700) != 0)
        return -1;
    const int fd = open(join(path, kProcessLockName).c_str(),
                        O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        if (fd >= 0)
            close(fd);
        remove_tree(path);
        errno = saved;
        return -1;
    }
    out.path = path;
    out.lock_fd = fd;
    return 0;
}

// How many times a process starts over when the shared folder's lock file
// went away (its last process removed the folder) while it waited.
constexpr int kSharedLockTries = 100;

// Takes the shared folder's lock (making the folder and its lock file when
// make is set) and answers its descriptor, or -1 (errno set). The lock is
// only good when the file locked is still the one named: the last process
// out unlinks it.
int lock_shared_folder(const std::string &shared, bool make)
{
    const std::string name = join(shared, kProcessLockName);
    for (int i = 0; i < kSharedLockTries; ++i) {
        if (make && make_folders(shared, 0700) != 0)
            return -1;
        const int fd = open(name.c_str(), (make ? O_CREAT : 0) | O_RDWR | O_NOFOLLOW | O_CLOEXEC,
                            0600);
        if (fd < 0)
            return -1;
        struct stat held, named;
        if (flock(fd, LOCK_EX) != 0 || fstat(fd, &held) != 0) {
            const int saved = errno;
            close(fd);
            errno = saved;
            return -1;
        }
        if (lstat(name.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            return fd;
        close(fd);
        if (!make) {
            errno = ENOENT;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

// How many alternative names a process tries when its own id is taken by a
// locked folder (a process of another PID namespace sharing the folder).
constexpr int kProcessNameTries = 100;

} // namespace

// --- well-known folders -------------------------------------------------------

std::string home_folder()
{
    std::string home = absolute_env("HOME");
    if (!home.empty())
        return without_trailing_slash(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry;
    passwd *result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir && result->pw_dir[0] == '/')
        return without_trailing_slash(result->pw_dir);
    return {};
}

namespace {

// The XDG folder the variable names when it is absolute, else its default
// below the home folder.
std::string xdg_home(const char *variable, const char *below_home)
{
    const std::string set = absolute_env(variable);
    if (!set.empty())
        return without_trailing_slash(set);
    const std::string home = home_folder();
    return home.empty() ? std::string() : join(home, below_home);
}

} // namespace

std::string config_home()
{
    return xdg_home("XDG_CONFIG_HOME", ".config");
}

std::string data_home()
{
    return xdg_home("XDG_DATA_HOME", ".local/share");
}

std::vector<std::string> shared_data_folders()
{
    std::vector<std::string> out;
    if (const char *dirs = std::getenv("XDG_DATA_DIRS")) {
        std::string_view rest(dirs);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty() && entry[0] == '/')
                out.push_back(without_trailing_slash(std::string(entry)));
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (out.empty())
        out = {"/usr/local/share", "/usr/share"};
    return out;
}

std::string shared_data_folder()
{
    return shared_data_folders().front();
}

std::string user_folder(const char *key, const char *fallback)
{
    std::string folder = user_dirs_entry(key);
    if (folder.empty())
        folder = absolute_env((std::string("XDG_") + key + "_DIR").c_str());
    if (folder.empty()) {
        const std::string home = home_folder();
        if (home.empty())
            return {};
        folder = join(home, fallback);
    }
    return without_trailing_slash(folder);
}

std::string temp_items_folder()
{
    const std::string tmp = absolute_env("TMPDIR");
    return tmp.empty() ? std::string("/tmp") : without_trailing_slash(tmp);
}

std::string cache_home()
{
    return xdg_home("XDG_CACHE_HOME", ".cache");
}

std::string process_folders_home()
{
    const std::string runtime = absolute_env("XDG_RUNTIME_DIR");
    if (!runtime.empty())
        return join(without_trailing_slash(runtime), "kiv");
    return join(temp_items_folder(), "kiv-" + std::to_string(getuid()));
}

std::string executable_path()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    return std::string(path, static_cast<size_t>(n));
}

// --- folders ------------------------------------------------------------------

int make_folders(const std::string &path, mode_t mode)
{
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    // Mostly the folder is there already: one look instead of a refused
    // mkdir and a look for every folder on the way.
    if (is_folder(path))
        return 0;
    size_t pos = 1;
    while (pos <= path.size()) {
        const size_t slash = path.find('/', pos);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > pos) {
            const std::string prefix = path.substr(0, end);
            if (mkdir(prefix.c_str(), mode) != 0) {
                if (errno != EEXIST)
                    return -1;
                if (!is_folder(prefix)) {
                    errno = ENOTDIR;
                    return -1;
                }
            }
        }
        pos = end + 1;
    }
    return 0;
}

int remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode))
        return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : -1;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    WalkGuard guard;
    guard.enter(st.st_dev, st.st_ino);
    const int rc = remove_contents(fd, guard);
    const int saved = errno;
    close(fd);
    if (rc != 0) {
        errno = saved;
        return -1;
    }
    return rmdir(path.c_str()) == 0 || errno == ENOENT ? 0 : -1;
}

int rename_noreplace(const std::string &from, const std::string &to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (link(from.c_str(), to.c_str()) == 0) {
        if (unlink(from.c_str()) == 0)
            return 0;
        // Two names for one file would let a write at either change both.
        const int saved = errno;
        unlink(to.c_str());
        errno = saved;
        return -1;
    }
    if (errno == EEXIST)
        return -1;
    // Nothing can refuse by itself: look first.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from.c_str(), to.c_str());
}

bool is_read_only(const std::string &path, const struct stat &st)
{
    if ((st.st_mode & 0222) == 0)
        return true;
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
           (errno == EACCES || errno == EPERM || errno == EROFS);
}

bool WalkGuard::enter(dev_t dev, ino_t ino)
{
    for (const auto &entry : stack_)
        if (entry.first == dev && entry.second == ino)
            return false;
    stack_.emplace_back(dev, ino);
    return true;
}

void WalkGuard::leave()
{
    if (!stack_.empty())
        stack_.pop_back();
}

// --- the per-process temporary folder -----------------------------------------

int release_process_folder(const std::string &shared, ProcessFolder &mine)
{
    if (mine.path.empty())
        return 0;
    const int guard_fd = lock_shared_folder(shared, false);
    const int rc = remove_tree(mine.path);
    const int saved = errno;
    if (mine.lock_fd >= 0)
        close(mine.lock_fd);
    mine = ProcessFolder{};
    if (guard_fd >= 0) {
        // The last process out takes the shared folder with it; a process
        // waiting for its lock sees the lock file gone and starts over.
        bool empty = true;
        if (DIR *dir = opendir(shared.c_str())) {
            while (const dirent *entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != ".." && name != kProcessLockName)
                    empty = false;
            }
            closedir(dir);
        }
        if (empty && unlink(join(shared, kProcessLockName).c_str()) == 0)
            (void)rmdir(shared.c_str());
        close(guard_fd);
    }
    errno = saved;
    return rc;
}

int claim_process_folder(const std::string &shared, ProcessFolder &out)
{
    out = ProcessFolder{};
    // The shared folder's own lock: held while this process makes its
    // folder and cleans up, so that another process never sees a folder
    // between its making and its locking.
    const int guard_fd = lock_shared_folder(shared, true);
    if (guard_fd < 0)
        return -1;

    int rc = -1;
    int saved = EEXIST;
    std::vector<std::string> foreign;
    const std::string base = std::to_string(getpid());
    for (int n = 0; n <= kProcessNameTries; ++n) {
        const std::string path = join(shared, n == 0 ? base : base + "-" + std::to_string(n));
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) {
            // Left by an earlier process that had this id, unless its
            // process still runs.
            if (!S_ISDIR(st.st_mode) || !remove_if_unlocked(path, foreign))
                continue;
        }
        rc = make_process_folder(path, out);
        saved = errno;
        break;
    }

    if (rc == 0) {
        if (DIR *dir = opendir(shared.c_str())) {
            std::vector<std::string> others;
            while (const dirent *entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == ".." || name == kProcessLockName)
                    continue;
                const std::string path = join(shared, name);
                struct stat st;
                if (path != out.path && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    others.push_back(path);
            }
            closedir(dir);
            for (const std::string &path : others)
                if (std::find(foreign.begin(), foreign.end(), path) == foreign.end())
                    remove_if_unlocked(path, foreign);
        }
    }
    close(guard_fd);
    if (rc != 0)
        errno = saved;
    else
        out.foreign = std::move(foreign);
    return rc;
}

int make_private_folder(const std::string &parent, const std::string &prefix, std::string &out)
{
    std::string templ = join(parent, prefix + "XXXXXX");
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        return -1;
    out = buffer.data();
    return 0;
}

} // namespace kiv::platform
