// Whole-file reading and replacing for the data layer's readers and
// writers, which reach files by their system paths (the path layer sits
// above them). Not part of the external interface.
#pragma once

#include <cstddef>
#include <vector>

namespace kiv::data {

// Reads the whole file into bytes. 0 or an errno.
long read_file(const char *path, std::vector<char> &bytes);

// Writes every byte to the descriptor, going on after interruptions. 0 or
// an errno.
long write_all(int fd, const void *bytes, size_t n);

// Writes the bytes to a new file beside the target and renames it over the
// target once complete and synced, so that a crash or a full disk never
// leaves a half-written document. 0 or an errno (the target is then as it
// was).
long replace_file(const char *target, const void *bytes, size_t n);

} // namespace kiv::data
