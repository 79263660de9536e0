/*
 * Key commands of the patcher editor (a letter typed in an unlocked
 * patcher inserts an object, opens a menu or zooms) and the shortcut list.
 * Both are defined by messages to the application object, usually from a
 * start-up file, and kept in tables that live until the process ends.
 *
 * A key-command record is an array of (definition length + 2) atoms:
 * atom 0 the number of arguments after the action, atom 1 zero, atom 2 the
 * action (a patcher method, "insertobj", "keycommandmenu" or "zoomkey"),
 * atoms 3 on its arguments. Main thread only.
 */
#ifndef KIV_APP_KEYCOMMANDS_H
#define KIV_APP_KEYCOMMANDS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct t_kivobject;

/* "definecommand" key context action args...: fewer than three atoms do
 * nothing; a key already defined in the context is replaced. */
void *kiv_definecommand(struct t_kivobject *x, symbol *s, long ac, atom *av);
/* "lookupcommand" context key: the record as an object atom, else the
 * empty symbol. */
long kiv_lookupcommand(struct t_kivobject *x, symbol *s, long ac, atom *av, atom *rv);
/* "definecommandinstructions" context key text: dropped when the key
 * command is not defined. */
void *kiv_definecommandinstructions(struct t_kivobject *x, symbol *s, long ac, atom *av);
/* "lookupcommandinstructions" context key: the text, else the empty
 * symbol. */
long kiv_lookupcommandinstructions(struct t_kivobject *x, symbol *s, long ac, atom *av, atom *rv);
/* "shortcut" atoms: with at least two atoms, shortcut_addentry(av, ac-1,
 * av+1). */
void *kiv_shortcut(struct t_kivobject *x, symbol *s, long ac, atom *av);

/* The key that inserts the class, or null. */
symbol *interface_lookupinsertobj(symbol *classname);
/* 1 when the key command may run in a patcher of the class namespace:
 * "keycommandmenu" and "zoomkey" always, everything in "box", "insertobj"
 * when its class exists in the namespace; else 0 (also for null). */
long interface_keycommand_enabled(atom *record, symbol *classnamespace);

/* Appends an entry holding a copy of the first atom and the atoms as one
 * text symbol (at most 1024 bytes). */
void shortcut_addentry(atom *first, long ac, atom *av);
/* The number of entries; for tests and diagnostics. */
long shortcut_count(void);
/* The entry's first atom and text; 0, or -1 for an index out of range. */
kiv_err shortcut_getentry(long index, atom *first, symbol **text);

#ifdef __cplusplus
}
#endif

#endif
