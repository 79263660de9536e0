// What the message-text writer shares with the tokenizer: which texts the
// tokenizer reads as numbers (the writer quotes those symbols); and the
// scratch buffer of the kernel's one-shot readers. Not part of the
// external interface.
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

namespace kiv::tokens {

// A scratch buffer of READATOM_BUFSIZE bytes for readatom, the calling
// thread's own, made on first use and kept until the thread ends (null
// when memory fails). For readers that parse one text and return before
// anything else can parse on the thread: class set-up parses thousands of
// short attribute texts, and a fresh block for each cost more than the
// parsing itself.
char *readatom_scratch();

} // namespace kiv::tokens
