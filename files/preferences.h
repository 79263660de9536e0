/*
 * The preferences store. A preference is an attribute of the class of the
 * application object (the object bound to "kiv", class "kiv"): reading or
 * changing a preference is reading or setting that attribute. Every part
 * that owns a setting declares its key on that class, while the class is
 * set up (the built-in keys, preferences_kivclass) or at run time
 * (preferences_define, preferences_defineoption). The store restores the
 * keys from "kivpreferences.kivpref" in the preferences folder at start-up
 * and writes the file again (as a whole, beside the old one and renamed
 * over it) whenever a saved key changes and at shutdown; registered
 * clients hear of each restore (kind 1) and save (kind 2).
 *
 * Beside it lives the simple-preferences store: one free-form dictionary
 * kept in "kivsimplepreferences.json".
 *
 * Preference flags (the last argument of the declarations): bit 0 (1)
 * hides the key from the Preferences window ("invisible" 1), bit 1 (2)
 * keeps it out of the file (no "save").
 *
 * Threads: everything here runs on the main thread, except that setting a
 * saved key from another thread only sets the watcher's queue element, so
 * the file is always written on the main thread.
 */
#ifndef KIV_FILES_PREFERENCES_H
#define KIV_FILES_PREFERENCES_H

#include "kernel/kivtypes.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PREFERENCES_FILE "kivpreferences.kivpref"
#define SIMPLEPREFERENCES_FILE "kivsimplepreferences.json"

enum {
    PREFERENCES_FLAG_INVISIBLE = 1, /* not listed in the Preferences window */
    PREFERENCES_FLAG_NOSAVE = 2     /* not written to the file */
};

/* Save flags of preferences_savefile. */
enum {
    PREFERENCES_SAVE_ALL = 1,         /* also attributes without "save" */
    PREFERENCES_SAVE_NONDEFAULT = 2   /* skip values equal to the prototype's */
};

/* A client: kind 1 after the start-up restore, 2 after each save; path is
 * the preferences folder. */
typedef void (*preferences_client_fn)(long kind, pathid path);

/* ---- start-up and shutdown ---- */

/* Early start-up step: declares the "translation" preference
 * (translation_initpreferences) before any restore. */
void preferences_preload(void);

/* Start-up step: restores the preferences file into the application
 * object (the defaults apply when it cannot be restored), calls the
 * clients with kind 1 and starts the watcher that saves after a saved key
 * changes (one write per pass of the main thread's queue). Does nothing
 * without a preferences folder or an application object. */
void preferences_startup(void);

/* Stops the watcher, saves at once and frees the kept dictionaries. */
void preferences_shutdown(void);

/* Writes "kivpreferences.kivpref" from the application object, then calls
 * every client with kind 2. Nothing without a folder or an object. */
void preferences_savenow(void);

/* ---- files ---- */

/* Reads the dictionary file (name, path) and sets the object's attributes
 * from its subdictionary under key, in the file's order. Obsolete keys are
 * skipped. A key the object's class (or, for other objects, the object)
 * lacks is added as an untyped, hidden, saved attribute; on the
 * application object only keys with a non-zero "save" and keys added so
 * are set. 0 with *filedict and *subdict (may be null; the caller frees
 * *filedict, which owns *subdict), or -1 when the file cannot be read or
 * has no such key (nothing handed back). */
long preferences_restore(object *x, const char *name, symbol *key, pathid path,
                         object **filedict, object **subdict);

/* Writes the object's attributes as a JSON file {key: {name: value...}}:
 * the class's attributes, then the object's own, each only with a
 * non-zero "save" unless flags has PREFERENCES_SAVE_ALL; with
 * PREFERENCES_SAVE_NONDEFAULT values equal to the class prototype's are
 * left out. Written beside the old file and renamed over it; on failure
 * posts "error %d writing %s" and keeps the old file. 0 or the error. */
long preferences_savefile(object *x, symbol *key, const char *name, pathid path, long flags);

/* Read and write a whole dictionary file in the preferences folder (the
 * written file replaces the old one whole). The folder's or the
 * dictionary call's error, else 0; *d is a new dictionary the caller
 * frees. */
long preferences_readdictionary(const char *name, object **d);
long preferences_writedictionary(object *d, const char *name);

/* ---- declaring keys ---- */

/* The application object's class (set by preferences_kivclass), or null. */
kivclass *preferences_class(void);

/* Declares a key on the application object's class at run time: a new
 * attribute (type name, attribute flags, getter, setter; null accessors
 * make it self-storing) with its attribute-attributes, answered. When the
 * class already has the key (restored from the file first, or declared
 * twice) the attribute-attributes are attached again, a given setter
 * receives the current value once and becomes the "set" method, and a
 * given getter becomes the "get" method. Null without a class or name. */
object *preferences_define(const char *name, const char *type, const char *label,
                           const char *style, const char *category, long attrflags, method get,
                           method set, long prefflags);

/* Declares an on/off key (type "char", style "onoff") at run time bound
 * to the one-byte flag: the getter answers the flag, the setter stores the
 * low byte of an integer into it and calls notifier(attribute, value).
 * Without a flag the key is a plain self-storing "char". When the key
 * already exists (restored from the file), the file's integer goes into
 * the flag, the accessors are installed and the notifier is called once. */
object *preferences_defineoption(const char *name, const char *label, const char *category,
                                 char *flag, method notifier, long prefflags);

/* The same on a class being set up, without the existence test. */
object *preferences_class_define(kivclass *c, const char *name, const char *type,
                                 const char *label, const char *style, const char *category,
                                 long attrflags, method get, method set, long prefflags);
object *preferences_class_defineoption(kivclass *c, const char *name, const char *label,
                                       const char *category, char *flag, method notifier,
                                       long prefflags);

/* Attaches "category", "label" (translated, quoted when it holds blanks),
 * "style", "optionpointer", "notifier", "invisible" and "save", in this
 * order, each only when given. */
void preferences_addattrattrs(kivclass *c, const char *name, const char *label,
                              const char *category, const char *style, char *flag,
                              method notifier, long prefflags);

/* Attaches a "pointer" attribute-attribute holding the address. */
kiv_err class_attr_addattr_pointer(kivclass *c, const char *name, const char *attrattr,
                                   void *address);

/* ---- reading and writing keys on the application object ---- */

symbol *preferences_getsym(const char *name);
long preferences_getlong(const char *name);
char preferences_getchar(const char *name);
/* Count and atoms of the key, allocated for the caller (sysmem_freeptr). */
kiv_err preferences_getatoms(const char *name, long *ac, atom **av);
kiv_err preferences_setsym(const char *name, symbol *value);
kiv_err preferences_setlong(const char *name, long value);
kiv_err preferences_setchar(const char *name, char value);
kiv_err preferences_setatoms(const char *name, long ac, atom *av);

/* The key's value as the file held it at start-up: 0 with *a, -1 when no
 * file was restored or the key is absent. */
long preferences_getatomforkey(symbol *key, atom *a);

/* Appends a client (called in the order added). */
void preferences_addclient(preferences_client_fn fn);

/* ---- simple preferences ---- */

/* Start-up step: reads "kivsimplepreferences.json" (or starts empty) and
 * starts its watcher, which writes the file on the queue pass after a key
 * is stored. Later calls do nothing. */
void simpleprefs_init(void);

/* The simple-preferences dictionary (owned by the store), or null before
 * simpleprefs_init. */
object *simpleprefs_dictionary(void);

/* Writes the dictionary to its file now (the watcher's queue function;
 * clients that changed nested dictionaries call it themselves). */
void simpleprefs_watcher_qfn(void);

#ifdef __cplusplus
}
#endif

#endif
