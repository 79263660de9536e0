// The menu bar on the console window, its key equivalents, and popups, on
// a virtual display driven by xdotool.
#include <gtest/gtest.h>

#include "support/gui_harness.h"

#include "app/console.h"
#include "app/console_internal.h"
#include "app/dialogs.h"
#include "app/interface.h"
#include "app/kivobj.h"
#include "app/menubar.h"
#include "app/menudispatch.h"
#include "app/menus.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "window/jwind.h"
#include "window/toplevelwindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <string>
#include <vector>

namespace {

const char *kFixture = R"({
  "interface": {
    "commands": [
      { "message": "t_gnew", "label": "New", "target": "t_guirecv", "shortcut": "N" },
      { "message": "t_gnewer", "label": "Newer", "target": "t_guirecv", "shortcut": "shift N" },
      { "message": "t_gfive", "label": "Five", "target": "t_guirecv", "shortcut": "F5" },
      { "message": "copy", "label": "Copy", "target": "owner", "shortcut": "C" },
      { "message": "t_gother", "label": "Other", "target": "owner" }
    ],
    "menus": [
      { "id": "t_gfile", "label": "File", "commands": ["t_gnew", "t_gnewer", "t_gfive"] },
      { "id": "t_gedit", "label": "Edit", "commands": ["copy", "t_gother"] }
    ],
    "menubar": { "id": "t_gbar", "menus_runtime": ["t_gfile", "t_gedit"] }
  }
})";

struct Recv {
    object ob;
};
std::vector<std::string> g_got;

void *recv_any(Recv *, symbol *s, long, atom *)
{
    g_got.push_back(s->name);
    return nullptr;
}

long recv_update(Recv *, symbol *s, long *)
{
    g_got.push_back(std::string("update ") + s->name);
    return 1;
}

void install_receiver()
{
    static object *r = [] {
        kivclass *c = class_new("t_guirecv", nullptr, nullptr, long(sizeof(Recv)), nullptr, 0);
        for (const char *s : {"t_gnew", "t_gnewer", "t_gfive"})
            class_addmethod(c, kiv::as_method(recv_any), s, A_GIMME, 0);
        class_addmethod(c, kiv::as_method(recv_update), "updatecommand", A_CANT, 0);
        class_register(gensym("nobox"), c);
        return object_alloc(c);
    }();
    gensym("t_guirecv")->thing = r;
}

long count(const std::string &s)
{
    return long(std::count(g_got.begin(), g_got.end(), s));
}

juce::DocumentWindow *console_window()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); i++)
        if (auto *w = dynamic_cast<juce::DocumentWindow *>(juce::TopLevelWindow::getTopLevelWindow(i)))
            if (w->getName() == "Kiv Console" && w->isVisible())
                return w;
    return nullptr;
}

// The texts of the items of the popup menu on screen, read as the screen
// reader would; empty while no popup shows.
std::vector<std::string> shown_popup_texts()
{
    std::vector<std::string> texts;
    std::function<void(juce::Component *)> collect = [&](juce::Component *c) {
        if (auto *h = c->getAccessibilityHandler(); h && h->getRole() == juce::AccessibilityRole::menuItem)
            texts.push_back(h->getTitle().toStdString());
        for (auto *child : c->getChildren())
            collect(child);
    };
    auto &desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); i++)
        if (auto *c = desktop.getComponent(i); c->getName() == "menu" && c->isShowing())
            for (auto *child : c->getChildren())
                collect(child);
    return texts;
}

// The enabled state of each item of a menu of the fixture.
std::vector<long> enabled_items(const char *menu)
{
    std::vector<long> states;
    if (t_jmenu *m = jmenu_lookup(gensym(menu)))
        for (long i = 1; i <= jm_itemcount(m->native); i++)
            states.push_back(jm_getitem(m->native, i)->enabled);
    return states;
}

class MenuBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        install_receiver();
        const std::string folder = kivtest::sandbox() + "/menubar_fixture";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/t_menubar.json") << kFixture;
        ASSERT_EQ(jmenu_interface_fromfile("t_menubar.json", kivtest::register_path(folder)), 0);
        jm_destroybar(jm_getbar());
        jmenu_startup();
        jkivwindow_show();
        ASSERT_TRUE(guitest::pump_until([] { return console_window() != nullptr; }));
        window = console_window();
        g_got.clear();
    }

    void TearDown() override
    {
        // Other tests count the shown windows.
        if (window)
            window->setVisible(false);
        jm_destroybar(jm_getbar());
    }

    // The screen point of a bar menu's title.
    juce::Point<int> bar_title(int index)
    {
        auto *bar = window->getMenuBarComponent();
        auto names = jm_model(false)->getMenuBarNames();
        int x = 0;
        for (int i = 0; i < index; i++)
            x += window->getLookAndFeel().getMenuBarItemWidth(*static_cast<juce::MenuBarComponent *>(bar), i, names[i]);
        return bar->localPointToGlobal(juce::Point<int>(x + 8, bar->getHeight() / 2));
    }

    int run(const std::vector<std::string> &words)
    {
        return guitest::drive_pumping("Kiv Console", words);
    }

    // The words that click the bar menu's title and, once its menu shows,
    // press the keys; menu is the gate they wait at.
    std::vector<std::string> click_then(int index, std::vector<std::string> keys,
                                        const guitest::Gate &menu)
    {
        auto p = bar_title(index);
        std::vector<std::string> w = {"mousemove", std::to_string(p.x), std::to_string(p.y), ";",
                                      "click", "1", ";", guitest::kUntil, menu.path()};
        for (auto &k : keys) {
            w.push_back(";");
            w.push_back("key");
            w.push_back(k);
        }
        return w;
    }

    juce::DocumentWindow *window = nullptr;
};

TEST_F(MenuBarTest, ChoosingFromFileUpdatesFirstAndDispatchesOnce)
{
    guitest::Gate menu(guitest::menu_showing);
    ASSERT_EQ(run(click_then(0, {"Down", "Return"}, menu)), 0);
    ASSERT_TRUE(guitest::pump_until([] { return count("t_gnew") > 0; }));
    guitest::pump_pending();
    EXPECT_EQ(count("t_gnew"), 1);
    ASSERT_FALSE(g_got.empty());
    EXPECT_EQ(g_got.front(), "update t_gnew");
}

TEST_F(MenuBarTest, KeyEquivalentsDispatchOnce)
{
    struct Case {
        const char *key;
        const char *message;
    } cases[] = {{"ctrl+n", "t_gnew"}, {"ctrl+shift+n", "t_gnewer"}, {"F5", "t_gfive"}};
    for (const Case &c : cases) {
        g_got.clear();
        ASSERT_EQ(run({"key", c.key}), 0);
        ASSERT_TRUE(guitest::pump_until([&] { return count(c.message) > 0; })) << c.key;
        guitest::pump_pending();
        EXPECT_EQ(count(c.message), 1) << c.key;
        EXPECT_EQ(long(g_got.size()) - count("update " + std::string(c.message)) -
                      count("update t_gnew") - count("update t_gnewer") - count("update t_gfive"),
                  1)
            << c.key;
    }
    // Without Ctrl, N is no equivalent.
    g_got.clear();
    ASSERT_EQ(run({"key", "n"}), 0);
    EXPECT_EQ(count("t_gnew"), 0);
}

TEST_F(MenuBarTest, EditCopyReachesTheConsole)
{
    jkivwindow *console = jkivwindow_get();
    ASSERT_NE(console, nullptr);
    // No scheduler runs here to drain posts: the row goes in directly.
    kivviewer_addrow(console, nullptr, nullptr, "t_menubar row", 0);
    kivviewer_flushrows(console, 1);
    ASSERT_FALSE(kiv::console::shownRows().empty());
    kiv::console::setSelection(kiv::console::shownRows());
    guitest::Gate menu(guitest::menu_showing);
    ASSERT_EQ(run(click_then(1, {"Down", "Return"}, menu)), 0);
    EXPECT_TRUE(guitest::pump_until(
        [] { return kiv::console::lastCopied().find("t_menubar row") != std::string::npos; }));
}

// While an open dialog is up its text fields keep the edit commands: Copy
// is enabled though the console has nothing selected, the owner's other
// commands are not; afterwards the console decides again.
TEST_F(MenuBarTest, AnOpenDialogKeepsTheEditCommandsEnabledWhileItIsUp)
{
    kiv::console::setSelection({});
    object *kiv = static_cast<object *>(gensym("kiv")->thing);
    t_jmenu *edit = jmenu_lookup(gensym("t_gedit"));
    ASSERT_NE(edit, nullptr);
    long panel = -1;
    std::vector<long> during;
    guitest::Gate gate([&] {
        auto &desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); i++)
            if (auto *box = dynamic_cast<juce::FileChooserDialogBox *>(desktop.getComponent(i));
                box && box->isShowing() && box->getName() == "Open for the menus") {
                panel = cocoa_utils_nativepanel();
                kiv_updatemenu(reinterpret_cast<t_kivobject *>(kiv), edit->native);
                during = enabled_items("t_gedit");
                return true;
            }
        return false;
    });
    guitest::ModalWatchdog watchdog;
    pid_t driver = guitest::drive("Open for the menus", {"key", "Escape"}, gate.path());
    char name[1024] = {};
    short path = 0;
    uint32_t type = 0;
    EXPECT_EQ(cocoa_utils_openfiledialog("Open for the menus", 0, name, &path, &type, nullptr, 0, 0),
              1);
    EXPECT_EQ(guitest::finish(driver), 0);
    EXPECT_EQ(panel, 1);
    EXPECT_EQ(during, (std::vector<long>{1, 0}));
    EXPECT_EQ(cocoa_utils_nativepanel(), 0);
    kiv_updatemenu(reinterpret_cast<t_kivobject *>(kiv), edit->native);
    EXPECT_EQ(enabled_items("t_gedit"), (std::vector<long>{0, 0}));
}

// With the console's window the target, the owner's commands follow the
// console's answers, and one the console does not handle is greyed (it
// would reach no one), whatever state another window left it in.
TEST_F(MenuBarTest, TheConsolesWindowGreysTheOwnerCommandsTheConsoleDoesNotHandle)
{
    auto *kiv = static_cast<t_kivobject *>(gensym("kiv")->thing);
    ASSERT_NE(kiv, nullptr);
    t_jwind *wind = nullptr;
    for (long i = 0; i < jwind_getcount() && !wind; i++)
        if (t_jwind *j = jwind_getat(i);
            j && static_cast<juce::DocumentWindow *>(
                     static_cast<kiv::window::KivTopLevelWindow *>(j->j_window)) == window)
            wind = j;
    ASSERT_NE(wind, nullptr);
    t_jmenu *edit = jmenu_lookup(gensym("t_gedit"));
    ASSERT_NE(edit, nullptr);
    jkivwindow *console = jkivwindow_get();
    kivviewer_addrow(console, nullptr, nullptr, "t_menubar greyed row", 0);
    kivviewer_flushrows(console, 1);
    object *was = kiv->activewindow;
    kiv->activewindow = &wind->j_ob;
    for (bool selected : {true, false}) {
        kiv::console::setSelection(selected ? kiv::console::shownRows()
                                            : std::vector<postrow *>{});
        // As a patcher window that handles both would leave them.
        jmenu_command_enable(gensym("copy"), 1);
        jmenu_command_enable(gensym("t_gother"), 1);
        kiv_updatemenu(kiv, edit->native);
        EXPECT_EQ(enabled_items("t_gedit"), (std::vector<long>{selected ? 1 : 0, 0}))
            << "selected " << selected;
    }
    kiv->activewindow = was;
    jkivwindow_command(console, gensym("kivclearall"));
}

TEST_F(MenuBarTest, HideAndShowMenuBar)
{
    object *kiv = static_cast<object *>(gensym("kiv")->thing);
    object_method(kiv, gensym("hidemenubar"));
    EXPECT_EQ(window->getMenuBarComponent(), nullptr);
    object_method(kiv, gensym("showmenubar"));
    EXPECT_NE(window->getMenuBarComponent(), nullptr);
}

TEST_F(MenuBarTest, APopupAnswersTheIdTheIndexOrZero)
{
    t_jm *top = jm_new(0, "t_gpop");
    t_jm *sub = jm_new(0, "t_gsub");
    jm_appenditem(top, "one");
    jm_appenditem(top, "two<end> hidden");
    jm_setcmdid(top, 2, 4444);
    jm_appenditem(sub, "a");
    jm_appenditem(top, "more");
    jm_assignsubmenu(top, 3, sub);
    struct Case {
        std::vector<std::string> keys;
        long answerid;
        long expected;
    } cases[] = {{{"Down", "Down", "Return"}, 1, 4444},
                 {{"Down", "Down", "Down", "Right", "Return"}, 0, 0},
                 {{"Down", "Down", "Return"}, 0, 1},
                 {{"Escape"}, 1, 0}};
    for (const Case &c : cases) {
        std::vector<std::string> words;
        for (auto &k : c.keys) {
            if (!words.empty())
                words.push_back(";");
            words.push_back("key");
            words.push_back(k);
        }
        // The window has the keyboard, from a click as a user's, before the
        // popup opens (focus moving while it is up would end it), and the
        // pointer rests in a corner, where no item takes the highlight.
        auto centre = window->getScreenBounds().getCentre();
        ASSERT_EQ(run({"mousemove", std::to_string(centre.x), std::to_string(centre.y), ";",
                       "click", "1", ";", "mousemove", "1275", "1019"}),
                  0);
        ASSERT_TRUE(guitest::pump_until([this] { return window->isActiveWindow(); }));
        std::vector<std::string> shown;
        guitest::Gate gate([&shown] { // The popup's own window, not a modal left by another test.
            shown = shown_popup_texts();
            return !shown.empty(); });
        // The driver gives no window the focus: done while the popup is up
        // (the driver starts slowly on a loaded machine) it would end it.
        pid_t pid = guitest::drive("", words, gate.path());
        guitest::ModalWatchdog watchdog;
        EXPECT_EQ(jm_popup(top, nullptr, 0, 0, c.answerid, 0), c.expected);
        guitest::finish(pid);
        // "<end>" and what follows it are not shown.
        EXPECT_EQ(shown, (std::vector<std::string>{"one", "two", "more"}));
    }
    jm_free(top);
    jm_delete(top);
    jm_free(sub);
    jm_delete(sub);
}

} // namespace
