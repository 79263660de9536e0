// The shared swatches and their file: what a file of each shape does to
// the 56 swatches, the write at quit and its read-back, the older file
// name, and a folder that cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controls/colourselector.h"
#include "controls/swatches.h"
#include "data/dictionary.h"
#include "files/prefsfolder.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

// The built-in swatch 8, #CF5F5F, as the table rounds it.
constexpr _jrgba kBuiltIn8 = {0.811765, 0.372549, 0.372549, 1.0};

// std::to_string writes six decimals, so a colour that goes through the text stays within the 1e-6
// that expect_colour allows.
std::string entry(double r, double g, double b, double a)
{
    return "{\"color\": [" + std::to_string(r) + ", " + std::to_string(g) + ", " +
           std::to_string(b) + ", " + std::to_string(a) + "]}";
}

// A file of n entries, entry i being (i/100, 0.5, 0.25, 1).
std::string file_of(int n)
{
    // With n = 0 this is still a well-formed file, with an empty array.
    std::string s = "{\"swatches\": [";
    for (int i = 0; i < n; i++)
        s += (i ? ", " : "") + entry(i / 100.0, 0.5, 0.25, 1);
    return s + "]}";
}

// Compares with a tolerance because the expected values are written to six decimals. For example
// 0xDB is 219, and 219 / 255 = 0.8588235 is given as 0.858824.
void expect_colour(const _jrgba &c, const _jrgba &want, const std::string &what)
{
    EXPECT_NEAR(c.red, want.red, 1e-6) << what;
    EXPECT_NEAR(c.green, want.green, 1e-6) << what;
    EXPECT_NEAR(c.blue, want.blue, 1e-6) << what;
    EXPECT_NEAR(c.alpha, want.alpha, 1e-6) << what;
}

// The swatches are shared by the whole program, so each test starts and ends with a reset. After a
// reset the next use reads the preferences files again, which lets a test put its files in place
// after SetUp and see them picked up by its first swatches_get.
class SwatchesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        swatches_reset();
        pathid id = 0;
        ASSERT_EQ(preferences_path(nullptr, 1, &id), 0);
        prefs_ = kivtest::sandbox() + "/config/kiv";
        // Both file names are removed, since a file left from elsewhere would replace the built-in
        // colours the tests expect. Removing a file that is not there is no error.
        fs::remove(prefs_ / "swatches.kivswatches");
        fs::remove(prefs_ / "swatches.kivpref");
        work_ = kivtest::sandbox() + "/swatches-work";
        fs::create_directories(work_);
        folder_ = kivtest::register_path(work_.string());
    }
    void TearDown() override
    {
        fs::remove(prefs_ / "swatches.kivswatches");
        fs::remove(prefs_ / "swatches.kivpref");
        fs::remove_all(work_);
        swatches_reset();
    }
    long read_text(const std::string &text)
    {
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // before the read.
        std::ofstream(work_ / "in.json") << text;
        return swatches_read("in.json", folder_);
    }
    fs::path prefs_, work_;
    pathid folder_ = 0;
};

TEST_F(SwatchesTest, BuiltInColoursAreTheTableRounded)
{
    expect_colour(swatches_get(0), {0, 0, 0, 1}, "black");
    expect_colour(swatches_get(2), {0.858824, 0.858824, 0.858824, 1}, "DB");
    expect_colour(swatches_get(8), kBuiltIn8, "CF5F5F");
    expect_colour(swatches_get(52), {0.96, 0.44, 0.48, 1}, "52");
    expect_colour(swatches_get(53), {0.28, 0.92, 0.64, 1}, "53");
    // An index outside 0 to 55 gives opaque black on either side.
    expect_colour(swatches_get(-1), {0, 0, 0, 1}, "below");
    expect_colour(swatches_get(56), {0, 0, 0, 1}, "above");
}

TEST_F(SwatchesTest, FilesOfEachShape)
{
    struct Case {
        const char *what;
        std::string text;
        // 0 when the file has a usable list, even if none of its entries can be used; -1 when it
        // cannot be read, is not a dictionary, or has no array with entries under "swatches".
        long result;
        // Swatch 0, swatch 2 and swatch 55 afterwards.
        _jrgba s0, s2, s55;
    };
    // The built-in colours of swatches 0, 2 and 55, expected wherever a file leaves a swatch
    // alone. The last is 189, 47 and 193 over 255.
    const _jrgba black = {0, 0, 0, 1}, db = {0.858824, 0.858824, 0.858824, 1},
                 bd2fc1 = {0.741176, 0.184314, 0.756863, 1};
    // A bad entry costs just its own swatch, and those after it keep their positions. Numbers out
    // of range are clamped, not refused: 1.5 and 1e999 become 1, -2 and -1e999 become 0. Of 60
    // entries, number 55 is the last one used, hence the 0.55.
    const std::vector<Case> cases = {
        {"60 entries: the first 56", file_of(60), 0, {0, 0.5, 0.25, 1}, {0.02, 0.5, 0.25, 1},
         {0.55, 0.5, 0.25, 1}},
        {"3 entries", file_of(3), 0, {0, 0.5, 0.25, 1}, {0.02, 0.5, 0.25, 1}, bd2fc1},
        {"no entries", file_of(0), -1, black, db, bd2fc1},
        {"a short entry", R"({"swatches": [{"color": [1, 0, 0]}, {"color": [0, 1, 0, 1]}]})", 0,
         black, db, bd2fc1},
        {"a string", R"({"swatches": [{"color": [1, "red", 0, 1]}]})", 0, black, db, bd2fc1},
        {"NaN is no JSON", R"({"swatches": [{"color": [NaN, 0, 0, 1]}]})", -1, black, db,
         bd2fc1},
        {"beyond the double range", R"({"swatches": [{"color": [1e999, -1e999, 0, 1]}]})", 0,
         {1, 0, 0, 1}, db, bd2fc1},
        {"1.5 and -2 clamped", R"({"swatches": [{"color": [1.5, -2, 0.5, 7]}]})", 0,
         {1, 0, 0.5, 1}, db, bd2fc1},
        {"an array", "[" + entry(1, 1, 1, 1) + "]", -1, black, db, bd2fc1},
        {"swatches not an array", R"({"swatches": {"color": [1, 1, 1, 1]}})", -1, black, db,
         bd2fc1},
        {"no swatches", R"({"other": 1})", -1, black, db, bd2fc1},
        {"entries not objects", R"({"swatches": [1, "x", [1, 1, 1, 1]]})", 0, black, db, bd2fc1},
        {"not JSON", "swatches", -1, black, db, bd2fc1},
        {"empty", "", -1, black, db, bd2fc1},
    };
    for (const Case &c : cases) {
        // Without this the colours of one case would still be there in the next and pass for its
        // result.
        swatches_reset();
        EXPECT_EQ(read_text(c.text), c.result) << c.what;
        expect_colour(swatches_get(0), c.s0, std::string(c.what) + ": swatch 0");
        expect_colour(swatches_get(2), c.s2, std::string(c.what) + ": swatch 2");
        expect_colour(swatches_get(55), c.s55, std::string(c.what) + ": swatch 55");
        // A file read is not a change of its own.
        EXPECT_FALSE(swatches_getchanged()) << c.what;
    }
    // The short entry left swatch 0 and set swatch 1.
    swatches_reset();
    read_text(R"({"swatches": [{"color": [1, 0, 0]}, {"color": [0, 1, 0, 1]}]})");
    expect_colour(swatches_get(1), {0, 1, 0, 1}, "second entry");
    EXPECT_EQ(swatches_read("missing.json", folder_), -1);
}

// A NaN reaches the swatches only from a dictionary made in the program:
// it is no number, and its entry is left as it was.
TEST_F(SwatchesTest, ANaNLeavesItsSwatch)
{
    _dictionary *d = dictionary_new();
    _dictionary *good = dictionary_new(), *bad = dictionary_new();
    atom v[4];
    atom_setfloat(v, std::nan(""));
    atom_setfloat(v + 1, 0);
    atom_setfloat(v + 2, 0);
    atom_setfloat(v + 3, 1);
    dictionary_appendatoms(bad, gensym("color"), 4, v);
    // v is used again with just its first number changed, so the good entry is 1, 0, 0, 1. It
    // comes second to show that the NaN entry before it does not end the reading.
    atom_setfloat(v, 1);
    dictionary_appendatoms(good, gensym("color"), 4, v);
    atom entries[2];
    atom_setobj(entries, bad);
    atom_setobj(entries + 1, good);
    dictionary_appendatoms(d, gensym("swatches"), 2, entries);
    EXPECT_EQ(swatches_apply(d), 0);
    expect_colour(swatches_get(0), {0, 0, 0, 1}, "NaN entry");
    expect_colour(swatches_get(1), {1, 0, 0, 1}, "next entry");
    // d is the one dictionary freed here, as both entries were put into it.
    object_free(d);
    EXPECT_EQ(swatches_apply(nullptr), -1);
}

TEST_F(SwatchesTest, WrittenAtQuitOnlyWhenChangedAndReadBack)
{
    const fs::path file = prefs_ / "swatches.kivswatches";
    // Nothing has been set since the reset, so shutdown succeeds without making a file.
    EXPECT_EQ(swatches_shutdown(), 0);
    EXPECT_FALSE(fs::exists(file)) << "unchanged swatches write nothing";
    swatches_set(3, {0.25, 0.5, 0.75, 0.5});
    swatches_set(99, {1, 1, 1, 1}); // out of range: nothing
    EXPECT_EQ(swatches_shutdown(), 0);
    ASSERT_TRUE(fs::exists(file));
    // A successful write clears the mark, so a second shutdown would find nothing to save.
    EXPECT_FALSE(swatches_getchanged());
    _dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("swatches.kivswatches", kivtest::register_path(prefs_.string()), &d),
              0);
    atom_long n = 0;
    atom *entries = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("swatches"), &n, &entries), 0);
    // All 56 swatches are written although one was set, so the file stands on its own and does not
    // lean on the built-in colours.
    EXPECT_EQ(n, SWATCHES_COUNT);
    object_free(d);
    // A new run reads what this one wrote.
    swatches_reset();
    expect_colour(swatches_get(3), {0.25, 0.5, 0.75, 0.5}, "read back");
    expect_colour(swatches_get(8), kBuiltIn8, "the others as they were");
}

TEST_F(SwatchesTest, TheOlderFileIsReadWhenTheNewOneCannotBe)
{
    std::ofstream(prefs_ / "swatches.kivpref") << file_of(1);
    expect_colour(swatches_get(0), {0, 0.5, 0.25, 1}, "older file");
    // The older file is still there. The reset makes the next swatches_get choose between the
    // files again, this time with an unreadable newer one beside it.
    swatches_reset();
    std::ofstream(prefs_ / "swatches.kivswatches") << "[not a dictionary";
    expect_colour(swatches_get(0), {0, 0.5, 0.25, 1}, "broken new file");
    swatches_reset();
    // Opening the stream empties the broken file first. Now both files can be read, and white
    // instead of the older file's colour shows which one comes first.
    std::ofstream(prefs_ / "swatches.kivswatches") << R"({"swatches": [{"color": [1, 1, 1, 1]}]})";
    expect_colour(swatches_get(0), {1, 1, 1, 1}, "new file first");
}

// What the selector's "save" and "load" buttons do with the chosen file.
TEST_F(SwatchesTest, SaveAndLoadThroughTheSelector)
{
    kiv::controls::ColourSelectorWithSwatches s(31, 4, 7);
    swatches_set(4, {0.5, 0.5, 0.5, 1});
    // Setting a swatch marks a change. The mark is cleared by hand so that the check after
    // saveFile shows what saving itself does.
    swatches_setchanged(0);
    ASSERT_TRUE(s.saveFile(juce::File(juce::String((work_ / "mine.kivswatches").string()))));
    EXPECT_FALSE(swatches_getchanged()) << "saving elsewhere is no change";
    // Swatch 4 goes back to its built-in colour, so finding the grey again proves that it was
    // loaded.
    swatches_reset();
    ASSERT_TRUE(s.loadFile(juce::File(juce::String((work_ / "mine.kivswatches").string()))));
    expect_colour(swatches_get(4), {0.5, 0.5, 0.5, 1}, "loaded");
    EXPECT_TRUE(swatches_getchanged()) << "a loaded file is written at quit";
    // Cleared once more, because the load above has set the mark and the two failing loads are to
    // be seen on their own.
    swatches_setchanged(0);
    std::ofstream(work_ / "bad.json") << "[1, 2";
    EXPECT_FALSE(s.loadFile(juce::File(juce::String((work_ / "bad.json").string()))));
    EXPECT_FALSE(s.loadFile(juce::File(juce::String((work_ / "missing.json").string()))));
    expect_colour(swatches_get(4), {0.5, 0.5, 0.5, 1}, "kept");
    EXPECT_TRUE(swatches_getchanged()) << "even a failed load counts as a change";
}

TEST_F(SwatchesTest, AReadOnlyPreferencesFolderKeepsTheOldFile)
{
    const fs::path file = prefs_ / "swatches.kivswatches";
    const std::string old = file_of(2);
    std::ofstream(file) << old;
    // The folder can still be listed and read, but no file can be made, renamed or removed in it.
    chmod(prefs_.c_str(), 0555);
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // In this style the child runs the test program anew instead of going on from a bare fork,
    // which matters when the parent has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [] {
        // Folder permissions do not hold back a process with root rights, so the child gives these
        // up first. Doing it in the child leaves the parent as it was, and exit code 2 tells this
        // failure from the 1 of a failed check.
        if (!kivtest::drop_permission_override())
            std::_Exit(2);
        swatches_set(5, {1, 0, 0, 1});
        // Two things are needed for 0: shutdown reports the failure, and the change stays marked
        // so it is not taken as saved. _Exit leaves at once, without running exit handlers or
        // destructors.
        std::_Exit(swatches_shutdown() != 0 && swatches_getchanged() ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    // The flag holds for the whole program, so the earlier style is put back for the tests that
    // follow.
    GTEST_FLAG_SET(death_test_style, style);
    // Writing is allowed again before TearDown, which has to delete files in this folder.
    chmod(prefs_.c_str(), 0700);
    EXPECT_EQ(kivtest::read_file(file), old);
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(prefs_))
        names.push_back(e.path().filename().string());
    // rfind with position 0 can match at the start of the name alone, so this asks whether the
    // name begins with ".kiv-". A write that fails must not leave such a file behind.
    for (const std::string &n : names)
        EXPECT_NE(n.rfind(".kiv-", 0), 0u) << "temporary file left: " << n;
}

} // namespace
