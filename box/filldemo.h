/*
 * The gradient editor box ("filldemo"): shows the fill of its "bgcolor"
 * over the whole box and, in edit mode, handles for the two ends of the
 * gradient and the point where its colours mix. Dragging a handle writes
 * the changed fill back into "bgcolor" and tells the box's clients
 * "fill_dictionary_drag_start", "fill_dictionary_changed" (after every
 * change) and "fill_dictionary_drag_end" (no data). Making one drag one
 * undoable change is the placing editor's job.
 *
 * Points are box-relative: (0, 0) the top-left corner, (1, 1) the
 * bottom-right one. Main thread.
 */
#ifndef KIV_BOX_FILLDEMO_H
#define KIV_BOX_FILLDEMO_H

#include "box/filldescription.h"
#include "data/dictionary.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _filldemo {
    _jbox f_box;
    char f_editmode;      /* "editmode": handles drawn and dragged only when set */
    long f_dragged;       /* 0 start, 1 end, 2 mixing point, -1 none */
    _fillspec f_spec;     /* the fill shown and edited */
    char f_outside[2];    /* the end lies outside the box */
    _jpoint f_visible[2]; /* where each end's handle is drawn */
    double f_size[2];     /* width and height when made */
    double f_length;      /* pixels between the drawn handles, last paint */
    _jrgba f_bgcolor;     /* "bgcolor" as a plain colour */
} _filldemo;

/* Registers "filldemo" in "box" (once). Called by style_initclass. */
void filldemo_initclass(void);

/* Makes the box from the box dictionary among the arguments; null without
 * one. */
void *filldemo_new(symbol *s, long argc, atom *argv);

/* Paints the fill into the view's current context and, in edit mode, the
 * line between the handles, the mixing point and the two end handles (an
 * end outside the box on the box's edge, ringed in light grey). */
void filldemo_paint(_filldemo *x, object *view);

/* Mouse: only in edit mode. down picks the handle under the point (none
 * is -1) and tells "fill_dictionary_drag_start" whatever it hit; drag moves
 * it (an end to the point, the mixing point to the point's projection on
 * the line, 0.01 to 0.99), writes the fill back, tells
 * "fill_dictionary_changed" and redraws; up drags to the release point and
 * tells "fill_dictionary_drag_end". */
void filldemo_mousedown(_filldemo *x, object *view, _jpoint pt, long modifiers);
void filldemo_mousedrag(_filldemo *x, object *view, _jpoint pt, long modifiers);
void filldemo_mouseup(_filldemo *x, object *view, _jpoint pt, long modifiers);

/* Re-reads the fill when "bgcolor" changed; other notices go to the box. */
kiv_err filldemo_notify(_filldemo *x, symbol *s, symbol *msg, void *sender, void *data);

/* The handle under (x, y) in a box of that size: 0, 1, 2 or -1. */
long filldemo_pt2index(_filldemo *x, double width, double height, double px, double py);

#ifdef __cplusplus
}
#endif

#endif
