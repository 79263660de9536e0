// Small working bodies of component operations the edit commands call and
// other parts of the editor build in full.
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/symbol.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/jpatchercontroller_clipboard.h"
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

void PatcherComponent::menu_dup()
{
    auto *ctl = reinterpret_cast<_jpatchercontroller *>(controller_);
    std::vector<atom> boxes = atoms_of(getSelectedBoxes());
    if (getLocked() || !ctl || boxes.empty())
        return;
    for (object *cord : getSelectedLines())
        selectLine(cord, false);
    jpatchercontroller_setpatcherview(ctl, view_);
    jpatchercontroller_duplicateboxes(ctl, long(boxes.size()), boxes.data());
    jpatchercontroller_setpatcherview(ctl, nullptr);
}

} // namespace kiv::view
