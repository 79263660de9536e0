// Toolbars, toolbar groups, toolbar controls and command groups of the
// interface definitions.
#include "app/interface_internal.h"
#include "app/menus.h"

using namespace kiv::ui;

namespace kiv::ui {

void init_toolbar_classes() {}
void controls_fromdictionary(_dictionary *) {}
void commandgroups_fromdictionary(_dictionary *) {}
void toolbars_fromdictionary(_dictionary *) {}
void toolbargroups_fromdictionary(_dictionary *) {}

} // namespace kiv::ui

void jcommand_addattr_fromdictionary(t_jcommand *, _dictionary *) {}
