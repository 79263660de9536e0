// Patchers of the older message text evaluated into real patchers: the
// object box and cords of the box layer, with stand-ins for the interface
// classes that do not exist yet ("fpic", "preset"); the comment and the
// toggle and number boxes are Kiv's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "box/box_fixture.h"
#include "box/jnewobj.h"
#include "box/jpatchline.h"
#include "data/binbuf.h"
#include "files/loadbang.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "objects/uibox.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_show.h"
#include "support/patcher_views.h"

namespace {

using btest::BoxTest;

// An old-form interface box (a dictionary constructor, as interface classes
// are): its "stdargs" writes the line's arguments into the dictionary it is
// made from, where the constructor keeps their text.
struct OldBox {
    // Must stay the first member: object_alloc's result is used as an OldBox, and g_args is filled
    // under the OldBox address but looked up with the _jbox pointer from nth(), so the two
    // addresses have to be equal.
    _jbox box;
};
std::map<const void *, std::string> g_args;
std::map<std::string, kivclass *> g_classes;

// Shared constructor body. The one object argument is either the patcher itself or a dictionary
// holding the patcher under "#P"; anything else gives nullptr and no box.
void *oldbox_make(kivclass *c, long argc, atom *argv)
{
    if (argc < 1 || atom_gettype(argv) != A_OBJ)
        return nullptr;
    auto *first = static_cast<object *>(atom_getobj(argv));
    object *patcher = first;
    if (!jpatcher_is(first)) {
        if (dictionary_getobject(reinterpret_cast<_dictionary *>(first), gensym("#P"), &patcher) != 0 ||
            !jpatcher_is(patcher))
            return nullptr;
    }
    auto *x = reinterpret_cast<OldBox *>(object_alloc(c));
    _dictionary *d = dictionary_new();
    // NOFREE because the patcher is only borrowed: without it, freeing d below would take the
    // enclosing patcher with it.
    dictionary_appendobject_flags(d, gensym("#P"), patcher, DICTIONARY_ENTRY_NOFREE);
    atom a;
    atom_setobj(&a, d);
    jbox_new(&x->box, 0, 1, &a);
    jbox_ready(&x->box);
    // The dictionary only carries the patcher into jbox_new, so it goes once the box is ready. The
    // argument text is read from the caller's dictionary, not from this one.
    object_free(d);
    const char *text = nullptr;
    // A bare patcher has no dictionary to read, so such a box gets no g_args entry.
    if (!jpatcher_is(first) &&
        dictionary_getstring(reinterpret_cast<_dictionary *>(first), gensym("oldargs"), &text) ==
            0 &&
        text)
        g_args[x] = text;
    return x;
}

// The kernel hands a dictionary class the line's arguments here.
void *oldbox_stdargs(_dictionary *d, symbol *, long argc, atom *argv)
{
    // A null text pointer and zero size make atom_gettext allocate the buffer, which is why it is
    // freed here. The text goes under "oldargs", the key oldbox_make reads back.
    long size = 0;
    char *text = nullptr;
    atom_gettext(argc, argv, &size, &text, 0);
    dictionary_appendstring(d, gensym("oldargs"), text ? text : "");
    if (text)
        sysmem_freeptr(text);
    return nullptr;
}

// One instantiation per class name gives each class a constructor of its own, which is how the
// shared body learns which class to allocate. The names are constexpr arrays because a string
// literal can't be a template argument.
template <const char *Name>
void *oldbox_new(symbol *, long argc, atom *argv)
{
    return oldbox_make(g_classes[Name], argc, argv);
}

void oldbox_free(OldBox *x)
{
    g_args.erase(x);
    jbox_free(&x->box);
}

constexpr char kComment[] = "comment";
constexpr char kFpic[] = "fpic";
constexpr char kPreset[] = "preset";

template <const char *Name>
void register_oldbox()
{
    // SetUp runs before every test but classes outlive a test, so a second registration must do
    // nothing. The lookup in the "box" namespace also leaves a class of that name registered
    // elsewhere in place.
    if (g_classes.count(Name) || class_findbyname(gensym("box"), gensym(Name)))
        return;
    kivclass *c = class_new(Name, kiv::as_method(oldbox_new<Name>), kiv::as_method(oldbox_free),
                            sizeof(OldBox), nullptr, A_GIMME, 0);
    // Has the class built from a dictionary, the form that oldbox_make unpacks and that "stdargs"
    // fills.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    class_addmethod(c, kiv::as_method(oldbox_stdargs), "stdargs", A_CANT, 0);
    jbox_initclass(c, 0);
    class_register(gensym("box"), c);
    g_classes[Name] = c;
}

class OldText : public BoxTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first. A failed ASSERT in here keeps the test body from running
        // without its classes.
        BoxTest::SetUp();
        ASSERT_NE(jnewobj_class(), nullptr);
        ASSERT_EQ(jpatchline_initclass(), 0);
        register_oldbox<kComment>();
        register_oldbox<kFpic>();
        uiboxes_initclass();
        register_oldbox<kPreset>();
    }
    // Evaluates the text into the patcher (the fixture's unless given).
    void paste(const std::string &text, _jpatcher *p = nullptr)
    {
        // binbuf_text takes the address of a writable char pointer, so it is given a copy and the
        // caller's string stays as it was.
        binbuf *b = binbuf_new();
        std::string copy = text;
        char *t = copy.data();
        ASSERT_EQ(binbuf_text(b, &t, long(copy.size())), 0);
        jpatcher_pastefrombinbuf(p ? p : patcher_, b, 0);
        object_free(b);
    }
    static std::string class_of(_jbox *b)
    {
        return b ? object_classname(&b->b_ob)->name : "(none)";
    }
    // Reads a box's text by having the box write itself into a dictionary. The text may sit under
    // a nested "box" dictionary or at the top level, and both are accepted. It is copied into out
    // before the dictionary is freed; a box without text gives an empty string.
    static std::string text_of(_jbox *b)
    {
        _dictionary *d = dictionary_new();
        object_method(&b->b_ob, gensym("appendtodictionary"), d);
        const char *text = nullptr;
        std::string out;
        _dictionary *inner = d;
        object *boxd = nullptr;
        if (dictionary_getdictionary(d, gensym("box"), &boxd) == 0 && boxd)
            inner = reinterpret_cast<_dictionary *>(boxd);
        if (dictionary_getstring(inner, gensym("text"), &text) == 0 && text)
            out = text;
        object_free(d);
        return out;
    }
    static std::vector<double> rgba(const _jrgba &c)
    {
        return {c.red, c.green, c.blue, c.alpha};
    }
    _jbox *nth(long i) { return jpatcher_getnthobject(patcher_, i); }
};

// The interface boxes of an older patcher are Kiv's own, not placeholders,
// placed where the line says and connected.
TEST_F(OldText, ToggleAndNumberBoxesLoadAsTheirClasses)
{
    // Box numbers in a connect line count from the newest box, as nth() does: here 0 is flonum, 1
    // number and 2 toggle, so "connect 1 0 2 0" runs from the number box to the toggle.
    paste("#P toggle 50 60 15;\r"
          "#P number 10 20 35 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0;\r"
          "#P flonum 10 90 40 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0;\r"
          "#P connect 1 0 2 0;\r");
    ASSERT_EQ(jpatcher_getboxcount(patcher_), 3);
    EXPECT_EQ(class_of(nth(0)), "flonum");
    EXPECT_EQ(class_of(nth(1)), "number");
    EXPECT_EQ(class_of(nth(2)), "toggle");
    EXPECT_EQ(nth(1)->b_patching_rect.x, 10);
    EXPECT_EQ(nth(1)->b_patching_rect.width, 35);
    ASSERT_EQ(jpatcher_getlinecount(patcher_), 1);
    EXPECT_EQ(object_classname(&jpatcher_getlastline(patcher_)->l_box1->b_ob),
              gensym("number"));
}

TEST_F(OldText, AFixtureMakesItsBoxesAndCords)
{
    paste("#P user com 10 20 100;\r"
          "#P vpicture 5 6 7;\r"
          "#P newex 30 40 60 196617 t b b;\r"
          "#P newex 30 90 60 196617 print x;\r"
          "#P connect 1 0 0 0;\r"
          "#P toggle 50 60 15;\r");
    ASSERT_EQ(jpatcher_getboxcount(patcher_), 5);
    // Newest first.
    EXPECT_EQ(class_of(nth(0)), "toggle");
    EXPECT_EQ(nth(0)->b_patching_rect.x, 50);
    EXPECT_EQ(nth(0)->b_patching_rect.y, 60);
    EXPECT_EQ(nth(0)->b_patching_rect.width, 15);
    EXPECT_EQ(nth(0)->b_patching_rect.height, 15);
    EXPECT_EQ(class_of(nth(1)), "newobj");
    EXPECT_EQ(class_of(nth(2)), "newobj");
    EXPECT_EQ(class_of(nth(3)), "fpic");
    EXPECT_EQ(class_of(nth(4)), "comment");
    EXPECT_EQ(nth(4)->b_patching_rect.x, 10);
    EXPECT_EQ(nth(4)->b_patching_rect.y, 20);
    EXPECT_EQ(nth(4)->b_patching_rect.width, 100);
    EXPECT_EQ(g_args[nth(3)], "5 6 7");
    EXPECT_EQ(text_of(nth(2)), "t b b");
    EXPECT_EQ(text_of(nth(1)), "print x");
    EXPECT_EQ(nth(2)->b_patching_rect.x, 30);
    EXPECT_EQ(nth(2)->b_patching_rect.width, 60);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 1);
    _jpatchline *l = jpatcher_getlastline(patcher_);
    ASSERT_NE(l, nullptr);
    // When the connect line ran, box 1 was "t b b" and box 0 "print x". The toggle made afterwards
    // moved them to 2 and 1, but the cord keeps its boxes, not their numbers.
    EXPECT_EQ(l->l_box1, nth(2));
    EXPECT_EQ(l->l_box2, nth(1));
}

TEST_F(OldText, BadLinesMakeNothingOrAPlaceholderAndTheTextGoesOn)
{
    paste("#P user 10 20;\r"
          "#P user nosuchclasshere 10 20;\r"
          "#P newex 1 2 60 196617 print y;\r");
    ASSERT_EQ(jpatcher_getboxcount(patcher_), 2) << "the user line without a class makes none";
    _jbox *placeholder = nth(1);
    EXPECT_EQ(placeholder->b_patching_rect.x, 10);
    EXPECT_EQ(placeholder->b_patching_rect.y, 20);
    // The line gives only a position, so 100 by 20 is the placeholder's default size.
    EXPECT_EQ(placeholder->b_patching_rect.width, 100);
    EXPECT_EQ(placeholder->b_patching_rect.height, 20);
    const auto texts = posts_->texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "nosuchclasshere: no such object"),
              texts.end());
    EXPECT_EQ(class_of(nth(0)), "newobj");
}

TEST_F(OldText, APresetLineDuringAPresetStoreMakesNothing)
{
    // A plain int will do, since what counts is that the symbol's thing is set. It must be cleared
    // again because symbols are global and the int is on this stack frame.
    int store = 0;
    gensym("_preset")->thing = &store;
    paste("#P preset 10 10 20;\r");
    gensym("_preset")->thing = nullptr;
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 0);
    paste("#P preset 10 10 20;\r");
    EXPECT_EQ(class_of(nth(0)), "preset");
}

TEST_F(OldText, ADollarArgumentInPastedTextBecomesACrosshatch)
{
    paste("#P newex 10 10 60 196617 print $1;\r");
    ASSERT_EQ(jpatcher_getboxcount(patcher_), 1);
    EXPECT_EQ(text_of(nth(0)), "print #1");
}

TEST_F(OldText, FastenSetsMidpointsFromPairsOfItsExtraAtoms)
{
    struct Row {
        const char *extra;
        std::vector<long> points;
    };
    // Extra atoms are used in whole pairs: one alone gives no midpoint, and the third of three is
    // dropped.
    const Row rows[] = {
        {" 100", {}},
        {" 100 200", {100, 200}},
        {" 100 200 300", {100, 200}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.extra);
        // A fresh patcher for each row, so that the last line is that row's cord.
        _jpatcher *p = keep(btest::new_patcher());
        paste("#P newex 30 40 60 196617 t b b;\r"
              "#P newex 30 90 60 196617 print x;\r"
              "#P fasten 1 0 0 0" + std::string(r.extra) + ";\r", p);
        _jpatchline *l = jpatcher_getlastline(p);
        ASSERT_NE(l, nullptr);
        long n = 0;
        atom *av = nullptr;
        object_attr_getvalueof(&l->l_ob, gensym("midpoints"), &n, &av);
        std::vector<long> got;
        for (long i = 0; i < n; i++)
            got.push_back(long(atom_getlong(av + i)));
        sysmem_freeptr(av);
        EXPECT_EQ(got, r.points);
    }
}

TEST_F(OldText, LcolorAndConnectColoursFollowTheirNumbering)
{
    paste("#P lcolor 1;\r"); // no cord yet: nothing happens
    paste("#P newex 30 40 60 196617 t b b;\r"
          "#P newex 30 90 60 196617 print x;\r"
          "#P connect 1 0 0 0;\r"
          "#P lcolor 1;\r");
    _jpatchline *l = jpatcher_getlastline(patcher_);
    ASSERT_NE(l, nullptr);
    _jrgba c{};
    c = l->l_patchlinecolor;
    EXPECT_NEAR(c.red, 0.6667, 1e-4);
    EXPECT_NEAR(c.green, 0.6667, 1e-4);
    paste("#P lcolor 3;\r");
    _jrgba three{};
    set_jrgba_from_boxcolor_index(3, &three);
    c = l->l_patchlinecolor;
    EXPECT_EQ(rgba(c), rgba(three)) << "lcolor n gives colour n";
    // Uses the second outlet of "t b b" so that this is a new cord beside the first. Its trailing
    // 3 means colour index 2, whereas "lcolor 3" above meant index 3.
    paste("#P connect 1 1 0 0 3;\r");
    _jpatchline *second = jpatcher_getlastline(patcher_);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, l);
    _jrgba two{};
    set_jrgba_from_boxcolor_index(2, &two);
    c = second->l_patchlinecolor;
    EXPECT_EQ(rgba(c), rgba(two)) << "connect colour c gives colour c - 1";
}

TEST_F(OldText, BrgbDividesBy255)
{
    paste("#P brgb 255 0 128;\r");
    EXPECT_DOUBLE_EQ(patcher_->p_locked_bgcolor.red, 1);
    EXPECT_DOUBLE_EQ(patcher_->p_locked_bgcolor.green, 0);
    // 128 / 255 is about 0.50196. The line has no fourth number, and alpha comes out as 1.
    EXPECT_NEAR(patcher_->p_locked_bgcolor.blue, 0.502, 1e-3);
    EXPECT_DOUBLE_EQ(patcher_->p_locked_bgcolor.alpha, 1);
}

TEST_F(OldText, HiddenMakesAHiddenBox)
{
    paste("#P hidden newex 10 10 60 196617 print h;\r"
          "#P newex 10 40 60 196617 print s;\r");
    ASSERT_EQ(jpatcher_getboxcount(patcher_), 2);
    // The prefix covers its own line only: the older box, nth(1), is hidden, the next one is not,
    // and the patcher's creation flag is back to 0.
    EXPECT_EQ(nth(1)->b_hidden, 1);
    EXPECT_EQ(nth(0)->b_hidden, 0);
    EXPECT_EQ(patcher_->p_hiddencreation, 0);
}

TEST_F(OldText, ObjectnameNamesTheNewestBoxOnlyWithASymbolAndNeverAFreedOne)
{
    paste("#P newex 10 10 60 196617 print a;\r"
          "#P objectname 5;\r");
    EXPECT_EQ(nth(0)->b_varname, gensym("")) << "a number names nothing";
    paste("#P objectname first;\r");
    EXPECT_EQ(nth(0)->b_varname, gensym("first"));
    // Frees the box the patcher would name next, so the following objectname line must find no
    // newest box rather than a stale pointer.
    object_free(&nth(0)->b_ob);
    paste("#P objectname second;\r"); // the newest box went: nothing named (ASan)
    EXPECT_EQ(jpatcher_getboxfromvarname(patcher_, gensym("second")), nullptr);
}

TEST_F(OldText, PopWithShowingSuppressedStillQueuesTheSubpatcherForLoadbang)
{
    kivtest::register_patcher_test_views();
    g_dont_show_subpatchers = 1;
    // Cleared first, so that the later check can only pass if something in this test set it.
    g_kiv_newest = nullptr;
    // A patcher made from the older numbers keeps "#P" until its pop.
    atom a[6];
    for (int i = 0; i < 6; i++)
        atom_setlong(a + i, i < 4 ? 100 : 1);
    // Stands for the enclosing patcher. The new patcher takes over "#P" when it is made, and its
    // pop has to put this one back.
    gensym("#P")->thing = patcher_;
    auto *sub = static_cast<_jpatcher *>(
        object_new_typed(gensym("nobox"), gensym("jpatcher"), 6, a));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(gensym("#P")->thing, sub);
    object_method(sub, gensym("pop"), reinterpret_cast<void *>(1));
    g_dont_show_subpatchers = 0;
    EXPECT_EQ(gensym("#P")->thing, patcher_) << "the enclosing patcher again";
    EXPECT_EQ(kivtest::views_of(sub).size(), 0u) << "not shown";
    EXPECT_EQ(g_kiv_newest, &sub->p_ob) << "the enclosing box takes it";
    // Symbols outlive the test, so "#P" must not go on pointing at this fixture's patcher.
    gensym("#P")->thing = nullptr;
    // Still 0 after the pop, which shows that the loadbang was queued and not run on the spot;
    // loadbang_dequeue then runs it.
    ASSERT_EQ(sub->p_loadbangpass, 0);
    loadbang_dequeue();
    EXPECT_NE(sub->p_loadbangpass, 0) << "its loadbang ran from the queue";
    object_free(sub);
}

} // namespace
