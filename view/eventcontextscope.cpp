// Event contexts of the view layer's events.
#include "view/eventcontextscope.h"

#include "kernel/eventcontext.h"
#include "view/viewlayer.h"

namespace kiv::view {

namespace {

// The property of a top-level component that holds its window object.
const juce::Identifier &windowProperty()
{
    // Built on first use and then shared, so that setting, reading and removing the property go by
    // the same name.
    static const juce::Identifier id("kivwindow");
    return id;
}

} // namespace

void PatcherviewEventContextListener::eventContextBegin(int type, object *window)
{
    // The source is null and only the window object goes along. The result is not kept, so each
    // begin needs its own eventContextEnd, unlike EventContextScope, which remembers whether a
    // context was opened.
    eventcontext_begin(EVENTCONTEXT_CLASS_UI, patcherview_eventcontext_variant(type), nullptr,
                       window);
}

void PatcherviewEventContextListener::eventContextEnd()
{
    eventcontext_end();
}

object *eventContextWindow(const juce::Component &c)
{
    // The property sits on the top-level component, so a component at any depth finds the same
    // window object.
    const juce::Component *top = c.getTopLevelComponent();
    const juce::var *v = top ? top->getProperties().getVarPointer(windowProperty()) : nullptr;
    // The pointer travels as a 64-bit integer inside the juce::var and is cast back here. It is a
    // bare address: whoever sets it must remove it before the window object goes.
    return v ? reinterpret_cast<object *>(static_cast<juce::pointer_sized_int>(juce::int64(*v)))
             : nullptr;
}

void setEventContextWindow(juce::Component &c, object *window)
{
    juce::Component *top = c.getTopLevelComponent();
    if (!top)
        return;
    if (window)
        top->getProperties().set(windowProperty(),
                                 juce::int64(reinterpret_cast<juce::pointer_sized_int>(window)));
    else
        top->getProperties().remove(windowProperty());
}

EventContextScope::EventContextScope(long variant, object *window)
    : open_(eventcontext_begin(EVENTCONTEXT_CLASS_UI, variant, nullptr, window) != nullptr)
{
}

EventContextScope::EventContextScope(long variant, const juce::Component &c)
    : EventContextScope(variant, eventContextWindow(c))
{
}

EventContextScope::~EventContextScope()
{
    if (open_)
        eventcontext_end();
}

} // namespace kiv::view

long patcherview_eventcontext_variant(long type)
{
    switch (type) {
    case kiv::view::kMouseEvent:
        return EVENTCONTEXT_VARIANT_MOUSE;
    case kiv::view::kKeyEvent:
        return EVENTCONTEXT_VARIANT_KEYBOARD;
    case kiv::view::kCommandEvent:
        return EVENTCONTEXT_VARIANT_COMMAND;
    case kiv::view::kPaintEvent:
        return EVENTCONTEXT_VARIANT_PAINT;
    case kiv::view::kWindowEvent:
        return EVENTCONTEXT_VARIANT_WINDOW;
    // An unknown type still gives a valid variant, so begin and end stay paired.
    default:
        return EVENTCONTEXT_VARIANT_NONE;
    }
}
