/*
 * Properties of external bundles, read without loading their code, and the
 * bundle that holds running code.
 *
 * A bundle's "Contents/Info.json" may hold a dictionary
 * "VmrObjectProperties" of text properties; "vmrfactoryexternal": "yes"
 * marks the externals that ship with Kiv. Properties are cached by the
 * bundle's file name at the first question, before the bundle is read:
 * a bundle that cannot be found or read answers no properties from then
 * on, and the first folder a name was found in answers for that name.
 *
 * Main thread.
 */
#ifndef KIV_FILES_CLASSPROPS_H
#define KIV_FILES_CLASSPROPS_H

#include "kernel/kivtypes.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Keys are cut to this many bytes, values to that many, each at a UTF-8
 * character boundary. */
#define CLASSPROPS_KEY_MAX 255
#define CLASSPROPS_VALUE_MAX 511

/* The property of the bundle with that file name ("name.kvo") in the
 * folder (0: looked up on the search path among external bundles), or
 * null. A bundle whose "Info.json" is not a JSON dictionary has none. */
symbol *classfilename_getproperty_forfile(symbol *filename, pathid path, symbol *key);

/* The same on the search path. */
symbol *classfilename_getproperty(symbol *filename, symbol *key);

/* The same for the bundle the class was loaded from. */
symbol *class_getproperty(kivclass *c, symbol *key);

/* Called by the loader after it loaded an external. 0 when path is 0 or
 * the bundle is not a factory external, or its version (the bundle's
 * "CFBundleShortVersionString", "%d.%d.%d"; 0.0.0 when unreadable) is
 * Kiv's; otherwise 1 when the bundle is newer and -1 when older, after
 * posting (report non-zero) "You are using a newer|an older version of
 * '<class>' (x.y.z) than was shipped with Kiv a.b.c." and "Please verify
 * your installation and your search paths." as bugs. */
int classfilename_verify_version(const char *filename, pathid path, const char *classname,
                                 long report);

/* The bundle folder holding the code at the address: the part of the
 * path of the shared object before "/Contents/", as a new text the caller
 * frees with sysmem_freeptr; null when the address is in no shared object
 * or its path has no "Contents" folder. */
char *GetCurrentlyExecutingBundleOfFunction(const void *address);

/* Kiv's own code lies in no bundle: null. */
char *GetCurrentlyExecutingBundle(void);

/* Retired entry points kept for externals: they do nothing. */
void appbuilder_register(void *unused, ...);
void appbuilder_keyword(void *unused, ...);

/* Test seam: forgets every cached bundle. */
void classprops_clearcache(void);

#ifdef __cplusplus
}
#endif

#endif
