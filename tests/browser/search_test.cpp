// The search compiler and the search entry points on the content fixture:
// search texts against the rows they find, the bound text of a few shapes,
// collections as file lists and as saved searches (chains of them too),
// completion, snippet searches, the object of the day, and the answers
// without a database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "browser/collections/collection.h"
#include "browser/collections/membership.h"
#include "browser/collections/snippet.h"
#include "browser/db/db.h"
#include "browser/db/kivdb.h"
#include "browser/db/sqlite.h"
#include "browser/search/search.h"
#include "browser/search/searchquery.h"
#include "browser/search/searchterm.h"
#include "kiv.h"
#include "platform/linuxfs.h"
#include "support/content_db.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

// gensym hands back one shared symbol for each name. That is why the tests may compare symbols by
// pointer, and why a "thing" set through one S() call is seen by a later one with the same text.
symbol *S(const char *s)
{
    return gensym(s);
}

using Files = std::set<std::string>;

// The shown, non-factory file rows a search without keys can reach.
const Files kUserFiles = {"synth.kivpat", "demo.kivproj", "tool.js",    "notes.txt",
                          "data.json",    "layout.xml",   "conf.yaml",  "photo.png",
                          "osc.kivsnip",  "device.qkvd",  "app.kivcoll", "wave.kivclip",
                          "reverb.so",    "seq.kivpat"};

// The first set is taken by value, so kUserFiles itself is not changed. Erasing a name the set
// does not hold does nothing.
Files minus(Files a, const Files &b)
{
    for (const std::string &f : b)
        a.erase(f);
    return a;
}

// The "_filename" of each row of a result dictionary's "sqlresult".
std::vector<std::string> filenames(_dictionary *d)
{
    // The names are copied into strings, so the result stays valid after the caller frees the
    // dictionary. Row order and duplicates are kept; callers sort or build a set when these don't
    // matter.
    std::vector<std::string> out;
    object *rows = nullptr;
    long n = 0;
    atom *av = nullptr;
    // A missing "sqlresult" gives the same empty vector as one without rows. Tests that must tell
    // the two apart have to look at the return code of the search.
    if (dictionary_getatomarray(d, S("sqlresult"), &rows) != 0 || !rows ||
        atomarray_getatoms(reinterpret_cast<_atomarray *>(rows), &n, &av) != 0)
        return out;
    for (long i = 0; i < n; i++) {
        const char *f = nullptr;
        // A row without a "_filename" still adds an entry, "(null)", so that it breaks a
        // comparison instead of vanishing from it.
        dictionary_getstring(static_cast<_dictionary *>(atom_getobj(av + i)), S("_filename"), &f);
        out.emplace_back(f ? f : "(null)");
    }
    return out;
}

// A project stand-in: an object with a "name" attribute.
struct Project {
    // The object header has to come first, because the memory from object_alloc is cast straight
    // to Project.
    object ob;
    symbol *name;
};

// The static local makes and registers the class on the first call only, however many objects are
// allocated later. The attribute reads the symbol at its offset in the struct, so assigning
// Project::name is enough to change what a reader of "name" sees.
kivclass *project_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("search_test_project", nullptr, nullptr, long(sizeof(Project)),
                                nullptr, 0);
        class_addattr(k, attr_offset_new("name", S("symbol"), 0, nullptr, nullptr,
                                         offsetof(Project, name)));
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// What recent_files reports. It lives outside the fixture because the callback has no argument
// through which a test could pass its own list; TearDown empties it between tests.
std::vector<std::string> s_recent;

// Each call allocates a new atom array and keeps no pointer to it. An empty list gives a count of
// 0 and a null array, and the fill loop then does not run, so the null is not written through.
void recent_files(long *count, atom **atoms)
{
    *count = long(s_recent.size());
    *atoms = s_recent.empty() ? nullptr
                              : static_cast<atom *>(sysmem_newptr(long(sizeof(atom) * s_recent.size())));
    for (size_t i = 0; i < s_recent.size(); i++)
        atom_setsym(*atoms + i, S(s_recent[i].c_str()));
}

// Stands in for both recent lists by default, so that a test sees recent files only after it
// installs recent_files itself.
void no_recent(long *count, atom **atoms)
{
    *count = 0;
    *atoms = nullptr;
}

class SearchTest : public ::testing::Test {
protected:
    // The classes are set up before the database is made and handed to kivdb_setdb, which the
    // searches depend on. The collections folder is wiped and made again, so a .kivcoll file left
    // by an earlier run cannot change a result. A failed ASSERT here skips the test body, but
    // TearDown still runs.
    void SetUp() override
    {
        sqlite_initclass();
        db_init();
        unibrowser_search_initclass();
        collection_initclass();
        db_ = kivtest::make_content_db();
        ASSERT_NE(db_, nullptr);
        kivdb_setdb(db_);
        fs::create_directories(kiv::platform::user_folder("DOCUMENTS", "Documents"));
        char full[KIV_PATH_BUFSIZE] = "";
        ASSERT_EQ(path_toabsolutesystempath(path_userdocfolder(), "", full), 0);
        user_ = fs::path(full) / "Kiv" / "collections";
        fs::remove_all(user_);
        fs::create_directories(user_);
        unibrowser_search_setrecentlists(no_recent, no_recent);
    }
    // The shared database pointer is cleared before db_close, so it does not point at a closed
    // database. The open-projects symbol is cleared here too, since a test that stops early at an
    // ASSERT would otherwise leave its list bound for the next one.
    void TearDown() override
    {
        unibrowser_search_setrecentlists(nullptr, nullptr);
        s_recent.clear();
        kivdb_setdb(nullptr);
        db_close(&db_);
        fs::remove_all(user_);
        S("##currently_open_projects##")->thing = nullptr;
    }

    // The file names a search finds, or {"(refused)"} when it answers -1.
    Files found(const std::string &text)
    {
        // The dictionary is made and freed within the call, so searches in one test don't see each
        // other's results.
        _dictionary *d = dictionary_new();
        const long rc = unibrowser_search_dosearch(text.c_str(), d);
        const std::vector<std::string> names = filenames(d);
        object_free(d);
        // A refused search becomes a marker no file is called by. An expected {} therefore means
        // that the search ran and matched nothing, which is a different answer from -1.
        if (rc != 0)
            return {"(refused)"};
        // The set drops order and repeats, so two rows with the same file name count once here.
        return Files(names.begin(), names.end());
    }

    // The contents go between the brackets unchanged, so the caller passes JSON strings with their
    // quotes and commas. The name is used both as the file name and as the "name" value. The
    // stream is a temporary that closes at the end of the statement, so the file is complete
    // before the next search reads it.
    void user_collection(const std::string &name, const std::string &type,
                         const std::string &contents)
    {
        std::ofstream(user_ / (name + ".kivcoll"))
            << R"({"name": ")" << name << R"(", "type": ")" << type << R"(", "contents": [)"
            << contents << "]}";
    }

    // Owned by the fixture: made in SetUp and closed in TearDown. kivdb_setdb only gets the same
    // pointer.
    object *db_ = nullptr;
    fs::path user_;
};

TEST_F(SearchTest, SearchTextsFindTheirRows)
{
    struct Case {
        const char *text;
        Files files;
    };
    // Plain words must all match, so "synth notes" finds nothing, while repeated kind or package
    // keys are alternatives: "kind:sound kind:movie" finds a sound and a movie. Factory rows stay
    // hidden without factory:true, so "kind:audio" alone is empty although drums.wav exists. A
    // package key lifts that by itself, as the long list under "NOT package:NULL" shows. The "a_b"
    // row finds a_b.kvxt but not axb.kvxt, which an unescaped underscore would match as well.
    const Case cases[] = {
        {"synth", {"synth.kivpat"}},
        {"foo", {}},
        {"tool", {"tool.js"}},
        {"tool factory:true", {"tool.js", "Tool.class"}},
        // Documentation is left out unless a kind asks for it.
        {"metro factory:true", {"metro.kvxt", "metro.kivhelp"}},
        {"metro kind:reffile factory:true", {"metro.kivref.xml"}},
        {"synth OR notes", {"synth.kivpat", "notes.txt"}},
        {"synth notes", {}},
        {"NOT synth", minus(kUserFiles, {"synth.kivpat"})},
        {"tag:abstraction", {"synth.kivpat"}},
        {"tags:loop factory:true", {"drums.wav"}},
        {"name:sy", {"synth.kivpat"}},
        {"text:anything", {}},
        {"path:Pictures", {"photo.png"}},
        {"\"small synth\"", {"synth.kivpat"}},
        // Values never reach the SQL text: quotes, wildcards, backslashes.
        {"a_b factory:true", {"a_b.kvxt"}},
        {"a%b factory:true", {}},
        {"o'clock", {}},
        {"\"x\\\" OR 1=1 --\"", {}},
        {"\\", {}},
        {"'; DROP TABLE _things; --", {}},
        {"kind:audio", {}},
        {"kind:audio factory:true", {"drums.wav"}},
        {"kind:sound kind:movie factory:true", {"drums.wav", "clip.mov"}},
        {"kind:snippet", {"osc.kivsnip"}},
        {"kind:picture", {"photo.png"}},
        {"kind:code factory:true", {"Tool.class", "tool.js"}},
        {"kind:opengl factory:true", {"blur.jxs", "glow.pass", "wood.mtl", "cube.obj"}},
        {"kind:text", {"notes.txt", "data.json", "layout.xml", "conf.yaml"}},
        {"kind:zub factory:true", {"filter.zubdsp", "warp.zubvrt", "calc.zubexpr"}},
        {"kind:zubobject factory:true", {}},
        {"kind:it's", {}},
        {"kind:other", {"wave.kivclip", "reverb.so"}},
        {"NOT kind:other", minus(kUserFiles, {"wave.kivclip", "reverb.so"})},
        {"package:NULL",
         {"synth.kivpat", "demo.kivproj", "tool.js", "notes.txt", "data.json", "layout.xml",
          "conf.yaml", "photo.png", "osc.kivsnip", "app.kivcoll", "reverb.so"}},
        {"NOT package:NULL",
         {"metro.kvxt", "line.kvxt", "a_b.kvxt", "axb.kvxt", "metro.kivhelp", "Tool.class",
          "blur.jxs", "glow.pass", "wood.mtl", "cube.obj", "drums.wav", "clip.mov", "logo.svg",
          "arp.kivsnip", "device.qkvd", "filter.zubdsp", "warp.zubvrt", "calc.zubexpr",
          "wave.kivclip", "seq.kivpat"}},
        {"package:QOLM", {"wave.kivclip"}},
        {"package:QOLM package:wentro", {"wave.kivclip", "seq.kivpat"}},
        {"before:2026/1/3", {"demo.kivproj"}},
        {"after:2026-01-21", {"seq.kivpat"}},
        // Not a date: adds nothing, and a search of nothing runs nothing.
        {"before:2015-13-45", {"(refused)"}},
        {"synth before:2015-13-45", {"synth.kivpat"}},
        {"before:yesterday", {"(refused)"}},
        {"lastadded:5", {"seq.kivpat", "synth.kivpat"}},
        {"lastadded:-3", {"seq.kivpat", "synth.kivpat"}},
        {"recent:true", {}},
        {"NOT (synth OR tool OR notes)", minus(kUserFiles, {"synth.kivpat", "tool.js", "notes.txt"})},
        {"(synth)", {"synth.kivpat"}},
        {"unknownkey:x", {"(refused)"}},
        {"", {"(refused)"}},
    };
    // All texts run against the same database, so one that altered it would also upset the rows
    // after it. The text is printed on failure because the file sets alone don't show which case
    // broke.
    for (const Case &c : cases)
        EXPECT_EQ(found(c.text), c.files) << c.text;
}

TEST_F(SearchTest, TheSqlIsCodeMadeAndEveryValueIsBound)
{
    // The SQL is compared character by character, spaces included, so a change in the layout of
    // the compiled text needs a change here. The values stand in the order of the question marks
    // they are bound to.
    struct Shape {
        const char *text;
        const char *sql;
        std::vector<std::string> values;
    };
    // A tag has to match from its beginning, which takes three patterns: at the start of the
    // field, after a space and after a comma. For "o'k_" they are "o'k\_%", "% o'k\_%" and
    // "%,o'k\_%": the underscore is escaped, and the quote stays because the value is bound. In
    // the path case the outer percent signs are wildcards and the escaped one in the middle is the
    // typed one.
    const Shape shapes[] = {
        {"tag:o'k_", " (_tags LIKE ? ESCAPE '\\' OR _tags LIKE ? ESCAPE '\\' OR _tags LIKE ? ESCAPE '\\' ) ",
         {"o'k\\_%", "% o'k\\_%", "%,o'k\\_%"}},
        // Gathered by the optimizer into one group of one block.
        {"kind:audio kind:video", "  (  ((_kind IS ?) OR (_kind IS ?) )  ) ", {"moviefile", "audiofile"}},
        {"NOT package:x", " ((_package IS NOT ?) ) ", {"x"}},
        {"path:%", " (_path LIKE ? ESCAPE '\\' ) ", {"%\\%%"}},
        {"x", "((_filename LIKE ? ESCAPE '\\' ) OR (_name LIKE ? ESCAPE '\\' )) ", {"x%", "x%"}},
    };
    for (const Shape &s : shapes) {
        _linklist *tokens = unibrowser_search_searchstring_to_tokenlist(s.text);
        // This rewrites the token tree itself and must come before parse_do. It is the step that
        // joins the two kind terms into one group, later term first, hence "moviefile" before
        // "audiofile".
        kiv::search::normalise(tokens, nullptr);
        t_unibrowser_queryinfo q(tokens, 1);
        ASSERT_EQ(unibrowser_search_parse_do(&q, nullptr), 0) << s.text;
        EXPECT_EQ(q.conditions.text, s.sql) << s.text;
        EXPECT_EQ(q.conditions.values, s.values) << s.text;
        object_free(tokens);
    }
    // NOT first writes NOT right before the parenthesis; the factory
    // exclusion follows unless a key widens the search.
    _linklist *tokens = unibrowser_search_searchstring_to_tokenlist("NOT foo");
    t_unibrowser_queryinfo q(tokens, 0);
    ASSERT_EQ(unibrowser_search_parse(&q, nullptr), 0);
    // rfind with position 0 can match only at the very start, so this is a prefix test and not a
    // search through the text.
    EXPECT_EQ(q.conditions.text.rfind("NOT((_filename LIKE ?", 0), 0u) << q.conditions.text;
    // Factory rows are told apart by path alone, by the prefixes "Vmr:/" and "./". These patterns
    // are fixed text in the statement and need no bound value.
    EXPECT_NE(q.conditions.text.find("AND (_path NOT LIKE 'Vmr:/%' AND _path NOT LIKE './%'"),
              std::string::npos);
    object_free(tokens);
    // lastadded: an ordering and a limit, handed out of a group.
    tokens = unibrowser_search_searchstring_to_tokenlist("foo (lastadded:20 bar)");
    t_unibrowser_queryinfo l(tokens, 0);
    ASSERT_EQ(unibrowser_search_parse(&l, nullptr), 0);
    const t_unibrowser_sql all = l.querystring();
    // The group becomes a condition in parentheses, where an ordering or a limit has no place.
    // Both therefore have to leave the group and apply to the whole statement.
    EXPECT_NE(all.text.find(" ORDER BY _added DESC  LIMIT 20 "), std::string::npos) << all.text;
    // The query started with 0 and ends with 1: lastadded widens the search to factory content
    // without factory:true.
    EXPECT_EQ(l.includefactory, 1);
    object_free(tokens);
    // Every statement the compiler makes prepares with its values bound.
    for (const char *text : {"a OR (b AND NOT c) kind:x package:NULL before:2020-1-1 lastadded:3",
                             "((((x", "))) y", "NOT", "collection:nothing@user z"}) {
        _dictionary *d = dictionary_new();
        // These texts have unclosed groups, stray closing parentheses, a bare NOT and an unknown
        // collection. Which of the two answers comes back is left open; the point is that each
        // call returns one of them.
        const long rc = unibrowser_search_dosearch(text, d);
        EXPECT_TRUE(rc == 0 || rc == -1) << text;
        object_free(d);
    }
}

// Items of a project are found only while the project is in the list bound to the symbol. The test
// searches the same word with no project, with a matching one and with one whose name fits no row.
TEST_F(SearchTest, OpenProjectsShowTheirItems)
{
    EXPECT_EQ(found("mixer"), Files{});
    auto *demo = reinterpret_cast<Project *>(object_alloc(project_class()));
    demo->name = S("demo");
    _linklist *projects = linklist_new();
    // The list must not free its members, because the test frees the project itself at the end.
    // Without the flag the project would be freed twice.
    linklist_flags(projects, LINKLIST_FLAG_NOFREE);
    linklist_append(projects, demo);
    S("##currently_open_projects##")->thing = reinterpret_cast<object *>(projects);
    EXPECT_EQ(found("mixer"), Files{"mixer.kivpat"});
    // A name with a quote is a value too.
    demo->name = S("de'mo");
    EXPECT_EQ(found("mixer"), Files{});
    // Unbound before the list is freed, so that the symbol does not lead a search to a dead list.
    S("##currently_open_projects##")->thing = nullptr;
    object_free(projects);
    object_free(demo);
}

// The search matches the names from the recent list against the database. synth.kivpat has both a
// file and a row, it's.kivpat only a file, and gone.kivpat neither, so one name is left.
TEST_F(SearchTest, RecentFilesAreAnInListOfBoundNames)
{
    const fs::path dir = fs::path(kivtest::sandbox()) / "tmp" / "recent";
    fs::create_directories(dir);
    std::ofstream(dir / "synth.kivpat") << "{}";
    std::ofstream(dir / "it's.kivpat") << "{}";
    unibrowser_search_setrecentlists(recent_files, no_recent);
    // The callback is installed but its list is still empty. That has to mean no files, not a
    // missing condition that would let every row through.
    EXPECT_EQ(found("recent:true"), Files{});
    s_recent = {(dir / "synth.kivpat").string(), (dir / "it's.kivpat").string(),
                (dir / "gone.kivpat").string()};
    EXPECT_EQ(found("recent:true"), Files{"synth.kivpat"});
    // With false the key adds no condition: demo.kivproj is found although it is not in the recent
    // list.
    EXPECT_EQ(found("recent:false kind:project"), Files{"demo.kivproj"});
    fs::remove_all(dir);
}

TEST_F(SearchTest, CollectionsAsFileListsAndAsSavedSearches)
{
    // The last name holds an apostrophe and a comma and is still one entry, so the list may not be
    // split at commas or pasted into SQL.
    user_collection("mine", "filelist", R"("synth.kivpat", "drums.wav", "it's, here.wav")");
    user_collection("snips", "query", R"("kind:snippet")");
    // A collection that names itself must not recurse without end. The inner reference drops out
    // and the other term decides, which leaves synth.kivpat.
    user_collection("self", "query", R"("collection:self", "synth")");
    // ping and pong refer to each other. Each still adds its own word once, so ping finds the
    // files for "tool" and for "notes" together.
    user_collection("ping", "query", R"("collection:pong", "OR", "tool")");
    user_collection("pong", "query", R"("collection:ping", "OR", "notes")");
    user_collection("latest", "query", R"("lastadded:1")");
    struct Case {
        const char *text;
        Files files;
    };
    // A name works with or without "@user", and with quotes around it. A collection that is not
    // found refuses the search when it is the only term, while a found one combined with a word
    // must satisfy both, so "collection:snips synth" is empty.
    const Case cases[] = {
        {"collection:mine@user", {"synth.kivpat", "drums.wav"}},
        {"collection:mine", {"synth.kivpat", "drums.wav"}},
        {"collection:\"mine@user\"", {"synth.kivpat", "drums.wav"}},
        {"collection:snips@user", {"arp.kivsnip", "osc.kivsnip"}},
        {"collection:snips synth", {}},
        {"collection:self", {"synth.kivpat"}},
        // A saved search may show factory content.
        {"collection:ping", {"tool.js", "Tool.class", "notes.txt"}},
        {"collection:latest", {"seq.kivpat"}},
        {"collection:mine@velmora", {"(refused)"}},
        {"collection:mine@nopackage", {"(refused)"}},
        {"collection:missing", {"(refused)"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(found(c.text), c.files) << c.text;
}

TEST_F(SearchTest, MembershipDictionariesHoldFileNamesOnce)
{
    // A second row called synth.kivpat in another folder. The query for "synth" now matches two
    // rows, yet the dictionary may hold the name only once.
    kivtest::add_content_rows(db_, {{"synth.kivpat", "~/Elsewhere", "patcher", "JSON", "synth",
                                     "Another synth", "", nullptr, "", "2026-01-01 00:00:00",
                                     "2026-01-01 00:00:00"}});
    // Takes over the collection and frees it along with the dictionary, so each call needs a fresh
    // one. A null collection is allowed and must still produce a dictionary, an empty one.
    auto keys = [](t_collection *c) {
        _dictionary *d = nullptr;
        collection_maketestdictionary(c, &d);
        std::set<std::string> out;
        EXPECT_NE(d, nullptr);
        // EXPECT_NE does not stop the test, so the count falls back to 0 when no dictionary came
        // back.
        for (long i = 0, n = d ? long(dictionary_getentrycount(d)) : 0; i < n; i++) {
            atom_long v = 0;
            symbol *k = dictionary_getorderedkey(d, i);
            dictionary_getlong(d, k, &v);
            EXPECT_EQ(v, 1);
            out.insert(k->name);
        }
        if (d)
            object_free(d);
        if (c)
            object_free(c);
        return out;
    };
    // Any type name other than "filelist" and "query" gives a container. With no texts the atom
    // array is empty and the count is 0.
    auto make = [](const char *type, std::vector<const char *> texts) {
        std::vector<atom> av(texts.size());
        for (size_t i = 0; i < texts.size(); i++)
            atom_setsym(&av[i], S(texts[i]));
        const long code = std::string(type) == "filelist" ? COLLECTION_TYPE_FILELIST
                          : std::string(type) == "query" ? COLLECTION_TYPE_QUERY
                                                         : COLLECTION_TYPE_CONTAINER;
        return collection_new(S("c"), code, long(av.size()), av.data());
    };
    EXPECT_EQ(keys(make("filelist", {"a.wav", "b.wav", "a.wav"})), (std::set<std::string>{"a.wav", "b.wav"}));
    // The texts of a query act together as one search: factory:true widens kind:snippet, which
    // adds arp.kivsnip to osc.kivsnip.
    EXPECT_EQ(keys(make("query", {"kind:snippet", "factory:true"})),
              (std::set<std::string>{"arp.kivsnip", "osc.kivsnip"}));
    EXPECT_EQ(keys(make("query", {"synth"})), (std::set<std::string>{"synth.kivpat"}));
    EXPECT_EQ(keys(make("query", {"nothingmatchesthis"})), std::set<std::string>{});
    EXPECT_EQ(keys(make("query", {})), std::set<std::string>{});
    EXPECT_EQ(keys(make("container", {})), std::set<std::string>{});
    EXPECT_EQ(keys(nullptr), std::set<std::string>{});
}

TEST_F(SearchTest, CompletionOfFileNamesTagsAndCollections)
{
    // Mode 0 answers with rows, whose file names replace the output, and mode 1 with a plain array
    // of symbols, which is appended. The appending is why the tests clear the vector between
    // calls. Other modes leave it alone. Sorting keeps the comparison free of the order of the
    // rows.
    auto complete = [](long mode, const char *text, std::vector<std::string> *out) {
        _dictionary *d = dictionary_new();
        const long rc = unibrowser_search_autocomplete_dosearch(mode, text, d);
        if (mode == 0) {
            *out = filenames(d);
        } else if (mode == 1) {
            long n = 0;
            atom *av = nullptr;
            dictionary_getatoms(d, S("sqlresult"), &n, &av);
            for (long i = 0; i < n; i++)
                out->emplace_back(atom_getsym(av + i)->name);
        }
        std::sort(out->begin(), out->end());
        object_free(d);
        return rc;
    };
    std::vector<std::string> got;
    EXPECT_EQ(complete(0, "sy", &got), 0);
    EXPECT_EQ(got, std::vector<std::string>{"synth.kivpat"});
    got.clear();
    // The part after the last comma is the text to complete, and the parts before it narrow the
    // search. Both snippets pass the first two parts, but only arp.kivsnip starts with "ar".
    EXPECT_EQ(complete(0, "kind:snippet, factory:true, ar", &got), 0);
    EXPECT_EQ(got, std::vector<std::string>{"arp.kivsnip"});
    got.clear();
    // An ordering and limit in the context do not break the statement.
    EXPECT_EQ(complete(0, "lastadded:5, sy", &got), 0);
    EXPECT_EQ(got, std::vector<std::string>{"synth.kivpat"});
    got.clear();
    EXPECT_EQ(complete(0, "kind:snippet, o'c", &got), 0);
    EXPECT_TRUE(got.empty());
    got.clear();
    // Tags as stored, among the rows the text itself finds.
    EXPECT_EQ(complete(1, "SY", &got), 0);
    // The tag keeps the blank it is stored with, and the capitals in "SY" make no difference.
    EXPECT_EQ(got, std::vector<std::string>{" synth"});
    got.clear();
    EXPECT_EQ(complete(1, "factory:true, tim", &got), 0);
    EXPECT_EQ(got, std::vector<std::string>{"timing"});
    got.clear();
    // An unknown mode, an empty text and a text of nothing but commas leave nothing to complete,
    // and all are refused.
    EXPECT_EQ(complete(7, "sy", &got), -1);
    EXPECT_EQ(complete(0, "", &got), -1);
    EXPECT_EQ(complete(0, ",,,", &got), -1);

    user_collection("My Tutorials", "filelist", R"("synth.kivpat")");
    user_collection("Other", "filelist", R"("synth.kivpat")");
    _dictionary *d = dictionary_new();
    // For collections success is 1, not 0 as in the other two modes. "Tut" matches the beginning
    // of the second word of "My Tutorials", and "Other" is left out.
    EXPECT_EQ(unibrowser_search_autocomplete_dosearch(2, "x, Tut", d), 1);
    object *found = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("sqlresult"), &found), 0);
    long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(reinterpret_cast<_dictionary *>(found), S("collections"), &n, &av), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getsym(av), S("My Tutorials"));
    object_free(d);
}

TEST_F(SearchTest, ListingOfCollectionsAnswersMinusOneAfterFilling)
{
    user_collection("mine", "filelist", R"("synth.kivpat")");
    _dictionary *d = dictionary_new();
    // The answer is -1 even though the dictionary is filled, so a caller cannot use the return
    // value to tell whether there are collections.
    EXPECT_EQ(unibrowser_search_collection_getall(d), -1);
    object *all = nullptr;
    ASSERT_EQ(dictionary_getatomarray(d, S("collections"), &all), 0);
    EXPECT_EQ(atomarray_getsize(reinterpret_cast<_atomarray *>(all)), 1);
    object_free(d);
}

TEST_F(SearchTest, ObjectOfTheDayIsOneObjectADayAndEndsWithoutSnippets)
{
    // Only metro has a factory reference page, and no object a snippet.
    _dictionary *a = dictionary_new(), *b = dictionary_new();
    // Two separate calls must agree on the object, since the choice is meant to hold for the day.
    EXPECT_EQ(unibrowser_search_ootd(a), 0);
    EXPECT_EQ(unibrowser_search_ootd(b), 0);
    const char *na = nullptr, *nb = nullptr;
    ASSERT_EQ(dictionary_getstring(a, S("name"), &na), 0);
    ASSERT_EQ(dictionary_getstring(b, S("name"), &nb), 0);
    EXPECT_STREQ(na, "metro");
    EXPECT_STREQ(na, nb);
    object_free(a);
    object_free(b);

    // Many objects, one of them with an example snippet: that one, daily.
    const fs::path dir = fs::path(kivtest::sandbox()) / "tmp" / "ootd";
    fs::create_directories(dir);
    std::vector<kivtest::ContentRow> rows;
    // The content rows take plain char pointers into these strings, so the strings have to outlive
    // the rows. All names are added before the first c_str() is taken, because a growing vector
    // moves its strings and would leave the pointers dangling.
    static std::vector<std::string> names;
    // The vector is static, so a repeated run in the same process would otherwise start with the
    // old names.
    names.clear();
    for (int i = 0; i < 20; i++)
        names.push_back("obj" + std::to_string(i));
    for (const std::string &n : names) {
        // Each object gets two rows under one name, the object and its reference page, so that all
        // twenty can be candidates and only the snippet makes the difference.
        rows.push_back({nullptr, "Vmr:/externals", "object", "kvXT", n.c_str(), "An object", "", "Kiv", "", "2025-01-01 00:00:00", nullptr});
        rows.push_back({"x.kivref.xml", "Vmr:/docs/refpages", "reffile", "TEXT", n.c_str(), "Ref", "", "Kiv", "", "2025-01-01 00:00:00", nullptr});
    }
    static const std::string folder = dir.string();
    rows.push_back({"obj13.kivsnip", folder.c_str(), "snippetfile", "JSON", "obj13 Example", "", "", nullptr, "", "2025-01-01 00:00:00", nullptr});
    ASSERT_EQ(kivtest::add_content_rows(db_, rows), 0);
    // The snippet is tied to its object by name: the row "obj13 Example" counts for obj13, while
    // obj12 has none.
    EXPECT_TRUE(snippet_exists_forobjectname(S("obj13")));
    EXPECT_FALSE(snippet_exists_forobjectname(S("obj12")));
    a = dictionary_new();
    EXPECT_EQ(unibrowser_search_ootd(a), 0);
    ASSERT_EQ(dictionary_getstring(a, S("name"), &na), 0);
    EXPECT_STREQ(na, "obj13");
    object_free(a);
    // Reachable by name.
    auto *bound = S("##unibrowser_search_ootd##")->thing;
    ASSERT_NE(bound, nullptr);
    fs::remove_all(dir);
}

TEST_F(SearchTest, WithoutADatabaseEachSearcherPostsAndRefuses)
{
    // Only the shared pointer is cleared. The database stays open in db_, which lets the last line
    // of the test put it back.
    kivdb_setdb(nullptr);
    kivtest::PostRecorder posts;
    _dictionary *d = dictionary_new();
    EXPECT_EQ(unibrowser_search_dosearch("synth", d), -1);
    EXPECT_EQ(unibrowser_search_autocomplete_dosearch(0, "sy", d), -1);
    EXPECT_EQ(unibrowser_search_snippets_dosearch(0, "osc", d, 0), -1);
    EXPECT_EQ(unibrowser_search_ootd(d), -1);
    EXPECT_EQ(unibrowser_search_getsnippetdictionary("osc.kivsnip"), nullptr);
    // The same dictionary went through four refused calls and must still be empty, so a refusal
    // may not leave partial results behind.
    EXPECT_EQ(dictionary_getentrycount(d), 0);
    // The five calls above leave exactly four messages, so a refusal and a post do not always go
    // together.
    EXPECT_EQ(posts.texts(), std::vector<std::string>(4, "browser error: can't open the database."));
    object_free(d);
    kivdb_setdb(db_);
}

} // namespace
