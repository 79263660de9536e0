// The fast path cache on its own: its dump, and which copy of a name it
// hands out as copies come and go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "files/files_fixture.h"
#include "files/path_internal.h"
#include "files/pathcache_fast.h"
#include "files/searchpath.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

namespace {

using kivtest::register_path;

// Sets a file's modification time to the given Unix seconds.
void set_mtime(const std::string &path, time_t when)
{
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// Reads clocks as UTC for the life of the guard.
class UtcGuard {
public:
    UtcGuard()
    {
        const char *tz = std::getenv("TZ");
        had_ = tz != nullptr;
        if (tz)
            saved_ = tz;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    ~UtcGuard()
    {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string saved_;
};

class PathCache : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        cache_ = pathcache_fast_new();
        ASSERT_NE(cache_, nullptr);
    }
    void TearDown() override
    {
        pathcache_fast_free(cache_);
        TreeTest::TearDown();
    }
    pathcache_fast *cache_ = nullptr;
};

TEST_F(PathCache, DumpListsCountsFoldersAndFilesInTheirFormats)
{
    UtcGuard utc;
    kivtest::make_folder(at("dumped"));
    kivtest::make_folder(at("empty"));
    kivtest::write_file(at("dumped/a.kivpat"), "abc");
    kivtest::write_file(at("dumped/a.txt"), "abcd");
    kivtest::write_file(at("dumped/plain"), "hello");
    set_mtime(at("dumped/a.kivpat"), 1600000000);
    set_mtime(at("dumped/a.txt"), 1600000050);
    set_mtime(at("dumped/plain"), 1600000100);
    const pathid dumped = register_path(at("dumped"));
    const pathid empty = register_path(at("empty"));
    ASSERT_EQ(pathcache_fast_addfolder(cache_, dumped), 0);
    ASSERT_EQ(pathcache_fast_addfolder(cache_, empty), 0);

    kivtest::PostRecorder recorder;
    pathcache_fast_dump(cache_);
    const std::string rule = std::string(76, '-') + "\n";
    // Folders come in the order of their ids; an empty folder signs no bytes.
    std::vector<std::string> folder_dumped = {
        "folder: 11539c50a7ed672557c6584581306a02    2020-09-13 12:28:20    " + at("dumped") +
            "\n",
        "         3    'JSON'    2020-09-13 12:26:40    a.kivpat\n",
        "         4    'TEXT'    2020-09-13 12:27:30    a.txt\n",
        "         5    '    '    2020-09-13 12:28:20    plain\n",
        rule,
    };
    std::vector<std::string> folder_empty = {
        "folder: d41d8cd98f00b204e9800998ecf8427e       0-00-00 00:00:00    " + at("empty") + "\n",
        rule,
    };
    std::vector<std::string> expected = {
        "pathcache_fast_dump: 2 folders, 3 files, and 2 basenames\n"};
    const auto &first = dumped < empty ? folder_dumped : folder_empty;
    const auto &second = dumped < empty ? folder_empty : folder_dumped;
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(recorder.syslog(), expected);

    recorder.clear();
    pathcache_fast_dump(nullptr);
    EXPECT_TRUE(recorder.syslog().empty());
}

TEST_F(PathCache, DumpOfTheProcessCacheAnswersTheApplicationCommand)
{
    pathcache_fast *saved = path_getfastcache();
    path_setfastcache(cache_);
    kivtest::PostRecorder recorder;
    path_dumppathcache(nullptr, nullptr, 0, nullptr);
    path_setfastcache(saved);
    ASSERT_EQ(recorder.syslog().size(), 1u);
    EXPECT_EQ(recorder.syslog()[0], "pathcache_fast_dump: 0 folders, 0 files, and 0 basenames\n");
}

TEST_F(PathCache, ADeletedFirstCopyGivesWayToTheSecond)
{
    kivtest::make_folder(at("one"));
    kivtest::make_folder(at("two"));
    kivtest::write_file(at("one/Foo.kivpat"));
    kivtest::write_file(at("two/Foo.kivpat"));
    const pathid one = register_path(at("one"));
    const pathid two = register_path(at("two"));
    ASSERT_EQ(pathcache_fast_addfolder(cache_, one), 0);
    ASSERT_EQ(pathcache_fast_addfolder(cache_, two), 0);

    char name[KIV_PATH_BUFSIZE] = "foo.kivpat";
    pathid found = 0;
    filetype type = 0;
    ASSERT_EQ(pathcache_fast_locatefile(cache_, name, &found, &type, nullptr, 0), 0);
    EXPECT_EQ(found, one);
    EXPECT_STREQ(name, "Foo.kivpat");

    ASSERT_EQ(unlink(at("one/Foo.kivpat").c_str()), 0);
    std::strcpy(name, "FOO.KIVPAT");
    ASSERT_EQ(pathcache_fast_locatefile(cache_, name, &found, &type, nullptr, 0), 0);
    EXPECT_EQ(found, two);

    ASSERT_EQ(unlink(at("two/Foo.kivpat").c_str()), 0);
    std::strcpy(name, "foo.kivpat");
    EXPECT_EQ(pathcache_fast_locatefile(cache_, name, &found, &type, nullptr, 0), -1);
}

} // namespace

namespace {

using kiv::files::fourcc;

struct Answer {
    short err;
    std::string name;
    pathid vol;
    filetype type;
    bool operator==(const Answer &) const = default;
};

Answer locate(const char *name, const std::vector<filetype> &types)
{
    char buffer[KIV_PATH_BUFSIZE];
    strncpy_zero(buffer, name, KIV_PATH_BUFSIZE);
    pathid vol = 0;
    filetype type = 0;
    const short err = locatefile_extended(buffer, &vol, &type, types.data(), short(types.size()));
    return {err, buffer, err ? pathid(0) : vol, err ? filetype(0) : type};
}

TEST_F(PathCache, LocateAnswersAlikeWithTheCacheOnAndOff)
{
    fileformat_init();
    for (const char *f : {"search/a", "search/b"})
        kivtest::make_folder(at(f));
    for (const char *f : {"search/a/Foo.kivpat", "search/b/foo.txt", "search/b/bar.kivpat",
                          "search/a/bar.txt", "search/a/plain", "search/a/dup.txt",
                          "search/b/dup.txt", "search/b/.hidden.txt"})
        kivtest::write_file(at(f), "{}");
    const pathid search = register_path(at("search"));
    path_build(path_searchlist(), search, 1);

    const std::vector<filetype> patchers = {fourcc("JSON")}, text = {fourcc("TEXT")},
                                both = {fourcc("TEXT"), fourcc("JSON")};
    const struct {
        const char *name;
        std::vector<filetype> types;
        short err;
    } cases[] = {
        {"Foo.kivpat", {}, 0},  {"Foo", patchers, 0},    {"foo.txt", {}, 0},
        {"foo", text, 0},       {"bar", patchers, 0},    {"bar", text, 0},
        {"bar", both, 0},       {"bar.kivpat", both, 0}, {"plain", {}, 0},
        {"plain", text, 0},     {"dup.txt", {}, 0},      {"missing", {}, 1},
        {"a", {}, 1},           {".hidden.txt", {}, 0},
    };

    pathcache_fast *saved = path_getfastcache();
    path_setfastcache(nullptr);
    path_buildcache();
    pathcache_fast *built = path_getfastcache();
    ASSERT_NE(built, nullptr);
    std::vector<Answer> on;
    for (const auto &c : cases)
        on.push_back(locate(c.name, c.types));
    path_setfastcache(nullptr);
    pathcache_fast_free(built);
    std::vector<Answer> off;
    for (const auto &c : cases)
        off.push_back(locate(c.name, c.types));
    path_setfastcache(saved);
    path_removepath(search);

    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(on[i].err, cases[i].err) << cases[i].name << " " << i;
        EXPECT_EQ(on[i], off[i]) << cases[i].name << " " << i << ": on " << on[i].name << " "
                                 << on[i].vol << ", off " << off[i].name << " " << off[i].vol;
    }
}

} // namespace
