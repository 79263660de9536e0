// Kiv's own colour selector: a saturation/brightness square beside a hue
// strip, red, green, blue and alpha sliders whose text reads 0-255, 0-1 or
// hexadecimal, six text buttons (the three display modes, store, load,
// save), a preview that can be dragged onto boxes, and a grid of swatches.
// ColourSelectorWithSwatches shows the 56 shared swatches
// (controls/swatches.h); the colour panel and the "colorselector" box hold
// one.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace kiv::controls {

class JColourSelector;

// One swatch of the grid: a press takes its colour, or in store mode
// stores the current colour into it.
class SwatchComponent : public juce::Component {
public:
    SwatchComponent(JColourSelector &owner, int index);
    ~SwatchComponent() override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    int index() const { return index_; }

private:
    JColourSelector &owner_;
    int index_;
    bool hover_ = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SwatchComponent)
};

// The preview of the current colour; dragging it drags the colour.
class ColourDisplayComp : public juce::Component {
public:
    explicit ColourDisplayComp(JColourSelector &owner);
    ~ColourDisplayComp() override;
    void mouseDrag(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    // The drag image: a 16 by 16 box of the colour in a black frame.
    juce::Image createColorBox() const;

private:
    JColourSelector &owner_;
    bool dragging_ = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ColourDisplayComp)
};

// A text button with an id (1 to 6) and a small bold font of its own.
class ColourTextButton : public juce::TextButton {
public:
    ColourTextButton(const juce::String &text, int id);
    ~ColourTextButton() override;
    int id() const { return id_; }
    juce::Font getFont() const;

private:
    int id_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ColourTextButton)
};

class JHueSelectorMarker : public juce::Component {
public:
    JHueSelectorMarker();
    ~JHueSelectorMarker() override;
    void paint(juce::Graphics &) override;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JHueSelectorMarker)
};

// The hue strip: a press or drag sets the hue from the height.
class JHueSelectorComp : public juce::Component {
public:
    JHueSelectorComp(JColourSelector &owner, float &h, float &s, float &v, int gap);
    ~JHueSelectorComp() override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    void resized() override;
    const JHueSelectorMarker &marker() const { return marker_; }

private:
    JColourSelector &owner_;
    float &h_, &s_, &v_;
    int gap_;
    JHueSelectorMarker marker_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JHueSelectorComp)
};

class JColourSpaceMarker : public juce::Component {
public:
    JColourSpaceMarker();
    ~JColourSpaceMarker() override;
    void paint(juce::Graphics &) override;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JColourSpaceMarker)
};

// The saturation/brightness square of the current hue.
class JColourSpaceView : public juce::Component {
public:
    JColourSpaceView(JColourSelector &owner, float &h, float &s, float &v, int gap);
    ~JColourSpaceView() override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    void resized() override;
    // Repaints when the hue changed since the last paint; places the marker.
    void updateIfNeeded();
    const JColourSpaceMarker &marker() const { return marker_; }

private:
    JColourSelector &owner_;
    float &h_, &s_, &v_;
    float lastHue_ = -1.0f;
    int gap_;
    JColourSpaceMarker marker_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JColourSpaceView)
};

// One channel, 0 to 255 in steps of 1, its text in the selector's display
// mode.
class JColourComponentSlider : public juce::Slider {
public:
    JColourComponentSlider(JColourSelector &owner, const juce::String &name);
    ~JColourComponentSlider() override;
    double getValueFromText(const juce::String &text) override;
    juce::String getTextFromValue(double value) override;

    // The text of a value (0..255) in a display mode, and the value typed
    // text gives, clamped to 0..255; 0 for text that holds no number.
    static juce::String textFor(double value, int mode);
    static double valueFor(const juce::String &text, int mode);

private:
    JColourSelector &owner_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JColourComponentSlider)
};

class JColourSelector : public juce::Component,
                        public juce::ChangeBroadcaster,
                        public juce::Slider::Listener,
                        public juce::Button::Listener {
public:
    // What a selector shows: bits of its options.
    enum Options {
        kEditAlpha = 1,      // the alpha slider; otherwise colours are opaque
        kShowPreview = 2,    // the preview at the top
        kShowSliders = 4,
        kShowColourSpace = 8, // the square and the hue strip
        kShowButtons = 16,
    };
    enum ButtonId { kMode255 = 1, kMode01, kModeHex, kStore, kLoad, kSave };
    enum DisplayMode { kDecimal = 1, kFraction = 2, kHex = 3 };

    JColourSelector(int options, int edgeGap, int spaceGap);
    ~JColourSelector() override;

    // The colour (made opaque without the alpha option). A colour equal
    // to the current one does nothing; silent: no change message for it.
    void setCurrentColour(juce::Colour c, bool silent);
    juce::Colour getCurrentColour() const;
    // Hue, and saturation with brightness, each clamped to 0..1.
    void setHue(float h);
    void setSV(float s, float v);
    // Shows the colour everywhere; then sends a change message unless the
    // silent flag was set (which it clears).
    void update();
    // 1 decimal, 2 fraction, 3 hexadecimal (clamped); remembered as the
    // mode of the next selector made during the run.
    void setDisplayMode(int mode);
    int getDisplayMode() const { return displayMode_; }
    static int defaultDisplayMode();

    // The "load" and "save" buttons' work: read or write a swatches file.
    // Reading marks the swatches changed even when the file cannot be
    // read. true when it was read or written.
    bool loadFile(const juce::File &f);
    bool saveFile(const juce::File &f);

    bool getStoreMode() const { return storeMode_; }
    void setStoreMode(bool on);
    void setEmbedded(bool embedded) { embedded_ = embedded; }
    bool isEmbedded() const { return embedded_; }
    int getOptions() const { return options_; }

    // Set when the selector ends its modal state itself, so the callback
    // that sees the end can tell it from a user's dismissal.
    void setIgnoreModalExitEvent(bool ignore) { ignoreModalExit_ = ignore; }
    bool getIgnoreModalExitEvent() const { return ignoreModalExit_; }

    virtual int getNumSwatches() const { return 0; }
    virtual juce::Colour getSwatchColour(int) const { return juce::Colours::black; }
    virtual void setSwatchColour(int, juce::Colour) {}

    // The parts, for the layout and its tests; null when not shown.
    JColourComponentSlider *getSlider(int i) const;
    ColourTextButton *getButton(int id) const;
    JColourSpaceView *getColourSpace() const { return colourSpace_.get(); }
    JHueSelectorComp *getHueStrip() const { return hueStrip_.get(); }
    ColourDisplayComp *getPreview() const { return preview_.get(); }
    int getNumSwatchComponents() const { return int(swatchComponents_.size()); }
    SwatchComponent *getSwatchComponent(int i) const;

    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override {}
    void paint(juce::Graphics &) override;
    bool keyPressed(const juce::KeyPress &) override;
    void focusLost(FocusChangeType) override;
    void resized() override;
    void inputAttemptWhenModal() override;

    void buttonStateChanged(juce::Button *) override {}
    void buttonClicked(juce::Button *) override;
    void sliderValueChanged(juce::Slider *) override;

private:
    friend class SwatchComponent;
    void rebuildFromHsv(float h, float s, float v);
    void refreshSliderTexts();

    juce::Colour colour_;
    float h_ = 0, s_ = 0, v_ = 0;
    std::unique_ptr<JColourComponentSlider> sliders_[4];
    std::unique_ptr<ColourTextButton> buttons_[6];
    std::unique_ptr<JColourSpaceView> colourSpace_;
    std::unique_ptr<JHueSelectorComp> hueStrip_;
    std::unique_ptr<ColourDisplayComp> preview_;
    std::vector<std::unique_ptr<SwatchComponent>> swatchComponents_;
    int options_;
    int topSpace_ = 0;
    int edgeGap_;
    int displayMode_;
    bool storeMode_ = false;
    bool embedded_ = false;
    bool silent_ = false;
    bool ignoreModalExit_ = false;
    bool updatingSliders_ = false;
    juce::Point<int> pressPosition_;
    std::unique_ptr<juce::FileChooser> chooser_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JColourSelector)
};

// A selector over the 56 shared swatches, read from the swatches file the
// first time they are asked for.
class ColourSelectorWithSwatches : public JColourSelector {
public:
    ColourSelectorWithSwatches(int options, int edgeGap, int spaceGap);
    ~ColourSelectorWithSwatches() override;
    int getNumSwatches() const override;
    juce::Colour getSwatchColour(int i) const override;
    void setSwatchColour(int i, juce::Colour c) override;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ColourSelectorWithSwatches)
};

} // namespace kiv::controls
