// The application object with external bundles: "externs" lists a loaded
// external and no built-in class, and the matrix placeholder bound to
// "vortil" loads its family on the first message.
#include <gtest/gtest.h>

#include "app/vortildummy.h"
#include "files/searchpath.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "support/atoms.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace kivtest::atoms;
namespace fs = std::filesystem;

std::vector<std::string> g_posts;

void record_post(object *, long kind, long, const char *text)
{
    g_posts.push_back(std::to_string(kind) + ":" + (text ? text : ""));
}

// A bundle "<name>.kvo" made from the test external's shared object.
void make_bundle(const std::string &folder, const std::string &name)
{
    const std::string contents = folder + "/" + name + ".kvo/Contents";
    fs::create_directories(contents + "/Linux");
    std::ofstream(contents + "/Info.json") << "{ \"CFBundleShortVersionString\" : \"1.0.0\", "
                                              "\"VmrObjectProperties\" : { } }\n";
    fs::copy_file(KIVTEST_EXTERNAL_GOOD, contents + "/Linux/" + name + ".so",
                  fs::copy_options::overwrite_existing);
}

// A fresh folder on the search list while the fixture lives, and the
// console rows posted meanwhile.
class ExternalBundleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int serial = 0;
        folder_ = kivtest::sandbox() + "/bundles-" + std::to_string(++serial);
        fs::create_directories(folder_);
        g_posts.clear();
        g_kiv_hooks.object_poststring = record_post;
    }

    void search()
    {
        id_ = kivtest::register_path(folder_);
        ASSERT_NE(id_, 0);
        path_build(path_searchlist(), id_, 1);
    }

    void TearDown() override
    {
        if (id_)
            path_removepath(id_);
    }

    void send_kiv(const char *selector)
    {
        typedmess(static_cast<object *>(gensym("kiv")->thing), gensym(selector), 0, nullptr);
    }

    std::string folder_;
    pathid id_ = 0;
};

TEST_F(ExternalBundleTest, ExternsListsLoadedExternalsOnly)
{
    make_bundle(folder_, "kivgood");
    search();
    object *x =
        static_cast<object *>(object_new_typed(gensym("box"), gensym("kivgood"), 0, nullptr));
    ASSERT_NE(x, nullptr);
    object_free(x);
    g_posts.clear();
    send_kiv("externs");
    ASSERT_FALSE(g_posts.empty());
    EXPECT_EQ(g_posts[0], "0:Installed external objects");
    std::vector<std::string> lines(g_posts.begin() + 1, g_posts.end());
    // Only the external: the box classes built into the program have no
    // file.
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("0: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("/kivgood"), std::string::npos) << lines[0];
}

// ---- the matrix placeholder

struct Rx {
    object ob;
};

std::vector<std::string> g_got;

void *rx_anything(Rx *, symbol *s, long ac, atom *av)
{
    g_got.push_back(std::string(s->name) + args_text(ac, av));
    return nullptr;
}

kivclass *rx_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("vortiltest_rx", nullptr, nullptr, sizeof(Rx), nullptr, 0);
        class_addmethod(k, kiv::as_method(rx_anything), "anything", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The family's object, bound to "vortil" by the stand-in "vrt.matrix".
object *g_family = nullptr;
int g_made = 0;
bool g_bind = true;

void *matrix_new(symbol *, long, atom *)
{
    g_made++;
    if (g_bind)
        gensym("vortil")->thing = g_family;
    return object_alloc(rx_class());
}

// A placeholder of its own per test: "vortil" and "vrt" are put back.
class VortilTest : public ExternalBundleTest {
protected:
    void SetUp() override
    {
        ExternalBundleTest::SetUp();
        saved_vortil_ = gensym("vortil")->thing;
        saved_vrt_ = gensym("vrt")->thing;
        gensym("vortil")->thing = nullptr;
        placeholder_ = vortildummy_new();
        ASSERT_NE(placeholder_, nullptr);
        gensym("vortil")->thing = placeholder_;
        g_got.clear();
        g_made = 0;
        g_family = object_alloc(rx_class());
    }

    void TearDown() override
    {
        gensym("vortil")->thing = saved_vortil_;
        gensym("vrt")->thing = saved_vrt_;
        freeobject(placeholder_);
        freeobject(g_family);
        ExternalBundleTest::TearDown();
    }

    void send(const char *selector, std::vector<atom> args = {})
    {
        typedmess(placeholder_, gensym(selector), short(args.size()), args.data());
    }

    void *saved_vortil_ = nullptr;
    void *saved_vrt_ = nullptr;
    object *placeholder_ = nullptr;
};

TEST_F(VortilTest, StartUpBindsThePlaceholder)
{
    auto *bound = static_cast<object *>(saved_vortil_);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(object_classname(bound), gensym("vortildummy"));
    EXPECT_EQ(saved_vrt_, saved_vortil_);
    // The constructor answers the object already bound.
    EXPECT_EQ(vortildummy_new(), placeholder_);
}

TEST_F(VortilTest, WithoutTheFamilyMessagesAreDroppedSilently)
{
    search();
    send("hello", {L(1)});
    send("hello");
    EXPECT_TRUE(g_got.empty());
    EXPECT_TRUE(g_posts.empty()) << ::testing::PrintToString(g_posts);
    EXPECT_EQ(gensym("vortil")->thing, placeholder_);
}

// The stand-in family class, registered once: a bundle of that name on the
// search path stands for the family's file.
kivclass *matrix_class()
{
    static kivclass *k = [] {
        kivclass *c = class_new("vrt.matrix", kiv::as_method(matrix_new), nullptr, sizeof(Rx),
                                nullptr, A_GIMME, 0);
        class_register(gensym("box"), c);
        return c;
    }();
    return k;
}

TEST_F(VortilTest, TheFirstMessageLoadsTheFamilyAndArrives)
{
    ASSERT_NE(matrix_class(), nullptr);
    make_bundle(folder_, "vrt.matrix");
    search();
    send("hello", {L(1), S("two")});
    EXPECT_EQ(g_made, 1);
    EXPECT_EQ(gensym("vortil")->thing, g_family);
    EXPECT_EQ(g_got, std::vector<std::string>{"hello 1 two"});
    // Loaded: later messages go straight to the family's object.
    send("again");
    EXPECT_EQ(g_made, 1);
    EXPECT_EQ(g_got, (std::vector<std::string>{"hello 1 two", "again"}));
    EXPECT_TRUE(g_posts.empty()) << ::testing::PrintToString(g_posts);
}

TEST_F(VortilTest, AFamilyThatBindsNothingIsReportedAndTriedAgain)
{
    ASSERT_NE(matrix_class(), nullptr);
    make_bundle(folder_, "vrt.matrix");
    search();
    g_bind = false;
    send("hello");
    g_bind = true;
    EXPECT_EQ(g_made, 1);
    EXPECT_TRUE(g_got.empty());
    EXPECT_EQ(g_posts, std::vector<std::string>{"0:vortildummy: could not initialize Vortil"});
    send("again");
    EXPECT_EQ(g_made, 2);
    EXPECT_EQ(g_got, std::vector<std::string>{"again"});
}

} // namespace
