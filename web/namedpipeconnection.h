/*
 * "namedpipeconnection": the messages of "tcpconnection" (tcpconnection.h)
 * over a named pipe, a pair of FIFOs in Kiv's private socket folder
 * (web/socketfolder.h): "<name>_in" carries the client's bytes to the
 * listener, "<name>_out" the listener's back. Both are made with mode
 * 0600; existing ones are used only when they are FIFOs of this user with
 * no bits for group or others.
 *
 * A pipe serves one peer at a time: the listener waits for the first byte
 * of a peer, hands the connection to its handler ("handleconnection") and
 * waits until that peer's thread ends before it listens again, so that no
 * two connections ever read the same FIFO. A listener whose pipe cannot be
 * made stops after one console line.
 *
 * A kernel class of the "nobox" namespace; any thread, one at a time per
 * object, as for "tcpconnection".
 */
#ifndef KIV_WEB_NAMEDPIPECONNECTION_H
#define KIV_WEB_NAMEDPIPECONNECTION_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers "namedpipeconnection" in "nobox" once (and makes
 * "handleconnection"). 0. */
long namedpipeconnection_initclass(void);

void *namedpipeconnection_new(void);
void namedpipeconnection_free(object *x);

/* Opens the pipe of that name (a plain file name) made by a listener. 0,
 * or -1 (no such listening pipe, an unsafe folder or pipe, a bad name). */
long namedpipeconnection_connect(object *x, symbol *name);
long namedpipeconnection_disconnect(object *x);

/* Two atoms: the pipe name symbol and the handler object. Stops any
 * earlier listening first. 0 (the listen thread started), or -1. */
long namedpipeconnection_startlistening(object *x, symbol *s, long ac, atom *av);
long namedpipeconnection_stoplistening(object *x);

long namedpipeconnection_isconnected(object *x);
long namedpipeconnection_write(object *x, const char *bytes, long count);
long namedpipeconnection_read(object *x, char *buffer, long count);
long namedpipeconnection_readline(object *x, char **line, long *length);
void namedpipeconnection_waitforclientdisconnect(object *x);
long namedpipeconnection_peercheck(object *x);

/* The listen thread (while stop is 0: accept a peer, make its connection
 * object, start its thread) and the thread of one accepted connection
 * (sends "handleconnection" to the listener's handler; the handler's
 * result). */
void *namedpipeconnection_listenthread(object *x);
void *namedpipeconnection_handleconnectionthread(object *connection);

#ifdef __cplusplus
}
#endif

#endif
