/*
 * "ipcwrapper": a message connection from a kernel object (its owner) to
 * another process on this machine, over TCP to a port on "localhost".
 * Each message is one frame:
 *   4 bytes  the magic number 0xf2b49e2c, little-endian
 *   4 bytes  the body's byte count n, little-endian, 1 to
 *            IPCWRAPPER_MAX_FRAME
 *   n bytes  the body; a text this side sends ends with its zero byte
 * A frame from the peer with another magic number or a count outside
 * those bounds is never delivered: the connection is closed as broken,
 * as it is when a frame is cut short.
 *
 * Every frame that arrives reaches the owner on the main thread as a
 * direct call of its "handlemessage"(wrapper, const char *bytes, long n);
 * the bytes live only during the call. An owner freed meanwhile is not
 * called. "KIV SIDE connection made/lost" lines go to the system log.
 *
 * A nobox class, created with object_new("nobox", "ipcwrapper", owner,
 * port) and driven with object_method. Connecting blocks its caller for
 * up to IPCWRAPPER_CONNECT_MS.
 */
#ifndef KIV_WEB_IPCWRAPPER_H
#define KIV_WEB_IPCWRAPPER_H

#include "kernel/kivtypes.h"

#define IPCWRAPPER_MAGIC 0xf2b49e2cu
/* Larger frames are a peer's fault, not a message: 10 MB less one byte. */
#define IPCWRAPPER_MAX_FRAME 10485759L
#define IPCWRAPPER_CONNECT_MS 2000

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ipcwrapper ipcwrapper;

/* Registers "ipcwrapper" and then "jurl" in "nobox"; later calls do
 * nothing. Called from the patcher interface's class set-up. */
void jipcwrapper_initclass(void);

/* A new wrapper for the owner (may be null) and the port, connected at
 * once when a peer listens there; made either way (null only when memory
 * fails). */
ipcwrapper *ipcwrapper_new(object *owner, long port);
void ipcwrapper_free(ipcwrapper *x);

/* ("connect") Closes any connection and connects anew: 1 when connected,
 * else 0. Remembers the outcome, so that "sendmessage" uses a live
 * connection as it is. */
long ipcwrapper_connect(ipcwrapper *x);
/* ("sendmessage") Sends the text with its zero byte as one frame. Without
 * a connection it connects first and drops the text, unreported, when
 * that fails. Any thread. */
void ipcwrapper_sendmessage(ipcwrapper *x, const char *text);
/* ("disconnect") Closes the connection. */
void ipcwrapper_disconnect(ipcwrapper *x);

#ifdef __cplusplus
}
#endif

#endif
