/*
 * The load-once box class "onecopy" (no fields, no messages) and its file
 * loader, which opens a file once and shows it: a second load of the same
 * file shows the instance already open.
 */
#ifndef KIV_KERNEL_ONECOPY_H
#define KIV_KERNEL_ONECOPY_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the class "onecopy" (the object header only, a free method that
 * does nothing) and registers it in "box". Called once by the start-up
 * order; later calls do nothing. 0, or -1 when the class cannot be made.
 * Main thread. */
kiv_err onecopy_init(void);

/* A new instance of "onecopy", setting the class up on the first call.
 * Null when memory cannot be had. Free with object_free. */
object *onecopy_new(void);

/* Opens the file in the folder (path id) through the loader's
 * fileload_unique hook, which keeps one open instance per file, and sends
 * "vis" to what it gives. The object, or null when nothing was opened
 * (always null before the file layer installs its loader). Main thread. */
object *onecopy_fileload(const char *name, short path);

#ifdef __cplusplus
}
#endif

#endif
