// The colour selector itself: its state, layout, buttons and sliders. The
// parts it is made of are in colourselector_parts.cpp.
#include "controls/colourselector.h"

#include <algorithm>

#include "controls/swatches.h"
#include "files/fileutils.h"
#include "files/pathname.h"
#include "files/translation_string.h"

namespace kiv::controls {

namespace {

// The display mode of the next selector made: the last one chosen in any.
int s_displayMode = JColourSelector::kFraction;

// Rows of the layout, in pixels.
constexpr int kRowHeight = 22;      // a slider's row and a row of swatches
constexpr int kButtonHeight = 20;
// A row of 22 less 2 pixels above and 2 below.
constexpr int kSwatchHeight = 18;
constexpr int kSwatchesPerRow = 8;
constexpr int kSwatchMargin = 8;    // left and right of the swatch grid

// Bounds that never go negative: a selector too small for a part shows it
// empty instead of inverted.
void place(juce::Component *c, int x, int y, int w, int h)
{
    // Parts left out by the options are null and are skipped here, so the layout need not test
    // each one.
    if (c)
        c->setBounds(x, y, std::max(0, w), std::max(0, h));
}

// Splits a full path into the folder id and file name that the swatches functions take. Loading
// asks for an existing file, while saving accepts a name that is not there yet; an empty name
// counts as failure in both cases.
bool filesystem_name(const juce::File &f, pathid &folder, char (&name)[KIV_FILENAME_BUFSIZE],
                     bool mustExist)
{
    const std::string full = f.getFullPathName().toStdString();
    return (mustExist ? path_frompathname(full.c_str(), &folder, name)
                      : path_frompotentialpathname(full.c_str(), &folder, name)) == 0 &&
           name[0];
}

} // namespace

JColourSelector::JColourSelector(int options, int edgeGap, int spaceGap)
    : colour_(juce::Colours::white), options_(options), edgeGap_(edgeGap),
      displayMode_(s_displayMode)
{
    // The square and the hue strip receive references to these three members, so they are filled
    // before those parts are made.
    h_ = colour_.getHue();
    s_ = colour_.getSaturation();
    v_ = colour_.getBrightness();
    if (options_ & kShowSliders) {
        const char *names[4] = {"red", "green", "blue", "alpha"};
        for (int i = 0; i < 4; i++) {
            sliders_[i] = std::make_unique<JColourComponentSlider>(*this, String_tr(names[i]));
            sliders_[i]->addListener(this);
            // The alpha slider is made even without the alpha option but stays hidden, so the
            // loops over four channels need no special case.
            if (i < 3 || (options_ & kEditAlpha))
                addAndMakeVisible(*sliders_[i]);
            else
                addChildComponent(*sliders_[i]);
        }
    }
    if (options_ & kShowColourSpace) {
        colourSpace_ = std::make_unique<JColourSpaceView>(*this, h_, s_, v_, spaceGap);
        hueStrip_ = std::make_unique<JHueSelectorComp>(*this, h_, s_, v_, spaceGap);
        addAndMakeVisible(*colourSpace_);
        addAndMakeVisible(*hueStrip_);
    }
    if (options_ & kShowButtons) {
        const juce::String texts[6] = {"0-255",           "0-1",           "hex",
                                       String_tr("store"), String_tr("load"), String_tr("save")};
        for (int i = 0; i < 6; i++) {
            buttons_[i] = std::make_unique<ColourTextButton>(texts[i], i + 1);
            // The three mode buttons and store stay down when clicked; load and save act once and
            // spring back.
            buttons_[i]->setClickingTogglesState(i < 4);
            buttons_[i]->addListener(this);
            addAndMakeVisible(*buttons_[i]);
        }
        // Button ids and display modes both count from 1, so mode 2 selects buttons_[1], labelled
        // "0-1". No notification is sent, which keeps buttonClicked from running during
        // construction.
        buttons_[displayMode_ - 1]->setToggleState(true, juce::dontSendNotification);
    }
    if (options_ & kShowPreview) {
        preview_ = std::make_unique<ColourDisplayComp>(*this);
        addAndMakeVisible(*preview_);
    }
    update();
}

JColourSelector::~JColourSelector()
{
    for (auto &s : sliders_)
        if (s)
            s->removeListener(this);
    for (auto &b : buttons_)
        if (b)
            b->removeListener(this);
}

void JColourSelector::setCurrentColour(juce::Colour c, bool silent)
{
    // Done before the comparison: without the alpha option, the current colour at half alpha
    // counts as equal and changes nothing.
    if (!(options_ & kEditAlpha))
        c = c.withAlpha(1.0f);
    // Returning before silent_ is set matters, as a flag left over from a skipped call would
    // swallow the message of the next real change. It also leaves hue and saturation alone when a
    // listener hands the same colour back.
    if (c == colour_)
        return;
    colour_ = c;
    h_ = c.getHue();
    s_ = c.getSaturation();
    v_ = c.getBrightness();
    silent_ = silent;
    update();
}

juce::Colour JColourSelector::getCurrentColour() const
{
    return (options_ & kEditAlpha) ? colour_ : colour_.withAlpha(1.0f);
}

// Keeps the given hue, saturation and brightness instead of deriving them from the rounded colour.
// With hue 0.6 and brightness 0 the colour is black, which has no hue of its own, but h_ stays
// 0.6, so raising the brightness brings the blue back.
void JColourSelector::rebuildFromHsv(float h, float s, float v)
{
    h_ = h;
    s_ = s;
    v_ = v;
    colour_ = juce::Colour(h, s, v, colour_.getFloatAlpha());
    update();
}

void JColourSelector::setHue(float h)
{
    h = std::clamp(h, 0.0f, 1.0f);
    if (h == h_)
        return;
    rebuildFromHsv(h, s_, v_);
}

// Takes both values together so that one move in the square causes one update.
void JColourSelector::setSV(float s, float v)
{
    s = std::clamp(s, 0.0f, 1.0f);
    v = std::clamp(v, 0.0f, 1.0f);
    if (s == s_ && v == v_)
        return;
    rebuildFromHsv(h_, s, v);
}

void JColourSelector::update()
{
    const juce::uint8 bytes[4] = {colour_.getRed(), colour_.getGreen(), colour_.getBlue(),
                                  colour_.getAlpha()};
    // While the flag is set, sliderValueChanged ignores calls. It reads all four sliders, and in
    // the middle of this loop it would mix new channels with old ones.
    updatingSliders_ = true;
    for (int i = 0; i < 4; i++)
        if (sliders_[i])
            sliders_[i]->setValue(bytes[i], juce::dontSendNotification);
    updatingSliders_ = false;
    if (colourSpace_)
        colourSpace_->updateIfNeeded();
    // Called directly although the size is the same, so that the strip lays itself out again for
    // the new hue.
    if (hueStrip_)
        hueStrip_->resized();
    // Only the band holding the preview is repainted: with a gap of 4 and a top space of 38, that
    // is 34 pixels from y 4.
    if (preview_)
        repaint(0, edgeGap_, getWidth(), topSpace_ - edgeGap_);
    // The flag covers one update only. The message is delivered later, and several may merge into
    // one, so a listener should read the current colour, not count messages.
    if (silent_)
        silent_ = false;
    else
        sendChangeMessage();
}

int JColourSelector::defaultDisplayMode()
{
    return s_displayMode;
}

// Changes how the numbers read, not the colour, so no change message is sent. Other selectors
// already open keep their own mode.
void JColourSelector::setDisplayMode(int mode)
{
    mode = std::clamp(mode, 1, 3);
    displayMode_ = mode;
    s_displayMode = mode;
    refreshSliderTexts();
}

void JColourSelector::refreshSliderTexts()
{
    for (auto &s : sliders_)
        if (s)
            s->updateText();
}

void JColourSelector::setStoreMode(bool on)
{
    storeMode_ = on;
    // Set without notification, because buttonClicked calls this method for the same button.
    if (auto *b = getButton(kStore))
        b->setToggleState(on, juce::dontSendNotification);
    if (!on)
        repaint();
}

bool JColourSelector::loadFile(const juce::File &f)
{
    // Even an unreadable choice counts as a change, so quit writes the
    // swatches the user sees.
    swatches_setchanged(1);
    pathid folder = 0;
    char name[KIV_FILENAME_BUFSIZE] = {};
    // The swatches are read only if the path could be resolved; either failure gives false.
    const bool read = filesystem_name(f, folder, name, true) && swatches_read(name, folder) == 0;
    // The colour is unchanged, but update() still sends a change message here; the repaint is what
    // shows the swatches again.
    update();
    repaint();
    return read;
}

bool JColourSelector::saveFile(const juce::File &f)
{
    pathid folder = 0;
    char name[KIV_FILENAME_BUFSIZE] = {};
    return filesystem_name(f, folder, name, false) && swatches_write(name, folder) == 0;
}

JColourComponentSlider *JColourSelector::getSlider(int i) const
{
    return (i >= 0 && i < 4) ? sliders_[i].get() : nullptr;
}

ColourTextButton *JColourSelector::getButton(int id) const
{
    // Ids start at 1, so kStore, which is 4, is buttons_[3]. An unknown id gives null, as does a
    // selector without buttons.
    return (id >= 1 && id <= 6) ? buttons_[id - 1].get() : nullptr;
}

SwatchComponent *JColourSelector::getSwatchComponent(int i) const
{
    return (i >= 0 && i < int(swatchComponents_.size())) ? swatchComponents_[size_t(i)].get()
                                                         : nullptr;
}

void JColourSelector::mouseDown(const juce::MouseEvent &)
{
    pressPosition_ = getPosition();
}

void JColourSelector::mouseDrag(const juce::MouseEvent &e)
{
    // The offset is added to the position at the press, not the present one, so steps do not add
    // up: pressed at x 100, offsets of 10 and then 15 give 110 and 115. An embedded selector stays
    // where its view put it.
    if (!embedded_)
        setTopLeftPosition(pressPosition_ + e.getOffsetFromDragStart());
}

void JColourSelector::paint(juce::Graphics &g)
{
    g.fillAll(juce::Colour::greyLevel(0.9f));
    if (options_ & kShowSliders) {
        g.setColour(juce::Colours::black);
        g.setFont(juce::Font(11.0f));
        for (auto &s : sliders_) {
            if (!s || !s->isVisible())
                continue;
            // The selector draws the labels itself, right-aligned and ending 8 pixels before the
            // slider. At width 300 a slider starts at 60, so its label fills 0 to 52.
            g.drawText(s->getName() + ":", 0, s->getY(), s->getX() - 8, s->getHeight(),
                       juce::Justification::centredRight, false);
        }
    }
    if (!embedded_) {
        g.setColour(juce::Colours::black);
        g.drawRect(getLocalBounds(), 1);
    }
}

bool JColourSelector::keyPressed(const juce::KeyPress &key)
{
    // Return closes a modal selector just as a click outside does. It is used up even when the
    // selector is not modal; other keys are left to the parent.
    if (key == juce::KeyPress::returnKey) {
        inputAttemptWhenModal();
        return true;
    }
    return false;
}

void JColourSelector::focusLost(FocusChangeType)
{
    auto *now = juce::Component::getCurrentlyFocusedComponent();
    // Focus moving to one of the selector's own parts is no reason to close, nor is having no
    // focused component at all.
    if (now && now != this && !isParentOf(now))
        inputAttemptWhenModal();
}

void JColourSelector::inputAttemptWhenModal()
{
    if (!isCurrentlyModal())
        return;
    // Set before the modal state ends, so that the callback seeing the end already finds the flag.
    setIgnoreModalExitEvent(true);
    exitModalState(0);
}

// Heights of the lower blocks are worked out first and the square gets what remains. At 300 by 420
// with a gap of 4, 56 swatches and all options, swatches take 162, sliders 92, buttons 24 and the
// top 38, leaving the square 420 - 162 - 92 - 24 - 4 - 38 = 100.
void JColourSelector::resized()
{
    const int W = getWidth(), H = getHeight(), g = edgeGap_;
    if (W <= 0 || H <= 0)
        return;
    const int n = getNumSwatches();
    // Rounds up to whole rows: 56 swatches make 7 rows, so 7 * 22 + 8 = 162.
    const int swatchSpace = n > 0 ? ((n + kSwatchesPerRow - 1) / kSwatchesPerRow) * kRowHeight + 2 * g : 0;
    const int sliderCount = (options_ & kEditAlpha) ? 4 : 3;
    const int sliderSpace =
        (options_ & kShowSliders) ? std::min(sliderCount * kRowHeight + g, int(H * 0.3)) : 0;
    const int buttonSpace = (options_ & kShowButtons) ? g + kButtonHeight : 0;
    topSpace_ = (options_ & kShowPreview) ? std::min(2 * g + 30, int(H * 0.2)) : g;
    int y = topSpace_;

    if (colourSpace_ && hueStrip_) {
        const int hueWidth = std::min(50, int(W * 0.15));
        const int squareW = W - g - 4 - hueWidth;
        const int squareH = H - swatchSpace - sliderSpace - buttonSpace - g - topSpace_;
        place(colourSpace_.get(), g, y, squareW, squareH);
        // Measured from the square's real edge, so the strip follows even when the square was
        // clamped to zero width.
        const int hueX = colourSpace_->getRight() + 4;
        place(hueStrip_.get(), hueX, y, W - g - hueX, colourSpace_->getHeight());
    }
    // Counted up from the bottom. In the example this is 138, exactly where the square ends (38 +
    // 100).
    y = H - swatchSpace - sliderSpace - buttonSpace - g;

    if (options_ & kShowSliders) {
        // The slider block is capped at 30% of the height, so rows shrink in a low selector, but
        // never below 4 pixels.
        const int rowH = std::max(4, sliderSpace / sliderCount);
        for (int i = 0; i < sliderCount; i++) {
            place(sliders_[i].get(), int(W * 0.2), y, int(W * 0.72), rowH - 2);
            y += rowH;
        }
    }

    if (options_ & kShowButtons) {
        const int top = y + g;
        int x = 2 * g;
        place(buttons_[0].get(), x, top, 47, kButtonHeight);
        x += 50;
        place(buttons_[1].get(), x, top, 37, kButtonHeight);
        x += 40;
        place(buttons_[2].get(), x, top, 37, kButtonHeight);
        x = W - 2 * g - 150;
        for (int i = 3; i < 6; i++, x += 50)
            place(buttons_[i].get(), x, top, 47, kButtonHeight);
        y += 2 * g + kButtonHeight;
    }

    if (preview_)
        place(preview_.get(), 2 * g, 2 * g, W - 4 * g, topSpace_ - 4 * g);

    // Swatches are made here and not in the constructor, because their number comes from a virtual
    // method that the base constructor cannot reach in a derived class. They are rebuilt only when
    // the number changes.
    if (int(swatchComponents_.size()) != n) {
        swatchComponents_.clear();
        for (int i = 0; i < n; i++) {
            swatchComponents_.push_back(std::make_unique<SwatchComponent>(*this, i));
            addAndMakeVisible(*swatchComponents_.back());
        }
    }
    const int w = (W - 2 * kSwatchMargin) / kSwatchesPerRow;
    y += g;
    int x = kSwatchMargin;
    for (int i = 0; i < n; i++) {
        // Below a width of 24 there is not one whole pixel per column, and the swatches collapse
        // to nothing.
        if (w <= 0)
            place(swatchComponents_[size_t(i)].get(), 0, 0, 0, 0);
        else
            place(swatchComponents_[size_t(i)].get(), x + 2, y + 2, w - 4, kSwatchHeight);
        x += w;
        if ((i + 1) % kSwatchesPerRow == 0) {
            x = kSwatchMargin;
            y += kRowHeight;
        }
    }
}

void JColourSelector::buttonClicked(juce::Button *b)
{
    auto *button = dynamic_cast<ColourTextButton *>(b);
    if (!button)
        return;
    const int id = button->id();
    if (id >= kMode255 && id <= kModeHex) {
        // The click has already flipped the button, so "on" means that it was newly chosen. The
        // other two are then released without notification, to keep this method from being entered
        // again.
        if (button->getToggleState()) {
            for (int other = kMode255; other <= kModeHex; other++)
                if (other != id)
                    buttons_[other - 1]->setToggleState(false, juce::dontSendNotification);
            setDisplayMode(id);
        } else {
            // Exactly one mode is always chosen: clicking it again keeps it.
            button->setToggleState(true, juce::dontSendNotification);
        }
        return;
    }
    if (id == kStore) {
        setStoreMode(button->getToggleState());
        return;
    }
    if (fileutils_getdialogsuppress())
        return;
    // The file dialog returns at once and answers later, when the selector may be gone; the
    // callbacks test this pointer first. An empty result means the user cancelled.
    juce::Component::SafePointer<JColourSelector> self(this);
    if (id == kLoad) {
        // Kept in a member because the chooser must live until its dialog has finished.
        chooser_ = std::make_unique<juce::FileChooser>(String_tr("Load Swatches"), juce::File(),
                                                       "*.json;*.kivswatches;*.kivpref");
        chooser_->launchAsync(juce::FileBrowserComponent::openMode |
                                  juce::FileBrowserComponent::canSelectFiles,
                              [self](const juce::FileChooser &fc) {
                                  if (self && fc.getResult() != juce::File())
                                      self->loadFile(fc.getResult());
                              });
    } else if (id == kSave) {
        chooser_ = std::make_unique<juce::FileChooser>(
            String_tr("Save Swatches"),
            juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                .getChildFile("untitled.kivswatches"),
            "*.json;*.kivswatches");
        chooser_->launchAsync(juce::FileBrowserComponent::saveMode |
                                  juce::FileBrowserComponent::warnAboutOverwriting,
                              [self](const juce::FileChooser &fc) {
                                  if (self && fc.getResult() != juce::File())
                                      self->saveFile(fc.getResult());
                              });
    }
}

void JColourSelector::sliderValueChanged(juce::Slider *)
{
    if (updatingSliders_)
        return;
    // Channels without a slider fall back to black and opaque. Whichever slider moved, the colour
    // is built again from all of them.
    juce::uint8 v[4] = {0, 0, 0, 255};
    for (int i = 0; i < 4; i++)
        if (sliders_[i])
            v[i] = juce::uint8(std::clamp(int(sliders_[i]->getValue()), 0, 255));
    setCurrentColour(juce::Colour(v[0], v[1], v[2], v[3]), false);
}

/* ------------------------------------------------- with swatches */

ColourSelectorWithSwatches::ColourSelectorWithSwatches(int options, int edgeGap, int spaceGap)
    : JColourSelector(options, edgeGap, spaceGap)
{
    // Holds because paint() fills the whole area with an opaque grey.
    setOpaque(true);
    // Needed for keyPressed and focusLost to be called on the selector at all.
    setWantsKeyboardFocus(true);
    setBroughtToFrontOnMouseClick(true);
    setMouseClickGrabsKeyboardFocus(true);
    setName("Colour");
    // Sizing runs resized(), and in this constructor getNumSwatches already resolves to this
    // class, so the swatch grid is built here.
    setSize(300, 420);
}

ColourSelectorWithSwatches::~ColourSelectorWithSwatches() = default;

int ColourSelectorWithSwatches::getNumSwatches() const
{
    // The layout asks for the count before it makes any swatch, so the shared swatches are set up
    // before a colour is read from them.
    swatches_init();
    return SWATCHES_COUNT;
}

juce::Colour ColourSelectorWithSwatches::getSwatchColour(int i) const
{
    const _jrgba c = swatches_get(i);
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue),
                                       float(c.alpha));
}

void ColourSelectorWithSwatches::setSwatchColour(int i, juce::Colour c)
{
    // Written to the shared set, so the other selectors read the new colour too.
    swatches_set(i, {c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha()});
}

} // namespace kiv::controls
