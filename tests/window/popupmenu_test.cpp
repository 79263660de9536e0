// Pop-up menus: building them, their styles and colours, menus made from
// menu definitions, the edit command ids, and, on a bare display, choosing
// and dismissing with keys and the pointer.
#include <gtest/gtest.h>

#include "support/gui_harness.h"
#include "window/jpopupmenu_juce.h"

#include "app/interface.h"
#include "app/menus.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/jgraphics_text.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "platform/spawn.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace {

// What a test reads of a JUCE menu's items.
struct Seen {
    std::string text;
    int id;
    bool enabled, ticked, separator, header, submenu;
};

std::vector<Seen> seen(juce::PopupMenu &menu)
{
    std::vector<Seen> v;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto &item = it.getItem();
        v.push_back({item.text.toStdString(), item.itemID, item.isEnabled, item.isTicked, item.isSeparator,
                     item.isSectionHeader, item.subMenu != nullptr});
    }
    return v;
}

struct Menu {
    Menu() : m(jpopupmenu_create()) {}
    ~Menu() { jpopupmenu_destroy(m); }
    t_jpopupmenu *m;
};

TEST(PopupMenuTest, ItemsSubmenusSeparatorsAndHeaders)
{
    Menu sub, menu;
    jpopupmenu_additem(sub.m, 7, "Inner", nullptr, 0, 0, nullptr);
    const _jrgba red = {1, 0, 0, 1};
    jpopupmenu_additem(menu.m, 1, "Plain", nullptr, 0, 0, nullptr);
    jpopupmenu_additem(menu.m, 2, "Checked and red", &red, 1, 0, nullptr);
    jpopupmenu_additem(menu.m, 3, "Disabled", nullptr, 0, 1, nullptr);
    jpopupmenu_addseperator(menu.m);
    jpopupmenu_addheader(menu.m, "Section");
    jpopupmenu_addsubmenu(menu.m, "More", sub.m, 0);
    jpopupmenu_addownerdrawitem(menu.m, 9, nullptr);
    // The submenu was copied: adding to it now changes nothing shown.
    jpopupmenu_additem(sub.m, 8, "Later", nullptr, 0, 0, nullptr);

    juce::PopupMenu &juce_menu = *jpopupmenu_getjucemenu(menu.m);
    const auto items = seen(juce_menu);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].text, "Plain");
    EXPECT_TRUE(items[0].enabled);
    EXPECT_FALSE(items[0].ticked);
    EXPECT_EQ(items[1].id, 2);
    EXPECT_TRUE(items[1].ticked);
    EXPECT_FALSE(items[2].enabled);
    EXPECT_TRUE(items[3].separator);
    EXPECT_TRUE(items[4].header);
    EXPECT_EQ(items[4].text, "Section");
    EXPECT_TRUE(items[5].submenu);
    juce::PopupMenu::MenuItemIterator it(juce_menu);
    for (int i = 0; i < 2; i++)
        it.next();
    EXPECT_EQ(it.getItem().colour, juce::Colours::red);
    for (int i = 0; i < 4; i++)
        it.next();
    EXPECT_EQ(seen(*it.getItem().subMenu).size(), 1u);

    juce::PopupMenu copy = jpopupmenu_copyjucemenu(menu.m);
    EXPECT_EQ(seen(copy).size(), 6u);
    jpopupmenu_clear(menu.m);
    EXPECT_TRUE(seen(juce_menu).empty());
    EXPECT_EQ(seen(copy).size(), 6u);
    jpopupmenu_destroy(nullptr);
}

TEST(PopupMenuTest, ColoursWithoutAlphaOrMissingKeepTheirValue)
{
    Menu menu;
    EXPECT_EQ(menu.m->ownLookAndFeel, nullptr);
    const _jrgba text = {1, 0, 0, 1}, clear = {0, 1, 0, 0}, bg = {0, 0, 1, 1};
    jpopupmenu_setcolors(menu.m, &text, &bg, nullptr, &clear);
    ASSERT_NE(menu.m->ownLookAndFeel, nullptr);
    auto &look = *menu.m->ownLookAndFeel;
    const KivLookAndFeel plain;
    EXPECT_EQ(look.findColour(juce::PopupMenu::textColourId), juce::Colours::red);
    EXPECT_EQ(look.findColour(juce::PopupMenu::backgroundColourId), juce::Colours::blue);
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedTextColourId),
              plain.findColour(juce::PopupMenu::highlightedTextColourId));
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedBackgroundColourId),
              plain.findColour(juce::PopupMenu::highlightedBackgroundColourId));
    jpopupmenu_setheadercolor(menu.m, &bg);
    EXPECT_EQ(look.findColour(juce::PopupMenu::headerTextColourId), juce::Colours::blue);

    t_jfont *font = jfont_create("Lato", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 20);
    jpopupmenu_setfont(menu.m, font);
    EXPECT_FLOAT_EQ(look.getPopupMenuFont().getHeight(), jfont_get_juce_font(font).getHeight());
    jfont_destroy(font);
}

TEST(PopupMenuTest, TheDarkStyle)
{
    struct Case {
        long leftBorder;
        double ratio;
        int column;
    } cases[] = {{0, 1.5, 0}, {20, 1.4, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leftBorder);
        Menu menu;
        jpopupmenu_setstandardstyle(menu.m, 1, c.leftBorder, 0);
        ASSERT_NE(menu.m->ownLookAndFeel, nullptr);
        auto &look = *menu.m->ownLookAndFeel;
        EXPECT_EQ(look.findColour(juce::PopupMenu::textColourId), juce_color_from_doubles(0.88, 0.88, 0.88, 1));
        EXPECT_EQ(look.findColour(juce::PopupMenu::backgroundColourId), juce_color_from_doubles(0.3, 0.3, 0.3, 1));
        EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedTextColourId), juce::Colours::white);
        EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedBackgroundColourId),
                  juce_color_from_doubles(0.4, 0.4, 0.4, 1));
        EXPECT_FLOAT_EQ(look.getPopupMenuFont().getHeight(), 10.5f);
        EXPECT_DOUBLE_EQ(look.menuItemHeightRatio, c.ratio);
        EXPECT_EQ(look.menuItemLeftBorder, c.column);
        // With a column: items are 1.4 font heights high, the column 20 wide.
        int w = 0, h = 0;
        look.getIdealPopupMenuItemSize("Item", false, 0, w, h);
        EXPECT_EQ(h, int(std::nearbyint(10.5 * c.ratio)));
        EXPECT_EQ(w, look.getPopupMenuFont().getStringWidth("Item") + 2 * (c.column ? c.column : h));
    }
    // An unknown style changes nothing.
    Menu menu;
    jpopupmenu_setstandardstyle(menu.m, 2, 20, 12);
    EXPECT_EQ(menu.m->ownLookAndFeel, nullptr);

    // The font height: the letter M, growing with the size; 0 is 10.5.
    EXPECT_EQ(jpopupmenu_standardstyle_fontheight(1, 0), jpopupmenu_standardstyle_fontheight(7, 10.5));
    EXPECT_GT(jpopupmenu_standardstyle_fontheight(1, 0), 0);
    EXPECT_LT(jpopupmenu_standardstyle_fontheight(1, 0), jpopupmenu_standardstyle_fontheight(1, 24));
}

TEST(PopupMenuTest, TheDarkStyleForJuceMenus)
{
    const _jrgba yellow = {1, 1, 0, 1};
    struct Case {
        long style;
        const _jrgba *header;
        juce::Colour text, headerText;
    } cases[] = {
        {1, nullptr, juce_color_from_doubles(0.88, 0.88, 0.88, 1), juce_color_from_doubles(0.88, 0.88, 0.88, 1)},
        {1, &yellow, juce_color_from_doubles(0.88, 0.88, 0.88, 1), juce::Colours::yellow},
        {3, &yellow, JPopupMenuLookAndFeel().findColour(juce::PopupMenu::textColourId),
         JPopupMenuLookAndFeel().findColour(juce::PopupMenu::headerTextColourId)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        // The look outlives the menu that holds it.
        std::unique_ptr<JPopupMenuLookAndFeel> look;
        juce::PopupMenu menu;
        look = jpopupmenu_setstandardstyle_forjucemenu(menu, c.style, c.header, 0);
        ASSERT_NE(look, nullptr);
        EXPECT_EQ(look->findColour(juce::PopupMenu::textColourId), c.text);
        EXPECT_EQ(look->findColour(juce::PopupMenu::headerTextColourId), c.headerText);
    }
}

TEST(PopupMenuTest, EditCommandsHaveJucesIds)
{
    struct Case {
        const char *name;
        int id;
    } cases[] = {{"paste", juce::StandardApplicationCommandIDs::paste},
                 {"cut", juce::StandardApplicationCommandIDs::cut},
                 {"copy", juce::StandardApplicationCommandIDs::copy},
                 {"selectall", juce::StandardApplicationCommandIDs::selectAll},
                 {"redo", juce::StandardApplicationCommandIDs::redo},
                 {"undo", juce::StandardApplicationCommandIDs::undo},
                 {"delete", 0},
                 {"Copy", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(jmenu_jucecommandid(gensym(c.name)), c.id) << c.name;
    EXPECT_EQ(jmenu_jucecommandid(nullptr), 0);
}

// ----------------------------------------------------- menu definitions

t_jcommand *command(const char *message, const char *label, long flags = 0)
{
    return jcommand_new(gensym(message), gensym(label), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        flags, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
}

TEST(PopupMenuTest, AMenuDefinitionBecomesAPopupAsItsNativeMenuShowsIt)
{
    command("t_pm_first", "First");
    command("t_pm_toggle", "Toggle", JCOMMAND_FLAG_TOGGLE | JCOMMAND_FLAG_CHECKED);
    t_jcommand *heads = command("t_pm_heads", "Heads", JCOMMAND_FLAG_HEADER);
    atom names[4];
    atom_setsym(&names[0], gensym("t_pm_first"));
    atom_setsym(&names[1], gensym("-"));
    atom_setsym(&names[2], gensym("t_pm_toggle"));
    atom_setsym(&names[3], gensym("t_pm_first"));
    t_jmenu *def = jmenu_new(gensym("t_pm_menu"), gensym("Menu"), nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, 0, 0, 4, names);
    ASSERT_NE(def, nullptr);
    t_jmenuitem *disabled = nullptr;
    jmenu_addenum3(def, heads, "A header", nullptr, 1);
    jmenu_addenum3(def, heads, "Off", &disabled, 0);

    const _jrgba text = {0, 0.5, 0, 1}, header = {0, 0, 1, 1};
    t_jpopupmenu *popup = jpopupmenu_makefromjmenu(def, &text, &header);
    ASSERT_NE(popup->ownLookAndFeel, nullptr);
    EXPECT_EQ(popup->ownLookAndFeel->findColour(juce::PopupMenu::headerTextColourId), juce::Colours::blue);
    const auto items = seen(*popup);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].text, "First");
    EXPECT_TRUE(items[0].enabled);
    EXPECT_TRUE(items[1].separator);
    EXPECT_EQ(items[2].text, "Toggle");
    EXPECT_TRUE(items[2].ticked);
    EXPECT_EQ(items[3].text, "First"); // a second item of the command
    EXPECT_NE(items[3].id, items[0].id);
    EXPECT_TRUE(items[4].header);
    EXPECT_EQ(items[4].text, "A header");
    EXPECT_TRUE(items[5].header || !items[5].enabled);
    juce::PopupMenu::MenuItemIterator it(*popup);
    it.next();
    EXPECT_EQ(it.getItem().colour, juce_color_from_doubles(0, 0.5, 0, 1));
    jpopupmenu_destroy(popup);
    object_free(def);
}

// ----------------------------------------------------- on a bare display

// The screen bounds of the last menu seen showing.
juce::Rectangle<int> s_shown;

// A menu shows once a modal component is on screen.
bool menu_showing()
{
    auto *modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);
    if (!modal || !modal->isShowing())
        return false;
    s_shown = modal->getScreenBounds();
    return true;
}

struct Owner : juce::Component {
    Owner() { setWantsKeyboardFocus(true); }
};

class PopupShowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display";
        window = std::make_unique<guitest::TestWindow>("Menu owner", owner, 300, 200);
        ASSERT_TRUE(window->waitShown());
        ASSERT_TRUE(guitest::focus_window("Menu owner", owner));
        for (int i = 1; i <= 3; i++)
            jpopupmenu_additem(menu.m, i * 10, ("Item " + std::to_string(i)).c_str(), nullptr, 0, 0, nullptr);
    }
    // Shows the menu with show() while xdotool, once it is up, runs the
    // words (one xdotool run each); the word "wait" waits until later()
    // answers true. The owner was focused before: focusing it again while
    // the menu shows would close the menu.
    int choose(const std::vector<std::string> &words, const std::function<int()> &show,
               std::function<bool()> later = [] { return true; })
    {
        guitest::Gate gate(menu_showing), laterGate(std::move(later));
        guitest::ModalWatchdog watchdog;
        std::vector<std::string> argv = {"/bin/sh", "-c",
                                         "wait_for() { t=0; until [ -e \"$1\" ]; do t=$((t+1)); "
                                         "[ $t -gt 6000 ] && exit 1; sleep 0.01; done; }; "
                                         "g=$1; l=$2; shift 2; wait_for \"$g\"; "
                                         "for w in \"$@\"; do if [ \"$w\" = wait ]; then wait_for \"$l\"; "
                                         "else timeout 60 xdotool $w || exit 1; fi; done",
                                         "sh", gate.path(), laterGate.path()};
        argv.insert(argv.end(), words.begin(), words.end());
        pid_t pid = kiv::platform::spawn_process(argv, false);
        const int chosen = show();
        EXPECT_EQ(guitest::finish(pid), 0);
        return chosen;
    }
    Owner owner;
    std::unique_ptr<guitest::TestWindow> window;
    Menu menu;
};

TEST_F(PopupShowTest, KeysChooseAndEscapeChoosesNothing)
{
    auto show = [&] { return jpopupmenu_popup(menu.m, _jpoint{100, 100}, 0); };
    EXPECT_EQ(choose({"key Down", "key Down", "key Return"}, show), 20);
    EXPECT_EQ(choose({"key Escape"}, show), 0);
}

TEST_F(PopupShowTest, AClickOutsideChoosesNothing)
{
    // On the owner window, away from the menu.
    auto show = [&] { return jpopupmenu_popup(menu.m, _jpoint{20, 20}, 0); };
    EXPECT_EQ(choose({"mousemove 280 180", "click 1"}, show), 0);
    EXPECT_FALSE(s_shown.contains(280, 180));
}

TEST_F(PopupShowTest, MenusOpenWhereTheyAreAskedToAndAsLargeAsMeasured)
{
    const juce::Point<int> size = jpopupmenu_menusize(menu.m);
    EXPECT_GT(size.x, 0);
    EXPECT_GT(size.y, 0);

    // Left of a point: the right edge there, the middle at its height.
    EXPECT_EQ(choose({"key Escape"}, [&] { return jpopupmenu_popup_leftofpt(menu.m, _jpoint{600, 400}, 0, 0); }),
              0);
    EXPECT_EQ(s_shown.getWidth(), size.x);
    EXPECT_EQ(s_shown.getHeight(), size.y);
    EXPECT_EQ(s_shown.getRight(), 600);
    EXPECT_NEAR(s_shown.getCentreY(), 400, size.y / 2 + 15);

    // Above a rectangle near the bottom of the screen: upwards from its top.
    EXPECT_EQ(choose({"key Escape"},
                     [&] { return jpopupmenu_popup_aboverect(menu.m, _jrect{100, 1000, 40, 10}, 0); }),
              0);
    EXPECT_LE(s_shown.getBottom(), 1000);
    EXPECT_GE(s_shown.getX(), 100 - 1);

    // Near the right edge the menu stays on the screen.
    EXPECT_EQ(choose({"key Escape"}, [&] { return jpopupmenu_popup(menu.m, _jpoint{1279, 100}, 0); }), 0);
    EXPECT_LE(s_shown.getRight(), 1280);

    // Huge and non-finite coordinates are clamped, not wrapped.
    EXPECT_EQ(choose({"key Escape"}, [&] { return jpopupmenu_popup(menu.m, _jpoint{1e300, NAN}, 0); }), 0);
    EXPECT_GE(s_shown.getX(), 0);
}

// What the highlight callback was told, in order: item ids, 0 for none.
struct Highlights {
    std::vector<int> ids;
    static void record(void *self, const char *text, int id, int active, int ticked, int separator,
                       void *component)
    {
        static_cast<Highlights *>(self)->ids.push_back(id);
        if (id == 0) {
            EXPECT_STREQ(text, "");
            EXPECT_EQ(component, nullptr);
        } else {
            EXPECT_EQ(std::string(text), "Item " + std::to_string(id / 10));
            EXPECT_TRUE(active);
            EXPECT_FALSE(ticked || separator);
            EXPECT_NE(component, nullptr);
        }
    }
};

TEST_F(PopupShowTest, TheHighlightCallbackFollowsTheItemsAndEndsWithNone)
{
    Highlights seen;
    jpopupmenu_setitemcallback(Highlights::record, &seen);
    // The pointer away from where the menu opens, so only keys move the
    // highlight.
    ASSERT_EQ(guitest::run_xdotool({"mousemove", "700", "500"}), 0);
    auto show = [&] { return jpopupmenu_popup(menu.m, _jpoint{100, 100}, 0); };
    EXPECT_EQ(choose({"key Down", "key Down", "key Down", "key Up", "key Escape"}, show), 0);
    // Told before the popup returned, each change once, none at the close.
    EXPECT_EQ(seen.ids, (std::vector<int>{10, 20, 30, 20, 0}));

    // The pointer over the middle item highlights it and a click there
    // chooses it; the item highlighted at the last close shows plain again.
    const juce::Point<int> middle = s_shown.getCentre();
    seen.ids.clear();
    juce::uint32 opened = 0;
    auto showTimed = [&] {
        opened = juce::Time::getMillisecondCounter();
        return show();
    };
    // JUCE takes no click in a menu's first 250 ms.
    auto highlightedAndClickable = [&] {
        return !seen.ids.empty() && seen.ids.back() == 20 && juce::Time::getMillisecondCounter() - opened > 300;
    };
    EXPECT_EQ(choose({"mousemove " + std::to_string(middle.x) + " " + std::to_string(middle.y), "wait", "click 1"},
                     showTimed, highlightedAndClickable),
              20);
    EXPECT_EQ(seen.ids, (std::vector<int>{20, 0}));
    ASSERT_EQ(guitest::run_xdotool({"mousemove", "700", "500"}), 0);

    // Another callback replaces it; none is told nothing.
    Highlights other;
    jpopupmenu_setitemcallback(Highlights::record, &other);
    seen.ids.clear();
    EXPECT_EQ(choose({"key Down", "key Return"}, show), 10);
    EXPECT_TRUE(seen.ids.empty());
    EXPECT_EQ(other.ids, (std::vector<int>{10, 0}));
    jpopupmenu_setitemcallback(nullptr, nullptr);
    EXPECT_EQ(choose({"key Down", "key Return"}, show), 10);
    EXPECT_EQ(other.ids.size(), 2u);
}

// An object that registers itself for the highlights and is freed while
// its menu shows, without taking its callback back.
struct MenuOwner {
    object ob;
    long calls;
};
int s_owner_calls = 0;
bool s_owner_freed = false;

// A class of these tests, registered on first use with what add gives it.
kivclass *test_class(const char *name, long size, void (*add)(kivclass *) = nullptr)
{
    kivclass *c = class_findbyname(gensym("nobox"), gensym(name));
    if (!c) {
        c = class_new(name, nullptr, nullptr, size, nullptr, 0);
        if (add)
            add(c);
        class_register(gensym("nobox"), c);
    }
    return c;
}

void owner_highlighted(void *x, const char *, int, int, int, int, void *)
{
    // Touches the owner: AddressSanitizer stops the program on a freed one.
    auto *owner = static_cast<MenuOwner *>(x);
    owner->calls++;
    s_owner_calls++;
    if (owner->calls == 1)
        juce::MessageManager::callAsync([owner] {
            object_free(owner);
            s_owner_freed = true;
        });
}

TEST_F(PopupShowTest, AnOwnerFreedWhileItsMenuShowsIsNotCalledAgain)
{
    s_owner_calls = 0;
    s_owner_freed = false;
    auto *owner = reinterpret_cast<MenuOwner *>(object_alloc(test_class("t_pm_menuowner", long(sizeof(MenuOwner)))));
    ASSERT_NE(owner, nullptr);
    jpopupmenu_setitemcallback(owner_highlighted, owner);
    ASSERT_EQ(guitest::run_xdotool({"mousemove", "700", "500"}), 0);
    // The first highlight frees the owner; the next highlight and the close
    // come after.
    auto show = [&] { return jpopupmenu_popup(menu.m, _jpoint{100, 100}, 0); };
    EXPECT_EQ(choose({"key Down", "wait", "key Down", "key Return"}, show, [] { return s_owner_freed; }), 20);
    EXPECT_TRUE(s_owner_freed);
    EXPECT_EQ(s_owner_calls, 1);
    // The dropped callback stays dropped.
    EXPECT_EQ(choose({"key Down", "key Escape"}, show), 0);
    EXPECT_EQ(s_owner_calls, 1);
}

// A box and a view as the pop-up layer reads them: the box's
// "patching_rect", the view's "canvastoscreen".
struct RectBox {
    object ob;
    double rect[4];
};

void view_canvastoscreen(object *, double x, double y, long *sx, long *sy)
{
    *sx = long(x);
    *sy = long(y);
}

kivclass *rect_box_class()
{
    return test_class("t_pm_rectbox", long(sizeof(RectBox)), [](kivclass *c) {
        class_addattr(c, attr_offset_array_new("patching_rect", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               long(offsetof(RectBox, rect))));
    });
}

kivclass *screen_view_class()
{
    return test_class("t_pm_screenview", long(sizeof(object)), [](kivclass *c) {
        class_addmethod(c, kiv::as_method(view_canvastoscreen), "canvastoscreen", A_CANT, 0);
    });
}

TEST_F(PopupShowTest, AMenuByABoxFreedWhileItShowsChoosesNothing)
{
    struct Case {
        bool freeBox, freeView;
        int chosen;
    } cases[] = {{false, false, 20}, {true, false, 0}, {false, true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.freeBox) + std::to_string(c.freeView));
        auto *box = reinterpret_cast<RectBox *>(object_alloc(rect_box_class()));
        object *view = static_cast<object *>(object_alloc(screen_view_class()));
        ASSERT_TRUE(box && view);
        const double rect[4] = {120, 80, 60, 20};
        std::copy(rect, rect + 4, box->rect);
        bool freed = false;
        auto show = [&] {
            // Freed from the loop while the menu shows, as a patcher edit
            // or a closing window would.
            juce::MessageManager::callAsync([&] {
                if (c.freeBox)
                    object_free(box);
                if (c.freeView)
                    object_free(view);
                freed = true;
            });
            return jpopupmenu_popup_nearbox(menu.m, &box->ob, view, 0);
        };
        EXPECT_EQ(choose({"wait", "key Down", "key Down", "key Return"}, show, [&] { return freed; }), c.chosen);
        // Below the box's rectangle on the screen.
        EXPECT_GE(s_shown.getY(), 100);
        if (!c.freeBox)
            object_free(box);
        if (!c.freeView)
            object_free(view);
    }
}

} // namespace
