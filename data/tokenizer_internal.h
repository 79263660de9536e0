// What the message-text writer shares with the tokenizer: which texts the
// tokenizer reads as numbers (the writer quotes those symbols). Not part
// of the external interface.
#pragma once

#include <cstddef>

namespace kiv::tokens {

// The number shapes of message text: an optional "-", then digits with at
// most one "."; after a leading "0x" (never with "-") also the letters a-f
// and A-F. At least one digit. So "-", "0x", ".", "1.2.3", "1e3", "+5" and
// "1-2" are not numbers.
enum class NumberShape { None, Integer, Hex, Float };

NumberShape number_shape(const char *text, size_t n);

} // namespace kiv::tokens
