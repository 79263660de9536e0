// libvorbisfile: the Ogg Vorbis reader.
#include "platform/syslibs/syslib.h"

#include <vorbis/vorbisfile.h>

// Forwards the calls that open, query, seek and decode an Ogg Vorbis stream to a library opened at
// the first of them.
#define KIV_VORBISFILE(X)                                                                          \
    X(ov_clear, 1)                                                                                 \
    X(ov_comment, 2)                                                                               \
    X(ov_info, 2)                                                                                  \
    X(ov_open_callbacks, 5)                                                                        \
    X(ov_pcm_seek, 2)                                                                              \
    X(ov_pcm_tell, 1)                                                                              \
    X(ov_pcm_total, 2)                                                                             \
    X(ov_read_float, 4)

// ov_open_callbacks takes its last argument, the structure of callbacks, by value; the stub's a4
// has that type from the header, so the whole structure is passed on, not a pointer to it.
KIV_SYSLIB_LIBRARY(kiv_syslib_vorbisfile, "libvorbisfile.so.3", "libvorbisfile3", KIV_VORBISFILE)
