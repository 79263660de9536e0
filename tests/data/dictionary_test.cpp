// Dictionaries: insertion order and replacement in place, ownership of
// values (what is freed, what is kept), the getters and their string
// conversion, key paths, copies and clones, the dump, the text forms, the
// files, attributes from dictionaries, and the YAML bridge.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "data/atomarray.h"
#include "data/binbuf.h"
#include "data/dictionary.h"
#include "data/dictionary_internal.h"
#include "data/hashtab.h"
#include "data/jsonwriter.h"
#include "data/kivstring.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/tracked.h"
#include "support/atoms.h"

using namespace kivtest::atoms;

namespace {

using kiv::as_method;

// Interns s, so two calls with the same text give the same pointer. The tests lean on this when
// they compare symbols with EXPECT_EQ, which here compares addresses and not text.
symbol *sym(const char *s)
{
    return gensym(s);
}

using kivtest::Tracked;

// Gives one of two classes whose instances log their id when freed. Objects of the plain one
// cannot be cloned; a clone of a clonable one carries its source's id plus 100, so 2 becomes 102
// and a test can tell which of the two was freed.
kivclass *tracked_class(bool clonable)
{
    // Both statics are set up on the first call, whichever class was asked for, and live until the
    // process ends. Each class is therefore registered once, however many tests use it.
    static kivclass *plain = [] {
        kivclass *k = kivtest::tracked_class_new("dict_test_plain");
        class_register(gensym("nobox"), k);
        return k;
    }();
    static kivclass *cloning = [] {
        kivclass *k = kivtest::tracked_class_new("dict_test_clonable", true);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return clonable ? cloning : plain;
}

// The new object belongs to the caller until a container takes it over. A test that stores it as
// borrowed, or chucks it later, has to free it itself.
Tracked *tracked_new(long id, bool clonable = false)
{
    return kivtest::tracked_new(tracked_class(clonable), id);
}

// Looks for the id anywhere in the log of freed objects. It serves where other frees may stand in
// the log too; tests that care about order or about extra frees compare the whole log instead.
bool was_freed(long id)
{
    for (long f : kivtest::tracked_freed())
        if (f == id)
            return true;
    return false;
}

// Copies the names out before the key array is given back, so the result stays valid after the
// dictionary changes or is freed. With no entries n is 0 and the loop does not touch keys.
std::vector<std::string> ordered_keys(_dictionary *d)
{
    long n = 0;
    symbol **keys = nullptr;
    EXPECT_EQ(dictionary_getkeys_ordered(d, &n, &keys), 0);
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i)
        out.push_back(keys[i]->name);
    dictionary_freekeys(d, n, keys);
    return out;
}

// The handle is a pointer to the text pointer, hence the double step through *h. The text is
// copied into the string first because the handle is freed here. Tests compare two dictionaries
// through this text, which covers nested values and their order as well.
std::string json_of(_dictionary *d)
{
    kiv_handle h = nullptr;
    EXPECT_EQ(dictionary_serializeblob(d, &h), 0);
    std::string s = h ? std::string(*h) : "";
    sysmem_freehandle(h);
    return s;
}

// The log of freed ids is shared by all tests in the process, so it is emptied before each one.
// Without that, an exact comparison such as {1, 3} would also see ids left by an earlier test.
class Dictionary : public ::testing::Test {
protected:
    void SetUp() override { kivtest::tracked_clear(); }
};

// --------------------------------------------------------------- adding

TEST_F(Dictionary, AppendingAnExistingKeyKeepsItsPlaceAndFreesTheOldOwnedValue)
{
    _dictionary *d = dictionary_new();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(object_classname(d), sym("dictionary"));
    // Asking for the table makes a new dictionary build its containers, so the rest of this test
    // runs on the table form and not on the small block. 59 is the slot count when no size is
    // given.
    EXPECT_EQ(kiv_dict::table_of(d)->slotcount, 59);
    EXPECT_EQ(dictionary_appendobject(d, sym("a"), &tracked_new(1)->ob), 0);
    EXPECT_EQ(dictionary_appendlong(d, sym("b"), 2), 0);
    EXPECT_EQ(dictionary_appendobject(d, sym("a"), &tracked_new(3)->ob), 0);
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(dictionary_getentrycount(d), 2);
    // Object 1 was freed by the second store under "a". Object 3 took its place and is still held,
    // so it must not be in the log yet.
    EXPECT_EQ(kivtest::tracked_freed(), std::vector<long>{1});

    // A value the entry does not own is left alone when replaced.
    Tracked *four = tracked_new(4);
    // The last argument, 1, stores the object as borrowed: neither replacing the entry nor freeing
    // the dictionary may free it.
    EXPECT_EQ(dictionary_appendobject_flags(d, sym("kept"), &four->ob, 1), 0);
    EXPECT_EQ(dictionary_appendlong(d, sym("kept"), 0), 0);
    EXPECT_FALSE(was_freed(4));
    object_free(d);
    // The log keeps the order of the frees: 1 went at the replacement, 3 with the dictionary. 4 is
    // missing because it was only lent, which is why the test frees it on the next line.
    EXPECT_EQ(kivtest::tracked_freed(), (std::vector<long>{1, 3}));
    object_free(four);
}

TEST_F(Dictionary, StoringTheObjectAKeyAlreadyHoldsDoesNotFreeIt)
{
    _dictionary *d = dictionary_new();
    Tracked *t = tracked_new(7);
    ASSERT_EQ(dictionary_appendobject(d, sym("x"), &t->ob), 0);
    // Storing under an existing key frees the old owned value. Here the old and the new value are
    // the same object, so a free at this point would leave the entry with a dead pointer and free
    // it again with the dictionary.
    ASSERT_EQ(dictionary_appendobject(d, sym("x"), &t->ob), 0);
    EXPECT_TRUE(kivtest::tracked_freed().empty());
    object *o = nullptr;
    EXPECT_EQ(dictionary_getobject(d, sym("x"), &o), 0);
    EXPECT_EQ(o, &t->ob);
    object_free(d);
    // One single entry in the log: two stores of the object still add up to one owner and one
    // free.
    EXPECT_EQ(kivtest::tracked_freed(), std::vector<long>{7});
}

TEST_F(Dictionary, EntryFlagFourIsRefused)
{
    _dictionary *d = dictionary_new();
    void *block = sysmem_newptr(16);
    atom a = O(block);
    EXPECT_EQ(dictionary_appendatom_flags(d, sym("m"), &a, 4), -1);
    // The refusal looks at the bit and not at the whole value: 4 | 1 is 5, and it is turned down
    // although flag 1 alone is accepted.
    EXPECT_EQ(dictionary_appendatom_flags(d, sym("m"), &a, 4 | 1), -1);
    EXPECT_EQ(dictionary_hasentry(d, sym("m")), 0);
    EXPECT_EQ(dictionary_appendatom(d, sym("m"), nullptr), -1);
    EXPECT_EQ(dictionary_appendlong(nullptr, sym("m"), 1), -1);
    // A refused append takes nothing over, so the block is still the test's to free.
    sysmem_freeptr(block);
    object_free(d);
}

TEST_F(Dictionary, AppendForms)
{
    _dictionary *d = dictionary_new();
    atom list[3] = {L(1), F(2.5), O(tracked_new(10))};
    // Without flags the array made for the entry owns the objects among its atoms: tracked object
    // 10 now goes when the dictionary goes.
    ASSERT_EQ(dictionary_appendatoms(d, sym("owned"), 3, list), 0);
    atom borrowed[1] = {O(tracked_new(11))};
    // With entry flag 1 the array itself still belongs to the dictionary, but the objects in it
    // are borrowed, so object 11 stays the test's.
    ASSERT_EQ(dictionary_appendatoms_flags(d, sym("borrowed"), 1, borrowed, 1), 0);
    ASSERT_EQ(dictionary_appendstring(d, sym("s"), "text"), 0);
    ASSERT_EQ(dictionary_appendsym(d, sym("y"), sym("sym")), 0);
    ASSERT_EQ(dictionary_appendfloat(d, sym("f"), 0.5), 0);

    object *arr = nullptr;
    ASSERT_EQ(dictionary_getatomarray(d, sym("owned"), &arr), 0);
    // The two flags run in opposite directions. An append without flags gives an array with flags
    // 1 (owning), while an append with entry flag 1 gives an array with flags 0 (borrowing).
    EXPECT_EQ(atomarray_getflags(reinterpret_cast<_atomarray *>(arr)), 1);
    ASSERT_EQ(dictionary_getatomarray(d, sym("borrowed"), &arr), 0);
    EXPECT_EQ(atomarray_getflags(reinterpret_cast<_atomarray *>(arr)), 0);
    EXPECT_EQ(dictionary_entryisstring(d, sym("s")), 1);

    // Wrong classes are refused and stay the caller's.
    _dictionary *inner = dictionary_new();
    _atomarray *array = atomarray_new(0, nullptr);
    EXPECT_EQ(dictionary_appendatomarray(d, sym("w"), &inner->ob), -1);
    EXPECT_EQ(dictionary_appenddictionary(d, sym("w"), &array->ob), -1);
    EXPECT_EQ(dictionary_appenddictionary(d, sym("w"), nullptr), -1);
    EXPECT_EQ(dictionary_appendatoms(d, sym("w"), -1, list), -1);
    EXPECT_EQ(dictionary_hasentry(d, sym("w")), 0);
    // The same two objects that were refused under "w" are now stored through the matching calls,
    // which works only because the refusals left them alive. From here on the dictionary frees
    // them.
    EXPECT_EQ(dictionary_appenddictionary(d, sym("inner"), &inner->ob), 0);
    EXPECT_EQ(dictionary_appendatomarray(d, sym("array"), &array->ob), 0);

    object_free(d);
    // Freeing the dictionary freed both arrays, but only the owning one took its object along.
    // Object 11 is still alive and is freed through the atom kept in borrowed.
    EXPECT_EQ(kivtest::tracked_freed(), std::vector<long>{10});
    object_free(borrowed[0].value.obj);
}

TEST_F(Dictionary, AppendBinbufTakesTheBufferAtomsAsAnOwnedArray)
{
    _dictionary *d = dictionary_new();
    binbuf *b = binbuf_new();
    atom msg[2] = {S("set"), L(5)};
    binbuf_insert(b, nullptr, 2, msg);
    ASSERT_EQ(dictionary_appendbinbuf(d, sym("b"), b), 0);
    atom_long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, sym("b"), &n, &av), 0);
    // Two atoms went in and three come out: the buffer closes the inserted message with a
    // semicolon atom, and that atom is stored as part of the entry.
    ASSERT_EQ(n, 3);
    EXPECT_EQ(av[0].value.sym, sym("set"));
    EXPECT_EQ(av[1].value.integer, 5);
    EXPECT_EQ(av[2].type, A_SEMI);
    // A buffer without atoms is refused like a null one, so no entry with an empty array is made.
    binbuf *empty = binbuf_new();
    EXPECT_EQ(dictionary_appendbinbuf(d, sym("e"), empty), -1);
    EXPECT_EQ(dictionary_appendbinbuf(d, sym("e"), nullptr), -1);
    // The dictionary has the atoms, but the buffer object stays with the caller and has to be
    // freed here.
    object_free(b);
    object_free(empty);
    object_free(d);
}

// -------------------------------------------------------------- reading

TEST_F(Dictionary, GettersReadEachTypeAndLeaveOutsAloneForMissingKeys)
{
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("i"), 42);
    dictionary_appendfloat(d, sym("f"), 2.75);
    dictionary_appendsym(d, sym("s"), sym("word"));
    dictionary_appendstring(d, sym("n"), "12");

    atom_long l = -1;
    double f = -1;
    symbol *s = nullptr;
    EXPECT_EQ(dictionary_getlong(d, sym("i"), &l), 0);
    EXPECT_EQ(l, 42);
    EXPECT_EQ(dictionary_getlong(d, sym("f"), &l), 0);
    // A float read as a long loses its fraction: 2.75 gives 2, not 3.
    EXPECT_EQ(l, 2);
    EXPECT_EQ(dictionary_getfloat(d, sym("i"), &f), 0);
    EXPECT_EQ(f, 42.0);
    EXPECT_EQ(dictionary_getsym(d, sym("s"), &s), 0);
    EXPECT_EQ(s, sym("word"));
    // A key of the wrong type fails but still writes the out value, unlike a missing key, which
    // leaves it alone. Code that presets a default and ignores the result is right in one case and
    // wrong in the other.
    EXPECT_EQ(dictionary_getsym(d, sym("i"), &s), -1);
    EXPECT_EQ(s, sym(""));

    // The out values are set to something no getter would give here, so that any write made for a
    // missing key shows up in the checks below.
    l = -7;
    f = -7;
    s = sym("untouched");
    atom a = L(-7);
    EXPECT_EQ(dictionary_getlong(d, sym("missing"), &l), -1);
    EXPECT_EQ(dictionary_getfloat(d, sym("missing"), &f), -1);
    EXPECT_EQ(dictionary_getsym(d, sym("missing"), &s), -1);
    EXPECT_EQ(dictionary_getatom(d, sym("missing"), &a), -1);
    EXPECT_EQ(l, -7);
    EXPECT_EQ(f, -7);
    EXPECT_EQ(s, sym("untouched"));
    EXPECT_EQ(a.value.integer, -7);

    // A string read as a number becomes a symbol in the dictionary.
    EXPECT_EQ(dictionary_entryisstring(d, sym("n")), 1);
    EXPECT_EQ(dictionary_getlong(d, sym("n"), &l), 0);
    EXPECT_EQ(l, 12);
    EXPECT_EQ(dictionary_entryisstring(d, sym("n")), 0);
    EXPECT_EQ(dictionary_getsym(d, sym("n"), &s), 0);
    EXPECT_EQ(s, sym("12"));

    atom_long dl = 0;
    double df = 0;
    symbol *ds = nullptr;
    // The getters with a default still answer -1 when the key is missing. The result tells whether
    // the value came from the dictionary; the out value is filled in either way.
    EXPECT_EQ(dictionary_getdeflong(d, sym("missing"), &dl, 9), -1);
    EXPECT_EQ(dl, 9);
    EXPECT_EQ(dictionary_getdeffloat(d, sym("missing"), &df, 1.5), -1);
    EXPECT_EQ(df, 1.5);
    // The default is also used for a key that exists but has the wrong type: "i" holds the long
    // 42, which is no symbol.
    EXPECT_EQ(dictionary_getdefsym(d, sym("i"), &ds, sym("dflt")), -1);
    EXPECT_EQ(ds, sym("dflt"));
    const char *dt = nullptr;
    EXPECT_EQ(dictionary_getdefstring(d, sym("missing"), &dt, "dflt"), -1);
    EXPECT_STREQ(dt, "dflt");
    atom def = L(5);
    atom out;
    EXPECT_EQ(dictionary_getdefatom(d, sym("missing"), &out, &def), -1);
    EXPECT_EQ(out.value.integer, 5);
    atom_long count = 77;
    atom *atoms = nullptr;
    // No copy is made of the default: atoms points at the caller's own def, which must therefore
    // outlive the use of the result.
    EXPECT_EQ(dictionary_getdefatoms(d, sym("missing"), &count, &atoms, &def), -1);
    EXPECT_EQ(atoms, &def);
    EXPECT_EQ(count, 77);   // the count is left to the caller
    object_free(d);
}

TEST_F(Dictionary, GetStringGivesTheTextOfEveryKindWithoutConversion)
{
    _dictionary *d = dictionary_new();
    atom dollar3 = T(A_DOLLAR, 3);
    atom dollar12 = T(A_DOLLAR, 12);
    atom semi = T(A_SEMI, 0);
    atom comma = T(A_COMMA, 0);
    atom dollsym;
    dollsym.type = A_DOLLSYM;
    dollsym.value.sym = sym("1abc");
    dictionary_appendatom(d, sym("d3"), &dollar3);
    dictionary_appendatom(d, sym("d12"), &dollar12);
    dictionary_appendatom(d, sym("semi"), &semi);
    dictionary_appendatom(d, sym("comma"), &comma);
    dictionary_appendatom(d, sym("ds"), &dollsym);
    dictionary_appendstring(d, sym("str"), "hello");
    dictionary_appendsym(d, sym("sym"), sym("there"));
    dictionary_appendlong(d, sym("num"), 4);
    // A dollar atom gives its digit for 3 but "$0" for 12, and a dollar symbol gets the $ put back
    // in front of its stored text. A long counts as found, with result 0, though it has no text to
    // give, so the result alone does not prove that the entry held a string.
    const struct {
        const char *key, *text;
    } cases[] = {{"d3", "$3"},   {"d12", "$0"},     {"semi", ";"},    {"comma", ","},
                 {"ds", "$1abc"}, {"str", "hello"}, {"sym", "there"}, {"num", ""}};
    for (const auto &c : cases) {
        const char *text = nullptr;
        EXPECT_EQ(dictionary_getstring(d, sym(c.key), &text), 0) << c.key;
        EXPECT_STREQ(text, c.text) << c.key;
    }
    EXPECT_EQ(dictionary_entryisstring(d, sym("str")), 1);   // not converted
    object_free(d);
}

TEST_F(Dictionary, GetAtomsPointsIntoTheArrayAndConvertsItsStrings)
{
    _dictionary *d = dictionary_new();
    atom list[2] = {L(1), O(string_new("two"))};
    dictionary_appendatoms(d, sym("list"), 2, list);
    dictionary_appendlong(d, sym("one"), 9);
    object *arr = nullptr;
    dictionary_getatomarray(d, sym("list"), &arr);
    atom_long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms_ext(d, sym("list"), 0, &n, &av), 0);
    // The getter hands out the array's own storage, not a copy. The pointer is good only while the
    // entry lives, and writing through it changes the dictionary.
    EXPECT_EQ(av, reinterpret_cast<_atomarray *>(arr)->atoms);
    EXPECT_EQ(av[1].type, A_OBJ);
    // The same entry is read again, this time converting. The string object in slot 1 is replaced
    // by its symbol inside the array, so the earlier reading as A_OBJ no longer holds for anybody.
    ASSERT_EQ(dictionary_getatoms(d, sym("list"), &n, &av), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(av[1].type, A_SYM);
    EXPECT_EQ(av[1].value.sym, sym("two"));
    // An entry with a single plain value reads as a list of one, so callers need no separate path
    // for it.
    ASSERT_EQ(dictionary_getatoms(d, sym("one"), &n, &av), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(av->value.integer, 9);
    EXPECT_EQ(dictionary_getatoms(d, sym("one"), nullptr, &av), -1);
    EXPECT_EQ(dictionary_getatoms(nullptr, sym("one"), &n, &av), -1);

    atom_long cn = 0;
    atom *copy = nullptr;
    // Unlike getatoms, this allocates a new block for the caller, which is why it is released with
    // sysmem_freeptr below.
    ASSERT_EQ(dictionary_copyatoms(d, sym("list"), &cn, &copy), 0);
    ASSERT_EQ(cn, 2);
    EXPECT_NE(copy, av);
    EXPECT_EQ(copy[0].value.integer, 1);
    sysmem_freeptr(copy);
    object_free(d);
}

// A walk that converts an entry's atoms one by one as it reaches them ends
// with the entry as the converting getter leaves it, and releases exactly
// the strings the getter would have released.
TEST_F(Dictionary, AtomsTakenUnconvertedAndConvertedOneByOneEndAsTheGetterLeavesThem)
{
    // The four places a string can sit in: in an array that owns or only borrows its atoms, or
    // directly in an entry that owns or only borrows its value. Who owns it decides whether
    // converting it to a symbol may free it.
    enum Holder { OwningArray, LendingArray, OwnedValue, KeptValue };
    const struct {
        const char *name;
        Holder holder;
        bool owned;
    } cases[] = {{"owning array", OwningArray, true},
                 {"lending array", LendingArray, false},
                 {"owned value", OwnedValue, true},
                 {"kept value", KeptValue, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Twins of the same content: one converted by the getter, one by
        // the walk. Strings not owned by their holder are the test's.
        std::vector<object *> lent;
        // Makes one string per call and stores it the way the case asks. It runs once for each
        // twin, so a borrowing case leaves two strings in lent, which the test checks and frees at
        // the end.
        auto fill = [&](_dictionary *d) {
            _string *two = string_new("two");
            if (c.holder == OwningArray || c.holder == LendingArray) {
                atom list[3] = {L(1), O(two), S("three")};
                _atomarray *a = atomarray_new(3, list);
                a->flags = c.holder == OwningArray ? ATOMARRAY_FLAG_OWNS : 0;
                dictionary_appendatomarray(d, sym("v"), &a->ob);
            } else {
                dictionary_appendobject_flags(d, sym("v"), &two->ob,
                                              c.holder == KeptValue ? DICTIONARY_ENTRY_NOFREE : 0);
            }
            if (!c.owned)
                lent.push_back(&two->ob);
        };
        _dictionary *by_getter = dictionary_new();
        _dictionary *by_walk = dictionary_new();
        fill(by_getter);
        fill(by_walk);

        atom_long n = 0, wn = 0, raw_n = 0;
        atom *av = nullptr, *wv = nullptr, *raw = nullptr;
        // Starts as the opposite of the expected answer, so the check below fails if the call does
        // not write it.
        bool owned = !c.owned;
        // Has to come before any conversion on this twin: it hands out the atoms in place, and the
        // next call confirms that this is the very storage the plain unconverted getter gives.
        ASSERT_EQ(kiv_dict::getatoms_unconverted(by_walk, sym("v"), &wn, &wv, &owned), 0);
        ASSERT_EQ(dictionary_getatoms_ext(by_walk, sym("v"), 0, &raw_n, &raw), 0);
        EXPECT_EQ(wv, raw);
        EXPECT_EQ(wn, raw_n);
        EXPECT_EQ(owned, c.owned);
        for (atom_long i = 0; i < wn; i++)
            kiv_dict::convert_atom(wv + i, owned);

        ASSERT_EQ(dictionary_getatoms(by_getter, sym("v"), &n, &av), 0);
        ASSERT_EQ(wn, n);
        for (atom_long i = 0; i < n; i++) {
            EXPECT_EQ(wv[i].type, av[i].type) << i;
            EXPECT_EQ(wv[i].value.integer, av[i].value.integer) << i; // same word: long or symbol
        }
        EXPECT_EQ(json_of(by_walk), json_of(by_getter));
        object_free(by_getter);
        object_free(by_walk);
        // The strings lent to the holders are still whole.
        for (object *s : lent) {
            // The holders are gone by now and the conversions are done. If either had freed a
            // borrowed string, this read would go through a dead pointer.
            EXPECT_STREQ(string_getptr(reinterpret_cast<_string *>(s)), "two");
            object_free(s);
        }
    }

    // A missing key or dictionary sets nothing.
    _dictionary *d = dictionary_new();
    atom_long n = 7;
    atom *av = nullptr;
    bool owned = true;
    EXPECT_EQ(kiv_dict::getatoms_unconverted(d, sym("absent"), &n, &av, &owned), -1);
    EXPECT_EQ(kiv_dict::getatoms_unconverted(nullptr, sym("absent"), &n, &av, &owned), -1);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(av, nullptr);
    EXPECT_TRUE(owned);
    object_free(d);
}

TEST_F(Dictionary, GetObjectAndItsClassChecks)
{
    _dictionary *d = dictionary_new();
    _dictionary *inner = dictionary_new();
    dictionary_appenddictionary(d, sym("inner"), &inner->ob);
    dictionary_appendlong(d, sym("n"), 1);
    // The value 0x1 is a marker and is not followed. It differs from null and from any real
    // object, so the checks can tell "set to null" from "not written".
    object *o = reinterpret_cast<object *>(0x1);
    EXPECT_EQ(dictionary_getobject(d, sym("n"), &o), -1);
    EXPECT_EQ(o, nullptr);
    // On failure the out pointer means something different in each getter: getobject sets it to
    // null, getatomarray leaves the object of the wrong class in it, getdictionary does not touch
    // it. Callers must go by the result.
    EXPECT_EQ(dictionary_getatomarray(d, sym("inner"), &o), -1);
    EXPECT_EQ(o, &inner->ob);   // still holds the object
    o = reinterpret_cast<object *>(0x1);
    EXPECT_EQ(dictionary_getdictionary(d, sym("n"), &o), -1);
    EXPECT_EQ(o, reinterpret_cast<object *>(0x1));   // untouched
    EXPECT_EQ(dictionary_getdictionary(d, sym("inner"), &o), 0);
    EXPECT_EQ(o, &inner->ob);
    EXPECT_EQ(dictionary_entryisdictionary(d, sym("inner")), 1);
    EXPECT_EQ(dictionary_entryisatomarray(d, sym("inner")), 0);
    object_free(d);
}

TEST_F(Dictionary, KeyPaths)
{
    // The tree built here is x: {y: [10, 11, 12]}, list: [0, 1, {b: 5}], a: {list: [0, 1, {b: [7,
    // 8]}]} and two: [7, 8]. The inner dictionaries are handed over to d, so freeing d at the end
    // frees the tree.
    _dictionary *d = dictionary_new();
    _dictionary *x = dictionary_new();
    atom three[3] = {L(10), L(11), L(12)};
    dictionary_appendatoms(x, sym("y"), 3, three);
    dictionary_appenddictionary(d, sym("x"), &x->ob);
    _dictionary *elem = dictionary_new();
    dictionary_appendlong(elem, sym("b"), 5);
    atom list[3] = {L(0), L(1), O(elem)};
    dictionary_appendatoms(d, sym("list"), 3, list);
    _dictionary *a = dictionary_new();
    _dictionary *listed = dictionary_new();
    atom pair[2] = {L(7), L(8)};
    dictionary_appendatoms(listed, sym("b"), 2, pair);
    atom inlist[3] = {L(0), L(1), O(listed)};
    dictionary_appendatoms(a, sym("list"), 3, inlist);
    dictionary_appenddictionary(d, sym("a"), &a->ob);
    dictionary_appendatoms(d, sym("two"), 2, pair);

    // Failing at the last part of a path is no error: a missing key or an index past the end gives
    // result 0, count 0 and null atoms, and a negative index is ignored. Failing on the way there
    // gives -1 and a message. As an example, a::list[2]::b[0] goes from a to its list, takes
    // element 2, a dictionary, and reads the first atom of b, which is 7.
    const struct {
        const char *path;
        long result;
        atom_long count;
        atom_long first;   // value of the first atom, when count > 0
        const char *error;
    } cases[] = {
        {"x::y[1]", 0, 1, 11, ""},
        {"x::y", 0, 3, 10, ""},
        {"x::y[5]", 0, 0, 0, ""},
        {"x::y[-1]", 0, 3, 10, ""},
        {"x::missing", 0, 0, 0, ""},
        {"a::list[2]::b[0]", 0, 1, 7, ""},
        {"two[2]::z", -1, 0, 0, "index 2 out of range for dictionary named two"},
        {"list[0]::b", -1, 0, 0, "index 0 for dictionary named list is not itself a dictionary"},
        {"nothing::b", -1, 0, 0, "no dictionary named nothing, cannot get value"},
        {"nothing[1]::b", -1, 0, 0, "no dictionary named nothing, cannot get value"},
        {"two::b", -1, 0, 0, "no dictionary named two, cannot get value"},
    };
    for (const auto &c : cases) {
        // Both outs start with values no case expects, so a success that forgot to set them would
        // be caught.
        atom_long n = -5;
        atom *av = reinterpret_cast<atom *>(0x1);
        char err[2048] = "";
        EXPECT_EQ(dictionary_get_ex(d, sym(c.path), &n, &av, err), c.result) << c.path;
        EXPECT_STREQ(err, c.error) << c.path;
        if (c.result != 0)
            continue;
        EXPECT_EQ(n, c.count) << c.path;
        if (c.count > 0)
            EXPECT_EQ(av[0].value.integer, c.first) << c.path;
        else
            EXPECT_EQ(av, nullptr) << c.path;
    }
    // The element [2] of "list" in a single-part path.
    atom_long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_get_ex(d, sym("list[2]"), &n, &av, nullptr), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(av->value.obj, &elem->ob);
    // No error buffer: nothing is written anywhere.
    EXPECT_EQ(dictionary_get_ex(d, sym("nothing::b"), &n, &av, nullptr), -1);
    char small[8];
    // The sized form cuts the message to the buffer: 8 bytes hold the 7 characters "no dict" and
    // the terminator.
    EXPECT_EQ(dictionary_get_ex_n(d, sym("nothing::b"), &n, &av, small, sizeof small), -1);
    EXPECT_STREQ(small, "no dict");
    object_free(d);
}

TEST_F(Dictionary, KeysInTableOrderAndInInsertionOrder)
{
    _dictionary *d = dictionary_new();
    const char *names[] = {"zeta", "alpha", "mid", "omega", "beta"};
    for (const char *n : names)
        dictionary_appendlong(d, sym(n), 1);
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"zeta", "alpha", "mid", "omega", "beta"}));
    long n = 0;
    symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys(d, &n, &keys), 0);
    long tn = 0;
    symbol **tkeys = nullptr;
    // The plain key list is expected in the table's own order, so it is compared with the table
    // directly and not with the insertion order. The two arrays are released differently: the
    // dictionary's through dictionary_freekeys, the table's as a plain block.
    hashtab_getkeys(kiv_dict::table_of(d), &tn, &tkeys);
    ASSERT_EQ(n, tn);
    for (long i = 0; i < n; ++i)
        EXPECT_EQ(keys[i], tkeys[i]);
    dictionary_freekeys(d, n, keys);
    sysmem_freeptr(tkeys);
    EXPECT_EQ(dictionary_getorderedkey(d, 2), sym("mid"));
    // Indices start at 0, so with five entries 4 is the last and 5 already answers null.
    EXPECT_EQ(dictionary_getorderedkey(d, 5), nullptr);
    EXPECT_EQ(dictionary_getkeys(d, nullptr, &keys), -1);

    _dictionary *empty = dictionary_new();
    // The marker shows that an empty dictionary sets the array to null and does not merely leave
    // it alone.
    keys = reinterpret_cast<symbol **>(0x1);
    EXPECT_EQ(dictionary_getkeys(empty, &n, &keys), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(keys, nullptr);
    object_free(empty);
    object_free(d);
}

// ------------------------------------------------------------- removing

TEST_F(Dictionary, DeleteFreesTheValueChuckHandsItOver)
{
    _dictionary *d = dictionary_new();
    dictionary_appendobject(d, sym("del"), &tracked_new(1)->ob);
    Tracked *chucked = tracked_new(2);
    dictionary_appendobject(d, sym("chuck"), &chucked->ob);
    dictionary_appendlong(d, sym("rest"), 3);
    EXPECT_EQ(dictionary_deleteentry(d, sym("del")), 0);
    EXPECT_EQ(kivtest::tracked_freed(), std::vector<long>{1});
    // Chucking removes the entry without freeing its value. After this the test holds the only
    // claim to object 2, and the log still reads {1} even when the dictionary is gone.
    EXPECT_EQ(dictionary_chuckentry(d, sym("chuck")), 0);
    EXPECT_EQ(dictionary_deleteentry(d, sym("del")), -1);
    EXPECT_EQ(dictionary_chuckentry(d, sym("chuck")), -1);
    EXPECT_EQ(ordered_keys(d), std::vector<std::string>{"rest"});
    object_free(d);
    EXPECT_EQ(kivtest::tracked_freed(), std::vector<long>{1});   // the chucked value lives
    object_free(chucked);
}

TEST_F(Dictionary, ClearEmptiesAndAcceptsNewEntries)
{
    _dictionary *d = dictionary_new_hashsize(8);
    // The size asked for is not taken as it stands: 8 gives a table of 9 slots.
    EXPECT_EQ(kiv_dict::table_of(d)->slotcount, 9);
    dictionary_appendobject(d, sym("a"), &tracked_new(1)->ob);
    dictionary_readonly(d, 1);
    EXPECT_NE(kiv_dict::table_of(d)->readonly, 0);
    EXPECT_EQ(dictionary_clear(d), 0);
    EXPECT_EQ(kivtest::tracked_freed(), std::vector<long>{1});
    EXPECT_EQ(dictionary_getentrycount(d), 0);
    // Clearing does not bring back the size given at creation. The table comes back with the
    // default 59 slots, and the read-only mark set above is gone from both the table and the order
    // list, so the dictionary can be filled again.
    EXPECT_EQ(kiv_dict::table_of(d)->slotcount, 59);
    EXPECT_EQ(kiv_dict::table_of(d)->readonly, 0);
    EXPECT_EQ(kiv_dict::order_of(d)->readonly, 0);
    dictionary_appendlong(d, sym("b"), 1);
    EXPECT_EQ(ordered_keys(d), std::vector<std::string>{"b"});
    object_free(d);
}

TEST_F(Dictionary, TransactionsNest)
{
    _dictionary *d = dictionary_new();
    // An unlock without a lock before it is refused. After that two locks take two unlocks.
    EXPECT_EQ(dictionary_transaction_unlock(d), -1);
    EXPECT_EQ(dictionary_transaction_lock(d), 0);
    EXPECT_EQ(dictionary_transaction_lock(d), 0);
    EXPECT_EQ(dictionary_transaction_unlock(d), 0);
    EXPECT_EQ(dictionary_transaction_unlock(d), 0);
    object_free(d);
}

// -------------------------------------------------------------- copying

TEST_F(Dictionary, CloneCopiesTheTreeAndSharesBorrowedObjects)
{
    _dictionary *d = dictionary_new();
    Tracked *borrowed = tracked_new(1);
    // Borrowed in the source, so the clone may neither copy nor own it: both dictionaries end up
    // pointing at the same object, and neither frees it.
    dictionary_appendobject_flags(d, sym("borrowed"), &borrowed->ob, 1);
    dictionary_appendobject(d, sym("owned"), &tracked_new(2, true)->ob);
    _dictionary *inner = dictionary_new();
    dictionary_appendstring(inner, sym("s"), "text");
    atom list[2] = {L(1), O(tracked_new(3, true))};
    dictionary_appendatoms(inner, sym("l"), 2, list);
    dictionary_appenddictionary(d, sym("inner"), &inner->ob);

    _dictionary *c = dictionary_clone(d);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(json_of(c), json_of(d));
    object *o = nullptr;
    dictionary_getobject(c, sym("borrowed"), &o);
    EXPECT_EQ(o, &borrowed->ob);
    dictionary_getobject(c, sym("owned"), &o);
    // 102 is 2 + 100, the mark of a clone, so this entry was copied and not shared. The same holds
    // for 103 inside the nested array, which shows that the copy reaches through dictionaries and
    // arrays.
    EXPECT_EQ(reinterpret_cast<Tracked *>(o)->id, 102);
    object *ci = nullptr;
    dictionary_getdictionary(c, sym("inner"), &ci);
    EXPECT_NE(ci, &inner->ob);
    object *cl = nullptr;
    dictionary_getatomarray(reinterpret_cast<_dictionary *>(ci), sym("l"), &cl);
    auto *carr = reinterpret_cast<_atomarray *>(cl);
    EXPECT_EQ(carr->flags, 1);
    EXPECT_EQ(reinterpret_cast<Tracked *>(carr->atoms[1].value.obj)->id, 103);

    // The source goes first on purpose: its own objects 2 and 3 are freed while the clone's 102
    // and 103 must live on until the clone is freed.
    object_free(d);
    EXPECT_EQ(kivtest::tracked_freed(), (std::vector<long>{2, 3}));
    object_free(c);
    EXPECT_FALSE(was_freed(1));
    EXPECT_TRUE(was_freed(102));
    EXPECT_TRUE(was_freed(103));
    object_free(borrowed);
    // "object_clone" and "newcopy" are the class's messages for it.
    _dictionary *m = dictionary_new();
    dictionary_appendlong(m, sym("k"), 1);
    auto *mc = static_cast<_dictionary *>(object_method(m, sym("newcopy")));
    ASSERT_NE(mc, nullptr);
    EXPECT_EQ(json_of(mc), json_of(m));
    object_free(mc);
    object_free(m);
}

// Clones of dictionaries on both sides of the few entries a clone keeps in
// place, nested the same, with arrays of plain atoms (which need no second
// pass) owning and borrowing: the same text and key order, and every array
// the clone's own, with its source's flags.
TEST_F(Dictionary, ClonesOfEverySizeAreWholeAndOwnTheirArrays)
{
    // The dictionaries get a little more than n entries: the outer one n + 3 (two arrays and the
    // inner dictionary), the inner one n + 1. For n = 15 that is 18 and 16, for n = 16 it is 19
    // and 17, so the sizes around 16 are met at both levels.
    for (int n : {0, 1, 15, 16, 17, 40}) {
        SCOPED_TRACE(n);
        auto fill = [n](_dictionary *d) {
            for (int i = 0; i < n; i++) {
                const std::string key = "k" + std::to_string(i);
                // Goes round the four plain kinds of value, so that from n = 15 up each kind
                // occurs several times: index 0 is a long, 1 a float, 2 a string object, 3 a
                // symbol, 4 a long again.
                switch (i % 4) {
                case 0: dictionary_appendlong(d, sym(key.c_str()), i); break;
                case 1: dictionary_appendfloat(d, sym(key.c_str()), i + 0.5); break;
                case 2: dictionary_appendstring(d, sym(key.c_str()), key.c_str()); break;
                default: dictionary_appendsym(d, sym(key.c_str()), sym(key.c_str())); break;
                }
            }
        };
        _dictionary *d = dictionary_new();
        fill(d);
        atom plain[3] = {L(1), F(2.5), S("three")};
        dictionary_appendatoms(d, sym("owning"), 3, plain);
        // The array is the dictionary's but its atoms count as borrowed. The clone must carry this
        // over and not turn the array into an owning one.
        dictionary_appendatoms_flags(d, sym("borrowing"), 2, plain, DICTIONARY_ENTRY_NOFREE);
        _dictionary *inner = dictionary_new();
        fill(inner);
        dictionary_appendatoms(inner, sym("owning"), 3, plain);
        dictionary_appenddictionary(d, sym("inner"), &inner->ob);

        _dictionary *c = dictionary_clone(d);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(ordered_keys(c), ordered_keys(d));
        EXPECT_EQ(json_of(c), json_of(d));
        object *ci = nullptr;
        ASSERT_EQ(dictionary_getdictionary(c, sym("inner"), &ci), 0);
        EXPECT_NE(ci, &inner->ob);
        EXPECT_EQ(ordered_keys(reinterpret_cast<_dictionary *>(ci)), ordered_keys(inner));
        struct Pair {
            _dictionary *source, *clone;
            const char *key;
        };
        for (const Pair &pair : {Pair{d, c, "owning"}, Pair{d, c, "borrowing"},
                                 Pair{inner, reinterpret_cast<_dictionary *>(ci), "owning"}}) {
            object *sa = nullptr, *ca = nullptr;
            ASSERT_EQ(dictionary_getatomarray(pair.source, sym(pair.key), &sa), 0);
            ASSERT_EQ(dictionary_getatomarray(pair.clone, sym(pair.key), &ca), 0);
            auto *src = reinterpret_cast<_atomarray *>(sa);
            auto *copy = reinterpret_cast<_atomarray *>(ca);
            EXPECT_NE(copy, src) << pair.key;
            EXPECT_NE(copy->atoms, src->atoms) << pair.key;
            EXPECT_EQ(copy->flags, src->flags) << pair.key;
            // Writes into the clone's storage and reads the source's: if the two shared their
            // atoms, the source would now read 99 and not 1.
            atom_setlong(copy->atoms, 99);
            EXPECT_EQ(atom_getlong(src->atoms), 1) << pair.key;
        }
        // The clone outlives its source whole.
        const std::string text = json_of(c);
        object_free(d);
        _dictionary *again = dictionary_clone(c);
        EXPECT_EQ(json_of(again), text);
        object_free(again);
        object_free(c);
    }
}

TEST_F(Dictionary, ANonClonableValueIsLoggedAndStoredAsNull)
{
    kivtest::PostRecorder rec;
    _dictionary *d = dictionary_new();
    // An object of the plain class, which has no way to be cloned.
    dictionary_appendobject(d, sym("plain"), &tracked_new(1)->ob);
    _dictionary *c = dictionary_clone(d);
    atom a;
    // The key is kept with an object atom that holds null. Code that walks a clone must be ready
    // for an object value without an object.
    ASSERT_EQ(dictionary_getatom(c, sym("plain"), &a), 0);
    EXPECT_EQ(a.type, A_OBJ);
    EXPECT_EQ(a.value.obj, nullptr);
    ASSERT_EQ(rec.syslog().size(), 1u);
    EXPECT_EQ(rec.syslog()[0],
              "dictionary_clone_cb: non-clonable entity for key plain; class is dict_test_plain");
    _dictionary *u = dictionary_new();
    // The recorder is still running, so the second message adds to the first. Its text names the
    // copying function that met the value, which tells the two paths apart.
    dictionary_copyunique(u, d);
    ASSERT_EQ(rec.syslog().size(), 2u);
    EXPECT_EQ(rec.syslog()[1],
              "dictionary_copyunique_cb: non-clonable entity for key plain; class is dict_test_plain");
    object_free(u);
    object_free(c);
    object_free(d);
}

TEST_F(Dictionary, CopyMergeUniqueAndSomeEntries)
{
    _dictionary *src = dictionary_new();
    dictionary_appendlong(src, sym("a"), 1);
    dictionary_appendlong(src, sym("b"), 2);
    dictionary_appendlong(src, sym("c"), 3);

    _dictionary *dst = dictionary_new();
    dictionary_appendlong(dst, sym("b"), 20);
    dictionary_appendlong(dst, sym("z"), 26);
    // Adds just the keys dst lacks: b keeps its 20 and its place, a and c go to the end.
    EXPECT_EQ(dictionary_copyunique(dst, src), 0);
    EXPECT_EQ(ordered_keys(dst), (std::vector<std::string>{"b", "z", "a", "c"}));
    atom_long v = 0;
    dictionary_getlong(dst, sym("b"), &v);
    EXPECT_EQ(v, 20);

    // Here the source wins: b becomes 2, but as a replacement it stays first in the order.
    EXPECT_EQ(dictionary_copy_to_existing(src, dst), 0);
    dictionary_getlong(dst, sym("b"), &v);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(ordered_keys(dst), (std::vector<std::string>{"b", "z", "a", "c"}));
    // Merging a dictionary into itself is refused, so it is not changed while it is being walked.
    EXPECT_EQ(dictionary_merge_to_existing(src, src), -1);
    EXPECT_EQ(dictionary_copy_to_existing(nullptr, dst), -1);

    // Unlike the two copies above, this empties the target first: z is gone and the order is that
    // of src.
    EXPECT_EQ(dictionary_clone_to_existing(src, dst), 0);
    EXPECT_EQ(ordered_keys(dst), (std::vector<std::string>{"a", "b", "c"}));

    _dictionary *some = dictionary_new();
    // The key list ends with a null. It works as a filter and not as an order: c is named before
    // a, yet the entries arrive as a, c, the way the source has them.
    symbol *keys[] = {sym("c"), sym("a"), nullptr};
    EXPECT_EQ(dictionary_copyentries(src, some, keys), 0);
    EXPECT_EQ(ordered_keys(some), (std::vector<std::string>{"a", "c"}));
    object_free(some);
    object_free(dst);
    object_free(src);
}

// -------------------------------------------------------------- dumping

TEST_F(Dictionary, DumpPostsEntriesAndFramesNestedValues)
{
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("n"), 5);
    _dictionary *inner = dictionary_new();
    dictionary_appendsym(inner, sym("s"), sym("x"));
    dictionary_appenddictionary(d, sym("inner"), &inner->ob);
    _dictionary *elem = dictionary_new();
    dictionary_appendfloat(elem, sym("f"), 0.5);
    atom list[2] = {L(1), O(elem)};
    dictionary_appendatoms(d, sym("l"), 2, list);
    {
        kivtest::PostRecorder rec;
        // The second argument asks for nested values, which are framed by begin and end lines,
        // also for a dictionary inside an array. The third chooses where the lines go: 0 posts
        // them, 1 writes them to the system log.
        EXPECT_EQ(dictionary_dump(d, 1, 0), 0);
        EXPECT_EQ(rec.texts(), (std::vector<std::string>{
                                   "key: n, type 1, value 5",
                                   "key: inner, type 4, value dictionary",
                                   "--begin--",
                                   "key: s, type 3, value x",
                                   "--end--",
                                   "key: l, type 4, value atomarray",
                                   "-> atomarray (2 items)",
                                   "0: 1",
                                   "1: dictionary",
                                   "--begin--",
                                   "key: f, type 2, value 0.50",
                                   "--end--",
                               }));
    }
    {
        kivtest::PostRecorder rec;
        EXPECT_EQ(dictionary_dump(d, 0, 1), 0);
        EXPECT_TRUE(rec.texts().empty());
        // Without nesting an object shows just its class name. Lines for the system log carry
        // their own line end, posted ones do not.
        EXPECT_EQ(rec.syslog(), (std::vector<std::string>{
                                    "key: n, type 1, value 5\n",
                                    "key: inner, type 4, value dictionary\n",
                                    "key: l, type 4, value atomarray\n",
                                }));
    }
    object_free(d);
}

// ----------------------------------------------------------- text forms

TEST_F(Dictionary, FromTextStoresAttributeRuns)
{
    _dictionary *d = dictionary_fromtext("ignored @a 1 @b 2 three @c @d");
    ASSERT_NE(d, nullptr);
    // Words before the first @ are dropped, and so are attributes without a value, here c and d.
    // One value is stored as it is, several as an array, which is why a reads as a long and b is
    // an atom array.
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"a", "b"}));
    atom_long v = 0;
    EXPECT_EQ(dictionary_getlong(d, sym("a"), &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(dictionary_entryisatomarray(d, sym("b")), 1);
    object_free(d);
    _dictionary *e = dictionary_fromtext("");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(dictionary_getentrycount(e), 0);
    object_free(e);
    // The format is filled in first and the result is parsed like any other text, so this is the
    // same as reading "@x 4 @y word".
    _dictionary *f = dictionary_sprintf("@x %d @y %s", 4, "word");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dictionary_getlong(f, sym("x"), &v), 0);
    EXPECT_EQ(v, 4);
    symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(f, sym("y"), &s), 0);
    EXPECT_EQ(s, sym("word"));
    object_free(f);
}

TEST_F(Dictionary, FromTextRefusesMoreAtomsThanAMessageHolds)
{
    // The last attribute sits past the 32767th atom: keeping the first
    // atoms alone would lose it without a word.
    auto text_of = [](long values) {
        // The text has three atoms besides the ones: @a, @z and the final 2. So 32765 values make
        // 32768 atoms, one too many, and 32764 make exactly 32767.
        std::string text = "@a";
        for (long i = 0; i < values; ++i)
            text += " 1";
        return text + " @z 2";
    };
    {
        kivtest::PostRecorder rec;
        EXPECT_EQ(dictionary_fromtext(text_of(32765).c_str()), nullptr);
        ASSERT_EQ(rec.texts().size(), 1u);
        // Checks just that the posted message names the limit, so its wording may change freely.
        EXPECT_NE(rec.texts()[0].find("32767"), std::string::npos) << rec.texts()[0];
    }
    // 32767 atoms exactly are still one message.
    _dictionary *d = dictionary_fromtext(text_of(32764).c_str());
    ASSERT_NE(d, nullptr);
    atom_long v = 0;
    EXPECT_EQ(dictionary_getlong(d, sym("z"), &v), 0);
    EXPECT_EQ(v, 2);
    object_free(d);
}

TEST_F(Dictionary, SerializeAndDeserializeBlobs)
{
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("a"), 1);
    dictionary_appendobject(d, sym("old"), &tracked_new(1)->ob);
    kiv_handle h = nullptr;
    ASSERT_EQ(dictionary_serializeblob(d, &h), 0);
    // The size of the handle counts the terminator, hence the + 1.
    EXPECT_EQ(sysmem_handlesize(h), static_cast<long>(std::strlen(*h) + 1));
    sysmem_freehandle(h);

    EXPECT_EQ(dictionary_deserializeblob(d, 0, "{ \"b\" : [ 1, 2 ] }"), 0);
    // Reading a text replaces the whole content. The old entries are freed with what they own,
    // object 1 among them, and the key a is gone as well.
    EXPECT_EQ(kivtest::tracked_freed(), std::vector<long>{1});
    EXPECT_EQ(ordered_keys(d), std::vector<std::string>{"b"});
    // A dictionary filled from a text comes out marked read-only, although it was made writable.
    EXPECT_NE(kiv_dict::table_of(d)->readonly, 0);
    // Anything but an object leaves the dictionary as it is.
    EXPECT_EQ(dictionary_deserializeblob(d, 0, "[ 1 ]"), 0);
    // A text that breaks off gives -1, whereas a complete text of another kind, the array above,
    // gives 0. In both cases the old entries stay, so a result of 0 does not prove that anything
    // was read.
    EXPECT_EQ(dictionary_deserializeblob(d, 0, "{ \"c\" : "), -1);
    EXPECT_EQ(ordered_keys(d), std::vector<std::string>{"b"});

    // The three bytes in front are the UTF-8 byte order mark, which the parser has to skip to find
    // the opening brace.
    _dictionary *j = dictionary_fromjson("\xEF\xBB\xBF{ \"k\" : \"v\" }");
    ASSERT_NE(j, nullptr);
    symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(j, sym("k"), &s), 0);
    EXPECT_EQ(s, sym("v"));
    object_free(j);
    // For a top-level array this call answers null, since there is no dictionary to return, while
    // dictionary_deserializeblob answers 0 for the same text.
    EXPECT_EQ(dictionary_fromjson("[ 1 ]"), nullptr);
    EXPECT_EQ(dictionary_fromjson(""), nullptr);
    object_free(d);
}

TEST_F(Dictionary, AtomArrayBlobsOwnWhatTheyRead)
{
    // An array that did not own its objects keeps them when replaced.
    Tracked *kept = tracked_new(1);
    atom one[1] = {O(kept)};
    _atomarray *a = atomarray_new(1, one);
    ASSERT_EQ(atomarray_deserializeblob(a, 0, "[ \"x\", 2, { \"k\" : 1 } ]"), 0);
    EXPECT_TRUE(kivtest::tracked_freed().empty());
    // Reading turns the array into an owning one, whatever it was before, since the objects it now
    // holds were made by the parser and have no other owner.
    EXPECT_EQ(a->flags, 1);
    ASSERT_EQ(a->count, 3);
    EXPECT_EQ(a->atoms[0].type, A_SYM);   // strings become symbols
    EXPECT_EQ(a->atoms[0].value.sym, sym("x"));
    kiv_handle h = nullptr;
    ASSERT_EQ(atomarray_serializeblob(a, &h), 0);
    EXPECT_STREQ(*h, "[ \"x\", 2, \t{\n\t\t\"k\" : 1\n\t}\n ]");
    sysmem_freehandle(h);
    // Now it owns them: the next read frees the dictionary it held.
    ASSERT_EQ(atomarray_deserializeblob(a, 0, "[ ]"), 0);
    EXPECT_EQ(a->count, 0);
    // Not an array: unchanged.
    EXPECT_EQ(atomarray_deserializeblob(a, 0, "{ }"), 0);
    EXPECT_EQ(a->count, 0);
    // The messages of the class.
    EXPECT_EQ(reinterpret_cast<long>(object_method(a, sym("deserializeblob"), 0, "[ 5 ]")), 0);
    EXPECT_EQ(a->count, 1);
    object_free(a);
    // The array borrowed this object and dropped it at the first read without freeing it, so it is
    // still the test's.
    object_free(kept);
}

// ---------------------------------------------------------------- files

// Files live in a temporary folder; the folder id 1 names it.
std::filesystem::path g_folder;

// Folder 1 is the temporary folder, folder 3 a folder that does not exist.
long test_path(short path, const char *name, char *dst)
{
    // Other folder ids fail with an empty path. The tests use id 2 for this, to get the -1 that
    // stands for a path that cannot be made, as opposed to a system error code.
    if (path != 1 && path != 3) {
        dst[0] = '\0';
        return -1;
    }
    // Counts on dst having room for 2048 bytes. For folder 3 the result lies in a subfolder that
    // SetUp does not create, so opening a file there fails.
    std::snprintf(dst, 2048, "%s%s/%s", g_folder.c_str(), path == 3 ? "/missing" : "", name);
    return 0;
}

// Gives each test an empty folder of its own and points the path hook at it. The order matters at
// the end as well: TearDown puts the hooks back so that later tests do not resolve paths in a
// folder that is gone.
class DictionaryFiles : public Dictionary {
protected:
    void SetUp() override
    {
        Dictionary::SetUp();
        // The process id in the name keeps test runs going on at the same time out of each other's
        // folder.
        g_folder = std::filesystem::temp_directory_path() /
                   ("kiv_dict_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(g_folder);
        g_kiv_hooks.path_toabsolutesystempath = test_path;
        // The folders here are the test's own, which the file layer does
        // not know: the data layer reads the files alone.
        g_kiv_hooks.path_readtextfile = [](const char *, short, char **) -> long { return 3; };
    }
    void TearDown() override
    {
        kiv_hooks_reset();
        std::filesystem::remove_all(g_folder);
    }
    static std::string read(const char *name) { return kivtest::read_file(g_folder / name); }
};

TEST_F(DictionaryFiles, WriteThenReadBack)
{
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("n"), 3);
    dictionary_appendstring(d, sym("s"), "text");
    ASSERT_EQ(dictionary_write(d, "doc.json", 1), 0);
    EXPECT_EQ(read("doc.json"), json_of(d));
    // No temporary file is left beside it.
    long files = 0;
    for (const auto &e : std::filesystem::directory_iterator(g_folder))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);

    // Starts as a marker, so the test shows that the call sets the pointer itself.
    _dictionary *back = reinterpret_cast<_dictionary *>(0x1);
    ASSERT_EQ(dictionary_read("doc.json", 1, &back), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(json_of(back), json_of(d));
    object_free(back);

    // Writing again replaces the whole file.
    dictionary_deleteentry(d, sym("s"));
    ASSERT_EQ(dictionary_write(d, "doc.json", 1), 0);
    // The second text is shorter than the first. Comparing the whole file shows that no rest of
    // the longer text is left behind the new end.
    EXPECT_EQ(read("doc.json"), "{\n\t\"n\" : 3\n}\n");
    object_free(d);
}

TEST_F(DictionaryFiles, ReadFailures)
{
    _dictionary *d = reinterpret_cast<_dictionary *>(0x1);
    // Two kinds of failure are told apart: a positive result is the system's code for a file that
    // could not be opened, -1 means that no path could be made or the text could not be parsed.
    EXPECT_GT(dictionary_read("absent.json", 1, &d), 0);   // the system's error code
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(dictionary_read("absent.json", 2, &d), -1);

    {
        // The inner block closes the stream, and with that flushes the text to disk, before the
        // file is read.
        std::ofstream out(g_folder / "bad.json");
        out << "{\n\t\"a\" : 1,\n\t\"b\" 2\n}\n";
    }
    kivtest::PostRecorder rec;
    EXPECT_EQ(dictionary_read("bad.json", 1, &d), -1);
    EXPECT_EQ(d, nullptr);
    ASSERT_EQ(rec.syslog().size(), 1u);
    // The message gives the place of the error and the text leading up to it. The line ends and
    // tabs of the file appear there as single spaces, which keeps the quoted part on one line.
    EXPECT_EQ(rec.syslog()[0], "dictionary_read error in bad.json:\n"
                               "':' character expected after key: line=3, char=7, "
                               "text='...{ \"a\" : 1, \"b\" 2'\n");

    // A top-level array is read and freed.
    {
        std::ofstream out(g_folder / "array.json");
        out << "[ 1 ]";
    }
    // A result of 0 with a null pointer: the file was read without error but holds no dictionary.
    // Callers have to check the pointer as well as the result.
    EXPECT_EQ(dictionary_read("array.json", 1, &d), 0);
    EXPECT_EQ(d, nullptr);
}

TEST_F(DictionaryFiles, WriteFailures)
{
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("n"), 1);
    {
        kivtest::PostRecorder rec;
        // Folder 3 resolves to a path whose parent does not exist, so the system's code comes back
        // and is also posted, with its number.
        EXPECT_EQ(dictionary_write(d, "doc.json", 3), ENOENT);
        EXPECT_EQ(rec.texts(), std::vector<std::string>{"error 2 writing doc.json"});
    }
    EXPECT_EQ(dictionary_write(d, "doc.json", 2), -1);
    // The text is written but cannot take the place of a folder: the folder
    // stays, and no temporary file is left.
    std::filesystem::create_directory(g_folder / "taken");
    // EISDIR comes from the last step, putting the finished file in place, so this case also
    // covers the cleaning up after a failure that late.
    EXPECT_EQ(dictionary_write(d, "taken", 1), EISDIR);
    EXPECT_TRUE(std::filesystem::is_directory(g_folder / "taken"));
    // Counts everything in the folder, and the one item is "taken" itself. A leftover temporary
    // file would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(g_folder),
                            std::filesystem::directory_iterator()),
              1);
    object_free(d);
}

TEST_F(DictionaryFiles, WritingKeepsThePermissionBitsAndFollowsALink)
{
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("n"), 1);
    ASSERT_EQ(dictionary_write(d, "private.json", 1), 0);
    std::filesystem::permissions(g_folder / "private.json",
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write);
    // The link's target is relative, so it is resolved from the folder the link is in.
    std::filesystem::create_symlink("private.json", g_folder / "alias.json");
    dictionary_appendlong(d, sym("m"), 2);
    // Writing puts a new file in the place of the old one. Done on the link's own path, that would
    // replace the link with a file and leave private.json with the old text, so the link has to be
    // followed first.
    ASSERT_EQ(dictionary_write(d, "alias.json", 1), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(g_folder / "alias.json"));
    EXPECT_EQ(read("private.json"), json_of(d));
    // The new file must take over the bits set above. With the default bits, a file its owner had
    // closed to others would be open to them after a save.
    EXPECT_EQ(std::filesystem::status(g_folder / "private.json").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    object_free(d);
}

TEST_F(DictionaryFiles, AFailedWriteLeavesTheOldFileWhole)
{
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("n"), 1);
    ASSERT_EQ(dictionary_write(d, "keep.json", 1), 0);
    const std::string before = read("keep.json");
    // Without write permission on the folder no new file can be made in it, so the write has to
    // fail before the old file is touched.
    std::filesystem::permissions(g_folder, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_exec);
    const bool enforced = ::access(g_folder.c_str(), W_OK) != 0;   // root ignores the bits
    dictionary_appendlong(d, sym("m"), 2);
    if (enforced) {
        kivtest::PostRecorder rec;
        const long err = dictionary_write(d, "keep.json", 1);
        EXPECT_GT(err, 0);
        ASSERT_EQ(rec.texts().size(), 1u);
        EXPECT_EQ(rec.texts()[0], "error " + std::to_string(err) + " writing keep.json");
    }
    // The permissions must be back before TearDown, which could not delete the files in the folder
    // otherwise.
    std::filesystem::permissions(g_folder, std::filesystem::perms::owner_all);
    EXPECT_EQ(read("keep.json"), before);
    object_free(d);
}

// --------------------------------------------------------- YAML bridge

struct YamlThing {
    // The object header comes first, so that a pointer to the struct and a pointer to its object
    // are the same address, as the kernel's calls expect.
    object ob;
};

long g_yaml_reads = 0;

// Plays the part of an outside reader. It counts its calls and puts the file name into the
// dictionary it makes, so the test can see that the name arrived; the result depends on the folder
// id and is 0 for 1.
long yaml_read(YamlThing *, const char *name, short path, _dictionary **out)
{
    ++g_yaml_reads;
    *out = dictionary_new();
    dictionary_appendsym(*out, gensym("file"), gensym(name));
    return path == 1 ? 0 : 5;
}

// Its result mixes both arguments, so a single number shows that both arrived: one entry and
// folder 3 give 4.
long yaml_write(YamlThing *, _dictionary *d, const char *name, short path)
{
    return dictionary_getentrycount(d) + path;
}

void *yaml_new()
{
    // Looked up at the first call and then kept, so the class must be registered before the first
    // instance is made. In this test that holds, as the calls before the registration do not get
    // this far.
    static kivclass *c = class_findbyname(gensym("nobox"), gensym("yaml"));
    return object_alloc(c);
}

TEST_F(Dictionary, YamlGoesThroughTheOutsideClass)
{
    _dictionary *d = nullptr;
    {
        kivtest::PostRecorder rec;
        // No such class is registered yet: the read fails, sets the out pointer to null and posts
        // a message. That failure must not be remembered, or the calls after the registration
        // would fail too.
        EXPECT_EQ(dictionary_read_yaml("a.yaml", 1, &d), -1);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(dictionary_write_yaml(nullptr, "a.yaml", 1), -1);
        std::vector<std::string> texts = rec.texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), "dictionary_write_yaml: no class \"yaml\" is loaded, cannot write a.yaml");
    }
    // Once the class exists the next call makes the instance.
    kivclass *c = class_new("yaml", as_method(yaml_new), nullptr, sizeof(YamlThing), nullptr, 0);
    // The two functions are found by these message names, and their arguments must match what the
    // dictionary calls pass on, since the cast to a method hides a wrong signature from the
    // compiler.
    class_addmethod(c, as_method(yaml_read), "dictionary_yamlread", A_CANT, 0);
    class_addmethod(c, as_method(yaml_write), "dictionary_yamlwrite", A_CANT, 0);
    class_register(gensym("nobox"), c);
    EXPECT_EQ(dictionary_read_yaml("b.yaml", 1, &d), 0);
    ASSERT_NE(d, nullptr);
    symbol *s = nullptr;
    dictionary_getsym(d, sym("file"), &s);
    EXPECT_EQ(s, sym("b.yaml"));
    EXPECT_EQ(dictionary_write_yaml(d, "b.yaml", 3), 4);
    object_free(d);
    // One call in all: the read tried before the class existed did not reach the reader.
    EXPECT_EQ(g_yaml_reads, 1);
}

// ---------------------------------------------- attributes from dictionaries

struct Thing {
    // First for the same reason as in YamlThing. The attributes below reach the other fields by
    // their offsets, so a change of a field's type needs the same change in its attribute.
    object ob;
    atom_long a;
    atom_long b;
    atom_long kept;
    symbol *name;
};

kivclass *thing_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("dict_test_thing", nullptr, nullptr, sizeof(Thing), nullptr, 0);
        class_addattr(k, attr_offset_new("a", sym("long"), 0, nullptr, nullptr, offsetof(Thing, a)));
        class_addattr(k, attr_offset_new("b", sym("long"), 0, nullptr, nullptr, offsetof(Thing, b)));
        // The flag keeps this attribute from being set out of a dictionary, although setting it by
        // other means stays possible as far as its definition goes.
        class_addattr(k, attr_offset_new("kept", sym("long"), ATTR_FLAG_NOT_RESTORED, nullptr,
                                         nullptr, offsetof(Thing, kept)));
        class_addattr(k, attr_offset_new("name", sym("symbol"), 0, nullptr, nullptr,
                                         offsetof(Thing, name)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Global because the hook is a plain function pointer: the lambda given to it cannot capture a
// local list. It is emptied at the start of the test.
std::vector<std::string> g_styled;

TEST_F(Dictionary, AttributesAreSetFromADictionaryStyleFirstAndLeftClean)
{
    auto *t = reinterpret_cast<Thing *>(object_alloc(thing_class()));
    g_styled.clear();
    g_kiv_hooks.object_attr_style_process = [](object *, object *d) {
        g_styled.push_back(std::to_string(dictionary_getentrycount(reinterpret_cast<_dictionary *>(d))));
    };
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("a"), 5);
    dictionary_appendsym(d, sym("style"), sym("fancy"));
    dictionary_appendlong(d, sym("kept"), 9);
    dictionary_appendstring(d, sym("name"), "named");
    dictionary_appendlong(d, sym("unknown"), 1);
    // Answers 0 although the dictionary holds keys the object cannot take: style goes to the hook,
    // and kept and unknown are passed over without an error.
    EXPECT_EQ(attr_dictionary_process(&t->ob, d), 0);
    EXPECT_EQ(g_styled.size(), 1u);
    EXPECT_EQ(t->a, 5);
    // The dictionary has 9 for this key, but the attribute is marked as not restored, so the field
    // keeps its starting value.
    EXPECT_EQ(t->kept, 0);
    EXPECT_EQ(t->name, sym("named"));
    // Setting an attribute normally marks it as changed. Values loaded from a dictionary are the
    // starting state and not a change, so the mark must be off afterwards.
    EXPECT_EQ(object_attr_getdirty(&t->ob, sym("a")), 0);
    kiv_hooks_reset();
    {
        kivtest::PostRecorder rec;
        // A key beginning with # is left out of the check, so it must not show up among the
        // messages. The keys that do are listed in the dictionary's order.
        dictionary_appendlong(d, sym("#P"), 0);
        attr_dictionary_check(&t->ob, d);
        std::vector<std::string> texts = rec.texts();
        EXPECT_EQ(texts, (std::vector<std::string>{"invalid attribute style", "invalid attribute kept",
                                                   "invalid attribute unknown"}));
    }
    object_free(d);
    object_free(t);
}

// ------------------------------------------------------------- messages

TEST_F(Dictionary, OperationsAreMessagesOfTheClass)
{
    _dictionary *d = dictionary_new();
    // Arguments of an untyped message travel as pointer-sized values, so the number 6 is cast to a
    // pointer, and integer results are cast back in the same way.
    object_method(d, sym("appendlong"), sym("k"), reinterpret_cast<void *>(6));
    atom_long v = 0;
    EXPECT_EQ(reinterpret_cast<long>(object_method(d, sym("getlong"), sym("k"), &v)), 0);
    EXPECT_EQ(v, 6);
    EXPECT_EQ(reinterpret_cast<atom_long>(object_method(d, sym("getentrycount"))), 1);
    // The items of the order list are the entries themselves, and each is an object with messages
    // of its own. The pointer belongs to the dictionary and is not freed here.
    auto *e = static_cast<_dictionary_entry *>(linklist_getindex(kiv_dict::order_of(d), 0));
    EXPECT_EQ(object_method(e, sym("getkey")), sym("k"));
    object_free(d);
}

} // namespace
