// Repaints asked for from other threads reach the component on the message
// thread only, while that thread keeps painting it. Headless: the
// component's cached image records what JUCE's repaint marks.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <juce_gui_basics/juce_gui_basics.h>

#include "graphics/repaint.h"
#include "support/gui_harness.h"
#include "support/repaint_marks.h"

namespace {

// A component that repaints through its Repainter and counts its paints.
class Canvas : public juce::Component {
public:
    Canvas()
    {
        setBounds(0, 0, 200, 100);
        setVisible(true);
        setCachedComponentImage(recorder = new kivtest::RepaintMarks);
        recorder->marks.clear(); // the image's own first mark
    }
    void paint(juce::Graphics &g) override
    {
        paints++;
        g.fillAll(juce::Colours::white);
        g.fillRect(paints % 200, 0, 1, 100);
    }
    kivtest::RepaintMarks *recorder; // owned by the component
    kiv::graphics::Repainter repainter{*this};
    int paints = 0;
};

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
    ASSERT_TRUE(guitest::pump_pending());
    EXPECT_EQ(canvas.recorder->off_thread, 0);
    EXPECT_GT(canvas.paints, 0);
    const juce::RectangleList<int> marked = canvas.recorder->marked(canvas.getLocalBounds());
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
    ASSERT_TRUE(guitest::pump_pending());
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
    EXPECT_TRUE(guitest::pump_pending());
}

} // namespace
