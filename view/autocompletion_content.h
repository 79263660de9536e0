/*
 * The content of the completion popup: the sectioned list over the whole
 * area and, in argument and attribute modes, a description pane of plain
 * text along its bottom. Main thread only.
 */
#ifndef KIV_VIEW_AUTOCOMPLETION_CONTENT_H
#define KIV_VIEW_AUTOCOMPLETION_CONTENT_H

#include <juce_gui_basics/juce_gui_basics.h>

class HierarchicalListBox;

namespace kiv::view {

class AutoCompletionComponent;

class AutoCompletionContentComp : public juce::Component {
public:
    /* The list is not owned (the completion component deletes it). */
    AutoCompletionContentComp(HierarchicalListBox &list, AutoCompletionComponent &owner);
    ~AutoCompletionContentComp() override;

    void paint(juce::Graphics &g) override;
    void resized() override;

    /* Shows or hides the description pane and lays the content out again. */
    void showDescription(bool show);
    bool isDescriptionShown() const { return showDescription_; }
    /* The pane's text, shown as it stands (never read as a format or as
     * mark-up); ignored while the pane is hidden. */
    void setDescriptionText(const juce::String &text);
    juce::String getDescriptionText() const { return description_.getText(); }
    juce::Rectangle<int> getDescriptionBounds() const { return description_.getBounds(); }

private:
    HierarchicalListBox &list_;
    AutoCompletionComponent &owner_;
    juce::Label description_;
    bool showDescription_ = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AutoCompletionContentComp)
};

} // namespace kiv::view

#endif
