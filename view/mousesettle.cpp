#include "view/mousesettle.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace kiv::view {

namespace {

// The tooltip window's own period, JUCE's.
constexpr int kTooltipLookMs = 123;
// Rest before the timers sleep: well past the tip's delay (700 ms) and the
// half second after a hidden tip in which another shows at once.
constexpr int kRestMs = 3000;

// The desktop keeps its timer as a private base; a C-style cast reaches a
// base whatever its access.
juce::Timer &desktop_timer()
{
    return *(juce::Timer *)&juce::Desktop::getInstance();
}

class Settler : public juce::MouseListener, private juce::Timer {
public:
    Settler()
    {
        juce::Desktop::getInstance().addGlobalMouseListener(this);
        startTimer(kRestMs);
    }
    ~Settler() override
    {
        stopTimer();
        juce::Desktop::getInstance().removeGlobalMouseListener(this);
    }

    void add(juce::Timer *w)
    {
        tooltips_.push_back(w);
        if (asleep_)
            w->stopTimer();
    }
    void remove(juce::Timer *w)
    {
        tooltips_.erase(std::remove(tooltips_.begin(), tooltips_.end(), w), tooltips_.end());
    }
    bool asleep() const { return asleep_; }

    // The desktop restarts its own timer at every mouse event.
    void mouseMove(const juce::MouseEvent &) override { wake(); }
    void mouseEnter(const juce::MouseEvent &) override { wake(); }
    void mouseExit(const juce::MouseEvent &) override { wake(); }
    void mouseDown(const juce::MouseEvent &) override { wake(); }
    void mouseDrag(const juce::MouseEvent &) override { wake(); }
    void mouseUp(const juce::MouseEvent &) override { wake(); }
    void mouseWheelMove(const juce::MouseEvent &, const juce::MouseWheelDetails &) override
    {
        wake();
    }

private:
    void wake()
    {
        asleep_ = false;
        startTimer(kRestMs);
        for (juce::Timer *w : tooltips_)
            if (!w->isTimerRunning())
                w->startTimer(kTooltipLookMs);
    }

    void timerCallback() override
    {
        stopTimer();
        desktop_timer().stopTimer();
        for (juce::Timer *w : tooltips_)
            w->stopTimer();
        asleep_ = true;
    }

    std::vector<juce::Timer *> tooltips_;
    bool asleep_ = false;
};

std::unique_ptr<Settler> s_settler;
// Tooltip windows made before the watch started.
std::vector<juce::Timer *> s_waiting;

} // namespace

void mousesettle_start()
{
    if (s_settler)
        return;
    s_settler = std::make_unique<Settler>();
    for (juce::Timer *w : s_waiting)
        s_settler->add(w);
    s_waiting.clear();
}

void mousesettle_stop()
{
    s_settler.reset();
}

void mousesettle_add(juce::Timer *w)
{
    if (s_settler)
        s_settler->add(w);
    else
        s_waiting.push_back(w);
}

void mousesettle_remove(juce::Timer *w)
{
    if (s_settler)
        s_settler->remove(w);
    s_waiting.erase(std::remove(s_waiting.begin(), s_waiting.end(), w), s_waiting.end());
}

bool mousesettle_asleep()
{
    return s_settler && s_settler->asleep();
}

} // namespace kiv::view
