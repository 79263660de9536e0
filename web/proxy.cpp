// The proxy address file and the preference hooks that read it.
#include "web/proxy.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "files/path.h"
#include "files/pathname.h"
#include "files/prefsfolder.h"
#include "kernel/hooks.h"
#include "kiv.h"

namespace kivweb {

// Measures the raw text before trimming, so an address of 2040 characters followed by ten line
// feeds (2050 bytes) is refused too. A blank file gives the empty text, which is a different
// answer from nullopt.
std::optional<std::string> proxy_from_text(const std::string &text)
{
    if (text.size() > KIVWEB_PROXY_MAX)
        return std::nullopt;
    const char *blank = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos)
        return std::string();
    // A non-blank character exists at this point, so the backward search finds one: for a blank,
    // "ab" and a line feed it keeps positions 1 to 2, two characters.
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

namespace {

symbol *s_given = nullptr; // the address the preferences gave, once given

} // namespace

} // namespace kivweb

extern "C" void cweb_getproxypreffile(char *buf, long size)
{
    if (!buf || size <= 0)
        return;
    buf[0] = 0;
    pathid folder = 0;
    char name[KIV_PATH_BUFSIZE] = {};
    char native[KIV_PATH_BUFSIZE] = {};
    if (preferences_path(nullptr, 0, &folder) != 0 || path_topathname(folder, "", name) != 0 ||
        path_nameconform(name, native, PATH_STYLE_NATIVE, PATH_TYPE_BOOT) != 0)
        return;
    const std::string path = std::string(native) + "/proxyurl.pref";
    // The strict comparison keeps a byte for the terminating zero; a path that does not fit leaves
    // buf empty rather than cut.
    if (long(path.size()) < size)
        std::memcpy(buf, path.c_str(), path.size() + 1);
}

extern "C" void cweb_getproxyurlfromfile(char *buf, long size)
{
    if (!buf || size <= 0)
        return;
    buf[0] = 0;
    char path[KIV_PATH_BUFSIZE];
    cweb_getproxypreffile(path, sizeof path);
    if (!path[0])
        return;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    // One byte over the limit tells an over-long file without reading it all.
    std::string text(KIVWEB_PROXY_MAX + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    // Keeps just the bytes really read; a count of 2048 is what marks the file as too long.
    text.resize(size_t(in.gcount()));
    const auto proxy = kivweb::proxy_from_text(text);
    if (!proxy) {
        object_error(nullptr, "proxyurl.pref is longer than %d bytes: no proxy is used", KIVWEB_PROXY_MAX);
        return;
    }
    if (long(proxy->size()) < size)
        std::memcpy(buf, proxy->c_str(), proxy->size() + 1);
}

extern "C" void kivweb_proxy_init(void)
{
    // Until an address is given, each call reads the file again, so an edit to it shows at the
    // next call. Setting null returns to that state.
    g_kiv_hooks.kivurlproxy_get = []() -> symbol * {
        if (kivweb::s_given)
            return kivweb::s_given;
        char buf[KIVWEB_PROXY_MAX + 1];
        cweb_getproxyurlfromfile(buf, sizeof buf);
        return gensym(buf);
    };
    g_kiv_hooks.kivurlproxy_set = [](symbol *proxy) { kivweb::s_given = proxy; };
}
