// Drawing through a context against drawing with JUCE directly: 20,000
// rounded rectangles filled and stroked into a 4096 x 4096 image, both
// ways in the same run. The summary prints the ratio (target: the
// context within 1.5 times the raw calls).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdio>

#include <juce_graphics/juce_graphics.h>

#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"

namespace {

constexpr int kSide = 4096;
constexpr int kShapes = 20000;
constexpr int kRuns = 5;

// The shape i: spread over the image in a fixed pattern, 40 to 100 wide.
juce::Rectangle<float> shape(int i)
{
    // The remainder keeps each origin between 0 and 3975. With sides of at most 100, a shape ends
    // by 4075, inside the 4096 image with room for its stroke. For i = 20, x is 4220 % 3976 = 244
    // and y is 1940.
    const float x = float((i * 211) % (kSide - 120)), y = float((i * 97) % (kSide - 120));
    return {x, y, 40.f + float(i % 61), 30.f + float(i % 71)};
}

juce::Colour colour(int i)
{
    // The three remainders repeat together only after 7 * 11 * 13 = 1001 shapes. Alpha stays 1, so
    // both ways paint opaque colours.
    return juce::Colour::fromFloatRGBA(float(i % 7) / 7, float(i % 11) / 11, float(i % 13) / 13,
                                       1.f);
}

void BM_context_rounded_rects(benchmark::State &state)
{
    // Made once outside the timed loop, so the pixel allocation is not measured; the context is
    // made and destroyed inside it, as the JUCE version does with its Graphics.
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, kSide, kSide);
    for (auto _ : state) {
        t_jgraphics *g = jgraphics_create(s);
        jgraphics_set_line_width(g, 2);
        for (int i = 0; i < kShapes; i++) {
            const juce::Rectangle<float> r = shape(i);
            const juce::Colour c = colour(i);
            jgraphics_rectangle_rounded(g, r.getX(), r.getY(), r.getWidth(), r.getHeight(), 16, 16);
            jgraphics_set_source_rgba(g, c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), 1);
            // Keeps the path, so that the stroke below outlines the same rectangle without
            // building it again.
            jgraphics_fill_preserve(g);
            jgraphics_set_source_rgba(g, 0, 0, 0, 1);
            jgraphics_stroke(g);
        }
        jgraphics_destroy(g);
    }
    jgraphics_surface_destroy(s);
}

void BM_juce_rounded_rects(benchmark::State &state)
{
    juce::Image img(juce::Image::ARGB, kSide, kSide, true);
    for (auto _ : state) {
        juce::Graphics g(img);
        for (int i = 0; i < kShapes; i++) {
            const juce::Rectangle<float> r = shape(i);
            // A new path for each shape; a shared one would gather all the earlier rectangles.
            juce::Path p;
            p.addRoundedRectangle(r, 8.f);
            g.setColour(colour(i));
            g.fillPath(p);
            g.setColour(juce::Colours::black);
            g.strokePath(p, juce::PathStrokeType(2.f));
        }
    }
}

BENCHMARK(BM_context_rounded_rects)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_juce_rounded_rects)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);

class SummaryReporter : public kivbench::SummaryReporter {
protected:
    void summary() override
    {
        const double ctx = time("BM_context_rounded_rects"), raw = time("BM_juce_rounded_rects");
        // Both times must be positive, since raw divides the ratio.
        if (ctx <= 0 || raw <= 0)
            return;
        // The verdict uses the unrounded ratio: 1.504 prints as 1.50 but counts as MISSED.
        std::printf("\n%d rounded rectangles filled and stroked (median of %d runs): context "
                    "%.1f ms, JUCE %.1f ms\n  ratio %.2f (target within 1.5: %s)\n",
                    kShapes, kRuns, ctx, raw, ctx / raw, ctx / raw <= 1.5 ? "met" : "MISSED");
    }
};

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_kernel();
    SummaryReporter reporter;
    return kivbench::run(argc, argv, &reporter);
}
