// Whole-file reading for the data layer's readers, which reach files by
// their system paths (the path layer sits above them). Not part of the
// external interface; files are written with data/atomicfile.h.
#pragma once

#include <cstddef>
#include <vector>

namespace kiv::data {

// The most bytes a whole-file read takes: far above any document, and low
// enough that a huge file, or a link to an endless device, cannot take the
// process's memory. The same bound as expanded compressed text.
constexpr size_t kWholeFileMax = 256UL * 1024 * 1024;

// Reads the whole file into bytes (replacing what they held). Only a
// regular file is read: EINVAL for a folder, a FIFO (never waited on), a
// device or a socket; EFBIG for a file of more than limit bytes, also one
// that grows past it while read. 0 or an errno. Any thread.
long read_file(const char *path, std::vector<char> &bytes, size_t limit = kWholeFileMax);
long read_file(const char *path, std::vector<unsigned char> &bytes,
               size_t limit = kWholeFileMax);

// What read_file would refuse before reading: 0, or the errno of opening
// the file, EINVAL or EFBIG as read_file gives them. For readers that read
// through another layer.
long check_whole_file(const char *path, size_t limit = kWholeFileMax);

// Posts the error for EFBIG ("larger than") or EINVAL ("not a regular
// file") with the name shown; true when it posted, false for other codes.
bool post_refused_file(const char *shown, long err, size_t limit = kWholeFileMax);

} // namespace kiv::data
