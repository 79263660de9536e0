// Starting other programs. Every part of Kiv that runs a program goes
// through here: an argument vector handed to posix_spawnp, never a shell,
// so no character of a path or an argument can change what runs. A C++
// header for Kiv's own code, not part of the external interface.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace kiv::platform {

// The environment as it was when the process was loaded, before start-up
// changed the locale variables: what started programs get, so that they
// see the user's own settings rather than the application's. Taken once,
// before main; the strings are "NAME=value". Any thread.
const std::vector<std::string> &kept_environment();

// Starts argv[0] (searched in PATH when it holds no '/') with argv as its
// argument vector and the kept environment; the child's standard streams
// are the caller's. With reap set a detached thread waits for the child,
// so it never lingers as a zombie, and the caller must not wait for it;
// without, the caller waits (waitpid). Answers the child's id, or -1 with
// errno set (an empty argv gives EINVAL; a program that cannot be found or
// run gives the system's error). Any thread.
pid_t spawn_process(const std::vector<std::string> &argv, bool reap = true);

} // namespace kiv::platform
