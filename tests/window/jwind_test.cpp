// The window object with an owner of the test's own: the close flow and
// Save As with scripted alerts and dialogs, the untitled names, the older
// "window" words, the cascade and the rectangle rules. Without a display
// the native window is made but never put on the desktop, which is all
// the flows need; what needs a real window runs under the virtual display.
#include <gtest/gtest.h>

#include "app/dialogs.h"
#include "app/sysqueries.h"
#include "data/atomicfile.h"
#include "window/displays.h"
#include "window/jwind.h"
#include "window/toplevelwindow.h"

#include "kiv_idlepeer.h"

#include "kiv.h"
#include "support/gui_harness.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kiv::window::KivTopLevelWindow;

symbol *S(const char *s)
{
    return gensym(s);
}

// An owner that answers the window protocol as each test sets it, and
// records what the window asked of it.
struct Owner {
    object ob;
    void *obex;
    char dirty;
    char hscroll;
    char vscroll;
    symbol *filename;
    symbol *name;
    symbol *title;
    symbol *filepath;
    symbol *savefilepath;
    double windowrect[4];
    short okclose;
    long forbid;
    long refoverride;
    long saveanswer;
};

// The file type of patchers, 'JSON'.
constexpr uint32_t kJsonType = 0x4a534f4eu;

std::vector<std::string> g_log;
kivclass *s_owner = nullptr;

void *owner_okclose(Owner *x, char *text, short *answer)
{
    g_log.push_back(std::string("okclose ") + (text ? text : ""));
    *answer = x->okclose;
    return nullptr;
}

void *owner_forbid(Owner *x)
{
    return reinterpret_cast<void *>(x->forbid);
}

void *owner_refoverride(Owner *x)
{
    return reinterpret_cast<void *>(x->refoverride);
}

void *owner_close(Owner *)
{
    g_log.push_back("close");
    return nullptr;
}

void *owner_hide(Owner *)
{
    g_log.push_back("hidewindow");
    return nullptr;
}

// When set, the owner's write: what it answers is the save's answer.
std::function<long()> g_write;

void *owner_saveto(Owner *x, const char *name, long path, long usedsavepath)
{
    g_log.push_back("saveto " + std::string(name) + " " + std::to_string(path) + " " +
                    std::to_string(usedsavepath));
    if (g_write)
        return reinterpret_cast<void *>(g_write());
    if (x->saveanswer == 0)
        x->dirty = 0;
    return reinterpret_cast<void *>(x->saveanswer);
}

void *owner_getdeftype(Owner *, uint32_t *t)
{
    *t = kJsonType;
    return nullptr;
}

void *owner_gettypelist(Owner *, long *count, uint32_t **types)
{
    *types = static_cast<uint32_t *>(sysmem_newptr(sizeof(uint32_t)));
    **types = kJsonType;
    *count = 1;
    return nullptr;
}

void *owner_getdefext(Owner *, char *text, long size)
{
    std::snprintf(text, size_t(size), ".kivpat");
    return nullptr;
}

// The content an owner shows, when the test gives one.
juce::Component *g_content = nullptr;

void *owner_getcomponent(Owner *, juce::Component **out)
{
    *out = g_content;
    return g_content;
}

kivclass *owner_class()
{
    if (s_owner)
        return s_owner;
    kivclass *c = class_new("kivtestwindowner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
    class_obexoffset_set(c, long(offsetof(Owner, obex)));
    struct Row {
        const char *name;
        method fn;
    };
    for (const Row &r : {Row{"okclose", kivtest::M(owner_okclose)},
                         Row{"forbidclose", kivtest::M(owner_forbid)},
                         Row{"refcountoverride", kivtest::M(owner_refoverride)},
                         Row{"close", kivtest::M(owner_close)},
                         Row{"hidewindow", kivtest::M(owner_hide)},
                         Row{"saveto", kivtest::M(owner_saveto)},
                         Row{"getdeftype", kivtest::M(owner_getdeftype)},
                         Row{"gettypelist", kivtest::M(owner_gettypelist)},
                         Row{"getdefext", kivtest::M(owner_getdefext)},
                         Row{"getcomponent", kivtest::M(owner_getcomponent)}})
        class_addmethod(c, r.fn, r.name, A_CANT, 0);
    auto add = [&](const char *n, const char *type, size_t off) {
        class_addattr(c, attr_offset_new(n, S(type), 0, nullptr, nullptr, long(off)));
    };
    add("dirty", "char", offsetof(Owner, dirty));
    add("hashorizscroll", "char", offsetof(Owner, hscroll));
    add("hasvertscroll", "char", offsetof(Owner, vscroll));
    add("filename", "symbol", offsetof(Owner, filename));
    add("name", "symbol", offsetof(Owner, name));
    add("title", "symbol", offsetof(Owner, title));
    add("filepath", "symbol", offsetof(Owner, filepath));
    add("savefilepath", "symbol", offsetof(Owner, savefilepath));
    class_addattr(c, attr_offset_array_new("windowrect", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(Owner, windowrect))));
    class_register(S("nobox"), c);
    s_owner = c;
    return c;
}

// A file in the sandbox (a stored path names a file that exists).
symbol *existing_file(const char *name)
{
    const std::string path = kivtest::sandbox() + "/" + name;
    std::ofstream(path) << "{}\n";
    return gensym(path.c_str());
}

// Scripted alerts: each answers the next of the list (0 when it is empty)
// and may run something while it is up.
std::vector<long> g_answers;
std::vector<std::string> g_questions;
std::vector<std::string> g_explanations;
std::function<void()> g_during_alert;

long scripted_alert(object *, const char *text, const char *why, const char *, const char *,
                    const char *)
{
    g_questions.push_back(text ? text : "");
    g_explanations.push_back(why ? why : "");
    if (g_during_alert)
        g_during_alert();
    if (g_answers.empty())
        return 0;
    const long a = g_answers.front();
    g_answers.erase(g_answers.begin());
    return a;
}

// Scripted save dialogs: record the proposed name, answer with the chosen
// one (or cancel when empty).
std::vector<std::string> g_proposed;
std::string g_chosen;

short scripted_save(char *name, short *path, uint32_t *, const uint32_t *, short, short,
                    const char *defaultname, const char *, const char *, long)
{
    g_proposed.push_back(defaultname ? defaultname : "");
    if (g_chosen.empty())
        return 1;
    std::snprintf(name, KIV_PATH_BUFSIZE, "%s", g_chosen.c_str());
    *path = 0;
    return 0;
}

class JwindTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        jwind_initclass();
        g_log.clear();
        g_answers.clear();
        g_questions.clear();
        g_explanations.clear();
        g_proposed.clear();
        g_chosen.clear();
        g_during_alert = nullptr;
        g_write = nullptr;
        g_kiv_hooks.alert_show = scripted_alert;
        g_kiv_hooks.jdialog_savefile = scripted_save;
    }

    void TearDown() override
    {
        for (t_jwind *w : windows_)
            if (w)
                object_free(&w->j_ob);
        for (Owner *o : owners_)
            object_free(&o->ob);
        guitest::pump_pending();
    }

    Owner *owner(const char *title = "doc")
    {
        auto *o = reinterpret_cast<Owner *>(object_alloc(owner_class()));
        std::memset(reinterpret_cast<char *>(o) + offsetof(Owner, dirty), 0,
                    sizeof(Owner) - offsetof(Owner, dirty));
        o->title = S(title);
        owners_.push_back(o);
        return o;
    }

    t_jwind *window(Owner *o)
    {
        atom a;
        atom_setobj(&a, &o->ob);
        auto *w = static_cast<t_jwind *>(object_new_typed(S("nobox"), S("jwind"), 1, &a));
        windows_.push_back(w);
        return w;
    }

    static KivTopLevelWindow *native(t_jwind *w)
    {
        return static_cast<KivTopLevelWindow *>(w->j_window);
    }

    // Forgets a window the test freed itself.
    void forget(t_jwind *w) { std::replace(windows_.begin(), windows_.end(), w, (t_jwind *)nullptr); }

    kivtest::HookGuard hooks_;
    std::vector<t_jwind *> windows_;
    std::vector<Owner *> owners_;
};

TEST_F(JwindTest, CreationNeedsAnOwner)
{
    EXPECT_EQ(object_new_typed(S("nobox"), S("jwind"), 0, nullptr), nullptr);
    atom a;
    atom_setlong(&a, 3);
    EXPECT_EQ(object_new_typed(S("nobox"), S("jwind"), 1, &a), nullptr);
    t_jwind *w = window(owner());
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w->j_window, nullptr);
    EXPECT_EQ(object_attr_getobj(&w->j_ob, S("assoc")), &owners_[0]->ob);
    EXPECT_EQ(object_attr_getobj(&w->j_ob, S("commandtarget")), &owners_[0]->ob);
    EXPECT_EQ(object_attr_getlong(&w->j_ob, S("hasmenu")), 1);
    EXPECT_EQ(object_method(&w->j_ob, S("getwind")), w);
}

// The close flow, one row per path through it.
TEST_F(JwindTest, TheCloseFlowAsksOnlyWhenItMustAndFollowsEachAnswer)
{
    struct Case {
        const char *what;
        char dirty;
        short okclose;
        long forbid;
        int64_t refcount;
        long refoverride;
        std::vector<long> answers;  // Save 1, Cancel 3, Don't Save 2
        long saveanswer;
        long result;
        size_t questions;
        const char *last;           // how the owner's last logged call begins, "" for none
        char dirtyafter;
    };
    const Case cases[] = {
        {"clean closes without a question", 0, 0, 0, 0, 0, {}, 0, 0, 0, "close", 0},
        {"Cancel keeps it", 1, 0, 0, 0, 0, {3}, 0, -1, 1, "okclose Save changes to doc before closing?", 1},
        {"a dismissed alert keeps it", 1, 0, 0, 0, 0, {0}, 0, -1, 1, "okclose Save changes to doc before closing?", 1},
        {"Don't Save closes, clean", 1, 0, 0, 0, 0, {2}, 0, 0, 1, "close", 0},
        {"Save writes then closes", 1, 0, 0, 0, 0, {1}, 0, 0, 1, "close", 0},
        {"a failed save keeps it, says so (Save As cancelled)", 1, 0, 0, 0, 0, {1}, 5, -1, 2,
         "saveto doc.kivpat ", 1},
        {"okclose 4 keeps it unasked", 1, 4, 0, 0, 0, {}, 0, -1, 0, "okclose Save changes to doc before closing?", 1},
        {"okclose 3 closes unasked, still dirty", 1, 3, 0, 0, 0, {}, 0, 0, 0, "close", 1},
        {"okclose 2 closes unasked, clean", 1, 2, 0, 0, 0, {}, 0, 0, 0, "close", 0},
        {"forbidden", 1, 0, 1, 0, 0, {}, 0, -1, 0, "", 1},
        {"retained: only hidden", 1, 0, 0, 1, 0, {}, 0, 0, 0, "hidewindow", 1},
        {"retained but overridden asks", 1, 0, 0, 1, 1, {2}, 0, 0, 1, "close", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Owner *o = owner();
        o->dirty = c.dirty;
        o->okclose = c.okclose;
        o->forbid = c.forbid;
        o->refoverride = c.refoverride;
        o->saveanswer = c.saveanswer;
        // A failed save falls back to Save As, which the test cancels.
        o->filepath = existing_file("doc.kivpat");
        t_jwind *w = window(o);
        w->j_refcount = c.refcount;
        g_log.clear();
        g_questions.clear();
        g_answers = c.answers;
        EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(&w->j_ob, S("close")))), c.result);
        EXPECT_EQ(g_questions.size(), c.questions);
        if (!g_questions.empty()) {
            EXPECT_EQ(g_questions[0], "Save changes to doc before closing?");
        }
        const std::string last = g_log.empty() ? "" : g_log.back();
        EXPECT_EQ(last.substr(0, std::strlen(c.last)), c.last) << last;
        EXPECT_EQ(last.empty(), !*c.last) << last;
        EXPECT_EQ(o->dirty, c.dirtyafter);
    }
}

// File > Close sends "close" with its command id, as every menu command
// does. The window closes, and the console gets no "extra arguments"
// warning: it had one for every window closed from the menu or by Ctrl+W.
TEST_F(JwindTest, CloseFromTheMenuClosesWithoutAWarning)
{
    static std::vector<std::string> rows;
    rows.clear();
    g_kiv_hooks.object_poststring = [](object *, long kind, long, const char *text) {
        if (kind != 0)
            rows.push_back(text ? text : "");
    };
    Owner *o = owner();
    t_jwind *w = window(o);
    g_log.clear();
    atom id, rv;
    atom_setlong(&id, 7);
    object_method_typed(&w->j_ob, S("close"), 1, &id, &rv);
    EXPECT_EQ(g_log, std::vector<std::string>{"close"});
    EXPECT_TRUE(rows.empty()) << rows.front();
}

// The document is named by its file name, else its name, else its title.
TEST_F(JwindTest, TheQuestionNamesTheFileThenTheNameThenTheTitle)
{
    struct Case {
        const char *filename, *name, *expected;
    } cases[] = {{"a.kivpat", "b", "a.kivpat"}, {nullptr, "b", "b"}, {"", "", "doc"}};
    for (const Case &c : cases) {
        Owner *o = owner();
        o->dirty = 1;
        o->filename = c.filename ? S(c.filename) : nullptr;
        o->name = c.name ? S(c.name) : nullptr;
        t_jwind *w = window(o);
        g_questions.clear();
        g_answers = {3};
        object_method(&w->j_ob, S("close"));
        ASSERT_EQ(g_questions.size(), 1u);
        EXPECT_EQ(g_questions[0], std::string("Save changes to ") + c.expected + " before closing?");
    }
}

// A window (or its owner) freed while the question is up: the flow
// answers -1 and touches neither.
TEST_F(JwindTest, AWindowFreedDuringTheQuestionRefusesAndTouchesNothing)
{
    for (const bool freeowner : {false, true}) {
        SCOPED_TRACE(freeowner ? "owner freed" : "window freed");
        Owner *o = owner();
        o->dirty = 1;
        t_jwind *w = window(o);
        g_answers = {2};
        g_during_alert = [&] {
            forget(w);
            object_free(&w->j_ob);
            if (freeowner) {
                owners_.erase(std::find(owners_.begin(), owners_.end(), o));
                object_free(&o->ob);
            }
        };
        g_log.clear();
        EXPECT_EQ(jwind_close(w), -1);
        g_during_alert = nullptr;
        for (const std::string &call : g_log)
            EXPECT_TRUE(call != "close" && call.rfind("saveto", 0) != 0) << call;
        if (!freeowner) {
            EXPECT_EQ(o->dirty, 1);
        }
    }
}

// Save uses the stored path; without one, or when writing fails, Save As.
TEST_F(JwindTest, SaveAsProposesANameWithTheDefaultSuffixAndWritesTheChosenOne)
{
    struct Case {
        const char *what;
        const char *filename, *name, *filepath;
        const char *chosen;       // "" cancels
        const char *proposed;
        long result;
        const char *saved;        // the logged saveto, "" for none
    };
    const Case cases[] = {
        {"nothing named: Untitled", nullptr, nullptr, nullptr, "x.kivpat", "Untitled.kivpat", 0,
         "saveto x.kivpat 0 0"},
        {"a name gets the suffix", nullptr, "tune", nullptr, "tune.kivpat", "tune.kivpat", 0,
         "saveto tune.kivpat 0 0"},
        {"a registered suffix stays alone", "song.kivpat", "tune", nullptr, "song.kivpat",
         "song.kivpat", 0, "saveto song.kivpat 0 0"},
        {"cancelled writes nothing", nullptr, "tune", nullptr, "", "tune.kivpat", -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Owner *o = owner();
        o->filename = c.filename ? S(c.filename) : nullptr;
        o->name = c.name ? S(c.name) : nullptr;
        t_jwind *w = window(o);
        g_proposed.clear();
        g_log.clear();
        g_chosen = c.chosen;
        EXPECT_EQ(jwind_save(w), c.result);
        ASSERT_EQ(g_proposed.size(), 1u);
        EXPECT_EQ(g_proposed[0], c.proposed);
        EXPECT_EQ(g_log.empty() ? "" : g_log.back(), c.saved);
    }
}

TEST_F(JwindTest, SaveWritesTheStoredFileWithoutADialog)
{
    Owner *o = owner();
    o->filepath = existing_file("stored.kivpat");
    t_jwind *w = window(o);
    EXPECT_EQ(jwind_save(w), 0);
    EXPECT_TRUE(g_proposed.empty());
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].rfind("saveto stored.kivpat ", 0), 0u) << g_log[0];
    // Only the save path: written there, flagged as the save path.
    Owner *o2 = owner();
    o2->savefilepath = existing_file("other.kivpat");
    g_log.clear();
    EXPECT_EQ(jwind_save(window(o2)), 0);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].substr(g_log[0].size() - 2), " 1") << g_log[0];
}

// A save that failed for want of a folder said "Its folder no longer
// exists." whatever the cause: also for a system folder that takes no new
// files (/proc) and for a path that runs through a file. Each row makes
// the cause on disk while the document is written, writes for real, and
// reads the alert's reason.
TEST_F(JwindTest, AFailedSaveGivesTheTrueReason)
{
    namespace fs = std::filesystem;
    const std::string box = kivtest::sandbox() + "/savereasons";
    struct Case {
        const char *what;
        std::string stored;              // the document's file
        std::function<void()> meanwhile; // done to the disk as it is written
        std::string reason;
    };
    const Case cases[] = {
        {"a system folder", "/proc/version", [] {}, "The folder /proc does not take new files."},
        {"the folder deleted", box + "/gone/doc.kivpat", [&] { fs::remove_all(box + "/gone"); },
         "The folder " + box + "/gone no longer exists."},
        {"the folder now a file", box + "/plain/doc.kivpat",
         [&] {
             fs::remove_all(box + "/plain");
             std::ofstream(box + "/plain") << "x";
         },
         box + "/plain is a file, not a folder."},
        {"its parent now a file", box + "/up/in/doc.kivpat",
         [&] {
             fs::remove_all(box + "/up");
             std::ofstream(box + "/up") << "x";
         },
         box + "/up is a file, not a folder."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Others than root are refused /proc by its permissions first.
        if (c.stored.rfind("/proc/", 0) == 0 && geteuid() != 0)
            continue;
        fs::remove_all(box);
        fs::create_directories(fs::path(c.stored).parent_path());
        if (!fs::exists(c.stored))
            std::ofstream(c.stored) << "{}";
        Owner *o = owner();
        o->filepath = S(c.stored.c_str());
        o->dirty = 1;
        g_write = [&] {
            c.meanwhile();
            const std::string text = "{}";
            return kiv::data::replace_file(c.stored.c_str(), text.data(), text.size());
        };
        g_explanations.clear();
        EXPECT_NE(jwind_save(window(o)), 0);
        ASSERT_EQ(g_explanations.size(), 1u);
        EXPECT_EQ(g_explanations[0], c.reason);
        EXPECT_EQ(o->dirty, 1);
    }
    g_write = nullptr;
    fs::remove_all(box);
}

TEST(JwindUntitled, NamesCountOnPastTheNumbersInUse)
{
    jwind_setuntitlednum_inuse(7);
    symbol *first = jwind_nextuntitled();
    const long n = std::atol(first->name + std::strlen("Untitled"));
    EXPECT_GE(n, 8);
    EXPECT_EQ(std::string(first->name).rfind("Untitled", 0), 0u);
    // A smaller number in use moves nothing; a larger one moves past it.
    jwind_setuntitlednum_inuse(3);
    EXPECT_EQ(jwind_nextuntitled(), gensym(("Untitled" + std::to_string(n + 1)).c_str()));
    jwind_setuntitlednum_inuse(int64_t(1) << 40);
    EXPECT_EQ(jwind_nextuntitled(),
              gensym(("Untitled" + std::to_string((int64_t(1) << 40) + 1)).c_str()));
    EXPECT_STREQ(jwind_getuntitledprefix(), "Untitled");
}

// The older words: queued, applied by "exec", limits at once.
TEST_F(JwindTest, OlderWindowWordsQueueUntilExecAndLimitsActAtOnce)
{
    Owner *o = owner();
    o->hscroll = o->vscroll = 1;
    t_jwind *w = window(o);
    auto send = [&](std::vector<atom> a) {
        object_method(&w->j_ob, S("window"), nullptr, reinterpret_cast<void *>(intptr_t(a.size())),
                      a.data());
    };
    auto word = [](const char *s) {
        atom a;
        atom_setsym(&a, gensym(s));
        return a;
    };
    auto num = [](double v) {
        atom a;
        atom_setfloat(&a, v);
        return a;
    };
    send({word("flags"), word("nogrow"), word("float"), word("nozoom"), word("noclose")});
    EXPECT_EQ(w->j_pendingwordcount, 4);
    EXPECT_EQ(object_attr_getlong(&w->j_ob, S("floating")), 0) << "nothing before exec";
    const int made = native(w)->recreations();
    send({word("exec")});
    EXPECT_EQ(w->j_pendingwordcount, 0);
    // Three style changes, one new native window (none off the desktop).
    EXPECT_EQ(native(w)->recreations(), made + (native(w)->isOnDesktop() ? 1 : 0));
    EXPECT_EQ(object_attr_getlong(&w->j_ob, S("haszoom")), 0);
    EXPECT_EQ(object_attr_getlong(&w->j_ob, S("hasclose")), 0);
    EXPECT_EQ(object_attr_getlong(&w->j_ob, S("floating")), 1);
    EXPECT_EQ(object_attr_getlong(&w->j_ob, S("hasgrow")), 0);
    EXPECT_EQ(o->hscroll, 0);
    EXPECT_EQ(o->vscroll, 0);
    // The 21st word is dropped.
    std::vector<atom> many = {word("flags")};
    for (int i = 0; i < 21; i++)
        many.push_back(word("grow"));
    send(many);
    EXPECT_EQ(w->j_pendingwordcount, JWIND_MAXPENDINGWORDS);
    send({word("exec")});
    // "zoom" without a number restores.
    send({word("zoom")});
    ASSERT_EQ(w->j_pendingwordcount, 1);
    EXPECT_EQ(w->j_pendingwords[0], gensym("restore"));
    send({word("zoom"), num(1)});
    EXPECT_EQ(w->j_pendingwords[1], gensym("maximize"));
    w->j_pendingwordcount = 0;
    // Limits.
    auto &c = native(w)->childConstrainer();
    struct Limits {
        std::vector<double> given;
        int minw, minh, maxw, maxh;
    } limits[] = {{{10, 20}, 50, 50, 16384, 16384},
                  {{300, 200, 100, 100}, 300, 200, 300, 200},
                  {{60, 70, 99999, 80}, 60, 70, 16384, 80}};
    for (const Limits &l : limits) {
        std::vector<atom> a = {word("constrain")};
        for (double v : l.given)
            a.push_back(num(v));
        send(a);
        EXPECT_EQ(c.getMinimumWidth(), l.minw);
        EXPECT_EQ(c.getMinimumHeight(), l.minh);
        EXPECT_EQ(c.getMaximumWidth(), l.maxw);
        EXPECT_EQ(c.getMaximumHeight(), l.maxh);
    }
    // "size" with right left of left: the smallest size, not a negative one.
    send({word("size"), num(100), num(100), num(40), num(300)});
    EXPECT_EQ(w->j_pendingrectkind, 1);
    EXPECT_EQ(atom_getlong(&w->j_pendingrect[2]), 1);
    EXPECT_EQ(atom_getlong(&w->j_pendingrect[3]), 200);
    send({word("size"), num(NAN), num(0), num(1), num(1)});
    EXPECT_EQ(atom_getlong(&w->j_pendingrect[3]), 200) << "a non-finite rectangle is refused";
    w->j_pendingrectkind = 0;
    // Bad arguments and unknown or overlong words.
    kivtest::PostRecorder rec;
    send({num(3)});
    send({word(std::string(300, 'x').c_str())});
    send({word("nosuchword")});
    ASSERT_EQ(rec.texts().size(), 1u);
    EXPECT_NE(rec.texts()[0].find("patcher: window: bad arguments"), std::string::npos);
}

TEST_F(JwindTest, SavedOlderWindowMessagesNameContentLimitsOverTheConstrainer)
{
    t_jwind *w = window(owner());
    atom a[5];
    atom_setsym(a, S("constraincontent"));
    for (int i = 1; i < 5; i++)
        atom_setlong(a + i, 100 * i);
    object_method(&w->j_ob, S("window"), nullptr, reinterpret_cast<void *>(intptr_t(5)), a);
    binbuf *b = binbuf_new();
    object_method(&w->j_ob, S("savewindow"), b, S("#P"));
    kiv_handle h = sysmem_newhandle(0);
    long size = 0;
    binbuf_totext(b, h, &size);
    const std::string saved(size > 0 ? *h : "", size_t(size > 0 ? size : 0));
    sysmem_freehandle(h);
    freeobject(reinterpret_cast<object *>(b));
    EXPECT_NE(saved.find("#P window flags grow close zoom nofloat menu minimize"), std::string::npos)
        << saved;
    EXPECT_NE(saved.find("window constraincontent 100 200 300 400"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("window constrain "), std::string::npos) << saved;
    EXPECT_NE(saved.find("window title"), std::string::npos) << saved;
    EXPECT_NE(saved.find("window exec"), std::string::npos) << saved;
}

// The cascade on the display set the test gives: six places, the least
// used first; a saved place holds none; a move frees one.
TEST_F(JwindTest, NewWindowsCascadeThroughSixPlaces)
{
    kiv::window::set_display_source([] {
        return std::vector<kiv::window::DisplayArea>{
            {{0, 0, 1600, 1000}, {10, 30, 1590, 970}}};
    });
    KivTopLevelWindow::resetCascade();
    std::vector<t_jwind *> made;
    for (int i = 0; i < 7; i++)
        made.push_back(window(owner()));
    const int frame = native(made[0])->frameBorder().getTop();
    for (int i = 0; i < 7; i++) {
        const int k = i % 6;
        EXPECT_EQ(native(made[size_t(i)])->cascadeSlot(), k) << i;
        EXPECT_EQ(native(made[size_t(i)])->getPosition(),
                  juce::Point<int>(10 + 25 + 25 * k + native(made[0])->frameBorder().getLeft(),
                                   30 + 25 + 25 * k + frame))
            << i;
    }
    // Moving the third window frees its place for the next one.
    native(made[2])->setTopLeftPosition(700, 500);
    EXPECT_EQ(native(made[2])->cascadeSlot(), kiv::window::kNoCascadeSlot);
    EXPECT_EQ(native(window(owner()))->cascadeSlot(), 2);
    // A saved place with a position: no cascade place held.
    Owner *saved = owner();
    const double r[4] = {300, 200, 400, 300};
    std::memcpy(saved->windowrect, r, sizeof r);
    t_jwind *w = window(saved);
    EXPECT_EQ(native(w)->cascadeSlot(), kiv::window::kNoCascadeSlot);
    EXPECT_EQ(native(w)->getContentRect(), juce::Rectangle<int>(300, 200, 400, 300));
    kiv::window::set_display_source({});
}

// Rectangles: content-area meaning, rounding, refusals and clamps.
TEST_F(JwindTest, RectanglesAreTheContentAreaClampedAndNeverNonFinite)
{
    t_jwind *w = window(owner());
    struct Case {
        double in[4];
        bool taken;
        int out[4];
    } cases[] = {
        {{10.4, 20.6, 300.5, 200.2}, true, {10, 21, 301, 200}},
        {{NAN, 0, 100, 100}, false, {}},
        {{0, INFINITY, 100, 100}, false, {}},
        {{-99999, 99999, 0, -5}, true, {-32768, 32768, 1, 1}},
        // A file or workspace asking for this made a window whose first
        // paint overflowed the toolkit's image size.
        {{0, 0, 99999, 1e300}, true, {0, 0, 16384, 16384}},
    };
    for (const Case &c : cases) {
        const auto before = native(w)->getContentRect();
        EXPECT_EQ(object_attr_setdouble_array(&w->j_ob, S("rect"), 4, const_cast<double *>(c.in)) ==
                      0,
                  c.taken);
        double got[4] = {};
        object_attr_getdouble_array(&w->j_ob, S("rect"), 4, got);
        const juce::Rectangle<int> expect =
            c.taken ? juce::Rectangle<int>(c.out[0], c.out[1], c.out[2], c.out[3]) : before;
        EXPECT_EQ(juce::Rectangle<int>(int(got[0]), int(got[1]), int(got[2]), int(got[3])), expect)
            << c.in[0];
    }
    // "getrect" and "setrect" mean the same area.
    _jrect r{40, 50, 333, 222};
    object_method(&w->j_ob, S("setrect"), &r);
    _jrect back{};
    object_method(&w->j_ob, S("getrect"), &back);
    EXPECT_EQ(back.x, 40);
    EXPECT_EQ(back.y, 50);
    EXPECT_EQ(back.width, 333);
    EXPECT_EQ(back.height, 222);
}

// The title follows the owner, with "* " while it is dirty; the style
// attributes answer the native window.
TEST_F(JwindTest, TheTitleFollowsTheOwnerWithAModifiedMark)
{
    Owner *o = owner("song");
    t_jwind *w = window(o);
    EXPECT_EQ(native(w)->getName(), "song");
    object_attr_setchar(&o->ob, S("dirty"), 1);
    EXPECT_EQ(native(w)->getName(), "* song");
    object_attr_setsym(&o->ob, S("title"), S("other"));
    EXPECT_EQ(native(w)->getName(), "* other");
    object_attr_setchar(&o->ob, S("dirty"), 0);
    EXPECT_EQ(native(w)->getName(), "other");
    EXPECT_EQ(object_method(&w->j_ob, S("canclose")), reinterpret_cast<void *>(0x80));
}

// Shown, the window holds the owner's component; a child of the overlay
// above it lets a click through to the content under it.
TEST_F(JwindTest, AClickOnAnOverlayChildReachesTheContentUnderIt)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    struct Clicks : juce::Component {
        void mouseDown(const juce::MouseEvent &e) override { at.push_back(e.getPosition()); }
        std::vector<juce::Point<int>> at;
    } content;
    g_content = &content;
    t_jwind *w = window(owner("overlaid"));
    _jrect r{0, 0, 300, 200};
    object_method(&w->j_ob, S("setrect"), &r);
    object_method(&w->j_ob, S("vis"));
    ASSERT_TRUE(guitest::pump_until([&] { return content.isShowing(); }));
    EXPECT_EQ(native(w)->getContentComponent(), &content);
    juce::Label caption;
    caption.setText("caption", juce::dontSendNotification);
    native(w)->overlay().addAndMakeVisible(caption);
    caption.setBounds(native(w)->getLocalArea(&content, juce::Rectangle<int>(40, 40, 80, 30)));
    guitest::pump_pending();
    const auto centre = caption.getScreenBounds().getCentre();
    ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(centre.x),
                                    std::to_string(centre.y), "click", "1"}),
              0);
    EXPECT_TRUE(guitest::pump_until([&] { return !content.at.empty(); }));
    if (!content.at.empty()) {
        EXPECT_EQ(content.at[0], content.getLocalPoint(nullptr, centre));
    }
    object_method(&w->j_ob, S("invis"), reinterpret_cast<void *>(1));
    g_content = nullptr;
}

// A shown window with nothing to paint lets the message loop sleep: its
// paint timer runs from a repaint, or an exposure from the X server, until
// the area is painted, and stops again.
TEST_F(JwindTest, AnIdleWindowsPaintTimerRunsOnlyUntilWhatWasAskedIsPainted)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    struct Painted : juce::Component {
        void paint(juce::Graphics &g) override
        {
            g.fillAll(juce::Colours::white);
            paints++;
        }
        int paints = 0;
    } content;
    g_content = &content;
    t_jwind *w = window(owner("idle"));
    _jrect r{0, 0, 300, 200};
    object_method(&w->j_ob, S("setrect"), &r);
    object_method(&w->j_ob, S("vis"));
    ASSERT_TRUE(guitest::pump_until([&] { return content.isShowing() && content.paints > 0; }));
    juce::ComponentPeer *peer = native(w)->getPeer();
    ASSERT_NE(peer, nullptr);
    auto runs = [&] { return kiv::juce_ext::peerPaintTimerRuns(peer); };
    EXPECT_TRUE(guitest::pump_until([&] { return !runs(); })) << "asleep once painted";

    const int before = content.paints;
    content.repaint(10, 10, 20, 20);
    EXPECT_TRUE(runs()) << "a repaint wakes it at once";
    EXPECT_TRUE(guitest::pump_until([&] { return content.paints > before; }));
    EXPECT_TRUE(guitest::pump_until([&] { return !runs(); }));

    // Unmapped and mapped again from outside, the window is only exposed:
    // no component asks for a repaint.
    const int shown = content.paints;
    const std::string id = std::to_string(reinterpret_cast<uintptr_t>(peer->getNativeHandle()));
    EXPECT_EQ(guitest::run_xdotool({"windowunmap", "--sync", id}), 0);
    EXPECT_EQ(guitest::run_xdotool({"windowmap", "--sync", id}), 0);
    EXPECT_TRUE(guitest::pump_until([&] { return content.paints > shown; }));
    EXPECT_TRUE(guitest::pump_until([&] { return !runs(); }));
    object_method(&w->j_ob, S("invis"), reinterpret_cast<void *>(1));
    g_content = nullptr;
}

// A manager on a busy machine may take a window out of full screen yet
// leave it at the screen's size: once the state is gone the window comes
// back to where it was before full screen. Here no manager answers at all,
// and the screen's size is given as such a manager would leave it.
TEST_F(JwindTest, LeavingFullScreenPutsBackTheBoundsAManagerLeftAtTheScreensSize)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    juce::Component content;
    g_content = &content;
    t_jwind *w = window(owner("leaving"));
    _jrect r{120, 140, 300, 200};
    object_method(&w->j_ob, S("setrect"), &r);
    object_method(&w->j_ob, S("vis"));
    ASSERT_TRUE(guitest::pump_until([&] { return content.isShowing(); }));
    const auto before = native(w)->getBounds();
    object_attr_setlong(&w->j_ob, S("fullscreen"), 1);
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    native(w)->setBounds(screen);
    ASSERT_TRUE(guitest::pump_until([&] { return native(w)->getBounds() == screen; }));
    object_attr_setlong(&w->j_ob, S("fullscreen"), 0);
    EXPECT_TRUE(guitest::pump_until([&] { return native(w)->getBounds() == before; }))
        << native(w)->getBounds().toString() << " want " << before.toString();
    object_method(&w->j_ob, S("invis"), reinterpret_cast<void *>(1));
    g_content = nullptr;
}

// An alert asked on a window (the unsaved-changes question among them) is
// centred on that window, not on another window that happens to be active
// nor on the screen.
TEST_F(JwindTest, AnAlertOnAWindowIsCentredOnThatWindow)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    juce::Component content;
    g_content = &content;
    t_jwind *w = window(owner("asking"));
    _jrect r{760, 620, 300, 200};
    object_method(&w->j_ob, S("setrect"), &r);
    object_method(&w->j_ob, S("vis"));
    ASSERT_TRUE(guitest::pump_until([&] { return content.isShowing(); }));
    g_content = nullptr;
    struct Focusable : juce::Component {
        Focusable() { setWantsKeyboardFocus(true); }
    } other;
    guitest::TestWindow elsewhere("Alert elsewhere", other, 200, 150);
    ASSERT_TRUE(elsewhere.waitShown());
    ASSERT_TRUE(guitest::focus_window("Alert elsewhere", other));
    // Looks for the alert from the loop it runs, then answers it.
    juce::Rectangle<int> shown;
    std::function<void()> look = [&] {
        if (auto *alert = juce::Component::getCurrentlyModalComponent()) {
            shown = alert->getScreenBounds();
            alert->exitModalState(3);
            return;
        }
        juce::Timer::callAfterDelay(10, look);
    };
    juce::Timer::callAfterDelay(10, look);
    {
        guitest::ModalWatchdog watchdog;
        EXPECT_EQ(cocoa_utils_advise(&w->j_ob, "Centred?", "", "OK", "Cancel", nullptr, 1, 1, 1),
                  3);
    }
    const auto centre = native(w)->getScreenBounds().getCentre();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_LE(std::abs(shown.getCentreX() - centre.x), 1) << shown.toString();
    EXPECT_LE(std::abs(shown.getCentreY() - centre.y), 1) << shown.toString();
    object_method(&w->j_ob, S("invis"), reinterpret_cast<void *>(1));
}

// Under a window manager: the cascade survives the manager's shift, the
// Window-menu order cycles, and full screen, zoom, "topmost" and "exec"
// keep the bounds and the activation.
TEST_F(JwindTest, UnderAManagerWindowsCycleCascadeAndKeepTheirPlaceThroughStyleChanges)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.running()) << "openbox did not answer: run scripts/install-deps";
    struct Focusable : juce::Component {
        Focusable() { setWantsKeyboardFocus(true); }
    };
    Focusable contents[4];
    std::vector<t_jwind *> shown;
    KivTopLevelWindow::resetCascade();
    for (int i = 0; i < 4; i++) {
        g_content = &contents[i];
        t_jwind *w = window(owner(("managed" + std::to_string(i)).c_str()));
        native(w)->setSize(240, 160);
        object_method(&w->j_ob, S("vis"));
        ASSERT_TRUE(guitest::pump_until([&] { return contents[i].isShowing(); }));
        shown.push_back(w);
    }
    g_content = nullptr;
    juce::BorderSize<int> frame;
    ASSERT_TRUE(guitest::wait_frame_size(*native(shown[0]), &frame));
    guitest::pump_pending();
    {
        SCOPED_TRACE("four windows, four places");
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(native(shown[size_t(i)])->cascadeSlot(), i);
        EXPECT_EQ(KivTopLevelWindow::cascadeCounts(), (std::array<int, 6>{1, 1, 1, 1, 0, 0}));
    }
    auto active = [&]() -> t_jwind * { return jwind_getactive(); };
    auto activate = [&](t_jwind *w) {
        return guitest::activate_window(native(w)->getName(),
                                        *native(w)->getContentComponent());
    };
    {
        SCOPED_TRACE("next and previous window");
        ASSERT_TRUE(activate(shown[3]));
        std::vector<t_jwind *> visited = {active()};
        for (int i = 0; i < 3; i++) {
            t_jwind *from = active();
            ASSERT_NE(from, nullptr);
            object_method_typed(&from->j_ob, S("nextwindow"), 0, nullptr, nullptr);
            ASSERT_TRUE(guitest::pump_until([&] { return active() && active() != from; }));
            visited.push_back(active());
        }
        std::sort(visited.begin(), visited.end());
        EXPECT_EQ(std::unique(visited.begin(), visited.end()) - visited.begin(), 4)
            << "every window came to front once";
        t_jwind *now = active();
        object_method_typed(&now->j_ob, S("previouswindow"), 0, nullptr, nullptr);
        EXPECT_TRUE(guitest::pump_until([&] { return active() && active() != now; }));
    }
    t_jwind *w = shown[1];
    ASSERT_TRUE(activate(w));
    const auto bounds = native(w)->getBounds();
    auto settled = [&](const char *what) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(guitest::pump_until([&] {
            return native(w)->getBounds() == bounds && native(w)->isActiveWindow();
        })) << native(w)->getBounds().toString() << " want " << bounds.toString();
    };
    for (const char *attr : {"fullscreen", "zoomed"}) {
        SCOPED_TRACE(attr);
        object_attr_setlong(&w->j_ob, S(attr), 1);
        EXPECT_TRUE(guitest::pump_until([&] { return native(w)->getWidth() > bounds.getWidth(); }));
        // The manager may grow the window before it marks it maximised; a
        // busy one marks it later, and only then does the state read back.
        EXPECT_TRUE(guitest::pump_until([&] { return object_attr_getlong(&w->j_ob, S(attr)) == 1; }))
            << attr << " never read back as 1";
        object_attr_setlong(&w->j_ob, S(attr), 0);
        settled("back");
    }
    {
        SCOPED_TRACE("topmost and exec re-create the window in place");
        const int before = native(w)->recreations();
        object_method(&w->j_ob, S("topmost"), nullptr, reinterpret_cast<void *>(1));
        settled("topmost");
        EXPECT_TRUE(native(w)->isAlwaysOnTop());
        atom a[3];
        atom_setsym(a, S("flags"));
        atom_setsym(a + 1, S("nozoom"));
        atom_setsym(a + 2, S("noclose"));
        object_method(&w->j_ob, S("window"), nullptr, reinterpret_cast<void *>(3), a);
        atom_setsym(a, S("exec"));
        object_method(&w->j_ob, S("window"), nullptr, reinterpret_cast<void *>(1), a);
        EXPECT_EQ(native(w)->recreations(), before + 2) << "one for topmost, one for exec";
        EXPECT_EQ(object_attr_getlong(&w->j_ob, S("haszoom")), 0);
        EXPECT_EQ(object_attr_getlong(&w->j_ob, S("hasclose")), 0);
        settled("exec");
        EXPECT_TRUE(native(w)->isAlwaysOnTop()) << "kept through a later re-creation";
    }
    for (t_jwind *x : shown)
        object_method(&x->j_ob, S("invis"), reinterpret_cast<void *>(1));
}

// Minimise and restore under a manager, by every road ("minimize" and
// "restore", the "minimized" attribute, bringing a window to front, the
// application's "minimize all"), with the two refusals: a floating window
// is not minimised by "minimize", and restoring a hidden window does not
// show it. Kiv connects first and the manager starts after (as on a
// desktop whose manager starts late, or in this program after the bare
// window tests): requests and the state must not rest on atoms JUCE looked
// up when it connected. Run here, after whatever ran before, and again
// alone on a display where no manager has ever run.
void minimise_and_restore(const std::function<t_jwind *(const char *)> &make)
{
    struct Focusable : juce::Component {
        Focusable() { setWantsKeyboardFocus(true); }
    };
    Focusable early, content, other;
    auto nat = [](t_jwind *x) { return static_cast<KivTopLevelWindow *>(x->j_window); };
    g_content = &early;
    t_jwind *bare = make("connected first");
    object_method(&bare->j_ob, S("vis"));
    ASSERT_TRUE(guitest::pump_until([&] { return early.isShowing(); }));
    object_method(&bare->j_ob, S("invis"), reinterpret_cast<void *>(1));
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.running()) << "openbox did not answer: run scripts/install-deps";
    std::vector<t_jwind *> shown;
    const std::pair<Focusable *, const char *> made[] = {{&content, "minimised"},
                                                         {&other, "beside"}};
    for (const auto &m : made) {
        Focusable *c = m.first;
        const char *title = m.second;
        g_content = c;
        t_jwind *w = make(title);
        nat(w)->setSize(240, 160);
        object_method(&w->j_ob, S("vis"));
        ASSERT_TRUE(guitest::pump_until([&] { return c->isShowing(); }));
        ASSERT_TRUE(guitest::wait_frame_size(*nat(w), nullptr));
        shown.push_back(w);
    }
    g_content = nullptr;
    t_jwind *w = shown[0];
    KivTopLevelWindow *native = nat(w);
    ASSERT_TRUE(guitest::activate_window("minimised", content));
    const auto bounds = native->getBounds();
    auto minimised = [](t_jwind *x) { return object_attr_getlong(&x->j_ob, S("minimized")) == 1; };
    auto mapped = [](const char *title) {
        std::string found;
        guitest::run_x({"xdotool", "search", "--onlyvisible", "--name", std::string("^") + title + "$"},
                       {}, &found, true);
        return !found.empty();
    };
    auto mapped_as = [](const char *title, void *handle) {
        std::string found;
        guitest::run_x({"xdotool", "search", "--onlyvisible", "--name", std::string("^") + title + "$"},
                       {}, &found, true);
        const std::string id = std::to_string(reinterpret_cast<uintptr_t>(handle));
        std::istringstream lines(found);
        for (std::string line; std::getline(lines, line);)
            if (line == id)
                return true;
        return false;
    };
    auto restored = [&](const char *how) {
        SCOPED_TRACE(how);
        EXPECT_TRUE(guitest::pump_until([&] { return !minimised(w) && mapped("minimised"); }));
        EXPECT_TRUE(guitest::pump_until([&] { return native->getBounds() == bounds; }))
            << native->getBounds().toString() << " want " << bounds.toString();
    };
    {
        SCOPED_TRACE("minimize, then restore");
        ASSERT_FALSE(minimised(w));
        object_method_typed(&w->j_ob, S("minimize"), 0, nullptr, nullptr);
        EXPECT_TRUE(guitest::pump_until([&] { return minimised(w) && !mapped("minimised"); }));
        EXPECT_FALSE(minimised(shown[1])) << "only the window asked";
        object_method_typed(&w->j_ob, S("restore"), 0, nullptr, nullptr);
        restored("restore");
    }
    {
        SCOPED_TRACE("the attribute, then bringing the window to front");
        object_attr_setlong(&w->j_ob, S("minimized"), 1);
        EXPECT_TRUE(guitest::pump_until([&] { return minimised(w); }));
        object_method_typed(&w->j_ob, S("selectwindow"), 0, nullptr, nullptr);
        restored("selectwindow");
        EXPECT_TRUE(guitest::pump_until([&] { return native->isActiveWindow(); }));
    }
    {
        SCOPED_TRACE("minimize all");
        cocoa_utils_miniaturizeall();
        EXPECT_TRUE(guitest::pump_until([&] { return minimised(w) && minimised(shown[1]); }));
        for (t_jwind *x : shown)
            object_attr_setlong(&x->j_ob, S("minimized"), 0);
        restored("the attribute off");
        EXPECT_TRUE(guitest::pump_until([&] { return !minimised(shown[1]) && mapped("beside"); }));
    }
    {
        SCOPED_TRACE("a floating window stays");
        object_attr_setlong(&shown[1]->j_ob, S("floating"), 1);
        // Floating takes a new native window: until the new one is mapped,
        // the search can still find the old one on its way out.
        auto *beside = nat(shown[1]);
        ASSERT_TRUE(guitest::pump_until([&] {
            auto *peer = beside->getPeer();
            return peer && mapped_as("beside", peer->getNativeHandle());
        }));
        object_method_typed(&shown[1]->j_ob, S("minimize"), 0, nullptr, nullptr);
        guitest::pump_pending();
        EXPECT_FALSE(minimised(shown[1]));
        EXPECT_TRUE(mapped("beside"));
    }
    {
        SCOPED_TRACE("restoring a hidden window leaves it hidden");
        object_method(&w->j_ob, S("invis"), reinterpret_cast<void *>(1));
        ASSERT_TRUE(guitest::pump_until([&] { return !mapped("minimised"); }));
        object_method_typed(&w->j_ob, S("restore"), 0, nullptr, nullptr);
        guitest::pump_pending();
        EXPECT_FALSE(mapped("minimised"));
        EXPECT_FALSE(minimised(w));
    }
    for (t_jwind *x : shown)
        object_method(&x->j_ob, S("invis"), reinterpret_cast<void *>(1));
}

TEST_F(JwindTest, UnderAManagerStartedAfterKivWindowsMinimiseAndRestore)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    minimise_and_restore([&](const char *title) { return window(owner(title)); });
    if (!guitest::on_fresh_display()) {
        SCOPED_TRACE("alone, on a display where no manager has run");
        EXPECT_EQ(guitest::run_alone_on_fresh_display(
                      "JwindTest.UnderAManagerStartedAfterKivWindowsMinimiseAndRestore"),
                  0);
    }
}

// A window whose title bar is off every display is moved back onto the
// nearest one; a bar already on a display stays.
TEST_F(JwindTest, ATitleBarOffTheDisplaysComesBackOntoTheNearestOne)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    using kiv::window::DisplayArea;
    struct Case {
        const char *what;
        std::vector<DisplayArea> displays;
        juce::Point<int> at, expected;
    } cases[] = {
        {"inside stays", {{{0, 0, 1000, 800}, {0, 0, 1000, 800}}}, {100, 100}, {100, 100}},
        {"left of the display moves right", {{{0, 0, 1000, 800}, {0, 0, 1000, 800}}},
         {-50, 100}, {0, 100}},
        {"below the bottom moves up by the overhang and half the height",
         {{{0, 0, 1000, 800}, {0, 0, 1000, 800}}}, {100, 815}, {100, 700}},
        {"on the second display stays",
         {{{0, 0, 1000, 800}, {0, 0, 1000, 800}}, {{1000, 0, 800, 600}, {1000, 0, 800, 600}}},
         {1200, 100}, {1200, 100}},
        {"above the second display moves down onto it",
         {{{0, 0, 1000, 800}, {0, 0, 1000, 800}}, {{1000, 0, 800, 600}, {1000, 30, 800, 570}}},
         {1200, 20}, {1200, 50}},
    };
    t_jwind *w = window(owner());
    ASSERT_NE(native(w)->getPeer(), nullptr);
    const int top = native(w)->frameBorder().getTop() ? native(w)->frameBorder().getTop() : 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kiv::window::set_display_source([&] { return c.displays; });
        native(w)->setBounds(c.at.x, c.at.y, 300, 200);
        object_method(&w->j_ob, S("moveifoffdisplay"));
        EXPECT_EQ(native(w)->getPosition(), c.expected) << "title bar taken as " << top;
    }
    kiv::window::set_display_source({});
}

} // namespace
