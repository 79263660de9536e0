// The unified browser's set-up: the hidden window preferences and the
// styles that follow them, open states that always read closed, the
// constructor that answers null, and the choice of base URL between an
// installed copy and one in the preferences folder's "Updates", by version.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/views/unibrowser.h"
#include "files/pathname.h"
#include "files/preferences.h"
#include "files/prefsfolder.h"
#include "files/version.h"
#include "kiv.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/test_pump.h"

namespace fs = std::filesystem;

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

std::vector<double> pref_rect(const char *name)
{
    long ac = 0;
    atom *av = nullptr;
    std::vector<double> out;
    if (preferences_getatoms(name, &ac, &av) == 0)
        for (long i = 0; i < ac; i++)
            out.push_back(atom_getfloat(av + i));
    if (av)
        sysmem_freeptr(av);
    return out;
}

class UnibrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unibrowser_initclass();
        unibrowser_reset();
    }
    void TearDown() override
    {
        unibrowser_reset();
        unibrowser_getbasepaths();
    }
};

TEST_F(UnibrowserTest, WindowRectanglesAreKeptAndTheirStylesFollow)
{
    const std::vector<double> initial = {100, 100, 800, 600};
    for (const char *name : {"unibrowser_docsrect", "unibrowser_filerect", "unibrowser_pmanrect"})
        EXPECT_EQ(pref_rect(name), initial) << name;

    atom a[4];
    atom_setfloat(a, 10);
    atom_setfloat(a + 1, 20);
    atom_setfloat(a + 2, 300);
    atom_setfloat(a + 3, 400);
    ASSERT_EQ(preferences_setatoms("unibrowser_filerect", 4, a), 0);
    EXPECT_EQ(pref_rect("unibrowser_filerect"), (std::vector<double>{10, 20, 300, 400}));
    EXPECT_EQ(pref_rect("unibrowser_docsrect"), initial);
    t_unistyle *file = unistyle_find(S("file"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::vector<double>(file->rect, file->rect + 4),
              (std::vector<double>{10, 20, 300, 400}));
    EXPECT_EQ(file->color.alpha, 1.0);
    // Too few numbers change nothing.
    ASSERT_EQ(preferences_setatoms("unibrowser_filerect", 2, a), 0);
    EXPECT_EQ(pref_rect("unibrowser_filerect"), (std::vector<double>{10, 20, 300, 400}));
}

TEST_F(UnibrowserTest, OpenStatesReadClosedAndNoWindowIsMade)
{
    kivtest::TestPump pump;
    for (const char *name : {"unibrowser_docsopen", "unibrowser_fileopen", "unibrowser_pmanopen"}) {
        EXPECT_EQ(preferences_setlong(name, 1), 0) << name;
        pump.drain();
        EXPECT_EQ(preferences_getlong(name), 0) << name;
    }
    for (const char *view : {"docs", "file", "pman", "other"}) {
        atom args[3];
        atom_setsym(args, S("#browse/kind:audio"));
        atom_setsym(args + 1, S(view));
        atom_setlong(args + 2, 1);
        EXPECT_EQ(object_new_typed(S("nobox"), S("unibrowser"), 3, args), nullptr) << view;
    }
    EXPECT_NE(class_findbyname(S("nobox"), S("unibrowser")), nullptr);
}

// ---- base URLs ----

class UnibrowserBaseUrl : public UnibrowserTest {
protected:
    void SetUp() override
    {
        UnibrowserTest::SetUp();
        // The system folder "docs" is the application's own: a folder of the
        // sandbox stands for it.
        const fs::path docs = fs::path(kivtest::sandbox()) / "unibrowser-docs";
        fs::create_directories(docs);
        const pathid docsid = kivtest::register_path(docs.string());
        ASSERT_NE(docsid, 0);
        unibrowser_setdocsfolder(docsid);
        installed_ = docs / kiv_versionstring() / "unibrowser" / "file";
        char full[KIV_PATH_BUFSIZE] = "";
        pathid prefs = 0;
        ASSERT_EQ(preferences_path(nullptr, 1, &prefs), 0);
        ASSERT_EQ(path_toabsolutesystempath(prefs, "", full), 0);
        updates_ = fs::path(full) / "Updates" / kiv_versionstring() / "unibrowser" / "file";
        clean();
    }
    void TearDown() override
    {
        clean();
        unibrowser_setdocsfolder(0);
        UnibrowserTest::TearDown();
    }
    void clean()
    {
        if (!installed_.empty())
            fs::remove_all(installed_.parent_path().parent_path().parent_path());
        if (!updates_.empty())
            fs::remove_all(updates_.parent_path().parent_path().parent_path());
    }
    // A copy of the file browser: version null writes no info.json.
    static void make(const fs::path &dir, const char *version, bool index = true)
    {
        fs::create_directories(dir);
        if (index)
            std::ofstream(dir / "index.html") << "<html></html>";
        if (version)
            std::ofstream(dir / "info.json") << "{\"version\": \"" << version << "\"}";
    }
    std::string url_of(const fs::path &dir) { return "file://" + (dir / "index.html").string(); }

    fs::path installed_;
    fs::path updates_;
};

TEST_F(UnibrowserBaseUrl, TheNewerCopyWins)
{
    struct Case {
        const char *label;
        const char *update;    // null: no info.json
        bool updateindex;
        bool makeupdate;
        bool expectupdate;
    };
    const std::vector<Case> cases = {
        {"older update", "7.0.9", true, true, false},
        {"newer update", "7.2.0", true, true, true},
        {"same version", "7.1.0", true, true, true},
        {"pre-release of the same", "7.1.0b", true, true, false},
        {"update without version", nullptr, true, true, false},
        {"update without page", "9.0.0", false, true, false},
        {"no update", nullptr, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        clean();
        unibrowser_reset();
        make(installed_, "7.1.0");
        if (c.makeupdate)
            make(updates_, c.update, c.updateindex);
        unibrowser_getbasepaths();
        EXPECT_STREQ(unibrowser_installedversion(UNIBROWSER_FILE), "7.1.0");
        EXPECT_EQ(std::string(unibrowser_baseurl(UNIBROWSER_FILE)),
                  url_of(c.expectupdate ? updates_ : installed_));
        EXPECT_STREQ(unibrowser_baseurl(UNIBROWSER_PMAN), "");
    }
}

TEST_F(UnibrowserBaseUrl, NoInstalledCopyTakesAnyUpdateAndNothingGivesNothing)
{
    unibrowser_getbasepaths();
    EXPECT_STREQ(unibrowser_baseurl(UNIBROWSER_FILE), "");
    make(updates_, "0.0.1");
    unibrowser_reset();
    unibrowser_getbasepaths();
    EXPECT_EQ(std::string(unibrowser_baseurl(UNIBROWSER_FILE)), url_of(updates_));
}

} // namespace
