// What the package registry shares with the rest of the file layer (the
// installer of package archives) and with its tests. Not part of the
// external interface.
#pragma once

#include <vector>

#include "files/filewatcher.h"
#include "files/packages.h"

namespace kiv::files {

// How many times the settings file was read from disk since the last
// packages_testreset.
long packages_settingsreads();

// The file watchers of the packages folders (one each), and stopping and
// starting them all while packages are written.
std::vector<t_filewatcher *> packages_watchers();
void packages_stopwatchers();
void packages_startwatchers();

// The user package folder's path id: 0 before packages_initpaths, or while
// it does not exist; with create it is made (the first package installed)
// and joins the packages folders.
pathid packages_userfolder(bool create = false);

// The names removed since Kiv started, which every rebuild leaves out.
void packages_addremoved(symbol *name);
void packages_forgetremoved(symbol *name);

// The registry itself (null before the first rebuild), still the
// registry's.
_dictionary *packages_registry();

// The registered package's dictionary (still the registry's), or null.
_dictionary *packages_registered(const char *name);

// A number of a package's dictionary: def when it is missing (or info is
// null).
atom_long packages_infolong(_dictionary *info, const char *key, atom_long def);

} // namespace kiv::files
