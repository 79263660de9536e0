// What the browser's small boxes share: their class set-up and the saved
// attributes each declares the same way.
#pragma once

#include <cstddef>

#include "browser/boxes/minimalboxes.h"
#include "kernel/method_cast.h"
#include "objects/uibox.h"

namespace kiv::browser {

using kiv::as_method;

void textbutton_initclass();
void radiogroup_initclass();
void searchentry_initclass();

// The group's click at y of its own rectangle.
void radiogroup_click_at(object *box, double y);

// A saved attribute at an offset of the box's record, with its default.
void add_long_attr(kivclass *c, const char *name, size_t offset, const char *def);
void add_double_attr(kivclass *c, const char *name, size_t offset, const char *def);
void add_sym_attr(kivclass *c, const char *name, size_t offset, const char *def);
void add_rgba_attr(kivclass *c, const char *name, size_t offset, const char *def);

} // namespace kiv::browser
