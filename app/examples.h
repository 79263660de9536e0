/*
 * The examples menu: the patchers, help files and device documents of the
 * "Examples" folder in the application's shared folder, and opening the one
 * chosen. Main thread only.
 */
#ifndef KIV_APP_EXAMPLES_H
#define KIV_APP_EXAMPLES_H

#include "app/menus.h"
#include "files/path.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct t_kivobject;

/* Fills the menu from the examples folder (found once; without it, does
 * nothing), subfolders as submenus. */
void examples_enumerate(t_jmenu *menu, t_jcommand *item);
/* Non-zero leaves the entry out: the folder "lib", and files whose names
 * hold none of ".kivpat", ".kivhelp" and ".qkvd". */
long examples_filter(filetype type, const char *name, pathid path);
/* Opens the example of the last enumeration's item id / name. */
void examples_fromcmd(long index);
void examples_fromname(symbol *name);
/* Opens the file once (an example already open is shown) and keeps its
 * window out of the Window menu. */
void examples_openfile(const char *name, pathid folder);

/* The application object's "listexamples" (menu, command), "example"
 * (name, id) and "examplebyname" (name). */
void *kiv_listexamples(struct t_kivobject *x, t_jmenu *menu, t_jcommand *item);
long kiv_example(struct t_kivobject *x, symbol *s, long ac, atom *av, atom *rv);
void *kiv_examplebyname(struct t_kivobject *x, symbol *s, long ac, atom *av);

/* Makes the folder the remembered examples folder (0: none) and forgets
 * the last enumeration; for tests. */
void examples_usefolder(pathid folder);
/* Forgets the remembered folder and the last enumeration: the next
 * enumeration looks for the folder again; for tests. */
void examples_lookagain(void);

#ifdef __cplusplus
}
#endif

#endif
