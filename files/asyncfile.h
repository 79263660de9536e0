/*
 * Asynchronous file I/O: one I/O thread serves a ring of 4096 requests in
 * the order they were queued. A caller opens a file, fills a parameter
 * record (read, write, close, get or set the end of file) and queues it;
 * it either returns at once and is called back on the I/O thread, or
 * waits for its own request to be done.
 *
 * Offered to external objects; nothing inside Kiv uses it. The service
 * starts with the first asyncfile_create and is ended by a quit task.
 * Callbacks run on the I/O thread: they hand results on by deferral or
 * queue elements, never touching the user interface. Any thread may queue.
 */
#ifndef KIV_FILES_ASYNCFILE_H
#define KIV_FILES_ASYNCFILE_H

#include <stdint.h>

#include "kernel/kivtypes.h"
#include "files/path.h"
#include "files/sysfile.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Request types. */
enum {
    ASYNCFILE_READ = 1,
    ASYNCFILE_WRITE = 2,
    ASYNCFILE_CLOSE = 3,
    ASYNCFILE_GETEOF = 4,
    ASYNCFILE_SETEOF = 5,
    ASYNCFILE_TERMINATE = 116
};

/* Request flags: the caller waits until the request is done. */
#define ASYNCFILE_FLAG_WAIT 1

/* Requests the ring holds at once; one more is refused. */
#define ASYNCFILE_RING_SIZE 4096

typedef struct _asyncfile {
    sysfile *file;        /* null when not open */
    int32_t flags;        /* the creator's, not read here */
    int32_t permission;   /* as opened */
} t_asyncfile;

struct _asyncfile_params;
typedef void (*asyncfile_callback)(struct _asyncfile_params *p);

/* The layout is seen by externals: every field 64 bits but the two
 * 32-bit words. */
typedef struct _asyncfile_params {
    t_asyncfile *file;
    int32_t requesttype;        /* ASYNCFILE_ types */
    int32_t requestflags;       /* ASYNCFILE_FLAG_WAIT */
    int64_t count;              /* bytes asked for; on return the bytes moved */
    int64_t donecount;          /* set from count after a read or write */
    char *buffer;
    int64_t position;           /* from the start; the end of file for get/set */
    asyncfile_callback callback;/* on the I/O thread once done, or null */
    void *userdata;             /* neither read nor written here */
    int64_t result;             /* the error code, 0 on success */
} t_asyncfile_params;

/* Starts the service on first use, allocates the record, hands it out
 * (*out) and opens the file: permission 2 or 3 creates it with the type
 * (path_createsysfile), any other opens it (path_opensysfile). The open's
 * result as a 16-bit value; -1 when no record could be allocated. A record
 * whose open failed is still handed out, without a file. */
long asyncfile_create(const char *filename, pathid path, long permission, filetype type,
                      t_asyncfile **out, long flags);

/* Set the type and queue: 0 when queued; -1 for a null record, a full
 * ring or a service that is ending. Waits when the record asks to. */
long asyncfile_read(t_asyncfile_params *p);
long asyncfile_write(t_asyncfile_params *p);

/* A waiting close when the record has a file; then frees the record. 0. */
long asyncfile_close(t_asyncfile *f);

/* Waiting requests: the new end; the end into *eof. Their results. */
long asyncfile_seteof(t_asyncfile *f, int64_t eof);
long asyncfile_geteof(t_asyncfile *f, int64_t *eof);

/* Zero-filled records; _default zeroes one; _free frees one. */
t_asyncfile_params *asyncfile_params_new(void);
void asyncfile_params_default(t_asyncfile_params *p);
void asyncfile_params_free(t_asyncfile_params *p);

/* Kept for externals: the function itself; nothing. */
asyncfile_callback asyncfile_callback_new(asyncfile_callback fn);
void asyncfile_callback_free(asyncfile_callback fn);

/* Starts the service once (the I/O thread and its quit task). */
void asyncfile_init(void);

/* Queues a record as it is (its type already set). 0, or -1 (above). */
long asyncfile_makerequest(t_asyncfile_params *p);

/* The quit task: refuses new requests, lets every queued one be carried
 * out (callbacks called) and ends the thread. */
void asyncfile_terminate(void *unused);

/* Test seam: after asyncfile_terminate, starts a new I/O thread and
 * installs its quit task again. */
void asyncfile_restart(void);

#ifdef __cplusplus
}
#endif

#endif
