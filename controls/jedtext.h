// Text helpers of the code editors: bytes from outside made into editor
// text, tabs expanded to columns, line breaks made uniform. Any thread.
// C++ only.
#pragma once

#include <cstddef>

#include <juce_core/juce_core.h>

// The bytes as text: UTF-8 when they are valid UTF-8, otherwise one
// character per byte (Latin-1), so that no byte is lost or misread as
// another character's start. Stops at a zero byte.
juce::String jed_text_from_bytes(const char *bytes, size_t length);

// The text with every tab replaced by the spaces up to the next multiple of
// tabSize, counted from the start of the text. A tabSize of 0 or less
// leaves the text unchanged.
juce::String convertTabs(const juce::String &text, int tabSize);

// The text with each CR LF pair made one LF and every other CR an LF;
// nothing else changes.
juce::String jed_normalize_line_breaks(const juce::String &text);
