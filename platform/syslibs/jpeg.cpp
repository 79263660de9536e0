// libjpeg: Kiv's own JPEG decoder, the toolkit's JPEG reader and writer, and
// the tool that writes the image corpus's JPEG seeds.
#include "platform/syslibs/syslib.h"

#include <cstdio>
extern "C" {
#include <jpeglib.h>
}

// Forwards the libjpeg calls for reading and writing images to a library opened on first use. The
// create entries are the capitalised functions because jpeg_create_compress and
// jpeg_create_decompress are macros in the header, which add the header's version number and
// structure size to the call. The library compares both with its own, so header and soname must
// belong to the same ABI.
#define KIV_JPEG(X)                                                                                \
    X(jpeg_CreateCompress, 3)                                                                      \
    X(jpeg_CreateDecompress, 3)                                                                    \
    X(jpeg_abort_decompress, 1)                                                                    \
    X(jpeg_calc_output_dimensions, 1)                                                              \
    X(jpeg_destroy_compress, 1)                                                                    \
    X(jpeg_destroy_decompress, 1)                                                                  \
    X(jpeg_finish_compress, 1)                                                                     \
    X(jpeg_finish_decompress, 1)                                                                   \
    X(jpeg_mem_src, 3)                                                                             \
    X(jpeg_read_header, 2)                                                                         \
    X(jpeg_read_scanlines, 3)                                                                      \
    X(jpeg_resync_to_restart, 2)                                                                   \
    X(jpeg_set_defaults, 1)                                                                        \
    X(jpeg_set_quality, 3)                                                                         \
    X(jpeg_start_compress, 2)                                                                      \
    X(jpeg_start_decompress, 1)                                                                    \
    X(jpeg_std_error, 1)                                                                           \
    X(jpeg_stdio_dest, 2)                                                                          \
    X(jpeg_write_scanlines, 3)

// An error handler may leave a libjpeg call by longjmp, straight across the stub's frame. That
// works because a stub holds no object with a destructor and has finished its one-time lookup
// before the real function starts; keep both true if a stub is ever written by hand.
KIV_SYSLIB_LIBRARY(kiv_syslib_jpeg, "libjpeg.so.62", "libjpeg62-turbo", KIV_JPEG)
