// Under a display: a snippet file dragged from another program (an XDND
// source, as a file manager is one) onto a real patcher window lands with
// its corner at the drop point less 10, and one undo takes all its boxes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "box/box.h"
#include "browser/collections/snippet.h"
#include "kiv.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "support/canvas_items.h"
#include "support/file_drop.h"
#include "snippet_fixture.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "support/test_pump.h"
#include "view/jdrag.h"
#include "view/patchercomponent.h"
#include "view/patcherview_internal.h"

namespace fs = std::filesystem;

namespace {

using namespace kiv::view;

symbol *S(const char *s)
{
    return gensym(s);
}

class SnippetWindowTest : public ::testing::Test {
protected:
    static constexpr const char *kTitle = "snippet drop test";

    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        ASSERT_EQ(jdrag_initclass(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        snippet_init();
        queue_ = std::make_unique<kivtest::TestPump>();
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        view_ = kivtest::real_view_new(p_);
        ASSERT_NE(view_, nullptr);
        object_attr_setchar(view_, S("gridsnap"), 0);
        object_attr_setchar(view_, S("snaptoobjects"), 0);
        window_ = std::make_unique<guitest::TestWindow>(kTitle, *pc(), 600, 420);
        ASSERT_TRUE(window_->waitShown());
        ASSERT_TRUE(guitest::focus_window(kTitle, *pc()->getContentComponent()));
        dir_ = fs::path(kivtest::sandbox()) / "tmp" / "windowsnips";
        fs::create_directories(dir_);
    }

    void TearDown() override
    {
        window_.reset();
        if (p_)
            object_free(&p_->p_ob);
        jdrag_new();
        guitest::pump_pending();
        queue_.reset();
        fs::remove_all(dir_);
    }

    PatcherComponent *pc() const { return component_of(reinterpret_cast<_patcherview *>(view_)); }

    std::vector<_jrect> rects() const { return kivtest::box_rects_by_x(p_); }

    std::unique_ptr<kivtest::TestPump> queue_;
    _jpatcher *p_ = nullptr;
    object *view_ = nullptr;
    std::unique_ptr<guitest::TestWindow> window_;
    fs::path dir_;
};

TEST_F(SnippetWindowTest, ADroppedSnippetLandsLessTenAndUndoesInOneStep)
{
    const fs::path file = dir_ / "pair.kivsnip";
    std::ofstream(file)
        << R"({"patcher": {"boxes": [)"
        << R"({"box": {"kivclass": "kivtestcanvasbox", "id": "obj-1", "patching_rect": [10, 10, 40, 20]}},)"
        << R"({"box": {"kivclass": "kivtestcanvasbox", "id": "obj-2", "patching_rect": [60, 40, 40, 20]}}],)"
        << R"("lines": [], "snippetinfo": {"name": "pair"}}})";
    const pid_t helper = kivtest::start_file_drop(
        KIVTEST_XDND_DROP, guitest::canvas_to_screen(view_, 150, 120), {file.string()});
    ASSERT_EQ(kivtest::pump_until_exit(helper), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return rects().size() == 2; })) << rects().size();
    const std::vector<_jrect> r = rects();
    // The group's corner at the drop point less 10 (to a pixel: the screen
    // has whole pixels).
    EXPECT_NEAR(r[0].x, 140, 1.0);
    EXPECT_NEAR(r[0].y, 110, 1.0);
    EXPECT_NEAR(r[1].x - r[0].x, 50, 0.001);
    EXPECT_NEAR(r[1].y - r[0].y, 30, 0.001);
    // The Edit menu's Undo (Ctrl+Z) is the view's "undo" command.
    atom id, rv;
    atom_setlong(&id, 1);
    object_method_typed(view_, S("undo"), 1, &id, &rv);
    EXPECT_TRUE(rects().empty()) << "one undo takes both boxes";
}

} // namespace
