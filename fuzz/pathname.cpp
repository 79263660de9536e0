// Feeds random names to name conformance, folding and the name helpers.
// The first byte picks the style, the second the output type and the
// separator of a direct fold; the rest is the name, without a terminating
// zero. Conversions that need a well-known folder may register folders and
// make the temporary folder, so the program runs with HOME and the XDG
// variables in a folder of its own, removed when it ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "fuzz_kernel.h"
#include "kiv.h"

namespace {

void start_once()
{
    kivfuzz::start_paths_in_sandbox("pathname");
}

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

const char kSeparators[] = {'/', ':', '\\'};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_once();
    if (size < 2)
        return 0;
    const long style = data[0] % 6;
    const long type = data[1] % 12;
    const char separator = kSeparators[(data[1] / 12) % 3];
    std::string name(reinterpret_cast<const char *>(data + 2), size - 2);
    name = name.substr(0, std::strlen(name.c_str()));   // up to a zero byte
    if (name.size() >= KIV_PATH_BUFSIZE)
        name.resize(KIV_PATH_BUFSIZE - 1);

    char dst[KIV_PATH_BUFSIZE];
    const long rc = path_nameconform(name.c_str(), dst, style, type);
    require(rc == 0 || rc == -1);
    require(std::strlen(dst) < KIV_PATH_BUFSIZE);
    require(rc == 0 || dst[0] == '\0');

    // Folding never lengthens a name, and a folded name folds to itself.
    char folded[KIV_PATH_BUFSIZE];
    std::memcpy(folded, name.c_str(), name.size() + 1);
    path_normalize(folded, separator);
    require(std::strlen(folded) <= name.size());
    std::string once = folded;
    path_normalize(folded, separator);
    require(once == folded);

    char a[KIV_PATH_BUFSIZE], b[KIV_PATH_BUFSIZE];
    path_splitnames_n(name.c_str(), a, b, sizeof a);
    path_lastname_n(name.c_str(), a, sizeof a);
    path_namefrompathname_n(name.c_str(), a, sizeof a);
    path_concat_n(a, name.c_str(), "x", separator, sizeof a);
    require(std::strlen(a) < sizeof a);
    std::memcpy(b, name.c_str(), name.size() + 1);
    path_finalseparator_n(b, style, sizeof b);
    char full = 0;
    path_namehasseparators(name.c_str(), &full);
    short kind = 0;
    path_nameisrelative(name.c_str(), &kind);
    path_getstyle(name.c_str());
    path_getseparator(name.c_str());
    return 0;
}
