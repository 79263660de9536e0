// A file opened in its window and saved at once, with no edit, is written
// back as it was read: the same boxes with the same entries, the same grid
// settings; saved again, byte for byte the same file. Saving used to add
// colours to boxes that had none, write a 0 grid setting back as 1, shrink
// a placeholder's inlet and outlet counts to the cords that reach it and
// drop its types, and write loadbang's outlet as untyped.
#include <gtest/gtest.h>

#include "rough_session.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

using namespace roughuse;

namespace {

// A patcher the way Kiv writes one: rectangles as decimals.
std::string patcher_text(const std::string &settings, const std::string &boxes,
                         const std::string &lines)
{
    return R"({"patcher": {"fileversion": 1, "rect": [40.0, 60.0, 640.0, 480.0], )" + settings +
           R"("boxes": [)" + boxes + R"(], "lines": [)" + lines + "]}}";
}

std::string box(const std::string &id, const std::string &entries)
{
    return R"({"box": {"kivclass": "newobj", "id": ")" + id + R"(", )" + entries + "}}";
}

std::string cord(const std::string &from, int outlet, const std::string &to, int inlet)
{
    return R"({"patchline": {"source": [")" + from + "\", " + std::to_string(outlet) +
           R"(], "destination": [")" + to + "\", " + std::to_string(inlet) + "]}}";
}

juce::var parse(const std::string &text)
{
    return juce::JSON::parse(juce::String(text));
}

// Each entry as JSON text, so that 2 and 2.0 differ as they do in a file.
std::map<std::string, std::string> entries_of(const juce::var &object)
{
    std::map<std::string, std::string> out;
    if (auto *o = object.getDynamicObject())
        for (const auto &p : o->getProperties())
            out[p.name.toString().toStdString()] =
                juce::JSON::toString(p.value, true).toStdString();
    return out;
}

// The boxes by id, each its entries.
std::map<std::string, std::map<std::string, std::string>> boxes_of(const juce::var &file)
{
    std::map<std::string, std::map<std::string, std::string>> out;
    const juce::var boxes = file["patcher"]["boxes"];
    for (int i = 0; i < boxes.size(); i++) {
        const juce::var b = boxes[i]["box"];
        out[b["id"].toString().toStdString()] = entries_of(b);
    }
    return out;
}

std::string describe(const std::map<std::string, std::string> &entries)
{
    std::string out;
    for (const auto &[k, v] : entries)
        out += "  " + k + ": " + v + "\n";
    return out;
}

// Empties the file and presses Ctrl+S until Kiv has written it again (a
// key typed while the window had no focus is typed again); the text.
std::string save_now(const Session &s)
{
    std::ofstream(s.file(), std::ios::trunc).close();
    int since = 0;
    bool typed = false;
    std::string text;
    wait_until([&] {
        text = read_file(s.file());
        if (!text.empty() && parse(text).isObject())
            return true;
        if (!typed || ++since % 50 == 0)
            typed = s.keys({"ctrl+s"});
        return false;
    });
    return text;
}

struct RoundTrip {
    const char *tag;
    std::string text; // empty: the main road's file
};

class SavingUntouched : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(SavingUntouched, WritesTheFileAsReadAndASecondSaveIsByteIdentical)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    const RoundTrip &c = GetParam();
    const std::string text =
        c.text.empty() ? read_file(std::string(KIV_APP_FIXTURES) + "/main-road.kivpat") : c.text;
    const juce::var loaded = parse(text);
    ASSERT_TRUE(loaded.isObject()) << text;
    Session s(c.tag, text);
    ASSERT_TRUE(s.started()) << s.errors();

    const std::string first = save_now(s);
    const juce::var saved = parse(first);
    ASSERT_TRUE(saved.isObject()) << first << s.errors();
    for (const char *setting : {"gridsnaponopen", "gridonopen"}) {
        if (loaded["patcher"].hasProperty(setting)) {
            EXPECT_EQ(juce::JSON::toString(saved["patcher"][setting]).toStdString(),
                      juce::JSON::toString(loaded["patcher"][setting]).toStdString())
                << setting;
        }
    }
    // Every box as it was: no entry lost, changed or added (no colours).
    // The one key the writer always puts in: the outlet types, an empty
    // list for a box without outlets.
    auto before = boxes_of(loaded);
    const auto after = boxes_of(saved);
    for (auto &[id, entries] : before)
        if (entries.count("numoutlets") && entries.at("numoutlets") == "0")
            entries.emplace("outlettype", "[]");
    ASSERT_EQ(after.size(), before.size()) << first;
    for (const auto &[id, entries] : before) {
        ASSERT_TRUE(after.count(id)) << id << "\n" << first;
        EXPECT_EQ(after.at(id), entries)
            << id << " was\n" << describe(entries) << "and is\n" << describe(after.at(id));
    }
    EXPECT_EQ(saved["patcher"]["lines"].size(), loaded["patcher"]["lines"].size()) << first;

    const std::string second = save_now(s);
    EXPECT_EQ(second, first);
    EXPECT_EQ(s.end(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}

// Boxes without colours and grid settings of 0; placeholders of classes
// Kiv does not have, with more inlets and outlets than their cords reach,
// typed outlets and an entry of the missing class's own; a loadbang.
const std::string kPlaceholders = patcher_text(
    R"("gridonopen": 0, "gridsnaponopen": 0, )",
    box("obj-1", R"("text": "loadbang", "numinlets": 1, "numoutlets": 1, )"
                 R"("outlettype": ["bang"], "patching_rect": [40.0, 30.0, 64.0, 22.0])") +
        "," +
        box("obj-2", R"("text": "kivnosuchclass 1 2", "numinlets": 2, "numoutlets": 2, )"
                     R"("outlettype": ["", "signal"], "patching_rect": [40.0, 100.0, 150.0, 22.0], )"
                     R"("saved_object_attributes": {"depth": 3})") +
        "," +
        box("obj-3", R"("text": "kivnosuchother", "numinlets": 2, "numoutlets": 1, )"
                     R"("outlettype": ["int"], "patching_rect": [40.0, 170.0, 120.0, 22.0])") +
        "," +
        box("obj-4", R"("text": "print roundtrip", "numinlets": 1, "numoutlets": 0, )"
                     R"("patching_rect": [40.0, 240.0, 100.0, 22.0])"),
    cord("obj-1", 0, "obj-2", 0) + "," + cord("obj-2", 0, "obj-3", 1) + "," +
        cord("obj-3", 0, "obj-4", 0));

INSTANTIATE_TEST_SUITE_P(
    Files, SavingUntouched,
    ::testing::Values(RoundTrip{"placeholders", kPlaceholders},
                      // The main road's file: a coloured box, a grid setting of 0.
                      RoundTrip{"mainroad", ""}),
    [](const ::testing::TestParamInfo<RoundTrip> &info) { return std::string(info.param.tag); });

} // namespace

namespace {

// A table box switched into parameter mode in the file keeps the switch and
// its parameter settings when Kiv saves it again.
TEST(SavingParameters, ATableInParameterModeKeepsItsSettings)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    const std::string text = patcher_text(
        "",
        box("obj-1", R"("text": "dict", "patching_rect": [40.0, 30.0, 80.0, 22.0], )"
                     R"("saved_object_attributes": {"parameter_enable": 1}, )"
                     R"("saved_attribute_attributes": {"valueof": {"parameter_longname": )"
                     R"("table", "parameter_shortname": "tbl", "parameter_order": 2}})"),
        "");
    Session s("parameters", text);
    ASSERT_TRUE(s.started()) << s.errors();
    const std::string first = save_now(s);
    const juce::var saved = parse(first);
    ASSERT_TRUE(saved.isObject()) << first << s.errors();
    const juce::var b = saved["patcher"]["boxes"][0]["box"];
    EXPECT_EQ(int(b["saved_object_attributes"]["parameter_enable"]), 1) << first;
    const juce::var v = b["saved_attribute_attributes"]["valueof"];
    EXPECT_EQ(v["parameter_longname"].toString().toStdString(), "table") << first;
    EXPECT_EQ(v["parameter_shortname"].toString().toStdString(), "tbl") << first;
    EXPECT_EQ(int(v["parameter_order"]), 2) << first;
    EXPECT_EQ(s.end(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}

} // namespace
