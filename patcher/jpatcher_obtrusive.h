/*
 * A patcher's obtrusive errors: errors an object asked to show in the
 * patcher's window (its message bar) rather than only in the console. The
 * queue is kept per patcher, oldest first; the window shows the first one
 * until the user dismisses it.
 *
 * The records hold the posting object and the owner through weak
 * references, so reading a record whose objects were freed gives null.
 *
 * Main thread.
 */
#ifndef KIV_PATCHER_JPATCHER_OBTRUSIVE_H
#define KIV_PATCHER_JPATCHER_OBTRUSIVE_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Queues an error on the nearest patcher (x or a parent) that a visible
 * view with a window frame shows; without one, posts the message as an
 * error of the object and queues nothing. A message already queued there
 * is not queued again. The patcher's views hear "obtrusiveerror" and the
 * view that shows it is sent "vis". Any argument but the patcher may be
 * null. */
void jpatcher_error_obtrusive_owner(object *patcher, object *x, const char *message,
                                    object *owner, void *param, const char *linktext,
                                    const char *hyperlink, long dontshowid);

/* Fills what is asked for (each pointer may be null) from the record at
 * index: object and message are cleared first; owner and param are given
 * only when the object is asked for too; an object or owner that was freed
 * reads null. The strings stay the record's until it is dismissed. A
 * missing patcher or record leaves the outputs cleared. dontshowid is a
 * symbol or null. */
void jpatcher_get_obtrusiveerror(object *patcher, long index, object **x, const char **message,
                                 object **owner, void **param, const char **linktext,
                                 const char **hyperlink, symbol **dontshowid);

/* The number of queued records. */
long jpatcher_count_obtrusiveerrors(object *patcher);

/* Dismisses the record at index: its owner gets "errordismissed" with the
 * param, the record goes and the views hear "obtrusiveerror" again. */
void jpatcher_clear_obtrusiveerror(object *patcher, long index);
/* Dismisses every record, front first (the patcher calls it when freed). */
void jpatcher_clearall_obtrusiveerrors(object *patcher);

/* A click on a record's link: a target "kiv:<selector>" sends the selector
 * without arguments to the application object when the selector is one of
 * the documentation and preference commands errors link to; any other
 * "kiv:" target is refused with an error. Other targets do nothing here
 * (the link button itself opens web addresses). */
void jpatcher_obtrusiveerror_linkclicked(object *patcher, const char *linktext,
                                         const char *target);
/* Whether "kiv:<selector>" may be run from a link. */
long jpatcher_obtrusiveerror_linkallowed(const char *target);

/* Closing a patcher is refused (non-null: the object) while the message
 * debugger holds an object of one of its boxes, visited in box order; that
 * object then raises the obtrusive error saying so. Null otherwise. */
object *jpatcher_forbidclose(object *patcher);
/* Adds "forbidclose" (direct) to the patcher class. */
void jpatcher_obtrusive_declare(kivclass *c);

/* Installs the kernel's hooks for obtrusive errors. */
void jpatcher_obtrusive_install(void);

#ifdef __cplusplus
}
#endif

#endif
