// The font panel object headless: fonts picked (as the font-panel window
// reports them, through the application object) land on the targets, for
// boxes as one undoable step; the targets follow the watched view except
// during a drag; freed targets are skipped; the font lists keep names only.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/panels.h"
#include "box/jbox_geometry.h"
#include "box/jnewobj.h"
#include "box/textboxes.h"
#include "controls/fontpanel.h"
#include "controls/fontpanel_internal.h"
#include "controls/jed.h"
#include "controls/jed_internal.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "support/kernel_fixture.h"

namespace {

// Runs the font panel against comment boxes, object boxes and text editors without showing a
// patcher window. Picks are made by setting font attributes on the application object, which the
// panel listens to; the panel then applies them to its current targets. Those targets are set
// directly by a test or taken from the active window through its "getassoc" answer. The panel, the
// application object and the font lists are shared by the tests, so each one starts from empty
// targets and must clear the active window before freeing it.
symbol *S(const char *s)
{
    return gensym(s);
}

object *kivobj()
{
    return static_cast<object *>(gensym("kiv")->thing);
}

// A window object whose associated object is the one given: what the
// application's active window answers to "getassoc".
struct Window {
    // Must stay the first member, because pointers to the window and to its object are cast into
    // each other.
    object ob;
    // Borrowed, not owned: the class has no free method, so freeing the window leaves this object
    // alone.
    object *assoc;
};

// Registers the class on the first call and returns the same one afterwards. Tests call it for
// that effect before they create a window by name.
kivclass *window_class()
{
    static kivclass *c = [] {
        // The constructor looks its class up by name, since the static variable is still being set
        // while this function runs.
        kivclass *k = class_new("fonttestwindow", kivtest::M(+[](symbol *, long, atom *) -> void * {
                                    return object_alloc(class_findbyname(S("nobox"), S("fonttestwindow")));
                                }),
                                nullptr, sizeof(Window), nullptr, A_GIMME, 0);
        class_addmethod(k, kivtest::M(+[](Window *x) -> void * { return x->assoc; }), "getassoc", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

class FontPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the class set-up and the panel, which need a running kernel and its
        // application object.
        kivtest::start_kernel();
        jed_initclass();
        jcomment_initclass();
        jnewobj_initclass();
        ASSERT_NE(kivobj(), nullptr);
        panel_ = fontpanel_getinstance();
        ASSERT_NE(panel_, nullptr);
        // The panel may have been made by an earlier test, before the
        // kernel start above made the application object it listens to.
        object_detach_byptr(panel_, kivobj());
        object_attach_byptr_register(panel_, kivobj(), S("nobox"));
        // The panel is a single instance, so the targets and view of an earlier test have to be
        // dropped.
        fontpanel_set(panel_, 0, nullptr, nullptr);
        _dictionary *d = dictionary_new();
        atom a;
        atom_setobj(&a, d);
        patcher_ = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 1, &a));
        // The dictionary served only to create the patcher and still belongs to the test.
        object_free(d);
        ASSERT_NE(patcher_, nullptr);
        controller_ = jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(patcher_));
        ASSERT_NE(controller_, nullptr);
    }
    void TearDown() override
    {
        // The panel and the application let go of their objects first, so neither is left pointing
        // at an editor, a window or a box freed below.
        fontpanel_set(panel_, 0, nullptr, nullptr);
        object_attr_setobj(kivobj(), S("activewindow"), nullptr);
        for (t_jed *x : jeds_)
            object_free(&x->j_ob);
        // The boxes were made inside the patcher and are not freed one by one. The list of boxes
        // may hold one that a test has already deleted, so it must not be walked here.
        if (patcher_)
            object_free(patcher_);
        kiv::jed::set_window_class(nullptr);
    }
    // Makes a comment box in the patcher with the given size and font. Both are set as attributes
    // after creation, so tests read the undo serial number only when their boxes are ready.
    object *box(double size, const char *font = "Arial")
    {
        _dictionary *d = dictionary_new();
        dictionary_appendsym(d, S("kivclass"), S("comment"));
        atom rect[4];
        // Each box is 60 by 60 and shifted by 10 from the one before: the first is at 0, 0 and the
        // third at 20, 20.
        for (int i = 0; i < 4; i++)
            atom_setfloat(rect + i, i < 2 ? 10.0 * double(boxes_.size()) : 60.0);
        dictionary_appendatoms(d, S("patching_rect"), 4, rect);
        dictionary_appendsym(d, S("text"), S("text"));
        object *b = newobject_fromdictionary(patcher_, d);
        object_free(d);
        object_attr_setfloat(b, S("fontsize"), size);
        object_attr_setsym(b, S("fontname"), S(font));
        boxes_.push_back(b);
        return b;
    }
    // An object box showing the text in the patcher's default font, laid
    // out as a painted box is (its size limits on).
    object *objectbox(const char *text, double x, double width)
    {
        _dictionary *d = dictionary_new();
        dictionary_appendsym(d, S("kivclass"), S("newobj"));
        atom rect[4];
        atom_setfloat(rect, x);
        atom_setfloat(rect + 1, 10);
        atom_setfloat(rect + 2, width);
        atom_setfloat(rect + 3, 22);
        dictionary_appendatoms(d, S("patching_rect"), 4, rect);
        dictionary_appendsym(d, S("text"), S(text));
        object *b = newobject_fromdictionary(patcher_, d);
        object_free(d);
        // Creation may fail; the caller gets null back and has to check it.
        if (b)
            jbox_firstpaint(reinterpret_cast<_jbox *>(b));
        return b;
    }
    // Reads a rectangle by its attribute name. It starts zeroed, so a failed read gives an empty
    // rectangle instead of random numbers.
    static _jrect rect(object *b, const char *which = "patching_rect")
    {
        _jrect r{};
        jbox_get_rect_for_sym(b, S(which), &r);
        return r;
    }
    // The height the box's text takes in the font it shows, at its width.
    static double text_height(object *b)
    {
        auto *jb = reinterpret_cast<_jbox *>(b);
        // The width goes in as the box's present width, and the text's height and its minimum come
        // back through the pointers.
        double w = jb->b_patching_rect.width, h = 0, minw = 0, minh = 0;
        long lines = 0;
        object_method(jb->b_textfield, S("getlayoutinfo"), reinterpret_cast<void *>(1), &w, &h, &lines,
                      &minw, &minh);
        return std::max(h, minh);
    }
    // Hands the objects to the panel as atoms, replacing its targets and its watched view. Without
    // a view argument the panel watches none.
    void target(const std::vector<object *> &objects, object *view = nullptr)
    {
        std::vector<atom> atoms(objects.size());
        for (size_t i = 0; i < objects.size(); i++)
            atom_setobj(&atoms[i], objects[i]);
        fontpanel_set(panel_, long(atoms.size()), atoms.data(), view);
    }
    // Makes an editor that opens no window. It is kept in a list, and TearDown frees it and resets
    // the window class set here.
    t_jed *editor()
    {
        kiv::jed::set_window_class(S("nosuchwindowclass"));
        t_jed *x = jed_new(nullptr, JED_FLAG_NOVIS);
        jeds_.push_back(x);
        return x;
    }
    // Grows by one for each undoable step, so tests compare the numbers before and after a pick.
    long steps() { return jpatchercontroller_topserialnumber(controller_); }
    // The panel returns a newly allocated array that the caller must free, so it is copied into a
    // vector first. With no targets the pointer may be null.
    std::vector<object *> targets()
    {
        object **out = nullptr;
        const long n = fontpanel_gettargets(panel_, &out);
        std::vector<object *> v(out, out + n);
        if (out)
            sysmem_freeptr(out);
        return v;
    }
    // Goes through the application object, as the font-panel window does, so the panel's listening
    // is tested along with the change itself.
    static void pick_size(double size) { object_attr_setfloat(kivobj(), S("fontpanelfontsize"), size); }
    static void pick_font(const char *name) { object_attr_setsym(kivobj(), S("fontpanelfontname"), S(name)); }

    object *panel_ = nullptr;
    object *patcher_ = nullptr;
    _jpatchercontroller *controller_ = nullptr;
    std::vector<object *> boxes_;
    std::vector<t_jed *> jeds_;
};

TEST_F(FontPanelTest, ASizeChangesOnlyTheBoxesWithoutItInOneStepAndNoneWhenAllHaveIt)
{
    object *a = box(12), *b = box(12), *c = box(10);
    // Two boxes already have size 12, so a pick of 12 has just the third to change.
    target({a, b, c});
    const long before = steps();
    pick_size(12);
    EXPECT_EQ(object_attr_getfloat(c, S("fontsize")), 12.0);
    EXPECT_EQ(steps(), before + 1) << "one step for the one box changed";
    EXPECT_STREQ(jpatchercontroller_topundoname(controller_), "Change Font");
    const long after = steps();
    pick_size(12);
    EXPECT_EQ(steps(), after) << "all have it: no step";

    // Undo gives the third box its old size back, the others keep theirs.
    ASSERT_EQ(jpatchercontroller_undo(controller_), 0);
    // This box was never part of the step, so undo must not touch it.
    EXPECT_EQ(object_attr_getfloat(a, S("fontsize")), 12.0);
    EXPECT_EQ(object_attr_getfloat(c, S("fontsize")), 10.0);

    // A family for all boxes: one step undone at once.
    pick_font("Lato");
    EXPECT_EQ(object_attr_getsym(a, S("fontname")), S("Lato"));
    EXPECT_EQ(object_attr_getsym(c, S("fontname")), S("Lato"));
    ASSERT_EQ(jpatchercontroller_undo(controller_), 0);
    // One undo is enough for three boxes because the family was applied to all of them in a single
    // step.
    for (object *o : {a, b, c})
        EXPECT_EQ(object_attr_getsym(o, S("fontname")), S("Arial"));
}

// Two object boxes in the patcher's font take a size from the panel: each
// is refitted in the new font, so its text fits at every size and both get
// the same height; undo and redo give each box exactly its rectangle.
TEST_F(FontPanelTest, ASizeRefitsObjectBoxesToHoldTheTextAndUndoGivesBackTheirRectangles)
{
    struct Row {
        double size;
    };
    const Row rows[] = {{9}, {12}, {19}, {36}};
    // The height from the previous row; the sizes rise from row to row, so each box must come out
    // taller than this.
    double last = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.size);
        // Fresh boxes for each size, so each row starts in the patcher's default font and not in
        // the size of the row before.
        object *one = objectbox("print one", 10, 100), *two = objectbox("print two", 200, 70);
        ASSERT_TRUE(one && two);
        // Taken before the pick, because refitting may change the width and the height.
        const _jrect before[2] = {rect(one), rect(two)};
        target({one, two});
        const long steps_before = steps();
        pick_size(row.size);
        ASSERT_EQ(object_attr_getfloat(one, S("fontsize")), row.size);
        const _jrect after[2] = {rect(one), rect(two)};
        for (object *b : {one, two}) {
            long lines = 0;
            // A second line would mean the box was left too narrow for the larger font.
            jbox_measuretext(reinterpret_cast<_jbox *>(b), S("patching_rect"), &lines, nullptr);
            EXPECT_EQ(lines, 1) << "the text stays one line";
            EXPECT_GE(rect(b).height, text_height(b)) << "the box holds its text";
        }
        EXPECT_EQ(after[0].height, after[1].height);
        EXPECT_GT(after[0].height, last) << "a larger size, a taller box";
        last = after[0].height;
        // The patcher's own size changes nothing and makes no step.
        if (steps() == steps_before)
            continue;

        // Undo has to restore the stored rectangle exactly. Refitting in the old font could give a
        // different width from the one the box was made with.
        ASSERT_EQ(jpatchercontroller_undo(controller_), 0);
        object *boxes[2] = {one, two};
        for (int i = 0; i < 2; i++) {
            const _jrect r = rect(boxes[i]);
            EXPECT_EQ(r.x, before[i].x);
            EXPECT_EQ(r.y, before[i].y);
            EXPECT_EQ(r.width, before[i].width) << "box " << i;
            EXPECT_EQ(r.height, before[i].height) << "box " << i;
        }
        // Redo is compared with the rectangles measured right after the pick, so it too must not
        // refit to other numbers.
        ASSERT_EQ(jpatchercontroller_redo(controller_), 0);
        EXPECT_EQ(object_attr_getfloat(two, S("fontsize")), row.size);
        for (int i = 0; i < 2; i++) {
            const _jrect r = rect(boxes[i]);
            EXPECT_EQ(r.width, after[i].width) << "box " << i;
            EXPECT_EQ(r.height, after[i].height) << "box " << i;
        }
    }
}

TEST_F(FontPanelTest, AClientWindowTakesTheFontAndIsToldOfIt)
{
    t_jed *x = editor();
    object_attr_setobj(kivobj(), S("activewindow"), nullptr);
    window_class();
    auto *w = static_cast<Window *>(object_new_typed(S("nobox"), S("fonttestwindow"), 0, nullptr));
    // Set before the window becomes active, since the panel asks for the associated object at that
    // moment.
    w->assoc = &x->j_ob;
    object_attr_setobj(kivobj(), S("activewindow"), &w->ob);
    EXPECT_EQ(fontpanel_getview(panel_), &x->j_ob);
    ASSERT_EQ(targets(), (std::vector<object *>{&x->j_ob}));
    pick_size(17);
    // "fontinfochanged" applied the size to the editor itself.
    EXPECT_EQ(x->font_size, 17.0);
    // The application must stop pointing at the window before it is freed in the next line.
    object_attr_setobj(kivobj(), S("activewindow"), nullptr);
    object_free(&w->ob);
}

TEST_F(FontPanelTest, AFontPickedTwiceIsRecentOnceAndTheListKeepsTheLatest)
{
    // The recent list is shared with other tests, which also pick fonts.
    fontpanel_clearlists();
    pick_font("DejaVu Sans");
    pick_font("DejaVu Sans");
    long n = 0;
    symbol **fonts = nullptr;
    // The array belongs to the caller and is freed after each call; the symbols in it are not.
    fontpanel_getrecent(&n, &fonts);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(fonts[0], S("DejaVu Sans"));
    sysmem_freeptr(fonts);

    for (int i = 0; i < 60; i++)
        fontpanel_addrecent(S(("Font " + std::to_string(i)).c_str()));
    fontpanel_getrecent(&n, &fonts);
    ASSERT_EQ(n, FONTPANEL_RECENT_MAX);
    EXPECT_EQ(fonts[0], S("Font 59")) << "newest first";
    // Sixty names go in and the list is expected to keep fifty, from 59 down to 10. The oldest ten
    // drop out, and so does the font picked at the start.
    EXPECT_EQ(fonts[n - 1], S("Font 10"));
    sysmem_freeptr(fonts);
    fontpanel_clearlists();
}

TEST_F(FontPanelTest, AWindowThatIsNoViewNorClientLeavesTheTargetsAlone)
{
    t_jed *x = editor();
    object *a = box(12);
    target({a}, &x->j_ob);
    EXPECT_EQ(fontpanel_getview(panel_), &x->j_ob);
    window_class();
    auto *w = static_cast<Window *>(object_new_typed(S("nobox"), S("fonttestwindow"), 0, nullptr));
    w->assoc = patcher_;  // a patcher is neither a view nor a client window
    object_attr_setobj(kivobj(), S("activewindow"), &w->ob);
    // The view is dropped because the new window offers none, but the targets stay, so a pick
    // would still reach the box.
    EXPECT_EQ(fontpanel_getview(panel_), nullptr);
    EXPECT_EQ(targets(), (std::vector<object *>{a}));
    object_attr_setobj(kivobj(), S("activewindow"), nullptr);
    object_free(&w->ob);
}

TEST_F(FontPanelTest, SelectionsDuringADragWaitForItsEnd)
{
    t_jed *x = editor();
    // The panel watches the editor but has no targets, so an editor that turns up among them must
    // come from a notification.
    target({}, &x->j_ob);
    ASSERT_TRUE(targets().empty());
    object *attr = object_attr_get(&x->j_ob, S("fonttarget"));
    object_notify(&x->j_ob, S("startdrag"), nullptr);
    // The same notification is sent again outside a drag further down, where it takes effect at
    // once.
    object_notify(&x->j_ob, S("attr_modified"), attr);
    EXPECT_TRUE(targets().empty()) << "held during the drag";
    // The end of the drag makes the panel read the view's targets, without another change being
    // announced.
    object_notify(&x->j_ob, S("enddrag"), nullptr);
    EXPECT_EQ(targets(), (std::vector<object *>{&x->j_ob}));
    // Outside a drag a change of the view's targets is taken at once.
    target({}, &x->j_ob);
    object_notify(&x->j_ob, S("attr_modified"), attr);
    EXPECT_EQ(targets(), (std::vector<object *>{&x->j_ob}));
}

TEST_F(FontPanelTest, TargetsWithDifferentFontsAreMultiple)
{
    struct Case {
        double size1, size2;
        const char *font1, *font2;
        // Bit 1 stands for differing families and bit 4 for differing sizes, so a pair that
        // differs in both gives 1 + 4 = 5.
        long mask;
    } const cases[] = {
        {12, 12, "Arial", "Arial", 0},
        {12, 14, "Arial", "Arial", 4},
        {12, 12, "Arial", "Lato", 1},
        {10, 14, "Arial", "Lato", 5},
    };
    for (const Case &c : cases) {
        object *a = box(c.size1, c.font1), *b = box(c.size2, c.font2);
        // Called directly on the pair, so the panel's own targets play no part.
        EXPECT_EQ(kiv::fontpanel::mixed_mask({a, b}), c.mask) << c.size2 << " " << c.font2;
    }
}

TEST_F(FontPanelTest, ABoxDeletedWhileATargetIsSkipped)
{
    object *a = box(10), *b = box(10), *c = box(10);
    target({a, b, c});
    // The panel still lists this box when it is freed. The next pick has to step over it without
    // reading it.
    object_free(b);
    pick_size(15);
    EXPECT_EQ(object_attr_getfloat(a, S("fontsize")), 15.0);
    EXPECT_EQ(object_attr_getfloat(c, S("fontsize")), 15.0);
    // The remaining targets keep their order.
    EXPECT_EQ(targets(), (std::vector<object *>{a, c}));
}

TEST_F(FontPanelTest, AFontListFileKeepsOnlyItsNames)
{
    struct Case {
        const char *what;
        const char *text;
        std::vector<std::string> names;
    } const cases[] = {
        {"names", R"({"Arial": "", "Courier": ""})", {"Arial", "Courier"}},
        {"numbers and a dictionary among them",
         R"({"Arial": "", "n": 3, "f": 2.5, "d": {"Lato": ""}, "l": [1, 2], "Courier": ""})",
         {"Arial", "Courier"}},
        {"a list", R"(["Arial", "Courier"])", {}},
        {"broken", R"({"Arial": "", )", {}},
        {"empty", "", {}},
        {"not JSON", "\x01\x02 garbage", {}},
    };
    // In the mixed case the entries with a number, a list or a dictionary are dropped, and the
    // name inside the nested dictionary is not picked up. In the broken case even the complete
    // first entry is lost, since the text as a whole cannot be read.
    for (const Case &c : cases) {
        symbol **names = nullptr;
        const long n = fontpanel_readlist(c.text, long(std::strlen(c.text)), &names);
        std::vector<std::string> got;
        for (long i = 0; i < n; i++)
            got.push_back(names[i]->name);
        // The pointer stays null if no array was allocated, as may happen when there are no names.
        if (names)
            sysmem_freeptr(names);
        EXPECT_EQ(got, c.names) << c.what;
    }
}

TEST_F(FontPanelTest, TheListsGoToThePreferencesFolderAndComeBack)
{
    fontpanel_clearlists();
    fontpanel_addrecent(S("Lato"));
    fontpanel_addfavorite(S("DejaVu Sans Mono"));
    // Added twice on purpose: the file must hold the favourite once.
    fontpanel_addfavorite(S("DejaVu Sans Mono"));
    // Shutting down writes both lists to their files, so they can be read back only after this
    // call.
    fontpanel_shutdown();
    _dictionary *recent = kiv::fontpanel::read_list_file(kiv::fontpanel::kRecentFile);
    _dictionary *favorites = kiv::fontpanel::read_list_file(kiv::fontpanel::kFavoritesFile);
    EXPECT_EQ(dictionary_getentrycount(recent), 1);
    EXPECT_TRUE(dictionary_hasentry(recent, S("Lato")));
    EXPECT_EQ(dictionary_getentrycount(favorites), 1);
    EXPECT_TRUE(dictionary_hasentry(favorites, S("DejaVu Sans Mono")));
    // The dictionaries read from the files belong to the caller.
    object_free(recent);
    object_free(favorites);
    fontpanel_clearlists();
}

TEST_F(FontPanelTest, TheTextEditorFontPreferenceTakesOnlyFixedWidthFonts)
{
    symbol *mono = S(jfont_get_default_fixedwidth_name());
    EXPECT_EQ(fontpanel_enforce_fixedwidth(S("DejaVu Sans Mono")), S("DejaVu Sans Mono"));
    // This font is proportional, so the default fixed-width font takes its place.
    EXPECT_EQ(fontpanel_enforce_fixedwidth(S("DejaVu Sans")), mono);
    EXPECT_EQ(fontpanel_enforce_fixedwidth(S("")), mono);
    // The preference is stored on the application object and outlives the test, so it is kept to
    // be put back at the end.
    symbol *was = jed_default_fontname();
    object_attr_setsym(kivobj(), S("jed_fontname"), S("Lato"));
    // The preference itself accepts the proportional font; the check happens when the editor's
    // default font is asked for.
    EXPECT_EQ(jed_default_fontname(), mono);
    object_attr_setsym(kivobj(), S("jed_fontname"), was);
}

} // namespace

namespace {

// "Show Fonts" from the menu reaches the panel by its bound name and takes
// the front window's targets.
TEST_F(FontPanelTest, ShowFontsTakesTheFrontWindowsTargets)
{
    auto *bound = static_cast<object *>(S("#fontpanel")->thing);
    // The symbol must lead to the same single instance that fontpanel_getinstance returned in
    // SetUp.
    ASSERT_EQ(bound, panel_);
    t_jed *x = editor();
    window_class();
    auto *w = static_cast<Window *>(object_new_typed(S("nobox"), S("fonttestwindow"), 0, nullptr));
    w->assoc = &x->j_ob;
    object_attr_setobj(kivobj(), S("activewindow"), &w->ob);
    // Making the window active has already given the panel its targets. They are cleared here, so
    // the ones found below can come only from "showfontpanel".
    fontpanel_set(panel_, 0, nullptr, nullptr);
    atom id, rv;
    atom_setlong(&id, 1);
    object_method_typed(bound, S("showfontpanel"), 1, &id, &rv);
    EXPECT_EQ(fontpanel_getview(panel_), &x->j_ob);
    EXPECT_EQ(targets(), (std::vector<object *>{&x->j_ob}));
    cocoa_utils_fontpanel_show(0);
    object_attr_setobj(kivobj(), S("activewindow"), nullptr);
    object_free(&w->ob);
}

} // namespace
