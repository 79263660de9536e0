// The list of every library the layer opens. In a file of its own: only
// the tests ask for it, and naming every library pulls in every stub.
#include "platform/syslibs/syslib.h"

extern kiv::syslib::Library kiv_syslib_crypto, kiv_syslib_expat, kiv_syslib_fontconfig,
    kiv_syslib_freetype, kiv_syslib_gif, kiv_syslib_jpeg, kiv_syslib_pcre2, kiv_syslib_png,
    kiv_syslib_utf8proc, kiv_syslib_x11, kiv_syslib_xfixes;

namespace kiv::syslib {

Library *const *all_libraries()
{
    static Library *const libraries[] = {
        &kiv_syslib_crypto, &kiv_syslib_expat,    &kiv_syslib_fontconfig, &kiv_syslib_freetype,
        &kiv_syslib_gif,    &kiv_syslib_jpeg,     &kiv_syslib_pcre2,      &kiv_syslib_png,
        &kiv_syslib_utf8proc, &kiv_syslib_x11,    &kiv_syslib_xfixes,     nullptr};
    return libraries;
}

} // namespace kiv::syslib
