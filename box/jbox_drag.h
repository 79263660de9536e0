/*
 * What every box does besides showing its object: it is a drop target in
 * the patcher view, offers a context menu in locked views, describes
 * itself (a name for help files and tooltips, a path of identifiers),
 * forwards help, reference and query requests and messages to its object,
 * and makes a small box wired to one of its inlets for a message or
 * attribute (the quick reference).
 *
 * The drag model owns the drag; the box reaches it only through the
 * direct messages the patcher uses (patcher/jpatcher_drag.h: "matchdragrole",
 * "getobject", "itemcount", "getitemstring", "getitemsymbol", "add",
 * "createmessage", "process_drop"), "setboxlocation" (double x, double y:
 * where the boxes a drop makes go) and the drag's char attribute
 * "forcemenu". A drop action is sent to the box as the direct message
 * (drag, long item index, view, symbol *extra).
 *
 * Main thread.
 */
#ifndef KIV_BOX_JBOX_DRAG_H
#define KIV_BOX_JBOX_DRAG_H

#include "box/jbox.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;

/* ------------------------------------------------------- drag and drop */

/* 1 when the box offers at least one drop action for the drag (added to
 * the drag), else 0. The target is the box's drag target for the view's
 * locked state. Locked: the target's "acceptsdrag_locked" answers.
 * Unlocked, by role: "attribute" or "message" offers a connected message
 * box, "prototype" a prototype of the target's class, "color" each
 * visible, non-alias colour attribute of the box; any other role asks the
 * target's "acceptsdrag_unlocked". */
long jbox_acceptsdrag(_jbox *b, object *drag, object *view);

/* Sets / clears the drag highlight and redraws the whole box. */
void jbox_dragenter(_jbox *b);
void jbox_dragexit(_jbox *b);
void jbox_dragmove(_jbox *b);

/* Lets the drag model carry out the chosen action ("process_drop" with
 * the attribute "dropaction"), the view kept as the box's drop view and
 * the point as the place of the boxes its actions make meanwhile; then
 * clears the highlight and redraws the whole box. */
void jbox_dragdrop(_jbox *b, object *drag, object *view, double x, double y);

/* The box's drop roles: in a locked view (the drop view while a drop runs,
 * else the patcher) the object's "droprole_locked" atoms; otherwise
 * "box" followed by its "droprole_unlocked" atoms. A new array (getter
 * convention). */
kiv_err jbox_droprole_get(_jbox *b, object *attr, long *ac, atom **av);

/* --------------------------------------------------------- context menu */

/* At most this many items in a box's context menu. */
#define JBOX_CONTEXTMENU_MAX 256

/* The items of a box's context menu: the parameter items first, then the
 * object's own; "---" is a separator. */
typedef struct _jbox_contextmenu {
    long count;                           /* items */
    long paramcount;                      /* of them, parameter items */
    /* item texts; room for an object's full list after the parameter
     * items, of which the first JBOX_CONTEXTMENU_MAX are kept */
    symbol *items[2 * JBOX_CONTEXTMENU_MAX];
    char checks[JBOX_CONTEXTMENU_MAX];    /* check marks */
    double fontsize;                      /* the system font's size: 10.5 */
    _jrgba text, background, hitext, hibackground;
} t_jbox_contextmenu;

/* An object adds its items from its "locked_contextmenu" method,
 * (long *count, symbol **items): asked for items with *count the number it
 * may write after (0 on entry), it appends with this helper; chosen, it
 * is called again with *count the chosen position in the whole menu (from
 * 1) and the same items. Appends the text (a separator for "---") after
 * *count items: its position from 1, or 0 when the menu is full. */
long jbox_contextmenu_additem(long *count, symbol **items, const char *text);

/* Fills the menu of the box: parameter items when "parameter_enable" is
 * on, the object's items, the colours of the parameter colour scheme
 * (with their fallbacks) and the font size. The item count. */
long jbox_contextmenu_build(_jbox *b, t_jbox_contextmenu *menu);

/* Carries out choice k (from 1) of a built menu: up to the parameter
 * items the parameter action k - 1, after them the object's
 * "locked_contextmenu" with k. Nothing for 0 or past the items. */
void jbox_contextmenu_choose(_jbox *b, t_jbox_contextmenu *menu, long choice);

/* "boxcontextmenu": builds the menu and, when it has items, shows it next
 * to the box in the view and carries out the choice. The number of items
 * shown (0: nothing shown). */
long jbox_boxcontextmenu(_jbox *b, object *view);

/* Shows a built menu next to the box and answers the chosen item (from
 * 1), 0 for none. Until the popup layer is there the default shows
 * nothing and answers 0; tests put a chooser in. */
typedef long (*jbox_contextmenu_popup_fn)(const t_jbox_contextmenu *menu, _jbox *b,
                                          object *view);
void jbox_contextmenu_setpopup(jbox_contextmenu_popup_fn fn);

/* --------------------------------------------------- help and messages */

/* Open the help patcher, the reference page, the query of the box's
 * object (its contained object, or the box itself). jbox_openquery
 * answers that object. */
void jbox_help(_jbox *b);
void jbox_reference(_jbox *b);
object *jbox_openquery(_jbox *b);

/* "message": the first atom (a symbol) is the selector, the rest goes to
 * the contained object as a typed message. The send's answer; the
 * argument error without a symbol first. */
long jbox_message(_jbox *b, symbol *s, long argc, atom *argv);

/* "subpatcher", in the direct form every walk of Kiv's patchers calls
 * (index, argument): for a box holding another object, that object's
 * subpatcher of the index (kernel's subpatcher query); else null. */
void *jbox_subpatcher(_jbox *b, long index, void *arg);

/* "understands": 1 into *result when the box has a contained object with
 * a method named by argv[0], else 0. 0. */
long jbox_understands(_jbox *b, symbol *s, long argc, atom *argv, atom *result);

/* "bpupdate": the contained object's "pupdate" with the value, when it
 * has one. */
void jbox_bpupdate(_jbox *b, long value);

/* ------------------------------------------------------- descriptions */

/* Longest help name (bytes with the terminator). */
#define JBOX_HELPNAME_MAX 256
/* Limits of a box path. */
#define JBOX_BOXPATH_MAXIDS 1024
#define JBOX_BOXPATH_MAXCHARS 2047

/* The box's name for help and tooltips: the object's class name, its help
 * name or first word when several objects share the name, "patcher - "
 * or "bpatcher - " and the subpatcher's file name or name, or a
 * placeholder's help name. */
symbol *jbox_getdescription(_jbox *b);

/* The help file name of the box for a class namespace into buffer (size
 * bytes; cut). */
void jbox_get_helpname_for_namespace(_jbox *b, symbol *classnamespace, char *buffer, long size);

/* The identifiers of the boxes around the box, outermost first, each
 * followed by "::", then the box's own; the empty symbol for no box. */
symbol *jbox_get_boxpath(_jbox *b);

/* The box's object is a patcher in a box, a "vst~", a "kiv~" or "qkvd~". */
long jbox_containsbpatcher(_jbox *b);
long jbox_containsvsttilde(_jbox *b);
long jbox_containskivtilde(_jbox *b);

/* ---------------------------------------------------- quick reference */

/* Makes a box 30 above the box, at its inlet, for item ("bang", "int",
 * "float", an attribute of the object or of the box, or a message of the
 * object) and connects it to inlet `inlet`, in one undoable transaction
 * "insertobject"; a message with arguments, or an attribute, is then
 * edited with "$1 ..." highlighted. */
void jbox_quickref_makeobject(_jbox *b, object *view, long inlet, symbol *item);

#ifdef __cplusplus
}
#endif

#endif
