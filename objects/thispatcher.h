/*
 * Objects that act on patchers: thispatcher sends the messages it gets to
 * its own patcher; pcontrol enables, opens, closes and loads the patchers
 * its outlet feeds. Both hand their work to the main thread.
 */
#ifndef KIV_OBJECTS_THISPATCHER_H
#define KIV_OBJECTS_THISPATCHER_H

#include "kernel/kivtypes.h"
#include "kernel/weakref.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct thispatcherobj {
    object ob;
    weakref *patcher; /* the patcher being loaded when made, or null */
    void *left;       /* window information answers */
    void *right;      /* the patcher's path name */
    int16_t savewindow;
} thispatcherobj;

typedef struct pcontrolobj {
    object ob;
    void *out;
    symbol *patcherclass; /* the class name of the patcher being loaded when made
                           * ("jpatcher" when none was) */
} pcontrolobj;

/* Start-up registrations in "box": "thispatcher" and "pcontrol". Main
 * thread; later calls do nothing. thispatcher_initclass binds the symbols
 * "g_thispatcher_out" and "g_thispatcher_out2" to two process-wide outlet
 * slots (unless something bound them already): while a thispatcher's
 * message runs in its patcher, the slots hold its left and right outlet,
 * through which the patcher's handlers answer. */
void thispatcher_initclass(void);
void pcontrol_initclass(void);

#ifdef __cplusplus
}
#endif

#endif
