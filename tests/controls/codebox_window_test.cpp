// The code box and the SVG button in a real patcher window (a virtual
// display, no window manager), used as a user would: "codebox" typed into
// a new box, code typed into it while the patcher is unlocked and not while
// it is locked, saved and opened again; the wheel over the code; a press on
// an SVG button that turns into a drag.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "box_client.h"
#include "controls/codebox.h"
#include "controls/codeboxcomponent.h"
#include "controls/svgbutton.h"
#include "controls/svgcolor.h"
#include "files/jpatcher_load.h"
#include "kiv.h"
#include "patcher/jpatcher_document.h"
#include "support/canvas_items.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/view_fixture.h"

namespace {

using kiv::controls::codebox_component;

symbol *S(const char *s)
{
    return gensym(s);
}

object *first_of_class(_jpatcher *p, const char *cls)
{
    for (object *b = jpatcher_get_firstobject(&p->p_ob); b; b = jbox_get_nextobject(b)) {
        object *o = jbox_getobject(reinterpret_cast<_jbox *>(b));
        if (o && object_classname(o) == S(cls))
            return b;
    }
    return nullptr;
}

class CodeBoxWindowTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        RealViewTest::SetUp();
        // Only the window's view: with two views the oldest one's text is
        // what a code box saves.
        object_free(view_);
        view_ = nullptr;
        codebox_initclass();
        ASSERT_EQ(svgcolor_initclass(), 0);
        folder_ = std::filesystem::temp_directory_path() /
                  ("kiv_codebox_window_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        path_ = kivtest::register_path(folder_.string());
        ASSERT_NE(path_, 0);
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        if (reopened_)
            object_free(reopened_);
        guitest::pump_pending();
        RealViewTest::TearDown();
        std::filesystem::remove_all(folder_);
    }
    kivtest::WindowView show(_jpatcher *p)
    {
        kivtest::WindowView w = kivtest::show_in_window(p);
        if (w.pc)
            guitest::focus_window(w.title, *w.pc->getContentComponent());
        return w;
    }
    static int click_in(juce::Component &c, juce::Point<int> local, const char *button = "1")
    {
        const juce::Point<int> at = guitest::screen_point(c, local);
        return guitest::run_xdotool(
            {"mousemove", std::to_string(at.x), std::to_string(at.y), "click", button});
    }
    static std::string text(CodeBoxComponent *c)
    {
        return c && c->getEditor() ? c->getEditor()->getText().toStdString() : "<none>";
    }
    std::filesystem::path folder_;
    pathid path_ = 0;
    object *reopened_ = nullptr;
};

TEST_F(CodeBoxWindowTest, TypedIntoANewBoxItTakesCodeWhenUnlockedIsSavedAndComesBack)
{
    kivtest::WindowView w = show(p_);
    ASSERT_TRUE(w.view && w.pc && w.pc->isShowing());
    // The user makes a new box and types the class name into it.
    _jbox *n = kivtest::box_from_json(p_, "newobj", R"("patching_rect": [30, 30, 60, 22], "text": "")");
    ASSERT_NE(n, nullptr);
    guitest::pump_pending();
    object_method_obj(w.view, S("begineditbox"), n, nullptr);
    guitest::pump_pending();
    ASSERT_EQ(guitest::run_xdotool({"type", "--delay", "20", "codebox"}), 0);
    ASSERT_EQ(guitest::run_xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return first_of_class(p_, "codebox") != nullptr; }));
    object *box = first_of_class(p_, "codebox");
    CodeBoxComponent *c = nullptr;
    ASSERT_TRUE(guitest::pump_until([&] {
        c = codebox_component(box, w.view);
        return c && c->isShowing();
    }));

    // A click on the frame's tab selects the box, as on any box.
    w.pc->deselectAll();
    ASSERT_TRUE(w.pc->getSelectedBoxes().empty());
    ASSERT_EQ(click_in(*c, {c->getWidth() / 3, 6}), 0);
    ASSERT_TRUE(guitest::pump_until(
        [&] { return w.pc->getSelectedBoxes() == std::vector<object *>{box}; }));

    // Unlocked: a click in the code area and the keys go into the code.
    ASSERT_EQ(click_in(*c, {c->getWidth() / 2, c->getHeight() / 2}), 0);
    ASSERT_EQ(guitest::run_xdotool({"type", "--delay", "20", "var x = 42;"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return text(c) == "var x = 42;"; })) << text(c);

    // Locked: the code cannot be typed into.
    object_attr_setlong(w.view, S("locked"), 1);
    guitest::pump_pending();
    ASSERT_EQ(click_in(*c, {c->getWidth() / 2, c->getHeight() / 2}), 0);
    ASSERT_EQ(guitest::run_xdotool({"type", "--delay", "20", "zz"}), 0);
    guitest::pump_pending();
    EXPECT_EQ(text(c), "var x = 42;");
    object_attr_setlong(w.view, S("locked"), 0);
    guitest::pump_pending();

    // Saved: the file holds the code; opened again, the box shows it.
    ASSERT_EQ(jpatcher_saveto(p_, nullptr, "coded.kivpat", path_, 0), 0);
    const std::string file = kivtest::read_file(folder_ / "coded.kivpat");
    EXPECT_NE(file.find("\"code\""), std::string::npos) << file;
    EXPECT_NE(file.find("var x = 42;"), std::string::npos) << file;
    reopened_ = static_cast<object *>(jpatcher_load("coded.kivpat", path_, 0, nullptr));
    ASSERT_NE(reopened_, nullptr);
    auto *q = reinterpret_cast<_jpatcher *>(reopened_);
    kivtest::WindowView again = show(q);
    ASSERT_NE(again.view, nullptr);
    object *box2 = first_of_class(q, "codebox");
    ASSERT_NE(box2, nullptr);
    CodeBoxComponent *c2 = nullptr;
    ASSERT_TRUE(guitest::pump_until([&] {
        c2 = codebox_component(box2, again.view);
        return c2 != nullptr;
    }));
    EXPECT_EQ(text(c2), "var x = 42;");
}

TEST_F(CodeBoxWindowTest, TheWheelOverTheCodeScrollsItInAnUnlockedPatcher)
{
    std::string lines;
    for (int i = 0; i < 80; i++)
        lines += "line" + std::to_string(i) + "\\n";
    _jbox *b = kivtest::box_of_class(p_, "codebox", 20, 20, 200, 150, R"("code": ")" + lines + "\"");
    ASSERT_NE(b, nullptr);
    kivtest::WindowView w = show(p_);
    ASSERT_TRUE(w.view && w.pc);
    CodeBoxComponent *c = nullptr;
    ASSERT_TRUE(guitest::pump_until([&] {
        c = codebox_component(&b->b_ob, w.view);
        return c && c->isShowing();
    }));
    JedCodeEditorComponent *ed = c->getCodeEditor();
    ASSERT_EQ(ed->getFirstLineOnScreen(), 0);
    ASSERT_EQ(click_in(*c, {c->getWidth() / 2, c->getHeight() / 2}, "5"), 0);
    EXPECT_TRUE(guitest::pump_until([&] { return ed->getFirstLineOnScreen() > 0; }));
}

TEST_F(CodeBoxWindowTest, APressThatTurnsIntoADragIsHeardAsMousedownOnly)
{
    _jbox *b = kivtest::box_of_class(p_, "svgcolor", 40, 40, 60, 60, R"("draggable": 1)");
    ASSERT_NE(b, nullptr);
    kivtest::WindowView w = show(p_);
    ASSERT_TRUE(w.view && w.pc);
    object_attr_setlong(w.view, S("locked"), 1);
    guitest::pump_pending();
    SvgButtonComponent *c = nullptr;
    ASSERT_TRUE(guitest::pump_until([&] {
        c = kiv::controls::svgcolor_component(&b->b_ob, w.view);
        return c && c->isShowing();
    }));
    controlstest::BoxClient client(&b->b_ob);
    const juce::Point<int> from = guitest::screen_point(*c, {30, 30});
    ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(from.x), std::to_string(from.y),
                                    "mousedown", "1", "mousemove", std::to_string(from.x + 40),
                                    std::to_string(from.y + 40), "mousemove",
                                    std::to_string(from.x + 120), std::to_string(from.y + 90),
                                    "mouseup", "1"}),
              0);
    guitest::pump_until([&] { return !c->isPressed(); });
    EXPECT_EQ(client.count("mousedown"), 1);
    EXPECT_EQ(client.count("mouseup"), 0) << "a drag is no click";
    // A plain click is heard whole.
    client.clear();
    ASSERT_EQ(click_in(*c, {30, 30}), 0);
    guitest::pump_until([&] { return client.count("mouseup") > 0; });
    EXPECT_EQ(client.count("mousedown"), 1);
    EXPECT_EQ(client.count("mouseup"), 1);
}

} // namespace
