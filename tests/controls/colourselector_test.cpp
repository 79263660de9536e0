// The colour selector headless: slider text both ways, the display-mode
// buttons, opaque colours without the alpha option, silent changes, and
// the layout at sizes down to nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controls/colourselector.h"
#include "controls/swatches.h"

namespace {

using kiv::controls::ColourSelectorWithSwatches;
using kiv::controls::JColourComponentSlider;
using kiv::controls::JColourSelector;

// Tests the selector and its parts by calling them directly, with hand-made mouse events in place
// of a window. The display mode last chosen and the swatch table are shared by all selectors, so
// the fixture saves or resets them around each test. Changes of colour flow from sliders, hue,
// square or swatches into the selector's current colour, and change messages are counted after
// being delivered by hand. This set of flags turns on the alpha, preview, sliders, colour space
// and buttons; tests take single flags away from it.
constexpr int kAll = JColourSelector::kEditAlpha | JColourSelector::kShowPreview |
                     JColourSelector::kShowSliders | JColourSelector::kShowColourSpace |
                     JColourSelector::kShowButtons;

// Counts the change messages a selector sends.
struct Counter : juce::ChangeListener {
    int changes = 0;
    void changeListenerCallback(juce::ChangeBroadcaster *) override { changes++; }
};

class ColourSelectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Read before a test can choose another mode, as each choice also changes the default for
        // new selectors.
        savedMode_ = JColourSelector::defaultDisplayMode();
        swatches_reset();
    }
    void TearDown() override
    {
        // The remembered mode belongs to the run: put it back for the others.
        JColourSelector probe(0, 4, 7);
        // The default is changed through a selector, so a throwaway one without any options is
        // enough to restore it.
        probe.setDisplayMode(savedMode_);
        swatches_reset();
    }
    int savedMode_ = 2;
};

TEST_F(ColourSelectorTest, SliderTextInEachDisplayMode)
{
    struct Case {
        int mode;
        double value;
        const char *text;
    };
    // Mode 1 shows whole numbers, mode 2 the value divided by 255 with two decimals, mode 3
    // upper-case hex without padding. So 128 gives 0.50 in mode 2, and 16 gives 10 in mode 3.
    const std::vector<Case> cases = {
        {1, 0, "0"},     {1, 10, "10"},   {1, 255, "255"},  {2, 0, "0.00"},
        {2, 255, "1.00"}, {2, 128, "0.50"}, {3, 10, "A"},     {3, 255, "FF"},
        {3, 0, "0"},     {3, 16, "10"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(JColourComponentSlider::textFor(c.value, c.mode), juce::String(c.text))
            << "mode " << c.mode << " value " << c.value;
}

TEST_F(ColourSelectorTest, TypedTextIsReadInTheDisplayModeAndClamped)
{
    struct Case {
        int mode;
        const char *text;
        double value;
    };
    // Text that is no number counts as 0, and digits too many for an integer must still end at 255
    // instead of wrapping. Hex 1FF is 511 and is clamped to 255. In mode 2 the text is multiplied
    // by 255 without rounding, so 0.5 gives 127.5.
    const std::vector<Case> cases = {
        {3, "1FF", 255}, {3, "A", 10},     {3, "a", 10},   {3, "ff", 255}, {3, "-1", 0},
        {1, "300", 255}, {1, "-5", 0},     {1, "42", 42},  {1, "", 0},     {1, "abc", 0},
        {2, "2", 255},   {2, "-1", 0},     {2, "0.5", 127.5}, {2, "nan", 0},
        {1, "99999999999999999999999", 255}, {3, "FFFFFFFFFFFFFFFFFFFFFFFF", 255},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(JColourComponentSlider::valueFor(c.text, c.mode), c.value)
            << "mode " << c.mode << " text '" << c.text << "'";
    // The slider itself reads and writes in its selector's mode.
    JColourSelector s(kAll, 4, 7);
    s.setDisplayMode(JColourSelector::kHex);
    s.setCurrentColour(juce::Colour(10, 0, 0), true);
    EXPECT_EQ(s.getSlider(0)->getTextFromValue(s.getSlider(0)->getValue()), "A");
    EXPECT_DOUBLE_EQ(s.getSlider(0)->getValueFromText("1FF"), 255);
}

TEST_F(ColourSelectorTest, ExactlyOneDisplayButtonStaysOn)
{
    JColourSelector s(kAll, 4, 7);
    // The states of the three mode buttons in the order of their ids, which are also the mode
    // numbers.
    const auto on = [&] {
        std::vector<bool> states;
        for (int id = 1; id <= 3; id++)
            states.push_back(s.getButton(id)->getToggleState());
        return states;
    };
    struct Step {
        int click;
        std::vector<bool> after;
        int mode;
    };
    s.setDisplayMode(2);
    // The three states are set by hand without notification, so the steps start from a known
    // pattern that no click produced.
    s.getButton(1)->setToggleState(false, juce::dontSendNotification);
    s.getButton(3)->setToggleState(false, juce::dontSendNotification);
    s.getButton(2)->setToggleState(true, juce::dontSendNotification);
    const std::vector<Step> steps = {
        {3, {false, false, true}, 3},
        {3, {false, false, true}, 3}, // clicking the chosen one keeps it
        {1, {true, false, false}, 1},
        {2, {false, true, false}, 2},
        {2, {false, true, false}, 2},
    };
    for (const Step &step : steps) {
        // What a click on a toggling button does: flip, then tell.
        auto *b = s.getButton(step.click);
        // For the second step this turns button 3 off, though it is the chosen one; buttonClicked
        // has to switch it on again, or no button would be lit.
        b->setToggleState(!b->getToggleState(), juce::dontSendNotification);
        s.buttonClicked(b);
        EXPECT_EQ(on(), step.after) << "click " << step.click;
        EXPECT_EQ(s.getDisplayMode(), step.mode);
        EXPECT_EQ(JColourSelector::defaultDisplayMode(), step.mode);
    }
    // A new selector starts in the last mode chosen.
    JColourSelector next(kAll, 4, 7);
    // The last step chose mode 2, and this selector was built after it.
    EXPECT_EQ(next.getDisplayMode(), 2);
    EXPECT_TRUE(next.getButton(2)->getToggleState());
}

TEST_F(ColourSelectorTest, WithoutAlphaEveryColourIsOpaque)
{
    // Differs from the other selector in the alpha flag alone, so each difference below comes from
    // that flag.
    JColourSelector opaque(kAll & ~JColourSelector::kEditAlpha, 4, 7);
    JColourSelector alpha(kAll, 4, 7);
    const juce::Colour half = juce::Colour(200, 100, 50).withAlpha(uint8_t(128));
    opaque.setCurrentColour(half, true);
    alpha.setCurrentColour(half, true);
    // The alpha of 128 is dropped and the other channels stay as given; they are not blended with
    // anything.
    EXPECT_EQ(opaque.getCurrentColour(), juce::Colour(200, 100, 50));
    EXPECT_EQ(alpha.getCurrentColour(), half);
    EXPECT_FALSE(opaque.getSlider(3)->isVisible());
    EXPECT_TRUE(alpha.getSlider(3)->isVisible());
    // The hue and the square keep the alpha of an alpha selector only.
    opaque.setHue(0.5f);
    // Setting a hue builds a new colour, which is where the alpha could get lost or slip in.
    alpha.setHue(0.5f);
    EXPECT_EQ(opaque.getCurrentColour().getAlpha(), 255);
    EXPECT_EQ(alpha.getCurrentColour().getAlpha(), 128);
}

TEST_F(ColourSelectorTest, SilentChangesSendNothingAndOthersOneMessage)
{
    JColourSelector s(kAll, 4, 7);
    Counter counter;
    s.addChangeListener(&counter);
    // Change messages are normally delivered later by the message loop; this delivers them at
    // once. It returns the total so far, not the number since the last call.
    const auto deliver = [&] {
        s.dispatchPendingMessages();
        return counter.changes;
    };
    s.setCurrentColour(juce::Colours::red, true);
    EXPECT_EQ(deliver(), 0);
    // ... but the sliders and the square show it.
    EXPECT_EQ(s.getSlider(0)->getValue(), 255);
    EXPECT_EQ(s.getSlider(1)->getValue(), 0);
    // Red was already set silently above, so this call has no change to report even though it is
    // not silent.
    s.setCurrentColour(juce::Colours::red, false); // the same colour: nothing
    EXPECT_EQ(deliver(), 0);
    s.setCurrentColour(juce::Colours::blue, false);
    EXPECT_EQ(deliver(), 1);
    // A slider moved by the user is a change; so are hue and square.
    s.getSlider(1)->setValue(200, juce::sendNotificationSync);
    EXPECT_EQ(deliver(), 2);
    EXPECT_EQ(s.getCurrentColour().getGreen(), 200);
    s.setHue(0.25f);
    EXPECT_EQ(deliver(), 3);
    s.setHue(0.25f);
    // The repeated hue adds nothing, so the one new message comes from here: saturation 2 becomes
    // 1 and brightness -1 becomes 0, which is black.
    s.setSV(2.0f, -1.0f); // clamped to 1, 0
    EXPECT_EQ(deliver(), 4);
    EXPECT_EQ(s.getCurrentColour().getBrightness(), 0.0f);
    // These are the values the clamped call left behind, so nothing has changed.
    s.setSV(1.0f, 0.0f);
    EXPECT_EQ(deliver(), 4);
    // The counter is declared after the selector and destroyed before it, so it must leave the
    // listener list first.
    s.removeChangeListener(&counter);
}

TEST_F(ColourSelectorTest, LayoutAtNothingAndAtATinySizeDividesByNothing)
{
    // UBSan stops the program at a division by zero; negative sizes are
    // caught here.
    for (const auto size : {juce::Point<int>{0, 0}, juce::Point<int>{10, 10},
                            juce::Point<int>{1, 300}, juce::Point<int>{300, 1}}) {
        ColourSelectorWithSwatches s(kAll, 4, 7);
        s.setSize(size.x, size.y);
        for (juce::Component *c : s.getChildren()) {
            EXPECT_GE(c->getWidth(), 0);
            EXPECT_GE(c->getHeight(), 0);
        }
        // Clicks on parts with no room do nothing.
        const juce::Colour before = s.getCurrentColour();
        // Builds a single click without drag at a point in the component, which is given as both
        // the receiver and the source of the event.
        const auto at = [](juce::Component *c, int x, int y) {
            return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(),
                                    {float(x), float(y)}, {}, 0, 0, 0, 0, 0, c, c,
                                    juce::Time(), {float(x), float(y)}, juce::Time(), 1, false);
        };
        s.getHueStrip()->setSize(10, 14); // a span of 0 with a gap of 7
        s.getHueStrip()->mouseDown(at(s.getHueStrip(), 3, 3));
        // With the gap of 7 on both sides, a width of 14 leaves a span of 0 and a height of 10
        // leaves -4, so both a zero and a negative span are tried.
        s.getColourSpace()->setSize(14, 10);
        s.getColourSpace()->mouseDown(at(s.getColourSpace(), 3, 3));
        EXPECT_EQ(s.getCurrentColour(), before) << size.x << "x" << size.y;
        // Painting works out positions from the same spans, so it is run on the parts while they
        // have no room.
        juce::Image image(juce::Image::ARGB, 20, 20, true);
        juce::Graphics g(image);
        s.getHueStrip()->paint(g);
        s.getColourSpace()->paint(g);
    }
}

TEST_F(ColourSelectorTest, LayoutOfTheFullSelector)
{
    ColourSelectorWithSwatches s(kAll, 4, 7);
    // Nobody has called setSize, so this is the size the constructor gives, and the bounds below
    // depend on it.
    ASSERT_EQ(s.getWidth(), 300);
    ASSERT_EQ(s.getHeight(), 420);
    // W 300, H 420, g 4: swatch space 7*22+8 = 162, sliders min(4*22+4,
    // 126) = 92, buttons 24, top min(38, 84) = 38.
    struct Case {
        const char *part;
        juce::Component *c;
        juce::Rectangle<int> bounds;
    };
    // The square gets what is left: 420 - 162 - 92 - 24 - 38 = 104, less a gap of 4, so 100.
    // Slider rows are 92 / 4 = 23 apart. Swatches start 35 apart across and 22 down, so number 55,
    // in row 6 and column 7, sits at 10 + 7 * 35 = 255 and 264 + 6 * 22 = 396.
    const std::vector<Case> cases = {
        {"square", s.getColourSpace(), {4, 38, 247, 100}},
        {"hue", s.getHueStrip(), {255, 38, 41, 100}},
        {"red", s.getSlider(0), {60, 138, 216, 21}},
        {"green", s.getSlider(1), {60, 161, 216, 21}},
        {"blue", s.getSlider(2), {60, 184, 216, 21}},
        {"alpha", s.getSlider(3), {60, 207, 216, 21}},
        {"0-255", s.getButton(1), {8, 234, 47, 20}},
        {"0-1", s.getButton(2), {58, 234, 37, 20}},
        {"hex", s.getButton(3), {98, 234, 37, 20}},
        {"store", s.getButton(4), {142, 234, 47, 20}},
        {"load", s.getButton(5), {192, 234, 47, 20}},
        {"save", s.getButton(6), {242, 234, 47, 20}},
        {"preview", s.getPreview(), {8, 8, 284, 22}},
        {"swatch 0", s.getSwatchComponent(0), {10, 264, 31, 18}},
        {"swatch 7", s.getSwatchComponent(7), {255, 264, 31, 18}},
        {"swatch 8", s.getSwatchComponent(8), {10, 286, 31, 18}},
        {"swatch 55", s.getSwatchComponent(55), {255, 396, 31, 18}},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.c, nullptr) << c.part;
        EXPECT_EQ(c.c->getBounds(), c.bounds) << c.part;
    }
    EXPECT_EQ(s.getNumSwatchComponents(), 56);
}

TEST_F(ColourSelectorTest, SwatchesTakeAndStoreColours)
{
    ColourSelectorWithSwatches s(kAll, 4, 7);
    const auto press = [](juce::Component *c) {
        c->mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {1, 1},
                                      {}, 0, 0, 0, 0, 0, c, c, juce::Time(), {1, 1},
                                      juce::Time(), 1, false));
    };
    press(s.getSwatchComponent(8)); // #CF5F5F
    EXPECT_EQ(s.getCurrentColour(), juce::Colour(0xCF, 0x5F, 0x5F));
    // Taking a colour from a swatch leaves the table as it was, so it does not count as changed.
    EXPECT_FALSE(swatches_getchanged());
    s.setCurrentColour(juce::Colour(1, 2, 3), true);
    // In store mode the next press writes the current colour into the swatch instead of reading
    // it. The mode ends with that one press, and the button goes off with it.
    s.getButton(JColourSelector::kStore)->setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(s.getStoreMode());
    press(s.getSwatchComponent(0));
    EXPECT_FALSE(s.getStoreMode());
    EXPECT_FALSE(s.getButton(JColourSelector::kStore)->getToggleState());
    EXPECT_EQ(s.getSwatchColour(0), juce::Colour(1, 2, 3));
    EXPECT_TRUE(swatches_getchanged());
}

} // namespace
