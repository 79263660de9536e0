// The name-and-password dialog and the native dialog window that runs it.
#include "window/nameandpassword.h"

#include "files/translation.h"

namespace kiv::window {

namespace {

// The password field shows a bullet for every character.
constexpr juce::juce_wchar kBullet = 0x2022;

// The translated bytes are read as UTF-8, so labels with accents or other scripts come out right.
juce::String tr(const char *text)
{
    return juce::String::fromUTF8(str_tr(text));
}

} // namespace

// ----------------------------------------------------------- dialog window

NativeDialogWindow::NativeDialogWindow(const juce::String &title, juce::Colour background,
                                       bool escapeCloses)
    : juce::DialogWindow(title, background, escapeCloses, true)
{
    setUsingNativeTitleBar(true);
    // The keys go to the content's first field, never to the window itself
    // (a top-level window takes them when its X window gets the focus).
    setWantsKeyboardFocus(false);
}

NativeDialogWindow::~NativeDialogWindow() = default;

void NativeDialogWindow::closeButtonPressed()
{
    // The window disappears first, then the loop is told to end; 0 is the same result as a cancel.
    setVisible(false);
    exitModalState(0);
}

int NativeDialogWindow::showModalDialog(const juce::String &title, juce::Component *content,
                                        juce::Component *centreAround, juce::Colour background,
                                        bool escapeCloses, bool resizable, bool cornerResizer)
{
    // The window lives on the stack for just this call, which is possible because runModalLoop
    // below does not return until the dialog has ended.
    NativeDialogWindow w(title, background, escapeCloses);
    // The second argument makes the window take the content's size. It has to come before the
    // centring, which uses the window's width and height.
    w.setContentNonOwned(content, true);
    w.centreAroundComponent(centreAround, w.getWidth(), w.getHeight());
    w.setResizable(resizable, cornerResizer);
    w.setVisible(true);
    w.enterModalState(true);
    // The window refuses the focus, so the content is asked to take it. When the content does not
    // want it either, JUCE passes it on to the first child in focus order. The window must be
    // visible by now for this to work.
    if (content)
        content->grabKeyboardFocus();
    // Blocks while messages are dispatched and answers the value that was given to exitModalState.
    const int result = w.runModalLoop();
    w.clearContentComponent();
    return result;
}

// ----------------------------------------------------------------- content

NameAndPasswordContentComponent::NameAndPasswordContentComponent(NameAndPassword &result)
    : password_("password", kBullet), result_(result)
{
    title_.setText(tr("enter name and password"), juce::dontSendNotification);
    title_.setFont(juce::Font(17.0f, juce::Font::bold));
    nameLabel_.setText(tr("Name:"), juce::dontSendNotification);
    passwordLabel_.setText(tr("Password:"), juce::dontSendNotification);
    for (juce::Label *l : {&title_, &nameLabel_, &passwordLabel_}) {
        l->setColour(juce::Label::textColourId, juce::Colours::black);
        addAndMakeVisible(*l);
    }
    nameLabel_.setJustificationType(juce::Justification::centredRight);
    passwordLabel_.setJustificationType(juce::Justification::centredRight);
    // The name field comes first in the focus order: the dialog opens
    // ready for typing.
    name_.setExplicitFocusOrder(1);
    password_.setExplicitFocusOrder(2);
    // Filling the fields sends no change message, so the starting texts are not written back into
    // result_.
    name_.setText(result.name, false);
    password_.setText(result.password, false);
    for (juce::TextEditor *e : {&name_, &password_}) {
        e->addListener(this);
        addAndMakeVisible(*e);
    }
    // Without hasRemember the box stays a hidden child with no text. It is added hidden and then
    // shown only if wanted.
    remember_.setButtonText(result.hasRemember ? tr("Remember Me") : juce::String());
    // Setting the starting state silently keeps buttonClicked from running for something the user
    // did not do.
    remember_.setToggleState(result.remember, juce::dontSendNotification);
    remember_.setColour(juce::ToggleButton::textColourId, juce::Colours::black);
    remember_.addListener(this);
    addChildComponent(remember_);
    remember_.setVisible(result.hasRemember);
    cancel_.setButtonText(tr("Cancel"));
    connect_.setButtonText(tr("Connect"));
    for (juce::TextButton *b : {&cancel_, &connect_}) {
        b->addListener(this);
        addAndMakeVisible(*b);
    }
    // Last, because it triggers resized(), which measures the label texts set above. It is also
    // the size that showModalDialog fits its window to.
    setSize(kWidth, kHeight);
}

NameAndPasswordContentComponent::~NameAndPasswordContentComponent()
{
    name_.removeListener(this);
    password_.removeListener(this);
}

void NameAndPasswordContentComponent::resized()
{
    const int w = getWidth();
    title_.setBounds(50, 24, w - 100, 46);
    // Each label ends at x 175, whatever its translated text's width.
    auto place_label = [](juce::Label &l, int y) {
        // A text 40 wide gives x 130 and width 45, so the label ends at 175, 5 pixels before the
        // fields at 180.
        const int textWidth = l.getFont().getStringWidth(l.getText());
        l.setBounds(170 - textWidth, y, textWidth + 5, 25);
    };
    place_label(nameLabel_, 75);
    place_label(passwordLabel_, 105);
    name_.setBounds(180, 75, 230, 25);
    password_.setBounds(180, 105, 230, 25);
    remember_.setBounds(108, 140, 300, 18);
    cancel_.setBounds(237, 180, 79, 23);
    connect_.setBounds(330, 180, 79, 23);
}

void NameAndPasswordContentComponent::visibilityChanged()
{
    // isShowing is false while a parent is hidden, and a component that is not on screen cannot
    // take the focus.
    if (isShowing())
        name_.grabKeyboardFocus();
}

void NameAndPasswordContentComponent::end(int result)
{
    // The result travels through the enclosing dialog window to its modal loop. Outside a dialog
    // window there is nothing to end and the call does nothing.
    if (auto *w = findParentComponentOfClass<juce::DialogWindow>())
        w->exitModalState(result);
}

void NameAndPasswordContentComponent::buttonClicked(juce::Button *b)
{
    // The check box writes its state through at once and keeps the dialog open; the other two end
    // it.
    if (b == &remember_)
        result_.remember = remember_.getToggleState();
    else if (b == &connect_)
        end(1);
    else if (b == &cancel_)
        end(0);
}

void NameAndPasswordContentComponent::textEditorTextChanged(juce::TextEditor &e)
{
    // The password field was given the name "password" in the constructor's initialiser list, and
    // this test relies on it. Renaming that field would send the password into result_.name.
    if (e.getName() == "password")
        result_.password = e.getText();
    else
        result_.name = e.getText();
}

void NameAndPasswordContentComponent::textEditorReturnKeyPressed(juce::TextEditor &)
{
    // Return in either field acts like Connect. Nothing has to be collected here, since each
    // change was already written to result_.
    end(1);
}

void NameAndPasswordContentComponent::textEditorEscapeKeyPressed(juce::TextEditor &)
{
    // nameandpassword_run turns off the window's own Escape handling, so this is how Escape
    // cancels from a field.
    end(0);
}

bool nameandpassword_run(NameAndPassword &io)
{
    // The dialog edits a copy: a cancel leaves the caller's texts alone.
    NameAndPassword edited = io;
    int result = 0;
    {
        // The content keeps a reference to edited, so the inner scope makes sure it is gone before
        // edited is copied back.
        NameAndPasswordContentComponent content(edited);
        result = NativeDialogWindow::showModalDialog({}, &content, nullptr, juce::Colours::white,
                                                     false, false, false);
    }
    // Only Connect and Return answer 1; Cancel, Escape and the close button answer 0.
    if (result != 1)
        return false;
    io = edited;
    return true;
}

} // namespace kiv::window
