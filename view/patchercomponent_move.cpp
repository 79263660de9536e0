// Moving and resizing boxes in a view, the drag-over badges of boxes that
// would take the moved ones, and dragging the edges of the patcher's open
// rectangle. Every gesture goes through the patcher's editing controller,
// which coalesces the many rectangle changes of one drag into one step.
#include "view/patchercomponent.h"
#include "view/canvasmarkers.h"

#include "view/boxcomponent.h"
#include "view/boxscalingcomponent.h"

#include "box/box.h"
#include "box/jbox_geometry.h"
#include "box/jpatchline.h"
#include "data/localize.h"
#include "files/translation.h"
#include "graphics/jgraphics.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_notifications.h"
#include "patcher/jpatcher_query.h"
#include "patcher/jpatchercontroller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace kiv::view {

namespace {

// gensym interns its string, so the same name gives the same symbol pointer on every call and the
// results can be compared by address.
symbol *S(const char *s)
{
    return gensym(s);
}

// Selects the attribute for one of a box's two layouts. Moving may write both of them in one
// gesture, while sizing writes only the layout on show.
symbol *rect_name(bool presentation)
{
    return S(presentation ? "presentation_rect" : "patching_rect");
}

atom box_atom(object *box)
{
    atom a;
    atom_setobj(&a, box);
    return a;
}

// A plain reinterpretation without a type check: the caller must pass the patcher's controller,
// and a null pointer stays null.
_jpatchercontroller *controller_of(object *c)
{
    return reinterpret_cast<_jpatchercontroller *>(c);
}

// A value a file gave, as a size: NaN and infinities count as 0.
double finite_or_zero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// Which edges a sizing mode drags.
bool moves_left(SizingMode m)
{
    return m == SIZING_TOPLEFT || m == SIZING_BOTTOMLEFT || m == SIZING_LEFT;
}
bool moves_right(SizingMode m)
{
    return m == SIZING_TOPRIGHT || m == SIZING_RIGHT || m == SIZING_BOTTOMRIGHT;
}
bool moves_top(SizingMode m)
{
    return m == SIZING_TOPLEFT || m == SIZING_TOP || m == SIZING_TOPRIGHT;
}
bool moves_bottom(SizingMode m)
{
    return m == SIZING_BOTTOMRIGHT || m == SIZING_BOTTOM || m == SIZING_BOTTOMLEFT;
}

// The properties finishMoveOrSizeObjects strips from each component. A property added to a gesture
// must be listed here too, or it leaks into the next one; a leftover start_fontsize would make
// setGestureBoxRect believe the old size was already saved.
constexpr const char *kStartProps[] = {"start_x", "start_y", "start_width", "start_height",
                                       "start_fontsize", "sizing_box"};

// At most this many moved boxes that themselves take drops are asked
// about the boxes under them in one update.
constexpr size_t kMaxSelfAcceptors = 256;

// The comparisons are strict, so boxes that merely touch do not overlap: one spanning 0 to 100 and
// one starting at 100 fail on 100 < 100. A box without width or height does not overlap even
// itself.
bool rects_overlap(const _jrect &a, const _jrect &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

} // namespace

// Adjusts the edges in place so that the rectangle keeps the proportions of start. An edge drag
// grows the other dimension evenly about the centre, while a corner drag keeps the opposite corner
// where it is. Modes without a case leave the edges as they came.
void constrainAspectRatio(SizingMode mode, double &left, double &top, double &right,
                          double &bottom, const _jrect &start)
{
    const double x = start.x, y = start.y, w = start.width, h = start.height;
    // A start without width or height has no ratio to keep (dividing by it
    // would hand infinite or NaN rectangles on).
    if (!(w > 0) || !(h > 0))
        return;
    switch (mode) {
    case SIZING_RIGHT:
    case SIZING_LEFT: {
        // d is half the height the new width calls for beyond the old one. A 100 by 50 start
        // widened to 120 needs a height of 60, so d is 5 and the top and bottom each move out by
        // 5.
        const double d = ((right - left) * h / w - h) / 2;
        top = y - d;
        bottom = y + h + d;
        break;
    }
    case SIZING_TOP:
    case SIZING_BOTTOM: {
        const double d = ((bottom - top) * w / h - w) / 2;
        left = x - d;
        right = x + w + d;
        break;
    }
    case SIZING_TOPLEFT:
        // Cross-multiplied, this asks whether the width kept a larger share of its start than the
        // height did; the larger share wins and the other edge follows. From 100 by 50, pulling
        // left out by 20 with top unmoved gives 0 + 20 * 50 >= 0, so the height becomes 60 and top
        // rises by 10.
        if ((top - y) * w + (x - left) * h >= 0)
            top = bottom - h * (right - left) / w;
        else
            left = right - w * (bottom - top) / h;
        break;
    case SIZING_TOPRIGHT:
        // Measured from the fixed bottom-left corner, the two products cancel at the start
        // rectangle. Upward y is negative here, so the sign of the height term is reversed against
        // the bottom cases, which test <= 0 for the same question.
        if ((top - (y + h)) * w - (x - right) * h >= 0)
            top = bottom - h * (right - left) / w;
        else
            right = left + w * (bottom - top) / h;
        break;
    case SIZING_BOTTOMRIGHT:
        if ((bottom - y) * w + (x - right) * h <= 0)
            bottom = top + h * (right - left) / w;
        else
            right = left + w * (bottom - top) / h;
        break;
    case SIZING_BOTTOMLEFT:
        if ((bottom - (y + h)) * w - (x - left) * h <= 0)
            bottom = top + h * (right - left) / w;
        else
            left = right - w * (bottom - top) / h;
        break;
    default:
        break;
    }
}

/* --------------------------------------------------------------- state */

PatcherComponent::MoveSizeState::~MoveSizeState()
{
    // The component went mid-gesture: what was done stays one step.
    if (controller)
        jpatchercontroller_endtransaction(controller_of(controller));
    // The map holds its badges through pointers that turn null when the component goes, so a badge
    // deleted elsewhere comes out as null and the delete does nothing.
    for (auto &b : badges)
        delete b.second.getComponent();
}

// Reports the two snap settings of the view, as changed by the command key held at the moment of
// the call. Without a view both are false.
void PatcherComponent::getEffectiveSnapSettings(bool &grid, bool &objects) const
{
    grid = view_ && object_attr_getchar(view_, S("gridsnap")) != 0;
    objects = view_ && object_attr_getchar(view_, S("snaptoobjects")) != 0;
    // Command inverts snapping as a whole: if either kind is on, both go off, and if both are off,
    // only snapping to objects comes on. Grid snapping is therefore never on while the key is
    // down.
    if (juce::ModifierKeys::getCurrentModifiers().isCommandDown()) {
        const bool any = grid || objects;
        grid = false;
        objects = !any;
    }
}

// Lists the boxes of the running gesture whose components still exist. A count of 0 on entry asks
// for a new array, which the caller releases with sysmem_freeptr; otherwise count is the capacity
// of the caller's own array. Returns 0 on success and -1 on failure, leaving count as it was when
// it fails.
long PatcherComponent::getCurrentBoxes(long *count, atom **atoms)
{
    if (!count || !atoms)
        return -1;
    std::vector<object *> boxes;
    for (auto &s : move_.boxes)
        if (BoxComponent *c = s.component.getComponent())
            if (object *b = static_cast<object *>(c->getObject()))
                boxes.push_back(b);
    const long n = static_cast<long>(boxes.size());
    // With no boxes left this still succeeds, giving a null array and a count of 0, so callers
    // must test the count before they use the array.
    if (*count == 0) {
        *atoms = nullptr;
        if (n) {
            *atoms = static_cast<atom *>(sysmem_newptr(static_cast<long>(sizeof(atom)) * n));
            if (!*atoms)
                return -1;
        }
    } else if (*count < n || !*atoms) {
        return -1;
    }
    for (long i = 0; i < n; i++)
        atom_setobj(*atoms + i, boxes[size_t(i)]);
    *count = n;
    return 0;
}

/* ------------------------------------------------------------- moving */

namespace {

// Records the start of each box (the last atom first) on its component.
std::vector<PatcherComponent::MoveSizeState::Start>
record_starts(PatcherComponent *pc, long count, atom *boxes, bool presentation)
{
    // The list runs in reverse of the atoms given. finishMoveOrSizeObjects walks it backwards
    // again and so repaints in the original order.
    std::vector<PatcherComponent::MoveSizeState::Start> out;
    auto *p = reinterpret_cast<_jpatcher *>(pc->getPatcher());
    for (long i = count - 1; i >= 0 && p; i--) {
        _jbox *b = jpatcher_boxfromatom(p, boxes + i);
        if (!b)
            continue;
        auto *c = dynamic_cast<BoxComponent *>(pc->boxComponentFromBox(&b->b_ob));
        // shown is the layout on screen and goes into the component's properties, which sizeBoxes
        // reads. The other two go into the Start entry, which moveBoxes reads, because a
        // duplicated box moves in both layouts.
        _jrect shown{}, patching{}, pres{};
        // A box without a component, or without a rectangle in the layout on show, takes no part
        // in the gesture and gets no properties.
        if (!c || jbox_get_rect_for_sym(&b->b_ob, rect_name(presentation), &shown) != 0)
            continue;
        jbox_get_rect_for_sym(&b->b_ob, rect_name(false), &patching);
        jbox_get_rect_for_sym(&b->b_ob, rect_name(true), &pres);
        auto &props = c->getProperties();
        props.set("start_x", shown.x);
        props.set("start_y", shown.y);
        props.set("start_width", shown.width);
        props.set("start_height", shown.height);
        props.set("sizing_box", true);
        out.push_back({c, patching, pres});
    }
    return out;
}

} // namespace

// Collects the selection into atoms and hands them to beginMoveBoxes. An empty selection opens no
// transaction, so no empty undo step results.
void PatcherComponent::beginMoveSelectedBoxes(bool flag)
{
    std::vector<object *> selected = getSelectedBoxes();
    if (selected.empty())
        return;
    std::vector<atom> av;
    for (object *b : selected)
        av.push_back(box_atom(b));
    beginMoveBoxes(static_cast<long>(av.size()), av.data(), str_tr("Move"), flag);
}

// Opens a move: one transaction, the recorded starts, the notices, then suspended bounds updates.
// moveBoxes may follow any number of times, and endMoveBoxes must close the gesture, since that is
// where the transaction ends and bounds updates resume.
void PatcherComponent::beginMoveBoxes(long count, atom *boxes, const char *title, bool flag)
{
    // A second begin during a gesture is ignored; recording the starts again would make the total
    // distances given to moveBoxes count from boxes already moved.
    if (move_.moving || move_.sizing || count <= 0 || !boxes)
        return;
    // A transaction already held in move_.controller is kept and joined instead of a second one
    // being opened.
    if (controller_ && !move_.controller) {
        // The noun is looked up, never used as a format.
        const char *noun = nullptr;
        localize_lookupstring(S("things"), S(count == 1 ? "box" : "boxes"), &noun);
        std::string name = std::string(title ? title : "") + " " + (noun ? noun : "");
        jpatchercontroller_begintransaction(controller_of(controller_), name.c_str());
        move_.controller = controller_;
    }
    move_.boxes = record_starts(this, count, boxes, getPresentation());
    move_.moving = true;
    move_.firstMove = true;
    move_.byMouse = flag;
    move_.acceptorsListed = false;
    callListeners([flag, this](PatcherComponentListener *l) { l->moveBoxBegin(this, flag); });
    // The view may lack this method, so it is looked up before it is called; endMoveBoxes does the
    // same for its counterpart.
    if (view_ && zgetfn(view_, S("startmoveboxes")))
        object_method(view_, S("startmoveboxes"));
    setBoundsUpdateSuspended(true);
}

// Takes the total distance since the gesture began, not the step since the last event. A start at
// x 40 with calls of dx 5 and then 8 gives 45 and then 48, so no error builds up from event to
// event.
void PatcherComponent::moveBoxes(double dx, double dy)
{
    if (!move_.moving || move_.boxes.empty() || !patcher_)
        return;
    if (juce::ModifierKeys::getCurrentModifiers().isShiftDown()) {
        // An axis lock that gives way once the minor distance reaches 10.
        if (std::fabs(dy) <= std::fabs(dx) && std::fabs(dy) < 10)
            dy = 0;
        else if (std::fabs(dy) > std::fabs(dx) && std::fabs(dx) < 10)
            dx = 0;
    }
    const bool presentation = getPresentation();
    // Normally just the layout on show moves. A gesture marked as duplicated moves both, so the
    // new boxes shift by the same distance in the patching and the presentation layout.
    const bool editing = !presentation || move_.duplicated;
    const bool shown = presentation || move_.duplicated;
    auto *p = reinterpret_cast<_jpatcher *>(patcher_);
    auto *ctl = controller_of(controller_);

    object *first = nullptr;
    _jrect firstBefore{};
    std::vector<atom> moved;
    kiv_patcher::BulkUpdate bulk(p);
    for (auto &s : move_.boxes) {
        BoxComponent *c = s.component.getComponent();
        object *b = c ? static_cast<object *>(c->getObject()) : nullptr;
        if (!b)
            continue;
        atom a = box_atom(b);
        moved.push_back(a);
        // One box stands for all when the real step of this update is measured. It is taken only
        // if the patching layout moves, so a plain move in presentation leaves the patch cords
        // alone.
        if (!first && editing) {
            first = b;
            jbox_get_rect_for_sym(b, rect_name(false), &firstBefore);
        }
        for (int layout = 0; layout < 2; layout++) {
            const bool pres = layout == 1;
            if ((pres && !shown) || (!pres && !editing))
                continue;
            _jrect now{};
            jbox_get_rect_for_sym(b, rect_name(pres), &now);
            const _jrect &start = pres ? s.presentation : s.patching;
            // The position comes from the recorded start but the size from the box as it is now,
            // so a size changed since the gesture began is not undone by the next move.
            const _jrect r{start.x + dx, start.y + dy, now.width, now.height};
            jpatchercontroller_setboxrect(ctl, 1, &a, rect_name(pres), &r);
        }
    }
    // Finished ahead of the listeners, the measuring and the badge update, all of which then run
    // outside the bulk update.
    bulk.finish();

    callListeners(&PatcherComponentListener::movedBox);

    if (first && !moved.empty()) {
        _jrect after{};
        jbox_get_rect_for_sym(first, rect_name(false), &after);
        long n = 0;
        atom *cords = nullptr;
        jpatcher_getfullyconnectedlines(p, static_cast<long>(moved.size()), moved.data(), &n,
                                        &cords);
        std::vector<atom> bent;
        // Only cords with midpoints need moving by hand; the null array asks for just the number
        // of points.
        for (long i = 0; i < n; i++) {
            long points = 0;
            jpatchline_getmidpoints(static_cast<_jpatchline *>(atom_getobj(cords + i)), &points,
                                    nullptr);
            if (points > 0)
                bent.push_back(cords[i]);
        }
        sysmem_freeptr(cords);
        // Midpoints have no recorded start here, so they move by the step actually made in this
        // update. After dx 5 and then 8 the step is 3. Measuring the box instead of using dx also
        // takes in whatever the controller did with the rectangle.
        const double mx = after.x - firstBefore.x, my = after.y - firstBefore.y;
        if (!bent.empty() && (mx != 0 || my != 0))
            jpatchercontroller_movelines(ctl, move_.firstMove ? 1 : 0,
                                         static_cast<long>(bent.size()), bent.data(), mx, my);
    }
    move_.firstMove = false;
    updateDragoverFeedback(false);
}

void PatcherComponent::endMoveBoxes()
{
    if (move_.moving) {
        callListeners(&PatcherComponentListener::moveBoxEnd);
        move_.moving = false;
    }
    if (view_ && zgetfn(view_, S("endmoveboxes")))
        object_method(view_, S("endmoveboxes"));
    // Must come before finishMoveOrSizeObjects, which empties the list of boxes this call walks to
    // take their badges away. Passing true also gets past the check for a running gesture, as
    // moving is already false.
    updateDragoverFeedback(true);
    finishMoveOrSizeObjects();
}

/* ------------------------------------------------------------- sizing */

void PatcherComponent::beginSizeSelectedBoxes(bool flag, SizingMode mode)
{
    std::vector<object *> selected = getSelectedBoxes();
    if (selected.empty())
        return;
    std::vector<atom> av;
    for (object *b : selected)
        av.push_back(box_atom(b));
    beginSizeBoxes(static_cast<long>(av.size()), av.data(), flag, mode);
}

// The counterpart of beginMoveBoxes for sizing, with the same refusal of overlapping gestures and
// the same duty to be closed, here by endSizeBoxes. The mode stays fixed for the whole gesture.
void PatcherComponent::beginSizeBoxes(long count, atom *boxes, bool flag, SizingMode mode)
{
    if (move_.moving || move_.sizing || count <= 0 || !boxes)
        return;
    if (controller_ && !move_.controller) {
        jpatchercontroller_begintransaction_localized(controller_of(controller_),
                                                      S(count < 2 ? "sizebox" : "sizeboxes"));
        move_.controller = controller_;
    }
    move_.boxes = record_starts(this, count, boxes, getPresentation());
    move_.sizing = true;
    move_.mode = mode;
    move_.byMouse = flag;
    move_.acceptorsListed = false;
    setBoundsUpdateSuspended(true);
    callListeners([flag, this](PatcherComponentListener *l) { l->sizeBoxBegin(this, flag); });
}

// Sizes every box of the gesture by the total distance since its start. Each box is worked out
// from its own start rectangle, so boxes of different sizes change by the same amount until their
// own limits or proportions step in.
void PatcherComponent::sizeBoxes(double dx, double dy)
{
    if (!move_.sizing || move_.boxes.empty() || !patcher_)
        return;
    const SizingMode mode = move_.mode;
    const bool shift = juce::ModifierKeys::getCurrentModifiers().isShiftDown();
    symbol *which = rect_name(getPresentation());
    auto *p = reinterpret_cast<_jpatcher *>(patcher_);

    kiv_patcher::BulkUpdate bulk(p);
    for (auto &s : move_.boxes) {
        BoxComponent *c = s.component.getComponent();
        object *b = c ? static_cast<object *>(c->getObject()) : nullptr;
        if (!b || jbox_get_nogrow(b))
            continue;
        auto &props = c->getProperties();
        const _jrect start{double(props["start_x"]), double(props["start_y"]),
                           double(props["start_width"]), double(props["start_height"])};
        const bool growy = jbox_get_growy(b) != 0, growboth = jbox_get_growboth(b) != 0;
        // The font scales only with shift held, and only for a box that has a fontsize attribute
        // and does not grow by itself in height or in both directions.
        const bool fontScaling =
            shift && !growy && !growboth && object_attr_get(b, S("fontsize")) != nullptr;
        double dl = moves_left(mode) ? dx : 0, dr = moves_right(mode) ? dx : 0;
        double dt = moves_top(mode) ? dy : 0, db = moves_bottom(mode) ? dy : 0;
        _jrect r{};
        // The first pass tries the size the mouse asks for; if the box refuses it, the second
        // starts from corrected edges. The proportions must be applied again there, since
        // correcting one dimension changes what the other should be.
        for (int pass = 0; pass < 2; pass++) {
            double left = start.x + dl, top = start.y + dt;
            double right = start.x + start.width + dr, bottom = start.y + start.height + db;
            if (shift || (growy && !growboth))
                constrainAspectRatio(mode, left, top, right, bottom, start);
            // Such a box keeps its starting height and only its width follows the drag, even when
            // a corner or the top or bottom edge is pulled.
            if (!growy && !growboth && !fontScaling) {
                top = start.y;
                bottom = start.y + start.height;
            }
            r = {left, top, right - left, bottom - top};
            _jrect checked = r;
            jbox_checksize(reinterpret_cast<_jbox *>(b), which, &checked);
            // Positive when the box insists on more than was asked. A width of 100 dragged by -95
            // from the right asks for 5; if the box demands 20, cw is 15, dr becomes -80 and the
            // second pass gives 20. From the left, dl goes from 95 to 80, and the right edge stays
            // put.
            const double cw = checked.width - r.width, ch = checked.height - r.height;
            if (cw == 0 && ch == 0)
                break;
            // The box refused the size: the dragged edge stops, the
            // opposite one stays.
            if (moves_left(mode))
                dl -= cw;
            else if (moves_right(mode))
                dr += cw;
            if (moves_top(mode))
                dt -= ch;
            else if (moves_bottom(mode))
                db += ch;
        }
        setGestureBoxRect(c, which, start, r, fontScaling);
    }
    bulk.finish();
    callListeners(&PatcherComponentListener::sizedBox);
    updateDragoverFeedback(false);
}

// Applies one box's new rectangle and, with fontScaling, its font size. The start_fontsize
// property doubles as the mark that this gesture has already saved the old values, so the saving
// happens once however often the mouse moves.
void PatcherComponent::setGestureBoxRect(BoxComponent *c, symbol *which, const _jrect &start,
                                         const _jrect &r, bool fontScaling)
{
    object *b = c ? static_cast<object *>(c->getObject()) : nullptr;
    if (!b)
        return;
    auto *ctl = controller_of(controller_);
    auto &props = c->getProperties();
    atom a = box_atom(b);
    long flags = 1;
    if (fontScaling) {
        if (!props.contains("start_fontsize")) {
            props.set("start_fontsize", jbox_get_fontsize(b));
            // The rectangle is saved ahead of the font size, so that an
            // undo puts it back after the old size: the size's own
            // refit (keeping the scaled box's line count) would leave
            // the box narrow and tall.
            atom saved[2];
            atom_setsym(saved, which);
            saved[1] = a;
            jpatchercontroller_saveboxrect(ctl, 2, saved);
            jpatchercontroller_saveattr(ctl, nullptr, 0, 1, &a, S("fontsize"));
        } else {
            // Every move scales from the box as the gesture found it,
            // as its redo does: scaled from the last move's box, whose
            // text height is not in proportion to its font size, the
            // font would outgrow the box a little more on every move.
            // The size is put back as it was read, not through the
            // attribute, which converts the sizes of older patchers.
            auto *jb = reinterpret_cast<_jbox *>(b);
            jbox_updatefont(jb, S("fontsize"), nullptr, jb->b_fontface,
                            jb->b_textjustification, double(props["start_fontsize"]));
            jbox_set_rect_for_sym(b, which, &start);
        }
        flags = 3;
    } else if (props.contains("start_fontsize")) {
        // Shift was let go in mid-gesture: the font returns to its starting size before the plain
        // rectangle is set. The property stays, so pressing shift again scales from that same
        // size.
        jbox_set_fontsize(b, double(props["start_fontsize"]));
    }
    jpatchercontroller_setboxrect(ctl, flags, &a, which, &r);
}

void PatcherComponent::endSizeBoxes()
{
    if (move_.sizing) {
        callListeners(&PatcherComponentListener::sizeBoxEnd);
        move_.sizing = false;
        move_.mode = SIZING_NONE;
    }
    updateDragoverFeedback(true);
    finishMoveOrSizeObjects();
}

// Closes whatever gesture is open, and does nothing if there is none. beginMoveBoxes and
// beginSizeBoxes refuse to run over each other, while the open rectangle has a flag of its own and
// is checked separately.
void PatcherComponent::endMoveOrSize()
{
    if (move_.moving)
        endMoveBoxes();
    if (move_.sizing)
        endSizeBoxes();
    if (move_.openRect)
        endSizeOpenRect();
}

// The common end of moving and sizing: strips the start properties, ends the transaction, lets
// bounds updates resume and brings the boxes back into view if they left it.
void PatcherComponent::finishMoveOrSizeObjects()
{
    long n = 0;
    atom *boxes = nullptr;
    getCurrentBoxes(&n, &boxes);
    // Measured while the list of boxes still exists; the decision about scrolling further down
    // depends on it after the list has been cleared.
    _jrect span{0, 0, 0, 0};
    if (patcher_ && n > 0)
        jpatcher_boxspan(reinterpret_cast<_jpatcher *>(patcher_), view_, n, boxes, &span);
    sysmem_freeptr(boxes);
    for (auto it = move_.boxes.rbegin(); it != move_.boxes.rend(); ++it)
        if (BoxComponent *c = it->component.getComponent()) {
            for (const char *prop : kStartProps)
                c->getProperties().remove(prop);
            c->repaint();
        }
    move_.boxes.clear();
    move_.duplicated = false;
    move_.acceptors.clear();
    move_.acceptorsListed = false;
    if (object *ctl = move_.controller) {
        // Cleared before the transaction ends, so that code reached from the end call, or the
        // state's destructor, finds nothing left to end.
        move_.controller = nullptr;
        jpatchercontroller_endtransaction(controller_of(ctl));
    }
    setBoundsUpdateSuspended(false);
    if (n > 0 && view_) {
        _jrect visible{0, 0, 0, 0};
        object_method(view_, S("getvisiblecanvasrect"), &visible);
        // Scrolls only when the boxes lie wholly outside the visible canvas; a partly visible
        // group, or one with an empty span, just has the bounds updated.
        if (span.width > 0 && span.height > 0 && jgraphics_rectintersectsrect(&span, &visible) == 0)
            scrollViewportToShow({span.x, span.y, span.width, span.height}, true);
        else
            doUpdateBounds();
    }
}

/* -------------------------------------------------- drag-over feedback */

juce::Component *PatcherComponent::getDragoverFeedbackBadge(object *box) const
{
    auto it = move_.badges.find(box);
    return it == move_.badges.end() ? nullptr : it->second.getComponent();
}

// Makes a badge for box that points at target and files it under box's object. The map does not
// own it, so whoever removes it must take it off the layer and delete it, as removeBadge does.
void PatcherComponent::addDragoverFeedbackBadge(BoxComponent *box, object *target)
{
    object *b = box ? static_cast<object *>(box->getObject()) : nullptr;
    if (!b)
        return;
    auto *badge = new DragoverFeedbackBadgeComponent(box, target, 16);
    layers_[kEditingOverlayLayer]->addItem(badge, true);
    badge->setComponentID(DragoverFeedbackBadgeComponent::idFor(b));
    badge->updateComponentBounds();
    badge->setVisible(true);
    badge->repaint();
    move_.badges[b] = badge;
}

// Drops every trace of a box from the feedback: the badge it carries, badges on other boxes that
// target it, and its raw pointers in the lists. Left there, those pointers would be used by the
// next updateDragoverFeedback even after the box was gone.
void PatcherComponent::forgetDragoverFeedbackBox(object *box)
{
    // By identifier, as the drag feedback finds badges: a badge a test or
    // an older gesture left behind goes too.
    const juce::String id = DragoverFeedbackBadgeComponent::idFor(box);
    PatcherLayerComponent *layer = layers_[kEditingOverlayLayer];
    // The loop runs over a copy of the layer's items, so removing and deleting badges inside it
    // does not disturb the iteration.
    for (juce::Component *c : layer ? layer->itemsInOrder() : std::vector<juce::Component *>{}) {
        auto *badge = dynamic_cast<DragoverFeedbackBadgeComponent *>(c);
        if (badge && (badge->getComponentID() == id || badge->getTarget() == box)) {
            layer->removeItem(badge);
            delete badge;
        }
    }
    // Entries whose badge was just deleted now hold null and are swept out here, whichever box
    // they were filed under.
    for (auto it = move_.badges.begin(); it != move_.badges.end();)
        it = it->second ? std::next(it) : move_.badges.erase(it);
    auto drop = [box](std::vector<object *> &v) { v.erase(std::remove(v.begin(), v.end(), box), v.end()); };
    drop(move_.acceptors);
    drop(move_.hits);
}

// Brings the badges in line with what the moved boxes now lie over. It looks both ways: boxes that
// would take a moved one put a badge on the moved box, and moved boxes that take drops put badges
// on the boxes under them. With finished set, no box is asked and the gesture's badges go.
void PatcherComponent::updateDragoverFeedback(bool finished)
{
    if (!finished && !move_.moving && !move_.sizing)
        return;
    auto *p = reinterpret_cast<_jpatcher *>(patcher_);
    if (!p)
        return;
    symbol *which = rect_name(getPresentation());
    // The boxes that can take part are listed once a gesture: asking every
    // box on every event would cost the number of boxes times the moved.
    if (!finished && !move_.acceptorsListed) {
        move_.acceptorsListed = true;
        move_.acceptors.clear();
        long n = 0;
        atom *all = nullptr;
        jpatcher_getboxes(p, &n, &all);
        if (all) {
            // Narrows the array and its count in place to the boxes that answer this message, so
            // the loop below sees only those.
            jpatcher_understands(p, S("testdragoverfeedback"), &n, all);
            for (long i = 0; i < n; i++)
                move_.acceptors.push_back(static_cast<object *>(atom_getobj(all + i)));
        }
        sysmem_freeptr(all);
    }
    auto removeBadge = [this](object *box) {
        auto it = move_.badges.find(box);
        if (it == move_.badges.end())
            return;
        if (juce::Component *c = it->second.getComponent()) {
            layers_[kEditingOverlayLayer]->removeItem(c);
            delete c;
        }
        move_.badges.erase(it);
    };
    // Reuses a box's existing badge and merely retargets it, so a badge is not rebuilt on each
    // mouse event.
    auto placeBadge = [this](BoxComponent *c, object *box, object *target) {
        if (auto *badge = dynamic_cast<DragoverFeedbackBadgeComponent *>(
                getDragoverFeedbackBadge(box))) {
            badge->setTarget(target);
            badge->updateComponentBounds();
        } else {
            addDragoverFeedbackBadge(c, target);
        }
    };
    auto rectOf = [which](object *b) {
        _jrect r{};
        jbox_get_rect_for_sym(b, which, &r);
        return r;
    };

    std::vector<std::pair<BoxComponent *, object *>> selfAcceptors;
    for (auto &s : move_.boxes) {
        BoxComponent *c = s.component.getComponent();
        object *m = c ? static_cast<object *>(c->getObject()) : nullptr;
        if (!m)
            continue;
        bool accepted = false;
        if (!finished) {
            const _jrect mr = rectOf(m);
            for (object *x : move_.acceptors) {
                if (!rects_overlap(rectOf(x), mr))
                    continue;
                // A box always overlaps itself if it has a size, so meeting itself here shows that
                // the moved box is an acceptor too. It is set aside for the second search instead
                // of being asked about itself.
                if (x == m) {
                    if (selfAcceptors.size() < kMaxSelfAcceptors)
                        selfAcceptors.push_back({c, m});
                    continue;
                }
                if (object_method(x, S("testdragoverfeedback"), m)) {
                    accepted = true;
                    // The loop goes on after a match, so with several willing boxes under the
                    // moved one the badge ends up pointing at the last in the list.
                    placeBadge(c, m, x);
                }
            }
        }
        if (!accepted)
            removeBadge(m);
    }
    std::vector<object *> hits;
    if (!finished) {
        std::vector<object *> others;
        long n = 0;
        atom *all = nullptr;
        // The full list of boxes is fetched only when a moved box takes drops itself; otherwise n
        // stays 0 and this search costs nothing.
        if (!selfAcceptors.empty())
            jpatcher_getboxes(p, &n, &all);
        for (auto &[mc, m] : selfAcceptors) {
            const _jrect mr = rectOf(m);
            for (long i = 0; i < n; i++) {
                auto *x = static_cast<object *>(atom_getobj(all + i));
                if (x == m || !rects_overlap(rectOf(x), mr))
                    continue;
                // Here the roles are swapped: the moved box m is asked about x, the badge sits on
                // x and its target is m.
                if (object_method(m, S("testdragoverfeedback"), x)) {
                    if (auto *xc = dynamic_cast<BoxComponent *>(boxComponentFromBox(x))) {
                        placeBadge(xc, x, m);
                        hits.push_back(x);
                    }
                }
            }
        }
        sysmem_freeptr(all);
    }
    // Boxes badged by the last update but no longer hit lose their badge. When finished, hits is
    // empty and so all of the earlier ones are cleared.
    for (object *old : move_.hits)
        if (std::find(hits.begin(), hits.end(), old) == hits.end())
            removeBadge(old);
    move_.hits = std::move(hits);
}

/* ------------------------------------------------- the open rectangle */

void PatcherComponent::beginSizeOpenRect(bool right, bool bottom, bool device)
{
    if (move_.openRect || !patcher_)
        return;
    double r[4] = {};
    object_attr_getdouble_array(patcher_, S("openrect"), 4, r);
    for (double &v : r)
        v = finite_or_zero(v);
    if (device)
        r[2] = finite_or_zero(object_attr_getfloat(patcher_, S("devicewidth")));
    std::copy(r, r + 4, move_.openStart);
    move_.openRect = true;
    move_.openRight = right;
    move_.openBottom = bottom;
    move_.openDevice = device;
    if (controller_ && !move_.controller) {
        jpatchercontroller_begintransaction(
            controller_of(controller_),
            str_tr(device ? "Change Device Width" : "Change Initial Window Position"));
        move_.controller = controller_;
    }
}

// Position stays as recorded, and only the edges chosen at the start move. A width of 300 with dx
// -400 gives max(5, -100), so 5; an edge not being dragged keeps its value even below that
// minimum, and a distance that is not finite is ignored.
void PatcherComponent::sizeOpenRect(double dx, double dy)
{
    if (!move_.openRect || !controller_)
        return;
    constexpr double kMinimum = 5;
    double width = move_.openStart[2], height = move_.openStart[3];
    if (move_.openRight && std::isfinite(dx))
        width = std::max(kMinimum, width + dx);
    if (move_.openBottom && std::isfinite(dy))
        height = std::max(kMinimum, height + dy);
    auto *ctl = controller_of(controller_);
    // Only the width is written in this mode, so a vertical distance has no effect on the result.
    if (move_.openDevice) {
        atom a;
        atom_setfloat(&a, width);
        jpatchercontroller_setpatcherattr(ctl, S("devicewidth"), 1, &a);
    } else {
        atom av[4];
        atom_setfloat(av, move_.openStart[0]);
        atom_setfloat(av + 1, move_.openStart[1]);
        atom_setfloat(av + 2, width);
        atom_setfloat(av + 3, height);
        jpatchercontroller_setpatcherattr(ctl, S("openrect"), 4, av);
    }
    if (content_)
        content_->repaint();
}

// The guard makes a repeated call harmless. The controller pointer is cleared ahead of the end
// call, as in finishMoveOrSizeObjects.
void PatcherComponent::endSizeOpenRect()
{
    if (!move_.openRect)
        return;
    move_.openRect = false;
    if (object *ctl = move_.controller) {
        move_.controller = nullptr;
        jpatchercontroller_endtransaction(controller_of(ctl));
    }
}

/* ----------------------------------------------------- scaling frame */

void PatcherComponent::menu_scale()
{
    if (scalingFrame_) {
        removeScalingFrame();
        return;
    }
    if (getLocked() || getSelectedBoxes().size() < 2)
        return;
    auto *frame = new BoxScalingComponent(this, 0);
    layers_[kOverlayLayer]->addItem(frame);
    // Stored before the handles are refreshed below, so that getScalingFrame already reports the
    // frame by then.
    scalingFrame_ = frame;
    frame->updateComponentBounds();
    frame->resized();
    frame->setVisible(true);
    // The frame replaces the per-box handles while it shows.
    updateSelectionForView();
    for (SelectableComponent *c : boxSelection_.getItemArray())
        updateSizingHandles(c);
}

BoxScalingComponent *PatcherComponent::getScalingFrame() const
{
    return scalingFrame_.getComponent();
}

void PatcherComponent::removeScalingFrame()
{
    BoxScalingComponent *frame = scalingFrame_.getComponent();
    if (!frame)
        return;
    // The pointer is cleared first, so getScalingFrame returns null while the per-box handles are
    // refreshed. The frame leaves the layer at once, but its deletion is left to deleteLater.
    scalingFrame_ = nullptr;
    layers_[kOverlayLayer]->removeItem(frame);
    deleteLater(frame);
    for (SelectableComponent *c : boxSelection_.getItemArray())
        updateSizingHandles(c);
}

} // namespace kiv::view
