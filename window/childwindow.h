// Child windows: a pop-up's desktop window tied to the window it belongs
// to, so that the window manager keeps it above its owner (the X property
// WM_TRANSIENT_FOR). C++ only. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// When both components are on the desktop: the child's window is marked
// transient for the parent's.
void AssociateWithParent(juce::Component *child, juce::Component *parent);

// When the component's window is transient for another: the mark goes.
void DisassociateFromParent(juce::Component *child);

// When the component's window is transient for one of Kiv's windows: that
// window is brought to the front and given the keyboard.
void MakeParentKeyWindow(juce::Component *child);

// The X window the component's window is transient for, or 0.
unsigned long ParentWindowOf(juce::Component *child);
