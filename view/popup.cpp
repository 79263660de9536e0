// The popup bubble of a box and its handle for kernel objects.
#include "view/popup.h"

#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/weakref.h"
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"

#include <atomic>
#include <memory>
#include <string>

namespace kiv::view {

// Shows timed text bubbles at a box and offers them to kernel code through a handle. A call on the
// main thread acts at once; a call from another thread is queued with callAsync together with a
// shared reference to the state, so the handle itself may be deleted meanwhile. Showing makes the
// bubble on first use and takes the same one again while it lives. Freeing sets the freed mark
// before the bubble goes, so a show still queued finds the mark and does nothing.
PopupComponent::PopupComponent(BoxComponent *box) : box_(box)
{
    setInterceptsMouseClicks(true, true);
    setUseActivityIndicator(true, juce::Colour(255, 230, 128), juce::Colour(153, 153, 153), false);
    setFadeTimes(0, kFadeOutMs);
    setMessageDuration(kDurationMs);
    setShowArrow(true);
    arrowDistance_ = 1;
}

PopupComponent::~PopupComponent() = default;

BoxComponent *PopupComponent::getBoxComponent() const
{
    return box_.getComponent();
}

void PopupComponent::show(const juce::String &text)
{
    if (!isOnDesktop())
        addToDesktop(juce::ComponentPeer::windowIsTemporary |
                     juce::ComponentPeer::windowIgnoresKeyPresses);
    showAt(box_.getComponent(), text);
}

} // namespace kiv::view

using kiv::view::BoxComponent;
using kiv::view::PatcherComponent;
using kiv::view::PopupComponent;

namespace {

// What the handle and the calls deferred for it share: a call posted from
// another thread keeps it alive until it has run, whenever the handle is
// freed.
struct PopupState {
    // Turns null by itself when the component is deleted elsewhere, and the next show then makes a
    // new bubble.
    juce::Component::SafePointer<PopupComponent> bubble; // main thread only
    // Atomic because popup_free sets it on the calling thread while show_now reads it on the main
    // one.
    std::atomic<bool> freed{false};
};

bool on_main_thread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

struct WeakFree {
    void operator()(weakref *w) const { weakref_free(w); }
};
using Weak = std::unique_ptr<weakref, WeakFree>;

void show_now(PopupState &s, object *box, object *view, const juce::String &text)
{
    if (s.freed)
        return;
    // The box and view count only while there is no bubble: an existing one stays at the box it
    // was made for.
    if (!s.bubble) {
        if (!box || !view)
            return;
        // Stays null unless the view fills it in; a dynamic_cast of null gives null, so one test
        // of bc at the end covers each failure.
        juce::Component *c = nullptr;
        object_method(view, gensym("patchercomponent"), &c);
        auto *pc = dynamic_cast<PatcherComponent *>(c);
        auto *bc = pc ? dynamic_cast<BoxComponent *>(pc->boxComponentFromBox(box)) : nullptr;
        if (!bc)
            return;
        s.bubble = new PopupComponent(bc);
    }
    s.bubble->show(text);
}

void delete_bubble(PopupState &s)
{
    if (PopupComponent *b = s.bubble.getComponent()) {
        // Cleared before the delete, so code run by the destructor finds no bubble here.
        s.bubble = nullptr;
        delete b;
    }
}

} // namespace

struct kiv_popup {
    std::shared_ptr<PopupState> state = std::make_shared<PopupState>();
};

kiv::view::PopupComponent *popup_component(kiv_popup *h)
{
    return h && h->state ? h->state->bubble.getComponent() : nullptr;
}

extern "C" {

kiv_popup *popup_new(void)
{
    return new (std::nothrow) kiv_popup;
}

void popup_free(kiv_popup *h)
{
    if (!h)
        return;
    // Moved out first, as the handle goes next and a deferred deletion still needs the state.
    std::shared_ptr<PopupState> s = std::move(h->state);
    delete h;
    s->freed = true;
    if (on_main_thread()) {
        delete_bubble(*s);
        return;
    }
    juce::MessageManager::callAsync([s] { delete_bubble(*s); });
}

void popup_show(kiv_popup *h, object *box, object *view, const char *text)
{
    if (!h || !h->state)
        return;
    // Made before the thread test, so the deferred call holds its own string and not the caller's
    // pointer.
    const juce::String shown = kiv::view::bubble_text(text);
    if (on_main_thread()) {
        show_now(*h->state, box, view, shown);
        return;
    }
    // The box and view may go before the main thread gets here.
    auto b = std::make_shared<Weak>(weakref_new(box));
    auto v = std::make_shared<Weak>(weakref_new(view));
    std::shared_ptr<PopupState> s = h->state;
    juce::MessageManager::callAsync([s, b, v, shown] {
        object *box = weakref_get(b->get());
        object *view = weakref_get(v->get());
        if (box && view)
            show_now(*s, box, view, shown);
    });
}

} // extern "C"
