// Linux file names that hold ':' or '\' through Kiv's own path form and
// file lookup, names stored decomposed, and the fast path cache answering
// lookups in the running system.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "files/appobject_standin.h"
#include "files/files_fixture.h"
#include "files/path_internal.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

namespace {

// Names Linux allows that Kiv's older readers split at ':' or '\'.
const char *const kOddNames[] = {"Take: One", "a:b.txt", "a\\b.txt", "x:", ":x", "Root:x",
                                 "Disk:a:b", "~x", "^:y"};

class OddNames : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        kivtest::make_folder(at("search"));
        search_ = kivtest::register_path(at("search"));
        real_ = kivtest::canonical(at("search"));
    }
    pathid search_ = 0;
    std::string real_;
};

TEST_F(OddNames, FilesAndFoldersRoundTripThroughKivsForm)
{
    for (const char *name : kOddNames) {
        const std::string file = real_ + "/" + name;
        kivtest::write_file(file);
        char own[KIV_PATH_BUFSIZE];
        ASSERT_EQ(path_topotentialname(search_, name, own, 1), 0) << name;
        EXPECT_EQ(std::string(own), "Root:" + file) << name;

        pathid folder = 0;
        char back[KIV_FILENAME_BUFSIZE] = "";
        ASSERT_EQ(path_frompathname(own, &folder, back), 0) << own;
        EXPECT_EQ(folder, search_) << own;
        EXPECT_STREQ(back, name);

        char system[KIV_PATH_BUFSIZE];
        ASSERT_EQ(path_toabsolutesystempath(search_, name, system), 0) << name;
        EXPECT_EQ(std::string(system), file) << name;
        ASSERT_EQ(unlink(file.c_str()), 0);

        // The same name as a folder: what lies inside it is named through it,
        // as the loader names a bundle in a folder "ext: dir".
        pathid sub = 0;
        ASSERT_EQ(path_createfolder(search_, name, &sub), 0) << name;
        kivtest::write_file(file + "/inside.kvo");
        ASSERT_EQ(path_toabsolutesystempath(sub, "inside.kvo", system), 0) << name;
        EXPECT_EQ(std::string(system), file + "/inside.kvo");
        ASSERT_EQ(path_topotentialname(sub, "inside.kvo", own, 1), 0);
        ASSERT_EQ(path_frompathname(own, &folder, back), 0) << own;
        EXPECT_EQ(folder, sub) << own;
        EXPECT_STREQ(back, "inside.kvo");
        EXPECT_EQ(path_deletefolder(sub, nullptr), 0) << name;
        EXPECT_FALSE(kivtest::exists(file));
    }
}

TEST_F(OddNames, OnlyTheFirstColonSlashSeparatesAVolume)
{
    const std::string own = "Root:" + real_;
    struct Case {
        std::string src, expected;
    } const cases[] = {
        {own + "/a:b.txt", own + "/a:b.txt"},
        {own + "/x:/y", own + "/x:/y"},
        {real_ + "/Take: One", own + "/Take: One"},
        {real_ + "/a\\b.txt", own + "/a\\b.txt"},
        {"Root:/x", "Root:/x"},
    };
    for (const Case &c : cases) {
        char dst[KIV_PATH_BUFSIZE];
        ASSERT_EQ(path_nameconform(c.src.c_str(), dst, PATH_STYLE_OWN, PATH_TYPE_ABSOLUTE), 0)
            << c.src;
        EXPECT_EQ(std::string(dst), c.expected) << c.src;
    }
    // "Root:x" is a name, "Root:/x" a place on the volume.
    char dst[KIV_PATH_BUFSIZE];
    ASSERT_EQ(path_nameconform("Root:/x", dst, PATH_STYLE_NATIVE, PATH_TYPE_SYSTEM), 0);
    EXPECT_STREQ(dst, "/x");
    ASSERT_EQ(path_nameconform("Root:x", dst, PATH_STYLE_OWN, PATH_TYPE_KEEP), 0);
    EXPECT_STREQ(dst, "Root:x");
    ASSERT_EQ(path_nameconform("Root:x", dst, PATH_STYLE_OWN, PATH_TYPE_ABSOLUTE), 0);
    char app[KIV_PATH_BUFSIZE];
    ASSERT_EQ(path_topotentialname(path_getapppath(), "Root:x", app, 0), 0);
    EXPECT_STREQ(dst, app) << "a plain name is relative to the application folder";
}

class OddLookup : public OddNames {
protected:
    void SetUp() override
    {
        OddNames::SetUp();
        fileformat_init();
        path_build(path_searchlist(), search_, 1);
    }
    void TearDown() override
    {
        path_removepath(search_);
        OddNames::TearDown();
    }
    short locate(char *buffer, pathid &vol)
    {
        filetype type = 0;
        return locatefile_extended(buffer, &vol, &type, nullptr, 0);
    }
};

TEST_F(OddLookup, NamesHoldingColonOrBackslashAreFoundOnTheSearchPath)
{
    for (const char *name : kOddNames) {
        kivtest::write_file(real_ + "/" + name);
        char buffer[KIV_PATH_BUFSIZE];
        std::strcpy(buffer, name);
        pathid vol = 0;
        EXPECT_EQ(locate(buffer, vol), 0) << name;
        EXPECT_EQ(vol, search_) << name;
        EXPECT_STREQ(buffer, name);
    }
}

TEST_F(OddLookup, ANameStoredDecomposedIsFoundByItsOwnBytesAndByTheComposedForm)
{
    // "e" and a combining acute accent, as some systems store names.
    const std::string decomposed = "cafe\xCC\x81.txt";
    const std::string composed = "caf\xC3\xA9.txt";
    kivtest::write_file(real_ + "/" + decomposed);
    for (const std::string &asked : {decomposed, composed}) {
        char buffer[KIV_PATH_BUFSIZE];
        std::strcpy(buffer, asked.c_str());
        pathid vol = 0;
        EXPECT_EQ(locate(buffer, vol), 0) << asked;
        EXPECT_EQ(vol, search_);
        EXPECT_EQ(std::string(buffer), decomposed) << "the name as it is on disk";
    }
    // Both forms on disk: each is found as given.
    kivtest::write_file(real_ + "/" + composed);
    char buffer[KIV_PATH_BUFSIZE];
    std::strcpy(buffer, decomposed.c_str());
    pathid vol = 0;
    EXPECT_EQ(locate(buffer, vol), 0);
    EXPECT_EQ(std::string(buffer), decomposed);
    // A missing name comes back as given, not recomposed.
    std::strcpy(buffer, "nul\xCC\x81.txt");
    EXPECT_NE(locate(buffer, vol), 0);
    EXPECT_STREQ(buffer, "nul\xCC\x81.txt");

    // Tried in three forms, reported once.
    kivtest::PostRecorder posts;
    locatefile_setexclusive(1);
    EXPECT_NE(locate(buffer, vol), 0);
    locatefile_setexclusive(0);
    int reports = 0;
    for (const std::string &t : posts.texts())
        reports += t.find("no such file in collective") != std::string::npos;
    EXPECT_EQ(reports, 1);
}

TEST_F(OddLookup, StartUpInstallsTheFastCacheAndAnAddedFileIsFoundAtOnce)
{
    pathcache_fast *cache = path_getfastcache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(pathcache_fast_containsfolder(cache, search_), 1);

    // Made after the folder was cached: seen at the next lookup.
    kivtest::write_file(real_ + "/late.txt");
    char buffer[KIV_PATH_BUFSIZE] = "late.txt";
    pathid vol = 0;
    EXPECT_EQ(locate(buffer, vol), 0);
    EXPECT_EQ(vol, search_);
    ASSERT_EQ(unlink((real_ + "/late.txt").c_str()), 0);
    std::strcpy(buffer, "late.txt");
    EXPECT_NE(locate(buffer, vol), 0);

    // A file saved outside the search path is findable once added.
    kivtest::make_folder(at("saved"));
    kivtest::write_file(at("saved/Saved Patch.kivpat"));
    const pathid saved = kivtest::register_path(at("saved"));
    std::strcpy(buffer, "Saved Patch.kivpat");
    EXPECT_NE(locate(buffer, vol), 0);
    char full[KIV_PATH_BUFSIZE];
    ASSERT_EQ(path_topathname(saved, "Saved Patch.kivpat", full), 0);
    ASSERT_EQ(path_addfile(full), 0);
    std::strcpy(buffer, "Saved Patch.kivpat");
    EXPECT_EQ(locate(buffer, vol), 0);
    EXPECT_EQ(vol, saved);
    // The type list still applies to what the cache answers.
    const filetype text[] = {kiv::files::fourcc("TEXT")};
    std::strcpy(buffer, "Saved Patch.kivpat");
    filetype type = 0;
    EXPECT_NE(locatefile_extended(buffer, &vol, &type, text, 1), 0);
    EXPECT_EQ(path_removefile(full), 0);

    // A folder leaving the search path leaves the cache.
    path_removepath(search_);
    EXPECT_EQ(pathcache_fast_containsfolder(cache, search_), 0);
}

TEST(SearchPathSlots, SlotsAbove1024AreRefusedWithAnError)
{
    kivtest::PostRecorder posts;
    atom args[1];
    struct Case {
        long long slot;
        long expected;
    } const cases[] = {{4000000000LL, -1}, {1025, -1}, {1024, 0}};
    for (const Case &c : cases) {
        atom_setlong(&args[0], c.slot);
        posts.clear();
        EXPECT_EQ(path_setsearchpath(nullptr, gensym("setsearchpath"), 1, args), c.expected)
            << c.slot;
        EXPECT_EQ(posts.texts().empty(), c.expected == 0) << c.slot;
    }
    EXPECT_LE(path_getprefsize(PATH_PREFLIST_SEARCH), 1024);
}

} // namespace
