// Repainting a component from any thread. JUCE's Component::repaint may run
// only on the message thread: called from another thread it races with
// painting. A Repainter is the one way Kiv repaints from other threads: on
// the message thread it repaints at once, elsewhere it keeps the areas
// asked for and has the message thread repaint them all in one pass. The
// setting "trigger repaints from main thread" does not change this (see
// graphics/rendering.cpp). C++ only.
#pragma once

#include <mutex>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::graphics {

class Repainter : private juce::AsyncUpdater {
public:
    // Made and destroyed on the message thread, together with the component
    // (as its member, or its owner's); a request still waiting when it goes
    // is dropped. Callers on other threads must stop calling before then.
    explicit Repainter(juce::Component &component);
    ~Repainter() override;

    // Any thread: the whole component, or an area in its own coordinates.
    void repaint();
    void repaint(juce::Rectangle<int> area);

private:
    void handleAsyncUpdate() override;

    juce::Component &component_;
    std::mutex mutex_;
    bool whole_ = false;                // under mutex_
    juce::RectangleList<int> pending_;  // under mutex_

    JUCE_DECLARE_NON_COPYABLE(Repainter)
};

} // namespace kiv::graphics
