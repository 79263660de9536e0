/*
 * The view's "lock" command: flips a patcher window between running
 * (locked) and editing (unlocked). Reached from the Edit menu and its key
 * equivalent, and later from the toolbar's lock button, all under the
 * command name "lock".
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_PATCHERVIEW_LOCK_H
#define KIV_VIEW_PATCHERVIEW_LOCK_H

#include "view/patcherview.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Toggles the view's lock through its "locked" attribute, whatever the
 * arguments say: a menu toggle sends the state it last showed, which is
 * stale after the focus moved to another window, so only the view's own
 * state is trusted. The menus' check mark follows. Answers 0. */
long patcherview_lock(_patcherview *x, symbol *s, long ac, atom *av, atom *rv);

/* Always enabled (1); sets the command's check mark to the view's lock
 * before the menu shows it. */
long patcherview_lock_enable(_patcherview *x, symbol *s);

#ifdef __cplusplus
}

namespace kiv::view {
// Adds the "lock" command to the view class.
void add_lock_command(kivclass *c);
} // namespace kiv::view
#endif

#endif
