// Faults found by using the real program roughly: each test names what
// broke.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "executable_support.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace {

// An environment variable set or removed for the test's length.
class EnvScope {
public:
    EnvScope(const char *name, const char *value) : name_(name)
    {
        if (const char *old = getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvScope()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// What the toolkit's key handling sees: it switches to the environment's
// locale around each key lookup and back.
std::string codeset_the_toolkit_sees()
{
    const std::string previous = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "");
    const std::string codeset = nl_langinfo(CODESET);
    setlocale(LC_ALL, previous.c_str());
    return codeset;
}

} // namespace

// Start-up drops LANG so that formatting ignores the user's language; the
// toolkit then looked keys up as plain ASCII, so é typed into a box became
// a tab and → vanished.
TEST(HostileTest, StartUpLeavesTheToolkitAUtf8CharacterTypeForTypedText)
{
    const EnvScope lang("LANG", "de_DE.UTF-8"), all("LC_ALL", nullptr),
        ctype("LC_CTYPE", nullptr);
    const std::string before = setlocale(LC_ALL, nullptr);
    long count = 0;
    kiv_step *rows = kiv_steps(KIV_TABLE_STARTUP, &count);
    const kiv_step *step = nullptr;
    for (long i = 0; i < count; i++)
        if (std::strcmp(rows[i].name, "setlocale") == 0)
            step = &rows[i];
    ASSERT_TRUE(step && step->fn);
    step->fn();
    EXPECT_EQ(getenv("LANG"), nullptr);
    EXPECT_EQ(codeset_the_toolkit_sees(), "UTF-8");
    // Numbers still format without the user's language.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1.5");
    setlocale(LC_ALL, before.c_str());
}

// A file named twice on the command line (or opened again while open)
// made a second, independent copy of the document: saving one overwrote
// the other's edits. The open copy is shown instead.
TEST(HostileTest, AFileOpenedTwiceShowsItsOneWindow)
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool"})
        if (!exetest::have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(kivtest::sandbox()) / "hostile-twice";
    fs::remove_all(folder);
    fs::create_directories(folder / "config");
    const std::string twice = (folder / "twice.kivpat").string();
    const std::string last = (folder / "last.kivpat").string();
    for (const std::string &file : {twice, last})
        fs::copy_file(std::string(KIV_APP_FIXTURES) + "/main-road.kivpat", file);
    const std::string err = (folder / "stderr.txt").string();
    exetest::VirtualRun run = exetest::start_virtual(
        KIV_EXECUTABLE, {twice, twice, last}, err,
        {{"XDG_CONFIG_HOME", (folder / "config").string()}}, exetest::Manager::none);
    ASSERT_GT(run.kiv, 0) << kivtest::read_file(err);
    // The files open in the order named: once the last shows, both opens
    // of the first have run.
    EXPECT_FALSE(exetest::find_shown_window(run.xenv, "last").empty()) << kivtest::read_file(err);
    std::string found;
    guitest::run_x({"xdotool", "search", "--onlyvisible", "--name", "^twice$"}, run.xenv, &found,
                   true);
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found;
    kill(run.kiv, SIGTERM);
    EXPECT_EQ(exetest::exit_code(run.group), 0) << kivtest::read_file(err);
}
