/*
 * The application object's messages of the Extras and preference-editors
 * menus (files/foldermenus.h does the work). Main thread.
 */
#ifndef KIV_APP_KIVFOLDERMENUS_H
#define KIV_APP_KIVFOLDERMENUS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct t_kivobject;

/* "listextras", "listeditors" (direct): fill the menu's items of the
 * command record. */
void *kiv_listextras(struct t_kivobject *x, object *menu, object *command);
void *kiv_listeditors(struct t_kivobject *x, object *menu, object *command);

/* "extra" (item text, item id, data): opens the extra of the item id;
 * "extrabyname" (file name): the extra of that file name; "editor" (item
 * text, item id, data): the preference editor of the item id. */
void *kiv_extra(struct t_kivobject *x, symbol *s, long ac, atom *av, atom *rv);
void *kiv_extrabyname(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_editor(struct t_kivobject *x, symbol *s, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
