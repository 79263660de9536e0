// The symbol table: hashing, static and dynamic lookups, concurrent making,
// context names, long texts and dollar symbols.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/atom.h"
#include "kernel/symbol.h"
#include "support/kernel_fixture.h"

namespace {

// A name no other test makes, so that each test sees its own new symbols.
std::string fresh(const std::string &stem)
{
    // One counter serves all stems, so a stem used twice still gives two names. "symtest." is
    // itself 8 characters long, so rawhash, which looks no further, gives every name made here the
    // same value.
    static std::atomic<int> counter{0};
    return "symtest." + stem + "." + std::to_string(counter++);
}

// symtab_total posts a line as well as returning the count. The recorder lives just for this call
// and takes that line, so it does not reach a recorder of the calling test.
long long total_quietly()
{
    kivtest::PostRecorder recorder;
    return symtab_total();
}

// The static symbols are stored one after the other, ending with the empty
// symbol.
const symbol *first_static()
{
    // ps_ is the empty symbol, the last element, so stepping back by the count less one lands on
    // element 0. LayoutAndLookup checks this against the first name.
    return ps_ - (SYMBOL_STATIC_COUNT - 1);
}

TEST(SymbolRawhash, PinnedValues)
{
    struct Case {
        const char *text;
        uint64_t hash;
    };
    const Case cases[] = {
        {"", 1},
        {"a", 9506},
        {"ab", 941192},
        {"bang", 10770455899ULL},
        // only the first 8 characters count
        {"abcdefgh", 1028375404678900824ULL},
        {"abcdefghij", 1028375404678900824ULL},
        // 8 characters: "obj:" names this short are hashed from the start
        {"obj:abcd", 710528818693498300ULL},
        // longer "obj:" names are hashed on their last 8 characters
        {"obj:nobox:foo12", 268999590715414350ULL},
        {"ox:foo12", 268999590715414350ULL},
        // bytes above 127 count as negative
        {"\xC3", 3660},
        {"\xC3\xA9t\xC3\xA9", 18446743882417040638ULL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rawhash(c.text), c.hash) << '"' << c.text << '"';
    // The static slot is the hash modulo the slot count: 9506 - 4 * 1973 = 1614, with the 1973
    // that symtab_total posts further down.
    EXPECT_EQ(rawhash("a") % SYMBOL_STATIC_SLOTS, 1614u);
}

TEST(SymbolStatic, LayoutAndLookup)
{
    const symbol *st = first_static();
    EXPECT_STREQ(st[0].name, "kiv");
    const char *const tail[] = {"a", "b", "c", "d", "e", "f", ""};
    // The last seven elements are the six port names and then the empty symbol. With i = 6 the
    // index is the count less one, the place first_static counts back from.
    for (int i = 0; i < 7; i++)
        EXPECT_STREQ(st[SYMBOL_STATIC_COUNT - 7 + i].name, tail[i]);
    // Stops at 6, not 7: the port pointers cover "a" to "f" and leave out the empty symbol.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(g_kiv_ports[i], &st[SYMBOL_STATIC_COUNT - 7 + i]);

    // Taken before the loop, so any static name that gensym failed to find, and made anew, would
    // show as a higher total after it.
    const long long before = total_quietly();
    std::set<std::string> texts;
    for (int i = 0; i < SYMBOL_STATIC_COUNT; i++) {
        EXPECT_TRUE(texts.insert(st[i].name).second) << "listed twice: " << st[i].name;
        EXPECT_EQ(gensym(st[i].name), &st[i]) << st[i].name;
        // No bucket is negative, so a write to this variable would be noticed.
        long bucket = -7;
        EXPECT_EQ(lookupsym(st[i].name, &bucket), &st[i]) << st[i].name;
        EXPECT_EQ(bucket, -7) << "a hit leaves the bucket alone";
    }
    EXPECT_EQ(total_quietly(), before) << "static names never make symbols";
}

TEST(SymbolStatic, NamedPointers)
{
    struct Case {
        symbol *sym;
        const char *text;
    };
    const Case cases[] = {
        {ps_int, "int"},         {ps_bang, "bang"},         {ps_float, "float"},
        {ps_list, "list"},       {ps_set, "set"},           {ps_in1, "in1"},
        {ps_in2, "in2"},         {ps_ft1, "ft1"},           {ps_ft2, "ft2"},
        {ps_assist, "assist"},   {ps_anything, "anything"}, {ps_dblclick, "dblclick"},
        {ps_click, "click"},     {ps_enable, "enable"},     {ps_update, "update"},
        {ps_, ""},               {ps_symbol, "symbol"},     {ps_monitor, "monitor"},
    };
    // Comparing a pointer with both ends of the static array tells a static symbol from one made
    // at run time, which a text comparison could not.
    const symbol *st = first_static();
    for (const Case &c : cases) {
        ASSERT_NE(c.sym, nullptr) << c.text;
        EXPECT_STREQ(c.sym->name, c.text);
        EXPECT_EQ(gensym(c.text), c.sym);
        EXPECT_TRUE(c.sym >= st && c.sym < st + SYMBOL_STATIC_COUNT) << c.text << " is static";
    }
    // The table above names only the first two of each family. This covers all nine, "in1" to
    // "in9" and "ft1" to "ft9".
    for (int i = 1; i <= 9; i++) {
        for (const char *stem : {"in", "ft"}) {
            const std::string text = stem + std::to_string(i);
            const symbol *s = gensym(text.c_str());
            EXPECT_TRUE(s >= st && s < st + SYMBOL_STATIC_COUNT) << text << " is static";
        }
    }
}

TEST(SymbolDynamic, MadeOnceAndFoundAgain)
{
    const std::string text = fresh("dyn");
    // A miss returns null and reports the bucket the name belongs to, from 0 to 32748. Starting at
    // -1 makes a bucket that was not written fail the range check.
    long bucket = -1;
    EXPECT_EQ(lookupsym(text.c_str(), &bucket), nullptr);
    EXPECT_GE(bucket, 0);
    EXPECT_LT(bucket, 32749);
    // A second miss for the same text must give the same bucket. It also shows that looking up
    // does not make the symbol.
    long again = -1;
    lookupsym(text.c_str(), &again);
    EXPECT_EQ(again, bucket);

    const long long before = total_quietly();
    symbol *s = gensym(text.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, text.c_str());
    // The caller's buffer may be changed or freed after the call, so the symbol must not point
    // into it.
    EXPECT_NE(s->name, text.c_str()) << "the table keeps its own copy";
    EXPECT_EQ(s->thing, nullptr);
    EXPECT_EQ(total_quietly(), before + 1);

    EXPECT_EQ(gensym(text.c_str()), s);
    // The temporary string puts the same text at another address.
    EXPECT_EQ(gensym(std::string(text).c_str()), s) << "found by text, not by address";
    EXPECT_EQ(lookupsym(text.c_str(), nullptr), s);
    EXPECT_EQ(total_quietly(), before + 1);
}

TEST(SymbolDynamic, NamesSharingTheirHashStayApart)
{
    // Same legacy hash, two symbols.
    symbol *a = gensym("abcdefgh");
    symbol *b = gensym("abcdefghij");
    EXPECT_NE(a, b);
    EXPECT_STREQ(a->name, "abcdefgh");
    EXPECT_STREQ(b->name, "abcdefghij");

    // A prefix of another name, and a family sharing a long prefix.
    const std::string stem = fresh("prefix/shared/by/every/name/");
    std::vector<symbol *> made;
    for (int i = 0; i < 2000; i++)
        made.push_back(gensym((stem + std::to_string(i)).c_str()));
    // The stem has not been made yet at this point. It must become a symbol of its own and not
    // match a longer name that begins with it.
    EXPECT_NE(gensym(stem.c_str()), made[0]);
    std::set<symbol *> distinct(made.begin(), made.end());
    EXPECT_EQ(distinct.size(), made.size());
    // Looks every name up again once all are in the table, so an early one lost or hidden by a
    // later one would be found here.
    for (int i = 0; i < 2000; i++) {
        const std::string text = stem + std::to_string(i);
        ASSERT_EQ(lookupsym(text.c_str(), nullptr), made[i]) << text;
        EXPECT_STREQ(made[i]->name, text.c_str());
    }
}

TEST(SymbolDynamic, EightThreadsMakingTheSameNames)
{
    constexpr int kThreads = 8;
    constexpr int kNames = 3000;
    const std::string stem = fresh("race");
    std::vector<std::string> texts;
    for (int i = 0; i < kNames; i++)
        texts.push_back(stem + "." + std::to_string(i));

    const long long before = total_quietly();
    // Sized in full before the threads start, with one row per thread. Each thread writes only its
    // own row, so no lock is needed and nothing moves while they run.
    std::vector<std::vector<symbol *>> seen(kThreads, std::vector<symbol *>(kNames));
    // Holds each thread until all have arrived, so that they reach the same names together and not
    // one thread after another.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // The thread number is captured by value because the loop changes it. The rest is taken by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Half the threads walk the list backwards so that makers and
            // finders meet in every chain.
            for (int k = 0; k < kNames; k++) {
                // Odd threads count down: for k = 0 they start at i = 2999 while the even ones
                // start at 0.
                const int i = (t % 2) ? kNames - 1 - k : k;
                seen[t][i] = gensym(texts[i].c_str());
            }
        });
    }
    for (auto &th : threads)
        th.join();

    // The threads make 8 * 3000 = 24000 calls, yet the total may rise by 3000 only. A name made by
    // two threads would push it higher.
    EXPECT_EQ(total_quietly(), before + kNames) << "each name made exactly once";
    for (int i = 0; i < kNames; i++) {
        ASSERT_NE(seen[0][i], nullptr);
        EXPECT_STREQ(seen[0][i]->name, texts[i].c_str());
        for (int t = 1; t < kThreads; t++)
            ASSERT_EQ(seen[t][i], seen[0][i]) << texts[i] << " in thread " << t;
    }
}

TEST(SymbolLongTexts, CutAndTheSameSymbolEveryTime)
{
    for (const size_t length : {size_t{32766}, size_t{32767}, size_t{32768}, size_t{40000}}) {
        std::string text = fresh("long");
        text.resize(length, 'x');
        // Marks the true end of the text. A text longer than the limit loses it, so the marker
        // survives only where nothing was cut.
        text.back() = 'z';
        symbol *s = gensym(text.c_str());
        ASSERT_NE(s, nullptr) << length;
        // Texts within the limit keep their whole length, so the same checks serve both the cut
        // and the uncut cases.
        const size_t kept = std::min<size_t>(length, SYMBOL_MAXLEN);
        EXPECT_EQ(std::strlen(s->name), kept) << length;
        EXPECT_EQ(std::memcmp(s->name, text.data(), kept), 0) << length;
        EXPECT_EQ(gensym(text.c_str()), s) << length;
        EXPECT_EQ(lookupsym(text.c_str(), nullptr), s) << length;
        // Passing the cut text itself must find the same symbol, so the cut happens before the
        // lookup and not just when the name is stored.
        EXPECT_EQ(gensym(text.substr(0, kept).c_str()), s) << length;
    }
    // Two texts that differ only past the cut are one symbol.
    std::string one = fresh("cut");
    one.resize(SYMBOL_MAXLEN, 'y');
    EXPECT_EQ(gensym((one + "first").c_str()), gensym((one + "second").c_str()));
}

// Restores the process-wide context after each case.
class SymbolContext : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The context belongs to the whole process. Left switched on, it would rename every "---"
        // symbol that later tests make.
        saved_number_ = utils_getcontextnumber();
        saved_flag_ = static_cast<short>(utils_contextinuse());
    }
    void TearDown() override
    {
        // The saved number has already been cut to three digits, so setting it again gives back
        // exactly the same value.
        utils_setcontext(nullptr, saved_number_);
        utils_usecontext(saved_flag_);
    }

private:
    long saved_number_ = 0;
    short saved_flag_ = 0;
};

TEST_F(SymbolContext, NumberKeepsItsLastThreeDigits)
{
    const struct {
        // Only the remainder after division by 1000 is kept, without its sign: 1234 gives 234,
        // 1000 gives 0 and -12 gives 12.
        long n;
        long number;
    } cases[] = {{1234, 234}, {5, 5}, {0, 0}, {999, 999}, {1000, 0}, {-12, 12}};
    for (const auto &c : cases) {
        utils_setcontext(nullptr, c.n);
        EXPECT_EQ(utils_getcontextnumber(), c.number) << c.n;
    }
}

TEST_F(SymbolContext, FlagAnswersItsPreviousValue)
{
    // Puts the flag in a known state first, since the answer of the next call depends on it. Any
    // nonzero value is then kept as 1, so setting 7 reads back as 1.
    utils_usecontext(0);
    EXPECT_EQ(utils_contextinuse(), 0);
    EXPECT_EQ(utils_usecontext(7), 0);
    EXPECT_EQ(utils_contextinuse(), 1);
    EXPECT_EQ(utils_usecontext(0), 1);
    EXPECT_EQ(utils_contextinuse(), 0);
}

TEST_F(SymbolContext, ThreeMinusSignsBecomeTheContextNumber)
{
    const std::string rest = fresh("ctx");
    utils_setcontext(nullptr, 12);
    utils_usecontext(1);
    // The minus signs are replaced by the number padded to three digits, so 12 becomes "012". The
    // result is an ordinary symbol, also found by its final text.
    symbol *local = gensym(("---" + rest).c_str());
    EXPECT_EQ(std::string(local->name), "012" + rest);
    EXPECT_EQ(local, gensym(("012" + rest).c_str()));
    // Exactly three minus signs count. With four, or with two, the text is left as it is even
    // though the context is on.
    EXPECT_STREQ(gensym("----foo")->name, "----foo");
    EXPECT_STREQ(gensym("--foo")->name, "--foo");

    utils_setcontext(nullptr, 7);
    // The number is read at each call, so the same text now gives another symbol. The one made
    // under 12 keeps its name.
    EXPECT_EQ(std::string(gensym(("---" + rest).c_str())->name), "007" + rest);

    // The number is still 7 here; the flag alone decides whether it is used.
    utils_usecontext(0);
    EXPECT_EQ(std::string(gensym(("---" + rest).c_str())->name), "---" + rest);
}

TEST_F(SymbolContext, LongRestIsCutToTheLongestName)
{
    utils_setcontext(nullptr, 345);
    utils_usecontext(1);
    for (const size_t length : {size_t{300}, size_t{32764}, size_t{50000}}) {
        std::string rest = fresh("ctxlong");
        rest.resize(length, 'q');
        symbol *s = gensym(("---" + rest).c_str());
        ASSERT_NE(s, nullptr) << length;
        // Three digits take the place of three minus signs, so the text keeps its length before
        // the cut. With a rest of 32764 characters it comes to 32767.
        const std::string expected = ("345" + rest).substr(0, SYMBOL_MAXLEN);
        EXPECT_EQ(std::string(s->name), expected) << length;
        EXPECT_EQ(gensym(("---" + rest).c_str()), s) << length;
    }
}

TEST_F(SymbolContext, ThreadsMakingContextNamesAtOnce)
{
    // Each call assembles its name in a buffer of its own: threads making
    // different "---" names at once never see each other's text.
    utils_setcontext(nullptr, 42);
    utils_usecontext(1);
    constexpr int kThreads = 8;
    constexpr int kNames = 500;
    const std::string stem = fresh("ctxrace");
    std::latch start(kThreads);
    // Atomic because any of the threads may add to it.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kNames; i++) {
                // The thread number is part of the text, so no two threads ask for the same name
                // and a mixed-up buffer shows as a wrong name.
                const std::string rest = stem + "." + std::to_string(t) + "." + std::to_string(i);
                if (std::string(gensym(("---" + rest).c_str())->name) != "042" + rest)
                    wrong++;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(SymbolTotal, PostsTheStaticSlotsAndCountsMadeSymbols)
{
    // Declared outside the block because it is needed after the recorder is gone. Ending the
    // recorder first lets total_quietly set up its own.
    long long before;
    {
        kivtest::PostRecorder recorder;
        before = symtab_total();
        EXPECT_EQ(recorder.texts(), std::vector<std::string>{"1973 static symbols"});
        ASSERT_EQ(recorder.rows().size(), 1u);
        EXPECT_EQ(recorder.rows()[0].kind, 0);
    }
    EXPECT_GT(before, SYMBOL_STATIC_SLOTS) << "the common symbols alone make some";
    gensym(fresh("total.a").c_str());
    gensym(fresh("total.b").c_str());
    EXPECT_EQ(total_quietly(), before + 2);
}

TEST(SymbolIspound, FirstTwoCharacters)
{
    // A "#" must be followed directly by a digit; what comes after that does not matter. "##1"
    // fails on its second character and "0#" on its first.
    const struct {
        const char *text;
        long pound;
    } cases[] = {
        {"#0", 1}, {"#9", 1}, {"#1", 1}, {"#12abc", 1}, {"#", 0}, {"#a", 0}, {"##1", 0},
        {"0#", 0}, {"", 0},
    };
    for (const auto &c : cases) {
        atom a;
        atom_setsym(&a, gensym(c.text));
        // Both sides are reduced to zero or nonzero, so the function is free to answer with any
        // nonzero value.
        EXPECT_EQ(ispound(&a) != 0, c.pound != 0) << '"' << c.text << '"';
    }
    // An atom that holds a number has no text to look at, so the answer is no whatever its value.
    atom number;
    atom_setlong(&number, 3);
    EXPECT_FALSE(ispound(&number));
    atom pound_text_as_float;
    atom_setfloat(&pound_text_as_float, 0.0);
    EXPECT_FALSE(ispound(&pound_text_as_float));
}

TEST(SymbolGetdollsym, Cases)
{
    // argv[d] is argument d: element 0 is unused.
    atom argv[4];
    // Given a recognisable value for the last case, "0x", where the digit 0 selects this element
    // and gives "99x".
    atom_setlong(&argv[0], 99);

    struct Case {
        const char *dollar;
        atom arg1;
        // The highest argument number that may be used, so it does not count element 0. "3x" with
        // 2 is refused, while "1-vol" with 1 is accepted.
        long argc;
        const char *expected; // null: no symbol
    };
    auto longatom = [](atom_long v) {
        atom a;
        atom_setlong(&a, v);
        return a;
    };
    auto floatatom = [](atom_float v) {
        atom a;
        atom_setfloat(&a, v);
        return a;
    };
    auto symatom = [](const char *t) {
        atom a;
        atom_setsym(&a, gensym(t));
        return a;
    };
    // The first character picks the argument and the rest follows the argument's text. "/" is the
    // character just before "0" in ASCII, so it tests the lower edge of the digit check. Floats
    // are written with two decimals.
    const Case cases[] = {
        {"1-vol", floatatom(0.5), 1, "0.50-vol"},
        {"1-vol", longatom(3), 1, "3-vol"},
        {"1-vol", longatom(-42), 1, "-42-vol"},
        {"1-vol", symatom("left"), 1, "left-vol"},
        {"1", longatom(7), 1, "7"},
        // halves of the exact binary value round away from zero
        {"1x", floatatom(0.125), 1, "0.13x"},
        {"1x", floatatom(0.625), 1, "0.63x"},
        {"1x", floatatom(-0.125), 1, "-0.13x"},
        {"1x", floatatom(2.675), 1, "2.67x"}, // just below the half
        {"1-vol", floatatom(0.5), 0, nullptr},
        {"3x", longatom(1), 2, nullptr},
        {"/x", longatom(1), 3, nullptr},
        {"", longatom(1), 3, nullptr},
        {"0x", longatom(1), 1, "99x"},
    };
    for (const Case &c : cases) {
        argv[1] = c.arg1;
        // Filled in so that the cases with more than one argument have a set value behind number
        // 2.
        atom_setlong(&argv[2], 0);
        symbol *s = getdollsym(gensym(c.dollar), c.argc, argv);
        if (!c.expected) {
            EXPECT_EQ(s, nullptr) << c.dollar;
            continue;
        }
        ASSERT_NE(s, nullptr) << c.dollar;
        EXPECT_STREQ(s->name, c.expected) << c.dollar;
        EXPECT_EQ(s, gensym(c.expected));
    }
}

TEST(SymbolGetdollsym, TextIsLimited)
{
    atom argv[2];
    std::string big = fresh("dollarg");
    big.resize(2000, 'w');
    atom_setsym(&argv[1], gensym(big.c_str()));
    symbol *s = getdollsym(gensym("1-tail"), 1, argv);
    ASSERT_NE(s, nullptr);
    // The expected text comes from the argument alone: it uses up the whole limit and "-tail" does
    // not get in.
    EXPECT_EQ(std::string(s->name), big.substr(0, SYMBOL_DOLLSYM_MAXLEN));

    std::string rest = "1";
    rest.resize(3000, 'r');
    atom_setlong(&argv[1], 12);
    s = getdollsym(gensym(rest.c_str()), 1, argv);
    ASSERT_NE(s, nullptr);
    // The leading "1" only selects the argument, so it is dropped before the join: "12" is
    // followed by the "r" characters. Here the rest of the text, and not the argument, is what
    // runs over the limit.
    EXPECT_EQ(std::string(s->name), ("12" + rest.substr(1)).substr(0, SYMBOL_DOLLSYM_MAXLEN));
}

} // namespace

namespace {

// Enough new names to pass the first chains' load whatever ran before: the
// table grows under threads that make and find the same names at once.
// Each name is made exactly once, every thread gets the same symbol, each
// is found again after, and a miss still tells a bucket of the first
// chains.
TEST(SymbolDynamicThreadTest, TheTableGrowsWhileThreadsMakeAndFindNames)
{
    constexpr int kThreads = 4;
    // Two per bucket would be 2 * 32749 = 65498 names, so 70000 passes that even if the table was
    // empty before.
    constexpr int kNames = 70000;  // past 2 per bucket of the 32749 first chains
    const std::string stem = fresh("grow");
    std::vector<std::string> texts;
    for (int i = 0; i < kNames; i++)
        texts.push_back(stem + "." + std::to_string(i));
    const long long before = total_quietly();
    std::vector<std::vector<symbol *>> seen(kThreads, std::vector<symbol *>(kNames));
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int k = 0; k < kNames; k++) {
                // Threads walking from both ends make and look for names on either side of the
                // growth at the same time.
                const int i = (t % 2) ? kNames - 1 - k : k;
                seen[t][i] = gensym(texts[i].c_str());
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(total_quietly(), before + kNames) << "each name made exactly once";
    // Mismatches are counted and checked once, so a broken table gives one failure and not many
    // thousands.
    int wrong = 0;
    for (int i = 0; i < kNames; i++) {
        for (int t = 1; t < kThreads; t++)
            wrong += seen[t][i] != seen[0][i];
        // The null test comes first because strcmp must not be given a null symbol's name.
        wrong += seen[0][i] == nullptr || std::strcmp(seen[0][i]->name, texts[i].c_str()) != 0;
        // Both ways of finding a name must reach the symbol the threads got, so one left behind
        // when the table grew would count here.
        wrong += lookupsym(texts[i].c_str(), nullptr) != seen[0][i];
        wrong += gensym(texts[i].c_str()) != seen[0][i];
    }
    EXPECT_EQ(wrong, 0);
    long bucket = -1;
    EXPECT_EQ(lookupsym(fresh("after").c_str(), &bucket), nullptr);
    // The range is still that of the first chains, although the table now holds more than twice as
    // many names as they have buckets.
    EXPECT_GE(bucket, 0);
    EXPECT_LT(bucket, 32749);
}

} // namespace
