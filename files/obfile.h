/*
 * The file object: the nobox class "obfile" gives scripts and externals
 * typed access to one file found or made on the search path. Its data
 * methods take an atom list and answer through a return atom, so that they
 * can be called by name with typed arguments (object_method_typed): bytes,
 * characters, strings, 16- and 32-bit integers, 32- and 64-bit floats and
 * lines, in a chosen byte order and line-break convention.
 *
 * Main thread (one object is not shared between threads).
 */
#ifndef KIV_FILES_OBFILE_H
#define KIV_FILES_OBFILE_H

#include <stdint.h>

#include "kernel/kivtypes.h"
#include "files/path.h"
#include "files/sysfile.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Type symbols kept from the constructor; more are dropped. */
#define OBFILE_MAX_TYPES 128

/* "readline" reads at most this many bytes when given no count. */
#define OBFILE_DEFAULT_LINE 512

typedef struct _obfile {
    object ob;
    symbol *filename;                       /* attribute "filename"; empty: no file */
    short path;                             /* 0 until found */
    int32_t typecount;
    symbol *typelist[OBFILE_MAX_TYPES];     /* attribute "typelist" */
    symbol *filetype;                       /* attribute "filetype" */
    symbol *byteorder;                      /* "big", "little" or "native" */
    symbol *linebreak;                      /* "dos", "mac", "unix" or "native" */
    symbol *access;                         /* "read", "write" or "readwrite" */
    long isopen;                            /* attribute "isopen", read-only */
    sysfile *file;                          /* null when closed */
} t_obfile;

/* Sets up the class (once). Kernel start-up. */
void obfile_init(void);

/* The constructor: file name, access (kept as given), then type symbols
 * (the first also the file type). Opens the file at once; a failed open
 * leaves the object closed. */
t_obfile *obfile_new(symbol *s, long argc, atom *argv);

/* Closes an open file and opens (finding or, unless the access is "read",
 * creating the file). 0 or the error of the look-up, creation or open. */
long obfile_open(t_obfile *x);
void obfile_close(t_obfile *x);

#ifdef __cplusplus
}
#endif

#endif
