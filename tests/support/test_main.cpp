// Every test program starts the kernel on its main thread, as the
// application does, before any test runs.
#include <gtest/gtest.h>

#include "support/kernel_fixture.h"

namespace {

// CTest runs each test in a process of its own, but the whole program also
// runs as one process: every test then starts from the hooks start-up
// installed, whatever the test before it put in their place.
class HookRestorer : public ::testing::EmptyTestEventListener {
public:
    explicit HookRestorer(const kiv_hooks &startup) : startup_(startup) {}
    void OnTestEnd(const ::testing::TestInfo &) override { g_kiv_hooks = startup_; }

private:
    kiv_hooks startup_;
};

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    kivtest::start_kernel();
    ::testing::UnitTest::GetInstance()->listeners().Append(new HookRestorer(g_kiv_hooks));
    return RUN_ALL_TESTS();
}
