/*
 * Styles: named sets of values for the style attributes of boxes and
 * patchers (fonts, justification, colours, fills), the tables that hold
 * them (the global style, each patcher's local styles, the library and
 * factory styles read from the style folders), style files, the style
 * menu's items, and the per-object marks that say which style attributes
 * an object holds itself and which it inherits.
 *
 * Resolution of an inherited attribute: the object's named style and that
 * style's parents, the patcher's own value, the patcher's named style and
 * its parents, the global style. A walk up a parent chain stops at the
 * first style seen twice.
 *
 * Threads: the style tables (local, library, factory, greenroom, rename
 * maps) and the values of styles sit behind one process-wide
 * reader-writer lock; they are written on the main thread and read by
 * getters on any thread. An object's marks and own fills are read and
 * changed under its attribute lock (object_attr_lock). Style setters do
 * their work on the main thread: a set from another thread takes effect
 * later.
 */
#ifndef KIV_BOX_STYLE_H
#define KIV_BOX_STYLE_H

#include "box/jbox.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;
struct _hashtab;

/* A named style (class "style", namespace "nobox"). */
typedef struct _style {
    object s_ob;
    long s_multi;            /* nonzero: values kept per class name */
    symbol *s_name;
    symbol *s_parentstyle;   /* the empty symbol: no parent */
    symbol *s_classname;     /* informational; never looked up */
    struct _dictionary *s_values; /* attribute -> {class key -> value} */
    void *s_obex;            /* extension store ("inheritab") */
} _style;

/* An object's inheritance marks (class "inheritab", namespace "nobox"),
 * kept in its extension store under "inheritab". */
typedef struct _inheritab {
    object i_ob;
    struct _hashtab *i_flags; /* null: the marks (attribute -> flag bits, 1:
                                 inherited) live in the record past this
                                 head, read through inheritab_getflags */
    struct _hashtab *i_fills; /* attribute -> own fill dictionary (owned);
                                 null until the first own fill */
} _inheritab;

/* The inherited bit of the flags. */
enum { STYLE_FLAG_INHERITED = 1 };

/* Identifier blocks of the style menu's items. */
enum {
    STYLE_MENU_NOSTYLE = 1,
    STYLE_MENU_LOCAL = 2000,
    STYLE_MENU_LIBRARY = 4000,
    STYLE_MENU_FACTORY = 6000
};

/* ---------------------------------------------------------- set-up */

/* Sets up the style system once: the classes "style" and "inheritab",
 * the tables, the global style, "filldemo" and the reading of the style
 * folders. Later calls do nothing. Main thread, at start-up. */
void style_initclass(void);

/* The global style (null before style_initclass). */
_style *style_getglobal(void);

/* ---------------------------------------------------------- styles */

/* A new style named name, multi 0, every style attribute inherited; null
 * when memory fails. Freed with object_free. */
_style *style_new(symbol *name);

/* Stores a value under values[attribute][key], key the class name in a
 * multi style and "default" otherwise. One object atom stores a clone of
 * the object. Marks are not changed. Main thread. */
void style_setvalueof(_style *s, symbol *attribute, symbol *classname, long ac, atom *av);

/* The style's side of resolution: 0 with the value (count-and-array
 * convention; a fill dictionary as one atom when a fill is asked for, its
 * "color" otherwise), -1 when the style holds none. */
long style_getvalueof(_style *s, symbol *attribute, symbol *origname, symbol *classname,
                      long *ac, atom **av, object *x);

/* The style of that name as the object sees it (its patcher's local
 * styles, then the factory tables; the library without a context); null
 * when none. */
_style *style_lookup(object *x, symbol *name);

/* The sorted local style names of the object's patcher (the library's
 * without an object). *names is a new array the caller frees with
 * sysmem_freeptr; a count of 0 leaves it unset. */
void style_getnames(object *x, long *count, symbol ***names);

/* The key of a local style ("%p|||%s"), and its parts. */
symbol *style_hash(object *patcher, symbol *name);
void style_unhash(symbol *key, object **patcher, symbol **name);

/* Makes a library style available in the object's patcher; *name becomes
 * the name to use. Main thread. */
void style_merge(object *x, symbol **name);

/* Adds the style of a dictionary to the patcher's local styles; *changed
 * becomes 1 when it had to take another name. Main thread. */
void style_mergetopatcher(object *patcher, struct _dictionary *d, long *changed);

/* A name "%s-%ld" not used among the local styles of the object's
 * patcher. */
symbol *style_uniquename(object *x, symbol *name);

/* Replaces the destination's values by clones of the source's. */
void style_copy(_style *src, _style *dst);

/* 1 when the styles hold the same values (names and parents are not
 * compared), else 0. */
long style_equal(_style *a, _style *b);

/* A new style read from a style dictionary; null when memory fails. */
_style *style_fromdictionary(struct _dictionary *d);

/* Writes the style's values, "parentstyle", "name" and "multi". */
void style_appendtodictionary(_style *s, struct _dictionary *d);

/* The patcher's rename map of merged styles. */
void style_addrename(object *patcher, symbol *oldname, symbol *newname);
void style_clearrename(object *patcher);
long style_lookuprename(object *patcher, symbol *oldname, symbol **newname);

/* Writes a description of a style or an object's style to the system
 * log. */
void style_dump(object *x);

/* Reads the style folders again (factory, library, preferences). */
void style_restorelibrary(void);

/* Reads the ".kivstyle" files of a folder and its sub-folders into the
 * factory, greenroom or library table. The walk goes at most 32 folders
 * deep and follows no link to a folder it is inside; the first folder it
 * passes over for either reason is posted as one error line. */
void style_loadstylesfromfolder(short path, long factory, long greenroom);

/* The user library folder: "Styles" in the user's "Kiv" Documents folder
 * when it is there, else the preferences "styles" folder, made when
 * missing; 0 when none. */
short style_getlibrarypath(void);
short style_prefslibrarypath(void);

/* The "styles" folders of the installed packages, in package order. */
void style_packagefolders(short **paths, long *count);

/* ------------------------------------------------------------- menu */

/* One item of the style menu. kind: 0 item, 1 separator, 2 header. */
typedef struct _style_menuitem {
    long kind;
    long id;
    symbol *text;
    long ticked;
} _style_menuitem;

/* The items of the style menu of an object (the popup itself is the
 * windows' business): *items a new array of *count items (free with
 * sysmem_freeptr), *row and *headers the position of the current style.
 * -1 with nothing made when x is null; 0 otherwise (an empty menu has
 * no items). */
long style_getmenu(object *x, symbol *current, long base, long *row, long *headers,
                   long *count, _style_menuitem **items);

/* The title of an item: the name, or "%s (based on %s)". */
void style_menutitle(object *x, symbol *name, symbol **text);

/* The name of a chosen item (the empty symbol for "No Style", null below
 * 0); a library item is merged into the object's patcher first. */
void style_handlemenu(object *x, long id, symbol **name);

/* --------------------------------------------- style attributes */

void class_attr_setstyle(kivclass *c, const char *name);
void class_addstyleattr(kivclass *c);
void class_attr_stylemap(kivclass *c, const char *attribute, const char *stylename);
void class_attr_style_alias(kivclass *c, const char *stylename, const char *aliasname,
                            long legacy);
void style_override_custom_accessor(kivclass *c, const char *name, const char *which);

void object_style_init(object *x);
kiv_err object_style_getter(object *x, object *attr, long *ac, atom **av);
kiv_err object_style_setter(object *x, object *attr, long ac, atom *av);
long object_attr_getinherited(object *x, symbol *name);
void object_attr_setinherited(object *x, symbol *name, long inherited, long notify);
long inheritab_getflags(object *x, symbol *name);
void inheritab_setflag(object *x, symbol *name, long bits, long set, long notify);
void object_attr_getstylenames(object *x, long *count, symbol ***names);
long object_attr_isstyleattr(object *x, symbol *name);
symbol *object_attr_attrname_forstylemap(object *x, symbol *stylename);
symbol *object_attr_stylemapname(object *x, symbol *name);
void object_updateinherited_forstyle(object *x);
void object_attr_style_process(object *x, object *dictionary);
long style_object_attr_containsvalue(object *candidate, object *x, symbol *name);
long object_attr_changed(object *x, symbol *name, long ac, atom *av);
kiv_err object_attr_invoke_setter(object *x, object *attr, long ac, atom *av, long usedefault);
object *object_style_attrlookup(object *x, symbol *name);
object *jpatcher_style_attrlookup(object *x, symbol *name);
long object_style_getparent(object *x, object *asking, object **parent);
long jpatcher_style_getparent(object *x, object *asking, object **parent);
long style_getparent(_style *s, object *asking, object **parent);
kiv_err object_style_attr_setnamedstyle(object *x, object *attr, long ac, atom *av);
kiv_err object_style_attr_getnamedstyle(object *x, object *attr, long *ac, atom **av);
kiv_err object_style_attr_getparentstyle(object *x, object *attr, long *ac, atom **av);
void style_dumpcolors(object *x, symbol *filename);
void box_dumpstyle(object *x);

/* The style context of an object: a patcher is its own, a box's is its
 * patcher, a style has none. */
object *style_context(object *x);

/* ------------------------------------- patcher colours and palette */

void jpatcher_class_style_init(kivclass *c);
void jpatcher_initstyle(object *patcher);
void jpatcher_stylecolors_appendtodictionary(object *patcher, struct _dictionary *d);
void jpatcher_stylecolors_fromdictionary(object *patcher, struct _dictionary *d);
void object_style_noniherited_jrgba_appendtodictionary(object *x, symbol *attribute,
                                                       symbol *key, struct _dictionary *d);

/* The legacy box palette: 16 entries of three 16-bit components. */
enum { BOXCOLOR_COUNT = 16, PALETTE_COUNT = 48 };

void boxcolor_init(void);
void boxcolor_setcolor(long index, const long rgb[3], long save);
void boxcolor_saveprefs(void);
void box_getcolor(object *ignored, long index, long rgb[3]);
long boxcolor_rgb2index(const long rgb[3]);
void palette_getcolor(object *ignored, long index, long rgb[3]);

/* The gradient editor box's class (box/filldemo.h). */
void filldemo_initclass(void);

#ifdef __cplusplus
}
#endif

#endif
