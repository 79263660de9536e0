// The magnifier: a round always-on-top lens that shows an enlarged
// running copy of the patcher under the mouse (or under the lens), made as
// a second view of the same patcher drawn at twice the canvas scale. The
// application's "magnifier" command toggles the one magnifier; the view
// layer's quit task frees it. Typing inside the lens is not supported: its
// window ignores key presses. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv.h"
#include "window/clippedtopath.h"

extern "C" {
/* Registers the class "magnifier" (namespace "nobox"); later calls do
 * nothing. magnifier_new calls it. */
void magnifier_initclass(void);
/* Shows or hides the one magnifier, made on first use. Nothing without a
 * display or once the magnifier has shut down. */
void magnifier_toggle(void);
/* Frees the one magnifier and its floating view; later toggles do
 * nothing. */
void magnifier_shutdown(void);
}

namespace kiv::window {

/* Where the magnifier window goes when switched on, for the mouse at m, the
 * window size, the mode and the usable area of the main display. */
juce::Point<int> magnifier_position(juce::Point<int> m, juce::Point<int> size, int mode,
                                    juce::Rectangle<int> mainuser);

/* The settings button's bounds in a magnifier window of the size given. */
juce::Rectangle<int> magnifier_settings_bounds(int width, int height);

class SettingsButtonComponentListener {
public:
    virtual ~SettingsButtonComponentListener() = default;
    virtual void settingsButtonClicked() = 0;
};

class SettingsButtonComponent : public juce::Component {
public:
    explicit SettingsButtonComponent(SettingsButtonComponentListener *l) : listener_(l) {}
    void mouseDown(const juce::MouseEvent &) override;
    void paint(juce::Graphics &g) override;

private:
    SettingsButtonComponentListener *listener_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsButtonComponent)
};

class PatcherMagnifierComponent : public juce::Component,
                                  public SettingsButtonComponentListener,
                                  private juce::Timer {
public:
    enum Mode { UnderCursor = 1, UnderCursorWithOption = 2, UnderLens = 3 };

    /* A pointer resting this long over another patcher switches the lens
     * to it: crossing patchers on the way makes no view for each. */
    static constexpr juce::uint32 kSwitchRestMs = 100;
    /* The millisecond clock of that rest (tests set it). */
    static std::function<juce::uint32()> s_clock;
    /* What going on or off the desktop does (tests without a display
     * replace it): true adds the window, false removes it. */
    static std::function<void(PatcherMagnifierComponent &, bool)> s_desktop;

    explicit PatcherMagnifierComponent(object *owner);
    ~PatcherMagnifierComponent() override;

    void toggle();
    bool isShown() const { return shown_; }
    int getMode() const { return mode_; }
    void setMode(int mode);

    /* Steps of choosing what to magnify: the component found at a screen
     * point (or given by a test) and the point. */
    void updateWithScreenPosition(juce::Point<int> p);
    void chooseFor(juce::Component *c, juce::Point<int> p);
    void updateWithCurrentPosition();

    object *getSourceView() const;
    object *getFloatingView() const;
    juce::Component *getSourceComponent() const { return source_.getComponent(); }
    ClippedToPathComponent *getLens() const { return lens_.get(); }
    SettingsButtonComponent *getSettingsButton() const { return settings_.get(); }
    const juce::Path &getHandlePath() const { return handlepath_; }
    const juce::Path &getLensPath() const { return lenspath_; }

    void createPatcherview(juce::Component *source);
    /* Empties the lens and frees the floating view; a view being freed by
     * its owner (the notice's sender) is only forgotten. */
    void freePatcherview(object *beingfreed = nullptr);
    void forgetSource() { source_ = nullptr; }
    void synchronizeAttr(symbol *name, bool fromSource);
    void synchronizeAttributes();
    void notify(object *sender, symbol *msg, void *data);

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &) override {}
    bool hitTest(int, int) override { return true; }
    void paint(juce::Graphics &g) override;
    void resized() override;
    void settingsButtonClicked() override;

private:
    void timerCallback() override;
    void positionMagnifier();
    void centerMagnifierOnPosition(juce::Point<int> p);
    juce::Component *findComponentAt(juce::Point<int> p);
    bool optionDown(const juce::MouseEvent &e) const;

    object *owner_;
    juce::Array<symbol *> syncattributes_;
    int mode_ = UnderCursor;
    std::unique_ptr<SettingsButtonComponent> settings_;
    std::unique_ptr<ClippedToPathComponent> lens_;
    float outlinethickness_ = 5.0f;
    juce::Path handlepath_;
    juce::Path lenspath_;
    juce::Point<int> dragstart_;
    juce::Component::SafePointer<juce::Component> source_;
    struct weakref *sourceview_ = nullptr;
    struct weakref *floatingview_ = nullptr;
    bool ignoredrag_ = false;
    bool shown_ = false;
    // The patcher the pointer rests over, waiting to become the source.
    juce::Component::SafePointer<juce::Component> pending_;
    juce::uint32 pendingsince_ = 0;
    juce::Point<int> lastpoint_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherMagnifierComponent)
};

/* The window of the one magnifier, or null before the first toggle. */
PatcherMagnifierComponent *magnifier_component(void);
/* The window of a "magnifier" object, or null. */
PatcherMagnifierComponent *magnifier_component_of(object *magnifier);

} // namespace kiv::window
