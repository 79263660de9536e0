// The X side of the document window, apart from JUCE (Xlib's macros break
// its headers): a connection of its own, kept open. Main thread.
#pragma once

struct _XDisplay;

// Asks the window manager to put the window into its full-screen state or
// take it out (_NET_WM_STATE_FULLSCREEN). 0 when sent, -1 without a
// display or window.
int x11_set_fullscreen(unsigned long window, bool on);
// Whether the manager lists the window as full screen.
bool x11_is_fullscreen(unsigned long window);

// Minimising goes to the manager as the conventions ask, with atoms made
// on this connection: JUCE names WM_CHANGE_STATE and WM_STATE by atoms it
// only looked up once, when it connected, and on a display whose manager
// started after that they are None (its request goes nowhere and its state
// always reads "not minimised").
//
// On: a WM_CHANGE_STATE IconicState message to the root. Off: a window the
// manager holds iconic is mapped again, which the conventions make the
// request to restore it; any other window is left alone (a hidden one
// stays hidden). 0 when sent or nothing was to be done, -1 without a
// display or window.
int x11_set_minimised(unsigned long window, bool on);
// Whether the manager holds the window iconic (its WM_STATE).
bool x11_is_minimised(unsigned long window);

// Makes the atoms a window manager creates, on this connection, which stays
// open. JUCE only looks them up, once, when it connects: on a display where
// no manager has run yet it would find none, advertise no close protocol
// (a manager started later would then kill Kiv on a close, unsaved edits
// and all) and fail its property reads. Call before the toolkit connects;
// nothing without a display.
void x11_make_window_manager_atoms();

// The frame a manager will put around a window, asked on a connection the
// caller gives (the toolkit's own, under its lock, so that the request
// reaches the server after the window it made and before the map that
// shows it). Whether a manager runs: it names a window of its own on the
// root (_NET_SUPPORTING_WM_CHECK) that names itself. The request
// (_NET_REQUEST_FRAME_EXTENTS) is answered on the window as
// _NET_FRAME_EXTENTS, before it is ever shown; whether that answer is
// there costs one round trip. False or nothing without a display or window.
bool x11_manager_running(struct _XDisplay *d);
void x11_request_frame_extents(struct _XDisplay *d, unsigned long window);
bool x11_frame_extents_known(struct _XDisplay *d, unsigned long window);
// Marks the window, before it is mapped, as one the manager never gives the
// focus: no input in its hints and a user time of 0 (not focused on map),
// on the caller's connection under its lock, as above.
void x11_refuse_focus(struct _XDisplay *d, unsigned long window);
