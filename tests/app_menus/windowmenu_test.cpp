// The application object's window and document commands: the Window menu
// on fake windows, choosing a window, the report to the custom menu bar,
// handlers sent from another thread running on the main thread, and the
// objects the browser, documentation and preferences commands ask for.
#include <gtest/gtest.h>

#include "app/appcommands.h"
#include "app/interface.h"
#include "app/kivservices.h"
#include "app/legacy.h"
#include "app/sysabout.h"
#include "app/menus.h"
#include "app/windowmenu.h"
#include "app/x11keys.h"
#include "box/box.h"
#include "box/jbox.h"
#include "app_support.h"
#include "data/hashtab.h"
#include "files/prefkeys.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/systhread.h"
#include "menu_support.h"
#include "patcher/jpatcher_accessors.h"
#include "support/sandbox.h"
#include "window/magnifier.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

object *kiv()
{
    return static_cast<object *>(gensym("kiv")->thing);
}

// What the fakes below were sent, in order: "<title> <message>".
std::vector<std::string> g_sent;

// A window owner as the window list hands it out: a title, the two flags
// the Window menu reads, and a window object of its own.
struct FakeOwner {
    object ob;
    symbol *title;
    long listwindow;
    long visible;
    object *wind;
};

// The window object: records what it is sent under its owner's title.
struct FakeWind {
    object ob;
    FakeOwner *owner;
};

void *wind_message(FakeWind *x, symbol *s, long, atom *)
{
    g_sent.push_back(std::string(x->owner->title ? x->owner->title->name : "") + " " + s->name);
    return nullptr;
}

void *owner_getwind(FakeOwner *x)
{
    return x->wind;
}

// Enough of a patcher for the walk over every patcher: the owner is its
// own only subpatcher and hands itself to the walk's function.
void *owner_subpatcher(FakeOwner *x, long index, void *)
{
    return index == 0 ? x : nullptr;
}

void *owner_traverseunique(FakeOwner *x, long (*fn)(void *, void *), void *arg, void *,
                           long *result)
{
    const long r = fn(x, arg);
    if (result)
        *result = r;
    return nullptr;
}

// "<title> main" or "<title> other": the patchers told of grid snapping,
// and on which thread.
std::vector<std::string> g_snapped;

void *owner_snaptogrid_notify(FakeOwner *x)
{
    g_snapped.push_back(std::string(x->title ? x->title->name : "") +
                        (systhread_ismainthread() ? " main" : " other"));
    return nullptr;
}

kivclass *owner_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("t_wm_owner", nullptr, nullptr, long(sizeof(FakeOwner)), nullptr, 0);
        class_addmethod(k, kiv::as_method(owner_getwind), "getwind", A_CANT, 0);
        class_addmethod(k, kiv::as_method(owner_subpatcher), "subpatcher", A_CANT, 0);
        class_addmethod(k, kiv::as_method(owner_traverseunique), "traverseunique", A_CANT, 0);
        class_addmethod(k, kiv::as_method(owner_snaptogrid_notify), "snaptogrid_notify", A_CANT,
                        0);
        class_addattr(k, attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(FakeOwner, title))));
        class_addattr(k, attr_offset_new("listwindow", gensym("long"), 0, nullptr, nullptr,
                                         long(offsetof(FakeOwner, listwindow))));
        class_addattr(k, attr_offset_new("visible", gensym("long"), 0, nullptr, nullptr,
                                         long(offsetof(FakeOwner, visible))));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

kivclass *wind_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("t_wm_wind", nullptr, nullptr, long(sizeof(FakeWind)), nullptr, 0);
        for (const char *s : {"movetomainscreen", "bringtofront", "refresh"})
            class_addmethod(k, kiv::as_method(wind_message), s, A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The windows the fake window class walks, newest first.
std::vector<FakeOwner *> g_windows;
// The threads "closeall" ran on.
std::vector<bool> g_closeall_main;

using Visitor = long (*)(object *, void *, object *);

void *jwind_iterate(Visitor fn, void *arg)
{
    for (FakeOwner *o : g_windows)
        if (long r = fn(&o->ob, arg, o->wind))
            return reinterpret_cast<void *>(intptr_t(r));
    return nullptr;
}

void *jwind_closeall()
{
    g_closeall_main.push_back(systhread_ismainthread() != 0);
    return nullptr;
}

// The window class's functions. Another test of this program may have
// registered the class already: these replace its functions.
void install_window_class()
{
    kivclass *c = class_findbyname(gensym("nobox"), gensym("jwind"));
    if (!c) {
        c = class_new("jwind", nullptr, nullptr, long(sizeof(object)), nullptr, 0);
        class_register(gensym("nobox"), c);
    }
    class_addmethod(c, kiv::as_method(jwind_iterate), "iterate", A_CANT, 0);
    class_addmethod(c, kiv::as_method(jwind_closeall), "closeall", A_CANT, 0);
}

// The custom menu bar's receiver: records the positions it is told.
struct FakeMenubar {
    object ob;
};
std::vector<long> g_menuindexes;

void *menubar_windowmenuindex(FakeMenubar *, symbol *, long ac, atom *av)
{
    if (ac >= 1)
        g_menuindexes.push_back(long(atom_getlong(av)));
    return nullptr;
}

object *new_menubar()
{
    static kivclass *c = [] {
        kivclass *k = class_new("t_wm_menubar", nullptr, nullptr, long(sizeof(FakeMenubar)),
                                nullptr, 0);
        class_addmethod(k, kiv::as_method(menubar_windowmenuindex), "windowmenuindex", A_GIMME,
                        0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return object_alloc(c);
}

class WindowMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(kiv(), nullptr);
        install_window_class();
        g_sent.clear();
        g_menuindexes.clear();
        g_closeall_main.clear();
        menubar_ = new_menubar();
        saved_menubar_ = gensym("menubar")->thing;
        gensym("menubar")->thing = menubar_;
        static t_jcommand *const command = jcommand_new(
            gensym("t_wm_window"), gensym("Windows"), nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        command_ = command;
        menu_ = jmenu_new(gensym("t_wm_host"), gensym("Window"), nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, 0, 0, 0, nullptr);
    }

    void TearDown() override
    {
        kiv_keystate_settest(-1);
        for (FakeOwner *o : g_windows) {
            object_free(o->wind);
            object_free(o);
        }
        g_windows.clear();
        object_free(menu_);
        gensym("menubar")->thing = saved_menubar_;
        object_free(menubar_);
    }

    FakeOwner *add_window(const char *title, long listed, long visible)
    {
        auto *o = reinterpret_cast<FakeOwner *>(object_alloc(owner_class()));
        auto *w = reinterpret_cast<FakeWind *>(object_alloc(wind_class()));
        o->title = title ? gensym(title) : nullptr;
        o->listwindow = listed;
        o->visible = visible;
        o->wind = &w->ob;
        w->owner = o;
        g_windows.insert(g_windows.begin(), o);
        return o;
    }

    // The Window menu's item texts and ids, as the enumeration fills it.
    std::vector<std::string> titles()
    {
        std::vector<std::string> out;
        for (t_jmenuitem *item : menutest::items(menu_))
            out.push_back(menutest::native_titles(menu_->native)[size_t(item->position - 1)]);
        return out;
    }

    long id_of(size_t index) { return menutest::items(menu_)[index]->id; }

    // "window" as the menu sends it: the item's text, its id, its data.
    void choose(size_t index)
    {
        atom av[3];
        atom_setsym(av, gensym(titles()[index].c_str()));
        atom_setlong(av + 1, id_of(index));
        atom_setlong(av + 2, 0);
        atom rv;
        object_method_typed(kiv(), gensym("window"), 3, av, &rv);
    }

    object *menubar_ = nullptr;
    void *saved_menubar_ = nullptr;
    t_jcommand *command_ = nullptr;
    t_jmenu *menu_ = nullptr;
};

// Only visible windows marked for listing, by title byte-wise ("B" before
// "a"); a window without a title is "<untitled>". Choosing one brings it
// to the front, with Alt held after moving it to the main screen, and
// tells the custom menu bar the item's position.
TEST_F(WindowMenu, ListsVisibleListedWindowsByTitleAndChoosingBringsOneForward)
{
    add_window("beta", 1, 1);
    add_window("hidden", 1, 0);
    add_window("unlisted", 0, 1);
    add_window("B upper", 1, 1);
    add_window(nullptr, 1, 1);
    add_window("alpha", 1, 1);
    object_method(kiv(), gensym("listwindows"), menu_, command_);
    ASSERT_EQ(titles(), (std::vector<std::string>{"<untitled>", "B upper", "alpha", "beta"}));

    // Enumerating again replaces the items.
    object_method(kiv(), gensym("listwindows"), menu_, command_);
    ASSERT_EQ(titles().size(), 4u);

    choose(2);
    EXPECT_EQ(g_sent, (std::vector<std::string>{"alpha bringtofront"}));
    EXPECT_EQ(g_menuindexes, (std::vector<long>{3}));

    g_sent.clear();
    kiv_keystate_settest(KIV_MOD_OPTION);
    choose(3);
    EXPECT_EQ(g_sent, (std::vector<std::string>{"beta movetomainscreen", "beta bringtofront"}));
    kiv_keystate_settest(-1);
}

// A window closed after the menu was filled is not touched when its item
// is chosen; the choice still reaches the custom menu bar.
TEST_F(WindowMenu, AWindowGoneSinceTheListingIsLeftAlone)
{
    add_window("kept", 1, 1);
    FakeOwner *gone = add_window("gone", 1, 1);
    object_method(kiv(), gensym("listwindows"), menu_, command_);
    ASSERT_EQ(titles(), (std::vector<std::string>{"gone", "kept"}));
    g_windows.erase(g_windows.begin());
    choose(0);
    object_free(gone->wind);
    object_free(gone);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(g_menuindexes, (std::vector<long>{1}));
}

// Window commands sent from another thread run on the main thread; with an
// item id they report to the custom menu bar.
TEST_F(WindowMenu, WindowCommandsFromAnotherThreadRunOnTheMainThread)
{
    object_method(kiv(), gensym("listwindows"), menu_, command_);
    add_window("one", 1, 1);
    object_method(kiv(), gensym("listwindows"), menu_, command_);
    const long id = id_of(0);
    std::thread([id] {
        atom a;
        atom_setlong(&a, id);
        object_method_typed(kiv(), gensym("closeall"), 1, &a, nullptr);
    }).join();
    EXPECT_TRUE(g_closeall_main.empty()) << "ran on the sending thread";
    ASSERT_TRUE(apptest::pump_until([] { return !g_closeall_main.empty(); }));
    EXPECT_EQ(g_closeall_main, (std::vector<bool>{true}));
    EXPECT_EQ(g_menuindexes, (std::vector<long>{1}));

    // Without an id there is nothing to report.
    object_method_typed(kiv(), gensym("closeall"), 0, nullptr, nullptr);
    EXPECT_EQ(g_closeall_main.size(), 2u);
    EXPECT_EQ(g_menuindexes.size(), 1u);
}

// Each of the window commands that takes the menu's item id reports the
// choice to the custom menu bar; sent without one, it reports nothing.
TEST_F(WindowMenu, WindowCommandsReportTheirItemToTheCustomMenuBar)
{
    const char startup = g_kiv_kivatstartup;
    add_window("one", 1, 1);
    add_window("two", 1, 1);
    object_method(kiv(), gensym("listwindows"), menu_, command_);
    const long id = id_of(1);
    for (const char *c :
         {"hidesubs", "kivwindow", "showclue", "closeall", "minimizeall", "bringalltofront"}) {
        g_menuindexes.clear();
        atom a;
        atom_setlong(&a, id);
        object_method_typed(kiv(), gensym(c), 1, &a, nullptr);
        object_method_typed(kiv(), gensym(c), 0, nullptr, nullptr);
        EXPECT_EQ(g_menuindexes, std::vector<long>{2}) << c;
    }
    g_kiv_kivatstartup = startup;
}

// "snaptogrid" tells every patcher once when the value changes and not
// when it stays; sent from another thread, the patchers hear of it on the
// main thread.
TEST_F(WindowMenu, SnapToGridTellsEachPatcherOnceAChangeOnTheMainThread)
{
    const long was = g_kiv_snaptogrid;
    add_window("older", 0, 0);
    add_window("newer", 1, 1);
    auto send = [](long value) {
        atom a;
        atom_setlong(&a, value);
        typedmess(kiv(), gensym("snaptogrid"), 1, &a);
    };
    send(0);
    g_snapped.clear();
    send(1);
    send(1);
    EXPECT_EQ(g_snapped, (std::vector<std::string>{"newer main", "older main"}));

    g_snapped.clear();
    std::thread([&send] { send(0); }).join();
    EXPECT_TRUE(g_snapped.empty()) << "told on the sending thread";
    EXPECT_EQ(g_kiv_snaptogrid, 1);
    ASSERT_TRUE(apptest::pump_until([] { return g_snapped.size() == 2; }));
    EXPECT_EQ(g_snapped, (std::vector<std::string>{"newer main", "older main"}));
    EXPECT_EQ(g_kiv_snaptogrid, 0);
    send(was);
}

// "refresh" reaches every window object on a later pass, the oldest
// window first; it answers at once.
TEST_F(WindowMenu, RefreshReachesEveryWindowOldestFirstOnALaterPass)
{
    add_window("older", 1, 1);
    add_window("hidden", 0, 0);
    add_window("newer", 1, 1);
    typedmess(kiv(), gensym("refresh"), 0, nullptr);
    EXPECT_TRUE(g_sent.empty());
    ASSERT_TRUE(apptest::pump_until([] { return g_sent.size() == 3; }));
    EXPECT_EQ(g_sent, (std::vector<std::string>{"older refresh", "hidden refresh", "newer refresh"}));
}

// The magnifier toggles on the main thread, also when asked from another.
// Without a display its window's trips to the desktop are recorded instead.
TEST_F(WindowMenu, TheMagnifierTogglesOnTheMainThread)
{
    using kiv::window::PatcherMagnifierComponent;
    static std::vector<std::pair<bool, bool>> toggled; // (on, on the main thread)
    toggled.clear();
    PatcherMagnifierComponent::s_desktop = [](PatcherMagnifierComponent &, bool on) {
        toggled.emplace_back(on, systhread_ismainthread() != 0);
    };
    typedmess(kiv(), gensym("magnifier"), 0, nullptr);
    EXPECT_EQ(toggled, (std::vector<std::pair<bool, bool>>{{true, true}}));
    std::thread([] { typedmess(kiv(), gensym("magnifier"), 0, nullptr); }).join();
    EXPECT_EQ(toggled.size(), 1u) << "toggled on the sending thread";
    ASSERT_TRUE(apptest::pump_until([] { return toggled.size() == 2; }));
    EXPECT_EQ(toggled, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}}));
    ASSERT_NE(kiv::window::magnifier_component(), nullptr);
    EXPECT_FALSE(kiv::window::magnifier_component()->isShown());
    PatcherMagnifierComponent::s_desktop = nullptr;
}

// ------------------------------------------------ browser and documentation

// What the fake "unibrowser" and "singleinspector" classes were made with:
// "<class> <atoms...>". They make nothing, as their owners would until
// those classes exist.
std::vector<std::string> g_made;

std::string atom_text(const atom &a)
{
    if (a.type == A_SYM)
        return atom_getsym(&a)->name;
    if (a.type == A_OBJ)
        return atom_getobj(&a) == kiv() ? "kiv" : atom_getobj(&a) ? "obj" : "null";
    return std::to_string(long(atom_getlong(&a)));
}

void *fake_new(symbol *s, long ac, atom *av)
{
    std::string line = s->name;
    for (long i = 0; i < ac; i++)
        line += " [" + atom_text(av[i]) + "]";
    g_made.push_back(line);
    return nullptr;
}

// Puts the fakes in place of Kiv's own classes of those names (which make
// no window yet) for one test, and Kiv's back afterwards.
class FakeWindows {
public:
    FakeWindows()
    {
        symbol *nobox = gensym("nobox");
        for (const char *name : {"unibrowser", "singleinspector"}) {
            symbol *s = gensym(name);
            kivclass *own = class_getifloaded(nobox, s);
            if (own)
                hashtab_chuckkey(class_namespace_fromsym(nobox), s);
            kivclass *c = class_new(name, kiv::as_method(fake_new), nullptr, long(sizeof(object)),
                                    nullptr, A_GIMME, 0);
            class_register(nobox, c);
            swapped_.push_back({s, own, c});
        }
    }
    ~FakeWindows()
    {
        symbol *nobox = gensym("nobox");
        for (const Swap &w : swapped_) {
            hashtab_chuckkey(class_namespace_fromsym(nobox), w.name);
            class_free(w.fake);
            if (w.own)
                class_doregister(nobox, w.own);
        }
    }
    FakeWindows(const FakeWindows &) = delete;
    FakeWindows &operator=(const FakeWindows &) = delete;

private:
    struct Swap {
        symbol *name;
        kivclass *own, *fake;
    };
    std::vector<Swap> swapped_;
};

TEST(AppDocumentCommands, BrowserDocumentationAndPreferencesAskForTheirWindows)
{
    const FakeWindows fakes;
    struct Case {
        const char *message;
        std::vector<std::string> args;
        long option;
        std::string made;
    } cases[] = {
        {"reference", {"metro"}, 0, "unibrowser [] [kiv] [0]"},
        {"docintro", {}, 0, "unibrowser [] [null] [0]"},
        {"docnew", {}, 0, "unibrowser [#documentation/docnew.kivvig.xml] [null] [0]"},
        {"keycommands", {}, KIV_MOD_OPTION,
         "unibrowser [#documentation/keycommands.kivvig.xml] [null] [1]"},
        {"vrtindex", {}, 0, "unibrowser [#documentation/vrtindex.kivtut.xml] [null] [0]"},
        {"preferences", {}, 0, "singleinspector [kiv]"},
    };
    for (const Case &c : cases) {
        g_made.clear();
        kiv_keystate_settest(c.option);
        std::vector<atom> av(c.args.size());
        for (size_t i = 0; i < c.args.size(); i++)
            atom_setsym(&av[i], gensym(c.args[i].c_str()));
        object_method_typed(kiv(), gensym(c.message), long(av.size()), av.data(), nullptr);
        EXPECT_EQ(g_made, std::vector<std::string>{c.made}) << c.message;
    }
    kiv_keystate_settest(-1);
}

// Show File Browser opens the objects slide-out of the front patcher
// window: without one nothing opens, and no browser window either.
TEST(AppDocumentCommands, ShowFileBrowserWithoutAPatcherWindowOpensNothing)
{
    const FakeWindows fakes;
    for (const char *message : {"showunibrowser", "openunibrowser"}) {
        g_made.clear();
        atom a;
        atom_setsym(&a, gensym("osc"));
        object_method_typed(kiv(), gensym(message), 1, &a, nullptr);
        EXPECT_TRUE(g_made.empty()) << message;
    }
}

// A documentation page asked for from another thread: the lookup answers
// at once, and the browser's window is made on the main thread.
TEST(AppDocumentCommands, APageAskedForFromAnotherThreadOpensOnTheMainThread)
{
    const FakeWindows fakes;
    const std::string file = kivtest::sandbox() + "/t_showdoc_thread.kivvig.xml";
    std::ofstream(file) << "<page/>\n";
    symbol *docs = gensym("##synophrys_docs##");
    void *saved = docs->thing;
    docs->thing = kiv();
    g_made.clear();
    void *answer = reinterpret_cast<void *>(intptr_t(-7));
    std::thread([&answer, &file] {
        atom a;
        atom_setsym(&a, gensym(file.c_str()));
        answer = typedmess(kiv(), gensym("showdoc"), 1, &a);
    }).join();
    EXPECT_EQ(answer, nullptr);
    EXPECT_TRUE(g_made.empty()) << "made on the sending thread";
    ASSERT_TRUE(apptest::pump_until([] { return !g_made.empty(); }));
    ASSERT_EQ(g_made.size(), 1u);
    EXPECT_EQ(g_made[0].rfind("unibrowser [#documentation/", 0), 0u) << g_made[0];
    EXPECT_NE(g_made[0].find("t_showdoc_thread.kivvig.xml] [null] [0]"), std::string::npos)
        << g_made[0];
    docs->thing = saved;
}

// Seventeen colour items without text.
TEST(AppDocumentCommands, TheColourMenuHasSeventeenItemsWithoutText)
{
    static t_jcommand *const command = jcommand_new(
        gensym("t_wm_colors"), gensym("Colors"), nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    t_jmenu *menu = jmenu_new(gensym("t_wm_colorhost"), gensym("Color"), nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, 0, 0, 0, nullptr);
    object_method(kiv(), gensym("listcolors"), menu, command);
    EXPECT_EQ(menutest::native_titles(menu->native), std::vector<std::string>(17, ""));
    object_free(menu);
}

} // namespace

namespace {

// A web view as a box class: it keeps the address it is given.
struct FakeWeb {
    _jbox box;
    symbol *url;
};

void *web_new(symbol *, long ac, atom *av);

void web_free(FakeWeb *x)
{
    jbox_free(&x->box);
}

kivclass *web_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("jweb", kiv::as_method(web_new), kiv::as_method(web_free),
                                long(sizeof(FakeWeb)), nullptr, A_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, 0);
        class_addattr(k, attr_offset_new("url", gensym("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(FakeWeb, url))));
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *web_new(symbol *, long ac, atom *av)
{
    auto *x = reinterpret_cast<FakeWeb *>(object_alloc(web_class()));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 0, ac, av);
    jbox_ready(&x->box);
    return x;
}

} // namespace

// "openweb": the address reaches the web box whole, though it holds a
// blank and "@title" (as attribute text it would have set the title); the
// window is shown. Without an address, the error.
TEST(AppDocumentCommands, OpenWebKeepsTheAddressWhole)
{
    object *app = static_cast<object *>(gensym("kiv")->thing);
    web_class();
    apptest::free_opened_patchers();
    apptest::g_posts.clear();
    auto saved = g_kiv_hooks.object_poststring;
    g_kiv_hooks.object_poststring = apptest::record_post;
    atom url;
    atom_setsym(&url, gensym("https://example.org/a page @title x"));
    object_method_typed(app, gensym("openweb"), 1, &url, nullptr);
    ASSERT_EQ(apptest::shown_patchers().size(), 1u);
    object *patcher = apptest::shown_patchers()[0];
    EXPECT_STREQ(object_attr_getsym(patcher, gensym("title"))->name, "Web Page");
    EXPECT_EQ(object_attr_getlong(patcher, gensym("locked")), 1);
    long found = 0;
    long boxes = 0;
    for (object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
        boxes++;
        object *web = jbox_get_object(b);
        if (web && object_classname(web) == gensym("jweb")) {
            found++;
            EXPECT_STREQ(object_attr_getsym(web, gensym("url"))->name,
                         "https://example.org/a page @title x");
        }
    }
    if (web_class() == class_findbyname(gensym("box"), gensym("jweb"))) {
        EXPECT_EQ(found, 1);
    } else {
        // Kiv's own web box is registered and this build has no web
        // engine: the window still opens, holding the box's placeholder,
        // and the console says why.
        EXPECT_EQ(boxes, 1);
        EXPECT_TRUE(apptest::posted("jweb: no web engine available"));
    }
    apptest::free_opened_patchers();

    object_method_typed(app, gensym("openweb"), 0, nullptr, nullptr);
    EXPECT_TRUE(apptest::posted("kiv showweb needs URL/filename"));
    EXPECT_TRUE(apptest::shown_patchers().empty());
    g_kiv_hooks.object_poststring = saved;
}

namespace {

std::vector<std::string> g_log;

void record_log(const char *text)
{
    g_log.emplace_back(text ? text : "");
}

} // namespace

// "about" without a display: the About patcher is made, locked and titled,
// with no alert in the log, and a second "about" brings the same one (the
// window itself is tested under a display).
TEST(AppDocumentCommands, AboutMakesOneAboutPatcher)
{
    const char *d = std::getenv("DISPLAY");
    const std::string saved = d ? d : "";
    unsetenv("DISPLAY");
    g_log.clear();
    auto was = g_kiv_hooks.outputdebugstring;
    g_kiv_hooks.outputdebugstring = record_log;
    auto about = [] {
        object_method_typed(static_cast<object *>(gensym("kiv")->thing), gensym("about"), 0,
                            nullptr, nullptr);
    };
    about();
    object *p = sysabout_getpatcher();
    about();
    g_kiv_hooks.outputdebugstring = was;
    if (d)
        setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sysabout_getpatcher(), p);
    EXPECT_EQ(object_attr_getlong(p, gensym("locked")), 1);
    EXPECT_EQ(object_attr_getsym(p, gensym("title")), gensym("About Kiv"));
    EXPECT_TRUE(g_log.empty());
    // Closed like any shown patcher: the About object lets go of it.
    apptest::free_opened_patchers();
    EXPECT_EQ(sysabout_getpatcher(), nullptr);
}

namespace {

// A tour guide that records its file and its start, then is freed by the
// test.
struct FakeTour {
    object ob;
};
std::vector<std::string> g_tours;
std::vector<object *> g_guides;

void *tour_new(symbol *name);

void *tour_bang(FakeTour *)
{
    g_tours.push_back("bang");
    return nullptr;
}

kivclass *tour_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("tourguide", kiv::as_method(tour_new), nullptr,
                                long(sizeof(FakeTour)), nullptr, A_SYM, 0);
        class_addmethod(k, kiv::as_method(tour_bang), "bang", 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// Guides are made only while the tour test runs: other tests (the row
// table's) would leave them unfreed.
bool g_tours_on = false;

void *tour_new(symbol *name)
{
    if (!g_tours_on)
        return nullptr;
    g_tours.push_back(name->name);
    object *x = object_alloc(tour_class());
    g_guides.push_back(x);
    return x;
}

} // namespace

// "showtour" starts the named tour; the start-up tour only while its
// preference is on, unless forced.
TEST(AppDocumentCommands, ToursStartByName)
{
    tour_class();
    g_tours_on = true;
    object *app = static_cast<object *>(gensym("kiv")->thing);
    const char was = g_kiv_startuptour;
    struct Case {
        const char *message;
        const char *arg;
        char preference;
        std::vector<std::string> started;
    } cases[] = {
        {"showtour", "intro.kivtour", 0, {"intro.kivtour", "bang"}},
        {"startuptour", nullptr, 0, {}},
        {"startuptour", nullptr, 1, {"kiv_startuptour.kivtour", "bang"}},
        {"forcestartuptour", nullptr, 0, {"kiv_startuptour.kivtour", "bang"}},
    };
    for (const Case &c : cases) {
        g_tours.clear();
        g_kiv_startuptour = c.preference;
        atom a;
        atom_setsym(&a, gensym(c.arg ? c.arg : ""));
        object_method_typed(app, gensym(c.message), c.arg ? 1 : 0, &a, nullptr);
        EXPECT_EQ(g_tours, c.started) << c.message << " " << int(c.preference);
    }
    g_kiv_startuptour = was;
    g_tours_on = false;
    for (object *g : g_guides)
        object_free(g);
    g_guides.clear();
}
