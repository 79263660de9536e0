// Legacy entry points: the key-object hooks, the tick counter, the retired
// calls, the debug object and key state without a display.
#include <gtest/gtest.h>

#include "app/legacy.h"
#include "app/x11keys.h"
#include "kernel/class.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/outlet.h"
#include "kernel/symbol.h"
#include "support/atoms.h"

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kivtest::atoms;

// The object header has to come first, since the pointer from object_alloc is cast to Rx and
// &x->ob is passed back to the kernel. The tag names the outlet this receiver hangs on, so one
// shared log can show which outlet fired.
struct Rx {
    object ob;
    const char *tag;
};

// Receivers append "tag value" in the order the outlets fire, which is how the right-to-left order
// can be checked.
std::vector<std::string> g_got;

void *rx_int(Rx *x, long v)
{
    g_got.push_back(std::string(x->tag) + " " + std::to_string(v));
    return nullptr;
}

// Registered once for the process by the static initialiser. The outlets' owner is made from this
// class too, but it gets no tag, so it must not be sent an integer.
kivclass *rx_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("legacytest_rx", nullptr, nullptr, sizeof(Rx), nullptr, 0);
        class_addmethod(k, kiv::as_method(rx_int), "int", A_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

std::vector<std::string> g_heard;

// Its address is stored as a plain pointer in a symbol's thing and called from there, so these
// four long parameters must stay as they are. The values are logged raw, in the order character,
// code, modifiers, platform.
void listener(long character, long code, long modifiers, long platform)
{
    g_heard.push_back(std::to_string(character) + " " + std::to_string(code) + " " +
                      std::to_string(modifiers) + " " + std::to_string(platform));
}

// Four outlets of one owner, each connected to a receiver tagged with the
// outlet's name, installed as the key-down or key-up outlets.
class KeyOutletsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner_ = reinterpret_cast<Rx *>(object_alloc(rx_class()));
        const char *tags[4] = {"char", "code", "mods", "platform"};
        for (int i = 0; i < 4; i++) {
            rx_[i] = reinterpret_cast<Rx *>(object_alloc(rx_class()));
            rx_[i]->tag = tags[i];
            outlets_[i] = outlet_new(owner_, nullptr);
            outlet_add(outlets_[i], &rx_[i]->ob);
        }
        g_got.clear();
        g_heard.clear();
    }

    // The outlet slots and the listener symbols are global, so they are cleared first; otherwise a
    // later key event could reach objects freed just below.
    void TearDown() override
    {
        for (void *&o : g_kiv_keydown_outlets)
            o = nullptr;
        for (void *&o : g_kiv_keyup_outlets)
            o = nullptr;
        gensym("##keylistener##")->thing = nullptr;
        gensym("##keyuplistener##")->thing = nullptr;
        freeobject(&owner_->ob);
        for (Rx *r : rx_)
            freeobject(&r->ob);
    }

    // The slots are filled in the order char, code, mods, platform, the same order as the tags in
    // SetUp. KIV_KEY_CODE is used below together with outlets_[1].
    void install(void **slots)
    {
        for (int i = 0; i < 4; i++)
            slots[i] = outlets_[i];
    }

    Rx *owner_ = nullptr;
    Rx *rx_[4] = {};
    outlet *outlets_[4] = {};
};

// Values leave from the last outlet to the first. A code of -1 and a character of 0 are left out,
// and an auto-repeat sends nothing to the outlets. The modifiers are translated on the way:
// command gives 0x100 and shift 0x200, together 768.
TEST_F(KeyOutletsTest, EventsReachTheOutletsRightToLeft)
{
    install(g_kiv_keydown_outlets);
    gensym("##keylistener##")->thing = reinterpret_cast<void *>(listener);
    struct Case {
        const char *name;
        long character, code, modifiers, platform;
        std::vector<std::string> want;
    } const cases[] = {
        {"a plain key", 97, 0, 0, 38, {"platform 38", "mods 0", "code 0", "char 97"}},
        {"shift and command",
         65,
         0,
         KIV_EVENT_SHIFT | KIV_EVENT_COMMAND,
         38,
         {"platform 38", "mods 768", "code 0", "char 65"}},
        {"no code, no character", 0, -1, 0, 50, {"platform 50", "mods 0"}},
        {"auto-repeat", 97, 0, KIV_EVENT_AUTOREPEAT, 38, {}},
    };
    for (const Case &c : cases) {
        g_got.clear();
        g_heard.clear();
        // The answer is 1 even for the auto-repeat, where no outlet fires: it says that outlets
        // are installed, not that something was sent.
        EXPECT_EQ(kiv_unicodekeydown(c.character, c.code, c.modifiers, c.platform), 1) << c.name;
        EXPECT_EQ(g_got, c.want) << c.name;
        // The listener hears every event, auto-repeat included.
        ASSERT_EQ(g_heard.size(), 1u) << c.name;
    }
    // Key-up has outlets of its own: none here.
    g_got.clear();
    EXPECT_EQ(kiv_unicodekeyup(97, 0, 0, 38), 0);
    EXPECT_TRUE(g_got.empty());
}

TEST_F(KeyOutletsTest, WithoutOutletsOnlyTheListenerHears)
{
    gensym("##keyuplistener##")->thing = reinterpret_cast<void *>(listener);
    EXPECT_EQ(kiv_unicodekeyup(97, 0, KIV_EVENT_AUTOREPEAT, 38), 0);
    // The listener gets the modifiers untranslated, here 512 for auto-repeat, a bit that the
    // outlets would never see.
    EXPECT_EQ(g_heard, std::vector<std::string>{"97 0 512 38"});
    EXPECT_EQ(kiv_unicodekeydown(97, 0, 0, 38), 0);
    // Still one entry, because the key-down event does not go to the key-up listener.
    EXPECT_EQ(g_heard.size(), 1u);
    // One outlet is enough for the event to count as taken.
    g_kiv_keyup_outlets[KIV_KEY_CODE] = outlets_[1];
    EXPECT_EQ(kiv_unicodekeyup(97, 5, 0, 38), 1);
    EXPECT_EQ(g_got, std::vector<std::string>{"code 5"});
}

// Each flag maps to one older bit, and auto-repeat maps to none. Bits 0x10 to 0x80 are dropped. In
// the last row 512 is the auto-repeat bit, so the other five give 0x100 + 0x200 + 0x400 + 0x800 +
// 0x1000 = 0x1f00.
TEST(LegacyTest, ModifiersTranslateToTheOlderBits)
{
    struct Case {
        long in, out;
    } const cases[] = {
        {0, 0},
        {KIV_EVENT_COMMAND, 0x100},
        {KIV_EVENT_SHIFT, 0x200},
        {KIV_EVENT_CAPSLOCK, 0x400},
        {KIV_EVENT_OPTION, 0x800},
        {KIV_EVENT_CONTROL, 0x1000},
        {KIV_EVENT_AUTOREPEAT, 0},
        {0x10 | 0x20 | 0x40 | 0x80, 0},
        {1 | 2 | 4 | 8 | 256 | 512, 0x1f00},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv_translatemodifiers(c.in), c.out) << c.in;
}

// The calls follow each other at once, far inside one clock tick, so a plain clock reading could
// repeat.
TEST(LegacyTest, UniqueTickCountAlwaysIncreases)
{
    unsigned long a = UniqueTickCount();
    unsigned long b = UniqueTickCount();
    unsigned long c = UniqueTickCount();
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

TEST(LegacyThreadTest, UniqueTickCountIsUniqueAcrossThreads)
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 2000;
    // Sized before the threads start and never resized, so each thread can append to its own inner
    // vector without a lock.
    std::vector<std::vector<unsigned long>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&seen, t] {
            // Starting from 0 also requires the first value to be above 0.
            unsigned long last = 0;
            for (int i = 0; i < kCalls; i++) {
                unsigned long v = UniqueTickCount();
                EXPECT_GT(v, last);
                last = v;
                seen[t].push_back(v);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    std::set<unsigned long> all;
    for (auto &v : seen)
        all.insert(v.begin(), v.end());
    // A set drops duplicates, so the size reaches 4 * 2000 = 8000 only if no two threads were
    // given the same number.
    EXPECT_EQ(all.size(), size_t(kThreads * kCalls));
}

std::vector<std::string> g_posts;

// The kind goes in front of the text, so "3:..." and "1:..." can be told apart in one comparison.
// A null text is recorded as empty.
void record_post(object *, long kind, long, const char *text)
{
    g_posts.push_back(std::to_string(kind) + ":" + (text ? text : ""));
}

class RetiredTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_posts.clear();
        g_kiv_hooks.object_poststring = record_post;
    }
};

// Type n uses names[n - 1], so type 1 posts "arrowcursor: not supported". Numbers outside 1 to 10
// are ignored without a message.
TEST_F(RetiredTest, CursorTypesOneToTenSayTheyAreNotSupported)
{
    const char *names[] = {"arrow",  "wait",  "edit",     "hand",    "cross",
                           "pencil", "blank", "fourgrow", "twogrow", "diaggrow"};
    for (long type = 1; type <= 10; type++) {
        g_posts.clear();
        wind_setcursor(type, 1, 2);
        EXPECT_EQ(g_posts, std::vector<std::string>{"3:" + std::string(names[type - 1]) +
                                                    "cursor: not supported"});
    }
    g_posts.clear();
    for (long type : {0L, 11L, -1L, 1000L})
        wind_setcursor(type);
    EXPECT_TRUE(g_posts.empty());
}

// The first group posts a message when called, with kind 3 for the drawing calls and kind 1 for
// the ed_ calls. The second group does nothing and must stay silent; rescopy reports -1 and
// kivupdatechecker_new returns null.
TEST_F(RetiredTest, RetiredCallsSayWhatTheyNoLongerDo)
{
    CopyFromGWorld();
    GWorldFromPict();
    drawstr();
    EXPECT_EQ(ed_new(), nullptr);
    ed_settext();
    ed_vis();
    EXPECT_EQ(g_posts, (std::vector<std::string>{
                           "3:CopyFromGWorld: not supported on 64 bit build of kiv",
                           "3:GWorldFromPict: no longer supported",
                           "3:drawstr: no longer supported", "1:ed_new: no longer supported",
                           "1:ed_settext: no longer supported", "1:ed_vis: no longer supported"}));
    g_posts.clear();
    EXPECT_EQ(rescopy(), -1);
    kivupdatechecker_init();
    kivupdatechecker_startcheck();
    sparkle_checkforupdates();
    kivprivatefonts_init();
    notify_free();
    inspector_open();
    EXPECT_EQ(kivupdatechecker_new(nullptr), nullptr);
    EXPECT_TRUE(g_posts.empty());
}

// Asking for an instance does not make one. Setting atoms then fails with -1, while the formatted
// form returns 0, and neither posts. The value is written 3L because the call takes variable
// arguments and the "l" format stands for a long.
TEST_F(RetiredTest, NoDebugObjectExists)
{
    kivdebug_makeinstance();
    EXPECT_EQ(kivdebug_isenabled(), 0);
    atom a = L(3);
    EXPECT_EQ(kivdebug_setatoms(gensym("boxes"), 1, &a), -1);
    EXPECT_EQ(kivdebug_setformat(gensym("boxes"), "l", 3L), 0);
    g_kiv_hooks.kivdebug_setformat(gensym("boxes"), "l", 3L);
    EXPECT_TRUE(g_posts.empty());
}

// Without a display every query answers 0 (the test programs run without
// one unless a test starts a virtual display itself).
TEST(KeyStateTest, WithoutADisplayNothingIsHeld)
{
    const char *display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none. With a real one the answers would depend on the keys held
    // at that moment, so the test is skipped.
    if (display && *display)
        GTEST_SKIP() << "a display is set";
    EXPECT_EQ(x11keys_hasdisplay(), 0);
    // Codes outside the key table, such as -1 and 1000, are asked for too and must answer 0 like
    // the others.
    for (long code : {0L, 47L, 55L, 56L, 57L, 58L, 59L, 126L, -1L, 1000L})
        EXPECT_EQ(IsKeyDown(code), 0) << code;
    EXPECT_EQ(ShiftKeyDown(), 0);
    EXPECT_EQ(OptionKeyDown(), 0);
    EXPECT_EQ(CmdKeyDown(), 0);
    EXPECT_EQ(CtrlKeyDown(), 0);
    EXPECT_EQ(AnyKeyDown(), 0);
    EXPECT_EQ(CmdPeriodDown(), 0);
    EXPECT_EQ(IsLeftMouseButtonDown(), 0);
    EXPECT_EQ(CurrentOptionKeysDown(), 0);
    EXPECT_EQ(g_kiv_hooks.CmdPeriodDown(), 0);
    EXPECT_EQ(g_kiv_hooks.modifiers_commandshift(), 0);
    // Two coordinates are packed into one long, 10 in the upper half and 20 in the lower. The call
    // has no result to check, so it only has to return; the direct pointer call after it reports
    // -1.
    movecursor((10L << 16) | 20L);
    EXPECT_EQ(x11keys_movepointer(1, 2), -1);
}

} // namespace
