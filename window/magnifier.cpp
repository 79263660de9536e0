// The magnifier: its kernel class, its window and its settings button.
#include "window/magnifier.h"

#include <cmath>
#include <cstdlib>

#include "app/quit.h"
#include "app/startup.h"
#include "files/translation_string.h"
#include "kernel/sysmem.h"
#include "kernel/attr.h"
#include "kernel/method_cast.h"
#include "kernel/weakref.h"
#include "patcher/attrcolor.h"
#include "patcher/jpatcher_accessors.h"
#include "view/patchercomponent.h"
#include "window/displays.h"

namespace kiv::window {

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// A null handle stands for "no view", so callers can ask before a patcher has been chosen or after
// the handles were reset.
object *weak_get(weakref *r)
{
    return r ? weakref_get(r) : nullptr;
}

// Points a handle at another object, or at none. It replaces only the handle: the object watched
// before is left alive, and freeing it is the caller's business.
void weak_reset(weakref *&r, object *o)
{
    weakref_free(r);
    r = o ? weakref_new(o) : nullptr;
}

// Window-manager style bits of the magnifier: it never takes the keyboard.
constexpr int kIgnoresKeyPresses = juce::ComponentPeer::windowIgnoresKeyPresses;
constexpr int kStartSize = 200;
constexpr int kStartXY = 100;
// The lens circle's inset from the window's square.
constexpr float kLensInset = 5.0f;
// The tolerance used when the curved lens and handle outlines are flattened to lines for a hit
// test.
constexpr float kPathTolerance = 1.0f;
// Where a window placed right of the mouse would leave the display, it
// goes this many widths left of the display's right edge instead.
constexpr int kEdgeSlack = 25;

// True while synchronizeAttr copies a value. The copy can make the receiving view send its own
// notice, which comes back through notify; without this flag the two views could set each other in
// turn without end.
bool s_inside_synchronize = false;

} // namespace

// In UnderLens mode the window is centred on m: a 200 by 200 window for m = (500, 400) starts at
// (400, 300). In the other modes it keeps that height but starts one window width right of m, here
// at (700, 300), so it doesn't cover what it magnifies.
juce::Point<int> magnifier_position(juce::Point<int> m, juce::Point<int> size, int mode,
                                    juce::Rectangle<int> mainuser)
{
    const int w = size.x, h = size.y;
    if (mode == PatcherMagnifierComponent::UnderLens)
        return {m.x - w / 2, m.y - h / 2};
    int x = m.x + w;
    if (mainuser.getRight() < m.x + w - kEdgeSlack)
        x = mainuser.getRight() - 3 * w;
    return {x, m.y - h / 2};
}

juce::Rectangle<int> magnifier_settings_bounds(int width, int height)
{
    const double hw = width / 2.0, hh = height / 2.0;
    const double d = std::sqrt(hh * hh + hw * hw) - hw;
    const int l = static_cast<int>(std::lround(std::sqrt(d * d / 2)));
    return {width - l, height - l, l / 2, l / 2};
}

/* ---------------------------------------------------- settings button */

void SettingsButtonComponent::mouseDown(const juce::MouseEvent &)
{
    if (listener_)
        listener_->settingsButtonClicked();
}

void SettingsButtonComponent::paint(juce::Graphics &g)
{
    const float w = float(getWidth()), h = float(getHeight());
    g.setGradientFill(juce::ColourGradient(juce::Colours::white, 0, 0, juce::Colours::lightgrey, 0,
                                           h, false));
    g.fillRoundedRectangle(0, 0, w, h, 3.0f);
    g.setColour(juce::Colours::black);
    g.drawRoundedRectangle(0, 0, w, h, 3.0f, 1.0f);
    juce::Path arrow;
    // A downward triangle in fractions of the button's size, so it scales with the button.
    arrow.addTriangle(0.2f * w, 0.3f * h, 0.8f * w, 0.3f * h, 0.5f * w, 0.7f * h);
    g.fillPath(arrow);
}

/* ------------------------------------------------------------- window */

std::function<juce::uint32()> PatcherMagnifierComponent::s_clock;
// When set, it stands in for the desktop. toggle calls it with true on showing and false on
// hiding, adds no native window and no global mouse listener, and the steps that read the real
// mouse position return early.
std::function<void(PatcherMagnifierComponent &, bool)> PatcherMagnifierComponent::s_desktop;

PatcherMagnifierComponent::PatcherMagnifierComponent(object *owner) : owner_(owner)
{
    // The view attributes kept equal between the source view and the floating one; synchronizeAttr
    // ignores a name that isn't listed here.
    for (const char *n : {"presentation", "locked", "selectedboxes", "selectedlines"})
        syncattributes_.add(S(n));
    settings_ = std::make_unique<SettingsButtonComponent>(this);
    addAndMakeVisible(*settings_);
    lens_ = std::make_unique<ClippedToPathComponent>();
    addAndMakeVisible(*lens_);
    setOpaque(false);
    setAlwaysOnTop(true);
    setWantsKeyboardFocus(false);
    // This comes last because setting the size calls resized(), which uses both lens_ and
    // settings_.
    setBounds(kStartXY, kStartXY, kStartSize, kStartSize);
}

PatcherMagnifierComponent::~PatcherMagnifierComponent()
{
    // Hiding first removes the global mouse listener and the native window; the desktop would
    // otherwise keep a pointer to a destroyed component.
    if (shown_)
        toggle();
    freePatcherview();
    lens_.reset();
    // The handles go last, since freePatcherview finds the views through them.
    weakref_free(sourceview_);
    weakref_free(floatingview_);
}

object *PatcherMagnifierComponent::getSourceView() const
{
    return weak_get(sourceview_);
}

object *PatcherMagnifierComponent::getFloatingView() const
{
    return weak_get(floatingview_);
}

// Values outside UnderCursor to UnderLens are dropped, and so is the mode already in force. A new
// mode takes effect at once on a shown magnifier; a hidden one just remembers it.
void PatcherMagnifierComponent::setMode(int mode)
{
    if (mode < UnderCursor || mode > UnderLens || mode == mode_)
        return;
    mode_ = mode;
    updateWithCurrentPosition();
}

// Shows or hides the window. shown_ changes first because updateWithCurrentPosition does nothing
// while it is false. On showing, the window is placed before it joins the desktop, so it opens in
// its final spot, and the lens attaches only once there is a native window to attach to.
void PatcherMagnifierComponent::toggle()
{
    if (!shown_) {
        shown_ = true;
        setVisible(true);
        positionMagnifier();
        if (s_desktop) {
            s_desktop(*this, true);
        } else {
            addToDesktop(kIgnoresKeyPresses);
            lens_->attachPeer();
            juce::Desktop::getInstance().addGlobalMouseListener(this);
        }
        updateWithCurrentPosition();
    } else {
        shown_ = false;
        stopTimer();
        if (s_desktop) {
            s_desktop(*this, false);
        } else {
            juce::Desktop::getInstance().removeGlobalMouseListener(this);
            if (isOnDesktop())
                removeFromDesktop();
        }
        setVisible(false);
        freePatcherview();
        // With no source remembered, the next showing picks its first patcher at once and doesn't
        // wait for the pointer to rest.
        source_ = nullptr;
        pending_ = nullptr;
    }
}

// Uses the first area that displays() reports, so the list must hold at least one entry.
void PatcherMagnifierComponent::positionMagnifier()
{
    if (s_desktop)
        return;
    const juce::Point<int> m =
        juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    const DisplayList list = displays();
    setTopLeftPosition(
        magnifier_position(m, {getWidth(), getHeight()}, mode_, list.areas.front().user));
}

// Samples the point the mode magnifies: the window's own centre in UnderLens mode, otherwise the
// mouse.
void PatcherMagnifierComponent::updateWithCurrentPosition()
{
    if (!shown_ || s_desktop)
        return;
    juce::Point<int> p;
    if (mode_ == UnderLens)
        p = localPointToGlobal(juce::Point<int>(getWidth() / 2, getHeight() / 2));
    else
        p = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    updateWithScreenPosition(p);
}

// Finds the frontmost component at screen point p, walking the top-level windows from the last,
// which is the topmost, to the first. The magnifier's window, its lens and the lens's content are
// skipped, or the magnifier would find itself. A window with no component at p lets the search go
// on to those behind it.
juce::Component *PatcherMagnifierComponent::findComponentAt(juce::Point<int> p)
{
    auto &desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        juce::Component *c = desktop.getComponent(i);
        if (!c || !c->isVisible() || c == this || c == lens_.get() ||
            lens_->isComponentContentComponentOrHolderComponent(c))
            continue;
        // The windows' own hit test would count the magnifier's window over
        // them: the test stays inside each component, as if the magnifier
        // were transparent to it.
        const juce::Point<int> local = c->getLocalPoint(nullptr, p);
        if (c->getLocalBounds().contains(local))
            if (juce::Component *found = c->getComponentAt(local))
                return found;
    }
    return nullptr;
}

void PatcherMagnifierComponent::updateWithScreenPosition(juce::Point<int> p)
{
    chooseFor(findComponentAt(p), p);
}

// Decides what the lens shows for component c at screen point p. The same patcher as before is
// just recentred. Another one must have a usable view, an owner that allows magnifying, if it has
// an owner, and a toolbar id; then the floating view is rebuilt for it. Each refusal returns early
// and leaves the present source and floating view as they were.
void PatcherMagnifierComponent::chooseFor(juce::Component *c, juce::Point<int> p)
{
    if (!c)
        return;
    lastpoint_ = p;
    juce::Component *source = source_.getComponent();
    // A hit on the source itself goes straight to recentring, because the walk below starts at the
    // parent and would not find it.
    if (c != source || !source) {
        kiv::view::PatcherComponent *outer = nullptr;
        // The walk doesn't stop at the first match, so a patcher shown inside another one resolves
        // to the outermost.
        for (juce::Component *a = c->getParentComponent(); a; a = a->getParentComponent())
            if (auto *pc = dynamic_cast<kiv::view::PatcherComponent *>(a))
                outer = pc;
        if (!outer)
            return;
        if (outer != source) {
            object *view = outer->getView();
            if (!view || view == getFloatingView())
                return;
            if (auto *owner = static_cast<object *>(object_attr_getobj(view, S("owner")))) {
                if (!object_getmethod(owner, S("allowmagnifier")))
                    return;
                // Starts at 0, so a method that leaves the result untouched counts as a refusal.
                int64_t allow = 0;
                object_method(owner, S("allowmagnifier"), &allow);
                if (!allow)
                    return;
            }
            symbol *tid = object_attr_getsym(view, S("toolbarid"));
            if (!tid || tid == S(""))
                return;
            // Switching patchers waits for the pointer to rest over the
            // new one; the first choice is made at once.
            if (source) {
                const juce::uint32 now = s_clock ? s_clock() : juce::Time::getMillisecondCounter();
                // A new candidate restarts the wait, so sweeping across several patchers switches
                // to none of them on the way.
                if (pending_.getComponent() != outer) {
                    pending_ = outer;
                    pendingsince_ = now;
                    if (!s_clock)
                        startTimer(int(kSwitchRestMs));
                    return;
                }
                // The unsigned difference stays right when the millisecond counter wraps: from
                // 4294967291 to 5 it gives 10.
                if (now - pendingsince_ < kSwitchRestMs)
                    return;
            }
            pending_ = nullptr;
            stopTimer();
            // source_ must be set before the next steps, since centerMagnifierOnPosition returns
            // without one. Attributes are copied last, when both views exist.
            source_ = outer;
            createPatcherview(outer);
            centerMagnifierOnPosition(p);
            synchronizeAttributes();
            return;
        }
    }
    // The pointer is back over the current patcher, so a switch that was waiting is forgotten.
    pending_ = nullptr;
    centerMagnifierOnPosition(p);
}

void PatcherMagnifierComponent::timerCallback()
{
    stopTimer();
    if (pending_ && shown_)
        chooseFor(pending_.getComponent(), lastpoint_);
}

// Builds a second view of the patcher behind sourcecomponent and puts its component into the lens.
// The old floating view is freed first, so a component without a patcher leaves the lens empty.
void PatcherMagnifierComponent::createPatcherview(juce::Component *sourcecomponent)
{
    freePatcherview();
    auto *pc = dynamic_cast<kiv::view::PatcherComponent *>(sourcecomponent);
    object *sourceview = pc ? pc->getView() : nullptr;
    object *patcher = sourceview ? patcherview_get_patcher(sourceview) : nullptr;
    if (!patcher)
        return;
    atom av[2];
    atom_setobj(av, patcher);
    atom_setsym(av + 1, S(""));
    auto *fv = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, av));
    weak_reset(sourceview_, sourceview);
    if (fv) {
        weak_reset(floatingview_, fv);
        juce::Component *fpc = nullptr;
        object_method(fv, S("patchercomponent"), &fpc);
        if (auto *f = dynamic_cast<kiv::view::PatcherComponent *>(fpc)) {
            f->getViewport()->setConstrainViewPosition(false);
            object_attr_setchar(fv, S("enablehscroll"), 0);
            object_attr_setchar(fv, S("enablevscroll"), 0);
            lens_->setContentComponent(f);
            if (auto *shown = f->getViewport()->getViewedComponent())
                shown->setWantsKeyboardFocus(false);
            // Neither the floating patcher nor its canvas may take the keyboard focus from the
            // window being edited.
            f->setWantsKeyboardFocus(false);
        }
        patcherview_set_visible(fv, 1);
    }
    // Setting these runs set_view, which attaches the kernel object to both views. That attachment
    // is what brings their notices to notify.
    object_attr_setobj(owner_, S("patcherview"), sourceview);
    object_attr_setobj(owner_, S("floatingpatcherview"), fv);
}

// Takes the floating view out of the lens and frees it, unless it is beingfreed, whose own free is
// already running. Safe to repeat: with no floating view it only clears the owner's attributes.
void PatcherMagnifierComponent::freePatcherview(object *beingfreed)
{
    object *fv = getFloatingView();
    // Detaching from an object in the middle of its own free notice is
    // left to the kernel, which forgets its clients itself.
    if (owner_) {
        // With this handle empty, set_view no longer recognises the object as the source view and
        // skips the detach.
        if (beingfreed && beingfreed == getSourceView())
            weak_reset(sourceview_, nullptr);
        // Cleared while the handles still resolve, because set_view detaches only from a view it
        // can match against them.
        object_attr_setobj(owner_, S("patcherview"), nullptr);
        object_attr_setobj(owner_, S("floatingpatcherview"), nullptr);
    }
    if (!fv)
        return;
    // The lens lets go of the component before the view that supplied it is freed.
    lens_->setContentComponent(nullptr);
    weak_reset(floatingview_, nullptr);
    weak_reset(sourceview_, nullptr);
    if (fv != beingfreed)
        object_free(fv);
    repaint();
}

// Moves the floating view so that the canvas point under screen point p lies in its middle. It
// does nothing once the source component or its view is gone.
void PatcherMagnifierComponent::centerMagnifierOnPosition(juce::Point<int> p)
{
    object *sv = getSourceView(), *fv = getFloatingView();
    if (!source_ || !sv)
        return;
    const int w = getWidth(), h = getHeight();
    _jrect v{0, 0, 0, 0};
    patcherview_get_rect(sv, &v);
    if (fv) {
        // Widens the span past the source view so points near its edges can be centred too. A 200
        // by 200 window over an 800 by 600 view gives -100, -100, 1000, 800.
        double span[4] = {-w / 2.0, -h / 2.0, v.width + w, v.height + h};
        object_attr_setdouble_array(fv, S("minimumviewspan"), 4, span);
    }
    double cx = 0, cy = 0;
    // The screen coordinates travel as pointer-sized integers, and the canvas position comes back
    // through the two doubles.
    object_method(sv, S("screentocanvas"), reinterpret_cast<void *>(intptr_t(p.x)),
                  reinterpret_cast<void *>(intptr_t(p.y)), &cx, &cy);
    const int hw = w / 2, hh = h / 2;
    if (fv) {
        // Asks for a piece of canvas half the window's size, centred on the point: for a 200 by
        // 200 window and canvas point (300, 200) that is 100 by 100 at (250, 150).
        const _jrect r{cx - hw / 2.0, cy - hh / 2.0, double(hw), double(hh)};
        object_attr_set_rect(fv, S("visiblecanvasrect"), &r);
    }
    repaint();
}

// Copies one listed attribute from the source view to the floating view, or back when fromSource
// is false. Both views must be alive.
void PatcherMagnifierComponent::synchronizeAttr(symbol *name, bool fromSource)
{
    if (s_inside_synchronize || !syncattributes_.contains(name))
        return;
    object *sv = getSourceView(), *fv = getFloatingView();
    if (!sv || !fv)
        return;
    object *from = fromSource ? sv : fv, *to = fromSource ? fv : sv;
    s_inside_synchronize = true;
    long ac = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(from, name, &ac, &av) == 0) {
        // The atoms read from one view belong to this function, so they are released after the
        // other view has been set.
        object_attr_setvalueof(to, name, ac, av);
        if (av)
            sysmem_freeptr(av);
    }
    s_inside_synchronize = false;
}

void PatcherMagnifierComponent::synchronizeAttributes()
{
    for (symbol *n : syncattributes_)
        synchronizeAttr(n, true);
}

// Handles notices from the two views. A null sender is refused first, because it would otherwise
// equal a view that is gone.
void PatcherMagnifierComponent::notify(object *sender, symbol *msg, void *data)
{
    object *sv = getSourceView(), *fv = getFloatingView();
    if (!sender || (sender != sv && sender != fv))
        return;
    if (msg == S("attr_modified") && data) {
        auto *name = static_cast<symbol *>(object_method(static_cast<object *>(data), S("getname")));
        if (!name)
            return;
        // Any change of the source view's visibility drops the pair; the new value isn't read.
        if (name == S("visible") && sender == sv) {
            // The view may be hiding inside its patcher's own walk over its
            // views: the floating view goes once that walk is over.
            juce::Component::SafePointer<PatcherMagnifierComponent> self(this);
            weakref *later = fv ? weakref_new(fv) : nullptr;
            lens_->setContentComponent(nullptr);
            // The attributes are cleared before the handles, so set_view still recognises both
            // views and detaches from them.
            object_attr_setobj(owner_, S("patcherview"), nullptr);
            object_attr_setobj(owner_, S("floatingpatcherview"), nullptr);
            weak_reset(floatingview_, nullptr);
            weak_reset(sourceview_, nullptr);
            source_ = nullptr;
            repaint();
            juce::MessageManager::callAsync([later] {
                // The view may be freed before this runs, so it is looked up again through the
                // handle, which the callback then releases itself.
                if (object *o = weakref_get(later))
                    object_free(o);
                weakref_free(later);
            });
            return;
        }
        synchronizeAttr(name, sender == sv);
    } else if (msg == S("free")) {
        if (sender == fv) {
            freePatcherview(sender);
        } else {
            weakref *later = fv ? weakref_new(fv) : nullptr;
            lens_->setContentComponent(nullptr);
            // The reverse order of the branch above: with the handles empty, set_view detaches
            // from neither view, and the source is already in its own free. Later notices from the
            // floating view match no handle and are ignored.
            weak_reset(sourceview_, nullptr);
            weak_reset(floatingview_, nullptr);
            object_attr_setobj(owner_, S("patcherview"), nullptr);
            object_attr_setobj(owner_, S("floatingpatcherview"), nullptr);
            repaint();
            juce::MessageManager::callAsync([later] {
                if (object *o = weakref_get(later))
                    object_free(o);
                weakref_free(later);
            });
        }
        // Whichever view went, the next patcher found counts as a first choice and needs no rest.
        source_ = nullptr;
    }
}

bool PatcherMagnifierComponent::optionDown(const juce::MouseEvent &e) const
{
    // JUCE reports the Option key as Alt.
    return e.mods.isAltDown();
}

// As a global listener this hears moves over the program's other windows too. In UnderLens mode
// they change nothing, since only moving the window changes what is under it.
void PatcherMagnifierComponent::mouseMove(const juce::MouseEvent &e)
{
    if (mode_ == UnderCursor || (mode_ == UnderCursorWithOption && optionDown(e)))
        updateWithScreenPosition(e.getScreenPosition());
}

void PatcherMagnifierComponent::mouseDown(const juce::MouseEvent &e)
{
    const juce::Point<float> at = e.position;
    const bool own = e.eventComponent == this;
    if (lenspath_.contains(at, kPathTolerance) || handlepath_.contains(at, kPathTolerance)) {
        ignoredrag_ = false;
        if (own)
            dragstart_ = getPosition();
    } else {
        ignoredrag_ = true;
    }
}

void PatcherMagnifierComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (ignoredrag_)
        return;
    if (e.originalComponent == this) {
        // The offset is counted from the press, so it is added to the position at the press. From
        // x = 100, offsets 10 and then 15 give 110 and 115; adding to the current position would
        // give 125.
        setTopLeftPosition(dragstart_ + e.getOffsetFromDragStart());
        if (mode_ == UnderLens)
            updateWithCurrentPosition();
    } else if (mode_ == UnderCursor || (mode_ == UnderCursorWithOption && optionDown(e))) {
        // While a button is held JUCE sends drags in place of moves, so following the pointer
        // needs this branch as well.
        updateWithScreenPosition(e.getScreenPosition());
    }
}

void PatcherMagnifierComponent::paint(juce::Graphics &g)
{
    const juce::PathStrokeType stroke(outlinethickness_, juce::PathStrokeType::mitered,
                                      juce::PathStrokeType::butt);
    g.setColour(juce::Colours::grey);
    g.strokePath(lenspath_, stroke);
    g.fillPath(handlepath_);
    g.strokePath(handlepath_, stroke);
    // Without a source there is no patcher to show, so the lens is painted as a blank white disc.
    if (!source_) {
        g.setColour(juce::Colours::white);
        g.fillPath(lenspath_);
    }
}

void PatcherMagnifierComponent::resized()
{
    const float w = float(getWidth()), h = float(getHeight());
    // The lens covers the whole window, so lenspath_ serves unchanged as its clip and as the
    // outline drawn by paint. At 200 by 200 the circle runs from 5 to 195.
    lens_->setBounds(getLocalBounds());
    lenspath_.clear();
    lenspath_.addEllipse(kLensInset, kLensInset, w - 2 * kLensInset, h - 2 * kLensInset);
    lens_->setClippingPath(lenspath_);
    const float pi = juce::MathConstants<float>::pi;
    handlepath_.clear();
    // JUCE measures angles clockwise from twelve o'clock, so this arc runs from three to six
    // o'clock. The line to the bottom right corner and the closing side turn it into the corner
    // piece that serves as a handle and holds the settings button.
    handlepath_.addArc(kLensInset, kLensInset, w - 2 * kLensInset, h - 2 * kLensInset, pi / 2, pi,
                       true);
    handlepath_.lineTo(w - kLensInset, h - kLensInset);
    handlepath_.closeSubPath();
    settings_->setBounds(magnifier_settings_bounds(getWidth(), getHeight()));
}

// The item ids equal the mode values, so the chosen id goes to setMode as it is.
void PatcherMagnifierComponent::settingsButtonClicked()
{
    juce::PopupMenu m;
    m.addItem(1, String_tr("Magnify under cursor"), true, mode_ == 1);
    m.addItem(2, String_tr("Magnify under cursor when Option key is pressed"),
              true, mode_ == 2);
    m.addItem(3, String_tr("Magnify under magnifier"), true, mode_ == 3);
    juce::Component::SafePointer<PatcherMagnifierComponent> self(this);
    m.showMenuAsync(juce::PopupMenu::Options()
                        .withTargetComponent(settings_.get())
                        .withItemThatMustBeVisible(mode_),
                    [self](int chosen) {
                        // The menu outlives this call: self is null if the magnifier was deleted
                        // meanwhile, and 0 means the menu was dismissed.
                        if (self && chosen > 0)
                            self->setMode(chosen);
                    });
}

} // namespace kiv::window

/* ====================================================== kernel class */

namespace {

using kiv::window::PatcherMagnifierComponent;

// ob must stay the first member, because pointers to the struct and to its object are cast to each
// other. The component is owned here. The two view fields only record what the object is attached
// to; the component frees the floating view.
struct t_magnifier {
    object ob;
    PatcherMagnifierComponent *component;
    object *patcherview;
    object *floatingpatcherview;
};

kivclass *s_magnifier_class = nullptr;

// A run that shows windows, or one with a display named (test programs
// leave the windowed flag off): without either the lens would reach for
// an X server that is not there.
bool has_display()
{
    const char *d = std::getenv("DISPLAY");
    return kiv_startup_windowed() || (d && *d);
}
// Set at quit: the view layer is stopping and no magnifier comes back.
bool s_shutdown = false;
// The one magnifier that magnifier_toggle works on: made at the first toggle, kept while hidden,
// and cleared at shutdown.
t_magnifier *s_magnifier_instance = nullptr;

symbol *S(const char *s)
{
    return gensym(s);
}

void *magnifier_new(symbol *, long, atom *)
{
    magnifier_initclass();
    if (!s_magnifier_class)
        return nullptr;
    auto *x = reinterpret_cast<t_magnifier *>(object_alloc(s_magnifier_class));
    if (!x)
        return nullptr;
    x->patcherview = nullptr;
    x->floatingpatcherview = nullptr;
    x->component = new PatcherMagnifierComponent(&x->ob);
    return x;
}

// The component is deleted before its pointer is cleared. Its destructor sets the view attributes
// to null, and set_view then still needs x->component to recognise the views it must detach from.
void magnifier_free(t_magnifier *x)
{
    delete x->component;
    x->component = nullptr;
    x->patcherview = nullptr;
    x->floatingpatcherview = nullptr;
}

void magnifier_notify(t_magnifier *x, symbol *, symbol *msg, object *sender, void *data)
{
    if (x->component)
        x->component->notify(sender, msg, data);
}

// "patcherview" and "floatingpatcherview": the magnifier hears the object
// it holds while it holds it.
template <object *t_magnifier::*Field>
kiv_err set_view(t_magnifier *x, object *, long ac, atom *av)
{
    // An empty list or an atom that isn't an object clears the field.
    object *o = ac > 0 && av && atom_gettype(av) == A_OBJ ? static_cast<object *>(atom_getobj(av))
                                                          : nullptr;
    object *&slot = x->*Field;
    // Setting the same object again must not attach to it a second time.
    if (o == slot)
        return 0;
    if (slot) {
        // A view freed meanwhile was forgotten by the kernel with its
        // clients; only a live one is detached.
        object *sv = x->component ? x->component->getSourceView() : nullptr;
        object *fv = x->component ? x->component->getFloatingView() : nullptr;
        if (slot == sv || slot == fv)
            object_detach_byptr(&x->ob, slot);
    }
    slot = o;
    if (o)
        object_attach_byptr(&x->ob, o);
    return 0;
}

template <object *t_magnifier::*Field>
kiv_err get_view(t_magnifier *x, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setobj(*av, x->*Field);
    return 0;
}

} // namespace

kiv::window::PatcherMagnifierComponent *kiv::window::magnifier_component(void)
{
    return s_magnifier_instance ? s_magnifier_instance->component : nullptr;
}

// The class is checked before the cast, so an object of another class gives null.
kiv::window::PatcherMagnifierComponent *kiv::window::magnifier_component_of(object *m)
{
    if (!m || !s_magnifier_class || object_class(m) != s_magnifier_class)
        return nullptr;
    return reinterpret_cast<t_magnifier *>(m)->component;
}

extern "C" {

// Can be called repeatedly. The class pointer is stored only after registering, so a failed
// class_new is tried again at the next call.
void magnifier_initclass(void)
{
    if (s_magnifier_class)
        return;
    kivclass *c = class_new("magnifier", kiv::as_method(magnifier_new),
                            kiv::as_method(magnifier_free), sizeof(t_magnifier), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, kiv::as_method(magnifier_notify), "notify", A_CANT, 0);
    class_addattr(c, attribute_new("patcherview", S("object"), 0,
                                   kiv::as_method(get_view<&t_magnifier::patcherview>),
                                   kiv::as_method(set_view<&t_magnifier::patcherview>)));
    class_addattr(c, attribute_new("floatingpatcherview", S("object"), 0,
                                   kiv::as_method(get_view<&t_magnifier::floatingpatcherview>),
                                   kiv::as_method(set_view<&t_magnifier::floatingpatcherview>)));
    class_register(S("nobox"), c);
    s_magnifier_class = c;
}

void magnifier_toggle(void)
{
    if (s_shutdown || (!has_display() && !PatcherMagnifierComponent::s_desktop))
        return;
    if (!s_magnifier_instance) {
        magnifier_initclass();
        s_magnifier_instance = static_cast<t_magnifier *>(
            object_new(S("nobox"), S("magnifier")));
        if (!s_magnifier_instance)
            return;
        // The view layer's quit task frees it first where there is one; a
        // run without it still frees the window before the library goes.
        static bool installed = false;
        // The flag records success, so a failed install is tried again at the next toggle.
        if (!installed)
            installed = quittask_install(kiv::as_method(+[](void *) -> void * {
                            magnifier_shutdown();
                            return nullptr;
                        }),
                                         nullptr) != nullptr;
    }
    if (s_magnifier_instance->component)
        s_magnifier_instance->component->toggle();
}

// May run twice, from the view layer and from the quit task; the second call finds no instance and
// returns. The instance pointer is cleared before anything is freed, so magnifier_component
// already answers null during the teardown.
void magnifier_shutdown(void)
{
    s_shutdown = true;
    if (!s_magnifier_instance)
        return;
    t_magnifier *x = s_magnifier_instance;
    s_magnifier_instance = nullptr;
    if (x->component)
        x->component->freePatcherview();
    // Runs magnifier_free, which deletes the component and with it the window.
    object_free(&x->ob);
}

} // extern "C"
