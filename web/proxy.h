/*
 * The web engine's proxy address: the file "proxyurl.pref" in Kiv's
 * preferences folder, the whole file (white space trimmed at both ends)
 * being the address.
 */
#ifndef KIV_WEB_PROXY_H
#define KIV_WEB_PROXY_H

#ifdef __cplusplus
extern "C" {
#endif

/* A proxy file longer than this gives no proxy (a cut address would be a
 * wrong one). */
#define KIVWEB_PROXY_MAX 2047

/* The proxy file's full path into buf (size bytes); the empty text when
 * the preferences folder is unknown. Any thread. */
void cweb_getproxypreffile(char *buf, long size);

/* The proxy address into buf (size bytes, always terminated): the empty
 * text for a missing, unreadable or over-long file (the last posts one
 * line) or one whose address does not fit buf. Any thread. */
void cweb_getproxyurlfromfile(char *buf, long size);

/* Installs the proxy hooks that the preferences use ("URL Proxy"): the
 * address is the file's until one is given. Main thread, at start-up. */
void kivweb_proxy_init(void);

#ifdef __cplusplus
}

#include <string>
#include <optional>

namespace kivweb {
// The address a proxy file's contents give: nullopt when too long.
std::optional<std::string> proxy_from_text(const std::string &text);
} // namespace kivweb
#endif

#endif
