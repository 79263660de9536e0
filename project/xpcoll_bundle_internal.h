// One step of a bundle rebuild, open to the tests that plant links in a
// rebuilt folder.
#pragma once

#include "files/path.h"
#include "files/sysfile.h"

namespace kiv_xpcoll {

// Writes the source's bytes to relative (components below folder, made
// when missing) without following any link; a name that would leave the
// folder is reported as unsafe and skipped ("%s: unsafe name in
// collective, skipped", with entryname). 0, or -1.
long write_part(sysfile *src, pathid folder, const char *relative, const char *entryname);

} // namespace kiv_xpcoll
