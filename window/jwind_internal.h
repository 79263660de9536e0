// What the window object's files share (jwind.cpp, jwind_legacy.cpp).
#pragma once

#include "window/jwind.h"
#include "window/toplevelwindow.h"

#include "kernel/symbol.h"

namespace kiv::window {

inline KivTopLevelWindow *native_of(const t_jwind *x)
{
    return x ? static_cast<KivTopLevelWindow *>(x->j_window) : nullptr;
}

inline symbol *sym(const char *s)
{
    return gensym(s);
}

// Whether the object has a method of that name (a missing one answers 0).
bool has_method(object *o, const char *name);

// The rectangle rules of every window message: non-finite refused (false),
// coordinates within ±32768, width and height at least 1.
bool clamp_rect(double x, double y, double w, double h, juce::Rectangle<int> &out);

// The legacy words ("window" and "jw_%s", "savewindow"), added to the class.
void jwind_add_legacy_messages(kivclass *c);

} // namespace kiv::window
