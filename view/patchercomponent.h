/*
 * The component tree of one patcher view:
 *
 *   PatcherComponent
 *     PatcherViewport (scrolls; its viewed component is)
 *       PatcherContentComponent (the scrollable canvas extent; paints the
 *       background and grid; the keyboard focus container)
 *         PatcherWorldComponent (kWorldSize pixels square, canvas origin at
 *         its centre, placed so the extent's top-left is the content's
 *         origin)
 *           six PatcherLayerComponents, back to front: background boxes,
 *           boxes, cords, overlay, editing overlay, presentation overlay.
 *
 * A layer keeps its items in click-through bands of at most kBandSize
 * consecutive components, in the order they were added: painting and hit
 * order stay those of one layer, while the windowing library, which scans
 * every later sibling of each child it paints, sees a few hundred
 * siblings instead of tens of thousands.
 *
 * Main thread only. No component is deleted while one of its callbacks is
 * on the stack: detach it with PatcherComponent::deleteLater.
 */
#ifndef KIV_VIEW_PATCHERCOMPONENT_H
#define KIV_VIEW_PATCHERCOMPONENT_H

#include "box/jbox.h"
#include "graphics/jgraphics.h"
#include "kernel/atom.h"
#include "kernel/kivtypes.h"
#include "view/canvasmarkers.h"
#include "view/canvasmath.h"
#include "view/dragrecipient.h"
#include "view/patchercomponentlistener.h"
#include "view/selectedcomponentset.h"
#include "view/zoomcontroller.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct kiv_qelem;
struct _jpatchline;
struct weakref;
struct _pvselinfo;

namespace kiv::view {

class PatcherComponent;
class BoxComponent;
class PatchlineComponent;
class PatchlineDeleterComponent;
class PatchlineHandleComponent;
class BoxSizingComponent;
class TingeComponent;
class PaletteTargetComponent;
class PatcherComponentDisableScreen;
class BoxScalingComponent;
class InspectorButtonComponent;

/* ---- moving and sizing ---- */
/* The edge or corner a resize drags, clockwise from the top-left. */
enum SizingMode : int {
    SIZING_TOPLEFT = 0,
    SIZING_TOP = 1,
    SIZING_TOPRIGHT = 2,
    SIZING_RIGHT = 3,
    SIZING_BOTTOMRIGHT = 4,
    SIZING_BOTTOM = 5,
    SIZING_BOTTOMLEFT = 6,
    SIZING_LEFT = 7,
    SIZING_NONE = 9
};
/* Keeps the start rectangle's aspect ratio for the edges given; nothing
 * when the start has no width or height. */
void constrainAspectRatio(SizingMode mode, double &left, double &top, double &right,
                          double &bottom, const _jrect &start);

class PatcherLayerComponent : public juce::Component {
public:
    static constexpr int kBandSize = 512;

    explicit PatcherLayerComponent(PatcherComponent *owner);
    /* Deletes the items it owns; the others are only removed. */
    ~PatcherLayerComponent() override;

    /* Puts c in front of every item of the layer; owned: deleted with the
     * layer unless removed first. */
    void addItem(juce::Component *c, bool owned = true);
    /* Puts c (taken from where it was in this layer) just behind the item
     * `before`, or in front of every item when `before` is null or not in
     * the layer. Owned as by addItem. */
    void placeItem(juce::Component *c, juce::Component *before, bool owned = true);
    /* The items from the back to the front. */
    std::vector<juce::Component *> itemsInOrder() const;
    /* Takes c out of the layer without deleting it; false when absent. */
    bool removeItem(juce::Component *c);
    bool holds(const juce::Component *c) const { return bandOf_.count(c) != 0; }
    int getNumItems() const { return static_cast<int>(bandOf_.size()); }
    int getNumBands() const { return static_cast<int>(bands_.size()); }

    void resized() override;

private:
    PatcherComponent *owner_;
    std::vector<std::unique_ptr<juce::Component>> bands_;
    std::unordered_map<const juce::Component *, juce::Component *> bandOf_;
    std::unordered_set<const juce::Component *> owned_;
};

class PatcherWorldComponent : public juce::Component {
public:
    ~PatcherWorldComponent() override;
};

class PatcherContentComponent : public juce::Component {
public:
    explicit PatcherContentComponent(PatcherComponent *owner);
    ~PatcherContentComponent() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void paint(juce::Graphics &g) override;
    void paintOverChildren(juce::Graphics &g) override;
    bool keyPressed(const juce::KeyPress &key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusLost(FocusChangeType cause) override;

    /* Rebuilds the grid brush when its inputs changed (cell sizes, mode,
     * colour). Cells above kBrushMaxCell get no brush: paint draws those
     * lines itself. */
    void makeGridBrushImageCurrent();

    const juce::Image &getBrushImage() const { return brush_; }
    double getBrushCellWidth() const { return cellW_; }
    double getBrushCellHeight() const { return cellH_; }
    double getBrushResidueX() const { return residueX_; }
    double getBrushResidueY() const { return residueY_; }
    /* Cells too large for a brush: the lines drawn one by one. */
    bool drawsGridDirectly() const { return direct_; }

private:
    void paintGridDirectly(juce::Graphics &g, juce::Rectangle<int> area);

    PatcherComponent *owner_;
    juce::Image brush_;
    double cellW_ = 0, cellH_ = 0;
    double residueX_ = 0, residueY_ = 0;
    juce::Colour brushColour_ = juce::Colours::white;
    bool lineMode_ = false;
    bool direct_ = false;
};

/* Tab order inside a locked view: a box's "nextfocus" and "prevfocus"
 * name the box that follows; otherwise forward goes to the content and
 * backward to the view. */
class PatcherKeyboardFocusTraverser : public juce::ComponentTraverser {
public:
    explicit PatcherKeyboardFocusTraverser(PatcherComponent *owner) : owner_(owner) {}
    juce::Component *getDefaultComponent(juce::Component *) override { return nullptr; }
    juce::Component *getNextComponent(juce::Component *current) override;
    juce::Component *getPreviousComponent(juce::Component *current) override;
    std::vector<juce::Component *> getAllComponents(juce::Component *) override { return {}; }

private:
    juce::Component *named(juce::Component *current, const char *attr);
    PatcherComponent *owner_;
};

class PatcherViewport : public juce::Viewport, private juce::Timer {
public:
    static constexpr int kScrollPeriod = 33;

    explicit PatcherViewport(PatcherComponent *owner);
    ~PatcherViewport() override;

    void setViewPosition(int x, int y);
    void setViewPosition(int x, int y, int milliseconds);
    int getViewPositionX() const;
    int getViewPositionY() const;
    void constrainVisibleArea();
    void setConstrainViewPosition(bool on) { constrain_ = on; }
    bool isScrollAnimating() const { return endTime_ != 0; }

    void paint(juce::Graphics &g) override;
    void visibleAreaChanged(const juce::Rectangle<int> &area) override;
    void timerCallback() override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;

    /* The millisecond clock animated scrolls run on; tests put their own. */
    static void setClock(std::function<int64_t()> clock);

private:
    PatcherComponent *owner_;
    int64_t endTime_ = 0;
    int targetX_ = 0, targetY_ = 0;
    bool constrain_ = true;
};

class PatcherComponent : public juce::Component,
                         public DragRecipient,
                         public juce::DragAndDropContainer {
public:
    enum Layer {
        kBackgroundBoxLayer,
        kBoxLayer,
        kCordLayer,
        kOverlayLayer,
        kEditingOverlayLayer,
        kPresentationOverlayLayer,
        kNumLayers
    };

    static int s_boxfadetime;
    static int s_scrollanimatetime;
    static long s_boxsnapmargin;

    PatcherComponent(object *patcher, object *view);
    ~PatcherComponent() override;

    void initBoundsAndVisibility();
    void updateVisibilityOfContent(bool animate, bool updateBounds);
    void doUpdateBounds();
    static void updateBoundsForPatcherComponent(PatcherComponent *pc);
    /* Asks for doUpdateBounds once the current event is over. */
    void updateBoundsLater();
    void setBoundsUpdateSuspended(bool on) { boundsSuspended_ = on; }

    void ZoomTo(double factor, bool aroundPoint, double px, double py);

    void scrollViewportTo(double x, double y, bool animate);
    void scrollViewportToShow(const CanvasRect &rect, bool animate);
    void scrollSelectedObjectsIntoView(bool animate);
    void handleDragAutoScroll(const juce::MouseEvent &e);

    void componentPositionToCanvas(juce::Component *c, int px, int py, double &x,
                                   double &y) const;
    void canvasToComponentPosition(juce::Component *c, double x, double y, int &px,
                                   int &py) const;
    void worldToCanvas(int wx, int wy, double &x, double &y) const;
    void screenToCanvas(int sx, int sy, double &x, double &y) const;
    void canvasToScreen(double x, double y, int &sx, int &sy) const;

    /* Box and cord components, kept in tables and in creation order; the
     * box layer, or the background layer for background boxes, or the
     * cord layer holds them. The component owns them. */
    void addBoxComponent(object *box, SelectableComponent *c);
    void addCordComponent(object *cord, SelectableComponent *c);
    /* Takes the component of the box (cord) out and hands it to
     * deleteLater; false when there is none. */
    bool freeBoxComponent(object *box);
    bool freeCordComponent(object *cord);
    SelectableComponent *boxComponentFromBox(object *box) const;
    SelectableComponent *cordComponentFromCord(object *cord) const;
    const std::list<SelectableComponent *> &getBoxComponents() const { return boxList_; }
    const std::list<SelectableComponent *> &getCordComponents() const { return cordList_; }

    /* Detaches c from its parent now and deletes it after the current
     * callback has returned. */
    void deleteLater(juce::Component *c);

    PatcherViewport *getViewport() const { return viewport_; }
    PatcherContentComponent *getContentComponent() const { return content_; }
    PatcherWorldComponent *getWorldComponent() const { return world_; }
    PatcherLayerComponent *getLayer(Layer l) const { return layers_[l]; }
    ZoomController *getZoomController() const { return zoom_.get(); }
    double getZoomFactor() const { return zoom_->getZoomFactor(); }
    bool getLocked() const;
    bool getPresentation() const;
    bool getUnlockedInteraction() const;
    object *getPatcher() const { return patcher_; }
    object *getView() const { return view_; }
    /* Drops on the canvas go to the patcher, shown in this view, at
     * canvas positions. */
    object *getDragReceiver() override { return patcher_; }
    object *getDragReference() override { return view_; }
    juce::Point<double> toReceiver(juce::Point<int> p) override;
    /* The drag image follows the snapped drop point; colours never snap. */
    bool itemGetDragImageOffset(const juce::String &description, juce::Component *source, int x,
                                int y, juce::Point<int> &offset) override;
    void itemDragExit(const SourceDetails &details) override;
    void itemDropped(const SourceDetails &details) override;
    /* Snaps a position of this component to boxes (with alignment guides)
     * or the grid as the effective snap settings say; nothing when locked. */
    void snapDragPosition(int &x, int &y);
    /* Deletes the drop's alignment guides. */
    void freeAlignmentGuides();
    object *getController() const { return controller_; }
    PatcherComponent *getTopLevelPatcherComponent();

    /* ---- notifications (the view routes them here; main thread) ---- */

    /* Components for every box (back to front) and cord of the patcher. */
    void initFromPatcher();
    void boxnotify_newobject(object *box);
    void boxnotify_free(object *box);
    void boxnotify_rect(object *box);
    void boxnotify_hidden(object *box);
    void boxnotify_canhilite(object *box);
    void boxnotify_background(object *box);
    void boxnotify_ignoreclick(object *box);
    /* Places the box's component in its layer in the patcher's list order
     * (the list runs from the back to the front). */
    void boxnotify_zorder(object *box);
    void boxnotify_redraw(object *box);
    void boxnotify_redrawcontents(object *box);
    void boxnotify_color(object *box);
    void boxnotify_annotation(object *box);
    void boxnotify_inletoutlet(object *box);
    void boxnotify_outline(object *box);
    void boxnotify_textmargins(object *box);
    void boxnotify_grabfocus(object *box);
    void boxnotify_presentation_rect(object *box);
    void boxnotify_presentation(object *box);
    void boxnotify_opaque(object *box);
    void boxnotify_useimagebuffer(object *box);
    void boxnotify_editonclick(object *box);
    /* The text family ("textchanged", "textcolor", ...): for the text field
     * a box component holds. */
    void boxnotify_text(object *box, symbol *which);
    void linenotify_newobject(object *cord);
    void linenotify_free(object *cord);
    void linenotify_hidden(object *cord);
    void linenotify_linechanged(object *cord);
    void linenotify_color(object *cord);
    void linenotify_badge(object *cord);
    void linenotify_pulsate(object *cord);
    void linenotify_watchpoint(object *cord);
    void patchernotify_rect() {}
    void patchernotify_bgcolor();
    void patchernotify_free() {}
    void patchernotify_bglocked();
    void patcherviewnotify_presentation();
    void patcherviewnotify_locked(bool animate);
    void patcherviewnotify_activate(bool active);
    void patcherviewnotify_viewspan();
    /* Ends the view's "unlockedinteraction" (focus lost, deactivated, its
     * box gone). */
    void clearUnlockedInteraction();

    /* ---- selection (view/patchercomponent_select.cpp) ---- */
    /* The view's selected boxes and selected cords, each in the order of
     * selection; every change is announced to the view ("attr_modified"
     * with "selectedboxes" or "selectedlines") and to
     * notifySelectionChanged. */
    SelectedComponentSet &getSelectedBoxSet() { return boxSelection_; }
    SelectedComponentSet &getSelectedLineSet() { return lineSelection_; }
    /* Selects or deselects the box's (cord's) component, if it has one. */
    void selectBox(object *box, bool on);
    void selectLine(object *cord, bool on);
    /* Empties both sets, one announcement each. */
    void deselectAll();
    /* Takes the component out of its set (a box or cord going away). */
    void deselectComponent(SelectableComponent *c);
    /* The selected boxes (cords) in the order of selection. */
    std::vector<object *> getSelectedBoxes() const;
    std::vector<object *> getSelectedLines() const;
    /* As SelectedComponentSet::getSelectedObjects / setSelectedObjects of
     * the box (cord) set; the cords without extra atoms. */
    long getSelectedBoxes(long *count, atom **atoms, long before, long after);
    long getSelectedLines(long *count, atom **atoms);
    long setSelectedBoxes(long count, atom *atoms);
    long setSelectedLines(long count, atom *atoms);
    /* After a change of the set of that type ("box" or "patchline"): the
     * badges of the selected cords, and the colour panel. */
    void notifySelectionChanged(symbol *type);
    /* Both sets drop what the view does not show (locked: everything;
     * presentation: what is not a box shown there). */
    void updateSelectionForView();
    /* The rubber band, in an unlocked view: the box set (when boxes) and,
     * outside presentation, the cord set (when cords) become what the
     * rectangle (world pixels; null: everything) takes; with toggle an
     * item is taken when touched and not selected at the band's start, or
     * untouched and selected then. Boxes are touched by their bounds less
     * their margin; background boxes never while the background is locked. */
    void selectWithin(bool boxes, bool cords, juce::Rectangle<int> *rect, bool toggle);
    /* The rubber band's state: started marks "selected_at_drag_start" on
     * exactly the selected boxes and cords; the rectangle is in world
     * pixels. */
    void startRubberBand();
    void endRubberBand() { rubberBandStarted_ = false; }
    bool isRubberBandStarted() const { return rubberBandStarted_; }
    void setDragRect(juce::Rectangle<int> rect) { dragRect_ = rect; }
    juce::Rectangle<int> getDragRect() const { return dragRect_; }
    /* Repaints the content over the rubber band, one pixel wider each way
     * (nothing while it is empty). */
    void repaintDragRect();
    /* Removes the selected boxes, then the selected cords, through the
     * editing controller: one undo step (boxes alone open no transaction
     * of their own here; boxes and cords together are one named "delete"). */
    void deleteSelection();
    /* The boxes (cords) whose "hidden" is set, in component order, in a new
     * array (sysmem_newptr; none when there are none). 0; -1 when there
     * are none or memory fails. */
    long getHiddenBoxes(long *count, atom **atoms);
    long getHiddenLines(long *count, atom **atoms);
    /* Sets "hidden" of every box (cord) of the view: 1 when listed, else 0. */
    long setHiddenBoxes(long count, atom *atoms);
    long setHiddenLines(long count, atom *atoms);
    /* Shows, refreshes or removes the sizing handles of a box component:
     * they exist while it is selected and near the visible area. */
    void updateSizingHandles(SelectableComponent *box);
    /* Refreshes every selected box's handles once the current event is
     * over (the visible area moved). */
    void updateSizingHandlesLater();
    /* The handles of a box component, and of every box. */
    std::vector<BoxSizingComponent *> getSizingHandles(SelectableComponent *box) const;
    int getNumSizingHandles() const;

private:
    struct SizingHandles;
    static std::unique_ptr<SizingHandles, void (*)(SizingHandles *)> make_handles();
    SelectedComponentSet boxSelection_{this, SelectedComponentSet::kBoxes};
    SelectedComponentSet lineSelection_{this, SelectedComponentSet::kLines};
    std::unique_ptr<SizingHandles, void (*)(SizingHandles *)> sizingHandles_{nullptr, nullptr};
    juce::Rectangle<int> dragRect_;
    bool rubberBandStarted_ = false;
    /* What a rubber band pass takes; kept so that passes reallocate nothing. */
    juce::Array<SelectableComponent *> bandTaken_;

public:

    /* ---- gestures ---- */
    /* Listeners beyond the component's own, heard before them; not owned
     * (told freeingPatcherComponent when the component goes). */
    void addPatcherComponentListener(PatcherComponentListener *l);
    void removePatcherComponentListener(PatcherComponentListener *l);
    /* The listener the component made in the slot (kBoxIOListener, ...),
     * or null while that kind is not built. */
    enum ListenerSlot {
        kAssistanceListener,
        kSizingListener,
        kSignalProbeListener,
        kPatchlineListener,
        kBoxIOListener,
        kNumListenerSlots
    };
    PatcherComponentListener *getListener(ListenerSlot slot) const;

    /* ---- moving and sizing (view/patchercomponent_move.cpp) ---- */
    /* Each move or resize is one transaction of the patcher's controller
     * (one undo step) unless one is already open. flag: by the mouse (true)
     * or a keyboard nudge, passed on to the listeners. */
    void beginMoveSelectedBoxes(bool flag);
    void beginMoveBoxes(long count, atom *boxes, const char *title, bool flag);
    /* dx, dy: the whole displacement since the gesture began, canvas units. */
    void moveBoxes(double dx, double dy);
    void endMoveBoxes();
    void beginSizeSelectedBoxes(bool flag, SizingMode mode);
    void beginSizeBoxes(long count, atom *boxes, bool flag, SizingMode mode);
    void sizeBoxes(double dx, double dy);
    void endSizeBoxes();
    /* Ends a move or a resize that runs (the view was locked, ...). */
    void endMoveOrSize();
    bool isMovingBoxes() const { return move_.moving; }
    bool isSizingBoxes() const { return move_.sizing; }
    SizingMode getSizingMode() const { return move_.mode; }
    bool isMoveByMouse() const { return move_.byMouse; }
    /* The boxes moved or sized, as atoms; *atoms allocated when *count is
     * 0 (free with sysmem_freeptr). 0, or -1 for null arguments, a too
     * small array or a failed allocation. */
    long getCurrentBoxes(long *count, atom **atoms);
    void finishMoveOrSizeObjects();
    /* The move's second layout too: boxes just duplicated by the mouse. */
    void setMoveDuplicated(bool on) { move_.duplicated = on; }
    void updateDragoverFeedback(bool finished);
    void addDragoverFeedbackBadge(BoxComponent *box, object *target);
    /* The box goes: its badge, the badges it answers for, and every
     * mention of it in the running gesture's drag-over feedback. */
    void forgetDragoverFeedbackBox(object *box);
    /* The box's drag-over badge, or null. */
    juce::Component *getDragoverFeedbackBadge(object *box) const;
    /* Dragging the right or bottom edge of the patcher's open rectangle
     * (device: the device frame's width): one transaction from begin to
     * end. */
    void beginSizeOpenRect(bool right, bool bottom, bool device);
    void sizeOpenRect(double dx, double dy);
    void endSizeOpenRect();
    bool isSizingOpenRect() const { return move_.openRect; }
    /* Toggles the scaling frame around the selected boxes: shown, it goes;
     * else a new one frames them (nothing in a locked view or with fewer
     * than two boxes selected). The per-box handles stay away meanwhile. */
    void menu_scale();
    /* The frame, or null. Removing it deletes it once the current event
     * is over (it may be the component under the mouse). */
    BoxScalingComponent *getScalingFrame() const;
    void removeScalingFrame();
    /* Sets a box's rectangle in the running gesture's transaction. With
     * fontScaling the font follows the size from the size the gesture
     * found (remembered once in "start_fontsize" and saved for undo with
     * the rectangle); without, a remembered size is put back. */
    void setGestureBoxRect(BoxComponent *c, symbol *which, const _jrect &start, const _jrect &r,
                           bool fontScaling);
    /* The view's grid and object snapping, as Ctrl (the command key)
     * changes them. */
    void getEffectiveSnapSettings(bool &grid, bool &objects) const;
    /* Moves and resizes in progress; ends an open transaction when the
     * component goes mid-gesture. */
    struct MoveSizeState {
        ~MoveSizeState();
        struct Start {
            juce::Component::SafePointer<BoxComponent> component;
            _jrect patching, presentation;
        };
        std::vector<Start> boxes;
        bool moving = false, firstMove = false, sizing = false, byMouse = false;
        bool duplicated = false;
        SizingMode mode = SIZING_NONE;
        object *controller = nullptr;   /* the transaction's, while open */
        bool openRect = false, openRight = false, openBottom = false, openDevice = false;
        double openStart[4] = {};
        /* drag-over feedback: the boxes that can take part, listed once a
         * gesture; the badged boxes of the last update */
        bool acceptorsListed = false;
        std::vector<object *> acceptors;
        std::vector<object *> hits;
        std::unordered_map<object *, juce::Component::SafePointer<juce::Component>> badges;
    };

    /* ---- hovering (view/patchercomponent_hit.cpp) ---- */

    /* The round button left of the box under the mouse, shown while the
     * mouse is over its place in an unlocked view; null when none. */
    InspectorButtonComponent *getInspectorButton() const;
    /* Deletes the button, once the current event is over. */
    void freeInspectorButtonIfSafe();

    /* Changes the mouse-near record: nothing when all three are unchanged;
     * else the exit of the old kind (the record still old), the new
     * record, the enter of the new kind. */
    void updateMouseNearParameters(_HitTestResult result, juce::Component *c, long index);
    juce::Component *getMouseNearComponent() const { return mouseNear_; }
    _HitTestResult getMouseNearResult() const { return mouseNearResult_; }
    long getMouseNearIndex() const { return mouseNearIndex_; }
    /* The record's component when it is a cord, else null. */
    PatchlineComponent *getMouseNearLine() const;

    /* ---- the mouse-near record when the view stops showing ---- */
    /* Once the component no longer shows (hidden, or its window gone or
     * hidden), the record is emptied: the listeners hear the exit. */
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    /* False for Shift and Ctrl in a locked view shown inside a box whose
     * view record has "lockeddragscroll": the holding box drags. */
    bool hitTest(int x, int y) override;
    /* The cord under the mouse (selected cords first, then creation
     * order), or null; *segment (may be null) gets the segment. */
    PatchlineComponent *getPatchLineForMouseEvent(const juce::MouseEvent &e, long *segment);
    /* Over a cord in a locked view: shows the one cord deleter centred on
     * the mouse, moved or given the new cord when already shown. */
    void lockedLineEditMouseMove(const juce::MouseEvent &e);
    PatchlineDeleterComponent *getPatchlineDeleter() const;
    /* The deleter the mouse left: removed after the current callback. */
    void deleterMouseExited(PatchlineDeleterComponent *d);

    /* The last kMouseHistory mouse positions in canvas units, newest
     * first; emptied at each press. */
    static constexpr int kMouseHistory = 10;
    void addMousePositionToHistory(const juce::MouseEvent &e);
    void addCanvasPointToHistory(juce::Point<float> p);
    void clearMouseHistory() { history_.clear(); }
    const std::vector<juce::Point<float>> &getMouseHistory() const { return history_; }
    /* The recent motion: from the newest point 200 units on in the
     * direction from the oldest; false under 2 points or 4 units. */
    bool getMouseDragLine(juce::Line<float> &line) const;

    /* Cords being connected: each a cord with one end missing; the first
     * tells the direction. Set directly (tests): handle is the index among
     * them of the one the mouse drags, the others following with their
     * distance from it in the list; segmented: the segmented connection
     * mode. */
    void setPendingLines(std::vector<object *> cords, long handle, bool segmented);
    const std::vector<object *> &getPendingLines() const { return pending_; }
    /* Chooses the inlet (outlet) a pending cord's loose end at the canvas
     * point would join, into the mouse-near record. */
    void updateHighlightedInletOrOutlet(double x, double y);

    /* Hovering the canvas. */
    void mouseMove(const juce::MouseEvent &e) override;
    /* Tell the patcher's box listeners of the box the event's component
     * is in (nothing outside boxes). */
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    /* Hovering a box, called by its component first: true when the event
     * goes on to the box's object, false when the editor took it. */
    bool mouseEnter(const juce::MouseEvent &e, BoxComponent *box);
    bool mouseMove(const juce::MouseEvent &e, BoxComponent *box);
    bool mouseExit(const juce::MouseEvent &e, BoxComponent *box);
    /* Whether the event is on the right or bottom edge of the patcher's
     * open rectangle; device: the height may not change, so the frame is
     * the device frame. */
    void canSizeOpenRect(const juce::MouseEvent &e, bool &right, bool &bottom, bool &device);
    /* The box component under the held mouse button, or null. */
    SelectableComponent *getMouseDownComponent() const { return mouseDown_; }

    /* ---- connecting ---- */

    /* A new pending cord from the box's outlet (fromOutlet) or inlet,
     * listed, its loose end at the mouse; null when none could be made. */
    _jpatchline *startConnecting(object *box, long index, bool fromOutlet);
    /* A corner at the world point: at the loose end of the cord. */
    void insertPendingLineEndpoint(_jpatchline *cord, const juce::Point<int> &world);
    /* Moves the loose ends to the world point (fanned out during a handle
     * drag) and chooses the inlet or outlet they would join. */
    void updatePendingLinesEndpoint(const juce::Point<int> &world);
    /* The current handle is dragged: its selected cords become pending
     * cords, moved (removed) or, with Alt held, copied. */
    void handleDragConnection(const juce::MouseEvent &e);
    /* Joins the pending cords to the inlet (outlet) the mouse is near, or
     * drops them; with Shift a new cord continues from the same source. */
    void finishPendingLine(const juce::MouseEvent &e);
    /* Frees the pending cords and closes the gesture's transaction:
     * cancelled (the moved cords come back) when restoreMoved is set and
     * cord ends were being moved, else ended. */
    void abandonPendingLine(bool restoreMoved);
    /* A press on a cord in an unlocked view, and drags of its segment. */
    void handleClickOnPatchline(const juce::MouseEvent &e, PatchlineComponent *cord, int segment);
    void handleDragPatchline(const juce::MouseEvent &e);
    /* A right click on a cord of an unlocked view, once its release has
     * ended the gesture: the cord's menu (add or remove its watchpoint, open
     * the Watchpoints window), shown on a later pass of the message loop. */
    void lineContextualMenu(const juce::MouseEvent &e);
    /* The cord's menu at the screen point, on a later pass of the message
     * loop (a press on its badge asks for it directly). */
    void cordMenuLater(PatchlineComponent *cord, juce::Point<int> screen);
    /* The release of a cord press: ends its segment drag's transaction,
     * if any (not while cords are pending). */
    void endPatchlineGesture();

    bool getGrowsFromOutlet() const { return growsFromOutlet_; }
    bool getSegmentedConnection() const { return segmented_; }
    /* Set at a press on an outlet or inlet, before startConnecting. */
    void setSegmentedConnection(bool on) { segmented_ = on; }
    bool isReconnecting() const { return reconnect_; }
    bool isHandleDrag() const { return handleDrag_; }
    bool isMovingLineEnds() const { return moveEnds_; }
    double getFanSpacing() const { return fanSpacing_; }
    bool isGestureTransactionOpen() const { return transactionOpen_; }
    /* Set whenever pending cords end; the gesture clears it. */
    bool getPendingLineEnded() const { return pendingEnded_; }
    void clearPendingLineEnded() { pendingEnded_ = false; }
    /* The click on a cord just added it to the selection (Shift). */
    bool getLineJustSelected() const { return lineJustSelected_; }
    PatchlineComponent *getDraggedPatchline() const;
    long getDraggedSegment() const { return segment_; }
    /* The distance of a pending cord's loose end from the dragged one, in
     * inlets (outlets): 0 unless cords are dragged by a handle. */
    long pendingLineOffset(size_t i) const;

    /* Handles at the ends of the selected cords. */
    void setPatchlineHandleComponent(PatchlineHandleComponent *h);
    PatchlineHandleComponent *getPatchlineHandleComponent() const;
    void createPatchlineHandleComponent(PatchlineComponent *cord);
    void freePatchlineHandleComponents();
    void releasePatchlineHandleComponentLine(PatchlineComponent *cord);
    void doUpdatePatchlineHandleComponents();
    static void updatePatchlineHandleComponentsForPatcherComponent(PatcherComponent *pc);
    /* doUpdatePatchlineHandleComponents once the current event is over. */
    void updatePatchlineHandleComponentsLater();
    std::vector<PatchlineHandleComponent *> getPatchlineHandleComponents() const;

    /* Removes the deleter (after the current callback) and, given a cord,
     * deletes the cord as one undoable edit. */
    void makeDeleterDisappear(void *deleter, PatchlineComponent *cord);

private:
    /* A cord of the patcher is being freed. */
    void connectingLineFreed(object *cord, PatchlineComponent *c);
    /* Opens the gesture's transaction unless one is. */
    void beginGestureTransaction(const char *key);

    /* Pending cords and, for each, the inlet (outlet) its moving end had
     * before a handle drag. */
    std::vector<long> pendingOld_;
    bool growsFromOutlet_ = true;
    bool reconnect_ = false;
    bool handleDrag_ = false;
    bool moveEnds_ = false;
    bool transactionOpen_ = false;
    bool pendingEnded_ = false;
    bool lineJustSelected_ = false;
    juce::Component::SafePointer<PatchlineHandleComponent> handle_;
    /* The box at the dragged end, held weakly: a script may free it. */
    object *handleBox() const;
    void setHandleBox(object *box);
    struct WeakFree {
        void operator()(::weakref *w) const;
    };
    std::unique_ptr<::weakref, WeakFree> handleBox_;
    long handleIndex_ = 0;
    double fanSpacing_ = 0;
    juce::Component::SafePointer<PatchlineComponent> segmentLine_;
    long segment_ = 0;
    bool firstSegmentMove_ = false;
    juce::Point<int> segmentLast_; /* world pixels */
    struct QelemFree {
        void operator()(kiv_qelem *q) const;
    };
    std::unique_ptr<kiv_qelem, QelemFree> handleQelem_;

public:

    /* ---- keyboard and edit box ---- */

    /* A key the content component (or a text editor that did not use it)
     * passes on: what the key does in a locked and an unlocked view; true
     * when used. */
    bool keyPressedFromContentComponent(const juce::KeyPress &key);
    /* Key-ups for the keys of the keys-down list no longer held. */
    void keyStateChangedFromContentComponent(bool down);
    /* The object's method for the selector called with (view, key code,
     * modifiers, character); true when it answers non-zero, false without
     * the method. */
    bool sendKeyMessageToObject(object *obj, const juce::KeyPress &key, symbol *selector);
    /* Keys come through the content component. */
    bool keyPressed(const juce::KeyPress &) override { return false; }
    bool keyStateChanged(bool) override { return false; }
    /* Per box: true when the key (the focus) goes on to the box's object:
     * the view is locked or has "unlockedinteraction". */
    bool keyPressed(const juce::KeyPress &key, BoxComponent *box);
    bool focusGained(FocusChangeType cause, BoxComponent *box);
    /* The focus goes to the content component (the component itself
     * without one). */
    void grabKeyboardFocus();
    void focusGained(FocusChangeType cause) override;

    /* The box starts in-place editing (nothing while the debugger steps or
     * without its component here), the text, when given, typed into it. */
    void beginEditBox(object *box, char *text);
    /* Ends the edit: the component of the box standing under the edited
     * box's name afterwards (ending may re-create it), or null. */
    BoxComponent *endEditBox();
    /* The box being edited in place in this view, or null. */
    object *getEditBox() const;
    BoxComponent *getEditBoxComponent() const;
    /* Byte offsets of the edited text (start, then length; a negative
     * length reaches the end). */
    void setEditBoxHighlightedRegion(int start, int end);
    void setEditBoxCaretPosition(int pos);
    /* Called by the text field as an edit begins (the box) and ends
     * (null): at most one edit box under the outermost component. */
    void setCurrentEditBox(BoxComponent *box);
    /* Canvas point (-x, -y) at the top-left of the visible area, the
     * view's "minimumviewspan" kept to it. */
    void updateOffset(double x, double y);
    /* The keys held (shared by every view) and, for tests, what tells
     * whether a key code is still down. */
    static std::vector<juce::KeyPress> &keysDown();
    static void setKeyDownQuery(std::function<bool(const juce::KeyPress &)> query);
    /* Key-ups for every held key (the top-level window lost the focus). */
    static void flushKeysDown();

private:
    bool keyIsRepeat(const juce::KeyPress &key) const;
    void kernelKeyDown(const juce::KeyPress &key, bool repeat);
    bool unlockedKey(const juce::KeyPress &key, bool &toDelegate);
    bool keyCommand(const juce::KeyPress &key);
    bool selectNextBox(int direction);
    bool stepCords(int direction);
    void nudge(double dx, double dy);
    void commitEditOnClose();
    juce::Component::SafePointer<BoxComponent> editBox_;
    /* In the outermost component: the view below it holding an edit box. */
    juce::Component::SafePointer<PatcherComponent> editView_;

public:

    /* ---- mouse gestures (view/patchercomponent_mouse.cpp) ---- */

    /* What the held mouse is doing; idle between gestures. */
    enum class GestureState {
        idle,
        connectingDrag,      /* a cord grows from a press on an inlet or outlet */
        connectingSegmented, /* corners are placed click by click */
        moving,
        sizing,
        segmentDrag,         /* a cord segment follows the mouse */
        handleDrag,          /* a cord end handle follows the mouse */
        openRectDrag,        /* the open rectangle's edge follows the mouse */
        objectInteraction,   /* the box's object takes the events */
        rubberBand
    };
    GestureState getGestureState() const { return state_; }
    _HitTestResult getGestureKind() const { return kind_; }
    _HitTestResult getPreviousGestureKind() const { return previousKind_; }
    long getGestureIndex() const { return index_; }
    bool getIgnoreNextMouseUp() const { return ignoreNextMouseUp_; }
    bool getFocusRequest() const { return focusRequest_; }
    bool getEditOnClick() const { return editOnClick_; }
    bool getDuplicated() const { return duplicated_; }

    /* The canvas: presses, drags and releases on empty canvas or a cord. */
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &) override {}

    /* Per box, called by the box component first (a sizing handle passes
     * result 4, its SizingMode and hitTested false): true when the event
     * goes on to the box's object, false when the editor used it. */
    bool mouseDown(const juce::MouseEvent &e, BoxComponent *box, _HitTestResult result,
                   long index, bool hitTested);
    bool mouseDrag(const juce::MouseEvent &e, BoxComponent *box);
    bool mouseUp(const juce::MouseEvent &e, BoxComponent *box);
    bool mouseDoubleClick(const juce::MouseEvent &e, BoxComponent *box);
    bool mouseWheelMove(const juce::MouseEvent &e, float dx, float dy, BoxComponent *box);

    /* The patcher's box listeners hear "boxmousemove" for the box the
     * event is in. */
    void tellBoxListenersOfMove(const juce::MouseEvent &e) { tellBoxListeners(e, "boxmousemove"); }

    /* The gesture ends early (the keyboard focus left the view, the view
     * goes): a move, resize, segment or edge drag keeps what it did as one
     * undo step; cords being drawn are dropped and ends moved by a handle
     * go back; the rest of the press is ignored; the view hears its
     * "enddrag". */
    void cancelGesture();

    /* A new object box at the mouse (on the grid while "gridsnap" is on). */
    void showObjectPalette(const juce::MouseEvent &e);
    /* Shows the box's object menu (PostCircularMenu::show), removes the
     * inspector button and refreshes what is under the mouse. */
    void showCircleMenuFor(BoxComponent *box);
    /* The box whose object takes the mouse in an unlocked view; repaints
     * the old and the new one when it changes. */
    void setCurrentUseBox(BoxComponent *box);
    BoxComponent *getCurrentUseBox() const;

    /* Duplicates the selected boxes through the controller; a second
     * duplication of a moved copy repeats the displacement. Nothing in a
     * locked view. */
    void menu_dup();

    /* Every drag on the canvas scrolls when it leaves the visible area. */
    void resized() override;
    void paint(juce::Graphics &g) override;
    void lookAndFeelChanged() override;

private:
    struct Entry {
        SelectableComponent *component;
        std::list<SelectableComponent *>::iterator order;
    };
    void addItem(std::unordered_map<object *, Entry> &table,
                 std::list<SelectableComponent *> &list, object *key, SelectableComponent *c,
                 Layer layer);
    bool freeItem(std::unordered_map<object *, Entry> &table,
                  std::list<SelectableComponent *> &list, object *key);
    void send(const char *message);
    std::vector<atom> selectedBoxAtoms() const;
    void flushDeferred();
    bool isShowingInVisibleArea(juce::Component *c, int margin) const;

    void placeBoxInZOrder(object *box, SelectableComponent *c, bool atFront);
    void redraw_cord_ends(object *cord);
    void callListeners(void (PatcherComponentListener::*fn)(PatcherComponent *));
    void callListeners(const std::function<void(PatcherComponentListener *)> &fn);
    void tellBoxListeners(const juce::MouseEvent &e, const char *message);

    /* kNumListenerSlots fixed slots (null while not built), then the
     * added ones. */
    std::vector<PatcherComponentListener *> listeners_;
    juce::Component *mouseNear_ = nullptr;
    _HitTestResult mouseNearResult_ = HITTEST_NOTHING;
    long mouseNearIndex_ = 0;
    std::vector<juce::Point<float>> history_;
    std::vector<object *> pending_;
    bool segmented_ = false;
    juce::Component::SafePointer<juce::Component> deleter_;
    long deleterPlacement_ = 0; /* counts placements of the deleter */
    SelectableComponent *mouseDown_ = nullptr;
    bool boxGesture_ = false;           /* a press on a box not yet released */
    juce::Point<int> lastMouse_;

    /* ---- mouse gestures: the mouse-down record ---- */
    void endBoxGesture(bool pendingAtStart);
    void deselect(bool boxes, bool lines);
    void clickOnCord(const juce::MouseEvent &e, PatchlineComponent *cord, long segment);
    void notifyView(const char *what);
    bool blockedByModal() const;
    bool dragDeltaFromDown(const juce::MouseEvent &e, double &dx, double &dy) const;
    GestureState state_ = GestureState::idle;
    _HitTestResult kind_ = HITTEST_NOTHING, previousKind_ = HITTEST_NOTHING;
    long index_ = 0;
    juce::ModifierKeys downMods_;
    juce::Point<int> downWorld_, lastWorld_;
    bool lockedAtDown_ = false, focusRequest_ = false, dragSeen_ = false;
    bool gestureChanged_ = false, justSelectedByShift_ = false, editOnClick_ = false;
    bool duplicated_ = false;
    bool ignoreNextMouseUp_ = false;
    bool dupTransactionOpen_ = false; /* an Option-drag's duplicate and move */
    bool moveStarted_ = false, sizeStarted_ = false, segmentDragged_ = false;
    bool dragging_ = false; /* between "startdrag" and "enddrag" */
    bool moved_ = false;    /* the held mouse moved since the press */
    /* ---- gesture cut short (view/patchercomponent_mouse.cpp) ---- */
    bool gestureCancelled_ = false; /* until the next press */
    /* Ends a running move or resize, then an Option-drag's transaction;
     * false when this component went meanwhile. */
    bool endBoxDrag();
    juce::Component::SafePointer<PatchlineComponent> clickedCord_;
    juce::Component::SafePointer<BoxComponent> useBox_;
    /* The previous duplication: its span, and the selection it left (a
     * different selection forgets the span). */
    double dupRect_[4] = {0, 0, 0, 0};
    std::vector<object *> dupSelection_;
    object *patcher_;
    object *view_;
    object *controller_ = nullptr;
    std::unique_ptr<ZoomController> zoom_;
    PatcherViewport *viewport_ = nullptr;
    PatcherContentComponent *content_ = nullptr;
    PatcherWorldComponent *world_ = nullptr;
    PatcherLayerComponent *layers_[kNumLayers] = {};
    std::unordered_map<object *, Entry> boxTable_, cordTable_;
    std::list<SelectableComponent *> boxList_, cordList_;
    kiv_qelem *boundsQelem_ = nullptr;
    bool boundsSuspended_ = false;
    std::vector<std::unique_ptr<juce::Component>> deferred_;
    bool flushPosted_ = false;
    /* ---- moving and sizing ---- */
    MoveSizeState move_;
    juce::Component::SafePointer<BoxScalingComponent> scalingFrame_;
    juce::Component::SafePointer<InspectorButtonComponent> inspectorButton_;
    /* Shows the button for the box (moved to it when shown for another). */
    void showInspectorButton(BoxComponent *box);

    /* ---- edit commands ---- */
public:
    /* Each works on the edited text, the focused box of a locked view, or
     * the selection of an unlocked view (view/patcherview_commands.h). */
    void menu_cut();
    void menu_copy(bool compressed);
    /* The controller's answer; -1 when nothing could be pasted. */
    long menu_paste(bool atMouse);
    void menu_clear();
    void menu_reference();
    /* Selects every box and cord of the view (the text while editing). */
    void menu_selectall();
    void menu_selectioninfo(struct _pvselinfo *info);
    long lineselectcount() const;
    long boxselectcount() const;
    /* The first selected cord's colour, else the first selected box's: 1,
     * or 0 with nothing selected. */
    long getColorOfSelection(_jrgba *color) const;
    /* The box component holding the keyboard focus, when it is this
     * view's; else null. */
    BoxComponent *getFocusedChildBoxComponent() const;

    /* ---- view services (view/patcherview_services.cpp) ---- */
    /* Tinges the canvas rectangle (hilite: the highlight colour and the
     * longer wait; scrollToShow: scrolled into view first, animated when
     * animate; persistent: no fade until fadeTingeAndDelete). Answers the
     * tinge's handle, a number that fadeTingeAndDelete takes once
     * (unknown and stale numbers do nothing). */
    long tinge(const CanvasRect &r, bool hilite, bool scrollToShow, bool animate,
               bool persistent);
    void fadeTingeAndDelete(long handle);
    /* The tinges still showing. */
    long getTingeCount() const;
    TingeComponent *getTinge(long handle) const;
    /* Covers the view with a screen that takes every click (true), or
     * removes it. */
    void setPatcherDisabled(bool disabled);
    bool getPatcherDisabled() const { return disableScreen_ != nullptr; }
    PatcherComponentDisableScreen *getDisableScreen() const { return disableScreen_.get(); }
    /* While a drop is possible the canvas shows an outline; repaints when
     * that changes. */
    void setDragAndDropActive(bool active);
    bool getDragAndDropActive() const { return dragActive_; }
    /* The palette target at a canvas point, replacing any other. */
    void showTarget(double x, double y);
    void hideTarget();
    bool getTargetShown() const { return target_ != nullptr; }
    PaletteTargetComponent *getTarget() const { return target_.getComponent(); }
    /* Adds a child shown above everything; not owned: the component
     * never deletes it. */
    void addChildOnTop(juce::Component *child);
    /* The class-wide colour of assistance texts. */
    static juce::Colour getAssistanceTextColor();
    static juce::Colour getAssistanceBackgroundColor();

private:
    std::map<long, juce::Component::SafePointer<TingeComponent>> tinges_;
    long nextTinge_ = 1;
    std::unique_ptr<PatcherComponentDisableScreen> disableScreen_;
    juce::Component::SafePointer<PaletteTargetComponent> target_;
    bool dragActive_ = false;
    /* The alignment guides of the drag over the canvas (owned). */
    std::vector<std::unique_ptr<juce::Component>> dropGuides_;
    double offsetX_ = 0, offsetY_ = 0;
};

} // namespace kiv::view

#endif
