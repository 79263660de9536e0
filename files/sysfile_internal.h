// What the open and create operations share with the file handles: making
// a handle for an open file descriptor. Not part of the external interface.
#pragma once

#include "files/sysfile.h"

namespace kiv::files {

// A new handle owning the open descriptor (closed by sysfile_close), or
// null when memory fails (the descriptor is then closed).
sysfile *sysfile_fromfd(int fd);

// The descriptor behind a handle on a file, or -1 for memory handles and
// handles with nothing to close.
int sysfile_descriptor(const sysfile *f);

// Reads a whole text file of a folder into the handle as message text
// wants it (line feeds, UTF-8): 0; 1 when it cannot be opened; 2 when it
// cannot be read or is not text. Installed as the data layer's hook.
long read_textfile_at(const char *name, short path, kiv_handle h);

} // namespace kiv::files
