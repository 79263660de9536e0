// The view layer's test program: the windowed harness's main (start-up
// table without the application-only rows, JUCE's GUI layer started as a
// test program starts it, since the view layer never starts it itself).
#include "support/gui_harness.h"

int main(int argc, char **argv)
{
    return guitest::run_windowed_tests(argc, argv);
}
