// Dictionaries of classes, attributes and boxes: class prototypes, box
// dictionaries made from typed text and handed to a patcher, attribute
// entries, argument replacement and the class defaults of new boxes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kiv.h"
#include "support/atoms.h"
#include "support/kernel_fixture.h"
#include "data/dictionary_internal.h"
#include "kernel/hooks.h"

using namespace kivtest::atoms;

namespace {

// gensym returns the same symbol for the same text, so symbols can be compared by pointer, as the
// entry flags check does with e->key == sym("s").
symbol *sym(const char *s)
{
    return gensym(s);
}

using kivtest::M;

// ------------------------------------------------------------ a box class

struct Widget {
    // Must stay the first member: the result of object_alloc is cast straight to Widget, and
    // &w->ob is handed to the kernel as the object.
    object ob;
    atom_long size;
    atom_long toggle;
    symbol *mode;
    // Holds how many elements of color are in use; the array attribute is given this offset beside
    // that of the data. At 0 the attribute would have no values to show.
    long colorcount;
    // The size here and the 4 passed to attr_offset_array_new must change together.
    double color[4];
    atom_long bg;
    atom_long bgleft;
    // Has no default of any kind, so the tests use it to check that such an attribute stays out of
    // the prototype.
    atom_long plain;
};

void *widget_new()
{
    // Declared inside the function because the two refer to each other: the class is created with
    // widget_new, and widget_new allocates from the class.
    extern kivclass *widget_class();
    return object_alloc(widget_class());
}

// The class is built and registered by the first call; later calls return the same pointer, so
// tests can run in any order or alone. Inside, an attribute is added before its properties are
// attached by name, and class_register comes last because registration fills the prototype from
// those properties.
kivclass *widget_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("classdict_test_widget", M(widget_new), nullptr, sizeof(Widget),
                                nullptr, 0);
        class_addattr(k, attr_offset_new("size", sym("long"), 0, nullptr, nullptr,
                                         offsetof(Widget, size)));
        class_attr_addattr_parse(k, "size", "default", sym("long"), 0, "5");
        class_addattr(k, attr_offset_new("toggle", sym("long"), 0, nullptr, nullptr,
                                         offsetof(Widget, toggle)));
        // This style lets dictionary_applyattributes pick an integer of at most 1 under a foreign
        // key: from "@a 3 @b 1" it takes the 1.
        class_attr_addattr_parse(k, "toggle", "style", sym("symbol"), 0, "onoff");
        class_addattr(k, attr_offset_new("mode", sym("symbol"), 0, nullptr, nullptr,
                                         offsetof(Widget, mode)));
        // The two values are told apart by the version of the loading patcher: normally mode
        // starts as "fast", but with "modernui 0" under "#PD" it starts as "slow".
        class_attr_addattr_parse(k, "mode", "defaultname", sym("symbol"), 0, "fast");
        class_attr_addattr_parse(k, "mode", "legacydefault", sym("symbol"), 0, "slow");
        class_addattr(k, attr_offset_array_new("color", sym("float64"), 4, 0, nullptr, nullptr,
                                               offsetof(Widget, colorcount),
                                               offsetof(Widget, color)));
        // Together with the count of 4, this style makes a foreign key match by shape: four
        // values, a float first, none above 1.
        class_attr_addattr_parse(k, "color", "style", sym("symbol"), 0, "rgba");
        class_attr_addattr_parse(k, "color", "default", sym("float64"), 0, "0.1 0.2 0.3 1.");
        class_addattr(k, attr_offset_new("bg", sym("long"), 0, nullptr, nullptr,
                                         offsetof(Widget, bg)));
        // "fill" widens matching for bg to keys that begin with its name, so "@bgleft 3" sets
        // bgleft while bg itself is being applied.
        class_attr_addattr_parse(k, "bg", "fill", sym("long"), 0, "1");
        class_addattr(k, attr_offset_new("bgleft", sym("long"), 0, nullptr, nullptr,
                                         offsetof(Widget, bgleft)));
        class_addattr(k, attr_offset_new("plain", sym("long"), 0, nullptr, nullptr,
                                         offsetof(Widget, plain)));
        class_register(sym("box"), k);
        return k;
    }();
    return c;
}

// Allocates directly, without applying class defaults: size starts at 0 here, not 5, and the tests
// rely on that to see who wrote a value. The caller frees the widget. Only colorcount is set, so
// that color reads as four zeros and not as an empty array.
Widget *make_widget()
{
    auto *w = reinterpret_cast<Widget *>(object_alloc(widget_class()));
    w->colorcount = 4;
    return w;
}

// ------------------------------------------------ the stand-in patcher

struct Patcher {
    object ob;
    // When true, "newobject" fails before anything is recorded, which lets a test check the
    // failure path.
    bool refuse;
    // Pointers, not vectors, because object_alloc returns raw memory and runs no C++ constructors.
    // The vectors live in StandInPatcher and must outlive this object.
    std::vector<std::string> *classes;
    std::vector<std::string> *texts;
    object *defaults;   // answered as the "defaults" object, or null
};

// Expects one dictionary atom that wraps the box's own dictionary under the key "box". It records
// the class name and text it finds there, then answers with a fresh Widget whatever class was
// named. Any other input gives -1 and leaves rv untouched.
long patcher_newobject(Patcher *x, symbol *, long ac, atom *av, atom *rv)
{
    if (x->refuse || ac < 1 || !atomisdictionary(av))
        return -1;
    auto *wrapper = reinterpret_cast<_dictionary *>(av[0].value.obj);
    object *box = nullptr;
    if (dictionary_getdictionary(wrapper, sym("box"), &box) != 0 || !box)
        return -1;
    auto *d = reinterpret_cast<_dictionary *>(box);
    // Both start as empty strings because the results of the two lookups are not checked, and a
    // std::string cannot be built from a null pointer.
    const char *cls = "";
    const char *text = "";
    dictionary_getstring(d, sym("kivclass"), &cls);
    dictionary_getstring(d, sym("text"), &text);
    x->classes->push_back(cls);
    x->texts->push_back(text);
    // The new widget goes back through rv and belongs to whoever sent the message; the tests free
    // it.
    atom_setobj(rv, make_widget());
    return 0;
}

kivclass *patcher_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("classdict_test_patcher", nullptr, nullptr, sizeof(Patcher),
                                nullptr, 0);
        // A_GIMMEBACK gives the method the extra rv argument, through which the new box is
        // returned. A plain return value can only carry the error code.
        class_addmethod(k, M(patcher_newobject), "newobject", A_GIMMEBACK, 0);
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}

// Owns the patcher object for one test, together with the lists it writes to. It must not be
// copied or moved: p holds the addresses of this instance's vectors, and the destructor frees p.
struct StandInPatcher {
    std::vector<std::string> classes, texts;
    Patcher *p;
    StandInPatcher()
    {
        p = reinterpret_cast<Patcher *>(object_alloc(patcher_class()));
        p->refuse = false;
        p->classes = &classes;
        p->texts = &texts;
    }
    ~StandInPatcher() { object_free(p); }
    object *ob() { return &p->ob; }
};

// Binds an object to a symbol for the scope, as a loading patcher does.
struct Binding {
    // Must be declared before previous: members are initialised in declaration order, and previous
    // reads s->thing.
    symbol *s;
    void *previous;
    Binding(const char *name, void *thing) : s(sym(name)), previous(s->thing) { s->thing = thing; }
    ~Binding() { s->thing = previous; }
};

// Frees its dictionary at the end of the scope. Setting d to null gives the dictionary away, as is
// done once it has been entered into another one. Do not copy a DictPtr, since both copies would
// free the same dictionary.
struct DictPtr {
    _dictionary *d;
    explicit DictPtr(_dictionary *x) : d(x) {}
    ~DictPtr()
    {
        if (d)
            object_free(d);
    }
    _dictionary *operator->() const { return d; }
    operator _dictionary *() const { return d; }
};

// Gives "<missing>" when there is no string to read, so a failed lookup differs from an entry that
// holds an empty string, which one of the cases expects.
std::string entry_text(_dictionary *d, const char *key)
{
    const char *s = nullptr;
    if (dictionary_getstring(d, sym(key), &s) != 0 || !s)
        return "<missing>";
    return s;
}

// Writes each atom as text for easy comparison. Floats come out with two decimals, so 0.5 is
// "0.50". The type is lost: an integer 5 and a symbol "5" look the same, and a test that cares
// must look at the atom itself.
std::vector<std::string> atoms_text(long ac, const atom *av)
{
    std::vector<std::string> out;
    for (long i = 0; i < ac; ++i)
        out.push_back(atom_string(av + i));
    return out;
}

std::vector<std::string> entry_atoms(_dictionary *d, const char *key)
{
    atom_long ac = 0;
    atom *av = nullptr;
    // The array still belongs to the dictionary and is not freed here, unlike those that
    // object_attr_getvalueof and dictionary_replaceargs hand out.
    if (dictionary_getatoms(d, sym(key), &ac, &av) != 0)
        return {"<missing>"};
    return atoms_text(static_cast<long>(ac), av);
}

using Strings = std::vector<std::string>;

} // namespace

// ------------------------------------------------------------------ tests

TEST(ClassDictBoxText, TypedTextBecomesTheBoxDictionary)
{
    const std::string quotes = "print \"hello world\" done";
    const std::string backslashes = "text a\\b \\\"x\\\" c:\\\\";
    // The stored text equals the typed text in all rows but one. In newobj @text "toggle 1" the
    // class word is followed by an attribute, so only the attribute's value is kept.
    const struct {
        std::string text;
        const char *cls;
        std::string stored;
    } cases[] = {
        {"metro 100", "newobj", "metro 100"},
        {quotes, "newobj", quotes},
        {backslashes, "newobj", backslashes},
        {"caf\xC3\xA9 \xE2\x82\xAC", "newobj", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"", "newobj", ""},
        {"newobj @text \"toggle 1\"", "newobj", "toggle 1"},
        // Typed text that looks like attribute text is still only text.
        {"@foo bar", "newobj", "@foo bar"},
        {"@", "newobj", "@"},
        {"@kivclass toggle", "newobj", "@kivclass toggle"},
    };
    for (const auto &c : cases) {
        DictPtr d(dictionary_fromboxtext(c.text.c_str()));
        ASSERT_TRUE(d.d) << c.text;
        EXPECT_EQ(entry_text(d, "kivclass"), c.cls) << c.text;
        EXPECT_EQ(entry_text(d, "text"), c.stored) << c.text;
        // One atom shows that "metro 100" was stored as a single string and not split into a
        // symbol and a number.
        EXPECT_EQ(entry_atoms(d, "text").size(), 1u) << c.text;
    }
}

TEST(ClassDictBoxText, LongTextIsCutWithoutBreakingAnEscapeOrACharacter)
{
    // Lengths around the buffer's end put a quote, a backslash or a
    // two-byte character right where the cut falls.
    for (const char *tail : {"\"", "\\", "\xC3\xA9"}) {
        // Raising fill by one moves the 40 tail characters along by one byte. Since an escaped
        // quote and the accented letter both take two bytes, odd and even positions are needed to
        // make the cut fall inside a pair as well as between two.
        for (size_t fill = 4040; fill < 4080; ++fill) {
            std::string text(fill, 'a');
            for (int i = 0; i < 40; ++i)
                text += tail;
            DictPtr d(dictionary_fromboxtext(text.c_str()));
            const std::string stored = entry_text(d, "text");
            ASSERT_NE(stored, "<missing>") << fill;
            // Even the shortest text, 4040 letters and 40 one-byte tails, is 4080 bytes long and
            // is expected to lose something.
            EXPECT_LT(stored.size(), text.size());
            // A prefix check catches a broken escape, which would leave a character that was never
            // typed. Half of a two-byte letter would still be a prefix, so the UTF-8 check after
            // it is needed too.
            EXPECT_EQ(text.compare(0, stored.size(), stored), 0) << "not a prefix at " << fill;
            EXPECT_EQ(charset_isvalidutf8(stored.c_str(), -1, nullptr), 1);
        }
    }
}

TEST(ClassDictNewObject, BoxTextAndFormatsReachThePatcher)
{
    kivtest::start_kernel();
    StandInPatcher p;
    object *a = newobject_fromboxtext(p.ob(), "metro \"a \\ b\" 100");
    // The format expands to @kivclass toggle @text "size 20 0.5" before it is parsed. The quotes
    // keep the three words together as one text value.
    object *b = newobject_sprintf(p.ob(), "@kivclass toggle @text \"size %d %.1f\"", 20, 0.5);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(p.classes, (Strings{"newobj", "toggle"}));
    EXPECT_EQ(p.texts, (Strings{"metro \"a \\ b\" 100", "size 20 0.5"}));
    object_free(a);
    object_free(b);

    p.p->refuse = true;
    // A refusal by the patcher must reach the caller as null, not as a box that was only half
    // made.
    EXPECT_EQ(newobject_fromboxtext(p.ob(), "metro"), nullptr);
    Widget *nopatcher = make_widget();   // answers no "newobject"
    EXPECT_EQ(newobject_fromboxtext(&nopatcher->ob, "metro"), nullptr);
    EXPECT_EQ(newobject_fromboxtext(nullptr, "metro"), nullptr);
    object_free(nopatcher);
}

TEST(ClassDictPrototype, ClassDefaultsFillThePrototype)
{
    kivtest::start_kernel();
    // Static, so that the hook below can use it without a capture.
    static std::vector<std::string> registered;
    auto saved = g_kiv_hooks.defaults_register;
    g_kiv_hooks.defaults_register = [](kivclass *c, object *attr) {
        registered.push_back(std::string(c->name->name) + "_" +
                             attr_getname(reinterpret_cast<_attr *>(attr))->name);
    };
    // Registration fills the prototype and registers "defaultname" attributes.
    kivclass *other = class_new("classdict_test_named", nullptr, nullptr, sizeof(Widget), nullptr, 0);
    class_addattr(other, attr_offset_new("mode", sym("symbol"), 0, nullptr, nullptr,
                                         offsetof(Widget, mode)));
    class_attr_addattr_parse(other, "mode", "defaultname", sym("symbol"), 0, "fast");
    class_addattr(other, attr_offset_new("plain", sym("long"), 0, nullptr, nullptr,
                                         offsetof(Widget, plain)));
    // The hook must be in place before this call. A separate class is needed because widget_class
    // registers only once per process, perhaps in an earlier test, when nothing was recording.
    class_register(sym("nobox"), other);
    // Put back at once, so that later registrations, such as a first call of widget_class below,
    // are not recorded.
    g_kiv_hooks.defaults_register = saved;
    EXPECT_EQ(registered, (Strings{"classdict_test_named_mode"}));
    EXPECT_EQ(entry_atoms(dictionary_prototypefromclass(other), "mode"), (Strings{"fast"}));

    kivclass *c = widget_class();

    _dictionary *proto = dictionary_prototypefromclass(c);
    ASSERT_TRUE(proto);
    // A second request gives the same pointer: the prototype is shared by its users and is not
    // freed here. The clone further down is a separate dictionary that the caller must free.
    EXPECT_EQ(dictionary_prototypefromclass(c), proto);
    EXPECT_EQ(entry_atoms(proto, "size"), (Strings{"5"}));
    EXPECT_EQ(entry_atoms(proto, "mode"), (Strings{"fast"}));
    EXPECT_EQ(entry_atoms(proto, "color"), (Strings{"0.10", "0.20", "0.30", "1.00"}));
    EXPECT_EQ(dictionary_hasentry(proto, sym("plain")), 0);

    DictPtr clone(reinterpret_cast<_dictionary *>(class_cloneprototype(c)));
    ASSERT_TRUE(clone.d);
    EXPECT_NE(clone.d, proto);
    EXPECT_EQ(entry_atoms(clone, "color"), entry_atoms(proto, "color"));
    EXPECT_EQ(dictionary_prototypefromclass(nullptr), nullptr);
}

TEST(ClassDictAttributes, AppendStoresOneAtomOrAnArray)
{
    kivtest::start_kernel();
    Widget *w = make_widget();
    w->size = 5;
    w->color[0] = 0.5;
    DictPtr d(dictionary_new());
    ASSERT_EQ(dictionary_appendattribute(d, sym("s"), sym("size"), &w->ob), 0);
    ASSERT_EQ(dictionary_appendattribute(d, sym("c"), sym("color"), &w->ob), 0);
    // An attribute the object does not have gives -1.
    EXPECT_EQ(dictionary_appendattribute(d, sym("x"), sym("nothing"), &w->ob), -1);
    EXPECT_EQ(entry_atoms(d, "s"), (Strings{"5"}));
    EXPECT_EQ(dictionary_entryisatomarray(d, sym("s")), 0);
    EXPECT_EQ(dictionary_entryisatomarray(d, sym("c")), 1);
    EXPECT_EQ(entry_atoms(d, "c"), (Strings{"0.50", "0.00", "0.00", "0.00"}));
    // Entry flags 1 for a single atom.
    atom_long flags = -1;
    for (long i = 0; i < dictionary_getentrycount(d); ++i) {
        auto *e = static_cast<_dictionary_entry *>(linklist_getindex(kiv_dict::order_of(d), i));
        if (e->key == sym("s"))
            flags = e->flags;
    }
    EXPECT_EQ(flags, 1);

    // A frozen attribute gives its frozen value only when asked.
    w->size = 9;
    // The live value is 9 and the frozen one 3, so the two entries show which was read: "f" asks
    // for the frozen value and gets 3, "n" does not and gets 9.
    atom frozen = L(1), kept = L(3);
    // Set on this one widget and not on the class, so other widgets keep their normal behaviour.
    object_attr_addattr_atoms(&w->ob, "size", "frozen", sym("char"), 0, 1, &frozen);
    object_attr_addattr_atoms(&w->ob, "size", "freezevalue", sym("atom"), 0, 1, &kept);
    dictionary_appendattribute_frozen(d, sym("f"), sym("size"), 1, &w->ob);
    dictionary_appendattribute_frozen(d, sym("n"), sym("size"), 0, &w->ob);
    EXPECT_EQ(entry_atoms(d, "f"), (Strings{"3"}));
    EXPECT_EQ(entry_atoms(d, "n"), (Strings{"9"}));
    object_free(w);
}

TEST(ClassDictAttributes, GetAttributeFallsBackToThePrototype)
{
    kivtest::start_kernel();
    Widget *w = make_widget();
    DictPtr with(dictionary_new());
    dictionary_appendlong(with, sym("size"), 12);
    DictPtr without(dictionary_new());

    EXPECT_EQ(dictionary_getattribute(with, sym("size"), sym("size"), &w->ob), 0);
    EXPECT_EQ(w->size, 12);
    // The dictionary has no "size", so the class default 5 replaces the 12 set just before.
    EXPECT_EQ(dictionary_getattribute(without, sym("size"), sym("size"), &w->ob), 0);
    EXPECT_EQ(w->size, 5);
    // Cleared first, or the 5 from the previous call would hide a lookup that did nothing.
    w->size = 0;
    EXPECT_EQ(dictionary_getattribute(nullptr, sym("size"), sym("size"), &w->ob), 0);
    EXPECT_EQ(w->size, 5);
    // With neither a dictionary entry nor a class default there is nothing to set, and the call
    // reports -1.
    EXPECT_EQ(dictionary_getattribute(nullptr, sym("plain"), sym("plain"), &w->ob), -1);
    object_free(w);
}

// Externals holding only an object pointer reach both through messages.
TEST(ClassDictAttributes, AppendAndGetAreMessagesOfDictionaries)
{
    kivtest::start_kernel();
    Widget *w = make_widget();
    w->size = 7;
    DictPtr d(dictionary_new());
    ASSERT_NE(object_getmethod(d, sym("appendattribute")), nullptr);
    ASSERT_NE(object_getmethod(d, sym("getattribute")), nullptr);
    // object_method returns a pointer-sized value, so the error code is recovered with a cast. The
    // key "s" differs from the attribute "size" to show the argument order: key first, then
    // attribute name.
    EXPECT_EQ(reinterpret_cast<long>(object_method(d, sym("appendattribute"), sym("s"),
                                                   sym("size"), &w->ob)),
              0);
    EXPECT_EQ(entry_atoms(d, "s"), (Strings{"7"}));
    // Reset, so that the 7 can only have come back out of the dictionary.
    w->size = 0;
    EXPECT_EQ(reinterpret_cast<long>(object_method(d, sym("getattribute"), sym("s"),
                                                   sym("size"), &w->ob)),
              0);
    EXPECT_EQ(w->size, 7);
    // A missing attribute answers the function's own error.
    EXPECT_EQ(reinterpret_cast<long>(object_method(d, sym("appendattribute"), sym("x"),
                                                   sym("nothing"), &w->ob)),
              -1);
    object_free(w);
}

TEST(ClassDictAttributes, ApplyMatchesByNameOrByShape)
{
    kivtest::start_kernel();
    // In the first row "@x 1 2" has the wrong shape and is passed over, and "@y" fits; its 0.125
    // reads back as "0.13" with two decimals. In "@other 4 @size 7" both keys would fit, yet the
    // matching name is taken. For size, 2.5 is cut to 2. Rows with -1 must leave the widget's
    // zeros alone.
    const struct {
        const char *name;
        const char *text;    // the foreign dictionary
        const char *attr;
        long result;
        std::vector<std::string> after;
    } cases[] = {
        {"rgba from a key of four small floats", "@x 1 2 @y 0.5 0.25 0.125 1.", "color", 0,
         {"0.50", "0.25", "0.13", "1.00"}},
        {"rgba refuses a float above 1", "@y 0.5 0.25 2. 1.", "color", -1,
         {"0.00", "0.00", "0.00", "0.00"}},
        {"rgba wants a float first", "@y 1 0.5 0.5 0.5", "color", -1,
         {"0.00", "0.00", "0.00", "0.00"}},
        {"onoff takes an integer of at most 1", "@a 3 @b 1", "toggle", 0, {"1"}},
        {"the same name wins", "@other 4 @size 7", "size", 0, {"7"}},
        {"integers and floats fit each other", "@s sym @n 2.5", "size", 0, {"2"}},
        {"nothing fits", "@s sym", "size", -1, {"0"}},
        {"an empty dictionary", "", "size", -1, {"0"}},
    };
    for (const auto &c : cases) {
        Widget *w = make_widget();
        DictPtr d(dictionary_fromtext(c.text));
        EXPECT_EQ(dictionary_applyattributes(d, &w->ob, sym(c.attr)), c.result) << c.name;
        long ac = 0;
        atom *av = nullptr;
        object_attr_getvalueof(&w->ob, sym(c.attr), &ac, &av);
        EXPECT_EQ(atoms_text(ac, av), c.after) << c.name;
        // object_attr_getvalueof allocated this array for the caller, who has to release it.
        sysmem_freeptr(av);
        object_free(w);
    }

    // With "fill" the keys that begin with the name set their own attributes.
    Widget *w = make_widget();
    // bgleft comes first on purpose: the call is made for bg, yet both keys must reach their own
    // attributes whatever their order.
    DictPtr d(dictionary_fromtext("@bgleft 3 @bg 2"));
    EXPECT_EQ(dictionary_applyattributes(d, &w->ob, sym("bg")), 0);
    EXPECT_EQ(w->bg, 2);
    EXPECT_EQ(w->bgleft, 3);
    object_free(w);
}

TEST(ClassDictReplaceArgs, MarkersAreReplacedInPlace)
{
    kivtest::start_kernel();
    // The arguments as typed after a box's name: #1 is the first.
    atom args[] = {L(5), S("word")};
    // "changed" is the expected return value, and "old" is the copy of the former contents, which
    // is made only when something changed. With two arguments, "#5" has no match: keep 1 leaves it
    // as it is, while keep 0 turns it into 0 and counts as a change.
    const struct {
        const char *name;
        const char *text;
        char marker;
        long keep;
        long changed;
        std::vector<std::string> after, old;
    } cases[] = {
        {"#1 becomes the argument", "@k #1 foo", '#', 0, 1, {"5", "foo"}, {"#1", "foo"}},
        {"#2 with a rest", "@k #2-x", '#', 0, 1, {"word-x"}, {"#2-x"}},
        {"no markers", "@k foo 3", '#', 0, 0, {"foo", "3"}, {}},
        {"missing argument kept", "@k #5", '#', 1, 0, {"#5"}, {}},
        {"missing argument zero", "@k #5", '#', 0, 1, {"0"}, {"#5"}},
        {"#0 is not an argument", "@k #0 #0-x", '#', 0, 0, {"#0", "#0-x"}, {}},
        {"past the last argument", "@k #3", '#', 0, 1, {"0"}, {"#3"}},
    };
    for (const auto &c : cases) {
        DictPtr d(dictionary_fromtext(c.text));
        long oc = -1;
        // Both outputs start with junk, a count of -1 and a pointer that is no atom array. The
        // checks below therefore prove that the function writes them even when nothing was
        // replaced.
        atom *ov = reinterpret_cast<atom *>(&oc);
        EXPECT_EQ(dictionary_replaceargs(d, sym("k"), 2, args, c.marker, c.keep, &oc, &ov),
                  c.changed)
            << c.name;
        EXPECT_EQ(entry_atoms(d, "k"), c.after) << c.name;
        EXPECT_EQ(atoms_text(oc, ov), c.old) << c.name;
        if (!c.changed) {
            EXPECT_EQ(ov, nullptr) << c.name;
        }
        sysmem_freeptr(ov);
    }

    // A text object holding a marker is replaced and freed; the old copy
    // shows its text.
    DictPtr d(dictionary_new());
    dictionary_appendstring(d, sym("k"), "#1");
    long oc = 0;
    atom *ov = nullptr;
    EXPECT_EQ(dictionary_replaceargs(d, sym("k"), 2, args, '#', 0, &oc, &ov), 1);
    EXPECT_EQ(atoms_text(oc, ov), (Strings{"#1"}));
    EXPECT_EQ(entry_atoms(d, "k"), (Strings{"5"}));
    sysmem_freeptr(ov);
    // A key that does not exist counts as unchanged.
    EXPECT_EQ(dictionary_replaceargs(d, sym("none"), 1, args, '#', 0, &oc, &ov), 0);

    // One argument 5: "#1" becomes the integer 5 itself, not its text.
    DictPtr one(dictionary_fromtext("@k #1 foo"));
    atom five = L(5);
    EXPECT_EQ(dictionary_replaceargs(one, sym("k"), 1, &five, '#', 0, &oc, &ov), 1);
    atom *now = nullptr;
    atom_long count = 0;
    ASSERT_EQ(dictionary_getatoms(one, sym("k"), &count, &now), 0);
    ASSERT_EQ(count, 2);
    // Checked on the atom itself, since the text form "5" would look the same for a symbol.
    EXPECT_EQ(now[0].type, A_LONG);
    EXPECT_EQ(now[0].value.integer, 5);
    EXPECT_EQ(atoms_text(oc, ov), (Strings{"#1", "foo"}));
    sysmem_freeptr(ov);
}

TEST(ClassDictDefaults, MissingKeysGetTheClassDefaults)
{
    kivtest::start_kernel();
    kivclass *c = widget_class();
    DictPtr d(dictionary_fromtext("@size 42 @text \"metro 1\""));
    EXPECT_EQ(dictionary_copyunique_defaults(d, c), 0);
    // The key was already there, so the class default 5 must not overwrite it.
    EXPECT_EQ(entry_atoms(d, "size"), (Strings{"42"}));
    EXPECT_EQ(entry_atoms(d, "mode"), (Strings{"fast"}));
    EXPECT_EQ(entry_atoms(d, "color"), (Strings{"0.10", "0.20", "0.30", "1.00"}));
    // The array is the box's own copy.
    object *mine = nullptr, *proto = nullptr;
    // Compares the stored array objects and not their values: if both dictionaries shared one
    // array, changing the box's color would change the prototype for later boxes.
    dictionary_getobject(d, sym("color"), &mine);
    dictionary_getobject(dictionary_prototypefromclass(c), sym("color"), &proto);
    EXPECT_NE(mine, proto);
}

TEST(ClassDictDefaults, OlderPatchersTakeTheLegacyDefaults)
{
    kivtest::start_kernel();
    DictPtr loading(dictionary_fromtext(""));
    // This version entry, found through "#PD", selects the "legacydefault" values.
    DictPtr version(dictionary_fromtext("@modernui 0"));
    dictionary_appenddictionary(loading, sym("appversion"), reinterpret_cast<object *>(version.d));
    version.d = nullptr;   // now the loading dictionary's
    // Declared after the dictionary it points to, so the symbol is restored before that dictionary
    // is freed.
    Binding pd("#PD", loading.d);
    DictPtr d(dictionary_new());
    dictionary_copyunique_defaults(d, widget_class());
    EXPECT_EQ(entry_atoms(d, "mode"), (Strings{"slow"}));
    // size has no "legacydefault" and keeps its normal default.
    EXPECT_EQ(entry_atoms(d, "size"), (Strings{"5"}));
}

// The patcher's object-defaults object overrides the class prototype.
namespace {
struct Defaults {
    object ob;
    // Counts the calls, so the test can tell that the object was asked exactly once.
    long asked;
};

// Answers with a new dictionary on each call and keeps no pointer to it.
void *defaults_override(Defaults *x, kivclass *)
{
    ++x->asked;
    return dictionary_fromtext("@size 77");
}

kivclass *defaults_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("classdict_test_defaults", nullptr, nullptr, sizeof(Defaults),
                                nullptr, 0);
        // A_CANT marks a method that is called from C with untyped arguments, here the class
        // pointer.
        class_addmethod(k, M(defaults_override), "createoverridenprototype", A_CANT, 0);
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}
} // namespace

TEST(ClassDictDefaults, ThePatchersDefaultsObjectOverrides)
{
    kivtest::start_kernel();
    StandInPatcher p;
    auto *defaults = reinterpret_cast<Defaults *>(object_alloc(defaults_class()));
    defaults->asked = 0;
    // Stored on the patcher under "defaults"; binding that patcher to "#P" is what makes it
    // reachable while the defaults are being copied.
    ASSERT_EQ(object_obex_store(p.ob(), sym("defaults"), &defaults->ob), 0);
    Binding bound("#P", p.ob());
    DictPtr d(dictionary_new());
    dictionary_copyunique_defaults(d, widget_class());
    EXPECT_EQ(defaults->asked, 1);
    EXPECT_EQ(entry_atoms(d, "size"), (Strings{"77"}));
    // The answer replaces the class prototype as a whole. Were the two merged, mode would have
    // appeared as "fast".
    EXPECT_EQ(dictionary_hasentry(d, sym("mode")), 0);
}

// Dictionary-constructor classes get their creation dictionary.
namespace {
struct Made {
    object ob;
    atom_long level;
};
// Filled by the constructor and the "stdargs" method below, and read by the test after each
// object_new_typed call.
std::vector<std::string> g_made_keys;
std::vector<std::string> g_stdargs;

void *made_new(symbol *, long ac, atom *av)
{
    extern kivclass *made_class();
    g_made_keys.clear();
    if (ac > 0 && atomisdictionary(av)) {
        auto *d = reinterpret_cast<_dictionary *>(av[0].value.obj);
        for (long i = 0; i < dictionary_getentrycount(d); ++i) {
            symbol *k = dictionary_getorderedkey(d, i);
            // Each entry is noted as key=first value. "#P" holds an object and not text, so a
            // fixed word stands for it.
            g_made_keys.push_back(std::string(k->name) + "=" +
                                  (k == sym("#P") ? "patcher" : entry_atoms(d, k->name)[0]));
        }
    }
    return object_alloc(made_class());
}

// Receives the typed arguments that come before the first attribute; the class name is put in
// front so that one comparison covers both.
void *made_stdargs(_dictionary *, symbol *name, long ac, atom *av)
{
    g_stdargs = atoms_text(ac, av);
    g_stdargs.insert(g_stdargs.begin(), name->name);
    return nullptr;
}

kivclass *made_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("classdict_test_made", M(made_new), nullptr, sizeof(Made),
                                nullptr, A_GIMME, 0);
        class_addattr(k, attr_offset_new("level", sym("long"), 0, nullptr, nullptr,
                                         offsetof(Made, level)));
        class_attr_addattr_parse(k, "level", "default", sym("long"), 0, "3");
        class_addmethod(k, M(made_stdargs), "stdargs", A_CANT, 0);
        // With this flag the constructor is handed a dictionary atom in place of the typed
        // arguments, which go to "stdargs" instead.
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}
} // namespace

TEST(ClassDictNewArgs, ConstructorsGetThePrototypeAndTheArguments)
{
    kivtest::start_kernel();
    // Called only to register the class, because object_new_typed looks it up by name.
    made_class();
    atom args[] = {L(1), S("two"), S("@level"), L(8)};
    void *x = object_new_typed(sym("nobox"), sym("classdict_test_made"), 4, args);
    ASSERT_TRUE(x);
    // The typed "@level 8" wins over the class default 3, and the key appears once.
    EXPECT_EQ(g_made_keys, (Strings{"level=8"}));
    EXPECT_EQ(g_stdargs, (Strings{"classdict_test_made", "1", "two"}));
    object_free(x);

    // With a patcher being built, it is entered under "#P".
    StandInPatcher p;
    Binding bound("#P", p.ob());
    x = object_new_typed(sym("nobox"), sym("classdict_test_made"), 0, nullptr);
    ASSERT_TRUE(x);
    EXPECT_EQ(g_made_keys, (Strings{"level=3", "#P=patcher"}));
    object_free(x);

    // A dictionary given as argument is completed and used as it is.
    DictPtr given(dictionary_fromtext("@colour red"));
    atom a = O(given.d);
    char made = 0;
    object *d = object_dictionary_fromnewargs(nullptr, made_class(), 1, &a, 0, &made);
    EXPECT_EQ(d, reinterpret_cast<object *>(given.d));
    // The flag stays 0 because no dictionary was created: the caller's own came back, and given
    // still has to free it.
    EXPECT_EQ(made, 0);
    EXPECT_EQ(entry_atoms(given, "level"), (Strings{"3"}));
}

// A constructor may keep the creation dictionary (by a reference of its
// own) or free it: what is left after it is freed once, and nothing that
// is gone is read or freed again.
namespace {
enum class Takes { nothing, keeps, frees };
// Tells the constructor what to do with its dictionary. It is a global because the constructor's
// arguments are made by the kernel, so the test cannot pass it directly.
Takes g_takes = Takes::nothing;
object *g_kept = nullptr;

void *owning_new(symbol *, long ac, atom *av)
{
    extern kivclass *owning_class();
    // Read without looking at ac, which relies on CLASS_FLAG_NEWDICTIONARY supplying the
    // dictionary as first argument.
    auto *d = reinterpret_cast<object *>(av[0].value.obj);
    if (g_takes == Takes::keeps) {
        // Takes a second reference, so the dictionary outlives the release that follows
        // construction. The test gives this reference back.
        object_retain(d);
        g_kept = d;
    } else if (g_takes == Takes::frees) {
        freeobject(d);
    }
    (void)ac;
    return object_alloc(owning_class());
}

kivclass *owning_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("classdict_test_owning", M(owning_new), nullptr, sizeof(object),
                                nullptr, A_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}
} // namespace

TEST(ClassDictNewArgs, TheCreationDictionaryIsFreedOnceWhateverTheConstructorDid)
{
    kivtest::start_kernel();
    owning_class();
    for (Takes takes : {Takes::nothing, Takes::keeps, Takes::frees}) {
        // A new recorder for each round, so that a message posted in one case is not blamed on the
        // next.
        kivtest::PostRecorder rec;
        g_takes = takes;
        g_kept = nullptr;
        void *x = object_new_typed(sym("nobox"), sym("classdict_test_owning"), 0, nullptr);
        ASSERT_TRUE(x);
        EXPECT_TRUE(rec.texts().empty()) << static_cast<int>(takes);
        if (takes == Takes::keeps) {
            // Still alive through the constructor's own reference.
            ASSERT_TRUE(kiv::object_header_alive(g_kept));
            // Releases the reference taken in the constructor; without this the dictionary would
            // leak.
            freeobject(g_kept);
        }
        object_free(x);
    }
}
