/*
 * What the prototype and template sources share: folder listings in name
 * order and the folders they build their lists from. C++ only.
 */
#ifndef KIV_BOX_PROTOTYPE_INTERNAL_H
#define KIV_BOX_PROTOTYPE_INTERNAL_H

#include <string>
#include <vector>

#include "kiv.h"

namespace kiv_box {

/* One entry of a folder. */
struct FolderEntry {
    std::string name;
    filetype type;
    bool folder;
};

/* The folder's entries but those whose names begin with ".", sorted by
 * name byte by byte; sniff works out file types from contents too. */
std::vector<FolderEntry> folder_entries(short folder, bool sniff);

/* The named folder (one component) in the user's "Kiv" Documents folder:
 * looked up, or with create made when missing, with the folders above it
 * (where something is first saved there: a start makes none). 0 when it
 * is missing (without create) or cannot be made. */
pathid user_kiv_subfolder(const char *name, bool create);

/* packages_createsubpathlist's folders as a vector. */
std::vector<short> subpath_folders(const char *name, long head);

/* Copies the folders into a new block for a caller (count 0 and null for
 * none). */
void hand_out(const std::vector<short> &folders, short **out, long *count);

} // namespace kiv_box

#endif
