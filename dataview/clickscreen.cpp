// The click screen of an open colour pop-up.
#include "dataview/clickscreen.h"

#include "dataview/dataviewtable.h"

DataViewClickScreenComponent::DataViewClickScreenComponent(DataViewComponent *owner, object *target)
    : owner_(owner), target_(target)
{
    // The screen takes the press itself; with false no child could take one in its place.
    setInterceptsMouseClicks(true, false);
}

DataViewClickScreenComponent::~DataViewClickScreenComponent()
{
    if (auto *parent = getParentComponent())
        parent->removeChildComponent(this);
}

void DataViewClickScreenComponent::mouseDown(const juce::MouseEvent &)
{
    // A null target still swallows the press; it just tells nobody.
    if (target_)
        object_method(target_, gensym("clickinscreen"));
}
