/*
 * File kinds: named categories of files ("patcher", "helpfile", "object",
 * ...) that label a file and pick its icon. Every file-format
 * registration files its (suffix, type) pair under a kind, the first
 * registration of a pair winning; "definekind" gives kinds a parent, a
 * folder and whether their names show their suffix. A child kind stands
 * for its parent's files found in (or up to three levels below) a folder
 * of the child's folder name.
 *
 * Kinds are instances of the nobox class "filekind" and are never freed.
 * Registration and the icon look-ups are main-thread work; the look-ups
 * by name rely on registration having settled.
 */
#ifndef KIV_FILES_FILEKIND_H
#define KIV_FILES_FILEKIND_H

#include "kernel/kivtypes.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _linklist;

typedef struct _filekind {
    object ob;
    symbol *name;                 /* attribute "name" */
    struct _filekind *parent;     /* attribute "parent": its name, read-only */
    char showextension;           /* attribute "showextension" */
    symbol *definedfoldername;    /* attribute "definedfoldername" */
    struct _linklist *children;   /* child kinds, in the order attached */
    struct _linklist *pairs;      /* filekind_pair records, in registration order */
    symbol *iconfile;             /* private attribute "iconfile" */
    void *icon;                   /* the image surface, made at first use */
} t_filekind;

typedef struct filekind_pair {
    symbol *suffix;               /* as registered, with its dot */
    symbol *type;                 /* four characters */
} filekind_pair;

/* Makes the kind when new and files the pair under it, unless the pair
 * has a kind already. */
void filekind_add(symbol *kind, symbol *suffix, symbol *type);

/* The application object's "definekind": a kind name, then "@parent",
 * "@showextension" and "@folder" arguments. Nothing without a non-empty
 * symbol first. */
void filekind_define(object *x, symbol *s, long argc, atom *argv);

/* The application object's "dumpkinds": "current kind mappings:" and one
 * line per pair, in registration order. */
void filekind_dump(void);

/* 0 and the kind's name when the pair is filed, else non-zero and the
 * empty symbol. */
long filekind_suffixtokindname(symbol *suffix, symbol *type, symbol **kindname);

/* The kind of a file name and type code (used when the name has no
 * suffix): *kindname starts as "file"; 0 and the kind's name, or -1 and
 * the empty symbol when no kind is filed, -1 and "file" without a type. */
long filekind_getname_fromfilename(const char *filename, filetype type, symbol **kindname);

/* The kind of the named item of the folder (its detected type and
 * suffix; a child kind when the item lies in its folder; path -1 skips
 * the folder test). 0 and *kind, or the look-up's error and *kind
 * untouched. */
long filekind_getobj(const char *filename, pathid path, t_filekind **kind);

/* 0 and the kind's name; otherwise -1 and "folder" for a folder, "file"
 * for anything else. */
long filekind_getname(const char *filename, pathid path, symbol **kindname);

/* The kind's types: -1 for an unknown kind; otherwise 0, *count the
 * number of pairs and, when there is one, *set 1 and *types a new array
 * of their codes that the caller frees with sysmem_freeptr. */
long filekind_getfiletypes(symbol *kindname, long *count, filetype **types, long *set);

/* Sets the icon file of an existing kind; unknown kinds are ignored. */
void filekind_iconfileforname(symbol *kindname, const char *iconfile);

/* The kind's icon from the folder "fileicons" of the system folder
 * "interfaces", or null. A known kind owns its icon (loaded once and
 * kept); for an unknown kind "<name>_icon.png" (no name:
 * "bogus_icon.png") is loaded at every call and the surface is the
 * caller's. */
void *filekind_nametoicon(symbol *kindname);

/* The kind of that name, or null. */
t_filekind *filekind_findbyname(symbol *kindname);

/* 1 when the suffix (with its dot, case ignored) is filed under a kind of
 * packages: "application" or "object". */
long filekind_ispackagesuffix(symbol *suffix);

#ifdef __cplusplus
}
#endif

#endif
