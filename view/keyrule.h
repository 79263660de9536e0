// The key and modifier rule of Kiv's windows on Linux, which every
// component that passes a mouse or key event to an object follows.
//
// - Command is JUCE's commandModifier, which is Ctrl on Linux; Option is
//   Alt; Shift is Shift. Control (the Super key, as app/x11keys.h reads it)
//   never comes from an event: JUCE's events do not carry Super.
// - A popup click is ModifierKeys::isPopupMenu(): the right button only.
// - Key literals are JUCE KeyPress constants (KeyPress::returnKey...).
// - With Ctrl held a letter arrives as a control character (Ctrl+Z: key
//   code 'z', character 26): the character is then the key code.
// - A key press repeats when its key is already in the keys-down list and
//   still down (KeysDown).
// - The extra key code is 0.
//
// A C++ header of the view layer. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace kiv::view {

// The kernel's modifier bits of mouse and key events.
enum : long {
    kModCommand = 1,
    kModShift = 2,
    kModControl = 4,
    kModOption = 8,
    kModLeftButton = 16,
    kModRightButton = 32,
    kModMiddleButton = 64,
    kModPopupClick = 128,
    kModCapsLock = 256,
    kModAutoRepeat = 512
};

// The extra key code of a key press.
constexpr long kExtraKeyCode = 0;

// The kernel modifier bits of JUCE's modifier keys; kModAutoRepeat when
// autorepeat is set. Caps Lock is not among JUCE's flags: kModCapsLock is
// never set here.
long keymodifiers(juce::ModifierKeys mods, bool autorepeat = false);

// The character of a key press: its text character, or its key code when
// that is below 32 with Ctrl held.
juce::juce_wchar keycharacter(const juce::KeyPress &key);

// The keys held, for telling a repeat from a new press: press() answers
// whether the key press repeats and notes its key; keyStateChanged()
// forgets the keys no longer down (call it from the component's own).
class KeysDown {
public:
    // isDown: whether a key code is down now (JUCE's own query by default).
    explicit KeysDown(std::function<bool(int)> isDown = juce::KeyPress::isKeyCurrentlyDown);
    bool press(const juce::KeyPress &key);
    void keyStateChanged();

private:
    std::function<bool(int)> isDown_;
    std::vector<int> down_;
};

} // namespace kiv::view
