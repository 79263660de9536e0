// The drag model headless: roles, reuse by key, the handle rules, the drop
// menu through an injected chooser, and boxes made at the drop point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/interface.h"
#include "app/legacy.h"
#include "app/x11keys.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_query.h"
#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/view_fixture.h"
#include "view/dragrecipient.h"
#include "view/jdrag.h"

namespace {

using kiv::view::getFileDrag;
using kiv::view::jdrag_menutext;
using kiv::view::jdrag_setmenuchooser;

symbol *S(const char *s) { return gensym(s); }

// A source's item: a role (none when null), a name, and a log of what the
// drag told it.
struct TestItem {
    // The header must stay the first member: its address goes to the drag as an object, and the
    // class methods get it back as a TestItem.
    object ob;
    symbol *dragrole;
    symbol *name;
    long clearselect; // answers "selectdropped" by clearing the word
    // Held by pointer, since object_alloc hands out the struct without running a C++ constructor;
    // item() creates the vector and item_free deletes it.
    std::vector<std::string> *log;
};

kivclass *s_item = nullptr;
kivclass *s_receiver = nullptr;

symbol *item_getname(TestItem *x) { return x->name; }
void item_free(TestItem *x) { delete x->log; }
// The word goes in and out: an item whose clearselect is set writes 0 back to the caller, the
// others leave it alone.
void item_selectdropped(TestItem *x, long *word)
{
    x->log->push_back("selectdropped");
    if (x->clearselect)
        *word = 0;
}
void item_created(TestItem *x, void *) { x->log->push_back("dragobjectcreated"); }

// A drop receiver logging the action messages it gets.
struct Receiver {
    object ob;
    std::vector<std::string> *log;
};

void recv_free(Receiver *x) { delete x->log; }
// There is one function per N, so the log tells which of several messages arrived. The data symbol
// follows a space: N = 0 with the symbol x logs "action0 x", and null data logs "action0 " with
// the space kept.
template <int N>
void recv_action(Receiver *x, _jdrag *, long, object *, void *data)
{
    x->log->push_back("action" + std::to_string(N) + " " +
                      (data ? static_cast<symbol *>(data)->name : ""));
}

void register_classes()
{
    // A set s_item doubles as the mark that the classes exist: they last for the process, while
    // SetUp calls this again for the next test.
    if (s_item)
        return;
    ASSERT_EQ(jdrag_initclass(), 0);
    s_item = class_new("kivtestjdragitem", nullptr, kiv::as_method(item_free), sizeof(TestItem),
                       nullptr, 0);
    // The attribute maps the name "dragrole" onto the struct field, so setting the field in item()
    // is enough for the role to be read by name.
    class_addattr(s_item, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr,
                                          offsetof(TestItem, dragrole)));
    class_addmethod(s_item, kiv::as_method(item_getname), "getname", A_CANT, 0);
    class_addmethod(s_item, kiv::as_method(item_selectdropped), "selectdropped", A_CANT, 0);
    class_addmethod(s_item, kiv::as_method(item_created), "dragobjectcreated", A_CANT, 0);
    class_register(S("nobox"), s_item);
    s_receiver = class_new("kivtestjdragreceiver", nullptr, kiv::as_method(recv_free),
                           sizeof(Receiver), nullptr, 0);
    class_addmethod(s_receiver, kiv::as_method(recv_action<0>), "act0", A_CANT, 0);
    class_addmethod(s_receiver, kiv::as_method(recv_action<1>), "act1", A_CANT, 0);
    class_addmethod(s_receiver, kiv::as_method(recv_action<2>), "act2", A_CANT, 0);
    class_register(S("nobox"), s_receiver);
}

class JdragTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        RealViewTest::SetUp();
        register_classes();
        receiver_ = reinterpret_cast<Receiver *>(object_alloc(s_receiver));
        receiver_->log = new std::vector<std::string>;
        // The chooser takes the place of the real menu: it records the entries offered and answers
        // with choice_. It captures the fixture, so it must not outlive it; TearDown clears it.
        jdrag_setmenuchooser([this](const std::vector<std::string> &texts, int, int) {
            menus_.push_back(texts);
            return choice_;
        });
    }
    void TearDown() override
    {
        jdrag_setmenuchooser({});
        kiv_keystate_settest(-1);
        // This has to come before the frees because the current drag may still list the items as
        // its sources; starting a new one lets go of them.
        jdrag_new(); // the items below die with the test
        for (TestItem *i : items_)
            object_free(i);
        object_free(receiver_);
        RealViewTest::TearDown();
    }
    // The fixture owns the item and frees it in TearDown, so the items of earlier drags stay alive
    // to the end of the test.
    TestItem *item(const char *role, const char *name)
    {
        auto *i = reinterpret_cast<TestItem *>(object_alloc(s_item));
        i->dragrole = role ? S(role) : nullptr;
        i->name = S(name);
        i->log = new std::vector<std::string>;
        items_.push_back(i);
        return i;
    }
    // A new drag of items given as (role, name).
    _jdrag *drag(std::vector<std::pair<const char *, const char *>> roles)
    {
        // This starts the drag afresh while items_ keeps growing, so items_.back() is the last
        // item of the newest drag.
        _jdrag *d = jdrag_new();
        for (auto &[role, name] : roles)
            jdrag_addsource(d, &item(role, name)->ob, nullptr);
        return d;
    }
    // The drop runs to its end before this returns, so tests read the menus and logs straight
    // afterwards.
    void drop(_jdrag *d) { jdrag_process_drop(d, &receiver_->ob, view_, nullptr, nullptr, 10, 20); }

    Receiver *receiver_ = nullptr;
    std::vector<TestItem *> items_;
    // One entry per menu offered, so an empty list means that nothing was asked.
    std::vector<std::vector<std::string>> menus_;
    int choice_ = 0;
};

TEST_F(JdragTest, RolesMatchAllItemsOrAnyItem)
{
    // "all" is the answer with flag 0 and "any" the one with flag 1. An item without a role counts
    // against "all", and an empty drag matches neither way.
    struct Case {
        std::vector<std::pair<const char *, const char *>> items;
        const char *role;
        long all, any;
    } cases[] = {
        {{{"patcher", "a"}, {"patcher", "b"}}, "patcher", 1, 1},
        {{{"patcher", "a"}, {"audiofile", "b"}}, "patcher", 0, 1},
        {{{"audiofile", "a"}, {"patcher", "b"}}, "patcher", 0, 1},
        {{{"patcher", "a"}, {nullptr, "b"}}, "patcher", 0, 1},
        {{{"color", "a"}}, "patcher", 0, 0},
        {{}, "patcher", 0, 0},
    };
    for (const Case &c : cases) {
        _jdrag *d = drag(c.items);
        EXPECT_EQ(jdrag_matchdragrole(d, S(c.role), 0), c.all) << c.items.size() << c.role;
        EXPECT_EQ(jdrag_matchdragrole(d, S(c.role), 1), c.any) << c.items.size() << c.role;
    }
}

TEST_F(JdragTest, HandlesNameOnlyTheCurrentDrag)
{
    _jdrag *d = jdrag_new();
    // Copied into a string so that the old handle can still be tried after a new drag has replaced
    // it.
    const std::string first = jdrag_tostring(d);
    EXPECT_EQ(first.rfind("kivdrag:", 0), 0u);
    EXPECT_EQ(jdrag_fromstring(first.c_str()), d);
    // A foreign description, even the drag's own address, names nothing.
    char address[64];
    snprintf(address, sizeof address, "%p", static_cast<void *>(d));
    // The prefix alone is not enough for a handle: with nothing after it, or with 0, it is turned
    // down like foreign text.
    for (const char *foreign : std::vector<const char *>{"0x1", address, "", "kivdrag:", "kivdrag:0"})
        EXPECT_EQ(jdrag_fromstring(foreign), nullptr) << foreign;
    jdrag_new();
    EXPECT_EQ(jdrag_fromstring(first.c_str()), nullptr) << "a stale handle";
    // The drag object is the same one as before jdrag_new, started over under a new handle, so d
    // is still valid while the first string is not.
    EXPECT_EQ(jdrag_fromstring(jdrag_tostring(d)), d);
}

TEST_F(JdragTest, FileDragsAreReusedByTheirNames)
{
    long isnew = -1;
    _jdrag *d = getFileDrag(juce::StringArray{"/a/b", "/c"}, &isnew);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(isnew, 1);
    ASSERT_EQ(jdrag_itemcount(d), 2);
    // Kept to check that asking again for the same names leaves the items in place instead of
    // making them anew.
    object *first = jdrag_getobject(d, 0);
    EXPECT_STREQ(jdrag_getitemstring(d, 1, 0, 0), "/c");
    getFileDrag(juce::StringArray{"/a/b", "/c"}, &isnew);
    EXPECT_EQ(isnew, 0);
    EXPECT_EQ(jdrag_getobject(d, 0), first);
    // Joined without a separator these two were one key.
    getFileDrag(juce::StringArray{"/a/b/c"}, &isnew);
    EXPECT_EQ(isnew, 1);
    // d still points at the current drag, now refilled with the one new name.
    EXPECT_EQ(jdrag_itemcount(d), 1);
    getFileDrag(juce::StringArray{"/c", "/a/b"}, &isnew);
    EXPECT_EQ(isnew, 1) << "another order";
}

TEST_F(JdragTest, DroppedNamesFromOtherHostsAreRefused)
{
    using kiv::view::dropFileName;
    // Percent escapes are decoded, %20 giving a space; an empty host and localhost both mean this
    // machine, and a plain absolute path passes as it is.
    EXPECT_EQ(dropFileName("file:///tmp/a%20b.kivpat"), "/tmp/a b.kivpat");
    EXPECT_EQ(dropFileName("file://localhost/tmp/x"), "/tmp/x");
    EXPECT_EQ(dropFileName("/tmp/x"), "/tmp/x");
    // In turn: another host, escapes that decode to invalid UTF-8, an escape cut short, an encoded
    // NUL that would end a C string early, a path without a leading slash, and raw bytes that are
    // not UTF-8.
    for (const char *bad : {"file://otherhost/x", "file:///x%ff%fe", "file:///x%2", "file:///a%00b",
                            "relative/x", "/x\xff\xfe"})
        EXPECT_FALSE(dropFileName(bad).has_value()) << bad;
    // When the only name is refused there is no drag at all, and the caller may pass null for
    // isnew.
    EXPECT_EQ(getFileDrag(juce::StringArray{"file://otherhost/x"}, nullptr), nullptr);
}

TEST_F(JdragTest, OneActionNeverAsks)
{
    // Option and forcemenu each bring up the menu when there are several actions; both are set
    // here to show that a single action runs without one.
    kiv_keystate_settest(KIV_MOD_OPTION);
    _jdrag *d = drag({{"patcher", "a"}});
    object_attr_setchar(&d->d_ob, S("forcemenu"), 1);
    jdrag_add(d, nullptr, S("act0"), "Open %s", S("x"));
    drop(d);
    EXPECT_TRUE(menus_.empty());
    EXPECT_EQ(*receiver_->log, std::vector<std::string>{"action0 x"});
    EXPECT_EQ(*items_[0]->log, std::vector<std::string>{"selectdropped"});
}

TEST_F(JdragTest, TheChoiceOfSeveralActions)
{
    // With no keys the first action runs unasked and the prepared choice goes unused. With Option
    // the chooser's answer is the index of the action, so 2 runs act2, and -1 stands for a
    // dismissed menu.
    struct Case {
        long keys;
        int choice;
        const char *ran; // null: nothing
        bool asked;
    } cases[] = {
        {0, 1, "action0 ", false},
        {KIV_MOD_OPTION, 1, "action1 ", true},
        {KIV_MOD_OPTION, 2, "action2 ", true},
        {KIV_MOD_OPTION, -1, nullptr, true},
    };
    for (const Case &c : cases) {
        kiv_keystate_settest(c.keys);
        menus_.clear();
        receiver_->log->clear();
        choice_ = c.choice;
        _jdrag *d = drag({{"patcher", "a.kivpat"}});
        for (const char *m : {"act0", "act1", "act2"})
            jdrag_add(d, nullptr, S(m), "Do %s", nullptr);
        // Set to 0 so that the checks below show the drop's own effect: 1 after an action ran,
        // still 0 after a dismissed menu.
        d->d_selectdropped = 0;
        drop(d);
        EXPECT_EQ(menus_.size(), c.asked ? 1u : 0u) << c.choice;
        if (c.ran) {
            EXPECT_EQ(*receiver_->log, std::vector<std::string>{c.ran});
            EXPECT_EQ(d->d_selectdropped, 1);
        } else {
            EXPECT_TRUE(receiver_->log->empty());
            EXPECT_TRUE(items_.back()->log->empty()) << "no selectdropped when dismissed";
            EXPECT_EQ(d->d_selectdropped, 0);
        }
    }
}

TEST_F(JdragTest, FileNamesShowLiterallyInTheMenu)
{
    // "%n" and "%s" are printf directives, so this name would come out altered if it were used as
    // a format anywhere on its way to the menu.
    const char *name = "50%n%s.kivpat";
    _jdrag *d = drag({{"patcher", name}});
    // A target puts the name in itself ("%" doubled) or leaves "%s".
    const std::string early = "Open " + kiv::view::jdrag_escape(name);
    // The escaped name reads "50%%n%%s.kivpat"; building the menu text folds "%%" back to one
    // percent sign, which gives the name again.
    jdrag_add(d, nullptr, S("act0"), early.c_str(), nullptr);
    // Only the first "%s" takes the name; the second stays as written.
    jdrag_add(d, nullptr, S("act1"), "Insert %s here (%s)", nullptr);
    jdrag_box_add(d, &item("object", "b")->ob, S("read"));
    object_attr_setchar(&d->d_ob, S("forcemenu"), 1);
    // Dismissing the menu keeps the test to its texts, since no action runs.
    choice_ = -1;
    drop(d);
    ASSERT_EQ(menus_.size(), 1u);
    ASSERT_GE(menus_[0].size(), 3u);
    EXPECT_EQ(menus_[0][0], "Open 50%n%s.kivpat");
    EXPECT_EQ(menus_[0][1], "Insert 50%n%s.kivpat here (%s)");
    EXPECT_EQ(menus_[0][2], "Read 50%n%s.kivpat into this object (using message read)");
    // Inserted text is not scanned again: "%%" becomes "%", "%s" becomes "%d", and that "%d"
    // stays.
    EXPECT_EQ(jdrag_menutext("100%% %s", "%d"), "100% %d");
}

TEST_F(JdragTest, AColourActionShowsTheTargetsPresentColour)
{
    // A colour item has a "color" attribute: it stands in for a box here.
    _jdrag *d = jdrag_fromstring(jdrag_color_tostring(S(""), 0.5, 0.25, 0, 1));
    ASSERT_NE(d, nullptr);
    object *target = jdrag_getobject(d, 0);
    // Index 0 is the colour message with an attribute the target has, 1 the same attribute under
    // another message, and 2 the colour message with an attribute it lacks; index 3 is past the
    // end.
    jdrag_add(d, target, S("drag_applycolor"), "Set Color", S("color"));
    jdrag_add(d, target, S("act0"), "Other", S("color"));
    jdrag_add(d, target, S("drag_applycolor"), "Set Nothing", S("nosuchattr"));
    _jrgba c{};
    // The colour is read from the target's "color" attribute, so the values are those given to
    // jdrag_color_tostring above.
    ASSERT_TRUE(kiv::view::jdrag_actioncolour(d, 0, &c));
    EXPECT_DOUBLE_EQ(c.red, 0.5);
    EXPECT_DOUBLE_EQ(c.green, 0.25);
    EXPECT_DOUBLE_EQ(c.blue, 0);
    EXPECT_DOUBLE_EQ(c.alpha, 1);
    EXPECT_FALSE(kiv::view::jdrag_actioncolour(d, 1, &c)) << "another action";
    EXPECT_FALSE(kiv::view::jdrag_actioncolour(d, 2, &c)) << "an attribute the target lacks";
    EXPECT_FALSE(kiv::view::jdrag_actioncolour(d, 3, &c)) << "no such action";
}

TEST_F(JdragTest, ObjectsMadeForItemsStepFromTheDropPoint)
{
    _jdrag *d = drag({{"patcher", "a"}, {"patcher", "b"}});
    // No drop is run here, so the drop point is put into the drag by hand.
    d->d_locationx = 100;
    d->d_locationy = 50;
    d->d_selectdropped = 1;
    // The dictionary belongs to the lambda, which frees it once the box is made.
    auto make = [&](long index) {
        _dictionary *box = dictionary_new();
        dictionary_appendsym(box, S("kivclass"), S("newobj"));
        dictionary_appendstring(box, S("text"), "t b");
        _jbox *b = jdrag_createobject(d, view_, box, index);
        object_free(box);
        return b;
    };
    _jbox *b0 = make(0);
    _jbox *b1 = make(1);
    ASSERT_NE(b0, nullptr);
    ASSERT_NE(b1, nullptr);
    _jrect r0{}, r1{};
    jbox_get_patching_rect(&b0->b_ob, &r0);
    jbox_get_patching_rect(&b1->b_ob, &r1);
    // Only the difference is checked, so the test does not depend on where the first box lands:
    // index 1 lies one step of 15 to the right of and below index 0.
    EXPECT_DOUBLE_EQ(r1.x - r0.x, 15);
    EXPECT_DOUBLE_EQ(r1.y - r0.y, 15);
    // Two boxes were made, yet item 0 hears of one: the box of index 1 is reported to the second
    // item.
    EXPECT_EQ(*items_[0]->log, std::vector<std::string>{"dragobjectcreated"});
    // Next to a box location: 40 above it, and the location is used once.
    jdrag_setboxlocation(d, &b0->b_ob);
    _jbox *b2 = make(0);
    ASSERT_NE(b2, nullptr);
    _jrect r2{};
    jbox_get_patching_rect(&b2->b_ob, &r2);
    EXPECT_LT(r2.y, r0.y);
    EXPECT_EQ(d->d_boxlocation, nullptr);
    _jbox *msg = jdrag_createmessage(d, view_, S("open"), 0, nullptr);
    EXPECT_NE(msg, nullptr);
}

} // namespace

namespace {

// Drops on the canvas: where the drag image snaps.
class CanvasDropTest : public kivtest::RealViewTest {
protected:
    void TearDown() override
    {
        // currentModifiers is a JUCE static, so a Command left set would reach later tests in the
        // same process.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        jdrag_new();
        RealViewTest::TearDown();
        g_kiv_snaptogrid = 0; // the application's setting, which views share
    }
    // The canvas point a drag at canvas (x, y) snaps to.
    juce::Point<double> snapped(double x, double y)
    {
        // snapDragPosition works in whole component pixels, so the point is converted there and
        // back; the rounding is why the checks allow 0.5.
        int px = 0, py = 0;
        pc()->canvasToComponentPosition(pc(), x, y, px, py);
        pc()->snapDragPosition(px, py);
        double cx = 0, cy = 0;
        pc()->componentPositionToCanvas(pc(), px, py, cx, cy);
        return {cx, cy};
    }
};

TEST_F(CanvasDropTest, SnapSettingsAndCommandDecideWhereADragSnaps)
{
    kivtest::register_canvas_box();
    ASSERT_TRUE(kivtest::canvas_box(p_, 100, 100, 40, 20));
    double gx = 37, gy = 52;
    jpatcher_snappointtogrid(p_, &gx, &gy);
    // If (37, 52) already lay on the grid, the rows with and without grid snapping would expect
    // the same point and prove nothing.
    ASSERT_TRUE(gx != 37 || gy != 52) << "the grid moves the point";
    const juce::Point<double> none{37, 52}, grid{gx, gy};
    // The box's left edge is at 100, so x 102 is 2 away and goes to 100 when object snapping
    // works. A nearBoxX of -1 leaves that check out, as in the row where only the grid is on.
    struct Case {
        bool grid, objects, command;
        juce::Point<double> at; // where (37, 52) goes
        double nearBoxX;        // where x 102 goes
    } cases[] = {
        {false, false, false, none, 102},
        {true, false, false, grid, -1},
        {false, true, false, none, 100},
        {true, true, false, grid, 100},
        {false, false, true, none, 100},  // Command turns object snapping on
        {true, false, true, none, 102},   // and all snapping off
        {false, true, true, none, 102},
        {true, true, true, none, 102},
    };
    for (const Case &c : cases) {
        // Both settings and the modifiers are written for each row, so nothing carries over from
        // the row before.
        object_attr_setchar(view_, gensym("gridsnap"), c.grid);
        object_attr_setchar(view_, gensym("snaptoobjects"), c.objects);
        juce::ModifierKeys::currentModifiers =
            c.command ? juce::ModifierKeys(juce::ModifierKeys::commandModifier)
                      : juce::ModifierKeys();
        const auto at = snapped(37, 52);
        EXPECT_NEAR(at.x, c.at.x, 0.5) << c.grid << c.objects << c.command;
        EXPECT_NEAR(at.y, c.at.y, 0.5) << c.grid << c.objects << c.command;
        if (c.nearBoxX >= 0) {
            EXPECT_NEAR(snapped(102, 50).x, c.nearBoxX, 0.5) << c.grid << c.objects << c.command;
        }
    }
    pc()->freeAlignmentGuides();
}

TEST_F(CanvasDropTest, APossibleDropOutlinesTheVisibleCanvasOnly)
{
    auto *content = pc()->getContentComponent();
    const juce::Rectangle<int> shown = pc()->getViewport()->getViewArea();
    // Two pixels in from the visible corner, where the outline is expected; the centre below is
    // the counterpart that must keep its colour.
    const juce::Point<int> edge = shown.getTopLeft() + juce::Point<int>(2, 2);
    const juce::Point<int> inside = shown.getCentre();
    // Read before the drag turns active, so the test looks for a change and needs no fixed outline
    // colour.
    const juce::Colour edgeBefore = guitest::colour_at(*content, edge);
    const juce::Colour insideBefore = guitest::colour_at(*content, inside);
    object_method_long(view_, gensym("dragactive"), 1, nullptr);
    EXPECT_TRUE(pc()->getDragAndDropActive());
    EXPECT_NE(guitest::colour_at(*content, edge), edgeBefore);
    EXPECT_EQ(guitest::colour_at(*content, inside), insideBefore);
    object_method_long(view_, gensym("dragactive"), 0, nullptr);
    EXPECT_FALSE(pc()->getDragAndDropActive());
    EXPECT_EQ(guitest::colour_at(*content, edge), edgeBefore);
}

TEST_F(CanvasDropTest, ColourDragsNeverSnap)
{
    object_attr_setchar(view_, gensym("gridsnap"), 1);
    const juce::String description = jdrag_color_tostring(gensym(""), 1, 0, 0, 1);
    juce::Point<int> offset;
    // For a colour drag the call still answers true but leaves the offset at (0, 0), although grid
    // snapping is on.
    EXPECT_TRUE(pc()->itemGetDragImageOffset(description, nullptr, 37, 52, offset));
    EXPECT_EQ(offset, juce::Point<int>());
    jdrag_new();
    // The same position and grid setting now give an offset, so the difference comes from the kind
    // of drag alone.
    const juce::String other = jdrag_tostring(jdrag_new());
    EXPECT_TRUE(pc()->itemGetDragImageOffset(other, nullptr, 37, 52, offset));
    EXPECT_NE(offset, juce::Point<int>()) << "other drags snap to the grid";
}

} // namespace
