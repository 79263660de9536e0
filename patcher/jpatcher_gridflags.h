/*
 * The grid settings "gridonopen" and "gridsnaponopen" as a patcher's file
 * wrote them. Both are on only for 2; 0 and 1 both mean off. A patcher
 * writes back the number its file had while the setting still means the
 * same, so that a file saved untouched keeps a 0 where a save would write
 * 1. Main thread.
 */
#ifndef KIV_PATCHER_JPATCHER_GRIDFLAGS_H
#define KIV_PATCHER_JPATCHER_GRIDFLAGS_H

#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the setting (key "gridonopen" or "gridsnaponopen") from the
 * patcher dictionary d and keeps the number the file had for x (none when
 * missing or not 0, 1 or 2). 1 when the setting is on, else 0. */
char jpatcher_gridflag_read(_jpatcher *x, struct _dictionary *d, const char *key);

/* The number to write for the setting: what the file had when on (2) and
 * off (0 or 1) still agree with the patcher's on, else 2 or 1. */
long jpatcher_gridflag_tosave(_jpatcher *x, const char *key, char on);

/* Forgets what was kept for x; called as the patcher is freed. */
void jpatcher_gridflag_forget(_jpatcher *x);

#ifdef __cplusplus
}
#endif

#endif
