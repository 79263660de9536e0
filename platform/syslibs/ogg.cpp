// libogg: the Ogg pages around the Vorbis format's packets.
#include "platform/syslibs/syslib.h"

#include <ogg/ogg.h>

// Forwards the libogg calls that take packets into a stream and give pages out, opening the
// library at the first of them.
#define KIV_OGG(X)                                                                                 \
    X(ogg_page_eos, 1)                                                                             \
    X(ogg_stream_clear, 1)                                                                         \
    X(ogg_stream_flush, 2)                                                                         \
    X(ogg_stream_init, 2)                                                                          \
    X(ogg_stream_packetin, 2)                                                                      \
    X(ogg_stream_pageout, 2)

// The stream and page structures belong to the caller; the stubs pass only their addresses and
// keep nothing but the function's address.
KIV_SYSLIB_LIBRARY(kiv_syslib_ogg, "libogg.so.0", "libogg0", KIV_OGG)
