// The number boxes: int, float, abs, accum, random, change, bag, swap and
// fswap, driven through their inlets and read from their outlets.
#include "objects_fixture.h"

#include <cmath>
#include <limits>

using namespace kivtest::atoms;
using objtest::Case;
using objtest::Msg;

namespace {

// Adds one helper for objects that the base fixture did not make by name, such as the swap, fswap
// and float boxes below.
class Numbers : public objtest::Objects {
protected:
    // Runs messages into an object made elsewhere (the maker's constructors).
    objtest::Log drive(object *x, const std::vector<Msg> &msgs)
    {
        // Empties the log first, so the rows returned at the end come from these messages alone
        // and not from the object's creation.
        take();
        for (const Msg &m : msgs)
            deliver(x, m);
        return take();
    }
};

// These builders pack a selector, its atoms and an inlet number into a Msg. deliver reads the
// first atom as an integer for "int" and as a real for "float", so the selector and the atom type
// have to agree, as they do here.
Msg I(atom_long v, long inlet = 0)
{
    return {"int", {L(v)}, inlet};
}
Msg Fm(double v, long inlet = 0)
{
    return {"float", {F(v)}, inlet};
}
Msg B()
{
    return {"bang", {}, 0};
}
Msg Sel(const char *s, std::vector<atom> av = {})
{
    return {s, av, 0};
}

// Sent to change to check that a NaN between two equal values produces no output and does not make
// the second one count as a change.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Each row holds a box name, its arguments, the messages sent and the complete expected log. A log
// row such as "o0 int 3" means that outlet 0 sent the int 3; values that are stored without output
// leave no row.
TEST_F(Numbers, EdgeCases)
{
    // The first accum row shows that the total keeps its fraction and only the output is rounded:
    // 1 * 0.5 = 0.5 goes out as 1, then 0.5 * 0.5 = 0.25 goes out as 0. Had the rounded 1 been
    // stored, the second bang would give 1 again. In the abs rows, 16777217 is 2^24 + 1, which
    // single precision rounds to 16777216, and INT64_MIN comes back unchanged because its
    // magnitude does not fit in 64 signed bits.
    run({
        // accum: halves away from zero; the right inlet multiplies.
        {"accum", {L(1)}, {Fm(0.5, 2), B(), Fm(0.5, 2), B()}, {"o0 int 1", "o0 int 0"}},
        {"accum", {}, {Fm(2.5), Fm(-2.5), I(4)}, {"o0 int 3", "o0 int -3", "o0 int 4"}},
        {"accum", {L(1)}, {I(2, 1), I(3, 1), B()}, {"o0 int 6"}},
        {"accum", {F(1.5)}, {Fm(1.0, 1), B(), Fm(2.0, 2), B()}, {"o0 float 2.5", "o0 float 5"}},
        {"accum", {L(5)}, {Sel("set"), B(), Sel("set", {F(2.7)}), B()}, {"o0 int 0", "o0 int 2"}},
        {"accum", {F(5.0)}, {Sel("set", {F(2.7)}), B()}, {"o0 float 2.7000000000000002"}},
        // bag: integers remove until the add mode is set; no duplicates by default.
        {"bag",
         {},
         {I(3), B(), I(1, 1), I(3), I(3), I(4), B(), Sel("cut"), Sel("length")},
         {"o0 int 4", "o0 int 3", "o0 int 3", "o0 int 1"}},
        {"bag",
         {S("dup")},
         {I(1, 1), I(3), I(3), Sel("length"), I(0, 1), I(3), Sel("length")},
         {"o0 int 2", "o0 int 1"}},
        {"bag",
         {},
         {Sel("cut"), I(1, 1), Fm(2.9), B(), Sel("clear"), Sel("length")},
         {"o0 int 2", "o0 int 0"}},
        // change: the transition goes out before the value.
        {"change",
         {L(0)},
         {I(0), I(5), I(5), I(0)},
         {"o1 int 1", "o0 int 5", "o2 int 1", "o0 int 0"}},
        {"change", {S("+")}, {I(1), I(3), I(2)}, {"o1 int 1", "o0 int 1", "o0 int 1"}},
        {"change", {L(5), S("-")}, {I(7), I(2)}, {"o0 int -1"}},
        {"change", {}, {Fm(0.7), Fm(1.2)}, {"o1 int 1", "o0 int 1"}},
        {"change", {F(0.0)}, {Fm(0.5), Fm(kNan), Fm(0.5)}, {"o1 int 1", "o0 float 0.5"}},
        {"change", {}, {Sel("set", {L(4)}), I(4), Sel("mode", {S("+")}), I(3), I(9)}, {"o0 int 1"}},
        // abs: a zero of either sign comes out as +0.0; single precision in float mode.
        {"abs",
         {F(0.0)},
         {Fm(-0.0), I(-3), I(16777217)},
         {"o0 float 0", "o0 float 3", "o0 float 16777216"}},
        {"abs",
         {},
         {I(-3), Fm(-2.9), I(INT64_MIN)},
         {"o0 int 3", "o0 int 2", "o0 int " + std::to_string(INT64_MIN)}},
        // int: truncates; set and the right inlet store silently.
        {"int",
         {},
         {Fm(3.9), Sel("set", {L(5)}), B(), I(8, 1), B()},
         {"o0 int 3", "o0 int 5", "o0 int 8"}},
        {"i", {L(2)}, {B(), Fm(-1e300)}, {"o0 int 2", "o0 int " + std::to_string(INT64_MIN)}},
    });
}

// Comparing log text is enough to tell the zeros apart: the recorder prints with %.17g, which
// would write a negative zero as "-0", whereas a numeric comparison would treat both as equal.
TEST_F(Numbers, SignedZeroIsPositiveOutOfAbs)
{
    object *x = made("abs", {F(0.0)});
    ASSERT_NE(x, nullptr);
    send_float(x, -0.0);
    EXPECT_EQ(take(), objtest::Log{"o0 float 0"});
}

TEST_F(Numbers, AccumRefusesASymbolArgument)
{
    // Has to exist before the object is created, since the message is posted during creation.
    kivtest::PostRecorder rec;
    EXPECT_EQ(make("accum", {S("x")}), nullptr);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"accum: bad input arg"});
}

TEST_F(Numbers, RandomRangesAndSeeds)
{
    object *one = made("random", {L(1)});
    ASSERT_NE(one, nullptr);
    for (int k = 0; k < 50; k++)
        send_bang(one);
    // With a range of 1 the only value below the range is 0, so fifty bangs must give fifty
    // identical rows.
    EXPECT_EQ(take(), objtest::Log(50, "o0 int 0"));

    // Because take empties the log, each call returns just its own n draws, and two sequences can
    // be compared directly.
    auto draw = [&](object *x, int n) {
        for (int k = 0; k < n; k++)
            send_bang(x);
        return take();
    };
    for (atom_long range : {atom_long(100), atom_long(100000)}) {
        // The second argument is the seed. Seeding again with 7 further down has to restart
        // exactly the sequence drawn here.
        object *x = made("random", {L(range), L(7)});
        ASSERT_NE(x, nullptr);
        objtest::Log first = draw(x, 20);
        for (const std::string &row : first) {
            // Skips the seven characters of "o0 int ", so "o0 int 42" is read as 42.
            long v = std::stol(row.substr(std::string("o0 int ").size()));
            EXPECT_GE(v, 0);
            EXPECT_LT(v, range);
        }
        send(x, "seed", {L(7)});
        EXPECT_EQ(draw(x, 20), first) << range;
        // The sign of a seed does not count: -7 has to give the same twenty values as 7.
        send(x, "seed", {L(-7)});
        EXPECT_EQ(draw(x, 20), first) << range;
        send(x, "seed", {L(8)});
        EXPECT_NE(draw(x, 20), first) << range;
    }

    // Ranges below 1 are 1, above 32 bits the 32-bit maximum.
    object *wide = made("random", {L(int64_t(1) << 40)});
    ASSERT_NE(wide, nullptr);
    // The limited range never appears in the output, so it is read from the object's struct. Here
    // 2^40 is cut to the maximum at creation; the sends to inlet 1 below check the same limits at
    // run time.
    EXPECT_EQ(reinterpret_cast<randomobj *>(wide)->range, RANDOM_RANGE_MAX);
    send_int(wide, 0, 1);
    EXPECT_EQ(reinterpret_cast<randomobj *>(wide)->range, 1);
    send_int(wide, INT64_MAX, 1);
    EXPECT_EQ(reinterpret_cast<randomobj *>(wide)->range, RANDOM_RANGE_MAX);
    send_int(wide, INT64_MIN, 1);
    EXPECT_EQ(reinterpret_cast<randomobj *>(wide)->range, 1);
    // Two objects seeded from the clock do not repeat each other.
    object *a = made("random", {L(1000000)});
    object *b = made("random", {L(1000000)});
    EXPECT_NE(draw(a, 10), draw(b, 10));
    // The most negative seed has an absolute value in 32 bits.
    send(a, "seed", {L(INT32_MIN)});
    // The absolute value is 2147483648, one more than a signed 32-bit integer can hold. Only the
    // number of draws is checked, not their values.
    EXPECT_EQ(draw(a, 3).size(), 3u);
}

TEST_F(Numbers, SwapAndFswap)
{
    // swap is built through its maker function, so keep registers it for teardown and watch
    // attaches the recorders. The temporary vector lives until the end of the full expression,
    // which keeps the argument pointer valid during the call.
    object *x = watch(keep(swap_new(gensym("swap"), 1, std::vector<atom>{F(2.5)}.data())));
    ASSERT_NE(x, nullptr);
    // Output runs right to left: the incoming 3 leaves outlet 1 before the stored 2.5 leaves
    // outlet 0. The float argument makes outlet 0 send floats.
    EXPECT_EQ(drive(x, {I(3)}), (objtest::Log{"o1 int 3", "o0 float 2.5"}));
    // The 4.5 for inlet 1 replaces the stored value silently. Then -1.9 is truncated to -1 for
    // outlet 1, and the bang repeats both values.
    EXPECT_EQ(drive(x, {Fm(4.5, 1), Fm(-1.9), B()}),
              (objtest::Log{"o1 int -1", "o0 float 4.5", "o1 int -1", "o0 float 4.5"}));

    object *f = watch(keep(fswap_new(gensym("fswap"), 0, nullptr)));
    ASSERT_NE(f, nullptr);
    // In fswap the types are the other way round: without arguments outlet 1 sends a float and
    // outlet 0 an int.
    EXPECT_EQ(drive(f, {I(2, 1), I(3)}), (objtest::Log{"o1 float 3", "o0 int 2"}));

    kivtest::PostRecorder rec;
    object *many = keep(swap_new(gensym("swap"), 2, std::vector<atom>{L(1), L(2)}.data()));
    // Surplus arguments are reported, but the object is still created.
    EXPECT_NE(many, nullptr);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"swap: too many arguments"});
    EXPECT_EQ(assist(many, 1, 0), " Sets Value for Right Outlet, Causes Output");
    EXPECT_EQ(assist(many, 2, 1), " Value From Left Inlet");
}

// A receiver of the first of several outputs that frees the object (a cord
// into something that deletes the box): the object reads nothing of itself
// for the outputs that would have followed.
TEST_F(Numbers, AnObjectFreedByItsFirstOutputSendsNoMore)
{
    // The number after the arguments is the outlet that gets the freeing receiver, chosen to be
    // the one that fires first. For change at 0, an input of 5 sends the transition from outlet 1,
    // so the value from outlet 0 must not follow. The bag holds two numbers and is freed by the
    // first. A lone "freed" row proves that nothing came after it.
    run_freed({
        {"change", {L(0)}, 1, {I(5)}, {"freed"}},
        {"change", {L(5)}, 2, {I(0)}, {"freed"}},
        {"change", {F(0.0)}, 1, {Fm(0.5)}, {"freed"}},
        {"bag", {}, 0, {Sel("in1", {L(1)}), I(1), I(2), B()}, {"freed"}},
        {"swap", {}, 1, {I(3)}, {"freed"}, swap_new},
        {"fswap", {F(1.5)}, 1, {B()}, {"freed"}, fswap_new},
    });
}

TEST_F(Numbers, FloatBoxAndSend)
{
    object *x = watch(keep(real_new(1.5)));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(drive(x, {B(), I(2), Fm(0.25, 1), B()}),
              (objtest::Log{"o0 float 1.5", "o0 float 2", "o0 float 0.25"}));
    // A second float box reuses the class the first one built.
    object *y = keep(real_new(0.0));
    EXPECT_EQ(object_class(x), object_class(y));

    symbol *name = gensym("objects_test_target");
    object *target = keep(objtest::recorder("t"));
    // Binding the recorder to the symbol lets "send" find it by name.
    name->thing = target;
    // The float box passes an integer through single precision, hence 16777216, while a float atom
    // such as 0.1 arrives with its full double value.
    send(x, "send", {S("objects_test_target"), L(16777217)});
    send(x, "send", {S("objects_test_target"), F(0.1)});
    object *n = made("int", {L(4)});
    // With a name and no value, the int box sends its stored 4; a value after the name is sent
    // instead of it.
    send(n, "send", {S("objects_test_target")});
    send(n, "send", {S("objects_test_target"), L(9)});
    EXPECT_EQ(take(), (objtest::Log{"t float 16777216", "t float 0.10000000000000001", "t int 4",
                                    "t int 9"}));
    // The target is freed in teardown, and the symbol outlives it, so the binding has to be
    // removed or it would point to a freed object.
    name->thing = nullptr;

    kivtest::PostRecorder rec;
    // A number where the name belongs posts the error. The second send names a symbol with nothing
    // bound to it and posts nothing, so just one text is expected.
    send(n, "send", {L(3)});
    send(n, "send", {S("objects_test_nobody")});
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"missing or incorrect arguments to send"});
    EXPECT_TRUE(take().empty());
}

TEST_F(Numbers, BagSendsToANamedObject)
{
    object *x = made("bag", {});
    // A nonzero value in the right inlet selects adding; without it the 5 and 6 would be treated
    // as removals.
    send_int(x, 1, 1);
    send_int(x, 5);
    send_int(x, 6);
    symbol *name = gensym("objects_test_bagtarget");
    name->thing = keep(objtest::recorder("t"));
    take();
    // A name alone sends the contents as a bang would, newest first (6, then 5). A message after
    // the name sends its result there instead, here the length 2.
    send(x, "send", {S("objects_test_bagtarget")});
    send(x, "send", {S("objects_test_bagtarget"), S("length")});
    name->thing = nullptr;
    EXPECT_EQ(take(), (objtest::Log{"t int 6", "t int 5", "t int 2"}));
}

TEST_F(Numbers, AssistTexts)
{
    object *a = make("accum", {});
    // The second argument selects the side, 1 for inlets and 2 for outlets, and the third is the
    // index counted from 0.
    EXPECT_EQ(assist(a, 1, 0), " int Sets and Outputs Value, bang Outputs Value");
    EXPECT_EQ(assist(a, 1, 2), " Multiplies Current Value by Input");
    EXPECT_EQ(assist(a, 2, 0), " Accumulator Output");
    object *c = make("change", {});
    EXPECT_EQ(assist(c, 2, 2), " 1 for Logical Transition from Non-Zero to 0");
    object *i = make("int", {});
    EXPECT_EQ(assist(i, 1, 1), " Set Value Without Output");
    object *r = make("random", {});
    EXPECT_EQ(assist(r, 1, 1), " Set the Random Number Range");
    object *b = make("abs", {});
    EXPECT_EQ(assist(b, 1, 0), " Input for Absolute Value");
}

} // namespace
