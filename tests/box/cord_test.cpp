// Patch cords: making them from ends and from cord dictionaries, plugging
// into the kernel, completing, disabling, connection reports, placeholder
// growth, the cord dictionary and the bends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "box/box_fixture.h"
#include "box/cord_fixture.h"
#include "box/jpatchline.h"
#include "files/loader.h"
#include "kernel/inlet.h"
#include "kernel/outlet.h"
#include "patcher/jpatcher_document.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

using btest::BoxTest;

// A box with two inlets (its object, then one passing everything on) and
// two outlets; "kivcordbogus" has one of each and the placeholder flag.
// What arrives as "int", and every connection report, is logged.
struct CordBox {
    _jbox box;
};

std::vector<std::string> &arrivals()
{
    static std::vector<std::string> v;
    return v;
}

std::vector<std::string> &reports()
{
    static std::vector<std::string> v;
    return v;
}

kivclass *s_cordbox = nullptr;
kivclass *s_bogusbox = nullptr;
kivclass *s_quietbox = nullptr;

void *make_cordbox(kivclass *c, long argc, atom *argv, long ins, long outs, bool bogus,
                   const char *outtype = nullptr)
{
    auto *x = reinterpret_cast<CordBox *>(object_alloc(c));
    if (!x)
        return nullptr;
    jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv);
    for (long i = 1; i < ins; i++)
        inlet_append(&x->box.b_ob, &x->box.b_ob, nullptr, nullptr);
    for (long i = 0; i < outs; i++)
        outlet_append(&x->box.b_ob, nullptr, outtype ? gensym(outtype) : nullptr);
    x->box.b_bogus = bogus ? 1 : 0;
    jbox_ready(&x->box);
    return x;
}

void *cordbox_new(symbol *, long argc, atom *argv)
{
    return make_cordbox(s_cordbox, argc, argv, 2, 2, false);
}

void *bogusbox_new(symbol *, long argc, atom *argv)
{
    return make_cordbox(s_bogusbox, argc, argv, 1, 1, true);
}

// Its outlets send "signal" only, which a cord box cannot take.
void *quietbox_new(symbol *, long argc, atom *argv)
{
    return make_cordbox(s_quietbox, argc, argv, 1, 1, false, "signal");
}

void cordbox_free(CordBox *x)
{
    jbox_free(&x->box);
}

void cordbox_int(CordBox *x, atom_long n)
{
    arrivals().push_back(std::string(x->box.b_id->name) + " " + std::to_string(n));
}

// When set, the box of that id frees the cord it hears connected (once).
std::string g_free_on_connect;
// When set, the box of the first id frees the box of the second when it
// hears a cord connected (once).
std::string g_box_freer, g_box_freed;
// When set, every report asks the patcher about the cords at the box: which
// of its inlets and outlets are connected, and the cord from its outlet 0 to
// obj-2's inlet 1.
bool g_ask_on_report = false;

void cordbox_update(CordBox *x, _jpatchline *l, long kind, object *, long outletnum, object *,
                    long inletnum)
{
    reports().push_back(std::string(x->box.b_id->name) + " " + std::to_string(kind) + " " +
                        std::to_string(outletnum) + ">" + std::to_string(inletnum));
    if (kind == 1 && g_free_on_connect == x->box.b_id->name) {
        g_free_on_connect.clear();
        object_free(&l->l_ob);
    }
    if (g_ask_on_report) {
        auto *p = reinterpret_cast<_jpatcher *>(x->box.b_patcher);
        for (long i = 0; i < 2; i++) {
            jbox_io_isconnected(&x->box, 0, i);
            jbox_io_isconnected(&x->box, 1, i);
        }
        if (_jpatchline *found =
                jpatcher_getpatchline(p, &x->box, 0, jpatcher_getboxfromid(p, gensym("obj-2")), 1)) {
            EXPECT_EQ(found->l_inletnum, 1);
        }
    }
    if (kind == 1 && g_box_freer == x->box.b_id->name) {
        g_box_freer.clear();
        if (_jbox *victim = jpatcher_getboxfromid(reinterpret_cast<_jpatcher *>(x->box.b_patcher),
                                                  gensym(g_box_freed.c_str())))
            object_free(&victim->b_ob);
    }
}

kivclass *cord_class(const char *name, method mnew)
{
    return ctest::box_class(name, mnew, kivtest::M(cordbox_free), sizeof(CordBox),
                            [](kivclass *c) {
                                class_addmethod(c, kivtest::M(cordbox_int), "int", A_LONG, 0);
                                class_addmethod(c, kivtest::M(cordbox_update), "patchlineupdate",
                                                A_CANT, 0);
                            });
}

class CordTest : public BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        ASSERT_EQ(jpatchline_initclass(), 0);
        if (!s_cordbox) {
            s_cordbox = cord_class("kivcordbox", kivtest::M(cordbox_new));
            s_bogusbox = cord_class("kivcordbogus", kivtest::M(bogusbox_new));
            s_quietbox = cord_class("kivcordquiet", kivtest::M(quietbox_new));
        }
        arrivals().clear();
        reports().clear();
    }

    // A box of a cord class with the id at x, y.
    _jbox *box(const char *id, double x, double y, const char *cls = "kivcordbox",
               _jpatcher *p = nullptr)
    {
        const std::string json = std::string(R"({"id": ")") + id + R"(", "patching_rect": [)" +
                                 std::to_string(x) + ", " + std::to_string(y) + ", 60.0, 22.0]}";
        return make(json.c_str(), p, cls);
    }

    // A cord from (patcher, box1, outlet, box2, inlet); a null box is a
    // null object atom.
    _jpatchline *cord(_jbox *b1, long o, _jbox *b2, long i, _jpatcher *p = nullptr)
    {
        return ctest::make_cord(p ? p : patcher_, b1, o, b2, i);
    }

    // A cord from a cord dictionary in JSON.
    _jpatchline *cord(const char *json, _jpatcher *p = nullptr)
    {
        return ctest::make_cord(p ? p : patcher_, json);
    }

    // The cord's dictionary as JSON ("" when it wrote nothing).
    std::string written(_jpatchline *l)
    {
        _dictionary *d = dictionary_new();
        const long r = jpatchline_appendtodictionary(l, d);
        std::string out = r == 0 ? btest::to_json(d) : std::string();
        object_free(d);
        return out;
    }

    bool posted(const std::string &text)
    {
        const auto t = posts_->texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }

    static outlet *out_of(_jbox *b, long n) { return static_cast<outlet *>(jbox_getoutlet(b, n)); }
};

// ------------------------------------------------------------ making cords

TEST_F(CordTest, CordsFromEndsPlugIntoTheKernelAndDeliver)
{
    _jbox *a = box("obj-1", 10, 10);
    _jbox *b = box("obj-2", 10, 100);
    _jpatchline *l = cord(a, 1, b, 1);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->l_plugged, 1);
    EXPECT_EQ(l->l_outlet, jbox_getoutlet(a, 1));
    EXPECT_EQ(l->l_inlet, jbox_getinlet(b, 1));
    EXPECT_EQ(jpatcher_getpatchline(patcher_, a, 1, b, 1), l);
    outlet_int(out_of(a, 1), 7);
    EXPECT_EQ(arrivals(), std::vector<std::string>{"obj-2 7"});
    // Both objects heard of the connection, the source first.
    EXPECT_EQ(reports(), (std::vector<std::string>{"obj-1 1 1>1", "obj-2 1 1>1"}));

    // Freeing unplugs, reports and leaves the patcher's list.
    reports().clear();
    object_free(l);
    EXPECT_EQ(reports(), (std::vector<std::string>{"obj-1 0 1>1", "obj-2 0 1>1"}));
    EXPECT_EQ(outlet_get(out_of(a, 1)), nullptr);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 0);
}

TEST_F(CordTest, CreationRefusals)
{
    _jbox *a = box("obj-1", 10, 10);
    _jbox *b = box("obj-2", 10, 100);
    _jbox *q = box("obj-3", 200, 10, "kivcordquiet");
    struct Case {
        const char *name;
        std::function<_jpatchline *()> make;
        const char *text; // the console row expected, or null for none
    };
    const Case cases[] = {
        {"both ends missing",
         [&] {
             return cord(R"({"source": ["obj-8", 0],
                                                   "destination": ["obj-9", 0]})");
         },
         nullptr},
        {"no ends at all", [&] { return cord(nullptr, 0, nullptr, 0); }, nullptr},
        {"negative outlet", [&] { return cord(a, -1, b, 0); }, nullptr},
        {"negative inlet", [&] { return cord(a, 0, b, -2); }, nullptr},
        {"outlet 3 of a 2-outlet box", [&] { return cord(a, 2, b, 0); },
         "patchcord outlet out of range: deleting patchcord"},
        {"inlet 5 of a 2-inlet box", [&] { return cord(a, 0, b, 4); },
         "patchcord inlet out of range: deleting patchcord"},
        {"kernel refuses", [&] { return cord(q, 0, b, 0); },
         "error connecting outlet 1 to kivcordbox inlet 1"},
    };
    for (const Case &c : cases) {
        posts_->clear();
        EXPECT_EQ(c.make(), nullptr) << c.name;
        EXPECT_EQ(jpatcher_getlinecount(patcher_), 0) << c.name;
        EXPECT_EQ(outlet_get(out_of(a, 0)), nullptr) << c.name;
        if (c.text)
            EXPECT_TRUE(posted(c.text)) << c.name;
        else
            EXPECT_TRUE(posts_->rows().empty()) << c.name << ": " << posts_->texts()[0];
    }

    // Without a patcher in front nothing is made, and that is said.
    posts_->clear();
    atom av[2];
    atom_setlong(av, 1);
    atom_setlong(av + 1, 2);
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("jpatchline"), 2, av), nullptr);
    EXPECT_TRUE(posted("jpatchline_new: missing patcher"));
}

TEST_F(CordTest, PlaceholderBoxesGrowTheInletsAndOutletsCordsName)
{
    _jbox *a = box("obj-1", 10, 10);
    _jbox *ph = box("obj-2", 10, 100, "kivcordbogus");
    ASSERT_EQ(jbox_get_bogus(ph), 1);
    ASSERT_EQ(jbox_numinlets(ph), 1);
    _jpatchline *in = cord(R"({"source": ["obj-1", 0], "destination": ["obj-2", 3]})");
    _jpatchline *out = cord(R"({"source": ["obj-2", 2], "destination": ["obj-1", 1]})");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(jbox_numinlets(ph), 4);
    EXPECT_EQ(jbox_numoutlets(ph), 3);
    EXPECT_EQ(in->l_inlet, jbox_getinlet(ph, 3));
    EXPECT_EQ(out->l_outlet, jbox_getoutlet(ph, 2));
    EXPECT_TRUE(outlet_connected(out_of(a, 0), &ph->b_ob));
    // No out-of-range complaint for a placeholder.
    EXPECT_FALSE(posted("patchcord outlet out of range: deleting patchcord"));
    EXPECT_FALSE(posted("patchcord inlet out of range: deleting patchcord"));
}

// A placeholder grows to whatever inlet or outlet a cord of its file names.
// Placing them once counted them again for each one, by a walk per index:
// a few thousand took many minutes.
TEST_F(CordTest, APlaceholderGrowsToThousandsOfInletsAndOutletsAndPlacesThem)
{
    box("obj-1", 10, 10);
    _jbox *ph = box("obj-2", 10, 100, "kivcordbogus");
    constexpr long kFar = 8000;
    const std::string n = std::to_string(kFar);
    _jpatchline *in =
        cord((R"({"source": ["obj-1", 0], "destination": ["obj-2", )" + n + "]}").c_str());
    _jpatchline *out =
        cord((R"({"source": ["obj-2", )" + n + R"(], "destination": ["obj-1", 0]})").c_str());
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(jbox_numinlets(ph), kFar + 1);
    EXPECT_EQ(jbox_numoutlets(ph), kFar + 1);
    EXPECT_EQ(in->l_inlet, jbox_getinlet(ph, kFar));
    EXPECT_EQ(out->l_outlet, jbox_getoutlet(ph, kFar));
    // Left to right, as jbox_ioplacement places each one.
    object *o = jbox_getobject(ph);
    _jrect r{};
    long i = 1;
    for (auto *x = static_cast<inlet *>(inlet_nth(o, 1)); x; x = x->next, i++) {
        ASSERT_EQ(jbox_ioplacement(ph, nullptr, i, &r, nullptr, 0), 0) << i;
        ASSERT_EQ(x->xpos, static_cast<int16_t>(std::trunc(r.x))) << i;
    }
    EXPECT_EQ(i, kFar + 1);
    i = 0;
    for (outlet *x = o->outlets; x; x = x->next, i++) {
        ASSERT_EQ(jbox_ioplacement(ph, nullptr, i, &r, nullptr, 1), 0) << i;
        ASSERT_EQ(x->xpos, static_cast<int16_t>(std::trunc(r.x))) << i;
    }
    EXPECT_EQ(i, kFar + 1);
}

TEST_F(CordTest, OneOutletFannedToTwoInletsDeliversRightToLeft)
{
    // Connected left first, then right first: the order is the inlets'.
    for (bool left_first : {true, false}) {
        _jpatcher *p = keep(btest::new_patcher());
        _jbox *a = box("obj-1", 100, 10, "kivcordbox", p);
        _jbox *left = box("obj-2", 20, 100, "kivcordbox", p);
        _jbox *right = box("obj-3", 300, 100, "kivcordbox", p);
        _jbox *first = left_first ? left : right, *second = left_first ? right : left;
        ASSERT_NE(cord(a, 0, first, 0, p), nullptr);
        ASSERT_NE(cord(a, 0, second, 0, p), nullptr);
        arrivals().clear();
        outlet_int(out_of(a, 0), 1);
        EXPECT_EQ(arrivals(), (std::vector<std::string>{"obj-3 1", "obj-2 1"})) << left_first;
    }
}

// -------------------------------------------------------------- completing

TEST_F(CordTest, ACordFreedByItsOwnConnectionReportIsLeftAlone)
{
    // An object may dispose of a cord it hears connected; the cord's maker
    // and the report to the other end must not touch it afterwards.
    struct Case {
        const char *freer;
        std::vector<std::string> heard;
    } cases[] = {
        {"obj-1", {"obj-1 1 0>1", "obj-1 0 0>1", "obj-2 0 0>1"}},
        {"obj-2", {"obj-1 1 0>1", "obj-2 1 0>1", "obj-1 0 0>1", "obj-2 0 0>1"}},
    };
    _jbox *a = box("obj-1", 10, 10);
    _jbox *b = box("obj-2", 10, 100);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.freer);
        reports().clear();
        arrivals().clear();
        g_free_on_connect = c.freer;
        EXPECT_EQ(cord(a, 0, b, 1), nullptr);
        EXPECT_EQ(reports(), c.heard);
        EXPECT_EQ(jpatcher_getpatchline(patcher_, a, 0, b, 1), nullptr);
        outlet_int(out_of(a, 0), 3);
        EXPECT_TRUE(arrivals().empty());
    }
    g_free_on_connect.clear();
}

TEST_F(CordTest, ABoxFreedByAConnectionReportTakesTheNewCordWithIt)
{
    // The cord was listed only once connected: the box's free did not see
    // it, and it stayed, naming the freed box (a save read it) and plugged
    // into it.
    const std::pair<const char *, const char *> cases[] = {
        {"obj-1", "obj-1"}, {"obj-1", "obj-2"}, {"obj-2", "obj-1"}, {"obj-2", "obj-2"}};
    for (const auto &[freer, freed] : cases) {
        SCOPED_TRACE(std::string(freer) + " frees " + freed);
        _jpatcher *p = keep(btest::new_patcher());
        _jbox *a = box("obj-1", 10, 10, "kivcordbox", p);
        _jbox *b = box("obj-2", 10, 100, "kivcordbox", p);
        g_box_freer = freer;
        g_box_freed = freed;
        EXPECT_EQ(cord(a, 0, b, 1, p), nullptr);
        EXPECT_EQ(jpatcher_getlinecount(p), 0);
        _jbox *kept =
            jpatcher_getboxfromid(p, gensym(freed == std::string("obj-1") ? "obj-2" : "obj-1"));
        ASSERT_NE(kept, nullptr);
        long n = 0;
        EXPECT_EQ(jpatcher_getlinesout(p, kept, &n), nullptr);
        EXPECT_EQ(n, 0);
        _dictionary *d = dictionary_new();
        EXPECT_EQ(jpatcher_doappendlinestodictionary(p, d, 0), 0);
        object_free(d);
        if (kept == a) {
            arrivals().clear();
            outlet_int(out_of(a, 0), 5);
            EXPECT_TRUE(arrivals().empty());
        }
    }
    g_box_freer.clear();
}

TEST_F(CordTest, ReportsWhileThePatcherFreesItsCordsFindNoFreedCord)
{
    // The patcher frees its cords before its boxes; a box asking, as each
    // one goes, which of its inlets and outlets are connected was answered
    // from lists that still held the cords already freed.
    _jpatcher *p = btest::new_patcher();
    _jbox *a = box("obj-1", 10, 10, "kivcordbox", p);
    _jbox *b = box("obj-2", 10, 100, "kivcordbox", p);
    ASSERT_NE(cord(a, 0, b, 0, p), nullptr);
    ASSERT_NE(cord(a, 1, b, 1, p), nullptr);
    ASSERT_NE(cord(a, 0, b, 1, p), nullptr);
    ASSERT_NE(cord(b, 0, a, 1, p), nullptr);
    reports().clear();
    g_ask_on_report = true;
    object_free(p);
    g_ask_on_report = false;
    EXPECT_EQ(reports().size(), 8u);
}

TEST_F(CordTest, CompletingAPendingCordAndCompletingTwice)
{
    _jbox *a = box("obj-1", 10, 10);
    _jbox *b = box("obj-2", 10, 100);
    // Drawn from outlet 0; the last bend followed the mouse.
    _jpatchline *l = cord(a, 0, nullptr, 0);
    ASSERT_NE(l, nullptr);
    const double bends[] = {40, 50, 60, 70};
    jpatchline_setmidpoints(l, 4, bends);
    EXPECT_EQ(l->l_plugged, 0);
    EXPECT_EQ(object_attr_getlong(&l->l_ob, gensym("pending")), 1);

    posts_->clear();
    EXPECT_EQ(jpatchline_completeconnection(l, nullptr, 0), -1);
    EXPECT_TRUE(posted("jpatchline_completeeconnection: not enough information."));

    EXPECT_EQ(jpatchline_completeconnection(l, b, 1), 0);
    EXPECT_EQ(l->l_plugged, 1);
    EXPECT_EQ(l->l_box2, b);
    EXPECT_EQ(l->l_inletnum, 1);
    long n = 0;
    jpatchline_getmidpoints(l, &n, nullptr);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(jpatcher_getpatchline(patcher_, a, 0, b, 1), l);
    EXPECT_TRUE(outlet_connected(out_of(a, 0), &b->b_ob));

    posts_->clear();
    EXPECT_EQ(jpatchline_completeconnection(l, b, 0), -1);
    EXPECT_TRUE(posted("jpatchline_completeconnection: connection already completed."));
    EXPECT_EQ(l->l_inletnum, 1);
    EXPECT_EQ(jpatcher_getpatchline(patcher_, a, 0, b, 1), l);
}

TEST_F(CordTest, APendingCordTheEditorMakesIsNotSaved)
{
    _jbox *a = box("obj-1", 10, 10);
    box("obj-2", 10, 100);
    ASSERT_NE(cord(a, 0, nullptr, 0), nullptr);
    ASSERT_NE(cord(R"({"source": ["obj-1", 1], "destination": ["obj-2", 0]})"), nullptr);
    _dictionary *d = dictionary_new();
    ASSERT_EQ(jpatcher_doappendlinestodictionary(patcher_, d, 0), 0);
    const std::string json = btest::to_json(d);
    object_free(d);
    EXPECT_EQ(json.find("\"obj-1\", 0"), std::string::npos) << json;
    EXPECT_NE(json.find("\"obj-1\", 1"), std::string::npos) << json;
}

// ------------------------------------------------------- disabled and pelk

TEST_F(CordTest, DisabledCordsHoldNoKernelConnection)
{
    _jbox *a = box("obj-1", 10, 10);
    _jbox *b = box("obj-2", 10, 100);
    _jpatchline *l = cord(R"({"source": ["obj-1", 0], "destination": ["obj-2", 0],
                              "disabled": 1})");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->l_disabled, 1);
    EXPECT_EQ(l->l_plugged, 1);
    outlet_int(out_of(a, 0), 3);
    EXPECT_TRUE(arrivals().empty());
    EXPECT_NE(written(l).find("\"disabled\" : 1"), std::string::npos) << written(l);

    // Setting the value it has changes nothing; clearing it connects.
    posts_->clear();
    object_attr_setchar(&l->l_ob, gensym("disabled"), 1);
    object_attr_setchar(&l->l_ob, gensym("disabled"), 0);
    outlet_int(out_of(a, 0), 4);
    EXPECT_EQ(arrivals(), std::vector<std::string>{"obj-2 4"});
    object_attr_setchar(&l->l_ob, gensym("disabled"), 0);
    EXPECT_TRUE(posts_->rows().empty()) << posts_->texts()[0];
    EXPECT_EQ(written(l).find("disabled"), std::string::npos);
    (void)b;
}

TEST_F(CordTest, PelkPatchersNeverTouchTheKernel)
{
    _jpatcher *p = keep(btest::new_patcher());
    p->p_classnamespace = gensym("pelk");
    _jbox *a = box("obj-1", 10, 10, "kivcordbox", p);
    _jbox *b = box("obj-2", 10, 100, "kivcordbox", p);
    posts_->clear();
    _jpatchline *l = cord(a, 0, b, 0, p);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->l_nokernelconnect, 1);
    EXPECT_EQ(l->l_plugged, 1);
    EXPECT_EQ(outlet_get(out_of(a, 0)), nullptr);
    for (char v : {1, 0, 1, 0})
        object_attr_setchar(&l->l_ob, gensym("disabled"), v);
    EXPECT_EQ(outlet_get(out_of(a, 0)), nullptr);
    // Two cords with the same ends: the kernel would refuse the second.
    ASSERT_NE(cord(a, 0, b, 0, p), nullptr);
    object_free(l);
    // Removing a connection that never was would post a bug.
    EXPECT_TRUE(posts_->rows().empty()) << posts_->texts()[0];
}

// ------------------------------------------------------- connection reports

TEST_F(CordTest, KindTwoReportsOnlyARealOrderChange)
{
    _jbox *a = box("obj-1", 100, 10);
    _jbox *b = box("obj-2", 300, 100);
    _jbox *c = box("obj-3", 20, 100);
    _jpatchline *lb = cord(a, 0, b, 0);
    ASSERT_NE(lb, nullptr);
    ASSERT_NE(cord(a, 0, c, 0), nullptr);
    reports().clear();
    // First report: the place (0, rightmost first) was never reported.
    EXPECT_EQ(jpatchline_patchlineupdate(lb, 2), 0);
    EXPECT_EQ(reports(), (std::vector<std::string>{"obj-1 2 0>0", "obj-2 2 0>0"}));
    reports().clear();
    EXPECT_EQ(jpatchline_patchlineupdate(lb, 2), 0);
    EXPECT_TRUE(reports().empty());
    // obj-2 moves left of obj-3: its cord is now second.
    object_attr_setdouble_array(&b->b_ob, gensym("patching_rect"), 4,
                                std::vector<double>{5, 100, 60, 22}.data());
    jbox_sort_outlet(a, out_of(a, 0));
    EXPECT_EQ(jpatchline_patchlineupdate(lb, 2), 0);
    EXPECT_EQ(reports(), (std::vector<std::string>{"obj-1 2 0>0", "obj-2 2 0>0"}));
    EXPECT_EQ(lb->l_lastorder, 1);
}

TEST_F(CordTest, SortingPlacesCordsIntoLaterInletsByTheirBoxes)
{
    // Cords into inlet records: each connection is placed at its cord's box
    // plus the inlet's offset.
    _jbox *a = box("obj-1", 100, 10);
    _jbox *b = box("obj-2", 300, 100);
    _jbox *c = box("obj-3", 20, 100);
    _jpatchline *lb = cord(a, 0, b, 1);
    _jpatchline *lc = cord(a, 0, c, 1);
    ASSERT_NE(lb, nullptr);
    ASSERT_NE(lc, nullptr);
    outlet *o = out_of(a, 0);
    auto order = [o](_jpatchline *l) { return outlet_getorder(o, static_cast<object *>(l->l_inlet)); };
    ASSERT_EQ(jbox_sort_outlet(a, o), 0);
    EXPECT_EQ(order(lb), 0);
    EXPECT_EQ(order(lc), 1);
    object_attr_setdouble_array(&b->b_ob, gensym("patching_rect"), 4,
                                std::vector<double>{5, 100, 60, 22}.data());
    ASSERT_EQ(jbox_sort_outlet(a, o), 0);
    EXPECT_EQ(order(lc), 0);
    EXPECT_EQ(order(lb), 1);
}

// ------------------------------------------------------- the cord dictionary

TEST_F(CordTest, DictionaryKeysAppearOnlyWhenTheyCarrySomething)
{
    box("obj-1", 100, 10);
    box("obj-2", 300, 100);
    box("obj-3", 20, 100);
    _jpatchline *plain = cord(R"({"source": ["obj-1", 1], "destination": ["obj-2", 1]})");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(written(plain),
              R"({
	"source" : [ "obj-1", 1 ],
	"destination" : [ "obj-2", 1 ]
}
)") << written(plain);

    // Loaded with a shuffled "order": the inlets' places decide, and the
    // written "order" says so.
    _jpatchline *left = cord(R"({"source": ["obj-1", 0], "destination": ["obj-3", 0],
                                 "order": 0})");
    _jpatchline *right = cord(R"({"source": ["obj-1", 0], "destination": ["obj-2", 0],
                                  "order": 1, "hidden": 1, "color": [1.0, 0.0, 0.0],
                                  "midpoints": [150.0, 60.0, 310.0, 60.0]})");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_NE(written(left).find("\"order\" : 1"), std::string::npos) << written(left);
    const std::string r = written(right);
    EXPECT_NE(r.find("\"order\" : 0"), std::string::npos) << r;
    EXPECT_NE(r.find("\"hidden\" : 1"), std::string::npos) << r;
    EXPECT_NE(r.find("\"color\" : [ 1.0, 0.0, 0.0, 1.0 ]"), std::string::npos) << r;
    EXPECT_NE(r.find("\"midpoints\""), std::string::npos) << r;
    EXPECT_EQ(r.find("\"disabled\""), std::string::npos) << r;

    // A colour equal to the patcher's default is no colour of the cord's
    // own, unless the patcher imprints every value.
    object_attr_setdouble_array(&plain->l_ob, gensym("patchlinecolor"), 4,
                                std::vector<double>{0, 0, 0, 1}.data());
    EXPECT_EQ(plain->l_owncolor, 0);
    EXPECT_EQ(written(plain).find("color"), std::string::npos);
    patcher_->p_imprint = 1;
    EXPECT_NE(written(plain).find("\"color\""), std::string::npos);
    patcher_->p_imprint = 0;
    // Fewer than three values are refused.
    EXPECT_NE(object_attr_setdouble_array(&plain->l_ob, gensym("patchlinecolor"), 2,
                                          std::vector<double>{1, 1}.data()),
              0);
}

TEST_F(CordTest, APendingCordLoadedFromAFileWritesBackWhatItRead)
{
    box("obj-1", 10, 10);
    const char *json = R"({"source": ["obj-1", 1], "destination": ["obj-77", 0],
                          "midpoints": [12.5, 40.0], "extra": "kept"})";
    posts_->clear();
    _jpatchline *l = cord(json);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(posts_->rows().empty()) << posts_->texts()[0];
    EXPECT_EQ(l->l_plugged, 0);
    EXPECT_EQ(l->l_box2, nullptr);
    _dictionary *d = btest::parse(json);
    EXPECT_EQ(written(l), btest::to_json(d));
    object_free(d);
}

class CordFileTest : public CordTest {
protected:
    void SetUp() override
    {
        CordTest::SetUp();
        folder_ = kivtest::sandbox() + "/cordfile";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
    }
    std::string at(const std::string &name) { return folder_ + "/" + name; }
    std::string folder_;
    pathid path_ = 0;
};

TEST_F(CordFileTest, SaveLoadSaveGivesIdenticalBytes)
{
    box("obj-1", 100, 10);
    box("obj-2", 300, 100);
    box("obj-3", 20, 100);
    ASSERT_NE(cord(R"({"source": ["obj-1", 0], "destination": ["obj-2", 0]})"), nullptr);
    ASSERT_NE(cord(R"({"source": ["obj-1", 0], "destination": ["obj-3", 1],
                       "midpoints": [100.0, 50.0, 25.0, 50.0], "color": [0.5, 0.25, 1.0, 1.0]})"),
              nullptr);
    ASSERT_NE(cord(R"({"source": ["obj-1", 1], "destination": ["obj-3", 0], "disabled": 1,
                       "hidden": 1})"),
              nullptr);
    ASSERT_NE(cord(R"({"source": ["obj-404", 0], "destination": ["obj-2", 1], "order": 3})"),
              nullptr);
    ASSERT_EQ(jpatcher_saveto(patcher_, nullptr, "made.kivpat", static_cast<short>(path_), 0), 0);
    const std::string first = kivtest::read_file(at("made.kivpat"));
    ASSERT_NE(first.find("obj-404"), std::string::npos) << first;

    object *loaded = fileload("made.kivpat", path_);
    ASSERT_NE(loaded, nullptr);
    auto *p = keep(reinterpret_cast<_jpatcher *>(loaded));
    EXPECT_EQ(jpatcher_getlinecount(p), 4);
    _jbox *one = jpatcher_getboxfromid(p, gensym("obj-1"));
    ASSERT_NE(one, nullptr);
    // The disabled cord came back unconnected.
    EXPECT_FALSE(
        outlet_connected(out_of(one, 1), &jpatcher_getboxfromid(p, gensym("obj-3"))->b_ob));

    ASSERT_EQ(jpatcher_saveto(p, nullptr, "again.kivpat", static_cast<short>(path_), 0), 0);
    EXPECT_EQ(kivtest::read_file(at("again.kivpat")), first);
}

TEST_F(CordTest, RenumberingFollowsTheInletAndOutletTheCordHolds)
{
    _jbox *a = box("obj-1", 10, 10);
    _jbox *b = box("obj-2", 10, 100);
    _jpatchline *l = cord(a, 1, b, 1);
    ASSERT_NE(l, nullptr);
    // A new inlet record and a new outlet in front: the cord's own ones move
    // up one place.
    inlet_insert_after(&b->b_ob, &b->b_ob, nullptr, nullptr, nullptr);
    outlet_insert_after(&a->b_ob, nullptr, nullptr, nullptr);
    EXPECT_EQ(jpatchline_updateinletnum(l, 1), 0);
    EXPECT_EQ(jpatchline_updateoutletnum(l, 1), 0);
    EXPECT_EQ(l->l_inletnum, 2);
    EXPECT_EQ(l->l_outletnum, 2);
    EXPECT_EQ(jpatcher_getpatchline(patcher_, a, 2, b, 2), l);
    EXPECT_EQ(jpatcher_getpatchline(patcher_, a, 1, b, 1), nullptr);
    // An unplugged cord is not renumbered.
    jpatchline_unplug(l);
    EXPECT_EQ(jpatchline_updateinletnum(l, 1), -1);
}

// A view that logs the cord notifications it hears.
struct LineView {
    object ob;
    void *obex;
    std::vector<std::string> *rows;
};
kivclass *s_lineview = nullptr;
// When set, the view frees the next cord it hears announced.
bool g_view_frees_new = false;

void lineview_linenotify(LineView *v, symbol *, long argc, atom *argv)
{
    if (argc >= 2)
        v->rows->push_back(atom_getsym(argv)->name);
    if (g_view_frees_new && argc >= 2 && atom_getsym(argv) == gensym("newobject")) {
        g_view_frees_new = false;
        object_free(atom_getobj(argv + 1));
    }
}

void register_lineview()
{
    if (s_lineview)
        return;
    s_lineview = class_new("kivtestlineview", nullptr, nullptr, sizeof(LineView), nullptr, 0);
    class_obexoffset_set(s_lineview, offsetof(LineView, obex));
    class_addmethod(s_lineview, kivtest::M(lineview_linenotify), "linenotify", A_GIMME, 0);
    class_register(gensym("nobox"), s_lineview);
}

TEST_F(CordTest, DeletingAnInletOrOutletFreesTheCordsAtIt)
{
    // The kernel asks the patcher to free the cords at a port it deletes;
    // they stayed, holding the freed port, and a save read it.
    struct Case {
        const char *name;
        bool outlet; // outlet 1 of obj-1, else inlet 1 of obj-2
        std::vector<std::pair<long, long>> left; // outlet, inlet of the cords left
    } cases[] = {
        {"outlet", true, {{0, 1}, {0, 0}}},
        {"inlet", false, {{1, 0}, {0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        _jpatcher *p = keep(btest::new_patcher());
        // Made as the patcher makes its boxes: bound to "#P", which their
        // objects keep, and through which the kernel finds the patcher.
        gensym("#P")->thing = &p->p_ob;
        _jbox *a = box("obj-1", 10, 10, "kivcordbox", p);
        _jbox *b = box("obj-2", 10, 100, "kivcordbox", p);
        gensym("#P")->thing = nullptr;
        for (auto [o, i] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}})
            ASSERT_NE(cord(a, o, b, i, p), nullptr);
        posts_->clear();
        if (c.outlet)
            outlet_delete(out_of(a, 1));
        else
            inlet_delete(static_cast<inlet *>(jbox_getinlet(b, 1)));
        EXPECT_TRUE(posts_->rows().empty()) << posts_->texts()[0];
        std::vector<std::pair<long, long>> left;
        for (linklistelem *e = p->p_lines->head; e; e = e->next) {
            auto *l = static_cast<_jpatchline *>(e->thing);
            left.emplace_back(static_cast<long>(l->l_outletnum), static_cast<long>(l->l_inletnum));
            EXPECT_EQ(jpatcher_getpatchline(p, a, static_cast<long>(l->l_outletnum), b,
                                            static_cast<long>(l->l_inletnum)),
                      l);
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(jpatcher_getlinecount(p), static_cast<atom_long>(c.left.size()));
        _dictionary *d = dictionary_new();
        EXPECT_EQ(jpatcher_doappendlinestodictionary(p, d, 0), 0);
        object_free(d);
    }
}

TEST_F(CordTest, ViewsHearOfEveryChange)
{
    register_lineview();
    auto *v = reinterpret_cast<LineView *>(object_alloc(s_lineview));
    std::vector<std::string> rows;
    v->rows = &rows;
    jpatcher_linkview(patcher_, &v->ob);
    _jbox *a = box("obj-1", 10, 10);
    _jbox *b = box("obj-2", 10, 100);
    _jpatchline *l = cord(a, 0, b, 0);
    ASSERT_NE(l, nullptr);
    object_attr_setchar(&l->l_ob, gensym("hidden"), 1);
    object_attr_setdouble_array(&l->l_ob, gensym("patchlinecolor"), 3,
                                std::vector<double>{1, 0, 0}.data());
    object_attr_setchar(&l->l_ob, gensym("editactive"), 1);
    object_attr_setchar(&l->l_ob, gensym("editactive"), 1);
    object_free(l);
    // Plugging in, before the cord is linked, tells no one: "newobject"
    // announces it whole.
    EXPECT_EQ(rows, (std::vector<std::string>{"newobject", "hidden", "color", "color",
                                              "linechanged", "free"}));
    jpatcher_unlinkview(patcher_, &v->ob);
    object_free(v);
}

TEST_F(CordTest, TypesComeFromTheSendingOutlet)
{
    _jbox *q = box("obj-1", 10, 10, "kivcordquiet");
    _jbox *a = box("obj-2", 10, 10);
    // Pending cords keep their outlet for their type.
    _jpatchline *sig = cord(q, 0, nullptr, 0);
    _jpatchline *plain = cord(a, 0, nullptr, 0);
    ASSERT_NE(sig, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(jpatchline_gettype(sig), gensym("signal"));
    EXPECT_TRUE(jpatchline_istype(sig, gensym("signal")));
    EXPECT_FALSE(jpatchline_istype(sig, gensym("int")));
    EXPECT_EQ(jpatchline_gettype(plain), nullptr);
    EXPECT_FALSE(jpatchline_istype(plain, gensym("signal")));
    object *owner = nullptr;
    long index = -1;
    EXPECT_EQ(outlet_gets2(jbox_getoutlet(q, 0), &owner, &index), gensym("signal"));
    EXPECT_EQ(owner, &q->b_ob);
    EXPECT_EQ(index, 0);
    // An unchained outlet has nothing past its own answer.
    symbol *t = gensym("untouched");
    EXPECT_EQ(outlet_gets2_nth(jbox_getoutlet(q, 0), 1, nullptr, &t, nullptr, 0), -1);
    EXPECT_EQ(t, gensym("untouched"));
}

TEST_F(CordTest, HostileCordDictionaries)
{
    box("obj-1", 10, 10);
    box("obj-2", 10, 100);
    struct Case {
        const char *name;
        const char *json;
        bool made;
        bool plugged;
    };
    const Case cases[] = {
        {"source a lone symbol", R"({"source": "obj-1", "destination": ["obj-2", 0]})", true,
         false},
        {"source one atom", R"({"source": ["obj-1"], "destination": ["obj-2", 0]})", true, false},
        {"source a number", R"({"source": [1, 0], "destination": ["obj-2", 0]})", true, false},
        {"odd id", "{\"source\": [\"a:b\\\\c\\n\", 0], \"destination\": [\"obj-2\", 0]}",
         true, false},
        {"negative outlet", R"({"source": ["obj-1", -3], "destination": ["obj-2", 0]})", false,
         false},
        {"huge outlet", R"({"source": ["obj-1", 99999999999], "destination": ["obj-2", 0]})",
         false, false},
        {"no ends", R"({"hidden": 1})", false, false},
        {"self cord", R"({"source": ["obj-1", 0], "destination": ["obj-1", 1]})", true, true},
        {"source a dictionary", R"({"source": [{"a": 1}, 0], "destination": ["obj-2", 0]})",
         true, false},
        {"destination a dictionary", R"({"source": ["obj-1", 0], "destination": [{"a": 1}, 0]})",
         true, false},
        {"source an array", R"({"source": [["obj-1"], 0], "destination": ["obj-2", 0]})", true,
         false},
        {"words for numbers",
         R"({"source": ["obj-1", 1], "destination": ["obj-2", 1], "color": ["a", "b", "c"],
             "midpoints": ["x", "y", "z"], "hidden": "yes", "disabled": [1, 2]})",
         true, true},
    };
    for (const Case &c : cases) {
        posts_->clear();
        _jpatchline *l = cord(c.json);
        EXPECT_EQ(l != nullptr, c.made) << c.name;
        if (!l)
            continue;
        EXPECT_EQ(l->l_plugged != 0, c.plugged) << c.name;
        if (!c.plugged) {
            _dictionary *d = btest::parse(c.json);
            EXPECT_EQ(written(l), btest::to_json(d)) << c.name;
            object_free(d);
        } else {
            EXPECT_NE(written(l), "") << c.name;
        }
        object_free(l);
    }

    // More bends than the attribute holds are cut to it.
    std::string json = R"({"source": ["obj-1", 0], "destination": ["obj-2", 0], "midpoints": [)";
    for (int i = 0; i < 2000; i++)
        json += std::string(i ? ", " : "") + std::to_string(i % 300) + ".0";
    json += "]}";
    _jpatchline *l = cord(json.c_str());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(object_attr_getlong(&l->l_ob, gensym("nummidpoints")), JPATCHLINE_POINTS_MAX / 2);
}

TEST_F(CordTest, EveryMessageAndAttributeIsRegistered)
{
    _jbox *a = box("obj-1", 10, 10);
    _jbox *b = box("obj-2", 10, 100);
    _jpatchline *l = cord(a, 0, b, 0);
    ASSERT_NE(l, nullptr);
    for (const char *name :
         {"insertsegment", "removesegment", "completeconnection", "setmidpoint",
          "offsetmidpoints", "movesegment", "hittest", "straighten", "lineup", "route",
          "movementcost", "appendtodictionary", "getbounds", "getpath", "paint", "startprobe",
          "getprobevalue", "endprobe", "addwiretap", "removewiretap", "disablewiretap", "pulsate",
          "animate", "showprobe", "exitprobe", "notify", "defaultattr", "setdefaultattr"})
        EXPECT_NE(zgetfn(&l->l_ob, gensym(name)), nullptr) << name;
    for (const char *name :
         {"startpoint", "endpoint", "nummidpoints", "midpoints", "allpoints", "box1", "outletnum",
          "box2", "inletnum", "pending", "hidden", "patchlinecolor", "straightthresh",
          "straightstart", "straightend", "nextline", "wiretap", "wiretap_info", "inlet",
          "outlet", "colorattrname", "disabled", "defpaintmethod", "editactive"})
        EXPECT_NE(object_attr_get(&l->l_ob, gensym(name)), nullptr) << name;
    // Read-only ones refuse a value.
    EXPECT_NE(object_attr_setlong(&l->l_ob, gensym("inletnum"), 5), 0);
    EXPECT_EQ(l->l_inletnum, 0);
    EXPECT_EQ(object_attr_getsym(&l->l_ob, gensym("colorattrname")), gensym("patchlinecolor"));
    EXPECT_EQ(object_attr_getlong(&l->l_ob, gensym("straightthresh")), 6);
}

// ---------------------------------------------------------------- the bends

TEST_F(CordTest, MidpointsSetterCountsPairsAndSnapsAgainstTheStart)
{
    _jbox *a = box("obj-1", 10, 10);
    _jbox *b = box("obj-2", 200, 300);
    _jpatchline *l = cord(a, 0, b, 0);
    ASSERT_NE(l, nullptr);
    double sx, sy;
    ASSERT_EQ(jpatchline_getstartpoint(l, &sx, &sy), 0);

    struct Case {
        const char *name;
        std::vector<double> values;
        long count;
    };
    const Case cases[] = {
        {"five values make two bends", {100, 100, 150, 200, 7}, 2},
        {"one value removes them", {3}, 0},
        {"none removes them", {}, 0},
        {"eleven pairs grow the block", std::vector<double>(22, 80.0), 11},
    };
    for (const Case &c : cases) {
        object_attr_setdouble_array(&l->l_ob, gensym("midpoints"), long(c.values.size()),
                                    c.values.data());
        EXPECT_EQ(object_attr_getlong(&l->l_ob, gensym("nummidpoints")), c.count) << c.name;
    }

    // Bend 0 to the right of the start, 4 pixels lower: the first segment
    // leaving an outlet is not levelled. 4 pixels beside it, below: plumb.
    const double right[] = {sx + 50, sy + 4};
    jpatchline_setmidpoints(l, 2, right);
    double got[2];
    long n = 0;
    jpatchline_getmidpoints(l, &n, got);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(got[1], sy + 4);
    const double below[] = {sx + 4, sy + 60};
    jpatchline_setmidpoints(l, 2, below);
    jpatchline_getmidpoints(l, &n, got);
    EXPECT_EQ(got[0], sx);

    // Ends held plumb: the second bend levelled with the first pulls the
    // first under the start point.
    const double squared[] = {sx + 3, sy + 40, 400, sy + 40};
    jpatchline_setmidpoints(l, 4, squared);
    EXPECT_EQ(l->l_straightstart, 1);
    double two[4];
    jpatchline_getmidpoints(l, &n, two);
    EXPECT_EQ(two[0], sx);
}

TEST_F(CordTest, FormattingTravelsToACordTheEditorRedraws)
{
    _jbox *a = box("obj-1", 10, 10);
    _jbox *b = box("obj-2", 10, 100);
    _jbox *c = box("obj-3", 200, 100);
    _jpatchline *l = cord(R"({"source": ["obj-1", 0], "destination": ["obj-2", 0],
                              "hidden": 1, "color": [0.0, 1.0, 0.0, 1.0]})");
    ASSERT_NE(l, nullptr);
    _dictionary *f = jpatchline_getformatting(l);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(dictionary_hasentry(f, gensym("patchlinecolor")));
    object_free(f);
    ASSERT_EQ(jpatcher_connectobj_withlineformat(patcher_, a, 1, c, 1, l), 0);
    _jpatchline *m = jpatcher_getpatchline(patcher_, a, 1, c, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->l_hidden, 1);
    EXPECT_EQ(m->l_owncolor, 1);
    EXPECT_EQ(m->l_patchlinecolor.green, 1.0);
    // A cord that exists already is not made again.
    EXPECT_EQ(jpatcher_connectobj_withlineformat(patcher_, a, 1, c, 1, l), -1);
    (void)b;
}

TEST_F(CordTest, AViewFreeingACordAsItIsAnnouncedGetsNoCordBack)
{
    // The watchpoint read from the file was written into the freed cord,
    // and the freed cord was handed back to its maker.
    register_lineview();
    auto *v = reinterpret_cast<LineView *>(object_alloc(s_lineview));
    std::vector<std::string> rows;
    v->rows = &rows;
    jpatcher_linkview(patcher_, &v->ob);
    box("obj-1", 10, 10);
    box("obj-2", 10, 100);
    g_view_frees_new = true;
    EXPECT_EQ(cord(R"({"source": ["obj-1", 0], "destination": ["obj-2", 0],
                       "watchpoint_id": 3, "watchpoint_flags": 1})"),
              nullptr);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 0);
    g_view_frees_new = false;
    jpatcher_unlinkview(patcher_, &v->ob);
    object_free(v);
}

} // namespace
