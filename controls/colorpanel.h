/*
 * The colour panel object (nobox "colorpanel"), its clients' proxies
 * (nobox "colorproxy") and the "colorselector" box.
 *
 * One colour panel object stands between the application's colour panel
 * window (app/panels.h) and the rest of Kiv, made once at class set-up and
 * kept for the run. A colour the user picks goes either to the attached
 * proxy (a colour well, an inspector cell), which turns the changes into
 * gestures for its owner, or, with no proxy attached, to the selected boxes
 * and cords of the front patcher window as one undoable "colorchange"
 * transaction per change.
 *
 * Main thread only.
 */
#ifndef KIV_CONTROLS_COLORPANEL_H
#define KIV_CONTROLS_COLORPANEL_H

#include "box/jbox.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a proxy's callback is told, with the colour or null. */
enum {
    COLORPROXY_FIRSTCHANGE = 1, /* first change of a gesture: the colour */
    COLORPROXY_CHANGE = 2,      /* a further change in the same gesture: the colour */
    COLORPROXY_ENDED = 3,       /* the mouse was let go, or the panel detached mid-gesture */
    COLORPROXY_DETACHED = 4     /* the panel let go of this proxy */
};

typedef void (*colorproxy_callback)(void *data, long kind, _jrgba *color);

typedef struct _colorproxy {
    object ob;
    colorproxy_callback callback;
    void *data;  /* the owner, handed to the callback */
    long state;  /* 1 waiting for a gesture, 2 inside one, 3 ended */
} _colorproxy;

/* Registers "colorpanel" and "colorproxy" (nobox) and "colorselector"
 * (box), then makes the one colour panel object. Later calls do nothing.
 * 0, or -1 when a class cannot be made. */
long colorpanel_initclass(void);

/* The colour panel object; null before colorpanel_initclass. */
object *colorpanel_get(void);

/* A new proxy (free it with object_free) that calls back with data. Null
 * without a callback or before colorpanel_initclass. */
_colorproxy *colorproxy_new(colorproxy_callback callback, void *data);

/* With a colour: the proxy (null: none) becomes the panel's client,
 * displacing the one before, and the panel takes the colour; open non-zero
 * shows the panel window, else the window only follows the colour. Without
 * a colour: the proxy is let go when it is the client. Nothing while
 * dialogs are suppressed. */
void colorproxy_enable(_colorproxy *x, _jrgba *color, long open);

/* When the proxy is the panel's client, the panel and its window take the
 * colour without reporting it back; otherwise nothing. */
void colorproxy_setcolor(_colorproxy *x, _jrgba *color);

/* The panel side of colorproxy_enable, without the dialog check. */
void colorpanel_enable(_colorproxy *x, _jrgba *color, long open);

/* Shows the panel window for no client with the colour of the front
 * patcher's selection (else the panel's own colour): what the Show Colors
 * command does. */
void colorpanel_show(void);

/* The panel's state, for its tests: the client (or null), the current
 * colour, and the open and tracking flags. */
_colorproxy *colorpanel_getclient(void);
_jrgba colorpanel_getcurrentcolor(void);
long colorpanel_isopen(void);
long colorpanel_istracking(void);

#ifdef __cplusplus
}

namespace kiv::view {
class PatcherComponent;
}

/* Called by a patcher view when its selection changes: an open panel with
 * no client takes the colour of the selection, without reporting it. */
void colorpanel_notify_selection_changed(kiv::view::PatcherComponent *component);

namespace kiv::controls {
class ColourSelectorWithSwatches;
/* The selector a "colorselector" box shows in its newest view, or null. */
ColourSelectorWithSwatches *colorselector_component(object *box);
} // namespace kiv::controls
#endif

#endif
