// Alerts and the text dialog: the answers of every ending, on a virtual
// display driven by key presses, and the logged answer without a display.
#include <gtest/gtest.h>

#include "support/gui_harness.h"

#include "app/dialogs.h"
#include "kernel/hooks.h"
#include "kernel/sysmem.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> s_log;

void record_log(const char *text)
{
    s_log.emplace_back(text ? text : "");
}

// Hides the display for one test, so that the code under test takes its
// no-display path.
class NoDisplay {
public:
    NoDisplay()
    {
        const char *d = std::getenv("DISPLAY");
        had_ = d != nullptr;
        if (had_)
            saved_ = d;
        unsetenv("DISPLAY");
    }
    ~NoDisplay()
    {
        if (had_)
            setenv("DISPLAY", saved_.c_str(), 1);
    }

private:
    bool had_ = false;
    std::string saved_;
};

struct Buttons {
    const char *b1, *b2, *b3;
};

const Buttons kOK = {"OK", nullptr, nullptr};
const Buttons kYesNoCancel = {"Yes", "No", "Cancel"};
const Buttons kSaveCancelDont = {"Save", "Cancel", "Don't Save"};

TEST(AlertTest, EscapeAnswersTheCancelButtonElseTheOtherEnding)
{
    struct Case {
        Buttons b;
        long answer;
    } cases[] = {
        {kOK, 3},
        {kYesNoCancel, 2},       // Cancel is button 3
        {kSaveCancelDont, 3},    // Cancel is button 2: never Don't Save
        {{"A", "B", nullptr}, 3},
        {{"A", "B", "C"}, 2},
        {{"A", "B", ""}, 3},     // an empty third button counts as none
        {{"Cancel", "B", "C"}, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kiv::app::alert_escape_answer(c.b.b1, c.b.b2, c.b.b3), c.answer)
            << c.b.b1 << "/" << (c.b.b2 ? c.b.b2 : "-") << "/" << (c.b.b3 ? c.b.b3 : "-");
}

TEST(AlertTest, WithoutADisplayTheTextGoesToTheLogAndEscapeAnswers)
{
    NoDisplay hidden;
    s_log.clear();
    g_kiv_hooks.outputdebugstring = record_log;
    EXPECT_EQ(cocoa_utils_advise(nullptr, "Save changes to \"a:b\"?", "line\nbreak", "Save",
                                 "Cancel", "Don't Save", 1, 1, 1),
              3);
    ASSERT_EQ(s_log.size(), 1u);
    EXPECT_EQ(s_log[0], "Save changes to \"a:b\"?\nline\nbreak\n");
    // The quit sequence's provider answers the same way.
    EXPECT_EQ(cocoa_utils_alert_show(nullptr, "Really?", "", "Yes", "No", "Cancel"), 2);
    char *out = reinterpret_cast<char *>(1);
    EXPECT_EQ(cocoa_utils_textdialog("Name", "old", nullptr, &out), 0);
    EXPECT_EQ(out, reinterpret_cast<char *>(1));
}

// One alert on the virtual display, answered by xdotool's key presses.
struct KeyCase {
    const char *name;
    Buttons b;
    std::vector<std::string> keys;
    long answer;
};

class AlertKeysTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(AlertKeysTest, Answers)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display or no xdotool";
    const KeyCase &c = GetParam();
    std::string title = std::string("Alert ") + c.name;
    std::vector<std::string> words = {"key", "--delay", "100"};
    words.insert(words.end(), c.keys.begin(), c.keys.end());
    guitest::ModalWatchdog watchdog;
    pid_t driver = guitest::drive(title, words);
    long answer = cocoa_utils_advise(nullptr, title.c_str(), "informative", c.b.b1, c.b.b2, c.b.b3,
                                     1, 1, 1);
    EXPECT_EQ(guitest::finish(driver), 0);
    EXPECT_EQ(answer, c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, AlertKeysTest,
    ::testing::Values(
        KeyCase{"OKReturn", kOK, {"Return"}, 1},
        KeyCase{"OKEscape", kOK, {"Escape"}, 3},
        KeyCase{"OKTabReturn", kOK, {"Tab", "Return"}, 1},
        // Button 1 has the focus first; Tab moves it along the buttons and
        // Return presses the focused one.
        KeyCase{"YNCReturn", kYesNoCancel, {"Return"}, 1},
        KeyCase{"YNCEscape", kYesNoCancel, {"Escape"}, 2},
        KeyCase{"YNCNo", kYesNoCancel, {"Tab", "Return"}, 3},
        KeyCase{"YNCCancel", kYesNoCancel, {"Tab", "Tab", "Return"}, 2},
        KeyCase{"YNCYesAfterWrapping", kYesNoCancel, {"Tab", "Tab", "Tab", "Return"}, 1},
        KeyCase{"SCDReturn", kSaveCancelDont, {"Return"}, 1},
        KeyCase{"SCDEscape", kSaveCancelDont, {"Escape"}, 3},
        KeyCase{"SCDCancel", kSaveCancelDont, {"Tab", "Return"}, 3},
        KeyCase{"SCDDontSave", kSaveCancelDont, {"Tab", "Tab", "Return"}, 2},
        KeyCase{"SCDSaveAfterWrapping", kSaveCancelDont, {"Tab", "Tab", "Tab", "Return"}, 1},
        // Return pressed and released at once, as on a loaded machine both
        // reach the alert together: still the focused button alone answers.
        KeyCase{"SCDDontSaveQuickReturn", kSaveCancelDont,
                {"Tab", "Tab", ";", "key", "--delay", "0", "Return"}, 2},
        KeyCase{"YNCNoQuickReturn", kYesNoCancel,
                {"Tab", ";", "key", "--delay", "0", "Return"}, 3}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.name); });

TEST(TextDialogTest, TypedTextReplacesTheSelectedInitialText)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display or no xdotool";
    guitest::ModalWatchdog watchdog;
    pid_t driver = guitest::drive("Rename to",
                                  {"type", "--delay", "50", "new name", ";", "key", "Return"});
    char *out = nullptr;
    long ok = cocoa_utils_textdialog("Rename to", "old text", nullptr, &out);
    EXPECT_EQ(guitest::finish(driver), 0);
    ASSERT_EQ(ok, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "new name");
    sysmem_freeptr(out);
}

TEST(TextDialogTest, EscapeCancelsAndLeavesTheOutputAlone)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display or no xdotool";
    guitest::ModalWatchdog watchdog;
    pid_t driver = guitest::drive("Cancel me", {"key", "--delay", "50", "a", "b", "c", "Escape"});
    char *out = nullptr;
    EXPECT_EQ(cocoa_utils_textdialog("Cancel me", "x", nullptr, &out), 0);
    EXPECT_EQ(guitest::finish(driver), 0);
    EXPECT_EQ(out, nullptr);
}

} // namespace
