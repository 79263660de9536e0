/*
 * The inspector box (box class "inspector"): the attributes of one or more
 * objects as the rows of a data view, one attribute editor (nobox class
 * "attreditor") per row. The box answers every cell of its data view,
 * turns edits into undoable attribute changes, groups its rows into the
 * views Basic, the owner's common view, Recent, All and one category, and
 * follows changes of the inspected objects. The minimal box classes "tab"
 * (a row of named segments) and "quil.line" (a separator line) that the
 * inspector's patcher places above it are registered with it.
 *
 * The objects to inspect reach a new box only as tokens
 * (dataview/objectlist.h) in its dictionary's "inspectees"; the box
 * resolves them once and holds the objects weakly.
 *
 * Main thread.
 */
#ifndef KIV_DATAVIEW_JINSPECTOR_H
#define KIV_DATAVIEW_JINSPECTOR_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _jdataview t_jdataview;
typedef struct _objectlist objectlist;

/* Views of "selectview". */
enum {
    JINSPECTOR_VIEW_BASIC = 0,
    JINSPECTOR_VIEW_COMMON = 1,
    JINSPECTOR_VIEW_RECENT = 2,
    JINSPECTOR_VIEW_ALL = 3,
    JINSPECTOR_VIEW_CATEGORY = 4
};

/* A filter of the common view: 1 when the row (an attribute editor) of the
 * box is shown. The box's "controller" answers "getcommontabfiltermethod"
 * with the address of such a function. */
typedef long (*jinspector_filter_fn)(object *box, object *editor);

/* Registers "inspector", "attreditor", "tab", "quil.line" and the bounded
 * list, and lets the recent lists follow the preferences. Once. 0. */
long jinspector_initclass(void);

/* 1 when x is an inspector box. */
long jinspector_isinspector(object *x);
t_jdataview *jinspector_getdataview(object *box);
/* The inspected objects, or null for another object. Not to be kept. */
objectlist *jinspector_getinspectees(object *box);
/* The rows' editors in the box (shown or not), as a new array of count
 * (sysmem_freeptr). */
void jinspector_geteditors(object *box, long *count, object ***editors);
/* The editor of the attribute, or null. */
object *jinspector_geteditor(object *box, symbol *name);
/* Searches: rows whose name or label holds the text; the empty symbol or
 * null shows every row. The current view is selected again. */
void jinspector_setsearchtext(object *box, symbol *text);

/* The common filters: the Layout view of the inspector controller (box
 * attributes other than "ignoreclick", "varname", "hint" and
 * "annotation") and the colour view of a single inspector ("rgba"). */
long jinspector_layoutfilter(object *box, object *editor);
long jinspector_colorfilter(object *box, object *editor);

/* The tab's drag callback of the box: the tab box, the tab under the
 * pointer (null: none) and its left offset. Opens the category menu for
 * the All tab. */
void jinspector_tabcallback(object *box, object *tabbox, symbol *tab, double left);

/* The row order of the Setting column: 1 when row a (an attribute
 * editor) comes before row b. Positive "order" values first (smaller
 * first), then rows without one by label, then negative ones nearest to
 * zero first; reversed while the data view sorts descending. */
long jinspector_name_sort(void *a, void *b);

/* ---- attribute editors ---- */

symbol *attreditor_getname(object *editor);
objectlist *attreditor_getobjects(object *editor);
long attreditor_shown(object *editor);
long attreditor_basic(object *editor);
long attreditor_objectattr(object *editor);
long attreditor_boxattr(object *editor);
long attreditor_hasrevert(object *editor);
long attreditor_hasprototype(object *editor);
/* The row's category: the attribute's "category", else "Other". */
symbol *attreditor_getcategory(object *editor);

/* ---- row tools, each one undo step where the objects are undoable ---- */

void jinspector_revert(object *box, object *editor);
void jinspector_setdefault(object *box, object *editor);
void jinspector_setnameddefault(object *box, object *editor);
void jinspector_setfrozen(object *box, object *editor);
void jinspector_freeze(object *box, object *editor, long way);
/* Adds "untitled_attr_<n>" to every inspectee and a row for it. The new
 * editor, or null. */
object *jinspector_addinstanceattr(object *box);
/* Only for an attribute marked "instanceattr" on the first inspectee. */
void jinspector_removeinstanceattr(object *box, object *editor);
/* Copies the attribute (or the selected text of an edited cell) to the
 * clipboard. */
void jinspector_copyattr(object *box, object *editor);

#ifdef __cplusplus
}
#endif

#endif
