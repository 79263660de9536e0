/*
 * Start-up and shut-down of the view layer, and the tooltip tracking of
 * its one tooltip window.
 *
 * The view layer starts when the first view class is set up, not at
 * process start: patcherview_initjuce installs Kiv's look-and-feel, the
 * tooltip window and the event-context listener, and a quit task that
 * takes them down again. The windowing library itself is started and shut
 * down by the application (or a test program's ScopedJuceInitialiser_GUI),
 * never here: its start-up is not counted.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_VIEWLAYER_H
#define KIV_VIEW_VIEWLAYER_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the view layer: the look-and-feel (made the library's default),
 * the tooltip window (no parent, TOOLTIP_DELAY_MS), the event-context
 * listener, and, the first time, the quit task patcherview_quittask. A
 * call while the layer runs does nothing; after patcherview_uninitjuce it
 * starts the layer again. */
void patcherview_initjuce(void);
/* Takes the layer down: the listener, the look-and-feel (no longer the
 * default before it goes), the tooltip window, and the menu bar model.
 * Nothing when the layer is not running. */
void patcherview_uninitjuce(void);
/* The quit task: the console goes first (jkivwindow_shutdown, which acts
 * once whichever quit task calls it first), then the view layer, then the
 * workspace. Always answers null. */
void *patcherview_quittask(void *unused);
/* 1 while the layer runs. */
long patcherview_juceinitialised(void);

/* The delay before a tip shows, in milliseconds. */
#define TOOLTIP_DELAY_MS 700

/* Tooltip tracking: the tip stays up while the mouse moves and clicks.
 * Each does nothing without the tooltip window (before the layer starts
 * or after it stops). start and stop hide a tip on screen first;
 * set answers the flag with its lowest byte made 0 or 1 (tracking on when
 * the flag is non-zero), or the flag unchanged without a window; get
 * answers 1 while tracking, else 0. track shows the tip of the component
 * (a juce::Component that is a juce::TooltipClient) at once. */
void patcherview_start_tooltip_tracking(void);
void patcherview_stop_tooltip_tracking(void);
long patcherview_set_tooltip_tracking(long flag);
long patcherview_get_tooltip_tracking(void);
void patcherview_track_tooltip_for_component(void *component);

/* The kernel event-context variant of a windowing event type: 0 mouse
 * (EVENTCONTEXT_VARIANT_MOUSE), 1 keyboard, 2 command, 3 paint, 4 window;
 * any other type 0. */
long patcherview_eventcontext_variant(long type);

#ifdef __cplusplus
}
#endif

#endif
