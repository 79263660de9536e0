// A collective named on the command line of the real executable: its main
// patcher shows in a window of its own and the abstractions it uses are
// found inside the collective.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/sandbox.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace exetest;

std::string be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string chunk(const std::string &tag, const std::string &body)
{
    return tag + be32(uint32_t(body.size() + 8)) + body;
}

std::string name_chunk(const std::string &name)
{
    std::string body = name + '\0';
    while (body.size() % 4)
        body += '\0';
    return chunk("fnam", body);
}

struct Entry {
    std::string name;
    std::string type;
    std::string bytes;
    uint32_t flags;
};

// A collective file as Kiv writes one: header, the entries' bytes, and the
// directory.
std::string collective(const std::vector<Entry> &entries)
{
    std::string data, dirs;
    uint32_t offset = 16;
    for (const Entry &e : entries) {
        dirs += chunk("dire", chunk("type", e.type) + name_chunk(e.name) +
                                  chunk("sz32", be32(uint32_t(e.bytes.size()))) +
                                  chunk("of32", be32(offset)) + chunk("flag", be32(e.flags)));
        data += e.bytes;
        offset += uint32_t(e.bytes.size());
    }
    return chunk("kv@c", be32(0) + be32(offset)) + data + chunk("dlst", dirs);
}

TEST(CollectiveExecutableTest, ACollectiveOnTheCommandLineShowsItsPatcherAndFindsItsAbstractions)
{
    if (!have("/usr/bin/xdotool"))
        GTEST_SKIP() << "xdotool missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox() + "/collective-run";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string main_patcher =
        R"({"patcher": {"fileversion": 1, "rect": [60.0, 80.0, 420.0, 300.0], "boxes": [)"
        R"({"box": {"kivclass": "newobj", "id": "obj-1", "text": "insidecoll", )"
        R"("patching_rect": [40, 40, 90, 22]}}], "lines": []}})";
    // The abstraction, whose loadbang prints its number, exists only inside
    // the collective.
    const std::string file = dir + "/shipped.kvf";
    std::ofstream(file, std::ios::binary)
        << collective({{"collmain.kivpat", "JSON", main_patcher, 0x11},
                       {"insidecoll.kivpat", "JSON", loadbang_patcher(4731), 0}});

    KivRun run;
    run.start(dir, KIV_EXECUTABLE, {file}, Manager::none);
    ASSERT_TRUE(run.started()) << run.errors();
    EXPECT_NE(find_shown_window(run.xenv(), ".*collmain.*"), "") << run.errors();
    EXPECT_TRUE(wait_until([&] { return run.errors().find("\n4731\n") != std::string::npos; }))
        << run.errors();
    EXPECT_EQ(run.end(), 0) << run.errors();
    const std::string text = run.errors();
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find("No such object"), std::string::npos) << text;
}

} // namespace
