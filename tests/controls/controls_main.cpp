// The controls' test program: the windowed harness's main, for the tests
// that type into a real editor window; the other tests run headless in it.
#include "support/gui_harness.h"

int main(int argc, char **argv)
{
    return guitest::run_windowed_tests(argc, argv);
}
