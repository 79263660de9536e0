/*
 * The code box, class "codebox" in "box": a patcher box holding a piece of
 * code (JavaScript by default) in a syntax-coloured editor with error
 * annotations and highlight ranges, saved in the box dictionary under
 * "code". The object that uses the code drives it by messages ("setcode",
 * "seterror", "clearerrors", "highlight_range", "clear_highlights",
 * "repaint"); when the user asks to compile (the frame's icon, or
 * Ctrl-Return in the code) the box sends "compile" to its compile target
 * and notifies its attached clients with "compile".
 *
 * Each patcher view showing the box has its own component and document;
 * the box keeps them oldest view first. The box's code is taken from the
 * oldest view when it is saved, on "updatecode", and from a view that
 * closes with changes the box has not taken yet.
 *
 * Main thread only.
 */
#ifndef KIV_CONTROLS_CODEBOX_H
#define KIV_CONTROLS_CODEBOX_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the class (once; later calls do nothing). Called at the end of
 * jed_initclass. */
void codebox_initclass(void);

/* The object that gets "compile" (a plain message without arguments)
 * besides the attached clients' notification; null for none. */
void codebox_setcompiletarget(object *box, object *target);

#ifdef __cplusplus
}

#include <vector>

class CodeBoxComponent;

namespace kiv::controls {

/* The box's component in the view, or null (not a code box, or no
 * component there). */
CodeBoxComponent *codebox_component(object *box, object *view);
/* The views the box has a component in, oldest first. */
std::vector<object *> codebox_views(object *box);
/* The box's code as last taken ("" when none), and whether it has any. */
const char *codebox_code(object *box);
bool codebox_hascode(object *box);

} // namespace kiv::controls
#endif

#endif
