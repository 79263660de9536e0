// Start-up for benchmarks of the application's own objects: the built-in
// classes, the object maker, the object box and the loader, set up by the
// application's start-up table.
#pragma once

#include <string>

namespace kivbench {

// Points HOME, the XDG folders and TMPDIR into a fresh scratch folder (so
// that start-up reads and makes no folder of the user's), then runs the
// application's start-up table without its application-only rows, as the
// test programs do: no locale or key state, no start-up folders, no audio
// library, no timer thread. Main thread, once; later calls do nothing.
// Aborts the program when the scratch folder cannot be made.
void start_application();

// The scratch folder (removed when the program ends), for files a
// benchmark writes and loads. Empty before start_application.
const std::string &scratch_folder();

} // namespace kivbench
