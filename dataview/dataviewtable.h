// The table that shows one data view in one patcher view: the component a
// data view makes for each view (jdataview_patchervis) and hands to the
// view as the hosting box's contained component. It holds one child, a
// sectioned table whose model it is; it turns the data view's sections,
// columns and rows into table rows and header columns, paints rows and
// cells from the client's answers, applies the data view's notifications,
// and turns clicks, keys, hovering and drags into messages of the client
// protocol (dataview/jdataview.h). It keeps no cell data.
//
// The selection is kept by row identity: across sorts, deletions, section
// changes and rebuilds the rows the user selected stay selected wherever
// they move (see keepSelection below).
//
// The gestures are split by kind: dataviewtable.cpp (structure, life,
// notifications, header, sizing, selection), dataviewtable_paint.cpp,
// dataviewtable_input.cpp (clicks, keys, cells, hovering, tooltips,
// drags). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "dataview/characterheightfont.h"
#include "dataview/dataview_typeahead.h"
#include "dataview/dataviewcell.h"
#include "dataview/dataviewcomponent.h"
#include "dataview/hierarchicaltablelistbox.h"
#include "view/dragrecipient.h"

namespace kiv::view {
class ZoomController;
}

class DataViewComponent : public juce::Component,
                          public DataViewComponentBase,
                          public HierarchicalTableListBoxModel,
                          public juce::ComponentListener,
                          public juce::TableHeaderComponent::Listener,
                          public kiv::view::DragRecipient {
public:
    DataViewComponent(t_jdataview *dv, object *patcherview);
    ~DataViewComponent() override;

    // The maker jdataview_patchervis uses (installed by jdataview_initclass).
    static DataViewComponentBase *make(t_jdataview *dv, object *patcherview, object *box);

    // ------------------------------------------------ the data view's side
    juce::Component *component() override { return this; }
    void patchervis(object *patcherview) override;
    void patcherinvis() override;
    void obscuring() override;
    void containerSizeStep() override;
    std::vector<void *> selectedRows() const override;
    void selectAll() override;
    void selectNone() override;
    void selectCell(const t_celldesc &cell) override;
    std::vector<long> headerColumnIds() const override;
    long headerColumnWidth(long id) const override;
    long sortColumnId() const override { return getSortColumn(); }
    bool scrollValues(bool vertical, double &min, double &max, double &start,
                      double &size) const override;
    void setScrollValues(bool vertical, double start, double size) override;
    void setScrollBarsShown(bool vertical, bool horizontal) override;
    void forceCellVisible(const t_celldesc &cell) override;
    void scrollToSection(t_jdv_section *section) override;
    bool cellTextSelected(bool justFocused) const override;
    void cellCut() override;
    void cellCopy() override;
    void cellPaste() override;

    // -------------------------------------------------- header and columns
    void initializeTable();
    void addColumn(t_jcolumn *column);
    void setColumnName(t_jcolumn *column, symbol *label);
    void showInvisibleColumns();
    void updateColumnVisibility();
    static int determineColumnFlags(t_jcolumn *column);
    void sortColumn(int columnId, bool forwards);
    void resort();
    int getSortColumn() const;
    int getColumnIdOfIndex(int index, bool onlyVisible) const;
    // autoSizeRightColumn, then the table's rows read again, the selection
    // kept by identity.
    void updateContent();

    // ------------------------------------------------------------ sections
    int getNumSections() override;
    void *getSectionAtIndex(int index) override;
    int getNumRowsForSection(void *section) override;
    bool isSectionOpen(void *section) override;
    void sectionSetOpen(void *section, bool open) override;
    bool sectionShowsAll(void *) override { return true; }
    bool isSectionHeaderVisible(void *section) override;
    juce::String getSectionHeaderName(void *section) override;
    juce::Image getSectionHeaderIcon(void *section) override;
    int getSectionDefaultShowingItemCount(void *) override { return 0; }
    void getSectionHeaderOutline(bool &top, bool &bottom) override;
    juce::Font getSectionHeaderFont(void *) override;
    bool sectionHeaderDrawsGradient(void *) override;
    juce::Colour getSectionHeaderBackgroundColour(void *, bool) override;
    juce::Colour getSectionHeaderTextColour(void *, bool) override;
    juce::Colour getSectionItemBackgroundColour(void *, int row, bool) override;
    int getRowHeight() override { return int(rowHeight_); }

    // ------------------------------------------------------------ painting
    void paintSectionRowBackground(juce::Graphics &, void *section, int row, int width, int height,
                                   bool selected) override;
    void paintSectionCell(juce::Graphics &, void *section, int row, int columnId, int width,
                          int height, bool selected) override;
    void paintBackground(juce::Graphics &, int x, int y, int width, int height) override;
    void customPaint(symbol *msg, juce::Graphics &g, void *section, int row, int columnId,
                     int width, int height, bool selected);
    // The text's full width.
    float drawTextInCell(juce::Graphics &g, juce::Colour colour, const juce::String &text,
                         double indent, int width, int height, int styleFlags,
                         bool infoButtonShown);
    bool shouldDrawBottomLine(void *section, int row, int columnId);
    kiv::view::ZoomController *getZoomController() const;

    // -------------------------------------------------------------- sizing
    void resized() override;
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;
    void autoSizeRightColumn();
    int getColumnAutoSizeWidthForSection(void *section, int columnId) override;
    juce::ScrollBar *getHorizScrollBar() const;
    juce::ScrollBar *getVertScrollBar() const;
    void tableColumnsChanged(juce::TableHeaderComponent *) override;
    void tableColumnsResized(juce::TableHeaderComponent *) override;
    void tableSortOrderChanged(juce::TableHeaderComponent *) override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

    // --------------------------------------------------- clicks and keys
    void sectionCellClicked(void *section, int row, int columnId, const juce::MouseEvent &) override;
    void *notifySectionCellClicked(void *section, int row, int columnId);
    void notifySectionCellContextualClicked(void *section, int row, int columnId);
    void sectionCellDoubleClicked(void *section, int row, int columnId,
                                  const juce::MouseEvent &) override;
    void backgroundClicked() override;
    void selectedRowsChangedInSection(void *section, int row) override;
    void sortOrderChanged(int columnId, bool forwards) override;
    void **getSelection();
    void **getRowsForSection(void *section, long *count);
    int selectedRowCount() const;
    void deselect();
    void grabKeyboardFocus();
    bool ignoreAllKeyPresses() override { return ignoreAllKeys_; }
    void returnKeyPressedInSection(void *section, int row) override;
    void deleteKeyPressedInSection(void *section, int row) override;
    bool otherKeyPressedInSection(const juce::KeyPress &key, void *section, int row) override;
    bool keyPressedWhenNothingSelected(const juce::KeyPress &key) override;

    // --------------------------------------------------------------- cells
    juce::Component *refreshComponentForSectionCell(void *section, int row, int columnId,
                                                    bool selected,
                                                    juce::Component *existing) override;
    // The cell kinds of jcolumn.h; null for any other (and for the kinds
    // no cell class is built for yet).
    DataViewCell *newCustomComponent(long kind, long flags, symbol *sym);
    void refreshCustomComponentsForRowInSection(void *section, int row, bool selected);
    // Refreshes a cell component the table already shows, from outside the
    // table's own refresh (a redraw of one cell, row or column).
    void refreshCellInPlace(void *section, int row, int columnId, bool selected,
                            juce::Component *existing);
    void enableRowInSection(void *section, int row, bool enable);
    void setSectionCellEnabled(void *section, int row, int columnId, bool enable);
    void editSectionCell(void *section, int row, int columnId);
    void setEditorCell(void *section, int columnId, int row);

    // Cell reads and writes of the cell components (the client protocol).
    long getSectionCellText(void *section, int row, int columnId, char *buffer, long length);
    juce::Colour getSectionCellTextColour(void *section, int row, int columnId);
    long getSectionCellTextStyle(void *section, int row, int columnId);
    double getSectionCellIndent(void *section, int row, int columnId);
    float getSectionCellTextWidth(void *section, int row, int columnId);
    juce::String getSectionCellDescription(void *section, int row, int columnId);
    long getSectionCellIntegerValue(void *section, int row, int columnId);
    double getSectionCellDoubleValue(void *section, int row, int columnId);
    void setSectionCellIntegerValue(void *section, int row, int columnId, long value);
    void setSectionCellDoubleValue(void *section, int row, int columnId, double value);
    void setSectionCellTextValue(void *section, int row, int columnId, const juce::String &text,
                                 bool asSymbol, bool asString);
    void setSectionCellValues(void *section, int row, int columnId, long count, atom *av);
    long getSectionCellTextLength(void *section, int row, int columnId, long *length);
    long getSectionCellUnitSyms(void *section, int row, int columnId, long *count, atom **av);
    long getSectionCellValues(void *section, int row, int columnId, long *count, atom *av);
    long getSectionCellFileTypes(void *section, int row, int columnId, long *count,
                                 filetype **types, char *allocated);
    juce::String getSectionCellFilterVal(void *section, int row, int columnId);
    // The enabled flags a client answers are the caller's to free; holding them
    // here frees them whichever way the caller leaves.
    using MenuFlags = std::unique_ptr<char, void (*)(void *)>;
    // The current item comes back in *current; *enabled is empty when the
    // client answered no flags (every item enabled).
    long getSectionCellMenu(void *section, int row, int columnId, long *count, atom *av,
                            MenuFlags *enabled, int *current);
    long getSectionCellIcon(void *section, int row, int columnId, t_jsurface **icon);
    bool canEditSectionCell(void *section, int row, int columnId);
    void notifyBeginChange(void *section, int row, int columnId);
    void notifyEndChange(void *section, int row, int columnId);
    juce::String getCellClue(void *section, int row, int columnId);
    juce::TextEditor *getSectionCellTextEditor(void *section, int row, int columnId) const;
    // The column of a cell, and whether its row is selected.
    t_jcolumn *cellColumn(int columnId) const { return columnOf(columnId); }
    bool isSectionRowSelected(void *section, int row) const;
    // Set while a cell's menu is up: cells then take no presses.
    void setMenuShowing(bool showing) { menuShowing_ = showing; }
    bool isMenuShowing() const { return menuShowing_; }
    // The end of a change a cell began, sent straight to the client: the
    // data view refuses ends once it is being freed, but a change a cell
    // opened must still close.
    void endChangeEvenWhileFreeing(void *section, int row, int columnId, void *rowRef);

    // A screen over the whole table that tells target "clickinscreen" on
    // a press (a colour cell's pop-up closes); one at a time.
    void addClickScreen(object *target);
    void deleteClickScreen();
    juce::Component *getClickScreen() const { return clickScreen_.get(); }
    // The colour cell whose pop-up is open (one per table), or null.
    void setOpenColourCell(juce::Component *cell) { openColourCell_ = cell; }
    juce::Component *getOpenColourCell() const { return openColourCell_.getComponent(); }
    // The info button over the hovered cell of a column that shows one.
    juce::Component *getInfoButton() const { return infoButton_.get(); }

    // ------------------------------------------------------------ hovering
    void mouseEnteredSectionCell(void *section, int row, int columnId, const juce::MouseEvent &) override;
    void mouseExitedSectionCell(void *section, int row, int columnId, const juce::MouseEvent &) override;
    void mouseMovedInSectionCell(void *section, int row, int columnId, const juce::MouseEvent &) override;
    bool inActiveWindow() const;
    juce::Rectangle<int> getSectionCellInfoButtonRect(void *section, int row, int columnId,
                                                      int width, int height);
    juce::String getSectionCellTooltip(void *section, int row, int columnId) override;
    // Makes the info button over the cell (shown after a rest).
    void showInfoButton(void *section, int row, int columnId);
    static constexpr int kInfoButtonDelayMs = 200;
    // The header's clue when the pointer rests on a header cell.
    void headerCellHovered(int columnId);

    // --------------------------------------------------------------- drags
    juce::var getSectionDragSourceDescription(void *section, const juce::SparseSet<int> &rows) override;
    object *getDragReceiver() override;
    object *getDragReference() override { return patcherView(); }

    // ------------------------------------------------------ for the tests
    HierarchicalTableListBox *getTable() const { return table_.get(); }
    const juce::Font &getCellFont() const { return font_; }
    const DataViewTypeAhead &typeAhead() const { return typeAhead_; }
    // Cell components made since the component was (refreshes that made
    // or kept one count once each).
    long cellRefreshes() const { return cellRefreshes_; }

    // Re-selecting more scattered rows than this costs JUCE's SparseSet
    // quadratic time (8 s for 50,000): the selection is cleared instead.
    static constexpr int kMaxScatteredSelection = 2000;
    // Where a cell's text starts, right of its indent.
    static constexpr int kCellTextLeft = 4;

protected:
    bool applyNotification(symbol *s, void *data) override;

private:
    struct KeptRow {
        void *section;
        int index;
        void *row;
    };
    class HeaderHover;

    t_jdataview *dv() const { return dataView(); }
    void rebuildFont();
    void relayColumns();
    t_jcolumn *columnOf(int columnId) const;
    symbol *colname(int columnId) const;
    void *rowOf(void *section, int row) const;
    void placeInContainer(double maxWidth, double maxHeight);
    object *boxOfParent() const;

    // The selection kept by identity: rememberSelection records the
    // selected rows' values while the table still matches the data view;
    // restoreSelection selects them again wherever they are now, in one
    // call, and tells the client only when the selection changed.
    void rememberSelection();
    void restoreSelection();
    void recordSelection();
    // Selects the kept rows wherever they are now (one call, no
    // notification); true when some of them went.
    bool reselectKept();
    // Calls fn(section, index, row) for each selected row, in table order.
    void forEachSelected(const std::function<void(void *, int, void *)> &fn) const;
    // Calls fn for each cell component on screen (gone ones skipped).
    void forEachCell(const std::function<void(DataViewCell &)> &fn);

    object *view_ = nullptr;
    std::unique_ptr<HierarchicalTableListBox> table_;
    juce::Font font_;
    bool beingFreed_ = false;
    object *context_ = nullptr;
    void *editorSection_ = nullptr;
    int editorColumn_ = -1, editorRow_ = -1;
    double rowHeight_ = 18.0;
    float fontSize_ = 14.0f;
    symbol *fontName_ = nullptr;
    juce::Component::SafePointer<juce::Component> patcherComponent_;
    int hoveredRow_ = -1, hoveredColumn_ = -1;
    void *hoveredSection_ = nullptr;
    DataViewTypeAhead typeAhead_;
    bool ignoreAllKeys_ = false;
    bool plainFontHeight_ = true;
    // The info button's cell, while the pointer is over a cell of a column
    // that shows one (its text makes room).
    void *infoSection_ = nullptr;
    int infoRow_ = -1, infoColumn_ = -1;

    std::vector<KeptRow> kept_;
    bool keptAll_ = false;
    bool keeping_ = false; // selection changes during a restore are ours
    long cellRefreshes_ = 0;
    // The sort done at once by sortColumn, which the header's later call
    // would repeat.
    struct LateSort {
        bool pending = false;
        int columnId = 0;
        bool forwards = true;
    } lateSort_;
    std::unique_ptr<HeaderHover> headerHover_;
    bool menuShowing_ = false;
    std::unique_ptr<juce::Component> clickScreen_;
    juce::Component::SafePointer<juce::Component> openColourCell_;
    std::unique_ptr<juce::Component> infoButton_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DataViewComponent)
};
