// A patcher view and the window it shows in: activation and the patcher's
// "active" objects, the older "window exec" re-creating the native window,
// the parents menu, which toolbar commands show, the views of tabs and of
// the drawer, temporary windows, and under a display the view's menus, its
// native window and the find bar's results making a tab current.
//
// Headless cases stand a small window object in for the real one (the
// root view is found through the window's "assoc"); the windowed ones use
// real windows on a bare X server.
#include <gtest/gtest.h>

#include "recording_animator.h"

#include "app/interface.h"
#include "app/menudispatch.h"
#include "app/menus.h"
#include "app/toolbars.h"
#include "box/box.h"
#include "data/linklist.h"
#include "files/loader.h"
#include "kernel/method_cast.h"
#include "kernel/weakref.h"
#include "kiv.h"
#include "objects/system.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "support/canvas_items.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "support/test_pump.h"
#include "view/eventcontextscope.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"
#include "window/drawercontroller.h"
#include "window/findbar.h"
#include "window/patcherframe.h"
#include "window/patchertabs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using V = _patcherview;

symbol *S(const char *s)
{
    return gensym(s);
}

// ------------------------------------------------------------ recorders

// What the recorder boxes heard: (tag, value), a bang as -1.
struct Heard {
    long tag, value;
    // Lets the tests compare whole lists of what was heard in one EXPECT_EQ.
    bool operator==(const Heard &o) const { return tag == o.tag && value == o.value; }
};
// One list shared by all recorder boxes, whatever patcher they are in. SetUp clears it, and a test
// clears it again before each step it wants to look at alone.
std::vector<Heard> &heard()
{
    static std::vector<Heard> h;
    return h;
}
// What was heard, in tag order within each run of one value: the
// patcher's boxes are visited in its own order.
std::vector<Heard> heard_sorted()
{
    // Only neighbours with the same value are sorted, so the order of the changes is kept: (2,0)
    // (1,0) (2,1) (1,1) becomes (1,0) (2,0) (1,1) (2,1), and a 1 heard before a 0 would still
    // show.
    std::vector<Heard> h = heard();
    for (auto run = h.begin(); run != h.end();) {
        // The first entry of a run always equals itself, so the end lies past it and the loop
        // moves on each time.
        auto end = std::find_if(run, h.end(), [&](const Heard &x) { return x.value != run->value; });
        std::sort(run, end, [](const Heard &a, const Heard &b) { return a.tag < b.tag; });
        run = end;
    }
    return h;
}
// Run after a recorder hears something (a test's hostile step).
std::function<void(long tag, long value)> &on_heard()
{
    static std::function<void(long, long)> f;
    return f;
}

struct Rec {
    // Has to come first, as the allocated object is cast to Rec.
    object ob;
    long tag;
};

// The entry is added before the hook runs, so a hook that frees the view still leaves its trace.
// The hook is copied first and may therefore be replaced while it runs.
void rec_heard(Rec *x, long value)
{
    heard().push_back({x->tag, value});
    if (auto f = on_heard())
        f(x->tag, value);
}

// "kivtestrec <tag>": a box object that records what reaches its inlet.
void register_recorder()
{
    // The class is registered once per process, on the first call; later tests find it there.
    static kivclass *c = [] {
        kivclass *k = class_new(
            "kivtestrec", kiv::as_method(+[](symbol *, long ac, atom *av) -> void * {
                // The lambda has to convert to a plain function pointer and so can capture
                // nothing; that is why the class is looked up by name.
                auto *x = reinterpret_cast<Rec *>(object_alloc(class_findbyname(S("box"), S("kivtestrec"))));
                // "kivtestrec 2" gets the tag 2; a box without an argument gets 0.
                if (x)
                    x->tag = ac > 0 ? long(atom_getlong(av)) : 0;
                return x;
            }),
            nullptr, sizeof(Rec), nullptr, A_GIMME, 0);
        class_addmethod(k, kiv::as_method(+[](Rec *x, long v) { rec_heard(x, v); }), "int", A_LONG, 0);
        // -1 keeps a bang apart from the 0 and 1 that the "active" objects send.
        class_addmethod(k, kiv::as_method(+[](Rec *x) { rec_heard(x, -1); }), "bang", 0);
        class_register(S("box"), k);
        return k;
    }();
    (void)c;
}

// -------------------------------------------------------- a stand-in window

// A window object as the view sees one: "assoc" names the root view,
// "commandtarget" the active view; "window" is recorded and may run a
// test's step while the view waits for it.
struct FakeWindow {
    object ob;
    object *assoc;
    object *commandtarget;
    // Counts the "window" messages, which shows whether the patcher passed its own message on.
    long windowcalls;
    // This and the next field are copies of the view's flags taken during the latest "window"
    // message; the flags may have changed back by the time the message returns.
    char recreatingSeen;
    char skipSeen;
};
std::function<void(FakeWindow *)> &during_window()
{
    static std::function<void(FakeWindow *)> f;
    return f;
}

kivclass *fake_window_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestviewwindow", nullptr, nullptr, sizeof(FakeWindow), nullptr, 0);
        // Both fields are attributes because the view finds its root and the active view by these
        // names. A test can set or read the same field directly.
        class_addattr(k, attr_offset_new("assoc", S("object"), 0, nullptr, nullptr,
                                         offsetof(FakeWindow, assoc)));
        class_addattr(k, attr_offset_new("commandtarget", S("object"), 0, nullptr, nullptr,
                                         offsetof(FakeWindow, commandtarget)));
        class_addmethod(k, kiv::as_method(+[](FakeWindow *x, object *, long, atom *) -> void * {
                            x->windowcalls++;
                            // Without a root view there is nothing to copy and both fields keep
                            // what they had.
                            if (auto *v = reinterpret_cast<V *>(x->assoc)) {
                                x->recreatingSeen = v->pv_recreating;
                                x->skipSeen = v->pv_skipactivation;
                            }
                            // Runs after the flags were copied, so hiding or showing the view in
                            // the hook can't change what was seen.
                            if (auto f = during_window())
                                f(x);
                            return nullptr;
                        }),
                        "window", A_CANT, 0);
        // Both are accepted and ignored, so a view can be shown and hidden without a real window.
        for (const char *n : {"vis", "invis"})
            class_addmethod(k, kiv::as_method(+[](FakeWindow *) -> void * { return nullptr; }), n,
                            A_CANT, 0);
        // Answers that there is no native window, by writing null through the out pointer.
        class_addmethod(k, kiv::as_method(+[](FakeWindow *, juce::ComponentPeer **out) -> void * {
                            if (out)
                                *out = nullptr;
                            return nullptr;
                        }),
                        "getcomponentpeer", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// An owner that decides which toolbar commands show.
struct Owner {
    object ob;
    // What every question gets, whatever the command.
    long answer;
    long asked;
};

kivclass *owner_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestviewowner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        // The number is returned in the pointer itself, so an answer of 0 arrives as null.
        class_addmethod(k, kiv::as_method(+[](Owner *x, symbol *, long) -> void * {
                            x->asked++;
                            return reinterpret_cast<void *>(intptr_t(x->answer));
                        }),
                        "toolbarcommandvisible", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// A temporary window: counts the "vis" and "invis" it gets.
struct TempWindow {
    object ob;
    long vis, invis;
};

// "vis" and "invis" only count, so a test can tell how often a window was told and whether a
// removed one was still reached.
kivclass *temp_window_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtesttempwindow", nullptr, nullptr, sizeof(TempWindow), nullptr, 0);
        class_addmethod(k, kiv::as_method(+[](TempWindow *x, object *) -> void * {
                            x->vis++;
                            return nullptr;
                        }),
                        "vis", A_CANT, 0);
        class_addmethod(k, kiv::as_method(+[](TempWindow *x, object *) -> void * {
                            x->invis++;
                            return nullptr;
                        }),
                        "invis", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// What a menu's commands are sent to: the selectors, in order.
struct MenuTarget {
    object ob;
    // Points at the test's own list, which has to outlive any command sent to this object.
    std::vector<std::string> *got;
};

kivclass *menu_target_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestmenutarget", nullptr, nullptr, sizeof(MenuTarget), nullptr, 0);
        // "anything" takes messages that have no method of their own, so the selector of each
        // command is stored without naming it here.
        class_addmethod(k, kiv::as_method(+[](MenuTarget *x, symbol *s, long, atom *) {
                            x->got->push_back(s->name);
                        }),
                        "anything", A_GIMME, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// --------------------------------------------------------- patcher texts

std::string box(int n, const std::string &text, int x = 20, int y = 20)
{
    // The text goes into the JSON unescaped, so it must hold no quotes or backslashes.
    return R"({"box": {"kivclass": "newobj", "id": "obj-)" + std::to_string(n) +
           R"(", "patching_rect": [)" + std::to_string(x) + ", " + std::to_string(y) +
           R"(, 60, 22], "text": ")" + text + "\"}}";
}

// Always joins the first outlet to the first inlet. Both numbers are ids within the same patcher;
// a cord can't reach into a subpatcher.
std::string line(int from, int to)
{
    return R"({"patchline": {"source": ["obj-)" + std::to_string(from) + R"(", 0], "destination": ["obj-)" +
           std::to_string(to) + R"(", 0]}})";
}

std::string join(const std::vector<std::string> &items)
{
    std::string out;
    for (const auto &i : items)
        out += (out.empty() ? "" : ", ") + i;
    return out;
}

// The bare patcher without the "patcher" key around it: subpatcher() puts it under the key of its
// box, whereas patcher_json() writes that key itself for a whole file.
std::string inner(const std::vector<std::string> &boxes, const std::vector<std::string> &lines = {})
{
    return R"({"rect": [0, 0, 300, 200], "boxes": [)" + join(boxes) + R"(], "lines": [)" + join(lines) + "]}";
}

// The box is 22 high, so a test with two of them passes a second y, such as 240 after the default
// 200, to keep them apart.
std::string subpatcher(int n, const std::string &name, const std::string &patcher, int y = 200)
{
    return R"({"box": {"kivclass": "newobj", "id": "obj-)" + std::to_string(n) +
           R"(", "patching_rect": [20, )" + std::to_string(y) + R"(, 60, 22], "text": "p )" + name +
           R"(", "patcher": )" + patcher + "}}";
}

std::string canvas_box(int n, const char *varname)
{
    return R"({"box": {"kivclass": "kivtestcanvasbox", "id": "obj-)" + std::to_string(n) +
           R"(", "numinlets": 1, "numoutlets": 1, "patching_rect": [)" + std::to_string(20 + 80 * n) +
           R"(, 30, 60, 40], "varname": ")" + varname + "\"}}";
}

// An empty list of boxes gives a valid empty patcher, which the tests use when only the view
// matters.
std::string patcher_json(const std::vector<std::string> &boxes, const std::vector<std::string> &lines = {})
{
    return R"({"patcher": {"rect": [60, 50, 520, 300], "boxes": [)" + join(boxes) + R"(], "lines": [)" +
           join(lines) + "]}}";
}

// Two "active" objects heard as 1 and 2, one in a subpatcher heard as 9,
// and a "closebang" heard as 5.
std::string active_patcher()
{
    // The cords are 1 to 2, 3 to 4 and 5 to 6. Ids start again at 1 in the subpatcher, so its cord
    // from 1 to 2 belongs to the inner boxes. A 9 in the list would mean that activation had
    // reached into the subpatcher.
    return patcher_json({box(1, "active"), box(2, "kivtestrec 1", 20, 60), box(3, "active", 120),
                         box(4, "kivtestrec 2", 120, 60), box(5, "closebang", 220),
                         box(6, "kivtestrec 5", 220, 60),
                         subpatcher(7, "sub", inner({box(1, "active"), box(2, "kivtestrec 9", 20, 60)},
                                                    {line(1, 2)}))},
                        {line(1, 2), line(3, 4), line(5, 6)});
}

class ViewWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        // The classes have to exist before a patcher is loaded, as its boxes are made from their
        // names.
        active_initclass();
        closebang_initclass();
        register_recorder();
        // The list and the hooks are static and would otherwise carry over from the test before.
        heard().clear();
        on_heard() = nullptr;
        during_window() = nullptr;
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = kivtest::sandbox() + "/viewwindow/" + info->name();
        // The folder is named after the test, since load() gives its files the same names in every
        // test.
        std::filesystem::create_directories(folder_);
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
    }

    void TearDown() override
    {
        // The hooks refer to locals of the test body, which has ended by now, and the frees below
        // could set them off.
        on_heard() = nullptr;
        during_window() = nullptr;
        // Patchers go before objects_, which holds the window objects their views point at. The
        // watch skips what the test has already freed.
        for (auto &p : patchers_)
            if (!p.first->gone())
                object_free(p.second);
        for (auto &o : objects_)
            if (!o.first->gone())
                object_free(o.second);
        patchers_.clear();
        objects_.clear();
        guitest::pump_pending();
    }

    _jpatcher *load(const std::string &json)
    {
        const std::string name = "view" + std::to_string(patchers_.size()) + ".kivpat";
        // The temporary stream closes the file at the end of this statement, so it is complete
        // when it is loaded.
        std::ofstream(folder_ + "/" + name, std::ios::binary) << json;
        auto *p = reinterpret_cast<_jpatcher *>(fileload(name.c_str(), path_));
        // Only a patcher that did load is kept for TearDown; the caller gets the null and asserts
        // on it.
        if (p)
            patchers_.emplace_back(std::make_unique<kiv::WeakWatch>(&p->p_ob), &p->p_ob);
        return p;
    }

    // T needs its object as a first member named ob. The result is freed in TearDown unless the
    // test frees it first; the other fields are for the caller to set.
    template <typename T>
    T *make(kivclass *c)
    {
        auto *o = reinterpret_cast<T *>(object_alloc(c));
        if (o)
            objects_.emplace_back(std::make_unique<kiv::WeakWatch>(&o->ob), &o->ob);
        return o;
    }

    FakeWindow *window()
    {
        auto *w = make<FakeWindow>(fake_window_class());
        // The window has no root until view() is called with it, and no active view until one is
        // activated.
        w->assoc = w->commandtarget = nullptr;
        w->windowcalls = 0;
        return w;
    }

    // An unlocked view of the patcher: with a frame of its own and the
    // stand-in window as its window (the window names it as its root
    // view), with only a frame, or bare (framed false).
    V *view(_jpatcher *p, FakeWindow *w = nullptr, bool framed = true)
    {
        atom a[3];
        atom_setobj(a, p);
        long n = 2;
        if (w) {
            atom_setsym(a + 1, S("jwind"));
            atom_setobj(a + 2, &w->ob);
            n = 3;
        } else {
            atom_setsym(a + 1, S(""));
        }
        auto *v = static_cast<V *>(object_new_typed(S("nobox"), S("patcherview"), n, a));
        // Noted without stopping, since an ASSERT can't be used in a function that returns a
        // value.
        EXPECT_NE(v, nullptr);
        if (!v)
            return nullptr;
        // The tests want an editing view, so the lock is taken off whatever the patcher says.
        object_attr_setchar(&v->pv_ob, S("locked"), 0);
        if (framed)
            kiv::view::make_frame(v);
        // Only the first view made with a window becomes its root; a second one in the same window
        // leaves "assoc" alone. The view must be named by hand because a fake window doesn't do
        // it.
        if (w && !w->assoc)
            w->assoc = &v->pv_ob;
        return v;
    }

    static PatcherFrameComponent *frame_of(V *v)
    {
        return static_cast<PatcherFrameComponent *>(kiv::view::frame_component(v));
    }

    // Gives the object inside the box, which for a "p" box is its patcher. Null when there is no
    // box with that id.
    static object *sub(_jpatcher *p, const char *id)
    {
        _jbox *b = jpatcher_getboxfromid(p, S(id));
        return b ? jbox_get_object(&b->b_ob) : nullptr;
    }

    // The flag travels in a pointer-sized argument, so -1, the value a window uses, gets through
    // as well.
    static void activate(V *v, long flag)
    {
        object_method(&v->pv_ob, S("activate"), reinterpret_cast<void *>(intptr_t(flag)));
    }

    // The result stays null when the view writes nothing. A number written through the pointer
    // reads as null when it is 0, which the test of the drawer's width uses.
    static object *ask(V *v, const char *message)
    {
        object *out = nullptr;
        object_method(&v->pv_ob, S(message), &out);
        return out;
    }

    std::string folder_;
    short path_ = 0;
    std::vector<std::pair<std::unique_ptr<kiv::WeakWatch>, object *>> patchers_, objects_;
    RecordingAnimator animator_;
};

// ------------------------------------------------------------ activation

TEST_F(ViewWindowTest, ActiveObjectsHearEachChangeOnceAndOnlyInTheViewsOwnPatcher)
{
    _jpatcher *p = load(active_patcher());
    ASSERT_NE(p, nullptr);
    FakeWindow *w = window();
    V *v = view(p, w);
    ASSERT_NE(v, nullptr);
    struct Step {
        const char *what;
        // Optional; runs before the list is cleared, so nothing it sets off counts for the step.
        std::function<void()> before;
        long flag;
        std::vector<Heard> expected;
    };
    // The steps share one view and build on each other. The skipped pass still makes the view
    // active, which is why the pass after it sends 0 although no 1 was heard. While closing, the
    // view's state goes on changing but nothing is sent.
    const std::vector<Step> steps = {
        {"activated", nullptr, 1, {{1, 1}, {2, 1}}},
        {"activated again", nullptr, 1, {}},
        {"activated as the window does it (-1)", nullptr, -1, {}},
        {"deactivated", nullptr, 0, {{1, 0}, {2, 0}}},
        {"deactivated again", nullptr, 0, {}},
        {"a skipped pass", [&] { v->pv_skipactivation = 1; }, 1, {}},
        {"the pass after it", nullptr, 0, {{1, 0}, {2, 0}}},
        {"while closing", [&] { v->pv_closing = 1; }, 1, {}},
        {"closing, deactivated", nullptr, 0, {}},
    };
    for (const Step &s : steps) {
        if (s.before)
            s.before();
        heard().clear();
        activate(v, s.flag);
        // Comparing the whole list also rules out 9, the object in the subpatcher, and 5, the
        // closebang.
        EXPECT_EQ(heard_sorted(), s.expected) << s.what;
        // Any flag but 0 counts as active and is stored as 1, so -1 isn't kept as it came.
        EXPECT_EQ(v->pv_active, s.flag ? 1 : 0) << s.what;
    }
    EXPECT_EQ(v->pv_skipactivation, 0) << "the skipped pass cleared its flag";
    // Set back so that the view is freed in its ordinary state.
    v->pv_closing = 0;
    // The last step deactivated the view, yet the window goes on naming it as its active one.
    EXPECT_EQ(w->commandtarget, &v->pv_ob);
}

TEST_F(ViewWindowTest, ActivatingAViewDeactivatesTheWindowsEarlierOne)
{
    _jpatcher *p = load(active_patcher());
    ASSERT_NE(p, nullptr);
    FakeWindow *w = window();
    V *first = view(p, w);
    // Shares the window but gets no frame, and the window's root stays the first view.
    V *second = view(p, w, false);
    ASSERT_NE(second, nullptr);
    activate(first, 1);
    // Drops the two entries of the first activation; what follows comes from activating the second
    // view alone.
    heard().clear();
    activate(second, 1);
    // The first view's objects hear 0, the second's 1: both are the
    // patcher's two "active" objects.
    EXPECT_EQ(heard_sorted(), (std::vector<Heard>{{1, 0}, {2, 0}, {1, 1}, {2, 1}}));
    EXPECT_EQ(first->pv_active, 0);
    EXPECT_EQ(w->commandtarget, &second->pv_ob);
}

TEST_F(ViewWindowTest, AnActiveObjectFreeingTheViewEndsTheActivationThere)
{
    _jpatcher *p = load(active_patcher());
    ASSERT_NE(p, nullptr);
    FakeWindow *w = window();
    V *v = view(p, w);
    ASSERT_NE(v, nullptr);
    // The only valid way to ask about the view after the hook has run; v itself is dangling then.
    const kiv::WeakWatch watch(&v->pv_ob);
    on_heard() = [&](long, long) {
        // The hook would run again if another object were heard, and must not free the view twice.
        if (!watch.gone()) {
            // The window would otherwise keep pointing at a freed view.
            w->assoc = nullptr;
            object_free(&v->pv_ob);
        }
    };
    activate(v, 1);
    EXPECT_TRUE(watch.gone());
    // The patcher has two "active" objects. Which of them is reached first depends on the order of
    // the boxes, so only the count and the value are checked.
    ASSERT_EQ(heard().size(), 1u) << "nothing after the view went";
    EXPECT_EQ(heard()[0].value, 1);
    EXPECT_EQ(jpatcher_get_firstview(&p->p_ob), nullptr);
}

TEST_F(ViewWindowTest, WindowExecSkipsTheNextPassAndHidingMeanwhileSendsNoClosebang)
{
    _jpatcher *p = load(active_patcher());
    ASSERT_NE(p, nullptr);
    FakeWindow *w = window();
    V *v = view(p, w);
    ASSERT_NE(v, nullptr);
    // The "exec" handling below applies to a visible view, so the view is shown first.
    patcherview_dovisible(v, 0);
    ASSERT_EQ(v->pv_visible, 1);
    // The window hides and shows the view as its native window is made
    // again.
    during_window() = [&](FakeWindow *) {
        // Hiding like this would normally send the closebang, which is what the view has to hold
        // back while it is being re-created.
        patcherview_invis(v);
        patcherview_dovisible(v, 0);
    };
    atom a;
    atom_setsym(&a, S("exec"));
    heard().clear();
    // Sent to the patcher and not to the view, so the test covers the whole way to the window.
    object_method_typed(&p->p_ob, S("window"), 1, &a, nullptr);
    ASSERT_EQ(w->windowcalls, 1) << "the patcher's message reached the window";
    // Both flags were set while the window did its work. Afterwards the first is restored, but the
    // skip stays until an activation uses it up.
    EXPECT_EQ(w->recreatingSeen, 1);
    EXPECT_EQ(w->skipSeen, 1);
    EXPECT_EQ(v->pv_recreating, 0) << "back to what it was";
    EXPECT_EQ(heard(), std::vector<Heard>{}) << "no closebang";
    activate(v, 1);
    EXPECT_EQ(heard(), std::vector<Heard>{}) << "the pass after exec is skipped";
    // Only one pass is skipped: the view did become active in it, so this one reports 0 to both
    // objects.
    activate(v, 0);
    EXPECT_EQ(heard_sorted(), (std::vector<Heard>{{1, 0}, {2, 0}}));

    // Any other word, or a hidden view, changes none of the flags; a real
    // hide still sends the patcher's closebang.
    heard().clear();
    // Without the hook the window stays as it is, so the next hide is the test's own.
    during_window() = nullptr;
    atom_setsym(&a, S("flags"));
    object_method_typed(&p->p_ob, S("window"), 1, &a, nullptr);
    EXPECT_EQ(w->skipSeen, 0);
    patcherview_invis(v);
    // The bang from "closebang" arrives as -1 at the recorder with tag 5.
    EXPECT_EQ(heard(), (std::vector<Heard>{{5, -1}}));
    atom_setsym(&a, S("exec"));
    object_method_typed(&p->p_ob, S("window"), 1, &a, nullptr);
    // The view is hidden by now, so even "exec" leaves its flags alone while the window handles
    // the message.
    EXPECT_EQ(w->recreatingSeen, 0);
    EXPECT_EQ(v->pv_skipactivation, 0);
}

// ------------------------------------------------------------- parents

TEST_F(ViewWindowTest, TheParentsMenuListsTheOutermostFirstAsPlainText)
{
    // Three levels: the top patcher holds "mid", and "mid" holds "inner". Both boxes have the id
    // "obj-1", each within its own patcher.
    _jpatcher *p = load(patcher_json({subpatcher(1, "mid", inner({subpatcher(1, "inner", inner({}))}))}));
    ASSERT_NE(p, nullptr);
    auto *mid = reinterpret_cast<_jpatcher *>(sub(p, "obj-1"));
    ASSERT_NE(mid, nullptr);
    auto *in = reinterpret_cast<_jpatcher *>(sub(mid, "obj-1"));
    ASSERT_NE(in, nullptr);
    // Names are the user's: a format in one stays as typed, brackets go.
    p->p_name = S("");
    // The top patcher is listed by its title here, and the "[[" and "]]" around it must not reach
    // the menu.
    jpatcher_set_title(&p->p_ob, S("[[outer]]"));
    mid->p_name = S("mid %s %n");

    t_jcommand *command = jcommand_new(S("kivtest_parent"), S("Parent"), nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(command, nullptr);
    // The number is the item's data: 0 for the direct parent and one more for each level above.
    // Seen from the innermost patcher "outer" is 1 and "mid" 0; seen from "mid", "outer" is 0. The
    // top patcher has no parents and gets no separator either.
    struct Case {
        _jpatcher *patcher;
        std::vector<std::pair<std::string, long>> items; // "-": the separator
    };
    const Case cases[] = {
        {in, {{"outer", 1}, {"mid %s %n", 0}, {"-", 0}}},
        {mid, {{"outer", 0}, {"-", 0}}},
        {p, {}},
    };
    for (const Case &c : cases) {
        // A bare view will do, as the list depends on the patcher and needs no window or frame.
        V *v = view(c.patcher, nullptr, false);
        ASSERT_NE(v, nullptr);
        t_jmenu *menu = jmenu_new(S("kivtest_parents"), S("Parents"), nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, 0, 0, 0, nullptr);
        ASSERT_NE(menu, nullptr);
        object_method(&v->pv_ob, S("listparents"), menu, command);
        std::vector<std::pair<std::string, long>> got;
        for (long i = 0; i < linklist_getsize(menu->items); i++) {
            auto *item = static_cast<t_jmenuitem *>(linklist_getindex(menu->items, i));
            // A separator has neither text nor command, so it is noted as "-" and the rest is left
            // out.
            if (item->kind == JMENUITEM_SEPARATOR) {
                got.emplace_back("-", 0);
                continue;
            }
            char text[JMENU_TEXT_MAX] = "";
            // Read from the native menu, so the test sees the text as it would be shown and not
            // the name it was made from.
            jm_gettext(menu->native, item->position, text);
            EXPECT_EQ(item->command, command);
            got.emplace_back(text, long(item->data));
        }
        EXPECT_EQ(got, c.items) << "depth of " << c.items.size();
        object_free(menu);
        // Bare views aren't kept in a list, so each round frees its own along with its menu.
        object_free(&v->pv_ob);
    }
    // Freed last, as the items of each menu pointed at it.
    object_free(command);
}

// ------------------------------------------------------ toolbar commands

TEST_F(ViewWindowTest, ToolbarCommandVisibilityFollowsTheGroupsThePatcherAndTheLists)
{
    _jpatcher *p = load(patcher_json({}));
    ASSERT_NE(p, nullptr);
    V *v = view(p, nullptr, false);
    ASSERT_NE(v, nullptr);
    // A command may be in several groups: "kt_ro_back" is hidden in the plain editor by the first
    // and brought back for read-only patchers by the third.
    const std::vector<std::pair<const char *, std::vector<const char *>>> groups = {
        {"patchereditor_hidden", {"kt_hidden", "kt_ro_back", "kt_proj_back"}},
        {"readonlypatcher_hidden", {"kt_ro_hidden"}},
        {"readonlypatcher", {"kt_ro_back"}},
        {"projecteditor", {"kt_proj_back"}},
        {"default_excluded", {"kt_default"}},
    };
    for (const auto &g : groups) {
        std::vector<atom> names(g.second.size());
        for (size_t i = 0; i < names.size(); i++)
            atom_setsym(&names[i], S(g.second[i]));
        ASSERT_NE(jcommandgroup_new(S(g.first), long(names.size()), names.data()), nullptr);
    }
    enum Kind { kPlain, kReadOnly, kProject };
    struct Case {
        Kind kind;
        const char *command;
        // With 1 the patcher's own additions and exclusions and the default exclusions count; with
        // 0 they are ignored.
        long apply;
        const char *added, *excluded;
        long expected;
    };
    // Rows come in pairs that differ in one thing. "kt_default" shows with apply 0, is hidden with
    // 1 and comes back once it is added. "kt_hidden" comes back by being added, but only with
    // apply 1. An exclusion beats even the group that brings "kt_ro_back" back for a read-only
    // patcher.
    const Case cases[] = {
        {kPlain, "kt_plain", 0, nullptr, nullptr, 1},
        {kPlain, "kt_hidden", 0, nullptr, nullptr, 0},
        {kReadOnly, "kt_ro_hidden", 0, nullptr, nullptr, 0},
        {kPlain, "kt_ro_hidden", 0, nullptr, nullptr, 1},
        {kReadOnly, "kt_ro_back", 0, nullptr, nullptr, 1},
        {kPlain, "kt_ro_back", 0, nullptr, nullptr, 0},
        {kProject, "kt_proj_back", 0, nullptr, nullptr, 1},
        {kReadOnly, "kt_proj_back", 0, nullptr, nullptr, 0},
        {kPlain, "kt_default", 0, nullptr, nullptr, 1},
        {kPlain, "kt_default", 1, nullptr, nullptr, 0},
        {kPlain, "kt_default", 1, "kt_default", nullptr, 1},
        {kPlain, "kt_hidden", 1, "kt_hidden", nullptr, 1},
        {kPlain, "kt_hidden", 0, "kt_hidden", nullptr, 0},
        {kPlain, "kt_plain", 1, nullptr, "kt_plain", 0},
        {kPlain, "kt_plain", 0, nullptr, "kt_plain", 1},
        {kReadOnly, "kt_ro_back", 1, nullptr, "kt_ro_back", 0},
    };
    Owner *owner = make<Owner>(owner_class());
    for (const Case &c : cases) {
        // Each row writes all three fields, so nothing stays from the row before. Read-only here
        // means an abstraction that isn't being edited; for a project it is enough that the
        // pointer isn't null.
        p->p_abstraction = c.kind == kReadOnly;
        p->p_editedabstraction = 0;
        p->p_project = c.kind == kProject ? &owner->ob : nullptr;
        atom a;
        atom_setsym(&a, S(c.added ? c.added : ""));
        // A count of 0 empties the list, so the name of an earlier row doesn't linger.
        object_attr_setvalueof(&p->p_ob, S("toolbaradditions"), c.added ? 1 : 0, &a);
        atom_setsym(&a, S(c.excluded ? c.excluded : ""));
        object_attr_setvalueof(&p->p_ob, S("toolbarexclusions"), c.excluded ? 1 : 0, &a);
        const long got = long(intptr_t(object_method(&v->pv_ob, S("toolbarcommandvisible"), S(c.command),
                                                     reinterpret_cast<void *>(intptr_t(c.apply)))));
        EXPECT_EQ(got, c.expected) << c.command << " kind " << c.kind << " apply " << c.apply
                                   << " added " << (c.added ? c.added : "-") << " excluded "
                                   << (c.excluded ? c.excluded : "-");
    }
    // An edited abstraction is not read-only.
    p->p_abstraction = 1;
    p->p_editedabstraction = 1;
    EXPECT_EQ(patcherview_toolbarcommandvisible(v, S("kt_ro_hidden"), 0), 1);
    // An owner that answers decides alone.
    owner->answer = 0;
    object_attr_setobj(&v->pv_ob, S("owner"), &owner->ob);
    // The table showed "kt_plain" as visible, so the 0 can only be the owner's answer.
    EXPECT_EQ(patcherview_toolbarcommandvisible(v, S("kt_plain"), 1), 0);
    // The same object also served as the project in the table, and wasn't asked there.
    EXPECT_EQ(owner->asked, 1);
    object_attr_setobj(&v->pv_ob, S("owner"), nullptr);
    // A missing view or a missing command name answers 0, which is hidden.
    EXPECT_EQ(patcherview_toolbarcommandvisible(nullptr, S("kt_plain"), 0), 0);
    EXPECT_EQ(patcherview_toolbarcommandvisible(v, nullptr, 0), 0);

    p->p_abstraction = p->p_editedabstraction = 0;
    // The owner object is freed in TearDown after the patcher, and the patcher should hold no
    // pointer to it by then.
    p->p_project = nullptr;
    // Other tests see the interface's groups (none of these) again.
    for (const auto &g : groups)
        jcommandgroup_new(S(g.first), 0, nullptr);
}

// --------------------------------------------------- tabs and the drawer

TEST_F(ViewWindowTest, ViewsInATabAndInTheDrawerFindTheirRootAndItsFrame)
{
    _jpatcher *p = load(patcher_json({subpatcher(1, "a", inner({}))}));
    ASSERT_NE(p, nullptr);
    object *a = sub(p, "obj-1");
    ASSERT_NE(a, nullptr);
    // Has to be set before updateTabs() below, which makes the tabs from it: index 0 for the
    // patcher, 1 for the subpatcher.
    object_attr_setlong(a, S("showontab"), 1);
    FakeWindow *w = window();
    V *root = view(p, w);
    ASSERT_NE(root, nullptr);
    PatcherFrameComponent *f = frame_of(root);
    f->updateTabs();
    PatcherTabbedComponent *tabs = f->getTabbedComponent();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->getNumTabs(), 2);
    auto *tab = reinterpret_cast<V *>(tabs->getPatcherviewForTab(1));
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->pv_window, &w->ob) << "a tab's view shows in the root's window";

    // A view for the drawer: another patcher's, with no window yet.
    _jpatcher *other = load(patcher_json({}));
    ASSERT_NE(other, nullptr);
    V *drawer = view(other, nullptr, false);
    ASSERT_NE(drawer, nullptr);

    // The tab's view gets to its root through the window they share. The view meant for the drawer
    // has no window yet and is its own root.
    EXPECT_EQ(ask(tab, "rootpatcherview"), &root->pv_ob);
    EXPECT_EQ(ask(root, "rootpatcherview"), &root->pv_ob);
    EXPECT_EQ(ask(drawer, "rootpatcherview"), &drawer->pv_ob);
    EXPECT_EQ(ask(root, "currenttabpatcherview"), &root->pv_ob);
    EXPECT_EQ(ask(drawer, "currenttabpatcherview"), &drawer->pv_ob) << "no tabs: the view itself";
    EXPECT_EQ(ask(tab, "getdrawerwidth"), nullptr) << "the drawer is closed";

    EXPECT_EQ(patcherview_showtab(tab), 0);
    EXPECT_EQ(tabs->getCurrentTabIndex(), 1);
    EXPECT_EQ(ask(root, "currenttabpatcherview"), &tab->pv_ob);
    EXPECT_EQ(ask(tab, "currenttabpatcherview"), &tab->pv_ob);
    // The root has a tab too, the first one, so showing it turns the tabs back.
    EXPECT_EQ(patcherview_showtab(root), 0);
    EXPECT_EQ(tabs->getCurrentTabIndex(), 0);
    EXPECT_EQ(patcherview_showtab(drawer), -1) << "no window";

    object_method(&root->pv_ob, S("opendrawerwithpatcherview"), &drawer->pv_ob);
    // Opening the drawer is animated, and the recording animator finishes only when told to.
    animator_.finishAll();
    ASSERT_TRUE(f->isDrawerOpen());
    auto *dc = reinterpret_cast<t_drawercontroller *>(root->pv_drawercontroller);
    EXPECT_EQ(dc->activeview, &drawer->pv_ob);
    EXPECT_EQ(drawer->pv_window, &w->ob);
    // The drawer's view borrows the root's window and must not free it when it goes.
    EXPECT_EQ(drawer->pv_ownswindow, 0);
    ASSERT_NE(frame_of(drawer), nullptr) << "the drawer shows the view in a frame of its own";
    EXPECT_EQ(f->getDrawer()->getContent(), frame_of(drawer));
    EXPECT_EQ(drawer->pv_visible, 1);
    EXPECT_EQ(ask(drawer, "rootpatcherview"), &root->pv_ob);
    const long width = f->getDrawerWidth();
    EXPECT_GT(width, 0);
    for (V *asked : {root, tab, drawer}) {
        // Starts at -1, which no drawer has as its width, so a view that doesn't answer fails the
        // check.
        long got = -1;
        object_method(&asked->pv_ob, S("getdrawerwidth"), &got);
        EXPECT_EQ(got, width);
    }
    EXPECT_EQ(patcherview_showtab(drawer), -1) << "a view in the drawer has no tab";

    // Put out of sight, the drawer's view is deactivated and hidden.
    activate(drawer, 1);
    // Sent to the tab's view: it has to find the drawer through its root.
    object_method(&tab->pv_ob, S("deactivatedrawerview"));
    EXPECT_EQ(drawer->pv_visible, 0);
    EXPECT_EQ(drawer->pv_active, 0);

    // The root goes first: the drawer's view gives the window back.
    const kiv::WeakWatch drawerWatch(&drawer->pv_ob);
    // The window must not go on naming a root view whose patcher is being freed.
    w->assoc = nullptr;
    object_free(&p->p_ob);
    ASSERT_FALSE(drawerWatch.gone());
    EXPECT_EQ(drawer->pv_window, nullptr);
    // It no longer has a window and belongs to another patcher, so it can be freed by itself.
    object_free(&drawer->pv_ob);
}

// ------------------------------------------------------- temporary windows

TEST_F(ViewWindowTest, TemporaryWindowsFollowKivsActivityUntilRemovedFreedOrTheViewHides)
{
    _jpatcher *p = load(patcher_json({}));
    ASSERT_NE(p, nullptr);
    V *v = view(p, nullptr, false);
    ASSERT_NE(v, nullptr);
    // The view has to be visible first, since hiding it is what makes it forget its windows.
    patcherview_dovisible(v, 0);
    TempWindow *t1 = make<TempWindow>(temp_window_class());
    TempWindow *t2 = make<TempWindow>(temp_window_class());
    TempWindow *t3 = make<TempWindow>(temp_window_class());
    // The first window is added twice on purpose, to see that it isn't told twice.
    for (TempWindow *t : {t1, t2, t3, t1})
        object_method(&v->pv_ob, S("addtempwindow"), &t->ob);
    object_method(&v->pv_ob, S("processactive"), reinterpret_cast<void *>(1));
    EXPECT_EQ(t1->vis, 1) << "added twice, kept once";
    EXPECT_EQ(t2->vis, 1);
    EXPECT_EQ(t3->vis, 1);

    object_method(&v->pv_ob, S("removetempwindow"), &t2->ob);
    // Freed while it is still in the list, without telling the view.
    object_free(&t3->ob);
    object_method(&v->pv_ob, S("processactive"), reinterpret_cast<void *>(0));
    EXPECT_EQ(t1->invis, 1);
    EXPECT_EQ(t2->invis, 0) << "removed";
    // The two entries are the first window and the freed third one, which is passed over but not
    // yet taken out.
    EXPECT_EQ(linklist_getsize(v->pv_tempwindows), 2) << "the freed one is skipped";
    object_method(&v->pv_ob, S("removetempwindow"), &t1->ob);
    // Removing the first window also clears the dead entry, so the count goes from 2 straight to
    // 0.
    EXPECT_EQ(linklist_getsize(v->pv_tempwindows), 0) << "and dropped with the next removal";

    object_method(&v->pv_ob, S("addtempwindow"), &t2->ob);
    patcherview_invis(v);
    EXPECT_EQ(v->pv_tempwindows, nullptr) << "a hidden view forgets them";
    object_method(&v->pv_ob, S("processactive"), reinterpret_cast<void *>(1));
    // The 1 is from the first round: the window was added again, but the view was hidden before
    // the next "processactive".
    EXPECT_EQ(t2->vis, 1);
}

// ------------------------------------------------------------ messages

TEST_F(ViewWindowTest, EveryMessageOfTheWindowSideIsAnswered)
{
    _jpatcher *p = load(patcher_json({}));
    ASSERT_NE(p, nullptr);
    V *v = view(p, nullptr, false);
    ASSERT_NE(v, nullptr);
    kivclass *c = object_class(&v->pv_ob);
    ASSERT_NE(c, nullptr);
    // Only the presence of a method is checked for these names, so a row lost from the class's
    // table shows up by its name without running each message.
    const char *const names[] = {
        "window", "fullscreen", "topmost", "savewindow", "moveifoffdisplay", "getsyswind", "getwind",
        "extension", "activate", "close", "wclose", "hidewindow", "okclose", "forbidclose",
        "refcountoverride", "gettypelist", "getdefext", "getdeftype", "rawsave", "getassoc",
        "ownerdrawsresizer", "getholder", "getcomponent", "getframecomponent",
        "getframecomponent_nosearch", "patchercomponent", "patchercontentcomponent", "nativewindow",
        "getdevicescalefactor", "rootpatcherview", "currenttabpatcherview", "invalidatetoolbar",
        "refreshtoolbars", "updatevisibletoolbarcommands", "toolbarcommandvisible",
        "gettoolbaritemscreenbounds", "gettoolbaritemscreenboundsandbar",
        "gettoolbaritemcanvasbounds", "gettoolbaritemcanvasboundsandbar", "getdrawerwidth",
        "opendrawerwithpatcherview", "deactivatedrawerview", "kivwindow", "tabmenu", "listparents",
        "popupmenu", "processactive", "addtempwindow", "removetempwindow", "addclickscreen",
        "removeclickscreen", "updatelookandfeel", "recreate_vis", "recreate_invis", "subpatcher",
        "seteventcontextparam", "resizenotify", "visiblecanvasrectnotify", "toolbarclick", "atbclick",
        "saveto", "saveboxprototype", "listprototypes", "listboxprototype", "applyboxprototype",
        "listboxcontextitems", "boxcontextitems"};
    for (const char *n : names)
        EXPECT_NE(class_method(c, S(n)), nullptr) << n;

    // The owner's answers and the rows that do nothing.
    long answer = 7;
    EXPECT_EQ(object_method(&v->pv_ob, S("rawsave"), &answer), reinterpret_cast<void *>(-1));
    EXPECT_EQ(answer, 7) << "without an owner that saves, the caller's answer stays";
    EXPECT_EQ(object_method(&v->pv_ob, S("ownerdrawsresizer")), nullptr);
    EXPECT_EQ(object_method(&v->pv_ob, S("getassoc")), &v->pv_ob);
    // These are answered with null, so callers can send them without first asking whether the view
    // knows them.
    for (const char *n : {"toolbarclick", "atbclick", "saveboxprototype", "listprototypes",
                          "listboxprototype", "applyboxprototype", "listboxcontextitems",
                          "boxcontextitems"})
        EXPECT_EQ(object_method(&v->pv_ob, S(n)), nullptr) << n;
}

TEST_F(ViewWindowTest, TheComponentsSizeNotificationsReachTheViewsClients)
{
    _jpatcher *p = load(patcher_json({}));
    ASSERT_NE(p, nullptr);
    V *v = view(p, nullptr, false);
    ASSERT_NE(v, nullptr);
    struct Client {
        object ob;
        // Belongs to the test, and lives shorter than the client, which is freed in TearDown.
        std::vector<symbol *> *attrs;
    };
    // Registered once per process, like the other test classes.
    static kivclass *cc = [] {
        kivclass *k = class_new("kivtestviewclient", nullptr, nullptr, sizeof(Client), nullptr, 0);
        // Only changes of attributes are kept. The data is then the attribute object, and its
        // "getname" gives the name; other notifications are passed over. Symbols with the same
        // text are the same pointer, so == is enough.
        class_addmethod(k, kiv::as_method(+[](Client *x, symbol *, symbol *msg, void *, void *data) -> kiv_err {
                            if (msg == S("attr_modified") && data)
                                x->attrs->push_back(static_cast<symbol *>(
                                    object_method(static_cast<object *>(data), S("getname"))));
                            return 0;
                        }),
                        "notify", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    std::vector<symbol *> attrs;
    Client *client = make<Client>(cc);
    client->attrs = &attrs;
    // Notifications go only to attached clients, so this has to come before the two messages.
    object_attach_byptr(&client->ob, &v->pv_ob);
    object_method(&v->pv_ob, S("resizenotify"));
    object_method(&v->pv_ob, S("visiblecanvasrectnotify"));
    // Detached before the local list ends, so that nothing the view sends while it is torn down is
    // written to it.
    object_detach_byptr(&client->ob, &v->pv_ob);
    // Each message gives exactly one notification, with the name of the attribute whose value has
    // changed.
    EXPECT_EQ(attrs, (std::vector<symbol *>{S("rect"), S("visiblecanvasrect")}));
}

// ------------------------------------------------------------ under a display

bool menu_up()
{
    // Index 0 is the modal component in front, and is null while no menu is open. Being modal
    // isn't enough: the keys must wait until it is showing.
    auto *modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);
    return modal && modal->isShowing();
}

// An empty rectangle when no menu is open.
juce::Rectangle<int> shown_menu_bounds()
{
    auto *modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);
    return modal ? modal->getScreenBounds() : juce::Rectangle<int>();
}

class ViewWindowShownTest : public ViewWindowTest {
protected:
    void SetUp() override
    {
        // The skip returns before the base SetUp has run. The test body is then left out but
        // TearDown still runs, on empty lists.
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        ViewWindowTest::SetUp();
        // Takes the recording animator out again, as these tests use real windows and don't finish
        // animations by hand.
        FrameAnimator::set(nullptr);
    }

    // The patcher in its own window, shown and with the keyboard focus.
    V *shown(_jpatcher *p)
    {
        // "vis" makes the patcher open a view and window of its own, which is then found as the
        // patcher's first view.
        object_method(&p->p_ob, S("vis"));
        auto *v = reinterpret_cast<V *>(jpatcher_get_firstview(&p->p_ob));
        EXPECT_NE(v, nullptr);
        if (!v)
            return nullptr;
        object_attr_setchar(&v->pv_ob, S("locked"), 0);
        auto *pc = kiv::view::component_of(v);
        // A window appears only once its messages have been handled, so its title can't be looked
        // for before this.
        EXPECT_TRUE(guitest::pump_until([&] { return pc->isShowing(); }));
        const juce::String title(object_attr_getsym(&v->pv_ob, S("title"))->name);
        EXPECT_TRUE(guitest::focus_window(title, *pc->getContentComponent()));
        return v;
    }
};

TEST_F(ViewWindowShownTest, APopupMenuOpensAtThePointAndRunsTheChosenCommand)
{
    _jpatcher *p = load(patcher_json({}));
    ASSERT_NE(p, nullptr);
    V *v = shown(p);
    ASSERT_NE(v, nullptr);
    // Two commands sent to an object bound to a name; Down twice takes the
    // second.
    std::vector<std::string> got;
    MenuTarget *target = make<MenuTarget>(menu_target_class());
    target->got = &got;
    // The commands are addressed to this name, and binding the object to it is what brings them
    // here.
    S("kivtest_menutarget")->thing = target;
    for (const char *m : {"kivtest_popup_one", "kivtest_popup_two"})
        ASSERT_NE(jcommand_new(S(m), S(m), S("kivtest_menutarget"), nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                               nullptr),
                  nullptr);
    // The menu gets its two commands by name and in this order, so the second Down lands on
    // "kivtest_popup_two".
    atom names[2];
    atom_setsym(names, S("kivtest_popup_one"));
    atom_setsym(names + 1, S("kivtest_popup_two"));
    t_jmenu *menu = jmenu_new(S("kivtest_popup"), S("Popup"), nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, 0, 0, 2, names);
    ASSERT_NE(menu, nullptr);
    auto *pc = kiv::view::component_of(v);
    struct Case {
        juce::Point<int> asked, expected;
    };
    // The display the window is on, as the one at the left edge may not start at 0.
    const juce::Rectangle<int> display =
        juce::Desktop::getInstance().getDisplays().getDisplayForPoint(pc->getScreenBounds().getCentre())->totalArea;
    const Case cases[] = {
        {pc->getScreenBounds().getCentre(), pc->getScreenBounds().getCentre()},
        // Off the display: clamped onto it.
        {{-5000, display.getY() + 300}, {display.getX(), display.getY() + 300}},
    };
    for (const Case &c : cases) {
        got.clear();
        juce::Rectangle<int> seen;
        {
            // The bounds are taken in the gate's test, at the one moment when the menu is known to
            // be open; after the keys it is gone.
            guitest::Gate gate([&] {
                if (!menu_up())
                    return false;
                seen = shown_menu_bounds();
                return true;
            });
            guitest::ModalWatchdog watchdog;
            // The keys are sent by another process, as "popupmenu" below doesn't return until the
            // menu has closed.
            const pid_t pid =
                guitest::drive("", {"key", "Down", ";", "key", "Down", ";", "key", "Return"}, gate.path());
            object_method(&v->pv_ob, S("popupmenu"), menu, reinterpret_cast<void *>(intptr_t(c.asked.x)),
                          reinterpret_cast<void *>(intptr_t(c.asked.y)));
            EXPECT_EQ(guitest::finish(pid), 0);
        }
        EXPECT_TRUE(display.contains(seen)) << seen.toString();
        // The frame of the menu and its placement may shift it a little, so up to 12 pixels are
        // allowed. The point at x = -5000 is expected at the left edge of the display, with its y
        // kept.
        EXPECT_LE(std::abs(seen.getX() - c.expected.x), 12)
            << "menu at " << seen.toString() << ", asked at " << c.asked.toString();
        EXPECT_LE(std::abs(seen.getY() - c.expected.y), 12)
            << "menu at " << seen.toString() << ", asked at " << c.asked.toString();
        EXPECT_EQ(got, std::vector<std::string>{"kivtest_popup_two"});
    }
    // The target is freed in TearDown, and the name must not point at it after that.
    S("kivtest_menutarget")->thing = nullptr;
    object_free(menu);
}

TEST_F(ViewWindowShownTest, NativewindowAnswersTheWindowsXWindow)
{
    _jpatcher *p = load(patcher_json({}));
    ASSERT_NE(p, nullptr);
    V *v = shown(p);
    ASSERT_NE(v, nullptr);
    void *handle = nullptr;
    // The handle comes back both ways. EXPECT_EQ takes its arguments by reference and compares
    // them after the call, so the second is the value just written.
    EXPECT_EQ(object_method(&v->pv_ob, S("nativewindow"), &handle), handle);
    ASSERT_NE(handle, nullptr);
    const juce::String title(object_attr_getsym(&v->pv_ob, S("title"))->name);
    std::string out;
    // The name is a pattern, and the anchors keep out windows that merely have the title as part
    // of theirs.
    ASSERT_EQ(guitest::run_x({"xdotool", "search", "--name", ("^" + title + "$").toStdString()}, {}, &out), 0);
    std::vector<unsigned long> ids;
    // The ids come one to a line in decimal; the empty line at the end is passed over, as stoul()
    // would throw on it.
    for (const auto &word : juce::StringArray::fromLines(juce::String(out)))
        if (word.isNotEmpty())
            ids.push_back(std::stoul(word.toStdString()));
    // More than one X window may carry the title, so the handle only has to be among them.
    EXPECT_NE(std::find(ids.begin(), ids.end(), reinterpret_cast<uintptr_t>(handle)), ids.end())
        << "the X window named " << title << " is the native window";
    EXPECT_EQ(handle, object_method(v->pv_window, S("getsyswind")));
}

TEST_F(ViewWindowShownTest, WindowExecKeepsTheWindowInEventsAndSendsNoClosebang)
{
    _jpatcher *p = load(active_patcher());
    ASSERT_NE(p, nullptr);
    V *v = shown(p);
    ASSERT_NE(v, nullptr);
    auto *pc = kiv::view::component_of(v);
    ASSERT_EQ(kiv::view::eventContextWindow(*pc), v->pv_window);
    // Kept for comparing addresses only; the peer may be gone after "exec" and must not be used.
    juce::ComponentPeer *before = pc->getPeer();
    heard().clear();
    atom a[2];
    atom_setsym(a, S("flags"));
    atom_setsym(a + 1, S("notitle"));
    // Changes the flags alone; the window is made again by the "exec" after it.
    object_method_typed(&p->p_ob, S("window"), 2, a, nullptr);
    atom_setsym(a, S("exec"));
    object_method_typed(&p->p_ob, S("window"), 1, a, nullptr);
    // The new native window comes up by way of messages, so the checks have to wait for it.
    ASSERT_TRUE(guitest::pump_until([&] { return pc->isShowing(); }));
    guitest::pump_pending();
    EXPECT_NE(pc->getPeer(), before) << "a new native window";
    EXPECT_EQ(kiv::view::eventContextWindow(*pc), v->pv_window) << "events still name the window";
    // The recorders 1 and 2 may well hear the focus leave and return, depending on the window
    // system, so only the tags that must stay silent are checked.
    for (const Heard &h : heard()) {
        EXPECT_NE(h.tag, 5) << "no closebang";
        EXPECT_NE(h.tag, 9) << "a subpatcher's active object";
    }
    EXPECT_EQ(v->pv_recreating, 0);
}

TEST_F(ViewWindowShownTest, TheTabMenuOpensAtThePointAndMakesTheChosenTabCurrent)
{
    // The menu comes from the interface definitions, which may not be loaded here.
    if (!jmenu_lookup(S("tab_actionmenu")))
        GTEST_SKIP() << "no interface definitions";
    _jpatcher *p = load(patcher_json({subpatcher(1, "a", inner({})), subpatcher(2, "b", inner({}), 240)}));
    ASSERT_NE(p, nullptr);
    // Set before the window opens, so that the frame has the tabs from the start.
    for (const char *id : {"obj-1", "obj-2"})
        object_attr_setlong(sub(p, id), S("showontab"), 1);
    p->p_name = S("top");
    V *v = shown(p);
    ASSERT_NE(v, nullptr);
    PatcherTabbedComponent *tabs = frame_of(v)->getTabbedComponent();
    ASSERT_NE(tabs, nullptr);
    // The top patcher has the first tab, followed by "a" and "b".
    ASSERT_EQ(tabs->getNumTabs(), 3);
    ASSERT_EQ(tabs->getCurrentTabIndex(), 0);
    const juce::Point<int> at = tabs->getScreenBounds().getCentre();
    juce::Rectangle<int> seen;
    {
        // Also notes where the menu is, as it has closed by the time "tabmenu" returns.
        guitest::Gate gate([&] {
            if (!menu_up())
                return false;
            seen = shown_menu_bounds();
            return true;
        });
        guitest::ModalWatchdog watchdog;
        // The last line is the last tab, "b".
        const pid_t pid = guitest::drive("", {"key", "Up", ";", "key", "Return"}, gate.path());
        object_method(&v->pv_ob, S("tabmenu"), "", reinterpret_cast<void *>(intptr_t(at.x)),
                      reinterpret_cast<void *>(intptr_t(at.y)));
        EXPECT_EQ(guitest::finish(pid), 0);
    }
    // Only x is compared: a menu near the bottom may be moved up to fit.
    EXPECT_LE(std::abs(seen.getX() - at.x), 12) << "menu at " << seen.toString() << ", asked at " << at.toString();
    // The tab may change only after the menu has closed, so the messages are pumped until it has.
    ASSERT_TRUE(guitest::pump_until([&] { return tabs->getCurrentTabIndex() == 2; }))
        << "current: " << tabs->getCurrentTabIndex();
    EXPECT_EQ(ask(v, "currenttabpatcherview"), tabs->getPatcherviewForTab(2));
}

TEST_F(ViewWindowShownTest, TheFindBarsResultsMenuMakesATabbedSubpatcherCurrent)
{
    // One match in "a" and two in "b", none at the top level, so both subpatchers are in the
    // results and a click on them needs the menu.
    _jpatcher *p = load(patcher_json({subpatcher(1, "a", inner({canvas_box(1, "pair")})),
                                      subpatcher(2, "b", inner({canvas_box(1, "pair"), canvas_box(2, "pair")}), 240)}));
    ASSERT_NE(p, nullptr);
    for (const char *id : {"obj-1", "obj-2"})
        object_attr_setlong(sub(p, id), S("showontab"), 1);
    V *v = shown(p);
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = frame_of(v);
    PatcherTabbedComponent *tabs = f->getTabbedComponent();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->getNumTabs(), 3);
    // Counted before the search, to show at the end that no window was added.
    const int windows = juce::TopLevelWindow::getNumTopLevelWindows();
    // The search runs from a queue element: the pump hears it from now on.
    kivtest::TestPump pump;
    atom a;
    atom_setsym(&a, S("pair"));
    object_method_typed(&v->pv_ob, S("executefind"), 1, &a, nullptr);
    FindComponent *bar = f->getFindBar();
    // Two queues are served here: the search waits in the test pump's, the window's messages in
    // the other.
    ASSERT_TRUE(guitest::pump_until([&] {
        pump.run_once();
        return bar->getResults2Label()->getText() == "(2 subpatchers have matches)";
    })) << bar->getResults1Label()->getText() << " / " << bar->getResults2Label()->getText();
    {
        guitest::Gate gate(menu_up);
        guitest::ModalWatchdog watchdog;
        // The driver is started first and held at the gate, since the click below blocks until the
        // menu closes.
        const pid_t pid =
            guitest::drive("", {"key", "Down", ";", "key", "Down", ";", "key", "Return"}, gate.path());
        bar->resultLabelClicked(static_cast<FindComponentLabel *>(bar->getResults2Label()));
        EXPECT_EQ(guitest::finish(pid), 0);
    }
    // The second item's subpatcher: its tab is current, no window opened.
    auto *pairs = reinterpret_cast<atom *>(v->pv_othermatches);
    ASSERT_EQ(v->pv_othermatchcount, 2);
    // Each entry takes two atoms with the patcher's id first, so the second entry begins at index
    // 2.
    object *second = jpatcher_getbypatcherid(atom_getsym(pairs + 2));
    ASSERT_NE(second, nullptr);
    // The order of the results isn't known, so the tab is found from the patcher. Index 0 is the
    // top patcher and can't be the answer.
    const int index = tabs->getIndexForPatcher(second);
    ASSERT_GT(index, 0);
    ASSERT_TRUE(guitest::pump_until([&] { return tabs->getCurrentTabIndex() == index; }));
    // The tab's view is still the subpatcher's first one, so no other view was opened in front of
    // it.
    EXPECT_EQ(jpatcher_get_firstview(second), tabs->getPatcherviewForTab(index));
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), windows);
}

} // namespace
