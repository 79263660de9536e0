// Images of a view: selection-only snapshots (only the selection drawn,
// nothing announced or written), zoomed images that leave the view where it
// was, and PNG export (resolution, size refusal, the application's
// "exportimage").
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "support/canvas_items.h"
#include "support/drawing.h"
#include "support/sandbox.h"
#include "support/view_fixture.h"
#include "view/patchercomponent.h"
#include "view/patcherview_image.h"
#include "view/patcherview_internal.h"

namespace {

using namespace kiv::view;

// Symbols are compared by pointer in this file, so names go through gensym to get the one symbol
// that stands for a string.
symbol *S(const char *s) { return gensym(s); }

// A client of the view counting every attribute change it hears of.
struct Client {
    // The object header must stay the first member: object_alloc's result is cast to Client, and
    // &client->ob is what gets attached and freed.
    object ob;
    long modified;
};
// Null until the first SetUp registers the class. It then serves the later tests of the program,
// so the name is registered once.
kivclass *s_client = nullptr;

// Other messages a view sends are let through uncounted, so the count stands for attribute changes
// alone.
void client_notify(Client *x, symbol *, symbol *msg, void *, void *)
{
    if (msg == S("attr_modified"))
        x->modified++;
}

// Texts caught by record_post in place of the normal posting. SetUp empties the list, so a test
// sees its own posts; a null text is kept as an empty string.
std::vector<std::string> g_posts;
void record_post(object *, long, long, const char *text) { g_posts.emplace_back(text ? text : ""); }

class ImageTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        RealViewTest::SetUp();
        kivtest::register_canvas_box();
        if (!s_client) {
            s_client = class_new("kivtestimageclient", nullptr, nullptr, sizeof(Client), nullptr,
                                 0);
            class_addmethod(s_client, kiv::as_method(client_notify), "notify", A_CANT, 0);
            class_register(S("nobox"), s_client);
        }
        // The old hook has to be saved before it is replaced, because TearDown puts this value
        // back for the other tests of the program.
        savedPost_ = g_kiv_hooks.object_poststring;
        g_kiv_hooks.object_poststring = record_post;
        g_posts.clear();
    }
    void TearDown() override
    {
        g_kiv_hooks.object_poststring = savedPost_;
        RealViewTest::TearDown();
    }
    // Whether any pixel of the image inside the canvas rectangle (images
    // at zoom 1 of the canvas from the origin) differs from the background
    // image (grid included).
    static bool drawn(const juce::Image &image, const juce::Image &bg, juce::Rectangle<int> r)
    {
        // The outermost pixel on each side is left out: {10, 10, 40, 20} is searched over x 11 to
        // 48 and y 11 to 28. A rectangle less than three pixels wide or high has nothing to search
        // and answers false.
        for (int y = r.getY() + 1; y < r.getBottom() - 1; y++)
            for (int x = r.getX() + 1; x < r.getRight() - 1; x++)
                if (image.getPixelAt(x, y) != bg.getPixelAt(x, y))
                    return true;
        return false;
    }
    bool posted(const std::string &text)
    {
        for (const auto &p : g_posts)
            if (p.find(text) != std::string::npos)
                return true;
        return false;
    }

    decltype(g_kiv_hooks.object_poststring) savedPost_ = nullptr;
};

TEST_F(ImageTest, ASelectionOnlySnapshotShowsTheSelectionAndChangesNothing)
{
    _jbox *a = kivtest::canvas_box_with_lets(p_, 10, 10, 40, 20, 1, 1);
    _jbox *b = kivtest::canvas_box_with_lets(p_, 10, 100, 40, 20, 1, 1);
    _jbox *c = kivtest::canvas_box_with_lets(p_, 120, 10, 40, 20, 1, 1);
    ASSERT_TRUE(a && b && c);
    // The cord between the selected boxes runs down at the left, the one
    // to the unselected box up to the right, clear of every box.
    ASSERT_TRUE(kivtest::cord_new(p_, a, 0, b, 0));
    ASSERT_TRUE(kivtest::cord_new(p_, a, 0, c, 0));
    // Both rectangles lie between boxes. The first covers y 36 to 94, between a's bottom at 30 and
    // b's top at 100; the second covers x 56 to 114, between a's right edge at 50 and c's left
    // edge at 120. A difference there comes from a cord, not from a box.
    const juce::Rectangle<int> keptCord{4, 36, 20, 58}, droppedCord{56, 8, 58, 26};
    PatcherComponent *component = pc();
    for (bool locked : {false, true}) {
        object_attr_setlong(view_, S("locked"), locked);
        const _jrect area{0, 0, 200, 150};
        // Cleared on each pass, so that the boxes selected by the pass before cannot get into the
        // background image. That image is taken anew because the lock state has changed.
        component->setSelectedBoxes(0, nullptr);
        // Nothing selected: the selection-only image is the background.
        const juce::Image bg = createPatcherSnapshot(*component, &area, true, true);
        atom sel[2];
        atom_setobj(sel, a);
        atom_setobj(sel + 1, b);
        component->setSelectedBoxes(2, sel);
        auto *client = reinterpret_cast<Client *>(object_alloc(s_client));
        client->modified = 0;
        // Attached after the selection is made, so the count of changes covers the snapshots alone
        // and not the selecting.
        ASSERT_EQ(object_attach_byptr_register(&client->ob, view_, S("nobox")), 0);
        const std::vector<object *> before = component->getSelectedBoxes();

        const juce::Image image = createPatcherSnapshot(*component, &area, true, true);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.getWidth(), 200);
        // Selected boxes and their cord are drawn, the rest is not.
        const juce::Image all = createPatcherSnapshot(*component, &area, false, true);
        EXPECT_TRUE(drawn(image, bg, {10, 10, 40, 20})) << locked;
        EXPECT_TRUE(drawn(image, bg, {10, 100, 40, 20})) << locked;
        EXPECT_TRUE(drawn(image, bg, keptCord)) << locked;
        EXPECT_FALSE(drawn(image, bg, {120, 10, 40, 20})) << locked;
        EXPECT_FALSE(drawn(image, bg, droppedCord)) << locked;
        // A control for the check before it: the same rectangle does catch the cord when
        // everything is drawn, so finding nothing there in the selection-only image means
        // something.
        EXPECT_TRUE(drawn(all, bg, droppedCord)) << "the whole image has that cord " << locked;
        EXPECT_EQ(component->getSelectedBoxes(), before) << locked;
        EXPECT_EQ(client->modified, 0) << locked;
        // Had the snapshot left out c by setting its attribute or by hiding components, a leftover
        // of that would show here and in the loop below.
        EXPECT_EQ(object_attr_getlong(&c->b_ob, S("hidden")), 0);
        for (const auto *list : {&component->getBoxComponents(), &component->getCordComponents()})
            for (SelectableComponent *item : *list)
                EXPECT_TRUE(item->isVisible()) << locked;
        object_detach_byptr(&client->ob, view_);
        object_free(&client->ob);
    }
}

TEST_F(ImageTest, AZoomedImageLeavesZoomAndPositionAsTheyWere)
{
    ASSERT_TRUE(kivtest::canvas_box(p_, 300, 300, 40, 20));
    PatcherComponent *component = pc();
    component->getViewport()->setViewPosition(30, 40, 0);
    const int x = component->getViewport()->getViewPositionX();
    // The position is read back instead of assuming 30 and 40, since the viewport may limit what
    // it was asked for.
    const int y = component->getViewport()->getViewPositionY();
    const _jrect r{0, 0, 50, 30};
    // At zoom 2 the 50 units of width become 100 pixels. The surface returned belongs to the
    // caller, which destroys it.
    t_jsurface *s = patcherview_dogetimage_ex(view_, &r, 0, 0, 2.0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(s), 100);
    jgraphics_surface_destroy(s);
    EXPECT_EQ(component->getZoomFactor(), 1.0);
    EXPECT_EQ(component->getViewport()->getViewPositionX(), x);
    EXPECT_EQ(component->getViewport()->getViewPositionY(), y);
}

// The pHYs chunk's pixels per metre on the x axis, or -1.
long png_ppm(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const size_t at = bytes.find("pHYs");
    // Four bytes of chunk name and four of value must be there before they are read.
    if (at == std::string::npos || at + 8 > bytes.size())
        return -1;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + at + 4);
    // The value is stored with its high byte first: 00 00 0F 61 gives 15 * 256 + 97 = 3937.
    // Reading through unsigned char keeps bytes above 127 from turning negative.
    return (long(p[0]) << 24) | (long(p[1]) << 16) | (long(p[2]) << 8) | long(p[3]);
}

TEST_F(ImageTest, ExportAt100DpiRecordsItAndKeepsZoomOnePixels)
{
    ASSERT_TRUE(kivtest::canvas_box(p_, 10, 10, 40, 20));
    const std::string file = kivtest::sandbox() + "/export100.png";
    // A file left by an earlier run would otherwise be able to pass for this export.
    std::filesystem::remove(file);
    const double rect[4] = {0, 0, 64, 32};
    ASSERT_EQ(patcherview_doexportimage(view_, S(file.c_str()), 100, rect), 0);
    const juce::Image image = kivtest::read_png(file);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.getWidth(), 64);
    EXPECT_EQ(image.getHeight(), 32);
    // 100 dots per inch over 0.0254 metres per inch is 3937.007, stored as 3937.
    EXPECT_EQ(png_ppm(file), 3937);
}

TEST_F(ImageTest, AnOversizeExportIsRefusedWithItsSize)
{
    ASSERT_TRUE(kivtest::canvas_box(p_, 10, 10, 40, 20));
    const std::string file = kivtest::sandbox() + "/huge.png";
    std::filesystem::remove(file);
    const double rect[4] = {0, 0, 20000, 4000};
    EXPECT_EQ(patcherview_doexportimage(view_, S(file.c_str()), 300, rect), -1);
    // The size named is the scaled one, four times the rectangle at this resolution: 20000 * 4 =
    // 80000 and 4000 * 4 = 16000.
    EXPECT_TRUE(posted("export image: image too large (80000 x 16000)"));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(pc()->getZoomFactor(), 1.0);
}

TEST_F(ImageTest, AnEmptyPatcherIsNotExported)
{
    const std::string file = kivtest::sandbox() + "/empty.png";
    // No rectangle is given and the patcher has no boxes, so there is nothing to take an area
    // from: the export answers -1 and creates no file.
    EXPECT_EQ(patcherview_doexportimage(view_, S(file.c_str()), 72, nullptr), -1);
    EXPECT_TRUE(posted("export image: nothing to do since patcher is empty"));
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
