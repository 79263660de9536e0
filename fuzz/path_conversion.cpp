// Feeds random names to the conversion between Kiv's own path names
// ("Volume:/folder/file") and system paths. The input, up to a zero byte,
// is the name. Every canonical system path a name stands for (absolute,
// without "." or ".." components or empty ones) names itself again when
// written in Kiv's form; a name is at most two system paths. The start-up
// registers the well-known folders, so the program runs with HOME and the
// XDG variables in a folder of its own, removed when it ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz_kernel.h"
#include "kiv.h"
#include "files/path_internal.h"

namespace {

void start_once()
{
    kivfuzz::start_paths_in_sandbox("path-conversion");
}

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// The form absolute_name takes: a system path with nothing left to fold.
// Kiv's own names read ':' and a backslash as separators wherever they stand, so a
// system name holding one cannot come back and is left out.
bool is_canonical(const std::string &path)
{
    if (path.empty() || path[0] != '/' || path.find_first_of(":\\") != std::string::npos)
        return false;
    if (path == "/")
        return true;
    const std::string padded = path + "/";
    return path.back() != '/' && padded.find("//") == std::string::npos &&
           padded.find("/./") == std::string::npos && padded.find("/../") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_once();
    std::string name(reinterpret_cast<const char *>(data), size);
    name = name.substr(0, std::strlen(name.c_str()));
    if (name.size() >= KIV_PATH_BUFSIZE)
        name.resize(KIV_PATH_BUFSIZE - 1);

    const std::vector<std::string> paths = kiv::files::system_paths(name.c_str());
    require(paths.size() <= 2);
    for (const std::string &path : paths) {
        require(!path.empty() && path.find('\0') == std::string::npos);
        if (!is_canonical(path))
            continue;
        const std::string kiv_name = kiv::files::absolute_name(path.c_str());
        const std::vector<std::string> again = kiv::files::system_paths(kiv_name.c_str());
        require(!again.empty() && again.front() == path);
    }
    return 0;
}
