// A patcher view as revealing an object meets it: linked into a patcher,
// shown or hidden by its "visible" attribute, and recording the direct
// messages revealing sends it: "vis" (which shows it), "tinge <count>
// <text>" (the data as a string object's text) and "inspector <count>".
#pragma once

#include <string>
#include <vector>

#include "kiv.h"

namespace kivtest {

struct RevealView {
    object ob;
    char visible;
    std::vector<std::string> *log; // owned
};

// A shown view linked into the patcher. Free it with revealview_free.
RevealView *revealview_new(object *patcher);
// Unlinks the view from its patcher and frees it.
void revealview_free(RevealView *v, object *patcher);

// An object with extension data, so that the kernel tells the console when
// it is freed; placed in the patcher (its "#P") with box as its "#B" when
// they are given (neither is owned). Free it with freeobject.
object *revealee_new(object *patcher = nullptr, object *box = nullptr);

} // namespace kivtest
