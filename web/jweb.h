/*
 * The web box classes: "jweb" (a box showing a page) and "kivcefbrowser"
 * (an off-screen page for external objects). Both are registered whether
 * or not a web engine is installed, so patchers holding web boxes load and
 * save unchanged; without an engine neither can be made, and each attempt
 * posts "jweb: no web engine available".
 */
#ifndef KIV_WEB_JWEB_H
#define KIV_WEB_JWEB_H

#include "kiv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes and registers "jweb" in "box" (with its attributes "url",
 * "patcher_title", "patcher_title_prefix", "rendermode" and "owner"),
 * and installs the proxy hooks. A start-up step; 0, or -1 when the class
 * cannot be made. Main thread. */
long cweb_initclass(void);

/* Makes and registers "kivcefbrowser" in "nobox". 0 or -1. Main thread. */
long kivcefbrowser_initclass(void);

#ifdef __cplusplus
}
#endif

#endif
