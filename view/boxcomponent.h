/*
 * The components of one box and one patch cord in a view.
 *
 * A box component stands around its box with a margin of kMargin canvas
 * units on every side (room for inlets, outlets and the selection
 * outline), hands the box's "paint" a context whose origin is the box's
 * top-left corner, and draws what every box gets: the background, the
 * border, inlets and outlets, the selection outline and the presentation
 * frame, the background and frame cached in box layers (view/boxlayer.h).
 * A box with a text field shows it in a child TextfieldComponent
 * (view/textfield.h). A cord is, for now, a line between its two end
 * points. Both pass their mouse events to the PatcherComponent, which
 * keeps the gesture record.
 *
 * Main thread only. Made and deleted by the PatcherComponent; a component
 * whose object went is detached (getObject answers null) before it is
 * deleted later.
 */
#ifndef KIV_VIEW_BOXCOMPONENT_H
#define KIV_VIEW_BOXCOMPONENT_H

#include "view/kivtooltipclient.h"
#include "view/patchercomponent.h"
#include "view/zoomcontroller.h"

#include "box/jbox_hit.h"
#include "graphics/jgraphics.h"
#include "kernel/kivtypes.h"

#include <memory>
#include <optional>
#include <unordered_map>

namespace kiv::view {

class PatcherComponent;
class TextfieldComponent;

class BoxComponent : public SelectableComponent,
                     public KivTooltipClient,
                     public DragRecipient {
public:
    /* Canvas units the component extends beyond its box on each side. */
    static constexpr double kMargin = 7.0;
    static double getMargin() { return kMargin; }
    /* The margin in pixels at a zoom: zoom x 7 rounded, halves up. */
    static int marginForZoom(double zoom);
    int getMarginForScreen() const;

    BoxComponent(PatcherComponent *pc, object *box);
    ~BoxComponent() override;

    void *getObject() override { return box_; }
    const char *getType() override { return "box"; }
    bool canSelect() override { return true; }
    void selectionStatusChanged(bool selected) override;
    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void paintOverChildren(juce::Graphics &g, const juce::AffineTransform &t) override;
    using ZoomableComponent::paint;
    using ZoomableComponent::paintOverChildren;
    /* Border, inlets, outlets and presentation frame, in box coordinates. */
    virtual void paintFrame(t_jgraphics *g, const _jboxdrawparams &params);
    /* True for a subclass showing a patcher inside its box. */
    virtual bool doesDisplayPatcherView() { return false; }
    virtual void forgetContainedComponent() {}


    /* The box's rectangle for the view, without the margin. */
    _jrect boxRect() const;
    PatcherComponent *getPatcherComponent() const { return pc_; }
    /* Drops on the box go to the box, shown in its view, at canvas
     * positions. */
    object *getDragReceiver() override { return box_; }
    object *getDragReference() override { return getView(); }
    juce::Point<double> toReceiver(juce::Point<int> p) override;
    /* A box takes the drop as (drag, view, x, y). */
    void sendDragDrop(_jdrag *drag, juce::Component *source, juce::Point<double> p) override;
    object *getView() const;
    TextfieldComponent *getTextfieldComponent() const { return textfield_; }

    /* The box's rectangle changed (patching or presentation). */
    void notify_rect();
    void notify_presentation_rect();
    void notify_presentation();
    void notify_canhilite(bool locked);
    void notify_locked(bool locked);
    void notify_textmargins();
    void notify_editonclick();
    void notify_text();
    /* Buffered to an image while the box asks ("useimagebuffer") and the
     * zoom is at most 4. */
    void updateBuffering();
    /* Repaints the box's area less inset canvas units on each side. */
    void repaintCanvasInset(double inset);
    /* Drops the frame and background layers in this view. */
    void invalidateFrame();
    /* A contained component (a held view), or null. */
    juce::Component *getContainedComponent() const { return contained_; }

    /* The inlet and outlet under a connection gesture (-1: none), and the
     * hover highlight that draws them as full circles. */
    void setHilitedInletOutlet(int inlet, int outlet);
    void setInletOutletHighlight(bool on);
    int getHilitedInlet() const { return hilitedInlet_; }
    int getHilitedOutlet() const { return hilitedOutlet_; }
    bool getInletOutletHighlight() const { return ioHighlight_; }

    /* ---- layers, by name (view/boxlayer.h) ---- */
    object *getLayer(symbol *name, bool create);
    long removeLayer(symbol *name);
    long invalidateLayer(symbol *name);
    void invalidateAllLayers();

    /* The box is gone: nothing reads it any more. */
    void detach();

    /* ---- in-place text editing (view/textfield_edit.cpp) ---- */

    /* Starts editing the box's text, typing the key when given (not
     * Return). False without a text field, for a box showing a patcher,
     * and in an unlocked view when the field has no "editwhenunlocked". */
    bool beginEdit(const juce::KeyPress *key);
    void endEdit();
    bool isEditing() const;
    bool canCutOrCopyTextEditing() const;
    /* Byte offsets of the text; a negative length reaches the end. */
    void setTextHighlightedRegion(int start, int length);
    void setTextCaretPosition(int position);
    /* The text replaces the editor's, the caret after it. */
    void insertText(const char *text);
    void menu_cut();
    void menu_copy();
    void menu_paste();
    void menu_clear();
    /* The box's "keyfilter" may change the key; false when it swallows
     * it. */
    bool keyPressedFilter(juce::KeyPress &key);

    bool hitTest(int x, int y) override;
    void resized() override;
    void moved() override;
    /* New bounds, buffering (a box is buffered only up to a zoom, and a
     * zoom change that leaves its size in pixels as it was resizes
     * nothing) and the children's layout, once. */
    void zoomChanged() override;
    /* ---- mouse gestures (view/boxcomponent_input.cpp) ---- */

    /* Every event asks the PatcherComponent's gate for this box first; only
     * what the gate passes reaches the box, as a message (box, view, point
     * relative to the box in canvas units, modifier bits). */
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w) override;
    juce::MouseCursor getMouseCursor() override;
    bool keyPressed(const juce::KeyPress &key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusGained(FocusChangeType) override {}
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    /* Sends "keyup" for every key of the process-wide keys-down list (the
     * top-level window lost the focus). */
    static void flushKeysDown();

    /* The box's point (relative to its top-left corner, canvas units) and
     * modifier bits of an event. */
    void getMouseCoordinatesAndModifiers(const juce::MouseEvent &e, _jpoint &pt, long &mods);

    /* Hints: the hint string in a locked view; the delay the box's
     * "gethintdelay" writes (0 without one); the tip centred under the
     * box. */
    juce::String getTooltip() override;
    int getDelayBeforeTipAppears() override;
    juce::Rectangle<int> setTooltipBounds(juce::Rectangle<int> tip) override;

    /* The box's annotation in the clue window (on mouse enter, and again
     * after its text changed while it shows). */
    void showAnnotation();
    bool isAnnotationShown() const { return annotationShown_; }

    /* Help on Option-release: none here. */
    bool help() { return false; }
    /* The menu of the inlet (PostCircularMenu::showInletMenu), above the
     * box; option is not used. */
    void showInletMenu(long inlet, long option);
    /* Shows the component inside the box (owned; the previous one goes). */
    void setContainedComponent(juce::Component *c);
    juce::Component *getCurrentChild() const { return currentChild_.getComponent(); }
    /* A progress bar over the caller's value, until stopProgress. */
    void startProgress(double *value);
    void stopProgress();
    juce::Component *getProgressBar() const { return progress_.get(); }
    /* While the tooltip window looks for the component under the pointer,
     * boxes are hit wherever their own hit test says. */
    static void setSpecialHitTestMode(bool on);

private:
    class MouseListener;
    class MovementWatcher;
    void initInput();
    long sendMouse(const char *selector, const juce::MouseEvent &e);
    void focusGainedSteps();
    void focusLostSteps();
    void restoreDragDeltaCursor();
    juce::Component::SafePointer<juce::Component> currentChild_;
    bool containedIntercepts_ = false, containedChildrenIntercept_ = false;
    juce::MouseCursor savedCursor_;
    bool focusSent_ = false, mouseDownSent_ = false, annotationShown_ = false;
    bool dragDelta_ = false, cursorHidden_ = false;
    juce::Point<int> dragDeltaDown_;
    std::unique_ptr<juce::MouseListener> mouseListener_;
    std::unique_ptr<juce::ComponentMovementWatcher> movementWatcher_;
    std::unique_ptr<juce::Component> progress_;
    std::unique_ptr<juce::Component> containedOwner_;

    /* The context of one paint: the transform moved by the margin, set on
     * the view for the paint and detached at its end. */
    class BoxPaint;
    void firstPaintIfPending();
    void callInClip(juce::Graphics &g, t_jgraphics *ctx, method fn);
    void layoutChildren();

    PatcherComponent *pc_;
    object *box_;
    TextfieldComponent *textfield_ = nullptr; /* owned child */
    juce::Component *contained_ = nullptr;
    int hilitedInlet_ = -1, hilitedOutlet_ = -1;
    bool ioHighlight_ = false;
    std::unordered_map<symbol *, object *> layers_;
    _jrgba bgCacheColor_{0, 0, 0, 0};
    double bgCacheCorner_ = -1;
    _jrgba frameCacheColor_{0, 0, 0, 0};
    double frameCacheThickness_ = -1, frameCacheCorner_ = -1;
    struct FrameState {
        bool locked = false, presentation = false, selected = false;
        int hilitedInlet = -1, hilitedOutlet = -1;
        bool ioHighlight = false, drawiolocked = false;
        double width = -1, height = -1;
        bool operator==(const FrameState &) const = default;
    };
    FrameState frameState_;
    /* The size at the last resized(): see moved(). */
    juce::Point<int> laidOutSize_;
    /* Inside zoomChanged, which lays the children out itself. */
    bool zooming_ = false;
    /* Inside paint: see updateBuffering. */
    bool painting_ = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BoxComponent)
};

/* Hides the cursor while the user types, until the pointer has moved
 * kShowDistance pixels or a button is pressed. One for the process. */
class MouseHider : public juce::MouseListener {
public:
    static constexpr int kShowDistance = 4;
    static MouseHider &get();
    ~MouseHider() override;
    void hideUntilMouseMoves();
    /* Shows the cursor when the screen point is far enough from where it
     * was hidden (the distance truncated to whole pixels). */
    void showIfMoved(juce::Point<int> screen);
    void showCursor();
    bool isHidden() const { return hidden_; }
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &) override { showCursor(); }
    void mouseDrag(const juce::MouseEvent &) override { showCursor(); }
    /* Where the cursor was hidden (screen pixels). */
    juce::Point<int> hiddenAt() const { return at_; }

private:
    MouseHider() = default;
    bool hidden_ = false;
    juce::Point<int> at_;
};

} // namespace kiv::view

#endif
