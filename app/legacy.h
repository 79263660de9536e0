/*
 * Entry points that externals written for older versions still call by
 * name: key and pointer queries, a tick counter, the key objects' event
 * hooks, the optional debug object, and retired calls that only say so.
 */
#ifndef KIV_APP_LEGACY_H
#define KIV_APP_LEGACY_H

#include "kernel/kivtypes.h"

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- key and pointer state: 1 while held, else 0; 0 without a display.
 * Command is the Control key, Option the Alt key. Any thread. */

/* Command (Ctrl) and period held while Kiv is the foreground process. */
long CmdPeriodDown(void);
long OptionKeyDown(void);
long ShiftKeyDown(void);
long CmdKeyDown(void);
long CtrlKeyDown(void);
/* Always 0. */
long AnyKeyDown(void);
/* The key of that virtual code (x11keys_keydown) is held. */
long IsKeyDown(long code);
long IsLeftMouseButtonDown(void);
/* Command 0x100, Shift 0x200, Caps Lock 0x400, Option 0x800, Control
 * 0x1000. */
long CurrentOptionKeysDown(void);

/* Test seam: from now on the modifier queries above (and the
 * cocoa_utils_ forms below) answer from these KIV_MOD_ bits (x11keys.h)
 * instead of the display, other keys as not held; -1 reads the display
 * again. Any thread. */
void kiv_keystate_settest(long bits);

/* The platform functions behind them, under the names the other parts of
 * the application use. Any thread. */
long cocoa_utils_shiftdown(void);
long cocoa_utils_cmddown(void);
long cocoa_utils_alphalockdown(void);
long cocoa_utils_optiondown(void);
long cocoa_utils_ctrldown(void);
long cocoa_utils_keydown(long code);
long cocoa_utils_leftmousebuttondown(void);
long cocoa_utils_cmdperioddown(void);

/* Sixtieths of a second of the monotonic clock, made strictly increasing
 * across all callers: an answer is never below or equal to an earlier one.
 * Any thread. */
unsigned long UniqueTickCount(void);

/* Moves the pointer to the global point whose x is the signed upper 16
 * bits of the argument and y the signed lower 16 bits. Nothing without a
 * display. Any thread. */
void movecursor(long packed);

/* Moves the pointer to the global point (x, y); nothing without a
 * display. Any thread. */
void kiv_movepointer(long x, long y);

/* ---- key objects */

/* The key objects' outlets, set and cleared by those objects (null: no
 * such outlet): character, key code, modifiers, platform code. Main
 * thread. */
enum { KIV_KEY_CHARACTER = 0, KIV_KEY_CODE = 1, KIV_KEY_MODIFIERS = 2, KIV_KEY_PLATFORM = 3 };
extern void *g_kiv_keydown_outlets[4];
extern void *g_kiv_keyup_outlets[4];

/* Modifier bits of key events as the patcher view passes them. */
enum {
    KIV_EVENT_COMMAND = 1,
    KIV_EVENT_SHIFT = 2,
    KIV_EVENT_CONTROL = 4,
    KIV_EVENT_OPTION = 8,
    KIV_EVENT_CAPSLOCK = 256,
    KIV_EVENT_AUTOREPEAT = 512
};

/* The key-event hooks the patcher view calls for every press / release.
 * First calls the function bound to "##keylistener##" ("##keyuplistener##")
 * with the four arguments, when one is bound. Answers 0 when no key-down
 * (key-up) outlet exists; otherwise sends the event (kiv_dounicodekey) and
 * answers 1, auto-repeat included, so that a repeat never falls through to
 * the view. Main thread. */
long kiv_unicodekeydown(long character, long code, long modifiers, long platformcode);
long kiv_unicodekeyup(long character, long code, long modifiers, long platformcode);

/* Sends a key event to the outlets, right to left, each as "int" when the
 * outlet exists: the platform code, the modifiers in the older bit set
 * (KIV_EVENT_ to KIV_MOD_, other bits dropped), the code unless it is -1,
 * the character unless it is 0. Nothing for an auto-repeat event. Main
 * thread. */
void kiv_dounicodekey(void *charout, void *codeout, void *modout, void *platformout, long character,
                      long code, long modifiers, long platformcode);

/* The event modifiers in the older bit set of CurrentOptionKeysDown. */
long kiv_translatemodifiers(long modifiers);

/* ---- debug object: no debugging class is installed in this system, so
 * there is never a debug object and every call returns at once. */

/* Makes the debug object when a debugging class is installed. */
void kivdebug_makeinstance(void);
/* The debug object's enable byte; 0 without one. */
long kivdebug_isenabled(void);
/* Stores the atoms in the debug object's attribute of that name. -1
 * without an enabled debug object; else the attribute call's result. */
long kivdebug_setatoms(symbol *name, long count, atom *atoms);
/* As kivdebug_setatoms with atoms built from the format letters
 * (atom_setformat); 0 without an enabled debug object. */
long kivdebug_setformat(symbol *name, const char *format, ...);

/* ---- retired calls: they take any arguments and only say so */

/* Types 1 to 10 post "<name>cursor: not supported" as a bug; others
 * nothing. */
void wind_setcursor(long type, ...);
void CopyFromGWorld(void);
void GWorldFromPict(void);
void drawstr(void);
/* Posts the error "ed_new: no longer supported"; answers null. */
void *ed_new(void);
void ed_settext(void);
void ed_vis(void);
/* Answers -1. */
long rescopy(void);
void kivupdatechecker_init(void);
void kivupdatechecker_startcheck(void);
void sparkle_checkforupdates(void);
void kivprivatefonts_init(void);
void notify_free(void);
void inspector_open(void);
/* Answers null. */
void *kivupdatechecker_new(object *owner);

/* Installs the hooks CmdPeriodDown, modifiers_commandshift and
 * kivdebug_setformat. Main thread, at start-up. */
void kiv_legacy_install(void);

#ifdef __cplusplus
}
#endif

#endif
