// Box geometry: rectangles and their limits, presentation membership,
// font sizes, and fitting text boxes to their text.
//
// The text field stand-in has fixed metrics: at the default font size 12 a
// character is 7.2 wide and a line 15 high, margins are 2 on each side, and
// the minimum width and height are 16.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/kivmessages.h"
#include "box/box_fixture.h"
#include "kernel/hooks.h"
#include "kernel/inlet.h"
#include "kernel/object_internal.h"
#include "data/atombuf.h"
#include "kernel/systhread.h"
#include "support/atoms.h"

using namespace btest;

namespace {

// A text box class: text box messages, "bfixwidth", font attributes.
constexpr long kTextClassFlags = 0x800 | 0x80000 | 0x40000;
// A creation flag for jbox_new. The class flags above contain the same number, but they go to
// jbox_initclass and are a separate set.
constexpr long kTextFieldFlag = 0x800;
// Also a creation flag, handed over through g_next_flags by the one test that needs it.
constexpr long kGrowBothFlag = 0x40;

// Null until register_text_class has run; text_new allocates from it.
kivclass *s_text = nullptr;

void *text_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<TestBox *>(object_alloc(s_text));
    if (!x)
        return nullptr;
    // The text field flag is added to whatever the test asked for, so a test can set further flags
    // without losing the field that the next step writes to.
    jbox_new(&x->box, g_next_flags | kTextFieldFlag, argc, argv);
    // Margins of 2 all round: the sizes the tests below expect count with
    // them (the text field's own are 4, 3, 4, 3).
    object_attr_setparse(x->box.b_textfield, gensym("textmargins"), "2 2 2 2");
    jbox_ready(&x->box);
    return x;
}

void text_free(TestBox *x)
{
    jbox_free(&x->box);
}

// Called after BoxTest::SetUp, because jbox_initclass relies on the box layer started there. The
// class then stays registered for later tests.
void register_text_class()
{
    if (s_text)
        return;
    s_text = class_new("kivgeomtextbox", kivtest::M(text_new), kivtest::M(text_free),
                       sizeof(TestBox), nullptr, A_GIMME, 0);
    s_text->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(s_text, kTextClassFlags);
    class_register(gensym("box"), s_text);
}

// Callers pass .data() of the temporary straight into a call. The vector lives until that full
// statement ends, so the pointer must not be kept beyond it.
std::vector<atom> nums(std::initializer_list<double> values)
{
    std::vector<atom> out;
    for (double v : values)
        out.push_back(kivtest::atoms::F(v));
    return out;
}

// Compares whole rows, message and identifier together, so "patching_rect A" does not count
// notices about another box.
long count_rows(const FakeView *v, const std::string &row)
{
    return std::count(v->rows->begin(), v->rows->end(), row);
}

_jrect rect_of(_jbox *b, const char *which)
{
    // Starts from -1 because jbox_getrect leaves the rectangle alone when it refuses the selector.
    // A misspelt name then shows up as -1 and not as a plausible size.
    _jrect r{-1, -1, -1, -1};
    jbox_getrect(b, gensym(which), &r);
    return r;
}

class BoxGeometryTest : public BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        register_text_class();
    }
    void TearDown() override
    {
        // The ratio belongs to the application and not to a box, so it is put back here, where a
        // failed assertion in the test cannot skip it.
        kiv_appsettings_get()->fixwidthratio = 1.0;
        BoxTest::TearDown();
    }
    // The text goes into the JSON as it is, so it must not contain quotes, backslashes or line
    // breaks. The box sits at 10, 20, which the width tests use to check that only the size moves.
    _jbox *text_box(const char *text, double w, double h = 20, const char *id = "T")
    {
        std::string json = std::string(R"({"id":")") + id + R"(","text":")" + text +
                           R"(","patching_rect":[10.0, 20.0, )" + std::to_string(w) + ", " +
                           std::to_string(h) + "]}";
        return make(json.c_str(), nullptr, "kivgeomtextbox");
    }
};

// ------------------------------------------------------------ rectangles

TEST_F(BoxGeometryTest, SizeLimitsApplyOnlyAfterTheFirstPaint)
{
    _jbox *b = make(R"({"id":"A","patching_rect":[0.0, 0.0, 40.0, 40.0]})");
    ASSERT_NE(b, nullptr);
    // The flag is set from creation, which is why the 5 x 5 size below is taken unchanged through
    // the attribute.
    EXPECT_TRUE(b->b_state & JBOX_STATE_NOSIZELIMITS);
    EXPECT_EQ(object_attr_setvalueof(&b->b_ob, gensym("patching_rect"), 4,
                                     nums({1.0, 2.0, 5.0, 5.0}).data()),
              0);
    _jrect r = rect_of(b, "patching_rect");
    EXPECT_EQ(r.width, 5);
    EXPECT_EQ(r.height, 5);

    jbox_firstpaint(b);
    EXPECT_FALSE(b->b_state & JBOX_STATE_NOSIZELIMITS);
    r = rect_of(b, "patching_rect"); // the first paint applied the limits
    EXPECT_EQ(r.width, 10);
    EXPECT_EQ(r.height, 10);
    // The same 5 x 5 now comes out as 10 x 10, while the position is stored as given.
    EXPECT_EQ(jbox_setrect(b, gensym("patching_rect"), 3, 4, 5, 5), 0);
    r = rect_of(b, "patching_rect");
    EXPECT_EQ(r.x, 3);
    EXPECT_EQ(r.y, 4);
    EXPECT_EQ(r.width, 10);
    EXPECT_EQ(r.height, 10);
    // The presentation rectangle has the same limits.
    jbox_setpresentation(b, 1);
    // Each side is limited by itself: the width 2 is raised to 10 and the height 30 stays.
    EXPECT_EQ(jbox_setrect(b, gensym("presentation_rect"), 0, 0, 2, 30), 0);
    r = rect_of(b, "presentation_rect");
    EXPECT_EQ(r.width, 10);
    EXPECT_EQ(r.height, 30);
}

// Only the two rectangle names are accepted. Anything else, a null box or an empty atom list must
// be refused without changing the box or telling a view.
TEST_F(BoxGeometryTest, OtherSelectorsDoNothing)
{
    _jbox *b = make(R"({"id":"A","patching_rect":[1.0, 2.0, 40.0, 50.0]})");
    FakeView *v = view(patcher_, true);
    // Filled with 9 to show that a refused read leaves the caller's rectangle as it was.
    _jrect r{9, 9, 9, 9};
    EXPECT_EQ(jbox_setrect(b, gensym("rect"), 0, 0, 1, 1), -1);
    EXPECT_EQ(jbox_setrect(b, nullptr, 0, 0, 1, 1), -1);
    EXPECT_EQ(jbox_setrect(nullptr, gensym("patching_rect"), 0, 0, 1, 1), -1);
    // The trailing colon makes this a different symbol, so names are matched whole.
    EXPECT_EQ(jbox_getrect(b, gensym("patching_rect:"), &r), -1);
    EXPECT_EQ(r.x, 9);
    EXPECT_EQ(jbox_intersectspt(b, gensym("rect"), 5, 5), 0);
    _jrect probe{0, 0, 100, 100};
    EXPECT_EQ(jbox_intersectsrect(b, gensym("rect"), &probe), 0);
    EXPECT_EQ(jbox_setrect_fromatoms(b, gensym("patching_rect"), 0, nullptr), -1);
    EXPECT_TRUE(v->rows->empty());
    EXPECT_EQ(rect_of(b, "patching_rect").width, 40);
}

TEST_F(BoxGeometryTest, SettingTheSameRectangleTwiceTellsTheViewsOnce)
{
    _jbox *b = make(R"({"id":"A","patching_rect":[0.0, 0.0, 40.0, 40.0]})");
    // Made after the box, so no notice from the box's creation is recorded.
    FakeView *v = view(patcher_, true);
    ASSERT_EQ(jbox_setrect(b, gensym("patching_rect"), 5, 6, 70, 80), 0);
    ASSERT_EQ(jbox_setrect(b, gensym("patching_rect"), 5, 6, 70, 80), 0);
    EXPECT_EQ(count_rows(v, "patching_rect A"), 1);
    // Through the attribute and with only some atoms the same holds.
    object_attr_setvalueof(&b->b_ob, gensym("patching_rect"), 2,
                           nums({5.0, 6.0}).data());
    // Missing atoms keep their present values: 5 alone still means 5, 6, 70, 80, which is no
    // change and so brings no notice.
    EXPECT_EQ(jbox_setrect_fromatoms(b, gensym("patching_rect"), 1, nums({5.0}).data()),
              0);
    EXPECT_EQ(count_rows(v, "patching_rect A"), 1);
    // Three atoms change x and the width, and the height 80 is carried over. That is one change
    // and one more notice.
    EXPECT_EQ(jbox_setrect_fromatoms(b, gensym("patching_rect"), 3,
                                     nums({7.0, 6.0, 71.0}).data()),
              0);
    EXPECT_EQ(count_rows(v, "patching_rect A"), 2);
    _jrect r = rect_of(b, "patching_rect");
    EXPECT_EQ(r.x, 7);
    EXPECT_EQ(r.width, 71);
    EXPECT_EQ(r.height, 80);
}

// The box covers x from 10 to 40 and y from 20 to 60. Its left and top edges belong to it, its
// right and bottom edges do not, so neighbouring boxes never both claim a point.
TEST_F(BoxGeometryTest, PointAndRectangleTests)
{
    _jbox *b = make(R"({"id":"A","patching_rect":[10.0, 20.0, 30.0, 40.0]})");
    struct Case {
        double x, y;
        long in;
    } points[] = {{10, 20, 1}, {39.9, 59.9, 1}, {40, 30, 0}, {20, 60, 0}, {9.9, 30, 0}};
    for (const Case &c : points) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        EXPECT_EQ(jbox_intersectspt(b, gensym("patching_rect"), c.x, c.y), c.in);
    }
    // The first begins exactly at the right edge, x = 40, and shares no area. The second overlaps
    // by one unit in each direction. The third lies inside but has no size, so it does not count.
    _jrect touching{40, 20, 10, 10}, overlapping{39, 59, 10, 10}, empty{15, 25, 0, 0};
    EXPECT_EQ(jbox_intersectsrect(b, gensym("patching_rect"), &touching), 0);
    EXPECT_EQ(jbox_intersectsrect(b, gensym("patching_rect"), &overlapping), 1);
    EXPECT_EQ(jbox_intersectsrect(b, gensym("patching_rect"), &empty), 0);
}

TEST_F(BoxGeometryTest, PresentationOnCopiesThePatchingRectangleAndOffZeroesIt)
{
    _jbox *b = make(R"({"id":"A","patching_rect":[10.0, 20.0, 30.0, 40.0]})");
    FakeView *v = view(patcher_, true);
    // Set through the attribute here and through jbox_setpresentation below; both must copy the
    // rectangle and tell the views once.
    EXPECT_EQ(object_attr_setlong(&b->b_ob, gensym("presentation"), 1), 0);
    _jrect r = rect_of(b, "presentation_rect");
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 20);
    EXPECT_EQ(r.width, 30);
    EXPECT_EQ(r.height, 40);
    EXPECT_EQ(count_rows(v, "presentation A"), 1);
    // Already on: only the flag is stored, nothing is told.
    EXPECT_EQ(jbox_setpresentation(b, 5), 0);
    EXPECT_EQ(count_rows(v, "presentation A"), 1);
    // The 5 is stored as 1: any non-zero value means on.
    EXPECT_EQ(b->b_presentation, 1);
    jbox_setpresentation(b, 0);
    r = rect_of(b, "presentation_rect");
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.height, 0);
    EXPECT_EQ(count_rows(v, "presentation A"), 2);
    // With the limits on, a zero presentation rectangle outside the
    // presentation stays zero.
    jbox_firstpaint(b);
    EXPECT_EQ(rect_of(b, "presentation_rect").width, 0);
    EXPECT_EQ(jbox_setpresentation(nullptr, 1), -1);
}

// Switching presentation on copies the patching rectangle, which would give 10, 20, 30, 40 here.
// The saved rectangle has to win, and its 3 x 4 size survives because no limits apply before the
// first paint.
TEST_F(BoxGeometryTest, LoadedBoxesKeepTheirSavedPresentationRectangle)
{
    _jbox *b = make(R"({"id":"A","patching_rect":[10.0, 20.0, 30.0, 40.0],)"
                    R"("presentation":1,"presentation_rect":[1.0, 2.0, 3.0, 4.0]})");
    _jrect r = rect_of(b, "presentation_rect");
    EXPECT_EQ(r.x, 1);
    EXPECT_EQ(r.width, 3);
    EXPECT_EQ(r.height, 4);
}

// An object atom is handed out through the last argument, and a symbol atom names the rectangle.
// With no symbol the answer is the patching rectangle.
TEST_F(BoxGeometryTest, WhichViewRectangle)
{
    FakeView *v = view(patcher_, true);
    object *got = nullptr;
    EXPECT_EQ(jbox_whichviewrect(nullptr, 0, nullptr, &got), gensym("patching_rect"));
    atom a;
    atom_setobj(&a, &v->ob);
    EXPECT_EQ(jbox_whichviewrect(nullptr, 1, &a, &got), gensym("patching_rect"));
    EXPECT_EQ(got, &v->ob);
    atom_setsym(&a, gensym("presentation_rect"));
    // The output pointer may be null when the caller does not want the view.
    EXPECT_EQ(jbox_whichviewrect(nullptr, 1, &a, nullptr), gensym("presentation_rect"));
    // The symbol comes back unchecked, even when it names no rectangle. The functions that take
    // the selector are the ones that refuse it.
    atom_setsym(&a, gensym("odd\\name:\n"));
    EXPECT_EQ(jbox_whichviewrect(nullptr, 1, &a, nullptr), gensym("odd\\name:\n"));
    atom_setlong(&a, 3);
    EXPECT_EQ(jbox_whichviewrect(nullptr, 1, &a, nullptr), gensym("patching_rect"));
}

// ----------------------------------------------------------------- fonts

TEST_F(BoxGeometryTest, FontSizesBelowTheMinimumAreRaised)
{
    // Zero and negative sizes are raised to 4 like any other small size; 4 itself and fractions
    // above it pass unchanged.
    _jbox *b = make(R"({"id":"A"})");
    struct Case {
        double in, out;
    } cases[] = {{2, 4}, {0, 4}, {-3, 4}, {4, 4}, {9, 9}, {10.5, 10.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(object_attr_setfloat(&b->b_ob, gensym("fontsize"), c.in), 0);
        EXPECT_EQ(b->b_fontsize, c.out);
    }
}

TEST_F(BoxGeometryTest, OlderFilesConvertTheFontSizeThroughTheFontRatio)
{
    // Through the real resolver: "Arial" is Liberation Sans (ratio 1.1172),
    // "Lato" has ratio 1.
    _jbox *b = make(R"({"id":"A","fontname":"Arial"})");
    // Changed after the first box is made, so only the sizes set from here on are converted. For
    // Arial, 9 becomes 12 / 1.1172, about 10.74; for Lato, with ratio 1, it becomes 12.
    patcher_->p_fileversion = 0;
    object_attr_setfloat(&b->b_ob, gensym("fontsize"), 9);
    EXPECT_NEAR(b->b_fontsize, 9 * 1.333333333333 / 1.1172, 1e-3);
    _jbox *lato = make(R"({"id":"B","fontname":"Lato"})");
    object_attr_setfloat(&lato->b_ob, gensym("fontsize"), 9);
    EXPECT_NEAR(lato->b_fontsize, 12, 1e-9);
    // The conversion comes before the minimum.
    object_attr_setfloat(&lato->b_ob, gensym("fontsize"), 2);
    // 2 converts to about 2.67 and is then raised to 4. Raising first would give 4 and then 5.33.
    EXPECT_EQ(lato->b_fontsize, 4);
    object_attr_setfloat(&lato->b_ob, gensym("fontsize"), 3.75);
    // 3.75 is below the minimum but converts to 5, so it must not be raised beforehand.
    EXPECT_NEAR(lato->b_fontsize, 5, 1e-9);
    // The current file version is not converted.
    patcher_->p_fileversion = 1;
    object_attr_setfloat(&b->b_ob, gensym("fontsize"), 9);
    EXPECT_EQ(b->b_fontsize, 9);
}

// At width 54 the margins leave 50, which holds 6 characters of 7.2. "aaa bbb" needs 7, so each
// word has its own line. The line count is what a font change has to preserve, and the width gives
// way.
TEST_F(BoxGeometryTest, FontChangesRefitTextBoxesToTheirLineCounts)
{
    _jbox *b = text_box("aaa bbb ccc", 54);
    FakeView *v = view(patcher_, true);
    jbox_firstpaint(b);
    long lines = 0;
    double ratio = 0;
    jbox_measuretext(b, gensym("patching_rect"), &lines, &ratio);
    ASSERT_EQ(lines, 3);
    // Twice the font: the box keeps 3 lines, its width grows.
    object_attr_setfloat(&b->b_ob, gensym("fontsize"), 24);
    // The ratio output may be null when only the line count is wanted.
    jbox_measuretext(b, gensym("patching_rect"), &lines, nullptr);
    EXPECT_EQ(lines, 3);
    EXPECT_GT(rect_of(b, "patching_rect").width, 54);
    EXPECT_GE(count_rows(v, "fontchanged T"), 1);
}

TEST_F(BoxGeometryTest, APendingMeasurementIsFreedWithTheBox)
{
    // A style change measures the box before it alters the font; a box
    // freed before the font changes must free that measurement too.
    _jbox *b = text_box("aaa bbb ccc", 54);
    jbox_firstpaint(b);
    jbox_premeasuretext(b);
    ASSERT_NE(b->b_measurement, nullptr);
    // Drops earlier posts, so the check below sees only what freeing the box writes to the system
    // log.
    posts_->clear();
    // The box is freed by hand, with the measurement still attached to it.
    object_free(&b->b_ob);
    for (const std::string &line : posts_->syslog())
        EXPECT_EQ(line.find("bad ptr"), std::string::npos) << line;
}

// ------------------------------------------------------------- text boxes

TEST_F(BoxGeometryTest, TextBoxesTakeTheHeightOfTheirTextOnceLimited)
{
    _jbox *b = text_box("aaa bbb ccc", 54, 100);
    EXPECT_EQ(rect_of(b, "patching_rect").height, 100); // as loaded
    jbox_firstpaint(b);
    // Three lines of 15 plus the two margins of 2; the loaded height of 100 is given up.
    EXPECT_EQ(rect_of(b, "patching_rect").height, 49); // 3 lines
    // Narrower than one em: widened to the minimum width.
    jbox_setrect(b, gensym("patching_rect"), 0, 0, 12, 10);
    // The 12 asked for is raised to 16, the minimum for a text box, where a plain box stops at 10.
    EXPECT_EQ(rect_of(b, "patching_rect").width, 16);
}

TEST_F(BoxGeometryTest, GrowbothKeepsTheHeightItIsGiven)
{
    // The flag is reset straight after the box is made, or later boxes would inherit it.
    g_next_flags = kGrowBothFlag;
    _jbox *b = text_box("aaa bbb ccc", 54, 100);
    g_next_flags = 0;
    jbox_firstpaint(b);
    // At 200 wide the text fits on one line and would need a height of only 19, yet 77 is kept.
    EXPECT_EQ(jbox_setrect(b, gensym("patching_rect"), 0, 0, 200, 77), 0);
    _jrect r = rect_of(b, "patching_rect");
    EXPECT_EQ(r.width, 200);
    EXPECT_EQ(r.height, 77);
}

// The width is that of the longest line plus the margins, rounded up, plus 2. For "ab" that is
// 14.4 + 4 = 18.4, so 19 + 2 = 21. For the 16 words it is 79 x 7.2 + 4 = 572.8, so 573 + 2. The
// remaining 4 words make a second line, hence the height 34.
TEST_F(BoxGeometryTest, FixWidthWrapsAt600WithoutAView)
{
    const std::string text(100, 'a');
    std::string words;
    for (int i = 0; i < 20; i++)
        words += i ? " aaaa" : "aaaa";
    struct Case {
        const char *what;
        std::string text;
        double width, height;
    } cases[] = {
        // A word longer than a line stays whole: 724 + 2.
        {"one word stays whole", text, 726, 19},
        // 82 characters fit 596 px: 16 words (79 characters) a line.
        {"words wrap at 600", words, 573 + 2, 34},
        {"a short text", "ab", 19 + 2, 19},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        _jbox *b = text_box(c.text.c_str(), 30, 20, "F");
        // Sent as a message by name, which also checks that the class answers to it; the tests
        // below call the function directly.
        object_method_typed(&b->b_ob, gensym("bfixwidth"), 0, nullptr, nullptr);
        _jrect r = rect_of(b, "patching_rect");
        EXPECT_DOUBLE_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        // Fitting changes the size only, so the position from text_box must remain.
        EXPECT_EQ(r.x, 10);
        EXPECT_EQ(r.y, 20);
        object_free(b);
    }
}

TEST_F(BoxGeometryTest, FixWidthIsNeverNarrowerThanTheInletsNeedAndTakesTheRatio)
{
    // By its text alone the box would be 21 wide, well below what four inlets need, so the inlets
    // decide the width.
    _jbox *b = text_box("ab", 30);
    for (int i = 0; i < 4; i++)
        inlet_append(&b->b_ob, &b->b_ob, nullptr, nullptr);
    const double io = jbox_iowidth(b); // 4 x 7 + 12 + 3 x 3.5
    ASSERT_EQ(io, 50.5);
    jbox_bfixwidth(b, gensym("bfixwidth"), 0, nullptr);
    EXPECT_EQ(rect_of(b, "patching_rect").width, io);
    kiv_appsettings_get()->fixwidthratio = 2.0;
    jbox_bfixwidth(b, gensym("bfixwidth"), 0, nullptr);
    // The ratio multiplies the width after the inlets have been allowed for: 2 x 50.5 = 101.
    // TearDown puts the ratio back.
    EXPECT_EQ(rect_of(b, "patching_rect").width, 2 * io);
}

TEST_F(BoxGeometryTest, FixWidthLeavesEmptyTextsAndHiddenPresentationsAlone)
{
    _jbox *empty = text_box("", 30, 20, "E");
    FakeView *v = view(patcher_, true);
    // A null message symbol is accepted, so the function does not depend on the name it was called
    // by.
    jbox_bfixwidth(empty, nullptr, 0, nullptr);
    EXPECT_EQ(rect_of(empty, "patching_rect").width, 30);
    _jbox *b = text_box("abc", 30, 20, "P");
    atom a;
    atom_setsym(&a, gensym("presentation_rect"));
    // The box is not in the presentation, so its presentation rectangle is zero and must not be
    // given a size.
    jbox_bfixwidth(b, nullptr, 1, &a);
    EXPECT_EQ(rect_of(b, "presentation_rect").width, 0);
    EXPECT_EQ(count_rows(v, "textchanged P"), 0);
    // Without an atom the patching rectangle is meant, and the view hears of it once.
    jbox_bfixwidth(b, nullptr, 0, nullptr);
    EXPECT_EQ(count_rows(v, "textchanged P"), 1);
    // A box without a text field ignores it.
    _jbox *plain = make(R"({"id":"Q","patching_rect":[0.0, 0.0, 30.0, 30.0]})");
    jbox_bfixwidth(plain, nullptr, 0, nullptr);
    EXPECT_EQ(rect_of(plain, "patching_rect").width, 30);
}

// The results follow from 7.2 per character and margins of 4. Seven characters need 54.4, so
// stepping down from 200 the first width that breaks "aaa bbb" is 54. Eleven need 83.2, so
// stepping up from 54 the first that holds them is 84. Ten need exactly 76.
TEST_F(BoxGeometryTest, RelineSearchesAWidthInStepsOf2)
{
    struct Case {
        const char *what;
        const char *text;
        double width;
        long lines;
        double newwidth, newheight;
        long textchanged;
    } cases[] = {
        // 1 line of 11 characters: narrower until 3 lines fit (6 a line).
        {"narrower to 3 lines", "aaa bbb ccc", 200, 3, 54, 49, 1},
        // 3 lines: wider until one line holds the 11 characters.
        {"wider to 1 line", "aaa bbb ccc", 54, 1, 84, 19, 1},
        // One word never takes 3 lines: the search runs below the minimum
        // width and then gives the starting width back.
        {"one word restores the width", "word", 100, 3, 100, 19, 1},
        // Already there; a text needing more width widens to it.
        {"already 1 line", "ab", 100, 1, 100, 20, 0},
        {"one long word widens", "abcdefghij", 30, 1, 76, 20, 0},
        // lines 0: only 2-line texts try 1.2 times the width.
        {"0 on 2 lines widens", "aaaaa bbbbb", 70, 0, 84, 20, 0},
        {"0 on 2 lines still 2 lines", "aaaaa bbbbb", 50, 0, 50, 20, 0},
        {"0 on 3 lines does nothing", "aaa bbb ccc", 54, 0, 54, 20, 0},
    };
    FakeView *v = view(patcher_, true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        _jbox *b = text_box(c.text, c.width, 20, "R");
        // Making the box may leave rows of its own, so the list is emptied just before the call
        // under test. The view is shared by the cases.
        v->rows->clear();
        jbox_reline(b, gensym("patching_rect"), c.lines);
        _jrect r = rect_of(b, "patching_rect");
        EXPECT_DOUBLE_EQ(r.width, c.newwidth);
        // A search that runs sets the height to fit the lines, such as 49 for three. Where
        // textchanged is 0 the given height of 20 stays, even if the width grew.
        EXPECT_EQ(r.height, c.newheight);
        EXPECT_EQ(count_rows(v, "textchanged R"), c.textchanged);
        object_free(b);
    }
}

// A box holding a long text is re-lined when it is first painted. Stepping
// 2 pixels at a time laid the whole text out once a step, up to 550 times,
// and a box of a few hundred thousand characters kept Kiv busy for
// minutes; the same widths are now found with a handful of layouts.
TEST_F(BoxGeometryTest, RelineFindsTheWidthOfALongTextWithFewLayouts)
{
    // Static because the metrics are plain function pointers: the lambda may capture nothing, yet
    // it has to reach the counter and the real measuring function.
    static long s_layouts;
    static t_textfield_metrics s_fixed;
    s_fixed = fixed_metrics();
    const t_textfield_metrics counting{
        [](t_jfont *font, const char *utf8, double wrap, long ws, double *w, double *h,
           long *lines) {
            s_layouts++;
            s_fixed.measure(font, utf8, wrap, ws, w, h, lines);
        },
        s_fixed.em};
    // Replaces the metrics SetUp installed. TearDown resets them, so the test need not.
    textfield_set_metrics(&counting);
    // Gives count words of four characters with blanks between them, 5 x count - 1 characters in
    // all: 24 for 5 words and 99 for 20.
    auto words = [](int count) {
        std::string text = "abcd";
        for (int i = 1; i < count; i++)
            text += " abcd";
        return text;
    };
    struct Case {
        const char *what;
        std::string text;
        double width;
        long lines;
        double newwidth, newheight;
    } cases[] = {
        // 5 lines of 20 words need 99 characters (7.2 each) inside the
        // margins: 716.8, the first step past it 718.
        {"wider to 5 lines", words(100), 100, 5, 718, 5 * 15 + 4},
        // One line is never reached below 1200: the width is given back and
        // the height is the one at 1200 (166 characters, 33 words a line).
        {"never 1 line", words(400), 100, 1, 100, 13 * 15 + 4},
        // Narrower to 20 lines of 5 words: 6 words need 29 characters, 208.8.
        {"narrower to 20 lines", words(100), 700, 20, 212, 20 * 15 + 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        _jbox *b = text_box(c.text.c_str(), c.width, 20, "L");
        // Set to 0 after the box is made, so layouts done during creation are not charged to the
        // search.
        s_layouts = 0;
        jbox_reline(b, gensym("patching_rect"), c.lines);
        const _jrect r = rect_of(b, "patching_rect");
        EXPECT_DOUBLE_EQ(r.width, c.newwidth);
        EXPECT_EQ(r.height, c.newheight);
        // Going from 100 to 718 in steps of 2 would take 309 layouts. The bound proves that the
        // search skips widths, while the widths expected above remain those of the stepwise
        // search.
        EXPECT_LE(s_layouts, 16);
        object_free(b);
    }
}

TEST_F(BoxGeometryTest, RelineIgnoresOtherSelectorsAndEllipsisFields)
{
    _jbox *b = text_box("aaa bbb ccc", 200);
    jbox_reline(b, gensym("rect"), 3);
    EXPECT_EQ(rect_of(b, "patching_rect").width, 200);
    // From here on the same call that would narrow the box to 54 must leave it at 200.
    object_attr_setlong(b->b_textfield, gensym("useellipsis"), 1);
    jbox_reline(b, gensym("patching_rect"), 3);
    EXPECT_EQ(rect_of(b, "patching_rect").width, 200);
    _jbox *plain = make(R"({"id":"Q","patching_rect":[0.0, 0.0, 30.0, 30.0]})");
    jbox_reline(plain, gensym("patching_rect"), 3);
    // Set to 7 so that the zeros below are known to have been written: a box without a text field
    // reports no lines and no ratio, and does not leave the outputs untouched.
    long lines = 7;
    double ratio = 7;
    jbox_measuretext(plain, gensym("patching_rect"), &lines, &ratio);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(ratio, 0);
}

TEST_F(BoxGeometryTest, FirstPaintFitsTheWidthAsTheSavedTextInfoSays)
{
    _jbox *b = make(R"({"id":"T","text":"abc","fixwidth":1,)"
                    R"("patching_rect":[0.0, 0.0, 300.0, 20.0]})",
                    nullptr, "kivgeomtextbox");
    // The saved layout is still waiting at this point. The paint uses it and removes it, as the
    // second lookup shows.
    ASSERT_NE(object_attr_get(&b->b_ob, gensym("boxtextinfo")), nullptr);
    jbox_firstpaint(b);
    EXPECT_EQ(object_attr_get(&b->b_ob, gensym("boxtextinfo")), nullptr);
    // Three characters are 21.6 wide, with margins 25.6, rounded up to 26, and 2 more as for
    // bfixwidth.
    EXPECT_EQ(rect_of(b, "patching_rect").width, 26 + 2);
    EXPECT_EQ(rect_of(b, "patching_rect").height, 19);
}

// The saved layout waits beside the box until its first paint; its hidden
// attribute is made only when asked for first, and answers as the box had
// always held it. Either way the paint applies it and the save is the same.
TEST_F(BoxGeometryTest, SavedTextLayoutAnswersAsAnAttributeUntilTheFirstPaint)
{
    // The values are the fixed-width switch, the line count and the presentation line count, which
    // are 0, 1 and 1 where the keys are absent. Asking for 3 lines leaves the width at 300, since
    // "abc" is one word and cannot be broken.
    struct Case {
        const char *keys;
        bool ask_first;
        std::vector<long> values;
        double width_after_paint;
    };
    const Case cases[] = {
        {R"("fixwidth":1,)", true, {1, 1, 1}, 28},
        {R"("fixwidth":1,)", false, {1, 1, 1}, 28},
        {"", true, {0, 1, 1}, 300},
        {"", false, {0, 1, 1}, 300},
        {R"("linecount":3,"presentation_linecount":2,)", true, {0, 3, 2}, 300},
        {R"("linecount":3,"presentation_linecount":2,)", false, {0, 3, 2}, 300},
    };
    symbol *info = gensym("boxtextinfo");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keys) + (c.ask_first ? " asked first" : " painted first"));
        const std::string json = std::string(R"({"id":"T","text":"abc",)") + c.keys +
                                 R"("patching_rect":[0.0, 0.0, 300.0, 20.0]})";
        _jbox *b = make(json.c_str(), nullptr, "kivgeomtextbox");
        // Taken before anything asks for the attribute, so later saves can be compared with the
        // untouched state.
        const std::string before = to_json(save(b));
        // Counts how often the name is listed: once while the layout waits, whether or not the
        // attribute exists yet, and not at all after the paint. The array of names is the caller's
        // to free.
        auto listed = [&] {
            long n = 0;
            symbol **names = nullptr;
            object_attr_getnames(&b->b_ob, &n, &names);
            const long found = std::count(names, names + n, info);
            sysmem_freeptr(names);
            return found;
        };
        EXPECT_EQ(listed(), 1);
        if (c.ask_first) {
            object *attr = object_attr_get(&b->b_ob, info);
            ASSERT_NE(attr, nullptr);
            long ac = 0;
            atom *av = nullptr;
            // With a null pointer and a count of 0 passed in, the call allocates the atoms, and
            // they are freed below.
            ASSERT_EQ(object_attr_getvalueof(&b->b_ob, info, &ac, &av), 0);
            std::vector<long> got;
            for (long i = 0; i < ac; i++)
                got.push_back(static_cast<long>(atom_getlong(av + i)));
            sysmem_freeptr(av);
            EXPECT_EQ(got, c.values);
            // Present but hidden: it is marked invisible and closed to the user, and it must not
            // alter the saved text.
            EXPECT_EQ(object_attr_getlong(attr, gensym("invisible")), 1);
            EXPECT_EQ(object_attr_usercanget(&b->b_ob, info), 0);
            EXPECT_EQ(to_json(save(b)), before) << "the attribute is not saved";
        } else {
            EXPECT_EQ(to_json(save(b)), before);
            // Receives the name of an attribute that is promised but not yet made. Looking it up
            // with object_attr_get would create it and spoil the check.
            symbol *put_off = nullptr;
            kiv::obex_own_attributes(&b->b_ob, nullptr, &put_off);
            EXPECT_EQ(put_off, info) << "saving and listing do not make it";
        }
        jbox_firstpaint(b);
        EXPECT_EQ(object_attr_get(&b->b_ob, info), nullptr);
        EXPECT_EQ(rect_of(b, "patching_rect").width, c.width_after_paint);
        EXPECT_EQ(listed(), 0);
        // A second paint finds no saved layout and must not fit the box again.
        jbox_firstpaint(b);
        EXPECT_EQ(rect_of(b, "patching_rect").width, c.width_after_paint) << "read once";
        object_free(&b->b_ob);
    }
}

TEST_F(BoxGeometryTest, ScalingATextBoxScalesItsFont)
{
    _jbox *b = text_box("aaa bbb ccc", 54, 49);
    jbox_firstpaint(b);
    ASSERT_EQ(rect_of(b, "patching_rect").height, 49);
    // Twice the width and twice the height of the present 54 x 49 box, so the font should go from
    // 12 to 24 and the text should keep its three lines.
    _jrect bigger{10, 20, 108, 98};
    jbox_setrect_scalefontsize(b, gensym("patching_rect"), &bigger);
    EXPECT_EQ(b->b_fontsize, 24);
    long lines = 0;
    jbox_measuretext(b, gensym("patching_rect"), &lines, nullptr);
    EXPECT_EQ(lines, 3);
}

TEST_F(BoxGeometryTest, TheTextBufferReachesTheTextFieldUnderEachGuard)
{
    g_next_flags = 0x4000; // the box keeps its text as atoms
    _jbox *b = text_box("one 2", 100);
    g_next_flags = 0;
    ASSERT_NE(b->b_text, nullptr);
    // Asks the field itself for its text, so the checks see what reached it and not what the box
    // holds. A null pointer is read as an empty text.
    auto text = [&] {
        const char *t = nullptr;
        long len = 0;
        object_method(b->b_textfield, gensym("gettextptr"), &t, &len);
        return std::string(t ? t : "");
    };
    EXPECT_EQ(text(), "one 2");
    kiv_mutex mutex = nullptr;
    ASSERT_EQ(systhread_mutex_new(&mutex, 0), 0);
    // The three ways to call it: no lock, a lock without a mutex of the caller's, and a lock with
    // one.
    const std::vector<std::pair<long, kiv_mutex>> guards = {{0, nullptr}, {1, nullptr},
                                                            {1, mutex}};
    long n = 0;
    for (const auto &[lock, m] : guards) {
        SCOPED_TRACE(n);
        // The test replaces the buffer, so it frees the old one first. The new one belongs to the
        // box from then on.
        atombuf_free(static_cast<atombuf *>(b->b_text));
        // The number rises with each pass, so text left over from the previous pass would fail the
        // comparison.
        std::vector<atom> atoms = {kivtest::atoms::S("odd:name"), kivtest::atoms::L(++n)};
        b->b_text = atombuf_new(static_cast<long>(atoms.size()), atoms.data());
        jbox_updatetextfield_lock(b, lock, m);
        EXPECT_EQ(text(), "odd:name " + std::to_string(n));
    }
    // The other entry points run on the same buffer, so the text must still be that of the last
    // pass.
    jbox_updatetextfield(b);
    jbox_updatetextfield_safe(b, 1);
    jbox_updatetextfield_lockmutex(b, mutex);
    EXPECT_EQ(text(), "odd:name 3");
    // Freed only after the last call that takes it.
    systhread_mutex_free(mutex);
    // A box without a text buffer keeps its field's text.
    _jbox *plain = text_box("keep", 100, 20, "K");
    jbox_updatetextfield(plain);
    const char *t = nullptr;
    long len = 0;
    object_method(plain->b_textfield, gensym("gettextptr"), &t, &len);
    EXPECT_STREQ(t, "keep");
}

} // namespace
