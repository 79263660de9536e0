/*
 * The application object's window commands: the Window menu (its list of
 * open windows and choosing one), showing the console, closing all
 * windows, bringing them to the front, and telling the patchers' custom
 * menu bar which Window-menu item was chosen.
 *
 * Handlers that open or change a window or a menu run on the main thread:
 * sent from another thread they are deferred there with their arguments.
 */
#ifndef KIV_APP_WINDOWMENU_H
#define KIV_APP_WINDOWMENU_H

#include "app/interface.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct t_kivobject;

/* The Window menu: the command's items are replaced by one per window
 * object whose owner has non-zero "listwindow" and "visible", sorted by
 * title byte-wise; each item's text is the owner's title ("<untitled>"
 * without one) and its data the owner. */
void interface_listwindows(t_jmenu *menu, t_jcommand *command);
/* Choosing a Window-menu item: the owner's window ("getwind") gets
 * "movetomainscreen" when the Alt key is held, then "bringtofront"; an
 * owner no longer among the windows, or without a window, gets nothing.
 * Then the choice is reported to the custom menu bar. */
void interface_selectwindow_fromcmd(long id);
/* When an item has the id and an object is bound to "menubar", that object
 * gets "windowmenuindex" with the item's position. */
void interface_menubar_process(long id);

/* The handlers (arguments as in the message table). */
void *kiv_listwindows(struct t_kivobject *x, t_jmenu *menu, t_jcommand *command);
long kiv_window(struct t_kivobject *x, symbol *s, long ac, atom *av, atom *rv);
long kiv_subwindow(struct t_kivobject *x, symbol *s, long ac, atom *av, atom *rv);
void *kiv_kivwindow(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_hidesubs(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_showclue(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_closeall(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_bringalltofront(struct t_kivobject *x, symbol *s, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
