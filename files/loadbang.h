/*
 * Loadbang: after a patcher file has been loaded, every object in it and
 * in its subpatchers receives "loadbang" once, children first. While
 * loadbangs are suspended (the application object's "loadbangsuspend" and
 * "loadbangresume"), patchers made meanwhile wait in a queue and receive
 * their loadbang, oldest first, when the suspension ends.
 *
 * The queue is a chain through the patchers themselves: each keeps a next
 * patcher, given out on "getnextloadbang" (a pointer to fill) and taken on
 * "setnextloadbang". A patcher calls loadbang_queueobject when it is
 * finished and loadbang_deleteobject when it is freed; a patcher freed
 * while the queue is being delivered is unlinked from what is left of the
 * delivery and never touched again.
 *
 * Suspension is counted and never goes below zero: a resume without a
 * suspend changes nothing.
 *
 * Main thread only; the queue, flags and count are unlocked.
 */
#ifndef KIV_FILES_LOADBANG_H
#define KIV_FILES_LOADBANG_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the patcher the head of the queue (it is sent "setnextloadbang"
 * with the old head). */
void loadbang_queueobject(object *patcher);

/* Unlinks a patcher that is being freed from the queue and from a
 * delivery under way; a patcher not queued changes nothing. */
void loadbang_deleteobject(object *patcher);

/* Forgets the queue unless a delivery is under way. With the debug switch
 * on posts "loadbang_clearqueue". */
void loadbang_clearqueue(void);

/* Delivers the queue: oldest first, each patcher is sent "loadbang" and
 * then "clean". With the debug switch on posts "loadbang_dequeue...". */
void loadbang_dequeue(void);

/* When not suspended, empties the queue first; then raises the count and
 * answers it. */
long loadbang_suspend(void);

/* Lowers the count (never below 0); when that brings it to 0 and no load
 * is under way, delivers the queue. */
void loadbang_resume(void);

/* The suspension count (0: not suspended). */
long loadbang_suspendcount(void);

/* Sends "loadbang" to the patcher and all its subpatchers, children first
 * (the patcher layer's traversal). Nothing for null. */
void loadbang_patcher(object *patcher);

/* Sends the patcher "loadbang"; answers 0 so that a traversal goes on. */
long jpatcher_doloadbang(object *patcher, void *unused);

/* Registers the box class "loadbang" once (later calls do nothing): one
 * bang outlet; "loadbang" bangs unless Command and Shift are held and the
 * "noloadbangdisable" setting is 0; "bang" and "dblclick" bang. The loader
 * calls it before every load too, so patchers loaded at start-up before
 * the built-in classes are registered find it. Main thread. */
long loadbang_initclass(void);

/* A new "loadbang" object (the class's constructor). */
void *loadbang_new(void);

#ifdef __cplusplus
}
#endif

#endif
