// Small kernel classes and utilities: quick maps, symbol holders, the
// load-once class and its loader, atom copying, object atoms of a class,
// dictionaries posted as JSON, method lookups and the 80-bit format.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "data/jsonwriter.h"
#include "data/linklist.h"
#include "support/atoms.h"
#include "support/kernel_fixture.h"
#include "kernel/hooks.h"

using namespace kivtest::atoms;
using kivtest::PostRecorder;

namespace {

using kivtest::M;

// Equal names give the same symbol pointer, so the tests can compare symbols with ==. The S helper
// used elsewhere makes an atom instead.
symbol *S_(const char *s)
{
    return gensym(s);
}

// --------------------------------------------------------------- quick map

TEST(QuickMap, PairsAreFoundBothWaysUntilDropped)
{
    _quickmap *m = quickmap_new();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(object_classname(m), gensym("quickmap"));
    symbol *k1 = S_("one");
    _quickmap *k2 = m;   // any pointer-size value is a key
    quickmap_add(m, k1, k2);
    void *out = nullptr;
    EXPECT_EQ(quickmap_lookup_key1(m, k1, &out), 0);
    EXPECT_EQ(out, k2);
    EXPECT_EQ(quickmap_lookup_key2(m, k2, &out), 0);
    EXPECT_EQ(out, k1);
    // k2 was stored as a second key, so looking it up as a first key fails. A failed lookup also
    // sets the output to null, so an old result cannot be mistaken for a new one.
    EXPECT_EQ(quickmap_lookup_key1(m, k2, &out), -1) << "directions are separate";
    EXPECT_EQ(out, nullptr);

    quickmap_drop(m, k1, k2);
    EXPECT_EQ(quickmap_lookup_key1(m, k1, &out), -1);
    EXPECT_EQ(quickmap_lookup_key2(m, k2, &out), -1);
    object_free(m);
}

// Uses the map through messages by name instead of the C functions, and checks that freeing the
// map leaves the stored objects alone.
TEST(QuickMap, MessagesAndReadOnlyKeepTheKeysAlive)
{
    _quickmap *m = quickmap_new();
    // Keys and values are never freed by the map: objects survive it.
    _quickmap *other = quickmap_new();
    object_method(m, S_("add"), S_("key"), other);
    // Message arguments travel as pointer-size values, so the number 1 is passed as a pointer. The
    // flag must reach both inner tables, because each direction has its own.
    object_method(m, S_("readonly"), reinterpret_cast<void *>(1));
    EXPECT_EQ(m->forward->readonly, 1);
    EXPECT_EQ(m->backward->readonly, 1);
    void *out = nullptr;
    object_method(m, S_("lookup_key2"), other, &out);
    EXPECT_EQ(out, S_("key"));
    quickmap_readonly(m, 0);
    EXPECT_EQ(m->forward->readonly, 0);
    object_method(m, S_("drop"), S_("key"), other);
    EXPECT_EQ(quickmap_lookup_key1(m, S_("key"), &out), -1);
    // Puts the object back in, so that the map really holds it when it is freed. The intact magic
    // number below then shows that the object was not freed along with the map.
    quickmap_add(m, S_("again"), other);
    object_free(m);
    EXPECT_EQ(other->ob.magic, OB_MAGIC);
    object_free(other);
}

// ----------------------------------------------------------- symbol holder

TEST(SymObject, HoldsItsSymbolAndIsFoundInLists)
{
    _symobject *a = symobject_new(S_("alpha"));
    _symobject *e = symobject_new(nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(object_classname(a), gensym("symobject"));
    EXPECT_EQ(a->sym, S_("alpha"));
    EXPECT_EQ(a->tag, 0);
    EXPECT_EQ(a->data, nullptr);
    EXPECT_EQ(e->sym, gensym(""));
    EXPECT_EQ(symobject_linklist_match(a, S_("alpha")), 1);
    EXPECT_EQ(symobject_linklist_match(a, S_("beta")), 0);
    // A null item counts as no match, so the function can be called without checking the item
    // first.
    EXPECT_EQ(symobject_linklist_match(nullptr, S_("alpha")), 0);

    _linklist *list = linklist_new();
    // The holder that does not match goes first, so the search has to pass it to reach the right
    // one.
    linklist_append(list, e);
    linklist_append(list, a);
    void *found = nullptr;
    linklist_findfirst(list, &found, reinterpret_cast<linklist_test>(symobject_linklist_match),
                       S_("alpha"));
    EXPECT_EQ(found, a);
    object_free(list);   // frees both holders
}

// The route taken when an object is created by class name with atoms. The symbol argument may be
// left out, and the holder then has the same symbol as one made from null.
TEST(SymObject, MadeByNameWithAnOptionalSymbol)
{
    atom s = S("named");
    auto *x = static_cast<_symobject *>(object_new_typed(S_("nobox"), S_("symobject"), 1, &s));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->sym, S_("named"));
    object_free(x);
    x = static_cast<_symobject *>(object_new_typed(S_("nobox"), S_("symobject"), 0, nullptr));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->sym, gensym(""));
    object_free(x);
}

// ---------------------------------------------------------------- onecopy

struct Loaded {
    // Must stay the first field, because the tests cast between object and Loaded pointers.
    object ob;
    long vis;
};

kivclass *loaded_class()
{
    // Built on the first call and reused afterwards, so the class is registered just once however
    // many tests ask for it.
    static kivclass *c = [] {
        kivclass *k = class_new("k9_loaded", nullptr, nullptr, sizeof(Loaded), nullptr, 0);
        // Counts the calls, so a test can tell that the loader sent vis and how often.
        class_addmethod(k, M(+[](Loaded *x) { x->vis++; }), "vis", 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// One call to the fake loader. The name is copied into a string, so it does not depend on the
// caller's buffer after the call.
struct LoadCall {
    std::string name;
    short path;
    uint32_t type;
    long unique;
};
std::vector<LoadCall> g_loads;
// What the fake loader returns. While it is null, each load looks like a failed one.
object *g_load_answer = nullptr;

struct FileloadHook {
    // Initialized before the constructor's body runs, so it holds the former hook and not the fake
    // one.
    decltype(kiv_hooks::fileload_unique) saved = g_kiv_hooks.fileload_unique;
    FileloadHook()
    {
        g_loads.clear();
        // A lambda stored in a plain function pointer cannot capture anything, so the calls and
        // the answer go through globals.
        g_kiv_hooks.fileload_unique = [](const char *name, short path, uint32_t type,
                                         long unique) -> object * {
            g_loads.push_back({name, path, type, unique});
            return g_load_answer;
        };
    }
    ~FileloadHook()
    {
        g_kiv_hooks.fileload_unique = saved;
        g_load_answer = nullptr;
    }
};

TEST(OneCopy, ClassLivesInBoxAndHasNoFields)
{
    object *x = onecopy_new();
    ASSERT_NE(x, nullptr);
    kivclass *c = class_findbyname(S_("box"), S_("onecopy"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(object_class(x), c);
    // The size equals that of a bare object, so instances have no data of their own.
    EXPECT_EQ(c->size, static_cast<int64_t>(sizeof(object)));
    EXPECT_EQ(onecopy_init(), 0);
    EXPECT_EQ(class_findbyname(S_("box"), S_("onecopy")), c) << "set up once";
    object_free(x);
}

TEST(OneCopy, FileloadOpensOnceAndShows)
{
    EXPECT_EQ(onecopy_fileload("nothing.kvpat", 3), nullptr) << "no loader installed";
    FileloadHook hook;
    // The answer is still null, so the load fails and nothing is shown. The call is recorded all
    // the same, which makes the next one g_loads[1].
    EXPECT_EQ(onecopy_fileload("missing.kvpat", 3), nullptr);
    auto *doc = reinterpret_cast<Loaded *>(object_alloc(loaded_class()));
    g_load_answer = &doc->ob;
    EXPECT_EQ(onecopy_fileload("doc.kvpat", -7), &doc->ob);
    // Loading the document must also show it, exactly once.
    EXPECT_EQ(doc->vis, 1);
    ASSERT_EQ(g_loads.size(), 2u);
    EXPECT_EQ(g_loads[1].name, "doc.kvpat");
    EXPECT_EQ(g_loads[1].path, -7);
    EXPECT_EQ(g_loads[1].type, 0u);
    EXPECT_EQ(g_loads[1].unique, 1);
    object_free(doc);
}

// ---------------------------------------------------------------- atoms

TEST(AtomCopy, CopiesCountAtomsOnly)
{
    atom src[3] = {L(1), F(2.5), S("three")};
    // The fourth atom is a guard. It must keep its 9 through the copy of three and through the
    // copies with counts 0 and -1.
    atom dst[4] = {L(9), L(9), L(9), L(9)};
    atom_copy(3, src, dst);
    EXPECT_EQ(atom_getlong(dst), 1);
    EXPECT_EQ(atom_getfloat(dst + 1), 2.5);
    EXPECT_EQ(atom_getsym(dst + 2), S_("three"));
    EXPECT_EQ(atom_getlong(dst + 3), 9);
    atom_copy(0, src, dst + 3);
    atom_copy(-1, src, dst + 3);
    EXPECT_EQ(atom_getlong(dst + 3), 9);
    // Overlapping ranges.
    atom_copy(3, dst, dst + 1);
    // The three atoms 1, 2.5 and "three" move up one place within the same array, leaving 1, 1,
    // 2.5, "three". A simple copy from the front would overwrite each source before reading it and
    // fill the array with 1.
    EXPECT_EQ(atom_getlong(dst + 1), 1);
    EXPECT_EQ(atom_getsym(dst + 3), S_("three"));
}

// Null is the answer for an object of another class, a symbol atom that merely spells the class
// name, a number, an atom holding a null object and a null atom pointer.
TEST(AtomGetObjClass, OnlyLiveObjectsOfTheClass)
{
    _symobject *x = symobject_new(S_("x"));
    atom obj = O(x);
    atom sym = S("symobject");
    atom num = L(4);
    atom none = O(nullptr);
    EXPECT_EQ(atom_getobjclass(&obj, S_("symobject")), x);
    EXPECT_EQ(atom_getobjclass(&obj, S_("quickmap")), nullptr);
    EXPECT_EQ(atom_getobjclass(&sym, S_("symobject")), nullptr);
    EXPECT_EQ(atom_getobjclass(&num, S_("symobject")), nullptr);
    EXPECT_EQ(atom_getobjclass(&none, S_("symobject")), nullptr);
    EXPECT_EQ(atom_getobjclass(nullptr, S_("symobject")), nullptr);
    object_free(x);
}

// ------------------------------------------------------------ postdictionary

std::string json_of(_dictionary *d)
{
    // The expected text comes from the JSON writer itself, so the tests compare content without
    // fixing the writer's layout.
    _jsonwriter *w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    kiv_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    std::string out = *h;
    object_free(w);
    return out;
}

TEST(PostDictionary, PostsTheJsonTextAsOneRow)
{
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, S_("a"), 1);
    // The value contains format sequences on purpose. If the text were used as a format string,
    // these would be replaced or read missing arguments. It must come out unchanged.
    dictionary_appendsym(d, S_("b"), S_("100%s %n"));
    PostRecorder rec;
    postdictionary(d);
    // A null dictionary posts nothing, so there is still one row.
    postdictionary(nullptr);
    auto rows = rec.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, 0);
    EXPECT_EQ(rows[0].text, json_of(d));
    EXPECT_NE(rows[0].text.find("\"b\" : \"100%s %n\""), std::string::npos) << rows[0].text;
    object_free(d);
}

TEST(PostDictionary, LongTextIsCutAtThePostingLimit)
{
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, S_("long"), gensym(std::string(5000, 'z').c_str()));
    PostRecorder rec;
    postdictionary(d);
    auto rows = rec.rows();
    ASSERT_EQ(rows.size(), 1u);
    // The buffer's last place is for the terminating null, so at most KIV_POST_BUFSIZE - 1
    // characters of the text arrive, and they still form one row.
    EXPECT_EQ(rows[0].text, json_of(d).substr(0, KIV_POST_BUFSIZE - 1));
    object_free(d);
}

// --------------------------------------------------------- method lookup

TEST(MyObjectGetMethod, NullForMissingMethods)
{
    _quickmap *m = quickmap_new();
    // M casts the function to the generic method type, so the two pointers can be compared.
    EXPECT_EQ(my_object_getmethod(m, S_("add")), M(quickmap_add));
    EXPECT_EQ(my_object_getmethod(m, S_("nosuchmessage")), nullptr);
    EXPECT_EQ(my_object_getmethod(nullptr, S_("add")), nullptr);
    object_free(m);
}

// ---------------------------------------------------------- 80-bit format

TEST(DoubleToIeee80, BytesForATableOfValues)
{
    struct Case {
        double value;
        unsigned char bytes[IEEE_80_BYTES];
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Two bytes of sign and exponent (bias 16383), then eight of mantissa with its leading 1
    // written out, high byte first. 44100 lies between 2^15 and 2^16, so its exponent is 16383 +
    // 15 = 0x400E, and its bits 0xAC44 fill the top of the mantissa. Negative zero loses its sign,
    // and the smallest double becomes a normal number: 16383 - 1074 = 0x3BCD.
    const Case cases[] = {
        {44100.0, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {-1.0, {0xBF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1.0, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {0.5, {0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {3.0, {0x40, 0x00, 0xC0, 0, 0, 0, 0, 0, 0, 0}},
        {48000.0, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {8000.0, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
        {22050.0, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {DBL_MAX, {0x43, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x00}},
        {std::ldexp(1.0, -1074), {0x3B, 0xCD, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {inf, {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {-inf, {0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {std::numeric_limits<double>::quiet_NaN(), {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // One byte longer than the result and filled with 0xAA. A byte the function fails to write
        // shows up in the comparison, and a write past the end changes the last byte.
        unsigned char out[IEEE_80_BYTES + 1];
        std::memset(out, 0xAA, sizeof out);
        double_to_ieee_80(c.value, out);
        EXPECT_EQ(std::vector<unsigned char>(out, out + IEEE_80_BYTES),
                  std::vector<unsigned char>(c.bytes, c.bytes + IEEE_80_BYTES));
        EXPECT_EQ(out[IEEE_80_BYTES], 0xAA);
    }
}

} // namespace
