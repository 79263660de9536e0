/*
 * The modal text editor that opens over a box to edit a text the box
 * keeps (a menubar's script, for one). Test programs may script the
 * answer instead of the window.
 *
 * Main thread.
 */
#ifndef KIV_APP_BOXEDITOR_H
#define KIV_APP_BOXEDITOR_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Edits text in the modal editor window over the box's component in the
 * view (null: the box's patcher's first view), with the prompt and the
 * initial text; bit 0 of flags: Return confirms (else it starts a new
 * line). 0 with the edited text in *result (when result is given; free
 * with sysmem_freeptr); -1, *result untouched, when cancelled, when there
 * is no view or component to place it over, when dialogs are suppressed
 * for testing, or when the box went while the editor was up. */
long jdialog_boxeditorwindow(object *box, object *view, const char *prompt, const char *text,
                             long flags, char **result);

#ifdef __cplusplus
}

#include <functional>
#include <string>

namespace kiv::app {

// Answers the editor instead of a window: 0 with the text in *edited, or
// non-zero for a cancel. An empty function puts the stand-in back.
using BoxEditorScript =
    std::function<long(object *box, const char *title, const char *text, std::string *edited)>;
void boxeditor_setscript(BoxEditorScript script);

} // namespace kiv::app
#endif

#endif
