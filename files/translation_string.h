// The translated text as a string of the windowing library, for interface
// code written against it. A C++ header: not part of kiv.h.
#pragma once

#include <juce_core/juce_core.h>

#include "files/translation.h"
#include "kernel/symbol.h"

// A new string holding the text of gensym_tr (the English text without an
// active translation). Any thread once start-up has filled the table.
inline juce::String String_tr(const char *text)
{
    return juce::String::fromUTF8(gensym_tr(text)->name);
}
