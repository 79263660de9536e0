// The examples menu on a fixture folder: what it lists, an empty menu
// without the folder, and opening the chosen example by id and by name.
#include <gtest/gtest.h>

#include "app/examples.h"
#include "app/menus.h"
#include "app_support.h"
#include "kernel/atom.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "menu_support.h"
#include "support/atoms.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kivtest::atoms;
using menutest::items;
using menutest::native_titles;

// One entry for each load request, as "name@path id", so a single string comparison checks both
// the file and the folder it was asked from.
std::vector<std::string> g_loaded;

object *fake_fileload(const char *name, short path, uint32_t, long)
{
    // A request for "b.kivpat" in the folder with id 12 is kept as "b.kivpat@12". Nothing is
    // opened, and the caller gets null in place of a patcher.
    g_loaded.push_back(std::string(name) + "@" + std::to_string(path));
    return nullptr;
}

class Examples : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both records are globals that outlive a test, so they start empty here; the tests
        // compare whole lists and would otherwise see earlier entries.
        g_loaded.clear();
        apptest::g_posts.clear();
        saved_post_ = g_kiv_hooks.object_poststring;
        g_kiv_hooks.object_poststring = apptest::record_post;
        saved_load_ = g_kiv_hooks.fileload_unique;
        g_kiv_hooks.fileload_unique = fake_fileload;
        // Static, so the command is made once although SetUp runs for every test; making it again
        // under the same name would be a duplicate.
        static t_jcommand *const command = jcommand_new(
            gensym("t_examples"), gensym("Examples"), nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        command_ = command;
        menu_ = jmenu_new(gensym("t_examples_host"), gensym("Host"), nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, 0, 0, 0, nullptr);
    }

    void TearDown() override
    {
        g_kiv_hooks.object_poststring = saved_post_;
        g_kiv_hooks.fileload_unique = saved_load_;
        // Folder 0 means none, so the next test does not inherit this one's fixture folder.
        examples_usefolder(0);
        object_free(menu_);
    }

    t_jcommand *command_ = nullptr;
    t_jmenu *menu_ = nullptr;
    void (*saved_post_)(object *, long, long, const char *) = nullptr;
    object *(*saved_load_)(const char *, short, uint32_t, long) = nullptr;
};

TEST_F(Examples, OnlyPatchersHelpFilesAndDeviceDocumentsAreListed)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(kivtest::sandbox()) / "examples_fixture";
    fs::create_directories(root / "lib");
    fs::create_directories(root / "Synths");
    // The names cover the three kinds that are listed, two that are refused, a patcher inside
    // "lib" and a subfolder mixing both sorts.
    for (const char *name : {"demo.qkvd", "notes.txt", "b.kivpat", "A.kivhelp", "lib/inlib.kivpat",
                             "Synths/pad.kivpat", "Synths/readme.md"})
        std::ofstream(root / name) << "x\n";
    const pathid folder = kivtest::register_path(root.string());
    ASSERT_NE(folder, 0);
    examples_usefolder(folder);

    examples_enumerate(menu_, command_);
    // Files come first, sorted without regard to case (A, b, demo), then the subfolder. "lib" gets
    // no submenu even though it holds a patcher.
    EXPECT_EQ(native_titles(menu_->native),
              (std::vector<std::string>{"A.kivhelp", "b.kivpat", "demo.qkvd", "Synths"}));
    // The submenu is registered under the folder's name, the menu's tag and the parent folder's
    // id: with id 12 it is "enumeratepath_Synths_examples_12".
    t_jmenu *sub =
        jmenu_lookup(gensym(("enumeratepath_Synths_examples_" + std::to_string(folder)).c_str()));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(native_titles(sub->native), std::vector<std::string>{"pad.kivpat"});

    // The application object's messages open what the menu lists.
    object *kiv = static_cast<object *>(gensym("kiv")->thing);
    ASSERT_NE(kiv, nullptr);
    // Index 2 is "demo.qkvd" in the order checked above. The message carries the title and the
    // item id, as a menu choice does.
    std::vector<atom> byid = {S("demo.qkvd"), L(items(menu_)[2]->id)};
    atom rv;
    object_method_typed(kiv, gensym("example"), long(byid.size()), byid.data(), &rv);
    std::vector<atom> byname = {S("b.kivpat")};
    typedmess(kiv, gensym("examplebyname"), 1, byname.data());
    // The file exists in the folder but the menu does not list it, so asking for it by name must
    // add no third load.
    std::vector<atom> unknown = {S("notes.txt")};
    typedmess(kiv, gensym("examplebyname"), 1, unknown.data());
    const std::string at = "@" + std::to_string(folder);
    EXPECT_EQ(g_loaded, (std::vector<std::string>{"demo.qkvd" + at, "b.kivpat" + at}));
}

TEST_F(Examples, WithoutTheFolderTheMenuStaysEmptyAndNothingIsPosted)
{
    examples_usefolder(0);
    examples_enumerate(menu_, command_);
    EXPECT_TRUE(items(menu_).empty());
    EXPECT_TRUE(apptest::g_posts.empty());
    // Neither way of opening may reach the load hook while no folder is set.
    examples_fromcmd(1);
    examples_fromname(gensym("demo.qkvd"));
    EXPECT_TRUE(g_loaded.empty());
}

// The folder "Examples" of the shared Kiv folder, looked for as the menu
// is first filled: without it the menu stays empty; with it, names sort
// without regard to case, the folders' submenus after the files.
TEST_F(Examples, TheSharedFoldersExamplesAreFoundAndSortedWithoutRegardToCase)
{
    namespace fs = std::filesystem;
    const fs::path shared = fs::path(kivtest::sandbox()) / "shared" / "kiv";
    const fs::path root = shared / "Examples";
    fs::remove_all(root);
    fs::create_directories(shared);
    // Drops any remembered answer, so the enumeration below really searches and finds the folder
    // missing.
    examples_lookagain();
    examples_enumerate(menu_, command_);
    EXPECT_TRUE(items(menu_).empty());
    EXPECT_TRUE(apptest::g_posts.empty());

    fs::create_directories(root / "lib");
    fs::create_directories(root / "beats");
    for (const char *name : {"Zeta.kivpat", "alpha.kivpat", "Mid.qkvd", "lib/hidden.kivpat",
                             "beats/loop.kivhelp", "readme.txt"})
        std::ofstream(root / name) << "x\n";
    // Remembered as missing until looked for again.
    examples_enumerate(menu_, command_);
    // The folder exists by now, yet the menu stays empty: the earlier miss is kept until
    // examples_lookagain is called.
    EXPECT_TRUE(items(menu_).empty());
    examples_lookagain();
    examples_enumerate(menu_, command_);
    EXPECT_EQ(native_titles(menu_->native),
              (std::vector<std::string>{"alpha.kivpat", "Mid.qkvd", "Zeta.kivpat", "beats"}));
    std::vector<atom> byname = {S("Zeta.kivpat")};
    typedmess(static_cast<object *>(gensym("kiv")->thing), gensym("examplebyname"), 1,
              byname.data());
    ASSERT_EQ(g_loaded.size(), 1u);
    // rfind with position 0 tests for a prefix. The path id after "@" is left open because the
    // application found this folder itself.
    EXPECT_EQ(g_loaded[0].rfind("Zeta.kivpat@", 0), 0u) << g_loaded[0];
    // Asked for from another thread, the example opens on the main thread.
    std::thread([] {
        std::vector<atom> name = {S("alpha.kivpat")};
        typedmess(static_cast<object *>(gensym("kiv")->thing), gensym("examplebyname"), 1,
                  name.data());
    }).join();
    // The thread is joined, so reading the list is free of a race; a count still at 1 shows the
    // request was only queued.
    EXPECT_EQ(g_loaded.size(), 1u) << "opened on the sending thread";
    // Running the main thread's queue lets the second load happen.
    EXPECT_TRUE(apptest::pump_until([] { return g_loaded.size() == 2; }));
    EXPECT_TRUE(apptest::g_posts.empty());
    fs::remove_all(root);
}

TEST(ExamplesFilter, TheFilterDecidesByNameAndKind)
{
    const filetype folder = 0x666f6c64; // 'fold'
    struct Case {
        filetype type;
        const char *name;
        // 1 leaves the entry out and 0 lists it, the sense every filter result here is compared
        // in.
        long skipped;
    } cases[] = {
        {folder, "lib", 1}, {folder, "library", 0}, {0, "notes.txt", 1}, {0, "demo.qkvd", 0},
        {0, "x.kivpat", 0}, {0, "x.kivhelp", 0},    {0, "lib", 1},       {folder, "demo.qkvd", 0},
    };
    // The whole name must match: the folder "lib" is refused and "library" is not. A folder passes
    // whatever its suffix, while a file needs one of the three known ones.
    for (const Case &k : cases)
        EXPECT_EQ(examples_filter(k.type, k.name, 0), k.skipped) << k.name;
}

} // namespace
