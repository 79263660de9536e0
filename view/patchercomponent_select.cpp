// What a PatcherComponent does with its selection: the two sets and their
// announcements, the rubber band, deleting the selection, the boxes and
// cords hidden while images of the view are made, and the sizing handles
// of the selected boxes.
#include "view/boxcomponent.h"
#include "view/boxsizingcomponent.h"
#include "view/patchercomponent.h"
#include "view/patchlinecomponent.h"

#include "box/box.h"
#include "controls/colorpanel.h"
#include "box/jbox.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kiv::view {

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

const juce::Identifier &at_drag_start_property()
{
    static const juce::Identifier id("selected_at_drag_start");
    return id;
}

/* Pixels around the visible area within which a selected box gets its
 * handles: a box scrolled just into view has them before the refresh that
 * follows the scroll. */
constexpr int kHandleMargin = 64;

std::vector<atom> object_atoms(const std::vector<object *> &objects)
{
    std::vector<atom> out(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        atom_setobj(&out[i], objects[i]);
    return out;
}

// An item is taken by the rubber band when touched, or with toggle when
// its touch differs from its selection at the band's start.
bool takes(bool touched, bool toggle, SelectableComponent *c)
{
    if (!toggle)
        return touched;
    const bool was = static_cast<bool>(c->getProperties()[at_drag_start_property()]);
    return touched != was;
}

} // namespace

/* ------------------------------------------------- sizing handles */

// The handles of the selected boxes, by box component, and the queue
// element that refreshes them once the visible area moved.
struct PatcherComponent::SizingHandles {
    kiv_qelem *qelem = nullptr;
    std::unordered_map<SelectableComponent *, std::vector<BoxSizingComponent *>> of;
    int count = 0;

    ~SizingHandles()
    {
        if (qelem)
            qelem_free(qelem);
    }
};

namespace {

void refresh_handles(PatcherComponent *pc)
{
    if (!pc)
        return;
    for (SelectableComponent *c : pc->getSelectedBoxSet().getItemArray())
        pc->updateSizingHandles(c);
}

// The handles a box gets, as (sizing mode, position) pairs. A box grows
// horizontally only unless it grows proportionally (growy) or freely in
// both directions (growboth).
std::vector<std::pair<SizingMode, SizingMode>> handle_layout(object *box, bool presentation)
{
    const bool growy = jbox_get_growy(box) != 0;
    const bool growboth = jbox_get_growboth(box) != 0;
    std::vector<std::pair<SizingMode, SizingMode>> out;
    if (presentation) {
        const bool free = growy || growboth;
        out = {{free ? SIZING_TOPLEFT : SIZING_LEFT, SIZING_TOPLEFT},
               {free ? SIZING_TOPRIGHT : SIZING_RIGHT, SIZING_TOPRIGHT},
               {free ? SIZING_BOTTOMRIGHT : SIZING_RIGHT, SIZING_BOTTOMRIGHT},
               {free ? SIZING_BOTTOMLEFT : SIZING_LEFT, SIZING_BOTTOMLEFT}};
        return out;
    }
    if (!growy) {
        out.emplace_back(SIZING_RIGHT, SIZING_RIGHT);
        out.emplace_back(SIZING_LEFT, SIZING_LEFT);
    }
    if (growboth) {
        out.emplace_back(SIZING_TOP, SIZING_TOP);
        out.emplace_back(SIZING_BOTTOM, SIZING_BOTTOM);
    }
    if (growboth || growy)
        for (SizingMode m : {SIZING_TOPLEFT, SIZING_TOPRIGHT, SIZING_BOTTOMRIGHT, SIZING_BOTTOMLEFT})
            out.emplace_back(m, m);
    return out;
}

} // namespace

std::unique_ptr<PatcherComponent::SizingHandles, void (*)(PatcherComponent::SizingHandles *)>
PatcherComponent::make_handles()
{
    return {new SizingHandles, [](SizingHandles *h) { delete h; }};
}

void PatcherComponent::updateSizingHandles(SelectableComponent *c)
{
    auto *box = dynamic_cast<BoxComponent *>(c);
    if (!box)
        return;
    if (!sizingHandles_)
        sizingHandles_ = make_handles();
    SizingHandles &table = *sizingHandles_;
    object *b = static_cast<object *>(box->getObject());
    std::vector<std::pair<SizingMode, SizingMode>> want;
    if (b && boxSelection_.isSelected(c) && !getScalingFrame()) {
        const juce::Rectangle<int> visible =
            viewport_->getViewArea().expanded(kHandleMargin) - world_->getPosition();
        if (box->getBounds().intersects(visible))
            want = handle_layout(b, getPresentation());
    }
    auto it = table.of.find(c);
    if (it != table.of.end()) {
        std::vector<BoxSizingComponent *> &have = it->second;
        const bool same =
            have.size() == want.size() &&
            std::equal(have.begin(), have.end(), want.begin(), [](BoxSizingComponent *h, auto &w) {
                return h->getSizingMode() == w.first && h->getPositionMode() == w.second;
            });
        if (same) {
            for (BoxSizingComponent *h : have) {
                h->updateComponentBounds();
                h->repaint(); // drawn differently in presentation
            }
            return;
        }
        // A handle may be the component under the mouse: deleted once the
        // current event is over.
        for (BoxSizingComponent *h : have) {
            layers_[kOverlayLayer]->removeItem(h);
            deleteLater(h);
        }
        table.count -= static_cast<int>(have.size());
        table.of.erase(it);
    }
    if (want.empty())
        return;
    std::vector<BoxSizingComponent *> made;
    for (auto [sizing, position] : want) {
        auto *h = new BoxSizingComponent(box, sizing, position, 1);
        layers_[kOverlayLayer]->addItem(h);
        h->updateComponentBounds();
        h->setVisible(true);
        made.push_back(h);
    }
    table.count += static_cast<int>(made.size());
    table.of.emplace(c, std::move(made));
}

void PatcherComponent::updateSizingHandlesLater()
{
    if (!sizingHandles_)
        sizingHandles_ = make_handles();
    if (!sizingHandles_->qelem)
        sizingHandles_->qelem = qelem_new(this, kiv::as_method(refresh_handles));
    qelem_set(sizingHandles_->qelem);
}

std::vector<BoxSizingComponent *> PatcherComponent::getSizingHandles(SelectableComponent *box) const
{
    if (!sizingHandles_)
        return {};
    auto it = sizingHandles_->of.find(box);
    return it == sizingHandles_->of.end() ? std::vector<BoxSizingComponent *>{} : it->second;
}

int PatcherComponent::getNumSizingHandles() const
{
    return sizingHandles_ ? sizingHandles_->count : 0;
}

/* ------------------------------------------------------ the sets */

void PatcherComponent::selectBox(object *box, bool on)
{
    SelectableComponent *c = boxComponentFromBox(box);
    if (on)
        boxSelection_.addToSelection(c);
    else
        boxSelection_.deselect(c);
}

void PatcherComponent::selectLine(object *cord, bool on)
{
    SelectableComponent *c = cordComponentFromCord(cord);
    if (on)
        lineSelection_.addToSelection(c);
    else
        lineSelection_.deselect(c);
}

void PatcherComponent::deselectAll()
{
    boxSelection_.deselectAll();
    lineSelection_.deselectAll();
}

void PatcherComponent::deselectComponent(SelectableComponent *c)
{
    if (!c)
        return;
    if (boxSelection_.isSelected(c))
        boxSelection_.deselect(c);
    else
        lineSelection_.deselect(c);
}

namespace {

std::vector<object *> objects_of(const SelectedComponentSet &set)
{
    std::vector<object *> out;
    for (SelectableComponent *c : set.getItemArray())
        if (c->getObject())
            out.push_back(static_cast<object *>(c->getObject()));
    return out;
}

} // namespace

std::vector<object *> PatcherComponent::getSelectedBoxes() const
{
    return objects_of(boxSelection_);
}

std::vector<object *> PatcherComponent::getSelectedLines() const
{
    return objects_of(lineSelection_);
}

long PatcherComponent::getSelectedBoxes(long *count, atom **atoms, long before, long after)
{
    return boxSelection_.getSelectedObjects(count, atoms, before, after);
}

long PatcherComponent::getSelectedLines(long *count, atom **atoms)
{
    return lineSelection_.getSelectedObjects(count, atoms, 0, 0);
}

long PatcherComponent::setSelectedBoxes(long count, atom *atoms)
{
    boxSelection_.setSelectedObjects(count, atoms);
    return 0;
}

long PatcherComponent::setSelectedLines(long count, atom *atoms)
{
    lineSelection_.setSelectedObjects(count, atoms);
    return 0;
}

void PatcherComponent::notifySelectionChanged(symbol *type)
{
    // The frame holds the selection it was made for.
    removeScalingFrame();
    if (type == S("patchline"))
        for (SelectableComponent *c : lineSelection_.getItemArray())
            if (auto *line = dynamic_cast<PatchlineComponent *>(c))
                line->updateBadge();
    ::colorpanel_notify_selection_changed(this);
}

void PatcherComponent::updateSelectionForView()
{
    boxSelection_.updateSelectionForView();
    lineSelection_.updateSelectionForView();
}

/* ------------------------------------------------- the rubber band */

void PatcherComponent::startRubberBand()
{
    rubberBandStarted_ = true;
    for (const auto *list : {&boxList_, &cordList_})
        for (SelectableComponent *c : *list)
            c->getProperties().remove(at_drag_start_property());
    for (SelectedComponentSet *set : {&boxSelection_, &lineSelection_})
        for (SelectableComponent *c : set->getItemArray())
            c->getProperties().set(at_drag_start_property(), true);
}

void PatcherComponent::selectWithin(bool boxes, bool cords, juce::Rectangle<int> *rect,
                                    bool toggle)
{
    if (getLocked())
        return;
    const bool presentation = getPresentation();
    if (boxes) {
        const bool bglocked = patcher_ && jpatcher_get_bglocked(patcher_) != 0;
        const bool boxLayer = layers_[kBoxLayer]->isVisible();
        const bool backgroundLayer = layers_[kBackgroundBoxLayer]->isVisible();
        // Every box has the margin of the zoom.
        const int margin = BoxComponent::marginForZoom(getZoomFactor());
        juce::Array<SelectableComponent *> &taken = bandTaken_;
        taken.clearQuick();
        // A pass over 20,000 boxes runs on every drag event and is bound by
        // memory: the layers' arrays of components are read, whose loads the
        // processor overlaps (the component list is a chain of nodes, read
        // one miss after the other), the layer tells a background box, and
        // the box record is read only in presentation. Nothing keyed by
        // component is looked up per box: such tables miss the caches.
        auto scan = [&](PatcherLayerComponent *layer, bool candidates) {
            if (!candidates)
                return;
            // Unless something else is among the bands' children (a fading
            // item's stand-in), every child is an item of the layer.
            int children = 0;
            for (int i = 0; i < layer->getNumChildComponents(); ++i)
                children += layer->getChildComponent(i)->getNumChildComponents();
            const bool onlyItems = children == layer->getNumItems();
            for (int i = 0; i < layer->getNumChildComponents(); ++i) {
                juce::Component *band = layer->getChildComponent(i);
                for (int k = 0, n = band->getNumChildComponents(); k < n; ++k) {
                    juce::Component *child = band->getChildComponent(k);
                    const bool touched =
                        !rect || child->getBounds().reduced(margin).intersects(*rect);
                    if (!touched && !toggle)
                        continue;
                    // The layer's items are its box components; a fading
                    // item's stand-in is a child of the band too.
                    if (!onlyItems && !layer->holds(child))
                        continue;
                    auto *c = static_cast<SelectableComponent *>(child);
                    if (presentation) {
                        // Every box begins with the box head.
                        auto *box = static_cast<_jbox *>(c->getObject());
                        if (!box || !box->b_presentation)
                            continue;
                    }
                    if (takes(touched, toggle, c))
                        taken.add(c);
                }
            }
        };
        scan(layers_[kBackgroundBoxLayer], !bglocked && backgroundLayer);
        scan(layers_[kBoxLayer], boxLayer);
        boxSelection_.setSelectedComponents(taken);
    }
    if (cords && !presentation) {
        juce::Array<SelectableComponent *> &taken = bandTaken_;
        taken.clearQuick();
        if (layers_[kCordLayer]->isVisible())
            for (SelectableComponent *c : cordList_) {
                auto *line = dynamic_cast<PatchlineComponent *>(c);
                const bool touched = !rect || (line && line->intersects(*rect, nullptr));
                if (takes(touched, toggle, c))
                    taken.add(c);
            }
        lineSelection_.setSelectedComponents(taken);
    }
}

void PatcherComponent::repaintDragRect()
{
    if (dragRect_.isEmpty())
        return;
    const juce::Rectangle<int> area = dragRect_.expanded(1) + world_->getPosition();
    content_->repaint(area);
}

/* ------------------------------------------------------- deleting */

void PatcherComponent::deleteSelection()
{
    auto *x = reinterpret_cast<_jpatchercontroller *>(controller_);
    if (!x)
        return;
    const bool both = boxSelection_.getNumSelected() > 0 && lineSelection_.getNumSelected() > 0;
    // The boxes' own removal is one undo step; with cords as well the two
    // removals are joined into one.
    if (both)
        jpatchercontroller_begintransaction(x, S("delete")->name);
    {
        // The components go one by one: the view hears once per set.
        SelectedComponentSet::Batch boxBatch(boxSelection_), lineBatch(lineSelection_);
        if (std::vector<atom> boxes = object_atoms(getSelectedBoxes()); !boxes.empty())
            jpatchercontroller_removeobjects(x, long(boxes.size()), boxes.data());
        // Read after the boxes went: cords that went with them are no
        // longer selected.
        if (std::vector<atom> lines = object_atoms(getSelectedLines()); !lines.empty())
            jpatchercontroller_removelines(x, long(lines.size()), lines.data());
    }
    if (both)
        jpatchercontroller_endtransaction(x);
}

/* ----------------------------------------------------- hidden items */

namespace {

long hidden_of(const std::list<SelectableComponent *> &list, long *count, atom **atoms)
{
    if (!count || !atoms)
        return -1;
    std::vector<object *> hidden;
    for (SelectableComponent *c : list)
        if (object *o = static_cast<object *>(c->getObject()); o && object_attr_getchar(o, S("hidden")))
            hidden.push_back(o);
    *count = long(hidden.size());
    *atoms = nullptr;
    if (hidden.empty())
        return -1;
    *atoms = static_cast<atom *>(sysmem_newptr(long(hidden.size() * sizeof(atom))));
    if (!*atoms) {
        *count = 0;
        return -1;
    }
    for (size_t i = 0; i < hidden.size(); ++i)
        atom_setobj(*atoms + i, hidden[i]);
    return 0;
}

void set_hidden(const std::list<SelectableComponent *> &list,
                const std::unordered_set<object *> &listed)
{
    // The list is copied: a change of "hidden" may reach the view, which
    // must find its components as they were.
    const std::vector<SelectableComponent *> items(list.begin(), list.end());
    for (SelectableComponent *c : items)
        if (object *o = static_cast<object *>(c->getObject()))
            object_attr_setchar(o, S("hidden"), listed.count(o) ? 1 : 0);
}

} // namespace

long PatcherComponent::getHiddenBoxes(long *count, atom **atoms)
{
    return hidden_of(boxList_, count, atoms);
}

long PatcherComponent::getHiddenLines(long *count, atom **atoms)
{
    return hidden_of(cordList_, count, atoms);
}

long PatcherComponent::setHiddenBoxes(long count, atom *atoms)
{
    std::unordered_set<object *> listed;
    auto *p = reinterpret_cast<_jpatcher *>(patcher_);
    for (long i = 0; p && atoms && i < count; ++i)
        if (_jbox *b = jpatcher_boxfromatom(p, atoms + i))
            listed.insert(&b->b_ob);
    set_hidden(boxList_, listed);
    return 0;
}

long PatcherComponent::setHiddenLines(long count, atom *atoms)
{
    std::unordered_set<object *> listed;
    for (long i = 0; atoms && i < count; ++i)
        if (atoms[i].type == A_OBJ && cordComponentFromCord(atoms[i].value.obj))
            listed.insert(atoms[i].value.obj);
    set_hidden(cordList_, listed);
    return 0;
}

} // namespace kiv::view
