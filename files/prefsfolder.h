/*
 * The preferences folder: where Kiv keeps its settings, logs and the
 * temporary folder. On Linux it is "Kiv" in the XDG configuration folder
 * ($XDG_CONFIG_HOME, else ~/.config).
 */
#ifndef KIV_FILES_PREFSFOLDER_H
#define KIV_FILES_PREFSFOLDER_H

#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The path id of the preferences folder (null or empty name) or of the
 * named folder in it (one component: a name holding '/', ':' or '\', or
 * "." or "..", is refused), made (mode 0700, with the folders above it)
 * when create is 1. 0 and *out set, non-zero when the folder is missing
 * and create is 0, cannot be made, or the configuration folder cannot be
 * named. Any thread. */
short preferences_path(const char *name, long create, pathid *out);

#ifdef __cplusplus
}
#endif

#endif
