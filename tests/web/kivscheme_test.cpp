// The "kiv:" and "kivmessage:" URL schemes: segments to atoms, the
// application's allow-list, the limits, and the search-page rewrite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv.h"
#include "support/kernel_fixture.h"
#include "web/kivscheme.h"

namespace {

// Holds nothing but the object header, since a probe records what it hears in g_heard and not in
// itself.
struct Probe {
    object ob;
};

// Shared by the application, the box and the receiver, so a test can check both that a message
// arrived and that it arrived once.
std::vector<std::string> g_heard;

// Puts the type before the value, so that the number 5 ("long 5") and the symbol 5 ("sym '5'")
// cannot be mixed up. The quotes keep an empty symbol visible.
std::string atom_text(const atom &a)
{
    switch (atom_gettype(&a)) {
    case A_LONG:
        return "long " + std::to_string(atom_getlong(&a));
    case A_FLOAT: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "float %g", atom_getfloat(&a));
        return buf;
    }
    case A_SYM:
        return std::string("sym '") + atom_getsym(&a)->name + "'";
    default:
        return "other";
    }
}

// Turns one message into one line, selector first, with " | " before each atom. The A_GIMME
// registration is what hands it the selector and the counted atoms.
void heard(object *, symbol *s, long ac, atom *av)
{
    std::string line = s->name;
    for (long i = 0; i < ac; ++i)
        line += " | " + atom_text(av[i]);
    g_heard.push_back(line);
}

kivclass *probe_class()
{
    // The static is initialised on the first call only, so the class is registered once and each
    // later SetUp gets the same pointer.
    static kivclass *c = [] {
        kivclass *k = class_new("webtest_schemeprobe", nullptr, nullptr, sizeof(Probe), nullptr, 0);
        // The probe has methods even for "startkivserver" and "system", so when those stay unheard
        // it is because of the allow-list and not because the receiver lacks them.
        for (const char *sel : {"anything", "showdoc", "startkivserver", "system", "kivmessage", "read"})
            class_addmethod(k, kivtest::M(heard), sel, A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Stands in for the application object ("kiv") and a web box's outlet.
class KivScheme : public ::testing::Test {
protected:
    void SetUp() override
    {
        kivtest::start_kernel();
        g_heard.clear();
        app_ = object_alloc(probe_class());
        // The symbol outlives the test, so what it pointed to is kept here and put back in
        // TearDown.
        saved_ = gensym("kiv")->thing;
        gensym("kiv")->thing = app_;
        box_ = object_alloc(probe_class());
        receiver_ = object_alloc(probe_class());
        outlet_ = outlet_new(box_, nullptr);
        outlet_add(static_cast<outlet *>(outlet_), receiver_);
    }
    void TearDown() override
    {
        // Restored before app_ is freed, so that the symbol does not point to a freed object in
        // between.
        gensym("kiv")->thing = saved_;
        object_free(box_);
        object_free(receiver_);
        object_free(app_);
    }
    // Takes the path from a URL to a message: "kiv:showdoc/a" is cut into "kiv" and "showdoc/a",
    // and both go on as symbols. If the split fails, nothing is called.
    void send(const char *url)
    {
        std::string scheme, rest;
        if (kivweb::split_scheme(url, scheme, rest))
            jweb_dokivmessage(outlet_, gensym(scheme.c_str()), gensym(rest.c_str()));
    }

    kivtest::PostRecorder posts_;
    object *app_ = nullptr, *box_ = nullptr, *receiver_ = nullptr;
    void *outlet_ = nullptr;
    void *saved_ = nullptr;
};

TEST(KivSchemeAtoms, SegmentsBecomeLongsFloatsOrSymbols)
{
    kivtest::start_kernel();
    // Only the empty segment returns 0, and it still sets the atom, to the empty symbol. A number
    // is made of digits with at most one point and an optional leading minus; a plus sign, an
    // exponent, an inner minus or a second point makes a symbol. "-." still counts as a float, but
    // "-" does not.
    const struct {
        const char *segment;
        const char *atom;
        long result;
    } cases[] = {
        {"5", "long 5", 1},          {"-12", "long -12", 1},     {"1.5", "float 1.5", 1},
        {".5", "float 0.5", 1},      {"7.", "float 7", 1},       {"-.", "float 0", 1},
        {"1.2.3", "sym '1.2.3'", 1}, {"1-2", "sym '1-2'", 1},    {"+5", "sym '+5'", 1},
        {"1e3", "sym '1e3'", 1},     {"-", "sym '-'", 1},        {"abc", "sym 'abc'", 1},
        {"", "sym ''", 0},
    };
    for (const auto &c : cases) {
        atom a;
        EXPECT_EQ(make_atom(&a, c.segment), c.result) << c.segment;
        EXPECT_EQ(atom_text(a), c.atom) << c.segment;
    }
}

TEST_F(KivScheme, UrlsBecomeMessagesToTheAllowedApplicationOrTheOutlet)
{
    // After "kiv:" the first segment is the selector; after "kivmessage:" the scheme itself is,
    // and all segments are arguments. An escaped slash does not cut and keeps its backslash, a
    // doubled slash gives an empty symbol, and a trailing one adds nothing.
    const struct {
        const char *url;
        const char *heard; // nullptr: nothing arrives
    } cases[] = {
        {"kivmessage:play/1/2.5", "kivmessage | sym 'play' | long 1 | float 2.5"},
        {"kiv:showdoc/bar%20baz", "showdoc | sym 'bar baz'"},
        {"kiv:showdoc/a+b", "showdoc | sym 'a b'"},
        {"kiv:showdoc/a\\/b", "showdoc | sym 'a\\/b'"},
        {"kiv:showdoc/a//b", "showdoc | sym 'a' | sym '' | sym 'b'"},
        {"kiv:showdoc/a/", "showdoc | sym 'a'"},
        {"kivmessage:/x", "kivmessage | sym '/x'"},
        {"kiv:a", nullptr},
        {"kiv:showdoc", "showdoc"},
    };
    for (const auto &c : cases) {
        g_heard.clear();
        send(c.url);
        if (c.heard) {
            ASSERT_EQ(g_heard.size(), 1u) << c.url;
            EXPECT_EQ(g_heard[0], c.heard) << c.url;
        } else {
            EXPECT_TRUE(g_heard.empty()) << c.url;
        }
    }
    // The recorder is not cleared between the cases, so this covers them all: "kiv:a" is dropped
    // without a line, unlike "kiv:ab" in the next test.
    EXPECT_TRUE(posts_.texts().empty());
}

TEST_F(KivScheme, SelectorsOutsideTheAllowListAreRefusedWithALine)
{
    for (const char *url : {"kiv:startkivserver/7400", "kiv:system/ls", "kiv:ab", "kiv:quit"}) {
        posts_.clear();
        send(url);
        EXPECT_TRUE(g_heard.empty()) << url;
        // Skips the four characters of "kiv:" and stops at the first slash, so "kiv:system/ls"
        // gives "system". Without a slash, find returns npos and substr takes the whole rest.
        std::string sel = std::string(url + 4);
        sel = sel.substr(0, sel.find('/'));
        EXPECT_EQ(posts_.texts(), std::vector<std::string>{"kiv: '" + sel + "' refused from a web page"});
    }
}

TEST_F(KivScheme, OversizedUrlsAreRefusedWholeNeverCut)
{
    const std::string at_limit(KIVWEB_SEGMENT_MAX, 'a');
    send(("kivmessage:" + at_limit).c_str());
    ASSERT_EQ(g_heard.size(), 1u);

    g_heard.clear();
    posts_.clear();
    send(("kivmessage:" + at_limit + "a").c_str());
    std::string many = "x";
    // Counting from 1 allows for the "x" already there, so the text ends up one segment over the
    // limit.
    for (int i = 1; i < KIVWEB_SEGMENTS_MAX + 1; ++i)
        many += "/x";
    send(("kivmessage:" + many).c_str());
    EXPECT_TRUE(g_heard.empty());
    EXPECT_EQ(posts_.texts().size(), 2u);

    // Exactly the limit of segments still goes through.
    std::string enough = "x";
    for (int i = 1; i < KIVWEB_SEGMENTS_MAX; ++i)
        enough += "/x";
    send(("kivmessage:" + enough).c_str());
    EXPECT_EQ(g_heard.size(), 1u);
}

TEST(KivSchemeEscape, UnreservedBytesStayEverythingElseIsEscaped)
{
    EXPECT_EQ(kivweb::percent_escape("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(kivweb::percent_escape("a b/c?&=\xC3\xA9"), "a%20b%2Fc%3F%26%3D%C3%A9");
    // Unescaping turns a plus into a blank and leaves a bad or cut escape as it stands.
    EXPECT_EQ(kivweb::percent_unescape("a+b%20c%zz%4"), "a b c%zz%4");
}

TEST(KivSchemeSearch, TheSearchQueryIsRewrittenBesideThePage)
{
    std::string why;
    const std::string results = "/tmp/kiv/uabcdefghij.json";
    // The results path is made relative to the page's folder: /doc/ref is two levels deep, so two
    // ".." lead up to the root. The page's old query is dropped whole, and the text after the
    // first slash of the request becomes the new one.
    auto url = kivweb::search_url("file:///doc/ref/index.html?search_results=old&query=x",
                                  "db.refwindowsearch/hello world", results, why);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "file:///doc/ref/index.html?search_results=..%2F..%2Ftmp%2Fkiv%2Fuabcdefghij.json"
                    "&query=hello%20world");

    url = kivweb::search_url("file:///my%20docs/ref/index.html", "db.refwindowsearch/q", results, why);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "file:///my%20docs/ref/index.html?search_results=..%2F..%2Ftmp%2Fkiv%2Fuabcdefghij.json"
                    "&query=q");

    url = kivweb::search_url("file:///doc/index.html", "db.refwindowsearch", results, why);
    ASSERT_TRUE(url);
    EXPECT_NE(url->find("&query="), std::string::npos);
    // Seven is the length of "&query=": a request without a slash keeps the field, but empty.
    EXPECT_EQ(url->substr(url->size() - 7), "&query=");

    // Not a file's address: nothing to rewrite.
    for (const char *page : {"https://example.org/ref.html", "xfile:///doc/index.html"})
        EXPECT_FALSE(kivweb::search_url(page, "db.refwindowsearch/q", results, why)) << page;

    // Page addresses no file stands for: refused with the reason, never read
    // past their end.
    for (const std::string page : {std::string("file://mvsgile\x08\xff\xff\xff"),
                                   std::string("file:///doc/\xff\xfe.html"),
                                   std::string("file://otherhost/doc.html")}) {
        SCOPED_TRACE(page);
        why.clear();
        url = kivweb::search_url(page, "db.refwindowsearch/q", results, why);
        // Unlike the pages above, these do give a value, an empty string: no value means the page
        // is not a file's, an empty one that it could not be rewritten.
        ASSERT_TRUE(url);
        EXPECT_EQ(*url, "");
        EXPECT_EQ(why, "could not rewrite URL for search");
    }
}

TEST_F(KivScheme, SearchRequestsNeverReachTheApplicationAndNameNoDigits)
{
    // The probe's "anything" hears "read" with the new URL.
    jweb_dorefwindowsearch(box_, "file:///doc/index.html?search_results=a1.json", "db.refwindowsearch/q");
    ASSERT_EQ(g_heard.size(), 1u) << (posts_.texts().empty() ? "" : posts_.texts()[0]);
    const std::string line = g_heard[0];
    EXPECT_EQ(line.rfind("read | sym 'file:///doc/index.html?search_results=", 0), 0u) << line;
    // 15 is the length of "search_results=". The slashes in the name are still escaped, so the
    // last "%2F" marks where the bare file name starts. Only that part is searched, because the 2
    // in "%2F" is itself a digit.
    const size_t from = line.find("search_results=") + 15;
    const std::string name = line.substr(from, line.find("&query") - from);
    const std::string file = name.substr(name.rfind("%2F") + 3);
    EXPECT_EQ(file.find_first_of("0123456789"), std::string::npos) << file;

    // Routed as a page's URL: a search request is the box's own business,
    // even when its page is not a file and nothing happens.
    g_heard.clear();
    jweb_kivurl(box_, outlet_, "https://example.org/", gensym("kiv"), gensym("db.refwindowsearch/q"));
    // Here the search word is only the second segment, after a selector the allow-list lets
    // through, and still nothing is sent on.
    jweb_kivurl(box_, outlet_, "https://example.org/", gensym("kiv"), gensym("showdoc/db.refwindowsearch"));
    EXPECT_TRUE(g_heard.empty());
    EXPECT_TRUE(posts_.texts().empty());
}

} // namespace
