// The operator boxes: the edge cases of each operator, the arithmetic rule
// (wrapping, division by 0 and by -1, float to integer), and how the boxes
// are made and described.
#include "objects_fixture.h"

#include "kernel/sched.h"

#include <cmath>
#include <cstdint>
#include <limits>

using namespace kivtest::atoms;
using objtest::Case;
using objtest::Msg;

namespace {

class Operators : public objtest::Objects {};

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

constexpr atom_long kMax = INT64_MAX;
constexpr atom_long kMin = INT64_MIN;
const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

std::string i(atom_long v)
{
    return "o0 int " + std::to_string(v);
}

TEST_F(Operators, EdgeCasesOfEachOperator)
{
    run({
        // Division: no argument, 0 as argument and 0 in the right inlet all divide by 1.
        {"/", {}, {I(7)}, {i(7)}},
        {"/", {L(0)}, {I(7)}, {i(7)}},
        {"/", {L(2)}, {I(0, 1), I(9)}, {i(9)}},
        {"/", {L(2)}, {I(-7)}, {i(-3)}},
        // Remainder: 0 stored as 1 gives 0; the sign of the left operand.
        {"%", {L(0)}, {I(7)}, {i(0)}},
        {"%", {L(5)}, {I(0, 1), I(7)}, {i(0)}},
        {"%", {L(3)}, {I(-7)}, {i(-1)}},
        {"%", {F(3.0)}, {Fm(-7.5)}, {"o0 float -1.5"}},
        // The left operand stays; set changes it silently.
        {"-", {L(3)}, {I(10), B(), {"set", {L(1)}}, B()}, {i(7), i(7), i(-2)}},
        // Shifts take the low six bits of the count; >> copies the sign.
        {">>", {L(1)}, {I(-8)}, {i(-4)}},
        {"<<", {L(64)}, {I(5)}, {i(5)}},
        {"<<", {L(-1)}, {I(1)}, {i(kMin)}},
        {"<<", {L(63)}, {I(1)}, {i(kMin)}},
        {">>", {L(63)}, {I(kMin)}, {i(-1)}},
        // A float into an integer box is truncated toward zero.
        {">", {L(2)}, {Fm(2.9)}, {i(0)}},
        {"+", {L(1)}, {Fm(-2.9)}, {i(-1)}},
        // A symbol argument makes an integer box with 0.
        {"+", {S("x")}, {I(4)}, {i(4)}},
        // A list into the left inlet: the second element to the right inlet.
        {"+", {L(1)}, {{"list", {L(3), L(4)}}, B()}, {i(7), i(7)}},
        {"+", {F(1.0)}, {{"list", {F(0.5), F(0.25)}}}, {"o0 float 0.75"}},
        // Logic and bits.
        {"&&", {L(2)}, {I(3), I(0)}, {i(1), i(0)}},
        {"||", {L(0)}, {I(0), I(-1)}, {i(0), i(1)}},
        {"&", {L(6)}, {I(3)}, {i(2)}},
        {"|", {L(6)}, {I(3)}, {i(7)}},
        // Float comparisons answer integers; NaN is unequal to everything.
        {"!=", {F(1.0)}, {Fm(kNan)}, {i(1)}},
        {"==", {F(1.0)}, {Fm(kNan)}, {i(0)}},
        {"<", {F(1.0)}, {Fm(kNan)}, {i(0)}},
        {">=", {F(1.5)}, {Fm(1.5), I(1)}, {i(1), i(0)}},
        {"<=", {F(1.5)}, {I(1)}, {i(1)}},
        // The float / by 0: infinity, and 0 times infinity right after creation.
        {"/", {F(0.0)}, {Fm(3.0)}, {"o0 float inf"}},
        {"/", {F(0.0)}, {B()}, {"o0 float nan"}},
        {"/", {F(4.0)}, {Fm(2.0)}, {"o0 float 0.5"}},
        {"/", {F(4.0)}, {Fm(0.0, 1), Fm(-1.0)}, {"o0 float -inf"}},
        {"%", {F(0.0)}, {Fm(3.0)}, {"o0 float nan"}},
        {"*", {F(0.5)}, {I(3)}, {"o0 float 1.5"}},
    });
}

TEST_F(Operators, IntegerOnlyOperatorsRefuseAFloatArgument)
{
    for (const char *name : {"&&", "&", "||", "|", ">>", "<<"}) {
        kivtest::PostRecorder rec;
        EXPECT_EQ(make(name, {F(2.5)}), nullptr) << name;
        EXPECT_EQ(rec.texts(), std::vector<std::string>{"int only"}) << name;
    }
}

// The arithmetic of the whole system: wrapping modulo 2^64, the most
// negative integer by -1, and every float an integer box can be given,
// through the left inlet, the right inlet and lists.
TEST_F(Operators, ArithmeticTable)
{
    // NaN gives 0; out of range and infinities give the nearest limit.
    run({
        {"+", {L(1)}, {I(kMax)}, {i(kMin)}},
        {"-", {L(1)}, {I(kMin)}, {i(kMax)}},
        {"*", {L(-1)}, {I(kMin)}, {i(kMin)}},
        {"*", {L(kMax)}, {I(2)}, {i(-2)}},
        {"/", {L(-1)}, {I(kMin)}, {i(kMin)}},
        {"%", {L(-1)}, {I(kMin)}, {i(0)}},
        {"/", {L(1)}, {I(-1, 1), I(kMin)}, {i(kMin)}},
        {"%", {L(1)}, {I(-1, 1), I(kMin)}, {i(0)}},
        {"<<", {L(63)}, {I(1)}, {i(kMin)}},
        {"+", {L(0)}, {Fm(1e300)}, {i(kMax)}},
        {"+", {L(0)}, {Fm(-1e300)}, {i(kMin)}},
        {"+", {L(0)}, {Fm(kNan)}, {i(0)}},
        {"+", {L(0)}, {Fm(kInf)}, {i(kMax)}},
        {"+", {L(0)}, {Fm(-kInf)}, {i(kMin)}},
        {"+", {L(0)}, {Fm(9223372036854775808.0)}, {i(kMax)}},
        {"+", {L(0)}, {Fm(-9223372036854775808.0)}, {i(kMin)}},
        // Through the right inlet (the kernel's typed inlet).
        {"+", {L(0)}, {Fm(1e300, 1), I(0)}, {i(kMax)}},
        {"+", {L(0)}, {Fm(-1e300, 1), I(0)}, {i(kMin)}},
        {"+", {L(0)}, {Fm(kNan, 1), I(0)}, {i(0)}},
        {"+", {L(0)}, {Fm(kInf, 1), I(0)}, {i(kMax)}},
        {"+", {L(0)}, {Fm(-kInf, 1), I(0)}, {i(kMin)}},
        // Through lists: both elements.
        {"+", {L(0)}, {{"list", {F(1e300), F(kNan)}}}, {i(kMax)}},
        {"+", {L(0)}, {{"list", {F(kNan), F(-1e300)}}}, {i(kMin)}},
        {"+", {L(0)}, {{"list", {F(-kInf), F(kInf)}}}, {i(-1)}},
        // Float boxes stay IEEE.
        {"+", {F(1.0)}, {Fm(kInf)}, {"o0 float inf"}},
        {"-", {F(0.0)}, {Fm(kInf), Fm(0.0, 1), B()}, {"o0 float inf", "o0 float inf"}},
    });
}

TEST_F(Operators, TheHelperIsTheKernelsOneRule)
{
    struct Row {
        double in;
        atom_long out;
    } rows[] = {
        {0.0, 0},
        {-0.0, 0},
        {3.9, 3},
        {-3.9, -3},
        {kNan, 0},
        {-kNan, 0},
        {kInf, kMax},
        {-kInf, kMin},
        {1e300, kMax},
        {-1e300, kMin},
        {9223372036854775808.0, kMax},
        {-9223372036854775808.0, kMin},
        {9223372036854774784.0, 9223372036854774784LL},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(atom_float_tolong(r.in), r.out) << r.in;
        atom a = F(r.in);
        EXPECT_EQ(atom_getlong(&a), r.out) << r.in;
        EXPECT_EQ(atom_toint(&a), r.out) << r.in;
    }
}

TEST_F(Operators, AssistTextsAndColdInlets)
{
    object *x = make("+", {L(1)});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(assist(x, 1, 0), "Set Left Operand, Trigger the Calculation");
    EXPECT_EQ(assist(x, 1, 1), "Set Right Operand");
    EXPECT_EQ(assist(x, 1, 2), "");
    // Without a box there is no operator name to show.
    EXPECT_EQ(assist(x, 2, 0), "Result");
    char name[256] = "unchanged";
    EXPECT_EQ(binop_opname(x, name), -1);
    EXPECT_STREQ(name, "unchanged");
    char cold = 0;
    object_method(x, gensym("inletinfo"), nullptr, reinterpret_cast<void *>(1), &cold);
    EXPECT_EQ(cold, 1);
    cold = 0;
    object_method(x, gensym("inletinfo"), nullptr, reinterpret_cast<void *>(0), &cold);
    EXPECT_EQ(cold, 0);
}

TEST_F(Operators, EveryOperatorIsRegisteredWithItsWord)
{
    const char *rows[][2] = {
        {"+", "plus"},        {"-", "minus"},          {"*", "times"},    {"/", "div"},
        {">", "greaterthan"}, {">=", "greaterthaneq"}, {"<", "lessthan"}, {"<=", "lessthaneq"},
        {"==", "equals"},     {"!=", "notequals"},     {"&&", "logand"},  {"&", "bitand"},
        {"||", "logor"},      {"|", "bitor"},          {"%", "modulo"},   {">>", "shiftright"},
        {"<<", "shiftleft"},
    };
    for (auto &row : rows) {
        kivclass *c = class_findbyname(gensym("box"), gensym(row[0]));
        ASSERT_NE(c, nullptr) << row[0];
        EXPECT_EQ(c->filename, gensym(row[1])) << row[0];
        char file[NAMETAB_FILENAME_MAX + 1];
        EXPECT_EQ(nametab_filename(file, gensym(row[0])), 1) << row[0];
        EXPECT_STREQ(file, row[1]);
    }
    // Float boxes are of another class with the same name and word.
    object *x = make("*", {F(1.5)});
    ASSERT_NE(x, nullptr);
    kivclass *fc = object_class(x);
    EXPECT_NE(fc, class_findbyname(gensym("box"), gensym("*")));
    EXPECT_EQ(fc->filename, gensym("times"));
}

// Operator boxes corded into a loop send to one another as their last act,
// so each hop may leave no frame of its own behind: the kernel's send guard
// must still stop the loop, once, with its banner, and the boxes work again
// once the banner is cleared and the loop cut.
TEST_F(Operators, BoxesCordedIntoALoopStopAtTheSendGuard)
{
    struct Loop {
        const char *shape;
        std::vector<std::vector<atom>> boxes;   // "+" boxes with these arguments
        std::vector<std::pair<int, int>> cords;  // outlet of box i into the left inlet of box j
        const char *heard;                       // box 0's output after the loop is cut
    };
    const Loop loops[] = {
        {"one box into itself", {{L(1)}}, {{0, 0}}, "o0 int 6"},
        {"three boxes in a ring", {{L(1)}, {L(0)}, {L(2)}}, {{0, 1}, {1, 2}, {2, 0}}, "o0 int 6"},
        {"a float box into itself", {{F(0.5)}}, {{0, 0}}, "o0 float 5.5"},
    };
    for (const Loop &loop : loops) {
        SCOPED_TRACE(loop.shape);
        kivtest::PostRecorder rec;
        objtest::GuardedPatcher p;
        keep(p.patcher());
        std::vector<object *> boxes;
        for (const auto &args : loop.boxes) {
            boxes.push_back(make("+", args));
            ASSERT_NE(boxes.back(), nullptr);
            p.hold(boxes.back());
        }
        for (auto [from, to] : loop.cords)
            ASSERT_EQ(outlet_add(outlet_nth(boxes[from], 0), boxes[to]), 0);

        send_int(boxes[0], 5);
        sched_dequeue();
        ASSERT_EQ(p.banners().size(), 1u) << "one banner for the whole loop";
        EXPECT_EQ(p.banners()[0].text, OUTLET_OVERFLOW_TEXT);
        EXPECT_TRUE(p.disabled());
        EXPECT_TRUE(rec.texts().empty());
        bool in_loop = false;
        for (object *b : boxes)
            in_loop = in_loop || g_kiv_overflow_owner == b;
        EXPECT_TRUE(in_loop) << "the send that ran out belongs to the loop";

        p.clear_banners();
        EXPECT_FALSE(p.disabled());
        for (auto [from, to] : loop.cords)
            outlet_rm(outlet_nth(boxes[from], 0), boxes[to]);
        watch(boxes[0]);
        take();
        send_int(boxes[0], 5);
        EXPECT_EQ(take(), objtest::Log{loop.heard});
    }
}

} // namespace
