// What the font panel's files share: its record and the font-list files.
// Main thread only. C++ only.
#pragma once

#include <vector>

#include "controls/fontpanel.h"
#include "kernel/weakref.h"

struct _dictionary;

namespace kiv::fontpanel {

struct Panel {
    object ob;
    void *obex;
    std::vector<weakref *> *targets; // front first; freed ones read null
    object *view;                    // watched patcher view or client window
    char dragging;                   // a drag in the view holds the targets
    _dictionary *recent;             // font name -> "", in the order added
    _dictionary *favorites;
};

inline constexpr const char *kRecentFile = "recentfonts.kivfonts";
inline constexpr const char *kFavoritesFile = "favoritefonts.kivfonts";

// The longest font-list file read: a list of every font on a system is a
// few hundred kilobytes, anything larger is no font list.
inline constexpr long kMaxListFileBytes = 4L << 20;

// The list in the preferences folder file; the empty list when the file is
// missing, unreadable or no dictionary of names. Never null unless memory
// fails.
_dictionary *read_list_file(const char *name);

// How the targets' fonts differ from the first's: 1 names, 2 faces, 4
// sizes (the font-panel window's "multiple" state).
long mixed_mask(const std::vector<object *> &targets);

// Writes both lists to the preferences folder, each replacing its file
// whole.
void write_lists(Panel *x);

} // namespace kiv::fontpanel
