// The translation table, its two file formats, the translated-string
// functions and the Language preference.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "files/appobject_standin.h"
#include "files/files_fixture.h"
#include "files/translation_internal.h"
#include "files/translation_string.h"
#include "kernel/hooks.h"
#include "kiv.h"
#include "platform/linuxfs.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Collects what parse_csv hands to its callback, in call order. A vector keeps repeated keys and
// empty values, so the tests compare the exact sequence of pairs and not just a final lookup.
Pairs csv(const std::string &text)
{
    Pairs out;
    kiv::files::parse_csv(text.data(), text.size(), [&](const std::string &k, const std::string &v) {
        out.push_back({k, v});
    });
    return out;
}

// The same collector for the quoted format. A string left without a partner produces no callback
// and so no entry here.
Pairs quoted(const std::string &text)
{
    Pairs out;
    kiv::files::parse_quoted_pairs(
        text.data(), text.size(),
        [&](const std::string &k, const std::string &v) { out.push_back({k, v}); });
    return out;
}

// A line gives one pair: its first field is the key and its last non-empty field the value. So
// "a,b,c" gives a and c, while "a,b," falls back to b, and a lone field gets an empty value. A
// quote that is never closed loses its field, a carriage return stays in the value, and the last
// line needs no newline.
TEST(TranslationParsers, CommaSeparatedLines)
{
    const struct {
        const char *text;
        Pairs want;
    } cases[] = {
        {"Cancel,Annuler\n", {{"Cancel", "Annuler"}}},
        {"\"Save,\",Enregistrer\n", {{"Save,", "Enregistrer"}}},
        {"\"say, \\\"hi\\\"\",x\n", {{"say, \"hi\"", "x"}}},
        {"a,b,c\n", {{"a", "c"}}},
        {"a,b,\n", {{"a", "b"}}},
        {"alone\n", {{"alone", ""}}},
        {"\"\"\"q\"\"\",v\n", {{"\"q\"", "v"}}},
        // An unquoted field with quotes inside: the first quote at index 2
        // opens quotes without being copied, the second is copied.
        {"a \"b\" c,d\n", {{"a b\" c", "d"}}},
        {"key,\"never closed\n", {{"key", ""}}},
        {"cr,line\r\n", {{"cr", "line\r"}}},
        {"one,1\ntwo,2", {{"one", "1"}, {"two", "2"}}},
        {"x,y\nz", {{"x", "y"}, {"z", ""}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(csv(c.text), c.want) << c.text;
}

// A key gets a space in front of a percent sign that has none, so "a%b" becomes "a %b" and "%s
// items" gains a leading space. A space just after the sign moves before it ("c% d" becomes "c
// %d"), and a sign that ends the key is left alone. A backslash is dropped and the next character
// kept as it is, so backslash n yields a plain n. Text outside quotes is skipped, and the unpaired
// "k2" is dropped.
TEST(TranslationParsers, QuotedPairsKeepThePercentSpacing)
{
    const struct {
        const char *text;
        Pairs want;
    } cases[] = {
        {"\"Open...\" \"Ouvrir...\";\n", {{"Open...", "Ouvrir..."}}},
        {"\"%s items\" \"x\"", {{" %s items", "x"}}},
        {"\"a%b\" \"x\"", {{"a %b", "x"}}},
        {"\"c% d\" \"x\"", {{"c %d", "x"}}},
        {"\"c %d\" \"x\"", {{"c %d", "x"}}},
        {"\"100%\" \"x\"", {{"100%", "x"}}},
        {"\"say \\\"hi\\\"\" \"\\n\"", {{"say \"hi\"", "n"}}},
        {"comment \"k\" junk ; \"v\" \"k2\"", {{"k", "v"}}},
        {"\"unterminated", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quoted(c.text), c.want) << c.text;
}

TEST(TranslationParsers, AnOverlongStringDropsItsPairOnly)
{
    // TRANSLATION_STRING_MAX is the longest string accepted, and one character more is refused.
    // The input holds four pairs: an overlong key, one that just fits, an overlong value and a
    // short one. Only the second and fourth survive, which shows that a refused string still takes
    // its place and the pairing after it does not shift.
    const std::string fits(TRANSLATION_STRING_MAX, 'a');
    const std::string over(TRANSLATION_STRING_MAX + 1, 'b');
    const Pairs got =
        quoted("\"" + over + "\" \"x\" \"" + fits + "\" \"y\" \"k\" \"" + over + "\" \"n\" \"m\"");
    EXPECT_EQ(got, (Pairs{{fits, "y"}, {"n", "m"}}));
}

// The translation table and its active flag outlive a single test, so they are reset both before
// and after each one. The base fixture is set up first and torn down last, because the tree must
// exist for as long as a test uses it.
class TranslationTest : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        kiv::files::translation_reset();
    }
    void TearDown() override
    {
        kiv::files::translation_reset();
        TreeTest::TearDown();
    }
    // translation_appendfile takes a file name and a path id, so the root of the test's tree is
    // registered to get one.
    pathid folder() { return kivtest::register_path(root()); }
    kivtest::HookGuard hooks_;
};

TEST_F(TranslationTest, FilesFillTheTableAndTheLaterFileWins)
{
    kivtest::write_file(at("a.txt"), "\"Open...\" \"Ouvrir...\"\n\"Close\" \"Fermer\"\n");
    // "Close" is in both files with different translations, so the order of the two append calls
    // decides the result. The last line has no newline and must still be read.
    kivtest::write_file(at("b.csv"), "Cancel,Annuler\nClose,Clore");
    translation_appendfile("a.txt", folder());
    translation_appendfile("b.csv", folder());
    translation_appendfile("missing.csv", folder());

    EXPECT_STREQ(str_tr("Open..."), "Open...") << "no translation is active yet";
    // symbol_tr answers from the table even while no translation is active, unlike str_tr above.
    // An unknown symbol comes back unchanged, and null gives null.
    EXPECT_EQ(symbol_tr(gensym("Cancel")), gensym("Annuler"));
    EXPECT_EQ(symbol_tr(gensym("Unknown")), gensym("Unknown"));
    EXPECT_EQ(symbol_tr(nullptr), nullptr);

    kiv::files::translation_setactive(true);
    EXPECT_STREQ(str_tr("Open..."), "Ouvrir...");
    EXPECT_EQ(String_tr("Open..."), juce::String::fromUTF8("Ouvrir..."));
    EXPECT_EQ(gensym_tr("Close"), gensym("Clore")) << "the later file wins";
    EXPECT_EQ(gensym_tr("Not there"), gensym("Not there"));
}

TEST_F(TranslationTest, FormatsFallBackWhenTheTranslationReadsOtherArguments)
{
    // The first and third translations must be refused. Swapping %d and %s would make printf read
    // the integer 3 as a string pointer, and the added %n would write through an argument that was
    // never passed. The other two read the same arguments as their originals and are used.
    kivtest::write_file(at("f.csv"), "%d of %s,%s sur %d\n"
                                     "%d files,%d fichiers\n"
                                     "%s saved,%s%n ok\n"
                                     "%ld items,%ld objets\n");
    translation_appendfile("f.csv", folder());
    kiv::files::translation_setactive(true);
    char out[64];
    snprintf_tr(out, sizeof out, "%d of %s", 3, "x");
    EXPECT_STREQ(out, "3 of x");
    snprintf_tr(out, sizeof out, "%d files", 4);
    EXPECT_STREQ(out, "4 fichiers");
    sprintf_tr(out, "%s saved", "p");
    EXPECT_STREQ(out, "p saved");
    snprintf_tr(out, sizeof out, "%ld items", 5L);
    EXPECT_STREQ(out, "5 objets");
    // As with snprintf, the return value is the full length: "12345 fichiers" has 14 characters. A
    // size of 4 leaves room for three of them and the terminator.
    EXPECT_EQ(snprintf_tr(out, 4, "%d files", 12345), 14);
    EXPECT_STREQ(out, "123");
}

TEST(MayquoteThreadTest, EachThreadKeepsItsOwnBuffer)
{
    EXPECT_STREQ(mayquote("my patch"), "\"my patch\"");
    const char *plain = "mypatch";
    // This compares addresses, not text: a string that needs no quotes is returned as it was
    // passed, without a copy.
    EXPECT_EQ(mayquote(plain), plain);
    // Each input is 602 characters, 604 with its quotes. The result is expected to fill the buffer
    // up to its terminator and still end with the closing quote.
    const std::string a(600, 'a'), b(600, 'b');
    const std::string spaced_a = "x " + a, spaced_b = "y " + b;
    std::string got_a, got_b;
    // Each round copies the result at once into a string that only this thread writes, and the
    // main thread reads it after the join. With one buffer for both threads, the other thread's
    // letter could turn up in the copy.
    std::thread ta([&] {
        for (int i = 0; i < 200; i++)
            got_a = mayquote(spaced_a.c_str());
    });
    std::thread tb([&] {
        for (int i = 0; i < 200; i++)
            got_b = mayquote(spaced_b.c_str());
    });
    ta.join();
    tb.join();
    ASSERT_EQ(got_a.size(), MAYQUOTE_BUFSIZE - 1u);
    EXPECT_EQ(got_a.front(), '"');
    EXPECT_EQ(got_a.back(), '"');
    EXPECT_EQ(got_a.substr(1, 2), "x ");
    EXPECT_EQ(got_a.find('b'), std::string::npos);
    EXPECT_EQ(got_b.substr(1, 2), "y ");
    EXPECT_EQ(got_b.find('a'), std::string::npos);
}

// The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and the first one set and not empty decides.
// The code is the part before the underscore, so "fr_CA:de" gives fr. "C" and "POSIX" mean
// English, even when LC_ALL is "C" and LANG names German. With nothing set the answer is English,
// and an unknown code serves as its own name.
TEST(PreferredLanguage, FromTheSavedEnvironment)
{
    const struct {
        const char *language, *lc_all, *lc_messages, *lang;
        const char *code, *name;
    } cases[] = {
        {"fr_CA:de", nullptr, nullptr, "ja_JP.UTF-8", "fr", "Français"},
        {"", "de_AT.UTF-8@euro", nullptr, "ja_JP", "de", "Deutsch"},
        {nullptr, nullptr, "ja_JP.UTF-8", "de", "ja", "日本語"},
        {nullptr, nullptr, nullptr, "pt_BR", "pt", "Português"},
        {nullptr, "C", nullptr, "de_DE", "en", "English"},
        {nullptr, nullptr, nullptr, "POSIX", "en", "English"},
        {nullptr, nullptr, nullptr, nullptr, "en", "English"},
        {nullptr, nullptr, nullptr, "xx_YY", "xx", "xx"},
    };
    const char *names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<std::string, std::string>> saved;
    // The "\x01" marks a variable that was not set, so that the restore at the end can tell it
    // from one set to an empty string.
    for (const char *n : names)
        saved.push_back({n, std::getenv(n) ? std::getenv(n) : std::string("\x01")});
    for (const auto &c : cases) {
        const char *values[] = {c.language, c.lc_all, c.lc_messages, c.lang};
        for (int i = 0; i < 4; i++) {
            if (values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
        // This has to run while the case's variables are in place. They are gone by the time the
        // language is asked for, so the answer must come from the copy taken here.
        translation_saveenvironment();
        // Start-up clears the variables after saving them.
        for (const char *n : names)
            unsetenv(n);
        char *code = nullptr, *name = nullptr;
        translation_getpreferredlanguage(&code, &name);
        ASSERT_TRUE(code && name);
        EXPECT_STREQ(code, c.code) << (c.lang ? c.lang : "");
        EXPECT_STREQ(name, c.name) << (c.lang ? c.lang : "");
        // Both strings belong to the caller, who frees each with sysmem_freeptr.
        sysmem_freeptr(code);
        sysmem_freeptr(name);
    }
    for (const auto &[n, v] : saved) {
        if (v == "\x01")
            unsetenv(n.c_str());
        else
            setenv(n.c_str(), v.c_str(), 1);
    }
}

TEST(LanguageEntries, MatchAndEntryText)
{
    // A stored choice matches a code when the code stands in its parentheses, with or without
    // quotes around the entry, or before its underscore. A null choice matches nothing.
    EXPECT_TRUE(translation_matchsym(gensym("Deutsch (de)"), gensym("de")));
    EXPECT_TRUE(translation_matchsym(gensym("de_AT"), gensym("de")));
    EXPECT_TRUE(translation_matchsym(gensym("\"English (en)\""), gensym("en")));
    EXPECT_FALSE(translation_matchsym(gensym("fr"), gensym("de")));
    EXPECT_FALSE(translation_matchsym(nullptr, gensym("de")));
    char buffer[TRANSLATION_ENTRY_BUFSIZE];
    // No size is passed, so the buffer must have TRANSLATION_ENTRY_BUFSIZE characters. With 1 the
    // entry gets a leading space and quotes, and a language that is not known is written as given.
    translation_entryforlanguage("de", buffer, 1);
    EXPECT_STREQ(buffer, " \"Deutsch (de)\"");
    translation_entryforlanguage("klingon", buffer, 0);
    EXPECT_STREQ(buffer, "klingon");
}

// A translations folder in the shared product folder, the choice in the
// preferences folder.
class LanguageTest : public TranslationTest {
protected:
    void SetUp() override
    {
        TranslationTest::SetUp();
        translations_ = kiv::platform::shared_data_folder() + "/kiv/Translations";
        prefs_ = kiv::platform::config_home() + "/kiv";
        // These folders lie outside the test's own tree, so leftovers from an earlier run are
        // removed before translation_init can read them.
        kiv::platform::remove_tree(translations_);
        kiv::platform::remove_tree(prefs_ + "/translation2.kivpref");
        kivtest::make_folder(prefs_);
    }
    void TearDown() override
    {
        kiv::platform::remove_tree(translations_);
        kiv::platform::remove_tree(prefs_ + "/translation2.kivpref");
        TranslationTest::TearDown();
    }
    // Writes a file, making the folders above it.
    static void put(const std::string &path, const std::string &text)
    {
        kivtest::make_folder(path.substr(0, path.rfind('/')));
        kivtest::write_file(path, text);
    }
    void choose(const std::string &json)
    {
        kivtest::write_file(prefs_ + "/translation2.kivpref", json);
    }
    // Returns the saved choice as raw text, or an empty string when there is no file, so two calls
    // can be compared to show that nothing was written.
    std::string choice() const
    {
        std::string out;
        if (FILE *f = std::fopen((prefs_ + "/translation2.kivpref").c_str(), "r")) {
            char buf[512];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                out.append(buf, n);
            std::fclose(f);
        }
        return out;
    }
    std::string translations_, prefs_;
};

TEST_F(LanguageTest, TheChosenLanguageFolderFillsTheTable)
{
    put(translations_ + "/de/menus.csv", "Cancel,Abbrechen\n");
    put(translations_ + "/de/versioninfo.json", "{ \"version\" : 3 }");
    put(translations_ + "/de/interfaces/more/kivinterface.json", "{}");
    put(translations_ + "/de/nested/ignored.csv", "Open,Nicht\n");
    // An empty folder is enough for translation_set to accept "ja" further down, while "fr" has
    // none and is refused.
    kivtest::make_folder(translations_ + "/ja");
    choose("{ \"current_translation\" : \"Deutsch (de)\" }");
    translation_init();
    ASSERT_TRUE(kiv::files::translation_isactive());
    EXPECT_STREQ(str_tr("Cancel"), "Abbrechen");
    EXPECT_STREQ(str_tr("Open"), "Open") << "sub-folders are not read";
    EXPECT_EQ(g_kiv_hooks.gensym_tr("Cancel"), gensym("Abbrechen"));

    // The interface file lies in interfaces/more, yet the path returned is that of the interfaces
    // folder itself.
    translation_initpaths();
    pathid path = 0;
    ASSERT_EQ(translation_getinterfacepath("kivinterface.json", &path), 0);
    EXPECT_EQ(path, kivtest::register_path(translations_ + "/de/interfaces"));

    // A language without a folder changes nothing.
    kivtest::PostRecorder posts;
    const std::string before = choice();
    translation_set(gensym("fr"));
    EXPECT_EQ(posts.texts(), std::vector<std::string>{"fr: no such translation"});
    EXPECT_EQ(choice(), before);

    translation_set(gensym("ja"));
    EXPECT_NE(choice().find("\"current_translation\" : \"ja\""), std::string::npos) << choice();
    // English is written as its entry text, quotes included, and still
    // matches "en" at the next start.
    translation_set(gensym(""));
    // The entry's own quotes are escaped inside the JSON string, so the text searched for contains
    // backslashes.
    EXPECT_NE(choice().find("\\\"English (en)\\\""), std::string::npos) << choice();
    kiv::files::translation_reset();
    translation_init();
    EXPECT_FALSE(kiv::files::translation_isactive());
}

TEST_F(LanguageTest, TranslatedHelpFoldersTakeThePlaceOfTheEnglishOnes)
{
    kivtest::make_folder(at("english/kivtest-help-topic"));
    const pathid english = kivtest::register_path(at("english/kivtest-help-topic"));
    path_addpath(english, 1, 0);
    short found = 0;
    ASSERT_EQ(nameinpath("kivtest-help-topic", &found), 0);
    // Establishes that the English folder is found first, so the later result can only come from
    // the translated folder being put ahead of it.
    ASSERT_EQ(found, english);

    put(translations_ + "/de/help/kivtest-help-topic/page.txt", "x");
    choose("{ \"current_translation\" : \"de\" }");
    translation_init();
    translation_initpaths();
    const pathid translated = kivtest::register_path(translations_ + "/de/help/kivtest-help-topic");
    ASSERT_EQ(nameinpath("kivtest-help-topic", &found), 0);
    EXPECT_EQ(found, translated);
    path_remove(path_searchlist(), translated, 1);
}

TEST_F(LanguageTest, WithoutAFolderOrAChoiceEnglishStays)
{
    choose("{ \"current_translation\" : \"Deutsch (de)\" }");
    translation_init();
    EXPECT_FALSE(kiv::files::translation_isactive());
    // Clears the first start's state so that the second begins afresh. This time the folder
    // exists, but the choice cannot be parsed.
    kiv::files::translation_reset();
    put(translations_ + "/de/menus.csv", "Cancel,Abbrechen\n");
    choose("not json");
    translation_init();
    EXPECT_FALSE(kiv::files::translation_isactive());
    EXPECT_STREQ(str_tr("Cancel"), "Cancel");
}

} // namespace
