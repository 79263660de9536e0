/*
 * The Window menu's entries and a walk over every window object, and the
 * older menu interface (sysmenu_) that objects and the application use,
 * forwarding to the application's native menu records. Main thread only.
 */
#ifndef KIV_WINDOW_WINDOWLIST_H
#define KIV_WINDOW_WINDOWLIST_H

#include "app/interface.h"
#include "app/menubar.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One Window-menu entry: the owner of a window object (a patcher view or
 * another client) and a value given at creation. Owns neither. */
typedef struct _windowitem {
    object ob;
    object *window;
    void *data;
} t_windowitem;

t_windowitem *windowitem_new(object *window, void *data);
/* Calls fn(owner, arg, window object) for each window object that has an
 * owner, newest first, until fn answers non-zero (the window class's
 * "iterate"), and answers that answer; 0 when none did, and before window
 * objects exist. */
typedef long (*t_windowlist_fn)(object *owner, void *arg, object *window);
long windowlist_traverse(t_windowlist_fn fn, void *arg);
/* The owner's "title" cut to size bytes at a character boundary (always
 * terminated); "<untitled>" without owner or title. */
void windowitem_makemenutitle(t_windowitem *item, char *text, long size);
/* Byte-wise order of the two entries' menu titles. */
long windowitem_comparetitles(t_windowitem *a, t_windowitem *b);
/* Does nothing. */
void windowlist_hidesubwindows(void);

/* ------------------------------------------------------------ menus */

/* Does nothing. */
void sysmenu_init(void);
t_jm *sysmenu_new(long id, const char *title);
void sysmenu_dispose(t_jm *menu);
void sysmenu_appendseparator(t_jm *menu);
/* A text of two characters or more whose next-to-last is "/" and whose
 * first is no digit is appended as it stands (the last character is a key
 * equivalent); any other goes through sysmenu_processitemtext. */
void sysmenu_appenditem(t_jm *menu, const char *text);
void sysmenu_appendrawitem(t_jm *menu, const char *text);
/* "-x" (a dash and more) gets a blank in front, so it is no separator; an
 * empty text becomes one blank. */
void sysmenu_processitemtext(t_jm *menu, long position, const char *text);
void sysmenu_settext(t_jm *menu, long position, const char *text);
/* Texts cut to size bytes at a character boundary, always terminated. */
void sysmenu_gettext(t_jm *menu, long position, char *text, long size);
void sysmenu_gettitle(t_jm *menu, char *text, long size);
long sysmenu_getid(t_jm *menu);
long sysmenu_itemcount(t_jm *menu);
void sysmenu_deleteitem(t_jm *menu, long position);
void sysmenu_deleteallitems(t_jm *menu);
void sysmenu_setitem(t_jm *menu, long position, long enabled);
void sysmenu_checkitem(t_jm *menu, long position, long checked);
long sysmenu_getcheck(t_jm *menu, long position, long *state);
void sysmenu_setheader(t_jm *menu, long position, long flag);
void sysmenu_assignsubmenu(t_jm *menu, long position, t_jm *submenu);
void sysmenu_cmdid_set(t_jm *menu, long position, long id);
void sysmenu_setreference(t_jm *menu, long ignored, t_jmenu *owner);
t_jmenu *sysmenu_getreference(t_jm *menu, long ignored);
void sysmenu_insert(t_jm *menu, long position);
void sysmenu_insertsubmenu(t_jm *menu);
void sysmenu_setbar(t_jmbar *bar);
void sysmenu_clearbar(void);
t_jmbar *sysmenu_getbar(void);
void sysmenu_destroybar(t_jmbar *bar);
long sysmenu_gethelp(void);
/* Pops the menu up at the pointer over the active window: the chosen
 * item's position / command id; 0 for none. */
long sysmenu_popup(t_jm *menu, long x, long y, long item);
long sysmenu_cmdid_popup(t_jm *menu, long x, long y, long item);
void sysmenu_copyitems(t_jm *menu, long from, long to, long ignored, long count);
/* Only kinds 1 (a character) and 2 (a function key) are passed on; any
 * other does nothing and answers non-zero. */
long sysmenu_setshortcut(t_jm *menu, long id, long ignored, long kind, long key, long modifiers, long fkey);
/* Posts "sysmenu_setfont: no longer supported". */
void sysmenu_setfont(void);
/* These do nothing; sysmenu_menufromid answers 0. */
void sysmenu_setcmd(void);
void sysmenu_delete(void);
void sysmenu_deletemh(void);
long sysmenu_menufromid(long id);
void sysmenu_setmark(void);
void sysmenu_cmdid_settext(void);
void sysmenu_cmdid_check(void);
void sysmenu_cmdid_getcheck(void);
void sysmenu_cmdid_seticonindex(void);

#ifdef __cplusplus
}
#endif

#endif
