/*
 * Path names: the text forms of locations and the conversions between
 * them.
 *
 * Kiv shows and stores a location in its own form, Volume:/folder/file,
 * and reads these: system paths (/home/a/b), names relative to the
 * application folder (./patchers/x, :x), to the boot volume's root ("/a"),
 * to the support folder (Vmr:/x), the desktop (Desktop:/x), the home
 * folder (~/x), the temporary folder (Tempfolder:/x) and the folder "Kiv"
 * in Documents (Userkiv:/x). It writes colon (Disk:folder:file) and
 * backslash (Disk:\folder\file) forms for other systems.
 *
 * Every Linux name must survive a trip through Kiv's form, so names are
 * read with '/' as the only separator: only the first ":/" of a name ends
 * its volume (and only when no '/' comes before it), and ':' and '\'
 * elsewhere are characters of a name. A name without a volume part is a
 * file name or a path relative to the application folder, whatever it
 * holds: "Take: One", "a:b.txt", "a\b.txt", "x:" and "Root:x" are names;
 * "Root:/x" is the folder x of the volume. Every conversion to a system
 * path goes through this one reader.
 *
 * Volumes on Linux (a file format: these names are saved in files): the
 * whole file tree is one volume named "Root", so "/a/b" and "Root:/a/b"
 * convert into each other exactly and mounted file systems are folders of
 * that volume ("/Volumes/Data/x" is "Root:/Volumes/Data/x"). A name on any
 * other volume, say "Disk:/a/b" from a file made elsewhere, converts to the
 * system path "/Volumes/Disk/a/b"; looking it up tries that path and then
 * "/a/b". Kiv never writes such a name back: names it makes are on "Root".
 *
 * Names are UTF-8 of at most 2047 bytes (KIV_PATH_BUFSIZE). Linux names
 * are bytes: names are looked up as given, not brought to composed form,
 * so that a file whose name is stored decomposed can still be found.
 *
 * Any thread; the conversions that need a well-known folder register it
 * in the path table.
 */
#ifndef KIV_FILES_PATHNAME_H
#define KIV_FILES_PATHNAME_H

#include "data/charset.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Name styles (the style argument of path_nameconform; any value other
 * than 2 and 4 behaves like 3). */
enum {
    PATH_STYLE_OWN = 0,        /* Kiv's own: '/' */
    PATH_STYLE_NATIVE = 1,     /* the system's: '/' */
    PATH_STYLE_COLON = 2,      /* ':', relative ":", home "~:", volume "%s:", boot "^:" */
    PATH_STYLE_SLASH = 3,      /* '/', relative "./", home "~/", volume "%s:/", boot "/" */
    PATH_STYLE_BACKSLASH = 4   /* '\', relative ".\", home "~\", volume "%s:\", boot "\" */
};

/* Kinds of name, and the output types of path_nameconform. */
enum {
    PATH_TYPE_KEEP = 0,        /* keep the kind (every value not listed too) */
    PATH_TYPE_ABSOLUTE = 1,    /* Disk:/a/b */
    PATH_TYPE_RELATIVE = 2,    /* ./a: relative to the application folder */
    PATH_TYPE_BOOT = 3,        /* /a: relative to the boot volume's root */
    PATH_TYPE_SUPPORT = 4,     /* Vmr:/a */
    PATH_TYPE_SYSTEM = 5,      /* a system path (handled as 3) */
    PATH_TYPE_DESKTOP = 6,     /* Desktop:/a */
    PATH_TYPE_HOME = 7,        /* ~/a */
    PATH_TYPE_TEMPFOLDER = 8,  /* Tempfolder:/a */
    PATH_TYPE_USERKIV = 9,     /* Userkiv:/a */
    PATH_TYPE_CONTENTINDEX = 10 /* the first that works of 4, 7, 2, 3, 1 */
};

/* Converts a name to the style and output type into dst
 * (KIV_PATH_BUFSIZE bytes), folding "." and ".." components with the
 * style's separator. 0, or -1 with dst emptied when the conversion is
 * impossible (a well-known folder that cannot be found, a name outside the
 * folder a relative form needs, a result longer than 2047 bytes, a null
 * source or destination). Names outside a folder are told apart by whole
 * components and exact case: "Root:/app2/x" is not inside "Root:/app". */
long path_nameconform(const char *src, char *dst, long style, long type);

/* The absolute name (Kiv's own style) of the named file in the folder, or
 * of the folder itself for a null or empty file name, into dst
 * (KIV_PATH_BUFSIZE bytes). With check set the file must exist in the
 * folder, and is then named by one component (a name holding a '/'
 * is never found). 0, or -1 (dst emptied). Positive and unknown ids fail. */
long path_topotentialname(pathid id, const char *filename, char *dst, short check);
long path_topathname(pathid id, const char *filename, char *dst);
long pathobject_topotentialname(const pathobject *po, const char *filename, char *dst, short check);

/* The folder's absolute name into dst (KIV_PATH_BUFSIZE bytes). 0 or -1. */
long pathobject_tostring(const pathobject *po, char *dst);

/* Parses a name (any form) of an existing item: 0, the id of its folder
 * and its name (KIV_FILENAME_BUFSIZE bytes); for a folder that is not a
 * package, the folder's own id and an empty name. Symbolic links are
 * followed while the resolve-aliases setting is on. -1 when the item does
 * not exist. */
long path_frompathname(const char *name, pathid *id, char *filename);

/* As path_frompathname; when the item does not exist its folder must, and
 * the file name is the name's last component (at most 255 bytes). */
long path_frompotentialpathname(const char *name, pathid *id, char *filename);

/* The work of path_frompathname into a pathobject (id 0); flags 1 leaves
 * symbolic links unfollowed. 0 or -1. */
long pathobject_parse(const char *name, pathobject *po, char *filename, long flags);

/* Fills a fileref for the existing item a name (any form) gives, its name
 * the last component of the item's canonical path (a followed link gives
 * its target's name). 0 or -1. */
long fileref_fromstring(fileref *ref, const char *name);

/* The system path of the file in the folder as a new block of UTF-16 code
 * units (freed with sysmem_freeptr), *len its units without the closing
 * zero. 0, or -1. */
long path_topotentialunicodename(pathid id, const char *filename, kiv_unichar **out, long *len);

/* Converts a UTF-16 name to UTF-8 and parses it with path_frompathname
 * (must_exist set) or path_frompotentialpathname. 0 or -1. */
long path_fromunicodepathname(const kiv_unichar *name, pathid *id, char *filename, short must_exist);

/* The system path of the file in the folder (existence not checked) into
 * dst (KIV_PATH_BUFSIZE bytes), read by the one name reader: "Root:/a/b"
 * gives "/a/b", a name on another volume "/Volumes/<volume>/a/b"; ':' and
 * '\' in the file or folder names are kept. 0 or -1. */
long path_toabsolutesystempath(pathid id, const char *filename, char *dst);

/* *out receives the absolute name of a file found on the search path with
 * the type list, else of a search-path folder of that last name, else of
 * the name read as a path of an existing item. 0; 1 when none applies;
 * -1 when the item was found but cannot be named (or a null argument). */
long path_absolutepath(symbol **out, const char *name, const filetype *typelist, short numtypes);

/* A "file://" URL (into dst, KIV_PATH_BUFSIZE bytes) of a file found on
 * the search path: its system path with each blank written as %20, then
 * the name's "#..." part (or, without one, its "?..." part) unchanged.
 * 0, or -1 when not found or too long. */
long path_tourl(const char *name, char *dst);

/* Folds "." and ".." components in place (see the implementation for the
 * exact rules); the name never grows. */
void path_normalize(char *name, char separator);

/* Splits at the last separator that is not the name's last character:
 * the text before it into folder, after it into file (no separator: folder
 * empty, file the whole name). The sized form cuts each to size - 1. */
void path_splitnames(const char *name, char *folder, char *file);
void path_splitnames_n(const char *name, char *folder, char *file, long size);

/* The last component without trailing separators. */
void path_lastname(const char *name, char *dst);
void path_lastname_n(const char *name, char *dst, long size);

/* The text after the last separator found from the last character down to
 * the second; the whole name when there is none. */
void path_namefrompathname(const char *name, char *dst);
void path_namefrompathname_n(const char *name, char *dst, long size);

/* "%s%s" of folder and file when the folder ends with a separator, else
 * "%s%c%s" with the separator character. */
void path_concat(char *dst, const char *folder, const char *file, char separator);
void path_concat_n(char *dst, const char *folder, const char *file, char separator, long size);

/* Appends ':' (style 2), '\' (style 4) or '/' unless the name ends with a
 * separator. The sized form appends only when it fits. */
void path_finalseparator(char *name, long style);
void path_finalseparator_n(char *name, long style, long size);

/* 1 when the name begins with ':', "./" or ".\", or holds a separator; then
 * *fullname is 1 for those three beginnings and when the first separator
 * is at the start or is ':' or '\', else 0. 0 (and *fullname 0) for a
 * plain name. fullname may be null. */
long path_namehasseparators(const char *name, char *fullname);

/* 1 with kind 1 for a name beginning with ':', 1 with kind 2 for "./" or
 * ".\"; 0 with kind 0 otherwise. kind may be null. */
long path_nameisrelative(const char *name, short *kind);

/* 3 when a '/' comes before any ':'; after the first ':' the next
 * character decides: '/' 3, '\' 4, anything else 2; -1 when the name holds
 * neither '/' nor ':'. */
long path_getstyle(const char *name);

/* The first separator: '/' or '\' as met; ':' unless a '/' follows it
 * (then '/'); 0 when there is none. */
char path_getseparator(const char *name);

/* The reference's system path into buf (size bytes). 0, or -1 for an
 * empty reference or a buffer too small. */
long FSRefMakePathFormC(const kiv_fsref *ref, char *buf, long size);

/* As path_frompathname for an existing item given by reference. 0 or -1. */
long pathname_fromfsref(pathid *id, char *filename, const kiv_fsref *ref);

#ifdef __cplusplus
}
#endif

#endif
