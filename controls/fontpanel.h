/*
 * The font panel object, class "fontpanel" in "nobox", one per run: it
 * follows the application's active window, takes the font targets of the
 * front patcher view (selected boxes, the box being edited, the view) or
 * of a window that declares itself a font-panel client, and applies what
 * the user picks in Kiv's font-panel window (the application object's
 * "fontpanelfont*" attributes) to every target; for boxes as one undoable
 * step "changefont". It keeps the recent and favourite font lists in the
 * preferences folder ("recentfonts.kivfonts", "favoritefonts.kivfonts").
 *
 * Targets are held weakly: a target freed meanwhile is dropped before the
 * next use. Main thread only; calls from other threads are handed to it.
 */
#ifndef KIV_CONTROLS_FONTPANEL_H
#define KIV_CONTROLS_FONTPANEL_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;

/* The most recent fonts kept in the recent list: an endless list would
 * grow the file with every font ever tried. */
#define FONTPANEL_RECENT_MAX 50

/* Registers the class (later calls do nothing). */
void fontpanel_initclass(void);

/* The one panel, made (with its class) on the first call: no targets, no
 * view, the font lists read from the preferences folder. */
object *fontpanel_getinstance(void);

/* Shows / hides Kiv's font-panel window; showing sets the targets again
 * (which shows their font in the window). */
void fontpanel_show(object *x);
void fontpanel_hide(object *x);

/* Watches the view without checking its selection and takes the count
 * targets (object atoms). */
void fontpanel_set(object *x, long count, atom *targets, object *view);

/* Shows the first target's font in the font-panel window (the "multiple"
 * state when the targets' fonts differ). */
void fontpanel_refresh(object *x);

/* The targets now, front first (freed ones left out): count and a new
 * array of objects the caller frees with sysmem_freeptr (null when none). */
long fontpanel_gettargets(object *x, object ***out);
/* The watched view or client window, or null. */
object *fontpanel_getview(object *x);

/* Sets the attribute to the values on every target: for boxes of a
 * patcher with an editing controller, only on the targets whose value
 * differs, as one undoable step "changefont". 1 when something was set. */
long fontpanel_setattr(object *x, symbol *attr, long ac, atom *av);

/* Adds the name to the one panel's recent / favourite fonts (null, the
 * empty name and a name already there are not added; the recent list
 * keeps the FONTPANEL_RECENT_MAX latest). Font menus add to them too. */
void fontpanel_addrecent(symbol *name);
void fontpanel_addfavorite(symbol *name);
/* The lists as they are now: *count fonts in a new array *fonts (free
 * with sysmem_freeptr; null when empty). Recent fonts newest first,
 * favourites in the order added. */
void fontpanel_getrecent(long *count, symbol ***fonts);
void fontpanel_getfavorites(long *count, symbol ***fonts);
/* Empties both lists. */
void fontpanel_clearlists(void);
/* The lists themselves (the panel's): font names as keys, each with the
 * empty symbol, in the order added. */
struct _dictionary *fontpanel_recentdictionary(object *x);
struct _dictionary *fontpanel_favoritesdictionary(object *x);

/* Writes both lists to the preferences folder (at quit). */
void fontpanel_shutdown(void);

/* Reads a font list from the JSON text: the keys whose value is a symbol
 * (numbers, lists and nested dictionaries are left out), in order. A text
 * that is no JSON dictionary gives the empty list. Writes the names into
 * *out (a new array the caller frees with sysmem_freeptr, null when none)
 * and answers their number. Any thread. */
long fontpanel_readlist(const char *text, long length, symbol ***out);

/* Gives a window class the client attributes "fonttarget" (the window),
 * "fontname", "fontface", "fontsize", "fontcolor",
 * "fontpanel_isclientwindow" (1) and "fontpanel_isfixedwidth", and the
 * commands "showfontpanel" and "hidefontpanel". Each window keeps its own
 * font values (fontpanel_clientwindow_new). */
void fontpanel_clientwindow_initclass(kivclass *c, long flags);
/* Gives a new window of such a class its own font values. */
void fontpanel_clientwindow_new(object *window);
long fontpanel_clientwindow_show(object *window, symbol *s, long ac, atom *av, atom *rv);
long fontpanel_clientwindow_hide(object *window, symbol *s, long ac, atom *av, atom *rv);
void fontpanel_clientwindow_setfontinfo(object *window, symbol *name, long face, double size);
void fontpanel_clientwindow_getfontinfo(object *window, symbol **name, double *size, long *face);

/* The name when it is a fixed-width family, else the default fixed-width
 * family. */
symbol *fontpanel_enforce_fixedwidth(symbol *name);

#ifdef __cplusplus
}
#endif

#endif
