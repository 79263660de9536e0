/*
 * Tests the filling of a load's argument array, either with given atoms behind a running load
 * number or with placeholder symbols "#0", "#1" and so on.
 */
#include <gtest/gtest.h>

#include "support/kernel_fixture.h"

namespace {

TEST(Loadargs, ArgpadDrawsALoadNumberAndPadsNineArguments)
{
    atom given[12];
    for (int i = 0; i < 12; ++i)
        atom_setlong(&given[i], 100 + i);
    atom out[LOADARGS_COUNT];
    long count = 0;
    argpad(2, given, &count, out);
    EXPECT_EQ(count, LOADARGS_COUNT);
    const atom_long first = out[0].value.integer;
    EXPECT_GE(first, LOADCOUNTER_FIRST);
    EXPECT_EQ(out[1].value.integer, 100);
    EXPECT_EQ(out[2].value.integer, 101);
    for (int i = 3; i < LOADARGS_COUNT; ++i) {
        EXPECT_EQ(out[i].type, A_LONG);
        EXPECT_EQ(out[i].value.integer, 0);
    }
    // More than nine arguments: the first nine; the counter moved on.
    argpad(12, given, &count, out);
    // The load number takes slot 0, so given[i] lands in out[i + 1]: out[9] is given[8], 100 + 8 =
    // 108, and given[9] to given[11] are dropped.
    EXPECT_EQ(out[0].value.integer, first + 1);
    EXPECT_EQ(out[9].value.integer, 108);
    EXPECT_EQ(loadcounter_next(), first + 2);
}

TEST(Loadargs, CrosshatchGivesThePoundSymbols)
{
    atom out[LOADARGS_COUNT];
    crosshatch(out);
    for (int i = 0; i < LOADARGS_COUNT; ++i) {
        EXPECT_EQ(out[i].type, A_SYM);
        EXPECT_EQ(std::string(out[i].value.sym->name), "#" + std::to_string(i));
    }
}

} // namespace
