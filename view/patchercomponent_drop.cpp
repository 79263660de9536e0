// The canvas as a drop target: the drag image and the drop point snap to
// boxes (with alignment guides) or to the grid, colours excepted, and the
// drop menu opens at the screen point of the drop.
#include "view/patchercomponent.h"

#include <algorithm>

#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_query.h"
#include "view/alignmentguide.h"

namespace kiv::view {

namespace {

// Canvas units within which a dragged point snaps to a box's edge, as a
// box moved by the mouse does.
constexpr double kSnapDistance = 3.0;

} // namespace

void PatcherComponent::freeAlignmentGuides()
{
    dropGuides_.clear();
}

void PatcherComponent::snapDragPosition(int &x, int &y)
{
    freeAlignmentGuides();
    if (getLocked() || !patcher_)
        return;
    double cx = 0, cy = 0;
    componentPositionToCanvas(this, x, y, cx, cy);
    bool grid = false, objects = false;
    getEffectiveSnapSettings(grid, objects);
    auto *p = reinterpret_cast<_jpatcher *>(patcher_);
    if (objects) {
        const double px = cx, py = cy;
        double hx = cx, hy = cy, vx = cx, vy = cy;
        _jbox *a = jpatcher_snappointtoobject(p, view_, &hx, &hy, 0, nullptr, kSnapDistance, 0,
                                              nullptr, JPATCHER_EDGE_LEFT);
        _jbox *b = jpatcher_snappointtoobject(p, view_, &vx, &vy, 0, nullptr, kSnapDistance, 0,
                                              nullptr, JPATCHER_EDGE_TOP);
        if (a) {
            cx = hx;
            _jrect r{};
            jbox_get_rect_for_view(&a->b_ob, view_, &r);
            dropGuides_.emplace_back(new AlignmentGuideComponent(
                this, {cx, std::min(r.y, py)}, {cx, std::max(r.y, py)}));
        }
        if (b) {
            cy = vy;
            _jrect r{};
            jbox_get_rect_for_view(&b->b_ob, view_, &r);
            dropGuides_.emplace_back(new AlignmentGuideComponent(
                this, {std::min(r.x, px), cy}, {std::max(r.x, px), cy}));
        }
        if (!a && !b && grid)
            jpatcher_snappointtogrid(p, &cx, &cy);
    } else if (grid) {
        jpatcher_snappointtogrid(p, &cx, &cy);
    }
    canvasToComponentPosition(this, cx, cy, x, y);
}

bool PatcherComponent::itemGetDragImageOffset(const juce::String &description, juce::Component *,
                                              int x, int y, juce::Point<int> &offset)
{
    _jdrag *drag = getDrag(description);
    if (drag && jdrag_matchdragrole(drag, gensym("color"), 0))
        return true;
    int sx = x + offset.x, sy = y + offset.y;
    snapDragPosition(sx, sy);
    offset = {sx - x, sy - y};
    return true;
}

void PatcherComponent::itemDragExit(const SourceDetails &details)
{
    DragRecipient::itemDragExit(details);
    freeAlignmentGuides();
}

void PatcherComponent::itemDropped(const SourceDetails &details)
{
    freeAlignmentGuides();
    DragRecipient::itemDropped(details);
}

} // namespace kiv::view
