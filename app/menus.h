/*
 * Menus of the interface definitions (app/interface.h): building their
 * items, numbering them, enumerating commands that generate items (recent
 * files, windows, folder contents), clearing and regenerating them, the
 * enable, check and text state of every item of a command, and the native
 * menu records ("_jm") that mirror each menu.
 *
 * Main thread only.
 */
#ifndef KIV_APP_MENUS_H
#define KIV_APP_MENUS_H

#include "app/interface.h"
#include "data/hashtab.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Text buffers handed to enumeration functions and jm_gettext hold this
 * many bytes (file names are the longest texts items show). */
#define JMENU_TEXT_MAX 1024

/* ------------------------------------------------------------- building */

/* Adds a command to a menu. An enumerating command records the menu among
 * those it enumerates into, enumerates and answers null; any other gets a
 * new command item (counted id, or the edit command's id), becomes the
 * menu's default command when it had none, and records the menu in its
 * references (once). */
t_jmenuitem *jmenu_add(t_jmenu *m, t_jcommand *c);
/* Appends a submenu item (id 0) showing the submenu's label; a given
 * enabler records the submenu in its references. */
t_jmenuitem *jmenu_addsubmenu(t_jmenu *m, t_jmenu *submenu, t_jcommand *enabler);
/* Appends the shared separator. */
void jmenu_addseparator(t_jmenu *m);
/* Appends a generated item of an enumerating command with the text and a
 * new id; answers the id (0 for null arguments). jmenu_addenum2 hands out
 * the item, jmenu_addenum3 also sets its enabled state. jmenu_addenum is
 * also the menu's "addenum" message. */
long jmenu_addenum(t_jmenu *m, t_jcommand *c, const char *text);
long jmenu_addenum2(t_jmenu *m, t_jcommand *c, const char *text, t_jmenuitem **item);
long jmenu_addenum3(t_jmenu *m, t_jcommand *c, const char *text, t_jmenuitem **item,
                    long enabled);
/* The common append step: the item joins the menu's list and its native
 * menu, gets its position and, for a command item, its native id, check
 * mark, header flag and its entries in the id tables. */
void jmenu_appenditem(t_jmenu *m, t_jmenuitem *item, const char *text);
/* Adds one attribute to a command from an element of "attributes": "name"
 * names it (type atom, private, starting as 0); "type" "name", "number"
 * or "index" attaches the matching check filter. */
void jcommand_addattr_fromdictionary(t_jcommand *c, _dictionary *d);

/* The menu bar: the menus of the ids that name menus, in order. */
t_jmenubar *jmenubar_new(symbol *id, long position, long count, atom *ids);
void jmenubar_addmenu(t_jmenubar *bar, t_jmenu *m, long position);
/* The menu bar read from the file, or null. */
t_jmenubar *jmenu_getmenubar(void);

/* ----------------------------------------------------------- enumeration */

/* Fills the menu with the command's generated items: nothing for a
 * generated menu; a flag-8 command first gets a fresh "<message>_submenu".
 * The receiver is the object bound to the command's enumtarget: the
 * method named enummsg of the object in its "owner" attribute, else the
 * receiver itself, gets (menu, command); with nothing bound the single
 * item "standin" is added. */
void jmenu_enumerate(t_jmenu *m, t_jcommand *c);

/* One item per answer: called with index 0, 1, 2... until it answers 0;
 * text holds JMENU_TEXT_MAX bytes; a non-zero data is stored in the table
 * (when given) under the item's id. */
typedef long (*jmenu_enumerate_fn)(long index, void *arg, char *text, atom_long *data);
void jmenu_enumerate_data(t_jmenu *m, t_jcommand *c, long argument, jmenu_enumerate_fn fn,
                          void *arg, _hashtab *table);

/* A filter of folder enumeration: non-zero skips the file or folder. */
typedef long (*jmenu_enumerate_filter)(filetype type, const char *name, pathid path);

/* Folder enumeration flags. */
enum {
    JMENU_ENUM_FOLDERS = 1,   /* subfolders become submenus */
    JMENU_ENUM_NOSUFFIX = 2,  /* file suffixes are stripped */
    JMENU_ENUM_ELLIPSIS = 4,  /* "..." follows each file name */
    JMENU_ENUM_KEEP = 8       /* the command's items are not cleared first */
};

/* Lists a folder into the menu: names beginning with "." are skipped,
 * files of other types than typebits (typelist_make bits; 0: every type)
 * and those the file filter answers non-zero for too; names are sorted
 * case-insensitively. Each file is one generated item, recorded in the
 * table (jenum records under the symbol of the item's id in decimal) when
 * one is given; with JMENU_ENUM_FOLDERS each subfolder the folder filter
 * lets through becomes a submenu "enumeratepath_<folder>_<nametag>_<path>"
 * listed the same way. The database variant lists the folder's files the
 * content database holds (kivdb_enumerate_path) when there is one, else
 * the folder itself with the caller's type filter. */
void jmenu_enumerate_path(t_jmenu *m, t_jcommand *c, pathid path, long flags,
                          jmenu_enumerate_filter filter, long typebits, _hashtab *table,
                          const char *nametag);
void jmenu_enumerate_path_db(t_jmenu *m, t_jcommand *c, pathid path, long flags,
                             jmenu_enumerate_filter filter, long typebits, _hashtab *table,
                             const char *nametag);
void jmenu_enumerate_path_ext(t_jmenu *m, t_jcommand *c, pathid path, long flags,
                              jmenu_enumerate_filter filefilter,
                              jmenu_enumerate_filter folderfilter, long typebits,
                              _hashtab *table, long database, const char *nametag);

/* The file record of an enumerated item (class "jenum"). */
typedef struct t_jenum {
    object ob;
    symbol *name;
    short path;
    filetype type;
    atom_long extra;
} t_jenum;
t_jenum *jenum_new(filetype type, symbol *name, pathid path, atom_long extra);

/* The record stored for an item id / the first with that name: 0 with the
 * outputs set (extra may be null), else the table's lookup error / -1. */
kiv_err jmenu_enumerate_getfile(_hashtab *table, long id, filetype *type, symbol **name,
                                pathid *path, atom_long *extra);
kiv_err jmenu_enumerate_getfilebyname(_hashtab *table, symbol *name, filetype *type,
                                      pathid *path, atom_long *extra);

/* Folder watchers of an enumerating command: a change in the folder
 * regenerates the command everywhere. */
void jcommand_watchpath(t_jcommand *c, pathid path, long flags);
void jcommand_addpathwatcher(t_jcommand *c, object *watcher);
long jcommand_iswatchingpath(t_jcommand *c, pathid path);

/* Regenerates every enumerating command with items in the menu, each
 * once. */
void jmenu_invalidate(t_jmenu *m, object *owner);
/* Regenerates an enumerating command: its generated items are cleared
 * from the menu (or the menus of its references) and it enumerates again
 * into the menu (or every menu it enumerates into); an owner given while
 * the enumtarget is "owner" is bound to "owner" meanwhile. Nothing for an
 * unknown name or an ordinary command. */
void jmenu_command_invalidate(symbol *name, t_jmenu *m, object *owner);

/* -------------------------------------------------------------- clearing */

/* Clears every item and starts an empty list. */
void jmenu_clearitems(t_jmenu *m);
/* Clears the command's items from the menu, renumbers the rest and drops
 * the menu from the command's references. */
void jmenu_clearcommands(t_jmenu *m, t_jcommand *c);
/* jmenu_clearcommands with a menu; without, for every menu of the
 * command's references and every menu it enumerates into. */
void jmenu_clearenums(t_jmenu *m, t_jcommand *c);
/* Clears one item of the command from the menu: a submenu item goes with
 * its submenu's registration; an item holding a "_submenu" only loses the
 * submenu, a generated one of a flag-8 command stays; any other item of
 * the command leaves the id tables and the menu and is freed. Items of
 * other commands stay. */
void jmenuitem_clear(t_jmenuitem *item, t_jcommand *c, t_jmenu *m, long renumber);
void jmenuitem_removesubmenu(t_jmenuitem *item);
/* Positions become 1, 2... in list order. */
void jmenu_reindexitems(t_jmenu *m);

/* ----------------------------------------------------------------- state */

/* Every item of the named command: enabled, checked (the command's
 * checked field too), showing a text, or showing the alternative label
 * (which non-zero) or the label. 0, or -1 when no command has the name. */
kiv_err jmenu_command_enable(symbol *name, long value);
kiv_err jcommand_enable(t_jcommand *c, long value);
void jmenu_command_enableall_fortarget(symbol *target, long value);
kiv_err jmenu_command_setstate(symbol *name, long state);
kiv_err jmenu_command_getstate(symbol *name, long *state);
kiv_err jmenu_command_settext(symbol *name, const char *text);
kiv_err jmenu_command_invert(symbol *name, long which);
/* The item at a 1-based position of the menu. */
void jmenu_checkitem(t_jmenu *m, long position, long state);
void jmenu_enableitem(t_jmenu *m, long position, long value);
void jmenu_markitem(t_jmenu *m, long position, long mark);
void jmenuitem_enable(t_jmenuitem *item, long value);
void jmenuitem_getcheck(t_jmenuitem *item, long *state);

/* ---------------------------------------------------- native menu records */

/* A menu record with the title (id not used). */
t_jm *jm_new(long id, const char *title);
/* Frees the items / the record. */
void jm_free(t_jm *m);
void jm_delete(t_jm *m);
void jm_appenditem(t_jm *m, const char *text);
void jm_appendseparator(t_jm *m);
long jm_itemcount(t_jm *m);
void jm_deleteallitems(t_jm *m);
/* Positions are 1-based; a position beyond the list does nothing. */
void jm_deleteitem(t_jm *m, long position);
void jm_setitem(t_jm *m, long position, long enabled);
void jm_checkitem(t_jm *m, long position, long checked);
void jm_setheader(t_jm *m, long position, long flag);
void jm_settext(t_jm *m, long position, const char *text);
void jm_setcmdid(t_jm *m, long position, long id);
void jm_assignsubmenu(t_jm *m, long position, t_jm *submenu);
/* The item record at a position, or null. */
t_jm *jm_getitem(t_jm *m, long position);
/* Copies the item's title / the menu's title into text (JMENU_TEXT_MAX
 * bytes); a missing item leaves text as it is. */
void jm_gettext(t_jm *m, long position, char *text);
void jm_gettitle(t_jm *m, char *text);
long jm_getcheck(t_jm *m, long position, long *state);
long jm_getid(t_jm *m);
void jm_setreference(t_jm *m, t_jmenu *menu);
t_jmenu *jm_getreference(t_jm *m);
/* No help menu: -1. */
long jm_gethelp(void);

#ifdef __cplusplus
}
#endif

#endif
