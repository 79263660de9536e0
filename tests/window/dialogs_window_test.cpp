// The dialogs and windows of a running Kiv under the virtual display: the
// name-and-password dialog, the modal editor over a box (Return on and
// off, a close refused under it, the box freed under it), a click on a
// message box in a locked view and the About window from the "about"
// command. Without a display only the suppression table runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/boxeditor.h"
#include "app/dialogs.h"
#include "app/kivservices.h"
#include "app/sysabout.h"
#include "box/box.h"
#include "box/textboxes.h"
#include "data/classdict.h"
#include "data/dictionary.h"
#include "files/fileutils.h"
#include "kernel/method_cast.h"
#include "kernel/outlet.h"
#include "kernel/sysmem.h"
#include "kernel/weakref.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"
#include "support/gui_harness.h"
#include "support/patcher_views.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "window/jwind.h"
#include "window/modaleditor.h"
#include "window/nameandpassword.h"

namespace {

// Runs modal dialogs and patcher windows on the virtual display, with keys typed by a separate
// driver process. A dialog call returns only when the dialog ends, so a test first makes a gate,
// then starts the driver that waits for it, and only then makes the call. The gate's condition is
// checked while the modal loop runs, and some tests use it to act on the open dialog. The driver
// is waited for before the results are judged. The other tests pump the message loop themselves
// until a window shows or a message arrives.
symbol *S(const char *s)
{
    return gensym(s);
}

// The dialogs here have no title to find them by: once the modal window
// is up, its own X window gets the focus, and the gate opens when target
// (given the modal window) has JUCE's keyboard focus. Then the driver's
// keys go to it.
std::unique_ptr<guitest::Gate> focus_gate(std::function<juce::Component *(juce::Component &)> target)
{
    // Checks since the X focus was last asked for: asked again after a
    // while when it has not come (a window not mapped yet refuses it).
    constexpr int kAskAgainAfter = 20;
    // Starts at the limit, so the first check without focus asks at once and later ones only each
    // twentieth time. It is shared because the condition is copied into the gate and outlives this
    // function.
    auto checks = std::make_shared<int>(kAskAgainAfter);
    return std::make_unique<guitest::Gate>([checks, target] {
        juce::Component *m = juce::Component::getCurrentlyModalComponent();
        if (!m || !m->isShowing() || !m->getPeer())
            return false;
        // Called at each check once the window is up, even before the focus has come. A target
        // that does more than find its component must therefore guard against, or bear, being
        // called many times.
        juce::Component *t = target(*m);
        // The X server's focus (isFocused asks it), not only JUCE's: a
        // window whose owner's window went has lost the first.
        if (m->getPeer()->isFocused())
            return t && t->hasKeyboardFocus(false);
        if (++*checks >= kAskAgainAfter) {
            *checks = 0;
            const auto id = reinterpret_cast<uintptr_t>(m->getPeer()->getNativeHandle());
            guitest::run_x({"xdotool", "windowfocus", "--sync", std::to_string(id)}, {}, nullptr,
                           true);
        }
        return false;
    });
}

// ------------------------------------------------------- suppression table

TEST(DialogSuppressionTest, SuppressedDialogsAnswerCancelledAndWriteNothing)
{
    // The switch is program-wide. Both dialogs are called in the initialisers below, while it is
    // on, and it is off again before the first check.
    fileutils_setdialogsuppress(1);
    // A marker that is never followed. With null here, a dialog that wrote null on cancel would go
    // unnoticed.
    char *out = reinterpret_cast<char *>(1);
    struct Case {
        const char *what;
        long answer, expected;
    } cases[] = {
        {"text question", jdialog_showtext("Name", "x", nullptr, &out), 0},
        {"box editor", jdialog_boxeditorwindow(nullptr, nullptr, "p", "t", 1, &out), -1},
    };
    fileutils_setdialogsuppress(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.answer, c.expected);
    }
    EXPECT_EQ(out, reinterpret_cast<char *>(1)) << "nothing is written when suppressed";
}

// -------------------------------------------------- name and password

class NameAndPasswordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display";
    }
    // Null for any other modal window, which keeps the gate shut, so that no keys are typed into
    // the wrong dialog.
    static juce::Component *name_editor(juce::Component &m)
    {
        if (auto *w = dynamic_cast<juce::DialogWindow *>(&m))
            if (auto *content =
                    dynamic_cast<kiv::window::NameAndPasswordContentComponent *>(
                        w->getContentComponent()))
                return &content->nameEditor();
        return nullptr;
    }
    // Finds the dialog by itself through JUCE's modal state, for gate conditions that need more
    // than the name field.
    static kiv::window::NameAndPasswordContentComponent *content()
    {
        auto *w = dynamic_cast<juce::DialogWindow *>(juce::Component::getCurrentlyModalComponent());
        return w ? dynamic_cast<kiv::window::NameAndPasswordContentComponent *>(
                       w->getContentComponent())
                 : nullptr;
    }
};

TEST_F(NameAndPasswordTest, ConnectCutsLongTextsAtACharacterBoundaryAndEscapeLeavesTheBuffers)
{
    // Can end a dialog that the typed keys do not, so a lost key shows as a failed check and not
    // as a test that hangs.
    guitest::ModalWatchdog watchdog;
    // 300 two-byte characters: 600 bytes, of which 510 fit in 511.
    std::string longname;
    for (int i = 0; i < 300; i++)
        longname += "\xc3\xa9";
    char name[JDIALOG_NAMEPASSWORD_SIZE] = {}, password[JDIALOG_NAMEPASSWORD_SIZE] = "old";
    // 400 bytes are 200 whole characters, and the zeros of the buffer end the text.
    std::memcpy(name, longname.data(), 400);  // the buffer's own initial text
    {
        // Typed after the initial texts, then Return in the password field.
        auto gate = focus_gate(name_editor);
        // End goes before each text because the fields open with their initial texts: "ab" must
        // land behind the 400 bytes, and "s3cret" behind "old".
        const pid_t driver = guitest::drive(
            "", {"key", "End", ";", "type", "--delay", "20", "ab", ";", "key", "Tab", ";", "key",
                 "End", ";", "type", "--delay", "20", "s3cret", ";", "key", "Return"},
            gate->path());
        long remember = 0;
        const long ok = jdialog_getnameandpasswordandremember(name, password, &remember);
        EXPECT_EQ(guitest::finish(driver), 0);
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(std::string(name), longname.substr(0, 400) + "ab");
        EXPECT_STREQ(password, "olds3cret");
        EXPECT_EQ(remember, 0);
    }
    {
        // The whole 600 bytes as the dialog's text: it comes back cut.
        const std::string full = longname;
        // Puts the text straight into the field, as 300 characters would be slow to type. It may
        // run several times before the focus comes, which does no harm as the text is the same.
        // The cast holds because name_editor returns either null or the name field.
        auto gate = focus_gate([&](juce::Component &m) -> juce::Component * {
            juce::Component *e = name_editor(m);
            if (e)
                static_cast<juce::TextEditor *>(e)->setText(juce::String::fromUTF8(full.c_str()));
            return e;
        });
        const pid_t driver = guitest::drive("", {"key", "Return"}, gate->path());
        EXPECT_EQ(jdialog_getnameandpassword(name, password), 1);
        EXPECT_EQ(guitest::finish(driver), 0);
        // 255 characters make 510 bytes. Byte 511 would be the first half of the next character,
        // so it is left out.
        EXPECT_EQ(std::strlen(name), 510u);
        EXPECT_EQ(std::string(name), full.substr(0, 510));
    }
    {
        // Escape after typing: nothing copied back.
        char before[JDIALOG_NAMEPASSWORD_SIZE];
        // The whole buffer is kept and compared, bytes behind the terminator included, so a cancel
        // that touches any of it is noticed.
        std::memcpy(before, name, sizeof before);
        auto gate = focus_gate(name_editor);
        const pid_t driver = guitest::drive(
            "", {"type", "--delay", "20", "zz", ";", "key", "Escape"}, gate->path());
        // Starts at 1, so that a cancel which wrote the unticked box back would show.
        long remember = 1;
        EXPECT_EQ(jdialog_getnameandpasswordandremember(name, password, &remember), 0);
        EXPECT_EQ(guitest::finish(driver), 0);
        EXPECT_EQ(std::memcmp(before, name, sizeof before), 0);
        EXPECT_STREQ(password, "olds3cret");
        EXPECT_EQ(remember, 1);
    }
}

TEST_F(NameAndPasswordTest, TheCheckBoxShowsOnlyWithARememberFlagAndThePasswordShowsBullets)
{
    guitest::ModalWatchdog watchdog;
    for (const bool withRemember : {false, true}) {
        SCOPED_TRACE(withRemember ? "with remember" : "without remember");
        // Both start at the value that fails, so the test cannot pass if the gate's condition
        // never got to look at the dialog.
        bool boxShown = !withRemember, bullets = false;
        auto gate = focus_gate([&](juce::Component &m) -> juce::Component * {
            if (auto *c = content()) {
                boxShown = c->rememberBox().isVisible();
                // 0x2022 is the Unicode bullet.
                bullets = c->passwordEditor().getPasswordCharacter() == 0x2022;
            }
            return name_editor(m);
        });
        // Return on the check box (two Tabs on) turns it on, and on Connect
        // (two more) connects; without the box, Return in the name field.
        const std::vector<std::string> words =
            withRemember ? std::vector<std::string>{"key", "--delay", "100", "Tab", "Tab",
                                                    "Return", "Tab", "Tab", "Return"}
                         : std::vector<std::string>{"key", "Return"};
        const pid_t driver = guitest::drive("", words, gate->path());
        char name[JDIALOG_NAMEPASSWORD_SIZE] = "n", password[JDIALOG_NAMEPASSWORD_SIZE] = "p";
        long remember = 0;
        const long ok = withRemember
                            ? jdialog_getnameandpasswordandremember(name, password, &remember)
                            : jdialog_getnameandpassword(name, password);
        EXPECT_EQ(guitest::finish(driver), 0);
        EXPECT_EQ(boxShown, withRemember);
        EXPECT_TRUE(bullets);
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(remember, withRemember ? 1 : 0);
    }
}

// The box's component in the view, or null.
juce::Component *component(object *view, object *box)
{
    juce::Component *pc = nullptr;
    object_method(view, S("patchercomponent"), &pc);
    auto *patcher = dynamic_cast<kiv::view::PatcherComponent *>(pc);
    return patcher ? patcher->boxComponentFromBox(box) : nullptr;
}

// ------------------------------------------------ patchers in real windows

// A patcher shown in a window of its own, with the boxes its test adds.
class PatcherWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display";
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        jcomment_initclass();
        jmessage_initclass();
        // The rectangle reaches the new patcher inside a dictionary passed as an object atom. The
        // fixture still owns the dictionary afterwards and frees it.
        _dictionary *d = dictionary_new();
        const double defrect[4] = {100, 100, 400, 300};
        atom rect[4];
        for (int i = 0; i < 4; i++)
            atom_setfloat(rect + i, defrect[i]);
        dictionary_appendatoms(d, S("defrect"), 4, rect);
        atom a;
        atom_setobj(&a, d);
        patcher_ = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 1, &a));
        object_free(d);
        ASSERT_NE(patcher_, nullptr);
        watch_ = std::make_unique<kiv::WeakWatch>(patcher_);
    }
    void TearDown() override
    {
        // A test may free the patcher itself, and patcher_ then still holds the old address. Only
        // the watch tells whether it is gone. After a skipped SetUp both are null.
        if (patcher_ && watch_ && !watch_->gone())
            object_free(patcher_);
        guitest::pump_pending();
    }

    // Makes a box of 120 by 22 at the given place. The box belongs to the patcher and goes with
    // it, so tests do not free it; the dictionary is freed here.
    object *add_box(const char *cls, const char *text, double x, double y)
    {
        _dictionary *d = dictionary_new();
        dictionary_appendsym(d, S("kivclass"), S(cls));
        atom rect[4];
        atom_setfloat(rect, x);
        atom_setfloat(rect + 1, y);
        atom_setfloat(rect + 2, 120);
        atom_setfloat(rect + 3, 22);
        dictionary_appendatoms(d, S("patching_rect"), 4, rect);
        dictionary_appendsym(d, S("text"), S(text));
        object *b = newobject_fromdictionary(patcher_, d);
        object_free(d);
        return b;
    }

    // Shows the patcher and answers its view once the box's component is
    // on the screen.
    object *show(object *box)
    {
        object_method(patcher_, S("vis"));
        object *view = jpatcher_get_firstview(patcher_);
        if (!view)
            return nullptr;
        const bool shown = guitest::pump_until([&] {
            juce::Component *c = component(view, box);
            return c && c->isShowing();
        });
        return shown ? view : nullptr;
    }

    // Null unless the modal window is Kiv's own box editor; editor_of() and the OK click build on
    // it.
    static kiv::window::ModalEditorComponent *editor_content(juce::Component &m)
    {
        auto *w = dynamic_cast<kiv::window::ModalEditorWindow *>(&m);
        return w ? &w->editorComponent() : nullptr;
    }
    static juce::Component *editor_of(juce::Component &m)
    {
        auto *c = editor_content(m);
        return c ? &c->editor() : nullptr;
    }

    object *patcher_ = nullptr;
    std::unique_ptr<kiv::WeakWatch> watch_;
};

TEST_F(PatcherWindowTest, ReturnConfirmsTheBoxEditorOnlyWhenAskedElseItBreaksTheLine)
{
    object *box = add_box("comment", "c", 40, 40);
    ASSERT_NE(box, nullptr);
    object *view = show(box);
    ASSERT_NE(view, nullptr);
    guitest::ModalWatchdog watchdog;
    // The editor opens with "abc" and the driver adds "!" at the end, then Return. With flags 1
    // that confirms "abc!". With flags 0 it starts a new line, the "z" follows, and only the OK
    // button ends the editor with "abc!\nz".
    struct Case {
        const char *what;
        long flags;
        bool clickOK;
        const char *want;
    } cases[] = {
        {"Return confirms", 1, false, "abc!"},
        {"Return breaks the line, OK confirms", 0, true, "abc!\nz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto gate = focus_gate(editor_of);
        std::vector<std::string> words = {"key", "ctrl+End", ";", "type", "--delay", "20", "!",
                                          ";", "key", "Return"};
        if (c.clickOK)
            words.insert(words.end(), {";", "type", "--delay", "20", "z"});
        const pid_t driver = guitest::drive("", words, gate->path());
        // Once the typed z is in the editor (the Return before it was a
        // line break), a timer of the modal loop clicks OK.
        struct Clicker : juce::Timer {
            // Answers true once its work is done, which stops the timer; until then it is tried
            // again at each tick.
            std::function<bool()> step;
            void timerCallback() override
            {
                if (step())
                    stopTimer();
            }
        } timer;
        timer.step = [&] {
            juce::Component *m = juce::Component::getCurrentlyModalComponent();
            auto *content = m ? editor_content(*m) : nullptr;
            // Clicking earlier would confirm a text that the driver is still typing. The z is its
            // last key, so once it is there the text is whole.
            if (!content || !content->editor().getText().endsWithChar('z'))
                return false;
            const auto at = content->okButton().getScreenBounds().getCentre();
            guitest::run_x({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y),
                            "click", "1"});
            return true;
        };
        // Started before the blocking call below. The modal loop goes on serving timers, which is
        // what lets the click happen while the call waits.
        if (c.clickOK)
            timer.startTimer(10);
        char *out = nullptr;
        const long answer = jdialog_boxeditorwindow(box, view, "Edit", "abc", c.flags, &out);
        EXPECT_EQ(guitest::finish(driver), 0);
        ASSERT_EQ(answer, 0);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.want);
        // A confirmed text is memory that the caller owns; after a cancel the pointer is left
        // alone and there is nothing to free.
        sysmem_freeptr(out);
    }
}

TEST_F(PatcherWindowTest, ACloseOfTheParentWindowIsRefusedWhileTheEditorIsUp)
{
    object *box = add_box("comment", "c", 40, 40);
    object *view = show(box);
    ASSERT_NE(view, nullptr);
    auto *jw = reinterpret_cast<t_jwind *>(reinterpret_cast<_patcherview *>(view)->pv_window);
    ASSERT_NE(jw, nullptr);
    guitest::ModalWatchdog watchdog;
    // Starts at 0, the answer of a close that went through, so the -1 checked below must come from
    // the call.
    long closed = 0;
    bool asked = false;
    auto gate = focus_gate([&](juce::Component &m) -> juce::Component * {
        // The condition is checked many times, but the close must be tried once only, and not
        // before the editor is up. It runs inside the modal loop, just where a user's click on the
        // parent's close button would arrive.
        if (!asked && editor_of(m)) {
            asked = true;
            closed = jwind_close(jw);
        }
        return editor_of(m);
    });
    const pid_t driver = guitest::drive("", {"key", "Escape"}, gate->path());
    char *out = nullptr;
    EXPECT_EQ(jdialog_boxeditorwindow(box, view, "Edit", "abc", 1, &out), -1);
    EXPECT_EQ(guitest::finish(driver), 0);
    EXPECT_TRUE(asked);
    EXPECT_EQ(closed, -1);
    EXPECT_FALSE(watch_->gone()) << "the patcher stays";
    EXPECT_EQ(out, nullptr);
}

TEST_F(PatcherWindowTest, ABoxFreedUnderItsOpenEditorAnswersCancelled)
{
    object *box = add_box("comment", "c", 40, 40);
    object *view = show(box);
    ASSERT_NE(view, nullptr);
    guitest::ModalWatchdog watchdog;
    // The box's patcher freed from a timer while the editor is up; the
    // driver's Return comes after it (the gate opens only then).
    bool freed = false, opened = false;
    auto gate = focus_gate([&](juce::Component &m) -> juce::Component * {
        juce::Component *e = editor_of(m);
        if (e && e->hasKeyboardFocus(false) && !freed) {
            freed = true;
            // Put off by a timer, so the patcher is freed from the message loop and not in the
            // middle of the gate's check.
            juce::Timer::callAfterDelay(1, [this] { object_free(patcher_); });
        }
        // Notes that the editor was still open, with the focus, after its box had gone. Until then
        // the condition returns null and the gate holds Return back.
        opened = freed && watch_->gone() && e && e->hasKeyboardFocus(false);
        return freed && watch_->gone() ? e : nullptr;
    });
    const pid_t driver = guitest::drive("", {"key", "Return"}, gate->path());
    char *out = nullptr;
    // With flags 1 Return would confirm, as an earlier test shows; here it has to answer -1,
    // because the box it would write to no longer exists.
    EXPECT_EQ(jdialog_boxeditorwindow(box, view, "Edit", "abc", 1, &out), -1);
    EXPECT_EQ(guitest::finish(driver), 0);
    EXPECT_TRUE(opened) << "Return, not the watchdog, ended the editor";
    EXPECT_TRUE(watch_->gone());
    EXPECT_EQ(out, nullptr);
}

// Copies the text, so the result stays good after the box is freed. A box without a text field
// gives an empty string.
std::string box_text(object *b)
{
    object *tf = jbox_get_textfield(b);
    char *ptr = nullptr;
    if (tf)
        object_method(tf, S("gettextptr"), &ptr, nullptr);
    return ptr ? ptr : "";
}

// Records what comes out of a message box's outlet.
std::vector<std::string> g_heard;

// Writes the message as one line, its name and then each argument as a whole number: "hello" with
// 1 becomes "hello 1".
void heard(object *, symbol *s, long ac, atom *av)
{
    std::string line = s->name;
    for (long i = 0; i < ac; i++)
        line += " " + std::to_string(atom_getlong(av + i));
    g_heard.push_back(line);
}

TEST(MessageBoxWindowTest, AClickOnAMessageBoxInALockedViewSendsItsText)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    ASSERT_EQ(kivtest::use_real_patcherview(), 0);
    ASSERT_NE(S("kiv")->thing, nullptr) << "the application object";
    jmessage_initclass();
    // Static for two reasons: the class is registered once even when the test is repeated, and the
    // constructor below, which must turn into a plain function pointer and so can capture nothing,
    // can still use it.
    static kivclass *c = nullptr;
    if (!c) {
        c = class_new("kivtestdialogheard",
                      kiv::as_method(+[]() -> void * { return object_alloc(c); }), nullptr,
                      sizeof(object), nullptr, 0);
        // The "anything" method receives messages of whatever name, so "hello" needs no method of
        // its own.
        class_addmethod(c, kiv::as_method(heard), "anything", A_GIMME, 0);
        class_register(S("nobox"), c);
    }
    auto *p = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    ASSERT_NE(p, nullptr);
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("kivclass"), S("message"));
    atom rect[4];
    atom_setfloat(rect, 40);
    atom_setfloat(rect + 1, 40);
    atom_setfloat(rect + 2, 220);
    atom_setfloat(rect + 3, 22);
    dictionary_appendatoms(d, S("patching_rect"), 4, rect);
    // Two messages in one text: the part before the semicolon goes out of the outlet, the part
    // after it to the object bound to the name "kiv". One click thus tests both ways.
    dictionary_appendsym(d, S("text"), S("hello 1; kiv copysupportinfotoclipboard"));
    object *box = newobject_fromdictionary(p, d);
    object_free(d);
    ASSERT_NE(box, nullptr);
    object *out = static_cast<object *>(object_new(S("nobox"), S("kivtestdialogheard")));
    auto *m = reinterpret_cast<_jtextbox *>(box);
    ASSERT_EQ(outlet_add(static_cast<outlet *>(m->j_outlet), out), 0);
    atom a[2];
    atom_setobj(a, p);
    atom_setsym(a + 1, S(""));
    auto *view = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
    ASSERT_NE(view, nullptr);
    // In a locked view a click plays the box; unlocked it would be an edit.
    object_attr_setlong(view, S("locked"), 1);
    juce::Component *pc = nullptr;
    object_method(view, S("patchercomponent"), &pc);
    ASSERT_NE(pc, nullptr);
    pc->setSize(400, 200);
    {
        // Lives in a block of its own, so that the window is gone before the patcher, whose view
        // supplies the component shown in it, is freed.
        guitest::TestWindow window("Message box click", *pc, 400, 200);
        ASSERT_TRUE(window.waitShown());
        juce::Component *bc = component(view, box);
        ASSERT_NE(bc, nullptr);
        // Known contents, so that the check after the click cannot pass on something left in the
        // clipboard earlier.
        juce::SystemClipboard::copyTextToClipboard("before");
        g_heard.clear();
        const auto at = bc->getScreenBounds().getCentre();
        ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y),
                                        "click", "1"}),
                  0);
        EXPECT_TRUE(guitest::pump_until([] { return !g_heard.empty(); }));
        EXPECT_EQ(g_heard, std::vector<std::string>{"hello 1"});
        const juce::String clip = juce::SystemClipboard::getTextFromClipboard();
        EXPECT_TRUE(clip.startsWith("{") && clip.contains("\"version\"")) << clip;
    }
    // The receiver is taken off the outlet before it is freed, and the patcher with the box goes
    // last, so that the outlet never holds a freed object.
    outlet_rm(static_cast<outlet *>(m->j_outlet), out);
    object_free(out);
    object_free(p);
    guitest::pump_pending();
}

// ------------------------------------------------------------ About

class AboutWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display";
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        ASSERT_NE(S("kiv")->thing, nullptr) << "the application object";
    }
    void TearDown() override
    {
        sysabout_shutdown();
        guitest::pump_pending();
    }
    // Sends the command as a typed message to the application object, so the test covers the
    // command's lookup as well as the window.
    static void about()
    {
        object_method_typed(static_cast<object *>(S("kiv")->thing), S("about"), 0, nullptr,
                            nullptr);
    }
    // False at each stage that is still missing: no patcher, no view, or a view that is hidden.
    // That makes it fit for polling.
    static bool shown()
    {
        object *p = sysabout_getpatcher();
        object *v = p ? jpatcher_get_firstview(p) : nullptr;
        return v && patcherview_get_visible(v);
    }
};

TEST_F(AboutWindowTest, AboutShowsTheVersionInOneLockedWindowMadeAgainAfterAClose)
{
    about();
    ASSERT_TRUE(guitest::pump_until(shown));
    object *p = sysabout_getpatcher();
    EXPECT_EQ(object_attr_getlong(p, S("locked")), 1);
    EXPECT_EQ(object_attr_getsym(p, S("title")), S("About Kiv"));
    char version[KIV_VERSION_TEXT_SIZE] = {};
    sysabout_getversion(version);
    std::vector<std::string> texts;
    for (object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        texts.push_back(box_text(b));
    EXPECT_NE(std::find(texts.begin(), texts.end(), version), texts.end());
    // The support information stays one click away.
    // (The message box shows its text with a line break after the semicolon.)
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [](const std::string &t) {
                               return t.find("kiv copysupportinfotoclipboard") != std::string::npos;
                           }),
              texts.end());
    // Again: the same window.
    about();
    // Gives a second window, if one were made, the time to appear before the patcher is compared.
    guitest::pump_pending();
    EXPECT_EQ(sysabout_getpatcher(), p);
    // Closed, then again: a new window.
    object_free(p);
    EXPECT_EQ(sysabout_getpatcher(), nullptr);
    about();
    ASSERT_TRUE(guitest::pump_until(shown));
    // Compared with null and not with p, since the new patcher may get the very address that the
    // old one had.
    EXPECT_NE(sysabout_getpatcher(), nullptr);
}
} // namespace
