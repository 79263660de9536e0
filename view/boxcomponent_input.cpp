// A box component's input: mouse, wheel, keys and focus become messages to
// the box once the PatcherComponent's gate for the event has let them
// through; hints, the cursor hider and the movement watcher.
#include "view/boxcomponent.h"
#include "view/postcircularmenu.h"

#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/textfield.h"
#include "view/viewlayer.h"

#include "window/clue.h"
#include "app/dialogs.h"
#include "app/sysqueries.h"
#include "box/box.h"
#include "box/jbox_hit.h"
#include "files/prefkeys.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/eventcontext.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher_accessors.h"
#include "window/jdesktop.h"
#include "window/keycodes.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace kiv::view {

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// The id of the user gesture that groups what objects change between a
// press and its release.
constexpr uint64_t kMouseGesture = 1;
// Drag-delta keeps the pointer this far (pixels) from the display's edges.
constexpr int kDragDeltaInset = 10;

// The screen position the next delta is measured from, one for all box components. mouseDown sets
// it to the press and mouseDrag moves it along: from (100, 100) a move to (103, 98) sends (3, -2).
juce::Point<int> s_lastDragOrigin;
// Where a drag-delta put the pointer, until the move that put it there
// arrives: moves made before the warp took effect are still measured from
// the last place seen, not from where the pointer was put.
std::optional<juce::Point<int>> s_warpedTo;
bool s_specialHitTestMode = false;

// The keys held now, each once, shared by every box component: a key
// released after the focus moved still reaches the box that had it.
struct HeldKey {
    juce::KeyPress key;
    // Becomes null when the component is deleted, so an entry can outlive its box and send_keyup
    // then drops it.
    juce::Component::SafePointer<BoxComponent> box;
};
std::vector<HeldKey> &keys_down()
{
    // Built on first use and handed out by reference, so the callers all edit the same list.
    static std::vector<HeldKey> keys;
    return keys;
}

long key_modifiers(const juce::KeyPress &key)
{
    return long(kiv_modifiers_from_juce_modifier_keys(key.getModifiers(), 0));
}

// "key" and "keyup": (box, view, key code, modifiers, text character).
long send_key(object *box, object *view, const char *selector, const juce::KeyPress &key)
{
    // A box without the method gives 0, the same answer as a box that left the key unused, so
    // keyPressed treats both alike.
    if (!box || !zgetfn(box, S(selector)))
        return 0;
    return long(reinterpret_cast<intptr_t>(
        object_method(box, S(selector), view, reinterpret_cast<void *>(intptr_t(key.getKeyCode())),
                      reinterpret_cast<void *>(intptr_t(key_modifiers(key))),
                      reinterpret_cast<void *>(intptr_t(key.getTextCharacter())))));
}

void send_keyup(HeldKey &held)
{
    BoxComponent *c = held.box.getComponent();
    if (!c)
        return;
    send_key(static_cast<object *>(c->getObject()), c->getView(), "keyup", held.key);
}

} // namespace

/* ------------------------------------------------------------ hider */

MouseHider &MouseHider::get()
{
    static MouseHider hider;
    return hider;
}

MouseHider::~MouseHider()
{
    // At exit the windowing library may have gone before this static: a
    // call into it would start it again, never to be stopped.
    if (juce::MessageManager::getInstanceWithoutCreating())
        showCursor();
}

void MouseHider::hideUntilMouseMoves()
{
    // Without a display there is no pointer to hide or to watch.
    if (hidden_ || !kiv::app::have_display())
        return;
    juce::Desktop::getInstance().addGlobalMouseListener(this);
    // The distance is taken from this fixed point and not from the previous event, so several
    // small moves add up until the cursor comes back.
    at_ = juce::Desktop::getMousePosition();
    cocoa_utils_hidecursor();
    hidden_ = true;
}

void MouseHider::showIfMoved(juce::Point<int> screen)
{
    // The distance is cut to a whole number first: a move of (3, 3) is about 4.24 and counts as 4.
    if (int(screen.getDistanceFrom(at_)) >= kShowDistance)
        showCursor();
}

void MouseHider::showCursor()
{
    // Keeps hide and show in pairs. The destructor and showIfMoved can call this whether or not
    // the cursor is hidden now.
    if (!hidden_)
        return;
    juce::Desktop::getInstance().removeGlobalMouseListener(this);
    cocoa_utils_showcursor();
    hidden_ = false;
}

void MouseHider::mouseMove(const juce::MouseEvent &e)
{
    showIfMoved(e.getScreenPosition());
}

/* ------------------------------------------------------ companions */

// Box listeners hear moves over the box; the tooltip window tracks boxes
// that ask for it in a locked view.
class BoxComponent::MouseListener : public juce::MouseListener {
public:
    // Passing false leaves out events of nested children. The listener registers itself here and
    // takes itself off in its destructor, so the component behind c_ must still exist at that
    // point.
    explicit MouseListener(BoxComponent *c) : c_(c) { c_->addMouseListener(this, false); }
    ~MouseListener() override { c_->removeMouseListener(this); }
    void mouseEnter(const juce::MouseEvent &) override
    {
        if (tracks())
            patcherview_start_tooltip_tracking();
    }
    void mouseMove(const juce::MouseEvent &e) override
    {
        // Decided again on each move, because the lock or the box's hint setting can change while
        // the pointer stays over the box. In a locked view the tracking is stopped only if
        // switching it off answers non-zero.
        if (tracks())
            patcherview_set_tooltip_tracking(1);
        else if (c_->getPatcherComponent()->getLocked() && patcherview_set_tooltip_tracking(0))
            patcherview_stop_tooltip_tracking();
        c_->getPatcherComponent()->tellBoxListenersOfMove(e);
    }
    void mouseExit(const juce::MouseEvent &) override
    {
        if (tracks())
            patcherview_stop_tooltip_tracking();
    }

private:
    bool tracks() const
    {
        auto *box = static_cast<object *>(c_->getObject());
        return box && c_->getPatcherComponent()->getLocked() && jbox_get_hinttrack(box);
    }
    BoxComponent *c_;
};

class BoxComponent::MovementWatcher : public juce::ComponentMovementWatcher {
public:
    explicit MovementWatcher(BoxComponent *c) : juce::ComponentMovementWatcher(c), c_(c) {}
    void componentMovedOrResized(bool, bool) override
    {
        // The message carries the view and no rectangle, so the box has to ask for its place
        // itself. The method is looked up here again because initInput also makes a watcher for a
        // box that answers boxvisibilitychanged alone.
        if (auto *box = static_cast<object *>(c_->getObject()))
            if (zgetfn(box, S("boxscreenrectchanged")))
                object_method(box, S("boxscreenrectchanged"), c_->getView());
    }
    // Another window can put the box elsewhere on the screen without the component having moved in
    // its parent, so this counts as a move.
    void componentPeerChanged() override { componentMovedOrResized(true, true); }
    void componentVisibilityChanged() override
    {
        if (auto *box = static_cast<object *>(c_->getObject()))
            if (zgetfn(box, S("boxvisibilitychanged")))
                object_method(box, S("boxvisibilitychanged"), c_->getView(),
                              reinterpret_cast<void *>(intptr_t(c_->isVisible() ? 1 : 0)));
    }
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

private:
    BoxComponent *c_;
};

void BoxComponent::initInput()
{
    mouseListener_ = std::make_unique<MouseListener>(this);
    // Boxes that answer neither message get no watcher, so movementWatcher_ may be null and its
    // users have to test it. box_ must be set before this runs, or the watcher is never made.
    if (box_ && (zgetfn(box_, S("boxscreenrectchanged")) || zgetfn(box_, S("boxvisibilitychanged"))))
        movementWatcher_ = std::make_unique<MovementWatcher>(this);
}

void BoxComponent::setSpecialHitTestMode(bool on)
{
    s_specialHitTestMode = on;
}

/* ------------------------------------------------------------ mouse */

void BoxComponent::getMouseCoordinatesAndModifiers(const juce::MouseEvent &e, _jpoint &pt,
                                                   long &mods)
{
    // The event may have been made for another component, so it is first converted to this one.
    // The point then goes to canvas units and loses the box's origin: canvas (130, 75) with the
    // box at (100, 50) gives (30, 25).
    const juce::Point<int> p = e.getEventRelativeTo(this).getPosition();
    double x = 0, y = 0;
    pc_->componentPositionToCanvas(this, p.x, p.y, x, y);
    const _jrect r = boxRect();
    pt.x = x - r.x;
    pt.y = y - r.y;
    mods = long(kiv_modifiers_from_juce_modifier_keys(e.mods, 0));
}

long BoxComponent::sendMouse(const char *selector, const juce::MouseEvent &e)
{
    object *box = box_;
    object *view = getView();
    if (!box || !view || !pc_)
        return 0;
    symbol *s = S(selector);
    if (!zgetfn(box, s))
        return 0;
    // The function and the object it runs on are looked up separately, and the call below passes
    // target and not box as the first argument. It goes through a typed pointer since the point is
    // passed by value.
    method fn = object_method_direct_getmethod(box, s);
    auto *target = static_cast<object *>(object_method_direct_getobject(box, s));
    if (!fn || !target)
        return 0;
    _jpoint pt{0, 0};
    long mods = 0;
    getMouseCoordinatesAndModifiers(e, pt, mods);
    return fn_cast<long (*)(object *, object *, _jpoint, long)>(fn)(target, view, pt, mods);
}

void BoxComponent::mouseDown(const juce::MouseEvent &e)
{
    // Messages to the box and calls into the patcher can delete this component. After such calls
    // self and box_ are tested before a member is used again; a new call out in this method needs
    // the same test after it.
    juce::Component::SafePointer<BoxComponent> self(this);
    // Cleared first, so a press that ends early in this method leaves mouseDrag and mouseUp with
    // nothing to send to the box.
    mouseDownSent_ = false;
    if (!box_ || !pc_)
        return;
    bool took = false;
    long result = 0, index = 0;
    double cx = 0, cy = 0;
    {
        // These are canvas coordinates for the hit test, unlike the box-relative point that
        // sendMouse passes on.
        const juce::Point<int> p = e.getEventRelativeTo(this).getPosition();
        pc_->componentPositionToCanvas(this, p.x, p.y, cx, cy);
    }
    const long flags = long(kiv_modifiers_from_juce_modifier_keys(e.mods, 0));
    // In an unlocked view the box is asked whether it wants this press for itself, but not while
    // patch lines are pending.
    if (!pc_->getLocked() && pc_->getPendingLines().empty()) {
        if (sendMouse("wantsunlockedinteraction", e)) {
            if (!self || !box_)
                return;
            long r = 0;
            jbox_hittest(reinterpret_cast<_jbox *>(box_), getView(), flags, &r, nullptr, cx, cy);
            // A press on an inlet or outlet stays with the patcher even when the box wants the
            // interaction.
            if (r != JBOX_HIT_INLET && r != JBOX_HIT_OUTLET) {
                pc_->deselectAll();
                if (contained_)
                    contained_->setWantsKeyboardFocus(true);
                // Done before pc_->mouseDown below, so the patcher already has this box as its
                // current one when it judges the press.
                pc_->setCurrentUseBox(this);
                took = true;
            }
        }
        if (!self || !box_)
            return;
    }
    // Tested afresh, as the test above runs only for some presses and does not ask for the index.
    jbox_hittest(reinterpret_cast<_jbox *>(box_), getView(), flags, &result, &index, cx, cy);
    // The gate: on false the box hears nothing of this press, and mouseDownSent_ stays false for
    // the drag and release that follow.
    if (!pc_->mouseDown(e, this, _HitTestResult(result), index, true))
        return;
    if (!self || !box_)
        return;
    // Focus that is already inside this component brings no new focus callback, so the steps are
    // run by hand.
    if (took && hasKeyboardFocus(true))
        focusGainedSteps();
    if (!self || !box_)
        return;
    const bool locked = pc_->getLocked();
    if (locked) {
        // A popup click in a locked view is offered as boxcontextmenu first. A non-zero answer
        // ends the press; on 0 it goes on as an ordinary mousedown. With the help option on, an
        // alt click skips the offer.
        if (e.mods.isPopupMenu() && !(g_kiv_helpinlockedpatchers && e.mods.isAltDown())) {
            const long taken = sendMouse("boxcontextmenu", e);
            if (!self || !box_ || taken)
                return;
        }
    } else if (textfield_ && !doesDisplayPatcherView()) {
        // The text field gets the press in its own coordinates, and the box still gets its
        // mousedown further down.
        textfield_->mouseDown(e.getEventRelativeTo(textfield_));
        if (!self || !box_)
            return;
    } else if (contained_ && (containedIntercepts_ || containedChildrenIntercept_) &&
               !(e.mods.isShiftDown() && e.mods.isCommandDown())) {
        // setContainedComponent switched mouse clicks off for the unlocked view. They must be back
        // on before getComponentAt, or it could not find the contained component. mouseUp or
        // focusLostSteps switches them off again.
        contained_->setInterceptsMouseClicks(containedIntercepts_, containedChildrenIntercept_);
        juce::Component *under = getComponentAt(e.getEventRelativeTo(this).getPosition());
        if (under && under != this) {
            // From here mouseDrag and mouseUp forward to this child until it is cleared. The box
            // itself gets no mousedown on this path.
            currentChild_ = under;
            const juce::MouseCursor childCursor = under->getMouseCursor();
            if (took)
                under->toFront(false);
            under->mouseDown(e.getEventRelativeTo(under));
            if (!self)
                return;
            // A click the box took for its own component: the keys follow
            // it there, as after a click the component had got itself.
            if (took)
                for (juce::Component *f = currentChild_.getComponent(); f && f != this;
                     f = f->getParentComponent())
                    if (f->getWantsKeyboardFocus()) {
                        // The walk starts at the child pressed and goes up through its parents, so
                        // the innermost one that wants the keyboard gets it. It stops before this
                        // component.
                        f->grabKeyboardFocus();
                        break;
                    }
            if (!self)
                return;
            savedCursor_ = juce::Component::getMouseCursor();
            setMouseCursor(childCursor);
            return;
        }
    }
    // Set before the message goes out, because the box may delete this component while handling
    // it.
    mouseDownSent_ = true;
    // The base class is asked on purpose: the override in this class can answer NormalCursor in an
    // unlocked view, and that would then be restored in place of the cursor really set.
    savedCursor_ = juce::Component::getMouseCursor();
    // A gesture still open from an earlier press is closed first, so its changes are not grouped
    // with those of this one.
    if (usergesture_isopen(kMouseGesture))
        usergesture_end();
    usergesture_begin(kMouseGesture);
    sendMouse("mousedown", e);
    if (!self || !box_)
        return;
    // Read after mousedown, so a box can switch drag-delta on while it handles the press.
    if (jbox_get_mousedragdelta(box_)) {
        dragDelta_ = true;
        // Kept for the whole drag: it picks the display whose edges count, and mouseUp puts the
        // pointer back here.
        dragDeltaDown_ = e.getScreenPosition();
        s_lastDragOrigin = dragDeltaDown_;
        s_warpedTo.reset();
        cursorHidden_ = true;
        setMouseCursor(juce::MouseCursor::NoCursor);
    }
}

void BoxComponent::mouseDrag(const juce::MouseEvent &e)
{
    juce::Component::SafePointer<BoxComponent> self(this);
    if (juce::Component *child = currentChild_.getComponent()) {
        child->mouseDrag(e.getEventRelativeTo(child));
        // The child's handler may have deleted this component or the child, so both are tested
        // before the cursor is copied.
        if (self && currentChild_)
            setMouseCursor(currentChild_->getMouseCursor());
        return;
    }
    if (!pc_ || !pc_->mouseDrag(e, this))
        return;
    // Without a mousedown sent there is no drag to send, which keeps the box's messages in
    // matching order.
    if (!self || !box_ || !mouseDownSent_)
        return;
    if (!dragDelta_) {
        sendMouse("mousedrag", e);
        return;
    }
    const juce::Point<int> now = e.getScreenPosition();
    if (s_warpedTo && now == *s_warpedTo) {
        // The warp itself: no motion of the user's.
        s_warpedTo.reset();
        // Measuring goes on from the new place; otherwise the next delta would contain the whole
        // jump.
        s_lastDragOrigin = now;
        return;
    }
    const juce::Point<int> d = now - s_lastDragOrigin;
    s_lastDragOrigin = now;
    if (d.isOrigin())
        return;
    object *view = getView();
    symbol *s = S("mousedragdelta");
    method fn = zgetfn(box_, s) ? object_method_direct_getmethod(box_, s) : nullptr;
    auto *target = static_cast<object *>(object_method_direct_getobject(box_, s));
    if (fn) {
        // The handler gets the motion in screen pixels where a mousedrag handler gets a position;
        // it is not converted to canvas units.
        const _jpoint delta{double(d.x), double(d.y)};
        const long mods = long(kiv_modifiers_from_juce_modifier_keys(e.mods, 0));
        fn_cast<long (*)(object *, object *, _jpoint, long)>(fn)(target, view, delta, mods);
    }
    if (!self)
        return;
    // Re-centred before the pointer reaches an edge: the drag can go on
    // for ever.
    const juce::Displays::Display *display =
        juce::Desktop::getInstance().getDisplays().getDisplayForPoint(dragDeltaDown_);
    if (!display)
        return;
    const juce::Rectangle<int> total = display->totalArea;
    // The width and height stop at 0, so a display narrower than the two insets gives an empty
    // area and not a negative one.
    const juce::Rectangle<int> area(
        total.getX() + kDragDeltaInset, total.getY() + kDragDeltaInset,
        std::max(0, total.getWidth() - 2 * kDragDeltaInset),
        std::max(0, total.getHeight() - 2 * kDragDeltaInset));
    // One warp at a time. On a display of 1920 x 1080 at (0, 0), a drag to (1915, 500) is outside
    // the area and warps to (960, 540). A late move to (1917, 500) still sends (2, 0), and the one
    // that arrives at (960, 540) sends nothing.
    if (!s_warpedTo && !area.contains(now)) {
        const juce::Point<int> centre = area.getCentre();
        jmouse_setposition_global(centre.x, centre.y);
        s_warpedTo = centre;
    }
}

void BoxComponent::restoreDragDeltaCursor()
{
    // focusLost calls this too, with or without a drag-delta. Without the test it would put back
    // an old savedCursor_ over the current one.
    if (!cursorHidden_)
        return;
    cursorHidden_ = false;
    setMouseCursor(savedCursor_);
}

void BoxComponent::mouseUp(const juce::MouseEvent &e)
{
    juce::Component::SafePointer<BoxComponent> self(this);
    if (!box_ || !pc_)
        return;
    if (juce::Component *child = currentChild_.getComponent()) {
        child->mouseUp(e.getEventRelativeTo(child));
        if (!self || !box_)
            return;
        // A box that answers non-zero keeps its child active after the release. currentChild_ then
        // stays set until a later release or focusLostSteps ends the interaction.
        const bool keep = zgetfn(box_, S("unlockedinteraction_continuousfocus")) &&
                          object_method(box_, S("unlockedinteraction_continuousfocus"));
        if (!self || !box_)
            return;
        if (!keep) {
            // Undoes what mouseDown set up for the child: the forwarding, the patcher's current
            // box, the clicks let through and the cursor. The patcher still hears of the release,
            // but the box gets no mouseup.
            currentChild_ = nullptr;
            if (object *view = getView())
                object_attr_setchar(view, S("unlockedinteraction"), 0);
            pc_->setCurrentUseBox(nullptr);
            if (contained_ && !pc_->getLocked())
                contained_->setInterceptsMouseClicks(false, false);
            setMouseCursor(savedCursor_);
            pc_->mouseUp(e, this);
            return;
        }
    }
    if (!pc_->mouseUp(e, this)) {
        // The gate refused the release, so the box is not told, but the gesture and the hidden
        // cursor must still be ended here.
        if (usergesture_isopen(kMouseGesture))
            usergesture_end();
        restoreDragDeltaCursor();
        dragDelta_ = false;
        return;
    }
    if (!self || !box_ || !mouseDownSent_)
        return;
    mouseDownSent_ = false;
    if (dragDelta_) {
        dragDelta_ = false;
        s_warpedTo.reset();
        // The pointer returns to where the press was, and the event is rewritten to match. After a
        // press at (400, 300) the box sees its mouseup there, however far the drag went.
        jmouse_setposition_global(dragDeltaDown_.x, dragDeltaDown_.y);
        restoreDragDeltaCursor();
        const juce::Point<float> down = getLocalPoint(nullptr, dragDeltaDown_).toFloat();
        sendMouse("mouseup", e.withNewPosition(down));
    } else {
        sendMouse("mouseup", e);
    }
    // Closed after mouseup, so what the box changes while handling it still belongs to the
    // gesture. No member is used here, so self needs no test after the message.
    if (usergesture_isopen(kMouseGesture))
        usergesture_end();
}

void BoxComponent::mouseMove(const juce::MouseEvent &e)
{
    if (pc_ && pc_->mouseMove(e, this))
        sendMouse("mousemove", e);
}

void BoxComponent::showAnnotation()
{
    // Set even when there is no note to show, so mouseExit clears the clue text in that case too.
    annotationShown_ = true;
    if (!box_)
        return;
    const char *note = jbox_get_annotation(box_);
    // A null or empty note leaves the clue as it is.
    if (!note || !*note)
        return;
    std::string title;
    object *o = jbox_get_object(box_);
    const char *name = object_attr_getsym(o, S("annotation_name"))
                           ? object_attr_getsym(o, S("annotation_name"))->name
                           : "";
    // The first source that is there wins: the annotation name, then class and variable name, then
    // the description. A slider with the variable name cutoff gives "slider (cutoff)"; text beyond
    // 511 bytes is cut off.
    if (*name) {
        title = name;
    } else if (symbol *var = jbox_get_varname(box_); var && *var->name) {
        char text[512];
        std::snprintf(text, sizeof text, "%s (%s)", object_classname(o)->name, var->name);
        title = text;
    } else if (symbol *d = object_attr_getsym(box_, S("description"))) {
        title = d->name;
    }
    jclue_writetext(-1, title.c_str(), note);
}

void BoxComponent::mouseEnter(const juce::MouseEvent &e)
{
    juce::Component::SafePointer<BoxComponent> self(this);
    if (!pc_)
        return;
    // The annotation shows as the pointer comes in.
    showAnnotation();
    const bool pass = pc_->mouseEnter(e, this);
    if (!self)
        return;
    // The patcher's own handler runs whatever the gate answered. The answer is kept in pass, so
    // the box hears of the entry after the patcher has.
    pc_->mouseEnter(e);
    if (pass && self)
        sendMouse("mouseenter", e);
}

void BoxComponent::mouseExit(const juce::MouseEvent &e)
{
    juce::Component::SafePointer<BoxComponent> self(this);
    if (!pc_)
        return;
    // The exchange clears the flag as it reads it, so the clue is wiped once for each entry.
    if (std::exchange(annotationShown_, false))
        jclue_writetext(-1, "", "");
    const bool pass = pc_->mouseExit(e, this);
    if (!self)
        return;
    pc_->mouseExit(e);
    if (pass && self)
        sendMouse("mouseleave", e);
}

void BoxComponent::mouseDoubleClick(const juce::MouseEvent &e)
{
    if (pc_ && pc_->mouseDoubleClick(e, this))
        sendMouse("mousedoubleclick", e);
}

void BoxComponent::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w)
{
    object *view = getView();
    if (box_ && view && pc_) {
        if (pc_->getLocked()) {
            // In a locked view the gate comes first, then the box's method with the position and
            // both amounts.
            if (pc_->mouseWheelMove(e, w.deltaX, w.deltaY, this) &&
                zgetfn(box_, S("mousewheel"))) {
                symbol *s = S("mousewheel");
                method fn = object_method_direct_getmethod(box_, s);
                auto *target = static_cast<object *>(object_method_direct_getobject(box_, s));
                if (fn && target) {
                    _jpoint pt{0, 0};
                    long mods = 0;
                    getMouseCoordinatesAndModifiers(e, pt, mods);
                    fn_cast<long (*)(object *, object *, _jpoint, long, double, double)>(fn)(
                        target, view, pt, mods, w.deltaX, w.deltaY);
                    // Once the method has been called the wheel counts as used, whatever it
                    // answered, and the view does not scroll.
                    return;
                }
            }
        } else if (pc_->getPendingLines().empty()) {
            juce::Component::SafePointer<BoxComponent> self(this);
            symbol *s = S("mousewheeldirect");
            // In an unlocked view the box is asked for each wheel event, and one that says yes
            // gets the JUCE event itself. On no, or without the method, the wheel goes on to
            // scroll the view.
            const bool wants = sendMouse("wantsunlockedinteraction", e) != 0;
            if (!self || !box_)
                return;
            if (wants && zgetfn(box_, s)) {
                method fn = object_method_direct_getmethod(box_, s);
                auto *target = static_cast<object *>(object_method_direct_getobject(box_, s));
                if (fn && target) {
                    fn_cast<long (*)(object *, object *, const juce::MouseEvent *, double,
                                     double)>(fn)(target, view, &e, w.deltaX, w.deltaY);
                    return;
                }
            }
        }
    }
    // Up to the viewport, which scrolls the view.
    juce::Component::mouseWheelMove(e, w);
}

juce::MouseCursor BoxComponent::getMouseCursor()
{
    // Cursors set on this component show only in a locked view or during an unlocked interaction;
    // otherwise the pointer stays the normal one while editing.
    if (pc_ && (pc_->getLocked() || pc_->getUnlockedInteraction()))
        return juce::Component::getMouseCursor();
    return juce::MouseCursor::NormalCursor;
}

/* ------------------------------------------------------ keys and focus */

bool BoxComponent::keyPressed(const juce::KeyPress &key)
{
    if (!pc_ || !box_ || !pc_->keyPressed(key, this))
        return false;
    juce::Component::SafePointer<BoxComponent> self(this);
    auto &keys = keys_down();
    const bool held = std::any_of(keys.begin(), keys.end(),
                                  [&](const HeldKey &k) { return k.key == key; });
    // A repeating key comes here again and again: each time sends "key", but it is listed once and
    // so owes one "keyup". It is listed before the send, since the box may move the focus while
    // handling it.
    if (!held)
        keys.push_back({key, this});
    const long used = send_key(box_, getView(), "key", key);
    if (used)
        return true;
    // An escape the box did not use moves the focus to the patcher's content. The answer is still
    // false, so the key counts as unhandled.
    if (self && key == juce::KeyPress::escapeKey && pc_->getContentComponent()->isShowing())
        pc_->getContentComponent()->grabKeyboardFocus();
    return false;
}

bool BoxComponent::keyStateChanged(bool)
{
    auto &keys = keys_down();
    for (size_t i = keys.size(); i-- > 0;) {
        // A keyup handler can move the focus, and flushKeysDown then empties the list during this
        // loop. With three keys held and the list emptied at i = 2, i = 1 is no longer below the
        // size and is skipped.
        if (i >= keys.size() || keys[i].key.isCurrentlyDown())
            continue;
        HeldKey released = keys[i];
        // Copied and taken out before the message is sent, so a nested call cannot find the key
        // again and release it twice.
        keys.erase(keys.begin() + long(i));
        send_keyup(released);
    }
    return false;
}

void BoxComponent::flushKeysDown()
{
    // The list is shared, so this releases the keys of other boxes as well, newest first. Each
    // entry is removed before its message, which keeps nested calls from repeating it.
    auto &keys = keys_down();
    while (!keys.empty()) {
        HeldKey last = keys.back();
        keys.pop_back();
        send_keyup(last);
    }
}

void BoxComponent::focusLost(FocusChangeType)
{
    flushKeysDown();
    restoreDragDeltaCursor();
}

void BoxComponent::focusOfChildComponentChanged(FocusChangeType)
{
    // The argument true counts children, so focus inside a contained component is focus of the
    // box.
    if (hasKeyboardFocus(true))
        focusGainedSteps();
    else
        focusLostSteps();
}

void BoxComponent::focusGainedSteps()
{
    // When the gate refuses, the box is not told and focusSent_ stays as it was; the component is
    // only redrawn.
    if (!pc_ || !box_ || !pc_->focusGained(focusChangedDirectly, this)) {
        repaint();
        return;
    }
    juce::Component::SafePointer<BoxComponent> self(this);
    if (zgetfn(box_, S("focusgained")))
        object_method(box_, S("focusgained"), getView());
    if (!self)
        return;
    // Set even for a box without a focusgained method. focusLostSteps sends focuslost only when
    // this is set, so a refused gain brings no loss message.
    focusSent_ = true;
    // Typing into a text field starts with the text editor (9.154).
}

void BoxComponent::focusLostSteps()
{
    juce::Component::SafePointer<BoxComponent> self(this);
    // Ends an interaction that mouseUp left running because the box asked to keep it, with the
    // same clean-up as there.
    if (currentChild_ && pc_) {
        if (contained_ && !pc_->getLocked())
            contained_->setInterceptsMouseClicks(false, false);
        currentChild_ = nullptr;
        if (object *view = getView())
            object_attr_setchar(view, S("unlockedinteraction"), 0);
        pc_->setCurrentUseBox(nullptr);
    }
    repaint();
    // The flag is cleared before the message goes out, so losing the focus again during the
    // handler does not send it twice.
    if (std::exchange(focusSent_, false) && box_ && zgetfn(box_, S("focuslost")))
        object_method(box_, S("focuslost"), getView());
    (void)self;
}

/* ------------------------------------------------------------ hints */

juce::String BoxComponent::getTooltip()
{
    // An empty string means no tip. Hints appear only in a locked view and only when the box has
    // not disabled them.
    if (!box_ || !pc_ || !pc_->getLocked() || object_attr_getlong(box_, S("hint_disabled")))
        return {};
    const char *hint = jbox_get_hintstring(box_);
    return hint ? juce::String::fromUTF8(hint) : juce::String();
}

int BoxComponent::getDelayBeforeTipAppears()
{
    if (!box_ || !zgetfn(box_, S("gethintdelay")))
        return 0;
    int32_t delay = 0;
    // The box writes its delay through the pointer, so its method must store a 32-bit integer; if
    // it writes nothing, the delay is 0.
    object_method(box_, S("gethintdelay"), &delay);
    return int(delay);
}

juce::Rectangle<int> BoxComponent::setTooltipBounds(juce::Rectangle<int> tip)
{
    const juce::Rectangle<int> b = getScreenBounds();
    // Centred under the box with a gap of half the tip's height. A box at (100, 200) of 80 x 20
    // puts a tip of 40 x 16 at (120, 228).
    return tip.withPosition(b.getX() + b.getWidth() / 2 - tip.getWidth() / 2,
                            b.getY() + b.getHeight() + tip.getHeight() / 2);
}

void BoxComponent::showInletMenu(long inlet, long)
{
    if (object *view = getView())
        PostCircularMenu::showInletMenu(this, view, 0, 0, inlet);
}

} // namespace kiv::view
