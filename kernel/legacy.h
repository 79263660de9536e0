/*
 * The legacy class bracket: a class described between c_setup and
 * c_install, one declaration at a time, then turned into a class record
 * and registered. The kernel's own small classes (clocks, queue elements,
 * inlets, outlets, ...) are made this way on first use through obj_new,
 * and external bundles whose entry point uses the old interface too.
 *
 * A legacy class is held as a pointer to its message list (whose first
 * entry carries the class record). Brackets may nest on one thread; a
 * bracket open on one thread holds off brackets on others until it closes.
 */
#ifndef KIV_KERNEL_LEGACY_H
#define KIV_KERNEL_LEGACY_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Message slots are added to an installation record this many at a time. */
#define INSTALL_MESSAGES_GROWTH 10

typedef struct install_alias {
    symbol *name;
    struct install_alias *next;
} install_alias;

/* One open bracket. */
typedef struct install_rec {
    messlist *messages;        /* declared messages, in order */
    kivclass cls;              /* the class under construction */
    long capacity;
    long count;
    install_alias *aliases;
    messlist newmess;          /* constructor entry given by the opener */
    short loadingpath;         /* folder of the external, 0 for built-ins */
    messlist **handle;         /* where the list goes (set by setup) */
    struct install_rec *next;  /* the bracket below */
    char skip;                 /* set: closing makes nothing */
} install_rec;

/* Opens a bracket: the constructor entry (or null), the class name, the
 * loading path and the file name. */
void c_setup(messlist *newmess, symbol *classname, short loadingpath, symbol *filename);

/* Closes the top bracket: builds the class record and its message list
 * ("sendbox" added for box classes and externals), stores the list in *h
 * (or the location given by setup) and registers the class in "box" or
 * "nobox". Pops the bracket in every case. */
void c_install(messlist **h);

/* Appends an empty message entry to a record (growing by
 * INSTALL_MESSAGES_GROWTH); null after "out of memory while creating a
 * class" on the system log. */
messlist *install_add(install_rec *rec);

/* Frees a record's message array, aliases and the record. */
void install_free(install_rec *rec);

/* The loading path of the calling thread's top bracket; 0 when it has none
 * open. */
short install_loadingpath(void);

/* Declares the class of the top bracket: name (also the file name), free
 * method, instance size, tiny and no-inlet flags; clears class flags and
 * messages. */
void c_new(symbol *name, method freefun, long size, long tiny, long noinlet);

/* Appends a message: function, selector, codes ended by 0 (at most 7). */
void addmess(method m, const char *name, int type, ...);
void c_addmess(method m, symbol *name, int type, ...);

/* "bang" (no arguments), "int" (one integer), "float" (one float). */
void addbang(method m);
void addint(method m);
void addfloat(method m);

/* "in1".."in9" with one integer, "ft1".."ft9" with one float; another
 * number posts "inlet method out of range" and uses 1. */
void addinx(method m, short n);
void addftx(method m, short n);

/* Class flags set by setup: a box class without attribute messages. */
#define LEGACY_SETUP_CLASS_FLAGS 0x10001
/* The flag of a class record registered under an alias. */
#define LEGACY_ALIAS_CLASS_FLAG 0x20

/* The declaration of an external's entry point: constructor, free method,
 * instance size, menu function (must be null: otherwise "%s: old user
 * interface objects not supported" and the bracket makes nothing), then
 * argument codes ended by 0 (at most 6 kept). Without a constructor entry
 * given to c_setup posts "extern class install: no newmess defined". */
void setup(messlist **h, method ctor, method freefun, long size, method menufun, int type, ...);

/* Adds a name under which the class is registered too. */
void alias(const char *name);

/* Replaces the top bracket's class name and file name. */
void class_setname(const char *classname, const char *filename);

/* Adds the file name, stripped of the external suffix, as an alias when
 * both are given and it differs from the class name. */
void check_alias(const char *filename, const char *classname);

/* Set the no-inlet flag of a legacy class or a class record. */
void class_noinlet(messlist **h);
void class_setnoinlet(kivclass *c);

/* Used by class_register for box classes: takes the file name and folder
 * of the open bracket (an external being loaded), then registers in "box". */
kiv_err box_class_register(kivclass *c);

/* Builds the class into *h on first use (a bracket around setupfn), then
 * allocates an instance. box_obj_new also makes it a box class. */
object *obj_new(messlist **h, void (*setupfn)(void));
object *box_obj_new(messlist **h, void (*setupfn)(void));

/* Allocates an instance of a built legacy class (null when not built). */
object *c_newobject(messlist **h);

/* obj_new with a set-up function that declares nothing. */
object *newobject(messlist **h);

/* Event serial numbers: one counter for the main thread (from 0), one for
 * all other threads (from 100000). evnum_incr adds 1 to the calling
 * thread's counter and clears the binding of the empty symbol; every
 * scheduler run, poll and queue pass calls it. */
void evnum_incr(void);
int64_t evnum_get(void);

#ifdef __cplusplus
}
#endif

#endif
