// The preferences folder in the XDG configuration folder.
#include "files/prefsfolder.h"

#include <string>
#include <sys/stat.h>

#include "files/path_internal.h"
#include "platform/linuxfs.h"

namespace {

// The folder's name in the configuration folder.
constexpr const char *kPreferencesFolder = "Kiv";

} // namespace

extern "C" short preferences_path(const char *name, long create, pathid *out)
{
    const bool named = name && name[0];
    if (!out || (named && !kiv::files::is_single_component(name)))
        return -1;
    const std::string config = kiv::platform::config_home();
    if (config.empty())
        return -1;
    std::string path = config + "/" + kPreferencesFolder;
    if (named)
        path += std::string("/") + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (!create || kiv::platform::make_folders(path, 0700) != 0)
            return -1;
    }
    kiv_fsref ref;
    if (fsref_frompath(path.c_str(), 1, &ref) != 0)
        return -1;
    const pathid id = path_fromfsref(&ref);
    if (!id)
        return -1;
    *out = id;
    return 0;
}
