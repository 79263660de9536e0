// Menus: enumerating commands, folder menus, check filters, the native
// records that mirror menus, and the entries through which the kernel and
// the files layer reach menus.
#include <gtest/gtest.h>

#include "app_support.h"
#include "menu_support.h"
#include "app/interface.h"
#include "app/menus.h"
#include "box/prototype.h"
#include "files/recent.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/sched.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds small menus out of commands and checks each operation twice: on the menu's item list and
// on the native record that mirrors it. Building or invalidating a menu whose command enumerates
// sends "t_fill" to the object bound to "t_enumrecv", which calls back to clear that command's
// items and add new ones. The shared g_rounds and g_texts make up the item texts, so a title such
// as "one 2" tells which round produced it; the fixture resets both before a test. Menus are freed
// at the end of a test but commands are not, so each test names its own.
symbol *sym(const char *s)
{
    return gensym(s);
}

using menutest::items;
using menutest::native_titles;

// The id serves as both name and label, so a menu placed inside another shows its id as the item
// text. Each name becomes a symbol atom: a command's message, another menu's name, or "-" for a
// separator. An empty list gives a menu without items.
t_jmenu *menu(const char *id, std::vector<const char *> names)
{
    std::vector<atom> av(names.size());
    for (size_t i = 0; i < names.size(); i++)
        atom_setsym(&av[i], sym(names[i]));
    return jmenu_new(sym(id), sym(id), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                     long(av.size()), av.data());
}

// Without enummsg and enumtarget the command is ordinary and gives one item with its label. With
// both, its items come from whatever object is bound to the target's symbol when a menu is filled;
// with flags 0 they stand directly in the menu, not in a submenu.
t_jcommand *command(const char *message, const char *label, long flags = 0,
                    const char *enummsg = nullptr, const char *enumtarget = nullptr)
{
    return jcommand_new(sym(message), sym(label), nullptr, enumtarget ? sym(enumtarget) : nullptr,
                        enummsg ? sym(enummsg) : nullptr, nullptr, nullptr, nullptr, flags, 0,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
}

// A receiver of enumerations, bound to "t_enumrecv": each round clears the
// command's items and adds the texts, named after the round.
struct Receiver {
    object ob;
};
// Counts rounds over all menus together, not per menu: if menu a is filled first and b second, a
// shows "one 1" and b "one 2".
int g_rounds = 0;
std::vector<std::string> g_texts = {"one", "two"};

// The menu and command arrive as plain pointers, and the receiver holds no state of its own.
// Clearing first matters: without it a second round would leave "one 1" beside "one 2". Only this
// command's items are cleared, so its neighbours in the menu stay.
void *receiver_fill(Receiver *, t_jmenu *m, t_jcommand *c)
{
    ++g_rounds;
    jmenu_clearcommands(m, c);
    for (const auto &t : g_texts)
        jmenu_addenum(m, c, (t + " " + std::to_string(g_rounds)).c_str());
    return nullptr;
}

// Made once per process, since the class must be registered only once, and never freed. Binding
// the object to the symbol's thing is what lets a command find it by the name "t_enumrecv".
object *receiver()
{
    static object *r = [] {
        kivclass *c = class_new("t_menureceiver", nullptr, nullptr, long(sizeof(Receiver)),
                                nullptr, 0);
        // A_CANT because the arguments are raw pointers, which cannot be passed as atoms.
        class_addmethod(c, kiv::as_method(receiver_fill), "t_fill", A_CANT, 0);
        class_register(gensym("nobox"), c);
        object *o = object_alloc(c);
        gensym("t_enumrecv")->thing = o;
        return o;
    }();
    return r;
}

class Menus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Called for its side effect: the receiver has to be bound before a test builds a menu, or
        // the command would find no target.
        receiver();
        g_rounds = 0;
        g_texts = {"one", "two"};
    }
};

// A flag-8 command keeps its item and gets a fresh "_submenu" each time.
TEST_F(Menus, RegeneratingASubmenuCommandReplacesItsSubmenuAndKeepsTheItem)
{
    command("t_sub", "Sub", JCOMMAND_FLAG_SUBMENU, "t_fill", "t_enumrecv");
    t_jmenu *m = menu("t_submenu_host", {"t_sub"});
    ASSERT_EQ(items(m).size(), 1u);
    t_jmenuitem *holder = items(m)[0];
    EXPECT_EQ(holder->kind, JMENUITEM_COMMAND);
    EXPECT_EQ(holder->generated, 1);
    t_jmenu *sub = jmenu_lookup(sym("t_sub_submenu"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(holder->submenu, sub);
    // Native positions count from 1 while items() counts from 0, so native item 1 is items(m)[0].
    // This offset recurs throughout the tests.
    EXPECT_EQ(jm_getitem(m->native, 1)->submenu, sub->native);
    EXPECT_EQ(native_titles(sub->native), (std::vector<std::string>{"one 1", "two 1"}));
    EXPECT_EQ(native_titles(m->native), std::vector<std::string>{"Sub"});

    g_texts = {"three"};
    // This is the second round, hence "three 2" below. The old submenu is replaced here, so sub
    // must not be used after this call; the new one has to be looked up again by name.
    jmenu_command_invalidate(sym("t_sub"), nullptr, nullptr);
    ASSERT_EQ(items(m).size(), 1u);
    // Compares pointers, not texts: the holder has to be the same item, with only its submenu
    // exchanged.
    EXPECT_EQ(items(m)[0], holder);
    t_jmenu *fresh = jmenu_lookup(sym("t_sub_submenu"));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(holder->submenu, fresh);
    EXPECT_EQ(jm_getitem(m->native, 1)->submenu, fresh->native);
    EXPECT_EQ(native_titles(fresh->native), std::vector<std::string>{"three 2"});
    object_free(m);
    EXPECT_EQ(jmenu_lookup(sym("t_sub_submenu")), nullptr) << "the submenu went with its item";
}

// No object is bound to "t_nobodyhere", so "t_fill" reaches nobody. The menu still gets one item,
// with the text "standin", and it counts as generated like an enumerated one.
TEST_F(Menus, AnUnboundEnumTargetGivesStandin)
{
    command("t_unbound", "Unbound", 0, "t_fill", "t_nobodyhere");
    t_jmenu *m = menu("t_unbound_host", {"t_unbound"});
    EXPECT_EQ(native_titles(m->native), std::vector<std::string>{"standin"});
    EXPECT_EQ(items(m)[0]->generated, 1);
    object_free(m);
}

// Regenerating everywhere reaches every menu the command enumerates into;
// a plain command in the same menu stays.
TEST_F(Menus, InvalidatingAMenuRegeneratesItsEnumeratingCommands)
{
    command("t_plainbefore", "Plain");
    command("t_inline", "Inline", 0, "t_fill", "t_enumrecv");
    // The rounds can be followed through the titles: building a is round 1, building b round 2,
    // invalidating a alone round 3, and invalidating the command in all menus rounds 4 and 5, a
    // before b.
    t_jmenu *a = menu("t_inline_a", {"t_plainbefore", "t_inline"});
    t_jmenu *b = menu("t_inline_b", {"t_inline"});
    EXPECT_EQ(native_titles(a->native), (std::vector<std::string>{"Plain", "one 1", "two 1"}));
    EXPECT_EQ(native_titles(b->native), (std::vector<std::string>{"one 2", "two 2"}));
    jmenu_invalidate(a, nullptr);
    EXPECT_EQ(native_titles(a->native), (std::vector<std::string>{"Plain", "one 3", "two 3"}));
    jmenu_command_invalidate(sym("t_inline"), nullptr, nullptr);
    EXPECT_EQ(native_titles(a->native), (std::vector<std::string>{"Plain", "one 4", "two 4"}));
    EXPECT_EQ(native_titles(b->native), (std::vector<std::string>{"one 5", "two 5"}));
    // Positions follow the list after clearing.
    for (t_jmenu *m : {a, b}) {
        // Positions must run without gaps from 1: to 3 in a (the plain item and two enumerated
        // ones) and to 2 in b.
        short expect = 1;
        for (t_jmenuitem *item : items(m))
            EXPECT_EQ(item->position, expect++);
    }
    // An ordinary command or an unknown name regenerates nothing.
    jmenu_command_invalidate(sym("t_plainbefore"), nullptr, nullptr);
    jmenu_command_invalidate(sym("t_nosuchcommand"), nullptr, nullptr);
    // Two builds, one menu invalidation and one command invalidation over two menus make five; the
    // two calls just above must add none.
    EXPECT_EQ(g_rounds, 5);
    object_free(a);
    object_free(b);
}

// A fixture tree listed with flags 1 | 2 | 4.
TEST_F(Menus, FolderEnumerationListsSortedNamesAndFolderSubmenus)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(kivtest::sandbox()) / "menutree";
    // Creates "Sub" as well as the hidden folder in it. Neither ".dotdir" nor ".hidden" appears in
    // any of the lists expected below.
    fs::create_directories(root / "Sub" / ".dotdir");
    for (const char *name : {"b.kivpat", "A.txt", ".hidden", "c", "Sub/inner.txt"})
        std::ofstream(root / name) << "x\n";
    // The receiver given here is not used: the host menu starts empty, and jmenu_enumerate_path
    // adds the items itself under this command.
    t_jcommand *c = command("t_folder", "Folder", 0, "t_fill", "t_enumrecv");
    t_jmenu *m = jmenu_new(sym("t_folder_host"), sym("Host"), nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, 0, 0, 0, nullptr);
    _hashtab *table = hashtab_new(0);
    const pathid path = kivtest::register_path(root.string());
    // Type bits 1: documents and text; "c" has no type.
    jmenu_enumerate_path(m, c, path,
                         JMENU_ENUM_FOLDERS | JMENU_ENUM_NOSUFFIX | JMENU_ENUM_ELLIPSIS, nullptr,
                         1, table, "tag");
    // The untyped "c" is left out by the type bits. "Sub" comes last although plain byte order
    // would put "S" before "b", so the order is not a byte-wise sort of all the names.
    EXPECT_EQ(native_titles(m->native), (std::vector<std::string>{"A...", "b...", "Sub"}));
    // The folder submenu's name is put together from the folder's name, the tag and the id of the
    // parent path, which is how it can be looked up again.
    const std::string subname = "enumeratepath_Sub_tag_" + std::to_string(path);
    t_jmenu *sub = jmenu_lookup(sym(subname.c_str()));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->flags, JMENU_FLAG_GENERATED | JMENU_FLAG_FOLDER);
    EXPECT_EQ(native_titles(sub->native), std::vector<std::string>{"inner..."});
    EXPECT_EQ(jm_getitem(m->native, 3)->submenu, sub->native);
    EXPECT_EQ(items(m)[2]->command, c);

    symbol *name = nullptr;
    pathid where = 0;
    filetype type = 0;
    ASSERT_EQ(jmenu_enumerate_getfile(table, items(m)[0]->id, &type, &name, &where, nullptr), 0);
    EXPECT_EQ(name, sym("A.txt"));
    EXPECT_EQ(where, path);
    // Item ids that the enumeration did not record in the table fail with a nonzero result; 1 is
    // such an id.
    EXPECT_NE(jmenu_enumerate_getfile(table, 1, &type, &name, &where, nullptr), 0);
    // Starts at 7 so that reading 0 afterwards proves the lookup wrote the value.
    atom_long extra = 7;
    ASSERT_EQ(jmenu_enumerate_getfilebyname(table, sym("b.kivpat"), &type, &where, &extra), 0);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(jmenu_enumerate_getfilebyname(table, sym("nothere"), &type, &where, nullptr), -1);

    // Again, every type: the old items and the old folder menu are replaced.
    jmenu_enumerate_path(m, c, path, JMENU_ENUM_FOLDERS, nullptr, 0, table, "tag");
    EXPECT_EQ(native_titles(m->native),
              (std::vector<std::string>{"A.txt", "b.kivpat", "c", "Sub"}));
    EXPECT_EQ(native_titles(jmenu_lookup(sym(subname.c_str()))->native),
              std::vector<std::string>{"inner.txt"});
    // Without flag 1 there are no folder submenus; a filter skips files.
    jmenu_enumerate_path(
        m, c, path, 0, [](filetype, const char *n, pathid) -> long { return n[0] == 'b'; }, 0,
        nullptr, nullptr);
    // A nonzero answer from the filter drops the file: "b.kivpat" starts with 'b' and goes, while
    // "A.txt" and "c" stay. With the folder flag absent, "Sub" is gone from the list and its
    // submenu is freed too.
    EXPECT_EQ(native_titles(m->native), (std::vector<std::string>{"A.txt", "c"}));
    EXPECT_EQ(jmenu_lookup(sym(subname.c_str())), nullptr);
    object_free(table);
    object_free(m);
}

// A "name" check filter moves the check mark from the old value's item to
// the new one's; "index" marks by place.
TEST_F(Menus, CheckFiltersMoveTheMark)
{
    // Each dictionary describes one filter: "name" is the attribute the command gets for it, and
    // "type" says how that attribute's value is matched against the items. Both filters sit on the
    // same command, so either attribute can move the mark.
    _dictionary *byname = dictionary_new();
    dictionary_appendsym(byname, sym("name"), sym("current"));
    dictionary_appendsym(byname, sym("type"), sym("name"));
    _dictionary *byindex = dictionary_new();
    dictionary_appendsym(byindex, sym("name"), sym("place"));
    dictionary_appendsym(byindex, sym("type"), sym("index"));
    _dictionary *attrs[] = {byname, byindex};
    t_jcommand *c = jcommand_new(sym("t_checked"), sym("Checked"), nullptr, sym("t_enumrecv"),
                                 sym("t_fill"), nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, 2, attrs);
    object_free(byname);
    object_free(byindex);
    g_texts = {"x", "y"};
    t_jmenu *m = menu("t_checked_host", {"t_checked"});
    ASSERT_EQ(native_titles(m->native), (std::vector<std::string>{"x 1", "y 1"}));
    auto checks = [m] {
        return std::vector<int>{jm_getitem(m->native, 1)->checked,
                                jm_getitem(m->native, 2)->checked};
    };
    atom a;
    // The value must equal the whole item text, round number included. Setting the attribute only
    // moves the mark and starts no new round, so "x 1" and "y 1" stay valid throughout.
    atom_setsym(&a, sym("y 1"));
    object_attr_setvalueof(&c->ob, sym("current"), 1, &a);
    EXPECT_EQ(checks(), (std::vector<int>{0, 1}));
    atom_setsym(&a, sym("x 1"));
    object_attr_setvalueof(&c->ob, sym("current"), 1, &a);
    EXPECT_EQ(checks(), (std::vector<int>{1, 0}));
    atom_setsym(&a, sym(""));
    object_attr_setvalueof(&c->ob, sym("current"), 1, &a);
    EXPECT_EQ(checks(), (std::vector<int>{0, 0})) << "the empty name matches nothing";
    // The place counts from 0, unlike native positions: 1 marks the second item, giving {0, 1}.
    atom_setlong(&a, 1);
    object_attr_setvalueof(&c->ob, sym("place"), 1, &a);
    EXPECT_EQ(checks(), (std::vector<int>{0, 1}));
    object_free(m);
}

// The native record mirrors items, checks, headers and submenus through
// building, clearing and regenerating.
TEST_F(Menus, NativeRecordsMirrorTheMenu)
{
    command("t_mirror_plain", "Plain");
    command("t_mirror_checked", "Checked", JCOMMAND_FLAG_CHECKED);
    command("t_mirror_header", "Header", JCOMMAND_FLAG_HEADER);
    command("t_mirror_enum", "Enum", 0, "t_fill", "t_enumrecv");
    t_jmenu *sub = menu("t_mirror_sub", {"t_mirror_plain"});
    // The native positions used below are 1 Plain, 2 the separator, 3 Checked, 4 Header, 5 the
    // submenu, and 6 and 7 the enumerated texts.
    t_jmenu *m = menu("t_mirror", {"t_mirror_plain", "-", "t_mirror_checked", "t_mirror_header",
                                   "t_mirror_sub", "t_mirror_enum"});
    EXPECT_EQ(native_titles(m->native),
              (std::vector<std::string>{"Plain", "-", "Checked", "Header", "t_mirror_sub", "one 1",
                                        "two 1"}));
    EXPECT_EQ(jm_getreference(m->native), m);
    EXPECT_EQ(jm_getitem(m->native, 3)->checked, 1);
    EXPECT_EQ(jm_getitem(m->native, 4)->header, 1);
    EXPECT_EQ(jm_getitem(m->native, 5)->submenu, sub->native);
    EXPECT_EQ(jm_getitem(m->native, 5)->cmdid, 0);
    // Leaves out 2, the separator, and 5, the submenu's item, whose command id is 0. For the
    // others the native record and the item must share one id.
    for (long i : {1, 3, 4, 6, 7})
        EXPECT_EQ(jm_getitem(m->native, i)->cmdid, items(m)[size_t(i - 1)]->id) << i;

    // State by name reaches the native items.
    jmenu_command_settext(sym("t_mirror_plain"), "Renamed");
    EXPECT_EQ(native_titles(m->native)[0], "Renamed");
    EXPECT_EQ(native_titles(sub->native)[0], "Renamed");
    EXPECT_EQ(items(m)[0]->textchanged, 1);
    jmenu_enableitem(m, 3, 0);
    EXPECT_EQ(jm_getitem(m->native, 3)->enabled, 0);
    jmenu_checkitem(m, 1, 1);
    long state = 0;
    EXPECT_EQ(jm_getcheck(m->native, 1, &state), 1);

    // Regenerating keeps the mirror in step.
    g_texts = {"only"};
    // Passing m limits the regeneration to this menu. It is the second round and has one text, so
    // the seven native items become six.
    jmenu_command_invalidate(sym("t_mirror_enum"), m, nullptr);
    EXPECT_EQ(native_titles(m->native),
              (std::vector<std::string>{"Renamed", "-", "Checked", "Header", "t_mirror_sub",
                                        "only 2"}));
    EXPECT_EQ(jm_getitem(m->native, 6)->cmdid, items(m)[5]->id);

    // Freeing the submenu empties the item that showed it.
    object_free(sub);
    EXPECT_EQ(jm_getitem(m->native, 5)->submenu, nullptr);
    EXPECT_EQ(items(m)[4]->submenu, nullptr);

    jmenu_clearitems(m);
    EXPECT_EQ(jm_itemcount(m->native), 0);
    EXPECT_TRUE(items(m).empty());
    // Relies on a menu outside this test that holds a Copy item; clearing m must not remove that
    // item from the lookup by id.
    EXPECT_EQ(jmenuitem_fromid_count(JMENU_ID_COPY) > 0, true) << "other menus untouched";
    object_free(m);
}

// The alternative label, and enabling by target, reach every item.
TEST_F(Menus, InvertingAndEnablingByTargetReachEveryItem)
{
    // The symbols are, in order, the message, its label, the target, then the alternative message
    // and label. The target is what the enabling calls further down match on.
    jcommand_new(sym("t_toggleview"), sym("Show"), sym("t_someowner"), nullptr, nullptr,
                 sym("t_hideview"), sym("Hide"), nullptr, 0, 0, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr, 0, nullptr);
    t_jmenu *a = menu("t_invert_a", {"t_toggleview"});
    t_jmenu *b = menu("t_invert_b", {"t_toggleview"});
    ASSERT_EQ(jmenu_command_invert(sym("t_toggleview"), 1), 0);
    EXPECT_EQ(native_titles(a->native), std::vector<std::string>{"Hide"});
    EXPECT_EQ(native_titles(b->native), std::vector<std::string>{"Hide"});
    EXPECT_EQ(items(b)[0]->textchanged, 1);
    jmenu_command_invert(sym("t_toggleview"), 0);
    EXPECT_EQ(native_titles(a->native), std::vector<std::string>{"Show"});
    EXPECT_EQ(jmenu_command_invert(sym("t_nosuchcommand"), 1), -1);

    jmenu_command_enableall_fortarget(sym("t_someowner"), 0);
    EXPECT_EQ(jm_getitem(a->native, 1)->enabled, 0);
    EXPECT_EQ(jm_getitem(b->native, 1)->enabled, 0);
    jmenu_command_enableall_fortarget(sym("t_someowner"), 1);
    EXPECT_EQ(items(a)[0]->enabled, 1);
    object_free(a);
    object_free(b);
}

TEST(NativeMenus, PositionsBeyondTheListDoNothing)
{
    t_jm *m = jm_new(0, "T");
    jm_appenditem(m, "a");
    jm_appendseparator(m);
    EXPECT_EQ(jm_itemcount(m), 2);
    // With two items, 3 is the first position past the end, 0 lies just before the first, and -1
    // covers negatives.
    for (long bad : {0L, 3L, -1L}) {
        jm_setitem(m, bad, 0);
        jm_checkitem(m, bad, 1);
        jm_settext(m, bad, "x");
        jm_deleteitem(m, bad);
        // Filled beforehand so that an untouched buffer can be told from one set to an empty
        // string.
        char text[JMENU_TEXT_MAX] = "kept";
        jm_gettext(m, bad, text);
        EXPECT_STREQ(text, "kept");
        long state = 5;
        EXPECT_EQ(jm_getcheck(m, bad, &state), 0);
    }
    EXPECT_EQ(native_titles(m), (std::vector<std::string>{"a", "-"}));
    // Deleting the first item moves the separator up to position 1.
    jm_deleteitem(m, 1);
    EXPECT_EQ(native_titles(m), std::vector<std::string>{"-"});
    EXPECT_EQ(jm_gethelp(), -1);
    jm_delete(m);
}

// ------------------------------------------------ the kernel's and files'

TEST_F(Menus, TheRecentListsReachMenusByTheCommandsMessage)
{
    t_jcommand *c = command("t_recent", "Recent", 0, "t_fill", "t_enumrecv");
    t_jmenu *m = menu("t_recent_host", {"t_recent"});
    ASSERT_EQ(items(m).size(), 2u);
    EXPECT_EQ(g_kiv_hooks.jcommand_getmessage(&c->ob), sym("t_recent"));
    // A menu is not a command, so the hook answers null for it.
    EXPECT_EQ(g_kiv_hooks.jcommand_getmessage(&m->ob), nullptr);
    // The hook finds the command by its message symbol and returns the new item's id; an unknown
    // message gives 0, as checked below.
    const long id = g_kiv_hooks.jmenu_addenum(&m->ob, sym("t_recent"), "file.kivpat");
    EXPECT_EQ(jcommand_fromid(id), c);
    EXPECT_EQ(native_titles(m->native).back(), "file.kivpat");
    EXPECT_EQ(g_kiv_hooks.jmenu_addenum(&m->ob, sym("t_nosuchcommand"), "x"), 0);
    // The list (empty here) clears the command's items and adds its own.
    recent_enumerate(&m->ob, &c->ob);
    EXPECT_TRUE(items(m).empty());
    object_free(m);
}

TEST_F(Menus, TheFolderEntriesAreInstalled)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(kivtest::sandbox()) / "hooktree";
    fs::create_directories(root);
    std::ofstream(root / "only.txt") << "x\n";
    command("t_hookfolder", "Folder", 0, "t_fill", "t_enumrecv");
    t_jmenu *m = menu("t_hookfolder_host", {});
    _hashtab *table = hashtab_new(0);
    // The null filter, and the null results in the lookup below, are allowed: a caller passes only
    // what it needs.
    g_kiv_hooks.jmenu_enumerate_path(&m->ob, sym("t_hookfolder"),
                                     kivtest::register_path(root.string()), 0, nullptr, 0, table,
                                     nullptr);
    ASSERT_EQ(native_titles(m->native), std::vector<std::string>{"only.txt"});
    symbol *name = nullptr;
    EXPECT_EQ(g_kiv_hooks.jmenu_enumerate_getfile(table, items(m)[0]->id, nullptr, &name,
                                                  nullptr, nullptr),
              0);
    EXPECT_EQ(name, sym("only.txt"));
    object_free(table);
    object_free(m);
}

TEST_F(Menus, TraceEnableSetsTheCheckOfItsCommand)
{
    // "traceenable" is not created here; the application's own command must already be registered.
    t_jmenu *m = menu("t_trace_host", {"traceenable"});
    long state = -1;
    for (long on : {1L, 0L}) {
        g_kiv_hooks.traceenable_setcheck(on);
        ASSERT_EQ(jmenu_command_getstate(sym("traceenable"), &state), 0);
        EXPECT_EQ(state, on);
        EXPECT_EQ(jm_getitem(m->native, 1)->checked, on);
    }
    object_free(m);
}

// "updateclippings" regenerates the "pastefrom" command everywhere.
TEST_F(Menus, UpdateClippingsRegeneratesPasteFrom)
{
    t_jcommand *c = jcommand_lookup(sym("pastefrom"));
    ASSERT_NE(c, nullptr);
    symbol *saved_target = c->enumtarget, *saved_msg = c->enummsg;
    // Borrows the application's own command: its enumeration is pointed at the test receiver and
    // put back at the end.
    c->enumtarget = sym("t_enumrecv");
    c->enummsg = sym("t_fill");
    auto *kivobj = static_cast<object *>(gensym("kiv")->thing);
    object_method_typed(kivobj, sym("updateclippings"), 0, nullptr, nullptr);
    // The number of rounds depends on how many menus hold the command. Each round replaces the
    // submenu, so the one found by name carries the number of the last round.
    EXPECT_GE(g_rounds, 1);
    t_jmenu *sub = jmenu_lookup(sym("pastefrom_submenu"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(native_titles(sub->native).front(), "one " + std::to_string(g_rounds));
    c->enumtarget = saved_target;
    c->enummsg = saved_msg;
    // Runs after the target and message are restored, so that the test's texts are replaced by the
    // command's own enumeration.
    jmenu_command_invalidate(sym("pastefrom"), nullptr, nullptr);
}

// A watcher's "filechanged" regenerates its command everywhere.
TEST_F(Menus, AWatchedFolderChangeRegeneratesTheCommand)
{
    t_jcommand *c = command("t_watched", "Watched", 0, "t_fill", "t_enumrecv");
    t_jmenu *m = menu("t_watched_host", {"t_watched"});
    EXPECT_EQ(jcommand_iswatchingpath(c, 5), 0);
    jcommand_watchpath(c, 5, 0);
    EXPECT_EQ(jcommand_iswatchingpath(c, 5), 1);
    EXPECT_EQ(jcommand_iswatchingpath(c, 6), 0);
    object *watcher = static_cast<object *>(linklist_getindex(c->watchers, 0));
    // Sends the message to the watcher directly, so no folder has to change on disk. Building was
    // round 1, this is round 2.
    object_method(watcher, sym("filechanged"));
    EXPECT_EQ(native_titles(m->native), (std::vector<std::string>{"one 2", "two 2"}));
    object_free(m);
}

// A file added to a watched folder reaches the command through the folder's
// file watcher: the event sets the watcher's clock (it settles for a
// second), and running the scheduler past it regenerates the menu.
TEST_F(Menus, AFileAddedToAWatchedFolderRegeneratesTheCommand)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(kivtest::sandbox()) / "watchedtree";
    fs::create_directories(root);
    const pathid folder = kivtest::register_path(root.string());
    ASSERT_NE(folder, 0);
    t_jcommand *c = command("t_watched_live", "Live", 0, "t_fill", "t_enumrecv");
    t_jmenu *m = menu("t_watched_live_host", {"t_watched_live"});
    jcommand_watchpath(c, folder, 0);
    const long before = g_rounds;
    std::ofstream(root / "new.txt") << "x";
    // Gives the file event up to 1000 pauses of 10 ms, about ten seconds, and stops as soon as a
    // round has run.
    for (int i = 0; i < 1000 && g_rounds == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        double later = 0;
        clock_getftime(&later);
        // Two seconds ahead of now, in milliseconds, is past the watcher's one-second clock, so
        // the clock fires without a real wait.
        later += 2000;
        sched_takepoll(1, &later);
    }
    EXPECT_GT(g_rounds, before) << "the new file never regenerated the command";
    // Two items, not four: the round replaced the old items.
    EXPECT_EQ(native_titles(m->native).size(), 2u);
    object_free(m);
}

TEST(InterfaceColours, SetColorChangesAColourOnlyWithFiveAtoms)
{
    t_jcolor *c = jcolor_new(sym("t_settable"), nullptr, nullptr, 0);
    auto *kivobj = static_cast<object *>(gensym("kiv")->thing);
    atom av[5];
    atom_setsym(&av[0], sym("t_settable"));
    atom_setfloat(&av[1], 0.25);
    atom_setfloat(&av[2], 0.5);
    atom_setfloat(&av[3], 0.75);
    atom_setlong(&av[4], 1);
    // Sends the same atoms with a count of 4, so the alpha is missing and the red must stay 0.
    // With all five, the integer 1 in the last atom is read as alpha 1.0.
    object_method_typed(kivobj, sym("setcolor"), 4, av, nullptr);
    EXPECT_DOUBLE_EQ(c->oncolor.red, 0.0) << "four atoms change nothing";
    object_method_typed(kivobj, sym("setcolor"), 5, av, nullptr);
    EXPECT_DOUBLE_EQ(c->oncolor.red, 0.25);
    EXPECT_DOUBLE_EQ(c->oncolor.blue, 0.75);
    EXPECT_DOUBLE_EQ(c->oncolor.alpha, 1.0);
}

// The template menu lists the user's templates without suffixes, sorted,
// and watches the folder so a change rebuilds it.
TEST_F(Menus, TheTemplateMenuListsTheTemplatesAndWatchesTheirFolder)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(kivtest::sandbox()) / "home/Documents/Kiv/Templates";
    // Starts from an empty folder, as leftovers from another test would show up in the list.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char *name : {"b.kivpat", "a.kivpat", ".hidden.kivpat", "notes.png"})
        std::ofstream(folder / name) << "{}";
    t_jcommand *c = command("t_templates", "Templates", 0, "t_fill", "t_enumrecv");
    t_jmenu *m = jmenu_new(sym("t_templates_host"), sym("Host"), nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, 0, 0, 0, nullptr);
    templates_enumerate(&m->ob, &c->ob);
    // The hidden template and the picture are both left out; only the two visible patchers count
    // as templates.
    EXPECT_EQ(native_titles(m->native), (std::vector<std::string>{"a", "b"}));
    const pathid user = templates_getlibrarypath();
    EXPECT_NE(user, 0);
    EXPECT_TRUE(jcommand_iswatchingpath(c, user));
    object_free(m);

    // The application object's "listtemplates" fills a menu the same way.
    t_jmenu *viakiv = jmenu_new(sym("t_templates_kiv"), sym("Host"), nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, 0, 0, 0, nullptr);
    // Passes the menu and command as plain pointers, in the order "t_fill" receives them.
    object_method(gensym("kiv")->thing, sym("listtemplates"), viakiv, c);
    EXPECT_EQ(native_titles(viakiv->native), (std::vector<std::string>{"a", "b"}));
    object_free(viakiv);
    fs::remove_all(folder);
}

} // namespace

