// A view's selection: the two sets and what they announce, the rubber band
// (margins, Shift, Option, presentation, a locked background), the
// selection as objects and by attribute, deleting it in one undo step, the
// boxes and cords hidden for images, and the sizing handles of selected
// boxes (which handles, where, how many).
#include <gtest/gtest.h>

#include "kiv.h"
#include "box/box.h"
#include "box/jbox_hit.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/test_pump.h"
#include "support/view_fixture.h"
#include "view/boxcomponent.h"
#include "view/boxsizingcomponent.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"
#include "view/patchlinecomponent.h"
#include "view/selectedcomponentset.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace kiv::view;

// gensym interns its text, so equal names give the same pointer. That is what lets client_notify
// compare messages and attribute names with == instead of comparing strings.
symbol *S(const char *s)
{
    return gensym(s);
}

/* ---- a client of the view that counts its selection announcements ---- */

struct Client {
    // The object header has to stay the first member: SetUp casts the result of object_alloc
    // straight to Client, and the attach, detach and free calls are handed the address of ob as
    // the object itself.
    object ob;
    // Announcements counted since the last resetCounts. The class has no constructor, so SetUp
    // zeroes both by hand.
    long boxes, lines;
};
// Lives as long as the process and is shared by the tests; register_client fills it on its first
// call and returns early afterwards, so the class is registered once however many tests run.
kivclass *s_client = nullptr;

// Receives what the view announces once the client is attached to it. For "attr_modified" the data
// argument is the attribute that changed, and its name tells which of the two sets is meant; a
// change of another attribute is not counted.
void client_notify(Client *x, symbol *, symbol *msg, void *, void *data)
{
    if (msg != S("attr_modified") || !data)
        return;
    symbol *name = reinterpret_cast<_attr *>(data)->name;
    if (name == S("selectedboxes"))
        x->boxes++;
    else if (name == S("selectedlines"))
        x->lines++;
}

void register_client()
{
    if (s_client)
        return;
    // Null constructor and destructor: instances are made with object_alloc on the class pointer,
    // not by name with arguments.
    s_client = class_new("kivtestselectionclient", nullptr, nullptr, sizeof(Client), nullptr, 0);
    class_addmethod(s_client, kiv::as_method(client_notify), "notify", A_CANT, 0);
    class_register(S("nobox"), s_client);
}

/* An item the set may be asked to take but that never lets itself be
 * selected. */
class Unselectable : public kivtest::PlainBoxComponent {
public:
    using PlainBoxComponent::PlainBoxComponent;
    bool canSelect() override { return false; }
    // Counts calls instead of reacting, so a test can tell "refused without a word" from "selected
    // and taken back at once", which would leave the same final state.
    void selectionStatusChanged(bool) override { told++; }
    int told = 0;
};

/* -------------------------------------------------------- the fixture */

class SelectionTest : public kivtest::RealViewTest {
protected:
    // The base class goes first because the client is attached to view_. The attach is asserted: a
    // client that was not attached would count nothing, and the cases that expect 0 announcements
    // would pass for the wrong reason.
    void SetUp() override
    {
        kivtest::RealViewTest::SetUp();
        register_client();
        client_ = reinterpret_cast<Client *>(object_alloc(s_client));
        client_->boxes = client_->lines = 0;
        ASSERT_EQ(object_attach_byptr_register(&client_->ob, view_, S("nobox")), 0);
    }

    // Undoes SetUp in reverse: the client leaves the view and is freed before the base class tears
    // down. client_ is still null when SelectionWindowTest skips before reaching SetUp here, and
    // googletest runs TearDown even then, hence the check.
    void TearDown() override
    {
        if (client_) {
            object_detach_byptr(&client_->ob, view_);
            object_free(&client_->ob);
        }
        kivtest::RealViewTest::TearDown();
    }

    // The cast gives null when the box has no component or one that is not a BoxComponent. The
    // tests use the result directly, so ask only for boxes the view is known to show.
    BoxComponent *component(_jbox *b) const
    {
        return dynamic_cast<BoxComponent *>(pc()->boxComponentFromBox(&b->b_ob));
    }

    SelectableComponent *component(object *cord) const
    {
        return pc()->cordComponentFromCord(cord);
    }

    _jbox *box(double x, double y, double w = 40, double h = 20, const std::string &extra = "")
    {
        _jbox *b = kivtest::canvas_box(p_, x, y, w, h, extra);
        EXPECT_NE(b, nullptr);
        return b;
    }

    // The constructor reads its five atoms by position: the patcher, then each end as a box
    // followed by an index, here 0 for both. The end named first is `from`.
    object *cord(_jbox *from, _jbox *to)
    {
        atom av[5];
        atom_setobj(av, p_);
        atom_setobj(av + 1, from);
        atom_setlong(av + 2, 0);
        atom_setobj(av + 3, to);
        atom_setlong(av + 4, 0);
        auto *c = static_cast<object *>(object_new_typed(S("nobox"), S("jpatchline"), 5, av));
        EXPECT_NE(c, nullptr);
        return c;
    }

    /* The world pixels of canvas rectangle. */
    juce::Rectangle<int> world(double x, double y, double w, double h) const
    {
        // Converts both corners and takes the difference instead of scaling the width, so the
        // result agrees with the zoom controller's own rounding at each edge. It holds for the
        // zoom at the time of the call: after ZoomTo, ask again.
        int l, t, r, b;
        pc()->getZoomController()->canvasToWorld(x, y, l, t);
        pc()->getZoomController()->canvasToWorld(x + w, y + h, r, b);
        return {l, t, r - l, b - t};
    }

    std::vector<object *> boxes(std::initializer_list<_jbox *> l) const
    {
        std::vector<object *> out;
        for (_jbox *b : l)
            out.push_back(&b->b_ob);
        return out;
    }

    // Called after a test has prepared its state, so that the announcements of the preparation do
    // not count towards the step being measured.
    void resetCounts() { client_->boxes = client_->lines = 0; }

    /* A band pass takes its boxes in no particular order among them. */
    static std::vector<object *> sorted(std::vector<object *> v)
    {
        // Orders by address. The order means nothing in itself, but it is the same for the
        // expected and the actual list, which makes the comparison one of contents.
        std::sort(v.begin(), v.end());
        return v;
    }
    std::vector<object *> taken() const { return sorted(pc()->getSelectedBoxes()); }

    Client *client_ = nullptr;
};

/* -------------------------------------------------------- the sets */

TEST_F(SelectionTest, TheSetKeepsSelectionOrderThroughManyRemovals)
{
    // Enough boxes for removals to leave holes that the set squeezes out.
    std::vector<_jbox *> all;
    // Rows of 20 boxes, 50 across and 30 down. At 40 by 20 each they do not overlap.
    for (int i = 0; i < 200; i++)
        all.push_back(box(10 + (i % 20) * 50, 10 + (i / 20) * 30));
    // Selected in reverse order of creation.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        pc()->selectBox(&(*it)->b_ob, true);
    // The expected list is kept by hand in selection order: want[0] is all[199], the last box
    // made, and want[199] is all[0]. A set that sorted by creation would fail at once.
    std::vector<object *> want;
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        want.push_back(&(*it)->b_ob);
    EXPECT_EQ(pc()->getSelectedBoxes(), want);

    // Each predicate sees an index into what the pattern before left over, not into the first 200.
    // The sizes go 200, 100 after every other one, 50 after dropping the first 50, and 40 after
    // dropping those from 40 on.
    struct Pattern {
        const char *name;
        std::function<bool(int)> removes; // by index into `want`
    } patterns[] = {
        {"every other", [](int i) { return i % 2 == 0; }},
        {"the front half", [](int i) { return i < 50; }},
        {"the last ones", [](int i) { return i >= 40; }},
    };
    for (const Pattern &pat : patterns) {
        // The survivors are gathered aside and replace want only after the pass, so an index
        // passed to removes() still means the position before this pattern began.
        std::vector<object *> kept;
        for (int i = 0; i < int(want.size()); i++) {
            if (pat.removes(i))
                pc()->selectBox(want[size_t(i)], false);
            else
                kept.push_back(want[size_t(i)]);
        }
        want = kept;
        EXPECT_EQ(pc()->getSelectedBoxes(), want) << pat.name;
        EXPECT_EQ(pc()->getSelectedBoxSet().getNumSelected(), int(want.size())) << pat.name;
        // The same fact is kept or answered in three places: the set, the component's own flag and
        // the per-view query. They must agree for the boxes taken out as well as for those left
        // in.
        for (_jbox *b : all) {
            const bool in = std::find(want.begin(), want.end(), &b->b_ob) != want.end();
            ASSERT_EQ(component(b)->isSelected(), in) << pat.name;
            ASSERT_EQ(jbox_is_selected_in_view(b, view_), in ? 1 : 0) << pat.name;
        }
    }
    // Selected again, a box goes to the end.
    pc()->selectBox(&all[0]->b_ob, false);
    // all[0] stood last in want, at index 199, then 99, then 49, so the third pattern has already
    // taken it out. Selecting it now must append it behind the 40 that remain.
    pc()->selectBox(&all[0]->b_ob, true);
    EXPECT_EQ(pc()->getSelectedBoxes().back(), &all[0]->b_ob);
}

TEST_F(SelectionTest, LockingEmptiesBothSetsAndASelectedBoxIsNeverSelectedInALockedView)
{
    // One box and one cord are selected, so that locking which emptied just one of the two sets
    // would show.
    _jbox *a = box(10, 10), *b = box(100, 10);
    object *ab = cord(a, b);
    pc()->selectBox(&a->b_ob, true);
    pc()->selectLine(ab, true);
    EXPECT_EQ(jbox_is_selected_in_view(a, view_), 1);
    object_attr_setlong(view_, S("locked"), 1);
    EXPECT_EQ(jbox_is_selected_in_view(a, view_), 0);
    EXPECT_TRUE(pc()->getSelectedBoxes().empty());
    EXPECT_TRUE(pc()->getSelectedLines().empty());
    EXPECT_FALSE(component(a)->isSelected());
    EXPECT_FALSE(component(ab)->isSelected());
    // The handles belong to the selection: with the box deselected by the lock, none may be left
    // on the overlay.
    EXPECT_EQ(pc()->getNumSizingHandles(), 0);
}

TEST_F(SelectionTest, AnItemThatCannotBeSelectedStaysUnselectedAndNothingIsTold)
{
    _jbox *b = box(10, 10);
    // A second component for a box that already has its own in the view. It lives on the stack, so
    // the set must not hold it when the test ends; that the set refuses it is also what keeps it
    // from dangling.
    Unselectable item(pc(), &b->b_ob);
    SelectedComponentSet &set = pc()->getSelectedBoxSet();
    set.addToSelection(&item);
    EXPECT_FALSE(set.isSelected(&item));
    EXPECT_FALSE(item.isSelected());
    EXPECT_EQ(set.getNumSelected(), 0);
    EXPECT_EQ(item.told, 0);
    EXPECT_EQ(client_->boxes, 0);
    // Nor inside a batch among items that can be selected.
    juce::Array<SelectableComponent *> list{&item, component(b)};
    // The refusing item comes first in the list: the set has to pass over it and go on, not stop
    // there. The one box that gets in makes one announcement for the batch.
    set.setSelectedComponents(list);
    EXPECT_EQ(set.getItemArray(), std::vector<SelectableComponent *>{component(b)});
    EXPECT_EQ(item.told, 0);
    EXPECT_EQ(client_->boxes, 1);
}

TEST_F(SelectionTest, EachBatchIsAnnouncedOnceAndEachSingleChangeOnce)
{
    _jbox *a = box(10, 10), *b = box(100, 10), *c = box(200, 10);
    object *ab = cord(a, b), *bc = cord(b, c);
    atom three[3];
    for (int i = 0; i < 3; i++)
        atom_setobj(three + i, &(i == 0 ? a : i == 1 ? b : c)->b_ob);
    juce::Rectangle<int> all = world(0, 0, 300, 50);
    // `before` brings the view into a state and `act` is the step measured; the numbers are what
    // `act` alone announces for each set. A step that changes nothing must announce nothing, which
    // the cases with 0, 0 check.
    struct Case {
        const char *name;
        std::function<void()> before, act;
        long boxes, lines;
    } cases[] = {
        {"one box selected", [] {}, [&] { pc()->selectBox(&a->b_ob, true); }, 1, 0},
        {"one box deselected", [&] { pc()->selectBox(&a->b_ob, true); },
         [&] { pc()->selectBox(&a->b_ob, false); }, 1, 0},
        {"a selected box selected again", [&] { pc()->selectBox(&a->b_ob, true); },
         [&] { pc()->selectBox(&a->b_ob, true); }, 0, 0},
        // The kernel announces every attribute set once more.
        {"three boxes by attribute", [] {},
         [&] { object_attr_setvalueof(view_, S("selectedboxes"), 3, three); }, 2, 0},
        {"three boxes as objects", [] {}, [&] { pc()->setSelectedBoxes(3, three); }, 1, 0},
        {"the same three again", [&] { pc()->setSelectedBoxes(3, three); },
         [&] { pc()->setSelectedBoxes(3, three); }, 0, 0},
        {"deselect all of three boxes and two cords",
         [&] {
             // Preparing this case makes three announcements, one for the batch and one for each
             // cord. They are thrown away by resetCounts; emptying both sets afterwards may
             // announce once for each set, not once for each item.
             pc()->setSelectedBoxes(3, three);
             pc()->selectLine(ab, true);
             pc()->selectLine(bc, true);
         },
         [&] { pc()->deselectAll(); }, 1, 1},
        {"deselect all of nothing", [] {}, [&] { pc()->deselectAll(); }, 0, 0},
        {"a rubber band over everything with cords", [] {},
         [&] { pc()->selectWithin(true, true, &all, false); }, 1, 1},
        {"the band again: nothing changes", [&] { pc()->selectWithin(true, true, &all, false); },
         [&] { pc()->selectWithin(true, true, &all, false); }, 0, 0},
    };
    for (const Case &k : cases) {
        // Starts from nothing selected, so the cases do not depend on their order. The counters
        // are reset only after before(), which may announce too.
        pc()->deselectAll();
        k.before();
        resetCounts();
        k.act();
        EXPECT_EQ(client_->boxes, k.boxes) << k.name;
        EXPECT_EQ(client_->lines, k.lines) << k.name;
    }
}

/* ------------------------------------------------- the rubber band */

TEST_F(SelectionTest, ARubberBandTakesTheBoxesItTouchesInsideTheirMargins)
{
    _jbox *a = box(20, 20), *b = box(100, 20), *c = box(300, 20);
    // Box a spans 20 to 60 across, and its component reaches 7 units further on each side, to 67.
    // A band from 59 to 64 overlaps the last unit of the box and takes it; one from 61 to 66 lies
    // in the margin alone and takes nothing. At zoom 2 the same band must give the same answer, so
    // the margin has to be scaled too.
    struct Case {
        const char *name;
        double zoom;
        juce::Rectangle<double> band; // canvas units
        std::vector<_jbox *> taken;
    } cases[] = {
        {"over two of three", 1, {0, 0, 200, 100}, {a, b}},
        {"touching a's right edge", 1, {59, 0, 5, 100}, {a}},
        {"in a's margin only", 1, {61, 0, 5, 100}, {}},
        {"in a's margin only at zoom 2", 2, {61, 0, 5, 100}, {}},
        {"every box", 1, {0, 0, 400, 100}, {a, b, c}},
    };
    for (const Case &k : cases) {
        // Zoom first, then convert: world() uses the current zoom, and a rectangle made before the
        // change would cover other canvas units.
        pc()->ZoomTo(k.zoom, true, 0, 0);
        juce::Rectangle<int> r = world(k.band.getX(), k.band.getY(), k.band.getWidth(),
                                       k.band.getHeight());
        // With the last argument false the band replaces the selection instead of adding to it.
        // That is why no deselectAll is needed between cases, and why the margin cases can expect
        // an empty result after one that took a box.
        pc()->selectWithin(true, false, &r, false);
        std::vector<object *> want;
        for (_jbox *x : k.taken)
            want.push_back(&x->b_ob);
        EXPECT_EQ(taken(), sorted(want)) << k.name;
    }
    // Without a rectangle every box is taken; in a locked view nothing.
    pc()->selectWithin(true, false, nullptr, false);
    EXPECT_EQ(pc()->getSelectedBoxes().size(), 3u);
    // Locking drops the three boxes just taken, and the pass after it must not bring them back.
    object_attr_setlong(view_, S("locked"), 1);
    pc()->selectWithin(true, false, nullptr, false);
    EXPECT_TRUE(pc()->getSelectedBoxes().empty());
}

TEST_F(SelectionTest, AShiftBandTogglesWhatItTouchesAgainstTheStateAtItsStart)
{
    // Selected at the start × inside the band.
    struct Row {
        // The four combinations, with after equal to selected != inside. Rows that are inside put
        // their box at y 20, the others at y 200, below the tallest band of 100.
        bool selected, inside, after;
    } rows[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, false}};
    std::vector<_jbox *> made;
    for (int i = 0; i < 4; i++)
        made.push_back(box(20 + i * 100, rows[i].inside ? 20 : 200));
    for (int i = 0; i < 4; i++)
        if (rows[i].selected)
            pc()->selectBox(&made[size_t(i)]->b_ob, true);
    // Must come after the selection is prepared and before the first pass, since this call fixes
    // the state that the Shift passes toggle against.
    pc()->startRubberBand();
    // The band grows over several drag events; each pass decides from the
    // state at the start, not from the pass before.
    for (double h : {30.0, 60.0, 100.0}) {
        // The boxes at y 20 to 40 are touched already at height 30 and stay touched at 60 and 100.
        // Growing the band over them again must not toggle them a second time.
        juce::Rectangle<int> r = world(0, 0, 500, h);
        pc()->selectWithin(true, false, &r, true);
    }
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(component(made[size_t(i)])->isSelected(), rows[i].after)
            << "selected " << rows[i].selected << ", inside " << rows[i].inside;
    // A new band starts from the selection as it is now.
    pc()->startRubberBand();
    juce::Rectangle<int> r = world(0, 0, 500, 100);
    pc()->selectWithin(true, false, &r, true);
    // The second band toggles the result of the first, so each box is back where it began. The
    // fourth row, for instance, was selected, came out unselected, and is selected again: false !=
    // true gives true.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(component(made[size_t(i)])->isSelected(), rows[i].after != rows[i].inside);
}

TEST_F(SelectionTest, CordsAreTakenOnlyWithOptionAndNeverInPresentation)
{
    // Two separate pairs, one above the other in each, so the cords run down through the empty
    // space between y 40 and 200. A band there can meet a cord without touching a box, which keeps
    // the boxes out of the result.
    _jbox *a = box(20, 20), *b = box(20, 200), *c = box(300, 20), *d = box(300, 200);
    object *ab = cord(a, b), *cd = cord(c, d);
    juce::Rectangle<int> left = world(0, 100, 100, 40); // crosses ab only
    struct Case {
        const char *name;
        bool presentation, cords;
        std::vector<object *> before, after;
    } cases[] = {
        {"without Option the cords stay", false, false, {cd}, {cd}},
        {"with Option exactly what the band crosses", false, true, {cd}, {ab}},
        {"with Option and nothing crossed", false, true, {ab}, {}},
        {"in presentation the cords stay", true, true, {cd}, {cd}},
    };
    for (const Case &k : cases) {
        // Back to the patching view before the cords are selected, so a case does not depend on
        // what the one before it left switched on.
        object_attr_setlong(view_, S("presentation"), 0);
        pc()->deselectAll();
        for (object *o : k.before)
            pc()->selectLine(o, true);
        object_attr_setlong(view_, S("presentation"), k.presentation ? 1 : 0);
        // Entering presentation drops the cords, as it must: put back.
        for (object *o : k.before)
            pc()->selectLine(o, true);
        // This case is picked out by its name, so renaming it in the table means changing it here
        // too; otherwise it would get the band that crosses ab and fail. The std::string makes the
        // comparison one of text, not of two pointers.
        juce::Rectangle<int> r = k.name == std::string("with Option and nothing crossed")
                                     ? world(150, 300, 10, 10)
                                     : left;
        // In the second case cd was selected and the band crosses ab: the outcome is ab alone, so
        // with Option the cords are replaced, not added to.
        pc()->selectWithin(true, k.cords, &r, false);
        EXPECT_EQ(pc()->getSelectedLines(), k.after) << k.name;
    }
}

TEST_F(SelectionTest, BackgroundAndPresentationBoxesAreTakenOnlyWhereTheyCanBeEdited)
{
    _jbox *bg = box(20, 20, 40, 20, R"("background": 1)");
    // The presentation rectangle repeats the patching one, so a single band covers this box in
    // both views.
    _jbox *shown = box(100, 20, 40, 20, R"("presentation": 1, "presentation_rect": [100, 20, 40, 20])");
    _jbox *plain = box(200, 20);
    juce::Rectangle<int> all = world(0, 0, 300, 100);
    struct Case {
        const char *name;
        bool bglocked, presentation;
        std::vector<object *> taken;
    } cases[] = {
        {"editing", false, false, boxes({bg, shown, plain})},
        {"background locked", true, false, boxes({shown, plain})},
        {"presentation", false, true, boxes({shown})},
    };
    for (const Case &k : cases) {
        // The two switches live on different objects: locking the background belongs to the
        // patcher, presentation to the view. Both are set for each case, which also clears what
        // the case before had set.
        object_attr_setlong(&p_->p_ob, S("bglocked"), k.bglocked ? 1 : 0);
        object_attr_setlong(view_, S("presentation"), k.presentation ? 1 : 0);
        pc()->deselectAll();
        pc()->selectWithin(true, true, &all, false);
        EXPECT_EQ(taken(), sorted(k.taken)) << k.name;
    }
    // Entering presentation drops the boxes not shown there, and all cords.
    object_attr_setlong(view_, S("presentation"), 0);
    // Made only after the table has run, so that there is a cord to drop. The last case left the
    // background unlocked; the pass below therefore takes bg, shown and plain as well as the cord,
    // and entering presentation must reduce that to shown.
    object *cd = cord(plain, shown);
    pc()->selectWithin(true, true, &all, false);
    ASSERT_EQ(pc()->getSelectedLines(), std::vector<object *>{cd});
    object_attr_setlong(view_, S("presentation"), 1);
    EXPECT_EQ(pc()->getSelectedBoxes(), boxes({shown}));
    EXPECT_TRUE(pc()->getSelectedLines().empty());
}

TEST_F(SelectionTest, ABandOverTwoOfThreeBoxesShowsTheirOutlinesAndHandles)
{
    _jbox *a = box(20, 20), *b = box(100, 20), *c = box(200, 20);
    // Ends at 160, past b (100 to 140) and short of c, whose margin begins at 193.
    juce::Rectangle<int> r = world(0, 0, 160, 60);
    pc()->selectWithin(true, false, &r, false);
    ASSERT_EQ(taken(), sorted(boxes({a, b})));
    PatcherContentComponent *content = pc()->getContentComponent();
    // Scale 1 and the full local bounds, so a pixel of the image has the same coordinates as a
    // point of the content component. The positions below rely on that.
    const juce::Image img = content->createComponentSnapshot(content->getLocalBounds(), true, 1.0f);
    _jrgba on{}, off{};
    ASSERT_EQ(jcolor_getcolor(S("patcher_box_selection"), &on, &off), 0);
    const juce::Colour sel = juce_color_from_jrgba(&on);
    // Samples one pixel above the middle of the 40-unit top edge. Each channel may differ from the
    // selection colour by up to 39 of 255, so a pixel blended at the edge of the outline still
    // counts. Box c guards the other side: its pixel must not match.
    auto outlined = [&](_jbox *x) {
        // The middle of the outline above the box's top edge.
        int px, py;
        pc()->canvasToComponentPosition(content, x->b_patching_rect.x + 20,
                                        x->b_patching_rect.y - 1.5, px, py);
        const juce::Colour got = img.getPixelAt(px, py);
        return std::abs(got.getRed() - sel.getRed()) < 40 &&
               std::abs(got.getGreen() - sel.getGreen()) < 40 &&
               std::abs(got.getBlue() - sel.getBlue()) < 40;
    };
    EXPECT_TRUE(outlined(a));
    EXPECT_TRUE(outlined(b));
    EXPECT_FALSE(outlined(c));
    // Two object-box handles each (left and right), drawn white.
    EXPECT_EQ(pc()->getNumSizingHandles(), 4);
    for (BoxSizingComponent *h : pc()->getSizingHandles(component(a))) {
        // The handle's centre is in its own coordinates; it has to be mapped to the content
        // component before it can index the image.
        const juce::Point<int> centre =
            content->getLocalPoint(h, h->getLocalBounds().getCentre());
        EXPECT_GT(img.getPixelAt(centre.x, centre.y).getBrightness(), 0.8f);
    }
}

/* ---------------------------------------------- the selection as atoms */

TEST_F(SelectionTest, SelectedObjectsComeInANewOrTheCallersArrayWithEmptyAtomsAround)
{
    // Selected in the opposite order of creation, so the result shows which of the two orders the
    // array follows.
    _jbox *a = box(10, 10), *b = box(100, 10);
    pc()->selectBox(&b->b_ob, true);
    pc()->selectBox(&a->b_ob, true);
    SelectedComponentSet &set = pc()->getSelectedBoxSet();

    // A new array: before, the boxes in selection order, after.
    long n = 0;
    atom *av = nullptr;
    // A null pointer with a count of 0 asks for a new array. One empty atom before, two boxes and
    // two empty atoms after give 5. The array then belongs to the caller, who frees it with
    // sysmem_freeptr.
    ASSERT_EQ(set.getSelectedObjects(&n, &av, 1, 2), 0);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(av[0].type, A_NOTHING);
    EXPECT_EQ(atom_getobj(av + 1), &b->b_ob);
    EXPECT_EQ(atom_getobj(av + 2), &a->b_ob);
    EXPECT_EQ(av[3].type, A_NOTHING);
    EXPECT_EQ(av[4].type, A_NOTHING);
    sysmem_freeptr(av);

    // With the caller's own array, the count going in is its capacity and the count coming out is
    // the number written: 4 goes in, 2 comes out. On failure the result is -1 and both the count
    // and the atoms stay as they were.
    struct Case {
        const char *name;
        long count;
        bool nullCount, nullAtoms;
        long result, countAfter;
        bool touched;
    } cases[] = {
        {"the caller's array, exactly large enough", 2, false, false, 0, 2, true},
        {"the caller's array, larger", 4, false, false, 0, 2, true},
        {"the caller's array, too small", 1, false, false, -1, 1, false},
        {"no count", 0, true, false, -1, 0, false},
        {"no atom pointer", 0, false, true, -1, 0, false},
    };
    for (const Case &k : cases) {
        atom mine[4];
        // The marker 77 shows whether an atom was written: on success the first one turns into an
        // object, on failure it must still read 77.
        for (atom &x : mine)
            atom_setlong(&x, 77);
        atom *p = mine;
        long count = k.count;
        EXPECT_EQ(set.getSelectedObjects(k.nullCount ? nullptr : &count,
                                         k.nullAtoms ? nullptr : &p, 0, 0),
                  k.result)
            << k.name;
        EXPECT_EQ(count, k.countAfter) << k.name;
        // The call must fill the array it was given and not swap the pointer for a new one, since
        // this memory is on the stack and cannot be freed.
        EXPECT_EQ(p, mine) << k.name;
        EXPECT_EQ(mine[0].type == A_OBJ, k.touched) << k.name;
        if (!k.touched) {
            EXPECT_EQ(atom_getlong(mine), 77) << k.name;
        }
    }
    // Nothing selected and no extras: no array.
    pc()->deselectAll();
    n = 0;
    av = reinterpret_cast<atom *>(&n); // must be replaced
    EXPECT_EQ(set.getSelectedObjects(&n, &av, 0, 0), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(av, nullptr);
}

TEST_F(SelectionTest, TheLineAttributeSelectsCordsAndIgnoresEverythingElse)
{
    _jbox *a = box(10, 10), *b = box(10, 100), *c = box(100, 100);
    object *ab = cord(a, b), *bc = cord(b, c);
    object *gone = cord(a, c);
    object_free(gone); // its atom is stale: looked up, never read
    // The two real cords are named in the opposite order of their creation and with strays in
    // between. The result must be bc, then ab: the order of the list, with the other entries
    // passed over and no error returned.
    atom av[5];
    atom_setobj(av, bc);
    atom_setobj(av + 1, &a->b_ob); // a box is no cord
    atom_setobj(av + 2, gone);
    atom_setsym(av + 3, S("nothing"));
    atom_setobj(av + 4, ab);
    ASSERT_EQ(object_attr_setvalueof(view_, S("selectedlines"), 5, av), 0);
    EXPECT_EQ(pc()->getSelectedLines(), (std::vector<object *>{bc, ab}));
    EXPECT_TRUE(pc()->getSelectedBoxes().empty());
    long n = 0;
    atom *got = nullptr;
    // Reading the attribute hands over a new array, to be freed here.
    ASSERT_EQ(object_attr_getvalueof(view_, S("selectedlines"), &n, &got), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getobj(got), bc);
    sysmem_freeptr(got);
    // Boxes by identifier; a cord named in "selectedboxes" is no box.
    atom ids[2];
    // A box may be named by its identifier symbol or given as an object. The second atom is a
    // cord: it is ignored, and setting the attribute still succeeds.
    atom_setsym(ids, jbox_get_id(&c->b_ob));
    atom_setobj(ids + 1, ab);
    ASSERT_EQ(object_attr_setvalueof(view_, S("selectedboxes"), 2, ids), 0);
    EXPECT_EQ(pc()->getSelectedBoxes(), boxes({c}));
    // An empty list deselects.
    ASSERT_EQ(object_attr_setvalueof(view_, S("selectedlines"), 0, nullptr), 0);
    EXPECT_TRUE(pc()->getSelectedLines().empty());
}

/* ------------------------------------------------------- deleting */

TEST_F(SelectionTest, DeletingTheSelectionIsOneUndoStepThatRestoresIdentifiersAndCords)
{
    // Looks inside the controller to reach the undo list itself. Its length is the only way here
    // to tell one step from several that happen to undo to the same state.
    auto *x = reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(&p_->p_ob));
    ASSERT_NE(x, nullptr);
    struct Case {
        const char *name;
        bool boxes, cords;
        const char *undoName; // null: the one the removal names itself
    } cases[] = {
        {"boxes only", true, false, nullptr},
        {"cords only", false, true, nullptr},
        {"boxes and cords", true, true, "delete"},
    };
    for (const Case &k : cases) {
        _jbox *a = box(10, 10), *b = box(10, 100), *c = box(100, 100), *d = box(200, 100);
        object *ab = cord(a, b);
        cord(b, c); // goes with b
        object *cd = cord(c, d);
        (void)ab;
        // Counted after the cords are made, as the base for both the deletion and the undo.
        const long boxesBefore = long(jpatcher_getboxcount(p_));
        const long cordsBefore = long(linklist_getsize(p_->p_lines));
        // Noted before the deletion: afterwards b may point to a freed box, and the identifier is
        // what finds it again.
        symbol *bid = jbox_get_id(&b->b_ob);
        if (k.boxes)
            pc()->selectBox(&b->b_ob, true);
        if (k.cords)
            pc()->selectLine(cd, true);
        // Counted after the selecting is done, so the difference is due to deleteSelection alone.
        const long stepsBefore = long(linklist_getsize(x->c_manager->m_undo));
        resetCounts();
        pc()->deleteSelection();
        EXPECT_EQ(long(linklist_getsize(x->c_manager->m_undo)), stepsBefore + 1) << k.name;
        // At most one, not exactly one: when only cords are selected the box set has nothing to
        // announce, and the other way round.
        EXPECT_LE(client_->boxes, 1) << k.name;
        EXPECT_LE(client_->lines, 1) << k.name;
        if (k.undoName)
            EXPECT_STREQ(jpatchercontroller_topundoname(x), k.undoName) << k.name;
        else
            EXPECT_STRNE(jpatchercontroller_topundoname(x), "delete") << k.name;
        // Box b sits on two cords, ab and bc, and both go with it; cd is not attached to b and
        // goes only when selected itself. The cases thus lose 2, 1 and 3 cords.
        const long cordsGone = (k.boxes ? 2 : 0) + (k.cords ? 1 : 0);
        EXPECT_EQ(long(linklist_getsize(p_->p_lines)), cordsBefore - cordsGone) << k.name;
        EXPECT_EQ(long(jpatcher_getboxcount(p_)), boxesBefore - (k.boxes ? 1 : 0)) << k.name;
        EXPECT_TRUE(pc()->getSelectedBoxes().empty() || !k.boxes) << k.name;

        // A single undo has to bring back everything. If boxes and cords had been removed in two
        // steps, one of the counts below would fall short.
        ASSERT_EQ(jpatchercontroller_undo(x), 0) << k.name;
        EXPECT_EQ(long(jpatcher_getboxcount(p_)), boxesBefore) << k.name;
        EXPECT_EQ(long(linklist_getsize(p_->p_lines)), cordsBefore) << k.name;
        // Looked up by identifier because undo need not bring the box back at its old address.
        _jbox *back = jpatcher_getboxfromid(p_, bid);
        ASSERT_NE(back, nullptr) << k.name << ": the box is back under its identifier";
        EXPECT_NE(pc()->boxComponentFromBox(&back->b_ob), nullptr) << k.name;
        // The next case starts empty.
        while (jpatcher_getboxcount(p_) > 0)
            object_free(&jpatcher_getnthobject(p_, 0)->b_ob);
        // Lets work still queued after the boxes were freed run now, before the next case builds
        // its own.
        guitest::pump_pending();
    }
}

/* ----------------------------------------------------- hidden items */

TEST_F(SelectionTest, HiddenBoxesAndCordsAreSetAndReadInComponentOrder)
{
    _jbox *a = box(10, 10), *b = box(10, 100), *c = box(100, 100);
    object *ab = cord(a, b), *bc = cord(b, c);
    // Both start with wrong values, a count of 5 and a pointer that is no atom array, so the
    // checks prove that the call resets them even when it returns -1.
    long n = 5;
    atom *av = reinterpret_cast<atom *>(&n);
    EXPECT_EQ(pc()->getHiddenBoxes(&n, &av), -1) << "none hidden";
    EXPECT_EQ(n, 0);
    EXPECT_EQ(av, nullptr);

    // Box c is named before a, and a by its identifier. Reading back gives a, then c, so the order
    // comes from the components and not from this list.
    atom list[3];
    atom_setobj(list, &c->b_ob);
    atom_setsym(list + 1, jbox_get_id(&a->b_ob));
    atom_setobj(list + 2, bc); // a cord is no box
    EXPECT_EQ(pc()->setHiddenBoxes(3, list), 0);
    EXPECT_EQ(object_attr_getchar(&a->b_ob, S("hidden")), 1);
    EXPECT_EQ(object_attr_getchar(&b->b_ob, S("hidden")), 0);
    EXPECT_EQ(object_attr_getchar(&c->b_ob, S("hidden")), 1);
    ASSERT_EQ(pc()->getHiddenBoxes(&n, &av), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getobj(av), &a->b_ob) << "component order, not list order";
    EXPECT_EQ(atom_getobj(av + 1), &c->b_ob);
    sysmem_freeptr(av);

    atom cords[1];
    atom_setobj(cords, bc);
    EXPECT_EQ(pc()->setHiddenLines(1, cords), 0);
    // The cord not named must stay visible: the list says which cords are hidden, and ab is not in
    // it.
    EXPECT_EQ(object_attr_getchar(ab, S("hidden")), 0);
    EXPECT_EQ(object_attr_getchar(bc, S("hidden")), 1);
    ASSERT_EQ(pc()->getHiddenLines(&n, &av), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getobj(av), bc);
    sysmem_freeptr(av);
    // An empty list shows everything again.
    EXPECT_EQ(pc()->setHiddenBoxes(0, nullptr), 0);
    EXPECT_EQ(pc()->getHiddenBoxes(&n, &av), -1);
}

/* --------------------------------------------------- sizing handles */

TEST_F(SelectionTest, WhichHandlesABoxGetsByViewAndGrowth)
{
    using Pairs = std::set<std::pair<int, int>>; // (sizing mode, position)
    // growy stands for proportional sizing, growboth for free sizing, and neither for horizontal
    // only. In presentation a horizontal box has handles at the four positions 0, 2, 4 and 6, yet
    // each one still sizes by mode 3 or 7, the two modes the editing view uses for it. Position
    // and mode therefore have to be compared as a pair.
    struct Case {
        const char *name;
        bool presentation, growy, growboth;
        Pairs want;
    } cases[] = {
        {"editing, horizontal only", false, false, false, {{3, 3}, {7, 7}}},
        {"editing, proportional", false, true, false, {{0, 0}, {2, 2}, {4, 4}, {6, 6}}},
        {"editing, both", false, false, true,
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}},
        {"presentation, horizontal only", true, false, false, {{7, 0}, {3, 2}, {3, 4}, {7, 6}}},
        {"presentation, proportional", true, true, false, {{0, 0}, {2, 2}, {4, 4}, {6, 6}}},
        {"presentation, both", true, false, true, {{0, 0}, {2, 2}, {4, 4}, {6, 6}}},
    };
    _jbox *b = box(50, 50, 40, 40, R"("presentation": 1, "presentation_rect": [50, 50, 40, 40])");
    for (const Case &k : cases) {
        // The growth flags are written straight into the box, with no setter to tell the view.
        // Deselecting and selecting again makes the handles anew from the new flags.
        b->b_growy = k.growy ? 1 : 0;
        b->b_growboth = k.growboth ? 1 : 0;
        object_attr_setlong(view_, S("presentation"), k.presentation ? 1 : 0);
        pc()->deselectAll();
        pc()->selectBox(&b->b_ob, true);
        Pairs got;
        for (BoxSizingComponent *h : pc()->getSizingHandles(component(b))) {
            got.insert({h->getSizingMode(), h->getPositionMode()});
            EXPECT_EQ(h->getParentComponent() != nullptr &&
                          pc()->getLayer(PatcherComponent::kOverlayLayer)->holds(h),
                      true)
                << k.name;
        }
        EXPECT_EQ(got, k.want) << k.name;
        // The set drops duplicates, so two handles with the same pair would go unnoticed above;
        // comparing the total count catches them.
        EXPECT_EQ(pc()->getNumSizingHandles(), int(k.want.size())) << k.name;
    }
    pc()->selectBox(&b->b_ob, false);
    EXPECT_EQ(pc()->getNumSizingHandles(), 0);
    EXPECT_TRUE(pc()->getSizingHandles(component(b)).empty());
}

TEST_F(SelectionTest, HandlesSitOnTheBoxInsetByHalfItsCornerSize)
{
    // Both edges of the component (the box and its 7-unit margin) land on
    // whole pixels at zoom 0.2, so the rectangle read back from the world is
    // exact: 100 to 215 across, 100 to 165 down.
    _jbox *b = box(107, 107, 101, 51);
    b->b_growboth = 1;
    // Expected places follow from the handle being centred on the box's edge or corner. At zoom 1
    // the side is 8, so top-left is 107 - 4 = 103 and right middle is 208 - 4 = 204, with y 132.5
    // - 4 = 128.5. At zoom 0.2, 8 units would be 1.6 pixels; the side grows to 2 / 0.2 = 10 and
    // top-left is 102. A corner of 10 moves the centre 5 inward: 112 - 4 = 108.
    struct Case {
        const char *name;
        double zoom;
        long corner;
        SizingMode position;
        double x, y, side;
    } cases[] = {
        {"top-left at zoom 1", 1, 0, SIZING_TOPLEFT, 103, 103, 8},
        {"right middle at zoom 1", 1, 0, SIZING_RIGHT, 204, 128.5, 8},
        {"bottom middle at zoom 1", 1, 0, SIZING_BOTTOM, 153.5, 154, 8},
        {"top-left at zoom 0.2: 2 pixels", 0.2, 0, SIZING_TOPLEFT, 102, 102, 10},
        {"bottom-right at zoom 0.2", 0.2, 0, SIZING_BOTTOMRIGHT, 203, 153, 10},
        {"corner 10: top-left 5 inward", 1, 10, SIZING_TOPLEFT, 108, 108, 8},
        {"corner 10: bottom-right 5 inward", 1, 10, SIZING_BOTTOMRIGHT, 199, 149, 8},
        {"corner 10: top middle 5 down", 1, 10, SIZING_TOP, 153.5, 108, 8},
        {"corner 10: left middle 5 right", 1, 10, SIZING_LEFT, 108, 128.5, 8},
    };
    // Adds the attribute to this one object, so that the cases can set it.
    object_addattr(&b->b_ob, attribute_new("cornersize", S("long"), 0, nullptr, nullptr));
    for (const Case &k : cases) {
        object_attr_setlong(&b->b_ob, S("cornersize"), k.corner);
        pc()->ZoomTo(k.zoom, true, 0, 0);
        double x, y, w, h;
        // Works from the component and the position alone, without a handle: the box is not
        // selected until after the loop.
        BoxSizingComponent::getBoundsCanvasRelativeForBox(component(b), k.position, x, y, w, h);
        EXPECT_NEAR(x, k.x, 1e-9) << k.name;
        EXPECT_NEAR(y, k.y, 1e-9) << k.name;
        EXPECT_NEAR(w, k.side, 1e-9) << k.name;
        EXPECT_NEAR(h, k.side, 1e-9) << k.name;
    }
    EXPECT_EQ(BoxSizingComponent::handleSize(0.25), 8.0) << "8 units are 2 pixels: kept";
    // The smallest side is 2 pixels. At zoom 0.25 the usual 8 units are exactly that much; at 0.1
    // they would be 0.8, so the side becomes 2 / 0.1 = 20 units.
    EXPECT_NEAR(BoxSizingComponent::handleSize(0.1), 20.0, 1e-9);
    // The placed handle follows its box.
    pc()->ZoomTo(1, true, 0, 0);
    pc()->selectBox(&b->b_ob, true);
    BoxSizingComponent *right = nullptr;
    for (BoxSizingComponent *h : pc()->getSizingHandles(component(b)))
        if (h->getPositionMode() == SIZING_RIGHT)
            right = h;
    ASSERT_NE(right, nullptr);
    const juce::Rectangle<int> was = right->getBounds();
    // Moved from 107 to 157 with the same size. At zoom 1 those 50 units are 50 pixels, which is
    // the shift expected of the handle. It must follow without the box being selected again.
    _jrect r{157, 107, 101, 51};
    jbox_set_rect_for_view(&b->b_ob, view_, &r);
    EXPECT_EQ(right->getBounds(), was.translated(50, 0));
}

TEST_F(SelectionTest, HandlesShowTheirResizeCursorAndPaintByView)
{
    // Opposite handles share a cursor, since they pull along the same line: top-left and
    // bottom-right, top and bottom, and so on.
    struct Row {
        SizingMode mode;
        juce::MouseCursor::StandardCursorType cursor;
    } rows[] = {
        {SIZING_TOPLEFT, juce::MouseCursor::BottomRightCornerResizeCursor},
        {SIZING_TOP, juce::MouseCursor::UpDownResizeCursor},
        {SIZING_TOPRIGHT, juce::MouseCursor::BottomLeftCornerResizeCursor},
        {SIZING_RIGHT, juce::MouseCursor::LeftRightResizeCursor},
        {SIZING_BOTTOMRIGHT, juce::MouseCursor::BottomRightCornerResizeCursor},
        {SIZING_BOTTOM, juce::MouseCursor::UpDownResizeCursor},
        {SIZING_BOTTOMLEFT, juce::MouseCursor::BottomLeftCornerResizeCursor},
        {SIZING_LEFT, juce::MouseCursor::LeftRightResizeCursor},
    };
    _jbox *b = box(50, 50);
    for (const Row &r : rows) {
        // These handles are made directly, without a selection or a parent. The two differ in the
        // last argument alone: 1 gives the resize cursor, 0 leaves the default one.
        BoxSizingComponent with(component(b), r.mode, r.mode, 1);
        EXPECT_EQ(with.getMouseCursor(), juce::MouseCursor(r.cursor)) << r.mode;
        BoxSizingComponent without(component(b), r.mode, r.mode, 0);
        EXPECT_EQ(without.getMouseCursor(), juce::MouseCursor()) << r.mode;
        EXPECT_FALSE(with.getWantsKeyboardFocus());
    }
    // Editing: a white square in a half-black frame; presentation: black.
    auto edge = [&](bool presentation) {
        // The view is switched before the handle is made and drawn. The lambda checks what both
        // views have in common, a white centre at 0.7 alpha, and returns a pixel of the left edge,
        // where they differ.
        object_attr_setlong(view_, S("presentation"), presentation ? 1 : 0);
        BoxSizingComponent h(component(b), SIZING_RIGHT, SIZING_RIGHT, 1);
        // Nobody has placed this handle, so it needs a size before there is anything to draw. 8 by
        // 8 puts (4, 4) inside the square and (0, 4) on its frame.
        h.setSize(8, 8);
        const juce::Image img = h.createComponentSnapshot(h.getLocalBounds(), true, 1.0f);
        EXPECT_GT(img.getPixelAt(4, 4).getBrightness(), 0.95f);
        EXPECT_NEAR(img.getPixelAt(4, 4).getFloatAlpha(), 0.7f, 0.02f);
        return img.getPixelAt(0, 4);
    };
    const juce::Colour editing = edge(false), presentation = edge(true);
    EXPECT_LT(presentation.getBrightness(), 0.1f);
    EXPECT_GT(presentation.getFloatAlpha(), editing.getFloatAlpha());
}

TEST_F(SelectionTest, HandlesAreMadeOnlyNearTheVisibleAreaAndFollowScrolling)
{
    // Runs the queue element that refreshes the handles.
    kivtest::TestPump pump;
    // Clears what the set-up queued, so that a change in the handles later on is due to the
    // scrolling.
    pump.drain();
    // A grid far larger than the 600 by 500 view, every box selected.
    std::vector<_jbox *> all;
    // 1600 boxes, the last one at 3900, 2340. With a pair of handles for each there would be 3200
    // components.
    for (int row = 0; row < 40; row++)
        for (int col = 0; col < 40; col++)
            all.push_back(box(col * 100, row * 60));
    pc()->initBoundsAndVisibility();
    // Scrolled to the origin before selecting, so the first handles are made for a known part of
    // the grid.
    pc()->scrollViewportTo(0, 0, false);
    pc()->selectWithin(true, false, nullptr, false);
    ASSERT_EQ(pc()->getSelectedBoxes().size(), all.size());
    // Counts the boxes that should have handles: those meeting the view area widened by 64 pixels
    // on each side. Subtracting the world component's position turns that area into the
    // coordinates of the box bounds. It is worked out anew on each call and so follows the
    // scrolling.
    auto near_visible = [&] {
        const juce::Rectangle<int> area =
            pc()->getViewport()->getViewArea().expanded(64) -
            pc()->getWorldComponent()->getPosition();
        int n = 0;
        for (_jbox *b : all)
            n += component(b)->getBounds().intersects(area) ? 1 : 0;
        return n;
    };
    const int visible = near_visible();
    EXPECT_GT(visible, 0);
    // Shows that the count below really tests something: the widened view spans only a handful of
    // columns 100 apart and about ten rows 60 apart, far fewer than the 1600 boxes selected.
    EXPECT_LT(visible, 100);
    EXPECT_EQ(pc()->getNumSizingHandles(), 2 * visible) << "two per object box";
    // Scrolled far away: once the refresh ran, the handles are there.
    pc()->scrollViewportTo(2000, 1200, false);
    // Scrolling only queues the refresh. Until the queue has run, the handles are still those of
    // the old area, so code that reads them right after a scroll gets the old ones.
    EXPECT_NE(pc()->getNumSizingHandles(), 2 * near_visible()) << "not at once";
    EXPECT_TRUE(pump.run_until([&] { return pc()->getNumSizingHandles() == 2 * near_visible(); },
                               std::chrono::seconds(5)));
    // An equal count could still belong to the wrong boxes, so each box that has handles is
    // checked to lie in the new area.
    for (_jbox *b : all)
        if (!pc()->getSizingHandles(component(b)).empty()) {
            EXPECT_TRUE(component(b)->getBounds().intersects(
                pc()->getViewport()->getViewArea().expanded(64) -
                pc()->getWorldComponent()->getPosition()));
        }
    pc()->deselectAll();
    EXPECT_EQ(pc()->getNumSizingHandles(), 0);
}

TEST_F(SelectionTest, AFreedSelectedBoxLeavesTheSetAndItsHandlesGo)
{
    _jbox *a = box(10, 10), *b = box(100, 10);
    pc()->selectBox(&a->b_ob, true);
    pc()->selectBox(&b->b_ob, true);
    // Safe pointers turn null when their component is deleted. Plain pointers would dangle after
    // the box is freed and could not be asked whether the handle is gone.
    std::vector<juce::Component::SafePointer<BoxSizingComponent>> handles;
    for (BoxSizingComponent *h : pc()->getSizingHandles(component(a)))
        handles.emplace_back(h);
    ASSERT_EQ(handles.size(), 2u);
    resetCounts();
    // Freed without being deselected first: the view has to notice by itself, take the box out of
    // the set and announce it once.
    object_free(&a->b_ob);
    EXPECT_EQ(pc()->getSelectedBoxes(), boxes({b}));
    EXPECT_EQ(client_->boxes, 1);
    EXPECT_EQ(pc()->getNumSizingHandles(), 2);
    // The count above has already dropped to the two handles of b, but the components of a need
    // only be deleted once the pending messages have run.
    guitest::pump_pending();
    for (auto &h : handles)
        EXPECT_EQ(h.getComponent(), nullptr);
}

} // namespace

/* --------------------------------------------------- under a display */

/* Notes the component under the held button at each press and release
 * over a box. */
struct PressRecorder : PatcherComponentListener {
    // Keeps each press in a list, so that a press reported twice or on the wrong component shows
    // up in the comparison.
    void mouseDownOverBox(PatcherComponent *pc) override { downs.push_back(pc->getMouseDownComponent()); }
    void mouseUpOverBox(PatcherComponent *) override { ups++; }
    std::vector<juce::Component *> downs;
    int ups = 0;
};

class SelectionWindowTest : public SelectionTest {
protected:
    // The macro returns from SetUp, so without a display neither the view nor the client is made,
    // and the test body does not run. TearDown runs all the same and relies on client_ being null.
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        SelectionTest::SetUp();
    }
};

TEST_F(SelectionWindowTest, ARealPressOnASizingHandleIsAPressOnItsBox)
{
    _jbox *a = box(60, 60, 80, 30), *b = box(260, 60, 80, 30);
    pc()->setBounds(80, 80, 500, 400);
    pc()->addToDesktop(0);
    pc()->setVisible(true);
    // The window appears only once the system has answered, so messages are pumped until it does.
    // Screen positions and real mouse input depend on it.
    ASSERT_TRUE(guitest::pump_until([&] { return pc()->isShowing(); }));
    // Reaches to 200 across: it covers a (60 to 140) and leaves b, which begins at 260,
    // unselected.
    juce::Rectangle<int> band = world(0, 0, 200, 200);
    pc()->selectWithin(true, false, &band, false);
    ASSERT_EQ(pc()->getSelectedBoxes(), boxes({a}));
    (void)b;
    BoxSizingComponent *right = nullptr;
    for (BoxSizingComponent *h : pc()->getSizingHandles(component(a)))
        if (h->getPositionMode() == SIZING_RIGHT)
            right = h;
    ASSERT_NE(right, nullptr);
    PressRecorder rec;
    // The recorder is on the stack, so it must be taken off again before the test returns. Hence
    // the checks from here to the removal are EXPECTs: a failing ASSERT would leave the view with
    // a dead listener.
    pc()->addPatcherComponentListener(&rec);
    const juce::Point<int> at = right->getScreenBounds().getCentre();
    // One run for the whole gesture: go to the middle of the handle, press, drag 20 pixels to the
    // right and release. The positions are screen pixels, as taken from getScreenBounds.
    guitest::run_xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "mousedown",
                          "1", "mousemove", std::to_string(at.x + 20), std::to_string(at.y),
                          "mouseup", "1"});
    EXPECT_TRUE(guitest::pump_until([&] { return rec.ups == 1; }));
    // Exactly one press, and the component noted is that of the box, although the pointer was over
    // the handle.
    EXPECT_EQ(rec.downs, std::vector<juce::Component *>{component(a)});
    pc()->removePatcherComponentListener(&rec);
    pc()->removeFromDesktop();
}
