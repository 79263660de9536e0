// The application object's file and document messages: binding files
// opened as patchers to names, opening once, closing, exporting a view's
// image and registering file formats.
#include <gtest/gtest.h>

#include "app_support.h"

#include "app/kivfiles.h"
#include "app/kivobj.h"
#include "data/dictionary.h"
#include "data/linklist.h"
#include "files/filekind.h"
#include "files/filetype.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/searchpath.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher.h"
#include "support/kernel_fixture.h"
#include "support/canvas_items.h"
#include "view/patcherview.h"
#include "support/sandbox.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using apptest::g_posts;
using apptest::posted;
using apptest::record_post;


// The smallest document the tests load as a patcher. Its empty box list matters to the export
// test, which expects the "patcher is empty" post.
const char kPatcher[] = "{\"patcher\":{\"boxes\":[],\"lines\":[]}}\n";

// Gives each test a folder of its own with its path id, the application object and a list of
// posted lines. Tests write files into the folder, send messages to the object and look at what
// the symbols are bound to. Names taken through name() are unbound again at the end.
class KivFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts the list of shown patchers from nothing, as several tests compare its exact size.
        apptest::free_opened_patchers();
        kiv_ = static_cast<t_kivobject *>(gensym("kiv")->thing);
        ASSERT_NE(kiv_, nullptr);
        // The running test's name is part of the folder, so files written by one test are not
        // found in another's folder.
        dir_ = kivtest::sandbox() + "/kivfiles-" + ::testing::UnitTest::GetInstance()
                                                     ->current_test_info()
                                                     ->name();
        std::filesystem::create_directories(dir_);
        char name[KIV_FILENAME_BUFSIZE];
        // Turns the folder into the path id that the messages take as a number; the file name part
        // is not needed further on.
        ASSERT_EQ(path_frompathname(dir_.c_str(), &folder_, name), 0);
        g_posts.clear();
        // From here on posts are collected in g_posts, which was emptied just before, so a test
        // sees its own lines alone.
        g_kiv_hooks.object_poststring = record_post;
    }

    void TearDown() override
    {
        // The patchers go first, while their names are still bound; the loop then clears whatever
        // a test bound by hand or left behind after a failed assertion.
        apptest::free_opened_patchers();
        for (symbol *s : names_)
            s->thing = nullptr;
    }

    // Written in binary mode so that the text reaches the disk byte for byte. The name is appended
    // unchanged: it may hold odd characters, or a subfolder that must already exist.
    std::string write(const std::string &name, const std::string &text = kPatcher)
    {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
        return dir_ + "/" + name;
    }

    // Noting the symbol here lets TearDown unbind it even when an ASSERT leaves the test early.
    // The same text yields the same symbol, so messages may name it with S().
    symbol *name(const char *text)
    {
        symbol *s = gensym(text);
        names_.push_back(s);
        return s;
    }

    // Goes through the message dispatch, not straight to the handler, so selector and argument
    // types are tested as well.
    void send(const char *selector, std::vector<atom> args)
    {
        typedmess(&kiv_->ob, gensym(selector), short(args.size()), args.data());
    }

    static atom S(const char *s)
    {
        atom a;
        atom_setsym(&a, gensym(s));
        return a;
    }
    static atom L(long v)
    {
        atom a;
        atom_setlong(&a, v);
        return a;
    }


    t_kivobject *kiv_ = nullptr;
    std::string dir_;
    pathid folder_ = 0;
    std::vector<symbol *> names_;
};

object *bound(symbol *s)
{
    return static_cast<object *>(s->thing);
}

TEST_F(KivFilesTest, OpenFileBindsThePatcherAndCloseFileFreesIt)
{
    write("plain.kivpat");
    symbol *n = name("kivfiles_plain");
    // The third atom is the path id of the folder holding the file. Without it the file is looked
    // for on the search path, as a later test does.
    send("openfile", {S("kivfiles_plain"), S("plain.kivpat"), L(folder_)});
    ASSERT_NE(bound(n), nullptr);
    EXPECT_EQ(object_classname(bound(n)), gensym("jpatcher"));
    // The address has to be kept before closing: afterwards the symbol is null, yet the list of
    // shown patchers still needs the address to drop the entry.
    object *p = bound(n);
    send("closefile", {S("kivfiles_plain")});
    apptest::forget_shown(p);
    EXPECT_EQ(n->thing, nullptr);
    EXPECT_TRUE(g_posts.empty());
}

TEST_F(KivFilesTest, OpenFileRefusesANameInUse)
{
    write("used.kivpat");
    symbol *n = name("kivfiles_used");
    // Merely allocated, as all it has to do is occupy the symbol. Its class is that of a real
    // patcher, so the refusal does not depend on a foreign type.
    object *other = object_alloc(class_findbyname(gensym("nobox"), gensym("jpatcher")));
    ASSERT_NE(other, nullptr);
    n->thing = other;
    send("openfile", {S("kivfiles_used"), S("used.kivpat"), L(folder_)});
    EXPECT_TRUE(posted("openfile: kivfiles_used: symbol in use"));
    EXPECT_EQ(bound(n), other);
    EXPECT_TRUE(apptest::shown_patchers().empty());
    // Unbound before the object is freed, so the symbol does not point at freed memory.
    n->thing = nullptr;
    object_free(other);
}

// Hostile file names: each either loads and binds, or binds nothing
// without a crash.
TEST_F(KivFilesTest, OddFileNamesLoadOrBindNothing)
{
    // The colon, the backslash and the line break are ordinary characters of a file name on Linux
    // and must not be taken for separators.
    write("a:b.kivpat");
    write("back\\slash.kivpat");
    write("new\nline.kivpat");
    write("target.kivpat");
    // The link's target exists, so it loads. The dangling link below points to gone.kivpat, which
    // is not created, and the folder carries a patcher's suffix without being a file.
    std::filesystem::create_symlink(dir_ + "/target.kivpat", dir_ + "/link.kivpat");
    std::filesystem::create_directories(dir_ + "/folder.kivpat");
    std::filesystem::create_symlink(dir_ + "/gone.kivpat", dir_ + "/dangling.kivpat");
    struct Case {
        const char *file;
        bool loads;
    } cases[] = {
        {"a:b.kivpat", true},       {"back\\slash.kivpat", true}, {"new\nline.kivpat", true},
        {"link.kivpat", true},      {"missing.kivpat", false},    {"folder.kivpat", false},
        {"dangling.kivpat", false},
    };
    int i = 0;
    for (const Case &c : cases) {
        // A fresh name for each case: a name still bound from an earlier one would be refused as
        // in use and hide the result being tested.
        std::string sname = "kivfiles_odd" + std::to_string(i++);
        symbol *n = name(sname.c_str());
        send("openfile", {S(sname.c_str()), S(c.file), L(folder_)});
        EXPECT_EQ(bound(n) != nullptr, c.loads) << c.file;
        if (bound(n)) {
            object *p = bound(n);
            send("closefile", {S(sname.c_str())});
            apptest::forget_shown(p);
            EXPECT_EQ(n->thing, nullptr) << c.file;
        }
    }
}

// A message file that opens itself while it is being loaded: the second
// load of the same file is refused, as an abstraction loading itself is,
// instead of loading it again and again until the stack runs out.
TEST_F(KivFilesTest, MessageFileOpeningItselfIsRefusedNotLoadedWithoutEnd)
{
    // The outer open reads this file, whose one message asks for the same file under another name.
    // That inner request is what must be refused.
    write("selfopen.txt", "kiv openfile kivfiles_selfinner selfopen.txt;\n");
    // Called for their side effect: whatever the two opens bind is unbound in TearDown.
    name("kivfiles_selfinner");
    name("kivfiles_selfouter");
    send("openfile", {S("kivfiles_selfouter"), S("selfopen.txt"), L(folder_)});
    EXPECT_TRUE(posted("patcher attempting to load itself: selfopen.txt"));
}

// Path ids are 16 bits: a folder number beyond them must not wrap round to
// another folder and load from there.
TEST_F(KivFilesTest, OpenFileWithAFolderNumberBeyondAPathIdLoadsNothing)
{
    write("wrapped.kivpat");
    symbol *n = name("kivfiles_wrapped");
    // Cut to 16 bits, each of these sums gives folder_ again, where the file does exist, so a
    // wrapped id would load it and bind the name. The last one would also survive a cut to 32
    // bits.
    for (long wrap : {65536L, -65536L, 1L << 32}) {
        send("openfile", {S("kivfiles_wrapped"), S("wrapped.kivpat"), L(folder_ + wrap)});
        EXPECT_EQ(bound(n), nullptr) << wrap;
        // Reached when the check above has failed: closing frees the name, so the next value is
        // judged on its own.
        if (object *p = bound(n)) {
            send("closefile", {S("kivfiles_wrapped")});
            apptest::forget_shown(p);
        }
    }
    EXPECT_TRUE(apptest::shown_patchers().empty());
}

TEST_F(KivFilesTest, OpenFileOnTheSearchPathFindsOrReports)
{
    write("kivfiles_searched.kivpat");
    // The message below carries no folder number, so the file can be found only once its folder is
    // on the search path.
    path_addpath(folder_, 0, 0);
    symbol *n = name("kivfiles_searched");
    send("openfile", {S("kivfiles_searched"), S("kivfiles_searched.kivpat")});
    EXPECT_NE(bound(n), nullptr);
    if (object *p = bound(n)) {
        send("closefile", {S("kivfiles_searched")});
        apptest::forget_shown(p);
    }
    // The name was freed by the close, so the post is about the missing file and not about a
    // symbol in use.
    send("openfile", {S("kivfiles_searched"), S("kivfiles_nowhere.kivpat")});
    EXPECT_TRUE(posted("openfile: kivfiles_nowhere.kivpat: file not found"));
    EXPECT_EQ(n->thing, nullptr);
}

// At namespace scope because the lambda installed as the hook captures nothing and needs somewhere
// to record the files it is given.
std::vector<std::string> g_projects;

TEST_F(KivFilesTest, AProjectOnTheSearchPathGoesToTheLoaderAndBindsNothing)
{
    // "fileformat" registers the suffix as a project's.
    send("fileformat", {S(".kivfilestestprj"), S("kPrj")});
    // The content does not matter, since the hook notes the file name and loads nothing. What
    // decides is the suffix, registered just above.
    write("kivfiles_demo.kivfilestestprj", "{}\n");
    path_addpath(folder_, 0, 0);
    g_projects.clear();
    g_kiv_hooks.project_load = [](const char *file, short) { g_projects.emplace_back(file); };
    symbol *n = name("kivfiles_project");
    send("openfile", {S("kivfiles_project"), S("kivfiles_demo.kivfilestestprj")});
    // One call, with the bare file name: the folder is passed separately, as the hook's second
    // argument.
    EXPECT_EQ(g_projects, std::vector<std::string>{"kivfiles_demo.kivfilestestprj"});
    EXPECT_EQ(n->thing, nullptr);
    EXPECT_TRUE(apptest::shown_patchers().empty());
}

TEST_F(KivFilesTest, OpenFileFrontLoadsOnceShowsThenLoadsAgainAfterAFree)
{
    write("front.kivpat");
    symbol *n = name("kivfiles_front");
    std::vector<atom> args = {S("kivfiles_front"), S("front.kivpat"), L(folder_)};
    send("openfilefront", args);
    ASSERT_EQ(apptest::shown_patchers().size(), 1u);
    object *first = apptest::shown_patchers()[0];
    // The name is free again; the registry keeps the patcher.
    EXPECT_EQ(n->thing, nullptr);
    // The patcher carries the name in this attribute after the symbol itself has been released.
    EXPECT_EQ(object_attr_getsym(first, gensym("openfrontname")), n);

    // The second request adds the same address to the shown list again, so the size grows to 2
    // although one patcher exists.
    send("openfilefront", args);
    ASSERT_EQ(apptest::shown_patchers().size(), 2u);
    EXPECT_EQ(apptest::shown_patchers()[1], first) << "shown, not loaded again";

    // Taken off the shown list before it is freed, which empties the list, so the size of 1 below
    // counts the newly loaded patcher. Its address is not compared, as memory just freed may be
    // handed out again.
    apptest::forget_shown(first);
    object_free(first);
    send("openfilefront", args);
    ASSERT_EQ(apptest::shown_patchers().size(), 1u);
    EXPECT_EQ(n->thing, nullptr);
}

// Sent from another thread (a clock in overdrive): the load waits for the
// main thread, and the registry must then still take the patcher.
TEST_F(KivFilesTest, OpenFileFrontFromAnotherThreadRegistersAndShowsOnce)
{
    write("thread.kivpat");
    symbol *n = name("kivfiles_thread");
    // Joining waits for the call to return, not for the load, which needs this thread: pump_until
    // below lets it run. The captures by reference hold because the thread has ended before the
    // lambda returns.
    auto from_thread = [&] {
        std::thread t([&] { kiv_openfilefront(kiv_, n, gensym("thread.kivpat"), folder_); });
        t.join();
    };
    from_thread();
    ASSERT_TRUE(apptest::pump_until([] { return apptest::shown_patchers().size() == 1; }));
    object *first = apptest::shown_patchers()[0];
    EXPECT_EQ(n->thing, nullptr) << "the name is free again";

    // Cleared so that the check at the end covers the second request alone.
    g_posts.clear();
    from_thread();
    ASSERT_TRUE(apptest::pump_until([] { return apptest::shown_patchers().size() == 2; }));
    EXPECT_EQ(apptest::shown_patchers()[1], first) << "shown, not loaded again";
    EXPECT_FALSE(posted("symbol in use"));
}

TEST_F(KivFilesTest, CloseFileReportsWhatIsNoPatcher)
{
    symbol *n = name("kivfiles_notpatcher");
    // A live object of another class, so the refusal has to come from checking the class and not
    // from a null thing. The unbound name further down takes the null case, with the same post.
    _linklist *list = linklist_new();
    n->thing = list;
    send("closefile", {S("kivfiles_notpatcher")});
    EXPECT_TRUE(posted("closefile: no patcher associated with kivfiles_notpatcher"));
    // Unbound first, since the list is freed next and TearDown would clear the symbol too late.
    n->thing = nullptr;
    object_free(list);
    g_posts.clear();
    send("closefile", {S("kivfiles_unbound")});
    EXPECT_TRUE(posted("closefile: no patcher associated with kivfiles_unbound"));
}

// The patcher bound by "openfile" is freed by someone else: the name is
// unbound with it, so "closefile" reads no freed memory (ASan checks).
TEST_F(KivFilesTest, CloseFileAfterThePatcherWasFreedReports)
{
    write("freed.kivpat");
    symbol *n = name("kivfiles_freed");
    send("openfile", {S("kivfiles_freed"), S("freed.kivpat"), L(folder_)});
    object *p = bound(n);
    ASSERT_NE(p, nullptr);
    // Dropped from the list before the object is freed directly, without "closefile", so that
    // clean-up does not free it a second time.
    apptest::forget_shown(p);
    object_free(p);
    EXPECT_EQ(n->thing, nullptr);
    send("closefile", {S("kivfiles_freed")});
    EXPECT_TRUE(posted("closefile: no patcher associated with kivfiles_freed"));
}

TEST_F(KivFilesTest, ExportImageReadsItsArguments)
{
    write("export.kivpat");
    symbol *n = name("kivfiles_export");
    // The refusals in turn: no argument at all, a first argument that is no symbol and is
    // therefore reported as (null), and a name bound to nothing.
    send("exportimage", {});
    EXPECT_TRUE(posted("exportimage: missing arguments"));
    send("exportimage", {L(3)});
    EXPECT_TRUE(posted("exportimage: no patcher associated with (null)"));
    send("exportimage", {S("kivfiles_export")});
    EXPECT_TRUE(posted("exportimage: no patcher associated with kivfiles_export"));

    send("openfile", {S("kivfiles_export"), S("export.kivpat"), L(folder_)});
    object *p = bound(n);
    ASSERT_NE(p, nullptr);
    g_posts.clear();
    // The patcher is found this time, but opening it in these tests makes no view, so the export
    // stops one step later.
    send("exportimage", {S("kivfiles_export")});
    EXPECT_TRUE(posted("exportimage: no patcherview for patcher"));

    // A real view: the handler calls its export directly.
    auto *jp = reinterpret_cast<_jpatcher *>(p);
    // The view's class is set up before the view is made; 0 means that it succeeded.
    ASSERT_EQ(patcherview_initclass(), 0);
    object *view = kivtest::real_view_new(jp);
    ASSERT_NE(view, nullptr);
    send("exportimage", {S("kivfiles_export")});
    EXPECT_TRUE(posted("export image: nothing to do since patcher is empty"));
    send("closefile", {S("kivfiles_export")});
    apptest::forget_shown(p); // the view went with its patcher

    // With a box the file is written where the arguments say, the
    // resolution recorded.
    write("export2.kivpat", R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj","text":"t b",)"
                            R"("patching_rect":[10,10,40,20]}}],"lines":[]}})");
    // Closing the first patcher released the name, so the same one can be bound again, now to a
    // patcher with a box to draw.
    send("openfile", {S("kivfiles_export"), S("export2.kivpat"), L(folder_)});
    p = bound(n);
    ASSERT_NE(p, nullptr);
    view = kivtest::real_view_new(reinterpret_cast<_jpatcher *>(p));
    ASSERT_NE(view, nullptr);
    const std::string out = dir_ + "/out.png";
    // The full form, with the output path as second argument and numbers after it. What is checked
    // is that the file appears at that path, not what it contains.
    send("exportimage", {S("kivfiles_export"), S(out.c_str()), L(72), L(0), L(0), L(30), L(40)});
    EXPECT_TRUE(std::filesystem::exists(out));
    send("closefile", {S("kivfiles_export")});
    apptest::forget_shown(p);
}

TEST_F(KivFilesTest, FileFormatNeedsTwoSymbols)
{
    // One atom is too few, and in the next message the type is a number instead of a symbol.
    // Neither registers the suffix, whose type then reads as 0.
    send("fileformat", {S(".kivfilesone")});
    send("fileformat", {S(".kivfilesnum"), L(7)});
    EXPECT_EQ(fileformat_suffixtotype(gensym(".kivfilesone")), 0u);
    EXPECT_EQ(fileformat_suffixtotype(gensym(".kivfilesnum")), 0u);
    // The longer form is accepted as well; the suffix then maps to the type made from the second
    // symbol.
    send("fileformat", {S(".kivfilestwo"), S("kfTW"), L(0), S("Two"), S("twokind")});
    EXPECT_EQ(fileformat_suffixtotype(gensym(".kivfilestwo")), fileformat_symtofiletype(gensym("kfTW")));
}

TEST_F(KivFilesTest, DefineKindAndDumpKindsReachTheKinds)
{
    // The fifth atom names the kind that the suffix belongs to. It is registered first so that
    // @parent in the next message has a kind to refer to.
    send("fileformat", {S(".kfkind"), S("TEXT"), L(0), S(""), S("kfparent")});
    send("definekind", {S("kfchild"), S("@parent"), S("kfparent"), S("@folder"), S("kfhelp")});
    t_filekind *child = filekind_findbyname(gensym("kfchild"));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent, filekind_findbyname(gensym("kfparent")));
    EXPECT_EQ(child->definedfoldername, gensym("kfhelp"));
    // A number where the kind's name belongs defines nothing, not even a kind called "3".
    send("definekind", {L(3)});
    EXPECT_EQ(filekind_findbyname(gensym("3")), nullptr);
    g_posts.clear();
    // The recorded lines start with a number and a colon, hence the "0:" before the heading. The
    // two rows checked afterwards show one mapping registered here and the one for patcher files.
    send("dumpkinds", {});
    ASSERT_FALSE(g_posts.empty());
    EXPECT_EQ(g_posts.front(), "0:current kind mappings:");
    EXPECT_TRUE(posted(" suff_.kfkind/type_TEXT -> kfparent"));
    EXPECT_TRUE(posted(" suff_.kivpat/type_JSON -> patcher"));
}

TEST_F(KivFilesTest, TheReportOfNonFactoryExternalsSkipsFactoryBundles)
{
    // Two bundles that differ in their Info.json: kfshipped has the vmrfactoryexternal entry set
    // to "yes", while kfown has the same section without it.
    for (const char *name : {"kfshipped", "kfown"}) {
        std::filesystem::create_directories(dir_ + "/ext/" + name + ".kvo/Contents");
        write(std::string("ext/") + name + ".kvo/Contents/Info.json",
              std::strcmp(name, "kfshipped") == 0
                  ? "{ \"VmrObjectProperties\" : { \"vmrfactoryexternal\" : \"yes\" } }"
                  : "{ \"VmrObjectProperties\" : { } }");
    }
    pathid ext = 0;
    char name[KIV_FILENAME_BUFSIZE];
    ASSERT_EQ(path_frompathname((dir_ + "/ext").c_str(), &ext, name), 0);
    // The folder joins the search list for the duration of the report and is removed straight
    // after, so later tests do not search it.
    path_build(path_searchlist(), ext, 0);
    g_posts.clear();
    kiv_reportnonfactoryexternals_folder(ext);
    path_removepath(ext);
    // Comparing the whole list shows both halves at once: kfown is reported exactly once and
    // kfshipped not at all.
    EXPECT_EQ(g_posts, std::vector<std::string>{"0:kfown.kvo: non-factory external\n"});
}

} // namespace

// The step "openfile" runs on the main thread, called directly: a bound
// name is refused and a missing file reported, each once, and neither
// binds the name.
TEST(KivDoOpenFile, RefusesABoundNameAndReportsAMissingFile)
{
    // A zeroed object on the stack that just gives the symbol something to point to. It must be
    // unbound before the test ends, as the object disappears then, and no fixture does it here.
    object bound{};
    symbol *taken = gensym("kivtest_doopenfile_taken");
    symbol *free_name = gensym("kivtest_doopenfile_free");
    taken->thing = &bound;
    struct Case {
        symbol *name;
        const char *file;
        std::string row;
    } cases[] = {
        {taken, "whatever.kivpat", "openfile: kivtest_doopenfile_taken: symbol in use"},
        {free_name, "kivtest_no_such_file.kivpat",
         "openfile: kivtest_no_such_file.kivpat: file not found"},
    };
    for (const Case &c : cases) {
        // A new recorder for each case, so the comparison with a single row also proves that
        // nothing was posted twice.
        kivtest::PostRecorder rec;
        // Null stands in for the application object: both cases end in a refusal that gets by
        // without it. The bound name is refused before the file matters, since whatever.kivpat is
        // not reported as missing.
        kiv_doopenfile(nullptr, c.name, gensym(c.file), 0);
        EXPECT_EQ(rec.texts(), std::vector<std::string>{c.row});
    }
    // The refusal leaves the existing binding alone, and the failed search leaves the free name
    // unbound.
    EXPECT_EQ(taken->thing, &bound);
    EXPECT_EQ(free_name->thing, nullptr);
    taken->thing = nullptr;
}
