// PatcherToolbarComponent: one of the four toolbars of a patcher frame, a
// juce::Toolbar whose items come from the toolbar definition the active
// view's toolbar id names. In the frame's auto-hide mode a toolbar is
// either pinned (taking room from the patcher) or dynamic: hidden outside
// the patcher until the pointer rests at its edge, then slid in over it.
// A small pin on its inner edge switches between the two; a right click
// opens its edit menu. It polls its items' states every 333 ms while its
// window is active and anything happens in Kiv (app/activity.h); in a
// quiet Kiv it sleeps until the next activity.
//
// Main thread only. C++ only.
#pragma once

#include "kernel/kivtypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class PatcherFrameComponent;
class PatcherToolbarItemFactory;
class PatcherToolbarItemComponent;
class PatcherToolbarPinComponent;
class PatcherToolbarPatcherComponentMouseListener;
class PatcherToolbarEditorMouseListener;
struct t_jtoolbaritem;

namespace kiv::window {
// Milliseconds of the toolbars' clock: juce::Time's millisecond counter
// unless a test hands in its own. Main thread.
int64_t toolbar_now();
void set_toolbar_clock(std::function<int64_t()> clock);
} // namespace kiv::window

class PatcherToolbarComponent : public juce::Toolbar, public juce::Timer {
public:
    enum PatcherToolbarMode { toolbarModeNone = 0, toolbarModeAlways = 1, toolbarModeAutoHide = 2 };
    enum Position { bottom = 0, top = 1, left = 2, right = 3 };
    // How thick a toolbar is.
    static constexpr int kThickness = 34;
    // How often the items' enable and check states are asked.
    static constexpr int kPollMs = 333;
    // Pixels around the toolbar that make the pointer count as at its edge.
    static constexpr int kActivationMargin = 4;
    // How long a dynamic toolbar slides.
    static constexpr int kSlideMs = 250;

    PatcherToolbarComponent(PatcherFrameComponent *frame, int position);
    ~PatcherToolbarComponent() override;

    PatcherFrameComponent *getFrame() const { return frame_; }
    int getPosition() const { return position_; }
    bool isHorizontal() const { return position_ == bottom || position_ == top; }
    symbol *getToolbarId() const { return toolbarId_; }
    PatcherToolbarItemFactory *getFactory() const { return factory_.get(); }

    // Rebuilds the items from the active view's toolbar id.
    void toolbarChanged();
    // Refreshes the enable, check and caption state of every item.
    void updateToolbar();
    // Restarts or stops the polling timer; hides a dynamic toolbar when
    // the window is not usable.
    void updateTimer();
    // Whether the poll sleeps until the next activity (tests).
    bool isPollAsleep() const { return asleep_; }
    // The item whose definition has that name, or null.
    PatcherToolbarItemComponent *getToolbarItemComponent(symbol *name) const;
    juce::Component *getItemComponentForCommand(symbol *name) const;

    bool isPinned() const { return pinned_; }
    // Sets the pin without telling the frame (what the patcher's attribute
    // says at construction; the frame's layout tests).
    void setPinned(bool pinned) { pinned_ = dynamicShown_ = pinned; }
    // A dynamic toolbar slid in over the patcher places itself.
    bool isExtended() const { return !pinned_ && dynamicShown_; }
    bool isDynamicShown() const { return dynamicShown_; }
    // False in mode 0, true in mode 1, the pin in mode 2.
    bool shouldToolbarBeShowing() const;
    int getThickness() const { return isHorizontal() ? getHeight() : getWidth(); }
    void setThickness(int t);

    void hideDynamicToolbar(bool animate);
    void showDynamicToolbar(bool animate);
    // While locked (count above 0) a dynamic toolbar does not hide. An
    // unlock at a count of 0 is ignored.
    void lockDynamicToolbar(bool lock);
    int getLockCount() const { return lockCount_; }
    void setToolbarPinned(bool pinned, bool notify);
    void setAllToolbarsPinned(bool pinned);
    // The pinned state the patcher's attributes give this position.
    bool getPatcherToolbarPinnedAttribute() const;

    bool isWindowActive() const;
    bool captionWouldBeOverTabs() const;
    juce::Rectangle<int> getBoundsForDynamicLayout() const;
    bool isMouseOverToolbar() const { return mouseOverToolbar_; }
    void setMouseOverToolbar(bool over);
    int64_t getLastItemExitTime() const { return lastItemExitTime_; }
    void setLastItemExitTime(int64_t t) { lastItemExitTime_ = t; }
    PatcherToolbarPinComponent *getPin() const { return pin_.get(); }
    PatcherToolbarPatcherComponentMouseListener *getPatcherMouseListener() const
    {
        return patcherMouseListener_.get();
    }

    // The entries of the edit menu for a right click on the item (null:
    // on the bare toolbar): what it removes, what it adds. Empty when no
    // menu is offered.
    struct EditMenu {
        bool offered = false;
        t_jtoolbaritem *removable = nullptr;
        std::vector<t_jtoolbaritem *> addable;
        bool pinAll = false; // the "Pin/Unpin All Toolbars" entry
    };
    EditMenu editMenuFor(PatcherToolbarItemComponent *item) const;
    // What choosing the entry of that id does (5000 remove, 5001 pin all,
    // k + 1 add the k-th addable item).
    void editMenuChosen(const EditMenu &menu, int id);
    void showEditMenu(juce::Point<int> screen, PatcherToolbarItemComponent *item);
    static constexpr int kRemoveId = 5000;
    static constexpr int kPinAllId = 5001;

    void mouseDown(const juce::MouseEvent &) override {}
    void paint(juce::Graphics &g) override;
    void resized() override;
    void moved() override;
    void timerCallback() override;

private:
    void init();
    void positionPin();
    int findMidpointSpaceBetweenIcons() const;
    void updateToolbarBounds(int ms);

    PatcherFrameComponent *frame_;
    int position_;
    symbol *toolbarId_ = nullptr;
    std::unique_ptr<PatcherToolbarItemFactory> factory_;
    bool pinned_ = true;
    bool dynamicShown_ = true;
    int lockCount_ = 0;
    bool windowWasActive_ = false;
    // The activity count at the last poll, and whether the poll waits for
    // the next activity.
    uint64_t activitySeen_ = 0;
    bool asleep_ = false;
    bool mouseOverToolbar_ = false;
    int64_t lastItemExitTime_ = 0;
    std::unique_ptr<PatcherToolbarPinComponent> pin_;
    std::unique_ptr<PatcherToolbarPatcherComponentMouseListener> patcherMouseListener_;
    std::unique_ptr<PatcherToolbarEditorMouseListener> editorMouseListener_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherToolbarComponent)
};

// Shows an item's caption: owns the one it shows now.
class ToolbarCaptionComponent;
class ToolbarCaptionContainer {
public:
    virtual ~ToolbarCaptionContainer();
    // Deletes the caption shown now, if any.
    virtual void hideCaption();
    void setCaption(std::unique_ptr<ToolbarCaptionComponent> c);
    ToolbarCaptionComponent *getCaptionComponent() const { return caption_.get(); }

private:
    std::unique_ptr<ToolbarCaptionComponent> caption_;
};

// The triangle on the toolbar's inner edge that pins and unpins it.
class PatcherToolbarPinComponent : public juce::Component, public ToolbarCaptionContainer {
public:
    static constexpr int kLength = 14, kDepth = 7;
    explicit PatcherToolbarPinComponent(PatcherToolbarComponent *toolbar);
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;

private:
    PatcherToolbarComponent *toolbar_;
};

// The margin item framing a vertical toolbar's items.
class PatcherToolbarMarginComponent : public juce::ToolbarItemComponent {
public:
    static constexpr int kItemId = 1074;
    explicit PatcherToolbarMarginComponent(PatcherToolbarComponent *toolbar);
    bool getToolbarItemSizes(int, bool, int &preferred, int &min, int &max) override;
    void paintButtonArea(juce::Graphics &, int, int, bool, bool) override {}
    void contentAreaChanged(const juce::Rectangle<int> &) override {}

private:
    PatcherToolbarComponent *toolbar_;
};

// Drives a dynamic toolbar from the pointer's moves over the frame.
class PatcherToolbarPatcherComponentMouseListener : public juce::MouseListener,
                                                    public juce::ComponentListener,
                                                    public juce::Timer {
public:
    static constexpr int kShowDelayMs = 150, kHideDelayMs = 400;
    explicit PatcherToolbarPatcherComponentMouseListener(PatcherToolbarComponent *toolbar);
    ~PatcherToolbarPatcherComponentMouseListener() override;
    bool isScreenPositionInActivationArea(juce::Point<int> screen) const;
    // One pointer position: what a move or an enter does (leftDown: the
    // left button is held).
    void pointerAt(juce::Point<int> screen, bool leftDown);
    bool isPendingShow() const { return pendingShow_; }
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;
    void timerCallback() override;

private:
    void overToolbar(const juce::MouseEvent &e);

    PatcherToolbarComponent *toolbar_;
    bool pendingShow_ = false;
};

// Opens the edit menu on a right click anywhere on the toolbar.
class PatcherToolbarEditorMouseListener : public juce::MouseListener {
public:
    explicit PatcherToolbarEditorMouseListener(PatcherToolbarComponent *toolbar);
    ~PatcherToolbarEditorMouseListener() override;
    void mouseDown(const juce::MouseEvent &e) override;

private:
    PatcherToolbarComponent *toolbar_;
};
