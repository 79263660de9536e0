// Key codes, characters and modifier bits between JUCE and the kernel, by
// the Linux key rule: Ctrl is Command, Alt is Option, a right click is the
// pop-up click, and no event carries Control.
#include <gtest/gtest.h>

#include "window/keycodes.h"

#include "app/x11keys.h"

namespace {

using K = juce::KeyPress;
using M = juce::ModifierKeys;

// Caps lock is read from the X server: off in these tables.
bool capslock_on()
{
    // Masking with the caps lock bit means that other bits in the returned word cannot make the
    // tests skip their checks.
    return (x11keys_keybits() & KIV_MOD_ALPHALOCK) != 0;
}

// The kernel codes run without a gap from -2 to -54. For the F keys and the number pad digits the
// table checks mainly the ends of a run: F1 at -17 and F12 at -28 are eleven apart on both sides,
// so a key missing or doubled in between would shift the later codes.
TEST(KeyCodeTest, EveryJuceSpecialKeyHasItsNegativeCodeBothWays)
{
    struct Case {
        int juce;
        t_keycode kiv;
    } cases[] = {{K::spaceKey, -2},         {K::escapeKey, -3},       {K::returnKey, -4},
                 {K::tabKey, -5},           {K::deleteKey, -6},       {K::backspaceKey, -7},
                 {K::insertKey, -8},        {K::upKey, -9},           {K::downKey, -10},
                 {K::leftKey, -11},         {K::rightKey, -12},       {K::pageUpKey, -13},
                 {K::pageDownKey, -14},     {K::homeKey, -15},        {K::endKey, -16},
                 {K::F1Key, -17},           {K::F12Key, -28},         {K::F13Key, -29},
                 {K::F16Key, -32},          {K::numberPad0, -33},     {K::numberPad9, -42},
                 {K::numberPadAdd, -43},    {K::numberPadSubtract, -44},
                 {K::numberPadMultiply, -45}, {K::numberPadDivide, -46},
                 {K::numberPadSeparator, -47}, {K::numberPadDecimalPoint, -48},
                 {K::numberPadEquals, -49}, {K::numberPadDelete, -50}, {K::playKey, -51},
                 {K::stopKey, -52},         {K::fastForwardKey, -53}, {K::rewindKey, -54}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kiv);
        // Each direction is compared with the literal code in the table instead of with the
        // other's result, since a plain round trip would still pass if both conversions shared the
        // same wrong number.
        EXPECT_EQ(kiv_keycode_from_juce_keycode(c.juce), c.kiv);
        EXPECT_EQ(juce_keycode_from_kiv_keycode(c.kiv), c.juce);
    }
    // Keys beyond the table stay what they are.
    EXPECT_EQ(kiv_keycode_from_juce_keycode(K::F17Key), K::F17Key);
}

// Folding makes the pair of conversions lossy for capitals: 'A' (65) becomes 'a' (97) on the way
// to the kernel and stays 97 on the way back. Code that compares key codes after a round trip must
// expect the small letter.
TEST(KeyCodeTest, LettersGoToLowerCaseOneWayAndStayTheOther)
{
    EXPECT_EQ(kiv_keycode_from_juce_keycode('A'), 'a');
    EXPECT_EQ(kiv_keycode_from_juce_keycode('Z'), 'z');
    EXPECT_EQ(kiv_keycode_from_juce_keycode('q'), 'q');
    EXPECT_EQ(juce_keycode_from_kiv_keycode('A'), 'A');
    EXPECT_EQ(juce_keycode_from_kiv_keycode('a'), 'a');
    // Other characters, -1 and codes past the table stay unchanged.
    for (long code : {long('1'), long('['), 0L, -1L, -55L, 1000L}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(juce_keycode_from_kiv_keycode(code), code);
        // The space is left out because it is itself a special key, which converts to -2 in the
        // first table. Negative codes are checked only in the direction from the kernel.
        if (code >= 0 && code != ' ') {
            EXPECT_EQ(kiv_keycode_from_juce_keycode(int(code)), code);
        }
    }
}

TEST(KeyCodeTest, CharactersOfKeyPresses)
{
    // Rows built from a key code alone carry text character 0, so their expected character has to
    // come from the key code. The F13 row shows the fallback: a key without a special character
    // yields its own text character, here 0.
    struct Case {
        const char *label;
        K key;
        long character;
    } cases[] = {
        {"a", K('a', M(), 'a'), 'a'},
        {"shift A", K('A', M(M::shiftModifier), 'A'), 'A'},
        // X gives Ctrl+A as character 1 with key code 'a': Ctrl is Command,
        // so the character is the letter, not a control character.
        {"ctrl A", K('a', M(M::ctrlModifier), 1), 'a'},
        {"ctrl alt A", K('a', M(M::ctrlModifier | M::altModifier), 1), 'a'},
        {"ctrl [", K('[', M(M::ctrlModifier), 27), '['},
        {"alt e", K('e', M(M::altModifier), 0xe9), 0xe9},
        {"left", K(K::leftKey), 28},
        {"right", K(K::rightKey), 29},
        {"up", K(K::upKey), 30},
        {"down", K(K::downKey), 31},
        {"page up", K(K::pageUpKey), 11},
        {"page down", K(K::pageDownKey), 12},
        {"home", K(K::homeKey), 1},
        {"end", K(K::endKey), 4},
        {"forward delete", K(K::deleteKey), 127},
        {"F1", K(K::F1Key), 16},
        {"F12", K(K::F12Key), 16},
        {"F13 has no special character", K(K::F13Key, M(), 0), 0},
        {"return", K(K::returnKey, M(), '\r'), '\r'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(kiv_character_from_juce_keypress(c.key), c.character);
    }
}

// The first list holds exactly the characters that the table above gives for arrows, paging, home,
// end, forward delete and F keys. They stand for keys, so they become 0 and cannot be inserted as
// text.
TEST(KeyCodeTest, SpecialCharactersHaveNoTextCharacter)
{
    for (long c : {1L, 4L, 11L, 12L, 16L, 28L, 29L, 30L, 31L, 127L})
        EXPECT_EQ(juce_textcharacter_from_kiv_character(c), 0) << c;
    // 2, 13 and 27 lie below 32 yet pass through, so the conversion must test for the particular
    // key characters and not cut off all control characters.
    for (long c : {long('a'), 2L, 13L, 27L, 32L, 0xe9L})
        EXPECT_EQ(juce_textcharacter_from_kiv_character(c), juce::juce_wchar(c)) << c;
}

TEST(KeyModifierTest, JuceFlagsToKernelBits)
{
    // The rows compare the whole modifier word for equality, so a caps lock bit added from the
    // keyboard's state would make them fail.
    if (capslock_on())
        GTEST_SKIP() << "caps lock is on on this display";
    struct Case {
        const char *label;
        int flags;
        long autorepeat;
        t_keymodifiers bits;
    } cases[] = {
        {"none", 0, 0, 0},
        {"ctrl is command, never control", M::ctrlModifier, 0, KIV_KEYMOD_COMMAND},
        {"shift", M::shiftModifier, 0, KIV_KEYMOD_SHIFT},
        {"alt is option", M::altModifier, 0, KIV_KEYMOD_OPTION},
        {"left button", M::leftButtonModifier, 0, KIV_KEYMOD_LEFTBUTTON},
        {"right button is the pop-up click", M::rightButtonModifier, 0,
         KIV_KEYMOD_RIGHTBUTTON | KIV_KEYMOD_POPUP},
        {"middle button", M::middleButtonModifier, 0, KIV_KEYMOD_MIDDLEBUTTON},
        {"ctrl click is no pop-up click", M::ctrlModifier | M::leftButtonModifier, 0,
         KIV_KEYMOD_COMMAND | KIV_KEYMOD_LEFTBUTTON},
        {"auto-repeat", M::shiftModifier, 1, KIV_KEYMOD_SHIFT | KIV_KEYMOD_AUTOREPEAT},
        {"any non-zero auto-repeat", 0, -7, KIV_KEYMOD_AUTOREPEAT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The auto-repeat argument counts only as zero or non-zero: 1 and -7 both add the same
        // single bit.
        const t_keymodifiers bits = kiv_modifiers_from_juce_modifier_keys(M(c.flags), c.autorepeat);
        EXPECT_EQ(bits, c.bits);
        // This holds for every row separately from the expected bits, so it still fails if someone
        // writes Control into the table.
        EXPECT_EQ(bits & KIV_KEYMOD_CONTROL, 0);
    }
}

// This direction loses information: Control, caps lock and auto-repeat give no flag, and the right
// button and the pop-up click share one.
TEST(KeyModifierTest, KernelBitsToJuceFlags)
{
    struct Case {
        const char *label;
        t_keymodifiers bits;
        int flags;
    } cases[] = {
        {"command is ctrl", KIV_KEYMOD_COMMAND, M::ctrlModifier},
        {"shift", KIV_KEYMOD_SHIFT, M::shiftModifier},
        {"control reads as nothing", KIV_KEYMOD_CONTROL, 0},
        {"option is alt", KIV_KEYMOD_OPTION, M::altModifier},
        {"left", KIV_KEYMOD_LEFTBUTTON, M::leftButtonModifier},
        {"right", KIV_KEYMOD_RIGHTBUTTON, M::rightButtonModifier},
        {"middle", KIV_KEYMOD_MIDDLEBUTTON, M::middleButtonModifier},
        {"pop-up click is the right button alone", KIV_KEYMOD_POPUP, M::rightButtonModifier},
        {"caps lock is not converted", KIV_KEYMOD_CAPSLOCK, 0},
        {"auto-repeat is not converted", KIV_KEYMOD_AUTOREPEAT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(juce_modifiers_from_kiv_modifiers(c.bits).getRawFlags(), c.flags);
    }
    // The pop-up click comes back as a pop-up click, and a command click
    // as a command click: the round trip keeps what an event can carry.
    if (!capslock_on()) {
        // 128 becomes the right button flag, which converts forward to two bits, so the result
        // holds more than went in.
        EXPECT_EQ(kiv_modifiers_from_juce_modifier_keys(juce_modifiers_from_kiv_modifiers(128), 0),
                  KIV_KEYMOD_RIGHTBUTTON | KIV_KEYMOD_POPUP);
        // 17 returns unchanged because the command and left button bits each have a JUCE flag of
        // their own.
        EXPECT_EQ(kiv_modifiers_from_juce_modifier_keys(juce_modifiers_from_kiv_modifiers(17), 0),
                  17);
    }
}

} // namespace
