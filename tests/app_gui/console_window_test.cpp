// The console window on a virtual display: its font comes through Kiv's
// resolver, closing it by hand while another window stays hides it and
// keeps it from opening at the next start (unless Kiv is quitting), the
// Window menu's command shows it again, File > Save As writes its rows, and
// a double click on a row shows its object in its patcher. Its window is a
// window object ("jwind") owned by the console: the walks over windows,
// the menus' window commands and the quit's close-all reach it as they
// reach a patcher's.
#include <gtest/gtest.h>

#include "support/gui_harness.h"

#include "app/console.h"
#include "app/console_internal.h"
#include "app/dialogs.h"
#include "app/menubar.h"
#include "app/menudispatch.h"
#include "app/menus.h"
#include "app/panels.h"
#include "files/fileutils.h"
#include "files/prefkeys.h"
#include "graphics/fontresolve.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/legacy2.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "support/files.h"
#include "support/patcher_views.h"
#include "support/reveal_view.h"
#include "support/sandbox.h"
#include "window/jwind.h"
#include "window/toplevelwindow.h"
#include "window/windowlist.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Two menus of the shipped commands (the shipped interface is loaded).
const char *kFixture = R"({
  "interface": {
    "menus": [
      { "id": "t_cwfile", "label": "File", "commands": ["windsaveas", "close"] },
      { "id": "t_cwwindow", "label": "Window", "commands": ["kivwindow"] }
    ],
    "menubar": { "id": "t_cwbar", "menus_runtime": ["t_cwfile", "t_cwwindow"] }
  }
})";

object *app_object()
{
    return static_cast<object *>(gensym("kiv")->thing);
}

juce::DocumentWindow *console_window(bool visible = true)
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); i++)
        if (auto *w = dynamic_cast<juce::DocumentWindow *>(juce::TopLevelWindow::getTopLevelWindow(i)))
            if (w->getName() == "Kiv Console" && (!visible || w->isVisible()))
                return w;
    return nullptr;
}

// Another window showing the menu bar: the Window menu is chosen from it
// while the console is hidden.
class BarWindow : public juce::DocumentWindow {
public:
    BarWindow() : juce::DocumentWindow("t_cwother", juce::Colours::white, closeButton)
    {
        setUsingNativeTitleBar(true);
        setBounds(240, 240, 320, 120);
        jm_hostbar(this);
    }
    ~BarWindow() override { jm_unhostbar(this); }
    void closeButtonPressed() override {}
};

// The window object whose native window is the console's window, or null.
t_jwind *console_jwind(juce::DocumentWindow *window)
{
    for (long i = 0; i < jwind_getcount(); i++)
        if (t_jwind *j = jwind_getat(i))
            if (static_cast<juce::DocumentWindow *>(
                    static_cast<kiv::window::KivTopLevelWindow *>(j->j_window)) == window)
                return j;
    return nullptr;
}

using Pairs = std::vector<std::pair<object *, object *>>;

long collect_pair(object *owner, void *arg, object *window)
{
    static_cast<Pairs *>(arg)->emplace_back(owner, window);
    return 0;
}

long collect_patcher(void *patcher, void *arg)
{
    static_cast<std::vector<void *> *>(arg)->push_back(patcher);
    return 0;
}

class ConsoleWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        const std::string folder = kivtest::sandbox() + "/console_window_fixture";
        fs::create_directories(folder);
        std::ofstream(folder + "/t_consolewindow.json") << kFixture;
        ASSERT_EQ(jmenu_interface_fromfile("t_consolewindow.json", kivtest::register_path(folder)),
                  0);
        jm_destroybar(jm_getbar());
        jmenu_startup();
        symbol *name = nullptr;
        kiv::console::font(&name, &fontsize_);
        fontname_ = name;
        startup_ = g_kiv_kivatstartup;
        jkivwindow_show();
        ASSERT_TRUE(guitest::pump_until([] { return console_window() != nullptr; }));
        window_ = console_window();
    }

    void TearDown() override
    {
        jkivwindow_setfont(jkivwindow_get(), fontname_, fontsize_);
        g_kiv_kivatstartup = startup_;
        if (object *kiv = app_object())
            object_attr_setchar(kiv, gensym("quitting"), 0);
        if (kiv::app::colorpanel_isvisible())
            kiv::app::colorpanel_close();
        // Other tests count the shown windows.
        if (auto *w = console_window())
            w->setVisible(false);
        jm_destroybar(jm_getbar());
    }

    symbol *fontname_ = nullptr;
    double fontsize_ = 12;
    char startup_ = 1;
    juce::DocumentWindow *window_ = nullptr;
};

// Names JUCE does not list reach the rows as the faces the resolver picks
// (the pinned test fonts: "Arial" is Liberation Sans); a name no font has
// falls back to the preferences' default font ("Arial"). Rows are one and a
// half times the font's height and follow its size.
TEST_F(ConsoleWindowTest, RowsUseTheResolvedConsoleFont)
{
    struct Case {
        const char *name;
        double size;
        std::string family;
        const char *drawn;
    } cases[] = {
        {"Arial", 12, "Liberation Sans", "Arial"},
        {"Lato Regular", 20, "Lato", "Lato Regular"},
        {"No Such Font Anywhere", 12, "Liberation Sans", "Arial"},
    };
    ASSERT_EQ(preferences_getdefaultfontname(), gensym("Arial"));
    for (const Case &c : cases) {
        jkivwindow_setfont(jkivwindow_get(), gensym(c.name), c.size);
        std::string family;
        int rowheight = 0;
        ASSERT_TRUE(kiv::console::windowFont(&family, &rowheight));
        EXPECT_EQ(family, c.family) << c.name;
        const auto *face = kiv::graphics::kiv_font_resolve(c.drawn, false, false);
        EXPECT_EQ(rowheight, juce::roundToInt(c.size * face->ratio * 1.5)) << c.name;
    }
}

// With the colour panel open, closing the console hides it and Kiv keeps
// running; at the next start it stays closed, unless the close came while
// quitting. Choosing it in the Window menu shows it again.
TEST_F(ConsoleWindowTest, ClosingByHandHidesItAndTheWindowMenuShowsItAgain)
{
    object *kiv = app_object();
    ASSERT_NE(kiv, nullptr);
    cocoa_utils_colorpanel_init(kiv);
    cocoa_utils_colorpanel_show({0.2, 0.4, 0.6, 1.0}, 0);
    ASSERT_TRUE(guitest::pump_until([] { return kiv::app::colorpanel_isvisible(); }));

    struct Case {
        char quitting;
        char startup;
    } cases[] = {{0, 0}, {1, 1}};
    for (const Case &c : cases) {
        object_attr_setchar(kiv, gensym("quitting"), c.quitting);
        ASSERT_NE(console_window(), nullptr);
        EXPECT_EQ(g_kiv_kivatstartup, 1);
        window_->closeButtonPressed();
        guitest::pump_pending();
        EXPECT_EQ(console_window(), nullptr) << "still shown";
        EXPECT_NE(console_window(false), nullptr) << "the window went, not hidden";
        EXPECT_EQ(object_attr_getchar(kiv, gensym("quitting")), c.quitting) << "a quit began";
        EXPECT_EQ(g_kiv_kivatstartup, c.startup) << "quitting " << int(c.quitting);

        object_attr_setchar(kiv, gensym("quitting"), 0);
        // Window, then its only item, in the other window's menu bar.
        BarWindow other;
        other.setVisible(true);
        ASSERT_TRUE(guitest::pump_until([&] { return other.isShowing(); }));
        auto *bar = other.getMenuBarComponent();
        ASSERT_NE(bar, nullptr);
        // The bar's children are its titles, in the model's order.
        auto *menubar = dynamic_cast<juce::MenuBarComponent *>(bar);
        ASSERT_NE(menubar, nullptr);
        ASSERT_NE(menubar->getModel(), nullptr);
        const int index = menubar->getModel()->getMenuBarNames().indexOf("Window");
        ASSERT_GE(index, 0);
        ASSERT_LT(index, bar->getNumChildComponents());
        juce::Component *title = bar->getChildComponent(index);
        const auto at = title->localPointToGlobal(title->getLocalBounds().getCentre());
        guitest::Gate menu(guitest::menu_showing);
        EXPECT_EQ(guitest::drive_pumping("t_cwother",
                                         {"mousemove", std::to_string(at.x), std::to_string(at.y),
                                          ";", "click", "1", ";", guitest::kUntil, menu.path(),
                                          ";", "key", "Down", "Return"}),
                  0);
        ASSERT_TRUE(guitest::pump_until([] { return console_window() != nullptr; }));
        EXPECT_EQ(g_kiv_kivatstartup, 1);
        other.setVisible(false);
    }
}

// The console's window is a window object the console owns: the library's
// list, the native handle and the window order find it, "iterate" and the
// window list's walk hand out the console with it, the patcher walk passes
// it by, and it answers the owner's title and visibility and stays out of
// the Window menu's list (the menu has a command of its own for the
// console).
TEST_F(ConsoleWindowTest, ItsWindowIsAWindowObjectTheWalksSee)
{
    auto *console = reinterpret_cast<object *>(jkivwindow_get());
    ASSERT_NE(console, nullptr);
    t_jwind *wind = console_jwind(window_);
    ASSERT_NE(wind, nullptr);
    object *w = &wind->j_ob;
    EXPECT_EQ(object_classname(w), gensym("jwind"));
    EXPECT_EQ(object_attr_getobj(w, gensym("assoc")), console);
    // The menus' commands aimed at the window's owner go to the console.
    EXPECT_EQ(object_method(w, gensym("getassoc")), console);
    ASSERT_NE(window_->getPeer(), nullptr);
    EXPECT_EQ(jwind_withnativehandle(window_->getPeer()->getNativeHandle()), wind);

    EXPECT_EQ(object_attr_getsym(w, gensym("title")), gensym("Kiv Console"));
    EXPECT_EQ(object_attr_getlong(w, gensym("visible")), 1);
    EXPECT_EQ(object_attr_getlong(w, gensym("listwindow")), 0);

    Pairs iterated, traversed;
    jwind_iterate(collect_pair, &iterated);
    windowlist_traverse(collect_pair, &traversed);
    const std::pair<object *, object *> entry{console, w};
    EXPECT_EQ(std::count(iterated.begin(), iterated.end(), entry), 1);
    EXPECT_EQ(std::count(traversed.begin(), traversed.end(), entry), 1);

    // The window order the Window menu's next and previous walk (the only
    // document window shown here).
    EXPECT_EQ(jwind_gettopwindow(), wind);

    std::vector<void *> patchers;
    patcher_eachdo(collect_patcher, &patchers);
    EXPECT_EQ(std::count(patchers.begin(), patchers.end(), static_cast<void *>(console)), 0);

    window_->setVisible(false);
    EXPECT_EQ(object_attr_getlong(w, gensym("visible")), 0);
}

// Closing the console's window, by File > Close in its own menu bar (a
// command aimed at the window) or by the quit's close-all, runs the window
// object's close flow: the window hides (it is not freed), its place is
// kept for the next opening, and, being the last window shown or closed by
// the quit, it keeps opening at start.
TEST_F(ConsoleWindowTest, TheCloseFlowHidesItAndKeepsItsPlace)
{
    object *kiv = app_object();
    ASSERT_NE(kiv, nullptr);
    t_jwind *wind = console_jwind(window_);
    ASSERT_NE(wind, nullptr);
    struct Case {
        const char *how;
        char quitting;
        juce::Rectangle<int> bounds;
    } cases[] = {
        {"the File menu's Close", 0, {260, 180, 420, 300}},
        {"the quit's close-all", 1, {300, 220, 380, 260}},
    };
    for (const Case &c : cases) {
        object_attr_setchar(kiv, gensym("quitting"), c.quitting);
        g_kiv_kivatstartup = 1;
        window_->setBounds(c.bounds);
        ASSERT_TRUE(guitest::pump_until([&] { return window_->getBounds() == c.bounds; })) << c.how;
        if (c.quitting) {
            EXPECT_EQ(jwind_closeall(), 0);
        } else {
            auto *bar = window_->getMenuBarComponent();
            ASSERT_NE(bar, nullptr);
            const auto file = bar->localPointToGlobal(juce::Point<int>(12, bar->getHeight() / 2));
            guitest::Gate menu(guitest::menu_showing);
            EXPECT_EQ(guitest::drive_pumping("Kiv Console",
                                             {"mousemove", std::to_string(file.x),
                                              std::to_string(file.y), ";", "click", "1", ";",
                                              guitest::kUntil, menu.path(), ";", "key", "Down",
                                              "Down", "Return"}),
                      0);
        }
        EXPECT_TRUE(guitest::pump_until([] { return console_window() == nullptr; })) << c.how;
        EXPECT_EQ(console_window(false), window_) << c.how << ": the window went, not hidden";
        EXPECT_EQ(console_jwind(window_), wind) << c.how;
        EXPECT_EQ(g_kiv_kivatstartup, 1) << c.how;
        std::array<double, 4> saved{};
        kiv::console::savedRect(saved.data());
        EXPECT_EQ(saved, (std::array<double, 4>{double(c.bounds.getX()), double(c.bounds.getY()),
                                                 double(c.bounds.getWidth()),
                                                 double(c.bounds.getHeight())}))
            << c.how;
        object_attr_setchar(kiv, gensym("quitting"), 0);
        jkivwindow_show();
        ASSERT_TRUE(guitest::pump_until([] { return console_window() != nullptr; })) << c.how;
        EXPECT_EQ(window_->getBounds(), c.bounds) << c.how;
    }
}

// File, then Save As: the save dialog offers "Untitled.txt", and Return writes the rows as "name: text" lines.
TEST_F(ConsoleWindowTest, SaveAsFromTheFileMenuWritesTheRowsAsText)
{
    jkivwindow *console = jkivwindow_get();
    ASSERT_NE(console, nullptr);
    jkivwindow_command(console, gensym("kivclearall"));
    // No scheduler runs here to drain posts: the rows go in directly.
    kivviewer_addrow(console, app_object(), gensym("kiv"), "first row", 0);
    kivviewer_addrow(console, nullptr, nullptr, "second row", 1);
    kivviewer_flushrows(console, 1);

    const fs::path dir = fs::path(kivtest::sandbox()) / "console_saveas";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The program's own dialogs (the harness leaves the kernel's, which
    // answer cancelled), starting in this folder.
    cocoa_utils_installdialogs();
    saveasdialog_pathset(kivtest::register_path(dir.string()), 1);
    const fs::path saved = dir / "Untitled.txt";

    guitest::ModalWatchdog watchdog;
    // The dialog comes up inside the menu's handler: its driver waits for it.
    pid_t dialog = guitest::drive("Save", {"key", "Return"});
    auto *bar = window_->getMenuBarComponent();
    ASSERT_NE(bar, nullptr);
    const auto file = bar->localPointToGlobal(juce::Point<int>(12, bar->getHeight() / 2));
    guitest::Gate menu(guitest::menu_showing);
    EXPECT_EQ(guitest::drive_pumping("Kiv Console",
                                     {"mousemove", std::to_string(file.x), std::to_string(file.y),
                                      ";", "click", "1", ";", guitest::kUntil, menu.path(), ";",
                                      "key", "Down", "Return"}),
              0);
    EXPECT_TRUE(guitest::pump_until([&] { return fs::exists(saved); }));
    EXPECT_EQ(guitest::finish(dialog), 0);
    EXPECT_EQ(kivtest::read_file(saved.string()), "kiv: first row\nsecond row\n");
    jkivwindow_command(console, gensym("kivclearall"));
}

// A double click on a row shows the posting object's patcher, its box
// highlighted with the row's text; a row of a freed object does nothing.
TEST_F(ConsoleWindowTest, DoubleClickingARowRevealsItsObject)
{
    jkivwindow *console = jkivwindow_get();
    ASSERT_NE(console, nullptr);
    jkivwindow_command(console, gensym("kivclearall"));
    kivtest::register_patcher_test_views();
    auto *patcher =
        static_cast<object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(patcher, nullptr);
    kivtest::RevealView *view = kivtest::revealview_new(patcher);
    view->visible = 0; // its window was closed
    object *poster = kivtest::revealee_new(patcher);
    object *gone = kivtest::revealee_new(patcher);
    postrow *first = kivviewer_addrow(console, poster, gensym("thing"), "double-click me", 0);
    postrow *second = kivviewer_addrow(console, gone, gensym("thing"), "gone since", 0);
    ASSERT_TRUE(first && second);
    kivviewer_flushrows(console, 1);
    freeobject(gone);

    auto *list = dynamic_cast<juce::ListBox *>(window_->getContentComponent());
    ASSERT_NE(list, nullptr);
    guitest::pump_until([&] { return list->getNumRowsOnScreen() >= 2; });
    auto double_click = [&](int row) {
        const auto r = list->getRowPosition(row, true);
        const auto at = guitest::screen_point(*list, r.getCentre());
        return guitest::drive_pumping("Kiv Console", {}) == 0 && guitest::click(at, 2);
    };
    ASSERT_TRUE(double_click(1));
    guitest::pump_pending();
    EXPECT_TRUE(view->log->empty());
    ASSERT_TRUE(double_click(0));
    EXPECT_TRUE(guitest::pump_until([&] { return view->log->size() >= 2; }));
    EXPECT_EQ(*view->log, (std::vector<std::string>{"vis", "tinge 1 double-click me"}));

    jkivwindow_command(console, gensym("kivclearall"));
    freeobject(poster);
    kivtest::revealview_free(view, patcher);
    object_free(patcher);
}

} // namespace
