// Desktop windows of objects (jdesktopui_) and their component.
#include "window/desktopui.h"
#include "window/displays.h"
#include "window/keycodes.h"

#include "graphics/jgraphics_draw.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/method_cast.h"

#include "kiv.h"

#include <cmath>

namespace {

// The injected clock sits in a function-local static, so it exists at first use whatever the order
// in which static objects are constructed. Empty means none was set.
std::function<uint32_t()> &clock_source()
{
    static std::function<uint32_t()> clock;
    return clock;
}

// Looks at the source on each call, so a clock set or removed during a fade already counts at the
// next tick.
uint32_t now()
{
    return clock_source() ? clock_source()() : juce::Time::getMillisecondCounter();
}

using MouseMethod = void (*)(void *, void *, _jpoint, t_keymodifiers);
using WheelMethod = void (*)(void *, void *, _jpoint, t_keymodifiers, double, double);
using HitMethod = long (*)(void *, void *, long, long);
using PaintMethod = void (*)(void *, void *);

// The handle is the DesktopUIComponent pointer itself under an opaque type, so only a pointer made
// by jdesktopui_new, or the one passed to the owner's methods, may come in here.
DesktopUIComponent *component(t_jdesktopui *c)
{
    return reinterpret_cast<DesktopUIComponent *>(c);
}

} // namespace

void DesktopUIComponent::setClock(std::function<uint32_t()> clock)
{
    clock_source() = std::move(clock);
}

DesktopUIComponent::DesktopUIComponent(object *o, long f) : owner(weakref_new(o)), flags(f)
{
    setOpaque(false);
}

DesktopUIComponent::~DesktopUIComponent()
{
    stopTimer();
    weakref_free(owner);
}

object *DesktopUIComponent::getOwner() const
{
    return weakref_get(owner);
}

// With a fade time for the direction, the timer does the work: hiding leaves the component visible
// until timerCallback has brought the opacity to 0. Without one the change is immediate, and
// stopTimer ends a fade still running, whose next tick would otherwise work against it.
void DesktopUIComponent::show(bool visible)
{
    if (visible) {
        if (fadeInTime != 0) {
            startFadeIn();
            return;
        }
    } else if (fadeOutTime != 0) {
        startFadeOut();
        return;
    }
    stopTimer();
    setVisible(visible);
}

void DesktopUIComponent::setFadeTimes(int fadeInMs, int fadeOutMs)
{
    fadeInTime = fadeInMs;
    fadeOutTime = fadeOutMs;
}

void DesktopUIComponent::startFadeIn()
{
    fadingIn = true;
    double fraction = 1.0;
    if (isVisible()) {
        // Already whole: a fade-out that had not yet ticked simply stops.
        if (opacity >= 1.0f) {
            stopTimer();
            return;
        }
        // Picks up a half-done fade where it stands: at opacity 0.6 with a 200 ms fade-in the
        // fraction is 0.4, so the end lies 80 ms ahead and timerCallback goes on from 1 - 80/200 =
        // 0.6 without a jump.
        if (opacity > 0.0f && opacity < 1.0f)
            fraction = 1.0 - opacity;
        repaint();
    } else {
        // Set before the component turns visible, so that its first paint is not at the opacity
        // left from earlier.
        opacity = 0.0f;
        setVisible(true);
    }
    fadeEndTime = now() + uint32_t(double(fadeInTime) * fraction);
    startTimer(kFadeTickMs);
}

// Only sets the end time and the timer; the opacity moves in timerCallback, which also does the
// hiding.
void DesktopUIComponent::startFadeOut()
{
    fadingIn = false;
    fadeEndTime = now() + uint32_t(fadeOutTime);
    startTimer(kFadeTickMs);
    repaint();
}

void DesktopUIComponent::timerCallback()
{
    const uint32_t t = now();
    // Unsigned difference: the millisecond counter may wrap mid-fade.
    const int32_t left = int32_t(fadeEndTime - t);
    // A late tick gives a negative difference, clamped so that the fade lands exactly on its end
    // value. Across a wrap the difference still holds: an end of 84 seen from 4294967280 is 100 ms
    // away.
    const double remaining = left > 0 ? double(left) : 0.0;
    // With 50 ms left of 200, a fade-in stands at 0.75 and a fade-out at 0.25. The test for 0
    // matters when setFadeTimes cleared the time during the fade: nothing is divided by zero and
    // the fade ends at this tick.
    if (fadingIn)
        opacity = fadeInTime ? float(1.0 - remaining / fadeInTime) : 1.0f;
    else
        opacity = fadeOutTime ? float(remaining / fadeOutTime) : 0.0f;
    if (opacity <= 0.0f) {
        opacity = 0.0f;
        setVisible(false);
        stopTimer();
    } else if (fadingIn && opacity >= 1.0f) {
        opacity = 1.0f;
        stopTimer();
        repaint();
    } else {
        repaint();
    }
}

// Looks the handler up by name at each event and calls it untyped, so the owner's method must have
// exactly the MouseMethod signature. The position is relative to the component. If the owner is
// freed or lacks the method, the event is dropped.
void DesktopUIComponent::sendMouse(const char *message, const juce::MouseEvent &e)
{
    object *o = getOwner();
    if (!o)
        return;
    if (auto m = kiv::fn_cast<MouseMethod>(my_object_getmethod(o, gensym(message)))) {
        const _jpoint pt = {double(e.position.x), double(e.position.y)};
        m(o, this, pt, kiv_modifiers_from_juce_modifier_keys(e.mods, 0));
    }
}

void DesktopUIComponent::mouseMove(const juce::MouseEvent &e)
{
    sendMouse("mousemove", e);
}

void DesktopUIComponent::mouseEnter(const juce::MouseEvent &e)
{
    sendMouse("mouseenter", e);
}

void DesktopUIComponent::mouseExit(const juce::MouseEvent &e)
{
    sendMouse("mouseleave", e);
}

void DesktopUIComponent::mouseDown(const juce::MouseEvent &e)
{
    sendMouse("mousedown", e);
}

void DesktopUIComponent::mouseDrag(const juce::MouseEvent &e)
{
    sendMouse("mousedrag", e);
}

void DesktopUIComponent::mouseUp(const juce::MouseEvent &e)
{
    sendMouse("mouseup", e);
}

void DesktopUIComponent::mouseDoubleClick(const juce::MouseEvent &e)
{
    sendMouse("mousedoubleclick", e);
}

void DesktopUIComponent::mouseWheelMove(const juce::MouseEvent &e,
                                        const juce::MouseWheelDetails &wheel)
{
    object *o = getOwner();
    if (!o)
        return;
    if (auto m = kiv::fn_cast<WheelMethod>(my_object_getmethod(o, gensym("mousewheel")))) {
        const _jpoint pt = {double(e.position.x), double(e.position.y)};
        m(o, this, pt, kiv_modifiers_from_juce_modifier_keys(e.mods, 0), double(wheel.deltaX),
          double(wheel.deltaY));
    }
}

// The owner's "hittest" decides which points belong to the window, non-zero meaning inside;
// without an owner or such a method JUCE's own test answers.
bool DesktopUIComponent::hitTest(int x, int y)
{
    object *o = getOwner();
    if (o)
        if (auto m = kiv::fn_cast<HitMethod>(my_object_getmethod(o, gensym("hittest"))))
            return m(o, this, x, y) != 0;
    return juce::Component::hitTest(x, y);
}

void DesktopUIComponent::paint(juce::Graphics &g)
{
    object *o = getOwner();
    if (!o)
        return;
    auto m = kiv::fn_cast<PaintMethod>(my_object_getmethod(o, gensym("paint")));
    if (!m)
        return;
    // The owner draws at the fade's opacity through a transparency layer:
    // the context's own colours stay the owner's.
    const bool layered = opacity < 1.0f;
    if (layered)
        g.beginTransparencyLayer(opacity);
    // The context lives only while the owner's "paint" runs. That method fetches it with
    // jdesktopui_get_jgraphics, which answers null at other times, so it must not be kept.
    jgraphics = jgraphics_create_internal(g, {}, getWidth(), getHeight());
    m(o, this);
    jgraphics_destroy(jgraphics);
    jgraphics = nullptr;
    if (layered)
        g.endTransparencyLayer();
}

// ------------------------------------------------------------ C interface

extern "C" t_jdesktopui *jdesktopui_new(object *owner, long flags, const _jrect *rect)
{
    if (!owner || !juce::MessageManager::getInstanceWithoutCreating())
        return nullptr;
    // The caller ends the component with jdesktopui_destroy; freeing the owner object only empties
    // the weak reference. Like other JUCE components it starts hidden, until
    // jdesktopui_setvisible.
    auto *c = new DesktopUIComponent(owner, flags);
    // Headless there is no desktop to add it to; it still answers.
    if (kiv::window::displays().real)
        c->addToDesktop(juce::ComponentPeer::windowIsTemporary |
                    juce::ComponentPeer::windowIgnoresKeyPresses);
    if (rect)
        jdesktopui_setrect(reinterpret_cast<t_jdesktopui *>(c), rect);
    return reinterpret_cast<t_jdesktopui *>(c);
}

extern "C" void jdesktopui_destroy(t_jdesktopui *c)
{
    delete component(c);
}

extern "C" void jdesktopui_setvisible(t_jdesktopui *c, long visible)
{
    if (c)
        component(c)->show(visible != 0);
}

extern "C" void jdesktopui_setalwaysontop(t_jdesktopui *c, long ontop)
{
    if (c)
        component(c)->setAlwaysOnTop(ontop != 0);
}

extern "C" void jdesktopui_setrect(t_jdesktopui *c, const _jrect *rect)
{
    // Position and size are rounded separately, so the right edge is the rounded x plus the
    // rounded width.
    if (c && rect)
        component(c)->setBounds(int(jgraphics_round(rect->x)), int(jgraphics_round(rect->y)),
                                int(jgraphics_round(rect->width)),
                                int(jgraphics_round(rect->height)));
}

extern "C" void jdesktopui_getrect(t_jdesktopui *c, _jrect *rect)
{
    // The rectangle is zeroed before the handle is checked, so a null handle still gives a defined
    // answer.
    if (!rect)
        return;
    *rect = {};
    if (!c)
        return;
    const auto b = component(c)->getBounds();
    *rect = {double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
}

extern "C" void jdesktopui_setposition(t_jdesktopui *c, double x, double y)
{
    if (c)
        component(c)->setTopLeftPosition(int(jgraphics_round(x)), int(jgraphics_round(y)));
}

// Stores the times for later shows and hides. A fade under way keeps its end time but divides by
// the new value from its next tick.
extern "C" void jdesktopui_setfadetimes(t_jdesktopui *c, long fadein_ms, long fadeout_ms)
{
    if (c)
        component(c)->setFadeTimes(int(fadein_ms), int(fadeout_ms));
}

extern "C" t_jgraphics *jdesktopui_get_jgraphics(t_jdesktopui *c)
{
    return c ? component(c)->getJGraphics() : nullptr;
}

extern "C" void jdesktopui_redraw(t_jdesktopui *c)
{
    if (c)
        component(c)->requestRepaint();
}

extern "C" void jdesktopui_redrawrect(t_jdesktopui *c, const _jrect *rect)
{
    if (c && rect)
        component(c)->requestRepaint({int(jgraphics_round(rect->x)), int(jgraphics_round(rect->y)),
                                      int(jgraphics_round(rect->width)),
                                      int(jgraphics_round(rect->height))});
}
