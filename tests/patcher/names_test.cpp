// Box names and name paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv.h"
#include "patcher/jpatcher_names.h"
#include "patcher_fixture.h"

namespace {

class Names : public ptest::PatcherTest {
protected:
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
    std::string many;
    for (int i = 0; i < 256; i++)
        many += (i ? "::e" : "e") + std::to_string(i);
    std::string fits;
    for (int i = 0; i < 255; i++)
        fits += (i ? "::e" : "e") + std::to_string(i);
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
    _jbox *holder = sub->p_box;
    ptest::set_varname(holder, "outer");
    _jbox *inner = ptest::make_box(sub);
    ptest::set_varname(inner, "inner");
    _jbox *foo = ptest::make_box(top);
    ptest::set_varname(foo, "foo");

    _jpatcher *reached = nullptr;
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
    hashtab_chuckkey(global, gensym("kivtestglobal"));

    // A numbered element names the box itself unless it holds a poly~.
    _jpatcher *none = nullptr;
    EXPECT_EQ(jpatcher_getnamedbox_ex(top, gensym("outer.3"), &none), holder);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(jpatcher_getnamedbox_ex(top, gensym("outer.0"), &none), nullptr);
    EXPECT_EQ(jpatcher_getnamedbox_ex(top, gensym("outer.x"), &none), nullptr);
}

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

} // namespace
