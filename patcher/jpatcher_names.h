/*
 * Box names and name paths: scripting names and identifiers written as
 * paths whose elements are separated by "::" (voice::gain names the box gain
 * inside the subpatcher of the box named voice).
 *
 * Main thread only.
 */
#ifndef KIV_PATCHER_JPATCHER_NAMES_H
#define KIV_PATCHER_JPATCHER_NAMES_H

#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The identifier path of the box holding the patcher ("obj-1::obj-4"),
 * with ".<n>" after a holding object's identifier when it numbers its
 * instances; the empty symbol for a top-level patcher. */
symbol *jpatcher_get_boxpath(_jpatcher *x);

#ifdef __cplusplus
}
#endif

#endif
