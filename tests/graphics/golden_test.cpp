// The drawing test box's routines rendered into 128 x 128 image surfaces
// and compared per pixel with reviewed images (tests/graphics/golden).
// KIV_UPDATE_GOLDEN=1 rewrites the images instead; each rewritten image is
// reviewed by eye before it is committed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "files/searchpath.h"
#include "graphics/imagecodec.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_tester.h"
#include "kiv.h"
#include "support/drawing.h"

namespace {

constexpr int kSide = 128;

std::string golden_file(long routine)
{
    char name[32];
    std::snprintf(name, sizeof name, "routine_%02ld.png", routine);
    return std::string(KIV_TEST_SOURCE_DIR) + "/golden/" + name;
}

class Golden : public ::testing::TestWithParam<long> {
protected:
    // The image routines find their picture on the search path.
    static void SetUpTestSuite() { path_addnamed(1, KIV_TEST_SOURCE_DIR "/images", 0); }
};

TEST_P(Golden, RoutineMatchesItsReviewedImage)
{
    const long routine = GetParam();
    const juce::MemoryBlock png = kivtest::png_of(kivtest::render_tester_routine(routine, kSide));
    ASSERT_GT(png.getSize(), 0u);
    const std::string file = golden_file(routine);
    if (std::getenv("KIV_UPDATE_GOLDEN")) {
        std::ofstream out(file, std::ios::binary);
        out.write(static_cast<const char *>(png.getData()), std::streamsize(png.getSize()));
        GTEST_SKIP() << "rewrote " << file;
    }
    const juce::Image want = kivtest::read_png(file);
    ASSERT_TRUE(want.isValid()) << "missing " << file;
    // Through the same PNG round trip as the reviewed image, so that
    // semi-transparent pixels are rounded alike.
    const juce::Image got = kiv_image_decode(png.getData(), png.getSize());
    std::vector<std::string> where;
    EXPECT_EQ(kivtest::image_differences(got, want, &where), 0);
    for (const std::string &w : where)
        ADD_FAILURE() << w;
}

std::vector<long> golden_routines()
{
    std::vector<long> r;
    for (long n = 0; n < JGRAPHICS_TESTER_ROUTINES; n++)
        r.push_back(n);
    return r;
}

INSTANTIATE_TEST_SUITE_P(Tester, Golden, ::testing::ValuesIn(golden_routines()),
                         [](const ::testing::TestParamInfo<long> &info) {
                             return "Routine" + std::to_string(info.param);
                         });

TEST(TesterRoutines, TableIsFullAndBounded)
{
    for (long n = 0; n < JGRAPHICS_TESTER_ROUTINES; n++)
        EXPECT_NE(jgraphics_tester_routine_get(n), nullptr) << n;
    for (long n : {-1L, 30L})
        EXPECT_EQ(jgraphics_tester_routine_get(n), nullptr) << n;
}

} // namespace
