// External bundles' properties, the check of a factory external's version
// and the bundle of running code.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

#include "files/classprops.h"
#include "files/files_fixture.h"
#include "files/loader_fixture.h"
#include "files/version.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

namespace {

// These tests write small bundles under the folder "ext" of the test tree and ask the property and
// version functions about them by file name. A lookup without a path id goes through the search
// path, so search() has to run after the bundles are made; the others pass the folder's path id.
// Answers are cached between calls, which is why the fixture clears the cache on both sides of a
// test. gensym gives one symbol per text, so the property answers can be compared as pointers.
symbol *S(const char *s)
{
    return gensym(s);
}

class BundleProperties : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        kivtest::make_folder(at("ext"));
        classprops_clearcache();
    }
    void TearDown() override
    {
        // The version string is global, so the one a test set is not left for the next test.
        kiv_setversionstring(nullptr);
        // Taken off the search path before the base TearDown, while the tree its folder lies in is
        // still set up.
        search_.reset();
        classprops_clearcache();
        TreeTest::TearDown();
    }
    // A bundle "<name>.kvo" whose Info.json holds the text.
    void bundle(const std::string &name, const std::string &info)
    {
        // A second call with the same name only replaces Info.json, which the caching test relies
        // on.
        kivtest::make_folder(at("ext/" + name + ".kvo/Contents"));
        kivtest::write_file(at("ext/" + name + ".kvo/Contents/Info.json"), info);
    }
    // Puts the folder on the search path once its bundles are made.
    void search() { search_ = std::make_unique<loadertest::SearchFolder>(at("ext")); }
    // The text of an Info.json that marks its bundle as a factory external. The version is pasted
    // in unescaped, so it must not hold a quote or a backslash.
    static std::string factory(const char *version)
    {
        return std::string("{ \"CFBundleShortVersionString\" : \"") + version +
               "\", \"VmrObjectProperties\" : { \"vmrfactoryexternal\" : \"yes\" } }";
    }

    // Held by pointer so that a test can start the search late and TearDown can end it early.
    std::unique_ptr<loadertest::SearchFolder> search_;
};

TEST_F(BundleProperties, ABundleWithoutPropertiesAnswersNullAndIsNotReadAgain)
{
    bundle("bpnone", "{ \"CFBundleShortVersionString\" : \"1.0.0\" }");
    bundle("bpyes", factory("1.0.0"));
    search();
    // A found property shows that the search path works, so the null for "bpnone" is a real answer
    // and not a failed search.
    EXPECT_EQ(classfilename_getproperty(S("bpyes.kvo"), S("vmrfactoryexternal")), S("yes"));
    EXPECT_EQ(classfilename_getproperty(S("bpnone.kvo"), S("vmrfactoryexternal")), nullptr);
    // The file now has the property. A second read would answer "yes", so the null below can only
    // come from the cache.
    bundle("bpnone", factory("1.0.0"));
    EXPECT_EQ(classfilename_getproperty(S("bpnone.kvo"), S("vmrfactoryexternal")), nullptr)
        << "cached before the first read";
    std::filesystem::remove_all(at("ext/bpnone.kvo"));
    EXPECT_EQ(classfilename_getproperty(S("bpnone.kvo"), S("vmrfactoryexternal")), nullptr);
}

TEST_F(BundleProperties, InfoThatIsNotADictionaryGivesNoProperties)
{
    // A dictionary cut off before its closing braces, an array, and an empty file.
    for (const char *info : {"{ \"VmrObjectProperties\" : { \"a\" : \"b\" ", "[1, 2]", ""}) {
        // The same bundle name is used each time, so without this the second and third texts would
        // be answered from the first.
        classprops_clearcache();
        bundle("bpbroken", info);
        EXPECT_EQ(classfilename_getproperty_forfile(S("bpbroken.kvo"),
                                                    kivtest::register_path(at("ext")), S("a")),
                  nullptr)
            << info;
    }
}

TEST_F(BundleProperties, PropertiesAreCutAtACharacterBoundary)
{
    std::string wide;
    for (int i = 0; i < 300; ++i)
        wide += "\xc3\xa9";  // 600 bytes of two-byte characters
    bundle("bpcut", "{ \"VmrObjectProperties\" : { \"k\" : \"" + wide + "\", \"n\" : 3 } }");
    search();
    symbol *value = classfilename_getproperty(S("bpcut.kvo"), S("k"));
    ASSERT_NE(value, nullptr);
    // 510 bytes are 255 whole characters. One byte more would leave half of the 256th.
    EXPECT_EQ(std::string(value->name), wide.substr(0, 510));
    EXPECT_EQ(classfilename_getproperty(S("bpcut.kvo"), S("n")), S("3"));
}

// The answer is seen from the bundle: 1 when it is newer than Kiv, -1 when it is older, 0 when
// they match. The first number that differs decides, so 1.3.20 is older than 1.4.0 although 20 is
// more than 0. A version that cannot be read counts as older.
TEST_F(BundleProperties, AFactoryExternalsVersionIsComparedByItsNumbers)
{
    struct Case {
        const char *kiv;
        const char *bundle;
        int answer;
        const char *word;  // in the report, or null for none
    };
    const Case cases[] = {
        {"1.3.4", "1.3.5", 1, "a newer"},
        {"1.3.4", "1.3.4", 0, nullptr},
        {"1.3.4", "1.2.9", -1, "an older"},
        {"1.4.0", "1.3.20", -1, "an older"},
        {"1.4.0", "garbled", -1, "an older"},
    };
    const pathid ext = kivtest::register_path(at("ext"));
    int n = 0;
    for (const Case &c : cases) {
        // Each case has its own bundle name, as the properties of an earlier one stay cached.
        const std::string name = "bpv" + std::to_string(n++);
        bundle(name, factory(c.bundle));
        kiv_setversionstring(c.kiv);
        kivtest::PostRecorder posts;
        EXPECT_EQ(classfilename_verify_version((name + ".kvo").c_str(), ext, "bpclass", 1),
                  c.answer)
            << c.kiv << " " << c.bundle;
        const auto rows = posts.rows();
        if (!c.word) {
            EXPECT_TRUE(rows.empty());
            continue;
        }
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].kind, 3);
        long bundle_version[3];
        // The report shows the parsed numbers and not the bundle's text, so the expected line for
        // "garbled" is built from what the parser stores.
        kiv_parseversion(c.bundle, &bundle_version[0], &bundle_version[1], &bundle_version[2]);
        char expected[256];
        std::snprintf(expected, sizeof expected,
                      "You are using %s version of 'bpclass' (%ld.%ld.%ld) than was shipped with "
                      "Kiv %s.",
                      c.word, bundle_version[0], bundle_version[1], bundle_version[2], c.kiv);
        EXPECT_EQ(rows[0].text, expected);
        EXPECT_EQ(rows[1].text, "Please verify your installation and your search paths.");
    }
}

// Version 9.9.9 differs from 1.3.4, so a check would answer 1 for each bundle. The first lacks the
// factory property and the second is asked about without a folder, so both give 0. The third is
// checked, but its last argument of 0 keeps the report from being posted.
TEST_F(BundleProperties, OnlyFactoryExternalsFoundInAFolderAreChecked)
{
    const pathid ext = kivtest::register_path(at("ext"));
    kiv_setversionstring("1.3.4");
    bundle("bpother", "{ \"CFBundleShortVersionString\" : \"9.9.9\" }");
    bundle("bpfactory", factory("9.9.9"));
    kivtest::PostRecorder posts;
    EXPECT_EQ(classfilename_verify_version("bpother.kvo", ext, "bpother", 1), 0);
    EXPECT_EQ(classfilename_verify_version("bpfactory.kvo", 0, "bpfactory", 1), 0);
    EXPECT_EQ(classfilename_verify_version("bpfactory.kvo", ext, "bpfactory", 0), 1);
    EXPECT_TRUE(posts.rows().empty());
}

TEST_F(BundleProperties, RunningCodeNamesTheBundleBeforeItsContentsFolder)
{
    // The answer is worked out from where loaded code lies on disk, so a real library has to be
    // loaded from inside a bundle.
    loadertest::make_bundle(at("ext"), "bpcode", KIVTEST_EXTERNAL_GOOD);
    const std::string library = at("ext/bpcode.kvo/Contents/Linux/bpcode.so");
    void *handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    void *entry = dlsym(handle, "ext_main");
    ASSERT_NE(entry, nullptr);
    char *found = GetCurrentlyExecutingBundleOfFunction(entry);
    ASSERT_NE(found, nullptr);
    // Both sides are made canonical, since the loader may name the same folder by another path.
    EXPECT_EQ(kivtest::canonical(found), kivtest::canonical(at("ext/bpcode.kvo")));
    sysmem_freeptr(found);
    dlclose(handle);

    // The test program has no "Contents" folder in its path, nor has Kiv.
    EXPECT_EQ(GetCurrentlyExecutingBundleOfFunction(reinterpret_cast<void *>(&S)), nullptr);
    EXPECT_EQ(GetCurrentlyExecutingBundle(), nullptr);
}

} // namespace
