// The outlet send guard for objects that deliver a message themselves.
// Not part of the external interface.
#pragma once

#include "kernel/kivtypes.h"
#include "kernel/outlet.h"

namespace kiv {

// The grab's delivery to one receiver, inside the guard every outlet send
// has (see outlet.h): while the receiver (an object, not an inlet record)
// handles the message, its outlets from the first borrow the connections
// of the substitutes from firstsub, up to a null one or stop (at most
// OUTLET_SUBST_MAX pairs). The sender stands for the sending outlet's
// owner: its top-level patcher is the one whose outlets are disabled after
// an overflow, and a patcher already disabled drops the message. (void *)1
// when the receiver was called; null when the message was dropped. Not
// traced by the message debugger. Any thread.
void *outlet_lend(object *sender, object *receiver, outlet *firstsub, outlet *stop, symbol *s,
                  short ac, atom *av);

// Calls fn(target, ctx) for each connection of x in order, as a send walks
// them, for an object that delivers to its outlet's receivers itself: a
// connection removed meanwhile is passed over, and the walk ends when x is
// freed (by a receiver freeing x's owner, say), so fn never runs for a
// freed owner. Any thread.
void outlet_walk(outlet *x, void (*fn)(object *target, void *ctx), void *ctx);

// Moves the connection to receiver to its place among the outlet's other
// connections, which already stand in the order cmp gives: after those
// that go before it (cmp(ctx, moved, other) > 0), before the rest; found
// by binary search, in log n comparisons. What outlet_sort gives for a
// connection just added in front of a sorted list. Clears the send cache;
// inside the owner's timer critical region; cmp must not connect or
// disconnect. 0; KIV_ERR_INVALID_PTR for a non-outlet or a null
// comparison; KIV_ERR_GENERIC when receiver is not connected. Any
// thread.
long outlet_place(outlet *x, object *receiver, outlet_compare_fn cmp, void *ctx);

// Frees the error listeners of overflow banners never cleared (a patcher
// without a view shows none), with their queue elements; a patcher still
// there gets its outlets back. Kernel shutdown, main thread.
void outlet_freelisteners();

} // namespace kiv
