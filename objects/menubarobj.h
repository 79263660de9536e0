/*
 * The menubar box: replaces the application's menu bar with one described
 * by a short script kept in the patcher ("#X about ...", "#X file 1 Open",
 * "#X menutitle 5 Tools", "#X item 5 1 Go/G", "#X end"), and outputs the
 * number of the item the user chooses out of the outlet of its menu.
 * "1" puts its bar up, "0" gives the application its own bar back.
 *
 * Registered with it: "mbitem" (an item record) and "mbreceiver" (one
 * object bound to "menubar", the target of the bar's commands, which
 * turns chosen commands into notifications for the installed menubar).
 *
 * Main thread, except that "int" from another thread is deferred to it.
 */
#ifndef KIV_OBJECTS_MENUBAROBJ_H
#define KIV_OBJECTS_MENUBAROBJ_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Menus a menubar keeps: Application, File, Edit, Window and up to 60 of
 * its own (numbered 5 to 64 in its messages). */
#define MENUBAR_MAXMENUS 64
#define MENUBAR_MINMENUS 4
/* Longest item text, about text and menu title, in bytes. */
#define MENUBAR_TEXT_MAX 255

/* Registers the three classes and makes the receiver. Start-up; later
 * calls do nothing. */
void menubar_initclass(void);

#ifdef __cplusplus
}
#endif

#endif
