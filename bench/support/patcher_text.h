// Generated patchers for the load and view benchmarks: the text of a
// patcher of n plain boxes with two cords per box, and the box and cord
// classes it names.
#pragma once

#include <string>

namespace kivbench {

// Registers "benchloadbox" (namespace "box") and a plain "jpatchline"
// (namespace "nobox"), once; the patcher class too.
void setup_load_classes();

// The JSON text of a patcher of n boxes (50 by 22, 40 to a row), box i
// sending to boxes i+1 and i+7. Kept per n.
const std::string &patcher_text(long n);

} // namespace kivbench
