/*
 * The view's "dialog" command (the inspector on the selected boxes, in the
 * floating inspector window; menu Edit and its key) and its "inspector"
 * message (count, box atoms), which shows the inspector on the boxes an
 * object names, as the console's "dialog" asks.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_PATCHERVIEW_INSPECTOR_H
#define KIV_VIEW_PATCHERVIEW_INSPECTOR_H

#include "view/patcherview.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the floating inspector up on the view's selected boxes (the
 * patcher's own attributes when none is selected) and opens its window.
 * Answers 1. */
long patcherview_dialog(_patcherview *x, symbol *s, long ac, atom *av, atom *rv);

/* 1 while boxes are selected: there is something of the view's own to
 * inspect. */
long patcherview_dialog_enable(_patcherview *x, symbol *s);

/* Shows the floating inspector on the boxes (object atoms). */
void patcherview_inspector(_patcherview *x, long count, atom *boxes);

#ifdef __cplusplus
}

namespace kiv::view {
// Adds "dialog" and "inspector" to the view class.
void add_inspector_command(kivclass *c);
} // namespace kiv::view
#endif

#endif
