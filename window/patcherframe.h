// PatcherFrameComponent: the content of a patcher window. It holds the
// component of one patcher view and arranges around it four toolbar slots,
// three bar slots below the top toolbar (the format slot, the find bar and
// the message bar), a side drawer at the right and a click screen. It owns
// the layout of these, keeps the patcher still on the screen while space
// appears or goes around it (by animating the window, or the patcher when
// the window cannot grow), keeps the window within the display's work
// area, and passes the keyboard focus on to the patcher component.
//
// A toolbar without items stays hidden and takes no space; the drawer
// holds whatever component it is given. Main thread only. C++ only.
#pragma once

#include "box/jbox.h"
#include "kernel/kivtypes.h"
#include "window/barcontainer.h"
#include "window/messagebar.h"
#include "window/patchertoolbar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class FavoriteSaveComponent;
class FindComponent;
class PatcherFrameComponent;
class PatcherTabbedComponent;

class DividerComponentListener {
public:
    virtual ~DividerComponentListener() = default;
    virtual void dividerBarDragStart() = 0;
    virtual void dividerBarDragStop(juce::Rectangle<int> startBounds) = 0;
};

// The side drawer's slot: it shows one component and remembers the width
// it opens at.
class DrawerComponent : public juce::Component {
public:
    static constexpr int kDefaultWidth = 300;
    // Opens at the width the frame's view's drawer controller keeps, when
    // the view has one.
    explicit DrawerComponent(PatcherFrameComponent *frame);
    void setContent(juce::Component *content);
    juce::Component *getContent() const { return content_.getComponent(); }
    int getRememberedWidth() const { return remembered_; }
    void setRememberedWidth(int w) { remembered_ = w; }
    void updateDrawerButtonState(symbol *) {}
    void resized() override;

private:
    PatcherFrameComponent *frame_;
    object *controller_ = nullptr;
    juce::Component::SafePointer<juce::Component> content_;
    int remembered_ = kDefaultWidth;
};

// The strip left of the drawer: dragging it sizes the drawer against the
// patcher inside the window; its listener hears the drag start and end.
class DividerComponent : public juce::Component {
public:
    static constexpr int kWidth = 6;
    explicit DividerComponent(DrawerComponent *drawer);
    void setListener(DividerComponentListener *l) { listener_ = l; }
    void paint(juce::Graphics &g) override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &) override;

private:
    juce::Rectangle<int> dragStartBounds_;
    DrawerComponent *drawer_;
    DividerComponentListener *listener_ = nullptr;
};

// Holds the content, the toolbars and the bars; hands the keyboard focus
// it gets on to the component inside that had it last, else to the active
// patcher component.
class PatcherFrameComponentFocusContainer : public juce::Component, public juce::FocusChangeListener {
public:
    explicit PatcherFrameComponentFocusContainer(PatcherFrameComponent *frame);
    ~PatcherFrameComponentFocusContainer() override;
    void globalFocusChanged(juce::Component *focused) override;
    void focusGained(FocusChangeType cause) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    juce::Component *getLastFocused() const { return lastFocused_.getComponent(); }

private:
    PatcherFrameComponent *frame_;
    juce::Component::SafePointer<juce::Component> lastFocused_;
};

// Catches clicks over the frame (leaving the flagged toolbars free) and
// tells its target "clickinscreen".
class PatcherFrameClickScreenComponent : public juce::Component {
public:
    PatcherFrameClickScreenComponent(PatcherFrameComponent *frame, object *target);
    ~PatcherFrameClickScreenComponent() override;
    void mouseDown(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override {}

private:
    PatcherFrameComponent *frame_;
    struct weakref *target_;
};

// What the native window tells the layout about the user sizing it at this
// moment: whether a drag of its size goes on and whether Command (Ctrl) is
// held meanwhile.
struct FrameSizing {
    bool userSizing = false;
    bool commandHeld = false;
};

// What a window-bounds update works out: where the window goes and by how
// much the clamp to the display moved it.
struct FrameWindowPlan {
    juce::Rectangle<int> window;
    juce::Point<int> shift;
    bool widthCut = false;
};

class PatcherFrameComponent : public juce::Component,
                              public juce::ComponentListener,
                              public MessageBarComponentListener,
                              public juce::ChangeListener,
                              public DividerComponentListener {
public:
    // How long windows and bars slide.
    static constexpr int kWindowAnimationMs = 200;
    static constexpr int kFindBarAnimationMs = 150;
    static constexpr int kMessageBarAnimationMs = 250;

    explicit PatcherFrameComponent(object *view);
    ~PatcherFrameComponent() override;

    void setToolbarMode(int mode, bool animate);
    int getToolbarMode() const { return toolbarMode_; }
    void layout();
    void resized() override;
    void paint(juce::Graphics &g) override;
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;

    PatcherToolbarComponent *getPatcherToolbarComponent(int position) const;
    juce::Component *getToolbarItemForCommand(symbol *command) const;
    void invalidateToolbar();
    void toolbarChanged();
    void updateToolbarTimers();
    void notifyToolbarPinChanged(PatcherToolbarComponent *toolbar);

    object *getView() const { return view_; }
    object *getActivePatcherview() const;
    juce::Component *getActivePatcherComponent() const;
    juce::Component *getPatcherComponent() const { return patcherComponent_.getComponent(); }

    bool isFindVisible() const;
    bool isFormatPaletteVisible() const;
    void setFindVisible(bool show, bool selectAllVisible);
    FindComponent *getFindBar() const { return findBar_.get(); }
    MessageBarComponent *getMessageBar() const { return messageBar_.get(); }
    PatcherFrameBarContainerComponent *getFindBarContainer() const { return findBarContainer_.get(); }
    PatcherFrameBarContainerComponent *getMessageBarContainer() const { return messageBarContainer_.get(); }
    PatcherFrameBarContainerComponent *getFormatBarContainer() const { return formatBarContainer_.get(); }
    PatcherFrameComponentFocusContainer *getFocusContainer() const { return focusContainer_.get(); }

    void updateObtrusiveErrors();
    void messageBarClicked(MessageBarComponent *) override;
    void messageBarClearButtonClicked(MessageBarComponent *) override;
    void messageBarLinkButtonClicked(MessageBarComponent *, juce::Button *) override;

    void openDrawer(juce::Component *content);
    void closeDrawer(bool keepWindowSize);
    bool isDrawerOpen() const { return drawerOpen_; }
    int getDrawerWidth() const;
    DrawerComponent *getDrawer() const { return drawer_.get(); }
    DividerComponent *getDivider() const { return divider_.get(); }
    void updateDrawerButtonState(symbol *name);
    // Below this width a drawer the divider let go of closes.
    static constexpr int kDrawerCloseWidth = 50;
    // The patcher keeps at least this width beside an open drawer (or all
    // the frame has, when that is less): a wide stored drawer width, a
    // window that cannot grow or a long divider drag narrow the drawer
    // instead of hiding the patcher behind it.
    static constexpr int kMinPatcherWidthBesideDrawer = 100;
    void dividerBarDragStart() override;
    void dividerBarDragStop(juce::Rectangle<int> startBounds) override;

    // Tabs: the tab bar replaces the patcher component while the patcher
    // keeps tabs, and the patcher component comes back when it keeps none.
    void updateTabs();
    PatcherTabbedComponent *getTabbedComponent() const;
    // Makes the tab showing that patcher current; its view, or null when
    // no tab shows it.
    object *showTabForPatcher(object *patcher);

    // The favourite-save bar and its first step for a new owner.
    FavoriteSaveComponent *getFavoriteSave() const { return favoriteSave_.get(); }
    void showFavoriteSave(object *owner);

    void addClickScreen(object *target, juce::BorderSize<int> borders);
    void removeClickScreen();
    void sizeClickScreen();
    PatcherFrameClickScreenComponent *getClickScreen() const { return clickScreen_.get(); }

    void adjustPatcherRectForSave(_jrect *rect) const;
    juce::Rectangle<int> getBoundsForPatcherAndVisibleBars() const;
    // The frame's bounds that give the patcher component that rectangle
    // with everything shown now around it.
    juce::Rectangle<int> getBoundsForPatcherComponentBounds(juce::Rectangle<int> r) const;
    int getHeightOfTopBarsThatCurrentlyConsumePatcherSpace() const;
    int getHeightOfTopBarsThatShouldHideWithTheTopPatcherToolbar() const { return 0; }
    int getHeightOfAllTopBars() const;
    bool anyTopBarsHaveFocus() const;
    void cancelCurrentWindowAnimation();
    void updateWindowBounds();
    bool isWindowAnimating() const { return windowAnimating_; }
    bool isPatcherAnimating() const { return patcherAnimating_; }

    // The display's work area around the frame's centre less the window
    // manager's frame: where the window must stay.
    juce::Rectangle<int> getMonitorRectReducedByWindowBorders() const;
    // The window bounds for a wanted content rectangle: grown by the
    // window's own border around its content (the menu bar), then cut to
    // the monitor area and moved into it. With the drawer opening the area
    // starts at the window's left edge: the window never moves left for
    // the drawer.
    static FrameWindowPlan planWindowBounds(juce::Rectangle<int> content,
                                            juce::BorderSize<int> contentBorder,
                                            juce::Rectangle<int> monitor, bool forDrawer);

    void changeListenerCallback(juce::ChangeBroadcaster *) override;

    // Whether the window is in Kiv's own full screen ("fullscreen"), where
    // the top, left and right toolbars and the drawer take no room and the
    // bottom toolbar takes none from the patcher.
    bool isFullScreen() const;
    // Where the layout learns whether the user is sizing the window. The
    // empty function (the default) asks the X server; tests hand in their
    // own answer.
    using SizingSource = std::function<FrameSizing(const juce::Component &window)>;
    static void setSizingSource(SizingSource source);
    static FrameSizing sizingNow(const juce::Component &window);

private:
    // The room each toolbar and the top bars take around the patcher, as
    // the layout counts them now.
    struct Room {
        int top = 0, left = 0, right = 0, bottom = 0, bars = 0;
    };
    Room roomNow() const;
    // The drawer's width after the user sized it, kept for its next
    // opening and told to the view's drawer controller.
    void rememberDrawerWidth(int width);
    int getToolbarHeightForLayout(PatcherToolbarComponent *t) const;
    int getToolbarWidthForLayout(PatcherToolbarComponent *t) const;
    bool toolbarTakesSpace(PatcherToolbarComponent *t) const;
    juce::Component *contentComponent() const;
    juce::BorderSize<int> windowContentBorder() const;
    object *patcher() const;

    object *view_;
    juce::Component::SafePointer<juce::Component> tabbedComponent_;
    juce::Component::SafePointer<juce::Component> patcherComponent_;
    std::unique_ptr<PatcherFrameComponentFocusContainer> focusContainer_;
    std::unique_ptr<MessageBarComponent> messageBar_;
    std::unique_ptr<FindComponent> findBar_;
    std::unique_ptr<PatcherToolbarComponent> bottomToolbar_, topToolbar_, leftToolbar_, rightToolbar_;
    int toolbarMode_ = 1;
    std::unique_ptr<DividerComponent> divider_;
    std::unique_ptr<DrawerComponent> drawer_;
    bool windowAnimating_ = false;
    bool patcherAnimating_ = false;
    juce::Component *animatingComponent_ = nullptr;
    bool drawerOpen_ = false;
    bool lastFullScreen_ = false;
    bool animateAllToolbars_ = false;
    juce::Rectangle<int> savedPatcherScreenBounds_;
    bool noWindowResize_ = false;
    bool keepWindowSize_ = false;
    juce::Point<int> viewPositionBeforeScroll_, viewPositionAfterScroll_;
    std::unique_ptr<PatcherFrameClickScreenComponent> clickScreen_;
    juce::BorderSize<int> clickScreenBorders_;
    std::unique_ptr<PatcherFrameBarContainerComponent> messageBarContainer_, findBarContainer_,
        formatBarContainer_;
    juce::ChangeBroadcaster *listenedAnimator_ = nullptr;
    std::unique_ptr<FavoriteSaveComponent> favoriteSave_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherFrameComponent)
};
