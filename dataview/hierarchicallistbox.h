// A single-column list divided into sections, as the completion pop-up and
// the reference lists show: header bands with a disclosure triangle, the
// name, the item count and a show-more link, and items with an icon, a
// bold text and a plain subtext, unless the model paints them. Every model
// operation has a default, so a model overrides only what it needs. Main
// thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "dataview/sectionrows.h"

class HierarchicalListBoxModel {
public:
    virtual ~HierarchicalListBoxModel() = default;
    virtual int getNumSections() { return 0; }
    virtual void *getSectionAtIndex(int) { return nullptr; }
    virtual bool sectionHeaderIsSelectable(void *) { return false; }
    virtual bool isSectionOpen(void *) { return false; }
    virtual void sectionSetOpen(void *, bool) {}
    virtual bool sectionShowsAll(void *) { return false; }
    virtual void sectionSetShowsAll(void *, bool) {}
    virtual bool isSectionHeaderVisible(void *) { return false; }
    virtual void topWasSelected() {}
    virtual int getNumRowsForSection(void *) { return 0; }
    virtual bool sectionShowsMoreOrLess(void *section);
    virtual juce::String getSectionHeaderName(void *) { return {}; }
    virtual int getSectionDefaultShowingItemCount(void *) { return 20; }
    // "Show Less" / "Show More", translated.
    virtual juce::String getSectionHeaderShowMoreText(void *section);
    virtual bool getSectionHeaderShowItemCount(void *) { return true; }
    virtual juce::Image getSectionHeaderIcon(void *) { return {}; }
    virtual juce::Font getSectionHeaderFont(void *);
    virtual void getSectionItem(void *, int, juce::Image &, juce::Image *, juce::String &,
                                juce::String &)
    {
    }
    virtual juce::Font getSectionItemFont(void *, int);
    virtual void sectionOpeningChanged(void *) {}
    virtual void sectionShowingAllChanged(void *) {}
    virtual void sectionItemSelected(void *, int) {}
    virtual void sectionItemClicked(void *, int, const juce::MouseEvent &) {}
    virtual void sectionItemDoubleClicked(void *, int, const juce::MouseEvent &) {}
    virtual void sectionHeaderSelected(void *) {}
    virtual bool sectionHeaderClicked(void *, const juce::MouseEvent &) { return false; }
    virtual bool sectionHeaderDoubleClicked(void *, const juce::MouseEvent &) { return false; }
    virtual void selectedRowsChangedInSection(void *, int) {}
    virtual bool paintSectionRowItem(void *, int, juce::Graphics &, int, int, bool) { return false; }
    virtual bool paintSectionHeader(void *, juce::Graphics &, int, int, bool) { return false; }
    virtual void drawDisclosureTriangle(void *section, juce::Graphics &, int width, int height,
                                        bool open, bool selected, bool);
    virtual void drawMoreOrLess(void *section, juce::Graphics &, int width, int height);
    virtual juce::Component *refreshComponentForSectionRow(void *, int, bool,
                                                           juce::Component *existing)
    {
        delete existing;
        return nullptr;
    }
    virtual juce::Colour getSectionHeaderBackgroundColour(void *, bool)
    {
        return juce::Colours::lightgrey;
    }
    virtual juce::Colour getSectionHeaderTextColour(void *, bool) { return juce::Colours::darkgrey; }
    virtual juce::Colour getSectionItemTextColour(void *, int, bool) { return juce::Colours::black; }
    virtual juce::Colour getSectionItemBackgroundColour(void *, int row, bool selected);
    virtual int getRowHeight() { return 20; }
    virtual bool otherKeyPressed(const juce::KeyPress &, int) { return false; }
    virtual void deleteKeyPressed(void *, int) {}
    virtual void returnKeyPressed(void *, int) {}
    virtual bool getSelectionIsCircular() { return true; }
    virtual bool getTopIsSelectable() { return false; }
    virtual juce::var getSectionDragSourceDescription(void *, const juce::SparseSet<int> &)
    {
        return {};
    }
    virtual void paintBackground(juce::Graphics &, int, int, int, int) {}

private:
    // The list holds its model weakly.
    JUCE_DECLARE_WEAK_REFERENCEABLE(HierarchicalListBoxModel)
};

class HierarchicalListBox : public juce::ListBox,
                            public juce::ListBoxModel {
public:
    // The model is not owned; it may be freed while the list shows it,
    // which leaves the list empty.
    HierarchicalListBox(const juce::String &name, HierarchicalListBoxModel *model);
    ~HierarchicalListBox() override;

    // The model, or null once it has been freed.
    virtual HierarchicalListBoxModel *getModel() const { return sections_.model(); }

    kiv_sections::Place rowToSectionAndRow(int row);
    int sectionAndRowToRow(void *section, int rowInSection);
    int sectionRowCount(void *section);
    std::vector<kiv_sections::SectionRows> transformRows(const juce::SparseSet<int> &rows);
    void scrollToSectionHeader(void *section);

    void toggleHeaderOpen(void *section);
    void toggleMoreOrLess(void *section);
    void setHeaderOpen(void *section, bool open);
    virtual void selectNext();
    virtual void selectPrevious();

    // The left edge of the show-more link of the section's header at this
    // width, -1 when it shows none (closed, nothing more, or too narrow).
    int moreTextLeft(void *section, int width);

    // Reads the model's sections again and updates the rows: what a model
    // that changed its sections calls. (JUCE's own updateContent, which
    // this hides, updates the rows of the sections as last read.)
    void updateContent();
    // The rows of the sections as last read.
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics &, int width, int height, bool selected) override;
    juce::Component *refreshComponentForRow(int row, bool selected,
                                            juce::Component *existing) override;
    void listBoxItemClicked(int row, const juce::MouseEvent &) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent &) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void deleteKeyPressed(int lastRowSelected) override;
    void returnKeyPressed(int lastRowSelected) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int> &rows) override;

    // The list-box hooks JUCE 7 lacks.
    virtual bool otherKeyPressed(const juce::KeyPress &key, int lastRowSelected);
    virtual void paintBackground(juce::Graphics &, int x, int y, int width, int height);
    bool keyPressed(const juce::KeyPress &key) override;
    void paint(juce::Graphics &) override;

private:
    juce::String headerText(void *section);
    HierarchicalListBoxModel *model() const { return sections_.model(); }

    kiv_sections::ModelSections<HierarchicalListBoxModel> sections_;
    kiv_sections::ListSelector<HierarchicalListBoxModel> selector_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HierarchicalListBox)
};
