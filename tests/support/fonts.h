// Pinned fonts for test programs that measure or draw text.
#pragma once

namespace kivtest {

// Points fontconfig (FONTCONFIG_FILE) at the configuration kept in
// tests/support/fonts and JUCE (JUCE_FONT_PATH) at the same folders: the
// faces of fonts-dejavu-core, fonts-liberation2 and fonts-lato. Call at
// the start of main, before anything makes a font.
void pin_fonts();

} // namespace kivtest
