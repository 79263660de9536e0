/*
 * Window order, folders and system settings, the cursor, and relaunching
 * the application.
 *
 * A view here is the window's top-level JUCE component (or any component
 * inside it) until the window layer hands out views of its own; the
 * functions answer top-level components. Main thread only.
 */
#ifndef KIV_APP_SYSQUERIES_H
#define KIV_APP_SYSQUERIES_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The frontmost / backmost visible window, null when there is none. */
void *cocoa_utils_topwindow(void);
void *cocoa_utils_bottomwindow(void);
/* The window behind the view's window (front to back); null when that is
 * the last one or the view's window is not shown. */
void *cocoa_utils_nextwindow(void *view);
/* The window in front of the view's window; for the frontmost one the
 * backmost; null when the view's window is not shown. */
void *cocoa_utils_prevwindow(void *view);
/* Maximises the view's window, or gives it back its size when it is. */
void cocoa_utils_zoom(void *view);
/* Minimises every window of the application. */
void cocoa_utils_miniaturizeall(void);
/* No title-bar icons and no system Windows menu here: nothing. */
void cocoa_utils_setproxyicon(void *view, const char *path);
void cocoa_utils_updatewindowsmenu(void);

/* The user's Application Support folder ($XDG_DATA_HOME, else
 * ~/.local/share) as a path id; *out unchanged when it has none. */
void cocoa_utils_appsupportfolderpath(short *out);
/* The folder for data shared by all users (the first of $XDG_DATA_DIRS,
 * else /usr/local/share); *out unchanged when it cannot be found. */
void cocoa_utils_usersharedfolderpath(short *out);
/* The preferred language's code and name, each a new block the caller
 * frees with sysmem_freeptr. */
void cocoa_utils_getpreferredlanguage(char **code, char **name);
/* A language code's name (the code itself when none is known) in a new
 * cleared block the caller frees; *name null for a null code. */
void cocoa_utils_getnameforlanguagecode(const char *code, char **name);
/* The first weekday of the user's calendar (1 Sunday ... 7 Saturday), from
 * the locale of the environment kept at start-up (LC_ALL, LC_TIME, LANG);
 * 1 when that locale is not installed. */
long cocoa_utils_getfirstweekday(void);
/* Scroll bars are always shown here: 1. */
long cocoa_utils_getscrollbarpreference(void);
/* Shows (flag non-zero) or hides the menu bars: sets the flag that
 * cocoa_utils_menubarshown answers and the menu bars follow. */
void cocoa_utils_showmenubar(long flag);
long cocoa_utils_menubarshown(void);
/* An older system's test: 0. */
long cocoa_utils_runninglion(void);
/* Hide and show the mouse cursor; counted, so n hides need n shows. */
void cocoa_utils_hidecursor(void);
void cocoa_utils_showcursor(void);
/* Writes the text and a line feed to standard error. Any thread. */
void cocoa_utils_outputdebugstring(const char *text);
/* Posts "menu mode %d" with the open/save dialog flag, for diagnosis. */
void cocoa_utils_editmenustatus(void);

/* Starts the helper "kiv-relaunch" beside the executable with the
 * executable's path and this process's id, then sends the application
 * object "quit": 0. -1 (and nothing sent) when the helper is missing or
 * cannot be started. */
long cocoa_utils_relaunchkiv(void);

/* The application object's messages of this file ("relaunchkiv",
 * "hidemenubar", "showmenubar", "hidecursor", "showcursor",
 * "editmenustatus"): each calls its function above and answers null. */
struct t_kivobject;
void *kiv_relaunchkiv(struct t_kivobject *x);
void *kiv_hidemenubar(struct t_kivobject *x);
void *kiv_showmenubar(struct t_kivobject *x);
void *kiv_hidecursor(struct t_kivobject *x);
void *kiv_showcursor(struct t_kivobject *x);
void *kiv_editmenustatus(struct t_kivobject *x);

#ifdef __cplusplus
}

#include <string>
#include <sys/types.h>

namespace kiv::app {

// Starts the relaunch helper at helper for the executable and the process
// id: the helper's pid, or -1 when it is missing or cannot be started.
pid_t relaunch_start(const std::string &helper, const std::string &executable, pid_t pid);

// The first weekday (1 Sunday ... 7 Saturday) of a locale name; 1 when the
// locale is not installed.
long first_weekday_of(const std::string &locale);

} // namespace kiv::app
#endif

#endif
