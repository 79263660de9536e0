// Styles, style attributes and fills, driven headless: a box class with
// style attributes and a fill, patchers with local styles and own colours,
// style folders made in the sandbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "box/box_fixture.h"
#include "box/fill.h"
#include "box/style_internal.h"
#include "graphics/jgraphics.h"
#include "files/prefsfolder.h"
#include "patcher/jpatcher_document.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

using btest::BoxTest;
namespace fs = std::filesystem;

// A box class whose colours take part in styles: "color" maps to the
// style's "accentcolor", "bgfillcolor" is a fill (saved key by key).
struct StyleBox {
    // The box part stands first, so a StyleBox pointer and a pointer to its _jbox have the same
    // address; stylebox_new returns the one and the tests work with the other. Keep new fields
    // below it.
    _jbox box;
    // Four doubles, red to alpha, to match the count of 4 that register_stylebox gives with the
    // field's offset. The size here and the count there have to change together.
    double selection[4];
    double element[4];
    double clear[4];
    double gradient[4];
    double patchline[4];
    // Stored like the plain colours above; what makes it a fill is the class_attr_setfill call in
    // register_stylebox, not its type.
    double fill[4];
};
// Null until register_stylebox has run. stylebox_new allocates from it, so no box can be made
// before that.
kivclass *s_stylebox = nullptr;

// Takes the A_GIMME argument list, whose first atom may hold the box's dictionary. Order matters:
// the box part is set up, then the dictionary's attributes are applied to it, and jbox_ready comes
// last, when the saved style and colours are in place.
void *stylebox_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<StyleBox *>(object_alloc(s_stylebox));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 0, argc, argv);
    // Without arguments, or with a first atom that is no object, there is no dictionary to read
    // and the box goes on with what jbox_new gave it.
    if (argc > 0 && atom_gettype(argv) == A_OBJ)
        attr_dictionary_process(&x->box.b_ob, static_cast<_dictionary *>(atom_getobj(argv)));
    jbox_ready(&x->box);
    return x;
}

// The colours are arrays inside the struct and need no release of their own, so freeing the box
// part is enough.
void stylebox_free(StyleBox *x)
{
    jbox_free(&x->box);
}

// Builds the box class once for the whole process; SetUp calls this before each test, and later
// calls return at once. The attributes have to be added before the calls further down that name
// them as styled, mapped, aliased or a fill.
void register_stylebox()
{
    if (s_stylebox)
        return;
    kivclass *c = class_new("kivstylebox", kivtest::M(stylebox_new), kivtest::M(stylebox_free),
                            sizeof(StyleBox), nullptr, A_GIMME, 0);
    // Goes with the constructor above, which looks for a dictionary in its first atom.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x2000 | 0x40000 | 0x200000);
    // Local to this function: a name and where its storage lies. The Colour declared further down
    // for the tests is a different type, a vector of components.
    struct Colour {
        const char *name;
        size_t offset;
    };
    // A further colour needs three changes: a field in StyleBox, a row here and its name in the
    // class_attr_setstyle list below. "color", "fontname" and "fontsize" are in that list without
    // a row here, as StyleBox has no storage for them.
    for (const Colour &a : {Colour{"selectioncolor", offsetof(StyleBox, selection)},
                            Colour{"elementcolor", offsetof(StyleBox, element)},
                            Colour{"clearcolor", offsetof(StyleBox, clear)},
                            Colour{"gradientcolor", offsetof(StyleBox, gradient)},
                            Colour{"patchlinecolor", offsetof(StyleBox, patchline)},
                            Colour{"bgfillcolor", offsetof(StyleBox, fill)}}) {
        // No getter or setter is passed, so the attribute reads and writes its four doubles
        // straight at the offset.
        class_addattr(c, attr_offset_array_new(a.name, gensym("float64"), 4, 0, nullptr, nullptr,
                                               0, static_cast<long>(a.offset)));
        class_attr_addattr_parse(c, a.name, "style", gensym("symbol"), 0, "rgba");
    }
    // The box attribute and the style key differ here, so a style or patcher with accentcolor [1,
    // 0, 0, 1] makes "color" read 255 0 0 255. The other colours have no such map: a style's
    // selectioncolor answers the box's selectioncolor.
    class_attr_stylemap(c, "color", "accentcolor");
    for (const char *a : {"color", "fontname", "fontsize", "selectioncolor", "elementcolor",
                          "clearcolor", "gradientcolor", "patchlinecolor", "bgfillcolor"})
        class_attr_setstyle(c, a);
    // With this flag the box saves its fill as separate entries such as bgfillcolor_type and
    // bgfillcolor_color1, which the tests on saved boxes look for by name.
    class_attr_setfill(c, "bgfillcolor", FILL_FLAG_JSAVE);
    class_attr_style_alias(c, "color", "kivt_alias", 0);
    class_register(gensym("box"), c);
    // Set last, so the early return at the top is taken only when the class is complete.
    s_stylebox = c;
}

using Colour = std::vector<double>;

// Turns components from 0 to 1 into rounded 8-bit numbers, each followed by a space: 0.65 becomes
// 165.75 and then "166 ". Rounding hides tiny float differences. An empty colour gives "(none)",
// which can't be mistaken for black.
std::string text(const Colour &c)
{
    std::string out;
    for (double v : c)
        out += std::to_string(std::lround(v * 255)) + " ";
    return out.empty() ? "(none)" : out;
}

// A colour attribute as 8-bit components, "(none)" when it resolves to no
// value.
std::string get(object *x, const char *name)
{
    long ac = 0;
    atom *av = nullptr;
    Colour out;
    // A failed read and a read of zero atoms both leave the colour empty, so both come out as
    // "(none)".
    if (object_attr_getvalueof(x, gensym(name), &ac, &av) == 0)
        for (long i = 0; i < ac; i++)
            out.push_back(atom_getfloat(av + i));
    // The count and pointer went in as 0 and null, so the atoms were allocated by the call and
    // belong to this function.
    sysmem_freeptr(av);
    return text(out);
}

// Goes through the attribute's setter rather than the struct field, so the inherited marks, fills
// and aliases react as they would to a user's change. The number of components is the number of
// atoms sent.
void set(object *x, const char *name, Colour c)
{
    std::vector<atom> av(c.size());
    for (size_t i = 0; i < c.size(); i++)
        atom_setfloat(&av[i], c[i]);
    object_attr_setvalueof(x, gensym(name), static_cast<long>(av.size()), av.data());
}

// Spells an expected colour exactly as text() does, the space after the last number included; the
// two must stay alike or every comparison between them fails.
std::string rgb(int r, int g, int b, int a = 255)
{
    return std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + " " +
           std::to_string(a) + " ";
}

// Lets a _style pointer or a symbol's thing be passed where an object is wanted. Nothing is
// checked, so it is only for pointers to structs that begin with an object.
object *O(void *p)
{
    return static_cast<object *>(p);
}

// Gives each test empty style tables and an empty folder of its own on top of the box fixture's
// patcher. Tests fill the tables in two ways: local() puts a style into a patcher, while file()
// and then load() read one from disk as a factory or library style.
class StyleTest : public BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        register_stylebox();
        // Factory and library styles are not tied to a patcher, so styles loaded by one test would
        // otherwise be found by the next.
        kiv_style::clear_tables();
        // The count gives each test its own folder within a run, and remove_all below clears one
        // left behind under the same number by an earlier run.
        folder_ = fs::path(kivtest::sandbox()) / ("styles-" + std::to_string(++count_));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the style tables are emptied while the base
        // fixture is still up.
        kiv_style::clear_tables();
        fs::remove_all(folder_);
        BoxTest::TearDown();
    }

    // Without a patcher argument the box lands in the fixture's patcher_, so it sees the styles
    // added with local(patcher_, ...) and the colours set on patcher_.
    _jbox *box(const char *json, _jpatcher *p = nullptr)
    {
        return make(json, p, "kivstylebox");
    }

    // Adds a style to the patcher's local styles from JSON; the changed
    // flag of the merge.
    long local(_jpatcher *p, const char *json)
    {
        _dictionary *d = btest::parse(json);
        long changed = 0;
        style_mergetopatcher(&p->p_ob, d, &changed);
        // The merge takes what it needs from the dictionary and leaves it with the caller, so it
        // is freed here.
        object_free(d);
        return changed;
    }

    // Writes a style file under the test's folder (sub-folders made).
    void file(const std::string &relative, const std::string &json)
    {
        fs::path f = folder_ / relative;
        fs::create_directories(f.parent_path());
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before load() reads the folder.
        std::ofstream(f) << json;
    }

    // With factory 1 the styles are found by boxes in any patcher; with 0 they go to the library,
    // which a box does not see until one is merged into its patcher. The folder is made if file()
    // has not done so.
    void load(const std::string &sub, long factory)
    {
        fs::create_directories(folder_ / sub);
        // The loader takes a path id, not a string, so the folder is registered first.
        style_loadstylesfromfolder(static_cast<short>(kivtest::register_path((folder_ / sub).string())),
                                   factory, 0);
    }

    // True when a console row holds the text.
    bool posted(const std::string &text) const
    {
        // Looks for the text anywhere in a row, so a test need not spell out the whole line. The
        // parameter hides the text() function inside this method.
        for (const std::string &t : posts_->texts())
            if (t.find(text) != std::string::npos)
                return true;
        return false;
    }

    fs::path folder_;
    // Static because googletest makes a new fixture object for each test; an ordinary member would
    // start at zero each time and every test would share one folder name.
    static int count_;
};
int StyleTest::count_ = 0;

// --------------------------------------------------------- resolution

TEST_F(StyleTest, ResolutionGoesBoxStyleParentsPatcherPatcherStyleGlobal)
{
    // The parent comes from a factory file and not from local(), because parents are looked up
    // without a patcher; as a local style it would not be reached.
    file("f/parent.kivstyle", R"({"name": "kivt_parent", "default": {
        "selectioncolor": [0, 0, 1, 1], "accentcolor": [0.5, 0.5, 0.5, 1]}})");
    load("f", 1);
    // Sets accentcolor as its parent does, so the red expected for "color" below also shows that
    // the child wins over the parent's grey.
    local(patcher_, R"({"name": "kivt_child", "parentstyle": "kivt_parent",
        "default": {"accentcolor": [1, 0, 0, 1]}})");
    local(patcher_, R"({"name": "kivt_pstyle", "default": {"clearcolor": [0, 1, 0, 1]}})");
    // A style applied marks every value inherited again: it comes first.
    object_attr_setsym(&patcher_->p_ob, gensym("style"), gensym("kivt_pstyle"));
    set(&patcher_->p_ob, "elementcolor", {1, 1, 0, 1});
    _jbox *b = box(R"({"style": "kivt_child", "patching_rect": [0, 0, 50, 20],
                       "gradientcolor": [0.2, 0.2, 0.2, 1]})");
    ASSERT_NE(b, nullptr);
    struct Row {
        const char *attr, *expected, *from;
    };
    const std::string own = rgb(51, 51, 51);
    // One row for each step of the search, nearest first. The global style has values for
    // selectioncolor and elementcolor too, so those rows also show that a nearer step hides it.
    // The patchlinecolor numbers are 0.65 and 0.9 times 255, rounded.
    for (const Row &r : {Row{"gradientcolor", own.c_str(), "the box's own value"},
                         Row{"color", "255 0 0 255 ", "the box's style (accentcolor)"},
                         Row{"selectioncolor", "0 0 255 255 ", "the style's parent"},
                         Row{"elementcolor", "255 255 0 255 ", "the patcher's own value"},
                         Row{"clearcolor", "0 255 0 255 ", "the patcher's style"},
                         Row{"patchlinecolor", "166 166 166 230 ", "the global style"}})
        EXPECT_EQ(get(&b->b_ob, r.attr), r.expected) << r.attr << " from " << r.from;

    // A box with no style and no value of its own, to see where the search ends when no step has
    // an answer.
    _jbox *plain = box(R"({"patching_rect": [0, 0, 50, 20]})");
    EXPECT_EQ(get(&plain->b_ob, "gradientcolor"), "(none)")
        << "no one on the way, the global style included, gives gradientcolor";
}

TEST_F(StyleTest, BoxInSubpatcherSkipsEnclosingPatcher)
{
    set(&patcher_->p_ob, "elementcolor", {1, 1, 0, 1});
    _jbox *holder = box(R"({"patching_rect": [0, 0, 50, 20]})");
    _jpatcher *sub = keep(btest::new_patcher());
    // This link is what puts the patcher inside patcher_: the parent patcher is found through the
    // box that holds it, as the next line confirms.
    sub->p_box = holder;
    ASSERT_EQ(jpatcher_get_parentpatcher(&sub->p_ob), &patcher_->p_ob);
    _jbox *inner = box(R"({"patching_rect": [0, 0, 50, 20]})", sub);
    // The enclosing patcher's yellow would read 255 255 0 255. Getting the global value instead
    // shows that the search uses the box's own patcher and does not climb further.
    EXPECT_EQ(get(&inner->b_ob, "elementcolor"), rgb(96, 98, 102)) << "the global style's";
    set(&sub->p_ob, "elementcolor", {0, 1, 1, 1});
    EXPECT_EQ(get(&inner->b_ob, "elementcolor"), rgb(0, 255, 255));
    // Taken off again before teardown, so that the inner patcher does not point at a box that goes
    // away with the outer one.
    sub->p_box = nullptr;
}

TEST_F(StyleTest, ParentKnownOnlyAsAnotherPatchersLocalStyleIsNotReached)
{
    // Parent and child are both local styles of the same patcher, and the parent still can't be
    // reached: only the box's own style is looked up with the patcher in hand.
    local(patcher_, R"({"name": "kivt_localparent", "default": {"selectioncolor": [1, 0, 0, 1]}})");
    local(patcher_, R"({"name": "kivt_lonely", "parentstyle": "kivt_localparent",
        "default": {"accentcolor": [0, 0, 1, 1]}})");
    _jbox *b = box(R"({"style": "kivt_lonely", "patching_rect": [0, 0, 50, 20]})");
    // The child itself is found, so the selectioncolor result below comes from the parent step and
    // not from a style that failed to apply.
    EXPECT_EQ(get(&b->b_ob, "color"), rgb(0, 0, 255));
    EXPECT_EQ(get(&b->b_ob, "selectioncolor"), rgb(208, 219, 89))
        << "the parent is looked up without a patcher: the global style answers";
    EXPECT_EQ(object_attr_getsym(&b->b_ob, gensym("parentstyle")), gensym("kivt_localparent"));
    // Now the box's style has no entry in any table, so there is no parent to read.
    object_attr_setsym(&b->b_ob, gensym("style"), gensym("kivt_unknown"));
    EXPECT_EQ(object_attr_getsym(&b->b_ob, gensym("parentstyle")), gensym("kivt_unknown"))
        << "an unknown style name reads as its own parent";
}

TEST_F(StyleTest, ParentCyclesEndAtTheFirstStyleSeenTwice)
{
    file("f/self.kivstyle", R"({"name": "kivt_self", "parentstyle": "kivt_self",
        "default": {"accentcolor": [1, 0, 0, 1]}})");
    // A cycle of two with no values in either: the walk goes from kivt_a to kivt_b and has to stop
    // on meeting kivt_a again. kivt_self above is the shortest case, met again at the first step.
    file("f/a.kivstyle", R"({"name": "kivt_a", "parentstyle": "kivt_b"})");
    file("f/b.kivstyle", R"({"name": "kivt_b", "parentstyle": "kivt_a"})");
    load("f", 1);
    set(&patcher_->p_ob, "elementcolor", {1, 1, 0, 1});
    // Ending the walk must not end the search: the patcher and the global style are still asked,
    // in that order, and an attribute nobody has comes out as no value.
    for (const char *name : {"kivt_self", "kivt_a"}) {
        SCOPED_TRACE(name);
        const std::string json =
            std::string(R"({"patching_rect": [0, 0, 50, 20], "style": ")") + name + "\"}";
        _jbox *b = box(json.c_str());
        EXPECT_EQ(get(&b->b_ob, "elementcolor"), rgb(255, 255, 0)) << "the patcher's value";
        EXPECT_EQ(get(&b->b_ob, "patchlinecolor"), rgb(166, 166, 166, 230)) << "the global's";
        EXPECT_EQ(get(&b->b_ob, "gradientcolor"), "(none)");
        // Read from the style itself there is no patcher or global step after the parents, so
        // selectioncolor has no value here although the global style has one.
        EXPECT_EQ(get(O(style_lookup(nullptr, gensym(name))), "selectioncolor"), "(none)");
    }
    _jbox *self = box(R"({"patching_rect": [0, 0, 50, 20], "style": "kivt_self"})");
    EXPECT_EQ(get(&self->b_ob, "color"), rgb(255, 0, 0));
    // The dumps follow parents as well. Nothing is compared; the check is that both calls return.
    style_dump(O(style_lookup(nullptr, gensym("kivt_a"))));
    box_dumpstyle(&self->b_ob);

    file("g/c1.kivstyle", R"({"name": "kivt_c1"})");
    file("g/c2.kivstyle", R"({"name": "kivt_c2", "parentstyle": "kivt_c1"})");
    load("g", 1);
    _style *c1 = style_lookup(nullptr, gensym("kivt_c1"));
    ASSERT_NE(c1, nullptr);
    // Files may hold cycles, as loaded above, but setting the attribute is stricter. kivt_c2
    // already has kivt_c1 as its parent, so both kivt_c2 and kivt_c1 itself would lead back to c1;
    // both are refused and the old parent stays.
    for (const char *parent : {"kivt_c2", "kivt_c1"}) {
        object_attr_setsym(&c1->s_ob, gensym("parentstyle"), gensym(parent));
        EXPECT_EQ(c1->s_parentstyle, gensym("")) << parent << " would close a cycle";
    }
    EXPECT_TRUE(posted("parentstyle: kivt_c2 would make a cycle"));
    // The loop at kivt_self does not pass through c1, so this parent is accepted; a lookup from c1
    // then relies on the walk stopping at a style seen twice.
    object_attr_setsym(&c1->s_ob, gensym("parentstyle"), gensym("kivt_self"));
    EXPECT_EQ(c1->s_parentstyle, gensym("kivt_self")) << "a parent with a cycle of its own";
}

// ------------------------------------------------ own and inherited

TEST_F(StyleTest, InheritedValuesAreNotSavedAndEqualValuesStayInherited)
{
    set(&patcher_->p_ob, "accentcolor", {0, 0.5, 0, 1});
    // "color" is compared through its map with the patcher's accentcolor, which is the same green,
    // so the box takes it as inherited. The second box differs in red alone and keeps its own
    // value.
    _jbox *same = box(R"({"patching_rect": [0, 0, 50, 20], "color": [0, 0.5, 0, 1]})");
    _jbox *other = box(R"({"patching_rect": [0, 0, 50, 20], "color": [1, 0.5, 0, 1]})");
    EXPECT_TRUE(object_attr_getinherited(&same->b_ob, gensym("color")))
        << "a dictionary colour equal to the inherited one stays inherited";
    EXPECT_FALSE(dictionary_hasentry(save(same), gensym("color")));
    EXPECT_FALSE(object_attr_getinherited(&other->b_ob, gensym("color")));
    EXPECT_TRUE(dictionary_hasentry(save(other), gensym("color")));

    set(&same->b_ob, "color", {0, 0.5, 0, 1});
    EXPECT_TRUE(object_attr_getinherited(&same->b_ob, gensym("color")))
        << "setting the value it already inherits";
    set(&patcher_->p_ob, "accentcolor", {0, 0, 1, 1});
    // The box never stored the green, neither from its dictionary nor from the set above, so it
    // moves along when the patcher's colour changes. A stored copy would still read green.
    EXPECT_EQ(get(&same->b_ob, "color"), rgb(0, 0, 255)) << "\"color\" follows accentcolor";
    set(&same->b_ob, "color", {1, 1, 1, 1});
    EXPECT_EQ(get(&same->b_ob, "color"), rgb(255, 255, 255)) << "its own once set";
}

// The marks a box starts with: every style attribute inherited, "style"
// too; each bit of a mark is set and cleared alone, and marks added past
// those (more than a box starts with) keep theirs.
TEST_F(StyleTest, MarksStartInheritedAndKeepEachBitAsMarksAreAdded)
{
    // The font size in the dictionary gives the box one value of its own, so one mark is expected
    // to be clear among the rest.
    _jbox *b = box(R"({"patching_rect": [0, 0, 50, 20], "fontsize": 30})");
    object *x = &b->b_ob;
    long n = 0;
    symbol **names = nullptr;
    object_attr_getstylenames(x, &n, &names);
    std::vector<std::string> listed;
    for (long i = 0; i < n; i++)
        listed.push_back(names[i]->name);
    // The array is the caller's to free; the symbols in it are not, which is why the names can be
    // copied out and the array dropped.
    sysmem_freeptr(names);
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    for (const char *a : {"color", "fontname", "fontsize", "selectioncolor", "bgfillcolor", "style"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), a), listed.end()) << a;
    struct Case {
        const char *name;
        long flags;
    };
    // Bit 1 means inherited. fontsize reads 0 because the box has its own 30, and a name that was
    // never marked reads 0 too, so 0 alone does not tell the two apart.
    for (const Case &c : {Case{"color", 1}, Case{"fontname", 1}, Case{"fontsize", 0},
                          Case{"style", 1}, Case{"kivt_nomark", 0}})
        EXPECT_EQ(inheritab_getflags(x, gensym(c.name)), c.flags) << c.name;

    // Twenty more names than the box started with, each with bits of its own.
    std::vector<symbol *> added;
    for (int i = 0; i < 20; i++) {
        added.push_back(gensym(("kivt_mark" + std::to_string(i)).c_str()));
        // Even names get 2 and odd ones 3, so neighbours differ and a mark that landed in the
        // wrong place would show.
        inheritab_setflag(x, added.back(), 2 | (i % 2), 1, 0);
    }
    // Traced for "color": it starts at 1, setting 4 makes 5, clearing 1 leaves 4. For added[3],
    // which has 3, clearing 2 leaves 1.
    inheritab_setflag(x, gensym("color"), 4, 1, 0);
    inheritab_setflag(x, gensym("color"), 1, 0, 0);
    inheritab_setflag(x, added[3], 2, 0, 0);
    EXPECT_EQ(inheritab_getflags(x, gensym("color")), 4) << "the other bit stays";
    EXPECT_EQ(inheritab_getflags(x, gensym("fontname")), 1);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(inheritab_getflags(x, added[i]), i == 3 ? 1 : 2 | (i % 2)) << i;
    object_attr_getstylenames(x, &n, &names);
    // Twenty names were new; setting a further bit on "color" changed an existing mark and added
    // no name.
    EXPECT_EQ(n, static_cast<long>(listed.size()) + 20);
    sysmem_freeptr(names);
}

// Boxes made alike start with equal marks; a change to one box's marks,
// to a new set or to one another box already has, leaves every other
// box's as they were.
TEST_F(StyleTest, MarksOfOneBoxNeverChangeAnothers)
{
    const char *rect = R"({"patching_rect": [0, 0, 50, 20]})";
    // Both boxes come from the same text, so they start with equal marks, the situation in which a
    // change to one could reach the other.
    object *a = &box(rect)->b_ob, *b = &box(rect)->b_ob;
    symbol *color = gensym("color"), *fontname = gensym("fontname"), *extra = gensym("kivt_only_a");
    // From here a reads 0 for color and 2 for the extra name, while b still has the marks both
    // started with.
    inheritab_setflag(a, color, 1, 0, 0);
    inheritab_setflag(a, extra, 2, 1, 0);
    EXPECT_EQ(inheritab_getflags(b, color), 1);
    EXPECT_EQ(inheritab_getflags(b, extra), 0);
    inheritab_setflag(b, color, 1, 0, 0); // now as a was before its extra mark
    // Changes a once more after b has cleared the same color mark, so the checks below can tell
    // whether the two are still separate: b must keep fontname at 1 and a its extra mark.
    inheritab_setflag(a, fontname, 1, 0, 0);
    struct Case {
        object *x;
        symbol *name;
        long flags;
    };
    for (const Case &c : {Case{a, color, 0}, Case{a, fontname, 0}, Case{a, extra, 2},
                          Case{b, color, 0}, Case{b, fontname, 1}, Case{b, extra, 0}})
        EXPECT_EQ(inheritab_getflags(c.x, c.name), c.flags)
            << (c.x == a ? "a " : "b ") << c.name->name;
    // Made after all the changes, to see that the starting marks themselves were not altered along
    // the way.
    object *later = &box(rect)->b_ob;
    EXPECT_EQ(inheritab_getflags(later, color), 1) << "a new box starts inherited";
    EXPECT_EQ(inheritab_getflags(later, extra), 0);
}

// Boxes made alike share their marks until one needs a fill of its own:
// the fill stays with that box, which keeps its marks and may change them
// after; the others neither see the fill nor lose theirs.
TEST_F(StyleTest, AFillOfOneBoxStaysOffTheBoxesMadeAlike)
{
    const char *rect = R"({"patching_rect": [0, 0, 50, 20]})";
    object *a = &box(rect)->b_ob, *b = &box(rect)->b_ob;
    symbol *fill = gensym("bgfillcolor"), *color = gensym("color");
    // Gives a the marks 1 and 2 on color, 3 together, so the check after the fill can tell kept
    // marks from fresh ones, which would read 1.
    inheritab_setflag(a, color, 2, 1, 0);
    _dictionary *d = btest::parse(R"({"type": "color", "color": [1, 0, 0, 1]})");
    inheritab_setfilldictionary(a, fill, d, 1);
    // Released straight after the call, so the fill read back below can't depend on the caller
    // keeping its dictionary.
    object_free(&d->ob);
    _dictionary *got = nullptr;
    inheritab_getfilldictionary(a, fill, &got);
    EXPECT_NE(got, nullptr);
    // The pointer still holds a's fill from the call above; it has to be written as null for a box
    // without one, not left alone.
    inheritab_getfilldictionary(b, fill, &got);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(inheritab_getflags(a, color), 3) << "the marks came along";
    // Clearing bit 1 of 3 leaves 2. The fill has to survive this, as a box can change its marks at
    // any time after it got one.
    inheritab_setflag(a, color, 1, 0, 0);
    EXPECT_EQ(inheritab_getflags(a, color), 2);
    inheritab_getfilldictionary(a, fill, &got);
    EXPECT_NE(got, nullptr) << "a change of marks keeps the fill";
    EXPECT_EQ(inheritab_getflags(b, color), 1);
    // Taking the fill back from a box that never had one changes nothing.
    inheritab_setfilldictionary(b, fill, nullptr, 0);
    EXPECT_EQ(inheritab_getflags(b, color), 1);
}

TEST_F(StyleTest, ChoosingAStyleDropsOwnValuesAndNoStyleKeepsThem)
{
    local(patcher_, R"({"name": "kivt_s", "default": {"accentcolor": [1, 0, 0, 1]}})");
    _jbox *styled = box(R"({"patching_rect": [0, 0, 50, 20], "color": [0, 1, 0, 1]})");
    _jbox *unstyled = box(R"({"patching_rect": [0, 0, 50, 20], "color": [0, 1, 0, 1]})");
    // Applying a style marks every value inherited again, so the box's own green gives way to the
    // style's red, and the saved box holds the style's name but no colour.
    object_attr_setsym(&styled->b_ob, gensym("style"), gensym("kivt_s"));
    EXPECT_EQ(get(&styled->b_ob, "color"), rgb(255, 0, 0));
    _dictionary *d = save(styled);
    EXPECT_FALSE(dictionary_hasentry(d, gensym("color")));
    symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(d, gensym("style"), &s), 0);
    EXPECT_EQ(s, gensym("kivt_s"));

    // The second box never had a style. Choosing none does not reset its marks, so its own green
    // stays and is still saved.
    object_attr_setsym(&unstyled->b_ob, gensym("style"), gensym(""));
    EXPECT_EQ(get(&unstyled->b_ob, "color"), rgb(0, 255, 0));
    EXPECT_TRUE(dictionary_hasentry(save(unstyled), gensym("color")));
}

TEST_F(StyleTest, AStyleSavedWithABoxStaysAppliedWhenTheBoxIsMadeAgain)
{
    local(patcher_, R"({"name": "kivt_s", "default": {"accentcolor": [1, 0, 0, 1]}})");
    // A style applied after the colours would drop the green, as the test before this one shows.
    // Making a box from its dictionary must therefore end with the explicit selectioncolor
    // standing.
    _jbox *b = box(R"({"patching_rect": [0, 0, 50, 20], "style": "kivt_s",
                       "selectioncolor": [0, 1, 0, 1]})");
    EXPECT_EQ(get(&b->b_ob, "color"), rgb(255, 0, 0));
    EXPECT_EQ(get(&b->b_ob, "selectioncolor"), rgb(0, 255, 0))
        << "the explicit value after the style";
}

TEST_F(StyleTest, AliasReadsAndWritesItsStyleAttributeAndIsDefaultWhileItInherits)
{
    _jbox *b = box(R"({"patching_rect": [0, 0, 50, 20]})");
    // The alias has no value of its own: reading it gives what "color" resolves to, whether
    // inherited or set.
    EXPECT_EQ(get(&b->b_ob, "kivt_alias"), get(&b->b_ob, "color"));
    EXPECT_TRUE(jbox_isdefaultattribute(&b->b_ob, gensym("kivt_alias")));
    set(&b->b_ob, "kivt_alias", {0, 0, 1, 1});
    // Written under the alias, the value lands in "color" and clears its inherited mark, so the
    // alias stops counting as default too.
    EXPECT_EQ(get(&b->b_ob, "color"), rgb(0, 0, 255));
    EXPECT_FALSE(jbox_isdefaultattribute(&b->b_ob, gensym("kivt_alias")));
}

TEST_F(StyleTest, DumpsGoToTheSystemLogConsoleAndFile)
{
    local(patcher_, R"({"name": "kivt_d", "default": {"accentcolor": [1, 0, 0, 1]}})");
    _jbox *b = box(R"({"patching_rect": [0, 0, 50, 20], "style": "kivt_d",
                       "selectioncolor": [0, 1, 0, 1]})");
    // The dump is asked for in two ways, by message to the box and by a direct call with the box;
    // the lines for the style and for the box are looked for in their combined output.
    object_method(&b->b_ob, gensym("dumpstyle"));
    style_dump(&b->b_ob);
    // The rows are joined into one string so that the checks do not depend on which row a piece of
    // text is in.
    std::string log;
    for (const std::string &t : posts_->syslog())
        log += t;
    EXPECT_NE(log.find("style object kivt_d:"), std::string::npos) << log;
    EXPECT_NE(log.find("kivstylebox (style kivt_d):"), std::string::npos) << log;
    EXPECT_NE(log.find(" color: <inherited>"), std::string::npos) << log;

    style_dumpcolors(&b->b_ob, gensym(""));
    // The heading is the class name followed by its colour attributes in alphabetical order;
    // fontname and fontsize are left out, being no colours.
    EXPECT_TRUE(posted("kivstylebox,bgfillcolor,clearcolor,color,elementcolor,"
                       "gradientcolor,patchlinecolor,selectioncolor"));
    // Given a path instead of the empty name, the same call writes to that file, here in the
    // test's folder so that TearDown removes it.
    const std::string target = (folder_ / "colors.txt").string();
    style_dumpcolors(&b->b_ob, gensym(target.c_str()));
    const std::string written = kivtest::read_file(target);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // file begins with the heading.
    EXPECT_EQ(written.rfind("kivstylebox,bgfillcolor,", 0), 0u) << written;
    EXPECT_NE(written.find("\nkivstylebox,,,Color,"), std::string::npos - 1) << written;
}

// ------------------------------------------------------ style tables

TEST_F(StyleTest, LibraryStylesAreInvisibleUntilMergedAndMergesTakeSuffixes)
{
    file("lib/one.kivstyle", R"({"name": "kivt_lib", "default": {"accentcolor": [1, 0, 0, 1]}})");
    load("lib", 0);
    _jbox *b = box(R"({"patching_rect": [0, 0, 50, 20]})");
    // The same name is asked for twice: with a box the library is passed over, without an object
    // it is searched. This is what sets library styles apart from factory ones.
    EXPECT_EQ(style_lookup(&b->b_ob, gensym("kivt_lib")), nullptr);
    EXPECT_NE(style_lookup(nullptr, gensym("kivt_lib")), nullptr);

    symbol *name = gensym("kivt_lib");
    // The name goes in by address because a merge may have to rename the copy; callers use the
    // name they get back.
    style_merge(&b->b_ob, &name);
    EXPECT_EQ(name, gensym("kivt_lib"));
    _style *copy = style_lookup(&b->b_ob, name);
    ASSERT_NE(copy, nullptr);
    style_merge(&b->b_ob, &name);
    EXPECT_EQ(name, gensym("kivt_lib")) << "an equal local copy is reused";

    // Components 0 and 1 become 0, components 2 and 3 become 1, which is opaque blue.
    atom blue[4];
    for (int i = 0; i < 4; i++)
        atom_setfloat(blue + i, i >= 2 ? 1 : 0);
    // Changes the local copy alone, so it no longer equals the library's red style of that name.
    // Each later merge then has to add a copy under the next free suffix, even though kivt_lib-1
    // already holds the red.
    style_setvalueof(copy, gensym("accentcolor"), gensym("default"), 4, blue);
    for (const char *expected : {"kivt_lib-1", "kivt_lib-2"}) {
        name = gensym("kivt_lib");
        style_merge(&b->b_ob, &name);
        EXPECT_EQ(name, gensym(expected));
    }
    long n = 0;
    symbol **names = nullptr;
    style_getnames(&b->b_ob, &n, &names);
    // The changed kivt_lib and the two copies with suffixes; the earlier merge of an equal style
    // added none.
    ASSERT_EQ(n, 3);
    EXPECT_EQ(names[1], gensym("kivt_lib-1"));
    sysmem_freeptr(names);
}

TEST_F(StyleTest, LocalStyleBeatsFactoryStyleOfTheSameName)
{
    file("f/both.kivstyle", R"({"name": "kivt_both", "default": {"accentcolor": [1, 0, 0, 1]}})");
    load("f", 1);
    // A second patcher without a local style of that name, where the factory's red has to show.
    _jpatcher *other = keep(btest::new_patcher());
    local(patcher_, R"({"name": "kivt_both", "default": {"accentcolor": [0, 0, 1, 1]}})");
    _jbox *mine = box(R"({"patching_rect": [0, 0, 50, 20], "style": "kivt_both"})");
    _jbox *theirs = box(R"({"patching_rect": [0, 0, 50, 20], "style": "kivt_both"})", other);
    EXPECT_EQ(get(&mine->b_ob, "color"), rgb(0, 0, 255));
    EXPECT_EQ(get(&theirs->b_ob, "color"), rgb(255, 0, 0));
}

TEST_F(StyleTest, PastedConflictingStyleIsRenamedWithItsBoxes)
{
    local(patcher_, R"({"name": "kivt_p", "default": {"accentcolor": [1, 0, 0, 1]}})");
    struct Case {
        const char *colour;
        const char *style;
    };
    // The order of the cases matters, as both paste into the same patcher. The first style equals
    // the local one and keeps its name; the second is green, so it is added as kivt_p-1 and the
    // pasted box has to follow the new name.
    for (const Case &c : {Case{"[1, 0, 0, 1]", "kivt_p"}, Case{"[0, 1, 0, 1]", "kivt_p-1"}}) {
        // The 7 in the list is no dictionary and must be passed over without losing the style
        // after it.
        const std::string json = std::string(R"({"styles": [7, {"name": "kivt_p",
            "default": {"accentcolor": )") + c.colour + R"(}}], "boxes": [{"box": {
            "kivclass": "kivstylebox", "id": "obj-1", "patching_rect": [0, 0, 50, 20],
            "style": "kivt_p"}}]})";
        _dictionary *d = btest::parse(json.c_str());
        ASSERT_NE(d, nullptr);
        jpatcher_pastefromdictionary(patcher_, d);
        object_free(d);
        // The newest box is reached through the thing of this symbol, since the paste call is not
        // asked for the box it made.
        auto *pasted = O(gensym("g_kiv_newest_box")->thing);
        ASSERT_NE(pasted, nullptr);
        EXPECT_EQ(object_attr_getsym(pasted, gensym("style")), gensym(c.style)) << c.colour;
        symbol *renamed = nullptr;
        EXPECT_FALSE(style_lookuprename(&patcher_->p_ob, gensym("kivt_p"), &renamed))
            << "the rename map is cleared after the paste";
    }
    long n = 0;
    symbol **names = nullptr;
    style_getnames(&patcher_->p_ob, &n, &names);
    // kivt_p and kivt_p-1, after two pastes.
    EXPECT_EQ(n, 2) << "an equal pasted style adds nothing";
    sysmem_freeptr(names);
}

TEST_F(StyleTest, StyleFilesNamesSuffixesAndGreenrooms)
{
    // Each file is a case of its own: no name, a further suffix after .kivstyle, another file
    // type, broken JSON, a style in a greenroom, one in a folder below a greenroom, and a
    // greenroom inside a library folder.
    file("f/plain.kivstyle", R"({"default": {"accentcolor": [1, 0, 0, 1]}})");
    file("f/suffix.kivstyle.bak", R"({"name": "kivt_suffix"})");
    file("f/notastyle.json", R"({"name": "kivt_json"})");
    file("f/broken.kivstyle", R"({"name": )");
    file("f/greenroom/g.kivstyle", R"({"name": "kivt_green"})");
    file("f/greenroom/deeper/d.kivstyle", R"({"name": "kivt_deeper"})");
    file("lib/greenroom/l.kivstyle", R"({"name": "kivt_libgreen"})");
    load("f", 1);
    load("lib", 0);
    EXPECT_NE(style_lookup(nullptr, gensym("kivt_suffix")), nullptr);
    EXPECT_EQ(style_lookup(nullptr, gensym("kivt_json")), nullptr);

    _jbox *b = box(R"({"patching_rect": [0, 0, 50, 20]})");
    long row = 0, headers = 0, count = 0;
    _style_menuitem *items = nullptr;
    ASSERT_EQ(style_getmenu(&b->b_ob, gensym(""), 0, &row, &headers, &count, &items), 0);
    std::vector<std::string> factory, library;
    // Rows of kind 0 can be chosen; separators and headings are skipped. The factory ids lie above
    // the library ids, so the higher bound has to be tested first.
    for (long i = 0; i < count; i++) {
        if (items[i].kind != 0)
            continue;
        if (items[i].id >= STYLE_MENU_FACTORY)
            factory.push_back(items[i].text->name);
        else if (items[i].id >= STYLE_MENU_LIBRARY)
            library.push_back(items[i].text->name);
    }
    sysmem_freeptr(items);
    EXPECT_EQ(library, (std::vector<std::string>{"kivt_libgreen"}))
        << "a library folder's greenroom feeds the library";
    // The broken file adds nothing and kivt_green is kept out of the menu, though the lookup at
    // the end still finds it.
    ASSERT_EQ(factory.size(), 3u) << "kivt_deeper, kivt_suffix, the unnamed style";
    EXPECT_EQ(factory[0], "kivt_deeper") << "only one level is a greenroom";
    EXPECT_EQ(factory[1], "kivt_suffix");
    EXPECT_EQ(factory[2][0], 'u') << "the unnamed style got a unique name";
    // The made-up name must work as a real one: the style can be looked up by it, not just listed.
    _style *unnamed = style_lookup(nullptr, gensym(factory[2].c_str()));
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->s_parentstyle, gensym(""));
    EXPECT_NE(style_lookup(&b->b_ob, gensym("kivt_green")), nullptr) << "greenroom styles are found";
}

// The names of the library's styles, as the style menu lists them.
std::vector<std::string> library_names(object *x)
{
    // The counts go in as 0, and a failed call gives an empty list. Unlike the loop in the test
    // above, the ids are bounded on both sides, so factory rows do not count as library names.
    long row = 0, headers = 0, count = 0;
    _style_menuitem *items = nullptr;
    std::vector<std::string> names;
    if (style_getmenu(x, gensym(""), 0, &row, &headers, &count, &items) != 0)
        return names;
    for (long i = 0; i < count; i++)
        if (items[i].kind == 0 && items[i].id >= STYLE_MENU_LIBRARY &&
            items[i].id < STYLE_MENU_FACTORY)
            names.push_back(items[i].text->name);
    sysmem_freeptr(items);
    return names;
}

// Links that lead back into the walk (to the styles folder itself, to its
// parent, which holds it) are not followed: the walk ends, its one style
// file (unnamed, so a second reading would add a second style) is read
// once, and one line says what was passed over.
TEST_F(StyleTest, LinksBackIntoTheStylesFolderAreNotFollowed)
{
    file("lib/unnamed.kivstyle", R"({"default": {"accentcolor": [1, 0, 0, 1]}})");
    // The targets are relative to the folder holding the link: "self" leads to lib itself and "up"
    // to the test's folder, which contains lib. Either would make an unguarded walk go round for
    // ever.
    fs::create_directory_symlink(".", folder_ / "lib" / "self");
    fs::create_directory_symlink("..", folder_ / "lib" / "up");
    load("lib", 0);
    _jbox *b = box(R"({"patching_rect": [0, 0, 50, 20]})");
    const std::vector<std::string> names = library_names(&b->b_ob);
    ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0][0], 'u');
    // Two links were passed over but the console gets one row for the whole load, not one for each
    // link.
    ASSERT_EQ(posts_->texts().size(), 1u) << ::testing::PrintToString(posts_->texts());
    EXPECT_NE(posts_->texts()[0].find("a link to a folder it is inside"), std::string::npos)
        << posts_->texts()[0];
}

// Folders are read 32 deep (the styles folder itself the first); below
// that the walk stops with one line, however much deeper the tree goes.
TEST_F(StyleTest, StyleFoldersAreReadThirtyTwoDeep)
{
    // "deep" is the first level, so the loop starts at 2 and the folder d32 is the thirty-second.
    // The two files sit on either side of the limit.
    std::string deepest = "deep";
    for (int depth = 2; depth <= 40; depth++) {
        deepest += "/d" + std::to_string(depth);
        if (depth == 32)
            file(deepest + "/at32.kivstyle", R"({"name": "kivt_at32"})");
        if (depth == 33)
            file(deepest + "/at33.kivstyle", R"({"name": "kivt_at33"})");
    }
    // Makes the rest of the chain down to level 40. Levels 33 to 40 are all past the limit, yet a
    // single row is expected.
    fs::create_directories(folder_ / deepest);
    load("deep", 0);
    EXPECT_NE(style_lookup(nullptr, gensym("kivt_at32")), nullptr);
    EXPECT_EQ(style_lookup(nullptr, gensym("kivt_at33")), nullptr);
    ASSERT_EQ(posts_->texts().size(), 1u) << ::testing::PrintToString(posts_->texts());
    EXPECT_NE(posts_->texts()[0].find("more than 32 folders deep"), std::string::npos)
        << posts_->texts()[0];
}

TEST_F(StyleTest, StylesDifferingOnlyInParentOrNameAreEqual)
{
    struct Case {
        const char *a, *b;
        long equal;
    };
    // The cases in turn: name and parent are ignored; a difference of 0.001 in a component is
    // within tolerance; 0.01 is not; a different key, a different class heading and an extra
    // "multi" each make the styles unequal.
    for (const Case &c : {
             Case{R"({"name": "x", "parentstyle": "p", "default": {"color": [1, 0, 0, 1]}})",
                  R"({"name": "y", "default": {"color": [1, 0, 0, 1]}})", 1},
             Case{R"({"default": {"color": [1, 0, 0, 1]}})",
                  R"({"default": {"color": [1, 0.001, 0, 1]}})", 1},
             Case{R"({"default": {"color": [1, 0, 0, 1]}})",
                  R"({"default": {"color": [1, 0.01, 0, 1]}})", 0},
             Case{R"({"default": {"color": [1, 0, 0, 1]}})",
                  R"({"default": {"bgcolor": [1, 0, 0, 1]}})", 0},
             Case{R"({"default": {"fontname": "Arial"}})", R"({"newobj": {"fontname": "Arial"}})",
                  0},
             Case{R"({"multi": 1, "default": {"fontsize": 12}})",
                  R"({"default": {"fontsize": 12}})", 0},
         }) {
        _dictionary *da = btest::parse(c.a), *db = btest::parse(c.b);
        _style *a = style_fromdictionary(da), *b = style_fromdictionary(db);
        EXPECT_EQ(style_equal(a, b), c.equal) << c.a << " / " << c.b;
        // Styles and dictionaries are freed separately, since making a style leaves its dictionary
        // with the caller.
        object_free(a);
        object_free(b);
        object_free(da);
        object_free(db);
    }
}

TEST_F(StyleTest, StyleFileRoundTripKeepsClassKeysAndFills)
{
    // Holds values under a class name as well as under "default", and a fill that is a dictionary
    // inside a dictionary, the parts most easily lost when a style is written out.
    _dictionary *d = btest::parse(R"({"name": "kivt_rt", "parentstyle": "kivt_p", "multi": 1,
        "newobj": {"accentcolor": [1, 0, 0, 1], "fontname": "Arial"},
        "default": {"bgfillcolor": {"type": "gradient", "color1": [1, 1, 1, 1]}}})");
    _style *s = style_fromdictionary(d);
    _dictionary *out = dictionary_new();
    style_appendtodictionary(s, out);
    _dictionary *newobj = nullptr;
    ASSERT_EQ(dictionary_getdictionary(out, gensym("newobj"), reinterpret_cast<object **>(&newobj)), 0);
    EXPECT_TRUE(dictionary_hasentry(newobj, gensym("accentcolor")));
    // Goes through JSON text and back, as a style file does, so the nested entry is checked in its
    // stored form and not just in memory.
    _dictionary *reread = btest::parse(btest::to_json(out).c_str());
    EXPECT_TRUE(dictionary_entryisdictionary(reread, gensym("default")));
    object_free(reread);
    symbol *parent = nullptr;
    dictionary_getsym(out, gensym("parentstyle"), &parent);
    EXPECT_EQ(parent, gensym("kivt_p"));
    EXPECT_FALSE(dictionary_hasentry(out, gensym("classname")));
    object_free(out);
    object_free(s);
    object_free(d);
}

TEST_F(StyleTest, MenuItemsForNoStylesFactoryOnlyAndATickedLocalStyle)
{
    // Started at 5 so that a count of 0 below must have been written by the call and not left
    // over.
    long row = 5, headers = 5, count = 5;
    _style_menuitem *items = nullptr;
    // Without an object there is no patcher to take styles from, and the call fails.
    EXPECT_EQ(style_getmenu(nullptr, gensym(""), 0, &row, &headers, &count, &items), -1);
    ASSERT_EQ(style_getmenu(&patcher_->p_ob, gensym(""), 0, &row, &headers, &count, &items), 0);
    EXPECT_EQ(count, 0) << "no local, library or factory styles";

    // Writes each row as kind:id:text, with a star if it is ticked. row and headers are captured
    // by reference, so the checks after each call see the values of that call.
    auto menu = [&](symbol *current, long base) {
        std::vector<std::string> out;
        style_getmenu(&patcher_->p_ob, current, base, &row, &headers, &count, &items);
        for (long i = 0; i < count; i++)
            out.push_back(std::to_string(items[i].kind) + ":" + std::to_string(items[i].id) + ":" +
                          items[i].text->name + (items[i].ticked ? "*" : ""));
        sysmem_freeptr(items);
        return out;
    };
    file("f/b.kivstyle", R"({"name": "kivt_fb"})");
    file("f/a.kivstyle", R"({"name": "kivt_fa"})");
    load("f", 1);
    // Kind 0 is a row to choose, 1 a separator, 2 a heading. Files were written b before a, and
    // the menu lists them by name. The ticked row is number 4, counting from 0 and including
    // separator and heading.
    EXPECT_EQ(menu(gensym("kivt_fb"), 0),
              (std::vector<std::string>{"0:1:No Style", "1:0:", "2:0:Factory Styles:",
                                        "0:6000:kivt_fa", "0:6001:kivt_fb*"}));
    EXPECT_EQ(row, 4);
    EXPECT_EQ(headers, 1);

    local(patcher_, R"({"name": "kivt_lb"})");
    local(patcher_, R"({"name": "kivt_la"})");
    // The base of 65536 is added to the rows that can be chosen: 1 becomes 65537, 2000 becomes
    // 67536 and 6000 becomes 71536. Separators and headings keep id 0.
    EXPECT_EQ(menu(gensym("kivt_lb"), 0x10000),
              (std::vector<std::string>{"0:65537:No Style", "1:0:", "2:0:Local Styles:",
                                        "0:67536:kivt_la", "0:67537:kivt_lb*",
                                        "2:0:Factory Styles:", "0:71536:kivt_fa",
                                        "0:71537:kivt_fb"}));
    EXPECT_EQ(row, 4);
    // The menu now has two headings, but one of them stands before the ticked row, and that is the
    // number given.
    EXPECT_EQ(headers, 1);
    menu(gensym(""), 0);
    EXPECT_EQ(row, 0) << "No Style is the current row";

    symbol *chosen = nullptr;
    // Ids go back in without the base. 2000 is the first local style by name, kivt_la, although it
    // was added second; 1 and 0 both mean no style.
    for (const auto &[id, name] : std::vector<std::pair<long, const char *>>{
             {6001, "kivt_fb"}, {2000, "kivt_la"}, {1, ""}, {0, ""}}) {
        style_handlemenu(&patcher_->p_ob, id, &chosen);
        EXPECT_EQ(chosen, gensym(name)) << id;
    }
    // A negative id, as from a menu closed without a choice, gives null, which the caller can tell
    // from the choice of no style.
    style_handlemenu(&patcher_->p_ob, -1, &chosen);
    EXPECT_EQ(chosen, nullptr);
}

// --------------------------------------------------------------- fills

TEST_F(StyleTest, FillSpecificationsFromDictionaries)
{
    struct Case {
        const char *json;
        int gradient, points;
        double angle;
    };
    // Type 0 and "color" are solid, and an unknown type counts as a gradient. If both points are
    // given they decide the angle and "angle" is ignored: from (0.5, 0) down to (0.5, 1) is 270
    // degrees, from (0, 0) to (1, 0) is 0.
    for (const Case &c : {
             Case{R"({"type": 0})", 0, 0, 270},
             Case{R"({"type": "color"})", 0, 0, 270},
             Case{R"({"type": "gradient", "angle": 0})", 1, 0, 0},
             Case{R"({"type": "other"})", 1, 0, 270},
             Case{R"({"type": "gradient", "angle": 0, "pt1": [0.5, 0], "pt2": [0.5, 1]})", 1,
                  1, 270},
             Case{R"({"type": "gradient", "pt1": [0, 0], "pt2": [1, 0]})", 1, 1, 0},
         }) {
        _dictionary *d = btest::parse(c.json);
        _fillspec desc{};
        fillspec_fromdictionary(d, &desc);
        EXPECT_EQ(desc.gradient, c.gradient) << c.json;
        EXPECT_EQ(desc.points, c.points) << c.json;
        EXPECT_NEAR(desc.angle, c.angle, 1e-9) << c.json;
        _dictionary *out = dictionary_new();
        fillspec_setdictionary(&desc, out);
        // The points are written back only if they were given, so a fill described by its angle
        // does not turn into one described by points when saved.
        EXPECT_EQ(dictionary_hasentry(out, gensym("pt1")), c.points) << c.json;
        object_free(out);
        object_free(d);
    }
    // With neither angle nor points the spec falls back on 270 degrees, and end points are worked
    // out from that: x stays at 0.5 while y runs from 0.05 to 0.95.
    _fillspec desc{};
    _dictionary *plain = btest::parse(R"({"type": "gradient"})");
    fillspec_fromdictionary(plain, &desc);
    object_free(plain);
    EXPECT_NEAR(desc.pt1_x, 0.5, 1e-9);
    EXPECT_NEAR(desc.pt1_y, 0.05, 1e-9) << "270 degrees: color1 at the top";
    EXPECT_NEAR(desc.pt2_y, 0.95, 1e-9);
}

TEST_F(StyleTest, GradientEndsGiveTheirColoursWhateverTheProportion)
{
    // The proportion shifts the blend between the two colours; at positions 0 and 1 the pure
    // colours must come out for a low, an even and a high value alike.
    for (double proportion : {0.1, 0.5, 0.9}) {
        _fillspec desc{};
        desc.gradient = 1;
        desc.proportion = proportion;
        desc.color1 = _jrgba{1, 0, 0, 1};
        desc.color2 = _jrgba{0, 0, 1, 1};
        _jrgba c{};
        fillspec_getfillcolor_atposition(&desc, 0, &c);
        EXPECT_EQ(text({c.red, c.green, c.blue, c.alpha}), rgb(255, 0, 0)) << proportion;
        fillspec_getfillcolor_atposition(&desc, 1, &c);
        EXPECT_EQ(text({c.red, c.green, c.blue, c.alpha}), rgb(0, 0, 255)) << proportion;
    }
}

TEST_F(StyleTest, DerivedBgcolorReadsTheMiddleAndMakesTheFillSolid)
{
    _jbox *b = box(R"({"patching_rect": [0, 0, 50, 20]})");
    EXPECT_TRUE(object_attr_getinherited(&b->b_ob, gensym("bgfillcolor")));
    const std::string middle = get(&b->b_ob, "bgcolor");
    // Three neighbouring results are accepted, because halfway between two 8-bit colours a
    // component may round either way.
    EXPECT_TRUE(middle == rgb(85, 88, 89) || middle == rgb(85, 89, 90) || middle == rgb(85, 88, 90))
        << "halfway between the global fill's two colours: " << middle;
    set(&b->b_ob, "bgcolor", {1, 0, 0, 1});
    // Writing the single colour replaces the inherited gradient by a solid fill that belongs to
    // the box, so it is also saved with the box.
    EXPECT_FALSE(object_attr_getinherited(&b->b_ob, gensym("bgfillcolor")));
    EXPECT_EQ(get(&b->b_ob, "bgcolor"), rgb(255, 0, 0));
    _fillspec desc{};
    ASSERT_EQ(object_attr_getfillspec(&b->b_ob, gensym("bgfillcolor"), &desc), 0);
    EXPECT_EQ(desc.gradient, 0);
    _dictionary *saved = save(b);
    EXPECT_TRUE(dictionary_hasentry(saved, gensym("bgfillcolor_type")));
    EXPECT_TRUE(dictionary_hasentry(saved, gensym("bgfillcolor_color")));
}

TEST_F(StyleTest, ChangingOneKeyOfAnInheritedFillCopiesIt)
{
    local(patcher_, R"({"name": "kivt_fill", "default": {"bgfillcolor": {"type": "gradient",
        "color1": [1, 0, 0, 1], "color2": [0, 0, 1, 1], "color": [0, 1, 0, 1]}}})");
    _jbox *b = box(R"({"patching_rect": [0, 0, 50, 20], "style": "kivt_fill"})");
    // Shares the style with the box changed below and serves as the control: a write that reached
    // the style's own fill would show up here.
    _jbox *sibling = box(R"({"patching_rect": [0, 0, 50, 20], "style": "kivt_fill"})");
    EXPECT_EQ(get(&b->b_ob, "bgfillcolor_color1"), rgb(255, 0, 0));
    set(&b->b_ob, "bgfillcolor_color1", {1, 1, 0, 1});
    EXPECT_FALSE(object_attr_getinherited(&b->b_ob, gensym("bgfillcolor")));
    EXPECT_EQ(get(&b->b_ob, "bgfillcolor_color1"), rgb(255, 255, 0));
    EXPECT_EQ(get(&b->b_ob, "bgfillcolor_color2"), rgb(0, 0, 255)) << "the rest was copied";
    EXPECT_EQ(get(&sibling->b_ob, "bgfillcolor_color1"), rgb(255, 0, 0))
        << "the style's fill is unchanged";
    _dictionary *saved = save(b);
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(saved, &n, &keys);
    std::vector<std::string> fillkeys;
    // The prefix includes the underscore, so just the separate keys of the fill are collected, in
    // the order they were saved.
    for (long i = 0; i < n; i++)
        if (std::string(keys[i]->name).rfind("bgfillcolor_", 0) == 0)
            fillkeys.push_back(keys[i]->name);
    dictionary_freekeys(saved, n, keys);
    // The style's fill gave no angle or proportion, so the copy has none to save. Order counts in
    // this comparison.
    EXPECT_EQ(fillkeys, (std::vector<std::string>{"bgfillcolor_type", "bgfillcolor_color1",
                                                  "bgfillcolor_color2", "bgfillcolor_color"}));
    EXPECT_FALSE(dictionary_hasentry(save(sibling), gensym("bgfillcolor_type")));

    // Made from the saved text, so the separate keys are put together into one fill again.
    _jbox *again = box(btest::to_json(saved).c_str());
    EXPECT_EQ(get(&again->b_ob, "bgfillcolor_color1"), rgb(255, 255, 0)) << "read back";
}

// An object's fill drawn into its rectangle: solid with the fast fill, a
// gradient through its pattern; nothing outside the rectangle.
TEST_F(StyleTest, DrawingWithAnObjectsFillPaintsItsRectangleOnly)
{
    _jbox *solid = box(R"({"patching_rect": [0, 0, 50, 20]})");
    set(&solid->b_ob, "bgcolor", {1, 0, 0, 1});
    _jbox *gradient = box(R"({"patching_rect": [0, 0, 50, 20],
        "bgfillcolor_dictionary": {"type": "gradient", "color1": [1, 0, 0, 1],
                                   "color2": [0, 0, 1, 1], "color": [0, 1, 0, 1],
                                   "angle": 0, "proportion": 0.5}})");
    auto pixel = [](t_jsurface *s, long x, long y) {
        _jrgba c{};
        jgraphics_image_surface_get_pixel(s, x, y, &c);
        return text({c.red, c.green, c.blue, c.alpha});
    };
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 40, 20);
    t_jgraphics *g = jgraphics_create(s);
    // Starts at x 4 with width 10, y 2 with height 6, so it covers x 4 to 13 and y 2 to 7. Pixel
    // (13, 7) is the last one inside; (14, 3) and (5, 8) are the first ones beyond.
    _jrect left{4, 2, 10, 6};
    jgraphics_attr_fillrect(&solid->b_ob, g, gensym("bgfillcolor"), &left);
    // Covers x 20 to 35. The pixels at 18 and 37 in the list below lie outside it on either side.
    _jrect right{20, 2, 16, 6};
    jgraphics_attr_fillrect(&gradient->b_ob, g, gensym("bgfillcolor"), &right);
    // The context goes first, so that drawing is finished before the surface is read.
    jgraphics_destroy(g);
    EXPECT_EQ(pixel(s, 5, 3), "255 0 0 255 ");
    EXPECT_EQ(pixel(s, 13, 7), "255 0 0 255 ");
    for (auto [x, y] : {std::pair{3L, 3L}, {14L, 3L}, {5L, 8L}, {18L, 3L}, {37L, 3L}})
        EXPECT_EQ(pixel(s, x, y), "0 0 0 0 ") << x << "," << y;
    // Read at the first and last column of the rectangle. The angle is 0, so the blend runs from
    // left to right; red and blue are compared rather than matched exactly, as the end pixels may
    // already hold a little of the other colour.
    _jrgba first{}, last{};
    jgraphics_image_surface_get_pixel(s, 20, 4, &first);
    jgraphics_image_surface_get_pixel(s, 35, 4, &last);
    EXPECT_GT(first.red, first.blue) << "the gradient starts at color1";
    EXPECT_GT(last.blue, last.red) << "and ends at color2";
    jgraphics_surface_destroy(s);

    // As the context's source: none for a solid fill, a pattern for a
    // gradient; nothing for an attribute that is no fill.
    t_jsurface *s2 = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 4, 4);
    t_jgraphics *g2 = jgraphics_create(s2);
    _jrect all{0, 0, 4, 4};
    EXPECT_EQ(jgraphics_attr_setfill(&solid->b_ob, g2, gensym("bgfillcolor"), &all), nullptr);
    t_jpattern *p = jgraphics_attr_setfill(&gradient->b_ob, g2, gensym("bgfillcolor"), &all);
    EXPECT_NE(p, nullptr);
    // The pattern handed back is the caller's to destroy.
    jgraphics_pattern_destroy(p);
    EXPECT_EQ(jgraphics_attr_setfill(&solid->b_ob, g2, gensym("kivt_nofill"), &all), nullptr);
    jgraphics_destroy(g2);
    jgraphics_surface_destroy(s2);
}

TEST_F(StyleTest, ModernBoxDictionaryKeepsItsFillDictionaryOverALegacyColour)
{
    // The plain yellow comes after the dictionary here, so simply taking the last value would lose
    // the gradient. The fill dictionary has to win in spite of the order.
    _jbox *b = box(R"({"patching_rect": [0, 0, 50, 20],
        "bgfillcolor_dictionary": {"type": "gradient", "color1": [1, 0, 0, 1],
                                   "color2": [0, 0, 1, 1], "color": [0, 1, 0, 1]},
        "bgfillcolor": [1, 1, 0, 1]})");
    _fillspec desc{};
    ASSERT_EQ(object_attr_getfillspec(&b->b_ob, gensym("bgfillcolor"), &desc), 0);
    EXPECT_EQ(desc.gradient, 1);
    EXPECT_EQ(get(&b->b_ob, "bgfillcolor_color1"), rgb(255, 0, 0));
    EXPECT_FALSE(object_attr_getinherited(&b->b_ob, gensym("bgfillcolor")));
}

TEST_F(StyleTest, FillFromAnUnknownDictionaryNameKeepsTheFill)
{
    _jbox *b = box(R"({"patching_rect": [0, 0, 50, 20]})");
    set(&b->b_ob, "bgcolor", {1, 0, 0, 1});
    // The two atoms, the word "dictionary" and a name, refer to a registered dictionary. No such
    // name exists, so the set has to leave the red fill alone and report it.
    atom av[2];
    atom_setsym(av, gensym("dictionary"));
    atom_setsym(av + 1, gensym("kivt_no_such_dict"));
    object_attr_setvalueof(&b->b_ob, gensym("bgfillcolor"), 2, av);
    EXPECT_EQ(get(&b->b_ob, "bgcolor"), rgb(255, 0, 0));
    EXPECT_TRUE(posted("no dictionary named kivt_no_such_dict"));
}

// ------------------------------------------------------------ patchers

std::vector<std::string> style_entries(_dictionary *d)
{
    // Filters a patcher's saved entries down to the styles, the colours and the fill's keys, in
    // saved order, so tests can compare whole lists without the patcher's other entries. A colour
    // newly saved by patchers has to be added to this list to be noticed.
    std::vector<std::string> out;
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n; i++) {
        const std::string k = keys[i]->name;
        for (const char *e : {"default_bgcolor", "color", "elementcolor", "accentcolor",
                              "selectioncolor", "textcolor", "textcolor_inverse",
                              "patchlinecolor", "clearcolor", "styles"})
            if (k == e)
                out.push_back(k);
        if (k.rfind("bgfillcolor_", 0) == 0)
            out.push_back(k);
    }
    dictionary_freekeys(d, n, keys);
    return out;
}

_dictionary *patcher_dict(_jpatcher *p)
{
    _dictionary *outer = dictionary_new();
    jpatcher_appendtodictionary(p, outer);
    object *inner = nullptr;
    dictionary_getdictionary(outer, gensym("patcher"), &inner);
    // The inner dictionary belongs to the outer one, so it is copied before the outer one is
    // freed. The caller frees the copy.
    _dictionary *copy = dictionary_clone(reinterpret_cast<_dictionary *>(inner));
    object_free(outer);
    return copy;
}

TEST_F(StyleTest, PatcherSavesOnlyTheColoursItHolds)
{
    _dictionary *fresh = patcher_dict(patcher_);
    EXPECT_TRUE(style_entries(fresh).empty());
    object_free(fresh);

    // The first colour differs from the global style and becomes the patcher's own, read back as
    // "bgcolor". The second equals the global 0.65 and 0.9, so it stays inherited and is missing
    // from the saved list below.
    _dictionary *in = btest::parse(R"({"default_bgcolor": [1, 0, 0, 1],
                                       "patchlinecolor": [0.65, 0.65, 0.65, 0.9]})");
    jpatcher_stylecolors_fromdictionary(&patcher_->p_ob, in);
    object_free(in);
    EXPECT_EQ(get(&patcher_->p_ob, "bgcolor"), rgb(255, 0, 0));
    EXPECT_TRUE(object_attr_getinherited(&patcher_->p_ob, gensym("patchlinecolor")))
        << "the global value read back stays inherited";
    set(&patcher_->p_ob, "bgfillcolor", {0, 1, 0, 1});
    _dictionary *d = patcher_dict(patcher_);
    // Setting the fill as one colour gives the patcher a complete fill of its own, so all six keys
    // are saved, angle and proportion among them.
    EXPECT_EQ(style_entries(d),
              (std::vector<std::string>{"default_bgcolor", "bgfillcolor_type",
                                        "bgfillcolor_color1", "bgfillcolor_color2",
                                        "bgfillcolor_color", "bgfillcolor_angle",
                                        "bgfillcolor_proportion"}));
    object_free(d);
}

TEST_F(StyleTest, PatcherWithStylesAndColoursSavesLoadsAndSavesTheSame)
{
    // The child is added before its parent and one style has a class heading, so the comparison
    // also covers the order of styles and their nested parts.
    local(patcher_, R"({"name": "kivt_b", "parentstyle": "kivt_a",
        "default": {"accentcolor": [1, 0, 0, 1]}})");
    local(patcher_, R"({"name": "kivt_a", "newobj": {"fontname": "Arial", "fontsize": 14}})");
    set(&patcher_->p_ob, "elementcolor", {0.25, 0.5, 0.75, 1});
    set(&patcher_->p_ob, "bgfillcolor_color1", {1, 0, 1, 1});
    box(R"({"patching_rect": [0, 0, 50, 20], "style": "kivt_b", "id": "obj-1"})");
    _dictionary *first = patcher_dict(patcher_);
    // The text is taken before the copy is built from the same dictionary, so nothing that loading
    // does to the dictionary can affect the comparison.
    const std::string a = btest::to_json(first);
    EXPECT_NE(a.find("\"styles\""), std::string::npos);

    _jpatcher *copy = keep(btest::new_patcher());
    jpatcher_fromdictionary(copy, first);
    _dictionary *second = patcher_dict(copy);
    // Comparing text makes the order of keys count as well as the values.
    EXPECT_EQ(btest::to_json(second), a);
    object_free(first);
    object_free(second);
}

// ------------------------------------------------------------- palette

TEST_F(StyleTest, PaletteEntriesAndFile)
{
    long rgb0[3];
    box_getcolor(nullptr, 0, rgb0);
    // Components have 16 bits, with the 8-bit value in the high byte: 0xAAAA is written to the
    // file as 170 and 0xFF00 as 255.
    const long grey[3] = {0xAAAA, 0xAAAA, 0xAAAA};
    EXPECT_EQ(boxcolor_rgb2index(grey), 0);
    const long none[3] = {1, 2, 3};
    EXPECT_EQ(boxcolor_rgb2index(none), -1);
    EXPECT_EQ(std::vector<long>(rgb0, rgb0 + 3), std::vector<long>(grey, grey + 3));

    // The palette is not part of the fixture, so the old entry is kept here and put back at the
    // end for the tests that follow.
    long saved[3];
    box_getcolor(nullptr, 3, saved);
    const long red[3] = {0xFF00, 0, 0};
    boxcolor_setcolor(0, red, 1);
    box_getcolor(nullptr, 0, rgb0);
    EXPECT_EQ(rgb0[1], 0xAAAA) << "entry 0 cannot change";
    // One past the last entry: the palette runs from 0 to 15, as the file's last line shows.
    boxcolor_setcolor(16, red, 1);
    boxcolor_setcolor(3, red, 1);
    long now[3];
    box_getcolor(nullptr, 3, now);
    EXPECT_EQ(std::vector<long>(now, now + 3), (std::vector<long>{0xFF00, 0, 0}));
    pathid prefs = 0;
    ASSERT_EQ(preferences_path(nullptr, 0, &prefs), 0);
    char native[KIV_PATH_BUFSIZE];
    ASSERT_EQ(path_toabsolutesystempath(prefs, "kivboxcolors.txt", native), 0);
    const std::string file = kivtest::read_file(native);
    EXPECT_NE(file.find("boxcolor 3 255 0 0 0;"), std::string::npos) << file;
    EXPECT_NE(file.find("boxcolor 0 170 170 170 0;"), std::string::npos) << file;
    EXPECT_NE(file.find("boxcolor 15 255 138 215 0;"), std::string::npos) << file;

    // A last argument of 0 changes the palette in memory and leaves the file alone. The file
    // therefore still holds red, and boxcolor_init brings it back.
    boxcolor_setcolor(3, saved, 0);
    boxcolor_init();
    box_getcolor(nullptr, 3, now);
    EXPECT_EQ(now[0], 0xFF00) << "reading the file sets the palette again";
    boxcolor_setcolor(3, saved, 0);
    // Removed so that a later reading of the preferences does not find the red entry.
    fs::remove(native);

    long fixed[3];
    // Index 39 lies beyond the sixteen entries that can be changed, and the colour read there is
    // unaffected by the changes above.
    palette_getcolor(nullptr, 39, fixed);
    EXPECT_EQ(std::vector<long>(fixed, fixed + 3), (std::vector<long>{0x7000, 0x1C69, 0x4D6B}));
}

// -------------------------------------------------------------- threads

TEST_F(StyleTest, MarksWaitForTheBoxsLockHeldOnAnotherThreadThreadTest)
{
    // The box's marks were read and written as it was made (its own
    // colour): that needed no lock object of its own.
    _jbox *b = box(R"({"patching_rect": [0, 0, 50, 20], "color": [1, 0.5, 0, 1]})");
    object *x = &b->b_ob;
    object *lock = nullptr;
    // Looks for the lock object by its name among the things attached to the box; the pointer
    // stays null if none was ever attached.
    object_obex_lookup(x, gensym("attr_lock"), &lock);
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(object_attr_getinherited(x, gensym("color")), 0);
    EXPECT_EQ(object_attr_getinherited(x, gensym("fontname")), 1);

    // An external holding the box's lock on a worker keeps the style code
    // out of the box's marks until it lets go.
    std::atomic<bool> locked{false}, release{false}, marked{false};
    // Takes the lock, says so through the flag, and then holds it until told to let go, so the
    // main thread decides how long the marker has to wait.
    std::thread holder([&] {
        object_attr_lock(x);
        locked = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        object_attr_unlock(x);
    });
    // Waits until the lock is really held, for if the marker started first the test would prove
    // nothing. The limit of 30 seconds keeps a failure from hanging the run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!locked.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(locked.load());
    std::thread marker([&] {
        inheritab_setflag(x, gensym("fontname"), 1, 0, 0);
        marked = true;
    });
    // Gives the marker time to reach the lock. A slow machine can make this check weaker but not
    // make it fail, as the marker can't finish while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(marked.load());
    // Has to come before the joins: the holder loops until it sees this, and the marker waits for
    // the holder.
    release = true;
    holder.join();
    marker.join();
    EXPECT_TRUE(marked.load());
    // The delayed change did arrive once the lock was free, and the mark next to it kept its
    // value.
    EXPECT_EQ(object_attr_getinherited(x, gensym("fontname")), 0);
    EXPECT_EQ(object_attr_getinherited(x, gensym("color")), 0);
}

TEST_F(StyleTest, GetterOnAWorkerWhileTheMainThreadSetsStylesThreadTest)
{
    local(patcher_, R"({"name": "kivt_t", "default": {"accentcolor": [1, 0, 0, 1]}})");
    _jbox *b = box(R"({"patching_rect": [0, 0, 50, 20], "style": "kivt_t"})");
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    // Reads along each path the main thread changes below: the mapped colour, an inherited colour,
    // one key of the fill and the patcher's own value. The results are dropped, since any of
    // several values may be right at a given moment.
    std::thread worker([&] {
        while (!stop.load()) {
            get(&b->b_ob, "color");
            get(&b->b_ob, "elementcolor");
            get(&b->b_ob, "bgfillcolor_color1");
            get(&patcher_->p_ob, "accentcolor");
            reads++;
        }
    });
    _style *t = style_lookup(&patcher_->p_ob, gensym("kivt_t"));
    ASSERT_NE(t, nullptr);
    // Each pass changes the style, the patcher's colour, the box's style, its own colour, its fill
    // and the patcher's style. Using i % 2 and i % 3 makes box and patcher switch styles out of
    // step, so different combinations come up.
    for (int i = 0; i < 200; i++) {
        atom av[4];
        for (int k = 0; k < 4; k++)
            atom_setfloat(av + k, (i % 10) / 10.);
        style_setvalueof(t, gensym("accentcolor"), gensym("default"), 4, av);
        object_attr_setvalueof(&patcher_->p_ob, gensym("elementcolor"), 4, av);
        object_attr_setsym(&b->b_ob, gensym("style"), gensym(i % 2 ? "kivt_t" : ""));
        object_attr_setvalueof(&b->b_ob, gensym("color"), 4, av);
        object_attr_setvalueof(&b->b_ob, gensym("bgfillcolor_color1"), 4, av);
        object_attr_setsym(&patcher_->p_ob, gensym("style"), gensym(i % 3 ? "kivt_t" : ""));
        // A new name each time, so the patcher's table of local styles grows by one per pass while
        // the worker looks styles up in it.
        const std::string json = "{\"name\": \"kivt_t" + std::to_string(i) + "\"}";
        local(patcher_, json.c_str());
    }
    // The main loop may be done before the worker has read much; waiting for ten full rounds makes
    // sure that reads took place.
    while (reads.load() < 10)
        std::this_thread::yield();
    stop = true;
    worker.join();
    // No value is compared: the test passes if both threads get to the end without a crash or a
    // deadlock.
    SUCCEED();
}

} // namespace
