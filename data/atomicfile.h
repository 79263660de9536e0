// Replacing a file so that a crash, a full disk or a failed write never
// leaves a half-written document: the one writer every Kiv folder uses to
// save a file (dictionaries, XML trees, message files, preferences, copies
// over an existing file). kernel/ and data/ reach it directly; files/ and
// later folders include this header too.
//
// How a file is replaced:
// - A symbolic link as target is followed to the file it finally names
//   (relative links from the link's own folder, at most kMaxLinkHops
//   links); the link stays a link and that file gets the new bytes. A
//   dangling link writes the file it names.
// - The bytes go to a new temporary file beside that file, made with
//   O_EXCL under a short fixed-length name (".kiv-" and six characters), so
//   that a target name of up to 255 bytes still leaves room for it.
// - The new file takes the old one's permission bits (a 0600 file stays
//   0600) and, where the system allows it, its owner and group; a file
//   that did not exist gets 0666 less the process's umask.
// - Once every byte is written and synced, the temporary file is renamed
//   over the target and the folder is synced.
// - On any failure the old file is left whole, no temporary file is left
//   behind, and the error number is answered.
// - A target with other hard links is replaced by the rename: the name
//   written gets the new file, and the other links keep the old contents.
// - Creating the temporary file needs write permission on the folder; a
//   folder the user cannot write answers EACCES (or EPERM, EROFS) even
//   when the target itself is writable.
//
// Threads: each AtomicFile belongs to one thread at a time; different
// files (or different AtomicFile objects on different targets) may be
// written from any threads at once. Two writers racing on one target both
// succeed, one after the other; the last rename wins.
#pragma once

#include <cstddef>
#include <string>

namespace kiv::data {

// Longest chain of symbolic links followed to the final target (the
// kernel's own limit, SYMLOOP_MAX on Linux).
constexpr int kMaxLinkHops = 40;

// Follows symbolic links from path to the place they finally lead: the
// first path in the chain that is not a symbolic link (it may not exist).
// 0 and out set, or an errno: ELOOP for a chain longer than kMaxLinkHops,
// ENAMETOOLONG for a link whose text does not fit a path, the error of
// lstat or readlink otherwise.
long resolve_link_target(const std::string &path, std::string &out);

// A replacement of one file, written in steps: open, write (or write to
// fd()), then commit; destroying or abandoning it before commit removes the
// temporary file and leaves the target as it was.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile() { abandon(); }

    // Resolves the target (see above) and creates the temporary file beside
    // it with the permission bits it will keep. An AtomicFile already open
    // is abandoned first. 0, or an errno: EINVAL for an empty path,
    // EISDIR when the target is a folder, or a path ending in "/", the
    // error of resolving the link or creating the file otherwise (EACCES
    // for a folder the user cannot write).
    long open(const char *target);

    // The temporary file's descriptor while open, else -1. The caller may
    // write to it directly, but must not close it.
    int fd() const { return fd_; }

    // Writes every byte at the end of what is written so far (going on
    // after short writes and interruptions). 0, EBADF when not open, or
    // the write's errno; after a failure the file is still open and should
    // be abandoned.
    long write(const void *bytes, size_t n);

    // Syncs the temporary file, renames it over the target and syncs the
    // folder. 0, or an errno (EBADF when not open): the target is then as
    // it was and the temporary file is gone. Either way the AtomicFile is
    // closed afterwards. A failed sync of the folder after the rename is
    // not reported: the new file is already in place and the old one
    // cannot be brought back.
    long commit();

    // Closes and deletes the temporary file, leaving the target as it was.
    // Does nothing when not open.
    void abandon();

    // The file the rename will replace (the end of the link chain), while
    // open; empty otherwise.
    const std::string &target() const { return target_; }

private:
    int fd_ = -1;
    std::string temp_;
    std::string target_;
};

// Writes the bytes as the whole new contents of target, as an AtomicFile
// does. 0 or an errno (the target is then as it was).
long replace_file(const char *target, const void *bytes, size_t n);

// Writes every byte to the descriptor, going on after short writes and
// interruptions. 0 or an errno.
long write_all(int fd, const void *bytes, size_t n);

} // namespace kiv::data
