/*
 * Open file handles and tool files.
 *
 * Every read and write of file contents goes through a sysfile: a handle
 * on a file's data, on a window of a file (a sub-file), or on a block of
 * memory read and written like a file. Handles on files are made by the
 * open and create operations of files/fileops.h; handles on memory by
 * sysfile_openhandle and sysfile_openptrsize. On top of handles: whole
 * reads into memory, text reads and writes with line-break and encoding
 * conversion, and a copy loop.
 *
 * Linux files have no resource forks: the resource-file flags below are
 * never set by Kiv, and the resource-fork operations do not exist.
 *
 * A handle is used by one thread at a time; nothing here is locked.
 *
 * A toolfile is a small byte-buffered reader and writer over a file or a
 * memory handle (class "toolfile" in "box"), freed with object_free.
 */
#ifndef KIV_FILES_SYSFILE_H
#define KIV_FILES_SYSFILE_H

#include "files/path.h"
#include "kernel/sysmem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* sysfile flags. */
enum {
    SYSFILE_SUBFILE = 0x1,          /* reads, positions and the length are confined to a window */
    SYSFILE_RESOURCE_HANDLE = 0x4,  /* (not used on Linux) */
    SYSFILE_RESOURCE_FILE = 0x8,    /* (not used on Linux) */
    SYSFILE_NOTHING_TO_CLOSE = 0x10, /* a collective volume: no file behind the handle */
    SYSFILE_CALLERS_MEMORY = 0x20,  /* the memory is the caller's: not freed at close */
    SYSFILE_POINTER = 0x40,         /* the memory is a plain block, held in a holder */
    SYSFILE_WRITABLE = 0x80,        /* the memory may be written */
    SYSFILE_GROWABLE = 0x100,       /* writes past the end grow the memory; cut to length at close */
    SYSFILE_FREE_ANYWAY = 0x200,    /* with SYSFILE_CALLERS_MEMORY: free it at close after all */
    SYSFILE_LEAVE_MEMORY = 0x400    /* leave the memory untouched at close */
};

/* Text flags of sysfile_readtextfile and sysfile_writetextfile. When
 * several break flags are set the first of 1, 2, 4, 8 wins; "\n" is used
 * when a conversion is asked for and none is set. */
enum {
    SYSFILE_TEXT_NATIVE_BREAKS = 0x1,   /* "\n" */
    SYSFILE_TEXT_CR_BREAKS = 0x2,       /* "\r" */
    SYSFILE_TEXT_CRLF_BREAKS = 0x4,     /* "\r\n" */
    SYSFILE_TEXT_LF_BREAKS = 0x8,       /* "\n" */
    SYSFILE_TEXT_KEEP_ENCODING = 0x100, /* reading: no encoding conversion */
    SYSFILE_TEXT_ZERO_TERMINATE = 0x200 /* reading: a zero byte after the text */
};

/* The result of a read that met the end of a file or sub-file. */
#define SYSFILE_ERR_EOF (-39)

/* Single system calls move at most this many bytes (the original
 * platform's 32-bit byte counts). */
#define SYSFILE_MAX_CALL_BYTES 4294967295LL

/* Positioning modes of sysfile_setpos. */
enum {
    SYSFILE_FROMSTART = 1,
    SYSFILE_FROMEOF = 2,
    SYSFILE_FROMMARK = 3
};

/* An open handle (owned by its opener until sysfile_close). */
typedef struct sysfile {
    int32_t refnum;      /* the file descriptor; -1 for memory; the volume with SYSFILE_NOTHING_TO_CLOSE */
    uint32_t flags;      /* SYSFILE_ flags */
    int64_t start;       /* the window's first byte (sub-file) or the data's offset in the memory */
    int64_t length;      /* the window's length (sub-file) or the memory's logical length */
    int64_t position;    /* memory: the next byte's offset from start */
    kiv_handle memory;   /* memory handles: the handle, or the holder of a plain block */
    object *attached;    /* told "fclose" when the handle closes; may be null */
} sysfile;

/* ---- handles ------------------------------------------------------------ */

/* Closes the handle and frees the record: memory is cut to its logical
 * length when growable (unless SYSFILE_LEAVE_MEMORY) and freed unless it
 * is the caller's; a file is closed (nothing for SYSFILE_NOTHING_TO_CLOSE).
 * Then the attached object's "fclose" method is called without arguments.
 * 0, or -1 when closing the file failed. Null does nothing (-1). */
long sysfile_close(sysfile *f);

/* Attaches an object told "fclose" at close (null: none). */
long sysfile_setobject(sysfile *f, object *o);

/* Reads up to *count bytes into dst; *count becomes the number read.
 * Memory: cut to what lies between the position and the length, 0 also
 * at the end. A file or sub-file: SYSFILE_ERR_EOF when the end is met, also
 * after some bytes (which are delivered); -1 on another error; a read that
 * would pass a sub-file's end is cut to it. */
long sysfile_read(sysfile *f, int64_t *count, void *dst);
/* As sysfile_read; files are read without keeping the data in the cache. */
long sysfile_readnocache(sysfile *f, int64_t *count, void *dst);

/* Writes *count bytes from src at the position; *count becomes the number
 * written. Memory: -1 unless writable; past the length a growable handle
 * grows (to twice the new length when it must be resized; -1 when it
 * cannot), other memory takes what fits. -1 for a sub-file and on a write
 * error. */
long sysfile_write(sysfile *f, int64_t *count, const void *src);
/* As sysfile_write; the data is not kept in the cache. */
long sysfile_writenocache(sysfile *f, int64_t *count, const void *src);

/* The length: the memory's or window's, or the file's size. 0, or -1 (the
 * 32-bit form then writes 0). */
long sysfile_geteof(sysfile *f, long *length);
long sysfile_geteof_64(sysfile *f, int64_t *length);

/* Sets the length. Memory: the logical length (-1 when it exceeds the
 * memory's size), and the position is pulled back to it; a file: its
 * size. 0 or -1. */
long sysfile_seteof(sysfile *f, long length);
long sysfile_seteof_64(sysfile *f, int64_t length);

/* The position, relative to the window's start for sub-files. 0 or -1. */
long sysfile_getpos(sysfile *f, long *position);
long sysfile_getpos_64(sysfile *f, int64_t *position);

/* Moves the position. Memory and sub-files stay inside their window:
 * SYSFILE_FROMSTART the offset limited to 0..length; SYSFILE_FROMEOF the
 * end plus a negative offset (the end for others), never before the
 * start; SYSFILE_FROMMARK nothing at or past the end, else the position
 * plus the offset limited to the window; other modes nothing. Files: mode
 * 0 nothing, 2 from the end, 3 from the position, others from the start.
 * 0, or -1 (a file position that would be negative). */
long sysfile_setpos(sysfile *f, long mode, long offset);
long sysfile_setpos_64(sysfile *f, long mode, int64_t offset);

/* The position in the whole file (memory: start + position). 0 or -1. */
long sysfile_getrawpos(sysfile *f, int64_t *position);
long sysfile_setrawpos(sysfile *f, int64_t position);

/* Makes the handle a window of length bytes at start of its file and moves
 * to the window's start. On a memory handle the window is taken inside
 * the memory (start and length within its size, position 0). 0 or -1. */
long sysfile_subfile(sysfile *f, int64_t start, int64_t length);

/* Reads the whole length, from the start, into a new handle (freed with
 * sysmem_freehandle) / a new block (sysmem_freeptr). 0, -1 when it cannot
 * be made, or the read's error (nothing made). */
long sysfile_readtohandle(sysfile *f, kiv_handle *out);
long sysfile_readtoptr(sysfile *f, char **out);

/* Copies count bytes (0: the source's whole length) from the source's
 * position to the destination's, in chunks of 4096, stopping early when
 * a read yields nothing; then sets the destination's length at its
 * position. 0, or the error of a read or write that failed (the copy
 * stops there). */
long sysfile_spoolcopy(sysfile *src, sysfile *dst, long count);
long sysfile_spoolcopy_64(sysfile *src, sysfile *dst, int64_t count);

/* Reads text into the handle (sized to fit), converting line breaks when a
 * break flag is set (a "\r\n" pair, a lone "\r" and a lone "\n" each
 * become the chosen break). The length limit (0: none) applies when no
 * break is converted; with a break flag the whole file is read. Unless
 * SYSFILE_TEXT_KEEP_ENCODING, the text is brought to UTF-8 first: a UTF-8
 * byte-order mark is removed, other encodings (UTF-16 with or without a
 * mark, Mac Roman) are converted and lose their mark. With
 * SYSFILE_TEXT_ZERO_TERMINATE a zero byte follows the text (not counted
 * as text, but part of the handle). 0; -1 for binary data or a failed
 * conversion (the raw bytes are left in the handle) or a failed read or
 * resize; 0 for null arguments. The handle's lock state is kept. */
long sysfile_readtextfile(sysfile *f, kiv_handle h, long maxlen, long flags);

/* The reading and line-break part of sysfile_readtextfile, without
 * encoding conversion. */
long sysfile_readtextfile_low(sysfile *f, kiv_handle h, long maxlen, long flags);

/* Writes the handle's text (a last byte of 0 is not written), converting
 * each "\n", "\r" and "\r\n" to the chosen break when any flag is set, and
 * sets the file's length at the position after the last byte. 0; -1 on a
 * write error; 0 for null arguments. */
long sysfile_writetextfile(sysfile *f, kiv_handle h, long flags);

/* A handle reading and writing the memory handle (flags plus
 * SYSFILE_CALLERS_MEMORY; length the handle's size; position 0). 0 with
 * *out set, or -1. */
long sysfile_openhandle(kiv_handle h, long flags, sysfile **out);

/* A handle on a plain block of size bytes (flags plus SYSFILE_POINTER).
 * The block is freed (sysmem_freeptr) at close unless SYSFILE_CALLERS_MEMORY
 * is given without SYSFILE_FREE_ANYWAY. -1 (no handle) with
 * SYSFILE_GROWABLE, a null block or a negative size. */
long sysfile_openptrsize(char *p, int64_t size, long flags, sysfile **out);

/* ---- tool files ---------------------------------------------------------- */

/* Size of a tool file's buffer. */
#define TOOLFILE_BUFSIZE 512

typedef struct toolfile {
    object ob;
    sysfile *file;          /* null for a memory tool file */
    short atend;
    short writing;          /* set when made for writing */
    pathid path;            /* the folder of the file */
    char *current;          /* the next byte in the buffer (or the memory) */
    char *readend;          /* the end of the readable bytes */
    char *bufend;           /* the end of the buffer (writing) */
    char buffer[TOOLFILE_BUFSIZE];
    short writeerror;       /* -1 after a failed write */
    short readerror;
    kiv_handle memory;      /* the memory read from (memory tool files) */
    short savedlock;        /* the memory's lock state before the tool file took it */
    short nofile;           /* set for memory tool files */
    int64_t version;        /* recorded by toolfile_check */
    short ownsmemory;       /* the memory was made by toolfile_burp */
} toolfile;

/* Registers the class "toolfile" in "box" (once). Main thread. */
long toolfile_initclass(void);

/* Type 0: opens the file for reading; else creates it (emptied) for
 * writing. Null on failure. */
toolfile *toolfile_new(const char *name, pathid path, filetype type);

/* A reading tool file over the first size bytes of the handle (the
 * handle's size when smaller), which stays locked until the tool file is
 * freed and stays the caller's. Null on failure. */
toolfile *toolfile_fromhandle(kiv_handle h, long size);

/* The next byte (0 to 255), or -1 at the end. */
long toolfile_getc(toolfile *t);

/* Reads up to count bytes; the number read (fewer only at the end). */
long toolfile_fread(toolfile *t, void *buf, long count);

/* Stores one byte, writing a full buffer first: 0, or -1 when that write
 * failed (the byte is not stored and the write-error flag is set). */
long toolfile_putc(toolfile *t, long c);

/* The number of bytes stored before a failure (count when all). */
long toolfile_fwrite(toolfile *t, const void *buf, long count);

/* Writes the buffered bytes of a writing tool file. 0, or the write's
 * error (the write-error flag is set). */
long toolfile_flush(toolfile *t);

/* Moves to an offset from the start (a writing tool file is flushed
 * first); clears the at-end and read-error flags. */
void toolfile_seek(toolfile *t, long offset);

/* The write-error flag (0 or -1). */
long toolfile_error(toolfile *t);

/* The file's length, or the memory handle's size. */
long toolfile_length(toolfile *t);

/* Reads the rest of the file (from the next unread byte) into a new
 * handle, closes the file and goes on reading from that handle; writing
 * is switched off. The handle is freed with the tool file (or by
 * toolfile_freedata). 0 or -1 (nothing changed). */
long toolfile_burp(toolfile *t);

/* Unlocks and frees the memory handle. */
void toolfile_freedata(toolfile *t);

/* Records the header version: 0 for versions 2 and 3, else 1. */
long toolfile_check(toolfile *t, int64_t version);

/* The class's free method: flushes and closes a writing tool file,
 * restores the memory handle's lock state, closes a reading file. */
void toolfile_free(toolfile *t);

#ifdef __cplusplus
}
#endif

#endif
