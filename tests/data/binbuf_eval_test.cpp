/*
 * Evaluates binbufs and plain atom arrays and checks which messages reach which receivers. A test
 * fills a buffer from text or atoms, or builds an array, evaluates it, and compares the lines that
 * recorder objects append to g_log with the expected ones. Complaints are read from posts_ and
 * alerts from g_alerts. The logs are globals shared between tests, so the fixture empties them and
 * binds new receivers to r1 and r2 before a test, then unbinds these before freeing them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/kernel_fixture.h"
#include "support/atoms.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"

using namespace kivtest::atoms;

namespace {

using kiv::as_method;

// A receiver that records every message it gets as "<name>: <selector>
// <atoms>" and answers itself.
struct Recorder {
    object ob;
    const char *name;
};

std::vector<std::string> g_log;
// Armed by a test for one message: rec_log clears this buffer once, in the middle of its
// evaluation, then disarms itself.
binbuf *g_clear_on_message = nullptr;

std::string atom_text(const atom &a)
{
    char buf[64];
    switch (a.type) {
    case A_LONG:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.value.integer));
        return buf;
    case A_FLOAT:
        std::snprintf(buf, sizeof buf, "%g", a.value.real);
        // The suffix keeps 0.0 apart from the integer 0: one reads 0f, the other 0.
        return std::string(buf) + "f";
    case A_SYM:
        return a.value.sym->name;
    case A_OBJ:
        return "<obj>";
    default:
        return "?";
    }
}

void *rec_log(Recorder *x, symbol *s, long ac, atom *av)
{
    std::string line = std::string(x->name) + ": " + s->name;
    for (long i = 0; i < ac; ++i)
        line += " " + atom_text(av[i]);
    g_log.push_back(line);
    if (g_clear_on_message) {
        binbuf_clear(g_clear_on_message);
        g_clear_on_message = nullptr;
    }
    return x;
}
void *rec_int(Recorder *x, atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    return rec_log(x, gensym("int"), 1, &a);
}
void *rec_float(Recorder *x, double v)
{
    atom a;
    atom_setfloat(&a, v);
    return rec_log(x, gensym("float"), 1, &a);
}
void *rec_bang(Recorder *x)
{
    return rec_log(x, gensym("bang"), 0, nullptr);
}

// "die": logged, then the receiver unbinds its name and frees itself, as a
// receiving object that a message closes would.
void *rec_die(Recorder *x)
{
    // Logging and the name lookup read x, so they come before the free. The symbol is cleared only
    // if it still names this object, which leaves alone a symbol that is unbound or bound to
    // another receiver.
    rec_log(x, gensym("die"), 0, nullptr);
    symbol *name = gensym(x->name);
    if (name->thing == &x->ob)
        name->thing = nullptr;
    freeobject(&x->ob);
    return nullptr;
}

kivclass *recorder_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("binbuf_eval_recorder", nullptr, nullptr, sizeof(Recorder), nullptr, 0);
        class_addmethod(k, as_method(rec_int), "int", A_LONG, 0);
        class_addmethod(k, as_method(rec_float), "float", A_FLOAT, 0);
        class_addmethod(k, as_method(rec_bang), "bang", 0);
        class_addmethod(k, as_method(rec_die), "die", 0);
        class_addmethod(k, as_method(rec_log), "list", A_GIMME, 0);
        class_addmethod(k, as_method(rec_log), "anything", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

atom DOLLSYM(const char *t)
{
    atom a;
    a.type = A_DOLLSYM;
    a.value.sym = gensym(t);
    return a;
}

std::vector<std::string> g_alerts;

class Eval : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.clear();
        g_alerts.clear();
        r1_ = make("r1");
        r2_ = make("r2");
        gensym("r1")->thing = r1_;
        gensym("r2")->thing = r2_;
        b_ = binbuf_new();
        g_kiv_hooks.ouchstring = [](const char *text) { g_alerts.push_back(text); };
    }
    void TearDown() override
    {
        gensym("r1")->thing = nullptr;
        gensym("r2")->thing = nullptr;
        freeobject(b_);
        freeobject(r1_);
        freeobject(r2_);
        g_clear_on_message = nullptr;
    }

    static object *make(const char *name)
    {
        auto *x = reinterpret_cast<Recorder *>(object_alloc(recorder_class()));
        x->name = name;
        return &x->ob;
    }

    void put(std::vector<atom> atoms)
    {
        for (atom &a : atoms)
            binbuf_insq(b_, 1, &a, 1, 0);
    }

    // Replaces what the buffer held, which is why a test may call it twice without a clear. The
    // parser gets a writable copy and a separate pointer it may move.
    void text(const char *t)
    {
        std::string copy = t;
        char *p = copy.data();
        ASSERT_EQ(binbuf_text(b_, &p, static_cast<long>(copy.size())), 0);
    }

    kivtest::PostRecorder posts_;
    object *r1_ = nullptr;
    object *r2_ = nullptr;
    binbuf *b_ = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(Eval, MessagesGoToTheBoundReceivers)
{
    text("r1 5, bang; r2 foo 1");
    void *result = binbuf_eval(b_, 0, nullptr, nullptr);
    EXPECT_EQ(g_log, (Log{"r1: int 5", "r1: bang", "r2: foo 1"}));
    EXPECT_EQ(result, r2_);
    EXPECT_TRUE(posts_.texts().empty());
}

TEST_F(Eval, NumbersChooseTheirSelector)
{
    // A lone number becomes int or float by its type; a number with more atoms after it becomes
    // list. The choice is made anew after each comma.
    text("r1 1.5, 1.5 2, 3 4 x, 7");
    binbuf_make(b_, 0, nullptr, nullptr);
    EXPECT_EQ(g_log, (Log{"r1: float 1.5f", "r1: list 1.5f 2", "r1: list 3 4 x", "r1: int 7"}));
}

TEST_F(Eval, AGivenReceiverGetsTheFirstMessageWithoutAName)
{
    // With a receiver given, set is a selector and not a name. The comma keeps r1, the semicolon
    // drops it, so r2 has to be named.
    text("set 3, bang; r2 bang");
    binbuf_make(b_, 0, nullptr, r1_);
    EXPECT_EQ(g_log, (Log{"r1: set 3", "r1: bang", "r2: bang"}));
}

TEST_F(Eval, DollarArgumentsInAndOutOfRange)
{
    // Element 0 is the load number, then the two arguments.
    atom args[] = {L(1000), L(5), S("six")};
    // The count 2 leaves out element 0. $1 gives 5, $2 gives six and $2-x gives six-x. $3 and $0
    // stay as text, and $3-y becomes 3-y without its dollar: three posts.
    text("r1 $1 $2 $3 $0, $2-x $3-y");
    binbuf_make(b_, 2, args, nullptr);
    EXPECT_EQ(g_log, (Log{"r1: list 5 six $3 $0", "r1: six-x 3-y"}));
    EXPECT_EQ(posts_.texts(), (Log{"\"$\" variable out of range", "\"$\" variable out of range",
                                   "\"$\" variable out of range"}));
}

TEST_F(Eval, DollarSymbolZeroSeesTheLoadNumber)
{
    text("r1 $0-x");
    binbuf_eval(b_, 0, nullptr, nullptr);
    binbuf_eval(b_, 0, nullptr, nullptr);
    ASSERT_EQ(g_log.size(), 2u);
    // Every evaluation draws a new load number.
    const long first = std::atol(g_log[0].c_str() + 4);
    const long second = std::atol(g_log[1].c_str() + 4);
    // Other evaluations in the process may have drawn numbers before, so the first one has just a
    // lower bound.
    EXPECT_GE(first, LOADCOUNTER_FIRST);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(g_log[0], "r1: " + std::to_string(first) + "-x");
}

TEST_F(Eval, ArgpadGivesNineArgumentsPaddedWithZero)
{
    // No load number here: binbuf_eval takes these from $1 on, unlike binbuf_make. $2 names the
    // receiver r2, $1 gives 7, $9 falls on the zero padding, and $10 lies past nine and stays as
    // text.
    atom given[] = {L(7), S("r2")};
    // $10 cannot be typed (it reads as the dollar symbol "10"); a legacy
    // binary file can hold it.
    put({T(A_DOLLAR, 2), T(A_DOLLAR, 1), T(A_DOLLAR, 9), T(A_DOLLAR, 10)});
    binbuf_eval(b_, 2, given, nullptr);
    EXPECT_EQ(g_log, (Log{"r2: list 7 0 $10"}));
    EXPECT_EQ(posts_.texts(), (Log{"\"$\" variable out of range"}));
}

TEST_F(Eval, ReceiversNamedByArguments)
{
    atom args[] = {L(0), S("r2"), L(4)};
    // $1 resolves to r2; $2 is the number 4; $3 lies beyond the count; $1-zz becomes r2-zz, which
    // is bound to nothing. A failure costs its own message and one post, so r1 e still arrives.
    text("$1 a; $2 b; $3 c; $1-zz d; r1 e");
    binbuf_make(b_, 2, args, nullptr);
    EXPECT_EQ(g_log, (Log{"r2: a", "r1: e"}));
    EXPECT_EQ(posts_.texts(), (Log{"$2: not a symbol", "$3: argument out of range",
                                   "r2-zz: no such object"}));
}

TEST_F(Eval, AnUnboundReceiverSkipsToTheNextSeparator)
{
    text("nosuch 1 2, r1 3; 5 x; r2 ok");
    binbuf_make(b_, 0, nullptr, nullptr);
    // After the comma there is still no receiver: r1 is named again.
    EXPECT_EQ(g_log, (Log{"r1: int 3", "r2: ok"}));
    EXPECT_EQ(posts_.texts(), (Log{"nosuch: no such object", "5: not a symbol"}));
}

TEST_F(Eval, BadAtomsAbandonTheirMessage)
{
    atom obj;
    atom_setobj(&obj, r2_);
    // The object spoils r1 a up to the semicolon, then r1 b up to the comma. The comma keeps the
    // receiver, so c still reaches r1.
    put({S("r1"), S("a"), obj, T(A_SEMI), S("r1"), obj, S("b"), T(A_COMMA), S("c")});
    binbuf_make(b_, 0, nullptr, nullptr);
    EXPECT_EQ(g_log, (Log{"r1: c"}));
    EXPECT_EQ(posts_.texts(), (Log{"binbuf_eval_recorder: bad argument", "binbuf_eval_recorder: bad argument"}));
}

TEST_F(Eval, AMessageLongerThanTheStackShowsTheAlert)
{
    std::vector<atom> atoms = {S("r1")};
    atoms.insert(atoms.end(), 5000, L(1));
    atoms.push_back(T(A_SEMI));
    atoms.push_back(S("r2"));
    atoms.push_back(S("after"));
    put(atoms);
    binbuf_eval(b_, 0, nullptr, nullptr);
    EXPECT_EQ(g_alerts, (Log{"Message stack overflow"}));
    EXPECT_EQ(g_log, (Log{"r2: after"}));
    // Sized to the buffer, the stack holds it.
    g_alerts.clear();
    g_log.clear();
    binbuf_eval_dynamic(b_, 0, nullptr, nullptr, 0);
    EXPECT_TRUE(g_alerts.empty());
    ASSERT_EQ(g_log.size(), 2u);
    // Each atom adds a space and the digit 1, so a line with no atom lost has 8 + 5000 * 2 = 10008
    // characters.
    EXPECT_EQ(g_log[0].size(), std::string("r1: list").size() + 5000 * 2);
}

TEST_F(Eval, AReceiverMayClearTheBufferBeingEvaluated)
{
    text("r1 a; r1 b; r2 c");
    // r1 a empties the buffer, yet b and c still arrive: the evaluation must not depend on the
    // buffer's live contents.
    g_clear_on_message = b_;
    binbuf_make(b_, 0, nullptr, nullptr);
    EXPECT_EQ(g_log, (Log{"r1: a", "r1: b", "r2: c"}));
    EXPECT_EQ(b_->count, 0);
}

// The messages after a comma go to the same receiver; when the message
// before the comma freed it, they must not reach the freed object.
TEST_F(Eval, AReceiverFreedByItsMessageGetsNothingMoreAfterTheComma)
{
    const std::vector<atom> atoms = {S("r3"),   S("die"), T(A_COMMA), S("bang"), T(A_COMMA),
                                     L(5),      T(A_SEMI), S("r1"),   S("bang")};
    for (bool array : {false, true}) {
        SCOPED_TRACE(array ? "aeval" : "binbuf_make");
        g_log.clear();
        gensym("r3")->thing = make("r3");
        std::vector<atom> copy = atoms;
        if (array) {
            aeval(static_cast<long>(copy.size()), copy.data(), 0, nullptr, nullptr);
        } else {
            binbuf_clear(b_);
            put(copy);
            binbuf_make(b_, 0, nullptr, nullptr);
        }
        EXPECT_EQ(g_log, (Log{"r3: die", "r1: bang"}));
    }
    // A receiver given by the caller is watched the same way.
    g_log.clear();
    text("die, bang; r1 bang");
    // This receiver is bound to no symbol and is freed by its own die, so TearDown has nothing to
    // release for it.
    binbuf_make(b_, 0, nullptr, make("given"));
    EXPECT_EQ(g_log, (Log{"given: die", "r1: bang"}));
}

TEST_F(Eval, AevalUsesItsOwnTextsAndPlaceholders)
{
    atom args[] = {L(0), L(5)};
    atom obj;
    atom_setobj(&obj, r2_);
    // With one argument, #i1 gives 0 and #f2 gives 0f, while #x1 stays as it is. $3 and the dollar
    // symbol 4-q are out of range and go out as text. After the semicolon $1 is the number 5,
    // which cannot name a receiver.
    atom list[] = {S("r1"), S("#i1"), S("#f2"), S("#x1"), T(A_DOLLAR, 3), DOLLSYM("4-q"),
                   T(A_COMMA), S("bad"), obj, T(A_SEMI), T(A_DOLLAR, 1), S("z")};
    void *result = aeval(12, list, 1, args, nullptr);
    EXPECT_EQ(g_log, (Log{"r1: list 0 0f #x1 $3 4-q"}));
    EXPECT_EQ(result, r1_);
    EXPECT_EQ(posts_.texts(), (Log{"\"$\" variable out of range (3)", "\"$\" symbol variable out of range",
                                   "bad argument (4)", "$1: not a symbol"}));
}

TEST_F(Eval, AnAtomOfTypeZeroEndsAMessageInAnArray)
{
    // The receiver survives the zero atom as it does a comma: b is read as a selector for r1.
    atom list[] = {S("r1"), S("a"), T(A_NOTHING), S("b")};
    aeval(4, list, 0, nullptr, nullptr);
    EXPECT_EQ(g_log, (Log{"r1: a", "r1: b"}));
}

TEST_F(Eval, BadlyFormedMessages)
{
    atom args[] = {L(0), L(0)};
    // The object arrives through $1 and lands where the selector belongs, which is reported
    // differently from an object written directly in the list.
    atom_setobj(&args[1], r2_);
    atom list[] = {S("r1"), T(A_DOLLAR, 1), S("x")};
    aeval(3, list, 1, args, nullptr);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(posts_.texts(), (Log{"badly formed message"}));
}

TEST_F(Eval, LoadevalHandsTablesToTheHookAndReturnsOnlyNewObjects)
{
    static std::vector<int64_t> table;
    g_kiv_hooks.tabfromhandle = [](char **h, long n) -> void * {
        table.assign(n, 0);
        std::memcpy(table.data(), *h, static_cast<size_t>(n) * 8);
        // A marker that is compared and not dereferenced; it shows that the hook's answer is
        // passed through.
        return reinterpret_cast<void *>(0x1234);
    };
    text("table 1 2 3");
    EXPECT_EQ(binbuf_loadeval(b_, 0, nullptr, nullptr), reinterpret_cast<void *>(0x1234));
    EXPECT_EQ(table, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_TRUE(g_log.empty());

    text("r1 bang");
    EXPECT_EQ(binbuf_loadeval(b_, 0, nullptr, nullptr), nullptr); // r1 is not the newest object
    EXPECT_EQ(g_log, (Log{"r1: bang"}));
}

} // namespace
