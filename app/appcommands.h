/*
 * Application commands of the application object: the scheduler's stop
 * and resume, grid snapping, the preferences-changed mark, help files, and
 * the answer to "updatecommand" that sets the enable and check state of the
 * application's menu commands. Main thread only unless said otherwise.
 */
#ifndef KIV_APP_APPCOMMANDS_H
#define KIV_APP_APPCOMMANDS_H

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
/* "openhelp" name: on a low-priority main-thread pass, posts the error "no
 * help file found for <name>" (no help patchers exist here). */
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

/* The enable answer for the application object's command (non-zero
 * enable, 0 disable, -1 leave as it is); preference toggles also get
 * their check state from the attribute of the command's name. */
void *kiv_updatecommand(struct t_kivobject *x, symbol *command);

/* Brings the "overdrive" command's check and enable state up to date; from
 * another thread it is done on the main thread. Any thread. */
void kiv_overdrive_updatemenu(void);

#ifdef __cplusplus
}
#endif

#endif
