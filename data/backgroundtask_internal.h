// Background tasks: what tests need beyond the public interface. Not part
// of the external interface.
#pragma once

namespace kiv {

// Terminates the service, frees requests still waiting and clears the
// started and exiting flags, so the next request starts it afresh (the
// public interface starts it once per process).
void backgroundtask_reset();

// The number of worker threads that exist now.
long backgroundtask_workercount();

} // namespace kiv
