// The results list box in a real patcher view, headless, over a recording
// controller: what it asks, what it sends for clicks, selections, drags and
// menus, how it paints, and a controller or row that goes away.
#include <gtest/gtest.h>

#include "browser/views/playcircle.h"
#include "browser/search/objectsearch.h"
#include "browser/views/results.h"
#include "box/box.h"
#include "box/textfield.h"
#include "kernel/sysmem.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"
#include "support/gui_harness.h"
#include "support/kernel_fixture.h"
#include "support/view_fixture.h"
#include "view/jdrag.h"

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using kiv::browser::ResultsComponent;

symbol *S(const char *s)
{
    return gensym(s);
}

// ------------------------------------------------ a recording controller

struct Script {
    // What the controller answers. The callbacks read it at each call, so a test can change it
    // between refreshes of the same box.
    atom_long count = 0;
    // When false, ctl_count leaves the caller's variable untouched, like a controller that does
    // not answer.
    bool answerCount = true;
    // Submenu item counts by row; a row that is absent gets no answer at all.
    std::map<atom_long, atom_long> submenus;
    std::vector<symbol *> menu;
    std::map<atom_long, object *> drags;
    // Chooses who owns a row's text: true gives a heap copy that the caller has to free, false a
    // static buffer.
    bool freeText = false;
    _jrgba bg{1, 1, 1, 1}, frame{0, 0, 0, 0}, text{0, 0, 0, 1};
    std::function<juce::Component *(atom_long)> preview;
    // Null means no status row; any text adds a row above the controller's own.
    const char *status = nullptr;
};

// Holds no state of its own: every instance answers from g_script, so a test can allocate extra
// ones merely to have distinct objects.
struct Ctl {
    object ob;
};
kivclass *s_ctl = nullptr;
// Set by the fixture for the length of one test. The callbacks use it without a null check, so a
// controller may only be asked while a fixture is set up.
Script *g_script = nullptr;
std::vector<std::string> *g_heard = nullptr;

// Lines are dropped when no test is listening, so a late call during teardown does no harm here.
void hear(const std::string &line)
{
    if (g_heard)
        g_heard->push_back(line);
}
std::string n(atom_long v)
{
    return std::to_string(v);
}

void ctl_count(Ctl *, atom_long *c)
{
    hear("count");
    if (g_script->answerCount)
        *c = g_script->count;
}
// Answers "row N" in one of two ownership modes, picked by freeText. The two remaining text
// outputs are left untouched.
void ctl_getitem(Ctl *, atom_long row, atom_long sel, char **text, char **, char **, char *mustfree)
{
    const std::string t = "row " + n(row);
    if (g_script->freeText) {
        // The extra byte is for the terminator: "row 3" has 5 characters and takes 6 bytes. The
        // caller's duty to free it is signalled through mustfree.
        char *copy = static_cast<char *>(sysmem_newptr(long(t.size() + 1)));
        std::memcpy(copy, t.c_str(), t.size() + 1);
        *text = copy;
        *mustfree = 1;
    } else {
        // Static so the pointer outlives the call; the next call overwrites it, so the caller has
        // to use the text before asking for another row.
        static std::string kept;
        kept = t;
        *text = const_cast<char *>(kept.c_str());
    }
    (void)sel;
}
void ctl_itemcolors(Ctl *, atom_long, atom_long, _jrgba *bg, _jrgba *frame, _jrgba *text)
{
    *bg = g_script->bg;
    *frame = g_script->frame;
    *text = g_script->text;
}
void ctl_submenucount(Ctl *, atom_long row, atom_long *c)
{
    if (auto it = g_script->submenus.find(row); it != g_script->submenus.end())
        *c = it->second;
}
// Records whether a rectangle with some height came along, not its numbers, so the tests do not
// depend on exact geometry.
void ctl_submenupopup(Ctl *, atom_long row, _jrect *r)
{
    hear("itemsubmenupopup " + n(row) + (r && r->height > 0 ? " rect" : " norect"));
}
void ctl_rowfilename(Ctl *, atom_long row, char **name)
{
    // Row 0 gets an empty name and the others "file1.wav", "file2.wav" and so on. The buffer lasts
    // until the next call.
    static std::string kept;
    kept = row == 0 ? "" : "file" + n(row) + ".wav";
    *name = const_cast<char *>(kept.c_str());
}
// Passes on a component made by the test's factory. The list takes it over: the preview tests
// expect it to be deleted along with its row or box.
void ctl_previewcomponent(Ctl *, atom_long row, juce::Component **c)
{
    if (g_script->preview)
        *c = g_script->preview(row);
}
// Common format of the row messages, such as "itemselected 3"; the expected lines in the tests are
// written to match it.
void ctl_row(const char *what, atom_long row)
{
    hear(std::string(what) + " " + n(row));
}
void ctl_displayinfo(Ctl *, atom_long row)
{
    ctl_row("displayinfo", row);
}
void ctl_itemselected(Ctl *, atom_long row)
{
    ctl_row("itemselected", row);
}
void ctl_itemdblclick(Ctl *, atom_long row)
{
    ctl_row("itemdblclick", row);
}
// Heard before the lookup, so a row without a drag source still shows that it was asked.
void ctl_getdrag(Ctl *, atom_long row, object **o)
{
    ctl_row("getdrag", row);
    if (auto it = g_script->drags.find(row); it != g_script->drags.end())
        *o = it->second;
}
// Lends the script's own storage: the caller must not free the array, and it holds only until the
// menu is changed.
void ctl_getcontextmenu(Ctl *, atom_long, atom_long *count, symbol ***items)
{
    *count = atom_long(g_script->menu.size());
    *items = g_script->menu.empty() ? nullptr : g_script->menu.data();
}
void ctl_contextmenu(Ctl *, atom_long row, atom_long item)
{
    hear("contextmenu " + n(row) + " " + n(item));
}
void ctl_status(Ctl *, char **text)
{
    *text = const_cast<char *>(g_script->status);
}
// Reached when the controller is attached to a box as a client; only the message name is kept.
kiv_err ctl_notify(Ctl *, symbol *, symbol *msg, void *, void *)
{
    hear(std::string("notify ") + msg->name);
    return 0;
}

// The class is registered once and cached in s_ctl, since later fixtures in the same process need
// it again.
kivclass *controller_class()
{
    if (s_ctl)
        return s_ctl;
    s_ctl = class_new("kivtestresultsctl", nullptr, nullptr, sizeof(Ctl), nullptr, 0);
    struct Row {
        const char *base;
        method m;
    };
    const Row rows[] = {
        {"count", kivtest::M(ctl_count)},
        {"getitem", kivtest::M(ctl_getitem)},
        {"itemcolors", kivtest::M(ctl_itemcolors)},
        {"itemsubmenucount", kivtest::M(ctl_submenucount)},
        {"itemsubmenupopup", kivtest::M(ctl_submenupopup)},
        {"rowfilename", kivtest::M(ctl_rowfilename)},
        {"previewcomponent", kivtest::M(ctl_previewcomponent)},
        {"displayinfo", kivtest::M(ctl_displayinfo)},
        {"itemselected", kivtest::M(ctl_itemselected)},
        {"itemdblclick", kivtest::M(ctl_itemdblclick)},
        {"getdrag", kivtest::M(ctl_getdrag)},
        {"getcontextmenu", kivtest::M(ctl_getcontextmenu)},
        {"contextmenu", kivtest::M(ctl_contextmenu)},
        {"status", kivtest::M(ctl_status)},
    };
    // One controller answers both the plain and the "filtertab" list; only
    // the plain one's count is heard under its own name.
    for (const Row &r : rows) {
        // Both names lead to the same function, so a box made with "@prefix filtertab" is heard in
        // the same words as one with the default prefix.
        class_addmethod(s_ctl, r.m, (std::string("results_") + r.base).c_str(), A_CANT, 0);
        class_addmethod(s_ctl, r.m, (std::string("filtertab_") + r.base).c_str(), A_CANT, 0);
    }
    class_addmethod(s_ctl, kivtest::M(ctl_notify), "notify", A_CANT, 0);
    class_register(S("nobox"), s_ctl);
    return s_ctl;
}

// A preview that tells when it is deleted.
struct WatchedPreview : kiv::browser::PreviewComponent {
    explicit WatchedPreview(bool *gone) : gone_(gone) {}
    ~WatchedPreview() override { *gone_ = true; }
    void initializePreview() override { initialized++; }
    // Points at a flag in the test's own frame, which has to outlive the component because the
    // destructor writes through it.
    bool *gone_;
    int initialized = 0;
};

// A drag source a controller hands out for a row: its role and name tell
// the patcher it is dropped on what to make, and it hears what was made.
struct DragItem {
    object ob;
    symbol *dragrole;
    symbol *name;
    object *created;
};

symbol *dragitem_getname(DragItem *x)
{
    return x->name;
}
// Keeps the pointer without owning it, so the test can compare it with the box found in the target
// patcher.
void dragitem_created(DragItem *x, object *box)
{
    x->created = box;
}

kivclass *dragitem_class()
{
    // A static initialised by a lambda called on the spot: the class is built on the first call
    // and reused afterwards.
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestresultsdragitem", nullptr, nullptr, sizeof(DragItem), nullptr, 0);
        // The role is exposed as an attribute read straight from the struct by its offset, while
        // the name is reached through the "getname" method.
        class_addattr(k, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, offsetof(DragItem, dragrole)));
        class_addmethod(k, kivtest::M(dragitem_getname), "getname", A_CANT, 0);
        class_addmethod(k, kivtest::M(dragitem_created), "dragobjectcreated", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// ------------------------------------------------------------ fixture

class ResultsTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        // The base sets up first, as make() needs its patcher. The script and the log are in place
        // before the controller exists, because its callbacks rely on them.
        RealViewTest::SetUp();
        ASSERT_EQ(results_initclass(), 0);
        g_script = &script_;
        g_heard = &heard_;
        ctl_ = object_alloc(controller_class());
        // Boxes are given the controller by name, so binding the object to this symbol is what
        // connects them to it.
        S(kName)->thing = ctl_;
    }
    void TearDown() override
    {
        // Test choosers capture locals by reference, which are gone by now, so the chooser is
        // dropped before anything else runs.
        kiv::browser::results_setmenuchooser({});
        // Runs while the controller, its name and the script still exist, so whatever the base
        // tears down can still call back. They are released after it.
        RealViewTest::TearDown();
        S(kName)->thing = nullptr;
        // Null when the test freed the controller itself, which avoids a second free.
        if (ctl_)
            object_free(ctl_);
        g_script = nullptr;
        g_heard = nullptr;
    }

    // Makes a results box in the fixture's patcher and remembers it in box_. Extra attributes are
    // appended, for example "@multiselect 1". With rows 22 high, the height of 110 has room for
    // five.
    object *make(const std::string &extra = "")
    {
        const std::string text = std::string("@kivclass results @patching_rect 10 10 200 110 @controllername ") +
                                 kName + " " + extra;
        box_ = newobject_sprintf(&p_->p_ob, "%s", text.c_str());
        return box_;
    }
    ResultsComponent *comp() { return kiv::browser::results_component(box_); }
    juce::ListBox *list() { return kiv::browser::results_listbox(comp()); }
    // Scrolls back to the top afterwards, so row 0 starts at y 0 and the pixel checks hold.
    void refresh()
    {
        object_method(box_, S("refresh"));
        if (list())
            list()->getViewport()->setViewPosition(0, 0);
    }
    // Reads the selection through the box's attribute, as a client would. The getter allocates the
    // atoms and the caller frees them; with nothing selected the result is empty.
    std::vector<atom_long> selected()
    {
        long ac = 0;
        atom *av = nullptr;
        object_attr_getvalueof(box_, S("selected"), &ac, &av);
        std::vector<atom_long> out;
        for (long i = 0; i < ac; i++)
            out.push_back(atom_getlong(av + i));
        if (av)
            sysmem_freeptr(av);
        return out;
    }
    // Feeds a press straight into the component with no real mouse, so the clicking tests run
    // without a display.
    void press(int row, int x, int clicks = 1, juce::ModifierKeys mods = {})
    {
        kiv::browser::results_press(comp(), row, x, clicks, mods);
    }
    std::vector<std::string> heardExcept(const char *skip = "count")
    {
        std::vector<std::string> out;
        // Drops the count questions and anything starting with "displayinfo", whatever its row.
        // The rest keeps its order, so tests can compare whole sequences.
        for (const auto &h : heard_)
            if (h != skip && h.rfind("displayinfo", 0) != 0)
                out.push_back(h);
        return out;
    }

    static constexpr const char *kName = "kivtest_results_controller";
    Script script_;
    std::vector<std::string> heard_;
    // A test that frees this must set it to null, or TearDown frees it again.
    object *ctl_ = nullptr;
    // The last box made. Tests that make several free each one before the next.
    object *box_ = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(ResultsTest, RowCountComesFromTheControllerClampedAndUnderItsPrefix)
{
    // A missing answer and a negative count both give 0 rows. The huge count is cut so that the
    // total height fits an int: INT_MAX / 22 is 97612893, less 1 is 97612892 rows, and times 22
    // that is 2147483624 pixels.
    struct Case {
        const char *extra;
        bool answers;
        atom_long count;
        int rows;
    } cases[] = {
        {"", true, 3, 3},
        {"@prefix filtertab", true, 2, 2},
        {"", false, 0, 0},
        {"", true, 0, 0},
        {"", true, -5, 0},
        {"", true, atom_long(1) << 40, INT_MAX / 22 - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.extra) + " " + n(c.count));
        script_.answerCount = c.answers;
        script_.count = c.count;
        ASSERT_NE(make(c.extra), nullptr);
        ASSERT_NE(list(), nullptr);
        EXPECT_EQ(list()->getModel()->getNumRows(), c.rows);
        object_free(box_);
    }
    // Each count was asked of the controller under the box's own prefix:
    // "filtertab_count" reached the same method, the default "results_count".
    EXPECT_EQ(std::count(heard_.begin(), heard_.end(), "count"), long(heard_.size()));
}

TEST_F(ResultsTest, ClicksSelectByModifiersAndTheSubmenuZoneOpensFirst)
{
    const auto shift = juce::ModifierKeys(juce::ModifierKeys::shiftModifier);
    const auto cmd = juce::ModifierKeys(juce::ModifierKeys::commandModifier);
    struct Step {
        int row, x;
        juce::ModifierKeys mods;
    };
    // In "command toggles" row 0 is selected, row 2 added and row 0 taken out again, leaving {2}.
    // The last message therefore names row 2, which is still selected, and not row 0, which was
    // clicked. An x of 10 lies inside the submenu zone, 30 past it.
    struct Case {
        const char *name;
        const char *extra;
        std::vector<Step> steps;
        std::vector<atom_long> selected;
        Lines heard;
    } cases[] = {
        {"shift extends", "@multiselect 1", {{1, 30, {}}, {3, 30, shift}}, {1, 2, 3},
         {"itemselected 1", "itemselected 3"}},
        {"command toggles", "@multiselect 1", {{0, 30, {}}, {2, 30, cmd}, {0, 30, cmd}}, {2},
         {"itemselected 0", "itemselected 2", "itemselected 2"}},
        {"single selection ignores shift", "", {{1, 30, {}}, {3, 30, shift}}, {3},
         {"itemselected 1", "itemselected 3"}},
        {"submenu zone pops up, then selects", "", {{0, 10, {}}}, {0},
         {"itemsubmenupopup 0 rect", "itemselected 0"}},
        {"past the zone only selects", "", {{0, 30, {}}}, {0}, {"itemselected 0"}},
        {"zone without a submenu only selects", "", {{1, 10, {}}}, {1}, {"itemselected 1"}},
    };
    script_.count = 4;
    // Only row 0 has a submenu, so a press at x 10 in row 1 shows that the zone alone does not
    // open one.
    script_.submenus[0] = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(make(c.extra), nullptr);
        refresh();
        // Making and refreshing the box may also talk to the controller; clearing here leaves just
        // what the clicks cause.
        heard_.clear();
        for (const Step &s : c.steps)
            press(s.row, s.x, 1, s.mods);
        EXPECT_EQ(selected(), c.selected);
        EXPECT_EQ(heardExcept(), c.heard);
        object_free(box_);
    }
}

TEST_F(ResultsTest, DoubleClickRightClickAndSelectedAttribute)
{
    script_.count = 4;
    script_.menu = {S("Open"), S("Reveal")};
    std::vector<std::string> shown;
    // Stands in for the popup menu. Choices count from 1, so returning 2 picks "Reveal" and
    // arrives at the controller as item 2.
    kiv::browser::results_setmenuchooser([&](const std::vector<std::string> &items) {
        shown = items;
        return 2;
    });
    ASSERT_NE(make(), nullptr);
    refresh();
    press(1, 30);
    heard_.clear();

    // The double click sends its own message without "itemselected", and the selection stays on
    // row 1.
    press(2, 30, 2);
    EXPECT_EQ(heardExcept(), Lines{"itemdblclick 2"});
    EXPECT_EQ(selected(), std::vector<atom_long>{1});

    heard_.clear();
    // A right click acts on the row under it, 3, without moving the selection from row 1.
    press(3, 30, 1, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ(shown, (std::vector<std::string>{"Open", "Reveal"}));
    EXPECT_EQ(heardExcept(), Lines{"contextmenu 3 2"});
    EXPECT_EQ(selected(), std::vector<atom_long>{1});

    // Ctrl is Command here: a Ctrl-click toggles, it opens no menu.
    heard_.clear();
    shown.clear();
    press(3, 30, 1, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier));
    EXPECT_TRUE(shown.empty());

    // Rows past the count are dropped; the list reports what is left.
    heard_.clear();
    atom av[2];
    // With a count of 4 the valid rows are 0 to 3, so 2 is kept and 5 dropped.
    atom_setlong(av, 2);
    atom_setlong(av + 1, 5);
    object_attr_setvalueof(box_, S("selected"), 2, av);
    EXPECT_EQ(selected(), std::vector<atom_long>{2});
    EXPECT_EQ(heardExcept(), Lines{"itemselected 2"});

    // Refresh clears quietly and tells the box's clients.
    heard_.clear();
    // Attaching the controller as a client lets ctl_notify hear the box. The notification must be
    // the only line, so clearing the selection may not send "itemselected".
    object_attach_byptr(ctl_, box_);
    refresh();
    object_detach_byptr(ctl_, box_);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(heardExcept(), Lines{"notify results_refreshed"});
}

TEST_F(ResultsTest, AMenuThatOutlivesItsBoxOrControllerSendsNothing)
{
    script_.count = 2;
    script_.menu = {S("One")};
    // The order of the passes matters: the first needs the controller alive, and the second frees
    // it without making another.
    for (int what = 0; what < 2; what++) {
        SCOPED_TRACE(what == 0 ? "box freed" : "controller freed");
        ASSERT_NE(make(), nullptr);
        refresh();
        heard_.clear();
        // Runs in the middle of results_press and frees the box or the controller under it. It
        // still returns a valid choice, so the one reason for "contextmenu" not to be sent is that
        // its sender or receiver is gone.
        kiv::browser::results_setmenuchooser([&](const std::vector<std::string> &) {
            if (what == 0) {
                object_free(box_);
                box_ = nullptr;
            } else {
                object_free(ctl_);
                ctl_ = nullptr;
            }
            return 1;
        });
        press(0, 30, 1, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier));
        EXPECT_EQ(heardExcept(), Lines{});
        // In the first pass the chooser has already freed the box and set box_ to null.
        if (box_)
            object_free(box_);
    }
    // The second pass freed the controller, and TearDown unbinds the name only after the base
    // teardown, so it is unbound here first.
    S(kName)->thing = nullptr;
}

TEST_F(ResultsTest, ADragCarriesEverySelectedRowLowestFirst)
{
    script_.count = 5;
    // Used purely as two distinct objects for the drag to carry; they are never bound to a name.
    object *a = object_alloc(controller_class()), *b = object_alloc(controller_class());
    ASSERT_NE(make("@multiselect 1"), nullptr);
    refresh();
    atom av[3];
    // Set out of order as 4, 1, 2, so that the questions in the order 1, 2, 4 show the rows being
    // sorted.
    atom_setlong(av, 4);
    atom_setlong(av + 1, 1);
    atom_setlong(av + 2, 2);
    object_attr_setvalueof(box_, S("selected"), 3, av);

    heard_.clear();
    // All the selected rows are asked, but none has a source, so there is nothing to drag and the
    // description is empty.
    EXPECT_EQ(kiv::browser::results_dragdescription(comp()), "");
    EXPECT_EQ(heardExcept(), (Lines{"getdrag 1", "getdrag 2", "getdrag 4"}));

    // Row 2 still has no source and is skipped, which leaves two items, a from row 1 before b from
    // row 4.
    script_.drags = {{1, a}, {4, b}};
    const std::string d = kiv::browser::results_dragdescription(comp());
    _jdrag *drag = jdrag_fromstring(d.c_str());
    ASSERT_NE(drag, nullptr);
    ASSERT_EQ(jdrag_itemcount(drag), 2);
    EXPECT_EQ(jdrag_getobject(drag, 0), a);
    EXPECT_EQ(jdrag_getobject(drag, 1), b);
    jdrag_new(); // the drag lets go of the sources before they are freed
    object_free(a);
    object_free(b);
}

TEST_F(ResultsTest, AFreedControllerIsNoControllerEvenWhilePainting)
{
    script_.count = 3;
    script_.freeText = true; // the box frees each text once (sanitizer)
    ASSERT_NE(make(), nullptr);
    refresh();
    (void)list()->createComponentSnapshot(list()->getLocalBounds());
    // The box has already painted its rows and is not told by the test that they are now stale;
    // the snapshots that follow must cope with that.
    object_free(ctl_);
    ctl_ = nullptr;
    heard_.clear();
    (void)list()->createComponentSnapshot(list()->getLocalBounds());
    EXPECT_EQ(list()->getModel()->getNumRows(), 0);
    refresh();
    (void)list()->createComponentSnapshot(list()->getLocalBounds());
    // Looks at the whole log and not heardExcept, so even a count or displayinfo call to the freed
    // controller would fail.
    EXPECT_TRUE(heard_.empty());
}

TEST_F(ResultsTest, RowsPaintFrameTrianglesAndPreview)
{
    script_.count = 3;
    script_.submenus[1] = 3;
    script_.bg = {1, 1, 1, 1};
    script_.text = {0, 0, 1, 1};
    // Declared outside the loop, since the previews write to it when they are deleted.
    bool gone[3] = {false, false, false};
    script_.preview = [&](atom_long row) -> juce::Component * {
        return row == 2 ? new WatchedPreview(&gone[2]) : nullptr;
    };
    struct Case {
        double frameAlpha;
        bool framed;
    } cases[] = {{0, false}, {1, true}, {0.5, true}};
    // On a white background, alpha 0 leaves the edge white with blue at 255, so it does not count
    // as framed. Alpha 1 gives pure red, and 0.5 blends to red 255 and blue near 128, both under
    // the limit of 200.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frameAlpha);
        script_.frame = {1, 0, 0, c.frameAlpha};
        ASSERT_NE(make(), nullptr);
        refresh();
        // The scale of 1 makes image pixels equal to list coordinates, which the positions below
        // depend on.
        const juce::Image img = list()->createComponentSnapshot(list()->getLocalBounds(), true, 1.0f);
        // Row 0: the frame's left edge at x 0.
        const juce::Colour edge = img.getPixelAt(0, 11);
        EXPECT_EQ(edge.getRed() > 200 && edge.getBlue() < 200, c.framed) << edge.toDisplayString(true).toStdString();
        // Row 1 (22..44): both triangles in the text colour, none on row 0.
        EXPECT_GT(img.getPixelAt(10, 22 + 11 - 3).getBlue(), 200);
        // White also has high blue, so low red is what proves the text colour. The two points, y
        // 30 and y 36, lie on either side of the row's middle at 33, one for each triangle.
        EXPECT_LT(img.getPixelAt(10, 22 + 11 - 3).getRed(), 100);
        EXPECT_LT(img.getPixelAt(10, 22 + 11 + 3).getRed(), 100);
        EXPECT_GT(img.getPixelAt(10, 11 - 3).getRed(), 200);
        // Row 2's preview sits at (1, 1) in its row, 20 by 20.
        juce::Component *p = kiv::browser::results_preview(comp(), 2);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getBounds(), juce::Rectangle<int>(1, 1, 20, 20));
        // The preview's component ID is the file name the controller gave for the row.
        EXPECT_EQ(p->getComponentID(), "file2.wav");
        EXPECT_GE(static_cast<WatchedPreview *>(p)->initialized, 1);
        EXPECT_EQ(kiv::browser::results_preview(comp(), 0), nullptr);
        object_free(box_);
        // Deletion may wait for the message loop, so pending messages are run before the flag is
        // checked.
        guitest::pump_pending();
        EXPECT_TRUE(gone[2]);
        // The next pass makes a new preview and needs the flag down again.
        gone[2] = false;
    }
}

TEST_F(ResultsTest, ARowFreedWhileItsPreviewPlaysDeletesThePreview)
{
    script_.count = 2;
    bool gone = false;
    script_.preview = [&](atom_long row) -> juce::Component * {
        return row == 1 ? new WatchedPreview(&gone) : nullptr;
    };
    ASSERT_NE(make(), nullptr);
    refresh();
    ASSERT_NE(kiv::browser::results_preview(comp(), 1), nullptr);
    // Lowering the count from 2 to 1 removes row 1 at the next refresh. Its preview must be gone
    // as soon as refresh returns, as nothing is pumped here.
    script_.count = 1;
    refresh();
    EXPECT_TRUE(gone);
    EXPECT_EQ(kiv::browser::results_preview(comp(), 1), nullptr);
}

TEST_F(ResultsTest, AStatusRowStandsAboveTheControllersRows)
{
    script_.count = 2;
    script_.status = "Indexing\xe2\x80\xa6 12 files";
    ASSERT_NE(make(), nullptr);
    refresh();
    EXPECT_EQ(list()->getModel()->getNumRows(), 3);
    heard_.clear();
    // List row 0 is the status and sends nothing. The rows below it shift by one: list row 1 is
    // the controller's row 0, and list row 2 its row 1.
    press(0, 30);
    press(1, 30, 2);
    press(2, 30);
    EXPECT_EQ(heardExcept(), (Lines{"itemdblclick 0", "itemselected 1"}));
    // Without a status the extra row goes, and the list falls from 3 rows to the controller's 2.
    script_.status = nullptr;
    refresh();
    EXPECT_EQ(list()->getModel()->getNumRows(), 2);
}

// Under a display: the list in a real patcher window, clicked with the
// real mouse.
TEST_F(ResultsTest, InAWindowTheRowsShowAndARightClickChoosesFromTheMenu)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display or xdotool";
    ASSERT_EQ(objectsearch_initclass(), 0);
    // A real search object is the controller of the first box, so that list shows rows that do not
    // come from the script.
    auto *search = static_cast<object *>(object_new_typed(S("nobox"), S("objectsearch"), 0, nullptr));
    ASSERT_NE(search, nullptr);
    S("kivtest_results_search")->thing = search;
    auto *p = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    ASSERT_NE(p, nullptr);
    object *shown = newobject_sprintf(&p->p_ob, "@kivclass results @patching_rect 10 10 200 80 "
                                                "@controllername kivtest_results_search");
    script_.count = 2;
    script_.menu = {S("One"), S("Two")};
    // The second box uses the recording controller, because the menu choice has to be heard.
    object *menued = newobject_sprintf(&p->p_ob, "@kivclass results @patching_rect 10 120 200 80 "
                                                 "@controllername %s", kName);
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(menued, nullptr);
    const kivtest::WindowView w = kivtest::show_in_window(p);
    ASSERT_NE(w.pc, nullptr);
    // Locked: clicks reach the boxes' own components.
    object_attr_setlong(w.view, S("locked"), 1);
    guitest::pump_pending();

    juce::ListBox *l = kiv::browser::results_listbox(kiv::browser::results_component(shown));
    ASSERT_NE(l, nullptr);
    object_method(shown, S("refresh"));
    // A window comes up asynchronously, so the test runs the message loop until the list is really
    // on screen.
    ASSERT_TRUE(guitest::pump_until([&] { return l->isShowing(); }));
    EXPECT_EQ(l->getModel()->getNumRows(), 3);
    for (int row = 0; row < 3; row++) {
        juce::Component *c = l->getComponentForRowNumber(row);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->isShowing());
    }

    juce::ListBox *m = kiv::browser::results_listbox(kiv::browser::results_component(menued));
    ASSERT_NE(m, nullptr);
    object_method(menued, S("refresh"));
    // Row 1 needs a component before its position is worth clicking on.
    ASSERT_TRUE(guitest::pump_until([&] { return m->isShowing() && m->getComponentForRowNumber(1); }));
    // The real mouse works in screen coordinates, hence the conversion from the list's own.
    const juce::Point<int> at = m->localPointToGlobal(m->getRowPosition(1, true).getCentre());
    heard_.clear();
    {
        // Opens once a modal component is showing, so that the key presses go to the menu and not
        // to the window beneath it.
        guitest::Gate gate([] {
            auto *modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);
            return modal && modal->isShowing();
        });
        guitest::ModalWatchdog watchdog;
        // Started before the click, since the menu has to be answered while the click is still
        // being handled. Two Downs and a Return choose the second item.
        const pid_t keys = guitest::drive("", {"key", "Down", ";", "key", "Down", ";", "key", "Return"},
                                          gate.path());
        EXPECT_EQ(guitest::drive_pumping("", {"mousemove", std::to_string(at.x), std::to_string(at.y), "click",
                                              "3"}),
                  0);
        EXPECT_EQ(guitest::finish(keys), 0);
    }
    guitest::pump_pending();
    EXPECT_EQ(heardExcept(), Lines{"contextmenu 1 2"});

    // The patcher and its boxes go first, then the name is unbound and the search object freed, so
    // no box is left with a freed controller.
    object_free(&p->p_ob);
    guitest::pump_pending();
    S("kivtest_results_search")->thing = nullptr;
    object_free(search);
}

// A row dragged with the real mouse out of a results box in one patcher
// window onto another patcher's canvas: the controller's drag source for
// the row says what the drop makes, and it is made where the row fell.
TEST_F(ResultsTest, InAWindowARowDraggedOntoAnotherPatcherMakesWhatItsControllerDescribes)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display or xdotool";
    auto *item = reinterpret_cast<DragItem *>(object_alloc(dragitem_class()));
    ASSERT_NE(item, nullptr);
    // The role asks for an object box, and the name becomes the text of the box that the drop
    // makes.
    item->dragrole = S("object");
    item->name = S("kivtest_dropped");
    script_.count = 3;
    // Row 1 alone has a source, so a drag that started on another row would make nothing.
    script_.drags = {{1, &item->ob}};

    // Side by side, so that the drag leaves one window for the other.
    auto patcher_at = [](double x) {
        auto *p = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        const _jrect r{x, 80, 400, 300};
        if (p)
            jpatcher_set_rect(&p->p_ob, &r);
        return p;
    };
    // The first window covers x 20 to 420 and the second starts at 560, which leaves a gap of 140
    // between them.
    _jpatcher *from = patcher_at(20), *to = patcher_at(560);
    ASSERT_TRUE(from && to);
    object *box = newobject_sprintf(&from->p_ob, "@kivclass results @patching_rect 10 10 200 80 "
                                                 "@controllername %s", kName);
    ASSERT_NE(box, nullptr);
    const kivtest::WindowView source = kivtest::show_in_window(from);
    const kivtest::WindowView target = kivtest::show_in_window(to);
    ASSERT_TRUE(source.pc && target.pc);
    // Locked: the press reaches the list; the target stays unlocked, where
    // drops make boxes.
    object_attr_setlong(source.view, S("locked"), 1);
    juce::ListBox *l = kiv::browser::results_listbox(kiv::browser::results_component(box));
    ASSERT_NE(l, nullptr);
    object_method(box, S("refresh"));
    ASSERT_TRUE(guitest::pump_until([&] { return l->isShowing() && l->getComponentForRowNumber(1); }));
    // The requested places may not be the ones granted, so the test checks that the views really
    // are apart on screen.
    ASSERT_FALSE(source.pc->getScreenBounds().intersects(target.pc->getScreenBounds()));

    heard_.clear();
    const juce::Point<int> start = l->localPointToGlobal(l->getRowPosition(1, true).getCentre());
    ASSERT_TRUE(guitest::drag(start, guitest::canvas_to_screen(target.view, 120, 90), 12));
    // The target starts empty, so a count of 1 means the drop has made its box.
    ASSERT_TRUE(guitest::pump_until([&] { return jpatcher_get_count(&to->p_ob) == 1; }));

    object *made = jpatcher_get_firstobject(&to->p_ob);
    ASSERT_NE(made, nullptr);
    const char *text = static_cast<const char *>(object_method(jbox_get_textfield(made), S("getptr")));
    EXPECT_STREQ(text, "kivtest_dropped");
    _jrect r{};
    jbox_get_patching_rect(made, &r);
    // The drop point was canvas position (120, 90); a tolerance of 2 allows for rounding between
    // canvas and screen coordinates.
    EXPECT_NEAR(r.x, 120, 2);
    EXPECT_NEAR(r.y, 90, 2);
    EXPECT_EQ(item->created, made) << "the source hears what its drop made";
    // The source patcher still holds just its results box: the drag added to the target and took
    // nothing away.
    EXPECT_EQ(jpatcher_get_count(&from->p_ob), 1);
    // The press first selects the row, and the drag then asks for its source exactly once.
    EXPECT_EQ(heardExcept(), (Lines{"itemselected 1", "getdrag 1"}));

    jdrag_new(); // the drag lets go of its source before it is freed
    // Both patchers are freed before the drag source, so that no box or view outlives the item it
    // dealt with.
    object_free(&from->p_ob);
    object_free(&to->p_ob);
    guitest::pump_pending();
    object_free(&item->ob);
}

} // namespace
