/*
 * Open collectives: collective files (and collective data in memory) while
 * the application uses them, each answering the file layer as a volume.
 *
 * A collective opened for reading takes a volume number from 10 up to
 * XPCOLL_VOLUME_MAX; the number is its path id, so its entries are found,
 * opened and loaded like files of a folder. A collective being written is
 * volume 0 and no search ever answers it. Numbers come back when their
 * collective is freed and are then handed out again lowest first.
 *
 * References: patchers loaded from a collective, entries open as files and
 * running operations each hold one. A collective from a file is freed by
 * the release that takes its count to 0; one made from named data lives on
 * a minute after its last release (XPCOLL_EXPIRY_MS). A collective nobody
 * ever references (one opened by the user whose patchers did not load)
 * stays open until the application quits.
 *
 * Each collective has a private temporary folder (mode 0700) under the
 * temporary root, for its assets and rebuilt externals; entry names become
 * file names there only through kiv_safe_join, and the folder goes with
 * the collective.
 *
 * Compiled objects (external bundles) inside a collective that is not the
 * standalone's own are loaded only after the user allowed it once for that
 * collective file: the answer is kept in the preferences folder against
 * the file's absolute path and the SHA-256 of its bytes.
 *
 * Main thread, unless a function says otherwise.
 */
#ifndef KIV_PROJECT_XPCOLL_OPEN_H
#define KIV_PROJECT_XPCOLL_OPEN_H

#include "project/xpcoll.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Volume numbers of collectives opened for reading: the first is 10 (path
 * ids below are the file layer's own), the last the largest positive path
 * id less the memory-image folder id, so no volume is ever mistaken for it. */
#define XPCOLL_VOLUME_FIRST 10
#define XPCOLL_VOLUME_MAX 32766

/* A collective made from named data is freed this long after its last
 * release. */
#define XPCOLL_EXPIRY_MS 60000.0

/* The preference that answers the compiled-objects question where no one
 * can be asked (no display): non-zero loads them. */
#define XPCOLL_PREF_LOADCODE "loadcollectivecode"

/* The client function of xpcoll_setclientcallback: called for every file a
 * load opens, with the client, the collective and the loaded object (or
 * null); its answer is the load's answer. */
typedef void *(*xpcoll_clientfn)(object *client, _xpcoll *x, object *loaded);

/* ---- start-up and settings -------------------------------------------- */

/* Start-up: the open collectives, the volume table, the sniffer of
 * "kv@c" files, the temporary root, and the file layer's collective hooks
 * (kernel/hooks.h). Failures of the temporary root go to the system log
 * and leave collectives without temporary folders. Once; later calls do
 * nothing. */
void xpcoll_init(void);

/* Shutdown: removes the temporary root with what is left in it. The open
 * collectives themselves end through their references. */
void xpcoll_close(void);

/* The application object's "dumpxpcolls" (number): xpcoll_setdebug. */
struct t_kivobject;
void *kiv_dumpxpcolls(struct t_kivobject *x, long on);

/* Installs the client callback of a collective (null function: none). */
void xpcoll_setclientcallback(_xpcoll *x, object *client, xpcoll_clientfn fn);

/* ---- making and opening ------------------------------------------------ */

/* Opens the file for reading with the given permission and makes a
 * collective of it with the next volume number. Null when the file does
 * not open or no volume number is left (nothing is used up then). */
_xpcoll *xpcoll_newfile(const char *name, pathid folder, long permission);

/* Opens a collective file and reads its directory; with load non-zero
 * loads it (xpcoll_load), else only copies its assets. Only 'kv@c' files
 * are collectives here: another type is refused ("%s: not a collective").
 * Posts "%s: error opening file", "%s: error %d making directory" or "%s:
 * too many open collectives" and answers null on failure, keeping nothing. */
_xpcoll *xpcoll_open(const char *name, pathid folder, filetype type, long load, long loadflags,
                     object *caller);

/* A collective on an open handle of a memory image (folder
 * XPCOLL_FOLDER_MEMORY). Types 'kivc', 'kv@c' and 'kvfr' are read as
 * collectives; any other type becomes one entry for the whole file. The
 * collective owns the handle from then on; on failure (null) the handle
 * stays the caller's, untouched. */
_xpcoll *xpcoll_opensysfile(const char *name, filetype type, sysfile *file, long load,
                            long loadflags, object *caller);

/* The open collective holding an entry of that name, or, with create
 * non-zero and data given, a new one holding a copy of the data as its
 * only entry, freed XPCOLL_EXPIRY_MS after its last release. Null
 * otherwise. The data stays the caller's. */
_xpcoll *xpcoll_fromnameddata(kiv_handle data, long create, const char *name);

/* Appends an entry standing for the whole file (its length from offset
 * on): flags XPCENTRY_FLAG_LOAD, date 0. 0, or -1. */
long xpcoll_addentry(_xpcoll *x, const char *name, filetype type, sysfile *file, uint32_t offset);

/* ---- references -------------------------------------------------------- */

/* One more reference; stops the expiry clock. */
void xpcoll_reference(_xpcoll *x);

/* One reference less. With an expiry clock, the clock restarts; without
 * one the collective is freed when the count was 1 or less. Any thread: off
 * the main thread the release is deferred to it. */
void xpcoll_dereference(_xpcoll *x);

/* The expiry clock's function: frees the collective when nothing holds it. */
void xpcoll_latefree(_xpcoll *x);

/* ---- finding ----------------------------------------------------------- */

/* The open collective with that volume (0 never names one), or null. */
_xpcoll *xpcoll_fromvolid(short volume);

/* The first open collective, in the order they were made, that is not
 * hidden, is not being written, and holds an entry found by that name
 * (null name: a main entry). Null when none. */
_xpcoll *xpcoll_fromname(const char *name);

short xpcoll_getvol(_xpcoll *x);
pathid xpcoll_gettemppath_forinstance(_xpcoll *x);

/* 0: Linux collectives never come from resource forks. */
long xpcoll_sourcetype(object *any, short volume);

/* 0 with *type the entry's type when the volume's collective has an entry
 * of that name whose type is in the list (count 0: any); else -1. */
long xpcoll_gettype(const char *name, short volume, const filetype *typelist, short count,
                    filetype *type);

/* The file layer's search: the collective of the volume, or with volume 0
 * the first that holds the name. 0 with *outvol, *outtype (may be null)
 * and *lowpriority (may be null; 1 for an entry flagged
 * XPCENTRY_FLAG_LOWPRIORITY) set; -1 when nothing matches. */
short xpcoll_filesearch(const char *name, short volume, short *outvol, filetype *outtype,
                        const filetype *typelist, short count, short *lowpriority);

/* Opens the named entry (null: the main entry) of the volume's collective
 * (xpcoll_openentry); without a collective of that volume, the name found
 * on the search path, opened with the permission. 0 with *out, or -1. */
long xpcoll_openfile(const char *name, short volume, sysfile **out, short permission);

/* xpcoll_openentry (project/xpcoll.h) takes one reference, stops the
 * expiry clock and attaches the collective to the handle, whose close
 * releases that reference. */

/* 1 when an entry is flagged XPCENTRY_FLAG_LOWPRIORITY, else 0. */
long xpcoll_haslowpriority(_xpcoll *x);
/* The entry found by name takes the new name and key. 0, or -1. */
long xpcoll_renameentry(_xpcoll *x, const char *name, symbol *newname);
/* The flags of the entry found by name, 0 when none; set them. */
long xpcoll_getentryflags(_xpcoll *x, const char *name);
long xpcoll_setentryflags(_xpcoll *x, const char *name, long flags);

/* ---- loading ----------------------------------------------------------- */

/* Copies the assets, loads the start-up text entries (TEXT entries whose
 * key begins with "init*", in entry order), then every entry flagged
 * XPCENTRY_FLAG_LOAD of type 'JSON', 'TEXT' or 'kivb'. Holds a reference
 * meanwhile and gives it back without freeing. The answer of the last
 * entry loaded, or null. */
void *xpcoll_load(_xpcoll *x, long loadflags, object *caller);

/* Loads one entry through the file loader. With a client function, its
 * answer; else the loaded object, which is sent "frontcoll" (the
 * collective, and 1 in a standalone that forbids closing top-level
 * patchers) when loaded during xpcoll_load. */
void *xpcoll_loadentry(_xpcoll *x, _xpcentry *e);

/* Extracts the entries of file kind "java" and the entries flagged
 * XPCENTRY_FLAG_ASSET into the temporary folder. */
void xpcoll_copyassets(_xpcoll *x);

/* Writes the entry into the collective's temporary folder under its name
 * (a name that would leave the folder is skipped with one line). 0, or
 * -1. */
long xpcoll_extracttotempfolder(_xpcoll *x, _xpcentry *e);

/* Loads the external bundle filename (an entry of type 'kvXT') from the
 * collective of the volume path: asks the question when needed, rebuilds
 * the bundle in the collective's folder and loads it. 0 when loaded, -1
 * when not (no such collective or entry, refused, failed). */
short xpcoll_extload(const char *filename, symbol *classname, short path);

/* The rebuild and load of one bundle entry of the collective. */
short xpcoll_machoload(_xpcoll *x, _xpcentry *e, const char *lowername, const char *filename,
                       symbol *classname);

/* Loads the rebuilt bundle, or, when its version check fails, a bundle of
 * that name on disk outside collectives that passes it. The loader's
 * answer. */
short xpcoll_external_load(const char *bundlename, pathid folder, symbol *classname);

/* ---- test seams -------------------------------------------------------- */

/* Lowers the last volume number (XPCOLL_VOLUME_MAX when 0 or out of
 * range); answers the previous limit. */
short xpcoll_setvolumelimit(short last);

/* The compiled-objects question: replaces the alert (null: the alert
 * again). The function answers 1 for Load, 0 for Don't Load. */
typedef long (*xpcoll_questionfn)(const char *collective, const char *bundle);
void xpcoll_setquestion(xpcoll_questionfn fn);

/* The preference file that keeps the answers, in the preferences folder. */
#define XPCOLL_ANSWERS_FILE "collectivecode.json"

/* The open collectives, in order of making (a read-only view). */
long xpcoll_opencount(void);

#ifdef __cplusplus
}
#endif

#endif
