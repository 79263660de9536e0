// Feeds random text to the code editors' tokenisers (JavaScript, the
// expression language and Lua), the way the editor reads a document: token
// after token until the end. Every read must move the iterator forward
// (until the end), stay within the text and answer a known token type.
// The first byte picks the tokeniser; the rest is the text, as UTF-8 when
// it is valid UTF-8 and otherwise one character per byte.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <juce_gui_extra/juce_gui_extra.h>

#include "controls/codetokenisers.h"
#include "fuzz_kernel.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

juce::String text_of(const uint8_t *data, size_t size)
{
    const auto *chars = reinterpret_cast<const char *>(data);
    if (juce::CharPointer_UTF8::isValidString(chars, int(size)))
        return juce::String::fromUTF8(chars, int(size));
    juce::String s;
    s.preallocateBytes(size * 4);
    for (size_t i = 0; i < size; ++i)
        if (data[i])
            s += juce::String::charToString(juce::juce_wchar(data[i]));
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    if (size == 0)
        return 0;
    // A few registered names, so that the function lists are looked in.
    static const bool named = [] {
        JSCodeTokeniser::addFunctionName("post", 0);
        ExprCodeTokeniser::addFunctionName("noise", 0);
        LuaCodeTokeniser::addFunctionName("outlet", 1);
        return true;
    }();
    (void)named;

    std::unique_ptr<juce::CodeTokeniser> tokeniser;
    int types = SYNTAX_TOKEN_TYPE_COUNT - 1; // the expression language's constants aside
    switch (data[0] % 3) {
    case 0:
        tokeniser = std::make_unique<JSCodeTokeniser>();
        break;
    case 1:
        tokeniser = std::make_unique<ExprCodeTokeniser>();
        types = SYNTAX_TOKEN_TYPE_COUNT;
        break;
    default:
        tokeniser = std::make_unique<LuaCodeTokeniser>();
        break;
    }

    juce::CodeDocument doc;
    doc.replaceAllContent(text_of(data + 1, size - 1));
    const int total = doc.getNumCharacters();
    juce::CodeDocument::Iterator it(doc);
    // Each token takes at least one character, and the end gives one more.
    for (int reads = 0; reads <= total + 1; ++reads) {
        if (it.isEOF())
            break;
        const int before = it.getPosition();
        const int type = tokeniser->readNextToken(it);
        require(type >= 0 && type < types);
        require(it.getPosition() > before || it.isEOF());
        require(it.getPosition() <= total);
    }
    require(it.isEOF());
    return 0;
}
