/*
 * Subpatchers shown on tabs of their container's window.
 *
 * A patcher shown as a tab keeps one tab record (kernel class
 * "patchertabimpl" in "nobox"), owned by it and freed with it. The
 * container (the holder) keeps its tabs in a list in tab order: a tab whose
 * patcher has no box first, the others by the x of their box's patching
 * rectangle, then by its y; equal places keep the order they were added
 * in. The holder's own record, once it keeps a list, is its root tab: the
 * first tab, showing the holder itself. The list does not own its records.
 *
 * A record attaches itself to its patcher's box so that moving the box
 * sorts the tabs again. The holder's views hear "tabschanged" whenever the
 * list or a caption changes.
 *
 * Main thread only.
 */
#ifndef KIV_PATCHER_JPATCHER_TABS_H
#define KIV_PATCHER_JPATCHER_TABS_H

#include "data/dictionary.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _patchertabimpl {
    object t_ob;
    void *t_obex;
    long t_show;               /* 1: the tab is to be shown */
    _jpatcher *t_holder;       /* the patcher whose list holds the record, or null */
    _jpatcher *t_tabpatcher;   /* the patcher the tab shows (attribute "tabpatcher") */
    _jbox *t_box;              /* the box attached to, or null */
} t_patchertabimpl;

/* Registers the class (once). 0, or -1 when it cannot be made. */
long patchertabimpl_initclass(void);

/* A new record of the patcher with the show flag, in no list; null when
 * the class is missing or memory fails. Freed with object_free, which
 * takes it out of its holder's list and detaches it from the box. */
t_patchertabimpl *patchertabimpl_new(_jpatcher *tabpatcher, long show);

/* Changes the show flag: nothing when it is the same; a record in a list
 * leaves it and is added back to the same holder (patchertabimpl_addtab),
 * one without a holder only takes the flag. */
void patchertabimpl_setshowontab(t_patchertabimpl *x, long show);

/* Takes the record out of its previous holder's list; with the show flag
 * set it attaches to its patcher's box (the box of now, once), remembers
 * the holder and enters its list (jpatcher_addtab). */
void patchertabimpl_addtab(t_patchertabimpl *x, _jpatcher *holder);

/* Tells the holder's views "tabschanged" (the patcher's title changed). */
void patchertabimpl_updatename(t_patchertabimpl *x);

/* The caption: the tab patcher's window title, else "unnamed"; for the
 * holder's root tab "%s (root)" with it. */
symbol *patchertabimpl_gettabname(t_patchertabimpl *x);

/* Enters the record in the holder's list in tab order. The first tab
 * makes the list, gives the holder its root tab (by its
 * "showrootpatcherontab") and disables its "showontab" for the inspector.
 * The views hear "tabschanged". */
void jpatcher_addtab(_jpatcher *holder, t_patchertabimpl *record);

/* Takes the record out of the list (it keeps no holder). When the root tab
 * is then the only one left, it is freed, the holder forgets it and the
 * list is dropped. The views hear "tabschanged". */
void jpatcher_removetab(_jpatcher *holder, t_patchertabimpl *record);

/* Sorts the list again when it is out of tab order (views then hear
 * "tabschanged"). */
void jpatcher_resorttabs(_jpatcher *holder);

/* The patcher's "showontab": the show flag of its record, 0 without one
 * and while the record is the root tab of the patcher's own list. */
long jpatcher_getshowontab(_jpatcher *x);
/* Sets it: the record (made on first use) takes the flag and, when the
 * patcher sits in a box of a patcher, is added to that patcher's list. A
 * patcher keeping a list of its own keeps its root tab: nothing changes. */
void jpatcher_setshowontab(_jpatcher *x, long on);
/* Stores "showrootpatcherontab" and, while the patcher keeps a list, gives
 * its record (made on first use) the flag and adds it to its own list. */
void jpatcher_setshowrootpatcherontab(_jpatcher *x, long on);
/* A patcher just put in a box: its record, unless it is the patcher's own
 * root tab, is added to the list of the box's patcher. */
void jpatcher_tabs_imbed(_jpatcher *x);

/* Freeing a patcher: its own record goes (before the views hear "free");
 * later the list is dropped, any record still in it left without holder.
 * No notifications while the patcher is being freed. */
void jpatcher_freetabrecord(_jpatcher *x);
void jpatcher_freetablist(_jpatcher *x);

#ifdef __cplusplus
}
#endif

#endif
