/*
 * Breaks styled text into tokens, wraps them into lines, paints them and reports clicks on links.
 * Text enters through appendText or appendLink, passes join, which settles the blank between
 * pieces, and becomes tokens in the layout; relayout then gives every token its place. Links are
 * ranges of token indices, so they hold only as long as tokens are added at the end and both lists
 * are cleared together. A click runs from mouseDown to mouseUp and on to the listeners, of which
 * the container is one; it passes the href to its owner object.
 */
#include "docs/markup/hypertext.h"

#include "kernel/dispatch.h"
#include "kernel/symbol.h"

#include <algorithm>

namespace kiv::docs {

namespace {

// White space for splitting and joining. U+00A0 is deliberately not here:
// a no-break space is how an author keeps two words on one line.
bool is_space(juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Characters that stick to the word before them instead of being set off
// by a blank.
bool is_sticky(juce::juce_wchar c)
{
    static const juce::String sticky(":;\"'.,)!?/><&=");
    return c != 0 && sticky.containsChar(c);
}

// The added zero ends the string for the UTF-32 pointer, which carries no length; it goes on a
// copy so that the caller's characters stay as they are.
juce::String from_chars(const std::vector<juce::juce_wchar> &chars)
{
    std::vector<juce::juce_wchar> z(chars);
    z.push_back(0);
    return juce::String(juce::CharPointer_UTF32(reinterpret_cast<const juce::CharPointer_UTF32::CharType *>(z.data())));
}

} // namespace

// ------------------------------------------------------------ layout

void HypertextLayout::append(const juce::String &piece, const juce::Font &font, juce::Colour colour)
{
    const bool underlined = font.isUnderlined();
    // Sorts characters into 0 for a line break, 1 for a word and 2 for a blank. Underlined blanks
    // count as word characters, so the underline runs on between words and the line does not wrap
    // there.
    auto cls = [&](juce::juce_wchar c) {
        if (c == '\r' || c == '\n')
            return 0;
        return is_space(c) && !underlined ? 2 : 1;
    };
    std::vector<juce::juce_wchar> cur;
    auto store = [&](bool whitespace) {
        if (cur.empty())
            return;
        Token t;
        t.text = from_chars(cur);
        t.font = font;
        t.colour = colour;
        t.hasColour = colour != juce::Colours::transparentBlack;
        t.newline = std::any_of(cur.begin(), cur.end(), [](juce::juce_wchar c) { return c == '\r' || c == '\n'; });
        t.width = t.newline ? 0 : font.getStringWidth(t.text);
        t.height = juce::roundToInt(font.getHeight());
        t.whitespace = whitespace;
        tokens_.push_back(std::move(t));
        cur.clear();
    };
    int prev = 0;
    for (auto p = piece.getCharPointer(); !p.isEmpty();) {
        const juce::juce_wchar c = p.getAndAdvance();
        const int k = cls(c);
        // A character from 256 up starts a token of its own, which lets text written without
        // blanks wrap between characters. Later characters below 256 may still join it.
        if ((k == 1 || k == 2) && k == prev && c < 256) {
            cur.push_back(c);
            continue;
        }
        // A carriage return with a line feed right after it makes one break, not two; two line
        // feeds in a row stay two breaks.
        if (c == '\n' && prev == 0 && !cur.empty() && cur.back() == '\r' && cur.size() == 1) {
            cur.push_back(c);
            continue;
        }
        store(prev == 0 || prev == 2);
        cur.push_back(c);
        prev = k;
    }
    store(prev == 2);
}

void HypertextLayout::clear()
{
    tokens_.clear();
    lines_ = 0;
}

void HypertextLayout::layout(int maxWidth, juce::Justification justification)
{
    int x = 0, y = 0, h = 0, line = 0;
    size_t lineStart = 0;
    // A line's height is known only when its last token is placed, so it is written back to the
    // whole line here. draw needs it to set small text at the bottom of a taller line.
    auto endLine = [&](size_t end) {
        for (size_t j = lineStart; j < end; j++)
            tokens_[j].lineHeight = h;
        lineStart = end;
    };
    for (size_t i = 0; i < tokens_.size(); i++) {
        Token &t = tokens_[i];
        t.x = x;
        t.y = y;
        t.line = line;
        x += t.width;
        h = std::max(h, t.height);
        if (i + 1 == tokens_.size())
            break;
        const Token &next = tokens_[i + 1];
        // The test looks ahead at the next token. A blank never causes a wrap, so it hangs past
        // the margin instead of starting the next line.
        if (t.newline || (!next.whitespace && x + next.width > maxWidth)) {
            endLine(i + 1);
            x = 0;
            y += h;
            h = 0;
            line++;
        }
    }
    endLine(tokens_.size());
    lines_ = tokens_.empty() ? 0 : line + 1;

    // The pass above has already placed the tokens from the left edge, so left alignment needs no
    // shift.
    const int flags = justification.getFlags();
    if (flags & juce::Justification::left)
        return;
    const int W = width();
    size_t i = 0;
    while (i < tokens_.size()) {
        const int l = tokens_[i].line;
        size_t end = i;
        int lw = 0;
        for (; end < tokens_.size() && tokens_[end].line == l; end++)
            if (!tokens_[end].whitespace)
                lw = std::max(lw, tokens_[end].x + tokens_[end].width);
        int dx = 0;
        if (flags & juce::Justification::horizontallyCentred)
            dx = (W - lw) / 2;
        else if (flags & juce::Justification::right)
            dx = W - lw;
        for (; i < end; i++)
            tokens_[i].x += dx;
    }
}

// Both edges of a box count as inside, so where two tokens touch the earlier one wins. Blanks are
// tested too, which keeps the gaps between a link's words clickable.
int HypertextLayout::hitTest(int x, int y) const
{
    for (size_t i = 0; i < tokens_.size(); i++) {
        const Token &t = tokens_[i];
        if (t.x <= x && x <= t.x + t.width && t.y <= y && y <= t.y + t.height)
            return int(i);
    }
    return -1;
}

int HypertextLayout::width() const
{
    int w = 0;
    for (const Token &t : tokens_)
        if (!t.whitespace)
            w = std::max(w, t.x + t.width);
    return w;
}

int HypertextLayout::height() const
{
    int h = 0;
    for (const Token &t : tokens_)
        if (!t.whitespace)
            h = std::max(h, t.y + t.height);
    return h;
}

void HypertextLayout::draw(juce::Graphics &g, int ox, int oy) const
{
    const juce::Rectangle<int> clip = g.getClipBounds();
    for (const Token &t : tokens_) {
        if (t.whitespace)
            continue;
        // Only what can show: a long page holds hundreds of thousands of tokens.
        if (!clip.intersects(juce::Rectangle<int>(ox + t.x, oy + t.y, std::max(1, t.width), std::max(1, t.lineHeight))))
            continue;
        // Trailing white space is cut, so an underline stops at the last word, and a line break
        // comes out empty and is skipped.
        const juce::String text = t.text.trimEnd();
        if (text.isEmpty())
            continue;
        const int baseline = oy + t.y + t.lineHeight - t.height + juce::roundToInt(t.font.getAscent());
        // A token without a colour of its own is drawn in whatever colour the caller has set;
        // restoring the state after a coloured token keeps that colour for the next ones.
        if (t.hasColour) {
            g.saveState();
            g.setColour(t.colour);
        }
        g.setFont(t.font);
        g.drawSingleLineText(text, ox + t.x, baseline);
        if (t.hasColour)
            g.restoreState();
    }
}

// ------------------------------------------------------------ the view

HypertextComponent::HypertextComponent(juce::Viewport *viewport) : viewport_(viewport)
{
    setName("hypertext");
}

HypertextComponent::~HypertextComponent() = default;

// The safe pointer covers a view deleted during the batch. Batches may nest, and only the one that
// brings the count to 0 lays out.
HypertextComponent::BatchUpdate::~BatchUpdate()
{
    if (view_ && --view_->batch_ == 0)
        view_->relayout();
}

// Decides the gap from the last character of the text before. "Hello" then "world" gets a blank
// between them, "Hello" then " ." becomes "Hello.", and "Hello " then " world" keeps one blank,
// because leading blanks go when the text before already ends in white space.
void HypertextComponent::join(const juce::String &piece, const juce::Font &font, juce::Colour colour)
{
    int skip = 0;
    while (piece[skip] == ' ')
        skip++;
    const juce::String trimmed = piece.substring(skip);
    juce::String out;
    if (last_ == 0 || is_space(last_) || (trimmed.isNotEmpty() && is_sticky(trimmed[0]))) {
        out = trimmed;
    } else {
        out = piece;
        if (piece.isEmpty() || !(is_space(piece[0]) || is_sticky(piece[0])))
            layout_.append(" ", font, colour);
    }
    if (out.isNotEmpty()) {
        layout_.append(out, font, colour);
        last_ = out.getLastCharacter();
    }
}

void HypertextComponent::appendText(const juce::String &text, const juce::Font &font, const juce::Colour &colour)
{
    join(text, font, colour);
    relayout();
}

void HypertextComponent::appendLink(const juce::String &text, const juce::String &href, const juce::String &title,
                                    const juce::Font &font, const juce::Colour &colour)
{
    // Taken before join runs, so a separating blank that join puts in front belongs to the link as
    // well. If no token is added, last ends up one below first and the link cannot be hit.
    const int first = layout_.size();
    int end = text.length();
    while (end > 0 && text[end - 1] == ' ')
        end--;
    join(text.substring(0, end), font, colour);
    auto link = std::make_unique<Link>();
    link->href = href;
    link->title = title;
    link->first = first;
    link->last = layout_.size() - 1;
    links_.push_back(std::move(link));
    relayout();
}

// The pressed index refers to links_ and must go with it. Setting last_ to 0 makes the next piece
// count as the first, without a blank in front.
void HypertextComponent::clear()
{
    layout_.clear();
    links_.clear();
    pressed_ = -1;
    last_ = 0;
}

void HypertextComponent::setJustification(const juce::Justification &j)
{
    if (j.getFlags() == justification_.getFlags())
        return;
    justification_ = j;
    relayout();
}

void HypertextComponent::setBorder(int horizontal, int vertical)
{
    hborder_ = horizontal;
    vborder_ = vertical;
    relayout();
}

void HypertextComponent::relayout()
{
    // Resizing below calls resized(), which comes back here.
    if (batch_ > 0 || laying_)
        return;
    laying_ = true;
    // Inside a viewport the view's own width is a result of this method, so the viewport's width
    // is the one to start from.
    const int W = viewport_ ? viewport_->getWidth() : getWidth();
    layout_.layout(W - 2 * hborder_, justification_);
    if (viewport_) {
        int newWidth = viewport_->getWidth();
        // Whether a scroll bar is needed shows only after a first layout. In a viewport 300 by 200
        // with border 4 and a bar of 8, the first pass wraps at 292; text taller than 192 is
        // wrapped again at 284 and the view becomes 292 wide.
        if (layout_.height() + 2 * vborder_ > viewport_->getHeight()) {
            const int thick = viewport_->getScrollBarThickness();
            layout_.layout(W - 2 * hborder_ - thick, justification_);
            newWidth -= thick;
        }
        setSize(std::max(0, newWidth), layout_.height() + 2 * vborder_);
    }
    repaint();
    laying_ = false;
}

void HypertextComponent::addLinkListener(Listener *l)
{
    if (l)
        listeners_.addIfNotAlreadyThere(l);
}

void HypertextComponent::removeLinkListener(Listener *l)
{
    listeners_.removeFirstMatchingValue(l);
}

// The border comes off first because token positions start inside it.
HypertextComponent::Link *HypertextComponent::linkAt(juce::Point<int> p)
{
    const int hit = layout_.hitTest(p.x - hborder_, p.y - vborder_);
    if (hit < 0)
        return nullptr;
    for (auto &l : links_)
        if (l->first <= hit && hit <= l->last)
            return l.get();
    return nullptr;
}

bool HypertextComponent::isMouseOverLink(const juce::MouseEvent &e, Link *&link)
{
    link = linkAt(e.getEventRelativeTo(this).getPosition());
    return link != nullptr;
}

void HypertextComponent::mouseMove(const juce::MouseEvent &e)
{
    Link *l = nullptr;
    if (isMouseOverLink(e, l)) {
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
        setTooltip(l->title);
    } else {
        setMouseCursor(juce::MouseCursor::NormalCursor);
        setTooltip({});
    }
}

void HypertextComponent::mouseDown(const juce::MouseEvent &e)
{
    Link *l = nullptr;
    if (isMouseOverLink(e, l)) {
        // The index is kept rather than the pointer, because clear() may delete the link before
        // the button comes up.
        for (size_t i = 0; i < links_.size(); i++)
            if (links_[i].get() == l)
                pressed_ = int(i);
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
    }
    setTooltip({});
}

void HypertextComponent::mouseUp(const juce::MouseEvent &e)
{
    Link *l = nullptr;
    const int was = pressed_;
    pressed_ = -1;
    // A click counts only when the button is released over the link it was pressed on; the index
    // is checked against the list before it is used.
    if (!isMouseOverLink(e, l) || was < 0 || size_t(was) >= links_.size() || links_[size_t(was)].get() != l)
        return;
    // Copied because a listener may clear the view, which deletes the link.
    const juce::String href = l->href;
    // A listener may delete this view, or other listeners: the last added
    // hears first, and nothing more is done once the view is gone.
    juce::Component::SafePointer<HypertextComponent> self(this);
    const juce::Array<Listener *> heard = listeners_;
    for (int i = heard.size() - 1; i >= 0; i--) {
        if (!self)
            return;
        if (!listeners_.contains(heard[i]))
            continue;
        // Listeners get the href by a reference they can change, so each has its own copy.
        juce::String h = href;
        heard[i]->linkClicked(this, h);
    }
}

void HypertextComponent::paint(juce::Graphics &g)
{
    g.setColour(textColour_);
    layout_.draw(g, hborder_, vborder_);
}

void HypertextComponent::resized()
{
    relayout();
}

// ------------------------------------------------------------ container

MarkupComponent::MarkupComponent(object *owner, bool withViewport) : owner_(owner)
{
    if (withViewport) {
        viewport_ = std::make_unique<juce::Viewport>("");
        addAndMakeVisible(*viewport_);
        view_ = new HypertextComponent(viewport_.get());
        // With true the viewport owns the view and deletes it, so ownView_ stays empty in this
        // branch.
        viewport_->setViewedComponent(view_, true);
        viewport_->setWantsKeyboardFocus(false);
    } else {
        ownView_ = std::make_unique<HypertextComponent>(nullptr);
        view_ = ownView_.get();
        addAndMakeVisible(*view_);
    }
    view_->addLinkListener(this);
}

MarkupComponent::~MarkupComponent()
{
    view_->removeLinkListener(this);
    if (viewport_)
        viewport_->setViewedComponent(nullptr); // deletes the view
    view_ = nullptr;
}

void MarkupComponent::setBorderSize(int n)
{
    border_ = n;
    view_->setBorder(n, n);
    resized();
    repaint();
}

void MarkupComponent::paint(juce::Graphics &g)
{
    g.fillAll(background_);
}

void MarkupComponent::resized()
{
    // The viewport is sized first, because resizing the view lays it out by the viewport's width
    // and height.
    if (viewport_)
        viewport_->setBounds(0, 0, getWidth(), getHeight());
    view_->setBounds(0, 0, getWidth(), getHeight());
}

void MarkupComponent::linkClicked(HypertextComponent *, juce::String &href)
{
    if (!owner_)
        return;
    // This string holds the bytes that toRawUTF8 points to, and keeps them alive until the owner's
    // method returns.
    const juce::String text = href;
    object_method(owner_, gensym("action"), const_cast<char *>(text.toRawUTF8()));
}

} // namespace kiv::docs
