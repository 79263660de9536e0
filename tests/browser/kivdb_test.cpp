// The content index facade: the database path form, a folder's files listed
// from the database, searches by dictionary with and without a database,
// and the application's messages reaching the index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/interface.h"
#include "app/menus.h"
#include "browser/db/db.h"
#include "browser/db/kivdb.h"
#include "files/filetype.h"
#include "files/pathname.h"
#include "kiv.h"
#include "platform/linuxfs.h"
#include "support/content_db.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// Gives a folder's full path by asking for an empty file name inside it. A failure gives an empty
// string, which the tests must rule out before they build expected paths from it.
std::string absolute_name(pathid id)
{
    char buf[KIV_PATH_BUFSIZE] = "";
    return path_topathname(id, "", buf) == 0 ? buf : "";
}

// Publishes a content database for the test's length.
class WithContentDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        db_ = kivtest::make_content_db();
        ASSERT_NE(db_, nullptr);
        // From here on the facade's searches and listings use this database. It stays owned by the
        // fixture, which closes it.
        kivdb_setdb(db_);
    }
    void TearDown() override
    {
        // The database is withdrawn before it is closed, so the facade never holds a closed one.
        // Tests that expect kivdb_getdb() to be null rely on this too.
        kivdb_setdb(nullptr);
        db_close(&db_);
    }
    // The "results" of a search, each row's columns as "name=value" joined.
    static std::vector<std::string> rows(_dictionary *results)
    {
        std::vector<std::string> out;
        atom_long n = 0;
        atom *av = nullptr;
        // A missing "results" key gives an empty list, the same as a search that matched nothing.
        if (dictionary_getatoms(results, S("results"), &n, &av) != 0)
            return out;
        for (atom_long i = 0; i < n; i++) {
            // Each atom of "results" holds one dictionary, which stands for one row.
            auto *d = static_cast<_dictionary *>(atom_getobj(av + i));
            long count = 0;
            symbol **keys = nullptr;
            std::string row;
            // The ordered form of the keys keeps the columns in a fixed sequence, so a row reads
            // "_name=line _kind=object" each time and can be compared as text.
            dictionary_getkeys_ordered(d, &count, &keys);
            for (long k = 0; k < count; k++) {
                const char *v = nullptr;
                dictionary_getstring(d, keys[k], &v);
                row += std::string(k ? " " : "") + keys[k]->name + "=" + (v ? v : "");
            }
            // The key array was made for this caller and goes back through its own function,
            // together with its count.
            dictionary_freekeys(d, count, keys);
            out.push_back(row);
        }
        // The order rows come in is the database's: compare them sorted.
        std::sort(out.begin(), out.end());
        return out;
    }
    object *db_ = nullptr;
};

TEST(KivdbPathFormTest, TheFirstFormThatAppliesIsTheAnswer)
{
    const std::string support = absolute_name(path_getsupportpath());
    const std::string home = absolute_name(path_userfolder());
    ASSERT_FALSE(support.empty());
    ASSERT_FALSE(home.empty());
    // In order: the support folder becomes "Vmr:", the home folder becomes "~", relative and other
    // absolute paths stay, and a "Root:" volume name is dropped. If the support folder lies inside
    // the home folder, the first two both fit, and "Vmr:" must win.
    const std::pair<std::string, std::string> cases[] = {
        {support + "/docs/refpages", "Vmr:/docs/refpages"},
        {home + "/Documents/patches", "~/Documents/patches"},
        {"./java-classes", "./java-classes"},
        {"/usr/share/kivtest", "/usr/share/kivtest"},
        {"Root:/usr/share/kivtest", "/usr/share/kivtest"},
    };
    for (const auto &[src, want] : cases) {
        // The buffer starts with other text, so a call that wrote nothing could not pass by
        // chance.
        char dst[KIV_PATH_BUFSIZE] = "unchanged";
        EXPECT_EQ(kivdb_pathname_conform(src.c_str(), dst, sizeof dst), 0) << src;
        EXPECT_EQ(std::string(dst), want) << src;
        // The same through the path layer's type 10.
        char viapath[KIV_PATH_BUFSIZE] = "";
        EXPECT_EQ(path_nameconform(src.c_str(), viapath, PATH_STYLE_OWN, PATH_TYPE_CONTENTINDEX), 0);
        EXPECT_EQ(std::string(viapath), want);
    }
    // An answer that does not fit is an error, never a cut path.
    char small[8] = "x";
    // The path has 18 characters and needs 19 bytes with its terminator, against the 8 offered.
    EXPECT_EQ(kivdb_pathname_conform("/usr/share/kivtest", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(kivdb_pathname_conform(nullptr, small, sizeof small), -1);
}

TEST_F(WithContentDb, AFolderWithQuotesInItsNameListsItsOwnFilesOnly)
{
    const std::string home = std::getenv("HOME");
    // The name holds both kinds of quote, either of which would end a string if the folder were
    // pasted into SQL.
    const std::string folder = home + "/it's \"odd\"";
    kiv::platform::make_folders(folder, 0777);
    const pathid id = kivtest::register_path(folder);
    ASSERT_NE(id, 0);
    char form[KIV_PATH_BUFSIZE];
    // The rows store folders in this conformed form, and the listing must search with the same
    // one. It is worked out here with the real function and checked before the rows are built on
    // it.
    ASSERT_EQ(kivdb_pathname_conform(absolute_name(id).c_str(), form, sizeof form), 0);
    ASSERT_EQ(std::string(form), "~/it's \"odd\"");
    // Only the first three rows should be listed. The others are a file marked as removed, one in
    // a folder whose name is the beginning of this one's, and one in a subfolder. The three are
    // added as b, a, c, so the expected order a, b, c shows that the listing sorts by name.
    ASSERT_EQ(kivtest::add_content_rows(
                  db_, {{"b.kivpat", form, "patcher", "JSON", "b", "", "", nullptr, "", nullptr, nullptr},
                        {"a.txt", form, "textfile", "TEXT", "a", "", "", nullptr, "", nullptr, nullptr},
                        {"c.qkvd", form, "kivforquil", "qkvd", "c", "", "", nullptr, "", nullptr, nullptr},
                        {"gone.txt", form, "textfile", "TEXT", "gone", "", "", nullptr, "removed", nullptr, nullptr},
                        {"other.txt", "~/it's", "textfile", "TEXT", "other", "", "", nullptr, "", nullptr, nullptr},
                        {"x.txt", "~/it's \"odd\"/sub", "textfile", "TEXT", "x", "", "", nullptr, "", nullptr, nullptr}}),
              0);

    // Builds a new menu, command and table for each call, lets the facade fill them, and turns
    // every item back into "name type". Nothing from one listing can leak into the next.
    auto list = [&](long typebits, long flags) {
        t_jcommand *c = jcommand_new(S("kivtest_enum"), S("Enum"), nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                     nullptr);
        t_jmenu *m = jmenu_new(S("kivtest_enummenu"), S("Enum"), nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0, 0, 0, nullptr);
        // The table links the item ids to their files. jmenu_enumerate_getfile needs it to resolve
        // an item, so it is freed only after the loop.
        _hashtab *table = hashtab_new(0);
        kivdb_enumerate_path(m, c, short(id), flags, nullptr, typebits, table);
        std::vector<std::string> out;
        for (atom_long i = 0; i < linklist_getsize(m->items); i++) {
            auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
            filetype type = 0;
            symbol *name = nullptr;
            pathid path = 0;
            // A path id other than the folder's own is spelled out in the text, so a file
            // attributed to another folder fails the comparison.
            if (jmenu_enumerate_getfile(table, item->id, &type, &name, &path, nullptr) == 0)
                out.push_back(std::string(name->name) + " " + fileformat_filetypetosym(type)->name +
                              (path == id ? "" : " (elsewhere)"));
        }
        object_free(table);
        object_free(m);
        object_free(c);
        return out;
    };
    // With type bits of 0 nothing is filtered by type.
    EXPECT_EQ(list(0, 0), (std::vector<std::string>{"a.txt TEXT", "b.kivpat JSON", "c.qkvd qkvd"}));
    // typelist_make bit 8: device documents only.
    EXPECT_EQ(list(8, KIVDB_ENUM_NOSUFFIX), (std::vector<std::string>{"c.qkvd qkvd"}));
    kiv::platform::remove_tree(folder);
}

TEST(KivdbSearchTest, WithoutADatabaseSearchesLeaveNoResultsAndComplainOnce)
{
    // The test holds only while no database is published, so this is checked first.
    ASSERT_EQ(kivdb_getdb(), nullptr);
    kivtest::PostRecorder posts;
    _dictionary *results = dictionary_new();
    _dictionary *query = dictionary_new();
    dictionary_appendstring(query, S("_name"), "met%");
    // A run complains once, whichever test searched first.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(kivdb_search(results, query), -1);
        EXPECT_EQ(kivdb_search_or(results, 1, &query), -1);
        EXPECT_EQ(kivdb_search_sprintf(results, "SELECT %d", 1), -1);
    }
    // A failed search does not even create the key, so a caller can tell "no search" from an empty
    // list.
    EXPECT_FALSE(dictionary_hasentry(results, S("results")));
    // At most one, and not exactly one, because an earlier test in the same process may already
    // have used up the message.
    EXPECT_LE(posts.texts().size(), 1u);
    for (const std::string &t : posts.texts())
        EXPECT_EQ(t, "browser error: can't open the database.");
    object_free(query);
    object_free(results);
    EXPECT_EQ(kivdb_getstate(), -1);
    EXPECT_EQ(kivdb_getlistener(), nullptr);
    EXPECT_EQ(kivdb_vmrrepos(), nullptr);
}

TEST_F(WithContentDb, SearchesByDictionaryAnswerTheMatchingRows)
{
    // A query dictionary names columns as its keys and patterns as its values, and all of them
    // must match. "select" and "distinct" are no columns: they choose which columns come back and
    // drop repeated rows.
    _dictionary *results = dictionary_new();
    _dictionary *objects = dictionary_new();
    dictionary_appendstring(objects, S("_name"), "%e%");
    dictionary_appendsym(objects, S("_kind"), S("object"));
    dictionary_appendsym(objects, S("_status"), S(""));
    dictionary_appendstring(objects, S("select"), "_name _kind");
    dictionary_appendlong(objects, S("distinct"), 1);
    // "mixer" contains an e as well but is missing from the answer, which shows that the kind and
    // status conditions narrow the name pattern.
    ASSERT_EQ(kivdb_search(results, objects), 0);
    EXPECT_EQ(rows(results), (std::vector<std::string>{"_name=line _kind=object", "_name=metro _kind=object"}));

    // Any of a list of patterns; the union search answers each row once.
    _dictionary *tagged = dictionary_new();
    // Two atoms under one key mean either pattern, in contrast to separate keys, which must all
    // match.
    atom tags[2];
    atom_setsym(tags, S("%synth%"));
    atom_setsym(tags + 1, S("%mixer%"));
    dictionary_appendatoms(tagged, S("_tags"), 2, tags);
    dictionary_appendstring(tagged, S("select"), "_name");
    // The same query is given twice on purpose. Each finds two rows, and the union must answer 2
    // and not 4.
    _dictionary *both[] = {tagged, tagged};
    // The results dictionary is used again: the new rows replace those of the search before and
    // are not added to them.
    ASSERT_EQ(kivdb_search_or(results, 2, both), 0);
    EXPECT_EQ(rows(results), (std::vector<std::string>{"_name=mixer", "_name=synth"}));

    // A key that is no column is refused, and the results stay as they were.
    _dictionary *bad = dictionary_new();
    // A column name cannot be bound like a value and has to become part of the SQL, so it must be
    // a known plain name. This key would otherwise turn the condition into one that is always
    // true.
    dictionary_appendstring(bad, S("_name = '' OR 1 --"), "x");
    EXPECT_EQ(kivdb_search(results, bad), -1);
    _dictionary *badselect = dictionary_new();
    // The same rule for the "select" list, which here tries to bring in a subquery.
    dictionary_appendstring(badselect, S("select"), "_name, (SELECT 1)");
    EXPECT_EQ(kivdb_search(results, badselect), -1);
    // The two rows of the union search are still there after both refusals.
    EXPECT_EQ(rows(results).size(), 2u);
    for (_dictionary *d : {objects, tagged, bad, badselect, results})
        object_free(d);
}

// A recording index: what the facade forwarded.
std::vector<std::string> g_index_calls;

TEST(KivdbIndexTest, TheApplicationsDatabaseMessagesReachTheIndex)
{
    // The application object is found through its symbol. A test program that does not create one
    // cannot receive the messages, so the test is skipped.
    auto *app = static_cast<object *>(S("kiv")->thing);
    if (!app)
        GTEST_SKIP() << "no application object in this program";
    // Without an index they are accepted and change nothing.
    for (const char *m : {"db.reset", "userdb.reset", "userdb.purge"})
        object_method_typed(app, S(m), 0, nullptr, nullptr);
    // The index is a local variable, and the facade gets its address. It must therefore be
    // withdrawn with kivdb_setindex(nullptr) before this function ends.
    t_kivdb_index index{};
    // The functions capture nothing and so record in the global list. Those for reset and addfile
    // return a code, and the facade hands the one from addfile back to its caller.
    index.reset = [] { g_index_calls.push_back("reset"); return 0L; };
    index.user_reset = [] { g_index_calls.push_back("user_reset"); };
    index.user_purge = [] { g_index_calls.push_back("user_purge"); };
    index.addfile = [](const char *name) { g_index_calls.push_back(std::string("addfile ") + name); return 0L; };
    kivdb_setindex(&index);
    g_index_calls.clear();
    for (const char *m : {"db.reset", "userdb.reset", "userdb.purge"})
        object_method_typed(app, S(m), 0, nullptr, nullptr);
    EXPECT_EQ(kivdb_addfile("/a/b.txt"), 0);
    kivdb_setindex(nullptr);
    // With the index withdrawn the file is refused, so the list below holds one addfile although
    // two were asked for.
    EXPECT_EQ(kivdb_addfile("/a/b.txt"), -1);
    EXPECT_EQ(g_index_calls, (std::vector<std::string>{"reset", "user_reset", "user_purge", "addfile /a/b.txt"}));
}

} // namespace
