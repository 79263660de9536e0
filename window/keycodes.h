// Conversions between JUCE's modifier flags, key codes and key presses and
// the kernel's modifier bits, key codes and character codes, by the key
// rule of Kiv's windows (view/keyrule.h): Ctrl is Command, Alt is Option,
// a pop-up click is a right click, and no event carries Control (Super).
// C++ only. Main thread, except the pure conversions of codes.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "window/jdesktop.h"

// The kernel bits of JUCE's flags, with caps lock read from the X server
// (JUCE's flags have none) and KIV_KEYMOD_AUTOREPEAT when autorepeat is not
// 0. Ctrl gives command and never control.
t_keymodifiers kiv_modifiers_from_juce_modifier_keys(juce::ModifierKeys mods, long autorepeat);

// JUCE's flags of the kernel bits: command to Ctrl, pop-up click to the
// right button alone; control, caps lock and auto-repeat give nothing.
juce::ModifierKeys juce_modifiers_from_kiv_modifiers(t_keymodifiers mods);

// Upper-case letters to lower case, JUCE's special keys to the negative
// codes; every other code unchanged. Any thread.
t_keycode kiv_keycode_from_juce_keycode(int code);

// The negative codes -54 .. -2 to JUCE's special keys; every other code
// (letters of either case, -1) unchanged. Any thread.
int juce_keycode_from_kiv_keycode(t_keycode code);

// The kernel character of a key press: the special character of arrows,
// paging, home, end, forward delete and F1 .. F12, else the key rule's
// character (with Ctrl held a letter is itself, not a control character).
long kiv_character_from_juce_keypress(const juce::KeyPress &key);

// 0 for the special characters above, else the code. Any thread.
juce::juce_wchar juce_textcharacter_from_kiv_character(long character);
