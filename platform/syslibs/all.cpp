// The list of every library the layer opens. In a file of its own: only
// the tests ask for it, and naming every library pulls in every stub.
#include "platform/syslibs/syslib.h"

extern kiv::syslib::Library kiv_syslib_crypto, kiv_syslib_expat, kiv_syslib_fontconfig,
    kiv_syslib_freetype, kiv_syslib_gif, kiv_syslib_jpeg, kiv_syslib_pcre2, kiv_syslib_png,
    kiv_syslib_utf8proc, kiv_syslib_x11, kiv_syslib_xfixes;
// URL streams.
extern kiv::syslib::Library kiv_syslib_curl;
// The sound-file codecs and the audio devices.
extern kiv::syslib::Library kiv_syslib_flac, kiv_syslib_ogg, kiv_syslib_vorbis,
    kiv_syslib_vorbisenc, kiv_syslib_vorbisfile, kiv_syslib_asound;

namespace kiv::syslib {

Library *const *all_libraries()
{
    static Library *const libraries[] = {
        &kiv_syslib_crypto, &kiv_syslib_expat,    &kiv_syslib_fontconfig, &kiv_syslib_freetype,
        &kiv_syslib_gif,    &kiv_syslib_jpeg,     &kiv_syslib_pcre2,      &kiv_syslib_png,
        &kiv_syslib_utf8proc, &kiv_syslib_x11,    &kiv_syslib_xfixes,     &kiv_syslib_flac,
        &kiv_syslib_ogg,      &kiv_syslib_vorbis, &kiv_syslib_vorbisenc,  &kiv_syslib_vorbisfile,
        &kiv_syslib_asound,   &kiv_syslib_curl,   nullptr};
    return libraries;
}

} // namespace kiv::syslib
