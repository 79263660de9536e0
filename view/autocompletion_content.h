/*
 * The content of the completion popup: the sectioned list over the whole
 * area and, in argument and attribute modes, a description pane of mark-up
 * text along its bottom, whose <o>name</o> words are links to the
 * reference pages of those objects. Main thread only.
 */
#ifndef KIV_VIEW_AUTOCOMPLETION_CONTENT_H
#define KIV_VIEW_AUTOCOMPLETION_CONTENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kernel/kivtypes.h"

class HierarchicalListBox;
struct _hashtab;

namespace kiv::docs {
class MarkupComponent;
}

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
    /* The pane's mark-up text (never read as a format), laid out in the
     * system font at 11; ignored while the pane is hidden. A text that is
     * not well-formed shows what came before its fault. */
    void setDescriptionText(const juce::String &text);
    juce::String getDescriptionText() const { return text_; }
    juce::Rectangle<int> getDescriptionBounds() const;
    kiv::docs::MarkupComponent &getMarkup() { return *markup_; }

private:
    HierarchicalListBox &list_;
    AutoCompletionComponent &owner_;
    std::unique_ptr<kiv::docs::MarkupComponent> markup_;
    _hashtab *tags_ = nullptr; // "o": a link to an object's reference page
    juce::String text_;
    bool showDescription_ = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AutoCompletionContentComp)
};

} // namespace kiv::view

#endif
