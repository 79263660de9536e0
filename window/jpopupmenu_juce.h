// The JUCE side of Kiv's pop-up menus: the handle is JUCE's menu, and the
// look a menu with its own colours or font is drawn with. C++ only.
#pragma once

#include "window/jpopupmenu.h"
#include "window/lookandfeel.h"

#include <memory>

/* The look of a menu with colours or a font of its own. */
class JPopupMenuLookAndFeel : public KivLookAndFeel {
public:
    JPopupMenuLookAndFeel();
    juce::Font getPopupMenuFont() override { return font; }
    juce::Font font;
};

/* The handle is JUCE's pop-up menu itself, with the look it may own. */
struct _jpopupmenu : juce::PopupMenu {
    std::unique_ptr<JPopupMenuLookAndFeel> ownLookAndFeel;
};

juce::PopupMenu *jpopupmenu_getjucemenu(t_jpopupmenu *menu);
juce::PopupMenu jpopupmenu_copyjucemenu(t_jpopupmenu *menu);
/* Gives a JUCE menu of Kiv's (a tab bar's, a toolbar's) a style's look,
 * with headercolor (null: the style's text colour). The caller keeps the
 * look while the menu may show. */
std::unique_ptr<JPopupMenuLookAndFeel> jpopupmenu_setstandardstyle_forjucemenu(juce::PopupMenu &menu, long style,
                                                                               const _jrgba *headercolor,
                                                                               double fontsize);
/* The size the menu's window will have, measured as JUCE measures it. */
juce::Point<int> jpopupmenu_menusize(t_jpopupmenu *menu);
