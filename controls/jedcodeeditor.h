// JedCodeEditorComponent: the code editor of the text-editor window and of
// the code box. JUCE's CodeEditorComponent with Kiv's layer over it:
//
// - an editor listener (first visible line changed, font changed): the
//   first comes from JUCE's editorViewportPositionChanged and from changes
//   of the document's line count, the second from setFontAndNotify (Kiv's
//   code sets the font only through it, JUCE's setFont notifies nobody);
// - insertNewLine for Return (indenting code after tabs and "{") and
//   detectToken for a double click (words with "_" and digits, numbers
//   with a point);
// - an insertion block: typing, pasting, cutting, deleting, Tab,
//   Shift-Tab and the indent keys do nothing while it is set, yet the caret
//   moves, text can be copied and undo still works (JUCE's setReadOnly
//   would hide the caret and stop undo);
// - highlight ranges painted over the text;
// - keys: Ctrl-V and Shift-Insert ask the owner to paste, Ctrl-Return
//   calls the JedListeners (last added first), Escape tells the owner
//   "finddoneclicked", and a key that moves the caret sends a change
//   message (the caret broadcaster).
//
// The owner is the kernel object (a text-editor window or a code box) the
// editor talks to by messages; it outlives the editor. Tabs are tab
// characters, 4 columns wide. Main thread only. C++ only.
#pragma once

#include <vector>

#include <juce_gui_extra/juce_gui_extra.h>

#include "kernel/kivtypes.h"

class JedCodeEditorComponent : public juce::CodeEditorComponent, public juce::ChangeBroadcaster {
public:
    // Told when the editor shows another first line (scrolling, or the
    // document gained or lost lines) and when its font was set.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void codeEditorFirstLineChanged() = 0;
        virtual void codeEditorFontChanged() = 0;
    };

    // Told when the user asks to evaluate the code (Ctrl-Return).
    class JedListener {
    public:
        virtual ~JedListener() = default;
        virtual void evaluate() = 0;
    };

    // A range of the document painted in the selection colour; lines and
    // indexes 0-based, the end exclusive.
    struct HighlightRange {
        int startLine, startIndex, endLine, endIndex;
    };

    // The tab width in columns.
    static constexpr int kTabSize = 4;
    // The font until the owner sets one: the default fixed-width family at
    // this size.
    static constexpr float kDefaultFontSize = 12.0f;

    // The tokeniser (null for plain text) is not owned and must outlive
    // the editor.
    JedCodeEditorComponent(juce::CodeDocument &document, juce::CodeTokeniser *tokeniser);
    ~JedCodeEditorComponent() override;

    void setOwner(object *owner) { owner_ = owner; }
    object *getOwner() const { return owner_; }
    juce::CodeTokeniser *getTokeniser() const { return tokeniser_; }

    void addListener(Listener *l) { listeners_.add(l); }
    void removeListener(Listener *l) { listeners_.remove(l); }
    // Added once however often; evaluate() reaches the last added first.
    void addJedListener(JedListener *l) { jedListeners_.addIfNotAlreadyThere(l); }
    void removeJedListener(JedListener *l) { jedListeners_.removeAllInstancesOf(l); }

    // Sets the font and tells the listeners.
    void setFontAndNotify(const juce::Font &font);

    void setInsertionBlocked(bool blocked) { insertionBlocked_ = blocked; }
    bool isInsertionBlocked() const { return insertionBlocked_; }

    // Appends a range (painted from the next repaint on; nothing repaints
    // here). Ranges outside the document are clamped to it when painted.
    void addHighlightRange(int startLine, int startIndex, int endLine, int endIndex);
    // Empties the list, without repainting.
    void clearHighlightRanges() { highlights_.clear(); }
    const std::vector<HighlightRange> &getHighlightRanges() const { return highlights_; }

    // The width of one character column of the current font.
    float getCharWidth() const;

    // Inserts the clipboard's text at the caret; compressed patcher text
    // is inserted decoded. What the owner calls when asked to "paste".
    void handlePaste();

    // Return: the line break, then for code one tab per leading tab of the
    // caret's line and per "{" in it, when the caret is at the line's end.
    virtual void insertNewLine(const juce::String &newLineText);
    // Double click: moves start and end (both at the clicked character) to
    // the ends of the word to select.
    virtual void detectToken(juce::CodeDocument::Position &start, juce::CodeDocument::Position &end);

    // Tells the listeners that the first line may have changed.
    void notifyFirstLineChanged();

    bool keyPressed(const juce::KeyPress &key) override;
    void insertTextAtCaret(const juce::String &text) override;
    bool copyToClipboard() override;
    bool cutToClipboard() override;
    bool pasteFromClipboard() override;
    void handleReturnKey() override;
    void editorViewportPositionChanged() override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;

private:
    // JUCE's document listener has no line-count notification: this one
    // compares the count after every change.
    class LineCounter : public juce::CodeDocument::Listener {
    public:
        explicit LineCounter(JedCodeEditorComponent &editor);
        void codeDocumentTextInserted(const juce::String &, int) override { check(); }
        void codeDocumentTextDeleted(int, int) override { check(); }
        void codeDocumentLineCountChanged() { editor_.notifyFirstLineChanged(); }

    private:
        void check();
        JedCodeEditorComponent &editor_;
        int lines_;
    };

    // Ctrl-V, Shift-Insert and the popup menu's Paste: the owner's
    // "paste", or the paste itself without an owner.
    void pasteThroughOwner();
    void paintHighlights(juce::Graphics &g);

    object *owner_ = nullptr;
    juce::CodeTokeniser *tokeniser_;
    juce::ListenerList<Listener> listeners_;
    juce::Array<JedListener *> jedListeners_;
    bool insertionBlocked_ = false;
    std::vector<HighlightRange> highlights_;
    LineCounter lineCounter_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedCodeEditorComponent)
};
