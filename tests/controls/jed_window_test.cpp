// The text-editor window in a real window object, tried as a new user
// would on a virtual display: New Text, typing, saving under a name,
// closing and opening the file again; the close question when the save
// fails; the dictionary editor handing its text back; and the font-panel
// window setting the font of two boxes in one undoable step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/panels.h"
#include "controls/fontpanel.h"
#include "controls/jed.h"
#include "controls/jed_internal.h"
#include "jed_owner.h"
#include "kiv.h"
#include "box/textboxes.h"
#include "objects/dict.h"
#include "objects/dictobj.h"
#include "patcher/jpatchercontroller.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"
#include "window/jwind.h"
#include "window/toplevelwindow.h"

namespace {

// The checks compare symbols as pointers, as in EXPECT_EQ against S("words.txt"), so they rely on
// gensym giving one pointer for equal text.
symbol *S(const char *s)
{
    return gensym(s);
}

// Reads the object bound to the symbol without a check, so the binding has to exist before a test
// sends it a message.
object *kivobj()
{
    return static_cast<object *>(gensym("kiv")->thing);
}

using controlstest::editors;

// Finds a new editor by comparing addresses with an earlier snapshot of editors(). Take the
// snapshot just before the step that opens one: if an editor in an old snapshot has been freed and
// its address used again, the new one would count as old. Null means nothing was added; with
// several new ones the first in the list wins.
t_jed *newest(const std::vector<t_jed *> &before)
{
    for (t_jed *e : editors())
        if (std::find(before.begin(), before.end(), e) == before.end())
            return e;
    return nullptr;
}

// Goes from the editor through its wind to the on-screen window. A null editor, an unset wind and
// an unset j_window all give null, so it can be polled while the window is still being made. The
// casts are unchecked and hold only while wind really is a t_jwind.
kiv::window::KivTopLevelWindow *native(t_jed *x)
{
    auto *w = x && x->wind ? reinterpret_cast<t_jwind *>(x->wind) : nullptr;
    return w ? static_cast<kiv::window::KivTopLevelWindow *>(w->j_window) : nullptr;
}

// What the save dialog answers: this name in this folder.
std::string g_savename;
// The hook lambdas capture nothing, so what they answer and what they record is kept at file
// scope.
short g_savepath = 0;
std::vector<std::string> g_alerts;
// SetUp resets neither this nor g_savename, so a test that depends on one of them sets it before
// the step that asks.
long g_alertanswer = 0;

// Each test gets an empty folder of its own and scripted answers for the save dialog and the
// alert, so no modal dialog waits for a person. The hooks are replaced in SetUp, after hooks_ has
// been constructed, and hooks_ is destroyed only after TearDown has run.
class JedWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves SetUp here and the test body does not run, but TearDown still does, so it
        // must cope with a fixture that was never filled in.
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display";
        jed_initclass();
        jwind_initclass();
        ASSERT_NE(jwind_class(), nullptr);
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = kivtest::sandbox() + "/jedwindow/" + info->name();
        // Files left by an earlier run would let a check on a saved file pass without a save, so
        // the folder is emptied first.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        // The dialog hook and jed_openfile name the folder by this short id rather than by its
        // path string.
        path_ = kivtest::register_path(folder_);
        g_savepath = path_;
        g_alerts.clear();
        g_kiv_hooks.jdialog_savefile = [](char *name, short *path, uint32_t *, const uint32_t *, short, short,
                                          const char *, const char *, const char *, long) -> short {
            std::snprintf(name, KIV_PATH_BUFSIZE, "%s", g_savename.c_str());
            *path = g_savepath;
            // A nonzero result stands for a cancelled dialog, so an empty g_savename plays the
            // user who backs out.
            return g_savename.empty() ? 1 : 0;
        };
        g_kiv_hooks.alert_show = [](object *, const char *text, const char *, const char *, const char *,
                                    const char *) -> long {
            // Keeping every text lets a test check both that a question was asked and that none
            // was.
            g_alerts.emplace_back(text);
            return g_alertanswer;
        };
    }
    void TearDown() override
    {
        // Catches editors that a test left open, also when a failed ASSERT ended it early. They
        // are freed directly, not through jwind_close.
        for (t_jed *e : editors())
            object_free(&e->j_ob);
        // Lets work still queued for the freed windows run now rather than in the middle of the
        // next test.
        guitest::pump_pending();
    }
    static std::string text(t_jed *x) { return kiv::jed::editor_of(x)->getText().toStdString(); }
    static std::string read_all(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Polls with native() called afresh each time, because the window may not exist yet when the
    // wait begins.
    bool shown(t_jed *x)
    {
        return guitest::pump_until([&] { return native(x) && native(x)->isShowing(); });
    }

    kivtest::HookGuard hooks_;
    std::string folder_;
    short path_ = 0;
};

TEST_F(JedWindowTest, NewTextTypedSavedClosedAndOpenedAgain)
{
    const std::vector<t_jed *> before = editors();
    atom rv;
    object_method_typed(kivobj(), S("newtext"), 0, nullptr, &rv);
    // The window may arrive through the message loop after the message has returned, so the test
    // pumps until the list of editors has grown.
    ASSERT_TRUE(guitest::pump_until([&] { return newest(before) != nullptr; }));
    t_jed *x = newest(before);
    ASSERT_TRUE(shown(x));
    const std::string title = object_attr_getsym(&x->j_ob, S("title"))->name;
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means the
    // title starts with the untitled prefix.
    EXPECT_EQ(title.rfind(jwind_getuntitledprefix(), 0), 0u) << title;
    double r[4] = {};
    object_attr_getdouble_array(&x->j_ob, S("rect"), 4, r);
    EXPECT_EQ(r[2], native(x)->getContentRect().getWidth()) << "the rectangle is the window's";
    EXPECT_GT(r[2], 0);
    JedCodeEditorComponent &code = kiv::jed::editor_of(x)->getCodeEditor();
    // xdotool sends its keys to whichever window holds the keyboard focus, so the code editor must
    // have it before the typing starts.
    ASSERT_TRUE(guitest::focus_window(native(x)->getName(), code));
    ASSERT_EQ(guitest::run_xdotool({"type", "first words"}), 0);
    // The keys come back as separate events, so the text grows letter by letter; the wait is for
    // the whole phrase, not for the first change.
    ASSERT_TRUE(guitest::pump_until([&] { return text(x) == "first words"; })) << text(x);
    EXPECT_EQ(object_attr_getchar(&x->j_ob, S("dirty")), 1);
    EXPECT_TRUE(native(x)->getName().startsWith("* ")) << "the title shows the change";

    // Save (as the menu's Save does): no file yet, so the dialog asks.
    g_savename = "words.txt";
    object_method_typed(&x->j_ob, S("windsave"), 0, nullptr, &rv);
    EXPECT_EQ(read_all(folder_ + "/words.txt"), "first words");
    EXPECT_EQ(object_attr_getchar(&x->j_ob, S("dirty")), 0);
    EXPECT_EQ(object_attr_getsym(&x->j_ob, S("title")), S("words.txt"));

    // Closing a saved window asks nothing.
    kiv::WeakWatch watch(&x->j_ob);
    // From here x may point at freed memory. The watch, made before the close, is what tells
    // whether the object has gone.
    EXPECT_EQ(jwind_close(reinterpret_cast<t_jwind *>(x->wind)), 0);
    EXPECT_TRUE(watch.gone());
    EXPECT_TRUE(g_alerts.empty());

    // A fresh snapshot, because the closed editor is still listed in the old one and its address
    // could be given out again.
    const std::vector<t_jed *> again = editors();
    ASSERT_EQ(jed_openfile("words.txt", path_), 0);
    t_jed *y = newest(again);
    ASSERT_NE(y, nullptr);
    ASSERT_TRUE(shown(y));
    EXPECT_EQ(text(y), "first words");
    EXPECT_EQ(object_attr_getsym(&y->j_ob, S("title")), S("words.txt"));
}

TEST_F(JedWindowTest, SaveInTheCloseQuestionThatFailsKeepsTheWindowAndTheText)
{
    // A folder already holding the chosen name makes the write fail, without depending on file
    // permissions.
    std::filesystem::create_directories(folder_ + "/adir");
    t_jed *x = jed_new(nullptr, 0);
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(shown(x));
    // Put in through the component rather than by real keys, so this test needs no keyboard focus.
    kiv::jed::editor_of(x)->getCodeEditor().insertTextAtCaret("unsaved");
    ASSERT_EQ(object_attr_getchar(&x->j_ob, S("dirty")), 1);
    // "Save", then a place that cannot be written (a folder of that name),
    // then the dialog again, cancelled.
    g_alertanswer = 1;
    g_savename = "adir";
    int dialogs = 0;
    // A static can be used inside a lambda without a capture. It is assigned apart from its
    // definition because the initialiser runs only once, while the counter is a new local on every
    // run of the test.
    static int *s_dialogs = nullptr;
    s_dialogs = &dialogs;
    g_kiv_hooks.jdialog_savefile = [](char *name, short *path, uint32_t *, const uint32_t *, short, short,
                                      const char *, const char *, const char *, long) -> short {
        // The first call sees 0 and answers "adir"; the second sees 1 and cancels. A fixed answer
        // would offer the same unwritable name each time.
        if ((*s_dialogs)++ > 0)
            return 1;
        std::snprintf(name, KIV_PATH_BUFSIZE, "%s", g_savename.c_str());
        *path = g_savepath;
        return 0;
    };
    kiv::WeakWatch watch(&x->j_ob);
    // The result -1 means the close was refused, against 0 for a window that closed.
    EXPECT_EQ(jwind_close(reinterpret_cast<t_jwind *>(x->wind)), -1);
    // An ASSERT, because the lines below go on using x and would read freed memory if the window
    // had closed.
    ASSERT_FALSE(watch.gone());
    EXPECT_TRUE(native(x)->isVisible());
    EXPECT_EQ(object_attr_getchar(&x->j_ob, S("dirty")), 1);
    EXPECT_EQ(text(x), "unsaved");
    ASSERT_FALSE(g_alerts.empty());
    // Only the first alert is checked, which must be the close question; the failed save may add
    // more after it.
    EXPECT_NE(g_alerts.front().find("Save changes to"), std::string::npos) << g_alerts.front();
    EXPECT_TRUE(std::filesystem::is_directory(folder_ + "/adir"));
}

TEST_F(JedWindowTest, TheDictionaryEditorOpensOnADoubleClickAndGivesItsTextBack)
{
    dictobj_initclass();
    atom name;
    atom_setsym(&name, S("jedwindowdict"));
    auto *d = static_cast<object *>(object_new_typed(S("box"), S("dict"), 1, &name));
    ASSERT_NE(d, nullptr);
    atom kv[2];
    atom_setsym(kv, S("k"));
    atom_setlong(kv + 1, 1);
    object_method_typed(d, S("set"), 2, kv, nullptr);
    const std::vector<t_jed *> before = editors();
    // No pumping between this and newest(): the editor has to be in the list by the time dblclick
    // returns.
    object_method(d, S("dblclick"));
    t_jed *x = newest(before);
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(shown(x));
    EXPECT_EQ(object_attr_getsym(&x->j_ob, S("title")), S("Dictionary Editor"));
    EXPECT_EQ(x->syntax, S(".js")) << "the dictionary asks for JSON colours";
    EXPECT_NE(text(x).find("\"k\""), std::string::npos) << text(x);

    object_method(&x->j_ob, S("settext"), "{ \"k\" : 7 }", S("utf-8"));
    // A further edit at the caret, so the empty alert list below speaks for a window whose text
    // was changed by hand.
    kiv::jed::editor_of(x)->getCodeEditor().insertTextAtCaret(" ");
    kiv::WeakWatch watch(&x->j_ob);
    EXPECT_EQ(jwind_close(reinterpret_cast<t_jwind *>(x->wind)), 0);
    EXPECT_TRUE(watch.gone());
    EXPECT_TRUE(g_alerts.empty()) << "a scratch window closes unasked";
    atom k;
    atom_setsym(&k, S("k"));
    // The lookup adds a reference, which the dictobj_release below gives back before the box
    // itself is freed.
    _dictionary *dict = dictobj_findregistered_retain(S("jedwindowdict"));
    ASSERT_NE(dict, nullptr);
    // Starts at 0, which differs from both the old 1 and the new 7, so only the text handed back
    // can satisfy the check.
    atom_long value = 0;
    dictionary_getlong(dict, S("k"), &value);
    EXPECT_EQ(value, 7);
    dictobj_release(dict);
    object_free(d);
}

} // namespace

namespace {

// The font-panel window's list of that name ("family", "style", "size").
juce::ComboBox *panel_list(const char *name)
{
    // Searches the top-level windows on the desktop, since the tests have no pointer to the
    // panel's window. Only direct children of its content component are looked at, so a list
    // nested deeper would not be found.
    auto &desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); i++) {
        auto *w = dynamic_cast<juce::DocumentWindow *>(desktop.getComponent(i));
        if (!w || w->getName() != "Fonts" || !w->getContentComponent())
            continue;
        for (juce::Component *c : w->getContentComponent()->getChildren())
            if (auto *box = dynamic_cast<juce::ComboBox *>(c); box && box->getName() == name)
                return box;
    }
    // Null covers both a panel that is not open and one without such a list, so callers assert
    // before using the result.
    return nullptr;
}

class FontPanelWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display";
        jcomment_initclass();
        // The patcher is built from an empty dictionary, which stays the caller's and is freed
        // right after.
        _dictionary *d = dictionary_new();
        atom a;
        atom_setobj(&a, d);
        patcher_ = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 1, &a));
        object_free(d);
        ASSERT_NE(patcher_, nullptr);
        panel_ = fontpanel_getinstance();
    }
    void TearDown() override
    {
        // The targets are dropped before the patcher is freed, so the panel is not left pointing
        // at boxes that go with it. The null checks matter after a skip, when SetUp made neither
        // object. The panel is hidden but not freed, as it is a shared instance.
        if (panel_)
            fontpanel_set(panel_, 0, nullptr, nullptr);
        cocoa_utils_fontpanel_show(0);
        if (patcher_)
            object_free(patcher_);
        guitest::pump_pending();
    }
    object *box(double size, const char *font)
    {
        _dictionary *d = dictionary_new();
        dictionary_appendsym(d, S("kivclass"), S("comment"));
        atom rect[4];
        // Gives 20, 60, 100 and 140.
        for (int i = 0; i < 4; i++)
            atom_setfloat(rect + i, 20.0 + 40.0 * i);
        dictionary_appendatoms(d, S("patching_rect"), 4, rect);
        dictionary_appendsym(d, S("text"), S("words"));
        object *b = newobject_fromdictionary(patcher_, d);
        object_free(d);
        // The font is set through the attributes once the box exists, so these values replace
        // whatever it started with.
        object_attr_setfloat(b, S("fontsize"), size);
        object_attr_setsym(b, S("fontname"), S(font));
        return b;
    }
    object *patcher_ = nullptr;
    object *panel_ = nullptr;
};

TEST_F(FontPanelWindowTest, AFamilyAndSizePickedForTwoBoxesChangeBothAndUndoInOneStepEach)
{
    object *a = box(12, "Arial"), *b = box(14, "DejaVu Sans");
    atom targets[2];
    atom_setobj(targets, a);
    atom_setobj(targets + 1, b);
    fontpanel_set(panel_, 2, targets, nullptr);
    fontpanel_show(panel_);
    juce::ComboBox *families = panel_list("family"), *sizes = panel_list("size");
    ASSERT_NE(families, nullptr);
    ASSERT_NE(sizes, nullptr);
    ASSERT_NE(panel_list("style"), nullptr);
    // The boxes differ in family and size: both show empty.
    EXPECT_EQ(families->getText(), "");
    EXPECT_EQ(sizes->getText(), "");

    _jpatchercontroller *c = jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(patcher_));
    // The serial number is read before the first change, so the difference later counts the undo
    // steps added.
    const long before = jpatchercontroller_topserialnumber(c);
    juce::StringArray listed;
    for (int i = 0; i < families->getNumItems(); i++)
        listed.add(families->getItemText(i));
    // Without the family indexOf would give -1 and the selection would pick nothing, so the test
    // stops here instead.
    ASSERT_TRUE(listed.contains("Lato"));
    // The synchronous notification runs the panel's handler before the call returns, so the
    // attributes can be read on the next line.
    families->setSelectedItemIndex(listed.indexOf("Lato"), juce::sendNotificationSync);
    EXPECT_EQ(object_attr_getsym(a, S("fontname")), S("Lato"));
    EXPECT_EQ(object_attr_getsym(b, S("fontname")), S("Lato"));
    EXPECT_EQ(object_attr_getfloat(a, S("fontsize")), 12.0) << "a family alone leaves the sizes";
    EXPECT_EQ(object_attr_getfloat(b, S("fontsize")), 14.0);
    sizes->setText("18", juce::sendNotificationSync);
    EXPECT_EQ(object_attr_getfloat(a, S("fontsize")), 18.0);
    EXPECT_EQ(object_attr_getfloat(b, S("fontsize")), 18.0);
    // Four attribute values changed but only two steps were added: one for the family on both
    // boxes, one for the size on both.
    EXPECT_EQ(jpatchercontroller_topserialnumber(c), before + 2);

    // Undo runs backwards, so the size goes first, and each box must get its own old value back,
    // 12 and 14, not a common one.
    ASSERT_EQ(jpatchercontroller_undo(c), 0);
    EXPECT_EQ(object_attr_getfloat(a, S("fontsize")), 12.0);
    EXPECT_EQ(object_attr_getfloat(b, S("fontsize")), 14.0);
    ASSERT_EQ(jpatchercontroller_undo(c), 0);
    EXPECT_EQ(object_attr_getsym(a, S("fontname")), S("Arial"));
    EXPECT_EQ(object_attr_getsym(b, S("fontname")), S("DejaVu Sans"));
}

TEST_F(FontPanelWindowTest, AFixedWidthClientListsOnlyMonospacedFamilies)
{
    t_jed *x = jed_new(nullptr, JED_FLAG_NOVIS);
    ASSERT_NE(x, nullptr);
    atom t;
    atom_setobj(&t, &x->j_ob);
    object_method_typed(&x->j_ob, S("showfontpanel"), 0, nullptr, &t);
    juce::ComboBox *families = panel_list("family");
    ASSERT_NE(families, nullptr);
    // An empty list would let the loop below pass without checking a single family.
    ASSERT_GT(families->getNumItems(), 0);
    for (int i = 0; i < families->getNumItems(); i++)
        EXPECT_TRUE(jfont_isfixedwidth(families->getItemText(i).toRawUTF8())) << families->getItemText(i);
    // This fixture's TearDown does not free editors, so the test does it.
    object_free(&x->j_ob);
}

} // namespace
