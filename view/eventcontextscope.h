// Event contexts of the view layer's events. Code that runs inside a mouse,
// key, paint, command or window event asks the kernel what kind of event
// it runs in (kernel/eventcontext.h); the view layer opens that context at
// each of Kiv's own entry points, since JUCE 7 calls nothing around the
// events its native windows deliver. A C++ header of the view layer.
//
// Main thread only.
#pragma once

#include "kernel/kivtypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::view {

// The windowing event types, as the event-context listener receives them.
enum EventType { kMouseEvent = 0, kKeyEvent = 1, kCommandEvent = 2, kPaintEvent = 3, kWindowEvent = 4 };

// Turns events of a native window into user-interface contexts: begin opens
// one (no source, the window object, the variant of the type: see
// patcherview_eventcontext_variant), end closes it. The view layer keeps one
// while it runs.
class PatcherviewEventContextListener {
public:
    virtual ~PatcherviewEventContextListener() = default;
    virtual void eventContextBegin(int type, object *window);
    virtual void eventContextEnd();
};

// The window object of the top-level component holding c: its property
// "kivwindow", which "seteventcontextparam" sets; null when unset.
object *eventContextWindow(const juce::Component &c);
// Sets the "kivwindow" property of the top-level component holding c (null
// removes it).
void setEventContextWindow(juce::Component &c, object *window);

// Opens a user-interface context (EVENTCONTEXT_CLASS_UI) with the variant
// (EVENTCONTEXT_VARIANT_MOUSE, _KEYBOARD, _PAINT, _WINDOW, _COMMAND) and the
// window object for as long as it lives: the first thing in each mouse, key
// and focus override of the view's components, in box and cord paint, and
// in window callbacks. The component form takes the window object of the
// component's top-level component. Scopes nest.
class EventContextScope {
public:
    EventContextScope(long variant, object *window);
    EventContextScope(long variant, const juce::Component &c);
    ~EventContextScope();
    EventContextScope(const EventContextScope &) = delete;
    EventContextScope &operator=(const EventContextScope &) = delete;

private:
    bool open_;
};

} // namespace kiv::view
