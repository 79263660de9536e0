// The accessors of patchers, views, boxes, cords, wiretaps and text fields,
// as externals call them: set-then-get round trips on real patchers, boxes
// (made with the box layer's attributes), cords and the box's text field,
// and on the recording view and a fake wiretap, tables of cases throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "box/jpatchline.h"
#include "kernel/method_cast.h"
#include "patcher/patcher_fixture.h"
#include "support/patcher_views.h"

namespace {

using kivtest::M;

// The nearest single-precision value, as the setters store colours,
// rectangles, points, sizes, grids and margins.
double single(double v)
{
    // For example 0.1 becomes about 0.10000000149. Tests compare with this value exactly, and some
    // also check that the result differs from the double, which shows that the narrowing took
    // place.
    return static_cast<double>(static_cast<float>(v));
}

// ------------------------------------------------------------ doubles

// A box class set up by the box layer, with a text field, colour and font
// attributes, and the three messages some accessors ask a box.
struct AccessBox {
    _jbox box;
};

// Null until register_doubles has run, which uses it as its mark that the classes exist.
kivclass *s_access = nullptr;

// What a box saw of its patcher while that patcher was being loaded.
struct LoadSight {
    bool seen = false;
    object *box = nullptr;
    object *loadsafe = nullptr;
};
// Each access box made with a patcher overwrites this, so it describes the latest one. SetUp
// clears it before making its own boxes.
LoadSight g_sight;

// Takes a dictionary as its first argument, or nothing. The patcher is questioned before the box
// itself is built, because the load test wants to know what a box can find out during its own
// construction.
void *access_new(symbol *, long argc, atom *argv)
{
    _dictionary *d = argc > 0 && atom_gettype(argv) == A_OBJ
                         ? static_cast<_dictionary *>(atom_getobj(argv))
                         : nullptr;
    object *p = nullptr;
    // A zero result from the lookup means the entry was found; the sight is left as it was when
    // the dictionary names no patcher.
    if (d && dictionary_getobject(d, gensym("#P"), &p) == 0 && p) {
        g_sight.seen = true;
        g_sight.box = jpatcher_get_box(p);
        g_sight.loadsafe = jpatcher_get_box_loadsafe(p);
    }
    auto *x = reinterpret_cast<AccessBox *>(object_alloc(s_access));
    if (!x)
        return nullptr;
    // The box layer reads the same arguments again to fill in the box, and jbox_ready is called
    // last, when the box is complete.
    jbox_new(&x->box, JBOX_TEXTFIELD, argc, argv);
    jbox_ready(&x->box);
    return x;
}

void access_free(AccessBox *x)
{
    jbox_free(&x->box);
}

// Understands "bang" only.
void *access_understands(AccessBox *, symbol *selector)
{
    // The answer travels as a pointer-sized value: 1 for yes and null for no, which
    // jbox_get_understanding turns into 1 and 0.
    return selector == gensym("bang") ? reinterpret_cast<void *>(1) : nullptr;
}

// Completes its own text, as the object box does.
void *access_autocompletion(AccessBox *x)
{
    return x;
}

// Drops of kind 1 go to the patcher, others nowhere.
object *access_dragtarget(AccessBox *x, long flag)
{
    return flag == 1 ? x->box.b_patcher : nullptr;
}

// Attributes with the wrong number of values, and one whose reading fails
// with its own code ("rect": -4).
struct OddValues {
    object ob;
};

kivclass *s_odd = nullptr;

// Different from the general -1, so a test can tell a reader that passes the getter's code on from
// one that replaces it.
constexpr kiv_err kOddReadError = -4;

// Getter shared by all the attributes of this class; it tells them apart by name. A reader that
// wants two or four values gets a successful answer with the wrong count, except for "rect", which
// fails before the outputs are touched.
kiv_err odd_get(OddValues *, object *attr, long *ac, atom **av)
{
    symbol *name = attr_getname(reinterpret_cast<_attr *>(attr));
    if (name == gensym("rect"))
        return kOddReadError;
    // Three where two or four are wanted, five where four are.
    const long n = name == gensym("textmargins") ? 5 : 3;
    char alloc = 0;
    if (atom_alloc_array(n, ac, av, &alloc))
        return -1;
    // The value 7 differs from the sentinel of the failed-read test, so a reader that copied
    // values before checking their count would be noticed.
    for (long i = 0; i < n; i++)
        atom_setfloat(*av + i, 7.0);
    return 0;
}

// The cord's watchpoint until the probe layer's own exists.
struct FakeWiretap {
    object ob;
    atom_long id;
    atom_long flags;
};

kivclass *s_wiretap = nullptr;

void register_doubles()
{
    // SetUp calls this for each test, but classes last for the whole process, so everything after
    // the first call is skipped.
    if (s_access)
        return;
    s_access = class_new("kivtestaccessbox", M(access_new), M(access_free), sizeof(AccessBox),
                         nullptr, A_GIMME, 0);
    s_access->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(s_access, JBOX_CLASS_COLOR | JBOX_CLASS_FONTATTR);
    class_addmethod(s_access, M(access_understands), "understands", A_CANT, 0);
    class_addmethod(s_access, M(access_autocompletion), "autocompletion", A_CANT, 0);
    class_addmethod(s_access, M(access_dragtarget), "dragtarget", A_CANT, 0);
    class_register(gensym("box"), s_access);

    s_odd = class_new("kivtestoddvalues", nullptr, nullptr, sizeof(OddValues), nullptr, 0);
    // "endpoint" is left out on purpose: the failed-read test uses it as the attribute that the
    // object does not have. No setter is given for the others.
    for (const char *name : {"gridsize", "textmargins", "startpoint", "color", "rect"})
        class_addattr(s_odd, attribute_new(name, gensym("float64"), 0, M(odd_get), nullptr));
    class_register(gensym("nobox"), s_odd);

    s_wiretap = class_new("kivtestwiretap", nullptr, nullptr, sizeof(FakeWiretap), nullptr, 0);
    // Both wiretap attributes are tied to fields by offset, without accessors of their own, so
    // wiretap_get_id and wiretap_set_flags act on the record's memory directly.
    class_addattr(s_wiretap, attr_offset_new("id", gensym("long"), 0, nullptr, nullptr,
                                             offsetof(FakeWiretap, id)));
    class_addattr(s_wiretap, attr_offset_new("flags", gensym("long"), 0, nullptr, nullptr,
                                             offsetof(FakeWiretap, flags)));
    class_register(gensym("nobox"), s_wiretap);
}

using ptest::parse;

// What one accessor test reaches: a patcher with two access boxes, a cord
// between two plain boxes, a recording view, a fake wiretap on the cord.
class AccessorTest : public ptest::PatcherTest {
protected:
    void SetUp() override
    {
        PatcherTest::SetUp();
        // The box layer is started before register_doubles, which hands it the access box class to
        // set up.
        ASSERT_EQ(jbox_init(), 0);
        register_doubles();
        kivtest::register_patcher_test_views();
        g_sight = LoadSight{};
        p_ = keep(ptest::new_patcher());
        ASSERT_NE(p_, nullptr);
        // The order in which the four boxes are made matters: the list runs newest first, so the
        // tests expect dst, src, b, a, and a count of four.
        a_ = box(p_, R"({"patching_rect": [10, 20, 30, 40], "id": "obj-a"})");
        b_ = box(p_, R"({"patching_rect": [50, 60, 70, 80], "id": "obj-b"})");
        ASSERT_NE(a_, nullptr);
        ASSERT_NE(b_, nullptr);
        src_ = ptest::make_box(p_, "obj-src");
        dst_ = ptest::make_box(p_, "obj-dst");
        // Outlet 0 and inlet 1 are chosen to differ, so an accessor that mixed up the two ends
        // would be caught.
        cord_ = ptest::make_line(p_, src_, 0, dst_, 1);
        ASSERT_NE(cord_, nullptr);
    }

    void TearDown() override
    {
        // Views sit at the front of the list and go first, and all of it goes before the base
        // class's teardown, since the views belong to a patcher that the base fixture keeps.
        for (object *o : owned_)
            object_free(o);
        PatcherTest::TearDown();
    }

    // An access box made from the JSON of its dictionary in the patcher.
    _jbox *box(_jpatcher *p, const std::string &json)
    {
        _dictionary *d = parse(json);
        if (!d)
            return nullptr;
        // The dictionary is freed below, and without this flag it would take the patcher with it.
        dictionary_appendobject_flags(d, gensym("#P"), &p->p_ob, DICTIONARY_ENTRY_NOFREE);
        atom a;
        atom_setobj(&a, d);
        auto *b = static_cast<_jbox *>(
            object_new_typed(gensym("box"), gensym("kivtestaccessbox"), 1, &a));
        // The dictionary still belongs to this function after the box is made, so it is freed
        // whether or not the box could be created.
        object_free(d);
        return b;
    }

    // Each new view goes to the front of owned_, so the latest one is at begin(). The rectangle
    // test relies on that when it frees its view early.
    kivtest::RecordingView *view(_jpatcher *p, const char *name = "v")
    {
        kivtest::RecordingView *v = kivtest::recording_view_new(p, name);
        owned_.insert(owned_.begin(), &v->ob); // views go before anything else
        return v;
    }

    object *own(object *o)
    {
        owned_.push_back(o);
        return o;
    }

    // Puts the fake in the cord's field directly. It must not be passed to own() as well, or it
    // would be freed twice.
    FakeWiretap *wiretap(atom_long id, atom_long flags)
    {
        auto *w = reinterpret_cast<FakeWiretap *>(object_alloc(s_wiretap));
        w->id = id;
        w->flags = flags;
        // The cord owns its watchpoint and frees it with itself.
        cord_->l_wiretap = &w->ob;
        return w;
    }

    object *P() { return &p_->p_ob; }
    object *A() { return &a_->b_ob; }
    // Asks the box for its text field at each call; the result is null if the box has none, which
    // the flag test rules out before using it.
    object *TF() { return jbox_get_textfield(A()); }
    object *L() { return &cord_->l_ob; }

    _jpatcher *p_ = nullptr;
    _jbox *a_ = nullptr;
    _jbox *b_ = nullptr;
    _jbox *src_ = nullptr;
    _jbox *dst_ = nullptr;
    _jpatchline *cord_ = nullptr;
    std::vector<object *> owned_;
};

using CharGet = char (*)(object *);
using CharSet = kiv_err (*)(object *, char);

// The tables name the kind of object rather than hold a pointer, and each test picks the object
// from the fixture inside its loop.
enum class On { Patcher, View, Box, Cord, TextField };

struct FlagCase {
    const char *name;
    On on;
    CharGet get;
    CharSet set;
};

} // namespace

// ------------------------------------------------------------- flags

TEST_F(AccessorTest, EveryFlagSetterRoundTripsAndRefusesANullObject)
{
    kivtest::RecordingView *v = view(p_);
    // Where a flag has no matching C setter in the table, a lambda sets the attribute by name. The
    // lambdas capture nothing, so they convert to the plain function pointer type CharSet.
    const FlagCase cases[] = {
        {"patcher bglocked", On::Patcher, jpatcher_get_bglocked,
         [](object *p, char c) { return object_attr_setchar(p, gensym("bglocked"), c); }},
        {"patcher presentation", On::Patcher, jpatcher_get_presentation, jpatcher_set_presentation},
        {"view presentation", On::View, patcherview_get_presentation, patcherview_set_presentation},
        {"view visible", On::View, patcherview_get_visible, patcherview_set_visible},
        {"view locked", On::View, patcherview_get_locked, patcherview_set_locked},
        {"box hidden", On::Box, jbox_get_hidden, jbox_set_hidden},
        {"box hinttrack", On::Box, jbox_get_hinttrack, jbox_set_hinttrack},
        {"box background", On::Box, jbox_get_background, jbox_set_background},
        {"box ignoreclick", On::Box, jbox_get_ignoreclick, jbox_set_ignoreclick},
        {"box outline", On::Box, jbox_get_outline, jbox_set_outline},
        {"box mousedragdelta", On::Box, jbox_get_mousedragdelta, jbox_set_mousedragdelta},
        {"box presentation", On::Box, jbox_get_presentation,
         [](object *b, char c) { return object_attr_setchar(b, gensym("presentation"), c); }},
        {"cord hidden", On::Cord, jpatchline_get_hidden, jpatchline_set_hidden},
        {"cord straightstart", On::Cord, jpatchline_get_straightstart,
         jpatchline_set_straightstart},
        {"cord straightend", On::Cord, jpatchline_get_straightend, jpatchline_set_straightend},
        {"field editonclick", On::TextField, textfield_get_editonclick, textfield_set_editonclick},
        {"field selectallonedit", On::TextField, textfield_get_selectallonedit,
         textfield_set_selectallonedit},
        {"field noactivate", On::TextField, textfield_get_noactivate, textfield_set_noactivate},
        {"field readonly", On::TextField, textfield_get_readonly, textfield_set_readonly},
        {"field wordwrap", On::TextField, textfield_get_wordwrap, textfield_set_wordwrap},
        {"field useellipsis", On::TextField, textfield_get_useellipsis, textfield_set_useellipsis},
        {"field autoscroll", On::TextField, textfield_get_autoscroll, textfield_set_autoscroll},
        {"field wantsreturn", On::TextField, textfield_get_wantsreturn, textfield_set_wantsreturn},
        {"field wantstab", On::TextField, textfield_get_wantstab, textfield_set_wantstab},
        {"field underline", On::TextField, textfield_get_underline, textfield_set_underline},
        {"field justification", On::TextField, textfield_get_justification,
         textfield_set_justification},
        {"field autofixwidth", On::TextField, textfield_get_autofixwidth,
         textfield_set_autofixwidth},
    };
    ASSERT_NE(TF(), nullptr);
    for (const FlagCase &c : cases) {
        SCOPED_TRACE(c.name);
        object *o = c.on == On::Patcher ? P()
                    : c.on == On::View  ? &v->ob
                    : c.on == On::Box   ? A()
                    : c.on == On::Cord  ? L()
                                        : TF();
        // The sequence 1, 0, 1 includes a change in both directions whatever the flag was at
        // first. It also ends on 1, which the check of the view's presentation after the loop
        // depends on.
        for (char value : {1, 0, 1}) {
            EXPECT_EQ(c.set(o, value), 0);
            EXPECT_EQ(c.get(o), value);
        }
        // A null object is refused by the setter with -1, while the getter has no way to report an
        // error and answers 0.
        EXPECT_EQ(c.set(nullptr, 1), -1);
        EXPECT_EQ(c.get(nullptr), 0);
    }
    // The patcher's "presentation" is its views' mode once it has one.
    EXPECT_EQ(v->presentation, 1);
}

TEST_F(AccessorTest, LockedAndDirtyOfAPatcherAreNotSetThroughTheirAttributes)
{
    // The present state is read first and its opposite requested, so the test does not depend on
    // the default. The setter reports success and the state stays as it was.
    const char locked = jpatcher_get_locked(P());
    EXPECT_EQ(jpatcher_set_locked(P(), locked ? 0 : 1), 0);
    EXPECT_EQ(jpatcher_get_locked(P()), locked);

    EXPECT_EQ(jpatcher_get_dirty(P()), 0);
    EXPECT_EQ(jpatcher_set_dirty(P(), 1), 0);
    EXPECT_EQ(jpatcher_get_dirty(P()), 0);
    // The messages mark it.
    object_method(P(), gensym("dirty"));
    EXPECT_EQ(jpatcher_get_dirty(P()), 1);
    object_method(P(), gensym("clean"));
    EXPECT_EQ(jpatcher_get_dirty(P()), 0);
}

TEST_F(AccessorTest, ReadOnlyFlagsAnswerTheBoxRecord)
{
    // The flags are written into the record itself, with ones and zeros mixed, so a getter that
    // read a neighbouring field would be likely to answer wrongly.
    a_->b_growy = 1;
    a_->b_nogrow = 0;
    a_->b_growboth = 1;
    a_->b_drawfirstin = 1;
    a_->b_drawinlast = 0;
    a_->b_canhilite = 1;
    const std::pair<CharGet, char> cases[] = {{jbox_get_growy, 1},      {jbox_get_growboth, 1},
                                              {jbox_get_nogrow, 0},     {jbox_get_drawfirstin, 1},
                                              {jbox_get_drawinlast, 0}, {jbox_get_canhilite, 1}};
    for (const auto &[get, want] : cases)
        EXPECT_EQ(get(A()), want);
    a_->b_growy = 0;
    EXPECT_EQ(jbox_get_growy(A()), 0);
    EXPECT_EQ(jpatchline_get_pending(L()), 0);
    p_->p_noedit = 1;
    EXPECT_EQ(jpatcher_get_noedit(P()), 1);
}

// ------------------------------------------------ colours, rectangles

TEST_F(AccessorTest, ColoursAreStoredInSinglePrecisionAndReadBack)
{
    using Get = kiv_err (*)(object *, _jrgba *);
    using Set = kiv_err (*)(object *, const _jrgba *);
    struct Case {
        const char *name;
        On on;
        Get get;
        Set set;
    };
    const Case cases[] = {
        {"patcher bgcolor", On::Patcher, jpatcher_get_bgcolor, jpatcher_set_bgcolor},
        {"box color", On::Box, jbox_get_color, jbox_set_color},
        {"cord color", On::Cord, jpatchline_get_color, jpatchline_set_color},
        {"field textcolor", On::TextField, textfield_get_textcolor, textfield_set_textcolor},
        {"field bgcolor", On::TextField, textfield_get_bgcolor, textfield_set_bgcolor},
    };
    // None of these four numbers can be held exactly in binary, so each comes back slightly
    // changed if it passed through single precision.
    const _jrgba set{0.1, 0.3, 0.7, 0.9};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        object *o = c.on == On::Patcher ? P()
                    : c.on == On::Box   ? A()
                    : c.on == On::Cord  ? L()
                                        : TF();
        ASSERT_EQ(c.set(o, &set), 0);
        // Starting from -1, outside the range of a colour component, shows that the getter filled
        // in all four.
        _jrgba got{-1, -1, -1, -1};
        ASSERT_EQ(c.get(o, &got), 0);
        EXPECT_EQ(got.red, single(0.1));
        EXPECT_NE(got.red, 0.1);
        EXPECT_EQ(got.green, single(0.3));
        EXPECT_EQ(got.blue, single(0.7));
        EXPECT_EQ(got.alpha, single(0.9));
        EXPECT_EQ(c.set(nullptr, &set), -1);
        EXPECT_EQ(c.set(o, nullptr), -1);
        EXPECT_EQ(c.get(o, nullptr), -1);
    }
    // The patcher's editing colour has no setter of its own.
    ASSERT_EQ(object_attr_setdouble_array(P(), gensym("editing_bgcolor"), 4,
                                          std::vector<double>{0.2, 0.4, 0.6, 1}.data()),
              0);
    _jrgba editing{};
    // Set as an array of doubles and not through a colour setter, this colour keeps its full
    // precision: 0.4 is compared as it is, without single().
    ASSERT_EQ(jpatcher_get_editing_bgcolor(P(), &editing), 0);
    EXPECT_EQ(editing.green, 0.4);
}

TEST_F(AccessorTest, RectanglesRoundTripInSinglePrecision)
{
    kivtest::RecordingView *v = view(p_);
    using Get = std::function<kiv_err(_jrect *)>;
    using Set = std::function<kiv_err(const _jrect *)>;
    // These are std::function rather than plain pointers because the lambdas capture the view and
    // the fixture, which lets one table cover accessors with different arguments.
    struct Case {
        const char *name;
        Get get;
        Set set;
    };
    object *pv = &v->ob;
    const Case cases[] = {
        // A patcher with views sets its first view's rectangle; it reads it
        // back only from a view in a window (else its own: below).
        {"patcher rect (the view's)", [&](_jrect *r) { return patcherview_get_rect(pv, r); },
         [&](const _jrect *r) { return jpatcher_set_rect(P(), r); }},
        {"view rect", [&](_jrect *r) { return patcherview_get_rect(pv, r); },
         [&](const _jrect *r) { return patcherview_set_rect(pv, r); }},
        {"box patching", [&](_jrect *r) { return jbox_get_patching_rect(A(), r); },
         [&](const _jrect *r) { return jbox_set_patching_rect(A(), r); }},
        {"box presentation", [&](_jrect *r) { return jbox_get_presentation_rect(A(), r); },
         [&](const _jrect *r) { return jbox_set_presentation_rect(A(), r); }},
        {"box by name",
         [&](_jrect *r) { return jbox_get_rect_for_sym(A(), gensym("patching_rect"), r); },
         [&](const _jrect *r) { return jbox_set_rect_for_sym(A(), gensym("patching_rect"), r); }},
        {"box for a patching view", [&](_jrect *r) { return jbox_get_rect_for_view(A(), pv, r); },
         [&](const _jrect *r) { return jbox_set_rect_for_view(A(), pv, r); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const _jrect set{100.1, 200.3, 300.7, 400.9};
        ASSERT_EQ(c.set(&set), 0);
        _jrect got{};
        ASSERT_EQ(c.get(&got), 0);
        EXPECT_EQ(got.x, single(100.1));
        EXPECT_NE(got.x, 100.1);
        EXPECT_EQ(got.y, single(200.3));
        EXPECT_EQ(got.width, single(300.7));
        EXPECT_EQ(got.height, single(400.9));
        EXPECT_EQ(c.set(nullptr), -1);
        EXPECT_EQ(c.get(nullptr), -1);
    }
    // Without a window the patcher keeps its own rectangle.
    object_free(&v->ob);
    // The view was freed just above. Its entry, at the front as the latest view made, has to go
    // too, or TearDown would free it a second time.
    owned_.erase(owned_.begin());
    const _jrect stored{1, 2, 300, 200};
    // With no view left, the rectangle is stored in the patcher itself and is read back through
    // its default rectangle.
    ASSERT_EQ(jpatcher_set_rect(P(), &stored), 0);
    _jrect def{};
    ASSERT_EQ(jpatcher_get_defrect(P(), &def), 0);
    EXPECT_EQ(def.width, 300);
}

TEST_F(AccessorTest, ABoxShowsTheRectangleOfItsViewsMode)
{
    kivtest::RecordingView *v = view(p_);
    const _jrect patching{1, 2, 3, 4}, presentation{5, 6, 7, 8};
    ASSERT_EQ(jbox_set_patching_rect(A(), &patching), 0);
    ASSERT_EQ(jbox_set_presentation_rect(A(), &presentation), 0);
    struct Case {
        const char *name;
        object *view;
        char presenting;
        double want_x;
    };
    // The wanted x tells the rectangles apart: 1 belongs to the patching one and 5 to the
    // presentation one. Without a view the patching rectangle is used.
    const Case cases[] = {{"no view", nullptr, 0, 1},
                          {"patching view", &v->ob, 0, 1},
                          {"presentation view", &v->ob, 1, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.view) {
            ASSERT_EQ(patcherview_set_presentation(c.view, c.presenting), 0);
        }
        _jrect got{};
        ASSERT_EQ(jbox_get_rect_for_view(A(), c.view, &got), 0);
        EXPECT_EQ(got.x, c.want_x);
    }
    const _jrect moved{50, 51, 52, 53};
    // The view is still in presentation mode from the last case, so the move reaches the
    // presentation rectangle alone and the patching x stays at 1.
    ASSERT_EQ(jbox_set_rect_for_view(A(), &v->ob, &moved), 0);
    EXPECT_EQ(a_->b_presentation_rect.x, 50);
    EXPECT_EQ(a_->b_patching_rect.x, 1);
}

namespace {

// A setter that refuses everything, with a code of its own, so the test can see that jbox_set_rect
// hands this very error back.
kiv_err refuse_rect(object *, object *, long, atom *)
{
    return -7;
}

} // namespace

TEST_F(AccessorTest, SetRectSetsBothRectanglesAndStopsAtThePresentationError)
{
    const _jrect r{11, 12, 13, 14};
    ASSERT_EQ(jbox_set_rect(A(), &r), 0);
    EXPECT_EQ(a_->b_patching_rect.x, 11);
    EXPECT_EQ(a_->b_presentation_rect.height, 14);

    // A box whose presentation rectangle cannot be set keeps both.
    _jbox *fixed = box(p_, R"({"patching_rect": [1, 2, 3, 4]})");
    ASSERT_NE(fixed, nullptr);
    // Added to this one object, the attribute takes the place of the class's own for it, and other
    // boxes keep the normal setter.
    object_addattr(&fixed->b_ob, attribute_new("presentation_rect", gensym("float64"), 0, nullptr,
                                               M(refuse_rect)));
    // The patching x is still 1 afterwards, so the presentation rectangle is tried first and its
    // failure ends the call before the patching one is set.
    EXPECT_EQ(jbox_set_rect(&fixed->b_ob, &r), -7);
    EXPECT_EQ(fixed->b_patching_rect.x, 1);
    const double pos[2] = {30, 40};
    EXPECT_EQ(jbox_set_position(&fixed->b_ob, pos), 0); // positions have their own setter
    EXPECT_EQ(jbox_set_rect(nullptr, &r), -1);
    EXPECT_EQ(jbox_set_rect(A(), nullptr), -1);
}

TEST_F(AccessorTest, PositionsAndSizesRoundTripAndTheTwoWaySettersSetBoth)
{
    using Get = kiv_err (*)(object *, double *);
    using Set = kiv_err (*)(object *, const double *);
    struct Case {
        const char *name;
        Get get;
        Set set;
    };
    const Case cases[] = {
        {"patching position", jbox_get_patching_position, jbox_set_patching_position},
        {"presentation position", jbox_get_presentation_position, jbox_set_presentation_position},
        {"patching size", jbox_get_patching_size, jbox_set_patching_size},
        {"presentation size", jbox_get_presentation_size, jbox_set_presentation_size},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double set[2] = {100.1, 200.3};
        ASSERT_EQ(c.set(A(), set), 0);
        double got[2] = {0, 0};
        ASSERT_EQ(c.get(A(), got), 0);
        EXPECT_EQ(got[0], single(100.1));
        EXPECT_EQ(got[1], single(200.3));
        // A refused read must not write: the caller's own values are still there after the -1.
        double untouched[2] = {-5, -5};
        EXPECT_EQ(c.get(nullptr, untouched), -1);
        EXPECT_EQ(untouched[0], -5);
        EXPECT_EQ(c.set(A(), nullptr), -1);
    }
    // The two-way setters are checked against the record itself, so a position or size that
    // reached just one of the two rectangles would show.
    const double pos[2] = {7, 8}, size[2] = {90, 91};
    ASSERT_EQ(jbox_set_position(A(), pos), 0);
    ASSERT_EQ(jbox_set_size(A(), size), 0);
    for (const _jrect *r : {&a_->b_patching_rect, &a_->b_presentation_rect}) {
        EXPECT_EQ(r->x, 7);
        EXPECT_EQ(r->y, 8);
        EXPECT_EQ(r->width, 90);
        EXPECT_EQ(r->height, 91);
    }
}

TEST_F(AccessorTest, GridsAndMarginsRoundTripWithOptionalOutputs)
{
    ASSERT_EQ(jpatcher_set_gridsize(P(), 12.1, 20.3), 0);
    double x = 0, y = 0;
    ASSERT_EQ(jpatcher_get_gridsize(P(), &x, &y), 0);
    EXPECT_EQ(x, single(12.1));
    EXPECT_NE(x, 12.1);
    EXPECT_EQ(y, single(20.3));
    // Either output may be null, or both. The call still succeeds and fills in whichever one it
    // was given.
    EXPECT_EQ(jpatcher_get_gridsize(P(), nullptr, nullptr), 0);
    double only_y = 0;
    ASSERT_EQ(jpatcher_get_gridsize(P(), nullptr, &only_y), 0);
    EXPECT_EQ(only_y, single(20.3));
    EXPECT_EQ(jpatcher_set_gridsize(nullptr, 30, 30), -1);

    ASSERT_EQ(textfield_set_textmargins(TF(), 0.3, 0.3, 0.3, 0.3), 0);
    double l = 0, t = 0, r = 0, b = 0;
    ASSERT_EQ(textfield_get_textmargins(TF(), &l, &t, &r, &b), 0);
    for (double m : {l, t, r, b}) {
        EXPECT_EQ(m, single(0.3));
        EXPECT_NE(m, 0.3);
    }
    // Asking for the right margin alone checks that null outputs before and after it are passed
    // over.
    double right_only = 0;
    ASSERT_EQ(textfield_get_textmargins(TF(), nullptr, nullptr, &right_only, nullptr), 0);
    EXPECT_EQ(right_only, single(0.3));
    EXPECT_EQ(textfield_set_textmargins(nullptr, 1, 1, 1, 1), -1);
}

// Every reader with outputs: a null object, a wrong count of values and a
// failing read leave the outputs as they were.
TEST_F(AccessorTest, FailedReadsAnswerTheirCodeAndLeaveEveryOutputUntouched)
{
    object *odd = own(static_cast<object *>(object_alloc(s_odd)));
    // Exactly representable, and unlike the 7.0 that odd_get hands out, so one equality check per
    // output shows whether anything was written.
    constexpr double kSentinel = -123.5;
    using Reader = std::function<kiv_err(object *, double *)>;
    struct Case {
        const char *name;
        Reader read; // writes at most four values
    };
    const Case cases[] = {
        {"gridsize", [](object *o, double *v) { return jpatcher_get_gridsize(o, v, v + 1); }},
        {"textmargins",
         [](object *o, double *v) { return textfield_get_textmargins(o, v, v + 1, v + 2, v + 3); }},
        {"startpoint", [](object *o, double *v) { return jpatchline_get_startpoint(o, v, v + 1); }},
        {"endpoint (missing)",
         [](object *o, double *v) { return jpatchline_get_endpoint(o, v, v + 1); }},
        {"color",
         [](object *o, double *v) {
             // The sentinels are copied into the structure before the read and out again after it,
             // so a structure left alone gives them back unchanged.
             _jrgba c{v[0], v[1], v[2], v[3]};
             const kiv_err err = jbox_get_color(o, &c);
             v[0] = c.red, v[1] = c.green, v[2] = c.blue, v[3] = c.alpha;
             return err;
         }},
        {"rect (read error)",
         [](object *o, double *v) {
             _jrect r{v[0], v[1], v[2], v[3]};
             const kiv_err err = jpatcher_get_rect(o, &r);
             v[0] = r.x, v[1] = r.y, v[2] = r.width, v[3] = r.height;
             return err;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (object *o : {static_cast<object *>(nullptr), odd}) {
            double v[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
            // A null object gives -1 in all cases. With the odd object the wrong counts and the
            // missing attribute also give -1, and "rect" alone passes on the getter's -4.
            const kiv_err want =
                o && std::string(c.name) == "rect (read error)" ? kOddReadError : -1;
            EXPECT_EQ(c.read(o, v), want);
            for (double d : v)
                EXPECT_EQ(d, kSentinel);
        }
    }
}

// ------------------------------------------------- symbols and objects

TEST_F(AccessorTest, SymbolAccessorsRoundTrip)
{
    using GetS = symbol *(*)(object *);
    using SetS = kiv_err (*)(object *, symbol *);
    struct Case {
        const char *name;
        On on;
        GetS get;
        SetS set;
        const char *value;
    };
    const Case cases[] = {
        {"patcher title", On::Patcher, jpatcher_get_title, jpatcher_set_title, "Mixer"},
        {"box fontname", On::Box, jbox_get_fontname, jbox_set_fontname, "Lato"},
        {"box varname", On::Box, jbox_get_varname, jbox_set_varname, "knob"},
        {"field emptytext", On::TextField, textfield_get_emptytext, textfield_set_emptytext,
         "type here"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        object *o = c.on == On::Patcher ? P() : c.on == On::Box ? A() : TF();
        ASSERT_EQ(c.set(o, gensym(c.value)), 0);
        EXPECT_EQ(c.get(o), gensym(c.value));
        EXPECT_EQ(c.set(nullptr, gensym(c.value)), -1);
        // For symbols, null is the answer that stands for a missing object, as 0 is for the flags.
        EXPECT_EQ(c.get(nullptr), nullptr);
    }
    // The scripting name went through the box's own setter.
    EXPECT_EQ(jpatcher_getboxfromvarname(p_, gensym("knob")), a_);
}

TEST_F(AccessorTest, ComputedSymbolsOfPatchersAndBoxes)
{
    _jpatcher *sub = ptest::new_patcher(); // the box owns it
    ptest::hold_subpatcher(src_, sub);
    p_->p_name = gensym("main");
    ASSERT_EQ(jpatcher_set_title(P(), gensym("Mixer")), 0);
    // The getters run while this table is being built, so the name, the title and the held
    // subpatcher must be in place before it.
    const std::pair<symbol *, const char *> cases[] = {
        {jpatcher_get_name(P()), "main"},      {jpatcher_get_kivclass(P()), "jpatcher"},
        {jpatcher_get_parentclass(P()), ""},   {jpatcher_get_parentclass(&sub->p_ob), "jpatcher"},
        {jpatcher_get_filename(P()), "Mixer"}, // no file: the title
        {jpatcher_get_filepath(P()), ""},      {jbox_get_kivclass(A()), "kivtestaccessbox"},
        {jbox_get_id(A()), "obj-a"},
    };
    // The wanted texts are turned into symbols here. The same text gives the same symbol, so
    // comparing pointers is enough.
    for (const auto &[got, want] : cases)
        EXPECT_EQ(got, gensym(want)) << want;
    EXPECT_EQ(jpatcher_get_default_fontname(P()), p_->p_fontname);
    EXPECT_EQ(jpatcher_get_kivclass(nullptr), nullptr);
}

TEST_F(AccessorTest, ObjectAccessorsFollowTheLists)
{
    // Views are listed in the order they were made, unlike boxes and cords: "one" is the first
    // view and "two" follows it.
    kivtest::RecordingView *v1 = view(p_, "one");
    kivtest::RecordingView *v2 = view(p_, "two");
    FakeWiretap *w = wiretap(3, 0x10);
    // The second cord runs the other way, from dst to src. Being newer it becomes the first line,
    // with the fixture's cord after it and nothing after that.
    _jpatchline *second = ptest::make_line(p_, dst_, 0, src_, 0);
    ASSERT_NE(second, nullptr);
    _jpatcher *sub = ptest::new_patcher(); // the box owns it
    ptest::hold_subpatcher(src_, sub);
    const std::pair<object *, object *> cases[] = {
        // The box list is newest first: dst, src, b, a.
        {jpatcher_get_firstobject(P()), &dst_->b_ob},
        {jpatcher_get_lastobject(P()), A()},
        {jpatcher_get_firstline(P()), &second->l_ob},
        {jpatcher_get_firstview(P()), &v1->ob},
        {jpatcher_get_controller(P()), p_->p_controller},
        {jpatcher_get_box(P()), nullptr},
        {jpatcher_get_box(&sub->p_ob), &src_->b_ob},
        {jpatcher_get_box_loadsafe(&sub->p_ob), &src_->b_ob},
        {jpatcher_get_collective(P()), nullptr},
        {patcherview_get_nextview(&v1->ob), &v2->ob},
        {patcherview_get_nextview(&v2->ob), nullptr},
        {patcherview_get_patcher(&v2->ob), P()},
        {patcherview_get_topview(&v2->ob), &v2->ob},
        {jbox_get_patcher(A()), P()},
        {jbox_get_nextobject(&b_->b_ob), A()},
        {jbox_get_prevobject(A()), &b_->b_ob},
        {jbox_get_nextobject(A()), nullptr},
        {jbox_get_textfield(A()), a_->b_textfield},
        {jbox_get_textfield(&src_->b_ob), nullptr},
        {textfield_get_owner(TF()), A()},
        {jpatchline_get_box1(L()), &src_->b_ob},
        {jpatchline_get_box2(L()), &dst_->b_ob},
        {jpatchline_get_nextline(&second->l_ob), L()},
        {jpatchline_get_nextline(L()), nullptr},
        {jpatchline_get_wiretap(L()), &w->ob},
        {jpatchline_get_wiretap(&second->l_ob), nullptr},
    };
    int row = 0;
    for (const auto &[got, want] : cases)
        EXPECT_EQ(got, want) << "row " << row++;
    EXPECT_NE(TF(), nullptr);
    EXPECT_NE(jpatcher_get_controller(P()), nullptr);
    // The owner of a text field cannot be changed through its attribute: the attempt is refused
    // and the field still answers its box.
    EXPECT_EQ(object_attr_setobj(TF(), gensym("owner"), P()), -1);
    EXPECT_EQ(textfield_get_owner(TF()), A());
}

TEST_F(AccessorTest, NumbersRoundTripAtTheirPrecision)
{
    kivtest::RecordingView *v = view(p_);
    FakeWiretap *w = wiretap(42, 1);
    // Zoom, font size and cord threshold are compared with the very doubles that were set, so they
    // keep double precision, unlike the colours and rectangles above.
    ASSERT_EQ(patcherview_set_zoomfactor(&v->ob, 1.1), 0);
    EXPECT_EQ(patcherview_get_zoomfactor(&v->ob), 1.1);
    EXPECT_EQ(patcherview_set_zoomfactor(nullptr, 2), -1);
    ASSERT_EQ(jbox_set_fontsize(A(), 10.1), 0);
    EXPECT_EQ(jbox_get_fontsize(A()), 10.1);
    EXPECT_EQ(jbox_set_fontsize(nullptr, 10), -1);
    ASSERT_EQ(jpatchline_set_straightthresh(L(), 4.1), 0);
    EXPECT_EQ(jpatchline_get_straightthresh(L()), 4.1);
    EXPECT_EQ(jpatchline_set_straightthresh(nullptr, 4), -1);
    EXPECT_EQ(wiretap_get_id(&w->ob), 42);
    ASSERT_EQ(wiretap_set_flags(&w->ob, 0x30), 0);
    EXPECT_EQ(wiretap_get_flags(&w->ob), 0x30);
    EXPECT_EQ(wiretap_set_flags(nullptr, 1), -1);

    // The patcher's font size of new boxes answers in single precision.
    ASSERT_EQ(object_attr_setfloat(P(), gensym("fontsize"), 12.1), 0);
    // The f suffix matters: the accessor answers 12.1 rounded to single precision, which is not
    // equal to the double 12.1.
    EXPECT_EQ(jpatcher_get_default_fontsize(P()), 12.1f);
    ASSERT_EQ(object_attr_setlong(P(), gensym("fontface"), 2), 0);
    EXPECT_EQ(jpatcher_get_default_fontface(P()), 2);
    // "fileversion" is read as a char and widened with its sign.
    p_->p_fileversion = 0xff;
    // The low byte 0xff read as a signed char is -1, and widening keeps the sign, so the caller
    // sees -1 and not 255.
    EXPECT_EQ(jpatcher_get_fileversion(P()), -1);
    p_->p_fileversion = 1;
    EXPECT_EQ(jpatcher_get_fileversion(P()), 1);
    EXPECT_EQ(jpatcher_get_currentfileversion(), 1);
    EXPECT_EQ(jpatcher_get_count(P()), 4);
    EXPECT_EQ(jpatcher_get_count(nullptr), 0);
    EXPECT_EQ(jpatchline_get_outletnum(L()), 0);
    EXPECT_EQ(jpatchline_get_inletnum(L()), 1);
    const double bends[4] = {5, 6, 7, 8};
    ASSERT_EQ(jpatchline_setmidpoints(cord_, 4, bends), 0);
    // Four numbers are two points of x and y, so the count is in points: 4 / 2 = 2.
    EXPECT_EQ(jpatchline_get_nummidpoints(L()), 2);
}

TEST_F(AccessorTest, CordEndsAreReadAsPoints)
{
    double x = -1, y = -1, ex = -1, ey = -1;
    ASSERT_EQ(jpatchline_get_startpoint(L(), &x, &y), 0);
    ASSERT_EQ(jpatchline_get_endpoint(L(), &ex, &ey), 0);
    // The wanted values come from the cord's own functions, so the test does not depend on where a
    // box draws its outlets and inlets.
    double wx = 0, wy = 0, wex = 0, wey = 0;
    jpatchline_getstartpoint(cord_, &wx, &wy);
    jpatchline_getendpoint(cord_, &wex, &wey);
    EXPECT_EQ(x, wx);
    EXPECT_EQ(y, wy);
    EXPECT_EQ(ex, wex);
    EXPECT_EQ(ey, wey);
    EXPECT_EQ(jpatchline_get_startpoint(L(), nullptr, nullptr), 0);
    double untouched_x = 9, untouched_y = 9;
    EXPECT_EQ(jpatchline_get_startpoint(nullptr, &untouched_x, &untouched_y), -1);
    EXPECT_EQ(untouched_x, 9);
    EXPECT_EQ(untouched_y, 9);
}

// ----------------------------------------------------- loading a patcher

TEST_F(AccessorTest, LoadSafeBoxAnswersTheHoldingBoxWhileTheSubpatcherLoads)
{
    _dictionary *d = parse(R"({"boxes": [{"box": {"kivclass": "kivtestaccessbox",
                                                  "id": "obj-in",
                                                  "patching_rect": [0, 0, 20, 20]}}]})");
    ASSERT_NE(d, nullptr);
    // This entry tells the new patcher which box will hold it. It is not owned, so freeing the
    // dictionary leaves the box alone.
    dictionary_appendobject_flags(d, gensym("###box###"), &src_->b_ob, DICTIONARY_ENTRY_NOFREE);
    atom a;
    atom_setobj(&a, d);
    auto *sub =
        static_cast<_jpatcher *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    object_free(d);
    ASSERT_NE(sub, nullptr);
    // The box holds the subpatcher only from here on, after the constructor has returned. The
    // inner box was made before that, so it saw no holding box.
    ptest::hold_subpatcher(src_, sub);
    ASSERT_TRUE(g_sight.seen);
    EXPECT_EQ(g_sight.box, nullptr);
    // The load-safe accessor found the holding box while the ordinary one still answered null.
    // SetUp's own boxes could not have left this value, since their patcher has no holding box.
    EXPECT_EQ(g_sight.loadsafe, &src_->b_ob);
    EXPECT_EQ(jpatcher_get_box_loadsafe(&sub->p_ob), &src_->b_ob);
    EXPECT_EQ(jpatcher_get_box_loadsafe(P()), nullptr);
    EXPECT_EQ(jpatcher_get_box_loadsafe(nullptr), nullptr);
}

// -------------------------------------------------- direct box operations

TEST_F(AccessorTest, HintAndAnnotationTextsAreCopiedAndNeverNull)
{
    using GetT = const char *(*)(object *);
    using SetT = void (*)(object *, const char *);
    const std::pair<GetT, SetT> cases[] = {{jbox_get_hintstring, jbox_set_hintstring},
                                           {jbox_get_annotation, jbox_set_annotation}};
    for (const auto &[get, set] : cases) {
        ASSERT_NE(get(A()), nullptr);
        EXPECT_STREQ(get(A()), "");
        EXPECT_STREQ(get(nullptr), "");
        // A writable array, so that its first letter can be changed after the call. The stored
        // text must still begin with 't', which shows that it was copied.
        char text[] = "turn me";
        set(A(), text);
        text[0] = 'b';
        EXPECT_STREQ(get(A()), "turn me");
        set(A(), "again");
        EXPECT_STREQ(get(A()), "again");
        set(A(), nullptr);
        EXPECT_STREQ(get(A()), "");
        set(nullptr, "nothing");
    }
    jbox_set_hintstring(A(), "shown");
    // The hint text and the "hint" attribute are two ways to the same value, so what the direct
    // setter stored can be read as a symbol.
    EXPECT_EQ(object_attr_getsym(A(), gensym("hint")), gensym("shown"));
}

TEST_F(AccessorTest, QuestionsToTheBoxAndItsObject)
{
    EXPECT_EQ(jbox_get_understanding(A(), gensym("bang")), 1);
    EXPECT_EQ(jbox_get_understanding(A(), gensym("set")), 0);
    // A box without "understands" (none has it yet) understands nothing.
    EXPECT_EQ(jbox_get_understanding(&src_->b_ob, gensym("bang")), 0);
    EXPECT_EQ(jbox_get_understanding(nullptr, gensym("bang")), 0);

    EXPECT_EQ(jbox_get_autocompletion(A()), A());
    EXPECT_EQ(jbox_get_autocompletion(&src_->b_ob), nullptr);
    EXPECT_EQ(jbox_get_autocompletion(nullptr), nullptr);

    EXPECT_EQ(jbox_get_dragtarget(A(), 1), P());
    EXPECT_EQ(jbox_get_dragtarget(A(), 0), nullptr);
    // Without "dragtarget": the box's object, here the box itself.
    EXPECT_EQ(jbox_get_dragtarget(&src_->b_ob, 1), &src_->b_ob);
    EXPECT_EQ(jbox_get_dragtarget(nullptr, 1), nullptr);

    EXPECT_EQ(jbox_get_object(A()), A());
    // A box usually answers itself as its object. Given another object in b_firstin it answers
    // that one, as the next check shows.
    object *held = own(static_cast<object *>(object_alloc(s_odd)));
    b_->b_firstin = held;
    EXPECT_EQ(jbox_get_object(&b_->b_ob), held);
    // The object held here is freed through owned_, so the box must not still point to it when it
    // is torn down.
    b_->b_firstin = nullptr;
    EXPECT_EQ(jbox_get_object(nullptr), nullptr);

    jbox_set_prototypename(A(), gensym("big"));
    EXPECT_EQ(a_->b_prototypename, gensym("big"));
    // There is no result to check; the call just has to return without touching the null box.
    jbox_set_prototypename(nullptr, gensym("big"));
}

// --------------------------------------------------------- views, queries

TEST_F(AccessorTest, ViewCoordinatesGoThroughTheViewsOwnMethods)
{
    kivtest::RecordingView *v = view(p_);
    const _jrect window{100, 50, 640, 480};
    ASSERT_EQ(patcherview_set_rect(&v->ob, &window), 0);
    long sx = 0, sy = 0;
    // The window's corner is added and the sum rounded to the nearest whole pixel: 100 + 10.4
    // gives 110, and 50 + 20.6 gives 71.
    ASSERT_EQ(patcherview_canvas_to_screen(&v->ob, 10.4, 20.6, &sx, &sy), 0);
    EXPECT_EQ(sx, 110);
    EXPECT_EQ(sy, 71);
    double x = 0, y = 0;
    // Going back gives 110 - 100 = 10 and 71 - 50 = 21, not the original 10.4 and 20.6, because
    // the fractions were lost in the rounding.
    ASSERT_EQ(patcherview_screen_to_canvas(&v->ob, 110, 71, &x, &y), 0);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 21);
    // Neither a null view nor an object without the methods is asked.
    long ux = 7, uy = 7;
    EXPECT_EQ(patcherview_canvas_to_screen(nullptr, 1, 1, &ux, &uy), -1);
    EXPECT_EQ(patcherview_canvas_to_screen(P(), 1, 1, &ux, &uy), -1);
    double dx = 7, dy = 7;
    EXPECT_EQ(patcherview_screen_to_canvas(A(), 1, 1, &dx, &dy), -1);
    EXPECT_EQ(ux, 7);
    EXPECT_EQ(dy, 7);
}

TEST_F(AccessorTest, PatcherKindsByClassAndNamespace)
{
    EXPECT_EQ(jpatcher_is_patcher(P()), 1);
    EXPECT_EQ(jpatcher_is_patcher(A()), 0);
    EXPECT_EQ(jpatcher_is_patcher(nullptr), 0);
    struct Case {
        const char *ns; // null: unset
        long want;
    };
    // An unset or empty namespace counts as the box namespace; the two ".zub" names do not.
    const Case cases[] = {{nullptr, 1}, {"", 1}, {"box", 1}, {"dsp.zub", 0}, {"vrt.zub", 0}};
    for (const Case &c : cases) {
        p_->p_classnamespace = c.ns ? gensym(c.ns) : nullptr;
        EXPECT_EQ(jpatcher_is_box_namespace(P()), c.want) << (c.ns ? c.ns : "unset");
    }
    // Put back to "box" so that the null check below, and the teardown, do not run with the last
    // case's namespace.
    p_->p_classnamespace = gensym("box");
    EXPECT_EQ(jpatcher_is_box_namespace(nullptr), 0);
}

// The counter belongs to the process and not to a patcher, so no fixture is needed. Whatever value
// it has at the start is read once and the rest is measured from there.
TEST(AccessorSendContextThreadTest, EveryIncrementAnswersItsOwnNextValue)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    const atom_long before = jpatcher_inc_kivsendcontext();
    // Sized before any thread starts and not resized afterwards. Each thread appends only to its
    // own inner vector, so the test needs no lock and adds no ordering of its own between the
    // increments.
    std::vector<std::vector<atom_long>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&seen, t] {
            for (int i = 0; i < kEach; i++)
                seen[t].push_back(jpatcher_inc_kivsendcontext());
        });
    for (std::thread &t : threads)
        t.join();
    std::set<atom_long> all;
    for (const auto &s : seen)
        all.insert(s.begin(), s.end());
    // A set drops duplicates, so 20000 entries mean that no value was handed out twice. Together
    // with the lowest at before + 1 and the highest at before + 20000, it follows that none was
    // skipped either.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*all.begin(), before + 1);
    EXPECT_EQ(*all.rbegin(), before + kThreads * kEach);
    EXPECT_EQ(jpatcher_inc_kivsendcontext(), before + kThreads * kEach + 1);
}
