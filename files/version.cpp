// The application's version number, from the version text compiled in.
#include "files/version.h"

#include <charconv>
#include <cstring>
#include <string>

#include "files/path.h"
#include "files/startupfolders.h"

namespace {

// Added for an application running as a standalone.
constexpr short kStandaloneVersionFlag = 0x4000;

// The version worked out at start-up.
short s_kivversion = 0;

// Set by tests; empty: the project's version.
std::string &override_text()
{
    // Allocated once and not freed, so no destructor at exit can take the text away from a thread
    // still reading it.
    static auto *text = new std::string;
    return *text;
}

} // namespace

extern "C" {

long kiv_parseversion(const char *text, long *major, long *minor, long *revision)
{
    long parts[3] = {0, 0, 0};
    long result = -1;
    if (text) {
        const char *p = text;
        const char *end = text + std::strlen(text);
        for (long &part : parts) {
            // from_chars skips no blanks and leaves part at 0 when it fails, overflow included:
            // "7.x.3" gives 7, 0, 0 with result 0, while " 7" gives -1.
            const auto [next, ec] = std::from_chars(p, end, part);
            if (ec != std::errc())
                break;
            result = 0;
            p = next;
            // Whatever follows a number other than a dot ends the parse without an error, so
            // "7.4b2" reads as 7, 4, 0.
            if (p == end || *p != '.')
                break;
            ++p;
        }
    }
    if (major)
        *major = parts[0];
    if (minor)
        *minor = parts[1];
    if (revision)
        *revision = parts[2];
    return result;
}

long kiv_compareversions(const long a[3], const long b[3])
{
    // The first part that differs decides: 7.3.20 against 7.4.0 is settled at the minor number and
    // gives -1.
    for (int i = 0; i < 3; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

const char *kiv_versionstring(void)
{
    // With an override set, the pointer is good only until the next kiv_setversionstring.
    return override_text().empty() ? KIV_VERSION_STRING : override_text().c_str();
}

void kiv_versiontriple(long *major, long *minor, long *revision)
{
    kiv_parseversion(kiv_versionstring(), major, minor, revision);
}

const char *kiv_archname(void)
{
#if defined(__aarch64__)
    return "arm64";
#else
    return "x64";
#endif
}

void kiv_setversionstring(const char *text)
{
    // An empty text counts as no override, the same as null.
    override_text() = text ? text : "";
    get_kivversion();
}

short kivversion_fromtext(const char *text, long standalone)
{
    long major = 0, minor = 0, revision = 0;
    kiv_parseversion(text, &major, &minor, &revision);
    // 7.3.2 becomes 0x732, and 0x4732 once the standalone flag is added.
    auto version = static_cast<short>(((major << 8) | (minor << 4) | revision) & 0xffff);
    if (standalone)
        version = static_cast<short>(version + kStandaloneVersionFlag);
    return version;
}

short get_kivversion(void)
{
    // Worked out anew on each call, so a changed override or g_kiv_singleplay shows at once.
    s_kivversion = kivversion_fromtext(kiv_versionstring(), g_kiv_singleplay);
    return s_kivversion;
}

} // extern "C"
