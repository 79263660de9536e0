// What the text-editor window's files share: its components, the owner's
// hooks and the set-up of its commands and file messages. Main thread
// only. C++ only.
#pragma once

#include <string>

#include "controls/jed.h"
#include "controls/jedframe.h"
#include "controls/jedtexteditor.h"

namespace kiv::jed {

inline JedFrameComponent *frame_of(t_jed *x)
{
    return x ? static_cast<JedFrameComponent *>(x->frame) : nullptr;
}

inline JedTextEditor *editor_of(t_jed *x)
{
    return x ? static_cast<JedTextEditor *>(x->editor) : nullptr;
}

// The owner, when it has a method of that name.
object *owner_with(t_jed *x, const char *method);

// The whole text as UTF-8 in a new handle of its length plus one (the
// caller frees it with sysmem_freehandle), and the length; null when the
// handle cannot be had.
char **text_handle(t_jed *x, long *length);

// Replaces the whole text (settext): with a null encoding the bytes are
// UTF-8 when valid, else Mac Roman. 0; -1 without editor or text, or the
// conversion's error.
long set_text(t_jed *x, const char *text, symbol *encoding);

// The class name the editors make their window objects of: "jwind".
// Tests give a recording class instead; null restores the default.
void set_window_class(symbol *name);

// The commands, find-bar and selection messages, and the file messages.
void add_command_messages(kivclass *c);
void add_file_messages(kivclass *c);

} // namespace kiv::jed
