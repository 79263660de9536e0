/*
 * The keyboard's modifier state read straight from the X server, for
 * start-up before any window exists. Kept apart from the windowing library:
 * Xlib's macros (KeyPress, Bool, None...) break its headers.
 */
#ifndef KIV_APP_X11KEYS_H
#define KIV_APP_X11KEYS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Modifier bits as the application reports them. */
enum {
    KIV_MOD_COMMAND = 0x100, /* the Super (Windows) key */
    KIV_MOD_SHIFT = 0x200,
    KIV_MOD_ALPHALOCK = 0x400, /* Caps Lock held or on */
    KIV_MOD_OPTION = 0x800,    /* the Alt key */
    KIV_MOD_CONTROL = 0x1000
};

/* The modifier keys held down now, as KIV_MOD_ bits; 0 when no display can
 * be opened (DISPLAY unset or refused). Opens and closes its own
 * connection. Any thread. Only start-up's safe-mode check calls it: its
 * keys are the physical Shift, Alt and Ctrl, so here Ctrl is CONTROL and
 * Super is COMMAND, against every other reader (x11keys_keybits). */
long x11keys_modifiers(void);

/* Whether the key of the given virtual key code (the codes externals use:
 * 55 Command, 56 Shift, 57 Caps Lock, 58 Option, 59 Control, 47 period,
 * letters, digits, arrows, function keys...) is held. Command is the
 * Control key, Option the Alt key and Control the Super key; Caps Lock
 * also counts while it is on. 0 for unknown codes and without a display.
 * Uses a connection of its own, kept open, behind a lock. Any thread. */
long x11keys_keydown(long code);

/* The held keys as the bits of KIV_MOD_ plus KIV_MOD_ALPHALOCK, read with
 * the same mapping as x11keys_keydown. 0 without a display. Any thread. */
long x11keys_keybits(void);

/* 1 while the left mouse button is held; 0 without a display. Any
 * thread. */
long x11keys_leftbutton(void);

/* 1 when a display could be opened for the queries. Any thread. */
long x11keys_hasdisplay(void);

/* Moves the pointer to the global point (x, y) of the default screen.
 * 0, or -1 without a display. Any thread. */
long x11keys_movepointer(long x, long y);

/* The pointer's position on the default screen in global coordinates:
 * 0, or -1 without a display (outputs then 0). Any thread. */
long x11keys_pointer(long *x, long *y);

/* Test seam: with on set, x11keys_pointer answers (x, y) instead of
 * asking the display; on 0 asks the display again. Any thread. */
void x11keys_pointer_settest(long on, long x, long y);

#ifdef __cplusplus
}
#endif

#endif
