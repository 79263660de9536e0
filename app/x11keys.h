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
    KIV_MOD_OPTION = 0x800,  /* the Alt key */
    KIV_MOD_CONTROL = 0x1000
};

/* The modifier keys held down now, as KIV_MOD_ bits; 0 when no display can
 * be opened (DISPLAY unset or refused). Opens and closes its own
 * connection. Any thread. */
long x11keys_modifiers(void);

#ifdef __cplusplus
}
#endif

#endif
