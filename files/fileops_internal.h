// What the file and folder operations share between their two source
// files: looking up folders and items, name checks and the Linux copy
// steps. Not part of the external interface.
#pragma once

#include <string>
#include <sys/stat.h>

#include "files/fileops.h"
#include "platform/linuxfs.h"

namespace kiv::files {

// Linux names have at most this many bytes (NAME_MAX).
inline constexpr size_t kNameMax = 255;

// A copy of the registered folder of a path id (0: the default folder);
// false for positive and unknown ids and for folders that are gone.
bool folder_of(pathid id, pathobject &out);

// The registered folder of a path id for a change made inside it (making,
// deleting, renaming or moving an item there): the folder must still stand
// at its path as the item it was registered as (the same device and inode,
// a folder and not a symbolic link). An id names a folder, not whatever
// stands at its path now: when the folder was moved, replaced or turned
// into a link, an error naming it is posted and the answer is false.
bool folder_for_change(pathid id, pathobject &out);

// Whether the tree at a canonical path may be removed whole. Never "/",
// the user's home folder, or a folder that is or holds a top entry of the
// search path or the application folder: such a removal is refused with an
// error naming the folder.
bool tree_removal_allowed(const std::string &path);

// Removes the tree at a canonical path when tree_removal_allowed says so.
// 0, or -1 (refused, or something could not be removed).
int remove_tree_guarded(const std::string &path);

// A name an item can be given: not empty, no '/', not "." or "..", at most
// kNameMax bytes.
bool valid_name(const char *name);

// The system path of a name inside a folder.
std::string join_path(const std::string &folder, const std::string &name);

// The folder part and the last component of a canonical path.
std::string parent_path(const std::string &path);
std::string last_component(const std::string &path);

// true when the folder at the path (canonical), or one of the folders
// above it, is the item with that device and inode.
bool folder_within(const std::string &folder, dev_t dev, ino_t ino);

// Copies the item at src to dst, which must not exist: a regular file
// with its contents, a symbolic link as a link, a folder with everything
// in it (links inside copied as links, folders met again on the walk
// refused as loops). Permission bits and dates go with the copy. Other
// kinds of item (pipes, devices, sockets) cannot be copied. On failure
// nothing of dst is left (unless dst was made by someone else meanwhile).
// 0, or -1 with errno set.
int copy_item(const std::string &src, const std::string &dst, kiv::platform::WalkGuard &guard);

// Seconds since 1904 (UTC) and Linux seconds since 1970.
int64_t unix_seconds(uint64_t date1904);

} // namespace kiv::files
