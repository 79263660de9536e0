// A transparent screen over a whole data-view table while a colour cell's
// pop-up is open: a press anywhere on the table tells its target
// "clickinscreen" (the pop-up closes) instead of reaching the rows. Main
// thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv.h"

class DataViewComponent;

class DataViewClickScreenComponent : public juce::Component {
public:
    DataViewClickScreenComponent(DataViewComponent *owner, object *target);
    ~DataViewClickScreenComponent() override;

    void mouseDown(const juce::MouseEvent &) override;
    object *getTarget() const { return target_; }

private:
    juce::Component::SafePointer<juce::Component> owner_;
    object *target_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DataViewClickScreenComponent)
};
