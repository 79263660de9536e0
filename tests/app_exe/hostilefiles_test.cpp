// A hostile user of Kiv's documents, through the real executable: patchers
// reopened at launch, files Kiv cannot write, odd settings files.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using kivtest::read_file;
using namespace exetest;

// A home of the test's own, made anew: the runs of one test share it, and
// no other test's workspace is reopened in them.
std::map<std::string, std::string> scratch_home(const std::string &tag)
{
    const std::string home = kivtest::sandbox() + "/" + tag + "-home";
    fs::remove_all(home);
    fs::create_directories(home + "/run");
    return {{"HOME", home},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_CACHE_HOME", home + "/.cache"},
            {"XDG_DATA_HOME", home + "/.local/share"},
            {"XDG_RUNTIME_DIR", home + "/run"}};
}

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

} // namespace

// A patcher open when Kiv quit comes back at the next launch ("Restore
// Windows on Launch" is on by default), and so does one with unsaved edits
// after a crash. Either was loaded before the first pass of the event loop,
// whose number a new patcher's record of its last loadbang pass already
// held: its loadbang was taken for done and never ran.
TEST(HostileFilesTest, APatcherReopenedAtLaunchRunsItsLoadbang)
{
    const auto home = scratch_home("reopen");
    const std::string dir = kivtest::sandbox() + "/reopen-docs";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir + "/first.kivpat") << loadbang_patcher(4711);
    std::ofstream(dir + "/second.kivpat") << loadbang_patcher(4712);
    // What an earlier run (process 1 never is one) left: its workspace
    // naming the first patcher.
    const std::string config = home.at("XDG_CONFIG_HOME") + "/kiv";
    fs::create_directories(config);
    std::ofstream(config + "/kivworkspace-1.txt")
        << R"({"kivworkspacedata-pat-1": {"filepath": "Root:)" << dir
        << R"(/first.kivpat", "savedserialnumber": 0, "views": [{"visible": 1, )"
           R"("rect": [40.0, 60.0, 400.0, 300.0], "presentation": 0, "locked": 1}]}})";

    // The run names another file: it opens after the reopened one, so once
    // its number is there the first one's would be too. Windows are
    // restored only where they can be shown, so the run has a display.
    KivRun run;
    run.start(dir, KIV_EXECUTABLE, {dir + "/second.kivpat"}, Manager::none, home);
    ASSERT_TRUE(run.started()) << run.errors();
    ASSERT_TRUE(wait_until([&] { return run.errors().find("\n4712\n") != std::string::npos; }))
        << run.errors();
    EXPECT_EQ(run.end(), 0) << run.errors();
    const std::string text = run.errors();
    EXPECT_EQ(count_of(text, "\n4711\n"), 1u) << text;
    EXPECT_LT(text.find("\n4711\n"), text.find("\n4712\n")) << text;
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
}
