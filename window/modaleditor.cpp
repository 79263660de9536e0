// The modal editor window and its content: placement over the watched
// component, the editor's keys and buttons, and dragging by the background.
#include "window/modaleditor.h"

#include "files/translation.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher_accessors.h"
#include "window/displays.h"

namespace kiv::window {

namespace {

constexpr float kEditorFontSize = 13.0f;

// The fallback is loaded into c before the lookup, so it is the answer whenever the lookup writes
// nothing.
juce::Colour named_colour(const char *name, juce::Colour fallback)
{
    juce::Colour c = fallback;
    jcolor_getjucecolor(gensym(name), &c);
    return c;
}

juce::String tr(const char *text)
{
    return juce::String::fromUTF8(str_tr(text));
}

} // namespace

juce::Point<int> modaleditor_place(juce::Point<int> p, juce::Rectangle<int> display)
{
    // A component at (1600, 100) on a display ending at (1920, 1080) first gives (1625, 125).
    // Since 1625 + 418 passes 1920, x becomes 1920 - 418 = 1502, while y stays 125 because 125 +
    // 260 fits.
    int x = p.x + kModalEditorOffset, y = p.y + kModalEditorOffset;
    if (x + kModalEditorWidth > display.getRight())
        x = display.getRight() - kModalEditorWidth;
    if (y + kModalEditorHeight > display.getBottom())
        y = display.getBottom() - kModalEditorHeight;
    return {x, y};
}

// ------------------------------------------------------------------ window

ModalEditorWindow::ModalEditorWindow(juce::Component *watched, const juce::String &text,
                                     const juce::String &prompt, bool returnConfirms)
    : juce::ResizableWindow("", juce::Colours::white, true),
      juce::ComponentMovementWatcher(watched), watched_(watched)
{
    // The window itself stays out of the focus order, so the keys can go to the text editor inside
    // it.
    setWantsKeyboardFocus(false);
    // Both the window and its content carry the mark, so a check that starts from either component
    // finds it.
    getProperties().set("kivmodaleditor", true);
    // The content only stores the reference to this window while it is being built, so passing a
    // half-constructed window is fine. setContentOwned then hands it to the window, which deletes
    // it; content_ is a plain pointer that lasts as long as the window does.
    content_ = new ModalEditorComponent(*this, text, prompt, returnConfirms);
    content_->getProperties().set("kivmodaleditor", true);
    setContentOwned(content_, false);
    setResizable(true, true);
    juce::Point<int> p;
    if (watched)
        p = watched->getScreenPosition();
    const DisplayList list = displays();
    const auto place = modaleditor_place(p, display_for_point(list, p).user);
    setBounds(place.x, place.y, kModalEditorWidth, kModalEditorHeight);
}

ModalEditorWindow::~ModalEditorWindow() = default;

void ModalEditorWindow::getEditorText(juce::String &out) const
{
    out = content_->editor().getText();
}

void ModalEditorWindow::paint(juce::Graphics &g)
{
    g.fillAll(named_colour("projectwindow_background", juce::Colours::white));
}

// Only a move is followed; a pure resize leaves the top-left corner where it was. A component
// moved to (300, 200) puts the window at (325, 225). watched_ turns null when the component is
// deleted, which ends the following.
void ModalEditorWindow::componentMovedOrResized(bool wasMoved, bool)
{
    if (!wasMoved || !watched_)
        return;
    const auto p = watched_->getScreenPosition();
    setTopLeftPosition(p.x + kModalEditorOffset, p.y + kModalEditorOffset);
    toFront(false);
}

// ----------------------------------------------------------------- content

ModalEditorComponent::ModalEditorComponent(ModalEditorWindow &owner, const juce::String &text,
                                           const juce::String &prompt, bool returnConfirms)
    : owner_(owner)
{
    editor_.setFont(jgraphics_juce_font(systemfontsym()->name, 0, 0, kEditorFontSize));
    editor_.setMultiLine(true, true);
    // With returnConfirms the editor reports Return to its listener instead of inserting a line
    // break, which leads to textEditorReturnKeyPressed.
    editor_.setReturnKeyStartsNewLine(!returnConfirms);
    editor_.setScrollbarsShown(true);
    editor_.setIndents(1, 1);
    editor_.setText(text, false);
    editor_.addListener(this);
    addAndMakeVisible(editor_);
    ok_.setButtonText(tr("OK"));
    // buttonClicked tells the buttons apart by component name, so the name has to be set as well
    // as the visible text.
    ok_.setName(tr("OK"));
    cancel_.setButtonText(tr("Cancel"));
    cancel_.setName(tr("Cancel"));
    for (juce::TextButton *b : {&ok_, &cancel_}) {
        b->addListener(this);
        addAndMakeVisible(*b);
    }
    prompt_.setText(prompt, juce::dontSendNotification);
    prompt_.setColour(juce::Label::textColourId,
                      named_colour("toolbar_enabled_off", juce::Colours::black));
    addAndMakeVisible(prompt_);
    // This comes last because it triggers resized(), which measures the prompt's text.
    setSize(kModalEditorWidth, kModalEditorHeight);
}

ModalEditorComponent::~ModalEditorComponent()
{
    editor_.removeListener(this);
}

void ModalEditorComponent::mouseDown(const juce::MouseEvent &)
{
    pressedAt_ = owner_.getPosition();
}

void ModalEditorComponent::mouseDrag(const juce::MouseEvent &e)
{
    // The offset is counted from the press, so it is added to the position saved then and not to
    // the current one, which would add up earlier steps again. Pressed at (100, 80) and dragged by
    // (30, -10), the window goes to (130, 70).
    owner_.setTopLeftPosition(pressedAt_ + e.getOffsetFromDragStart());
}

void ModalEditorComponent::paint(juce::Graphics &g)
{
    g.fillAll(named_colour("projectwindow_background", juce::Colours::white));
}

void ModalEditorComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    // For a content of 418 by 260 the editor is 375 by 169 and ends at x 396. OK then spans 344 to
    // 395 and Cancel 285 to 336, both at y 224.
    editor_.setBounds(21, 44, w - 43, h - 91);
    ok_.setBounds(w - 74, h - 36, 51, 18);
    cancel_.setBounds(w - 133, h - 36, 51, 18);
    const int textWidth = prompt_.getFont().getStringWidth(prompt_.getText());
    prompt_.setBounds(21, 17, textWidth + 7, 18);
}

void ModalEditorComponent::textEditorReturnKeyPressed(juce::TextEditor &)
{
    // triggerClick posts the click, so buttonClicked runs later from the message loop, by the same
    // path as a mouse click.
    ok_.triggerClick();
}

void ModalEditorComponent::textEditorEscapeKeyPressed(juce::TextEditor &)
{
    cancel_.triggerClick();
}

void ModalEditorComponent::buttonClicked(juce::Button *b)
{
    // Both sides come from tr, so the match holds in whatever language the names were set. The
    // text stays in the editor, and the caller reads it with getEditorText after the modal loop
    // answers 1.
    if (b->getName() == tr("OK"))
        owner_.exitModalState(1);
    else if (b->getName() == tr("Cancel"))
        owner_.exitModalState(0);
}

} // namespace kiv::window
