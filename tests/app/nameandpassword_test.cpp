// The symbols "name+password" and "name+password+remember" lead to the
// name-and-password dialogs; without a display (this program is headless)
// they answer "cancelled" and leave the caller's buffers as they were.
#include <gtest/gtest.h>

#include "kernel/symbol.h"

#include <cstring>

namespace {

TEST(NameAndPassword, TheBoundDialogsAnswerCancelledAndTouchNothing)
{
    using plain = long (*)(char *, char *);
    using remembering = long (*)(char *, char *, long *);
    auto ask = reinterpret_cast<plain>(gensym("name+password")->thing);
    auto askremember = reinterpret_cast<remembering>(gensym("name+password+remember")->thing);
    ASSERT_NE(ask, nullptr);
    ASSERT_NE(askremember, nullptr);

    char name[512] = "someone";
    char password[512] = "not-a-real-secret";
    long remember = 7;
    EXPECT_EQ(ask(name, password), 0);
    EXPECT_EQ(askremember(name, password, &remember), 0);
    EXPECT_EQ(askremember(name, password, nullptr), 0);
    EXPECT_STREQ(name, "someone");
    EXPECT_STREQ(password, "not-a-real-secret");
    EXPECT_EQ(remember, 7);
}

} // namespace
