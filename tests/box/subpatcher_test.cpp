// Subpatchers: a "p" box loaded from a file gets the inlets and outlets of
// the inlet and outlet boxes inside, passes messages through them and
// follows their moves and deletions; the older text's "comlet"; freebang;
// the patcher shown in a box ("bpatcher"), loaded by name from a search
// path of the test's own or embedded; a box deleted by the loadbang of the
// file it loads.
#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "box/jbox_drag.h"
#include "box/box_fixture.h"
#include "box/jboxview.h"
#include "box/jbpatcher.h"
#include "box/jinout.h"
#include "box/jnewobj.h"
#include "box/jpatchline.h"
#include "data/atomarray.h"
#include "data/binbuf.h"
#include "data/linklist.h"
#include "files/loader.h"
#include "files/searchpath.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/hooks.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/undo.h"
#include "support/files.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"

namespace {

using btest::BoxTest;

// Builds one entry for a patcher's "boxes" list, 30 by 30 in size. The extra text is spliced in
// behind the rectangle, so it has to bring its own leading comma, as in `, "comment": "left in"`.
// Nothing is escaped: a double quote or backslash in an id or class would break the JSON.
std::string box_json(const std::string &id, const std::string &cls, double x, double y,
                     const std::string &extra = "")
{
    return R"({"box": {"id": ")" + id + R"(", "kivclass": ")" + cls +
           R"(", "patching_rect": [)" + std::to_string(x) + ", " + std::to_string(y) +
           ", 30.0, 30.0]" + extra + "}}";
}

// The same for an object box, 80 by 22, whose text decides what is made in it. The extra text
// often carries a whole subpatcher under "patcher", which is how "p sub" and "p inner" get their
// contents.
std::string newobj_json(const std::string &id, const std::string &text, double x, double y,
                        const std::string &extra = "")
{
    return R"({"box": {"id": ")" + id + R"(", "kivclass": "newobj", "text": ")" + text +
           R"(", "patching_rect": [)" + std::to_string(x) + ", " + std::to_string(y) +
           ", 80.0, 22.0]" + extra + "}}";
}

// Outlets and inlets count from 0 here. For example ("obj-10", 1, "obj-11", 1) gives source
// ["obj-10", 1] and destination ["obj-11", 1], the second outlet into the second inlet.
std::string line_json(const std::string &from, int outlet, const std::string &to, int inlet)
{
    return R"({"patchline": {"source": [")" + from + "\", " + std::to_string(outlet) +
           R"(], "destination": [")" + to + "\", " + std::to_string(inlet) + "]}}";
}

// Returns the bare patcher without the outer {"patcher": ...}. A file needs that wrapper added by
// the caller, while a box with embedded contents takes the bare text as the value of its own
// "patcher" entry.
std::string patcher_body(const std::vector<std::string> &boxes,
                         const std::vector<std::string> &lines)
{
    // The comma is left out while nothing has been written yet, so an empty list joins to nothing
    // and gives "[]". Several tests rely on this by passing no lines at all.
    auto join = [](const std::vector<std::string> &v) {
        std::string out;
        for (const auto &s : v)
            out += (out.empty() ? "" : ", ") + s;
        return out;
    };
    return R"({"appversion": {"major": 1, "minor": 0, "revision": 0, "architecture": "x64",
        "modernui": 1}, "rect": [0.0, 0.0, 400.0, 300.0], "boxes": [)" +
           join(boxes) + "], \"lines\": [" + join(lines) + "]}";
}

// The outer patcher: "t i i" feeding both inlets of "p sub", whose outlet
// goes to "print out". Inside: inlet A (x 50) straight to the outlet box,
// inlet B (x 150) to "print inside".
std::string fixture()
{
    // The x positions fix the order of the holding box's inlets: 50 comes before 150, so obj-1 is
    // the first inlet and obj-2 the second. The tests that move or delete a box start from this
    // order.
    const std::string inner = patcher_body(
        {box_json("obj-1", "inlet", 50, 10, R"(, "comment": "left in")"),
         box_json("obj-2", "inlet", 150, 10), box_json("obj-3", "outlet", 50, 200),
         newobj_json("obj-4", "print inside", 150, 100)},
        {line_json("obj-1", 0, "obj-3", 0), line_json("obj-2", 0, "obj-4", 0)});
    // Three cords in all, which the tests count down from: two from "t i i" into "p sub" and one
    // from "p sub" to "print out". The inner patcher travels as the extra text of the "p sub" box.
    const std::string outer = patcher_body(
        {newobj_json("obj-10", "t i i", 10, 10), newobj_json("obj-11", "p sub", 10, 100,
                                                              R"(, "patcher": )" + inner),
         newobj_json("obj-12", "print out", 10, 200)},
        {line_json("obj-10", 0, "obj-11", 0), line_json("obj-10", 1, "obj-11", 1),
         line_json("obj-11", 0, "obj-12", 0)});
    return R"({"patcher": )" + outer + "}";
}

// Gives each test a folder of its own in the sandbox, registered as a path, plus helpers to write
// a patcher file, load it, find boxes by id and read back what the print boxes posted.
class InoutTest : public BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        ASSERT_NE(jnewobj_class(), nullptr);
        ASSERT_NE(class_findbyname(gensym("box"), gensym("inlet")), nullptr);
        ASSERT_NE(class_findbyname(gensym("box"), gensym("outlet")), nullptr);
        folder_ = kivtest::sandbox() + "/inout";
        // Files from an earlier test would otherwise still be found by name, since the tests share
        // this one folder.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        // Before the folder joins the search path, which lists it then.
        write_files();
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
    }
    // Called from SetUp rather than from a constructor, so an override in a derived class does
    // run. At that moment the folder exists but path_ is still 0, so an override may write files
    // but not load them.
    virtual void write_files() {}

    _jpatcher *load(const std::string &name, const std::string &json)
    {
        // The stream is a temporary that ends with this statement, which flushes and closes the
        // file before fileload reads it.
        std::ofstream(folder_ + "/" + name, std::ios::binary) << json;
        object *loaded = fileload(name.c_str(), path_);
        return loaded ? keep(reinterpret_cast<_jpatcher *>(loaded)) : nullptr;
    }
    // Ids are looked up within one patcher, so an inner and an outer patcher may both have an
    // "obj-1". The caller must pass the patcher the box is directly in.
    static _jbox *box(_jpatcher *p, const char *id) { return jpatcher_getboxfromid(p, gensym(id)); }
    // The fixture loaded under a name: the outer patcher, the "p sub" box
    // and its subpatcher (null when loading failed).
    struct Loaded {
        _jpatcher *top = nullptr;
        _jbox *holder = nullptr;
        _jpatcher *sub = nullptr;
    };
    // Each step accepts a null from the one before it, so a failure anywhere ends as a null sub. A
    // test therefore needs just the one assertion on sub before it uses top and holder.
    Loaded load_fixture(const std::string &name)
    {
        Loaded l;
        l.top = load(name, fixture());
        l.holder = l.top ? box(l.top, "obj-11") : nullptr;
        l.sub = sub_of(l.holder);
        return l;
    }
    // The object inside a box hangs on b_firstin and can be of another class, such as a print
    // object, so its kind is checked before the cast. A null box, an empty box and a box holding
    // something else all give null.
    static _jpatcher *sub_of(_jbox *b)
    {
        object *o = b ? b->b_firstin : nullptr;
        return o && jpatcher_is(o) ? reinterpret_cast<_jpatcher *>(o) : nullptr;
    }
    // The rows posted, each as "<print box text>: <text>".
    std::vector<std::string> printed()
    {
        std::vector<std::string> out;
        for (const auto &r : posts_->rows()) {
            object *b = nullptr;
            // The question mark stays for a row that was posted without an object, or by an object
            // with no "#B" entry leading to its box.
            std::string who = "?";
            if (r.obj && object_obex_lookup(r.obj, gensym("#B"), &b) == 0 && b)
                who = text_of(reinterpret_cast<_jbox *>(b));
            out.push_back(who + ": " + r.text);
        }
        return out;
    }
    // The text is obtained by letting the box save itself into a scratch dictionary and reading
    // the "text" entry back. It is copied into a std::string before the dictionary goes, and a box
    // that saves no text gives an empty string.
    static std::string text_of(_jbox *b)
    {
        _dictionary *d = dictionary_new();
        jbox_appendtodictionary(b, reinterpret_cast<object *>(d));
        const char *t = nullptr;
        std::string out = dictionary_getstring(d, gensym("text"), &t) == 0 && t ? t : "";
        object_free(d);
        return out;
    }
    // Sends an int into inlet n of the box the way a cord does.
    static void send_int(_jbox *b, long n, long v)
    {
        atom a;
        atom_setlong(&a, v);
        // The target is the inlet object and not the box, so the receiver can tell which inlet was
        // used. Sending to the box itself would lose the number n.
        typedmess(static_cast<object *>(jbox_getinlet(b, n)), gensym("int"), 1, &a);
    }

    std::string folder_;
    pathid path_ = 0;
};

// Checks the path of a message in both directions through the holding box: in by an inlet to the
// inlet box inside, and out from the outlet box to the cords of the outer patcher.
TEST_F(InoutTest, ASubpatcherGetsTheInletsAndOutletsOfItsBoxesAndPassesMessages)
{
    const auto [top, holder, sub] = load_fixture("inout.kivpat");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(jbox_numinlets(holder), 2);
    EXPECT_EQ(jbox_numoutlets(holder), 1);
    EXPECT_EQ(jpatcher_getlinecount(top), 3) << "every cord of the outer patcher was made";
    auto *a = reinterpret_cast<_jinlet *>(box(sub, "obj-1"));
    auto *b = reinterpret_cast<_jinlet *>(box(sub, "obj-2"));
    auto *o = reinterpret_cast<_joutlet *>(box(sub, "obj-3"));
    // The index a box reports counts from 1, whereas jbox_getinlet and the cords count from 0. The
    // inlet box with index 2 is therefore the holder's inlet 1.
    EXPECT_EQ(jinlet_getindex(a), 1);
    EXPECT_EQ(jinlet_getindex(b), 2);
    EXPECT_EQ(joutlet_getindex(o), 1);
    char label[8];
    jinlet_label(b, label, sizeof label);
    EXPECT_STREQ(label, "2");

    posts_->clear();
    // The 5 enters inlet A, runs straight to the outlet box and comes out at "print out". The 7
    // enters inlet B and stays inside, at "print inside".
    send_int(holder, 0, 5);
    send_int(holder, 1, 7);
    EXPECT_EQ(printed(), (std::vector<std::string>{"print out: 5", "print inside: 7"}));
    // Through the cords of the outer patcher: "t i i" fires right to left.
    posts_->clear();
    atom v;
    atom_setlong(&v, 3);
    // The int goes directly to the object in the "t i i" box. Its outlet 1 fires first, through
    // inlet B to "print inside", then outlet 0 through inlet A to "print out", so the rows come in
    // the opposite order to the two direct sends above.
    typedmess(box(top, "obj-10")->b_firstin, gensym("int"), 1, &v);
    EXPECT_EQ(printed(), (std::vector<std::string>{"print inside: 3", "print out: 3"}));

    // Saved and loaded back, the comment and the number come with it.
    _dictionary *d = dictionary_new();
    jbox_appendtodictionary(&a->j_box, reinterpret_cast<object *>(d));
    symbol *comment = nullptr;
    atom_long index = 0;
    EXPECT_EQ(dictionary_getsym(d, gensym("comment"), &comment), 0);
    EXPECT_EQ(comment, gensym("left in"));
    EXPECT_EQ(dictionary_getlong(d, gensym("index"), &index), 0);
    EXPECT_EQ(index, 1);
    object_free(d);
    char assist[512];
    // With a comment set, the assist text is that comment between double quotes. Without one the
    // box gives a fixed sentence, which the top-level test below checks.
    jinlet_assist(a, nullptr, 1, 0, assist);
    EXPECT_STREQ(assist, "\"left in\"");
}

TEST_F(InoutTest, MovingAnInletBoxLeftOfTheOtherSwapsTheInletsAndTheirCords)
{
    const auto [top, holder, sub] = load_fixture("move.kivpat");
    ASSERT_NE(sub, nullptr);
    auto *a = reinterpret_cast<_jinlet *>(box(sub, "obj-1"));
    auto *b = reinterpret_cast<_jinlet *>(box(sub, "obj-2"));
    // Both cords are fetched before the move, by the inlets they have now. The same two objects
    // are examined afterwards, which shows that the cords are renumbered and not deleted and made
    // again.
    _jpatchline *to_a = jpatcher_getpatchline(top, box(top, "obj-10"), 0, holder, 0);
    _jpatchline *to_b = jpatcher_getpatchline(top, box(top, "obj-10"), 1, holder, 1);
    ASSERT_NE(to_a, nullptr);
    ASSERT_NE(to_b, nullptr);

    // Box B goes from x 150 to x 10 and so passes box A at 50. The position alone reorders the
    // inlets; nothing else tells the holding box.
    jbox_setrect(&b->j_box, gensym("patching_rect"), 10, 10, 30, 30);
    EXPECT_EQ(jbox_getinlet(holder, 0), b->j_inlet);
    EXPECT_EQ(jbox_getinlet(holder, 1), a->j_inlet);
    EXPECT_EQ(jinlet_getindex(b), 1);
    EXPECT_EQ(jinlet_getindex(a), 2);
    // Painting keeps the number the box shows (nothing is drawn without a
    // context).
    object_method(&a->j_box.b_ob, gensym("paint"), &a->j_box.b_ob);
    EXPECT_EQ(a->j_index, 2);
    // The cord follows its inlet box: the one into B was at inlet 1 and is now at 0, and the one
    // into A went from 0 to 1.
    EXPECT_EQ(to_b->l_inletnum, 0);
    EXPECT_EQ(to_a->l_inletnum, 1);
    // Messages still reach the box they were sent to inside.
    posts_->clear();
    // Inlet 0 now belongs to B, so the int arrives at "print inside". Before the move the same
    // send would have come out at "print out".
    send_int(holder, 0, 1);
    EXPECT_EQ(printed(), std::vector<std::string>{"print inside: 1"});
}

TEST_F(InoutTest, DeletingAnInletBoxTakesItsCordsAndShiftsTheLaterInlets)
{
    const auto [top, holder, sub] = load_fixture("delete.kivpat");
    ASSERT_NE(sub, nullptr);
    auto *b = reinterpret_cast<_jinlet *>(box(sub, "obj-2"));
    _jpatchline *to_b = jpatcher_getpatchline(top, box(top, "obj-10"), 1, holder, 1);
    ASSERT_NE(to_b, nullptr);

    // Deleting box A takes the cord from the first outlet of "t i i" with it, so the count falls
    // from 3 to 2. The cord into B survives and its inlet number drops from 1 to 0.
    object_method(sub, gensym("deleteobj"), sub, box(sub, "obj-1"));
    EXPECT_EQ(jbox_numinlets(holder), 1);
    EXPECT_EQ(jbox_getinlet(holder, 0), b->j_inlet);
    EXPECT_EQ(jinlet_getindex(b), 1);
    EXPECT_EQ(jpatcher_getlinecount(top), 2) << "the cord into the deleted inlet went";
    EXPECT_EQ(to_b->l_inletnum, 0);
    posts_->clear();
    send_int(holder, 0, 9);
    EXPECT_EQ(printed(), std::vector<std::string>{"print inside: 9"});

    // The outlet box too: the holding box loses its outlet and the cord.
    object_method(sub, gensym("deleteobj"), sub, box(sub, "obj-3"));
    EXPECT_EQ(jbox_numoutlets(holder), 0);
    // The cord that remains is the one from "t i i" into inlet B, as the cord to "print out" went
    // with the outlet.
    EXPECT_EQ(jpatcher_getlinecount(top), 1);
}

TEST_F(InoutTest, DoubleClickingAnInletBoxShowsTheParentPatcher)
{
    // The test's view classes have to be registered before the double-click, since the check is
    // made on the recording view that opens for the parent.
    kivtest::register_patcher_test_views();
    const auto [top, holder, sub] = load_fixture("parent.kivpat");
    ASSERT_NE(sub, nullptr);
    g_dont_show_subpatchers = 0;
    // The parent has no view at this point, so the single view found after the double-click must
    // have been opened by it.
    EXPECT_EQ(kivtest::views_of(top).size(), 0u);
    object_method(box(sub, "obj-2"), gensym("dblclick"));
    ASSERT_EQ(kivtest::views_of(top).size(), 1u) << "the parent was shown";
    const auto rows = kivtest::recorded_selectors(
        reinterpret_cast<kivtest::RecordingView *>(kivtest::views_of(top)[0]));
    EXPECT_NE(std::find(rows.begin(), rows.end(), "tinge"), rows.end())
        << "the holding box is highlighted";
    // At top level there is no parent: nothing happens.
    _jbox *lone = make(R"({"kivclass": "outlet", "patching_rect": [10, 10, 30, 30]})", nullptr,
                       "outlet");
    object_method(lone, gensym("mousedoubleclick"));
    EXPECT_EQ(kivtest::views_of(patcher_).size(), 0u);
}

TEST_F(InoutTest, AtTopLevelTheBoxesReadZeroAndShowTheirLetter)
{
    _jbox *in = make(R"({"kivclass": "inlet", "patching_rect": [10, 10, 30, 30]})", nullptr,
                     "inlet");
    _jbox *out = make(R"({"kivclass": "outlet", "patching_rect": [10, 50, 30, 30]})", nullptr,
                      "outlet");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    // The label and assist texts are held as strings because the two char buffers are used twice.
    // Pointers into them would show the outlet's texts in the inlet's case.
    struct Case {
        const char *what;
        long index;
        std::string label, assist;
    };
    char label[8], assist[512];
    auto *i = reinterpret_cast<_jinlet *>(in);
    auto *o = reinterpret_cast<_joutlet *>(out);
    jinlet_label(i, label, sizeof label);
    jinlet_assist(i, nullptr, 0, 0, assist);
    const Case inlet_case{"inlet", jinlet_getindex(i), label, assist};
    joutlet_label(o, label, sizeof label);
    joutlet_assist(o, nullptr, 0, 0, assist);
    const Case outlet_case{"outlet", joutlet_getindex(o), label, assist};
    EXPECT_EQ(inlet_case.index, 0);
    EXPECT_EQ(inlet_case.label, "i");
    EXPECT_EQ(inlet_case.assist, "Outputs Incoming Messages to Patcher");
    EXPECT_EQ(outlet_case.index, 0);
    EXPECT_EQ(outlet_case.label, "o");
    EXPECT_EQ(outlet_case.assist, "Sends Messages Out Patcher's Outlet");
    // The message answers with the index itself in place of a pointer, so the 0 of a top-level box
    // arrives as null.
    EXPECT_EQ(object_method(in, gensym("getindex")), nullptr);
    // The box's own lets: an inlet box has one outlet and no inlet, an
    // outlet box one inlet and no outlet.
    EXPECT_EQ(jbox_numinlets(in), 0);
    EXPECT_EQ(jbox_numoutlets(in), 1);
    EXPECT_EQ(jbox_numinlets(out), 1);
    EXPECT_EQ(jbox_numoutlets(out), 0);
    // A box without a dictionary is not made.
    EXPECT_EQ(jinlet_new(gensym("inlet"), 0, nullptr), nullptr);
    _jboxdrawparams p{};
    // The border starts at 1 so that the 0 read afterwards proves the method wrote it.
    p.d_borderthickness = 1;
    object_method(in, gensym("getdrawparams"), nullptr, &p);
    EXPECT_EQ(p.d_cornersize, 16);
    EXPECT_EQ(p.d_borderthickness, 0);
}

TEST_F(InoutTest, APendingComletWaitsForTheNextInletOrOutletLine)
{
    ASSERT_EQ(jpatchline_initclass(), 0);
    // The text is taken by value because binbuf_text wants a pointer to a char pointer it can
    // move, which the string's own writable buffer provides. A failed ASSERT in here leaves the
    // lambda but not the test, so the box count below is what stops the test.
    auto paste = [this](std::string text) {
        binbuf *b = binbuf_new();
        char *t = text.data();
        ASSERT_EQ(binbuf_text(b, &t, long(text.size())), 0);
        jpatcher_pastefrombinbuf(patcher_, b, 0);
        object_free(b);
    };
    // The "comlet" line makes no box; it leaves a comment pending. The "newex" line does not use
    // it up, the "inlet" line takes it, and the "outlet" line finds nothing left.
    paste("#N comlet first words;\r"
          "#P newex 10 10 60 196617 print x;\r"
          "#P inlet 20 30 15;\r"
          "#P outlet 40 60 15;\r");
    ASSERT_EQ(jpatcher_getboxcount(patcher_), 3);
    // Counting starts at the box made last: 0 is the outlet, 1 the inlet and 2 the "print x" box.
    auto *out = reinterpret_cast<_joutlet *>(jpatcher_getnthobject(patcher_, 0));
    auto *in = reinterpret_cast<_jinlet *>(jpatcher_getnthobject(patcher_, 1));
    ASSERT_EQ(object_classname(&in->j_box.b_ob), gensym("inlet"));
    EXPECT_STREQ(object_attr_getsym(&in->j_box.b_ob, gensym("comment"))->name, "first words");
    EXPECT_EQ(in->j_box.b_patching_rect.x, 20);
    EXPECT_EQ(in->j_box.b_patching_rect.y, 30);
    EXPECT_EQ(in->j_box.b_patching_rect.width, 15);
    EXPECT_EQ(in->j_box.b_patching_rect.height, 15);
    // Taken by the first line that could: the next box has none.
    EXPECT_EQ(object_attr_getsym(&out->j_box.b_ob, gensym("comment")), gensym(""));
    char assist[512];
    joutlet_assist(out, nullptr, 0, 0, assist);
    EXPECT_STREQ(assist, "Sends Messages Out Patcher's Outlet");
    // The symbol points at the variable that holds the pending comment. It must be null again once
    // an inlet or outlet has taken it, or a later paste would pick up an old comment.
    EXPECT_EQ(*static_cast<binbuf **>(gensym("g_inout_binlet")->thing), nullptr);
}

TEST_F(InoutTest, FreebangBangsOnceWhenItsPatcherIsFreed)
{
    // In a subpatcher: the inner freebang runs before the outer one.
    const std::string inner = patcher_body(
        {newobj_json("obj-1", "freebang", 10, 10), newobj_json("obj-2", "print inner", 10, 60)},
        {line_json("obj-1", 0, "obj-2", 0)});
    const std::string json = R"({"patcher": )" +
                             patcher_body({newobj_json("obj-1", "freebang", 10, 10),
                                           newobj_json("obj-2", "print outer", 10, 60),
                                           newobj_json("obj-3", "p inner", 200, 10,
                                                       R"(, "patcher": )" + inner)},
                                          {line_json("obj-1", 0, "obj-2", 0)}) +
                             "}";
    std::ofstream(folder_ + "/free.kivpat", std::ios::binary) << json;
    // Loaded directly and not through load(), which hands the patcher to keep(), because this test
    // frees it itself.
    object *p = fileload("free.kivpat", path_);
    ASSERT_NE(p, nullptr);
    // Cleared after loading, so that the rows counted below come from the free alone.
    posts_->clear();
    object_free(p);
    EXPECT_EQ(posts_->texts(), (std::vector<std::string>{"bang", "bang"}));
    // Which comes first, read before the boxes are gone; freeing later
    // does not bang again.
    p = fileload("free.kivpat", path_);
    ASSERT_NE(p, nullptr);
    posts_->clear();
    // The first call bangs the inner patcher's freebang and then the outer one. The second call,
    // and the real free further down, must add nothing, so each object bangs once however often it
    // is asked.
    jpatcher_freebang(reinterpret_cast<_jpatcher *>(p));
    jpatcher_freebang(reinterpret_cast<_jpatcher *>(p));
    EXPECT_EQ(printed(), (std::vector<std::string>{"print inner: bang", "print outer: bang"}));
    posts_->clear();
    object_free(p);
    EXPECT_EQ(posts_->texts(), std::vector<std::string>{});
    char assist[512] = "";
    auto *fb = static_cast<object *>(object_new_typed(gensym("box"), gensym("freebang"), 0, nullptr));
    ASSERT_NE(fb, nullptr);
    object_method(fb, gensym("assist"), nullptr, reinterpret_cast<void *>(2),
                  reinterpret_cast<void *>(0), assist);
    EXPECT_STREQ(assist, " Sends bang When Patcher Is Freed");
    object_free(fb);
}

// ---------------------------------------------------------------- bpatcher

// "bpfoo": one inlet box into "print bpfoo", one outlet box fed by nothing.
std::string foo_json(const std::string &print = "print bpfoo")
{
    // One inlet and one outlet, numbers that the tests use to recognise this patcher. The print
    // text is a parameter so that two files of the same shape can be told apart.
    return R"({"patcher": )" +
           patcher_body({box_json("obj-1", "inlet", 10, 10), newobj_json("obj-2", print, 10, 60),
                         box_json("obj-3", "outlet", 10, 120)},
                        {line_json("obj-1", 0, "obj-2", 0)}) +
           "}";
}

// Adds the files that bpatchers load by name and puts their folder on the search path. The inlet
// counts differ on purpose: one for "bpfoo", two for "bptwo" and for the inner patcher of
// "bpholder", so a count shows which contents a box has.
class BpatcherTest : public InoutTest {
protected:
    void write_files() override
    {
        write("bpfoo.kivpat", foo_json());
        write("bptwo.kivpat",
              R"({"patcher": )" +
                  patcher_body({box_json("obj-1", "inlet", 10, 10), box_json("obj-2", "inlet", 60, 10)},
                               {}) +
                  "}");
        // Two files with the same stem: the text file begins like an older patcher, and the
        // ".kivpat" next to it is the one expected to load when "bpsib.txt" is asked for.
        write("bpsib.txt", "#N vpatcher 10 10 200 200;\n");
        write("bpsib.kivpat", foo_json("print sibling"));
        // Has no ".kivpat" beside it and holds no patcher, so loading it by name has to fail with
        // an error.
        write("bpnotpatch.txt", "just some words\n");
        // The class kivtest_boxkiller exists only after register_boxkiller() has run, so a test
        // that loads this file calls that first.
        write("bpkill.kivpat", R"({"patcher": )" +
                                   patcher_body({newobj_json("obj-1", "kivtest_boxkiller", 10, 10),
                                                 box_json("obj-2", "inlet", 60, 10)},
                                                {}) +
                                   "}");
        // A patcher whose first embedded bpatcher shows two inlets.
        const std::string inner =
            patcher_body({box_json("obj-1", "inlet", 10, 10), box_json("obj-2", "inlet", 50, 10)}, {});
        // The bpatcher is the second box in the list, behind an ordinary object box, so extraction
        // has to look past boxes of other classes. Its size of 200 by 90 is what the extraction
        // test expects to find on the box showing it.
        write("bpholder.kivpat",
              R"({"patcher": )" +
                  patcher_body({newobj_json("obj-1", "print x", 10, 10),
                                R"({"box": {"id": "obj-2", "kivclass": "bpatcher", "embed": 1,
                                    "patching_rect": [5.0, 5.0, 200.0, 90.0], "patcher": )" +
                                    inner + "}}"},
                               {}) +
                  "}");
    }
    void SetUp() override
    {
        InoutTest::SetUp();
        path_addpath(path_, 0, 0);
    }
    void TearDown() override
    {
        // An embedded bpatcher leaves itself bound to this symbol. Clearing it before the base
        // class tears down keeps a box of this test from being reachable in the next one.
        gensym("#BP")->thing = nullptr;
        InoutTest::TearDown();
        path_removepath(path_);
    }
    // The folder argument is appended directly to folder_, so it needs a leading slash. Writing a
    // name that exists replaces the whole file, which the reload test uses to change "bpfoo" on
    // disk.
    void write(const std::string &name, const std::string &text, const std::string &folder = "")
    {
        std::ofstream(folder_ + folder + "/" + name, std::ios::binary) << text;
    }
    // The attributes are given without a leading comma, unlike the extra text of box_json, because
    // the comma is added here. An empty string makes a box with no name and no patcher, at (10,
    // 10) and 128 by 128.
    _jbpatcher *bpatcher(const std::string &attrs)
    {
        const std::string json = R"({"kivclass": "bpatcher", "patching_rect": [10, 10, 128, 128])" +
                                 (attrs.empty() ? "" : ", " + attrs) + "}";
        return reinterpret_cast<_jbpatcher *>(make(json.c_str(), nullptr, "bpatcher"));
    }
    // Keeps the rows of kind 1 and 2, which covers both the loading errors and the search path
    // warning the tests look for. Rows of other kinds are passed over.
    std::vector<std::string> errors()
    {
        std::vector<std::string> out;
        for (const auto &r : posts_->rows())
            if (r.kind == 1 || r.kind == 2)
                out.push_back(r.text);
        return out;
    }
    static std::string name_of(_jbpatcher *x) { return x->j_name->name; }
};

TEST_F(BpatcherTest, NamesAreFoundThroughThePatcherTypesOrGiveAnError)
{
    // Each row pairs the name asked for with the name the box should hold afterwards. When loading
    // succeeds that is the file really found; when it fails the name stays as it was typed.
    struct Case {
        const char *name, *resolved;
        bool shown;
        std::vector<std::string> errors;
    } cases[] = {
        {"bpfoo", "bpfoo.kivpat", true, {}},
        {"bpfoo.kivpat", "bpfoo.kivpat", true, {}},
        {"bpfoo.txt", "bpfoo.kivpat", true, {}},   // looked up again without the suffix
        {"bpsib.txt", "bpsib.kivpat", true, {}},   // a text file's ".kivpat" sibling
        {"bpmissing", "bpmissing", false, {"bpatcher: error loading patcher bpmissing"}},
        {"bpnotpatch.txt", "bpnotpatch.txt", false,
         {"bpatcher: error loading patcher bpnotpatch.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        posts_->clear();
        _jbpatcher *x = bpatcher(std::string(R"("name": ")") + c.name + "\"");
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(name_of(x), c.resolved);
        EXPECT_EQ(x->j_haspatcher != 0, c.shown);
        // A box that shows nothing is marked bogus and has neither inlets nor outlets. One that
        // shows "bpfoo" or "bpsib" takes over the single inlet and outlet of that file.
        EXPECT_EQ(x->j_box.b_bogus != 0, !c.shown);
        EXPECT_EQ(jbox_numinlets(&x->j_box), c.shown ? 1 : 0);
        EXPECT_EQ(jbox_numoutlets(&x->j_box), c.shown ? 1 : 0);
        EXPECT_EQ(errors(), c.errors);
        EXPECT_EQ(x->j_fromfile, c.shown ? 1 : 0);
        object_free(x);
    }
}

TEST_F(BpatcherTest, TypedIntoAnObjectBoxTheWordAfterTheClassIsTheName)
{
    const char *json = R"({"kivclass": "newobj", "patching_rect": [10.0, 20.0, 60.0, 22.0],
                           "text": "bpatcher  bpfoo 1 2"})";
    _jbox *b = make(json, nullptr, "newobj");
    ASSERT_NE(b, nullptr);
    // The box is asked for as "newobj" and comes back as a bpatcher, because the first word of its
    // text names the class. The double space in the text must not produce an empty name.
    ASSERT_EQ(object_classname(&b->b_ob), gensym("bpatcher"));
    auto *x = reinterpret_cast<_jbpatcher *>(b);
    EXPECT_EQ(name_of(x), "bpfoo.kivpat");
    EXPECT_TRUE(jbpatcher_args(x).empty()) << "the numbers are not arguments";
    EXPECT_EQ(x->j_haspatcher, 1);
}

TEST_F(BpatcherTest, AnEmbeddedPatcherWinsOverTheNameAndSavesAndLoadsBack)
{
    const std::string inner =
        patcher_body({box_json("obj-1", "inlet", 10, 10), box_json("obj-2", "inlet", 50, 10),
                      box_json("obj-3", "inlet", 90, 10)},
                     {});
    // The box has both a name and contents. "bpfoo" would give one inlet and the embedded patcher
    // gives three, so the count shows which source won.
    _jbpatcher *x = bpatcher(R"("name": "bpfoo", "embed": 1, "patcher": )" + inner);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(jbox_numinlets(&x->j_box), 3) << "the embedded contents, not bpfoo's";
    EXPECT_EQ(x->j_fromfile, 0);
    EXPECT_EQ(gensym("#BP")->thing, x);
    _dictionary *d = save(&x->j_box);
    object *sub = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("patcher"), &sub), 0);
    // Back from what was saved.
    dictionary_appendobject_flags(d, gensym("#P"), &patcher_->p_ob, DICTIONARY_ENTRY_NOFREE);
    atom a;
    // The constructor takes the whole dictionary as its one argument, wrapped in an atom.
    atom_setobj(&a, d);
    auto *again = static_cast<_jbpatcher *>(
        object_new_typed(gensym("box"), gensym("bpatcher"), 1, &a));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(jbox_numinlets(&again->j_box), 3);
    EXPECT_EQ(again->j_embed, 1);
    object_free(again);
    // A box that is not embedded saves no patcher.
    _jbpatcher *plain = bpatcher(R"("name": "bpfoo")");
    EXPECT_NE(dictionary_getdictionary(save(&plain->j_box), gensym("patcher"), &sub), 0);
    // Bad dictionaries are refused; something not a patcher empties the box.
    atom n;
    atom_setlong(&n, 3);
    // A number where a dictionary is expected returns an error, and the patcher already shown
    // stays in place.
    EXPECT_NE(object_attr_setvalueof(&plain->j_box.b_ob, gensym("patcherdictionary"), 1, &n), 0);
    EXPECT_EQ(plain->j_haspatcher, 1);
    posts_->clear();
    _dictionary *junk = dictionary_new();
    // The wrong kind of object is handled differently from the bad value above: the box drops the
    // patcher it had and becomes bogus. The refused object still belongs to the caller, who frees
    // it below.
    jbpatcher_setpatcher(plain, reinterpret_cast<object *>(junk));
    EXPECT_EQ(plain->j_haspatcher, 0);
    EXPECT_EQ(plain->j_box.b_bogus, 1);
    EXPECT_EQ(errors(), std::vector<std::string>{"what was loaded is not a patcher!"});
    object_free(junk);
}

TEST_F(BpatcherTest, EmbedOnGivesAnEmptyPatcherAndEmbedOffReloadsWithUndo)
{
    _jbpatcher *empty = bpatcher("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->j_haspatcher, 0);
    // With no name and no contents there is nothing to embed, so the box makes a new patcher with
    // no boxes in it.
    object_attr_setlong(&empty->j_box.b_ob, gensym("embed"), 1);
    EXPECT_EQ(empty->j_haspatcher, 1);
    EXPECT_EQ(jpatcher_getboxcount(reinterpret_cast<_jpatcher *>(empty->j_patcher)), 0);

    // Embedded contents of three inlets, then embed off inside an undoable
    // step: foo (one inlet) is loaded, undo brings the three back.
    const std::string inner =
        patcher_body({box_json("obj-1", "inlet", 10, 10), box_json("obj-2", "inlet", 50, 10),
                      box_json("obj-3", "inlet", 90, 10)},
                     {});
    _jbpatcher *x = bpatcher(R"("name": "bpfoo", "embed": 1, "patcher": )" + inner);
    _jpatchercontroller *ctrl = jpatcher_getcontroller(patcher_);
    ASSERT_NE(ctrl, nullptr);
    // The attribute must change inside an open transaction, since
    // jpatchercontroller_currentcommand is asked for the command that gathers the steps to undo.
    ASSERT_EQ(jpatchercontroller_begintransaction(ctrl, "embed"), 0);
    // What the controller's attribute change records for itself.
    atom on, off;
    atom_setlong(&on, 1);
    atom_setlong(&off, 0);
    // The attribute is set directly below and not through the controller, so its two values are
    // recorded by hand: 0 to do, 1 to undo. These carry no contents, so the three inlets can
    // return only if the box records its old patcher itself while "embed" is being set.
    undoable_command *cmd = jpatchercontroller_currentcommand(ctrl);
    undoable_command_add_do_invocation(cmd, invocation_new(&x->j_box.b_ob, gensym("embed"), 1, &off),
                                       nullptr, nullptr);
    undoable_command_add_undo_invocation(
        cmd, invocation_new(&x->j_box.b_ob, gensym("embed"), 1, &on), nullptr, nullptr);
    object_attr_setlong(&x->j_box.b_ob, gensym("embed"), 0);
    ASSERT_EQ(jpatchercontroller_endtransaction(ctrl), 0);
    EXPECT_EQ(jbox_numinlets(&x->j_box), 1) << "bpfoo loaded by name";
    EXPECT_EQ(x->j_fromfile, 1);
    // Undo must bring back both the flag and the patcher. Setting the flag alone would leave
    // "bpfoo" and its one inlet in the box.
    ASSERT_EQ(undomanager_undo(ctrl->c_manager), 0);
    EXPECT_EQ(jbox_numinlets(&x->j_box), 3) << "the embedded contents are back";
    EXPECT_EQ(x->j_embed, 1);
}

TEST_F(BpatcherTest, ChangingArgsReloadsKeepingTheCordsThatStillFit)
{
    const std::string json =
        R"({"patcher": )" +
        patcher_body({newobj_json("obj-1", "t i i", 10, 10),
                      box_json("obj-2", "bpatcher", 10, 60, R"(, "name": "bpfoo", "args": [1])"),
                      newobj_json("obj-3", "print out", 10, 300)},
                     {line_json("obj-1", 0, "obj-2", 0), line_json("obj-2", 0, "obj-3", 0)}) +
        "}";
    _jpatcher *top = load("withcords.kivpat", json);
    ASSERT_NE(top, nullptr);
    auto *x = reinterpret_cast<_jbpatcher *>(box(top, "obj-2"));
    ASSERT_EQ(jpatcher_getlinecount(top), 2);
    // Kept to compare addresses only. After a reload the old patcher may be gone, so this pointer
    // is never followed.
    object *before = x->j_patcher;
    atom a[2];
    atom_setlong(a, 5);
    atom_setlong(a + 1, 6);
    object_attr_setvalueof(&x->j_box.b_ob, gensym("args"), 2, a);
    EXPECT_NE(x->j_patcher, before) << "reloaded";
    EXPECT_EQ(jbpatcher_args(x).size(), 2u);
    EXPECT_EQ(jpatcher_getlinecount(top), 2) << "both cords fit the new patcher";
    posts_->clear();
    send_int(&x->j_box, 0, 4);
    EXPECT_EQ(printed(), std::vector<std::string>{"print bpfoo: 4"});
    // To "bptwo", which has no outlet: the cord from the box goes.
    object_attr_setsym(&x->j_box.b_ob, gensym("name"), gensym("bptwo"));
    EXPECT_EQ(jbox_numinlets(&x->j_box), 2);
    EXPECT_EQ(jpatcher_getlinecount(top), 1);
    // Embedded, args wait for the next load, which the patcher's
    // obtrusive error says.
    object_attr_setlong(&x->j_box.b_ob, gensym("embed"), 1);
    before = x->j_patcher;
    // The hook is a plain function pointer, so the lambda set below cannot capture a local
    // variable. A static one can be used without capture, but it outlives the test, hence the
    // clear that follows.
    static std::vector<std::string> obtrusive;
    obtrusive.clear();
    g_kiv_hooks.jpatcher_error_obtrusive = [](object *, object *, const char *text) {
        obtrusive.push_back(text);
    };
    // The box is embedded now, so reloading would throw its contents away. The new args are taken,
    // the patcher stays the same object, and the user is told when they will count.
    object_attr_setvalueof(&x->j_box.b_ob, gensym("args"), 1, a);
    EXPECT_EQ(x->j_patcher, before);
    EXPECT_EQ(obtrusive, std::vector<std::string>{"args will be updated when patcher is reloaded"});
}

TEST_F(BpatcherTest, AFileOutsideTheSearchPathWarnsAndStillShows)
{
    // A folder beside the test's own and not on the search path, so the file can be reached just
    // by its full path. The patcher is shown all the same, with exactly one message about where it
    // came from.
    const std::string outside = kivtest::sandbox() + "/inout-outside";
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/far.kivpat", std::ios::binary) << foo_json();
    posts_->clear();
    _jbpatcher *x = bpatcher(R"("name": ")" + outside + "/far.kivpat\"");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->j_haspatcher, 1);
    const auto e = errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].find(": patcher is not in the search path"), std::string::npos) << e[0];
}

TEST_F(BpatcherTest, OlderTextLinesBecomeEntriesAndPopRestoresTheBinding)
{
    // In the first row the numbers before the name become the rectangle and the offset, and the
    // last two become args [1, 2]. The 2 right after the name is not an argument. The second row
    // is too short: it answers -1 and must leave the dictionary empty.
    struct Case {
        std::vector<std::string> atoms;
        long answer;
        std::string json;
    } cases[] = {
        {{"10", "10", "100", "60", "0", "0", "foo", "2", "1", "2"},
         0,
         R"({"patching_rect": [10.0, 10.0, 100.0, 60.0], "offset": [0.0, 0.0], "name": "foo", )"
         R"("border": 0, "embed": 1, "noscroll": 0, "args": [1, 2]})"},
        {{"1", "2", "3", "4", "5"}, -1, "{}"},
    };
    for (const Case &c : cases) {
        std::vector<atom> av;
        for (const auto &t : c.atoms) {
            atom a;
            // A leading digit makes a number and anything else a symbol, which suits these rows; a
            // negative number would end up as a symbol.
            if (std::isdigit(static_cast<unsigned char>(t[0])))
                atom_setlong(&a, std::stol(t));
            else
                atom_setsym(&a, gensym(t.c_str()));
            av.push_back(a);
        }
        _dictionary *d = dictionary_new();
        EXPECT_EQ(jbpatcher_stdargs(d, gensym("bpatcher"), long(av.size()), av.data()), c.answer);
        _dictionary *want = btest::parse(c.json.c_str());
        EXPECT_EQ(btest::to_json(d), btest::to_json(want));
        object_free(want);
        object_free(d);
    }

    // An embedded box binds "#BP"; "pop" takes the newest patcher and puts
    // the binding back.
    _jbpatcher *first = bpatcher(R"("embed": 1)");
    _jbpatcher *second = bpatcher(R"("embed": 1)");
    EXPECT_EQ(gensym("#BP")->thing, second);
    _jpatcher *newest = btest::new_patcher();
    // "pop" looks here for the patcher to take, so the global is set just for the call and cleared
    // again straight after.
    g_kiv_newest = &newest->p_ob;
    object_method(second, gensym("pop"), reinterpret_cast<void *>(0));
    g_kiv_newest = nullptr;
    EXPECT_EQ(second->j_patcher, &newest->p_ob);
    // The second box had replaced the first in the binding, so giving it up brings the first one
    // back. The bindings behave like a stack, each box remembering the one before it.
    EXPECT_EQ(gensym("#BP")->thing, first);

    // Freed while bound, and then the one bound before: nothing freed is
    // left reachable.
    _jbpatcher *third = bpatcher(R"("embed": 1)");
    EXPECT_EQ(gensym("#BP")->thing, third);
    object_free(third);
    EXPECT_EQ(gensym("#BP")->thing, first);
    object_free(first);
    EXPECT_EQ(gensym("#BP")->thing, nullptr);
    _jbpatcher *fourth = bpatcher(R"("embed": 1)");
    _jbpatcher *fifth = bpatcher(R"("embed": 1)");
    // The fourth box goes while the fifth is bound and remembers it. When the fifth is freed it
    // must not restore the fourth, which no longer exists, so the binding ends as null.
    object_free(fourth);
    object_free(fifth);
    EXPECT_EQ(gensym("#BP")->thing, nullptr) << "the holder before it is gone too";
}

TEST_F(BpatcherTest, ExtractionShowsTheFirstEmbeddedBpatcherOrTheFileUnchanged)
{
    _jbpatcher *x = bpatcher(R"("name": "bpholder", "extract": 1)");
    ASSERT_NE(x, nullptr);
    // The file's own patcher has no inlet boxes; the two inlets come from the patcher inside its
    // bpatcher. The file's patcher is kept in j_outer, and the box takes the inner box's size of
    // 200 by 90 but not its position.
    EXPECT_EQ(jbox_numinlets(&x->j_box), 2) << "the inner patcher is shown";
    EXPECT_NE(x->j_outer, nullptr);
    EXPECT_EQ(x->j_box.b_patching_rect.width, 200);
    EXPECT_EQ(x->j_box.b_patching_rect.height, 90);
    EXPECT_EQ(x->j_box.b_patching_rect.x, 10) << "its own position";
    // "bpfoo" contains no bpatcher, so there is nothing to extract: the whole file is shown and
    // j_outer stays null.
    _jbpatcher *plain = bpatcher(R"("name": "bpfoo", "extract": 1)");
    EXPECT_EQ(plain->j_outer, nullptr);
    EXPECT_EQ(jbox_numinlets(&plain->j_box), 1);
    // The context menu of an empty box has no items; a shown one has two.
    _jbpatcher *empty = bpatcher("");
    long count = 0;
    symbol *labels[2] = {};
    // The count works both ways. At 0 the call asks for the labels and sets the count to their
    // number; at another value, as in the next test, it carries out the item with that number,
    // counting from 1.
    jbpatcher_contextmenu(empty, &count, labels);
    EXPECT_EQ(count, 0);
    jbpatcher_contextmenu(plain, &count, labels);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(labels[0]->name, "Open Original bpfoo.kivpat");
    EXPECT_STREQ(labels[1]->name, "New View of bpfoo.kivpat");
}

TEST_F(BpatcherTest, NewViewsOpenWindowViewsAndTheViewSettingsFollowTheBox)
{
    kivtest::register_patcher_test_views();
    _jbpatcher *x = bpatcher(R"("name": "bpfoo")");
    ASSERT_NE(x, nullptr);
    auto *shown = reinterpret_cast<_jpatcher *>(x->j_patcher);
    // Loading a patcher into the box opens no window, so the counts below start from zero:
    // "editobject" opens the first, the direct call the second and the box's own menu the third.
    EXPECT_EQ(kivtest::views_of(shown).size(), 0u);
    // "editobject" (double-click, the context menu's "New View") opens a
    // window view each time.
    object_method(x, gensym("editobject"));
    long choice = 2;
    jbpatcher_contextmenu(x, &choice, nullptr);
    const auto views = kivtest::views_of(shown);
    EXPECT_EQ(views.size(), 2u);
    // The same choice through the box's own context menu.
    auto menu = std::make_unique<t_jbox_contextmenu>();
    ASSERT_EQ(jbox_contextmenu_build(&x->j_box, menu.get()), 2);
    EXPECT_STREQ(menu->items[1]->name, "New View of bpfoo.kivpat");
    // Choices count from 1 and the items array from 0, so choice 2 is the entry read from items[1]
    // above.
    jbox_contextmenu_choose(&x->j_box, menu.get(), 2);
    EXPECT_EQ(kivtest::views_of(shown).size(), 3u);
    // The view is always shown in a bpatcher, and "viewvisibility" is
    // hidden; the background colour counts only in background mode 2.
    EXPECT_EQ(object_attr_getlong(&x->j_box.b_ob, gensym("viewvisibility")), 1);
    EXPECT_EQ(object_attr_getlong(object_attr_get(&x->j_box.b_ob, gensym("viewvisibility")),
                                  gensym("invisible")),
              1);
    object_attr_setlong(&x->j_box.b_ob, gensym("bgmode"), 2);
    EXPECT_EQ(object_attr_getdisabled(&x->j_box.b_ob, gensym("bgcolor")), 0);
    object_attr_setlong(&x->j_box.b_ob, gensym("bgmode"), 1);
    EXPECT_EQ(object_attr_getdisabled(&x->j_box.b_ob, gensym("bgcolor")), 1);
    // Inlet and outlet boxes of a patcher whose holding box says
    // "##noimbedinoutlets##" are numbered but not placed.
    _jbpatcher *kept = bpatcher("");
    // Stored while the box is still empty, so the mark is already there when "embed" creates the
    // patcher and the inlet box is made in it.
    object_obex_storelong(&kept->j_box.b_ob, gensym("##noimbedinoutlets##"), 1);
    object_attr_setlong(&kept->j_box.b_ob, gensym("embed"), 1);
    auto *in = reinterpret_cast<_jinlet *>(
        make(R"({"kivclass": "inlet", "patching_rect": [10, 10, 30, 30]})",
             reinterpret_cast<_jpatcher *>(kept->j_patcher), "inlet"));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(jbox_numinlets(&kept->j_box), 1) << "the record is the patcher's own";
    EXPECT_EQ(jinlet_getindex(in), 1);
}

TEST_F(BpatcherTest, ADoubleClickWhereThePatcherHasNothingOpensAWindowView)
{
    kivtest::register_patcher_test_views();
    _jbpatcher *x = bpatcher(R"("name": "bpfoo")");
    ASSERT_NE(x, nullptr);
    auto *shown = reinterpret_cast<_jpatcher *>(x->j_patcher);
    auto *outer = kivtest::recording_view_new(patcher_);
    // The double-click is answered relative to an outer view, so the box first needs its contained
    // view inside that one. That contained view also counts as a view of the patcher shown, which
    // is why the count starts at 1.
    ASSERT_EQ(jboxview_internal_newpatcherview(&x->j_box, &outer->ob), 1);
    const size_t inside = kivtest::views_of(shown).size();
    EXPECT_EQ(inside, 1u) << "the contained view";
    // On the inlet box inside (10, 10, 30 x 30), moved by the offset.
    atom off[2];
    atom_setfloat(off, 100);
    atom_setfloat(off + 1, 100);
    object_attr_setvalueof(&x->j_box.b_ob, gensym("offset"), 2, off);
    // Called as a view calls it: the point by value.
    using ClickFn = void (*)(object *, object *, _jpoint, long);
    // The generic object_method call passes its arguments as pointers, which does not suit a point
    // passed by value. The method is therefore fetched and called through its real signature.
    const auto click = kiv::fn_cast<ClickFn>(
        object_method_direct_getmethod(&x->j_box.b_ob, gensym("mousedoubleclick")));
    ASSERT_NE(click, nullptr);
    // The inlet box covers 10 to 40 both ways, and 110 to 140 once the offset of 100 is added. So
    // (120, 120) lies on it and opens nothing, while (20, 20), a hit without the offset, is now
    // empty space and opens a window view.
    click(&x->j_box.b_ob, &outer->ob, {120, 120}, 0);
    EXPECT_EQ(kivtest::views_of(shown).size(), inside);
    click(&x->j_box.b_ob, &outer->ob, {20, 20}, 0);
    EXPECT_EQ(kivtest::views_of(shown).size(), inside + 1);
    // The contained view is released while the outer view it was made for still exists; the outer
    // view is freed after it.
    jboxview_freepatcherview(&x->j_box, &outer->ob);
    object_free(outer);
}

TEST_F(BpatcherTest, BpatcherToPatcherGivesAnObjectBoxOfTheSameContents)
{
    const std::string inner = patcher_body({box_json("obj-1", "inlet", 10, 10)}, {});
    // Embedded contents travel inside the result, as a "patcher" entry. Contents from a file are
    // given just by the file's name as the text, with no copy. An empty box has neither and
    // becomes a box of class "patcher".
    struct Case {
        const char *what;
        std::string attrs;
        std::string kivclass, text;
        bool patcher;
    } cases[] = {
        {"embedded", R"("embed": 1, "patcher": )" + inner, "newobj", "patcher", true},
        {"from its file", R"("name": "bpfoo")", "newobj", "bpfoo.kivpat", false},
        {"empty", "", "patcher", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        _jbpatcher *x = bpatcher(c.attrs);
        ASSERT_NE(x, nullptr);
        _dictionary *d = nullptr;
        // The answer comes through the pointer argument and not as the return value, which is null
        // even on success. The dictionary then belongs to the caller.
        EXPECT_EQ(object_method(x, gensym("transform_topatcher"), gensym("transform_topatcher"),
                                &d),
                  nullptr);
        ASSERT_NE(d, nullptr);
        symbol *cls = nullptr;
        dictionary_getsym(d, gensym("kivclass"), &cls);
        EXPECT_EQ(cls, gensym(c.kivclass.c_str()));
        const char *text = nullptr;
        dictionary_getstring(d, gensym("text"), &text);
        EXPECT_EQ(text ? std::string(text) : "", c.text);
        EXPECT_EQ(dictionary_hasentry(d, gensym("patcher")) != 0, c.patcher);
        object_free(d);
    }
}

// A drag of one file with a role: it answers the box's questions and keeps
// the actions offered.
struct MockDrag {
    object ob;
    const char *role;
    const char *item;
    std::vector<std::string> *actions;
};
kivclass *s_mockdrag = nullptr;

long mockdrag_matchrole(MockDrag *d, symbol *role, long)
{
    // Answers yes to its one role, so the box under test has to ask for each role it supports.
    return role == gensym(d->role);
}
void mockdrag_add(MockDrag *d, object *, symbol *method, const char *label, symbol *)
{
    d->actions->push_back(std::string(method->name) + " " + label);
}
const char *mockdrag_itemstring(MockDrag *d, long, long)
{
    return d->item;
}

TEST_F(BpatcherTest, DroppingAPatcherFileSetsTheName)
{
    // The class pointer is kept beyond the test so that the class is made and registered once,
    // even if the test runs again in the same process.
    if (!s_mockdrag) {
        s_mockdrag = class_new("kivtestbpdrag", nullptr, nullptr, sizeof(MockDrag), nullptr, 0);
        class_addmethod(s_mockdrag, kivtest::M(mockdrag_matchrole), "matchdragrole", A_CANT, 0);
        class_addmethod(s_mockdrag, kivtest::M(mockdrag_add), "add", A_CANT, 0);
        class_addmethod(s_mockdrag, kivtest::M(mockdrag_itemstring), "getitemstring", A_CANT, 0);
        class_register(gensym("nobox"), s_mockdrag);
    }
    _jbpatcher *x = bpatcher("");
    std::vector<std::string> actions;
    struct Case {
        const char *role;
        long accepted;
    } cases[] = {{"patcher", 1}, {"helpfile", 1}, {"audiofile", 0}};
    for (const Case &c : cases) {
        // A help file is accepted like a patcher file. An audio file is refused, and then no
        // action may be offered either.
        SCOPED_TRACE(c.role);
        actions.clear();
        auto *d = reinterpret_cast<MockDrag *>(object_alloc(s_mockdrag));
        d->role = c.role;
        d->item = "bpfoo.kivpat";
        d->actions = &actions;
        EXPECT_EQ(reinterpret_cast<long>(object_method(x, gensym("acceptsdrag_unlocked"), d, nullptr)),
                  c.accepted);
        EXPECT_EQ(actions, c.accepted ? std::vector<std::string>{"drag_replace Set Patcher"}
                                      : std::vector<std::string>{});
        if (c.accepted) {
            // Offering the action changes nothing by itself. Carrying it out makes the box read
            // the item's name from the drag and set it as its own, and that change loads the file.
            object_method(x, gensym("drag_replace"), d, reinterpret_cast<void *>(0));
            EXPECT_EQ(name_of(x), "bpfoo.kivpat");
            EXPECT_EQ(jbox_numinlets(&x->j_box), 1) << "the name change loaded it";
        }
        object_free(d);
    }
}

TEST_F(BpatcherTest, AChangedFileReloadsUnlessEmbedded)
{
    _jbpatcher *x = bpatcher(R"("name": "bpfoo")");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(jbox_numinlets(&x->j_box), 1);
    // The file changes: "pupdate" loads it again, with two inlets now.
    write("bpfoo.kivpat",
          R"({"patcher": )" +
              patcher_body({box_json("obj-1", "inlet", 10, 10), box_json("obj-2", "inlet", 60, 10)},
                           {}) +
              "}");
    object_method(x, gensym("pupdate"));
    EXPECT_EQ(jbox_numinlets(&x->j_box), 2);
    // An embedded box does not reload.
    object_attr_setlong(&x->j_box.b_ob, gensym("embed"), 1);
    // Once embedded, the contents belong to the box and the file no longer matters, so the message
    // must leave the very same patcher in place.
    object *before = x->j_patcher;
    object_method(x, gensym("pupdate"));
    EXPECT_EQ(x->j_patcher, before);
}

TEST_F(BpatcherTest, TheBoxAnswersTheEditorsQuestions)
{
    _jbpatcher *empty = bpatcher("");
    _jbpatcher *shown = bpatcher(R"("name": "bpfoo")");
    auto call = [](_jbpatcher *x, const char *msg, void *arg = nullptr) {
        return object_method(x, gensym(msg), arg, nullptr);
    };
    EXPECT_STREQ(static_cast<const char *>(call(empty, "pname")), "bpatcher");
    EXPECT_STREQ(static_cast<const char *>(call(shown, "pname")), "bpfoo.kivpat");
    // The argument decides who receives a drag: with 1 the patcher shown, with null the box. An
    // empty box has no patcher to name and answers with itself in both cases.
    EXPECT_EQ(call(shown, "dragtarget", reinterpret_cast<void *>(1)), shown->j_patcher);
    EXPECT_EQ(call(shown, "dragtarget", nullptr), shown);
    EXPECT_EQ(call(empty, "dragtarget", reinterpret_cast<void *>(1)), empty) << "itself";
    EXPECT_EQ(call(shown, "hittest"), reinterpret_cast<void *>(1));
    EXPECT_EQ(call(empty, "hittest"), reinterpret_cast<void *>(1));
    // Click-through makes an empty box answer no to a hit; with the attribute off, the same box
    // was hit just above.
    object_attr_setlong(&empty->j_box.b_ob, gensym("clickthrough"), 1);
    EXPECT_EQ(call(empty, "hittest"), nullptr) << "click-through on an empty box";
    EXPECT_EQ(call(empty, "candisplayview"), reinterpret_cast<void *>(1));
    EXPECT_EQ(call(empty, "hideobjecttransforms"), reinterpret_cast<void *>(1));
    symbol *cls = nullptr;
    call(empty, "getmenuclassname", &cls);
    EXPECT_EQ(cls, gensym("bpatcher"));
    // The query returns a list that the caller frees. It holds one pair of symbols: the kind of
    // files to offer, and the message to send back with the chosen one, which the end of this test
    // sends by hand.
    object *files = nullptr;
    call(empty, "getfilesquery", &files);
    ASSERT_NE(files, nullptr);
    auto *list = reinterpret_cast<_linklist *>(files);
    ASSERT_EQ(linklist_getsize(list), 1);
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(static_cast<_atomarray *>(linklist_getindex(list, 0)), &n, &av);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getsym(av), gensym("bpatchers"));
    EXPECT_EQ(atom_getsym(av + 1), gensym("replace"));
    object_free(files);
    // "replace" loads without touching undo.
    atom name;
    atom_setsym(&name, gensym("bptwo"));
    typedmess(&empty->j_box.b_ob, gensym("replace"), 1, &name);
    EXPECT_EQ(jbox_numinlets(&empty->j_box), 2);
}

// ------------------------------------------- a box deleted while it loads

// At its patcher's loadbang, deletes the box named g_kill_name from
// g_kill_in by script, as a loadbang corded into a message to a
// "thispatcher" there would. Remembers the patcher it was made in.
symbol *g_kill_name = nullptr;
_jpatcher *g_kill_in = nullptr;
weakref *g_killer_patcher = nullptr;
kivclass *s_boxkiller = nullptr;

void register_boxkiller()
{
    if (s_boxkiller)
        return;
    // While a box is being made, "#P" holds the patcher it goes into. A weak reference to that
    // patcher replaces the one from the previous load; it does not keep the patcher alive, so it
    // reads null once the patcher is freed.
    s_boxkiller = class_new("kivtest_boxkiller", kiv::as_method(+[]() -> void * {
                                weakref_free(g_killer_patcher);
                                g_killer_patcher =
                                    weakref_new(static_cast<object *>(gensym("#P")->thing));
                                return object_alloc(s_boxkiller);
                            }),
                            nullptr, sizeof(object), nullptr, 0);
    class_addmethod(s_boxkiller, kiv::as_method(+[](object *) {
                        if (!g_kill_name || !g_kill_in)
                            return;
                        atom av[2];
                        atom_setsym(av, gensym("delete"));
                        // The name is cleared as it is read, before the script message is sent.
                        // Deleting the box frees things while this method is still running, and a
                        // loadbang that ran again in the meantime would find nothing to delete.
                        atom_setsym(av + 1, std::exchange(g_kill_name, nullptr));
                        typedmess(&g_kill_in->p_ob, gensym("script"), 2, av);
                    }),
                    "loadbang", 0);
    class_register(gensym("box"), s_boxkiller);
}

// A box whose file's loadbang deletes the box: a bpatcher loading its file
// (made by name, "replace", "pupdate") and an abstraction's box being made
// touch nothing of the box afterwards, and the patcher loaded, which
// nothing holds then, goes too. (An attribute's change that reloads holds
// the box through the change: its free waits.)
TEST_F(BpatcherTest, ABoxDeletedByTheLoadbangOfItsOwnFileIsLeftAlone)
{
    register_boxkiller();
    struct Row {
        const char *what;
        const char *cls;
        const char *attrs;                 // of the box made first
        // Takes the finished box and starts the load that is to delete it. The pointer is no
        // longer valid when the function returns.
        std::function<void(_jbox *)> load; // null: the making loads it
    };
    const std::vector<Row> rows = {
        {"bpatcher made", "bpatcher", R"("name": "bpkill")", nullptr},
        {"abstraction made", "newobj", R"("text": "bpkill")", nullptr},
        {"replace", "bpatcher", R"("name": "bpfoo")",
         [](_jbox *b) {
             atom a;
             atom_setsym(&a, gensym("bpkill"));
             typedmess(&b->b_ob, gensym("replace"), 1, &a);
         }},
        {"pupdate", "bpatcher", R"("name": "bpkill")",
         [](_jbox *b) { object_method(&b->b_ob, gensym("pupdate")); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        g_kill_in = patcher_;
        // Set before the making only in the rows where the making itself does the load. The
        // "varname" in the JSON below is what lets the script message find the box by this name.
        g_kill_name = row.load ? nullptr : gensym("bpdoomed");
        const std::string json =
            std::string(R"({"kivclass": ")") + row.cls +
            R"(", "patching_rect": [10, 10, 128, 128], "varname": "bpdoomed", )" + row.attrs + "}";
        _jbox *b = make(json.c_str(), nullptr, row.cls);
        if (!row.load) {
            EXPECT_EQ(b, nullptr) << "deleted while it was made";
        } else {
            ASSERT_NE(b, nullptr);
            // Taken before the load, since b may not be touched after it. The weak reference is
            // the one way left to ask whether the box is gone.
            weakref *alive = weakref_new(&b->b_ob);
            g_kill_name = gensym("bpdoomed");
            row.load(b);
            EXPECT_EQ(weakref_get(alive), nullptr);
            weakref_free(alive);
        }
        EXPECT_EQ(g_kill_name, nullptr) << "the loadbang ran";
        // This refers to the patcher of the latest load, because each boxkiller made replaces the
        // reference. It would still be alive if the interrupted load had left its patcher behind
        // with no box to own it.
        EXPECT_EQ(weakref_get(g_killer_patcher), nullptr) << "the loaded patcher went too";
        EXPECT_EQ(jpatcher_getboxcount(patcher_), 0);
    }
    weakref_free(g_killer_patcher);
    g_killer_patcher = nullptr;
    g_kill_in = nullptr;
}

} // namespace
