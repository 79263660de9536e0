// Help, reference and search entry points, the queries about the patcher
// dictionary being loaded, and the system font's name: what each posts,
// answers or makes, with the name tables, the class tables and the
// "#PD" binding set up as the loader and the loader of externals set them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files/nametab.h"
#include "files/version.h"
#include "patcher/patcher_fixture.h"

namespace {

using kivtest::M;

struct Plain {
    object ob;
};

// A class registered in "box" under the name given (once per name).
kivclass *box_class(const char *name)
{
    if (kivclass *c = class_getifloaded(gensym("box"), gensym(name)))
        return c;
    kivclass *c = class_new(name, nullptr, nullptr, long(sizeof(Plain)), nullptr, 0);
    class_register(gensym("box"), c);
    return c;
}

// The loader of externals strips this suffix from a class's file name.
void strip_kivext(char *name, long)
{
    if (char *dot = std::strstr(name, ".kivext"); dot && dot[7] == '\0')
        *dot = '\0';
}

// Binds "#PD" as the loader does while it fills a patcher, and puts back
// what was bound before.
class LoadingDictionary {
public:
    explicit LoadingDictionary(void *d) : saved_(gensym("#PD")->thing) { gensym("#PD")->thing = d; }
    ~LoadingDictionary() { gensym("#PD")->thing = saved_; }

private:
    void *saved_;
};

class Help : public ptest::PatcherTest {
protected:
    std::vector<std::string> errors()
    {
        std::vector<std::string> out;
        for (const auto &row : posts().rows())
            if (row.kind == 1)
                out.push_back(row.text);
        return out;
    }
    kivtest::HookGuard hooks_;
};

using Texts = std::vector<std::string>;

TEST_F(Help, ClassHelpNamesTheRegisteredHelpThenTheLoadedClassThenTheText)
{
    g_kiv_hooks.external_stripsuffix = strip_kivext;
    nametab_add(gensym("kivtesthelp_reg"), gensym("kivtesthelp_file"), gensym("kivtesthelp_page"));
    nametab_add(gensym("kivtesthelp_nohelp"), gensym("kivtesthelp_file2"), nullptr);
    box_class("kivtesthelp_loaded");
    // Registered and loaded: the name tables come first.
    box_class("kivtesthelp_reg");
    const std::string longname(1500, 'q');
    struct Case {
        std::string given;
        std::string shown;
    };
    const Case cases[] = {
        {"kivtesthelp_reg", "kivtesthelp_page"},
        {"kivtesthelp_nohelp", "kivtesthelp_file2"}, // registered without one: its file
        {"kivtesthelp_loaded.kivext", "kivtesthelp_loaded"},
        {"kivtesthelp_loaded", "kivtesthelp_loaded"},
        {"kivtesthelp_unknown.kivext", "kivtesthelp_unknown.kivext"},
        {"kivtesthelp_unknown", "kivtesthelp_unknown"},
        {longname, longname.substr(0, 1023)},
        {"", ""},
    };
    for (const Case &c : cases) {
        posts().clear();
        classname_openhelp(c.given.c_str());
        EXPECT_EQ(errors(), Texts{"no help file found for " + c.shown}) << c.given.substr(0, 40);
        EXPECT_EQ(posts().rows().size(), 1u) << c.given.substr(0, 40);
    }
    posts().clear();
    classname_openhelp(nullptr);
    EXPECT_TRUE(posts().rows().empty());
}

// What the console saw while the object's help was asked.
struct Seen {
    int64_t context_class = -1;
    object *context_object = nullptr;
    std::string text;
};
Seen g_seen;

void seeing_post(object *, long, long, const char *text)
{
    eventcontext *ec = eventcontext_get();
    g_seen.context_class = ec ? ec->ec_class : -1;
    g_seen.context_object = ec ? ec->ec_object : nullptr;
    g_seen.text = text ? text : "";
}

TEST_F(Help, ObjectHelpPostsInsideAHelpContextForTheObject)
{
    object *x = static_cast<object *>(object_alloc(box_class("kivtesthelp_obj")));
    ASSERT_NE(x, nullptr);
    eventcontext *before = eventcontext_get();
    g_seen = Seen{};
    g_kiv_hooks.object_poststring = seeing_post;
    object_openhelp(x);
    EXPECT_EQ(g_seen.text, "no help file found for kivtesthelp_obj");
    EXPECT_EQ(g_seen.context_class, JPATCHER_HELP_EVENTCONTEXT);
    EXPECT_EQ(g_seen.context_object, x);
    EXPECT_EQ(eventcontext_get(), before) << "the context ends with the request";

    // No class name, no object: nothing is posted.
    g_seen = Seen{};
    // A class without a name, never registered (so that no lookup of an
    // empty name finds it).
    static kivclass *unnamed = class_new("", nullptr, nullptr, long(sizeof(Plain)), nullptr, 0);
    object *nameless = static_cast<object *>(object_alloc(unnamed));
    ASSERT_NE(nameless, nullptr);
    ASSERT_EQ(object_classname(nameless), gensym(""));
    object_openhelp(nameless);
    object_free(nameless);
    object_openhelp(nullptr);
    EXPECT_EQ(g_seen.text, "");
    EXPECT_EQ(eventcontext_get(), before);
    object_free(x);
}

TEST_F(Help, ReferenceAndQueryEntriesOpenAndPostNothing)
{
    object *x = static_cast<object *>(object_alloc(box_class("kivtesthelp_ref")));
    EXPECT_EQ(openhelp("kivtesthelp_ref"), -1);
    EXPECT_EQ(openrefpage("kivtesthelp_ref"), -1);
    EXPECT_EQ(openhelp(nullptr), -1);
    object_openrefpage(x);
    object_openrefpage(nullptr);
    classname_openrefpage("kivtesthelp_ref");
    classname_openrefpage_ext(gensym("box"), "kivtesthelp_ref");
    classname_openrefpage_ext(nullptr, nullptr);
    openrefbar(x);
    object_openquery(x);
    object_openquery(nullptr);
    EXPECT_TRUE(posts().rows().empty());
    object_free(x);
}

// The file browser's stand-in: keeps the arguments it was made with.
std::vector<std::vector<std::string>> g_browsers;

void *browser_new(symbol *, long argc, atom *argv)
{
    std::vector<std::string> args;
    for (long i = 0; i < argc; i++)
        args.push_back(atom_gettype(argv + i) == A_SYM ? atom_getsym(argv + i)->name : "?");
    g_browsers.push_back(args);
    return nullptr; // a window of its own; nothing to free here
}

TEST_F(Help, SearchHandsTheEncodedQueryToTheBrowserWhenItExists)
{
    symbol *nobox = gensym("nobox"), *unibrowser = gensym("unibrowser");
    // Kiv's own class (which makes no window) steps aside for the stand-in.
    kivclass *own = class_getifloaded(nobox, unibrowser);
    if (own)
        hashtab_chuckkey(class_namespace_fromsym(nobox), unibrowser);
    ASSERT_EQ(class_getifloaded(nobox, unibrowser), nullptr);
    // Without the class nothing is made and nothing breaks.
    classname_openquery("metro");

    kivclass *c =
        class_new("unibrowser", M(browser_new), nullptr, long(sizeof(Plain)), nullptr, A_GIMME, 0);
    ASSERT_EQ(class_register(nobox, c), 0);
    // Its registration warns that the name was Kiv's class's; what counts
    // is that the searches post nothing.
    posts().clear();
    g_browsers.clear();
    const std::string longtext(2000, 'z');
    struct Case {
        const char *given;
        std::string made;
    };
    const Case cases[] = {
        {"metro", "#search/metro"},
        {"a b/c#d%", "#search/a%20b/c%23d%25"},
        {"\xC3\xA9t\xC3\xA9", "#search/%C3%A9t%C3%A9"},
        {"", "#search/"},
        {nullptr, "#search/"},
        {longtext.c_str(), ("#search/" + longtext).substr(0, 1023)},
    };
    for (const Case &k : cases) {
        g_browsers.clear();
        classname_openquery(k.given);
        ASSERT_EQ(g_browsers.size(), 1u) << (k.given ? k.given : "null");
        EXPECT_EQ(g_browsers[0], std::vector<std::string>{k.made}) << (k.given ? k.given : "null");
    }
    // Gone again for the other tests, Kiv's own class back.
    hashtab_chuckkey(class_namespace_fromsym(nobox), unibrowser);
    class_free(c);
    EXPECT_TRUE(posts().rows().empty());
    if (own)
        ASSERT_EQ(class_doregister(nobox, own), 0);
}

// ------------------------------------------------------------ queries

TEST_F(Help, ModernInterfaceFlagOfTheDictionaryBeingLoaded)
{
    struct Case {
        const char *what;
        const char *json; // null: nothing bound
        atom_long want;
    };
    const Case cases[] = {
        {"nothing loading", nullptr, 1},
        {"no appversion", R"({"boxes": []})", 0},
        {"appversion without modernui", R"({"appversion": {"major": 8}})", 0},
        {"modernui 1", R"({"appversion": {"major": 8, "modernui": 1}})", 1},
        {"modernui 0", R"({"appversion": {"modernui": 0}})", 0},
        {"appversion not a dictionary", R"({"appversion": 3})", 0},
    };
    for (const Case &c : cases) {
        _dictionary *d = c.json ? ptest::parse(c.json) : nullptr;
        if (c.json) {
            ASSERT_NE(d, nullptr) << c.what;
        }
        EXPECT_EQ(jpatcher_dictionary_modernui(d), d ? c.want : 1) << c.what << ", given";
        {
            LoadingDictionary loading(d);
            EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), c.want) << c.what << ", loading";
        }
        if (d)
            object_free(d);
    }
    // An object other than a dictionary bound there counts as none.
    object *other = static_cast<object *>(object_alloc(box_class("kivtesthelp_notdict")));
    {
        LoadingDictionary loading(other);
        EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 1);
    }
    object_free(other);
}

TEST_F(Help, VersionOfTheDictionaryBeingLoadedElseKivsOwn)
{
    kiv_setversionstring("9.4.2");
    struct Case {
        const char *what;
        const char *json; // null: nothing bound
        atom_long want;
    };
    const Case cases[] = {
        {"nothing loading", nullptr, 9},
        {"no appversion", R"({"boxes": []})", 9},
        {"appversion without major", R"({"appversion": {"minor": 3}})", 9},
        {"major 8", R"({"appversion": {"major": 8, "minor": 1}})", 8},
        {"major 5", R"({"appversion": {"major": 5}})", 5},
    };
    for (const Case &c : cases) {
        _dictionary *d = c.json ? ptest::parse(c.json) : nullptr;
        {
            LoadingDictionary loading(d);
            EXPECT_EQ(jpatcher_dictionary_version(), c.want) << c.what;
        }
        if (d)
            object_free(d);
    }
    kiv_setversionstring(nullptr);
    long own = 0;
    kiv_versiontriple(&own, nullptr, nullptr);
    EXPECT_EQ(jpatcher_dictionary_version(), own);
}

TEST_F(Help, FallbackVersionIsANewDictionaryEachTime)
{
    _dictionary *a = jpatcher_fallback_version();
    _dictionary *b = jpatcher_fallback_version();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(dictionary_getentrycount(a), 4);
    atom_long major = -1, minor = -1, revision = -1;
    symbol *arch = nullptr;
    EXPECT_EQ(dictionary_getlong(a, gensym("major"), &major), 0);
    EXPECT_EQ(dictionary_getlong(a, gensym("minor"), &minor), 0);
    EXPECT_EQ(dictionary_getlong(a, gensym("revision"), &revision), 0);
    EXPECT_EQ(dictionary_getsym(a, gensym("architecture"), &arch), 0);
    EXPECT_EQ(major, 5);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(revision, 0);
    EXPECT_EQ(arch, gensym("x86"));
    EXPECT_FALSE(dictionary_hasentry(a, gensym("modernui")));
    // A file that names no version therefore loads as the older interface.
    _dictionary *pd = dictionary_new();
    dictionary_appenddictionary(pd, gensym("appversion"), reinterpret_cast<object *>(a));
    EXPECT_EQ(jpatcher_dictionary_modernui(pd), 0);
    object_free(pd);
    object_free(b);
}

TEST_F(Help, SystemFontNameIsQuotedInABufferOfTheCallingThread)
{
    EXPECT_EQ(systemfontsym(), gensym("Lato Regular"));
    const char *mine = systemfontname();
    EXPECT_STREQ(mine, "\"Lato Regular\"");
    // The kernel's shared quoting buffer does not overwrite it...
    EXPECT_STREQ(quotestring("a b c"), "\"a b c\"");
    EXPECT_STREQ(mine, "\"Lato Regular\"");
    // ...and neither does another thread's call.
    const char *theirs = nullptr;
    std::string theirtext;
    std::thread([&] {
        theirs = systemfontname();
        theirtext = theirs;
    }).join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirtext, "\"Lato Regular\"");
    EXPECT_STREQ(mine, "\"Lato Regular\"");
    EXPECT_EQ(systemfontname(), mine);
}

} // namespace
