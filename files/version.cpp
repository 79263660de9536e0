// The application's version number, from the version text compiled in.
#include <charconv>
#include <cstring>

#include "files/path.h"
#include "files/startupfolders.h"

namespace {

// Used when the version text gives 0.
constexpr short kDefaultVersion = 0x734;
// Added for an application running as a standalone.
constexpr short kStandaloneVersionFlag = 0x4000;

// The version worked out at start-up.
short s_kivversion = 0;

// The version text "major.minor.revision" (missing parts are 0).
short parse_version(const char *text)
{
    long parts[3] = {0, 0, 0};
    const char *p = text;
    const char *end = text + std::strlen(text);
    for (long &part : parts) {
        const auto [next, ec] = std::from_chars(p, end, part);
        if (ec != std::errc())
            break;
        p = next;
        if (p == end || *p != '.')
            break;
        ++p;
    }
    return static_cast<short>(((parts[0] << 8) | (parts[1] << 4) | parts[2]) & 0xffff);
}

} // namespace

extern "C" short kivversion_fromtext(const char *text, long standalone)
{
    short version = text ? parse_version(text) : 0;
    if (version == 0)
        version = kDefaultVersion;
    if (standalone)
        version = static_cast<short>(version + kStandaloneVersionFlag);
    return version;
}

extern "C" short get_kivversion(void)
{
    s_kivversion = kivversion_fromtext(KIV_VERSION_STRING, g_kiv_singleplay);
    return s_kivversion;
}
