// The engine replaces its functions while the null ALSA device plays: the
// audio thread reads them as the main thread writes them. Run under
// ThreadSanitizer too (a ...ThreadTest suite).
#include "audiodevice_support.h"

namespace {

using namespace audiotest;

constexpr int kReplacements = 40;

TEST(AudioWrapperThreadTest, FunctionsReplacedWhilePlayingTakeEffectAtTheNextBlock)
{
    Engine::clear();
    t_jaudiowrapper *x = make_wrapper("ALSA");
    ASSERT_NE(x, nullptr);
    Blocks &first = Engine::first_blocks();
    Blocks &second = Engine::second_blocks();
    set_io(x, Engine::first());
    set_hardware(x, Engine::first_hardware());
    send(x, "start");
    ASSERT_TRUE(wait_until([&] { return first.calls >= 1; }));

    // Each replacement is in force once the function installed is called
    // again; the device plays on all the while.
    for (int r = 0; r < kReplacements; r++) {
        const bool to_second = r % 2 == 0;
        Blocks &now = to_second ? second : first;
        const long seen = now.calls;
        set_io(x, to_second ? Engine::second() : Engine::first());
        set_hardware(x, to_second ? Engine::second_hardware() : Engine::first_hardware());
        ASSERT_TRUE(wait_until([&] { return now.calls > seen; })) << "replacement " << r;
        ASSERT_TRUE(device_playing(x));
    }
    // Without a function the blocks go on and reach nobody.
    set_io(x, nullptr);
    const long first_calls = first.calls, second_calls = second.calls;
    send(x, "stop");
    EXPECT_LE(first.calls - first_calls + second.calls - second_calls, 1);
    free_wrapper(x);

    for (Blocks *b : {&first, &second}) {
        EXPECT_EQ(b->wrong_owner, 0);
        EXPECT_GT(b->frames, 0);
        EXPECT_TRUE(b->outputs_written);
    }
}

} // namespace
