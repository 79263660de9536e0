// Copy, cut, paste and duplicate through the editing controller with the
// in-memory clipboard and a recording view: where pasted boxes land, the
// cords they keep, moving clear of other boxes, automatic connection, and
// each paste undone and redone in one step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/clipboard.h"
#include "app/legacy.h"
#include "app/x11keys.h"
#include "box/box.h"
#include "box/jbox_io.h"
#include "box/jpatchline.h"
#include "box/patching_fixture.h"
#include "data/dictionary.h"
#include "files/prefkeys.h"
#include "kernel/msgdebug.h"
#include "objects/clipboard.h"
#include "objects/dictobj.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/jpatchercontroller_clipboard.h"
#include "support/atoms.h"
#include "support/files.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"

namespace {

using kivtest::atoms::L;
using Strings = std::vector<std::string>;

// Wraps a pointer as an object atom, the form in which the controller calls take boxes and
// dictionaries. The atom only refers to the object, so the object must outlive it.
atom O(void *o)
{
    atom a;
    atom_setobj(&a, o);
    return a;
}

// Starts from an empty handle that systemclip_gettext fills, and builds the string from the
// returned length rather than from a terminator. The text is copied out before the handle is
// freed.
std::string clipboard_text()
{
    long len = 0;
    char **h = sysmem_newhandle(0);
    systemclip_gettext(&len, h);
    std::string out(*h, size_t(len));
    sysmem_freehandle(h);
    return out;
}

// Shared ground for the tests: a patcher from the base fixture, its controller and a recording
// view that stands in for a window. Tests read results from the view's selection, the patcher's
// lists and the length of the undo list.
class ClipboardEdit : public btest::PatchingTest {
public:
    // The clipboard is switched to memory and emptied first, so no test sees text left by the one
    // before. The view is attached last, once the controller is known to exist, and its visible
    // area starts at 0,0 so that boxes near 10,10 count as in view.
    void SetUp() override
    {
        PatchingTest::SetUp();
        kiv::app::clipboard_use_memory(true);
        clipboard_initclass();
        systemclip_puttext("", 0);
        c_ = jpatcher_getcontroller(patcher_);
        ASSERT_NE(c_, nullptr);
        view_ = kivtest::recording_view_new(patcher_, "v");
        view_->visiblecanvasrect = _jrect{0, 0, 800, 600};
        jpatchercontroller_setpatcherview(c_, &view_->ob);
    }
    // Key state, pointer and the two globals belong to the process, not to the fixture, so a value
    // left by one test would steer the next. The view goes before the base class tears down the
    // patcher it was made for.
    void TearDown() override
    {
        kiv_keystate_settest(-1);
        x11keys_pointer_settest(0, 0, 0);
        g_kiv_patchingmechanics = 1;
        g_kiv_autoconnectusesmouseposition = 0;
        object_free(&view_->ob);
        PatchingTest::TearDown();
    }
    // (Message text numbers boxes from the newest.) obj-1 "t b b" at 10,10
    // feeding obj-2 "print a" at 10,60; obj-3
    // "print b" at 90,60 on obj-1's right outlet.
    void three()
    {
        // Counting from the newest, "print b" is 0, "print a" is 1 and "t b b" is 2. So "connect 2
        // 0 1 0" runs from the left outlet of "t b b" to "print a", and "connect 2 1 0 0" from its
        // right outlet to "print b".
        paste("#P newex 10 10 60 196617 t b b;\r"
              "#P newex 10 60 60 196617 print a;\r"
              "#P newex 90 60 60 196617 print b;\r"
              "#P connect 2 0 1 0;\r"
              "#P connect 2 1 0 0;\r");
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_EQ(jpatcher_getboxcount(patcher_), 3);
        ASSERT_EQ(jpatcher_getlinecount(patcher_), 2);
    }
    // The atoms hold plain box pointers, so they must be looked up again once a box has been
    // removed and brought back by undo.
    std::vector<atom> boxes(std::initializer_list<const char *> ids)
    {
        std::vector<atom> out;
        for (const char *id : ids)
            out.push_back(O(box(id)));
        return out;
    }
    _jrect rect(_jbox *b)
    {
        // Starts as all zeros, so a call that fills nothing in yields an empty rectangle rather
        // than stray values.
        _jrect r{};
        jbox_get_rect_for_sym(&b->b_ob, gensym("patching_rect"), &r);
        return r;
    }
    _jrect rect(const char *id) { return rect(box(id)); }
    // The selected boxes (the boxes a paste made), in selection order.
    std::vector<_jbox *> selected()
    {
        std::vector<_jbox *> out;
        // Reads the view's own list, so the answer reflects the latest command that changed the
        // selection. Call it straight after the paste being checked.
        for (long i = 0; i < view_->selectedboxcount; i++)
            out.push_back(static_cast<_jbox *>(atom_getobj(view_->selectedboxes + i)));
        return out;
    }
    // The cords as "src:outlet>dst:inlet" by box text, sorted.
    Strings cords()
    {
        // Boxes are named by their text alone, so two boxes with equal text cannot be told apart
        // here. Sorting makes the answer independent of the order in which cords were added; an
        // expected list must be sorted the same way.
        Strings out;
        for (linklistelem *e = patcher_->p_lines->head; e; e = e->next) {
            auto *l = static_cast<_jpatchline *>(e->thing);
            out.push_back(text(l->l_box1) + ":" + std::to_string(l->l_outletnum) + ">" +
                          text(l->l_box2) + ":" + std::to_string(l->l_inletnum));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Has the box write itself into a temporary dictionary and reads "text" back, first as a
    // string and then as a symbol, since either form may be stored. A box with neither gives an
    // empty string.
    std::string text(_jbox *b)
    {
        _dictionary *d = dictionary_new();
        jbox_appendtodictionary(b, reinterpret_cast<object *>(d));
        const char *t = nullptr;
        symbol *s = nullptr;
        std::string out;
        if (dictionary_getstring(d, gensym("text"), &t) == 0 && t)
            out = t;
        else if (dictionary_getsym(d, gensym("text"), &s) == 0 && s)
            out = s->name;
        // The string or symbol name has been copied into out by now, so nothing returned points
        // into the dictionary.
        object_free(d);
        return out;
    }
    // Every box's text, sorted.
    Strings texts()
    {
        // Duplicates are kept, which lets a test count boxes that share a text, as in "print b"
        // twice after a paste-replace.
        Strings out;
        for (long i = 0; i < jpatcher_getboxcount(patcher_); i++)
            out.push_back(text(jpatcher_getnthobject(patcher_, i)));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Counts the entries on the undo list. Tests take it before and after an operation: a
    // difference of one shows a single undo step, none shows that nothing was recorded.
    long commands() { return long(linklist_getsize(c_->c_manager->m_undo)); }
    bool undo() { return jpatchercontroller_undo(c_) == 0; }
    bool redo() { return jpatchercontroller_redo(c_) == 0; }
    // Wraps the box description as {"box": ...}, hands it to the controller as a single atom and
    // returns the controller's own result, where 0 is success. The dictionary stays the helper's
    // to free after the call.
    long create(long flags, const std::string &json)
    {
        _dictionary *d = btest::parse(("{\"box\": " + json + "}").c_str());
        atom a = O(d);
        const long r = jpatchercontroller_newobjects(c_, flags, 1, &a);
        object_free(d);
        return r;
    }

    // Fetched anew from the patcher for each test.
    _jpatchercontroller *c_ = nullptr;
    // Owned by the fixture, and freed in TearDown even when a test has detached it from the
    // controller.
    kivtest::RecordingView *view_ = nullptr;
};

// ----------------------------------------------------- copy and paste

TEST_F(ClipboardEdit, CopiesCascadeBy15AndEachPasteUndoesAndRedoesInOneStepWithItsCord)
{
    three();
    std::vector<atom> two = boxes({"obj-1", "obj-2"});
    ASSERT_EQ(jpatchercontroller_copyboxes(c_, 2, two.data(), 0), 0);
    const std::string copied = clipboard_text();
    EXPECT_NE(copied.find("\"boxes\""), std::string::npos);
    EXPECT_NE(copied.find("\"lines\""), std::string::npos);
    EXPECT_NE(copied.find("\"appversion\""), std::string::npos);
    // Taken after the setup and the copy, so that only the pastes are counted.
    const long before = commands();
    // Each step is measured from the original, not from the previous copy: the box at 10,10 gives
    // copies at 25,25, then 40,40, then 55,55.
    for (double step : {15.0, 30.0, 45.0}) {
        SCOPED_TRACE(step);
        ASSERT_EQ(jpatchercontroller_paste(c_), 0);
        std::vector<_jbox *> made = selected();
        ASSERT_EQ(made.size(), 2u);
        // Orders the pair by height, so made[0] is the "t b b" copy and made[1] the "print a" copy
        // whatever the selection order.
        std::sort(made.begin(), made.end(),
                  [this](_jbox *a, _jbox *b) { return rect(a).y < rect(b).y; });
        EXPECT_DOUBLE_EQ(rect(made[0]).x, 10 + step);
        EXPECT_DOUBLE_EQ(rect(made[0]).y, 10 + step);
        EXPECT_DOUBLE_EQ(rect(made[1]).y, 60 + step);
        // The cord between the copied boxes comes along; the one to a box
        // left out of the copy does not.
        EXPECT_NE(jpatcher_getpatchline(patcher_, made[0], 0, made[1], 0), nullptr);
    }
    // Three pastes of two boxes and one cord on top of the first three boxes and two cords: 3 + 6
    // = 9 and 2 + 3 = 5. Undo then takes away one paste only, leaving 7 and 4.
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 9);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 5);
    EXPECT_EQ(commands(), before + 3);
    ASSERT_TRUE(undo());
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 7);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 4);
    ASSERT_TRUE(redo());
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 9);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 5);
}

TEST_F(ClipboardEdit, CopyOfNoBoxesAnswersMinusOneAndLeavesTheClipboard)
{
    // A marker that no copy would produce, so finding it afterwards proves that the clipboard was
    // not written.
    systemclip_puttext("keep", 4);
    EXPECT_EQ(jpatchercontroller_copyboxes(c_, 0, nullptr, 0), -1);
    EXPECT_EQ(clipboard_text(), "keep");
}

TEST_F(ClipboardEdit, CutThenPasteLandsWhereTheBoxesWereAndBothUndo)
{
    three();
    // Read before the cut, because the box is gone afterwards. A paste after a cut uses no offset,
    // unlike the 15 of a paste after a copy.
    const _jrect r1 = rect("obj-1");
    std::vector<atom> two = boxes({"obj-1", "obj-2"});
    const long before = commands();
    ASSERT_EQ(jpatchercontroller_cutboxes(c_, 2, two.data()), 0);
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 1);
    EXPECT_EQ(commands(), before + 1);
    ASSERT_EQ(jpatchercontroller_paste(c_), 0);
    std::vector<_jbox *> made = selected();
    ASSERT_EQ(made.size(), 2u);
    auto top = std::min_element(made.begin(), made.end(),
                                [this](_jbox *a, _jbox *b) { return rect(a).y < rect(b).y; });
    EXPECT_DOUBLE_EQ(rect(*top).x, r1.x);
    EXPECT_DOUBLE_EQ(rect(*top).y, r1.y);
    // Only the cord between the two cut boxes returns. The one to "print b", which stayed behind,
    // is lost with the cut and comes back when the cut itself is undone.
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 1);
    // The first undo removes the pasted boxes and the second restores the cut ones with both
    // cords.
    ASSERT_TRUE(undo());
    ASSERT_TRUE(undo());
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 3);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 2);
}

TEST_F(ClipboardEdit, ACutTheDebuggerWouldRefuseLeavesTheClipboardAsItWas)
{
    three();
    systemclip_puttext("keep", 4);
    msg_stack_init();
    object *stack = msg_stack_current();
    ASSERT_NE(stack, nullptr);
    // Puts a "bang" to obj-1 on the message stack, as though the object were in the middle of
    // handling it. That is the state in which the cut must answer -1.
    msg_stack_push(stack, jbox_getobject(box("obj-1")), gensym("bang"), 0, nullptr);
    std::vector<atom> one = boxes({"obj-1"});
    // Checked with EXPECT rather than ASSERT so that the pop below still runs on failure and the
    // stack is left balanced for later tests.
    EXPECT_EQ(jpatchercontroller_cutboxes(c_, 1, one.data()), -1);
    msg_stack_pop(stack);
    // A cut that wrote the clipboard before finding out it was refused would have replaced this
    // marker.
    EXPECT_EQ(clipboard_text(), "keep");
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 3);
}

TEST_F(ClipboardEdit, APasteIntoAViewScrolledAwayLands15InsideTheVisibleArea)
{
    three();
    std::vector<atom> one = boxes({"obj-1"});
    jpatchercontroller_copyboxes(c_, 1, one.data(), 0);
    // The view moves after the copy. The usual offset would put the box at 25,25, far outside the
    // area from 1000,2000, so it lands at that area's corner plus 15.
    view_->visiblecanvasrect = _jrect{1000, 2000, 400, 300};
    ASSERT_EQ(jpatchercontroller_paste(c_), 0);
    ASSERT_EQ(selected().size(), 1u);
    EXPECT_DOUBLE_EQ(rect(selected()[0]).x, 1015);
    EXPECT_DOUBLE_EQ(rect(selected()[0]).y, 2015);
}

TEST_F(ClipboardEdit, APasteIntoAnotherPatcherKeepsBoxesAndCords)
{
    three();
    std::vector<atom> all = boxes({"obj-1", "obj-2", "obj-3"});
    jpatchercontroller_copyboxes(c_, 3, all.data(), 0);
    // This test gives the second patcher no view, so the result is read from its box and cord
    // counts and not from a selection.
    _jpatcher *other = keep(btest::new_patcher());
    _jpatchercontroller *oc = jpatcher_getcontroller(other);
    ASSERT_NE(oc, nullptr);
    ASSERT_EQ(jpatchercontroller_paste(oc), 0);
    EXPECT_EQ(jpatcher_getboxcount(other), 3);
    EXPECT_EQ(jpatcher_getlinecount(other), 2);
    // Each controller keeps its own undo list: undoing here empties the second patcher and leaves
    // the first with its three boxes.
    ASSERT_EQ(jpatchercontroller_undo(oc), 0);
    EXPECT_EQ(jpatcher_getboxcount(other), 0);
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 3);
}

TEST_F(ClipboardEdit, ACompressedCopyPastesBack)
{
    three();
    std::vector<atom> two = boxes({"obj-1", "obj-2"});
    ASSERT_EQ(jpatchercontroller_copyboxes(c_, 2, two.data(), 1), 0);
    // The marker shows that the last argument really changed the form of the text; without this
    // check, an ordinary copy would pass the rest of the test too.
    EXPECT_NE(clipboard_text().find("begin_kiv5_patcher"), std::string::npos);
    ASSERT_EQ(jpatchercontroller_paste(c_), 0);
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 5);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 3);
}

TEST_F(ClipboardEdit, ClipboardWithoutPatcherDataPastesNothingAndLeavesNoStep)
{
    for (const char *text : {"", "just words", "{\"attributes\": {}}"}) {
        SCOPED_TRACE(text);
        // The last text parses as a dictionary but has no boxes, so being readable is not enough
        // to make a paste.
        systemclip_puttext(text, long(std::strlen(text)));
        const long before = commands();
        EXPECT_EQ(jpatchercontroller_paste(c_), -1);
        EXPECT_EQ(commands(), before);
        EXPECT_EQ(jpatcher_getboxcount(patcher_), 0);
    }
}

TEST_F(ClipboardEdit, MessageTextPastesAsTheSameBoxesAndCordsAsOpeningIt)
{
    const std::string text = "#P newex 20 20 60 196617 t b b;\r"
                             "#P newex 20 80 60 196617 print a;\r"
                             "#P connect 1 1 0 0;\r";
    systemclip_puttext(text.data(), long(text.size()));
    ASSERT_EQ(jpatchercontroller_paste(c_), 0);
    // Opened from a file: the same text read into a patcher of its own.
    _jpatcher *opened = keep(btest::new_patcher());
    {
        binbuf *b = binbuf_new();
        // binbuf_text takes the address of a non-const char pointer, so the text is repeated in a
        // string of its own that can be written to.
        std::string copy = "#P newex 20 20 60 196617 t b b;\r"
                           "#P newex 20 80 60 196617 print a;\r"
                           "#P connect 1 1 0 0;\r";
        char *t = copy.data();
        binbuf_text(b, &t, long(copy.size()));
        jpatcher_pastefrombinbuf(opened, b, 0);
        object_free(b);
    }
    // Compares with what opening gave instead of fixed numbers, so both routes must agree.
    EXPECT_EQ(jpatcher_getboxcount(patcher_), jpatcher_getboxcount(opened));
    EXPECT_EQ(jpatcher_getlinecount(patcher_), jpatcher_getlinecount(opened));
    // Box 1, counted from the newest, is "t b b", and the cord leaves its outlet 1 for inlet 0 of
    // "print a".
    EXPECT_EQ(cords(), Strings{"t b b:1>print a:0"});
    ASSERT_TRUE(undo());
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 0);
}

TEST_F(ClipboardEdit, PasteAtAPointPutsTheCornerThere)
{
    three();
    std::vector<atom> two = boxes({"obj-1", "obj-2"});
    jpatchercontroller_copyboxes(c_, 2, two.data(), 0);
    ASSERT_EQ(jpatchercontroller_pasteat(c_, 300, 200), 0);
    std::vector<_jbox *> made = selected();
    ASSERT_EQ(made.size(), 2u);
    // The corner is the smallest left and the smallest top over all pasted boxes, and these may
    // come from different boxes. The start value lies beyond any coordinate used here.
    double left = 1e9, top = 1e9;
    for (_jbox *b : made) {
        left = std::min(left, rect(b).x);
        top = std::min(top, rect(b).y);
    }
    // The span the placement reads is the view's, which may reach a
    // little beyond a box of the older text (its ports).
    EXPECT_NEAR(left, 300, 2);
    EXPECT_NEAR(top, 200, 2);
    // The field sits in the controller and outlasts the call, so it must read 0 again before the
    // next paste.
    EXPECT_EQ(c_->c_offsetdisabled, 0);
    ASSERT_TRUE(undo());
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 3);
}

TEST_F(ClipboardEdit, PasteReplaceReplacesTheBoxesAndUndoesInOneStep)
{
    three();
    // The source is "print b" and the box replaced is "print a", so the texts alone show whether
    // the exchange took place.
    std::vector<atom> src = boxes({"obj-3"});
    jpatchercontroller_copyboxes(c_, 1, src.data(), 0);
    std::vector<atom> target = boxes({"obj-2"});
    const long before = commands();
    EXPECT_EQ(jpatchercontroller_pastereplaceboxes_imp(c_, gensym("pastereplace"), 1,
                                                       target.data()),
              0);
    // Removing the old box and adding the new one count as one step, so the single undo below
    // brings back "print a" and both cords together.
    EXPECT_EQ(commands(), before + 1);
    EXPECT_EQ(texts(), (Strings{"print b", "print b", "t b b"}));
    ASSERT_TRUE(undo());
    EXPECT_EQ(texts(), (Strings{"print a", "print b", "t b b"}));
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 2);
}

// ------------------------------------------------------------ placing

TEST_F(ClipboardEdit, NewBoxesMoveRightUntilClearButNeverMoreThan500)
{
    // A row of touching boxes 600 wide at y 300, and obj-1 alone at 10,10.
    std::string row = "#P newex 10 10 60 196617 t b b;\r";
    // Ten boxes from x 0 to 540, each 60 wide, leave no gap before 600.
    for (int x = 0; x < 600; x += 60)
        row += "#P newex " + std::to_string(x) + " 300 60 196617 print r;\r";
    paste(row);
    // The expected place comes from the box as it really measures. At 10 with a width of 60, the
    // first clear spot with 3 to spare is 73.
    const _jrect r1 = rect("obj-1");
    // In the last case the nearest clear spot lies at 600 or beyond, more than 500 from the start
    // at 0, so the box is left where it was asked for instead of being moved part of the way.
    struct Case {
        const char *what;
        double x, y;
        double expect_x;
    } const cases[] = {
        {"free spot stays", 300, 100, 300},
        {"onto a box moves just clear", 20, 12, r1.x + r1.width + 3},
        {"onto a row wider than 500 stays", 0, 300, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const long n = jpatcher_getboxcount(patcher_);
        ASSERT_EQ(create(0x020 | 0x010,
                         "{\"kivclass\": \"newobj\", \"text\": \"print x\", \"patching_rect\": [" +
                             std::to_string(c.x) + ", " + std::to_string(c.y) + ", 50, 22]}"),
                  0);
        ASSERT_EQ(jpatcher_getboxcount(patcher_), n + 1);
        ASSERT_EQ(selected().size(), 1u);
        EXPECT_DOUBLE_EQ(rect(selected()[0]).x, c.expect_x);
        // Redo makes the box where it ended up.
        ASSERT_TRUE(undo());
        ASSERT_TRUE(redo());
        ASSERT_EQ(selected().size(), 1u);
        EXPECT_DOUBLE_EQ(rect(selected()[0]).x, c.expect_x);
        // Removes the box again, so each case meets the same row and the same obj-1.
        ASSERT_TRUE(undo());
    }
}

// --------------------------------------------- automatic connection

TEST_F(ClipboardEdit, DuplicateWithShiftConnectsTheUpperBoxToTheLowerOnly)
{
    // A cord needs both the shift key and the mechanics setting; the second and third cases each
    // take one of them away.
    struct Case {
        const char *what;
        long shift;
        char mechanics;
        long cords_added;
    } const cases[] = {
        {"shift, mechanics on", KIV_MOD_SHIFT, 1, 1},
        {"no shift", 0, 1, 0},
        {"mechanics off", KIV_MOD_SHIFT, 0, 0},
    };
    three();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kiv_keystate_settest(c.shift);
        g_kiv_patchingmechanics = c.mechanics;
        const long lines = jpatcher_getlinecount(patcher_);
        const long before = commands();
        // Looked up anew in each round.
        std::vector<atom> one = boxes({"obj-1"});
        // The box duplicated is the one selected.
        view_->selectedboxcount = 1;
        view_->selectedboxes[0] = one[0];
        ASSERT_EQ(jpatchercontroller_duplicateboxes(c_, 1, one.data()), 0);
        ASSERT_EQ(selected().size(), 1u);
        _jbox *copy = selected()[0];
        // The copy sits 15 lower than obj-1, which makes obj-1 the upper box and so the one that
        // feeds the other.
        EXPECT_DOUBLE_EQ(rect(copy).x, rect("obj-1").x + 15);
        EXPECT_DOUBLE_EQ(rect(copy).y, rect("obj-1").y + 15);
        // With a count of exactly one added cord, finding the one from obj-1 to the copy also
        // rules out a cord running back.
        EXPECT_EQ(jpatcher_getlinecount(patcher_), lines + c.cords_added);
        if (c.cords_added) {
            EXPECT_NE(jpatcher_getpatchline(patcher_, box("obj-1"), 0, copy, 0), nullptr);
        }
        EXPECT_EQ(commands(), before + 1);
        // Takes the copy and its cord away in one step, which returns the patcher to the state the
        // next case expects.
        ASSERT_TRUE(undo());
        EXPECT_EQ(jpatcher_getboxcount(patcher_), 3);
        EXPECT_EQ(jpatcher_getlinecount(patcher_), lines);
    }
}

TEST_F(ClipboardEdit, ANewBoxWithOneCordSelectedGoesIntoItWithItsFormatting)
{
    three();
    _jpatchline *l = jpatcher_getpatchline(patcher_, box("obj-1"), 0, box("obj-2"), 0);
    ASSERT_NE(l, nullptr);
    // A colour set only on this cord makes it possible to see whether its formatting is passed on.
    const _jrgba red{1, 0, 0, 1};
    jpatchline_setcolor(l, &red);
    // One cord and no box selected is the condition for insertion; with a box selected, the new
    // box could be connected to that box instead.
    view_->selectedlinecount = 1;
    view_->selectedlines[0] = O(l);
    view_->selectedboxcount = 0;
    x11keys_pointer_settest(1, 30, 35);
    const long before = commands();
    ASSERT_EQ(create(0x400 | 0x010,
                     R"({"kivclass": "newobj", "text": "t b", "patching_rect": [200, 200, 50, 22]})"),
              0);
    EXPECT_EQ(commands(), before + 1);
    // The split cord is looked up by its ends. The pointer l is not used after the insertion,
    // since the cord it named has been taken out.
    EXPECT_EQ(jpatcher_getpatchline(patcher_, box("obj-1"), 0, box("obj-2"), 0), nullptr);
    // One cord becomes two, so 2 - 1 + 2 = 3: into the new box, out of it to "print a", and the
    // untouched one to "print b".
    Strings expect{"t b b:0>t b:0", "t b b:1>print b:0", "t b:0>print a:0"};
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(cords(), expect);
    for (linklistelem *e = patcher_->p_lines->head; e; e = e->next) {
        auto *cord = static_cast<_jpatchline *>(e->thing);
        // This cord was never coloured and took no part in the split, so only the two new ones are
        // checked.
        if (text(cord->l_box1) == "t b b" && cord->l_outletnum == 1)
            continue;
        _dictionary *f = jpatchline_getformatting(cord);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(dictionary_hasentry(f, gensym("patchlinecolor")));
        // The formatting dictionary belongs to the caller and is released after each cord.
        object_free(f);
    }
    ASSERT_TRUE(undo());
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 3);
    EXPECT_NE(jpatcher_getpatchline(patcher_, box("obj-1"), 0, box("obj-2"), 0), nullptr);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 2);
}

// With "autoconnectusesmouseposition" on, the pointer picks the side and
// the port: above the middle of the selected box the new box feeds its
// nearest inlet from above, else the nearest outlet feeds the new box
// below; the ports line up. Off, the pointer is not read.
TEST_F(ClipboardEdit, AutomaticConnectionByThePointerPicksSideAndPortAndLinesThemUp)
{
    three();
    // The window's canvas starts at 100, 50 on the screen.
    view_->rect[0] = 100;
    view_->rect[1] = 50;
    // With obj-1 at 10,10 and 60 wide, x 68 is by its right edge and x 8 just off its left. The
    // last case repeats the pointer of the one above it, so its different result can only come
    // from the preference.
    struct Case {
        const char *what;
        char usemouse;
        double px, py;          // the pointer, in canvas coordinates
        bool above;             // the new box feeds obj-1 from above
        long port;              // obj-1's port used
    } const cases[] = {
        {"below, near the right outlet", 1, 68, 40, false, 1},
        {"below, near the left outlet", 1, 8, 45, false, 0},
        {"above the middle", 1, 12, 2, true, 0},
        {"preference off: the lower box is fed from outlet 0", 0, 12, 2, false, 0},
    };
    const _jrect s = rect("obj-1");
    // The space between the boxes follows the vertical grid but is never more than 10.
    const double gap = std::min(patcher_->p_gridsize.y, 10.0);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        g_kiv_autoconnectusesmouseposition = k.usemouse;
        // The pointer is set in screen coordinates, so the canvas origin is added: 68,40 becomes
        // 168,90.
        x11keys_pointer_settest(1, long(k.px + 100), long(k.py + 50));
        // Selects obj-1 and no cord, so the new box is joined to a box rather than put into a
        // cord.
        view_->selectedboxcount = 1;
        view_->selectedboxes[0] = O(box("obj-1"));
        view_->selectedlinecount = 0;
        const long before = commands();
        ASSERT_EQ(create(0x400 | 0x010,
                         R"({"kivclass": "newobj", "text": "t b", "patching_rect": [200, 200, 50, 22]})"),
                  0);
        EXPECT_EQ(commands(), before + 1);
        ASSERT_EQ(jpatcher_getboxcount(patcher_), 4);
        _jbox *n = nullptr;
        // Finds the new box by its exact text, which "t b b" does not match.
        for (long i = 0; i < jpatcher_getboxcount(patcher_); i++)
            if (text(jpatcher_getnthobject(patcher_, i)) == "t b")
                n = jpatcher_getnthobject(patcher_, i);
        ASSERT_NE(n, nullptr);
        const _jrect r = rect(n);
        EXPECT_EQ(jpatcher_getlinecount(patcher_), 3);
        if (!k.usemouse) {
            EXPECT_NE(jpatcher_getpatchline(patcher_, box("obj-1"), 0, n, 0), nullptr);
            EXPECT_DOUBLE_EQ(r.x, 200) << "not moved";
        } else if (k.above) {
            EXPECT_NE(jpatcher_getpatchline(patcher_, n, 0, box("obj-1"), k.port), nullptr);
            // The new box's bottom edge ends one gap above obj-1. With obj-1 at y 10, a height of
            // 22 and a gap of 10, the top is at 10 - 22 - 10 = -22, so negative positions are
            // accepted. A box without a height is taken as 25 high.
            EXPECT_DOUBLE_EQ(r.y, s.y - (r.height > 0 ? r.height : 25) - gap);
            _jrect in{}, out{};
            // The last argument picks inlets (0) or outlets (1). The returned x is relative to the
            // box, so each box's left edge is added before the two are compared.
            jbox_ioplacement(box("obj-1"), nullptr, k.port, &in, nullptr, 0);
            jbox_ioplacement(n, nullptr, 0, &out, nullptr, 1);
            EXPECT_DOUBLE_EQ(r.x + out.x, s.x + in.x) << "outlet over inlet";
        } else {
            EXPECT_NE(jpatcher_getpatchline(patcher_, box("obj-1"), k.port, n, 0), nullptr);
            // Here the order is turned round: the new box starts one gap below obj-1's bottom
            // edge.
            EXPECT_DOUBLE_EQ(r.y, s.y + s.height + gap);
            _jrect out{}, in{};
            jbox_ioplacement(box("obj-1"), nullptr, k.port, &out, nullptr, 1);
            jbox_ioplacement(n, nullptr, 0, &in, nullptr, 0);
            EXPECT_DOUBLE_EQ(r.x + in.x, s.x + out.x) << "inlet under outlet";
        }
        // Takes out the new box and its cord, so the next case again starts from three boxes and
        // two cords.
        ASSERT_TRUE(undo());
        EXPECT_EQ(jpatcher_getboxcount(patcher_), 3);
        EXPECT_EQ(jpatcher_getlinecount(patcher_), 2);
    }
}

TEST_F(ClipboardEdit, AutomaticConnectionWithoutAViewDoesNothing)
{
    three();
    // Without a view there is no selection to connect to, yet the call must still answer 0 and
    // leave the two cords alone.
    jpatchercontroller_setpatcherview(c_, nullptr);
    ASSERT_EQ(create(0x400, R"({"kivclass": "newobj", "text": "t b", "patching_rect": [200, 200, 50, 22]})"),
              0);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 2);
}

// ------------------------------------------------ named dictionaries

TEST_F(ClipboardEdit, ANamedDictionaryPastesAtThePointAndAnUnknownNameIsRefused)
{
    // The boxes and lines stand at the top level here, without the "patcher" entry that wraps them
    // in a file.
    _dictionary *d = btest::parse(
        R"({"boxes": [{"box": {"id": "obj-1", "kivclass": "newobj", "text": "print d", "patching_rect": [5, 5, 50, 22]}}], "lines": []})");
    symbol *name = gensym("u3_clip_dict");
    // The name is passed by address, and the variable is used for the paste afterwards, so a
    // changed name would be followed.
    ASSERT_NE(dictobj_register(d, &name), nullptr);
    EXPECT_EQ(jpatchercontroller_pastedictionaryat(c_, name, 0, 120, 140), 0);
    ASSERT_EQ(jpatcher_getboxcount(patcher_), 1);
    // The saved position 5,5 gives way to the requested point, a shift of 115 and 135.
    EXPECT_DOUBLE_EQ(rect(jpatcher_getnthobject(patcher_, 0)).x, 120);
    EXPECT_DOUBLE_EQ(rect(jpatcher_getnthobject(patcher_, 0)).y, 140);
    // Registration is ended before the dictionary is freed, so the name never leads to a freed
    // object.
    dictobj_unregister(d);
    object_free(d);
    // Empties the record first, so a message found below comes from the call with the unknown
    // name.
    posts_->clear();
    EXPECT_EQ(jpatchercontroller_pastedictionaryat(c_, gensym("u3_no_such_dict"), 0, 0, 0), -1);
    const Strings t = posts_->texts();
    EXPECT_NE(std::find(t.begin(), t.end(), "no dict for u3_no_such_dict"), t.end());
}

// ------------------------------------------------------------ files

class ClipboardFiles : public ClipboardEdit {
public:
    void SetUp() override
    {
        ClipboardEdit::SetUp();
        // The file type is process-wide while SetUp runs before each test; the static initialiser
        // registers it once.
        static const bool registered = [] {
            fileformat_add(gensym(".kivsnip"), gensym("kSnp"), 0, gensym("Snippet"),
                           gensym("snippetfile"));
            return true;
        }();
        (void)registered;
        folder_ = kivtest::sandbox() + "/pastefiles";
        // Clears out files left by an earlier run, so "missing.kivpat" is truly missing.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        const pathid path = kivtest::register_path(folder_);
        ASSERT_NE(path, 0);
        // Makes the folder the default, since the tests name their files without a folder.
        // TearDown sets it back to 0.
        path_setdefault(path, 0);
        // The boxes are saved at 400,400 and 400,450, well away from the point 50,70 used later,
        // so landing there shows that they were moved.
        const std::string patcher =
            R"({"patcher": {"boxes": [{"box": {"id": "obj-1", "kivclass": "newobj", "text": "t b b", "patching_rect": [400, 400, 50, 22]}},)"
            R"( {"box": {"id": "obj-2", "kivclass": "newobj", "text": "print f", "patching_rect": [400, 450, 50, 22]}}],)"
            R"( "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]}})";
        write("p.kivpat", patcher);
        write("s.kivsnip", patcher);
        write("m.txt", "#P newex 400 400 60 196617 t b b;\r#P newex 400 450 60 196617 print m;\r"
                       "#P connect 1 0 0 0;\r");
        // Valid JSON without a "patcher" entry, so reading succeeds and it is the content that is
        // turned down.
        write("other.kivpat", R"({"not": "a patcher"})");
    }
    void TearDown() override
    {
        path_setdefault(0, 0);
        ClipboardEdit::TearDown();
    }
    void write(const std::string &name, const std::string &text)
    {
        // Binary mode keeps the carriage returns as written. The temporary stream closes at the
        // end of the statement, so the file is complete when write returns.
        std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
    }
    std::string folder_;
};

TEST_F(ClipboardFiles, FilesPasteAtThePointOrNotAtAll)
{
    struct Case {
        const char *file;
        long boxes;
        long cords;
        const char *posted;
    } const cases[] = {
        {"p.kivpat", 2, 1, nullptr},
        {"s.kivsnip", 2, 1, nullptr},
        {"m.txt", 2, 1, nullptr},
        {"missing.kivpat", 0, 0, nullptr},
        {"other.kivpat", 0, 0, "other.kivpat: no patcher to paste"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        posts_->clear();
        const long before = commands();
        // The answer is 0 even for a missing or unsuitable file, so success has to be judged by
        // the boxes, the undo count and the posted message.
        EXPECT_EQ(jpatchercontroller_pastefileat(c_, c.file, 0, 50, 70), 0);
        EXPECT_EQ(jpatcher_getboxcount(patcher_), c.boxes);
        EXPECT_EQ(jpatcher_getlinecount(patcher_), c.cords);
        if (c.boxes) {
            double left = 1e9, top = 1e9;
            // No boxes were made beforehand, so all those in the patcher come from the file.
            for (long i = 0; i < c.boxes; i++) {
                left = std::min(left, rect(jpatcher_getnthobject(patcher_, i)).x);
                top = std::min(top, rect(jpatcher_getnthobject(patcher_, i)).y);
            }
            EXPECT_NEAR(left, 50, 2);
            EXPECT_NEAR(top, 70, 2);
            EXPECT_EQ(commands(), before + 1);
            // Empties the patcher again; without it, the next case would count this file's boxes
            // too.
            ASSERT_TRUE(undo());
        } else {
            EXPECT_EQ(commands(), before);
        }
        if (c.posted) {
            const Strings t = posts_->texts();
            EXPECT_NE(std::find(t.begin(), t.end(), c.posted), t.end());
        }
        // Must hold after failed pastes as well as after those that made boxes.
        EXPECT_EQ(c_->c_offsetdisabled, 0);
    }
}

TEST_F(ClipboardFiles, AFilePastedIntoAnObjectFillsEachOfItsSubpatchers)
{
    // The argument 2 asks poly~ for two voices, each with a patcher of its own to fill.
    paste("#P newex 10 10 60 196617 poly~ 2;\r");
    ASSERT_EQ(jpatcher_getboxcount(patcher_), 1);
    object *poly = jbox_getobject(jpatcher_getnthobject(patcher_, 0));
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(jpatchercontroller_pastefileintoobject(nullptr, poly, "p.kivpat", 0), nullptr);
    long filled = 0;
    // Asks for subpatchers by rising index until none is returned. The index travels in a
    // pointer-sized argument.
    for (long i = 0;; i++) {
        auto *sub = static_cast<_jpatcher *>(
            object_method(poly, gensym("subpatcher"), reinterpret_cast<void *>(i), nullptr));
        if (!sub)
            break;
        EXPECT_EQ(jpatcher_getboxcount(sub), 2);
        EXPECT_EQ(jpatcher_getlinecount(sub), 1);
        filled++;
    }
    // Guards the loop: if the first request returned nothing, none of the checks inside would have
    // run.
    EXPECT_EQ(filled, 2);
}

} // namespace
