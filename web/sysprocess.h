/*
 * Operating-system services for externals that run a companion program:
 * named counting semaphores (syssem_), named shared memory (sysshmem_),
 * starting, finding and activating processes (sysprocess_) and a watcher
 * that reports once when a process has ended ("sysprocesswatcher").
 *
 * Every function that takes an out-pointer and a name answers -1 at once,
 * creating nothing, when either is null; otherwise it first sets the
 * out-pointer to null and sets it to the new handle only on success.
 * Results are 0 for success and -1 for failure unless said otherwise.
 * Any thread may call any of them; the names are shared with every
 * process of this user and stay in the system after their handles close.
 */
#ifndef KIV_WEB_SYSPROCESS_H
#define KIV_WEB_SYSPROCESS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *syssem;
typedef struct _sysshmem *sysshmem;
typedef struct _sysprocesswatcher sysprocesswatcher;

/* Bit 0 of the segment flags: open and map read-only. */
#define SYSSHMEM_FLAGS_READONLY 1

/* Removes any semaphore of that name, then creates it anew with the count
 * (permissions 0600: the owner only). The flags are not examined. */
long syssem_create(syssem *handle, const char *name, long flags, long count);
/* syssem_create when create is non-zero, else syssem_open. */
long syssem_new(syssem *handle, const char *name, long create, long flags, long count);
/* Opens an existing semaphore; -1 when there is none. */
long syssem_open(syssem *handle, const char *name, long flags);
/* Null gives 0. The name stays. */
long syssem_close(syssem handle);
/* Blocks until the count is positive and takes one. Null or an
 * interrupted wait: -1. */
long syssem_wait(syssem handle);
/* Takes one from a positive count; -1 at once at 0 (or for null). */
long syssem_trywait(syssem handle);
/* Adds one to the count; -1 for null or on failure. */
long syssem_post(syssem handle);

/* A size above 0 removes any segment of the name and creates it with that
 * size (0600); 0 opens an existing one. The whole size the system reports
 * is mapped shared. Read-only with a size fails (a read-only descriptor
 * cannot be sized). On failure everything obtained is released. */
long sysshmem_alloc(sysshmem *handle, const char *name, long size, long flags);
long sysshmem_open(sysshmem *handle, const char *name, long flags);
/* Unmaps, closes and frees the handle; -1 for null or when unmapping or
 * closing failed. The name stays. */
long sysshmem_close(sysshmem handle);
/* The mapped size (0 for null) and address (null for null). */
unsigned long sysshmem_getsize(sysshmem handle);
void *sysshmem_getptr(sysshmem handle);

/* Starts the program at the path (or, for a folder, its
 * Contents/Linux/<name without suffix>) with the argument text cut into
 * words at blanks, at most SYSPROCESS_MAX_ARGS (the rest is not passed and
 * the console shows "sysprocess_launch: too many arguments, skipping %s").
 * No shell; the child inherits only descriptors 0 to 2. The child's id at
 * once, 0 when there is no program, -1 when it could not be started. */
long sysprocess_launch(const char *path, const char *arguments);
/* 1 while the process runs (a finished child of ours is reaped, not
 * "running" as a zombie), else 0. */
long sysprocess_isrunning(long pid);
/* Raises the top-level window of the process on the X display: 0, or -1
 * without a display or such a window. */
long sysprocess_activate(long pid);
/* The first running process whose executable is the file (or lies inside
 * the bundle folder) at the path; 0 for none or a path that does not
 * exist. */
long sysprocess_getid(const char *path);
long sysprocess_getcurrentid(void);
/* 1 when the X display's active window belongs to this process, else 0. */
long sysprocess_isfront(void);
/* A new text (free with sysmem_freeptr) with the process's executable
 * path, cut before "/Contents/" for a bundle: 0, or -1 for a null
 * out-pointer or an unknown process. */
long sysprocess_getpath(long pid, char **path);
/* 0x1000000 for a process whose executable is 64-bit ELF, else 0. */
long sysprocess_fitsarch(long pid);

/* The most words a launch passes. */
#define SYSPROCESS_MAX_ARGS 8

/* A watcher of the process: calls back(argument) once, on the watcher's
 * own thread, when the process is no longer running (at once for an id
 * that is not running). Free it with object_free, which never waits for
 * the process; a callback that is running is waited for. Null when it
 * cannot be made. */
sysprocesswatcher *sysprocesswatcher_new(long pid, void (*callback)(void *), void *argument);
void sysprocesswatcher_free(sysprocesswatcher *x);
/* Registers "sysprocesswatcher" in "nobox" (attribute "pid"); later calls
 * do nothing. 0. */
long sysprocesswatcher_initclass(void);

#ifdef __cplusplus
}
#endif

#endif
