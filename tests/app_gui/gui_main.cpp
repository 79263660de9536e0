// The windowed application services' test program: the windowed harness's
// main (the start-up table without the application-only rows, in a
// sandboxed home, with JUCE's message loop; the shutdown table at the end
// closes the panels).
#include "support/gui_harness.h"

int main(int argc, char **argv)
{
    return guitest::run_windowed_tests(argc, argv);
}
