// Small working bodies of component operations the edit commands call and
// other parts of the editor build in full.
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/symbol.h"
#include "patcher/jpatchercontroller.h"
#include "view/patchercomponent.h"

#include <vector>

namespace kiv::view {

namespace {
std::vector<atom> atoms_of(const std::vector<object *> &objs)
{
    std::vector<atom> out(objs.size());
    for (size_t i = 0; i < objs.size(); i++)
        atom_setobj(&out[i], objs[i]);
    return out;
}
} // namespace

void PatcherComponent::deleteSelection()
{
    auto *ctl = reinterpret_cast<_jpatchercontroller *>(controller_);
    std::vector<atom> boxes = atoms_of(getSelectedBoxes());
    std::vector<atom> lines = atoms_of(getSelectedLines());
    if (!ctl || (boxes.empty() && lines.empty()))
        return;
    // Decided before anything is removed, so the end call matches the begin call even when
    // removing the boxes leaves no cords to remove. With only one kind selected a single command
    // is sent and no transaction is opened.
    const bool both = !boxes.empty() && !lines.empty();
    if (both)
        jpatchercontroller_begintransaction_command(ctl, gensym("delete"));
    if (!boxes.empty())
        jpatchercontroller_removeobjects(ctl, long(boxes.size()), boxes.data());
    // Cords of removed boxes went with them.
    lines = atoms_of(getSelectedLines());
    if (!lines.empty())
        jpatchercontroller_removelines(ctl, long(lines.size()), lines.data());
    if (both)
        jpatchercontroller_endtransaction(ctl);
}

// The visible area at the new offset becomes the minimum view span before the bounds are updated,
// and the scroll comes last, once the bounds reflect that span. Sizes are divided by the zoom to
// get canvas units: with x 100, a width of 800 pixels and zoom 2, the span starts at -100 and is
// 400 wide.
void PatcherComponent::updateOffset(double x, double y)
{
    viewport_->setConstrainViewPosition(false);
    const double z = getZoomFactor();
    atom span[4];
    atom_setfloat(span, -x);
    atom_setfloat(span + 1, -y);
    atom_setfloat(span + 2, getWidth() / z);
    atom_setfloat(span + 3, getHeight() / z);
    object_attr_setvalueof(view_, gensym("minimumviewspan"), 4, span);
    doUpdateBounds();
    scrollViewportTo(-x, -y, false);
}

} // namespace kiv::view
