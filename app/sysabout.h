/*
 * The About window: a locked patcher built in code, titled "About Kiv",
 * with Kiv's version, the credits and a button that copies the support
 * information to the clipboard. One "sysabout" object (in "nobox") holds
 * it; choosing About again brings the same window forward, and one closed
 * is made again in the same object. Main thread only.
 */
#ifndef KIV_APP_SYSABOUT_H
#define KIV_APP_SYSABOUT_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The About window's size, centred on the first display. */
#define SYSABOUT_WIDTH 492
#define SYSABOUT_HEIGHT 444

/* Shows the About window, making the object and its patcher when needed.
 * Answers the "sysabout" object, or null when it could not be made. */
object *sysabout_show(void);

/* The About window's patcher, or null when it is not made or was closed. */
object *sysabout_getpatcher(void);

/* Frees the object and its window (at quit; later calls do nothing). */
void sysabout_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif
