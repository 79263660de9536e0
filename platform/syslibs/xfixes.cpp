// libXfixes: the clipboard follows selection owners through it.
#include "platform/syslibs/syslib.h"

#include <X11/extensions/Xfixes.h>

// Lists two libXfixes functions, each with its parameter count, and hands that list to the
// declaration of libXfixes.so.3 below.
#define KIV_XFIXES(X)                                                                              \
    X(XFixesQueryExtension, 3)                                                                     \
    X(XFixesSelectSelectionInput, 4)

KIV_SYSLIB_LIBRARY(kiv_syslib_xfixes, "libXfixes.so.3", "libxfixes3", KIV_XFIXES)
