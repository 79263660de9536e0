// The objects category on a content fixture of its own: package tabs and
// the subcategories their tags make (other families' tags left out, a
// package without subcategories, the first tag winning), packages told
// apart only by case listed once, quotes in package and tag names, the
// searches of each tab with and without math operators, a two-letter
// search after a dot, details from the reference information, and the
// CSV export read back with a strict reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "browser/categories/categoryowner.h"
#include "browser/categories/objects_categoryowner.h"
#include "browser/db/db.h"
#include "browser/db/kivdb.h"
#include "browser/db/sqlite.h"
#include "browser/search/browsermodel.h"
#include "docs/reference/refpage.h"
#include "files/path.h"
#include "kiv.h"
#include "support/content_db.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

using Names = std::set<std::string>;
using Row = kivtest::ContentRow;

// Both names hold a single and a double quote, so they would break a query or an export that put
// them in unescaped.
const char *const kQuotedPackage = "It's \"q\"";
const char *const kQuotedTag = "o'k \"t\"";

// The name fills two columns. An empty status is an ordinary row, while "x" marks one that must
// not be listed.
Row object_row(const char *name, const char *tags, const char *package, const char *status = "")
{
    return {name, "~/objects", "object", "kvXT", name, "", tags, package, status,
            "2026-01-01 00:00:00", nullptr};
}

std::vector<Row> object_rows()
{
    // Sixteen objects and one help file. With "hidden" left out, 15 objects remain, the number the
    // export tests expect. A new row here changes that number and perhaps the tab and search
    // tables too.
    return {
        object_row("metro", "Kiv timing,scheduler", "Kiv"),
        object_row("line", "Math,audio", "Kiv"),
        object_row("+", "Operator", "Kiv"),
        object_row("mc.pack", "Vep x,audio", "Kiv"),
        object_row("ab.mc", "audio,Operator", "Kiv"),
        object_row("mcx", "Kiv", "Kiv"),
        object_row("amc", "audio", "Kiv"),
        object_row("hidden", "audio", "Kiv", "x"),
        object_row("vep.osc", "Vep synth,filter", "Vep"),
        object_row("vep.kiv", "Kiv thing", "Vep"),
        object_row("quil.dev", "audio,device", "Kiv for Quil"),
        object_row("t.obj", "zzz", "testpackage"),
        object_row("nopkg", "yyy", ""),
        object_row("q'obj", kQuotedTag, kQuotedPackage),
        object_row("e1", "a", "Extras"),
        object_row("e2", "b", "EXTRAS"),
        // Not an object: never listed.
        {"metro.kivhelp", "~/help", "helpfile", "JSON", "metro", "", "timing", "Kiv", "",
         "2026-01-01 00:00:00", nullptr},
    };
}

// The objects owner made fresh on a database holding only the rows above,
// its base-query pass run as the browser runs it.
class ObjectsOwnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sqlite_initclass();
        db_init();
        browsermodel_initclass();
        objects_categoryowner_initclass();
        object_refpage_init();
        // Drops owners left by an earlier test, so the lookup below gets one that has seen only
        // this database.
        categoryowner_shutdown();
        ASSERT_EQ(db_open(S("objectsowner_test"), nullptr, &db_), 0);
        ASSERT_EQ(kivtest::fill_content_db(db_, object_rows()), 0);
        // The database must be filled and set before the base query runs, because the tabs are
        // made from its rows.
        kivdb_setdb(db_);
        model_ = browsermodel_new();
        ASSERT_NE(model_, nullptr);
        // This pass gives the owner its packages and tags, so it comes before any test asks for
        // tabs.
        browsermodel_basequery(model_, S("browser_objects"), S("box"));
        ASSERT_EQ(categoryowner_lookup(S("browser_objects"), S("box"), &owner_), 0);
    }
    void TearDown() override
    {
        // The tab pointers handed out by tabs() point into these copies, so they are freed only
        // now, when no test uses them.
        for (_dictionary *d : kept_)
            object_free(reinterpret_cast<object *>(d));
        // Reference information outlives the fixture. The names listed here are the ones the tests
        // set, and a test that sets another must add it.
        for (const char *name : {"metro", "line", "q'obj"})
            object_refpage_set_class_info(S("box"), S(name), nullptr);
        object_free(&model_->ob);
        categoryowner_shutdown();
        // The shared database pointer is cleared before the database is closed, so nothing can
        // reach it afterwards.
        kivdb_setdb(nullptr);
        db_close(&db_);
    }

    std::vector<_dictionary *> tabs()
    {
        // The owner's answer lasts until its next; the test keeps copies.
        _dictionary *answer = nullptr;
        object_method(owner_, S("filtertab"), &answer);
        // The returned tabs live inside this copy, which stays in kept_ until TearDown. They
        // remain valid across later calls, and callers must not free them.
        _dictionary *d = answer ? dictionary_clone(answer) : nullptr;
        if (d)
            kept_.push_back(d);
        std::vector<_dictionary *> out;
        long n = 0;
        atom *av = nullptr;
        if (d && dictionary_getatoms(d, S("tabs"), &n, &av) == 0)
            for (long i = 0; i < n; i++)
                out.push_back(static_cast<_dictionary *>(atom_getobj(av + i)));
        return out;
    }

    static std::vector<std::string> strings(_dictionary *d, const char *key)
    {
        // A missing key or a null dictionary gives an empty list. The values must be symbols,
        // since they are read without a type check.
        std::vector<std::string> out;
        long n = 0;
        atom *av = nullptr;
        if (d && dictionary_getatoms(d, S(key), &n, &av) == 0)
            for (long i = 0; i < n; i++)
                out.push_back(atom_getsym(av + i)->name);
        return out;
    }

    long tab_of(const char *label)
    {
        // The index found here is the one the owner's messages take. 0 is "All" and -1 means no
        // such tab, so callers that need a package check for more than 0.
        const auto all = tabs();
        for (size_t i = 0; i < all.size(); i++) {
            symbol *s = nullptr;
            dictionary_getsym(all[i], S("label"), &s);
            if (s && std::string(s->name) == label)
                return long(i);
        }
        return -1;
    }

    long sub_of(long tab, const char *name)
    {
        // The tab index isn't checked, so pass one that tab_of has found. The position counts
        // "All" as 0, and -1 means the name isn't there.
        const auto subs = strings(tabs()[size_t(tab)], "subcategories");
        for (size_t i = 0; i < subs.size(); i++)
            if (subs[i] == name)
                return long(i);
        return -1;
    }

    // The names the browser would list for the tab, subcategory and text.
    Names search(long tab, long sub, const char *text)
    {
        _dictionary *extra = nullptr;
        // The owner turns tab and subcategory into a query dictionary. It belongs to the caller,
        // who frees it once the model has made its results.
        object_method(owner_, S("ouc_dictionary"), tab, sub, &extra);
        browsermodel_createresults(model_, S("browser_objects"), S("box"), S(text), extra);
        object_free(reinterpret_cast<object *>(extra));
        Names out;
        long n = 0;
        atom *av = nullptr;
        // The results stay with the model and are only read here.
        if (model_->results && dictionary_getatoms(model_->results, S("results"), &n, &av) == 0)
            for (long i = 0; i < n; i++) {
                symbol *s = nullptr;
                dictionary_getsym(static_cast<_dictionary *>(atom_getobj(av + i)),
                                  S("displayname"), &s);
                // A set drops order and repeats, so these searches check which names are found and
                // not how they are sorted.
                out.insert(s ? s->name : "?");
            }
        return out;
    }

    object *db_ = nullptr;
    t_browsermodel *model_ = nullptr;
    // Borrowed from the lookup: it goes away with categoryowner_shutdown and is not freed by the
    // tests.
    object *owner_ = nullptr;
    std::vector<_dictionary *> kept_;
};

TEST_F(ObjectsOwnerTest, PackagesBecomeTabsWithSubcategoriesFromTheirTags)
{
    const auto all = tabs();
    std::vector<std::string> labels;
    for (_dictionary *t : all) {
        symbol *s = nullptr;
        dictionary_getsym(t, S("label"), &s);
        labels.push_back(s ? s->name : "?");
    }
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels[0], "All");
    // testpackage and the empty package make no tab; Extras and EXTRAS
    // are one package.
    const std::multiset<std::string> rest(labels.begin() + 1, labels.end());
    // Either spelling may be the one that is kept, so the two are counted together and must make
    // one tab.
    long extras = long(rest.count("Extras") + rest.count("EXTRAS"));
    EXPECT_EQ(extras, 1);
    // Kiv, Vep, Kiv for Quil, the quoted package and one of the two Extras.
    EXPECT_EQ(rest.size(), 5u) << ::testing::PrintToString(labels);
    for (const char *p : {"Kiv", "Vep", "Kiv for Quil", kQuotedPackage})
        EXPECT_EQ(rest.count(p), 1u) << p;

    struct Case {
        const char *package;
        std::vector<std::string> subcategories;
    };
    // "All" comes first and the rest are sorted, each with a capital first letter: "Kiv timing"
    // becomes "Timing" and "o'k" becomes "O'k". Kiv for Quil has objects with tags but gets no
    // subcategories beyond "All".
    const Case cases[] = {
        // "Kiv timing" gives what follows the package's name; "Vep x" and
        // the bare package name are left out.
        {"Kiv", {"All", "Audio", "Math", "Operator", "Scheduler", "Timing"}},
        // In Vep its own name counts, and "Kiv thing" is another family's.
        {"Vep", {"All", "Filter", "Synth"}},
        {"Kiv for Quil", {"All"}},
        {kQuotedPackage, {"All", "O'k \"t\""}},
    };
    for (const Case &c : cases) {
        const long t = tab_of(c.package);
        ASSERT_GT(t, 0) << c.package;
        EXPECT_EQ(strings(all[size_t(t)], "subcategories"), c.subcategories) << c.package;
        // Starts at -1, so an owner that left the output alone would not pass for one that
        // answered.
        long count = -1;
        object_method(owner_, S("submenucount"), t, &count);
        // The submenu count leaves out "All": six names for Kiv give 5, and Kiv for Quil gives 0.
        EXPECT_EQ(count, long(c.subcategories.size()) - 1) << c.package;
    }
    long count = -1;
    // The L keeps the argument a long, like the tab index passed in the loop above, because
    // object_method doesn't know the type the owner reads.
    object_method(owner_, S("submenucount"), 0L, &count);
    EXPECT_EQ(count, 0);

    // A second pass changes nothing once finalized.
    browsermodel_basequery(model_, S("browser_objects"), S("box"));
    EXPECT_EQ(tabs().size(), all.size());
}

TEST_F(ObjectsOwnerTest, EachTabSearchesItsPackageAndTag)
{
    const long kiv = tab_of("Kiv"), vep = tab_of("Vep"), quoted = tab_of(kQuotedPackage);
    ASSERT_GT(kiv, 0);
    struct Case {
        long tab;
        const char *sub;
        const char *text;
        bool operators;
        Names found;
    };
    // With operators off, objects tagged Math or Operator drop out: of Kiv's seven visible
    // objects, line, + and ab.mc go and four stay. In the two-letter searches amc is not found, as
    // its "mc" is neither at the start nor after a dot.
    const Case cases[] = {
        {kiv, "Timing", "", false, {"metro"}},
        {kiv, "All", "", false, {"metro", "mc.pack", "mcx", "amc"}},
        {kiv, "All", "", true, {"metro", "line", "+", "mc.pack", "ab.mc", "mcx", "amc"}},
        {kiv, "Math", "", true, {"line"}},
        // A tag held after a comma matches too.
        {kiv, "Audio", "", true, {"line", "mc.pack", "ab.mc", "amc"}},
        {vep, "Synth", "", false, {"vep.osc"}},
        {vep, "Filter", "", false, {"vep.osc"}},
        {quoted, "O'k \"t\"", "", false, {"q'obj"}},
        {quoted, "All", "", false, {"q'obj"}},
        // Two letters: names that start with them, or hold them after a dot.
        {0, "All", "mc", true, {"mc.pack", "mcx", "ab.mc"}},
        {0, "All", "mc", false, {"mc.pack", "mcx"}},
        {0, "All", "zz", false, {}},
    };
    for (const Case &c : cases) {
        // Set before the search, because the owner builds its part of the query inside search().
        object_attr_setlong(owner_, S("operators"), c.operators ? 1 : 0);
        // Tab 0 has no subcategories to look through, so it takes index 0 directly.
        const long sub = c.tab > 0 ? sub_of(c.tab, c.sub) : 0;
        ASSERT_GE(sub, 0) << c.sub;
        EXPECT_EQ(search(c.tab, sub, c.text), c.found)
            << "tab " << c.tab << " sub " << c.sub << " text '" << c.text << "' operators "
            << c.operators;
    }
    object_attr_setlong(owner_, S("operators"), 0);
}

TEST_F(ObjectsOwnerTest, QueryDictionariesNameThePackageAndSubcategory)
{
    const long vep = tab_of("Vep");
    struct Case {
        long tab, sub;
        const char *category;
        const char *subcategory;   // null: none
    };
    // Vep's list is All, Filter, Synth, so index 2 is Synth. An index past the end falls back:
    // subcategory 9 to "All", and tab 99 to the "All" tab, which carries no subcategory entry.
    const Case cases[] = {
        {0, 0, "All", nullptr},
        {vep, 0, "Vep", "All"},
        {vep, 2, "Vep", "Synth"},
        {vep, 9, "Vep", "All"},
        {99, 0, "All", nullptr},
    };
    for (const Case &c : cases) {
        _dictionary *d = nullptr;
        object_method(owner_, S("ouc_dictionary"), c.tab, c.sub, &d);
        ASSERT_NE(d, nullptr);
        symbol *cat = nullptr, *sub = nullptr;
        dictionary_getsym(d, S("category"), &cat);
        EXPECT_STREQ(cat->name, c.category);
        if (c.subcategory) {
            ASSERT_EQ(dictionary_getsym(d, S("subcategory"), &sub), 0);
            EXPECT_STREQ(sub->name, c.subcategory);
        } else {
            EXPECT_FALSE(dictionary_hasentry(d, S("subcategory")));
        }
        // Each answer is a new dictionary that the caller owns.
        object_free(reinterpret_cast<object *>(d));
    }
}

TEST_F(ObjectsOwnerTest, DetailsShowTheDigestOfTheReferenceInformation)
{
    _dictionary *info = dictionary_new();
    dictionary_appendstring(info, S("digest"), "Output a bang at intervals");
    // The dictionary is handed over and not freed here. TearDown clears it by setting null for
    // "metro".
    object_refpage_set_class_info(S("box"), S("metro"), info);
    struct Case {
        const char *name;
        const char *details;
    };
    // A name without reference information still gets its line, with nothing after the dash.
    for (const Case &c : {Case{"metro", "<b>metro</b> - Output a bang at intervals"},
                          Case{"unknown", "<b>unknown</b> - "}}) {
        _dictionary *result = dictionary_new();
        dictionary_appendsym(result, S("filename"), S(c.name));
        char *text = nullptr;
        // Starts at 1 so that the 0 expected below must have been written by the owner. 0 means
        // the text stays the owner's, and the test doesn't free it.
        char mustfree = 1;
        object_method(owner_, S("makedetails"), result, &text, &mustfree);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.details);
        EXPECT_EQ(mustfree, 0);
        object_free(reinterpret_cast<object *>(result));
    }
}

// ---- the export ----

// RFC 4180 read strictly: fields separated by commas, records by CR LF; a
// quoted field may hold anything, its quotes doubled; a quote anywhere
// else, a lone CR or LF, or text after a closing quote is an error
// (answered as an empty table).
std::vector<std::vector<std::string>> read_csv(const std::string &text)
{
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> record;
    std::string field;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        // Cleared for each field, so an empty one, as in "a,,b", is still added as an empty string
        // and keeps the column count right.
        field.clear();
        if (text[i] == '"') {
            i++;
            for (;;) {
                if (i >= n)
                    return {};
                if (text[i] == '"') {
                    // Two quotes in a row stand for one: "a""b" in quotes reads as a"b. A single
                    // quote ends the field, and what may follow it is checked further down.
                    if (i + 1 < n && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    i++;
                    break;
                }
                field += text[i++];
            }
        } else {
            // Stops at a CR without taking it. Whether an LF follows is decided below, so a lone
            // CR ends in the error return.
            while (i < n && text[i] != ',' && text[i] != '\r') {
                if (text[i] == '"' || text[i] == '\n')
                    return {};
                field += text[i++];
            }
        }
        record.push_back(field);
        if (i < n && text[i] == ',') {
            i++;
            // A comma at the very end promises another field and a line end that aren't there.
            if (i == n)
                return {};
            continue;
        }
        // Only CR LF closes a record, the last one included, so a table without a final line end
        // is refused.
        if (i + 1 < n && text[i] == '\r' && text[i + 1] == '\n') {
            i += 2;
            out.push_back(record);
            record.clear();
            continue;
        }
        return {};   // text after a closing quote, or no line end
    }
    if (!record.empty())
        return {};
    return out;
}

class ObjectsExportTest : public ObjectsOwnerTest {
protected:
    void SetUp() override
    {
        ObjectsOwnerTest::SetUp();
        // The export folder sits one level down, so a file written to "../x.csv" would land in a
        // folder the test owns and can list.
        dir_ = fs::path(kivtest::sandbox()) / "objects-export" / "inner";
        // Clears what an interrupted earlier run may have left, since the tests check for an empty
        // folder.
        fs::remove_all(dir_.parent_path());
        fs::create_directories(dir_);
        // The default path is shared by the whole process, so it is kept here and put back in
        // TearDown.
        saved_ = path_getdefault();
        // The export is given a bare file name and writes it in the default folder.
        path_setdefault(kivtest::register_path(dir_.string()), 0);
    }
    void TearDown() override
    {
        // Put back before the folder is deleted, so the default never points at a folder that is
        // gone.
        path_setdefault(saved_, 0);
        fs::remove_all(dir_.parent_path());
        ObjectsOwnerTest::TearDown();
    }

    static void info(const char *name, const char *digest, const char *reffile)
    {
        // The dictionary passes to the reference information. The base TearDown clears metro, line
        // and q'obj, so another name used here must be added there.
        _dictionary *d = dictionary_new();
        dictionary_appendstring(d, S("digest"), digest);
        dictionary_appendstring(d, S("reffile"), reffile);
        object_refpage_set_class_info(S("box"), S(name), d);
    }

    static std::string read(const fs::path &p)
    {
        // Binary mode keeps each CR LF as written, which read_csv depends on. A file that can't be
        // opened gives an empty string.
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
    pathid saved_ = 0;
};

TEST_F(ObjectsExportTest, RowsWithCommasQuotesAndLineBreaksReadBackWhole)
{
    // Holds a comma, quotes and a line break at once, so the field must be quoted and its quotes
    // doubled to come back whole.
    info("metro", "Output, a \"bang\"\nat intervals", "metro.kivref.xml");
    info("line", "Ramp; to a value", "line.kivref.xml");
    info("q'obj", "plain", "q,obj.xml");
    kiv_exportobjects(nullptr, S("objects.csv"));
    const std::string text = read(dir_ / "objects.csv");
    const auto rows = read_csv(text);
    // Empty means either that no file was written or that the strict reader refused it. The
    // printed text tells which.
    ASSERT_FALSE(rows.empty()) << text;

    std::map<std::string, std::vector<std::string>> byname;
    std::vector<std::string> order;
    for (const auto &r : rows) {
        // The fields are name, reference file, digest, package and tags, in that order. The check
        // comes first because r[0] is read next.
        ASSERT_EQ(r.size(), 5u) << ::testing::PrintToString(r);
        byname[r[0]] = r;
        order.push_back(r[0]);
    }
    // Ordered by name; hidden rows and other kinds left out.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(byname.count("hidden"), 0u);
    EXPECT_EQ(order.size(), 15u);

    using V = std::vector<std::string>;
    EXPECT_EQ(byname["metro"], (V{"metro", "metro.kivref.xml", "Output, a \"bang\"\nat intervals",
                                  "Kiv", "Kiv timing,scheduler"}));
    EXPECT_EQ(byname["line"], (V{"line", "line.kivref.xml", "Ramp; to a value", "Kiv", "Math,audio"}));
    EXPECT_EQ(byname["q'obj"], (V{"q'obj", "q,obj.xml", "plain", kQuotedPackage, kQuotedTag}));
    // Without reference information both of its fields are empty.
    EXPECT_EQ(byname["mcx"], (V{"mcx", "", "", "Kiv", "Kiv"}));
}

TEST_F(ObjectsExportTest, ANameThatIsNoPlainFileNameWritesNothing)
{
    for (const char *name : {"../x.csv", "a/b.csv", "..", ".", "/tmp/abs.csv"}) {
        // A new recorder for each name, so the message for one can't count for another.
        kivtest::PostRecorder posts;
        kiv_exportobjects(nullptr, S(name));
        bool told = false;
        for (const auto &row : posts.rows())
            told = told || row.text.find(std::string("exportobjects: bad file name ") + name) !=
                               std::string::npos;
        EXPECT_TRUE(told) << name;
    }
    // Nothing in the folder, beside it or below it.
    EXPECT_TRUE(fs::is_empty(dir_));
    // Only "inner" may be in the parent folder. This is where "../x.csv" would show up.
    std::vector<std::string> beside;
    for (const auto &e : fs::directory_iterator(dir_.parent_path()))
        beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"inner"});
    // Some other program may have left a file of this name in the shared /tmp, so it counts
    // against the export only if it holds the name of a fixture object.
    EXPECT_FALSE(fs::exists("/tmp/abs.csv") && fs::file_size("/tmp/abs.csv") > 0 &&
                 read("/tmp/abs.csv").find("metro") != std::string::npos);
}

TEST_F(ObjectsExportTest, WithoutANameEveryRowGoesToTheConsole)
{
    kivtest::PostRecorder posts;
    kiv_exportobjects(nullptr, S(""));
    std::vector<std::string> texts;
    // Keeps posts of kind 0, so messages of another kind don't disturb the row count.
    for (const auto &row : posts.rows())
        if (row.kind == 0)
            texts.push_back(row.text);
    ASSERT_EQ(texts.size(), 15u);
    // "+" sorts first and needs no quotes, so the first line starts with the bare name and a
    // comma.
    EXPECT_EQ(texts.front().rfind("+,", 0), 0u) << texts.front();
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST(ObjectsExport, WithoutADatabaseNothingHappens)
{
    kivdb_setdb(nullptr);
    kivtest::PostRecorder posts;
    kiv_exportobjects(nullptr, S(""));
    // A bad file name is not even reported here, although it is when a database is set.
    kiv_exportobjects(nullptr, S("../x.csv"));
    EXPECT_TRUE(posts.rows().empty());
}

TEST(ObjectsExport, FieldsAreQuotedOnlyWhenTheyMustBe)
{
    struct Case {
        const char *in, *out;
    };
    // A comma, a quote, a CR or an LF each bring quotes. A semicolon and bytes outside ASCII
    // don't, and an empty field stays empty and is not written as two quotes.
    for (const Case &c : {Case{"plain", "plain"}, Case{"", ""}, Case{"a,b", "\"a,b\""},
                          Case{"say \"hi\"", "\"say \"\"hi\"\"\""}, Case{"a\nb", "\"a\nb\""},
                          Case{"a\rb", "\"a\rb\""}, Case{"semi;colon", "semi;colon"},
                          Case{"caf\xc3\xa9", "caf\xc3\xa9"}})
        EXPECT_EQ(kiv::browser::csv_field(c.in), c.out) << c.in;
}

} // namespace
