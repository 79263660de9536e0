// The colour panel with a real patcher window: a colour picked with no
// well attached changes the selected boxes and cords in one undoable step,
// and a user who selects boxes, opens the panel with Show Colors and
// clicks a swatch sees them change (and Ctrl+Z undo it); the panel's
// preview dragged onto a box colours it.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "app/interface.h"
#include "app/kivobj.h"
#include "app/menubar.h"
#include "app/menudispatch.h"
#include "app/panels.h"
#include "box/box.h"
#include "controls/colorpanel.h"
#include "controls/colourselector.h"
#include "controls/swatches.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "support/canvas_items.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/view_fixture.h"
#include "view/patcherview.h"

namespace {

// Checks that colours leave the panel and land on patcher objects as undoable changes. SetUp
// builds two test boxes, a pair of corded boxes and a focused window; a pick then goes to the
// front window's selection, either as a "colorchanged" message to the panel object or through
// simulated mouse and keys. Results are read back from the objects' attributes, and undo steps are
// counted by the undo manager's top serial number. The swatches, the menu bar and the panel
// outlive a test, so SetUp and TearDown reset or close them.
symbol *S(const char *s)
{
    return gensym(s);
}

// A box with a "color" and a "textcolor" of its own, and the name of the
// one the colour panel should set.
struct ColourBox {
    _jbox box;
    double textcolor[4];
    symbol *colorattrname;
};
// Null until register_colourbox has run; colourbox_new allocates from it, so no box may be made
// before that.
kivclass *s_colourbox = nullptr;

void *colourbox_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<ColourBox *>(object_alloc(s_colourbox));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 0, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    // The default is opaque black, 0 0 0 1. It must be in place before the dictionary is read
    // below, or it would overwrite a "textcolor" given there.
    for (double &v : x->textcolor)
        v = 0;
    x->textcolor[3] = 1;
    x->colorattrname = S("");
    // Entries in the dictionary replace the defaults above, which is how one box gets "textcolor"
    // as its colorattrname while the other keeps the symbol just set.
    attr_dictionary_process(&x->box.b_ob,
                            reinterpret_cast<_dictionary *>(object_dictionaryarg(argc, argv)));
    jbox_ready(&x->box);
    return x;
}

void colourbox_free(ColourBox *x)
{
    // The fields added after the box are plain numbers and a symbol, so nothing else has to be
    // released.
    jbox_free(&x->box);
}

void register_colourbox()
{
    // The fixture calls this for each test, but the class is registered once per run.
    if (s_colourbox)
        return;
    kivclass *c = class_new("kivtestcolourbox", reinterpret_cast<method>(colourbox_new),
                            reinterpret_cast<method>(colourbox_free), long(sizeof(ColourBox)),
                            nullptr, A_GIMME, 0);
    // Goes with object_dictionaryarg in colourbox_new, which expects the box's dictionary among
    // the arguments.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_CLASS_COLOR);
    class_addmethod(c, reinterpret_cast<method>(jbox_notify), "notify", A_CANT, 0);
    // The count of 4 must match the length of the textcolor field, because the attribute reads and
    // writes straight at that offset.
    class_addattr(c, attr_offset_array_new("textcolor", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(ColourBox, textcolor))));
    class_addattr(c, attr_offset_new("colorattrname", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(ColourBox, colorattrname))));
    class_register(S("box"), c);
    s_colourbox = c;
}

std::vector<double> get4(object *o, const char *attr)
{
    // Starts at -1 so that a read which fills in nothing yields a value no test expects as a
    // colour.
    double v[4] = {-1, -1, -1, -1};
    object_attr_getdouble_array(o, S(attr), 4, v);
    return {v[0], v[1], v[2], v[3]};
}

std::vector<double> rgba(const _jrgba &c)
{
    return {c.red, c.green, c.blue, c.alpha};
}

t_kivobject *kivapp()
{
    return static_cast<t_kivobject *>(gensym("kiv")->thing);
}

class ColorPanelWindowTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        RealViewTest::SetUp();
        // The class has to exist before the two colour boxes are made from it below.
        register_colourbox();
        ASSERT_EQ(colorpanel_initclass(), 0);
        // Swatch 8 is compared with its standard colour later, so changes left by another test
        // must go.
        swatches_reset();
        // The menus are read from the interface file once per run; later tests find "editmenu" and
        // skip this.
        if (!jmenu_lookup(S("editmenu")))
            ASSERT_EQ(jmenu_interface_fromfile("kivinterface.json",
                                               kivtest::register_path(KIV_SHIPPED_INTERFACES)),
                      0);
        jm_destroybar(jm_getbar());
        jmenu_startup();
        // Boxes are 50 by 30, so this one has its centre at 125, 115 and the next at 225, 115. The
        // tests click and drop at those canvas points.
        a_ = colourbox(100, 100);
        // This box names "textcolor" as the attribute to set, so a pick should leave its "color"
        // grey.
        b_ = colourbox(200, 100, R"("colorattrname": "textcolor")");
        c_ = kivtest::canvas_box_with_lets(p_, 100, 250, 40, 20, 1, 1);
        d_ = kivtest::canvas_box_with_lets(p_, 100, 350, 40, 20, 1, 1);
        cord_ = kivtest::cord_new(p_, c_, 0, d_, 0);
        ASSERT_TRUE(a_ && b_ && c_ && d_ && cord_);
        const kivtest::WindowView w = kivtest::show_in_window(p_);
        ASSERT_NE(w.view, nullptr);
        ASSERT_TRUE(w.pc && w.pc->isShowing());
        wv_ = w.view;
        wpc_ = w.pc;
        title_ = w.title;
        ASSERT_TRUE(guitest::focus_window(title_, *wpc_->getContentComponent()));
        window_ = reinterpret_cast<_patcherview *>(wv_)->pv_window;
        ASSERT_NE(window_, nullptr);
        // A pick goes to the patcher in the front window, so no test may start until the
        // application reports this window as the front one.
        ASSERT_TRUE(guitest::pump_until([&] { return interface_gettopnonfloatingwindow() == window_; }));
    }
    void TearDown() override
    {
        // TearDown runs even after a skip in SetUp, when none of the things released below were
        // made.
        if (IsSkipped())
            return;
        kiv::app::colorpanel_close();
        guitest::pump_pending();
        jm_destroybar(jm_getbar());
        swatches_reset();
        RealViewTest::TearDown();
    }
    // Makes a colour box whose "color" is grey. Further dictionary entries go in extra without a
    // leading comma, which is added here.
    _jbox *colourbox(double x, double y, const std::string &extra = "")
    {
        return kivtest::box_of_class(p_, "kivtestcolourbox", x, y, 50, 30,
                                     R"("color": [0.1, 0.1, 0.1, 1])" +
                                         (extra.empty() ? "" : ", " + extra));
    }
    undomanager *undo() const
    {
        auto *ctl = reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(&p_->p_ob));
        return ctl->c_manager;
    }
    // Sends the colour as the panel object receives it from its selector, as a pointer to four
    // doubles. The vector must hold four values, since its length is not checked.
    void pick(const std::vector<double> &c)
    {
        double v[4] = {c[0], c[1], c[2], c[3]};
        object_method(colorpanel_get(), S("colorchanged"), v);
    }
    _jbox *a_ = nullptr, *b_ = nullptr, *c_ = nullptr, *d_ = nullptr;
    object *cord_ = nullptr;
    object *wv_ = nullptr, *window_ = nullptr;
    kiv::view::PatcherComponent *wpc_ = nullptr;
    juce::String title_;
};

TEST_F(ColorPanelWindowTest, APickChangesTheSelectionInOneUndoableStep)
{
    const std::vector<double> grey = {0.1, 0.1, 0.1, 1}, black = {0, 0, 0, 1};
    const std::vector<double> cordBefore = get4(cord_, "patchlinecolor");
    wpc_->deselectAll();
    wpc_->selectBox(&a_->b_ob, true);
    wpc_->selectBox(&b_->b_ob, true);
    wpc_->selectLine(cord_, true);
    // Handles whatever selecting has queued before the serial number is read, so the difference
    // below counts the pick alone.
    guitest::pump_pending();
    const long before = undomanager_topserialnumber(undo());
    const std::vector<double> orange = {1, 0.5, 0, 1};
    pick(orange);
    // Exact comparison works because the pick passes doubles through without a detour over 8-bit
    // colours.
    EXPECT_EQ(get4(&a_->b_ob, "color"), orange);
    EXPECT_EQ(get4(&b_->b_ob, "textcolor"), orange) << "its colorattrname";
    EXPECT_EQ(get4(&b_->b_ob, "color"), grey);
    EXPECT_EQ(get4(cord_, "patchlinecolor"), orange);
    EXPECT_EQ(undomanager_topserialnumber(undo()), before + 1) << "one step";
    EXPECT_EQ(object_attr_getlong(&a_->b_ob, S("editactive")), 0);
    ASSERT_EQ(undomanager_undo(undo()), 0);
    EXPECT_EQ(get4(&a_->b_ob, "color"), grey);
    // Black is the default from colourbox_new, as the dictionary of this box gives no "textcolor".
    EXPECT_EQ(get4(&b_->b_ob, "textcolor"), black);
    EXPECT_EQ(get4(cord_, "patchlinecolor"), cordBefore);
}

TEST_F(ColorPanelWindowTest, APickChangesNothingWithoutAPatcherInFrontOrASelection)
{
    const std::vector<double> grey = {0.1, 0.1, 0.1, 1};
    wpc_->deselectAll();
    const long before = undomanager_topserialnumber(undo());
    pick({1, 0, 0, 1});
    EXPECT_EQ(undomanager_topserialnumber(undo()), before) << "nothing selected";
    // From here on a box is selected, so the front window alone decides that nothing changes.
    wpc_->selectBox(&a_->b_ob, true);
    // The front window is not a patcher's: the panel object stands in.
    t_kivobject *app = kivapp();
    object *saved = app->activenonfloatingwindow;
    for (object *front : {static_cast<object *>(nullptr), colorpanel_get()}) {
        app->activenonfloatingwindow = front;
        pick({1, 0, 0, 1});
        EXPECT_EQ(get4(&a_->b_ob, "color"), grey);
    }
    // Put back before the fixture closes its window, so the application again points at the real
    // front window.
    app->activenonfloatingwindow = saved;
    // The number was read at the start, so this covers the picks with no selection and those with
    // no patcher in front.
    EXPECT_EQ(undomanager_topserialnumber(undo()), before);
}

TEST_F(ColorPanelWindowTest, ShowColorsThenASwatchColoursTheSelectedBoxesAndCtrlZRestoresThem)
{
    const std::vector<double> grey = {0.1, 0.1, 0.1, 1};
    wpc_->deselectAll();
    guitest::pump_pending();
    // Select the two boxes as a user does: a click, then a shift-click.
    const juce::Point<int> pa = guitest::canvas_to_screen(wv_, 125, 115);
    const juce::Point<int> pb = guitest::canvas_to_screen(wv_, 225, 115);
    ASSERT_TRUE(guitest::click(pa, 1));
    // Shift is pressed and released within one command, so it cannot stay down for the clicks and
    // keys that follow.
    ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(pb.x), std::to_string(pb.y),
                                    "keydown", "shift", "click", "1", "keyup", "shift"}),
              0);
    ASSERT_TRUE(guitest::pump_until([&] { return wpc_->getSelectedBoxes().size() == 2; }));
    // Show Colors from its key.
    ASSERT_EQ(guitest::run_xdotool({"key", "ctrl+shift+c"}), 0);
    ASSERT_TRUE(guitest::pump_until([] { return kiv::app::colorpanel_isvisible(); }));
    auto *selector = kiv::app::colorpanel_selector();
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->getCurrentColour(), juce::Colour::fromFloatRGBA(0.1f, 0.1f, 0.1f, 1.0f))
        << "the panel shows the selection's colour";
    // Screen bounds are taken next, and they mean something only once the selector is really on
    // screen.
    ASSERT_TRUE(guitest::pump_until([&] { return selector->isShowing(); }));
    // Swatch 8 is #CF5F5F.
    auto *swatch = selector->getSwatchComponent(8);
    ASSERT_NE(swatch, nullptr);
    const juce::Point<int> at = swatch->getScreenBounds().getCentre();
    ASSERT_TRUE(guitest::click(at, 1));
    const _jrgba want = swatches_get(8);
    // Red is enough to wait on: it goes from 0.1 to 0xCF / 255, about 0.81.
    ASSERT_TRUE(guitest::pump_until([&] {
        return std::abs(get4(&a_->b_ob, "color")[0] - want.red) < 1e-6;
    }));
    for (const std::vector<double> &c : {get4(&a_->b_ob, "color"), get4(&b_->b_ob, "textcolor")}) {
        EXPECT_NEAR(c[0], want.red, 1e-6);
        EXPECT_NEAR(c[1], want.green, 1e-6);
        EXPECT_NEAR(c[2], want.blue, 1e-6);
    }
    juce::Component *window = wpc_->getTopLevelComponent();
    // The window's name gains this mark once the patcher has unsaved changes, so the title to
    // search for is different from here on.
    ASSERT_TRUE(guitest::pump_until([&] { return window->getName().startsWith("* "); }))
        << window->getName();
    // Ctrl+Z in the patcher window undoes the change, in one step.
    // The title is searched as a pattern: its mark is escaped.
    ASSERT_TRUE(guitest::focus_window("\\* " + title_, *wpc_->getContentComponent()));
    ASSERT_EQ(guitest::run_xdotool({"key", "ctrl+z"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return get4(&a_->b_ob, "color") == grey; }));
    EXPECT_EQ(get4(&b_->b_ob, "textcolor"), (std::vector<double>{0, 0, 0, 1}));
}

TEST_F(ColorPanelWindowTest, ThePreviewDraggedOntoABoxColoursIt)
{
    // With nothing selected, the teal can reach the box only through the drop.
    wpc_->deselectAll();
    _jrgba teal = {0, 0.5, 0.5, 1};
    colorpanel_enable(nullptr, &teal, 1);
    ASSERT_TRUE(guitest::pump_until([] { return kiv::app::colorpanel_isvisible(); }));
    auto *selector = kiv::app::colorpanel_selector();
    ASSERT_NE(selector, nullptr);
    ASSERT_TRUE(guitest::pump_until([&] { return selector->isShowing(); }));
    const juce::Point<int> from = selector->getPreview()->getScreenBounds().getCentre();
    const juce::Point<int> to = guitest::canvas_to_screen(wv_, 125, 115);
    ASSERT_TRUE(guitest::drag(from, to, 12));
    // The drag image fades out on its own window: gone before the display.
    ASSERT_TRUE(guitest::pump_until(
        [] { return !juce::Desktop::getInstance().getAnimator().isAnimating(); }));
    // The dropped colour has 8 bits a channel, so 0.5 arrives as 128 / 255, about 0.502. The box
    // starts at 0.1, well outside the tolerance.
    ASSERT_TRUE(guitest::pump_until([&] {
        return std::abs(get4(&a_->b_ob, "color")[1] - 128.0 / 255.0) < 0.01;
    })) << get4(&a_->b_ob, "color")[1];
}

} // namespace
