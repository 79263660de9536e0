/*
 * Command dispatch: a chosen command id becomes a message to the object the
 * command targets; menus are brought up to date (enable states, check
 * marks, alternative labels, generated items) before they open; popup
 * menus answer a choice.
 *
 * Main thread only. The target window and the popup target are single
 * process-wide slots.
 */
#ifndef KIV_APP_MENUDISPATCH_H
#define KIV_APP_MENUDISPATCH_H

#include "app/menus.h"

#ifdef __cplusplus
extern "C" {
#endif

struct t_kivobject;

/* ------------------------------------------------------------ dispatch */

/* Dispatches the command of the id for the window (inside a user-interface
 * event context): -1 when no command has the id, else the result of
 * jmenu_command_process. interface_process answers it as 16 bits. */
long jmenu_process(long id, object *window);
short interface_process(long id, object *window);
long jmenu_command_process(t_jcommand *c, long id, object *window);
/* Sends the command's message to its receiver: the window for target
 * "window", the window's "getassoc" answer for "owner" with a window, else
 * the object bound to the target. -1 (nothing sent) without a receiver,
 * else 0. */
long jmenuitem_process(t_jcommand *c, t_jmenuitem *item, long id, object *window);
/* Runs the item at a 1-based position with command id 0. 0. */
long jmenu_processitem(t_jmenu *m, long position, object *window);
object *jmenu_gettargetwind(void);
void jmenu_cleartargetwind(object *window);

/* ------------------------------------------------------------- updates */

/* The "updatecommand" answer of the object the command asks (the given one
 * for target "owner", else the bound one): non-zero enable, 0 disable;
 * -1 when there is no such object or method. */
long jcommand_getenable(t_jcommand *c, object *obj);
long jmenu_updatecommand(t_jmenuitem *item, object *obj);
/* The menu's "update" message: every item against the popup target when
 * one is set, else against the object. */
void jmenu_update(t_jmenu *m, object *obj);
/* The application object's "updatemenu": run before a menu opens. 0. */
void *kiv_updatemenu(struct t_kivobject *x, t_jm *native);
void interface_setmenus_forwindow(object *window, t_jm *native);
void interface_setmenus_default(void);
void interface_update_enuerated_menus(t_jmenu *m);
/* The application object's "dbupdated": the paste-from menus are made
 * again on their next update. */
void *kiv_dbupdated(struct t_kivobject *x);
object *interface_gettopwindow(void);
object *interface_gettopnonfloatingwindow(void);
/* Set while a native open or save panel is up: only the edit commands
 * stay enabled. */
void interface_editmenuoverride_enable(long flag);

/* --------------------------------------------------------------- hints */

void jmenu_showcmdclue(long id);
void jcommand_showclue(t_jcommand *c, const char *fallback);

/* -------------------------------------------------------------- popups */

/* Pops the menu up for the window: the chosen command's dispatch result,
 * 0 when nothing was chosen. */
long jmenu_popup(t_jmenu *m, object *window, long x, long y, symbol *command);
/* A one-off popup of plain names ("-" a separator, "(text" a disabled
 * item) for the object's window ("getwind"): the chosen index, -1 when
 * nothing was chosen or the object has no window. */
long jmenu_proxy_popup(long count, symbol **names, object *obj, long x, long y);

/* Ran by the pump before its first pass: puts the menu bar in place. */
void jmenu_startup(void);

#ifdef __cplusplus
}
#endif

#endif
