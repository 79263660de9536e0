/*
 * File types: the process-wide registry of suffixes and the four-character
 * types they stand for, the content tests ("sniffers") that tell a type
 * from a file's first bytes, and type lists.
 *
 * The registry and the sniffer list have no lock: registration happens on
 * the main thread (start-up files and application messages) and lookups,
 * which may come from any thread, rely on registration having settled.
 */
#ifndef KIV_FILES_FILETYPE_H
#define KIV_FILES_FILETYPE_H

#include "kernel/kivtypes.h"
#include "files/path.h"
#include "files/sysfile.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A type has at most this many suffixes: callers of the lookups by type
 * size their arrays for it, and the lookups write no more. */
#define FILEFORMAT_MAX_SUFFIXES 64

/* The sniffers read at most this many leading bytes of a file; a sniffer
 * that needs more is refused. */
#define FILEFORMAT_SNIFF_BYTES 256

/* Entry flags. */
enum {
    /* A secondary suffix (help files): never stripped, never appended. */
    FILEFORMAT_FLAG_SECONDARY = 1
};

/* One registered suffix. */
typedef struct fileformat_entry {
    symbol *suffix;        /* with its leading dot, as registered (".txt") */
    filetype type;
    long flags;            /* FILEFORMAT_FLAG_ bits */
    symbol *description;   /* the empty symbol when none */
    short ambiguous;       /* 1 when another entry has the same suffix (case ignored) */
} fileformat_entry;

/* A content test: called with the open file (null when sniffing data in
 * memory), the leading bytes, 0, the number of bytes available, the file's
 * length and the sniffer's user data; non-zero on a match. */
typedef long (*fileformat_sniffproc)(sysfile *file, const unsigned char *data, long offset,
                                     long available, int64_t filelength, void *userdata);

/* One content test. */
typedef struct fileformat_sniffer {
    filetype type;
    unsigned long length;        /* leading bytes the test needs */
    fileformat_sniffproc test;
    void *userdata;              /* data-match tests: the pattern (see below) */
} fileformat_sniffer;

/* The pattern of a data-match sniffer: one cell per byte, 0xFFFF any byte. */
#define FILEFORMAT_ANYBYTE 0xFFFF

/* ---- registration --------------------------------------------------------- */

/* Creates the registry, registers the built-in suffixes and installs the
 * built-in sniffers, once (later calls do nothing). Also makes this module
 * answer the kernel's file-type hooks. Main thread. */
void fileformat_init(void);

/* Frees the entries and the type index (sniffers stay). A later
 * registration starts a new registry with the built-in entries. */
void fileformat_shutdown(void);

/* Registers a suffix (with its dot) for a type. A suffix already
 * registered for the same type (case ignored) only gets the new
 * description. A non-empty kind files the pair under that file kind.
 * Null description or kind count as the empty symbol. 0, or -2 for a
 * null suffix or type, -4 when memory fails. */
long fileformat_add(symbol *suffix, symbol *type, long flags, symbol *description, symbol *kind);

/* The application object's "fileformat": suffix, type, then optionally
 * flags, description and kind. Ignored unless the first two arguments are
 * symbols. */
void fileformat_message(object *x, symbol *s, long argc, atom *argv);

/* Appends a sniffer unless one for the type exists. 0; -1 when the type
 * has one already (the request is dropped) or the length is 0 or above
 * FILEFORMAT_SNIFF_BYTES; -2 for a null test. userdata stays the caller's
 * (it must live as long as the process). */
long fileformat_installsniffer(filetype type, fileformat_sniffproc test, unsigned long length,
                               void *userdata);

/* The application object's "definesniffer": a type symbol, then one atom
 * per pattern byte (an integer its byte, "*" or a non-symbol any byte,
 * another symbol its first character). Installs a data-match sniffer.
 * An empty message, a first atom that is not a symbol, or a pattern
 * longer than FILEFORMAT_SNIFF_BYTES is ignored. */
void fileformat_definesniffer(object *x, symbol *s, long argc, atom *argv);

/* The application object's "formats": posts one line per entry. */
void fileformat_printlist(void);

/* ---- type codes ----------------------------------------------------------- */

/* The symbol's first four characters, blank-padded. 0 for null. */
filetype fileformat_symtofiletype(symbol *s);

/* The four characters with trailing blanks removed. */
symbol *fileformat_filetypetosym(filetype type);

/* The four characters and a NUL into out (5 bytes). */
void fileformat_typetostring(filetype type, char *out);

/* ---- lookups by name -------------------------------------------------------- */

/* The suffix copied into out (KIV_FILENAME_BUFSIZE bytes, cut to fit): from
 * the last '.' (a leading dot counts) to the end; empty without a dot. */
void fileformat_suffix(const char *name, char *out);

/* The double suffix (from the second-to-last '.'), empty with fewer than
 * two dots. The name is read at most 255 characters long; out as above. */
void fileformat_suffix2(const char *name, char *out);

/* Splits at the last '.' that is not the first character: suffix (with
 * its dot) and base, each KIV_FILENAME_BUFSIZE bytes and cut to fit; either
 * may be null. Without such a dot the base is the name, the suffix empty. */
void fileformat_divide(const char *name, char *suffix, char *base);

/* *type: the first entry's type for the name's lower-cased suffix, or 0.
 * 1 when the name has a suffix, 0 without one or without a registry. */
long fileformat_type(const char *name, filetype *type);

/* The first entry's type for the suffix, or 0. */
filetype fileformat_suffixtotype(symbol *suffix);

/* The first entry's description for the suffix, or null. */
symbol *fileformat_suffixtodesc(symbol *suffix);

/* The first entry's flags for the name's suffix, or 0. */
long fileformat_getflags(const char *name);

/* 1 when the suffix's first entry may be appended in a search (it lacks
 * FILEFORMAT_FLAG_SECONDARY), 0 when it has the flag or is unknown. */
long fileformat_subok(symbol *suffix);

/* The type of the named item of a folder from its name, and (sniff) its
 * contents restricted to the type list (count 0: any). Folders give
 * 'fold' and packages their suffix's type. 1 with *type set, or 0. */
long fileformat_filetype(const char *name, pathid path, filetype *type, const filetype *typelist,
                         short count, long sniff);

/* The same with the folder and package test switchable (foldertest 0:
 * the name's suffix alone). The kernel's file-type hook. */
long fileformat_filetype_foldertest(const char *name, pathid path, filetype *type,
                                    const filetype *typelist, short count, long sniff,
                                    long foldertest);

/* The type without sniffing: 0 with *type set, or 1. A positive path id
 * asks the collective of that volume (none: 1). */
long getfiletype(const char *name, pathid path, filetype *type);

/* 1 when the item is a package (a folder shown as one file); its
 * extension (".app"; KIV_FILENAME_BUFSIZE bytes, may be null) and the
 * platform's type code (0 on Linux; may be null). */
long fileformat_ispackage(const kiv_fsref *ref, char *extension, filetype *type);

/* The same for a named item of a folder. */
long fileformat_ispkg(const char *name, pathid path, char *suffix, filetype *type);

/* ---- lookups by type ------------------------------------------------------- */

/* Every suffix of the type (and its description when descriptions is not
 * null) in registration order, at most FILEFORMAT_MAX_SUFFIXES; *count the
 * number written (0 for an unknown type). */
void fileformat_typetosuffix_description(filetype type, symbol **suffixes, symbol **descriptions,
                                         long *count);
void fileformat_typetosuffix(filetype type, symbol **suffixes, long *count);

/* The type's first suffix, or the empty symbol. */
void fileformat_typetofirstsuffix(filetype type, symbol **suffix);

/* 1 when the name has no suffix or its suffix is one of the type's. */
long fileformat_suffixcouldmap(const char *name, filetype type);

/* The name's suffix when it belongs to one of the listed types (".xml"
 * tries the double suffix first), else empty; out KIV_FILENAME_BUFSIZE. */
void fileformat_typesuffix(const char *name, char *out, const filetype *typelist, short count);

/* Removes that suffix from the end of the name in place, except a
 * secondary suffix unless force is set. */
void fileformat_stripsuffixnosub(char *name, const filetype *typelist, short count, long force);
void fileformat_stripsuffix(char *name, const filetype *typelist, short count);

/* ---- content tests ---------------------------------------------------------- */

/* Sniffs the named file of a folder against the type list (count 0: every
 * sniffer once). 1 with *type set, 0 when nothing matched or the file
 * cannot be opened. Any thread. */
long fileformat_sniff(const char *name, pathid path, filetype *type, const filetype *typelist,
                      short count);

/* Sniffs among the types of every entry sharing the entry's suffix. */
long fileformat_sniffambiguous(const char *name, pathid path, const fileformat_entry *entry,
                               filetype *type);

/* The same tests on bytes in memory (at most FILEFORMAT_SNIFF_BYTES used). */
long fileformat_sniffdata(const void *data, long length, filetype *type, const filetype *typelist,
                          short count);

/* The built-in tests. */
long fileformat_textsniffer(sysfile *file, const unsigned char *data, long offset, long available,
                            int64_t filelength, void *userdata);
long fileformat_kivbsniffer(sysfile *file, const unsigned char *data, long offset, long available,
                            int64_t filelength, void *userdata);
long fileformat_matchdatasniffer(sysfile *file, const unsigned char *data, long offset,
                                 long available, int64_t filelength, void *userdata);

/* ---- type lists -------------------------------------------------------------- */

/* typelist_make writes at most this many types. */
#define TYPELIST_MAKE_MAX 15

/* Fills types (TYPELIST_MAKE_MAX codes) by bits: 2 'kvXT'; 1 'JSON',
 * 'kivb', 'TEXT', 'ZubX', 'kPrj', 'kZip', 'kLsn', 'kPak'; 4 'kv@c'; 8 'qkvd';
 * 0x10 'kv@s'; 0x20 'zDSP', 'zVRT'; 0x40 'kSnp'. *count the number written. */
void typelist_make(filetype *types, long bits, short *count);

/* 1 when the type is in the list or the list is empty (count <= 0). */
long typelist_included(filetype type, const filetype *types, short count);

#ifdef __cplusplus
}
#endif

#endif
