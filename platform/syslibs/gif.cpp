// giflib: Kiv's own GIF decoder.
#include "platform/syslibs/syslib.h"

#include <gif_lib.h>

// Forwards the decoding half of giflib, the DGif calls, to a library opened at the first of them;
// no encoding call is listed.
#define KIV_GIF(X)                                                                                 \
    X(DGifCloseFile, 2)                                                                            \
    X(DGifExtensionToGCB, 3)                                                                       \
    X(DGifGetExtension, 3)                                                                         \
    X(DGifGetExtensionNext, 2)                                                                     \
    X(DGifGetImageDesc, 1)                                                                         \
    X(DGifGetLine, 3)                                                                              \
    X(DGifGetRecordType, 2)                                                                        \
    X(DGifOpen, 3)

// The counts are checked against gif_lib.h at compile time: DGifCloseFile is listed with 2, so a
// header declaring it with 1 parameter stops the build here.
KIV_SYSLIB_LIBRARY(kiv_syslib_gif, "libgif.so.7", "libgif7", KIV_GIF)
