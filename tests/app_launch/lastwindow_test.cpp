// Closing windows of the real program one by one, as a window manager's
// close button does: the console's window and a patcher's close through
// the same close flow, Kiv runs on while a window is left on screen, and
// whichever closes last ends Kiv with 0 after its shutdown. The console
// closed by hand while the patcher stayed does not open at the next start;
// closed last, it does.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

using kivtest::read_file;
using namespace exetest;

// Whether the shown window of that title (a whole-title expression) goes:
// looked for until it has, within the step guard.
bool gone(const VirtualRun &run, const std::string &title)
{
    return wait_until([&] {
        std::string found;
        return guitest::run_x({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                              run.xenv, &found, true) != 0 ||
               found.empty();
    });
}

TEST(LastWindowTest, TheLastWindowToCloseEndsKivWhicheverItIs)
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox();
    const std::string file = dir + "/lastwindow.kivpat";
    std::ofstream(file) << "{\"patcher\":{\"rect\":[60,80,300,200],\"boxes\":[],\"lines\":[]}}\n";
    // On a bare display (no manager has ever run, so the window-manager
    // atoms do not exist until someone makes them) Kiv must still take the
    // close request: otherwise a manager would kill it, edits and all.
    struct Case {
        const char *first;
        const char *last;
        const char *startup; // the console at the next start
        bool standin;        // the window-manager stand-in made the atoms
    } cases[] = {
        {"Kiv Console", "lastwindow", "0", true},
        {"lastwindow", "Kiv Console", "1", true},
        {"lastwindow", "Kiv Console", "1", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("closing ") + c.first + " first" +
                     (c.standin ? "" : " on a bare display"));
        const std::string config = dir + "/config-lastwindow-" + std::to_string(n++);
        std::filesystem::remove_all(config);
        std::filesystem::create_directories(config);
        const std::string err = dir + "/kiv-lastwindow-stderr.txt";
        const VirtualRun run =
            start_virtual(KIV_EXECUTABLE, {file}, err, {{"XDG_CONFIG_HOME", config}},
                          c.standin ? Manager::standin : Manager::none);
        ASSERT_GT(run.kiv, 0) << read_file(err);
        ASSERT_NE(find_shown_window(run.xenv, c.first), "") << read_file(err);
        ASSERT_NE(find_shown_window(run.xenv, c.last), "") << read_file(err);

        EXPECT_EQ(guitest::run_x({KIV_TEST_XWM, "close", c.first}, run.xenv), 0);
        EXPECT_TRUE(gone(run, c.first)) << read_file(err);
        // Another window is on screen: Kiv runs on and it stays.
        EXPECT_NE(find_shown_window(run.xenv, c.last), "") << read_file(err);
        EXPECT_EQ(kill(run.kiv, 0), 0) << "Kiv ended with a window left\n" << read_file(err);

        const int closed = guitest::run_x({KIV_TEST_XWM, "close", c.last}, run.xenv);
        EXPECT_EQ(closed, 0);
        if (closed != 0)
            kill(run.kiv, SIGTERM);
        EXPECT_EQ(exit_code(run.group), 0) << read_file(err);
        EXPECT_EQ(read_file(err).find("Sanitizer"), std::string::npos) << read_file(err);
        EXPECT_EQ(read_file(err).find("BadAtom"), std::string::npos) << read_file(err);
        EXPECT_EQ(saved_preference(config, "kivatstartup"), c.startup);
    }
}

} // namespace
