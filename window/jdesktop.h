/*
 * Desktop services for objects and externals: the kernel's modifier bits
 * and key codes, the pointer and its cursor, the displays, the modifier
 * keys, and borderless desktop windows that an object paints and gets the
 * mouse from. Main thread only, unless said otherwise.
 *
 * Rectangles and points are global screen pixels as doubles; a double
 * handed to the windowing library is rounded with jgraphics_round.
 */
#ifndef KIV_WINDOW_JDESKTOP_H
#define KIV_WINDOW_JDESKTOP_H

#include "graphics/jgraphics.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The modifier bits passed with every mouse and key event. On Linux
 * Command is Ctrl and Option is Alt; Control is the Super key, which only
 * the real-time query sees; a pop-up click is a right click. */
typedef long t_keymodifiers;
enum {
    KIV_KEYMOD_COMMAND = 1,
    KIV_KEYMOD_SHIFT = 2,
    KIV_KEYMOD_CONTROL = 4,
    KIV_KEYMOD_OPTION = 8,
    KIV_KEYMOD_LEFTBUTTON = 16,
    KIV_KEYMOD_RIGHTBUTTON = 32,
    KIV_KEYMOD_MIDDLEBUTTON = 64,
    KIV_KEYMOD_POPUP = 128,
    KIV_KEYMOD_CAPSLOCK = 256,
    KIV_KEYMOD_AUTOREPEAT = 512
};

/* A key code: a letter is its lower-case character, any other character
 * itself, and the special keys are these negative codes. */
typedef long t_keycode;
enum {
    KIV_KEY_SPACE = -2,
    KIV_KEY_ESCAPE = -3,
    KIV_KEY_RETURN = -4,
    KIV_KEY_TAB = -5,
    KIV_KEY_DELETE = -6, /* forward delete */
    KIV_KEY_BACKSPACE = -7,
    KIV_KEY_INSERT = -8,
    KIV_KEY_UP = -9,
    KIV_KEY_DOWN = -10,
    KIV_KEY_LEFT = -11,
    KIV_KEY_RIGHT = -12,
    KIV_KEY_PAGEUP = -13,
    KIV_KEY_PAGEDOWN = -14,
    KIV_KEY_HOME = -15,
    KIV_KEY_END = -16,
    KIV_KEY_F1 = -17, /* F1 .. F16: -17 .. -32 */
    KIV_KEY_F16 = -32,
    KIV_KEY_NUMPAD0 = -33, /* keypad 0 .. 9: -33 .. -42 */
    KIV_KEY_NUMPADADD = -43,
    KIV_KEY_NUMPADSUBTRACT = -44,
    KIV_KEY_NUMPADMULTIPLY = -45,
    KIV_KEY_NUMPADDIVIDE = -46,
    KIV_KEY_NUMPADSEPARATOR = -47,
    KIV_KEY_NUMPADDECIMAL = -48,
    KIV_KEY_NUMPADEQUALS = -49,
    KIV_KEY_NUMPADDELETE = -50,
    KIV_KEY_PLAY = -51,
    KIV_KEY_STOP = -52,
    KIV_KEY_FASTFORWARD = -53,
    KIV_KEY_REWIND = -54
};

/* ------------------------------------------------------- desktop windows */

/* A borderless, transparent window on the desktop that its owner paints
 * ("paint") and gets the mouse from ("hittest", "mousemove", "mouseenter",
 * "mouseleave", "mousedown", "mousedrag", "mouseup", "mousedoubleclick",
 * "mousewheel"), each sent only when the owner has that method. The
 * methods are called directly:
 *   void paint(owner, t_jdesktopui *c)
 *   long hittest(owner, t_jdesktopui *c, long x, long y)
 *   void mouse...(owner, t_jdesktopui *c, _jpoint pt, t_keymodifiers m)
 *   void mousewheel(owner, t_jdesktopui *c, _jpoint pt, t_keymodifiers m,
 *                   double x_increment, double y_increment)
 * Points are in the window's own coordinates. The window keeps only a weak
 * reference to its owner: once the owner is freed it sends nothing.
 * Every operation does nothing (or answers null) for a null window. */
typedef struct _jdesktopui t_jdesktopui;

/* A new hidden window with those bounds (a temporary desktop window that
 * takes no keys); null without a windowing library or for a null owner. */
t_jdesktopui *jdesktopui_new(object *owner, long flags, const _jrect *rect);
void jdesktopui_destroy(t_jdesktopui *c);
/* Shows or hides, fading over the fade times when they are not 0. */
void jdesktopui_setvisible(t_jdesktopui *c, long visible);
void jdesktopui_setalwaysontop(t_jdesktopui *c, long ontop);
void jdesktopui_setrect(t_jdesktopui *c, const _jrect *rect);
/* Clears *rect (when rect is given), then fills it with the bounds. */
void jdesktopui_getrect(t_jdesktopui *c, _jrect *rect);
void jdesktopui_setposition(t_jdesktopui *c, double x, double y);
/* Fade-in and fade-out times in milliseconds; 0 shows or hides at once. */
void jdesktopui_setfadetimes(t_jdesktopui *c, long fadein_ms, long fadeout_ms);
/* The drawing context of the paint in progress; null outside "paint". */
t_jgraphics *jdesktopui_get_jgraphics(t_jdesktopui *c);
/* Any thread (the window must outlive the call): off the main thread the
 * repaint is handed to it. */
void jdesktopui_redraw(t_jdesktopui *c);
/* rect in the window's own coordinates. Any thread, as jdesktopui_redraw. */
void jdesktopui_redrawrect(t_jdesktopui *c, const _jrect *rect);

/* ------------------------------------------------------ pointer and cursor */

/* The pointer's screen position; either output may be null. */
void jmouse_getposition_global(int *x, int *y);
/* Warps the pointer (coordinates clamped to -32768 .. 32767). */
void jmouse_setposition_global(int x, int y);
/* Warps the pointer to a canvas point of the view ("canvastoscreen");
 * nothing for a null view. */
void jmouse_setposition_view(object *view, double x, double y);
/* Warps the pointer to (x, y) from the box's top-left corner in the view;
 * nothing for a null view. */
void jmouse_setposition_box(object *view, object *box, double x, double y);
/* One of the 19 standard cursors (0 none, 1 normal, 2 wait, 3 text beam,
 * 4 crosshair, 5 copying, 6 pointing hand, 7 dragging hand, 8 left-right,
 * 9 up-down, 10 four-way, 11..14 top, bottom, left, right edge, 15..18
 * top-left, top-right, bottom-left, bottom-right corner); any other type
 * is the normal cursor. On the box's component in the view (a box without
 * a view: in every view of its patcher), else on the view's content. */
void jmouse_setcursor(object *view, object *box, long type);
/* A cursor made from the image with that hot spot, placed as above. */
void jmouse_setcursor_surface(object *view, object *box, t_jsurface *image, int hotspot_x,
                              int hotspot_y);

/* ---------------------------------------------------------------- displays */

/* The number of displays; 0 when there is none (the display functions then
 * answer one virtual display of 1280 x 800). */
long jmonitor_getnumdisplays(void);
/* The rectangle of the display (its usable area when workarea is not 0);
 * an empty rectangle for an index out of range. */
void jmonitor_getdisplayrect(long workarea, long index, _jrect *rect);
/* The bounding rectangle of every display. */
void jmonitor_getdisplayrect_foralldisplays(long workarea, _jrect *rect);
/* Reads the displays again, then gives the one containing the point
 * (coordinates truncated), else the nearest. */
void jmonitor_getdisplayrect_forpoint(long workarea, _jpoint pt, _jrect *rect);

/* ---------------------------------------------------------------- keyboard */

/* The modifiers as the windowing library last saw them (caps lock read
 * now). */
t_keymodifiers jkeyboard_getcurrentmodifiers(void);
/* The modifier keys and buttons as the X server holds them now (Control
 * is the Super key here). */
t_keymodifiers jkeyboard_getcurrentmodifiers_realtime(void);

#ifdef __cplusplus
}
#endif

#endif
