// Document windows of the real executable under a virtual display: where
// the windows of patchers named on the command line open.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace exetest;
using guitest::run_x;
using kivtest::read_file;

// Four patchers without a saved place (their rectangles start at 0, 0)
// open in four windows on four places of the cascade: 25 pixels apart
// down the diagonal from 25, 25, no two on the same place.
TEST(DocumentWindowTest, FourPatchersWithoutAPlaceCascadeToFourPlaces)
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox();
    std::vector<std::string> files;
    for (int i = 0; i < 4; i++) {
        files.push_back(dir + "/cascade" + std::to_string(i) + ".kivpat");
        std::ofstream(files.back())
            << "{\"patcher\":{\"rect\":[0,0,240,160],\"boxes\":[],\"lines\":[]}}\n";
    }
    const std::string config = dir + "/config-cascade";
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    const std::string err = dir + "/kiv-cascade-stderr.txt";
    VirtualRun run = start_virtual(KIV_EXECUTABLE, files, err, {{"XDG_CONFIG_HOME", config}});
    ASSERT_GT(run.kiv, 0) << read_file(err);
    std::set<int> places;
    for (int i = 0; i < 4; i++) {
        const std::string title = "cascade" + std::to_string(i);
        const std::string window = find_shown_window(run.xenv, title);
        ASSERT_NE(window, "") << title << "\n" << read_file(err);
        auto g = window_geometry(run.xenv, window);
        const int x = g["X"], y = g["Y"];
        SCOPED_TRACE(title + " at " + std::to_string(x) + "," + std::to_string(y));
        // No manager frames the windows here: the place is the corner.
        EXPECT_EQ(x, y);
        EXPECT_EQ(x % 25, 0);
        EXPECT_GE(x, 25);
        EXPECT_LE(x, 150) << "one of the six places";
        places.insert(x);
    }
    EXPECT_EQ(places.size(), 4u) << "four windows, four places";
    kill(run.kiv, SIGTERM);
    EXPECT_EQ(exit_code(run.group), 0) << read_file(err);
    EXPECT_EQ(read_file(err).find("Sanitizer"), std::string::npos) << read_file(err);
}

} // namespace
