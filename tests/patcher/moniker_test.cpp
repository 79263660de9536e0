// Monikers: naming boxes, cords and patchers so that undo finds them again.
#include <gtest/gtest.h>

#include "patcher/patcher_fixture.h"
#include "support/atoms.h"
#include "support/patcher_views.h"

namespace {

using namespace kivtest::atoms;
using ptest::PatcherTest;

// Owns what the tests create outside the patchers. Monikers go at the start of tear-down, while
// shown objects stay until the fixture is destroyed, so a box's b_firstin remains valid throughout
// the base class's tear-down.
class Moniker : public PatcherTest {
protected:
    // A moniker freed at tear-down.
    object *named(_jpatcher *p, void *o)
    {
        // Taking the object as void pointer lets boxes, cords and patchers be passed without a
        // cast at each call. A null answer is returned but not stored, so tests check it
        // themselves.
        object *m = jpatcher_monikerforobject(p, static_cast<object *>(o));
        if (m)
            monikers_.push_back(m);
        return m;
    }
    void TearDown() override
    {
        for (object *m : monikers_)
            object_free(m);
        monikers_.clear();
        PatcherTest::TearDown();
    }
    // An object shown inside a box, as an object box holds its object: it
    // knows its box as "#B" and has no identifier of its own.
    object *shown_in(_jbox *b)
    {
        kivtest::RecordingView *o = kivtest::recording_view_new(nullptr, "shown");
        // The box is stored without ownership, so freeing the shown object does not free the box
        // along with it. The link is needed both ways: this entry leads from object to box, and
        // b_firstin below leads back.
        object_obex_storeflags(&o->ob, gensym("#B"), &b->b_ob, HASHTAB_FLAG_NOFREE);
        b->b_firstin = &o->ob;
        shown_.push_back(&o->ob);
        return &o->ob;
    }
    ~Moniker() override
    {
        for (object *o : shown_)
            object_free(o);
    }

private:
    std::vector<object *> monikers_;
    std::vector<object *> shown_;
};

// A moniker is a dictionary, and this reads one symbol from it. A missing key gives an empty
// string, the same as a key holding the empty symbol, so absence is tested with
// dictionary_hasentry instead.
std::string entry(object *m, const char *key)
{
    symbol *s = nullptr;
    dictionary_getsym(reinterpret_cast<_dictionary *>(m), gensym(key), &s);
    return s ? s->name : "";
}

TEST_F(Moniker, ABoxMonikerFindsTheBoxMadeAgainWithItsIdentifier)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *b = ptest::make_box(p, "obj-7");
    object *m = named(p, b);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(entry(m, "type"), "jbox");
    EXPECT_EQ(entry(m, "id"), "obj-7");
    EXPECT_FALSE(dictionary_hasentry(reinterpret_cast<_dictionary *>(m), gensym("isfirstin")));
    EXPECT_EQ(jpatcher_objectformoniker(p, m), &b->b_ob);

    object_free(b);
    // The moniker holds the identifier and no pointer to the box, so it resolves to nothing while
    // no box is called obj-7 and to the new box as soon as one is.
    EXPECT_EQ(jpatcher_objectformoniker(p, m), nullptr);
    _jbox *again = ptest::make_box(p, "obj-7");
    EXPECT_EQ(jpatcher_objectformoniker(p, m), &again->b_ob);
    // Anything that is not a dictionary stands for itself.
    EXPECT_EQ(jpatcher_objectformoniker(p, &again->b_ob), &again->b_ob);
}

TEST_F(Moniker, TheObjectInABoxIsNamedThroughItsBoxAndFoundAgain)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *b = ptest::make_box(p, "obj-3");
    object *shown = shown_in(b);
    object *m = named(p, shown);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(entry(m, "id"), "obj-3");
    // Starts at 0, so the 1 checked below must have been read from the moniker.
    atom_long firstin = 0;
    EXPECT_EQ(dictionary_getlong(reinterpret_cast<_dictionary *>(m), gensym("isfirstin"),
                                 &firstin),
              0);
    EXPECT_EQ(firstin, 1);
    EXPECT_EQ(jpatcher_objectformoniker(p, m), shown);

    // The patcher's box lookup wants boxes only; the controller's helper
    // gives the object a moniker names.
    atom a = O(m);
    EXPECT_EQ(jpatcher_boxfromatom(p, &a), nullptr);
    EXPECT_EQ(jpatchercontroller_boxfromatom(jpatcher_getcontroller(p), &a), shown);
    // An object that is neither a box nor shown in one cannot be named.
    kivtest::RecordingView *loose = kivtest::recording_view_new(nullptr, "loose");
    // This object has no "#B" entry, so there is no box whose identifier could name it. It is
    // freed by hand because it never went through shown_in().
    EXPECT_EQ(jpatcher_monikerforobject(p, &loose->ob), nullptr);
    object_free(&loose->ob);
}

TEST_F(Moniker, CordMonikersNameTheFirstCordWithTheirEnds)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p);
    _jbox *b = ptest::make_box(p);
    _jpatchline *l = ptest::make_line(p, a, 0, b, 1);
    // Shares both boxes and the inlet with the first cord and differs in the outlet alone, 1
    // against 0, so the comparison below cannot pass on the ends' identifiers only.
    _jpatchline *other = ptest::make_line(p, a, 1, b, 1);
    object *m = named(p, l);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(entry(m, "type"), "jpatchline");
    EXPECT_EQ(entry(m, "box1"), a->b_id->name);
    EXPECT_EQ(entry(m, "box2"), b->b_id->name);
    EXPECT_EQ(jpatcher_objectformoniker(p, m), &l->l_ob);
    // Two separate monikers of one cord count as equal, because their entries are compared.
    // Patcher monikers behave differently in the next test.
    EXPECT_EQ(jpatcher_comparemonikers(p, m, named(p, l)), 1);
    // Differing only in the outlet: another cord.
    EXPECT_EQ(jpatcher_comparemonikers(p, m, named(p, other)), 0);

    // The cord made again with the same ends is found again.
    object_free(&l->l_ob);
    EXPECT_EQ(jpatcher_objectformoniker(p, m), nullptr);
    _jpatchline *again = ptest::make_line(p, a, 0, b, 1);
    EXPECT_EQ(jpatcher_objectformoniker(p, m), &again->l_ob);

    // The destination box gone (its cords first, as a box's removal
    // takes them): nothing.
    object_free(&again->l_ob);
    object_free(&other->l_ob);
    object_free(b);
    EXPECT_EQ(jpatcher_objectformoniker(p, m), nullptr);
}

TEST_F(Moniker, PatcherMonikersResolveGloballyAndCompareOnlyWhenTheSame)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jpatcher *q = keep(ptest::new_patcher());
    object *m1 = named(p, q);
    object *m2 = named(p, q);
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(entry(m1, "type"), "jpatcher");
    // q is unrelated to p, yet it is found through p.
    EXPECT_EQ(jpatcher_objectformoniker(p, m1), &q->p_ob);
    // Both monikers name q and still compare as different; only the same moniker object on both
    // sides gives 1.
    EXPECT_EQ(jpatcher_comparemonikers(p, m1, m2), 0);
    EXPECT_EQ(jpatcher_comparemonikers(p, m1, m1), 1);
    EXPECT_EQ(jpatcher_comparemonikers(p, m1, nullptr), 0);
    EXPECT_EQ(jpatcher_monikerforobject(p, nullptr), nullptr);
    EXPECT_EQ(jpatcher_monikerforobject(nullptr, &q->p_ob), nullptr);
}

TEST_F(Moniker, BoxAtomsCompareByKind)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "obj-1");
    _jbox *b = ptest::make_box(p, "obj-2");
    // Two atoms match only when they are of the same kind and name the same box: object with
    // object, moniker with moniker, identifier with identifier. Plain numbers do not match even
    // when equal, so 1 against 1 gives 0.
    struct Case {
        const char *what;
        atom x, y;
        long same;
    } cases[] = {
        {"two monikers of one box", O(named(p, a)), O(named(p, a)), 1},
        {"monikers of two boxes", O(named(p, a)), O(named(p, b)), 0},
        {"the same box", O(a), O(a), 1},
        {"a box and its moniker", O(a), O(named(p, a)), 0},
        {"two equal identifiers", S("obj-1"), S("obj-1"), 1},
        {"an identifier and the box it names", S("obj-1"), O(a), 0},
        {"numbers", L(1), L(1), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jpatcher_compareboxatoms(p, &c.x, &c.y), c.same) << c.what;
}

TEST_F(Moniker, TheBoxLookupTakesOnlyBoxesLinkedInThisPatcher)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jpatcher *other = keep(ptest::new_patcher());
    _jbox *mine = ptest::make_box(p, "obj-1");
    // The identifier differs from that of mine on purpose. A box moniker is looked up by
    // identifier, so with obj-1 in both patchers the foreign moniker could find mine and the row
    // expecting null would say nothing.
    _jbox *theirs = ptest::make_box(other, "far-1");
    _jpatchercontroller *c = jpatcher_getcontroller(p);
    struct Case {
        const char *what;
        atom a;
        _jbox *want;
    } cases[] = {
        {"a box of this patcher", O(mine), mine},
        {"its identifier", S("obj-1"), mine},
        {"its moniker", O(named(p, mine)), mine},
        {"a raw box of another patcher", O(theirs), nullptr},
        {"a moniker of a box this patcher lacks", O(named(other, theirs)), nullptr},
        {"a cord's moniker", O(named(p, ptest::make_line(p, mine, 0, mine, 0))), nullptr},
        {"a number", L(4), nullptr},
    };
    for (const Case &k : cases) {
        // A cord's moniker resolves to an object, but that object is no box, so both lookups must
        // turn it down.
        EXPECT_EQ(jpatcher_boxfromatom(p, &k.a), k.want) << k.what;
        EXPECT_EQ(jpatchercontroller_boxfromatom(c, &k.a), k.want ? &k.want->b_ob : nullptr)
            << k.what;
    }
}

} // namespace
