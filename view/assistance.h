/*
 * Explains the inlet or outlet under the mouse of an unlocked view: after
 * a short hover a bubble with the object's assistance text for it (what
 * it takes or sends), and at once a connection hint in the clue window.
 *
 * One listener per PatcherComponent (its assistance slot); it deletes
 * itself when the component goes. Main thread only.
 */
#ifndef KIV_VIEW_ASSISTANCE_H
#define KIV_VIEW_ASSISTANCE_H

#include "view/bubble.h"
#include "view/patchercomponentlistener.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace kiv::view {

/* An invisible child of the PatcherComponent that owns one assistance
 * bubble. */
class AssistanceComponent : public juce::Component {
public:
    explicit AssistanceComponent(PatcherComponent *owner);
    /* The bubble fades away; with the "assistance" preference off the clue
     * window is cleared. */
    ~AssistanceComponent() override;
    /* The bubble for the inlet or outlet of the owner's mouse-near record;
     * nothing when the record holds none or the view is in no Kiv window. */
    void show();
    MyBubbleMessageComponent *getBubble() const { return bubble_.getComponent(); }

private:
    PatcherComponent *owner_;
    juce::Component::SafePointer<MyBubbleMessageComponent> bubble_;
};

class AssistancePatcherComponentListener : public PatcherComponentListener, public juce::Timer {
public:
    static constexpr int kDelayMs = 750;
    static constexpr int kQuickDelayMs = 200;
    /* How soon after entering a box's outlet (inlet) entering one of the
     * same box again counts as quick. */
    static constexpr uint32_t kOutletQuickWindowMs = 1000;
    static constexpr uint32_t kInletQuickWindowMs = 2000;

    AssistancePatcherComponentListener() = default;
    ~AssistancePatcherComponentListener() override;

    void freeingPatcherComponent(PatcherComponent *) override;
    void mouseEnterOutletArea(PatcherComponent *pc) override;
    void mouseExitOutletArea(PatcherComponent *pc) override;
    void mouseEnterInletArea(PatcherComponent *pc) override;
    void mouseExitInletArea(PatcherComponent *pc) override;
    void mouseConnectBegin(PatcherComponent *pc) override;
    void mouseConnectEnd(PatcherComponent *pc) override;
    void timerCallback() override;
    void makeAssistanceComponent(PatcherComponent *pc);

    AssistanceComponent *getAssistanceComponent() const { return current_.get(); }
    bool isConnecting() const { return connecting_; }

    /* The millisecond clock the quick repeat is measured on; tests put
     * their own (null: the system's). */
    static void setClock(std::function<uint32_t()> clock);

private:
    void entered(PatcherComponent *pc, uint32_t quickWindow, bool outlet);
    void exited();

    std::unique_ptr<AssistanceComponent> current_;
    bool connecting_ = false;
    PatcherComponent *pending_ = nullptr;
    const void *lastBox_ = nullptr; /* compared, never dereferenced */
    uint32_t lastTime_ = 0;
};

} // namespace kiv::view

#endif
