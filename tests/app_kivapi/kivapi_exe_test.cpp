// The external-object interface in the real executable: the names its
// dynamic symbol table gives loaded code, and externals of both kinds
// (linked against the interface library, or leaving Kiv's names to the
// executable) running in it.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/files.h"
#include "support/kivapi_lists.h"
#include "support/sandbox.h"

namespace {

using namespace exetest;
namespace fs = std::filesystem;

// What the linker itself puts in any executable's table.
const std::set<std::string> kLinkerNames = {"_IO_stdin_used", "__bss_start", "_edata", "_end",
                                            "__data_start", "data_start", "_init", "_fini"};

// The defined names of the executable's dynamic symbol table that are not
// C++ names (those begin "_Z") and not versioned (the copies of library
// data the linker makes).
std::set<std::string> exported_c_names()
{
    std::set<std::string> names;
    const std::string command = std::string(KIVTEST_NM) + " -D --defined-only " + KIV_EXECUTABLE;
    FILE *p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (!p)
        return names;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (!(fields >> address >> kind >> name))
            continue;
        if (name.rfind("_Z", 0) == 0 || name.find('@') != std::string::npos || kLinkerNames.count(name))
            continue;
        names.insert(name);
    }
    EXPECT_EQ(pclose(p), 0);
    return names;
}

TEST(KivapiExports, TheExecutableExportsOnlyTheInterfacesNames)
{
    const auto lists = kivtest::read_kivapi_lists(KIVTEST_KIVAPI_LISTS);
    const auto allowed = lists.exported();
    ASSERT_EQ(allowed.size(), 2178u);
    const auto names = exported_c_names();
    for (const auto &name : names)
        EXPECT_TRUE(allowed.count(name)) << name << " is exported but not in the export list";
    // The bound names the executable keeps to itself.
    for (const auto &name : lists.unexported)
        EXPECT_FALSE(names.count(name)) << name << " is exported";
    // Every bound name Kiv defines is linked in, so exported unless hidden.
    std::set<std::string> hidden(lists.unexported.begin(), lists.unexported.end());
    for (const auto &b : lists.bindings)
        if (b.bound && !hidden.count(b.name)) {
            EXPECT_TRUE(names.count(b.name)) << b.name << " is not exported";
        }
    // The retired calls, which nothing in Kiv calls, and the binding's
    // older name.
    for (const char *name :
         {"qtimage_open", "qtimage_getrect", "qti_extra_new", "qti_extra_free",
          "qti_extra_matrix_get", "qti_extra_matrix_set", "qti_extra_pixelformat_get",
          "qti_extra_pixelformat_set", "qti_extra_rect_get", "qti_extra_rect_set",
          "qti_extra_scalemode_get", "qti_extra_scalemode_set", "qti_extra_time_get",
          "qti_extra_time_set", "qti_extra_flags_get", "qti_extra_flags_set", "handle2tempfile",
          "machoglue_init"})
        EXPECT_TRUE(names.count(name)) << name << " is not exported";
    // Kiv's own helpers of the binding stay inside.
    for (const char *name : {"kivapi_bind_init", "kivapi_bind_close", "kivapi_bindtable_names",
                             "machoglue_close"})
        EXPECT_FALSE(names.count(name)) << name << " is exported";
}

std::string box(int n, const std::string &text)
{
    return R"({ "box" : { "kivclass" : "newobj", "id" : "obj-)" + std::to_string(n) +
           R"(", "text" : ")" + text + R"(", "patching_rect" : [ 20.0, )" + std::to_string(30 * n) +
           R"(, 120.0, 22.0 ] } })";
}

// "<folder>/<name>.kvo" holding the shared object `so`.
void make_bundle(const std::string &folder, const std::string &name, const std::string &so)
{
    const fs::path contents = fs::path(folder) / (name + ".kvo") / "Contents";
    fs::create_directories(contents / "Linux");
    std::ofstream(contents / "Info.json")
        << "{ \"CFBundleShortVersionString\" : \"1.0.0\", \"VmrObjectProperties\" : { } }\n";
    fs::copy_file(so, contents / "Linux" / (name + ".so"), fs::copy_options::overwrite_existing);
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// One run of Kiv without a display on a patcher whose boxes are externals
// of both kinds, beside it: the one linked against the interface library
// reaches an unexported name and the library's entry points, and calls a
// name nobody bound twice; the older one runs as it always did; an older
// one that needs an unexported name does not load, and says why.
TEST(KivapiRun, ExternalsOfBothKindsRunInKiv)
{
    const std::string dir = kivtest::sandbox() + "/kivapi-run";
    fs::create_directories(dir);
    make_bundle(dir, "kivapicall", KIVTEST_EXTERNAL_APICALL);
    make_bundle(dir, "kivreadmeway", KIVTEST_EXTERNAL_READMEWAY);
    make_bundle(dir, "kivhiddenname", KIVTEST_EXTERNAL_HIDDENNAME);
    const auto lists = kivtest::read_kivapi_lists(KIVTEST_KIVAPI_LISTS);
    std::string pending = lists.first_pending();
    const std::string patcher = dir + "/externals.kivpat";
    std::ofstream(patcher) << R"({ "patcher" : { "fileversion" : 1, "boxes" : [ )"
                           << box(1, "kivreadmeway 5") << ", " << box(2, "kivhiddenname") << ", "
                           << box(3, "kivapicall " + (pending.empty() ? "post" : pending))
                           << R"( ], "lines" : [ ] } })" << "\n";

    const std::string err = dir + "/stderr.txt";
    pid_t pid = spawn({KIV_EXECUTABLE, patcher}, err, false);
    ASSERT_GT(pid, 0);
    const bool done = wait_for_text(err, "kivapicall: done", pid);
    kill(pid, SIGTERM);
    const int status = exit_code(pid);
    const std::string text = kivtest::read_file(err);
    ASSERT_TRUE(done) << text;
    EXPECT_EQ(status, 0) << text;

    EXPECT_NE(text.find("kivreadmeway: made with 5, fine"), std::string::npos) << text;
    EXPECT_NE(text.find("kivhiddenname: unable to load object bundle executable"), std::string::npos)
        << text;
    EXPECT_NE(text.find("undefined symbol: atom_equal"), std::string::npos) << text;
    EXPECT_NE(text.find("kivapicall: equal 1 0, 1 2 3 4 5 6 7 0.125"), std::string::npos) << text;
    if (!pending.empty()) {
        EXPECT_EQ(count(text, "function " + pending + " not available"), 1u) << text;
        EXPECT_NE(text.find("kivapicall: " + pending + " answered 0 0"), std::string::npos) << text;
    }
}

// A sketch made by an external in a Kiv started without a display draws
// with headless GL (shapes, pixels, strokes, text measures), and its pixels
// reach the external; GL is loaded then,
// at the first sketch, and not before (ExecutableTest checks a run without
// one).
TEST(KivapiRun, AnExternalDrawsWithASketchWithoutADisplay)
{
    const std::string dir = kivtest::sandbox() + "/kivapi-sketch";
    fs::create_directories(dir);
    make_bundle(dir, "kivsketch", KIVTEST_EXTERNAL_SKETCHDRAW);
    const std::string patcher = dir + "/sketch.kivpat";
    std::ofstream(patcher) << R"({ "patcher" : { "fileversion" : 1, "boxes" : [ )"
                           << box(1, "kivsketch") << R"( ], "lines" : [ ] } })" << "\n";
    const std::string err = dir + "/stderr.txt";
    pid_t pid = spawn({KIV_EXECUTABLE, patcher}, err, false);
    ASSERT_GT(pid, 0);
    const bool done = wait_for_text(err, "kivsketch: done", pid);
    const std::string maps = kivtest::read_file("/proc/" + std::to_string(pid) + "/maps");
    kill(pid, SIGTERM);
    const int status = exit_code(pid);
    const std::string text = kivtest::read_file(err);
    ASSERT_TRUE(done) << text;
    EXPECT_EQ(status, 0) << text;
    // Antialiased: the buffer is twice the sketch's size.
    EXPECT_NE(text.find("kivsketch: buffer 32 32"), std::string::npos) << text;
    EXPECT_NE(text.find("kivsketch: left 0 0 255 255"), std::string::npos) << text;
    EXPECT_NE(text.find("kivsketch: disc 255 0 0 255"), std::string::npos) << text;
    EXPECT_NE(text.find("kivsketch: corner 255 255 255 255"), std::string::npos) << text;
    // A pixel set before the GL draws, a stroke, and the answers of the
    // messages with a return atom.
    EXPECT_NE(text.find("kivsketch: pixel 0 255 0 255"), std::string::npos) << text;
    EXPECT_NE(text.find("kivsketch: ribbon 0 0 0 255"), std::string::npos) << text;
    EXPECT_NE(text.find("kivsketch: getpixel 0 1 0"), std::string::npos) << text;
    EXPECT_NE(text.find("kivsketch: worldtoscreen 8 8 "), std::string::npos) << text;
    EXPECT_NE(text.find("kivsketch: text sized"), std::string::npos) << text;
    EXPECT_NE(maps.find("/libEGL.so.1"), std::string::npos);
}

} // namespace
