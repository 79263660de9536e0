/*
 * The preferences folder: where Kiv keeps its settings and logs. On Linux
 * it is "kiv" in the XDG configuration folder ($XDG_CONFIG_HOME, else
 * ~/.config); caches go to "kiv" in the XDG cache folder.
 */
#ifndef KIV_FILES_PREFSFOLDER_H
#define KIV_FILES_PREFSFOLDER_H

#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The default name of the preferences folder: asking for it answers the
 * folder itself. */
#define PREFERENCES_DEFAULT_NAME "kiv"
/* Kiv's folder in the configuration folder and in the cache folder. */
#define PREFERENCES_FOLDER "kiv"

/* The path id of the preferences folder (null, empty or the default name)
 * or of the named folder in it (one component: a name holding '/', ':' or
 * '\', or "." or "..", is refused). With create 1 missing folders are made
 * (mode 0700, with the folders above them); with create 0 nothing is made.
 * 0 and *out set, non-zero (and *out untouched) when the folder is missing
 * and create is 0, cannot be made, or the configuration folder cannot be
 * named. Any thread. */
short preferences_path(const char *name, long create, pathid *out);

/* The path id of the cache folder, "kiv" in $XDG_CACHE_HOME (else
 * ~/.cache), made (mode 0700) when missing and create is 1; as
 * preferences_path otherwise. Any thread. */
short preferences_cachepath(long create, pathid *out);

/* The path id of the folder of that name (one component) inside the
 * folder parent. 0 and *out set when it exists or was made (create 1);
 * -1 when it is missing and create is 0 or the name is refused; the
 * creation's error (an errno) when making it failed. Any thread. */
short preferences_subpath(const char *name, pathid parent, long create, pathid *out);

#ifdef __cplusplus
}
#endif

#endif
