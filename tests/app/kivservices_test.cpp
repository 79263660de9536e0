// The application object's settings and service messages, the support
// information, and the URL opener (through a recording "xdg-open").
#include <gtest/gtest.h>

#include "app_support.h"
#include "app/clipboard.h"
#include "app/kivobj.h"
#include "app/kivservices.h"
#include "box/style.h"
#include "data/dictionary.h"
#include "data/linklist.h"
#include "files/fontmap.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/prefsfolder.h"
#include "files/locatefile.h"
#include "files/version.h"
#include "patcher/jpatcher_document.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/legacy2.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "support/atoms.h"
#include "support/sandbox.h"
#include "window/clue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kivtest::atoms;

using apptest::g_posts;
using apptest::posted;
using apptest::record_post;
// Both receiver methods append here, one string for each message in order of arrival. SetUp
// empties it, but nothing clears it between two sends, so a test that compares the whole vector
// also proves that no extra reply came.
std::vector<std::string> g_got;


// The object header comes first because class_new is given sizeof(Rx) and the tests treat the
// allocated block as a plain object. No state is kept in it: whatever arrives goes to g_got.
struct Rx {
    object ob;
};

// Selector and arguments are joined with nothing between them, because args_text puts a blank
// before each atom. A list of three integers is therefore recorded as "list 170 170 170".
void *rx_anything(Rx *, symbol *s, long ac, atom *av)
{
    g_got.push_back(std::string(s->name) + args_text(ac, av));
    return nullptr;
}

// Declared with A_FLOAT, so the value arrives as a bare double and not as atoms; 60 is recorded as
// "float 60".
void *rx_float(Rx *, double v)
{
    g_got.push_back("float " + num(v));
    return nullptr;
}

// The static initialiser runs once in the process, so the class is registered a single time
// however many tests call SetUp. The "list" method is declared A_GIMME and so takes the selector,
// a count and the atoms, while "float" takes one typed value.
kivclass *rx_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivservicestest_rx", nullptr, nullptr, sizeof(Rx), nullptr, 0);
        class_addmethod(k, kiv::as_method(rx_float), "float", A_FLOAT, 0);
        class_addmethod(k, kiv::as_method(rx_anything), "list", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Tests share one application object, found through the symbol "kiv", which must be bound before
// SetUp runs. The fixture does not create or reset it, so a test that changes a setting has to put
// the old value back itself. Only the receiver is made anew for each test, and messages that
// answer by name find it through its symbol.
class KivServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kiv_ = static_cast<t_kivobject *>(gensym("kiv")->thing);
        ASSERT_NE(kiv_, nullptr);
        rx_ = object_alloc(rx_class());
        rxname_ = gensym("kivservicestest_rx1");
        rxname_->thing = rx_;
        g_got.clear();
        g_posts.clear();
        // Posted text now lands in g_posts, which lets a test demand an exact message or, with
        // g_posts.empty(), complete silence.
        g_kiv_hooks.object_poststring = record_post;
    }

    // The name is unbound before the receiver is freed, so that the symbol never points at
    // released memory.
    void TearDown() override
    {
        rxname_->thing = nullptr;
        object_free(rx_);
    }

    // The arguments are taken by value, which gives typedmess a writable array that lives until
    // the call returns. The count is narrowed to short, and the return value is dropped: a test
    // that needs the result calls typedmess itself.
    void send(const char *selector, std::vector<atom> args = {})
    {
        typedmess(&kiv_->ob, gensym(selector), short(args.size()), args.data());
    }


    t_kivobject *kiv_ = nullptr;
    object *rx_ = nullptr;
    symbol *rxname_ = nullptr;
};

// Three settings are read first and serve twice, as the baseline an ignored keyword must not
// disturb and as the values to restore at the end. An unknown keyword and "usesearchpath" both
// leave all three as they were, and neither posts anything.
TEST_F(KivServicesTest, SetOptionKeywords)
{
    const char nopclose = g_kiv_nopclose;
    const long nolb = noloadbangdisable_get();
    const long exclusive = locatefile_getexclusive();
    send("setoption", {S("nosuchoption"), L(1)});
    send("setoption", {S("usesearchpath"), L(0)});
    EXPECT_EQ(g_kiv_nopclose, nopclose);
    EXPECT_EQ(noloadbangdisable_get(), nolb);
    EXPECT_EQ(locatefile_getexclusive(), exclusive);

    send("setoption", {S("cantclosetoplevelpatchers"), L(1)});
    EXPECT_EQ(g_kiv_nopclose, 1);
    // 0x101 is 257, whose low byte is 1. A setter that kept the whole number would make the hook
    // answer 257.
    send("setoption", {S("noloadbangdisable"), L(0x101)});
    EXPECT_EQ(g_kiv_hooks.noloadbangdisable_get(), 1) << "the low byte";
    // This keyword is the inverse of the setting behind it: not searching for missing files (0)
    // turns exclusive lookup on (1), and 1 turns it off again.
    send("setoption", {S("searchformissingfiles"), L(0)});
    EXPECT_EQ(locatefile_getexclusive(), 1);
    send("setoption", {S("searchformissingfiles"), L(1)});
    EXPECT_EQ(locatefile_getexclusive(), 0);

    g_kiv_nopclose = nopclose;
    noloadbangdisable_set(nolb);
    locatefile_setexclusive(exclusive);
    EXPECT_TRUE(g_posts.empty());
}

// Kept outside the test because the lambda put into the hook has no captures and can only reach
// globals.
std::vector<double> g_periods;

// The message takes a rate in frames per second, while the stored value is a period in
// milliseconds: 1000 / 60 = 16.6667. A rate of 0 cannot be turned into a period, so it hands the
// current one to the graphics hook again. "getrefreshrate" converts back, 1000 / 16.6667 = 60.
TEST_F(KivServicesTest, RefreshRateZeroReappliesSixtySetsThePeriod)
{
    const double saved = g_kiv_flushrate;
    g_periods.clear();
    g_kiv_hooks.jgraphics_setrefreshrate = [](double ms) { g_periods.push_back(ms); };
    send("refreshrate", {F(0)});
    ASSERT_EQ(g_periods.size(), 1u);
    EXPECT_DOUBLE_EQ(g_periods[0], saved);
    send("refreshrate", {F(60)});
    EXPECT_NEAR(g_kiv_flushrate, 16.6666667, 1e-6);
    EXPECT_NEAR(g_kiv_hooks.flushrate(), 16.6666667, 1e-6);
    send("getrefreshrate", {S("kivservicestest_rx1")});
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_EQ(g_got[0], "float 60");
    // The period outlives this test, so later tests would otherwise run with the 60 Hz value.
    g_kiv_flushrate = saved;
}


// The font panel's colour is set through the colour setter: three numbers
// get alpha 1, and an older three-integer colour reaches it too.
TEST_F(KivServicesTest, FontPanelColourTakesThreeOrFourNumbers)
{
    symbol *name = gensym("fontpanelfontcolor");
    const double saved[4] = {kiv_->fontpanelfontcolor[0], kiv_->fontpanelfontcolor[1],
                             kiv_->fontpanelfontcolor[2], kiv_->fontpanelfontcolor[3]};
    atom av[4];
    atom_setfloat(&av[0], 0.25);
    atom_setfloat(&av[1], 0.5);
    atom_setfloat(&av[2], 0.75);
    // Alpha 0 is in the array from the start, but the first call passes a count of 3 and must not
    // read it; the result there is alpha 1. With a count of 4 the same array gives alpha 0, so the
    // two cases cannot be confused.
    atom_setfloat(&av[3], 0.0);
    ASSERT_EQ(object_attr_setvalueof(&kiv_->ob, name, 3, av), 0);
    _jrgba got{};
    ASSERT_EQ(object_attr_getcolor(&kiv_->ob, name, &got), 0);
    const _jrgba three{0.25, 0.5, 0.75, 1.0};
    // A result of 1 from jrgba_compare means that the colours are equal.
    EXPECT_EQ(jrgba_compare(&got, &three), 1);
    ASSERT_EQ(object_attr_setvalueof(&kiv_->ob, name, 4, av), 0);
    EXPECT_EQ(kiv_->fontpanelfontcolor[3], 0.0);

    object *attr = object_attr_get(&kiv_->ob, name);
    ASSERT_NE(attr, nullptr);
    // Only two integers are passed for three channels. 51 / 255 = 0.2 for red, -3 is raised to 0
    // for green, and blue has no atom and becomes 0. Alpha is set to 1, which also shows that the
    // 0 left by the previous call was overwritten.
    atom rgb[2];
    atom_setlong(&rgb[0], 51);
    atom_setlong(&rgb[1], -3);
    EXPECT_EQ(jgraphics_attr_setrgb_alias(&kiv_->ob, attr, 2, rgb), 0);
    EXPECT_EQ(kiv_->fontpanelfontcolor[0], 0.2);
    EXPECT_EQ(kiv_->fontpanelfontcolor[1], 0.0);
    EXPECT_EQ(kiv_->fontpanelfontcolor[2], 0.0) << "a missing integer counts as 0";
    EXPECT_EQ(kiv_->fontpanelfontcolor[3], 1.0);
    object_attr_setdouble_array(&kiv_->ob, name, 4, saved);
}

// The message carries the index, red, green, blue and a save flag. Writing accepts indices 1 to 15
// and reading accepts 0 to 15, so 0 and 16 are sent here to show that they change nothing.
TEST_F(KivServicesTest, BoxColorSetsOneToFifteenAndReadsZeroToFifteen)
{
    long saved[2][3];
    box_getcolor(nullptr, 1, saved[0]);
    box_getcolor(nullptr, 15, saved[1]);
    send("boxcolor", {L(0), L(1), L(2), L(3), L(0)});
    send("boxcolor", {L(16), L(1), L(2), L(3), L(0)});
    send("boxcolor", {L(1), L(10), L(20), L(0x1ff), L(0)});
    send("boxcolor", {L(15), L(0), L(0), L(0), L(0)});
    long rgb[3];
    box_getcolor(nullptr, 0, rgb);
    EXPECT_EQ(std::vector<long>(rgb, rgb + 3), (std::vector<long>{0xAAAA, 0xAAAA, 0xAAAA}))
        << "entry 0 cannot be changed";
    // Channels come in as 8 bits and are stored multiplied by 256: 10 becomes 2560 and 20 becomes
    // 5120. 0x1ff is first cut to its low byte 255, which gives 65280.
    box_getcolor(nullptr, 1, rgb);
    EXPECT_EQ(std::vector<long>(rgb, rgb + 3), (std::vector<long>{2560, 5120, 65280}))
        << "only the low byte of a channel counts";

    // Four requests but two replies: 16 and -1 are outside the table and send nothing at all. The
    // reply is scaled back to 8 bits, so the stored 0xAAAA of entry 0 is reported as 170.
    send("getboxcolor", {L(0), S("kivservicestest_rx1")});
    send("getboxcolor", {L(15), S("kivservicestest_rx1")});
    send("getboxcolor", {L(16), S("kivservicestest_rx1")});
    send("getboxcolor", {L(-1), S("kivservicestest_rx1")});
    EXPECT_EQ(g_got, (std::vector<std::string>{"list 170 170 170", "list 0 0 0"}));
    // The saved numbers are already in the stored 16-bit scale, so they go back through the setter
    // and not through the message, which would scale them again.
    boxcolor_setcolor(1, saved[0], 0);
    boxcolor_setcolor(15, saved[1], 0);
}

// With the last argument 1, the message changes the palette and also writes it to the preferences
// folder. The file consists of messages to "kiv" with a save flag of 0, so sending them back sets
// the colours without writing the file again.
TEST_F(KivServicesTest, BoxColorWithTheSaveFlagRewritesThePaletteFile)
{
    long saved[3];
    box_getcolor(nullptr, 3, saved);
    send("boxcolor", {L(3), L(255), L(0), L(0), L(1)});
    long rgb[3];
    box_getcolor(nullptr, 3, rgb);
    EXPECT_EQ(std::vector<long>(rgb, rgb + 3), (std::vector<long>{0xFF00, 0, 0}));
    pathid prefs = 0;
    ASSERT_EQ(preferences_path(nullptr, 0, &prefs), 0);
    char native[KIV_PATH_BUFSIZE];
    ASSERT_EQ(path_toabsolutesystempath(prefs, "kivboxcolors.txt", native), 0);
    std::ifstream in(native);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("kiv boxcolor 3 255 0 0 0;"), std::string::npos)
        << "the file's messages carry the save flag 0: " << text;
    // The palette entry and the file both outlast the test, so each is undone here.
    boxcolor_setcolor(3, saved, 0);
    std::filesystem::remove(native);
}

std::vector<std::string> g_clue;

// A definition is a term followed by at least one more atom, and the atoms after the term are
// joined with blanks: a, 2, words gives "a 2 words". While no definition exists, asking for a term
// does not touch the clue window at all. Once one exists, a symbol without a definition produces
// an empty clue.
TEST_F(KivServicesTest, JargonDefinitionsReachTheClueWindow)
{
    g_clue.clear();
    kiv::window::clue_setobserver([](long index, const char *title, const char *text) {
        g_clue.push_back(std::to_string(index) + "|" + title + "|" + text);
    });
    send("definejargon", {S("kivterm")});
    send("jargon", {S("kivterm")});
    EXPECT_TRUE(g_clue.empty()) << "a term alone defines nothing";
    // The text given for "clear" must not turn up in any later clue.
    send("definejargon", {S("clear"), S("never")});
    send("definejargon", {S("kivterm"), S("a"), L(2), S("words")});
    send("jargon", {S("kivterm")});
    send("jargon", {S("kivundefined")});
    send("jargon", {S("clear")});
    send("jargon", {L(3)});
    // Four lookups lead to three clues, the definition and two blank ones. The "never" text
    // appears nowhere.
    EXPECT_EQ(g_clue, (std::vector<std::string>{"-1|kivterm|a 2 words", "-1||", "-1||"}));
    // After this the same lookup is silent, as it was before the first definition.
    send("killjargon");
    g_clue.clear();
    send("jargon", {S("kivterm")});
    EXPECT_TRUE(g_clue.empty());
    // An empty observer takes the lambda out again, so clues from later tests are not collected
    // here.
    kiv::window::clue_setobserver({});
}

// The hooks below are lambdas without captures, so their counts and the recorded arguments have to
// be globals.
int g_made = 0, g_started = 0, g_freed = 0;
std::string g_startargs;

// The first start makes and starts a server; while it exists a second start is ignored, arguments
// included, which is why " 7474" is still recorded after 7475 was sent. Stopping frees it once,
// and a further stop finds nothing to free.
TEST_F(KivServicesTest, StartKivServerTwiceMakesOneServer)
{
    g_made = g_started = g_freed = 0;
    g_kiv_hooks.kivserver_new = []() -> object * {
        g_made++;
        // Any non-null address will do as the server, because the start and free hooks below
        // ignore the pointer they are given.
        return reinterpret_cast<object *>(&g_made);
    };
    g_kiv_hooks.kivserver_start = [](object *, long ac, atom *av) -> long {
        g_started++;
        g_startargs = args_text(ac, av);
        return 0;
    };
    g_kiv_hooks.kivserver_free = [](object *) { g_freed++; };
    send("startkivserver", {L(7474)});
    send("startkivserver", {L(7475)});
    EXPECT_EQ(g_made, 1);
    EXPECT_EQ(g_started, 1);
    EXPECT_EQ(g_startargs, " 7474");
    send("stopkivserver");
    send("stopkivserver");
    EXPECT_EQ(g_freed, 1);
}

// The major number sits in bits 8 to 11 of the packed version, so 0x134 gives 1. A file made by
// the same or an earlier major is accepted silently; one major higher posts five separate lines,
// the first naming the newer version and the last saying where it can be had.
TEST_F(KivServicesTest, CheckPatcherVersionWarnsOnlyAboutNewerMajors)
{
    const long major = (kivversion() >> 8) & 0xf;
    atom av;
    auto check = [&](long v) {
        // The method is fetched and called as a plain function with a long, without passing
        // through atoms. The cast must match the method's real signature, since the compiler
        // cannot check it.
        auto fn = kiv::fn_cast<void *(*)(t_kivobject *, long)>(
            getfn(&kiv_->ob, gensym("checkpatcherversion")));
        fn(kiv_, v);
        (void)av;
    };
    check(major);
    check(major - 1);
    EXPECT_TRUE(g_posts.empty());
    check(major + 1);
    ASSERT_EQ(g_posts.size(), 5u);
    EXPECT_NE(g_posts[0].find("created with Kiv " + std::to_string(major + 1) + " in an older"),
              std::string::npos);
    EXPECT_NE(g_posts[4].find("is available from "), std::string::npos);
}

// The JSON is checked by searching for each key in quotes and not by parsing, so the order of the
// entries and the spacing are free to change.
TEST_F(KivServicesTest, SupportInformationReachesTheClipboardAsJson)
{
    // The clipboard is kept in memory, so the test needs no display and leaves the user's own
    // clipboard alone.
    kiv::app::clipboard_use_memory(true);
    // Emptied first, so that text left by an earlier test cannot pass for the result.
    systemclip_puttext("", 0);
    send("copysupportinfotoclipboard");
    long len = 0;
    // The handle starts with one byte and has to grow to hold the text. Growing may move the
    // block, so *h is read only after the call, and the text is copied before the handle is freed.
    char **h = reinterpret_cast<char **>(sysmem_newhandle(1));
    ASSERT_EQ(systemclip_gettext(&len, h), 0);
    const std::string text = *h;
    sysmem_freehandle(h);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), '{');
    for (const char *key : {"version", "platform", "arch", "osversion", "eventinterval",
                            "overdrive", "mixerparallel", "mixercrossfade", "mixerlatency",
                            "mixerramptime", "videoengine", "packages"})
        EXPECT_NE(text.find(std::string("\"") + key + "\""), std::string::npos) << key;
    EXPECT_NE(text.find("\"linux\""), std::string::npos);
    char version[KIV_VERSION_TEXT_SIZE];
    sysabout_getversion(version);
    EXPECT_NE(text.find(version), std::string::npos);
}

TEST(KivVersionText, NamesTheVersionRevisionAndPlatform)
{
    char version[KIV_VERSION_TEXT_SIZE];
    sysabout_getversion(version);
    const std::string v = version;
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test.
    EXPECT_EQ(v.rfind("Version ", 0), 0u);
    EXPECT_NE(v.find(") (64-bit linux)"), std::string::npos) << v;
}

// Whatever reports the version reads one text: set to 1.3.4, the About
// text, the packed version and a saved patcher's "appversion" all say so.
TEST(KivVersionText, TheAboutTextThePackedVersionAndSavedPatchersAgree)
{
    // The first pass fixes the version at 1.3.4 and the second passes null. Each pass compares the
    // sources with one another, not with literals, so the null pass holds whatever version is then
    // reported.
    for (const char *text : {"1.3.4", static_cast<const char *>(nullptr)}) {
        kiv_setversionstring(text);
        long v[3];
        kiv_versiontriple(&v[0], &v[1], &v[2]);
        char about[KIV_VERSION_TEXT_SIZE];
        sysabout_getversion(about);
        EXPECT_EQ(std::string(about).rfind(std::string("Version ") + kiv_versionstring() + " (", 0),
                  0u)
            << about;
        // For 1.3.4 the packed form is 1 << 8 | 3 << 4 | 4 = 0x134. The mask leaves only these
        // twelve bits to be compared.
        EXPECT_EQ(get_kivversion() & 0x0fff, (v[0] << 8 | v[1] << 4 | v[2]) & 0x0fff);
        _dictionary *d = dictionary_new();
        ASSERT_EQ(jpatcher_appendappversiontodictionary(d), 0);
        object *version = nullptr;
        ASSERT_EQ(dictionary_getdictionary(d, gensym("appversion"), &version), 0);
        atom_long got[3] = {};
        const char *keys[] = {"major", "minor", "revision"};
        for (int i = 0; i < 3; ++i)
            dictionary_getlong(reinterpret_cast<_dictionary *>(version), gensym(keys[i]), &got[i]);
        EXPECT_EQ(got[0], v[0]);
        EXPECT_EQ(got[1], v[1]);
        EXPECT_EQ(got[2], v[2]);
        // Only d is freed: the "appversion" dictionary was fetched from it, not created here.
        object_free(d);
    }
}

// The accepted schemes are http, https, ftp, file and mailto, in any mixture of case. The refused
// rows cover a bare program name or path, an empty scheme, a leading dash, a blank inside the
// scheme, a longer word that merely begins with http, and a scheme name without its colon.
TEST(UrlAllowed, SchemesAreCheckedWithoutCase)
{
    struct Case {
        const char *url;
        bool allowed;
    } cases[] = {
        {"http://example.org", true},  {"HTTPS://example.org/a?b=c", true},
        {"ftp://host/file", true},     {"file:///tmp/x", true},
        {"MailTo:a@b.c", true},        {"javascript:x", false},
        {"/usr/bin/xterm", false},     {"xterm", false},
        {"", false},                   {":http", false},
        {"-http://x", false},          {"ht tp://x", false},
        {"httpx://x", false},          {"data:text/html,x", false},
        {"smb://host/share", false},   {"https", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv::app::url_allowed(c.url), c.allowed) << c.url;
}

// A recording "xdg-open" first on PATH: it writes its argument count and
// each argument, NUL-separated, to a file.
class LaunchBrowserTest : public KivServicesTest {
protected:
    // The folder has the same name for every test of this class, so an old record is removed
    // before the script is written. The script goes in front of the existing PATH and does not
    // replace it, because the script itself still needs to find mv.
    void SetUp() override
    {
        KivServicesTest::SetUp();
        dir_ = kivtest::sandbox() + "/launchbrowser";
        std::filesystem::create_directories(dir_ + "/bin");
        record_ = dir_ + "/record";
        std::filesystem::remove(record_);
        const std::string script = dir_ + "/bin/xdg-open";
        // The script writes to a temporary name and then renames it, so recorded(), which waits
        // for the final name to exist, cannot read a half-written record. The stream is a
        // temporary that closes at the end of this statement, before anything can try to run the
        // file.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' "
                                 "\"$a\"; done; } > '"
                              << record_ << ".tmp' && mv '" << record_ << ".tmp' '" << record_
                              << "'\n";
        // Without the execute bit the PATH search would pass over the script.
        chmod(script.c_str(), 0755);
        const char *path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        setenv("PATH", (dir_ + "/bin:" + saved_path_).c_str(), 1);
    }

    // PATH belongs to the whole process, and some tests point it at a folder that does not exist,
    // so it is put back after every test.
    void TearDown() override
    {
        setenv("PATH", saved_path_.c_str(), 1);
        KivServicesTest::TearDown();
    }

    // The arguments the script recorded; empty when it never ran. Waits
    // for the child a bounded number of short sleeps, not for a time.
    std::vector<std::string> recorded()
    {
        // 500 sleeps of 10 ms put the limit at about five seconds. A test that expects no record
        // pays that full wait.
        for (int i = 0; i < 500 && !std::filesystem::exists(record_); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record_, std::ios::binary);
        std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<std::string> out;
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find('\0', at);
            if (end == std::string::npos)
                break;
            out.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        // Removed so that the next call waits for a new record and does not return this one again.
        std::filesystem::remove(record_);
        return out;
    }

    std::string dir_, record_, saved_path_;
};

// Several addresses hold a blank or an ampersand, which a shell would split or act on. The leading
// "1" is the script's own argument count and proves that the whole address came as one argument.
TEST_F(LaunchBrowserTest, EachAllowedSchemeArrivesAsOneArgument)
{
    for (const char *url : {"http://example.org/a b", "HTTPS://example.org/?q=1&r=2",
                            "ftp://host/x", "file:///tmp/some file", "mailto:a@b.c"}) {
        send("launchbrowser", {S(url)});
        EXPECT_EQ(recorded(), (std::vector<std::string>{"1", url})) << url;
    }
    // The underscore spelling is a second name for the same command.
    send("launch_browser", {S("http://example.org/alias")});
    EXPECT_EQ(recorded(), (std::vector<std::string>{"1", "http://example.org/alias"}));
    EXPECT_TRUE(g_posts.empty());
}

// A refusal is posted together with the refused text, and the opener is not started. An allowed
// scheme with shell syntax in it is opened, but the text must reach the script unchanged.
TEST_F(LaunchBrowserTest, UnsafeTextIsRefusedAndNothingInAUrlRuns)
{
    for (const char *text : {"javascript:x", "/usr/bin/xterm", "xterm", "-e"}) {
        g_posts.clear();
        send("launchbrowser", {S(text)});
        EXPECT_TRUE(posted(std::string("launchbrowser: refused to open ") + text)) << text;
    }
    EXPECT_FALSE(std::filesystem::exists(record_));

    const std::string marker1 = dir_ + "/backquoted";
    const std::string marker2 = dir_ + "/dollar";
    // Had a shell seen this address, it would have run touch and created the marker before
    // starting the opener. Once recorded() has returned, an absent marker therefore shows that no
    // shell expanded it.
    const std::string u1 = "http://x/`touch " + marker1 + "`";
    const std::string u2 = "http://x/$(touch " + marker2 + ")";
    send("launchbrowser", {S(u1.c_str())});
    EXPECT_EQ(recorded(), (std::vector<std::string>{"1", u1}));
    send("launchbrowser", {S(u2.c_str())});
    EXPECT_EQ(recorded(), (std::vector<std::string>{"1", u2}));
    EXPECT_FALSE(std::filesystem::exists(marker1));
    EXPECT_FALSE(std::filesystem::exists(marker2));
}

// PATH is reduced to a folder that does not exist, so no opener can be found. TearDown restores
// it.
TEST_F(LaunchBrowserTest, AMissingOpenerReportsTheError)
{
    setenv("PATH", (dir_ + "/nothing-here").c_str(), 1);
    send("launchbrowser", {S("http://example.org")});
    EXPECT_TRUE(posted("Kiv could not launch URL. err = "));
}

// The font map, filled through the application object's messages.
TEST_F(KivServicesTest, FontMapEntriesAreReplacedByNameAndSaveMapEntriesPile)
{
    fontmap_init();
    // Starts at -1, so that the 0 checked below must have been written by the call. A font without
    // an entry is returned as its own symbol.
    long mapped = -1;
    symbol *unknown = gensym("kivtest-nosuchfont");
    EXPECT_EQ(fontmap_getmapping(unknown, &mapped), unknown);
    EXPECT_EQ(mapped, 0);

    // The list may already hold entries, so sizes are compared with the size found here.
    const long before = long(linklist_getsize(fontmap_list()));
    send("fontmap", {S("kivtestGeneva"), S("Arial")});
    send("fontmap", {S("kivtestGeneva"), S("Helvetica")});
    // Two messages for one name leave one entry, and the later substitute wins.
    EXPECT_EQ(long(linklist_getsize(fontmap_list())), before + 1);
    EXPECT_EQ(fontmap_getmapping(gensym("kivtestGeneva"), &mapped), gensym("Helvetica"));
    EXPECT_EQ(mapped, 1);
    EXPECT_EQ(fontmap_getmapping(gensym("kivtestgeneva"), &mapped), gensym("kivtestgeneva"))
        << "names match exactly";
    EXPECT_EQ(mapped, 0);

    // A generic entry keeps its flag when a plain message replaces it.
    send("genericfontmap", {S("kivtestMonaco"), S("Courier")});
    send("fontmap", {S("kivtestMonaco"), S("Menlo")});
    // A new entry goes to the end of the list, so the kivtestMonaco entry is the last one.
    auto *last = static_cast<fontmap_entry *>(
        linklist_getindex(fontmap_list(), linklist_getsize(fontmap_list()) - 1));
    EXPECT_EQ(last->substitute, gensym("Menlo"));
    EXPECT_EQ(last->generic, 1);

    // Unlike the font map, this list does not replace by name: the same message sent twice adds
    // two entries, and the generic one makes three. That puts the generic entry at index saved +
    // 2.
    const long saved = long(linklist_getsize(fontmap_savelist()));
    send("savefontmap", {S("Arial"), S("kivtestGeneva")});
    send("savefontmap", {S("Arial"), S("kivtestGeneva")});
    send("genericsavefontmap", {S("Courier"), S("kivtestMonaco")});
    ASSERT_EQ(long(linklist_getsize(fontmap_savelist())), saved + 3);
    auto *g = static_cast<fontmap_entry *>(linklist_getindex(fontmap_savelist(), saved + 2));
    EXPECT_EQ(g->generic, 1);
    EXPECT_EQ(fontmap_getmapping(gensym("Arial"), &mapped), gensym("Arial")) << "save map unread";
    EXPECT_TRUE(g_posts.empty());
}

// "revealinfinder" of the "workspace" object, reached by typed dispatch
// from the preferences folder command and by a typed call from
// "reveal_resources".
class RevealTest : public LaunchBrowserTest {
protected:
    // A folder with an awkward name, registered with the path table.
    std::string awkward(const std::string &name)
    {
        // The path is returned in canonical form, so it can be compared with what the opener
        // receives even if the sandbox is reached through a symbolic link. The folder has to exist
        // first, since canonical fails on a missing path.
        const std::string f = dir_ + "/" + name;
        std::filesystem::create_directories(f);
        return std::filesystem::canonical(f).string();
    }
};

// Each folder is revealed twice, once as itself and once through a file name inside it, by two
// different dispatch calls. Both must hand the opener the folder path alone, so the file need not
// exist.
TEST_F(RevealTest, TheFolderIsOneArgumentWhateverItsName)
{
    const std::string marker = dir_ + "/x";
    // The marker path contains slashes, so the last two names become several nested folders, for
    // example one called "$(touch " at the top. The path as a whole still reads as a command to a
    // shell.
    for (const std::string &name : std::vector<std::string>{
             "with blanks", "it's \"quoted\"", "$(touch " + marker + ")", "`touch " + marker + "`"}) {
        SCOPED_TRACE(name);
        const std::string f = awkward(name);
        char file[KIV_FILENAME_BUFSIZE] = {};
        pathid id = 0;
        ASSERT_EQ(path_frompathname(f.c_str(), &id, file), 0);
        auto *ws = static_cast<object *>(object_new(gensym("nobox"), gensym("workspace")));
        ASSERT_NE(ws, nullptr);
        // A folder: its own id and no name.
        atom av[2] = {L(id), S("")};
        object_method_typed(ws, gensym("revealinfinder"), 2, av, nullptr);
        EXPECT_EQ(recorded(), (std::vector<std::string>{"1", f}));
        // A file in it: the folder holding it.
        atom fv[2] = {L(id), S("some file.txt")};
        typedmess(ws, gensym("revealinfinder"), 2, fv);
        EXPECT_EQ(recorded(), (std::vector<std::string>{"1", f}));
        object_free(ws);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(g_posts.empty());
}

TEST_F(RevealTest, BothSendersReachTheFolderBrowser)
{
    // The preferences folder, inside a configuration folder with an
    // awkward name.
    const char *config = std::getenv("XDG_CONFIG_HOME");
    // An unset variable comes back as an empty one; the XDG base directory rules treat the two
    // alike.
    const std::string saved = config ? config : "";
    const std::string odd = awkward("conf $(touch " + dir_ + "/y) 'q'");
    // Changed for the one message only, then restored before waiting for the record, so nothing
    // else resolves a path against the odd folder.
    setenv("XDG_CONFIG_HOME", odd.c_str(), 1);
    object_method(&kiv_->ob, gensym("showprefsfolder"));
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"1", odd + "/kiv"}));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/y"));

    // The support folder: the folder that holds it is shown.
    pathid support = path_getsupportpath();
    // An id of 0 means that there is no support folder, and this half is then passed over.
    if (support) {
        char name[KIV_FILENAME_BUFSIZE] = {};
        pathid parent = 0;
        char parentname[KIV_PATH_BUFSIZE] = {};
        ASSERT_EQ(path_getname(support, name, &parent), 0);
        path_toabsolutesystempath(parent, "", parentname);
        std::string expected = parentname;
        // The opener is expected to get the path without a trailing slash. The size check keeps a
        // lone "/" from becoming empty.
        while (expected.size() > 1 && expected.back() == '/')
            expected.pop_back();
        send("reveal_resources");
        EXPECT_EQ(recorded(), (std::vector<std::string>{"1", expected}));
    }
    EXPECT_TRUE(g_posts.empty());
}

// The failure is posted with the full path of the folder, here for an ordinary name, while PATH
// leads nowhere.
TEST_F(RevealTest, AFolderThatCannotBeOpenedIsReported)
{
    setenv("PATH", (dir_ + "/nothing-here").c_str(), 1);
    auto *ws = static_cast<object *>(object_new(gensym("nobox"), gensym("workspace")));
    ASSERT_NE(ws, nullptr);
    const std::string f = awkward("plain");
    pathid id = 0;
    char file[KIV_FILENAME_BUFSIZE] = {};
    ASSERT_EQ(path_frompathname(f.c_str(), &id, file), 0);
    atom av[2] = {L(id), S("")};
    typedmess(ws, gensym("revealinfinder"), 2, av);
    EXPECT_TRUE(posted("revealinfinder: cannot open " + f));
    object_free(ws);
}

} // namespace

// The web pages of the menus are on the one host Kiv's messages name.
TEST_F(LaunchBrowserTest, WebPagesOfTheMenusAreOnKivsOneHost)
{
    // The page for testers has the version in its name: 1.3.4 would give
    // "/support/version_1_3_4.html". Building it from kiv_versiontriple keeps the test valid when
    // the version changes.
    long major = 0, minor = 0, revision = 0;
    kiv_versiontriple(&major, &minor, &revision);
    const std::string notes = "/support/version_" + std::to_string(major) + "_" +
                              std::to_string(minor) + "_" + std::to_string(revision) + ".html";
    struct Case {
        const char *message;
        std::string path;
    } cases[] = {{"supportpage", "/support"}, {"communitypage", "/community"},
                 {"doctesting", notes}};
    for (const Case &c : cases) {
        // Each message must produce its own record; one left over would be read as the answer to
        // the next.
        std::filesystem::remove(record_);
        typedmess(&kiv_->ob, gensym(c.message), 0, nullptr);
        EXPECT_EQ(recorded(), (std::vector<std::string>{"1", kiv::app::webpage(c.path.c_str())}))
            << c.message;
    }
    EXPECT_EQ(kiv::app::webpage("/downloads"), "https://kiv.example.org/downloads");
}

// "showdoc": a web address that is no file reaches the opener as it is;
// without a name, an error and -1; a plain name that is not found, -1.
TEST_F(LaunchBrowserTest, ShowdocSendsWebAddressesToTheBrowser)
{
    // typedmess is called directly because the return value matters here: null when the address
    // was passed on, and -1 cast to a pointer on failure.
    std::vector<atom> url = {S("http://example.org/t_showdoc page")};
    EXPECT_EQ(typedmess(&kiv_->ob, gensym("showdoc"), 1, url.data()), nullptr);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"1", "http://example.org/t_showdoc page"}));

    // A number in first place counts as having no name, the same as an empty argument list. It is
    // sent through "opendoc", which reports the error in the words of "showdoc".
    std::vector<atom> none = {L(3)};
    EXPECT_EQ(typedmess(&kiv_->ob, gensym("opendoc"), 1, none.data()),
              reinterpret_cast<void *>(intptr_t(-1)));
    EXPECT_TRUE(posted("kiv showdoc needs URL/filename and optional style arg"));
    EXPECT_EQ(typedmess(&kiv_->ob, gensym("showdoc"), 0, nullptr),
              reinterpret_cast<void *>(intptr_t(-1)));

    std::vector<atom> plain = {S("t_showdoc_nosuchfile.kivvig.xml")};
    EXPECT_EQ(typedmess(&kiv_->ob, gensym("showdoc"), 1, plain.data()),
              reinterpret_cast<void *>(intptr_t(-1)));
    // The script did not run for any of the failed calls. recorded() waits its full limit before
    // it can say so.
    EXPECT_TRUE(recorded().empty());
}
