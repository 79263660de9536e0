// User history: recency order and replacement, searching for completion,
// and the history file written to the (sandboxed) preferences folder and
// read back as a new process would.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/userhistory.h"
#include "data/userhistory_internal.h"
#include "kernel/hooks.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

namespace {

// The path is asked from the kernel's hooks, so the kernel must have been started before this is
// called. A failed lookup is recorded as a test failure, but the function still returns.
std::string history_file()
{
    short folder = 0;
    EXPECT_EQ(g_kiv_hooks.preferences_path("", 1, &folder), 0);
    char path[2048];
    EXPECT_EQ(g_kiv_hooks.path_toabsolutesystempath(folder, USERHISTORY_FILENAME, path), 0);
    return path;
}

struct Found {
    std::string text;
    int64_t date;
};

std::vector<Found> search(const char *cls, const char *text)
{
    // The count starts at -1 so that a search that never sets it fails the check at the end.
    long count = -1;
    historyentry *records = nullptr;
    userhistory_search(gensym(cls), text, &count, &records);
    std::vector<Found> out;
    for (long i = 0; i < count; ++i)
        out.push_back({records[i].text->name, records[i].date});
    // The array belongs to the caller. The names and dates have been copied into out before it is
    // freed, and with a count of 0 there is nothing to free.
    if (count > 0)
        sysmem_freeptr(records);
    EXPECT_GE(count, 0);
    return out;
}

// The class is always "newobj" and the kind "object". An empty other text stands for none.
void add(const char *text, const char *other = "")
{
    userhistory_add(gensym("newobj"), gensym(text), gensym("object"), gensym(other));
}

// Each test starts as a fresh process with no history file.
class UserHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The kernel comes first because history_file() needs its hooks. The old file is removed
        // before the test's first search, which would otherwise read it back.
        kivtest::start_kernel();
        std::remove(history_file().c_str());
        kiv::userhistory_reset();
    }
    void TearDown() override
    {
        kiv::userhistory_reset();
        std::remove(history_file().c_str());
    }
};

TEST_F(UserHistory, ATextEnteredAgainMovesToTheFront)
{
    add("metro");
    add("line");
    add("metro");
    const auto all = search("newobj", "");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].text, "metro");
    EXPECT_EQ(all[1].text, "line");
    // Dates are a counter, not a clock: the three calls get 1, 2 and 3. The second "metro"
    // replaces the first and takes 3, while "line" keeps 2.
    EXPECT_GT(all[0].date, all[1].date);
    EXPECT_EQ(all[0].date, 3);
}

TEST_F(UserHistory, SearchFindsTextsContainingWhatWasTyped)
{
    add("metro");
    add("line");
    add("metro");
    const auto found = search("newobj", "et");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, "metro");
    EXPECT_TRUE(search("newobj", "zzz").empty());
    EXPECT_TRUE(search("newobj", "ET").empty());   // case matters
    EXPECT_TRUE(search("message", "").empty());    // a class never used
}

TEST_F(UserHistory, SavedHistoryComesBackInANewProcessWithFreshDates)
{
    add("first");
    add("second", "from the palette");
    add("third");
    userhistory_save();
    const std::string json = kivtest::read_file(history_file());
    EXPECT_NE(json.find("\"newobj\""), std::string::npos);
    // Only the entry with another text carries the key.
    size_t count = 0;
    // The search goes on one character after each hit, so every occurrence of the key is counted.
    for (size_t at = json.find("\"othertext\""); at != std::string::npos;
         at = json.find("\"othertext\"", at + 1))
        ++count;
    EXPECT_EQ(count, 1u);
    EXPECT_NE(json.find("from the palette"), std::string::npos);

    // After the reset the first search reads the file back by itself, with no call to
    // userhistory_init(). The dates are numbered anew from 1 for the oldest.
    kiv::userhistory_reset();
    const auto restored = search("newobj", "");
    ASSERT_EQ(restored.size(), 3u);
    EXPECT_EQ(restored[0].text, "third");
    EXPECT_EQ(restored[0].date, 3);
    EXPECT_EQ(restored[1].text, "second");
    EXPECT_EQ(restored[1].date, 2);
    EXPECT_EQ(restored[2].text, "first");
    EXPECT_EQ(restored[2].date, 1);

    // The helper above copies only text and date, so the other text and the kind are checked on
    // the raw record, which is freed here.
    long n = 0;
    historyentry *records = nullptr;
    userhistory_search(gensym("newobj"), "second", &n, &records);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(records[0].othertext, gensym("from the palette"));
    EXPECT_EQ(records[0].kind, gensym("object"));
    sysmem_freeptr(records);

    // New entries carry on from the restored dates: three were restored, so this one gets 4.
    add("fourth");
    EXPECT_EQ(search("newobj", "fourth").at(0).date, 4);
}

TEST_F(UserHistory, NothingRecordedWritesNoFile)
{
    // Saving an empty history must not create a file, neither before nor after an attempt to
    // restore one.
    userhistory_save();
    EXPECT_FALSE(std::ifstream(history_file()).good());
    userhistory_init();   // restores nothing: there is no file
    userhistory_save();
    EXPECT_FALSE(std::ifstream(history_file()).good());
}

TEST_F(UserHistory, AnUnreadableFileLeavesTheHistoryEmpty)
{
    {
        std::ofstream out(history_file());
        out << "{ this is not json";
    }
    kivtest::PostRecorder rec;   // the reader reports the file to the log
    EXPECT_TRUE(search("newobj", "").empty());
    // Nothing was taken from the broken file, so the dates start at 1 as in a new history.
    add("metro");
    EXPECT_EQ(search("newobj", "").at(0).date, 1);
}

} // namespace
