/*
 * File and folder operations on items named by a folder's path id and a
 * name inside it: file information, folder iteration, opening and
 * creating files as handles (files/sysfile.h), copying, moving, renaming
 * and deleting, temporary files removed at quit, dates and sizes, and
 * alias resolution.
 *
 * Names given with a path id are single components: a name holding '/',
 * or "." or "..", names nothing (the operations fail). Path id 0 is the
 * default folder unless an operation says it reads the name as a full
 * path name. Positive ids (collective volumes) are handed to the
 * collective layer where an operation says so; elsewhere they fail like
 * unknown ids.
 *
 * Linux has no catalog types or creators: types come from the file-type
 * layer (by name and contents), creators are 0 and setting either stores
 * nothing. Symbolic links are the aliases. A folder is a package (shown
 * as one file) when its name ends in ".kvo" or ".app", or in another
 * suffix registered with a file kind of packages. Dates are whole seconds
 * since 1 January 1904 UTC; creation dates are the file system's birth
 * time, or the modification time where it keeps none.
 *
 * Results are 0 for success and -1 for failure unless an operation says
 * otherwise. These operations may run on any thread; the temporary-file
 * list and the remembered existing file have their own lock.
 */
#ifndef KIV_FILES_FILEOPS_H
#define KIV_FILES_FILEOPS_H

#include "data/linklist.h"
#include "files/path.h"
#include "files/sysfile.h"

#ifdef __cplusplus
extern "C" {
#endif

/* fileinfo flags. */
enum {
    PATH_FILEINFO_ALIAS = 1,
    PATH_FILEINFO_FOLDER = 2,
    PATH_FILEINFO_PACKAGE = 4
};

typedef struct fileinfo {
    filetype type;
    filetype creator;       /* 0 on Linux */
    uint32_t reserved;      /* not written */
    uint32_t flags;         /* PATH_FILEINFO_ bits */
} fileinfo;

/* Open permissions. */
enum {
    PATH_PERM_READ = 1,
    PATH_PERM_WRITE = 2,
    PATH_PERM_READWRITE = 3
};

/* Flags of path_foldernextfile. */
enum {
    PATH_FOLDER_PACKAGES_AS_FOLDERS = 1, /* report packages as folders ('fold') */
    PATH_FOLDER_SNIFF = 2,               /* look at contents when working out types */
    PATH_FOLDER_NO_ALIASES = 4           /* do not resolve symbolic links */
};

/* The result of a write refused because the item is read-only. */
#define PATH_ERR_READONLY (-5000)

/* One folder iteration, owned by its caller until path_closefolder. */
typedef struct folderstate {
    fileref entry;          /* the entry last returned */
    pathobject folder;
    long examined;          /* entries examined */
    long folders;           /* folders returned */
    void *iterator;         /* the open directory, from the first request */
} folderstate;

/* Platform catalog information of one item, as folder iteration reads it. */
typedef struct fileref_catinfo {
    uint32_t mode;          /* st_mode: kind and permission bits */
    uint64_t creationdate;
    uint64_t moddate;
    uint64_t accessdate;
    uint64_t datasize;
} fileref_catinfo;

/* One remembered temporary file. */
typedef struct path_tempfile {
    char name[KIV_FILENAME_BUFSIZE];
    pathid path;
} path_tempfile;

/* ---- file information ---------------------------------------------------- */

/* path_extendedfileinfo without a type list. */
long path_fileinfo(const char *name, pathid path, fileinfo *info);

/* The item's information. For a positive id the collective gives the type
 * (creator and flags 0). Otherwise the item itself is looked at (a
 * symbolic link is not followed: it gets PATH_FILEINFO_ALIAS): a folder
 * gets PATH_FILEINFO_FOLDER, a package also PATH_FILEINFO_PACKAGE; the
 * type is worked out by the file-type layer (restricted to the list when
 * one is given, contents looked at with sniff), or for folders without a
 * list is 'fold' or the package's type. 0, or -1 when the item is missing. */
long path_extendedfileinfo(const char *name, short path, fileinfo *info, const filetype *typelist,
                           short numtypes, short sniff);

/* The type restricted to 'kivb', 'TEXT' and 'ZubX', with sniffing. */
long path_getkivfiletype(const char *name, pathid path, filetype *type);

/* Checks that the item exists; type, creator and the alias flag are not
 * stored on Linux. 0 or -1. */
long path_setfileinfo(const char *name, pathid path, const fileinfo *info);
long pathobject_setfileinfo(const char *name, const pathobject *po, const fileinfo *info);

/* For a collective volume, whether its collective came from a resource
 * file; 0 for folder ids. The first argument is not used. */
long path_fileisresource(const char *name, pathid path);

/* 1 when the item is a folder (symbolic links followed per the
 * resolve-aliases setting) and, with the flag, not a package; else 0. */
long path_namesfolder(pathid path, const char *name, short packagesarefiles);

/* 1 when the item exists (a symbolic link counts, wherever it leads), else
 * 0. With id 0 the name is read as a full path name. */
long path_exists(pathid path, const char *name);

/* The item's reference (the folder's own for a null or empty name);
 * symbolic links followed per the setting. 0 or -1. */
long path_tofsref(pathid path, const char *name, kiv_fsref *ref);

/* The application object's "pathtest": posts "result is %d" with the
 * result of naming the file in the default folder and, on success,
 * "filename is %s and vol is %d" with that name and 0. */
void path_test(object *x, symbol *name);

/* ---- file records ---------------------------------------------------------- */

/* Id 0: the item the full name gives; else the named item in the folder
 * (symbolic links followed per the setting). 0 or -1. */
long fileref_frompath(fileref *ref, pathid path, const char *name);

/* The folder's own record for a null or empty name; else the named item,
 * followed when resolve and the resolve-aliases setting are both on; the
 * record's name is the given name and its parent the folder's id. 0 or -1. */
long pathobject_getfileref_name_doit(const pathobject *po, fileref *ref, const char *name,
                                     long resolve);

/* Fills the record from a reference: with resolve a symbolic link is
 * resolved first; catalog information is taken from catinfo (may be null;
 * never for an item that was a link) or read; name (may be null) becomes
 * the record's name; a parent (may be null) is registered and becomes its
 * parent id. 0, or -1 when the item is gone. */
long fileref_fromfsref_catinfo_doit(fileref *ref, const kiv_fsref *item,
                                    const fileref_catinfo *catinfo, const char *name,
                                    pathobject *parent, long resolve);

/* Resolves a symbolic link in place (a chain of links to its end when
 * chains is set, else one link); *isfolder (may be null) says whether the
 * result is a folder and *wasalias (may be null) whether the item was a
 * link. A link that leads nowhere leaves the record naming the link. 0, or
 * -1 when the item is gone. */
long fileref_resolvealias(fileref *ref, long chains, long *isfolder, long *wasalias);

/* 1 when the item is a package (and records the package's type), else 0. */
long fileref_ispackage(fileref *ref);

/* The record's name (KIV_FILENAME_BUFSIZE bytes), from the reference when
 * the record has none (then kept). 0, or -1 for null arguments. */
long fileref_getname(fileref *ref, char *name);

/* The type, worked out once and kept: for folders the package's type or
 * 'fold'; for files the file-type layer's answer (contents looked at with
 * sniff), 0 when it has none. */
filetype fileref_getfiletype(fileref *ref, long sniff);

/* The dates and size (each out may be null), from the record or, when it
 * holds no creation date, read again. 0 or -1. */
long fileref_getdatesandsize(fileref *ref, uint64_t *moddate, uint64_t *accessdate,
                             uint64_t *creationdate, uint64_t *size);

/* ---- folder iteration ---------------------------------------------------------- */

/* A new iteration of the folder, or null for positive or unknown ids. */
folderstate *path_openfolder(pathid path);

/* 1 with the next entry's type (may be null) and name (KIV_FILENAME_BUFSIZE
 * bytes); 0 at the end. ".", ".." and ".DS_Store" are skipped, other dot
 * names returned. flags: PATH_FOLDER_ bits. */
short path_foldernextfile(folderstate *fs, filetype *type, char *name, long flags);

/* The next entry's record: 1, or 0 at the end. */
short path_foldernextfile_imp(folderstate *fs, fileref *ref, long flags);

/* Opens the directory and reads its first entry / reads the next entry,
 * with its catalog information and name. 0, or -1 at the end or when the
 * folder cannot be read. */
long folderstate_getfileref_first(folderstate *fs, fileref *ref, long flags);
long folderstate_getfileref_next(folderstate *fs, fileref *ref, long flags);

/* Ends the iteration and frees the state. */
void path_closefolder(folderstate *fs);

/* ---- opening and creating ---------------------------------------------------- */

/* Opens an existing regular file (PATH_PERM_ permission). A collective
 * volume opens its entry. 0 with *file set, or -1. */
long path_opensysfile(const char *name, pathid path, sysfile **file, short permission);

/* Creates the file when missing, empties it when it exists, and opens it
 * for reading and writing. With id 0 or the default folder's id the name
 * may be a full path name. A missing file made while an existing file is
 * remembered (path_setexistingfile) takes that file's permission bits and
 * dates. 0 with *file set, or -1. */
long path_createsysfile(const char *name, pathid path, filetype type, sysfile **file);

/* Opens (create: creates or empties) the named file of the folder into a
 * new handle. 0 or -1. */
long pathobject_createfile_imp(const pathobject *po, const char *name, sysfile **file,
                               filetype type, long permission, long create);

/* The common open and create step: fills the handle record's descriptor
 * (one it held is not closed). Linux files have no resource fork: resfork
 * gives -1. 0 or -1. */
long pathobject_createfile_mac(const pathobject *po, const char *name, sysfile *file,
                               filetype type, long permission, long create, long resfork);

/* The name (KIV_FILENAME_BUFSIZE bytes) and folder of the file behind an
 * open handle. 0, or -1 for memory handles and files that are gone. */
long path_infoforopensysfile(sysfile *file, char *name, pathid *path);

/* Remembers the existing file a document is being saved over (an empty or
 * null name forgets it). */
void path_setexistingfile(const char *name, pathid path);

/* ---- files and folders ---------------------------------------------------------- */

/* Copies the item (a file, a symbolic link as a link, or a folder with
 * everything in it) into the destination folder under the new name (null
 * or empty: its own name). An existing destination is not replaced; a
 * destination inside the item is refused. Permission bits and dates go
 * with the copy. 0 or -1 (nothing left of a failed copy). */
long path_copyfile(pathid srcpath, const char *srcname, pathid dstpath, const char *dstname);
long pathobject_copyfile(const pathobject *src, const char *srcname, const pathobject *dst,
                         const char *dstname);

/* Moves the item into the destination folder under the new name (null or
 * empty: its own name), also onto another file system (copied, then the
 * original removed). An existing destination is not replaced. 0 or -1. */
long path_movefile(pathid srcpath, const char *srcname, pathid dstpath, const char *dstname);
long pathobject_movefile(const pathobject *src, const char *srcname, const pathobject *dst,
                         const char *dstname);

/* Renames the item in its folder; a symbolic link itself is renamed, never
 * what it leads to. An existing item of the new name is not replaced. 0 or
 * -1. */
long path_renamefile(const char *name, pathid path, const char *newname);
long pathobject_renamefile(const char *name, const pathobject *po, const char *newname);

/* Deletes a file, a symbolic link (never what it leads to) or an empty
 * folder. 0 or -1. */
long path_deletefile(const char *name, pathid path);
long pathobject_deletefile(const char *name, const pathobject *po);

/* Replaces the destination's contents by the source's (both in the
 * folder), never losing the old file: the source is copied into a new
 * file beside the destination (with the destination's permission bits),
 * which then replaces it in one rename (data/atomicfile.h); on failure the
 * destination is left as it was and no temporary file remains. A symbolic
 * link as destination is followed to its final target, which is replaced;
 * the link stays. A destination with other hard links is replaced by the
 * rename: the other links keep the old contents. Equal names: 0, nothing
 * done. A destination that exists but cannot be written (no write
 * permission bit, or refused by the system) gives PATH_ERR_READONLY after
 * posting "%s: file is read-only"; a destination in a folder the user
 * cannot write (where the new file cannot be made) gives PATH_ERR_READONLY
 * after posting "<folder>: folder is not writable", naming the folder's
 * system path. Other failures post "%s: error %d renaming file" (source)
 * or "%s: error %d creating file" (destination) and answer the error. */
long path_overwritefile(const char *srcname, pathid path, const char *dstname, filetype type);

/* Copies the folder into the destination folder under the name, replacing
 * an existing folder of that name (path_copyfolder) or adding to it
 * (path_mergefolder; existing files are kept). Without recursive only the
 * files (and symbolic links, as links) are copied. A destination that is
 * the source or lies inside it is refused (-1, nothing deleted), and so is
 * replacing a folder that holds the source. 0 with *out the new folder's
 * id, or -1 (also when an entry could not be copied; the others are). */
long path_copyfolder(pathid srcpath, pathid dstpath, const char *name, long recursive, pathid *out);
long path_mergefolder(pathid srcpath, pathid dstpath, const char *name, long recursive, pathid *out);

/* The work of the two above; exclude (may be null) is a list of symbols:
 * entries of those names are not copied, at any depth. */
long path_do_copyfolder(pathid srcpath, pathid dstpath, const char *name, long recursive,
                        pathid *out, long merge, _linklist *exclude);

/* ---- temporary files ------------------------------------------------------------- */

/* The temporary folder's id and a fresh name there: a unique name, ".",
 * then the suffix without its leading dots (cut so that the name fits in
 * KIV_FILENAME_BUFSIZE bytes). 0, or -1 without a temporary folder. */
long path_tempfilename(const char *suffix, char *name, pathid *path);

/* Copies the file to a new temporary file with the same suffix, which is
 * deleted at quit. *outpath is the temporary folder in both cases. 0 or -1. */
long path_copytotempfile(pathid path, const char *name, pathid *outpath, char *outname);

/* Remembers a temporary file for deletion at quit. Deleted as a file; a
 * folder remembered so is deleted only when it is empty. */
void path_appendtempfile(pathid path, const char *name);

/* Remembers a temporary folder that is deleted at quit with everything in
 * it (the tree removal guards still apply). */
void path_appendtempfoldertree(pathid path, const char *name);

/* Deletes every remembered temporary file and forgets them (at quit). */
void path_deletetempfiles(void);

/* Deletes one, never following a symbolic link: a file or link is
 * unlinked, a folder removed only when empty unless it was remembered with
 * path_appendtempfoldertree. Nothing is deleted when the folder's id no
 * longer names the folder it was registered as. */
void path_deltempfile(path_tempfile *tf);

/* ---- dates and sizes ------------------------------------------------------------- */

/* The folder's own modification date. */
long path_getmoddate(pathid path, uint64_t *date);
long pathobject_getmoddate(const pathobject *po, uint64_t *date);

/* A file's modification date (0 on failure). */
long path_getfilemoddate(const char *name, pathid path, uint64_t *date);
long pathobject_getfilemoddate(const char *name, const pathobject *po, uint64_t *date);

/* Sets a file's modification date. */
long path_setfilemoddate(const char *name, pathid path, uint64_t date);
long pathobject_setfilemoddate(const char *name, const pathobject *po, uint64_t date);

/* A file's creation date. */
long path_getfilecreationdate(const char *name, pathid path, uint64_t *date);
long pathobject_getfilecreationdate(const char *name, const pathobject *po, uint64_t *date);

/* A file's size in bytes. */
long path_getfilesize(const char *name, pathid path, uint64_t *size);
long pathobject_getfilesize(const char *name, const pathobject *po, uint64_t *size);

/* All four (each out may be null); all zero on failure. */
long path_getfiledatesandsize(const char *name, pathid path, uint64_t *creationdate,
                              uint64_t *moddate, uint64_t *accessdate, uint64_t *size);
long pathobject_getfiledatesandsize(const char *name, const pathobject *po,
                                    uint64_t *creationdate, uint64_t *moddate,
                                    uint64_t *accessdate, uint64_t *size);

/* ---- alias resolution ------------------------------------------------------------- */

/* path_resolvefile_pack with packages counted as files. */
long path_resolvefile(char *name, pathid path, pathid *outpath);

/* Follows the item (symbolic links resolved) and answers where it is: a
 * package counted as a file, or a file, gives its folder and its name
 * (the target's name for a link); a folder gives itself and an empty
 * name. name (KIV_PATH_BUFSIZE bytes) is the item's name, or with id 0 its
 * full name, and receives the result's name. 0 or -1. */
long path_resolvefile_pack(char *name, pathid path, pathid *outpath, short packagesasfiles);

#ifdef __cplusplus
}
#endif

#endif
