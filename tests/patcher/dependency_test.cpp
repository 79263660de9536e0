// A patcher's dependencies: the explicit list with its duplicate rule,
// the controller's edits through the "dependency" message, the dumps, and
// the computed list that is rebuilt while the patcher is dirty.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "kernel/method_cast.h"
#include "patcher/jpatcher_dependency.h"
#include "patcher/patcher_fixture.h"
#include "support/atoms.h"

namespace {

using kivtest::atoms::L;
using kivtest::atoms::S;

// Type codes pack four characters with the first in the highest byte. The same value shows up in
// two forms below: "dump" prints it as characters, "dumpall" as a decimal number, so kText appears
// there as 1413830740.
constexpr filetype kText = 0x54455854; // 'TEXT'
constexpr filetype kJson = 0x4a534f4e; // 'JSON'

// A dependencies editor: counts "updatedependencies".
struct Editor {
    // The object header comes first, so that the pointer from object_alloc can be cast to Editor
    // and &ob can be handed to the kernel.
    object ob;
    // Nothing in new_editor sets this; the counts below take it to start at zero.
    int told;
};

// The class is built and registered by the lambda that initialises the static, so this happens on
// the first call alone. Later calls skip to the allocation, which keeps one test after another
// from registering the same class name again.
Editor *new_editor()
{
    static kivclass *c = [] {
        kivclass *k = class_new("deptesteditor", nullptr, nullptr, sizeof(Editor), nullptr, 0);
        class_addmethod(k, kivtest::M(+[](Editor *x) { x->told++; }), "updatedependencies", 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return reinterpret_cast<Editor *>(object_alloc(c));
}

class DependencyTest : public ptest::EditingTest {
protected:
    // The base class has to run first, because p_ is used here. The entry is stored with
    // HASHTAB_FLAG_NOFREE, which leaves the editor to be freed by TearDown.
    void SetUp() override
    {
        EditingTest::SetUp();
        editor_ = new_editor();
        object_obex_storeflags(p_, gensym("dependencies_editor"), &editor_->ob,
                               HASHTAB_FLAG_NOFREE);
    }
    // The order matters. The patcher's entry is set to null before the editor is freed, so the
    // patcher is not left pointing at a dead object. The builder is set for the whole program and
    // not for one patcher, so it is reset to keep it out of the next test. The base class comes
    // last because p_ is still needed above.
    void TearDown() override
    {
        object_obex_storeflags(p_, gensym("dependencies_editor"), nullptr, HASHTAB_FLAG_NOFREE);
        object_free(&editor_->ob);
        dependencylist_setbuilder(nullptr);
        EditingTest::TearDown();
    }
    // Calls the handler directly with the atoms of the message; the first atom is the selector,
    // such as "add", and the rest are its arguments. An empty vector gives a count of zero, which
    // one test uses on purpose.
    void send(std::vector<atom> av)
    {
        jpatcher_dependency(p_, gensym("dependency"), long(av.size()), av.data());
    }
    // Reads the list through the public count and index calls, so each use also checks that an
    // index below the count answers 0. A missing name becomes "(null)" instead of a null pointer
    // handed to std::string.
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (long i = 0; i < jpatcher_getnumdependencies(p_); i++) {
            symbol *name = nullptr;
            filetype type = 0;
            EXPECT_EQ(jpatcher_getdependencyat(p_, i, &name, &type), 0);
            out.push_back(name ? name->name : "(null)");
        }
        return out;
    }
    // Gives the next step a known start, so that a dirty flag seen afterwards comes from that
    // step. A failed ASSERT returns from this helper only and does not stop the test that called
    // it.
    void clean()
    {
        jpatcher_setdirty(p_, 0);
        ASSERT_EQ(jpatcher_getdirty(p_), 0);
    }

    Editor *editor_ = nullptr;
};

TEST_F(DependencyTest, AnEntryOfTheSameNameIsRefusedWhenItsTypeMatches)
{
    struct Case {
        const char *name;
        filetype type;
        long answer;
        long count;
    };
    // The rows run in order on one list, and each counts on what the rows before it left there.
    // Reordering them changes the expected answers and counts.
    const Case cases[] = {
        {"s.js", kText, 0, 1},
        {"s.js", kText, -1, 1}, // the same name and type
        {"s.js", 0, -1, 1},     // a request of any type matches
        {"s.js", kJson, 0, 2},  // another type is another entry
        {"t.js", 0, 0, 3},
        {"t.js", kText, 0, 4},  // an entry of any type is no match for one type
    };
    int added = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.type));
        EXPECT_EQ(jpatcher_adddependency(p_, gensym(c.name), c.type), c.answer);
        EXPECT_EQ(jpatcher_getnumdependencies(p_), c.count);
        // Counts the accepted rows: 1, 1, 1, 2, 3, 4 over the table. The editor's count must
        // follow it, so a refused entry must not notify.
        added += c.answer == 0;
        EXPECT_EQ(editor_->told, added) << "the editor hears of each new entry";
    }
    symbol *name = nullptr;
    filetype type = 0;
    // Index 3 is the last of the four entries. Index 4, one past the end, must answer -1 and also
    // overwrite both outputs, which still hold the values of entry 3 at that point.
    ASSERT_EQ(jpatcher_getdependencyat(p_, 3, &name, &type), 0);
    EXPECT_EQ(name, gensym("t.js"));
    EXPECT_EQ(type, kText);
    EXPECT_EQ(jpatcher_getdependencyat(p_, 4, &name, &type), -1);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(jpatcher_adddependency(nullptr, gensym("x"), 0), -1);
    EXPECT_EQ(jpatcher_getnumdependencies(nullptr), 0);
    EXPECT_EQ(jpatcher_getdirty(p_), 0) << "adding by itself (as the loader does) marks nothing";
}

TEST_F(DependencyTest, TheControllersEditsChangeTheListAndMakeThePatcherDirty)
{
    clean();
    send({S("add"), S("a.kivpat")});
    EXPECT_EQ(names(), std::vector<std::string>{"a.kivpat"});
    filetype type = 0;
    // The name output may be null when only the type is wanted.
    jpatcher_getdependencyat(p_, 0, nullptr, &type);
    EXPECT_EQ(type, kJson) << "the type comes from the suffix";
    EXPECT_EQ(jpatcher_getdirty(p_), 1);
    EXPECT_EQ(jpatchercontroller_canundo(c_), 0) << "not undoable";

    clean();
    // The name is the one already listed and its suffix gives the same type, so the duplicate rule
    // refuses it and the patcher stays clean.
    send({S("add"), S("a.kivpat")});
    EXPECT_EQ(jpatcher_getdirty(p_), 0) << "a duplicate changes nothing";
    send({S("addfolder"), S("media")});
    jpatcher_getdependencyat(p_, 1, nullptr, &type);
    EXPECT_EQ(type, filetype(JPATCHER_DEPENDENCY_FOLDER));

    clean();
    // Taken after the additions, so that the comparisons below count only what the removals tell
    // the editor.
    const int told = editor_->told;
    send({S("remove"), S("nosuch")});
    EXPECT_EQ(names(), (std::vector<std::string>{"a.kivpat", "media"}));
    EXPECT_EQ(jpatcher_getdirty(p_), 0) << "an unknown name removes index -1: nothing";
    EXPECT_EQ(editor_->told, told);
    EXPECT_EQ(jpatchercontroller_removedependencyat(c_, -1), -1);

    // Removing entry 0 moves "media" down to index 0.
    send({S("remove"), S("a.kivpat")});
    EXPECT_EQ(names(), std::vector<std::string>{"media"});
    EXPECT_EQ(jpatcher_getdirty(p_), 1);
    EXPECT_EQ(editor_->told, told + 1);

    // The list is now "media" at 0 and "b.kivpat" at 1, so "removeat" with 1 takes the new entry
    // and leaves "media". The patcher is cleaned in between, because the addition has made it
    // dirty.
    send({S("add"), S("b.kivpat")});
    clean();
    send({S("removeat"), L(1)});
    EXPECT_EQ(names(), std::vector<std::string>{"media"});
    EXPECT_EQ(jpatcher_getdirty(p_), 1);

    clean();
    send({S("clear")});
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(jpatcher_getdirty(p_), 1);

    // Selectors that need a name do nothing without one.
    clean();
    send({S("add")});
    send({S("removeat")});
    send({});
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(jpatcher_getdirty(p_), 0);
}

TEST_F(DependencyTest, TheListMessagesOfTheControllerStillAnswerMinusOne)
{
    for (const char *m : {"adddependency", "setdependency", "removedependency",
                          "restoredependencies"}) {
        atom av[2] = {S("a.kivpat"), L(0)};
        // The function is looked up and called by hand, since the test needs its long result. The
        // cast must match the real signature of a list message: object, selector, count and atoms.
        method fn = zgetfn(&c_->c_ob, gensym(m));
        ASSERT_NE(fn, nullptr) << m;
        using list_fn = long (*)(object *, symbol *, long, atom *);
        EXPECT_EQ(kiv::fn_cast<list_fn>(fn)(&c_->c_ob, gensym(m), 2, av), -1) << m;
    }
    EXPECT_EQ(jpatcher_getnumdependencies(p_), 0);
}

TEST_F(DependencyTest, DumpPostsItsHeadingAndOneLinePerEntry)
{
    send({S("dump")});
    EXPECT_EQ(posts().texts(), std::vector<std::string>{"patcher dependencies:"});
    jpatcher_adddependency(p_, gensym("a.kivpat"), kJson);
    jpatcher_adddependency(p_, gensym("media"), JPATCHER_DEPENDENCY_FOLDER);
    // Posts pile up over a test, so the heading from the first dump has to go before the second is
    // compared.
    posts().clear();
    send({S("dump")});
    EXPECT_EQ(posts().texts(), (std::vector<std::string>{"patcher dependencies:",
                                                         "  a.kivpat (JSON)", "  media (fold)"}));
}

// A counter at file level, because the builder is set as a plain function and receives nothing of
// the test's.
int g_builds = 0;

// Appends two entries that exercise both ends of the dump: one with each printed field filled, and
// one with little more than a name, a type and a date.
void recording_builder(t_dependencylist *list, _jpatcher *)
{
    g_builds++;
    symbol *sources[] = {gensym("top"), gensym("inner")};
    t_dependency both{};
    both.name = gensym("s.js");
    both.type = kText;
    both.flags = DEPENDENCY_FLAG_EXPLICIT | DEPENDENCY_FLAG_FROMONLYFOLDER;
    both.moddate = 1700000000;
    both.size = 1234;
    // Must equal the length of the array in sources.
    both.nsources = 2;
    both.sources = sources;
    dependencylist_append(list, &both);
    // The braces zero the fields left unset, which the dump shows as empty flags, a size of 0 and
    // an empty source list.
    t_dependency plain{};
    plain.name = gensym("lib.kvo");
    plain.type = 0x6b765854; // 'kvXT'
    plain.moddate = 1700000000;
    dependencylist_append(list, &plain);
}

TEST_F(DependencyTest, DumpAllPrintsTheComputedListRebuiltWhileThePatcherIsDirty)
{
    send({S("dumpall")});
    EXPECT_EQ(posts().texts(), std::vector<std::string>{"dependencies: 0 total\n"})
        << "no project layer: an empty list";
    // Drops the empty list made by the first dump. A clean patcher keeps its list, so without this
    // the builder set below would not be asked and the dump would still say 0 total.
    send({S("cleardependencylist")});

    dependencylist_setbuilder(recording_builder);
    g_builds = 0;
    // The patcher is clean here, so the build that follows comes from the missing list and not
    // from the dirty flag.
    clean();
    posts().clear();
    send({S("dumpall")});
    // The same time as moddate in the builder. The expected line is formatted in local time, so
    // the test holds in whatever time zone it runs.
    const time_t when = 1700000000;
    struct tm local = {};
    localtime_r(&when, &local);
    char stamp[64];
    strftime(stamp, sizeof stamp, "    diskfilemodtime=%Y-%m-%d %H:%M:%S\n", &local);
    const std::vector<std::string> expected = {
        "dependencies: 2 total\n",
        "  name=s.js\n",
        "    type=1413830740\n",
        "    flags=DEPENDENCY_FLAG_EXPLICIT, DEPENDENCY_FLAG_FROMONLYFOLDER\n",
        stamp,
        "    diskfilesize=1234\n",
        "    sources=[top, inner]\n",
        "  name=lib.kvo\n",
        "    type=1802917972\n",
        "    flags=\n",
        stamp,
        "    diskfilesize=0\n",
        "    sources=[]\n",
    };
    EXPECT_EQ(posts().texts(), expected);
    EXPECT_EQ(g_builds, 1);

    send({S("dumpall")});
    EXPECT_EQ(g_builds, 1) << "a clean patcher keeps its list";
    jpatcher_setdirty(p_, 1);
    send({S("dumpall")});
    EXPECT_EQ(g_builds, 2) << "one refresh on a dirty patcher";
    // Clearing leaves a null pointer, and nothing is built until someone asks. The getter then
    // fills it again, which is the third build.
    send({S("cleardependencylist")});
    EXPECT_EQ(p_->p_dependencylist, nullptr);
    EXPECT_NE(jpatcher_getdependencylist(p_), nullptr);
    EXPECT_EQ(g_builds, 3);
}

TEST_F(DependencyTest, BuildWaitsForCollectives)
{
    send({S("build")});
    EXPECT_EQ(posts().texts(),
              std::vector<std::string>{"dependency build: collectives are not available"});
    // The message only posts its line; no list is computed as a side effect.
    EXPECT_EQ(p_->p_dependencylist, nullptr);
}

TEST_F(DependencyTest, SavedDependenciesLoadAndSaveUnchanged)
{
    const char *json = R"({"dependencies": [{"name": "a.kivpat", "type": "JSON"},
        {"name": "media", "type": "fold"}, {"name": "any.txt", "type": ""}]})";
    _dictionary *d = ptest::parse(json);
    ASSERT_NE(d, nullptr);
    atom a;
    // The atom only points at the dictionary. The test still reads it after the patcher is made,
    // and frees it at the end.
    atom_setobj(&a, d);
    _jpatcher *p = keep(static_cast<_jpatcher *>(
        object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a)));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(jpatcher_getnumdependencies(p), 3);
    _dictionary *out = dictionary_new();
    ASSERT_EQ(jpatcher_savedependencies(p, out), 0);
    long n = 0;
    atom *in_av = nullptr, *out_av = nullptr;
    atom_long in_n = 0, out_n = 0;
    ASSERT_EQ(dictionary_getatoms(d, gensym("dependencies"), &in_n, &in_av), 0);
    ASSERT_EQ(dictionary_getatoms(out, gensym("dependencies"), &out_n, &out_av), 0);
    // The loop below indexes both arrays with the input's count, so the test must stop here if the
    // counts differ.
    ASSERT_EQ(out_n, in_n);
    for (atom_long i = 0; i < in_n; i++) {
        auto *want = reinterpret_cast<_dictionary *>(atom_getobj(in_av + i));
        auto *got = reinterpret_cast<_dictionary *>(atom_getobj(out_av + i));
        for (const char *key : {"name", "type"}) {
            symbol *w = nullptr, *g = nullptr;
            dictionary_getsym(want, gensym(key), &w);
            dictionary_getsym(got, gensym(key), &g);
            // Symbols are interned, so comparing the pointers compares the texts.
            EXPECT_EQ(g, w) << key << " of entry " << i;
        }
        n++;
    }
    // Guards against a loop that ran zero times and so compared nothing.
    EXPECT_EQ(n, 3);
    object_free(out);
    object_free(d);
}

} // namespace
