// Building scratch folder trees for the file benchmarks.
#pragma once

#include <string>

#include "kiv.h"

namespace kivbench {

// Makes (or empties) the file at the path.
void write_empty(const std::string &path);

// The path id of a folder, or 0.
pathid folder_id(const std::string &path);

} // namespace kivbench
