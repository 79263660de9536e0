/*
 * One selection of a view: the selected boxes, or the selected cords, of a
 * PatcherComponent, in the order they were selected.
 *
 * The items are kept in an ordered vector, each item holding its set and
 * its place in it, and each item's component property "selected" mirrors
 * its membership (that is what SelectableComponent::isSelected reads):
 * adding, removing and asking are O(1) whatever the size of the selection.
 * A rubber band reselects on every drag event, and a design whose
 * membership test is linear made one such event over 20,000 boxes take a
 * fifth of a second; a table keyed by item still made it grow faster than
 * the number of boxes (its nodes miss the caches).
 *
 * Every change calls itemSelected or itemDeselected, which announce it:
 * the view is told "attr_modified" with its "selectedboxes" or
 * "selectedlines" attribute and the owner's notifySelectionChanged runs.
 * Inside a batch (setSelectedComponents, deselectAll, updateSelectionForView
 * and every Batch scope) the items change one by one but the announcement
 * goes out once, at the end of the outermost batch: clients re-read the
 * whole state, so one announcement per item would make select-all
 * quadratic for them.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_SELECTEDCOMPONENTSET_H
#define KIV_VIEW_SELECTEDCOMPONENTSET_H

#include "view/zoomcontroller.h"

#include "kernel/kivtypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <vector>

namespace kiv::view {

class PatcherComponent;

class SelectedComponentSet {
public:
    enum Kind { kBoxes, kLines };

    SelectedComponentSet(PatcherComponent *owner, Kind kind);
    /* Touches no item: the owner deletes its components first. */
    virtual ~SelectedComponentSet();

    PatcherComponent *getOwner() const { return owner_; }
    Kind getKind() const { return kind_; }

    int getNumSelected() const { return static_cast<int>(count_); }
    bool isSelected(const SelectableComponent *c) const { return c && c->selectionSet_ == this; }
    /* The items in the order they were selected. */
    std::vector<SelectableComponent *> getItemArray() const;

    /* Adds the item at the end (nothing when it is already selected). */
    void addToSelection(SelectableComponent *c);
    /* Removes the item (nothing when it is not selected). */
    void deselect(SelectableComponent *c);
    void deselectAll();
    /* Deselects every selected item that is not in the list, then adds the
     * items of the list that are not selected yet; kept items keep their
     * places. Linear in the list and the selection. */
    void setSelectedComponents(const juce::Array<SelectableComponent *> &items);

    /* Drops what the view does not show: everything in a locked view, and
     * in presentation every item that is not a box shown there (from the
     * last to the first); then refreshes every remaining item (sizing
     * handles), from the last to the first. */
    void updateSelectionForView();

    /* The kernel objects of the items as object atoms, after `before` and
     * followed by `after` empty atoms. With *count 0 a new array
     * (sysmem_newptr; null when the total is 0) is made, its size stored
     * in *count, and the caller frees it with sysmem_freeptr. With *count
     * at least the total the caller's array is filled and *count set to
     * the total. 0; -1, touching nothing, for a null count or atom pointer,
     * negative extras, or a nonzero count that is too small. */
    long getSelectedObjects(long *count, atom **atoms, long before, long after);
    /* The selection becomes the items the atoms name (an empty list
     * deselects everything). Boxes are found through the patcher
     * (identifiers, monikers, boxes of this patcher), cords through the
     * view's cord table; atoms naming nothing of this set's kind, and, in
     * presentation, boxes not shown there, are skipped. Never dereferences
     * an atom's object. 0. */
    long setSelectedObjects(long count, atom *atoms);

    /* One announcement for every change made while any Batch lives. */
    class Batch {
    public:
        explicit Batch(SelectedComponentSet &s) : s_(s) { ++s_.depth_; }
        ~Batch() { s_.endBatch(); }
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        SelectedComponentSet &s_;
    };

protected:
    /* A new item: one that cannot be selected is taken out again without a
     * word; otherwise it is marked, told, repainted and announced. */
    virtual void itemSelected(SelectableComponent *item);
    virtual void itemDeselected(SelectableComponent *item);

    /* A cord comes to the front of its layer; the view and the owner hear
     * of it (at the end of the batch inside one); the item is refreshed. */
    void notifySelectionChanged(SelectableComponent *item);
    /* A box's sizing handles; nothing for cords. */
    void updateComponent(SelectableComponent *item);

private:
    void add(SelectableComponent *c);
    bool remove(SelectableComponent *c);
    void compact() const;
    void endBatch();
    void announceToView();
    void announceToOwner();

    PatcherComponent *owner_;
    Kind kind_;
    /* Selection order; removed items leave holes (null) until the holes
     * outnumber the items, so a removal costs O(1) amortised. */
    mutable std::vector<SelectableComponent *> items_;
    size_t count_ = 0;
    int depth_ = 0;
    bool pending_ = false;
    /* Kept between calls so that a large selection reallocates nothing. */
    std::vector<SelectableComponent *> scratch_;
};

} // namespace kiv::view

#endif
