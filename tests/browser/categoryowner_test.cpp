// Category owners: the registry keyed by (category, namespace), an owner
// made from the C++ base answering the protocol by name, the search-text
// condition run on the content fixture (literal quotes, wildcards and
// backslashes; an injection attempt finds nothing), the factory condition,
// descriptions taken from "##" marks, and the collection testers.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "browser/categories/categoryowner.h"
#include "browser/categories/categoryowner_base.h"
#include "browser/collections/collection.h"
#include "browser/db/db.h"
#include "browser/db/kivdb.h"
#include "browser/db/sqlite.h"
#include "kiv.h"
#include "platform/linuxfs.h"
#include "support/content_db.h"
#include "support/kernel_fixture.h"

namespace fs = std::filesystem;

namespace {

// The registry tests look owners up by category and namespace and talk to them through messages
// sent by name, as the browser's other code would reach a kernel object. The SQL tests append
// conditions to a statement, run it on a content database filled in SetUp, and compare the names
// found as a set. The description test feeds marked text to a dictionary. The collection tests
// write collection files to the user's folder, have the testers reread them, and check that later
// changes count only after the right notice.
symbol *S(const char *s)
{
    return gensym(s);
}

using Names = std::set<std::string>;

// An owner that answers the protocol with what it was asked.
class EchoOwner : public kiv::browser::CategoryOwnerBase {
public:
    using CategoryOwnerBase::CategoryOwnerBase;
    // Hands a new dictionary to the caller, who frees it, as the protocol test does.
    _dictionary *ouc_dictionary(long tab, long sub) override
    {
        _dictionary *d = dictionary_new();
        dictionary_appendlong(d, S("tab"), tab);
        dictionary_appendlong(d, S("subcategory"), sub);
        return d;
    }
    // A result without a "filename" gives an empty pair of tags, because name then stays null.
    std::string makedetails(_dictionary *result) override
    {
        symbol *name = nullptr;
        dictionary_getsym(result, S("filename"), &name);
        return std::string("<b>") + (name ? name->name : "") + "</b>";
    }
    void close() override { closed++; }
    long closed = 0;
};

// The same owner class is registered for several categories, so the lookups differ only in
// category and namespace.
void register_echo(const char *category)
{
    kiv::browser::OwnerClass<EchoOwner>::init("categoryowner_test_echo", category,
                                              CATEGORYOWNER_ATTR_ALL);
}

TEST(CategoryOwnerRegistry, OneOwnerPerCategoryAndNamespacePair)
{
    register_echo("cot_browse");
    register_echo("cot_a_b");
    register_echo("cot_a");
    object *box1 = nullptr, *box2 = nullptr, *nobox = nullptr;
    ASSERT_EQ(categoryowner_lookup(S("cot_browse"), S("box"), &box1), 0);
    ASSERT_EQ(categoryowner_lookup(S("cot_browse"), S("box"), &box2), 0);
    ASSERT_EQ(categoryowner_lookup(S("cot_browse"), S("nobox"), &nobox), 0);
    EXPECT_EQ(box1, box2);
    EXPECT_NE(box1, nobox);
    EXPECT_EQ(reinterpret_cast<t_categoryowner *>(nobox)->classnamespace, S("nobox"));

    // Names that join to the same text are still two pairs.
    object *joined1 = nullptr, *joined2 = nullptr;
    // Joined with an underscore, both pairs would read "cot_a_b_c"; a registry keyed on such text
    // would return one owner for the two.
    ASSERT_EQ(categoryowner_lookup(S("cot_a_b"), S("c"), &joined1), 0);
    ASSERT_EQ(categoryowner_lookup(S("cot_a"), S("b_c"), &joined2), 0);
    EXPECT_NE(joined1, joined2);

    // Starts as a valid owner, so the null check proves that a failed lookup clears the output.
    object *none = box1;
    EXPECT_EQ(categoryowner_lookup(S("cot_nocreator"), S("box"), &none), -1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(categoryowner_lookup(nullptr, S("box"), &none), -1);
}

TEST(CategoryOwnerRegistry, AnOwnerOfTheBaseAnswersTheProtocolByName)
{
    register_echo("cot_protocol");
    object *owner = nullptr;
    ASSERT_EQ(categoryowner_lookup(S("cot_protocol"), S("box"), &owner), 0);
    for (const char *attr : {"rowheight", "detailsheight", "label", "description", "omnistring",
                             "prefix", "kind", "multiselect", "results_classname"})
        EXPECT_NE(object_attr_get(owner, S(attr)), nullptr) << attr;

    _dictionary *tabs = nullptr;
    object_method(owner, S("filtertab"), &tabs);
    ASSERT_NE(tabs, nullptr);
    EXPECT_TRUE(dictionary_hasentry(tabs, S("tabs")));

    _dictionary *q = nullptr;
    // Results come back through a trailing pointer argument. The numbers are long literals to
    // match the parameters of ouc_dictionary().
    object_method(owner, S("ouc_dictionary"), 2L, 1L, &q);
    ASSERT_NE(q, nullptr);
    // Both start at -1, a value neither key holds, so an entry that was not read cannot pass for 2
    // or 1.
    atom_long tab = -1, sub = -1;
    dictionary_getlong(q, S("tab"), &tab);
    dictionary_getlong(q, S("subcategory"), &sub);
    EXPECT_EQ(tab, 2);
    EXPECT_EQ(sub, 1);
    object_free(reinterpret_cast<object *>(q));

    _dictionary *result = dictionary_new();
    dictionary_appendsym(result, S("filename"), S("a b.wav"));
    char *text = nullptr;
    // Set to 1 beforehand so that the 0 expected below must have been written by the call. With 0
    // the text is not the caller's to free, and the test leaves it alone.
    char mustfree = 1;
    object_method(owner, S("makedetails"), result, &text, &mustfree);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "<b>a b.wav</b>");
    EXPECT_EQ(mustfree, 0);
    object_free(reinterpret_cast<object *>(result));

    // No statement: the base lists nothing itself.
    const t_db_statement *st = reinterpret_cast<const t_db_statement *>(owner);
    object_method(owner, S("query"), S("x"), nullptr, &st);
    EXPECT_EQ(st, nullptr);

    // Goes from the kernel object to the C++ object behind it. The cast holds because
    // "cot_protocol" was registered with EchoOwner.
    auto *echo = static_cast<EchoOwner *>(kiv::browser::owner_impl(owner));
    ASSERT_NE(echo, nullptr);
    object_method(owner, S("close"));
    EXPECT_EQ(echo->closed, 1);
}

TEST(CategoryOwnerRegistry, EveryCategoryStepInItsOrder)
{
    long n = 0;
    const t_browsercategory_step *steps = browsercategories_steps(&n);
    // An ASSERT and not an EXPECT, since steps[13] is read below and needs all 14 entries.
    ASSERT_EQ(n, 14);
    std::vector<std::string> got;
    for (long i = 0; i < n; i++)
        got.push_back(steps[i].ownerclass);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "objects_categoryowner", "audio_categoryowner", "video_categoryowner",
                       "image_categoryowner", "snippet_categoryowner", "shaders_categoryowner",
                       "wentro_categoryowner", "qolm_categoryowner", "collections_categoryowner",
                       "plugin_categoryowner", "zubdsp_categoryowner", "zubvrt_categoryowner",
                       "zubop_dsp_categoryowner", "zubop_vrt_categoryowner"}));
    // A step may have no category: the shaders step at index 5 has null, so code that walks the
    // steps must allow for it.
    EXPECT_EQ(steps[5].category, nullptr);
    EXPECT_STREQ(steps[0].category, "browser_objects");
    EXPECT_STREQ(steps[13].category, "browsezubop_vrt");
}

// ---- SQL on the fixture ----

class CategoryOwnerSql : public ::testing::Test {
protected:
    void SetUp() override
    {
        sqlite_initclass();
        db_init();
        db_ = kivtest::make_content_db();
        ASSERT_NE(db_, nullptr);
        // Names that only a literal match tells apart.
        std::vector<kivtest::ContentRow> rows;
        // The pairs expose unescaped wildcards: as a LIKE pattern "50%" would also find "50xoff",
        // and "a_b" would also find "axb". "pkg.ab" is there for matches after a dot.
        for (const char *name : {"it's", "50%off", "50xoff", "a_b", "axb", "a\\b", "pkg.ab",
                                 "abc", "ab", "x' OR 1=1 --"})
            rows.push_back({name, "~/filtertest", "patcher", "JSON", name, "", "", nullptr, "",
                            "2026-01-01 00:00:00", nullptr});
        // These rows share the name "factorytest" and lie outside ~/filtertest, so the two SQL
        // tests do not see each other's rows. The path doubles as the file name, which is the
        // column the test reads back.
        for (const char *path : {"Vmr:/x", "./x", "~/My Examples/x", "~/EXAMPLES", "~/docs"})
            rows.push_back({path, path, "imagefile", "PNG ", "factorytest", "", "", nullptr, "",
                            "2026-01-01 00:00:00", nullptr});
        ASSERT_EQ(kivtest::add_content_rows(db_, rows), 0);
    }
    void TearDown() override { db_close(&db_); }

    // Collects the first column as a set, so row order and duplicates do not count. A failed query
    // gives "(failed)", which no fixture row is called, and so is never mistaken for an empty
    // result. The statement stays with the caller.
    Names run(t_db_statement *st)
    {
        object *result = nullptr;
        Names out;
        if (db_query_bound(db_, &result, st) != 0 || !result)
            return {"(failed)"};
        while (const char **row = db_result_nextrecord(result))
            out.insert(row[0] ? row[0] : "");
        object_free(result);
        return out;
    }

    object *db_ = nullptr;
};

TEST_F(CategoryOwnerSql, TheSearchConditionMatchesLiterallyByTheTypedLength)
{
    struct Case {
        const char *text;
        long flags;
        Names found;
    };
    const Names all = {"it's", "50%off", "50xoff", "a_b", "axb", "a\\b", "pkg.ab", "abc", "ab",
                       "x' OR 1=1 --"};
    // One or two characters match only at the start of the name: "bc" finds nothing, though "abc"
    // contains it. From three on, the text may stand anywhere, so "0%o" finds "50%off". Flag 1
    // lets short text also match after a dot, so "ab" then adds "pkg.ab". Empty text adds no
    // condition.
    const std::vector<Case> cases = {
        {"", 0, all},
        {"a", 0, {"a_b", "axb", "a\\b", "abc", "ab"}},
        {"a", 1, {"a_b", "axb", "a\\b", "abc", "ab", "pkg.ab"}},
        {"ab", 0, {"abc", "ab"}},
        {"ab", 1, {"abc", "ab", "pkg.ab"}},
        {"abc", 0, {"abc"}},
        {"bc", 0, {}},
        {"a_b", 0, {"a_b"}},
        {"_", 0, {}},
        {"_", 1, {}},
        {"%", 0, {}},
        {"50%", 0, {"50%off"}},
        {"0%o", 0, {"50%off"}},
        {"t's", 0, {"it's"}},
        {"it'", 0, {"it's"}},
        {"a\\", 0, {"a\\b"}},
        {"\\b", 1, {}},
        {"\\b ", 0, {}},
        {"x' OR 1=1 --", 0, {"x' OR 1=1 --"}},
        {"' OR 1=1 --", 0, {"x' OR 1=1 --"}},
        {"z' OR 1=1 --", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" flags " + std::to_string(c.flags));
        const std::string base = "SELECT _filename FROM _things WHERE _path = '~/filtertest'";
        t_db_statement *st = db_statement_new(base.c_str());
        ASSERT_EQ(categoryowner_setfiltercondition(st, "_name", S(c.text), c.flags), 0);
        EXPECT_EQ(run(st), c.found);
        // Only placeholders reach the statement's text, whatever was typed.
        const std::string added = std::string(db_statement_sql(st)).substr(base.size());
        // Empty text, one pattern, and two patterns for flag 1. The brackets matter: AND binds
        // tighter than OR, so without them the second pattern would match rows outside the base's
        // _path.
        const std::set<std::string> forms = {
            "", " AND _name LIKE ? ESCAPE '\\' ",
            " AND ( _name LIKE ? ESCAPE '\\' OR _name LIKE ? ESCAPE '\\' ) "};
        EXPECT_EQ(forms.count(added), 1u) << added;
        db_statement_free(st);
    }
    t_db_statement *st = db_statement_new("SELECT 1");
    // A column name cannot be a bound parameter and has to go into the SQL text, so anything but a
    // plain name is refused with -1 and the statement is left as it was.
    EXPECT_EQ(categoryowner_setfiltercondition(st, "_name; DROP TABLE _things", S("a"), 0), -1);
    EXPECT_STREQ(db_statement_sql(st), "SELECT 1");
    EXPECT_EQ(categoryowner_setfiltercondition(nullptr, "_name", S("a"), 0), -1);
    db_statement_free(st);
}

// Of the five paths only "~/docs" remains. "~/EXAMPLES" is dropped like "~/My Examples/x", so the
// case of the word does not matter.
TEST_F(CategoryOwnerSql, FactoryContentIsLeftOutUnlessIncluded)
{
    // Including factory content means adding no condition, so the caller can append the result
    // either way.
    EXPECT_STREQ(categoryowner_factorycontentcondition(1), "");
    const std::string sql =
        std::string("SELECT _filename FROM _things WHERE _name = 'factorytest' ") +
        categoryowner_factorycontentcondition(0);
    t_db_statement *st = db_statement_new(sql.c_str());
    EXPECT_EQ(run(st), Names{"~/docs"});
    db_statement_free(st);
}

TEST(CategoryOwnerDescription, TheTextBetweenTheMarks)
{
    const std::string sentence(600, 'w');
    // "é" is two bytes: cut at 510 it must not be split.
    const std::string accents = "## " + std::string(509, 'e') + "\xC3\xA9 tail ##";
    struct Case {
        const char *label;
        std::string text;
        const char *expected;   // null: no description
    };
    // A description needs both marks, and the blank next to each is dropped: "## open ##close"
    // gives "open". Text before the first mark is ignored. The last two rows have null here but do
    // yield a description, checked by label below.
    const std::vector<Case> cases = {
        {"marked sentence", "## A short sentence here ## more words", "A short sentence here"},
        {"no blank", "##tight##", "tight"},
        {"closing without blank", "## open ##close", "open"},
        {"opening only", "## never closed", nullptr},
        {"no marks", "plain text", nullptr},
        {"two blanks kept one", "##  two", nullptr},
        {"prefix before", "intro ## body ## end", "body"},
        {"long", "## " + sentence + " ##", nullptr},
        {"multibyte cut", accents, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        _dictionary *d = dictionary_new();
        categoryowner_append_description(c.text.c_str(), d);
        const char *got = nullptr;
        const bool has = dictionary_getstring(d, S("description"), &got) == 0 &&
                         dictionary_hasentry(d, S("description"));
        // The branch is chosen by the label's text, so renaming "long" or "multibyte cut" in the
        // table would send that row to the check for no description.
        if (std::string(c.label) == "long") {
            ASSERT_TRUE(has);
            EXPECT_EQ(std::string(got), std::string(CATEGORYOWNER_DESCRIPTION_MAX, 'w'));
        } else if (std::string(c.label) == "multibyte cut") {
            ASSERT_TRUE(has);
            EXPECT_EQ(std::string(got), std::string(509, 'e'));
        } else if (c.expected) {
            ASSERT_TRUE(has);
            EXPECT_STREQ(got, c.expected);
        } else {
            EXPECT_FALSE(has);
        }
        object_free(reinterpret_cast<object *>(d));
    }
    // Null text with a null dictionary must simply return; there is nothing to compare afterwards.
    categoryowner_append_description(nullptr, nullptr);
}

// ---- collection testers ----

class CollectionTesters : public ::testing::Test {
protected:
    void SetUp() override
    {
        collection_initclass();
        fs::create_directories(kiv::platform::user_folder("DOCUMENTS", "Documents"));
        char full[KIV_PATH_BUFSIZE] = "";
        ASSERT_EQ(path_toabsolutesystempath(path_userdocfolder(), "", full), 0);
        user_ = fs::path(full) / "Kiv" / "collections";
        // These tests own the whole "Kiv/collections" folder under the user's documents folder: it
        // is wiped before and after each one, so no leftover collection can join the results.
        fs::remove_all(user_);
        fs::create_directories(user_);
        write("one", {"a.wav", "b.aif"});
        write("two", {"b.aif", "c.aif"});
        // The testers keep what they read, so they are told to read again once the files are
        // there, and again in TearDown once they are gone.
        categoryowner_reinitializecollections();
    }
    void TearDown() override
    {
        fs::remove_all(user_);
        categoryowner_reinitializecollections();
    }
    // Returns void because ASSERT_EQ leaves the function with a bare return. It only writes the
    // file; the testers do not learn of it here.
    static void write(const char *name, std::vector<const char *> files)
    {
        std::vector<atom> av(files.size());
        for (size_t i = 0; i < files.size(); i++)
            atom_setsym(&av[i], S(files[i]));
        t_collection *c =
            collection_new(S(name), COLLECTION_TYPE_FILELIST, long(av.size()), av.data());
        ASSERT_EQ(collection_write(c, 0), 0);
        object_free(c);
    }
    // Returns the names of the collections holding the file. A count above 1 repeats the test on
    // the same list, which shows whether names pile up.
    static std::vector<std::string> membership(const char *file, int times = 1)
    {
        _linklist *list = linklist_new();
        // The entries are symbols, which the list does not own, so freeing the list must not free
        // them.
        linklist_flags(list, LINKLIST_FLAG_NOFREE);
        for (int i = 0; i < times; i++)
            categoryowner_testcollectionmembership(nullptr, file, list);
        // Sorting makes the expected order independent of the order in which the collections were
        // read.
        categoryowner_sortcollectionlist(list);
        std::vector<std::string> out;
        for (long i = 0; i < linklist_getsize(list); i++)
            out.push_back(static_cast<symbol *>(linklist_getindex(list, i))->name);
        object_free(reinterpret_cast<object *>(list));
        return out;
    }
    fs::path user_;
};

TEST_F(CollectionTesters, AFileInTwoCollectionsIsListedInEachOnce)
{
    // Three passes over one list still give each name once.
    EXPECT_EQ(membership("b.aif", 3), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(membership("a.wav"), (std::vector<std::string>{"one"}));
    EXPECT_EQ(membership("nowhere.wav"), std::vector<std::string>{});
    EXPECT_EQ(categoryowner_isfileincollection(S("c.aif"), S("two")), 1);
    EXPECT_EQ(categoryowner_isfileincollection(S("c.aif"), S("one")), 0);
    // An unknown collection counts as not containing the file; it is not an error.
    EXPECT_EQ(categoryowner_isfileincollection(S("c.aif"), S("unknown")), 0);
}

TEST_F(CollectionTesters, OnlyAManagerNoticeNamingACollectionRebuilds)
{
    object *manager = reinterpret_cast<object *>(collectionmanager_get());
    ASSERT_NE(manager, nullptr);
    // Created before the notices go out, so that the line logged by the last one is caught.
    kivtest::PostRecorder posts;
    // Written behind the testers' back: nothing changes until a notice.
    write("three", {"b.aif"});
    // Right sender and message but no collection name, so the call returns 0 and "three" stays
    // unknown.
    EXPECT_EQ(categoryowner_handlecollectionnotify(nullptr, manager, S("modified"), nullptr), 0);
    EXPECT_EQ(membership("b.aif"), (std::vector<std::string>{"one", "two"}));
    // A notice from anything else is not the manager's.
    object *other = reinterpret_cast<object *>(dictionary_new());
    // Same message and name as the call that succeeds below; only the sender differs.
    EXPECT_EQ(categoryowner_handlecollectionnotify(nullptr, other, S("modified"), S("three")), 0);
    object_free(other);
    EXPECT_EQ(membership("b.aif"), (std::vector<std::string>{"one", "two"}));

    // With sender and name both right the call returns 1 and the lists are rebuilt, so "three" now
    // appears, sorted between "one" and "two".
    EXPECT_EQ(categoryowner_handlecollectionnotify(nullptr, manager, S("modified"), S("three")), 1);
    EXPECT_EQ(membership("b.aif"), (std::vector<std::string>{"one", "three", "two"}));
    bool logged = false;
    // Looks through all recorded lines, as the notice need not be the only thing logged.
    for (const std::string &line : posts.syslog())
        logged |= line.find("collection three: modified") != std::string::npos;
    EXPECT_TRUE(logged);
}

} // namespace
