// Loadbang delivery: the suspension count, the queue of patchers made while
// suspended, patchers freed while queued or during a delivery, and the
// "loadbang" object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/loader_fixture.h"
#include "support/kernel_fixture.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"

using loadertest::make_patcher;
using loadertest::LoaderPatchers;

namespace {

// Leaves the suspension count at 0 whatever a test did.
struct Unsuspend {
    // Runs before patchers_ is destroyed, because members go in reverse order of declaration. A
    // resume here may still deliver to queued patchers, and the wrappers and the log must be in
    // place when it does.
    ~Unsuspend()
    {
        // Ends because a resume lowers a count above 0 by one. Rows such as "++" with "-" leave
        // the count at 1, which would hold back the loadbangs of the next test.
        while (loadbang_suspendcount() > 0)
            loadbang_resume();
    }
};

class Loadbang : public ::testing::Test {
protected:
    // The log of "loadbang" and "clean" messages only.
    std::vector<std::string> delivered() const
    {
        std::vector<std::string> out;
        for (const auto &line : patchers_.log()) {
            // rfind with position 0 matches only at the start of the line, so this is a prefix
            // test. Lines for "vis", "setclass" and "filename" are dropped, and the order of the
            // others is kept.
            if (line.rfind("loadbang ", 0) == 0 || line.rfind("clean ", 0) == 0)
                out.push_back(line);
        }
        return out;
    }
    LoaderPatchers patchers_;
    Unsuspend unsuspend_;
};

TEST_F(Loadbang, PatchersMadeWhileSuspendedGetLoadbangInOrderOfCreation)
{
    // The suspend answers the new count, so 1 also shows that no earlier test left a suspension
    // behind.
    EXPECT_EQ(loadbang_suspend(), 1);
    object *a = make_patcher("a");
    object *b = make_patcher("b");
    object *c = make_patcher("c");
    EXPECT_TRUE(delivered().empty());
    loadbang_resume();
    // The pairs show that a patcher gets its "clean" straight after its "loadbang", before the
    // next patcher in the queue gets anything.
    EXPECT_EQ(delivered(), (std::vector<std::string>{"loadbang a", "clean a", "loadbang b",
                                                      "clean b", "loadbang c", "clean c"}));
    for (object *p : {a, b, c})
        object_free(p);
}

// The suspension count: each row is a sequence of suspends (+) and resumes
// (-), then the patcher is made, then the second sequence; whether it got
// loadbang at the end, and the count left.
struct CountCase {
    const char *before;
    const char *after;
    bool delivered;
    long count;
};

class LoadbangCount : public Loadbang, public ::testing::WithParamInterface<CountCase> {};

TEST_P(LoadbangCount, Table)
{
    // Any character other than '+' counts as a resume, and an empty string runs no step at all.
    auto run = [](const char *steps) {
        for (const char *s = steps; *s; s++) {
            if (*s == '+')
                loadbang_suspend();
            else
                loadbang_resume();
        }
    };
    run(GetParam().before);
    object *p = make_patcher("p");
    run(GetParam().after);
    // Compares only whether anything was delivered. For "-+" then "-" the count goes 0, 0, 1, the
    // patcher is queued, and the last resume brings the count to 0 and delivers.
    EXPECT_EQ(!delivered().empty(), GetParam().delivered);
    EXPECT_EQ(loadbang_suspendcount(), GetParam().count);
    object_free(p);
}

INSTANTIATE_TEST_SUITE_P(
    SuspendResume, LoadbangCount,
    ::testing::Values(CountCase{"++", "-", false, 1},   // nested: the inner resume delivers nothing
                      CountCase{"++", "--", true, 0},   // the outermost resume delivers
                      CountCase{"-+", "-", true, 0},    // a stray resume first changes nothing
                      CountCase{"+", "--", true, 0},    // a stray resume after does not go below 0
                      CountCase{"--+", "", false, 1},   // still counted from 0
                      CountCase{"", "+-", false, 0}));  // a suspend empties the queue first

TEST_F(Loadbang, PatcherFreedWhileQueuedGetsNothing)
{
    loadbang_suspend();
    object *a = make_patcher("a");
    object *b = make_patcher("b");
    object *c = make_patcher("c");
    // The queue has to forget b here. If it kept the pointer, the resume below would send loadbang
    // to freed memory.
    object_free(b);
    loadbang_resume();
    EXPECT_EQ(delivered(), (std::vector<std::string>{"loadbang a", "clean a", "loadbang c", "clean c"}));
    object_free(a);
    object_free(c);
}

TEST_F(Loadbang, LoadbangThatFreesAWaitingPatcherDoesNotTouchIt)
{
    loadbang_suspend();
    object *a = make_patcher("a");
    object *b = make_patcher("b");
    object *c = make_patcher("c");
    // The action runs in the middle of the delivery, while b is still waiting behind a. It
    // captures b by reference, so the null checked below proves that it ran.
    patchers_.on_loadbang("a", [&] { object_free(b); b = nullptr; });
    loadbang_resume();
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(delivered(), (std::vector<std::string>{"loadbang a", "clean a", "loadbang c", "clean c"}));
    object_free(a);
    object_free(c);
}

TEST_F(Loadbang, LoadbangThatFreesItsOwnPatcherGetsNoClean)
{
    loadbang_suspend();
    object *a = make_patcher("a");
    object *b = make_patcher("b");
    // After this action there is no patcher left to take a "clean", so the delivery must notice
    // the free and go on to b. Expecting three lines instead of four checks that.
    patchers_.on_loadbang("a", [&] { object_free(a); a = nullptr; });
    loadbang_resume();
    EXPECT_EQ(delivered(), (std::vector<std::string>{"loadbang a", "loadbang b", "clean b"}));
    object_free(b);
}

TEST_F(Loadbang, ClearingTheQueueDuringADeliveryDoesNothing)
{
    loadbang_suspend();
    object *a = make_patcher("a");
    object *b = make_patcher("b");
    // The action takes the place of a's own loadbang while b has not been reached yet. That b
    // still gets both messages shows that the delivery under way does not lose its remaining
    // patchers.
    patchers_.on_loadbang("a", [] { loadbang_clearqueue(); });
    loadbang_resume();
    EXPECT_EQ(delivered(), (std::vector<std::string>{"loadbang a", "clean a", "loadbang b", "clean b"}));
    object_free(a);
    object_free(b);
}

TEST_F(Loadbang, ResumeDuringALoadDeliversNothingAndTheLoadEmptiesTheQueue)
{
    loadbang_suspend();
    object *queued = make_patcher("queued");
    // The answer 1 marks this as the outermost load. From here to the postload, the resume may
    // bring the suspension count to 0 without starting a delivery.
    const long outermost = lowload_preload(0);
    ASSERT_EQ(outermost, 1);
    loadbang_resume();
    EXPECT_TRUE(delivered().empty());
    object *loaded = make_patcher("loaded");
    // Ending the outermost load sends loadbang to the loaded patcher itself. No "clean" line
    // follows, unlike in a delivery from the queue, and "queued" gets nothing.
    lowload_postload(loaded, 0);
    EXPECT_EQ(delivered(), std::vector<std::string>{"loadbang loaded"});
    // The queue was emptied: a later delivery finds nothing.
    patchers_.clear_log();
    // Asks for a delivery directly, without a suspend before it, since a suspend would empty the
    // queue itself and hide what is tested.
    loadbang_dequeue();
    EXPECT_TRUE(delivered().empty());
    object_free(queued);
    object_free(loaded);
}

// Receives what a loadbang object sends.
struct Receiver {
    // Must stay the first member, because the object pointer from object_alloc is cast to Receiver
    // and back.
    object ob;
    long bangs;
};
kivclass *s_receiver = nullptr;

void receiver_bang(Receiver *x)
{
    x->bangs++;
}

Receiver *new_receiver()
{
    // The class is made on the first call and kept in a static, so the later parameter cases reuse
    // it instead of registering the same name again.
    if (!s_receiver) {
        s_receiver = class_new("loadbangtest_receiver", nullptr, nullptr, sizeof(Receiver), nullptr, 0);
        class_addmethod(s_receiver, kiv::as_method(receiver_bang),
                        "bang", 0);
        class_register(gensym("nobox"), s_receiver);
    }
    auto *r = reinterpret_cast<Receiver *>(object_alloc(s_receiver));
    r->bangs = 0;
    return r;
}

struct KeysCase {
    // Values the two hooks answer, followed by the bangs expected after a "loadbang" message.
    long commandshift;
    long noloadbangdisable;
    long bangs;
};

class LoadbangObject : public ::testing::TestWithParam<KeysCase> {
protected:
    void SetUp() override
    {
        // The hook table is global, so the entries replaced by a case are put back in TearDown,
        // even when an ASSERT ends the test early.
        saved_keys_ = g_kiv_hooks.modifiers_commandshift;
        saved_setting_ = g_kiv_hooks.noloadbangdisable_get;
    }
    void TearDown() override
    {
        g_kiv_hooks.modifiers_commandshift = saved_keys_;
        g_kiv_hooks.noloadbangdisable_get = saved_setting_;
    }
    decltype(g_kiv_hooks.modifiers_commandshift) saved_keys_;
    decltype(g_kiv_hooks.noloadbangdisable_get) saved_setting_;
};

// The hook lambdas capture nothing and read the current case from these two statics.
long s_keys = 0;
long s_setting = 0;

TEST_P(LoadbangObject, HoldingCommandAndShiftKeepsItQuiet)
{
    s_keys = GetParam().commandshift;
    s_setting = GetParam().noloadbangdisable;
    g_kiv_hooks.modifiers_commandshift = [] { return s_keys; };
    g_kiv_hooks.noloadbangdisable_get = [] { return s_setting; };
    loadbang_initclass();
    auto *lb = static_cast<object *>(object_new_typed(gensym("box"), gensym("loadbang"), 0, nullptr));
    ASSERT_NE(lb, nullptr);
    Receiver *r = new_receiver();
    outlet_add(outlet_nth(lb, 0), &r->ob);
    object_method(lb, gensym("loadbang"));
    EXPECT_EQ(r->bangs, GetParam().bangs);
    // "bang" always bangs.
    object_method(lb, gensym("bang"));
    // The count carries on from the "loadbang" message: with the keys held and the setting at 0 it
    // goes from 0 to 1, in the other cases from 1 to 2.
    EXPECT_EQ(r->bangs, GetParam().bangs + 1);
    object_free(lb);
    object_free(&r->ob);
}

// Only the second case is quiet: keys held and the setting at 0. In the third the setting is 1, so
// the held keys no longer stop the bang.
INSTANTIATE_TEST_SUITE_P(Keys, LoadbangObject,
                         ::testing::Values(KeysCase{0, 0, 1}, KeysCase{1, 0, 0}, KeysCase{1, 1, 1},
                                           KeysCase{0, 1, 1}));

TEST(LoadbangAssist, DescribesTheFirstInletAndOutlet)
{
    loadbang_initclass();
    auto *lb = static_cast<object *>(object_new_typed(gensym("box"), gensym("loadbang"), 0, nullptr));
    ASSERT_NE(lb, nullptr);
    char text[512] = "";
    // The 2 selects the outlet side and the null pointer stands for index 0. The leading space
    // belongs to the expected text.
    object_method(lb, gensym("assist"), nullptr, reinterpret_cast<void *>(2), nullptr, text);
    EXPECT_STREQ(text, " Outputs bang When Patcher Window is Loaded");
    char other[512] = "";
    // Index 1 on side 1 is past the first inlet, and the buffer must still read as empty
    // afterwards.
    object_method(lb, gensym("assist"), nullptr, reinterpret_cast<void *>(1), reinterpret_cast<void *>(1),
                  other);
    EXPECT_STREQ(other, "");
    object_free(lb);
}

} // namespace
