// The patcher holder: an existing patcher view shown in a small floating,
// rounded, modal window that turns the patcher into a chooser. A click
// screen over the patcher outlines the box under the mouse with a caption
// and asks a client object, the handler, what each gesture means. External
// objects make it by name ("jpatcherholder" with the held view, the target
// view and the handler), or as the window class of a patcher view. Main
// thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv.h"
#include "view/zoomcontroller.h"

extern "C" {
/* Registers the class "jpatcherholder" (namespace "nobox"); later calls do
 * nothing. */
void jpatcherholder_initclass(void);
}

namespace kiv::view {
class BoxComponent;
}

namespace kiv::window {

/* An object pointer that reads null once its object is freed. */
class WeakObject {
public:
    explicit WeakObject(object *o = nullptr) { reset(o); }
    ~WeakObject() { reset(nullptr); }
    WeakObject(const WeakObject &) = delete;
    WeakObject &operator=(const WeakObject &) = delete;
    void reset(object *o);
    object *get() const;

private:
    struct weakref *ref_ = nullptr;
};

/* The largest side "resizelimits" may ask of a holder window. */
constexpr int kHolderMaxSide = 16384;

/* The handler's "resizelimits" made safe for the bounds constrainer:
 * non-finite and out-of-range values clamped into 0..kHolderMaxSide, each
 * rounded, and each maximum at least its minimum. */
struct HolderLimits {
    int minw, minh, maxw, maxh;
};
HolderLimits holder_limits(const double in[4]);

class PatcherClickScreen;

/* A resizable window with rounded corners whose background colour the
 * subclass gives. */
class RoundedResizableWindow : public juce::ResizableWindow {
public:
    RoundedResizableWindow(const juce::String &name, bool addToDesktop);
    void paint(juce::Graphics &g) override;
    void resized() override;
    virtual juce::Colour getBackgroundColor() = 0;
};

class JPatcherHolderComponent : public RoundedResizableWindow {
public:
    JPatcherHolderComponent(object *heldview, object *targetview, object *handler);
    ~JPatcherHolderComponent() override;

    void setrect(const _jrect *r);
    void getrect(_jrect *r);
    void vis();
    /* Hides the window and the held view ("invis"). */
    void invis();
    /* The held view hidden, the target told: by a gesture (with
     * "invisaction") or a click outside (without). */
    void dismiss(bool tellHandler);
    /* Takes the patcher component out without deleting it. */
    void releasePatcherComponent();

    PatcherClickScreen *getClickScreen() const { return clickscreen_.get(); }
    juce::ComponentBoundsConstrainer *getHolderConstrainer() const { return constrainer_.get(); }

    bool keyPressed(const juce::KeyPress &key) override;
    void focusGained(FocusChangeType) override {}
    void focusLost(FocusChangeType) override {}
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    void inputAttemptWhenModal() override;
    int getDesktopWindowStyleFlags() const override;
    juce::Colour getBackgroundColor() override;

private:
    void hide();

    object *heldview_;
    object *targetview_;
    WeakObject handler_;
    std::unique_ptr<PatcherClickScreen> clickscreen_;
    std::unique_ptr<juce::ComponentBoundsConstrainer> constrainer_;
    bool dismissing_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JPatcherHolderComponent)
};

class PrototypeButtonComponent;

class PatcherClickScreen : public juce::Component, private juce::ComponentListener {
public:
    PatcherClickScreen(JPatcherHolderComponent *holder, juce::Component *patchercomponent,
                       object *targetview, object *handler, object *heldview);
    ~PatcherClickScreen() override;

    /* A fresh tracking state (each "vis"). */
    void clearTracking();
    void prototypeButtonClickedFor(juce::Component *boxcomponent);
    /* Sends a typed handler message for the box; the answer in *result
     * (integer 0 without a handler or method). */
    void callHandler(object *box, const char *selector, const atom *extra, atom *result);
    /* "invisaction" to the handler, when there is one. */
    void sendInvisAction();

    object *getTrackedBox() const { return trackedbox_; }
    symbol *getCaption() const { return trackcaption_; }
    PrototypeButtonComponent *getPrototypeButton() const { return protobutton_.get(); }
    juce::Component *getHoverTarget() const { return hovertarget_.getComponent(); }
    /* The millisecond counter the key and move timing reads (tests). */
    static std::function<juce::uint32()> s_clock;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    bool keyPressed(const juce::KeyPress &key) override;
    void resized() override {}

private:
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;
    void componentBeingDeleted(juce::Component &c) override;
    kiv::view::BoxComponent *boxUnderMouse();
    void assignTrackingBox(object *box);
    void makePrototypeButton();
    bool isLiveBoxOfHeldPatcher(object *o) const;
    void giveHolderFocus();
    void dismissByPress();
    /* "clickaction" or "doubleclickaction" for the box, and its answer
     * obeyed. */
    void askAboutPress(kiv::view::BoxComponent *bc, const juce::MouseEvent &e, bool doubleclick);

    object *targetview_;
    JPatcherHolderComponent *holder_;
    WeakObject handler_;
    object *heldview_;
    juce::ComponentDragger dragger_;
    bool dragging_ = false;
    object *trackedbox_ = nullptr;
    symbol *trackcaption_ = nullptr;
    juce::Component::SafePointer<juce::Component> mousetarget_;
    juce::Component::SafePointer<juce::Component> patchercomponent_;
    juce::Component::SafePointer<juce::Component> hovertarget_;
    std::unique_ptr<PrototypeButtonComponent> protobutton_;
    juce::uint32 lastkeytime_ = 0;
    bool keyseen_ = false;
    juce::Point<int> lastmouse_{-1, -1};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherClickScreen)
};

/* The small green count button on the top edge of the tracked box. */
class PrototypeButtonComponent : public kiv::view::ZoomableComponent,
                                 private juce::ComponentListener {
public:
    PrototypeButtonComponent(kiv::view::BoxComponent *box, int64_t count,
                             PatcherClickScreen *clickscreen);
    ~PrototypeButtonComponent() override;

    int64_t getCount() const { return count_; }

    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void paintOverChildren(juce::Graphics &, const juce::AffineTransform &) override {}
    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override;

private:
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;

    int textwidth_ = 0;
    int textheight_ = 0;
    juce::Colour fill_{102, 124, 46};
    bool hovered_ = false;
    bool pressed_ = false;
    juce::Component::SafePointer<juce::Component> box_;
    juce::DropShadowEffect shadow_;
    PatcherClickScreen *clickscreen_;
    int64_t count_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PrototypeButtonComponent)
};

/* The window of a "jpatcherholder" object, or null. */
JPatcherHolderComponent *patcherholder_component(object *holder);

} // namespace kiv::window
