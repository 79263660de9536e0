// Whole-file reading for the data layer's readers, which reach files by
// their system paths (the path layer sits above them). Not part of the
// external interface; files are written with data/atomicfile.h.
#pragma once

#include <cstddef>
#include <vector>

namespace kiv::data {

// Reads the whole file into bytes. 0 or an errno.
long read_file(const char *path, std::vector<char> &bytes);

} // namespace kiv::data
