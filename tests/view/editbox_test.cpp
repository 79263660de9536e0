// Keys in a view (walking boxes and cords, nudging, deleting, typing into
// the selected box, key commands, the key delegate, the kernel's key
// objects), and typing into boxes where they stand: the edit box of a view ("begineditbox"
// and its companions), the text editor's keys (commit, new lines, the box's
// key filter), what the end of an edit tells the box or the patcher's
// editing controller (one undo step; a retyped object box keeps its cords),
// fitting the box around its text, highlight colours, a box freed while it
// is edited, and under a display real keys typed into a box.
#include <gtest/gtest.h>

#include "kiv.h"
#include "app/interface.h"
#include "box/box.h"
#include "box/jbox_io.h"
#include "box/jnewobj.h"
#include "box/jpatchline.h"
#include "box/textfield.h"
#include "data/binbuf.h"
#include "data/jsonreader.h"
#include "files/prefkeys.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/attr.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/msgdebug.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatchercontroller.h"
#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"
#include "view/textfield.h"
#include "view/autocompletion.h"
#include "window/keycodes.h"
#include "window/clue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace kiv::view;

// gensym gives one symbol per spelling, so the tests compare class names by pointer, as in
// object_classname(o) == S(cls), without comparing characters.
symbol *S(const char *s)
{
    return gensym(s);
}

/* ------------------------------------------------- the test box class */

// "kivtesteditbox": a box with a text field that records what the editing
// tells it; its "keyfilter" swallows 'x' and turns 'a' into 'b'.
struct EditBox {
    // Kept as the first member: the same pointer is used as an EditBox, a _jbox and a plain object
    // through reinterpret casts, so a field put before it would shift what the box functions read.
    _jbox box;
};

// Null until register_editbox() has run and then kept for the whole process; editbox_new allocates
// from it, so no box of the class can be made earlier.
kivclass *s_editbox = nullptr;
// Shared by all boxes of the class and by all tests: SetUp empties it, and a test empties it again
// just before the step whose calls it wants to count. The rows carry no box, so two boxes' calls
// can't be told apart.
std::vector<std::string> s_heard;
// A copy, because the pointer from textfield_get_inserted() is null again once the change has been
// reported; a test that looked afterwards would find nothing.
std::string s_inserted; // textfield_get_inserted() at the last "settext"

// The order matters: the object is allocated from the class, jbox_new sets up the box part with a
// text field, and jbox_ready comes last, when the box is complete. A failed allocation answers
// null before the box part is touched.
void *editbox_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<EditBox *>(object_alloc(s_editbox));
    if (!x)
        return nullptr;
    jbox_new(&x->box, JBOX_TEXTFIELD, argc, argv);
    jbox_ready(&x->box);
    return x;
}

void editbox_free(EditBox *x)
{
    jbox_free(&x->box);
}

// Hands the text to jbox_settext before logging it, so the class keeps the usual handling of its
// text and only adds a record. Null is logged as an empty text: the row is then "settext " with
// its trailing blank.
void editbox_settext(EditBox *x, const char *text)
{
    jbox_settext(&x->box, text);
    const char *ins = textfield_get_inserted();
    s_inserted = ins ? ins : "";
    s_heard.push_back(std::string("settext ") + (text ? text : ""));
}

void editbox_enter(EditBox *)
{
    s_heard.push_back("enter");
}

void editbox_entertext(EditBox *)
{
    s_heard.push_back("entertext");
}

void editbox_textchangedfrommenu(EditBox *)
{
    s_heard.push_back("textchangedfrommenu");
}

// The answer says whether the key goes on (1) or is swallowed (0), and the character can be
// changed in place through the pointer. Every text sent through type() to this class passes here,
// so "a growing text" arrives as "b growing tet": a test that compares text has to choose its
// letters with that in mind.
long editbox_keyfilter(EditBox *, object *, long *, long *, long *character)
{
    if (*character == 'x')
        return 0;
    if (*character == 'a')
        *character = 'b';
    return 1;
}

// Called by SetUp for each test, so the guard keeps the class from being registered twice.
// s_editbox is set only at the end, once the class has its methods and is registered in the "box"
// name space.
void register_editbox()
{
    if (s_editbox)
        return;
    kivclass *c = class_new("kivtesteditbox", kiv::as_method(editbox_new),
                            kiv::as_method(editbox_free), sizeof(EditBox), nullptr, A_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_CLASS_TEXTBOX);
    class_addmethod(c, kiv::as_method(editbox_settext), "settext", A_CANT, 0);
    class_addmethod(c, kiv::as_method(editbox_enter), "enter", A_CANT, 0);
    class_addmethod(c, kiv::as_method(editbox_entertext), "entertext", A_CANT, 0);
    class_addmethod(c, kiv::as_method(editbox_textchangedfrommenu), "textchangedfrommenu",
                    A_CANT, 0);
    class_addmethod(c, kiv::as_method(editbox_keyfilter), "keyfilter", A_CANT, 0);
    class_register(S("box"), c);
    s_editbox = c;
}

// A key as the windowing library makes it for a typed character.
juce::KeyPress typed(juce::juce_wchar c, juce::ModifierKeys m = {})
{
    // The character serves as key code and as typed text alike. The modifiers don't change it: a
    // shifted letter has to be given as a capital together with Shift, as in typed('K', kShift).
    return juce::KeyPress(int(c), m, c);
}

// These keys carry a text character beside their key code, as a real Return or Tab does, so code
// that looks at either of the two recognises them.
const juce::KeyPress kReturn(juce::KeyPress::returnKey, {}, '\r');
const juce::KeyPress kShiftReturn(juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier,
                                  '\r');
const juce::KeyPress kTab(juce::KeyPress::tabKey, {}, '\t');

// "kivtestkeydelegate": a view's key delegate logging what it hears; it
// uses the key 'u' only.
struct Delegate {
    // Writes one row per key, "key code modifiers character", and adds " no view" if the view
    // argument was null, so a comparison with a full row also proves that the view was passed. The
    // answer is nonzero for 'u' alone, which lets a test see the difference between a key the
    // delegate used and one it only heard.
    static long key(object *, object *view, long code, long mods, long ch)
    {
        log().push_back("key " + std::to_string(code) + " " + std::to_string(mods) + " " +
                        std::to_string(ch) + (view ? "" : " no view"));
        return ch == 'u';
    }
    // Logs the character only, and claims every release as used.
    static long keyup(object *, object *, long, long, long ch)
    {
        log().push_back("keyup " + std::to_string(ch));
        return 1;
    }
    // A function's own static, made at the first call, so the list exists whichever of the methods
    // runs first.
    static std::vector<std::string> &log()
    {
        static std::vector<std::string> l;
        return l;
    }
    // Makes the class at the first call and a new object at each call, with the log emptied. The
    // caller owns the object and has to take it off the view's "keydelegate" before freeing it, or
    // the view would keep a pointer to a freed object.
    static object *make()
    {
        static kivclass *c = [] {
            kivclass *k = class_new("kivtestkeydelegate",
                                    kiv::as_method(+[](symbol *, long, atom *) -> void * {
                                        // The plus sign turns the lambda into a plain function
                                        // pointer, which allows no captures; so it can't hold on
                                        // to the class being built and finds it by name when an
                                        // object is made.
                                        return object_alloc(class_findbyname(
                                            gensym("nobox"), gensym("kivtestkeydelegate")));
                                    }),
                                    nullptr, sizeof(object), nullptr, A_GIMME, 0);
            class_addmethod(k, kiv::as_method(key), "key", A_CANT, 0);
            class_addmethod(k, kiv::as_method(keyup), "keyup", A_CANT, 0);
            class_register(gensym("nobox"), k);
            return k;
        }();
        (void)c;
        log().clear();
        return static_cast<object *>(object_new(gensym("nobox"), gensym("kivtestkeydelegate")));
    }
};

/* -------------------------------------------------------- the fixture */

class EditBoxTest : public ::testing::Test {
protected:
    // The classes come first, since the patcher, its controller and the view are made from them,
    // in that order: the controller is asked of the patcher, and the view is given the patcher as
    // an argument. A failed ASSERT ends the set-up there, and gtest then skips the test's body.
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        jnewobj_initclass();
        ASSERT_EQ(jpatchline_initclass(), 0);
        kivtest::register_patcher_test_classes();
        register_editbox();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        // These four settings are global to the process and tests change them freely, as with
        // g_kiv_autofixwidth; TearDown puts the saved values back so that the next test starts
        // from the same state.
        savedFade_ = PatcherComponent::s_boxfadetime;
        PatcherComponent::s_boxfadetime = 0;
        savedFix_ = g_kiv_autofixwidth;
        savedMechanics_ = g_kiv_patchingmechanics;
        savedAutoedit_ = g_kiv_autoboxedit_patching;
        s_heard.clear();
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        c_ = jpatcher_getcontroller(p_);
        ASSERT_NE(c_, nullptr);
        view_ = make_view(p_);
        ASSERT_NE(view_, nullptr);
    }

    // Freeing the patcher takes its views, boxes and controller along, so nothing else is freed
    // here. A test that frees the patcher itself must set p_ to null, or it would be freed twice.
    // The queue is pumped afterwards so that work posted during the freeing runs before the
    // settings go back.
    void TearDown() override
    {
        if (p_)
            object_free(&p_->p_ob);
        guitest::pump_pending();
        PatcherComponent::s_boxfadetime = savedFade_;
        g_kiv_autofixwidth = savedFix_;
        g_kiv_patchingmechanics = savedMechanics_;
        g_kiv_autoboxedit_patching = savedAutoedit_;
    }

    // Makes a view on the patcher, unlocked and of a fixed size. There is no window to size it in
    // most tests, and the size matters: the tests of the box's fit need a visible canvas more than
    // 900 units wide. Answers null if the view couldn't be made.
    static object *make_view(_jpatcher *p)
    {
        atom a[2];
        atom_setobj(a, p);
        atom_setsym(a + 1, S(""));
        auto *v = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
        if (v) {
            object_attr_setlong(v, S("locked"), 0);
            if (auto *pc = component_of(reinterpret_cast<_patcherview *>(v)))
                pc->setSize(1200, 800);
        }
        return v;
    }

    // Without an argument this is the fixture's own view; tests with a second view pass that one.
    // It is asked anew at each use, as a test may replace view_.
    PatcherComponent *pc(object *view = nullptr) const
    {
        return component_of(reinterpret_cast<_patcherview *>(view ? view : view_));
    }

    // Null when the view has no component for the box, since a dynamic_cast of null gives null;
    // editor() relies on that.
    BoxComponent *component(object *box, object *view = nullptr) const
    {
        return dynamic_cast<BoxComponent *>(pc(view)->boxComponentFromBox(box));
    }

    // Null when the box has no component in the view or isn't being edited, which is how the tests
    // see that an edit has ended. Ask for it again after any step that may end the edit instead of
    // keeping the pointer, because the editor goes with the edit.
    TextfieldTextEditor *editor(object *box) const
    {
        BoxComponent *c = component(box);
        return c && c->getTextfieldComponent() ? c->getTextfieldComponent()->getEditor() : nullptr;
    }

    // A box of the class from a box dictionary's JSON entries.
    object *make(const char *cls, const std::string &entries)
    {
        _jbox *b = kivtest::box_from_json(p_, cls, entries);
        // Lets what the new box posted to the message loop run before the caller asks for its
        // component or begins an edit.
        guitest::pump_pending();
        return b ? &b->b_ob : nullptr;
    }

    // The extra entries are appended to the JSON as they are, so they must begin with a comma, as
    // in , "textcolor": [0.9, 0.9, 0.9, 1.0]. The box starts with the text "abc", and this is why
    // the tests put the caret at 3 to type after it.
    object *edit_box(const std::string &extra = "")
    {
        object *b = make("kivtesteditbox",
                         R"("patching_rect": [40, 40, 80, 22], "text": "abc")" + extra);
        // Without this attribute an unlocked view refuses to edit the field, and editor() would
        // stay null in nearly every test here.
        if (b)
            object_attr_setlong(jbox_get_textfield(b), S("editwhenunlocked"), 1);
        return b;
    }

    // Older message text evaluated into the patcher.
    void paste(const std::string &text)
    {
        // binbuf_text takes the address of a char pointer, hence the writable copy and the
        // variable t. The binbuf belongs to this function and is freed once the patcher has been
        // filled from it.
        binbuf *b = binbuf_new();
        std::string copy = text;
        char *t = copy.data();
        ASSERT_EQ(binbuf_text(b, &t, long(copy.size())), 0);
        jpatcher_pastefrombinbuf(p_, b, 0);
        object_free(b);
        guitest::pump_pending();
    }

    // The first box whose object is of the class.
    object *box_of_class(const char *cls) const
    {
        // Compares the class of the object inside the box, not the text or the box's own class,
        // and passes over boxes without an object. After a box was retyped this is the way to find
        // the new one, as the old pointer is dead.
        for (object *b = jpatcher_get_firstobject(&p_->p_ob); b; b = jbox_get_nextobject(b)) {
            object *o = jbox_getobject(reinterpret_cast<_jbox *>(b));
            if (o && object_classname(o) == S(cls))
                return b;
        }
        return nullptr;
    }

    static std::string text_of(object *box)
    {
        // Reads the text held by the box's field, not the editor's, so it shows what the box
        // itself has been given. It copies the text at once, as the pointer belongs to the field.
        const char *t = static_cast<const char *>(
            object_method(jbox_get_textfield(box), S("getptr")));
        return t ? t : "";
    }

    // Sends each character to the editor as a key press, so the box's "keyfilter" sees it. The box
    // must be in an edit already: there is no check for a null editor. The editor is looked up for
    // each character, and the queue is pumped once after the last. Takes plain ASCII, as each char
    // is made into a character by itself.
    void type(object *box, const std::string &text)
    {
        for (char ch : text)
            editor(box)->keyPressed(typed(juce::juce_wchar(ch)));
        guitest::pump_pending();
    }

    // Counts rows equal to the whole text, so "enter" doesn't count the rows that read
    // "entertext". The tests use the count to prove that something was told once and not twice.
    long heard(const std::string &row) const
    {
        return long(std::count(s_heard.begin(), s_heard.end(), row));
    }

    // The fixture owns the patcher; the controller and the view belong to it and go with it. A
    // test that frees the view early sets view_ to null, as pc() without an argument goes through
    // it.
    _jpatcher *p_ = nullptr;
    _jpatchercontroller *c_ = nullptr;
    object *view_ = nullptr;
    int savedFade_ = 0;
    char savedFix_ = 0, savedMechanics_ = 0, savedAutoedit_ = 0;
};

/* ------------------------------------------------ the view messages */

TEST_F(EditBoxTest, RetypingAnObjectBoxKeepsItsCordsAndIsOneUndoStep)
{
    // The connect lines number the boxes from the last one made, starting at 0: here print is 0,
    // the + box 1 and the t box 2. So "connect 2 0 1 0" leads from the t box's first outlet to the
    // + box's first inlet, "connect 2 1 1 1" from its second to the second inlet, and "connect 1 0
    // 0 0" from + to print.
    paste("#P newex 10 10 40 196617 t 1 2;\r"
          "#P newex 10 60 40 196617 + 1;\r"
          "#P newex 10 110 40 196617 print;\r"
          "#P connect 2 0 1 0;\r"
          "#P connect 2 1 1 1;\r"
          "#P connect 1 0 0 0;\r");
    object *plus = box_of_class("+");
    ASSERT_NE(plus, nullptr);
    ASSERT_EQ(jpatcher_getlinecount(p_), 3);
    // What the undo list offers before the edit. The same name has to be on top again after one
    // undo, which proves that the whole retyping was a single step, whether or not the paste left
    // a step of its own.
    const bool could = jpatchercontroller_canundo(c_) != 0;
    const std::string before = could ? jpatchercontroller_topundoname(c_) : "";

    object_method_obj(view_, S("begineditbox"), plus, nullptr);
    ASSERT_NE(editor(plus), nullptr);
    EXPECT_EQ(pc()->getEditBox(), plus);
    atom editbox{};
    long ac = 1;
    atom *av = &editbox;
    object_attr_getvalueof(view_, S("editbox"), &ac, &av);
    EXPECT_EQ(atom_getobj(av), plus) << "the view's \"editbox\"";
    // Select all and type over it, as a user would.
    editor(plus)->selectAll();
    type(plus, "* 3");
    EXPECT_EQ(text_of(plus), "* 3") << "the box has the text at once";
    // Return ends the edit, and the box is made anew for its new text. The pointer plus must not
    // be used from here on; the lookups below go by class.
    editor(plus)->keyPressed(kReturn);
    guitest::pump_pending();

    // Looked up by class, since a new box stands where the old one was. That the + box can no
    // longer be found shows it was replaced and not joined by a second one.
    object *times = box_of_class("*");
    ASSERT_NE(times, nullptr) << "the box re-made its object";
    EXPECT_EQ(box_of_class("+"), nullptr);
    EXPECT_EQ(jpatcher_getlinecount(p_), 3) << "both inlets and the outlet keep their cords";
    EXPECT_EQ(pc()->getEditBox(), nullptr);
    EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{times}) << "Return selects it";
    ASSERT_TRUE(jpatchercontroller_canundo(c_));
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), jpatchercontroller_localizedname(S("typing")));

    // The undo re-makes the object once more, so the cords are counted again: they have to survive
    // the way back as well.
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    guitest::pump_pending();
    EXPECT_NE(box_of_class("+"), nullptr) << "one undo brings the old object back";
    EXPECT_EQ(box_of_class("*"), nullptr);
    EXPECT_EQ(jpatcher_getlinecount(p_), 3);
    EXPECT_EQ(could ? std::string(jpatchercontroller_topundoname(c_)) : std::string(),
              before);
}

// Duplicate while typing into an object box: the edit ends and the box is
// duplicated. Ending it re-made the box for its new text, and the box that
// was selected for duplicating was the one just freed: nothing was
// duplicated.
TEST_F(EditBoxTest, DuplicatingWhileRetypingABoxDuplicatesTheRetypedBox)
{
    paste("#P newex 10 60 40 196617 + 1;\r");
    object *plus = box_of_class("+");
    ASSERT_NE(plus, nullptr);
    object_method_obj(view_, S("begineditbox"), plus, nullptr);
    ASSERT_NE(editor(plus), nullptr);
    editor(plus)->selectAll();
    type(plus, "* 3");

    // The edit is still open when the message arrives, so "dup" itself has to end it first and
    // then work on the box that came out of it.
    atom id, rv;
    atom_setlong(&id, 1);
    object_method_typed(view_, S("dup"), 1, &id, &rv);
    guitest::pump_pending();

    EXPECT_EQ(pc()->getEditBox(), nullptr);
    // Collects each box whose object is a "*", as box_of_class would stop at the first and
    // couldn't show that there are two.
    std::vector<object *> times;
    for (object *b = jpatcher_get_firstobject(&p_->p_ob); b; b = jbox_get_nextobject(b))
        if (object *o = jbox_getobject(reinterpret_cast<_jbox *>(b));
            o && object_classname(o) == S("*"))
            times.push_back(b);
    ASSERT_EQ(times.size(), 2u) << "the retyped box and its copy";
    EXPECT_EQ(box_of_class("+"), nullptr);
    ASSERT_EQ(pc()->getSelectedBoxes().size(), 1u);
    object *copy = pc()->getSelectedBoxes().front();
    // The order of the list doesn't tell which box is the copy; the selection does, since
    // duplicating leaves the copy selected. The other one must be the box that was retyped.
    object *retyped = copy == times[0] ? times[1] : times[0];
    _jrect was{}, made{};
    jbox_get_patching_rect(retyped, &was);
    jbox_get_patching_rect(copy, &made);
    EXPECT_EQ(was.x, 10);
    EXPECT_EQ(was.y, 60) << "the retyped box stays where it was";
    EXPECT_GT(made.x, was.x) << "the copy, selected, lies beside it";
}

TEST_F(EditBoxTest, ThePatchersSelectboxOpensTheBoxWithAllItsTextSelected)
{
    object *b = edit_box();
    ASSERT_NE(b, nullptr);
    // "selectbox" is sent to the patcher, not to the view, and names the box by its id symbol. The
    // view has to hear of it from the patcher and open the edit.
    atom a;
    atom_setsym(&a, jbox_get_id(b));
    object_method_typed(&p_->p_ob, S("selectbox"), 1, &a, nullptr);
    guitest::pump_pending();
    TextfieldTextEditor *e = editor(b);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getHighlightedText(), juce::String("abc"));
}

TEST_F(EditBoxTest, EditBoxMessagesCountCharactersAndIgnoreShortForms)
{
    object *b = edit_box();
    ASSERT_NE(b, nullptr);
    atom rv{};
    // Asked before any edit begins. The answer comes back through rv, which the end of this test
    // uses again for the case with an edit open.
    object_method_typed(view_, S("endeditbox"), 0, nullptr, &rv);
    EXPECT_EQ(atom_getobj(&rv), nullptr) << "nothing edited answers null";

    // The two numbers are a start and a length, in characters. {4, 1} on "abcdef" gives "e", and
    // {1, 2} on "aébcdef" gives "éb". Any negative length reaches to the end: {5, -7} gives "f". A
    // start beyond the text, as 9, selects nothing, and a single number is ignored.
    struct Case {
        const char *text;
        std::vector<long> args; // of "seteditboxhighlightedregion"
        const char *highlighted;
    } cases[] = {
        {"abcdef", {3, -1}, "def"},
        {"aébcdef", {3, -1}, "cdef"}, // é is one character (two bytes)
        {"aébcdef", {1, 2}, "éb"},
        {"abcdef", {9, 2}, ""},
        {"abcdef", {4, 1}, "e"},
        {"abcdef", {5, -7}, "f"},
        {"abcdef", {2}, ""}, // one atom: nothing changes
    };
    for (const Case &k : cases) {
        atom a[2];
        atom_setobj(a, b);
        atom_setsym(a + 1, S(k.text));
        // "insertboxtext" opens the edit if there is none and puts the text in place of the old
        // one. That is why the rows can share one box: each finds just its own text in the editor.
        object_method_typed(view_, S("insertboxtext"), 2, a, nullptr);
        TextfieldTextEditor *e = editor(b);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->getText(), juce::String::fromUTF8(k.text));
        EXPECT_EQ(e->getCaretPosition(), e->getTotalNumChars()) << "the caret after the text";
        // Clears the selection first, so an empty result means the message selected nothing, not
        // that a selection from before was missed.
        e->setHighlightedRegion({});
        std::vector<atom> av(k.args.size());
        for (size_t i = 0; i < k.args.size(); i++)
            atom_setlong(&av[i], k.args[i]);
        object_method_typed(view_, S("seteditboxhighlightedregion"), long(av.size()), av.data(),
                            nullptr);
        EXPECT_EQ(e->getHighlightedText(), juce::String::fromUTF8(k.highlighted)) << k.text;
    }
    atom with[2];
    atom_setobj(with, b);
    atom_setsym(with + 1, S("aébcdef"));
    object_method_typed(view_, S("insertboxtext"), 2, with, nullptr);
    atom pos;
    // In "aébcdef" the third character position lies between b and c. Counted in bytes, 3 would
    // lie between é and b, as é takes two, and the caret would come out at 2.
    atom_setlong(&pos, 3);
    object_method_typed(view_, S("seteditboxcaretposition"), 1, &pos, nullptr);
    EXPECT_EQ(editor(b)->getCaretPosition(), 3);

    object_method_typed(view_, S("endeditbox"), 0, nullptr, &rv);
    EXPECT_EQ(atom_getobj(&rv), b) << "the box whose edit ended";
    EXPECT_EQ(editor(b), nullptr);
}

// The numbers are an offset and not a canvas position, so the sign turns round: an offset of (100,
// 50) puts the canvas point (-100, -50) at the top left, and (-30, 20) puts (30, -20) there.
TEST_F(EditBoxTest, UpdateOffsetPutsTheCanvasPointAtTheTopLeft)
{
    struct Case {
        double x, y;
    } cases[] = {{100, 50}, {-30, 20}};
    for (const Case &k : cases) {
        // A direct message taking two doubles.
        using Fn = void *(*)(object *, double, double);
        // The method takes its doubles directly, so it is fetched as a function and called through
        // its exact type. Through the untyped object_method the numbers wouldn't be passed as
        // doubles. The cast has to match the method's real signature.
        reinterpret_cast<Fn>(object_method_direct_getmethod(view_, S("updateoffset")))(view_, k.x,
                                                                                       k.y);
        _jrect visible{};
        object_method(view_, S("getvisiblecanvasrect"), &visible);
        EXPECT_NEAR(visible.x, -k.x, 1) << k.x;
        EXPECT_NEAR(visible.y, -k.y, 1) << k.y;
    }
}

/* ------------------------------------------------------- editor keys */

TEST_F(EditBoxTest, ReturnAndTabCommitOrTypeByTheFieldsWishes)
{
    // Shift turns "wantsreturn" round: Return ends the edit unless the field wants it, while
    // Shift+Return types a new line unless the field wants Return. Tab ends the edit unless
    // "wantstab" is set. The locked rows follow the same rules as the unlocked ones.
    struct Case {
        const char *what;
        juce::KeyPress key;
        bool wantsreturn, wantstab, locked;
        bool ends;
        const char *text; // the text after the key, when it does not end
    } cases[] = {
        {"Return", kReturn, false, false, false, true, ""},
        {"Return wanted", kReturn, true, false, false, false, "abc\n"},
        {"Shift+Return", kShiftReturn, false, false, false, false, "abc\n"},
        {"Shift+Return wanted", kShiftReturn, true, false, false, true, ""},
        {"Tab", kTab, false, false, false, true, ""},
        {"Tab wanted", kTab, false, true, false, false, "abc\t"},
        {"Return locked", kReturn, false, false, true, true, ""},
        {"Tab wanted locked", kTab, true, true, true, false, "abc\t"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        object *b = edit_box();
        ASSERT_NE(b, nullptr);
        object *tf = jbox_get_textfield(b);
        object_attr_setlong(tf, S("wantsreturn"), k.wantsreturn);
        object_attr_setlong(tf, S("wantstab"), k.wantstab);
        object_attr_setlong(view_, S("locked"), k.locked);
        // The edit begins only after the field's wishes and the lock are set: locking a view ends
        // an edit that is open, so the other order would leave no editor for the locked rows.
        pc()->beginEditBox(b, nullptr);
        TextfieldTextEditor *e = editor(b);
        ASSERT_NE(e, nullptr);
        // The caret is put behind "abc", so that a key that types gives "abc\n" or "abc\t",
        // whatever beginEditBox selects or wherever it leaves the caret.
        e->setCaretPosition(3);
        s_heard.clear();
        e->keyPressed(k.key);
        guitest::pump_pending();
        // The editor is looked up again rather than taken from e, which points to nothing once the
        // key has ended the edit.
        EXPECT_EQ(editor(b) == nullptr, k.ends);
        if (!k.ends)
            EXPECT_EQ(editor(b)->getText(), juce::String(k.text));
        else
            EXPECT_EQ(heard("entertext"), 1) << "nothing typed: \"entertext\"";
        // Closes the edit for the rows where the key only typed. For the others no edit is open
        // any more and the call does nothing that matters. The view is then unlocked and the box
        // freed, so each row begins alike.
        pc()->endEditBox();
        object_attr_setlong(view_, S("locked"), 0);
        object_free(b);
    }
}

TEST_F(EditBoxTest, ShiftReturnInANewObjectBoxEndsTheEditAndPassesShiftNOn)
{
    // This setting is what makes the difference here. With "wantsreturn" off, Shift+Return would
    // otherwise type a new line, as the table of the test above has it. TearDown restores the
    // setting.
    g_kiv_patchingmechanics = 1;
    object *b = make("newobj", R"("patching_rect": [40, 40, 60, 22], "text": "print")");
    ASSERT_NE(b, nullptr);
    object_attr_setlong(jbox_get_textfield(b), S("wantsreturn"), 0);
    // The keys the view gets after the edit: a key delegate records them.
    object *delegate = Delegate::make();
    ASSERT_NE(delegate, nullptr);
    object_attr_setobj(view_, S("keydelegate"), delegate);
    pc()->beginEditBox(b, nullptr);
    ASSERT_NE(editor(b), nullptr);
    // Two things follow from this one key: the edit ends, and the view is given a Shift+N as if it
    // had been pressed on the canvas. The delegate was set before the edit began so that it can
    // catch it.
    editor(b)->keyPressed(kShiftReturn);
    guitest::pump_pending();
    EXPECT_EQ(editor(b), nullptr) << "Shift+Return ends a new object box's edit";
    // Shift+N reached the view's key handling; no key command takes it, so
    // the delegate hears it.
    ASSERT_FALSE(Delegate::log().empty());
    // The row reads: the key code for N in Kiv's own numbering, modifiers 2 for Shift alone, and
    // the capital letter as the character. Only the last row is compared.
    EXPECT_EQ(Delegate::log().back(),
              "key " + std::to_string(kiv_keycode_from_juce_keycode('N')) + " 2 " +
                  std::to_string('N'));
    // Taken off the view before it is freed, so the view isn't left with a pointer to a freed
    // object when the fixture closes it.
    object_attr_setobj(view_, S("keydelegate"), nullptr);
    object_free(delegate);
}

TEST_F(EditBoxTest, TheKeyFilterDecidesWhatTheEditorSees)
{
    object *b = edit_box();
    ASSERT_NE(b, nullptr);
    pc()->beginEditBox(b, nullptr);
    TextfieldTextEditor *e = editor(b);
    ASSERT_NE(e, nullptr);
    e->setCaretPosition(3);
    s_heard.clear();
    // The filter answers 0 for 'x', so the editor's text stays as it was and the box isn't even
    // told of a change: no "settext" row appears.
    e->keyPressed(typed('x'));
    guitest::pump_pending();
    EXPECT_EQ(e->getText(), "abc") << "a swallowed key is never typed";
    EXPECT_TRUE(s_heard.empty());
    // A swallowed Return does not end the edit either.
    e->keyPressed(typed('a'));
    // The caret was set to 3, behind "abc", so the b made from the typed a comes last and gives
    // "abcb". s_inserted holds the character as the filter left it and not the key that was
    // pressed.
    guitest::pump_pending();
    EXPECT_EQ(e->getText(), "abcb") << "the filter turned a into b";
    EXPECT_EQ(s_inserted, "b") << "the text just typed, seen by \"settext\"";
    EXPECT_EQ(textfield_get_inserted(), nullptr) << "only while the change is reported";
}

TEST_F(EditBoxTest, TheEndOfAnEditGoesToTheBoxOrTheController)
{
    // Whether anything was typed decides the way out, and the lock doesn't. With nothing typed the
    // box hears "entertext" and the undo list stays as it is; with a change the controller records
    // a "typing" step and the box hears "enter" once.
    struct Case {
        const char *what;
        bool typing, locked;
        const char *heard; // what the box heard last
        bool recorded;     // a "typing" step on the controller
    } cases[] = {
        {"nothing typed", false, false, "entertext", false},
        {"typed, unlocked", true, false, nullptr, true},
        {"nothing typed, locked", false, true, "entertext", false},
        {"typed, locked", true, true, nullptr, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        object *b = edit_box();
        ASSERT_NE(b, nullptr);
        object_attr_setlong(view_, S("locked"), k.locked);
        const long undoable = jpatchercontroller_canundo(c_);
        const std::string top = undoable ? jpatchercontroller_topundoname(c_) : "";
        pc()->beginEditBox(b, nullptr);
        ASSERT_NE(editor(b), nullptr);
        if (k.typing) {
            editor(b)->setCaretPosition(3);
            type(b, "d");
        }
        // Typing has already logged "settext" rows. The log is emptied here so that only the calls
        // made by ending the edit are counted.
        s_heard.clear();
        pc()->endEditBox();
        EXPECT_EQ(heard("entertext"), k.heard ? 1 : 0);
        EXPECT_EQ(heard("enter"), k.recorded ? 1 : 0) << "once, from the controller";
        if (k.recorded) {
            EXPECT_STREQ(jpatchercontroller_topundoname(c_),
                         jpatchercontroller_localizedname(S("typing")));
            EXPECT_EQ(text_of(b), "abcd");
            // Undoing gives back "abc", so nothing was recorded but the one typing step of this
            // row: "abcd" goes back in one go.
            ASSERT_EQ(jpatchercontroller_undo(c_), 0);
            EXPECT_EQ(text_of(b), "abc") << "one undo takes the typing back";
        } else {
            EXPECT_EQ(jpatchercontroller_canundo(c_), undoable);
        }
        object_attr_setlong(view_, S("locked"), 0);
        object_free(b);
    }
}

// The box is made without edit_box(), which would set "editwhenunlocked". beginEdit is called on
// the component itself because its answer tells whether an edit began: false and no editor while
// the view is unlocked, true once it is locked.
TEST_F(EditBoxTest, AFieldNotEditableUnlockedGetsNoEditor)
{
    object *b = make("kivtesteditbox", R"("patching_rect": [40, 40, 80, 22], "text": "abc")");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(object_attr_getlong(jbox_get_textfield(b), S("editwhenunlocked")), 0);
    EXPECT_FALSE(component(b)->beginEdit(nullptr));
    EXPECT_EQ(editor(b), nullptr);
    object_attr_setlong(view_, S("locked"), 1);
    EXPECT_TRUE(component(b)->beginEdit(nullptr)) << "a locked view edits it";
    EXPECT_NE(editor(b), nullptr);
    s_heard.clear();
    type(b, "d");
    pc()->endEditBox();
    EXPECT_EQ(heard("enter"), 1) << "not through the controller: the box's own \"enter\"";
}

/* ------------------------------------------------------ the box's fit */

TEST_F(EditBoxTest, TypingGrowsTheBoxUpToTheCapOrTheVisibleEdge)
{
    // The global switch and the field's own "autofixwidth" are both turned on here, so that the
    // width follows the text. TearDown restores the global one.
    g_kiv_autofixwidth = 1;
    _jrect visible{};
    object_method(view_, S("getvisiblecanvasrect"), &visible);
    ASSERT_GT(visible.width, 900) << "the fixture's view is wide";
    const double edge = visible.x + visible.width;
    // The cap is 600 units where there is room. Near the right edge the visible part of the canvas
    // is what limits it: a box 200 units from the edge may grow to about 195.
    struct Case {
        double x;
        double cap;
    } cases[] = {{visible.x + 10, 600}, {edge - 200, 195}};
    for (const Case &k : cases) {
        char rect[96];
        std::snprintf(rect, sizeof rect, R"(, "patching_rect": [%g, 40, 40, 22])", k.x);
        object *b = make("kivtesteditbox", std::string(R"("text": "")") + rect);
        ASSERT_NE(b, nullptr);
        object *tf = jbox_get_textfield(b);
        object_attr_setlong(tf, S("editwhenunlocked"), 1);
        object_attr_setlong(tf, S("autofixwidth"), 1);
        object_attr_setlong(tf, S("wordwrap"), 1);
        pc()->beginEditBox(b, nullptr);
        ASSERT_NE(editor(b), nullptr);
        _jrect r0{};
        jbox_get_rect_for_view(b, view_, &r0);
        // A short text, to see growth below the cap. The key filter drops its x and changes its a,
        // which doesn't matter as only the width is looked at.
        type(b, "a growing text");
        _jrect r1{};
        jbox_get_rect_for_view(b, view_, &r1);
        EXPECT_GT(r1.width, r0.width) << "the box grows with its text";
        // A first word far wider than either cap, then a second one to break before. The letter w
        // passes the key filter unchanged, so all of them arrive.
        type(b, std::string(160, 'w') + " " + std::string(40, 'w'));
        _jrect r2{};
        jbox_get_rect_for_view(b, view_, &r2);
        // The two bounds leave some play for the margins and the font. For the cap of 600 the
        // width must lie above 540 and at most at 603; for 195, above 135 and at most at 198.
        EXPECT_LE(r2.width, k.cap + 3) << "at x " << k.x;
        EXPECT_GT(r2.width, k.cap - 60) << "it reached the cap";
        EXPECT_GT(r2.height, r1.height) << "the text wraps inside it";
        EXPECT_EQ(r2.x, k.x) << "only the width and height change";
        pc()->endEditBox();
        object_free(b);
    }
}

// The editor lays a word wider than its line out again for each line it
// takes: a pasted word of ten thousand characters kept Kiv busy for
// minutes. A word over a thousand characters is edited on one line
// instead; broken up again, the text wraps again.
TEST_F(EditBoxTest, AWordTooLongToWrapIsEditedOnOneLine)
{
    object *b = edit_box();
    ASSERT_NE(b, nullptr);
    object_attr_setlong(jbox_get_textfield(b), S("wordwrap"), 1);
    pc()->beginEditBox(b, nullptr);
    ASSERT_NE(editor(b), nullptr);
    // Fifteen words of 100 letters, each with its blank, make 1515 characters, more than the
    // single word of 1500 below. So the rows show that the length of one word decides and not the
    // length of the whole text.
    std::string broken;
    for (int i = 0; i < 15; i++)
        broken += std::string(100, 'w') + " ";
    struct Case {
        const char *what;
        std::string text;
        bool one_line;
    } cases[] = {
        {"words", broken, false},
        {"one long word", std::string(1500, 'w'), true},
        {"broken up again", broken, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TextfieldTextEditor *e = editor(b);
        e->selectAll();
        // As a paste puts it in.
        e->insertTextAtCaret(juce::String(c.text));
        guitest::pump_pending();
        EXPECT_EQ(text_of(b), c.text);
        // A text wider than its editor wasn't wrapped, so the comparison tells one line from
        // several without asking for the editor's wrap setting. The last row returns to the first
        // text, to show that the one-line state isn't kept.
        EXPECT_EQ(e->getTextWidth() > e->getWidth(), c.one_line) << e->getTextWidth();
    }
    pc()->endEditBox();
}

TEST_F(EditBoxTest, ALightTextColourGetsTheSelectionHighlight)
{
    // The last two rows lie close together on purpose: 0.59 in red still gives the usual
    // highlight, and 0.61 in green gives the selection colour. A change to how a colour is judged
    // light shows up there first.
    struct Case {
        const char *textcolor;
        const char *highlight;
    } cases[] = {{"[0.0, 0.0, 0.0, 1.0]", "text_editingcolor"},
                 {"[0.9, 0.9, 0.9, 1.0]", "patcher_box_selection"},
                 {"[0.59, 0.2, 0.2, 1.0]", "text_editingcolor"},
                 {"[0.2, 0.61, 0.2, 1.0]", "patcher_box_selection"}};
    for (const Case &k : cases) {
        object *b = edit_box(std::string(R"(, "textcolor": )") + k.textcolor);
        ASSERT_NE(b, nullptr);
        pc()->beginEditBox(b, nullptr);
        ASSERT_NE(editor(b), nullptr);
        _jrgba on{}, off{};
        // The highlight is compared with the colour table's own entry and not with fixed numbers,
        // so the test holds when the table's colours change. The table has two colours per name;
        // the first is the one the editor must use.
        ASSERT_EQ(jcolor_getcolor(S(k.highlight), &on, &off), 0) << k.highlight << " is in the table";
        EXPECT_EQ(editor(b)->findColour(juce::TextEditor::highlightColourId),
                  juce_color_from_jrgba(&on))
            << k.textcolor;
        pc()->endEditBox();
        object_free(b);
    }
}

/* ------------------------------------------------- an edit interrupted */

/* What reached the clue window: "headline|text" per write. */
std::vector<std::string> g_clue;

TEST_F(EditBoxTest, TypingShowsTheAnnotationAgainOnlyWhileItShows)
{
    // The observer is global and would go on filling g_clue in later tests, so the last line of
    // this test takes it off again.
    kiv::window::clue_setobserver([](long, const char *title, const char *text) {
        g_clue.push_back(std::string(title ? title : "") + "|" + (text ? text : ""));
    });
    object *b = edit_box();
    ASSERT_NE(b, nullptr);
    object_attr_setsym(b, S("annotation"), S("adds one"));
    object_attr_setsym(b, S("varname"), S("counter"));
    BoxComponent *c = component(b);
    const juce::MouseEvent in = guitest::mouse_event(*c, {5, 5});
    struct Case {
        const char *name;
        bool hovered;
        std::vector<std::string> shown; // after the note changed and a key was typed
    };
    // The headline is the box's class with its "varname" in brackets, and the annotation follows
    // after the bar. Without the pointer over the box nothing may be written, as the clue window
    // may then be showing something else.
    const Case cases[] = {
        {"under the pointer", true, {"kivtesteditbox (counter)|adds two"}},
        {"not under the pointer", false, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        if (k.hovered) {
            c->mouseEnter(in);
            EXPECT_EQ(g_clue, std::vector<std::string>{"kivtesteditbox (counter)|adds one"});
        }
        // The annotation changes while its old text is shown. The typed key must bring the new
        // one, "adds two", which proves that it is read again and not repeated from before.
        object_attr_setsym(b, S("annotation"), S("adds two"));
        pc()->beginEditBox(b, nullptr);
        ASSERT_NE(editor(b), nullptr);
        g_clue.clear();
        type(b, "y");
        EXPECT_EQ(g_clue, k.shown) << "the note may follow the text";
        pc()->endEditBox();
        // Leaves the box so that the second row really starts without the pointer over it. What
        // leaving writes to the clue window is thrown away with the clear below.
        if (k.hovered)
            c->mouseExit(in);
        g_clue.clear();
        object_attr_setsym(b, S("annotation"), S("adds one"));
    }
    kiv::window::clue_setobserver({});
}

TEST_F(EditBoxTest, ABoxFreedWhileEditedCancelsTheEdit)
{
    object *b = edit_box();
    ASSERT_NE(b, nullptr);
    pc()->beginEditBox(b, nullptr);
    ASSERT_NE(editor(b), nullptr);
    editor(b)->setCaretPosition(3);
    type(b, "de");
    // Remembered after the typing and before the freeing: the name on top of the undo list has to
    // be the same once the box is gone.
    const std::string top = jpatchercontroller_canundo(c_) ? jpatchercontroller_topundoname(c_) : "";
    s_heard.clear();
    object_free(b); // as a script deletes it
    // Checked before the queue is pumped: the view has to forget the box while it is being freed,
    // since any event handled in between could otherwise reach the dead box through the open edit.
    EXPECT_EQ(pc()->getEditBox(), nullptr);
    guitest::pump_pending();
    EXPECT_EQ(heard("enter"), 0);
    EXPECT_EQ(heard("entertext"), 0);
    EXPECT_EQ(jpatchercontroller_canundo(c_) ? std::string(jpatchercontroller_topundoname(c_)) : "",
              top)
        << "no text entry recorded";
    // A second proof that no trace is left: ending an edit now answers null, not a pointer to the
    // freed box.
    atom rv{};
    object_method_typed(view_, S("endeditbox"), 0, nullptr, &rv);
    EXPECT_EQ(atom_getobj(&rv), nullptr);
}

TEST_F(EditBoxTest, AViewClosingWhileEditedCommitsTheEdit)
{
    object *b = edit_box();
    ASSERT_NE(b, nullptr);
    pc()->beginEditBox(b, nullptr);
    editor(b)->setCaretPosition(3);
    type(b, "d");
    // The view goes but the patcher and the box stay, so the text has somewhere to go and is
    // committed as a normal typing step. Compare the test below, where the patcher itself goes and
    // the edit is dropped.
    object_free(view_);
    view_ = nullptr;
    guitest::pump_pending();
    EXPECT_EQ(text_of(b), "abcd");
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), jpatchercontroller_localizedname(S("typing")));
    // Gives the fixture a view again in place of the one that was freed.
    view_ = make_view(p_);
}

TEST_F(EditBoxTest, APatcherFreedWhileABoxIsEditedDropsTheEdit)
{
    object *b = edit_box();
    ASSERT_NE(b, nullptr);
    pc()->beginEditBox(b, nullptr);
    editor(b)->setCaretPosition(3);
    type(b, "d");
    s_heard.clear();
    object_free(&p_->p_ob); // its views, boxes and controller go with it
    // Tells TearDown that the patcher is gone, so that it isn't freed a second time; the view went
    // with it.
    p_ = nullptr;
    view_ = nullptr;
    guitest::pump_pending();
    EXPECT_EQ(heard("enter"), 0) << "nothing entered into a going patcher";
}

// Two rules in turn. Within a view, beginning an edit in one box ends the edit of another. Across
// views, a box has one edit at most: opening it in a second view closes it in the first, and the
// first view then reports no edited box.
TEST_F(EditBoxTest, OneEditPerWindowAndPerBoxAcrossViews)
{
    object *a = edit_box();
    object *b = make("kivtesteditbox", R"("patching_rect": [40, 140, 80, 22], "text": "xyz")");
    ASSERT_TRUE(a && b);
    object_attr_setlong(jbox_get_textfield(b), S("editwhenunlocked"), 1);
    pc()->beginEditBox(a, nullptr);
    ASSERT_TRUE(component(a)->isEditing());
    pc()->beginEditBox(b, nullptr);
    EXPECT_FALSE(component(a)->isEditing()) << "beginning one edit ends the other";
    EXPECT_EQ(pc()->getEditBox(), b);

    object *second = make_view(p_);
    ASSERT_NE(second, nullptr);
    pc(second)->beginEditBox(b, nullptr);
    EXPECT_TRUE(component(b, second)->isEditing());
    EXPECT_FALSE(component(b)->isEditing()) << "the box's edit in the first view ended";
    EXPECT_EQ(pc()->getEditBox(), nullptr);
    // The edit is ended before the second view is freed, so closing that view has no open edit to
    // deal with.
    pc(second)->endEditBox();
    object_free(second);
}

TEST_F(EditBoxTest, LockingTheViewEndsTheEdit)
{
    object *b = edit_box();
    ASSERT_NE(b, nullptr);
    pc()->beginEditBox(b, nullptr);
    editor(b)->setCaretPosition(3);
    type(b, "d");
    // Only the attribute is set, with no call to end the edit. Locking has to do that by itself,
    // and what was typed is kept as a "typing" step instead of being dropped.
    object_attr_setlong(view_, S("locked"), 1);
    guitest::pump_pending();
    EXPECT_EQ(editor(b), nullptr);
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), jpatchercontroller_localizedname(S("typing")));
}

TEST_F(EditBoxTest, WordsAndPositionsFollowTheEditorsCharacters)
{
    // An index just behind a word still belongs to it: 2 gives "ab", and 6, on the comma, gives
    // "c2d". Index 7, between the comma and the blank, touches no word and gives an empty string.
    // An index beyond the end counts as the end, so 99 gives "def".
    const juce::String w = "ab c2d, def";
    struct Case {
        int index;
        const char *word;
    } words[] = {{0, "ab"}, {2, "ab"}, {3, "c2d"}, {6, "c2d"}, {7, ""}, {8, "def"}, {99, "def"}};
    for (const Case &k : words)
        EXPECT_EQ(word_at_index(w, k.index), juce::String(k.word)) << k.index;
    EXPECT_EQ(word_at_index({}, 0), juce::String());
    // For each index from 0 to the length, going to bytes and back must give the same index. Index
    // 2 is byte 3, as a takes one byte and é two. The other way, byte 2 falls inside é and is
    // rounded up to index 2, and an offset beyond the end gives the length.
    const juce::String t = juce::String::fromUTF8("aé b2c, déf");
    for (int i = 0; i <= t.length(); i++)
        EXPECT_EQ(utf8_offset_to_index(t, index_to_utf8_offset(t, i)), i);
    EXPECT_EQ(index_to_utf8_offset(t, 2), 3);
    EXPECT_EQ(utf8_offset_to_index(t, 2), 2) << "inside é counts é";
    EXPECT_EQ(utf8_offset_to_index(t, 1000), t.length());
}

/* ---------------------------------------------------------- view keys */

// The kernel's key objects, as the key listener hook sees them.
std::vector<std::string> s_kernel_keys;

// Called through the symbol's thing as a plain function. It leaves out its second argument and
// writes "down character modifiers code"; the releases are logged below with the character alone,
// in the same list, so the order of both kinds can be checked.
void key_listener(long character, long, long modifiers, long code)
{
    s_kernel_keys.push_back("down " + std::to_string(character) + " " + std::to_string(modifiers) +
                            " " + std::to_string(code));
}

void keyup_listener(long character, long, long, long)
{
    s_kernel_keys.push_back("up " + std::to_string(character));
}

// A stand-in application object answering "lookupcommand" from its own
// table, recording each look-up.
struct AppStandIn {
    object ob;
};
kivclass *s_app = nullptr;
std::vector<std::string> s_lookups;
atom s_record[4]; // argument count, value, action, (no arguments)

// Answers through rv: the empty symbol stands for no command, and a pointer to s_record for the
// one command it knows. It knows the lower-case "k" only, so a capital K is found only if the
// caller tries the other case as well. Since the record is passed by pointer, a test changes the
// command by writing to s_record.
long app_lookupcommand(AppStandIn *, symbol *, long ac, atom *av, atom *rv)
{
    atom_setsym(rv, S(""));
    if (ac < 2)
        return 0;
    const std::string key = atom_getsym(av + 1)->name;
    s_lookups.push_back(std::string(atom_getsym(av)->name) + " " + key);
    if (key == "k")
        atom_setobj(rv, s_record);
    return 0;
}

std::vector<std::string> s_commands;

// The action named in s_record, called by the view when the key is found. It records whether the
// view was passed along, so the expected row "command" checks that too.
void view_kivtestcommand(object *, double, double, object *view, atom *, long, atom *)
{
    s_commands.push_back(view ? "command" : "command without view");
}

void finddone(object *)
{
    s_commands.push_back("finddoneclicked");
}

class ViewKeysTest : public EditBoxTest {
protected:
    void SetUp() override
    {
        // Methods join the view class while no view lives (a class's
        // method list moves as it grows): a key command's action, and the
        // find bar's "finddoneclicked" until the find bar answers it.
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        // A static initialised once, so the methods join the class a single time in the process
        // however many tests run.
        static const bool added = [] {
            kivclass *vc = class_findbyname(S("nobox"), S("patcherview"));
            class_addmethod(vc, kiv::as_method(view_kivtestcommand), "kivtestcommand", A_CANT, 0);
            // Added only if the class doesn't answer the message already, so a real method is
            // never replaced. The Escape test checks which of the two it has before it looks at
            // the record.
            if (!class_fastmess(vc, S("finddoneclicked")))
                class_addmethod(vc, kiv::as_method(finddone), "finddoneclicked", A_CANT, 0);
            return true;
        }();
        (void)added;
        EditBoxTest::SetUp();
        s_kernel_keys.clear();
        s_lookups.clear();
        s_commands.clear();
        // The kernel calls whatever function these two symbols hold. The old values are kept, as
        // the hooks are global, and TearDown puts them back.
        savedDown_ = S("##keylistener##")->thing;
        savedUp_ = S("##keyuplistener##")->thing;
        S("##keylistener##")->thing = reinterpret_cast<object *>(key_listener);
        S("##keyuplistener##")->thing = reinterpret_cast<object *>(keyup_listener);
        // The list of keys held down is shared by all views, so keys left over from an earlier
        // test would make a first press look like a repeat.
        PatcherComponent::keysDown().clear();
        // Replaces the question to the real keyboard, as no key is really down in these tests: a
        // key counts as held if its code is in held_. The function keeps a pointer to this
        // fixture, so TearDown must take it off before the fixture goes.
        PatcherComponent::setKeyDownQuery([this](const juce::KeyPress &k) {
            return std::find(held_.begin(), held_.end(), k.getKeyCode()) != held_.end();
        });
        if (!s_app) {
            s_app = class_new("kivtestappstandin", kiv::as_method(+[](symbol *, long, atom *) -> void * {
                                  return object_alloc(s_app);
                              }),
                              nullptr, sizeof(AppStandIn), nullptr, A_GIMME, 0);
            class_addmethod(s_app, kiv::as_method(app_lookupcommand), "lookupcommand", A_GIMMEBACK,
                            0);
            class_register(S("nobox"), s_app);
        }
        // Set anew for each test, since one of them changes the action in the record. Both numbers
        // are 0: the command has no arguments.
        atom_setlong(s_record, 0);
        atom_setlong(s_record + 1, 0);
        atom_setsym(s_record + 2, S("kivtestcommand"));
        app_ = static_cast<object *>(object_new(S("nobox"), S("kivtestappstandin")));
        savedApp_ = S("kiv")->thing;
        // The view finds the application through this symbol. With the test's own object there,
        // key commands are looked up in its small table and each look-up is recorded.
        S("kiv")->thing = app_;
    }
    // The global hooks go back first and the fixture's own objects are freed after. The debugger
    // flags are cleared here as well, in case a test stopped at an ASSERT while they were set.
    void TearDown() override
    {
        S("kiv")->thing = savedApp_;
        object_free(app_);
        S("##keylistener##")->thing = savedDown_;
        S("##keyuplistener##")->thing = savedUp_;
        PatcherComponent::setKeyDownQuery(nullptr);
        PatcherComponent::keysDown().clear();
        g_msg_debug_stepping = g_msg_debug_intraceloop = 0;
        EditBoxTest::TearDown();
    }

    // Hands the key to the view as its content component would, without a window or the focus. The
    // answer is whether the view used the key; false means that it goes on to others, such as the
    // menus.
    bool press(const juce::KeyPress &k, object *view = nullptr)
    {
        return pc(view)->keyPressedFromContentComponent(k);
    }

    // Leaves just the given box selected, or nothing if it is null.
    void select_only(object *box)
    {
        pc()->deselectAll();
        if (box)
            pc()->selectBox(box, true);
    }

    _jrect rect(object *box) const
    {
        _jrect r{};
        jbox_get_rect_for_view(box, view_, &r);
        return r;
    }

    object *app_ = nullptr;
    void *savedApp_ = nullptr;
    void *savedDown_ = nullptr, *savedUp_ = nullptr;
    // The key codes that count as held down. While it is empty each press is a fresh one, even of
    // the same key; with a code in it, a second press of that key is a repeat.
    std::vector<int> held_;
};

const juce::ModifierKeys kCtrl = juce::ModifierKeys::commandModifier;
const juce::ModifierKeys kAlt = juce::ModifierKeys::altModifier;
const juce::ModifierKeys kShift = juce::ModifierKeys::shiftModifier;

// Arrow keys type nothing, so their text character is 0 and only the code and the modifiers count.
juce::KeyPress arrow(int code, juce::ModifierKeys m = {})
{
    return juce::KeyPress(code, m, 0);
}

TEST_F(ViewKeysTest, CtrlArrowsWalkTheBoxesAndOtherCtrlKeysGoOnUntouched)
{
    // The - box lies under the + box and the * box to its right, so from + there is one box to
    // reach in each of the two directions, and nothing below -.
    paste("#P newex 40 40 40 196617 + 1;\r"
          "#P newex 40 140 40 196617 - 1;\r"
          "#P newex 200 40 40 196617 * 1;\r");
    object *plus = box_of_class("+"), *minus = box_of_class("-"), *times = box_of_class("*");
    ASSERT_TRUE(plus && minus && times);
    EXPECT_TRUE(press(arrow(juce::KeyPress::downKey, kCtrl)));
    EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{jpatcher_get_firstobject(&p_->p_ob)})
        << "nothing selected: the first box";
    select_only(plus);
    EXPECT_TRUE(press(arrow(juce::KeyPress::downKey, kCtrl)));
    EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{minus});
    EXPECT_FALSE(press(arrow(juce::KeyPress::downKey, kCtrl))) << "nothing below: not used";
    EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{minus});
    select_only(plus);
    EXPECT_TRUE(press(arrow(juce::KeyPress::rightKey, kCtrl)));
    EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{times});

    // Emptied so that the checks below speak of Ctrl+Z alone. The key must pass through with no
    // look-up, no key object told and the selection unchanged, or the menus' command would come on
    // top of something the view did.
    s_lookups.clear();
    EXPECT_FALSE(press(juce::KeyPress('z', kCtrl, 26))) << "Ctrl+Z is the menus'";
    EXPECT_TRUE(s_lookups.empty()) << "and looks no command up";
    EXPECT_TRUE(s_kernel_keys.empty()) << "nor reaches the key objects";
    EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{times});

    EXPECT_TRUE(press(kTab)) << "Tab takes the keys to the canvas";
    EXPECT_TRUE(pc()->getSelectedBoxes().empty()) << "and deselects";
}

TEST_F(ViewKeysTest, AltArrowsStepFromABoxToItsCordsAndAlongThem)
{
    // Numbered from the last box made, the t box is 3, + is 2, - is 1 and * is 0. Its three
    // outlets lead to +, - and *, which stand from left to right, so walking along the cords can
    // be told by the box each leads into.
    paste("#P newex 10 10 260 196617 t 1 2 3;\r"
          "#P newex 10 80 40 196617 + 1;\r"
          "#P newex 110 80 40 196617 - 1;\r"
          "#P newex 300 80 40 196617 * 1;\r"
          "#P connect 3 0 2 0;\r"
          "#P connect 3 1 1 0;\r"
          "#P connect 3 2 0 0;\r");
    object *t = box_of_class("trigger"), *plus = box_of_class("+"), *minus = box_of_class("-"),
           *times = box_of_class("*");
    ASSERT_TRUE(t && plus && minus && times);
    ASSERT_EQ(jpatcher_getlinecount(p_), 3);
    // Finds a cord by the box it ends in. Each of the three boxes has one cord coming in, so the
    // first match is the only one.
    auto cord_into = [&](object *b) -> object * {
        for (object *l = jpatcher_get_firstline(&p_->p_ob); l; l = jpatchline_get_nextline(l))
            if (jpatchline_get_box2(l) == b)
                return l;
        return nullptr;
    };
    select_only(plus);
    EXPECT_TRUE(press(arrow(juce::KeyPress::upKey, kAlt)));
    EXPECT_TRUE(pc()->getSelectedBoxes().empty());
    EXPECT_EQ(pc()->getSelectedLines(), std::vector<object *>{cord_into(plus)});
    // Left and right go through the cords in the order of the outlets and stop at either end
    // without wrapping round. A key at the end still counts as used, unlike Ctrl with an arrow,
    // which isn't used when there is no box in that direction.
    struct Step {
        int key;
        object *into; // the cord selected after it leads into this box
    } steps[] = {{juce::KeyPress::rightKey, minus},
                 {juce::KeyPress::rightKey, times},
                 {juce::KeyPress::rightKey, times}, // the end: it stays
                 {juce::KeyPress::leftKey, minus},
                 {juce::KeyPress::leftKey, plus},
                 {juce::KeyPress::leftKey, plus}};
    for (const Step &s : steps) {
        EXPECT_TRUE(press(arrow(s.key, kAlt)));
        EXPECT_EQ(pc()->getSelectedLines(), std::vector<object *>{cord_into(s.into)});
    }
    EXPECT_TRUE(press(arrow(juce::KeyPress::upKey, kAlt)));
    EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{t}) << "up: the source box";
    EXPECT_TRUE(pc()->getSelectedLines().empty());
    select_only(t);
    EXPECT_TRUE(press(arrow(juce::KeyPress::downKey, kAlt)));
    EXPECT_EQ(pc()->getSelectedLines().size(), 1u) << "down: the first cord out of it";
}

TEST_F(ViewKeysTest, ArrowsNudgeByTheGridOrByOneUnitAsOneUndoStepEach)
{
    object *b = edit_box();
    ASSERT_NE(b, nullptr);
    double gx = 0, gy = 0;
    ASSERT_EQ(jpatcher_get_gridsize(&p_->p_ob, &gx, &gy), 0);
    // With a grid of one unit or less, a step by the grid and a step by one unit couldn't be told
    // apart, and the table would prove nothing.
    ASSERT_GT(gx, 1);
    // Shift turns the view's "gridsnap" round: with it on, a plain arrow moves by the grid and
    // Shift+arrow by one unit; with it off, the plain arrow moves by one unit and Shift+arrow by
    // the grid.
    struct Case {
        bool gridsnap;
        juce::KeyPress key;
        double dx, dy;
    } cases[] = {
        {true, arrow(juce::KeyPress::rightKey), gx, 0},
        {true, arrow(juce::KeyPress::upKey, kShift), 0, -1},
        {false, arrow(juce::KeyPress::leftKey), -1, 0},
        {false, arrow(juce::KeyPress::downKey, kShift), 0, gy},
    };
    for (const Case &k : cases) {
        object_attr_setlong(view_, S("gridsnap"), k.gridsnap);
        select_only(b);
        const _jrect r0 = rect(b);
        EXPECT_TRUE(press(k.key));
        const _jrect r1 = rect(b);
        EXPECT_DOUBLE_EQ(r1.x - r0.x, k.dx) << k.gridsnap << " " << k.key.getTextDescription();
        EXPECT_DOUBLE_EQ(r1.y - r0.y, k.dy) << k.gridsnap << " " << k.key.getTextDescription();
        // One undo must bring the box back to where this key found it, even though the keys of the
        // earlier rows moved it too: the nudges aren't joined into one step. The redo below leaves
        // the move in place for the next row.
        ASSERT_EQ(jpatchercontroller_undo(c_), 0);
        EXPECT_DOUBLE_EQ(rect(b).x, r0.x) << "one undo";
        EXPECT_DOUBLE_EQ(rect(b).y, r0.y);
        ASSERT_EQ(jpatchercontroller_redo(c_), 0);
    }
}

TEST_F(ViewKeysTest, BackspaceDeletesTheSelectionUnlessTheDebuggerSteps)
{
    paste("#P newex 40 40 40 196617 + 1;\r"
          "#P newex 40 140 40 196617 - 1;\r"
          "#P connect 1 0 0 0;\r");
    object *plus = box_of_class("+");
    ASSERT_NE(plus, nullptr);
    // While the message debugger steps, the key is still taken (true) but the box stays. The flags
    // are global, so they are cleared before the second try.
    g_msg_debug_stepping = g_msg_debug_intraceloop = 1;
    select_only(plus);
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::backspaceKey)));
    EXPECT_NE(box_of_class("+"), nullptr) << "stepping: nothing deleted";
    g_msg_debug_stepping = g_msg_debug_intraceloop = 0;
    // Delete is used here where Backspace was used above; both remove the selection. The cord goes
    // with its box, as the count of 0 shows, in the same undo step.
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::deleteKey)));
    guitest::pump_pending();
    EXPECT_EQ(box_of_class("+"), nullptr);
    EXPECT_EQ(jpatcher_getlinecount(p_), 0);
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    guitest::pump_pending();
    EXPECT_NE(box_of_class("+"), nullptr) << "one undo brings box and cord back";
    EXPECT_EQ(jpatcher_getlinecount(p_), 1);
}

TEST_F(ViewKeysTest, ReturnOrALetterStartsTypingIntoTheSelectedBox)
{
    // Return opens the box with its text unchanged, whatever the setting. A letter opens it only
    // with automatic editing on, and is typed as well: behind the text, "abcq", or in place of it,
    // "q", when the field selects all on edit. Escape never opens it.
    struct Case {
        bool autoedit;
        bool selectall; // the field's "selectallonedit"
        juce::KeyPress key;
        bool edits;
        const char *text;
    } cases[] = {
        {false, false, kReturn, true, "abc"},
        {false, false, typed('q'), false, nullptr},
        {true, false, typed('q'), true, "abcq"},
        {true, true, typed('q'), true, "q"},
        {true, false, juce::KeyPress(juce::KeyPress::escapeKey), false, nullptr},
    };
    for (const Case &k : cases) {
        g_kiv_autoboxedit_patching = k.autoedit;
        object *b = edit_box();
        ASSERT_NE(b, nullptr);
        object_attr_setlong(jbox_get_textfield(b), S("selectallonedit"), k.selectall);
        select_only(b);
        press(k.key);
        guitest::pump_pending();
        EXPECT_EQ(editor(b) != nullptr, k.edits) << k.key.getTextDescription();
        if (k.edits) {
            EXPECT_EQ(editor(b)->getText(), juce::String(k.text));
            EXPECT_TRUE(pc()->getSelectedBoxes().empty()) << "editing deselects";
            pc()->endEditBox();
        }
        object_free(b);
    }
}

TEST_F(ViewKeysTest, KeyCommandsAreLookedUpInEitherCaseForPlainKeysOnly)
{
    // Found at the first try, so there is one look-up. The first word, "patcher", is the context
    // the command is looked up in.
    EXPECT_TRUE(press(typed('k')));
    EXPECT_EQ(s_commands, std::vector<std::string>{"command"});
    EXPECT_EQ(s_lookups, std::vector<std::string>{"patcher k"});
    s_commands.clear();
    s_lookups.clear();
    // Looked up as typed first and in the other case only when that finds nothing, so a command
    // for the capital letter would win over one for the small letter.
    EXPECT_TRUE(press(typed('K', kShift))) << "found through the other case";
    EXPECT_EQ(s_lookups, (std::vector<std::string>{"patcher K", "patcher k"}));
    EXPECT_EQ(s_commands.size(), 1u);
    s_lookups.clear();
    EXPECT_FALSE(press(typed('k', kAlt)));
    EXPECT_TRUE(s_lookups.empty()) << "not with Alt";
    atom_setsym(s_record + 2, S("nothing"));
    s_commands.clear();
    EXPECT_FALSE(press(typed('k')));
    EXPECT_TRUE(s_commands.empty()) << "\"nothing\" is ignored";
    // A repeat of a held key looks nothing up.
    atom_setsym(s_record + 2, S("kivtestcommand"));
    // The query now says that k is still down from the press above, so the next press is the
    // keyboard's own repeat and must not run the command again.
    held_ = {'k'};
    s_lookups.clear();
    press(typed('k'));
    EXPECT_TRUE(s_lookups.empty()) << "a repeat";
}

TEST_F(ViewKeysTest, LockedKeysGoToTheDelegateAndTheKernelOnceByTheOutermostView)
{
    object_attr_setlong(view_, S("locked"), 1);
    object *delegate = Delegate::make();
    ASSERT_NE(delegate, nullptr);
    object_attr_setobj(view_, S("keydelegate"), delegate);
    Delegate::log().clear();
    // The answer of press() follows the delegate: true for 'u', which it uses, and false for 'v'.
    // The kernel's key objects hear both, as the count below shows.
    EXPECT_TRUE(press(typed('u'))) << "the delegate used it";
    EXPECT_FALSE(press(typed('v')));
    ASSERT_EQ(Delegate::log().size(), 2u);
    EXPECT_EQ(Delegate::log()[0], "key " + std::to_string(kiv_keycode_from_juce_keycode('u')) +
                                      " 0 " + std::to_string('u'));
    EXPECT_EQ(s_kernel_keys.size(), 2u) << "consumed or not, the key objects hear both";
    EXPECT_TRUE(s_lookups.empty()) << "a locked view has no key commands";

    // Released: one key-up each to the kernel and to the delegate.
    s_kernel_keys.clear();
    // held_ is empty, so the view finds that neither key is down any more and reports both
    // releases in one go, the last pressed first: v, then u.
    pc()->keyStateChangedFromContentComponent(false);
    EXPECT_EQ(s_kernel_keys, (std::vector<std::string>{"up " + std::to_string('v'),
                                                       "up " + std::to_string('u')}));
    EXPECT_EQ(Delegate::log().back(), "keyup " + std::to_string('u'));

    // A held key pressed again: a repeat, no second key-down.
    s_kernel_keys.clear();
    held_ = {'w'};
    press(typed('w'));
    press(typed('w'));
    EXPECT_EQ(s_kernel_keys.size(), 1u);

    // The window going to the background lets go of every held key.
    s_kernel_keys.clear();
    // held_ still names w, so this release doesn't come from asking the keyboard: a window in the
    // background can't hear the key go up, and the view lets go of all its keys at once.
    pc()->patcherviewnotify_activate(false);
    EXPECT_EQ(s_kernel_keys, std::vector<std::string>{"up " + std::to_string('w')});
    EXPECT_TRUE(PatcherComponent::keysDown().empty());

    // A view inside another reports nothing itself.
    s_kernel_keys.clear();
    _jpatcher *inner = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    ASSERT_NE(inner, nullptr);
    {
        // Lives in its own block so that it is destroyed before the patcher it shows is freed. It
        // is put inside the content component to be a nested view, and it is taken out again
        // before it goes.
        PatcherComponent nested(&inner->p_ob, nullptr);
        pc()->getContentComponent()->addChildComponent(nested);
        nested.keyPressedFromContentComponent(typed('n'));
        EXPECT_TRUE(s_kernel_keys.empty()) << "the nested view";
        press(typed('n'));
        EXPECT_EQ(s_kernel_keys.size(), 1u) << "the outermost view, once";
        pc()->getContentComponent()->removeChildComponent(&nested);
    }
    object_free(&inner->p_ob);
    object_attr_setobj(view_, S("keydelegate"), nullptr);
    object_free(delegate);
}

TEST_F(ViewKeysTest, EscapeDropsPendingCordsOrClosesTheFindBar)
{
    paste("#P newex 40 40 40 196617 + 1;\r"
          "#P newex 40 140 40 196617 - 1;\r"
          "#P connect 1 0 0 0;\r");
    object *plus = box_of_class("+");
    object *cord = jpatcher_get_firstline(&p_->p_ob);
    ASSERT_TRUE(plus && cord);
    select_only(plus);
    // A cord is begun but not connected, which puts the view in a state where Escape means the
    // cord and not the find bar.
    ASSERT_TRUE(pc()->startConnecting(plus, 0, true));
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_TRUE(pc()->getPendingLines().empty()) << "Escape drops the pending cord";
    ASSERT_TRUE(pc()->startConnecting(plus, 0, true));
    // While a cord is pending a letter counts as used, but it starts no edit, changes no selection
    // and doesn't reach the key objects.
    EXPECT_TRUE(press(typed('q'))) << "any other key is swallowed";
    EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{plus}) << "the selection stays";
    EXPECT_TRUE(s_kernel_keys.empty());
    pc()->abandonPendingLine(false);

    s_commands.clear();
    // With nothing pending, Escape sends "finddoneclicked" and still answers false, so others get
    // the key too.
    EXPECT_FALSE(press(juce::KeyPress(juce::KeyPress::escapeKey)));
    // Only the test's own method writes to s_commands. If the class has a real one, there is no
    // record to compare, and the check is left out.
    if (class_fastmess(class_findbyname(S("nobox"), S("patcherview")), S("finddoneclicked"))->fn ==
        kiv::as_method(finddone)) {
        EXPECT_EQ(s_commands, std::vector<std::string>{"finddoneclicked"});
    }
}

/* ------------------------------------------------ real keys on a display */

class EditBoxWindowTest : public EditBoxTest {
protected:
    // Without a display the skip comes before the base set-up, so no patcher or view is made and
    // p_ stays null, which the base TearDown allows for.
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        EditBoxTest::SetUp();
        window_ = std::make_unique<guitest::TestWindow>(kTitle, *pc(), 600, 400);
        ASSERT_TRUE(window_->waitShown());
    }
    void TearDown() override
    {
        // The window shows the view's component, so it has to go before the base frees the patcher
        // and the view with it.
        window_.reset();
        EditBoxTest::TearDown();
    }
    static constexpr const char *kTitle = "kiv edit box";
    std::unique_ptr<guitest::TestWindow> window_;
};

TEST_F(EditBoxWindowTest, TypingPlusFiveAndReturnMakesTheObjectAndOneUndoTakesItBack)
{
    object *b = make("newobj", R"("patching_rect": [60, 60, 40, 22], "text": "")");
    ASSERT_NE(b, nullptr);
    object_method_obj(view_, S("begineditbox"), b, nullptr);
    ASSERT_NE(editor(b), nullptr);
    // The keys of xdotool go to whatever has the focus, so the window and the editor must have it
    // before anything is typed.
    ASSERT_TRUE(guitest::focus_window(kTitle, *editor(b)));
    ASSERT_EQ(guitest::run_xdotool({"type", "--delay", "20", "+ 5"}), 0);
    // The keys arrive through the message loop some time after xdotool ended. Waiting for the
    // whole text keeps Return from being sent too early.
    ASSERT_TRUE(guitest::pump_until([&] { return text_of(b) == "+ 5"; })) << text_of(b);
    ASSERT_EQ(guitest::run_xdotool({"key", "Return"}), 0);
    // b must not be used after this: the box has been made again for its text, so the new one is
    // looked up by the class of its object.
    ASSERT_TRUE(guitest::pump_until([&] { return box_of_class("+") != nullptr; }));
    guitest::pump_pending();
    auto *plus = reinterpret_cast<_jbox *>(box_of_class("+"));
    EXPECT_EQ(jbox_numinlets(plus), 2);
    EXPECT_EQ(jbox_numoutlets(plus), 1);
    EXPECT_EQ(pc()->getEditBox(), nullptr);
    EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{&plus->b_ob});
    EXPECT_TRUE(pc()->getContentComponent()->hasKeyboardFocus(false))
        << "the canvas has the keys again";

    // Delete, then one undo each: the deletion, then the typing.
    ASSERT_EQ(guitest::run_xdotool({"key", "Delete"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return box_of_class("+") == nullptr; }));
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    guitest::pump_pending();
    ASSERT_NE(box_of_class("+"), nullptr);
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    guitest::pump_pending();
    EXPECT_EQ(box_of_class("+"), nullptr) << "the typing undone";
}

TEST_F(EditBoxWindowTest, AScriptFreeingTheBoxWhileKeysAreTypedDropsTheEdit)
{
    object *b = edit_box();
    ASSERT_NE(b, nullptr);
    object_method_obj(view_, S("begineditbox"), b, nullptr);
    ASSERT_NE(editor(b), nullptr);
    ASSERT_TRUE(guitest::focus_window(kTitle, *editor(b)));
    ASSERT_EQ(guitest::run_xdotool({"type", "--delay", "20", "qrs"}), 0);
    // The letters are looked for anywhere in the text, since the test doesn't fix where the caret
    // stood in "abc".
    ASSERT_TRUE(guitest::pump_until([&] { return text_of(b).find("qrs") != std::string::npos; }));
    s_heard.clear();
    object_free(b);
    // These keys are sent when the edited box no longer exists. They must find no editor and bring
    // no "enter" or "entertext" to the log.
    ASSERT_EQ(guitest::run_xdotool({"type", "--delay", "20", "more"}), 0);
    guitest::pump_pending();
    EXPECT_EQ(pc()->getEditBox(), nullptr);
    EXPECT_EQ(heard("enter"), 0);
    EXPECT_EQ(heard("entertext"), 0);
}

/* ---- a box of a locked view that takes the focus, with a Tab order ---- */

struct FocusBox {
    // First for the same reason as in EditBox: the pointer is used as a box and as an object too.
    _jbox box;
    // The "varname" of the box that takes the focus next on Tab; the empty symbol means none, and
    // the focus goes to the canvas.
    symbol *nextfocus;
    symbol *prevfocus;
};
kivclass *s_focusbox = nullptr;

void *focusbox_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<FocusBox *>(object_alloc(s_focusbox));
    if (!x)
        return nullptr;
    // Both begin as the empty symbol, so a box whose dictionary gives no "nextfocus" names no box
    // and never holds a null symbol.
    x->nextfocus = x->prevfocus = gensym("");
    jbox_new(&x->box, 0, argc, argv);
    jbox_ready(&x->box);
    return x;
}

void focusbox_free(FocusBox *x)
{
    jbox_free(&x->box);
}

void register_focusbox()
{
    if (s_focusbox)
        return;
    kivclass *c = class_new("kivtestfocusbox", kiv::as_method(focusbox_new),
                            kiv::as_method(focusbox_free), sizeof(FocusBox), nullptr, A_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    // The attribute is tied to the field by its offset in the struct, so no functions to get or
    // set it are needed. The field's type has to stay a symbol pointer.
    class_addattr(c, attr_offset_new("nextfocus", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(FocusBox, nextfocus)));
    class_addattr(c, attr_offset_new("prevfocus", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(FocusBox, prevfocus)));
    class_register(S("box"), c);
    s_focusbox = c;
}

// The completion popup of the box's edit, or null.
AutoCompletionComponent *completion_of(TextfieldTextEditor *ed)
{
    // The popup belongs to the field's component, which is the editor's parent. A null editor is
    // allowed, so callers can pass editor(b) even when the edit may have ended.
    auto *field = ed ? dynamic_cast<TextfieldComponent *>(ed->getParentComponent()) : nullptr;
    return field ? field->getCompletion() : nullptr;
}

// The component can exist while its list is hidden or its window isn't up, so having one isn't
// enough: all the conditions must hold. Null counts as closed.
bool popup_open(AutoCompletionComponent *c)
{
    return c && c->listBoxVisible() && c->isOnDesktop() && c->isShowing();
}

// Gives the completion two names that begin with "met", so that "me" and then "met" find something
// whatever else is registered. The classes have no constructor and serve as names only. The check
// allows each test to call this again.
void register_completion_names()
{
    for (const char *n : {"metest_a", "metest_b"})
        if (!class_findbyname(S("box"), S(n)))
            class_register(S("box"), class_new(n, nullptr, nullptr, sizeof(object), nullptr, 0));
}

TEST_F(EditBoxWindowTest, TypingInANewObjectBoxOpensTheCompletionPopupAndDownAndReturnChoose)
{
    register_completion_names();
    ASSERT_TRUE(guitest::focus_window(kTitle, *pc()->getContentComponent()));
    const juce::Point<int> at = guitest::canvas_to_screen(view_, 100, 80);
    // A double click on the empty canvas makes the new box. The pause of 60 ms between the clicks
    // is short enough for the two to count as one double click.
    ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y),
                                    "click", "--repeat", "2", "--delay", "60", "1"}),
              0);
    ASSERT_TRUE(guitest::pump_until([&] { return jpatcher_get_firstobject(&p_->p_ob) != nullptr; }));
    object *b = jpatcher_get_firstobject(&p_->p_ob);
    ASSERT_TRUE(guitest::pump_until([&] { return editor(b) && editor(b)->hasKeyboardFocus(true); }));
    ASSERT_EQ(guitest::run_xdotool({"type", "--delay", "20", "me"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return popup_open(completion_of(editor(b))); }))
        << "typing opens the popup";
    AutoCompletionComponent *popup = completion_of(editor(b));
    const juce::Rectangle<int> field = editor(b)->getScreenBounds();
    EXPECT_GE(popup->getScreenY(), field.getBottom()) << "under the editor";
    EXPECT_NEAR(popup->getScreenX(), field.getX(), 1);
    int status = -1;
    // run_pumping keeps the message loop going while the command runs, so the popup stays alive
    // and answers as a window during the search.
    const std::string found = guitest::run_pumping("xdotool search --onlyvisible --name '^Completion$'", &status);
    EXPECT_EQ(status, 0) << "the popup is a window of its own";
    EXPECT_FALSE(found.empty());
    const juce::Image shot = popup->createComponentSnapshot(popup->getLocalBounds());
    EXPECT_EQ(shot.getWidth(), popup->getWidth());
    EXPECT_GT(popup->getHeight(), 100) << "the popup shows rows";
    EXPECT_TRUE(editor(b)->hasKeyboardFocus(true)) << "the keys stay with the editor";

    // Typing goes on into the editor.
    ASSERT_EQ(guitest::run_xdotool({"type", "--delay", "20", "t"}), 0);
    // Only the beginning is compared, as the completion may add to what was typed.
    ASSERT_TRUE(guitest::pump_until([&] { return text_of(b).rfind("met", 0) == 0; })) << text_of(b);
    ASSERT_TRUE(guitest::pump_until([&] { return popup_open(completion_of(editor(b))); }));

    // Down chooses the next row; Return makes the box of it.
    const std::string before = text_of(b);
    ASSERT_EQ(guitest::run_xdotool({"key", "Down"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return text_of(b) != before; })) << before;
    // Copied before Return is sent, because the editor goes with the edit. The box is looked up
    // again below for the same reason.
    const std::string chosen = editor(b)->getText().toStdString();
    EXPECT_EQ(chosen.rfind("met", 0), 0u) << chosen;
    ASSERT_EQ(guitest::run_xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return pc()->getEditBox() == nullptr; }));
    object *made = jpatcher_get_firstobject(&p_->p_ob);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(text_of(made), chosen);
}

TEST_F(EditBoxWindowTest, EscapeClosesTheCompletionPopupAndABoxNearTheBottomGetsItOnScreen)
{
    register_completion_names();
    const juce::Rectangle<int> area =
        juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // The window starts 160 pixels above the bottom of the screen's usable area. The box ends at
    // 60 + 22 = 82 on the canvas, so at most 78 pixels are left under it. The popup is higher than
    // 100 when it shows rows, so it has to open above the editor.
    window_->setTopLeftPosition(area.getX() + 20, area.getBottom() - 160);
    object *b = make("newobj", R"("patching_rect": [60, 60, 80, 22], "text": "")");
    ASSERT_NE(b, nullptr);
    object_method_obj(view_, S("begineditbox"), b, nullptr);
    ASSERT_NE(editor(b), nullptr);
    ASSERT_TRUE(guitest::focus_window(kTitle, *editor(b)));
    ASSERT_EQ(guitest::run_xdotool({"type", "--delay", "20", "me"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return popup_open(completion_of(editor(b))); }));
    AutoCompletionComponent *popup = completion_of(editor(b));
    EXPECT_TRUE(area.contains(popup->getScreenBounds()))
        << popup->getScreenBounds().toString() << " in " << area.toString();
    EXPECT_LT(popup->getScreenY(), editor(b)->getScreenY()) << "above the editor";

    ASSERT_EQ(guitest::run_xdotool({"key", "Escape"}), 0);
    // A popup that was deleted and one that only hides its list both count as closed.
    ASSERT_TRUE(guitest::pump_until([&] {
        AutoCompletionComponent *c = completion_of(editor(b));
        return !c || !c->listBoxVisible();
    }));
}

TEST_F(EditBoxWindowTest, ABoxFreedWhileItsCompletionPopupIsOpenTakesThePopupWithIt)
{
    register_completion_names();
    object *b = make("newobj", R"("patching_rect": [60, 60, 80, 22], "text": "")");
    ASSERT_NE(b, nullptr);
    object_method_obj(view_, S("begineditbox"), b, nullptr);
    ASSERT_TRUE(guitest::focus_window(kTitle, *editor(b)));
    ASSERT_EQ(guitest::run_xdotool({"type", "--delay", "20", "me"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return popup_open(completion_of(editor(b))); }));
    // This pointer turns null by itself when the component is deleted, so it can be asked after
    // the box is gone. A plain pointer would dangle.
    juce::Component::SafePointer<juce::Component> popup(completion_of(editor(b)));
    object_free(b); // as a script deletes it
    ASSERT_TRUE(guitest::pump_until([&] { return popup == nullptr; })) << "the popup went";
    guitest::pump_pending();
}

TEST_F(EditBoxWindowTest, ARealDoubleClickOpensANewBoxForTypingAndAPressElsewhereEndsTheEdit)
{
    ASSERT_TRUE(guitest::focus_window(kTitle, *pc()->getContentComponent()));
    const juce::Point<int> at = guitest::canvas_to_screen(view_, 100, 80);
    ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y),
                                    "click", "--repeat", "2", "--delay", "60", "1"}),
              0);
    ASSERT_TRUE(guitest::pump_until([&] { return jpatcher_get_firstobject(&p_->p_ob) != nullptr; }));
    object *b = jpatcher_get_firstobject(&p_->p_ob);
    ASSERT_TRUE(guitest::pump_until([&] { return editor(b) && editor(b)->hasKeyboardFocus(true); }))
        << "the new box opens for typing";
    EXPECT_EQ(pc()->getEditBox(), b);
    ASSERT_EQ(guitest::run_xdotool({"type", "--delay", "20", "+ 5"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return text_of(b) == "+ 5"; })) << text_of(b);
    EXPECT_TRUE(MouseHider::get().isHidden()) << "no pointer over the typing";

    // A press on empty canvas elsewhere ends the edit: the text becomes
    // the object.
    const juce::Point<int> away = guitest::canvas_to_screen(view_, 300, 250);
    ASSERT_EQ(guitest::run_xdotool(
                  {"mousemove", std::to_string(away.x), std::to_string(away.y), "click", "1"}),
              0);
    ASSERT_TRUE(guitest::pump_until([&] { return box_of_class("+") != nullptr; }));
    guitest::pump_pending();
    EXPECT_EQ(pc()->getEditBox(), nullptr);
    auto *plus = reinterpret_cast<_jbox *>(box_of_class("+"));
    EXPECT_EQ(jbox_numinlets(plus), 2);
    EXPECT_EQ(jbox_numoutlets(plus), 1);
    _jrect r{};
    jbox_get_patching_rect(&plus->b_ob, &r);
    EXPECT_NEAR(r.x, 100, 1) << "where the double click was";
    EXPECT_NEAR(r.y, 80, 1);
    // There is no next box, so the one found is the only one in the patcher: ending the edit
    // replaced the empty new box and didn't leave it behind.
    EXPECT_EQ(jbox_get_nextobject(&plus->b_ob), nullptr) << "re-created, not added";
    EXPECT_EQ(jpatcher_get_firstobject(&p_->p_ob), &plus->b_ob);
    EXPECT_TRUE(pc()->getContentComponent()->hasKeyboardFocus(false))
        << "the press took the keys to the canvas";
    EXPECT_FALSE(MouseHider::get().isHidden()) << "the pointer is back with the move";

    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    guitest::pump_pending();
    EXPECT_EQ(box_of_class("+"), nullptr) << "one undo takes the typing back";
}

TEST_F(EditBoxWindowTest, TabInALockedViewMovesTheFocusAlongTheBoxesOrder)
{
    register_focusbox();
    // The first box names the second by its "varname". The second gives no "nextfocus", so the
    // order ends there.
    _jbox *second = kivtest::box_of_class(p_, "kivtestfocusbox", 200, 60, 60, 30,
                                          R"("varname": "second")");
    _jbox *first = kivtest::box_of_class(p_, "kivtestfocusbox", 60, 60, 60, 30,
                                         R"("nextfocus": "second")");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    guitest::pump_pending();
    // Tab moves the focus along the boxes in a locked view only; in an unlocked one it takes the
    // keys to the canvas and deselects. So the view is locked before the focus is given to the
    // first box.
    object_attr_setlong(view_, S("locked"), 1);
    guitest::pump_pending();
    BoxComponent *one = component(&first->b_ob), *two = component(&second->b_ob);
    ASSERT_TRUE(one->getWantsKeyboardFocus());
    ASSERT_TRUE(guitest::focus_window(kTitle, *one));

    // To the box the first names, then (the second names none) back to
    // the canvas.
    ASSERT_EQ(guitest::run_xdotool({"key", "Tab"}), 0);
    EXPECT_TRUE(guitest::pump_until([&] { return two->hasKeyboardFocus(false); }));
    ASSERT_EQ(guitest::run_xdotool({"key", "Tab"}), 0);
    EXPECT_TRUE(guitest::pump_until(
        [&] { return pc()->getContentComponent()->hasKeyboardFocus(false); }));
    EXPECT_TRUE(pc()->getSelectedBoxes().empty()) << "a locked view selects nothing";
}

} // namespace
