// The code box headless, in the view layer's own views without a display:
// its code kept across views (the oldest first, changes taken from a view
// that closes), saving, the lock rules, the frame's layout and zoom, the
// compile icon's gesture and who hears "compile".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "box_client.h"
#include "controls/codebox.h"
#include "controls/codeboxcomponent.h"
#include "controls/codetokenisers.h"
#include "kiv.h"
#include "support/canvas_items.h"
#include "support/view_fixture.h"

namespace {

using kiv::controls::codebox_code;
using kiv::controls::codebox_component;
using kiv::controls::codebox_hascode;
using kiv::controls::codebox_views;

symbol *S(const char *s)
{
    return gensym(s);
}

// Several views of one patcher. view_ comes from the base fixture and is the oldest at the start;
// the later ones are kept in extra_ so that TearDown can free them.
class CodeBoxTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        RealViewTest::SetUp();
        codebox_initclass();
    }
    // The extra views go before the base fixture takes down what they were made on.
    void TearDown() override
    {
        for (object *v : extra_)
            object_free(v);
        RealViewTest::TearDown();
    }
    // Makes a 200 x 120 box; the layout numbers in the tests below rest on that size. The extra
    // text is added to the box's dictionary entries, so attributes and code can be present from
    // the start.
    _jbox *codebox(const std::string &extra = "")
    {
        return kivtest::box_of_class(p_, "codebox", 10, 10, 200, 120, extra);
    }
    object *another_view()
    {
        object *v = kivtest::real_view_new(p_);
        if (v)
            extra_.push_back(v);
        return v;
    }
    // The view is dropped from the fixture's own records before it is freed, or TearDown would
    // free it a second time.
    void close_view(object *v)
    {
        extra_.erase(std::remove(extra_.begin(), extra_.end(), v), extra_.end());
        if (v == view_)
            view_ = nullptr;
        object_free(v);
    }
    static std::string text(CodeBoxComponent *c)
    {
        return c && c->getEditor() ? c->getEditor()->getText().toStdString() : "<none>";
    }
    // Inserts at the end of one view's document, as typing there would. The box is not told
    // directly, so tests can check when it picks the change up.
    static void type(CodeBoxComponent *c, const std::string &s)
    {
        c->getEditor()->getDocument().insertText(c->getEditor()->getDocument().getNumCharacters(),
                                                 juce::String::fromUTF8(s.c_str()));
    }
    // The string is freed right after the call, so whatever the tests read later must be held by
    // the box itself.
    static void setcode(_jbox *b, const char *code)
    {
        _string *s = string_new(code);
        object_method(&b->b_ob, S("setcode"), s);
        object_free(s);
    }
    // Saves the box into a fresh dictionary and reports through has whether a "code" entry was
    // written at all, which an empty result alone would not show. The text is copied out before
    // the dictionary is freed.
    static std::string saved(_jbox *b, bool *has)
    {
        _dictionary *d = dictionary_new();
        object_method(&b->b_ob, S("jsave"), d);
        const char *code = nullptr;
        *has = dictionary_hasentry(d, S("code")) != 0;
        std::string out = *has && dictionary_getstring(d, S("code"), &code) == 0 && code ? code : "";
        object_free(d);
        return out;
    }
    std::vector<object *> extra_;
};

TEST_F(CodeBoxTest, ANewBoxShowsAnEmptyJavaScriptEditorInItsView)
{
    _jbox *b = codebox();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(object_attr_getsym(&b->b_ob, S("syntax")), S(".js"));
    EXPECT_EQ(object_attr_getlong(&b->b_ob, S("margin")), 4);
    CodeBoxComponent *c = codebox_component(&b->b_ob, view_);
    ASSERT_NE(c, nullptr) << "the view holds the box's component";
    EXPECT_EQ(text(c), "");
    EXPECT_NE(dynamic_cast<JSCodeTokeniser *>(c->getEditor()->getTokeniser()), nullptr);
    EXPECT_FALSE(codebox_hascode(&b->b_ob));
    // Creating the editor and its empty document must not count as a change to the box.
    EXPECT_EQ(object_attr_getlong(&b->b_ob, S("dirty")), 0);
}

TEST_F(CodeBoxTest, SetcodeReachesEveryViewAndAnEmptyStringEmptiesThem)
{
    _jbox *b = codebox();
    // The second view exists before the code is set, so this covers the update of open views, not
    // the filling of new ones.
    object *second = another_view();
    ASSERT_TRUE(b && second);
    setcode(b, "var a = 1;\n");
    EXPECT_EQ(text(codebox_component(&b->b_ob, view_)), "var a = 1;\n");
    EXPECT_EQ(text(codebox_component(&b->b_ob, second)), "var a = 1;\n");
    setcode(b, "");
    EXPECT_EQ(text(codebox_component(&b->b_ob, view_)), "");
    EXPECT_EQ(text(codebox_component(&b->b_ob, second)), "");
    EXPECT_STREQ(codebox_code(&b->b_ob), "");
    // Loading code is no edit that undo could take back to nothing.
    setcode(b, "x");
    CodeBoxComponent *c = codebox_component(&b->b_ob, view_);
    // If loading were recorded as an edit, undo in a fresh box would wipe out its code.
    EXPECT_FALSE(c->getEditor()->getDocument().getUndoManager().canUndo());
}

TEST_F(CodeBoxTest, TheCodeIsSavedOnlyWhenThereIsSome)
{
    struct Case {
        const char *extra;   // the box dictionary's entries
        const char *setcode; // then sent, unless null
        bool has;
        const char *code;
    };
    // The last row starts with "a" and is then set to nothing: the entry must disappear, not be
    // saved as an empty string.
    const Case cases[] = {
        {"", nullptr, false, ""},
        {R"("code": "post(1);")", nullptr, true, "post(1);"},
        {"", "function f() {}", true, "function f() {}"},
        {R"("code": "a")", "", false, ""},
    };
    for (const Case &k : cases) {
        _jbox *b = codebox(k.extra);
        ASSERT_NE(b, nullptr);
        if (k.setcode)
            setcode(b, k.setcode);
        bool has = false;
        EXPECT_EQ(saved(b, &has), k.code) << k.extra << " / " << (k.setcode ? k.setcode : "-");
        EXPECT_EQ(has, k.has) << k.extra << " / " << (k.setcode ? k.setcode : "-");
        // Each row's box is freed so that the next starts in a patcher without it.
        object_free(&b->b_ob);
    }
}

TEST_F(CodeBoxTest, TheTwoViewCasesKeepTheEditsOfTheViewThatCloses)
{
    // Edits in the older view, the older closed: its text is kept.
    {
        // Both views start from "base", and only the older one is edited.
        _jbox *b = codebox(R"("code": "base")");
        object *newer = another_view();
        type(codebox_component(&b->b_ob, view_), " older");
        close_view(view_);
        EXPECT_STREQ(codebox_code(&b->b_ob), "base older");
        EXPECT_EQ(codebox_views(&b->b_ob), std::vector<object *>{newer});
        // This view still shows the unedited "base". Closing it must not overwrite the kept "base
        // older" with its stale text.
        close_view(newer);
        EXPECT_STREQ(codebox_code(&b->b_ob), "base older") << "no view left: the code stays";
        object_free(&b->b_ob);
    }
    // Edits in the newer view, the newer closed: kept too.
    view_ = kivtest::real_view_new(p_);
    {
        _jbox *b = codebox(R"("code": "base")");
        object *newer = another_view();
        type(codebox_component(&b->b_ob, newer), " newer");
        close_view(newer);
        EXPECT_STREQ(codebox_code(&b->b_ob), "base newer");
        EXPECT_EQ(text(codebox_component(&b->b_ob, view_)), "base") << "views are not synchronised";
        object_free(&b->b_ob);
    }
    // Both edited: saving writes the oldest view's text.
    {
        _jbox *b = codebox(R"("code": "base")");
        object *newer = another_view();
        // The newer view is edited first and the oldest second. The views_ order checked below
        // shows that age, not the order of edits, is what ranks them.
        type(codebox_component(&b->b_ob, newer), " newer");
        type(codebox_component(&b->b_ob, view_), " oldest");
        bool has = false;
        // The two texts are not merged: " newer" is simply absent from what is saved.
        EXPECT_EQ(saved(b, &has), "base oldest");
        EXPECT_EQ(codebox_views(&b->b_ob), (std::vector<object *>{view_, newer}));
        object_free(&b->b_ob);
    }
}

TEST_F(CodeBoxTest, TheLockRulesFollowDrawermodeAndTheViewsLock)
{
    struct Case {
        long drawermode, locked;
        bool blocked;
    };
    // Insertion is blocked in one of the four combinations, a locked view with drawermode off.
    const Case cases[] = {{0, 0, false}, {0, 1, true}, {1, 1, false}, {1, 0, false}};
    for (const Case &k : cases) {
        _jbox *b = codebox(k.drawermode ? R"("drawermode": 1)" : "");
        ASSERT_NE(b, nullptr);
        // The lock is changed after the box exists, so this checks the reaction to a change. The
        // starting state is checked further down.
        object_attr_setlong(view_, S("locked"), k.locked);
        JedCodeEditorComponent *ed = codebox_component(&b->b_ob, view_)->getCodeEditor();
        EXPECT_EQ(ed->isInsertionBlocked(), k.blocked) << k.drawermode << " " << k.locked;
        // Unlocked again before the next box is made, because a box made in a locked view starts
        // out blocked and would spoil the next row.
        object_attr_setlong(view_, S("locked"), 0);
        object_free(&b->b_ob);
    }
    // Made in a locked view: blocked, whatever drawermode says, until the
    // lock changes.
    object_attr_setlong(view_, S("locked"), 1);
    _jbox *b = codebox(R"("drawermode": 1)");
    JedCodeEditorComponent *ed = codebox_component(&b->b_ob, view_)->getCodeEditor();
    EXPECT_TRUE(ed->isInsertionBlocked());
    // The lock has to really change for drawermode to be taken into account, hence off and then on
    // again. The view ends up locked as before, but the editor is now open for insertion.
    object_attr_setlong(view_, S("locked"), 0);
    object_attr_setlong(view_, S("locked"), 1);
    EXPECT_FALSE(ed->isInsertionBlocked());
}

TEST_F(CodeBoxTest, InsidebarDropsTheFrameButKeepsTheSideMargins)
{
    struct Case {
        const char *extra;
        juce::Rectangle<int> code;
    };
    // The box is 200 x 120 at zoom 1; margins 4 (default) or 10.
    const Case cases[] = {
        {"", {4, 16, 192, 88}},
        {R"("insidebar": 1)", {4, 0, 192, 120}},
        {R"("insidebar": 1, "margin": 10)", {10, 0, 180, 120}},
    };
    for (const Case &k : cases) {
        _jbox *b = codebox(k.extra);
        ASSERT_NE(b, nullptr);
        CodeBoxComponent *c = codebox_component(&b->b_ob, view_);
        ASSERT_EQ(c->getLocalBounds(), juce::Rectangle<int>(0, 0, 200, 120)) << k.extra;
        EXPECT_EQ(c->getEditor()->getAnnotationComponent().getBounds(), k.code) << k.extra;
        object_free(&b->b_ob);
    }
    // Nothing of the frame is painted inside the bar.
    _jbox *b = codebox(R"("insidebar": 1)");
    CodeBoxComponent *c = codebox_component(&b->b_ob, view_);
    // Starts fully transparent, so a sampled pixel with any alpha must have been painted by the
    // component. Every seventh pixel each way is enough to meet the frame's larger areas.
    juce::Image image(juce::Image::ARGB, 200, 120, true);
    juce::Graphics g(image);
    c->paint(g);
    for (int y = 0; y < 120; y += 7)
        for (int x = 0; x < 200; x += 7)
            ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0) << x << "," << y;
}

TEST_F(CodeBoxTest, AtZoomTwoTheTabIs33PixelsAndMarginsAndFontsDouble)
{
    _jbox *b = codebox();
    CodeBoxComponent *c = codebox_component(&b->b_ob, view_);
    ASSERT_NE(c, nullptr);
    // Taken before any zooming, as the base that both rows scale from.
    const float font1 = c->getCodeEditor()->getFont().getHeight();
    struct Case {
        double zoom;
        int tabRows; // rows of the frame colour in the middle of the tab
        juce::Rectangle<int> code;
    };
    // The code area doubles exactly, but the tab does not: its rows are 16 * zoom + 1, so 17 at
    // zoom 1 and 33, not 34, at zoom 2.
    const Case cases[] = {{1.0, 17, {4, 16, 192, 88}}, {2.0, 33, {8, 32, 384, 176}}};
    for (const Case &k : cases) {
        // The view zooms as the zoom keys do; the box hears it from its
        // box component.
        kiv::view::PatcherComponent *pc = this->pc();
        pc->ZoomTo(k.zoom, false, 0, 0);
        EXPECT_FLOAT_EQ(c->getZoom(), float(k.zoom));
        EXPECT_EQ(c->getEditor()->getAnnotationComponent().getBounds(), k.code) << k.zoom;
        EXPECT_NEAR(c->getCodeEditor()->getFont().getHeight(), font1 * k.zoom, 0.01) << k.zoom;
        juce::Image image(juce::Image::ARGB, c->getWidth(), c->getHeight(), true);
        juce::Graphics g(image);
        c->paint(g);
        // A third of the way across, column 66 at zoom 1 and 133 at zoom 2, so the same part of
        // the tab is sampled.
        const int x = c->getWidth() / 3;
        // Rows count from 0, so tabRows - 1 is the last coloured row and tabRows the first that
        // must be clear. The pair fixes the height to the pixel.
        EXPECT_EQ(image.getPixelAt(x, k.tabRows - 1).getARGB(),
                  CodeBoxComponent::kDefaultFrameColour.getARGB())
            << k.zoom;
        EXPECT_EQ(image.getPixelAt(x, k.tabRows).getAlpha(), 0) << k.zoom;
    }
}

TEST_F(CodeBoxTest, TheIconCompilesOnlyOnAPressAndReleaseInsideIt)
{
    _jbox *b = codebox();
    CodeBoxComponent *c = codebox_component(&b->b_ob, view_);
    controlstest::BoxClient client(&b->b_ob);
    EXPECT_NE(CodeBoxComponent::getCompileIcon(), nullptr) << "compile.svg is on the search path";
    const juce::Point<float> icon = c->getIconArea().getCentre();
    const juce::Point<float> outside(100, 60);
    struct Case {
        juce::Point<float> down, up;
        long compiles;
    };
    // Leaving the icon before the release cancels, and a release on the icon counts for nothing
    // unless the press began there.
    const Case cases[] = {{icon, outside, 0}, {outside, icon, 0}, {icon, icon, 1}};
    for (const Case &k : cases) {
        client.clear();
        c->moveTo(k.down);
        // The component may turn down a press, but not one on the icon.
        if (!c->press(k.down))
            EXPECT_NE(k.down, icon);
        c->release(k.up);
        EXPECT_EQ(client.count("compile"), k.compiles);
        // The pressed look must end with the release wherever that happens, including outside the
        // icon.
        EXPECT_FALSE(c->isIconPressed());
    }
    // Ctrl-Return in the code (the editor's evaluation) compiles too, and
    // a compile target hears it besides the clients.
    client.clear();
    // The client doubles as the compile target, so one list shows both messages and their order:
    // the target first, then the notification.
    codebox_setcompiletarget(&b->b_ob, client.asObject());
    c->getCodeEditor()->keyPressed(juce::KeyPress(juce::KeyPress::returnKey,
                                                  juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ(client.heard(), (std::vector<std::string>{"compile (target)", "compile"}));
    // The client ends with this test while the box lives on until teardown, so the box must not
    // keep pointing at it.
    codebox_setcompiletarget(&b->b_ob, nullptr);
}

TEST_F(CodeBoxTest, SyntaxChangesReachOnlyViewsMadeAfterwards)
{
    _jbox *b = codebox();
    // Set while the first view is open. Its editor keeps the JavaScript tokeniser, and the new
    // value takes effect when the next view builds its editor.
    object_attr_setsym(&b->b_ob, S("syntax"), S(".lua"));
    EXPECT_NE(dynamic_cast<JSCodeTokeniser *>(
                  codebox_component(&b->b_ob, view_)->getEditor()->getTokeniser()),
              nullptr);
    object *second = another_view();
    EXPECT_NE(dynamic_cast<LuaCodeTokeniser *>(
                  codebox_component(&b->b_ob, second)->getEditor()->getTokeniser()),
              nullptr);
}

TEST_F(CodeBoxTest, ErrorsReachEveryViewAndViewsMadeLater)
{
    _jbox *b = codebox(R"("code": "a\nb\nc\n")");
    _dictionary *err = dictionary_new();
    dictionary_appendlong(err, S("line"), 2);
    dictionary_appendsym(err, S("msg"), S("bad"));
    atom a;
    atom_setobj(&a, err);
    atom rv;
    object_method_typed(&b->b_ob, S("seterror"), 1, &a, &rv);
    // Freed before the second view is made, so the annotation that view shows must come from what
    // the box holds on to.
    object_free(err);
    object *second = another_view();
    for (object *v : {view_, second})
        EXPECT_EQ(codebox_component(&b->b_ob, v)->getEditor()->getAnnotationComponent()
                      .getNumAnnotations(),
                  1);
    object_method_typed(&b->b_ob, S("clearerrors"), 0, nullptr, &rv);
    // Made after the clearing: the stored error has to be gone too, or it would come back with
    // each new view.
    object *third = another_view();
    for (object *v : {view_, second, third})
        EXPECT_EQ(codebox_component(&b->b_ob, v)->getEditor()->getAnnotationComponent()
                      .getNumAnnotations(),
                  0);

    // Highlights: four numbers on the oldest view only; other counts do nothing.
    atom four[4];
    // Fills in 0, 0, 99, 0.
    for (int i = 0; i < 4; i++)
        atom_setlong(four + i, i == 2 ? 99 : 0);
    // Three numbers must be ignored. Had this call counted, the oldest view would hold two ranges
    // below instead of one.
    object_method_typed(&b->b_ob, S("highlight_range"), 3, four, &rv);
    object_method_typed(&b->b_ob, S("highlight_range"), 4, four, &rv);
    EXPECT_EQ(codebox_component(&b->b_ob, view_)->getCodeEditor()->getHighlightRanges().size(), 1u);
    EXPECT_TRUE(codebox_component(&b->b_ob, second)->getCodeEditor()->getHighlightRanges().empty());
    object_method(&b->b_ob, S("clear_highlights"));
    EXPECT_TRUE(codebox_component(&b->b_ob, view_)->getCodeEditor()->getHighlightRanges().empty());
}

TEST_F(CodeBoxTest, UnlockedClicksAreWantedOnlyInTheCodeArea)
{
    _jbox *b = codebox(); // 200 x 120, margin 4
    // Fetches the method and calls it through its exact signature, since the point is passed by
    // value as a struct.
    auto wants = [&](double x, double y) {
        method m = object_method_direct_getmethod(&b->b_ob, S("wantsunlockedinteraction"));
        return reinterpret_cast<long (*)(object *, object *, _jpoint, long)>(m)(&b->b_ob, view_,
                                                                                _jpoint{x, y}, 0);
    };
    struct Case {
        double x, y;
        long wanted;
    };
    // The code area runs from x 4 to 196 and y 16 to 104. The top edge belongs to it, as 16 is
    // wanted and 15.9 is not, but the left, right and bottom edges do not: 4, 196 and 104 are
    // refused, while 4.5 is wanted.
    const Case cases[] = {{100, 60, 1}, {100, 15.9, 0}, {100, 16, 1}, {100, 104, 0},
                          {4, 60, 0},   {4.5, 60, 1},   {196, 60, 0}};
    for (const Case &k : cases)
        EXPECT_EQ(wants(k.x, k.y), k.wanted) << k.x << "," << k.y;
    // The wheel with no movement is no wheel.
    method wheel = object_method_direct_getmethod(&b->b_ob, S("mousewheeldirect"));
    // The event is null here, so the method has to settle the zero movement before it touches the
    // event.
    EXPECT_EQ(reinterpret_cast<long (*)(object *, object *, const juce::MouseEvent *, double,
                                        double)>(wheel)(&b->b_ob, view_, nullptr, 0.0, 0.0),
              0);
}

TEST_F(CodeBoxTest, PerViewSelectionAndTheAttributesReachTheComponents)
{
    _jbox *b = codebox(R"("code": "abc")");
    object *second = another_view();
    auto cancopy = [&](object *v) {
        // Starts at -1 so that a question nobody answered differs from both 0 and 1.
        long out = -1;
        object_method(&b->b_ob, S("cancopy_forview"), v, &out);
        return out;
    };
    EXPECT_EQ(cancopy(view_), 0);
    // Selects in the second view alone; the check on view_ then shows that the box does not share
    // the selection.
    object_method(&b->b_ob, S("selectall_forview"), second);
    EXPECT_EQ(cancopy(second), 1);
    EXPECT_EQ(cancopy(view_), 0) << "a selection belongs to its view";

    // The margin lays every view out again; the frame colour follows the
    // oldest view only.
    object_attr_setlong(&b->b_ob, S("margin"), 10);
    // The left margin becomes the x of the code area, so 10 must show in both views that were
    // already open.
    for (object *v : {view_, second})
        EXPECT_EQ(codebox_component(&b->b_ob, v)->getEditor()->getAnnotationComponent().getX(), 10);
    double red[4] = {1, 0, 0, 1};
    object_attr_setdouble_array(&b->b_ob, S("bgcolor"), 4, red);
    EXPECT_EQ(codebox_component(&b->b_ob, view_)->getFrameColour(), juce::Colours::red);
    // The second view keeps its default frame colour, which is where the colour differs from the
    // margin.
    EXPECT_EQ(codebox_component(&b->b_ob, second)->getFrameColour(),
              CodeBoxComponent::kDefaultFrameColour);
}

} // namespace
