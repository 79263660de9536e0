/*
 * Shows a patcher's boxes and cords on a zoomable, scrolling canvas whose locked and presentation
 * states are read from a view object. The component holds a viewport, which scrolls a content
 * component, which holds a very large world component, which holds the layers that items are drawn
 * in. The zoom controller turns canvas coordinates into world pixels, and doUpdateBounds sizes the
 * content and shifts the world inside it so that the used part of the canvas can be scrolled to.
 * Resizing, zooming, visibility changes and scrolling to a rectangle go through that method, which
 * then restores the old view position. Box and cord components are kept both in an ordered list
 * and in a lookup table; freeing one takes it out at once but deletes it on a later message.
 */
#include "view/patchercomponent.h"
#include "view/boxcomponent.h"
#include "view/patchlinelistener.h"
#include "view/sizinglistener.h"
#include "view/assistance.h"
#include "view/signalprobe.h"

#include "box/jbox.h"
#include "files/preferences.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_query.h"

#include <algorithm>
#include <cmath>

namespace kiv::view {

// Milliseconds of a fade when updateVisibilityOfContent runs without animate; with animate the
// patcher's own "boxanimatetime" is used instead.
int PatcherComponent::s_boxfadetime = 200;
// Milliseconds of an animated scroll, passed on by scrollViewportTo and scrollViewportToShow.
int PatcherComponent::s_scrollanimatetime = 200;
// One value for all patcher components, read and written through the preference functions below;
// the setter keeps it at 0 or more.
long PatcherComponent::s_boxsnapmargin = 2;

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// The function object lives inside this function, so it is built on first use and does not depend
// on the start-up order of other statics. While it is empty, now_ms reads the system counter.
std::function<int64_t()> &clock()
{
    static std::function<int64_t()> c;
    return c;
}

int64_t now_ms()
{
    if (clock())
        return clock()();
    // The counter is an unsigned 32-bit value, so the widened result is never negative, but it
    // starts again from 0 after about 49.7 days of running.
    return static_cast<int64_t>(juce::Time::getMillisecondCounter());
}

kiv_err boxsnapmargin_get(object *, object *, long *ac, atom **av)
{
    if (!ac || !av)
        return -1;
    // A count of zero or a null pointer both mean that the caller brought no memory, so one atom
    // is allocated and left to the caller. Otherwise the caller's own atom is filled.
    if (!*ac || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*av)
            return -1;
    }
    *ac = 1;
    atom_setlong(*av, PatcherComponent::s_boxsnapmargin);
    return 0;
}

kiv_err boxsnapmargin_set(object *, object *, long ac, atom *av)
{
    // An empty value is ignored and still reported as success, so the margin keeps its last
    // setting.
    if (ac < 1 || !av)
        return 0;
    const atom_long v = atom_getlong(av);
    // Negative margins become 0: an input of -3 stores 0, an input of 5 stores 5.
    PatcherComponent::s_boxsnapmargin = v < 0 ? 0 : static_cast<long>(v);
    return 0;
}

void define_preferences_once()
{
    // Stays false until the preference class exists and the definition has succeeded, so the
    // constructor of a later PatcherComponent tries again after a failure.
    static bool defined = false;
    if (defined || !preferences_class())
        return;
    defined = preferences_define("patcher_boxsnapmargin", "long", "Box Snap Margin", nullptr,
                                 "Patching", 0, kiv::as_method(boxsnapmargin_get),
                                 kiv::as_method(boxsnapmargin_set), 0) != nullptr;
}

// Plain function with the shape the qelem calls; pc is the pointer given to qelem_new, and the
// destructor frees the qelem before the component is gone.
void bounds_qelem_fn(PatcherComponent *pc)
{
    PatcherComponent::updateBoundsForPatcherComponent(pc);
}

// The pass over every box and cord reads their flags from the records
// (every box begins with the box head): looked up by attribute name, the
// reads cost more than the rest of the pass.
const _jbox *as_box(object *box)
{
    // A null box stays null here, so callers must test it before they read a flag.
    return reinterpret_cast<const _jbox *>(box);
}

// Fills r only when the attribute yields exactly four numbers; on failure r keeps what the caller
// put in it. A null object counts as a failure, which lets doUpdateBounds pass a null view.
bool read_rect(object *o, const char *name, CanvasRect &r)
{
    if (!o)
        return false;
    double v[4] = {0, 0, 0, 0};
    if (object_attr_getdouble_array(o, S(name), 4, v) != 4)
        return false;
    r = {v[0], v[1], v[2], v[3]};
    return true;
}

} // namespace

/* ----------------------------------------------------------- layers */

PatcherLayerComponent::PatcherLayerComponent(PatcherComponent *owner) : owner_(owner)
{
    // The layer itself lets clicks fall through to what lies behind it, while its items can still
    // receive them.
    setInterceptsMouseClicks(false, true);
}

PatcherLayerComponent::~PatcherLayerComponent()
{
    for (auto &band : bands_) {
        // Walking from the last child down keeps the index valid as children are taken out. Items
        // that are not owned are only detached, since someone else deletes them.
        for (int i = band->getNumChildComponents(); --i >= 0;) {
            juce::Component *c = band->getChildComponent(i);
            band->removeChildComponent(i);
            if (owned_.count(c))
                delete c;
        }
    }
    bands_.clear();
}

void PatcherLayerComponent::addItem(juce::Component *c, bool owned)
{
    // An item already in this layer keeps its place and its ownership, even when the new call asks
    // for a different one.
    if (!c || holds(c))
        return;
    // Only the last band is filled; once it has kBandSize children a new one opens in front of it.
    // Gaps left by removed items in earlier bands are not refilled, so the order of adding stays
    // the order from back to front.
    if (bands_.empty() || bands_.back()->getNumChildComponents() >= kBandSize) {
        auto band = std::make_unique<juce::Component>();
        band->setInterceptsMouseClicks(false, true);
        // A band covers the whole layer, so an item's bounds mean the same in the band as they
        // would in the layer. resized keeps this true.
        band->setBounds(getLocalBounds());
        addAndMakeVisible(band.get());
        bands_.push_back(std::move(band));
    }
    juce::Component *band = bands_.back().get();
    // Added without being made visible: updateVisibilityOfContent decides whether the item shows.
    band->addChildComponent(c);
    bandOf_[c] = band;
    if (owned)
        owned_.insert(c);
}

// Puts c directly behind "before", or at the front when "before" is null or not in this layer. The
// item is taken out first, which also drops its ownership, so "owned" has to be passed again on a
// move.
void PatcherLayerComponent::placeItem(juce::Component *c, juce::Component *before, bool owned)
{
    if (!c || c == before)
        return;
    removeItem(c);
    auto it = before ? bandOf_.find(before) : bandOf_.end();
    if (it == bandOf_.end()) {
        addItem(c, owned);
        return;
    }
    // A band may grow past kBandSize this way; new items still open new
    // bands at the front.
    juce::Component *band = it->second;
    // The index is looked up after c has left the band. With children c, a, before, the removal
    // leaves "before" at index 1, and inserting c there gives a, c, before.
    band->addChildComponent(c, band->getIndexOfChildComponent(before));
    bandOf_[c] = band;
    if (owned)
        owned_.insert(c);
}

// Lists the items from back to front: bands in order, and the children of a band in order.
std::vector<juce::Component *> PatcherLayerComponent::itemsInOrder() const
{
    std::vector<juce::Component *> out;
    out.reserve(bandOf_.size());
    for (const auto &band : bands_)
        for (int i = 0; i < band->getNumChildComponents(); ++i)
            if (bandOf_.count(band->getChildComponent(i))) // not a fade's proxy
                out.push_back(band->getChildComponent(i));
    return out;
}

// Detaches without deleting, even an owned item, so the caller becomes responsible for it. The
// false result for an unknown item lets freeItem and the destructor try one layer after another.
bool PatcherLayerComponent::removeItem(juce::Component *c)
{
    auto it = bandOf_.find(c);
    if (it == bandOf_.end())
        return false;
    it->second->removeChildComponent(c);
    bandOf_.erase(it);
    owned_.erase(c);
    return true;
}

void PatcherLayerComponent::resized()
{
    for (auto &band : bands_)
        band->setBounds(getLocalBounds());
}

PatcherWorldComponent::~PatcherWorldComponent()
{
    // Deletes the layers still inside; the PatcherComponent destructor has already taken out the
    // overlay layers by then.
    deleteAllChildren();
}

/* ---------------------------------------------------------- content */

PatcherContentComponent::PatcherContentComponent(PatcherComponent *owner) : owner_(owner)
{
    setWantsKeyboardFocus(true);
    setFocusContainerType(FocusContainerType::keyboardFocusContainer);
}

PatcherContentComponent::~PatcherContentComponent()
{
    deleteAllChildren();
}

// The events are handed on unconverted, so the positions the owner receives here are relative to
// the content, not to the owner.
void PatcherContentComponent::mouseMove(const juce::MouseEvent &e) { owner_->mouseMove(e); }
void PatcherContentComponent::mouseEnter(const juce::MouseEvent &e) { owner_->mouseEnter(e); }
void PatcherContentComponent::mouseExit(const juce::MouseEvent &e) { owner_->mouseExit(e); }
void PatcherContentComponent::mouseDown(const juce::MouseEvent &e) { owner_->mouseDown(e); }
void PatcherContentComponent::mouseDrag(const juce::MouseEvent &e) { owner_->mouseDrag(e); }
void PatcherContentComponent::mouseUp(const juce::MouseEvent &e) { owner_->mouseUp(e); }
void PatcherContentComponent::mouseDoubleClick(const juce::MouseEvent &e)
{
    owner_->mouseDoubleClick(e);
}

std::unique_ptr<juce::ComponentTraverser>
PatcherContentComponent::createKeyboardFocusTraverser()
{
    return std::make_unique<PatcherKeyboardFocusTraverser>(owner_);
}

bool PatcherContentComponent::keyPressed(const juce::KeyPress &key)
{
    return owner_->keyPressedFromContentComponent(key);
}

void PatcherContentComponent::focusLost(FocusChangeType)
{
    owner_->clearUnlockedInteraction();
    juce::Component *now = juce::Component::getCurrentlyFocusedComponent();
    // A gesture goes on when the focus only moves to something inside the same patcher; losing it
    // altogether or to an outside component cancels the gesture.
    if (!now || !owner_->isParentOf(now))
        owner_->cancelGesture();
}

bool PatcherContentComponent::keyStateChanged(bool)
{
    owner_->keyStateChangedFromContentComponent(false);
    // Returning false leaves the key change unconsumed, so parent components can still see it.
    return false;
}

void PatcherContentComponent::makeGridBrushImageCurrent()
{
    object *p = owner_->getPatcher();
    juce::Colour colour = juce::Colours::white;
    _jrgba rgba;
    if (p && jpatcher_get_editing_bgcolor(p, &rgba) == 0)
        colour = juce_color_from_jrgba(&rgba);
    // A grid size of zero on either axis switches the grid off. The zero cell size stored here is
    // what paint tests before it draws any grid.
    double gx = 0, gy = 0;
    if (!p || jpatcher_get_gridsize(p, &gx, &gy) != 0 || gx == 0 || gy == 0) {
        cellW_ = cellH_ = 0;
        direct_ = false;
        return;
    }
    // The cell is measured in screen pixels, so a change of zoom alone is enough to make the old
    // brush out of date.
    const double zoom = owner_->getZoomFactor();
    gx *= zoom;
    gy *= zoom;
    if (gx <= 0 || gy <= 0)
        return;
    object *view = owner_->getView();
    const bool lines = view && object_attr_getlong(view, S("grid")) != 0;
    // A cell above kBrushMaxCell on either axis is drawn line by line or dot by dot in
    // paintGridDirectly, with no tile image.
    const bool direct = gx > kBrushMaxCell || gy > kBrushMaxCell;
    // The tile is kept while cell size, line mode, colour and drawing method are all unchanged;
    // paint asks on each unlocked repaint, so this is the usual way out. Direct drawing has no
    // image, hence the test of direct_ beside that of the brush.
    if ((brush_.isValid() || direct_) && cellW_ == gx && cellH_ == gy && lineMode_ == lines &&
        brushColour_ == colour && direct_ == direct)
        return;
    brush_ = juce::Image();
    cellW_ = gx;
    cellH_ = gy;
    lineMode_ = lines;
    brushColour_ = colour;
    direct_ = direct;
    residueX_ = residueY_ = 0;
    if (direct)
        return;
    // The tile's size in pixels and the residue come from the same calculation; the residue is
    // kept because paint needs it to place the tile.
    const BrushAxis ax = brush_axis(gx), ay = brush_axis(gy);
    residueX_ = ax.residue;
    residueY_ = ay.residue;
    brush_ = juce::Image(juce::Image::ARGB, ax.pixels, ay.pixels, true,
                         juce::NativeImageType());
    juce::Graphics g(brush_);
    if (lines) {
        g.setColour(colour.contrasting(0.1f));
        // Positions are rounded from the full product, not summed from rounded steps, so errors do
        // not add up: with cells of 7.25 pixels the fourth line falls at 29, where four steps of 7
        // would reach 28.
        for (long k = 0;; ++k) {
            const int x = canvas_round(k * gx);
            if (x >= ax.pixels)
                break;
            g.fillRect(x, 0, 1, ay.pixels);
        }
        for (long k = 0;; ++k) {
            const int y = canvas_round(k * gy);
            if (y >= ay.pixels)
                break;
            g.fillRect(0, y, ax.pixels, 1);
        }
    } else {
        g.setColour(colour.contrasting(0.2f));
        for (long i = 0;; ++i) {
            const int x = canvas_round(i * gx);
            if (x >= ax.pixels)
                break;
            for (long j = 0;; ++j) {
                const int y = canvas_round(j * gy);
                if (y >= ay.pixels)
                    break;
                g.fillRect(x, y, 1, 1);
            }
        }
    }
}

void PatcherContentComponent::paintGridDirectly(juce::Graphics &g, juce::Rectangle<int> area)
{
    int ox, oy;
    owner_->canvasToComponentPosition(this, 0, 0, ox, oy);
    const juce::Colour c = brushColour_.contrasting(lineMode_ ? 0.1f : 0.2f);
    g.setColour(c);
    // Starts at the last grid position at or before the left edge of the area. With the origin at
    // 100, an area from 250 and cells of 64, floor(150 / 64) is 2, so drawing begins at 228 and
    // goes on at 292. Taking the floor also works left of the origin, where the quotient is
    // negative.
    const long i0 = static_cast<long>(std::floor((area.getX() - ox) / cellW_));
    const long j0 = static_cast<long>(std::floor((area.getY() - oy) / cellH_));
    for (long i = i0;; ++i) {
        const int x = ox + canvas_round(i * cellW_);
        if (x >= area.getRight())
            break;
        // In line mode one full-height line does for the column; the horizontal lines are drawn
        // once, after this loop.
        if (lineMode_) {
            g.fillRect(x, area.getY(), 1, area.getHeight());
            continue;
        }
        for (long j = j0;; ++j) {
            const int y = oy + canvas_round(j * cellH_);
            if (y >= area.getBottom())
                break;
            g.fillRect(x, y, 1, 1);
        }
    }
    if (lineMode_) {
        for (long j = j0;; ++j) {
            const int y = oy + canvas_round(j * cellH_);
            if (y >= area.getBottom())
                break;
            g.fillRect(area.getX(), y, area.getWidth(), 1);
        }
    }
}

void PatcherContentComponent::paint(juce::Graphics &g)
{
    object *p = owner_->getPatcher();
    const bool locked = owner_->getLocked();
    juce::Colour editing = juce::Colours::white;
    const bool viewPresentation = owner_->getPresentation();
    const bool opensInPresentation = p && object_attr_getlong(p, S("openinpresentation")) != 0;
    // The device frame is drawn only while the view is in the mode the patcher opens in, since the
    // opening size says nothing about the other mode.
    const bool frame = viewPresentation == opensInPresentation;
    _jrgba rgba;
    // A locked canvas is one plain fill: frame, grid and editing colour belong to the unlocked
    // one.
    if (locked) {
        juce::Colour bg = juce::Colours::white;
        if (p && jpatcher_get_bgcolor(p, &rgba) == 0) {
            bg = juce_color_from_jrgba(&rgba);
        }
        g.fillAll(bg);
        return;
    }
    int ox, oy;
    owner_->canvasToComponentPosition(this, 0, 0, ox, oy);
    if (p && jpatcher_get_editing_bgcolor(p, &rgba) == 0)
        editing = juce_color_from_jrgba(&rgba);
    // These become the right and bottom edges of the device area in content pixels. Zero stands
    // for "not known" and is replaced below by the content's own size, which is also what happens
    // without a frame.
    int cx = 0, cy = 0;
    if (frame && p) {
        const double dw = object_attr_getfloat(p, S("devicewidth"));
        const double dh = object_attr_getfloat(p, S("deviceheight"));
        CanvasRect open;
        read_rect(p, "openrect", open);
        // Device width and height win over the opening rectangle, axis by axis. With a device
        // width of 320, a device height of 0 and an opening rectangle 600 by 400, the area is 320
        // by 400.
        if (!(dw == 0 && dh == 0 && open.width <= 0 && open.height <= 0))
            owner_->canvasToComponentPosition(this, dw != 0 ? dw : open.width,
                                              dh != 0 ? dh : open.height, cx, cy);
    }
    if (cx == 0)
        cx = getWidth();
    if (cy == 0)
        cy = getHeight();
    // The toolkit clips in 24.8 fixed point: a rectangle much wider than
    // 2^23 pixels overflows it, and boxes far away stretch the canvas to
    // the world's 2^24. What is filled is first cut to the area painted.
    // The origin itself may lie that far off, so the device area is worked
    // out in 64 bits and only its cut part comes back to int.
    using Wide = juce::Rectangle<juce::int64>;
    // The two spare pixels keep edges that arise only from the cut outside the clip, where they
    // cannot be seen.
    const juce::Rectangle<int> painted = g.getClipBounds().expanded(2);
    const Wide paintedWide(painted.getX(), painted.getY(), painted.getWidth(),
                           painted.getHeight());
    const auto cut = [&paintedWide](const Wide &r) {
        const Wide in = r.getIntersection(paintedWide);
        return juce::Rectangle<int>(static_cast<int>(in.getX()), static_cast<int>(in.getY()),
                                    static_cast<int>(in.getWidth()),
                                    static_cast<int>(in.getHeight()));
    };
    const Wide deviceWide(ox, oy, juce::int64{cx} - ox, juce::int64{cy} - oy);
    const juce::Rectangle<int> device = cut(deviceWide);
    if (frame) {
        // What lies outside the device area gets a slightly contrasting shade, by subtracting the
        // device area from the visible part of the content.
        juce::RectangleList<int> outside(getLocalBounds().getIntersection(painted));
        outside.subtract(device);
        g.setColour(editing.contrasting(0.05f));
        g.fillRectList(outside);
    }
    g.setColour(editing);
    g.fillRect(device);

    // Has to come before the cell sizes are read, because it brings them, the residues and direct_
    // up to date.
    makeGridBrushImageCurrent();
    if (cellW_ > 0 && cellH_ > 0) {
        PatcherViewport *vp = owner_->getViewport();
        const int vx = vp->getViewPositionX(), vy = vp->getViewPositionY();
        const juce::Rectangle<int> area(vx, vy, vp->getMaximumVisibleWidth(),
                                        vp->getMaximumVisibleHeight());
        if (direct_) {
            paintGridDirectly(g, area);
        } else if (brush_.isValid()) {
            // The tile is anchored from the canvas origin and the view position together, so the
            // grid stays fixed to the canvas as it scrolls.
            const int ax = brush_anchor(ox, cellW_, residueX_, vx, brush_.getWidth());
            const int ay = brush_anchor(oy, cellH_, residueY_, vy, brush_.getHeight());
            g.setFillType(juce::FillType(brush_, juce::AffineTransform::translation(
                                                     static_cast<float>(ax),
                                                     static_cast<float>(ay))));
            g.setOpacity(1.0f);
            g.fillRect(area);
        }
    }
    if (frame) {
        // The outline's four sides, each cut like the fills above.
        const Wide r = deviceWide.expanded(1);
        // The rectangle was grown by one pixel all round, so the outline lies just outside the
        // device area: for an area from 0 to 100 the left side is drawn at -1 and the right side
        // at 100.
        juce::RectangleList<int> sides;
        for (const Wide &side : {r.withHeight(1), r.withTop(r.getBottom() - 1), r.withWidth(1),
                                 r.withLeft(r.getRight() - 1)})
            sides.addWithoutMerging(cut(side));
        g.setColour(editing.contrasting(0.7f));
        g.fillRectList(sides);
    }
}

// Pixels of the outline that shows a drop is possible: wide enough to see
// at a glance at every edge, narrow enough to leave boxes there readable.
constexpr int kDropOutlineWidth = 6;

// The outline while a drop is possible, and the rubber band over the boxes
// while it is dragged: a light veil with an outline that shows on any
// canvas colour.

void PatcherContentComponent::paintOverChildren(juce::Graphics &g)
{
    if (owner_->getDragAndDropActive()) {
        // Around what the viewport shows, so that the whole visible edge
        // says the canvas takes the drop wherever it is scrolled to.
        juce::Rectangle<int> shown = getLocalBounds();
        if (auto *viewport = owner_->getViewport())
            shown = viewport->getViewArea();
        g.setColour(juce::Colours::mediumblue.withAlpha(0.25f));
        g.drawRect(shown, kDropOutlineWidth);
    }
    // The drop outline above is drawn in locked patchers too; the rubber band belongs to editing
    // only.
    if (!owner_->isRubberBandStarted() || owner_->getLocked())
        return;
    const juce::Rectangle<int> band = owner_->getDragRect();
    if (band.isEmpty() || !owner_->getWorldComponent())
        return;
    // The drag rectangle is in world pixels; adding the world's position turns it into content
    // pixels, the coordinates of this Graphics.
    const juce::Rectangle<int> r = band + owner_->getWorldComponent()->getPosition();
    juce::Colour editing = juce::Colours::white;
    _jrgba rgba;
    if (object *p = owner_->getPatcher(); p && jpatcher_get_editing_bgcolor(p, &rgba) == 0)
        editing = juce_color_from_jrgba(&rgba);
    const juce::Colour ink = editing.contrasting(0.6f);
    g.setColour(ink.withAlpha(0.15f));
    g.fillRect(r);
    g.setColour(ink);
    g.drawRect(r, 1);
}

void PatcherComponent::setDragAndDropActive(bool active)
{
    // Repaints only on a real change, so it can be called on repeated drag moves at no cost.
    if (dragActive_ == active)
        return;
    dragActive_ = active;
    if (content_)
        content_->repaint();
}

/* ------------------------------------------------- focus traversal */

juce::Component *PatcherKeyboardFocusTraverser::named(juce::Component *current, const char *attr)
{
    // Follows a box's "nextfocus" or "prevfocus" attribute to another box. Null means that there
    // is no usable target, and both callers then use their own fallback. An unlocked patcher has
    // no such chain.
    if (!owner_->getLocked() || !current)
        return nullptr;
    auto *sc = dynamic_cast<SelectableComponent *>(current);
    if (!sc || std::string(sc->getType()) != "box" || !sc->getObject())
        return nullptr;
    object *box = static_cast<object *>(sc->getObject());
    symbol *name = object_attr_getsym(box, S(attr));
    if (!name || !name->name || !*name->name)
        return nullptr;
    auto *patcher = reinterpret_cast<_jpatcher *>(owner_->getPatcher());
    // The name is tried as a scripting name first and as a box id second, so a scripting name wins
    // when both would match.
    object *target = reinterpret_cast<object *>(jpatcher_getboxfromvarname(patcher, name));
    if (!target)
        target = reinterpret_cast<object *>(jpatcher_getboxfromid(patcher, name));
    if (!target)
        return nullptr;
    SelectableComponent *c = owner_->boxComponentFromBox(target);
    // A target that does not accept the keyboard focus is treated as if it had not been named.
    return c && c->getWantsKeyboardFocus() ? c : nullptr;
}

// Without a named target the focus goes to the content component, so it stays inside the patcher.
juce::Component *PatcherKeyboardFocusTraverser::getNextComponent(juce::Component *current)
{
    if (juce::Component *c = named(current, "nextfocus"))
        return c;
    return owner_->getContentComponent();
}

// Unlike the forward direction, the fallback here is the patcher component itself.
juce::Component *PatcherKeyboardFocusTraverser::getPreviousComponent(juce::Component *current)
{
    if (juce::Component *c = named(current, "prevfocus"))
        return c;
    return owner_;
}

/* --------------------------------------------------------- viewport */

PatcherViewport::PatcherViewport(PatcherComponent *owner) : owner_(owner)
{
    setWantsKeyboardFocus(false);
}

PatcherViewport::~PatcherViewport()
{
    stopTimer();
    // Lets go of the content without deleting it; the PatcherComponent destructor deletes it
    // afterwards.
    setViewedComponent(nullptr, false);
}

// Replaces the time source of all viewports, not just this one; an empty function brings back the
// system counter.
void PatcherViewport::setClock(std::function<int64_t()> c)
{
    clock() = std::move(c);
}

void PatcherViewport::setViewPosition(int x, int y, int milliseconds)
{
    // A new request first ends a running scroll, so a call with 0 milliseconds both stops the
    // animation and jumps.
    stopTimer();
    endTime_ = 0;
    if (milliseconds == 0) {
        juce::Viewport::setViewPosition(x, y);
        return;
    }
    // An end time of 0 means that no scroll is running, so a computed end time that happens to be
    // 0 is moved to 1.
    endTime_ = now_ms() + milliseconds;
    if (endTime_ == 0)
        endTime_ = 1;
    targetX_ = x;
    targetY_ = y;
    startTimer(kScrollPeriod);
}

void PatcherViewport::setViewPosition(int x, int y)
{
    // During an animated scroll only the target moves; the end time stays as it was and the timer
    // carries the view to the new place.
    if (endTime_ != 0) {
        targetX_ = x;
        targetY_ = y;
        return;
    }
    juce::Viewport::setViewPosition(x, y);
}

// While a scroll runs this reports where it will end, not what is on screen, so callers that
// compute a new position or clamp it work from the destination.
int PatcherViewport::getViewPositionX() const
{
    return endTime_ != 0 ? targetX_ : getViewPosition().x;
}

int PatcherViewport::getViewPositionY() const
{
    return endTime_ != 0 ? targetY_ : getViewPosition().y;
}

void PatcherViewport::constrainVisibleArea()
{
    if (!constrain_ || !getViewedComponent())
        return;
    const int x = getViewPositionX(), y = getViewPositionY();
    // With content 1000 wide and a view of 400 the largest position is 600, so 700 is pulled back
    // to 600. Content narrower than the view gives a limit of 0, which pins it to the left.
    const int maxX = std::max(0, getViewedComponent()->getWidth() - getViewWidth());
    const int maxY = std::max(0, getViewedComponent()->getHeight() - getViewHeight());
    const int nx = std::clamp(x, 0, maxX), ny = std::clamp(y, 0, maxY);
    // Uses the two-argument form, so during an animated scroll this corrects the target and leaves
    // the animation running.
    if (nx != x || ny != y)
        setViewPosition(nx, ny);
}

void PatcherViewport::timerCallback()
{
    const juce::Point<int> cur = getViewPosition();
    const ScrollStep st =
        scroll_step(endTime_, now_ms(), kScrollPeriod, cur.x, cur.y, targetX_, targetY_);
    if (st.done) {
        stopTimer();
        // Cleared before the last move, so code run by that move reads the real position again and
        // not the target.
        endTime_ = 0;
    }
    // Calls the base class directly: this class's own two-argument form would only change the
    // target while a scroll is running.
    juce::Viewport::setViewPosition(st.x, st.y);
}

void PatcherViewport::paint(juce::Graphics &) {}

void PatcherViewport::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel)
{
    // The desktop's scroll multiplier scales a wheel step; at its default
    // a step scrolls as far as JUCE's own viewport does.
    constexpr float kDefaultMultiplier = 6.0f;
    juce::MouseWheelDetails scaled = wheel;
    // With the multiplier set to 12 the factor is 2, and a wheel step scrolls twice as far.
    const float factor = jgraphics_getscrollmultiplier() / kDefaultMultiplier;
    scaled.deltaX *= factor;
    scaled.deltaY *= factor;
    juce::Viewport::mouseWheelMove(e, scaled);
}

void PatcherViewport::visibleAreaChanged(const juce::Rectangle<int> &)
{
    if (object *view = owner_->getView())
        object_method(view, S("visiblecanvasrectnotify"));
    owner_->updateSizingHandlesLater();
    // The grid is filled only over the visible area and the drop outline follows it, so scrolling
    // makes the whole content stale, not just the strip that came into view.
    if (auto *c = getViewedComponent())
        c->repaint();
}

/* ------------------------------------------------ patcher component */

PatcherComponent::PatcherComponent(object *patcher, object *view)
    : patcher_(patcher), view_(view)
{
    setRecipientComponent(this);
    if (patcher_)
        controller_ = jpatcher_get_controller(patcher_);
    // There is no setter for the component under the mouse: a fake move
    // makes the library find it again.
    juce::Desktop::getInstance().getMainMouseSource().triggerFakeMove();
    define_preferences_once();
    // Lets updateBoundsLater put off the relayout; the destructor frees it.
    boundsQelem_ = qelem_new(this, kiv::as_method(bounds_qelem_fn));

    content_ = new PatcherContentComponent(this);
    world_ = new PatcherWorldComponent();
    for (int i = 0; i < kNumLayers; ++i) {
        layers_[i] = new PatcherLayerComponent(this);
        layers_[i]->setInterceptsMouseClicks(false, true);
    }
    world_->setInterceptsMouseClicks(false, true);
    // Overrides the setting made in the loop above: for cords neither the layer nor its items take
    // part in JUCE's own mouse handling.
    layers_[kCordLayer]->setInterceptsMouseClicks(false, false);

    zoom_ = std::make_unique<ZoomController>(this, world_);

    // Fixed slots, in the order the listeners are heard last to first.
    listeners_.assign(kNumListenerSlots, nullptr);
    listeners_[kAssistanceListener] = new AssistancePatcherComponentListener();
    listeners_[kSignalProbeListener] = new SignalProbePatcherComponentListener(this);
    listeners_[kPatchlineListener] = new PatchlinePatcherComponentListener(this);
    listeners_[kSizingListener] = new SizingPatcherComponentListener(this, 950);
    listeners_[kBoxIOListener] = new BoxIOComponentListener();

    content_->addAndMakeVisible(world_);
    for (auto *layer : layers_)
        world_->addAndMakeVisible(layer);

    viewport_ = new PatcherViewport(this);
    addAndMakeVisible(viewport_);
    // The false keeps ownership with this component, so viewport and content are deleted
    // separately in the destructor.
    viewport_->setViewedComponent(content_, false);

    // Puts the world point (kWorldOrigin, kWorldOrigin) at the content's top left corner, which
    // leaves room on both sides for items at negative coordinates. doUpdateBounds moves the world
    // from here on.
    world_->setBounds(-kWorldOrigin, -kWorldOrigin, kWorldSize, kWorldSize);
    for (auto *layer : layers_)
        layer->setBounds(0, 0, kWorldSize, kWorldSize);
}

PatcherComponent::~PatcherComponent()
{
    // An edit running as the view alone goes is committed (cancelled when
    // the patcher itself goes).
    commitEditOnClose();
    dropGuides_.clear();
    // The component's own listeners delete themselves as they hear this;
    // the array lets go of them without deleting them again.
    callListeners(&PatcherComponentListener::freeingPatcherComponent);
    listeners_.clear();
    cancelGesture();
    mouseNear_ = nullptr;
    mouseDown_ = nullptr;
    if (juce::Component *d = deleter_.getComponent()) {
        removeChildComponent(d);
        delete d;
    }
    // Freed before the viewport, content and zoom controller go, because a relayout that ran later
    // would use all three.
    if (boundsQelem_) {
        qelem_free(boundsQelem_);
        boundsQelem_ = nullptr;
    }
    // These overlays are taken out of the world before they are deleted, so the world does not
    // delete them a second time. Their entries become null, which is why freeItem tests for a null
    // layer.
    for (Layer l : {kOverlayLayer, kEditingOverlayLayer, kPresentationOverlayLayer}) {
        world_->removeChildComponent(layers_[l]);
        delete layers_[l];
        layers_[l] = nullptr;
    }
    // Cords and then boxes go from the newest to the oldest. An item leaves its layer before it is
    // deleted, so the layer's own records never point to a dead component.
    for (auto it = cordList_.rbegin(); it != cordList_.rend(); ++it) {
        layers_[kCordLayer]->removeItem(*it);
        delete *it;
    }
    cordList_.clear();
    cordTable_.clear();
    for (auto it = boxList_.rbegin(); it != boxList_.rend(); ++it) {
        // A box may sit in either of two layers, so the background layer is tried when the normal
        // one does not hold it.
        if (!layers_[kBoxLayer]->removeItem(*it))
            layers_[kBackgroundBoxLayer]->removeItem(*it);
        delete *it;
    }
    boxList_.clear();
    boxTable_.clear();
    // Components still waiting for the posted flush are released now, since that message will find
    // this component gone and do nothing.
    deferred_.clear();
    delete viewport_;   // lets go of the content first
    delete content_;    // the world, then the remaining layers
    zoom_.reset();
}

// Without a view the patcher counts as unlocked; the two readers below likewise answer false.
bool PatcherComponent::getLocked() const
{
    return view_ && object_attr_getlong(view_, S("locked")) != 0;
}

bool PatcherComponent::getPresentation() const
{
    return view_ && object_attr_getlong(view_, S("presentation")) != 0;
}

bool PatcherComponent::getUnlockedInteraction() const
{
    return view_ && object_attr_getlong(view_, S("unlockedinteraction")) != 0;
}

// Goes through all ancestors without stopping at the first hit, so with nested patchers the
// outermost one is returned, or this one when nothing encloses it.
PatcherComponent *PatcherComponent::getTopLevelPatcherComponent()
{
    PatcherComponent *top = this;
    for (auto *c = getParentComponent(); c; c = c->getParentComponent())
        if (auto *pc = dynamic_cast<PatcherComponent *>(c))
            top = pc;
    return top;
}

void PatcherComponent::send(const char *message)
{
    if (view_)
        object_method(view_, S(message));
}

void PatcherComponent::resized()
{
    // The viewport needs its new size first, because the relayout at the end reads the visible
    // width and height from it.
    viewport_->setBounds(getLocalBounds());
    send("resizenotify");
    doUpdateBounds();
}

void PatcherComponent::paint(juce::Graphics &g)
{
    g.saveState();
    // Only what the viewport leaves uncovered is filled. The saved state is restored so that the
    // reduced clip does not outlive this fill.
    g.excludeClipRegion(viewport_->getBounds());
    g.fillAll(juce::Colours::lightgrey);
    g.restoreState();
}

void PatcherComponent::lookAndFeelChanged()
{
    send("updatelookandfeel");
}

void PatcherComponent::initBoundsAndVisibility()
{
    // The layout comes first, because the visibility pass compares items with the viewport's
    // visible area.
    resized();
    updateVisibilityOfContent(false, true);
}

bool PatcherComponent::isShowingInVisibleArea(juce::Component *c, int margin) const
{
    // The visible area is in content pixels; subtracting the world's position gives world pixels.
    // An item's bounds are in world pixels too, since layers and bands start at 0, 0 of the world.
    const juce::Rectangle<int> visible =
        viewport_->getViewArea().expanded(margin) - world_->getPosition();
    return c->getBoundsInParent().intersects(visible);
}

void PatcherComponent::updateVisibilityOfContent(bool animate, bool updateBounds)
{
    // Zero means that everything switches at once, which is the case while this component is not
    // on screen. Holding Shift during an animated change makes it seven times slower: 200 ms
    // become 1400.
    int fade = 0;
    if (isShowing()) {
        fade = s_boxfadetime;
        if (animate) {
            fade = patcher_ ? static_cast<int>(object_attr_getlong(patcher_, S("boxanimatetime")))
                            : 0;
            if (juce::ModifierKeys::getCurrentModifiers().isShiftDown())
                fade *= 7;
        }
    }
    viewport_->repaint();
    const bool locked = getLocked(), presentation = getPresentation();
    if (content_->isShowing())
        content_->grabKeyboardFocus();

    // The pass runs with the world hidden; fades of what the user can see
    // start once it shows again, everything else switches at once.
    const int margin = 64;
    std::vector<juce::Component *> fadeIn, fadeOut;
    // Remembered so that the pass puts back the state it found instead of showing a world that was
    // hidden before.
    const bool wasVisible = world_->isVisible();
    world_->setVisible(false);
    // Sorts an item into one of four cases: fade in, show at once, fade out or hide at once. Only
    // items in or near the visible area fade. A box caught halfway, say at alpha 0.4, is not fully
    // shown and so is queued to fade in again.
    auto place = [&](juce::Component *c, bool shows) {
        const bool near = fade > 0 && isShowingInVisibleArea(c, margin);
        if (shows && near && !(c->isVisible() && c->getAlpha() == 1.0f)) {
            fadeIn.push_back(c);
        } else if (shows) {
            // A fade-out still running would go on hiding the item after it has been shown here,
            // so it is stopped and the full alpha set.
            juce::Desktop::getInstance().getAnimator().cancelAnimation(c, false);
            c->setAlpha(1.0f);
            c->setVisible(true);
        } else if (near && c->isVisible()) {
            fadeOut.push_back(c);
        } else {
            c->setVisible(false);
        }
    };
    for (SelectableComponent *c : boxList_) {
        object *box = static_cast<object *>(c->getObject());
        const bool shows =
            box_shows(locked, presentation, box && as_box(box)->b_hidden != 0,
                      box && as_box(box)->b_presentation != 0);
        // Bounds are brought up to date before place is called, because place decides on a fade
        // from where the item lies.
        if (updateBounds)
            c->updateComponentBounds();
        place(c, shows);
        // "Ignore click" counts only in a locked patcher; when unlocked the box must still be
        // clickable to be edited. Both arguments follow it, so child components let clicks through
        // as well.
        const bool noclick = locked && box && as_box(box)->b_ignoreclick != 0;
        c->setInterceptsMouseClicks(!noclick, !noclick);
    }
    // One batch for the listeners of the view.
    if (view_)
        object_notify(view_, S("startdrag"), nullptr);
    updateSelectionForView();
    if (view_)
        object_notify(view_, S("enddrag"), nullptr);
    PatcherLayerComponent *cords = layers_[kCordLayer];
    // In a locked patcher the cords lie directly behind the box layer, in an unlocked one directly
    // behind the overlay layer.
    cords->toBehind(locked ? layers_[kBoxLayer] : layers_[kOverlayLayer]);
    cords->setVisible(true);
    // Exactly one of the two mode overlays shows at a time.
    layers_[kEditingOverlayLayer]->setVisible(!presentation);
    layers_[kPresentationOverlayLayer]->setVisible(presentation);
    for (SelectableComponent *c : cordList_) {
        object *cord = static_cast<object *>(c->getObject());
        const bool shows = cord_shows(locked, presentation,
                                      cord && reinterpret_cast<_jpatchline *>(cord)->l_hidden);
        // A shown cord is kept in place by its notifications; one coming
        // back may have moved while it was hidden.
        if (shows && (updateBounds || !c->isVisible()))
            c->updateComponentBounds();
        place(c, shows);
    }
    world_->setVisible(wasVisible);
    auto &animator = juce::Desktop::getInstance().getAnimator();
    for (auto *c : fadeOut)
        animator.fadeOut(c, fade);
    for (auto *c : fadeIn)
        animator.fadeIn(c, fade);

    if (locked || presentation) {
        endMoveOrSize();
        content_->setMouseCursor(juce::MouseCursor::NormalCursor);
    }

    // The canvas point at the top left is remembered, the view goes to the canvas origin for the
    // relayout, and then returns to that point. doUpdateBounds takes the view's far corner into
    // account, so measuring from the old place could keep the canvas as large as the old scroll
    // position needed.
    double ax, ay;
    componentPositionToCanvas(content_, viewport_->getViewPositionX(),
                              viewport_->getViewPositionY(), ax, ay);
    int px, py;
    canvasToComponentPosition(content_, 0, 0, px, py);
    viewport_->setViewPosition(px, py);
    doUpdateBounds();
    canvasToComponentPosition(content_, ax, ay, px, py);
    viewport_->setViewPosition(px, py);
    viewport_->constrainVisibleArea();
    content_->repaint();
}

// Static entry for the qelem; a null component is ignored.
void PatcherComponent::updateBoundsForPatcherComponent(PatcherComponent *pc)
{
    if (pc)
        pc->doUpdateBounds();
}

// Several calls before the qelem runs lead to a single relayout, so this suits code that changes
// many boxes in a row.
void PatcherComponent::updateBoundsLater()
{
    if (boundsQelem_)
        qelem_set(boundsQelem_);
}

void PatcherComponent::doUpdateBounds()
{
    // A call during suspension is dropped, not remembered, so a relayout is needed once the
    // suspension ends.
    if (boundsSuspended_)
        return;
    // The view's corners are turned into canvas coordinates before anything moves; afterwards the
    // top left one is the point scrolled back to, and the far corner goes into the extent.
    const int x = viewport_->getViewPositionX(), y = viewport_->getViewPositionY();
    const int vw = viewport_->getViewWidth(), vh = viewport_->getViewHeight();
    double vx0, vy0, vx1, vy1;
    componentPositionToCanvas(content_, x, y, vx0, vy0);
    componentPositionToCanvas(content_, x + vw, y + vh, vx1, vy1);

    CanvasExtentInput in;
    in.vx1 = vx1;
    in.vy1 = vy1;
    // Stays empty when there is no patcher, so the extent then rests on the view and the other
    // inputs alone.
    _jrect span{0, 0, 0, 0};
    if (patcher_)
        jpatcher_boxspan(reinterpret_cast<_jpatcher *>(patcher_), view_, 0, nullptr, &span);
    in.span = {span.x, span.y, span.width, span.height};
    in.ownWidth = getWidth();
    in.ownHeight = getHeight();
    in.hasMinimumViewSpan = read_rect(view_, "minimumviewspan", in.minimumViewSpan);
    in.zoom = getZoomFactor();
    in.viewportWidth = viewport_->getWidth();
    in.viewportHeight = viewport_->getHeight();
    in.scrollBarThickness = viewport_->getScrollBarThickness();
    in.hBarEnabled = viewport_->isHorizontalScrollBarShown();
    in.vBarEnabled = viewport_->isVerticalScrollBarShown();
    in.overlayBars = false; // the library has no overlay scroll bars
    const CanvasExtent e = canvas_extent(in);

    // The content gets the size of the extent in world pixels and the world is shifted to match.
    // For an extent from 8000 to 9200 the content is 1200 wide and the world sits at -8000, so
    // world pixel 8100 appears at content pixel 100.
    int wx0, wy0, wx1, wy1;
    zoom_->canvasToWorld(e.left, e.top, wx0, wy0);
    zoom_->canvasToWorld(e.right, e.bottom, wx1, wy1);
    // Setting the bounds also moves the content back to 0, 0 and so changes the scroll position,
    // which is put right below. Skipping it when the size is unchanged avoids that jump.
    if (content_->getWidth() != wx1 - wx0 || content_->getHeight() != wy1 - wy0)
        content_->setBounds(0, 0, wx1 - wx0, wy1 - wy0);
    world_->setTopLeftPosition(-wx0, -wy0);

    int px, py;
    canvasToComponentPosition(content_, vx0, vy0, px, py);
    viewport_->setViewPosition(px, py);
    viewport_->constrainVisibleArea();
    // A relayout still waiting would only repeat this one, so it is called off.
    if (boundsQelem_)
        qelem_unset(boundsQelem_);
}

// Wraps the selected boxes as atoms, the form in which jpatcher_boxspan takes a list of boxes.
std::vector<atom> PatcherComponent::selectedBoxAtoms() const
{
    std::vector<atom> selected;
    for (object *box : getSelectedBoxes()) {
        atom a;
        atom_setobj(&a, box);
        selected.push_back(a);
    }
    return selected;
}

void PatcherComponent::ZoomTo(double factor, bool aroundPoint, double ptx, double pty)
{
    factor = zoom_normalise(factor);
    // Written as a negated comparison so that a NaN is refused together with zero and negative
    // factors.
    if (!(factor > 0) || !zoom_changes(getZoomFactor(), factor))
        return;
    // The canvas point that guides the scroll after zooming. A given point keeps its place in the
    // view; otherwise the middle of the selected boxes, or the middle of the view when nothing
    // usable is selected, ends up centred.
    double ax = ptx, ay = pty;
    int oldPx = 0, oldPy = 0;
    const int oldVx = viewport_->getViewPositionX(), oldVy = viewport_->getViewPositionY();
    const int vw = viewport_->getViewWidth(), vh = viewport_->getViewHeight();
    if (aroundPoint) {
        // The point's pixel position has to be taken before the zoom changes, since the scroll
        // below is worked out from the difference.
        canvasToComponentPosition(content_, ax, ay, oldPx, oldPy);
    } else {
        const std::vector<atom> selected = selectedBoxAtoms();
        _jrect span{0, 0, 0, 0};
        if (!selected.empty() && patcher_ &&
            jpatcher_boxspan(reinterpret_cast<_jpatcher *>(patcher_), view_,
                             static_cast<long>(selected.size()), const_cast<atom *>(selected.data()), &span) == 0) {
            // The middle of the selection: a span from 100 with a width of 60 gives 130.
            ax = span.x + span.width / 2;
            ay = span.y + span.height / 2;
        } else {
            componentPositionToCanvas(content_, canvas_round(oldVx + vw / 2.0),
                                      canvas_round(oldVy + vh / 2.0), ax, ay);
        }
    }
    // Every box is told of the zoom in the relayout (BoxComponent::zoomChanged).
    zoom_->ZoomTo(factor);
    // The form with a duration of 0 also ends a running scroll; the plain one would only change
    // its target, and the relayout would read a position that is not on screen.
    viewport_->setViewPosition(0, 0, 0);
    doUpdateBounds();
    int npx, npy;
    canvasToComponentPosition(content_, ax, ay, npx, npy);
    // With the view at 200 and the point at pixel 300, the point is 100 into the view. If zooming
    // moves it to 600, the view goes to 200 + 600 - 300 = 500 and the point is again 100 in.
    if (aroundPoint)
        viewport_->setViewPosition(oldVx + npx - oldPx, oldVy + npy - oldPy);
    else
        viewport_->setViewPosition(npx - canvas_round(vw / 2.0), npy - canvas_round(vh / 2.0));
    // Near the canvas edges this may move the point from its intended place, because the view
    // cannot leave the content.
    viewport_->constrainVisibleArea();
    repaint();
}

/* -------------------------------------------------------- scrolling */

void PatcherComponent::scrollViewportTo(double x, double y, bool animate)
{
    int px, py;
    canvasToComponentPosition(content_, x, y, px, py);
    viewport_->setViewPosition(px, py, animate ? s_scrollanimatetime : 0);
    // For an animated scroll this clamps the target, since the viewport reports and changes the
    // target while the timer runs.
    viewport_->constrainVisibleArea();
}

void PatcherComponent::scrollViewportToShow(const CanvasRect &r, bool animate)
{
    // Brings the canvas up to date first, so that a box just placed outside the old extent can be
    // scrolled to.
    doUpdateBounds();
    const int x = viewport_->getViewPositionX(), y = viewport_->getViewPositionY();
    double vx0, vy0, vx1, vy1;
    componentPositionToCanvas(content_, x, y, vx0, vy0);
    componentPositionToCanvas(content_, x + viewport_->getViewWidth(),
                              y + viewport_->getViewHeight(), vx1, vy1);
    // Each axis moves only as far as needed and stays put when the rectangle already fits. With a
    // view from 0 to 400, a rectangle at 350 that is 100 wide gives min(350, 450 - 400) = 50. One
    // at 100 that is 600 wide gives min(100, 300) = 100, so its left edge shows when it cannot
    // fit.
    double nx = vx0, ny = vy0;
    if (r.x < vx0)
        nx = r.x;
    else if (r.x + r.width > vx1)
        nx = std::min(r.x, r.x + r.width - (vx1 - vx0));
    if (r.y < vy0)
        ny = r.y;
    else if (r.y + r.height > vy1)
        ny = std::min(r.y, r.y + r.height - (vy1 - vy0));
    int px, py;
    canvasToComponentPosition(content_, nx, ny, px, py);
    // Compared in pixels, so a target that rounds to the present position starts no scroll.
    if (px != x || py != y)
        viewport_->setViewPosition(px, py, animate ? s_scrollanimatetime : 0);
    viewport_->constrainVisibleArea();
}

void PatcherComponent::scrollSelectedObjectsIntoView(bool animate)
{
    std::vector<atom> selected = selectedBoxAtoms();
    if (selected.empty() || !patcher_)
        return;
    _jrect span{0, 0, 0, 0};
    if (jpatcher_boxspan(reinterpret_cast<_jpatcher *>(patcher_), view_,
                         static_cast<long>(selected.size()), const_cast<atom *>(selected.data()), &span) != 0)
        return;
    // Adds a margin of 20 canvas units on each side, hence 40 on the width and height.
    scrollViewportToShow({span.x - 20, span.y - 20, span.width + 40, span.height + 40}, animate);
}

void PatcherComponent::handleDragAutoScroll(const juce::MouseEvent &e)
{
    juce::Component *content = viewport_->getViewedComponent();
    if (!content)
        return;
    const juce::Point<int> p = e.getEventRelativeTo(viewport_).getPosition();
    const int W = viewport_->getViewWidth(), H = viewport_->getViewHeight();
    // Nothing scrolls while the pointer is inside the view. Pixel 0 already counts as outside, so
    // dragging against the left or top edge scrolls even if the pointer can go no further.
    if (p.x >= 1 && p.x < W && p.y >= 1 && p.y < H)
        return;
    // Repeats the drag event every 50 ms, so scrolling goes on while the pointer is held still
    // outside the view.
    e.originalComponent->beginDragAutoRepeat(50);
    const int maxX = std::max(0, content->getWidth() - W);
    const int maxY = std::max(0, content->getHeight() - H);
    // The step is limited to the scrollable range here, so the view stops at the edge of the
    // content.
    const int nx = std::clamp(viewport_->getViewPositionX() + autoscroll_step(p.x, W), 0, maxX);
    const int ny = std::clamp(viewport_->getViewPositionY() + autoscroll_step(p.y, H), 0, maxY);
    viewport_->setViewPosition(nx, ny);
}

/* ------------------------------------------------------ conversions */

void PatcherComponent::componentPositionToCanvas(juce::Component *c, int px, int py, double &x,
                                                 double &y) const
{
    zoom_->componentPositionToCanvas(c, px, py, x, y);
}

void PatcherComponent::canvasToComponentPosition(juce::Component *c, double x, double y,
                                                 int &px, int &py) const
{
    zoom_->canvasToComponentPosition(c, x, y, px, py);
}

void PatcherComponent::worldToCanvas(int wx, int wy, double &x, double &y) const
{
    zoom_->worldToCanvas(wx, wy, x, y);
}

void PatcherComponent::screenToCanvas(int sx, int sy, double &x, double &y) const
{
    // The box layer starts at the world's origin and has its size, so its local coordinates are
    // world pixels. canvasToScreen relies on the same fact in the other direction.
    const juce::Point<int> w = layers_[kBoxLayer]->getLocalPoint(nullptr, juce::Point<int>(sx, sy));
    zoom_->worldToCanvas(w.x, w.y, x, y);
}

void PatcherComponent::canvasToScreen(double x, double y, int &sx, int &sy) const
{
    int wx, wy;
    zoom_->canvasToWorld(x, y, wx, wy);
    const juce::Point<int> s = layers_[kBoxLayer]->localPointToGlobal(juce::Point<int>(wx, wy));
    sx = s.x;
    sy = s.y;
}

/* ------------------------------------------------------- the tables */

void PatcherComponent::addItem(std::unordered_map<object *, Entry> &table,
                               std::list<SelectableComponent *> &list, object *key,
                               SelectableComponent *c, Layer layer)
{
    // A key that already has a component keeps it; the new component is then neither stored nor
    // shown, and remains the caller's.
    if (!c || !key || table.count(key))
        return;
    list.push_back(c);
    // The entry holds the item's place in the list. A std::list iterator stays valid while other
    // items come and go, so freeItem can erase without searching.
    table[key] = Entry{c, std::prev(list.end())};
    layers_[layer]->addItem(c);
    // Done once the item has its parent layer, because its bounds are relative to that.
    c->updateComponentBounds();
}

// The layer is chosen from the box's background flag at the moment it is added.
void PatcherComponent::addBoxComponent(object *box, SelectableComponent *c)
{
    addItem(boxTable_, boxList_, box, c,
            jbox_get_background(box) ? kBackgroundBoxLayer : kBoxLayer);
}

void PatcherComponent::addCordComponent(object *cord, SelectableComponent *c)
{
    addItem(cordTable_, cordList_, cord, c, kCordLayer);
}

// Returns true only when the key was known, so freeing the same object twice is harmless: the
// second call finds nothing.
bool PatcherComponent::freeItem(std::unordered_map<object *, Entry> &table,
                                std::list<SelectableComponent *> &list, object *key)
{
    auto it = table.find(key);
    if (it == table.end())
        return false;
    SelectableComponent *c = it->second.component;
    // The list place must be used before the table entry that holds it is erased.
    list.erase(it->second.order);
    table.erase(it);
    // The entry does not say which layer holds the item, so the layers are asked in turn until one
    // gives it up.
    for (auto *layer : layers_)
        if (layer && layer->removeItem(c))
            break;
    // Deletion waits for a later message, so a component whose own callback led here is not
    // destroyed while that callback is still running.
    deleteLater(c);
    return true;
}

bool PatcherComponent::freeBoxComponent(object *box)
{
    // Drops any drag feedback tied to the box before its component goes, whether or not the box
    // has one here.
    forgetDragoverFeedbackBox(box);
    return freeItem(boxTable_, boxList_, box);
}

bool PatcherComponent::freeCordComponent(object *cord)
{
    return freeItem(cordTable_, cordList_, cord);
}

SelectableComponent *PatcherComponent::boxComponentFromBox(object *box) const
{
    auto it = boxTable_.find(box);
    return it == boxTable_.end() ? nullptr : it->second.component;
}

SelectableComponent *PatcherComponent::cordComponentFromCord(object *cord) const
{
    auto it = cordTable_.find(cord);
    return it == cordTable_.end() ? nullptr : it->second.component;
}

void PatcherComponent::deleteLater(juce::Component *c)
{
    if (!c)
        return;
    if (auto *parent = c->getParentComponent())
        parent->removeChildComponent(c);
    c->setVisible(false);
    // From here on the list owns the component. It is already out of its parent and hidden, so it
    // can neither draw nor take clicks while it waits.
    deferred_.emplace_back(c);
    if (flushPosted_)
        return;
    // One message serves all components handed over before it runs.
    flushPosted_ = true;
    // The message may arrive after this component has been destroyed; the safe pointer is null by
    // then and the callback does nothing.
    juce::Component::SafePointer<PatcherComponent> self(this);
    juce::MessageManager::callAsync([self] {
        if (self)
            self->flushDeferred();
    });
}

void PatcherComponent::flushDeferred()
{
    // The flag is cleared and the list moved aside before anything is deleted. If a destructor
    // calls deleteLater again, the new component goes into a fresh list and posts its own flush,
    // and the list being emptied is not changed meanwhile.
    flushPosted_ = false;
    auto doomed = std::move(deferred_);
    deferred_.clear();
    doomed.clear();
}

} // namespace kiv::view

// Takes a point relative to this component, not to the content, and returns it in canvas
// coordinates with scroll and zoom taken into account.
juce::Point<double> kiv::view::PatcherComponent::toReceiver(juce::Point<int> p)
{
    double x = 0, y = 0;
    componentPositionToCanvas(this, p.x, p.y, x, y);
    return {x, y};
}
