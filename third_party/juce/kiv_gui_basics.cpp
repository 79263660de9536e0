// JUCE's gui_basics module, compiled as part of Kiv's JUCE library, with the
// idle peer of kiv_idlepeer.h beside it: the peer needs the module's X11
// peer class, which only exists inside this translation unit.
#include <juce_gui_basics/juce_gui_basics.cpp>

#include "kiv_idlepeer.h"

#include <utility>

namespace juce {
namespace kiv_idle {

// The X11 peer keeps its paint timer private. An explicit instantiation
// may name private members (access is not checked there), and the friend
// function it defines hands the member pointer out: the one way to reach
// the timer without changing JUCE's sources.
struct PaintTimerTag {
    friend auto paintTimerMember(PaintTimerTag);
};

template <auto Member>
struct PaintTimerAccess {
    friend auto paintTimerMember(PaintTimerTag) { return Member; }
};

template struct PaintTimerAccess<&LinuxComponentPeer::vBlankManager>;

Timer &paintTimer(LinuxComponentPeer &peer)
{
    return peer.*paintTimerMember(PaintTimerTag{});
}

// Repaint requests of every kind reach the peer through repaint(): a
// component's, and the X server's exposures (XWindowSystem calls it for
// each Expose event). The paint timer starts there; the peer's own
// listener, called at each tick before the tick paints, stops it on the
// first tick that finds nothing requested since the last one and no
// shared-memory image of this window still in flight.
class IdlePeer final : public LinuxComponentPeer, private ComponentPeer::VBlankListener {
public:
    IdlePeer(Component &comp, int styleFlags, ::Window parent)
        : LinuxComponentPeer(comp, styleFlags, parent)
    {
        // The refresh rate the base constructor chose (none without a
        // display: then the timer never runs, as before).
        interval_ = paintTimer(*this).getTimerInterval();
        addVBlankListener(this);
    }

    ~IdlePeer() override { removeVBlankListener(this); }

    void repaint(const Rectangle<int> &area) override
    {
        LinuxComponentPeer::repaint(area);
        requested_ = true;
        // The base restarts the timer itself when the window moves to
        // another display; the rate it was started at is the one to keep.
        Timer &timer = paintTimer(*this);
        if (timer.isTimerRunning())
            interval_ = timer.getTimerInterval();
        else if (interval_ > 0)
            timer.startTimer(interval_);
    }

    bool paintTimerRuns() { return paintTimer(*this).isTimerRunning(); }

private:
    void onVBlank() override
    {
        auto *system = XWindowSystem::getInstance();
        if (system->getNumPaintsPendingForWindow((::Window) getNativeHandle()) > 0)
            return;
        if (std::exchange(requested_, false))
            return;
        Timer &timer = paintTimer(*this);
        interval_ = timer.getTimerInterval();
        timer.stopTimer();
    }

    int interval_ = 0;
    bool requested_ = false;
};

} // namespace kiv_idle
} // namespace juce

namespace kiv::juce_ext {

juce::ComponentPeer *createIdlePeer(juce::Component &component, int styleFlags,
                                    void *nativeWindowToAttachTo)
{
    return new juce::kiv_idle::IdlePeer(component, styleFlags,
                                        (::Window) nativeWindowToAttachTo);
}

bool peerPaintTimerRuns(juce::ComponentPeer *peer)
{
    if (auto *idle = dynamic_cast<juce::kiv_idle::IdlePeer *>(peer))
        return idle->paintTimerRuns();
    return true;
}

} // namespace kiv::juce_ext
