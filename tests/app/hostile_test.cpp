// Faults found by using the real program roughly: each test names what
// broke.
#include <gtest/gtest.h>

#include "app/startup.h"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

// An environment variable set or removed for the test's length.
class EnvScope {
public:
    EnvScope(const char *name, const char *value) : name_(name)
    {
        if (const char *old = getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvScope()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// What the toolkit's key handling sees: it switches to the environment's
// locale around each key lookup and back.
std::string codeset_the_toolkit_sees()
{
    const std::string previous = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "");
    const std::string codeset = nl_langinfo(CODESET);
    setlocale(LC_ALL, previous.c_str());
    return codeset;
}

} // namespace

// Start-up drops LANG so that formatting ignores the user's language; the
// toolkit then looked keys up as plain ASCII, so é typed into a box became
// a tab and → vanished.
TEST(HostileTest, StartUpLeavesTheToolkitAUtf8CharacterTypeForTypedText)
{
    const EnvScope lang("LANG", "de_DE.UTF-8"), all("LC_ALL", nullptr),
        ctype("LC_CTYPE", nullptr);
    const std::string before = setlocale(LC_ALL, nullptr);
    long count = 0;
    kiv_step *rows = kiv_steps(KIV_TABLE_STARTUP, &count);
    const kiv_step *step = nullptr;
    for (long i = 0; i < count; i++)
        if (std::strcmp(rows[i].name, "setlocale") == 0)
            step = &rows[i];
    ASSERT_TRUE(step && step->fn);
    step->fn();
    EXPECT_EQ(getenv("LANG"), nullptr);
    EXPECT_EQ(codeset_the_toolkit_sees(), "UTF-8");
    // Numbers still format without the user's language.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1.5");
    setlocale(LC_ALL, before.c_str());
}
