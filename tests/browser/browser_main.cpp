// The browser's test program: the windowed harness's main, for the one
// case that types into a real object box; every other test is headless
// and runs without a display.
#include "support/gui_harness.h"

int main(int argc, char **argv)
{
    return guitest::run_windowed_tests(argc, argv);
}
