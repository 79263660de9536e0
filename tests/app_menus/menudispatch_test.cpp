// Command dispatch, menu updates and popups, with a recording receiver in
// place of the objects commands reach.
#include <gtest/gtest.h>

#include "app_support.h"
#include "menu_support.h"
#include "app/kivobj.h"
#include "app/menubar.h"
#include "app/menudispatch.h"
#include "data/linklist.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "window/clue.h"

#include <cstddef>
#include <string>
#include <vector>

namespace {

// The tests build small commands and menus by hand, dispatch item ids or updates through them, and
// compare what a fake receiver recorded with literal rows. The receiver is bound to the symbol
// "t_drecv", so a command naming that target reaches it, and the same object also plays the window
// and the owner. Its replies and records live in globals, which the fixture resets before each
// test. Commands, menus and symbol bindings are shared by the whole program, so a test frees its
// menus before the commands they list, and guard objects put back what they replace.
symbol *sym(const char *s)
{
    return gensym(s);
}

// Records every message as "<selector> <args>"; answers "updatecommand"
// with g_answer, "canclose" with g_canclose and "getwind"/"getassoc" with
// itself.
struct Recv {
    // Must stay the first member, because the object pointer that object_alloc returns is used as
    // a Recv pointer.
    object ob;
};
// Rows in order of arrival, so a comparison also checks the order of the messages.
std::vector<std::string> g_got;
// At -1 an update leaves the item as it is; zero disables it and a positive answer enables it.
long g_answer = -1;
long g_canclose = 1;
int g_fills = 0;

// Registered with A_GIMME, so one function serves several selectors and gets the selector with its
// arguments. A toggle sent with the number 0 becomes the row "t_tog 0".
void *recv_any(Recv *, symbol *s, long ac, atom *av)
{
    std::string row = s->name;
    for (long i = 0; i < ac; i++) {
        row += ' ';
        // Symbols are written by name; other atoms go through atom_getlong, so ids and data appear
        // as whole numbers.
        if (av[i].type == A_SYM)
            row += av[i].value.sym->name;
        else
            row += std::to_string(atom_getlong(&av[i]));
    }
    g_got.push_back(row);
    return nullptr;
}

long recv_update(Recv *, symbol *, long *)
{
    return g_answer;
}

void *recv_self(Recv *x)
{
    return x;
}

void *recv_canclose(Recv *)
{
    // The number travels in the pointer-sized return value, so a test can answer 7 as well as 0 or
    // 1.
    return reinterpret_cast<void *>(g_canclose);
}

// Stands in for an object that lists items into a menu. It makes two items each time and counts
// the calls in g_fills, which is how the tests tell a rebuild from a reused list.
void *recv_fill(Recv *, t_jmenu *m, t_jcommand *c)
{
    ++g_fills;
    // Items from an earlier fill go first; otherwise a second call would leave four items in place
    // of two.
    jmenu_clearcommands(m, c);
    t_jmenuitem *item = nullptr;
    jmenu_addenum2(m, c, "first", &item);
    jmenu_addenum2(m, c, "second", &item);
    // The out-parameter was last set by the second call, so 77 belongs to "second" and "first"
    // gets no data here.
    item->data = 77;
    return nullptr;
}

// The static local runs the lambda once, so the class is registered a single time however many
// tests ask for it.
kivclass *recv_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("t_dispatchrecv", nullptr, nullptr, long(sizeof(Recv)), nullptr, 0);
        for (const char *s : {"t_tog", "t_msg", "t_off", "t_enum", "optionsdirty", "invoke"})
            class_addmethod(k, kiv::as_method(recv_any), s, A_GIMME, 0);
        // The A_CANT methods are called directly with C arguments, so each function's parameters
        // must match what its caller passes.
        class_addmethod(k, kiv::as_method(recv_update), "updatecommand", A_CANT, 0);
        class_addmethod(k, kiv::as_method(recv_self), "getwind", A_CANT, 0);
        class_addmethod(k, kiv::as_method(recv_self), "getassoc", A_CANT, 0);
        class_addmethod(k, kiv::as_method(recv_canclose), "canclose", A_CANT, 0);
        class_addmethod(k, kiv::as_method(recv_fill), "t_fill", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Made on the first call and kept for the whole run, since the symbol's binding keeps pointing to
// it.
object *recv()
{
    static object *r = [] {
        object *o = object_alloc(recv_class());
        gensym("t_drecv")->thing = o;
        return o;
    }();
    return r;
}

// The message doubles as the command's name and its label, which is why titles and lookups in the
// tests use the message text. The target is repeated as enumeration target only when an
// enumerating message is given, so plain commands generate no items.
t_jcommand *command(const char *message, const char *target, long flags = 0,
                    const char *invmsg = nullptr, const char *invlabel = nullptr,
                    const char *enummsg = nullptr)
{
    return jcommand_new(sym(message), sym(message), sym(target), enummsg ? sym(target) : nullptr,
                        enummsg ? sym(enummsg) : nullptr, invmsg ? sym(invmsg) : nullptr,
                        invlabel ? sym(invlabel) : nullptr, nullptr, flags, 0, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, 0, nullptr);
}

// The id serves as both name and title. Each entry in names becomes one symbol atom, naming a
// command or, as "t_gensub" does, another menu.
t_jmenu *menu(const char *id, std::vector<const char *> names, long flags = 0)
{
    std::vector<atom> av(names.size());
    for (size_t i = 0; i < names.size(); i++)
        atom_setsym(&av[i], sym(names[i]));
    return jmenu_new(sym(id), sym(id), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                     flags, long(av.size()), av.data());
}

// Positions count from 1, as in the native menu calls, so position 2 reads index 1. The at() call
// throws for a position outside the menu, and 0 wraps to a huge index that throws too.
t_jmenuitem *item_at(t_jmenu *m, long position)
{
    return menutest::items(m).at(size_t(position - 1));
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Binds "t_drecv" before a test makes a command aimed at it.
        recv();
        g_got.clear();
        g_answer = -1;
        g_canclose = 1;
        g_fills = 0;
    }
};

// A command of the shipped definitions, made for the test when the program
// read none of that name (and freed with the guard).
struct Ensured {
    // Stays null when the command already existed, so the destructor frees only what this guard
    // made.
    t_jcommand *made = nullptr;
    Ensured(const char *message, const char *target)
    {
        if (!jcommand_lookup(sym(message)))
            made = command(message, target);
    }
    ~Ensured()
    {
        if (made)
            object_free(made);
    }
};

// The application object's front window, replaced for a test.
struct FrontWindow {
    // Declared before saved, whose initializer reads it: members are initialized in declaration
    // order. Without an application object both the constructor and the destructor do nothing.
    t_kivobject *app = static_cast<t_kivobject *>(gensym("kiv")->thing);
    object *saved = app ? app->activewindow : nullptr;
    explicit FrontWindow(object *window)
    {
        if (app)
            app->activewindow = window;
    }
    ~FrontWindow()
    {
        if (app)
            app->activewindow = saved;
    }
};

// The application object receives "optionsdirty": a recorder stands in.
struct AppStandIn {
    // Read before the constructor body overwrites the binding, so the destructor can restore it.
    void *saved = gensym("kiv")->thing;
    AppStandIn() { gensym("kiv")->thing = recv(); }
    ~AppStandIn() { gensym("kiv")->thing = saved; }
};

// The item is checked before it is chosen, so the toggle sends the opposite state, 0. With flags 1
// a second row "optionsdirty" follows; with 1 | 2, which is 3, the toggle row stands alone.
TEST_F(Dispatch, ACheckedToggleSendsZeroAndMarksThePreferencesUnlessFlagTwo)
{
    struct Case {
        long flags;
        std::vector<std::string> sent;
    } cases[] = {{1, {"t_tog 0", "optionsdirty"}}, {1 | 2, {"t_tog 0"}}};
    for (const Case &c : cases) {
        t_jcommand *cmd = command("t_tog", "t_drecv", c.flags);
        t_jmenu *m = menu("t_togmenu", {"t_tog"});
        jmenu_command_setstate(sym("t_tog"), 1);
        // Drops the rows of the previous case, so each comparison sees one dispatch.
        g_got.clear();
        {
            // The inner braces limit the replacement to the dispatch; the real application object
            // is back before the menu and command are freed.
            AppStandIn app;
            EXPECT_EQ(jmenu_process(item_at(m, 1)->id, nullptr), 0);
        }
        EXPECT_EQ(g_got, c.sent) << "flags " << c.flags;
        object_free(m);
        object_free(cmd);
    }
}

// The same item is chosen twice with an update between. The first choice sends "t_off" with the
// item id because the label is inverted; the update restores the label, so the second sends
// "t_msg" with the same id.
TEST_F(Dispatch, TheInverseLabelSendsTheInverseMessageUntilAnUpdateRestoresTheLabel)
{
    t_jcommand *cmd = command("t_msg", "t_drecv", 0, "t_off", "Off");
    t_jmenu *m = menu("t_invmenu", {"t_msg"});
    long id = item_at(m, 1)->id;
    jmenu_command_invert(sym("t_msg"), 1);
    jmenu_process(id, nullptr);
    jmenu_update(m, nullptr);
    EXPECT_EQ(menutest::native_titles(m->native), std::vector<std::string>{"t_msg"});
    jmenu_process(id, nullptr);
    EXPECT_EQ(g_got, (std::vector<std::string>{"t_off " + std::to_string(id),
                                               "t_msg " + std::to_string(id)}));
    object_free(m);
    object_free(cmd);
}

TEST_F(Dispatch, AGeneratedItemSendsItsTextIdAndData)
{
    t_jcommand *cmd = command("t_enum", "t_drecv", 0, nullptr, nullptr, "t_fill");
    t_jmenu *m = menu("t_enummenu", {"t_enum"});
    // The menu names one command, but the enumeration expands it to two items, so position 2 is
    // the generated "second".
    t_jmenuitem *second = item_at(m, 2);
    EXPECT_EQ(jmenu_process(second->id, nullptr), 0);
    // The arguments come in the order text, id, data.
    EXPECT_EQ(g_got, std::vector<std::string>{"t_enum second " + std::to_string(second->id) +
                                              " 77"});
    object_free(m);
    object_free(cmd);
}

TEST_F(Dispatch, AnOwnerCommandWithoutAWindowFindsNoReceiverAndAnUnknownIdNothing)
{
    t_jcommand *cmd = command("t_msg", "owner");
    t_jmenu *m = menu("t_ownermenu", {"t_msg"});
    EXPECT_EQ(jmenu_process(item_at(m, 1)->id, nullptr), -1);
    EXPECT_EQ(jmenu_gettargetwind(), nullptr);
    // An id that no item of the test has; it gives the same -1 as an item whose receiver can't be
    // found.
    EXPECT_EQ(jmenu_process(0x3fffffff, nullptr), -1);
    // With a window, the window's associated object receives it.
    EXPECT_EQ(jmenu_process(item_at(m, 1)->id, recv()), 0);
    // One row in total shows that the two failed dispatches sent nothing.
    EXPECT_EQ(g_got.size(), 1u);
    object_free(m);
    object_free(cmd);
}

TEST_F(Dispatch, UpdateCommandAnswersEnableDisableOrLeaveTheItem)
{
    t_jcommand *cmd = command("t_msg", "owner");
    t_jmenu *m = menu("t_updmenu", {"t_msg"});
    t_jmenuitem *item = item_at(m, 1);
    struct Case {
        // The answer 5 must store exactly 1, not 5. The answer -1 is tried from both states, since
        // one start value alone couldn't tell "unchanged" from "set to that value".
        long answer, before, after;
    } cases[] = {{5, 0, 1}, {1, 0, 1}, {0, 1, 0}, {-1, 1, 1}, {-1, 0, 0}};
    for (const Case &c : cases) {
        jmenuitem_enable(item, c.before);
        g_answer = c.answer;
        // The receiver is passed as the window and answers "getassoc" with itself, so it is also
        // the owner asked by "updatecommand".
        jmenu_update(m, recv());
        EXPECT_EQ(item->enabled, c.after) << "answer " << c.answer;
        // The native item holds its own enabled flag, which must follow the menu item's.
        EXPECT_EQ(jm_getitem(m->native, 1)->enabled, c.after);
    }
    // An object without "updatecommand" leaves the item alone.
    EXPECT_EQ(jcommand_getenable(cmd, nullptr), -1);
    object_free(m);
    object_free(cmd);
}

TEST_F(Dispatch, ItemsOfAGeneratedSubmenuKeepTheirEnableState)
{
    t_jcommand *cmd = command("t_msg", "owner");
    t_jmenu *sub = menu("t_gensub", {"t_msg"}, JMENU_FLAG_GENERATED);
    t_jmenu *top = menu("t_gentop", {"t_gensub"});
    // Disabled first while the receiver would answer 1, so an update that reached into the
    // generated submenu would show as an enabled item.
    jmenuitem_enable(item_at(sub, 1), 0);
    g_answer = 1;
    jmenu_update(top, recv());
    EXPECT_EQ(item_at(sub, 1)->enabled, 0);
    object_free(top);  // a generated submenu goes with the item holding it
    object_free(cmd);
}

TEST_F(Dispatch, InvalidationRebuildsOnceAndPasteFromOnlyUntilDbupdated)
{
    t_jcommand *cmd = command("t_enum", "t_drecv", 0, nullptr, nullptr, "t_fill");
    // The command is listed twice, yet one invalidation must call the enumerating object once, not
    // once per entry.
    t_jmenu *m = menu("t_invalmenu", {"t_enum", "t_enum"});
    // Building the menu can already run a fill, so counting starts after it.
    g_fills = 0;
    jmenu_invalidate(m, nullptr);
    EXPECT_EQ(g_fills, 1);
    object_free(m);
    object_free(cmd);

    t_jcommand *paste = command("pastefrom_box", "t_drecv", 0, nullptr, nullptr, "t_fill");
    t_jmenu *ctx = menu("patchercontextmenu_box", {"pastefrom_box"});
    g_fills = 0;
    kiv_updatemenu(nullptr, ctx->native);
    // The second opening reuses the list made by the first, so the count stays at 1 until
    // kiv_dbupdated; the next pair of openings then adds one more.
    kiv_updatemenu(nullptr, ctx->native);
    EXPECT_EQ(g_fills, 1);
    kiv_dbupdated(nullptr);
    kiv_updatemenu(nullptr, ctx->native);
    kiv_updatemenu(nullptr, ctx->native);
    EXPECT_EQ(g_fills, 2);
    object_free(ctx);
    object_free(paste);
}

// The popup is shown by a stand-in that picks the item with a text.
struct Chooser {
    std::vector<std::string> shown;
    std::vector<bool> enabled;
    explicit Chooser(std::string pick)
    {
        // The callback captures this, so it must not outlive the Chooser; the destructor removes
        // it. The wanted text is captured by copy.
        jm_setpopupshower([this, pick](const juce::PopupMenu &menu) {
            // Zero is returned when no item has the wanted text, which is how a dismissed popup is
            // played.
            int chosen = 0;
            // The true argument makes the iterator enter submenus, so their items are recorded
            // right after the item that opens them.
            for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();) {
                const auto &item = it.getItem();
                shown.push_back(item.isSeparator ? "-" : item.text.toStdString());
                enabled.push_back(item.isEnabled);
                if (item.text.toStdString() == pick)
                    chosen = item.itemID;
            }
            return chosen;
        });
    }
    ~Chooser() { jm_setpopupshower(nullptr); }
};

TEST_F(Dispatch, AProxyPopupAnswersTheIndexAndLeavesNothingBehind)
{
    // "-" makes a separator, and a leading "(" makes a disabled item and is dropped from the text,
    // so "(Y" is shown as a disabled "Y".
    symbol *names[] = {sym("X"), sym("-"), sym("(Y"), sym("Z")};
    // The name "invoke" is taken beforehand, so the test can see that the popup leaves an existing
    // command of that name registered.
    t_jcommand *earlier = command("invoke", "t_drecv");
    {
        Chooser choose("Z");
        // The index counts from 0 and includes the separator: X is 0, "-" is 1, Y is 2 and Z is 3.
        EXPECT_EQ(jmenu_proxy_popup(4, names, recv(), 0, 0), 3);
        EXPECT_EQ(choose.shown, (std::vector<std::string>{"X", "-", "Y", "Z"}));
        EXPECT_EQ(choose.enabled, (std::vector<bool>{true, true, false, true}));
    }
    EXPECT_EQ(gensym("__jmenu_proxy__")->thing, nullptr);
    EXPECT_EQ(jcommand_lookup(sym("invoke")), earlier);
    object_free(earlier);
    {
        Chooser dismiss("nothing");
        EXPECT_EQ(jmenu_proxy_popup(4, names, recv(), 0, 0), -1);
    }
    // With no earlier command to keep, the name must be unregistered after the popup, even a
    // dismissed one.
    EXPECT_EQ(jcommand_lookup(sym("invoke")), nullptr);
    // An object without a window.
    EXPECT_EQ(jmenu_proxy_popup(4, names, nullptr, 0, 0), -1);
}

TEST_F(Dispatch, PlainIdsMissEveryCommandEditAndFixedId)
{
    t_jm *m = jm_new(0, "t_plain");
    // Thousands of items make the run of ids long enough to meet a fixed id if the numbering did
    // not avoid it.
    for (int i = 0; i < 3000; i++)
        jm_appenditem(m, "plain");
    // Kept across the three rounds, while the counter starts again each time.
    std::map<int, JmChoice> choices;
    long plain = 0;
    for (int round = 0; round < 3; round++) {
        juce::PopupMenu built = jm_jucemenu(m, nullptr, false, &plain, &choices);
        for (juce::PopupMenu::MenuItemIterator it(built, true); it.next();) {
            long id = it.getItem().itemID;
            // Ids below the base are left to commands, so a plain item can't be mistaken for one.
            EXPECT_GE(id, JM_PLAINID_BASE);
            EXPECT_NE(id, JMENU_ID_QUIT);
            EXPECT_NE(id, JMENU_ID_ABOUT);
            EXPECT_NE(id, JMENU_ID_PREFS);
        }
        plain = 0;
    }
    jm_free(m);
    jm_delete(m);
}

TEST_F(Dispatch, APopupAnswersTheIndexWithinItsSubmenuOrTheCommandId)
{
    t_jm *top = jm_new(0, "t_top");
    t_jm *sub = jm_new(0, "t_sub");
    jm_appenditem(sub, "a");
    // The text is cut at "<end>", so the popup shows "b" and the chooser has to look for that.
    jm_appenditem(sub, "b<end>hidden");
    // Native positions count from 1: this is "b", and the submenu is later attached to "more", the
    // second item of the top menu.
    jm_setcmdid(sub, 2, 4321);
    jm_appenditem(top, "one");
    jm_appenditem(top, "more");
    jm_assignsubmenu(top, 2, sub);
    {
        Chooser choose("b");
        // "b" is the fourth item shown, but the answer is its zero-based index in its own submenu,
        // 1.
        EXPECT_EQ(jm_popup(top, nullptr, 0, 0, 0, 0), 1);
        EXPECT_EQ(choose.shown, (std::vector<std::string>{"one", "more", "a", "b"}));
    }
    {
        Chooser choose("b");
        // With the fifth argument set to 1, the same choice answers the command id in place of the
        // index.
        EXPECT_EQ(jm_popup(top, nullptr, 0, 0, 1, 0), 4321);
    }
    {
        Chooser dismiss("none");
        EXPECT_EQ(jm_popup(top, nullptr, 0, 0, 0, 0), 0);
    }
    // The submenu is released separately after the menu it was attached to; each native menu gets
    // jm_free and then jm_delete.
    jm_free(top);
    jm_delete(top);
    jm_free(sub);
    jm_delete(sub);
}

TEST_F(Dispatch, CloseFollowsCanCloseAndSelectWindowIsForWindowsBehindTheFront)
{
    // Without an application object FrontWindow would change nothing and the cases would not test
    // the front window.
    ASSERT_NE(gensym("kiv")->thing, nullptr);
    // The guards are destroyed at the end of the test, after the menu that lists their commands
    // has been freed.
    Ensured close("close", "window");
    Ensured select("selectwindow", "window");
    t_jmenu *m = menu("t_closemenu", {"close", "selectwindow"});
    // A second object of the same class, so the front window can be something other than the one
    // being updated.
    object *behind = object_alloc(recv_class());
    struct Case {
        long canclose;
        bool front;
        // The two results are independent: "close" follows canclose, with 7 giving exactly 1,
        // while "selectwindow" is enabled just when another window is in front.
        long close, select;
    } cases[] = {{1, true, 1, 0}, {0, false, 0, 1}, {7, false, 1, 1}, {0, true, 0, 0}};
    for (const Case &c : cases) {
        g_canclose = c.canclose;
        FrontWindow front(c.front ? recv() : behind);
        interface_setmenus_forwindow(recv(), m->native);
        EXPECT_EQ(item_at(m, 1)->enabled, c.close) << "canclose " << c.canclose;
        EXPECT_EQ(item_at(m, 2)->enabled, c.select) << "front " << c.front;
        EXPECT_EQ(jm_getitem(m->native, 2)->enabled, c.select);
    }
    object_free(behind);
    object_free(m);
}

TEST_F(Dispatch, TheEditMenuOverrideKeepsOnlyTheEditCommandsEnabled)
{
    Ensured copy("copy", "owner");
    Ensured close("close", "window");
    t_jcommand *other = command("t_msg", "owner");
    t_jmenu *m = menu("t_overridemenu", {"copy", "t_msg", "close"});
    // Both answers would enable their items, so a disabled item in the first half can only come
    // from the override.
    g_answer = 1;
    g_canclose = 1;
    interface_editmenuoverride_enable(1);
    interface_setmenus_forwindow(recv(), m->native);
    EXPECT_EQ(item_at(m, 1)->enabled, 1) << "copy";
    EXPECT_EQ(item_at(m, 2)->enabled, 0) << "an owner command";
    EXPECT_EQ(item_at(m, 3)->enabled, 0) << "a window command, even one that can close";
    EXPECT_EQ(g_got, std::vector<std::string>{}) << "nothing was asked";
    // Once the panel is gone the owner decides again.
    interface_editmenuoverride_enable(0);
    interface_setmenus_forwindow(recv(), m->native);
    // The same answers now enable all three items, which shows that the override leaves no lasting
    // state in the menu.
    for (long position : {1, 2, 3})
        EXPECT_EQ(item_at(m, position)->enabled, 1) << position;
    object_free(m);
    object_free(other);
}

// The list of windows is made again each time a window menu opens, and
// only then.
TEST_F(Dispatch, OpeningAWindowMenuRegeneratesTheListOfWindows)
{
    // Remembers whether the test made the command, because the cleanup at the end differs: a made
    // one is freed, an existing one is restored.
    t_jcommand *made = jcommand_lookup(sym("window")) ? nullptr
                                                       : command("window", "t_drecv", 0, nullptr,
                                                                 nullptr, "t_fill");
    t_jcommand *window = jcommand_lookup(sym("window"));
    ASSERT_NE(window, nullptr);
    // The shipped command lists Kiv's windows: the recorder fills it here.
    symbol *enumtarget = window->enumtarget, *enummsg = window->enummsg;
    // Redirected before the menu is built, so its items come from the recorder from the start.
    window->enumtarget = sym("t_drecv");
    window->enummsg = sym("t_fill");
    t_jmenu *sub = menu("windowsubmenu", {"window"});
    t_jmenu *plain = menu("t_notwindows", {"t_msg"});
    g_fills = 0;
    kiv_updatemenu(nullptr, plain->native);
    EXPECT_EQ(g_fills, 0);
    kiv_updatemenu(nullptr, sub->native);
    // The exact count depends on how many menus list the command, so it is measured here and
    // compared later.
    EXPECT_GT(g_fills, 0);
    // Every menu the command lists into is made again, this one among them.
    int once = g_fills;
    EXPECT_EQ(menutest::native_titles(sub->native),
              (std::vector<std::string>{"first", "second"}));
    if (t_jmenu *shipped = jmenu_lookup(sym("windowmenu"))) {
        kiv_updatemenu(nullptr, shipped->native);
        // Opening another window menu repeats the same full regeneration, so the total doubles.
        EXPECT_EQ(g_fills, 2 * once);
    }
    object_free(sub);
    object_free(plain);
    // The original target and message go back before the invalidation below, so an existing
    // command's menus are refilled from their usual source and lose the recorder's items.
    window->enumtarget = enumtarget;
    window->enummsg = enummsg;
    if (made)
        object_free(made);
    else
        jmenu_command_invalidate(sym("window"), nullptr, nullptr);
}

std::vector<std::string> g_clues;

// Joins the parts with bars, so a cleared hint reads "-1||".
void record_clue(long index, const char *title, const char *text)
{
    g_clues.push_back(std::to_string(index) + "|" + title + "|" + text);
}

TEST_F(Dispatch, HintsShowTheClueNameWithTheFallbackOrTheLabelAndClearWithoutACommand)
{
    // From here on each hint shown lands in g_clues as one row, in call order.
    kiv::window::clue_setobserver(record_clue);
    g_clues.clear();
    t_jcommand *named = jcommand_new(sym("t_cluemsg"), sym("Clue Label"), sym("t_drecv"), nullptr,
                                     nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr,
                                     nullptr, nullptr, sym("t_cluekey"), nullptr, 0, nullptr);
    // Has no clue name of its own, so its message serves as the title and its label as the text.
    t_jcommand *plain = command("t_msg", "t_drecv");
    t_jmenu *m = menu("t_cluemenu", {"t_cluemsg"});
    jcommand_showclue(named, nullptr);
    jcommand_showclue(named, "Fallback");
    jcommand_showclue(plain, nullptr);
    // Without a command the fallback text is ignored and the hint is cleared.
    jcommand_showclue(nullptr, "Fallback");
    jmenu_showcmdclue(item_at(m, 1)->id);
    jmenu_showcmdclue(0x3fffffff);
    {
        // Leaving the bar clears the hint; entering it shows none.
        KivMenuModel model;
        model.menuBarActivated(true);
        model.menuBarActivated(false);
    }
    // Seven rows for eight calls: entering the bar adds none. The unknown id and leaving the bar
    // each add an empty hint.
    EXPECT_EQ(g_clues, (std::vector<std::string>{
                           "-1|t_cluekey|Clue Label", "-1|t_cluekey|Fallback", "-1|t_msg|t_msg",
                           "-1||", "-1|t_cluekey|Clue Label", "-1||", "-1||"}));
    object_free(m);
    object_free(plain);
    object_free(named);
    kiv::window::clue_setobserver({});
}

TEST_F(Dispatch, TheBarHoldsAHundredMenusAndRefusesTheNextWithALogLine)
{
    apptest::g_posts.clear();
    // Posted lines go to g_posts, where the refusal of the extra menu can be counted.
    g_kiv_hooks.object_poststring = apptest::record_post;
    // Starts from an empty bar, so the limit is reached by the menus made here alone.
    jm_destroybar(jm_getbar());
    std::vector<t_jm *> made;
    // The "<apple>" menu is shown as "Kiv" and does not count toward the limit, which is why the
    // bar ends up with one menu more than JM_MAXBARMENUS.
    made.push_back(jm_new(0, "<apple>"));
    jm_insertmenu(made.back(), 0);
    for (int i = 0; i < JM_MAXBARMENUS; i++) {
        made.push_back(jm_new(0, ("t_bar" + std::to_string(i)).c_str()));
        // Position 0 adds at the end: "t_bar0" comes right after the application menu and
        // "t_bar99" is last.
        jm_insertmenu(made.back(), 0);
    }
    EXPECT_TRUE(apptest::g_posts.empty());
    made.push_back(jm_new(0, "t_barextra"));
    jm_insertmenu(made.back(), 0);
    KivMenuModel *model = jm_model(false);
    ASSERT_NE(model, nullptr);
    juce::StringArray names = model->getMenuBarNames();
    ASSERT_EQ(names.size(), JM_MAXBARMENUS + 1) << "the application menu and a hundred";
    EXPECT_EQ(names[0], "Kiv");
    EXPECT_EQ(names[JM_MAXBARMENUS], "t_bar99");
    EXPECT_FALSE(names.contains("t_barextra"));
    ASSERT_EQ(apptest::g_posts.size(), 1u);
    EXPECT_TRUE(apptest::posted("t_barextra"));
    // Past the last menu the bar answers an empty menu.
    EXPECT_TRUE(model->getMenuForIndex(JM_MAXBARMENUS + 1, "").getNumItems() == 0);
    // Position -1 adds nothing, even below the limit.
    jm_destroybar(jm_getbar());
    jm_insertmenu(made[1], -1);
    // The bar was just destroyed and the insertion added nothing, so there is no model to return.
    EXPECT_EQ(jm_model(false), nullptr);
    jm_destroybar(jm_getbar());
    // The refused menu is in the list too, so it is released along with those the bar accepted.
    for (t_jm *m : made) {
        jm_free(m);
        jm_delete(m);
    }
    // Runs the menu startup again after the test has torn down the bar.
    jmenu_startup();
}

// The receiver of an enumeration that has an "owner" attribute hands it to
// the owner only when the owner has the method.
struct Holder {
    // First, so the allocated object can be used as a Holder.
    object ob;
    // Read through the "owner" attribute, which finds it by its offset in the struct.
    object *owner;
};

TEST_F(Dispatch, AnOwnerWithoutTheEnumeratingMethodLeavesTheEnumerationToTheReceiver)
{
    static kivclass *k = [] {
        kivclass *c = class_new("t_ownerholder", nullptr, nullptr, long(sizeof(Holder)), nullptr, 0);
        class_addattr(c, attr_offset_new("owner", gensym("object"), 0, nullptr, nullptr,
                                         long(offsetof(Holder, owner))));
        class_addmethod(c, kiv::as_method(recv_fill), "t_fill", A_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    auto *holder = reinterpret_cast<Holder *>(object_alloc(k));
    // A linklist is a real object that lacks "t_fill", so handing the enumeration to it would
    // produce no items.
    holder->owner = reinterpret_cast<object *>(linklist_new());
    // The command names its target by symbol, so the holder must be bound before the menu is
    // built.
    gensym("t_holder")->thing = holder;
    t_jcommand *cmd = jcommand_new(sym("t_held"), sym("Held"), sym("t_holder"), sym("t_holder"),
                                   sym("t_fill"), nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    g_fills = 0;
    t_jmenu *m = menu("t_heldmenu", {"t_held"});
    // Building the menu runs the enumeration, and the single fill comes from the holder's own
    // method.
    EXPECT_EQ(g_fills, 1);
    EXPECT_EQ(menutest::native_titles(m->native), (std::vector<std::string>{"first", "second"}));
    object_free(m);
    object_free(cmd);
    // Unbound before the holder is freed, so the symbol never points to released memory.
    gensym("t_holder")->thing = nullptr;
    object_free(holder->owner);
    object_free(holder);
}

} // namespace
