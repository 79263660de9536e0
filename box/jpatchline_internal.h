/*
 * What the cord class's source files share: the bends block, the views'
 * notifications, and the message handlers that jpatchline.cpp registers
 * while the geometry, routing, animation and probe files define them.
 * C++ only; main thread unless a function says otherwise.
 */
#ifndef KIV_BOX_JPATCHLINE_INTERNAL_H
#define KIV_BOX_JPATCHLINE_INTERNAL_H

#include "box/jpatchline.h"

namespace kiv_cord {

/* The bends block: count, capacity, then capacity points (x, y). */
struct MidHead {
    atom_long count;
    atom_long capacity;
};

/* A new zeroed block with room for capacity points, or null. */
MidHead *mid_alloc(atom_long capacity);
/* The cord's block (may be null), its points, its count (0 without). */
MidHead *mid_head(_jpatchline *l);
double *mid_points(_jpatchline *l);
long mid_count(_jpatchline *l);

/* Tells the patcher's views about the cord (once the cord was announced). */
void notify(_jpatchline *l, const char *what);

/* The cord class, null before jpatchline_initclass. */
kivclass *cord_class();

/* Message handlers, registered by the class. */
long msg_insertsegment(_jpatchline *l, long index, double x, double y);
long msg_removesegment(_jpatchline *l, long index);
long msg_setmidpoint(_jpatchline *l, long index, double x, double y);
long msg_movesegment(_jpatchline *l, symbol *s, long ac, atom *av, atom *rv);
long msg_hittest(_jpatchline *l, symbol *s, long ac, atom *av, atom *rv);
long msg_lineup(_jpatchline *l);
long msg_route(_jpatchline *l);
/* Called by the search with the search first; its owner is the cord. */
long msg_movementcost(object *search, object *node, atom_long x, atom_long y,
                      atom_long direction);
long msg_startprobe(_jpatchline *l, long *result);
long msg_getprobevalue(_jpatchline *l, void *unused, long *count, atom **atoms);
long msg_endprobe(_jpatchline *l);
long msg_showprobe(_jpatchline *l, long value, long *changed);
long msg_exitprobe(_jpatchline *l, long *changed);
long msg_addwiretap(_jpatchline *l, long id, long flags);
long msg_removewiretap(_jpatchline *l);
long msg_disablewiretap(_jpatchline *l);
long msg_notify(_jpatchline *l, symbol *sendername, symbol *msg, void *sender, void *data);
long msg_pulsate(_jpatchline *l, long on);
long msg_animate(_jpatchline *l, void *animation, long done, double progress);

/* Registers the paint methods of the typed cords (class set-up). */
void install_paint_methods();
/* Frees the cord's cached path. */
void free_path(_jpatchline *l);

/* Set-up of the class's preference "patchline_curved" (once). */
void define_curved_preference();

/* Called by plugging: adds the watchpoint whose id and flags wait. */
void plugged_watchpoint(_jpatchline *l);
/* Called first by the cord's free: ends a probe, cancels animations,
 * removes the watchpoint. */
void before_free(_jpatchline *l);

} // namespace kiv_cord

#endif
