// Localised interface strings: lookups from a sample table, classes listed
// twice, elements without labels or identifiers, translation on the way
// in, and the answers when no table could be read.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>

#include "data/localize.h"
#include "data/localize_internal.h"
#include "kernel/hooks.h"
#include "kernel/symbol.h"
#include "support/kernel_fixture.h"

namespace {

// The odd entries, a numeric id, a bare string among the elements and an object without "class",
// must be passed over without failing the load, which the tests require to return 0. The expected
// answers below depend on this exact text.
const char *kSample = R"({
  "kivelements": [
    {"class": "undo", "elements": [
      {"id": "move", "label": "Move Boxes"},
      {"id": "delete", "label": "Delete"}
    ]},
    {"class": "calendar", "elements": [
      {"id": "today", "label": "Today's Files"},
      {"id": "nolabel"},
      {"label": "no identifier"},
      {"id": 7, "label": "a number is no identifier"},
      "not an element"
    ]},
    {"elements": [{"id": "orphan", "label": "Class Missing"}]},
    {"class": "undo", "elements": [
      {"id": "resize", "label": "Resize Boxes"}
    ]}
  ]
})";

// A folder in the sandboxed preferences folder holding a table file.
struct SampleFolder {
    short id = 0;
    std::string file;
    // The folder comes first, because its id is needed to turn the name into the absolute path
    // kept in file. The checks are EXPECT and not ASSERT, since a fatal assertion returns from its
    // function and does not compile in a constructor.
    explicit SampleFolder(const char *text, const char *name = LOCALIZE_FILENAME)
    {
        EXPECT_EQ(g_kiv_hooks.preferences_path("localize_test", 1, &id), 0);
        char path[2048];
        EXPECT_EQ(g_kiv_hooks.path_toabsolutesystempath(id, name, path), 0);
        file = path;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the text is on disk before a test loads it.
        std::ofstream(file) << text;
    }
    // Only the file goes, the folder stays. Two samples alive at once therefore need different
    // names, as "broken.json" has below.
    ~SampleFolder() { std::remove(file.c_str()); }
};

// Gives text and return code together so that one comparison covers both. A null text becomes
// "(null)", because building a std::string from a null pointer is undefined.
std::pair<std::string, long> lookup(const char *cls, const char *id)
{
    const char *text = nullptr;
    const long rc = localize_lookupstring(gensym(cls), gensym(id), &text);
    return {text ? text : "(null)", rc};
}

class Localize : public ::testing::Test {
protected:
    // The loaded table outlives a single test, so it is reset on both sides: before, to drop what
    // earlier code loaded, and after, to leave nothing behind.
    void SetUp() override
    {
        kivtest::start_kernel();
        kiv::localize_reset();
    }
    void TearDown() override { kiv::localize_reset(); }
};

TEST_F(Localize, LooksUpLabelsOfASampleTable)
{
    SampleFolder folder(kSample);
    ASSERT_EQ(localize_interface_fromfile(LOCALIZE_FILENAME, folder.id), 0);
    struct Case {
        const char *cls;
        const char *id;
        const char *text;
        long rc;
    };
    // A hit gives the label and 0; a miss gives the identifier itself and -1, so the caller has a
    // text to show either way and only the code tells them apart.
    const Case cases[] = {
        {"calendar", "today", "Today's Files", 0},
        {"calendar", "nolabel", "nolabel", -1},      // an identifier without a label
        {"calendar", "move", "move", -1},            // another class's identifier
        {"undo", "resize", "Resize Boxes", 0},
        {"undo", "move", "move", -1},                // only the last "undo" counts
        {"undo", "delete", "delete", -1},
        {"nosuchclass", "today", "today", -1},
        {"", "orphan", "orphan", -1},                // a class object without "class"
    };
    for (const Case &c : cases) {
        const auto [text, rc] = lookup(c.cls, c.id);
        EXPECT_EQ(text, c.text) << c.cls << " " << c.id;
        EXPECT_EQ(rc, c.rc) << c.cls << " " << c.id;
    }
    const char *text = nullptr;
    // Without an identifier there is nothing to fall back on, so the answer is an empty text, not
    // a null pointer.
    EXPECT_EQ(localize_lookupstring(gensym("undo"), nullptr, &text), -1);
    EXPECT_STREQ(text, "");
}

// Stands in for an active translation: upper-cases every text.
struct ShoutingTranslation {
    // Initialised before the constructor body replaces the hook, so it holds the previous function
    // and the destructor can put that back.
    decltype(kiv_hooks::gensym_tr) saved = g_kiv_hooks.gensym_tr;
    ShoutingTranslation()
    {
        g_kiv_hooks.gensym_tr = [](const char *text) {
            std::string s(text ? text : "");
            // toupper is undefined for negative values other than EOF, and char may be signed,
            // hence the cast through unsigned char.
            for (char &c : s)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return gensym(s.c_str());
        };
    }
    ~ShoutingTranslation() { g_kiv_hooks.gensym_tr = saved; }
};

TEST_F(Localize, LabelsAreTranslatedWhenReadAndNotWhenLookedUp)
{
    SampleFolder folder(kSample);
    {
        ShoutingTranslation active;
        ASSERT_EQ(localize_interface_fromjsonfile(LOCALIZE_FILENAME, folder.id), 0);
    }
    // The hook is already restored here, so the upper-case text can only have been stored during
    // the load.
    EXPECT_EQ(lookup("calendar", "today").first, "TODAY'S FILES");
    {
        ShoutingTranslation active;
        EXPECT_EQ(lookup("calendar", "nolabel").first, "nolabel");   // identifiers stay as given
    }
}

// Points the search for the "interfaces" folder at a folder of the test.
struct InterfacesFolder {
    decltype(kiv_hooks::path_sysnameinpath) saved = g_kiv_hooks.path_sysnameinpath;
    // Static because the lambda below captures nothing and has no other way to reach the folder; a
    // second instance alive at the same time would overwrite it.
    static short folder;
    explicit InterfacesFolder(short id)
    {
        folder = id;
        g_kiv_hooks.path_sysnameinpath = [](const char *name, short *out) -> long {
            if (std::string(name) != "interfaces")
                return -1;
            *out = folder;
            return 0;
        };
    }
    ~InterfacesFolder() { g_kiv_hooks.path_sysnameinpath = saved; }
};
short InterfacesFolder::folder = 0;

TEST_F(Localize, InitLoadsTheTableFromTheInterfacesFolder)
{
    SampleFolder folder(kSample);
    // Declared after the sample, so it is destroyed first: the hook is back in place before the
    // file is removed.
    InterfacesFolder interfaces(folder.id);
    localize_init();
    EXPECT_EQ(lookup("undo", "resize"), std::make_pair(std::string("Resize Boxes"), 0L));
}

TEST_F(Localize, WithoutATableEveryLookupAnswersTheIdentifier)
{
    localize_init();   // the sandbox has no "interfaces" folder
    EXPECT_EQ(lookup("undo", "move"), std::make_pair(std::string("move"), -1L));

    // A file that parses but has no "kivelements" counts as a successful load without labels, so
    // it returns 0, while a missing file returns -1. Text that is not JSON only has to return
    // something nonzero.
    SampleFolder folder("{\"other\": []}");
    EXPECT_EQ(localize_interface_fromfile("missing.json", folder.id), -1);
    EXPECT_EQ(localize_interface_fromfile(LOCALIZE_FILENAME, folder.id), 0);
    EXPECT_EQ(lookup("undo", "move"), std::make_pair(std::string("move"), -1L));
    {
        SampleFolder broken("{ not json", "broken.json");
        kivtest::PostRecorder rec;
        EXPECT_NE(localize_interface_fromfile("broken.json", broken.id), 0);
    }
    EXPECT_EQ(lookup("undo", "move"), std::make_pair(std::string("move"), -1L));
}

} // namespace
