// Speech bubbles: placement, outline, painting, fades and following.
#include "view/bubble.h"

#include "data/charset.h"
#include "files/prefkeys.h"
#include "kernel/symbol.h"
#include "window/toplevelwindow.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kiv::view {

namespace {

// Half the pointer's base, and the gap between a pointer's tip and the
// body in side and point placement.
constexpr float kPointerHalf = 3.0f;
constexpr int kSideGap = 6;
// Point placement keeps the body kPointGap above or below the target and kPointBodyGap to one side
// of the point. The tip stops kPointTipGap short of the point, so the pointer spans 15 - 5 = 10
// pixels sideways.
constexpr int kPointGap = 8;
constexpr int kPointBodyGap = 15;
constexpr int kPointTipGap = 5;

// These three are shared by every bubble in the process. An empty area or an empty function
// selects the real source.
juce::Rectangle<int> s_testArea;
std::function<uint32_t()> s_clock;
std::function<bool()> s_foreground;

// The outline of a body with rounded corners and, optionally, a pointer
// kPointerHalf * 2 wide centred on one edge and reaching the tip.
juce::Path bubble_path(juce::Rectangle<float> b, float r, MyBubbleComponent::Edge e,
                       juce::Point<float> tip, bool arrow)
{
    using Edge = MyBubbleComponent::Edge;
    // Caps the radius at half the shorter side, so opposite corners never overlap: a body 20 by 10
    // with radius 8 gets 5.
    r = std::max(0.0f, std::min({r, b.getWidth() / 2, b.getHeight() / 2}));
    const float x0 = b.getX(), y0 = b.getY(), x1 = b.getRight(), y1 = b.getBottom();
    const float cx = b.getCentreX(), cy = b.getCentreY(), h = kPointerHalf;
    juce::Path p;
    // The path runs clockwise from the top left corner. Each pointer visits its two base points in
    // that direction (left to right on top, right to left at the bottom); swapping them would make
    // the outline cross itself.
    p.startNewSubPath(x0 + r, y0);
    if (arrow && e == Edge::top) {
        p.lineTo(cx - h, y0);
        p.lineTo(tip);
        p.lineTo(cx + h, y0);
    }
    p.lineTo(x1 - r, y0);
    p.quadraticTo(x1, y0, x1, y0 + r);
    if (arrow && e == Edge::right) {
        p.lineTo(x1, cy - h);
        p.lineTo(tip);
        p.lineTo(x1, cy + h);
    }
    p.lineTo(x1, y1 - r);
    p.quadraticTo(x1, y1, x1 - r, y1);
    if (arrow && e == Edge::bottom) {
        p.lineTo(cx + h, y1);
        p.lineTo(tip);
        p.lineTo(cx - h, y1);
    }
    p.lineTo(x0 + r, y1);
    p.quadraticTo(x0, y1, x0, y1 - r);
    if (arrow && e == Edge::left) {
        p.lineTo(x0, cy + h);
        p.lineTo(tip);
        p.lineTo(x0, cy - h);
    }
    p.lineTo(x0, y0 + r);
    p.quadraticTo(x0, y0, x0 + r, y0);
    p.closeSubPath();
    return p;
}

} // namespace

juce::String bubble_text(const char *bytes)
{
    if (!bytes)
        return {};
    // Looks at no more than kBubbleTextMax + 1 bytes, so a huge text is not scanned to its end.
    const size_t n = strnlen(bytes, kBubbleTextMax + 1);
    const size_t limit = std::min(n, kBubbleTextMax);
    std::string out;
    out.reserve(limit);
    for (size_t i = 0; i < limit;) {
        const size_t len = size_t(charset_utf8_charlength(bytes + i, long(n - i)));
        // A length of 0 marks a bad byte. It is replaced and skipped alone, which keeps the loop
        // moving. The limit counts input bytes, so the output can be longer: each bad byte becomes
        // three.
        if (len == 0) {
            out += "\xef\xbf\xbd";
            i++;
            continue;
        }
        if (i + len > limit)
            break; // a character the cut would split
        out.append(bytes + i, len);
        i += len;
    }
    return juce::String::fromUTF8(out.data(), int(out.size()));
}

/* ------------------------------------------------------- the balloon */

MyBubbleComponent::MyBubbleComponent()
{
    // Read once, here; a later change of look and feel does not reach the outline.
    outlineColour_ = getLookAndFeel().findColour(juce::TooltipWindow::textColourId).withAlpha(0.4f);
    setAlwaysOnTop(true);
    setInterceptsMouseClicks(false, false);
}

MyBubbleComponent::~MyBubbleComponent() = default;

void MyBubbleComponent::setAreaForTests(juce::Rectangle<int> area)
{
    s_testArea = area;
}

void MyBubbleComponent::setMargins(int horizontal, int vertical, int extraHeight)
{
    // The margins are totals for both sides, not per side: 16 around a content 100 wide gives a
    // body of 116. New values show only at the next placement.
    hMargin_ = horizontal;
    vMargin_ = vertical;
    extraHeight_ = extraHeight;
}

void MyBubbleComponent::setColours(juce::Colour top, juce::Colour bottom, juce::Colour outline)
{
    top_ = top;
    bottom_ = bottom;
    outlineColour_ = outline;
    // Makes paint use the two given colours in place of its built-in grey gradient.
    customColours_ = true;
}

void MyBubbleComponent::setUseCircle(bool use, float radius, float boundsMargin,
                                     CircleConnectionPlace place, bool blue)
{
    // The circle matters to point placement only, since side placement switches it off. The bounds
    // margin stays in force for both.
    useCircle_ = use;
    circleRadius_ = radius;
    boundsMargin_ = boundsMargin;
    circlePlace_ = place;
    circleColour_ = (blue ? juce::Colours::blue : juce::Colours::red).withAlpha(0.3f);
}

bool MyBubbleComponent::attachTo(juce::Component *inWindow)
{
    auto *w = inWindow ? dynamic_cast<kiv::window::KivTopLevelWindow *>(
                             inWindow->getTopLevelComponent())
                       : nullptr;
    if (!w)
        return false;
    // Adds the bubble still hidden; fadeIn makes it visible. The parent does not own it. Attach
    // before placing: both the area and the final bounds depend on the parent, and nothing here
    // places the bubble again.
    if (getParentComponent() != &w->overlay())
        w->overlay().addChildComponent(this);
    return true;
}

juce::Rectangle<int> MyBubbleComponent::getPlacementArea(juce::Point<int> near) const
{
    if (!s_testArea.isEmpty())
        return s_testArea;
    if (juce::Component *parent = getParentComponent())
        return parent->getScreenBounds();
    if (auto *d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(near))
        return d->userArea;
    // With no display at all the area is empty, and updatePathAndBounds then skips its clamping.
    return {};
}

void MyBubbleComponent::getAvailableSpace(int &left, int &right, int &above, int &below,
                                          juce::Rectangle<int> target) const
{
    const juce::Rectangle<int> m = getPlacementArea(target.getCentre());
    // A distance is negative when the target sticks out of the area on that side.
    left = target.getX() - m.getX();
    right = m.getRight() - target.getRight();
    above = target.getY() - m.getY();
    below = m.getBottom() - target.getBottom();
}

void MyBubbleComponent::getBodySize(int &w, int &h)
{
    // Uses the content as it is now, so a new text must be laid out before this is called.
    getContentSize(w, h);
    w += hMargin_;
    h += vMargin_;
    if (minimumWidth_ > 0 && w < minimumWidth_)
        w = minimumWidth_;
}

void MyBubbleComponent::placeAgain()
{
    // Does nothing before the first placement, while lastKind_ is 0.
    if (lastKind_ == 1)
        setPosition(lastTarget_);
    else if (lastKind_ == 2)
        setPosition(lastPoint_.x, lastPoint_.y, lastTarget_);
}

void MyBubbleComponent::setPosition(juce::Rectangle<int> t)
{
    lastKind_ = 1;
    lastTarget_ = t;
    // Must come before updatePathAndBounds, which would otherwise count the circle in the bounds.
    useCircle_ = false;
    int w = 0, h = 0;
    getBodySize(w, h);
    // H includes the extra strip and only serves to place the body; the rectangle itself gets h,
    // because updatePathAndBounds adds the strip. With h 30 and a strip of 10 the body starts 20
    // above the tip, and the 40 high outline is centred on it.
    const int H = h + extraHeight_;
    int left = 0, right = 0, above = 0, below = 0;
    getAvailableSpace(left, right, above, below, t);
    const int cx = t.getX() + t.getWidth() / 2, cy = t.getY() + t.getHeight() / 2;
    juce::Point<int> tip;
    juce::Rectangle<int> body;
    Edge edge;
    // The roomiest side wins, and ties fall through to the later tests, ending below. In an 800 by
    // 600 area, a target 50 by 20 at (100, 100) has 100 left, 650 right, 100 above and 480 below.
    // The bubble goes right: tip at x 160, body from 166, pointer on the body's left edge.
    if (left > right && left > above && left > below) {
        tip = {t.getX() - arrowDistance_, cy};
        body = {tip.x - kSideGap - w, tip.y - H / 2, w, h};
        edge = Edge::right;
    } else if (right > above && right > below) {
        tip = {t.getRight() + arrowDistance_, cy};
        body = {tip.x + kSideGap, tip.y - H / 2, w, h};
        edge = Edge::left;
    } else if (above > below) {
        tip = {cx, t.getY() - arrowDistance_};
        body = {tip.x - w / 2, tip.y - kSideGap - H, w, h};
        edge = Edge::bottom;
    } else {
        tip = {cx, t.getBottom() + arrowDistance_};
        body = {tip.x - w / 2, tip.y + kSideGap, w, h};
        edge = Edge::top;
    }
    // A bubble that does not fit is moved inside its window.
    clampToArea_ = true;
    updatePathAndBounds(tip, body, edge);
    // Point and centre placement leave this flag false, so their results are not moved into the
    // area.
    clampToArea_ = false;
}

void MyBubbleComponent::setPosition(int x, int y, juce::Rectangle<int> t)
{
    lastKind_ = 2;
    lastPoint_ = {x, y};
    lastTarget_ = t;
    int w = 0, h = 0;
    getBodySize(w, h);
    if (centreMode) {
        setPositionUsingCenterMode(x, y, t, w, h);
        return;
    }
    const juce::Rectangle<int> m = getPlacementArea({x, y});
    const int cx = t.getX() + t.getWidth() / 2, cy = t.getY() + t.getHeight() / 2;
    juce::Point<int> tip;
    juce::Rectangle<int> body(0, 0, w, h);
    const int aboveY = t.getY() - kPointGap - h;
    // A point in the target's upper half prefers the body above, if it fits. For a target from y
    // 100 to 120 and h 30, a point at y 105 puts the body at 100 - 8 - 30 = 62 and the tip at 100.
    // When neither side has room, above is used anyway.
    if (y < cy && aboveY > m.getY()) {
        body.setY(aboveY);
        tip.y = y - kPointTipGap;
    } else if (y + h + kPointGap <= m.getBottom()) {
        body.setY(t.getBottom() + kPointGap);
        tip.y = y + kPointTipGap;
    } else {
        body.setY(aboveY);
        tip.y = y - kPointTipGap;
    }
    Edge edge;
    const bool roomLeft = m.getX() + w + kPointBodyGap < x;
    // A bias of 1 skips this first choice and a bias of -1 rules out the right side below. The
    // last branch goes left whatever the room, so -1 always ends left, while 1 goes left only if
    // the right lacks room.
    if (x < cx && roomLeft && bias_ != 1) {
        body.setX(x - kPointBodyGap - w);
        tip.x = x - kPointTipGap;
        edge = Edge::right;
    } else if (x + w + kPointBodyGap <= m.getRight() && bias_ != -1) {
        body.setX(x + kPointBodyGap);
        tip.x = x + kPointTipGap;
        edge = Edge::left;
    } else {
        body.setX(x - kPointBodyGap - w);
        tip.x = x - kPointTipGap;
        edge = Edge::right;
    }
    updatePathAndBounds(tip, body, edge);
}

void MyBubbleComponent::setPositionUsingCenterMode(int x, int y, juce::Rectangle<int> t,
                                                   int w, int h)
{
    const juce::Rectangle<int> m = getPlacementArea({x, y});
    const int bx = int(t.getX() + t.getWidth() / 2.0 - w * 0.5);
    // Below is the normal place. When the bottom edge would be passed, the body flips above and
    // the tip moves to the target's top instead of the given y.
    if (t.getBottom() + h + kPointGap > m.getBottom())
        updatePathAndBounds({x, t.getY()}, {bx, t.getY() - kPointGap - h, w, h}, Edge::bottom);
    else
        updatePathAndBounds({x, y}, {bx, t.getBottom() + kPointGap, w, h}, Edge::top);
}

void MyBubbleComponent::updatePathAndBounds(juce::Point<int> tip, juce::Rectangle<int> body,
                                            Edge edge)
{
    content_ = body;
    outline_.clear();
    circle_.clear();
    const bool circleMade = useCircle_ && circleRadius_ != 0.0f;
    if (circleMade)
        circle_.addEllipse(tip.x - circleRadius_, tip.y - circleRadius_, circleRadius_ * 2,
                           circleRadius_ * 2);
    // The outline covers the extra strip under the content; content_ does not, so paintContent
    // never gets that space.
    const auto full = body.withHeight(body.getHeight() + extraHeight_).toFloat();
    outline_ = bubble_path(full, rounding_, edge, tip.toFloat(), showArrow_);
    const auto ob = outline_.getBounds();
    juce::Rectangle<int> b(juce::roundToInt(ob.getX()), juce::roundToInt(ob.getY()),
                           juce::roundToInt(ob.getWidth()), juce::roundToInt(ob.getHeight()));
    if (circleMade)
        b = b.getUnion(circle_.getBounds().getSmallestIntegerContainer());
    // The outline's stroke lies half outside the path and would be clipped at the component's edge
    // without this margin.
    const int margin = juce::roundToInt(boundsMargin_);
    b = b.expanded(margin);
    b.setSize(std::max(0, b.getWidth()), std::max(0, b.getHeight()));

    // Up to here everything is in screen pixels; this makes the shapes local to the component.
    // Bounds at (100, 50) turn a content at (103, 53) into (3, 3). The clamping below moves the
    // whole component, so these local shapes stay right.
    const auto shift = juce::AffineTransform::translation(float(-b.getX()), float(-b.getY()));
    outline_.applyTransform(shift);
    circle_.applyTransform(shift);
    content_.translate(-b.getX(), -b.getY());

    // Side placement keeps the whole bubble, pointer and all, inside the
    // area when it can.
    if (clampToArea_) {
        const juce::Rectangle<int> a = getPlacementArea(b.getCentre());
        if (!a.isEmpty()) {
            // Shifts the bounds, and shrinks them only if they exceed the area. Bounds from x 700,
            // 150 wide, in an area ending at 800 move to 650, and the recorded tip moves by the
            // same -50.
            const auto inside = b.constrainedWithin(a);
            tip += inside.getPosition() - b.getPosition();
            b = inside;
        }
    }
    placed_ = b;
    tip_ = tip;
    edge_ = edge;
    if (juce::Component *parent = getParentComponent())
        setBounds(parent->getLocalArea(nullptr, b));
    else
        setBounds(b);
    // Needed even if the bounds came out the same, since the outline inside them may have changed.
    repaint();
}

void MyBubbleComponent::paint(juce::Graphics &g)
{
    if (!showBubble_)
        return;
    const auto b = outline_.getBounds();
    // An outline of no height has nothing to fill and would make the divisions below divide by
    // zero.
    if (b.getHeight() > 0) {
        if (customColours_) {
            g.setGradientFill(juce::ColourGradient(top_, 0, b.getY(), bottom_, 0, b.getBottom(),
                                                   false));
        } else {
            juce::ColourGradient grad(juce::Colour::greyLevel(151.0f / 255), 0, b.getY(),
                                      juce::Colour::greyLevel(18.0f / 255), 0, b.getBottom(),
                                      false);
            // The stops follow the content, not the whole outline, so a pointer above it keeps the
            // lightest grey and an extra strip below keeps the darkest. With no pointer, a content
            // of 40 in an outline of 50 puts them at 0, 0.36, 0.44 and 0.8.
            const double top = (content_.getY() - b.getY()) / b.getHeight();
            const double ch = content_.getHeight() / double(b.getHeight());
            const auto at = [](double f) { return std::clamp(f, 0.0, 1.0); };
            grad.addColour(at(top), juce::Colour(151, 151, 151));
            grad.addColour(at(top + 0.45 * ch), juce::Colour(92, 92, 92));
            grad.addColour(at(top + 0.55 * ch), juce::Colour(56, 56, 56));
            grad.addColour(at(top + ch), juce::Colour(18, 18, 18));
            g.setGradientFill(grad);
        }
        g.fillPath(outline_);
    }
    g.setColour(outlineColour_);
    g.strokePath(outline_, juce::PathStrokeType(1.33f, juce::PathStrokeType::mitered,
                                                juce::PathStrokeType::butt));
    // The shifted origin and the clip hold for the content alone. They are undone on return, so a
    // subclass that draws afterwards is back in component coordinates.
    juce::Graphics::ScopedSaveState save(g);
    g.setOrigin(content_.getPosition());
    g.reduceClipRegion(0, 0, content_.getWidth(), content_.getHeight());
    paintContent(g, content_.getWidth(), content_.getHeight());
}

/* -------------------------------------------------- activity indicator */

ActivityIndicator::ActivityIndicator(MyBubbleMessageComponent *bubble, juce::Colour lit,
                                     juce::Colour unlit, bool ring)
    : bubble_(bubble), litColour_(lit), unlitColour_(unlit), ring_(ring)
{
}

void ActivityIndicator::pulse()
{
    // Starting a running timer again restarts its interval, so quick successive texts keep the dot
    // lit until 175 ms after the last one. The bubble owns this object, so the plain pointer back
    // to it stays valid.
    lit_ = true;
    bubble_->repaint();
    startTimer(kPulseMs);
}

void ActivityIndicator::timerCallback()
{
    lit_ = false;
    bubble_->repaint();
}

void ActivityIndicator::paint(juce::Graphics &g, int contentHeight)
{
    // The halving is in whole pixels: a content 30 high gives a disc from y 11.5 to 20.5.
    const juce::Rectangle<float> disc(4.0f, float(contentHeight / 2) - 3.5f, 9.0f, 9.0f);
    if (ring_) {
        g.setColour(litColour_);
        g.fillEllipse(disc);
        g.setColour(unlitColour_);
        g.drawEllipse(disc, 2.5f);
        return;
    }
    g.setColour(lit_ ? litColour_ : unlitColour_);
    g.fillEllipse(disc);
}

/* ------------------------------------------------------ message bubble */

MyBubbleMessageComponent::MyBubbleMessageComponent()
    : textColour_(juce::Colours::white)
{
    symbol *name = preferences_getsystemfontname();
    // A missing symbol, a null name and an empty name all fall back to the default sans serif
    // font.
    font_ = juce::Font(name && name->name && *name->name ? juce::String::fromUTF8(name->name)
                                                        : juce::Font::getDefaultSansSerifFontName(),
                       13.0f, juce::Font::bold);
    setVisible(false);
}

MyBubbleMessageComponent::~MyBubbleMessageComponent()
{
    // Timers and the listener entry refer to this object and must be gone before its members are.
    stopTimer(kFadeTimer);
    stopTimer(kDurationTimer);
    indicator_.reset();
    stopFollowing();
}

void MyBubbleMessageComponent::setClock(std::function<uint32_t()> clock)
{
    s_clock = std::move(clock);
}

void MyBubbleMessageComponent::setForegroundQuery(std::function<bool()> query)
{
    s_foreground = std::move(query);
}

uint32_t MyBubbleMessageComponent::now()
{
    return s_clock ? s_clock() : juce::Time::getMillisecondCounter();
}

void MyBubbleMessageComponent::setFadeTimes(int fadeInMs, int fadeOutMs)
{
    fadeIn_ = fadeInMs;
    fadeOut_ = fadeOutMs;
}

void MyBubbleMessageComponent::setUseActivityIndicator(bool use, juce::Colour lit,
                                                       juce::Colour unlit, bool ring)
{
    // An existing indicator keeps its colours and shape; to change them, switch it off first.
    if (use && !indicator_)
        indicator_ = std::make_unique<ActivityIndicator>(this, lit, unlit, ring);
    else if (!use)
        indicator_.reset();
}

void MyBubbleMessageComponent::layOut(const juce::String &text)
{
    text_ = text;
    juce::AttributedString s;
    // The colour is fixed in the layout here, so setTextColour shows only from the next text on.
    s.append(text, font_, textColour_);
    s.setJustification(juce::Justification::left);
    s.setWordWrap(juce::AttributedString::byWord);
    layout_.createLayout(s, float(kMaxTextWidth));
}

void MyBubbleMessageComponent::getContentSize(int &width, int &height)
{
    // Rounded up so that a fraction of a pixel is not cut off: 120.3 becomes 121, or 132 with the
    // indicator.
    width = int(std::ceil(layout_.getWidth()));
    height = int(std::ceil(layout_.getHeight()));
    if (indicator_)
        width += kIndicatorWidth;
}

void MyBubbleMessageComponent::paintContent(juce::Graphics &g, int width, int height)
{
    float x = 0;
    float w = float(width);
    if (indicator_) {
        indicator_->paint(g, height);
        x += kIndicatorWidth;
        w -= kIndicatorWidth;
    }
    // The width given here includes the margins, and centring shares them out. A text 100 wide
    // with margin 16 and an indicator has a body of 127; 116 remain beside the dot, so the text
    // starts at 11 + 8 = 19.
    const float dx = (w - layout_.getWidth()) / 2, dy = (height - layout_.getHeight()) / 2;
    layout_.draw(g, {x + dx, dy, layout_.getWidth(), layout_.getHeight()});
}

void MyBubbleMessageComponent::paint(juce::Graphics &g)
{
    // While a fade runs, one image is drawn at the current opacity instead of the live parts. With
    // no image the bubble is painted in full, which is also how the image itself gets made.
    if (opacity_ >= 1.0 || snapshot_.isNull()) {
        MyBubbleComponent::paint(g);
        paintExtraContent(g);
        return;
    }
    g.setOpacity(float(opacity_));
    g.drawImage(snapshot_, getLocalBounds().toFloat());
}

void MyBubbleMessageComponent::showAt(int x, int y, juce::Rectangle<int> target,
                                      const juce::String &text)
{
    // The order matters: placing needs the size of the laid out text, and fadeIn takes its image
    // from the placed bounds.
    layOut(text);
    setPosition(x, y, target);
    fadeIn();
    if (indicator_)
        indicator_->pulse();
}

void MyBubbleMessageComponent::showAt(juce::Rectangle<int> target, const juce::String &text)
{
    layOut(text);
    setPosition(target);
    fadeIn();
    if (indicator_)
        indicator_->pulse();
}

void MyBubbleMessageComponent::showAt(juce::Component *component, const juce::String &text)
{
    // Drops the previous target first, so the bubble listens to one component at a time.
    stopFollowing();
    layOut(text);
    if (!component)
        return;
    setPosition(component->getScreenBounds());
    followed_ = component;
    // Registered before the checks below, so a bubble that is not shown still follows its target
    // and goes away with it.
    component->addComponentListener(this);
    const bool foreground =
        s_foreground ? s_foreground() : juce::Process::isForegroundProcess();
    if (!foreground)
        return;
    // A target covered by another window, or cut off by the screen, shows
    // no bubble; the bubble itself must not count as what covers it.
    bool intercepts = false, childrenIntercept = false;
    getInterceptsMouseClicks(intercepts, childrenIntercept);
    setInterceptsMouseClicks(false, false);
    const auto r = component->getScreenBounds();
    // The right and bottom edges lie just outside a rectangle, hence the - 1: x 100 with width 50
    // ends at pixel 149.
    const juce::Point<int> corners[] = {{r.getX(), r.getY()},
                                        {r.getRight() - 1, r.getY()},
                                        {r.getX(), r.getBottom() - 1},
                                        {r.getRight() - 1, r.getBottom() - 1}};
    bool covered = false;
    for (const auto &p : corners) {
        juce::Component *at = juce::Desktop::getInstance().findComponentAt(p);
        // Only another top-level window, or none at all, counts as cover; a component of the same
        // window does not.
        if (!at || at->getTopLevelComponent() != component->getTopLevelComponent()) {
            covered = true;
            break;
        }
    }
    setInterceptsMouseClicks(intercepts, childrenIntercept);
    if (covered)
        return;
    fadeIn();
    if (indicator_)
        indicator_->pulse();
    // The duration runs from the start of the fade-in. Below 1 the bubble stays until something
    // else deletes it.
    if (duration_ >= 1 && !mouseOver_)
        startTimer(kDurationTimer, duration_);
}

void MyBubbleMessageComponent::setText(const juce::String &text)
{
    int w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    // Measured before layOut replaces the old layout, so the two sizes can be compared.
    getBodySize(w0, h0);
    layOut(text);
    getBodySize(w1, h1);
    // A text of another size would be clipped by the old bounds.
    if (w0 != w1 || h0 != h1)
        placeAgain();
    toFront(false);
    repaint();
    if (indicator_)
        indicator_->pulse();
}

void MyBubbleMessageComponent::fadeIn()
{
    // Only a fully shown bubble is left alone. One still fading in starts over from 0, and one
    // fading out is brought back, with its pending deletion cancelled.
    if (isVisible() && opacity_ == 1.0 && target_ == 1.0)
        return;
    // Must be cleared before the new image is taken, or paint would draw the old one into it.
    snapshot_ = {};
    deleteAfterFade_ = false;
    if (fadeIn_ > 0) {
        snapshot_ = createComponentSnapshot(getLocalBounds(), true, 1.0f);
        opacity_ = 0.0;
        target_ = 1.0;
        fadeEnd_ = now() + uint32_t(fadeIn_);
        startTimer(kFadeTimer, frameInterval_);
        setVisible(true);
    } else {
        opacity_ = target_ = 1.0;
        stopTimer(kFadeTimer);
        setVisible(true);
        repaint();
    }
}

void MyBubbleMessageComponent::deleteMe()
{
    if (deletePosted_)
        return;
    // The fade-out starts from the current opacity, so a bubble caught halfway through its fade-in
    // does not jump to full first.
    if (fadeOut_ > 0 && isVisible()) {
        if (target_ == 0.0)
            return; // a fade-out runs
        if (snapshot_.isNull())
            snapshot_ = createComponentSnapshot(getLocalBounds(), true, 1.0f);
        target_ = 0.0;
        fadeEnd_ = now() + uint32_t(fadeOut_);
        deleteAfterFade_ = true;
        startTimer(kFadeTimer, frameInterval_);
        return;
    }
    deleteSelf();
}

void MyBubbleMessageComponent::deleteSelf()
{
    if (deletePosted_)
        return;
    // From here on further calls to deleteMe and deleteSelf do nothing. The bubble must have been
    // created with new, and nobody may keep a plain pointer to it.
    deletePosted_ = true;
    stopTimer(kFadeTimer);
    stopTimer(kDurationTimer);
    stopFollowing();
    setVisible(false);
    // Deleted once the current callback is over: a timer or listener call
    // of this very bubble may be on the stack.
    juce::Component::SafePointer<juce::Component> self(this);
    // If something else deletes the bubble before this runs, the pointer is null and the delete
    // does nothing.
    juce::MessageManager::callAsync([self] { delete self.getComponent(); });
}

void MyBubbleMessageComponent::timerCallback(int id)
{
    if (id == kDurationTimer) {
        // The timer repeats by itself; stopping it makes the duration run out once.
        stopTimer(kDurationTimer);
        deleteMe();
        return;
    }
    if (id != kFadeTimer)
        return;
    // The signed difference survives the clock's wrap: an end at 20 seen from 0xFFFFFFF0 still
    // leaves 36 ms.
    const auto left = int32_t(fadeEnd_ - now());
    if (left > 0) {
        // Each tick covers an equal share of what is left, so the fade is even and late ticks
        // catch up. In a fade-in of 330 ms the tick at 33 ms has 297 ms, or 9 frames, left and
        // reaches 1/9; the next has 8 and reaches 2/9.
        const double frames = std::max(1.0, double(left) / frameInterval_);
        opacity_ = std::clamp(opacity_ + (target_ - opacity_) / frames, 0.0, 1.0);
        repaint();
        return;
    }
    // Sets the exact end value, which fadeIn's comparison with 1.0 relies on.
    opacity_ = target_;
    stopTimer(kFadeTimer);
    if (deleteAfterFade_)
        deleteSelf();
    else
        repaint();
}

void MyBubbleMessageComponent::updatePosition()
{
    // Chooses the side afresh, so the bubble may change sides as its target moves.
    if (juce::Component *c = followed_.getComponent())
        setPosition(c->getScreenBounds());
}

void MyBubbleMessageComponent::stopFollowing()
{
    if (juce::Component *c = followed_.getComponent())
        c->removeComponentListener(this);
    followed_ = nullptr;
}

void MyBubbleMessageComponent::componentMovedOrResized(juce::Component &, bool, bool)
{
    updatePosition();
}

void MyBubbleMessageComponent::componentBeingDeleted(juce::Component &c)
{
    // Also called for a target that was merely hidden or taken off screen, so the listener entry
    // must really be removed. The bubble goes at once, without a fade-out.
    c.removeComponentListener(this);
    followed_ = nullptr;
    deleteSelf();
}

void MyBubbleMessageComponent::componentVisibilityChanged(juce::Component &c)
{
    if (!c.isVisible())
        componentBeingDeleted(c);
}

void MyBubbleMessageComponent::componentParentHierarchyChanged(juce::Component &c)
{
    // A target moved to another parent that is on screen keeps its bubble.
    if (!c.isShowing())
        componentBeingDeleted(c);
}

void MyBubbleMessageComponent::mouseEnter(const juce::MouseEvent &)
{
    mouseOver_ = true;
    if (duration_ > 0)
        stopTimer(kDurationTimer);
}

void MyBubbleMessageComponent::mouseExit(const juce::MouseEvent &)
{
    mouseOver_ = false;
    // Leaving the bubble starts the full duration again, not what was left of it.
    if (duration_ >= 1)
        startTimer(kDurationTimer, duration_);
}

} // namespace kiv::view
