// The key and modifier rule of Kiv's windows on Linux.
#include "view/keyrule.h"

#include <algorithm>

namespace kiv::view {

long keymodifiers(juce::ModifierKeys mods, bool autorepeat)
{
    long bits = 0;
    if (mods.isCommandDown())
        bits |= kModCommand;
    if (mods.isShiftDown())
        bits |= kModShift;
    if (mods.isAltDown())
        bits |= kModOption;
    if (mods.isLeftButtonDown())
        bits |= kModLeftButton;
    if (mods.isRightButtonDown())
        bits |= kModRightButton;
    if (mods.isMiddleButtonDown())
        bits |= kModMiddleButton;
    if (mods.isPopupMenu())
        bits |= kModPopupClick;
    if (autorepeat)
        bits |= kModAutoRepeat;
    return bits;
}

juce::juce_wchar keycharacter(const juce::KeyPress &key)
{
    juce::juce_wchar c = key.getTextCharacter();
    // Ctrl+Z comes as character 26 with key code 'z', so the code is returned. A key whose own
    // code is below 32 keeps its text character.
    if (c < 32 && key.getModifiers().isCtrlDown() && key.getKeyCode() >= 32)
        return juce::juce_wchar(key.getKeyCode());
    return c;
}

KeysDown::KeysDown(std::function<bool(int)> isDown) : isDown_(std::move(isDown)) {}

bool KeysDown::press(const juce::KeyPress &key)
{
    const int code = key.getKeyCode();
    const bool held = std::find(down_.begin(), down_.end(), code) != down_.end();
    // A listed key that is no longer down had its release missed, so this press counts as new, and
    // the key is not listed a second time.
    if (held && isDown_(code))
        return true;
    if (!held)
        down_.push_back(code);
    return false;
}

void KeysDown::keyStateChanged()
{
    // Until a released key leaves the list, press() has to ask isDown_ again to tell a new press
    // from a repeat.
    std::erase_if(down_, [this](int code) { return !isDown_(code); });
}

} // namespace kiv::view
