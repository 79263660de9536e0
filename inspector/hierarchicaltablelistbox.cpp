/*
 * Shows sectioned rows in a juce::TableListBox that acts as its own model. Flat row numbers are
 * turned into a section and a row by kiv_sections, and item cells are then painted, clicked and
 * filled through the HierarchicalTableListBoxModel. A section header is a component created for
 * the first visible column and stretched over the table; it paints itself and takes its own
 * presses. These call back into the box, which changes the state kept in the model and then
 * refreshes the rows, replacing the header components. A mouse listener owned by the box adds cell
 * enter, move and exit calls.
 */
#include "inspector/hierarchicaltablelistbox.h"

#include "patcher/jpatcher_accessors.h"

namespace {

// The header band: the disclosure triangle ends at 17 (a press there
// toggles the section), the text starts at 26.
constexpr int kTriangleRight = 17;
constexpr int kHeaderTextLeft = 26;
constexpr float kHeaderFontSize = 15.0f;

juce::Font system_font(float size, int style)
{
    // The name is looked up at each call instead of being cached here.
    return juce::Font(juce::String::fromUTF8(systemfontsym()->name), size, style);
}

} // namespace

// ------------------------------------------------------------------- model

bool HierarchicalTableListBoxModel::sectionShowsMoreOrLess(void *section)
{
    const int n = kiv_sections::clampCount(getNumRowsForSection(section), kiv_sections::kMaxRows);
    const int d = kiv_sections::clampCount(getSectionDefaultShowingItemCount(section),
                                           kiv_sections::kMaxRows);
    // Strictly less, so a default equal to the row count gives no link: nothing would be hidden. A
    // default of 0 means that the section has no limit.
    return d != 0 && d < n;
}

juce::String HierarchicalTableListBoxModel::getSectionHeaderShowMoreText(void *section)
{
    const int n = kiv_sections::clampCount(getNumRowsForSection(section), kiv_sections::kMaxRows);
    const int d = kiv_sections::clampCount(getSectionDefaultShowingItemCount(section),
                                           kiv_sections::kMaxRows);
    if (sectionShowsAll(section))
        return juce::String::formatted("Show First %d Results", d);
    // With 12 rows and a default of 5 this reads "Show 7 More", and "Show First 5 Results" once
    // all are shown. With no limit, or one that hides nothing, the number is 0 and not negative.
    return juce::String::formatted("Show %d More", d != 0 && d < n ? n - d : 0);
}

juce::Font HierarchicalTableListBoxModel::getSectionHeaderFont(void *)
{
    return system_font(kHeaderFontSize, juce::Font::plain);
}

juce::Colour HierarchicalTableListBoxModel::getSectionHeaderBackgroundColour(void *, bool selected)
{
    return selected ? juce::Colours::lightblue : juce::Colours::lightgrey;
}

juce::Colour HierarchicalTableListBoxModel::getSectionHeaderTextColour(void *, bool)
{
    return juce::Colours::darkgrey;
}

juce::Colour HierarchicalTableListBoxModel::getSectionItemBackgroundColour(void *, int row,
                                                                            bool selected)
{
    if (selected)
        return juce::Colours::lightblue;
    // The row counts within its section, so row 0 under each header is whitesmoke. The header
    // gradient also asks for these colours, for rows 1 and 2.
    return row % 2 ? juce::Colours::white : juce::Colours::whitesmoke;
}

// ----------------------------------------------------- cell enter and exit

// One listener over the table's children turns pointer movement into
// cell enter, move and exit, remembering the last cell.
class HierarchicalTableListBox::CellHover : public juce::MouseListener {
public:
    explicit CellHover(HierarchicalTableListBox &box) : box_(box) {}
    // Moves and enters share one path, because passing onto a child component inside the same cell
    // raises a new enter event that must not count as entering the cell again.
    void mouseMove(const juce::MouseEvent &e) override { track(e); }
    void mouseEnter(const juce::MouseEvent &e) override { track(e); }
    void mouseExit(const juce::MouseEvent &e) override
    {
        // Leaving a child for another part of the box also raises an exit, so only a position
        // outside the box ends the hover at once; otherwise the cell is worked out anew.
        const auto p = e.getEventRelativeTo(&box_).getPosition();
        if (!box_.getLocalBounds().contains(p))
            leave(e);
        else
            track(e);
    }

private:
    void track(const juce::MouseEvent &e)
    {
        // Events arrive in the coordinates of the child under the pointer, while the row and
        // column lookups need those of the box.
        const juce::MouseEvent local = e.getEventRelativeTo(&box_);
        const auto p = local.getPosition();
        const int row = box_.getRowContainingPosition(p.x, p.y);
        const int column = box_.getHeader().getColumnIdAtX(p.x);
        // Column id 0 is what the header returns where there is no column. The last test keeps the
        // column header band from counting as a cell.
        const bool inCell = row >= 0 && row < box_.getNumRows() && column != 0 &&
                            p.y >= box_.getHeader().getHeight();
        if (inCell && row == row_ && column == column_) {
            box_.mouseMovedInCell(row, column, local);
            return;
        }
        // The old cell is left before the new one is entered, so calls come in pairs: moving from
        // row 3 to row 4 gives an exit for 3, then an enter for 4. Outside the cells only the exit
        // happens.
        leave(local);
        if (inCell) {
            row_ = row;
            column_ = column;
            box_.mouseEnteredCell(row, column, local);
        }
    }
    void leave(const juce::MouseEvent &e)
    {
        // A row of -1 means that no cell is remembered, so repeated calls send one exit at most.
        // The event is converted here because mouseExit passes it unconverted; converting one
        // already relative to the box changes nothing.
        if (row_ >= 0)
            box_.mouseExitedCell(row_, column_, e.getEventRelativeTo(&box_));
        row_ = -1;
        column_ = 0;
    }

    HierarchicalTableListBox &box_;
    int row_ = -1;
    int column_ = 0;
};

// --------------------------------------------------------------------- box

HierarchicalTableListBox::HierarchicalTableListBox(const juce::String &name,
                                                   HierarchicalTableListBoxModel *model)
    : juce::TableListBox(name, nullptr), model_(model), sections_(model), selector_(*this, model),
      hover_(std::make_unique<CellHover>(*this))
{
    // Set only now because TableListBox may ask for the row count at once, which reads model_ and
    // sections_, and these are constructed after the base.
    setModel(this);
    // Keeps the row height at 1 or more even if the model returns 0 or less.
    if (model_)
        setRowHeight(std::max(1, model_->getRowHeight()));
    // The true also delivers events from nested children. Without it the pointer would go
    // unnoticed over row and cell components.
    addMouseListener(hover_.get(), true);
}

HierarchicalTableListBox::~HierarchicalTableListBox()
{
    // The listener goes first, while hover_ still exists, so the box never holds a pointer to a
    // destroyed listener. The model is then detached before the base destructor runs.
    removeMouseListener(hover_.get());
    setModel(nullptr);
}

kiv_sections::Place HierarchicalTableListBox::rowToSectionAndRow(int row)
{
    return model_ ? kiv_sections::rowToSectionAndRow(sections_, row) : kiv_sections::Place{};
}

int HierarchicalTableListBox::sectionAndRowToRow(void *section, int rowInSection)
{
    // The wrappers below take any negative result as no such row and do nothing or return an empty
    // value, so a section without that row on show needs no check by the caller.
    return model_ ? kiv_sections::sectionAndRowToRow(sections_, section, rowInSection) : -1;
}

int HierarchicalTableListBox::sectionRowCount(void *section)
{
    return model_ ? kiv_sections::sectionRowCount(sections_, section) : 0;
}

juce::Component *HierarchicalTableListBox::getSectionCellComponent(void *section, int columnId,
                                                                   int rowInSection)
{
    const int row = sectionAndRowToRow(section, rowInSection);
    return row < 0 ? nullptr : getCellComponent(columnId, row);
}

juce::Rectangle<int> HierarchicalTableListBox::getSectionCellPosition(void *section, int columnId,
                                                                      int rowInSection,
                                                                      bool relative)
{
    const int row = sectionAndRowToRow(section, rowInSection);
    // A row that cannot be found gives an empty rectangle, which callers can test with isEmpty.
    return row < 0 ? juce::Rectangle<int>() : getCellPosition(columnId, row, relative);
}

juce::Component *HierarchicalTableListBox::getSectionRowComponent(void *section, int rowInSection)
{
    const int row = sectionAndRowToRow(section, rowInSection);
    return row < 0 ? nullptr : getComponentForRowNumber(row);
}

void HierarchicalTableListBox::scrollToEnsureSectionRowIsOnscreen(void *section, int rowInSection)
{
    const int row = sectionAndRowToRow(section, rowInSection);
    if (row >= 0)
        scrollToEnsureRowIsOnscreen(row);
}

void HierarchicalTableListBox::scrollToSectionHeader(void *section)
{
    if (model_)
        kiv_sections::scrollToSectionHeader(*this, sections_, getNumRows(), section);
}

void HierarchicalTableListBox::selectRowInSection(void *section, int rowInSection, bool dontScroll,
                                                  bool deselectOthersFirst)
{
    const int row = sectionAndRowToRow(section, rowInSection);
    if (row >= 0)
        selectRow(row, dontScroll, deselectOthersFirst);
}

bool HierarchicalTableListBox::isRowSelectedInSection(void *section, int rowInSection)
{
    const int row = sectionAndRowToRow(section, rowInSection);
    // A row not on show counts as not selected.
    return row >= 0 && isRowSelected(row);
}

std::vector<kiv_sections::SectionRows> HierarchicalTableListBox::getSelectedRowsAndSections()
{
    // Groups the flat selection by section, so callers get row numbers that stay meaningful when
    // other sections open or close.
    return model_ ? kiv_sections::transformRows(sections_, getSelectedRows())
                  : std::vector<kiv_sections::SectionRows>{};
}

void HierarchicalTableListBox::toggleHeaderOpen(void *section)
{
    // The new state must be in the model before updateContent, which counts the rows again through
    // getNumRows. The refresh can also delete the header component that made this call.
    model_->sectionSetOpen(section, !model_->isSectionOpen(section));
    model_->sectionOpeningChanged(section);
    updateContent();
    repaint();
}

void HierarchicalTableListBox::toggleMoreOrLess(void *section)
{
    model_->sectionSetShowsAll(section, !model_->sectionShowsAll(section));
    model_->sectionShowsAllChanged(section);
    updateContent();
    // Needed as well as updateContent, since rows that keep their component may still have to look
    // different.
    repaint();
}

void HierarchicalTableListBox::selectNext()
{
    if (model_)
        kiv_sections::selectNext(sections_, selector_, model_->selectionIsCircular, model_->topIsSelectable);
}

void HierarchicalTableListBox::selectPrevious()
{
    if (model_)
        kiv_sections::selectPrevious(sections_, selector_, model_->selectionIsCircular,
                                     model_->topIsSelectable);
}

int HierarchicalTableListBox::getNumRows()
{
    return model_ ? kiv_sections::totalRows(sections_) : 0;
}

void HierarchicalTableListBox::paintRowBackground(juce::Graphics &g, int row, int width, int height,
                                                  bool selected)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    // Header rows are left out here because their component fills the whole row.
    if (!p.outside && !p.isHeader)
        model_->paintSectionRowBackground(g, p.section, p.row, width, height, selected);
}

void HierarchicalTableListBox::paintCell(juce::Graphics &g, int row, int columnId, int width,
                                         int height, bool selected)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (!p.outside && !p.isHeader)
        model_->paintSectionCell(g, p.section, p.row, columnId, width, height, selected);
}

juce::Component *HierarchicalTableListBox::refreshComponentForCell(int row, int columnId,
                                                                  bool selected,
                                                                  juce::Component *existing)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (p.outside) {
        // The table gives up ownership of the existing component with this call, so each path must
        // delete it, return it or pass it on.
        delete existing;
        return nullptr;
    }
    if (!p.isHeader) {
        // Opening or closing a section can turn a header row into an item row. The model must not
        // be handed a header component as if it were one of its own cells, so it gets null and
        // starts afresh.
        if (dynamic_cast<HTLBSectionHeaderComponent *>(existing)) {
            delete existing;
            existing = nullptr;
        }
        return model_->refreshComponentForSectionCell(p.section, p.row, columnId, selected, existing);
    }
    // A header is rebuilt each time because its section, row and selected state are given to it in
    // the constructor.
    delete existing;
    // The index counts visible columns only, so the header follows whichever column is first after
    // columns are hidden or reordered. The other columns of the row stay empty beneath it.
    if (getHeader().getIndexOfColumnId(columnId, true) != 0)
        return nullptr;
    return new HTLBSectionHeaderComponent(row, *this, p.section, selected);
}

void HierarchicalTableListBox::cellClicked(int row, int columnId, const juce::MouseEvent &e)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    // Presses on a header go to HTLBSectionHeaderComponent::mouseDown instead.
    if (!p.outside && !p.isHeader)
        model_->sectionCellClicked(p.section, p.row, columnId, e);
}

void HierarchicalTableListBox::cellDoubleClicked(int row, int columnId, const juce::MouseEvent &e)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (!p.outside && !p.isHeader)
        model_->sectionCellDoubleClicked(p.section, p.row, columnId, e);
}

void HierarchicalTableListBox::backgroundClicked(const juce::MouseEvent &)
{
    if (model_)
        model_->backgroundClicked();
}

void HierarchicalTableListBox::sortOrderChanged(int columnId, bool forwards)
{
    if (model_)
        model_->sortOrderChanged(columnId, forwards);
}

int HierarchicalTableListBox::getColumnAutoSizeWidth(int columnId)
{
    int widest = 0;
    // Without a model the count is 0, so the body never uses the null pointer. Closed sections are
    // asked too, which keeps the width fit for when they open.
    for (int i = 0, n = model_ ? kiv_sections::sectionCount(sections_) : 0; i < n; i++)
        widest = std::max(widest,
                          model_->getColumnAutoSizeWidthForSection(sections_.sectionAt(i), columnId));
    return widest;
}

juce::String HierarchicalTableListBox::getCellTooltip(int row, int columnId)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    // A tooltip is asked for only with a real item row, so the model need not handle negative
    // rows.
    if (p.outside || p.isHeader || p.row < 0)
        return {};
    return model_->getSectionCellTooltip(p.section, p.row, columnId);
}

void HierarchicalTableListBox::selectedRowsChanged(int lastRowSelected)
{
    const kiv_sections::Place p = rowToSectionAndRow(lastRowSelected);
    if (!p.outside && !p.isHeader)
        model_->selectedRowsChangedInSection(p.section, p.row);
}

void HierarchicalTableListBox::deleteKeyPressed(int lastRowSelected)
{
    // Tested first because the branch for no selection calls the model as well.
    if (!model_)
        return;
    const kiv_sections::Place p = rowToSectionAndRow(lastRowSelected);
    if (p.outside)
        model_->keyPressedWhenNothingSelected(juce::KeyPress(juce::KeyPress::deleteKey));
    else
        model_->deleteKeyPressedInSection(p.section, p.row);
}

void HierarchicalTableListBox::returnKeyPressed(int lastRowSelected)
{
    const kiv_sections::Place p = rowToSectionAndRow(lastRowSelected);
    // The model gets -1 for a header, so it can tell return on a header from return on an item.
    // With nothing selected the key is dropped.
    if (!p.outside)
        model_->returnKeyPressedInSection(p.section, p.isHeader ? -1 : p.row);
}

juce::var HierarchicalTableListBox::getDragSourceDescription(const juce::SparseSet<int> &rows)
{
    if (!model_)
        return {};
    // The description of the first section's rows: a drag is one section's.
    const auto parts = kiv_sections::transformRows(sections_, rows);
    if (parts.empty())
        return model_->getSectionDragSourceDescription(nullptr, {});
    return model_->getSectionDragSourceDescription(parts.front().section, parts.front().rows);
}

bool HierarchicalTableListBox::otherKeyPressed(const juce::KeyPress &key, int lastRowSelected)
{
    if (!model_)
        return false;
    const kiv_sections::Place p = rowToSectionAndRow(lastRowSelected);
    // With nothing selected the model gets every key, the arrows included, and its answer decides
    // whether keyPressed goes on to the table's own handling.
    if (p.outside)
        return model_->keyPressedWhenNothingSelected(key);
    if (key == juce::KeyPress::upKey) {
        // From here on a row is selected, and an arrow counts as used even if the selection stays
        // where it is.
        selectPrevious();
        return true;
    }
    if (key == juce::KeyPress::downKey) {
        selectNext();
        return true;
    }
    return model_->otherKeyPressedInSection(key, p.section, p.row);
}

bool HierarchicalTableListBox::ignoreAllKeyPresses()
{
    return model_ && model_->ignoreAllKeyPresses();
}

void HierarchicalTableListBox::mouseEnteredCell(int row, int columnId, const juce::MouseEvent &e)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (!p.outside && !p.isHeader)
        model_->mouseEnteredSectionCell(p.section, p.row, columnId, e);
}

void HierarchicalTableListBox::mouseExitedCell(int row, int columnId, const juce::MouseEvent &e)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    // Exits and moves are passed on only for real item rows, so the model never receives a
    // negative row from them.
    if (!p.outside && !p.isHeader && p.row >= 0)
        model_->mouseExitedSectionCell(p.section, p.row, columnId, e);
}

void HierarchicalTableListBox::mouseMovedInCell(int row, int columnId, const juce::MouseEvent &e)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (!p.outside && !p.isHeader && p.row >= 0)
        model_->mouseMovedInSectionCell(p.section, p.row, columnId, e);
}

void HierarchicalTableListBox::paintBackground(juce::Graphics &g, int x, int y, int width, int height)
{
    if (model_)
        model_->paintBackground(g, x, y, width, height);
}

bool HierarchicalTableListBox::keyPressed(const juce::KeyPress &key)
{
    // Returning false leaves the key unused, so it can travel on to the parent component.
    if (ignoreAllKeyPresses())
        return false;
    // Up and down step over header rows, as the model's sections want.
    if (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey) {
        const int last = getLastRowSelected();
        // If the model declines the arrow, which can happen with nothing selected, the table's own
        // handling below gets it.
        if (otherKeyPressed(key, last))
            return true;
    }
    if (juce::TableListBox::keyPressed(key))
        return true;
    // Keys that the table does not use are offered to the section of the last selected row.
    return otherKeyPressed(key, getLastRowSelected());
}

void HierarchicalTableListBox::paint(juce::Graphics &g)
{
    juce::TableListBox::paint(g);
    // Only the space under the last row is painted here, and nothing when the rows reach the
    // bottom.
    const juce::Rectangle<int> below = kiv_sections::areaBelowRows(*this, getNumRows());
    if (!below.isEmpty())
        paintBackground(g, below.getX(), below.getY(), below.getWidth(), below.getHeight());
}

// ---------------------------------------------------------- header component

HTLBSectionHeaderComponent::HTLBSectionHeaderComponent(int row, HierarchicalTableListBox &owner,
                                                       void *section, bool selected)
    : row_(row), owner_(owner), section_(section), selected_(selected)
{
}

juce::Font HTLBSectionHeaderComponent::font() const
{
    // Both paint and moreTextLeft use this font, so the place where the link is drawn and the
    // place where it is pressed agree.
    return system_font(kHeaderFontSize, juce::Font::bold);
}

void HTLBSectionHeaderComponent::resized()
{
    // The setSize below calls resized again when it changes the width; the flag makes that inner
    // call return at once.
    if (resizing_)
        return;
    resizing_ = true;
    // Placed in the first visible column, it spans every column.
    setSize(owner_.getWidth(), getHeight());
    resizing_ = false;
}

int HTLBSectionHeaderComponent::moreTextLeft() const
{
    auto *model = owner_.getHierarchicalModel();
    // Paint and mouseDown share these conditions, so a press can reach the link only when it is
    // drawn.
    if (!model || !model->isSectionOpen(section_) || !model->sectionShowsMoreOrLess(section_))
        return -1;
    const int w = getWidth();
    const int textWidth = font().getStringWidth(model->getSectionHeaderShowMoreText(section_));
    // At width 400 a link 90 wide starts at 305. The test below needs at least 19, which keeps the
    // link clear of the strip that toggles the section.
    const int left = w - textWidth - 5;
    // A header too narrow for the link shows none.
    return left > kTriangleRight + 1 ? left : -1;
}

void HTLBSectionHeaderComponent::paint(juce::Graphics &g)
{
    auto *model = owner_.getHierarchicalModel();
    if (!model)
        return;
    const int w = getWidth(), h = getHeight();
    // A selected header gets the selected colour only if the model lets headers be selected.
    const juce::Colour bg = model->getSectionHeaderBackgroundColour(
        section_, model->sectionHeaderIsSelectable(section_) && selected_);
    if (model->sectionHeaderDrawsGradient(section_)) {
        // The gradient runs from top to bottom between the item colours of rows 1 and 2, a little
        // brighter and a little darker, so it follows a model's own stripes. Selection does not
        // change it.
        g.setGradientFill(juce::ColourGradient(
            model->getSectionItemBackgroundColour(section_, 1, false).brighter(0.1f), 0, 0,
            model->getSectionItemBackgroundColour(section_, 2, false).darker(0.1f), 0, float(h),
            false));
    } else {
        g.setColour(bg);
    }
    g.fillAll();
    // Both start false, so a model that sets neither gets no lines. They take the header
    // background colour, which sets them off from a gradient.
    bool top = false, bottom = false;
    model->getSectionHeaderOutline(top, bottom);
    g.setColour(bg);
    if (top)
        g.fillRect(0, 0, w, 1);
    if (bottom)
        g.fillRect(0, h - 1, w, 1);
    drawDisclosureTriangle(*model, section_, g, w, h, model->isSectionOpen(section_), selected_);
    g.setFont(font());
    g.setColour(model->getSectionHeaderTextColour(section_, selected_));
    int x = kHeaderTextLeft;
    const juce::Image icon = model->getSectionHeaderIcon(section_);
    if (icon.isValid()) {
        // The icon is scaled to a square 4 pixels less than the height. At height 24 it spans x 26
        // to 46 and the name starts at 56, leaving a gap of 10.
        g.drawImage(icon, juce::Rectangle<float>(26.0f, 2.0f, float(h - 4), float(h - 4)));
        x = h + 32;
    }
    // One pixel less than the full height, which leaves the bottom line out of the text area.
    g.drawText(model->getSectionHeaderName(section_), x, 0, w - x, h - 1,
               juce::Justification::centredLeft, true);
    const int left = moreTextLeft();
    if (left >= 0)
        g.drawText(model->getSectionHeaderShowMoreText(section_), left, 0, w - left, h,
                   juce::Justification::centredLeft, true);
}

void HTLBSectionHeaderComponent::drawDisclosureTriangle(HierarchicalTableListBoxModel &model,
                                                        void *section, juce::Graphics &g, int,
                                                        int height, bool open, bool selected)
{
    const juce::Path p = kiv_sections::disclosureTriangle(height, open);
    g.setColour(model.getSectionHeaderTextColour(section, selected));
    g.fillPath(p);
}

void HTLBSectionHeaderComponent::mouseDown(const juce::MouseEvent &e)
{
    auto *model = owner_.getHierarchicalModel();
    if (!model)
        return;
    // The model sees the press before the triangle and the link, and returning true uses it up.
    if (model->sectionHeaderClicked(section_, e))
        return;
    if (e.x <= kTriangleRight) {
        // The toggle refreshes the rows, and refreshComponentForCell deletes header components,
        // this one included. Nothing after the call may touch a member, hence the return.
        owner_.toggleHeaderOpen(section_);
        return;
    }
    // Worked out for this header now: the link moves with its width.
    const int left = moreTextLeft();
    // With the link at 305, presses from 306 on count; -1 means no link. The toggle comes last
    // because it can delete this component.
    if (left >= 0 && e.x > left)
        owner_.toggleMoreOrLess(section_);
}

void HTLBSectionHeaderComponent::mouseDoubleClick(const juce::MouseEvent &e)
{
    auto *model = owner_.getHierarchicalModel();
    if (model && model->sectionHeaderDoubleClicked(section_, e))
        return;
    // A double click anywhere on the header toggles the section unless the model used it. This too
    // must stay the last statement, as the refresh can delete this component.
    owner_.toggleHeaderOpen(section_);
}
