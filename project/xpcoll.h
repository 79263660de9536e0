/*
 * Collectives: single files holding many files (patchers, media, external
 * bundles), read and written as big-endian chunks.
 *
 * File layout:
 *   header     "kv@c", size 16, the directory's offset as 64 bits
 *   entry data the bytes of each entry back to back from offset 16, no
 *              padding (the directory says where each lies)
 *   directory  "dlst" holding one "dire" per entry, each a run of
 *              sub-chunks: value chunks (tag, size 12, 32 bits) and string
 *              chunks (tag, size, the bytes, a NUL, zero padding to 4)
 * A chunk's size counts its own 8 header bytes. Entry offsets and sizes
 * are 32 bits ("of32", "sz32"): a collective never passes 4 GB of data.
 *
 * This header is the format with the object it reads into and writes
 * from: the collective ("xpcoll") with its entry list and file handle,
 * and the entry ("xpcentry"). Opening collectives as volumes of the file
 * lookup, loading and asset copying build on it elsewhere.
 *
 * Main thread.
 */
#ifndef KIV_PROJECT_XPCOLL_H
#define KIV_PROJECT_XPCOLL_H

#include "data/linklist.h"
#include "files/path.h"
#include "files/sysfile.h"
#include "kernel/clock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* File types: a collective file, and two types read the same way when a
 * collective is made on an open handle of memory. */
#define XPCOLL_TYPE_FILE ((filetype)0x6b764063)   /* 'kv@c' */
#define XPCOLL_TYPE_KIVC ((filetype)0x6b697663)   /* 'kivc' */
#define XPCOLL_TYPE_FROZEN ((filetype)0x6b766672) /* 'kvfr' */

/* Entry types with a meaning here. */
#define XPCENTRY_TYPE_BUNDLE ((filetype)0x6b765854) /* 'kvXT', an external bundle */
#define XPCENTRY_TYPE_XCFM ((filetype)0x7863666d)   /* 'xcfm', an old name of ... */
#define XPCENTRY_TYPE_KVXF ((filetype)0x6b765846)   /* ... 'kvXF', read in its place */
#define XPCENTRY_TYPE_RSRC ((filetype)0x72737263)   /* 'rsrc' */

/* Entry flags ("flag"). */
enum {
    XPCENTRY_FLAG_LOAD = 0x01,        /* loaded when the collective loads */
    XPCENTRY_FLAG_HIDDEN = 0x02,      /* never found by name (every entry with a resource type) */
    XPCENTRY_FLAG_RESOURCE = 0x04,    /* stood for a resource of an old resource-fork collective */
    XPCENTRY_FLAG_ASSET = 0x08,       /* copied out when the collective opens */
    XPCENTRY_FLAG_MAIN = 0x10,        /* found by a lookup without a name */
    XPCENTRY_FLAG_LOWPRIORITY = 0x20  /* a file of the same name on disk wins */
};

/* Names and lookup keys hold at most this many bytes; a longer name in a
 * file marks it damaged, and the writer refuses one. */
#define XPCOLL_MAX_NAME 511

/* The folder id of a collective held in a memory image. */
#define XPCOLL_FOLDER_MEMORY 32767

/* A new entry's merge action: the collective's copy is used. */
#define XPCENTRY_MERGE_USECOLLECTIVE 2

struct _xpcoll;

/* One entry. Symbols are interned; a field not in the file is 0 or null. */
typedef struct _xpcentry {
    object ob;
    struct _xpcoll *owner;    /* the collective holding the entry */
    symbol *key;              /* the name with ASCII letters lowered; null without a name */
    uint32_t offset;          /* "of32" */
    filetype type;            /* "type" */
    uint32_t size;            /* "sz32" */
    filetype restype;         /* "rsrc" */
    symbol *resname;          /* "rnam" */
    uint32_t flags;           /* "flag": XPCENTRY_FLAG_ bits */
    short resid;              /* "rsid" */
    uint32_t version;         /* "vers" */
    symbol *author;           /* "auth" */
    filetype creator;         /* "crea" */
    uint32_t creatorversion;  /* "cvrs" */
    uint32_t compression;     /* "comp": kept, never interpreted */
    uint32_t checksum;        /* "cksm": kept, never verified */
    symbol *name;             /* "fnam" as written, with its case; null without one */
    uint32_t moddate;         /* "mdat": seconds since 1904 */
    /* merge state */
    pathid diskpath;          /* folder of the same file found on disk, 0 when none */
    uint32_t diskmoddate;
    uint32_t disksize;
    long mergeaction;         /* XPCENTRY_MERGE_USECOLLECTIVE for a new entry */
} _xpcentry;

/* A collective. The fields up to temppath are those every collective has;
 * the rest is the reader's and writer's working state. */
typedef struct _xpcoll {
    object ob;
    symbol *name;             /* the file name, or the name a writer was given */
    _linklist *entries;       /* the entries in directory order; owned */
    short volume;             /* 0 for a collective being written */
    pathid folder;            /* the file's folder; XPCOLL_FOLDER_MEMORY for an image */
    sysfile *file;            /* the collective file or memory image; owned */
    long resfile;             /* always 0: Linux files have no resource fork */
    short loading;
    int64_t refcount;
    object *client;
    method clientfn;
    uint64_t flags;           /* 0x01: hidden from lookups by name */
    int64_t conflicts;
    int64_t unresolved;
    int64_t stale;            /* starts at 1 */
    kiv_clock *expiry;
    pathid temppath;          /* this collective's temporary folder, 0 when none */
    filetype sourcetype;      /* the type the file was opened as; 0 counts as 'kv@c' */
    long writeerror;          /* writer: non-zero once any write failed */
    symbol *target;           /* writer by name: the file the build replaces */
    symbol *tempname;         /* writer by name: the file written meanwhile */
    const char *damage;       /* reader: why the file reads as damaged, or null */
    short ownvolume;          /* 1 when the volume was taken from the volume table */
    symbol *tempfolder;       /* system path of temppath, removed with the collective */
    long codeanswer;          /* its compiled objects: 0 not asked yet, 1 load, -1 refused */
} _xpcoll;

/* ---- the object -------------------------------------------------------- */

/* Makes the classes "xpcoll" and "xpcentry" (namespace nobox), once. */
void xpcoll_initclasses(void);

/* A new collective on the handle (owned from now on, may be null) with
 * that name (null: the empty symbol), folder and volume, and no entries.
 * Null when memory fails. Free with object_free, which frees the entries
 * and closes the handle. */
_xpcoll *xpcoll_new(const char *name, pathid folder, sysfile *file, short volume);

/* The class's free method (object_free calls it). A writer freed before
 * xpcoll_endwrite removes its temporary file: the target stays as it was. */
void xpcoll_free(_xpcoll *x);

/* Closes the file handle (its memory image is released with it). 0 or
 * the close's error. */
long xpcoll_closefile(_xpcoll *x);

/* A new entry owned by no collective yet: merge action
 * XPCENTRY_MERGE_USECOLLECTIVE, every other field 0. */
_xpcentry *xpcentry_new(void);

/* Sets an entry's name and its lookup key (ASCII letters lowered). */
void xpcentry_setname(_xpcentry *e, symbol *name);

/* The first entry, hidden ones skipped, whose key equals the name with
 * ASCII letters lowered; with a null name the first entry flagged
 * XPCENTRY_FLAG_MAIN. With a non-zero type the type must match too.
 * Null when none. */
_xpcentry *xpcoll_getnamedentry(_xpcoll *x, const char *name);
_xpcentry *xpcoll_gettypenamedentry(_xpcoll *x, const char *name, filetype type);

/* Every entry, hidden ones included, whose key contains text: *out a new
 * block (sysmem_freeptr) of *count entries; no block and 0 for no match.
 * 0, or -1 for bad arguments or no memory. */
long xpcoll_getmatchingentries(_xpcoll *x, const char *text, _xpcentry ***out, long *count);

/* A read-only handle on the entry's bytes: a window of the memory image,
 * or the collective file opened again by name and folder and confined to
 * the entry. The handle holds one reference on the collective (the expiry
 * clock stops), released when the caller closes it: closing the last
 * reference of a collective from a file frees it. 0, or -1. */
long xpcoll_openentry(_xpcoll *x, _xpcentry *e, sysfile **out);

/* The debug listing of the directory reader (to the system log): on when
 * non-zero. */
void xpcoll_setdebug(long on);
long xpcoll_getdebug(void);

/* ---- writing ----------------------------------------------------------- */

/* Starts a new collective file named name in the folder. The bytes go to a
 * temporary file beside it; the named file is replaced only when
 * xpcoll_endwrite succeeds, so a failed build leaves an older file whole.
 * 0 with *out the collective (volume 0), or -1 after posting "%s: can't
 * create file error %d" (name, error) or "%s: unsafe name in collective,
 * skipped" for a name that is no file name. */
long xpcoll_beginwrite(const char *name, pathid path, _xpcoll **out);

/* Starts a collective on an open, writable handle (owned by the collective
 * from now on): empties it and writes the header with offset 0. 0 with
 * *out, or -1 (the handle is then still the caller's). */
long xpcoll_beginwritetofilehandle(const char *name, pathid path, sysfile *file,
                                   _xpcoll **out);

/* Appends the handle's bytes as a new entry at the end of what is written
 * (flags gain XPCENTRY_FLAG_HIDDEN when restype is non-zero; resid is kept
 * as 16 bits). The entry, or null when refused: a write that fails, a name
 * longer than XPCOLL_MAX_NAME, or data that would end past 4 GB ("%s:
 * collective would exceed 4 GB", nothing written). A refusal fails the
 * whole build: xpcoll_endwrite will answer -1. */
_xpcentry *xpcoll_addhandle(_xpcoll *x, kiv_handle h, const char *name, filetype type,
                            filetype restype, long resid, long flags, uint32_t moddate);

/* Appends the source's bytes from its position to its end, as
 * xpcoll_addhandle (resource type and id 0). The 4 GB check is made on the
 * sizes before anything is copied. */
_xpcentry *xpcoll_addfilehandle(_xpcoll *x, const char *name, sysfile *src, filetype type,
                                uint32_t moddate, long flags);

/* Writes the directory, points the header at it and closes the file; a
 * collective begun by name is then synced and renamed over its target.
 * 0, or -1 after posting "%s: error writing collective" when any write of
 * the build failed (the target is then as it was). The caller frees the
 * collective either way. */
long xpcoll_endwrite(_xpcoll *x);

/* Building blocks of the writer; each answers 0 or -1 and marks the build
 * failed on -1. */
typedef long (*xpcoll_chunkbody)(_xpcoll *x, void *arg);
long xpcoll_writechunkheader(_xpcoll *x, uint32_t tag, uint32_t size);
long xpcoll_writechunk(_xpcoll *x, uint32_t tag, xpcoll_chunkbody body, void *arg);
long xpcoll_writechunk32bit(_xpcoll *x, uint32_t tag, uint32_t value);
long xpcoll_writechunkstring(_xpcoll *x, uint32_t tag, const char *text);
long xpcoll_writeheader(_xpcoll *x, uint64_t directory);
long xpcoll_writedirectory(_xpcoll *x);
long xpcoll_writedirchunk(_xpcoll *x, void *unused);
long xpcoll_writeentry(_xpcoll *x, void *entry);
long xpcoll_writedirentry(_xpcoll *x, void *entry);

/* ---- reading ----------------------------------------------------------- */

/* One chunk being read: a top-level chunk owns a copy of its data; a
 * nested one points into its parent's. */
typedef struct xpcchunk {
    struct xpcchunk *parent;
    unsigned char *data;
    uint32_t size;            /* as in the file, the 8 header bytes included */
    uint32_t tag;
    int64_t filepos;          /* top level: where the data lies in the file */
    uint32_t readpos;         /* within the data */
} xpcchunk;

/* Fills the collective's entries from its directory. 0, or -1 for a file
 * whose directory chunk is not "dlst", a damaged file (posted as "%s:
 * damaged collective (%s)" with the reason), or a collective opened as
 * another type than 'kv@c' ("%s: not a collective"); a failure adds no
 * entry. A read error of the file answers its error. */
long xpcoll_loaddirectory(_xpcoll *x);

/* Reads the first chunk, whatever its tag, and its first 8 data bytes as
 * the directory offset. 0, or -1 (a damaged or short header). */
long xpcoll_readheader(_xpcoll *x, uint64_t *offset);

/* The next chunk: from the file at its position (parent null) or from the
 * parent at its read position. 0 with *out filled; -1 at the end, or for a
 * chunk that does not fit its parent or the file, or a size below 8 (then
 * x->damage says why). Free with xpcoll_freechunk. */
long xpcoll_getchunk(_xpcoll *x, xpcchunk *parent, xpcchunk *out);
void xpcoll_freechunk(xpcchunk *c);

/* Values at the chunk's read position, advancing it: 0, or -1 when fewer
 * bytes are left. xpcoll_get32bit reads from the chunk, or from the file
 * at its position when the chunk is null. */
long xpcoll_getchunk32bit(xpcchunk *c, uint32_t *out);
long xpcoll_getchunk64bit(xpcchunk *c, uint64_t *out);
long xpcoll_get32bit(_xpcoll *x, xpcchunk *c, uint32_t *out);

/* The string at the read position into out (XPCOLL_MAX_NAME + 1 bytes),
 * advancing past its NUL and padding; in composed Unicode form when it
 * holds bytes of 0x80 or more and is valid UTF-8. 0; -1 with out empty
 * when nothing is left, no NUL lies inside the chunk, or the string (or
 * its composed form) is longer than XPCOLL_MAX_NAME. */
long xpcoll_getchunkstring(xpcchunk *c, char *out);

/* The type as four characters, "<zero>" for 0. One static buffer, reused
 * by each call. */
const char *xpcoll_debugtypestring(filetype type);

/* ---- external bundles stored as entries -------------------------------- */

/* 1 for an entry that is a part of a bundle (its name holds "/zipfile",
 * "/plist", "/resfile", "/resource" or "/executable"), else 0. */
long xpcentry_ismachosubfile(_xpcentry *e);

/* Rebuilds the bundle of the entry as the folder bundlename in the
 * destination: unpacked from its "N/zipfile" part, else laid out as
 *   bundlename/Contents/Info.json          from "N/plist"
 *   bundlename/Contents/Linux/N.so         from "N/executable"
 *   bundlename/Contents/Resources/N.rsrc   from "N/resource"
 *   bundlename/Contents/Resources/<rest>   from each "N/resfile/<rest>"
 * with N the entry name without its suffix. A part whose name would leave
 * the bundle folder is skipped ("%s: unsafe name in collective, skipped").
 * With setdate the folder takes the entry's date. 0 when rebuilt (also
 * when a folder could not be made), -1 without an executable part or for
 * an unsafe bundle name, or the error of opening the bundle entry. */
long xpcoll_writemachoextern(_xpcoll *x, _xpcentry *bundle, const char *entryname,
                             const char *bundlename, pathid dest, long setdate);

/* Unpacks the bundle from its "N/zipfile" part (N: bundlename without its
 * suffix) into the destination through "kivzlib". 1 when unpacked, else 0. */
long xpcoll_unzipmachoextern(_xpcoll *x, const char *bundlename, pathid dest);

/* Copies the bundle folder the entry's merge state found on disk into the
 * destination under the entry's name. The copy's result, or -1 when that
 * folder cannot be found. */
long xpcoll_copymachoextern(_xpcentry *e, pathid dest);

#ifdef __cplusplus
}
#endif

#endif
