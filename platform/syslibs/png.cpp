// libpng: Kiv's own PNG decoder and encoder and the toolkit's PNG reader.
#include "platform/syslibs/syslib.h"

#include <png.h>

// Forwards the libpng calls for reading and writing images to a library opened on first use.
// Numbered entries get a generated stub; png_error and png_longjmp are written out below because
// they do not return. Some entries are reached through header macros rather than by name:
// png_jmpbuf, which callers hand to setjmp, expands to a call of png_set_longjmp_fn, so an entry
// that no source file seems to call may still be needed.
#define KIV_PNG(X)                                                                                 \
    X(png_create_info_struct, 1)                                                                   \
    X(png_create_read_struct, 4)                                                                   \
    X(png_create_read_struct_2, 7)                                                                 \
    X(png_create_write_struct, 4)                                                                  \
    X(png_create_write_struct_2, 7)                                                                \
    X(png_destroy_read_struct, 3)                                                                  \
    X(png_destroy_write_struct, 2)                                                                 \
    X(png_error, own)                                                                              \
    X(png_get_IHDR, 9)                                                                             \
    X(png_get_io_ptr, 1)                                                                           \
    X(png_get_rowbytes, 2)                                                                         \
    X(png_get_tRNS, 5)                                                                             \
    X(png_get_valid, 3)                                                                            \
    X(png_longjmp, own)                                                                            \
    X(png_read_end, 2)                                                                             \
    X(png_read_image, 2)                                                                           \
    X(png_read_info, 2)                                                                            \
    X(png_read_update_info, 2)                                                                     \
    X(png_set_IHDR, 9)                                                                             \
    X(png_set_add_alpha, 3)                                                                        \
    X(png_set_chunk_malloc_max, 2)                                                                 \
    X(png_set_error_fn, 4)                                                                         \
    X(png_set_expand, 1)                                                                           \
    X(png_set_gray_to_rgb, 1)                                                                      \
    X(png_set_interlace_handling, 1)                                                               \
    X(png_set_keep_unknown_chunks, 4)                                                              \
    X(png_set_longjmp_fn, 3)                                                                       \
    X(png_set_pHYs, 5)                                                                             \
    X(png_set_packing, 1)                                                                          \
    X(png_set_read_fn, 3)                                                                          \
    X(png_set_rows, 3)                                                                             \
    X(png_set_sBIT, 3)                                                                             \
    X(png_set_scale_16, 1)                                                                         \
    X(png_set_shift, 2)                                                                            \
    X(png_set_strip_16, 1)                                                                         \
    X(png_set_user_limits, 3)                                                                      \
    X(png_set_write_fn, 4)                                                                         \
    X(png_write_end, 2)                                                                            \
    X(png_write_info, 2)                                                                           \
    X(png_write_png, 4)                                                                            \
    X(png_write_rows, 3)

// The soname has to match the included png.h: the create calls are given the caller's libpng
// version string, and the library refuses one it finds incompatible. The handwritten stubs must
// follow this line, as they look up their targets through the library reference it defines.
KIV_SYSLIB_LIBRARY(kiv_syslib_png, "libpng16.so.16", "libpng16-16", KIV_PNG)

// These two never return (they jump to the caller's error point), which the
// header declares and the stubs must keep.
extern "C" void png_error(png_const_structrp png, png_const_charp message)
{
    // The lookup is complete, its result stored, before libpng is entered, so the jump never
    // leaves a half-initialised static behind. Nothing in this frame needs a destructor either,
    // which lets the jump skip it.
    KIV_SYSLIB_REAL(png_error)(png, message);
    // Reached by no path: when the caller's error handler returns, libpng goes on to its own
    // default, which jumps or aborts. The line tells the compiler so, as the call goes through a
    // plain function pointer that need not carry the header's no-return promise.
    __builtin_unreachable();
}

// This is the way out for a caller's own error handler: it returns to the setjmp point stored in
// the png structure, with value as what setjmp then yields.
extern "C" void png_longjmp(png_const_structrp png, int value)
{
    // A value of 1 makes the waiting setjmp return 1, which sends the caller into its error
    // branch.
    KIV_SYSLIB_REAL(png_longjmp)(png, value);
    // With no jump target set, libpng aborts rather than returning, so the end of the function is
    // out of reach in that case too.
    __builtin_unreachable();
}
