// Kiv's editors as a new user meets them, through the real executable on a
// virtual display, with real keys and clicks: a text window made, typed,
// saved under a typed name, closed and opened again; a dictionary box's
// editor opened by a double click and handing its text back on closing;
// the font panel setting two boxes at once, each pick undone by one Ctrl+Z.
#include <gtest/gtest.h>

#include "rough_session.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace roughuse;

namespace {

// The font panel's family and size fields, from the window's corner
// (app/panels.cpp lays them out; the window has no frame without a
// window manager).
constexpr int kFamilyX = 100, kFamilyY = 22;
constexpr int kSizeX = 40, kSizeY = 82;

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

juce::var parse(const std::string &text)
{
    return juce::JSON::parse(juce::String(text));
}

// The font of each box of a saved patcher, by its text.
struct BoxFont {
    std::string name;
    double size = 0;
    bool operator==(const BoxFont &o) const { return name == o.name && size == o.size; }
};
std::map<std::string, BoxFont> fonts_of(const std::string &text)
{
    std::map<std::string, BoxFont> out;
    const juce::var boxes = parse(text)["patcher"]["boxes"];
    for (int i = 0; i < boxes.size(); i++) {
        const juce::var b = boxes[i]["box"];
        out[b["text"].toString().toStdString()] = {b["fontname"].toString().toStdString(),
                                                   double(b["fontsize"])};
    }
    return out;
}

// The file written again by Ctrl+S after the keys (typed first, in order):
// emptied behind Kiv's back, then Ctrl+S until it holds a patcher again.
std::string saved_after(const Session &s, std::vector<std::string> keys)
{
    std::ofstream(s.file(), std::ios::trunc).close();
    keys.push_back("ctrl+s");
    s.keys(keys);
    std::string text;
    int since = 0;
    wait_until([&] {
        text = read_file(s.file());
        if (read_saved(text).read)
            return true;
        if (++since % 50 == 0)
            s.keys({"ctrl+s"});
        return false;
    });
    return text;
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

// A locked patcher holding a dictionary box (filled with the box colour)
// whose contents the file keeps.
std::string dict_file()
{
    return R"({"patcher": {"fileversion": 1, "rect": [40.0, 60.0, 560.0, 420.0], "boxes": [)"
           R"({"box": {"kivclass": "newobj", "id": "obj-1", "text": "dict edited @embed 1",)"
           R"( "bgcolor": [1.0, 0.6, 0.2, 1.0], "patching_rect": [40.0, 60.0, 160.0, 22.0],)"
           R"( "data": {"before": 1}}}], "lines": []}})";
}

// A double click on a dictionary box in a locked patcher opens its
// contents in "Dictionary Editor"; closing that hands the edited text back.
// The patcher, which keeps the contents in its file, did not show itself
// changed: closing it then asked nothing and the edit was lost.
TEST(DictionaryEditor, ADoubleClickOnADictBoxOpensItsEditorAndClosingHandsTheTextBack)
{
    if (!have_tools() || !have("/usr/bin/xclip"))
        GTEST_SKIP() << "xvfb-run, xdotool, xwd or xclip missing: run scripts/install-deps";
    Session s("dictedit", dict_file());
    ASSERT_TRUE(s.started()) << s.errors();
    const std::string editor = open_by_double_click(s, "(\\* )?Dictionary Editor");
    ASSERT_FALSE(editor.empty()) << s.errors();
    // It shows the dictionary's contents.
    const std::string shown = copied_from(
        s.xenv(), editor, [](const std::string &t) { return parse(t).hasProperty("before"); });
    EXPECT_EQ(double(parse(shown)["before"]), 1.0) << shown;

    // New contents typed over the old; Ctrl+W closes without a question
    // and the dictionary takes them (the patcher keeps them in its file).
    ASSERT_TRUE(focus_and_type_keys(s.xenv(), editor, {"ctrl+a"}));
    run_x({"xdotool", "type", "--delay", "40", R"({"after": [1, 2]})"}, s.xenv());
    ASSERT_TRUE(focus_and_type_keys(s.xenv(), editor, {"ctrl+w"}));
    EXPECT_TRUE(wait_until([&] { return shown_window(s.xenv(), "(\\* )?Dictionary Editor").empty(); }))
        << s.errors();
    EXPECT_TRUE(wait_until([&] { return s.dirty(); })) << "the patcher's dictionary changed";
    const std::string saved = saved_after(s, {});
    const juce::var data = parse(saved)["patcher"]["boxes"][0]["box"]["data"];
    EXPECT_FALSE(data.hasProperty("before")) << saved;
    ASSERT_TRUE(data["after"].isArray()) << saved;
    EXPECT_EQ(data["after"].size(), 2) << saved;
    EXPECT_EQ(s.end(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}

// Two boxes sharing a family but not a size, on a canvas that shows
// when it is unlocked.
std::string two_box_file()
{
    return R"({"patcher": {"fileversion": 1, "rect": [40.0, 60.0, 560.0, 420.0], )"
           R"("editing_bgcolor": [0.8, 1.0, 0.8, 1.0], "boxes": [)"
           R"({"box": {"kivclass": "newobj", "id": "obj-1", "text": "print one",)"
           R"( "fontname": "DejaVu Sans", "fontsize": 10.0, "patching_rect": [40.0, 40.0, 100.0, 22.0]}},)"
           R"({"box": {"kivclass": "newobj", "id": "obj-2", "text": "print two",)"
           R"( "fontname": "DejaVu Sans", "fontsize": 14.0, "patching_rect": [40.0, 140.0, 100.0, 22.0]}}],)"
           R"( "lines": []}})";
}

// Each pick in the font panel is one undoable change over every selected
// box: a family and then a size take two Ctrl+Z, each putting both boxes
// back.
TEST(FontPanel, AFamilyAndASizePickedForTwoBoxesAreEachUndoneByOneCtrlZ)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    Session s("twofonts", two_box_file());
    ASSERT_TRUE(s.started()) << s.errors();
    ASSERT_TRUE(s.unlock()) << s.errors();
    // Select both, then Edit > Show Fonts.
    ASSERT_TRUE(s.keys({"ctrl+a", "ctrl+t"}));
    const std::string panel = s.find_window("Fonts");
    ASSERT_FALSE(panel.empty()) << s.errors();

    // The family list opens on the boxes' family: Down and Return take the
    // next one.
    run_x({"xdotool", "mousemove", "--window", panel, std::to_string(kFamilyX),
           std::to_string(kFamilyY), "click", "1"},
          s.xenv());
    ASSERT_FALSE(s.find_window("menu").empty()) << s.errors();
    run_x({"xdotool", "key", "Down", "Return"}, s.xenv());
    ASSERT_TRUE(wait_until([&] { return shown_window(s.xenv(), "menu").empty(); }));
    // A size typed into the size field.
    run_x({"xdotool", "mousemove", "--window", panel, std::to_string(kSizeX), std::to_string(kSizeY),
           "click", "1"},
          s.xenv());
    run_x({"xdotool", "key", "ctrl+a", "type", "--delay", "40", "19"}, s.xenv());
    run_x({"xdotool", "key", "Return"}, s.xenv());

    const BoxFont one{"DejaVu Sans", 10}, two{"DejaVu Sans", 14};
    std::map<std::string, BoxFont> picked;
    std::string family;
    ASSERT_TRUE(wait_until([&] {
        picked = fonts_of(saved_after(s, {}));
        family = picked["print one"].name;
        return picked["print one"].size == 19 && picked["print two"].size == 19;
    })) << read_file(s.file()) << s.errors();
    EXPECT_NE(family, "DejaVu Sans");
    EXPECT_EQ(picked["print two"].name, family);

    struct Step {
        const char *what;
        std::map<std::string, BoxFont> fonts;
    } steps[] = {
        {"the size is undone in both", {{"print one", {family, 10}}, {"print two", {family, 14}}}},
        {"then the family in both", {{"print one", one}, {"print two", two}}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        const std::string text = saved_after(s, {"ctrl+z"});
        EXPECT_EQ(fonts_of(text), step.fonts) << text;
    }
    EXPECT_EQ(s.end(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}

} // namespace
