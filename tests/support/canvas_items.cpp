#include "support/canvas_items.h"

#include "box/box.h"
#include "box/jbox_io.h"
#include "box/jpatchline.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_accessors.h"

#include <algorithm>
#include <cstdio>

namespace kivtest {

namespace {

struct CanvasBox {
    // Must stay the first member: the object pointer from object_alloc, the CanvasBox and its
    // _jbox are used as the same address.
    _jbox box;
};

kivclass *s_class = nullptr;

void *canvasbox_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<CanvasBox *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // One inlet and one outlet for cords made directly; more grow as cords
    // name them, as a placeholder's do.
    jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv);
    outlet_append(&x->box.b_ob, nullptr, nullptr);
    x->box.b_bogus = 1;
    jbox_ready(&x->box);
    return x;
}

void canvasbox_free(CanvasBox *x)
{
    jbox_free(&x->box);
}

} // namespace

void register_canvas_box()
{
    // s_class doubles as the "already registered" mark, so every test may call this without making
    // the class twice.
    if (s_class)
        return;
    s_class = class_new("kivtestcanvasbox", kiv::as_method(canvasbox_new),
                        kiv::as_method(canvasbox_free), sizeof(CanvasBox), nullptr,
                        A_GIMME, 0);
    s_class->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(s_class, 0);
    class_register(gensym("box"), s_class);
}

_jbox *box_from_json(_jpatcher *p, const char *cls, const std::string &entries)
{
    const std::string json = "{" + entries + "}";
    _jsonreader *reader = jsonreader_new();
    atom parsed{};
    _dictionary *d = nullptr;
    if (jsonreader_parse_len(reader, json.c_str(), static_cast<long>(json.size()), &parsed) == 0 &&
        parsed.type == A_OBJ)
        d = reinterpret_cast<_dictionary *>(parsed.value.obj);
    // The reader is freed on every path, before the result is checked; the parsed dictionary is
    // used after it and is freed separately below.
    object_free(reinterpret_cast<object *>(reader));
    if (!d)
        return nullptr;
    // The patcher is only lent to the dictionary. Without the no-free flag, freeing d below would
    // take the patcher with it.
    dictionary_appendobject_flags(d, gensym("#P"), &p->p_ob, DICTIONARY_ENTRY_NOFREE);
    atom a;
    atom_setobj(&a, d);
    auto *b = static_cast<_jbox *>(object_new_typed(gensym("box"), gensym(cls), 1, &a));
    object_free(d);
    return b;
}

_jbox *box_of_class(_jpatcher *p, const char *cls, double x, double y, double w, double h,
                    const std::string &extra)
{
    // 17 digits bring each double back exactly. A number takes at most 24 characters, so the text
    // stays near 120 and fits the buffer.
    char rect[160];
    std::snprintf(rect, sizeof rect, "\"patching_rect\": [%.17g, %.17g, %.17g, %.17g]", x, y, w,
                  h);
    return box_from_json(p, cls, std::string(rect) + (extra.empty() ? "" : ", " + extra));
}

_jbox *canvas_box(_jpatcher *p, double x, double y, double w, double h, const std::string &extra)
{
    return box_of_class(p, "kivtestcanvasbox", x, y, w, h, extra);
}

_jbox *canvas_box_with_lets(_jpatcher *p, double x, double y, double w, double h, long inlets,
                            long outlets)
{
    _jbox *b = canvas_box(p, x, y, w, h);
    if (!b)
        return nullptr;
    // Cleared so that cords cannot add lets beyond those appended here.
    b->b_bogus = 0;
    // Counts from 1 because a new box already has one inlet and one outlet: asking for 3 appends
    // 2, and asking for 0 still leaves 1.
    for (long i = 1; i < inlets; i++)
        inlet_append(&b->b_ob, nullptr, nullptr, nullptr);
    for (long i = 1; i < outlets; i++)
        outlet_append(&b->b_ob, nullptr, nullptr);
    jbox_io(b);
    return b;
}

object *real_view_new(_jpatcher *p)
{
    atom a[2];
    atom_setobj(a, p);
    atom_setsym(a + 1, gensym(""));
    auto *view = static_cast<object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, a));
    if (view)
        object_attr_setlong(view, gensym("locked"), 0);
    return view;
}

object *cord_new(_jpatcher *p, _jbox *from, long outlet, _jbox *to, long inlet)
{
    // The order is fixed: patcher, source box, outlet, destination box, inlet.
    atom av[5];
    atom_setobj(av, p);
    atom_setobj(av + 1, from);
    atom_setlong(av + 2, outlet);
    atom_setobj(av + 3, to);
    atom_setlong(av + 4, inlet);
    return static_cast<object *>(object_new_typed(gensym("nobox"), gensym("jpatchline"), 5, av));
}

std::vector<object *> cords_of(_jpatcher *p)
{
    std::vector<object *> out;
    for (object *l = jpatcher_get_firstline(&p->p_ob); l; l = jpatchline_get_nextline(l))
        out.push_back(l);
    return out;
}

std::vector<std::string> connections_of(_jpatcher *p)
{
    std::vector<std::string> out;
    for (object *o : cords_of(p)) {
        auto *l = reinterpret_cast<_jpatchline *>(o);
        // A cord may be made with a null end, so its boxes are read only once it is plugged.
        if (!l->l_plugged)
            continue;
        // Left edges are cut to whole numbers, so 10.7 reads as 10; boxes meant to be told apart
        // need different whole left edges.
        out.push_back(std::to_string(int(l->l_box1->b_patching_rect.x)) + " " +
                      std::to_string(l->l_outletnum) + " -> " +
                      std::to_string(int(l->l_box2->b_patching_rect.x)) + " " +
                      std::to_string(l->l_inletnum));
    }
    // Sorted as text, not by number: a line starting "100" comes before one starting "20".
    std::sort(out.begin(), out.end());
    return out;
}

juce::MouseEvent canvas_mouse_event(kiv::view::PatcherComponent *pc, juce::Component *c, double x,
                                    double y, juce::ModifierKeys mods)
{
    int px = 0, py = 0;
    pc->canvasToComponentPosition(c, x, y, px, py);
    const juce::Point<float> at{float(px), float(py)};
    const juce::Time now = juce::Time::getCurrentTime();
    // Position and press position are the same point and both times are equal, with no clicks
    // counted and no drag, so a test of dragging has to build on this event.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, c, c,
                            now, at, now, 0, false);
}

juce::Point<double> let_centre(_jbox *b, object *view, long index, bool outlet)
{
    _jrect r{};
    // A let that cannot be placed gives (0, 0), which looks like a real canvas point.
    if (jbox_ioplacement(b, view, index, &r, nullptr, outlet) != 0)
        return {};
    // The let's rectangle is relative to the box: a box at x 100 with a let at 4, 8 wide, gives
    // 108.
    return {b->b_patching_rect.x + r.x + r.width / 2, b->b_patching_rect.y + r.y + r.height / 2};
}

PlainBoxComponent::PlainBoxComponent(kiv::view::PatcherComponent *pc, object *box)
    : SelectableComponent(pc->getZoomController()), pc_(pc), box_(box)
{
}

void PlainBoxComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    _jrect r{0, 0, 0, 0};
    // Asked of the box on each call, so the component follows a box that has moved.
    jbox_get_rect_for_view(box_, pc_->getView(), &r);
    x = r.x;
    y = r.y;
    w = r.width;
    h = r.height;
}

void PlainBoxComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    g.fillAll(juce::Colours::darkgrey);
    g.setColour(juce::Colours::black);
    g.drawRect(getLocalBounds());
}

PlainCordComponent::PlainCordComponent(kiv::view::PatcherComponent *pc, object *cord, double x0,
                                       double y0, double x1, double y1)
    : SelectableComponent(pc->getZoomController()), cord_(cord), x0_(x0), y0_(y0), x1_(x1),
      y1_(y1)
{
    // Clicks pass through the cord to whatever lies beneath it.
    setInterceptsMouseClicks(false, false);
}

void PlainCordComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    // The 2-unit margin keeps a level or upright cord from having an empty rectangle: (10, 20) to
    // (50, 20) gives x 8, y 18, width 44, height 4.
    x = std::min(x0_, x1_) - 2;
    y = std::min(y0_, y1_) - 2;
    w = std::abs(x1_ - x0_) + 4;
    h = std::abs(y1_ - y0_) + 4;
}

void PlainCordComponent::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    // Canvas units under the zoom, relative to the item's own corner.
    const double ox = std::min(x0_, x1_) - 2, oy = std::min(y0_, y1_) - 2;
    // The corner must use the same margin as getBoundsCanvasRelative, or the line shifts inside
    // its component. With the cord above, it runs from (2, 2) to (42, 2).
    juce::Line<float> line(float(x0_ - ox), float(y0_ - oy), float(x1_ - ox), float(y1_ - oy));
    juce::Path p;
    p.addLineSegment(line, 1.0f);
    g.setColour(juce::Colours::black);
    g.fillPath(p, t);
}

} // namespace kivtest
