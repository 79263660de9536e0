/*
 * Pop-up menus for objects and externals: make a menu, fill it with items,
 * submenus, separators and section headers, give it colours and a font,
 * show it at a screen point, by a rectangle or a box, and get back the id of
 * the chosen item (0 when none was chosen). Main thread only; showing runs
 * a nested loop until the menu closes, so a caller re-checks what it holds
 * (weak references) afterwards.
 */
#ifndef KIV_WINDOW_JPOPUPMENU_H
#define KIV_WINDOW_JPOPUPMENU_H

#include "graphics/jgraphics.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _jpopupmenu t_jpopupmenu;
struct t_jmenu;
struct t_jmenuitem;

t_jpopupmenu *jpopupmenu_create(void);
/* Null is accepted. */
void jpopupmenu_destroy(t_jpopupmenu *menu);
void jpopupmenu_clear(t_jpopupmenu *menu);
/* textcolor and image may be null. */
void jpopupmenu_additem(t_jpopupmenu *menu, int itemid, const char *text, const _jrgba *textcolor,
                        int checked, int disabled, t_jsurface *image);
/* Adds a copy of the submenu as it is now. */
void jpopupmenu_addsubmenu(t_jpopupmenu *menu, const char *title, t_jpopupmenu *submenu, int disabled);
void jpopupmenu_addseperator(t_jpopupmenu *menu);
void jpopupmenu_addheader(t_jpopupmenu *menu, const char *text);
/* Does nothing. */
void jpopupmenu_addownerdrawitem(t_jpopupmenu *menu, int itemid, void *owner);
/* A null colour or one whose alpha is 0 keeps that colour. */
void jpopupmenu_setcolors(t_jpopupmenu *menu, const _jrgba *text, const _jrgba *bg,
                          const _jrgba *highlightedtext, const _jrgba *highlightedbg);
void jpopupmenu_setfont(t_jpopupmenu *menu, t_jfont *font);
void jpopupmenu_setheadercolor(t_jpopupmenu *menu, const _jrgba *color);
/* Style 1 is the dark menu of toolbars and tab bars; fontsize 0 is 10.5.
 * Any other style posts "no menu style %d defined" and changes nothing. */
void jpopupmenu_setstandardstyle(t_jpopupmenu *menu, long style, long leftborder, double fontsize);
/* The height of "M" in the style's font at fontsize (0: 10.5), truncated. */
long jpopupmenu_standardstyle_fontheight(long style, double fontsize);
/* Called with the highlighted item of any shown menu of these functions:
 * (userdata, text, id, active, ticked, separator, item component); ("", 0,
 * 0, 0, 0, null) when none is highlighted, at the latest before the popup
 * call returns. Replaces any earlier callback; null for none. userdata
 * that is an object is watched: once it is freed the callback is dropped,
 * never called with it. */
typedef void (*t_jpopupmenu_itemcallback)(void *userdata, const char *text, int itemid, int active,
                                          int ticked, int separator, void *component);
void jpopupmenu_setitemcallback(t_jpopupmenu_itemcallback callback, void *userdata);

int jpopupmenu_popup(t_jpopupmenu *menu, _jpoint screen, int defitemid);
/* Below the rectangle, or above it when there is no room below. */
int jpopupmenu_popup_belowrect(t_jpopupmenu *menu, _jrect screen, int defitemid);
/* Opening upwards from the rectangle's top. */
int jpopupmenu_popup_aboverect(t_jpopupmenu *menu, _jrect screen, int defitemid);
/* By a box in a view; 0 when the box or the view was freed while the menu
 * showed. */
int jpopupmenu_popup_nearbox(t_jpopupmenu *menu, object *box, object *view, int defitemid);
int jpopupmenu_popup_abovebox(t_jpopupmenu *menu, object *box, object *view, int offset, int defitemid);
/* Right edge at the point, middle at its height; compact makes a menu with
 * its own look tighter. */
int jpopupmenu_popup_leftofpt(t_jpopupmenu *menu, _jpoint screen, int defitemid, int compact);
/* Dismisses every pop-up menu showing. */
void jpopupmenu_closeall(void);

/* A menu of a menu definition's items, texts and checks as its native menu
 * has them. */
t_jpopupmenu *jpopupmenu_makefromjmenu(struct t_jmenu *menu, const _jrgba *textcolor,
                                       const _jrgba *headercolor);
void jpopupmenu_addjmenuitem(struct t_jmenuitem *item, t_jpopupmenu *menu);

/* JUCE's standard command id of an edit command name ("cut", "copy",
 * "paste", "selectall", "undo", "redo"); 0 for any other. */
int jmenu_jucecommandid(symbol *name);

#ifdef __cplusplus
}
#endif

#endif
