// The file cache index and the (always empty) recent-file lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/appobject_standin.h"
#include "files/files_fixture.h"
#include "files/path_internal.h"
#include "files/recent.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/test_pump.h"
#include "kernel/hooks.h"

using kiv::files::fourcc;

namespace {

// Checks two stores against real files and replaced hooks. The cache tests record a use with
// kivcache_usefile, then ask kivcache_checkfile whether that entry still matches, or read the
// index back from the cache folder. The recent-file tests overwrite entries of the global
// g_kiv_hooks table with lambdas that log each call, run the list functions, compare the logs and
// put the saved table back. Those lambdas are plain function pointers and cannot capture, so their
// logs are reached through a global or static variable.
class CacheIndex : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        kivtest::make_folder(at("src"));
        kivtest::make_folder(at("elsewhere"));
        kivtest::write_file(at("src/poster.kivpat"), "{}");
        src_ = kivtest::register_path(at("src"));
    }
    pathid src_ = 0;
};

TEST_F(CacheIndex, EntryWithoutSourceHoldsOnlyLastAccessed)
{
    symbol *key = gensym("lesson-image-1");
    EXPECT_EQ(kivcache_checkfile(key, 0, nullptr), 0);
    kivcache_usefile(key, 0, nullptr);
    EXPECT_EQ(kivcache_checkfile(key, 0, nullptr), 1);
    // The entry was stored with folder 0 and no name, so a query that names a source does not
    // match it, although the key is known.
    EXPECT_EQ(kivcache_checkfile(key, src_, "poster.kivpat"), 0);

    _dictionary *index = nullptr;
    ASSERT_EQ(dictionary_read(KIVCACHE_INDEX_FILE, kivcache_getpath(), &index), 0);
    object *entry = nullptr;
    ASSERT_EQ(dictionary_getdictionary(index, key, &entry), 0);
    auto *e = reinterpret_cast<_dictionary *>(entry);
    // One entry means that nothing about a source was stored, not even an empty value.
    EXPECT_EQ(dictionary_getentrycount(e), 1);
    EXPECT_TRUE(dictionary_hasentry(e, gensym("last_accessed")));
    object_free(index);
}

TEST_F(CacheIndex, StaleAfterTheSourceIsTouchedOrMoved)
{
    symbol *key = gensym("poster");
    kivcache_usefile(key, src_, "poster.kivpat");
    EXPECT_EQ(kivcache_checkfile(key, src_, "poster.kivpat"), 1);

    uint64_t date = 0;
    ASSERT_EQ(path_getfilemoddate("poster.kivpat", src_, &date), 0);
    // The entry holds the date seen by kivcache_usefile; with the file now at that date plus 10,
    // the same query turns from 1 to 0.
    ASSERT_EQ(path_setfilemoddate("poster.kivpat", src_, date + 10), 0);
    EXPECT_EQ(kivcache_checkfile(key, src_, "poster.kivpat"), 0);

    // Recording the use again takes up the new date, so the move below starts from an entry that
    // matches.
    kivcache_usefile(key, src_, "poster.kivpat");
    EXPECT_EQ(kivcache_checkfile(key, src_, "poster.kivpat"), 1);
    const pathid elsewhere = kivtest::register_path(at("elsewhere"));
    ASSERT_EQ(path_movefile(src_, "poster.kivpat", elsewhere, nullptr), 0);
    // Neither place matches after the move: the entry names the old folder, and the old folder no
    // longer holds the file.
    EXPECT_EQ(kivcache_checkfile(key, elsewhere, "poster.kivpat"), 0);
    EXPECT_EQ(kivcache_checkfile(key, src_, "poster.kivpat"), 0);
}

TEST_F(CacheIndex, IndexIsWrittenWholeAndAgainFromTheQueue)
{
    kivtest::TestPump pump;
    symbol *key = gensym("icon");
    kivcache_usefile(key, src_, "poster.kivpat");
    const pathid cache = kivcache_getpath();
    // No temporary file is left beside the index.
    folderstate *fs = path_openfolder(cache);
    ASSERT_NE(fs, nullptr);
    std::vector<std::string> names;
    char name[KIV_FILENAME_BUFSIZE];
    filetype type = 0;
    // Collects the name of each item in the folder, so the exact comparison below fails on any
    // leftover beside the index.
    while (path_foldernextfile(fs, &type, name, 0))
        names.push_back(name);
    path_closefolder(fs);
    EXPECT_EQ(names, std::vector<std::string>{KIVCACHE_INDEX_FILE});

    // Deleting the file and letting the clock and queue element run writes
    // it again.
    ASSERT_EQ(path_deletefile(KIVCACHE_INDEX_FILE, cache), 0);
    double when = 0;
    clock_getftime(&when);
    // Polling with a time 100 ms ahead makes a clock due by then fire without a real wait.
    when += 100;
    sched_takepoll(1, &when);
    // The clock only leads to a queue element, which the pump has to run. It stops once the file
    // exists or after two seconds, so the result is checked again afterwards.
    pump.run_until([&] { return path_exists(cache, KIVCACHE_INDEX_FILE) != 0; },
                   std::chrono::milliseconds(2000));
    EXPECT_TRUE(path_exists(cache, KIVCACHE_INDEX_FILE));
}

// Menus that record what the lists put in them.
struct MenuLog {
    int clears = 0;
    int adds = 0;
    std::vector<std::string> commands;   // the command named by each clear
};
// Points to a log on the running test's stack, so it is valid only during that test and is cleared
// at its end.
MenuLog *g_menu = nullptr;

TEST(RecentLists, OpenRecentStaysEmptyEvenAfterFilesWereOpened)
{
    MenuLog log;
    g_menu = &log;
    const kiv_hooks saved = g_kiv_hooks;
    g_kiv_hooks.jmenu_clearenums = [](object *, symbol *command, long) {
        ++g_menu->clears;
        g_menu->commands.push_back(command ? command->name : "");
    };
    // The lists name the command by its message.
    g_kiv_hooks.jcommand_getmessage = [](object *command) -> symbol * {
        // The test passes C strings cast to object pointers as commands, so the message is simply
        // that text. This holds only while nothing treats the pointer as a real object.
        return gensym(reinterpret_cast<const char *>(command));
    };
    g_kiv_hooks.jmenu_addenum = [](object *, symbol *, const char *) -> long {
        return ++g_menu->adds;
    };
    kivtest::AppObjectStandin app;
    // A saved list is read at the first menu fill; its lines record nothing.
    // (Kiv filled its menus already while it started.)
    kiv::files::recent_forget();
    pathid prefs = 0;
    ASSERT_EQ(preferences_path(nullptr, 1, &prefs), 0);
    binbuf *b = textpreferences_open();
    // The three symbols form one line, which comes back below as the message "recentfile JSON
    // Root:/tmp/a.kivpat".
    textpreferences_add(b, "sss", gensym("recentfile"), gensym("JSON"), gensym("Root:/tmp/a.kivpat"));
    ASSERT_EQ(textpreferences_close(b, RECENT_ITEMS_FILE, prefs), 0);

    recent_add("a.kivpat", prefs, fourcc("JSON"), 0);
    // The hook is a second way to add a file, and it must leave the lists empty too.
    g_kiv_hooks.recent_add("b.kivpat", prefs, fourcc("JSON"), 0);
    static const char files[] = "openrecent", projects[] = "openrecentproject";
    recent_enumerate(nullptr, reinterpret_cast<object *>(const_cast<char *>(files)));
    recent_project_enumerate(nullptr, reinterpret_cast<object *>(const_cast<char *>(projects)));
    EXPECT_EQ(log.clears, 2);
    EXPECT_EQ(log.commands, (std::vector<std::string>{"openrecent", "openrecentproject"}));
    EXPECT_EQ(log.adds, 0);
    // Two menu fills give one message, so the saved file is read at the first fill only.
    EXPECT_EQ(app.messages(), std::vector<std::string>{"recentfile JSON Root:/tmp/a.kivpat"});

    // Both start with values that are not empty, so the checks show that the call overwrites them.
    long count = 5;
    atom *atoms = reinterpret_cast<atom *>(1);
    recent_getlist(&count, &atoms);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(atoms, nullptr);
    recent_project_getlist(&count, &atoms);
    EXPECT_EQ(count, 0);
    recent_fromcmd(1);
    recent_fromname(gensym("Root:/tmp/a.kivpat"));
    recent_save();
    g_kiv_hooks = saved;
    g_menu = nullptr;
}

TEST(RecentLists, OpenFileDispatchesOnType)
{
    // Static, so that the lambdas can use it without a capture; it outlives a run and is therefore
    // cleared first.
    static std::vector<std::string> calls;
    calls.clear();
    const kiv_hooks saved = g_kiv_hooks;
    g_kiv_hooks.lesson_open = [](const char *n, short, long) { calls.push_back(std::string("lesson ") + n); };
    g_kiv_hooks.project_load = [](const char *n, short) { calls.push_back(std::string("project ") + n); };
    g_kiv_hooks.project_unpack = [](const char *n, short) { calls.push_back(std::string("unpack ") + n); };
    g_kiv_hooks.xpcoll_open = [](const char *n, short, uint32_t, long flags, long, atom *) -> object * {
        calls.push_back(std::string("collective ") + n + " " + std::to_string(flags));
        return nullptr;
    };
    g_kiv_hooks.fileload = [](const char *n, short) -> object * {
        calls.push_back(std::string("load ") + n);
        return nullptr;
    };
    recent_openfile("l", 0, fourcc("kLsn"));
    // Type 0 opens nothing: seven calls are made, and six are expected in the log.
    recent_openfile("none", 0, 0);
    recent_openfile("p", 0, fourcc("kPrj"));
    recent_openfile("z", 0, fourcc("kZip"));
    recent_openfile("c", 0, fourcc("kv@c"));
    // The type is TEXT, yet the lesson hook is expected, so here the name's ending decides and not
    // the type.
    recent_openfile("intro.kivlesson", 0, fourcc("TEXT"));
    recent_openfile("x.kivpat", 0, fourcc("JSON"));
    g_kiv_hooks = saved;
    EXPECT_EQ(calls, (std::vector<std::string>{"lesson l", "project p", "unpack z", "collective c 1",
                                               "lesson intro.kivlesson", "load x.kivpat"}));
}

} // namespace
