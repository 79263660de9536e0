// A table divided into sections, each with an optional header row (a band
// with a disclosure triangle, icon, name and a show-more link) that opens
// and closes, and may show only its first rows until asked for more. The
// table owns no data: it maps its flat rows onto (section, row, header) and
// forwards every question and event to its model. Main thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "dataview/sectionrows.h"

// Sections are opaque pointers chosen by the model; rows count from 0
// within their section; a header row is row -1.
class HierarchicalTableListBoxModel {
public:
    virtual ~HierarchicalTableListBoxModel() = default;

    // Moving past the last or first row wraps around.
    bool selectionIsCircular = false;
    // Moving above the first row deselects every row (topWasSelected).
    bool topIsSelectable = false;

    virtual int getNumSections() = 0;
    virtual void *getSectionAtIndex(int index) = 0;
    virtual bool sectionHeaderIsSelectable(void *) { return false; }
    virtual bool isSectionOpen(void *section) = 0;
    virtual void sectionSetOpen(void *section, bool open) = 0;
    virtual bool sectionShowsAll(void *section) = 0;
    virtual void sectionSetShowsAll(void *, bool) {}
    virtual bool isSectionHeaderVisible(void *section) = 0;
    virtual void topWasSelected() {}
    virtual bool sectionHeaderDrawsGradient(void *) { return true; }
    virtual int getNumRowsForSection(void *section) = 0;
    // Whether the header offers to show more or fewer rows.
    virtual bool sectionShowsMoreOrLess(void *section);
    virtual juce::String getSectionHeaderName(void *section) = 0;
    // 0: every row.
    virtual int getSectionDefaultShowingItemCount(void *) { return 0; }
    // "Show %d More" / "Show First %d Results".
    virtual juce::String getSectionHeaderShowMoreText(void *section);
    virtual juce::Image getSectionHeaderIcon(void *) { return {}; }
    virtual juce::Font getSectionHeaderFont(void *);
    virtual void paintSectionCell(juce::Graphics &, void *, int, int, int, int, bool) {}
    virtual void paintSectionRowBackground(juce::Graphics &, void *, int, int, int, bool) {}
    virtual juce::Component *refreshComponentForSectionCell(void *, int, int, bool,
                                                            juce::Component *existing)
    {
        return existing;
    }
    virtual void sectionOpeningChanged(void *) {}
    virtual void sectionShowsAllChanged(void *) {}
    virtual void sectionHeaderSelected(void *) {}
    virtual bool sectionHeaderClicked(void *, const juce::MouseEvent &) { return false; }
    virtual bool sectionHeaderDoubleClicked(void *, const juce::MouseEvent &) { return false; }
    virtual void sectionCellClicked(void *, int, int, const juce::MouseEvent &) {}
    virtual void sectionCellDoubleClicked(void *, int, int, const juce::MouseEvent &) {}
    virtual void backgroundClicked() {}
    virtual void sortOrderChanged(int, bool) {}
    virtual juce::String getSectionCellTooltip(void *, int, int) { return {}; }
    virtual juce::var getSectionDragSourceDescription(void *, const juce::SparseSet<int> &)
    {
        return {};
    }
    virtual void mouseEnteredSectionCell(void *, int, int, const juce::MouseEvent &) {}
    virtual void mouseExitedSectionCell(void *, int, int, const juce::MouseEvent &) {}
    virtual void mouseMovedInSectionCell(void *, int, int, const juce::MouseEvent &) {}
    virtual void paintBackground(juce::Graphics &, int, int, int, int) {}
    virtual void returnKeyPressedInSection(void *, int) {}
    virtual void deleteKeyPressedInSection(void *, int) {}
    virtual bool otherKeyPressedInSection(const juce::KeyPress &, void *, int) { return false; }
    virtual bool keyPressedWhenNothingSelected(const juce::KeyPress &) { return false; }
    virtual bool ignoreAllKeyPresses() { return false; }
    virtual juce::Colour getSectionHeaderBackgroundColour(void *, bool);
    virtual juce::Colour getSectionHeaderTextColour(void *, bool);
    virtual juce::Colour getSectionItemTextColour(void *, int, bool) { return juce::Colours::black; }
    virtual juce::Colour getSectionItemBackgroundColour(void *, int row, bool selected);
    virtual void getSectionHeaderOutline(bool &top, bool &bottom)
    {
        top = true;
        bottom = false;
    }
    virtual int getRowHeight() { return 20; }
    virtual void selectedRowsChangedInSection(void *, int) {}
    virtual int getColumnAutoSizeWidthForSection(void *, int) { return 0; }

private:
    // The table holds its model weakly.
    JUCE_DECLARE_WEAK_REFERENCEABLE(HierarchicalTableListBoxModel)
};

class HierarchicalTableListBox : public juce::TableListBox,
                                 public juce::TableListBoxModel {
public:
    // The model is not owned; it may be freed while the table shows it,
    // which leaves the table empty.
    HierarchicalTableListBox(const juce::String &name, HierarchicalTableListBoxModel *model);
    ~HierarchicalTableListBox() override;

    // The model, or null once it has been freed.
    HierarchicalTableListBoxModel *getHierarchicalModel() const { return sections_.model(); }

    // Where a flat row lies (explicitly outside every section when so).
    kiv_sections::Place rowToSectionAndRow(int row);
    // The flat row, -1 for an unknown section or a row not shown.
    int sectionAndRowToRow(void *section, int rowInSection);
    int sectionRowCount(void *section);

    juce::Component *getSectionCellComponent(void *section, int columnId, int rowInSection);
    juce::Rectangle<int> getSectionCellPosition(void *section, int columnId, int rowInSection,
                                                bool relativeToComponentTopLeft);
    juce::Component *getSectionRowComponent(void *section, int rowInSection);
    void scrollToEnsureSectionRowIsOnscreen(void *section, int rowInSection);
    void scrollToSectionHeader(void *section);
    void selectRowInSection(void *section, int rowInSection, bool dontScroll,
                            bool deselectOthersFirst);
    bool isRowSelectedInSection(void *section, int rowInSection);
    // The selection as rows within their sections, range by range.
    std::vector<kiv_sections::SectionRows> getSelectedRowsAndSections();

    void toggleHeaderOpen(void *section);
    void toggleMoreOrLess(void *section);
    virtual void selectNext();
    virtual void selectPrevious();

    // The table model, mapped and forwarded.
    // Reads the model's sections again and updates the rows: what a model
    // that changed its sections calls. (JUCE's own updateContent, which
    // this hides, updates the rows of the sections as last read.)
    void updateContent();
    // The rows of the sections as last read.
    int getNumRows() override;
    void paintRowBackground(juce::Graphics &, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics &, int row, int columnId, int width, int height,
                   bool selected) override;
    juce::Component *refreshComponentForCell(int row, int columnId, bool selected,
                                             juce::Component *existing) override;
    void cellClicked(int row, int columnId, const juce::MouseEvent &) override;
    void cellDoubleClicked(int row, int columnId, const juce::MouseEvent &) override;
    void backgroundClicked(const juce::MouseEvent &) override;
    void sortOrderChanged(int columnId, bool forwards) override;
    int getColumnAutoSizeWidth(int columnId) override;
    juce::String getCellTooltip(int row, int columnId) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void deleteKeyPressed(int lastRowSelected) override;
    void returnKeyPressed(int lastRowSelected) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int> &rows) override;

    // The list-box hooks JUCE 7 lacks.
    virtual bool otherKeyPressed(const juce::KeyPress &key, int lastRowSelected);
    virtual bool ignoreAllKeyPresses();
    virtual void mouseEnteredCell(int row, int columnId, const juce::MouseEvent &);
    virtual void mouseExitedCell(int row, int columnId, const juce::MouseEvent &);
    virtual void mouseMovedInCell(int row, int columnId, const juce::MouseEvent &);
    virtual void paintBackground(juce::Graphics &, int x, int y, int width, int height);

    // JUCE's own keys first (arrows, pages, Home/End, Return, Delete,
    // Ctrl+A); the rest to otherKeyPressed. Nothing at all while the model
    // ignores every key.
    bool keyPressed(const juce::KeyPress &key) override;
    // The model paints below the last row.
    void paint(juce::Graphics &) override;

private:
    class CellHover;
    HierarchicalTableListBoxModel *model() const { return sections_.model(); }

    kiv_sections::ModelSections<HierarchicalTableListBoxModel> sections_;
    kiv_sections::ListSelector<HierarchicalTableListBoxModel> selector_;
    std::unique_ptr<CellHover> hover_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HierarchicalTableListBox)
};

// The band of one header row, placed in the first visible column and
// stretched over the whole table.
class HTLBSectionHeaderComponent : public juce::Component {
public:
    HTLBSectionHeaderComponent(int row, HierarchicalTableListBox &owner, void *section,
                               bool selected);
    void paint(juce::Graphics &) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDoubleClick(const juce::MouseEvent &) override;
    static void drawDisclosureTriangle(HierarchicalTableListBoxModel &, void *section,
                                       juce::Graphics &, int width, int height, bool open,
                                       bool selected);

    void *section() const { return section_; }
    // Makes it the header of another row (or the same one, now selected or
    // not) when the table refreshes a cell it stands in.
    void update(int row, void *section, bool selected);
    // The left edge of the show-more link in this header now; -1 when the
    // header shows none or is too narrow for it.
    int moreTextLeft() const;

private:
    juce::Font font() const;
    int row_;
    HierarchicalTableListBox &owner_;
    void *section_;
    bool selected_;
    bool resizing_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HTLBSectionHeaderComponent)
};
