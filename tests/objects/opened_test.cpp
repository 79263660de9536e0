// opened: which files an object takes by type, what it reports, and a
// patcher name that cannot be found.
#include "objects_fixture.h"

#include "kernel/sched.h"
#include "objects/opened.h"
#include "support/files.h"

#include <filesystem>
#include <fstream>

using namespace kivtest::atoms;
using objtest::Log;

namespace {

class Opened : public objtest::Objects {
protected:
    object *opened_obj(const char *type, const char *patcher = "")
    {
        return watch(keep(opened_new(gensym(type), gensym(patcher))));
    }
    // Runs the main thread's queue, where the objects output.
    static void drain()
    {
        for (int i = 0; i < 20; i++)
            sched_dequeue();
    }
};

constexpr uint32_t kText = 0x54455854; // "TEXT"
constexpr uint32_t kJson = 0x4A534F4E; // "JSON"

TEST_F(Opened, ATypedObjectTakesOnlyItsTypeAnUntypedOneEveryFile)
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "kiv-opened-test";
    std::filesystem::create_directories(dir);
    for (const char *name : {"a b.txt", "notes.txt", "again.txt"})
        std::ofstream(dir / name) << "text\n";
    pathid path = kivtest::register_path(dir.string());
    ASSERT_NE(path, 0);
    object *text = opened_obj("TEXT");
    EXPECT_EQ(reinterpret_cast<opened *>(text)->typecode, kText);
    EXPECT_EQ(opened_load("a b.txt", path, kJson), 0) << "nobody takes JSON yet";
    drain();
    EXPECT_EQ(take(), Log{});
    object *any = opened_obj("");
    EXPECT_EQ(reinterpret_cast<opened *>(any)->typecode, OPENED_ANYTYPE);
    EXPECT_EQ(opened_load("a b.txt", path, kJson), 1);
    drain();
    std::string full = reinterpret_cast<opened *>(any)->pathname->name;
    EXPECT_NE(full.find("a b.txt"), std::string::npos) << full;
    EXPECT_EQ(take(),
              (Log{"o2 msg[symbol] JSON", "o1 msg[symbol] a b.txt", "o0 msg[symbol] " + full}));
    EXPECT_EQ(opened_load("notes.txt", path, kText), 1);
    drain();
    Log got = take();
    EXPECT_EQ(got.size(), 6u) << "both objects take a text file";
    // Through the loader's hook as well.
    g_kiv_hooks.opened_load("again.txt", path, kText);
    drain();
    EXPECT_EQ(take().size(), 6u);
    EXPECT_EQ(assist(any, 2, 2), " Four-character Type Code");
    std::filesystem::remove_all(dir);
}

TEST_F(Opened, APatcherNameThatIsNotFoundIsReportedAndTheFileStillOutput)
{
    kivtest::PostRecorder rec;
    object *x = opened_obj("", "no such patcher here");
    EXPECT_EQ(opened_load("f.txt", 0, kText), 1);
    drain();
    EXPECT_EQ(take().size(), 3u);
    auto texts = rec.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "can't open no such patcher here"),
              texts.end());
    (void)x;
}

} // namespace
