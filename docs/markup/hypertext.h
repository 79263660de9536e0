/*
 * Word-wrapped styled text with clickable links, and the container that
 * puts it in an optional scrolling viewport and hands link clicks to a
 * kernel object as "action". The mark-up reader (docs/markup/layout.h)
 * fills the view; markup boxes and the completion list's description pane
 * show it. Main thread only.
 */
#ifndef KIV_DOCS_MARKUP_HYPERTEXT_H
#define KIV_DOCS_MARKUP_HYPERTEXT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "kernel/kivtypes.h"

namespace kiv::docs {

/* The view's text as tokens: words, runs of blanks and line breaks, each in
 * its own font and colour, with the place the last layout gave it. Kept
 * apart from the component so that its rules can be read and tested
 * without one. */
class HypertextLayout {
public:
    struct Token {
        juce::String text;
        juce::Font font;
        juce::Colour colour;
        bool hasColour = false; // the colour differs from transparent black
        int x = 0, y = 0;       // top-left, relative to the layout's origin
        int width = 0;          // whole pixels; 0 for a line break
        int height = 0;         // the font's height, rounded
        int line = 0;
        int lineHeight = 0;
        bool whitespace = false;
        bool newline = false; // holds a carriage return or a line feed
    };

    /* Splits the piece into tokens and appends them (no layout). Blanks,
     * tabs, line feeds, carriage returns, vertical tabs and form feeds are
     * white space; in an underlined font white space stays in the word. */
    void append(const juce::String &piece, const juce::Font &font, juce::Colour colour);
    void clear();

    /* Places every token for lines at most maxWidth wide (a word wider
     * than that stands alone on its line), then aligns the lines within
     * the widest one by the justification. */
    void layout(int maxWidth, juce::Justification justification);

    /* The first token whose own box holds the point, or -1. */
    int hitTest(int x, int y) const;
    /* Non-whitespace tokens only; 0 when there are none. */
    int width() const;
    int height() const;
    int lineCount() const { return lines_; }
    int size() const { return int(tokens_.size()); }
    const Token &token(int i) const { return tokens_[size_t(i)]; }
    void draw(juce::Graphics &g, int originX, int originY) const;

private:
    std::vector<Token> tokens_;
    int lines_ = 0;
};

/* Styled text with links. Text is only ever added at the end; clear()
 * empties it. Consecutive pieces read as words one blank apart, and
 * punctuation sticks to the word before it.
 *
 * Links: a link started while another is still open (nested anchors,
 * message links or defined elements in the mark-up) is the reader's
 * concern; the view only records ranges of tokens. */
class HypertextComponent : public juce::Component, public juce::SettableTooltipClient {
public:
    struct Link {
        virtual ~Link() = default;
        juce::String href;  // what a click reports
        juce::String title; // the tooltip
        int first = 0, last = -1; // token indices, inclusive
    };

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void linkClicked(HypertextComponent *view, juce::String &href) = 0;
        /* Never called by the view. */
        virtual void mouseOverLink(HypertextComponent *, juce::String &) {}
    };

    /* viewport: the viewport that shows this view, or null; not owned. */
    explicit HypertextComponent(juce::Viewport *viewport);
    ~HypertextComponent() override;

    void appendText(const juce::String &text, const juce::Font &font, const juce::Colour &colour);
    void appendLink(const juce::String &text, const juce::String &href, const juce::String &title,
                    const juce::Font &font, const juce::Colour &colour);
    /* Empties the text and the links; neither lays out nor repaints. */
    void clear();
    void setJustification(const juce::Justification &j);
    juce::Justification getJustification() const { return justification_; }
    void setBorder(int horizontal, int vertical);
    void setTextColour(juce::Colour c) { textColour_ = c; }
    /* Lays the text out for the width the view has (or its viewport's,
     * narrowed by the scroll bar when the text is taller than the
     * viewport) and repaints. */
    void relayout();

    void addLinkListener(Listener *l);
    void removeLinkListener(Listener *l);
    bool isMouseOverLink(const juce::MouseEvent &e, Link *&link);
    /* The link holding a point relative to the view, or null. */
    Link *linkAt(juce::Point<int> p);

    /* While one lives, appends do not lay out; the last one to go lays
     * out once. For readers that append thousands of pieces. */
    class BatchUpdate {
    public:
        explicit BatchUpdate(HypertextComponent &v) : view_(&v) { ++v.batch_; }
        ~BatchUpdate();
        BatchUpdate(const BatchUpdate &) = delete;
        BatchUpdate &operator=(const BatchUpdate &) = delete;

    private:
        juce::Component::SafePointer<HypertextComponent> view_;
    };

    const HypertextLayout &getTextLayout() const { return layout_; }
    int getNumLinks() const { return int(links_.size()); }
    const Link &getLink(int i) const { return *links_[size_t(i)]; }

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &) override {}
    void mouseExit(const juce::MouseEvent &) override {}
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &) override {}
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override;

private:
    void join(const juce::String &piece, const juce::Font &font, juce::Colour colour);

    std::vector<std::unique_ptr<Link>> links_;
    HypertextLayout layout_;
    juce::Array<Listener *> listeners_;
    juce::Colour textColour_ = juce::Colours::black;
    juce::Justification justification_ = juce::Justification(33);
    int pressed_ = -1; // index of the pressed link
    juce::Viewport *viewport_;
    int hborder_ = 0, vborder_ = 0;
    juce::juce_wchar last_ = 0;
    int batch_ = 0;
    bool laying_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HypertextComponent)
};

/* A hypertext view, in a scrolling viewport or not, over a background
 * colour; a link click sends the owner "action" with the href (a
 * zero-terminated UTF-8 string, direct call). */
class MarkupComponent : public juce::Component, public HypertextComponent::Listener {
public:
    /* owner: not owned; null sends nothing. */
    MarkupComponent(object *owner, bool withViewport);
    ~MarkupComponent() override;

    void setBorderSize(int n);
    int getBorderSize() const { return border_; }
    void setBackgroundColor(juce::Colour c) { background_ = c; }
    juce::Colour getBackgroundColor() const { return background_; }
    HypertextComponent *getLayout() { return view_; }
    juce::Viewport *getViewport() { return viewport_.get(); }
    /* For an owner that goes before the component does. */
    void setOwner(object *owner) { owner_ = owner; }
    object *getOwner() const { return owner_; }

    void paint(juce::Graphics &g) override;
    void resized() override;
    void linkClicked(HypertextComponent *view, juce::String &href) override;

private:
    object *owner_;
    HypertextComponent *view_ = nullptr; // a child, or the viewport's viewed component
    std::unique_ptr<HypertextComponent> ownView_;
    int border_ = 2;
    std::unique_ptr<juce::Viewport> viewport_;
    juce::Colour background_ = juce::Colours::transparentBlack;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MarkupComponent)
};

} // namespace kiv::docs

#endif
