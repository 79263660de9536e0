/*
 * The hook table: how the kernel and data layers call subsystems built
 * above them without linking against them. Each entry starts at a default
 * that does the least the caller needs (often nothing); the subsystem that
 * owns the service installs its own function at start-up, and tests install
 * recording functions to observe the calls.
 *
 * Entries are read without a lock: install hooks before other threads run
 * (at start-up or at the top of a test), never while the kernel is busy.
 */
#ifndef KIV_KERNEL_HOOKS_H
#define KIV_KERNEL_HOOKS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kiv_hooks {
    /* --- console (application shell) --- */

    /* Sink of every console row: kind 0 post, 1 error, 2 warning, 3 bug;
     * text is final (never a format). Any thread. Default: standard error. */
    void (*object_poststring)(object *x, long kind, long flags, const char *text);
    /* Writes a line to the system log. Any thread. Default: standard error. */
    void (*outputdebugstring)(const char *text);
    /* Whether the console is mirrored to the system log. Default 0. */
    long (*console_mirror)(void);
    /* Whether the application's start-up window flag is set. Default 0. */
    long (*startupwindow_flag)(void);
    /* Shows the console window. Default: nothing. */
    void (*jkivwindow_show)(void);

    /* --- built-in objects --- */

    /* Hands an error text to the objects subscribed to errors. Default: nothing. */
    void (*error_dispatch)(object *x, const char *text);

    /* --- patcher document and boxes --- */

    /* The patcher that owns a box, or null. Default: null. */
    object *(*jbox_get_patcher)(object *box);
    /* Shows an error prominently in a patcher for an object. Default: nothing. */
    void (*jpatcher_error_obtrusive)(object *patcher, object *x, const char *text);

    /* --- outlets --- */

    /* Frees the calling thread's outlet send state; called by a thread made
     * with systhread_create that ran a scheduler, as it ends. Default: nothing. */
    void (*outlet_thread_destroy)(void);

    /* --- classes and objects --- */

    /* Loads the external bundle defining a class name (already checked to
     * hold no "/" and not to begin with "."). 0 when loaded. Main thread.
     * Default: -1 (no loader). */
    long (*class_load_external)(symbol *name);
    /* Removes an external bundle's file suffix from a name in place (size
     * bytes). Default: nothing. */
    void (*external_stripsuffix)(char *name, long size);
    /* Removes the object's console rows; called by freeobject. Default: nothing. */
    void (*object_consolepurge)(object *x);
    /* The object an object box holds, or the box itself. Default: the box. */
    object *(*jbox_get_object)(object *box);
    /* Adds the parameter attributes to a box class with value-of methods;
     * called by class_register. Default: nothing. */
    void (*class_parameter_init)(kivclass *c);
    /* Gives a new instance of a parameter class its parameter data; called
     * by object_alloc. Default: 0, nothing. */
    long (*object_parameter_alloc)(object *x);
    /* Reference-page information of a class; asked when a class registers
     * in "box", answer unused. Default: null. */
    void *(*object_refpage_get_class_info_fromclassname)(symbol *name);
} kiv_hooks;

/* The process-wide table. */
extern kiv_hooks g_kiv_hooks;

/* Puts every entry back to its default (tests call it between cases). */
void kiv_hooks_reset(void);

#ifdef __cplusplus
}
#endif

#endif
