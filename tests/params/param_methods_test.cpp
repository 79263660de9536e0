// The parameter mode attribute, the method registry with its wrappers, and
// the default colours of the host's theme.
#include "param_fixture.h"

#include "params/param_global.h"
#include "params/param_methods.h"

namespace paramtest {
namespace {

// A value class whose own methods, pre and post steps log what they get.
struct Valued {
    object ob;
    double value;
    long setcount;
};

// The methods below append to this one log, so its order is the order in which they ran. SetUp
// clears it, which lets each test compare the whole list.
std::vector<std::string> g_calls;

// Declared ahead because the two functions need each other: the class is built with this
// constructor, and the constructor allocates from the class.
void *valued_new(symbol *, long, atom *);

kiv_err valued_get(Valued *v, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc))
        return KIV_ERR_OUT_OF_MEM;
    atom_setfloat(*av, v->value);
    return KIV_ERR_NONE;
}

// Logs the atoms joined by spaces, so the list 1 2 3 becomes "valueof 1 2 3". Each call is
// counted, including those that leave the value alone.
kiv_err valued_set(Valued *v, object *, long ac, atom *av)
{
    std::string text;
    for (long i = 0; i < ac; i++)
        text += std::string(i ? " " : "") + atom_string(&av[i]);
    g_calls.push_back("valueof " + text);
    // Only a leading atom that is not a symbol changes the value. For "set 7" the first atom is
    // the symbol, so the call is logged and counted while the value stays.
    if (ac > 0 && atom_gettype(av) != A_SYM)
        v->value = atom_getfloat(av);
    v->setcount++;
    return KIV_ERR_NONE;
}

atom_long own_int(Valued *, atom_long n)
{
    g_calls.push_back("int " + std::to_string(n));
    return n;
}
// Returns its input plus one so that the log shows whether the result is passed on: with 5 going
// in, the own method and the post step must both see 6.
atom_long pre_int(Valued *, atom_long n)
{
    g_calls.push_back("pre " + std::to_string(n));
    return n + 1;
}
atom_long post_int(Valued *, atom_long n)
{
    g_calls.push_back("post " + std::to_string(n));
    return n;
}
double own_float(Valued *, double f)
{
    g_calls.push_back("float " + std::to_string(f));
    return f;
}
// Ignores its argument and returns 0.5, so whatever the later steps receive must have come from
// here and not from the message.
double pre_float(Valued *, double)
{
    return 0.5;
}
void *own_bang(Valued *)
{
    g_calls.push_back("bang");
    return nullptr;
}
void *own_anything(Valued *, symbol *s, long, atom *)
{
    g_calls.push_back(std::string("anything ") + s->name);
    return nullptr;
}
void *own_dump(Valued *)
{
    g_calls.push_back("dump");
    return nullptr;
}
// The two stubs do no work. What counts is that both names are registered on the class, since that
// is what brings it the parameter_enable attribute.
void *getvalueof(Valued *, long *, atom **)
{
    return nullptr;
}
void *setvalueof(Valued *, long, atom *)
{
    return nullptr;
}

kivclass *valued_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestparam_valued", kivtest::M(valued_new), nullptr,
                                sizeof(Valued), nullptr, A_GIMME, 0);
        class_addmethod(k, kivtest::M(getvalueof), "getvalueof", A_CANT, 0);
        class_addmethod(k, kivtest::M(setvalueof), "setvalueof", A_CANT, 0);
        class_addattr(k, attr_offset_new("valueof", S("float64"), 0, kivtest::M(valued_get),
                                         kivtest::M(valued_set), 0));
        // The flags say which extra functions follow them: pre and then post here, pre alone for
        // "float", none for "bang". The argument types come after those and end with 0, so flags
        // and arguments must be changed together.
        class_parameter_addmethod(k, kivtest::M(own_int), "int", PARAM_METHOD_PRE | PARAM_METHOD_POST,
                                  kivtest::M(pre_int), kivtest::M(post_int), A_LONG, 0);
        class_parameter_addmethod(k, kivtest::M(own_float), "float", PARAM_METHOD_PRE,
                                  kivtest::M(pre_float), A_FLOAT, 0);
        class_parameter_addmethod(k, kivtest::M(own_bang), "bang", 0, 0);
        class_parameter_addmethod(k, kivtest::M(own_anything), "anything", 0, A_GIMME, 0);
        class_parameter_addmethod(k, kivtest::M(own_dump), "dump", PARAM_METHOD_PLAIN, 0);
        class_register(S("box"), k);
        return k;
    }();
    return c;
}

void *valued_new(symbol *, long, atom *)
{
    return object_alloc(valued_class());
}

class ParamMethods : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        v_ = reinterpret_cast<Valued *>(object_new_typed(S("box"), S("kivtestparam_valued"), 0,
                                                          nullptr));
        // The first attempt fails as long as the class has not been registered. Calling
        // valued_class() registers it, and the second attempt then finds it by name.
        if (!v_) {
            valued_class();
            v_ = reinterpret_cast<Valued *>(
                object_new_typed(S("box"), S("kivtestparam_valued"), 0, nullptr));
        }
        ASSERT_NE(v_, nullptr);
    }
    void TearDown() override { object_free(v_); }
    void enable(long on) { object_attr_setlong(&v_->ob, S("parameter_enable"), on); }
    void send(const char *sel, const char *args)
    {
        std::vector<atom> av = atoms(args);
        // Goes through typed message dispatch, so the registered wrapper runs as it would for a
        // real message and the test does not call the method directly.
        typedmess(&v_->ob, S(sel), long(av.size()), av.data());
    }
    Valued *v_ = nullptr;
};

TEST_F(ParamMethods, ValueClassesGetTheModeAttributeInTheParameterCategory)
{
    kivclass *c = valued_class();
    object *attr = class_attr_get(c, S("parameter_enable"));
    ASSERT_NE(attr, nullptr);
    long ac = 0;
    atom *av = nullptr;
    // The count and pointer start empty, so the call allocates the atoms and the test has to free
    // them.
    ASSERT_EQ(class_attr_attr_getvalueof(c, S("parameter_enable"), S("category"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getsym(av), S("Parameter"));
    sysmem_freeptr(av);

    // Without "setvalueof" a class gets no such attribute.
    static kivclass *half = [] {
        // This class registers only the getter half of the pair, so that the missing attribute can
        // be put down to the absent "setvalueof".
        kivclass *k = class_new("kivtestparam_getonly", nullptr, nullptr, sizeof(object), nullptr,
                                0);
        class_addmethod(k, kivtest::M(getvalueof), "getvalueof", A_CANT, 0);
        class_register(S("box"), k);
        return k;
    }();
    EXPECT_EQ(class_attr_get(half, S("parameter_enable")), nullptr);
}

TEST_F(ParamMethods, IntRunsPreOwnAndPostInParameterMode)
{
    enable(1);
    send("int", "5");
    // The 5 sent becomes 6 in the pre step, and that result is what the own method and then the
    // post step receive.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"pre 5", "int 6", "post 6"}));
}

TEST_F(ParamMethods, FloatWithoutPostSetsValueofAfterItsPre)
{
    enable(1);
    send("float", "0.25");
    // Two entries are expected: the own method with the 0.5 from the pre step, then the valueof
    // setter, which runs because no post step was registered. Since 0.5 is exact in binary, it can
    // be compared with ==.
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0], "float " + std::to_string(0.5));
    EXPECT_EQ(v_->value, 0.5);
}

TEST_F(ParamMethods, OutsideParameterModeOnlyTheOwnMethodRuns)
{
    send("int", "5");
    send("float", "0.25");
    send("bang", "");
    // The int stays 5 and the float stays 0.25, so neither pre step ran. The zero count below
    // shows that valueof was not set either.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"int 5", "float " + std::to_string(0.25), "bang"}));
    EXPECT_EQ(v_->setcount, 0);
}

TEST_F(ParamMethods, BangRunsOnceInParameterMode)
{
    enable(1);
    send("bang", "");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"bang"}));
}

TEST_F(ParamMethods, OtherSelectorsReachValueofThroughTheAnythingPost)
{
    enable(1);
    send("list", "1 2 3");
    send("set", "7");
    // Neither selector has a method of its own, so both go to "anything" and then on to valueof. A
    // list is passed as its bare atoms, while another selector is put in front of its arguments.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"anything list", "valueof 1 2 3", "anything set",
                                                 "valueof set 7"}));
}

TEST_F(ParamMethods, PlainRegistrationHasNoRealMethodAndFallsBackToAnything)
{
    method real = nullptr, pre = nullptr, post = nullptr;
    // Asks the registry directly. "dump" was registered as plain and reports no real method,
    // although sending it still runs it, whereas an unknown selector reports the "anything"
    // method.
    parameter_get_methods(&v_->ob, S("dump"), 1, &real, &pre, &post);
    EXPECT_EQ(real, nullptr);
    send("dump", "");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"dump"}));
    parameter_get_methods(&v_->ob, S("nosuchselector"), 1, &real, &pre, &post);
    EXPECT_EQ(real, kivtest::M(own_anything));
    // The third argument is the mode: with 0 the own method is still found, but the pre and post
    // steps registered for "int" are withheld.
    parameter_get_methods(&v_->ob, S("int"), 0, &real, &pre, &post);
    EXPECT_EQ(real, kivtest::M(own_int));
    EXPECT_EQ(pre, nullptr) << "pre and post only in parameter mode";
}

TEST_F(ParamMethods, SwitchingModeOffKeepsTheRecordMarked)
{
    enable(1);
    object *r = nullptr;
    object_obex_lookup(&v_->ob, S("_parameter"), &r);
    ASSERT_NE(r, nullptr);
    enable(0);
    // The record is still there after the mode goes off and is only marked as disabled, so the
    // test frees it itself.
    EXPECT_EQ(reinterpret_cast<param_object *>(r)->parameter_bogus, PARAM_BOGUS_DISABLED);
    EXPECT_EQ(object_attr_getchar(&v_->ob, S("parameter_enable")), 0);
    object_free(r);
}

TEST(ParamColorGet, BuiltInBeforeTheHostAndMinusOneForOtherNames)
{
    _jrgba c{0, 0, 0, 0};
    auto *table = static_cast<_hashtab *>(S("quil_current_colors")->thing);
    ASSERT_NE(table, nullptr);
    // With the host's table empty, the lookup can only answer from the built-in colours.
    hashtab_clear(table);
    EXPECT_EQ(object_parameter_color_get(nullptr, S("value_arc"), &c), 0);
    EXPECT_EQ(c.red, 0.94902);
    EXPECT_EQ(c.green, 0.376471);
    EXPECT_EQ(c.blue, 0);
    EXPECT_EQ(c.alpha, 1);
    // Filled with other numbers beforehand to show what a failed lookup touches: red keeps its
    // 0.1, while alpha goes from 0.4 to 1 in spite of the -1 returned.
    _jrgba d{0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(object_parameter_color_get(nullptr, S("no_such_colour"), &d), -1);
    EXPECT_EQ(d.red, 0.1);
    EXPECT_EQ(d.alpha, 1);
    // The table is shared by the whole process, so the colours are initialised again before
    // another test reads them.
    param_global_initializecolors();
}

TEST(ParamColorGet, HostSurfaceColourChangesThePatchersNamedDefault)
{
    object *global = static_cast<object *>(S("param_global_instance")->thing);
    ASSERT_NE(global, nullptr);
    _dictionary *d = dictionary_new();
    dictionary_appendatoms(d, S("surface_bg"), 4, atoms("0.1 0.2 0.3 1.").data());
    // Announces one changed host colour and then reads it back under the patcher's own attribute
    // name, so the check covers the mapping from surface_bg to the locked background as well as
    // the numbers.
    object_method(global, S("colors_changed"), d);
    object_free(d);
    object *defaults = static_cast<object *>(object_method(global, S("getdefaults")));
    double got[4] = {0, 0, 0, 0};
    ASSERT_EQ(object_attr_getdouble_array(defaults, S("jpatcher_locked_bgcolor"), 4, got), 4);
    EXPECT_EQ(got[0], 0.1);
    EXPECT_EQ(got[2], 0.3);
    param_global_initializecolors();
}

} // namespace
} // namespace paramtest

namespace paramtest {
namespace {

// Registering a selector again appends a second entry to the message list and does not replace the
// first, but a lookup yields the method registered last.
TEST(ParamMethodRegistry, SelectorRegisteredTwiceKeepsTwoEntriesAndTheLastRecord)
{
    kivclass *c = class_new("kivtestparam_twice", nullptr, nullptr, sizeof(Valued), nullptr, 0);
    ASSERT_NE(c, nullptr);
    class_parameter_addmethod(c, kivtest::M(own_int), "int", 0, A_LONG, 0);
    class_parameter_addmethod(c, kivtest::M(post_int), "int", 0, A_LONG, 0);
    long entries = 0;
    for (long i = 0; i < c->messcount; i++)
        entries += c->messages[i].name == S("int") ? 1 : 0;
    EXPECT_EQ(entries, 2);
    class_register(S("nobox"), c);
    Valued *v = reinterpret_cast<Valued *>(object_alloc(c));
    method real = nullptr, pre = nullptr, post = nullptr;
    parameter_get_methods(&v->ob, S("int"), 1, &real, &pre, &post);
    EXPECT_EQ(real, kivtest::M(post_int));
    object_free(v);
    // A null class is refused with -2 and nothing is registered.
    EXPECT_EQ(class_parameter_addmethod(nullptr, kivtest::M(own_int), "int", 0, 0), -2);
}

} // namespace
} // namespace paramtest
