// The slider cell: a horizontal slider whose every change writes the
// cell's value. When the column has begin and end messages, one drag is
// one change (begin at the press, end at the release). Main thread only.
#pragma once

#include "dataview/datatablecomponent.h"

namespace kiv::dataview {
enum SliderCellFlag : long {
    kSliderNoTextBox = 0x1,
    kSliderUnitRange = 0x2,
};
}

class SliderCustomComponent : public DataTableComponent, public juce::Slider::Listener {
public:
    SliderCustomComponent(DataViewComponent *owner, long flags, symbol *options);
    ~SliderCustomComponent() override;

    void sliderValueChanged(juce::Slider *) override;
    void sliderDragStarted(juce::Slider *) override;
    void sliderDragEnded(juce::Slider *) override;
    void resized() override;
    void setState() override;

    juce::Slider &slider() { return *slider_; }

private:
    juce::Slider *slider_;
    bool settingState_ = false;
};
