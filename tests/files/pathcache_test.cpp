// The fast path cache on its own: its dump, and which copy of a name it
// hands out as copies come and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <functional>
#include <vector>

#include "data/linklist.h"
#include "files/files_fixture.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/sched.h"
#include "kernel/systime.h"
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
    // The array holds the access time first and the modification time second, both set to whole
    // seconds. A failed ASSERT here leaves only this helper, so the calling test goes on with the
    // failure recorded.
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// Reads clocks as UTC for the life of the guard.
class UtcGuard {
public:
    // The old TZ is saved before it is overwritten, and tzset() then makes the C library take up
    // the new zone. Guards nest as long as they end in reverse order, since each puts back what it
    // found.
    UtcGuard()
    {
        const char *tz = std::getenv("TZ");
        had_ = tz != nullptr;
        // The text is copied because the pointer from getenv may no longer hold the old value once
        // setenv has changed the variable.
        if (tz)
            saved_ = tz;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    ~UtcGuard()
    {
        // A variable that was not set is removed again rather than set to an empty text, so the
        // process ends with the same environment it had before.
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells a TZ that was unset from one that was set but empty; saved_ is empty in both cases.
    bool had_ = false;
    std::string saved_;
};

// Gives each test an empty cache of its own, apart from the one the process uses for its look-ups.
// Tests that need the process to use cache_ install it themselves and must put the former one
// back.
class PathCache : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        // The base fixture comes up before the cache is made and goes down after the cache is
        // freed, so the cache lives wholly within it.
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
    // The expected rows hold dates as text, so the zone must be fixed before the dump formats
    // them: 1600000000 reads 2020-09-13 12:26:40 only in UTC.
    UtcGuard utc;
    kivtest::make_folder(at("dumped"));
    kivtest::make_folder(at("empty"));
    kivtest::write_file(at("dumped/a.kivpat"), "abc");
    kivtest::write_file(at("dumped/a.txt"), "abcd");
    kivtest::write_file(at("dumped/plain"), "hello");
    // The times are set after the files are written, as writing would move them to the present,
    // and before the folder is added, as the listing keeps the dates it finds. The newest,
    // 1600000100, is also the folder line's date, 12:28:20.
    set_mtime(at("dumped/a.kivpat"), 1600000000);
    set_mtime(at("dumped/a.txt"), 1600000050);
    set_mtime(at("dumped/plain"), 1600000100);
    const pathid dumped = register_path(at("dumped"));
    const pathid empty = register_path(at("empty"));
    ASSERT_EQ(pathcache_fast_addfolder(cache_, dumped), 0);
    ASSERT_EQ(pathcache_fast_addfolder(cache_, empty), 0);

    // The recorder starts only after the folders are added, so it holds the lines of the dump and
    // nothing posted earlier.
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
    // The signature is the MD5 digest of empty input. With no item to take a newest date from, the
    // date column is filled with zeros at the same width.
    std::vector<std::string> folder_empty = {
        "folder: d41d8cd98f00b204e9800998ecf8427e       0-00-00 00:00:00    " + at("empty") + "\n",
        rule,
    };
    std::vector<std::string> expected = {
        "pathcache_fast_dump: 2 folders, 3 files, and 2 basenames\n"};
    // Which id is lower depends on how the paths were registered, so the expected order is worked
    // out from the ids instead of from the order in which the folders were added.
    const auto &first = dumped < empty ? folder_dumped : folder_empty;
    const auto &second = dumped < empty ? folder_empty : folder_dumped;
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(recorder.syslog(), expected);

    recorder.clear();
    // A null cache is accepted and posts nothing at all, not even the line of counts.
    pathcache_fast_dump(nullptr);
    EXPECT_TRUE(recorder.syslog().empty());
}

// The dates and sizes a folder's listing keeps are those a look-up by name
// answers: a link's come from its target, wherever that lies, and a link
// leading nowhere has none.
TEST_F(PathCache, EachListedItemKeepsTheDateAndSizeItsNameAnswers)
{
    UtcGuard utc;
    kivtest::make_folder(at("listed/sub"));
    kivtest::make_folder(at("elsewhere/folder"));
    kivtest::write_file(at("listed/plain.txt"), "hello");
    // This text is 13 bytes long, which is the size expected of the link to it; the link's own
    // length must not show up.
    kivtest::write_file(at("elsewhere/target.kivpat"), "a longer text");
    ASSERT_EQ(symlink(at("elsewhere/target.kivpat").c_str(), at("listed/tolink.kivpat").c_str()), 0);
    ASSERT_EQ(symlink(at("elsewhere/folder").c_str(), at("listed/tofolder").c_str()), 0);
    ASSERT_EQ(symlink(at("elsewhere/missing").c_str(), at("listed/broken").c_str()), 0);
    // Dates are set last, since making an entry inside a folder changes that folder's own date.
    // Every item gets a different one, so a date taken from the wrong item cannot pass.
    set_mtime(at("listed/plain.txt"), 1600000000);
    set_mtime(at("elsewhere/target.kivpat"), 1500000000);
    set_mtime(at("elsewhere/folder"), 1400000000);
    set_mtime(at("listed/sub"), 1300000000);
    const pathid listed = register_path(at("listed"));
    ASSERT_EQ(pathcache_fast_addfolder(cache_, listed), 0);

    kivtest::PostRecorder recorder;
    pathcache_fast_dump(cache_);
    const std::vector<std::string> rows = recorder.syslog();
    // One expected item. The table must stay in name order, because the dump's rows are matched to
    // it by position.
    struct Case {
        const char *name;
        uint64_t size;       // what the name holds; 0 for folders
        time_t unix_date;    // 0: the name answers no date
    };
    const Case cases[] = {
        {"broken", 0, 0},
        {"plain.txt", 5, 1600000000},
        {"sub", 0, 1300000000},
        {"tofolder", 0, 1400000000},
        {"tolink.kivpat", 13, 1500000000},
    };
    // A count line, the folder line, a row per item in name order, the rule.
    ASSERT_EQ(rows.size(), std::size(cases) + 3) << ::testing::PrintToString(rows);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        // Both start at zero, so a look-up that leaves them untouched, as may happen for the
        // broken link, compares equal to the expected zeros.
        uint64_t moddate = 0;
        uint64_t size = 0;
        path_getfiledatesandsize(c.name, listed, nullptr, &moddate, nullptr, &size);
        EXPECT_EQ(size, c.size);
        // The look-up counts seconds from 1904, so the Unix date is shifted by the offset between
        // the two epochs. A missing date is expected as plain 0, not as the shifted zero.
        EXPECT_EQ(moddate, c.unix_date ? uint64_t(c.unix_date) + KIV_SYSTIME_1904_TO_1970 : 0u);
        // The text for no date, padded to the 19 characters a real date takes so that the columns
        // line up. It is overwritten only if the item has a date.
        char date[32] = "   0-00-00 00:00:00";
        if (c.unix_date) {
            std::tm t{};
            gmtime_r(&c.unix_date, &t);
            std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &t);
        }
        char row[KIV_PATH_BUFSIZE];
        // Only the size column and the quote that opens the type are built here. For 13 that is
        // eight spaces, the two digits, four spaces and the quote. The type itself is not compared
        // in this test.
        std::snprintf(row, sizeof row, "%10lu    '", static_cast<unsigned long>(c.size));
        const std::string &got = rows[i + 2];
        EXPECT_EQ(got.rfind(row, 0), 0u) << got;
        // The last quote in the row closes the type, as no name in the table holds one. What
        // follows it must be exactly the date and the name.
        EXPECT_EQ(got.substr(got.rfind('\'') + 1), std::string("    ") + date + "    " + c.name + "\n");
    }
}

TEST_F(PathCache, DumpOfTheProcessCacheAnswersTheApplicationCommand)
{
    // The process's cache is put back before the first assertion, because a failing ASSERT would
    // leave the test at once and the process would keep pointing at cache_ after TearDown had
    // freed it.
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

    // The buffer is both input and output: on success the cache writes the name back as it is
    // spelled on disk. It therefore needs the full KIV_PATH_BUFSIZE and has to be filled again
    // before each look-up.
    char name[KIV_PATH_BUFSIZE] = "foo.kivpat";
    pathid found = 0;
    filetype type = 0;
    ASSERT_EQ(pathcache_fast_locatefile(cache_, name, &found, &type, nullptr, 0), 0);
    EXPECT_EQ(found, one);
    EXPECT_STREQ(name, "Foo.kivpat");

    ASSERT_EQ(unlink(at("one/Foo.kivpat").c_str()), 0);
    // Another spelling shows that case is ignored on this look-up too. The file in folder one is
    // already gone from disk, so its entry must be passed over and the one from folder two
    // answers.
    std::strcpy(name, "FOO.KIVPAT");
    kivtest::PostRecorder recorder;
    ASSERT_EQ(pathcache_fast_locatefile(cache_, name, &found, &type, nullptr, 0), 0);
    EXPECT_EQ(found, two);
    EXPECT_TRUE(recorder.texts().empty()) << "the copy that is gone is no duplicate";

    ASSERT_EQ(unlink(at("two/Foo.kivpat").c_str()), 0);
    std::strcpy(name, "foo.kivpat");
    EXPECT_EQ(pathcache_fast_locatefile(cache_, name, &found, &type, nullptr, 0), -1);
}


// The first line of the dump: "... N folders, N files, and N basenames".
std::string counts(pathcache_fast *cache)
{
    // The recorder lives only for this call, so it catches this dump alone. If nothing was posted
    // the result is an empty string.
    kivtest::PostRecorder recorder;
    pathcache_fast_dump(cache);
    const auto lines = recorder.syslog();
    return lines.empty() ? "" : lines.front();
}

// Starts out as a failed look-up, so a field the call leaves alone does not look like a find.
struct Found {
    long err = -1;
    std::string name;
    pathid path = 0;
    filetype type = 0;
};

// Copies the name into a writable buffer of full size, since the look-up may rewrite it. The name
// is filled in only on success, so an empty name means nothing was found; err tells the same.
Found lookup(pathcache_fast *cache, const char *name, const std::vector<filetype> &types = {})
{
    char buffer[KIV_PATH_BUFSIZE];
    strncpy_zero(buffer, name, KIV_PATH_BUFSIZE);
    Found f;
    // With no types given the count is 0, and the pointer from the empty vector may be null.
    f.err = pathcache_fast_locatefile(cache, buffer, &f.path, &f.type, types.data(),
                                      short(types.size()));
    if (f.err == 0)
        f.name = buffer;
    return f;
}

// Runs the watcher's pending check once the change has reached it. A poll
// runs nothing while another thread holds the scheduler, so it is tried
// again until the check has run: until fired() answers true, or, without
// it, until the watcher's clock has fired (it is then unset, or set again
// for a later time). A check that frees the watcher needs fired().
bool settle(t_filewatcher *watcher, const std::function<bool()> &fired = nullptr)
{
    // Waits up to 500 times 10 ms, about five seconds, for the change to set the clock, then tries
    // the poll up to 500 times at 2 ms apart. True says that a pending check was seen; callers
    // still test its effect themselves.
    for (int i = 0; i < 500; ++i) {
        if (clock_isset_nolock(watcher->clock)) {
            // The due time is kept so that a clock set again for later can be told from the one
            // still waiting: both are set, but their times differ.
            const double due = watcher->clock->when;
            for (int j = 0; j < 500; ++j) {
                // The poll takes the time by pointer, so each try gets a fresh copy and due stays
                // fit for the comparison below.
                double when = due;
                sched_takepoll(1, &when);
                // When fired is given, the watcher is not read after the poll, because the check
                // may have freed it. Only without fired is its clock looked at.
                if (fired ? fired()
                          : !clock_isset_nolock(watcher->clock) || watcher->clock->when != due)
                    break;
                usleep(2000);
            }
            return true;
        }
        usleep(10000);
    }
    return false;
}

// The dump of a cache: every folder's signature, newest date and path, and
// every item's size, type, date and name.
std::vector<std::string> dump_rows(pathcache_fast *cache)
{
    kivtest::PostRecorder recorder;
    pathcache_fast_dump(cache);
    return recorder.syslog();
}

// A folder added again holds what a fresh listing of it holds, however it
// changed since it was listed: through its own watch, through a link's
// target elsewhere, or by its path leading to another folder now.
TEST_F(PathCache, AFolderAddedAgainHoldsWhatAFreshListingHolds)
{
    struct Case {
        const char *what;
        // Returns nothing, which the ASSERT macros need in order to be used inside the lambdas. It
        // gets both folders, though most cases change only one.
        std::function<void(const std::string &folder, const std::string &outside)> change;
    };
    const Case cases[] = {
        {"nothing changed", [](const std::string &, const std::string &) {}},
        {"a file made", [](const std::string &folder, const std::string &) {
             kivtest::write_file(folder + "/made.txt", "new");
         }},
        {"a file grown", [](const std::string &folder, const std::string &) {
             // The size goes from 3 to 25 bytes, so the new listing differs from the old even if
             // both writes fall within the same second and the printed dates are equal.
             kivtest::write_file(folder + "/old.txt", "a longer text than before");
         }},
        {"a link's target grown", [](const std::string &, const std::string &outside) {
             // Nothing in the listed folder itself changes here. Only the link's target does, so a
             // listing kept on the word of the folder's own watch would show the old size.
             kivtest::write_file(outside + "/target.txt", "a longer target than before");
         }},
        {"the folder's parent moved away and a new folder made at its path",
         [](const std::string &folder, const std::string &) {
             // Cutting at the last slash gives the parent, which is renamed with everything in it.
             // The id was registered before the move and still stands for the path text, where a
             // different folder now lies.
             const std::string parent = folder.substr(0, folder.rfind('/'));
             ASSERT_EQ(rename(parent.c_str(), (parent + "-moved").c_str()), 0);
             kivtest::make_folder(folder);
             kivtest::write_file(folder + "/other.txt", "another folder");
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case works in its own tree, case0, case1 and so on, so a folder moved or changed by
        // one cannot reach the next.
        const std::string base = at("case" + std::to_string(n++));
        const std::string folder = base + "/parent/folder";
        const std::string outside = base + "/outside";
        kivtest::make_folder(folder);
        kivtest::make_folder(outside);
        kivtest::write_file(folder + "/old.txt", "old");
        kivtest::write_file(outside + "/target.txt", "target");
        ASSERT_EQ(symlink((outside + "/target.txt").c_str(), (folder + "/link.txt").c_str()), 0);
        // The link is left out where the case is about the folder's own
        // items, so that the listing could be kept.
        if (std::string(c.what) != "a link's target grown")
            ASSERT_EQ(unlink((folder + "/link.txt").c_str()), 0);
        const pathid id = register_path(folder);
        ASSERT_EQ(pathcache_fast_addfolder(cache_, id), 0);

        c.change(folder, outside);
        const long again = pathcache_fast_addfolder(cache_, id);
        // A cache that has never seen the folder has no earlier listing to keep, so what it holds
        // comes from the disk as it is now and serves as the measure.
        pathcache_fast *fresh = pathcache_fast_new();
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(again, pathcache_fast_addfolder(fresh, id));
        const std::vector<std::string> got = dump_rows(cache_);
        const std::vector<std::string> want = dump_rows(fresh);
        pathcache_fast_free(fresh);
        EXPECT_EQ(got, want);
        // The next fresh cache will hold one folder only, so this one has to go or the two dumps
        // would differ by it.
        pathcache_fast_removefolder(cache_, id);
    }
}

// Adding a folder again puts it behind every folder added before, whether
// its listing is kept or made anew: a name it shares is then answered from
// the other folder, and the copy's duplicate warning comes again once.
TEST_F(PathCache, AFolderAddedAgainGoesBehindTheOthers)
{
    kivtest::make_folder(at("one"));
    kivtest::make_folder(at("two"));
    kivtest::write_file(at("one/dup.txt"), "one");
    kivtest::write_file(at("one/only.txt"), "one");
    kivtest::write_file(at("two/dup.txt"), "two");
    const pathid one = register_path(at("one"));
    const pathid two = register_path(at("two"));
    ASSERT_EQ(pathcache_fast_addfolder(cache_, one), 0);
    ASSERT_EQ(pathcache_fast_addfolder(cache_, two), 0);
    {
        kivtest::PostRecorder recorder;
        EXPECT_EQ(lookup(cache_, "dup.txt").path, one);
        // One warning is two posts: the first names the file, the second gives the path of the
        // copy in use.
        EXPECT_EQ(recorder.texts().size(), 2u);
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The order starts as one, two. Round 0 adds one again, giving two, one, so two answers.
        // Round 1 adds two again, giving one, two, so one answers.
        const pathid again = round == 0 ? one : two;
        const pathid other = round == 0 ? two : one;
        ASSERT_EQ(pathcache_fast_addfolder(cache_, again), 0);
        kivtest::PostRecorder recorder;
        EXPECT_EQ(lookup(cache_, "dup.txt").path, other);
        EXPECT_EQ(lookup(cache_, "DUP.TXT").path, other);
        // Only folder one holds this name, so it answers from there whatever the order, and it
        // adds nothing to the two posts expected below.
        EXPECT_EQ(lookup(cache_, "only.txt").path, one);
        ASSERT_EQ(recorder.texts().size(), 2u) << "warned once for the copy now answering";
        EXPECT_NE(recorder.texts()[1].find(at(round == 0 ? "two" : "one")), std::string::npos);
    }
}

TEST_F(PathCache, TheFirstCopyAnswersEveryFormOfTheNameAndWarnsOnce)
{
    fileformat_init();
    for (const char *f : {"one", "two"})
        kivtest::make_folder(at(f));
    kivtest::write_file(at("one/Foo.kivpat"), "{}");
    kivtest::write_file(at("two/Foo.kivpat"), "{}");
    const pathid one = register_path(at("one"));
    const pathid two = register_path(at("two"));
    ASSERT_EQ(pathcache_fast_addfolder(cache_, one), 0);
    ASSERT_EQ(pathcache_fast_addfolder(cache_, two), 0);

    kivtest::PostRecorder recorder;
    const std::vector<filetype> patchers = {kiv::files::fourcc("JSON")};
    // The forms are the whole name in two spellings, the name without its extension plus a type
    // list, and the whole name with a type list. Each must come back in the spelling on disk.
    for (const auto &[name, types] : std::vector<std::pair<const char *, std::vector<filetype>>>{
             {"foo.kivpat", {}}, {"FOO.KIVPAT", {}}, {"foo", patchers}, {"Foo.kivpat", patchers}}) {
        const Found f = lookup(cache_, name, types);
        ASSERT_EQ(f.err, 0) << name;
        EXPECT_EQ(f.path, one) << name;
        EXPECT_EQ(f.name, "Foo.kivpat") << name;
        EXPECT_EQ(f.type, kiv::files::fourcc("JSON")) << name;
    }
    const auto texts = recorder.texts();
    ASSERT_EQ(texts.size(), 2u) << "the warning comes at the first look-up only";
    EXPECT_EQ(texts[0], "Warning: you have multiple files in your search path with the name Foo.kivpat");
    EXPECT_EQ(texts[1], "  using this file: " + at("one/Foo.kivpat"));
}

TEST_F(PathCache, ATypeListPrefersItsFirstTypeWhateverTheFolderOrder)
{
    fileformat_init();
    for (const char *f : {"one", "two"})
        kivtest::make_folder(at(f));
    kivtest::write_file(at("one/foo.kivpat"), "{}");
    kivtest::write_file(at("two/foo.txt"), "text");
    const pathid one = register_path(at("one"));
    const pathid two = register_path(at("two"));
    const filetype text = kiv::files::fourcc("TEXT"), json = kiv::files::fourcc("JSON");
    // With the order one, two, the file foo.kivpat is met first, yet {text, json} must still give
    // foo.txt; with two, one, the reverse holds for {json, text}. The order of types decides
    // before the order of folders.
    for (const auto &order : {std::vector<pathid>{one, two}, std::vector<pathid>{two, one}}) {
        pathcache_fast *cache = pathcache_fast_new();
        for (pathid p : order)
            ASSERT_EQ(pathcache_fast_addfolder(cache, p), 0);
        Found f = lookup(cache, "foo", {text, json});
        EXPECT_EQ(f.name, "foo.txt");
        EXPECT_EQ(f.type, text);
        f = lookup(cache, "foo", {json, text});
        EXPECT_EQ(f.name, "foo.kivpat");
        // Both files share the base name foo but neither has this type, so a matching base alone
        // is not enough.
        EXPECT_EQ(lookup(cache, "foo", {kiv::files::fourcc("JPEG")}).err, -1);
        pathcache_fast_free(cache);
    }
    // A file named exactly so wins at once, even over an earlier type.
    kivtest::write_file(at("two/foo"), "text");
    pathcache_fast *cache = pathcache_fast_new();
    ASSERT_EQ(pathcache_fast_addfolder(cache, one), 0);
    ASSERT_EQ(pathcache_fast_addfolder(cache, two), 0);
    // Everything else favours foo.kivpat: its type is first in the list and its folder was added
    // first. The exact name in folder two wins all the same.
    Found exact = lookup(cache, "foo", {json, text});
    EXPECT_EQ(exact.err, 0);
    EXPECT_EQ(exact.name, "foo");
    EXPECT_EQ(exact.path, two);
    pathcache_fast_free(cache);
}

TEST_F(PathCache, AFileGoneOnDiskIsNeverHandedOutAndLeavesTheTables)
{
    fileformat_init();
    kivtest::make_folder(at("one"));
    kivtest::write_file(at("one/gone.txt"), "x");
    kivtest::write_file(at("one/kept.txt"), "x");
    kivtest::write_file(at("one/lost.txt"), "x");
    const pathid one = register_path(at("one"));
    // Single files: no folder of theirs is watched, so the look-up is
    // what finds them gone.
    for (const char *name : {"gone.txt", "kept.txt", "lost.txt"})
        ASSERT_EQ(pathcache_fast_addfile(cache_, name, one, 0), 0);
    EXPECT_EQ(counts(cache_), "pathcache_fast_dump: 0 folders, 3 files, and 3 basenames\n");
    ASSERT_EQ(unlink(at("one/gone.txt").c_str()), 0);
    ASSERT_EQ(unlink(at("one/lost.txt").c_str()), 0);

    // By its whole name: the name leaves the file table, the entry stays.
    EXPECT_EQ(lookup(cache_, "gone.txt").err, -1);
    EXPECT_EQ(counts(cache_), "pathcache_fast_dump: 0 folders, 2 files, and 3 basenames\n");
    EXPECT_EQ(lookup(cache_, "gone.txt").err, -1);
    // This look-up goes by base name and type instead of by the whole name, and it too must check
    // the disk before it hands out a file.
    EXPECT_EQ(lookup(cache_, "lost", {kiv::files::fourcc("TEXT")}).err, -1);
    EXPECT_EQ(lookup(cache_, "kept", {kiv::files::fourcc("TEXT")}).name, "kept.txt");
    // Made again, the file is handed out again.
    kivtest::write_file(at("one/lost.txt"), "x");
    // No add call comes in between, so the entry must have outlived the failed look-up above.
    EXPECT_EQ(lookup(cache_, "lost", {kiv::files::fourcc("TEXT")}).name, "lost.txt");
}

TEST_F(PathCache, AFolderFileDeletedIsForgottenAtTheNextLookUp)
{
    fileformat_init();
    kivtest::make_folder(at("one"));
    kivtest::write_file(at("one/gone.txt"), "x");
    kivtest::write_file(at("one/kept.txt"), "x");
    const pathid one = register_path(at("one"));
    ASSERT_EQ(pathcache_fast_addfolder(cache_, one), 0);
    ASSERT_EQ(unlink(at("one/gone.txt").c_str()), 0);
    kivtest::write_file(at("one/made.txt"), "x");
    // No poll is run in this test, so the look-up itself has to notice that the folder changed.
    EXPECT_EQ(lookup(cache_, "gone", {kiv::files::fourcc("TEXT")}).err, -1);
    EXPECT_EQ(lookup(cache_, "made.txt").path, one) << "before the watcher settles";
    // Two files were listed, gone.txt left and made.txt came in, so the count is two again.
    EXPECT_EQ(counts(cache_), "pathcache_fast_dump: 1 folders, 2 files, and 2 basenames\n");
}

TEST_F(PathCache, NamesBeginningWithADotAreNeverCached)
{
    kivtest::make_folder(at("one"));
    kivtest::write_file(at("one/.hidden.txt"), "x");
    kivtest::write_file(at("one/shown.txt"), "x");
    const pathid one = register_path(at("one"));
    ASSERT_EQ(pathcache_fast_addfolder(cache_, one), 0);
    // Adding the file by name is refused although it exists on disk, so the rule holds for single
    // files as well as for folder listings.
    EXPECT_EQ(pathcache_fast_addfile(cache_, ".hidden.txt", one, 0), -1);
    EXPECT_EQ(lookup(cache_, ".hidden.txt").err, -1);
    EXPECT_EQ(counts(cache_), "pathcache_fast_dump: 1 folders, 1 files, and 1 basenames\n");
}

TEST_F(PathCache, RemovingACopyFromAnotherFolderOnlyClearsTheDuplicateMark)
{
    for (const char *f : {"one", "two"})
        kivtest::make_folder(at(f));
    for (const char *f : {"one/foo.txt", "two/foo.txt", "one/bar.txt", "two/bar.txt"})
        kivtest::write_file(at(f), "x");
    const pathid one = register_path(at("one"));
    const pathid two = register_path(at("two"));
    for (const char *name : {"foo.txt", "bar.txt"}) {
        ASSERT_EQ(pathcache_fast_addfile(cache_, name, one, 0), 0);
        ASSERT_EQ(pathcache_fast_addfile(cache_, name, two, 0), 0);
    }

    // The first copy, from folder one, keeps answering. With the second gone the name is no longer
    // a duplicate, so the look-up below must post nothing.
    EXPECT_EQ(pathcache_fast_removefileinfolder(cache_, "foo.txt", two), 0);
    {
        kivtest::PostRecorder recorder;
        EXPECT_EQ(lookup(cache_, "foo.txt").path, one);
        EXPECT_TRUE(recorder.texts().empty()) << "no duplicate left to warn about";
    }
    EXPECT_EQ(pathcache_fast_removefileinfolder(cache_, "nothing.txt", one), -1);

    // The entry of that folder goes; the next copy of the name answers.
    ASSERT_EQ(pathcache_fast_removefileinfolder(cache_, "BAR.TXT", one), 0);
    EXPECT_EQ(lookup(cache_, "bar.txt").path, two);
    pathcache_fast_removefile(cache_, "bar.txt");
    EXPECT_EQ(lookup(cache_, "bar.txt").err, -1);
    // With 0 for the folder the entry is removed without naming where it came from; here the copy
    // left is the one from folder one.
    ASSERT_EQ(pathcache_fast_removefileinfolder(cache_, "foo.txt", 0), 0);
    EXPECT_EQ(counts(cache_), "pathcache_fast_dump: 0 folders, 0 files, and 0 basenames\n");
}

TEST_F(PathCache, FoldersAndFilesComeAndGoInALoopWithoutLeaks)
{
    for (const char *f : {"one", "two"})
        kivtest::make_folder(at(f));
    for (int i = 0; i < 5; ++i) {
        kivtest::write_file(at("one/f" + std::to_string(i) + ".txt"), "x");
        kivtest::write_file(at("two/f" + std::to_string(i) + ".txt"), "x");
    }
    const pathid one = register_path(at("one"));
    const pathid two = register_path(at("two"));
    // Folder one is dropped only in odd rounds, so odd rounds begin with it still cached and even
    // rounds without it. Round 19 is odd, so it is already gone when the loop ends.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(pathcache_fast_addfolder(cache_, one), 0);
        ASSERT_EQ(pathcache_fast_addfile(cache_, "f1.txt", two, 0), 0);
        ASSERT_EQ(pathcache_fast_addfolder(cache_, two), 0);
        // This moves folder one behind the other two copies of f1.txt. The order is then the
        // single file, folder two, folder one, and the removals below peel them off in that order.
        ASSERT_EQ(pathcache_fast_addfolder(cache_, one), 0) << "added again, replaced";
        EXPECT_EQ(lookup(cache_, "f1.txt").path, two) << "the single file came first";
        pathcache_fast_removefile(cache_, "f1.txt");
        EXPECT_EQ(lookup(cache_, "f1.txt").path, two) << "then the folder two copy";
        pathcache_fast_removefolder(cache_, two);
        EXPECT_EQ(lookup(cache_, "f1.txt").path, one);
        if (round % 2)
            pathcache_fast_removefolder(cache_, one);
        // The result is not checked because it depends on the round: in even rounds folder one
        // still supplies the name, in odd rounds no copy is left. A later add of the folder brings
        // the file back.
        pathcache_fast_removefileinfolder(cache_, "f2.txt", 0);
    }
    pathcache_fast_removefolder(cache_, one);
    EXPECT_EQ(counts(cache_), "pathcache_fast_dump: 0 folders, 0 files, and 0 basenames\n");
    // What is left at the end is freed with the cache (LeakSanitizer).
    ASSERT_EQ(pathcache_fast_addfolder(cache_, one), 0);
    ASSERT_EQ(pathcache_fast_addfile(cache_, "f3.txt", two, 0), 0);
}

TEST_F(PathCache, AFileMadeOnDiskIsFoundOnceTheWatcherSettles)
{
    kivtest::make_folder(at("one"));
    kivtest::make_folder(at("two"));
    kivtest::write_file(at("two/late.txt"), "x");
    const pathid one = register_path(at("one"));
    const pathid two = register_path(at("two"));
    ASSERT_EQ(pathcache_fast_addfolder(cache_, one), 0);
    ASSERT_EQ(pathcache_fast_addfolder(cache_, two), 0);
    std::vector<pathid> told;
    // The callback is a plain function pointer, so the lambda cannot capture anything; the vector
    // reaches it through the data pointer.
    pathcache_fast_setfolderchangedcallback(
        cache_, [](void *data, pathid p) { static_cast<std::vector<pathid> *>(data)->push_back(p); },
        &told);
    EXPECT_EQ(lookup(cache_, "late.txt").path, two);

    // The files are made while the cache is in use and folder one is already watched, so the
    // settled check is what reports the change.
    kivtest::write_file(at("one/late.txt"), "x");
    kivtest::write_file(at("one/new.txt"), "x");
    t_filewatcher *watcher = kiv::files::pathcache_fast_folderwatcher(cache_, one);
    ASSERT_NE(watcher, nullptr);
    // The writes may reach the watcher as more than one burst, the first
    // check finding nothing new yet.
    ASSERT_TRUE(settle(watcher));
    for (int i = 0; i < 20 && told.empty(); ++i)
        settle(watcher);
    ASSERT_FALSE(told.empty());
    // Several reports may come, but each must name folder one, as nothing in folder two has
    // changed.
    EXPECT_EQ(std::count(told.begin(), told.end(), one), std::ptrdiff_t(told.size()));
    EXPECT_EQ(lookup(cache_, "new.txt").path, one);
    // Listed again, the first folder keeps its place ahead of the second.
    EXPECT_EQ(lookup(cache_, "late.txt").path, one);
}

TEST_F(PathCache, AFolderDroppedByItsOwnChangeReportIsFreedSafely)
{
    kivtest::make_folder(at("one"));
    kivtest::write_file(at("one/a.txt"), "x");
    const pathid one = register_path(at("one"));
    ASSERT_EQ(pathcache_fast_addfolder(cache_, one), 0);
    // As the search path does when a watched folder is deleted.
    pathcache_fast_setfolderchangedcallback(
        cache_,
        [](void *cache, pathid p) {
            // This runs inside the watcher's own check and removes the folder that the watcher
            // belongs to, so the removal has to cope with a check still under way.
            pathcache_fast_removefolder(static_cast<pathcache_fast *>(cache), p);
        },
        cache_);
    t_filewatcher *watcher = kiv::files::pathcache_fast_folderwatcher(cache_, one);
    ASSERT_NE(watcher, nullptr);
    ASSERT_EQ(unlink(at("one/a.txt").c_str()), 0);
    // The condition asks the cache and not the watcher, since the watcher may be gone as soon as
    // the check has run.
    ASSERT_TRUE(settle(watcher, [&] { return !pathcache_fast_containsfolder(cache_, one); }));
    EXPECT_EQ(pathcache_fast_containsfolder(cache_, one), 0);
    EXPECT_EQ(lookup(cache_, "a.txt").err, -1);
}

TEST_F(PathCache, GetpathsListsTheCachedFolders)
{
    kivtest::make_folder(at("one"));
    const pathid one = register_path(at("one"));
    kivtest::make_folder(at("missing"));
    // The id is taken while the folder still exists. After the folder is deleted the id remains,
    // but adding it fails and it must not appear in the list.
    const pathid missing = register_path(at("missing"));
    ASSERT_EQ(rmdir(at("missing").c_str()), 0);
    ASSERT_EQ(pathcache_fast_addfolder(cache_, one), 0);
    EXPECT_EQ(pathcache_fast_addfolder(cache_, missing), -1);
    using getpaths_fn = _linklist *(*)(pathcache_fast *);
    // The method is found by its name on the cache object and has to be cast back to its real
    // signature before it is called.
    method m = zgetfn(reinterpret_cast<object *>(cache_), gensym("getpaths"));
    ASSERT_NE(m, nullptr);
    _linklist *list = kiv::fn_cast<getpaths_fn>(m)(cache_);
    ASSERT_EQ(linklist_getsize(list), 1);
    // Each slot of the list holds the path id itself in the place of a pointer, so the items are
    // compared as integers and there is nothing behind them to free.
    EXPECT_EQ(intptr_t(linklist_getindex(list, 0)), intptr_t(one));
    linklist_chuck(list);
}

} // namespace

namespace {

using kiv::files::fourcc;

struct Answer {
    short err;
    std::string name;
    pathid vol;
    filetype type;
    // Compares every field, so two answers are alike only if the error, the name, the folder and
    // the type all agree.
    bool operator==(const Answer &) const = default;
};

Answer locate(const char *name, const std::vector<filetype> &types)
{
    char buffer[KIV_PATH_BUFSIZE];
    strncpy_zero(buffer, name, KIV_PATH_BUFSIZE);
    pathid vol = 0;
    filetype type = 0;
    const short err = locatefile_extended(buffer, &vol, &type, types.data(), short(types.size()));
    // After a failure the folder and type are set to 0, so leftovers from the call do not count as
    // a difference. The name is kept as the call left it and is compared even then.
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
    // The list takes in whole names, base names with types, a name found in both folders, a
    // subfolder's name and a name with a dot in front. The last must be found even with the cache
    // on, though the cache does not hold such names.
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
    // With the former cache set aside, the one found after path_buildcache is newly made, and the
    // test may free it without touching saved.
    path_setfastcache(nullptr);
    path_buildcache();
    pathcache_fast *built = path_getfastcache();
    ASSERT_NE(built, nullptr);
    std::vector<Answer> on;
    for (const auto &c : cases)
        on.push_back(locate(c.name, c.types));
    // The cache is detached before it is freed, so no look-up can reach it; the second pass then
    // runs with no cache at all.
    path_setfastcache(nullptr);
    pathcache_fast_free(built);
    std::vector<Answer> off;
    for (const auto &c : cases)
        off.push_back(locate(c.name, c.types));
    path_setfastcache(saved);
    path_removepath(search);

    for (size_t i = 0; i < std::size(cases); ++i) {
        // The fixed error comes first because two passes that fail in the same way would still
        // compare equal below.
        EXPECT_EQ(on[i].err, cases[i].err) << cases[i].name << " " << i;
        EXPECT_EQ(on[i], off[i]) << cases[i].name << " " << i << ": on " << on[i].name << " "
                                 << on[i].vol << ", off " << off[i].name << " " << off[i].vol;
    }
}

} // namespace
