// The patcher view's find handling through its frame's find bar: the
// search run from the queue element, stepping through and selecting the
// matches, the result texts, a locked view's find master, the messages
// that read and write the bar, the bar of a window following its active
// view, and matches in a subpatcher opening it to search there.
#include <gtest/gtest.h>

#include "recording_animator.h"

#include "box/box.h"
#include "files/loader.h"
#include "kernel/method_cast.h"
#include "kernel/weakref.h"
#include "kiv.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "support/canvas_items.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "support/test_pump.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"
#include "window/findbar.h"
#include "window/jpopupmenu.h"
#include "window/patcherframe.h"
#include "window/patchertabs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using V = _patcherview;

symbol *S(const char *s)
{
    return gensym(s);
}

// Boxes step 80 to the right and are 60 wide, so neighbours never overlap: n = 1 spans x 100 to
// 160, n = 2 spans 180 to 240. The id "obj-n" has to be unique within one patcher only; the tests
// use the same n again inside a subpatcher. The varname goes into the JSON as it is, unescaped, so
// it must hold no quotes or backslashes.
std::string canvas_box(int n, const char *varname = nullptr)
{
    std::string extra = varname ? std::string(R"(, "varname": ")") + varname + "\"" : "";
    return R"({"box": {"kivclass": "kivtestcanvasbox", "id": "obj-)" + std::to_string(n) +
           R"(", "numinlets": 1, "numoutlets": 1, "patching_rect": [)" + std::to_string(20 + 80 * n) +
           R"(, 30, 60, 40])" + extra + "}}";
}

// The separator goes before every item but the first, and an empty list gives an empty string, so
// the "boxes" array around it stays valid JSON either way.
std::string join(const std::vector<std::string> &boxes)
{
    std::string out;
    for (const auto &b : boxes)
        out += (out.empty() ? "" : ", ") + b;
    return out;
}

// The inner boxes are nested under the box's own "patcher" key and load together with it. Each
// such box gets the same rectangle, so two of them lie on top of each other; the tests reach them
// by id, not by position.
std::string subpatcher_box(int n, const char *name, const std::vector<std::string> &inner)
{
    return R"({"box": {"kivclass": "newobj", "id": "obj-)" + std::to_string(n) +
           R"(", "patching_rect": [20, 200, 60, 22], "text": "p )" + name +
           R"(", "patcher": {"rect": [0, 0, 300, 200], "boxes": [)" + join(inner) +
           R"(], "lines": []}}})";
}

std::string patcher_json(const std::vector<std::string> &boxes)
{
    return R"({"patcher": {"rect": [60, 50, 520, 300], "boxes": [)" + join(boxes) + R"(], "lines": []}})";
}

// A locked view's find master: shows a component of its own on "showfind"
// and keeps "Select All" off.
struct Master {
    // Has to stay the first member: the allocated object is cast to Master and &m->ob is handed
    // out as a plain object.
    object ob;
    // Not owned. Null is a valid answer and means that the master shows nothing.
    juce::Component *shown;
    // Goes up with each "showfind", so a test can tell that the view asked at all.
    long asked;
};

// The static is initialised once per process, so the class is registered on the first call and
// later calls get the same pointer.
kivclass *master_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestfindmaster", nullptr, nullptr, sizeof(Master), nullptr, 0);
        // The answer travels through the out pointer; the return value is null whether or not
        // there is a component.
        class_addmethod(k, kiv::as_method(+[](Master *x, juce::Component **out) -> void * {
                            x->asked++;
                            *out = x->shown;
                            return nullptr;
                        }),
                        "showfind", A_CANT, 0);
        // A null answer means no. The patcher view answers 1 to the same message, which is how the
        // locked test tells from the "Select All" link who serves the bar.
        class_addmethod(k, kiv::as_method(+[](Master *) -> void * { return nullptr; }),
                        "find_enableselectall", A_CANT, 0);
        class_addmethod(k, kiv::as_method(+[](Master *) {}), "findnextclicked", 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class ViewFindTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, but TearDown still runs, so it has to
    // cope with empty lists.
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // One folder for each test: load() numbers its files from 0 in every test, so a shared
        // folder would mix up their "find0.kivpat".
        folder_ = kivtest::sandbox() + "/viewfind/" + info->name();
        std::filesystem::create_directories(folder_);
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
    }

    void TearDown() override
    {
        // The watch tells whether the test has already freed the object, as
        // TheWindowsFindBarServesTheViewActivatedInIt does with its second view; without the check
        // it would be freed twice.
        for (auto &v : views_)
            if (!v.first->gone())
                object_free(v.second);
        // Patchers come after the views, since a view keeps a pointer to its patcher.
        for (auto &p : patchers_)
            if (!p.first->gone())
                object_free(p.second);
        // The watches are dropped only now, after both loops have asked them.
        views_.clear();
        patchers_.clear();
        // Runs what is still queued, so that none of it arrives during the next test.
        guitest::pump_pending();
    }

    // The number is the count of patchers loaded so far, so two loads in a test write
    // "find0.kivpat" and "find1.kivpat". Returns null when the file doesn't load; callers assert
    // on that before using it.
    _jpatcher *load(const std::string &json)
    {
        const std::string name = "find" + std::to_string(patchers_.size()) + ".kivpat";
        // The stream is a temporary: it is closed and flushed at the end of this statement, before
        // fileload() reads the file.
        std::ofstream(folder_ + "/" + name, std::ios::binary) << json;
        auto *p = reinterpret_cast<_jpatcher *>(fileload(name.c_str(), path_));
        if (p)
            patchers_.emplace_back(std::make_unique<kiv::WeakWatch>(&p->p_ob), &p->p_ob);
        return p;
    }

    // An unlocked view of the patcher with a frame of its own and no
    // window, or (window non-null) one shown in that window object.
    V *view(_jpatcher *p, object *window = nullptr)
    {
        atom a[3];
        atom_setobj(a, p);
        long n = 2;
        // The third atom is passed only with a window, and the count n tells the two forms apart.
        if (window) {
            atom_setsym(a + 1, S("jwind"));
            atom_setobj(a + 2, window);
            n = 3;
        } else {
            atom_setsym(a + 1, S(""));
        }
        auto *v = static_cast<V *>(object_new_typed(S("nobox"), S("patcherview"), n, a));
        // An ASSERT can't be used in a function that returns a value, so the failure is noted here
        // and the null handed back below.
        EXPECT_NE(v, nullptr);
        if (!v)
            return nullptr;
        // Recorded before anything else is done with it, so the view is freed even when the test
        // stops early.
        views_.emplace_back(std::make_unique<kiv::WeakWatch>(&v->pv_ob), &v->pv_ob);
        // Needed for searching: a view that is locked ignores "executefind".
        object_attr_setchar(&v->pv_ob, S("locked"), 0);
        if (!window)
            kiv::view::make_frame(v);
        return v;
    }

    // The cast is unchecked. A view shown in another view's window has no frame of its own and
    // gives null here.
    static PatcherFrameComponent *frame_of(V *v)
    {
        return static_cast<PatcherFrameComponent *>(kiv::view::frame_component(v));
    }

    // "executefind" with the text, and the search its queue element asks for.
    void search(V *v, const char *text)
    {
        atom a;
        atom_setsym(&a, S(text));
        object_method_typed(&v->pv_ob, S("executefind"), 1, &a, nullptr);
        searched(v);
    }

    // The view searches from a queue element; a loaded machine may not
    // reach it within one settling pass.
    void searched(V *v)
    {
        // Waits until the queue element is no longer set, for 30 seconds at most. A view without a
        // queue element has nothing pending and counts as done. The settling after it lets the
        // effects of the search arrive.
        pump_.run_until(
            [&] {
                const auto *q = static_cast<const kiv_qelem *>(v->pv_findqelem);
                return !q || !q->set;
            },
            std::chrono::seconds(30));
        settle();
    }

    // Drains the queue first, since what runs there may start an animation, and then brings the
    // recorded animations to their end, so that checks on a shown or hidden bar see the final
    // state.
    void settle()
    {
        pump_.drain(std::chrono::milliseconds(200));
        animator_.finishAll();
    }

    // The matches are kept as box ids in an array of atoms, so the box is looked up again on each
    // call. There is no range check: i must be from 0 to pv_matchcount - 1.
    static object *match(V *v, long i)
    {
        auto *m = reinterpret_cast<atom *>(v->pv_matches);
        return reinterpret_cast<object *>(
            jpatcher_getboxfromid(reinterpret_cast<_jpatcher *>(v->pv_patcher), atom_getsym(m + i)));
    }

    static std::vector<object *> selected(V *v)
    {
        return kiv::view::component_of(v)->getSelectedBoxes();
    }

    RecordingAnimator animator_;
    kivtest::TestPump pump_;
    std::string folder_;
    pathid path_ = 0;
    // The raw pointer of a pair may be used only while its watch doesn't say gone.
    std::vector<std::pair<std::unique_ptr<kiv::WeakWatch>, object *>> patchers_, views_;
};

// The rows of the table form one chain: each starts from the match the row before it left current,
// so they can't be reordered or run alone.
TEST_F(ViewFindTest, StepsWrapThroughTheMatchesSelectingOneAtATime)
{
    _jpatcher *p = load(patcher_json({canvas_box(1), canvas_box(2), canvas_box(3)}));
    ASSERT_NE(p, nullptr);
    V *v = view(p);
    PatcherFrameComponent *f = frame_of(v);
    ASSERT_NE(f, nullptr);
    search(v, "canvasbox");
    ASSERT_TRUE(f->isFindVisible());
    ASSERT_EQ(v->pv_matchcount, 3);
    // -1 stands for no current match. With three matches Prev goes from there to 2 and Next, from
    // 2, round to 0.
    EXPECT_EQ(v->pv_currentmatch, -1);
    EXPECT_EQ(f->getFindBar()->getResults1Label()->getText(), "3 matches");

    const struct {
        const char *what;
        const char *message;
        long current;
    } steps[] = {
        {"Prev right after a search goes to the last", "findprevclicked", 2},
        {"Next from the last wraps to the first", "findnextclicked", 0},
        {"Next", "findnextclicked", 1},
        {"Prev", "findprevclicked", 0},
        {"Prev from the first goes to the last", "findprevclicked", 2},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        object_method(&v->pv_ob, S(s.message));
        EXPECT_EQ(v->pv_currentmatch, s.current);
        // Comparing whole lists also proves that the match selected before was deselected.
        EXPECT_EQ(selected(v), std::vector<object *>{match(v, s.current)});
    }
    object_method(&v->pv_ob, S("findselectallclicked"));
    EXPECT_EQ(selected(v).size(), 3u);

    // Nothing found: the stepping buttons go off and Next changes nothing.
    f->getFindBar()->setFindText("nothinglikethis");
    // Sent by hand here to have the view search with the text just put into the bar.
    object_method(&v->pv_ob, S("findtextchanged"));
    settle();
    EXPECT_EQ(f->getFindBar()->getResults1Label()->getText(), "0 matches");
    EXPECT_FALSE(f->getFindBar()->getNextLink()->isEnabled());
    object_method(&v->pv_ob, S("findnextclicked"));
    object_method(&v->pv_ob, S("findselectallclicked"));
    // The empty search set the current match back to -1, and neither button moved it from there.
    EXPECT_EQ(v->pv_currentmatch, -1);
    EXPECT_EQ(selected(v).size(), 3u) << "the selection stays as it was";
}

// The second text counts matches while a single subpatcher has them ("pair": two in a) and counts
// subpatchers once several do ("canvasbox": a and b). "jpatcher" finds the two subpatcher boxes
// themselves. As that row follows one with a second text, its empty string shows that the old text
// is cleared.
TEST_F(ViewFindTest, ResultTextsCountTheMatchesHereAndInSubpatchers)
{
    _jpatcher *p = load(patcher_json(
        {canvas_box(1, "solo"), subpatcher_box(2, "a", {canvas_box(1, "pair"), canvas_box(2, "pair")}),
         subpatcher_box(3, "b", {canvas_box(1, "deep")})}));
    ASSERT_NE(p, nullptr);
    // Counts the boxes of the top level only: the canvas box and the two subpatchers, not the
    // three boxes inside them.
    ASSERT_EQ(jpatcher_getboxcount(p), 3) << "the subpatchers load";
    V *v = view(p);
    PatcherFrameComponent *f = frame_of(v);
    const struct {
        const char *text;
        const char *first, *second;
    } cases[] = {
        {"solo", "1 match", ""},
        {"pair", "0 matches", "(2 in a subpatcher)"},
        {"canvasbox", "1 match", "(2 subpatchers have matches)"},
        {"jpatcher", "2 matches", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        search(v, c.text);
        EXPECT_EQ(f->getFindBar()->getResults1Label()->getText(), c.first);
        EXPECT_EQ(f->getFindBar()->getResults2Label()->getText(), c.second);
    }
}

TEST_F(ViewFindTest, ReturnSearchesAgainAndTingesEachMatch)
{
    _jpatcher *p = load(patcher_json({canvas_box(1), canvas_box(2), canvas_box(3)}));
    ASSERT_NE(p, nullptr);
    V *v = view(p);
    search(v, "canvasbox");
    ASSERT_EQ(v->pv_matchcount, 3);
    auto *pc = kiv::view::component_of(v);
    // The search may have tinged boxes already, so only the growth of the count is compared.
    const long before = pc->getTingeCount();
    object_method(&v->pv_ob, S("findreturnkeypressed"));
    // Checked without settling: the boxes are tinged before the message returns.
    EXPECT_EQ(pc->getTingeCount() - before, 3);
    // The box freed since asks for a search; the new results leave it out.
    object_free(match(v, 1));
    // No "executefind" is sent: freeing the box is what set the queue element. Of the three
    // matches two are left.
    searched(v);
    EXPECT_EQ(v->pv_matchcount, 2);
}

TEST_F(ViewFindTest, TheBarsMessagesReadAndWriteTheRootFramesBar)
{
    _jpatcher *p = load(patcher_json({canvas_box(1)}));
    ASSERT_NE(p, nullptr);
    V *v = view(p);
    FindComponent *bar = frame_of(v)->getFindBar();
    object *o = &v->pv_ob;

    object_method(o, S("setfindtext"), const_cast<char *>("Größe"));
    // A juce::String made straight from a char pointer expects plain ASCII, so text with accents
    // has to go through fromUTF8.
    EXPECT_EQ(bar->getFindText(), juce::String::fromUTF8("Größe"));
    char *text = nullptr;
    object_method(o, S("getfindtext"), &text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Größe");
    // The view hands out an allocated copy, and the caller has to free it.
    sysmem_freeptr(text);

    // The flags travel by value in a pointer-sized argument, while "getfindflags" writes them
    // through a pointer.
    object_method(o, S("setfindflags"), reinterpret_cast<void *>(0x5));
    unsigned long flags = 0;
    object_method(o, S("getfindflags"), &flags);
    EXPECT_EQ(flags, 0x5ul);
    EXPECT_EQ(bar->getFindFlags(), 0x5ul);

    object_method(o, S("setfindresult1text"), const_cast<char *>("één"));
    object_method(o, S("setfindresult2text"), const_cast<char *>("two"));
    EXPECT_EQ(bar->getResults1Label()->getText(), juce::String::fromUTF8("één"));
    EXPECT_EQ(bar->getResults2Label()->getText(), "two");
    object_method(o, S("setfindenablement"), reinterpret_cast<void *>(0));
    EXPECT_FALSE(bar->getNextLink()->isEnabled());
    object_method(o, S("setfindenablement"), reinterpret_cast<void *>(1));
    EXPECT_TRUE(bar->getNextLink()->isEnabled());
    EXPECT_EQ(object_method(o, S("find_enableselectall")), reinterpret_cast<void *>(1));

    // A view without any frame answers no text.
    atom a[2];
    // Made directly and not with view(), which would give it a frame. It isn't in views_ either,
    // so this test frees it itself.
    atom_setobj(a, p);
    atom_setsym(a + 1, S(""));
    auto *bare = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
    ASSERT_NE(bare, nullptr);
    // A value that is not null and must not be followed: the null found afterwards proves that the
    // view wrote the answer itself.
    text = reinterpret_cast<char *>(1);
    object_method(bare, S("getfindtext"), &text);
    EXPECT_EQ(text, nullptr);
    object_method(bare, S("setfindtext"), const_cast<char *>("x"));
    atom t;
    atom_setsym(&t, S("x"));
    // There is no result to check for this message and "setfindtext" above: the view just has to
    // get through them without a bar.
    object_method_typed(bare, S("executefind"), 1, &t, nullptr);
    object_free(bare);
}

// The view keeps one "find active" flag for editing and one for the locked state, and
// "find_active" answers the one that fits the current lock. The flag set by the search while
// unlocked therefore reads 0 once the view is locked.
TEST_F(ViewFindTest, ALockedViewSearchesNothingAndServesTheBarThroughItsFindMaster)
{
    _jpatcher *p = load(patcher_json({canvas_box(1), canvas_box(2)}));
    ASSERT_NE(p, nullptr);
    V *v = view(p);
    object *o = &v->pv_ob;
    PatcherFrameComponent *f = frame_of(v);
    FindComponent *bar = f->getFindBar();

    object_attr_setchar(o, S("locked"), 1);
    search(v, "canvasbox");
    EXPECT_FALSE(f->isFindVisible()) << "a locked view ignores executefind";

    object_attr_setchar(o, S("locked"), 0);
    search(v, "canvasbox");
    ASSERT_TRUE(f->isFindVisible());
    EXPECT_EQ(object_method(o, S("find_active")), reinterpret_cast<void *>(1));
    EXPECT_EQ(bar->getResults1Label()->getText(), "2 matches");

    auto *m = reinterpret_cast<Master *>(object_alloc(master_class()));
    // Lives on the stack until the end of the test, longer than the master that hands it out.
    juce::Component shown;
    m->shown = nullptr;
    m->asked = 0;
    object_attr_setchar(o, S("locked"), 1);
    EXPECT_EQ(object_method(o, S("find_active")), reinterpret_cast<void *>(0))
        << "the locked flag is the one read while locked";
    object_attr_setobj(o, S("findmaster"), &m->ob);
    // In the first row the master answers null, so the view itself stays the bar's master, "Select
    // All" shows and "find_active" is 0. In the second it answers a component, takes over the bar
    // and switches "Select All" off.
    const struct {
        const char *what;
        juce::Component *shows;
        object *master;
        bool selectAll;
        long active;
    } cases[] = {
        {"a master that shows nothing is no master", nullptr, o, true, 0},
        {"a master that shows its component serves the bar", &shown, &m->ob, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m->shown = c.shows;
        // Deactivated first, so that the activation after it is a real change and the view asks
        // its master again.
        object_method(o, S("activate"), reinterpret_cast<void *>(0));
        object_method(o, S("activate"), reinterpret_cast<void *>(1));
        settle();
        // The count adds up over both rows and is only meant to show that the master was asked.
        EXPECT_GT(m->asked, 0);
        EXPECT_EQ(bar->getFindMaster(), c.master);
        EXPECT_EQ(bar->isSelectAllVisible(), c.selectAll);
        EXPECT_EQ(object_method(o, S("find_active")), reinterpret_cast<void *>(c.active));
    }
    // The locked view searched nothing on its activations.
    EXPECT_EQ(bar->getResults1Label()->getText(), "2 matches");
    // A search for this text would give "0 matches", so the old "2 matches" proves that none ran.
    bar->setFindText("nothinglikethis");
    object_method(o, S("updatefind"));
    settle();
    EXPECT_EQ(bar->getResults1Label()->getText(), "2 matches");

    // Done while locked clears both flags.
    object_method(o, S("finddoneclicked"));
    settle();
    EXPECT_FALSE(f->isFindVisible());
    // Both are checked, as a flag left set would count again when the lock changes.
    EXPECT_EQ(v->pv_findactive_locked, 0);
    EXPECT_EQ(v->pv_findactive_editing, 0);
    object_free(&m->ob);
    EXPECT_EQ(bar->getFindMaster(), nullptr) << "a freed master leaves the bar";
}

TEST_F(ViewFindTest, TheWindowsFindBarServesTheViewActivatedInIt)
{
    _jpatcher *p = load(patcher_json({canvas_box(1), canvas_box(2)}));
    _jpatcher *q = load(patcher_json({canvas_box(1), canvas_box(2), canvas_box(3)}));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    // The root view owns the window and its frame.
    atom a;
    // With the patcher as the only argument the view gets a window of its own, unlike the views
    // made by view().
    atom_setobj(&a, p);
    auto *root = static_cast<V *>(object_new_typed(S("nobox"), S("patcherview"), 1, &a));
    ASSERT_NE(root, nullptr);
    // This view didn't come from view(), so it has to be added to the list by hand to be freed.
    views_.emplace_back(std::make_unique<kiv::WeakWatch>(&root->pv_ob), &root->pv_ob);
    ASSERT_NE(root->pv_window, nullptr);
    object_attr_setchar(&root->pv_ob, S("locked"), 0);
    PatcherFrameComponent *f = frame_of(root);
    ASSERT_NE(f, nullptr);
    // Another view shown in the same window, as in its drawer.
    V *other = view(q, root->pv_window);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(frame_of(other), nullptr);
    juce::Component *c = nullptr;
    object_method(&other->pv_ob, S("getframecomponent"), &c);
    EXPECT_EQ(c, f) << "a view without a frame answers its root's";
    // The pointer still holds the root's frame from the message before, so the null shows that the
    // variant without the search wrote its own answer.
    object_method(&other->pv_ob, S("getframecomponent_nosearch"), &c);
    EXPECT_EQ(c, nullptr);

    search(root, "canvasbox");
    EXPECT_EQ(f->getFindBar()->getResults1Label()->getText(), "2 matches");
    // Activation hands the shown bar to the other view, which searches its
    // own patcher with the bar's text.
    object_method(&other->pv_ob, S("activate"), reinterpret_cast<void *>(1));
    settle();
    EXPECT_EQ(f->getFindBar()->getFindMaster(), &other->pv_ob);
    // The second patcher has three canvas boxes and the first has two, so the count tells whose
    // boxes were searched.
    EXPECT_EQ(other->pv_matchcount, 3);
    EXPECT_EQ(f->getFindBar()->getResults1Label()->getText(), "3 matches");
    object_method(&other->pv_ob, S("findnextclicked"));
    // The hand-over ran a new search with no current match, so Next begins at the first.
    EXPECT_EQ(selected(other), std::vector<object *>{match(other, 0)});
    // Done from the other view hides the window's bar.
    object_method(&other->pv_ob, S("finddoneclicked"));
    settle();
    EXPECT_FALSE(f->isFindVisible());
    // A view activated while the bar is hidden leaves it hidden.
    object_method(&root->pv_ob, S("activate"), reinterpret_cast<void *>(1));
    settle();
    EXPECT_FALSE(f->isFindVisible());

    // The other view goes: the bar it served keeps no pointer to it.
    search(root, "canvasbox");
    object_method(&other->pv_ob, S("activate"), reinterpret_cast<void *>(0));
    object_method(&other->pv_ob, S("activate"), reinterpret_cast<void *>(1));
    settle();
    object_free(&other->pv_ob);
    EXPECT_EQ(f->getFindBar()->getFindMaster(), nullptr);
    // triggerClick() only posts the click; it is delivered by the pump below, when the view that
    // served the bar is long gone.
    f->getFindBar()->getNextLink()->triggerClick();
    guitest::pump_pending();
}

// With just one subpatcher in the results a click on the second label opens it straight away. The
// new window takes over the search text, so the bar there counts the two "pair" boxes as its own
// matches.
TEST_F(ViewFindTest, OneSubpatcherWithMatchesOpensAndSearchesThere)
{
    _jpatcher *p = load(patcher_json(
        {canvas_box(1), subpatcher_box(2, "a", {canvas_box(1, "pair"), canvas_box(2, "pair")})}));
    ASSERT_NE(p, nullptr);
    V *v = view(p);
    PatcherFrameComponent *f = frame_of(v);
    search(v, "pair");
    FindComponent *bar = f->getFindBar();
    ASSERT_EQ(bar->getResults2Label()->getText(), "(2 in a subpatcher)");
    _jbox *box = jpatcher_getboxfromid(p, S("obj-2"));
    ASSERT_NE(box, nullptr);
    object *sub = jbox_get_object(&box->b_ob);
    ASSERT_TRUE(jpatcher_is(sub));
    // No view exists before the click, so the one found after it must come from the click.
    EXPECT_EQ(jpatcher_get_firstview(sub), nullptr);

    bar->resultLabelClicked(static_cast<FindComponentLabel *>(bar->getResults2Label()));
    settle();
    auto *sv = reinterpret_cast<V *>(jpatcher_get_firstview(sub));
    ASSERT_NE(sv, nullptr) << "the subpatcher opened without a menu";
    // It has to open unlocked, or it couldn't search.
    EXPECT_EQ(sv->pv_locked, 0);
    PatcherFrameComponent *sf = frame_of(sv);
    ASSERT_NE(sf, nullptr);
    EXPECT_TRUE(sf->isFindVisible());
    EXPECT_EQ(sf->getFindBar()->getFindText(), "pair");
    EXPECT_EQ(sf->getFindBar()->getResults1Label()->getText(), "2 matches");
    EXPECT_EQ(sv->pv_matchcount, 2);
}

// The attribute "showontab" has to be set before updateTabs() builds the tabs: index 0 is the
// patcher itself, index 1 the subpatcher.
TEST_F(ViewFindTest, ASubpatcherShownOnATabOfThisWindowTurnsCurrentInsteadOfOpening)
{
    _jpatcher *p = load(patcher_json(
        {canvas_box(1), subpatcher_box(2, "a", {canvas_box(1, "pair"), canvas_box(2, "pair")})}));
    ASSERT_NE(p, nullptr);
    object *sub = jbox_get_object(&jpatcher_getboxfromid(p, S("obj-2"))->b_ob);
    ASSERT_TRUE(jpatcher_is(sub));
    object_attr_setlong(sub, S("showontab"), 1);
    V *v = view(p);
    PatcherFrameComponent *f = frame_of(v);
    f->updateTabs();
    PatcherTabbedComponent *tabs = f->getTabbedComponent();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->getNumTabs(), 2);
    ASSERT_EQ(tabs->getCurrentTabIndex(), 0);
    object *tabView = tabs->getPatcherviewForTab(1);
    ASSERT_NE(tabView, nullptr);
    search(v, "pair");
    FindComponent *bar = f->getFindBar();
    ASSERT_EQ(bar->getResults2Label()->getText(), "(2 in a subpatcher)");

    bar->resultLabelClicked(static_cast<FindComponentLabel *>(bar->getResults2Label()));
    settle();
    EXPECT_EQ(tabs->getCurrentTabIndex(), 1) << "the subpatcher's tab is current";
    EXPECT_EQ(f->getActivePatcherview(), tabView);
    EXPECT_EQ(jpatcher_get_firstview(sub), tabView) << "no window of its own";
    // A tab's view shows inside the root's frame; a frame of its own would mean that it had been
    // opened separately.
    EXPECT_EQ(kiv::view::frame_component(reinterpret_cast<V *>(tabView)), nullptr);
}

// ------------------------------------------------------------ under a display

std::vector<std::string> &highlighted()
{
    static std::vector<std::string> texts;
    return texts;
}

// Empty and missing texts are left out, so the list holds just the items with a text, in the order
// the keys passed them.
void note_highlight(void *, const char *text, int, int, int, int, void *)
{
    if (text && *text)
        highlighted().push_back(text);
}

bool menu_showing()
{
    // Index 0 is the modal component in front; there is none, hence null, while no menu is open.
    auto *modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);
    return modal && modal->isShowing();
}

TEST_F(ViewFindTest, SeveralSubpatchersWithMatchesAreChosenFromAMenu)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display or xdotool";
    // Takes out the recording animator, whose animations end only when a test says so; this test
    // never calls settle().
    FrameAnimator::set(nullptr);
    _jpatcher *p = load(patcher_json({canvas_box(1),
                                      subpatcher_box(2, "a", {canvas_box(1, "pair"), canvas_box(2, "pair")}),
                                      subpatcher_box(3, "b", {canvas_box(1, "pair")})}));
    ASSERT_NE(p, nullptr);
    object_method(&p->p_ob, S("vis"));
    auto *v = reinterpret_cast<V *>(jpatcher_get_firstview(&p->p_ob));
    ASSERT_NE(v, nullptr);
    object_attr_setchar(&v->pv_ob, S("locked"), 0);
    PatcherFrameComponent *f = frame_of(v);
    ASSERT_NE(f, nullptr);
    auto *pc = kiv::view::component_of(v);
    ASSERT_TRUE(guitest::pump_until([&] { return pc->isShowing(); }));
    const juce::String title(object_attr_getsym(&v->pv_ob, S("title"))->name);
    // The keys sent later go to the window with the keyboard focus.
    ASSERT_TRUE(guitest::focus_window(title, *pc->getContentComponent()));
    atom a;
    atom_setsym(&a, S("pair"));
    object_method_typed(&v->pv_ob, S("executefind"), 1, &a, nullptr);
    FindComponent *bar = f->getFindBar();
    ASSERT_TRUE(guitest::pump_until([&] {
        // The search waits in a queue element that the test pump serves, so it has to run beside
        // the window messages.
        pump_.run_once();
        return bar->getResults2Label()->getText() == "(2 subpatchers have matches)";
    }));

    highlighted().clear();
    jpopupmenu_setitemcallback(note_highlight, nullptr);
    {
        guitest::Gate gate(menu_showing);
        guitest::ModalWatchdog watchdog;
        // Started before the menu opens, because the click below doesn't return until the menu
        // closes. The gate holds the keys back until the menu is showing.
        const pid_t pid = guitest::drive("", {"key", "Down", ";", "key", "Down", ";", "key", "Return"},
                                         gate.path());
        bar->resultLabelClicked(static_cast<FindComponentLabel *>(bar->getResults2Label()));
        EXPECT_EQ(guitest::finish(pid), 0);
    }
    jpopupmenu_setitemcallback(nullptr, nullptr);
    // The items follow the order of the results; Down twice took the
    // second.
    auto *pairs = reinterpret_cast<atom *>(v->pv_othermatches);
    ASSERT_EQ(v->pv_othermatchcount, 2);
    // Each subpatcher with matches takes two atoms with its id first, so the second one's id is at
    // pairs + 2.
    object *first = jpatcher_getbypatcherid(atom_getsym(pairs));
    object *second = jpatcher_getbypatcherid(atom_getsym(pairs + 2));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    object *subA = jbox_get_object(&jpatcher_getboxfromid(p, S("obj-2"))->b_ob);
    // The order of the results isn't fixed, so the expected text is worked out from the subpatcher
    // and not from its place in the menu.
    auto item = [&](object *sub) {
        return std::string(sub == subA ? "subpatcher a (2 matches)" : "subpatcher b (1 match)");
    };
    EXPECT_EQ(highlighted(), (std::vector<std::string>{item(first), item(second)}));
    auto *sv = reinterpret_cast<V *>(jpatcher_get_firstview(second));
    ASSERT_NE(sv, nullptr) << "the second item's subpatcher opened";
    EXPECT_EQ(jpatcher_get_firstview(first), nullptr);
    PatcherFrameComponent *sf = frame_of(sv);
    ASSERT_NE(sf, nullptr);
    EXPECT_TRUE(guitest::pump_until([&] {
        // The new view searches from a queue element of its own, so the test pump has to run here
        // as well.
        pump_.run_once();
        return sv->pv_matchcount > 0;
    }));
    EXPECT_EQ(sf->getFindBar()->getResults1Label()->getText(),
              item(second) == "subpatcher b (1 match)" ? "1 match" : "2 matches");
    EXPECT_EQ(sf->getFindBar()->getFindText(), "pair");
}

} // namespace
