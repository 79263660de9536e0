// Start-up folders: the "init" tree with disabled folders, start-up text
// files whose "//" lines reach the application object, externals, unknown
// files, package folders; the standalone name; the version table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/appobject_standin.h"
#include "files/files_fixture.h"
#include "files/path_internal.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "kernel/hooks.h"

namespace {

using kivtest::register_path;

struct StartupLog {
    std::vector<std::string> reports;
    std::vector<std::string> loaded;
    bool external_ok = true;
};
StartupLog *g_log = nullptr;

// The loader's part for a start-up text file: its messages are evaluated.
object *load_text(const char *name, short path, uint32_t)
{
    // Logged before the file is read, so the list shows what the walk chose to load even if
    // reading fails.
    g_log->loaded.push_back(name);
    binbuf *b = binbuf_new();
    // binbuf_read gives 0 on success. Evaluating sends each message to its receiver: "// hello
    // world;" goes to whatever the symbol "//" is bound to at that moment.
    if (binbuf_read(b, name, path, 0) == 0)
        binbuf_eval(b, 0, nullptr, nullptr);
    freeobject(b);
    // A text file yields no object, and the walk must not take that for a failure: the tests still
    // expect "Patcher: a.txt".
    return nullptr;
}

class StartupFolders : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        // The whole table is copied, so one assignment in TearDown restores it, including hooks
        // that a single test replaces.
        saved_ = g_kiv_hooks;
        g_log = &log_;
        g_kiv_hooks.sysabout_post = [](const char *text) { g_log->reports.push_back(text); };
        g_kiv_hooks.primload_type = load_text;
        g_kiv_hooks.external_load = [](const char *, short, symbol *) -> long {
            return g_log->external_ok ? 0 : -1;
        };
        // Gives a registered name for "multi.kvo" and 0 for other files, whose report then uses
        // the file name without its extension, as in "External: ext".
        g_kiv_hooks.nametab_objectname = [](const char *file, symbol **name) -> long {
            if (std::string(file) != "multi.kvo")
                return 0;
            *name = gensym("registered");
            return 1;
        };
    }
    void TearDown() override
    {
        g_kiv_hooks = saved_;
        g_log = nullptr;
        TreeTest::TearDown();
    }
    // Writes a file, making the folders above it.
    void put(const std::string &relative, const std::string &text = "")
    {
        const std::string path = at(relative);
        // Cuts at the last slash: for "kiv/init/a.txt" the folder "kiv/init" is made first, then
        // the file.
        kivtest::make_folder(path.substr(0, path.rfind('/')));
        kivtest::write_file(path, text);
    }
    kiv_hooks saved_;
    StartupLog log_;
};

TEST_F(StartupFolders, InitTreeSkipsFoldersNamedExactlyDisabled)
{
    kivtest::AppObjectStandin app;
    put("kiv/init/a.txt", "// hello world;\n");
    put("kiv/init/disabled/x.txt", "// never;\n");
    // Differs from the skipped folder by its capital alone, so this file must load: the name is
    // compared with case.
    put("kiv/init/Disabled/y.txt", "// capital;\n");
    put("kiv/init/sub/disabled/z.txt", "// never;\n");
    put("kiv/init/sub/w.txt", "// nested;\n");
    put("kiv/init/notes.rtf", "{\\rtf1 x}");
    kivtest::make_folder(at("kiv/init/ext.kvo"));
    // A file inside the external's folder. It must not turn up as an unknown file, because
    // "ext.kvo" counts as one item and is not walked.
    put("kiv/init/ext.kvo/binary");
    kivtest::make_folder(at("kiv/init/multi.kvo"));
    const pathid kiv = register_path(at("kiv"));
    // Makes "init" findable by name, as startup_load is given no folder.
    path_addpath(kiv, 1, 0);
    // Loading binds "//" to the application object for a while; the old binding has to be back
    // afterwards, or later messages to "//" would go to the wrong place.
    void *before = gensym("//")->thing;

    startup_load("init");
    path_removepath(kiv);

    // The order in which a folder's items are read is not part of this check, so the lists are
    // compared sorted.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(log_.loaded), (std::vector<std::string>{"a.txt", "w.txt", "y.txt"}));
    EXPECT_EQ(sorted(app.messages()),
              (std::vector<std::string>{"capital", "hello world", "nested"}));
    EXPECT_EQ(sorted(log_.reports),
              (std::vector<std::string>{"External: ext", "External: registered", "Patcher: a.txt",
                                        "Patcher: w.txt", "Patcher: y.txt",
                                        "Unknown startup file: notes.rtf"}));
    EXPECT_EQ(gensym("//")->thing, before);
}

TEST_F(StartupFolders, FailedExternalIsReportedAndTheRestStillLoads)
{
    kivtest::make_folder(at("f/broken.kvo"));
    put("f/z.txt", "");
    // Makes the external hook return -1. The failure must be reported under the name without
    // ".kvo", and "z.txt" must still be loaded.
    log_.external_ok = false;
    startup_doload(register_path(at("f")));
    std::sort(log_.reports.begin(), log_.reports.end());
    EXPECT_EQ(log_.reports,
              (std::vector<std::string>{"Error loading external broken", "Patcher: z.txt"}));
}

TEST_F(StartupFolders, PackageFoldersAreNotDescended)
{
    kivtest::AppObjectStandin app;
    put("pkg1/init/p.txt", "// from package;\n");
    // Package folders are read one level deep: "deep" is reported as an unknown item and its file
    // never sends "never".
    put("pkg1/init/deep/q.txt", "// never;\n");
    put("pkg2/init/r.kivpat", "{}");
    // The two packages are the only ones of Kiv's packages folders.
    packages_testreset(1, 0, register_path(root()));
    packages_path_build();
    startup_load_from_packages("init");
    // Resets the package state and builds the package paths again, so that later tests don't load
    // from this test's folders.
    packages_testreset(0, 0, 0);
    packages_path_build();
    std::sort(log_.reports.begin(), log_.reports.end());
    EXPECT_EQ(log_.reports, (std::vector<std::string>{"Patcher: p.txt", "Patcher: r.kivpat",
                                                      "Unknown startup file: deep"}));
    EXPECT_EQ(app.messages(), std::vector<std::string>{"from package"});
}

TEST_F(StartupFolders, ALinkBackUpTheTreeIsNotLoadedAgain)
{
    put("loop/a.txt", "");
    // The link leads back to the folder being loaded. Following it would report "a.txt" a second
    // time.
    ASSERT_EQ(symlink(at("loop").c_str(), at("loop/again").c_str()), 0);
    startup_doload(register_path(at("loop")));
    EXPECT_EQ(log_.reports, std::vector<std::string>{"Patcher: a.txt"});
}

TEST_F(StartupFolders, MissingFolderAndNoLoaderDoNothingHarmful)
{
    startup_load("no-such-startup-folder");
    EXPECT_TRUE(log_.reports.empty());
    g_kiv_hooks.primload_type = [](const char *, short, uint32_t) -> object * { return nullptr; };
    EXPECT_EQ(startupfile("a.txt", register_path(root()), kiv::files::fourcc("TEXT")), 0);
}

TEST_F(StartupFolders, TextFileThroughTheLoaderReachesTheApplicationObject)
{
    kivtest::AppObjectStandin app;
    // Puts the program's own loader back in place of load_text, so the file takes the normal way
    // through primload_type.
    g_kiv_hooks.primload_type = saved_.primload_type;
    // The first line names its receiver, "kiv", which is not part of the message that arrives. The
    // second gets there through the binding of "//".
    put("real/init.txt", "kiv objectfile thing thing.kvo;\n// a comment line;\n");
    void *before = gensym("//")->thing;
    startup_doload(register_path(at("real")));
    EXPECT_EQ(log_.reports, std::vector<std::string>{"Patcher: init.txt"});
    EXPECT_EQ(app.messages(),
              (std::vector<std::string>{"objectfile thing thing.kvo", "a comment line"}));
    EXPECT_EQ(gensym("//")->thing, before);
}

TEST(Standalone, CollectiveNameAndCheck)
{
    char name[KIV_FILENAME_BUFSIZE];
    single_filename(name);
    EXPECT_EQ(std::string(name), "test_files.kvf");
    EXPECT_EQ(single_check(), 0);
    // Nothing is compared after these two calls; they just have to return in a program that is not
    // a standalone.
    single_open();
    single_checkappforfiles();
    symbol *varname = gensym("x");
    EXPECT_EQ(patcher_boxname(nullptr, nullptr, &varname), -1);
}

TEST(Version, Table)
{
    struct Case {
        const char *text;
        long standalone;
        short version;
    };
    // Each number fills one hex digit: "8.1.2" gives 0x812, and "8.1" gives 0x810 because a
    // missing part counts as 0. Text without a number gives 0. A standalone adds 0x4000, so 0x812
    // becomes 0x4812.
    const Case cases[] = {
        {"8.1.2", 0, 0x812},     {"7.3.4", 0, 0x734}, {"8.1", 0, 0x810},
        {"", 0, 0},              {"beta", 0, 0},      {"0.1.0", 0, 0x010},
        {"8.1.2", 1, 0x4812},    {"", 1, 0x4000},     {nullptr, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kivversion_fromtext(c.text, c.standalone), c.version)
            << (c.text ? c.text : "null") << " " << c.standalone;
}

TEST(Version, KivReportsTheProjectVersionUnlessATestSetsAnother)
{
    EXPECT_STREQ(kiv_versionstring(), KIVTEST_PROJECT_VERSION);
    // 12 and 30 are too large for one hex digit, so this version can only be told exactly by the
    // triple.
    kiv_setversionstring("7.12.30");
    long v[3] = {};
    kiv_versiontriple(&v[0], &v[1], &v[2]);
    EXPECT_EQ(v[0], 7);
    EXPECT_EQ(v[1], 12);
    EXPECT_EQ(v[2], 30);
    const long older[3] = {7, 4, 0};
    EXPECT_EQ(kiv_compareversions(older, v), -1) << "whole numbers, not packed nibbles";
    // Null brings the project version back; without it the last checks and later tests would see
    // 7.12.30.
    kiv_setversionstring(nullptr);
    EXPECT_STREQ(kiv_versionstring(), KIVTEST_PROJECT_VERSION);
    // The mask drops the 0x4000 standalone mark and keeps the three version digits.
    EXPECT_EQ(get_kivversion() & 0x0fff, kivversion_fromtext(KIVTEST_PROJECT_VERSION, 0));
}

} // namespace
