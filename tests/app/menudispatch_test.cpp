// Command dispatch, menu updates and popups, with a recording receiver in
// place of the objects commands reach.
#include <gtest/gtest.h>

#include "menu_support.h"
#include "app/menubar.h"
#include "app/menudispatch.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"

#include <string>
#include <vector>

namespace {

symbol *sym(const char *s)
{
    return gensym(s);
}

// Records every message as "<selector> <args>"; answers "updatecommand"
// with g_answer and "getwind"/"getassoc" with itself.
struct Recv {
    // The object header is the first member, so the pointer from object_alloc can be handed to the
    // handlers below as a Recv.
    object ob;
};
// Shared by the handlers and the tests. SetUp resets all three, and some tests clear them again
// after building their menus.
std::vector<std::string> g_got;
// What "updatecommand" answers: -1 leaves the item as it is, 0 disables it, and 1 or 5 enables it.
long g_answer = -1;
int g_fills = 0;

// Symbols are written by name and other atoms as integers, so "t_enum" with a symbol, an id and 77
// becomes "t_enum second <id> 77". Without arguments the row is the bare selector, as for
// "optionsdirty".
void *recv_any(Recv *, symbol *s, long ac, atom *av)
{
    std::string row = s->name;
    for (long i = 0; i < ac; i++) {
        row += ' ';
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

// Clears the command's earlier items first, so that a rebuild replaces them instead of adding two
// more. g_fills counts the rebuilds. The item pointer is reused, so after the second call it
// refers to "second", and only that item carries 77.
void *recv_fill(Recv *, t_jmenu *m, t_jcommand *c)
{
    ++g_fills;
    jmenu_clearcommands(m, c);
    t_jmenuitem *item = nullptr;
    jmenu_addenum2(m, c, "first", &item);
    jmenu_addenum2(m, c, "second", &item);
    item->data = 77;
    return nullptr;
}

// The static initializer runs once, so the class is registered and the symbol bound a single time
// and every test shares one receiver.
object *recv()
{
    static object *r = [] {
        kivclass *c = class_new("t_dispatchrecv", nullptr, nullptr, long(sizeof(Recv)), nullptr, 0);
        // A_GIMME passes the selector along with the atoms, which is how one function can record
        // six different messages.
        for (const char *s : {"t_tog", "t_msg", "t_off", "t_enum", "optionsdirty", "invoke"})
            class_addmethod(c, kiv::as_method(recv_any), s, A_GIMME, 0);
        // These four are declared A_CANT because their handlers take plain C arguments instead of
        // atoms.
        class_addmethod(c, kiv::as_method(recv_update), "updatecommand", A_CANT, 0);
        class_addmethod(c, kiv::as_method(recv_self), "getwind", A_CANT, 0);
        class_addmethod(c, kiv::as_method(recv_self), "getassoc", A_CANT, 0);
        class_addmethod(c, kiv::as_method(recv_fill), "t_fill", A_CANT, 0);
        class_register(gensym("nobox"), c);
        object *o = object_alloc(c);
        // Commands name their target by symbol; this binding is what makes "t_drecv" lead to the
        // recorder.
        gensym("t_drecv")->thing = o;
        return o;
    }();
    return r;
}

// The message also serves as the command's name and label, so menus list it, and native titles
// show it, under the same text. The generating message goes to the same target as the command
// itself; without one, both of its arguments stay null.
t_jcommand *command(const char *message, const char *target, long flags = 0,
                    const char *invmsg = nullptr, const char *invlabel = nullptr,
                    const char *enummsg = nullptr)
{
    return jcommand_new(sym(message), sym(message), sym(target), enummsg ? sym(target) : nullptr,
                        enummsg ? sym(enummsg) : nullptr, invmsg ? sym(invmsg) : nullptr,
                        invlabel ? sym(invlabel) : nullptr, nullptr, flags, 0, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, 0, nullptr);
}

// A name may be that of a command or of another menu, so what it names has to be created before
// the menu.
t_jmenu *menu(const char *id, std::vector<const char *> names, long flags = 0)
{
    std::vector<atom> av(names.size());
    for (size_t i = 0; i < names.size(); i++)
        atom_setsym(&av[i], sym(names[i]));
    return jmenu_new(sym(id), sym(id), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                     flags, long(av.size()), av.data());
}

// Positions count from 1, as in jm_getitem, so position 2 reads index 1.
t_jmenuitem *item_at(t_jmenu *m, long position)
{
    return menutest::items(m).at(size_t(position - 1));
}

class Dispatch : public ::testing::Test {
protected:
    // The receiver has to exist before a test builds a command aimed at "t_drecv".
    void SetUp() override
    {
        recv();
        g_got.clear();
        g_answer = -1;
        g_fills = 0;
    }
};

// The application object receives "optionsdirty": a recorder stands in.
struct AppStandIn {
    // Member initializers run before the constructor body, so this holds the real application
    // object, which the destructor puts back at the end of the scope.
    void *saved = gensym("kiv")->thing;
    AppStandIn() { gensym("kiv")->thing = recv(); }
    ~AppStandIn() { gensym("kiv")->thing = saved; }
};

TEST_F(Dispatch, ACheckedToggleSendsZeroAndMarksThePreferencesUnlessFlagTwo)
{
    struct Case {
        // Flag 1 makes the command a toggle. Adding 2, for a value of 3, keeps the toggle but
        // drops "optionsdirty".
        long flags;
        std::vector<std::string> sent;
    } cases[] = {{1, {"t_tog 0", "optionsdirty"}}, {1 | 2, {"t_tog 0"}}};
    for (const Case &c : cases) {
        t_jcommand *cmd = command("t_tog", "t_drecv", c.flags);
        t_jmenu *m = menu("t_togmenu", {"t_tog"});
        // The message carries the opposite of the current state, so the state must be 1 for "t_tog
        // 0" to be sent.
        jmenu_command_setstate(sym("t_tog"), 1);
        g_got.clear();
        {
            AppStandIn app;
            EXPECT_EQ(jmenu_process(item_at(m, 1)->id, nullptr), 0);
        }
        EXPECT_EQ(g_got, c.sent) << "flags " << c.flags;
        // The menu goes before the command its items refer to; the other tests that make both keep
        // this order.
        object_free(m);
        object_free(cmd);
    }
}

TEST_F(Dispatch, TheInverseLabelSendsTheInverseMessageUntilAnUpdateRestoresTheLabel)
{
    t_jcommand *cmd = command("t_msg", "t_drecv", 0, "t_off", "Off");
    t_jmenu *m = menu("t_invmenu", {"t_msg"});
    // The id stays the same through the inversion and the update, so one value serves for both
    // calls and for both expected rows.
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
    // The command's single entry has already been replaced by the two items recv_fill adds, so
    // position 2 is "second", the one with data 77.
    t_jmenuitem *second = item_at(m, 2);
    EXPECT_EQ(jmenu_process(second->id, nullptr), 0);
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
    // An id that no item carries.
    EXPECT_EQ(jmenu_process(0x3fffffff, nullptr), -1);
    // With a window, the window's associated object receives it.
    EXPECT_EQ(jmenu_process(item_at(m, 1)->id, recv()), 0);
    // One row in all: the calls that answered -1 sent nothing.
    EXPECT_EQ(g_got.size(), 1u);
    object_free(m);
    object_free(cmd);
}

TEST_F(Dispatch, UpdateCommandAnswersEnableDisableOrLeaveTheItem)
{
    t_jcommand *cmd = command("t_msg", "owner");
    t_jmenu *m = menu("t_updmenu", {"t_msg"});
    t_jmenuitem *item = item_at(m, 1);
    // The answer -1 is tried from both states, since one alone could not tell "left alone" from
    // "set to that value".
    struct Case {
        long answer, before, after;
    } cases[] = {{5, 0, 1}, {1, 0, 1}, {0, 1, 0}, {-1, 1, 1}, {-1, 0, 0}};
    for (const Case &c : cases) {
        jmenuitem_enable(item, c.before);
        g_answer = c.answer;
        jmenu_update(m, recv());
        EXPECT_EQ(item->enabled, c.after) << "answer " << c.answer;
        // The native item must follow the menu item, or the shown menu would disagree with it.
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
    // The item starts disabled while the receiver answers 1, so it would become enabled if the
    // update asked about it.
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
    t_jmenu *m = menu("t_invalmenu", {"t_enum", "t_enum"});
    // Building the menu already ran the fill, so the count restarts here. The command is listed
    // twice, yet one invalidation must give one fill, not two.
    g_fills = 0;
    jmenu_invalidate(m, nullptr);
    EXPECT_EQ(g_fills, 1);
    object_free(m);
    object_free(cmd);

    t_jcommand *paste = command("pastefrom_box", "t_drecv", 0, nullptr, nullptr, "t_fill");
    t_jmenu *ctx = menu("patchercontextmenu_box", {"pastefrom_box"});
    g_fills = 0;
    kiv_updatemenu(nullptr, ctx->native);
    // The second update finds the items still valid and does not fill again. After kiv_dbupdated
    // the next pair adds one more, which makes 2.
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
        // The function captures this, so the Chooser must live as long as popups may be shown; the
        // destructor removes the function again.
        jm_setpopupshower([this, pick](const juce::PopupMenu &menu) {
            // Zero means dismissed, and it stays zero when no text matches. The loop does not stop
            // at a match, so shown and enabled cover the whole menu.
            int chosen = 0;
            // The true makes the iterator descend into submenus, whose items come right after the
            // item that opens them.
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
    // "-" becomes a separator, and a leading "(" disables the item and is not shown. The separator
    // counts in the answer: X is 0, "-" is 1, Y is 2 and Z is 3.
    symbol *names[] = {sym("X"), sym("-"), sym("(Y"), sym("Z")};
    // The popup uses the command name "invoke" itself, so a command already registered under it
    // must be found again afterwards.
    t_jcommand *earlier = command("invoke", "t_drecv");
    {
        Chooser choose("Z");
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
    // With the earlier command freed, a command left over from the popup would show up here.
    EXPECT_EQ(jcommand_lookup(sym("invoke")), nullptr);
    // An object without a window.
    EXPECT_EQ(jmenu_proxy_popup(4, names, nullptr, 0, 0), -1);
}

TEST_F(Dispatch, PlainIdsMissEveryCommandEditAndFixedId)
{
    t_jm *m = jm_new(0, "t_plain");
    for (int i = 0; i < 3000; i++)
        jm_appenditem(m, "plain");
    std::map<int, JmChoice> choices;
    long plain = 0;
    for (int round = 0; round < 3; round++) {
        juce::PopupMenu built = jm_jucemenu(m, nullptr, false, &plain, &choices);
        for (juce::PopupMenu::MenuItemIterator it(built, true); it.next();) {
            long id = it.getItem().itemID;
            EXPECT_GE(id, JM_PLAINID_BASE);
            EXPECT_NE(id, JMENU_ID_QUIT);
            EXPECT_NE(id, JMENU_ID_ABOUT);
            EXPECT_NE(id, JMENU_ID_PREFS);
        }
        // Each round numbers its items from the start again, while the choices map is carried
        // over.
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
    // Text from "<end>" on is not shown, so the chooser sees "b".
    jm_appenditem(sub, "b<end>hidden");
    jm_setcmdid(sub, 2, 4321);
    jm_appenditem(top, "one");
    jm_appenditem(top, "more");
    jm_assignsubmenu(top, 2, sub);
    {
        Chooser choose("b");
        // "b" is second in its submenu, so the answer is 1 counting from zero, not 3 as in the
        // flattened list. With the fifth argument set to 1, the command id 4321 is answered
        // instead.
        EXPECT_EQ(jm_popup(top, nullptr, 0, 0, 0, 0), 1);
        EXPECT_EQ(choose.shown, (std::vector<std::string>{"one", "more", "a", "b"}));
    }
    {
        Chooser choose("b");
        EXPECT_EQ(jm_popup(top, nullptr, 0, 0, 1, 0), 4321);
    }
    {
        Chooser dismiss("none");
        EXPECT_EQ(jm_popup(top, nullptr, 0, 0, 0, 0), 0);
    }
    jm_free(top);
    jm_delete(top);
    // Assigning a submenu to an item does not hand it over, so it is freed separately.
    jm_free(sub);
    jm_delete(sub);
}

} // namespace
