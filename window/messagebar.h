// The message bar: the yellow banner a patcher window slides in below its
// top toolbar while the patcher holds an obtrusive error. It shows the
// posting object's class name, a colon and the message, optionally a link
// and a "Don't show again" check box, and a close circle at its right end.
// It only displays and reports clicks; its listener (the patcher frame)
// does the work. Main thread only. C++ only.
#pragma once

#include "kernel/kivtypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class MessageBarComponent;

class MessageBarComponentListener {
public:
    virtual ~MessageBarComponentListener() = default;
    virtual void messageBarClicked(MessageBarComponent *) = 0;
    virtual void messageBarClearButtonClicked(MessageBarComponent *) = 0;
    virtual void messageBarLinkButtonClicked(MessageBarComponent *, juce::Button *) = 0;
};

// A link that opens its URL in the browser only for "http" and "https"
// (any case), through the application's "launchbrowser"; every other URL
// opens nothing. Listeners hear the click in every case.
class KivHyperlinkButton : public juce::HyperlinkButton {
public:
    KivHyperlinkButton(const juce::String &text, const juce::URL &url)
        : juce::HyperlinkButton(text, url)
    {
    }
    void clicked() override;
    // Whether the text is an address the button opens.
    static bool opensInBrowser(const juce::String &url);
};

// A toggle drawn as a small square with a cross when on, and its label.
class CheckBoxToggleButton : public juce::ToggleButton {
public:
    explicit CheckBoxToggleButton(const juce::String &text) : juce::ToggleButton(text) {}
    void setFont(const juce::Font &f) { font_ = f; }
    const juce::Font &getFont() const { return font_; }
    void paintButton(juce::Graphics &g, bool isMouseOver, bool isButtonDown) override;

private:
    juce::Font font_;
};

class MessageBarComponent : public juce::Component,
                            public juce::TooltipClient,
                            public juce::Button::Listener {
public:
    static constexpr int kHeight = 26;

    MessageBarComponent();
    ~MessageBarComponent() override;

    void addListener(MessageBarComponentListener *l);
    void removeListener(MessageBarComponentListener *l);

    // Fills the bar; answers true when there is nothing to show (an empty
    // message, or one whose "Don't show again" key is ticked in the simple
    // preferences).
    bool setMessage(const juce::String &prefix, const juce::String &message,
                    const juce::String &linkText, const juce::String &linkURL, symbol *dontShowKey,
                    const juce::String &dontShowText);
    void setDontShowAgain(symbol *key, const juce::String &text);
    void addHyperLink(const juce::String &text, const juce::String &url);
    void removeHyperLink();

    int prefixWidth() const;
    int hyperLinkWidth() const;

    const juce::String &getPrefix() const { return prefix_; }
    const juce::String &getMessage() const { return message_; }
    KivHyperlinkButton *getLinkButton() const { return linkButton_.get(); }
    CheckBoxToggleButton *getDontShowAgainBox() const { return dontShowAgainBox_.get(); }
    symbol *getDontShowKey() const { return dontShowKey_; }
    bool isCloseHighlighted() const { return closeHighlighted_; }

    juce::String getTooltip() override { return {}; }
    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void buttonClicked(juce::Button *b) override;

private:
    juce::Font underlined() const { return font_.withStyle(juce::Font::underlined); }
    int textWidth(const juce::Font &f, const juce::String &s) const;

    std::vector<MessageBarComponentListener *> listeners_;
    juce::String prefix_, message_;
    juce::Font font_;
    bool closePressed_ = false;
    bool closeHighlighted_ = false;
    std::unique_ptr<juce::URL> linkURL_;
    std::unique_ptr<KivHyperlinkButton> linkButton_;
    std::unique_ptr<CheckBoxToggleButton> dontShowAgainBox_;
    symbol *dontShowKey_ = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MessageBarComponent)
};
