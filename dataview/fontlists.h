/*
 * The recent and favourite font lists that font menus read and add to.
 * Kept in memory for the session until the font panel keeps its own;
 * the calls stay the same then. Main thread only.
 */
#ifndef KIV_DATAVIEW_FONTLISTS_H
#define KIV_DATAVIEW_FONTLISTS_H

#include "kiv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* At most this many recent fonts are kept, the newest first. */
#define FONTPANEL_RECENT_MAX 10

/* Puts the font first among the recent fonts (moving it when listed,
 * dropping the oldest past FONTPANEL_RECENT_MAX). Null and the empty
 * symbol are ignored. */
void fontpanel_addrecent(symbol *font);

/* Adds the font to the favourites once. Null and the empty symbol are
 * ignored. */
void fontpanel_addfavorite(symbol *font);

/* The lists as they are now: *count fonts in a new array *fonts (free
 * with sysmem_freeptr; null when empty). Recent fonts newest first,
 * favourites in the order added. */
void fontpanel_getrecent(long *count, symbol ***fonts);
void fontpanel_getfavorites(long *count, symbol ***fonts);

/* Empties both lists. */
void fontpanel_clearlists(void);

#ifdef __cplusplus
}
#endif

#endif
