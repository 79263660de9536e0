// Strings: growth, the setters that may be given the string's own text,
// string_setptr followed by appends, strings without a block, and the
// atom functions that read strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/kivstring.h"
#include "kernel/atom.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"
#include "support/kernel_fixture.h"

namespace {

// Frees the string at the end of a scope.
struct Owned {
    _string *s;
    // Takes over the string, which is then freed even when a failed ASSERT leaves the test early.
    explicit Owned(_string *x) : s(x) {}
    ~Owned() { object_free(s); }
    // A copy would free the same string a second time.
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
};

std::string text_of(_string *x)
{
    const char *t = string_getptr(x);
    return t ? t : "<none>";
}

TEST(String, NewCopiesTheTextWithRoomForItsZero)
{
    char source[] = "hello";
    Owned x(string_new(source));
    ASSERT_NE(x.s, nullptr);
    // Changing the source afterwards shows that the string holds a copy and not the caller's
    // pointer.
    source[0] = 'j';
    EXPECT_EQ(text_of(x.s), "hello");
    EXPECT_EQ(x.s->capacity, 6);
    EXPECT_EQ(object_classname(x.s), gensym("string"));

    // A null text still makes an object, but one without a block and with capacity 0; an empty
    // text has capacity 1 for its zero.
    Owned none(string_new(nullptr));
    ASSERT_NE(none.s, nullptr);
    EXPECT_EQ(string_getptr(none.s), nullptr);
    EXPECT_EQ(none.s->capacity, 0);
}

TEST(String, AppendGrowsByOldCapacityPlusAppendedLengthPlus512)
{
    struct Case {
        const char *start;
        long reserve;      // 0: capacity of string_new
        const char *add;
        long capacity;     // after the append
    };
    // The block grows when old length plus added length reaches the capacity, since the zero needs
    // one more byte. The new size starts from the old capacity, not the length: "abcde" has
    // capacity 6, so the first row gives 6 + 10 + 512 = 528.
    const Case cases[] = {
        {"abcde", 0, "0123456789", 6 + 10 + 512},   // 5 + 10 passes capacity 6
        {"abcde", 15, "0123456789", 15 + 10 + 512}, // 15 reaches 15
        {"abcde", 16, "0123456789", 16},            // 15 and the zero fit in 16
        {"", 0, "", 1},
        {"abc", 100, "", 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.add);
        Owned x(string_new(c.start));
        if (c.reserve) {
            ASSERT_EQ(string_reserve(x.s, c.reserve), 0);
        }
        ASSERT_EQ(string_append(x.s, c.add), 0);
        EXPECT_EQ(text_of(x.s), std::string(c.start) + c.add);
        EXPECT_EQ(x.s->capacity, c.capacity);
        // The field must agree with the real size of the block, because the append relies on it to
        // decide whether the text fits.
        EXPECT_EQ(sysmem_ptrsize(x.s->text), c.capacity);
    }
}

TEST(String, ManyAppendsKeepTheWholeText)
{
    Owned x(string_new(""));
    std::string expected;
    // The pieces add up to 8890 characters while one growth adds little more than 512, so the text
    // is carried over to a larger block many times.
    for (int i = 0; i < 2000; ++i) {
        std::string piece = std::to_string(i) + ",";
        ASSERT_EQ(string_append(x.s, piece.c_str()), 0);
        expected += piece;
    }
    EXPECT_EQ(text_of(x.s), expected);
    // Strictly less, as the zero takes one byte beyond the length.
    EXPECT_LT(static_cast<long>(expected.size()), x.s->capacity);
}

// The capacity after string_setptr is the new text's length + 1: with the
// old (larger) capacity kept, the next append would write past the block,
// which the sanitizers report.
TEST(String, SetptrThenAppendsStayInsideTheBlock)
{
    Owned x(string_new("ab"));
    ASSERT_EQ(string_reserve(x.s, 1000), 0);
    // The string takes over the block that newstr made, so the test does not free it.
    string_setptr(x.s, newstr("xyz"));
    EXPECT_EQ(x.s->capacity, 4);
    ASSERT_EQ(string_append(x.s, "0123456789"), 0);
    EXPECT_EQ(text_of(x.s), "xyz0123456789");
    EXPECT_EQ(x.s->capacity, 4 + 10 + 512);
    // Length 13 plus 1 is far below 526, so this append fits without growing.
    ASSERT_EQ(string_append(x.s, "!"), 0);
    EXPECT_EQ(text_of(x.s), "xyz0123456789!");

    string_setptr(x.s, x.s->text);   // its own block again: kept
    EXPECT_EQ(text_of(x.s), "xyz0123456789!");
    // Null brings the string back to the state string_new(nullptr) gives: no block and capacity 0.
    string_setptr(x.s, nullptr);
    EXPECT_EQ(string_getptr(x.s), nullptr);
    EXPECT_EQ(x.s->capacity, 0);
}

// Each setter is given the string's own text or a part of it; a setter
// that freed or cleared the old text first would read freed memory or an
// empty text.
TEST(String, SettersAcceptTheStringsOwnText)
{
    Owned x(string_new("abcdef"));
    ASSERT_EQ(string_setvaluetext(x.s, x.s->text + 2), 0);
    EXPECT_EQ(text_of(x.s), "cdef");
    EXPECT_EQ(x.s->capacity, 5);
    ASSERT_EQ(string_replace(x.s, x.s->text), 0);
    EXPECT_EQ(text_of(x.s), "cdef");
    // Source and destination overlap within one block here, so the text must survive being moved
    // onto itself.
    ASSERT_EQ(string_replace(x.s, x.s->text + 1), 0);
    EXPECT_EQ(text_of(x.s), "def");
    // The capacity is still 5 and 3 + 3 passes it, so the block grows to 5 + 3 + 512 = 520 while
    // the source lies inside the old one.
    ASSERT_EQ(string_append(x.s, x.s->text), 0);          // grows
    EXPECT_EQ(text_of(x.s), "defdef");
    // The first character added overwrites the zero that ends the source, so a copy that ran until
    // it met a zero would not stop after "def".
    ASSERT_EQ(string_append(x.s, x.s->text + 3), 0);      // fits
    EXPECT_EQ(text_of(x.s), "defdefdef");
    // The size counts the zero: of the four bytes "efde" the last gives way to it, which leaves
    // "efd".
    ASSERT_EQ(string_deserializeblob(x.s, 4, x.s->text + 1), 0);
    EXPECT_EQ(text_of(x.s), "efd");
    EXPECT_EQ(x.s->capacity, 4);
}

TEST(String, ReplaceClearsThenAppends)
{
    Owned x(string_new("abc"));
    ASSERT_EQ(string_replace(x.s, "xy"), 0);   // fits the block
    EXPECT_EQ(text_of(x.s), "xy");
    EXPECT_EQ(x.s->capacity, 4);
    ASSERT_EQ(string_replace(x.s, "longer text"), 0);
    EXPECT_EQ(text_of(x.s), "longer text");
    // Clearing sets the length to 0 but keeps capacity 4, so the growth starts from 4 and not from
    // the size of "xy".
    EXPECT_EQ(x.s->capacity, 4 + 11 + 512);
}

TEST(String, ChopRemovesFromTheEnd)
{
    struct Case {
        const char *start;
        long n;
        const char *after;
        atom_long result;
    };
    // The result is the old length minus n, even when that is negative: 2 - 3 gives -1 and an
    // empty text. A negative n removes nothing and returns the full length.
    const Case cases[] = {
        {"abcdef", 2, "abcd", 4},
        {"abc", 0, "abc", 3},
        {"ab", 2, "", 0},
        {"ab", 3, "", -1},
        {"abc", -1, "abc", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.start) + " - " + std::to_string(c.n));
        Owned x(string_new(c.start));
        EXPECT_EQ(string_chop(x.s, c.n), c.result);
        EXPECT_EQ(text_of(x.s), c.after);
    }
}

TEST(String, ClearKeepsTheBlock)
{
    Owned x(string_new("abc"));
    char *block = x.s->text;
    string_clear(x.s);
    // The same pointer and capacity mean that later appends can reuse the block.
    EXPECT_EQ(x.s->text, block);
    EXPECT_EQ(text_of(x.s), "");
    EXPECT_EQ(x.s->capacity, 4);
}

TEST(String, GetValueTextCopiesIntoTheCallersBufferOrANewBlock)
{
    Owned x(string_new("abcdef"));
    char buffer[4] = "zzz";
    char *into = buffer;
    // On the way in, size is the room in the buffer; on the way out, the bytes used with the zero.
    // Four bytes hold "abc" and its zero, so the rest of the text is cut off.
    long size = sizeof buffer;
    ASSERT_EQ(string_getvaluetext(x.s, &size, &into), 0);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(size, 4);

    // A null pointer asks for a new block, which the caller must free. The size then becomes 6 + 1
    // = 7.
    char *made = nullptr;
    size = 0;
    ASSERT_EQ(string_getvaluetext(x.s, &size, &made), 0);
    EXPECT_STREQ(made, "abcdef");
    EXPECT_NE(made, x.s->text);
    EXPECT_EQ(size, 7);
    sysmem_freeptr(made);
    EXPECT_EQ(string_getvaluetext(x.s, nullptr, &made), -1);
}

TEST(String, CloneOwnsItsCopy)
{
    Owned x(string_new("abc"));
    // The clone is sized by the text, 3 + 1 = 4, so spare room reserved in the original is not
    // carried over.
    ASSERT_EQ(string_reserve(x.s, 50), 0);
    Owned y(reinterpret_cast<_string *>(object_clone(&x.s->ob)));
    ASSERT_NE(y.s, nullptr);
    EXPECT_NE(y.s->text, x.s->text);
    EXPECT_EQ(y.s->capacity, 4);
    string_append(y.s, "d");
    EXPECT_EQ(text_of(x.s), "abc");
    EXPECT_EQ(text_of(y.s), "abcd");

    Owned none(string_new(nullptr));
    Owned none_clone(string_clone(none.s));
    ASSERT_NE(none_clone.s, nullptr);
    EXPECT_EQ(string_getptr(none_clone.s), nullptr);
}

TEST(String, SerializeAndDeserializeBlob)
{
    Owned x(string_new("payload"));
    kiv_handle h = nullptr;
    ASSERT_EQ(string_serializeblob(x.s, &h), 0);
    // Seven characters and the zero, so the handle's content can be read directly as a C string.
    EXPECT_EQ(sysmem_handlesize(h), 8);
    EXPECT_STREQ(*h, "payload");

    Owned y(string_new("old"));
    // Five bytes are four characters and the zero, hence "payl".
    ASSERT_EQ(string_deserializeblob(y.s, 5, *h), 0);
    EXPECT_EQ(text_of(y.s), "payl");
    EXPECT_EQ(y.s->capacity, 5);
    // The size given may exceed the text: reading has to stop at the zero of "short", while the
    // capacity becomes the full 100.
    ASSERT_EQ(string_deserializeblob(y.s, 100, "short"), 0);
    EXPECT_EQ(text_of(y.s), "short");
    EXPECT_EQ(y.s->capacity, 100);
    // Size 0 leaves no room even for the zero; the call is refused and the old text stays.
    EXPECT_EQ(string_deserializeblob(y.s, 0, "x"), -1);
    EXPECT_EQ(text_of(y.s), "short");
    sysmem_freehandle(h);
}

// A string made without text has no block; no operation may crash on it.
TEST(String, WithoutABlockEveryOperationWorks)
{
    // Each scope below starts from a new string, because the first call that stores text gives it
    // a block and ends the case under test.
    auto fresh = [] { return string_new(nullptr); };
    {
        Owned x(fresh());
        string_clear(x.s);
        // The missing text counts as length 0, so the result is 0 - 2.
        EXPECT_EQ(string_chop(x.s, 2), -2);
        EXPECT_EQ(string_getptr(x.s), nullptr);
        char buffer[4] = "zzz";
        char *into = buffer;
        long size = sizeof buffer;
        ASSERT_EQ(string_getvaluetext(x.s, &size, &into), 0);
        EXPECT_STREQ(buffer, "");
        char *made = nullptr;
        size = 0;
        // Even without text a new block is made, so the caller can read and free the result as
        // usual.
        ASSERT_EQ(string_getvaluetext(x.s, &size, &made), 0);
        EXPECT_STREQ(made, "");
        sysmem_freeptr(made);
        kiv_handle h = nullptr;
        ASSERT_EQ(string_serializeblob(x.s, &h), 0);
        EXPECT_STREQ(*h, "");
        sysmem_freehandle(h);
    }
    {
        Owned x(fresh());
        ASSERT_EQ(string_append(x.s, "abc"), 0);
        EXPECT_EQ(text_of(x.s), "abc");
        // The usual growth from capacity 0: 0 + 3 + 512.
        EXPECT_EQ(x.s->capacity, 3 + 512);
    }
    {
        Owned x(fresh());
        ASSERT_EQ(string_replace(x.s, "abc"), 0);
        EXPECT_EQ(text_of(x.s), "abc");
    }
    {
        Owned x(fresh());
        ASSERT_EQ(string_reserve(x.s, 10), 0);
        // Reserving must also write the zero, or the new block could not be read as an empty text.
        EXPECT_EQ(text_of(x.s), "");
        EXPECT_EQ(x.s->capacity, 10);
    }
    {
        Owned x(fresh());
        ASSERT_EQ(string_setvaluetext(x.s, "abc"), 0);
        EXPECT_EQ(text_of(x.s), "abc");
        EXPECT_EQ(x.s->capacity, 4);
    }
}

TEST(String, MessagesReachTheFunctions)
{
    auto *x = static_cast<object *>(object_new(gensym("nobox"), gensym("string"), "one"));
    ASSERT_NE(x, nullptr);
    object_method(x, gensym("append"), " two");
    EXPECT_STREQ(static_cast<const char *>(object_method(x, gensym("getptr"))), "one two");
    // Arguments travel as pointer-sized values, so the number is cast to a pointer. Seven
    // characters minus 4 leave "one".
    object_method(x, gensym("chop"), reinterpret_cast<void *>(4));
    EXPECT_STREQ(string_getptr(reinterpret_cast<_string *>(x)), "one");
    object_method(x, gensym("setvaluetext"), "three");
    EXPECT_STREQ(string_getptr(reinterpret_cast<_string *>(x)), "three");
    object_free(x);
}

TEST(StringAtoms, AStringObjectReadsAsTheSymbolOfItsText)
{
    Owned x(string_new("word"));
    Owned none(string_new(nullptr));
    atom a;
    atom_setobj(&a, x.s);
    EXPECT_TRUE(atomisstring(&a));
    EXPECT_FALSE(atomisatomarray(&a));
    // gensym returns the same symbol for the same text, so comparing pointers is enough.
    EXPECT_EQ(atom_getsym(&a), gensym("word"));
    atom_setobj(&a, none.s);
    EXPECT_TRUE(atomisstring(&a));
    EXPECT_EQ(atom_getsym(&a), gensym(""));
}

TEST(StringAtoms, ReplaceArgTurnsAStringIntoAStringOrTheArgument)
{
    atom args[2];
    // Numbering with these arguments starts at 0: "#1" picks args[1], the 3. This first entry
    // would show up in the results if the count were off by one.
    atom_setsym(&args[0], gensym("zero"));
    atom_setlong(&args[1], 3);

    // "#1-vol": a new string with the argument's text; the old one freed.
    atom a;
    // The call frees this string and puts a new one in the atom, so no Owned may hold it; the test
    // frees the replacement itself.
    atom_setobj(&a, string_new("#1-vol"));
    EXPECT_EQ(atom_replacearg(&a, 2, args, '#', 0, 0), 1);
    ASSERT_TRUE(atomisstring(&a));
    EXPECT_STREQ(string_getptr(static_cast<_string *>(atom_getobj(&a))), "3-vol");
    object_free(atom_getobj(&a));

    // "#1": the argument itself; with keep_string the string stays.
    _string *kept = string_new("#1");
    // After the call the atom holds a number, so this pointer is the only way left to reach the
    // string and free it.
    atom_setobj(&a, kept);
    EXPECT_EQ(atom_replacearg(&a, 2, args, '#', 0, 1), 1);
    EXPECT_EQ(atom_gettype(&a), A_LONG);
    EXPECT_EQ(atom_getlong(&a), 3);
    EXPECT_STREQ(string_getptr(kept), "#1");
    object_free(kept);

    // Not a reference: nothing changes and nothing is freed.
    Owned plain(string_new("plain"));
    atom_setobj(&a, plain.s);
    EXPECT_EQ(atom_replacearg(&a, 2, args, '#', 0, 0), 0);
    // The atom must still hold the same object, because plain frees it at the end of the scope.
    EXPECT_EQ(atom_getobj(&a), plain.s);
}

} // namespace

namespace {

// The value-of protocol reaches strings by message, as parameters and
// presets will call it.
TEST(String, AnswersTheValueOfMessages)
{
    Owned x(string_new("old"));
    atom set[2];
    atom_setsym(&set[0], gensym("new"));
    atom_setlong(&set[1], 7);
    // The atoms are joined with a space between them, so the symbol and the number become "new 7".
    object_method(x.s, gensym("setvalueof"), reinterpret_cast<void *>(2), set);
    EXPECT_EQ(text_of(x.s), "new 7");

    long ac = 0;
    atom *av = nullptr;
    // With a zero count and a null pointer the call makes the array, which the caller frees. The
    // text is split at the space again, and "7" comes back as a number, not a symbol.
    object_method(x.s, gensym("getvalueof"), &ac, &av);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getsym(&av[0]), gensym("new"));
    EXPECT_EQ(atom_getlong(&av[1]), 7);
    sysmem_freeptr(av);
}

} // namespace
