/*
 * The font panel and the colour panel: small JUCE windows that report what
 * the user picks. The font panel writes its choice to the application
 * object's attributes "fontpanelfontname", "fontpanelfontsize" and
 * "fontpanelfontcolor", which the controls' font panel object watches; the
 * colour panel, Kiv's own colour selector with the shared swatches, sends
 * its receiver "colorchanged", "panelclosing", and "colormouseup" when the
 * mouse is let go inside it.
 *
 * Main thread only. Without a display the panels are never shown, but the
 * selection and the colour are still kept.
 */
#ifndef KIV_APP_PANELS_H
#define KIV_APP_PANELS_H

#include "box/jbox.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif


/* Once only: makes the font panel's state. */
void cocoa_utils_fontpanel_init(void);
/* Shows the font panel in front (flag non-zero) or hides it. */
void cocoa_utils_fontpanel_show(long flag);
/* 1 while the font panel is shown, else 0. */
long cocoa_utils_fontpanel_isvisible(void);
/* Selects the font: a name Kiv's font resolver finds no font for is
 * replaced by the preferences' default font name when it finds that one,
 * else by the default sans family. The colour, the size and the fixed-width-only flag are
 * kept with it; multiple (1 names, 2 faces, 4 sizes differ among the
 * targets) shows what differs empty until the user picks it. */
void cocoa_utils_fontpanel_setselection(const char *name, _jrgba color, long fixedonly,
                                        long multiple, double size);

/* Once only: makes the colour panel's target; then (every call) the object
 * receives "colorchanged" (a pointer to four doubles: red, green, blue,
 * alpha), "panelclosing" and "colormouseup" (no argument). The receiver
 * must outlive its use; null stops the reports. */
void cocoa_utils_colorpanel_init(object *receiver);
/* Before the first init nothing. Sets the colour without reporting it,
 * shows the alpha slider when alpha is set and brings the always-on-top
 * panel to the front. */
void cocoa_utils_colorpanel_show(_jrgba color, long alpha);
/* Before init, or while a change is being reported, nothing; otherwise
 * sets the panel's colour without reporting it back. */
void cocoa_utils_colorpanel_setcolor(_jrgba color);

#ifdef __cplusplus
}

#include <string>

namespace kiv::controls {
class ColourSelectorWithSwatches;
}

namespace kiv::app {

// The name the font panel selects for a name: the name when Kiv's font
// resolver finds a font by it (a family, a face's full name, an alias
// such as "Arial"), else defaultname when found, else the default sans
// family. A name that is a family ignoring case answers the family's
// spelling; other names are kept as given.
std::string fontpanel_resolve(const std::string &name, const std::string &defaultname);

// A choice made in the font panel (as its controls report it): an empty
// family, a size of 0 or less and a null colour mean "not picked". A
// family is refused when fixed-width only is set and it is not monospaced
// (the panel then shows the kept font again); else what was picked becomes
// the selection. The application object's font attributes are set from
// the selection: the name unless the targets' names differ and no family
// was picked, the size when picked, the colour when picked.
void fontpanel_choose(const std::string &family, double size, const double *color);

// A face picked in the font panel (0 plain, 1 bold, 2 italic, 3 bold
// italic): the application object's "fontpanelfontface".
void fontpanel_chooseface(long face);

// The selected family ("" before any selection).
std::string fontpanel_selection();

// The face shown with the next selection: 0 plain, 1 bold, 2 italic, 3
// bold italic.
void fontpanel_setface(long face);

// The colour panel's current colour (red, green, blue, alpha).
void colorpanel_getcolor(double out[4]);
// As if the user picked the colour in the panel: reported to the receiver
// unless a change is being reported. Tests use it.
void colorpanel_userpick(const double rgba[4]);
// The selector the colour panel window shows, or null while there is none.
kiv::controls::ColourSelectorWithSwatches *colorpanel_selector();
// Closes the colour panel as its close button does.
void colorpanel_close();
// 1 while the colour panel is shown.
bool colorpanel_isvisible();

} // namespace kiv::app
#endif

#endif
