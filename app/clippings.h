/*
 * The Paste From menus: one submenu per package (and one for the user's
 * own snippets) listing the clippings and snippets that can be pasted into
 * a patcher, of boxes or of the two code-generation kinds. Main thread
 * only.
 */
#ifndef KIV_APP_CLIPPINGS_H
#define KIV_APP_CLIPPINGS_H

#include "app/menus.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct t_kivobject;

/* Fills the menu with the clipping folders: every package's "clippings"
 * folder, then the user's "snippets" folder (in "Kiv" of the Documents
 * folder) when it exists, then every package's "snippets" folder. Each
 * folder goes into the submenu "enumeratepath_<name>_<tag>_<path id>" of
 * its display name: "User Snippets" for the user's folder (path id: the
 * folder holding it), "Vmr" for one in Kiv's data folder (likewise), else
 * the package's name (path id: the folder above the package), so that a
 * package's clippings and snippets share one submenu. The files the
 * filter lets through among the types of typebits (typelist_make bits;
 * their suffixes stripped; subfolders as submenus) are
 * recorded in *table, made anew; a submenu left from an earlier
 * enumeration is made anew too. */
void interface_listclippings_withhashtab_andfilter(t_jmenu *menu, t_jcommand *command,
                                                   _hashtab **table,
                                                   jmenu_enumerate_filter filter,
                                                   const char *tag, long typebits);

/* The filters of the three menus (non-zero leaves a file out): boxes take
 * patcher files (type JSON) and snippet files (type kSnp); the
 * code-generation menus take files of type zDSP and zVRT. */
long clippings_filter_box(filetype type, const char *name, pathid path);
long clippings_filter_dsp_zub(filetype type, const char *name, pathid path);
long clippings_filter_vrt_zub(filetype type, const char *name, pathid path);

/* The application object's "listclippings_box", "listclippings_dsp.zub"
 * and "listclippings_vrt.zub" (direct: menu, command). */
void *kiv_listclippings_box(struct t_kivobject *x, t_jmenu *menu, t_jcommand *command);
void *kiv_listclippings_dsp_zub(struct t_kivobject *x, t_jmenu *menu, t_jcommand *command);
void *kiv_listclippings_vrt_zub(struct t_kivobject *x, t_jmenu *menu, t_jcommand *command);

#ifdef __cplusplus
}
#endif

#endif
