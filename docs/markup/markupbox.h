/*
 * The box class "markup": a text in Kiv's mark-up (docs/markup/layout.h)
 * shown styled and word-wrapped in every patcher view of its patcher, with
 * links. A click on a link goes out of the outlet as a message, to a named
 * receiver (an href beginning with a semicolon), or to a listener object
 * set by code. Boxes that show Kiv's documentation are marked "doclinks"
 * by code, and their clicks go through docs_openlink instead.
 *
 * Every patcher view of the box gets a container of its own; text and
 * attribute changes lay out each live one, and a view's container is
 * forgotten when the view goes. Main thread only.
 */
#ifndef KIV_DOCS_MARKUP_MARKUPBOX_H
#define KIV_DOCS_MARKUP_MARKUPBOX_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers "markup" in "box" and "layout" in "nobox" (once). 0 or -1. */
long markup_initclass(void);

/* Marks a box made for documentation: its links go through
 * docs_openlink. Not saved, not settable by message. Nothing for an
 * object that is not a markup box. */
void markup_setdoclinks(object *box, long on);

#ifdef __cplusplus
}

namespace kiv::docs {
class MarkupComponent;
/* The container the box keeps for that patcher view, or null. */
MarkupComponent *markup_component(object *box, object *patcherview);
/* How many containers of live views the box keeps. */
int markup_viewcount(object *box);
} // namespace kiv::docs
#endif

#endif
