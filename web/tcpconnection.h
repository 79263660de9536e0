/*
 * "tcpconnection": a byte stream to a peer on this machine, over TCP on
 * the loopback interface or over a local stream socket in Kiv's private
 * socket folder (web/socketfolder.h). The remote-object protocol writes
 * and reads its messages through it by message name, so that it never
 * needs to know which kind of stream it holds (namedpipeconnection.h has
 * the same messages).
 *
 * A kernel class of the "nobox" namespace. Messages, all callable only
 * directly (code A_CANT) except "startlistening" (A_GIMME):
 *   "connect"(symbol *address)          0, or -1
 *   "disconnect"()                      0, or -1 without a stream
 *   "startlistening"(sel, ac, av)       0, or -1
 *   "stoplistening"()                   0
 *   "isconnected"()                     non-zero while connected
 *   "write"(const char *bytes, long n)  bytes written
 *   "read"(char *buf, long n)           bytes placed; -1 without a stream
 *   "readline"(char **line, long *len)  0, or -1 (free *line in any case)
 *   "waitforclientdisconnect"()
 *   "peercheck"()                       see tcpconnection_peercheck
 * Every wait ends at the connection time-out (tcpconnection_settimeout):
 * a peer cannot hold a thread.
 *
 * A connection object is used by one thread at a time; "stoplistening"
 * and freeing may come from any thread but a connection thread of the
 * same listener.
 */
#ifndef KIV_WEB_TCPCONNECTION_H
#define KIV_WEB_TCPCONNECTION_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers "tcpconnection" in "nobox" (and makes "handleconnection").
 * Later calls do nothing. 0. */
long tcpconnection_initclass(void);

/* A new unconnected connection with wantsprefix 1; null when the class is
 * not registered or memory fails. */
void *tcpconnection_new(void);

/* Stops listening, waits for the connection threads of its listener to
 * end, closes the stream. */
void tcpconnection_free(object *x);

/* Connects to the address: "host:port" (after an optional "scheme://")
 * for TCP, where the host must be "localhost", an address of 127.0.0.0/8
 * or ::1 (any other answers -1 after "tcpconnection: only local peers are
 * allowed (%s)", before any packet is sent); a name without ':' for the
 * local socket of that name (tcpconnection_getsocketpath). Gives up after
 * 100 ms. 0, or -1 (the object stays unconnected). */
long tcpconnection_connect(object *x, symbol *address);

long tcpconnection_disconnect(object *x);

/* Two atoms: the endpoint (a symbol other than the empty one is a local
 * socket name, anything else a TCP port: 127.0.0.1, or ::1 with the
 * attribute "ipv6" on) and the handler object, which gets
 * "handleconnection"(connection) on a thread of its own for each accepted
 * peer and owns that connection from then on. At most 64 such threads run
 * at once; a peer beyond them is closed. A local peer of another user is
 * closed at once. Stops any earlier listening first. 0, or -1 when the
 * arguments are wrong, the folder is unsafe, the path is taken or too
 * long, or the socket cannot be bound. */
long tcpconnection_startlistening(object *x, symbol *s, long ac, atom *av);

/* Ends the listen thread and joins it. Connection threads already handed
 * over go on (until their time-out). 0. */
long tcpconnection_stoplistening(object *x);

long tcpconnection_isconnected(object *x);
long tcpconnection_write(object *x, const char *bytes, long count);
long tcpconnection_read(object *x, char *buffer, long count);
long tcpconnection_readline(object *x, char **line, long *length);
void tcpconnection_waitforclientdisconnect(object *x);

/* 1 when the connection was made by "connect" and its peer runs as this
 * user (SO_PEERCRED on a local socket, the owner of the peer's socket in
 * /proc/net/tcp or tcp6), -1 when it was made by "connect" and the peer
 * is another user's or cannot be told, 0 for an accepted connection. */
long tcpconnection_peercheck(object *x);

/* Splits an address into host and port, or a socket name (see "connect").
 * host and socketname are buffers of at least 2048 bytes; the one not
 * used is emptied, port is 0 for a socket name. 0, or -1 for a null
 * argument. */
long tcpconnection_grokurl(symbol *address, char *host, long *port, char *socketname);

/* The path of the local socket of that name in path (size bytes): inside
 * the private socket folder when wantsprefix is 1 (the name must then be a
 * plain file name), else the name itself. 0, or -1 when it does not fit or
 * the name is not plain. */
long tcpconnection_getsocketpath(object *x, const char *name, char *path, long size);

/* How long every connection waits for its peer, in milliseconds (30000
 * until set; 0 or less sets it back). Any thread; applies to waits that
 * start afterwards. */
void tcpconnection_settimeout(long milliseconds);
long tcpconnection_gettimeout(void);

/* The listen thread (while stop is 0: accept a peer, make its connection
 * object, start its thread) and the thread of one accepted connection
 * (sends "handleconnection" to the listener's handler; the handler's
 * result). */
void *tcpconnection_listenthread(object *x);
void *tcpconnection_handleconnectionthread(object *connection);

#ifdef __cplusplus
}
#endif

#endif
