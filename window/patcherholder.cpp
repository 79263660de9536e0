// The patcher holder's window and its kernel class; the click screen and
// its count button are in patcherclickscreen.cpp.
#include "window/patcherholder.h"

#include <cmath>

#include "app/KivApplication.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/method_cast.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher_accessors.h"

namespace kiv::window {

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// A null object answers false, so callers can probe an optional message without testing the
// pointer first.
bool has_method(object *o, const char *name)
{
    return o && object_getmethod(o, S(name)) != nullptr;
}

// The corner resizer's square and its inset from the window's corner.
constexpr int kResizerSize = 18;
// Measured to the square's top left corner: 24 less the 18 of its side leaves 6 pixels free at the
// right and bottom.
constexpr int kResizerInset = 24;
constexpr float kCornerRadius = 15.0f;

// Handler option bits.
constexpr int64_t kOptionResizable = 1;
// Tested apart from the resizable bit: options of 5 turn on both, while 4 alone installs the
// aspect constrainer without making the window resizable.
constexpr int64_t kOptionFixedAspect = 4;

} // namespace

void WeakObject::reset(object *o)
{
    weakref_free(ref_);
    ref_ = o ? weakref_new(o) : nullptr;
}

object *WeakObject::get() const
{
    return ref_ ? weakref_get(ref_) : nullptr;
}

// Takes minw, minh, maxw, maxh and returns whole numbers within 0 to kHolderMaxSide, with no
// maximum below its minimum. For example {200, -5, 100, NaN} gives minimums 200 and 0, a maximum
// width raised from 100 to 200, and kHolderMaxSide as the maximum height.
HolderLimits holder_limits(const double in[4])
{
    int v[4];
    for (int i = 0; i < 4; i++) {
        double d = in[i];
        // NaN fails both comparisons in jlimit and would reach lround unchanged, so it is replaced
        // first: no minimum for the first two, the largest side for the others.
        if (std::isnan(d))
            d = i < 2 ? 0 : kHolderMaxSide;
        v[i] = static_cast<int>(std::lround(juce::jlimit(0.0, double(kHolderMaxSide), d)));
    }
    return {v[0], v[1], std::max(v[0], v[2]), std::max(v[1], v[3])};
}

/* -------------------------------------------------------- the windows */

RoundedResizableWindow::RoundedResizableWindow(const juce::String &name, bool addToDesktop)
    : juce::ResizableWindow(name, addToDesktop)
{
    setBackgroundColour(juce::Colours::white.withAlpha(0.4f));
}

void RoundedResizableWindow::paint(juce::Graphics &g)
{
    g.setColour(getBackgroundColor());
    g.fillRoundedRectangle(getLocalBounds().toFloat(), kCornerRadius);
    if (!isFullScreen())
        getLookAndFeel().drawResizableWindowBorder(g, getWidth(), getHeight(), getBorderThickness(),
                                                   *this);
}

void RoundedResizableWindow::resized()
{
    // The base class puts the resizer flush in the corner, so it has to run before the square is
    // moved inwards.
    juce::ResizableWindow::resized();
    if (resizableCorner)
        resizableCorner->setBounds(getWidth() - kResizerInset, getHeight() - kResizerInset,
                                   kResizerSize, kResizerSize);
}

// The base is told not to go on the desktop: a virtual call made while the base is constructed
// cannot reach this class's style flags. The constructor adds the window itself further down.
JPatcherHolderComponent::JPatcherHolderComponent(object *heldview, object *targetview,
                                                 object *handler)
    : RoundedResizableWindow("PatcherHolder", false), heldview_(heldview),
      targetview_(targetview), handler_(handler)
{
    if (kiv::KivApplication::lookAndFeel)
        setLookAndFeel(kiv::KivApplication::lookAndFeel);
    juce::Component *pc = nullptr;
    // pc stays null when the view has no such method; the window then has neither content nor
    // click screen, and the other methods test for that.
    if (has_method(heldview, "patchercomponent"))
        object_method(heldview, S("patchercomponent"), &pc);
    if (pc) {
        clickscreen_ = std::make_unique<PatcherClickScreen>(this, pc, targetview, handler, heldview);
        // Non-owned, because the view keeps its patcher component; false means the window sizes
        // the content and does not fit itself to it.
        setContentNonOwned(pc, false);
    }
    setAlwaysOnTop(true);
    setWantsKeyboardFocus(true);
    addToDesktop(getDesktopWindowStyleFlags());

    if (has_method(handler, "holderoptions")) {
        int64_t options = 0;
        object_method(handler, S("holderoptions"), &options);
        if (options & kOptionResizable)
            setResizable(true, true);
        if (options & kOptionFixedAspect) {
            // Made before the limits are read, since they must go to whichever constrainer is in
            // use. The ratio itself is set later, by setrect, when a size is known.
            constrainer_ = std::make_unique<juce::ComponentBoundsConstrainer>();
            setConstrainer(constrainer_.get());
        }
    }
    if (has_method(handler, "resizelimits")) {
        // The -1 in the first slot marks an answer the handler did not fill in; it then leaves the
        // limits as they are.
        double limits[4] = {-1, 0, 0, 0};
        object_method(handler, S("resizelimits"), limits);
        if (limits[0] != -1) {
            const HolderLimits l = holder_limits(limits);
            if (constrainer_)
                constrainer_->setSizeLimits(l.minw, l.minh, l.maxw, l.maxh);
            else
                setResizeLimits(l.minw, l.minh, l.maxw, l.maxh);
        }
    }
}

JPatcherHolderComponent::~JPatcherHolderComponent()
{
    if (isCurrentlyModal(false))
        exitModalState(0);
    // The screen is a child of the view's patcher component, which outlives
    // this window: left there it would call a freed holder at the next
    // mouse event.
    clickscreen_.reset();
    releasePatcherComponent();
    // The constrainer is a member and is destroyed before the base class destructor runs, so the
    // base must drop its pointer here.
    setConstrainer(nullptr);
    setLookAndFeel(nullptr);
}

// Detaches the content without deleting it. Both the kernel object's free and the destructor call
// it; the second call finds no content and does nothing.
void JPatcherHolderComponent::releasePatcherComponent()
{
    if (getContentComponent())
        setContentNonOwned(nullptr, false);
}

int JPatcherHolderComponent::getDesktopWindowStyleFlags() const
{
    return juce::ResizableWindow::getDesktopWindowStyleFlags() &
           ~(juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasDropShadow);
}

// The held patcher's own colour when it can be read (a result of 0), else half-transparent black.
juce::Colour JPatcherHolderComponent::getBackgroundColor()
{
    if (object *p = patcherview_get_patcher(heldview_)) {
        _jrgba c{0, 0, 0, 0};
        if (jpatcher_get_bgcolor(p, &c) == 0)
            return juce_color_from_jrgba(&c);
    }
    return juce::Colours::black.withAlpha(0.5f);
}

// The rectangle describes the content on the screen, so the window is made larger by its border.
// With a border of 4 on each side, 100, 50, 300 x 200 becomes a window at 96, 46 of 308 x 208.
// Fractions are rounded, and a null rectangle changes nothing.
void JPatcherHolderComponent::setrect(const _jrect *r)
{
    if (!r)
        return;
    const juce::BorderSize<int> b = getBorderThickness();
    const int x = static_cast<int>(std::lround(r->x - b.getLeft()));
    const int y = static_cast<int>(std::lround(r->y - b.getTop()));
    const int w = static_cast<int>(std::lround(r->width + b.getLeftAndRight()));
    const int h = static_cast<int>(std::lround(r->height + b.getTopAndBottom()));
    setBounds(x, y, w, h);
    // The constrainer works on the whole window, so the ratio includes the border: 308 / 208 in
    // that example, not 300 / 200. A height of zero would divide by zero.
    if (constrainer_ && h > 0)
        constrainer_->setFixedAspectRatio(double(w) / double(h));
}

// The inverse of setrect: takes the border off again, so the caller gets the content's rectangle
// in whole numbers.
void JPatcherHolderComponent::getrect(_jrect *r)
{
    if (!r)
        return;
    const juce::BorderSize<int> b = getBorderThickness();
    *r = _jrect{double(getX() + b.getLeft()), double(getY() + b.getTop()),
                double(getWidth() - b.getLeftAndRight()), double(getHeight() - b.getTopAndBottom())};
}

void JPatcherHolderComponent::vis()
{
    if (clickscreen_)
        clickscreen_->clearTracking();
    setVisible(true);
    // hide() takes the window off the desktop, so each showing must put it back, and do so before
    // the focus is grabbed: a component that is not showing cannot take the keyboard.
    addToDesktop(getDesktopWindowStyleFlags());
    grabKeyboardFocus();
    enterModalState(true);
}

void JPatcherHolderComponent::invis()
{
    // The focus leaving a window being hidden is no dismissal.
    const bool was = dismissing_;
    // The old value is restored, not false: when a handler calls this from within dismiss(), the
    // flag must stay up until dismiss() is done.
    dismissing_ = true;
    juce::Component::SafePointer<JPatcherHolderComponent> self(this);
    hide();
    if (self)
        dismissing_ = was;
}

// Both callers raise dismissing_ first, because hiding moves the focus and
// focusOfChildComponentChanged would otherwise start another dismissal.
void JPatcherHolderComponent::hide()
{
    if (isCurrentlyModal(false))
        exitModalState(0);
    if (heldview_)
        patcherview_set_visible(heldview_, 0);
    setVisible(false);
    if (isOnDesktop())
        removeFromDesktop();
}

// Ends the modal state, sends the handler its action if asked, hides the window, then sends
// "showtarget" to the target view. Losing the focus passes true for tellHandler, a click outside
// passes false.
void JPatcherHolderComponent::dismiss(bool tellHandler)
{
    // The handler, the view or the target may free this window: each step
    // checks that it is still there.
    juce::Component::SafePointer<JPatcherHolderComponent> self(this);
    const bool was = dismissing_;
    dismissing_ = true;
    if (isCurrentlyModal(false))
        exitModalState(0);
    if (tellHandler && clickscreen_)
        clickscreen_->sendInvisAction();
    if (!self)
        return;
    object *target = targetview_;
    hide();
    if (self && has_method(target, "showtarget"))
        object_method(target, S("showtarget"));
    if (self)
        dismissing_ = was;
}

bool JPatcherHolderComponent::keyPressed(const juce::KeyPress &key)
{
    // Without a click screen the key counts as unused, and JUCE may offer it elsewhere.
    return clickscreen_ && clickscreen_->keyPressed(key);
}

void JPatcherHolderComponent::focusOfChildComponentChanged(FocusChangeType)
{
    // Only a visible window whose focus has left it and all its children goes on; a move between
    // children still counts as having the focus.
    if (dismissing_ || !isVisible() || hasKeyboardFocus(true))
        return;
    // A press on another of Kiv's windows takes the keyboard before the
    // press itself reaches the modal check: that is a click outside, which
    // dismisses without "invisaction" there.
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() && isCurrentlyModal(false)) {
        juce::Component *under = mouse.getComponentUnderMouse();
        // Returning leaves the dismissal to inputAttemptWhenModal. When no component of Kiv's is
        // under the mouse, as with a press in another application, the code falls through and
        // dismisses here.
        if (under && under != this && !isParentOf(under))
            return;
    }
    dismiss(true);
}

void JPatcherHolderComponent::inputAttemptWhenModal()
{
    dismiss(false);
}

} // namespace kiv::window

/* ====================================================== kernel class */

namespace {

using kiv::window::JPatcherHolderComponent;

// ob must stay first, since object pointers are cast to this struct and back. The component is
// owned: made in jpatcherholder_new and deleted in jpatcherholder_free. The two views are only
// pointed to.
struct t_jpatcherholder {
    object ob;
    void *obex;
    object *heldview;
    object *targetview;
    JPatcherHolderComponent *component;
};

// Null until the class is registered; it also tells jpatcherholder_initclass that its work is
// done.
kivclass *s_class = nullptr;

symbol *S(const char *s)
{
    return gensym(s);
}

// Expects three non-null objects in order: held view, target view, handler. Anything less returns
// null before an object is allocated; further arguments are ignored.
void *jpatcherholder_new(symbol *, long ac, atom *av)
{
    if (ac < 3 || !av || atom_gettype(av) != A_OBJ)
        return nullptr;
    for (int i = 0; i < 3; i++)
        if (atom_gettype(av + i) != A_OBJ || !atom_getobj(av + i))
            return nullptr;
    auto *x = reinterpret_cast<t_jpatcherholder *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->heldview = static_cast<object *>(atom_getobj(av));
    x->targetview = static_cast<object *>(atom_getobj(av + 1));
    // Read before the window takes the patcher component as its content,
    // which sizes it to the still empty window.
    _jrect r{0, 0, 0, 0};
    const bool hasrect = patcherview_get_rect(x->heldview, &r) == 0;
    x->component = new JPatcherHolderComponent(x->heldview, x->targetview,
                                               static_cast<object *>(atom_getobj(av + 2)));
    // Must follow the constructor, which makes the constrainer whose aspect ratio setrect fixes
    // from this size.
    if (hasrect)
        x->component->setrect(&r);
    return x;
}

void jpatcherholder_free(t_jpatcherholder *x)
{
    if (!x->component)
        return;
    x->component->releasePatcherComponent();
    delete x->component;
    x->component = nullptr;
}

void m_vis(t_jpatcherholder *x)
{
    if (x->component)
        x->component->vis();
}

void m_invis(t_jpatcherholder *x)
{
    if (x->component)
        x->component->invis();
}

// Accepted and ignored: the window keeps the name it was constructed with.
void m_settitle(t_jpatcherholder *, symbol *) {}

void m_getrect(t_jpatcherholder *x, _jrect *r)
{
    if (x->component)
        x->component->getrect(r);
}

void m_setrect(t_jpatcherholder *x, const _jrect *r)
{
    if (x->component)
        x->component->setrect(r);
}

// Names the window itself, not the patcher component, so that keys arrive at its keyPressed and go
// on to the click screen.
void m_getdefaultfocuscomponent(t_jpatcherholder *x, juce::Component **out)
{
    if (x->component && out)
        *out = x->component;
}

long m_one(t_jpatcherholder *)
{
    return 1;
}

void m_getcomponentpeer(t_jpatcherholder *x, juce::ComponentPeer **out)
{
    // Null while the window is hidden, because hide() removes it from the desktop and its peer
    // goes with it.
    if (x->component && out)
        *out = x->component->getPeer();
}

} // namespace

// The class is compared before the cast, so null, an object of another class or a call before
// registration gives null. The holder keeps ownership of the window returned.
kiv::window::JPatcherHolderComponent *kiv::window::patcherholder_component(object *holder)
{
    if (!holder || !s_class || object_class(holder) != s_class)
        return nullptr;
    return reinterpret_cast<t_jpatcherholder *>(holder)->component;
}

extern "C" void jpatcherholder_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("jpatcherholder", kiv::as_method(jpatcherholder_new),
                            kiv::as_method(jpatcherholder_free), sizeof(t_jpatcherholder),
                            nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_obexoffset_set(c, static_cast<long>(offsetof(t_jpatcherholder, obex)));
    struct Row {
        const char *name;
        method fn;
    };
    // as_method erases the signatures, which differ from row to row, so a caller must pass exactly
    // the arguments the function behind the name declares.
    const Row direct[] = {
        {"vis", kiv::as_method(m_vis)},
        {"invis", kiv::as_method(m_invis)},
        {"settitle", kiv::as_method(m_settitle)},
        {"getrect", kiv::as_method(m_getrect)},
        {"setrect", kiv::as_method(m_setrect)},
        {"getdefaultfocuscomponent", kiv::as_method(m_getdefaultfocuscomponent)},
        {"paintsbackground", kiv::as_method(m_one)},
        {"getcomponentpeer", kiv::as_method(m_getcomponentpeer)},
    };
    for (const Row &r : direct)
        class_addmethod(c, r.fn, r.name, A_CANT, 0);
    class_register(S("nobox"), c);
    // Set last, once the methods are in place; if class_new fails it stays null and a later call
    // tries again.
    s_class = c;
}
