// Snapping, alignment guides and captions of moved and sized boxes.
#include "view/sizinglistener.h"

#include "view/alignmentguide.h"
#include "view/boxsizingcomponent.h"
#include "view/bubble.h"
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"

#include "window/clue.h"
#include "box/box.h"
#include "box/jbox_io.h"
#include "files/prefkeys.h"
#include "files/translation.h"
#include "graphics/jgraphics_text.h"
#include "kernel/attr.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_query.h"
#include "patcher/jpatchercontroller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kiv::view {

namespace {

symbol *rect_name(bool presentation)
{
    return gensym(presentation ? "presentation_rect" : "patching_rect");
}

// Starts zeroed, so a read that writes nothing leaves an empty rectangle at the origin.
_jrect rect_of(object *box, bool presentation)
{
    _jrect r{};
    jbox_get_rect_for_sym(box, rect_name(presentation), &r);
    return r;
}

// The box's "description" text, or "" without one.
const char *description_of(object *box)
{
    symbol *s = object_attr_getsym(box, gensym("description"));
    return s && s->name ? s->name : "";
}

// Whether the system font draws U+0394, which picks the caption's form.
bool has_delta_glyph()
{
    symbol *font = preferences_getsystemfontname();
    return jgraphics_fontname_hasglyph(font && font->name ? font->name : "", 916) != 0;
}

// A missing component or property counts as 0, which makes the caption's difference the full
// coordinate or size.
double start_prop(BoxComponent *c, const char *name)
{
    return c ? double(c->getProperties()[name]) : 0.0;
}

} // namespace

SizingPatcherComponentListener::SizingPatcherComponentListener(PatcherComponent *owner,
                                                               int guideRemovalDelay)
    : owner_(owner), delay_(guideRemovalDelay)
{
}

// Guides still up are deleted without a fade; deleting a null one does nothing.
SizingPatcherComponentListener::~SizingPatcherComponentListener()
{
    stopTimer();
    freeAssistanceComponent();
    delete horizontal_;
    delete vertical_;
}

void SizingPatcherComponentListener::freeingPatcherComponent(PatcherComponent *)
{
    // Needs a listener made with new; no member may be used after this.
    delete this;
}

// Sets up the state of one gesture, for moves and sizings alike. byMouse_ holds until the next
// begin and decides the snapping distance, whether boxes are really pulled, and how the guides go
// away.
void SizingPatcherComponentListener::moveBoxBegin(PatcherComponent *, bool byMouse)
{
    // A removal still pending from the last nudge must not take away the guides of this gesture.
    stopTimer();
    freeAlignmentGuides(false);
    byMouse_ = byMouse;
    if (g_kiv_layoutbubbles)
        makeAssistanceComponent();
}

void SizingPatcherComponentListener::makeAssistanceComponent()
{
    freeAssistanceComponent();
    auto *b = new MyBubbleMessageComponent();
    b->setFadeTimes(0, 0);
    // Only inside a Kiv window: a view in a box or a test has no bubble.
    if (!b->attachTo(owner_)) {
        // With bubble_ left null, caption writes to the clue window instead.
        delete b;
        return;
    }
    bubble_ = b;
}

void SizingPatcherComponentListener::freeAssistanceComponent()
{
    if (MyBubbleMessageComponent *b = bubble_.getComponent())
        b->deleteMe();
    bubble_ = nullptr;
}

void SizingPatcherComponentListener::sizeBoxBegin(PatcherComponent *pc, bool byMouse)
{
    moveBoxBegin(pc, byMouse);
}

void SizingPatcherComponentListener::moveBoxEnd(PatcherComponent *)
{
    endGesture();
}

void SizingPatcherComponentListener::sizeBoxEnd(PatcherComponent *)
{
    endGesture();
}

void SizingPatcherComponentListener::endGesture()
{
    // A gesture with no bubble (no Kiv window) captioned in the clue window.
    if (g_kiv_layoutbubbles && bubble_)
        freeAssistanceComponent();
    else
        jclue_clear();
    // After a drag the guides fade at once. After a nudge the timer removes them, and the next
    // nudge stops that timer in moveBoxBegin, so a run of nudges does not wait for a fade in
    // between.
    if (byMouse_)
        freeAlignmentGuides(true);
    else
        startTimer(delay_); // the guides stay while nudging goes on
}

void SizingPatcherComponentListener::timerCallback()
{
    // Timers repeat until stopped, and this removal is meant to run once.
    stopTimer();
    freeAlignmentGuides(true);
}

void SizingPatcherComponentListener::freeAlignmentGuides(bool fade)
{
    const int ms = fade ? PatcherComponent::s_boxfadetime : 0;
    for (AlignmentGuideComponent **g : {&horizontal_, &vertical_}) {
        if (!*g)
            continue;
        // The animator fades a proxy image of the guide, so the guide itself can be deleted right
        // below.
        if (ms > 0)
            juce::Desktop::getInstance().getAnimator().fadeOut(*g, ms);
        lastFade_ = ms;
        delete *g;
        *g = nullptr;
    }
}

void SizingPatcherComponentListener::caption(const char *headline, const char *text,
                                             const _jrect &near)
{
    // The bubble can be missing even with the preference on, when it could not be attached. The
    // headline is used in the clue window alone.
    MyBubbleMessageComponent *b = bubble_.getComponent();
    if (!g_kiv_layoutbubbles || !b) {
        jclue_writetext(-1, str_tr(headline), text);
        return;
    }
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    owner_->canvasToScreen(near.x, near.y, x1, y1);
    owner_->canvasToScreen(near.x + near.width, near.y + near.height, x2, y2);
    // The margin of 10 is added after the conversion, so it is in screen pixels whatever the zoom.
    auto area = juce::Rectangle<int>::leftTopRightBottom(x1, y1, x2, y2).expanded(10);
    area.setSize(std::max(0, area.getWidth()), std::max(0, area.getHeight()));
    b->showAt(area, bubble_text(text));
}

// Picks one box to lead the snapping, lets snapBoxes correct all the moved boxes by that box's
// offset, then captions the result. The atom array from getCurrentBoxes is freed on every way out.
void SizingPatcherComponentListener::movedBox(PatcherComponent *pc)
{
    long n = 0;
    atom *boxes = nullptr;
    pc->getCurrentBoxes(&n, &boxes);
    auto *p = reinterpret_cast<_jpatcher *>(pc->getPatcher());
    if (n == 0 || !p) {
        sysmem_freeptr(boxes);
        return;
    }
    _jrect span{};
    jpatcher_boxspan(p, pc->getView(), n, boxes, &span);
    _jbox *snap = nullptr;
    // The leader of a drag is the box near the mouse if it is selected, else the moved box nearest
    // to the top left corner of their common span. A nudge has no mouse to go by and takes the
    // first box.
    if (byMouse_) {
        auto *near = dynamic_cast<BoxComponent *>(pc->getMouseNearComponent());
        if (!near || !near->getObject()) {
            sysmem_freeptr(boxes);
            return;
        }
        if (near->isSelected())
            snap = static_cast<_jbox *>(near->getObject());
        else
            jpatcher_nearestbox(p, pc->getView(), n, boxes, &snap, span.x, span.y);
    } else {
        snap = static_cast<_jbox *>(atom_getobj(boxes));
    }
    if (snap) {
        snapBoxes(pc, n, boxes, snap, kSnapLeft | kSnapTop | kSnapMove);
        const bool pres = pc->getPresentation();
        // Read after snapBoxes, so that the caption gives the corrected place: with start_x 100
        // and a box now at 115, dx is 15.
        const _jrect r = rect_of(&snap->b_ob, pres);
        auto *c = dynamic_cast<BoxComponent *>(pc->boxComponentFromBox(&snap->b_ob));
        const int dx = int(r.x - start_prop(c, "start_x"));
        const int dy = int(r.y - start_prop(c, "start_y"));
        char text[512];
        if (has_delta_glyph())
            std::snprintf(text, sizeof text, "\xce\x94x: %d \xce\x94y: %d", dx, dy);
        else if (n >= 2)
            std::snprintf(text, sizeof text, "dx: %d dy: %d", dx, dy);
        else
            std::snprintf(text, sizeof text, "%s: dx: %d dy: %d, x: %d y: %d",
                          description_of(&snap->b_ob), dx, dy, int(r.x), int(r.y));
        if (byMouse_) {
            // Measured again, because the snap may just have moved the boxes away from the first
            // span.
            jpatcher_boxspan(p, pc->getView(), n, boxes, &span);
            caption(n >= 2 ? "Move Objects" : "Move Object", text, span);
        }
    }
    sysmem_freeptr(boxes);
}

// The box near the mouse leads the snapping, while the caption measures the first box of the list.
// As in movedBox, each way out frees the array.
void SizingPatcherComponentListener::sizedBox(PatcherComponent *pc)
{
    long n = 0;
    atom *boxes = nullptr;
    pc->getCurrentBoxes(&n, &boxes);
    auto *p = reinterpret_cast<_jpatcher *>(pc->getPatcher());
    if (n == 0 || !p) {
        sysmem_freeptr(boxes);
        return;
    }
    auto *near = dynamic_cast<BoxComponent *>(pc->getMouseNearComponent());
    if (!near || !near->getObject()) {
        sysmem_freeptr(boxes);
        return;
    }
    // Names the edges the handle drags; snapBoxes puts the others back where they were. With 0, in
    // any other mode, all four edges stay.
    long flags = 0;
    switch (pc->getSizingMode()) {
    case SIZING_TOPLEFT: flags = kSnapLeft | kSnapTop; break;
    case SIZING_TOP: flags = kSnapTop; break;
    case SIZING_TOPRIGHT: flags = kSnapRight | kSnapTop; break;
    case SIZING_RIGHT: flags = kSnapRight; break;
    case SIZING_BOTTOMRIGHT: flags = kSnapRight | kSnapBottom; break;
    case SIZING_BOTTOM: flags = kSnapBottom; break;
    case SIZING_BOTTOMLEFT: flags = kSnapLeft | kSnapBottom; break;
    case SIZING_LEFT: flags = kSnapLeft; break;
    default: break;
    }
    snapBoxes(pc, n, boxes, static_cast<_jbox *>(near->getObject()), flags);

    auto *first = static_cast<object *>(atom_getobj(boxes));
    const _jrect r = rect_of(first, pc->getPresentation());
    auto *c = dynamic_cast<BoxComponent *>(pc->boxComponentFromBox(first));
    const int dw = int(r.width - start_prop(c, "start_width"));
    const int dh = int(r.height - start_prop(c, "start_height"));
    char text[512];
    // Several boxes show just the changes. A single box shows the height change only if it grows
    // both ways, since otherwise the height does not follow the handle freely.
    if (n >= 2)
        std::snprintf(text, sizeof text, "\xce\x94w: %d \xce\x94h: %d", dw, dh);
    else if (jbox_get_growboth(first))
        std::snprintf(text, sizeof text, "%s: \xce\x94w: %d \xce\x94h: %d, w: %d h: %d",
                      description_of(first), dw, dh, int(r.width), int(r.height));
    else
        std::snprintf(text, sizeof text, "%s: \xce\x94w: %d, w: %d h: %d", description_of(first),
                      dw, int(r.width), int(r.height));
    _jrect span{};
    jpatcher_boxspan(p, pc->getView(), n, boxes, &span);
    caption(n >= 2 ? "Size Objects" : "Size Object", text, span);
    sysmem_freeptr(boxes);
}

// Lists the patcher's boxes that touch the given box's rectangle grown by 10 on each side: one at
// (100, 50) sized 60 by 20 is searched as (90, 40) sized 80 by 40. The caller frees the array.
void SizingPatcherComponentListener::getNearBoxes(_jpatcher *p, bool presentation, _jbox *box,
                                                  long *count, atom **boxes)
{
    *count = 0;
    *boxes = nullptr;
    if (!p || !box)
        return;
    _jrect r = rect_of(&box->b_ob, presentation);
    r.x -= 10;
    r.y -= 10;
    r.width += 20;
    r.height += 20;
    jpatcher_getboxes(p, count, boxes);
    if (*boxes)
        jpatcher_rectintersectsboxrect(p, &r, rect_name(presentation), count, *boxes);
}

// Looks for a target on each axis, tries the grid on an axis without one, puts back the edges not
// in flags, draws the guides and, in a drag, applies the same edge offsets to all the boxes. All
// positions are canvas coordinates of the snap box until that last step.
void SizingPatcherComponentListener::snapBoxes(PatcherComponent *pc, long count, atom *boxes,
                                               _jbox *snapbox, long flags)
{
    auto *p = reinterpret_cast<_jpatcher *>(pc->getPatcher());
    if (count <= 0 || !boxes || !snapbox || !p)
        return;
    object *view = pc->getView();
    const bool presentation = pc->getPresentation();
    const double margin = double(PatcherComponent::s_boxsnapmargin);
    bool grid = false, objects = false;
    pc->getEffectiveSnapSettings(grid, objects);
    // Done before the early return, so guides of the last step also go when snapping has been
    // turned off. It leaves both pointers null for the new guides below.
    freeAlignmentGuides(false);
    if (!grid && !objects)
        return;
    const bool move = (flags & kSnapMove) != 0;
    // At 0 a nudge meets only what it is exactly aligned with.
    const double dist = byMouse_ ? 3.0 : 0.0;

    const _jrect start = rect_of(&snapbox->b_ob, presentation);
    // The originals stay untouched, as the offsets are taken against them at the end; the snapping
    // works on the copies L, T, R and B.
    const double L0 = start.x, T0 = start.y, R0 = start.x + start.width,
                 B0 = start.y + start.height;
    double L = L0, T = T0, R = R0, B = B0;
    const double W = start.width, H = start.height;

    long nearCount = 0;
    atom *near = nullptr;
    bool nearRead = false;
    // Read at most once and only if some axis gets as far as the margin search; both axes then
    // share the list.
    auto nearBoxes = [&] {
        if (!nearRead) {
            nearRead = true;
            getNearBoxes(p, presentation, snapbox, &nearCount, &near);
        }
    };
    // A null set with a count of 0 asks for a search of the whole patcher, so a set that was read
    // and found empty has to be answered here. On a hit x and y are moved to the point met.
    auto snapTo = [&](double &x, double &y, long n, atom *set, long edge) {
        if (set && n == 0)
            return static_cast<_jbox *>(nullptr);
        return jpatcher_snappointtoobject(p, view, &x, &y, n, set, dist, count, boxes, edge);
    };

    // One axis's search: the edges and centre of every other box, then at
    // the margin the facing edges of the boxes near the snap box. The box
    // met, with the guide's place across the axis in guide.
    auto snapAxis = [&](bool horizontal, bool lowSide, double &guide) -> _jbox * {
        double &lo = horizontal ? L : T, &hi = horizontal ? R : B;
        const double size = horizontal ? W : H;
        const long lowEdge = horizontal ? JPATCHER_EDGE_LEFT : JPATCHER_EDGE_TOP;
        const long centre = horizontal ? JPATCHER_EDGE_HCENTER : JPATCHER_EDGE_VCENTER;
        const long highEdge = horizontal ? JPATCHER_EDGE_RIGHT : JPATCHER_EDGE_BOTTOM;
        // The high edge to v: a move takes the low edge along.
        auto setHigh = [&](double v) {
            // hi is left alone in a move, since the right and bottom offsets are later copied from
            // the left and top ones. With edges 100 and 160 and v 163, a move sets lo to 103 and a
            // sizing sets hi to 163.
            if (move)
                lo += v - hi;
            else
                hi = v;
        };
        double x = 0, y = 0;
        // A reference, so it shows the coordinate as snapTo has just changed it.
        const double &at = horizontal ? x : y;
        _jbox *target = nullptr;
        // The order is the priority: low edge, centre, high edge, then the margin, and the first
        // hit ends the search. Sizing by the right or bottom edge alone skips the low edge and the
        // centre.
        if (lowSide) {
            x = L;
            y = T;
            if ((target = snapTo(x, y, 0, nullptr, lowEdge))) {
                guide = at;
                lo = at;
            } else {
                x = L + W / 2;
                y = T + H / 2;
                if ((target = snapTo(x, y, 0, nullptr, centre))) {
                    guide = at;
                    // In a move from 100 with size 60 the centre is 130; met at 132, it takes the
                    // low edge to 102.
                    lo += at - (lo + size / 2);
                }
            }
        }
        if (!target) {
            x = R;
            y = B;
            if ((target = snapTo(x, y, 0, nullptr, highEdge))) {
                guide = at;
                setHigh(at);
            }
        }
        if (!target) {
            nearBoxes();
            x = L;
            y = T;
            if ((target = snapTo(x, y, nearCount, near, highEdge))) {
                guide = at;
                // The guide stays on the neighbour's edge while the box stands off by the margin:
                // an edge at 200 and a margin of 10 put the low edge at 210.
                lo = at + margin;
            } else {
                x = R;
                y = B;
                if ((target = snapTo(x, y, nearCount, near, lowEdge))) {
                    guide = at;
                    setHigh(at - margin);
                }
            }
        }
        return target;
    };

    _jbox *hTarget = nullptr, *vTarget = nullptr;
    double guideX = 0, guideY = 0;
    bool cord = false;
    double cordBoxY = 0, cordOtherX = 0, cordOtherY = 0;

    if (objects) {
        // Horizontally: a nearly vertical cord first, then edges and centres.
        if (!presentation) {
            // Stays -1 when no cord is close enough to vertical; port 0 is a valid answer.
            long port = -1, isdest = 0;
            double bx = 0, by = 0, ox = 0, oy = 0;
            jpatcher_snapobjecttoconnection(p, snapbox, count, boxes, move ? 0 : 1, &port, dist,
                                            &bx, &by, &isdest, &ox, &oy);
            if (port >= 0) {
                cord = true;
                cordBoxY = by;
                cordOtherX = ox;
                cordOtherY = oy;
                const double diff = ox - bx;
                if (move) {
                    // Brings the box's end of the cord under or over the other end: 207 against
                    // 210 moves the box by 3.
                    L += diff;
                } else if (port > 0) {
                    // The port k of n moves by diff when the width grows by
                    // diff (n - 1) / k.
                    const long ports = isdest ? jbox_numinlets(snapbox) : jbox_numoutlets(snapbox);
                    // For port 2 of 5 and a diff of 3 the width grows by 3 * 4 / 2 = 6. Port 0
                    // does not move with the width and would divide by zero, so it is left out
                    // above.
                    R += diff * double(ports - 1) / double(port);
                }
            }
        }
        if (!cord)
            hTarget = snapAxis(true, (flags & kSnapLeft) != 0, guideX);
        // Vertically: edges and centres, never cords.
        vTarget = snapAxis(false, (flags & kSnapTop) != 0, guideY);
    }
    if (grid) {
        // The grid gives way to a cord or box already met on this axis. Both corners are snapped
        // in x and y, but just the x values are kept here and the y values below.
        if (!cord && !hTarget) {
            double x1 = L, y1 = T, x2 = R, y2 = B;
            jpatcher_snappointtogrid(p, &x1, &y1);
            jpatcher_snappointtogrid(p, &x2, &y2);
            L = x1;
            R = x2;
        }
        if (!vTarget) {
            double x1 = L, y1 = T, x2 = R, y2 = B;
            jpatcher_snappointtogrid(p, &x1, &y1);
            jpatcher_snappointtogrid(p, &x2, &y2);
            T = y1;
            B = y2;
        }
    }
    // The search may have shifted edges that the gesture does not drag; they go back before the
    // offsets are taken.
    if (!(flags & kSnapLeft))
        L = L0;
    if (!(flags & kSnapTop))
        T = T0;
    if (!(flags & kSnapRight))
        R = R0;
    if (!(flags & kSnapBottom))
        B = B0;
    // A move keeps the sizes: its right and bottom edges go with the left
    // and top ones.
    const double dL = L - L0, dT = T - T0;
    const double dR = move ? dL : R - R0, dB = move ? dT : B - B0;

    // The snap box as corrected.
    _jrect fixed = move ? _jrect{L0 + dL, T0 + dT, W, H} : _jrect{L, T, R - L, B - T};
    if (cord) {
        // The box's end of the cord is shifted by dT, because it was measured before the
        // correction.
        const double top = std::min(cordBoxY + dT, cordOtherY);
        const double bottom = std::max(cordBoxY + dT, cordOtherY);
        const double length = bottom - top;
        // Keeps short guides visible: a length of 10 is inset by 2 and leaves 6, one of 6 or less
        // is drawn whole, and from 14 up the inset is 4. The two rules meet at 14, where both give
        // 4.
        const double inset = length < 14 ? std::max(0.0, (length - 6) / 2) : 4.0;
        if (bottom - inset > top + inset)
            vertical_ = new AlignmentGuideComponent(pc, {cordOtherX + 4, top + inset},
                                                    {cordOtherX + 4, bottom - inset});
    } else if (hTarget) {
        const _jrect t = rect_of(&hTarget->b_ob, presentation);
        // Runs from the higher top to the lower bottom, so it spans both boxes: 50 to 70 and 120
        // to 150 give a guide from 50 to 150.
        vertical_ = new AlignmentGuideComponent(
            pc, {guideX, std::min(fixed.y, t.y)},
            {guideX, std::max(fixed.y + fixed.height, t.y + t.height)});
    }
    if (vTarget) {
        const _jrect t = rect_of(&vTarget->b_ob, presentation);
        horizontal_ = new AlignmentGuideComponent(
            pc, {std::min(fixed.x, t.x), guideY},
            {std::max(fixed.x + fixed.width, t.x + t.width), guideY});
    }

    // A nudge only shows what it met; a drag is pulled onto it.
    if (byMouse_ && (dL != 0 || dT != 0 || dR != 0 || dB != 0)) {
        auto *ctl = reinterpret_cast<_jpatchercontroller *>(pc->getController());
        for (long i = 0; i < count; i++) {
            auto *b = static_cast<object *>(atom_getobj(boxes + i));
            if (!b)
                continue;
            _jrect r = rect_of(b, presentation);
            // The offsets are added to each box's own present rectangle, so the distances between
            // the boxes are kept.
            r.x += dL;
            r.y += dT;
            if (!jbox_get_nogrow(b)) {
                // Both are 0 in a move, so the branches below change sizes only while sizing.
                const double dw = dR - dL, dh = dB - dT;
                if (jbox_get_growboth(b)) {
                    r.width += dw;
                    r.height += dh;
                } else if (jbox_get_growy(b) && r.width > 0 && r.height > 0) {
                    // Keeps the proportions, led by the larger change: 80 by 40 with dw 8 and dh 2
                    // becomes 88 by 44. The other side is computed first, while the old size is
                    // still in r, and the test for positive sizes prevents a division by zero.
                    if (std::fabs(dw) > std::fabs(dh)) {
                        const double w = r.width + dw;
                        r.height = r.height * w / r.width;
                        r.width = w;
                    } else {
                        const double h = r.height + dh;
                        r.width = r.width * h / r.height;
                        r.height = h;
                    }
                } else {
                    r.width += dw;
                }
            }
            auto *c = pc->boxComponentFromBox(b);
            const long option = c && c->getProperties().contains("start_fontsize") ? 3 : 1;
            atom a;
            atom_setobj(&a, b);
            // Sent one box at a time, since each has a rectangle of its own.
            jpatchercontroller_setboxrect(ctl, option, &a, rect_name(presentation), &r);
        }
    }
    // The returns at the top come before the list can be read, so this one release is enough.
    sysmem_freeptr(near);
}

} // namespace kiv::view
