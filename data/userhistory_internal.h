// User history: what tests need beyond the public interface. Not part of
// the external interface.
#pragma once

namespace kiv {

// Frees both tables and forgets that the file was restored, as a new
// process would start: the next use restores the file again.
void userhistory_reset();

} // namespace kiv
