// Atoms: setters and readers with their conversions and warnings, argument
// readers, arrays, comparison, text forms (with the two-decimal rounding
// rule), text to atoms, postatom and argument substitution.
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <latch>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/atom.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "support/kernel_fixture.h"
#include "support/atoms.h"

using namespace kivtest::atoms;

namespace {

// Builds an A_DOLLSYM atom. Its symbol holds the text without the leading dollar sign, which the
// text form adds: DS("1-vol") reads back as $1-vol.
atom DS(const char *text)
{
    atom a;
    a.type = A_DOLLSYM;
    a.value.sym = gensym(text);
    return a;
}

// The warnings posted while `fn` runs.
template <class Fn>
std::vector<std::string> warnings_of(Fn fn)
{
    // The recorder has to exist before fn runs, or its posts would be missed. Rows of another kind
    // are dropped, such as the plain posts of postatom, which have kind 0.
    kivtest::PostRecorder recorder;
    fn();
    std::vector<std::string> out;
    for (const auto &row : recorder.rows())
        if (row.kind == 2)
            out.push_back(row.text);
    return out;
}

// A stand-in for an object that is no valid kernel object.
object g_fake_object = {nullptr, 0, nullptr, nullptr};

// One atom goes through all four setters, so a setter that left the earlier type or value in place
// would be noticed.
TEST(AtomSet, WritesTypeAndValueAndRefusesNull)
{
    atom a;
    EXPECT_EQ(atom_setlong(&a, -5), KIV_ERR_NONE);
    EXPECT_EQ(a.type, A_LONG);
    EXPECT_EQ(a.value.integer, -5);
    EXPECT_EQ(atom_setfloat(&a, 2.5), KIV_ERR_NONE);
    EXPECT_EQ(a.type, A_FLOAT);
    EXPECT_EQ(a.value.real, 2.5);
    EXPECT_EQ(atom_setsym(&a, gensym("x")), KIV_ERR_NONE);
    EXPECT_EQ(a.type, A_SYM);
    EXPECT_EQ(a.value.sym, gensym("x"));
    EXPECT_EQ(atom_setobj(&a, &g_fake_object), KIV_ERR_NONE);
    EXPECT_EQ(a.type, A_OBJ);
    EXPECT_EQ(a.value.obj, &g_fake_object);

    EXPECT_EQ(atom_setlong(nullptr, 1), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(atom_setfloat(nullptr, 1), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(atom_setsym(nullptr, gensym("x")), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(atom_setobj(nullptr, nullptr), KIV_ERR_INVALID_PTR);
}

TEST(AtomGet, LongConversionsAndBadNumberWarning)
{
    constexpr atom_long kMax = std::numeric_limits<atom_long>::max();
    constexpr atom_long kMin = std::numeric_limits<atom_long>::min();
    struct Case {
        atom a;
        atom_long want;
        const char *warning; // null: none
    };
    // Floats truncate toward zero. Text is read as leading blanks, a sign and digits, and reading
    // stops at the first other character. Text with no digit there gives 0 and a warning that
    // quotes the whole text, while digits beyond the 64-bit range saturate without a warning.
    const Case cases[] = {
        {L(7), 7, nullptr},
        {F(-2.7), -2, nullptr},
        {F(2.7), 2, nullptr},
        {S("12abc"), 12, nullptr},
        {S("  -42x"), -42, nullptr},
        {S("+5"), 5, nullptr},
        {S("0x10"), 0, nullptr}, // "%lld" reads the 0 and stops
        {S("99999999999999999999"), kMax, nullptr},
        {S("-99999999999999999999"), kMin, nullptr},
        {S("-9223372036854775808"), kMin, nullptr},
        {S("abc"), 0, "abc: bad number"},
        {S(""), 0, ": bad number"},
        {S("-"), 0, "-: bad number"},
        {S(" x1"), 0, " x1: bad number"},
        // casts that would be undefined behaviour saturate instead
        {F(std::nan("")), 0, nullptr},
        {F(1e300), kMax, nullptr},
        {F(-1e300), kMin, nullptr},
        {O(&g_fake_object), 0, nullptr},
        {T(A_SEMI), 0, nullptr},
        {T(A_DOLLAR, 3), 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(atom_string(&c.a));
        // No case expects -1, so a result that was never stored cannot pass for a right one.
        atom_long got = -1;
        auto warned = warnings_of([&] { got = atom_getlong(&c.a); });
        EXPECT_EQ(got, c.want);
        // Comparing the whole list also fails when the same warning is posted twice.
        if (c.warning)
            EXPECT_EQ(warned, std::vector<std::string>{c.warning});
        else
            EXPECT_TRUE(warned.empty());
    }
    EXPECT_EQ(atom_getlong(nullptr), 0);
}

TEST(AtomGet, FloatReadsTextAsSinglePrecision)
{
    struct Case {
        atom a;
        double want;
        const char *warning;
    };
    // 0.1f widened to double is about 0.10000000149, so the text "0.1" and the float atom 0.1 have
    // different expected values. The other numbers read from text here are exact in single
    // precision and come out unchanged.
    const Case cases[] = {
        {F(0.1), 0.1, nullptr},
        {L(-3), -3.0, nullptr},
        {S("0.1"), static_cast<double>(0.1f), nullptr},
        {S(" 2.5xyz"), 2.5, nullptr},
        {S("1e3"), 1000.0, nullptr},
        {S("-7"), -7.0, nullptr},
        {S("pi"), 0.0, "pi: bad number"},
        {O(&g_fake_object), 0.0, nullptr},
        {T(A_COMMA), 0.0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(atom_string(&c.a));
        double got = -1;
        auto warned = warnings_of([&] { got = atom_getfloat(&c.a); });
        EXPECT_EQ(got, c.want);
        if (c.warning)
            EXPECT_EQ(warned, std::vector<std::string>{c.warning});
        else
            EXPECT_TRUE(warned.empty());
    }
    // Single precision, not the double nearest 0.1.
    atom tenth = S("0.1");
    EXPECT_NE(atom_getfloat(&tenth), 0.1);
    EXPECT_EQ(atom_getfloat(nullptr), 0.0);
}

TEST(AtomGet, SymObjTypeAndRawConversions)
{
    atom i = L(4), f = F(-2.9), s = S("word"), o = O(&g_fake_object), semi = T(A_SEMI);
    EXPECT_EQ(atom_getsym(&i), gensym(""));
    EXPECT_EQ(atom_getsym(&s), gensym("word"));
    EXPECT_EQ(atom_getsym(&o), gensym(""));
    EXPECT_EQ(atom_getsym(nullptr), gensym(""));

    EXPECT_EQ(atom_getobj(&o), &g_fake_object);
    EXPECT_EQ(atom_getobj(&i), nullptr);
    EXPECT_EQ(atom_getobj(nullptr), nullptr);

    EXPECT_EQ(atom_gettype(&semi), A_SEMI);
    EXPECT_EQ(atom_gettype(&f), A_FLOAT);
    EXPECT_EQ(atom_gettype(nullptr), 0);

    // atom_toint and atom_tofloat never read text and never warn.
    atom twelve = S("12");
    // The checks sit inside the lambda because both calls must happen while the recorder is
    // listening.
    auto warned = warnings_of([&] {
        EXPECT_EQ(atom_toint(&twelve), 0);
        EXPECT_EQ(atom_tofloat(&twelve), 0.0);
    });
    EXPECT_TRUE(warned.empty());
    // The float -2.9 loses its fraction toward zero and gives -2, as atom_getlong does; rounding
    // down would give -3.
    EXPECT_EQ(atom_toint(&f), -2);
    EXPECT_EQ(atom_toint(&i), 4);
    EXPECT_EQ(atom_tofloat(&i), 4.0);
    EXPECT_EQ(atom_tofloat(&f), -2.9);
    EXPECT_EQ(atom_toint(nullptr), 0);
    EXPECT_EQ(atom_tofloat(nullptr), 0.0);

    // No object is a string, atom array or dictionary unless it is a valid
    // object of that class.
    EXPECT_FALSE(atomisstring(&o));
    // The atom does have type A_OBJ, so the type alone must not be enough for a yes: the object
    // behind it has to be checked as well.
    EXPECT_FALSE(atomisatomarray(&o));
    EXPECT_FALSE(atomisdictionary(&o));
    EXPECT_FALSE(atomisstring(&s));
    EXPECT_FALSE(atomisstring(nullptr));
}

TEST(AtomGet, CharFixIsClampedColourComponent)
{
    struct Case {
        atom a;
        long want;
    };
    // Floats are scaled by 255, truncated and clamped: 0.5 gives 127.5 and so 127, and 1.2 gives
    // 306 and so 255. Integers are not scaled, just clamped to 0..255, so 100 stays 100. Text
    // counts as 0 even when it holds a number, and so does a NaN.
    const Case cases[] = {
        {F(0.5), 127},  {F(1.2), 255}, {F(1.0), 255},  {F(-0.5), 0},
        {F(0.0), 0},    {L(-3), 0},    {L(100), 100},  {L(300), 255},
        {S("200"), 0},  {F(std::nan("")), 0},          {F(1e300), 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(atom_string(&c.a));
        EXPECT_EQ(atom_getcharfix(&c.a), c.want);
    }
    EXPECT_EQ(atom_getcharfix(nullptr), 0);
}

TEST(AtomArg, ReadersStoreOnlyInRange)
{
    // The elements are picked for their conversions: the text "7.5" read as an integer stops at
    // the point and gives 7, and 0.1 differs between float and double, so the two readers of
    // element 1 have different expected results.
    atom av[] = {S("7.5"), F(0.1), S("name")};
    atom_long l = 99;
    EXPECT_EQ(atom_arg_getlong(&l, 0, 3, av), 0);
    EXPECT_EQ(l, 7);
    float f = 0;
    EXPECT_EQ(atom_arg_getfloat(&f, 1, 3, av), 0);
    EXPECT_EQ(f, 0.1f);
    double d = 0;
    EXPECT_EQ(atom_arg_getdouble(&d, 1, 3, av), 0);
    EXPECT_EQ(d, 0.1);
    symbol *s = nullptr;
    EXPECT_EQ(atom_arg_getsym(&s, 2, 3, av), 0);
    EXPECT_EQ(s, gensym("name"));

    struct Case {
        const char *what;
        long idx, ac;
        const atom *av;
    };
    // In the first row av[2] does exist in memory, but the count passed is 2. The reader has to go
    // by the count, not by what happens to lie behind it.
    const Case refused[] = {
        {"index equal to count", 2, 2, av},
        {"negative index", -1, 3, av},
        {"zero count", 0, 0, av},
        {"null array", 0, 3, nullptr},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        // The outputs are set afresh for every row, so a refused call that still writes its output
        // shows up below. Callers can rely on this by storing a default before the call.
        l = 99;
        f = 9.f;
        d = 9.0;
        s = gensym("kept");
        EXPECT_EQ(atom_arg_getlong(&l, c.idx, c.ac, c.av), -1);
        EXPECT_EQ(atom_arg_getfloat(&f, c.idx, c.ac, c.av), -1);
        EXPECT_EQ(atom_arg_getdouble(&d, c.idx, c.ac, c.av), -1);
        EXPECT_EQ(atom_arg_getsym(&s, c.idx, c.ac, c.av), -1);
        EXPECT_EQ(l, 99);
        EXPECT_EQ(f, 9.f);
        EXPECT_EQ(d, 9.0);
        EXPECT_EQ(s, gensym("kept"));
    }
    // Index and array are good here, so the refusal comes from the null output pointer alone.
    EXPECT_EQ(atom_arg_getlong(nullptr, 0, 3, av), -1);
}

TEST(AtomArrays, AllocKeepsCallerArrayOrMakesOne)
{
    atom mine[4];
    long ac = 4;
    atom *av = mine;
    // 7 is neither of the two values the call may store, so the check for 0 proves that the flag
    // was really written.
    char alloc = 7;
    EXPECT_EQ(atom_alloc(&ac, &av, &alloc), 0);
    EXPECT_EQ(av, mine);
    EXPECT_EQ(ac, 4);
    EXPECT_EQ(alloc, 0);

    ac = 0;
    av = nullptr;
    // With no array to use, the call makes a block of one atom and sets the flag to 1. The caller
    // then owns the block and has to free it with sysmem_freeptr.
    EXPECT_EQ(atom_alloc(&ac, &av, &alloc), 0);
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(alloc, 1);
    EXPECT_EQ(av->type, A_NOTHING);
    sysmem_freeptr(av);

    // A count without an array allocates too; the flag may be null.
    ac = 3;
    av = nullptr;
    EXPECT_EQ(atom_alloc(&ac, &av, nullptr), 0);
    // The count of 3 that came in is not the size of the new block: it is replaced by 1.
    EXPECT_EQ(ac, 1);
    sysmem_freeptr(av);

    EXPECT_EQ(atom_alloc(nullptr, &av, nullptr), KIV_ERR_INVALID_PTR);
}

TEST(AtomArrays, AllocArrayChecksCallerSize)
{
    atom mine[3];
    long ac = 3;
    atom *av = mine;
    char alloc = 7;
    // Three atoms cannot hold five, so the call fails and makes no larger block behind the
    // caller's back. Count and pointer stay as they were, but the flag is still cleared, so a
    // caller that tests it will not free its own array.
    EXPECT_EQ(atom_alloc_array(5, &ac, &av, &alloc), -1);
    EXPECT_EQ(ac, 3);
    EXPECT_EQ(av, mine);
    EXPECT_EQ(alloc, 0);
    // When the array is big enough the count drops from 3 to the 2 asked for, so afterwards it
    // tells the atoms wanted, not the capacity.
    EXPECT_EQ(atom_alloc_array(2, &ac, &av, &alloc), 0);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(av, mine);

    ac = 0;
    av = nullptr;
    EXPECT_EQ(atom_alloc_array(5, &ac, &av, &alloc), 0);
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(ac, 5);
    EXPECT_EQ(alloc, 1);
    EXPECT_EQ(sysmem_ptrsize(av), static_cast<long>(5 * sizeof(atom)));
    sysmem_freeptr(av);

    ac = 0;
    av = nullptr;
    // A negative size gives KIV_ERR_INVALID_PTR, not the -1 of an array that is too small, and
    // leaves the pointer null.
    EXPECT_EQ(atom_alloc_array(-1, &ac, &av, &alloc), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(av, nullptr);
}

TEST(AtomArrays, DynamicStartUsesStaticArrayWhenBigEnough)
{
    atom fixed[8] = {};
    // The second argument is the capacity of the static array and the third the number wanted. Up
    // to and including 8, and also for zero or negative numbers, the static array itself comes
    // back; 20 needs a block of its own.
    EXPECT_EQ(atom_dynamic_start(fixed, 8, 8), fixed);
    EXPECT_EQ(atom_dynamic_start(fixed, 8, 0), fixed);
    EXPECT_EQ(atom_dynamic_start(fixed, 8, -4), fixed);
    atom *big = atom_dynamic_start(fixed, 8, 20);
    ASSERT_NE(big, fixed);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(sysmem_ptrsize(big), static_cast<long>(20 * sizeof(atom)));
    big[19] = L(1); // the whole array is usable
    // The end call compares the two pointers to decide whether there is a block to free, so it
    // must get the same static array that the start call was given. The block may not be used
    // after this.
    atom_dynamic_end(fixed, big);
    // Ending with the static array or null frees nothing (a bad free would
    // be reported on the system log).
    kivtest::PostRecorder recorder;
    atom_dynamic_end(fixed, fixed);
    atom_dynamic_end(fixed, nullptr);
    EXPECT_TRUE(recorder.syslog().empty());
}

TEST(AtomArrays, CopyAtomsFollowsCountAndArrayConvention)
{
    const atom src[] = {L(1), F(2.5), S("three"), T(A_SEMI), L(5)};
    atom mine[3];
    long ac = 3;
    atom *av = mine;
    // The caller's count limits the copy: of five atoms the first three go into the array, and the
    // call still returns 0. A caller who must know about the cut has to compare the counts.
    EXPECT_EQ(copyatoms(5, src, &ac, &av), 0);
    EXPECT_EQ(ac, 3);
    EXPECT_EQ(av, mine);
    EXPECT_TRUE(atom_equal(&mine[2], &src[2]));

    ac = 0;
    av = nullptr;
    EXPECT_EQ(copyatoms(5, src, &ac, &av), 0);
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(ac, 5);
    // The bytes are compared because atom_equal calls two A_SEMI atoms different, so it could not
    // confirm the fourth element.
    EXPECT_EQ(std::memcmp(av, src, sizeof src), 0);
    sysmem_freeptr(av);

    EXPECT_EQ(copyatoms(5, src, nullptr, &av), -1);
    EXPECT_EQ(copyatoms(5, src, &ac, nullptr), -1);
    ac = 2;
    av = mine;
    EXPECT_EQ(copyatoms(2, nullptr, &ac, &av), -1);
}

TEST(AtomArrays, CloneAtomsKeepsObjectsThatCannotBeCloned)
{
    const atom src[] = {L(1), O(&g_fake_object), S("s")};
    long ac = 0;
    atom *av = nullptr;
    kivtest::PostRecorder recorder;
    EXPECT_EQ(cloneatoms(3, src, &ac, &av), 0);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(av[0].value.integer, 1);
    EXPECT_EQ(av[1].type, A_OBJ);
    EXPECT_EQ(av[1].value.obj, &g_fake_object);
    EXPECT_EQ(av[2].value.sym, gensym("s"));
    auto log = recorder.syslog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("cloneatoms: non-clonable object; class is ", 0), 0u);
    sysmem_freeptr(av);
}

// The object header has to stay the first member, because the tests cast between Sheep and object
// pointers in both directions.
struct Sheep {
    object ob;
    long wool;
};

// Declared early because the two functions need each other: sheep_class registers sheep_clone as a
// method, and sheep_clone asks sheep_class for the class to allocate.
Sheep *sheep_clone(Sheep *x);

kivclass *sheep_class(bool clonable)
{
    auto make = [](const char *name, bool with_clone) {
        kivclass *k = class_new(name, nullptr, nullptr, sizeof(Sheep), nullptr, 0);
        // The object_clone method is the one difference in how the two classes are built, so it is
        // what makes cloneatoms clone a sheep but share a goat.
        if (with_clone)
            class_addmethod(k, kivtest::M(sheep_clone), "object_clone", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    };
    // The statics make each class once, on the first call, whichever flag that call passes.
    // Without them every call would register the same names again.
    static kivclass *yes = make("atom_test_sheep", true);
    static kivclass *no = make("atom_test_goat", false);
    return clonable ? yes : no;
}

Sheep *sheep_clone(Sheep *x)
{
    auto *copy = reinterpret_cast<Sheep *>(object_alloc(sheep_class(true)));
    // The new object comes from the class alone and knows nothing of x, so a field added to Sheep
    // has to be copied here too.
    copy->wool = x->wool;
    return copy;
}

TEST(AtomArrays, CloneAtomsClonesWhatCanBeClonedAndSharesTheRest)
{
    kivtest::start_kernel();
    auto *dolly = reinterpret_cast<Sheep *>(object_alloc(sheep_class(true)));
    dolly->wool = 7;
    auto *goat = reinterpret_cast<Sheep *>(object_alloc(sheep_class(false)));
    // dolly is listed twice to show that cloning goes by atom, not by object: positions 0 and 3
    // must end up with two separate clones.
    const atom src[] = {O(dolly), L(2), O(goat), O(dolly)};
    long ac = 0;
    atom *av = nullptr;
    kivtest::PostRecorder recorder;
    ASSERT_EQ(cloneatoms(4, src, &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    // Each clonable atom gets a clone of its own.
    for (int i : {0, 3}) {
        ASSERT_EQ(av[i].type, A_OBJ);
        // This has to stop the test rather than just report: if an element still pointed to dolly,
        // the clean-up below would free dolly more than once.
        ASSERT_NE(av[i].value.obj, &dolly->ob) << i;
        EXPECT_EQ(object_classname(av[i].value.obj), gensym("atom_test_sheep"));
        EXPECT_EQ(reinterpret_cast<Sheep *>(av[i].value.obj)->wool, 7);
    }
    EXPECT_NE(av[0].value.obj, av[3].value.obj);
    EXPECT_EQ(av[1].value.integer, 2);
    EXPECT_EQ(av[2].value.obj, &goat->ob);
    auto log = recorder.syslog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "cloneatoms: non-clonable object; class is atom_test_goat");
    // The two clones belong to this test and are freed through the array, before the array itself
    // goes. Element 2 is the shared goat, so it is left out here and freed once through its own
    // pointer.
    freeobject(av[0].value.obj);
    freeobject(av[3].value.obj);
    sysmem_freeptr(av);
    freeobject(&dolly->ob);
    freeobject(&goat->ob);
}

TEST(AtomEqual, ByTypeWithNearIntegerFloats)
{
    struct Case {
        atom a, b;
        bool equal;
    };
    // An integer equals a float when the float truncates to it and lies close by: 3.0005 passes,
    // 3.002 is too far off, and 2.9995 fails although it is just as near as 3.0005. The 1e300 row
    // matters because that float saturates to the largest integer when converted, which must not
    // count as a match. Objects and punctuation are unequal even to themselves.
    const Case cases[] = {
        {L(3), L(3), true},
        {L(3), L(4), false},
        {F(1.5), F(1.5), true},
        {F(std::nan("")), F(std::nan("")), false},
        {L(3), F(3.0005), true},
        {F(3.0005), L(3), true},
        {L(-3), F(-3.0005), true},
        {L(3), F(-3.0005), false},
        {L(3), F(3.002), false},
        {L(3), F(2.9995), false}, // truncates to 2
        {L(0), F(-0.0005), true},
        {L(std::numeric_limits<atom_long>::max()), F(1e300), false},
        {S("a"), S("a"), true},
        {S("a"), S("b"), false},
        {O(&g_fake_object), O(&g_fake_object), false},
        {T(A_SEMI), T(A_SEMI), false},
        {T(A_DOLLAR, 1), T(A_DOLLAR, 1), false},
        {L(0), S("0"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(atom_string(&c.a)) + " vs " + atom_string(&c.b));
        EXPECT_EQ(atom_equal(&c.a, &c.b) != 0, c.equal);
    }
    atom one = L(1);
    EXPECT_FALSE(atom_equal(&one, nullptr));
    EXPECT_FALSE(atom_equal(nullptr, nullptr));
}

TEST(AtomString, TextOfEveryKind)
{
    struct Case {
        atom a;
        const char *want;
    };
    // A symbol gives its text unchanged, blanks included. Type codes with no text form, here 99
    // and A_DEFLONG, give a question mark instead of failing, and a null atom pointer reads like
    // A_NOTHING.
    const Case cases[] = {
        {T(A_NOTHING), "(end)"},
        {L(42), "42"},
        {L(-7), "-7"},
        {L(std::numeric_limits<atom_long>::min()), "-9223372036854775808"},
        {F(2.5), "2.50"},
        {S("hello world"), "hello world"},
        {S(""), ""},
        {O(nullptr), "NULL"},
        {T(A_SEMI), ";"},
        {T(A_COMMA), ","},
        {T(A_DOLLAR, 3), "$3"},
        {DS("1-vol"), "$1-vol"},
        {T(99), "?"},
        {T(A_DEFLONG), "?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_STREQ(atom_string(&c.a), c.want);
    }
    EXPECT_STREQ(atom_string(nullptr), "(end)");
}

TEST(AtomString, TwoDecimalsRoundExactTiesAwayFromZero)
{
    struct Case {
        double x;
        const char *want;
    };
    // The large sums are exact too: between 2^49 and 2^50 neighbouring doubles are 0.125 apart, so
    // adding 0.125 to 1e15 or 0.625 to 2^49 loses nothing and both stay true ties.
    const Case cases[] = {
        // exact binary ties: away from zero (the C library gives 0.12, 0.62)
        {0.125, "0.13"},
        {0.625, "0.63"},
        {0.375, "0.38"},
        {0.875, "0.88"},
        {-0.125, "-0.13"},
        {-0.625, "-0.63"},
        {1.125, "1.13"},
        {1e15 + 0.125, "1000000000000000.13"},
        {-(0x1p49 + 0.625), "-562949953421312.63"},
        // not ties: the exact binary value decides
        {1.005, "1.00"},   // 1.00499999999999989...
        {2.675, "2.67"},   // 2.67499999999999982...
        {0.005, "0.01"},   // 0.00500000000000000010...
        {0.015, "0.01"},   // 0.01499999999999999944...
        {0.1 + 0.2, "0.30"},
        {0.0, "0.00"},
        {-0.0, "-0.00"},
        {-0.001, "-0.00"},
        {0.5, "0.50"},
        {1e20, "100000000000000000000.00"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        atom a = F(c.x);
        EXPECT_STREQ(atom_string(&a), c.want);
    }
}

// "%.2f" with ties away from zero, worked out from the exact decimal
// expansion of the double: the magnitude rounds up when its third decimal
// is 5 or more.
std::string reference_two_decimals(double x)
{
    // The largest double has 309 digits before the point, so with the point and 1100 decimals the
    // text takes at most 1410 characters. No double needs more than 1074 decimals, so the
    // expansion is exact and padded with zeros.
    std::vector<char> buf(2000);
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(x),
                           std::chars_format::fixed, 1100);
    std::string exact(buf.data(), r.ptr);
    // The point is there for every finite value. Infinity and NaN have none, so they must not be
    // passed in.
    size_t point = exact.find('.');
    // The point is left out so that a carry can run straight through the digits: 0.125 becomes
    // "012", its third decimal 5 rounds that up to "013", and the point goes back in as 0.13.
    std::string digits = exact.substr(0, point) + exact.substr(point + 1, 2);
    bool up = exact[point + 3] >= '5';
    if (up) {
        // Trailing nines turn to zeros until a digit can take the carry. For 9.996 the digits
        // "999" become "000", no digit is left, and a 1 goes in front: "1000", which reads 10.00.
        int i = static_cast<int>(digits.size()) - 1;
        while (i >= 0 && digits[i] == '9')
            digits[i--] = '0';
        if (i < 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[i];
    }
    std::string out = digits.substr(0, digits.size() - 2) + "." + digits.substr(digits.size() - 2);
    // signbit is used instead of a comparison with zero so that -0.0 keeps its minus sign, as
    // atom_string does.
    return (std::signbit(x) ? "-" : "") + out;
}

TEST(AtomString, TwoDecimalsMatchExactReferenceOnRandomValues)
{
    // The fixed seed makes a failing value come up again on the next run with the same build.
    std::mt19937_64 rng(20240613);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> scale(-12, 60);
    // A count of eighths up to 2^40 converts to double and divides by 8 without loss. An odd count
    // ends in .125, .375, .625 or .875, so about half of these values are exact ties, which random
    // doubles would hardly ever hit.
    std::uniform_int_distribution<int64_t> eighths(-(1LL << 40), 1LL << 40);
    for (int i = 0; i < 20000; ++i) {
        // The odd rounds scale a random fraction by 2^-12 to 2^60, which covers values that round
        // to zero as well as ones too large to have a fraction.
        double x = (i % 2) ? std::ldexp(unit(rng), scale(rng))
                           : static_cast<double>(eighths(rng)) / 8; // many exact ties
        atom a = F(x);
        ASSERT_EQ(atom_string(&a), reference_two_decimals(x)) << "x = " << x;
    }
}

TEST(AtomString, EachThreadHasItsOwnBuffer)
{
    // A text stays valid on its thread while other threads format.
    std::latch formatted(2), checked(1);
    std::string seen_in_thread;
    std::thread other([&] {
        atom a = F(1.5);
        const char *text = atom_string(&a);
        formatted.count_down();
        checked.wait();
        // The text is copied only after the wait, so what is read is the state of that thread's
        // buffer after all the formatting done here.
        seen_in_thread = text;
    });
    atom b = F(7.25);
    const char *mine = atom_string(&b);
    formatted.arrive_and_wait();
    // This must come before the loop, since further calls on the same thread may reuse the buffer
    // that mine points to.
    EXPECT_STREQ(mine, "7.25");
    for (int i = 0; i < 100; ++i) {
        atom c = L(i);
        atom_string(&c);
    }
    checked.count_down();
    other.join();
    EXPECT_EQ(seen_in_thread, "1.50");

    // Many threads formatting at once each read back their own values.
    std::vector<std::thread> threads;
    // The threads just count mismatches in an atomic, and the single check is made after all of
    // them have joined.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 2000; ++i) {
                // Each thread has its own range, 100000 apart with 2000 values used, so a number
                // from another thread can never look right.
                atom a = L(t * 100000 + i);
                const char *text = atom_string(&a);
                atom w;
                w.type = A_DOLLAR;
                w.value.integer = i;
                // The text from atom_string is read only after this call, so on one thread its
                // result also has to survive a following attostr.
                const char *dollar = attostr(A_DOLLAR, &w.value);
                if (std::to_string(t * 100000 + i) != text || "$" + std::to_string(i) != dollar)
                    ++wrong;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(AtomString, AttostrOfValueWords)
{
    struct Case {
        long type;
        atom a;
        const char *want;
    };
    // attostr sees a bare value word and relies on the type argument to read it. Floats are not
    // supported here and give a question mark, unlike in atom_string.
    const Case cases[] = {
        {A_NOTHING, L(0), "(end)"},
        {A_LONG, L(-12), "-12"},
        {A_FLOAT, F(1.5), "?"},
        {A_SYM, S("sym"), "sym"},
        {A_SEMI, T(A_SEMI), ";"},
        {A_COMMA, T(A_COMMA), ","},
        {A_DOLLAR, T(A_DOLLAR, 4), "$4"},
        {A_DOLLSYM, DS("2-x"), "$2-x"},
        {77, L(0), "?"},
        {0x100 | A_LONG, L(5), "5"}, // only the low 8 bits count
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_STREQ(attostr(c.type, &c.a.value), c.want);
    }
}

TEST(AtomText, AppendAndAtomsToText)
{
    struct Case {
        std::vector<atom> atoms;
        const char *want;
    };
    // Floats have six decimals here, not the two of atom_string. Pieces are joined by single
    // blanks and the last separator is removed, but a blank that belongs to a symbol stays.
    // Semicolons, commas and unknown types add neither text nor blank, so "a b" has one blank
    // despite the four atoms between.
    const Case cases[] = {
        {{L(1), F(2.5), S("x")}, "1 2.500000 x"},
        {{T(A_SEMI)}, ""},
        {{}, ""},
        {{S("a"), T(A_SEMI), T(A_COMMA), T(A_NOTHING), T(99), S("b")}, "a b"},
        {{T(A_DOLLAR, 2), DS("1-x"), F(-0.5)}, "$2 $1-x -0.500000"},
        {{F(1e20)}, "100000000000000000000.000000"},
        {{F(-0.0000004)}, "-0.000000"},
        {{S("ends with blank ")}, "ends with blank "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        char text[256];
        // Filling with a letter makes a missing terminator visible. The second call then writes
        // over the first result, so it also has to start at the beginning instead of appending.
        std::memset(text, 'Z', sizeof text);
        atoms_totext(text, static_cast<short>(c.atoms.size()), c.atoms.data());
        EXPECT_STREQ(text, c.want);
        atoms_totext_n(text, static_cast<short>(c.atoms.size()), c.atoms.data(), sizeof text);
        EXPECT_STREQ(text, c.want);
    }

    char text[64] = "pre ";
    atom one = L(1);
    // Appending one atom leaves the blank after it, ready for the next; it is atoms_totext that
    // takes the last one off.
    appendatom(&one, text);
    EXPECT_STREQ(text, "pre 1 ");
    atom comma = T(A_COMMA);
    appendatom(&comma, text);
    EXPECT_STREQ(text, "pre 1 ");
}

TEST(AtomText, SizedTwinsCutInsteadOfOverflowing)
{
    const atom atoms[] = {L(1), F(2.5), S("x")};
    char text[8];
    std::memset(text, 'Z', sizeof text);
    // The size counts the terminator, so 5 leaves room for the four characters "1 2." and the
    // closing zero.
    atoms_totext_n(text, 3, atoms, 5);
    EXPECT_STREQ(text, "1 2.");
    EXPECT_EQ(text[5], 'Z'); // nothing written past the given size

    char small[6] = "abcd";
    atom word = S("word");
    // Of the six bytes "abcd" and its terminator use five, so just the w of the word fits, and the
    // blank is dropped along with the rest.
    appendatom_n(&word, small, sizeof small);
    EXPECT_STREQ(small, "abcdw");
    appendatom_n(&word, small, sizeof small); // full: nothing happens
    EXPECT_STREQ(small, "abcdw");

    // A symbol of the longest length fills its piece without the blank, and
    // the text keeps all its characters.
    std::string longest(32767, 'q');
    atom big = S(longest.c_str());
    std::vector<char> buf(40000);
    atoms_totext_n(buf.data(), 1, &big, buf.size());
    EXPECT_EQ(std::string(buf.data()), longest);
}

TEST(AtomText, TextToAtomsReadsWithTheTokenizer)
{
    atom av[16];
    short ac = -1;
    // The semicolon and the comma end the word they touch and become atoms of their own, while the
    // quotes keep "a b" together as one symbol. That makes eight atoms from six words.
    EXPECT_EQ(text_toatoms("1 2.5 foo; bar, $1 \"a b\"", &ac, av), 0);
    ASSERT_EQ(ac, 8);
    EXPECT_EQ(av[0].type, A_LONG);
    EXPECT_EQ(av[0].value.integer, 1);
    EXPECT_EQ(av[1].type, A_FLOAT);
    EXPECT_EQ(av[1].value.real, 2.5);
    EXPECT_EQ(av[2].value.sym, gensym("foo"));
    EXPECT_EQ(av[3].type, A_SEMI);
    EXPECT_EQ(av[4].value.sym, gensym("bar"));
    EXPECT_EQ(av[5].type, A_COMMA);
    EXPECT_EQ(av[6].type, A_DOLLAR);
    EXPECT_EQ(av[6].value.integer, 1);
    EXPECT_EQ(av[7].value.sym, gensym("a b"));

    ac = -1;
    // The count was set to -1 first, so the 0 below shows that empty text still stores a count.
    EXPECT_EQ(textToAtoms("", &ac, av), 0);
    EXPECT_EQ(ac, 0);

    // The sized twin stops at the end of the caller's array.
    atom two[2];
    // The atoms that fit are kept and counted even though the call fails. The count is 2 here and
    // also for the exact fit below, so only the return value tells a cut text from a whole one.
    EXPECT_EQ(text_toatoms_n("a b c d", &ac, two, 2), -1);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(two[1].value.sym, gensym("b"));
    EXPECT_EQ(text_toatoms_n("a b", &ac, two, 2), 0);
    EXPECT_EQ(ac, 2);

    EXPECT_EQ(text_toatoms("a", nullptr, av), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(text_toatoms("a", &ac, nullptr), KIV_ERR_INVALID_PTR);
}

TEST(AtomText, PostAtomPostsTextFormWhenNotEmpty)
{
    kivtest::PostRecorder recorder;
    atom s = S("hello"), semi = T(A_SEMI), none = T(A_NOTHING), f = F(0.25);
    postatom(&s);
    postatom(&semi);
    postatom(&none);
    postatom(&f);
    // The semicolon and the empty atom post nothing at all, not an empty line. The float has six
    // decimals, as in atoms_totext, and no blank follows the text.
    EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"hello", "0.250000"}));
    for (const auto &row : recorder.rows())
        EXPECT_EQ(row.kind, 0);

    // Cut to what one console message holds.
    recorder.clear();
    std::string text(3000, 'm');
    atom big = S(text.c_str());
    postatom(&big);
    ASSERT_EQ(recorder.texts().size(), 1u);
    EXPECT_EQ(recorder.texts()[0], std::string(2047, 'm'));
}

TEST(AtomReplaceArg, PoundArguments)
{
    const atom args[] = {F(0.125), L(3), S("foo"), F(2.5)};
    struct Case {
        const char *what;
        atom a;
        long argc;
        long keep_unfilled;
        long replaced;
        atom want;
    };
    // A marker standing alone takes the argument with its type, so "#1" becomes the integer 3.
    // With text behind the digit the result is a symbol built from the argument's atom_string
    // text, so "#0-x" with 0.125 gives 0.13-x. An unfilled marker stays or turns into 0 by the
    // keep flag, and both return 1: the result says a marker was found, not that the atom changed.
    const Case cases[] = {
        {"whole argument", S("#1"), 4, 0, 1, L(3)},
        {"whole symbol argument", S("#2"), 4, 0, 1, S("foo")},
        {"whole float argument", S("#3"), 4, 0, 1, F(2.5)},
        {"argument zero", S("#0"), 4, 0, 1, F(0.125)},
        {"text after the digit", S("#1-vol"), 4, 0, 1, S("3-vol")},
        {"float text rounds", S("#0-x"), 4, 0, 1, S("0.13-x")},
        {"symbol text", S("#2bar"), 4, 0, 1, S("foobar")},
        {"unfilled kept", S("#2"), 2, 1, 1, S("#2")},
        {"unfilled zero", S("#2"), 2, 0, 1, L(0)},
        {"unfilled kept with text", S("#3-vol"), 2, 1, 1, S("#3-vol")},
        {"unfilled zero with text", S("#3-vol"), 2, 0, 1, S("0-vol")},
        {"no arguments", S("#0"), 0, 0, 1, L(0)},
        {"not a marker", S("foo"), 4, 0, 0, S("foo")},
        {"marker alone", S("#"), 4, 0, 0, S("#")},
        {"marker and letter", S("#a"), 4, 0, 0, S("#a")},
        {"other marker", S("$1"), 4, 0, 0, S("$1")},
        {"integer atom", L(1), 4, 0, 0, L(1)},
        {"dollar atom needs $", T(A_DOLLAR, 1), 4, 0, 0, T(A_DOLLAR, 1)},
        {"dollar symbol needs $", DS("1-x"), 4, 0, 0, DS("1-x")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        atom a = c.a;
        EXPECT_EQ(atom_replacearg(&a, c.argc, args, '#', c.keep_unfilled, 0), c.replaced);
        // Type and value are compared apart because atom_equal calls two A_DOLLAR atoms different
        // and would fail the rows that leave one unchanged.
        EXPECT_EQ(a.type, c.want.type);
        EXPECT_EQ(a.value.integer, c.want.value.integer); // same bits: value, symbol or pointer
    }
}

TEST(AtomReplaceArg, DollarArguments)
{
    const atom args[] = {S("zero"), L(5), F(1.5)};
    struct Case {
        const char *what;
        atom a;
        long argc;
        long keep_unfilled;
        long replaced;
        atom want;
    };
    // With the dollar marker the A_DOLLAR and A_DOLLSYM atoms are replaced as well. An A_DOLLAR
    // atom takes the argument with its type, so 2 gives the float 1.5, while an A_DOLLSYM atom
    // always yields a symbol here, so "2" gives the text 1.50. Kept unfilled ones turn into
    // symbols that start with a pound sign, such as #7.
    const Case cases[] = {
        {"dollar symbol text", S("$1"), 3, 0, 1, L(5)},
        {"dollar atom", T(A_DOLLAR, 2), 3, 0, 1, F(1.5)},
        {"dollar atom unfilled kept", T(A_DOLLAR, 7), 3, 1, 1, S("#7")},
        {"dollar atom unfilled zero", T(A_DOLLAR, 7), 3, 0, 1, L(0)},
        {"dollar-symbol atom", DS("1-x"), 3, 0, 1, S("5-x")},
        {"dollar-symbol atom float", DS("2"), 3, 0, 1, S("1.50")},
        {"dollar-symbol atom unfilled kept", DS("5-x"), 3, 1, 1, S("#5-x")},
        {"dollar-symbol atom unfilled zero", DS("5-x"), 3, 0, 1, S("0-x")},
        {"pound symbol with $ marker", S("#1"), 3, 0, 0, S("#1")},
        {"float atom", F(1.0), 3, 0, 0, F(1.0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        atom a = c.a;
        EXPECT_EQ(atom_replacearg(&a, c.argc, args, '$', c.keep_unfilled, 0), c.replaced);
        EXPECT_EQ(a.type, c.want.type);
        EXPECT_EQ(a.value.integer, c.want.value.integer);
    }
}

TEST(AtomReplaceArg, NullArgumentsAndLongTexts)
{
    // A null array counts as no arguments.
    atom a = S("#1");
    EXPECT_EQ(atom_replacearg(&a, 3, nullptr, '#', 1, 0), 1);
    EXPECT_EQ(a.value.sym, gensym("#1"));
    EXPECT_EQ(atom_replacearg(nullptr, 0, nullptr, '#', 1, 0), 0);

    // The replaced text is limited to 32767 characters.
    const atom args[] = {L(0), L(123456)};
    // The text is 32767 characters long to begin with. Replacing the two of "#1" by the six of
    // 123456 would make 32771, so the last four are cut.
    std::string text = "#1" + std::string(32765, 'r');
    atom b = S(text.c_str());
    EXPECT_EQ(atom_replacearg(&b, 2, args, '#', 0, 0), 1);
    std::string got = b.value.sym->name;
    EXPECT_EQ(got.size(), 32767u);
    EXPECT_EQ(got.substr(0, 8), "123456rr");
}

// Number text ignores the process locale. Runs when a locale with a decimal
// comma is installed.
TEST(AtomText, NumbersIgnoreTheLocale)
{
    const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the string returned by setlocale may be overwritten by the next
    // call, and the loop below calls it again.
    std::string saved = previous ? previous : "C";
    bool set = false;
    // The same locale goes by different names on different systems. A name that is not installed
    // makes setlocale return null and leaves the current locale alone, so a skipped test has
    // changed nothing.
    for (const char *name : names)
        if (std::setlocale(LC_NUMERIC, name)) {
            set = true;
            break;
        }
    if (!set)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    // With a decimal comma in force, C library formatting would give 2,50, and parsing "1.5" would
    // stop at the point and give 1.
    atom f = F(2.5), s = S("1.5");
    std::string two = atom_string(&f);
    char text[64];
    atoms_totext(text, 1, &f);
    double parsed = atom_getfloat(&s);
    atom av[2];
    short ac = 0;
    text_toatoms("0.75", &ac, av);
    // The locale belongs to the whole process, so it is put back before the first check; a failing
    // ASSERT returns early and would otherwise leave it set for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(two, "2.50");
    EXPECT_STREQ(text, "2.500000");
    EXPECT_EQ(parsed, 1.5);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(av[0].value.real, 0.75);
}

} // namespace
