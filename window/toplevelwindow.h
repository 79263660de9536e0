// The native document window a window object ("jwind") owns: a JUCE
// document window with the manager's title bar, the in-window menu bar,
// the owner's component as content (not owned), a cascade of six places
// for new windows, the owner's title and dirty mark, the command target's
// background, activation reported to the application object, and Kiv's
// own style bits (floating, no title bar, HUD, hidden while inactive),
// which live in fields here and never in JUCE's style word.
//
// The window never wants the keyboard itself: activation hands it to the
// content. Main thread only. C++ only.
#pragma once

#include "kernel/kivtypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <optional>
#include <vector>

struct _jwind;

extern "C" {
// Set: a click does not bring a window to front. Initially 0.
extern char g_kiv_activelock;
// 1 only while a window title is being set (the menu update skips
// re-targeting the window menus then).
extern char g_kiv_inside_titleset;
}

namespace kiv::window {

// Kiv's style bits beside JUCE's own (resizable 0x10, minimise 0x20,
// maximise 0x40, close 0x80).
constexpr int kStyleFloating = 0x800;
constexpr int kStyleNoTitleBar = 0x1000;
constexpr int kStyleHud = 0x2000;
constexpr int kStyleHiddenWhenInactive = 0x4000;

// How many cascade places there are and how far apart they lie.
constexpr int kCascadeSlots = 6;
constexpr int kCascadeStep = 25;
constexpr int kNoCascadeSlot = 127;

// The size limits every document window keeps. The largest keeps the
// window's drawing image (4 bytes a pixel, rows of the whole width) below
// 2^31 bytes, which the toolkit counts in an int: a window of 32768 a side
// overflowed it at its first paint.
constexpr int kMinWindowSize = 50;
constexpr int kMaxWindowSize = 16384;

// Keeps the owner's patcher component within the limits while the window
// is dragged by an edge: the limits apply to the child, not to the frame.
class ChildComponentBoundsConstrainer : public juce::ComponentBoundsConstrainer {
public:
    ~ChildComponentBoundsConstrainer() override = default;
    void watch(juce::Component *child) { child_ = child; }
    juce::Component *watched() const { return child_.getComponent(); }
    void checkBounds(juce::Rectangle<int> &bounds, const juce::Rectangle<int> &previous,
                     const juce::Rectangle<int> &limits, bool top, bool left, bool bottom,
                     bool right) override;

private:
    juce::Component::SafePointer<juce::Component> child_;
};

class KivTopLevelWindow : public juce::DocumentWindow, private juce::AsyncUpdater {
public:
    // Made hidden, placed by the cascade (or not on the desktop at all
    // when there is no display).
    KivTopLevelWindow(_jwind *jwind, object *owner);
    ~KivTopLevelWindow() override;

    // The window object that owns this window.
    _jwind *jwindObject() const { return jwind_; }

    void updateDirty();
    void updateTitle();
    void setName(const juce::String &name) override;
    void makeVisible();
    void makeInvisible(bool closing);
    void updateComponent();
    void setReallyFullScreen(bool flag);
    // Zooms the window to the display's working area or back. Supersedes
    // a way out of full screen still settling.
    void setZoomed(bool on);
    bool isReallyFullScreen() const { return reallyfullscreen_; }
    void moveIfOffDisplay();
    void updateBackgroundColor();
    juce::Colour getOwnerBackgroundColor() const;

    // The content area below the in-window menu bar, in screen
    // coordinates: what "rect", "getrect" and "setrect" mean.
    juce::Rectangle<int> getContentRect() const;
    void setContentRect(juce::Rectangle<int> r);
    // The same, asked for by a patcher or a script ("rect", "size",
    // "setrect"): asked while the window is full screen or on its way out,
    // it is also where the window settles once out.
    void placeContent(juce::Rectangle<int> r);
    // The window's bounds that give the content r.
    juce::Rectangle<int> boundsForContent(juce::Rectangle<int> r) const;
    // The bar's height above the content (0 when no bar is shown).
    int menuBarHeight() const;
    // The in-window menu bar: shown while "hasmenu" is on, the window is
    // not floating and has a title bar.
    void updateMenuBar();
    bool showsMenuBar() const { return hostsbar_; }

    // Style bits; the setters re-create the native window when they change
    // something (held while "window" "exec" runs).
    bool isFloating() const { return floating_; }
    bool hasTitleBar() const { return !notitlebar_; }
    bool isHud() const { return hud_; }
    bool hasZoomButton() const { return haszoombutton_; }
    bool hasCloseButton() const { return hasclosebutton_; }
    bool hasMinimiseButton() const { return hasminimisebutton_; }
    void setFloating(bool on);
    void setTitleBar(bool on);
    void setHud(bool on);
    void setZoomButton(bool on);
    void setCloseButton(bool on);
    void setMinimiseButton(bool on);
    void setTopmost(bool on);
    // A window that never takes the keyboard focus or becomes the active
    // window: shown and raised without activation, refused by the window
    // manager as a focus target (the clue window). Re-creates the native
    // window when it changes.
    void setShowsWithoutActivation(bool on);
    bool showsWithoutActivation() const { return noactivate_; }

    // "window" "exec": requests made while held are remembered and carried
    // out once when released.
    void holdRecreation();
    void releaseRecreation();
    int recreations() const { return recreations_; }

    // The cascade place this window holds, kNoCascadeSlot for none.
    int cascadeSlot() const { return cascadeslot_; }
    void giveBackCascadeSlot();

    ChildComponentBoundsConstrainer &childConstrainer() { return constrainer_; }
    bool constrainerInstalled() const
    {
        return const_cast<KivTopLevelWindow *>(this)->getConstrainer() == &constrainer_;
    }

    // One click-through component above the content and the menu bar,
    // sized to the window and kept across re-creation: bubbles and
    // captions are its children, never desktop windows of their own.
    juce::Component &overlay() { return overlay_; }

    // The native frame's borders (0 without a peer or a manager).
    juce::BorderSize<int> frameBorder() const;

    int getDesktopWindowStyleFlags() const override;
    // JUCE's flags with the title-bar buttons asked for, plus Kiv's bits:
    // what the window object's style attributes read.
    int kivStyleFlags() const;
    // A new native window for a changed style: bounds, visibility and
    // activation kept; the owner hears "recreate_invis" and
    // "recreate_vis".
    void recreateNativeWindow();
    juce::BorderSize<int> getBorderThickness() override { return {}; }
    void closeButtonPressed() override;
    void paint(juce::Graphics &g) override;
    void focusGained(FocusChangeType) override {}
    void focusLost(FocusChangeType) override {}
    void resized() override;
    void moved() override;
    void visibilityChanged() override;
    void broughtToFront() override;
    void activeWindowStatusChanged() override;
    void minimisationStateChanged(bool) override {}

    // Kiv's document windows front to back, as Kiv raised and lowered
    // them (JUCE's desktop list only hears of windows brought to front).
    static std::vector<KivTopLevelWindow *> frontToBack();
    // Puts this window directly behind the other one.
    void sendBehind(KivTopLevelWindow *other);

    // The cascade counters (tests): how many shown windows sit in each
    // place.
    static std::array<int, kCascadeSlots> cascadeCounts();
    static void resetCascade();

protected:
    // A peer whose paint timer sleeps while the window has nothing to paint.
    juce::ComponentPeer *createNewPeer(int styleFlags, void *nativeWindowToAttachTo) override;

private:
    void handleAsyncUpdate() override;
    void cascade();
    void setProxyIcon();
    void sendFullScreenState(bool on);
    void addToDesktopWithStyle();
    void placeInsideFrame();
    object *commandTarget() const;

    class Overlay : public juce::Component {
    public:
        Overlay()
        {
            setInterceptsMouseClicks(false, false);
            setAlwaysOnTop(true);
        }
    };

    // Puts remembered bounds back once a new native window's frame is
    // known (the manager sends its extents after mapping); without a
    // manager the first look settles it.
    class BoundsRestorer : public juce::Timer {
    public:
        explicit BoundsRestorer(KivTopLevelWindow &w) : window_(w) {}
        void start(juce::Rectangle<int> bounds, bool activate);
        void timerCallback() override;

    private:
        KivTopLevelWindow &window_;
        juce::Rectangle<int> bounds_;
        bool activate_ = false;
        int looks_ = 0;
    };

    // Leaving full screen: once the manager no longer lists the window as
    // full screen, puts back the bounds it had before, should the manager
    // have left it elsewhere (on a busy machine one may leave it at the
    // screen's size).
    class FullScreenLeaver : public juce::Timer {
    public:
        explicit FullScreenLeaver(KivTopLevelWindow &w) : window_(w) {}
        void start(juce::Rectangle<int> bounds);
        // A new place to settle at, when on the way out.
        void retarget(juce::Rectangle<int> bounds);
        void timerCallback() override;

    private:
        KivTopLevelWindow &window_;
        juce::Rectangle<int> bounds_;
        int looks_ = 0;
        int settled_ = 0;
    };

    _jwind *jwind_;
    object *owner_;
    ChildComponentBoundsConstrainer constrainer_;
    int cascadeslot_ = kNoCascadeSlot;
    juce::Point<int> placedat_;
    bool dirtyshown_ = false;
    bool floating_ = false;
    bool topmost_ = false;
    bool noactivate_ = false;
    bool notitlebar_ = false;
    bool reallyfullscreen_ = false;
    bool haszoombutton_ = true;
    bool hasclosebutton_ = true;
    bool hasminimisebutton_ = true;
    bool recreatepending_ = false;
    bool recreateheld_ = false;
    bool hud_ = false;
    bool hostsbar_ = false;
    bool dying_ = false;
    int recreations_ = 0;
    // Where the window last stood while shown (none before it ever was).
    std::optional<juce::Rectangle<int>> shownat_;
    Overlay overlay_;
    BoundsRestorer restorer_{*this};
    juce::Rectangle<int> beforefullscreen_;
    FullScreenLeaver leaver_{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KivTopLevelWindow)
};

// The window of a top-level component, when it is a document window of a
// window object.
KivTopLevelWindow *asDocumentWindow(juce::Component *c);

// Minimises or restores a window on the desktop, and asks whether the
// manager holds it minimised: through Kiv's own X connection, never
// JUCE's setMinimised/isMinimised (see window/toplevelwindow_x11.h).
// Restoring a window that is not minimised does nothing. Without a
// native window: nothing, and false.
void set_minimised(juce::Component &window, bool on);
bool is_minimised(const juce::Component &window);

} // namespace kiv::window
