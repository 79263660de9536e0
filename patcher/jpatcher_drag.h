/*
 * Drag and drop onto a patcher, the patcher's side: which dragged items it
 * accepts (tested by role in a fixed order), the drop actions it offers for
 * each kind, and what each action makes in the patcher. The view's drag
 * model owns the drag, asks the patcher by message ("acceptsdrag",
 * "couldacceptdrag", "dragenter", "dragmove", "dragexit", "dragdrop",
 * "dragfail", "insertdrag", "isindrop") and finally sends the method of the
 * chosen action, (drag, item index, view, extra symbol). Main thread.
 *
 * The patcher reaches the drag only through these direct messages, called
 * with exactly these argument types (the drag model answers them):
 *   "matchdragrole"  (symbol *role, long flags) -> long: some item has it
 *   "getobject"      (long index) -> object *: the item's object, or null
 *   "itemcount"      () -> long
 *   "actioncount"    () -> long: drop actions added so far
 *   "getitemstring"  (long index, long quote) -> const char *: the item's
 *                    text (the patcher asks for it plain, quote 0, and
 *                    quotes it for box text itself); "" for no such item
 *   "getitemsymbol"  (long index) -> symbol *: the file name without folder
 *                    and known suffix
 *   "getlocation"    (long index, double *x, double *y): the drop point
 *   "add"            (object *receiver, symbol *method, const char *label,
 *                    symbol *extra or null): offers a drop action
 *   "createobject"   (object *view, _dictionary *box, long index) -> _jbox *:
 *                    makes the box through the editing controller at the
 *                    drop point moved by 15 x index (the dictionary stays
 *                    the caller's); null when it could not
 *   "createnewobj"   (object *view, const char *classtext, const char *args)
 *                    -> _jbox *: an object box "classtext args" at index 0
 *   "createmessage"  (object *view, symbol *selector, long ac, atom *av)
 *                    -> _jbox *: a message box at index 0
 *   "process_drop"   (object *receiver, object *view, symbol *attr,
 *                    object *component, double x, double y): chooses the
 *                    action and sends it to the receiver
 * A dragged item's object has its role in the symbol attribute "dragrole"
 * and its text in "getname" (direct, -> symbol *); attribute items answer
 * "sendboxattr" (-> long), "getformat" (long *ac, atom *av: at most 16
 * atoms), "getmsgname" (-> symbol *) and "getcurrentvalue" (long *ac,
 * atom **av: a new array the caller frees); colour items carry "color".
 *
 * The patcher view gets the typed messages "dragactive" (long),
 * "begineditbox" (box) and "insertboxtext" (box, text). The editing
 * controller gets the typed messages "setattr" (attribute, 0, 1, value,
 * box) and "setpatcherattr" (attribute, count, values), and the direct
 * messages "pastefileat" (symbol *file, void *, double x, double y),
 * "pastefileintoobject" (void *, object *boxobject, symbol *file, void *)
 * and "pastedictionaryat" (symbol *name, void *, double x, double y).
 */
#ifndef KIV_PATCHER_JPATCHER_DRAG_H
#define KIV_PATCHER_JPATCHER_DRAG_H

#include "data/dictionary.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the patcher accepts the drag (its drop actions added to it), 0
 * when not. Treated as locked when the view is locked, or without a view
 * when the patcher is. */
long jpatcher_acceptsdrag(_jpatcher *x, object *drag, object *view);

/* Whether the patcher would accept the drag were it unlocked; adds no
 * action. 0 for a no-edit patcher, an abstraction, a patcher shown inside
 * a box, or an unlocked one. */
long jpatcher_couldacceptdrag(_jpatcher *x, object *drag, object *view);

/* Tells the view whether the drag is active (it holds drop actions). */
void jpatcher_dragenter(_jpatcher *x, object *drag, object *view, object *component, double px,
                        double py);
/* Without drop actions, a locked view under an Alt-held drag is unlocked,
 * told "dragactive" 1, and *again set to 1 so that the drag model asks
 * acceptsdrag anew. */
void jpatcher_dragmove(_jpatcher *x, object *drag, object *view, object *component, double px,
                       double py, long *again);
void jpatcher_dragexit(_jpatcher *x, object *drag, object *view, object *component);
/* Runs the drop through the drag model, the drag stored under
 * "###dropitem###" meanwhile; then tells the view "dragactive" 0. */
void jpatcher_dragdrop(_jpatcher *x, object *drag, object *view, object *component, double px,
                       double py);
void jpatcher_dragfail(_jpatcher *x, object *drag, object *view);
/* Accepts and drops the drag at once in the middle of an unlocked view;
 * nothing on a locked one. */
void jpatcher_insertdrag(_jpatcher *x, object *drag, object *view);
/* 1 while a drop runs on the patcher, with its drag through *drag (may be
 * null); 0 otherwise. */
long jpatcher_isindrop(_jpatcher *x, object **drag);

#ifdef __cplusplus
}
#endif

#endif
