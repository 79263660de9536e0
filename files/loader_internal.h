// What the loader's modules share and nobody else needs.
#pragma once

#include "files/path_internal.h"
#include "kernel/kivtypes.h"

namespace kiv::files {

// The translated text of a format (str_tr). A translation whose
// conversions differ from the original's is not used: a format is never
// taken on trust from a translation file.
const char *tr_format(const char *format);

} // namespace kiv::files
