// Support for the box layer's tests: box classes set up with
// jbox_initclass, a fake patcher view that records its notifications, a
// stand-in patcher-in-a-box, and a fixture with a fresh patcher.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv.h"
#include "support/kernel_fixture.h"

namespace btest {

// A box class whose record begins with the box head. Its constructor takes
// the box dictionary (with "#P"), as interface classes do.
struct TestBox {
    _jbox box;
};

// Class flags of the test class: colour, legacy colour, fonts, text
// justification.
constexpr long kTestClassFlags = 0x2000 | 0x400000 | 0x40000 | 0x200000;

// Creation flags the next test box is made with.
extern long g_next_flags;

// A fake patcher view: "boxnotify" rows ("<message> <box id>") and a
// "visible" attribute.
struct FakeView {
    object ob;
    void *obex;
    std::vector<std::string> *rows;
    char visible;
};

// Registers the classes (once): "kivtestbox" and "kivtestbox_ignore"
// (class flag 0x80) in "box", "kivtestview" in "nobox", and "bpatcher" in
// "box" (a stand-in patcher-in-a-box) unless that name is taken.
void register_classes();

// Text fields measure with fixed metrics while a box test runs, so sizes
// do not hang on the installed fonts: a character is kCharWidth x the font
// size wide, a line kLineHeight x the size high, an em the size square;
// lines wrap at blanks (a longer word keeps a line of its own). Installed
// by BoxTest; textfield_set_metrics(nullptr) measures with the fonts.
constexpr double kCharWidth = 0.6;
constexpr double kLineHeight = 1.25;
t_textfield_metrics fixed_metrics();

// A new patcher in "nobox".
_jpatcher *new_patcher();

// A dictionary parsed from JSON text (owned by the caller; null on error).
_dictionary *parse(const char *json);

// The dictionary as JSON text.
std::string to_json(_dictionary *d);

// The part of the patcher's file with its boxes (not its cords), as JSON.
std::string saved_boxes(_jpatcher *p);

// The patcher's cords in cord-list order, "source:outlet>destination:inlet"
// by box identifier.
std::vector<std::string> cord_list(_jpatcher *p);

class BoxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A box made from the JSON text of a box dictionary in the patcher
    // (the fixture's unless given). Null when the JSON is bad.
    _jbox *make(const char *json, _jpatcher *p = nullptr, const char *cls = "kivtestbox");
    // The box's dictionary (owned by the fixture).
    _dictionary *save(_jbox *b);
    // A fake view of the patcher (freed at tear-down).
    FakeView *view(_jpatcher *p, bool visible);
    // A further patcher freed at tear-down (before the views).
    _jpatcher *keep(_jpatcher *p)
    {
        patchers_.push_back(p);
        return p;
    }
    // Boxes of the patcher's list by identifier, from index 0.
    std::vector<std::string> order(_jpatcher *p = nullptr);
    // Runs the main-thread queues until nothing is pending.
    void pump();

    _jpatcher *patcher_ = nullptr;
    std::unique_ptr<kivtest::PostRecorder> posts_;

private:
    std::vector<_jpatcher *> patchers_;
    std::vector<FakeView *> views_;
    std::vector<_dictionary *> dicts_;
};

} // namespace btest
