// Test support: reading a whole file and registering a folder with the
// path table, as many file-layer and data-layer tests need.
#pragma once

#include <filesystem>
#include <string>

#include "kiv.h"

namespace kivtest {

// The whole file's bytes, unchanged; "" when it cannot be opened.
std::string read_file(const std::filesystem::path &path);

// The path id of an existing folder or file (registering it with the path
// table when it is new); 0 when the path cannot be resolved.
pathid register_path(const std::string &path);

// Gives up, for this process only, the capabilities that let the superuser
// past permission bits, so that a read-only folder binds it too (run it in
// a child). False when the capabilities cannot be changed.
bool drop_permission_override();

} // namespace kivtest
