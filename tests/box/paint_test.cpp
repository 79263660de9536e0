// How the box layer's boxes look, painted headless into images as a view
// paints them: the object box with its text, placeholders, inlet and outlet
// boxes. Pixels are checked at chosen points and as bounding boxes of
// colours, with a tolerance for anti-aliased edges; no stored images.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "box/box_fixture.h"
#include "box/box_paint.h"
#include "box/jbogus.h"
#include "box/jnewobj.h"
#include "box/paint_canvas.h"
#include "app/interface.h"
#include "files/loader.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_document.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

using btest::BoxTest;
using ptest::Canvas;
using ptest::lightness;
using ptest::near;
using ptest::to_string;

symbol *S(const char *name)
{
    return gensym(name);
}

// The placeholder colour, read from the interface colours at start-up.
_jrgba kBogusBg{}, kBogusBorder{};

class BoxPaintTest : public BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        ASSERT_NE(jnewobj_class(), nullptr);
        ASSERT_EQ(jcolor_getcolor(S("object_bogus_color"), &kBogusBg, &kBogusBorder), 0);
        ASSERT_FALSE(near(kBogusBg, kBogusBorder));
        view_ = &view(patcher_, true)->ob;
    }

    _jbox *newobj(const std::string &text, double w = 80, double h = 22)
    {
        const std::string json = R"({"kivclass": "newobj", "patching_rect": [10.0, 20.0, )" +
                                 std::to_string(w) + ", " + std::to_string(h) +
                                 R"(], "fontname": "Liberation Sans", "fontsize": 12.0, "text": ")" +
                                 text + "\"}";
        _jbox *b = make(json.c_str(), nullptr, "newobj");
        if (b)
            jbox_firstpaint(b);
        return b;
    }

    // Paints the object box as its view does: the box, then its text field
    // at the top-left margin.
    void paint_newobj(Canvas &c, _jbox *b)
    {
        c.paint(0, 0, [&] { object_method(&b->b_ob, S("paint"), c.view()); });
        double m[4] = {0, 0, 0, 0};
        object_attr_getdouble_array(b->b_textfield, S("textmargins"), 4, m);
        c.paint(m[0], m[1], [&] { object_method(b->b_textfield, S("paint"), c.view()); });
    }

    _jrgba colour(object *x, const char *name)
    {
        _jrgba c{};
        EXPECT_EQ(object_attr_getjrgba(x, S(name), &c), 0) << name;
        return c;
    }

    object *view_ = nullptr;
};

// ------------------------------------------------------------ object box

TEST_F(BoxPaintTest, AnObjectBoxShowsItsBackgroundBorderStripsAndText)
{
    _jbox *b = newobj("+ 5");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(jbox_get_bogus(b), 0);
    const _jrgba red{1, 0, 0, 1}, green{0, 0.5, 0, 1}, blue{0, 0, 1, 1};
    object_attr_setjrgba(&b->b_ob, S("bgcolor"), &green);
    object_attr_setjrgba(&b->b_ob, S("color"), &blue);
    object_attr_setjrgba(&b->b_ob, S("textcolor"), &red);
    Canvas c(view_, 80, 22);
    paint_newobj(c, b);
    c.save("newobj_text");
    // Margins 4 all round: strips 4 high at top and bottom, the background
    // between them and right of the text.
    EXPECT_TRUE(near(c.at(40, 1), blue)) << to_string(c.at(40, 1));
    EXPECT_TRUE(near(c.at(40, 3), blue)) << to_string(c.at(40, 3));
    EXPECT_TRUE(near(c.at(40, 20), blue)) << to_string(c.at(40, 20));
    EXPECT_TRUE(near(c.at(40, 4), green)) << to_string(c.at(40, 4));
    EXPECT_TRUE(near(c.at(75, 11), green)) << to_string(c.at(75, 11));
    // The text "+ 5" in its colour, starting at the left margin, one line
    // of 12-high characters.
    const _jrect ink = c.bounds([](const _jrgba &p) { return p.red > 0.6 && p.blue < 0.4; });
    EXPECT_GE(ink.x, 4);
    EXPECT_LE(ink.x, 6);
    EXPECT_GT(ink.width, 12);
    EXPECT_LT(ink.width, 40);
    EXPECT_GE(ink.y, 4);
    EXPECT_LE(ink.y + ink.height, 19);
    EXPECT_GE(ink.height, 7);
}

TEST_F(BoxPaintTest, AnObjectBoxThatMadeNothingTakesThePlaceholderColours)
{
    _jbox *b = newobj("kivtestnosuchclass 1 2", 160);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(jbox_get_bogus(b), 1);
    Canvas c(view_, 160, 22);
    paint_newobj(c, b);
    c.save("newobj_bogus");
    EXPECT_TRUE(near(c.at(150, 1), kBogusBorder)) << to_string(c.at(150, 1));
    EXPECT_TRUE(near(c.at(150, 20), kBogusBorder)) << to_string(c.at(150, 20));
    EXPECT_TRUE(near(c.at(155, 11), kBogusBg)) << to_string(c.at(155, 11));
    // Its broken text is still shown, in neither placeholder colour.
    EXPECT_GT(c.count([](const _jrgba &p) {
        return !near(p, kBogusBg, 0.15) && !near(p, kBogusBorder, 0.15);
    }),
              20);
}

TEST_F(BoxPaintTest, AnEmptyObjectBoxIsNotDrawnAsAPlaceholder)
{
    _jbox *b = newobj("");
    ASSERT_NE(b, nullptr);
    const _jrgba bg = colour(&b->b_ob, "bgcolor");
    ASSERT_FALSE(near(bg, kBogusBg));
    Canvas c(view_, 80, 22);
    paint_newobj(c, b);
    EXPECT_TRUE(near(c.at(40, 11), bg)) << to_string(c.at(40, 11));
}

TEST_F(BoxPaintTest, TallObjectBoxesDrawTheirStripsOneUnitNarrowerThanTheMargin)
{
    _jbox *b = newobj("+ 5", 80, 30);
    ASSERT_NE(b, nullptr);
    const double m[4] = {4, 6, 4, 6};
    object_attr_setdouble_array(b->b_textfield, S("textmargins"), 4, const_cast<double *>(m));
    const _jrgba green{0, 0.5, 0, 1}, blue{0, 0, 1, 1};
    object_attr_setjrgba(&b->b_ob, S("bgcolor"), &green);
    object_attr_setjrgba(&b->b_ob, S("color"), &blue);
    const long h = static_cast<long>(b->b_patching_rect.height);
    Canvas c(view_, 80, h);
    c.paint(0, 0, [&] { jnewobj_paint(reinterpret_cast<_jnewobj *>(b), c.view()); });
    EXPECT_TRUE(near(c.at(70, 4), blue)) << to_string(c.at(70, 4));
    EXPECT_TRUE(near(c.at(70, 5), green)) << to_string(c.at(70, 5));
    EXPECT_TRUE(near(c.at(70, h - 5), blue)) << to_string(c.at(70, h - 5));
    EXPECT_TRUE(near(c.at(70, h - 6), green)) << to_string(c.at(70, h - 6));
}

TEST_F(BoxPaintTest, NothingIsDrawnOutsideAPaint)
{
    _jbox *b = newobj("+ 5");
    ASSERT_NE(b, nullptr);
    Canvas c(view_, 80, 22);
    // The view has no current context: the paint draws nothing.
    jnewobj_paint(reinterpret_cast<_jnewobj *>(b), view_);
    object_method(b->b_textfield, S("paint"), view_);
    EXPECT_EQ(c.count([](const _jrgba &p) { return !near(p, {1, 1, 1, 1}); }), 0);
}

// ------------------------------------------- colours of newer-format files

// A patcher file with one object box "+ 5"; appversion is the file's
// "appversion" entry (none when empty) and extra more patcher entries.
std::string colour_file(const std::string &appversion, const std::string &extra)
{
    return std::string(R"({"patcher": {)") + appversion + extra +
           R"("rect": [0.0, 0.0, 400.0, 300.0], "boxes": [{"box": {"kivclass": "newobj",
           "id": "obj-1", "patching_rect": [10.0, 20.0, 80.0, 22.0],
           "fontname": "Liberation Sans", "fontsize": 12.0, "text": "+ 5"}}], "lines": []}})";
}

// Pixels of the box's inside (between the strips, left of where the
// background shows alone) closer to the text colour than to the
// background.
long ink_pixels(const Canvas &c, const _jrgba &ink, const _jrgba &bg)
{
    auto dist = [](const _jrgba &a, const _jrgba &b) {
        return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
    };
    long n = 0;
    for (long y = 5; y < 17; y++)
        for (long x = 4; x < 40; x++)
            if (dist(c.at(x, y), ink) < 0.5 * dist(c.at(x, y), bg))
                n++;
    return n;
}

// Object boxes show in the style's colours, light text on the dark object
// background, in a new patcher and in files of every format: a box of an
// older file without colours of its own looks like one typed in, and
// saving it writes no colours it did not have.
TEST_F(BoxPaintTest, ObjectBoxTextIsReadableOnItsBackgroundInEveryFormat)
{
    const _jrgba dark{74 / 255.0, 79 / 255.0, 77 / 255.0, 1};
    const _jrgba light{235 / 255.0, 234 / 255.0, 238 / 255.0, 1};
    const std::string modern = R"("appversion": {"major": 1, "minor": 0, "revision": 0,
        "architecture": "x64", "modernui": 1}, )";
    const std::string older = R"("appversion": {"major": 1, "minor": 0, "revision": 0,
        "architecture": "x64"}, )";
    // The patcher's locked background is a different thing from the
    // object background its boxes inherit.
    const std::string locked = R"("bgcolor": [0.9, 0.9, 0.9, 1.0], )";
    struct Case {
        const char *name;
        std::string file; // empty: a new box in a new patcher
        _jrgba bg, text;
        bool saves_colours; // the box writes its own "bgcolor" and "textcolor"
    };
    const Case cases[] = {
        {"new box in a new patcher", "", dark, light, false},
        {"newer-format file", colour_file(modern, ""), dark, light, false},
        {"newer-format file with a locked background", colour_file(modern, locked), dark, light,
         false},
        {"older-format file", colour_file(older, ""), dark, light, false},
        {"file without appversion", colour_file("", locked), dark, light, false},
    };
    const std::string folder = kivtest::sandbox() + "/boxcolours";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const pathid path = kivtest::register_path(folder);
    ASSERT_NE(path, 0);
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string name = "colours" + std::to_string(++n);
        _jpatcher *p = patcher_;
        _jbox *b = nullptr;
        if (k.file.empty()) {
            b = newobj("+ 5");
        } else {
            std::ofstream(folder + "/" + name + ".kivpat", std::ios::binary) << k.file;
            p = reinterpret_cast<_jpatcher *>(fileload((name + ".kivpat").c_str(), path));
            ASSERT_NE(p, nullptr);
            keep(p);
            b = jpatcher_getboxfromid(p, gensym("obj-1"));
            ASSERT_NE(b, nullptr);
            jbox_firstpaint(b);
        }
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(jbox_get_bogus(b), 0);
        const _jrgba bg = colour(&b->b_ob, "bgcolor"), ink = colour(&b->b_ob, "textcolor");
        EXPECT_TRUE(near(bg, k.bg)) << to_string(bg);
        EXPECT_TRUE(near(ink, k.text)) << to_string(ink);
        EXPECT_GT(std::abs(lightness(bg) - lightness(ink)), 0.5) << "unreadable";

        Canvas c(view_, 80, 22);
        paint_newobj(c, b);
        c.save("newobj_colours" + std::to_string(n));
        EXPECT_TRUE(near(c.at(75, 11), k.bg)) << to_string(c.at(75, 11));
        EXPECT_GT(ink_pixels(c, k.text, k.bg), 15) << "the text is not seen";

        // What is saved: the box holds its colours exactly when they are
        // not the style's; saving, loading and saving again gives the same
        // bytes and the same look.
        ASSERT_EQ(jpatcher_saveto(p, nullptr, (name + "a.kivpat").c_str(),
                                  static_cast<short>(path), 0),
                  0);
        const std::string first = kivtest::read_file(folder + "/" + name + "a.kivpat");
        _dictionary *own = save(b);
        EXPECT_EQ(dictionary_hasentry(own, gensym("bgcolor")) != 0, k.saves_colours);
        EXPECT_EQ(dictionary_hasentry(own, gensym("textcolor")) != 0, k.saves_colours);
        auto *again = reinterpret_cast<_jpatcher *>(fileload((name + "a.kivpat").c_str(), path));
        ASSERT_NE(again, nullptr);
        keep(again);
        _jbox *b2 = jpatcher_getboxfromid(again, gensym("obj-1"));
        ASSERT_NE(b2, nullptr);
        EXPECT_TRUE(near(colour(&b2->b_ob, "bgcolor"), k.bg));
        EXPECT_TRUE(near(colour(&b2->b_ob, "textcolor"), k.text));
        ASSERT_EQ(jpatcher_saveto(again, nullptr, (name + "b.kivpat").c_str(),
                                  static_cast<short>(path), 0),
                  0);
        EXPECT_EQ(kivtest::read_file(folder + "/" + name + "b.kivpat"), first);
    }
}

// ----------------------------------------------------------- placeholders

// Pixels of the placeholder's grey label (the hatching and outline are
// lighter).
bool label_ink(const _jrgba &p)
{
    return lightness(p) < 0.55;
}

TEST_F(BoxPaintTest, AnInterfacePlaceholderIsHatchedWithItsClassName)
{
    struct Case {
        const char *name;
        double width;
        bool labelled;
    };
    const Case cases[] = {
        {"wide enough", 200, true},
        {"too narrow for size 10", 40, false},
    };
    for (const Case &k : cases) {
        const std::string json = R"({"kivclass": "juibogus", "realclass": "kivtestmissingdial",
            "patching_rect": [0.0, 0.0, )" + std::to_string(k.width) +
                                 ", 40.0]}";
        _jbox *b = make(json.c_str(), nullptr, "juibogus");
        ASSERT_NE(b, nullptr) << k.name;
        Canvas c(view_, static_cast<long>(k.width), 40);
        c.paint(0, 0, [&] { object_method(&b->b_ob, S("paint"), c.view()); });
        c.save(std::string("juibogus_") + std::to_string(long(k.width)));
        // The grey outline, and hatching in the placeholder colour.
        // (The outline's line lies half outside the box.)
        const _jrgba edge = c.at(long(k.width) / 2, 0);
        EXPECT_LT(lightness(edge), 0.95) << k.name << to_string(edge);
        EXPECT_GT(c.count([](const _jrgba &p) { return p.red > p.green + 0.08; }), 50) << k.name;
        const _jrect ink = c.bounds(label_ink);
        if (k.labelled) {
            // Left and top at the 0.1 inset.
            EXPECT_GE(ink.x, 0.1 * k.width - 1) << k.name;
            EXPECT_LE(ink.x, 0.1 * k.width + 3) << k.name;
            EXPECT_GE(ink.y, 4 - 1) << k.name;
            EXPECT_GT(ink.width, 50) << k.name;
        } else {
            EXPECT_EQ(ink.width, 0) << k.name;
        }
    }
}

TEST_F(BoxPaintTest, TextIsFittedAtTheLargestSizeThatFits)
{
    struct Case {
        const char *name;
        _jrect rect;
        double smallest, largest;
        double min_height, max_height; // of the ink; 0, 0: nothing drawn
    };
    const Case cases[] = {
        {"roomy: the largest size", {0, 0, 300, 60}, 10, 24, 14, 24},
        {"low: a smaller size", {0, 0, 300, 20}, 10, 24, 6, 14},
        {"no size fits", {0, 0, 30, 10}, 10, 24, 0, 0},
        {"a range the wrong way round", {0, 0, 300, 60}, 24, 10, 0, 0},
    };
    for (const Case &k : cases) {
        Canvas c(view_, 300, 60);
        _jrect r = k.rect;
        _jrgba black{0, 0, 0, 1};
        c.paint(0, 0, [&] {
            jgraphics_textbox(reinterpret_cast<object *>(c.graphics()), "HxH", &r, &black,
                              JGRAPHICS_TEXT_JUSTIFICATION_LEFT | JGRAPHICS_TEXT_JUSTIFICATION_TOP,
                              S("Liberation Sans"), 0, k.smallest, k.largest, 0, 0);
        });
        const _jrect ink = c.bounds([](const _jrgba &p) { return lightness(p) < 0.5; });
        EXPECT_GE(ink.height, k.min_height) << k.name;
        EXPECT_LE(ink.height, k.max_height) << k.name;
    }
}

// ------------------------------------------------- inlet and outlet boxes

TEST_F(BoxPaintTest, InletAndOutletBoxesShowTheirTriangleAndNumber)
{
    const _jrgba white{1, 1, 1, 1}, blue{0, 0, 1, 1}, red{1, 0, 0, 1};
    object_attr_setjrgba(&patcher_->p_ob, S("bgcolor"), &white);
    object_attr_setjrgba(&patcher_->p_ob, S("color"), &blue);
    object_attr_setjrgba(&patcher_->p_ob, S("textcolor_inverse"), &red);
    auto redink = [](const _jrgba &p) { return p.red > 0.6 && p.green < 0.5; };

    struct Case {
        const char *name;
        double size;
        long number;
        long isinlet;
        double label_top, label_bottom; // of the label's area, times the width
    };
    const Case cases[] = {
        {"inlet of a top-level patcher: i", 30, 0, 1, 0.05, 0.55},
        {"inlet 3", 30, 3, 1, 0.05, 0.55},
        {"inlet 12", 30, 12, 1, 0.05, 0.55},
        {"outlet of a top-level patcher: o", 30, 0, 0, 0.45, 0.95},
        {"outlet 2", 30, 2, 0, 0.45, 0.95},
        {"narrower than 14: the triangle only", 13, 1, 1, 0, 0},
    };
    double width_of_i = 0, width_of_3 = 0, width_of_12 = 0;
    for (const Case &k : cases) {
        const std::string json = R"({"patching_rect": [0.0, 0.0, )" + std::to_string(k.size) + ", " +
                                 std::to_string(k.size) + "]}";
        _jbox *b = make(json.c_str());
        ASSERT_NE(b, nullptr) << k.name;
        const long s = static_cast<long>(k.size);
        Canvas c(view_, s, s);
        c.paint(0, 0, [&] { jinoutlet_paint(b, c.view(), k.number, k.isinlet); });
        c.save(std::string("inoutlet_") + std::to_string(k.number) + "_" +
               std::to_string(k.isinlet) + "_" + std::to_string(s));
        // The triangle: inside it in the patcher's colour, white around it.
        const double ty = k.isinlet ? 0.68 : 0.18;
        EXPECT_TRUE(near(c.at(s / 2, long(ty * s)), blue, 0.1)) << k.name;
        EXPECT_TRUE(near(c.at(1, long(ty * s)), white)) << k.name;
        const _jrect tri = c.bounds([](const _jrgba &p) { return p.blue > 0.6 && p.red < 0.4; });
        EXPECT_NEAR(tri.y, (k.isinlet ? 0.6 : 0.1) * k.size, 1.5) << k.name;
        EXPECT_NEAR(tri.y + tri.height, (k.isinlet ? 0.9 : 0.4) * k.size, 1.5) << k.name;
        const _jrect ink = c.bounds(redink);
        if (k.label_bottom == 0) {
            EXPECT_EQ(ink.width, 0) << k.name;
            continue;
        }
        ASSERT_GT(ink.width, 0) << k.name;
        EXPECT_GE(ink.y, k.label_top * k.size - 1) << k.name;
        EXPECT_LE(ink.y + ink.height, k.label_bottom * k.size + 1) << k.name;
        // Centred across the box.
        EXPECT_NEAR(ink.x + ink.width / 2, k.size / 2, 2) << k.name;
        if (k.isinlet && k.number == 0)
            width_of_i = ink.width;
        if (k.isinlet && k.number == 3)
            width_of_3 = ink.width;
        if (k.isinlet && k.number == 12)
            width_of_12 = ink.width;
    }
    // The label is the number: "i", "3" and "12" grow in that order.
    EXPECT_LT(width_of_i, width_of_3);
    EXPECT_LT(width_of_3, width_of_12);
}

} // namespace
