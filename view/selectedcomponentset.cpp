#include "view/selectedcomponentset.h"

#include "view/patchercomponent.h"

#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"

#include <algorithm>
#include <string_view>

namespace kiv::view {

namespace {

const juce::Identifier &selected_property()
{
    static const juce::Identifier id("selected");
    return id;
}

/* Holes are squeezed out once there are this many more holes than items:
 * a removal stays O(1) amortised, and a small selection is never
 * compacted at all. */
constexpr size_t kHoleSlack = 32;

bool is_box(SelectableComponent *c)
{
    const char *type = c->getType();
    return type && std::string_view(type) == "box";
}

} // namespace

SelectedComponentSet::SelectedComponentSet(PatcherComponent *owner, Kind kind)
    : owner_(owner), kind_(kind)
{
}

SelectedComponentSet::~SelectedComponentSet() = default;

/* ------------------------------------------------------- the store */

void SelectedComponentSet::add(SelectableComponent *c)
{
    // Each item is in at most one set: boxes in the box set, cords in the
    // cord set of their own view.
    jassert(c->selectionSet_ == nullptr);
    items_.push_back(c);
    c->selectionSet_ = this;
    c->selectionPos_ = items_.size() - 1;
    ++count_;
}

bool SelectedComponentSet::remove(SelectableComponent *c)
{
    if (!isSelected(c))
        return false;
    items_[c->selectionPos_] = nullptr;
    c->selectionSet_ = nullptr;
    --count_;
    while (!items_.empty() && !items_.back())
        items_.pop_back();
    if (items_.size() > 2 * count_ + kHoleSlack)
        compact();
    return true;
}

void SelectedComponentSet::compact() const
{
    if (items_.size() == count_)
        return;
    items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end());
    for (size_t i = 0; i < items_.size(); ++i)
        items_[i]->selectionPos_ = i;
}

std::vector<SelectableComponent *> SelectedComponentSet::getItemArray() const
{
    compact();
    return items_;
}

/* ---------------------------------------------------- the changes */

void SelectedComponentSet::addToSelection(SelectableComponent *c)
{
    if (!c || isSelected(c))
        return;
    add(c);
    itemSelected(c);
}

void SelectedComponentSet::deselect(SelectableComponent *c)
{
    if (c && remove(c))
        itemDeselected(c);
}

void SelectedComponentSet::deselectAll()
{
    Batch batch(*this);
    compact();
    while (!items_.empty()) {
        SelectableComponent *c = items_.back();
        remove(c);
        itemDeselected(c);
    }
}

void SelectedComponentSet::setSelectedComponents(const juce::Array<SelectableComponent *> &items)
{
    Batch batch(*this);
    // The wanted items are stamped rather than looked up: a rubber band
    // over thousands of boxes calls this on every drag event, and the pass
    // stays linear, touching only the items. Stamps are unique across sets
    // and calls, so a stale stamp never passes for a new one.
    static uint64_t s_stamp = 0;
    const uint64_t stamp = ++s_stamp;
    for (SelectableComponent *c : items)
        if (c)
            c->selectionStamp_ = stamp;
    compact();
    // From the last to the first, as deselectAll goes.
    scratch_ = items_;
    for (auto it = scratch_.rbegin(); it != scratch_.rend(); ++it)
        if ((*it)->selectionStamp_ != stamp)
            deselect(*it);
    for (SelectableComponent *c : items)
        addToSelection(c);
}

void SelectedComponentSet::itemSelected(SelectableComponent *item)
{
    if (!item->canSelect()) {
        // Never seen as selected, so nothing is told.
        remove(item);
        return;
    }
    item->getProperties().set(selected_property(), true);
    item->selectionStatusChanged(true);
    item->repaint();
    notifySelectionChanged(item);
}

void SelectedComponentSet::itemDeselected(SelectableComponent *item)
{
    item->getProperties().set(selected_property(), false);
    item->selectionStatusChanged(false);
    item->repaint();
    notifySelectionChanged(item);
}

/* --------------------------------------------------- announcing */

void SelectedComponentSet::notifySelectionChanged(SelectableComponent *item)
{
    if (!is_box(item)) {
        // A selected cord is drawn over the others. Within its band of the
        // layer: moving it between bands would leave emptied bands behind.
        item->toFront(false);
    }
    if (depth_ > 0) {
        pending_ = true;
        updateComponent(item);
        return;
    }
    announceToView();
    updateComponent(item);
    announceToOwner();
}

void SelectedComponentSet::endBatch()
{
    if (--depth_ > 0 || !pending_)
        return;
    pending_ = false;
    announceToView();
    announceToOwner();
}

void SelectedComponentSet::announceToView()
{
    object *view = owner_ ? owner_->getView() : nullptr;
    if (!view)
        return;
    symbol *name = gensym(kind_ == kBoxes ? "selectedboxes" : "selectedlines");
    if (object *attr = object_attr_get(view, name))
        object_notify(view, gensym("attr_modified"), attr);
}

void SelectedComponentSet::announceToOwner()
{
    if (owner_)
        owner_->notifySelectionChanged(gensym(kind_ == kBoxes ? "box" : "patchline"));
}

void SelectedComponentSet::updateComponent(SelectableComponent *item)
{
    if (owner_ && is_box(item))
        owner_->updateSizingHandles(item);
}

void SelectedComponentSet::updateSelectionForView()
{
    if (!owner_)
        return;
    Batch batch(*this);
    if (owner_->getLocked()) {
        deselectAll();
        return;
    }
    compact();
    if (owner_->getPresentation()) {
        const std::vector<SelectableComponent *> now = items_;
        for (auto it = now.rbegin(); it != now.rend(); ++it) {
            object *box = is_box(*it) ? static_cast<object *>((*it)->getObject()) : nullptr;
            if (!box || !jbox_get_presentation(box))
                deselect(*it);
        }
        compact();
    }
    const std::vector<SelectableComponent *> now = items_;
    for (auto it = now.rbegin(); it != now.rend(); ++it)
        updateComponent(*it);
}

/* -------------------------------------------------- as objects */

long SelectedComponentSet::getSelectedObjects(long *count, atom **atoms, long before, long after)
{
    if (!count || !atoms || before < 0 || after < 0)
        return -1;
    compact();
    const long total = static_cast<long>(items_.size()) + before + after;
    if (*count != 0 && *count < total)
        return -1;
    atom *out = *atoms;
    if (*count == 0) {
        out = total > 0 ? static_cast<atom *>(sysmem_newptr(total * long(sizeof(atom)))) : nullptr;
        if (total > 0 && !out)
            return -1;
        *atoms = out;
    }
    *count = total;
    if (!out)
        return 0;
    long k = 0;
    for (long i = 0; i < before; ++i, ++k) {
        out[k].type = A_NOTHING;
        out[k].value.integer = 0;
    }
    for (SelectableComponent *c : items_)
        atom_setobj(out + k++, c->getObject());
    for (long i = 0; i < after; ++i, ++k) {
        out[k].type = A_NOTHING;
        out[k].value.integer = 0;
    }
    return 0;
}

long SelectedComponentSet::setSelectedObjects(long count, atom *atoms)
{
    if (!owner_)
        return 0;
    juce::Array<SelectableComponent *> list;
    auto *patcher = reinterpret_cast<_jpatcher *>(owner_->getPatcher());
    const bool presentation = owner_->getPresentation();
    for (long i = 0; atoms && i < count; ++i) {
        const atom *a = atoms + i;
        SelectableComponent *c = nullptr;
        if (kind_ == kBoxes) {
            _jbox *b = patcher ? jpatcher_boxfromatom(patcher, a) : nullptr;
            c = b ? owner_->boxComponentFromBox(&b->b_ob) : nullptr;
            if (c && presentation && !jbox_get_presentation(&b->b_ob))
                c = nullptr;
        } else if (a->type == A_OBJ) {
            // The table is keyed by the object: a stale atom finds nothing
            // and is never read.
            c = owner_->cordComponentFromCord(a->value.obj);
        }
        if (c)
            list.add(c);
    }
    setSelectedComponents(list);
    return 0;
}

} // namespace kiv::view
