/*
 * Threads and locks: a thin layer over the host's threads that the kernel
 * and every external use. Threads with priorities from -30 to 30,
 * thread-specific keys, the marks that tell the main, scheduler and audio
 * threads apart, mutexes, condition variables, critical regions (recursive
 * mutexes) and read-write locks of two kinds.
 *
 * Unless a function says otherwise it may be called on any thread, and
 * error codes are those of the host (0 for success).
 */
#ifndef KIV_KERNEL_SYSTHREAD_H
#define KIV_KERNEL_SYSTHREAD_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *kiv_thread;                       /* a thread */
typedef struct kiv_systhread_mutex *kiv_mutex;
typedef struct kiv_systhread_cond *kiv_cond;
typedef struct kiv_systhread_mutex *kiv_critical;  /* a recursive mutex */
typedef struct kiv_systhread_rwlock *kiv_rwlock;
typedef unsigned long kiv_key;

/* The region handle that, like a null handle, names the global timer
 * critical region. */
#define KIV_CRITICAL_GLOBAL ((kiv_critical)(intptr_t)-1)

/* Flags of systhread_mutex_new. */
enum {
    SYSTHREAD_MUTEX_NORMAL = 0,
    SYSTHREAD_MUTEX_ERRORCHECK = 1,
    SYSTHREAD_MUTEX_RECURSIVE = 2
};

/* Kinds of systhread_rwlock_new. */
enum {
    SYSTHREAD_RWLOCK_HOST = 0,  /* the host's read-write lock */
    SYSTHREAD_RWLOCK_LITE = 1   /* spinning lock with an optional time-out */
};

/* ---------------------------------------------------------------- threads */

/* First step of kernel start-up, on the thread that is to be the main
 * thread: makes the thread keys and the global timer critical region,
 * records the main thread and its stack end. Later calls do nothing. */
void systhread_init(void);

/* The global timer critical region: the recursive mutex that
 * critical_enter(NULL) and critical_enter(KIV_CRITICAL_GLOBAL) lock. The
 * global scheduler adopts this region as its timer critical region instead
 * of making one; it is never freed. Made on first use (systhread_init makes
 * it at start-up), so it is valid on any thread at any time. */
kiv_critical systhread_global_critical(void);

/* Starts a thread running entryproc(arg). The stack size and flags are not
 * used. A non-zero priority (-30..30) is applied by the new thread before
 * it calls entryproc; the thread's denormal numbers are flushed to zero.
 * Stores the handle in *thread (when not null). Answers 0, -1 when the
 * start record cannot be allocated, else the host's error (no thread
 * exists then). */
long systhread_create(void *(*entryproc)(void *), void *arg, long stacksize,
                      long priority, long flags, kiv_thread *thread);

/* The start routine of every thread made by systhread_create: frees the
 * start record, sets the priority, flushes denormals, calls the function
 * and, when the thread ran a scheduler, frees its outlet state. Ends the
 * thread with the function's result. */
void *systhread_threadproc(void *startrecord);

/* The calling thread. */
kiv_thread systhread_self(void);

/* Ends the calling thread with the given result. Does not return. */
void systhread_exit(long status);

/* Waits for a thread to end; stores the low 32 bits of its result in
 * *retval when retval is not null. -1 for a null handle. */
long systhread_join(kiv_thread thread, unsigned int *retval);

/* Detaches a thread: its resources go when it ends. */
long systhread_detach(kiv_thread thread);

/* Does nothing; answers 0. Threads end by returning. */
long systhread_terminate(kiv_thread thread);

/* Sleeps milliseconds when positive; n <= 0 sleeps -n microseconds (so 0
 * returns at once). */
void systhread_sleep(long milliseconds);

/* Maps priority -30..30 linearly onto the range of the thread's current
 * scheduling policy (-30 the minimum, 30 the maximum) and applies it. */
long systhread_setpriority(kiv_thread thread, long priority);

/* The thread's priority on the -30..30 scale. A policy whose minimum equals
 * its maximum (the default time-sharing policy) has one level: 0. */
long systhread_getpriority(kiv_thread thread);

/* Bytes of stack of the calling thread: off the main thread the thread's
 * size (512 KB when the host reports 0); on the main thread the process's
 * soft stack limit (8 MB when it cannot be read, is 0 or unlimited). */
long systhread_getstacksize(void);

/* The lowest address the outlet depth guard lets the calling thread's
 * stack reach: the address of a local of this call, minus the stack size,
 * plus a 64 KB reserve. */
void *systhread_getstackbase(void);

/* Off the main thread: records the calling thread's stack end, which marks
 * it as a scheduler thread. Every scheduler run and poll calls it. */
void systhread_timerstacksetup(void);

/* 1 when the calling thread has run a scheduler (has a stack end), else 0. */
short systhread_istimerthread(void);

/* 1 when the caller is the thread that ran systhread_init, else 0. */
short systhread_ismainthread(void);

/* 1 while the calling thread is inside an audio callback, else 0. */
short systhread_isaudiothread(void);

/* Bracket an audio callback on the calling thread; they nest. */
void systhread_markasaudiothread_begin(void);
void systhread_markasaudiothread_end(void);

/* Flushes denormal numbers to zero on the calling thread. */
void systhread_eliminatedenormals(void);

/* Makes a thread-specific key. A destructor is refused: posts the error
 * "systhread_key_create: destructor must be NULL!" and answers -1; a null
 * key pointer answers -1. */
long systhread_key_create(kiv_key *key, void (*destructor)(void *));
long systhread_key_delete(kiv_key key);
long systhread_setspecific(kiv_key key, const void *value);
void *systhread_getspecific(kiv_key key);

/* ---------------------------------------------- mutexes and conditions */

/* Makes a mutex in *pmutex: SYSTHREAD_MUTEX_RECURSIVE, else
 * SYSTHREAD_MUTEX_ERRORCHECK, else plain. Free with systhread_mutex_free.
 * Answers 0, -1 when memory cannot be had, else the host's error. */
long systhread_mutex_new(kiv_mutex *pmutex, long flags);

/* Locks *pmutex, making it first (under one process-wide lock, so two
 * threads racing on a null handle make one mutex) when it is null. For
 * locks made on first use. Answers 0 or the creation or lock error. */
long systhread_mutex_newlock(kiv_mutex *pmutex, long flags);

long systhread_mutex_lock(kiv_mutex pmutex);
long systhread_mutex_unlock(kiv_mutex pmutex);
/* 0 when acquired, else the host's error (busy). */
long systhread_mutex_trylock(kiv_mutex pmutex);
/* Destroys the mutex and frees its block; answers 0. */
long systhread_mutex_free(kiv_mutex pmutex);

/* Makes a condition variable (its timed waits use the monotonic clock).
 * The flags are ignored. */
long systhread_cond_new(kiv_cond *pcond, long flags);
long systhread_cond_free(kiv_cond pcond);
long systhread_cond_wait(kiv_cond pcond, kiv_mutex pmutex);
/* Waits at most the given seconds (not less than 0; more than a 32-bit
 * count of seconds waits one year). Answers 0, or ETIMEDOUT on time-out. */
long systhread_cond_timedwait(kiv_cond pcond, kiv_mutex pmutex,
                              double seconds);
long systhread_cond_signal(kiv_cond pcond);
long systhread_cond_broadcast(kiv_cond pcond);

/* ------------------------------------------------------ critical regions */

/* Makes a recursive mutex in *pcritical; a null pointer does nothing. */
void critical_new(kiv_critical *pcritical);
/* Lock, unlock and try: null and KIV_CRITICAL_GLOBAL name the global timer
 * critical region. tryenter answers 0 when entered. */
long critical_enter(kiv_critical critical);
long critical_exit(kiv_critical critical);
long critical_tryenter(kiv_critical critical);
/* Frees a region made by critical_new; null and KIV_CRITICAL_GLOBAL do
 * nothing (the global region is never freed). Answers 0. */
long critical_free(kiv_critical critical);

/* ----------------------------------------------------- read-write locks */

/* Makes a read-write lock of the given kind in *plock: SYSTHREAD_RWLOCK_HOST
 * (-1 and nothing stored when the host refuses) or SYSTHREAD_RWLOCK_LITE
 * (spin time 0: wait without limit). Any other kind: -1. */
long systhread_rwlock_new(kiv_rwlock *plock, long kind);

/* Each calls the operation of the lock's kind; 0 or -1 (-1 for a null
 * lock). A lite lock whose spin time is positive gives up after that many
 * milliseconds with -1, leaving the lock as it was (do not unlock it). */
long systhread_rwlock_rdlock(kiv_rwlock lock);
long systhread_rwlock_tryrdlock(kiv_rwlock lock);
long systhread_rwlock_rdunlock(kiv_rwlock lock);
long systhread_rwlock_wrlock(kiv_rwlock lock);
long systhread_rwlock_trywrlock(kiv_rwlock lock);
long systhread_rwlock_wrunlock(kiv_rwlock lock);
/* Releases the lock's resources and frees the record. */
long systhread_rwlock_free(kiv_rwlock lock);
/* Spin time in milliseconds of a lite lock; -1 for a host lock. */
long systhread_rwlock_setspintime(kiv_rwlock lock, double spintime_ms);
long systhread_rwlock_getspintime(kiv_rwlock lock, double *spintime_ms);

/* The host kind's operations (host results). The free destroys the host
 * lock but does not free the record. */
long systhread_pthread_rwlock_rdlock(kiv_rwlock lock);
long systhread_pthread_rwlock_tryrdlock(kiv_rwlock lock);
long systhread_pthread_rwlock_rdunlock(kiv_rwlock lock);
long systhread_pthread_rwlock_wrlock(kiv_rwlock lock);
long systhread_pthread_rwlock_trywrlock(kiv_rwlock lock);
long systhread_pthread_rwlock_wrunlock(kiv_rwlock lock);
long systhread_pthread_rwlock_free(kiv_rwlock lock);

/* The lite kind's operations (0 or -1; -1 for a null lock). Readers never
 * touch the writer mutex; writers exclude each other through it. A reader
 * that meets a writer steps aside until the writer is gone, so a reader and
 * a writer arriving together never wait on each other. The free releases
 * the writer mutex but does not free the record. */
long systhread_lite_rwlock_rdlock(kiv_rwlock lock);
long systhread_lite_rwlock_tryrdlock(kiv_rwlock lock);
long systhread_lite_rwlock_rdunlock(kiv_rwlock lock);
long systhread_lite_rwlock_wrlock(kiv_rwlock lock);
long systhread_lite_rwlock_trywrlock(kiv_rwlock lock);
long systhread_lite_rwlock_wrunlock(kiv_rwlock lock);
long systhread_lite_rwlock_free(kiv_rwlock lock);
long systhread_lite_rwlock_setspintime(kiv_rwlock lock, double spintime_ms);
/* -1 for a null pointer. */
long systhread_lite_rwlock_getspintime(kiv_rwlock lock, double *spintime_ms);

#ifdef __cplusplus
}
#endif

#endif
