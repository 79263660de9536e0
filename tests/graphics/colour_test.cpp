// Colour arithmetic: every result passes through an 8-bit colour.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "app/interface.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kiv.h"

namespace {

// Checks colour functions against expected channel values and, for the table of cases, that each
// result lies on a whole step of 1/255. Each table entry pairs a call with its wanted colour and a
// tolerance, and one loop runs them through both helpers. Other tests cover changes made in place,
// hue and clipping, and a last one looks interface colours up by name, where bytes are truncated
// instead of rounded.
constexpr double kStep = 1.0 / 255;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A NaN in a channel fails here too, because no difference from NaN is within the tolerance.
void expect_colour(const _jrgba &got, const _jrgba &want, const char *what, double tol = 1e-9)
{
    EXPECT_NEAR(got.red, want.red, tol) << what;
    EXPECT_NEAR(got.green, want.green, tol) << what;
    EXPECT_NEAR(got.blue, want.blue, tol) << what;
    EXPECT_NEAR(got.alpha, want.alpha, tol) << what;
}

// A result in whole steps of 1/255 on every channel.
void expect_quantised(const _jrgba &c, const char *what)
{
    for (double v : {c.red, c.green, c.blue, c.alpha})
        EXPECT_NEAR(v * 255, std::round(v * 255), 1e-9) << what;
}

struct Case {
    const char *what;
    std::function<_jrgba()> run;
    _jrgba want;
    // One step is allowed where the wanted value falls between steps: 0.25 is 63.75 steps, which
    // no 8-bit colour can hold.
    double tol;
};

TEST(ColourArithmetic, Cases)
{
    const _jrgba grey{0.5, 0.5, 0.5, 1};
    const _jrgba white{1, 1, 1, 1};
    const _jrgba black{0, 0, 0, 1};
    const _jrgba red{1, 0, 0, 1};
    const _jrgba blue{0, 0, 1, 1};
    // Chosen to show rounding: 0.3 is 76.5 steps and becomes 77, 0.61 is 155.55 and becomes 156,
    // 0.999 becomes 255, and alpha 0.5 becomes 128.
    const _jrgba odd{0.3, 0.61, 0.999, 0.5};
    const std::vector<Case> cases = {
        {"darker grey by 1",
         [&] { return jgraphics_jrgba_darker(&grey, 1); },
         {0.25, 0.25, 0.25, 1},
         kStep},
        {"brighter grey by 1",
         [&] { return jgraphics_jrgba_brighter(&grey, 1); },
         {0.75, 0.75, 0.75, 1},
         kStep},
        {"contrasting white", [&] { return jgraphics_jrgba_contrasting(&white, 1); }, black, 0},
        {"contrasting black", [&] { return jgraphics_jrgba_contrasting(&black, 1); }, white, 0},
        {"interpolate at 0 is the first, quantised",
         [&] { return jgraphics_jrgba_interpolate(&odd, &blue, 0); },
         {77 * kStep, 156 * kStep, 1, 128 * kStep},
         1e-9},
        {"interpolate at 1 is the second",
         [&] { return jgraphics_jrgba_interpolate(&odd, &blue, 1); }, blue, 0},
        {"interpolate at NaN", [&] { return jgraphics_jrgba_interpolate(&red, &blue, kNaN); }, red,
         0},
        {"overlay opaque", [&] { return jgraphics_jrgba_overlay(&red, &blue); }, blue, 0},
        {"fromhsb red", [&] { return jgraphics_jrgba_fromhsb(0, 1, 1, 1); }, red, 0},
        {"fromhsb of NaN",
         [&] { return jgraphics_jrgba_fromhsb(kNaN, kNaN, kNaN, kNaN); },
         {0, 0, 0, 0},
         0},
        {"darker by a negative amount changes nothing",
         [&] { return jgraphics_jrgba_darker(&grey, -5); },
         {128 * kStep, 128 * kStep, 128 * kStep, 1},
         1e-9},
    };
    for (const auto &c : cases) {
        const _jrgba got = c.run();
        // The small addition lets a case with tolerance 0 still absorb floating-point noise.
        expect_colour(got, c.want, c.what, c.tol + 1e-9);
        // Needed besides the comparison, since a tolerance of a whole step would let an unrounded
        // result through.
        expect_quantised(got, c.what);
    }
}

TEST(ColourArithmetic, BrightnessSetsInPlaceAndZeroOnlyQuantises)
{
    // The sign picks the direction: negative darkens, positive brightens, and 0 still rounds each
    // channel to a step.
    _jrgba c{0.3, 0.61, 0.999, 1};
    jgraphics_jrgba_set_brightness(&c, 0);
    expect_colour(c, {77 * kStep, 156 * kStep, 1, 1}, "amount 0");
    _jrgba g{0.5, 0.5, 0.5, 1};
    jgraphics_jrgba_set_brightness(&g, -1);
    expect_colour(g, {0.25, 0.25, 0.25, 1}, "amount -1 darkens", kStep);
    _jrgba b{0.5, 0.5, 0.5, 1};
    jgraphics_jrgba_set_brightness(&b, 1);
    expect_colour(b, {0.75, 0.75, 0.75, 1}, "amount 1 brightens", kStep);
}

TEST(ColourArithmetic, HueSaturationBrightnessAndClipping)
{
    const _jrgba red{1, 0, 0, 1};
    // Values outside the valid range, so an output left unwritten would fail.
    double h = -1, s = -1, b = -1;
    jgraphics_jrgba_gethsb(&red, &h, &s, &b);
    EXPECT_NEAR(h, 0, 1e-6);
    EXPECT_NEAR(s, 1, 1e-6);
    EXPECT_NEAR(b, 1, 1e-6);

    // Clipping only limits the range: 0.3 must stay 0.3 and not move to 77/255.
    _jrgba c{-0.5, 0.3, 1.5, 2};
    jgraphics_clip_rgba(&c);
    expect_colour(c, {0, 0.3, 1, 1}, "clip");
    _jrgba n{kNaN, kNaN, 0.5, -kNaN};
    jgraphics_clip_rgba(&n);
    expect_colour(n, {0, 0, 0.5, 0}, "NaN clips to 0");
}

} // namespace

namespace {

// Interface colours looked up by name as JUCE colours: bytes truncated,
// alpha as a float; a single-colour entry leaves the second output alone.
TEST(InterfaceColours, LookedUpAsToolkitColours)
{
    // 0.5 x 255 is 127.5, which gives 127 for the green byte but 128 for alpha, since alpha takes
    // the other route.
    const _jrgba on{0.999, 0.5, 0.0, 0.5};
    const _jrgba off{0.1, 0.2, 0.3, 1.0};
    jcolor_new(gensym("graphicstest_pair"), &on, &off, 0);
    jcolor_new(gensym("graphicstest_single"), &off, nullptr, 1);

    // Pink is a marker that shows whether an output was written.
    juce::Colour c = juce::Colours::pink;
    EXPECT_EQ(jcolor_getjucecolor(gensym("graphicstest_pair"), &c), &c);
    EXPECT_EQ(c.getRed(), 254) << "0.999 x 255 truncated";
    EXPECT_EQ(c.getGreen(), 127);
    EXPECT_EQ(c.getAlpha(), 128);

    juce::Colour first = juce::Colours::pink, second = juce::Colours::pink;
    jcolor_getjucecolors(gensym("graphicstest_pair"), &first, &second);
    EXPECT_EQ(second.getBlue(), 76);
    // 76 is the blue of the pair looked up before (0.3 x 255 = 76.5, truncated); the entry with
    // one colour replaces the first output with 25 and must keep that 76.
    jcolor_getjucecolors(gensym("graphicstest_single"), &first, &second);
    EXPECT_EQ(first.getRed(), 25);
    EXPECT_EQ(second.getBlue(), 76) << "the second output is left as it was";

    juce::Colour untouched = juce::Colours::pink;
    EXPECT_EQ(jcolor_getjucecolor(gensym("graphicstest_nosuchcolour"), &untouched), nullptr);
    EXPECT_EQ(untouched, juce::Colours::pink);
    // Both outputs are the same object here, so a write to either one would show.
    jcolor_getjucecolors(gensym("graphicstest_nosuchcolour"), &untouched, &untouched);
    EXPECT_EQ(untouched, juce::Colours::pink);
}

} // namespace
