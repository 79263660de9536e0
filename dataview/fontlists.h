/*
 * The recent and favourite font lists that font menus read and add to:
 * the font panel's own (controls/fontpanel.h), kept in the preferences
 * folder between runs. Main thread only.
 */
#ifndef KIV_DATAVIEW_FONTLISTS_H
#define KIV_DATAVIEW_FONTLISTS_H

#include "controls/fontpanel.h"

#endif
