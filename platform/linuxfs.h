// The Linux services of Kiv's file layer: the well-known folders (after the
// XDG base-directory and user-directory conventions), the running
// executable, folder creation and removal that never follows symbolic
// links, walks that notice link loops, and the per-process temporary
// folder. A C++ header for Kiv's own code, not part of the external
// interface.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kiv::platform {

// --- well-known folders -------------------------------------------------------
// Each answers an absolute path (without a trailing '/', except "/") or an
// empty string when it cannot be named. Environment variables are read at
// every call; a variable that is set but not absolute is ignored, as the
// XDG conventions ask.

// $HOME, else the password database's home folder.
std::string home_folder();

// $XDG_CONFIG_HOME, else ~/.config.
std::string config_home();

// $XDG_DATA_HOME, else ~/.local/share.
std::string data_home();

// The first entry of $XDG_DATA_DIRS, else /usr/local/share: the folder
// for data shared by all users.
std::string shared_data_folder();

// Every absolute entry of $XDG_DATA_DIRS in its order, else
// /usr/local/share and /usr/share: the folders where data shared by all
// users is looked for.
std::vector<std::string> shared_data_folders();

// A user folder of the xdg-user-dirs convention by its key ("DESKTOP",
// "DOCUMENTS"): its entry in user-dirs.dirs of the configuration folder,
// else $XDG_<key>_DIR, else ~/<fallback>.
std::string user_folder(const char *key, const char *fallback);

// Kiv's own folder in the user's Documents folder.
inline constexpr const char *kDocumentsKivFolder = "Kiv";

// $TMPDIR, else /tmp.
std::string temp_items_folder();

// $XDG_CACHE_HOME, else ~/.cache.
std::string cache_home();

// The folder shared by this user's running Kiv processes that holds each
// one's temporary folder: "kiv" in $XDG_RUNTIME_DIR, else "kiv-<uid>" in
// the system temporary folder.
std::string process_folders_home();

// The running executable's absolute path (/proc/self/exe).
std::string executable_path();

// --- folders ------------------------------------------------------------------

// Creates the folder and any missing folders above it, each with the
// mode (less the umask). 0 when the folder exists or was made; -1 (errno
// set) otherwise, also when an existing item on the way is not a folder.
int make_folders(const std::string &path, mode_t mode);

// Removes the item at the path: a folder with everything inside it, or a
// single file or symbolic link. Symbolic links are removed, never
// followed, and folders inside are made writable and searchable first so
// that read-only sub-trees go too. A path that does not exist counts as
// removed. 0, or -1 (errno set) when something could not be removed.
int remove_tree(const std::string &path);

// Renames the item without ever replacing one at the destination: -1 with
// errno EEXIST when something is there. The file system refuses by itself
// where it can (renameat2 RENAME_NOREPLACE); elsewhere a file is linked at
// the new name, which fails when the name is taken, then unlinked at the
// old; only an item that cannot be linked (a folder, or a file system
// without links) is renamed after a look, which a writer racing it could
// still beat. 0, or -1 (errno set).
int rename_noreplace(const std::string &from, const std::string &to);

// Whether the existing file at path (st its status) may not be written: no
// write permission bit at all (as for a locked file, also for the
// superuser, whom the system lets write anything), or the system says so
// (a read-only file system, or the permissions for this user). A writer
// that renames a new file over the old needs only the folder, so it must
// ask this first.
bool is_read_only(const std::string &path, const struct stat &st);

// The folders entered along one walk, by device and inode: a folder met
// again below itself (through a link, or a bind mount) is a loop.
class WalkGuard {
public:
    // false when the folder is already on the walk (do not enter it).
    bool enter(dev_t dev, ino_t ino);
    // Leaves the folder entered last.
    void leave();
    size_t depth() const { return stack_.size(); }

private:
    std::vector<std::pair<dev_t, ino_t>> stack_;
};

// --- the per-process temporary folder -----------------------------------------

// Name of the lock file inside each process's temporary sub-folder.
inline constexpr const char *kProcessLockName = ".lock";

// This process's own folder inside a folder shared by every running Kiv
// process: a sub-folder named by the process id (with "-1", "-2"... when a
// process of another PID namespace holds that name) holding a lock file
// that stays locked (flock) while lock_fd is open. At the same time every
// other sub-folder whose lock can be taken (its process is gone) is deleted
// with its contents; a locked one is never touched. Only Kiv's own folders
// are deleted: a sub-folder without a lock file (a regular file) is left
// alone and listed in foreign, and neither a sub-folder nor its lock file
// is ever reached through a symbolic link. The shared folder is made when
// missing (mode 0700), and its own lock file serialises the making and the
// clean-up between processes.
struct ProcessFolder {
    std::string path;
    int lock_fd = -1;
    std::vector<std::string> foreign;   // sub-folders left alone: not Kiv's
};

// Claims this process's folder in the shared folder. 0, or -1 (errno set).
// On success the caller keeps out.lock_fd open for as long as the folder
// is in use (normally until the process ends).
int claim_process_folder(const std::string &shared, ProcessFolder &out);

// Removes the folder claim_process_folder made, with everything in it, and
// closes its lock; then the shared folder too when no other process's
// folder is left in it. Nothing is done for an empty path. 0, or -1
// (errno set) when the process's folder could not be removed.
int release_process_folder(const std::string &shared, ProcessFolder &mine);

// A new private folder (mode 0700) made with mkdtemp in the parent, named
// prefix + six random characters. 0 and its path, or -1 (errno set).
int make_private_folder(const std::string &parent, const std::string &prefix, std::string &out);

} // namespace kiv::platform
