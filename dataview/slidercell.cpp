// The slider cell.
#include "dataview/slidercell.h"

#include "dataview/dataviewtable.h"
#include "dataview/jdataview_internal.h"

using namespace kiv::dataview;

// Shows a cell's number as a horizontal slider and writes it back as the user moves it. setState
// reads the cell into the slider and sliderValueChanged goes the other way, with settingState_
// keeping a read from turning into a write. Both find the cell afresh by section, row and column
// id, and do nothing without an owner.
SliderCustomComponent::SliderCustomComponent(DataViewComponent *owner, long flags, symbol *options)
    : DataTableComponent(owner, flags, options),
      slider_(new juce::Slider(juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft))
{
    slider_->setWantsKeyboardFocus(false);
    if (flags & kSliderNoTextBox)
        slider_->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    // The interval of 0 means no snapping: any value between 0 and 1 can be set.
    if (flags & kSliderUnitRange)
        slider_->setRange(0.0, 1.0, 0.0);
    slider_->addListener(this);
    addAndMakeVisible(slider_);
}

SliderCustomComponent::~SliderCustomComponent()
{
    slider_->removeListener(this);
}

void SliderCustomComponent::resized()
{
    slider_->setBounds(getLocalBounds().reduced(2));
}

void SliderCustomComponent::setState()
{
    if (auto *o = getOwner()) {
        // The value read is shown, not written back.
        settingState_ = true;
        slider_->setValue(o->getSectionCellDoubleValue(getSection(), getRow(), getColumnId()),
                          juce::dontSendNotification);
        settingState_ = false;
    }
}

void SliderCustomComponent::sliderValueChanged(juce::Slider *)
{
    if (settingState_)
        return;
    if (auto *o = getOwner())
        o->setSectionCellDoubleValue(getSection(), getRow(), getColumnId(), slider_->getValue());
}

void SliderCustomComponent::sliderDragStarted(juce::Slider *)
{
    // One gesture, one change, when the column brackets its changes.
    if (auto *o = getOwner()) {
        t_jcolumn *c = o->cellColumn(getColumnId());
        // Both messages are needed, since a begin with no matching end would leave the change
        // open.
        if (c && c->beginchangemsg && c->endchangemsg)
            beginChange();
    }
}

void SliderCustomComponent::sliderDragEnded(juce::Slider *)
{
    endChange();
}
