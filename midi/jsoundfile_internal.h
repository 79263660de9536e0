// The sound-file object's open on bytes already in memory: what "open"
// does with a file that is not on a disk folder once it has read it whole.
// For the fuzz target and the tests; main thread.
#pragma once

#include <cstddef>

#include "midi/jsoundfile.h"

namespace kiv::midi {

// Opens a copy of the bytes as a file no "writefloats" can write. 0, or
// -1 when no format reads them (the raw format reads any).
long jsoundfile_openbytes(t_jsoundfile *x, const void *bytes, size_t size, long channels,
                          long buffersize);

} // namespace kiv::midi
