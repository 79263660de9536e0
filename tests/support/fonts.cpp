/*
 * Sets two environment variables, replacing earlier values, so that font lookup in this process
 * uses fixed folders.
 */
#include "support/fonts.h"

#include <cstdlib>

namespace kivtest {

void pin_fonts()
{
    setenv("FONTCONFIG_FILE", KIV_TEST_SUPPORT_DIR "/fonts/fonts.conf", 1);
    setenv("JUCE_FONT_PATH",
           "/usr/share/fonts/truetype/dejavu;/usr/share/fonts/truetype/liberation2;"
           "/usr/share/fonts/truetype/lato",
           1);
}

} // namespace kivtest
