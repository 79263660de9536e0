// Test seams of the remote message reader. C++ only.
#pragma once

namespace kiv::web {

// The largest content block the reader has allocated since the last reset:
// tests check that what a peer only announces is never allocated.
long content_block_peak_for_tests();
void reset_content_block_peak_for_tests();

} // namespace kiv::web
