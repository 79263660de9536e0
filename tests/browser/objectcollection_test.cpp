// Object-text collections: the lists a namespace and kind keep, their cap,
// one save per change, restoring from a real simple-preferences file in a
// second run of this program, stored keys without "|", and, under a
// display, the text typed into a real object box.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "browser/collections/objectcollection.h"
#include "files/preferences.h"
#include "kernel/qelem.h"
#include "kernel/sched.h"
#include "kiv.h"
#include "platform/linuxfs.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

namespace {

// gensym gives one pointer for one spelling, so the tests below can compare symbols with EXPECT_EQ
// on the pointers.
symbol *S(const char *s)
{
    return gensym(s);
}

// Runs the main thread's queue until it is empty (bounded).
void drain()
{
    // The bound keeps work that queues itself again from hanging the test. When it runs out, drain
    // returns without a failure, and the expectation that follows has to show it.
    for (int i = 0; i < 1000; i++) {
        // The count is read by a call that takes no lock itself, so the critical section is held
        // around it. It is left again before sched_dequeue, so queued functions don't run inside
        // it.
        qelem_critical_enter();
        const long left = qelem_queue_count_nolock(1);
        qelem_critical_exit();
        if (left == 0)
            return;
        sched_dequeue();
    }
}

std::vector<std::string> texts(const char *first, const char *second, const char *list)
{
    long count = 0;
    symbol **t = nullptr;
    // The call hands over an array that this helper must free. The names are copied into strings
    // first, so the result doesn't depend on the array.
    objectcollection_gettexts(S(first), S(second), S(list), &count, &t);
    std::vector<std::string> out;
    for (long i = 0; i < count; i++)
        out.emplace_back(t[i]->name);
    sysmem_freeptr(t);
    return out;
}

_dictionary *prefs()
{
    // Called on each access, so a test can ask for the preferences without relying on an earlier
    // test having set them up.
    simpleprefs_init();
    return reinterpret_cast<_dictionary *>(simpleprefs_dictionary());
}

// The saved lists of a key, as "list: a, b" lines; "" when not saved.
std::string saved(const char *key)
{
    object *all = nullptr, *lists = nullptr;
    // The order matters: the key's lists are looked up in "all", which is set only when the first
    // lookup succeeds. A missing "objectcollection" entry and a missing key both give "", so
    // callers can't tell them apart.
    if (dictionary_getdictionary(prefs(), S("objectcollection"), &all) != 0 ||
        dictionary_getdictionary(reinterpret_cast<_dictionary *>(all), S(key), &lists) != 0)
        return "";
    auto *d = reinterpret_cast<_dictionary *>(lists);
    long count = 0;
    symbol **names = nullptr;
    std::string out;
    // Ordered keys keep the text the same from run to run, which the exact string comparisons in
    // the tests need.
    dictionary_getkeys_ordered(d, &count, &names);
    for (long i = 0; i < count; i++) {
        atom_long n = 0;
        atom *av = nullptr;
        dictionary_getatoms(d, names[i], &n, &av);
        out += std::string(names[i]->name) + ":";
        // The separator is a space before the first text and a comma before later ones, so
        // "recent" holding a and b becomes "recent: a, b".
        for (atom_long j = 0; j < n; j++)
            out += std::string(j ? ", " : " ") + atom_getsym(av + j)->name;
        out += "\n";
    }
    // The key array goes back through the dictionary it came from, once the last name has been
    // read.
    dictionary_freekeys(d, count, names);
    return out;
}

TEST(ObjectCollectionTest, TheFirstTextMakesTheCollectionItsListAndOneSavedEntry)
{
    ASSERT_NE(prefs(), nullptr);
    // Shows that the entry found later comes from this test and not from preferences that were
    // already there.
    ASSERT_EQ(saved("kivtest_first|newobj"), "");
    objectcollection_addtext(S("kivtest_first"), S("newobj"), S("recent"), "+ 5");
    EXPECT_EQ(texts("kivtest_first", "newobj", "recent"), std::vector<std::string>{"+ 5"});
    EXPECT_EQ(saved("kivtest_first|newobj"), "") << "saved by the queue, not at once";
    drain();
    EXPECT_EQ(saved("kivtest_first|newobj"), "recent: + 5\n");
    // One drain is enough for the entry to be in the preferences dictionary. The file is looked at
    // only after this second one.
    drain();
    // SIMPLEPREFERENCES_FILE is joined to "/kiv/" as adjacent literals, so it must stay a string
    // literal. XDG_CONFIG_HOME must be set, because a std::string can't be built from a null
    // pointer.
    const std::string file = std::string(std::getenv("XDG_CONFIG_HOME")) + "/kiv/" SIMPLEPREFERENCES_FILE;
    EXPECT_NE(kivtest::read_file(file).find("kivtest_first|newobj"), std::string::npos)
        << "the simple preferences wrote their file";
}

TEST(ObjectCollectionTest, TheSameTextTwiceIsKeptOnceAndSavedOnce)
{
    ASSERT_NE(prefs(), nullptr);
    objectcollection_addtext(S("kivtest_twice"), S("newobj"), S("recent"), "metro 100");
    objectcollection_addtext(S("kivtest_twice"), S("newobj"), S("recent"), "print");
    drain();
    ASSERT_EQ(saved("kivtest_twice|newobj"), "recent: metro 100, print\n");
    // Take the saved entry away: a save would put it back.
    dictionary_deleteentry(prefs(), S("objectcollection"));
    // This text is already first in the list. Adding it again must neither move it behind "print"
    // nor queue a save.
    objectcollection_addtext(S("kivtest_twice"), S("newobj"), S("recent"), "metro 100");
    drain();
    EXPECT_EQ(saved("kivtest_twice|newobj"), "") << "nothing changed, nothing saved";
    EXPECT_EQ(texts("kivtest_twice", "newobj", "recent"), (std::vector<std::string>{"metro 100", "print"}))
        << "the repeated text keeps its place";
    // The deletion above took the saved lists of every key, not just this one's, so the entry is
    // written again before other tests run.
    objectcollection_save();
}

TEST(ObjectCollectionTest, TheTwentyFirstTextDropsTheOldestAndOtherListsHaveNoCap)
{
    // Holds t1 to t20: 21 texts go in, the cap is 20, and t0 is the one that falls out. The
    // comparison checks the order as well.
    std::vector<std::string> want;
    for (int i = 0; i < 21; i++) {
        const std::string t = "t" + std::to_string(i);
        objectcollection_addtext(S("kivtest_cap"), S("newobj"), S("recent"), t.c_str());
        objectcollection_addtext(S("kivtest_cap"), S("newobj"), S("favorite"), t.c_str());
        if (i >= 1)
            want.push_back(t);
    }
    EXPECT_EQ(texts("kivtest_cap", "newobj", "recent"), want);
    EXPECT_EQ(texts("kivtest_cap", "newobj", "favorite").size(), 21u);
    // Runs the save these additions queued, so that it doesn't fire in the middle of a later test.
    drain();
}

TEST(ObjectCollectionTest, AnEmptyTextIsNeverStored)
{
    objectcollection_addtext(S("kivtest_empty"), S("newobj"), S("recent"), "");
    objectcollection_addtext(S("kivtest_empty"), S("newobj"), S("recent"), nullptr);
    EXPECT_TRUE(texts("kivtest_empty", "newobj", "recent").empty());
    // A different second name gives a collection of its own, whose "recent" list has not been
    // started by the calls above.
    t_objectcollection *x = objectcollection_lookup(S("kivtest_empty"), S("other"));
    ASSERT_NE(x, nullptr);
    // The result tells whether the list changed: 0 for an empty text, 1 for a new one, 0 again for
    // a repeat.
    EXPECT_EQ(objectcollection_append_limited(x, S("recent"), S("")), 0) << "not even as a new list's first";
    EXPECT_EQ(objectcollection_append_limited(x, S("recent"), S("a")), 1);
    EXPECT_EQ(objectcollection_append_limited(x, S("recent"), S("a")), 0);
    EXPECT_EQ(texts("kivtest_empty", "other", "recent"), std::vector<std::string>{"a"});
    drain();
}

TEST(ObjectCollectionTest, KeysSplitAtTheirFirstBarAndAKeyWithoutOneMakesNothing)
{
    // "unset" is a marker: it shows whether parsekey wrote to its outputs or left them alone.
    symbol *first = S("unset"), *second = S("unset");
    EXPECT_EQ(objectcollection_parsekey(S("box|newobj|x"), &first, &second), 0);
    EXPECT_EQ(first, S("box"));
    EXPECT_EQ(second, S("newobj|x"));
    // The successful call above has filled both, so the marker is set again. Without this the
    // check for untouched outputs would see "box".
    first = second = S("unset");
    EXPECT_EQ(objectcollection_parsekey(S("nobar"), &first, &second), -1);
    EXPECT_EQ(first, S("unset"));
    // A long key is read whole, not cut at 255 characters.
    const std::string ns(300, 'n');
    EXPECT_EQ(objectcollection_parsekey(S((ns + "|k").c_str()), &first, &second), 0);
    EXPECT_EQ(std::string(first->name), ns);

    // Stored: one good key and one without "|".
    _dictionary *all = dictionary_new();
    // Both keys get the same lists, so the missing bar is the only difference. The bad key is
    // appended first, so a restore that gave up there would lose the good one too.
    for (const char *key : {"nobar", "kivtest_restored|newobj"}) {
        _dictionary *lists = dictionary_new();
        atom av[2];
        atom_setsym(av, S("x"));
        atom_setsym(av + 1, S("y"));
        dictionary_appendatoms(lists, S("recent"), 2, av);
        // From here the lists belong to the outer dictionary, and later that one to the
        // preferences. The test frees neither.
        dictionary_appenddictionary(all, S(key), reinterpret_cast<object *>(lists));
    }
    // Removes what earlier tests saved, so that the restore sees exactly the two keys built above.
    dictionary_deleteentry(prefs(), S("objectcollection"));
    dictionary_appenddictionary(prefs(), S("objectcollection"), reinterpret_cast<object *>(all));
    // Made just before the restore, so the count below leaves out earlier messages. Two stored
    // keys must give one message.
    kivtest::PostRecorder posts;
    objectcollection_restore();
    EXPECT_EQ(posts.texts().size(), 1u);
    EXPECT_EQ(texts("kivtest_restored", "newobj", "recent"), (std::vector<std::string>{"x", "y"}));
    // Saving writes from the collections in memory. The good key comes back from there, while
    // "nobar" has no collection and so drops out of the saved entry.
    objectcollection_save();
    EXPECT_EQ(saved("nobar"), "") << "no collection was made of it";
    EXPECT_EQ(saved("kivtest_restored|newobj"), "recent: x, y\n");
}

// ------------------------------------------------------ across a restart

// The second program's stages, run only when the first sets the
// variables: "write" fills lists and leaves the simple-preferences file in
// the folder; "read" starts from that file and writes what it restored.
TEST(ObjectCollectionRestartTest, DISABLED_Stage)
{
    const char *stage = std::getenv("KIV_OBJCOLL_STAGE");
    const char *dir = std::getenv("KIV_OBJCOLL_DIR");
    // Must come before the strings below are built from these pointers. It also fails the stage
    // when someone runs it by hand without the variables.
    ASSERT_TRUE(stage && dir);
    const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/kiv";
    const std::string mine = config + "/" SIMPLEPREFERENCES_FILE;
    const std::string kept = std::string(dir) + "/" SIMPLEPREFERENCES_FILE;
    if (std::string(stage) == "write") {
        simpleprefs_init();
        objectcollection_initclass();
        // Two more than the cap, so r0 and r1 drop out and r2 to r21 are what the second run
        // should find.
        for (int i = 0; i < 22; i++)
            objectcollection_addtext(S("box"), S("newobj"), S("recent"), ("r" + std::to_string(i)).c_str());
        // Deliberately not in alphabetical order: a list that came back sorted would differ from
        // the expected text.
        for (const char *t : {"zeta", "alpha", "mid"})
            objectcollection_addtext(S("box"), S("newobj"), S("favorite"), t);
        objectcollection_addtext(S("kivtest_other"), S("toggle"), S("recent"), "toggle @size 3");
        // Two drains, as in the first test: the file must be written before it is copied below.
        drain();
        drain();
        std::ifstream in(mine, std::ios::binary);
        std::ofstream out(kept, std::ios::binary);
        out << in.rdbuf();
        return;
    }
    // An output stream creates a file but not its folders, so the folder has to exist before the
    // copy.
    kiv::platform::make_folders(config, 0700);
    {
        // The inner block closes both streams at its end. The copy is then fully on disk before
        // simpleprefs_init reads it.
        std::ifstream in(kept, std::ios::binary);
        std::ofstream out(mine, std::ios::binary);
        out << in.rdbuf();
    }
    // No restore is called by name here, so the lists must come back through these two calls
    // alone. The preferences come first, since the collections are read from them.
    simpleprefs_init();
    objectcollection_initclass();
    std::ofstream out(std::string(dir) + "/restored.txt");
    const std::tuple<const char *, const char *, const char *> lists[] = {
        {"box", "newobj", "recent"}, {"box", "newobj", "favorite"}, {"kivtest_other", "toggle", "recent"}};
    for (const auto &[first, second, list] : lists) {
        out << first << "|" << second << " " << list << ":";
        for (const std::string &t : texts(first, second, list))
            out << " " << t;
        out << "\n";
    }
}

TEST(ObjectCollectionRestartTest, ListsComeBackInTheirOrderAfterARestart)
{
    // A writable array and not a literal, because mkdtemp replaces the X letters in place.
    char dir[] = "/tmp/kivobjcollXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // readlink adds no terminating zero. The zeroed buffer and the length of one less than its
    // size supply it.
    char self[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The order is fixed: "read" starts from the file that "write" leaves in the folder.
    for (const char *stage : {"write", "read"}) {
        const std::string log = std::string(dir) + "/" + stage + ".log";
        // The program runs itself again, narrowed to the one disabled test, so each stage starts
        // with empty memory. The output goes to a log that is shown if the stage fails.
        const std::string cmd = std::string("KIV_OBJCOLL_STAGE=") + stage + " KIV_OBJCOLL_DIR=" + dir + " '" +
                                self + "' --gtest_also_run_disabled_tests --gtest_brief=1 "
                                "--gtest_filter=ObjectCollectionRestartTest.DISABLED_Stage >" + log + " 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << stage << "\n" << kivtest::read_file(log);
    }
    std::string want = "box|newobj recent:";
    for (int i = 2; i < 22; i++)
        want += " r" + std::to_string(i);
    want += "\nbox|newobj favorite: zeta alpha mid\nkivtest_other|toggle recent: toggle @size 3\n";
    EXPECT_EQ(kivtest::read_file(std::string(dir) + "/restored.txt"), want);
    kiv::platform::remove_tree(dir);
}

} // namespace
