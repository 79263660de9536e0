// A stand-in for the object that owns a code editor (a text-editor window,
// a code box): its "syntax" and "dirty" attributes and the messages the
// editor components send it, each recorded. "paste" pastes into the editor
// it is given, "finddoneclicked" hides the find bar of the frame it is
// told of. Main thread.
#pragma once

#include <string>
#include <vector>

#include "kiv.h"

class JedFrameComponent;
struct _jed;

namespace controlstest {

struct Owner {
    object ob;
    symbol *syntax;
    char dirty;
    // What it heard.
    long pastes;
    long finddone;
    std::vector<long> *selected;
    std::string *errorstatus;
    JedFrameComponent *frame;
};

// A new owner of the syntax (".js", ".lua", "" for plain text...);
// object_free it.
Owner *new_owner(const char *syntax);

// The text-editor windows ("jed") registered now.
std::vector<_jed *> editors();

} // namespace controlstest
