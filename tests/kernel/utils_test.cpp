/*
 * Checks kernel utility functions against worked examples: four random generators, bounded text
 * copies, length-prefixed strings, quoting and escaping, version comparison, system information
 * and legacy string lists. The generators are drawn through one function-pointer table, so the
 * same expectations run over differing interfaces, and a second implementation written here
 * supplies the reference sequence. The text tests mostly walk a table of inputs and expected
 * outputs, with buffers sized close to the limit under test. Several functions answer null or -1
 * on refusal, and the tests also look at what the destination holds afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/kernel_fixture.h"

namespace {

// --- random numbers ----------------------------------------------------------

// The generator written out from its description, to check the kernel's
// against: Park and Miller's multiplier 16807 modulo 2^31-1 by Schrage's
// method; 40 warm-up steps fill the 32-entry table from its end; each draw
// picks the entry the previous output points at and puts the new seed there.
class ReferenceGenerator {
public:
    explicit ReferenceGenerator(int32_t seed)
    {
        // The sign is dropped in 64 bits, so a caller may pass either the positive seed or the
        // negative one that restarts the kernel's generators.
        int64_t s = seed < 0 ? -int64_t{seed} : seed;
        // Zero times the multiplier stays zero, so a zero seed would lock the sequence; it becomes
        // 1.
        seed_ = s == 0 ? 1 : static_cast<int32_t>(s);
        // The first eight seeds are thrown away. Step n = 8 then fills table_[31] and n = 39 fills
        // table_[0].
        for (int n = 0; n < 40; ++n) {
            step();
            if (n >= 8)
                table_[39 - n] = seed_;
        }
        // table_[0] holds the newest seed here, so the first draw's slot is chosen by the last
        // warm-up step.
        out_ = table_[0];
    }
    int32_t next()
    {
        step();
        // 67108864 is 2^26, so an output of at most 2147483646 gives an index from 0 to 31. The
        // old output picks the slot, and the slot must be read before the new seed overwrites it.
        const int j = out_ / 67108864;
        out_ = table_[j];
        table_[j] = seed_;
        return out_;
    }

private:
    void step()
    {
        // The product can reach about 3.6e13, which needs 64 bits. With that width a plain
        // remainder gives the same result as Schrage's split into 32-bit parts.
        const int64_t product = int64_t{16807} * seed_ % 2147483647;
        seed_ = static_cast<int32_t>(product);
    }
    int32_t seed_;
    int32_t table_[32] = {};
    int32_t out_ = 0;
};

// The first draws of every generator started from seed 1.
const int32_t kFirstValues[] = {893351816, 197493099, 1624379149, 1137522503, 1998097157, 823564440};

// Adapts generators with different calling conventions to one signature, so a test can loop over
// them by name.
struct GeneratorCase {
    const char *name;
    // Starts the generator from seed (a negative seed restarts it) and draws.
    std::vector<int32_t> (*draw)(int32_t seed, int count);
};

// The seed lives in a local that the generator updates through the pointer: a negative value
// restarts on the first call, and the later calls carry on from what was written back.
std::vector<int32_t> draw_ran1(int32_t seed, int count)
{
    std::vector<int32_t> v;
    int32_t s = seed;
    for (int i = 0; i < count; ++i)
        v.push_back(ran1(&s));
    return v;
}

std::vector<int32_t> draw_ran2(int32_t seed, int count)
{
    std::vector<int32_t> v;
    int32_t s = seed;
    for (int i = 0; i < count; ++i)
        v.push_back(ran2(&s));
    return v;
}

// Here the seed, the table and the last output all belong to the caller. The restart is triggered
// by a zero output and not by the seed's sign, so the sign is removed first and the table can
// start uninitialised.
std::vector<int32_t> draw_ran1s(int32_t seed, int count)
{
    std::vector<int32_t> v;
    int32_t s = seed < 0 ? -seed : seed;
    int32_t table[KIV_RAND_TABLESIZE];
    int32_t out = 0; // a fresh output value starts the table
    for (int i = 0; i < count; ++i) {
        ran1s(&s, table, &out);
        v.push_back(out);
    }
    return v;
}

std::vector<int32_t> draw_rerand(int32_t seed, int count)
{
    // rerand takes no seed argument, so its position is kept outside this function and the seed
    // must be set before the first draw.
    rand_setseed(seed);
    std::vector<int32_t> v;
    for (int i = 0; i < count; ++i)
        v.push_back(rerand());
    return v;
}

const GeneratorCase kGenerators[] = {
    {"ran1", draw_ran1},
    {"ran2", draw_ran2},
    {"ran1s", draw_ran1s},
    {"rerand", draw_rerand},
};

TEST(Random, EveryGeneratorStartsWithTheSameFirstValues)
{
    for (const GeneratorCase &g : kGenerators) {
        SCOPED_TRACE(g.name);
        const std::vector<int32_t> values = g.draw(-1, 6);
        EXPECT_EQ(values, std::vector<int32_t>(std::begin(kFirstValues), std::end(kFirstValues)));
        // Starting again gives the same sequence.
        EXPECT_EQ(g.draw(-1, 6), values);
    }
}

TEST(Random, LongSequencesMatchTheReference)
{
    // The largest seed, 2147483646, is one below the modulus. The reference gets the positive seed
    // and the kernel the negated one; both start from the same magnitude.
    for (const int32_t seed : {1, 42, 123456789, 2147483646}) {
        SCOPED_TRACE(seed);
        ReferenceGenerator ref(seed);
        const std::vector<int32_t> values = draw_ran1(-seed, 5000);
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(values[i], ref.next()) << "draw " << i;
        // The values were just proved equal to the reference, so the other generators can be
        // compared with them as whole vectors.
        EXPECT_EQ(draw_ran2(-seed, 5000), values);
        EXPECT_EQ(draw_ran1s(-seed, 5000), values);
    }
}

// After 10000 steps from seed 1 the minimal standard generator's seed is
// 1043618065 (its published check value): 40 warm-up steps and 9960 draws.
TEST(Random, SeedFollowsTheMinimalStandardGenerator)
{
    int32_t seed = -1;
    for (int i = 0; i < 9960; ++i)
        ran1(&seed);
    // The check reads the seed variable and not a returned draw: draws come out of the table in
    // shuffled order, while the seed follows the bare multiplier sequence.
    EXPECT_EQ(seed, 1043618065);
}

TEST(Random, ExtremeSeedsStayInRange)
{
    // These are the awkward seeds: INT32_MIN has no positive 32-bit counterpart, INT32_MAX equals
    // the modulus and so leaves remainder zero, and 0 would stay 0 under multiplication.
    for (const int32_t seed : {INT32_MIN, INT32_MAX, -INT32_MAX, 0}) {
        SCOPED_TRACE(seed);
        int32_t s = seed;
        int32_t table[KIV_RAND_TABLESIZE];
        int32_t out = 0;
        for (int i = 0; i < 1000; ++i) {
            ran1s(&s, table, &out);
            ASSERT_GE(out, 1);
            ASSERT_LE(out, 2147483646);
        }
    }
}

// Concurrent draws never corrupt either generator: every value stays in
// range, and the first generator restarts cleanly afterwards.
TEST(Random, ConcurrentDrawsKeepBothGeneratorsSound)
{
    constexpr int kThreads = 8;
    constexpr int kDraws = 20000;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&bad, t] {
            // Each thread has its own negative seed, so its first ran2 call, at i = 7, is a
            // restart that may fall amid other threads' draws. Of 20000 draws, 2500 go to ran2 and
            // 17500 to rerand.
            int32_t own = -(t + 1);
            for (int i = 0; i < kDraws; ++i) {
                const int32_t v = (i % 8 == 7) ? ran2(&own) : rerand();
                if (v < 1 || v > 2147483646)
                    bad.fetch_add(1);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    // All threads are joined by now, so nothing else draws between setting the seed and reading
    // the six values.
    EXPECT_EQ(draw_rerand(-1, 6), std::vector<int32_t>(std::begin(kFirstValues), std::end(kFirstValues)));
}

// --- bounded copies --------------------------------------------------------

TEST(Texts, StrncpyZero)
{
    struct Case {
        const char *src;
        long size;
        const char *expected; // null: answers null and writes nothing
    };
    // The size counts the terminator: size 4 leaves three characters of "abcdef", and size 1
    // leaves just the empty text.
    const Case cases[] = {
        {"abcdef", 4, "abc"}, {"abc", 4, "abc"}, {"abc", 1, ""},
        {"", 8, ""},          {"abc", 0, nullptr}, {nullptr, 4, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src ? c.src : "(null)");
        // Size 0 still gets one byte, so there is a marker to inspect when the call must write
        // nothing.
        std::vector<char> dst(c.size > 0 ? c.size : 1, '#');
        char *answer = strncpy_zero(dst.data(), c.src, c.size);
        if (!c.expected) {
            EXPECT_EQ(answer, nullptr);
            EXPECT_EQ(dst[0], '#');
        } else {
            EXPECT_EQ(answer, dst.data());
            EXPECT_STREQ(dst.data(), c.expected);
        }
    }
    char buf[4] = "xyz";
    EXPECT_EQ(strncpy_zero(nullptr, "a", 4), nullptr);
    EXPECT_EQ(strncpy_zero(buf, "a", -1), nullptr);
    EXPECT_STREQ(buf, "xyz");
}

TEST(Texts, StrncatZero)
{
    struct Case {
        const char *dst;
        const char *src;
        long size;
        const char *expected; // null: answers null and leaves dst alone
    };
    // The size is that of the whole destination, not the room left: "ab" in 5 bytes has room for
    // two more characters. With 3 bytes "ab" is already full, and even an empty source is refused,
    // while 4 bytes accept it.
    const Case cases[] = {
        {"ab", "cdef", 5, "abcd"},        {"ab", "cd", 10, "abcd"},
        {"123456789", "x", 10, nullptr}, {"12345678", "xyz", 10, "12345678x"},
        {"", "abc", 3, "ab"},             {"ab", "", 4, "ab"},
        {"ab", "", 3, nullptr},           {"ab", "c", 3, nullptr},
        {"ab", "c", 0, nullptr},          {"ab", "c", -5, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dst) + " + " + c.src);
        char buf[32];
        std::strcpy(buf, c.dst);
        char *answer = strncat_zero(buf, c.src, c.size);
        if (!c.expected) {
            EXPECT_EQ(answer, nullptr);
            EXPECT_STREQ(buf, c.dst);
        } else {
            EXPECT_EQ(answer, buf);
            EXPECT_STREQ(buf, c.expected);
        }
    }
    // A destination with no zero within size is full.
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(strncat_zero(full, "x", 4), nullptr);
}

TEST(Texts, SnprintfZero)
{
    char buf[4] = {'#', '#', '#', '#'};
    // A zero size answers 0, unlike the standard snprintf, which would answer 3 here. With a
    // usable size the answer is the untruncated length, 6 for "abcdef", though three characters
    // are stored.
    EXPECT_EQ(snprintf_zero(buf, 0, "%s", "abc"), 0);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(snprintf_zero(buf, sizeof buf, "%s", "abcdef"), 6);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(snprintf_zero(buf, sizeof buf, "%d", 42), 2);
    EXPECT_STREQ(buf, "42");
    char small[8];
    // The full text "2.500|0.001" has 11 characters; seven of them and the terminator fill the 8
    // bytes.
    EXPECT_EQ(snprintf_zero(small, sizeof small, "%.3f|%g", 2.5, 1e-3), 11);
    EXPECT_STREQ(small, "2.500|0");
}

TEST(Texts, NewstrCopiesIntoAKernelBlock)
{
    char *copy = newstr("hello");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    // Five characters and the terminator: the block is exactly as large as the copy.
    EXPECT_EQ(sysmem_ptrsize(copy), 6);
    freestring(copy);
    EXPECT_EQ(newstr(nullptr), nullptr);
}

// Builds one length byte followed by the characters, with no terminator. The text may have at most
// 255 characters, since a longer length would not fit the byte.
std::vector<unsigned char> pstring(const std::string &s)
{
    std::vector<unsigned char> p(1 + s.size());
    p[0] = static_cast<unsigned char>(s.size());
    std::memcpy(p.data() + 1, s.data(), s.size());
    return p;
}

TEST(Texts, LengthPrefixedStrings)
{
    const auto hello = pstring("hello");
    char text[6];
    ptoccpy(text, hello.data());
    EXPECT_STREQ(text, "hello");
    // A C string spends one byte on the terminator, so 4 bytes hold three characters.
    char cut[4];
    ptoccpy_n(cut, hello.data(), sizeof cut);
    EXPECT_STREQ(cut, "hel");

    unsigned char p[256];
    // A length byte cannot count past 255, so 300 characters are cut to 255, which with the length
    // fill the 256 bytes.
    const std::string longtext(300, 'q');
    ctopcpy(p, longtext.c_str());
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p) + 1, 255), longtext.substr(0, 255));
    ctopcpy(p, "");
    EXPECT_EQ(p[0], 0);
    unsigned char small[4];
    ctopcpy_n(small, "hello", sizeof small);
    EXPECT_EQ(small[0], 3);
    EXPECT_EQ(std::memcmp(small + 1, "hel", 3), 0);

    unsigned char copy[256];
    // The source comes first here, the reverse of ptoccpy and ctopcpy. The compared size of 6
    // includes the length byte.
    pstrcpy(hello.data(), copy);
    EXPECT_EQ(std::memcmp(copy, hello.data(), hello.size()), 0);
    unsigned char tiny[3];
    pstrcpy_n(hello.data(), tiny, sizeof tiny);
    EXPECT_EQ(tiny[0], 2);
    EXPECT_EQ(std::memcmp(tiny + 1, "he", 2), 0);
}

// --- characters and texts --------------------------------------------------

TEST(Texts, CaseChangesAsciiLettersOnly)
{
    // Covers every byte value, including those above 127 that are negative where char is signed.
    // The two ASCII cases lie 32 apart.
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        EXPECT_EQ(char_tolower(ch), upper ? static_cast<char>(c + 32) : ch) << c;
        EXPECT_EQ(char_toupper(ch), lower ? static_cast<char>(c - 32) : ch) << c;
    }
    // '@', '[' and '`' sit right beside the letter ranges, so a bound that is off by one would
    // change them; the two bytes above 127 must pass through untouched.
    char text[] = "Mixed Case @[` \xc3\xa9 42z";
    lower_string(text);
    EXPECT_STREQ(text, "mixed case @[` \xc3\xa9 42z");
    upper_string(text);
    EXPECT_STREQ(text, "MIXED CASE @[` \xc3\xa9 42Z");
}

TEST(Texts, Debracket)
{
    // A text that does not begin with '[' stays as it is. Once it does, the end is shortened even
    // without a closing bracket: "[ab" loses its 'b'.
    const std::pair<const char *, const char *> cases[] = {
        {"[[x]]", "x"}, {"[", ""},    {"[x]", "x"}, {"x]", "x]"}, {"[]", ""},
        {"[ab", "a"},   {"", ""},     {"[[]", ""},  {"a[b]", "a[b]"},
    };
    for (const auto &[in, out] : cases) {
        char buf[16];
        std::strcpy(buf, in);
        debracket(buf);
        EXPECT_STREQ(buf, out) << in;
    }
}

TEST(Texts, TruncateZeros)
{
    // Trailing zeros go whether or not there is a decimal point, so "100" becomes "1". The point
    // itself stays, as in "1.", and so does the first character, as in "000".
    const std::pair<const char *, const char *> cases[] = {
        {"1.500", "1.5"}, {"100", "1"}, {"0", "0"}, {"000", "0"},
        {"1.0", "1."},    {"", ""},     {"12", "12"}, {"0.25", "0.25"},
    };
    for (const auto &[in, out] : cases) {
        char buf[16];
        std::strcpy(buf, in);
        truncate_zeros(buf);
        EXPECT_STREQ(buf, out) << in;
    }
}

TEST(Texts, OSTypeString)
{
    // The high byte is the first character: 0x54, 0x45, 0x58, 0x54 read as T, E, X, T.
    EXPECT_STREQ(OSTypeString(0x54455854), "TEXT");
    EXPECT_STREQ(OSTypeString(0x6b764063), "kv@c");
}

TEST(Texts, Quotestring)
{
    struct Case {
        const char *in;
        const char *out; // null: the text itself is answered
    };
    const Case cases[] = {
        {"", nullptr},          {"plain", nullptr},      {"\"a b\"", nullptr},
        {"\"", nullptr},        {"a b", "\"a b\""},      {"\"a b", "\"\"a b\""},
        {"tab\there", "\"tab\there\""}, {"caf\xc3\xa9\xa0x", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // With no expected text the pointers are compared, which proves that the input itself came
        // back and not an equal copy.
        const char *answer = quotestring(c.in);
        if (!c.out)
            EXPECT_EQ(answer, c.in);
        else
            EXPECT_STREQ(answer, c.out);
    }
    // Its own buffer comes back unchanged.
    const char *quoted = quotestring("x y");
    EXPECT_EQ(quotestring(quoted), quoted);
    EXPECT_STREQ(quoted, "\"x y\"");

    // Only the first 2045 bytes are looked at and copied.
    std::string longtext(3000, 'z');
    longtext[10] = ' ';
    // The space at 10 lies within the examined part, so the result is 2045 characters between two
    // quotes. In the next case the space at 2500 lies beyond it, and the text comes back unquoted.
    EXPECT_EQ(quotestring(longtext.c_str()), "\"" + longtext.substr(0, 2045) + "\"");
    std::string late(3000, 'z');
    late[2500] = ' ';
    EXPECT_EQ(quotestring(late.c_str()), late.c_str());
}

TEST(Texts, QuotestringCopy)
{
    struct Case {
        const char *src;
        long escape;
        const char *out;
    };
    // A nonzero escape adds quotes even without a space, and quotes a spaced text twice, the inner
    // pair behind backslashes. That adds six characters, so "a b" grows to nine and needs ten
    // bytes with its terminator.
    const Case cases[] = {
        {"ab", 0, "ab"},
        {"ab", 1, "\"ab\""},
        {"a b", 0, "\"a b\""},
        {"a b", 1, "\"\\\"a b\\\"\""},
        {"", 1, "\"\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.src) + (c.escape ? " escaped" : ""));
        // Exactly the promised room: the source plus seven bytes.
        std::vector<char> dst(std::strlen(c.src) + 7);
        quotestring_copy(c.src, dst.data(), c.escape);
        EXPECT_STREQ(dst.data(), c.out);
    }
}

TEST(Texts, QuotestringCopyNCutsTheSourceAndKeepsTheQuotes)
{
    struct Case {
        const char *src;
        long escape;
        long size;
        const char *out;
    };
    // The room for quotes is set aside before the source is cut: size 8 less two quotes and the
    // terminator leaves "hello", and size 10 less six added characters and the terminator leaves
    // "hel". Size 2 cannot hold both quotes and a terminator, so the result is empty.
    const Case cases[] = {
        {"hello world", 0, 8, "\"hello\""},
        {"hello world", 1, 10, "\"\\\"hel\\\"\""},
        {"hello", 0, 3, "he"},
        {"hello", 1, 2, ""},
        {"hello world", 0, 64, "\"hello world\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.src) + " size " + std::to_string(c.size));
        std::vector<char> dst(c.size);
        quotestring_copy_n(c.src, dst.data(), c.escape, c.size);
        EXPECT_STREQ(dst.data(), c.out);
    }
}

TEST(Texts, SqlstringEscape)
{
    const std::pair<const char *, const char *> cases[] = {
        {"a_b%", "a[_]b[%]"}, {"", ""}, {"plain", "plain"}, {"%%__", "[%][%][_][_]"},
    };
    for (const auto &[in, out] : cases) {
        char *escaped = sqlstring_escape(in);
        ASSERT_NE(escaped, nullptr);
        EXPECT_STREQ(escaped, out);
        // The block is sized for the worst case, three bytes for each source character, so "plain"
        // gets 16 bytes though nothing in it is escaped. The caller frees it.
        EXPECT_EQ(sysmem_ptrsize(escaped), static_cast<long>(3 * std::strlen(in) + 1));
        sysmem_freeptr(escaped);
    }
}

TEST(Texts, Versioncmp)
{
    struct Case {
        const char *a;
        const char *b;
        long expected;
    };
    // The sign is the reverse of strcmp's: 1 means the second version is newer. Fields compare as
    // numbers, so 1.10 is above 1.9, and absent fields count as zero. A letter suffix ranks below
    // the same version without one, but two suffixes are not told apart.
    const Case cases[] = {
        {"7.0.1", "7.0.2", 1},   {"7.0.2b", "7.0.2", 1}, {"8.1.0", "7.9.9", -1},
        {"7.0.2", "7.0.2b", -1}, {"7.0.2b", "7.0.2a", 0}, {"7.0", "7.0.0", 0},
        {"7", "7.0.1", 1},       {"10.0", "9.9.9", -1},  {"", "", 0},
        {"1.2.3", "1.2.3", 0},   {"1.10", "1.9", -1},    {"2b", "2", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(versioncmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// --- system information ----------------------------------------------------

TEST(SysInfo, NamesLinuxAndItsRelease)
{
    struct utsname host;
    ASSERT_EQ(uname(&host), 0);
    long major = -1, minor = -1, fix = -1;
    sysinfo_getosversion(&major, &minor, &fix);
    const std::string expected = "Linux Version " + std::to_string(major) + "." + std::to_string(minor)
        + "." + std::to_string(fix) + " " + host.machine;
    EXPECT_EQ(std::string(sysinfo_getosversionstring()), expected);
    const std::string release = host.release;
    // A search from position 0 tests for a prefix. The closing dot keeps a minor number of 1 from
    // matching a release whose minor is 12.
    EXPECT_EQ(release.rfind(std::to_string(major) + "." + std::to_string(minor) + ".", 0), 0u) << release;
}

TEST(SysInfo, ApplicationNamesComeFromTheExecutable)
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    ASSERT_GT(n, 0);
    // readlink writes no terminator, which is why one byte of the buffer was held back.
    path[n] = '\0';
    const std::string name = std::strrchr(path, '/') + 1;
    EXPECT_EQ(std::string(sysinfo_appfilename()), name);
    EXPECT_EQ(std::string(sysinfo_executablename()), name);
    sysinfo_getappname();
    // The symbol must point at the very text that sysinfo_executablename answers, so the addresses
    // are compared.
    EXPECT_EQ(gensym("__#appname#__")->thing, static_cast<const void *>(sysinfo_executablename()));
}

// --- legacy string resources -------------------------------------------------

// A string list as the legacy resource lays it out: a 16-bit count, then
// length-prefixed strings.
std::vector<unsigned char> string_list(const std::vector<std::string> &items)
{
    std::vector<unsigned char> out(sizeof(int16_t));
    const auto count = static_cast<int16_t>(items.size());
    // The count is copied in the host's own byte order, and no padding or terminator separates the
    // strings after it.
    std::memcpy(out.data(), &count, sizeof count);
    for (const std::string &s : items) {
        out.push_back(static_cast<unsigned char>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

TEST(Sysres, TheTableIsEmptySoEveryKeyAnswersAnEmptyText)
{
    sysres_init();
    sysres_init();   // once only
    for (const char *key : {"STR#", "menus", ""}) {
        SCOPED_TRACE(key);
        // The old content shows that a failed lookup empties the buffer as well as answering -1.
        char text[SYSRES_STRING_BUFSIZE] = "stale";
        EXPECT_EQ(sysres_getstring(gensym(key), 1, text), -1);
        EXPECT_STREQ(text, "");
    }
    char text[8] = "stale";
    EXPECT_EQ(sysres_getstring(nullptr, 1, text), -1);
    EXPECT_STREQ(text, "");
}

TEST(Sysres, CopyIndexCountsFromOneAndTakesZeroAsOne)
{
    // Strings differ in length, so reaching "last" means stepping over an empty entry and one of
    // 255 characters, the most a length byte can express.
    const std::vector<unsigned char> list = string_list({"first", "", std::string(255, 'x'), "last"});
    struct Case {
        long index;
        kiv_err result;
        std::string text;
    };
    const Case cases[] = {
        {0, 0, "first"}, {1, 0, "first"},         {2, 0, ""},
        {3, 0, std::string(255, 'x')}, {4, 0, "last"}, {5, -1, ""},
        {-1, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        char text[SYSRES_STRING_BUFSIZE] = "stale";
        EXPECT_EQ(sysres_copyindex(list.data(), c.index, text), c.result);
        EXPECT_EQ(std::string(text), c.text);
    }
    char small[5] = "zzzz";
    EXPECT_EQ(sysres_copyindex_n(list.data(), 4, small, sizeof small), 0);
    EXPECT_STREQ(small, "last");
    // A cut text still counts as success: size 3 keeps two characters and the terminator and
    // answers 0.
    EXPECT_EQ(sysres_copyindex_n(list.data(), 1, small, 3), 0);
    EXPECT_STREQ(small, "fi");
    char text[4] = "zzz";
    EXPECT_EQ(sysres_copyindex(nullptr, 1, text), -1);
    EXPECT_STREQ(text, "");
}

} // namespace
