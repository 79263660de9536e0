// The console: posts from any thread become rows through the real pump,
// the ring's limit, partial lines, the pre-console list, freed posters,
// shutdown, the row commands and saving.
#include <gtest/gtest.h>

#include "app_support.h"

#include "app/console.h"
#include "app/console_internal.h"
#include "files/pathname.h"
#include "files/prefsfolder.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/sched.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"
#include "support/patcher_views.h"
#include "support/reveal_view.h"
#include "support/sandbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace apptest;
namespace con = kiv::console;

namespace {

// An object with extension data, as patcher objects have, so that the
// kernel tells the console when it is freed.
struct Poster {
    object ob;
    void *obex;
};

kivclass *poster_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("consoletest_poster", nullptr, nullptr, sizeof(Poster), nullptr,
                                0);
        class_obexoffset_set(k, offsetof(Poster, obex));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

object *new_poster()
{
    return object_alloc(poster_class());
}

std::vector<std::string> texts()
{
    std::vector<std::string> out;
    for (postrow *r : con::shownRows())
        out.emplace_back(r->text);
    return out;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The console, made again when a test of the quit tasks shut it down.
jkivwindow *live_console()
{
    if (!jkivwindow_get()) {
        con::forgetShutdown();
        jkivwindow_getinstance();
    }
    return jkivwindow_get();
}

// Runs the pump until the ring is empty and no drain is waiting.
void settle()
{
    long before = -1;
    pump_until([&] {
        long now = con::drainCount();
        bool quiet = now == before && !con::clockArmed();
        before = now;
        return quiet;
    });
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mirror_ = jkivwindow_getmirror();
        // Rows are checked here, not on standard error.
        jkivwindow_setmirror(0);
        console_ = live_console();
        ASSERT_NE(console_, nullptr);
        settle();
        if (con::onlyErrors())
            command("showonlyerrors");
        command("kivclearall");
    }
    void TearDown() override
    {
        settle();
        jkivwindow_setmirror(mirror_);
    }
    long command(const char *name) { return jkivwindow_command(jkivwindow_get(), gensym(name)); }
    bool wait_rows(size_t n)
    {
        return pump_until([&] { return con::shownRows().size() >= n; });
    }

    jkivwindow *console_ = nullptr;
    long mirror_ = 0;
};

} // namespace

TEST_F(ConsoleTest, LineFeedsAndEmptyTexts)
{
    struct Case {
        const char *text;
        const char *row;  // null: no row
    } cases[] = {
        {"hello\n", "hello"},
        {"two\n\n", "two\n"},   // only one line feed goes
        {"", nullptr},
        {"\n", nullptr},
        {"a: b\\c", "a: b\\c"},
    };
    for (const Case &c : cases) {
        command("kivclearall");
        post("%s", c.text);
        post("%s", "end");
        ASSERT_TRUE(wait_rows(c.row ? 2 : 1)) << c.text;
        settle();
        std::vector<std::string> want;
        if (c.row)
            want.emplace_back(c.row);
        want.emplace_back("end");
        EXPECT_EQ(texts(), want) << "text \"" << c.text << "\"";
    }
}

TEST_F(ConsoleTest, ShowOnlyErrorsHidesPlainPostsAndShowsThemInOrderAfterwards)
{
    command("showonlyerrors");
    post("plain one");
    error("an error");
    warn("a warning");
    bug("a bug");
    post("plain two");
    ASSERT_TRUE(wait_rows(3));
    settle();
    EXPECT_EQ(texts(), (std::vector<std::string>{"an error", "a warning", "a bug"}));
    EXPECT_EQ(con::allRows().size(), 5u);
    long enabled = 0, checked = 0;
    ASSERT_EQ(jkivwindow_updatecommand(console_, gensym("showonlyerrors"), &enabled, &checked),
              1);
    EXPECT_EQ(checked, 1);

    command("showonlyerrors");
    EXPECT_EQ(texts(), (std::vector<std::string>{"plain one", "an error", "a warning", "a bug",
                                                 "plain two"}));
    std::vector<long> kinds;
    for (postrow *r : con::shownRows())
        kinds.push_back(r->kind);
    EXPECT_EQ(kinds, (std::vector<long>{0, 1, 2, 3, 0}));
}

TEST_F(ConsoleTest, PostFlagsAssembleLines)
{
    object *a = new_poster();
    object *b = new_poster();
    struct Post {
        object *obj;
        long flags;
        const char *text;
    };
    struct Case {
        const char *what;
        std::vector<Post> posts;
        std::vector<std::string> rows;  // "name|text"
    } cases[] = {
        {"whole lines", {{a, 7, "x"}, {b, 7, "y"}}, {"consoletest_poster|x", "consoletest_poster|y"}},
        {"partials joined by a blank", {{a, 2, "x"}, {a, 2, "y"}, {a, 4, ""}},
         {"consoletest_poster|x y"}},
        {"flag 1 ends the pending line", {{a, 2, "x"}, {a, 3, "y"}, {a, 4, ""}},
         {"consoletest_poster|x", "consoletest_poster|y"}},
        {"a line ended without flag 1 extends the last row", {{a, 6, "x"}, {a, 6, "y"}},
         {"consoletest_poster|x y"}},
        {"flag 1 forgets the last row", {{a, 6, "x"}, {a, 7, "y"}},
         {"consoletest_poster|x", "consoletest_poster|y"}},
        {"flag 8 ends another object's line", {{a, 10, "a1"}, {nullptr, 10, "n1"},
                                               {a, 10, "a2"}, {a, 12, ""}},
         {"consoletest_poster|a1", "|n1", "consoletest_poster|a2"}},
        {"flag 8 keeps the same object's line", {{a, 10, "a1"}, {a, 10, "a2"}, {a, 12, ""}},
         {"consoletest_poster|a1 a2"}},
    };
    for (const Case &c : cases) {
        command("kivclearall");
        for (const Post &p : c.posts)
            object_poststring_console(p.obj, 0, p.flags, p.text);
        object_poststring_console(nullptr, 0, 7, "end");
        ASSERT_TRUE(pump_until([&] {
            return !con::shownRows().empty() &&
                   std::string(con::shownRows().back()->text) == "end";
        })) << c.what;
        std::vector<std::string> got;
        for (postrow *r : con::shownRows())
            got.push_back(std::string(r->objname->name) + "|" + r->text);
        got.pop_back();
        EXPECT_EQ(got, c.rows) << c.what;
    }
    // Two objects interleaving under flag 8: each row keeps its own poster.
    command("kivclearall");
    object_poststring_console(a, 0, 10, "a1");
    object_poststring_console(b, 0, 10, "b1");
    object_poststring_console(a, 0, 10, "a2");
    object_poststring_console(a, 0, 12, "");
    ASSERT_TRUE(wait_rows(3));
    settle();
    ASSERT_EQ(texts(), (std::vector<std::string>{"a1", "b1", "a2"}));
    EXPECT_EQ(con::shownRows()[0]->obj, a);
    EXPECT_EQ(con::shownRows()[1]->obj, b);
    EXPECT_EQ(con::shownRows()[2]->obj, a);
    command("kivclearall");
    freeobject(a);
    freeobject(b);
}

TEST_F(ConsoleTest, AnObjectFreedBeforeTheDrainLeavesItsNameAndNoObject)
{
    object *a = new_poster();
    object_post(a, "from a doomed object");
    freeobject(a);  // before any drain: the entry must forget it
    ASSERT_TRUE(wait_rows(1));
    settle();
    ASSERT_EQ(con::shownRows().size(), 1u);
    postrow *r = con::shownRows()[0];
    EXPECT_EQ(r->obj, nullptr);
    EXPECT_STREQ(r->objname->name, "consoletest_poster");
    EXPECT_STREQ(r->text, "from a doomed object");

    // A row that outlives its object forgets it too.
    object *b = new_poster();
    object_post(b, "row first");
    ASSERT_TRUE(wait_rows(2));
    ASSERT_EQ(con::shownRows()[1]->obj, b);
    freeobject(b);
    EXPECT_EQ(con::shownRows()[1]->obj, nullptr);
    EXPECT_STREQ(con::shownRows()[1]->objname->name, "consoletest_poster");
}

TEST_F(ConsoleTest, TwoPostsWithinTheIntervalMakeOneDrain)
{
    post("opens the interval");
    ASSERT_TRUE(wait_rows(1));
    const long drains = con::drainCount();
    // The main thread does not pump while it sleeps, so however late the
    // clock fires both posts wait for the same drain.
    post("first");
    ASSERT_TRUE(con::clockArmed());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    post("second");
    ASSERT_TRUE(wait_rows(3));
    EXPECT_EQ(con::drainCount(), drains + 1);
    settle();
    EXPECT_EQ(con::drainCount(), drains + 1);
    EXPECT_EQ(texts(), (std::vector<std::string>{"opens the interval", "first", "second"}));
}

TEST_F(ConsoleTest, RowCommandsAndTheirEnableRules)
{
    object *a = new_poster();
    object_post(a, "one");
    post("two");
    object_error(a, "three");
    ASSERT_TRUE(wait_rows(3));
    settle();

    struct Rule {
        const char *cmd;
        long without_selection;
        long with_selection;
    } rules[] = {
        {"cut", 0, 1},        {"copy", 0, 1},        {"clr", 0, 1},
        {"selectall", 1, 1},  {"sortbytime", 1, 1},  {"showonlyerrors", 1, 1},
        {"kivclearall", 1, 1},
    };
    for (const Rule &r : rules) {
        long enabled = -1;
        con::setSelection({});
        ASSERT_EQ(jkivwindow_updatecommand(console_, gensym(r.cmd), &enabled, nullptr), 1)
            << r.cmd;
        EXPECT_EQ(enabled, r.without_selection) << r.cmd;
        con::setSelection({con::shownRows()[0]});
        ASSERT_EQ(jkivwindow_updatecommand(console_, gensym(r.cmd), &enabled, nullptr), 1);
        EXPECT_EQ(enabled, r.with_selection) << r.cmd;
    }
    long enabled = -1;
    EXPECT_EQ(jkivwindow_updatecommand(console_, gensym("closesidebar"), &enabled, nullptr), 0);
    EXPECT_EQ(enabled, -1);

    // A disabled command does nothing.
    con::setSelection({});
    command("clr");
    EXPECT_EQ(texts().size(), 3u);

    command("selectall");
    command("copy");
    EXPECT_EQ(con::lastCopied(),
              "consoletest_poster: one\ntwo\nconsoletest_poster: three\n");

    con::setSelection({con::shownRows()[1]});
    command("cut");
    EXPECT_EQ(con::lastCopied(), "two\n");
    EXPECT_EQ(texts(), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(con::allRows().size(), 2u);

    con::setSelection({con::shownRows()[0]});
    command("clr");
    EXPECT_EQ(texts(), (std::vector<std::string>{"three"}));

    command("sortbytime");
    EXPECT_EQ(texts(), (std::vector<std::string>{"three"}));
    command("kivclearall");
    EXPECT_TRUE(con::shownRows().empty());
    EXPECT_TRUE(con::allRows().empty());
    freeobject(a);
}

// The menus send a command to the console by name, as a message with an
// id: Edit > Cut said "doesn't understand" and left the rows alone.
TEST_F(ConsoleTest, EveryCommandItEnablesIsUnderstoodAsAMessage)
{
    object *a = new_poster();
    for (const char *t : {"one", "two", "three"})
        object_post(a, "%s", t);
    ASSERT_TRUE(wait_rows(3));
    settle();
    auto send = [&](const char *cmd) {
        atom id, rv;
        atom_setlong(&id, 7);
        object_method_typed(console_, gensym(cmd), 1, &id, &rv);
        settle();
    };
    auto misunderstood = [&] {
        for (const std::string &t : texts())
            if (t.find("doesn't understand") != std::string::npos)
                return true;
        return false;
    };
    con::setSelection({con::shownRows()[1]});
    send("cut");
    EXPECT_EQ(con::lastCopied(), "consoletest_poster: two\n");
    EXPECT_EQ(texts(), (std::vector<std::string>{"one", "three"}));
    for (const char *cmd : {"sortbytime", "showonlyerrors", "showonlyerrors"}) {
        send(cmd);
        EXPECT_FALSE(misunderstood()) << cmd;
    }
    EXPECT_EQ(texts(), (std::vector<std::string>{"one", "three"}));
    send("kivclearall");
    EXPECT_TRUE(con::allRows().empty());
    freeobject(a);
}

// "reveal" and "dialog" act on the one selected row whose object is still
// there: its patcher's view is shown (again, when its window was closed)
// and highlights it, or opens the inspector on its box.
TEST_F(ConsoleTest, RevealShowsTheRowsObjectInItsPatcher)
{
    kivtest::register_patcher_test_views();
    auto *patcher =
        static_cast<object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(patcher, nullptr);
    kivtest::RevealView *view = kivtest::revealview_new(patcher);
    object *box = new_poster();
    object *inpatcher = kivtest::revealee_new(patcher, box), *loose = kivtest::revealee_new();
    object_post(inpatcher, "in a patcher");
    object_post(loose, "in none");
    post("from nobody");
    ASSERT_TRUE(wait_rows(3));
    settle();
    const std::vector<postrow *> rows = con::shownRows();

    struct Rule {
        const char *what;
        std::vector<postrow *> selected;
        long enabled;
    } const rules[] = {
        {"nothing selected", {}, 0},
        {"a row of an object", {rows[0]}, 1},
        {"an object in no patcher", {rows[1]}, 1},
        {"a row without object", {rows[2]}, 0},
        {"two rows", {rows[0], rows[1]}, 0},
    };
    for (const Rule &r : rules)
        for (const char *cmd : {"reveal", "dialog"}) {
            con::setSelection(r.selected);
            long enabled = -1;
            ASSERT_EQ(jkivwindow_updatecommand(console_, gensym(cmd), &enabled, nullptr), 1);
            EXPECT_EQ(enabled, r.enabled) << cmd << ": " << r.what;
        }

    con::setSelection({rows[0]});
    command("reveal");
    EXPECT_EQ(*view->log, std::vector<std::string>{"tinge 1 in a patcher"});
    view->log->clear();
    view->visible = 0; // its window was closed
    command("reveal");
    EXPECT_EQ(*view->log, (std::vector<std::string>{"vis", "tinge 1 in a patcher"}));
    view->log->clear();
    command("dialog");
    EXPECT_EQ(*view->log, std::vector<std::string>{"inspector 1"});

    // The object gone: nothing to reveal, and a double click does nothing.
    view->log->clear();
    freeobject(inpatcher);
    long enabled = -1;
    jkivwindow_updatecommand(console_, gensym("reveal"), &enabled, nullptr);
    EXPECT_EQ(enabled, 0);
    jkivwindow_revealrow(rows[0]);
    // An object in no patcher has nothing to show.
    con::setSelection({rows[1]});
    command("reveal");
    command("dialog");
    EXPECT_TRUE(view->log->empty());

    freeobject(loose);
    freeobject(box);
    kivtest::revealview_free(view, patcher);
    object_free(patcher);
}

// Rows cleared from the middle of the list: a later row must still sort
// after the older rows that stayed.
TEST_F(ConsoleTest, SortByTimeKeepsPostingOrderAfterRowsWereCleared)
{
    post("one");
    post("two");
    post("three");
    ASSERT_TRUE(wait_rows(3));
    settle();
    con::setSelection({con::shownRows()[0], con::shownRows()[1]});
    command("clr");
    ASSERT_EQ(texts(), (std::vector<std::string>{"three"}));
    post("four");
    ASSERT_TRUE(wait_rows(2));
    settle();
    command("sortbytime");
    EXPECT_EQ(texts(), (std::vector<std::string>{"three", "four"}));
    EXPECT_LT(con::shownRows()[0]->seq, con::shownRows()[1]->seq);
}

TEST_F(ConsoleTest, SaveToWritesRowsAndReportsAFailure)
{
    const std::string dir = kivtest::sandbox();
    const std::string file = dir + "/console: saved\nrows.txt";
    std::remove(file.c_str());
    EXPECT_EQ(jkivwindow_saveto(console_, file.c_str(), 0), 0) << "no rows: nothing written";
    EXPECT_NE(access(file.c_str(), F_OK), 0);

    object *a = new_poster();
    object_post(a, "first");
    warn("second");
    ASSERT_TRUE(wait_rows(2));
    EXPECT_EQ(jkivwindow_saveto(console_, file.c_str(), 0), 0);
    EXPECT_EQ(slurp(file), "consoletest_poster: first\nsecond\n");

    const std::string bad = dir + "/no such folder/rows.txt";
    EXPECT_NE(jkivwindow_saveto(console_, bad.c_str(), 0), 0);
    ASSERT_TRUE(wait_rows(3));
    postrow *last = con::shownRows().back();
    EXPECT_EQ(last->kind, 1);
    EXPECT_NE(std::string(last->text).find("no such folder"), std::string::npos) << last->text;
    command("kivclearall");
    freeobject(a);
}

namespace {

object *app_object()
{
    return static_cast<object *>(gensym("kiv")->thing);
}

// The console font as the console keeps it.
std::pair<std::string, double> console_font()
{
    symbol *name = nullptr;
    double size = 0;
    con::font(&name, &size);
    return {name ? name->name : "", size};
}

// Puts the console font back after a test changed it.
struct FontKeeper {
    std::pair<std::string, double> was = console_font();
    ~FontKeeper() { jkivwindow_setfont(jkivwindow_get(), gensym(was.first.c_str()), was.second); }
};

} // namespace

// The three console preferences on the application object, with the edges
// the console enforces: a rectangle is at least 100 by 100 and no number of
// it beyond 2^20 either way, a size of 0 or less and a name that is no
// symbol are ignored, the size reads back as a float.
TEST_F(ConsoleTest, PreferencesKeepTheirLimits)
{
    object *kiv = app_object();
    ASSERT_NE(kiv, nullptr);
    FontKeeper keep;
    double oldrect[4];
    con::savedRect(oldrect);

    struct RectCase {
        std::vector<double> given, kept;
    } rects[] = {
        {{10, 20, 300, 200}, {10, 20, 300, 200}},
        {{10, 20, 50, 30}, {10, 20, 100, 100}},
        {{-5, 0, 99.5, 100}, {-5, 0, 100, 100}},
        // A hand-edited file: numbers past any screen overflowed the
        // window's whole-pixel arithmetic; not a number counts as the least.
        {{1e300, -1e300, 1e300, 1e18}, {1 << 20, -(1 << 20), 1 << 20, 1 << 20}},
        {{std::nan(""), 7, std::nan(""), 300}, {-(1 << 20), 7, 100, 300}},
    };
    for (const RectCase &c : rects) {
        atom av[4];
        for (int i = 0; i < 4; i++)
            atom_setfloat(av + i, c.given[size_t(i)]);
        object_attr_setvalueof(kiv, gensym("kivwindow_rect"), 4, av);
        double r[4];
        con::savedRect(r);
        EXPECT_EQ(std::vector<double>(r, r + 4), c.kept) << c.given[2] << "x" << c.given[3];
    }
    con::setSavedRect(oldrect);

    jkivwindow_setfont(console_, gensym("Arial"), 12);
    struct FontCase {
        const char *key;
        atom value;
        std::string name;
        double size;
    };
    atom a;
    std::vector<FontCase> fonts;
    atom_setfloat(&a, 14.5);
    fonts.push_back({"kivwindow_fontsize", a, "Arial", 14.5});
    atom_setlong(&a, 0);
    fonts.push_back({"kivwindow_fontsize", a, "Arial", 14.5});
    atom_setlong(&a, -3);
    fonts.push_back({"kivwindow_fontsize", a, "Arial", 14.5});
    atom_setsym(&a, gensym("DejaVu Sans Mono"));
    fonts.push_back({"kivwindow_fontname", a, "DejaVu Sans Mono", 14.5});
    atom_setlong(&a, 9);
    fonts.push_back({"kivwindow_fontname", a, "DejaVu Sans Mono", 14.5});
    atom_setlong(&a, 9);
    fonts.push_back({"kivwindow_fontsize", a, "DejaVu Sans Mono", 9});
    for (FontCase &c : fonts) {
        object_attr_setvalueof(kiv, gensym(c.key), 1, &c.value);
        EXPECT_EQ(console_font(), std::make_pair(c.name, c.size)) << c.key << " " << atom_getfloat(&c.value);
    }
    long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(kiv, gensym("kivwindow_fontsize"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(av[0].type, A_FLOAT);
    EXPECT_EQ(atom_getfloat(av), 9.0);
    sysmem_freeptr(av);
    av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(kiv, gensym("kivwindow_fontname"), &ac, &av), 0);
    EXPECT_EQ(atom_getsym(av), gensym("DejaVu Sans Mono"));
    sysmem_freeptr(av);
}

// The font panel's choice reaches the console through "fontinfochanged";
// jkivwindow_setfont keeps the name when none is given and the size when
// it is not above 0.
TEST_F(ConsoleTest, FontPanelChoiceAndSetFontEdges)
{
    FontKeeper keep;
    object *kiv = app_object();
    ASSERT_NE(kiv, nullptr);
    object_attr_setsym(kiv, gensym("fontpanelfontname"), gensym("Lato Regular"));
    object_attr_setfloat(kiv, gensym("fontpanelfontsize"), 16);
    object_method(console_, gensym("fontinfochanged"));
    EXPECT_EQ(console_font(), std::make_pair(std::string("Lato Regular"), 16.0));

    jkivwindow_setfont(nullptr, nullptr, 10);
    EXPECT_EQ(console_font(), std::make_pair(std::string("Lato Regular"), 10.0));
    jkivwindow_setfont(nullptr, gensym(""), 0);
    EXPECT_EQ(console_font(), std::make_pair(std::string("Lato Regular"), 10.0));
    jkivwindow_setfont(console_, gensym("Arial"), -1);
    EXPECT_EQ(console_font(), std::make_pair(std::string("Arial"), 10.0));
}

// The font preferences set from another thread (a patcher's clock in
// overdrive) reach the console and its window on the main thread.
TEST_F(ConsoleTest, AFontSetFromAnotherThreadIsTakenOnTheMainThread)
{
    FontKeeper keep;
    jkivwindow_setfont(console_, gensym("Arial"), 12);
    std::vector<bool> onmain;
    con::Listener listener;
    listener.fontChanged = [&onmain] { onmain.push_back(systhread_ismainthread() != 0); };
    con::setListener(listener);
    std::thread([] {
        atom a;
        atom_setlong(&a, 15);
        object_attr_setvalueof(app_object(), gensym("kivwindow_fontsize"), 1, &a);
        atom_setsym(&a, gensym("DejaVu Sans Mono"));
        object_attr_setvalueof(app_object(), gensym("kivwindow_fontname"), 1, &a);
    }).join();
    EXPECT_EQ(console_font(), std::make_pair(std::string("Arial"), 12.0))
        << "set on the sending thread";
    EXPECT_TRUE(onmain.empty());
    EXPECT_TRUE(pump_until([&onmain] { return onmain.size() == 2; }));
    EXPECT_EQ(onmain, (std::vector<bool>{true, true}));
    EXPECT_EQ(console_font(), std::make_pair(std::string("DejaVu Sans Mono"), 15.0));
    con::setListener({});
}

// What a window asks its owner before Save As: one type, "TEXT", and the
// suffix ".txt". The Save commands are always enabled; without a display
// the dialog is cancelled and nothing is written.
TEST_F(ConsoleTest, SaveQueriesAndCommands)
{
    long count = 0;
    filetype *types = nullptr;
    object_method(console_, gensym("gettypelist"), &count, &types);
    ASSERT_EQ(count, 1);
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types[0], filetype(0x54455854));
    sysmem_freeptr(types);
    char ext[16] = {};
    object_method(console_, gensym("getdefext"), ext);
    EXPECT_STREQ(ext, ".txt");
    filetype type = 0;
    object_method(console_, gensym("getdeftype"), &type);
    EXPECT_EQ(type, filetype(0x54455854));

    for (const char *c : {"windsave", "windsaveas"}) {
        long enabled = -1;
        EXPECT_EQ(jkivwindow_updatecommand(console_, gensym(c), &enabled, nullptr), 1) << c;
        EXPECT_EQ(enabled, 1) << c;
    }
}

namespace {

std::string prefs_file()
{
    pathid folder = 0;
    char full[KIV_PATH_BUFSIZE] = {};
    if (preferences_path(nullptr, 1, &folder) != 0 ||
        path_toabsolutesystempath(folder, "kivwindow.kivpref", full) != 0)
        return {};
    return full;
}

// Shuts the console down and makes it again, as a restart does.
void restart_console()
{
    jkivwindow_shutdown();
    live_console();
}

} // namespace

// "kivwindow.kivpref" is read when the console is made and written back at
// shutdown (the window has no columns to change it yet); without the file
// the console starts without it and writes none.
TEST_F(ConsoleTest, TheColumnWidthsFileIsKeptAcrossARestart)
{
    const std::string file = prefs_file();
    ASSERT_NE(file, "");
    std::remove(file.c_str());
    restart_console();
    restart_console();
    EXPECT_FALSE(std::filesystem::exists(file));

    std::ofstream(file) << R"({ "object" : 80, "message" : 410 })";
    restart_console();
    // Read at the making: removing it now leaves the console's copy.
    std::remove(file.c_str());
    jkivwindow_shutdown();
    const bool written = std::filesystem::exists(file);
    const std::string text = slurp(file);
    // The next console starts without it again.
    std::remove(file.c_str());
    console_ = live_console();
    ASSERT_TRUE(written);
    EXPECT_NE(text.find("\"message\" : 410"), std::string::npos) << text;
    EXPECT_NE(text.find("\"object\" : 80"), std::string::npos) << text;
}

namespace {

// Posters that other threads use or free while they post.
class ConsolePosterThreadTest : public ConsoleTest {};

std::atomic<int> g_deferred_runs{0};

void deferred_run(void *, symbol *, short, atom *)
{
    g_deferred_runs.fetch_add(1);
}

} // namespace

// A poster marks itself so that the console hears of its free; other
// threads mark the same word at the same time when they hand the object
// work (here deferred calls). ThreadSanitizer sees the poster's read of the
// word unless it is read as those threads write it.
TEST_F(ConsolePosterThreadTest, PostingWhileAnotherThreadDefersToThePoster)
{
    constexpr int kCount = 200;
    object *p = new_poster();
    g_deferred_runs = 0;
    std::thread poster([p] {
        for (int i = 0; i < kCount; i++)
            object_post(p, "post %d", i);
    });
    std::thread deferrer([p] {
        for (int i = 0; i < kCount; i++)
            defer_low(p, kiv::as_method(deferred_run), gensym("later"), 0, nullptr);
    });
    poster.join();
    deferrer.join();
    ASSERT_TRUE(pump_until([] {
        return con::shownRows().size() >= size_t(kCount) && g_deferred_runs.load() == kCount;
    }));
    settle();
    ASSERT_EQ(con::shownRows().size(), size_t(kCount));
    freeobject(p);
    for (postrow *r : con::shownRows())
        EXPECT_EQ(r->obj, nullptr) << "a row kept its freed poster: " << r->text;
}

// Posters made and freed on another thread while the main thread drains:
// the drain may have a poster's entry in hand, out of the ring, when the
// poster is freed. The free must find the entry still queued or wait for
// its row to be attached (the row then hears "free"); otherwise the drain
// attaches a row to freed memory (ThreadSanitizer sees the store freed
// under the attach, AddressSanitizer the use after the free).
TEST_F(ConsolePosterThreadTest, PostersFreedOnAnotherThreadWhileTheDrainRuns)
{
    constexpr int kCount = 10000;
    std::atomic<bool> done{false};
    std::thread worker([&done] {
        for (int i = 0; i < kCount; i++) {
            object *p = new_poster();
            object_post(p, "post %d", i);
            std::this_thread::yield();
            freeobject(p);
        }
        done = true;
    });
    // The drain runs back to back, not at the pump's pace, so that it
    // takes each entry while its poster is being freed.
    while (!done.load())
        jkivwindow_qfn(console_);
    worker.join();
    ASSERT_TRUE(pump_until([] { return con::allRows().size() >= size_t(kCount); }));
    settle();
    EXPECT_EQ(con::allRows().size(), size_t(kCount));
    for (postrow *r : con::allRows())
        ASSERT_EQ(r->obj, nullptr) << "a row kept its freed poster: " << r->text;
}

TEST(ConsoleThreadTest, OverflowKeepsTheFirstTenThousandThenReportsTheLoss)
{
    long mirror = jkivwindow_getmirror();
    jkivwindow_setmirror(0);
    ASSERT_NE(live_console(), nullptr);
    settle();
    jkivwindow_command(jkivwindow_get(), gensym("kivclearall"));
    // The main thread does not pump while the worker posts: all of it lies
    // between two drains.
    std::thread worker([] {
        for (int i = 0; i <= KIV_CONSOLE_RINGSIZE; i++)
            post("line %d", i);
    });
    worker.join();
    ASSERT_TRUE(pump_until([] { return con::shownRows().size() >= KIV_CONSOLE_RINGSIZE + 1; }));
    settle();
    const auto &rows = con::shownRows();
    ASSERT_EQ(rows.size(), size_t(KIV_CONSOLE_RINGSIZE + 1));
    EXPECT_STREQ(rows[0]->text, "line 0");
    EXPECT_STREQ(rows[KIV_CONSOLE_RINGSIZE - 1]->text, "line 9999");
    EXPECT_EQ(rows.back()->kind, 1);
    EXPECT_STREQ(rows.back()->text,
                 "Too many lines (more than 10000) were posted to the Kiv Console at once; "
                 "output truncated.");
    // The ring takes posts again once drained.
    post("after");
    ASSERT_TRUE(pump_until([] { return con::shownRows().size() == KIV_CONSOLE_RINGSIZE + 2; }));
    EXPECT_STREQ(con::shownRows().back()->text, "after");
    jkivwindow_command(jkivwindow_get(), gensym("kivclearall"));
    jkivwindow_setmirror(mirror);
}

TEST(ConsoleThreadTest, ClocksPostingOnTheTimerThreadDuringDrainsNeverDeadlock)
{
    long mirror = jkivwindow_getmirror();
    jkivwindow_setmirror(0);
    ASSERT_NE(live_console(), nullptr);
    jkivwindow_command(jkivwindow_get(), gensym("kivclearall"));
    // In overdrive the pump leaves clocks alone; this thread serves the
    // global scheduler as the timer thread does (the real one, when an
    // earlier test left it running, serves it too). The flag is set, not
    // its hook entry swapped: the timer thread reads that entry.
    const long saved = sched_overdrive();
    g_kiv_hooks.kiv_overdrive(1);

    // Each firing posts a burst and sets itself again, so posts keep
    // arriving from the timer thread while the main thread drains.
    struct Ticker {
        kiv_clock *clock;
        std::atomic<int> fired{0};
        std::atomic<bool> onmain{false};
    } ticker;
    constexpr int kFirings = 40, kBurst = 50;
    auto fire = [](Ticker *t) {
        if (systhread_ismainthread())
            t->onmain = true;
        for (int i = 0; i < kBurst; i++)
            post("tick %d", i);
        if (++t->fired < kFirings)
            clock_fdelay(t->clock, 1.0);
    };
    ticker.clock = clock_new_withscheduler(&ticker, kiv::as_method(+fire), nullptr);
    clock_fdelay(ticker.clock, 1.0);
    std::atomic<bool> stop{false};
    std::thread timer([&] {
        // Bounded: a deadlock shows as a failed count, not a hang.
        for (int i = 0; i < 20000 && !stop.load(); i++) {
            sched_poll(0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    EXPECT_TRUE(pump_until([&] {
        return con::allRows().size() >= size_t(kFirings * kBurst);
    }));
    stop = true;
    timer.join();
    clock_free(ticker.clock);
    g_kiv_hooks.kiv_overdrive(saved);
    EXPECT_EQ(ticker.fired.load(), kFirings);
    EXPECT_FALSE(ticker.onmain.load()) << "the clock ran on the main thread";
    EXPECT_EQ(con::allRows().size(), size_t(kFirings * kBurst));
    jkivwindow_command(jkivwindow_get(), gensym("kivclearall"));
    jkivwindow_setmirror(mirror);
}

// The console being made moves the posts made before it into its ring,
// in slices taken out of the list, while their posters are freed on
// another thread: a slice's objects must stay within the purge's reach
// until they are queued, or the move reads freed posters for their names
// (AddressSanitizer) and queues them.
TEST(ConsoleThreadTest, PostersFreedWhileThePostsBeforeTheConsoleMoveIn)
{
    long mirror = jkivwindow_getmirror();
    jkivwindow_setmirror(0);
    constexpr int kCycles = 20, kEach = 2000, kBeforeMaking = 100;
    for (int cycle = 0; cycle < kCycles; cycle++) {
        ASSERT_NE(live_console(), nullptr);
        jkivwindow_shutdown();
        con::forgetShutdown();
        std::atomic<int> posted{0};
        std::thread worker([&posted] {
            for (int i = 0; i < kEach; i++) {
                object *p = new_poster();
                object_post(p, "early %d", i);
                posted.fetch_add(1);
                std::this_thread::yield();
                freeobject(p);
            }
        });
        while (posted.load() < kBeforeMaking)
            std::this_thread::yield();
        ASSERT_NE(jkivwindow_getinstance(), nullptr);
        worker.join();
        ASSERT_TRUE(pump_until([] { return con::allRows().size() >= size_t(kEach); }));
        settle();
        EXPECT_EQ(con::allRows().size(), size_t(kEach)) << "cycle " << cycle;
        for (postrow *r : con::allRows())
            ASSERT_EQ(r->obj, nullptr) << "a row kept its freed poster: " << r->text;
        jkivwindow_command(jkivwindow_get(), gensym("kivclearall"));
    }
    jkivwindow_setmirror(mirror);
}

// Runs last in its suite's order only by name; it shuts the console down
// and makes it again, as a fresh start does.
TEST(ConsoleThreadTest, PostsBeforeTheConsoleArriveInOrderAndPostsAfterShutdownReachStderr)
{
    long mirror = jkivwindow_getmirror();
    jkivwindow_setmirror(0);
    ASSERT_NE(live_console(), nullptr);
    jkivwindow_shutdown();
    EXPECT_EQ(jkivwindow_get(), nullptr);

    // After shutdown: standard error, from any thread.
    const std::string dir = kivtest::sandbox();
    const std::string errfile = dir + "/console-stderr.txt";
    std::fflush(stderr);
    int saved = dup(2);
    int fd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);
    post("after shutdown, main");
    std::thread([] { error("after shutdown, worker"); }).join();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string err = slurp(errfile);
    EXPECT_NE(err.find("after shutdown, main\n"), std::string::npos) << err;
    EXPECT_NE(err.find("after shutdown, worker\n"), std::string::npos) << err;

    // Before the console: the list keeps every post whole and in order.
    con::forgetShutdown();
    constexpr int kEach = 500;
    std::thread worker([] {
        for (int i = 0; i < kEach; i++)
            post("worker %d with a longer text to copy", i);
    });
    for (int i = 0; i < kEach; i++)
        post("main %d", i);
    worker.join();
    ASSERT_NE(jkivwindow_getinstance(), nullptr);
    ASSERT_TRUE(pump_until([] { return con::shownRows().size() >= 2 * kEach; }));
    int nextmain = 0, nextworker = 0;
    for (postrow *r : con::shownRows()) {
        char expect[128];
        if (std::string(r->text).rfind("main", 0) == 0) {
            std::snprintf(expect, sizeof expect, "main %d", nextmain++);
        } else {
            std::snprintf(expect, sizeof expect, "worker %d with a longer text to copy",
                          nextworker++);
        }
        EXPECT_STREQ(r->text, expect);
    }
    EXPECT_EQ(nextmain, kEach);
    EXPECT_EQ(nextworker, kEach);
    jkivwindow_command(jkivwindow_get(), gensym("kivclearall"));
    jkivwindow_setmirror(mirror);
}
