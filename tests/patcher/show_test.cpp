// Showing a patcher through stand-in views, the window and document
// messages, and patcher state in the saved workspace.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files/workspace.h"
#include "kernel/hooks.h"
#include "kiv.h"
#include "patcher/jpatcher_obtrusive.h"
#include "patcher/jpatcher_show.h"
#include "patcher_fixture.h"
#include "support/atoms.h"
#include "support/files.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "support/test_pump.h"

namespace {

using kivtest::atoms::L;
using kivtest::atoms::S;
using kivtest::RecordingView;

// Fixture for patchers whose views are recording views. Each view keeps its own list of received
// messages, read with count(), and a log shared by the views holds their lines in one place, read
// with view_log_count().
class Showing : public ptest::PatcherTest {
protected:
    void SetUp() override
    {
        PatcherTest::SetUp();
        kivtest::register_patcher_test_views();
        // The shared log outlives a single test, so it is emptied here and the counts begin at 0.
        kivtest::view_log().clear();
    }
    // Returns view i in list order, or null when the patcher has fewer views, so a test can assert
    // on the result before using it.
    static RecordingView *view(_jpatcher *p, long i = 0)
    {
        auto views = kivtest::views_of(p);
        return i < long(views.size()) ? reinterpret_cast<RecordingView *>(views[size_t(i)])
                                      : nullptr;
    }
    // Counts the messages this one view received whose selector equals the text exactly; other
    // views do not add to it.
    static long count(const RecordingView *v, const std::string &selector)
    {
        auto s = kivtest::recorded_selectors(v);
        return long(std::count(s.begin(), s.end(), selector));
    }
    // Sends a typed message by name and drops its result. Without a list the message goes out with
    // no arguments.
    static void send(_jpatcher *p, const char *selector, std::vector<atom> av = {})
    {
        atom rv{};
        object_method_typed(p, gensym(selector), long(av.size()), av.data(), &rv);
    }
};

TEST_F(Showing, VisMakesOneViewAndAQueuedWindowMessageRunsOnceAtTheFirstShowing)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    // Remembered to show that the flags leave the bars of a hidden patcher of the newer form
    // alone; the older text form differs, as a later test shows.
    const char statusbar = p->p_statusbarvisible;
    // There is no view yet, so the message is held back until the first showing.
    send(p, "window", {S("flags"), S("nogrow")});
    EXPECT_EQ(kivtest::views_of(p).size(), 0u);
    EXPECT_EQ(p->p_statusbarvisible, statusbar) << "not older text: nothing changes at once";
    send(p, "vis");
    ASSERT_EQ(kivtest::views_of(p).size(), 1u);
    RecordingView *v = view(p);
    EXPECT_EQ(count(v, "window"), 1);
    EXPECT_EQ(kivtest::view_log_count("patcherview patchernotify vis"), 1);
    send(p, "vis");
    EXPECT_EQ(kivtest::views_of(p).size(), 1u) << "a view owning a window is there";
    EXPECT_EQ(count(v, "window"), 1) << "run once";
    // The second "vis" makes no view and does not repeat the queued message, but the view is told
    // about it again.
    EXPECT_EQ(kivtest::view_log_count("patcherview patchernotify vis"), 2);
    // With a view, "window" goes to it at once.
    send(p, "window", {S("size"), L(1), L(2), L(3), L(4)});
    EXPECT_EQ(count(v, "window"), 2);
}

TEST_F(Showing, WithoutAViewClassVisMakesNothingAndTheQueuedMessagesWait)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    send(p, "window", {S("exec")});
    {
        // The view class is out of reach while this object lives, so the end of the block brings
        // it back for the second "vis".
        kivtest::WithoutPatcherViewClass hidden;
        send(p, "vis");
        EXPECT_EQ(kivtest::views_of(p).size(), 0u);
        // Making a view directly fails in the same way, with null and not with a half-made view.
        EXPECT_EQ(jpatcher_makeview(p, nullptr), nullptr);
    }
    send(p, "vis");
    ASSERT_EQ(kivtest::views_of(p).size(), 1u);
    // The failed showing must not use up the queue: the message arrives once, at the first showing
    // that has a view to take it.
    EXPECT_EQ(count(view(p), "window"), 1) << "kept through the showing without a view";
}

TEST_F(Showing, NogrowToAHiddenOlderTextPatcherSwitchesItsBarsOffAtOnce)
{
    _jpatcher *p = keep(ptest::new_patcher({L(0), L(0), L(200), L(100), L(1), L(0)}));
    gensym("#P")->thing = nullptr; // the older text keeps it until "pop"
    ASSERT_EQ(p->p_oldtext, 1);
    send(p, "window", {S("flags"), S("nogrow")});
    // In the older text form the message does two things: it switches the bars off now, and it
    // still waits in the queue for the first view.
    EXPECT_EQ(p->p_statusbarvisible, 0);
    EXPECT_EQ(p->p_toolbarvisible, 0);
    EXPECT_EQ(kivtest::views_of(p).size(), 0u);
    send(p, "vis");
    EXPECT_EQ(count(view(p), "window"), 1) << "and the flags reach the view when shown";
}

TEST_F(Showing, WindowSetfontAndLinecountFillTheOlderTextFontRecord)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    send(p, "window", {S("linecount"), L(3)});
    EXPECT_EQ(p->p_windowlinecount, 3);
    send(p, "window", {S("setfont"), S("NoSuchFontAnywhere"), L(12)});
    ASSERT_NE(p->p_windowfont, nullptr);
    // The record keeps the name and size just as given.
    EXPECT_EQ(p->p_windowfont->name, gensym("NoSuchFontAnywhere"));
    EXPECT_EQ(p->p_windowfont->number, -100);
    EXPECT_EQ(p->p_windowfont->size, 12);
    // A number where the font name belongs leaves the name as it was.
    send(p, "window", {S("setfont"), L(4)});
    EXPECT_EQ(p->p_windowfont->name, gensym("NoSuchFontAnywhere")) << "no font name: unchanged";
    EXPECT_EQ(kivtest::views_of(p).size(), 0u) << "neither waits for a view";
}

TEST_F(Showing, ViewWithAnIndexReachesOnlyThatView)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    send(p, "vis");
    // View indexes start at 0, so with a single view index 1 names nothing.
    send(p, "view", {L(1), S("hello"), L(3)});
    EXPECT_EQ(count(view(p), "hello"), 0) << "one view: index 1 reaches none";
    // Unlike a repeated "vis", this call adds a second view even though one is there.
    ASSERT_NE(jpatcher_makeview(p, nullptr), nullptr);
    send(p, "view", {L(1), S("hello"), L(3)});
    EXPECT_EQ(count(view(p, 0), "hello"), 0);
    EXPECT_EQ(count(view(p, 1), "hello"), 1);
    send(p, "view", {S("hello")});
    EXPECT_EQ(count(view(p, 0), "hello"), 1);
    // One message by index and one without an index, which goes to both views, make 2 here and 1
    // for the first view.
    EXPECT_EQ(count(view(p, 1), "hello"), 2);
}

TEST_F(Showing, FilenameStripsThePatcherSuffixAndTellsTheViews)
{
    // One case: the form of the patcher, the file name sent, and the patcher name expected from
    // it. ".kivpat" is cut off in both forms, ".txt" in the older one alone, so "two.txt" keeps
    // its suffix.
    struct Row {
        bool oldtext;
        const char *given;
        const char *name;
    };
    const Row rows[] = {
        {false, "one.kivpat", "one"},
        {false, "two.txt", "two.txt"},
        {true, "three.txt", "three"},
        {true, "four.kivpat", "four"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.given);
        _jpatcher *p = keep(ptest::from_dictionary());
        // Set by hand on a patcher loaded from a dictionary, so that one way of making it serves
        // both forms.
        p->p_oldtext = r.oldtext;
        send(p, "vis");
        object_method(p, gensym("filename"), const_cast<char *>(r.given), nullptr);
        EXPECT_EQ(p->p_name, gensym(r.name));
        // The whole file name is kept, suffix included, in the field that belongs to the form;
        // just the patcher name is shortened.
        EXPECT_EQ((r.oldtext ? p->p_oldtextfilename : p->p_filename), gensym(r.given));
        EXPECT_EQ(count(view(p), "filepath"), 1);
        EXPECT_EQ(count(view(p), "title"), 1);
    }
}

TEST_F(Showing, PatcherRenamesAndTellsTheTitle)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    send(p, "vis");
    send(p, "patcher", {S("my"), S("patch")});
    // The atoms are joined with one space between them.
    EXPECT_EQ(p->p_name, gensym("my patch"));
    EXPECT_EQ(count(view(p), "title"), 1);
}

TEST_F(Showing, GrabfocusTellsTheViewsAboutTheBox)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    _jbox *b = ptest::make_box(p, "obj-9");
    send(p, "vis");
    atom rv{};
    // Without an argument nothing is sent to the views: the total of 1 checked below belongs to
    // the second call.
    EXPECT_EQ(object_method_typed(p, gensym("grabfocus"), 0, nullptr, &rv), 0);
    atom a;
    atom_setobj(&a, b);
    object_method_typed(p, gensym("grabfocus"), 1, &a, nullptr);
    EXPECT_EQ(kivtest::view_log_count("patcherview boxnotify grabfocus obj-9"), 1);
}

TEST_F(Showing, ErrorAndErrorwithlinkReachTheObtrusiveDisplay)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    send(p, "vis"); // a window to show them in
    send(p, "error", {S("bad"), L(2)});
    // The last atom becomes the link and those before it are joined into the message, giving "see
    // there" and "the link".
    send(p, "errorwithlink", {S("see"), S("there"), S("the link")});
    // With no arguments no error is added, so the list below has two entries and not three.
    send(p, "errorwithlink");
    std::vector<std::string> errors;
    for (long i = 0; i < jpatcher_count_obtrusiveerrors(&p->p_ob); i++) {
        object *x = nullptr;
        const char *message = nullptr, *link = nullptr;
        // Null is passed for the results this test does not need.
        jpatcher_get_obtrusiveerror(&p->p_ob, i, &x, &message, nullptr, nullptr, &link, nullptr,
                                    nullptr);
        EXPECT_EQ(x, &p->p_ob) << "the patcher raises them";
        // A null link and an empty one both read as "(none)", so the comparison does not depend on
        // which of them is returned.
        errors.push_back(std::string(message) + "|" + (link && *link ? link : "(none)"));
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"bad 2|(none)", "see there|the link"}));
}

TEST_F(Showing, DisposeOfASubpatcherFreesItsBoxLater)
{
    // Holds deferred work until drain(), so the test can look at the state before and after it
    // runs.
    kivtest::TestPump pump;
    _jpatcher *top = keep(ptest::from_dictionary());
    _jpatcher *sub = ptest::loaded_subpatcher(top);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(jpatcher_getboxcount(top), 1);
    // The freeing waits, so the subpatcher is not destroyed while its own message is still being
    // handled. After the drain its box is gone from top and sub must not be used.
    send(sub, "dispose");
    EXPECT_EQ(jpatcher_getboxcount(top), 1) << "deferred";
    pump.drain();
    EXPECT_EQ(jpatcher_getboxcount(top), 0);
}

TEST_F(Showing, FrontOfAPatcherFreedBeforeItRunsDoesNothing)
{
    kivtest::TestPump pump;
    // Not handed to keep(), because it is freed here while two of its messages still wait.
    _jpatcher *p = ptest::from_dictionary();
    send(p, "front");
    send(p, "select");
    object_free(p);
    pump.drain(); // purged with the patcher (ASan watches)
    _jpatcher *q = keep(ptest::from_dictionary());
    // The counterpart: for a patcher that is still alive the deferred showing does run, with no
    // view before the drain and one after it.
    send(q, "frontnocheck");
    EXPECT_EQ(kivtest::views_of(q).size(), 0u);
    pump.drain();
    EXPECT_EQ(kivtest::views_of(q).size(), 1u);
}

TEST_F(Showing, GetviewByVisibilityFrameAndParents)
{
    _jpatcher *top = keep(ptest::from_dictionary());
    _jpatcher *sub = ptest::loaded_subpatcher(top);
    ASSERT_NE(sub, nullptr);
    RecordingView *hidden = kivtest::recording_view_new(top, "hidden", false);
    RecordingView *shown = kivtest::recording_view_new(top, "shown", true);
    // Without flags the first view in the list is returned, visible or not.
    EXPECT_EQ(jpatcher_getview(top, 0), &hidden->ob);
    EXPECT_EQ(jpatcher_getview(top, JPATCHER_GETVIEW_VISIBLE), &shown->ob);
    EXPECT_EQ(jpatcher_getview(top, JPATCHER_GETVIEW_FRAME), nullptr) << "no frame component";
    // The subpatcher has no view of its own. The answer is null until the parents flag is added,
    // and then the search goes up and finds the visible view of top.
    EXPECT_EQ(jpatcher_getview(sub, JPATCHER_GETVIEW_VISIBLE), nullptr);
    EXPECT_EQ(jpatcher_getview(sub, JPATCHER_GETVIEW_VISIBLE | JPATCHER_GETVIEW_PARENTS),
              &shown->ob);
    // The test made these views and frees them itself, ahead of the patcher.
    object_free(hidden);
    object_free(shown);
}

TEST_F(Showing, PresentationSetWithoutViewsIsTakenByTheFirstView)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    // With no view to hold it, the value stays in the patcher and is given to the first view when
    // "vis" makes one.
    jpatcher_setpresentation(p, 1);
    EXPECT_EQ(jpatcher_getpresentation(p), 1);
    send(p, "vis");
    ASSERT_NE(view(p), nullptr);
    EXPECT_EQ(view(p)->presentation, 1);
    jpatcher_setpresentation(p, 0);
    EXPECT_EQ(view(p)->presentation, 0) << "with views, the views hold it";
}

TEST_F(Showing, GridAndOpenRectangleFollowTheirRules)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    p->p_gridsize = _jpoint{15, 15};
    // Each axis is judged by itself: 0.5 is too small and x stays 15, while 20 is taken for y.
    jpatcher_setgridsize(p, 0.5, 20);
    EXPECT_EQ(p->p_gridsize.x, 15);
    EXPECT_EQ(p->p_gridsize.y, 20);
    p->p_devicewidth = 0;
    p->p_deviceheight = 50;
    // The rectangle fills in just the sizes that are still 0: the width becomes 300, and the
    // height of 50 already there stays.
    jpatcher_setopenrect(p, 0, 0, 300, 200);
    EXPECT_EQ(p->p_devicewidth, 300);
    EXPECT_EQ(p->p_deviceheight, 50);
}

TEST_F(Showing, AVisibleSubpatcherMakesNoViewWhileSubpatchersAreNotShown)
{
    _jpatcher *top = keep(ptest::from_dictionary());
    // The same dictionary text is loaded under both settings: 1 gives no view, 0 gives one.
    for (long dont : {1L, 0L}) {
        SCOPED_TRACE(dont);
        g_dont_show_subpatchers = dont;
        _dictionary *d = ptest::parse(R"({"visible": 1})");
        _jpatcher *sub = ptest::child_from_dictionary(top, d);
        object_free(d);
        // Put back before the assertion, which leaves the test on failure and would otherwise
        // leave the setting on for the tests that follow.
        g_dont_show_subpatchers = 0;
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(kivtest::views_of(sub).size(), dont ? 0u : 1u);
        object_free(sub);
    }
}

// ------------------------------------------------------------- saving

class WindowSaving : public Showing {
protected:
    // Starts from an empty folder, so a file found there later was written by the running test.
    // The static s_asked goes back to 0 because it would carry over between tests; s_cancel is not
    // reset, so a test sets it before it brings up the dialog.
    void SetUp() override
    {
        Showing::SetUp();
        folder_ = kivtest::sandbox() + "/windsave";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        s_path = kivtest::register_path(folder_);
        ASSERT_NE(s_path, 0);
        s_asked = 0;
    }
    std::string folder_;
    // These are static because the dialog function is called without a fixture object and has no
    // other way to reach them.
    static inline pathid s_path = 0;
    static inline long s_asked = 0;
    static inline bool s_cancel = false;
    kivtest::HookGuard hooks_;
    // Takes the place of the save dialog. It counts the call, then either returns 1 for a cancel
    // and leaves name and path untouched, or fills in both and returns 0.
    static short dialog(char *name, short *path, uint32_t *, const uint32_t *, short, short,
                        const char *, const char *, const char *, long)
    {
        s_asked++;
        if (s_cancel)
            return 1;
        // Writes up to KIV_PATH_BUFSIZE characters with the ending zero, so the caller's buffer
        // must be at least that large.
        std::snprintf(name, KIV_PATH_BUFSIZE, "%s", "saved.kivpat");
        *path = s_path;
        return 0;
    }
};

TEST_F(WindowSaving, AnUntitledPatcherAsksForANameAndACancelKeepsEverything)
{
    g_kiv_hooks.jdialog_savefile = dialog;
    _jpatcher *p = keep(ptest::from_dictionary());
    p->p_name = gensym("Untitled7");
    jpatcher_setdirty(p, 1);
    s_cancel = true;
    send(p, "windsave");
    // The dialog did come up; after the cancel the name, the path, the dirty state and the folder
    // are all as before.
    EXPECT_EQ(s_asked, 1);
    EXPECT_EQ(p->p_name, gensym("Untitled7"));
    EXPECT_EQ(p->p_path, 0);
    EXPECT_EQ(jpatcher_getdirty(p), 1);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/saved.kivpat"));

    s_cancel = false;
    send(p, "windsave");
    EXPECT_EQ(s_asked, 2);
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/saved.kivpat"));
    // The name comes from the chosen file name without its suffix, and the save clears the dirty
    // state.
    EXPECT_EQ(p->p_name, gensym("saved"));
    EXPECT_EQ(jpatcher_getdirty(p), 0);

    // Now it has a file: "windsave" writes it without asking; "windsaveas"
    // asks again.
    std::filesystem::remove(folder_ + "/saved.kivpat");
    send(p, "windsave");
    EXPECT_EQ(s_asked, 2);
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/saved.kivpat"));
    // Cancelled once more: "windsaveas" asks although the patcher has a file, and the refusal
    // keeps its name.
    s_cancel = true;
    send(p, "windsaveas");
    EXPECT_EQ(s_asked, 3);
    EXPECT_EQ(p->p_name, gensym("saved"));
}

// ------------------------------------------------------------ workspace

class Workspace : public Showing {
protected:
    // Returns a new dictionary filled with the patcher's workspace entry. The caller owns it and
    // must free it.
    static _dictionary *data_of(_jpatcher *p)
    {
        _dictionary *d = dictionary_new();
        jpatcher_getkivworkspacedata(p, d);
        return d;
    }
    static bool has(_dictionary *d, const char *key)
    {
        return dictionary_hasentry(d, gensym(key)) != 0;
    }
};

TEST_F(Workspace, AnUntitledDirtyPatcherRoundTripsItsNameAndReservesItsNumber)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    p->p_name = gensym("Untitled41");
    jpatcher_setdirty(p, 1);
    send(p, "vis");
    _dictionary *d = data_of(p);
    symbol *name = nullptr;
    ASSERT_EQ(dictionary_getsym(d, gensym("name"), &name), 0);
    EXPECT_EQ(name, gensym("Untitled41"));
    // The patcher was never saved, so its entry carries a name and no file path.
    EXPECT_FALSE(has(d, "filepath"));
    _jpatcher *q = keep(jpatcher_restorefromkivworkspace(d));
    ASSERT_NE(q, nullptr);
    // Restoring makes a new patcher even though p, with the same name, is still open.
    EXPECT_NE(q, p);
    EXPECT_EQ(q->p_name, gensym("Untitled41"));
    EXPECT_EQ(kivtest::views_of(q).size(), 1u) << "its view comes back";
    // The next untitled name is past the restored one.
    const std::string next = jwind_nextuntitled()->name;
    // Skips the eight characters of "Untitled" to read the number. After restoring 41 it must be
    // 42 or more, or a new patcher could get a name already in use.
    EXPECT_GT(std::stol(next.substr(8)), 41);
    object_free(d);
}

TEST_F(Workspace, ACleanUntitledPatcherWritesNoNameButItsEntry)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    p->p_name = gensym("Untitled3");
    jpatcher_setdirty(p, 0);
    send(p, "vis");
    _dictionary *d = data_of(p);
    // With nothing unsaved the name is left out, but the serial and the views are still written
    // because the patcher has a view.
    EXPECT_FALSE(has(d, "name"));
    EXPECT_TRUE(has(d, "savedserialnumber"));
    EXPECT_TRUE(has(d, "views"));
    object_free(d);
}

TEST_F(Workspace, APatcherWithoutViewsWritesNothing)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    jpatcher_setdirty(p, 1);
    _dictionary *d = data_of(p);
    // Being dirty is not enough: without a view the dictionary stays empty.
    EXPECT_EQ(dictionary_getentrycount(d), 0);
    object_free(d);
}

TEST_F(Workspace, AViewWithVisibleZeroIsMadeButNotShown)
{
    _dictionary *d = ptest::parse(R"({"name": "Untitled2", "views": [
        {"visible": 0, "rect": [10, 20, 300, 200], "presentation": 1, "locked": 0}]})");
    ASSERT_NE(d, nullptr);
    _jpatcher *q = keep(jpatcher_restorefromkivworkspace(d));
    ASSERT_NE(q, nullptr);
    // The view exists and has taken its stored settings, the width of 300 as the third value of
    // "rect" among them, yet no "vis" was sent to it.
    ASSERT_EQ(kivtest::views_of(q).size(), 1u);
    RecordingView *v = view(q);
    EXPECT_EQ(v->presentation, 1);
    EXPECT_EQ(v->rect[2], 300);
    EXPECT_EQ(kivtest::view_log_count("patchernotify vis"), 0) << "not shown";
    object_free(d);
}

// Without a log the loaded patcher is its saved state: the workspace's
// saved serial becomes the base of its empty history, so it is clean.
TEST_F(Workspace, LogFileNameMustBeOneNameAndTheSavedSerialIsTheLoadedState)
{
    // A name with a step out of the folder is refused with one posted line, and the restore still
    // returns a patcher.
    _dictionary *d = ptest::parse(R"({"logfilename": "../x", "savedserialnumber": 5})");
    ASSERT_NE(d, nullptr);
    _jpatcher *q = keep(jpatcher_restorefromkivworkspace(d));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(posts().texts(), std::vector<std::string>{"patcher: bad log file name ../x"});
    EXPECT_EQ(q->p_savedserial, 5u);
    EXPECT_EQ(jpatcher_getdirty(q), 0) << "no edit came back";
    // The top serial and the saved serial are both 5, and a patcher whose two serials agree is
    // clean.
    EXPECT_EQ(jpatchercontroller_topserialnumber(jpatcher_getcontroller(q)), 5);
    object_free(d);
    // A saved serial of 0 is a valid base too and also gives a clean patcher.
    d = ptest::parse(R"({"savedserialnumber": 0})");
    _jpatcher *r = keep(jpatcher_restorefromkivworkspace(d));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(jpatcher_getdirty(r), 0);
    object_free(d);
}

TEST_F(Workspace, AFileOpenedTwiceRestoresAsTwoPatchers)
{
    const std::string folder = kivtest::sandbox() + "/wsfiles";
    std::filesystem::create_directories(folder);
    const pathid path = kivtest::register_path(folder);
    ASSERT_NE(path, 0);
    _jpatcher *p = keep(ptest::from_dictionary());
    // Saving first gives the patcher a file, so its entry carries "filepath".
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "twice.kivpat", path, 0), 0);
    send(p, "vis");
    _dictionary *d = data_of(p);
    symbol *fp = nullptr;
    ASSERT_EQ(dictionary_getsym(d, gensym("filepath"), &fp), 0);
    // One dictionary is restored twice while p has the same file open; neither call returns a
    // patcher that is already there.
    _jpatcher *a = keep(jpatcher_restorefromkivworkspace(d));
    _jpatcher *b = keep(jpatcher_restorefromkivworkspace(d));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // Symbols are unique for their text, so comparing pointers compares the paths.
    EXPECT_EQ(jpatcher_getfilepath(a), fp);
    EXPECT_EQ(jpatcher_getfilepath(b), fp);
    object_free(d);
}

TEST_F(Workspace, SubpatchersWriteTheirEntriesUnderTheirBoxPaths)
{
    _jpatcher *top = keep(ptest::from_dictionary());
    _jpatcher *sub = ptest::loaded_subpatcher(top);
    ASSERT_NE(sub, nullptr);
    // A title to recognise the entry by.
    sub->p_title = gensym("inner");
    // The message goes to top alone; the subpatcher's entry is written as part of top's.
    send(top, "vis");
    _dictionary *d = data_of(top);
    object *subs = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("subpatchers"), &subs), 0);
    object *entry = nullptr;
    // The entry is stored under the id of the box that holds the subpatcher.
    ASSERT_EQ(dictionary_getdictionary(reinterpret_cast<_dictionary *>(subs),
                                       sub->p_box->b_id, &entry),
              0);
    // Starts as null, so a missing title fails the check below. The inner dictionaries belong to d
    // and go when it is freed.
    symbol *title = nullptr;
    dictionary_getsym(reinterpret_cast<_dictionary *>(entry), gensym("title"), &title);
    EXPECT_EQ(title, gensym("inner"));
    object_free(d);
}

} // namespace
