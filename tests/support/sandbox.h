// The folder that stands in for the user's files while a test program runs.
#pragma once

#include <string>

namespace kivtest {

// Made before the kernel starts, with HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_DATA_DIRS and TMPDIR pointing inside it; removed when the program ends.
const std::string &sandbox();

} // namespace kivtest
