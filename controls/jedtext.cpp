/*
 * Turns raw bytes and pasted or loaded text into the form the editors work with. Each function
 * builds a new string, and the tab and line-break passes return the input at once when there is
 * nothing to replace.
 */
#include "controls/jedtext.h"

#include <algorithm>
#include <cstring>
#include <limits>

juce::String jed_text_from_bytes(const char *bytes, size_t length)
{
    if (!bytes || length == 0)
        return {};
    // Cutting first keeps bytes after the zero from affecting the UTF-8 check.
    if (const void *zero = std::memchr(bytes, 0, length))
        length = size_t(static_cast<const char *>(zero) - bytes);
    const int n = int(std::min(length, size_t(std::numeric_limits<int>::max())));
    if (juce::CharPointer_UTF8::isValidString(bytes, n))
        return juce::String::fromUTF8(bytes, n);
    juce::String text;
    text.preallocateBytes(size_t(n) * 2);
    // Without the unsigned cast, bytes from 0x80 up would turn negative where char is signed.
    for (int i = 0; i < n; ++i)
        text += juce::String::charToString(juce::juce_wchar(static_cast<unsigned char>(bytes[i])));
    return text;
}

juce::String convertTabs(const juce::String &text, int tabSize)
{
    if (tabSize <= 0 || !text.containsChar('\t'))
        return text;
    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8() + 16);
    int column = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++column) {
        const juce::juce_wchar c = p.getAndAdvance();
        if (c == '\t') {
            // For "ab", a tab and tabSize 4, column is 2 and two spaces are added; column grows by
            // one here and by one in the loop, reaching 4.
            const int spaces = tabSize - column % tabSize;
            out << juce::String::repeatedString(" ", spaces);
            column += spaces - 1;
        } else {
            out << juce::String::charToString(c);
        }
    }
    return out;
}

juce::String jed_normalize_line_breaks(const juce::String &text)
{
    if (!text.containsChar('\r'))
        return text;
    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const juce::juce_wchar c = p.getAndAdvance();
        if (c == '\r') {
            // A CR at the very end sees the terminator here and still becomes one LF.
            if (*p == '\n')
                ++p;
            out << '\n';
        } else {
            out << juce::String::charToString(c);
        }
    }
    return out;
}
