/*
 * The actions of the patcher editor's single-key commands ("definecommand"
 * KEY patcher ACTION ...; app/keycommands.h): a key typed in an unlocked
 * patcher calls the view's method of the action's name with the canvas
 * point under the mouse. Main thread only.
 */
#ifndef KIV_VIEW_PATCHERVIEW_KEYCOMMANDS_H
#define KIV_VIEW_PATCHERVIEW_KEYCOMMANDS_H

#include "view/patcherview.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "insertobj" CLASS: a box of the class at the canvas point, one undo
 * step, its text opened for typing when it has text. Nothing without a
 * class name. */
void patcherview_insertobj(object *view, double x, double y, object *caller, atom *record,
                           long count, atom *args);

/* "zoomkey" 1 zooms in to the next step of the zoom menu's table, around
 * the canvas point; any other number (-1) zooms out. Nothing past either
 * end of the table. */
void patcherview_zoomkey(object *view, double x, double y, object *caller, atom *record,
                         long count, atom *args);

/* Adds both as methods of the view class. */
void patcherview_keycommands_register(kivclass *c);

#ifdef __cplusplus
}
#endif

#endif
