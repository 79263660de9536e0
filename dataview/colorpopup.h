/*
 * The colour well and the colour pop-up that colour cells open, until the
 * controls bring their own (the messages stay the same then).
 *
 * "colorwell" (box): holds a colour ("color") or a fill ("set" with a fill
 * record, when "isfillattr" is set). An edit in its pop-up changes it and
 * tells its clients "colorchange" with the fill record; one gesture is
 * bracketed by "colorwell_begintransaction" and "colorwell_endtransaction".
 * Wells made for pop-ups live in one private hidden patcher of the process
 * (colorwell_privatepatcher), never in a user's patcher, never saved.
 *
 * "colorpopup" (nobox): made with the well, an unused second argument and
 * flags (8: edit the fill with a gradient panel, else a colour selector).
 * "show" (view, view, screen rectangle) puts it up; it hides when the user
 * presses outside it or types Escape, telling its clients "popuphiding";
 * freeing it hides it first. Without a display it shows nothing but still
 * counts as shown. Main thread only.
 */
#ifndef KIV_DATAVIEW_COLORPOPUP_H
#define KIV_DATAVIEW_COLORPOPUP_H

#include "box/filldescription.h"
#include "kiv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The pop-up edits a fill. */
#define COLORPOPUP_FILL 8

/* Registers both classes (once). */
void colorpopup_initclass(void);

/* The process's hidden patcher for the wells of pop-ups; made on first
 * use, never shown. Null when it cannot be made. */
object *colorwell_privatepatcher(void);

/* A user's edit in a pop-up: the well takes the colour (or fill) and
 * tells its clients "colorchange". */
void colorwell_usercolor(object *well, const _jrgba *color);
void colorwell_userfill(object *well, const _fillspec *fill);
/* Brackets one gesture: "colorwell_begintransaction" / "..._endtransaction". */
void colorwell_begintransaction(object *well);
void colorwell_endtransaction(object *well);
/* The well's fill record (its colour in ->color for a colour well). */
void colorwell_getfill(object *well, _fillspec *fill);

/* The pop-up's state: shown and its JUCE window (null when none). */
long colorpopup_isshowing(object *popup);
void *colorpopup_getwindow(object *popup);
/* Hides it as a press outside would (telling "popuphiding"). */
void colorpopup_hide(object *popup);
/* The gradient panel's filldemo box, or null. */
object *colorpopup_getfilldemo(object *popup);

#ifdef __cplusplus
}
#endif

#endif
