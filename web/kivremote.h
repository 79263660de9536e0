/*
 * The remote message: one text line and an optional block of content bytes
 * on a stream connection (tcpconnection.h, namedpipeconnection.h), through
 * which another Kiv process or a tool creates and calls objects here.
 *
 * Wire form: "remote ", then in any order the optional fields
 * "token <64 hex digits> ", "flags <n> " and "content-length <n> ", then
 * "message " and the selector, then (when there are atoms) a blank, the
 * atoms as text (symbols always quoted) and one zero byte; CR LF ends the
 * line; then exactly content-length bytes and CR LF. A client writes the
 * token of the user (web/socketfolder.h) right after "remote ", and only
 * to a peer that runs as the same user; lines without a token still parse.
 *
 * Bounds on reading: the header part of the line at most 64 KB, the atom
 * text at most 1 MB, the content at most 64 MB; a longer line, a larger,
 * negative or non-numeric number, or content that ends early fails the
 * read with -1 and closes the connection. Content is read in steps, so a
 * peer never makes Kiv allocate what it only announces.
 *
 * The connection is reached by message name ("write", "readline", "read",
 * "disconnect", "peercheck"), so any object that answers them will do.
 */
#ifndef KIV_WEB_KIVREMOTE_H
#define KIV_WEB_KIVREMOTE_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct t_kivobject;

/* The trace switch of kivremote_cpost: off at start, set by the
 * application's "debugipc" message. */
extern volatile long g_kivremote_cpost_enable;

/* ("debugipc" of the application object) Trace lines on for a non-zero
 * argument, off for 0. Answers null. */
void *kiv_debugipc(struct t_kivobject *x, long on);

/* One trace line to the system log (cpost), prefixed
 * "KIV (<seconds>.<microseconds>): " and two blanks per depth level; only
 * while the switch is on. Text past 2047 bytes is cut. No caller hands it
 * a token. Any thread. */
void kivremote_cpost(long depth, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Writes one message. The content goes only when contentlength is above 0
 * and content is not null. On a connection made by "connect" the token
 * goes too, after the peer's user was checked ("peercheck"): another
 * user's peer fails the call with -1 after "kiv: remote peer is not
 * ours", with nothing written. 0; -1 for a null connection or selector, a
 * negative content length, a header over 2047 bytes, a missing token, or
 * any write that falls short (what was written stays on the connection).
 * The calling thread; it blocks at most the connection's time-out. */
long kivremote_sendmessage(object *connection, symbol *s, long ac, atom *av, long flags,
                           long contentlength, const char *content);

/* Reads one message on the calling thread. Every output but s may be
 * null; the atoms and the content are sysmem blocks the caller frees,
 * the selector an interned symbol. Empty lines before the message are
 * skipped and text before "remote " ignored. 0; the error of "readline";
 * or -1: no "remote " or no "message " (content still consumed), a bad or
 * too large field, a line past its bounds, or short content (the last
 * ones close the connection). */
long kivremote_doreadmessage(object *connection, symbol **s, long *ac, atom **av, long *flags,
                             long *contentlength, char **content);

/* The serving side's reader: kivremote_doreadmessage for a peer that must
 * hold the user's token. The line must carry the token field with the
 * user's token (compared in constant time); otherwise the read fails with
 * -1 and closes the connection before any atom or content is made. token
 * (65 bytes) receives the field's 64 digits, or the empty text. */
long kivremote_doreadmessage_token(object *connection, symbol **s, long *ac, atom **av,
                                   long *flags, long *contentlength, char **content,
                                   char *token);

/* 1 when the text is the user's token, compared in constant time; 0
 * otherwise (also when the token cannot be had). */
long kivremote_checktoken(const char *token);

/* The entry all readers use: on the main thread it reads on a second
 * thread (through a client context) and serves the pending requests of
 * the server meanwhile; on any other thread it is
 * kivremote_doreadmessage. Same outputs and results; when the second
 * thread cannot start, nothing is read and -1 is answered. */
long kivremote_readmessage(object *connection, symbol **s, long *ac, atom **av, long *flags,
                           long *contentlength, char **content);

/* The client context: the record of one reply read on a second thread. */
typedef struct _kivremote_clientcontext {
    object ob;
    object *connection;
    symbol **s;
    long *ac;
    atom **av;
    long *flags;
    long *contentlength;
    char **content;
    volatile long result;
    volatile long done;
} t_kivremote_clientcontext;

/* Registers "kivremote_clientcontext" in "nobox" once. 0. */
long kivremote_clientcontext_initclass(void);
t_kivremote_clientcontext *kivremote_clientcontext_new(object *connection, symbol **s, long *ac,
                                                       atom **av, long *flags,
                                                       long *contentlength, char **content);
void kivremote_clientcontext_free(t_kivremote_clientcontext *x);
/* The second thread: reads into the context's outputs, then sets done
 * under the server lock and signals the server condition. */
void *kivremote_clientcontext_threadfun(t_kivremote_clientcontext *x);

/* --- the server's side of a main-thread read ------------------------------
 * The lock and condition on which a main-thread read waits for its reply
 * or for a request to serve. The server signals when it queues a request
 * and installs what it has pending and how to serve it; without a server
 * nothing is pending and the read sleeps until its reply is in. */
void kivserver_readmessage_lock(void);
void kivserver_readmessage_unlock(void);
void kivserver_readmessage_signal(void);
/* With the lock held: sleeps until a signal (the lock is taken again). */
void kivserver_readmessage_wait(void);
long kivserver_connectionspending(void);
void kivserver_serviceconnections(long fromread);
void kivserver_setservice(long (*pending)(void), void (*service)(long fromread));

#ifdef __cplusplus
}
#endif

#endif
