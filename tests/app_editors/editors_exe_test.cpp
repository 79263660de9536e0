// Kiv's editors as a new user meets them, through the real executable on a
// virtual display, with real keys and clicks: a text window made, typed,
// saved under a typed name, closed and opened again.
#include <gtest/gtest.h>

#include "rough_session.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace roughuse;

namespace {

std::string clipboard(const XEnv &xenv)
{
    std::string out;
    run_x({"xclip", "-o", "-selection", "clipboard"}, xenv, &out, true);
    return out;
}

// Ctrl+A then Ctrl+C in the window, until the clipboard holds what the
// caller looks for (Kiv serves it once it has taken the copy); the text.
std::string copied_from(const XEnv &xenv, const std::string &window,
                        const std::function<bool(const std::string &)> &wanted)
{
    std::string text;
    wait_until([&] {
        focus_and_type_keys(xenv, window, {"ctrl+a", "ctrl+c"});
        text = clipboard(xenv);
        return wanted(text);
    });
    return text;
}

// The Open or Save dialog once it shows: a click in its file field, the
// path typed over what is there, and Return. False when no dialog showed.
bool answer_dialog(const XEnv &xenv, const std::string &title, const std::string &path)
{
    const std::string dialog = find_shown_window(xenv, title);
    if (dialog.empty())
        return false;
    std::map<std::string, int> g = window_geometry(xenv, dialog);
    if (g.empty())
        return false;
    run_x({"xdotool", "mousemove", std::to_string(g["X"] + g["WIDTH"] / 2),
           std::to_string(g["Y"] + g["HEIGHT"] - kFileFieldAboveBottom), "click", "1"},
          xenv);
    run_x({"xdotool", "key", "ctrl+a", "type", "--delay", "30", path}, xenv);
    run_x({"xdotool", "key", "Return"}, xenv);
    return wait_until([&] { return shown_window(xenv, title).empty(); });
}

// A text window is a document like a patcher: made by File > New Text,
// typed into, named at its first Ctrl+S, closed by Ctrl+W without a
// question once saved, and opened again by File > Open with what was typed.
TEST(TextWindow, NewTextTypedSavedUnderATypedNameClosedAndOpenedAgainShowsTheText)
{
    if (!have_tools() || !have("/usr/bin/xclip"))
        GTEST_SKIP() << "xvfb-run, xdotool, xwd or xclip missing: run scripts/install-deps";
    const fs::path folder = fs::path(kivtest::sandbox()) / "editors-text";
    fs::remove_all(folder);
    fs::create_directories(folder / "files");
    const std::string file = (folder / "files" / "notes.txt").string();
    KivRun run;
    run.start(folder.string(), KIV_EXECUTABLE, {}, Manager::none);
    ASSERT_TRUE(run.started()) << run.errors();
    const std::string console = find_shown_window(run.xenv(), "Kiv Console");
    ASSERT_FALSE(console.empty()) << run.errors();

    // File > New Text.
    ASSERT_TRUE(focus_and_type_keys(run.xenv(), console, {"ctrl+shift+n"}));
    const std::string untitled = find_shown_window(run.xenv(), "Untitled[0-9]*");
    ASSERT_FALSE(untitled.empty()) << run.errors();
    ASSERT_TRUE(give_focus(run.xenv(), untitled));
    run_x({"xdotool", "type", "--delay", "40", "first line"}, run.xenv());
    run_x({"xdotool", "key", "Return", "type", "--delay", "40", "second line"}, run.xenv());
    EXPECT_TRUE(wait_until([&] { return window_title(run.xenv(), untitled).rfind("* ", 0) == 0; }))
        << "typing marks the window changed";

    // Ctrl+S asks for a name: typed into the Save dialog.
    ASSERT_TRUE(focus_and_type_keys(run.xenv(), untitled, {"ctrl+s"}));
    ASSERT_TRUE(answer_dialog(run.xenv(), "Save", file)) << run.errors();
    const std::string text = "first line\nsecond line";
    EXPECT_TRUE(wait_until([&] { return read_file(file) == text; })) << read_file(file);
    EXPECT_TRUE(wait_until([&] { return window_title(run.xenv(), untitled) == "notes.txt"; }))
        << window_title(run.xenv(), untitled);

    // Saved, Ctrl+W closes without a question.
    ASSERT_TRUE(focus_and_type_keys(run.xenv(), untitled, {"ctrl+w"}));
    EXPECT_TRUE(wait_until([&] { return shown_window(run.xenv(), "(\\* )?notes\\.txt").empty(); }))
        << run.errors();

    // File > Open on it shows it in a text window again.
    ASSERT_TRUE(focus_and_type_keys(run.xenv(), console, {"ctrl+o"}));
    ASSERT_TRUE(answer_dialog(run.xenv(), "Open", file)) << run.errors();
    const std::string reopened = find_shown_window(run.xenv(), "notes\\.txt");
    ASSERT_FALSE(reopened.empty()) << run.errors();
    EXPECT_EQ(copied_from(run.xenv(), reopened, [&](const std::string &t) { return t == text; }), text);
    EXPECT_EQ(run.end(), 0) << run.errors();
    EXPECT_EQ(run.errors().find("Sanitizer"), std::string::npos) << run.errors();
}

} // namespace
