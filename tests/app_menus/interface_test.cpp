// The interface definitions file: its reader and edge cases, colours,
// shortcuts, command ids, and the shipped "kivinterface.json".
#include <gtest/gtest.h>

#include "app_support.h"
#include "menu_support.h"
#include "app/interface.h"
#include "app/menus.h"
#include "app/toolbars.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "data/atomarray.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <cctype>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using apptest::g_posts;
using apptest::posted;
using apptest::record_post;

symbol *sym(const char *s)
{
    return gensym(s);
}

// What the system log received while one load ran.
std::vector<std::string> s_log;

void record_log(const char *text)
{
    // Null text is kept as an empty line, since a std::string cannot be built from a null pointer.
    s_log.emplace_back(text ? text : "");
}

bool logged(const std::string &text)
{
    // A part of a line is enough to match, so callers leave out whatever varies.
    for (const auto &line : s_log)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Reads one interface file with the system log and the console recorded.
kiv_err load(const char *folder, const char *name)
{
    // Cleared before the load, so both records describe this one file only; the next load wipes
    // them, and whoever needs them longer must copy them.
    s_log.clear();
    g_posts.clear();
    auto saved_log = g_kiv_hooks.outputdebugstring;
    auto saved_post = g_kiv_hooks.object_poststring;
    g_kiv_hooks.outputdebugstring = record_log;
    g_kiv_hooks.object_poststring = record_post;
    kiv_err err = jmenu_interface_fromfile(name, kivtest::register_path(folder));
    // The result was stored first, so the hooks are put back whether or not the file could be
    // read.
    g_kiv_hooks.outputdebugstring = saved_log;
    g_kiv_hooks.object_poststring = saved_post;
    return err;
}

using menutest::items;
using menutest::native_titles;

std::vector<std::string> commands_of(t_jmenu *m)
{
    std::vector<std::string> v;
    for (t_jmenuitem *item : items(m))
        v.push_back(item->command ? item->command->message->name : "");
    return v;
}

class InterfaceFile : public ::testing::Test {
protected:
    // The file is loaded once for all tests of the suite. The log and posts are copied because
    // later calls of load() clear the shared ones.
    static void SetUpTestSuite()
    {
        load_result_ = load(KIV_TEST_INTERFACES, "edgecases.json");
        log_ = s_log;
        posts_ = g_posts;
    }

    // Searches the suite's own copy, whereas logged() sees only the latest load.
    static bool was_logged(const std::string &text)
    {
        for (const auto &line : log_)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    static bool was_posted(const std::string &text)
    {
        for (const auto &line : posts_)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    static kiv_err load_result_;
    static std::vector<std::string> log_;
    static std::vector<std::string> posts_;
};
// Starts as a failure, so the test of the result cannot pass unless the load really ran.
kiv_err InterfaceFile::load_result_ = -1;
std::vector<std::string> InterfaceFile::log_;
std::vector<std::string> InterfaceFile::posts_;

TEST_F(InterfaceFile, ReadsTheFixtureAndKeepsItsDictionary)
{
    EXPECT_EQ(load_result_, 0);
    ASSERT_NE(jmenu_interface_getdictionary(), nullptr);
    EXPECT_TRUE(dictionary_hasentry(jmenu_interface_getdictionary(), sym("menus")));
}

// Runtime keys come before the plain key, the plain key before the
// platform's.
TEST_F(InterfaceFile, PlatformKeysAreTriedInOrder)
{
    // Each menu must hold exactly one command: a key that loses to another adds nothing to the
    // list.
    EXPECT_EQ(commands_of(jmenu_lookup(sym("t_platform"))), std::vector<std::string>{"t_a"});
    EXPECT_EQ(commands_of(jmenu_lookup(sym("t_plain"))), std::vector<std::string>{"t_b"});
    EXPECT_EQ(commands_of(jmenu_lookup(sym("t_linuxonly"))), std::vector<std::string>{"t_c"});
}

TEST_F(InterfaceFile, ANumericLabelFallsBackToThePlatformLabel)
{
    EXPECT_EQ(jcommand_lookup(sym("t_num"))->label, sym("Linux Label"));
    // With no text to fall back on, the label is the empty symbol and not null.
    EXPECT_EQ(jcommand_lookup(sym("t_numonly"))->label, sym(""));
    EXPECT_EQ(jcommand_lookup(sym("t_a"))->label, sym("A"));
}

TEST_F(InterfaceFile, ColoursConvertAsTheFileSays)
{
    struct Case {
        const char *id;
        // The expected pair as read back through jcolor_getcolor. Only "t_pair" has two different
        // values; for the others the off colour equals the on colour.
        _jrgba on, off;
    } cases[] = {
        {"t_red", {1, 0, 0, 1}, {1, 0, 0, 1}},
        {"t_one", {0, 0, 0, 1}, {0, 0, 0, 1}},
        {"t_nooff", {0.25, 0.5, 0.75, 0.5}, {0.25, 0.5, 0.75, 0.5}},
        {"t_pair", {0.1, 0.2, 0.3, 1}, {0.4, 0.5, 0.6, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        // Both start as all zeros, alpha included, so a colour that was never written cannot match
        // any of the cases.
        _jrgba on{}, off{};
        ASSERT_EQ(jcolor_getcolor(sym(c.id), &on, &off), 0);
        // The same four comparisons run for on and then for off; SCOPED_TRACE names the colour
        // when one fails.
        for (auto [got, want] : {std::pair{on, c.on}, std::pair{off, c.off}}) {
            EXPECT_DOUBLE_EQ(got.red, want.red);
            EXPECT_DOUBLE_EQ(got.green, want.green);
            EXPECT_DOUBLE_EQ(got.blue, want.blue);
            EXPECT_DOUBLE_EQ(got.alpha, want.alpha);
        }
    }
}

// Flag 1: one value only; the caller's off colour stays.
TEST_F(InterfaceFile, ASingleValueColourLeavesTheOffColourAlone)
{
    // The off colour starts at 0.5 throughout, a value that shows whether the call wrote to it.
    _jrgba on{}, off{0.5, 0.5, 0.5, 0.5};
    EXPECT_EQ(jcolor_getcolor(sym("t_single"), &on, &off), 0);
    EXPECT_DOUBLE_EQ(on.blue, 1.0);
    EXPECT_DOUBLE_EQ(off.red, 0.5);
    EXPECT_DOUBLE_EQ(off.green, 0.5);

    _jrgba newon{0, 1, 0, 1}, newoff{1, 1, 1, 1};
    jcolor_setcolor(sym("t_single"), &newon, &newoff);
    EXPECT_DOUBLE_EQ(jcolor_lookup(sym("t_single"))->offcolor.green, 1.0) << "off unchanged";
    EXPECT_DOUBLE_EQ(jcolor_lookup(sym("t_single"))->oncolor.green, 1.0);
    // The colour table outlives this test, so the blue on colour is put back.
    _jrgba blue{0, 0, 1, 1};
    jcolor_setcolor(sym("t_single"), &blue, nullptr);
}

TEST_F(InterfaceFile, AnUndefinedColourAnswersMinusOneAndWritesNothing)
{
    // Both colours start at 0.5, so a write on the failing path would show.
    _jrgba on{0.5, 0.5, 0.5, 0.5}, off = on;
    EXPECT_EQ(jcolor_getcolor(sym("t_nosuchcolour"), &on, &off), -1);
    EXPECT_DOUBLE_EQ(on.red, 0.5);
    EXPECT_DOUBLE_EQ(off.alpha, 0.5);
    EXPECT_EQ(jcolor_lookup(sym("t_nosuchcolour")), nullptr);
    // Setting an unknown colour must not create it, as the lookup that follows confirms.
    jcolor_setcolor(sym("t_nosuchcolour"), &on, &off);
    EXPECT_EQ(jcolor_lookup(sym("t_nosuchcolour")), nullptr);
}

TEST_F(InterfaceFile, ShortcutsParseByTheGrammar)
{
    struct Case {
        const char *text;
        long key;
        // Kind is 1 for a character key, 2 for a function key and 0 when nothing was recognised.
        // Modifiers add up: shift is 1, opt or alt is 2, ctrl is 4, so "ctrl shift K" gives 5.
        short kind, fkey, modifiers, glyph;
    } cases[] = {
        {"shift F5", 16, 2, 5, 1, 0},  {"F", 'F', 1, 0, 0, 0},   {"Fx", 0, 0, 0, 0, 0},
        {"opt del", 9, 1, 0, 2, 23},   {"N", 'N', 1, 0, 0, 0},   {"ctrl shift K", 'K', 1, 0, 5, 0},
        {"alt F12", 16, 2, 12, 2, 0},  {"F0", 0, 0, 0, 0, 0},    {"", 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        t_jshortcut s;
        jmenu_parseshortcut(c.text, &s);
        // All five fields are compared in one go, so a refused text such as "F0" or "Fx" must
        // leave every one of them at zero.
        EXPECT_EQ(std::tie(s.key, s.kind, s.fkey, s.modifiers, s.glyph),
                  std::tie(c.key, c.kind, c.fkey, c.modifiers, c.glyph));
    }
    // The file's shortcuts reach the commands and their items.
    t_jcommand *a = jcommand_lookup(sym("t_a"));
    EXPECT_EQ(a->shortcut.kind, 2);
    EXPECT_EQ(a->shortcut.fkey, 5);
    // The item has the shortcut too, not only the command it was made from.
    EXPECT_EQ(items(jmenu_lookup(sym("t_platform")))[0]->shortcut.fkey, 5);
    // A command without a usable shortcut has kind 0.
    EXPECT_EQ(jcommand_lookup(sym("t_c"))->shortcut.kind, 0);
    EXPECT_EQ(jcommand_lookup(sym("t_d"))->shortcut.glyph, 23);
}

// Menus are built in order: a menu named before it is defined is an error.
TEST_F(InterfaceFile, AForwardMenuReferenceIsAnErrorAndTheRestIsBuilt)
{
    EXPECT_TRUE(was_posted("jmenu: t_later: reference to undefined command or submenu"));
    // The unresolved name leaves no gap and no blank item; the two commands that are defined keep
    // their order.
    EXPECT_EQ(commands_of(jmenu_lookup(sym("t_forward"))),
              (std::vector<std::string>{"t_a", "t_b"}));
    // The native menu is checked as well, since it is filled separately from the item list and has
    // to agree with it.
    EXPECT_EQ(native_titles(jmenu_lookup(sym("t_forward"))->native),
              (std::vector<std::string>{"A", "B"}));
}

// A name-list element that gives no text is skipped without a word.
TEST_F(InterfaceFile, ANameThatIsNoTextIsSkipped)
{
    EXPECT_EQ(commands_of(jmenu_lookup(sym("t_objname"))), std::vector<std::string>{"t_b"});
    // No line posted to the console during the load may mention the menu, so the skipped element
    // is truly silent.
    for (const auto &line : posts_)
        EXPECT_EQ(line.find("t_objname"), std::string::npos) << line;
}

TEST_F(InterfaceFile, ADuplicateCommandReplacesTheFirstWithALogLine)
{
    EXPECT_TRUE(was_logged("jcommand_new: duplicate command for t_dup\n"));
    // The later definition wins: its label is what a lookup now gives.
    EXPECT_EQ(jcommand_lookup(sym("t_dup"))->label, sym("Second"));
}

TEST_F(InterfaceFile, BadCommandsAreSkippedWithALogLine)
{
    EXPECT_TRUE(was_logged("a command without \"message\" is skipped"));
    EXPECT_TRUE(was_logged("t_enum_notarget: an enumerating command without \"enumtarget\""));
    // The rejected command is not registered at all, so nothing can refer to it later.
    EXPECT_EQ(jcommand_lookup(sym("t_enum_notarget")), nullptr);
}

TEST(InterfaceFileErrors, AFileThatIsNotJsonIsReportedAndBuildsNothing)
{
    EXPECT_NE(load(KIV_TEST_INTERFACES, "notjson.json"), 0);
    EXPECT_TRUE(logged("dictionary_read error in notjson.json"));
    // No part of the unreadable file may have reached the colour table.
    EXPECT_EQ(jcolor_lookup(sym("t_notjson")), nullptr);
    // A missing file: -1, nothing said.
    EXPECT_EQ(load(KIV_TEST_INTERFACES, "missing.json"), -1);
}

// ------------------------------------------------------------- the ids

TEST(CommandIds, CountedIdsStartAt4353AndFixedIdsAreSet)
{
    // The shipped file's first command item is the application menu's.
    t_jmenu *app = jmenu_lookup(sym("appmenu"));
    ASSERT_NE(app, nullptr);
    // Ids are handed out as items are built, so the first command item of the first menu gets the
    // starting value.
    EXPECT_EQ(items(app)[0]->id, JMENU_FIRST_COMMAND_ID);
    struct Case {
        const char *name;
        long id;
    } fixed[] = {{"quit", 0x71756974L}, {"about", 0x61626f75L}, {"preferences", 0x70726566L}};
    for (const auto &c : fixed) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jcommand_lookup(sym(c.name))->id, c.id);
        // The way back is checked too: the id must lead to the same command object that the name
        // does.
        EXPECT_EQ(jcommand_fromid(c.id), jcommand_lookup(sym(c.name)));
    }
    // A taken id changes nothing; an unknown command is an error.
    EXPECT_EQ(jmenu_command_setid(sym("about"), 0x71756974L), 0);
    // The call above returned 0 and yet "quit" still owns the id. A return of 0 therefore does not
    // show that the id was assigned.
    EXPECT_EQ(jcommand_fromid(0x71756974L), jcommand_lookup(sym("quit")));
    EXPECT_NE(jmenu_command_setid(sym("t_nosuchcommand"), 77), 0);
}

TEST(CommandIds, EditCommandsKeepTheirIdsInEveryMenu)
{
    struct Case {
        const char *name;
        // These ids lie below 4353, where counting starts, so a counted id can never collide with
        // them.
        long id;
    } edits[] = {{"cut", 4099}, {"copy", 4100}, {"paste", 4101},
                 {"selectall", 4102}, {"undo", 4104}, {"redo", 4105}};
    for (const auto &c : edits) {
        SCOPED_TRACE(c.name);
        t_jcommand *cmd = jcommand_lookup(sym(c.name));
        ASSERT_NE(cmd, nullptr);
        EXPECT_EQ(cmd->id, c.id);
    }
}

// "copy" in two menus: one id, both items reachable; setting the state
// checks both; clearing one leaves the other registered.
TEST(CommandIds, ASharedEditIdReachesEveryItem)
{
    atom names[2];
    atom_setsym(&names[0], sym("copy"));
    atom_setsym(&names[1], sym("t_ids_b"));
    t_jmenu *a = jmenu_new(sym("t_ids_a"), sym("A"), nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, 0, 0, 1, names);
    t_jmenu *b = jmenu_new(sym("t_ids_b"), sym("B"), nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, 0, 0, 1, names);
    t_jmenuitem *ia = items(a)[0], *ib = items(b)[0];
    // Both items carry the command's own id and not a counted one, which is why one id can stand
    // for several items.
    EXPECT_EQ(ia->id, 4100);
    EXPECT_EQ(ib->id, 4100);
    // The count is taken as a base because the Edit menu's own item is in it; the checks below are
    // relative to it.
    const long before = jmenuitem_fromid_count(4100);
    EXPECT_GE(before, 3) << "the Edit menu's copy, and these two";

    // The state is set by the command's name, and it has to arrive at each item registered under
    // the shared id.
    ASSERT_EQ(jmenu_command_setstate(sym("copy"), 1), 0);
    long state = 0;
    jmenuitem_getcheck(ia, &state);
    EXPECT_EQ(state, 1);
    jmenuitem_getcheck(ib, &state);
    EXPECT_EQ(state, 1);
    // The Edit menu's copy was checked along with these two, so the state is cleared again for the
    // tests that follow.
    jmenu_command_setstate(sym("copy"), 0);

    // Clearing takes the item out of the list, out of the native menu and out of the id table; the
    // three checks below cover one each.
    jmenu_clearcommands(a, jcommand_lookup(sym("copy")));
    EXPECT_TRUE(items(a).empty());
    EXPECT_EQ(jm_itemcount(a->native), 0);
    EXPECT_EQ(jmenuitem_fromid_count(4100), before - 1);
    // The id still resolves to its command while at least one item uses it.
    EXPECT_EQ(jcommand_fromid(4100), jcommand_lookup(sym("copy")));
    jmenu_command_enable(sym("copy"), 0);
    // jm_getitem counts from 1, so 1 is the same item that items() holds at index 0.
    EXPECT_EQ(jm_getitem(b->native, 1)->enabled, 0);
    jmenu_command_enable(sym("copy"), 1);
    object_free(a);
    object_free(b);
    // With a base of 3 the count was 2 after clearing the first menu. Freeing that empty menu
    // changes nothing, and freeing the second brings it to 1.
    EXPECT_EQ(jmenuitem_fromid_count(4100), before - 2);
    // Freeing a menu also takes its name out of the table.
    EXPECT_EQ(jmenu_lookup(sym("t_ids_a")), nullptr);
}

// One ordinary command in two menus: two items, two counted ids, and
// enabling by name reaches both.
TEST(CommandIds, ACommandInTwoMenusHasTwoIds)
{
    atom name;
    atom_setsym(&name, sym("t_twomenus"));
    // The command has to exist before the menus do, because a menu resolves its names while it is
    // being built.
    t_jcommand *c = jcommand_new(sym("t_twomenus"), sym("Twice"), nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, 0, nullptr);
    t_jmenu *a = jmenu_new(sym("t_two_a"), sym("A"), nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, 0, 0, 1, &name);
    t_jmenu *b = jmenu_new(sym("t_two_b"), sym("B"), nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, 0, 0, 1, &name);
    t_jmenuitem *ia = items(a)[0], *ib = items(b)[0];
    EXPECT_GE(ia->id, JMENU_FIRST_COMMAND_ID);
    // The two items were made one after the other, so their ids are neighbours, say 4400 and 4401.
    EXPECT_EQ(ib->id, ia->id + 1);
    EXPECT_EQ(jcommand_fromid(ia->id), c);
    // Two ids lead to one command, but each id leads to just its own item.
    EXPECT_EQ(jcommand_fromid(ib->id), c);
    EXPECT_EQ(jmenuitem_fromid(ib->id), ib);
    // The menu's only command has become its default.
    EXPECT_EQ(a->defaultcommand, sym("t_twomenus"));

    EXPECT_EQ(jmenu_command_enable(sym("t_twomenus"), 0), 0);
    EXPECT_EQ(ia->enabled, 0);
    EXPECT_EQ(ib->enabled, 0);
    // Items and native entries hold separate enabled flags, so both are checked in both menus.
    EXPECT_EQ(jm_getitem(a->native, 1)->enabled, 0);
    EXPECT_EQ(jm_getitem(b->native, 1)->enabled, 0);
    EXPECT_EQ(jmenu_command_enable(sym("t_nosuchcommand"), 0), -1);
    object_free(a);
    object_free(b);
}

// ------------------------------------------------------- the shipped file

TEST(ShippedInterface, LoadedAtStartUpWithoutAnErrorLine)
{
    // The log was recorded while the program started, before any test ran. Each text below stands
    // for one kind of failed load.
    for (const auto &line : apptest::g_startup_syslog) {
        EXPECT_EQ(line.find("dictionary_read error"), std::string::npos) << line;
        EXPECT_EQ(line.find("duplicate command"), std::string::npos) << line;
        EXPECT_EQ(line.find("jcommand:"), std::string::npos) << line;
        EXPECT_EQ(line.find("no interfaces folder"), std::string::npos) << line;
    }
    // Every name the shipped menus list became an item: none was undefined.
    _dictionary *d = nullptr;
    // The shipped file is read a second time as a plain dictionary, so that its lists can be set
    // against the menus built from it at start-up.
    ASSERT_EQ(dictionary_read("kivinterface.json", kivtest::register_path(KIV_SHIPPED_INTERFACES),
                              &d),
              0);
    object *interface = nullptr, *menus = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, sym("interface"), &interface), 0);
    ASSERT_EQ(dictionary_getatomarray(reinterpret_cast<_dictionary *>(interface), sym("menus"),
                                      &menus),
              0);
    long count = 0;
    atom *av = nullptr;
    // The atoms belong to the dictionary's array, so d is freed only after the last use of av.
    atomarray_getatoms(reinterpret_cast<_atomarray *>(menus), &count, &av);
    EXPECT_GE(count, 4);
    for (long i = 0; i < count; i++) {
        auto *menu = reinterpret_cast<_dictionary *>(av[i].value.obj);
        symbol *id = nullptr;
        dictionary_getsym(menu, sym("id"), &id);
        SCOPED_TRACE(id->name);
        atom_long n = 0;
        atom *names = nullptr;
        dictionary_getatoms(menu, sym("commands"), &n, &names);
        t_jmenu *m = jmenu_lookup(id);
        ASSERT_NE(m, nullptr);
        // The number of items the list should have produced, worked out name by name.
        long expected = 0;
        for (long k = 0; k < n; k++) {
            t_jcommand *c = jcommand_lookup(atom_getsym(&names[k]));
            // A name must be a known command or "-", which stands for a separator and has no
            // command.
            ASSERT_TRUE(c || atom_getsym(&names[k]) == sym("-")) << atom_getsym(&names[k])->name;
            // An enumerating command has one item holding its submenu, or
            // whatever its receiver adds (the application's enumerators add
            // nothing yet), or, with no receiver bound (the tab menu's, which
            // asks the view when it pops up, and the views that enumerate for
            // a box's menus), the one stand-in item.
            const bool unbound = c && (!c->enumtarget || !c->enumtarget->thing);
            // A separator, a plain command, an enumerating command with a submenu and an unbound
            // one count one item each. A bound enumerator without a submenu counts none. So a
            // plain command, "-" and an unbound enumerator make 3.
            if (!c || c->enummsg == sym("") || (c->flags & JCOMMAND_FLAG_SUBMENU) || unbound)
                expected += 1;
        }
        EXPECT_EQ(linklist_getsize(m->items), expected);
    }
    object_free(d);
    for (const char *name : {"appmenu", "filemenu", "editmenu", "windowmenu"})
        EXPECT_NE(linklist_objptr2index(jmenu_getmenubar()->menus, jmenu_lookup(sym(name))), -1)
            << name;
}

// On Linux Command is Ctrl: "N" and "ctrl N" would be one key.
TEST(ShippedInterface, NoTwoCommandsShareAKey)
{
    _dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("kivinterface.json", kivtest::register_path(KIV_SHIPPED_INTERFACES),
                              &d),
              0);
    object *interface = nullptr, *commands = nullptr;
    dictionary_getdictionary(d, sym("interface"), &interface);
    ASSERT_EQ(dictionary_getatomarray(reinterpret_cast<_dictionary *>(interface),
                                      sym("commands"), &commands),
              0);
    long count = 0;
    atom *av = nullptr;
    atomarray_getatoms(reinterpret_cast<_atomarray *>(commands), &count, &av);
    // Maps kind, key and modifiers to the message of the first command found with them.
    std::map<std::tuple<long, long, long>, std::string> seen;
    for (long i = 0; i < count; i++) {
        auto *c = reinterpret_cast<_dictionary *>(av[i].value.obj);
        symbol *message = nullptr, *shortcut = nullptr;
        dictionary_getsym(c, sym("message"), &message);
        // A command without a shortcut for this platform cannot clash and is passed over.
        if (jmenu_platform_getsym(c, sym("shortcut"), &shortcut) != 0)
            continue;
        t_jshortcut s;
        jmenu_parseshortcut(shortcut->name, &s);
        // Every shortcut the shipped file gives must parse; kind 0 would otherwise make unrelated
        // bad entries look alike.
        ASSERT_NE(s.kind, 0) << message->name << ": " << shortcut->name;
        // Function keys move to 1000 and up, so F5 becomes 1005 and cannot meet a character code.
        // Letters are lowered, so "N" and "n" count as the same key.
        const long key = s.kind == 2 ? 1000 + s.fkey : std::tolower(int(s.key));
        // A character shortcut implies Command, which is Ctrl here, so 4 is always set. "N" gives
        // 0 | 4 and "ctrl N" gives 4 | 4, both 4, and the two are seen to clash.
        const long mods = s.modifiers | (s.kind == 1 ? 4 : 0);
        // emplace leaves an existing entry alone, so on a clash the iterator still names the
        // earlier command for the message.
        auto [it, fresh] = seen.emplace(std::make_tuple(long(s.kind), key, mods), message->name);
        EXPECT_TRUE(fresh) << message->name << " and " << it->second << " share a key";
    }
    // Guards against a loop that skipped everything and so found no clash.
    EXPECT_GT(seen.size(), 10u);
    object_free(d);
}

// The console's ten colours are in the table.
TEST(ShippedInterface, HoldsTheConsoleColours)
{
    for (const char *id : {"inspector_background", "refbar_stripe2", "kivwindow_errorbackground",
                           "kivwindow_warningtext", "kivwindow_bugtext", "kivwindow_errortext",
                           "kivwindow_posttext", "kivwindow_postobject",
                           "kivwindow_selection_background", "toolbar_enabled_on"})
        EXPECT_NE(jcolor_lookup(sym(id)), nullptr) << id;
    _jrgba c{};
    // The off colour may be left out by passing null.
    jcolor_getcolor(sym("kivwindow_errortext"), &c, nullptr);
    EXPECT_NEAR(c.red, 0.8, 1e-9);
}

// The placeholder colour of boxes: a background and a border that differ.
TEST(ShippedInterface, HoldsThePlaceholderColourWithTwoColours)
{
    _jrgba on{}, off{};
    ASSERT_EQ(jcolor_getcolor(sym("object_bogus_color"), &on, &off), 0);
    // Comparing the sums of red, green and blue is enough: where the sums differ, the colours do
    // too.
    EXPECT_NE(on.red + on.green + on.blue, off.red + off.green + off.blue);
    EXPECT_EQ(on.alpha, 1);
    EXPECT_EQ(off.alpha, 1);
}

} // namespace

// ------------------------------------------------ toolbars and controls

namespace {

class Toolbars : public ::testing::Test {
protected:
    // Loaded once for the suite; without the file no lookup below would have anything to find, so
    // a failure here is fatal.
    static void SetUpTestSuite() { ASSERT_EQ(load(KIV_TEST_INTERFACES, "toolbars.json"), 0); }

    // Finds the bar by name on every call, so no item pointer is kept between tests. The index
    // counts from 0.
    static t_jtoolbaritem *item(long index)
    {
        return static_cast<t_jtoolbaritem *>(
            linklist_getindex(jtoolbar_lookup(sym("t_tb_bar"))->items, index));
    }
};

TEST_F(Toolbars, ItemsResolveToCommandsMenusAndControls)
{
    t_jtoolbar *bar = jtoolbar_lookup(sym("t_tb_bar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->flags, 2);
    // All six names give an item, including the last one, which resolves to nothing.
    EXPECT_EQ(linklist_getsize(bar->items), 6);
    EXPECT_EQ(jtoolbar_lookup(sym("t_tb_empty")), nullptr) << "no names, no toolbar";

    struct Case {
        long index;
        // Null means the item must have no such part. In row 3 the command and the name come from
        // the menu's default command, but the label is the menu's own.
        const char *command, *menu, *control, *name, *label;
    } cases[] = {
        {0, "t_tb_cmd", nullptr, nullptr, "t_tb_cmd", "Command"},
        // Named like a command and a menu: the command.
        {1, "t_tb_both", nullptr, nullptr, "t_tb_both", "Both as command"},
        {2, nullptr, "t_tb_menu_nodef", nullptr, "t_tb_menu_nodef", "No Default"},
        {3, "t_tb_cmd", "t_tb_menu_def", nullptr, "t_tb_cmd", "With Default"},
        {4, nullptr, nullptr, "t_tb_ctrl", "t_tb_ctrl", "Zoom"},
        {5, nullptr, nullptr, nullptr, "t_tb_nothing", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        t_jtoolbaritem *it = item(c.index);
        // Pointers are compared, so the item must refer to the registered object itself and not to
        // a copy.
        EXPECT_EQ(it->command, c.command ? jcommand_lookup(sym(c.command)) : nullptr);
        EXPECT_EQ(it->menu, c.menu ? jmenu_lookup(sym(c.menu)) : nullptr);
        EXPECT_EQ(it->control, c.control ? jcontrol_lookup(sym(c.control)) : nullptr);
        EXPECT_EQ(it->dragrole, sym("object"));
        // The field and the attribute must give the same role.
        EXPECT_EQ(object_attr_getsym(&it->ob, sym("dragrole")), sym("object"));
        symbol *s = nullptr;
        // The name comes back through the pointer passed in, not as the return value.
        object_method(&it->ob, sym("getname"), &s);
        EXPECT_EQ(s, sym(c.name));
        jtoolbaritem_getlabel(it, &s);
        EXPECT_EQ(s, sym(c.label));
    }
}

TEST_F(Toolbars, StatusAndClicks)
{
    // A menu without a default command: no status, and a click says so.
    long checked = 7, enabled = 7;
    // 7 is neither on nor off, so finding it afterwards proves that the call wrote nothing, though
    // it returned 0.
    EXPECT_EQ(jtoolbaritem_getstatus(item(2), nullptr, &checked, &enabled), 0);
    EXPECT_EQ(checked, 7);
    EXPECT_EQ(enabled, 7);
    g_posts.clear();
    auto saved = g_kiv_hooks.object_poststring;
    g_kiv_hooks.object_poststring = record_post;
    jtoolbaritem_processclick(item(2), nullptr, nullptr, 0, 0, 0);
    EXPECT_TRUE(posted("click, but no command object!"));
    // Cleared between the clicks, or the first click's message would make the next check fail.
    g_posts.clear();
    jtoolbaritem_processclick(item(0), nullptr, nullptr, 0, 0, 0);
    EXPECT_FALSE(posted("no command object"));
    g_kiv_hooks.object_poststring = saved;

    // A command's check state; a control answers through its enabler.
    jtoolbaritem_getstatus(item(0), nullptr, &checked, nullptr);
    EXPECT_EQ(checked, 1);
    checked = 0;
    // This has to be read before the first status call on the control, since that call fills it
    // in. A test that asks for this item's status earlier would break the check.
    EXPECT_EQ(item(4)->control->enablercommand, nullptr) << "looked up on first use";
    jtoolbaritem_getstatus(item(4), nullptr, &checked, nullptr);
    EXPECT_EQ(checked, 1);
    // The enabler found by name is now kept in the control.
    EXPECT_EQ(item(4)->control->enablercommand, jcommand_lookup(sym("t_tb_enabler")));
}

TEST_F(Toolbars, ControlsGroupsAndToolbarGroups)
{
    t_jcontrol *c = jcontrol_lookup(sym("t_tb_ctrl"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->classname, sym("t_slider"));
    EXPECT_EQ(c->updatemessage, sym("update"));
    EXPECT_EQ(c->target, sym("owner"));
    EXPECT_EQ(c->length, 60);
    // The length of 60 above stays as given although the minimum length is 100: loading does not
    // raise one to the other.
    EXPECT_EQ(c->minlength, 100);
    EXPECT_DOUBLE_EQ(c->maximum, 4.0);
    EXPECT_DOUBLE_EQ(c->minimum, 0.0);
    EXPECT_EQ(jcontrol_lookup(sym("t_tb_noclass")), nullptr);

    EXPECT_EQ(jcommandgroup_contains(sym("t_tb_group"), sym("t_tb_both")), 1);
    EXPECT_EQ(jcommandgroup_contains(sym("t_tb_group"), sym("t_tb_enabler")), 0);
    // An unknown group simply contains nothing; the answer is 0 and not an error value.
    EXPECT_EQ(jcommandgroup_contains(sym("t_tb_nosuchgroup"), sym("t_tb_cmd")), 0);

    t_jtoolbargroup *g = jtoolbargroup_lookup(sym("t_tb_groupall"));
    ASSERT_NE(g, nullptr);
    // A group holds the names of its toolbars, not pointers to them, so each has to be looked up
    // when used.
    EXPECT_EQ(g->toolbar, sym("t_tb_bar"));
    EXPECT_EQ(g->lefttoolbar, sym("t_tb_side"));
    // A side that has no toolbar is null, not the empty symbol.
    EXPECT_EQ(g->toptoolbar, nullptr);
}

} // namespace
