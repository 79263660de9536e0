// What the patcher interface's start-up gives the editing controller: the
// undo memory setting on the application object, and transaction names from
// the shipped interface files.
#include <gtest/gtest.h>

#include "files/preferences.h"
#include "kernel/attr.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "patcher/patcher.h"

namespace {

object *app()
{
    return static_cast<object *>(gensym("kiv")->thing);
}

TEST(UndoMemory, APreferenceOfAtLeastOneMegabyteThatTheWindowDoesNotList)
{
    ASSERT_NE(app(), nullptr);
    const long was = preferences_getlong("undomemory");
    EXPECT_EQ(was, undomanager_getmemorylimit_mb());
    EXPECT_EQ(object_attr_attr_getlong(app(), gensym("undomemory"), gensym("invisible")), 1);
    EXPECT_EQ(object_attr_attr_getlong(app(), gensym("undomemory"), gensym("save")), 1);

    struct Case {
        long set, want;
    } cases[] = {{5, 5}, {UNDOMANAGER_MEMORY_DEFAULT_MB, UNDOMANAGER_MEMORY_DEFAULT_MB},
                 {1, 1}, {0, 1}, {-7, 1}, {2048, 2048}};
    for (const Case &c : cases) {
        ASSERT_EQ(preferences_setlong("undomemory", c.set), 0) << c.set;
        EXPECT_EQ(preferences_getlong("undomemory"), c.want) << c.set;
        EXPECT_EQ(undomanager_getmemorylimit_mb(), c.want) << c.set;
    }
    preferences_setlong("undomemory", was);
}

// A transaction named by a command, a menu with a command, or a key of
// the "transactions" table; what is missing names nothing.
TEST(TransactionNames, ComeFromTheShippedCommandsMenusAndKeys)
{
    struct Case {
        const char *what;
        const char *menu;    // null: a command alone, or a key when command is null too
        const char *command;
        const char *key;
        const char *want;
    } cases[] = {
        {"a command", nullptr, "fixwidth", nullptr, "Fit Width to Contents"},
        {"a command the edit menu had already", nullptr, "cut", nullptr, "Cut"},
        {"no such command", nullptr, "kivtest_nosuchcommand", nullptr, ""},
        {"a menu and its command", "alignmenu", "align_left", nullptr, "Align Left"},
        {"another menu", "distributemenu", "distribute_vertically", nullptr,
         "Distribute Vertically"},
        {"a menu without the command", "alignmenu", "kivtest_nosuchcommand", nullptr, "Align"},
        {"no such menu", "kivtest_nosuchmenu", "align_left", nullptr, ""},
        {"a key", nullptr, nullptr, "insertobjects", "Insert Objects"},
        {"no such key", nullptr, nullptr, "kivtest_nosuchkey", ""},
    };
    _jpatcher *p = static_cast<_jpatcher *>(object_new(gensym("nobox"), gensym("jpatcher")));
    ASSERT_NE(p, nullptr);
    _jpatchercontroller *c = jpatcher_getcontroller(p);
    ASSERT_NE(c, nullptr);
    for (const Case &k : cases) {
        if (k.key)
            jpatchercontroller_begintransaction_localized(c, gensym(k.key));
        else if (k.menu)
            jpatchercontroller_begintransaction_submenu_command(c, gensym(k.menu),
                                                                gensym(k.command));
        else
            jpatchercontroller_begintransaction_command(c, gensym(k.command));
        ASSERT_NE(c->c_current, nullptr) << k.what;
        EXPECT_STREQ(c->c_current->c_name, k.want) << k.what;
        jpatchercontroller_canceltransaction(c, 0);
    }
    object_free(&p->p_ob);
}

} // namespace
