/*
 * The "script" message: a patcher editing itself. Sub-commands create,
 * name, find, connect, disconnect, message, place, stack, delete and
 * replace boxes; every name is looked up in the varname table of the
 * patcher that got the message alone.
 *
 * Atoms: [hidden] sub-command arguments... A sub-command whose atoms do
 * not match its pattern, an unknown one, or a name no box has does nothing
 * and says nothing, but for four errors: "instantiating object via
 * scripting: name=%s", "script connect: can't make connection (%s %d ->
 * %s %d)", "script connect: NULL outlet returned" and "script disconnect:
 * connection not found" (and "script newdefault: text too long" for a box
 * description that does not fit the attribute text). The prefix "hidden"
 * makes the boxes of "new" and "newdefault" and the cord of "connect"
 * hidden.
 *
 * Main thread; the patcher's message re-sends itself there from another
 * thread.
 */
#ifndef KIV_PATCHER_JPATCHER_SCRIPT_H
#define KIV_PATCHER_JPATCHER_SCRIPT_H

#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

void jpatcher_script(_jpatcher *x, symbol *s, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
