/*
 * Start-up and shutdown of the kernel's object system. obex_init runs after
 * systhread_init, mess_init and utils_init; obex_shutdown is the first step
 * of quitting.
 */
#ifndef KIV_KERNEL_STARTUP_H
#define KIV_KERNEL_STARTUP_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the object system once: random seed, kernel-wide message entries,
 * lists and hash tables, class and registration namespaces, then every
 * kernel and subsystem class in a fixed order. 0; -1 when a namespace
 * table cannot be made. Later calls return 0 at once. Main thread. */
kiv_err obex_init(void);

/* Stops the services started last: background tasks, then the
 * reference-page cache, the parameter system and projects. Main thread. */
void obex_shutdown(void);

/* The names of the steps of obex_init's class set-up and of obex_shutdown,
 * in the order they run; null past the last. For diagnostics and tests. */
const char *obex_init_stepname(long index);
const char *obex_shutdown_stepname(long index);

#ifdef __cplusplus
}
#endif

#endif
