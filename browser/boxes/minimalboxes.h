/*
 * The small boxes the browser's panels are built of: "textbutton" (a push
 * or toggle button showing a text), "searchentry" (a one-line search field)
 * and "radiogroup" (a column of radio buttons or check boxes). Each tells
 * the objects attached to it what the user did through notifications, and
 * sends from its outlet as a box in any patcher does.
 *
 * Notifications:
 *   textbutton  "mousedown", "mouseup" (data null)
 *   searchentry "searchtext" (data: the field's text as a symbol) on every
 *               change the user makes; "openquery" (data null) on Return
 *   radiogroup  "modified" (data null), once per change of its value
 *
 * Main thread only.
 */
#ifndef KIV_BROWSER_BOXES_MINIMALBOXES_H
#define KIV_BROWSER_BOXES_MINIMALBOXES_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the three box classes in "box" (once). */
void minimalboxes_initclass(void);

/* A click of the user at a point of the box's rectangle (box coordinates)
 * as its view would deliver it: down then up. For the browser's tests and
 * its own opener, which click through a view. */
void textbutton_click(object *box);
void radiogroup_click(object *box, double x, double y);

/* The search field's text typed as a user types it (every change notified)
 * and a Return; nothing for another box or one not shown in a view. */
void searchentry_type(object *box, const char *text);
void searchentry_return(object *box);

/* The search field's text, or the empty symbol. */
symbol *searchentry_text(object *box);

#ifdef __cplusplus
}
#endif

#endif
