// Colours, rectangles, points and sizes moved between records, attributes,
// atoms and dictionaries, and the legacy colour numbers: tables of counts
// and values on a small class with attributes of two, three and four
// numbers.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "box/style.h"
#include "patcher/patcher_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

// The nearest single-precision value, as attribute setters store numbers.
double single(double v)
{
    // Values that fit a float, such as -2.5, 640.25 or 1e10, come out unchanged, while 0.1 and 1/3
    // do not. Expected values can therefore be written plainly in the first case and must go
    // through here in the second.
    return static_cast<double>(static_cast<float>(v));
}

// The object header comes first, so a pointer to the record and one to its `ob` are the same
// address. The arrays are the storage behind the attributes, found by offset, which lets the tests
// look at what a setter stored without going through a getter.
struct Shape {
    object ob;
    double rect[4];
    double pt[2];
    double three[3];
};

kivclass *shape_class()
{
    // The static initialiser builds and registers the class on the first call only; later tests
    // get the same pointer.
    static kivclass *c = [] {
        kivclass *k =
            class_new("kivtestconvshape", nullptr, nullptr, long(sizeof(Shape)), nullptr, 0);
        // Each attribute is a run of doubles at a byte offset inside Shape, so its count must
        // match the array's length in the record.
        auto add = [&](const char *name, long size, size_t offset) {
            class_addattr(k, attr_offset_array_new(name, gensym("float64"), size, 0, nullptr,
                                                   nullptr, 0, long(offset)));
        };
        add("rect", 4, offsetof(Shape, rect));
        add("pt", 2, offsetof(Shape, pt));
        add("three", 3, offsetof(Shape, three));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class Conversions : public ptest::PatcherTest {
protected:
    // The base fixture is set up first and torn down last, so the object and dictionary live
    // entirely within its lifetime. Both are made anew for each test, and no key or stored number
    // carries over.
    void SetUp() override
    {
        PatcherTest::SetUp();
        x_ = reinterpret_cast<Shape *>(object_alloc(shape_class()));
        ASSERT_NE(x_, nullptr);
        d_ = dictionary_new();
    }
    void TearDown() override
    {
        object_free(d_);
        object_free(&x_->ob);
        PatcherTest::TearDown();
    }
    object *X() { return &x_->ob; }
    Shape *x_ = nullptr;
    _dictionary *d_ = nullptr;
};

// The atoms hold the doubles as given, without the rounding of single(), so a loss of precision
// seen later comes from the function under test.
std::vector<atom> floats(std::initializer_list<double> values)
{
    std::vector<atom> out;
    for (double v : values) {
        atom a;
        atom_setfloat(&a, v);
        out.push_back(a);
    }
    return out;
}

// ------------------------------------------------------------ attributes

TEST_F(Conversions, RecordsGoIntoAttributesInSinglePrecisionAndComeBack)
{
    const _jrect r{0.1, -2.5, 1e10, 1.0 / 3};
    ASSERT_EQ(object_attr_set_rect(X(), gensym("rect"), &r), 0);
    _jrect got{};
    ASSERT_EQ(object_attr_get_rect(X(), gensym("rect"), &got), 0);
    EXPECT_EQ(got.x, single(0.1));
    // Guards the check above it: if single() did nothing, a setter that kept the full double would
    // pass unnoticed.
    EXPECT_NE(got.x, 0.1);
    EXPECT_EQ(got.y, -2.5);
    EXPECT_EQ(got.width, single(1e10));
    EXPECT_EQ(got.height, single(1.0 / 3));

    // Reading the storage directly pins the order of the numbers: x is element 0 and height is
    // element 3.
    ASSERT_EQ(object_attr_set_xywh(X(), gensym("rect"), 1, 2, 3, 0.7), 0);
    EXPECT_EQ(x_->rect[0], 1);
    EXPECT_EQ(x_->rect[3], single(0.7));

    const _jpoint pt{0.3, -7};
    ASSERT_EQ(object_attr_setpt(X(), gensym("pt"), &pt), 0);
    _jpoint gotpt{};
    ASSERT_EQ(object_attr_getpt(X(), gensym("pt"), &gotpt), 0);
    EXPECT_EQ(gotpt.x, single(0.3));
    EXPECT_EQ(gotpt.y, -7);

    // The size goes into the same attribute as the point. What counts is that it holds two
    // numbers, not which kind of record they came from.
    const _jsize size{640.25, 0.1};
    ASSERT_EQ(object_attr_setsize(X(), gensym("pt"), &size), 0);
    _jsize gotsize{};
    ASSERT_EQ(object_attr_getsize(X(), gensym("pt"), &gotsize), 0);
    EXPECT_EQ(gotsize.width, 640.25);
    EXPECT_EQ(gotsize.height, single(0.1));

    // A colour is stored the same way: 0.1 becomes 0.100000001490116...
    const _jrgba c{0.1, 0.2, 0.3, 1};
    ASSERT_EQ(object_attr_setcolor(X(), gensym("rect"), &c), 0);
    EXPECT_EQ(x_->rect[0], single(0.1));
    EXPECT_NEAR(x_->rect[0], 0.100000001490116, 1e-15);
}

// The object is filled with 5 and the records with 9, so a refused call that wrote in either
// direction would leave the wrong number behind.
TEST_F(Conversions, AttributeGettersRefuseOtherCountsAndLeaveTheRecord)
{
    x_->three[0] = x_->three[1] = x_->three[2] = 5;
    x_->rect[0] = x_->rect[1] = x_->rect[2] = x_->rect[3] = 5;
    x_->pt[0] = x_->pt[1] = 5;
    struct Case {
        const char *what;
        // The lambdas capture by reference and run only in the loop below. All the calls share the
        // same four records, which is why one check after the loop covers every getter.
        std::function<kiv_err()> call;
    };
    _jrect r{9, 9, 9, 9};
    _jpoint pt{9, 9};
    _jsize size{9, 9};
    _jrgba c{9, 9, 9, 9};
    symbol *rect = gensym("rect"), *two = gensym("pt"), *three = gensym("three");
    // The first three rows pass valid arguments but an attribute with too few numbers for the
    // record. Each of the others has exactly one null argument.
    const Case cases[] = {
        {"rect of three", [&] { return object_attr_get_rect(X(), three, &r); }},
        {"rect of two", [&] { return object_attr_get_rect(X(), two, &r); }},
        {"colour of three", [&] { return object_attr_getcolor(X(), three, &c); }},
        {"rect, null object", [&] { return object_attr_get_rect(nullptr, rect, &r); }},
        {"rect, null name", [&] { return object_attr_get_rect(X(), nullptr, &r); }},
        {"rect, null record", [&] { return object_attr_get_rect(X(), rect, nullptr); }},
        {"point, null name", [&] { return object_attr_getpt(X(), nullptr, &pt); }},
        {"point, null record", [&] { return object_attr_getpt(X(), two, nullptr); }},
        {"size, null object", [&] { return object_attr_getsize(nullptr, two, &size); }},
        {"size, null record", [&] { return object_attr_getsize(X(), two, nullptr); }},
        {"set rect, null object", [&] { return object_attr_set_rect(nullptr, rect, &r); }},
        {"set rect, null name", [&] { return object_attr_set_rect(X(), nullptr, &r); }},
        {"set rect, null record", [&] { return object_attr_set_rect(X(), rect, nullptr); }},
        {"set xywh, null name", [&] { return object_attr_set_xywh(X(), nullptr, 1, 1, 1, 1); }},
        {"set point, null object", [&] { return object_attr_setpt(nullptr, two, &pt); }},
        {"set point, null name", [&] { return object_attr_setpt(X(), nullptr, &pt); }},
        {"set size, null record", [&] { return object_attr_setsize(X(), two, nullptr); }},
    };
    for (const Case &k : cases)
        EXPECT_EQ(k.call(), -1) << k.what;
    // A missing attribute answers the reading error, whatever it is.
    EXPECT_NE(object_attr_get_rect(X(), gensym("nosuch"), &r), 0);
    EXPECT_NE(object_attr_getpt(X(), gensym("nosuch"), &pt), 0);

    for (double v :
         {r.x, r.y, r.width, r.height, pt.x, pt.y, size.width, size.height, c.red, c.alpha})
        EXPECT_EQ(v, 9);
    // A setter that went ahead in spite of its null argument would have put a 9 or a 1 over these.
    for (double v : {x_->rect[0], x_->rect[3], x_->pt[0], x_->pt[1], x_->three[2]})
        EXPECT_EQ(v, 5);

    // An array attribute's getter fills only the atoms it is asked for:
    // a point or a size read from a longer value is its first two.
    x_->rect[0] = 1;
    x_->rect[1] = 2;
    // Reads 1 and 2 from the four-number attribute, hence the sum of 3. Longer values are accepted
    // here, so the counts refused above are the ones that are too short.
    ASSERT_EQ(object_attr_getpt(X(), rect, &pt), 0);
    EXPECT_EQ(pt.x + pt.y, 3);
    ASSERT_EQ(object_attr_getsize(X(), three, &size), 0);
    EXPECT_EQ(size.width + size.height, 10);
}

TEST_F(Conversions, ColourSettersTakeTheFirstFourAtomsOrNothing)
{
    // These channel values are exact in binary and compare equal whatever precision they pass
    // through. The fifth, 0.9, would show up if the setter read the wrong atoms.
    const std::vector<atom> five = floats({0.5, 0.25, 0.125, 0.75, 0.9});
    struct Case {
        long count;
        kiv_err answer;
        _jrgba want;
    };
    const _jrgba untouched{9, 9, 9, 9};
    // With three atoms the colour must stay at 9 throughout: a short list is refused whole and not
    // written channel by channel.
    const Case cases[] = {
        {0, -1, untouched},
        {3, -1, untouched},
        {4, 0, {0.5, 0.25, 0.125, 0.75}},
        {5, 0, {0.5, 0.25, 0.125, 0.75}},
    };
    for (const Case &k : cases) {
        _jrgba c = untouched;
        EXPECT_EQ(jrgba_attr_set(&c, k.count, five.data()), k.answer) << k.count;
        EXPECT_EQ(c.red, k.want.red) << k.count;
        EXPECT_EQ(c.blue, k.want.blue) << k.count;
        EXPECT_EQ(c.alpha, k.want.alpha) << k.count;
    }
    // Integers count as numbers; null arguments are refused.
    atom ints[4];
    // The atoms are 0, 1, 0, 1, so green, the second, is the one that shows an integer turned into
    // 1.0.
    for (int i = 0; i < 4; i++)
        atom_setlong(ints + i, i % 2);
    _jrgba c{};
    ASSERT_EQ(jrgba_attr_set(&c, 4, ints), 0);
    EXPECT_EQ(c.green, 1.0);
    EXPECT_EQ(jrgba_attr_set(nullptr, 4, ints), -1);
    EXPECT_EQ(jrgba_attr_set(&c, 4, nullptr), -1);
}

// ------------------------------------------------------------ atoms

TEST_F(Conversions, AtomsBecomeAColourWithMissingPartsFilledIn)
{
    const std::vector<atom> five = floats({0.5, 0.25, 0.125, 0.75, 0.9});
    struct Case {
        long count;
        _jrgba want;
    };
    // Unlike jrgba_attr_set, this conversion does not refuse a short list: missing colour channels
    // become 0 and a missing alpha becomes 1. A negative count acts as zero, giving opaque black.
    const Case cases[] = {
        {-1, {0, 0, 0, 1}},
        {0, {0, 0, 0, 1}},
        {1, {0.5, 0, 0, 1}},
        {2, {0.5, 0.25, 0, 1}},
        {3, {0.5, 0.25, 0.125, 1}},
        {4, {0.5, 0.25, 0.125, 0.75}},
        {5, {0.5, 0.25, 0.125, 0.75}},
    };
    for (const Case &k : cases) {
        // Starting from 9 shows up a channel the function leaves unwritten, which a zeroed record
        // would hide.
        _jrgba c{9, 9, 9, 9};
        atomstojrgba(k.count, five.data(), &c);
        EXPECT_EQ(c.red, k.want.red) << k.count;
        EXPECT_EQ(c.green, k.want.green) << k.count;
        EXPECT_EQ(c.blue, k.want.blue) << k.count;
        EXPECT_EQ(c.alpha, k.want.alpha) << k.count;
    }
    _jrgba c{9, 9, 9, 9};
    // A null list is taken as an empty one even though the count says four.
    atomstojrgba(4, nullptr, &c);
    EXPECT_EQ(c.red, 0);
    EXPECT_EQ(c.alpha, 1);

    // Four atoms out and back, at full precision.
    const _jrgba fine{0.1, 1.0 / 3, 0, 0.999};
    atom av[4];
    // The array must have room for four atoms. All of them are floats, including blue, whose value
    // is a whole 0.
    jrgbatoatoms(&fine, av);
    for (const atom &a : av)
        EXPECT_EQ(atom_gettype(&a), A_FLOAT);
    _jrgba back{};
    atomstojrgba(4, av, &back);
    EXPECT_EQ(back.red, 0.1);
    EXPECT_EQ(back.green, 1.0 / 3);
    EXPECT_EQ(back.alpha, 0.999);
}

// ------------------------------------------------------------ dictionaries

TEST_F(Conversions, DictionaryColoursFallBackToTheDefault)
{
    const _jrgba colour{0.1, 0.2, 0.3, 0.4};
    ASSERT_EQ(dictionary_appendjrgba(d_, gensym("c"), &colour), 0);
    // No channel of the default equals its counterpart in the stored colour, so the result tells
    // which of the two was used.
    const _jrgba def{0.9, 0.8, 0.7, 0.6};
    _jrgba got{};
    ASSERT_EQ(dictionary_getdefjrgba(d_, gensym("c"), &got, &def), 0);
    EXPECT_EQ(got.red, 0.1);
    EXPECT_EQ(got.alpha, 0.4);

    // Cleared because it still holds the stored colour. For an absent key the default is written
    // and the return is still non-zero, so an error here does not mean the output was left alone.
    got = {};
    EXPECT_NE(dictionary_getdefjrgba(d_, gensym("absent"), &got, &def), 0);
    EXPECT_EQ(got.red, def.red);
    EXPECT_EQ(got.alpha, def.alpha);

    // Fewer numbers are filled in as atoms are.
    const std::vector<atom> two = floats({0.5, 0.25});
    // The default is for absent keys and is not mixed into short lists: blue comes out 0 and not
    // 0.7, alpha 1 and not 0.6.
    dictionary_appendatoms(d_, gensym("two"), 2, two.data());
    ASSERT_EQ(dictionary_getdefjrgba(d_, gensym("two"), &got, &def), 0);
    EXPECT_EQ(got.green, 0.25);
    EXPECT_EQ(got.blue, 0);
    EXPECT_EQ(got.alpha, 1);

    EXPECT_EQ(dictionary_appendjrgba(d_, gensym("n"), nullptr), -1);
    EXPECT_EQ(dictionary_getdefjrgba(d_, gensym("c"), nullptr, &def), -1);
}

TEST_F(Conversions, DictionaryRectanglesAndPointsKeepDoublesAndNeedEnoughNumbers)
{
    // 1e-300 is far below the range of a float and would turn into 0 if the height passed through
    // single precision on the way.
    const _jrect r{0.1, 0.2, 1.0 / 3, 1e-300};
    ASSERT_EQ(dictionary_appendtrect(d_, gensym("r"), &r), 0);
    const _jpoint pt{0.1, -1.0 / 7};
    ASSERT_EQ(dictionary_appendtpt(d_, gensym("p"), &pt), 0);
    // Full double precision, unlike the attribute setters.
    _jrect gotr{};
    ASSERT_EQ(dictionary_gettrect(d_, gensym("r"), &gotr), 0);
    EXPECT_EQ(gotr.x, 0.1);
    EXPECT_EQ(gotr.height, 1e-300);
    _jpoint gotpt{};
    ASSERT_EQ(dictionary_gettpt(d_, gensym("p"), &gotpt), 0);
    EXPECT_EQ(gotpt.y, -1.0 / 7);

    const std::vector<atom> five = floats({1, 2, 3, 4, 5});
    dictionary_appendatoms(d_, gensym("one"), 1, five.data());
    dictionary_appendatoms(d_, gensym("three"), 3, five.data());
    dictionary_appendatoms(d_, gensym("five"), 5, five.data());
    struct Case {
        const char *key;
        kiv_err rect; // answer of gettrect; 1: any non-zero
        kiv_err point;
    };
    // A rectangle needs at least four numbers and a point at least two, so "three" fails as the
    // first and works as the second. Extra numbers are ignored, and a stored rectangle can also be
    // read as a point.
    const Case cases[] = {
        {"one", -1, -1}, {"three", -1, 0}, {"five", 0, 0}, {"r", 0, 0}, {"absent", 1, 1},
    };
    for (const Case &k : cases) {
        _jrect rr{9, 9, 9, 9};
        _jpoint pp{9, 9};
        const kiv_err rect = dictionary_gettrect(d_, gensym(k.key), &rr);
        const kiv_err point = dictionary_gettpt(d_, gensym(k.key), &pp);
        if (k.rect == 1) {
            EXPECT_NE(rect, 0) << k.key;
        } else {
            EXPECT_EQ(rect, k.rect) << k.key;
        }
        if (k.point == 1) {
            EXPECT_NE(point, 0) << k.key;
        } else {
            EXPECT_EQ(point, k.point) << k.key;
        }
        // Four nines make 36 and, for the point below, two make 18: a failed read must not write
        // part of the record.
        if (rect) {
            EXPECT_EQ(rr.x + rr.y + rr.width + rr.height, 36) << k.key << ": untouched";
        }
        if (point) {
            EXPECT_EQ(pp.x + pp.y, 18) << k.key << ": untouched";
        }
    }
    _jrect first{};
    ASSERT_EQ(dictionary_gettrect(d_, gensym("five"), &first), 0);
    EXPECT_EQ(first.height, 4);
    EXPECT_EQ(dictionary_gettrect(d_, gensym("r"), nullptr), -1);
    EXPECT_EQ(dictionary_appendtpt(d_, gensym("q"), nullptr), -1);
}

TEST_F(Conversions, DictionaryFilesReadOnlyDictionariesAndLogParseErrorsQuietly)
{
    const std::string folder = kivtest::sandbox() + "/conversions";
    std::filesystem::create_directories(folder);
    // The number stands for the folder in the write and read calls below; zero is taken as
    // failure.
    const auto path = static_cast<short>(kivtest::register_path(folder));
    ASSERT_NE(path, 0);
    const _jrect r{0.1, 2, 3, 4};
    dictionary_appendtrect(d_, gensym("rect"), &r);
    ASSERT_EQ(dictionary_write(d_, "shape.json", path), 0);
    _dictionary *back = nullptr;
    // The read hands back a new dictionary, separate from d_, which this test has to free itself.
    ASSERT_EQ(dictionary_read("shape.json", path, &back), 0);
    ASSERT_NE(back, nullptr);
    _jrect got{};
    EXPECT_EQ(dictionary_gettrect(back, gensym("rect"), &got), 0);
    EXPECT_EQ(got.x, 0.1) << "through the file at full precision";
    object_free(back);

    struct Case {
        const char *name;
        const char *text;
        bool parses;
    };
    // Valid JSON that is not a dictionary, and a blank file, both answer 0 with a null result. A
    // caller must therefore check the pointer as well as the error.
    const Case cases[] = {
        {"array.json", "[1, 2, 3]", true},
        {"empty.json", " \n", true},
        {"broken.json", "{\"a\": }", false},
    };
    for (const Case &k : cases) {
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before it is read back.
        std::ofstream(folder + "/" + k.name) << k.text;
        posts().clear();
        // A non-null marker that is never dereferenced: it proves that dictionary_read sets the
        // pointer to null itself, on success and on failure alike.
        auto *d = reinterpret_cast<_dictionary *>(0x1);
        const kiv_err err = dictionary_read(k.name, path, &d);
        EXPECT_EQ(d, nullptr) << k.name;
        EXPECT_TRUE(posts().texts().empty()) << k.name << ": nothing on the console";
        if (k.parses) {
            EXPECT_EQ(err, 0) << k.name;
            EXPECT_TRUE(posts().syslog().empty()) << k.name;
        } else {
            EXPECT_NE(err, 0) << k.name;
            // This must be an ASSERT, because the next check indexes the first entry.
            ASSERT_EQ(posts().syslog().size(), 1u) << k.name;
            // rfind with position 0 can only match at the start, so this is a prefix test. The
            // wording of the parse error after the line break is left open.
            EXPECT_EQ(posts().syslog()[0].rfind(
                          std::string("dictionary_read error in ") + k.name + ":\n", 0),
                      0u)
                << posts().syslog()[0];
        }
    }
    std::filesystem::remove_all(folder);
}

// ------------------------------------------------------------ colour numbers

TEST_F(Conversions, EveryBoxColourRoundTripsThroughItsNumber)
{
    // Channels in 8 bits, with the colour for number n in row n - 1.
    const int table[16][3] = {
        {255, 255, 255}, {204, 156, 97},  {255, 189, 156}, {204, 140, 140},
        {255, 156, 156}, {255, 227, 23},  {40, 204, 140},  {74, 156, 97},
        {97, 156, 156},  {156, 179, 255}, {194, 181, 207}, {153, 153, 255},
        {102, 102, 204}, {153, 102, 153}, {255, 92, 174},  {255, 138, 215},
    };
    // Numbers run from 1 to 16 on the way in, but the lookup answers from 0 to 15, so number 16
    // comes back as 15 and the checks add one.
    for (long number = 1; number <= 16; number++) {
        _jrgba c{};
        set_jrgba_from_boxcolor_index(number, &c);
        const int *want = table[number - 1];
        EXPECT_DOUBLE_EQ(c.red, want[0] / 255.0) << number;
        EXPECT_DOUBLE_EQ(c.green, want[1] / 255.0) << number;
        EXPECT_DOUBLE_EQ(c.blue, want[2] / 255.0) << number;
        EXPECT_EQ(c.alpha, 1) << number;
        // The getter answers the index the box's legacy "color" takes.
        EXPECT_EQ(get_boxcolor_index_from_jrgba(&c) + 1, number);
        // Stored in an attribute (single precision) it is still found.
        ASSERT_EQ(object_attr_setcolor(X(), gensym("rect"), &c), 0);
        _jrgba stored{};
        ASSERT_EQ(object_attr_getcolor(X(), gensym("rect"), &stored), 0);
        // Rounding to a float shifts a channel by about 3e-8 at most, far less than half a
        // sixteen-bit step (about 7.6e-6), so the match survives.
        EXPECT_EQ(get_boxcolor_index_from_jrgba(&stored) + 1, number);
    }
}

TEST_F(Conversions, BoxColourNumbersCompareInSixteenBitsWithoutAlpha)
{
    _jrgba pink{};
    set_jrgba_from_boxcolor_index(16, &pink);
    // One step of a sixteen-bit channel, the unit in which the comparison is made.
    const double step = 1.0 / 65535;
    struct Case {
        const char *what;
        double dred, alpha;
        long want;
    };
    // Pink has red 1.0, or 65535 in sixteen bits, so the offsets go downwards. Less 0.4 of a step
    // it is 65534.6, which rounds back to 65535 and matches; less a whole step it is 65534, and
    // the answer is -1. Alpha has no say in any row.
    const Case cases[] = {
        {"exact", 0, 1, 15},
        {"transparent", 0, 0, 15},
        {"half alpha", 0, 0.5, 15},
        {"under half a step off", -0.4 * step, 1, 15},
        {"a whole step off", -step, 1, -1},
    };
    for (const Case &k : cases) {
        _jrgba c = pink;
        c.red += k.dred;
        c.alpha = k.alpha;
        EXPECT_EQ(get_boxcolor_index_from_jrgba(&c), k.want) << k.what;
    }
    const _jrgba grey{0.5, 0.5, 0.5, 1};
    EXPECT_EQ(get_boxcolor_index_from_jrgba(&grey), -1);

    // Outside 1-16: white.
    for (long number : {0L, 17L, -1L, 1000L}) {
        _jrgba c{0, 0, 0, 0};
        set_jrgba_from_boxcolor_index(number, &c);
        // The colour starts at zero in all four channels, so a sum of 4 stands for opaque white,
        // alpha included.
        EXPECT_EQ(c.red + c.green + c.blue + c.alpha, 4) << number;
    }
}

TEST_F(Conversions, PaletteIndexesReadTheFixedTableInSixteenBits)
{
    // The indexes take in both ends of the table, 0 and 47.
    for (long index : {0L, 1L, 2L, 16L, 47L}) {
        long rgb[3] = {-1, -1, -1};
        // The expected channels come from palette_getcolor, so this loop ties the two functions to
        // each other. The fixed values after it pin entries 1 and 2 independently.
        palette_getcolor(nullptr, index, rgb);
        _jrgba c{};
        set_jrgba_from_palette_index(index, &c);
        EXPECT_EQ(c.red, rgb[0] / 65535.0) << index;
        EXPECT_EQ(c.green, rgb[1] / 65535.0) << index;
        EXPECT_EQ(c.blue, rgb[2] / 65535.0) << index;
        EXPECT_EQ(c.alpha, 1) << index;
    }
    _jrgba black{};
    set_jrgba_from_palette_index(1, &black);
    EXPECT_EQ(black.red + black.green + black.blue, 0);
    _jrgba third{};
    set_jrgba_from_palette_index(2, &third);
    // 0xCE00 is 52736, so the channel is about 0.8047; the divisor is 65535 and not 65536.
    EXPECT_EQ(third.red, 0xCE00 / 65535.0);
    // Outside the 48 entries there is nothing to read: white.
    for (long index : {-1L, 48L, 100000L}) {
        _jrgba c{0, 0, 0, 0};
        set_jrgba_from_palette_index(index, &c);
        EXPECT_EQ(c.red + c.green + c.blue + c.alpha, 4) << index;
    }
}

} // namespace
