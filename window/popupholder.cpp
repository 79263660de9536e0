// The pop-up holder: its geometry, its window follower, its window and
// its kernel class.
#include "window/popupholder.h"

#include <cmath>
#include <cstring>

#include "graphics/jgraphics_juce.h"
#include "kernel/attr.h"
#include "kernel/method_cast.h"
#include "kernel/weakref.h"
#include "patcher/attrcolor.h"
#include "patcher/jpatcher_accessors.h"
#include "window/childwindow.h"
#include "window/displays.h"

namespace kiv::window {

namespace {

// Equal texts give the same symbol pointer, which is why names further down are compared with ==
// and not by their characters.
symbol *S(const char *s)
{
    return gensym(s);
}

// A null object counts as having no method, so callers can pass an owner view that was not set.
bool has_method(object *o, const char *name)
{
    return o && object_getmethod(o, S(name)) != nullptr;
}

// A rectangle "intersects" only one of positive size, as the placement
// rules count it.
bool meets(juce::Rectangle<int> a, juce::Rectangle<int> b)
{
    // Edges that only touch do not count: a right edge at 100 does not meet a left edge at 100.
    // Only b's size is tested, so an a shrunk to zero width still meets b when it lies strictly
    // inside it.
    return b.getWidth() > 0 && b.getHeight() > 0 && a.getRight() > b.getX() &&
           a.getBottom() > b.getY() && a.getX() < b.getRight() && a.getY() < b.getBottom();
}

// The room an arrow keeps from the pop-up's ends: the tip never sits on a
// rounded corner.
constexpr int kArrowMargin = 15;
// A pop-up this far inside a display counts as on screen.
constexpr int kOnScreenInset = 20;
// The gap left between a pop-up pushed off its button and the button.
constexpr int kButtonGap = 5;

} // namespace

/* ------------------------------------------------------------ geometry */

PopupPlacement popup_place_near_button(juce::Rectangle<int> popup, juce::Rectangle<int> b,
                                       long bar, bool inside, float offset,
                                       juce::Rectangle<int> owner, int s)
{
    int x = popup.getX(), y = popup.getY(), w = popup.getWidth(), h = popup.getHeight();
    // With an arrow the bounds first grow by s on all four sides, because the side is not chosen
    // yet. Once it is, the last block takes the growth back along the button: 200 x 100 with s 16
    // becomes 232 x 132, then 200 x 132 for side 0 or 2.
    if (s) {
        x -= s;
        y -= s;
        w = std::max(0, w + 2 * s);
        h = std::max(0, h + 2 * s);
    }
    // The cast drops the fraction towards zero: 5.9 gives 5 and -5.9 gives -5.
    const int o = static_cast<int>(offset);
    const int bx = b.getX(), by = b.getY(), bw = b.getWidth(), bh = b.getHeight();
    int side;
    juce::Point<int> tip;
    // A bar outside 0 to 3 ends up here, so the three flags and the final else cover every value.
    // What is left for that else is bar 0 inside the toolbar or bar 1 outside it.
    const bool right = (bar == 3 && !inside) || (bar == 2 && inside) || bar < 0 || bar > 3;
    const bool left = (bar == 3 && inside) || (bar == 2 && !inside);
    const bool below = (bar == 0 && !inside) || (bar == 1 && inside);
    if (right) {
        side = 1;
        // The pop-up starts o pixels past the button's edge while the tip stays on that edge, so
        // the offset widens the gap without moving the point the arrow shows. The tip's other
        // coordinate comes from along().
        x = bx + bw + o;
        tip.x = bx + bw;
    } else if (left) {
        side = 3;
        x = bx - (w + o);
        tip.x = bx;
    } else if (below) {
        side = 0;
        y = by + bh + o;
        tip.y = by + bh;
    } else {
        side = 2;
        y = by - (h + o);
        tip.y = by;
    }
    // Along the button: centred on it when small, else centred on the
    // owner but with the arrow kept off the pop-up's ends.
    auto along = [](int &pos, int size, int bpos, int bsize, int opos, int osize) {
        // With a button at 100 of size 30, a pop-up of 50 is under twice the button's size and
        // gets pos 100 + 15 - 25 = 90.
        if (size < 2 * bsize) {
            pos = bpos + bsize / 2 - size / 2;
        } else {
            // A pop-up of 200 over an owner from 0 to 800 would start at 300. For a button at 100
            // of size 30 the first clamp pulls it back to 85. For a button at 700 the end at 500
            // falls short of 745, so the second clamp moves the start to 545.
            const int d = osize - size;
            pos = opos + d / 2;
            pos = std::min(pos, bpos - kArrowMargin);
            if (pos + size < bpos + bsize + kArrowMargin)
                pos = bpos + bsize + kArrowMargin - size;
        }
        // The tip is the button's centre in both cases, whatever was done to pos.
        return bpos + bsize / 2;
    };
    // Sides 0 and 2 have the arrow on a horizontal edge, so x slides along the button; for 1 and 3
    // it is y. The other axis was fixed when the side was chosen.
    if (side == 0 || side == 2)
        tip.x = along(x, w, bx, bw, owner.getX(), owner.getWidth());
    else
        tip.y = along(y, h, by, bh, owner.getY(), owner.getHeight());
    // This must come after along(), which worked with the grown size. Shifting by s and trimming 2
    // * s keeps the same centre.
    if (s) {
        if (side == 1 || side == 3) {
            y += s;
            h = std::max(0, h - 2 * s);
        } else {
            x += s;
            w = std::max(0, w - 2 * s);
        }
    }
    return {{x, y, w, h}, side, tip};
}

juce::Rectangle<int> popup_keep_on_screen(juce::Rectangle<int> p, juce::Rectangle<int> b)
{
    // The centre decides the display, so a pop-up lying across two displays is judged against the
    // one holding most of its middle, not the one under its corner.
    const DisplayList list = displays();
    const juce::Rectangle<int> m =
        display_for_point(list, {p.getX() + p.getWidth() / 2, p.getY() + p.getHeight() / 2}).user;
    // On a display ending at 1920, a 300 wide pop-up at x 1890 has its inner part start at 1910
    // and stays, though most of it is cut off. At 1900 the inner part starts at 1920, no longer
    // meets the display, and the pop-up moves to 1620. Under 40 pixels the inner size is held at 0
    // and the test becomes one of position.
    const juce::Rectangle<int> inner(p.getX() + kOnScreenInset, p.getY() + kOnScreenInset,
                                     std::max(0, p.getWidth() - 2 * kOnScreenInset),
                                     std::max(0, p.getHeight() - 2 * kOnScreenInset));
    if (meets(inner, m))
        return p;
    int x = p.getX(), y = p.getY();
    const int w = p.getWidth(), h = p.getHeight();
    // Right and bottom are corrected before left and top. For a pop-up larger than the display the
    // later test wins, so its top left corner is the part that shows.
    if (x + w > m.getRight())
        x = m.getRight() - w;
    if (x < m.getX())
        x = m.getX();
    if (y + h > m.getBottom())
        y = m.getBottom() - h;
    if (y < m.getY())
        y = m.getY();
    // Moving the pop-up back may have put it over the button. It goes to the right if it fits
    // there: a button ending at 100 and a width of 300 on a 1920 display give x 105. Otherwise it
    // goes to the left. An empty button rectangle never meets anything, so nothing is pushed
    // without one.
    if (meets({x, y, w, h}, b))
        x = b.getRight() + w + kButtonGap < m.getRight() ? b.getRight() + kButtonGap
                                                         : b.getX() - w - kButtonGap;
    return {x, y, w, h};
}

juce::Rectangle<int> popup_collapsed_rect(juce::Rectangle<int> r, int growpos)
{
    // The strip is one pixel thick and lies on the edge named, inside the full bounds. For x 10,
    // width 200 and growpos 2 it is at 209, so the right edge stays at 210 while the pop-up grows
    // to the left.
    switch (growpos) {
    case 0:
        return {r.getX(), r.getY(), 1, r.getHeight()};
    case 1:
        return {r.getX(), r.getY(), r.getWidth(), 1};
    case 2:
        return {r.getRight() - 1, r.getY(), 1, r.getHeight()};
    case 3:
        return {r.getX(), r.getBottom() - 1, r.getWidth(), 1};
    default:
        return r;
    }
}

juce::Path popup_border_path(juce::Rectangle<int> c, juce::Point<int> tip, int side, float e,
                             int arrow)
{
    juce::Path p;
    const float x = float(c.getX()), y = float(c.getY()), w = float(c.getWidth()),
                h = float(c.getHeight());
    // The path needs content to go round; paint() fills and strokes an empty path without drawing
    // anything.
    if (w <= 1 || h <= 1)
        return p;
    const float tx = float(tip.x), ty = float(tip.y), s = float(arrow);
    const float pi = juce::MathConstants<float>::pi;
    // The outline runs clockwise from just after the top left corner. Each side puts in its arrow,
    // if it has one, between its two corners, and the points must follow the direction of travel
    // or the outline crosses itself.
    p.startNewSubPath(x + e, y);
    if (side == 0) {
        p.lineTo(tx - s / 2, y);
        p.lineTo(tx, ty);
        p.lineTo(tx + s / 2, y);
    }
    p.lineTo(x + w - e, y);
    // The angles are clockwise from the top, as JUCE counts them. With e at 0 the arcs are left
    // out and the straight lines already meet at the corners.
    if (e > 0)
        p.addArc(x + w - 2 * e, y, 2 * e, 2 * e, 0, pi / 2);
    if (side == 3) {
        p.lineTo(x + w, ty - s / 2);
        p.lineTo(tx, ty);
        p.lineTo(x + w, ty + s / 2);
    }
    p.lineTo(x + w, y + h - e);
    if (e > 0)
        p.addArc(x + w - 2 * e, y + h - 2 * e, 2 * e, 2 * e, pi / 2, pi);
    if (side == 2) {
        // The bottom is walked from right to left, so the right foot of the arrow comes first.
        p.lineTo(tx + s / 2, y + h);
        p.lineTo(tx, ty);
        p.lineTo(tx - s / 2, y + h);
    }
    p.lineTo(x + e, y + h);
    if (e > 0)
        p.addArc(x, y + h - 2 * e, 2 * e, 2 * e, pi, 3 * pi / 2);
    if (side == 1) {
        // The left side is walked upwards, so the lower foot comes first.
        p.lineTo(x, ty + s / 2);
        p.lineTo(tx, ty);
        p.lineTo(x, ty - s / 2);
    }
    p.lineTo(x, y + e);
    // Not a full turn: the closing line would otherwise double the last
    // point of the arc.
    if (e > 0)
        p.addArc(x, y, 2 * e, 2 * e, 3 * pi / 2, 6.233185f);
    p.closeSubPath();
    return p;
}

/* ------------------------------------------------------------ follower */

WindowFollower::WindowFollower(juce::Component *follower, juce::Component *followed, int edges)
    : follower_(follower), followed_(followed ? followed->getTopLevelComponent() : nullptr),
      edges_(edges)
{
    // The starting bounds are the baseline for the first move. followed_ is the top-level
    // component, not the one passed in, so getFollowedComponent() must be compared with a
    // top-level component too.
    if (followed_) {
        followed_->addComponentListener(this);
        last_ = followed_->getBounds();
    }
    if (follower_)
        follower_->addComponentListener(this);
}

WindowFollower::~WindowFollower()
{
    // Either pointer may have been cleared by componentBeingDeleted(), in which case there is no
    // component left to unregister from.
    if (followed_)
        followed_->removeComponentListener(this);
    if (follower_)
        follower_->removeComponentListener(this);
}

void WindowFollower::componentMovedOrResized(juce::Component &c, bool, bool)
{
    if (!followed_)
        return;
    if (&c == follower_) {
        // Dragged by the user: the next move of the followed window shifts
        // the follower by that move only.
        last_ = followed_->getBounds();
        return;
    }
    if (&c != followed_ || !follower_)
        return;
    const juce::Rectangle<int> n = followed_->getBounds();
    // The shift is the change of the chosen edge, not of the position. If the followed window's
    // right edge is dragged from 900 to 950, Right gives dx 50 although its left edge did not
    // move, while Left gives 0. With neither bit of an axis set, the follower stays put on that
    // axis.
    int dx = 0, dy = 0;
    if (edges_ & Left)
        dx = n.getX() - last_.getX();
    else if (edges_ & Right)
        dx = n.getRight() - last_.getRight();
    if (edges_ & Top)
        dy = n.getY() - last_.getY();
    else if (edges_ & Bottom)
        dy = n.getBottom() - last_.getBottom();
    last_ = n;
    if (dx || dy) {
        // The follower's own move must not reset last_ from under us; it
        // already holds the new bounds.
        follower_->setTopLeftPosition(follower_->getPosition().translated(dx, dy));
    }
}

void WindowFollower::componentBroughtToFront(juce::Component &c)
{
    // Passing false raises the follower without giving it the keyboard focus, which stays with the
    // followed window.
    if (&c == followed_ && follower_)
        follower_->toFront(false);
}

void WindowFollower::componentVisibilityChanged(juce::Component &c)
{
    // The follower copies the state both ways, so showing the followed window again also shows the
    // follower. hide() drops the follower for this reason: a dismissed pop-up must not come back
    // with its owner.
    if (&c == followed_ && follower_)
        follower_->setVisible(followed_->isVisible());
}

void WindowFollower::componentBeingDeleted(juce::Component &c)
{
    // Both pointers are raw, so they are cleared before the component is gone. After that the
    // other callbacks find null and do nothing.
    if (&c == followed_) {
        followed_->removeComponentListener(this);
        followed_ = nullptr;
    } else if (&c == follower_) {
        follower_->removeComponentListener(this);
        follower_ = nullptr;
    }
}

/* -------------------------------------------------------------- pop-up */

JPopupHolderComponent::JPopupHolderComponent(object *heldview) : heldview_(heldview)
{
    // The corners outside the rounded outline and the area beside the arrow are not painted, so
    // what lies behind must show through.
    setOpaque(false);
    setWantsKeyboardFocus(false);
    juce::Component *pc = nullptr;
    // The view writes its component through the pointer. If it writes nothing, pc stays null and
    // setPatcherComponent() leaves the pop-up without content.
    object_method(heldview, S("patchercomponent"), &pc);
    setPatcherComponent(pc);
    juce::Component *content = nullptr;
    object_method(heldview, S("patchercontentcomponent"), &content);
    // The content is watched through a safe pointer because its view may delete it first; the
    // destructor unregisters only if it still exists.
    contentwatch_ = content;
    if (content)
        content->addMouseListener(this, false);
}

JPopupHolderComponent::~JPopupHolderComponent()
{
    if (auto *c = contentwatch_.getComponent())
        c->removeMouseListener(this);
    if (clickscreen_)
        clickscreen_->removeMouseListener(this);
    clickscreen_.reset();
    // The follower stops listening to this window before the window goes.
    follower_.reset();
}

void JPopupHolderComponent::setPatcherComponent(juce::Component *pc)
{
    // The old component is only taken out, never deleted, since its view owns it.
    if (auto *old = patchercomponent_.getComponent())
        removeChildComponent(old);
    patchercomponent_ = pc;
    if (!pc)
        return;
    addAndMakeVisible(pc);
    // The window is sized around the content. With a border of 3, a 400 x 300 component at 0, 0
    // gives a window at -3, -3 of 406 x 306, and resized() then puts the component at 3, 3 inside
    // it.
    const juce::BorderSize<int> b = getBorderSize();
    setBounds(b.addedTo(pc->getBounds()));
    // A newly added child lies on top, so the click screen is raised again or it would stop
    // covering the content.
    if (clickscreen_)
        clickscreen_->toFront(false);
}

void JPopupHolderComponent::releasePatcherComponent()
{
    if (auto *pc = patchercomponent_.getComponent())
        removeChildComponent(pc);
    patchercomponent_ = nullptr;
}

juce::BorderSize<int> JPopupHolderComponent::getBorderSize() const
{
    // The side with the arrow gets kArrowSize more than the others: thickness 3 with arrowside_ 1
    // gives 19 on the left and 3 elsewhere. The result depends on drawarrow_ and arrowside_ as
    // well as the thickness.
    const int t = juce::roundToInt(borderthickness_);
    juce::BorderSize<int> b(t);
    if (drawarrow_) {
        switch (arrowside_) {
        case 0:
            b.setTop(t + kArrowSize);
            break;
        case 1:
            b.setLeft(t + kArrowSize);
            break;
        case 2:
            b.setBottom(t + kArrowSize);
            break;
        case 3:
            b.setRight(t + kArrowSize);
            break;
        default:
            break;
        }
    }
    return b;
}

void JPopupHolderComponent::setBorderThickness(float t)
{
    if (t != borderthickness_) {
        // Going from 3 to 5 gives d -2, and reducing by a negative amount enlarges the window by 2
        // on each side, so the content keeps its size.
        const int d = static_cast<int>(borderthickness_ - t);
        borderthickness_ = t;
        setBounds(getBounds().reduced(d));
    }
    // Called directly because setBounds() does not lay out again when the size is unchanged, as
    // when 3.0 becomes 3.4 and d is 0.
    resized();
    repaint();
}

void JPopupHolderComponent::resized()
{
    // The click screen gets the same rectangle as the content, so it covers it exactly and leaves
    // the border free.
    const juce::Rectangle<int> inner = getBorderSize().subtractedFrom(getLocalBounds());
    if (auto *pc = patchercomponent_.getComponent())
        pc->setBounds(inner);
    if (clickscreen_)
        clickscreen_->setBounds(inner);
}

void JPopupHolderComponent::setDrawArrow(bool on)
{
    drawarrow_ = on;
    repaint();
}

void JPopupHolderComponent::setBorderColor(juce::Colour c)
{
    bordercolor_ = c;
    repaint();
}

void JPopupHolderComponent::setFollowEdges(int edges)
{
    followedges_ = edges;
    // A follower already running takes the new edges at once. Without one, the stored value is
    // used when followComponent() makes it.
    if (follower_)
        follower_->setEdges(edges);
}

void JPopupHolderComponent::setClickScreenShouldBlockMouse(bool on)
{
    blockmouse_ = on;
    // The screen is made the first time the flag is turned on and then kept until the window goes.
    // This window listens to it, so clicks it catches still reach mouseDown() and mouseDrag().
    if (on && !clickscreen_) {
        clickscreen_ = std::make_unique<juce::Component>();
        addAndMakeVisible(*clickscreen_);
        clickscreen_->addMouseListener(this, false);
    }
    // Turning the flag off lets clicks through an existing screen again.
    if (clickscreen_)
        clickscreen_->setInterceptsMouseClicks(on, false);
    // A screen just made has no size until this lays it out over the content.
    resized();
}

void JPopupHolderComponent::getToolbarButtonRectAndBar(juce::Rectangle<int> &button,
                                                       long &bar) const
{
    // When the button can't be found, bar is 0 and button keeps what the caller passed in. Both
    // callers pass an empty rectangle.
    bar = 0;
    if (!ownerview || !toolbarcmd)
        return;
    _jrect r{0, 0, 0, 0};
    int64_t b = 0;
    if (!has_method(ownerview, "gettoolbaritemscreenboundsandbar"))
        return;
    object_method(ownerview, S("gettoolbaritemscreenboundsandbar"), toolbarcmd, &r, &b);
    // An item without a size leaves button alone, but the bar it reported is still used.
    if (r.width > 0 && r.height > 0) {
        juce::Rectangle<int> out;
        juce_rectangle_from_rect(&r, &out);
        button = out;
    }
    bar = static_cast<long>(b);
}

void JPopupHolderComponent::positionNearToolbarButton()
{
    _jrect owner{0, 0, 0, 0};
    if (ownerview)
        patcherview_get_rect(ownerview, &owner);
    // Without a toolbar command there is no button to go to, so the bounds set earlier stand.
    if (!toolbarcmd)
        return;
    juce::Rectangle<int> button;
    long bar = 0;
    getToolbarButtonRectAndBar(button, bar);
    const juce::Rectangle<int> o(static_cast<int>(owner.x), static_cast<int>(owner.y),
                                 static_cast<int>(owner.width), static_cast<int>(owner.height));
    const PopupPlacement pl = popup_place_near_button(getBounds(), button, bar, positioninsidetoolbar,
                                                      toolbaroffset, o, drawarrow_ ? kArrowSize : 0);
    // The side must be stored before setBounds(), because that call leads to resized(), where the
    // border reads arrowside_ to leave room for the arrow.
    arrowside_ = pl.arrowside;
    arrowtip_ = pl.arrowtip;
    setBounds(pl.bounds);
}

void JPopupHolderComponent::adjustBoundsToKeepOnScreen()
{
    // With no button found this rectangle stays empty and only the display limits the position.
    juce::Rectangle<int> button;
    long bar = 0;
    getToolbarButtonRectAndBar(button, bar);
    setBounds(popup_keep_on_screen(getBounds(), button));
}

juce::Rectangle<int> JPopupHolderComponent::getAnimationBounds() const
{
    return popup_collapsed_rect(getBounds(), animationgrowpos);
}

juce::Path JPopupHolderComponent::getBorderPath() const
{
    const auto *pc = patchercomponent_.getComponent();
    if (!pc)
        return {};
    // The tip is kept in screen coordinates and the path is drawn in the window's own. A tip at
    // 400, 60 with the window at 300, 60 becomes 100, 0. The subtraction is done on each call, so
    // the arrow keeps pointing at the same screen spot when the window moves.
    const juce::Point<int> tip = arrowtip_ - getScreenPosition();
    return popup_border_path(pc->getBounds(), tip, arrowside_, bordercornersize, kArrowSize);
}

juce::Colour JPopupHolderComponent::getBackgroundColor() const
{
    // Without a patcher, or when its colour can't be read, half transparent black is used.
    if (object *p = patcherview_get_patcher(heldview_)) {
        _jrgba c{0, 0, 0, 0};
        if (jpatcher_get_bgcolor(p, &c) == 0)
            return juce_color_from_jrgba(&c);
    }
    return juce::Colours::black.withAlpha(0.5f);
}

void JPopupHolderComponent::paint(juce::Graphics &g)
{
    const juce::Colour bg = getBackgroundColor();
    const float t = borderthickness_, e = bordercornersize;
    if (!drawarrow_) {
        if (!bg.isTransparent()) {
            g.setColour(bg);
            g.fillRoundedRectangle(getLocalBounds().toFloat(), e);
        }
        if (t > 0 && !bordercolor_.isTransparent()) {
            g.setColour(bordercolor_);
            // A stroke is centred on its line, so the rectangle is inset by half the thickness.
            // With t 3 and width 200 the line runs from 1.5 to 198.5 and the stroke covers 0 to
            // 200 without being cut off.
            g.drawRoundedRectangle(t / 2, t / 2, float(getWidth()) - t, float(getHeight()) - t, e, t);
        }
        return;
    }
    // This outline goes round the content, not the window, which leaves the wider border on one
    // side for the arrow.
    const juce::Path path = getBorderPath();
    if (!bg.isTransparent()) {
        g.setColour(bg);
        g.fillPath(path);
    }
    if (t > 0 && !bordercolor_.isTransparent()) {
        g.setColour(bordercolor_);
        g.strokePath(path, juce::PathStrokeType(t, juce::PathStrokeType::mitered,
                                                juce::PathStrokeType::butt));
    }
}

void JPopupHolderComponent::followComponent(juce::Component *c)
{
    // A follower holds a top-level component, so the comparison is made at that level. Two
    // components in the same window then keep the same follower and its baseline.
    juce::Component *top = c ? c->getTopLevelComponent() : nullptr;
    if (follower_ && follower_->getFollowedComponent() == top)
        return;
    // The old follower goes even when there is nothing new to follow, so passing null ends the
    // following.
    follower_.reset();
    if (top)
        follower_ = std::make_unique<WindowFollower>(this, top, followedges_);
}

void JPopupHolderComponent::vis(bool modal)
{
    if (ownerview && followownerview) {
        juce::Component *c = nullptr;
        if (has_method(ownerview, "getcomponent"))
            object_method(ownerview, S("getcomponent"), &c);
        if (c)
            followComponent(c);
    }
    // This comes before the animation, so the target read below is already the corrected place.
    adjustBoundsToKeepOnScreen();
    if (animationtime > 0) {
        // The target must be read before the window is collapsed, since getAnimationBounds() works
        // from the current bounds and setBounds() replaces them.
        const juce::Rectangle<int> target = getBounds();
        setBounds(getAnimationBounds());
        setVisible(true);
        // The speeds 3.0 and 0.0 make the window start fast and slow to a stop. The real component
        // is moved, not a picture of it.
        juce::Desktop::getInstance().getAnimator().animateComponent(this, target, 1.0f,
                                                                    animationtime, false, 3.0, 0.0);
    } else {
        setVisible(true);
    }
    addToDesktop(ignorekeypresses ? juce::ComponentPeer::windowIgnoresKeyPresses : 0);
    if (follower_ && follower_->getFollowedComponent())
        AssociateWithParent(this, follower_->getFollowedComponent());
    modal_ = modal;
    // Being modal is what makes JUCE report a click outside through inputAttemptWhenModal().
    // Passing false leaves the keyboard focus alone.
    if (modal)
        enterModalState(false);
}

void JPopupHolderComponent::hide()
{
    // Hiding the view sends "invis" back here.
    if (hiding_)
        return;
    hiding_ = true;
    // Hiding the view runs other code that may delete this window, so no member is touched
    // afterwards until the safe pointer has been checked.
    juce::Component::SafePointer<JPopupHolderComponent> self(this);
    if (heldview_)
        patcherview_set_visible(heldview_, 0);
    if (!self)
        return;
    hiding_ = false;
    // The follower is dropped so that the owner window's later moves and showing no longer act on
    // a hidden pop-up.
    if (follower_ && follower_->getFollowedComponent())
        follower_.reset();
    DisassociateFromParent(this);
    // Here a temporary picture of the window is animated instead of the window itself, so
    // setVisible(false) right after does not cut the animation short.
    if (animationtime > 0 && isVisible())
        juce::Desktop::getInstance().getAnimator().animateComponent(
            this, getAnimationBounds(), 1.0f, animationtime, true, 3.0, 0.0);
    setVisible(false);
    DisassociateFromParent(this);
    if (isOnDesktop())
        removeFromDesktop();
}

void JPopupHolderComponent::invis()
{
    // The modal state ends before hiding, so a hidden window is not left blocking input to the
    // others.
    if (isCurrentlyModal(false))
        exitModalState(0);
    modal_ = false;
    hide();
}

void JPopupHolderComponent::inputAttemptWhenModal()
{
    // modal_ is cleared by the first dismissal and by invis(), so a repeated click outside finds
    // nothing to do.
    if (!modal_)
        return;
    dismissing_ = true;
    modal_ = false;
    exitModalState(0);
    // Only "invis" stores where the pop-up was: the view's own hiding would
    // store its patcher component's rectangle, so the old one comes back.
    object *p = heldview_ ? patcherview_get_patcher(heldview_) : nullptr;
    _jrect kept{0, 0, 0, 0};
    const bool keep = p && jpatcher_get_defrect(p, &kept) == 0;
    // hide() may end with this window deleted. Until self is checked, only the locals p, keep and
    // kept are used.
    juce::Component::SafePointer<JPopupHolderComponent> self(this);
    hide();
    if (keep)
        object_attr_set_rect(p, S("defrect"), &kept);
    if (self)
        dismissing_ = false;
}

void JPopupHolderComponent::mouseDown(const juce::MouseEvent &)
{
    // The followed window comes forward with the focus, and its follower then raises the pop-up
    // above it again.
    if (follower_ && follower_->getFollowedComponent())
        follower_->getFollowedComponent()->toFront(true);
    // Each drag step is added to this fixed start and not to the last position, so steps don't add
    // up errors.
    dragstart_ = getPosition();
}

void JPopupHolderComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (candragbackground)
        setTopLeftPosition(dragstart_ + e.getOffsetFromDragStart());
}

} // namespace kiv::window

/* ====================================================== kernel class */

namespace {

using kiv::window::JPopupHolderComponent;

// ob must stay the first field, because object pointers are cast to this struct and back.
// component is owned here and deleted by jpopupholder_free(); heldview is only referred to.
struct t_jpopupholder {
    object ob;
    object *heldview;
    JPopupHolderComponent *component;
    char autodismiss;
};

kivclass *s_class = nullptr;

symbol *S(const char *s)
{
    return gensym(s);
}

void *jpopupholder_new(symbol *, long ac, atom *av)
{
    // The first argument must be the view to hold. The dictionary of attributes after it may be
    // left out.
    if (ac < 1 || !av || atom_gettype(av) != A_OBJ || !atom_getobj(av))
        return nullptr;
    auto *x = reinterpret_cast<t_jpopupholder *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->heldview = static_cast<object *>(atom_getobj(av));
    x->component = new JPopupHolderComponent(x->heldview);
    x->autodismiss = 0;
    _jrect r{0, 0, 0, 0};
    // The view's rectangle sets the bounds before the attributes are read, so a border thickness
    // in the dictionary resizes the window around the right content size.
    if (patcherview_get_rect(x->heldview, &r) == 0)
        object_method(&x->ob, S("setrect"), &r);
    if (ac > 1 && atom_gettype(av + 1) == A_OBJ && atom_getobj(av + 1))
        attr_dictionary_process(&x->ob, static_cast<_dictionary *>(atom_getobj(av + 1)));
    // This must follow the dictionary, which supplies the owner view, the command, the offset and
    // the arrow flag that the placement reads.
    x->component->positionNearToolbarButton();
    return x;
}

void jpopupholder_free(t_jpopupholder *x)
{
    if (!x->component)
        return;
    // The content is taken out first because its view owns it and may go on using it after the
    // window is gone.
    x->component->releasePatcherComponent();
    delete x->component;
    x->component = nullptr;
}

void *m_notify(t_jpopupholder *, symbol *, symbol *, object *, void *)
{
    return nullptr;
}

void m_vis(t_jpopupholder *x)
{
    // autodismiss is read here, so changing it while the pop-up is shown takes effect the next
    // time it is shown.
    if (x->component)
        x->component->vis(x->autodismiss != 0);
}

void m_invis(t_jpopupholder *x)
{
    JPopupHolderComponent *c = x->component;
    if (!c)
        return;
    // The bounds are window state: the patcher is not dirtied.
    if (object *p = patcherview_get_patcher(x->heldview)) {
        // The bounds are stored before c->invis(). Hiding may end with the window deleted, so
        // nothing uses c or x after that call.
        const juce::Rectangle<int> b = c->getBounds();
        const _jrect r{double(b.getX()), double(b.getY()), double(b.getWidth()),
                       double(b.getHeight())};
        object_attr_set_rect(p, S("defrect"), &r);
    }
    c->invis();
}

long m_getrect(t_jpopupholder *x, _jrect *r)
{
    // On failure the caller's rectangle is left as it was.
    if (!r || !x->component)
        return -1;
    juce::Component *pc = x->component->getPatcherComponent();
    if (!pc)
        return -1;
    const auto b = pc->getBounds();
    *r = _jrect{double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
    return 0;
}

void m_setrect(t_jpopupholder *x, const _jrect *r)
{
    if (!r || !x->component)
        return;
    juce::Rectangle<int> b;
    juce_rectangle_from_rect(r, &b);
    // The rectangle given is the content's. With a border of 3, content at 100, 100 of 400 x 300
    // makes a window at 97, 97 of 406 x 306.
    x->component->setBounds(x->component->getBorderSize().addedTo(b));
}

void m_getdefaultfocuscomponent(t_jpopupholder *, juce::Component **out)
{
    if (out)
        *out = nullptr;
}

void m_getcomponentpeer(t_jpopupholder *x, juce::ComponentPeer **out)
{
    if (out)
        *out = x->component ? x->component->getPeer() : nullptr;
}

long m_one(t_jpopupholder *)
{
    return 1;
}

void m_helpok(t_jpopupholder *, int64_t *out)
{
    if (out)
        *out = 0;
}

/* ----------------------------------------------------------- attributes */

// Each attribute: how it reads from and writes to the window.
enum class Kind { Owner, Command, AutoDismiss, Flag, Float, Colour, Int };

// kind picks the branch in the getter and the setter, and attributes sharing a kind are then told
// apart by name. The last name of a kind has no test of its own and takes the else, so a new row
// also needs a test in both.
struct AttrRow {
    const char *name;
    const char *type;
    Kind kind;
};

// animationtime is declared float32 but stored as an int, so 250.7 reads back as 250.
const AttrRow kAttrs[] = {
    {"ownerview", "object", Kind::Owner},
    {"toolbarcmd", "symbol", Kind::Command},
    {"autodismiss", "char", Kind::AutoDismiss},
    {"followownerview", "char", Kind::Flag},
    {"ignorekeypresses", "char", Kind::Flag},
    {"positioninsidetoolbar", "char", Kind::Flag},
    {"drawarrow", "char", Kind::Flag},
    {"candragbackground", "char", Kind::Flag},
    {"clickscreenshouldblockmouse", "char", Kind::Flag},
    {"borderthickness", "float32", Kind::Float},
    {"bordercornersize", "float32", Kind::Float},
    {"bordercolor", "float32", Kind::Colour},
    {"toolbaroffset", "float32", Kind::Float},
    {"animationtime", "float32", Kind::Int},
    {"animationgrowpos", "char", Kind::Int},
    {"followedges", "char", Kind::Int},
};

symbol *attr_name(object *attr)
{
    return static_cast<symbol *>(object_method(attr, S("getname")));
}

bool flag_get(JPopupHolderComponent *c, symbol *n)
{
    if (n == S("followownerview"))
        return c->followownerview;
    if (n == S("ignorekeypresses"))
        return c->ignorekeypresses;
    if (n == S("positioninsidetoolbar"))
        return c->positioninsidetoolbar;
    if (n == S("drawarrow"))
        return c->getDrawArrow();
    if (n == S("candragbackground"))
        return c->candragbackground;
    // Any name not tested above ends here, so this is called only for rows of kind Flag.
    // flag_set() must keep the same fallback.
    return c->getClickScreenShouldBlockMouse();
}

void flag_set(JPopupHolderComponent *c, symbol *n, bool v)
{
    // The arrow and click screen flags go through setters because they have to repaint or make a
    // component. The others are plain fields read when next needed.
    if (n == S("followownerview"))
        c->followownerview = v;
    else if (n == S("ignorekeypresses"))
        c->ignorekeypresses = v;
    else if (n == S("positioninsidetoolbar"))
        c->positioninsidetoolbar = v;
    else if (n == S("drawarrow"))
        c->setDrawArrow(v);
    else if (n == S("candragbackground"))
        c->candragbackground = v;
    else
        c->setClickScreenShouldBlockMouse(v);
}

const AttrRow *row_of(symbol *n)
{
    for (const AttrRow &r : kAttrs)
        if (n == S(r.name))
            return &r;
    return nullptr;
}

kiv_err popup_attr_get(t_jpopupholder *x, object *attr, long *ac, atom **av)
{
    symbol *n = attr_name(attr);
    const AttrRow *row = row_of(n);
    JPopupHolderComponent *c = x->component;
    if (!row || !c)
        return -1;
    char alloc = 0;
    // A colour is four atoms in the order red, green, blue, alpha; everything else is one.
    const long count = row->kind == Kind::Colour ? 4 : 1;
    if (atom_alloc_array(count, ac, av, &alloc) != 0)
        return -1;
    atom *a = *av;
    switch (row->kind) {
    case Kind::Owner:
        atom_setobj(a, c->ownerview);
        break;
    case Kind::Command:
        atom_setsym(a, c->toolbarcmd ? c->toolbarcmd : S(""));
        break;
    case Kind::AutoDismiss:
        atom_setlong(a, x->autodismiss);
        break;
    case Kind::Flag:
        atom_setlong(a, flag_get(c, n) ? 1 : 0);
        break;
    case Kind::Float:
        atom_setfloat(a, n == S("borderthickness")    ? c->getBorderThickness()
                         : n == S("bordercornersize") ? c->bordercornersize
                                                      : c->toolbaroffset);
        break;
    case Kind::Colour: {
        const juce::Colour k = c->getBorderColor();
        atom_setfloat(a, k.getFloatRed());
        atom_setfloat(a + 1, k.getFloatGreen());
        atom_setfloat(a + 2, k.getFloatBlue());
        atom_setfloat(a + 3, k.getFloatAlpha());
        break;
    }
    case Kind::Int:
        atom_setlong(a, n == S("animationtime")      ? c->animationtime
                        : n == S("animationgrowpos") ? c->animationgrowpos
                                                     : c->getFollowEdges());
        break;
    }
    *ac = count;
    return 0;
}

kiv_err popup_attr_set(t_jpopupholder *x, object *attr, long ac, atom *av)
{
    symbol *n = attr_name(attr);
    const AttrRow *row = row_of(n);
    JPopupHolderComponent *c = x->component;
    if (!row || !c || ac < 1 || !av)
        return -1;
    switch (row->kind) {
    case Kind::Owner:
        // A value of another type clears the owner view instead of failing. The command below does
        // the same.
        c->ownerview = atom_gettype(av) == A_OBJ ? static_cast<object *>(atom_getobj(av)) : nullptr;
        break;
    case Kind::Command:
        c->toolbarcmd = atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
        break;
    case Kind::AutoDismiss:
        x->autodismiss = atom_getlong(av) ? 1 : 0;
        break;
    case Kind::Flag:
        flag_set(c, n, atom_getlong(av) != 0);
        break;
    case Kind::Float: {
        const float f = static_cast<float>(atom_getfloat(av));
        // NaN and infinity are turned away before anything is stored, because the border thickness
        // and the offset are later converted to int, which has no defined result for them.
        if (!std::isfinite(f))
            return -1;
        if (n == S("borderthickness"))
            c->setBorderThickness(f);
        else if (n == S("bordercornersize"))
            c->bordercornersize = f, c->repaint();
        else
            c->toolbaroffset = f, c->repaint();
        break;
    }
    case Kind::Colour: {
        // Missing channels keep these defaults: three atoms 1, 0.5, 0 give an opaque orange.
        // Values outside 0 to 1 are clamped.
        float v[4] = {0, 0, 0, 1};
        for (long i = 0; i < 4 && i < ac; i++)
            v[i] = juce::jlimit(0.0f, 1.0f, static_cast<float>(atom_getfloat(av + i)));
        c->setBorderColor(juce::Colour::fromFloatRGBA(v[0], v[1], v[2], v[3]));
        break;
    }
    case Kind::Int:
        if (n == S("animationtime")) {
            // Whole milliseconds; a negative or absurd time is no animation.
            const double t = atom_getfloat(av);
            c->animationtime = std::isfinite(t) && t > 0 && t < 60000 ? static_cast<int>(t) : 0;
        } else if (n == S("animationgrowpos")) {
            // No range check is needed, as popup_collapsed_rect() returns the full bounds for a
            // value it does not know.
            c->animationgrowpos = static_cast<int>(atom_getlong(av));
        } else {
            c->setFollowEdges(static_cast<int>(atom_getlong(av)));
        }
        break;
    }
    return 0;
}

} // namespace

kiv::window::JPopupHolderComponent *kiv::window::popupholder_component(object *holder)
{
    // The class check guards the cast below. Before registration s_class is null, and every object
    // gets null back.
    if (!holder || !s_class || object_class(holder) != s_class)
        return nullptr;
    return reinterpret_cast<t_jpopupholder *>(holder)->component;
}

extern "C" void jpopupholder_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("jpopupholder", kiv::as_method(jpopupholder_new),
                            kiv::as_method(jpopupholder_free), sizeof(t_jpopupholder), nullptr,
                            A_GIMME, 0);
    // s_class is still null here, so a later call tries the registration again.
    if (!c)
        return;
    struct Row {
        const char *name;
        method fn;
    };
    const Row direct[] = {
        {"notify", kiv::as_method(m_notify)},
        {"vis", kiv::as_method(m_vis)},
        {"invis", kiv::as_method(m_invis)},
        {"getrect", kiv::as_method(m_getrect)},
        {"setrect", kiv::as_method(m_setrect)},
        {"getdefaultfocuscomponent", kiv::as_method(m_getdefaultfocuscomponent)},
        {"getcomponentpeer", kiv::as_method(m_getcomponentpeer)},
        {"paintsbackground", kiv::as_method(m_one)},
        {"helpok", kiv::as_method(m_helpok)},
    };
    for (const Row &r : direct)
        class_addmethod(c, r.fn, r.name, A_CANT, 0);
    // All rows share one getter and one setter, which find their row again from the attribute's
    // name. A row whose attribute can't be made is left out and the rest are still added.
    for (const AttrRow &r : kAttrs)
        if (object *a = attribute_new(r.name, S(r.type), 0, kiv::as_method(popup_attr_get),
                                      kiv::as_method(popup_attr_set)))
            class_addattr(c, a);
    class_register(S("nobox"), c);
    // Set last, so the other functions see the class only once its methods and attributes are in
    // place.
    s_class = c;
}
