// Kiv itself with a MIDI driver of its own shared object in the
// application's "mididrivers" folder: the driver's thread plays a note and
// a controller into a patcher named on the command line, and "notein" and
// "ctlin" print them, in order, on the console (standard error without a
// display).
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

using namespace exetest;

std::string box(int n, const std::string &text)
{
    return R"({ "box" : { "kivclass" : "newobj", "id" : "obj-)" + std::to_string(n) +
           R"(", "text" : ")" + text + R"(", "patching_rect" : [ 20.0, )" + std::to_string(30 * n) +
           R"(, 80.0, 22.0 ] } })";
}

std::string cord(int from, int outlet, int to)
{
    return R"({ "patchline" : { "source" : [ "obj-)" + std::to_string(from) + R"(", )" +
           std::to_string(outlet) + R"( ], "destination" : [ "obj-)" + std::to_string(to) +
           R"(", 0 ] } })";
}

// Where a console row of that text starts, or npos.
size_t row(const std::string &text, const std::string &value)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("(^|\\n)[^\\n]*\\b" + value + "\\n")))
        return std::string::npos;
    return size_t(m.position(0));
}

TEST(MidiDriverRun, ADriverInTheDriverFolderPlaysIntoALoadedPatcher)
{
    const std::string dir = kivtest::sandbox() + "/mididriver";
    std::filesystem::create_directories(dir);
    const std::string patcher = dir + "/notes.kivpat";
    std::ofstream(patcher) << R"({ "patcher" : { "fileversion" : 1, "boxes" : [ )" << box(1, "notein")
                           << ", " << box(2, "print pitch") << ", " << box(3, "print velocity")
                           << ", " << box(4, "ctlin 7") << ", " << box(5, "print value")
                           << R"( ], "lines" : [ )" << cord(1, 0, 2) << ", " << cord(1, 1, 3) << ", "
                           << cord(4, 0, 5) << " ] } }\n";
    // The application's own folder: beside the executable. The driver
    // stays unavailable in runs without the variable below.
    const std::filesystem::path drivers =
        std::filesystem::path(KIV_EXECUTABLE).parent_path() / "mididrivers";
    const std::filesystem::path bundle = drivers / "sodriver.kvo" / "Contents";
    std::filesystem::create_directories(bundle / "Linux");
    std::ofstream(bundle / "Info.json")
        << "{ \"CFBundleShortVersionString\" : \"1.0.0\", \"VmrObjectProperties\" : { } }\n";
    std::filesystem::copy_file(KIVTEST_MIDI_SODRIVER, bundle / "Linux" / "sodriver.so",
                               std::filesystem::copy_options::overwrite_existing);

    const std::string err = dir + "/stderr.txt";
    pid_t pid = spawn({KIV_EXECUTABLE, patcher}, err, false, {{"KIVTEST_SODRIVER_NOTES", "1"}});
    ASSERT_GT(pid, 0);
    const bool heard = wait_for_text(err, "97\n", pid);
    kill(pid, SIGTERM);
    const int status = exit_code(pid);
    std::filesystem::remove_all(drivers / "sodriver.kvo");
    std::error_code ignored;
    std::filesystem::remove(drivers, ignored);   // only when nothing else is there
    const std::string text = kivtest::read_file(err);
    ASSERT_TRUE(heard) << text;
    EXPECT_EQ(status, 0) << text;
    // Right to left: velocity, pitch; then the controller's value.
    const size_t velocity = row(text, "101"), pitch = row(text, "61"), value = row(text, "97");
    ASSERT_NE(velocity, std::string::npos) << text;
    ASSERT_NE(pitch, std::string::npos) << text;
    EXPECT_LT(velocity, pitch) << text;
    EXPECT_LT(pitch, value) << text;
    EXPECT_EQ(text.find("No midi driver folder or default driver"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
}

} // namespace
