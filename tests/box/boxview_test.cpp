// Box views: a box whose object can show a view keeps its view settings
// (cached from its dictionary, applied when ready, saved back), remembers
// its size with and without the view, makes one contained view per patcher
// view and scrolls the contents on a Ctrl+Shift drag. The views are fakes
// that record what they are sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/legacy.h"
#include "app/x11keys.h"
#include "box/box_fixture.h"
#include "box/jboxview.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "window/clue.h"

namespace {

using btest::BoxTest;
using kivtest::M;

// Calls on all the fakes go into one list, so the order between different objects can be compared.
std::vector<std::string> g_log;

// A box whose object is itself and can show a view: hidden at first, with
// default view sizes when asked (200 x 150 patching, 300 x 250
// presentation) unless told not to answer.
struct ViewBox {
    _jbox box;
};
// Counts the requests for default sizes, which tells a remembered size from one that was asked for
// again.
long g_default_asked = 0;
bool g_default_answers = true;

// A contained view: records "vis", "updateoffset", "getholder" and frees.
struct Contained {
    object ob;
    void *obex;
    // These fields are written through attributes registered by offset as "char", so a change of
    // type here needs the same change in register_classes.
    char locked, enablehscroll, enablevscroll;
    float zoomfactor;
};

// A patcher view showing the box.
struct Outer {
    object ob;
    void *obex;
    float zoomfactor;
    char presentation, locked;
};

kivclass *s_viewbox = nullptr, *s_contained = nullptr, *s_outer = nullptr;
// Goes up in contained_new and down in contained_free, so a leaked or doubly made contained view
// shows as a wrong number.
long g_contained_alive = 0;

void *viewbox_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<ViewBox *>(object_alloc(s_viewbox));
    jbox_new(&x->box, 0, argc, argv);
    // The dictionary's attributes go in after jbox_new and before jbox_ready, which is the order
    // the caching test relies on: settings are read first and applied when the box gets ready.
    attr_dictionary_process(&x->box.b_ob, static_cast<_dictionary *>(atom_getobj(argv)));
    jbox_ready(&x->box);
    return x;
}
void viewbox_free(ViewBox *x)
{
    jbox_free(&x->box);
}
long answer_one(ViewBox *)
{
    return 1;
}
long answer_zero(ViewBox *)
{
    return 0;
}
void defaultsize(ViewBox *, double *patching, double *presentation)
{
    // Counted even when no answer follows. In that case both arrays are left untouched, which is
    // how the caller is told that there are no defaults.
    g_default_asked++;
    if (!g_default_answers)
        return;
    patching[0] = 200;
    patching[1] = 150;
    presentation[0] = 300;
    presentation[1] = 250;
}
object *getboxview(ViewBox *)
{
    // Each call makes a new contained view, so sharing or reuse has to come from the caller and
    // not from this fake.
    g_log.push_back("getboxview");
    return static_cast<object *>(object_new_typed(gensym("nobox"), gensym("kivtestcontained"), 0,
                                                  nullptr));
}

void *contained_new(symbol *, long, atom *)
{
    g_contained_alive++;
    return object_alloc(s_contained);
}
void contained_free(Contained *)
{
    g_contained_alive--;
    g_log.push_back("free");
}
void contained_vis(Contained *)
{
    g_log.push_back("vis");
}
void contained_updateoffset(Contained *, double *x, double *y)
{
    // The offsets are cut to whole numbers for the log, so 3.0 is written as "3".
    g_log.push_back("updateoffset " + std::to_string(long(*x)) + " " + std::to_string(long(*y)));
}
void contained_component(Contained *x, object **out)
{
    *out = &x->ob;
}
void contained_getholder(Contained *, object **out)
{
    // Answers that there is no holder; the log entry shows that the question was asked before the
    // view was freed.
    g_log.push_back("getholder");
    *out = nullptr;
}

void *outer_new(symbol *, long, atom *)
{
    auto *v = reinterpret_cast<Outer *>(object_alloc(s_outer));
    // A value other than 1, so a contained view that shows 1.5 must have taken it from its patcher
    // view.
    v->zoomfactor = 1.5f;
    return v;
}
void outer_setcontained(Outer *, _jbox *, object *)
{
    g_log.push_back("setcontainedcomponent");
}

void register_classes()
{
    // The three classes are made together and last for the process, so one pointer is enough to
    // guard them all.
    if (s_viewbox)
        return;
    kivclass *c = class_new("kivtestviewbox", M(viewbox_new), M(viewbox_free), sizeof(ViewBox),
                            nullptr, A_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_CLASS_BOXVIEW);
    class_addmethod(c, M(answer_one), "candisplayview", A_CANT, 0);
    // Answering 0 is why a box made without a "viewvisibility" key starts out hidden.
    class_addmethod(c, M(answer_zero), "defaultvisibility", A_CANT, 0);
    class_addmethod(c, M(defaultsize), "boxview_getdefaultsize", A_CANT, 0);
    class_addmethod(c, M(getboxview), "getboxview", A_CANT, 0);
    class_register(gensym("box"), c);
    s_viewbox = c;

    c = class_new("kivtestcontained", M(contained_new), M(contained_free), sizeof(Contained),
                  nullptr, A_GIMME, 0);
    // Tells the class where the instance keeps its obex pointer; the offset has to follow the
    // struct if its fields change.
    class_obexoffset_set(c, offsetof(Contained, obex));
    class_addmethod(c, M(contained_vis), "vis", 0);
    class_addmethod(c, M(contained_updateoffset), "updateoffset", A_CANT, 0);
    class_addmethod(c, M(contained_component), "patchercomponent", A_CANT, 0);
    class_addmethod(c, M(contained_getholder), "getholder", A_CANT, 0);
    // The three flags share a loop because they are all of type char; "zoomfactor" is a float32
    // and is registered separately with its own type.
    for (auto [name, offset] : {std::pair{"locked", offsetof(Contained, locked)},
                                {"enablehscroll", offsetof(Contained, enablehscroll)},
                                {"enablevscroll", offsetof(Contained, enablevscroll)}})
        class_addattr(c, attr_offset_new(name, gensym("char"), 0, nullptr, nullptr, long(offset)));
    class_addattr(c, attr_offset_new("zoomfactor", gensym("float32"), 0, nullptr, nullptr,
                                     offsetof(Contained, zoomfactor)));
    class_register(gensym("nobox"), c);
    s_contained = c;

    c = class_new("kivtestouterview", M(outer_new), nullptr, sizeof(Outer), nullptr, A_GIMME, 0);
    class_obexoffset_set(c, offsetof(Outer, obex));
    class_addmethod(c, M(outer_setcontained), "setcontainedcomponent", A_CANT, 0);
    class_addattr(c, attr_offset_new("zoomfactor", gensym("float32"), 0, nullptr, nullptr,
                                     offsetof(Outer, zoomfactor)));
    class_addattr(c, attr_offset_new("presentation", gensym("char"), 0, nullptr, nullptr,
                                     offsetof(Outer, presentation)));
    class_addattr(c, attr_offset_new("locked", gensym("char"), 0, nullptr, nullptr,
                                     offsetof(Outer, locked)));
    class_register(gensym("nobox"), c);
    s_outer = c;
}

// The keys a box with a view must save. The same list is used to check which attributes are
// disabled while the view is hidden.
const char *const kNames[] = {"viewvisibility", "offset",        "lockeddragscroll",
                              "clickthrough",   "enablehscroll", "enablevscroll",
                              "bgmode",         "border"};

class BoxViewTest : public BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        register_classes();
        g_log.clear();
        g_default_asked = 0;
        g_default_answers = true;
    }
    void TearDown() override
    {
        // Ends the key state a test has set, so held modifiers do not carry over into the next
        // test.
        kiv_keystate_settest(-1);
        // The boxes go before the patcher views, because contained views still alive in the boxes
        // are tied to those views.
        BoxTest::TearDown();
        for (object *v : outers_)
            object_free(v);
        outers_.clear();
    }
    // The extra text is pasted in after the last key, so it has to begin with a comma.
    _jbox *viewbox(const std::string &extra = "")
    {
        const std::string json =
            R"({"kivclass": "kivtestviewbox", "patching_rect": [10, 20, 100, 50],
                "presentation_rect": [30, 40, 120, 60])" +
            extra + "}";
        return make(json.c_str(), nullptr, "kivtestviewbox");
    }
    object *outer()
    {
        auto *v = static_cast<object *>(
            object_new_typed(gensym("nobox"), gensym("kivtestouterview"), 0, nullptr));
        outers_.push_back(v);
        return v;
    }
    static std::vector<double> size(const _jrect &r) { return {r.width, r.height}; }
    static void show(_jbox *b, long on)
    {
        // The attribute is set first and the change handled after it, so the handler finds the new
        // value in place.
        object_attr_setlong(&b->b_ob, gensym("viewvisibility"), on);
        jboxview_viewvisibilitychanged(b);
    }
    std::vector<object *> outers_;
};

TEST_F(BoxViewTest, TheKeysOfALoadedBoxAreCachedAppliedAtReadyAndSavedBack)
{
    _jbox *b = viewbox(R"(, "viewvisibility": 1, "offset": [5.0, 6.0], "border": 1,
                          "clickthrough": 1)");
    ASSERT_NE(b, nullptr);
    // The test passes the keys only through the dictionary, so the values read from this object
    // show that they were applied by the time the box was ready.
    jboxview *v = jbox_get_jboxview(b);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->v_viewvisibility, 1);
    EXPECT_EQ(v->v_offset[0], 5);
    EXPECT_EQ(v->v_offset[1], 6);
    EXPECT_EQ(v->v_border, 1);
    EXPECT_EQ(v->v_clickthrough, 1);
    // A result other than 0 means that nothing was found under the name, so the cache must be gone
    // by now.
    object *cache = nullptr;
    EXPECT_NE(object_obex_lookup(&b->b_ob, gensym("cached_jboxview_attributes"), &cache), 0)
        << "the cache is gone once applied";
    // -1 marks a size that has not been remembered. The box was loaded with its view shown and has
    // not been switched since, so there is nothing to remember.
    for (double s : v->v_sizes)
        EXPECT_EQ(s, -1);
    // Only four of the eight keys were in the source dictionary; saving must write all of them,
    // the untouched ones included.
    _dictionary *d = save(b);
    for (const char *k : kNames)
        EXPECT_TRUE(dictionary_hasentry(d, gensym(k))) << k;
    atom_long border = 0;
    dictionary_getlong(d, gensym("border"), &border);
    EXPECT_EQ(border, 1);
    // A box whose object shows no view writes none of them.
    _jbox *plain = make(R"({"kivclass": "kivtestbox", "patching_rect": [0, 0, 10, 10]})");
    EXPECT_FALSE(dictionary_hasentry(save(plain), gensym("offset")));
}

TEST_F(BoxViewTest, ShowingAndHidingRemembersEachLayoutsSize)
{
    _jbox *b = viewbox();
    ASSERT_NE(b, nullptr);
    // Hidden at first: everything but "viewvisibility" is disabled.
    for (const char *k : kNames)
        EXPECT_EQ(object_attr_getdisabled(&b->b_ob, gensym(k)), std::string(k) == "viewvisibility" ? 0 : 1)
            << k;
    show(b, 1);
    // One request covers both layouts: the same call fills the patching size 200 x 150 and the
    // presentation size 300 x 250.
    EXPECT_EQ(g_default_asked, 1);
    EXPECT_EQ(size(b->b_patching_rect), (std::vector<double>{200, 150}));
    EXPECT_EQ(size(b->b_presentation_rect), (std::vector<double>{300, 250}));
    EXPECT_EQ(b->b_patching_rect.x, 10) << "the position stays";
    for (const char *k : kNames)
        EXPECT_EQ(object_attr_getdisabled(&b->b_ob, gensym(k)), 0) << k;
    // Resized while shown, then hidden: back to the hidden sizes.
    jbox_setrect(b, gensym("patching_rect"), 10, 20, 220, 160);
    // Hiding first stores the current 220 x 160 as the shown size and then brings back 100 x 50.
    // The presentation size goes from 300 x 250 back to 120 x 60 in the same way.
    show(b, 0);
    EXPECT_EQ(size(b->b_patching_rect), (std::vector<double>{100, 50}));
    EXPECT_EQ(size(b->b_presentation_rect), (std::vector<double>{120, 60}));
    // Shown again: the size it had, without asking for defaults.
    show(b, 1);
    EXPECT_EQ(g_default_asked, 1);
    EXPECT_EQ(size(b->b_patching_rect), (std::vector<double>{220, 160}));
    EXPECT_EQ(size(b->b_presentation_rect), (std::vector<double>{300, 250}));
    // Forgotten sizes ask again.
    jboxview_clearsizecache(b);
    // The box is still shown at 220 x 160 when its sizes are forgotten, so hiding it stores that
    // size anew and the next show finds it.
    show(b, 0);
    show(b, 1);
    EXPECT_EQ(g_default_asked, 1) << "the hide before refilled the shown sizes";
}

TEST_F(BoxViewTest, AnObjectWithoutDefaultsKeepsTheSizeAndANeverShownBoxGetsItsMinimum)
{
    g_default_answers = false;
    _jbox *b = viewbox();
    show(b, 1);
    // The object was asked, but it filled in nothing, so the size of 100 x 50 from the dictionary
    // has to stay.
    EXPECT_EQ(g_default_asked, 1);
    EXPECT_EQ(size(b->b_patching_rect), (std::vector<double>{100, 50}));
    // Hidden without ever being shown: the width stays, the height asked
    // for is 0, which the box's size checks raise.
    _jbox *never = viewbox();
    // With this bit set the size checks would not apply and a height of 0 could stand.
    never->b_state &= ~JBOX_STATE_NOSIZELIMITS; // as after its first paint
    object_attr_setlong(&never->b_ob, gensym("viewvisibility"), 0);
    jboxview_viewvisibilitychanged(never);
    // The height goes from 50 to 0 and is then raised to the box's minimum, so it must end between
    // the two; the width of 100 is not touched.
    EXPECT_EQ(never->b_patching_rect.width, 100);
    EXPECT_GT(never->b_patching_rect.height, 0);
    EXPECT_LT(never->b_patching_rect.height, 50);
}

TEST_F(BoxViewTest, TwoViewsGetTwoContainedViewsAndClosingOneFreesOnlyIt)
{
    _jbox *b = viewbox(R"(, "offset": [3.0, 4.0], "enablehscroll": 1)");
    object *first = outer();
    object *second = outer();
    // For a hidden view the answer is 0 and getboxview is not even called, as the empty log shows.
    EXPECT_EQ(jboxview_internal_newpatcherview(b, first), 0) << "the view is hidden";
    EXPECT_TRUE(g_log.empty());
    show(b, 1);
    EXPECT_EQ(jboxview_internal_newpatcherview(b, first), 1);
    // "vis" comes last, so the contained view is already placed in its patcher view and has its
    // offset by the time it is told to show.
    EXPECT_EQ(g_log, (std::vector<std::string>{"getboxview", "setcontainedcomponent",
                                               "updateoffset 3 4", "vis"}));
    auto *cv = reinterpret_cast<Contained *>(jboxview_find_containedview(b, first));
    ASSERT_NE(cv, nullptr);
    // The contained view is expected locked although the test sets no lock on the patcher view.
    // The scroll flags come from the box's attributes and the zoom from the patcher view.
    EXPECT_EQ(cv->locked, 1);
    EXPECT_EQ(cv->enablehscroll, 1);
    EXPECT_EQ(cv->enablevscroll, 0);
    EXPECT_FLOAT_EQ(cv->zoomfactor, 1.5f);
    EXPECT_EQ(jboxview_internal_newpatcherview(b, second), 1);
    // Each patcher view needs a contained view of its own, because their zoom factors can differ.
    EXPECT_EQ(g_contained_alive, 2);
    EXPECT_NE(jboxview_find_containedview(b, second), &cv->ob);
    // Asked again for the same view: the same contained view.
    EXPECT_EQ(jboxview_internal_newpatcherview(b, first), 1);
    EXPECT_EQ(g_contained_alive, 2);
    // A zoom change of a patcher view reaches its own contained view, and
    // every contained view is given the offset again.
    g_log.clear();
    object_attr_setfloat(second, gensym("zoomfactor"), 2.0);
    EXPECT_FLOAT_EQ(reinterpret_cast<Contained *>(jboxview_find_containedview(b, second))->zoomfactor,
                    2.0f);
    // The first contained view keeps 1.5, so the change is matched to the patcher view that sent
    // it and not applied to all.
    EXPECT_FLOAT_EQ(cv->zoomfactor, 1.5f);
    EXPECT_EQ(g_log, (std::vector<std::string>{"updateoffset 3 4", "updateoffset 3 4"}));
    // "offset" moves every contained view.
    g_log.clear();
    atom off[2];
    atom_setfloat(off, 7);
    atom_setfloat(off + 1, 8);
    object_attr_setvalueof(&b->b_ob, gensym("offset"), 2, off);
    EXPECT_EQ(g_log, (std::vector<std::string>{"updateoffset 7 8", "updateoffset 7 8"}));
    g_log.clear();
    // The holder is asked for before the contained view is freed, and the one belonging to the
    // other patcher view stays.
    jboxview_freepatcherview(b, first);
    EXPECT_EQ(g_log, (std::vector<std::string>{"getholder", "free"}));
    EXPECT_EQ(g_contained_alive, 1);
    EXPECT_EQ(jboxview_find_containedview(b, first), nullptr);
    EXPECT_NE(jboxview_find_containedview(b, second), nullptr);
    // The rest go with the box (checked by the count at the end).
    object_free(b);
    EXPECT_EQ(g_contained_alive, 0);
}

TEST_F(BoxViewTest, CtrlShiftDraggingMovesTheOffsetAndSaysSo)
{
    // Static so that the observer's lambda can reach it without a capture; it is cleared for each
    // case.
    static std::vector<std::string> clue;
    kiv::window::clue_setobserver([](long, const char *title, const char *text) {
        clue.push_back(std::string(title) + ": " + text);
    });
    // moves states whether the drag should scroll. Both keys are needed, and a locked patcher view
    // also needs "lockeddragscroll" on the box.
    struct Case {
        const char *what;
        long keys;
        char locked, lockeddragscroll;
        bool moves;
    } cases[] = {
        {"unlocked, Ctrl+Shift", KIV_MOD_COMMAND | KIV_MOD_SHIFT, 0, 0, true},
        {"locked without lockeddragscroll", KIV_MOD_COMMAND | KIV_MOD_SHIFT, 1, 0, false},
        {"locked with lockeddragscroll", KIV_MOD_COMMAND | KIV_MOD_SHIFT, 1, 1, true},
        {"no keys", 0, 0, 0, false},
        {"Shift alone", KIV_MOD_SHIFT, 0, 0, false},
        {"Ctrl alone", KIV_MOD_COMMAND, 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clue.clear();
        _jbox *b = viewbox(R"(, "viewvisibility": 1)");
        auto *pv = reinterpret_cast<Outer *>(outer());
        pv->locked = c.locked;
        object_attr_setlong(&b->b_ob, gensym("lockeddragscroll"), c.lockeddragscroll);
        ASSERT_EQ(jboxview_internal_newpatcherview(b, &pv->ob), 1);
        // The keys are set here because the calls below pass 0 for the modifiers, so what decides
        // the drag is the key state.
        kiv_keystate_settest(c.keys);
        // Distances are measured from the press at (50, 50). The first drag gives 10.7, cut to 10,
        // and -5; the second gives 20 and -10. Adding the steps up instead would give 30 and -15.
        const _jpoint down{50, 50}, drag{60.7, 45}, more{70, 40};
        jboxview_mousedown(b, &pv->ob, down, 0);
        jboxview_mousedrag(b, &pv->ob, drag, 0);
        jboxview_mousedrag(b, &pv->ob, more, 0);
        jboxview_mouseup(b, &pv->ob, more, 0);
        jboxview *v = jbox_get_jboxview(b);
        if (c.moves) {
            EXPECT_DOUBLE_EQ(v->v_offset[0], 20);
            EXPECT_DOUBLE_EQ(v->v_offset[1], -10);
            // One message per drag that moves the contents, with the offset reached so far;
            // pressing and releasing the button say nothing.
            EXPECT_EQ(clue, (std::vector<std::string>{
                                "Move bpatcher Contents: X Offset 10, Y Offset -5",
                                "Move bpatcher Contents: X Offset 20, Y Offset -10"}));
        } else {
            EXPECT_EQ(v->v_offset[0], 0);
            EXPECT_EQ(v->v_offset[1], 0);
            EXPECT_TRUE(clue.empty());
        }
        // After the button is up a drag moves nothing.
        jboxview_mousedrag(b, &pv->ob, down, 0);
        // Releasing the button must clear this mark, or plain mouse movement would go on
        // scrolling.
        EXPECT_EQ(v->v_dragging, 0);
        // Each case has a box of its own, so the offset starts from 0 again.
        object_free(b);
    }
    // Takes the observer away, so drags in later tests do not write into this test's list.
    kiv::window::clue_setobserver({});
}

// A view calls a box's mouse methods with the point by value, as it calls
// every box's: the drag-scroll methods took a pointer, read the modifiers
// as one and crashed on a double click in the patcher.
TEST_F(BoxViewTest, CtrlShiftDraggingWorksThroughTheCallAViewMakes)
{
    kiv::window::clue_setobserver({});
    _jbox *b = viewbox(R"(, "viewvisibility": 1)");
    auto *pv = reinterpret_cast<Outer *>(outer());
    ASSERT_EQ(jboxview_internal_newpatcherview(b, &pv->ob), 1);
    kiv_keystate_settest(KIV_MOD_COMMAND | KIV_MOD_SHIFT);
    using MouseFn = void (*)(object *, object *, _jpoint, long);
    auto send = [&](const char *selector, _jpoint pt) {
        // Looked up by name, as a view would do it, so the test also covers how the method is
        // registered and not just the function behind it.
        method m = object_method_direct_getmethod(&b->b_ob, gensym(selector));
        ASSERT_NE(m, nullptr) << selector;
        // The cast has to state the exact signature, with the point as a value. A method that
        // expected a pointer would read its arguments from the wrong places.
        kiv::fn_cast<MouseFn>(m)(&b->b_ob, &pv->ob, pt, 0);
    };
    send("mousedown", {50, 50});
    send("mousedrag", {70, 40});
    send("mouseup", {70, 40});
    jboxview *v = jbox_get_jboxview(b);
    // A single drag from (50, 50) to (70, 40) gives 20 and -10, the same end result as the two
    // drags in the test above.
    EXPECT_DOUBLE_EQ(v->v_offset[0], 20);
    EXPECT_DOUBLE_EQ(v->v_offset[1], -10);
    EXPECT_EQ(v->v_dragging, 0);
    object_free(b);
}

// An object that an object box holds and that can show a view.
kivclass *s_viewobj = nullptr;
void *viewobj_new(symbol *, long, atom *)
{
    return object_alloc(s_viewobj);
}
std::string g_rebuilt;
// Stands in for the patcher's "replace" and only writes down the dictionary it is given. Nothing
// is replaced, so the box stays usable after the call.
void replace_spy(object *, symbol *, long argc, atom *argv)
{
    if (argc >= 1)
        g_rebuilt = btest::to_json(static_cast<_dictionary *>(atom_getobj(argv)));
}

TEST_F(BoxViewTest, AnObjectBoxRebuiltFromNewTextKeepsItsViewSettings)
{
    if (!s_viewobj) {
        // The instance is a bare object and not a box, so the view settings have to be kept by the
        // object box that holds it.
        s_viewobj = class_new("kivtestviewobj", M(viewobj_new), nullptr, sizeof(object), nullptr,
                              A_GIMME, 0);
        class_addmethod(s_viewobj, M(answer_one), "candisplayview", A_CANT, 0);
        class_register(gensym("box"), s_viewobj);
    }
    // The class to hold is named by "text", while the view settings stand beside it as keys of the
    // box itself.
    _jbox *b = make(R"({"kivclass": "newobj", "patching_rect": [10.0, 20.0, 60.0, 22.0],
                        "text": "kivtestviewobj", "offset": [4.0, 5.0], "border": 1})",
                    nullptr, "newobj");
    ASSERT_NE(b, nullptr);
    jboxview *v = jbox_get_jboxview(b);
    ASSERT_NE(v, nullptr) << "made when the box got ready";
    EXPECT_EQ(v->v_offset[0], 4);
    EXPECT_EQ(v->v_border, 1);
    EXPECT_TRUE(dictionary_hasentry(save(b), gensym("offset")));
    // Retyped as another class, the dictionary it is rebuilt from carries
    // the view settings.
    kivclass *pc = object_class(&patcher_->p_ob);
    // The method belongs to the class and so to all patchers. The original is kept so that it can
    // be put back.
    method before = zgetfn(&patcher_->p_ob, gensym("replace"));
    ASSERT_NE(before, nullptr);
    class_addmethod(pc, M(replace_spy), "replace", A_GIMME, 0);
    g_rebuilt.clear();
    object_method(b->b_textfield, gensym("settext"), "print x");
    // Setting the text changes the field alone; "enter" then makes the box act on it and reach
    // "replace".
    object_method(&b->b_ob, gensym("enter"));
    // Put back before the checks, so a failing one cannot leave the spy in place for other tests.
    class_addmethod(pc, before, "replace", A_GIMME, 0);
    // The first two parts are compared with their values from the original dictionary.
    // "viewvisibility" was not given there, so only its presence is checked.
    for (const char *part : {"\"offset\" : [ 4.0, 5.0 ]", "\"border\" : 1", "\"viewvisibility\""})
        EXPECT_NE(g_rebuilt.find(part), std::string::npos) << part << "\n" << g_rebuilt;
}

} // namespace
