/*
 * Path identifiers and the path table: every file operation names a folder
 * by a path id and a file by a name inside that folder.
 *
 * A path id is a signed 16-bit handle: -i names slot i of the process-wide
 * path table (a folder on disk), 0 names the default folder (the first
 * entry of the default list, resolved at each use) and a positive id is
 * the volume of an open collective, which has no table entry. A slot, once
 * filled, is never cleared or reused: a folder keeps its id for the life of
 * the process. Ids run from -1 to -32768, so at most 32768 folders can be
 * registered; after that, registering fails with an error.
 *
 * On Linux the folder and item references inside pathobject and fileref
 * are kiv_fsref records (platform/fsref.h): the canonical absolute path
 * plus device and inode numbers, in the same 80 bytes the original
 * platform's opaque reference took. Two references name the same folder
 * when device and inode agree and the stored path still leads there, so a
 * folder deleted and made again at the same path, or a new folder that got
 * a deleted folder's inode, is a new folder with a new id. Symbolic links
 * are the Linux form of aliases.
 *
 * The well-known folders on Linux: the application folder is the folder of
 * the running executable, which is its own bundle (its resources folder is
 * the application folder); the user's folders follow the XDG conventions
 * (home $HOME; Documents and Desktop from user-dirs.dirs or
 * $XDG_DOCUMENTS_DIR / $XDG_DESKTOP_DIR, else ~/Documents and ~/Desktop;
 * the Application Support folder $XDG_DATA_HOME, else ~/.local/share; the
 * folder shared by all users the first entry of $XDG_DATA_DIRS, else
 * /usr/local/share; temporary items $TMPDIR, else /tmp).
 *
 * Lookups and registrations may come from any thread; the table has one
 * mutex. The default list changes on the main thread only.
 */
#ifndef KIV_FILES_PATH_H
#define KIV_FILES_PATH_H

#include "kernel/kivtypes.h"
#include "platform/fsref.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A folder's handle (see above). */
typedef short pathid;

/* A four-character code, the first character in the most significant byte
 * ('TEXT' is 0x54455854). */
typedef uint32_t filetype;

/* Size of every buffer that holds a path name: names are UTF-8 of at most
 * 2047 bytes. */
#define KIV_PATH_BUFSIZE 2048

/* Size of a buffer that holds one file or folder name: Linux names have at
 * most 255 bytes (NAME_MAX). */
#define KIV_FILENAME_BUFSIZE 256

/* The type of folders ('fold'). */
#define KIV_FILETYPE_FOLDER ((filetype)0x666f6c64)

/* A folder: its path id (0 until registered) and its reference. Copied by
 * value. */
typedef struct pathobject {
    pathid id;
    kiv_fsref ref;
} pathobject;

/* fileref flags. */
enum {
    FILEREF_FLAG_FOLDER = 1,       /* the item is a folder */
    FILEREF_FLAG_PACKAGE = 2,      /* a package met while iterating, reported like a file */
    FILEREF_FLAG_TYPECACHED = 4    /* type has been worked out and cached */
};

/* fileref package states. */
enum {
    FILEREF_PACKAGE_UNKNOWN = 0,   /* not yet known (folders) */
    FILEREF_PACKAGE_YES = 1,       /* a folder the system shows as one file */
    FILEREF_PACKAGE_NO = 2         /* a plain file */
};

/* One file or folder. Dates are whole seconds since 1 January 1904 UTC; a
 * record made without catalog information has creation date 0. */
typedef struct fileref {
    uint64_t flags;          /* FILEREF_FLAG_ bits */
    pathid parent;           /* the holding folder's id, 0 until known */
    kiv_fsref ref;           /* the item itself */
    symbol *name;            /* the item's own name, null until known */
    filetype type;           /* 'fold' for folders; 0 when not known */
    filetype creator;        /* 0 on Linux */
    uint64_t packagestate;   /* FILEREF_PACKAGE_ value */
    uint64_t creationdate;
    uint64_t moddate;
    uint64_t accessdate;
    uint64_t datasize;       /* bytes of the file's data */
} fileref;

/* One entry of a path list (24 bytes, owned by its list). */
typedef struct pathlink {
    pathid id;               /* the folder */
    pathid root;             /* the folder it was added under (id for a direct entry) */
    short mark;              /* 1 while a list is brought up to date: not yet seen again */
    struct pathlink *next;   /* the following entry, or null */
    pathid parent;           /* the folder holding this one (0 for a direct entry) */
    short recursive;         /* 1 when the entry's sub-folders were added too */
} pathlink;

/* The application folder, its id, and the standalone flag (set by path_init). */
extern pathobject g_kiv_app_pathobject;
extern pathid g_kiv_path;
extern long g_kiv_singleplay;
/* 1 in safe mode (set at start-up when Shift, Alt and Control are held):
 * packages are neither built nor listed. */
extern char g_kiv_safemode;

/* ---- the table -------------------------------------------------------- */

/* Makes the table's slot array count slots long (zero-filled), keeping the
 * slots already filled; locks the table around the exchange when lock is
 * set. The count is capped at the highest usable slot; a count that would
 * not grow the table is refused. 0, or -1 (also when memory runs out). */
long path_allocate_internal(long count, long lock);

/* The table's record of the id (0: the first default folder), or null for
 * 0 with an empty default list, positive and out-of-range ids. The record
 * lives for the process; callers copy it. An empty slot is reported as
 * "path_indexlookup: NULL pointer at %d" in the system log. */
pathobject *path_indexlookup(pathid id);

/* 1 when both name the same folder: both ids non-zero and equal, or else
 * both references name the same item. 0 otherwise, also for null. */
long pathobject_equal(const pathobject *a, const pathobject *b);

/* The id of a registered folder equal to the pathobject, also written
 * into it; 0 when there is none. */
pathid pathobject_lookup(pathobject *po);

/* Registers the folder in a new slot: its new id, also written into the
 * pathobject. 0 when the reference is not a folder, memory fails, or the
 * table is full (posts "path table is full: no more than 32768 folders"). */
pathid path_newfrompathobject(pathobject *po);

/* The pathobject's id when set, else the id of an equal registered folder,
 * else a new id (written into the pathobject); 0 on failure. The search
 * and the registration are one step under the table's mutex, so two
 * threads registering the same new folder get the same id. */
pathid pathobject_genpath_dir(pathobject *po);

/* As pathobject_genpath_dir; the flag is not used. */
pathid pathobject_genpath_pack(pathobject *po, long flag);

/* Fills the pathobject (id 0) with a reference that names an existing
 * folder. 0, or -1 for null arguments, an item that is gone, or a file. */
long pathobject_fromfsref(pathobject *po, const kiv_fsref *ref);

/* The id of the folder the reference names, registering it; 0 on failure. */
pathid path_fromfsref(const kiv_fsref *ref);

/* The folder that holds the folder (id 0); the root's is the root. 0/-1. */
long pathobject_getparent(const pathobject *po, pathobject *parent);

/* -1 when the folder is the root "/" (the one volume's root), or is gone,
 * or the argument is null or the id unknown; else 0. */
long pathobject_isroot(const pathobject *po);
long path_isroot(pathid id);

/* The named sub-folder (id 0). name is one component: empty, ".", ".."
 * or a name holding '/' is never a sub-folder. With the resolve-aliases
 * setting on, a symbolic link to a folder gives the folder it leads to;
 * with it off a link is not a folder. 0, or -1 when absent, not a folder,
 * or on null arguments. */
long pathobject_subfolder(const pathobject *po, const char *name, pathobject *sub);

/* The id of the named sub-folder of the folder (registered when new).
 * 0, or -1 (out untouched). */
long path_getpath(pathid id, const char *name, pathid *out);
long path_getpath_pack(pathid id, const char *name, pathid *out, long flag);

/* The folder's own name (KIV_FILENAME_BUFSIZE bytes; the root's is the
 * volume name "Root") and its parent's id (the root's parent is the root).
 * 0, or -1 when the id is unknown or the parent cannot be registered. */
long path_getname(pathid id, char *name, pathid *parent);

/* The last component of the folder's name (KIV_FILENAME_BUFSIZE bytes;
 * "Root" for the root). 0, or -1 for null arguments. */
long pathobject_getname(const pathobject *po, char *name);

/* The folder that holds the item (id 0). 0, or -1. */
long fileref_getparent(const fileref *ref, pathobject *parent);

/* The id of the folder that holds the item, worked out once and cached in
 * the record; 0 on failure. */
pathid fileref_getparentpath(fileref *ref);

/* ---- well-known folders (path ids, 0 when not found) -------------------- */

pathid path_getapppath(void);
pathid path_getsupportpath(void);
pathid path_resourcespath(void);
void path_getresourcespathobject(pathobject *po);

/* The user's Documents folder (looked up, not made). */
pathid path_userdocfolder(void);
/* "Kiv" in the Documents folder (looked up, not made). */
pathid path_userkivfolder(void);
/* "kiv" in the first of the shared data folders ($XDG_DATA_DIRS, else
 * /usr/local/share and /usr/share) that has one; the first non-zero
 * answer is kept for the process. */
pathid path_systemkivfolder(void);
/* "kiv" in the user's data folder, $XDG_DATA_HOME (looked up, not made). */
pathid path_appsupport_vmrfolder(void);

/* The user's home and desktop folders; the pathobject forms answer 0 or
 * -1. */
pathid path_userfolder(void);
long pathobject_userfolder(pathobject *po);
pathid path_desktopfolder(void);
long pathobject_desktopfolder(pathobject *po);

/* The application's temporary folder: this process's own sub-folder,
 * named by the process id, of the folder all of this user's Kiv processes
 * share ("kiv" in $XDG_RUNTIME_DIR, else "kiv-<uid>" in $TMPDIR, else
 * /tmp), or, with the application-local setting off, a private folder made
 * with mkdtemp in $TMPDIR, else /tmp. The first request in a process makes
 * it and deletes the sub-folders of processes that are gone; later
 * requests answer the same folder. Any thread. */
pathid path_tempfolder(void);
long pathobject_tempfolder(pathobject *po);
/* Removes the temporary folder with everything in it and its lock (and the
 * shared folder when no other process uses it); the next request makes a
 * new one. At shutdown. */
void path_removetempfolder(void);

/* Records the application's own file (the running executable). */
void path_getappfileref(void);

/* Reads the boot volume's name: on Linux the one volume "Root". */
void path_getboot(void);

/* Fills the pathobject with the folder of the full application, seen from
 * code that may run inside another program: the file holding the running
 * code when it is the full application, else the first full application
 * found walking up from that file's folder, else that folder (after
 * logging "Could not locate the Kiv executable. The Kiv installation is
 * probably broken.\n"). */
void path_qdv_apppath(pathobject *po);

/* The full application's absolute name (KIV_PATH_BUFSIZE bytes). 0, or
 * -1 when it cannot be named. */
long path_qdv_getapppath(char *name);

/* 1 when the name (any name form) names the full application: on Linux an
 * executable file named "Kiv" (case ignored), else 0. */
long path_qdv_appl_iskiv(const char *name);

/* ---- start-up and application messages ---------------------------------- */

/* Brings the path system up, once (later calls do nothing): the boot
 * volume, the table (1024 slots), the application folder (registered and
 * made the default folder), the standalone flag, the support folder and
 * its search entries, the application folder's search entries, the hook
 * symbols "##temppath##" (bound to path_tempfolder), "__pathlist_search__",
 * "__pathlist_startup__", "__pathlist_help__", "__pathlist_default__" (the
 * addresses of the lists' heads), "__locatefile_extended_flags__" and
 * "__path_getsearchpath_forcontext__", the kernel's locatefile_extended and
 * nameinpath hooks, the version and the temporary folder. Main thread. */
void path_init(void);

/* Finds the support folder: the first that exists of the application
 * folder's "Vmr", its "resources", and the application folder itself;
 * then adds it and its named sub-folders to the search list. */
void path_getplugpaths(void);

/* Asks the package layer to add the search paths of installed packages. */
void path_initprefs(void);

/* The application object's "sendapppath": when an object is bound to the
 * symbol, sends it a message without arguments whose selector is the
 * application folder's absolute name followed by a separator. */
void path_sendapppath(object *x, symbol *s);

/* ---- the default list --------------------------------------------------- */

/* With a negative id: empties the default list and builds it anew from
 * that folder (with its sub-folders when recursive is set: those whose
 * names do not begin with '.', packages counted as files, symbolic links
 * to folders followed while the resolve-aliases setting is on, each
 * folder at most once). A recursive build from the root folder is refused
 * with the error "cannot build search path from root directory" and leaves
 * the list empty. Other ids do nothing. Main thread. */
void path_setdefault(pathid id, long recursive);

/* The id of the first default entry, 0 when the list is empty. */
pathid path_getdefault(void);

/* ---- folder creation and removal ---------------------------------------- */

/* A name given to these must be a single component: a name holding '/',
 * or equal to "." or "..", is refused with -1 before anything is touched
 * (':' and '\' are ordinary characters of a Linux name). Making a folder
 * through an id whose folder was moved or replaced since it was registered
 * is refused with an error. */

/* The named sub-folder, made when missing; with force an existing item of
 * that name is first deleted with everything in it and the folder made
 * empty. With force off an existing folder (or, with the resolve-aliases
 * setting on, a symbolic link to one) is used as it is. 0 and the folder
 * (id 0), or -1. */
long pathobject_createfolder(const pathobject *po, const char *name, pathobject *out, long force);

/* The same by path id; *out receives the sub-folder's id. 0, or -1. */
long path_docreatefolder(pathid id, const char *name, pathid *out, long force);
long path_createfolder(pathid id, const char *name, pathid *out);
long path_createnewfolder(pathid id, const char *name, pathid *out);

/* Deletes the named item of the folder (null or empty name: the folder
 * itself) with everything inside it. Symbolic links inside are removed,
 * never followed; read-only folders inside are made writable first. An
 * item that does not exist counts as deleted. Refused with an error (-1):
 * an id whose folder was moved, replaced or turned into a symbolic link
 * since it was registered; "/", the home folder, and a folder that is or
 * holds a top entry of the search path or the application folder. 0, or
 * -1. */
long path_deletefolder(pathid id, const char *name);

/* ---- version ------------------------------------------------------------ */

/* Works out the application's 16-bit version from its version text
 * "major.minor.revision" (major << 8 | minor << 4 | revision; files/version.h),
 * adds 0x4000 for a standalone, keeps it and answers it. */
short get_kivversion(void);

#ifdef __cplusplus
}
#endif

#endif
