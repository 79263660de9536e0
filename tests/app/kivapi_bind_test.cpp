// The binding of the external-object interface library: where it is
// looked for, the order and addresses of its setter calls, libraries that
// lack setters or cannot load, the release at shutdown; and the real
// library's entry points forwarding to Kiv once bound.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/kivapi_bind.h"
#include "support/kernel_fixture.h"
#include "support/kivapi_lists.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using Call = std::pair<std::string, void *>;

// A prefix of its own with `library` as its lib/kiv/libKivAPI.so; the
// binding holds nothing before and after each test.
class KivapiBindTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kivapi_bind_close();
        static int serial = 0;
        prefix_ = kivtest::sandbox() + "/kivapi-prefix-" + std::to_string(++serial);
        fs::create_directories(prefix_ + "/bin");
        auto paths = kiv::kivapi_library_paths(prefix_ + "/bin/kiv", "", "");
        ASSERT_EQ(paths.size(), 1u);
        file_ = paths[0];
    }

    void TearDown() override { kivapi_bind_close(); }

    void install(const char *library)
    {
        fs::create_directories(fs::path(file_).parent_path());
        fs::copy_file(library, file_, fs::copy_options::overwrite_existing);
    }

    // Whether the file at the library's place is loaded in this process.
    bool loaded() const
    {
        void *h = dlopen(file_.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h)
            dlclose(h);
        return h != nullptr;
    }

    // What the stand-in library recorded, read while it is loaded.
    std::vector<Call> calls() const
    {
        std::vector<Call> out;
        void *h = dlopen(file_.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(h, nullptr) << "the library is not loaded";
        if (!h)
            return out;
        auto read = reinterpret_cast<long (*)(const char ***, void ***)>(dlsym(h, "kivrec_calls"));
        EXPECT_NE(read, nullptr);
        if (read) {
            const char **names = nullptr;
            void **values = nullptr;
            long n = read(&names, &values);
            for (long i = 0; i < n; i++)
                out.emplace_back(names[i], values[i]);
        }
        dlclose(h);
        return out;
    }

    std::string prefix_;
    std::string file_;
};

void *own(const std::string &name)
{
    return dlsym(RTLD_DEFAULT, name.c_str());
}

TEST(KivapiLibraryPaths, OnlyThePrefixFolderAndTheBuildCopyFromInsideTheBuild)
{
    const std::string copy = "/b/api/libKivAPI.so";
    struct Case {
        const char *exe;
        const char *tree;
        std::vector<std::string> paths;
    } cases[] = {
        {"/opt/kiv/bin/kiv", "", {"/opt/kiv/lib/kiv/libKivAPI.so"}},
        {"/opt/kiv/bin/kiv", "/b", {"/opt/kiv/lib/kiv/libKivAPI.so"}},
        {"/b/app/kiv", "/b", {"/b/lib/kiv/libKivAPI.so", copy}},
        {"/b/tests/deep/test_x", "/b", {"/b/tests/lib/kiv/libKivAPI.so", copy}},
        // A sibling whose name merely starts like the build tree.
        {"/b2/app/kiv", "/b", {"/b2/lib/kiv/libKivAPI.so"}},
        {"/kiv", "/b", {"/lib/kiv/libKivAPI.so"}},
        {"", "/b", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kiv::kivapi_library_paths(c.exe, c.tree, copy), c.paths) << c.exe;
}

TEST_F(KivapiBindTest, EveryBoundNameGetsItsOwnFunctionInTableOrderAfterAbiSet)
{
    install(KIVTEST_KIVAPI_RECORDER);
    kivtest::PostRecorder rec;
    kivapi_bind_file(file_.c_str());
    ASSERT_EQ(kivapi_bind_state(), KIVAPI_BOUND);
    const auto lists = kivtest::read_kivapi_lists(KIVTEST_KIVAPI_LISTS);
    ASSERT_EQ(lists.bindings.size(), 1940u);

    std::vector<Call> expected = {{"abi_set", reinterpret_cast<void *>(1)}};
    std::map<std::string, int> bound_lines;
    for (const auto &b : lists.bindings) {
        if (!b.bound)
            continue;
        void *f = own(b.name);
        ASSERT_NE(f, nullptr) << b.name << " is marked bound but the program has no such function";
        expected.emplace_back(b.name, f);
        bound_lines[b.name]++;
    }
    const auto got = calls();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_EQ(got[i], expected[i]) << "call " << i;
    EXPECT_TRUE(rec.rows().empty());

    // The ends of the order, and the six names bound twice.
    EXPECT_EQ(got[1].first, "outlet_int");
    EXPECT_EQ(got.back().first, "eventcontext_set");
    std::map<std::string, int> times;
    for (const auto &c : got)
        times[c.first]++;
    for (const char *twice : {"outlet_int", "outlet_anything", "force_install", "setclock_gettime",
                              "atom_getfloat", "hashtab_store_safe"})
        if (bound_lines.count(twice)) {
            EXPECT_EQ(times[twice], 2) << twice;
        }
    int twice = 0;
    for (const auto &[name, n] : bound_lines)
        twice += n == 2;
    EXPECT_EQ(twice, 6);
    for (const auto &b : lists.bindings)
        if (!b.bound) {
            EXPECT_EQ(times.count(b.name), 0u) << b.name << " is pending";
        }

    // Once per process: a second binding calls nothing more.
    kivapi_bind_file(file_.c_str());
    EXPECT_EQ(calls().size(), got.size());
}

TEST_F(KivapiBindTest, ALibraryWithSomeSettersReceivesExactlyThose)
{
    install(KIVTEST_KIVAPI_SOME);
    kivapi_bind_file(file_.c_str());
    ASSERT_EQ(kivapi_bind_state(), KIVAPI_BOUND);
    // No "abi_set" entry: the setters are called all the same, in the
    // table's order (outlet_int at places 1 and 52 of group 1, post at 32).
    const std::vector<Call> expected = {{"outlet_int", own("outlet_int")},
                                        {"post", own("post")},
                                        {"outlet_int", own("outlet_int")},
                                        {"eventcontext_set", own("eventcontext_set")}};
    EXPECT_EQ(calls(), expected);
}

TEST_F(KivapiBindTest, ClosingUnloadsTheLibraryAndForgetsIt)
{
    install(KIVTEST_KIVAPI_RECORDER);
    kivapi_bind_file(file_.c_str());
    ASSERT_TRUE(loaded());
    kivapi_bind_close();
    EXPECT_EQ(kivapi_bind_state(), KIVAPI_NONE);
    EXPECT_FALSE(loaded());
    kivapi_bind_close();
    EXPECT_EQ(kivapi_bind_state(), KIVAPI_NONE);
}

TEST_F(KivapiBindTest, NoLibraryOrOneThatCannotLoadIsSilentAndGetsNoCall)
{
    struct Case {
        const char *what;
        const char *library;   // null: nothing installed
        const char *text;      // text instead of a library
        long state;
    } cases[] = {
        {"no library", nullptr, nullptr, KIVAPI_NONE},
        {"a folder in its place", nullptr, nullptr, KIVAPI_NONE},
        {"not a library", nullptr, "not a library\n", KIVAPI_FAILED},
        {"an unresolved symbol", KIVTEST_KIVAPI_UNRESOLVED, nullptr, KIVAPI_FAILED},
    };
    for (const auto &c : cases) {
        fs::remove_all(fs::path(file_).parent_path());
        if (std::string(c.what) == "a folder in its place")
            fs::create_directories(file_);
        if (c.library)
            install(c.library);
        if (c.text) {
            fs::create_directories(fs::path(file_).parent_path());
            std::ofstream(file_) << c.text;
        }
        kivtest::PostRecorder rec;
        kivapi_bind_file(file_.c_str());
        EXPECT_EQ(kivapi_bind_state(), c.state) << c.what;
        EXPECT_FALSE(loaded()) << c.what;
        kivapi_bind_close();
        EXPECT_EQ(kivapi_bind_state(), KIVAPI_NONE) << c.what;
        EXPECT_TRUE(rec.rows().empty()) << c.what;
        EXPECT_TRUE(rec.syslog().empty()) << c.what;
    }
}

// The real library, bound: its entry points reach Kiv's functions with
// every kind of argument, and a name nobody bound says so once.
TEST_F(KivapiBindTest, TheRealLibraryForwardsCallsAndReportsAPendingNameOnce)
{
    install(KIVTEST_KIVAPI_LIBRARY);
    kivapi_bind_file(file_.c_str());
    ASSERT_EQ(kivapi_bind_state(), KIVAPI_BOUND);
    void *h = dlopen(file_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    auto entry = [h](const char *name) { return dlsym(h, name); };
    // Each is the library's own entry point, not the program's function.
    ASSERT_NE(entry("post"), own("post"));

    kivtest::PostRecorder rec;
    // Variadic, with more arguments than registers and a floating-point one.
    reinterpret_cast<void (*)(const char *, ...)>(entry("post"))(
        "%ld %ld %ld %ld %ld %ld %ld %ld %.2f %s", 1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L, 2.25, "end");
    // A double in and out.
    atom a;
    reinterpret_cast<long (*)(atom *, double)>(entry("atom_setfloat"))(&a, 0.5);
    double f = reinterpret_cast<double (*)(const atom *)>(entry("atom_getfloat"))(&a);
    EXPECT_EQ(f, 0.5);
    // An unexported name, reachable only here.
    atom b = a;
    auto equal = reinterpret_cast<long (*)(const atom *, const atom *)>(entry("atom_equal"));
    ASSERT_NE(equal, nullptr);
    EXPECT_NE(equal(&a, &b), 0);
    atom_setlong(&b, 3);
    EXPECT_EQ(equal(&a, &b), 0);
    auto texts = rec.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "1 2 3 4 5 6 7 8 2.25 end");

    const auto lists = kivtest::read_kivapi_lists(KIVTEST_KIVAPI_LISTS);
    const std::string pending = lists.first_pending();
    if (!pending.empty()) {
        rec.clear();
        auto call = reinterpret_cast<long (*)(long, long)>(entry(pending.c_str()));
        ASSERT_NE(call, nullptr) << pending;
        EXPECT_EQ(call(11, 12), 0);
        EXPECT_EQ(call(13, 14), 0);
        auto rows = rec.rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].kind, KIV_POST_KIND_ERROR);
        EXPECT_EQ(rows[0].text, "function " + pending + " not available");
    }
    dlclose(h);
}

} // namespace
