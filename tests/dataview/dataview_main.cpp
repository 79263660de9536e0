// The data views' test program: the windowed harness's main, for the
// pointer tests of the sectioned table; the other tests run headless in it.
#include "support/gui_harness.h"

int main(int argc, char **argv)
{
    return guitest::run_windowed_tests(argc, argv);
}
