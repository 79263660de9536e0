// Box names and name paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv.h"
#include "patcher/jpatcher_names.h"
#include "patcher_fixture.h"
#include "support/atoms.h"
#include "support/patcher_views.h"

namespace {

class Names : public ptest::PatcherTest {
protected:
    // Copies the C array into strings that can be compared. The array holds n symbols and one null
    // after them, and the caller frees it with sysmem_freeptr. A rejected path gives an empty
    // vector.
    static std::vector<std::string> split(const std::string &path)
    {
        symbol **out = nullptr;
        const long n = jpatcher_namepath_symarray_new(gensym(path.c_str()), &out);
        std::vector<std::string> v;
        for (long i = 0; i < n; i++)
            v.push_back(out[i]->name);
        if (out) {
            EXPECT_EQ(out[n], nullptr) << "ended by null";
            sysmem_freeptr(out);
        }
        return v;
    }
};

TEST_F(Names, PathsSplitAtRunsOfColonsWithinTheirBounds)
{
    // Builds e0::e1 and so on up to e255, which is 256 elements, one more than the limit. The next
    // string stops at e254 and its 255 elements must all come back.
    std::string many;
    for (int i = 0; i < 256; i++)
        many += (i ? "::e" : "e") + std::to_string(i);
    std::string fits;
    for (int i = 0; i < 255; i++)
        fits += (i ? "::e" : "e") + std::to_string(i);
    // A path over a limit yields nothing at all, not a shortened list: the 600 character element
    // also takes the valid "a" before it away, while one of 511 characters passes whole. A leading
    // pair of colons becomes the element "global", and three colons separate just as two do.
    const struct {
        std::string path;
        std::vector<std::string> elements;
    } rows[] = {
        {"a::b", {"a", "b"}},
        {"::x::y", {"global", "x", "y"}},
        {"a:::b", {"a", "b"}},
        {"single", {"single"}},
        {"", {}},
        {many, {}},
        {"a::" + std::string(600, 'z'), {}},
        {"a::" + std::string(511, 'z'), {"a", std::string(511, 'z')}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.path.substr(0, 40));
        EXPECT_EQ(split(r.path), r.elements);
    }
    EXPECT_EQ(split(fits).size(), 255u);
}

TEST_F(Names, PathsWalkThroughSubpatchersParentsAndTheGlobalTable)
{
    _jpatcher *top = keep(ptest::from_dictionary());
    _jpatcher *sub = ptest::loaded_subpatcher(top);
    ASSERT_NE(sub, nullptr);
    // The box in top that holds sub. Naming it is what lets a path step down from top into sub.
    _jbox *holder = sub->p_box;
    ptest::set_varname(holder, "outer");
    _jbox *inner = ptest::make_box(sub);
    ptest::set_varname(inner, "inner");
    _jbox *foo = ptest::make_box(top);
    ptest::set_varname(foo, "foo");

    _jpatcher *reached = nullptr;
    // "outer" is found in top, its subpatcher is entered, and "inner" is looked up there. The last
    // argument receives the patcher in which the walk ended.
    EXPECT_EQ(jpatcher_resolvebox_ex(top, gensym("outer::inner"), nullptr, &reached), inner);
    EXPECT_EQ(reached, sub);
    EXPECT_EQ(jpatcher_resolvebox(sub, gensym("parent::foo"), nullptr), foo);
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("outer::nothing"), nullptr), nullptr);
    EXPECT_EQ(jpatcher_resolvepatcher(top, gensym("outer")), sub);
    EXPECT_EQ(jpatcher_resolvepatcher(sub, gensym("parent")), top);

    _hashtab *global = jpatcher_globalnametable();
    ASSERT_NE(global, nullptr);
    hashtab_store(global, gensym("kivtestglobal"), sub);
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("::kivtestglobal::inner"), nullptr), inner);
    EXPECT_EQ(jpatcher_resolvepatcher(top, gensym("::kivtestglobal")), sub);
    // The name table is shared beyond this test, so the entry is removed before sub is freed;
    // otherwise it would keep pointing at a patcher that is gone.
    hashtab_chuckkey(global, gensym("kivtestglobal"));

    // A numbered element names the box itself unless it holds a poly~.
    _jpatcher *none = nullptr;
    // The holder is an ordinary subpatcher, so the number picks no voice and the patcher result
    // stays null. The suffix must still be a number from 1 up: .0 and .x find nothing.
    EXPECT_EQ(jpatcher_getnamedbox_ex(top, gensym("outer.3"), &none), holder);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(jpatcher_getnamedbox_ex(top, gensym("outer.0"), &none), nullptr);
    EXPECT_EQ(jpatcher_getnamedbox_ex(top, gensym("outer.x"), &none), nullptr);
}

// Counting starts at 1, so with two boxes 1 and 2 answer different boxes while 0 and 3 answer
// null. Which box comes first is left open.
TEST_F(Names, NthCountsBoxesOfAClassInIterationOrder)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    _jbox *a = ptest::make_box(p);
    ptest::make_box(p);
    symbol *cls = object_classname(&a->b_ob);
    _jbox *first = jpatcher_nthintobox(p, cls, 1);
    _jbox *second = jpatcher_nthintobox(p, cls, 2);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(jpatcher_nthintobox(p, cls, 3), nullptr);
    EXPECT_EQ(jpatcher_nthintobox(p, cls, 0), nullptr);
}

TEST_F(Names, NumberedElementsReachPolyVoicesByNameAndByIdentifier)
{
    kivtest::register_patcher_test_views();
    _jpatcher *top = keep(ptest::new_patcher());
    // The patcher is bound to "#P" just while the object is created, so the object can find its
    // owner, and is unbound right after so that later objects do not pick it up.
    gensym("#P")->thing = top;
    atom four = kivtest::atoms::L(4);
    auto *poly = static_cast<kivtest::PolyStandIn *>(
        object_new_typed(gensym("box"), gensym("poly~"), 1, &four));
    gensym("#P")->thing = nullptr;
    ASSERT_NE(poly, nullptr);
    ASSERT_EQ(poly->voices->size(), 4u);
    _jbox *holder = ptest::make_box(top, "obj-7");
    holder->b_firstin = &poly->ob;
    ptest::set_varname(holder, "voice");
    // The index here starts at 0 but the numbers in paths start at 1, so "voice.3" is voice(2).
    auto voice = [&](size_t i) { return reinterpret_cast<_jpatcher *>((*poly->voices)[i]); };
    // A box named gain in the first and the third voice.
    _jbox *first = ptest::make_box(voice(0), "obj-2");
    ptest::set_varname(first, "gain");
    _jbox *gain = ptest::make_box(voice(2), "obj-2");
    ptest::set_varname(gain, "gain");

    _jpatcher *reached = nullptr;
    EXPECT_EQ(jpatcher_resolvebox_ex(top, gensym("voice.3::gain"), nullptr, &reached), gain);
    EXPECT_EQ(reached, voice(2));
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("voice.1::gain"), nullptr), first);
    // Without a number the path enters the first voice, whereas a suffix that is zero, not a
    // number or empty finds nothing.
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("voice::gain"), nullptr), first) << "the first";
    for (const char *unnumbered : {"voice.0::gain", "voice.x::gain", "voice.::gain"})
        EXPECT_EQ(jpatcher_resolvebox(top, gensym(unnumbered), nullptr), nullptr) << unnumbered;
    EXPECT_EQ(jpatcher_resolvepatcher(top, gensym("voice.3")), voice(2));

    _jpatcher *sub = nullptr;
    // The box returned is the holder in top; the voice chosen by the number comes back through the
    // last argument, here voice(1) for "obj-7.2".
    EXPECT_EQ(jpatcher_getboxfromid_ex(top, gensym("obj-7.2"), &sub), holder);
    EXPECT_EQ(sub, voice(1));
    EXPECT_EQ(jpatcher_getboxfromid_ex(top, gensym("obj-7.0"), &sub), nullptr);
    // Both voices hold a box with the identifier obj-2, so only the voice number can tell gain
    // from first.
    EXPECT_EQ(jpatcher_resolvebox_boxpath(top, gensym("obj-7.3::obj-2")), gain);
    EXPECT_EQ(jpatcher_resolvebox_boxpath(top, gensym("obj-7::obj-2")), first);
    EXPECT_EQ(jpatcher_resolvebox_boxpath(top, gensym("obj-7")), holder);
    EXPECT_EQ(jpatcher_resolveobj_boxpath(top, gensym("obj-7")), &poly->ob);
    EXPECT_EQ(jpatcher_resolvebox_boxpath(top, gensym("obj-7::obj-9")), nullptr);
    EXPECT_EQ(jpatcher_resolvebox_boxpath(top, gensym("obj-8::obj-2")), nullptr);
    EXPECT_EQ(jpatcher_resolvebox_boxpath(top, gensym("")), nullptr);

    // Unlinked before the object is freed, so the holder is not left pointing at released memory
    // when its patcher goes.
    holder->b_firstin = nullptr;
    object_free(poly);
}

TEST_F(Names, ValidatingScriptArgumentsChecksCountAndTypesInOrder)
{
    using kivtest::atoms::F;
    using kivtest::atoms::L;
    using kivtest::atoms::S;
    // Of the three atoms, a call may ask for fewer, as the second check does, but not for more
    // than the count given. The types are strict: the float 2 is refused where a long is wanted,
    // though its value is whole.
    atom av[3] = {S("a"), L(1), F(2)};
    EXPECT_EQ(jpatcher_script_validate_args(3, av, 3, A_SYM, A_LONG, A_FLOAT), 1);
    EXPECT_EQ(jpatcher_script_validate_args(3, av, 2, A_SYM, A_LONG), 1) << "more atoms may follow";
    EXPECT_EQ(jpatcher_script_validate_args(3, av, 3, A_SYM, A_LONG, A_LONG), 0);
    EXPECT_EQ(jpatcher_script_validate_args(2, av, 3, A_SYM, A_LONG, A_FLOAT), 0);
    EXPECT_EQ(jpatcher_script_validate_args(0, nullptr, 0), 1);
}

} // namespace
