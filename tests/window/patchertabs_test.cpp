// A patcher's tabs in its frame: the rebuild keeping, freeing and selecting
// tab views, the action tab "?" and its menu, the tabs that do not fit,
// "Show Root Patcher on Tab", the tab action menu's enumeration, and under
// a display a patcher window whose tabs are switched by click and by menu.
#include <gtest/gtest.h>

#include "recording_animator.h"

#include "app/interface.h"
#include "box/box.h"
#include "files/loader.h"
#include "kernel/method_cast.h"
#include "kernel/weakref.h"
#include "kiv.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_tabs.h"
#include "support/canvas_items.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "support/test_pump.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"
#include "window/jpopupmenu.h"
#include "window/patcherframe.h"
#include "window/patchertabs.h"
#include "window/tabmenu.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using V = _patcherview;

symbol *S(const char *s)
{
    return gensym(s);
}

// Writes the JSON of one box whose text is "p" and the name, with an empty patcher of its own
// inside. The id "obj-n" is what sub() later looks up. The name goes in unescaped, so it must not
// contain a quote or a backslash.
std::string subpatcher_box(int n, const std::string &name, int x)
{
    return R"({"box": {"kivclass": "newobj", "id": "obj-)" + std::to_string(n) +
           R"(", "patching_rect": [)" + std::to_string(x) + R"(, 200, 60, 22], "text": "p )" + name +
           R"(", "patcher": {"rect": [0, 0, 300, 200], "boxes": [], "lines": []}}})";
}

// Joins one box per name, with ids from 1 and a step of 80 across: the third name gets "obj-3" at
// 180. Boxes are 60 wide, so they do not overlap. No names give an empty but valid list.
std::string patcher_json(const std::vector<std::string> &names)
{
    std::string boxes;
    for (size_t i = 0; i < names.size(); i++)
        boxes += (i ? ", " : "") + subpatcher_box(int(i + 1), names[i], int(20 + 80 * i));
    return R"({"patcher": {"rect": [60, 50, 520, 300], "boxes": [)" + boxes + R"(], "lines": []}})";
}

class PatcherTabsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        // Each test writes into a folder named after itself, so files such as tabs0.kivpat from
        // different tests do not overwrite each other.
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = kivtest::sandbox() + "/tabs/" + info->name();
        std::filesystem::create_directories(folder_);
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
    }

    void TearDown() override
    {
        // Frames go before the views they were built around, and views before their patchers. A
        // test may already have freed some of these, directly or along with an owner, so each
        // watch is asked before the raw pointer is used.
        frames_.clear();
        for (auto &v : views_)
            if (!v.first->gone())
                object_free(v.second);
        for (auto &p : patchers_)
            if (!p.first->gone())
                object_free(p.second);
        views_.clear();
        patchers_.clear();
        // The menu function is static and would otherwise stay set for the tests that follow.
        PatcherTabbedComponent::setTabMenuFunction(nullptr);
        guitest::pump_pending();
    }

    _jpatcher *load(const std::vector<std::string> &names)
    {
        // Numbered by the patchers loaded so far, so a second load in one test writes tabs1.kivpat
        // and leaves the first file alone.
        const std::string name = "tabs" + std::to_string(patchers_.size()) + ".kivpat";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before fileload reads it.
        std::ofstream(folder_ + "/" + name, std::ios::binary) << patcher_json(names);
        auto *p = reinterpret_cast<_jpatcher *>(fileload(name.c_str(), path_));
        // The watch is made while the patcher is certainly alive. A failed load adds nothing and
        // returns null, which the tests check.
        if (p)
            patchers_.emplace_back(std::make_unique<kiv::WeakWatch>(&p->p_ob), &p->p_ob);
        return p;
    }

    // The subpatcher of box n.
    static _jpatcher *sub(_jpatcher *p, int n)
    {
        // Gives null when there is no box with that id. Otherwise the result is the patcher inside
        // the box, which the box owns, so callers must not free it.
        _jbox *b = jpatcher_getboxfromid(p, S(("obj-" + std::to_string(n)).c_str()));
        return b ? reinterpret_cast<_jpatcher *>(jbox_get_object(&b->b_ob)) : nullptr;
    }

    // Only sets the attribute. A frame made by frame() shows the change after the test calls
    // updateTabs().
    static void show_on_tab(_jpatcher *p, long on)
    {
        object_attr_setlong(&p->p_ob, S("showontab"), on);
    }

    // A view without a window and a frame of the test's around it.
    PatcherFrameComponent *frame(_jpatcher *p)
    {
        atom a[2];
        atom_setobj(a, p);
        atom_setsym(a + 1, S(""));
        auto *v = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
        EXPECT_NE(v, nullptr);
        // The fixture keeps both the view and the frame. The pointer returned from here is
        // borrowed and becomes invalid once frames_ is cleared.
        views_.emplace_back(std::make_unique<kiv::WeakWatch>(v), v);
        frames_.push_back(std::make_unique<PatcherFrameComponent>(v));
        frames_.back()->setBounds(0, 0, 600, 400);
        return frames_.back().get();
    }

    static std::vector<std::string> names(PatcherTabbedComponent *t)
    {
        std::vector<std::string> out;
        for (const auto &n : t->getTabNames())
            out.push_back(n.toStdString());
        return out;
    }

    RecordingAnimator animator_;
    std::string folder_;
    pathid path_ = 0;
    std::vector<std::unique_ptr<PatcherFrameComponent>> frames_;
    // Each pair holds a watch and the object it watches. The raw pointer may be used only while
    // the watch says the object is not gone.
    std::vector<std::pair<std::unique_ptr<kiv::WeakWatch>, object *>> patchers_, views_;
};

using Names = std::vector<std::string>;

// One long sequence in which each rebuild starts from the tabs and the current tab left by the one
// before, so the order of the steps matters. The frame's own view has to survive all of it.
TEST_F(PatcherTabsTest, ARebuildKeepsFreesAndSelectsTabViewsAndTheRootViewStays)
{
    _jpatcher *p = load({"a", "b", "c"});
    ASSERT_NE(p, nullptr);
    // The root tab's caption is built from this name, giving "top (root)".
    p->p_name = S("top");
    _jpatcher *a = sub(p, 1), *b = sub(p, 2), *c = sub(p, 3);
    ASSERT_TRUE(a && b && c);
    PatcherFrameComponent *f = frame(p);
    juce::Component *pc = f->getPatcherComponent();
    // Taken before there are any tabs, then compared twice: with the tab bar's place when it
    // appears, and with the patcher component's place when it returns.
    const int pcIndex = f->getFocusContainer()->getIndexOfChildComponent(pc);

    show_on_tab(a, 1);
    show_on_tab(b, 1);
    f->updateTabs();
    PatcherTabbedComponent *tabs = f->getTabbedComponent();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(f->getFocusContainer()->getIndexOfChildComponent(tabs), pcIndex)
        << "the tab bar takes the patcher component's place";
    // Folds two checks into one: a bar without height yields 0 in place of its depth, so it fails
    // as a wrong depth would.
    EXPECT_EQ(tabs->getTabbedButtonBar().getHeight() > 0 ? tabs->getTabBarDepth() : 0,
              PatcherTabbedComponent::kTabBarDepth);
    ASSERT_EQ(names(tabs), (Names{"top (root)", "a", "b"}));
    EXPECT_EQ(tabs->getPatcherviewForTab(0), f->getView()) << "the root tab shows the frame's view";
    object *viewA = tabs->getPatcherviewForTab(1);
    object *viewB = tabs->getPatcherviewForTab(2);
    ASSERT_TRUE(viewA && viewB && viewA != f->getView());
    // Later steps free these views. The watches tell whether that has happened without touching
    // the old pointers.
    kiv::WeakWatch watchA(viewA), watchB(viewB);
    tabs->setCurrentTabIndex(2);
    EXPECT_EQ(f->getActivePatcherview(), viewB);

    // A new tab: the others keep their views, the current one stays.
    show_on_tab(c, 1);
    f->updateTabs();
    EXPECT_EQ(names(tabs), (Names{"top (root)", "a", "b", "c"}));
    EXPECT_EQ(tabs->getPatcherviewForTab(1), viewA) << "no new view for a kept tab";
    EXPECT_EQ(tabs->getCurrentTabPatcherview(), viewB);

    // A rebuild that keeps the shown tab activates nothing: a window in the
    // background stays there when its tabs change.
    const auto active = [](object *v) { return reinterpret_cast<_patcherview *>(v)->pv_active; };
    // Both views are made inactive by hand, so an activation made during the rebuild would show as
    // a 1 in pv_active.
    object_method(viewB, S("activate"), reinterpret_cast<void *>(intptr_t(0)));
    object_method(f->getView(), S("activate"), reinterpret_cast<void *>(intptr_t(0)));
    f->updateTabs();
    EXPECT_EQ(active(viewB), 0);
    EXPECT_EQ(active(f->getView()), 0);

    // The current tab goes: its view is freed and the root is current.
    show_on_tab(b, 0);
    f->updateTabs();
    // The root view was made inactive above, so the 1 can only come from this rebuild.
    EXPECT_EQ(active(f->getView()), 1) << "the tab shown in its place is activated";
    EXPECT_TRUE(watchB.gone());
    EXPECT_FALSE(watchA.gone());
    EXPECT_EQ(names(tabs), (Names{"top (root)", "a", "c"}));
    // The freed tab had index 2, which now belongs to "c". Keeping the bare number would have
    // selected "c", while the expected choice is the root.
    EXPECT_EQ(tabs->getCurrentTabIndex(), 0);

    // A caption of 2,000 characters shows as the record gives it.
    object_attr_setsym(&c->p_ob, S("title"), S(std::string(2000, 'x').c_str()));
    f->updateTabs();
    // The expected caption is read from the patcher's tab record, not rebuilt here, so the test
    // holds whatever form the record gives to a title.
    const std::string longName =
        patchertabimpl_gettabname(static_cast<t_patchertabimpl *>(c->p_tabrecord))->name;
    // Makes sure the record itself is long. Otherwise the comparison below could pass with two
    // equally shortened names.
    EXPECT_GT(longName.size(), 200u) << longName.size();
    EXPECT_TRUE(names(tabs).back() == longName) << "no cut at the tab bar";

    // The root tab leaves the bar; the frame's view is never freed.
    const kiv::WeakWatch own(f->getView());
    // Set on the top patcher, unlike showontab, which is set on each subpatcher.
    object_attr_setlong(&p->p_ob, S("showrootpatcherontab"), 0);
    f->updateTabs();
    EXPECT_TRUE(names(tabs) == (Names{"a", longName}));
    EXPECT_FALSE(own.gone());
    // The component has no parent at this point although its view lives on. The next step depends
    // on it still being there to put back.
    EXPECT_EQ(pc->getParentComponent(), nullptr) << "the root component left the tab bar";

    // The list empties: the patcher component comes back in its place.
    show_on_tab(a, 0);
    show_on_tab(c, 0);
    f->updateTabs();
    // With no tab left the frame has no tabbed component at all, so the local tabs is not used
    // after this rebuild.
    EXPECT_EQ(f->getTabbedComponent(), nullptr);
    EXPECT_TRUE(watchA.gone());
    EXPECT_EQ(pc->getParentComponent(), f->getFocusContainer());
    EXPECT_EQ(f->getFocusContainer()->getIndexOfChildComponent(pc), pcIndex);
    EXPECT_TRUE(pc->isVisible());
    EXPECT_EQ(f->getActivePatcherview(), f->getView());
}

// The test frees a box and leaves the rest to ownership: the box takes its subpatcher along, and
// the subpatcher takes the view that the tab is showing.
TEST_F(PatcherTabsTest, ASubpatcherFreedWhileOnATabTakesItsViewWithoutASecondFree)
{
    _jpatcher *p = load({"a", "b"});
    ASSERT_NE(p, nullptr);
    show_on_tab(sub(p, 1), 1);
    show_on_tab(sub(p, 2), 1);
    PatcherFrameComponent *f = frame(p);
    f->updateTabs();
    PatcherTabbedComponent *tabs = f->getTabbedComponent();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->getNumTabs(), 3);
    // Makes the doomed tab the current one, which is the harder case because its view is on show
    // when it goes.
    tabs->setCurrentTabIndex(1);
    const kiv::WeakWatch viewA(tabs->getPatcherviewForTab(1));
    object_free(&jpatcher_getboxfromid(p, S("obj-1"))->b_ob);
    // Checked before updateTabs(), so it is the patcher's end that frees the view. The rebuild
    // must then drop the tab without freeing that view again.
    EXPECT_TRUE(viewA.gone()) << "the view went with its patcher";
    f->updateTabs();
    EXPECT_EQ(names(tabs).size(), 2u);
    // "b" has moved up to index 1, where the freed tab was, yet the root becomes current.
    EXPECT_EQ(tabs->getCurrentTabIndex(), 0);
    // The whole patcher goes with its tabs shown (AddressSanitizer keeps
    // the count).
    frames_.clear();
}

// Counts the activations a tab switch makes.
class CountingTabs : public PatcherTabbedComponent {
public:
    using PatcherTabbedComponent::PatcherTabbedComponent;
    // Counts a switch only outside a menu click, and passes each one on to the base class so the
    // tabs still behave normally. Building the tabs may switch too, so the test zeroes the count
    // after its setup.
    void currentTabChanged(int index, const juce::String &name) override
    {
        if (!isMenuClickActive())
            activations++;
        PatcherTabbedComponent::currentTabChanged(index, name);
    }
    int activations = 0;
};

// Holds the state of the bar at the moment the menu is asked for. The starting values -1 and false
// are ones the test does not expect, so a call that never came cannot pass.
struct MenuCall {
    std::string name;
    long x = 0, y = 0;
    int currentDuring = -1;
    bool activeDuring = false;
    int calls = 0;
};
MenuCall g_menu;
// Lets the plain function below reach the tabs under test. It points to a local variable of that
// test, which clears it before returning.
CountingTabs *g_tabs = nullptr;

// Runs in place of the real menu, inside the button's clicked(), and so sees the bar halfway
// through the click, before the previous tab is restored.
void record_menu(object *, const char *name, long x, long y)
{
    g_menu.name = name;
    g_menu.x = x;
    g_menu.y = y;
    g_menu.currentDuring = g_tabs->getCurrentTabIndex();
    g_menu.activeDuring = g_tabs->isMenuClickActive();
    g_menu.calls++;
}

TEST_F(PatcherTabsTest, TheActionTabShowsItsMenuAndActivatesNothing)
{
    _jpatcher *p = load({"a", "?"});
    ASSERT_NE(p, nullptr);
    show_on_tab(sub(p, 1), 1);
    show_on_tab(sub(p, 2), 1);
    PatcherFrameComponent *f = frame(p);
    // Separate tabs over the frame's view, so that switches can be counted. The frame's own
    // updateTabs() is not called here, and these tabs are the only ones the test works with.
    CountingTabs tabs(f->getView());
    tabs.setBounds(0, 0, 600, 400);
    tabs.updateTabs();
    ASSERT_EQ(tabs.getNumTabs(), 3);
    ASSERT_EQ(tabs.getTabNames()[2], "?");
    tabs.setCurrentTabIndex(1);
    // The switch to tab 1 just above was counted as well. From here on, any count comes from the
    // click.
    tabs.activations = 0;
    g_menu = {};
    g_tabs = &tabs;
    PatcherTabbedComponent::setTabMenuFunction(record_menu);

    auto *button = dynamic_cast<PatcherTabBarButton *>(tabs.getTabbedButtonBar().getTabButton(2));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isMenuTab());
    // An empty set of modifiers is a plain click. The recording function returns at once, so by
    // the next line the whole click is over and the previous tab should be back.
    button->clicked({});
    EXPECT_EQ(g_menu.calls, 1);
    EXPECT_EQ(g_menu.name, "?");
    EXPECT_EQ(g_menu.currentDuring, 2) << "the bar shows \"?\" while its menu is up";
    EXPECT_TRUE(g_menu.activeDuring);
    EXPECT_EQ(g_menu.y, button->getScreenBounds().getBottom()) << "the menu opens below the tab";
    EXPECT_EQ(tabs.getCurrentTabIndex(), 1) << "the previous tab is current again";
    EXPECT_EQ(tabs.activations, 0) << "no activation in between";
    EXPECT_FALSE(tabs.isMenuClickActive());

    // A context click on the action tab, or any press on another tab's
    // menu request, asks for nothing.
    button->clicked(juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier));
    // Tab 1 is "a", not an action tab, so the request is dropped and the count of calls stays at
    // 1.
    tabs.popupMenuClickOnTab(1, "a");
    EXPECT_EQ(g_menu.calls, 1);
    g_tabs = nullptr;
}

TEST_F(PatcherTabsTest, TabsThatDoNotFitAreListedWithoutTheActionTab)
{
    std::vector<std::string> many;
    for (int i = 0; i < 12; i++)
        many.push_back("subpatcher" + std::to_string(i));
    many.push_back("?");
    _jpatcher *p = load(many);
    ASSERT_NE(p, nullptr);
    // Box ids start at 1. The 13 subpatchers and the root make the 14 tabs checked below.
    for (int i = 1; i <= 13; i++)
        show_on_tab(sub(p, i), 1);
    PatcherFrameComponent *f = frame(p);
    f->updateTabs();
    PatcherTabbedComponent *tabs = f->getTabbedComponent();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->getNumTabs(), 14);
    f->setBounds(0, 0, 260, 300);
    f->layout();
    // Index 12 is "subpatcher11", the last ordinary tab, because the root is 0 and "?" is 13. A
    // tab far along a narrow bar is thus the current one when the list is made.
    tabs->setCurrentTabIndex(tabs->getNumTabs() - 2);
    const auto items = tabs->extraItems();
    ASSERT_FALSE(items.empty()) << "a narrow bar hides tabs";
    int ticked = 0;
    // An item's id is its tab index plus 1, hence the subtraction below. In a JUCE menu the result
    // 0 means nothing was chosen, so tab 0 could not use its own index.
    for (const auto &item : items) {
        EXPECT_NE(item.name, "?");
        EXPECT_FALSE(tabs->getTabbedButtonBar().getTabButton(item.id - 1)->isVisible());
        EXPECT_EQ(tabs->getTabNames()[item.id - 1], item.name);
        ticked += item.ticked ? 1 : 0;
    }
    // None is ticked when the current tab is visible in the bar, so zero is allowed as well as
    // one.
    EXPECT_LE(ticked, 1);
}

TEST_F(PatcherTabsTest, ShowRootPatcherOnTabIsOneUndoableChange)
{
    _jpatcher *p = load({"a"});
    ASSERT_NE(p, nullptr);
    show_on_tab(sub(p, 1), 1);
    PatcherFrameComponent *f = frame(p);
    f->updateTabs();
    PatcherTabbedComponent *tabs = f->getTabbedComponent();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->getNumTabs(), 2);
    tabs->toggleShowRootPatcherOnTab();
    // The attribute changes at once, but the bar follows only at the next updateTabs(), here and
    // again after the undo.
    EXPECT_EQ(object_attr_getlong(&p->p_ob, S("showrootpatcherontab")), 0);
    f->updateTabs();
    EXPECT_EQ(tabs->getNumTabs(), 1);
    object_method(jpatcher_get_controller(&p->p_ob), S("undo"));
    EXPECT_EQ(object_attr_getlong(&p->p_ob, S("showrootpatcherontab")), 1) << "one undo restores it";
    f->updateTabs();
    EXPECT_EQ(tabs->getNumTabs(), 2);
}

// A view that answers the tab enumeration with many items and records the
// item it is sent back.
struct ManyView {
    // Must stay the first member, because the test casts between object pointers and ManyView
    // pointers.
    object ob;
    long count;
    object *chosen;
    // Set to -1 before the menu is used, which tells a message that never came from one that came
    // without atoms.
    long chosenCount;
};

kivclass *many_view_class()
{
    static kivclass *c = [] {
        // The class has no constructor, so an instance comes straight from object_alloc and its
        // maker has to set the fields, above all count, before the view is asked for its tabs.
        kivclass *k = class_new("kivtestmanytabsview", nullptr, nullptr, sizeof(ManyView), nullptr, 0);
        class_addmethod(k, kiv::as_method(+[](ManyView *x, _linklist **items, symbol **header) -> void * {
                            _linklist *list = linklist_new();
                            // Three shapes in one list: item 1 has a detail, item 2 has an object
                            // kind, and the others have a name alone. The list is handed to the
                            // caller, which releases it through tabmenu_freelists().
                            for (long i = 0; i < x->count; i++) {
                                const std::string n = "item" + std::to_string(i);
                                linklist_append(list, tabmenuitem_new(S(n.c_str()), nullptr,
                                                                      i == 1 ? S("detail") : nullptr,
                                                                      i == 2 ? S("object") : nullptr,
                                                                      nullptr));
                            }
                            // The object kind shows name and detail.
                            auto *third = static_cast<t_tabmenuitem *>(linklist_getindex(list, 2));
                            // Null when the view was told to give fewer than three items.
                            if (third)
                                third->detail = S("more");
                            *items = list;
                            *header = S("Tabs here");
                            return nullptr;
                        }),
                        "listtabs", A_CANT, 0);
        // Keeps the number of atoms as well as the first object, so the test can tell that exactly
        // one was sent.
        class_addmethod(k, kiv::as_method(+[](ManyView *x, symbol *, long ac, atom *av) {
                            x->chosenCount = ac;
                            x->chosen = ac > 0 ? static_cast<object *>(atom_getobj(av)) : nullptr;
                        }),
                        "showtabpatcher", A_GIMME, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(PatcherTabsTest, TheActionMenuListsAnEnumerationOfThreeHundredItemsAndSendsTheChosenOne)
{
    if (!jmenu_lookup(S("tab_actionmenu")))
        GTEST_SKIP() << "no interface definitions";
    auto *view = reinterpret_cast<ManyView *>(object_alloc(many_view_class()));
    view->count = 300;
    view->chosen = nullptr;
    view->chosenCount = -1;
    TabMenu menu = tabmenu_build(&view->ob);
    ASSERT_EQ(menu.lists.size(), 1u);
    std::vector<std::string> texts;
    int items = 0, separators = 0, headers = 0;
    // Separators and headers take an id too, so a line's id is its position plus 1 whatever its
    // kind. Skipping them would shift the ids of the lines that follow.
    for (size_t i = 0; i < menu.entries.size(); i++) {
        EXPECT_EQ(menu.entries[i].id, int(i + 1)) << "ids count every line";
        items += menu.entries[i].kind == TabMenuEntry::kItem;
        separators += menu.entries[i].kind == TabMenuEntry::kSeparator;
        headers += menu.entries[i].kind == TabMenuEntry::kHeader;
        texts.push_back(menu.entries[i].text);
    }
    EXPECT_EQ(items, 2 + 300) << "two commands and the enumeration";
    EXPECT_EQ(separators, 1);
    EXPECT_EQ(headers, 1);
    // The item after the header. With two commands, a separator and the header in front, that is
    // index 4, and the last of the 300 is index 303. If the header is missing, find gives the
    // size, and the assertion below stops the test before any text is read.
    const size_t first = size_t(std::find(texts.begin(), texts.end(), "Tabs here") - texts.begin()) + 1;
    ASSERT_LT(first + 299, texts.size());
    EXPECT_EQ(texts[first], "item0");
    EXPECT_EQ(texts[first + 1], "detail") << "a detail alone";
    EXPECT_EQ(texts[first + 2], " item2 - more") << "an object's name and detail";
    EXPECT_EQ(texts[first + 299], "item299");

    // The chosen dynamic item is the one object atom of the command's
    // message; the list goes once, with its items, after the menu.
    object *chosen = menu.entries[first + 150].item;
    // Watches the item itself, to show that releasing the list also releases what it holds.
    const kiv::WeakWatch itemWatch(chosen);
    tabmenu_choose(&view->ob, menu, menu.entries[first + 150].id);
    EXPECT_EQ(view->chosenCount, 1);
    EXPECT_EQ(view->chosen, chosen);
    tabmenu_freelists(menu);
    EXPECT_TRUE(itemWatch.gone());
    // Called again on purpose: the first call must leave nothing behind for a second one to free.
    tabmenu_freelists(menu);
    object_free(&view->ob);
}

// ------------------------------------------------------------ under a display

bool menu_up()
{
    // Index 0 is the frontmost modal component. An open menu is modal, so this is the sign for
    // which the key presses wait.
    auto *modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);
    return modal && modal->isShowing();
}

// Tabs are 0 "top (root)", 1 "a", 2 "b" and 3 "?". The click makes 1 current, the menu is opened
// from 3, and the choice ends on 2, so the final index differs from both the tab before and the
// action tab.
TEST_F(PatcherTabsTest, AWindowsTabsSwitchByClickAndByTheActionMenu)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display or xdotool";
    FrameAnimator::set(nullptr);
    _jpatcher *p = load({"a", "b", "?"});
    ASSERT_NE(p, nullptr);
    p->p_name = S("top");
    for (int i = 1; i <= 3; i++)
        show_on_tab(sub(p, i), 1);
    object_method(&p->p_ob, S("vis"));
    auto *v = reinterpret_cast<V *>(jpatcher_get_firstview(&p->p_ob));
    ASSERT_NE(v, nullptr);
    auto *f = static_cast<PatcherFrameComponent *>(kiv::view::frame_component(v));
    ASSERT_NE(f, nullptr);
    PatcherTabbedComponent *tabs = f->getTabbedComponent();
    ASSERT_NE(tabs, nullptr) << "a window opens with the patcher's tabs";
    ASSERT_EQ(tabs->getNumTabs(), 4);
    // Screen positions of the tab buttons are used below, so the window has to be really on screen
    // first.
    ASSERT_TRUE(guitest::pump_until([&] { return tabs->isShowing(); }));
    const juce::String title(object_attr_getsym(&v->pv_ob, S("title"))->name);
    auto *bar = &tabs->getTabbedButtonBar();
    ASSERT_TRUE(guitest::focus_window(title, *kiv::view::component_of(v)->getContentComponent()));

    // A click on tab "a".
    auto centre = [&](int i) { return bar->getTabButton(i)->getScreenBounds().getCentre(); };
    ASSERT_TRUE(guitest::click(centre(1), 1));
    ASSERT_TRUE(guitest::pump_until([&] { return tabs->getCurrentTabIndex() == 1; }));
    EXPECT_EQ(f->getActivePatcherview(), tabs->getPatcherviewForTab(1));
    EXPECT_TRUE(tabs->getTabContentComponent(1)->isShowing());

    // The "?" tab's menu: "Locked", "Select All", a separator, the header
    // and the tabs "top (root)", "a", "b"; the last one is taken.
    if (!jmenu_lookup(S("tab_actionmenu")))
        GTEST_SKIP() << "no interface definitions";
    {
        // The gate holds back the keys until menu_up() is true. Sent earlier, they would go to the
        // patcher window instead of the menu.
        guitest::Gate gate(menu_up);
        guitest::ModalWatchdog watchdog;
        // Started before the click because the menu runs while that click is handled, and the test
        // could not send keys meanwhile. Up, with nothing highlighted yet, goes to the last line,
        // which is "b", and Return takes it.
        const pid_t pid = guitest::drive("", {"key", "Up", ";", "key", "Return"}, gate.path());
        ASSERT_TRUE(guitest::click(centre(3), 1));
        EXPECT_EQ(guitest::finish(pid), 0);
    }
    ASSERT_TRUE(guitest::pump_until([&] { return tabs->getCurrentTabIndex() == 2; }))
        << "the menu's last tab is current: " << tabs->getCurrentTabIndex();
    EXPECT_EQ(tabs->getTabNames()[2], "b");
    EXPECT_FALSE(tabs->isMenuClickActive());
}

} // namespace
