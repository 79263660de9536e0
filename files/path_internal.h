// What the modules of the file layer share among themselves: the volume
// rule, name checks, the catalog step that fills a fileref, and the
// default list's head. Not part of the external interface.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "files/path.h"

namespace kiv::files {

// On Linux the whole file tree is one volume with this name: "/a/b" is
// "Root:/a/b". The name is saved in files, so it never changes; it is not
// one of the names the name parser reads as a well-known folder.
inline constexpr const char *kRootVolume = "Root";

// Four-character codes.
constexpr filetype fourcc(const char (&code)[5])
{
    return (filetype(static_cast<unsigned char>(code[0])) << 24) |
           (filetype(static_cast<unsigned char>(code[1])) << 16) |
           (filetype(static_cast<unsigned char>(code[2])) << 8) |
           filetype(static_cast<unsigned char>(code[3]));
}

// Seconds from 1 January 1904 to 1 January 1970, both UTC.
inline constexpr uint64_t kSecondsFrom1904To1970 = 2082844800;

// The boot volume's name as path_getboot read it.
const char *boot_volume_name();

// The resolve-aliases setting.
bool resolve_aliases();

// A name that the folder operations accept: one component, not empty,
// without '/', and not "." or "..". ':' and '\' are ordinary characters of
// a Linux file name.
bool is_single_component(const char *name);

// The path id of the folder at a system path (links followed), 0 when it
// cannot be had; st, when given, is the folder's stat already taken. An id
// handed out for the name is handed out again while the name leads to the
// same folder. Any thread.
pathid folder_id_at(const std::string &path, const struct stat *st);

// The absolute name ("Root:" + the path) of a canonical system path.
std::string absolute_name(const char *system_path);

// The absolute name of a registered folder; false for unknown ids.
bool folder_absolute_name(pathid id, std::string &out);

// The system paths a name (any name form) may stand for, in the order to
// try them: one, or for a name written on a volume other than "Root" (say
// "Disk:/a/b", from a file made elsewhere) "/Volumes/Disk/a/b" and then
// "/a/b". Empty when the name cannot be converted.
std::vector<std::string> system_paths(const char *name);

// Whether a folder at this path is a package (a folder shown as one file):
// its name ends in ".kvo" or ".app".
bool folder_is_package(const char *path);

// Fills the record from the item's catalog information (type 'fold' and
// package state 0 for folders, type 0 and state 2 for files, dates and
// size, the name from the reference's last component). 0, or -1 when the
// item is gone.
long fileref_fill(fileref *ref, const kiv_fsref *item);

// The same from catalog information already read for the item (statx with
// at least STATX_BASIC_STATS); the name, when given, is the record's name,
// else the reference's last component.
void fileref_fill_statx(fileref *ref, const kiv_fsref *item, const struct statx &sx,
                        const char *name);

// The head of the default list (bound to "__pathlist_default__").
pathlink **pathlist_default_head();

} // namespace kiv::files
