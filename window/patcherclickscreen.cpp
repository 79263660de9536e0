// The patcher holder's click screen, which turns every gesture over the
// held patcher into a question to the handler, and the count button it
// puts on the tracked box.
#include <cinttypes>
#include <cstdio>

#include "kiv.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"
#include "window/clue.h"
#include "window/keycodes.h"
#include "window/patcherholder.h"

namespace kiv::window {

namespace {

// gensym answers the one symbol for a given text, so symbols can be compared by pointer, as
// mouseMove does with "__track__".
symbol *S(const char *s)
{
    return gensym(s);
}

// Moves this soon after a key press are the pointer settling under a
// keyboard choice, not a new choice.
constexpr juce::uint32 kKeyQuietMs = 100;

// Built on first use and then shared. Captions and count buttons are measured and drawn with this
// same font, so the sizes agree.
const juce::Font &button_font()
{
    static const juce::Font f("Arial", 14.0f, juce::Font::bold);
    return f;
}

// The caption's look: pill colour, padding around the text.
constexpr float kCaptionCorner = 4.0f;
constexpr int kOutlineGrow = 4;

} // namespace

// When set, it replaces the millisecond counter for the key quiet time; when empty, real time is
// used.
std::function<juce::uint32()> PatcherClickScreen::s_clock;

PatcherClickScreen::PatcherClickScreen(JPatcherHolderComponent *holder, juce::Component *pc,
                                       object *targetview, object *handler, object *heldview)
    : targetview_(targetview), holder_(holder), handler_(handler), heldview_(heldview),
      patchercomponent_(pc)
{
    // The screen lies over the whole patcher as its child and takes the mouse itself, while its
    // own child, the count button, can still be clicked.
    setInterceptsMouseClicks(true, true);
    setWantsKeyboardFocus(false);
    if (pc) {
        pc->addComponentListener(this);
        pc->addAndMakeVisible(this);
        setBounds(0, 0, pc->getWidth(), pc->getHeight());
    }
}

PatcherClickScreen::~PatcherClickScreen()
{
    // The button is a child of this screen, so it is destroyed while the screen is still whole.
    // The patcher component may already be gone, in which case there is nothing left to detach
    // from.
    protobutton_.reset();
    if (auto *pc = patchercomponent_.getComponent()) {
        pc->removeComponentListener(this);
        pc->removeChildComponent(this);
    }
}

void PatcherClickScreen::componentBeingDeleted(juce::Component &c)
{
    c.removeComponentListener(this);
}

void PatcherClickScreen::clearTracking()
{
    // These go together, because paint and mouseMove read them as one state. mousetarget_ is left
    // alone, so a press already passed to a box still gets its drag and release.
    hovertarget_ = nullptr;
    trackcaption_ = nullptr;
    trackedbox_ = nullptr;
    protobutton_.reset();
}

void PatcherClickScreen::callHandler(object *box, const char *selector, const atom *extra,
                                     atom *result)
{
    // Set first, so a handler that is gone or lacks the method reads as the number 0, which
    // callers take as no answer.
    atom_setlong(result, 0);
    object *h = handler_.get();
    if (!h || !object_getmethod(h, S(selector)))
        return;
    atom av[4];
    // The handler gets the target view, the held view and the box, then the optional extra value:
    // three arguments, or four for a key.
    atom_setobj(av, targetview_);
    atom_setobj(av + 1, heldview_);
    atom_setobj(av + 2, box);
    long ac = 3;
    if (extra)
        av[ac++] = *extra;
    // The handler may tear down the holder and this screen with it. Code that goes on using
    // members after a call therefore checks a SafePointer first.
    object_method_typed(h, S(selector), ac, av, result);
}

void PatcherClickScreen::sendInvisAction()
{
    object *h = handler_.get();
    if (h && object_getmethod(h, S("invisaction")))
        object_method(h, S("invisaction"));
}

kiv::view::BoxComponent *PatcherClickScreen::boxUnderMouse()
{
    // A fresh look under the mouse ends any background drag. mouseDown sets the flag again
    // afterwards if the press hit no box.
    dragging_ = false;
    juce::Component *top = getTopLevelComponent();
    const juce::Point<int> at =
        top->getLocalPoint(nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt());
    // The screen covers everything, so the hit test would find only the screen itself. It is made
    // transparent for the lookup and restored straight after, while its children stay hittable, so
    // a pointer over the count button finds no box.
    setInterceptsMouseClicks(false, true);
    juce::Component *c = top->getComponentAt(at);
    setInterceptsMouseClicks(true, true);
    return dynamic_cast<kiv::view::BoxComponent *>(c);
}

void PatcherClickScreen::dismissByPress()
{
    holder_->dismiss(true);
    // The window under the press is gone before its release: the server
    // sends the release nowhere, and the pointer would count as held until
    // the next press, every move a drag.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons();
}

void PatcherClickScreen::giveHolderFocus()
{
    // The focus counts as held when a child of the holder has it, so a field being edited inside
    // is not disturbed.
    if (holder_ && !holder_->hasKeyboardFocus(true))
        holder_->grabKeyboardFocus();
}

bool PatcherClickScreen::isLiveBoxOfHeldPatcher(object *o) const
{
    // Compared by address only: an answer that is not a box is never read.
    auto *p = reinterpret_cast<_jpatcher *>(patcherview_get_patcher(heldview_));
    if (!o || !p || !p->p_boxes)
        return false;
    // An element with its marked flag set does not count, even when its address matches.
    for (linklistelem *e = p->p_boxes->head; e; e = e->next)
        if (e->thing == o && !e->marked)
            return true;
    return false;
}

void PatcherClickScreen::mouseMove(const juce::MouseEvent &e)
{
    const juce::uint32 now = s_clock ? s_clock() : juce::Time::getMillisecondCounter();
    const juce::Point<int> at = e.getScreenPosition();
    // Events can arrive without the pointer having moved; those must not undo a choice made by
    // key.
    if (at == lastmouse_)
        return;
    lastmouse_ = at;
    // keyseen_ is needed because lastkeytime_ means nothing before the first key. The unsigned
    // subtraction stays right when the counter wraps: a key at 0xFFFFFFF0 and a move at 0x10 are
    // 32 ms apart, so the move is ignored.
    if (keyseen_ && now - lastkeytime_ < kKeyQuietMs)
        return;
    juce::Component::SafePointer<PatcherClickScreen> self(this);
    kiv::view::BoxComponent *bc = boxUnderMouse();
    if (bc) {
        atom r;
        callHandler(static_cast<object *>(bc->getObject()), "trackaction", nullptr, &r);
        if (!self)
            return;
        // A symbol becomes the caption. Any other answer becomes the empty symbol, which is not
        // null, so the box is still tracked.
        trackcaption_ = atom_gettype(&r) == A_SYM ? atom_getsym(&r) : S("");
        // With this answer the box handles the hover itself: it gets the move in its own
        // coordinates and is remembered for a later mouseExit. The null caption keeps it from
        // being tracked here.
        if (trackcaption_ == S("__track__")) {
            bc->mouseMove(e.getEventRelativeTo(bc));
            if (!self)
                return;
            trackcaption_ = nullptr;
            hovertarget_ = bc;
        }
        setMouseCursor(bc->getMouseCursor());
    } else {
        setMouseCursor(juce::MouseCursor::NormalCursor);
    }
    // The box that was getting the moves has been left, so it is sent the exit it would otherwise
    // miss, and its clue is cleared.
    if (auto *h = hovertarget_.getComponent(); h && h != bc) {
        h->mouseExit(e.getEventRelativeTo(h));
        if (!self)
            return;
        hovertarget_ = nullptr;
        jclue_clear();
    }
    object *box = bc && trackcaption_ ? static_cast<object *>(bc->getObject()) : nullptr;
    // The handler is asked for a count and the screen is redrawn only when the tracked box
    // changes, not on every move.
    if (box != trackedbox_) {
        assignTrackingBox(box);
        repaint();
    }
}

void PatcherClickScreen::assignTrackingBox(object *box)
{
    // The old button belongs to the previous box, so it goes first. The new box is recorded even
    // when the patcher has no component for it; it then just gets no button.
    protobutton_.reset();
    trackedbox_ = box;
    auto *pc = dynamic_cast<kiv::view::PatcherComponent *>(patchercomponent_.getComponent());
    if (!pc || !box)
        return;
    if (pc->boxComponentFromBox(box))
        makePrototypeButton();
}

void PatcherClickScreen::makePrototypeButton()
{
    if (!trackedbox_)
        return;
    auto *pc = dynamic_cast<kiv::view::PatcherComponent *>(patchercomponent_.getComponent());
    auto *bc = pc ? dynamic_cast<kiv::view::BoxComponent *>(pc->boxComponentFromBox(trackedbox_))
                  : nullptr;
    if (!bc)
        return;
    juce::Component::SafePointer<PatcherClickScreen> self(this);
    atom r;
    callHandler(trackedbox_, "specialcount", nullptr, &r);
    if (!self)
        return;
    // An answer that is not a whole number counts as 0, and 0 means no button.
    const int64_t count = atom_gettype(&r) == A_LONG ? atom_getlong(&r) : 0;
    if (!count)
        return;
    protobutton_ = std::make_unique<PrototypeButtonComponent>(bc, count, this);
    addAndMakeVisible(*protobutton_);
    protobutton_->updateComponentBounds();
}

void PatcherClickScreen::mouseDown(const juce::MouseEvent &e)
{
    kiv::view::BoxComponent *bc = boxUnderMouse();
    // A press on the background moves the whole holder, as a title bar would. A press on a box is
    // the handler's to decide.
    if (!bc) {
        giveHolderFocus();
        if (holder_)
            dragger_.startDraggingComponent(holder_, e.getEventRelativeTo(holder_));
        dragging_ = true;
        return;
    }
    askAboutPress(bc, e, false);
}

// The handler's answer picks the outcome: -1 passes the press on to the box, 1 dismisses the
// holder, and anything else, including no answer, swallows the press.
void PatcherClickScreen::askAboutPress(kiv::view::BoxComponent *bc, const juce::MouseEvent &e,
                                       bool doubleclick)
{
    juce::Component::SafePointer<PatcherClickScreen> self(this);
    atom r;
    callHandler(static_cast<object *>(bc->getObject()),
                doubleclick ? "doubleclickaction" : "clickaction", nullptr, &r);
    if (!self)
        return;
    const atom_long answer = atom_gettype(&r) == A_LONG ? atom_getlong(&r) : 0;
    if (answer == -1) {
        // The box may delete itself, or this screen, while it handles the press. The SafePointer
        // then leaves mousetarget_ null instead of dangling.
        juce::Component::SafePointer<juce::Component> target(bc);
        if (doubleclick)
            bc->mouseDoubleClick(e.getEventRelativeTo(bc));
        else
            bc->mouseDown(e.getEventRelativeTo(bc));
        if (!self)
            return;
        // From here mouseDrag and mouseUp go to this box until the button is released, even when
        // the pointer leaves it.
        mousetarget_ = target;
        giveHolderFocus();
    } else if (answer == 1 && holder_) {
        dismissByPress();
    }
}

void PatcherClickScreen::mouseDrag(const juce::MouseEvent &e)
{
    if (auto *t = mousetarget_.getComponent()) {
        juce::Component::SafePointer<PatcherClickScreen> self(this);
        t->mouseDrag(e.getEventRelativeTo(t));
        // Tested again because the drag may have deleted the box or the screen.
        if (self && mousetarget_)
            setMouseCursor(mousetarget_->getMouseCursor());
    } else if (dragging_ && holder_) {
        dragger_.dragComponent(holder_, e.getEventRelativeTo(holder_), nullptr);
    }
}

void PatcherClickScreen::mouseUp(const juce::MouseEvent &e)
{
    if (auto *t = mousetarget_.getComponent()) {
        // Cleared before the call, so no member is touched after the box has handled the release,
        // whatever that release closes.
        mousetarget_ = nullptr;
        t->mouseUp(e.getEventRelativeTo(t));
    }
}

void PatcherClickScreen::mouseDoubleClick(const juce::MouseEvent &e)
{
    kiv::view::BoxComponent *bc = boxUnderMouse();
    if (bc)
        askAboutPress(bc, e, true);
    else
        giveHolderFocus();
}

bool PatcherClickScreen::keyPressed(const juce::KeyPress &key)
{
    // Starts the quiet time during which mouseMove ignores the pointer.
    lastkeytime_ = s_clock ? s_clock() : juce::Time::getMillisecondCounter();
    keyseen_ = true;
    const bool tab = key.getKeyCode() == juce::KeyPress::tabKey;
    // Tab drops the count button before the handler is asked, whatever it then answers.
    if (tab)
        protobutton_.reset();
    juce::Component::SafePointer<PatcherClickScreen> self(this);
    atom code, r;
    atom_setlong(&code, kiv_keycode_from_juce_keycode(key.getKeyCode()));
    callHandler(trackedbox_, "keyaction", &code, &r);
    // The screen is gone, so the key is reported as used and goes no further.
    if (!self)
        return true;
    // An object answer moves the tracking to that box, so the handler decides where a key leads.
    // The caption is asked for separately, because trackaction is only sent for the mouse.
    if (atom_gettype(&r) == A_OBJ) {
        auto *o = static_cast<object *>(atom_getobj(&r));
        // Only a live box of this patcher may become the tracked box.
        if (o == trackedbox_ || !isLiveBoxOfHeldPatcher(o))
            return false;
        assignTrackingBox(o);
        if (!self)
            return true;
        hovertarget_ = nullptr;
        atom c;
        callHandler(o, "caption", nullptr, &c);
        if (!self)
            return true;
        // Unlike in mouseMove, an answer that is not a symbol gives no caption here; the box is
        // still tracked and outlined.
        trackcaption_ = atom_gettype(&c) == A_SYM ? atom_getsym(&c) : nullptr;
        repaint();
        return true;
    }
    if (atom_gettype(&r) == A_LONG) {
        // 1 dismisses the holder. With any other number, including the 0 of a missing handler, Tab
        // clears the tracking and the key is reported as unused.
        if (atom_getlong(&r) == 1) {
            if (holder_)
                holder_->dismiss(true);
            return true;
        }
        if (tab) {
            hovertarget_ = nullptr;
            trackcaption_ = nullptr;
            trackedbox_ = nullptr;
            repaint();
        }
    }
    return false;
}

void PatcherClickScreen::paint(juce::Graphics &g)
{
    if (!trackedbox_)
        return;
    _jrect r{0, 0, 0, 0};
    // A nonzero result means the rectangle could not be read, so nothing is drawn.
    if (jbox_get_patching_rect(trackedbox_, &r) != 0)
        return;
    const juce::Rectangle<float> box(float(r.x), float(r.y), float(r.width), float(r.height));
    g.setColour(juce::Colours::white);
    // The outline stands 4 units off each side: a 100 by 20 box at (50, 40) gets one of 108 by 28
    // at (46, 36).
    g.drawRoundedRectangle(box.expanded(float(kOutlineGrow)), kCaptionCorner, 2.0f);
    if (!trackcaption_ || !trackcaption_->name)
        return;
    const juce::Font &f = button_font();
    const juce::String text = juce::String::fromUTF8(trackcaption_->name);
    const float w = f.getStringWidthFloat(text);
    const float cx = box.getX() + box.getWidth() / 2;
    g.setColour(juce::Colours::black.withAlpha(0.75f));
    // The pill is set under the middle of the box. For that same box and a text 60 wide, cx is
    // 100, the pill runs from x 67 to 137 with its top at 62, and the text starts at (72, 64).
    g.fillRoundedRectangle(cx - w / 2 - 3, box.getBottom() + 2, w + 10, f.getHeight() + 3,
                           kCaptionCorner);
    g.setColour(juce::Colours::white);
    g.setFont(f);
    g.drawText(text, juce::roundToInt(cx - w / 2 + 2), juce::roundToInt(box.getBottom() + 4),
               juce::roundToInt(w + 4), juce::roundToInt(f.getHeight()),
               juce::Justification::centredLeft, false);
}

void PatcherClickScreen::componentMovedOrResized(juce::Component &c, bool, bool resized)
{
    if (&c != patchercomponent_.getComponent())
        return;
    // The screen is a child of the patcher component, so it stays at 0, 0 and only copies the
    // size.
    setBounds(0, 0, c.getWidth(), c.getHeight());
    // A pure move does not concern the handler; only a new size is sent, as two floats.
    if (!resized)
        return;
    object *h = handler_.get();
    if (!h || !object_getmethod(h, S("resizeaction")))
        return;
    atom av[2];
    atom_setfloat(av, c.getWidth());
    atom_setfloat(av + 1, c.getHeight());
    atom r;
    object_method_typed(h, S("resizeaction"), 2, av, &r);
}

void PatcherClickScreen::prototypeButtonClickedFor(juce::Component *boxcomponent)
{
    auto *bc = dynamic_cast<kiv::view::BoxComponent *>(boxcomponent);
    // Tracking is cleared before the handler is asked, so the outline and caption of the clicked
    // box are already dropped when it acts.
    trackcaption_ = nullptr;
    trackedbox_ = nullptr;
    // The button is in its own mouse-up: it goes once that returns.
    if (protobutton_)
        juce::MessageManager::callAsync(
            [doomed = std::shared_ptr<PrototypeButtonComponent>(protobutton_.release())] {});
    if (!bc)
        return;
    // protobutton_ no longer owns the button here, so a handler that tears down this screen does
    // not delete the button in the middle of its own mouse-up.
    juce::Component::SafePointer<PatcherClickScreen> self(this);
    atom r;
    callHandler(static_cast<object *>(bc->getObject()), "specialclick", nullptr, &r);
    if (self && atom_gettype(&r) == A_LONG && atom_getlong(&r) != 0)
        repaint();
}

/* ------------------------------------------------------ count button */

PrototypeButtonComponent::PrototypeButtonComponent(kiv::view::BoxComponent *box, int64_t count,
                                                   PatcherClickScreen *clickscreen)
    : ZoomableComponent(box->getZoomController()), box_(box), clickscreen_(clickscreen),
      count_(count)
{
    // The longest 64-bit number takes 20 characters with its sign, so 32 bytes are enough.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(count));
    textwidth_ = button_font().getStringWidth(buf);
    textheight_ = juce::roundToInt(button_font().getHeight());
    shadow_.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 2, {}));
    setComponentEffect(&shadow_);
    // Listening to the box lets the button follow it when it moves or changes size.
    box->addComponentListener(this);
    setInterceptsMouseClicks(true, true);
}

PrototypeButtonComponent::~PrototypeButtonComponent()
{
    // The box can be deleted before its button, so it is only unhooked while it still exists.
    if (auto *b = box_.getComponent())
        b->removeComponentListener(this);
    // shadow_ is a member, so the component lets go of it before it is destroyed.
    setComponentEffect(nullptr);
}

void PrototypeButtonComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    double bx = 0, by = 0, bw = 0, bh = 0;
    if (auto *b = dynamic_cast<kiv::view::BoxComponent *>(box_.getComponent()))
        b->getBoundsCanvasRelative(bx, by, bw, bh);
    // The button is centred on the middle of the box's top edge. A box at (100, 50), 80 wide, with
    // a text of 16 by 14 gives a button of 30 by 20 at (125, 40), half above the edge.
    w = textwidth_ + 14;
    h = textheight_ + 6;
    x = bx + bw / 2 - w / 2;
    y = by - h / 2;
}

void PrototypeButtonComponent::componentMovedOrResized(juce::Component &, bool, bool)
{
    updateComponentBounds();
}

void PrototypeButtonComponent::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    // The same padding as in getBoundsCanvasRelative; if the two differed, the ellipse would no
    // longer fill the button's bounds.
    const float w = float(textwidth_ + 14), h = float(textheight_ + 6);
    juce::AffineTransform at = t;
    // The shift of 1, 1 is applied before t, so the pressed look scales with the zoom.
    if (pressed_)
        at = juce::AffineTransform::translation(1, 1).followedBy(t);
    g.addTransform(at);
    g.setColour(hovered_ ? fill_.darker(0.4f) : fill_);
    g.fillEllipse(0, 0, w, h);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(count_));
    g.setColour(juce::Colours::white);
    g.setFont(button_font());
    g.drawText(buf, juce::Rectangle<float>(0, 0, w, h), juce::Justification::centred, false);
}

void PrototypeButtonComponent::mouseEnter(const juce::MouseEvent &)
{
    hovered_ = true;
    repaint();
    jclue_writemessage("objectpalette", "protobutton");
}

void PrototypeButtonComponent::mouseExit(const juce::MouseEvent &)
{
    hovered_ = false;
    repaint();
    jclue_clear();
}

void PrototypeButtonComponent::mouseDown(const juce::MouseEvent &)
{
    pressed_ = true;
    repaint();
}

void PrototypeButtonComponent::mouseUp(const juce::MouseEvent &e)
{
    pressed_ = false;
    repaint();
    // Only a press and release without a drag, ending on the button, counts as a click. The call
    // comes last because the click screen gives the button up for deletion in it.
    if (e.mouseWasClicked() && contains(e.getPosition()) && clickscreen_)
        clickscreen_->prototypeButtonClickedFor(box_.getComponent());
}

} // namespace kiv::window
