// Key codes, characters and modifier bits between JUCE and the kernel.
#include "window/keycodes.h"

#include "app/x11keys.h"
#include "view/keyrule.h"

#include <array>

namespace {

// JUCE's key constants are not constant expressions on Linux: the table is
// filled once, in the order of the negative codes from -2 down.
const std::array<int, 53> &special_keys()
{
    using K = juce::KeyPress;
    // The position is the code: index 0 is -2, index 1 is -3, up to index 52, which is -54.
    // Inserting or moving an entry changes the code of every key after it, so new keys belong at
    // the end.
    static const std::array<int, 53> keys = {
        K::spaceKey, K::escapeKey, K::returnKey, K::tabKey, K::deleteKey, K::backspaceKey,
        K::insertKey, K::upKey, K::downKey, K::leftKey, K::rightKey, K::pageUpKey,
        K::pageDownKey, K::homeKey, K::endKey, K::F1Key, K::F2Key, K::F3Key, K::F4Key,
        K::F5Key, K::F6Key, K::F7Key, K::F8Key, K::F9Key, K::F10Key, K::F11Key, K::F12Key,
        K::F13Key, K::F14Key, K::F15Key, K::F16Key, K::numberPad0, K::numberPad1,
        K::numberPad2, K::numberPad3, K::numberPad4, K::numberPad5, K::numberPad6,
        K::numberPad7, K::numberPad8, K::numberPad9, K::numberPadAdd, K::numberPadSubtract,
        K::numberPadMultiply, K::numberPadDivide, K::numberPadSeparator,
        K::numberPadDecimalPoint, K::numberPadEquals, K::numberPadDelete, K::playKey,
        K::stopKey, K::fastForwardKey, K::rewindKey};
    return keys;
}

// The code of the first table entry. -1 is left out of the range and passes through both
// conversions unchanged.
constexpr long kFirstSpecial = -2;

} // namespace

// The key rule translates the flags; any nonzero autorepeat counts as true.
t_keymodifiers kiv_modifiers_from_juce_modifier_keys(juce::ModifierKeys mods, long autorepeat)
{
    t_keymodifiers bits = kiv::view::keymodifiers(mods, autorepeat != 0);
    if (x11keys_keybits() & KIV_MOD_ALPHALOCK)
        bits |= KIV_KEYMOD_CAPSLOCK;
    return bits;
}

// Not an exact inverse of the function above: a pop-up click and a right click both become the
// right button, and can't be told apart afterwards.
juce::ModifierKeys juce_modifiers_from_kiv_modifiers(t_keymodifiers mods)
{
    using M = juce::ModifierKeys;
    int flags = 0;
    if (mods & KIV_KEYMOD_COMMAND)
        flags |= M::commandModifier;
    if (mods & KIV_KEYMOD_SHIFT)
        flags |= M::shiftModifier;
    if (mods & KIV_KEYMOD_OPTION)
        flags |= M::altModifier;
    if (mods & KIV_KEYMOD_LEFTBUTTON)
        flags |= M::leftButtonModifier;
    if (mods & (KIV_KEYMOD_RIGHTBUTTON | KIV_KEYMOD_POPUP))
        flags |= M::rightButtonModifier;
    if (mods & KIV_KEYMOD_MIDDLEBUTTON)
        flags |= M::middleButtonModifier;
    return M(flags);
}

// Letters are settled before the table is searched: 'A' is 65 and gives 97. The space key is in
// the table, so it gives -2 and not its character code.
t_keycode kiv_keycode_from_juce_keycode(int code)
{
    if (code >= 'A' && code <= 'Z')
        return code + 32;
    if (code >= 'a' && code <= 'z')
        return code;
    const auto &keys = special_keys();
    for (size_t i = 0; i < keys.size(); i++)
        if (keys[i] == code)
            return kFirstSpecial - long(i);
    return code;
}

// The range test keeps the index inside the table: -4 gives index 2, the return key, while -55 is
// returned as it is.
int juce_keycode_from_kiv_keycode(t_keycode code)
{
    const auto &keys = special_keys();
    if (code <= kFirstSpecial && code > kFirstSpecial - long(keys.size()))
        return keys[size_t(kFirstSpecial - code)];
    return int(code);
}

// The special keys are tested first, so that the key rule never decides their character.
long kiv_character_from_juce_keypress(const juce::KeyPress &key)
{
    using K = juce::KeyPress;
    const int code = key.getKeyCode();
    const struct {
        int key;
        long character;
    } specials[] = {{K::leftKey, 28},     {K::rightKey, 29},   {K::upKey, 30},
                    {K::downKey, 31},     {K::pageUpKey, 11},  {K::pageDownKey, 12},
                    {K::homeKey, 1},      {K::endKey, 4},      {K::deleteKey, 127}};
    for (const auto &s : specials)
        if (s.key == code)
            return s.character;
    // Relies on JUCE's F1 to F12 codes being consecutive. F13 and above go on to the key rule.
    if (code >= K::F1Key && code <= K::F12Key)
        return 16;
    return long(kiv::view::keycharacter(key));
}

juce::juce_wchar juce_textcharacter_from_kiv_character(long character)
{
    switch (character) {
    // This list has to match the characters given out by kiv_character_from_juce_keypress; a new
    // special one must be added in both places, or it would be inserted as text.
    case 1: case 4: case 11: case 12: case 16: case 28: case 29: case 30: case 31: case 127:
        return 0;
    default:
        return juce::juce_wchar(character);
    }
}
