// The cord component, its badge, its message animation and its watchpoint
// display; see patchlinecomponent.h.
#include "view/patchlinecomponent.h"

#include "view/paintcontext.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"

#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/msgdebug.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "window/clue.h"
#include "patcher/jbox.h"
#include "patcher/jpatcher_accessors.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace kiv::view {

namespace {

symbol *S(const char *name)
{
    return gensym(name);
}

// A point's position in the world: canvas items sit in bands of a layer,
// both placed over the world, so the walk up is short.
juce::Point<int> world_offset(const juce::Component *c, const juce::Component *world)
{
    juce::Point<int> at;
    // A null world, or one that is not an ancestor, lets the walk run to the top of the hierarchy,
    // so the sum is then relative to the top-level component's parent.
    for (const juce::Component *p = c; p && p != world; p = p->getParentComponent())
        at += p->getPosition();
    return at;
}

// The side of the square a mouse event tests, in pixels: 3.5 at zoom 1 in
// single precision, rounded half to even (the default rounding mode), so
// zoom 1 gives 4 pixels; at least 1.
int hit_side(double zoom)
{
    const float scaled = 3.5f * static_cast<float>(zoom);
    // Halves go to the even neighbour: zoom 3 gives 10.5 and so 10 pixels. Zoom 0.1 gives 0.35,
    // which rounds to 0 and is raised to 1, so the square never becomes empty.
    return std::max(static_cast<int>(std::nearbyint(scaled)), 1);
}

// Guards the cast to _jpatchline in updatePulsation(). Comparing pointers is enough because gensym
// returns one symbol per name.
bool cord_is_patchline(object *cord)
{
    return cord && object_classname(cord) == S("jpatchline");
}

// Returns null for a null cord or for a class without a getpath method, so callers test the
// result. They only read the path and do not free it.
t_jpath *cord_path(object *cord)
{
    using GetPath = t_jpath *(*)(object *);
    method m = cord ? zgetfn(cord, S("getpath")) : nullptr;
    return m ? kiv::fn_cast<GetPath>(m)(cord) : nullptr;
}

// The clue window's text for the badge's state; cleared on leaving.
void write_clue(const char *key)
{
    if (key)
        jclue_writemessage("patchline_badge", key);
    else
        jclue_clear();
}

std::function<uint32_t()> &animation_clock()
{
    static std::function<uint32_t()> clock;
    return clock;
}

// Milliseconds from the clock set through setClock(), or from JUCE's counter when none is set. The
// value is 32 bits wide and wraps, so use it only in unsigned differences.
uint32_t animation_now()
{
    auto &c = animation_clock();
    return c ? c() : juce::Time::getMillisecondCounter();
}

} // namespace

juce::Colour watchpoint_monitor_colour()
{
    return juce::Colour(234, 161, 88);
}

juce::Colour watchpoint_break_colour()
{
    return juce::Colour(221, 70, 82);
}

juce::Colour watchpoint_disabled_colour()
{
    return juce::Colour(204, 219, 204);
}

/* --------------------------------------------------------------- cord */

PatchlineComponent::PatchlineComponent(PatcherComponent *pc, object *cord)
    : SelectableComponent(pc->getZoomController()), pc_(pc), cord_(weakref_new(cord))
{
    getProperties().set("PatchlineComponent", true);
    getProperties().set("selected", false);
    // JUCE delivers no clicks to a cord; patchline_at() finds the cord under a point from its
    // geometry instead.
    setInterceptsMouseClicks(false, false);
    updateBadge();
    cordIndexIsStale();
}

PatchlineComponent::~PatchlineComponent()
{
    // The search table holds raw pointers to cord components, so it must be marked before this one
    // goes away.
    cordIndexIsStale();
    // The component keeps only a raw pointer to its effect, so the effect is unhooked before
    // shadow_ frees it.
    setComponentEffect(nullptr);
    shadow_.reset();
    // A running animation goes with it: its next tick would read this.
    deleteOverlay(animation_.getComponent());
    // The destructors of the badge and the animation call removeChangeListener() on this cord, so
    // both must go here, while the cord is still whole.
    deleteOverlay(badge_.getComponent());
    // The display is put on the desktop and not in the overlay layer, so there is no layer to take
    // it out of. Deleting null is harmless if no message was ever shown.
    delete display_.getComponent();
    weakref_free(cord_);
    cord_ = nullptr;
    repaint();
}

// Takes the overlay out of its layer before deleting it, so that the layer is not left with a dead
// item. Null is accepted, and without a layer the component is still deleted.
void PatchlineComponent::deleteOverlay(juce::Component *c)
{
    if (!c)
        return;
    if (PatcherLayerComponent *layer = pc_->getLayer(PatcherComponent::kOverlayLayer))
        layer->removeItem(c);
    delete c;
}

void PatchlineComponent::moved()
{
    cordIndexIsStale();
}

void PatchlineComponent::resized()
{
    cordIndexIsStale();
}

void PatchlineComponent::visibilityChanged()
{
    cordIndexIsStale();
}

// A new parent can change the world position while the cord's own bounds stay the same, in which
// case moved() would not be called.
void PatchlineComponent::parentHierarchyChanged()
{
    cordIndexIsStale();
}

// Can be null once the cord object is gone, while this component and its overlays still exist; the
// badge, the animation and the display all allow for that.
void *PatchlineComponent::getObject()
{
    return cord();
}

void PatchlineComponent::detach()
{
    cordIndexIsStale();
    weakref_free(cord_);
    cord_ = nullptr;
    // Deleted with this component, later: a badge may be the component
    // whose press led here.
    for (juce::Component *c : {static_cast<juce::Component *>(badge_.getComponent()),
                               static_cast<juce::Component *>(animation_.getComponent()),
                               static_cast<juce::Component *>(display_.getComponent())})
        if (c)
            c->setVisible(false);
}

juce::Rectangle<int> PatchlineComponent::getBoundsInWorld() const
{
    const juce::Component *world = getZoomController() ? getZoomController()->getWorldComponent()
                                                       : nullptr;
    // The local bounds start at 0, 0, so adding the summed offset gives the world position with
    // the size unchanged.
    return getLocalBounds() + world_offset(this, world);
}

void PatchlineComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    // Without a cord or a getbounds method the zero rectangle stands, and the caller gets an empty
    // box at the canvas origin.
    _jrect r{0, 0, 0, 0};
    using GetBounds = long (*)(object *, _jrect *);
    // Looked up once: a zoom asks every cord.
    static symbol *const getbounds = S("getbounds");
    if (object *c = cord())
        if (method m = zgetfn(c, getbounds))
            kiv::fn_cast<GetBounds>(m)(c, &r);
    x = r.x;
    y = r.y;
    w = std::max(0.0, r.width);
    h = std::max(0.0, r.height);
}

void PatchlineComponent::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    object *c = cord();
    object *view = pc_->getView();
    method m = c && view ? zgetfn(c, S("paint")) : nullptr;
    ZoomController *z = getZoomController();
    if (!m || !z)
        return;
    // The cord draws in absolute canvas units.
    const juce::Point<int> at = world_offset(this, z->getWorldComponent());
    // Moves the drawing origin to where canvas point 0, 0 lies as seen from this component. With
    // the canvas origin at world x 1000 and the component at 1040, the shift is -40, so canvas x
    // 40 lands on the component's left edge.
    g.setOrigin(z->getOriginX() - at.x, z->getOriginY() - at.y);
    double x, y, w, h;
    getBoundsCanvasRelative(x, y, w, h);
    t_jgraphics *ctx = jgraphics_create_internal(g, t, w, h);
    if (!ctx)
        return;
    {
        // The context is tied to the view only while the cord's paint method runs. The inner block
        // ends the scope before the context is destroyed, so the scope cannot outlive it.
        PaintContextScope scope(view, ctx);
        using Paint = void (*)(object *, object *, long, long);
        kiv::fn_cast<Paint>(m)(c, view, isSelected() ? 1 : 0, mouseOver_ ? 1 : 0);
    }
    jgraphics_internal_detach(ctx);
    jgraphics_destroy(ctx);
}

void PatchlineComponent::selectionStatusChanged(bool)
{
    pc_->updatePatchlineHandleComponentsLater();
}

bool PatchlineComponent::hitTest(int x, int y, long *segment)
{
    const int d = hit_side(pc_->getZoomFactor());
    const juce::Point<int> at = getBoundsInWorld().getPosition() + juce::Point<int>(x, y);
    // Centres the square on the point in world pixels. With d = 4 and the point at x 100 it covers
    // pixels 98 to 101.
    return intersects({at.x - d / 2, at.y - d / 2, d, d}, segment);
}

bool PatchlineComponent::intersects(juce::Rectangle<int> world, long *segment)
{
    const juce::Rectangle<int> bounds = getBoundsInWorld();
    if (!world.intersects(bounds))
        return false;
    // A cord wholly inside the rectangle counts as hit without asking the cord object. This path
    // leaves *segment untouched, so the caller has to set it beforehand.
    if (world.contains(bounds))
        return true;
    object *c = cord();
    if (!c)
        return false;
    double x0, y0, x1, y1;
    pc_->worldToCanvas(world.getX(), world.getY(), x0, y0);
    pc_->worldToCanvas(world.getRight(), world.getBottom(), x1, y1);
    atom av[4], rv;
    // The hittest method takes x, y, width and height in canvas units, so the far corner is
    // converted too and turned into a size.
    atom_setfloat(av, x0);
    atom_setfloat(av + 1, y0);
    atom_setfloat(av + 2, x1 - x0);
    atom_setfloat(av + 3, y1 - y0);
    // Preset to -1, the value for no hit, so that a method which succeeds without writing a result
    // counts as a miss.
    atom_setlong(&rv, -1);
    if (object_method_typed(c, S("hittest"), 4, av, &rv) != 0)
        return false;
    const long found = static_cast<long>(atom_getlong(&rv));
    // Written on a miss too, where it becomes -1; only the early returns above leave it alone.
    if (segment)
        *segment = found;
    return found != -1;
}

void PatchlineComponent::getLongestSegmentCanvasRelative(double &x1, double &y1, double &x2,
                                                         double &y2)
{
    // Zeroed first, so a missing cord, a failed query or fewer than two points yields a
    // zero-length segment at the origin.
    x1 = y1 = x2 = y2 = 0;
    object *c = cord();
    long ac = 0;
    atom *av = nullptr;
    if (!c || object_attr_getvalueof(c, S("allpoints"), &ac, &av) != 0 || !av)
        return;
    double best = -1;
    // The atoms are a flat list of x, y pairs, and stepping by one pair makes each point the end
    // of one segment and the start of the next. Three points give ac = 6, and i takes the values 0
    // and 2.
    for (long i = 0; i + 3 < ac; i += 2) {
        const double ax = atom_getfloat(av + i), ay = atom_getfloat(av + i + 1);
        const double bx = atom_getfloat(av + i + 2), by = atom_getfloat(av + i + 3);
        const double length = std::hypot(bx - ax, by - ay);
        // The strict comparison keeps the earliest of equally long segments. Since best starts at
        // -1, even a segment of length 0 is accepted.
        if (length > best) {
            best = length;
            x1 = ax;
            y1 = ay;
            x2 = bx;
            y2 = by;
        }
    }
    // The attribute query allocated the array for the caller, who must free it.
    sysmem_freeptr(av);
}

void PatchlineComponent::notify_linechanged()
{
    // The cord and its badge are brought up to date at once. The change message is delivered later
    // from the message loop; the badge then places itself again and a running animation reloads
    // its path.
    updateComponentBounds();
    repaint();
    updateBadge();
    sendChangeMessage();
}

void PatchlineComponent::shadow()
{
    // Built on the first hover and kept, since noShadow() only unhooks it; later hovers reuse the
    // same effect.
    if (!shadow_) {
        shadow_ = std::make_unique<juce::DropShadowEffect>();
        shadow_->setShadowProperties(juce::DropShadow(juce::Colours::black, 3, {0, 0}));
    }
    setComponentEffect(shadow_.get());
}

void PatchlineComponent::noShadow()
{
    setComponentEffect(nullptr);
}

void PatchlineComponent::setMouseIsOver(bool over)
{
    if (over)
        shadow();
    else
        noShadow();
    mouseOver_ = over;
    // May delete the badge, so a badge method that calls setMouseIsOver() must not touch its own
    // members afterwards without checking that it survived.
    updateBadge();
}

void PatchlineComponent::updateBadge()
{
    object *c = cord();
    // A badge exists for a cord that has a watchpoint or is disabled. A cord whose object is gone
    // wants none, so the badge is then removed.
    const bool wants = c && (jpatchline_get_wiretap(c) ||
                             object_attr_getchar(c, S("disabled")) != 0);
    if (!wants) {
        if (badge_)
            deleteOverlay(badge_.getComponent());
        return;
    }
    if (!badge_) {
        auto *b = new PatchlineBadgeComponent(this);
        badge_ = b;
        if (PatcherLayerComponent *layer = pc_->getLayer(PatcherComponent::kOverlayLayer)) {
            layer->addItem(b, false);
            b->setVisible(true);
        }
    }
    // Runs for an existing badge as well, because the line may have changed shape or the state the
    // badge shows may be different.
    badge_->updateComponentBounds();
    badge_->repaint();
}

void PatchlineComponent::watchpointGotMessage()
{
    // The bubble points at the badge, so without one there is nothing to attach it to.
    if (!badge_)
        return;
    badge_->repaint();
    if (!display_)
        display_ = new WatchpointDisplayComponent(this);
    display_->show();
}

void PatchlineComponent::updatePulsation()
{
    object *c = cord();
    // The class test comes first, and the short circuit keeps l_pulsate from being read on an
    // object of another class or on null.
    const bool pulsating =
        cord_is_patchline(c) && reinterpret_cast<_jpatchline *>(c)->l_pulsate != 0;
    if (pulsating) {
        if (!animation_) {
            auto *a = new PatchlineMessageAnimation(this, badge_.getComponent());
            animation_ = a;
            if (PatcherLayerComponent *layer = pc_->getLayer(PatcherComponent::kOverlayLayer)) {
                layer->addItem(a, false);
                a->setVisible(true);
            }
        }
        // Each call while pulsating starts the dot again from the beginning of the cord.
        animation_->triggerBreakpointAnimation();
    } else if (animation_) {
        // The cord was let go: an existing animation runs from the pause point to the end and then
        // reports to messageAnimationEnded(). With no animation there is nothing to finish.
        animation_->triggerContinueAnimation();
    }
}

void PatchlineComponent::messageAnimationEnded(PatchlineMessageAnimation *a)
{
    if (!a || a != animation_.getComponent())
        return;
    // The call comes from the animation's own timer callback, so the animation is only hidden now
    // and deleted from the message loop. Both pointers are safe pointers because the cord, and the
    // animation with it, may be destroyed before that.
    a->setVisible(false);
    juce::Component::SafePointer<PatchlineMessageAnimation> doomed(a);
    juce::Component::SafePointer<PatchlineComponent> self(this);
    juce::MessageManager::callAsync([doomed, self] {
        // A breakpoint met again meanwhile keeps it running.
        if (doomed && self && !doomed->isRunning())
            self->deleteOverlay(doomed.getComponent());
    });
}

/* -------------------------------------------------------------- badge */

BadgeLook badge_look(const BadgeState &s)
{
    BadgeLook look;
    // An unlocked patcher always shows the badge. A locked one hides it for a hidden cord, and
    // also for a cord that is not disabled while tracing is off.
    if ((s.hidden && s.locked) || (!s.tracing && !s.disabled && s.locked))
        return look;
    look.drawn = true;
    look.alpha = s.tracing ? 1.0f : 0.4f;
    // Only the two low bits matter: 1 is monitor and 2 is break. Without a watchpoint they count
    // as 0.
    const long flags = s.watchpoint ? (s.flags & 3) : 0;
    if (s.disabled) {
        look.label = "x";
    } else if (s.watchpoint && s.id != -1) {
        char text[32];
        std::snprintf(text, sizeof text, "%ld", s.id);
        look.label = text;
    }
    // The order of these tests decides the disc. Flags 3 give a monitor disc with a break-coloured
    // centre, but on a disabled cord the same flags give a plain break disc, since disabled
    // outranks the flags.
    if (!s.disabled && flags == 3) {
        look.disc = watchpoint_monitor_colour();
        look.inner = true;
    } else if (s.disabled || (flags & 2)) {
        look.disc = watchpoint_break_colour();
    } else if (flags & 1) {
        look.disc = watchpoint_monitor_colour();
    } else {
        look.disc = watchpoint_disabled_colour();
    }
    // Longer labels get smaller type to fit the disc: id 7 is drawn at 14 and id 12 at 12. An id
    // of -1 leaves the label empty.
    look.labelHeight = look.label.size() > 1 ? 12.0f : 14.0f;
    look.text = (flags || s.disabled) ? juce::Colours::white : juce::Colour(85, 85, 85);
    return look;
}

PatchlineBadgeComponent::PatchlineBadgeComponent(PatchlineComponent *owner)
    : ZoomableComponent(owner->getZoomController()), owner_(owner)
{
    shadow_.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 2, {0, 0}));
    setComponentEffect(&shadow_);
    setInterceptsMouseClicks(true, false);
    owner_->addChangeListener(this);
}

PatchlineBadgeComponent::~PatchlineBadgeComponent()
{
    // shadow_ is a member and is destroyed before the component base class, which still holds the
    // raw pointer to it.
    setComponentEffect(nullptr);
    owner_->removeChangeListener(this);
}

// Read afresh for each paint and hover, so nothing here can go stale. Without a cord object only
// tracing and locked are filled in and the rest keep their defaults.
BadgeState PatchlineBadgeComponent::currentState() const
{
    BadgeState s;
    s.tracing = g_kiv_trace != 0;
    s.locked = owner_->getPatcherComponent()->getLocked();
    if (object *c = static_cast<object *>(owner_->getObject())) {
        s.disabled = object_attr_getchar(c, S("disabled")) != 0;
        s.hidden = jpatchline_get_hidden(c) != 0;
        if (object *w = jpatchline_get_wiretap(c)) {
            s.watchpoint = true;
            s.id = static_cast<long>(wiretap_get_id(w));
            s.flags = static_cast<long>(wiretap_get_flags(w));
        }
    }
    return s;
}

void PatchlineBadgeComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    double x1, y1, x2, y2;
    owner_->getLongestSegmentCanvasRelative(x1, y1, x2, y2);
    // The badge sits on the middle of the longest segment: one from 0, 0 to 100, 0 puts its centre
    // at 50, 0.
    const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    x = cx - kSize / 2.0;
    y = cy - kSize / 2.0;
    w = h = kSize + 2;
    // Also records how far along the path the badge lies, which is where the message animation
    // pauses. Without a path the previous value stays.
    if (t_jpath *p = cord_path(static_cast<object *>(owner_->getObject())))
        position_ = static_cast<float>(jgraphics_path_getnearestpoint(p, cx, cy, nullptr, nullptr));
}

void PatchlineBadgeComponent::changeListenerCallback(juce::ChangeBroadcaster *)
{
    updateComponentBounds();
}

void PatchlineBadgeComponent::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    const BadgeLook look = badge_look(currentState());
    if (!look.drawn)
        return;
    const float size = kSize;
    g.setColour(look.disc.withMultipliedAlpha(look.alpha));
    g.fillPath([&] {
        juce::Path p;
        p.addEllipse(0, 0, size, size);
        return p;
    }(), t);
    if (look.inner) {
        juce::Path p;
        // A margin of 0.2 on each side and a width of 0.6 add up to the full size, so the inner
        // disc is centred.
        p.addEllipse(0.2f * size, 0.2f * size, 0.6f * size, 0.6f * size);
        g.setColour(watchpoint_break_colour().withMultipliedAlpha(look.alpha));
        g.fillPath(p, t);
    }
    if (look.label.empty())
        return;
    // fillPath takes the transform as an argument but drawText does not, so it is added to the
    // context here and undone when the scope ends.
    juce::Graphics::ScopedSaveState state(g);
    g.addTransform(t);
    g.setColour(look.text.withMultipliedAlpha(look.alpha));
    g.setFont(juce::Font("Arial", look.labelHeight, juce::Font::bold));
    g.drawText(juce::String(look.label), juce::Rectangle<float>(0, 0, size, size),
               juce::Justification::centred, false);
}

bool PatchlineBadgeComponent::editable() const
{
    PatcherComponent *pc = owner_->getPatcherComponent();
    return !pc->getLocked() && pc->getSelectedLines().size() <= 1;
}

bool PatchlineBadgeComponent::hitTest(int, int)
{
    // In a locked patcher the badge lets clicks through to what lies below. With several lines
    // selected it still takes them, but mouseDown() then does nothing.
    return !owner_->getPatcherComponent()->getLocked();
}

void PatchlineBadgeComponent::mouseEnter(const juce::MouseEvent &)
{
    if (!editable())
        return;
    // The cord's update may find that it no longer wants this badge.
    juce::Component::SafePointer<PatchlineBadgeComponent> self(this);
    owner_->setMouseIsOver(true);
    if (!self)
        return;
    const BadgeState s = currentState();
    if (!s.watchpoint)
        return;
    const long flags = s.flags & 3;
    // Both bits are tested before either one, or flags 3 would read as plain monitor. Only a break
    // alone depends on tracing.
    const char *key = flags == 3     ? "monitor_break"
                      : (flags & 1)  ? "monitor"
                      : (flags & 2)  ? (s.tracing ? "break_enabled" : "break_disabled")
                                     : "disabled";
    write_clue(key);
}

void PatchlineBadgeComponent::mouseExit(const juce::MouseEvent &)
{
    owner_->setMouseIsOver(false);
    // The call above may have deleted this badge, so only a free function that uses no member may
    // follow.
    write_clue(nullptr);
}

void PatchlineBadgeComponent::mouseDown(const juce::MouseEvent &e)
{
    if (!editable())
        return;
    object *c = static_cast<object *>(owner_->getObject());
    if (!c)
        return;
    PatcherComponent *pc = owner_->getPatcherComponent();
    // The cord becomes the only selected line before its menu is requested.
    pc->deselectAll();
    pc->selectLine(c, true);
    pc->cordMenuLater(owner_, e.getScreenPosition());
}

/* ----------------------------------------------------- message animation */

PatchlineMessageAnimation::PatchlineMessageAnimation(PatchlineComponent *owner,
                                                     PatchlineBadgeComponent *badge)
    : ZoomableComponent(owner->getZoomController()), owner_(owner), badge_(badge)
{
    setInterceptsMouseClicks(false, false);
    owner_->addChangeListener(this);
}

PatchlineMessageAnimation::~PatchlineMessageAnimation()
{
    stopTimer();
    owner_->removeChangeListener(this);
}

// The clock is shared by all animations. Passing an empty function goes back to JUCE's counter.
void PatchlineMessageAnimation::setClock(std::function<uint32_t()> clock)
{
    animation_clock() = std::move(clock);
}

void PatchlineMessageAnimation::reloadPath()
{
    // Cleared first, so a cord without a path leaves an empty one of length 0 and not the old
    // shape.
    path_.clear();
    if (t_jpath *p = cord_path(static_cast<object *>(owner_->getObject())))
        if (juce::Path *jp = jgraphics_juce_path_from_path(p))
            path_ = *jp;
}

// A distance along the path: the badge's recorded position or, with no badge, the middle, so 100
// on a path of length 200.
float PatchlineMessageAnimation::pausePoint() const
{
    if (badge_)
        return badge_->getPosition();
    return path_.getLength() / 2;
}

void PatchlineMessageAnimation::triggerBreakpointAnimation()
{
    // Must come before pausePoint(), which may measure path_.
    reloadPath();
    start_ = 0;
    end_ = pausePoint();
    startTime_ = animation_now();
    current_ = start_;
    breakpoint_ = true;
    waiting_ = false;
    ended_ = false;
    updateComponentBounds();
    startTimer(kTick);
}

void PatchlineMessageAnimation::triggerContinueAnimation()
{
    reloadPath();
    start_ = pausePoint();
    end_ = path_.getLength();
    startTime_ = animation_now();
    current_ = start_;
    breakpoint_ = false;
    waiting_ = false;
    updateComponentBounds();
    startTimer(kTick);
}

void PatchlineMessageAnimation::timerCallback()
{
    if (ended_)
        return;
    // The hold at the pause point is over, so a new lap begins from start_ at the normal tick
    // rate. A breakpoint animation repeats this way until triggerContinueAnimation() is called.
    if (waiting_) {
        current_ = start_;
        startTime_ = animation_now();
        waiting_ = false;
        startTimer(kTick);
    }
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 gives 32.
    const uint32_t elapsed = animation_now() - startTime_;
    if (elapsed < static_cast<uint32_t>(kDuration)) {
        // Linear in time: with start 0 and end 80, the dot is at 40 after half of kDuration.
        current_ = start_ + (end_ - start_) * static_cast<float>(elapsed) / kDuration;
    } else if (!breakpoint_) {
        current_ = end_;
        ended_ = true;
        stopTimer();
        owner_->messageAnimationEnded(this);
        return;
    } else {
        current_ = end_;
        waiting_ = true;
        // Restarting the timer with the longer interval makes the next tick arrive only when the
        // hold is over.
        startTimer(kPause);
    }
    updateComponentBounds();
    repaint();
}

void PatchlineMessageAnimation::changeListenerCallback(juce::ChangeBroadcaster *)
{
    reloadPath();
    if (!breakpoint_) {
        end_ = path_.getLength();
        return;
    }
    end_ = pausePoint();
    // A waiting dot gets no tick until its hold ends, so it is moved to the new pause point now. A
    // moving one picks up the new end_ at its next tick.
    if (waiting_) {
        current_ = end_;
        updateComponentBounds();
    }
}

void PatchlineMessageAnimation::getBoundsCanvasRelative(double &x, double &y, double &w,
                                                        double &h)
{
    const juce::Point<float> p = path_.getPointAlongPath(current_);
    x = p.x - kDotSize / 2;
    y = p.y - kDotSize / 2;
    w = h = kDotSize + 2;
}

void PatchlineMessageAnimation::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    juce::Path dot;
    // Inset by 1 on each side, which puts the centre at kDotSize / 2, the offset that
    // getBoundsCanvasRelative() subtracts from the point on the path.
    dot.addEllipse(1, 1, kDotSize - 2, kDotSize - 2);
    g.setColour(juce::Colour(59, 182, 153).withAlpha(0.77f));
    g.fillPath(dot, t);
}

/* --------------------------------------------------- watchpoint display */

WatchpointDisplayComponent::WatchpointDisplayComponent(PatchlineComponent *owner)
    : juce::BubbleMessageComponent(250), owner_(owner)
{
    setInterceptsMouseClicks(true, true);
}

void WatchpointDisplayComponent::show()
{
    object *c = static_cast<object *>(owner_->getObject());
    object *w = c ? jpatchline_get_wiretap(c) : nullptr;
    long ac = 0;
    atom *av = nullptr;
    if (!w || object_attr_getvalueof(w, S("lastmessage"), &ac, &av) != 0 || !av || ac <= 0) {
        // The query can hand back an array and still report no atoms, so it is freed on this exit
        // too.
        if (av)
            sysmem_freeptr(av);
        return;
    }
    std::vector<char> text(4096);
    // The count is passed as a short, so it is capped at 32767 before the cast to keep it from
    // turning negative. The text is limited to the buffer's 4096 bytes.
    atoms_totext_n(text.data(), static_cast<short>(std::min<long>(ac, 32767)), av, text.size());
    sysmem_freeptr(av);
    if (!text[0])
        return;
    text_ = juce::String::fromUTF8(text.data());
    PatchlineBadgeComponent *badge = owner_->getBadge();
    if (!badge || !badge->isShowing() || !juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return;
    if (!isOnDesktop())
        addToDesktop(juce::ComponentPeer::windowIsTemporary |
                     juce::ComponentPeer::windowIgnoresKeyPresses);
    juce::AttributedString s;
    s.append(text_, juce::Font(13.0f), juce::Colours::black);
    // The bubble stays for 1500 milliseconds or until a mouse click. The last argument keeps it
    // from deleting itself, because the cord owns it and shows it again for the next message.
    showAt(badge, s, 1500, true, false);
}

/* ------------------------------------------------------------- search */

namespace {

// The world bounds of a view's cords side by side, in creation order. Over
// tens of thousands of cords a search is bound by memory: walking the
// components themselves reads two scattered cache lines a cord, this
// table one twentieth of that. Kept on the PatcherComponent as a property
// (so it goes with it) and rebuilt when a cord component is made,
// deleted, moved, shown, hidden or reparented.
struct CordIndex : juce::ReferenceCountedObject {
    struct Entry {
        juce::Rectangle<int> bounds;
        PatchlineComponent *cord;
    };
    std::vector<Entry> entries;
    // Starts stale, so the first search fills the table.
    bool stale = true;
};

const juce::Identifier &index_key()
{
    static const juce::Identifier key("kivcordindex");
    return key;
}

CordIndex *index_of(PatcherComponent &pc, bool make)
{
    auto *found = dynamic_cast<CordIndex *>(pc.getProperties()[index_key()].getObject());
    if (!found && make) {
        found = new CordIndex;
        // The property holds a counted reference, which keeps the table alive after this function
        // returns the raw pointer.
        pc.getProperties().set(index_key(), juce::var(found));
    }
    return found;
}

CordIndex &current_index(PatcherComponent &pc)
{
    CordIndex &index = *index_of(pc, true);
    // Rebuilding waits for the next search, so moving a thousand cords costs one rebuild and not a
    // thousand.
    if (!index.stale)
        return index;
    index.entries.clear();
    index.entries.reserve(pc.getCordComponents().size());
    for (SelectableComponent *s : pc.getCordComponents()) {
        auto *c = static_cast<PatchlineComponent *>(s);
        index.entries.push_back({c->getBoundsInWorld(), c});
    }
    index.stale = false;
    return index;
}

} // namespace

void PatchlineComponent::cordIndexIsStale()
{
    // Does not create a table just to mark it, since a new one starts out stale.
    if (CordIndex *index = index_of(*pc_, false))
        index->stale = true;
}

PatchlineComponent *patchline_at(PatcherComponent &pc, juce::Point<int> world, long *segment)
{
    if (!pc.getLayer(PatcherComponent::kCordLayer)->isVisible())
        return nullptr;
    const int d = hit_side(pc.getZoomFactor());
    const juce::Rectangle<int> square(world.x - d / 2, world.y - d / 2, d, d);
    // One pass in creation order: a selected cord wins at once, else the
    // first cord hit. Visibility and selection are read only for cords
    // whose bounds meet the square.
    PatchlineComponent *first = nullptr;
    long firstSegment = -1;
    for (const CordIndex::Entry &e : current_index(pc).entries) {
        if (!square.intersects(e.bounds) || !e.cord->isVisible())
            continue;
        long found = segment ? *segment : -1; // an enclosed cord names none
        if (!e.cord->intersects(square, &found))
            continue;
        // With cords A, B and C all hit and only B selected, the result is B; with none selected
        // it is A.
        if (e.cord->isSelected()) {
            if (segment)
                *segment = found;
            return e.cord;
        }
        if (!first) {
            first = e.cord;
            firstSegment = found;
        }
    }
    // On a miss the caller's *segment is left as it was.
    if (first && segment)
        *segment = firstSegment;
    return first;
}

} // namespace kiv::view
