/*
 * The SVG colour button, class "svgcolor" in "box": an SVG picture shown as
 * a button and recoloured by five remap tables of up to eight colour pairs
 * each (global, mouse over, mouse down, on, off). Kiv's own small controls
 * are made of it inside internal patchers; their owners attach to the box
 * and hear "mouseenter", "mouseleave", "mousedown" and "mouseup", and send
 * "int" when the button should show another value. The box keeps one
 * component per patcher view, oldest first.
 *
 * Main thread only.
 */
#ifndef KIV_CONTROLS_SVGCOLOR_H
#define KIV_CONTROLS_SVGCOLOR_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entries a remap table holds; a pair for a ninth colour is ignored. */
#define SVGCOLOR_MAX_REMAPS 8

/* Registers the class (once). 0, or -1 when it cannot be made. */
long svgcolor_initclass(void);

#ifdef __cplusplus
}

#include <vector>

class SvgButtonComponent;

namespace kiv::controls {

/* The box's component in the view, or null. */
SvgButtonComponent *svgcolor_component(object *box, object *view);
/* The views the box has a component in, oldest first. */
std::vector<object *> svgcolor_views(object *box);

} // namespace kiv::controls
#endif

#endif
