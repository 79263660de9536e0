// Attribute objects: values of every type through stored, per-thread,
// offset and array attributes; filters; the messages every attribute
// answers; text and call-form templates; cloning.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/kernel_fixture.h"
#include "support/atoms.h"
#include "kernel/method_cast.h"

using namespace kivtest::atoms;

namespace {

using kivtest::PostRecorder;

using kivtest::M;

// Widens the integer to pointer width, so that counts, flags and offsets can be passed to
// object_method as arguments of the same width as a pointer.
void *W(long n)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(n));
}

// Turns atoms into one space-separated string, so a test can compare type and value together: an
// integer 3 gives "3", a float 3 gives "3.".
std::string text_of(const std::vector<atom> &atoms)
{
    long size = 0;
    char *text = nullptr;
    // A null text pointer and a size of 0 ask atom_gettext to allocate the buffer. The string is
    // copied before that buffer is freed.
    atom_gettext(static_cast<long>(atoms.size()), atoms.data(), &size, &text, 0);
    std::string out = text ? text : "";
    sysmem_freeptr(text);
    return out;
}

// ---- an owner whose fields the offset attributes read and write ----

struct Owner {
    // The object header has to come first, because the tests cast between Owner * and object *. It
    // also keeps the other fields away from offset 0, which attr_offset_array_new takes to mean
    // that there is no count field.
    object ob;
    char c;
    atom_long l;
    int32_t i32;
    float f32;
    double f64;
    symbol *sym;
    object *obj;
    void *ptr;
    atom a;
    short fp;
    char raw[40];       // room for fields at offsets not aligned for their type
    long count;
    atom_long arr[4];
    atom atoms[3];
    float floats[4];
};

// The static local is filled by the lambda on the first call, so the class is built and registered
// once and later calls return the same pointer.
kivclass *owner_class()
{
    static kivclass *c = [] {
        // The class name is part of expected results: an atom holding an Owner is printed as
        // "attr_test_owner" in offset_cases, so the two must change together.
        kivclass *k = class_new("attr_test_owner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Owns one Owner for the length of a test and frees it on leaving the scope. It must not be
// copied, since both copies would free the same object.
struct OwnerPtr {
    Owner *x = reinterpret_cast<Owner *>(object_alloc(owner_class()));
    ~OwnerPtr() { object_free(x); }
    object *ob() const { return &x->ob; }
};

// Reads through the "get" message, so an installed getter or get filter takes part. The null av
// makes the attribute allocate the result, which is copied into the vector and then freed here.
std::vector<atom> get(object *attr, object *owner)
{
    long ac = 0;
    atom *av = nullptr;
    object_method(attr, gensym("get"), owner, &ac, &av);
    std::vector<atom> out(av, av + ac);
    // An empty value leaves av null with a count of 0. The vector is then empty and there is
    // nothing to free.
    if (av)
        sysmem_freeptr(av);
    return out;
}

// Takes the vector by value, so a setter or filter that changes atoms in place can't alter the
// caller's data. The result of the message is dropped; tests that check an error code call the
// setter directly instead.
void set(object *attr, object *owner, std::vector<atom> v)
{
    object_method(attr, gensym("set"), owner, W(static_cast<long>(v.size())), v.data());
}

// Owns one attribute and gives it back as object * for messages or as _attr * for its fields.
// Don't wrap an attribute that the test also frees by hand.
struct AttrPtr {
    object *a;
    explicit AttrPtr(object *attr) : a(attr) {}
    ~AttrPtr()
    {
        // The pointer can be null when creation or cloning failed. The ASSERT_NE after a clone
        // leaves the test early, and this destructor still runs.
        if (a)
            object_free(a);
    }
    operator object *() const { return a; }
    _attr *operator->() const { return reinterpret_cast<_attr *>(a); }
};

// The accessors installed in an attribute, called directly.
attr_setter_fn fn_set(_attr *x)
{
    // The attribute keeps its accessors as generic method pointers, so the pointer has to be cast
    // back to its real signature before it is called.
    return kiv::fn_cast<attr_setter_fn>(x->set);
}
attr_getter_fn fn_get(_attr *x)
{
    return kiv::fn_cast<attr_getter_fn>(x->get);
}

// ---------------------------------------------------------- value types

struct TypeCase {
    const char *type;
    long offset;
    atom in;
    const char *expected;   // text of the value read back
};

// The table serves both the offset and the stored attribute tests. some_object must outlive the
// returned cases, because two rows hold a pointer to it.
std::vector<TypeCase> offset_cases(object *some_object)
{
    // raw follows a short, so its offset is even, and adding 1, 3 or 11 gives an odd address. The
    // furthest rows end 19 bytes into raw (11 + 8 and 3 + 16), well inside its 40 bytes.
    const long raw = offsetof(Owner, raw);
    // Integers keep their low bits. In a char, 256 + 7 leaves 7, and -1 leaves 0xff, which reads
    // back unsigned as 255. In an int32, 0xffffffff reads back signed as -1. In the 16-bit field,
    // 70000 - 65536 = 4464, and 0x18000 leaves 0x8000, which is -32768. Floats put into integer
    // fields lose their fraction, so 3.9 becomes 3.
    return {
        {"char", offsetof(Owner, c), L(-1), "255"},
        {"char", offsetof(Owner, c), L(256 + 7), "7"},
        {"long", offsetof(Owner, l), L(1LL << 40), "1099511627776"},
        {"atom_long", offsetof(Owner, l), F(3.9), "3"},
        {"int32", offsetof(Owner, i32), L(0xffffffffLL), "-1"},
        {"int32", offsetof(Owner, i32), L((1LL << 32) | 5), "5"},
        {"float64", offsetof(Owner, f64), F(0.1), "0.1"},
        {"float64", offsetof(Owner, f64), L(3), "3."},
        {"symbol", offsetof(Owner, sym), S("foo"), "foo"},
        {"object", offsetof(Owner, obj), O(some_object), "attr_test_owner"},
        {"pointer", offsetof(Owner, ptr), O(some_object), "attr_test_owner"},
        {"atom", offsetof(Owner, a), S("whole"), "whole"},
        {"filepath", offsetof(Owner, fp), L(70000), "4464"},   // low 16 bits
        {"filepath", offsetof(Owner, fp), L(0x18000), "-32768"}, // sign-extended
        {"float64", raw + 1, F(2.5), "2.5"},                   // unaligned
        {"long", raw + 11, L(-9), "-9"},                        // unaligned
        {"atom", raw + 3, F(1.5), "1.5"},                       // unaligned
        {"mystery", offsetof(Owner, c), L(5), "0"},             // unknown type
    };
}

TEST(AttrValues, OffsetAttributesOfEveryType)
{
    // The second owner is only the value of the object and pointer rows, so it is kept apart from
    // the owner being written to.
    OwnerPtr owner, other;
    for (const TypeCase &c : offset_cases(other.ob())) {
        AttrPtr a(attr_offset_new("v", gensym(c.type), 0, nullptr, nullptr, c.offset));
        set(a, owner.ob(), {c.in});
        auto got = get(a, owner.ob());
        // The unknown type also has to give one atom; it reads as 0 although 5 was set.
        ASSERT_EQ(got.size(), 1u) << c.type;
        EXPECT_EQ(text_of(got), c.expected) << c.type << " at " << c.offset;
    }
}

TEST(AttrValues, Float32IsNarrowedAndWidened)
{
    OwnerPtr owner;
    AttrPtr a(attr_offset_new("v", gensym("float32"), 0, nullptr, nullptr, offsetof(Owner, f32)));
    set(a, owner.ob(), {F(0.1)});
    EXPECT_EQ(owner.x->f32, 0.1f);
    auto got = get(a, owner.ob());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, A_FLOAT);
    // 0.1 has no exact float form, so the value read back is the double nearest to nothing but
    // 0.1f itself, about 0.100000001. Comparing with 0.1 would fail, and comparing text could hide
    // the difference.
    EXPECT_EQ(got[0].value.real, static_cast<double>(0.1f));
}

TEST(AttrValues, StoredAttributesOfEveryType)
{
    OwnerPtr other;
    for (const TypeCase &c : offset_cases(other.ob())) {
        if (std::string(c.type) == "filepath" || std::string(c.type) == "mystery")
            continue;   // below
        // A stored attribute keeps the value itself, so the offset of the row is not used here and
        // get and set pass a null owner.
        AttrPtr a(attribute_new("v", gensym(c.type), 0, nullptr, nullptr));
        set(a, nullptr, {c.in, c.in});
        auto got = get(a, nullptr);
        ASSERT_EQ(got.size(), 2u) << c.type;
        // The value is set twice and the second copy is checked, so a wrong element size in the
        // storage would show as well as a wrong conversion.
        EXPECT_EQ(text_of({got[1]}), c.expected) << c.type;
    }
}

TEST(AttrValues, NewStoredAttributeHoldsOneZero)
{
    AttrPtr a(attribute_new("v", gensym("long"), 0, nullptr, nullptr));
    EXPECT_EQ(text_of(get(a, nullptr)), "0");
    AttrPtr untyped(attribute_new("v", nullptr, 0, nullptr, nullptr));
    // A null type at creation is replaced by "atom".
    EXPECT_EQ(untyped->type, gensym("atom"));
}

TEST(AttrValues, SettingNoAtomsEmptiesTheValue)
{
    AttrPtr a(attribute_new("v", gensym("long"), 0, nullptr, nullptr));
    set(a, nullptr, {});
    long ac = 0;
    atom *av = nullptr;
    // Called directly rather than through get(), because the point is that an empty value is a
    // success: the result is 0, the count is 0 and no block is allocated.
    EXPECT_EQ(attribute_method_get(nullptr, a.operator->(), &ac, &av), 0);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
}

TEST(AttrValues, StoredFilepathAndUnknownTypesReadZero)
{
    // The recorder has to exist before the attributes are made, since the message about an unknown
    // type is posted during creation.
    PostRecorder rec;
    AttrPtr fp(attribute_new("v", gensym("filepath"), 0, nullptr, nullptr));
    set(fp, nullptr, {L(12)});
    EXPECT_EQ(text_of(get(fp, nullptr)), "0");
    EXPECT_TRUE(rec.texts().empty());

    AttrPtr odd(attribute_new("v", gensym("mystery"), 0, nullptr, nullptr));
    ASSERT_NE(odd.a, nullptr);
    // Comparing the whole list checks two things: the filepath attribute posted nothing, and the
    // unknown type was reported exactly once. Creation still succeeds.
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"attribute: unknown type 'mystery'"});
    set(odd, nullptr, {L(1), L(2)});
    // The count of two is kept even though neither value can be stored in an unknown type.
    EXPECT_EQ(text_of(get(odd, nullptr)), "0 0");
}

TEST(AttrValues, ChangingTheTypeOfAStoredValueNeverReadsPastItsBlock)
{
    // "settype" does not resize the storage: a one-byte "char" value read
    // as a 16-byte atom must not read past its block.
    AttrPtr a(attribute_new("v", gensym("char"), 0, nullptr, nullptr));
    set(a, nullptr, {L(7), L(8)});
    object_method(a, gensym("settype"), gensym("atom"));
    // Two chars take 2 bytes but two atoms need 32. The getter has to notice that the block is too
    // small for the new type and give zeros for the count it holds.
    EXPECT_EQ(text_of(get(a, nullptr)), "0 0");
    // Cloning reads the same short block under the changed type, so it needs the same check as the
    // getter.
    AttrPtr copy(object_clone(a));
    EXPECT_EQ(text_of(get(copy, nullptr)), "0 0");
    set(a, nullptr, {S("x"), F(1.5)});   // same count: the block is replaced
    EXPECT_EQ(text_of(get(a, nullptr)), "x 1.5");
}

TEST(AttrValues, CallerArrayGetsAtMostItsCount)
{
    AttrPtr a(attribute_new("v", gensym("long"), 0, nullptr, nullptr));
    set(a, nullptr, {L(1), L(2), L(3)});
    atom buf[2];
    // A non-null av with a count of 2 offers the caller's own array and its capacity, in contrast
    // to the null av used by get().
    atom *av = buf;
    long ac = 2;
    object_method(a, gensym("get"), nullptr, &ac, &av);
    // An unchanged pointer shows that nothing was allocated, so there is nothing to free. The
    // third value is dropped and the count stays at 2.
    EXPECT_EQ(av, buf);
    EXPECT_EQ(text_of({buf[0], buf[1]}), "1 2");
    EXPECT_EQ(ac, 2);
}

// --------------------------------------------------------------- arrays

TEST(AttrArrays, WithoutCountFieldTheArrayAlwaysHoldsItsMaximum)
{
    OwnerPtr owner;
    // The 0 after the two null accessors is the offset of the count field, meaning none. With
    // nowhere to keep a count, a set of two values has to clear elements 2 and 3, or the 3 and 4
    // of the first set would still be read.
    AttrPtr a(attr_offset_array_new("arr", gensym("long"), 4, 0, nullptr, nullptr, 0,
                                    offsetof(Owner, arr)));
    set(a, owner.ob(), {L(1), L(2), L(3), L(4)});
    set(a, owner.ob(), {L(7), L(8)});
    EXPECT_EQ(text_of(get(a, owner.ob())), "7 8 0 0");
}

TEST(AttrArrays, CountFieldHoldsTheCountAndIsClamped)
{
    OwnerPtr owner;
    AttrPtr a(attr_offset_array_new("arr", gensym("long"), 4, 0, nullptr, nullptr,
                                    offsetof(Owner, count), offsetof(Owner, arr)));
    set(a, owner.ob(), {L(7), L(8)});
    // The setter writes the number of values into the owner's own field, and the getter reads it
    // back from there to decide how many atoms to return.
    EXPECT_EQ(owner.x->count, 2);
    EXPECT_EQ(text_of(get(a, owner.ob())), "7 8");

    // More values than the maximum are cut to it.
    set(a, owner.ob(), {L(1), L(2), L(3), L(4), L(5), L(6)});
    EXPECT_EQ(owner.x->count, 4);
    EXPECT_EQ(text_of(get(a, owner.ob())), "1 2 3 4");

    // A count field holding nonsense is read within 0..maximum.
    owner.x->count = 99;
    // The owner can change its count field without the attribute knowing, so the getter clamps it
    // on each read: 99 becomes 4, and -3 becomes 0, which gives an empty result.
    EXPECT_EQ(get(a, owner.ob()).size(), 4u);
    owner.x->count = -3;
    EXPECT_TRUE(get(a, owner.ob()).empty());
}

TEST(AttrArrays, AtomElementsAreNotClearedAndFloatsAreCleared)
{
    OwnerPtr owner;
    AttrPtr atoms(attr_offset_array_new("atoms", gensym("atom"), 3, 0, nullptr, nullptr, 0,
                                        offsetof(Owner, atoms)));
    set(atoms, owner.ob(), {S("a"), S("b"), S("c")});
    set(atoms, owner.ob(), {S("x")});
    // Setting one atom writes element 0 only, so "b" and "c" remain from the first set. This
    // differs from the numeric arrays, whose unset elements become zero.
    EXPECT_EQ(text_of(get(atoms, owner.ob())), "x b c");

    AttrPtr floats(attr_offset_array_new("floats", gensym("float32"), 4, 0, nullptr, nullptr, 0,
                                         offsetof(Owner, floats)));
    set(floats, owner.ob(), {F(1), F(2), F(3), F(4)});
    set(floats, owner.ob(), {F(0.5)});
    EXPECT_EQ(text_of(get(floats, owner.ob())), "0.5 0. 0. 0.");
}

TEST(AttrArrays, UnalignedArrayElements)
{
    OwnerPtr owner;
    // Three doubles from raw + 1 take 24 bytes and end at raw + 25, inside the field. Every
    // element is off its natural alignment, so the accessors can't use plain typed pointers here.
    AttrPtr a(attr_offset_array_new("raw", gensym("float64"), 3, 0, nullptr, nullptr, 0,
                                    offsetof(Owner, raw) + 1));
    set(a, owner.ob(), {F(1.25), F(-2), F(3)});
    EXPECT_EQ(text_of(get(a, owner.ob())), "1.25 -2. 3.");
}

TEST(AttrArrays, FilepathIsNotAnArrayType)
{
    OwnerPtr owner;
    // The fill pattern makes both directions visible. A write of 5 would change the first byte,
    // and a read of the memory would give a nonzero number rather than the expected 0.
    std::memset(owner.x->raw, 0x11, sizeof owner.x->raw);
    AttrPtr a(attr_offset_array_new("fp", gensym("filepath"), 2, 0, nullptr, nullptr, 0,
                                    offsetof(Owner, raw)));
    set(a, owner.ob(), {L(5), L(6)});
    EXPECT_EQ(owner.x->raw[0], 0x11);
    EXPECT_EQ(text_of(get(a, owner.ob())), "0 0");
}

// ------------------------------------------------- bounds of the owner

TEST(AttrBounds, ValuesOutsideTheOwnerAreRefused)
{
    OwnerPtr owner;
    const long end = sizeof(Owner);
    // The copy is compared with the owner at the end, so a refused call that had still written
    // into the object would be noticed.
    Owner before = *owner.x;
    struct Case {
        const char *what;
        object *attr;
    };
    // An 8-byte long at end - 4 reaches 4 bytes past the object, and 100 longs need 800 bytes
    // where only 96 follow the start of arr. In the last row the array itself fits, so the refusal
    // has to come from the count field at end - 2.
    const Case cases[] = {
        {"long past the end", attr_offset_new("v", gensym("long"), 0, nullptr, nullptr, end - 4)},
        {"negative offset", attr_offset_new("v", gensym("char"), 0, nullptr, nullptr, -1)},
        {"array past the end", attr_offset_array_new("v", gensym("long"), 100, 0, nullptr, nullptr, 0,
                                                     offsetof(Owner, arr))},
        {"count field past the end", attr_offset_array_new("v", gensym("long"), 1, 0, nullptr, nullptr,
                                                           end - 2, offsetof(Owner, arr))},
    };
    for (const Case &c : cases) {
        atom v = L(-1);
        auto *x = reinterpret_cast<_attr *>(c.attr);
        // The accessors are called directly so that their error code can be checked; the set()
        // helper would discard it.
        EXPECT_EQ(fn_set(x)(owner.ob(), c.attr, 1, &v), KIV_ERR_GENERIC) << c.what;
        long ac = 0;
        atom *av = nullptr;
        EXPECT_EQ(fn_get(x)(owner.ob(), c.attr, &ac, &av), KIV_ERR_GENERIC) << c.what;
        // A refused read must not leave an allocated block behind, since a caller that sees the
        // error has no reason to free one.
        EXPECT_EQ(av, nullptr);
        // The table holds plain pointers, so each attribute is freed here and not by an AttrPtr.
        object_free(c.attr);
    }
    EXPECT_EQ(std::memcmp(&before, owner.x, sizeof before), 0);
}


// ------------------------------------------------------- thread-specific

TEST(AttrThreadSpecific, EachThreadHasItsOwnValue)
{
    AttrPtr a(attribute_threadspecific_new("stack", gensym("long"), 0, nullptr, nullptr));
    set(a, nullptr, {L(5)});
    std::string seen_before, seen_after;
    // The lambda captures by reference and writes seen_before and seen_after, so these strings may
    // be read only after the join.
    std::thread t([&] {
        seen_before = text_of(get(a, nullptr));
        set(a, nullptr, {L(7)});
        seen_after = text_of(get(a, nullptr));
    });
    t.join();
    // The new thread starts from the default 0 and not from the 5 set by the main thread.
    EXPECT_EQ(seen_before, "0");
    EXPECT_EQ(seen_after, "7");
    // The 7 set by the other thread has not replaced the value of this one.
    EXPECT_EQ(text_of(get(a, nullptr)), "5");
    set(a, nullptr, {});
    // Emptying a thread-specific value brings back a single 0, where a stored attribute would hold
    // no atoms at all.
    EXPECT_EQ(text_of(get(a, nullptr)), "0");
    EXPECT_EQ(reinterpret_cast<long>(object_method(a, gensym("getsize"))), 1);
}

// ------------------------------------------------------------- locking

TEST(AttrLocking, StoredValueSetterAndGetterReleaseTheirLockOnEveryPath)
{
    AttrPtr a(attribute_new("v", gensym("long"), 0, nullptr, nullptr));
    auto *x = reinterpret_cast<_attribute *>(a.a);
    // Getting the mutex with trylock shows that the step just run has let it go. It is unlocked
    // again at once, so that the next step can take it.
    auto released = [x] {
        if (systhread_mutex_trylock(x->mutex) != 0)
            return false;
        systhread_mutex_unlock(x->mutex);
        return true;
    };
    atom one = L(1);
    struct Step {
        const char *what;
        kiv_err expected;
        std::function<kiv_err()> run;
    };
    // The order matters. The lock does not exist until the value is first used, so "set" has to
    // come first for released() to have a mutex to try. "get empty" needs the emptying steps
    // before it, and the last "get" shows that the attribute still answers after the two failures.
    // A null atom pointer counts as no atoms, whatever the count says. LONG_MAX elements must be
    // refused before av is read, as it holds only one atom.
    const Step steps[] = {
        {"set", 0, [&] { return attribute_method_set(nullptr, &x->a, 1, &one); }},
        {"set no atoms", 0, [&] { return attribute_method_set(nullptr, &x->a, 3, nullptr); }},
        {"set count 0", 0, [&] { return attribute_method_set(nullptr, &x->a, 0, &one); }},
        {"get empty", 0,
         [&] {
             long ac = 0;
             atom *av = nullptr;
             return attribute_method_get(nullptr, &x->a, &ac, &av);
         }},
        {"set too large", KIV_ERR_OUT_OF_MEM,
         [&] { return attribute_method_set(nullptr, &x->a, LONG_MAX, &one); }},
        {"size too large", KIV_ERR_OUT_OF_MEM,
         [&] { return reinterpret_cast<kiv_err>(object_method(a, gensym("size"), W(LONG_MAX))); }},
        {"get", 0,
         [&] {
             atom buf[1];
             atom *av = buf;
             long ac = 1;
             return attribute_method_get(nullptr, &x->a, &ac, &av);
         }},
    };
    for (const Step &step : steps) {
        EXPECT_EQ(step.run(), step.expected) << step.what;
        EXPECT_TRUE(released()) << step.what;
    }
}

// The lock of a stored value is made when the value is first read or
// written (class attributes made at start-up mostly never are); until then
// the attribute answers everything else as before.
TEST(AttrLocking, AStoredValueMakesItsLockOnlyWhenFirstReadOrWritten)
{
    struct Case {
        const char *what;
        std::function<void(object *)> touch;
        bool locks;
        const char *value;
    };
    const Case cases[] = {
        {"made", [](object *) {}, false, "0"},
        {"name, type and flags",
         [](object *a) {
             object_method(a, gensym("getname"));
             object_method(a, gensym("gettype"));
             object_method(a, gensym("getflags"));
         },
         false, "0"},
        {"read", [](object *a) { get(a, nullptr); }, true, "0"},
        {"written", [](object *a) { set(a, nullptr, {L(7)}); }, true, "7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AttrPtr a(attribute_new("v", gensym("long"), 0, nullptr, nullptr));
        auto *x = reinterpret_cast<_attribute *>(a.a);
        // Checked before the touch, so that a lock found afterwards must come from the touch.
        ASSERT_EQ(x->mutex, nullptr);
        c.touch(a);
        EXPECT_EQ(x->mutex != nullptr, c.locks);
        // The count is 1 from creation on, with or without a lock; the row that writes also sets a
        // single value.
        EXPECT_EQ(x->count, 1);
        // A copy of it reads the value under the source's lock and gets a
        // lock of its own when it is used, never the source's.
        AttrPtr copy(object_clone(a));
        ASSERT_NE(copy.a, nullptr);
        auto *y = reinterpret_cast<_attribute *>(copy.a);
        // This holds even for the rows that did not touch the value, because cloning itself reads
        // the source under its lock and so makes that lock.
        EXPECT_NE(x->mutex, nullptr);
        EXPECT_EQ(text_of(get(copy, nullptr)), c.value);
        // The get in the line above the previous one is the first use of the copy, and it is what
        // makes this lock. A shared mutex would tie together two attributes that are freed
        // separately.
        EXPECT_NE(y->mutex, nullptr);
        EXPECT_NE(y->mutex, x->mutex);
        EXPECT_EQ(text_of(get(a, nullptr)), c.value);
    }
}

// -------------------------------------------------------------- filters

// A filter that doubles integers and counts its frees.
int g_filter_frees = 0;

// The object header is enough, as the filter keeps no state of its own.
struct Doubler {
    object ob;
};

// Works in place: the caller of a filter reads the result from the same atoms. Nonzero results are
// errors in the filters used here, so success is 0.
kiv_err doubler_filter(Doubler *, long ac, atom *av, object *, object *)
{
    for (long i = 0; i < ac; i++)
        atom_setlong(&av[i], atom_getlong(&av[i]) * 2);
    return 0;
}

kivclass *doubler_class()
{
    static kivclass *c = [] {
        // The unary plus turns the captureless lambda into a plain function pointer, which M can
        // then convert. As the class's free method it runs once for each Doubler freed.
        kivclass *k = class_new("attr_test_doubler", nullptr, M(+[](Doubler *) { g_filter_frees++; }),
                                sizeof(Doubler), nullptr, 0);
        // Answering "filter" is what sets this class apart from attr_test_owner, which
        // attr_filterget refuses.
        class_addmethod(k, M(doubler_filter), "filter", A_CANT, 0);
        class_addmethod(k, M(object_clone_generic), "object_clone", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

long g_set_count;
atom g_set_first, g_set_last;

// Keeps copies of the first and last atom, because av may be a buffer that lives only during the
// call. With a count of 0 both keep their earlier contents, so only g_set_count means anything
// then.
kiv_err recording_setter(object *, object *, long ac, atom *av)
{
    g_set_count = ac;
    if (ac > 0) {
        g_set_first = av[0];
        g_set_last = av[ac - 1];
    }
    return 3;   // passed back by the wrapper
}

TEST(AttrFilters, SetFilterSeesAtMost256AtomsAndLeavesTheCallersAlone)
{
    AttrPtr a(attribute_new("v", gensym("long"), 0, nullptr, M(recording_setter)));
    object *f = object_alloc(doubler_class());
    // From here on the attribute owns the filter and frees it, so the test must not free f.
    ASSERT_EQ(reinterpret_cast<kiv_err>(object_method(a, gensym("filterset"), f)), 0);
    // With a filter installed, "set" resolves to the wrapper, which filters first and then calls
    // the attribute's own setter.
    EXPECT_EQ(attr_getmethod(a.operator->(), gensym("set")), M(attr_filterset_wrap));

    std::vector<atom> many;
    for (int i = 0; i < 300; i++)
        many.push_back(L(i));
    EXPECT_EQ(attr_filterset_wrap(nullptr, a.operator->(), 300, many.data()), 3);
    // The 300 atoms are cut to 256, so the last one the setter sees is number 255, doubled to 510.
    EXPECT_EQ(g_set_count, ATTR_FILTER_ATOMS_MAX);
    EXPECT_EQ(g_set_first.value.integer, 0);
    EXPECT_EQ(g_set_last.value.integer, 255 * 2);
    // The doubling took place in the wrapper's own copy; otherwise this atom would now be 2.
    EXPECT_EQ(many[1].value.integer, 1);   // the caller's atoms are unchanged

    // A negative count is treated as 0. The setter is still called, which the returned 3 shows.
    EXPECT_EQ(attr_filterset_wrap(nullptr, a.operator->(), -4, many.data()), 3);
    EXPECT_EQ(g_set_count, 0);
}

TEST(AttrFilters, ReplacedFiltersAreFreedAndNonFiltersRefused)
{
    AttrPtr a(attribute_new("v", gensym("long"), 0, nullptr, nullptr));
    // The counter is shared by the tests of this process, so it is reset to leave out filters
    // freed by an earlier one.
    g_filter_frees = 0;
    object *first = object_alloc(doubler_class());
    object *second = object_alloc(doubler_class());
    EXPECT_EQ(attr_filterget(a.operator->(), first), 0);
    // Installing the same filter again must not free it first, or the attribute would be left with
    // a dangling pointer.
    EXPECT_EQ(attr_filterget(a.operator->(), first), 0);   // the same again: kept
    EXPECT_EQ(g_filter_frees, 0);
    EXPECT_EQ(attr_filterget(a.operator->(), second), 0);
    EXPECT_EQ(g_filter_frees, 1);

    OwnerPtr not_a_filter;
    EXPECT_EQ(attr_filterget(a.operator->(), not_a_filter.ob()), -1);
    // A refused object changes nothing: the filter already installed stays in place and is not
    // freed.
    EXPECT_EQ(a->filterget, second);
    EXPECT_EQ(attr_filterget(nullptr, second), -2);

    set(a, nullptr, {L(4)});
    // The stored value is still 4. The get filter changes only the atoms handed out, which the 4
    // read after its removal confirms.
    EXPECT_EQ(text_of(get(a, nullptr)), "8");   // doubled on the way out
    EXPECT_EQ(attr_getmethod(a.operator->(), gensym("get")), M(attr_filterget_wrap));

    // A null filter removes the current one and frees it, which brings the count to 2.
    EXPECT_EQ(attr_filterget(a.operator->(), nullptr), 0);   // removed
    EXPECT_EQ(g_filter_frees, 2);
    EXPECT_EQ(text_of(get(a, nullptr)), "4");
    EXPECT_EQ(attr_filterget_wrap(nullptr, a.operator->(), nullptr, nullptr), -2);
}

struct ClipCase {
    const char *type;
    double scale;
    // Switches for the three numbers: a scale, minimum or maximum has no effect while its switch
    // is 0.
    long usescale, usemin, usemax;
    double min, max;
    atom in;
    const char *expected;
};

TEST(AttrFilters, ClipFilterTable)
{
    // Scaling comes first, then the limits. For "long", 0.257 * 100 = 25.7 is cut to 25, and for
    // "char", -25.7 is cut to -25. That value stays negative because the filter changes only the
    // atom and does not store it in a byte. In the row without a maximum, 3 * 2 = 6 passes
    // although max is 1.
    const ClipCase cases[] = {
        {"long", 1, 0, 1, 1, 0, 1, F(0.7), "0"},
        {"long", 1, 0, 1, 1, 0, 1, L(5), "1"},
        {"long", 1, 0, 1, 1, 0, 1, F(-3), "0"},
        {"long", 100, 1, 0, 0, 0, 1, F(0.257), "25"},
        {"char", 100, 1, 0, 0, 0, 1, F(-0.257), "-25"},   // toward zero
        {"float64", 1, 0, 1, 1, 0, 1, F(1.5), "1."},
        {"float32", 1, 0, 1, 1, 0, 1, F(0.25), "0.25"},
        {"float64", 2, 1, 1, 0, 0, 1, F(3), "6."},         // no max
        {"symbol", 1, 0, 1, 1, 0, 1, S("a"), "a"},          // left alone
    };
    for (const ClipCase &c : cases) {
        object *f = attr_filter_clip_new();
        ASSERT_NE(f, nullptr);
        // The fields are attributes of the filter, set by name.
        object_attr_setsym(f, gensym("type"), gensym(c.type));
        object_attr_setfloat(f, gensym("scale"), c.scale);
        object_attr_setlong(f, gensym("usescale"), c.usescale);
        object_attr_setlong(f, gensym("usemin"), c.usemin);
        object_attr_setlong(f, gensym("usemax"), c.usemax);
        object_attr_setfloat(f, gensym("min"), c.min);
        object_attr_setfloat(f, gensym("max"), c.max);
        // The filter writes into the atom it is given, so it works on a copy of the constant table
        // entry.
        atom v = c.in;
        // Owner and attribute are null here: the clip filter works from its own fields, unlike the
        // proc filter below.
        object_method(f, gensym("filter"), W(1), &v, nullptr, nullptr);
        EXPECT_EQ(text_of({v}), c.expected) << c.type << " " << text_of({c.in});
        // This filter was not handed to an attribute, so the test still owns it.
        object_free(f);
    }
}

TEST(AttrFilters, ClipFilterDefaults)
{
    object *f = attr_filter_clip_new();
    auto *clip = reinterpret_cast<_attr_filter_clip *>(f);
    EXPECT_EQ(clip->type, gensym("float64"));
    EXPECT_EQ(object_attr_getfloat(f, gensym("scale")), 1.0);
    EXPECT_EQ(object_attr_getfloat(f, gensym("max")), 1.0);
    EXPECT_EQ(object_attr_getlong(f, gensym("usescale")), 0);
    // Clipping to the limits is on by default while scaling is off.
    EXPECT_EQ(object_attr_getlong(f, gensym("usemin")), 1);
    object_free(f);
}

TEST(AttrFilters, ClipByFunctionTakesTheAttributesType)
{
    AttrPtr a(attribute_new("v", gensym("long"), 0, nullptr, nullptr));
    ASSERT_EQ(attr_addfilterset_clip(a, 0, 10, 1, 1), 0);
    set(a, nullptr, {F(15.5)});
    // The clip filter is applied on the way in, so 15.5 is stored as 10. In the next set each atom
    // is treated separately: -3 is raised to 0, and 4.5 becomes 4.
    EXPECT_EQ(text_of(get(a, nullptr)), "10");
    set(a, nullptr, {L(-3), F(4.5)});
    EXPECT_EQ(text_of(get(a, nullptr)), "0 4");
    EXPECT_EQ(attr_addfilterset_clip(nullptr, 0, 1, 1, 1), -1);
}

TEST(AttrFilters, ScaledClipReadsBackTheUnscaledValue)
{
    AttrPtr a(attribute_new("v", gensym("float64"), 0, nullptr, nullptr));
    // Installs a pair of filters: the set filter multiplies by 100 and clips, and the get filter
    // divides by 100 again. The limits 0 to 1000 therefore apply to the scaled value.
    ASSERT_EQ(attr_addfilter_clip_scale(a, 100, 0, 1000, 1, 1), 0);
    set(a, nullptr, {F(0.5)});
    long ac = 0;
    atom *av = nullptr;
    // Calling the getter directly goes past the get filter and shows what is really stored, 0.5 *
    // 100 = 50.
    attribute_method_get(nullptr, a.operator->(), &ac, &av);   // the stored value
    EXPECT_EQ(text_of({av[0]}), "50.");
    sysmem_freeptr(av);
    EXPECT_EQ(text_of(get(a, nullptr)), "0.5");

    set(a, nullptr, {F(20)});   // 2000 is clipped to 1000
    // The attribute is stored and needs no owner for its value, but attr_gettext refuses a null
    // owner.
    OwnerPtr owner;
    long size = 0;
    char *text = nullptr;
    EXPECT_EQ(attr_gettext(a.operator->(), owner.ob(), &size, &text, 0, 0, 0), 0);
    // The text is made from the filtered value: the stored 1000 divided by 100 gives 10.
    EXPECT_STREQ(text, "10.");
    sysmem_freeptr(text);
}

// The owner and attribute checks run on each call, so this also tests that the wrapper passes both
// on to the function.
kiv_err negate_proc(object *owner, object *attr, long ac, atom *av)
{
    EXPECT_NE(owner, nullptr);
    EXPECT_NE(attr, nullptr);
    for (long i = 0; i < ac; i++)
        atom_setlong(&av[i], -atom_getlong(&av[i]));
    return 0;
}

TEST(AttrFilters, ProcFilterNeedsOwnerAndAttribute)
{
    OwnerPtr owner;
    AttrPtr a(attr_offset_new("v", gensym("long"), 0, nullptr, nullptr, offsetof(Owner, l)));
    // The plain function is wrapped in a filter object, which the attribute owns and which can be
    // fetched with attr_get_filterset.
    ASSERT_EQ(attr_addfilterset_proc(a, M(negate_proc)), 0);
    set(a, owner.ob(), {L(6)});
    EXPECT_EQ(owner.x->l, -6);

    // The attribute still owns this filter, so it is not freed here.
    object *f = attr_get_filterset(a.operator->());
    EXPECT_EQ(object_method(f, gensym("getproc")), reinterpret_cast<void *>(negate_proc));
    atom v = L(1);
    // With a null owner the filter returns -2 without calling the function; a call would have
    // failed the owner check in negate_proc.
    EXPECT_EQ(reinterpret_cast<kiv_err>(object_method(f, gensym("filter"), W(1), &v, nullptr, a.a)), -2);
}

// ------------------------------------------------------------- messages

TEST(AttrMessages, NamesTypesAndFlags)
{
    AttrPtr a(attribute_new("size", gensym("long"), 0x200, nullptr, nullptr));
    EXPECT_EQ(object_method(a, gensym("getname")), gensym("size"));
    EXPECT_EQ(object_method(a, gensym("gettype")), gensym("long"));
    EXPECT_EQ(reinterpret_cast<long>(object_method(a, gensym("getflags"))), 0x200);
    object_method(a, gensym("setname"), nullptr);
    EXPECT_EQ(a->name, gensym(""));
    object_method(a, gensym("settype"), gensym(""));
    EXPECT_EQ(a->type, gensym("atom"));
    object_method(a, gensym("setflags"), W(0x3));
    // "setflags" replaces the flags and does not add to them: the 0x200 given at creation is gone.
    EXPECT_EQ(a->flags, 0x3u);
    EXPECT_TRUE(object_method(a, gensym("class_attribute")));
    EXPECT_EQ(attr_getname(nullptr), gensym(""));
}

TEST(AttrMessages, PermissionFlags)
{
    struct Case {
        long flags;
        bool canget, canset, usercanget, usercanset;
    };
    // Each single flag takes away one permission and leaves the other three. The last row sets
    // four bits together, and all four permissions are gone.
    const Case cases[] = {
        {0, true, true, true, true},
        {ATTR_FLAG_NOT_GETTABLE, false, true, true, true},
        {ATTR_FLAG_NOT_SETTABLE, true, false, true, true},
        {ATTR_FLAG_USER_NOT_GETTABLE, true, true, false, true},
        {ATTR_FLAG_USER_NOT_SETTABLE, true, true, true, false},
        {0x303, false, false, false, false},
    };
    for (const Case &c : cases) {
        AttrPtr a(attribute_new("v", gensym("long"), c.flags, nullptr, nullptr));
        // The answer comes back as a pointer, so a comparison with null turns it into a yes or no.
        EXPECT_EQ(object_method(a, gensym("canget")) != nullptr, c.canget) << c.flags;
        EXPECT_EQ(object_method(a, gensym("canset")) != nullptr, c.canset) << c.flags;
        EXPECT_EQ(object_method(a, gensym("usercanget")) != nullptr, c.usercanget) << c.flags;
        EXPECT_EQ(object_method(a, gensym("usercanset")) != nullptr, c.usercanset) << c.flags;
    }
    EXPECT_FALSE(attr_canget(nullptr));
    EXPECT_FALSE(attr_usercanset(nullptr));
}

TEST(AttrMessages, MethodTypesOfTheCallForms)
{
    struct Case {
        long flags;
        long get, set;
    };
    // Some rows set two flags to pin down which one wins for the getter: 0x80000 over 0x10000,
    // 0x20000 over 0x40000, and 0x40000 over 0x10000. Getter and setter flags are independent, as
    // the last row shows by changing both results at once.
    const Case cases[] = {
        {0, 8, 8},
        {0x10000, 65, 8},
        {0x20000, 66, 8},
        {0x40000, 67, 8},
        {0x80000, 68, 8},
        {0x80000 | 0x10000, 68, 8},
        {0x40000 | 0x20000, 66, 8},
        {0x40000 | 0x10000, 67, 8},
        {0x1000000, 8, 65},
        {0x2000000 | 0x4000000, 8, 66},
        {0x8000000 | 0x20000, 66, 68},
    };
    for (const Case &c : cases) {
        AttrPtr a(attribute_new("v", gensym("long"), c.flags, nullptr, nullptr));
        EXPECT_EQ(reinterpret_cast<long>(object_method(a, gensym("getmethodtype"), gensym("get"))),
                  c.get)
            << std::hex << c.flags;
        EXPECT_EQ(reinterpret_cast<long>(object_method(a, gensym("getmethodtype"), gensym("set"))),
                  c.set)
            << std::hex << c.flags;
        // A name other than "get" or "set" gives 8 whatever the flags are.
        EXPECT_EQ(reinterpret_cast<long>(object_method(a, gensym("getmethodtype"), gensym("other"))), 8);
    }
}

TEST(AttrMessages, SetMethodWithNullInstallsTheClassDefault)
{
    struct Case {
        object *attr;
        method get, set;
    };
    // The accessors in this table are only compared and not called, so the offset 16 does not have
    // to match a real field.
    const Case cases[] = {
        {attribute_new("v", gensym("long"), 0, nullptr, nullptr), M(attribute_method_get),
         M(attribute_method_set)},
        {attribute_threadspecific_new("v", gensym("long"), 0, nullptr, nullptr),
         M(attribute_threadspecific_method_get), M(attribute_threadspecific_method_set)},
        {attr_offset_new("v", gensym("long"), 0, nullptr, nullptr, 16), M(attr_offset_get),
         M(attr_offset_set)},
        {attr_offset_array_new("v", gensym("long"), 2, 0, nullptr, nullptr, 0, 16),
         M(attr_offset_array_get), M(attr_offset_array_set)},
    };
    for (const Case &c : cases) {
        auto *x = reinterpret_cast<_attr *>(c.attr);
        object_method(c.attr, gensym("setmethod"), gensym("set"), M(recording_setter));
        EXPECT_EQ(x->set, M(recording_setter));
        object_method(c.attr, gensym("setmethod"), gensym("set"), nullptr);
        object_method(c.attr, gensym("setmethod"), gensym("get"), nullptr);
        // Passing null must bring back the accessor of the attribute's own class, so that the
        // attribute stays usable after a custom setter is removed.
        EXPECT_EQ(x->set, c.set);
        EXPECT_EQ(x->get, c.get);
        EXPECT_EQ(object_method(c.attr, gensym("getmethod"), gensym("other")), nullptr);
        object_free(c.attr);
    }
}

TEST(AttrMessages, SizesAndOffsets)
{
    AttrPtr stored(attribute_new("v", gensym("long"), 0, nullptr, nullptr));
    set(stored, nullptr, {L(1), L(2)});
    object_method(stored, gensym("size"), W(4));
    // Growing from 2 to 4 keeps the existing values and fills the new ones with 0. Shrinking to 1
    // below keeps the first value and drops the rest.
    EXPECT_EQ(text_of(get(stored, nullptr)), "1 2 0 0");
    EXPECT_EQ(reinterpret_cast<long>(object_method(stored, gensym("getsize"))), 4);
    object_method(stored, gensym("size"), W(1));
    EXPECT_EQ(text_of(get(stored, nullptr)), "1");

    AttrPtr off(attr_offset_new("v", gensym("long"), 0, nullptr, nullptr, 16));
    // An attribute for a single field has a size of 1 in any case; only its offset can be changed.
    EXPECT_EQ(reinterpret_cast<long>(object_method(off, gensym("getsize"))), 1);
    object_method(off, gensym("offset"), W(24));
    EXPECT_EQ(reinterpret_cast<long>(object_method(off, gensym("getoffset"))), 24);

    // The last two arguments are the offset of the count field, 8, and of the elements, 16. No
    // owner is involved, so the messages below change only what the attribute records.
    AttrPtr arr(attr_offset_array_new("v", gensym("long"), 3, 0, nullptr, nullptr, 8, 16));
    EXPECT_EQ(reinterpret_cast<long>(object_method(arr, gensym("getsize"))), 3);
    EXPECT_EQ(reinterpret_cast<long>(object_method(arr, gensym("getoffsetcount"))), 8);
    object_method(arr, gensym("size"), W(5));
    object_method(arr, gensym("offsetcount"), W(0));
    object_method(arr, gensym("offset"), W(32));
    EXPECT_EQ(reinterpret_cast<long>(object_method(arr, gensym("getsize"))), 5);
    EXPECT_EQ(reinterpret_cast<long>(object_method(arr, gensym("getoffsetcount"))), 0);
    EXPECT_EQ(reinterpret_cast<long>(object_method(arr, gensym("getoffset"))), 32);
}

TEST(AttrMessages, RegisterLikeAnyObject)
{
    // Held as a plain pointer, because the test has to free the attribute itself and then look it
    // up again.
    object *a = attribute_new("v", gensym("long"), 0, nullptr, nullptr);
    object *r = static_cast<object *>(
        object_method(a, gensym("register"), gensym("attr_test_ns"), gensym("the_attr")));
    EXPECT_EQ(r, a);
    EXPECT_EQ(object_findregistered(gensym("attr_test_ns"), gensym("the_attr")), a);
    object_free(a);
    // Freeing also removes the name from the registry, so a later lookup can't return a dangling
    // pointer.
    EXPECT_EQ(object_findregistered(gensym("attr_test_ns"), gensym("the_attr")), nullptr);
}

// ---------------------------------------------------------------- texts

TEST(AttrText, CutsAtomsAndCharactersWithAMark)
{
    OwnerPtr owner;
    struct Case {
        const char *type;
        std::vector<atom> value;
        // A limit of 0 means no limit, as the third row shows.
        long maxatoms, maxchars;
        const char *expected;
    };
    // The mark appears only when something was cut, so a limit of 3 on three values adds none. The
    // two characters kept of the accented word take 3 bytes. In the last row the count limit
    // leaves 0.25 and the character limit cuts that to "0.2", yet only one mark is added.
    const Case cases[] = {
        {"long", {L(1), L(2), L(3)}, 2, 0, "1 2 ..."},
        {"long", {L(1), L(2), L(3)}, 3, 0, "1 2 3"},
        {"long", {L(1), L(2), L(3)}, 0, 0, "1 2 3"},
        {"symbol", {S("abcdefgh")}, 0, 4, "abcd ..."},
        {"symbol", {S("h\xc3\xa9llo")}, 0, 2, "h\xc3\xa9 ..."},   // characters, not bytes
        {"symbol", {S("a"), S("b"), S("c")}, 1, 0, "a b c"},      // symbols are not cut by count
        {"atom", {S("x"), F(1.5)}, 1, 0, "x 1.5"},
        {"float64", {F(0.25), F(2)}, 1, 3, "0.2 ..."},
    };
    for (const Case &c : cases) {
        AttrPtr a(attribute_new("v", gensym(c.type), 0, nullptr, nullptr));
        set(a, nullptr, c.value);
        long size = 0;
        char *text = nullptr;
        EXPECT_EQ(reinterpret_cast<kiv_err>(object_method(a, gensym("gettext"), owner.ob(), &size,
                                                         &text, W(c.maxatoms), W(c.maxchars), W(0))),
                  0);
        ASSERT_NE(text, nullptr) << c.expected;
        EXPECT_STREQ(text, c.expected);
        // The size reported includes the terminating zero.
        EXPECT_EQ(size, static_cast<long>(std::strlen(text)) + 1);
        sysmem_freeptr(text);
    }
}

TEST(AttrText, CallerBufferAndValuesWithoutText)
{
    OwnerPtr owner;
    AttrPtr a(attribute_new("v", gensym("symbol"), 0, nullptr, nullptr));
    set(a, nullptr, {S("abcdefgh")});
    char buf[8];
    char *text = buf;
    long size = sizeof buf;
    EXPECT_EQ(attr_gettext(a.operator->(), owner.ob(), &size, &text, 0, 4, 0), 0);
    // "abcd ..." would need 9 bytes with its terminator. The buffer has 8, so one dot is lost and
    // the text still ends in a zero.
    EXPECT_STREQ(buf, "abcd ..");   // the mark is cut to the buffer, terminated
    EXPECT_EQ(size, 8);

    set(a, nullptr, {});
    // text still points to buf, so it is set to null again to ask for an allocated result; the
    // next check could not tell otherwise.
    text = nullptr;
    size = 0;
    EXPECT_EQ(attr_gettext(a.operator->(), owner.ob(), &size, &text, 0, 0, 0), 0);
    // An empty value is a success without a text, so callers have to test the pointer as well as
    // the result code.
    EXPECT_EQ(text, nullptr);

    AttrPtr obj(attribute_new("o", gensym("object"), 0, nullptr, nullptr));
    set(obj, nullptr, {O(owner.ob())});
    EXPECT_EQ(attr_gettext(obj.operator->(), owner.ob(), &size, &text, 0, 0, 0), 0);
    // An object value gives no text here, whereas atom_gettext in text_of prints the class name
    // for the same kind of atom.
    EXPECT_EQ(text, nullptr);

    EXPECT_EQ(attr_gettext(a.operator->(), nullptr, &size, &text, 0, 0, 0), -1);
    EXPECT_EQ(attr_gettext(nullptr, owner.ob(), &size, &text, 0, 0, 0), -1);
    EXPECT_EQ(attr_gettext(a.operator->(), owner.ob(), nullptr, &text, 0, 0, 0), -1);
}

TEST(AttrText, FormatTemplateNamesOneToNineDollarArguments)
{
    OwnerPtr owner;
    struct Case {
        long values;
        const char *expected;
    };
    // The template has one placeholder per value, at least 1 and at most 9: no values still give
    // "$1", and 12 values stop at "$9".
    const Case cases[] = {
        {3, "$1 $2 $3"},
        {12, "$1 $2 $3 $4 $5 $6 $7 $8 $9"},
        {0, "$1"},
        {6, "$1 $2 $3 $4 $5 $6"},
    };
    for (const Case &c : cases) {
        AttrPtr a(attribute_new("v", gensym("long"), 0, nullptr, nullptr));
        std::vector<atom> v(static_cast<size_t>(c.values), L(1));
        set(a, nullptr, v);
        long ac = 0;
        atom *av = nullptr;
        EXPECT_EQ(reinterpret_cast<kiv_err>(object_method(a, gensym("getformat"), owner.ob(), &ac, &av)), 0);
        EXPECT_EQ(text_of(std::vector<atom>(av, av + ac)), c.expected) << c.values;
        sysmem_freeptr(av);
    }

    // An array of maximum 20 holding 2 values: its actual count counts.
    owner.x->count = 2;
    AttrPtr arr(attr_offset_array_new("v", gensym("long"), 4, 0, nullptr, nullptr,
                                      offsetof(Owner, count), offsetof(Owner, arr)));
    object_method(arr, gensym("size"), W(4));
    // Nine atoms are enough for the longest template, since it stops at "$9".
    atom buf[9];
    atom *av = buf;
    long ac = 9;
    EXPECT_EQ(attr_getformat(reinterpret_cast<_attr *>(arr.a), owner.ob(), &ac, &av), 0);
    EXPECT_EQ(av, buf);
    // Four placeholders come from the size of 4, although the count field of the owner holds 2.
    EXPECT_EQ(text_of(std::vector<atom>(buf, buf + ac)), "$1 $2 $3 $4");   // below 5: its size
}

// -------------------------------------------------------------- cloning

TEST(AttrClone, StoredCopyHasItsOwnValueFiltersAndAttributes)
{
    AttrPtr a(attribute_new("v", gensym("long"), 0x200, nullptr, nullptr));
    set(a, nullptr, {L(1), L(2)});
    ASSERT_EQ(attr_addfilterset_clip(a, 0, 5, 1, 1), 0);
    // This hangs an extra attribute on the attribute object itself, to see whether cloning carries
    // such additions along.
    ASSERT_EQ(object_addattr_parse(a, "label", gensym("symbol"), 0, "Hello"), 0);

    AttrPtr copy(object_clone(a));
    ASSERT_NE(copy.a, nullptr);
    EXPECT_EQ(copy->name, gensym("v"));
    EXPECT_EQ(copy->flags, 0x200u);
    EXPECT_EQ(text_of(get(copy, nullptr)), "1 2");
    ASSERT_NE(copy->filterset, nullptr);
    // An attribute frees its filters, so the copy needs one of its own; a shared filter would be
    // freed twice.
    EXPECT_NE(copy->filterset, a->filterset);
    EXPECT_EQ(object_attr_getsym(copy, gensym("label")), gensym("Hello"));
    // The extra attribute is copied as well and not shared, so changing or freeing one side leaves
    // the other intact.
    EXPECT_NE(object_attr_get(copy, gensym("label")), object_attr_get(a, gensym("label")));

    set(copy, nullptr, {L(9)});   // clipped to 5 by the copy's own filter
    EXPECT_EQ(text_of(get(copy, nullptr)), "5");
    EXPECT_EQ(text_of(get(a, nullptr)), "1 2");
}

TEST(AttrClone, ThreadSpecificCopyStartsEmptyAndOffsetCopyKeepsItsOffset)
{
    AttrPtr t(attribute_threadspecific_new("t", gensym("long"), 0, nullptr, nullptr));
    set(t, nullptr, {L(5)});
    AttrPtr tc(object_clone(t));
    ASSERT_NE(tc.a, nullptr);
    // The copy starts from the default and does not take over the 5 that this thread set in the
    // source.
    EXPECT_EQ(text_of(get(tc, nullptr)), "0");
    EXPECT_EQ(text_of(get(t, nullptr)), "5");

    OwnerPtr owner;
    owner.x->l = 42;
    AttrPtr o(attr_offset_new("o", gensym("long"), 0, nullptr, nullptr, offsetof(Owner, l)));
    AttrPtr oc(object_clone(o));
    // An offset attribute holds no value, only the place of the field, so the copy reads the same
    // 42 from the owner.
    EXPECT_EQ(text_of(get(oc, owner.ob())), "42");
}

} // namespace
