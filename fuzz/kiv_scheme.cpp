// Feeds a page's URL to the "kiv:"/"kivmessage:" reader and the search-page
// rewrite. Checks the reader's promises: atoms only within the limits,
// every atom a long, float or symbol, and a rewritten URL never over its
// limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kiv.h"
#include "web/kivscheme.h"

#include "fuzz_kernel.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    const std::string url(reinterpret_cast<const char *>(data), size);
    std::string scheme, rest, why;
    if (!kivweb::split_scheme(url, scheme, rest))
        return 0;
    std::vector<atom> atoms;
    if (kivweb::rest_atoms(rest, atoms, why)) {
        require(atoms.size() <= KIVWEB_SEGMENTS_MAX);
        for (const atom &a : atoms) {
            const long t = atom_gettype(&a);
            require(t == A_LONG || t == A_FLOAT || t == A_SYM);
        }
    } else {
        require(atoms.empty() && !why.empty());
    }
    const auto search = kivweb::search_url(url, rest, "/tmp/kiv/uabc.json", why);
    if (search)
        require(search->size() <= KIVWEB_URL_MAX);
    require(kivweb::percent_unescape(kivweb::percent_escape(rest)) == rest);
    return 0;
}
