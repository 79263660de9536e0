// The patcher's small messages for windows, the inspector, boxes and
// toolbars, through the class's own methods.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "box/jboxview.h"
#include "kiv.h"
#include "patcher/jpatcher_windowmsgs.h"
#include "patcher/patcher_fixture.h"
#include "patcher/viewbox_fixture.h"
#include "support/atoms.h"
#include "support/files.h"
#include "support/patcher_boxes.h"
#include "patcher/jpatcher_document.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"

namespace {

using kivtest::atoms::L;
using kivtest::atoms::S;

// Methods answer through a pointer-sized value. Going through intptr_t keeps the sign, so an
// answer of -1 reads as -1.
long as_long(void *answer)
{
    return static_cast<long>(reinterpret_cast<intptr_t>(answer));
}

// s starts as null, so a key for which the lookup stores nothing gives null and not a stray
// pointer.
symbol *sym_of(_dictionary *d, const char *key)
{
    symbol *s = nullptr;
    dictionary_getsym(d, gensym(key), &s);
    return s;
}

// The reverse of as_long: widens an integer to the pointer size in which object_method passes its
// arguments, with the sign kept for an index such as -1.
void *arg(long v)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(v));
}

// The patcher made next gets the identifier after a probe's.
_jpatcher *made_after(const std::function<void()> &make)
{
    // The identifier is "pat-" and a number, and + 4 skips the prefix: after a probe named pat-12
    // the lookup asks for pat-13. So the patcher wanted must be the first one that make creates;
    // if nothing has that identifier the result is null.
    _jpatcher *probe = ptest::new_patcher();
    const long next = std::stol(probe->p_patcherid->name + 4) + 1;
    object_free(probe);
    make();
    return reinterpret_cast<_jpatcher *>(
        jpatcher_getbypatcherid(gensym(("pat-" + std::to_string(next)).c_str())));
}

class WindowMessages : public ptest::PatcherTest {
protected:
    void SetUp() override
    {
        PatcherTest::SetUp();
        kivtest::register_patcher_test_views();
        kivtest::register_patcher_test_classes();
        // The log is reached through a function and is no member of the fixture, so it is emptied
        // here to let each test start without recorded messages.
        kivtest::view_log().clear();
    }
    // Sends a message with atoms as arguments, the way a typed message arrives, and drops the
    // answer. Tests that need the answer or pass raw pointers call object_method directly.
    static void send(_jpatcher *p, const char *selector, std::vector<atom> av = {})
    {
        atom rv{};
        object_method_typed(p, gensym(selector), long(av.size()), av.data(), &rv);
    }
    // The cast is unchecked: view has to be a RecordingView, which views made by a shown patcher
    // are once SetUp has registered the test views.
    static std::vector<std::string> selectors_of(object *view)
    {
        return kivtest::recorded_selectors(reinterpret_cast<kivtest::RecordingView *>(view));
    }
    static size_t count(const std::vector<std::string> &v, const char *s)
    {
        size_t n = 0;
        // The comparison gives a bool, which adds 1 for a match and 0 otherwise.
        for (const auto &e : v)
            n += e == s;
        return n;
    }
};

TEST_F(WindowMessages, BoxNamesAndNamedBoxesComeFromTheNameTable)
{
    _jpatcher *p = keep(ptest::new_patcher());
    // Both outputs start with values that cannot be the right answer, -1 and a non-null pointer.
    // The checks for 0 and null therefore show that the method writes them even when no box has a
    // name.
    long count = -1;
    symbol **names = reinterpret_cast<symbol **>(&count);
    object_method(p, gensym("getboxnames"), &count, &names);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(names, nullptr);
    _jbox *a = ptest::make_box(p);
    _jbox *b = ptest::make_box(p);
    // This box gets no name, so a count of 2 among three boxes shows that unnamed ones are left
    // out.
    ptest::make_box(p);
    ptest::set_varname(a, "alpha");
    ptest::set_varname(b, "beta");
    EXPECT_EQ(as_long(object_method(p, gensym("getboxnames"), &count, &names)), 0);
    ASSERT_EQ(count, 2);
    // Collected in a set because the test makes no demand on the order of the names.
    std::set<std::string> got;
    for (long i = 0; i < count; i++)
        got.insert(names[i]->name);
    // The array belongs to the caller and is freed here; the symbols in it are shared and are not.
    sysmem_freeptr(names);
    EXPECT_EQ(got, (std::set<std::string>{"alpha", "beta"}));
    EXPECT_EQ(object_method(p, gensym("getnamedbox"), gensym("beta")), b);
    EXPECT_EQ(object_method(p, gensym("getnamedbox"), gensym("gamma")), nullptr);
}

TEST_F(WindowMessages, LinefromobjectsAnswersTheCordIntoTheInletAskedFor)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *src = ptest::make_box(p);
    _jbox *dst = ptest::make_box(p);
    // The objects the boxes hold stand for themselves.
    object *so = &ptest::make_box(p)->b_ob, *dob = &ptest::make_box(p)->b_ob;
    // The lookup goes by the object a box holds and not by the box. Two spare boxes lend their
    // objects for this, and they remain the property of p.
    src->b_firstin = so;
    dst->b_firstin = dob;
    _jpatchline *into0 = ptest::make_line(p, src, 0, dst, 0);
    _jpatchline *into1 = ptest::make_line(p, src, 0, dst, 1);
    ASSERT_TRUE(into0 && into1);
    // Both cords leave outlet 0 of src, so the inlet alone decides: 1 gives into1 and 0 gives
    // into0. The other rows differ from a real cord in one point each (an unused inlet, an unused
    // outlet, the ends swapped) and expect null.
    const struct {
        object *from, *to;
        long outlet, inlet;
        _jpatchline *cord;
    } rows[] = {{so, dob, 0, 1, into1}, {so, dob, 0, 0, into0}, {so, dob, 0, 2, nullptr},
                {so, dob, 1, 0, nullptr}, {dob, so, 0, 0, nullptr}};
    for (const auto &r : rows)
        EXPECT_EQ(object_method(p, gensym("linefromobjects"), r.from, r.to, arg(r.outlet),
                                arg(r.inlet)),
                  r.cord)
            << r.outlet << " " << r.inlet;
    // Undone before p is freed; otherwise src and dst would be torn down while pointing at objects
    // that belong to other boxes.
    src->b_firstin = dst->b_firstin = nullptr;
}

TEST_F(WindowMessages, ViewsAreFoundByTheirIndex)
{
    _jpatcher *p = keep(ptest::new_patcher());
    auto *v1 = kivtest::recording_view_new(p, "v1");
    auto *v2 = kivtest::recording_view_new(p, "v2");
    // Views are numbered from 0 in the order they were made. Index 2 is one past the end and -1
    // lies before the start; both must give null.
    const struct {
        long index;
        void *view;
    } rows[] = {{0, v1}, {1, v2}, {2, nullptr}, {-1, nullptr}};
    for (const auto &r : rows)
        EXPECT_EQ(object_method(p, gensym("getnthview"), arg(r.index)), r.view) << r.index;
    // The test made these views itself, so it frees them itself, while p still exists.
    object_free(&v1->ob);
    object_free(&v2->ob);
}

// An inspector standing in for the real one: what the patcher sets on it.
struct FakeInspector {
    object ob;
    atom_long name_width;
};

// Each row asks for one thing and turns the answer into text, so that rectangles, colours, symbols
// and numbers can all be compared in the same loop.
TEST_F(WindowMessages, TheInspectorAnswersAsOneTable)
{
    // A static initialiser, so the class is registered once even if the test is repeated in the
    // same process.
    static kivclass *s_inspector = [] {
        kivclass *c = class_new("kivtestfakeinspector", nullptr, nullptr, sizeof(FakeInspector),
                                nullptr, 0);
        // The attribute writes straight into the field at this offset, which is why the test can
        // read name_width from the struct after the patcher has set it by name.
        class_addattr(c, attr_offset_new("name_width", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(FakeInspector, name_width)));
        class_register(gensym("nobox"), c);
        return c;
    }();
    _jpatcher *p = keep(ptest::new_patcher());
    p->p_name = gensym("synth.kivpat");
    // Rounds to four decimals, so colour components are compared as 0.9529 and not bit for bit.
    auto text = [](const double *v) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%.4f %.4f %.4f %.4f", v[0], v[1], v[2], v[3]);
        return std::string(buf);
    };
    const struct {
        const char *selector;
        std::function<std::string()> ask;
        std::string expected;
    } rows[] = {
        {"inspector_rect",
         [&] {
             double r[4] = {};
             object_method(p, gensym("inspector_rect"), r);
             return text(r);
         },
         "100.0000 100.0000 560.0000 500.0000"},
        {"inspector_color",
         [&] {
             double c[4] = {};
             object_method(p, gensym("inspector_color"), c);
             return text(c);
         },
         "0.9529 0.9294 0.9216 1.0000"},
        {"inspector_title",
         [&] { return std::string(static_cast<symbol *>(object_method(p, gensym("inspector_title")))->name); },
         "synth.kivpat inspector"},
        {"inspector_customize",
         [&] {
             auto *i = reinterpret_cast<FakeInspector *>(object_alloc(s_inspector));
             // Starts at 0, so the 260 expected below can come only from the message.
             i->name_width = 0;
             object_method(p, gensym("inspector_customize"), i);
             const std::string out = std::to_string(i->name_width);
             object_free(i);
             return out;
         },
         "260"},
        {"inspector_fontattr",
         [&] {
             // The message fills three separate outputs; they are joined with spaces to fit the
             // single expected text.
             symbol *n = nullptr, *s = nullptr, *f = nullptr;
             object_method(p, gensym("inspector_fontattr"), &n, &s, &f);
             return std::string(n->name) + " " + s->name + " " + f->name;
         },
         "default_fontname default_fontsize default_fontface"},
        {"inspector_toolbarid",
         [&] { return std::string(static_cast<symbol *>(object_method(p, gensym("inspector_toolbarid")))->name); },
         "patcherinspector"},
        {"savetohandle savequildevicetohandle buildtohandle",
         [&] {
             std::string out;
             // Three messages that answer 0 each, so the joined digits are "000"; a different
             // answer from one of them shows up at its place.
             for (const char *s : {"savetohandle", "savequildevicetohandle", "buildtohandle"})
                 out += std::to_string(as_long(object_method(p, gensym(s))));
             return out;
         },
         "000"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.ask(), r.expected) << r.selector;
}

// Three nested patchers with the message sent to the middle one: the mark has to reach the patcher
// below and must not reach the one above.
TEST_F(WindowMessages, LockdownMarksTheWholeTreeNotEditable)
{
    _jpatcher *top = keep(ptest::from_dictionary());
    _jpatcher *sub = ptest::loaded_subpatcher(top);
    ASSERT_NE(sub, nullptr);
    _jpatcher *subsub = ptest::loaded_subpatcher(sub);
    ASSERT_NE(subsub, nullptr);
    // All three start out editable, so a 1 found later was set by "lockdown".
    for (_jpatcher *p : {top, sub, subsub})
        EXPECT_EQ(p->p_noedit, 0);
    send(sub, "lockdown");
    EXPECT_EQ(top->p_noedit, 0) << "only the patcher and those below it";
    EXPECT_EQ(sub->p_noedit, 1);
    EXPECT_EQ(subsub->p_noedit, 1);
}

TEST_F(WindowMessages, SetDontShowSubpatcherKeepsASubpatcherSavedOpenClosedAtLoad)
{
    _jpatcher *top = keep(ptest::from_dictionary());
    // The setting is sent to one patcher but lives in the global g_dont_show_subpatchers. Running
    // 1 before 0 leaves it switched off for the tests that follow, which the last check confirms.
    for (long dont : {1L, 0L}) {
        SCOPED_TRACE(dont);
        object_method(top, gensym("setdontshowsubpatcher"), arg(dont));
        EXPECT_EQ(as_long(object_method(top, gensym("getdontshowsubpatcher"))), dont);
        // The same dictionary, saved as visible, is loaded in both rounds: with the setting at 1
        // the subpatcher gets no view, with 0 it gets one.
        _dictionary *d = ptest::parse(R"({"visible": 1})");
        _jpatcher *sub = ptest::child_from_dictionary(top, d);
        object_free(d);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(kivtest::views_of(sub).size(), dont ? 0u : 1u);
        object_free(sub);
    }
    EXPECT_EQ(g_dont_show_subpatchers, 0);
}

// Covers both paths of "selectbox": without a view the request has to be remembered until the
// patcher is shown, and with a view it is carried out immediately.
TEST_F(WindowMessages, SelectboxWithoutAViewSelectsTheBoxWhenThePatcherIsFirstShown)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    _jbox *b = ptest::make_box(p, "obj-7");
    send(p, "selectbox", {S("obj-7")});
    // The request alone must not open a view.
    EXPECT_TRUE(kivtest::views_of(p).empty());
    send(p, "vis");
    auto views = kivtest::views_of(p);
    ASSERT_EQ(views.size(), 1u);
    auto *v = reinterpret_cast<kivtest::RecordingView *>(views[0]);
    std::vector<std::string> edits;
    // Showing a patcher sends its view other messages as well. Only the two about editing are
    // kept, and comparing the resulting list checks their order and that each came exactly once.
    for (const auto &m : *v->log) {
        if (m.selector == "begineditbox") {
            ASSERT_EQ(m.atoms.size(), 1u);
            EXPECT_EQ(atom_getobj(&m.atoms[0]), b);
        } else if (m.selector == "seteditboxhighlightedregion") {
            ASSERT_EQ(m.atoms.size(), 2u);
            EXPECT_EQ(atom_getlong(&m.atoms[0]), 0);
            EXPECT_EQ(atom_getlong(&m.atoms[1]), -1);
        } else {
            continue;
        }
        edits.push_back(m.selector);
    }
    EXPECT_EQ(edits, (std::vector<std::string>{"begineditbox", "seteditboxhighlightedregion"}));
    // With a view: at once, by the box itself or its moniker; nothing for a
    // box of another patcher.
    v->log->clear();
    // The moniker is another object that stands for the same box; the test owns it and frees it
    // after the sends.
    object *moniker = jpatcher_monikerforobject(p, &b->b_ob);
    _jpatcher *other = keep(ptest::new_patcher());
    _jbox *foreign = ptest::make_box(other);
    send(p, "selectbox", {kivtest::atoms::O(b)});
    send(p, "selectbox", {kivtest::atoms::O(moniker)});
    send(p, "selectbox", {kivtest::atoms::O(foreign)});
    send(p, "selectbox", {S("obj-99")});
    object_free(moniker);
    // Four messages but two edits: the box and its moniker count, while the foreign box and the
    // unknown identifier add nothing.
    EXPECT_EQ(count(selectors_of(&v->ob), "begineditbox"), 2u);
}

TEST_F(WindowMessages, OffsetAndBorderSetTheHoldingBoxWhenItHasThem)
{
    _jpatcher *top = keep(ptest::from_dictionary());
    // Two kinds of holder: sub sits in a view box, which has "offset" and "border", and plain in a
    // box without them.
    _jpatcher *sub = ptest::boxed_subpatcher(top, 10, 10, "sub");
    _jpatcher *plain = ptest::loaded_subpatcher(top);
    ASSERT_TRUE(sub && plain);
    send(plain, "offset", {L(3), L(4)}); // a box without those attributes: nothing
    send(plain, "border", {L(1)});
    // Null means that the message did not add the attribute to a box that lacked it.
    EXPECT_EQ(object_attr_get(&plain->p_box->b_ob, gensym("offset")), nullptr);
    send(sub, "offset", {L(3), L(4)});
    send(sub, "border", {L(1)});
    double off[2] = {};
    // The answer is the number of values read, so 2 confirms that x and y were both stored.
    EXPECT_EQ(object_attr_getdouble_array(&sub->p_box->b_ob, gensym("offset"), 2, off), 2);
    EXPECT_EQ(off[0], 3);
    EXPECT_EQ(off[1], 4);
    EXPECT_EQ(object_attr_getlong(&sub->p_box->b_ob, gensym("border")), 1);
    send(top, "offset", {L(3), L(4)}); // no box at all
}

TEST_F(WindowMessages, ExcludingThenIncludingAToolbarItemLeavesBothListsWithoutIt)
{
    _jpatcher *p = keep(ptest::new_patcher());
    // Copies the names in list order. A null list counts as empty, since a patcher may not have
    // created one of the two yet.
    auto list = [](_linklist *l) {
        std::vector<std::string> out;
        for (long i = 0, n = l ? long(linklist_getsize(l)) : 0; i < n; i++)
            out.push_back(static_cast<symbol *>(linklist_getindex(l, i))->name);
        return out;
    };
    using Names = std::vector<std::string>;
    object_method(p, gensym("excludetoolbaritem"), gensym("grid"));
    object_method(p, gensym("excludetoolbaritem"), gensym("lock"));
    EXPECT_EQ(list(p->p_toolbarexclusions), (Names{"grid", "lock"}));
    // Including an excluded item only cancels the exclusion: "grid" leaves the first list and does
    // not enter the second. The repeated message finds nothing to cancel and adds it. Excluding
    // works the same way in reverse, so the last message empties the additions and leaves the
    // exclusions at "lock".
    object_method(p, gensym("includetoolbaritem"), gensym("grid"));
    EXPECT_EQ(list(p->p_toolbarexclusions), (Names{"lock"}));
    EXPECT_EQ(list(p->p_toolbaradditions), Names{});
    object_method(p, gensym("includetoolbaritem"), gensym("grid"));
    EXPECT_EQ(list(p->p_toolbaradditions), (Names{"grid"}));
    object_method(p, gensym("excludetoolbaritem"), gensym("grid"));
    EXPECT_EQ(list(p->p_toolbaradditions), Names{});
    EXPECT_EQ(list(p->p_toolbarexclusions), (Names{"lock"}));
}

TEST_F(WindowMessages, BoxViewsAreOfferedOnlyByABoxThatCanShowThem)
{
    _jpatcher *top = keep(ptest::from_dictionary());
    _jpatcher *inbox = ptest::boxed_subpatcher(top, 10, 10, "inbox");
    _jpatcher *plain = ptest::loaded_subpatcher(top);
    ASSERT_TRUE(inbox && plain);
    // The answer depends on the holding box: the view box says 1, the other box cannot show its
    // patcher, and top has no box at all.
    EXPECT_EQ(as_long(object_method(inbox, gensym("candisplayview"))), 1);
    EXPECT_EQ(as_long(object_method(plain, gensym("candisplayview"))), 0);
    EXPECT_EQ(as_long(object_method(top, gensym("candisplayview"))), 0);
    // The view handed back also has to be the only one listed for the patcher, which shows that it
    // was linked and not just allocated.
    auto *view = static_cast<object *>(object_method(inbox, gensym("getboxview")));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(kivtest::views_of(inbox), (std::vector<object *>{view}));
    object_free(view);
    // In force until the end of the test; with no view class to make a view from, the answer must
    // be null.
    kivtest::WithoutPatcherViewClass without;
    EXPECT_EQ(object_method(inbox, gensym("getboxview")), nullptr);
}

TEST_F(WindowMessages, TheContextMenuDependsOnHowThePatcherIsShown)
{
    _jpatcher *top = keep(ptest::from_dictionary());
    _jpatcher *plain = ptest::boxed_subpatcher(top, 10, 10, "plain");
    _jpatcher *shown = ptest::boxed_subpatcher(top, 100, 10, "shown");
    // The brackets are part of the patcher's name here; the menu text expected below has the file
    // name without them.
    _jpatcher *abstraction = ptest::boxed_subpatcher(top, 200, 10, "[abs.kivpat]");
    ASSERT_TRUE(plain && shown && abstraction);
    // Only these two get a box-view record. plain sits in the same kind of box but is not shown
    // there, so its menu stays empty.
    ptest::show_in_box(shown, 1);
    ptest::show_in_box(abstraction, 1);
    abstraction->p_abstraction = 1;
    const struct {
        _jpatcher *p;
        std::vector<std::string> texts;
    } rows[] = {
        {plain, {}},
        {shown, {"New Patcher With Contents of shown", "New View of shown"}},
        {abstraction, {"Open Original \"abs.kivpat\""}},
    };
    for (const auto &r : rows) {
        // item works in both directions. Passed as 0 it asks for the menu, and comes back as the
        // number of texts filled in; passed as 1 or 2 it carries out that entry. texts has room
        // for two, the longest menu expected here.
        long item = 0;
        symbol *texts[2] = {};
        object_method(r.p, gensym("contextmenu"), &item, texts);
        std::vector<std::string> got;
        for (long i = 0; i < item; i++)
            got.push_back(texts[i]->name);
        EXPECT_EQ(got, r.texts) << r.p->p_name->name;
    }
    // An abstraction being edited is offered as any displayed patcher.
    abstraction->p_editedabstraction = 1;
    // The flag replaces the single "Open Original" entry with the two entries that shown has.
    long item = 0;
    symbol *texts[2] = {};
    object_method(abstraction, gensym("contextmenu"), &item, texts);
    EXPECT_EQ(item, 2);

    // "New View": one more view of the patcher, shown.
    item = 2;
    object_method(shown, gensym("contextmenu"), &item, texts);
    EXPECT_EQ(kivtest::views_of(shown).size(), 1u);
    // "New Patcher With Contents": an untitled patcher holding copies.
    _dictionary *box = ptest::parse(R"({"box": {"kivclass": "kivtestnewobj", "text": ""}})");
    atom b;
    atom_setobj(&b, box);
    // shown needs a box of its own first; with an empty patcher, equal box counts would prove
    // nothing about copying.
    jpatcher_newobject(shown, gensym("newobject"), 1, &b, nullptr);
    object_free(box);
    ASSERT_EQ(jpatcher_getboxcount(shown), 1);
    // The menu does not hand back the patcher it creates, so it is found by its identifier.
    _jpatcher *made = made_after([&] {
        item = 1;
        object_method(shown, gensym("contextmenu"), &item, texts);
    });
    ASSERT_NE(made, nullptr);
    keep(made);
    EXPECT_EQ(jpatcher_getboxcount(made), jpatcher_getboxcount(shown));
    // rfind with position 0 can match only at the start, so a result of 0 means that the name
    // begins with "Untitled".
    EXPECT_EQ(std::string(made->p_name->name).rfind("Untitled", 0), 0u);
    // A plain subpatcher's menu does nothing.
    item = 1;
    object_method(plain, gensym("contextmenu"), &item, texts);
    EXPECT_TRUE(kivtest::views_of(plain).empty());
}

TEST_F(WindowMessages, OpenOriginalLoadsTheFileAndShowsIt)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    // Asked before a path or file name is set, so the answer is -1 and not 0.
    EXPECT_EQ(as_long(object_method(p, gensym("openoriginal"))), -1) << "no file: nothing";
    const std::string folder = kivtest::sandbox() + "/openoriginal";
    std::filesystem::create_directories(folder);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // "openoriginal" reads it.
    std::ofstream(folder + "/orig.kivpat") << R"({"patcher": {"boxes": [], "lines": []}})";
    // The file is located from two fields together, the folder's path identifier and the name set
    // below.
    p->p_path = kivtest::register_path(folder);
    ASSERT_NE(p->p_path, 0);
    p->p_oldtextfilename = gensym("orig.kivpat"); // the name as opened, when no file name
    _jpatcher *loaded = made_after(
        [&] { EXPECT_EQ(as_long(object_method(p, gensym("openoriginal"))), 0); });
    ASSERT_NE(loaded, nullptr);
    keep(loaded);
    EXPECT_NE(loaded, p);
    EXPECT_EQ(kivtest::views_of(loaded).size(), 1u) << "shown";
}

TEST_F(WindowMessages, OpenParentAndTopPatcherShowThem)
{
    _jpatcher *top = keep(ptest::from_dictionary());
    _jpatcher *sub = ptest::loaded_subpatcher(top);
    _jpatcher *subsub = ptest::loaded_subpatcher(sub);
    ASSERT_TRUE(sub && subsub);
    // Goes up one level: subsub's parent gets a view and top does not.
    object_method(subsub, gensym("openparent"));
    EXPECT_EQ(kivtest::views_of(sub).size(), 1u);
    EXPECT_TRUE(kivtest::views_of(top).empty());
    // Sent to the same patcher, but this climbs past sub to the outermost one.
    object_method(subsub, gensym("opentoppatcher"));
    EXPECT_EQ(kivtest::views_of(top).size(), 1u);
    // top has no parent, so its single view from the previous step must remain the only one.
    object_method(top, gensym("openparent")); // none: nothing
    EXPECT_EQ(kivtest::views_of(top).size(), 1u);
}

TEST_F(WindowMessages, PasteFromPatcherCopiesBoxesAndCords)
{
    _dictionary *d = ptest::parse(R"({"patcher": {
        "boxes": [ {"box": {"kivclass": "kivtestnewobj", "id": "obj-1", "text": ""}},
                   {"box": {"kivclass": "kivtestnewobj", "id": "obj-2", "text": ""}} ],
        "lines": [ {"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}} ]}})");
    ASSERT_NE(d, nullptr);
    // The constructor takes the dictionary as an object atom. The test still owns the dictionary
    // and frees it once the patcher is built.
    atom a;
    atom_setobj(&a, d);
    auto *from = keep(static_cast<_jpatcher *>(
        object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a)));
    object_free(d);
    ASSERT_NE(from, nullptr);
    ASSERT_EQ(jpatcher_getboxcount(from), 2);
    ASSERT_EQ(jpatcher_getlinecount(from), 1);
    _jpatcher *to = keep(ptest::from_dictionary());
    ptest::make_box(to, "obj-1"); // taken: the pasted box gets another
    // The box already there and the two pasted ones make 3. The cord names its source as "obj-1",
    // which is taken in the target, so finding one cord shows that it was still made although that
    // box was renamed.
    EXPECT_EQ(as_long(object_method(to, gensym("pastefrompatcher"), from)), 0);
    EXPECT_EQ(jpatcher_getboxcount(to), 3);
    EXPECT_EQ(jpatcher_getlinecount(to), 1);
    EXPECT_EQ(jpatcher_getboxcount(from), 2) << "the source stays";
    // A null source is refused with -1, where a paste that worked answers 0.
    EXPECT_EQ(as_long(object_method(to, gensym("pastefrompatcher"), nullptr)), -1);
}

// A view that shows progress, as the view layer's does.
struct ProgressView {
    object ob;
    // Borrowed from the test, whose vectors outlive the views. It is a pointer because
    // object_alloc runs no C++ constructor, so a vector held by value would not be initialised.
    std::vector<std::string> *log;
};

TEST_F(WindowMessages, ProgressGoesToEveryViewThatShowsIt)
{
    static kivclass *s_view = [] {
        kivclass *c = class_new("kivtestprogressview", nullptr, nullptr, sizeof(ProgressView),
                                nullptr, 0);
        // The unary plus turns the lambda into a plain function pointer, the form a method table
        // needs. The method receives the value as a pointer to a double, although
        // jbox_startprogress is given the number itself.
        class_addmethod(c, kivtest::M(+[](ProgressView *v, _jbox *b, double *value) {
                            v->log->push_back(std::string("start ") + b->b_id->name + " " +
                                              std::to_string(*value));
                        }),
                        "startprogress", A_CANT, 0);
        class_addmethod(c, kivtest::M(+[](ProgressView *v, _jbox *b) {
                            v->log->push_back(std::string("stop ") + b->b_id->name);
                        }),
                        "stopprogress", A_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *b = ptest::make_box(p, "obj-3");
    std::vector<std::string> logs[2];
    ProgressView *views[2];
    for (int i = 0; i < 2; i++) {
        views[i] = reinterpret_cast<ProgressView *>(object_alloc(s_view));
        views[i]->log = &logs[i];
        // object_alloc only makes the object; linking is what puts the view among those the
        // patcher sends progress to.
        jpatcher_linkview(p, &views[i]->ob);
    }
    // A view without these two methods in the midst of the broadcast: it must not stop the others
    // from being told.
    auto *plain = kivtest::recording_view_new(p, "plain"); // shows no progress
    jbox_startprogress(b, 0.25);
    jbox_stopprogress(b);
    // std::to_string writes six decimals, hence 0.250000 for 0.25. Both logs must match, so every
    // view got each message once and in order.
    for (const auto &log : logs)
        EXPECT_EQ(log, (std::vector<std::string>{"start obj-3 0.250000", "stop obj-3"}));
    // Unlinked before being freed, so that the patcher is not left with a pointer to a dead view.
    for (ProgressView *v : views) {
        jpatcher_unlinkview(p, &v->ob);
        object_free(v);
    }
    object_free(&plain->ob);
}

TEST_F(WindowMessages, ReleaseResourcesFreesTheFileWatcherClient)
{
    _jpatcher *p = keep(ptest::new_patcher());
    // An empty dictionary takes the place of the client, since the patcher only has to free it as
    // an object.
    p->p_filewatcher = reinterpret_cast<object *>(dictionary_new()); // freed (LeakSanitizer)
    object_method(p, gensym("releaseresources"));
    EXPECT_EQ(p->p_filewatcher, nullptr);
    // The field is null by now, so a second call must do nothing and not free the object again.
    object_method(p, gensym("releaseresources"));
}

TEST_F(WindowMessages, TheBackgroundInABoxFollowsTheBoxViewsMode)
{
    _jpatcher *top = keep(ptest::from_dictionary());
    _jpatcher *sub = ptest::boxed_subpatcher(top, 10, 10, "sub");
    ASSERT_NE(sub, nullptr);
    std::vector<atom> red = {kivtest::atoms::F(1), kivtest::atoms::F(0), kivtest::atoms::F(0),
                             kivtest::atoms::F(1)};
    object_attr_setvalueof(&sub->p_box->b_ob, gensym("bgcolor"), 4, red.data());
    const _jrgba own{0.2, 0.3, 0.4, 1};
    _jrgba c = own;
    // The box has a red background but no box-view record yet, so the colour passed in must come
    // back as it was.
    jpatcher_bgcolor_override(sub, &c);
    EXPECT_EQ(c.alpha, 1) << "not shown in its box: unchanged";
    // Mode 1 keeps the patcher's own colour and mode 2 takes the box's "bgcolor", the red set
    // above. Modes 0 and 3 leave red, green and blue alone and set alpha to 0, which makes the
    // background transparent.
    const struct {
        char mode;
        _jrgba expected;
    } rows[] = {{1, own}, {2, {1, 0, 0, 1}}, {0, {0.2, 0.3, 0.4, 0}}, {3, {0.2, 0.3, 0.4, 0}}};
    for (const auto &r : rows) {
        ptest::show_in_box(sub, r.mode);
        // The function changes the colour in place, so each row has to start again from own.
        c = own;
        jpatcher_bgcolor_override(sub, &c);
        EXPECT_EQ((std::vector<double>{c.red, c.green, c.blue, c.alpha}),
                  (std::vector<double>{r.expected.red, r.expected.green, r.expected.blue,
                                       r.expected.alpha}))
            << int(r.mode);
    }
}

TEST_F(WindowMessages, PatcherToBpatcherNamesAFileAsOneSymbolOrEmbedsTheDictionary)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    ptest::make_box(p);
    // The method is looked up and called through its full signature, with the selector as second
    // argument, so that its error code and the dictionary output are properly typed.
    auto transform = reinterpret_cast<kiv_err (*)(object *, symbol *, _dictionary **)>(
        reinterpret_cast<void *>(zgetfn(&p->p_ob, gensym("transform_tobpatcher"))));
    ASSERT_NE(transform, nullptr);
    _dictionary *d = nullptr;
    ASSERT_EQ(transform(&p->p_ob, gensym("transform_tobpatcher"), &d), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(sym_of(d, "kivclass"), gensym("bpatcher"));
    // This patcher has no file, so its contents must travel in the dictionary: "embed" is 1 and
    // "patcher" is present.
    atom_long embed = 0;
    dictionary_getlong(d, gensym("embed"), &embed);
    EXPECT_EQ(embed, 1);
    EXPECT_TRUE(dictionary_hasentry(d, gensym("patcher")));
    object_free(d);

    // The space is deliberate: the name has to arrive as one symbol, not as "my" and
    // "patch.kivpat". With a name and a non-zero path the dictionary refers to the file, so
    // neither "patcher" nor "embed" may appear.
    p->p_name = gensym("my patch.kivpat");
    p->p_path = 1;
    d = nullptr;
    ASSERT_EQ(transform(&p->p_ob, gensym("transform_tobpatcher"), &d), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(sym_of(d, "name"), gensym("my patch.kivpat"));
    EXPECT_FALSE(dictionary_hasentry(d, gensym("patcher")));
    EXPECT_FALSE(dictionary_hasentry(d, gensym("embed")));
    object_free(d);
}

} // namespace
