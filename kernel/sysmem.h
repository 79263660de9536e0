/*
 * Memory: tagged blocks (sysmem_newptr and its family), relocatable handles
 * (sysmem_newhandle and its family) and the fixed-granularity pools for
 * small records (memoryheap_new, getbytes16).
 *
 * Blocks and handles may be used on any thread (they rely on the system
 * allocator); the pools take one shared lock.
 */
#ifndef KIV_KERNEL_SYSMEM_H
#define KIV_KERNEL_SYSMEM_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ----------------------------------------------------------------- blocks */

/* Tags in the header before every block: 'LARG' for blocks made here; the
 * free also accepts 'SMAL'. A freed block's tag is 0. */
#define SYSMEM_TAG_LARG 0x4C415247
#define SYSMEM_TAG_SMAL 0x534D414C

/* A new block of size bytes (contents undefined), or null for size 0. When
 * memory cannot be had (or the size is negative) writes "sysmem_newptr:
 * unable to allocate block of size %d!\n" to the system log and answers
 * null. Free with sysmem_freeptr. */
void *sysmem_newptr(long size);
void *sysmem_newptr_imp(long size);
/* The same, filled with zeros. */
void *sysmem_newptrclear(long size);

/* The size a block was made with; 0 for null. */
long sysmem_ptrsize(void *ptr);

/* Frees a block made by sysmem_newptr. Null does nothing. A pointer whose
 * header does not carry a valid tag (never a block, or already freed) is
 * not freed: "sysmem_freeptr: trying to free bad ptr %p\n" goes to the
 * system log. */
void sysmem_freeptr(void *ptr);
void sysmem_freeptr_imp(void *ptr);

/* A new block of newsize bytes holding the first min(old, new) bytes of
 * ptr (null counts as a block of size 0). The old block is freed in every
 * case, also when the new one cannot be had (the answer is then null and
 * the contents are lost): replace your only pointer with the answer. */
void *sysmem_resizeptr(void *ptr, long newsize);
/* sysmem_resizeptr, with the bytes beyond the old size zeroed. */
void *sysmem_resizeptrclear(void *ptr, long newsize);

/* Copies bytes from src to dst (the areas may overlap); answers dst. */
void *sysmem_copyptr(const void *src, void *dst, long bytes);

/* Calls the class's free function on ptr when the class has one (c may be
 * null), then frees the block with sysmem_freeptr. */
void freeraw(void *ptr, kivclass *c);

/* ---------------------------------------------------------------- handles */

/* A relocatable block: a pointer to a master pointer that points to the
 * contents. The contents may move when the handle is resized; *h is always
 * their current address (null while the handle is empty). */
typedef char **kiv_handle;

/* The state bit that marks a locked handle. */
#define SYSMEM_HANDLE_LOCKED 0x80

/* A new handle of size bytes, or null when memory cannot be had. Free with
 * sysmem_freehandle. */
kiv_handle sysmem_newhandle(long size);
/* The same, zero-filled; left unlocked. */
kiv_handle sysmem_newhandleclear(long size);
/* Resizes keeping the first min(old, new) bytes. Answers 0, -2 for a null
 * handle or negative size, -4 when memory cannot be had (the handle is then
 * unchanged). */
long sysmem_resizehandle(kiv_handle h, long size);
/* Bytes held; 0 for null. */
long sysmem_handlesize(kiv_handle h);
/* Frees the handle and its contents; null does nothing. */
void sysmem_freehandle(kiv_handle h);
/* Answers 1 when the handle was locked, else 0; then locks it (lock
 * non-zero) or unlocks it. */
long sysmem_lockhandle(kiv_handle h, long lock);
void sysmem_hlock(kiv_handle h);
void sysmem_hunlock(kiv_handle h);
/* Appends count bytes to the handle. -1 when bytes or h is null or count is
 * 0; the resize error when it cannot grow. The bytes must not lie inside
 * the handle. */
long sysmem_ptrandhand(void *bytes, kiv_handle h, long count);
/* Inserts count bytes before the handle's contents (same failures). */
long sysmem_ptrbeforehand(void *bytes, kiv_handle h, long count);
/* Appends a zero-terminated text with its zero; when the handle already
 * ends in a zero, the text starts on it. -1 for null text or handle. */
long sysmem_appendtextptrtohand(const char *text, kiv_handle h);
/* Makes sure the handle ends in a zero byte (grows it by one when it is
 * empty or its last byte is not 0). 0, or -1 for null or when it cannot
 * grow. */
long sysmem_nullterminatehandle(kiv_handle h);

/* Older names: sysmem_newhandle, sysmem_freehandle, and a resize that
 * answers 0 or -1. */
kiv_handle newhandle(long size);
void disposhandle(kiv_handle h);
long growhandle(kiv_handle h, long size);

/* ------------------------------------------------------------------ pools */

/* A pool of small records carved from chunks, with one free list per size
 * class. Field order is part of the external interface. */
typedef struct memoryheap {
    char *position;     /* next free byte of the current chunk */
    char *chunk;        /* raw allocation of the first chunk */
    char *end;          /* end of the current chunk */
    char *lowwater;     /* end - 1024: past it with no spare, memory is low */
    char *spare;        /* aligned chunk ready for when this one is full */
    void **freelists;   /* count lists of freed records, linked by first word */
    long chunksize;
    long granularity;   /* a power of two */
    long count;         /* number of size classes */
    long largemask;     /* 1 - granularity * count */
    long fb;            /* bytes freed (statistics) */
    long gb;            /* bytes got (statistics) */
    long shift;         /* log2 of granularity */
} memoryheap;

/* Set (to 1) when a pool has no spare chunk and a request would pass its
 * low-water mark; the loader reads it. */
extern short g_kiv_memislow;

/* The two pools made by utils_init: granularity 8 (made and reported,
 * never used) and granularity 16 (serves getbytes16). */
extern memoryheap *s_util_heap_kiv_mem;
extern memoryheap *s_util_heap_kiv_16mem;

/* Kernel start-up step: makes the two pools. Later calls do nothing. */
void utils_init(void);

/* A pool with its first chunk allocated, or null when memory cannot be
 * had. Pools are never freed and never give chunks back. */
memoryheap *memoryheap_new(long chunksize, long granularity, long count, long shift);
/* Allocates the spare chunk when the pool has none. */
void memoryheap_poll(memoryheap *heap);
/* A record of at least size bytes (raised to a multiple of the
 * granularity, at least one granule): a freed record of the same size class
 * when there is one, else carved from the current chunk; sizes of
 * granularity * count and more come from sysmem_newptr. Null when memory
 * cannot be had. */
void *memoryheap_getbytes(memoryheap *heap, long size);
/* Gives a record back: it goes on the free list of its size class (size as
 * given to memoryheap_getbytes), or to sysmem_freeptr when it was large.
 * Null does nothing. */
void memoryheap_freebytes(memoryheap *heap, void *ptr, long size);

/* sysmem_newptr / sysmem_freeptr under older names; null for size 0. */
void *getbytes(long size);
void freebytes(void *ptr, long size);
/* memoryheap_getbytes / memoryheap_freebytes of the sixteen-byte pool. */
void *getbytes16(long size);
void freebytes16(void *ptr, long size);

/* Posts the two pools' counters; utils_resetcount zeros them. */
void utils_report(void);
void utils_resetcount(void);

#ifdef __cplusplus
}
#endif

#endif
