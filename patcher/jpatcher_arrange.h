/*
 * Box arrangement, removal and replacing: what the editing controller, the
 * views and scripting call to move, stack, remove and swap boxes (also the
 * patcher messages of the same names). None records undo by itself.
 *
 * Box atoms: a box of the patcher, a moniker of one, or an identifier
 * symbol; an atom that names no box is skipped. Main thread only.
 */
#ifndef KIV_PATCHER_JPATCHER_ARRANGE_H
#define KIV_PATCHER_JPATCHER_ARRANGE_H

#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "moveboxes": rectangle name ("patching_rect" or "presentation_rect"),
 * dx, dy, boxes. Each box in the order given is moved through its
 * attribute; for "patching_rect" its outgoing cords with midpoints that end
 * at another moved box are sent "offsetmidpoints" (so a cord between two
 * moved boxes moves once). The last rectangle change's result; -1 with
 * fewer than 4 atoms or when memory runs out. Cost: the boxes and their
 * cords. */
long jpatcher_moveboxes(_jpatcher *x, long ac, atom *av);

/* "bringtofront", "bringforward", "sendtoback", "sendbackward" (each
 * named box gets that message once, walking the box list towards the
 * front for the first two, towards the back otherwise), "includebg" and
 * "excludebg" (the background flag). Uses a mark bit of its own, so a
 * nested call leaves the outer one's marks alone. */
void jpatcher_stackboxes(_jpatcher *x, symbol *s, long ac, atom *av);

/* "remove": each box's views hear "free" (once: the box is marked), then
 * the box and its cords go. 0; -1 with no atoms or while the message
 * debugger holds a traced message. */
long jpatcher_removeboxes(_jpatcher *x, long ac, atom *av);

/* "replace": container dictionary ("boxes": [{"box": template}]),
 * optional keep flag, boxes. Each box is replaced by a box made from the
 * template, keeping its identifier, place, list position and the cords
 * that fit; the template is changed in place (a scripting name is written
 * only for a named old box). The last cord conversion's result (0), or -1
 * (or the dictionary's error) for a bad container. */
long jpatcher_replace(_jpatcher *x, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
