// The code editor's construction, listeners, clipboard, insertion block and
// highlight ranges; its keys and word selection are in
// jedcodeeditor_keys.cpp.
#include "controls/jedcodeeditor.h"

#include <algorithm>
#include <cstring>

#include "app/clipboard.h"
#include "controls/jedtext.h"
#include "data/compression.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/jgraphics_text.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/typedcall.h"
#include "objects/clipboard.h"

namespace {

// The selection colour of Kiv's text fields, unless the interface colours
// name another.
const juce::Colour kHighlightFallback(0xffb5d5ff);

// The opacity of highlight ranges drawn in an opaque selection colour.
constexpr float kHighlightAlpha = 0.5f;

juce::Colour highlight_colour()
{
    juce::Colour c = kHighlightFallback;
    jcolor_getjucecolor(gensym("standardappletexthilite"), &c);
    return c;
}

} // namespace

// ------------------------------------------------------------ line counter

JedCodeEditorComponent::LineCounter::LineCounter(JedCodeEditorComponent &editor)
    : editor_(editor), lines_(editor.getDocument().getNumLines())
{
}

void JedCodeEditorComponent::LineCounter::check()
{
    const int now = editor_.getDocument().getNumLines();
    if (now != lines_) {
        lines_ = now;
        codeDocumentLineCountChanged();
    }
}

// ------------------------------------------------------------------ editor

JedCodeEditorComponent::JedCodeEditorComponent(juce::CodeDocument &document,
                                               juce::CodeTokeniser *tokeniser)
    : juce::CodeEditorComponent(document, tokeniser), tokeniser_(tokeniser), lineCounter_(*this)
{
    // Tabs stay tab characters: code written here is read by compilers and
    // people who indent with tabs.
    setTabSize(kTabSize, false);
    setColour(backgroundColourId, juce::Colours::white);
    setColour(defaultTextColourId, juce::Colours::black);
    setColour(highlightColourId, highlight_colour());
    setFontAndNotify(jgraphics_juce_font(jfont_get_default_fixedwidth_name(), 0, 0, kDefaultFontSize));
    document.addListener(&lineCounter_);
}

JedCodeEditorComponent::~JedCodeEditorComponent()
{
    getDocument().removeListener(&lineCounter_);
}

void JedCodeEditorComponent::setFontAndNotify(const juce::Font &font)
{
    setFont(font);
    listeners_.call([](Listener &l) { l.codeEditorFontChanged(); });
}

void JedCodeEditorComponent::notifyFirstLineChanged()
{
    listeners_.call([](Listener &l) { l.codeEditorFirstLineChanged(); });
}

void JedCodeEditorComponent::editorViewportPositionChanged()
{
    juce::CodeEditorComponent::editorViewportPositionChanged();
    notifyFirstLineChanged();
}

float JedCodeEditorComponent::getCharWidth() const
{
    // What JUCE measures its columns with.
    return getFont().getStringWidthFloat("0");
}

// --------------------------------------------------------- insertion block

void JedCodeEditorComponent::insertTextAtCaret(const juce::String &text)
{
    if (insertionBlocked_)
        return;
    juce::CodeEditorComponent::insertTextAtCaret(text);
}

// ---------------------------------------------------------------- clipboard

bool JedCodeEditorComponent::copyToClipboard()
{
    getDocument().newTransaction();
    const juce::String selection = getTextInRange(getHighlightedRegion());
    if (selection.isNotEmpty()) {
        const char *utf8 = selection.toRawUTF8();
        systemclip_puttext(utf8, long(std::strlen(utf8)));
    }
    return true;
}

bool JedCodeEditorComponent::cutToClipboard()
{
    copyToClipboard();
    // Replacing the selection by nothing is an insertion: blocked with it.
    insertTextAtCaret({});
    getDocument().newTransaction();
    return true;
}

bool JedCodeEditorComponent::pasteFromClipboard()
{
    pasteThroughOwner();
    return true;
}

void JedCodeEditorComponent::pasteThroughOwner()
{
    if (owner_)
        object_method_obj(owner_, gensym("paste"), this, nullptr);
    else
        handlePaste();
}

void JedCodeEditorComponent::handlePaste()
{
    _clipboard *clip = clipboard_new();
    if (!clip)
        return;
    kiv_handle text = sysmem_newhandle(0);
    if (text && clipboard_getdata(clip, text, CLIPBOARD_TEXT) == 0 && sysmem_nullterminatehandle(text) == 0) {
        const long length = long(std::strlen(*text));
        juce::String insert;
        kiv_handle decoded = nullptr;
        if (compression_istextcompressedjson(*text, length)) {
            // The clipboard is the user's: whatever the decompressor's own
            // bound lets through is inserted.
            decoded = sysmem_newhandle(0);
            if (decoded && compression_decompressjson(*text, length, decoded) == 0)
                insert = jed_text_from_bytes(*decoded, std::strlen(*decoded));
        }
        if (insert.isEmpty())
            insert = jed_text_from_bytes(*text, size_t(length));
        if (decoded)
            sysmem_freehandle(decoded);
        getDocument().newTransaction();
        insertTextAtCaret(insert);
        getDocument().newTransaction();
    }
    if (text)
        sysmem_freehandle(text);
    object_free(clip);
}

// --------------------------------------------------------------- highlights

void JedCodeEditorComponent::addHighlightRange(int startLine, int startIndex, int endLine, int endIndex)
{
    highlights_.push_back({startLine, startIndex, endLine, endIndex});
}

void JedCodeEditorComponent::paint(juce::Graphics &g)
{
    juce::CodeEditorComponent::paint(g);
    if (!highlights_.empty())
        paintHighlights(g);
}

void JedCodeEditorComponent::paintHighlights(juce::Graphics &g)
{
    const juce::CodeDocument &doc = getDocument();
    const int lines = std::max(1, doc.getNumLines());
    const int first = getFirstLineOnScreen();
    const int last = first + getNumLinesOnScreen();
    const int h = getLineHeight();
    const int right = getWidth();
    // A position's x, the index clamped to its line (without its break).
    auto x_of = [&](int line, int index) {
        const int length = doc.getLine(line).trimCharactersAtEnd("\r\n").length();
        const juce::CodeDocument::Position p(doc, line, std::clamp(index, 0, length));
        return getCharacterBounds(p).getX();
    };

    juce::Graphics::ScopedSaveState save(g);
    // Painted over the text, so see-through: an opaque selection colour
    // would hide the very code the range points at.
    juce::Colour colour = findColour(highlightColourId);
    if (colour.isOpaque())
        colour = colour.withAlpha(kHighlightAlpha);
    g.setColour(colour);
    for (const HighlightRange &r : highlights_) {
        int l0 = std::clamp(r.startLine, 0, lines - 1), l1 = std::clamp(r.endLine, 0, lines - 1);
        int i0 = r.startIndex, i1 = r.endIndex;
        if (l1 < l0 || (l1 == l0 && i1 < i0)) {
            std::swap(l0, l1);
            std::swap(i0, i1);
        }
        for (int line = std::max(l0, first); line <= std::min(l1, last); ++line) {
            const int left = line == l0 ? x_of(line, i0) : x_of(line, 0);
            const int end = line == l1 ? x_of(line, i1) : right;
            if (end > left)
                g.fillRect(left, (line - first) * h, end - left, h);
        }
    }
}
