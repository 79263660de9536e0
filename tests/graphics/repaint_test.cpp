// Repaints asked for from other threads reach the component on the message
// thread only, while that thread keeps painting it. Headless: the
// component's cached image records what JUCE's repaint marks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "graphics/repaint.h"

namespace {

// Records each area a repaint marks, and whether it came on the message
// thread. Nothing paints through it: the tests paint the component itself.
class MarkRecorder : public juce::CachedComponentImage {
public:
    void paint(juce::Graphics &) override {}
    bool invalidateAll() override { return mark({}); }
    bool invalidate(const juce::Rectangle<int> &area) override { return mark(area); }
    void releaseResources() override {}

    std::vector<juce::Rectangle<int>> marks; // empty rectangle: the whole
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

// A component that repaints through its Repainter and counts its paints.
class Canvas : public juce::Component {
public:
    Canvas()
    {
        setBounds(0, 0, 200, 100);
        setVisible(true);
        setCachedComponentImage(recorder = new MarkRecorder);
        recorder->marks.clear(); // the image's own first mark
    }
    void paint(juce::Graphics &g) override
    {
        paints++;
        g.fillAll(juce::Colours::white);
        g.fillRect(paints % 200, 0, 1, 100);
    }
    MarkRecorder *recorder; // owned by the component
    kiv::graphics::Repainter repainter{*this};
    int paints = 0;
};

// Runs the message loop until done() or a generous bound.
bool pump_until(const std::function<bool()> &done)
{
    for (int i = 0; i < 5000 && !done(); i++)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    return done();
}

// Runs the message loop until everything posted so far has run.
bool drain()
{
    auto delivered = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([delivered] { *delivered = true; });
    return pump_until([&] { return *delivered; });
}

TEST(RepaintThreadTest, AWorkersRepaintsArriveOnTheMessageThreadWhilePainting)
{
    Canvas canvas;
    constexpr int kRequests = 2000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < kRequests; i++)
            canvas.repainter.repaint({i % 190, 0, 10, 10});
        canvas.repainter.repaint({190, 90, 10, 10});
        done = true;
    });
    // The message thread paints the component the whole time.
    while (!done) {
        juce::Image image(juce::Image::RGB, 200, 100, true);
        juce::Graphics g(image);
        canvas.paintEntireComponent(g, false);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    worker.join();
    // The last area asked for is marked once everything posted has run.
    ASSERT_TRUE(drain());
    EXPECT_EQ(canvas.recorder->off_thread, 0);
    EXPECT_GT(canvas.paints, 0);
    juce::RectangleList<int> marked;
    for (const auto &r : canvas.recorder->marks)
        marked.add(r);
    EXPECT_TRUE(marked.containsRectangle({190, 90, 10, 10}));
    for (int i = 0; i < kRequests; i++)
        EXPECT_TRUE(marked.containsRectangle({i % 190, 0, 10, 10})) << i;
}

TEST(RepaintThreadTest, TheWholeComponentCoversTheAreasAskedBeforeIt)
{
    Canvas canvas;
    std::thread worker([&] {
        canvas.repainter.repaint({0, 0, 5, 5});
        canvas.repainter.repaint();
        canvas.repainter.repaint({10, 10, 5, 5});
    });
    worker.join();
    ASSERT_TRUE(drain());
    ASSERT_EQ(canvas.recorder->marks.size(), 1u);
    EXPECT_TRUE(canvas.recorder->marks[0].isEmpty()) << "the whole component";
}

TEST(RepaintThreadTest, OnTheMessageThreadItRepaintsAtOnce)
{
    Canvas canvas;
    canvas.repainter.repaint({3, 4, 5, 6});
    ASSERT_EQ(canvas.recorder->marks.size(), 1u);
    EXPECT_EQ(canvas.recorder->marks[0], juce::Rectangle<int>(3, 4, 5, 6));
    canvas.repainter.repaint();
    EXPECT_EQ(canvas.recorder->marks.size(), 2u);
}

// A request still waiting when the component goes is dropped with it.
TEST(RepaintThreadTest, AComponentGoneBeforeTheMessageThreadRunsIsLeftAlone)
{
    auto canvas = std::make_unique<Canvas>();
    std::thread worker([&] { canvas->repainter.repaint({1, 1, 2, 2}); });
    worker.join();
    canvas.reset();
    EXPECT_TRUE(drain());
}

} // namespace
