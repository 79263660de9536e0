// opened: which files an object takes by type, what it reports, and a
// patcher name that cannot be found; an object deleted by the patcher it
// opens.
#include "objects_fixture.h"

#include "files/searchpath.h"
#include "kernel/method_cast.h"
#include "kernel/sched.h"
#include "objects/opened.h"
#include "support/files.h"

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

using namespace kivtest::atoms;
using kiv::as_method;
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

// Frees g_doomed when it is made, as a message sent while its patcher is
// read may delete a box, and logs "freed"; keeps the patchers it was made
// in.
object *g_doomed = nullptr;
std::vector<object *> g_loaded;

kivclass *makefreer_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("objects_test_makefreer", as_method(+[]() -> void * {
                                    g_loaded.push_back(static_cast<object *>(gensym("#P")->thing));
                                    if (object *victim = std::exchange(g_doomed, nullptr)) {
                                        freeobject(victim);
                                        objtest::g_log.push_back("freed");
                                    }
                                    return object_alloc(makefreer_class());
                                }),
                                nullptr, sizeof(object), nullptr, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// Two objects take a file and open the same patcher, which deletes one
// of them while it is read: the one opening it, or the other one still
// to come. The deleted one is passed over; the other still reports the
// file.
TEST_F(Opened, AnObjectDeletedByThePatcherItOpensIsPassedOver)
{
    makefreer_class();
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "kiv-opened-kill";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "opkill.txt") << "#N vpatcher 10 10 200 200;\n"
                                         "#P newex 10 10 80 196617 objects_test_makefreer;\n"
                                         "#P pop;\n";
    pathid path = kivtest::register_path(dir.string());
    ASSERT_NE(path, 0);
    path_addpath(path, 0, 0); // where an object looks for its patcher
    for (bool first_goes : {true, false}) {
        SCOPED_TRACE(first_goes ? "the one opening" : "the one to come");
        // Newest first: "later" takes the file first.
        object *earlier = static_cast<object *>(opened_new(gensym(""), gensym("opkill.txt")));
        object *later = static_cast<object *>(opened_new(gensym(""), gensym("opkill.txt")));
        ASSERT_NE(earlier, nullptr);
        ASSERT_NE(later, nullptr);
        object *victim = first_goes ? later : earlier;
        object *survivor = first_goes ? earlier : later;
        watch(survivor);
        weakref *alive = weakref_new(victim);
        g_doomed = victim;
        take();
        EXPECT_EQ(opened_load("f.txt", path, kText), 1);
        drain();
        Log got = take();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(), "freed");
        EXPECT_EQ(got.size(), 4u) << "the survivor's three outputs";
        EXPECT_EQ(weakref_get(alive), nullptr);
        EXPECT_EQ(g_loaded.size(), first_goes ? 2u : 1u)
            << "a patcher is opened for each object still there";
        weakref_free(alive);
        for (object *p : std::exchange(g_loaded, {}))
            freeobject(p);
        freeobject(survivor);
    }
    path_removepath(path);
    std::filesystem::remove_all(dir);
}

} // namespace
