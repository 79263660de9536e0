// Typed dispatch and direct calls: the conversion table with its messages,
// lookups, the object maker and object_method.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/kernel_fixture.h"
#include "support/atoms.h"

using namespace kivtest::atoms;

namespace {

using kivtest::PostRecorder;

struct DObj {
    object ob;
    long value;
};

// Every test method appends what it received here.
std::string g_calls;

void record(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Joins the calls with "; ", which lets one string comparison check what was called, with what and
// in which order. A single entry is cut at 255 characters.
void record(const char *fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (!g_calls.empty())
        g_calls += "; ";
    g_calls += text;
}

using kivtest::M;

void *d_i(DObj *, ptr_int a) { record("i %ld", static_cast<long>(a)); return nullptr; }
void *d_ii(DObj *, ptr_int a, ptr_int b) { record("ii %ld %ld", static_cast<long>(a), static_cast<long>(b)); return nullptr; }
void *d_idef(DObj *, ptr_int a, ptr_int b) { record("idef %ld %ld", static_cast<long>(a), static_cast<long>(b)); return nullptr; }
void *d_f(DObj *, double a) { record("f %g", a); return nullptr; }
void *d_fdef(DObj *, double a) { record("fdef %g", a); return nullptr; }
void *d_lf(DObj *, ptr_int a, double b) { record("lf %ld %g", static_cast<long>(a), b); return nullptr; }
void *d_fi(DObj *, double a, ptr_int b) { record("fi %g %ld", a, static_cast<long>(b)); return nullptr; }
// Mixes integers and floating-point numbers, because the two kinds may travel in different
// registers and each must still arrive in its own place.
void *d_ifif(DObj *, ptr_int a, double b, ptr_int c, double d)
{
    record("ifif %ld %g %ld %g", static_cast<long>(a), b, static_cast<long>(c), d);
    return nullptr;
}
void *d_s(DObj *, symbol *s) { record("s '%s'", s->name); return nullptr; }
void *d_sdef(DObj *, symbol *s) { record("sdef '%s'", s->name); return nullptr; }
void *d_o(DObj *, object *o) { record("o %s", o ? object_classname(o)->name : "null"); return nullptr; }
void *d_seven(DObj *, ptr_int a, ptr_int b, ptr_int c, ptr_int d, ptr_int e, ptr_int f, ptr_int g)
{
    record("seven %ld %ld %ld %ld %ld %ld %ld", static_cast<long>(a), static_cast<long>(b),
           static_cast<long>(c), static_cast<long>(d), static_cast<long>(e), static_cast<long>(f),
           static_cast<long>(g));
    return nullptr;
}
void *d_five(DObj *, double, double, double, double, double) { record("five"); return nullptr; }
// Receives the atoms as they were sent, without conversion, and logs the selector too, since one
// function stands behind "g", "list" and "anything".
void *d_gimme(DObj *, symbol *s, long ac, atom *av)
{
    std::string text = std::string("gimme ") + s->name;
    for (long i = 0; i < ac; i++)
        text += std::string(" ") + atom_string(av + i);
    // The text is passed as an argument and not as the format, so a percent sign in an atom does
    // no harm.
    record("%s", text.c_str());
    return nullptr;
}
// Returns the sum of its two pointer arguments, so a test can see that both arrived and that the
// result came back: 2 and 40 give 42.
void *d_cant(DObj *x, void *a, void *b)
{
    record("cant %ld %ld", reinterpret_cast<long>(a), reinterpret_cast<long>(b));
    return reinterpret_cast<void *>(reinterpret_cast<long>(a) + reinterpret_cast<long>(b));
}
// Has two results, 99 in the atom and 7 as its return value, so that a test can check each of them
// separately.
void *d_back(DObj *, symbol *s, long ac, atom *, atom *rv)
{
    record("back %s %ld", s->name, ac);
    if (rv)
        atom_setlong(rv, 99);
    return reinterpret_cast<void *>(7);
}
void *d_wrapper(DObj *, ptr_int a) { record("wrapper %ld", static_cast<long>(a)); return nullptr; }
// Records nothing; its result alone is tested, an integer carried in a pointer.
void *d_int_result(DObj *, ptr_int a) { return reinterpret_cast<void *>(a * 2); }

// Holds one method for each argument type or combination under test. The types listed after a
// name, ended by 0, have to match the parameters of the C function, because dispatch uses them to
// decide how to call it.
kivclass *dispatch_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("dtest", nullptr, nullptr, sizeof(DObj), nullptr, 0);
        class_addmethod(k, M(d_i), "i", A_LONG, 0);
        class_addmethod(k, M(d_ii), "ii", A_LONG, A_LONG, 0);
        class_addmethod(k, M(d_idef), "idef", A_LONG, A_DEFLONG, 0);
        class_addmethod(k, M(d_f), "f", A_FLOAT, 0);
        class_addmethod(k, M(d_fdef), "fdef", A_DEFFLOAT, 0);
        class_addmethod(k, M(d_lf), "lf", A_LONG, A_FLOAT, 0);
        class_addmethod(k, M(d_fi), "fi", A_FLOAT, A_LONG, 0);
        class_addmethod(k, M(d_ifif), "ifif", A_LONG, A_FLOAT, A_LONG, A_FLOAT, 0);
        class_addmethod(k, M(d_s), "s", A_SYM, 0);
        class_addmethod(k, M(d_sdef), "sdef", A_DEFSYM, 0);
        class_addmethod(k, M(d_o), "o", A_OBJ, 0);
        class_addmethod(k, M(d_seven), "seven", A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG,
                        A_LONG, 0);
        class_addmethod(k, M(d_five), "five", A_FLOAT, A_FLOAT, A_FLOAT, A_FLOAT, A_FLOAT, 0);
        class_addmethod(k, M(d_gimme), "g", A_GIMME, 0);
        // Needed for messages sent without a selector, which arrive as "list".
        class_addmethod(k, M(d_gimme), "list", A_GIMME, 0);
        class_addmethod(k, M(d_cant), "cant", A_CANT, 0);
        class_addmethod(k, M(d_cant), "cantw", A_CANT, 0);
        // Gives the name "cantw", whose method takes untyped arguments, a second function with
        // typed ones. Typed messages go to the wrapper.
        class_addtypedwrapper(k, M(d_wrapper), "cantw", A_LONG, 0);
        class_addmethod(k, M(d_back), "back", A_GIMMEBACK, 0);
        class_addmethod(k, M(d_int_result), "twice", A_LONG, 0);
        // 66 is a type code that dispatch does not accept, so the message is refused even though
        // the function itself is an ordinary one.
        class_addmethod(k, M(d_i), "odd", 66, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A second class that also answers "anything".
kivclass *anything_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("dtest_any", nullptr, nullptr, sizeof(DObj), nullptr, 0);
        class_addmethod(k, M(d_i), "i", A_LONG, 0);
        class_addmethod(k, M(d_gimme), "anything", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        x = object_alloc(dispatch_class());
        // A failed ASSERT in SetUp keeps the test body from running with a null object.
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override { object_free(x); }
    object *x = nullptr;
};

struct Row {
    const char *sel;
    std::vector<atom> args;
    const char *called;                 // what the method received, "" when not called
    // In the table, 1 goes with a refused message, 2 with extra arguments, where the call is still
    // made, and 3 with an argument type that dispatch does not know.
    std::vector<std::pair<long, std::string>> posts;  // (kind, text) in order
};

TEST_F(Dispatch, ConversionTable)
{
    // Numbers are converted to the declared type and cut toward zero: 3.7 becomes 3 and -3.7
    // becomes -3. A symbol in a number's place is refused, except one such as "#1", which counts
    // as 0. A missing argument is filled in only where its type has a default, and arguments
    // beyond the declared ones are dropped with a warning.
    const std::vector<Row> rows = {
        {"lf", {F(3.7), L(5)}, "lf 3 5", {}},
        {"lf", {F(-3.7), F(5.5)}, "lf -3 5.5", {}},
        {"fi", {L(2), F(9.9)}, "fi 2 9", {}},
        {"ifif", {L(1), L(2), F(3.5), F(4.25)}, "ifif 1 2 3 4.25", {}},
        // Floats an integer cannot hold follow the system's one rule
        // (atom_float_tolong), never a cast whose result is undefined.
        {"i", {F(NAN)}, "i 0", {}},
        {"i", {F(1e300)}, "i 9223372036854775807", {}},
        {"i", {F(-INFINITY)}, "i -9223372036854775808", {}},
        {"i", {S("#1")}, "i 0", {}},
        {"f", {S("#x")}, "f 0", {}},
        {"f", {L(2)}, "f 2", {}},
        {"i", {S("abc")}, "", {{1, "bad arguments for message \"i\""}}},
        {"f", {S("abc")}, "", {{1, "bad arguments for message \"f\""}}},
        {"s", {L(1)}, "", {{1, "bad arguments for message \"s\""}}},
        {"s", {S("hello")}, "s 'hello'", {}},
        {"o", {L(1)}, "", {{1, "bad arguments for message \"o\""}}},
        {"idef", {L(7)}, "idef 7 0", {}},
        {"fdef", {}, "fdef 0", {}},
        {"sdef", {}, "sdef ''", {}},
        {"ii", {L(7)}, "", {{1, "missing arguments for message \"ii\""}}},
        {"i", {}, "", {{1, "missing arguments for message \"i\""}}},
        {"i", {L(1), L(2)}, "i 1", {{2, "dtest: extra arguments for message \"i\""}}},
        {"seven", {L(1), L(2), L(3), L(4), L(5), L(6), L(7)}, "seven 1 2 3 4 5 6 7", {}},
        {"g", {L(1), F(2.5), S("z")}, "gimme g 1 2.50 z", {}},
        {"cant", {L(1)}, "",
         {{3, "unknown message argument type"}, {1, "bad arguments for message \"cant\""}}},
        {"odd", {L(1)}, "",
         {{3, "unknown message argument type"}, {1, "bad arguments for message \"odd\""}}},
        {"back", {L(1)}, "",
         {{3, "unknown message argument type"}, {1, "bad arguments for message \"back\""}}},
        {"cant", {}, "", {{1, "missing arguments for message \"cant\""}}},
        {"cantw", {L(4)}, "wrapper 4", {}},
        {"five", {F(1), F(2), F(3), F(4), F(5)}, "", {{1, "five: 139810: unknown argument combination"}}},
        {"nope", {L(1)}, "", {{1, "doesn't understand \"nope\""}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sel);
        g_calls.clear();
        // Made anew for each row, so it sees only the posts of that row.
        PostRecorder rec;
        // A copy, because the rows are const and typedmess takes a pointer to atoms that can be
        // changed.
        std::vector<atom> args = r.args;
        typedmess(x, gensym(r.sel), static_cast<short>(args.size()), args.data());
        EXPECT_EQ(g_calls, r.called);
        auto rows_posted = rec.rows();
        // Stops before the loop would index past the shorter list, and also fails when there are
        // more posts than expected.
        ASSERT_EQ(rows_posted.size(), r.posts.size());
        for (size_t i = 0; i < r.posts.size(); i++) {
            EXPECT_EQ(rows_posted[i].kind, r.posts[i].first);
            EXPECT_EQ(rows_posted[i].text, r.posts[i].second);
        }
    }
}

TEST_F(Dispatch, ObjectCodeTakesBoundSymbols)
{
    object *other = object_alloc(anything_class());
    symbol *bound = gensym("dispatch_test_bound");
    symbol *unbound = gensym("dispatch_test_unbound");
    symbol *garbage = gensym("dispatch_test_garbage");
    // All zero, so it lacks the mark of a live object. A symbol bound to it must be reported as
    // garbage and not passed to the method.
    static object not_alive = {};
    bound->thing = other;
    garbage->thing = &not_alive;

    PostRecorder rec;
    atom a = S(bound->name);
    typedmess(x, gensym("o"), 1, &a);
    EXPECT_EQ(g_calls, "o dtest_any");
    // An atom that holds the object itself gives the same result as a symbol bound to it.
    atom direct;
    atom_setobj(&direct, other);
    typedmess(x, gensym("o"), 1, &direct);
    EXPECT_EQ(g_calls, "o dtest_any; o dtest_any");

    g_calls.clear();
    a = S(unbound->name);
    typedmess(x, gensym("o"), 1, &a);
    a = S(garbage->name);
    typedmess(x, gensym("o"), 1, &a);
    EXPECT_EQ(g_calls, "");
    std::vector<std::string> expected = {
        "dispatch_test_unbound: no such object", "bad arguments for message \"o\"",
        "dispatch_test_garbage: garbage object", "bad arguments for message \"o\""};
    EXPECT_EQ(rec.texts(), expected);
    // The third post is the one about the garbage object; it has kind 3.
    EXPECT_EQ(rec.rows()[2].kind, 3);

    // Symbols outlive the test, so the bindings have to go before the object is freed and before a
    // later lookup could follow them.
    bound->thing = nullptr;
    garbage->thing = nullptr;
    object_free(other);
}

TEST_F(Dispatch, AnythingCatchesUnknownSelectorsUnlessExact)
{
    object *y = object_alloc(anything_class());
    PostRecorder rec;
    atom a = L(3);
    typedmess(y, gensym("foo"), 1, &a);
    // The method behind "anything" is told the selector that was really sent, "foo", not the name
    // it is registered under.
    EXPECT_EQ(g_calls, "gimme foo 3");
    EXPECT_TRUE(rec.rows().empty());

    // The last argument asks for an exact match, which leaves "anything" out, so the lookup fails
    // and posts its complaint.
    EXPECT_EQ(typedmess_lookup(y, gensym("foo"), 1), nullptr);
    ASSERT_EQ(rec.texts().size(), 1u);
    EXPECT_EQ(rec.texts()[0], "doesn't understand \"foo\"");
    EXPECT_EQ(rec.rows()[0].obj, y);
    object_free(y);
}

TEST_F(Dispatch, CorruptObjectIsRefusedBeforeLookup)
{
    static object dead = {};
    PostRecorder rec;
    EXPECT_EQ(typedmess(&dead, gensym("i"), 0, nullptr), nullptr);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"typedmess: i: corrupt object"});
    // getfn answers with nullfn rather than null, so its result can be called without a check.
    EXPECT_EQ(getfn(&dead, gensym("i")), M(nullfn));
    EXPECT_EQ(rec.texts().back(), "getfn (i): corrupt object");
}

TEST_F(Dispatch, TypedMessReturnsTheMethodsResult)
{
    atom a = L(21);
    EXPECT_EQ(reinterpret_cast<long>(typedmess(x, gensym("twice"), 1, &a)), 42);
}

TEST_F(Dispatch, MethodTypedWithoutSelectorSendsList)
{
    atom av[2] = {L(1), L(2)};
    // The first atom is a number, so all the atoms go to "list".
    EXPECT_EQ(object_method_typed(x, nullptr, 2, av, nullptr), 0);
    EXPECT_EQ(g_calls, "gimme list 1 2");

    g_calls.clear();
    // Here the first atom is a symbol, so it becomes the selector and only the 5 is left as an
    // argument.
    atom named[2] = {S("g"), L(5)};
    EXPECT_EQ(object_method_typed(x, nullptr, 2, named, nullptr), 0);
    EXPECT_EQ(g_calls, "gimme g 5");
}

TEST_F(Dispatch, MethodTypedResultsByCode)
{
    atom rv;
    // Given a value first, so that A_NOTHING below proves that the failed call cleared it.
    atom_setlong(&rv, 5);
    atom arg = L(1);
    EXPECT_EQ(object_method_typed(x, gensym("cant"), 1, &arg, &rv), -1);
    EXPECT_EQ(rv.type, A_NOTHING);
    // The 7 is what d_back returned and the 99 is what it stored in the atom; neither replaces the
    // other.
    EXPECT_EQ(object_method_typed(x, gensym("back"), 1, &arg, &rv), 7);
    EXPECT_EQ(atom_getlong(&rv), 99);
    // A method of this type needs a place for its result. Without one the call is refused, and the
    // log below holds only the first "back".
    EXPECT_EQ(object_method_typed(x, gensym("back"), 1, &arg, nullptr), -1);
    EXPECT_EQ(object_method_typed(x, gensym("i"), 1, &arg, nullptr), 0);
    EXPECT_EQ(g_calls, "back back 1; i 1");

    PostRecorder rec;
    EXPECT_EQ(object_method_typed(nullptr, gensym("i"), 1, &arg, nullptr), -1);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"method i called on invalid object"});
    EXPECT_EQ(rec.rows()[0].kind, 2);
}

// A count of 32768 or more, cut to 16 bits, read as negative or 0 (or
// too few atoms): the method was refused for missing arguments.
TEST_F(Dispatch, MethodTypedWithMoreAtomsThanA16BitCountTakesTheFirstOnes)
{
    // The values lie around the 16-bit limits. Cut to a signed 16-bit number, 32768 would read as
    // -32768, 40000 as -25536, 65536 as 0 and 65537 as 1, all too few for a method that takes two
    // arguments.
    for (long n : {32767L, 32768L, 40000L, 65536L, 65537L}) {
        SCOPED_TRACE(n);
        g_calls.clear();
        std::vector<atom> av(static_cast<size_t>(n), L(7));
        PostRecorder rec;
        EXPECT_EQ(object_method_typed(x, gensym("ii"), n, av.data(), nullptr), 0);
        EXPECT_EQ(g_calls, "ii 7 7");
        EXPECT_EQ(rec.texts(), std::vector<std::string>{"dtest: extra arguments for message \"ii\""});
    }
}

TEST_F(Dispatch, DirectCallsPassPointerArguments)
{
    PostRecorder rec;
    // A typed message to "cant" is refused, but a direct call hands its pointers to the method
    // without checking any types.
    void *r = object_method(x, gensym("cant"), reinterpret_cast<void *>(2), reinterpret_cast<void *>(40));
    EXPECT_EQ(reinterpret_cast<long>(r), 42);
    EXPECT_EQ(g_calls, "cant 2 40");
    // A valid kernel object without the method answers 0 and posts nothing.
    EXPECT_EQ(object_method(x, gensym("nothing_here")), nullptr);
    EXPECT_TRUE(rec.rows().empty());

    // With no selector or no object the answer is null as well, but unlike the missing method
    // above, each of these is posted.
    EXPECT_EQ(object_method(x, nullptr), nullptr);
    EXPECT_EQ(object_method(nullptr, gensym("cant")), nullptr);
    std::vector<std::string> expected = {"trying to call NULL method",
                                         "method cant called on invalid object"};
    EXPECT_EQ(rec.texts(), expected);
}

// A delegate that led back to the object (itself, or round a ring of
// references) sent the direct call round for ever.
TEST_F(Dispatch, DirectCallsThroughADelegateRingAnswerNothing)
{
    // Both start without a target, and the loop below sets ref by hand to build each ring.
    object_reference *first = object_reference_new(nullptr);
    object_reference *second = object_reference_new(nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    struct Case {
        const char *ring;
        object *next_of_first, *next_of_second;
    } cases[] = {
        {"a reference to itself", &first->ob, nullptr},
        {"two references to each other", &second->ob, &first->ob},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ring);
        first->ref = c.next_of_first;
        second->ref = c.next_of_second;
        // The selector has to be one that no object in the ring handles, otherwise the search
        // would end before going round.
        EXPECT_EQ(object_method(first, gensym("nothing_here")), nullptr);
    }
    // A chain that ends at an object still reaches its method.
    first->ref = &second->ob;
    // The chain is now first, second, x, and the method of x returns 1 + 2 = 3.
    second->ref = x;
    void *r = object_method(first, gensym("cant"), reinterpret_cast<void *>(1), reinterpret_cast<void *>(2));
    EXPECT_EQ(reinterpret_cast<long>(r), 3);
    EXPECT_EQ(g_calls, "cant 1 2");
    // Only the references are freed here; x still belongs to the fixture and is freed in TearDown.
    freeobject(second);
    freeobject(first);
}

TEST_F(Dispatch, DirectCallOfGetvalueofFallsBackToTheDefault)
{
    long ac = 0;
    atom *av = nullptr;
    // The class defines no "getvalueof", yet the call answers: the default makes an array with one
    // symbol, built from the class name, which the caller has to free.
    object_method(x, gensym("getvalueof"), &ac, &av);
    ASSERT_EQ(ac, 1);
    EXPECT_STREQ(atom_getsym(av)->name, "object (dtest)");
    sysmem_freeptr(av);
}

TEST_F(Dispatch, LookupsAnswerPerTheirContract)
{
    symbol *i = gensym("i");
    symbol *none = gensym("not_a_method");
    EXPECT_EQ(zgetfn(x, i), M(d_i));
    EXPECT_EQ(zgetfn(x, none), nullptr);
    // The lookups report a missing method differently: zgetfn and object_mess give null, while
    // egetfn gives a function that can be called. Replacing one with another changes what a caller
    // has to check.
    EXPECT_EQ(egetfn(x, none), M(nullfn));
    EXPECT_EQ(getml(x, i)->fn, M(d_i));
    EXPECT_EQ(object_mess(x, gensym("free")), mess_freemethod);
    EXPECT_EQ(object_mess(nullptr, i), mess_nonmethod);
    EXPECT_EQ(object_mess(x, none), nullptr);
    EXPECT_EQ(class_method(dispatch_class(), none), M(method_false));

    // Created only now, so the single expected text is the one posted by getfn.
    PostRecorder rec;
    EXPECT_EQ(getfn(x, none), M(nullfn));
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"doesn't understand \"not_a_method\""});
}

// ---- the object maker ----

struct Made {
    object ob;
    long a;
    double b;
};

// Declared ahead because made_new needs the class to allocate from, and the class needs made_new
// as its constructor.
kivclass *made_class();

void *made_new(ptr_int a, double b)
{
    auto *m = reinterpret_cast<Made *>(object_alloc(made_class()));
    m->a = a;
    m->b = b;
    return m;
}

kivclass *made_class()
{
    static kivclass *c = [] {
        // The second argument has a default, so the constructor can be called with one atom or
        // two.
        kivclass *k = class_new("dtest_made", M(made_new), nullptr, sizeof(Made), nullptr, A_LONG, A_DEFFLOAT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST(DispatchMaker, ConstructorCallsGoThroughTheMakerAndLeaveTheNewestObject)
{
    kivclass *c = made_class();
    // Emptied first, so that the check below can only be met by the object made in this test.
    g_kiv_newest = nullptr;
    atom a[2] = {L(4), F(2.5)};
    // The constructor is called like a method, with the maker as the object and the class name as
    // the message name.
    auto *m = static_cast<Made *>(typedmess_fun(g_kiv_qnewobj, &c->constructor, c->name, 2, a));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->a, 4);
    EXPECT_EQ(m->b, 2.5);
    EXPECT_EQ(g_kiv_newest, &m->ob);

    // Another thread's construction leaves the slot alone.
    Made *other = nullptr;
    // The count is 1, so only the 4 is passed on, and b gets its default of 0.0.
    std::thread t([&] { other = static_cast<Made *>(typedmess_fun(g_kiv_qnewobj, &c->constructor, c->name, 1, a)); });
    // Joining before other is read makes sure that the thread has finished writing it.
    t.join();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->a, 4);
    EXPECT_EQ(other->b, 0.0);
    EXPECT_EQ(g_kiv_newest, &m->ob);

    // Freeing another object leaves the slot; freeing the newest empties
    // it, so an object made later at the same address is not taken for it.
    object_free(other);
    EXPECT_EQ(g_kiv_newest, &m->ob);
    object_free(m);
    EXPECT_EQ(g_kiv_newest, nullptr);
}

// A box typed with more arguments than its class takes ("b -5 7") was
// warned about under the maker's own class, "#N", which names nothing the
// user wrote.
TEST(DispatchMaker, ExtraConstructorArgumentsAreWarnedUnderTheClassBeingMade)
{
    kivclass *c = made_class();
    // The class takes two arguments, so the 9 is the extra one.
    atom a[3] = {L(-5), F(7), L(9)};
    PostRecorder rec;
    object *m = static_cast<object *>(typedmess_fun(g_kiv_qnewobj, &c->constructor, c->name, 3, a));
    ASSERT_NE(m, nullptr);
    // The class name stands here twice: once as the source of the warning and once as the name of
    // the message.
    EXPECT_EQ(rec.texts(),
              std::vector<std::string>{"dtest_made: extra arguments for message \"dtest_made\""});
    // Kind 2 is a warning: the object was made all the same and has to be freed.
    EXPECT_EQ(rec.rows()[0].kind, 2);
    object_free(m);
}

} // namespace
