// The documentation's test program: the windowed harness's main, since the
// hypertext view and the markup box live in JUCE components and patcher
// views (without a display the windowed tests skip).
#include "support/gui_harness.h"

int main(int argc, char **argv)
{
    return guitest::run_windowed_tests(argc, argv);
}
