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
} kiv_hooks;

/* The process-wide table. */
extern kiv_hooks g_kiv_hooks;

/* Puts every entry back to its default (tests call it between cases). */
void kiv_hooks_reset(void);

#ifdef __cplusplus
}
#endif

#endif
