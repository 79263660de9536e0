// The parameter colour table and the class defaults that follow it.
#include "param_fixture.h"

#include <cmath>

#include "files/defaults.h"
#include "params/param_global.h"

namespace paramtest {
namespace {

// The colour table is global to the process, so it is put back to the built-in colours both before
// and after each test. The global object is found through a symbol and is not the fixture's to
// free.
class ParamColors : public ::testing::Test {
protected:
    void SetUp() override
    {
        global_ = static_cast<object *>(S("param_global_instance")->thing);
        ASSERT_NE(global_, nullptr);
        posts_ = std::make_unique<kivtest::PostRecorder>();
        param_global_initializecolors();
    }
    void TearDown() override
    {
        param_global_initializecolors();
        posts_.reset();
    }
    std::vector<double> color(const char *name)
    {
        // The -1 values lie outside the 0 to 1 range that stored colours are clamped to, so a
        // component left unwritten shows up in a comparison.
        double rgba[4] = {-1, -1, -1, -1};
        // An unknown colour gives an empty vector, which matches no four-component expectation.
        if (param_global_getcolor(S(name), rgba) != 0)
            return {};
        return {rgba[0], rgba[1], rgba[2], rgba[3]};
    }
    // Sends the message a host would send, with a dictionary holding a single colour, and frees
    // that dictionary afterwards.
    void change(const char *key, const char *text)
    {
        _dictionary *d = dictionary_new();
        std::vector<atom> av = atoms(text);
        dictionary_appendatoms(d, S(key), long(av.size()), av.data());
        object_method(global_, S("colors_changed"), d);
        object_free(d);
    }
    object *global_ = nullptr;
    std::unique_ptr<kivtest::PostRecorder> posts_;
};

// Valid indices run from 0 to 23. Both -1 and 24, the first values outside on either side, give
// null, and an unknown name gives -1.
TEST_F(ParamColors, NamesAndIndicesBothWays)
{
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(global_, S("colorname_to_index"),
                                                       S("value_arc"))),
              8);
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(global_, S("colorname_to_index"),
                                                       S("no_such_colour"))),
              -1);
    EXPECT_EQ(object_method(global_, S("index_to_colorname"), reinterpret_cast<void *>(24)),
              nullptr);
    EXPECT_EQ(object_method(global_, S("index_to_colorname"), reinterpret_cast<void *>(23)),
              S("led_bg"));
    EXPECT_EQ(object_method(global_, S("index_to_colorname"), reinterpret_cast<void *>(-1)),
              nullptr);
    EXPECT_NE(object_method(global_, S("getdefaults")), nullptr);
}

// The table of values and the list of names must have the same number of entries.
TEST_F(ParamColors, BuiltInColoursFillTheTable)
{
    auto *table = static_cast<_hashtab *>(S("quil_current_colors")->thing);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(hashtab_getsize(table), PARAM_GLOBAL_COLOR_COUNT);
    EXPECT_EQ(color("control_bg"), (std::vector<double>{0.6, 0.6, 0.6, 1}));
    EXPECT_EQ(linklist_getsize(static_cast<_linklist *>(S("quil_color_list")->thing)),
              PARAM_GLOBAL_COLOR_COUNT);
}

TEST_F(ParamColors, OneColourChangesItsRegisteredDefaultsOnly)
{
    // A class attribute with a global default the colour table can follow.
    kivclass *patcher = class_findbyname(S("nobox"), S("jpatcher"));
    ASSERT_NE(patcher, nullptr);
    // Ties the patcher's editing background to "value_arc", so changing that colour must also
    // rewrite the class default.
    param_global_register(patcher, S("editing_bgcolor"), S("value_arc"));
    change("value_arc", "0.25 0.5 0.75 1.");
    EXPECT_EQ(color("value_arc"), (std::vector<double>{0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(color("control_bg"), (std::vector<double>{0.6, 0.6, 0.6, 1}));
    object *defaults = static_cast<object *>(object_method(global_, S("getdefaults")));
    double got[4] = {0, 0, 0, 0};
    // The default is stored under the class name and the attribute name joined by an underscore.
    // Green is compared because 0.5 differs from both the zero it starts with here and the other
    // components sent.
    ASSERT_EQ(object_attr_getdouble_array(defaults, S("jpatcher_editing_bgcolor"), 4, got), 4);
    EXPECT_EQ(got[1], 0.5);
}

TEST_F(ParamColors, RegistrationOfAColourNotYetInTheTableIsLogged)
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestparam_missing", nullptr, nullptr, sizeof(object),
                                nullptr, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    auto *table = static_cast<_hashtab *>(S("quil_current_colors")->thing);
    // Takes the colour out before registering an attribute that follows it. The reset in TearDown
    // fills the table again.
    hashtab_delete(table, S("led_bg"));
    param_global_register(c, S("ledcolor"), S("led_bg"));
    posts_->clear();
    // A different colour is changed on purpose: the message about "led_bg" shows that
    // registrations are gone through even when their own colour was not sent.
    change("value_bar", "0 0 0 1");
    bool logged = false;
    for (const std::string &line : posts_->syslog())
        logged |= line == "missing colorname in ColorsChanged(): led_bg\n";
    EXPECT_TRUE(logged);
    EXPECT_TRUE(posts_->rows().empty()) << "the system log only";
}

// Components outside the range are clamped one by one: 2.5 becomes 1 and -1 becomes 0. Missing
// components count as 0, except alpha, which becomes 1, so "0.5" gives 0.5 0 0 1 and an empty
// value gives opaque black.
TEST_F(ParamColors, MalformedHostColoursAreClampedOrBlack)
{
    struct Case {
        const char *text;
        std::vector<double> expect;
    } cases[] = {
        {"2.5 2.5 -1 0.5", {1, 1, 0, 0.5}},
        {"red 0 0 1", {0, 0, 0, 1}},
        {"0.5", {0.5, 0, 0, 1}},
        {"", {0, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        change("value_arc", c.text);
        EXPECT_EQ(color("value_arc"), c.expect) << c.text;
    }
    // A NaN cannot be typed: it comes as a number atom from a host.
    _dictionary *d = dictionary_new();
    atom av[4];
    // One NaN turns the whole colour black: the two valid 0.5 components are dropped as well, not
    // just the bad one.
    atom_setfloat(&av[0], std::nan(""));
    atom_setfloat(&av[1], 0.5);
    atom_setfloat(&av[2], 0.5);
    atom_setfloat(&av[3], 1);
    dictionary_appendatoms(d, S("value_arc"), 4, av);
    object_method(global_, S("colors_changed"), d);
    object_free(d);
    EXPECT_EQ(color("value_arc"), (std::vector<double>{0, 0, 0, 1}));
}

// A null dictionary must leave the table as it was, which the untouched built-in grey shows.
TEST_F(ParamColors, NothingHappensWithoutADictionary)
{
    object_method(global_, S("colors_changed"), nullptr);
    EXPECT_EQ(color("control_bg"), (std::vector<double>{0.6, 0.6, 0.6, 1}));
}

} // namespace
} // namespace paramtest
