/*
 * Lays out and paints a find bar and turns what the user does in it into messages. Typing, Return,
 * Escape and button clicks arrive through listener callbacks and end in send(), which looks the
 * weakly held master up anew each time. A click on a result label takes a path of its own, as it
 * passes a screen point along. Results come back through setters, and those that change a label's
 * text call resized(), because label widths are measured from the text. resized() uses the
 * children without null checks, so the constructor sets a size only after making them all.
 */
#include "window/findbar.h"

#include "files/translation.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/symbol.h"
#include "kernel/weakref.h"
#include "window/closebutton.h"
#include "window/lookandfeel.h"

#include <cmath>

namespace {

juce::String tr(const char *text)
{
    return juce::String::fromUTF8(str_tr(text));
}

int textWidth(const juce::Font &f, const juce::String &s)
{
    // Rounded up, so that a text 41.2 pixels wide gets 42 and its last letter is not cut.
    return juce::roundToInt(std::ceil(f.getStringWidthFloat(s)));
}

// The field's room limits: below the lower one it keeps 100 pixels, above
// the upper one it stops growing at 250.
constexpr int kNarrowRoom = 300;
constexpr int kWideRoom = 752;

} // namespace

// ------------------------------------------------------------------ label

FindComponentLabel::FindComponentLabel(FindComponent *owner, const juce::String &name)
    : juce::Label(name, {}), owner_(owner)
{
    setFont(kiv_system_font(14.0f, false));
    setColour(juce::Label::textColourId, juce::Colours::white);
}

void FindComponentLabel::mouseUp(const juce::MouseEvent &e)
{
    juce::Label::mouseUp(e);
    // The release that ends a drag also comes here; mouseWasClicked() lets only a real click
    // through.
    if (owner_ && e.mouseWasClicked())
        owner_->resultLabelClicked(this);
}

// -------------------------------------------------------------------- bar

FindComponent::FindComponent(bool selectAllVisible) : selectAllShown_(selectAllVisible)
{
    findField_ = std::make_unique<ClearableTextEditor>(false);
    juce::Colour bg = juce::Colours::white;
    jcolor_getjucecolor(gensym("toolbar_enabled_off"), &bg);
    findField_->setBackgroundColour(bg);
    findField_->setHasClearButton(true);
    findField_->setHasMagnifyingGlass(false);
    findField_->setMargins(5, 1);
    findField_->getEditor()->addListener(this);
    findField_->addClearableTextEditorListener(this);

    selectAllLink_ = std::make_unique<UnderlinedButton>(tr("Select All"));
    prevLink_ = std::make_unique<UnderlinedButton>(tr("Prev"));
    nextLink_ = std::make_unique<UnderlinedButton>(tr("Next"));
    for (auto *l : {selectAllLink_.get(), prevLink_.get(), nextLink_.get()}) {
        l->setColour(juce::HyperlinkButton::textColourId, juce::Colours::white);
        l->addListener(this);
    }
    doneButton_ = std::make_unique<CloseButton>("Done");
    doneButton_->addListener(this);
    results1Label_ = std::make_unique<FindComponentLabel>(this, "TopResults");
    results2Label_ = std::make_unique<FindComponentLabel>(this, "SubpatcherResults");
    results2Label_->setFont(results2Label_->getFont().withStyle(juce::Font::underlined));

    addAndMakeVisible(results1Label_.get());
    addAndMakeVisible(results2Label_.get());
    addAndMakeVisible(findField_.get());
    // The link is made even when it is not shown: resized() measures it and buttonClicked()
    // compares with it.
    if (selectAllShown_)
        addAndMakeVisible(selectAllLink_.get());
    addAndMakeVisible(prevLink_.get());
    addAndMakeVisible(nextLink_.get());
    // Added last, so it lies in front of the second result label, whose bounds reach under it.
    addAndMakeVisible(doneButton_.get());
    // This already runs resized(): with a width of 0 the computed room is negative and the field
    // takes its lower limit.
    setBounds(0, 0, 0, kHeight);
}

// The children leave the bar before the member pointers delete them, and clearing the master
// releases the weak reference, which nothing else would free.
FindComponent::~FindComponent()
{
    findField_->getEditor()->removeListener(this);
    removeAllChildren();
    setFindMaster(nullptr);
}

juce::Button *FindComponent::getDoneButton() const
{
    return doneButton_.get();
}

// The old weak reference is freed before the new one is made, so the bar holds at most one; null
// just lets go of the master.
void FindComponent::setFindMaster(object *master)
{
    if (findMaster_)
        weakref_free(findMaster_);
    findMaster_ = master ? weakref_new(master) : nullptr;
}

object *FindComponent::getFindMaster() const
{
    return findMaster_ ? weakref_get(findMaster_) : nullptr;
}

void FindComponent::send(const char *message)
{
    if (object *master = getFindMaster())
        object_method(master, gensym(message));
}

void FindComponent::setSelectAllVisible(bool show)
{
    // The child is added or removed only on a change. No new layout is needed, as resized()
    // reserves the link's room either way.
    if (show && !selectAllShown_)
        addAndMakeVisible(selectAllLink_.get());
    else if (!show && selectAllShown_)
        removeChildComponent(selectAllLink_.get());
    selectAllShown_ = show;
}

void FindComponent::activateFind(bool activate)
{
    if (!activate)
        return;
    auto *ed = findField_->getEditor();
    ed->selectAll();
    // JUCE expects a component to be showing when it grabs the focus; in a hidden bar the text is
    // selected but the focus stays where it was.
    if (ed->isShowing())
        ed->grabKeyboardFocus();
}

juce::String FindComponent::getFindText() const
{
    return findField_->getEditor()->getText();
}

void FindComponent::setFindText(const juce::String &text)
{
    // false keeps the editor from telling its listeners, so a text set by the master does not come
    // back to it as "findtextchanged".
    findField_->getEditor()->setText(text, false);
    // Without a notification the field does not learn of it by itself.
    findField_->setHasClearButton(findField_->hasClearButton());
}

void FindComponent::setFindResult1Text(const juce::String &text)
{
    results1Label_->setText(text, juce::dontSendNotification);
    // The first label is placed from the left edge of the second, so a new text in either one
    // needs both laid out again.
    resized();
}

void FindComponent::setFindResult2Text(const juce::String &text)
{
    results2Label_->setText(text, juce::dontSendNotification);
    resized();
}

void FindComponent::setFindEnablement(bool enabled)
{
    selectAllLink_->setEnabled(enabled);
    nextLink_->setEnabled(enabled);
    prevLink_->setEnabled(enabled);
}

// A third of the room between the limits, which meet the fixed widths without a jump: 300 gives
// 100, 600 gives 200, 752 gives 250. Negative room gives 100 too, so the field never vanishes in a
// narrow bar.
int FindComponent::fieldWidthFor(int d)
{
    if (d > kWideRoom)
        return 250;
    if (d >= kNarrowRoom)
        return d / 3;
    return 100;
}

void FindComponent::resized()
{
    const int W = getWidth(), Hb = getHeight(), h = Hb - 6;
    const juce::Font bold = kiv_system_font(14.0f, true);
    for (auto *l : {selectAllLink_.get(), prevLink_.get(), nextLink_.get()}) {
        // false stops the link from scaling its font to its height; otherwise it would be drawn in
        // another size than the one measured on the next line.
        l->setFont(bold, false, juce::Justification::centredLeft);
        l->setSize(textWidth(bold, l->getButtonText()), h);
    }
    doneButton_->setSize(13, 13);
    // Room left for field and results. With W 600, links of 70, 35 and 35 and the button's 13, d
    // is 600 - 153 - 40 = 407 and the field gets 135.
    const int d = W - (selectAllLink_->getWidth() + nextLink_->getWidth() + prevLink_->getWidth() +
                       doneButton_->getWidth()) -
                  40;
    const int fw = fieldWidthFor(d);
    findField_->setSize(fw, h);
    for (auto *l : {results1Label_.get(), results2Label_.get()})
        l->setSize(textWidth(l->getFont(), l->getText()) + h + 6, h);

    doneButton_->setTopLeftPosition(W - 5 - doneButton_->getWidth(),
                                    int(Hb * 0.5 - doneButton_->getHeight() * 0.5));
    findField_->setTopLeftPosition(5, 3);
    // "Select All" keeps its room while it is hidden.
    const int sa = selectAllLink_->getWidth();
    // Gaps of 5 from the field on: a field of 135 ends at 140, "Select All" of 70 starts at 145,
    // "Prev" of 35 at 220 and "Next" at 260.
    selectAllLink_->setTopLeftPosition(fw + 10, 3);
    prevLink_->setTopLeftPosition(fw + sa + 15, 3);
    nextLink_->setTopLeftPosition(fw + sa + prevLink_->getWidth() + 20, 3);
    // Right-aligned to the same edge as the done button. The h + 6 pixels added to the label's
    // width keep its text clear of the button.
    results2Label_->setTopLeftPosition(W - 5 - results2Label_->getWidth(), 2);
    results1Label_->setTopLeftPosition(results2Label_->getX() - results1Label_->getWidth(), 2);
}

void FindComponent::paint(juce::Graphics &g)
{
    auto *look = dynamic_cast<KivLookAndFeel *>(&getLookAndFeel());
    if (!look)
        return;
    // Stays false when no ancestor is a top-level window; otherwise the nearest one decides.
    bool active = false;
    for (juce::Component *c = getParentComponent(); c; c = c->getParentComponent())
        if (auto *tw = dynamic_cast<juce::TopLevelWindow *>(c)) {
            active = tw->isActiveWindow();
            break;
        }
    g.reduceClipRegion(getLocalBounds());
    look->paintBarBackground(g, getWidth(), getHeight(), false, active);
}

void FindComponent::textEditorTextChanged(juce::TextEditor &)
{
    send("findtextchanged");
}

void FindComponent::textEditorReturnKeyPressed(juce::TextEditor &)
{
    send("findreturnkeypressed");
}

void FindComponent::textEditorEscapeKeyPressed(juce::TextEditor &)
{
    send("finddoneclicked");
}

void FindComponent::buttonClicked(juce::Button *b)
{
    if (b == nextLink_.get())
        send("findnextclicked");
    else if (b == prevLink_.get())
        send("findprevclicked");
    else if (b == selectAllLink_.get())
        send("findselectallclicked");
    else if (b == doneButton_.get())
        send("finddoneclicked");
}

void FindComponent::resultLabelClicked(FindComponentLabel *label)
{
    object *master = getFindMaster();
    if (!master)
        return;
    const char *name = label == results1Label_.get() ? "findresults1clicked" : "findresults2clicked";
    // Looked up each time: a master without the method is skipped.
    method m = object_method_direct_getmethod(master, gensym(name));
    // nullfn stands for "no method" here, just as null does.
    if (!m || m == kiv::as_method(nullfn))
        return;
    // The call goes to the object this lookup returns, which need not be the master itself.
    auto *target = static_cast<object *>(object_method_direct_getobject(master, gensym(name)));
    const auto at = label->getScreenPosition();
    using Fn = void (*)(object *, double, double);
    // Called through a typed pointer, so the master's method must take exactly an object and two
    // doubles. A label at (400, 100) and 20 high sends 400, 120.
    reinterpret_cast<Fn>(m)(target, double(at.x), double(at.y + label->getHeight()));
}
