// Every test program starts the kernel on its main thread, as the
// application does, before any test runs.
#include <gtest/gtest.h>

#include "support/kernel_fixture.h"

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    kivtest::start_kernel();
    return RUN_ALL_TESTS();
}
