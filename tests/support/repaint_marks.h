// What JUCE's repaint marks on a component, seen without a display: the
// component's cached image is told of every area a repaint invalidates.
#pragma once

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kivtest {

// Records each area a repaint marks (an empty rectangle for the whole
// component) and how many marks came off the message thread. Nothing is
// painted through it. Install with component.setCachedComponentImage
// (the component owns it), then clear what installing it marked.
class RepaintMarks : public juce::CachedComponentImage {
public:
    void paint(juce::Graphics &) override {}
    bool invalidateAll() override { return mark({}); }
    bool invalidate(const juce::Rectangle<int> &area) override { return mark(area); }
    void releaseResources() override {}

    // Every area marked so far, the whole component as its bounds.
    juce::RectangleList<int> marked(juce::Rectangle<int> whole) const
    {
        juce::RectangleList<int> out;
        for (const auto &r : marks)
            out.add(r.isEmpty() ? whole : r);
        return out;
    }

    std::vector<juce::Rectangle<int>> marks;
    int off_thread = 0;

private:
    bool mark(juce::Rectangle<int> area)
    {
        if (!juce::MessageManager::existsAndIsCurrentThread())
            off_thread++;
        marks.push_back(area);
        return true;
    }
};

} // namespace kivtest
