// libutf8proc: Unicode normalisation and case folding of the data layer.
#include "platform/syslibs/syslib.h"

#include <utf8proc.h>

#define KIV_UTF8PROC(X)                                                                            \
    X(utf8proc_encode_char, 2)                                                                     \
    X(utf8proc_iterate, 3)                                                                         \
    X(utf8proc_map, 4)

KIV_SYSLIB_LIBRARY(kiv_syslib_utf8proc, "libutf8proc.so.2", "libutf8proc2", KIV_UTF8PROC)
