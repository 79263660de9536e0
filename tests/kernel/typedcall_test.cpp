// Senders of plain values: by selector and through a held method function.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/atoms.h"
#include "support/kernel_fixture.h"

using namespace kivtest::atoms;

namespace {

// Instance data of the test class. The object header comes first, so one address serves both as
// Probe * and as object *, and class_new gets sizeof(Probe) to allocate the whole struct. The
// attribute finds level by its offset, while getvalue_calls counts runs of probe_getvalueof, which
// leaves g_got alone.
struct Probe {
    object ob;
    atom_long level;
    long getvalue_calls;
};

// What the last typed call received.
struct Received {
    // Kept for address comparison only and not dereferenced, which is why a test may pass the
    // address of a plain int as the receiver.
    void *x = nullptr;
    std::string selector;
    std::vector<atom> atoms;
    int calls = 0;
};
Received g_got;

// Differs from every argument count sent in the tests that check it, so the method's return value
// can't be mistaken for the count stored in rv.
constexpr long kTakeResult = 5;

// Receiver behind nearly every test: it records the call in g_got and answers through two
// channels, the atom count in rv and kTakeResult as the return value. Three doubles, for example,
// leave 3 in rv and return 5.
long probe_take(void *x, symbol *s, long ac, atom *av, atom *rv)
{
    g_got.x = x;
    g_got.selector = s ? s->name : "";
    // Copies the atoms, so tests can still inspect them once the sender has returned and its array
    // is gone. A zero count leaves the vector empty.
    g_got.atoms.assign(av, av + ac);
    g_got.calls++;
    if (rv)
        atom_setlong(rv, ac);
    return kTakeResult;
}

// The probe's value: two atoms, through the count-and-array convention.
kiv_err probe_getvalueof(Probe *x, long *ac, atom **av)
{
    x->getvalue_calls++;
    // A zero count or a null array both ask for a new array, which the caller then owns and must
    // release with sysmem_freeptr. Otherwise the caller's array is filled in place.
    if (!*ac || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(2 * sizeof(atom)));
        *ac = 2;
    }
    atom_setsym(*av, gensym("value"));
    // With room for one atom, only the symbol is written and the count stays 1; writing 42 as well
    // would run past the caller's array.
    if (*ac > 1)
        atom_setlong(*av + 1, 42);
    return KIV_ERR_NONE;
}

using kivtest::M;

kivclass *probe_class()
{
    // The static local makes the class once, on first use, and all later fixtures allocate from
    // it. Methods and the attribute are added before class_register.
    static kivclass *c = [] {
        kivclass *k = class_new("typedcall_test_probe", nullptr, nullptr, sizeof(Probe), nullptr, 0);
        class_addmethod(k, M(probe_take), "take", A_GIMMEBACK, 0);
        class_addmethod(k, M(probe_getvalueof), "getvalueof", A_CANT, 0);
        class_addattr(k, attr_offset_new("level", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(Probe, level)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class TypedCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        // g_got is a global that outlives each fixture, so call counts such as the 6 and 7
        // expected below hold only when every test starts from zero.
        g_got = Received{};
        x = reinterpret_cast<Probe *>(object_alloc(probe_class()));
        ASSERT_NE(x, nullptr);
        // The probe writes a count, which can't be negative, so -1 shows that rv was not filled.
        atom_setlong(&rv, -1);
    }
    void TearDown() override { object_free(x); }

    Probe *x = nullptr;
    symbol *take = gensym("take");
    atom rv;
};

// Compares atoms by type and value.
void expect_atoms(const std::vector<atom> &got, const std::vector<atom> &want)
{
    // The fatal check leaves only this helper, not the calling test; it stops the loop from
    // indexing past a shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].type, want[i].type) << "atom " << i;
        // The expected type picks the union member to compare. Types outside the three named cases
        // are compared as object pointers.
        switch (want[i].type) {
        case A_LONG: EXPECT_EQ(got[i].value.integer, want[i].value.integer) << "atom " << i; break;
        case A_FLOAT: EXPECT_DOUBLE_EQ(got[i].value.real, want[i].value.real) << "atom " << i; break;
        case A_SYM: EXPECT_EQ(got[i].value.sym, want[i].value.sym) << "atom " << i; break;
        default: EXPECT_EQ(got[i].value.obj, want[i].value.obj) << "atom " << i; break;
        }
    }
}

} // namespace

// The values expose narrowing: 200 would turn negative as a signed char, -(1LL << 40) doesn't fit
// in 32 bits and 1e100 is beyond float. 0.25 is exact in binary, so it survives the step from
// float to double.
TEST_F(TypedCall, SingleValueSendersSendOneAtomOfTheirKind)
{
    void *target = &x->ob;
    struct Case {
        const char *name;
        long (*send)(Probe *, symbol *, atom *);
        atom want;
    } cases[] = {
        {"char", [](Probe *p, symbol *s, atom *r) { return object_method_char(p, s, 200, r); }, L(200)},
        {"long", [](Probe *p, symbol *s, atom *r) { return object_method_long(p, s, -(1LL << 40), r); },
         L(-(1LL << 40))},
        {"float", [](Probe *p, symbol *s, atom *r) { return object_method_float(p, s, 0.25f, r); }, F(0.25)},
        {"double", [](Probe *p, symbol *s, atom *r) { return object_method_double(p, s, 1e100, r); },
         F(1e100)},
        {"sym", [](Probe *p, symbol *s, atom *r) { return object_method_sym(p, s, gensym("hi"), r); },
         S("hi")},
        {"obj", [](Probe *p, symbol *s, atom *r) { return object_method_obj(p, s, p, r); }, O(nullptr)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The object row can't name its expected atom in the table, since the lambda sends the
        // probe itself; its address is filled in here.
        if (c.want.type == A_OBJ)
            c.want = O(target);
        // Without the reset, a sender that never reached the method could pass on what the
        // previous row recorded.
        g_got = Received{};
        EXPECT_EQ(c.send(x, take, &rv), kTakeResult);
        EXPECT_EQ(g_got.x, target);
        EXPECT_EQ(g_got.selector, "take");
        expect_atoms(g_got.atoms, {c.want});
        EXPECT_EQ(atom_getlong(&rv), 1);
    }
}

TEST_F(TypedCall, ArraySendersConvertEveryValue)
{
    // 255 checks that bytes are read as unsigned; as a signed char it would arrive as -1.
    const unsigned char bytes[] = {1, 255};
    const atom_long longs[] = {-3, 1LL << 50};
    const float floats[] = {0.5f, -2.0f};
    const double doubles[] = {1.0 / 3, 7};
    symbol *const syms[] = {gensym("a"), gensym("b")};
    void *const objs[] = {x, nullptr};

    object_method_char_array(x, take, 2, bytes, &rv);
    expect_atoms(g_got.atoms, {L(1), L(255)});
    object_method_long_array(x, take, 2, longs, &rv);
    expect_atoms(g_got.atoms, {L(-3), L(1LL << 50)});
    object_method_float_array(x, take, 2, floats, &rv);
    expect_atoms(g_got.atoms, {F(0.5), F(-2)});
    object_method_double_array(x, take, 2, doubles, &rv);
    expect_atoms(g_got.atoms, {F(1.0 / 3), F(7)});
    object_method_sym_array(x, take, 2, syms, &rv);
    expect_atoms(g_got.atoms, {S("a"), S("b")});
    object_method_obj_array(x, take, 2, objs, &rv);
    expect_atoms(g_got.atoms, {O(x), O(nullptr)});
    // One call per array sender: each list arrives as a single message, not as one message per
    // element.
    EXPECT_EQ(g_got.calls, 6);
}

TEST_F(TypedCall, ArraysBeyondTheLocalRoomArriveWhole)
{
    // Each value equals its index, so the last atom must be the size minus one. A list cut at the
    // local room would fail both the size and the last-value check.
    std::vector<atom_long> values(TYPEDCALL_LOCAL_ATOMS + 100);
    for (size_t i = 0; i < values.size(); i++)
        values[i] = static_cast<atom_long>(i);
    EXPECT_EQ(object_method_long_array(x, take, static_cast<long>(values.size()), values.data(), &rv),
              kTakeResult);
    ASSERT_EQ(g_got.atoms.size(), values.size());
    EXPECT_EQ(g_got.atoms.back().value.integer, static_cast<atom_long>(values.size() - 1));
    EXPECT_EQ(atom_getlong(&rv), static_cast<atom_long>(values.size()));
}

TEST_F(TypedCall, BuiltListSendersSendWhatTheBuilderMakes)
{
    object_method_parse(x, take, "1 2.5 foo", &rv);
    expect_atoms(g_got.atoms, {L(1), F(2.5), S("foo")});

    // The result atom precedes the format string here because the values to send follow it as
    // variadic arguments.
    object_method_format(x, take, &rv, "lsf", 5, gensym("sym"), 0.5);
    expect_atoms(g_got.atoms, {L(5), S("sym"), F(0.5)});

    // The first x receives the message and the second supplies the value, through
    // probe_getvalueof.
    object_method_objval(x, take, x, &rv);
    expect_atoms(g_got.atoms, {S("value"), L(42)});

    x->level = 17;
    object_method_attrval(x, take, gensym("level"), x, &rv);
    expect_atoms(g_got.atoms, {L(17)});

    binbuf *b = binbuf_new();
    ASSERT_NE(b, nullptr);
    atom in[] = {S("set"), L(3), F(1.5)};
    binbuf_insq(b, 3, in, 0, 0);
    object_method_binbuf(x, take, b, &rv);
    expect_atoms(g_got.atoms, {S("set"), L(3), F(1.5)});
    freeobject(reinterpret_cast<object *>(b));

    // Empty sources send an empty list.
    object_method_parse(x, take, "", &rv);
    EXPECT_TRUE(g_got.atoms.empty());
    object_method_binbuf(x, take, nullptr, &rv);
    EXPECT_TRUE(g_got.atoms.empty());
    // Five filled lists and two empty ones: an empty source still calls the method, with zero
    // atoms.
    EXPECT_EQ(g_got.calls, 7);
}

TEST_F(TypedCall, ValueBuildersFillTheCallersArrayOrMakeOne)
{
    // Made here: the caller frees the array.
    long ac = 0;
    atom *av = nullptr;
    EXPECT_EQ(atom_setobjval(&ac, &av, &x->ob), KIV_ERR_NONE);
    ASSERT_EQ(ac, 2);
    expect_atoms(std::vector<atom>(av, av + ac), {S("value"), L(42)});
    sysmem_freeptr(av);

    x->level = 9;
    // Both must be cleared again: av points at freed memory and ac still holds 1, which together
    // would pass for a caller's array with room.
    ac = 0;
    av = nullptr;
    EXPECT_EQ(atom_setattrval(&ac, &av, gensym("level"), &x->ob), KIV_ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 9);
    sysmem_freeptr(av);

    // The caller's array, one atom of room: the value is cut to it.
    atom mine[1];
    ac = 1;
    av = mine;
    EXPECT_EQ(atom_setobjval(&ac, &av, &x->ob), KIV_ERR_NONE);
    EXPECT_EQ(av, mine);
    EXPECT_EQ(atom_getsym(mine), gensym("value"));

    // Errors are the value functions' own.
    ac = 0;
    av = nullptr;
    EXPECT_EQ(atom_setattrval(&ac, &av, gensym("no_such_attribute"), &x->ob), KIV_ERR_GENERIC);
    EXPECT_EQ(atom_setattrval(&ac, &av, gensym("level"), nullptr), KIV_ERR_GENERIC);
    EXPECT_EQ(atom_setobjval(nullptr, &av, &x->ob), KIV_ERR_INVALID_PTR);
    // The failed calls left the pointer null, so there is nothing to free.
    EXPECT_EQ(av, nullptr);
}

TEST_F(TypedCall, DirectCallersCallTheHeldFunction)
{
    method fn = M(probe_take);
    // Any object will do: the selector is not looked up.
    int not_an_object = 0;
    atom av[] = {L(1), S("x")};
    EXPECT_EQ(call_method_typed(fn, &not_an_object, gensym("whatever"), 2, av, &rv), kTakeResult);
    EXPECT_EQ(g_got.x, &not_an_object);
    EXPECT_EQ(g_got.selector, "whatever");
    expect_atoms(g_got.atoms, {L(1), S("x")});

    const double d[] = {1.5, 2.5, 3.5};
    EXPECT_EQ(call_method_double_array(fn, x, take, 3, d, &rv), kTakeResult);
    expect_atoms(g_got.atoms, {F(1.5), F(2.5), F(3.5)});
    EXPECT_EQ(atom_getlong(&rv), 3);

    // Variadic arguments aren't converted to a parameter type, so the cast makes the integer 64
    // bits wide before the shift. The C string for z arrives as a symbol.
    call_method_format(fn, x, take, &rv, "zx", "text", static_cast<int64_t>(1) << 40);
    expect_atoms(g_got.atoms, {S("text"), L(1LL << 40)});
    call_method_parse(fn, x, take, "a b", &rv);
    expect_atoms(g_got.atoms, {S("a"), S("b")});
    call_method_objval(fn, x, take, x, &rv);
    expect_atoms(g_got.atoms, {S("value"), L(42)});
    call_method_sym(fn, x, take, gensym("s"), &rv);
    expect_atoms(g_got.atoms, {S("s")});
    call_method_float(fn, x, take, 0.5f, &rv);
    expect_atoms(g_got.atoms, {F(0.5)});
}

// A null function gives -2, distinct from the -1 that the selector senders return when dispatch
// fails.
TEST_F(TypedCall, NullFunctionCallsNothingButStillBuildsTheAtoms)
{
    long before = x->getvalue_calls;
    EXPECT_EQ(call_method_objval(nullptr, x, take, x, &rv), -2);
    EXPECT_EQ(x->getvalue_calls, before + 1);  // built (and freed: ASan watches)
    EXPECT_EQ(call_method_long(nullptr, x, take, 1, &rv), -2);
    EXPECT_EQ(call_method_parse(nullptr, x, take, "1 2 3", &rv), -2);
    EXPECT_EQ(g_got.calls, 0);
}

TEST_F(TypedCall, SenderAnswersTypedDispatchErrors)
{
    kivtest::PostRecorder rec;
    // No such method: typed dispatch's -1, and nothing called.
    EXPECT_EQ(object_method_long(x, gensym("nosuchmethod"), 1, &rv), -1);
    EXPECT_EQ(object_method_long(nullptr, take, 1, &rv), -1);
    EXPECT_EQ(g_got.calls, 0);
}

TEST(AtomSetBinbuf, FillsACallerArrayUpToItsCountOrAllocates)
{
    binbuf *b = binbuf_new();
    ASSERT_NE(b, nullptr);
    atom in[] = {L(1), L(2), L(3)};
    binbuf_insq(b, 3, in, 0, 0);

    atom room[2];
    atom *av = room;
    // The count goes in as the room available and comes back as the number of atoms written: three
    // in the binbuf, room for two, so 1 and 2 are copied.
    long ac = 2;
    EXPECT_EQ(atom_setbinbuf(&ac, &av, b), 0);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(av, room);
    expect_atoms({room, room + 2}, {L(1), L(2)});

    // Zero and null ask for an allocated array holding all three atoms, which the test then has to
    // free.
    ac = 0;
    av = nullptr;
    EXPECT_EQ(atom_setbinbuf(&ac, &av, b), 0);
    ASSERT_EQ(ac, 3);
    expect_atoms({av, av + 3}, {L(1), L(2), L(3)});
    sysmem_freeptr(av);
    freeobject(reinterpret_cast<object *>(b));
}
