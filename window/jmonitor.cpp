// Displays: the one display list and the jmonitor_ queries over it.
#include "window/displays.h"
#include "window/jdesktop.h"

#include "graphics/jgraphics_juce.h"

#include <cmath>
#include <limits>

namespace kiv::window {

namespace {

// While this function is empty, the displays come from JUCE; once set, it replaces them entirely.
std::function<std::vector<DisplayArea>()> &source()
{
    static std::function<std::vector<DisplayArea>()> s;
    return s;
}

std::vector<DisplayArea> juce_displays()
{
    std::vector<DisplayArea> out;
    // Asking for the desktop without a message manager would start up parts of JUCE just to answer
    // a query.
    if (!juce::MessageManager::getInstanceWithoutCreating())
        return out;
    const auto &displays = juce::Desktop::getInstance().getDisplays();
    // Headless, JUCE lists nothing and has no primary display.
    const auto *primary = displays.getPrimaryDisplay();
    if (primary)
        out.push_back({primary->totalArea, primary->userArea});
    // The primary display is already in front, so index 0 means that one. The loop must go by
    // reference: the primary is recognised by its address in this list.
    for (const auto &d : displays.displays)
        if (&d != primary)
            out.push_back({d.totalArea, d.userArea});
    return out;
}

void to_rect(const juce::Rectangle<int> &r, _jrect *out)
{
    out->x = r.getX();
    out->y = r.getY();
    out->width = r.getWidth();
    out->height = r.getHeight();
}

// The point truncated as the drawing layer truncates rectangles (NaN to 0,
// clamped to the int range).
juce::Point<int> truncated(_jpoint pt)
{
    const _jrect r = {pt.x, pt.y, 0, 0};
    juce::Rectangle<int> out;
    juce_rectangle_from_rect(&r, &out);
    return out.getPosition();
}

} // namespace

// Built anew on each call and never empty. Displays without an area are dropped, which moves later
// indices down, and an empty usable area is replaced by the whole display.
DisplayList displays()
{
    DisplayList list;
    for (const auto &d : source() ? source()() : juce_displays())
        if (!d.total.isEmpty())
            list.areas.push_back({d.total, d.user.isEmpty() ? d.total : d.user});
    // Must be settled before the virtual display is added, or that one would count as real.
    list.real = !list.areas.empty();
    if (!list.real) {
        const juce::Rectangle<int> r(0, 0, kVirtualDisplayWidth, kVirtualDisplayHeight);
        list.areas.push_back({r, r});
    }
    return list;
}

void set_display_source(std::function<std::vector<DisplayArea>()> s)
{
    source() = std::move(s);
}

void refresh_displays()
{
    // A replacement source is asked on every call anyway; only JUCE's list is cached and needs
    // reading again.
    if (!source() && juce::MessageManager::getInstanceWithoutCreating())
        const_cast<juce::Displays &>(juce::Desktop::getInstance().getDisplays()).refresh();
}

// The list must not be empty, and the result points into it, so the list has to outlive the
// result. With two 1920 x 1080 displays side by side, (2000, 1200) is about 144 pixels from the
// first and 120 from the second, which wins. On a tie the earlier display stays.
const DisplayArea &display_for_point(const DisplayList &list, juce::Point<int> p)
{
    const DisplayArea *best = &list.areas.front();
    double nearest = std::numeric_limits<double>::max();
    for (const auto &d : list.areas) {
        if (d.total.contains(p))
            return d;
        const double distance = d.total.getConstrainedPoint(p).getDistanceFrom(p);
        if (distance < nearest) {
            nearest = distance;
            best = &d;
        }
    }
    return *best;
}

} // namespace kiv::window

using kiv::window::DisplayArea;

extern "C" long jmonitor_getnumdisplays(void)
{
    const auto list = kiv::window::displays();
    return list.real ? long(list.areas.size()) : 0;
}

extern "C" void jmonitor_getdisplayrect(long workarea, long index, _jrect *rect)
{
    if (!rect)
        return;
    *rect = {};
    const auto list = kiv::window::displays();
    // Without a real display index 0 is still valid and gives the virtual one, although the count
    // is 0.
    if (index < 0 || index >= long(list.areas.size()))
        return;
    const DisplayArea &d = list.areas[size_t(index)];
    kiv::window::to_rect(workarea ? d.user : d.total, rect);
}

extern "C" void jmonitor_getdisplayrect_foralldisplays(long workarea, _jrect *rect)
{
    if (!rect)
        return;
    const auto list = kiv::window::displays();
    juce::Rectangle<int> all;
    // The union also covers gaps: 1920 x 1080 at (0, 0) and 1280 x 800 at (1920, 200) give 3200 x
    // 1080.
    for (const auto &d : list.areas)
        all = all.isEmpty() ? (workarea ? d.user : d.total)
                            : all.getUnion(workarea ? d.user : d.total);
    kiv::window::to_rect(all, rect);
}

extern "C" void jmonitor_getdisplayrect_forpoint(long workarea, _jpoint pt, _jrect *rect)
{
    if (!rect)
        return;
    // Comes before the list is built, since the list is a copy that a later refresh would not
    // change.
    kiv::window::refresh_displays();
    const auto list = kiv::window::displays();
    const DisplayArea &d =
        kiv::window::display_for_point(list, kiv::window::truncated(pt));
    kiv::window::to_rect(workarea ? d.user : d.total, rect);
}
