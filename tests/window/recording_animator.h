// A stand-in for the desktop's animator in the frame and bar tests: it
// records what it is asked to animate and moves nothing until the test
// finishes the animations, as the real one would at their end.
#pragma once

#include "window/barcontainer.h"

#include <vector>

struct RecordingAnimator : FrameAnimator {
    struct Run {
        juce::Component::SafePointer<juce::Component> c;
        juce::Rectangle<int> target;
        int ms;
        double start, end;
        bool done = false;
    };
    std::vector<Run> runs;
    juce::ChangeBroadcaster changes;

    RecordingAnimator() { FrameAnimator::set(this); }
    ~RecordingAnimator() override { FrameAnimator::set(nullptr); }

    void animate(juce::Component *c, juce::Rectangle<int> target, int ms, double start,
                 double end) override
    {
        for (auto &r : runs)
            if (r.c == c && !r.done)
                r.done = true;
        runs.push_back({c, target, ms, start, end});
    }
    bool isAnimating(juce::Component *c) override
    {
        for (auto &r : runs)
            if (r.c == c && !r.done)
                return true;
        return false;
    }
    void cancel(juce::Component *c) override
    {
        for (auto &r : runs)
            if (r.c == c && !r.done) {
                r.done = true;
                c->setBounds(r.target);
            }
    }
    juce::ChangeBroadcaster *broadcaster() override { return &changes; }

    // Ends every running animation at its target and tells the listeners
    // at once.
    void finishAll()
    {
        for (auto &r : runs)
            if (!r.done) {
                r.done = true;
                if (r.c)
                    r.c->setBounds(r.target);
            }
        changes.sendSynchronousChangeMessage();
    }
    int running() const
    {
        int n = 0;
        for (auto &r : runs)
            n += r.done ? 0 : 1;
        return n;
    }
};
