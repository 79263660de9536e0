// Binary blobs: the text form of known bytes, round trips through a
// dictionary-like receiver for every length from 1 to 64, refused texts
// and counts, and the bit-range readers and writers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "data/atomarray.h"
#include "data/blob.h"
#include "data/kivstring.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "support/kernel_fixture.h"

namespace {

using kiv::as_method;

// Stands in for a dictionary: answers "appendatomarray" by keeping the
// array under its key (or refusing it when told to) and frees what it
// keeps.
struct Sink {
    object ob;
    std::map<symbol *, object *> *kept;
    long refuse;
};

long sink_append(Sink *x, symbol *key, object *array)
{
    if (x->refuse)
        return -1;
    auto [it, added] = x->kept->emplace(key, array);
    if (!added) {
        object_free(it->second);
        it->second = array;
    }
    return 0;
}

void sink_free(Sink *x)
{
    for (auto &[key, array] : *x->kept)
        object_free(array);
    delete x->kept;
}

kivclass *sink_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("blob_test_sink", nullptr, as_method(sink_free), sizeof(Sink),
                                nullptr, 0);
        class_addmethod(k, as_method(sink_append), "appendatomarray", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class Blob : public ::testing::Test {
protected:
    void SetUp() override
    {
        sink_ = reinterpret_cast<Sink *>(object_alloc(sink_class()));
        sink_->kept = new std::map<symbol *, object *>;
        sink_->refuse = 0;
    }
    void TearDown() override { object_free(sink_); }

    // Stores the bytes under "data" and answers the stored array.
    _atomarray *store(const std::vector<unsigned char> &bytes, symbol *type)
    {
        EXPECT_EQ(binarydata_appendtodictionary(bytes.data(), static_cast<long>(bytes.size()),
                                                gensym("data"), type, &sink_->ob),
                  0);
        auto it = sink_->kept->find(gensym("data"));
        return it == sink_->kept->end() ? nullptr : reinterpret_cast<_atomarray *>(it->second);
    }

    // The encoded text of the bytes.
    std::string encode(const std::vector<unsigned char> &bytes)
    {
        _atomarray *x = store(bytes, gensym("bytes"));
        if (!x || x->count != 3)
            return "<no blob>";
        const char *text = string_getptr(static_cast<_string *>(atom_getobj(x->atoms + 2)));
        return text ? text : "<no text>";
    }

    Sink *sink_ = nullptr;
};

TEST_F(Blob, KnownBytesEncodeAsGiven)
{
    struct Case {
        std::vector<unsigned char> bytes;
        const char *text;
    };
    const Case cases[] = {
        {{'a', 'b', 'c'}, "gI1X"},
        {{0}, ".."},
        {{255}, "+C"},
        {{1}, "A."},
        {{}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encode(c.bytes), c.text);
    }
}

TEST_F(Blob, TheArrayHoldsCountTypeAndAStringItOwns)
{
    _atomarray *x = store({1, 2, 3, 4}, gensym("image"));
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(atomarray_getsize(x), 3);
    EXPECT_EQ(atom_getlong(x->atoms + 0), 4);
    EXPECT_EQ(atom_getsym(x->atoms + 1), gensym("image"));
    EXPECT_TRUE(atomisstring(x->atoms + 2));
    EXPECT_EQ(atomarray_getflags(x), ATOMARRAY_FLAG_OWNS);
    auto *text = static_cast<_string *>(atom_getobj(x->atoms + 2));
    EXPECT_EQ(text->capacity, static_cast<atom_long>(std::strlen(text->text)) + 1);
}

TEST_F(Blob, RoundTripsForEveryLengthFrom1To64)
{
    for (size_t n = 1; n <= 64; ++n) {
        SCOPED_TRACE(n);
        std::vector<unsigned char> bytes(n);
        for (size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<unsigned char>((i * 151 + n * 7 + 0x5A) & 0xFF);
        bytes[0] = n % 2 ? 0xFF : 0x00;   // all-ones and all-zeros edges
        _atomarray *x = store(bytes, gensym("pattern"));
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(std::strlen(string_getptr(static_cast<_string *>(atom_getobj(x->atoms + 2)))),
                  (8 * n + 5) / 6);
        void *data = nullptr;
        long count = 0;
        symbol *type = nullptr;
        ASSERT_EQ(atomarray_decodebinarydata(x, &data, &count, &type), 0);
        EXPECT_EQ(count, static_cast<long>(n));
        EXPECT_EQ(type, gensym("pattern"));
        EXPECT_EQ(std::memcmp(data, bytes.data(), n), 0);
        sysmem_freeptr(data);
    }
}

TEST_F(Blob, AnEmptyBlobIsStoredButNotDecoded)
{
    _atomarray *x = store({}, gensym("nothing"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(atom_getlong(x->atoms + 0), 0);
    void *data = nullptr;
    long count = 0;
    symbol *type = nullptr;
    EXPECT_EQ(atomarray_decodebinarydata(x, &data, &count, &type), -1);
    EXPECT_EQ(data, nullptr);
}

// Makes a blob array by hand: count, type and a string of the text.
_atomarray *hand_made(atom_long n, const char *text)
{
    atom atoms[3];
    atom_setlong(atoms + 0, n);
    atom_setsym(atoms + 1, gensym("hand"));
    atom_setobj(atoms + 2, string_new(text));
    _atomarray *x = atomarray_new(3, atoms);
    atomarray_flags(x, ATOMARRAY_FLAG_OWNS);
    return x;
}

TEST_F(Blob, DecodingAcceptsOnlyTextOfTheAlphabetAndAPositiveCount)
{
    struct Case {
        atom_long n;
        const char *text;
        kiv_err result;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {1, "+C", 0, {255}},
        {1, "+", 0, {63}},                  // short text: the rest stays 0
        {2, "gI", 0, {'a', 0x02}},
        {3, "gI", -1, {}},                  // a whole byte the text does not hold
        {0x7fffffffffffLL, "AAAA", -1, {}}, // refused before anything is allocated
        {1, "+CCCC", 0, {255}},             // groups past the count are dropped
        {1, "+/", -1, {}},                  // a slash is not in the alphabet
        {2, "A=", -1, {}},
        {0, "", -1, {}},                    // a stored empty blob cannot be decoded
        {-1, "AA", -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        _atomarray *x = hand_made(c.n, c.text);
        void *data = reinterpret_cast<void *>(1);
        long count = 99;
        symbol *type = gensym("stale");
        EXPECT_EQ(atomarray_decodebinarydata(x, &data, &count, &type), c.result);
        if (c.result == 0) {
            ASSERT_EQ(count, static_cast<long>(c.bytes.size()));
            EXPECT_EQ(std::memcmp(data, c.bytes.data(), c.bytes.size()), 0);
            EXPECT_EQ(type, gensym("hand"));
            sysmem_freeptr(data);
        } else {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(count, 0);
            EXPECT_EQ(type, nullptr);
        }
        object_free(x);
    }
}

TEST_F(Blob, DecodingRefusesArraysThatAreNoBlobs)
{
    void *data = nullptr;
    long count = 0;
    symbol *type = nullptr;

    atom two[2];
    atom_setlong(two + 0, 1);
    atom_setsym(two + 1, gensym("t"));
    _atomarray *short_array = atomarray_new(2, two);
    EXPECT_EQ(atomarray_decodebinarydata(short_array, &data, &count, &type), -1);
    object_free(short_array);

    atom three[3];
    atom_setlong(three + 0, 1);
    atom_setsym(three + 1, gensym("t"));
    atom_setsym(three + 2, gensym("+C"));   // the text as a symbol: no object
    _atomarray *no_object = atomarray_new(3, three);
    EXPECT_EQ(atomarray_decodebinarydata(no_object, &data, &count, &type), -1);
    object_free(no_object);

    _atomarray *no_text = hand_made(1, nullptr);   // a string without a block
    EXPECT_EQ(atomarray_decodebinarydata(no_text, &data, &count, &type), -1);
    object_free(no_text);

    _atomarray *fine = hand_made(1, "+C");
    EXPECT_EQ(atomarray_decodebinarydata(fine, nullptr, &count, &type), -1);
    EXPECT_EQ(atomarray_decodebinarydata(nullptr, &data, &count, &type), -1);
    object_free(fine);
}

TEST_F(Blob, StoringFailsWithoutAReceiverThatTakesTheArray)
{
    const unsigned char bytes[2] = {1, 2};
    sink_->refuse = 1;   // the refused array is freed (LeakSanitizer checks)
    EXPECT_EQ(binarydata_appendtodictionary(bytes, 2, gensym("k"), gensym("t"), &sink_->ob), -1);
    sink_->refuse = 0;

    _string *not_a_dictionary = string_new("x");
    EXPECT_EQ(binarydata_appendtodictionary(bytes, 2, gensym("k"), gensym("t"),
                                            &not_a_dictionary->ob),
              -1);
    object_free(not_a_dictionary);

    EXPECT_EQ(binarydata_appendtodictionary(nullptr, 2, gensym("k"), gensym("t"), &sink_->ob), -1);
    EXPECT_EQ(binarydata_appendtodictionary(bytes, -1, gensym("k"), gensym("t"), &sink_->ob), -1);
    EXPECT_EQ(binarydata_appendtodictionary(bytes, 2, nullptr, gensym("t"), &sink_->ob), -1);
    EXPECT_TRUE(sink_->kept->empty());
}

TEST(BitRange, ReadsAndWritesLittleEndianBitStreams)
{
    const unsigned char bytes[3] = {0xB4, 0x5C, 0x01};   // stream 0x015CB4
    struct Read {
        long offset;
        long count;
        uint32_t value;
    };
    const Read reads[] = {
        {0, 8, 0xB4},
        {4, 8, 0xCB},            // across a byte boundary
        {2, 14, 0x172D},
        {0, 24, 0x015CB4},
        {20, 8, 0x0},            // past the end reads 0
        {16, 12, 0x1},
        {-4, 8, 0x40},           // before the start reads 0
        {0, 0, 0},
        {100, 6, 0},
    };
    for (const Read &r : reads) {
        SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.count));
        EXPECT_EQ(getBitRange(bytes, 3, r.offset, r.count), r.value);
    }
    unsigned char word[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(getBitRange(word, 4, 0, 32), 0xFFFFFFFFu);

    unsigned char out[2] = {0xFF, 0xFF};
    setBitRange(out, 2, 6, 4, 0x0);      // clears bits 6..9 only
    EXPECT_EQ(out[0], 0x3F);
    EXPECT_EQ(out[1], 0xFC);
    setBitRange(out, 2, 14, 6, 0x2A);    // bits past the end are dropped
    EXPECT_EQ(out[1], 0xBC);
    setBitRange(out, 2, -2, 4, 0x0);     // bits before the start are dropped
    EXPECT_EQ(out[0], 0x3C);
}

} // namespace
