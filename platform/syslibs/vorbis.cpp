// libvorbis: the Vorbis format's encoder and comments.
#include "platform/syslibs/syslib.h"

#include <vorbis/codec.h>

// Forwards libvorbis calls to a library opened on first use: those that turn samples into packets,
// and those that build and query comments. Encoding crosses several of these stub files: a
// vorbis_info initialised here is configured by libvorbisenc's set-up call before
// vorbis_analysis_init uses it, and the finished packets go to libogg.
#define KIV_VORBIS(X)                                                                              \
    X(vorbis_analysis, 2)                                                                          \
    X(vorbis_analysis_blockout, 2)                                                                 \
    X(vorbis_analysis_buffer, 2)                                                                   \
    X(vorbis_analysis_headerout, 5)                                                                \
    X(vorbis_analysis_init, 2)                                                                     \
    X(vorbis_analysis_wrote, 2)                                                                    \
    X(vorbis_bitrate_addblock, 1)                                                                  \
    X(vorbis_bitrate_flushpacket, 2)                                                               \
    X(vorbis_block_clear, 1)                                                                       \
    X(vorbis_block_init, 2)                                                                        \
    X(vorbis_comment_add_tag, 3)                                                                   \
    X(vorbis_comment_clear, 1)                                                                     \
    X(vorbis_comment_init, 1)                                                                      \
    X(vorbis_comment_query, 3)                                                                     \
    X(vorbis_dsp_clear, 1)                                                                         \
    X(vorbis_info_clear, 1)                                                                        \
    X(vorbis_info_init, 1)

// Each stub file has its own handle and opens its library independently. Structures can still pass
// between them, because the loader keeps one copy of a library per soname: libvorbisenc, which
// depends on libvorbis, works with the same copy that is opened here.
KIV_SYSLIB_LIBRARY(kiv_syslib_vorbis, "libvorbis.so.0", "libvorbis0a", KIV_VORBIS)
