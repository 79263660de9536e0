// A recording stand-in for a patcher view, until the real views exist: it
// links itself into a patcher and writes every notification it gets as a
// row "<view> <selector> <message> <box or cord id>" into one shared log,
// so that tests see both what each view heard and the order across views.
// Its "visible" attribute is what jpatcher_hasvisibleview reads.
#pragma once

#include <string>
#include <vector>

#include "kiv.h"

namespace kivtest {

struct RecordingView {
    object ob;
    void *obex;
    _jpatcher *patcher; // null once unlinked
    std::string *name;  // owned
    char visible;
};

// Registers "kivtestpatcherview" in "nobox" (once).
void register_recording_view();

// A view named name linked into the patcher (appended to its view list).
// Free with object_free: it unlinks itself first.
RecordingView *recording_view_new(_jpatcher *p, const std::string &name, bool visible = true);

// The shared log of every recording view, oldest first; clear it at will.
std::vector<std::string> &view_log();

// The rows of the shared log that contain the text.
long view_log_count(const std::string &text);

} // namespace kivtest
