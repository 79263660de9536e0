// A box taking its object (setinlet, "iosetup"), the inlet and outlet box
// lookups, the older font message and the default-size "bfixwidth".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "box/box_fixture.h"
#include "box/jbox_geometry.h"
#include "box/jbox_io.h"
#include "data/classdict.h"
#include "data/fontinfo.h"
#include "kernel/inlet.h"
#include "support/atoms.h"

namespace {

using btest::BoxTest;

// What the "imbed" method of the test class was called with.
struct Imbedded {
    // Object and box of the latest call, kept next to the number of calls so that a missing call
    // and a repeated one both show.
    object *o = nullptr;
    void *box = nullptr;
    int calls = 0;
};
// Shared by the test classes made with imbed; SetUp resets it, and the setinlet test does so again
// for each case.
Imbedded g_imbedded;

// Registers a new class on each call, so callers keep the result in a static and give each class
// its own name. Its instances are bare objects with no data of their own.
kivclass *plain_class(const char *name, bool noinlet, bool imbed)
{
    kivclass *c = class_new(name, nullptr, nullptr, sizeof(object), nullptr, 0);
    c->noinlet = noinlet ? 1 : 0;
    if (imbed) {
        // Records the call and leaves the box alone, so drawfirstin keeps whatever jbox_setinlet
        // gave it.
        class_addmethod(c, kivtest::M(+[](object *o, void *box) {
                            g_imbedded.o = o;
                            g_imbedded.box = box;
                            g_imbedded.calls++;
                        }),
                        "imbed", A_CANT, 0);
    }
    class_register(gensym("nobox"), c);
    return c;
}

// A box class without text whose "bfixwidth" resets it to its default size.
struct SizedBox {
    // First member, so that a pointer to the struct is also one to the box and its object header.
    _jbox box;
};
// Has to be a global: the constructor below is a lambda without captures and needs the class to
// allocate from.
kivclass *g_sized = nullptr;

kivclass *sized_class()
{
    // Creates and registers the class on first use; later calls return the same pointer, and with
    // it the same prototype dictionary.
    if (!g_sized) {
        g_sized = class_new(
            "boxlets_test_sized", kivtest::M(+[](symbol *, long argc, atom *argv) -> void * {
                auto *x = reinterpret_cast<SizedBox *>(object_alloc(g_sized));
                jbox_new(&x->box, 0, argc, argv);
                jbox_ready(&x->box);
                return x;
            }),
            kivtest::M(+[](SizedBox *x) { jbox_free(&x->box); }), sizeof(SizedBox), nullptr,
            A_GIMME, 0);
        g_sized->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(g_sized, 0x80000);
        class_register(gensym("box"), g_sized);
    }
    return g_sized;
}

class BoxLetsTest : public BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        // Drops pointers recorded by an earlier test, whose objects are gone by now.
        g_imbedded = {};
    }
    void TearDown() override
    {
        // The objects are the test's: the boxes must not outlive them.
        for (_jbox *b : attached_)
            b->b_firstin = nullptr;
        // Sits between the two loops for a reason: the boxes go after letting go of their objects,
        // and the objects are freed when no box is left to use them.
        BoxTest::TearDown();
        for (object *o : objects_)
            freeobject(o);
    }
    // Makes an object that the fixture owns and frees in TearDown; a test must not free it itself.
    object *instance(kivclass *c)
    {
        auto *o = static_cast<object *>(object_alloc(c));
        objects_.push_back(o);
        return o;
    }
    // Boxes given an object through jbox_setinlet. A test has to list them here so that TearDown
    // can detach the object.
    std::vector<_jbox *> attached_;
    std::vector<object *> objects_;
};

TEST_F(BoxLetsTest, SetinletTakesTheObjectAndItsFirstInletOrLetsItImbed)
{
    // Statics, because a repeated run of the test in one process would otherwise register the
    // names again.
    static kivclass *plain = plain_class("boxlets_test_plain", false, false);
    static kivclass *noin = plain_class("boxlets_test_noinlet", true, false);
    static kivclass *imbedding = plain_class("boxlets_test_imbed", false, true);
    struct Case {
        const char *what;
        kivclass *c;
        long drawfirstin;
        bool imbedded;
    };
    // A plain object turns drawfirstin on. It stays 0 for a class marked noinlet, for no object at
    // all, and for one with an "imbed" method, which is called in place of that choice.
    const Case cases[] = {
        {"an ordinary object shows its own first inlet", plain, 1, false},
        {"a class without a first inlet", noin, 0, false},
        {"an imbedding object decides itself", imbedding, 0, true},
        {"no object", nullptr, 0, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        g_imbedded = {};
        _jbox *b = make(R"({"patching_rect": [0.0, 0.0, 60.0, 22.0]})");
        attached_.push_back(b);
        b->b_drawfirstin = 1; // cleared first, whatever it was
        object *o = k.c ? instance(k.c) : nullptr;
        if (o)
            inlet_append(o, o, nullptr, nullptr);
        jbox_setinlet(b, o);
        EXPECT_EQ(b->b_firstin, o);
        EXPECT_EQ(b->b_drawfirstin, k.drawfirstin);
        EXPECT_EQ(g_imbedded.calls, k.imbedded ? 1 : 0);
        if (k.imbedded) {
            // The method gets the object as its receiver and the box as its argument.
            EXPECT_EQ(g_imbedded.o, o);
            EXPECT_EQ(g_imbedded.box, b);
        }
        if (o && !k.imbedded) {
            // jbox_io placed the record: with drawfirstin it is the right
            // one of two inlets on 60 pixels (x 47), else the only one (6).
            EXPECT_EQ(static_cast<inlet *>(inlet_nth(o, 1))->xpos, k.drawfirstin ? 47 : 6);
        }
    }
    jbox_setinlet(nullptr, nullptr); // no crash
}

TEST_F(BoxLetsTest, IosetupMessageSetsDrawfirstinAndPlacesTheRecords)
{
    static kivclass *plain = plain_class("boxlets_test_plain2", false, false);
    _jbox *b = make(R"({"patching_rect": [0.0, 0.0, 60.0, 22.0]})");
    inlet *in = inlet_append(&b->b_ob, &b->b_ob, nullptr, nullptr);
    // Starts from a known state: with the flag off the box has one inlet, its single record, at
    // the inset of 6.
    b->b_drawfirstin = 0;
    jbox_io(b);
    EXPECT_EQ(in->xpos, 6); // the only inlet
    // The object passed has no inlet records, so the count of 2 below comes from the box's own
    // record plus the first inlet that is now drawn. That makes the record the right one of two
    // and moves it from 6 to 47.
    object_method(&b->b_ob, gensym("iosetup"), instance(plain));
    EXPECT_EQ(b->b_drawfirstin, 1);
    EXPECT_EQ(jbox_numinlets(b), 2);
    EXPECT_EQ(in->xpos, 47);
    EXPECT_EQ(jbox_iosetup(nullptr, nullptr), -1);
}

TEST_F(BoxLetsTest, InletAndOutletLookupsAnswerOnlyForLetBoxes)
{
    _jbox *b = make(R"({"patching_rect": [0.0, 0.0, 60.0, 22.0]})");
    // A marker that is not a real address and is not dereferenced here. Finding it unchanged below
    // shows that a refused lookup leaves the caller's variable alone.
    inlet *in = reinterpret_cast<inlet *>(0x1);
    outlet *out = reinterpret_cast<outlet *>(0x1);
    // An ordinary box is neither an inlet nor an outlet box, so both lookups fail, just as they do
    // for null.
    EXPECT_EQ(jinlet_get_inlet(b, &in), -1);
    EXPECT_EQ(joutlet_get_outlet(b, &out), -1);
    EXPECT_EQ(in, reinterpret_cast<inlet *>(0x1));
    EXPECT_EQ(jinlet_get_inlet(nullptr, &in), -1);
    EXPECT_EQ(joutlet_get_outlet(nullptr, &out), -1);
    // A record that is not the box's is refused, after the re-read.
    EXPECT_EQ(jbox_inlet(b, nullptr), -1);
    EXPECT_EQ(jbox_outlet(nullptr, nullptr), -1);
}

TEST_F(BoxLetsTest, BfontTakesTheClassicFontNameAndPositiveSizes)
{
    // The font numbers in the table are turned into names through the font info, so it is set up
    // first.
    fontinfo_init();
    struct Case {
        short size, font;
        const char *name;
        double fontsize;
    };
    // Each box starts at size 12, which is what sizes 0 and -3 leave in place. An unknown number
    // such as 30000 falls back to the default font name, yet its size of 9 is still applied.
    const Case cases[] = {
        {14, 4, "Courier New", 14},
        {0, 4, "Courier New", 12},  // size 0 keeps the size
        {-3, 4, "Courier New", 12}, // so does a negative one
        {9, 30000, FONTINFO_DEFAULT_NAME, 9},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.size) + " " + std::to_string(k.font));
        _jbox *b = make(R"({"patching_rect": [0.0, 0.0, 60.0, 22.0], "fontsize": 12.0})");
        // Attached after the box is made and before the font changes, so that the view can log the
        // change.
        btest::FakeView *v = view(patcher_, true);
        jbox_bfont(b, k.size, k.font);
        // Symbols are unique per name, so comparing the pointers compares the names.
        EXPECT_EQ(b->b_fontname, gensym(k.name));
        EXPECT_DOUBLE_EQ(b->b_fontsize, k.fontsize);
        // The row is the message followed by the box's id. It is expected in every case, including
        // those where the size stays the same.
        EXPECT_NE(std::find(v->rows->begin(), v->rows->end(),
                            std::string("fontchanged ") + b->b_id->name),
                  v->rows->end());
    }
    jbox_bfont(nullptr, 12, 4); // no crash
}

TEST_F(BoxLetsTest, BfixwidthWithoutTextResetsToThePrototypeSize)
{
    // One dictionary for the whole class, not a copy per box: what a case puts in stays there
    // until it is cleared.
    _dictionary *proto = dictionary_prototypefromclass(sized_class());
    ASSERT_NE(proto, nullptr);
    struct Case {
        const char *what;
        const char *which; // the message's argument; null for none
        std::vector<std::pair<const char *, std::vector<double>>> entries;
        _jrect patching, presentation;
    };
    // The rectangles every box starts with; they must match the numbers in the JSON below.
    const _jrect p0{10, 20, 50, 22}, q0{5, 6, 40, 20};
    // Only width and height come from the prototype: an entry of 1, 1, 70, 30 turns 10, 20, 50, 22
    // into 10, 20, 70, 30. Patching looks at patching_rect, then rect. Presentation tries
    // presentation_rect, patching_rect, then rect, and passes over an entry of zero size. With
    // nothing usable the box keeps its size.
    const Case cases[] = {
        {"the patching entry", nullptr, {{"patching_rect", {0, 0, 80, 40}}},
         {10, 20, 80, 40}, q0},
        {"rect when there is no patching entry", "patching_rect", {{"rect", {1, 1, 70, 30}}},
         {10, 20, 70, 30}, q0},
        {"nothing found changes nothing", nullptr, {}, p0, q0},
        {"too short an entry counts as none", nullptr, {{"patching_rect", {0, 0}}}, p0, q0},
        {"the presentation entry", "presentation_rect",
         {{"presentation_rect", {0, 0, 60, 25}}, {"patching_rect", {0, 0, 90, 45}}}, p0,
         {5, 6, 60, 25}},
        {"an empty presentation entry falls back to patching_rect", "presentation_rect",
         {{"presentation_rect", {0, 0, 0, 0}}, {"patching_rect", {0, 0, 90, 45}}}, p0,
         {5, 6, 90, 45}},
        {"then to rect", "presentation_rect", {{"rect", {0, 0, 33, 44}}}, p0, {5, 6, 33, 44}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Removes the previous case's entries, which could otherwise serve as a fallback, for
        // instance where nothing should be found.
        dictionary_clear(proto);
        _jbox *b = make(R"({"patching_rect": [10.0, 20.0, 50.0, 22.0], "presentation": 1,
                            "presentation_rect": [5.0, 6.0, 40.0, 20.0]})",
                        nullptr, "boxlets_test_sized");
        ASSERT_NE(b, nullptr);
        // Filled in after the box was made, so a changed size must come from the message and not
        // from creation.
        for (const auto &[key, values] : k.entries) {
            std::vector<atom> a(values.size());
            for (size_t i = 0; i < values.size(); i++)
                atom_setfloat(&a[i], values[i]);
            dictionary_appendatoms(proto, gensym(key), static_cast<long>(a.size()), a.data());
        }
        atom arg;
        atom_setsym(&arg, k.which ? gensym(k.which) : gensym(""));
        // With no argument the count is 0 and the atom, though passed, is not to be read; the
        // patching rectangle is then the one reset.
        object_method_typed(&b->b_ob, gensym("bfixwidth"), k.which ? 1 : 0, &arg, nullptr);
        const _jrect &p = b->b_patching_rect, &q = b->b_presentation_rect;
        // Both rectangles are compared in every case, so resetting one must leave the other as it
        // was. As vectors, a mismatch prints all four numbers.
        EXPECT_EQ(std::vector<double>({p.x, p.y, p.width, p.height}),
                  std::vector<double>({k.patching.x, k.patching.y, k.patching.width,
                                       k.patching.height}));
        EXPECT_EQ(std::vector<double>({q.x, q.y, q.width, q.height}),
                  std::vector<double>({k.presentation.x, k.presentation.y, k.presentation.width,
                                       k.presentation.height}));
    }
    // The class outlives the test, so its prototype is left empty for whoever makes such a box
    // next.
    dictionary_clear(proto);
}

} // namespace
