// Test support: files dropped on a window of the test's display by
// another program, as a file manager drops them (the XDND drag source
// tests/support/xdnd/xdnd_drop.cpp, built as kivtest_xdnd_drop).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <juce_graphics/juce_graphics.h>

namespace kivtest {

// Starts the drag source program dropping the files at the screen point;
// its process id (-1 when it could not start).
pid_t start_file_drop(const char *program, juce::Point<int> at,
                      const std::vector<std::string> &files);

// Pumps the message loop until the process ended; its exit status, or -1
// when it did not end or ended by a signal.
int pump_until_exit(pid_t pid);

} // namespace kivtest
