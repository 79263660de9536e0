// Object prototypes on folders made by the tests: which prototype wins,
// where class folders may lie, the two file forms, and no folders at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "box/prototype.h"
#include "data/binbuf.h"
#include "kiv.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

// Makes the folders on the way. The stream is a temporary, closed at the end of its statement, so
// the file is complete before gather() runs; binary mode keeps line ends as given.
void write(const fs::path &file, const std::string &text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A current-form prototype whose box says where it came from.
std::string proto(const char *cls, const char *from)
{
    return std::string(R"({"boxes":[{"box":{"kivclass":")") + cls + R"(","from":")" + from +
           R"("}}]})";
}

// Prototypes are gathered into state shared by the whole process. A test therefore writes its
// files, calls gather(), and only then asks; TearDown empties that state again.
class PrototypeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A folder named after the test keeps tests apart, and removing it first clears what an
        // interrupted run left behind.
        root_ = fs::path(kivtest::sandbox()) / "prototypes" /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root_);
        for (const char *f : {"app", "user", "package"})
            fs::create_directories(root_ / f);
    }
    void TearDown() override
    {
        // Forgets the gathered folders before they are deleted, so the next test does not start
        // with entries for files that are gone.
        prototype_gatherfolders(nullptr, 0);
        fs::remove_all(root_);
    }

    // The order of the list is the order of precedence: application, user, package. Files written
    // after this call are not known until it is called again.
    void gather()
    {
        std::vector<short> ids;
        for (const char *f : {"app", "user", "package"})
            ids.push_back(static_cast<short>(kivtest::register_path((root_ / f).string())));
        prototype_gatherfolders(ids.data(), static_cast<long>(ids.size()));
    }

    // Where the named prototype's dictionary says it came from; "-1" when
    // it answers no dictionary.
    std::string from(const char *cls, const char *name)
    {
        _dictionary *d = nullptr;
        // A failing call must also leave the dictionary null. If it does not, the answer differs
        // from the plain "-1" and the comparison fails.
        if (prototype_getdictionary(cls ? gensym(cls) : nullptr, gensym(name), &d) != 0)
            return d ? "-1 with a dictionary" : "-1";
        object *boxes = nullptr;
        atom first;
        object *box = nullptr;
        symbol *s = nullptr;
        // Walks boxes, first entry, box, from. Each step runs only if the one before it succeeded,
        // so a dictionary of another shape ends as "?".
        if (dictionary_getatomarray(d, gensym("boxes"), &boxes) == 0 &&
            atomarray_getindex(reinterpret_cast<_atomarray *>(boxes), 0, &first) == 0 &&
            dictionary_getdictionary(static_cast<_dictionary *>(atom_getobj(&first)),
                                     gensym("box"), &box) == 0)
            dictionary_getsym(reinterpret_cast<_dictionary *>(box), gensym("from"), &s);
        // The name is read after the dictionary is freed, which works because symbols are interned
        // and do not belong to it.
        object_free(d);
        return s ? s->name : "?";
    }

    fs::path root_;
};

// "red" lies in app and user and answers "app"; "blue" lies in user and package and answers
// "user"; "green" is found in package alone, with or without a class.
TEST_F(PrototypeTest, TheFirstFolderWithANameWinsApplicationOverUserOverPackage)
{
    write(root_ / "app/toggle/red.kivproto", proto("toggle", "app"));
    write(root_ / "user/toggle/red.kivproto", proto("toggle", "user"));
    write(root_ / "user/toggle/blue.kivproto", proto("toggle", "user"));
    write(root_ / "package/toggle/blue.kivproto", proto("toggle", "package"));
    write(root_ / "package/toggle/green.kivproto", proto("toggle", "package"));
    gather();
    struct Case {
        const char *cls, *name, *from;
    } const cases[] = {
        {"toggle", "red", "app"},     {"toggle", "blue", "user"},
        {"toggle", "green", "package"}, {nullptr, "green", "package"}, // any class
        {"toggle", "white", "-1"},    {"slider", "red", "-1"},       // no such prototype
    };
    for (const Case &c : cases)
        EXPECT_EQ(from(c.cls, c.name), c.from) << (c.cls ? c.cls : "(any)") << " " << c.name;
    t_prototype *p = prototype_getnamed(gensym("toggle"), gensym("blue"));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->file->name, "blue.kivproto");
    // The folder is that of the file itself, user/toggle, not the gathered folder above it.
    // Registering the same path again answers the same number.
    EXPECT_EQ(p->folder, static_cast<short>(kivtest::register_path((root_ / "user/toggle").string())));
}

// A class folder is found directly under a gathered folder or below "kiv" or "k4q". Beneath the
// class folder depth does not matter: deep/deeper/big still belongs to "number".
TEST_F(PrototypeTest, ClassFoldersLieAtTheTopOrOneGroupingLevelDownAndPrototypesAtAnyDepth)
{
    write(root_ / "user/number/deep/deeper/big.kivproto", proto("number", "nested"));
    write(root_ / "user/kiv/slider/wide.kivproto", proto("slider", "kiv level"));
    write(root_ / "package/k4q/dial/round.kivproto", proto("dial", "k4q level"));
    gather();
    EXPECT_EQ(from("number", "big"), "nested");
    EXPECT_EQ(from("slider", "wide"), "kiv level");
    EXPECT_EQ(from("dial", "round"), "k4q level");
    // The grouping levels are never classes.
    for (const char *level : {"kiv", "k4q"})
        for (const char *name : {"wide", "round", "slider", "dial"})
            EXPECT_EQ(prototype_getnamed(gensym(level), gensym(name)), nullptr) << level << name;
}

TEST_F(PrototypeTest, AnOlderFormPrototypeIsNoDictionaryButReadsAsAMessageBuffer)
{
    write(root_ / "user/toggle/old.txt", "#P toggle 10 10 15 0;\n");
    write(root_ / "user/toggle/broken.kivproto", "{\"boxes\": [");
    gather();
    // Gathering goes by files, not by their content, so the older form is listed although it
    // cannot be read as a dictionary.
    ASSERT_NE(prototype_getnamed(gensym("toggle"), gensym("old")), nullptr);
    EXPECT_EQ(from("toggle", "old"), "-1");
    EXPECT_EQ(from("toggle", "broken"), "-1");

    void *bb = nullptr;
    EXPECT_EQ(prototype_getbinbuf(gensym("toggle"), gensym("old"), &bb), 0);
    ASSERT_NE(bb, nullptr);
    long type = 0, value = 0;
    atom a;
    ASSERT_EQ(binbuf_getatom(static_cast<binbuf *>(bb), &type, &value, &a), 0);
    EXPECT_EQ(atom_getsym(&a), gensym("#P"));
    object_free(bb);

    // bb still holds the pointer freed above, so this also shows that a failing call sets it to
    // null.
    EXPECT_EQ(prototype_getbinbuf(gensym("toggle"), gensym("missing"), &bb), -1);
    EXPECT_EQ(bb, nullptr);
}

TEST_F(PrototypeTest, AFileGoneSinceGatheringAnswersNoDictionary)
{
    write(root_ / "user/toggle/gone.kivproto", proto("toggle", "user"));
    gather();
    fs::remove(root_ / "user/toggle/gone.kivproto");
    // The list was made by gather() and still names the file. The content is read only when asked
    // for, and that is where the missing file shows.
    EXPECT_NE(prototype_getnamed(gensym("toggle"), gensym("gone")), nullptr);
    EXPECT_EQ(from("toggle", "gone"), "-1");
}

TEST_F(PrototypeTest, WithoutFoldersThereIsNoHiddenObjectAndNoPrototype)
{
    write(root_ / "user/toggle/red.kivproto", proto("toggle", "user"));
    gather();
    // Gathering hangs a hidden object on the symbol "#XXX", where old message text can reach it as
    // a receiver.
    object *xxx = static_cast<object *>(gensym("#XXX")->thing);
    ASSERT_NE(xxx, nullptr);
    // It takes every message and does nothing with it.
    atom a;
    atom_setlong(&a, 3);
    EXPECT_EQ(object_method_typed(xxx, gensym("anything_at_all"), 1, &a, nullptr), 0);

    // The file is still on disk; gathering no folders drops both the hidden object and the entries
    // made before.
    prototype_gatherfolders(nullptr, 0);
    EXPECT_EQ(gensym("#XXX")->thing, nullptr);
    EXPECT_EQ(prototype_getnamed(gensym("toggle"), gensym("red")), nullptr);
    EXPECT_EQ(from("toggle", "red"), "-1");
}

// The user's folder is read when it is there, and never made by reading.
TEST_F(PrototypeTest, TheUserFolderIsReadWhenThereAndTakesTheSecondPlace)
{
    short *folders = nullptr;
    long count = 0;
    const fs::path user = fs::path(kivtest::sandbox()) / "home/Documents/Kiv/Prototypes";
    // Removed first, so that the check below proves that asking for the folders did not create it.
    fs::remove_all(user);
    prototype_folders(&folders, &count);
    sysmem_freeptr(folders);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(fs::exists(user));

    fs::create_directories(user);
    prototype_folders(&folders, &count);
    // Kiv has no "object-prototypes" folder and no package here: the
    // user's folder is the only one.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(folders[0], static_cast<short>(kivtest::register_path(user.string())));
    // The list is handed to the caller, who frees it after each call.
    sysmem_freeptr(folders);
}

} // namespace
