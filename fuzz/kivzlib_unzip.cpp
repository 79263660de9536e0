// Feeds random bytes as a package archive to the entry checks and to
// "unzip" into a folder of the target's own. Whatever the bytes, nothing
// lands outside the destination folder, no temporary folder is left
// beside it, and an archive the checks refuse writes nothing at all.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kiv.h"

#include "fuzz_kernel.h"

namespace {

namespace fs = std::filesystem;

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

long count_items(const fs::path &folder)
{
    long n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_paths_in_sandbox("kivzlib", [] {
        kivfuzz::start_kernel();
        kivzlib_initclass();
    });
    const fs::path root = fs::path(std::getenv("TMPDIR")) / "unzip";
    const fs::path box = root / "box";
    const fs::path dest = box / "dest";
    const fs::path archive = root / "archive.kivpack";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(dest);
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    }
    const long safe = kivzlib_checkentries(archive.c_str());
    object *zip = static_cast<object *>(object_new(gensym("nobox"), gensym("kivzlib")));
    require(zip != nullptr);
    const long answer = long(reinterpret_cast<ptr_int>(
        object_method(zip, gensym("unzip"), archive.c_str(), dest.c_str())));
    object_free(zip);
    if (safe != 0)
        require(answer != 0 && count_items(dest) == 0);
    if (answer != 0)
        require(count_items(dest) == 0);
    // Only the archive and the destination's own folder are in the root.
    require(count_items(box) == 1 + count_items(dest));
    require(count_items(root) == 2 + count_items(box));
    fs::remove_all(root, ec);
    return 0;
}
