// The web box classes without an engine, and the proxy address.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/attr.h"
#include "files/prefsfolder.h"
#include "support/kernel_fixture.h"
#include "web/engine.h"
#include "web/jweb.h"
#include "web/proxy.h"

namespace {

// Looks up an attribute of an attribute, such as the "style" of "rendermode", and joins its atoms
// with single blanks, so that a test can compare a whole list with one literal. A lookup that
// fails or leaves no array gives "(none)", which differs from each value expected below.
std::string attr_attr(kivclass *c, const char *attr, const char *name)
{
    long ac = 0;
    atom *av = nullptr;
    if (class_attr_attr_getvalueof(c, gensym(attr), gensym(name), &ac, &av) != 0 || !av)
        return "(none)";
    std::string out;
    for (long i = 0; i < ac; ++i) {
        if (i)
            out += ' ';
        // Only the float branch uses the buffer. As %g drops trailing zeros, a float 320 prints as
        // "320", the same text as the long, so the expected strings hold for either type.
        char buf[64];
        if (atom_gettype(&av[i]) == A_SYM)
            out += atom_getsym(&av[i])->name;
        else if (atom_gettype(&av[i]) == A_FLOAT)
            (std::snprintf(buf, sizeof buf, "%g", atom_getfloat(&av[i])), out += buf);
        else
            out += std::to_string(atom_getlong(&av[i]));
    }
    // The caller has to release the array; its text is already copied into out.
    sysmem_freeptr(av);
    return out;
}

class WebBoxClasses : public ::testing::Test {
protected:
    void SetUp() override
    {
        kivtest::start_kernel();
        // SetUp runs again before each test of this fixture, so within one run of the program both
        // init functions must also return 0 when called repeatedly.
        ASSERT_EQ(cweb_initclass(), 0);
        ASSERT_EQ(kivcefbrowser_initclass(), 0);
    }
    kivtest::HookGuard hooks_;
    kivtest::PostRecorder posts_;
};

TEST_F(WebBoxClasses, TheEngineIsAbsentAndSaysSoQuietly)
{
    EXPECT_EQ(kivweb_isavailable(), 0);
    EXPECT_EQ(kivweb_startup(), -1);
    // Shutdown answers 0 although the startup just before it failed, so a caller may pair the two
    // calls.
    EXPECT_EQ(kivweb_shutdown(), 0);
    EXPECT_EQ(kivweb::make_engine(), nullptr);
    EXPECT_TRUE(posts_.texts().empty());
}

TEST_F(WebBoxClasses, BothClassesAreRegisteredWithTheirAttributes)
{
    kivclass *c = class_findbyname(gensym("box"), gensym("jweb"));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->flags & CLASS_FLAG_NEWDICTIONARY);
    EXPECT_EQ(attr_attr(c, "url", "label"), "Current URL");
    EXPECT_EQ(attr_attr(c, "url", "save"), "1");
    EXPECT_EQ(attr_attr(c, "url", "basic"), "1");
    EXPECT_EQ(attr_attr(c, "rendermode", "save"), "1");
    EXPECT_EQ(attr_attr(c, "rendermode", "style"), "enumindex");
    EXPECT_EQ(attr_attr(c, "rendermode", "enumvals"), "offscreen onscreen");
    EXPECT_EQ(attr_attr(c, "patcher_title", "invisible"), "1");
    EXPECT_EQ(attr_attr(c, "patcher_title_prefix", "invisible"), "1");
    EXPECT_EQ(attr_attr(c, "ignoreclick", "invisible"), "1");
    EXPECT_EQ(attr_attr(c, "patching_rect", "default"), "0 0 320 240");
    EXPECT_NE(class_attr_get(c, gensym("owner")), nullptr);
    EXPECT_NE(class_findbyname(gensym("nobox"), gensym("kivcefbrowser")), nullptr);
}

TEST_F(WebBoxClasses, EachAttemptedBoxPostsOneLineAndMakesNothing)
{
    EXPECT_EQ(object_new_typed(gensym("box"), gensym("jweb"), 0, nullptr), nullptr);
    EXPECT_EQ(object_new_typed(gensym("box"), gensym("jweb"), 0, nullptr), nullptr);
    object owner{};
    EXPECT_EQ(object_new(gensym("nobox"), gensym("kivcefbrowser"), &owner), nullptr);
    // The two classes post the same text, and the second attempt is not silenced by the first:
    // three attempts, three equal lines.
    EXPECT_EQ(posts_.texts(), std::vector<std::string>(3, "jweb: no web engine available"));
}

TEST(WebProxy, TheFileIsTrimmedAndAnOverlongOneGivesNoProxy)
{
    EXPECT_EQ(kivweb::proxy_from_text("http://proxy:8080\n"), "http://proxy:8080");
    EXPECT_EQ(kivweb::proxy_from_text(" \t\r\n"), "");
    // 2047 bytes is the longest text accepted. One more gives no value at all instead of a cut
    // address, whereas a file of blanks gives an empty string.
    EXPECT_EQ(kivweb::proxy_from_text(std::string(2047, 'a')), std::string(2047, 'a'));
    EXPECT_EQ(kivweb::proxy_from_text(std::string(2048, 'a')), std::nullopt);
}

TEST_F(WebBoxClasses, TheProxyFileInThePreferencesFolderGivesTheAddress)
{
    pathid folder = 0;
    ASSERT_EQ(preferences_path(nullptr, 1, &folder), 0);
    char file[KIV_PATH_BUFSIZE];
    cweb_getproxypreffile(file, sizeof file);
    ASSERT_NE(std::string(file).find("/proxyurl.pref"), std::string::npos) << file;
    const struct {
        std::string contents;
        const char *address;
        size_t lines;
    } cases[] = {
        {"http://proxy.local:3128\n", "http://proxy.local:3128", 0},
        {std::string(2048, 'a'), "", 1},
        {"", "", 0},
    };
    for (const auto &c : cases) {
        posts_.clear();
        // The temporary stream is closed at the end of this statement, so the contents are in the
        // file before it is read back.
        std::ofstream(file, std::ios::binary) << c.contents;
        char buf[KIVWEB_PROXY_MAX + 1];
        cweb_getproxyurlfromfile(buf, sizeof buf);
        EXPECT_STREQ(buf, c.address);
        EXPECT_EQ(posts_.texts().size(), c.lines);
    }
    std::filesystem::remove(file);
    // The buffer starts as "x" so that the last check fails if a missing file leaves it untouched.
    char buf[8] = "x";
    cweb_getproxyurlfromfile(buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

TEST_F(WebBoxClasses, TheProxyPreferenceKeepsTheAddressGiven)
{
    g_kiv_hooks.kivurlproxy_set(gensym("http://given:1"));
    EXPECT_STREQ(g_kiv_hooks.kivurlproxy_get()->name, "http://given:1");
}

} // namespace
