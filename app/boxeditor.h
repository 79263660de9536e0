/*
 * The modal text editor that opens over a box to edit a script the box
 * keeps (a menubar's script, for one). Until the editor window exists it
 * answers "cancelled" at once, so a box that asks changes nothing; test
 * programs script the answer.
 *
 * Main thread.
 */
#ifndef KIV_APP_BOXEDITOR_H
#define KIV_APP_BOXEDITOR_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Edits text in a window titled title over the box (multiline: more than
 * one line may be typed). 0 with the edited text in *result (free with
 * sysmem_freeptr); non-zero when cancelled, *result untouched. */
long jdialog_boxeditorwindow(object *box, void *unused, const char *title, const char *text,
                             long multiline, char **result);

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
