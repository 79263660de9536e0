// The check-box cell.
#include "dataview/checkboxcell.h"

#include "dataview/dataviewtable.h"

CheckBoxCustomComponent::CheckBoxCustomComponent(DataViewComponent *owner, long flags, symbol *options)
    : DataTableComponent(owner, flags, options), toggle_(new CheckBoxToggleButton({}))
{
    toggle_->setWantsKeyboardFocus(false);
    toggle_->setClickingTogglesState(true);
    toggle_->setTriggeredOnMouseDown(true);
    if (owner)
        toggle_->setFont(owner->getCellFont());
    toggle_->addListener(this);
    addAndMakeVisible(toggle_);
}

CheckBoxCustomComponent::~CheckBoxCustomComponent()
{
    toggle_->removeListener(this);
}

void CheckBoxCustomComponent::resized()
{
    toggle_->setBounds(getLocalBounds().reduced(2));
}

void CheckBoxCustomComponent::setState()
{
    if (auto *o = getOwner()) {
        shownValue_ = o->getSectionCellIntegerValue(getSection(), getRow(), getColumnId());
        // The box and its mark in the cell's text colour, so they read on
        // whatever rows the client chose.
        toggle_->setColour(juce::ToggleButton::textColourId,
                           o->getSectionCellTextColour(getSection(), getRow(), getColumnId()));
    }
    toggle_->setToggleState(shownValue_ != 0, juce::dontSendNotification);
}

long CheckBoxCustomComponent::returnKeyPressed()
{
    toggle_->triggerClick();
    return 1;
}

void CheckBoxCustomComponent::buttonClicked(juce::Button *)
{
    clicked_ = true;
    // The toggle flips before its click is told: the state is written now,
    // not only at the next change of the button's look.
    writeToggle();
}

void CheckBoxCustomComponent::buttonStateChanged(juce::Button *)
{
    writeToggle();
}

void CheckBoxCustomComponent::writeToggle()
{
    juce::Component::SafePointer<CheckBoxCustomComponent> self(this);
    const long state = toggle_->getToggleState() ? 1 : 0;
    if ((state != 0) != (shownValue_ != 0)) {
        shownValue_ = state;
        beginChange();
        if (auto *o = getOwner(); o && self)
            o->setSectionCellIntegerValue(getSection(), getRow(), getColumnId(), shownValue_);
        if (!self)
            return;
        endChange();
    }
    if (self && clicked_) {
        clicked_ = false;
        notifyClicked();
    }
}
