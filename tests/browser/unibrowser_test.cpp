// The unified browser's set-up: the hidden window preferences and the
// styles that follow them, open states that always read closed, the
// constructor that answers null, and the choice of base URL between an
// installed copy and one in the preferences folder's "Updates", by version.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include "browser/views/unibrowser.h"
#include "files/pathname.h"
#include "files/preferences.h"
#include "files/prefsfolder.h"
#include "files/version.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/test_pump.h"

namespace fs = std::filesystem;

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// Reads a rectangle preference as numbers. The getter hands back an atom array that the caller
// must free, and a failed lookup leaves the result empty, so a comparison with four numbers fails
// instead of reading stray memory.
std::vector<double> pref_rect(const char *name)
{
    long ac = 0;
    atom *av = nullptr;
    std::vector<double> out;
    if (preferences_getatoms(name, &ac, &av) == 0)
        for (long i = 0; i < ac; i++)
            out.push_back(atom_getfloat(av + i));
    // The free stands outside the success branch, so an array handed back along with an error is
    // released too.
    if (av)
        sysmem_freeptr(av);
    return out;
}

// Brackets each test with a reset, because the class keeps its base URLs and preferences outside
// any object and one test's state would otherwise reach the next.
class UnibrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unibrowser_initclass();
        unibrowser_reset();
    }
    void TearDown() override
    {
        unibrowser_reset();
        // Looks the paths up again after the reset. Derived fixtures delete their copies before
        // they call this, so the lookup no longer finds them.
        unibrowser_getbasepaths();
    }
};

TEST_F(UnibrowserTest, WindowRectanglesAreKeptAndTheirStylesFollow)
{
    const std::vector<double> initial = {100, 100, 800, 600};
    for (const char *name : {"unibrowser_docsrect", "unibrowser_filerect", "unibrowser_pmanrect"})
        EXPECT_EQ(pref_rect(name), initial) << name;

    // The same four atoms serve twice: whole for the accepted change, and with a count of 2 for
    // the one that must be ignored.
    atom a[4];
    atom_setfloat(a, 10);
    atom_setfloat(a + 1, 20);
    atom_setfloat(a + 2, 300);
    atom_setfloat(a + 3, 400);
    ASSERT_EQ(preferences_setatoms("unibrowser_filerect", 4, a), 0);
    EXPECT_EQ(pref_rect("unibrowser_filerect"), (std::vector<double>{10, 20, 300, 400}));
    // A change to one window's rectangle must not spill into the others.
    EXPECT_EQ(pref_rect("unibrowser_docsrect"), initial);
    t_unistyle *file = unistyle_find(S("file"));
    ASSERT_NE(file, nullptr);
    // The style's rectangle is compared as well as the preference, since setting the preference
    // has to update both.
    EXPECT_EQ(std::vector<double>(file->rect, file->rect + 4),
              (std::vector<double>{10, 20, 300, 400}));
    EXPECT_EQ(file->color.alpha, 1.0);
    // Too few numbers change nothing.
    ASSERT_EQ(preferences_setatoms("unibrowser_filerect", 2, a), 0);
    // The short call still returned 0, so the unchanged rectangle is the sole sign that two
    // numbers were refused.
    EXPECT_EQ(pref_rect("unibrowser_filerect"), (std::vector<double>{10, 20, 300, 400}));
}

TEST_F(UnibrowserTest, OpenStatesReadClosedAndNoWindowIsMade)
{
    kivtest::TestPump pump;
    for (const char *name : {"unibrowser_docsopen", "unibrowser_fileopen", "unibrowser_pmanopen"}) {
        // Setting the state succeeds, yet it must read 0 once the pump has been drained. A caller
        // therefore cannot take the return value as proof that the state was stored.
        EXPECT_EQ(preferences_setlong(name, 1), 0) << name;
        pump.drain();
        EXPECT_EQ(preferences_getlong(name), 0) << name;
    }
    // "other" is none of the three kinds that have preferences; it must get null just as the known
    // kinds do.
    for (const char *view : {"docs", "file", "pman", "other"}) {
        atom args[3];
        atom_setsym(args, S("#browse/kind:audio"));
        atom_setsym(args + 1, S(view));
        atom_setlong(args + 2, 1);
        EXPECT_EQ(object_new_typed(S("nobox"), S("unibrowser"), 3, args), nullptr) << view;
    }
    // Shows that the nulls above came from the constructor and not from a class that was never
    // registered.
    EXPECT_NE(class_findbyname(S("nobox"), S("unibrowser")), nullptr);
}

// ---- base URLs ----

class UnibrowserBaseUrl : public UnibrowserTest {
protected:
    // Points both places where a copy may live at folders the test controls. A failed assertion
    // returns early and leaves the later paths empty, which clean() allows for.
    void SetUp() override
    {
        UnibrowserTest::SetUp();
        // The system folder "docs" is the application's own: a folder of the
        // sandbox stands for it.
        const fs::path docs = fs::path(kivtest::sandbox()) / "unibrowser-docs";
        fs::create_directories(docs);
        const pathid docsid = kivtest::register_path(docs.string());
        ASSERT_NE(docsid, 0);
        unibrowser_setdocsfolder(docsid);
        // Both copies share the tail version/unibrowser/file; only the root differs, the docs
        // folder here and "Updates" below.
        installed_ = docs / kiv_versionstring() / "unibrowser" / "file";
        char full[KIV_PATH_BUFSIZE] = "";
        pathid prefs = 0;
        ASSERT_EQ(preferences_path(nullptr, 1, &prefs), 0);
        ASSERT_EQ(path_toabsolutesystempath(prefs, "", full), 0);
        updates_ = fs::path(full) / "Updates" / kiv_versionstring() / "unibrowser" / "file";
        clean();
    }
    // The order matters: the files go first, then the docs folder is unset, and the base class
    // looks the paths up last, when neither is there to be found.
    void TearDown() override
    {
        clean();
        unibrowser_setdocsfolder(0);
        UnibrowserTest::TearDown();
    }
    // Three parent steps climb from docs/version/unibrowser/file to docs itself, and from
    // Updates/version/unibrowser/file to Updates, so each whole tree goes. The checks keep
    // remove_all away from paths that SetUp never filled in.
    void clean()
    {
        if (!installed_.empty())
            fs::remove_all(installed_.parent_path().parent_path().parent_path());
        if (!updates_.empty())
            fs::remove_all(updates_.parent_path().parent_path().parent_path());
    }
    // A copy of the file browser: version null writes no info.json.
    static void make(const fs::path &dir, const char *version, bool index = true)
    {
        // Rebuilds the whole chain of folders, since clean() also removes the root that SetUp had
        // made.
        fs::create_directories(dir);
        if (index)
            std::ofstream(dir / "index.html") << "<html></html>";
        if (version)
            std::ofstream(dir / "info.json") << "{\"version\": \"" << version << "\"}";
    }
    // The form the base URL must have: the page itself, not its folder, behind the file scheme.
    std::string url_of(const fs::path &dir) { return "file://" + (dir / "index.html").string(); }

    fs::path installed_;
    fs::path updates_;
};

TEST_F(UnibrowserBaseUrl, TheNewerCopyWins)
{
    struct Case {
        const char *label;
        const char *update;    // null: no info.json
        bool updateindex;
        bool makeupdate;
        bool expectupdate;
    };
    // The installed copy is 7.1.0 in each row. An equal version goes to the update, while 7.1.0b
    // counts as older than 7.1.0 and loses. An update lacking its version or its page loses too,
    // even one that claims 9.0.0.
    const std::vector<Case> cases = {
        {"older update", "7.0.9", true, true, false},
        {"newer update", "7.2.0", true, true, true},
        {"same version", "7.1.0", true, true, true},
        {"pre-release of the same", "7.1.0b", true, true, false},
        {"update without version", nullptr, true, true, false},
        {"update without page", "9.0.0", false, true, false},
        {"no update", nullptr, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        clean();
        // Forgets the previous row's choice before the folders are read again.
        unibrowser_reset();
        make(installed_, "7.1.0");
        if (c.makeupdate)
            make(updates_, c.update, c.updateindex);
        unibrowser_getbasepaths();
        // The installed version is reported as 7.1.0 even in the rows where the update supplies
        // the URL.
        EXPECT_STREQ(unibrowser_installedversion(UNIBROWSER_FILE), "7.1.0");
        EXPECT_EQ(std::string(unibrowser_baseurl(UNIBROWSER_FILE)),
                  url_of(c.expectupdate ? updates_ : installed_));
        // No copy was made for this browser in either place, so a file browser that is found must
        // not lend it a URL.
        EXPECT_STREQ(unibrowser_baseurl(UNIBROWSER_PMAN), "");
    }
}

TEST_F(UnibrowserBaseUrl, NoInstalledCopyTakesAnyUpdateAndNothingGivesNothing)
{
    unibrowser_getbasepaths();
    EXPECT_STREQ(unibrowser_baseurl(UNIBROWSER_FILE), "");
    // With nothing installed there is no version to beat, so even 0.0.1 is taken.
    make(updates_, "0.0.1");
    unibrowser_reset();
    unibrowser_getbasepaths();
    EXPECT_EQ(std::string(unibrowser_baseurl(UNIBROWSER_FILE)), url_of(updates_));
}

} // namespace

// ---- a window object's commands and pages ----

namespace {
namespace window {

// What the stand-ins for a window's web view, patcher view and page hook
// were told, and what they answer.
struct Seen {
    // Calls in the order they arrived, each as one string: the message name, then its arguments.
    std::vector<std::string> sent;
    char can = 0;
    long findactive = 0;
};
Seen *g_seen = nullptr;

void record(const std::string &what)
{
    if (g_seen)
        g_seen->sent.push_back(what);
}

// Answers through the pointer argument, not the return value. One function serves all six "can"
// questions, so a test sets a single answer for whichever is asked.
void *can(object *, char *yes)
{
    *yes = g_seen ? g_seen->can : 0;
    return nullptr;
}

// Flattens a typed message into one string, so "rawfind" with the symbol "word" is recorded as
// "rawfind word". An argument that is not a symbol shows as "#".
void *gimme(object *, symbol *s, long ac, atom *av)
{
    std::string what = s->name;
    for (long i = 0; i < ac; i++)
        what += std::string(" ") + (atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->name : "#");
    record(what);
    return nullptr;
}

// The web view's actions come as direct calls without arguments.
constexpr const char *kActions[] = {"forward", "back", "bcut", "bcopy", "bpaste", "selectall",
                                    "findnextclicked", "findprevclicked"};
// A direct call does not say under which name it was made, so each name gets its own instance:
// action<2> records "bcut". The index ties the function to kActions, and both must keep the same
// order.
template <int I>
void *action(object *)
{
    record(kActions[I]);
    return nullptr;
}

// Expands to one class_addmethod call per index, which registers action<I> under the name at that
// same index.
template <int... I>
void add_actions(kivclass *k, std::integer_sequence<int, I...>)
{
    (class_addmethod(k, kiv::as_method(action<I>), kActions[I], A_CANT, 0), ...);
}

// The answer is the return value itself, a number carried in a pointer, unlike the "can"
// questions.
void *findactive(object *)
{
    return reinterpret_cast<void *>(g_seen ? g_seen->findactive : 0);
}

// Stands for the page hook. The "hook " prefix lets a test tell this route from a "read" sent to
// the web view. The string is copied into the record at once, so nothing of the dictionary is
// kept.
void *gotourl(object *, _dictionary *d)
{
    const char *url = "";
    dictionary_getstring(d, S("url"), &url);
    record(std::string("hook ") + url);
    return nullptr;
}

// One class plays the web view, the patcher view and the page hook. The static makes and registers
// it on first use and hands the same class to later tests.
kivclass *standin_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("unibrowser_test_standin", nullptr, nullptr, long(sizeof(object)),
                                nullptr, 0);
        for (const char *q : {"canforward", "canback", "cancut", "cancopy", "canpaste",
                              "canselectall"})
            class_addmethod(k, kiv::as_method(can), q, A_CANT, 0);
        add_actions(k, std::make_integer_sequence<int, int(std::size(kActions))>{});
        // Pages and searches come as typed messages.
        for (const char *a : {"read", "rawfind"})
            class_addmethod(k, kiv::as_method(gimme), a, A_GIMME, 0);
        class_addmethod(k, kiv::as_method(findactive), "find_active", A_CANT, 0);
        class_addmethod(k, kiv::as_method(gotourl), "goto_url", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

} // namespace window

class UnibrowserWindow : public UnibrowserBaseUrl {
protected:
    void SetUp() override
    {
        UnibrowserBaseUrl::SetUp();
        window::g_seen = &seen_;
        kivclass *c = class_findbyname(S("nobox"), S("unibrowser"));
        ASSERT_NE(c, nullptr);
        // The class never makes one; the tests make its record directly.
        x_ = reinterpret_cast<t_unibrowser *>(object_alloc(c));
        ASSERT_NE(x_, nullptr);
        web_ = reinterpret_cast<object *>(object_alloc(window::standin_class()));
        view_ = reinterpret_cast<object *>(object_alloc(window::standin_class()));
        // The kind picks which browser's base URL the record uses, here the one whose copies the
        // base fixture can create.
        x_->kind = S("file");
    }
    void TearDown() override
    {
        if (x_)
            object_free(&x_->ob);
        object_free(web_);
        object_free(view_);
        S("##synophrys_docs##")->thing = nullptr;
        // Cleared after the objects are freed, because seen_ ends with the fixture and a later
        // call must not write to it.
        window::g_seen = nullptr;
        UnibrowserBaseUrl::TearDown();
    }
    // Hands over the record and empties it, so each check sees only what was sent since the last
    // one.
    std::vector<std::string> take()
    {
        auto out = seen_.sent;
        seen_.sent.clear();
        return out;
    }
    window::Seen seen_;
    t_unibrowser *x_ = nullptr;
    object *web_ = nullptr;
    object *view_ = nullptr;
};

TEST_F(UnibrowserWindow, CommandsGoToTheWebViewAndAskItWhetherTheyApply)
{
    struct Case {
        const char *command;
        char can;              // the web view's answer to its question
        long findactive;       // the patcher view's
        long enabled;
        const char *sent;      // what the command sends, "" for nothing
    };
    // "browser_fwd" appears with both answers: the enabled state follows the answer, but the
    // command is sent either way. "findnext" and "findprev" follow the patcher view's find_active
    // instead, and "find" and "browser_home" are enabled with both answers at 0.
    const std::vector<Case> cases = {
        {"browser_fwd", 1, 0, 1, "forward"},   {"browser_fwd", 0, 0, 0, "forward"},
        {"browser_back", 1, 0, 1, "back"},     {"cut", 1, 0, 1, "bcut"},
        {"copy", 0, 0, 0, "bcopy"},            {"paste", 1, 0, 1, "bpaste"},
        {"selectall", 1, 0, 1, "selectall"},   {"find", 0, 0, 1, "rawfind word"},
        {"findnext", 0, 1, 1, "findnextclicked"}, {"findprev", 0, 0, 0, "findprevclicked"},
        {"browser_home", 0, 0, 1, "read "},
    };
    x_->webview = web_;
    x_->view = view_;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        seen_.can = c.can;
        seen_.findactive = c.findactive;
        EXPECT_EQ(object_commandenabled(&x_->ob, S(c.command)), c.enabled);
        long word = 0;
        // "updatecommand" must agree with the direct question in its return value, and it sets the
        // word to 1 even for a disabled command.
        EXPECT_EQ(reinterpret_cast<long>(
                      object_method(&x_->ob, S("updatecommand"), S(c.command), &word)),
                  c.enabled);
        EXPECT_EQ(word, 1);
        // Drops whatever the questions may have left, so the next check covers the command alone.
        take();
        atom arg;
        atom_setsym(&arg, S("word"));
        object_handlecommand(&x_->ob, S(c.command), 1, &arg, nullptr);
        EXPECT_EQ(take(), std::vector<std::string>{c.sent});
    }
    // Without a web view nothing is sent and only "find" stays enabled.
    x_->webview = nullptr;
    // Both answers are now yes, so a command that reads as disabled does so because the web view
    // is gone.
    seen_.can = 1;
    seen_.findactive = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // The three commands that start with "f" expect 1: "find", and "findnext" and "findprev",
        // whose answer comes from the patcher view, which is still attached.
        EXPECT_EQ(object_commandenabled(&x_->ob, S(c.command)),
                  std::string(c.command) == "find" || c.command[0] == 'f' ? 1 : 0);
        object_handlecommand(&x_->ob, S(c.command), 0, nullptr, nullptr);
        EXPECT_EQ(take(), std::vector<std::string>{});
    }
}

TEST_F(UnibrowserWindow, PagesUnderTheBaseGoThroughTheHookOnceOneIsShown)
{
    x_->webview = web_;
    make(installed_, "7.1.0");
    unibrowser_getbasepaths();
    const std::string base = unibrowser_baseurl(UNIBROWSER_FILE);
    ASSERT_EQ(base, url_of(installed_));
    // No page shown yet: the web view reads the joined address.
    unibrowser_goto_url(x_, "#browse/a");
    EXPECT_EQ(take(), std::vector<std::string>{"read " + base + "#browse/a"});
    // The record keeps the full joined address, not the relative part it was given.
    EXPECT_EQ(std::string(x_->url->name), base + "#browse/a");
    // Unbound hook: still the web view.
    unibrowser_goto_url(x_, "#browse/b");
    EXPECT_EQ(take(), std::vector<std::string>{"read " + base + "#browse/b"});
    // Bound: the hook gets the relative part, given with or without the base.
    S("##synophrys_docs##")->thing = view_;
    unibrowser_goto_url(x_, "#browse/c");
    // The full address is cut back to "#browse/d" before the hook sees it, so both forms arrive
    // alike.
    unibrowser_goto_url(x_, (base + "#browse/d").c_str());
    EXPECT_EQ(take(), (std::vector<std::string>{"hook #browse/c", "hook #browse/d"}));
    // Too long for an address: nothing happens.
    const std::string huge(UNIBROWSER_URL_MAX, 'x');
    unibrowser_goto_url(x_, huge.c_str());
    EXPECT_EQ(take(), std::vector<std::string>{});
    // Two things at once: pages sent through the hook also updated the stored address, in full
    // form, and the refused one left it alone.
    EXPECT_EQ(std::string(x_->url->name), base + "#browse/d");
}

} // namespace
