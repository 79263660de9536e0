/*
 * Columns of a data view (nobox class "jcolumn"): name, header label,
 * widths, what the user may do with the column and the names of the client
 * messages that answer or report its cells (dataview/jdataview.h lists
 * the messages). A data view makes and owns its columns
 * (jdataview_addcolumn); a column removed with jdataview_deletecolumn
 * belongs to the caller, who frees it with object_free.
 *
 * Setters that notify send their notification, with the column as data,
 * to every component of the column's data view, and only when the stored
 * value changes. Main thread only.
 */
#ifndef KIV_DATAVIEW_JCOLUMN_H
#define KIV_DATAVIEW_JCOLUMN_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _jcolumn t_jcolumn;

/* Cell component kinds (jcolumn_getcomponent, "getcellcomponent"). */
enum {
    JCOLUMN_COMPONENT_NONE = 0, /* painted text */
    JCOLUMN_COMPONENT_CHECKBOX = 1,
    JCOLUMN_COMPONENT_TEXTEDITOR = 2,
    JCOLUMN_COMPONENT_SLIDER = 3,
    JCOLUMN_COMPONENT_COLOR = 4,
    JCOLUMN_COMPONENT_MENU = 5
};

/* Sort directions. */
enum { JCOLUMN_SORTDIRECTION_BACKWARD = 0, JCOLUMN_SORTDIRECTION_FORWARD = 1 };

symbol *jcolumn_getname(t_jcolumn *c);
/* Unique among the columns of the process, from 1. */
long jcolumn_getid(t_jcolumn *c);

/* Widths in pixels. "columnwidthchanged" / "columnminmaxchanged". A
 * negative maximum means no maximum. */
void jcolumn_setwidth(t_jcolumn *c, long width);
long jcolumn_getwidth(t_jcolumn *c);
void jcolumn_setmaxwidth(t_jcolumn *c, long width);
long jcolumn_getmaxwidth(t_jcolumn *c);
void jcolumn_setminwidth(t_jcolumn *c, long width);
long jcolumn_getminwidth(t_jcolumn *c);

/* Header text. "columnnamechanged". */
void jcolumn_setlabel(t_jcolumn *c, symbol *label);
symbol *jcolumn_getlabel(t_jcolumn *c);

/* "sortablechanged". */
void jcolumn_setsortable(t_jcolumn *c, long sortable);
long jcolumn_getsortable(t_jcolumn *c);
void jcolumn_setinitiallysorted(t_jcolumn *c, long sorted);
long jcolumn_getinitiallysorted(t_jcolumn *c);
/* Name of the client method compared with (see "Sorting"), null for none. */
void jcolumn_setcustomsort(t_jcolumn *c, symbol *msg);
/* Non-zero: the client sorts itself when it gets "sortdata". */
void jcolumn_setoverridesort(t_jcolumn *c, long flag);
void jcolumn_setnumeric(t_jcolumn *c, long numeric);
long jcolumn_getnumeric(t_jcolumn *c);

void jcolumn_setcustompaint(t_jcolumn *c, symbol *msg);
symbol *jcolumn_getcustompaint(t_jcolumn *c);
/* The value, begin-change and end-change messages (each may be null). */
void jcolumn_setvaluemsg(t_jcolumn *c, symbol *msg, symbol *beginmsg, symbol *endmsg);
void jcolumn_setrowcomponentmsg(t_jcolumn *c, symbol *msg);
symbol *jcolumn_getrowcomponentmsg(t_jcolumn *c);
/* The fixed cell component kind of a column without a row-component
 * message (JCOLUMN_COMPONENT_*). */
long jcolumn_getcomponent(t_jcolumn *c);
/* With a message: a check-box column (kind 1, numeric) whose value message
 * is msg; with null: kind 0, not numeric, no value message. Answers
 * whether a message was given. */
long jcolumn_setcheckbox(t_jcolumn *c, symbol *msg);

/* "hideablechanged". */
void jcolumn_sethideable(t_jcolumn *c, long hideable);
long jcolumn_gethideable(t_jcolumn *c);
/* "visibilitychanged". */
void jcolumn_setvisible(t_jcolumn *c, long visible);
long jcolumn_getvisible(t_jcolumn *c);
/* "draggablechanged". */
void jcolumn_setdraggable(t_jcolumn *c, long draggable);
long jcolumn_getdraggable(t_jcolumn *c);
void jcolumn_setshowinfobutton(t_jcolumn *c, long show);
long jcolumn_getshowinfobutton(t_jcolumn *c);

void jcolumn_setreference(t_jcolumn *c, void *ref);
void *jcolumn_getreference(t_jcolumn *c);
/* Pixels per indent level ("getcellindentlevel"); 0 asks nothing. */
void jcolumn_setindentspacing(t_jcolumn *c, double spacing);
/* The name given as insert-before when the column was added, or null. */
symbol *jcolumn_getinsertbefore(t_jcolumn *c);

void jcolumn_setcellcluemsg(t_jcolumn *c, symbol *msg);
void jcolumn_setcelltextcolormsg(t_jcolumn *c, symbol *msg);
void jcolumn_setcelltextstylemsg(t_jcolumn *c, symbol *msg);
void jcolumn_setcellentermsg(t_jcolumn *c, symbol *msg);
void jcolumn_setcellexitmsg(t_jcolumn *c, symbol *msg);
void jcolumn_setcellmovedmsg(t_jcolumn *c, symbol *msg);

/* Sends any notification with the column to the components of its data
 * view. */
void jcolumn_update(t_jcolumn *c, symbol *msg);

#ifdef __cplusplus
}
#endif

#endif
