/*
 * Draws a round play and pause button with a progress ring, and wraps it in a box that fills the
 * ring over time. A click on the component flips its icon and tells a weakly held owner, if there
 * is one, to resume or pause. The box counts ticks on a clock, and each tick arms a queue element
 * that hands the progress to the component on the main thread. The box holds the component through
 * a SafePointer, so its methods also run when there is no component.
 */
#include "browser/views/playcircle.h"

#include "box/box.h"
#include "box/jbox.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/scheduler.h"
#include "kernel/symbol.h"

#include <algorithm>

namespace kiv::browser {

namespace {
constexpr float kRing = 3.0f; // ring thickness, and the margin around it

juce::Colour ring_colour()
{
    // The light grey is what gets drawn unless the lookup replaces it with the interface colour.
    juce::Colour c(0xffd8d8d8);
    jcolor_getjucecolor(gensym("toolbar_enabled_off"), &c);
    return c;
}
} // namespace

// The owner is held weakly, so a click after it has gone finds null and does no more than flip the
// icon.
PlayCircleComponent::PlayCircleComponent(object *owner) : owner_(owner ? weakref_new(owner) : nullptr)
{
}

PlayCircleComponent::~PlayCircleComponent()
{
    weakref_free(owner_);
}

void PlayCircleComponent::setState(int state)
{
    if (state != state_) {
        state_ = state;
        repaint();
    }
}

void PlayCircleComponent::setProgress(double fraction)
{
    if (fraction != progress_) {
        progress_ = fraction;
        repaint();
    }
}

// Repaints even when nothing changed, unlike initializePreview, which goes through the setters and
// repaints on a change.
void PlayCircleComponent::reset()
{
    state_ = 0;
    progress_ = 0;
    repaint();
}

void PlayCircleComponent::initializePreview()
{
    setState(0);
    setProgress(0);
}

juce::Rectangle<float> PlayCircleComponent::iconBounds(float w, float h)
{
    // Keeps the icon centred. For 22 by 22 it starts at 7.66, 7 and measures 6.68 by 8, so its
    // middle is at 11, 11. The max calls stop very small components from giving a negative size.
    return {0.28f * w + 1.5f, 0.25f * h + 1.5f, std::max(0.0f, (w - kRing) - 0.56f * w),
            std::max(0.0f, (h - kRing) - 0.5f * h)};
}

juce::Path PlayCircleComponent::getPauseButtonPath(juce::Rectangle<float> r)
{
    juce::Path p;
    // Two bars of 40 percent of the width each, with a gap of 20 percent between them.
    p.addRectangle(r.getX(), r.getY(), 0.4f * r.getWidth(), r.getHeight());
    p.addRectangle(r.getX() + 0.6f * r.getWidth(), r.getY(), 0.4f * r.getWidth(), r.getHeight());
    return p;
}

juce::Path PlayCircleComponent::getPlayButtonPath(juce::Rectangle<float> r)
{
    juce::Path p;
    p.addTriangle(r.getX() + 0.1f * r.getWidth(), r.getY(), r.getRight(), r.getY() + r.getHeight() / 2,
                  r.getX() + 0.1f * r.getWidth(), r.getBottom());
    return p;
}

void PlayCircleComponent::paint(juce::Graphics &g)
{
    const float w = float(getWidth()), h = float(getHeight());
    // The radius is taken to the middle of the stroke. At width 22 it is 9.5 around a centre of
    // 11, and half the ring's thickness, 1.5, brings the outer edge to 11, exactly the component's
    // border.
    const float rx = (w - kRing) / 2, ry = (h - kRing) / 2;
    const float cx = rx + 1.5f, cy = ry + 1.5f;
    const juce::PathStrokeType stroke(kRing, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    constexpr float kTurn = juce::MathConstants<float>::twoPi;

    juce::Path ring;
    ring.addCentredArc(cx, cy, rx, ry, 0, 0, kTurn, true);
    g.setColour(juce::Colour(160, 160, 160));
    g.strokePath(ring, stroke);

    // Nothing played yet reads as a whole ring, the same as done.
    const double p = progress_;
    // The arc starts at the top and runs clockwise, so 0.25 draws the first quarter over the grey
    // ring.
    const float end = (p <= 0 || p >= 1) ? kTurn : float(kTurn * p);
    juce::Path arc;
    arc.addCentredArc(cx, cy, rx, ry, 0, 0, end, true);
    const juce::Colour c = ring_colour();
    g.setColour(c);
    g.strokePath(arc, stroke);

    const juce::Rectangle<float> icon = iconBounds(w, h);
    g.fillPath(state_ == 1 ? getPauseButtonPath(icon) : getPlayButtonPath(icon));
}

void PlayCircleComponent::click()
{
    pressed_ = true;
    // The state flips before the owner is told, so the test below reads the new state: 1 means
    // playing has just begun and sends "resume" with the component's ID.
    setState(state_ == 0 ? 1 : 0);
    object *owner = owner_ ? weakref_get(owner_) : nullptr;
    if (!owner)
        return;
    if (state_ == 1)
        object_method(owner, gensym("resume"), gensym(getComponentID().toRawUTF8()), this);
    else
        object_method(owner, gensym("pause"));
}

void PlayCircleComponent::mouseDown(const juce::MouseEvent &)
{
    // Acts on the press, not on the release. mouseUp just clears the pressed flag.
    click();
}

void PlayCircleComponent::mouseUp(const juce::MouseEvent &)
{
    pressed_ = false;
    repaint();
}

} // namespace kiv::browser

// ------------------------------------------------------------ the box

namespace {

using kiv::browser::PlayCircleComponent;

// A whole turn: 150 ticks of 100 ms.
constexpr long kTicksPerTurn = 150;
// 150 ticks of 100 ms make a turn of 15 seconds.
constexpr double kTickMs = 100;

struct PlayCircleBox {
    // Has to come first, since the struct is cast to and from the box's object pointer.
    _jbox box;
    // Held by pointer because object_alloc runs no C++ constructors. The SafePointer turns null by
    // itself when the component is deleted.
    juce::Component::SafePointer<PlayCircleComponent> *component;
    weakref *view;
    kiv_clock *clock;
    kiv_qelem *update;
    // Counted in ticks so that a whole turn lands exactly on 1.
    long ticks;
};

kivclass *s_playcircle = nullptr;

double progress_of(const PlayCircleBox *x)
{
    return double(x->ticks) / double(kTicksPerTurn);
}

PlayCircleComponent *component_of(PlayCircleBox *x)
{
    return x->component ? x->component->getComponent() : nullptr;
}

// Leaves ticks alone, so a later nonzero int goes on from the same place.
void playcircle_stop(PlayCircleBox *x)
{
    if (PlayCircleComponent *c = component_of(x))
        c->setState(0);
    clock_unset(x->clock);
}

void playcircle_tick(PlayCircleBox *x)
{
    if (x->ticks < kTicksPerTurn)
        x->ticks++;
    qelem_set(x->update);
    // The last tick still arms the update but not the clock, so the count rests at 150 and the
    // update can show the full ring.
    if (x->ticks < kTicksPerTurn)
        clock_fdelay(x->clock, kTickMs);
}

// Main thread: the tick may run on the timer thread in overdrive.
void playcircle_update(PlayCircleBox *x)
{
    if (PlayCircleComponent *c = component_of(x))
        c->setProgress(progress_of(x));
    // At the end of the turn the icon goes back to play.
    if (x->ticks >= kTicksPerTurn)
        playcircle_stop(x);
}

void playcircle_int(PlayCircleBox *x, atom_long n)
{
    if (n == 0) {
        playcircle_stop(x);
        return;
    }
    if (PlayCircleComponent *c = component_of(x))
        c->setState(1);
    // Started at 75 ticks, the ring goes on from half. Started at 150, it begins again from 0.
    if (x->ticks >= kTicksPerTurn)
        x->ticks = 0;
    clock_fdelay(x->clock, kTickMs);
}

void *playcircle_new(symbol *, long argc, atom *argv)
{
    object *d = object_dictionaryarg(argc, argv);
    if (!d || !s_playcircle)
        return nullptr;
    auto *x = reinterpret_cast<PlayCircleBox *>(object_alloc(s_playcircle));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 0x43, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    x->component = new juce::Component::SafePointer<PlayCircleComponent>();
    x->view = nullptr;
    x->clock = clock_new_withscheduler(x, kiv::as_method(playcircle_tick), scheduler_get());
    x->update = qelem_new(x, kiv::as_method(playcircle_update));
    x->ticks = 0;
    // The fields are set up before the saved attributes are applied and the box is declared ready,
    // as both steps may call back into it.
    attr_dictionary_process(&x->box.b_ob, reinterpret_cast<struct _dictionary *>(d));
    jbox_ready(&x->box);
    return x;
}

void playcircle_forgetview(PlayCircleBox *x)
{
    if (!x->view)
        return;
    // A view that has already gone gives null here and is not detached from. Clearing x->view lets
    // this run again without harm.
    if (object *v = weakref_get(x->view))
        object_detach_byptr(&x->box.b_ob, v);
    weakref_free(x->view);
    x->view = nullptr;
}

void playcircle_free(PlayCircleBox *x)
{
    playcircle_forgetview(x);
    // The clock goes before the queue element, because a tick would arm it. jbox_free comes last,
    // as the steps before it still use the box.
    clock_free(x->clock);
    x->clock = nullptr;
    qelem_free(x->update);
    x->update = nullptr;
    delete x->component;
    x->component = nullptr;
    jbox_free(&x->box);
}

void playcircle_vis(PlayCircleBox *x, object *view)
{
    // The box follows one view at a time, so the earlier one is dropped first, even when the new
    // view is null.
    playcircle_forgetview(x);
    if (!view)
        return;
    object_attach_byptr_register(&x->box.b_ob, view, gensym("nobox"));
    x->view = weakref_new(view);
}

void playcircle_invis(PlayCircleBox *x, object *)
{
    playcircle_forgetview(x);
}

void playcircle_nothing(PlayCircleBox *, object *) {}

void playcircle_newpatcherview(PlayCircleBox *x, object *view)
{
    if (!view || !zgetfn(view, gensym("setcontainedcomponent")))
        return;
    // The box answers neither "resume" nor "pause": its clicks only flip
    // the icon.
    auto *c = new PlayCircleComponent(nullptr);
    c->setVisible(true);
    // A nonzero answer means the view did not take the component, so it is deleted here. Otherwise
    // the box keeps just the SafePointer to it.
    if (object_method(view, gensym("setcontainedcomponent"), x, c) != nullptr) {
        delete c;
        return;
    }
    *x->component = c;
    c->setState(0);
    c->setProgress(0);
}

} // namespace

namespace kiv::browser {

PlayCircleComponent *playcircle_component(object *box)
{
    // The class check guards the cast below. Other objects give null, as does a playcircle whose
    // component is gone.
    if (!box || !s_playcircle || object_class(box) != s_playcircle)
        return nullptr;
    return component_of(reinterpret_cast<PlayCircleBox *>(box));
}

double playcircle_progress(object *box)
{
    if (!box || !s_playcircle || object_class(box) != s_playcircle)
        return 0;
    return progress_of(reinterpret_cast<PlayCircleBox *>(box));
}

} // namespace kiv::browser

extern "C" long playcircle_initclass(void)
{
    if (s_playcircle)
        return 0;
    kivclass *c = class_new("playcircle", kiv::as_method(playcircle_new), kiv::as_method(playcircle_free),
                            sizeof(PlayCircleBox), nullptr, A_GIMME, 0);
    if (!c)
        return -1;
    // Makes the class receive a dictionary on creation, which playcircle_new insists on.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, kiv::as_method(jbox_notify), "notify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(playcircle_vis), "patcherview_vis", A_CANT, 0);
    class_addmethod(c, kiv::as_method(playcircle_invis), "patcherview_invis", A_CANT, 0);
    class_addmethod(c, kiv::as_method(playcircle_nothing), "freepatcherview", A_CANT, 0);
    class_addmethod(c, kiv::as_method(playcircle_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, kiv::as_method(playcircle_int), "int", A_LONG, 0);
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 22. 22.");
    class_register(gensym("box"), c);
    s_playcircle = c;
    return 0;
}
