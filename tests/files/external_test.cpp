// Loading external objects: bundles assembled at run time from the test
// externals, found by class name on the search path.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "files/loader_fixture.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/test_pump.h"

using loadertest::make_bundle;
using loadertest::SearchFolder;

namespace {

using kivtest::register_path;

// Builds a folder with five bundles for each test and puts it on the search path. The classes a
// bundle registers stay in the process after the test, so most tests use a bundle of their own.
class External : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        kivtest::make_folder(at("externals"));
        make_bundle(at("externals"), "kivgood", KIVTEST_EXTERNAL_GOOD);
        make_bundle(at("externals"), "kivmainonly", KIVTEST_EXTERNAL_MAINONLY);
        make_bundle(at("externals"), "kivbroken", KIVTEST_EXTERNAL_BROKEN);
        make_bundle(at("externals"), "kivnoentry", KIVTEST_EXTERNAL_NOENTRY);
        make_bundle(at("externals"), "kivselfload", KIVTEST_EXTERNAL_SELFLOAD);
        search_ = std::make_unique<SearchFolder>(at("externals"));
    }
    void TearDown() override
    {
        // Released while the tree still exists; the base class takes the tree down last, in the
        // reverse order of SetUp.
        search_.reset();
        TreeTest::TearDown();
    }

    // Counts messages and not occurrences. Matching a part is enough, because the text from
    // dlerror that follows the fixed words varies with the system.
    static long count_containing(const std::vector<std::string> &texts, const std::string &part)
    {
        return std::count_if(texts.begin(), texts.end(), [&](const std::string &t) {
            return t.find(part) != std::string::npos;
        });
    }

    std::unique_ptr<SearchFolder> search_;
};

// Arguments travel from newload through the class's creation function into the object: the atoms 7
// and 8 must arrive as a count of 2 and a first value of 7.
TEST_F(External, LoadsByClassNameFromTheSearchPathAndMakesTheObject)
{
    atom args[2];
    atom_setlong(&args[0], 7);
    atom_setlong(&args[1], 8);
    object *x = newload(gensym("kivgood"), 2, args);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("kivgood"));
    // The test external's methods return a long, which comes back through object_method as a
    // pointer and is cast to a number again.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(x, gensym("argcount"))), 2);
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(x, gensym("first"))), 7);
    object_free(x);

    // Loaded now: the kernel finds it by name without the loader.
    object *again = static_cast<object *>(object_new_typed(gensym("box"), gensym("kivgood"), 0, nullptr));
    ASSERT_NE(again, nullptr);
    object_free(again);
}

TEST_F(External, KernelLookupLoadsTheBundle)
{
    // class_findbyname reaches the loader through the class_load hook.
    kivclass *c = class_findbyname(gensym("box"), gensym("kivmainonly"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, gensym("kivmainonly"));
    // A class from a bundle also records the folder it came from; 0 would mean that none was
    // noted.
    EXPECT_NE(class_getpath(c), 0);
}

// A patch with many boxes of one missing class should not flood the console, so a failure is
// reported once until the deferred queue has run.
TEST_F(External, BrokenBundleIsReportedOnceUntilTheDeferredQueueRuns)
{
    kivtest::TestPump pump;
    kivtest::PostRecorder rec;
    // Three failing loads in a row, with the pump not yet drained, give a single message.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(newload(gensym("kivbroken"), 0, nullptr), nullptr);
    auto texts = rec.texts();
    EXPECT_EQ(count_containing(texts, "kivbroken: unable to load object bundle executable"), 1);
    // dlerror's text names what is missing.
    EXPECT_EQ(count_containing(texts, "kivtest_function_the_host_lacks"), 1);

    pump.drain();
    EXPECT_EQ(newload(gensym("kivbroken"), 0, nullptr), nullptr);
    // The recorder keeps the earlier text, so 2 means one message from before the drain and one
    // new one.
    EXPECT_EQ(count_containing(rec.texts(), "kivbroken: unable to load object bundle executable"), 2);
}

TEST_F(External, BundleWithoutEntryPointIsRefused)
{
    kivtest::PostRecorder rec;
    EXPECT_EQ(newload(gensym("kivnoentry"), 0, nullptr), nullptr);
    EXPECT_EQ(count_containing(rec.texts(), "kivnoentry: unable to load extern, object has no "
                                            "function named 'ext_main' or 'main' "),
              1);
    // A refused bundle must not leave a class registered under its name.
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("kivnoentry")), nullptr);
}

// The entry point looks up its own class while the loader is still busy with the same bundle.
// Without a guard that lookup would start the load again and run the entry point recursively.
TEST_F(External, EntryPointAskingForItsOwnClassDoesNotLoadTheBundleAgain)
{
    kivtest::PostRecorder rec;
    object *x = newload(gensym("kivselfload"), 0, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("kivselfload"));
    object_free(x);
    // The question inside the entry point found no class and did not run
    // the entry point a second time.
    const std::string library = at("externals/kivselfload.kvo/Contents/Linux/kivselfload.so");
    // RTLD_NOLOAD returns a handle only for a library that is already in the process, so the
    // counter read below belongs to the copy newload opened. The handle adds a reference, which
    // dlclose gives back.
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto entries = reinterpret_cast<int (*)()>(dlsym(handle, "kivtest_selfload_entries"));
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries(), 1);
    dlclose(handle);
}

// The folder has a Contents folder like a bundle, but its suffix is not that of an external. That
// is no error worth a message, only a -1.
TEST_F(External, BundleFolderOfAnotherKindGivesMinusOneSilently)
{
    kivtest::make_folder(at("externals/other.app/Contents"));
    kivtest::PostRecorder rec;
    EXPECT_EQ(external_load("other.app", register_path(at("externals")), gensym("other")), -1);
    EXPECT_TRUE(rec.texts().empty());
}

TEST_F(External, BundleWithoutContentsCannotBeMade)
{
    kivtest::make_folder(at("externals/kivempty.kvo"));
    kivtest::PostRecorder rec;
    EXPECT_EQ(external_load("kivempty.kvo", register_path(at("externals")),
                            gensym("kivempty")),
              -1);
    // Comparing the whole list also proves that no second message follows.
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"kivempty: unable to create object bundle"});
}

TEST_F(External, ExecutableThatIsANamedPipeIsRefusedWithoutOpeningIt)
{
    // Opening a pipe that nobody writes to would hold the load for ever:
    // only a regular file is handed to the dynamic loader.
    kivtest::make_folder(at("externals/kivpipe.kvo/Contents/Linux"));
    const std::string pipe = at("externals/kivpipe.kvo/Contents/Linux/kivpipe.so");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Should the load block, a writer comes after a while and lets it end.
    std::atomic<bool> finished{false}, rescued{false};
    // Waits up to 500 times 10 ms, about five seconds, before it steps in, so a load that returns
    // normally ends the thread early and leaves rescued false.
    std::thread rescuer([&] {
        for (int i = 0; i < 500 && !finished; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (finished)
            return;
        rescued = true;
        while (!finished) {
            // Opening a pipe for writing without blocking fails while nobody reads it. It succeeds
            // once the load is stuck in its own open, and closing at once then gives that reader
            // an end of file.
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    kivtest::PostRecorder rec;
    const short result = external_load("kivpipe.kvo", register_path(at("externals")),
                                       gensym("kivpipe"));
    // Must be set before the join, as it is what ends the thread's loops.
    finished = true;
    rescuer.join();
    EXPECT_FALSE(rescued) << "the load waited on the pipe";
    EXPECT_EQ(result, -1);
    EXPECT_EQ(count_containing(rec.texts(), "kivpipe: unable to load object bundle executable"),
              1);
}

// The suffix is right but the item is a file and not a folder, so the suffix alone does not make a
// bundle.
TEST_F(External, PlainFileIsAnUnknownExternalType)
{
    kivtest::write_file(at("externals/plain.kvo"), "not a bundle");
    kivtest::PostRecorder rec;
    EXPECT_EQ(external_load("plain.kvo", register_path(at("externals")), gensym("plain")), -1);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"plain.kvo: unknown external object type"});
}

TEST_F(External, CodeIsNeverLoadedFromMemory)
{
    kivtest::PostRecorder rec;
    char bytes[4] = {};
    // The name belongs to a bundle that could be loaded from disk; the call is refused all the
    // same, and the four bytes merely provide a pointer that is not null.
    EXPECT_EQ(external_bundleload(bytes, "kivgood.kvo", "kivgood", 0), -1);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"can't load extern kivgood.kvo from memory"});
}

// The name table maps a second object name to the file "kivgood". The object made is of class
// kivgood, and the alias is then found as a class name too.
TEST_F(External, ObjectNamesOfTheFileBecomeAliases)
{
    nametab_add(gensym("kivgood_alias"), gensym("kivgood"), nullptr);
    object *x = newload(gensym("kivgood_alias"), 0, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("kivgood"));
    object_free(x);
    EXPECT_NE(class_getifloaded(gensym("box"), gensym("kivgood_alias")), nullptr);
}

// The names are turned down before a file is looked for, with one message each, so no search
// folder is needed here.
TEST(ExternalNames, ClassNamesCannotClimbOutOfTheSearchPath)
{
    kivtest::PostRecorder rec;
    for (const char *name : {"../kivgood", "a/../../kivgood", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(newload(gensym(name), 0, nullptr), nullptr);
    }
    auto texts = rec.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "../kivgood: No such object");
}

TEST(ExternalNames, AuxtableIgnoresLetterCase)
{
    loadbang_initclass();
    long found = 0;
    object *x = auxtable_search(&found, gensym("LoadBang"), 0, nullptr);
    EXPECT_EQ(found, 1);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("loadbang"));
    object_free(x);
    EXPECT_EQ(auxtable_checksym(gensym("LOADBANG")), gensym("loadbang"));
    EXPECT_EQ(auxtable_checksym(gensym("nosuchclassanywhere")), nullptr);
    // A value other than 0 and 1, so that the 0 below shows that a failed search writes the flag
    // too.
    found = 7;
    EXPECT_EQ(auxtable_search(&found, gensym("nosuchclassanywhere"), 0, nullptr), nullptr);
    EXPECT_EQ(found, 0);
}

TEST(ExternalNames, ForceInstallIsGone)
{
    kivtest::PostRecorder rec;
    EXPECT_EQ(force_install(nullptr), 0);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"force_install: no longer supported"});
}

} // namespace
