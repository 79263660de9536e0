// Text layouts and text drawn at a context's current point, with the
// pinned fonts.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kiv.h"

namespace {

class TextLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        font_ = jfont_create("Arial", 0, 0, 12);
        layout_ = jtextlayout_create();
    }
    void TearDown() override
    {
        jtextlayout_destroy(layout_);
        jfont_destroy(font_);
    }
    struct Measure {
        double width = -1, height = -1;
        long lines = -1;
    };
    Measure measure(long start = 0, long count = -1, long whitespace = 0)
    {
        Measure m;
        jtextlayout_measuretext(layout_, start, count, whitespace, &m.width, &m.height, &m.lines);
        return m;
    }
    double ascent()
    {
        t_jgraphics_font_extents e{};
        jfont_extents(font_, &e);
        return e.ascent;
    }
    t_jfont *font_ = nullptr;
    t_jtextlayout *layout_ = nullptr;
};

TEST_F(TextLayout, EmptyBoxesAndNullTextLeaveNoGlyphs)
{
    struct Case {
        const char *text;
        double width, height;
    } cases[] = {{"some text", 0, 50}, {"some text", 100, 0}, {nullptr, 100, 50}, {"", 100, 50}};
    for (const Case &c : cases) {
        jtextlayout_set(layout_, "stale", font_, 0, 0, 100, 50, 1, 0);
        jtextlayout_set(layout_, c.text, font_, 5, 5, c.width, c.height, 9, 0);
        EXPECT_EQ(jtextlayout_getnumchars(layout_), 0);
        Measure m = measure();
        EXPECT_EQ(m.width, 0);
        EXPECT_EQ(m.height, 0);
        EXPECT_EQ(m.lines, 0);
    }
}

TEST_F(TextLayout, LinesAndCuts)
{
    // A line break without the single-line flag: two lines.
    jtextlayout_set(layout_, "first\nsecond", font_, 0, 0, 200, 100, 9, 0);
    EXPECT_EQ(measure().lines, 2);
    // Wrapped to a narrow box: several lines, each within the width.
    jtextlayout_set(layout_, "one two three four five six", font_, 0, 0, 60, 200, 9, 0);
    Measure wrapped = measure();
    EXPECT_GT(wrapped.lines, 2);
    EXPECT_LE(wrapped.width, 60.5);
    // Each further line one font height below.
    _jrect first{}, last{};
    jtextlayout_getcharbox(layout_, 0, &first);
    jtextlayout_getcharbox(layout_, jtextlayout_getnumchars(layout_) - 1, &last);
    EXPECT_NEAR(last.y - first.y, (wrapped.lines - 1) * 12 * 1.1172, 1e-3);
    // Flags 3: one line ending in an ellipsis.
    const char *longtext = "a long text that cannot fit in a narrow box at all";
    jtextlayout_set(layout_, longtext, font_, 0, 0, 60, 100, 9, 3);
    EXPECT_EQ(measure().lines, 1);
    const long n = jtextlayout_getnumchars(layout_);
    ASSERT_GT(n, 0);
    // JUCE's ellipsis is three full stops.
    long last_char = 0;
    for (long i = n - 3; i < n; i++) {
        ASSERT_EQ(jtextlayout_getchar(layout_, i, &last_char), 0);
        EXPECT_EQ(last_char, '.');
    }
    EXPECT_LE(measure(0, -1, 1).width, 60.5);
    // Flag 1 alone cuts without the ellipsis.
    jtextlayout_set(layout_, longtext, font_, 0, 0, 60, 100, 9, 1);
    jtextlayout_getchar(layout_, jtextlayout_getnumchars(layout_) - 1, &last_char);
    EXPECT_NE(last_char, '.');
}

TEST_F(TextLayout, JustificationPlacesTheText)
{
    // 9 (left and top): the first baseline at y + ascent, rounded.
    jtextlayout_set(layout_, "word", font_, 10.4, 20.3, 200, 100, 9, 0);
    _jrect box{};
    ASSERT_EQ(jtextlayout_getcharbox(layout_, 0, &box), 0);
    EXPECT_DOUBLE_EQ(box.y + ascent(), double(jgraphics_round(20.3 + ascent())));
    EXPECT_DOUBLE_EQ(box.x, 10);
    // 36: centred both ways in the box.
    jtextlayout_set(layout_, "word", font_, 0, 0, 200, 100, 36, 0);
    const Measure m = measure();
    jtextlayout_getcharbox(layout_, 0, &box);
    EXPECT_NEAR(box.x, (200 - m.width) / 2, 1.0);
    EXPECT_NEAR(box.y, (100 - box.height) / 2, 1.0);
    // 18 (right and bottom): against the far corner.
    jtextlayout_set(layout_, "word", font_, 0, 0, 200, 100, 18, 0);
    jtextlayout_getcharbox(layout_, 0, &box);
    EXPECT_NEAR(box.x + m.width, 200, 1.0);
    EXPECT_NEAR(box.y + box.height, 100, 1.0);
    // Single line with a justification other than left: fitted too.
    jtextlayout_set(layout_, "word", font_, 0, 0, 200, 100, 34, 1);
    jtextlayout_getcharbox(layout_, 0, &box);
    EXPECT_NEAR(box.x + m.width, 200, 1.0);
}

TEST_F(TextLayout, GlyphQueries)
{
    jtextlayout_settext(layout_, "Ab\xc3\xa9", font_); // UTF-8: A, b, e acute
    ASSERT_EQ(jtextlayout_getnumchars(layout_), 3);
    _jrect box{};
    ASSERT_EQ(jtextlayout_getcharbox(layout_, 0, &box), 0);
    EXPECT_NEAR(box.y, -ascent(), 1e-4);
    EXPECT_DOUBLE_EQ(box.x, 0);
    EXPECT_NEAR(box.height, 12 * 1.1172, 1e-3);
    long c = 0;
    ASSERT_EQ(jtextlayout_getchar(layout_, 2, &c), 0);
    EXPECT_EQ(c, 0xe9);
    for (long bad : {-1L, 3L, 100L}) {
        EXPECT_EQ(jtextlayout_getcharbox(layout_, bad, &box), -1) << bad;
        EXPECT_EQ(jtextlayout_getchar(layout_, bad, &c), -1) << bad;
    }
    EXPECT_EQ(jtextlayout_getcharbox(layout_, 0, nullptr), -1);
    EXPECT_EQ(jtextlayout_getchar(nullptr, 0, &c), -1);
    // Blanks at the ends count only with the flag; a sub-range measures alone.
    jtextlayout_settext(layout_, " ab ", font_);
    EXPECT_LT(measure(0, -1, 0).width, measure(0, -1, 1).width);
    EXPECT_GT(measure(1, 1, 0).width, 0);
    EXPECT_LT(measure(1, 1, 0).width, measure(1, 2, 0).width);
    EXPECT_EQ(measure(4, 5).lines, 0);
    t_jpath *p = jtextlayout_createpath(layout_);
    EXPECT_FALSE(jgraphics_juce_path_from_path(p)->isEmpty());
    jgraphics_path_destroy(p);
    t_jpath *none = jtextlayout_createpath(nullptr);
    EXPECT_TRUE(jgraphics_juce_path_from_path(none)->isEmpty());
    jgraphics_path_destroy(none);
}

TEST_F(TextLayout, WrappedMeasureThroughTheFont)
{
    double w = -1, h = -1;
    long lines = -1;
    jfont_text_measuretext_wrapped(font_, "one two three four", 40, 0, &w, &h, &lines);
    EXPECT_GT(lines, 1);
    EXPECT_LE(w, 40.5);
    jfont_text_measuretext_wrapped(font_, "one two three four", 0, 0, &w, &h, &lines);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(lines, 0);
}

TEST_F(TextLayout, ShowTextMovesTheCurrentPointAndKeepsTheSource)
{
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 60, 40);
    t_jgraphics *g = jgraphics_create(s);
    jgraphics_select_jfont(g, font_);
    jgraphics_set_source_rgba(g, 1, 0, 0, 1);
    jgraphics_move_to(g, 10, 20);
    jgraphics_show_text(g, "cat");
    double x = 0, y = 0;
    jgraphics_get_current_point(g, &x, &y);
    double w = 0;
    jfont_text_measure(font_, "cat", &w, nullptr);
    EXPECT_NEAR(x, 10 + w, 0.01);
    EXPECT_DOUBLE_EQ(y, 20);
    // Something red was drawn above the baseline.
    long red = 0;
    for (long px = 10; px < 30; px++)
        for (long py = 10; py < 20; py++) {
            _jrgba c{};
            jgraphics_image_surface_get_pixel(s, px, py, &c);
            red += c.red > 0.5 && c.alpha > 0.5;
        }
    EXPECT_GT(red, 5);
    // Drawing a layout in its own colour leaves the context's source.
    jtextlayout_settext(layout_, "x", font_);
    _jrgba blue{0, 0, 1, 1};
    jtextlayout_settextcolor(layout_, &blue);
    jtextlayout_draw(layout_, g);
    jgraphics_rectangle(g, 50, 30, 5, 5);
    jgraphics_fill(g);
    _jrgba c{};
    jgraphics_image_surface_get_pixel(s, 52, 32, &c);
    EXPECT_GT(c.red, 0.9);
    EXPECT_LT(c.blue, 0.1);
    // The path form adds outlines and moves the point the same way.
    jgraphics_new_path(g);
    jgraphics_move_to(g, 5, 15);
    jgraphics_text_path(g, "cat");
    jgraphics_get_current_point(g, &x, &y);
    EXPECT_NEAR(x, 5 + w, 0.01);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    jgraphics_fill_extents(g, &x1, &y1, &x2, &y2);
    EXPECT_LT(y1, 15);
    EXPECT_GE(x1, 5);
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
}

} // namespace
