// The inspector's object list (weak members, tokens, common attributes)
// and its bounded recent lists with their file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "dataview/fifo.h"
#include "dataview/objectlist.h"
#include "files/prefsfolder.h"
#include "files/pathname.h"
#include "support/sandbox.h"
#include "support/view_fixture.h"

namespace {

// The tests fall into three groups: plain fifo tests on queues they create, tests that write the
// recent attribute lists to a file and read them back, and object list tests on real boxes made in
// a patcher. Symbols are copied into strings so that a whole list can be compared at once, order
// included. The recent lists are reached without a handle and outlive a test, so their fixture
// clears them before and after each one. Object lists are made and freed by the test that uses
// them, and some tests free a box midway to see how the list reacts.
symbol *S(const char *s)
{
    return gensym(s);
}

// The array comes back allocated and is the caller's to free. The names are copied out first, so
// the result stays valid afterwards; with no array, v stays null and nothing is freed.
std::vector<std::string> names(fifo *f)
{
    long n = 0;
    symbol **v = nullptr;
    fifo_getall_newestfirst(f, &n, &v);
    std::vector<std::string> out;
    for (long i = 0; i < n; i++)
        out.push_back(v[i]->name);
    if (v)
        sysmem_freeptr(v);
    return out;
}

using Names = std::vector<std::string>;

// Frees its fifo at the end of the scope, which also covers a test that a failed ASSERT leaves
// early.
struct FifoPtr {
    fifo *f;
    explicit FifoPtr(long capacity) : f(fifo_new(capacity)) {}
    ~FifoPtr() { object_free(f); }
};

TEST(Fifo, AddsNewestFirstAndDropsTheOldest)
{
    FifoPtr q(4);
    std::vector<std::string> dropped;
    // fifo_add hands back the symbol it pushed out, or null while there is room: four adds fill
    // the queue, and the fifth, "e", returns "a".
    for (const char *s : {"a", "b", "c", "d", "e"})
        if (symbol *d = fifo_add(q.f, S(s)))
            dropped.push_back(d->name);
    EXPECT_EQ(names(q.f), (Names{"e", "d", "c", "b"}));
    EXPECT_EQ(dropped, (Names{"a"}));
}

TEST(Fifo, AddUniqueKeepsTheNewestAndMovesOthersToTheFront)
{
    struct Case {
        const char *add;
        Names after;
    } cases[] = {
        {"d", {"d", "c", "b", "a"}}, // already newest: unchanged
        {"a", {"a", "d", "c", "b"}}, // the oldest moves to the front
        {"x", {"x", "a", "d", "c"}}, // absent: added, oldest dropped
        {"c", {"c", "x", "a", "d"}},
    };
    FifoPtr q(4);
    for (const char *s : {"a", "b", "c", "d"})
        fifo_add(q.f, S(s));
    // The cases share one queue, so each row starts from the result of the row before it; moving
    // or removing a row changes what the later ones must expect.
    for (const auto &c : cases) {
        fifo_add_unique(q.f, S(c.add));
        EXPECT_EQ(names(q.f), c.after) << c.add;
    }
}

TEST(Fifo, FromAtomsWalksBackwardsUnlessAskedAndSkipsNonSymbols)
{
    // The backward walk adds "old", "mid", "new", so "new" ends up newest; the forward walk ends
    // with "old" as the newest. The number 3 is passed over in both.
    atom av[4];
    atom_setsym(av, S("new"));
    atom_setlong(av + 1, 3);
    atom_setsym(av + 2, S("mid"));
    atom_setsym(av + 3, S("old"));
    FifoPtr back(10), forth(10);
    fifo_symbols_fromatoms(back.f, 4, av, 0);
    fifo_symbols_fromatoms(forth.f, 4, av, FIFO_FIRST_TO_LAST);
    EXPECT_EQ(names(back.f), (Names{"new", "mid", "old"}));
    EXPECT_EQ(names(forth.f), (Names{"old", "mid", "new"}));
    // Index 1 is the middle of three, so "mid" goes whichever end the count starts from; index 7
    // is past the end and must change nothing.
    fifo_deleteindex(back.f, 1);
    fifo_deleteindex(back.f, 7);
    EXPECT_EQ(names(back.f), (Names{"new", "old"}));
}

// ------------------------------------------------------------ recent file

class RecentFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lists may still hold entries from code that ran earlier in the same process.
        recentattrs_clear();
        folder_ = kivtest::sandbox() + "/recent";
        // With -p an existing folder is no error, so the command can run again for each test.
        std::string cmd = "mkdir -p '" + folder_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        char name[512] = "";
        // The slash at the end makes the string name a folder with no file after it; path_ is what
        // the read and write calls take.
        ASSERT_EQ(path_frompathname((folder_ + "/").c_str(), &path_, name), 0);
    }
    void TearDown() override
    {
        recentattrs_clear();
        std::remove(file().c_str());
    }
    // This name must stay the one recentattrs_read looks for in the folder, or the texts written
    // by the tests would never be read.
    std::string file() const { return folder_ + "/inspector_recent.kivpref"; }
    void write_text(const std::string &text)
    {
        // The stream is a temporary, closed at the end of the statement, so a read straight after
        // it sees the whole text. Binary mode leaves the bytes as given.
        std::ofstream(file(), std::ios::binary) << text;
    }
    std::string folder_;
    pathid path_ = 0;
};

TEST_F(RecentFile, RoundTripsTheBoxListAndEveryClassList)
{
    for (const char *s : {"patching_rect", "hidden", "color"})
        fifo_add_unique(recentattrs_boxlist(), S(s));
    // No list exists for this class after the clear, so the call with 1 has to make one; the
    // lookups further down pass 0, which can give null.
    for (const char *s : {"size", "min", "max"})
        fifo_add_unique(recentattrs_classlist(S("k9_slider"), 1), S(s));
    ASSERT_EQ(recentattrs_write(path_), 0);
    // Emptying the lists between write and read proves that the names compared below come from the
    // file.
    recentattrs_clear();
    EXPECT_EQ(fifo_getitemcount(recentattrs_boxlist()), 0);
    ASSERT_EQ(recentattrs_read(path_), 0);
    EXPECT_EQ(names(recentattrs_boxlist()), (Names{"color", "hidden", "patching_rect"}));
    EXPECT_EQ(names(recentattrs_classlist(S("k9_slider"), 0)), (Names{"max", "min", "size"}));
    // The same name is asked for twice: "min" is found for the class with 0, but not with 1, as it
    // was never put into the box list.
    EXPECT_EQ(recentattrs_contains(S("k9_slider"), 0, S("min")), 1);
    EXPECT_EQ(recentattrs_contains(S("k9_slider"), 1, S("min")), 0);
}

TEST_F(RecentFile, ReadsOnlyWhatFitsAndSkipsWhatIsNotAName)
{
    std::string text = "{ \"jboxattr\" : [ \"a\", 1, \"b\", { \"x\" : 1 }, \"c\", \"d\", \"e\" ],"
                       " \"twelve\" : [";
    // Place in the file stands for age, the first entry being the newest, so "n11" and "n12" are
    // the ones that fall out.
    for (int i = 1; i <= 12; i++)
        text += (i > 1 ? ", " : "") + std::string("\"n") + std::to_string(i) + "\"";
    text += "], \"scalar\" : 5, \"nested\" : { \"a\" : [ \"b\" ] }, \"one\" : \"solo\" }";
    write_text(text);
    ASSERT_EQ(recentattrs_read(path_), 0);
    // The newest ten of twelve; numbers and dictionaries are no names.
    EXPECT_EQ(names(recentattrs_classlist(S("twelve"), 0)),
              (Names{"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9", "n10"}));
    // The round trip test keeps three names in this list, yet only two come back here: "c", "d"
    // and "e" do not move up into the places of the skipped entries.
    EXPECT_EQ(names(recentattrs_boxlist()), (Names{"a", "b"}));
    // A bare number gives no entries, a dictionary gives no list at all, and a lone string counts
    // as a list of one.
    EXPECT_EQ(fifo_getitemcount(recentattrs_classlist(S("scalar"), 0)), 0);
    EXPECT_EQ(recentattrs_classlist(S("nested"), 0), nullptr);
    EXPECT_EQ(names(recentattrs_classlist(S("one"), 0)), (Names{"solo"}));
}

TEST_F(RecentFile, MalformedOrOversizedFilesAreReadSafely)
{
    // A failed read must leave the lists as they were; clearing them before the text has been
    // parsed would lose this entry.
    fifo_add(recentattrs_boxlist(), S("kept"));
    for (const char *bad : {"{ \"jboxattr\" : [ \"a\" ", "[1, 2, 3]", "\xff\xfe\x00junk", ""}) {
        write_text(bad);
        EXPECT_NE(recentattrs_read(path_), 0) << bad;
        EXPECT_EQ(names(recentattrs_boxlist()), (Names{"kept"})) << bad;
    }
    std::string many = "{";
    for (int i = 0; i < 1500; i++)
        many += (i ? ", \"c" : "\"c") + std::to_string(i) + "\" : [ \"x\" ]";
    many += "}";
    // This text is well formed, so the read succeeds and the classes beyond the limit are dropped
    // without an error. The 1500 must stay above FIFO_RECENT_MAX_CLASSES for the limit to be
    // reached.
    write_text(many);
    ASSERT_EQ(recentattrs_read(path_), 0);
    long classes = 0;
    for (int i = 0; i < 1500; i++)
        classes += recentattrs_classlist(S(("c" + std::to_string(i)).c_str()), 0) ? 1 : 0;
    EXPECT_EQ(classes, FIFO_RECENT_MAX_CLASSES);
}

// ------------------------------------------------------------ object list

class ObjectListTest : public kivtest::RealViewTest {
protected:
    object *box(const char *text) { return newobject_sprintf(&p_->p_ob, "%s", text); }
    // Unlike names(), this leaves the array alone; the caller still has to free it.
    static std::vector<std::string> strings(long n, symbol **v)
    {
        std::vector<std::string> out;
        for (long i = 0; i < n; i++)
            out.push_back(v[i]->name);
        return out;
    }
};

TEST_F(ObjectListTest, AFreedMemberDropsOutAndNeverMatchesAgain)
{
    object *a = box("@kivclass comment @patching_rect 10 10 50 20");
    object *b = box("@kivclass comment @patching_rect 10 40 50 20");
    ASSERT_TRUE(a && b);
    object *both[2] = {a, b};
    objectlist *x = objectlist_new(2, both);
    EXPECT_EQ(objectlist_count(x), 2);
    EXPECT_EQ(objectlist_matchlist(x, 2, both), 1);
    // The list is not told by the test: freeing the box alone must take it out, so the count goes
    // from 2 to 1 and b becomes the first member.
    object_free(a);
    EXPECT_EQ(objectlist_count(x), 1);
    EXPECT_EQ(objectlist_getfirst(x), b);
    // From here on a is only an address to compare.
    EXPECT_EQ(objectlist_contains(x, a), 0);
    // Whatever is made next, perhaps at the freed address, is no member.
    object *c = box("@kivclass comment @patching_rect 10 70 50 20");
    EXPECT_EQ(objectlist_contains(x, c), 0);
    EXPECT_EQ(objectlist_count(x), 1);
    object_free(reinterpret_cast<object *>(x));
}

TEST_F(ObjectListTest, TokensNameAnObjectOnceAndNothingElseEver)
{
    object *a = box("@kivclass comment @patching_rect 10 10 50 20");
    object *b = box("@kivclass comment @patching_rect 10 40 50 20");
    atom tokens[2];
    object *both[2] = {a, b};
    // Fills one token per object, in the order of the array.
    ASSERT_EQ(objectlist_tokens(2, both, tokens), 0);
    atom forged[3];
    atom_setlong(forged, atom_long(reinterpret_cast<ptr_int>(a))); // an address
    atom_setlong(forged + 1, 1);
    // This number lies 1000 past a token just issued and stands for no object.
    atom_setlong(forged + 2, atom_getlong(tokens) + 1000);
    objectlist *none = objectlist_new_fromatoms(3, forged, 1);
    // Atoms that name nothing still give a list, only an empty one, which has to be freed like any
    // other.
    EXPECT_EQ(objectlist_count(none), 0);
    object_free(reinterpret_cast<object *>(none));

    object_free(b); // freed before its token is redeemed
    objectlist *x = objectlist_new_fromatoms(2, tokens, 1);
    EXPECT_EQ(objectlist_count(x), 1);
    EXPECT_EQ(objectlist_getfirst(x), a);
    // Redeeming a token uses it up: the same atoms that gave a member a moment ago now give none,
    // though a is still alive.
    objectlist *again = objectlist_new_fromatoms(2, tokens, 1);
    EXPECT_EQ(objectlist_count(again), 0);
    object_free(reinterpret_cast<object *>(x));
    object_free(reinterpret_cast<object *>(again));
}

TEST_F(ObjectListTest, CommonAttributesOfTwoBoxesLeaveOutWhatOneLacksOrIsUnique)
{
    object *comment = box("@kivclass comment @patching_rect 10 10 50 20");
    object *message = box("@kivclass message @patching_rect 10 40 50 20");
    ASSERT_TRUE(comment && message);
    object *one[1] = {comment};
    object *two[2] = {comment, message};
    objectlist *single = objectlist_new(1, one);
    objectlist *pair = objectlist_new(2, two);
    long n1 = 0, n2 = 0;
    symbol **v1 = nullptr, **v2 = nullptr;
    // The single list gives the baseline: whatever the pair has in common must also appear for the
    // comment alone.
    objectlist_getcommonboxattributes(single, &n1, &v1);
    objectlist_getcommonboxattributes(pair, &n2, &v2);
    const auto s1 = strings(n1, v1), s2 = strings(n2, v2);
    auto has = [](const std::vector<std::string> &v, const char *s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    EXPECT_TRUE(has(s1, "patching_rect"));
    EXPECT_TRUE(has(s2, "patching_rect"));
    EXPECT_LE(n2, n1);
    for (const auto &s : s2) {
        EXPECT_TRUE(has(s1, s.c_str())) << s;
        // The line above covers the comment box; this one asks the message box, so a name held by
        // just one of the two fails.
        EXPECT_NE(object_attr_get(message, S(s.c_str())), nullptr) << s;
    }
    // "varname" is unique to one box: shown for one, never for two.
    if (object_attr_unique(comment, S("varname"))) {
        EXPECT_TRUE(has(s1, "varname"));
        EXPECT_FALSE(has(s2, "varname"));
    }
    // Mixed classes hold no common object attributes.
    long nobj = 5;
    symbol **vobj = nullptr;
    // The count starts at 5, so a call that returned without setting it would fail the check for
    // 0.
    objectlist_getcommonobjattributes(pair, &nobj, &vobj);
    EXPECT_EQ(nobj, 0);
    for (symbol **v : {v1, v2})
        if (v)
            sysmem_freeptr(v);
    object_free(reinterpret_cast<object *>(single));
    object_free(reinterpret_cast<object *>(pair));
}

TEST_F(ObjectListTest, RemovingDropsTheLastCopyAndOrderComparisonsDiffer)
{
    object *a = box("@kivclass comment @patching_rect 10 10 50 20");
    object *b = box("@kivclass comment @patching_rect 10 40 50 20");
    object *aba[3] = {a, b, a};
    objectlist *x = objectlist_new(3, aba);
    // Taking the last copy from a, b, a leaves a, b; taking the first would leave b, a and fail
    // the ordered comparison below.
    objectlist_remove(x, a);
    atom ab[2];
    atom_setobj(ab, a);
    atom_setobj(ab + 1, b);
    EXPECT_EQ(objectlist_atom_sameobjects(x, 2, ab), 1);
    object *ba[2] = {b, a};
    objectlist *y = objectlist_new(2, ba);
    EXPECT_EQ(objectlist_same(x, y), 0);      // order matters here
    EXPECT_EQ(objectlist_matchlist(x, 2, ba), 1); // and not here
    EXPECT_EQ(objectlist_sameclass(x), 1);
    EXPECT_EQ(objectlist_classname(x), S("comment"));
    // The two calls differ on a null list: matchlist treats it as equal to an empty set, while the
    // atom comparison reports no match.
    EXPECT_EQ(objectlist_matchlist(nullptr, 0, nullptr), 1);
    EXPECT_EQ(objectlist_atom_sameobjects(nullptr, 0, nullptr), 0);
    object_free(reinterpret_cast<object *>(x));
    object_free(reinterpret_cast<object *>(y));
}

TEST_F(ObjectListTest, TabsAreRememberedPerClassAndPerSingleObject)
{
    object *a = box("@kivclass comment @patching_rect 10 10 50 20");
    object *b = box("@kivclass comment @patching_rect 10 40 50 20");
    object *one[1] = {a};
    object *two[2] = {a, b};
    objectlist *x = objectlist_new(1, one);
    objectlist *y = objectlist_new(2, two);
    // Saving through a list of two sets the tab for the class but leaves nothing on the members,
    // as the null for b shows.
    objectlist_savetabpreference(y, S("Layout"));
    EXPECT_EQ(objectlist_classtab(S("comment")), S("Layout"));
    EXPECT_EQ(objectlist_objecttab(b), nullptr);
    objectlist_savetabpreference(x, S("Basic"));
    EXPECT_EQ(objectlist_objecttab(a), S("Basic"));
    objectlist_savetabpreference(x, S("Recent")); // replaces the held one
    EXPECT_EQ(objectlist_objecttab(a), S("Recent"));
    // A plain symbol stored on the box under this key must not be taken for a saved tab, so b
    // still has none.
    object_obex_storesym(b, S("inspector_tab"), S("Forged"));
    EXPECT_EQ(objectlist_objecttab(b), nullptr);
    object_free(reinterpret_cast<object *>(x));
    object_free(reinterpret_cast<object *>(y));
}

} // namespace
