/*
 * Speech bubbles: a rounded balloon, with an optional pointer, placed
 * around what it speaks about (MyBubbleComponent), and the timed text
 * bubble built on it (MyBubbleMessageComponent) that fades, can vanish
 * after a while, can follow a component and can carry an activity dot.
 *
 * A bubble lives inside the top-level window of what it speaks about, as
 * a child of that window's click-through overlay (attachTo): a desktop
 * window of its own would eat the clicks meant for the canvas under it on
 * X11 even when told to ignore them. Placements are computed in screen
 * pixels and measured against that window's area; a bubble with no window
 * (a view inside a box, a test) is placed against the area the test gives
 * (setAreaForTests), else against the monitor.
 *
 * Bubble and popup texts come from outside (object output, assistance
 * strings): they are shown as plain text, cut at kBubbleTextMax bytes.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_BUBBLE_H
#define KIV_VIEW_BUBBLE_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace kiv::view {

/* The longest text a bubble shows, in bytes; longer texts are cut at the
 * last whole UTF-8 character before it. A bubble's text is a few words:
 * this only keeps a runaway message from laying out megabytes. */
inline constexpr size_t kBubbleTextMax = 4096;

/* The bubble text of outside bytes: at most kBubbleTextMax bytes, cut on
 * a character boundary; a byte that is no part of valid UTF-8 becomes
 * U+FFFD. Null is the empty text. Any thread. */
juce::String bubble_text(const char *bytes);

class MyBubbleComponent : public juce::Component {
public:
    enum CircleConnectionPlace { kCircleLeft = 0, kCircleRight = 1 };
    /* The edge of the body that carries the pointer. */
    enum class Edge { left, right, top, bottom };

    MyBubbleComponent();
    ~MyBubbleComponent() override;

    /* The content's size in pixels, without margins. */
    virtual void getContentSize(int &width, int &height) = 0;
    virtual void paintContent(juce::Graphics &g, int width, int height) = 0;
    void paint(juce::Graphics &g) override;

    void setMargins(int horizontal, int vertical, int extraHeight);
    void setMinimumWidth(int width) { minimumWidth_ = width; }
    void setRound(float rounding) { rounding_ = rounding; }
    void setShowBubble(bool show) { showBubble_ = show; }
    void setShowArrow(bool show) { showArrow_ = show; }
    void setBias(int bias) { bias_ = bias; }
    void setColours(juce::Colour top, juce::Colour bottom, juce::Colour outline);
    /* The circle is kept and counted in the bounds, never drawn. */
    void setUseCircle(bool use, float radius, float boundsMargin, CircleConnectionPlace place,
                      bool blue);

    /* Side placement against a target rectangle (screen pixels). */
    void setPosition(juce::Rectangle<int> target);
    /* Point placement: pointing at (x, y), keeping clear of the target. */
    void setPosition(int x, int y, juce::Rectangle<int> target);
    void setPositionUsingCenterMode(int x, int y, juce::Rectangle<int> target, int width,
                                    int height);
    /* Distances from the target to the edges of the area the bubble may
     * use: its window's, else the monitor's holding the target's centre. */
    void getAvailableSpace(int &left, int &right, int &above, int &below,
                           juce::Rectangle<int> target) const;

    /* Makes the bubble a child of the overlay of the top-level window that
     * holds the component; false (and the bubble left where it was) when
     * that window is no Kiv window. */
    bool attachTo(juce::Component *inWindow);
    /* The screen rectangle the placements stay within. */
    juce::Rectangle<int> getPlacementArea(juce::Point<int> near) const;

    /* Tests: the area placements use instead of a window's or monitor's
     * (an empty rectangle: the real one again). */
    static void setAreaForTests(juce::Rectangle<int> area);

    /* Read by tests. */
    bool getCentreMode() const { return centreMode; }
    juce::Rectangle<int> getScreenPlacement() const { return placed_; }
    juce::Point<int> getTip() const { return tip_; }
    Edge getPointerEdge() const { return edge_; }
    juce::Rectangle<int> getContentRect() const { return content_; }
    const juce::Path &getCircle() const { return circle_; }
    juce::Colour getCircleColour() const { return circleColour_; }
    bool getShowBubble() const { return showBubble_; }
    bool getShowArrow() const { return showArrow_; }
    int getBias() const { return bias_; }
    float getRound() const { return rounding_; }

    /* Point placement centres the body on the target when set. */
    bool centreMode = false;

protected:
    /* Content size plus margins, at least the minimum width. */
    void getBodySize(int &w, int &h);
    void updatePathAndBounds(juce::Point<int> tip, juce::Rectangle<int> body, Edge edge);
    /* The last side or point placement again (the content changed size). */
    void placeAgain();

    juce::Path outline_;
    juce::Rectangle<int> content_;
    float rounding_ = 3.0f;
    int hMargin_ = 16, vMargin_ = 16;
    int arrowDistance_ = 10;
    bool useCircle_ = false;
    float circleRadius_ = 0.0f;
    float boundsMargin_ = 3.0f;
    CircleConnectionPlace circlePlace_ = kCircleLeft;
    int extraHeight_ = 0;
    int minimumWidth_ = 0;
    juce::Path circle_;
    juce::Colour circleColour_ = juce::Colours::red.withAlpha(0.3f);
    bool showBubble_ = true;
    int bias_ = 0;
    bool showArrow_ = false;
    juce::Colour top_, bottom_, outlineColour_;
    bool customColours_ = false;

private:
    /* The screen rectangle the bubble was placed at, and its tip. */
    juce::Rectangle<int> placed_;
    juce::Point<int> tip_;
    Edge edge_ = Edge::top;
    bool clampToArea_ = false;
    int lastKind_ = 0; /* 1 side, 2 point placement */
    juce::Point<int> lastPoint_;
    juce::Rectangle<int> lastTarget_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MyBubbleComponent)
};

class MyBubbleMessageComponent;

/* The dot a message bubble lights for a moment at each new text. */
class ActivityIndicator : public juce::Timer {
public:
    static constexpr int kPulseMs = 175;

    ActivityIndicator(MyBubbleMessageComponent *bubble, juce::Colour lit, juce::Colour unlit,
                      bool ring);
    void pulse();
    void paint(juce::Graphics &g, int contentHeight);
    void timerCallback() override;
    bool isLit() const { return lit_; }
    bool isRing() const { return ring_; }

private:
    MyBubbleMessageComponent *bubble_;
    juce::Colour litColour_, unlitColour_;
    bool lit_ = false;
    bool ring_;
};

class MyBubbleMessageComponent : public MyBubbleComponent,
                                 public juce::MultiTimer,
                                 public juce::ComponentListener {
public:
    static constexpr int kFadeTimer = 0;
    static constexpr int kDurationTimer = 1;
    static constexpr int kMaxTextWidth = 250;
    static constexpr int kIndicatorWidth = 11;

    MyBubbleMessageComponent();
    ~MyBubbleMessageComponent() override;

    void getContentSize(int &width, int &height) override;
    void paintContent(juce::Graphics &g, int width, int height) override;
    void timerCallback(int timerID) override;
    /* Drawn over the bubble at full opacity (a meter, say). */
    virtual void paintExtraContent(juce::Graphics &) {}
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;
    void componentBeingDeleted(juce::Component &c) override;
    void componentVisibilityChanged(juce::Component &c) override;
    void componentParentHierarchyChanged(juce::Component &c) override;
    void paint(juce::Graphics &g) override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;

    void setFadeTimes(int fadeInMs, int fadeOutMs);
    void setMessageDuration(int ms) { duration_ = ms; }
    void setUseActivityIndicator(bool use, juce::Colour lit, juce::Colour unlit, bool ring);
    void setTextColour(juce::Colour c) { textColour_ = c; }

    void showAt(int x, int y, juce::Rectangle<int> target, const juce::String &text);
    void showAt(juce::Rectangle<int> target, const juce::String &text);
    void showAt(juce::Component *component, const juce::String &text);
    void setText(const juce::String &text);
    void fadeIn();
    /* Fades out, then deletes itself (after the current callback); at once
     * without a fade-out time or while hidden. A second call during the
     * fade changes nothing. */
    void deleteMe();
    void updatePosition();

    /* The millisecond clock fades run on; tests put their own (null: the
     * real one again). */
    static void setClock(std::function<uint32_t()> clock);
    /* Tests: whether the application counts as the foreground one (null:
     * ask the system). */
    static void setForegroundQuery(std::function<bool()> query);

    /* Read by tests. */
    double getOpacity() const { return opacity_; }
    double getTargetOpacity() const { return target_; }
    bool isDeleting() const { return deleteAfterFade_; }
    bool isMouseOver() const { return mouseOver_; }
    juce::Component *getFollowedComponent() const { return followed_.getComponent(); }
    ActivityIndicator *getActivityIndicator() const { return indicator_.get(); }
    const juce::String &getText() const { return text_; }
    int getMessageDuration() const { return duration_; }
    int getFadeOutTime() const { return fadeOut_; }

protected:
    juce::Colour textColour_;
    juce::Font font_;
    juce::TextLayout layout_;

private:
    void layOut(const juce::String &text);
    void stopFollowing();
    void deleteSelf();
    static uint32_t now();

    juce::String text_;
    int fadeIn_ = 0, fadeOut_ = 0;
    int duration_ = 0;
    bool mouseOver_ = false;
    juce::Component::SafePointer<juce::Component> followed_;
    double opacity_ = 1.0, target_ = 0.0;
    int frameInterval_ = 33;
    uint32_t fadeEnd_ = 0;
    bool deleteAfterFade_ = false;
    bool deletePosted_ = false;
    juce::Image snapshot_;
    std::unique_ptr<ActivityIndicator> indicator_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MyBubbleMessageComponent)
};

} // namespace kiv::view

#endif
