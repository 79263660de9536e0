// The pop-up holder: a patcher view shown in a borderless floating panel,
// with an optional arrow pointing at a toolbar button of its owner view's
// window, following that window while shown and dismissed by a click
// outside it. A view gets one when it is made with the window class
// "jpopupholder" and a dictionary of the holder's attributes. Main thread
// only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv.h"

extern "C" {
/* Registers the class "jpopupholder" (namespace "nobox"); later calls do
 * nothing. */
void jpopupholder_initclass(void);
}

namespace kiv::window {

/* ------------------------------------------------------- the geometry
 * Pure functions, so that placement is tested with any display set. */

struct PopupPlacement {
    juce::Rectangle<int> bounds;
    int arrowside = 0; // 0 top, 1 left, 2 bottom, 3 right
    juce::Point<int> arrowtip;
};

/* Where a pop-up of the bounds given goes beside the toolbar button
 * (screen rectangle) of a toolbar at bar (0 bottom, 1 top, 2 left, 3 right;
 * other values place it right of the button), over an owner view whose
 * rectangle is owner. arrowsize is 0 when no arrow is drawn. */
PopupPlacement popup_place_near_button(juce::Rectangle<int> popup, juce::Rectangle<int> button,
                                       long bar, bool inside, float offset,
                                       juce::Rectangle<int> owner, int arrowsize);

/* The pop-up's bounds kept on the usable area of the display holding its
 * centre (the nearest display otherwise) and off the button. A pop-up
 * still more than 20 pixels inside a display stays where it is. */
juce::Rectangle<int> popup_keep_on_screen(juce::Rectangle<int> popup, juce::Rectangle<int> button);

/* The rectangle an animated pop-up grows from (0 left, 1 top, 2 right,
 * 3 bottom edge; other values: the bounds themselves). */
juce::Rectangle<int> popup_collapsed_rect(juce::Rectangle<int> bounds, int growpos);

/* The outline of a pop-up with an arrow, around the content rectangle,
 * the arrow's tip given in the pop-up's coordinates. Empty for content one
 * pixel or less wide or high. */
juce::Path popup_border_path(juce::Rectangle<int> content, juce::Point<int> tip, int side,
                             float corner, int arrowsize);

/* --------------------------------------------------- the window follower */

/* Keeps a component next to a top-level component: moves it along with
 * the followed component's edges named by the bits (1 left, 2 right,
 * 4 top, 8 bottom; left wins over right, top over bottom), brings it to the
 * front and shows or hides it with the followed component. */
class WindowFollower : public juce::ComponentListener {
public:
    enum Edges { Left = 1, Right = 2, Top = 4, Bottom = 8 };

    WindowFollower(juce::Component *follower, juce::Component *followed, int edges);
    ~WindowFollower() override;

    juce::Component *getFollowedComponent() const { return followed_; }
    void setEdges(int edges) { edges_ = edges; }

    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;
    void componentBroughtToFront(juce::Component &c) override;
    void componentVisibilityChanged(juce::Component &c) override;
    void componentBeingDeleted(juce::Component &c) override;

private:
    juce::Component *follower_;
    juce::Component *followed_;
    int edges_;
    juce::Rectangle<int> last_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WindowFollower)
};

/* ------------------------------------------------------------- the pop-up */

class JPopupHolderComponent : public juce::Component {
public:
    static constexpr int kArrowSize = 16;

    /* The view's patcher component becomes the pop-up's child; its
     * content component's mouse events reach the pop-up. */
    explicit JPopupHolderComponent(object *heldview);
    ~JPopupHolderComponent() override;

    void setPatcherComponent(juce::Component *pc);
    juce::Component *getPatcherComponent() const { return patchercomponent_.getComponent(); }
    /* Takes the patcher component out without deleting it (its view owns
     * it). */
    void releasePatcherComponent();

    juce::BorderSize<int> getBorderSize() const;
    void setBorderThickness(float t);
    float getBorderThickness() const { return borderthickness_; }

    void positionNearToolbarButton();
    void adjustBoundsToKeepOnScreen();
    juce::Rectangle<int> getAnimationBounds() const;
    juce::Path getBorderPath() const;
    juce::Colour getBackgroundColor() const;

    void vis(bool modal);
    void invis();
    bool isModalShown() const { return modal_; }
    WindowFollower *getFollower() const { return follower_.get(); }
    juce::Component *getClickScreen() const { return clickscreen_.get(); }

    // The attributes, as the kernel object's getters and setters use them.
    object *ownerview = nullptr;
    symbol *toolbarcmd = nullptr;
    bool followownerview = false;
    bool ignorekeypresses = false;
    bool positioninsidetoolbar = false;
    bool candragbackground = false;
    float bordercornersize = 10.0f;
    float toolbaroffset = 0.0f;
    int animationtime = 0;
    int animationgrowpos = 0;

    void setDrawArrow(bool on);
    bool getDrawArrow() const { return drawarrow_; }
    void setClickScreenShouldBlockMouse(bool on);
    bool getClickScreenShouldBlockMouse() const { return blockmouse_; }
    void setBorderColor(juce::Colour c);
    juce::Colour getBorderColor() const { return bordercolor_; }
    void setFollowEdges(int edges);
    int getFollowEdges() const { return followedges_; }
    int getArrowSide() const { return arrowside_; }
    juce::Point<int> getArrowTip() const { return arrowtip_; }

    void paint(juce::Graphics &g) override;
    void resized() override;
    void inputAttemptWhenModal() override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &) override {}

private:
    void followComponent(juce::Component *c);
    void getToolbarButtonRectAndBar(juce::Rectangle<int> &button, long &bar) const;
    void hide();

    object *heldview_;
    std::unique_ptr<WindowFollower> follower_;
    // Its view deletes the patcher component, perhaps before this window.
    juce::Component::SafePointer<juce::Component> patchercomponent_;
    juce::Component::SafePointer<juce::Component> contentwatch_;
    std::unique_ptr<juce::Component> clickscreen_;
    bool dismissing_ = false;
    bool hiding_ = false;
    juce::Point<int> dragstart_;
    bool drawarrow_ = false;
    juce::Point<int> arrowtip_;
    int arrowside_ = 0;
    bool modal_ = false;
    bool blockmouse_ = false;
    juce::Colour bordercolor_ = juce::Colours::darkgrey;
    float borderthickness_ = 3.0f;
    int followedges_ = 5;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JPopupHolderComponent)
};

/* The pop-up window of a "jpopupholder" object, or null. */
JPopupHolderComponent *popupholder_component(object *holder);

} // namespace kiv::window
