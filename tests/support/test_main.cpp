// Every test program starts the kernel on its main thread, as the
// application does, before any test runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "kernel/qelem.h"
#include "kernel/sched.h"
#include "support/kernel_fixture.h"
#include "kernel/hooks.h"
#include "support/fonts.h"

namespace {

// Bound on the passes that empty the main thread's queue: each pass serves
// a handful of elements, and nothing a test leaves behind comes near this.
constexpr int kDrainPasses = 1000;

// The whole program runs as one process: every test starts from the hooks
// start-up installed, whatever the test before it put in their place, and
// with the main thread's queue empty (registering classes and freeing
// objects queue work of their own, and a pass serves only a few elements,
// so a test that counts on one pass would see what an earlier test left).
class HookRestorer : public ::testing::EmptyTestEventListener {
public:
    explicit HookRestorer(const kiv_hooks &startup) : startup_(startup) {}
    void OnTestStart(const ::testing::TestInfo &) override
    {
        for (int i = 0; i < kDrainPasses && queued() > 0; i++)
            sched_dequeue();
    }
    // Only the entries a test changed are written back: a thread the test
    // left running (the file watcher arming a clock, say) may be reading the
    // others, and a whole-table copy would race with those reads.
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        auto *live = reinterpret_cast<unsigned char *>(&g_kiv_hooks);
        const auto *saved = reinterpret_cast<const unsigned char *>(&startup_);
        constexpr size_t kWord = sizeof(void *);
        for (size_t at = 0; at < sizeof(kiv_hooks); at += kWord) {
            size_t n = std::min(kWord, sizeof(kiv_hooks) - at);
            if (std::memcmp(live + at, saved + at, n) != 0)
                std::memcpy(live + at, saved + at, n);
        }
    }

private:
    static long queued()
    {
        qelem_critical_enter();
        long left = qelem_queue_count_nolock(1);
        qelem_critical_exit();
        return left;
    }
    kiv_hooks startup_;
};

// The windowing library's singletons that measuring and drawing make (the
// font list and typeface cache among them) are freed once the program's
// tests are over, before JUCE's leak checks run at exit.
class WindowingLibraryEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};

} // namespace

// The sanitizers' settings for every run of a test program, whether CTest,
// ./test or a developer starts it: leaks are failures, and undefined
// behaviour stops the program with the stack that led there.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=1:abort_on_error=0";
}
extern "C" const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
// ThreadSanitizer reports misuse that a test commits on purpose to see it
// refused: an error-checking mutex unlocked by a thread that does not own it.
extern "C" const char *__tsan_default_suppressions()
{
    return "mutex:ErrorCheckingMutexReportsMisuse\n";
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Before anything makes a font: boxes measure their text as they load.
    kivtest::pin_fonts();
    kivtest::start_kernel();
    ::testing::UnitTest::GetInstance()->listeners().Append(new HookRestorer(g_kiv_hooks));
    ::testing::AddGlobalTestEnvironment(new WindowingLibraryEnvironment);
    return RUN_ALL_TESTS();
}
