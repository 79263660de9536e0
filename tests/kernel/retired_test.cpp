// The retired calls: every call posts its bug row and answers its fixed
// result, whatever it is given.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/retired.h"
#include "support/kernel_fixture.h"

namespace {

// One row of the table the test walks. The wrapper gives functions of differing signatures a
// single shape, so one loop can check them all; the name must be spelled exactly as posted, since
// the expected bug text is built from it.
struct RetiredCall {
    const char *name;
    // Holds 0 too where there is no number to compare: a null pointer from qti_extra_new is cast
    // to 0, and the wrapper of qti_extra_free supplies it.
    atom_long result;
    // Calls the function with null arguments (nulls == true) or with
    // arguments that would be written through if anything read them.
    std::function<atom_long(bool nulls)> call;
};

// Shared by the rows as their plain pointer argument, so a stray write shows up as a changed byte.
char g_scratch[64];
// Passed by address, so a call that stored a result, even null, would change it.
void *g_image = g_scratch;
char *g_handle = g_scratch;
short g_path = 7;

void *arg(bool nulls)
{
    return nulls ? nullptr : g_scratch;
}

std::vector<RetiredCall> retired_calls()
{
    auto getset = [](atom_long (*f)(void *, void *)) {
        // Captures f by copy because the returned lambda outlives this call; a reference to the
        // parameter would dangle.
        return [f](bool nulls) { return f(arg(nulls), arg(nulls)); };
    };
    return {
        {"qtimage_open", -1,
         [](bool n) { return qtimage_open(n ? nullptr : "x.mov", 3, n ? nullptr : &g_image, arg(n)); }},
        {"qtimage_getrect", -1, [](bool n) { return qtimage_getrect(arg(n), arg(n)); }},
        {"qti_extra_new", 0, [](bool) { return atom_long(reinterpret_cast<intptr_t>(qti_extra_new())); }},
        {"qti_extra_free", 0, [](bool n) { qti_extra_free(arg(n)); return atom_long(0); }},
        {"qti_extra_matrix_get", -1, getset(qti_extra_matrix_get)},
        {"qti_extra_matrix_set", -1, getset(qti_extra_matrix_set)},
        {"qti_extra_pixelformat_get", -1, getset(qti_extra_pixelformat_get)},
        {"qti_extra_pixelformat_set", -1, getset(qti_extra_pixelformat_set)},
        {"qti_extra_rect_get", -1, getset(qti_extra_rect_get)},
        {"qti_extra_rect_set", -1, getset(qti_extra_rect_set)},
        {"qti_extra_scalemode_get", -1, getset(qti_extra_scalemode_get)},
        {"qti_extra_scalemode_set", -1, getset(qti_extra_scalemode_set)},
        {"qti_extra_time_get", -1, getset(qti_extra_time_get)},
        {"qti_extra_time_set", -1, getset(qti_extra_time_set)},
        {"qti_extra_flags_get", 0, getset(qti_extra_flags_get)},
        {"qti_extra_flags_set", 0, getset(qti_extra_flags_set)},
        {"handle2tempfile", -1,
         [](bool n) { return handle2tempfile(n ? nullptr : &g_handle, n ? nullptr : "t", n ? nullptr : &g_path); }},
    };
}

TEST(RetiredCalls, EachPostsItsBugAtEveryCallAndAnswersItsResult)
{
    const auto calls = retired_calls();
    // Adding or removing a row means changing this count as well.
    ASSERT_EQ(calls.size(), 17u);
    for (const auto &c : calls) {
        for (bool nulls : {true, false}) {
            // Refilled for each round, so one call's write can't be blamed on the next.
            std::memset(g_scratch, 0x5a, sizeof g_scratch);
            g_image = g_scratch;
            g_handle = g_scratch;
            g_path = 7;
            kivtest::PostRecorder rec;
            EXPECT_EQ(c.call(nulls), c.result) << c.name;
            // The repeat catches a call that posts only the first time: it would leave one row,
            // not two.
            EXPECT_EQ(c.call(nulls), c.result) << c.name;
            const std::string text = std::string(c.name) + ": unsupported in this version";
            auto rows = rec.rows();
            ASSERT_EQ(rows.size(), 2u) << c.name;
            for (const auto &row : rows) {
                EXPECT_EQ(row.kind, KIV_POST_KIND_BUG) << c.name;
                EXPECT_EQ(row.obj, nullptr) << c.name;
                EXPECT_EQ(row.text, text);
            }
            // Nothing it was given was touched.
            EXPECT_EQ(g_image, static_cast<void *>(g_scratch)) << c.name;
            EXPECT_EQ(g_handle, g_scratch) << c.name;
            EXPECT_EQ(g_path, 7) << c.name;
            // 0x5a is 90, which fits a signed char; a filler of 0x80 or more could compare as
            // negative and fail.
            for (char byte : g_scratch)
                ASSERT_EQ(byte, 0x5a) << c.name;
        }
    }
}

} // namespace
