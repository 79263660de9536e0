// libfontconfig: Kiv's font resolver finds faces through it.
#include "platform/syslibs/syslib.h"

#include <fontconfig/fontconfig.h>

#include <cstdarg>

// Forwards the fontconfig calls listed here to a library opened when the first of them is made.
// The macro below expands the list twice: into a table of names, and into one C function per
// numbered entry, which looks up its target once and passes its arguments on unchanged. The entry
// marked own gets a name in the table but no function, so it is written out by hand, by way of
// another listed call.
#define KIV_FONTCONFIG(X)                                                                          \
    X(FcConfigGetCurrent, 0)                                                                       \
    X(FcConfigSubstitute, 3)                                                                       \
    X(FcDefaultSubstitute, 1)                                                                      \
    X(FcFini, 0)                                                                                   \
    X(FcFontList, 3)                                                                               \
    X(FcFontMatch, 3)                                                                              \
    X(FcFontSetDestroy, 1)                                                                         \
    X(FcInit, 0)                                                                                   \
    X(FcObjectSetBuild, own)                                                                       \
    X(FcObjectSetDestroy, 1)                                                                       \
    X(FcObjectSetVaBuild, 2)                                                                       \
    X(FcPatternAddInteger, 3)                                                                      \
    X(FcPatternAddString, 3)                                                                       \
    X(FcPatternCreate, 0)                                                                          \
    X(FcPatternDestroy, 1)                                                                         \
    X(FcPatternGetInteger, 4)                                                                      \
    X(FcPatternGetString, 4)                                                                       \
    X(FcPatternGetWithBinding, 5)

// This must stand above the handwritten function, which relies on the FcObjectSetVaBuild stub made
// here.
KIV_SYSLIB_LIBRARY(kiv_syslib_fontconfig, "libfontconfig.so.1", "libfontconfig1", KIV_FONTCONFIG)

// Variadic: passed on as the list form fontconfig has for it.
extern "C" FcObjectSet *FcObjectSetBuild(const char *first, ...)
{
    va_list names;
    va_start(names, first);
    // The callee reads names up to the caller's closing null: for ("family", "file", null), first
    // is "family" and names yields "file", then null.
    FcObjectSet *set = FcObjectSetVaBuild(first, names);
    // After the callee has read from names only va_end may use it, and it must run before the
    // return, so the result is kept meanwhile.
    va_end(names);
    return set;
}
