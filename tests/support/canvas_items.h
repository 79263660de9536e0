// Plain canvas items for the view's tests and benchmarks, until the box
// and cord components of the editor exist: a box class of the box layer
// ("kivtestcanvasbox", namespace "box") made from a dictionary, a box
// component that fills its rectangle, and a cord component that draws a
// line between two canvas points. Main thread.
#pragma once

#include <string>
#include <vector>

#include "kiv.h"
#include "view/patchercomponent.h"

namespace kivtest {

// Registers the box class (once; the box layer must be started).
void register_canvas_box();

// A box of the class (namespace "box") in the patcher from the entries of
// a box dictionary as JSON text without its braces, or null.
_jbox *box_from_json(_jpatcher *p, const char *cls, const std::string &entries);

// A box of the class in the patcher at the rectangle, with extra JSON
// dictionary entries (e.g. R"("hidden": 1)"), or null.
_jbox *canvas_box(_jpatcher *p, double x, double y, double w, double h,
                  const std::string &extra = "");
// The same for a box of any class of the "box" namespace made from a
// dictionary.
_jbox *box_of_class(_jpatcher *p, const char *cls, double x, double y, double w, double h,
                    const std::string &extra = "");

// A box of the class with the inlets and outlets asked for and no
// placeholder flag, so that only those lets can be joined.
_jbox *canvas_box_with_lets(_jpatcher *p, double x, double y, double w, double h, long inlets,
                            long outlets);

// The view class's own view of the patcher, unlocked, or null.
object *real_view_new(_jpatcher *p);

// A cord made as the patcher connects (any end may be null), or null.
object *cord_new(_jpatcher *p, _jbox *from, long outlet, _jbox *to, long inlet);

// Every cord of the patcher, pending ones included.
std::vector<object *> cords_of(_jpatcher *p);
// "<source x> <outlet> -> <destination x> <inlet>" for each plugged cord,
// boxes named by their left edge, sorted.
std::vector<std::string> connections_of(_jpatcher *p);

// A mouse event on the component at a canvas point of the view.
juce::MouseEvent canvas_mouse_event(kiv::view::PatcherComponent *pc, juce::Component *c, double x,
                                    double y, juce::ModifierKeys mods);

// The centre of an inlet (outlet) of the box in canvas units.
juce::Point<double> let_centre(_jbox *b, object *view, long index, bool outlet);

class PlainBoxComponent : public kiv::view::SelectableComponent {
public:
    PlainBoxComponent(kiv::view::PatcherComponent *pc, object *box);
    void *getObject() override { return box_; }
    const char *getType() override { return "box"; }
    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    using kiv::view::ZoomableComponent::paint;

private:
    kiv::view::PatcherComponent *pc_;
    object *box_;
};

class PlainCordComponent : public kiv::view::SelectableComponent {
public:
    PlainCordComponent(kiv::view::PatcherComponent *pc, object *cord, double x0, double y0,
                       double x1, double y1);
    void *getObject() override { return cord_; }
    const char *getType() override { return "patchline"; }
    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    using kiv::view::ZoomableComponent::paint;

private:
    object *cord_;
    double x0_, y0_, x1_, y1_;
};

} // namespace kivtest
