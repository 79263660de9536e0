// The view layer's test program: the windowed harness's main (start-up
// table without the application-only rows, JUCE's GUI layer started as a
// test program starts it, since the view layer never starts it itself).
#include "support/gui_harness.h"
#include "view/postcircularmenu.h"

int main(int argc, char **argv)
{
    // A press on an inlet or on a box's round button opens a menu in a
    // modal loop of its own: in this program it answers "nothing chosen"
    // at once unless a test asks for the real one.
    kiv::view::PostCircularMenu::setPopupForTesting(
        [](t_jpopupmenu *, const _jrect &, void *) { return 0; });
    return guitest::run_windowed_tests(argc, argv);
}
