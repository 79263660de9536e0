// libvorbisenc: the Vorbis format's encoder set-up.
#include "platform/syslibs/syslib.h"

#include <vorbis/vorbisenc.h>

// Forwards the one call that configures a vorbis_info for variable bit rate encoding, opening
// libvorbisenc for it.
#define KIV_VORBISENC(X)                                                                           \
    X(vorbis_encode_init_vbr, 4)

KIV_SYSLIB_LIBRARY(kiv_syslib_vorbisenc, "libvorbisenc.so.2", "libvorbisenc2", KIV_VORBISENC)
