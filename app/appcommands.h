/*
 * Application commands of the application object: the scheduler's stop
 * and resume, grid snapping, the preferences-changed mark, help files, and
 * the answer to "updatecommand" that sets the enable and check state of the
 * application's menu commands. Main thread only unless said otherwise.
 */
#ifndef KIV_APP_APPCOMMANDS_H
#define KIV_APP_APPCOMMANDS_H

#include "app/interface.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct t_kivobject;

/* Set while stopping the scheduler from the menu is not allowed. */
extern long g_kiv_disable_schedstop;

void *kiv_stopscheduler(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_resume(struct t_kivobject *x, symbol *s, long ac, atom *av);
/* "optionsdirty": the preferences must be saved. */
void *kiv_optionsdirty(struct t_kivobject *x);
/* "snaptogrid" value: when it differs from the flag, stores it, checks the
 * command "snaptogrid" accordingly and sends "snaptogrid_notify" to every
 * patcher. */
void *kiv_snaptogrid(struct t_kivobject *x, long value);
/* "newtable": no longer supported (a bug post). */
void *kiv_newtable(struct t_kivobject *x, symbol *s, long ac, atom *av);
/* "openhelp" name: on a low-priority main-thread pass, asks openhelp for
 * the name and, when it opens nothing (always: no help patchers exist
 * here), posts the error "no help file found for <name>". */
void *kiv_openhelp(struct t_kivobject *x, symbol *name);

/* "showdoc" / "opendoc" name [unused] [anchor]: a documentation page for a
 * file on the search path (opendoc or the Option key ask for a new
 * window); a name that is no file but a web address goes to the
 * application object's "launchbrowser". Without a name: an error and -1;
 * neither a file nor an address: -1. */
void *kiv_showdoc(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_opendoc(struct t_kivobject *x, symbol *s, long ac, atom *av);

/* "installvideoengine" name [platform]: adds the name to the choices of
 * the "videoengine" preference, unless a platform other than "mac" is
 * given, the name is listed already, or 32 names are. */
void *kiv_installvideoengine(struct t_kivobject *x, symbol *s, long ac, atom *av);

/* Whether "reference" is enabled: the active window's "reference_enable"
 * answer for the name, 1 without an active window. */
long kiv_reference_enable(symbol *name);

/* The enable answer for the application object's command (non-zero
 * enable, 0 disable, -1 leave as it is); preference toggles also get
 * their check state from the attribute of the command's name. */
void *kiv_updatecommand(struct t_kivobject *x, symbol *command);

/* Document and window commands. Those that open or change a window or a
 * menu, sent from another thread, run on the main thread instead; the
 * document-opening ones run outside the thread's event context.
 *   "newtext": a new text-editor window titled with the next untitled name;
 *   "about": Kiv's version in an alert (until the About window exists);
 *   "open", "jopen": the Open dialog for documents;
 *   "openastext": the Open dialog, then the file in a text editor;
 *   "openrecent"/"openrecentproject" (the id, second atom),
 *   "recentbyname"/"recentprojectbyname" (the name): a recent file;
 *   "preferences": a new "singleinspector" on the application object;
 *   "midisetup": the MIDI setup window (sysmidi_setup). */
void *kiv_newtext(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_runtime_newtext(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_about(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_open(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_jopen(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_openastext(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_openrecent(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_recentbyname(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_openrecentproject(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_recentprojectbyname(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_preferences(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_midisetup(struct t_kivobject *x, symbol *s, long ac, atom *av);

/* Menu enumerators (direct): the recent files and projects; 17 colour
 * items without text; no fonts. "refreshmenu" (direct) regenerates the
 * named command's items everywhere. */
void *kiv_listrecent(struct t_kivobject *x, t_jmenu *menu, t_jcommand *command);
void *kiv_listrecentprojects(struct t_kivobject *x, t_jmenu *menu, t_jcommand *command);
void *kiv_listcolors(struct t_kivobject *x, t_jmenu *menu, t_jcommand *command);
void *kiv_listfonts(struct t_kivobject *x, t_jmenu *menu, t_jcommand *command);
void *kiv_refreshmenu(struct t_kivobject *x, symbol *command);

/* The file browser: a "unibrowser" with (the first atom as search text or
 * the empty symbol, x, new-window flag), the flag set for
 * "openunibrowser" or with the Alt key held. "showunibrowser" and
 * "openunibrowser" pass no object. "reference" name: the active window's
 * "reference" answer when it has one, else the browser without a search.
 * "docintro": the browser without a page; "docnew", "docquil",
 * "shortcuts", "keycommands": "#documentation/<selector>.kivvig.xml";
 * "kivindex", "vepindex", "vrtindex": "#documentation/<selector>.kivtut.xml"
 * (a new window with the Alt key held). */
void kiv_showbrowserwindow(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_showunibrowser(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_openunibrowser(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_reference(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_docintro(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_docnew(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_docquil(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_shortcuts(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_keycommands(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_kivindex(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_vepindex(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_vrtindex(struct t_kivobject *x, symbol *s, long ac, atom *av);

/* Web pages of Kiv's site (kiv::app::webpage) through "launchbrowser":
 * "doctesting" the release notes "/support/version_<major>_<minor>_<bugfix>.html",
 * "supportpage" "/support", "communitypage" "/community". "openweb" URL:
 * a locked "Web Page" patcher holding a "jweb" box whose "url" is the URL,
 * shown; without a URL the error "kiv showweb needs URL/filename". */
void *kiv_doctesting(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_supportpage(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_communitypage(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_openweb(struct t_kivobject *x, symbol *s, long ac, atom *av);

/* "showtour" name: a "tourguide" (namespace "box") for the tour file, sent
 * "bang" when made. "forcestartuptour", and "startuptour" while the
 * start-up tour preference is on: the tour "kiv_startuptour.kivtour". */
void *kiv_showtour(struct t_kivobject *x, symbol *name);
void *kiv_startuptour(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_forcestartuptour(struct t_kivobject *x, symbol *s, long ac, atom *av);

/* "magnifier": toggles the magnifier. "listtemplates" (direct): the
 * patcher templates. "refresh": every window object is sent "refresh" on
 * a later main-thread pass, the oldest window first (kiv_refreshall now).
 * "checkforupdates": asks the update checker, which has nothing to check. */
void *kiv_magnifier(struct t_kivobject *x, symbol *s, long ac, atom *av);
/* Shows the colour panel for the front patcher's selection. */
void *kiv_showcolors(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_listtemplates(struct t_kivobject *x, t_jmenu *menu, t_jcommand *command);

/* "showwiretaps" (Debug > Watchpoints): opens the watchpoints window.
 * "removeallwiretaps": removes every watchpoint, one undoable step per
 * patcher. Main thread; from another thread deferred there. */
void *kiv_showwiretaps(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_removeallwiretaps(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_refresh(struct t_kivobject *x);
void kiv_refreshall(void);
void *kiv_checkforupdates(struct t_kivobject *x, symbol *s, long ac, atom *av);

/* "newpatcher" (File > New Patcher) and "newjpatcher" (a custom menu's
 * New): a new untitled patcher window, unlocked for editing
 * (jpatcher_newdefault). Main thread; from another thread deferred there. */
void *kiv_newpatcher(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_newjpatcher(struct t_kivobject *x, symbol *s, long ac, atom *av);

/* Commands that take their arguments and do nothing, answering 0: the
 * document kinds Kiv makes elsewhere ("newproj", "newtimeline",
 * "template", "templatebyname"), the window
 * arrangements ("cascade", "tilehorizontally", "tilevertically",
 * "restoreall"), the message debugger's menu ("traceenable",
 * "tracedisable", "tracestep", "tracecontinue", "traceabort", "tracepause",
 * "traceautostep" with its flag, "debugpanel"), and "install",
 * "filepreferences", "defaults", "showwelcomescreen". */
#define KIV_NOACTION_COMMANDS(X)                                                                   \
    X(newproj) X(newtimeline) X(template) X(templatebyname)                                      \
    X(cascade) X(tilehorizontally) X(tilevertically) X(restoreall)                                \
    X(traceenable) X(tracedisable) X(tracestep) X(tracecontinue) X(traceabort) X(tracepause)     \
    X(debugpanel) X(install) X(filepreferences) X(defaults) X(showwelcomescreen)
#define KIV_NOACTION_DECLARE(name)                                                                 \
    void *kiv_##name(struct t_kivobject *x, symbol *s, long ac, atom *av);
KIV_NOACTION_COMMANDS(KIV_NOACTION_DECLARE)
#undef KIV_NOACTION_DECLARE
void *kiv_traceautostep(struct t_kivobject *x, long on);

/* Brings the "overdrive" command's check and enable state up to date; from
 * another thread it is done on the main thread. Any thread. */
void kiv_overdrive_updatemenu(void);

#ifdef __cplusplus
}

namespace kiv::app {

// For the handlers that open or change a window or a menu: sent from
// another thread, the handler (again) is deferred to the main thread with
// the same arguments and false is answered; on the main thread, true.
bool on_main_thread(struct t_kivobject *x, method again, symbol *s, long ac, atom *av);

} // namespace kiv::app
#endif

#endif
