// What the package tests share: the user package folder of the test
// program, items of its preferences folder, and clearing the search list
// of the folders a test made.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "kiv.h"

namespace kivtest {

// The user package folder inside the sandbox's XDG data folder.
inline std::string user_packages()
{
    const char *data = std::getenv("XDG_DATA_HOME");
    return std::string(data ? data : "") + "/kiv/packages";
}

// The system path of an item of the preferences folder (made when
// missing).
inline std::string prefs_item(const char *name)
{
    pathid prefs = 0;
    preferences_path(nullptr, 1, &prefs);
    char full[KIV_PATH_BUFSIZE] = "";
    path_toabsolutesystempath(prefs, name, full);
    return full;
}

// The absolute name of a folder.
inline std::string full_name(pathid id)
{
    char full[KIV_PATH_BUFSIZE] = "";
    path_topathname(id, nullptr, full);
    return full;
}

// Takes every folder below the two places off the search list.
inline void remove_search_entries_below(const std::string &a, const std::string &b)
{
    std::vector<pathid> ours;
    for (pathlink *e = *path_searchlist(); e; e = e->next) {
        const std::string name = full_name(e->id);
        if (name.find(a) != std::string::npos || name.find(b) != std::string::npos)
            ours.push_back(e->id);
    }
    for (pathid id : ours)
        path_remove(path_searchlist(), id, 1);
}

} // namespace kivtest
