// Faults found by using the real program roughly, through the executable
// under a virtual display: the test names what broke.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using namespace exetest;
using guitest::run_x;
using kivtest::read_file;
namespace fs = std::filesystem;

// How long a signal is given to reach Kiv while its dialog is still up.
constexpr useconds_t kSignalServedMicroseconds = 2 * 1000 * 1000;

} // namespace

// A quit asked for by a signal (the session ending, kill) while a modal
// dialog was up was refused by the dialog's window, as a Cancel, and lost:
// Kiv kept running after the user closed the dialog. Now the quit waits
// for the dialog and then goes on.
TEST(Hostile3Test, AQuitSignalledWhileADialogIsUpComesOnceItCloses)
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const fs::path folder = fs::path(kivtest::sandbox()) / "hostile3-quitmodal";
    fs::remove_all(folder);
    fs::create_directories(folder / "config");
    const std::string file = (folder / "quitmodal.kivpat").string();
    fs::copy_file(std::string(KIV_APP_FIXTURES) + "/main-road.kivpat", file);
    const std::string err = (folder / "stderr.txt").string();
    VirtualRun run = start_virtual(KIV_EXECUTABLE, {file}, err,
                                   {{"XDG_CONFIG_HOME", (folder / "config").string()}},
                                   Manager::none);
    ASSERT_GT(run.kiv, 0) << read_file(err);
    auto alive = [&] { return kill(run.kiv, 0) == 0; };
    const std::string window = find_shown_window(run.xenv, "quitmodal");
    ASSERT_FALSE(window.empty()) << read_file(err);

    // File > Save As: its dialog is modal.
    ASSERT_TRUE(focus_and_type_keys(run.xenv, window, {"ctrl+shift+s"}));
    const std::string dialog = find_shown_window(run.xenv, "Save");
    ASSERT_FALSE(dialog.empty()) << read_file(err);
    kill(run.kiv, SIGTERM);
    usleep(kSignalServedMicroseconds);
    EXPECT_TRUE(alive()) << "the dialog is still up";
    EXPECT_EQ(shown_window(run.xenv, "Save"), dialog);

    // Cancelled: nothing is left to ask, and Kiv ends.
    ASSERT_TRUE(focus_and_type_keys(run.xenv, dialog, {"Escape"}));
    EXPECT_TRUE(wait_until([&] { return !alive(); })) << "the quit was lost";
    if (alive())
        kill(-run.group, SIGKILL);
    EXPECT_EQ(exit_code(run.group), 0) << read_file(err);
    EXPECT_EQ(read_file(err).find("Sanitizer"), std::string::npos) << read_file(err);
}
