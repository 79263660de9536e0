// The box record, its attributes and its dictionary: what a box made from a
// box dictionary holds and what it writes back.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "box/box_fixture.h"
#include "support/atoms.h"
#include "support/files.h"

using namespace btest;

namespace {

// A missing key gives an empty vector, so a comparison with the expected numbers fails plainly
// instead of reading a null pointer. The atoms still belong to the dictionary and are not freed
// here, unlike those in attr. Integers come out as doubles, so a saved [10,20,30,40] compares
// equal to {10, 20, 30, 40}.
std::vector<double> doubles(_dictionary *d, const char *key)
{
    atom_long ac = 0;
    atom *av = nullptr;
    std::vector<double> out;
    if (dictionary_getatoms(d, gensym(key), &ac, &av) == 0)
        for (atom_long i = 0; i < ac; i++)
            out.push_back(atom_getfloat(av + i));
    return out;
}

// Starting with a zero count and a null pointer makes the getter allocate the atoms, which then
// belong to the caller. They are copied into the vector before being freed. A failed read gives an
// empty vector.
std::vector<double> attr(_jbox *b, const char *name)
{
    long ac = 0;
    atom *av = nullptr;
    std::vector<double> out;
    if (object_attr_getvalueof(&b->b_ob, gensym(name), &ac, &av) == 0)
        for (long i = 0; i < ac; i++)
            out.push_back(atom_getfloat(av + i));
    sysmem_freeptr(av);
    return out;
}

// Returns the setter's own error code: 0 means the value was taken, and anything else that it was
// refused. The vector is passed by value because the setter wants a pointer to atoms that are not
// const.
long set(_jbox *b, const char *name, std::vector<atom> v)
{
    return object_attr_setvalueof(&b->b_ob, gensym(name), static_cast<long>(v.size()), v.data());
}

using kivtest::atoms::F;
using kivtest::atoms::L;
using kivtest::atoms::S;

} // namespace

TEST_F(BoxTest, DefaultsAreLeftOutAndTheRequiredKeysWritten)
{
    _jbox *b = make(R"({"kivclass":"kivtestbox","patching_rect":[10,20,30,40]})");
    ASSERT_NE(b, nullptr);
    _dictionary *d = save(b);
    // Each of these is at its default here, so a save must leave it out. ImprintModeWritesDefaults
    // expects three of the same keys to be written.
    for (const char *absent : {"presentation_rect", "hidden", "background", "ignoreclick",
                               "presentation", "varname", "hint", "annotation"})
        EXPECT_FALSE(dictionary_hasentry(d, gensym(absent))) << absent;
    for (const char *present :
         {"kivclass", "patching_rect", "id", "numinlets", "numoutlets", "outlettype"})
        EXPECT_TRUE(dictionary_hasentry(d, gensym(present))) << present;
    EXPECT_EQ(doubles(d, "patching_rect"), (std::vector<double>{10, 20, 30, 40}));
    symbol *cls = nullptr;
    dictionary_getsym(d, gensym("kivclass"), &cls);
    EXPECT_STREQ(cls->name, "kivtestbox");
    // The whole state word is compared, so any further bit left set after the box is made also
    // fails the test.
    EXPECT_EQ(b->b_state, JBOX_STATE_NOSIZELIMITS | JBOX_STATE_READY);
}

TEST_F(BoxTest, NonDefaultValuesAreWrittenAndReadBack)
{
    // Every value differs from its default, so each must survive the way in and out. The color
    // parts 0.5, 0.25 and 0.125 are exact in binary, which lets them be compared with == below.
    _jbox *b = make(R"({"kivclass":"kivtestbox","patching_rect":[1,2,3,4],"hidden":1,
        "presentation":1,"presentation_rect":[5,6,7,8],"varname":"knob","hint":"a hint",
        "annotation":"some notes","color":[0.5,0.25,0.125,1]})");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->b_hidden, 1);
    EXPECT_EQ(b->b_presentation, 1);
    EXPECT_EQ(attr(b, "presentation_rect"), (std::vector<double>{5, 6, 7, 8}));
    EXPECT_STREQ(b->b_varname->name, "knob");
    EXPECT_STREQ(b->b_hint, "a hint");
    EXPECT_STREQ(b->b_annotation, "some notes");
    _dictionary *d = save(b);
    EXPECT_EQ(doubles(d, "presentation_rect"), (std::vector<double>{5, 6, 7, 8}));
    EXPECT_EQ(doubles(d, "color"), (std::vector<double>{0.5, 0.25, 0.125, 1}));
    symbol *s = nullptr;
    ASSERT_EQ(dictionary_getsym(d, gensym("varname"), &s), 0);
    EXPECT_STREQ(s->name, "knob");

    // Made again from what it wrote, it writes the same.
    std::string first = to_json(d);
    // The text was taken before the deletions below, so the second box is made from a dictionary
    // that still has its id and varname.
    _jbox *again = make(first.c_str());
    ASSERT_NE(again, nullptr);
    _dictionary *d2 = save(again);
    // Both boxes are in the patcher at the same time, and an id already in use is replaced by
    // another. The id is therefore taken out of both dictionaries before the texts are compared,
    // and the varname is left out of the comparison too.
    dictionary_deleteentry(d2, gensym("id"));
    dictionary_deleteentry(d, gensym("id"));
    dictionary_deleteentry(d2, gensym("varname"));
    dictionary_deleteentry(d, gensym("varname"));
    EXPECT_EQ(to_json(d2), to_json(d));
}

TEST_F(BoxTest, ZeroSizedPresentationRectangleIsIgnored)
{
    // A width of 0 alone is enough to drop the rectangle, although the height is 5. The position
    // 9, 9 goes with it, so all four numbers read back as 0.
    _jbox *b = make(R"({"kivclass":"kivtestbox","patching_rect":[1,2,3,4],
        "presentation_rect":[9,9,0,5]})");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(attr(b, "presentation_rect"), (std::vector<double>{0, 0, 0, 0}));
}

TEST_F(BoxTest, RectIsReadAsPatchingRect)
{
    // The older key is accepted on input only: the save writes the same four numbers under
    // "patching_rect" and has no "rect" entry.
    _jbox *b = make(R"({"kivclass":"kivtestbox","rect":[7,8,90,20]})");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(attr(b, "patching_rect"), (std::vector<double>{7, 8, 90, 20}));
    _dictionary *d = save(b);
    EXPECT_FALSE(dictionary_hasentry(d, gensym("rect")));
    EXPECT_EQ(doubles(d, "patching_rect"), (std::vector<double>{7, 8, 90, 20}));
}

TEST_F(BoxTest, DuplicateIdIsRenamedAndTheRenameRecorded)
{
    // The dictionary for recording renames is put in place before the boxes are made, since the
    // clash is settled while the second box is being constructed.
    patcher_->p_namechanges = dictionary_new();
    _jbox *a = make(R"({"kivclass":"kivtestbox","id":"obj-5"})");
    _jbox *b = make(R"({"kivclass":"kivtestbox","id":"obj-5"})");
    ASSERT_TRUE(a && b);
    EXPECT_STREQ(a->b_id->name, "obj-5");
    // Symbols are unique for each name, so comparing the pointers compares the names.
    EXPECT_NE(b->b_id, a->b_id);
    // The two lookups answer differently for "obj-5". The name change leads to the new id of the
    // second box, while the id lookup still finds the first box, which kept its name.
    EXPECT_EQ(jpatcher_getnamechange(patcher_, gensym("obj-5")), b->b_id);
    EXPECT_EQ(jpatcher_getboxfromid(patcher_, b->b_id), b);
    EXPECT_EQ(jpatcher_getboxfromid(patcher_, gensym("obj-5")), a);

    // A box without an id gets a fresh one.
    _jbox *c = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_NE(c, nullptr);
    // Searching backwards from position 0 can only match at the start, so this tests that the id
    // begins with "obj-".
    EXPECT_EQ(std::string(c->b_id->name).rfind("obj-", 0), 0u);
    EXPECT_NE(c->b_id, b->b_id);
}

TEST_F(BoxTest, AbstractionArgumentIsShownAndItsPlaceholderSaved)
{
    // The patcher of an abstraction called with 440 ("#0" is its own).
    atom args[2] = {kivtest::atoms::S("abs"), kivtest::atoms::L(440)};
    // The first atom is the abstraction's name, so "#1" stands for the second one, 440. The
    // arguments must be on the patcher before the box is made, because the placeholder is replaced
    // during construction.
    ASSERT_EQ(object_addattr_atoms(&patcher_->p_ob, "arguments", gensym("atom"), 0, 2, args), 0);
    _jbox *b = make(R"({"kivclass":"kivtestbox","patching_rect":["#1",20,30,40]})");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(attr(b, "patching_rect"), (std::vector<double>{440, 20, 30, 40}));
    _dictionary *d = save(b);
    atom_long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("patching_rect"), &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    // Only the first number came from a placeholder, so the saved array mixes the symbol "#1" with
    // the plain numbers 20, 30 and 40. Writing 440 instead would tie the saved box to this one
    // call of the abstraction.
    EXPECT_STREQ(atom_getsym(av)->name, "#1");
    EXPECT_EQ(atom_getlong(av + 1), 20);
    // Frozen automatically: not listed for the user.
    EXPECT_FALSE(dictionary_hasentry(d, gensym("frozen_box_attributes")));
}

TEST_F(BoxTest, ReplacedArgumentsAreRecordedInTheDictionary)
{
    atom args[3] = {kivtest::atoms::S("abs"), kivtest::atoms::L(440), kivtest::atoms::L(1)};
    object_addattr_atoms(&patcher_->p_ob, "arguments", gensym("atom"), 0, 3, args);
    // With the arguments "abs", 440 and 1, "#2" is the third atom, so hidden becomes 1. The
    // dictionary is built by hand rather than through make because the test must look into it
    // after the box has been constructed.
    _dictionary *d = parse(R"({"kivclass":"kivtestbox","hidden":"#2"})");
    // The dictionary only borrows the patcher. Without the no-free flag, freeing the dictionary at
    // the end would take the fixture's patcher with it.
    dictionary_appendobject_flags(d, gensym("#P"), &patcher_->p_ob, DICTIONARY_ENTRY_NOFREE);
    atom a = kivtest::atoms::O(d);
    auto *b = static_cast<_jbox *>(object_new_typed(gensym("box"), gensym("kivtestbox"), 1, &a));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->b_hidden, 1);
    object *replaced = nullptr;
    symbol *saved = nullptr;
    EXPECT_EQ(dictionary_getdictionary(d, gensym("replaced_args"), &replaced), 0);
    // The check above does not stop the test, so the pointer may still be null here. In that case
    // saved also stays null and the assertion below ends the test.
    if (replaced)
        dictionary_getsym(reinterpret_cast<_dictionary *>(replaced), gensym("hidden"), &saved);
    ASSERT_NE(saved, nullptr);
    EXPECT_STREQ(saved->name, "#2");
    object_free(d);
}

TEST_F(BoxTest, UserFrozenAttributeIsWrittenAtItsDefaultAndListed)
{
    _jbox *b = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_NE(b, nullptr);
    // Hidden is still at its default of 0, so the freeze is the only reason for it to be saved.
    ASSERT_EQ(object_attr_freeze(&b->b_ob, gensym("hidden"), 1), 0);
    _dictionary *d = save(b);
    // The start value of -1 cannot be mistaken for the expected 0, so the check proves that a
    // value was really read.
    atom_long hidden = -1;
    ASSERT_EQ(dictionary_getlong(d, gensym("hidden"), &hidden), 0);
    EXPECT_EQ(hidden, 0);
    atom_long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("frozen_box_attributes"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_STREQ(atom_getsym(av)->name, "hidden");

    // Made again, the attribute is frozen again once the box is ready.
    _jbox *again = make(to_json(d).c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(object_attr_frozen(&again->b_ob, gensym("hidden")));
}

TEST_F(BoxTest, ImprintModeWritesDefaults)
{
    // The setting is on the patcher, not on the box. The box itself is made with nothing but its
    // class, so each key found below holds a default.
    object_addattr_parse(&patcher_->p_ob, "imprint", gensym("long"), 0, "1");
    _jbox *b = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_NE(b, nullptr);
    _dictionary *d = save(b);
    EXPECT_TRUE(dictionary_hasentry(d, gensym("presentation_rect")));
    EXPECT_TRUE(dictionary_hasentry(d, gensym("hidden")));
    EXPECT_TRUE(dictionary_hasentry(d, gensym("background")));
}

TEST_F(BoxTest, InstanceAttributesComeBack)
{
    _jbox *b = make(R"({"kivclass":"kivtestbox","instance_attributes":{"extra":[1,2]}})");
    ASSERT_NE(b, nullptr);
    // The attribute is named only in the box dictionary, and can be read like the others once the
    // box is made. On saving it goes back inside the "instance_attributes" dictionary, so that a
    // later load can create it again.
    EXPECT_EQ(attr(b, "extra"), (std::vector<double>{1, 2}));
    _dictionary *d = save(b);
    object *sub = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("instance_attributes"), &sub), 0);
    EXPECT_EQ(doubles(reinterpret_cast<_dictionary *>(sub), "extra"), (std::vector<double>{1, 2}));
}

TEST_F(BoxTest, InstanceAttributesHoldingObjectsOutliveTheDictionaryTheyCameFrom)
{
    // The box dictionary is freed once the box is made; a value that is a
    // dictionary or an array must still be there to save, twice over.
    _jbox *b = make(R"({"kivclass":"kivtestbox","instance_attributes":
        {"nested":{"x":1,"y":[2,3]},"list":[[4,5],"six"]}})");
    ASSERT_NE(b, nullptr);
    // The save is turned into text at once, so the later comparison does not depend on the first
    // saved dictionary staying alive or unchanged.
    const std::string first = to_json(save(b));
    EXPECT_NE(first.find("\"nested\""), std::string::npos) << first;
    EXPECT_NE(first.find("\"y\""), std::string::npos) << first;
    // If the first save handed over the nested objects instead of leaving them with the box, this
    // second one would come out different.
    EXPECT_EQ(to_json(save(b)), first);
}

TEST_F(BoxTest, TwoSavesOfOneBoxWriteTheSameBytes)
{
    // The attribute keys are written sorted by name, whatever the order of
    // the class's table.
    _jbox *b = make(R"({"kivclass":"kivtestbox","patching_rect":[1,2,3,4],"hidden":1,
        "background":1,"color":[1,0,0,1],"fontsize":14})");
    ASSERT_NE(b, nullptr);
    _dictionary *d = save(b);
    std::string text = to_json(d);
    long count = 0;
    symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys_ordered(d, &count, &keys), 0);
    std::vector<std::string> after_class;
    // The loop starts at 1 because the first key stands ahead of the sorted ones and is not part
    // of the alphabetical run.
    for (long i = 1; i < count; i++)
        after_class.push_back(keys[i]->name);
    dictionary_freekeys(d, count, keys);
    EXPECT_TRUE(std::is_sorted(after_class.begin(), after_class.end())) << text;
    // The box is saved again and compared as text, so the order of the keys matters as well as
    // their values.
    EXPECT_EQ(to_json(save(b)), text);
}

// ---------------------------------------------------------- setters

TEST_F(BoxTest, ReadOnlyComputedAttributesSetFromCodeLeaveTheBoxWhole)
{
    // These have no field of their own: a value set from code must not land
    // anywhere in the box.
    _jbox *b = make(R"({"id":"A"})");
    // No class is named in this dictionary, so the "kivtestbox" read back at the end is the answer
    // computed from the box's real class.
    ASSERT_NE(b, nullptr);
    kivclass *c = object_class(&b->b_ob);
    const char *names[] = {"kivclass", "object",     "nextobject", "prevobject", "kivfilename",
                           "description", "droprole", "numinlets", "numoutlets", "outlettype"};
    // A symbol, an integer, a float and a list of three symbols differ in type and length, so a
    // write of the wrong size or kind would also be caught.
    const std::vector<atom> values[] = {{S("x")}, {L(5)}, {F(2.5)}, {S("a"), S("b"), S("c")}};
    for (const char *name : names) {
        for (const std::vector<atom> &v : values) {
            SCOPED_TRACE(name);
            // An attribute that did not exist would make the set below do nothing and the test
            // pass without testing anything.
            ASSERT_NE(object_attr_get(&b->b_ob, gensym(name)), nullptr);
            std::vector<atom> copy = v;
            // The result is ignored on purpose: the setter may accept or refuse the value, as long
            // as the box is unharmed.
            object_attr_setvalueof(&b->b_ob, gensym(name), static_cast<long>(copy.size()),
                                   copy.data());
            // The class is looked up through the box itself, so a stray write over its header
            // shows up right after the attribute that caused it.
            ASSERT_EQ(object_class(&b->b_ob), c);
        }
    }
    EXPECT_EQ(object_attr_getsym(&b->b_ob, gensym("kivclass")), gensym("kivtestbox"));
    const long before = jpatcher_getboxcount(patcher_);
    // Freeing the box after all those writes shows that it can still be taken apart properly and
    // that it leaves its patcher.
    object_free(&b->b_ob);
    EXPECT_EQ(jpatcher_getboxcount(patcher_), before - 1);
}


TEST_F(BoxTest, ColorAttributeTakesAPaletteEntryOrNumbers)
{
    _jbox *b = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_NE(b, nullptr);
    struct Case {
        std::vector<atom> in;
        // The expected parts are in units of 1/255, while the attribute holds 0 to 1. For example,
        // 0.2 * 255 is 51 and 0.5 * 255 is 127.5. Three numbers give an alpha of 1, which is 255
        // here. The numbers 20 and -1 lie outside the palette and give white; 15 is still inside
        // it.
        std::vector<double> rgba255;
    } cases[] = {
        {{L(3)}, {204, 140, 140, 255}},
        {{L(20)}, {255, 255, 255, 255}},
        {{L(-1)}, {255, 255, 255, 255}},
        {{L(15)}, {255, 138, 215, 255}},
        {{F(0.2), F(0.4), F(0.6)}, {51, 102, 153, 255}},
        {{F(0.2), F(0.4), F(0.6), F(0.5)}, {51, 102, 153, 127.5}},
    };
    for (auto &c : cases) {
        ASSERT_EQ(set(b, "color", c.in), 0);
        std::vector<double> got = attr(b, "color");
        ASSERT_EQ(got.size(), 4u);
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(got[i] * 255, c.rgba255[i], 1e-6) << kivtest::atoms::show(c.in);
    }
    std::vector<double> before = attr(b, "color");
    // Two numbers or a name are refused with an error, and the last color set must remain as it
    // was.
    EXPECT_NE(set(b, "color", {F(0.1), F(0.2)}), 0);
    EXPECT_NE(set(b, "color", {S("red")}), 0);
    EXPECT_EQ(attr(b, "color"), before);
}

TEST_F(BoxTest, LegacyColorMessageClampsToThePaletteEnds)
{
    _jbox *b = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_NE(b, nullptr);
    struct Case {
        atom_long n;
        double red255;
    } cases[] = {{20, 255}, {15, 255}, {-3, 255}, {3, 204}, {1, 204}};
    // Red alone cannot tell entry 15 from white, as both have 255. That is why the green part is
    // checked separately after the loop.
    for (auto &c : cases) {
        atom a = L(c.n);
        object_method_typed(&b->b_ob, gensym("color"), 1, &a, nullptr);
        EXPECT_NEAR(b->b_color.red * 255, c.red255, 1e-6) << c.n;
    }
    // Entry 15 for 20, not white.
    atom a = L(20);
    object_method_typed(&b->b_ob, gensym("color"), 1, &a, nullptr);
    EXPECT_NEAR(b->b_color.green * 255, 138, 1e-6);
    // Numbers above 1 are in units of 1/255.
    atom rgb[3] = {L(255), L(0), F(0.5)};
    // The scaling is decided for each number: 255 is above 1 and becomes 255/255 = 1, while 0.5 in
    // the same message is kept as it is.
    object_method_typed(&b->b_ob, gensym("color"), 3, rgb, nullptr);
    EXPECT_NEAR(b->b_color.red, 1.0, 1e-9);
    EXPECT_NEAR(b->b_color.blue, 0.5, 1e-9);
    // Two numbers change nothing.
    atom two[2] = {L(1), L(2)};
    object_method_typed(&b->b_ob, gensym("color"), 2, two, nullptr);
    EXPECT_NEAR(b->b_color.red, 1.0, 1e-9);
}

TEST_F(BoxTest, SizeAndPositionSetBothRectangles)
{
    _jbox *b = make(R"({"kivclass":"kivtestbox","patching_rect":[1,2,3,4],"presentation":1,
        "presentation_rect":[5,6,7,8]})");
    ASSERT_NE(b, nullptr);
    // One number is not enough for a size: it is refused, and neither rectangle may be half
    // changed.
    EXPECT_NE(set(b, "size", {L(50)}), 0);
    EXPECT_EQ(attr(b, "patching_rect"), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(attr(b, "presentation_rect"), (std::vector<double>{5, 6, 7, 8}));
    // Three numbers are refused for a size, whereas the position set further down accepts three
    // and uses the first two.
    EXPECT_NE(set(b, "patching_size", {L(1), L(2), L(3)}), 0);
    // A size changes only the last two numbers of both rectangles, so each keeps its own origin:
    // 1, 2 for patching and 5, 6 for presentation.
    EXPECT_EQ(set(b, "size", {L(50), L(60)}), 0);
    EXPECT_EQ(attr(b, "patching_rect"), (std::vector<double>{1, 2, 50, 60}));
    EXPECT_EQ(attr(b, "presentation_rect"), (std::vector<double>{5, 6, 50, 60}));
    EXPECT_EQ(set(b, "position", {L(10), L(11), L(12)}), 0);
    EXPECT_EQ(attr(b, "patching_rect"), (std::vector<double>{10, 11, 50, 60}));
    EXPECT_EQ(attr(b, "presentation_rect"), (std::vector<double>{10, 11, 50, 60}));
    EXPECT_EQ(attr(b, "patching_position"), (std::vector<double>{10, 11}));
    EXPECT_EQ(attr(b, "presentation_size"), (std::vector<double>{50, 60}));
    // With two numbers only the origin moves. The width and height keep the 50 and 60 set earlier.
    EXPECT_EQ(set(b, "rect", {L(1), L(1)}), 0);
    EXPECT_EQ(attr(b, "patching_rect"), (std::vector<double>{1, 1, 50, 60}));
}

TEST_F(BoxTest, FontFaceNamesAndTypes)
{
    _jbox *b = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_NE(b, nullptr);
    struct Case {
        atom in;
        long face;
    } cases[] = {{S("bold"), 1},        {S("italic"), 2}, {S("bold_italic"), 3},
                 {S("bold italic"), 0}, {L(2), 2},        {F(3.0), 2}};
    for (auto &c : cases) {
        object_attr_setvalueof(&b->b_ob, gensym("fontface"), 1, &c.in);
        EXPECT_EQ(b->b_fontface, c.face) << kivtest::atoms::show({c.in});
    }
}

TEST_F(BoxTest, CreationFlagsAndClassFlags)
{
    // Made straight from a dictionary with only the patcher: the class's
    // defaults that the object maker would add are not there to override
    // the flags.
    _jbox *proto = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_NE(proto, nullptr);
    _dictionary *pd = dictionary_new();
    dictionary_appendobject_flags(pd, gensym("#P"), &patcher_->p_ob, DICTIONARY_ENTRY_NOFREE);
    atom da = kivtest::atoms::O(pd);
    auto *b = reinterpret_cast<_jbox *>(object_alloc(object_class(&proto->b_ob)));
    // The box is initialised and then declared ready by hand, in that order. The dictionary is
    // freed only afterwards, so it is there throughout both calls.
    jbox_new(b, JBOX_NODRAWBOX | JBOX_IGNORELOCKCLICK | JBOX_DRAWFIRSTIN, 1, &da);
    jbox_ready(b);
    object_free(pd);
    EXPECT_EQ(b->b_outline, 0);
    EXPECT_EQ(b->b_ignoreclick, 1);
    EXPECT_EQ(b->b_useimagebuffer, 1);
    EXPECT_EQ(b->b_color.alpha, 1.0);
    EXPECT_EQ(jbox_getobject(b), &b->b_ob);

    // numinlets counts the first inlet when drawfirstin is set.
    inlet_append(&b->b_ob, nullptr, nullptr, nullptr);
    inlet_append(&b->b_ob, nullptr, nullptr, nullptr);
    // Two inlets were appended, and the first one implied by the drawfirstin flag brings the count
    // to 3.
    EXPECT_EQ(object_attr_getlong(&b->b_ob, gensym("numinlets")), 3);
    object_free(b);

    // A class that always ignores clicks: read-only, default 1.
    g_next_flags = 0;
    // The flags are set to 0 first, so the ignoring of clicks checked here comes from the class
    // and not from creation flags.
    _jbox *ig = make(R"({"kivclass":"kivtestbox_ignore"})", nullptr, "kivtestbox_ignore");
    ASSERT_NE(ig, nullptr);
    // An attribute is an object with attributes of its own, so its default is read below as an
    // attribute named "default" of this object.
    object *a = object_attr_get(&ig->b_ob, gensym("ignoreclick"));
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(object_attr_usercanset(&ig->b_ob, gensym("ignoreclick")));
    long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(a, gensym("default"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 1);
    sysmem_freeptr(av);
    EXPECT_TRUE(object_attr_getdisabled(&ig->b_ob, gensym("annotation")));
}

TEST_F(BoxTest, KernelHooksReachTheBox)
{
    _jbox *b = make(R"({"kivclass":"kivtestbox","varname":"v1"})");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(g_kiv_hooks.jbox_get_patcher(&b->b_ob), &patcher_->p_ob);
    EXPECT_EQ(g_kiv_hooks.jbox_get_object(&b->b_ob), &b->b_ob);
    EXPECT_EQ(g_kiv_hooks.jbox_get_varname(&b->b_ob), gensym("v1"));
    // Other objects are not boxes.
    EXPECT_EQ(g_kiv_hooks.jbox_get_patcher(&patcher_->p_ob), nullptr);
    // For an object that is not a box this hook gives back the object itself, while the patcher
    // hook above gives null.
    EXPECT_EQ(g_kiv_hooks.jbox_get_object(&patcher_->p_ob), &patcher_->p_ob);
}

TEST_F(BoxTest, BadDictionaryConstructorArgumentsAreReported)
{
    // No "#P" entry is added, so the constructor gets a valid box dictionary without a patcher. It
    // must report that and still return a box with the other keys read.
    _dictionary *d = parse(R"({"kivclass":"kivtestbox","patching_rect":[1,2,3,4]})");
    atom a = kivtest::atoms::O(d);
    auto *b = static_cast<_jbox *>(object_new_typed(gensym("box"), gensym("kivtestbox"), 1, &a));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->b_patcher, nullptr);
    EXPECT_EQ(attr(b, "patching_rect"), (std::vector<double>{1, 2, 3, 4}));
    bool reported = false;
    // The message is searched for within each posted row, so text around it or other posts do not
    // matter.
    for (const auto &row : posts_->rows())
        reported |= row.text.find("no patcher in box dictionary constructor") != std::string::npos;
    EXPECT_TRUE(reported);
    // The box has no patcher, so the test frees it itself.
    object_free(b);
    object_free(d);
}

TEST_F(BoxTest, JsPainterFileIsStoredAndSaved)
{
    _jbox *b = make(R"({"kivclass":"kivtestbox","jspainterfile":"paint.js"})");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(object_attr_getsym(&b->b_ob, gensym("jspainterfile")), gensym("paint.js"));
    _dictionary *d = save(b);
    symbol *s = nullptr;
    ASSERT_EQ(dictionary_getsym(d, gensym("jspainterfile"), &s), 0);
    EXPECT_STREQ(s->name, "paint.js");
}

// Hash tables follow symbol addresses, which change from process to
// process: the same box saved by two processes must still give the same
// bytes. The test runs this program twice more, each writing its save.
TEST_F(BoxTest, TwoProcessesSavingTheSameBoxWriteTheSameBytes)
{
    // The variable tells the two roles apart. It is unset in the run that starts the others, and
    // in those it holds the path to write to.
    const char *out = std::getenv("KIV_BOX_SAVE_OUT");
    // The id is given so that no generated one gets into the text being compared.
    _jbox *b = make(R"({"kivclass":"kivtestbox","id":"obj-1","patching_rect":[1,2,3,4],
        "hidden":1,"background":1,"color":[1,0,0,1],"fontsize":14,"varname":"v",
        "presentation":1,"presentation_rect":[5,6,7,8],"ignoreclick":1})");
    ASSERT_NE(b, nullptr);
    std::string mine = to_json(save(b));
    // The child must return here. If it went on, it would start two more processes, and each of
    // those two more, without end.
    if (out) {
        std::FILE *f = std::fopen(out, "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(mine.data(), 1, mine.size(), f);
        std::fclose(f);
        return;
    }
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char dir[] = "/tmp/kivboxXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char self[4096] = {0};
    // readlink does not end the path with a zero. The buffer starts zeroed and the last byte is
    // held back, so the string is terminated even when the path fills it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::vector<std::string> texts;
    for (int i = 0; i < 2; i++) {
        std::string path = std::string(dir) + "/save" + std::to_string(i);
        // The assignment before the command sets the variable for that child only. The filter
        // limits the child to this one test, and its output goes to a log that is read only if the
        // run fails.
        std::string cmd = "KIV_BOX_SAVE_OUT=" + path + " '" + std::string(self) +
                          "' --gtest_brief=1 "
                          "--gtest_filter=BoxTest.TwoProcessesSavingTheSameBoxWriteTheSameBytes "
                          ">" +
                          path + ".log 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << kivtest::read_file(path + ".log");
        std::remove((path + ".log").c_str());
        texts.push_back(kivtest::read_file(path));
        // Both the save and its log are removed in each round, because rmdir works only on an
        // empty directory.
        std::remove(path.c_str());
    }
    rmdir(dir);
    EXPECT_EQ(texts[0], mine);
    EXPECT_EQ(texts[1], mine);
}

namespace {

// Adds an attribute-attribute (or an attribute of a box) of the value given.
object *add(object *owner, const char *name, atom value)
{
    object_addattr_atoms(owner, name, gensym("atom"), 0, 1, &value);
    return object_attr_get(owner, gensym(name));
}

} // namespace

// A parameter box (one with a "valueof" attribute) saves the attribute-
// attributes marked "save" of its attributes marked "attr_attr_save",
// except those holding their defaults; a box without "valueof" saves none.
TEST_F(BoxTest, AParameterBoxSavesItsAttributeAttributesLessTheirDefaults)
{
    _jbox *b = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_NE(b, nullptr);
    object *x = &b->b_ob;
    object *level = add(x, "level", L(0));
    add(level, "attr_attr_save", L(1));
    add(add(level, "label", S("Level")), "save", L(1));
    object *units = add(level, "units", S("dB"));
    add(units, "save", L(1));
    // Units is marked for saving but holds its default, so it must be missing from the result.
    // Label has no default and is therefore written.
    add(units, "default", S("dB"));
    add(level, "note", S("not saved"));
    object *range = add(level, "range", L(0));
    add(range, "save", L(1));
    // The helper takes a single atom, so the range is made with 0 and then given its two values.
    // The temporary vector lives until the end of this call.
    object_attr_setvalueof(level, gensym("range"), 2, std::vector<atom>{L(0), L(127)}.data());
    // Every saved one at its default: the attribute is left out whole.
    object *quiet = add(x, "quiet", L(0));
    add(quiet, "attr_attr_save", L(1));
    object *mode = add(quiet, "mode", L(0));
    add(mode, "save", L(1));
    add(mode, "default", L(0));
    // Not marked "attr_attr_save": never looked at.
    add(add(add(x, "plain", L(0)), "label", S("Plain")), "save", L(1));

    // Everything is marked by now, but the box has no "valueof" yet. The marks alone must not
    // cause anything to be saved.
    EXPECT_FALSE(dictionary_hasentry(save(b), gensym("saved_attribute_attributes")));

    object *valueof = add(x, "valueof", L(7));
    add(valueof, "save", L(1));
    _dictionary *d = save(b);
    atom_long v = 0;
    ASSERT_EQ(dictionary_getlong(d, gensym("valueof"), &v), 0);
    EXPECT_EQ(v, 7);
    object *saa = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("saved_attribute_attributes"), &saa), 0);
    // What is left is level with its label and range. Units is at its default, note is not marked,
    // quiet has nothing left to save and plain was never looked at.
    _dictionary *expect =
        parse(R"({"level":{"label":"Level","range":[0,127]}})");
    EXPECT_EQ(to_json(reinterpret_cast<_dictionary *>(saa)), to_json(expect));
    object_free(expect);
}

// The readers keep what the box dictionary says until the box is ready;
// the appliers then apply it once and let it go.
TEST_F(BoxTest, ReadersKeepAndAppliersApplyOnce)
{
    atom args[2] = {S("abs"), L(440)};
    ASSERT_EQ(object_addattr_atoms(&patcher_->p_ob, "arguments", gensym("atom"), 0, 2, args), 0);
    _jbox *b = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_NE(b, nullptr);
    object *x = &b->b_ob;
    object *valueof = add(x, "valueof", L(0));
    add(valueof, "initial", L(0));
    add(valueof, "label", S("none"));
    _dictionary *d = parse(R"({"saved_attribute_attributes":{"valueof":{"initial":"#1","label":"#1"}},
        "frozen_box_attributes":["hidden","background"]})");
    // Both readers must run before their appliers. They only store what they find on the box,
    // which is why the lookup below succeeds while hidden is not yet frozen.
    jbox_cacheattrattributes(b, &d->ob);
    jbox_markfrozenattributes(b, &d->ob);
    object *kept = nullptr;
    EXPECT_EQ(object_obex_lookup(x, gensym("saved_attribute_attributes"), &kept), 0);
    EXPECT_FALSE(object_attr_frozen(x, gensym("hidden")));

    jbox_getattrattributes(b);
    jbox_process_frozen_pendingattrs(b);
    // "#1" is the second atom of the arguments, 440. It is put in as a number, even for the label,
    // which held a symbol before.
    EXPECT_EQ(object_attr_getlong(valueof, gensym("initial")), 440);
    EXPECT_EQ(object_attr_getlong(valueof, gensym("label")), 440);
    EXPECT_TRUE(object_attr_frozen(x, gensym("hidden")));
    EXPECT_TRUE(object_attr_frozen(x, gensym("background")));
    // A nonzero result means the entry is gone: the applier has released what the reader kept.
    EXPECT_NE(object_obex_lookup(x, gensym("saved_attribute_attributes"), &kept), 0);
    object *list = nullptr;
    EXPECT_NE(object_obex_lookup(x, gensym("frozen_pendingattrs"), &list), 0);
    // Applied once: a second call finds nothing to apply.
    object_attr_setlong(valueof, gensym("initial"), 1);
    jbox_getattrattributes(b);
    EXPECT_EQ(object_attr_getlong(valueof, gensym("initial")), 1);

    // The caller's dictionary keeps the placeholder.
    object *saa = nullptr, *sub = nullptr;
    // The walk goes down through the original dictionary to show that the replacement was done on
    // the box's own copy. The caller can still save or reuse the placeholder.
    ASSERT_EQ(dictionary_getdictionary(d, gensym("saved_attribute_attributes"), &saa), 0);
    ASSERT_EQ(dictionary_getdictionary(reinterpret_cast<_dictionary *>(saa), gensym("valueof"), &sub), 0);
    symbol *placeholder = nullptr;
    dictionary_getsym(reinterpret_cast<_dictionary *>(sub), gensym("initial"), &placeholder);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_STREQ(placeholder->name, "#1");

    // Instance attributes: made, marked and set.
    _dictionary *inst = parse(R"({"instance_attributes":{"extra":5}})");
    jbox_getinstanceattributes(b, &inst->ob);
    object *extra = object_attr_get(x, gensym("extra"));
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(object_attr_getlong(x, gensym("extra")), 5);
    // The mark sits on the attribute itself and tells one created from a box dictionary apart from
    // those of the class.
    EXPECT_EQ(object_attr_getlong(extra, gensym("instanceattr")), 1);
    object_free(inst);
    object_free(d);
}
