/*
 * Draws a sectioned table in JUCE by making the table its own table model. JUCE asks about flat
 * rows, the table turns each into a section and a row within it through the shared sections_, and
 * the question or event then goes on to the hierarchical model. Header rows don't reach the
 * model's cell callbacks for painting and clicks: a header component stands in the first visible
 * column, paints the band and turns presses into toggles on the table. A second path turns pointer
 * movement over the children into cell enter, move and exit. The model is held weakly and may
 * vanish between calls, and whoever changes its sections must call updateContent before the new
 * rows count.
 */
#include "dataview/hierarchicaltablelistbox.h"

#include "window/lookandfeel.h"

namespace {

// The header band: the disclosure triangle ends at 17 (a press there
// toggles the section), the text starts at 26.
constexpr int kTriangleRight = 17;
constexpr int kHeaderTextLeft = 26;
constexpr float kHeaderFontSize = 15.0f;

} // namespace

// ------------------------------------------------------------------- model

bool HierarchicalTableListBoxModel::sectionShowsMoreOrLess(void *section)
{
    // Answers for the section's counts, not for its present state, so the same test serves both
    // wordings of the link. The header asks it in moreTextLeft before it measures or draws
    // anything.
    return kiv_sections::showingCounts(*this, section).hidesSome();
}

juce::String HierarchicalTableListBoxModel::getSectionHeaderShowMoreText(void *section)
{
    // With 12 rows and 5 shown by default the link reads "Show 7 More", and once all are shown
    // "Show First 5 Results". When nothing is hidden by default the count is given as 0 instead of
    // a bare difference.
    const kiv_sections::ShowingCounts c = kiv_sections::showingCounts(*this, section);
    if (sectionShowsAll(section))
        return juce::String::formatted("Show First %d Results", c.byDefault);
    return juce::String::formatted("Show %d More", c.hidesSome() ? c.rows - c.byDefault : 0);
}

juce::Font HierarchicalTableListBoxModel::getSectionHeaderFont(void *)
{
    return kiv_system_font(kHeaderFontSize, false);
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
    // Stripes follow the row's place in its section, not the flat row, so every section starts
    // with whitesmoke at row 0 whatever stands above it. The header gradient borrows both stripe
    // colours by asking for rows 1 and 2.
    return row % 2 ? juce::Colours::white : juce::Colours::whitesmoke;
}

// ----------------------------------------------------- cell enter and exit

// One listener over the table's children turns pointer movement into
// cell enter, move and exit, remembering the last cell.
class HierarchicalTableListBox::CellHover : public juce::MouseListener {
public:
    explicit CellHover(HierarchicalTableListBox &box) : box_(box) {}
    void mouseMove(const juce::MouseEvent &e) override { track(e); }
    void mouseEnter(const juce::MouseEvent &e) override { track(e); }
    void mouseExit(const juce::MouseEvent &e) override
    {
        // Going from one child of the table into another also raises an exit, with the pointer
        // still inside the table. Only a point outside the table's bounds surely ends the hover;
        // otherwise the cell is worked out afresh.
        const auto p = e.getEventRelativeTo(&box_).getPosition();
        if (!box_.getLocalBounds().contains(p))
            leave(e);
        else
            track(e);
    }

private:
    // Compares the cell under the pointer with the remembered one. The same cell gives at most a
    // move; a different one gives an exit for the old cell first and then an enter for the new, so
    // the model sees them in pairs. Outside the cells only the exit is sent.
    void track(const juce::MouseEvent &e)
    {
        const juce::MouseEvent local = e.getEventRelativeTo(&box_);
        const auto p = local.getPosition();
        const int row = box_.getRowContainingPosition(p.x, p.y);
        const int column = box_.getHeader().getColumnIdAtX(p.x);
        // The height test matters once the table is scrolled: a point over the column header can
        // then work out to a row hidden beneath it. Column id 0 is JUCE's answer for no column at
        // that x.
        const bool inCell = row >= 0 && row < box_.getNumRows() && column != 0 &&
                            p.y >= box_.getHeader().getHeight();
        if (inCell && row == row_ && column == column_) {
            // Crossing from one child into another at the same point is
            // no move.
            if (p != at_)
                box_.mouseMovedInCell(row, column, local);
            at_ = p;
            return;
        }
        leave(local);
        if (inCell) {
            // The new cell is stored before the call out, so a handler that causes more mouse
            // events finds the state already up to date.
            row_ = row;
            column_ = column;
            at_ = p;
            box_.mouseEnteredCell(row, column, local);
        }
    }
    // Sends the exit for the remembered cell, if there is one, and forgets it. A second call in a
    // row therefore sends nothing. The event may come relative to a child or to the table; it is
    // converted here either way.
    void leave(const juce::MouseEvent &e)
    {
        if (row_ >= 0)
            box_.mouseExitedCell(row_, column_, e.getEventRelativeTo(&box_));
        row_ = -1;
        column_ = 0;
    }

    HierarchicalTableListBox &box_;
    // A row of -1 means the pointer is in no cell. The column is then 0, which JUCE doesn't allow
    // as a real column id, so the pair can't match a cell in track.
    int row_ = -1;
    int column_ = 0;
    juce::Point<int> at_;
};

// --------------------------------------------------------------------- box

HierarchicalTableListBox::HierarchicalTableListBox(const juce::String &name,
                                                   HierarchicalTableListBoxModel *model)
    : juce::TableListBox(name, nullptr), sections_(model), selector_(*this, sections_),
      hover_(std::make_unique<CellHover>(*this))
{
    // Set here and not through the base constructor, which gets null: JUCE asks a new model for
    // its row count at once, and getNumRows needs sections_, which is built only after the base
    // classes.
    setModel(this);
    // At least 1, since JUCE divides by the row height to find rows: a model answering 0 gets rows
    // one pixel high.
    if (model)
        setRowHeight(std::max(1, model->getRowHeight()));
    // The true asks for events of nested children too. Rows and cell components cover the table,
    // so without it the listener would miss movement over them.
    addMouseListener(hover_.get(), true);
}

HierarchicalTableListBox::~HierarchicalTableListBox()
{
    // Both steps undo the constructor while the members still exist: the listener goes before
    // hover_ is freed, and the base class loses its pointer to this object's model half before
    // that half is destroyed.
    removeMouseListener(hover_.get());
    setModel(nullptr);
}

// For example, with both headers visible and a first section showing 3 rows, flat row 0 is its
// header, rows 1 to 3 are its rows 0 to 2, and flat row 4 is the second section's header.
kiv_sections::Place HierarchicalTableListBox::rowToSectionAndRow(int row)
{
    return kiv_sections::rowToSectionAndRow(sections_, row);
}

int HierarchicalTableListBox::sectionAndRowToRow(void *section, int rowInSection)
{
    return kiv_sections::sectionAndRowToRow(sections_, section, rowInSection);
}

int HierarchicalTableListBox::sectionRowCount(void *section)
{
    return kiv_sections::sectionRowCount(sections_, section);
}

// Like the other section lookups below, turns the pair into a flat row first and gives an empty
// answer when that is -1, as for a row in a closed section. Null can also mean that the cell has
// no component, so it doesn't prove that the row is absent.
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
    kiv_sections::scrollToSectionHeader(*this, sections_, getNumRows(), section);
}

// Does nothing when the row isn't shown, and then leaves the old selection standing even if
// deselectOthersFirst is set. Open the section first if the row must become selected.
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
    return row >= 0 && isRowSelected(row);
}

std::vector<kiv_sections::SectionRows> HierarchicalTableListBox::getSelectedRowsAndSections()
{
    return kiv_sections::transformRows(sections_, getSelectedRows());
}

// The model is asked again after each call out to it: its handlers may
// free it.
void HierarchicalTableListBox::toggleHeaderOpen(void *section)
{
    if (auto *m = model())
        m->sectionSetOpen(section, !m->isSectionOpen(section));
    if (auto *m = model())
        m->sectionOpeningChanged(section);
    // Comes after both model calls, so the rows are counted with the new open state and with
    // anything the model changed in sectionOpeningChanged. The repaint is needed because a header
    // whose row, section and selection are unchanged doesn't repaint itself in update, though its
    // triangle has turned.
    updateContent();
    repaint();
}

// Works like toggleHeaderOpen, on the shows-all flag. In a section of 12 rows with 5 by default,
// one call brings the other 7 in and the next takes them out again.
void HierarchicalTableListBox::toggleMoreOrLess(void *section)
{
    if (auto *m = model())
        m->sectionSetShowsAll(section, !m->sectionShowsAll(section));
    if (auto *m = model())
        m->sectionShowsAllChanged(section);
    updateContent();
    repaint();
}

void HierarchicalTableListBox::selectNext()
{
    // Both flags are read from the model at each step, so a model may change them at any time and
    // the next key press follows.
    if (auto *m = model())
        kiv_sections::selectNext(sections_, selector_, m->selectionIsCircular, m->topIsSelectable);
}

void HierarchicalTableListBox::selectPrevious()
{
    if (auto *m = model())
        kiv_sections::selectPrevious(sections_, selector_, m->selectionIsCircular, m->topIsSelectable);
}

void HierarchicalTableListBox::updateContent()
{
    // The sections must be forgotten first: JUCE's update asks getNumRows, which counts from
    // sections_, and in the other order it would lay out the rows of the old sections.
    sections_.forget();
    juce::ListBox::updateContent();
}

int HierarchicalTableListBox::getNumRows()
{
    return model() ? kiv_sections::totalRows(sections_) : 0;
}

void HierarchicalTableListBox::paintRowBackground(juce::Graphics &g, int row, int width, int height,
                                                  bool selected)
{
    // Header rows are passed over here and in paintCell, because their band is painted by the
    // HTLBSectionHeaderComponent standing in the row.
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (!p.outside && !p.isHeader)
        model()->paintSectionRowBackground(g, p.section, p.row, width, height, selected);
}

void HierarchicalTableListBox::paintCell(juce::Graphics &g, int row, int columnId, int width,
                                         int height, bool selected)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (!p.outside && !p.isHeader)
        model()->paintSectionCell(g, p.section, p.row, columnId, width, height, selected);
}

// JUCE hands over the component already in the cell, and this must either return it or delete it.
// Rows are reused as the table scrolls or changes, so a cell that held a header may now hold an
// item, and the other way round; each path below settles what happens to the old component.
juce::Component *HierarchicalTableListBox::refreshComponentForCell(int row, int columnId,
                                                                  bool selected,
                                                                  juce::Component *existing)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (p.outside) {
        delete existing;
        return nullptr;
    }
    if (!p.isHeader) {
        // A header left from the cell's earlier row is deleted here, so the model is handed only
        // null or a component that isn't one of this table's headers, which it may cast to its own
        // type.
        if (dynamic_cast<HTLBSectionHeaderComponent *>(existing)) {
            delete existing;
            existing = nullptr;
        }
        return model()->refreshComponentForSectionCell(p.section, p.row, columnId, selected, existing);
    }
    // Counted among visible columns only, so when columns are moved or hidden the header follows
    // to whichever is now first. In the other columns of a header row the old component is deleted
    // and the cell stays empty.
    const bool first = getHeader().getIndexOfColumnId(columnId, true) == 0;
    // A header already standing in the cell is told its new row: made anew
    // on every refresh, headers would cost a scroll more than their rows.
    if (auto *header = dynamic_cast<HTLBSectionHeaderComponent *>(existing); header && first) {
        header->update(row, p.section, selected);
        return header;
    }
    delete existing;
    if (!first)
        return nullptr;
    return new HTLBSectionHeaderComponent(row, *this, p.section, selected);
}

void HierarchicalTableListBox::cellClicked(int row, int columnId, const juce::MouseEvent &e)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (!p.outside && !p.isHeader)
        model()->sectionCellClicked(p.section, p.row, columnId, e);
}

void HierarchicalTableListBox::cellDoubleClicked(int row, int columnId, const juce::MouseEvent &e)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (!p.outside && !p.isHeader)
        model()->sectionCellDoubleClicked(p.section, p.row, columnId, e);
}

void HierarchicalTableListBox::backgroundClicked(const juce::MouseEvent &)
{
    if (auto *m = model())
        m->backgroundClicked();
}

void HierarchicalTableListBox::sortOrderChanged(int columnId, bool forwards)
{
    if (auto *m = model())
        m->sortOrderChanged(columnId, forwards);
}

int HierarchicalTableListBox::getColumnAutoSizeWidth(int columnId)
{
    int widest = 0;
    // The model is asked for again before each section because a width call may free it, which
    // ends the loop. With no sections the answer is 0, which JUCE takes as leaving the column as
    // it is.
    for (int i = 0, n = kiv_sections::sectionCount(sections_); i < n && model(); i++)
        widest = std::max(widest,
                          model()->getColumnAutoSizeWidthForSection(sections_.sectionAt(i), columnId));
    return widest;
}

juce::String HierarchicalTableListBox::getCellTooltip(int row, int columnId)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (p.outside || p.isHeader || p.row < 0)
        return {};
    return model()->getSectionCellTooltip(p.section, p.row, columnId);
}

void HierarchicalTableListBox::selectedRowsChanged(int lastRowSelected)
{
    // When the selection becomes empty JUCE passes -1, which lies outside every section, so the
    // model isn't told through this path. A selected header isn't reported here either.
    const kiv_sections::Place p = rowToSectionAndRow(lastRowSelected);
    if (!p.outside && !p.isHeader)
        model()->selectedRowsChangedInSection(p.section, p.row);
}

void HierarchicalTableListBox::deleteKeyPressed(int lastRowSelected)
{
    const kiv_sections::Place p = rowToSectionAndRow(lastRowSelected);
    auto *m = model();
    if (!m)
        return;
    // With no row to delete from, the key is passed on as a plain Delete press through the route
    // for keys pressed without a selection.
    if (p.outside)
        m->keyPressedWhenNothingSelected(juce::KeyPress(juce::KeyPress::deleteKey));
    else
        m->deleteKeyPressedInSection(p.section, p.row);
}

void HierarchicalTableListBox::returnKeyPressed(int lastRowSelected)
{
    const kiv_sections::Place p = rowToSectionAndRow(lastRowSelected);
    // A header is reported as row -1, so a model that handles Return must check for it before
    // using the row as an index.
    if (!p.outside)
        model()->returnKeyPressedInSection(p.section, p.isHeader ? -1 : p.row);
}

juce::var HierarchicalTableListBox::getDragSourceDescription(const juce::SparseSet<int> &rows)
{
    // The description of the first section's rows: a drag is one section's.
    const auto parts = kiv_sections::transformRows(sections_, rows);
    auto *m = model();
    if (!m)
        return {};
    // The model can be called with a null section and no rows, and must be ready for that. With
    // rows chosen in two sections, only those in the first part of the list are described.
    if (parts.empty())
        return m->getSectionDragSourceDescription(nullptr, {});
    return m->getSectionDragSourceDescription(parts.front().section, parts.front().rows);
}

bool HierarchicalTableListBox::otherKeyPressed(const juce::KeyPress &key, int lastRowSelected)
{
    if (!model())
        return false;
    const kiv_sections::Place p = rowToSectionAndRow(lastRowSelected);
    if (p.outside)
        return model()->keyPressedWhenNothingSelected(key);
    // These comparisons match the arrows without modifiers only, so Shift with an arrow isn't
    // taken here and keeps JUCE's own handling in keyPressed. A plain arrow counts as handled even
    // when the selection can't move further.
    if (key == juce::KeyPress::upKey) {
        selectPrevious();
        return true;
    }
    if (key == juce::KeyPress::downKey) {
        selectNext();
        return true;
    }
    return model()->otherKeyPressedInSection(key, p.section, p.row);
}

bool HierarchicalTableListBox::ignoreAllKeyPresses()
{
    auto *m = model();
    return m && m->ignoreAllKeyPresses();
}

void HierarchicalTableListBox::mouseEnteredCell(int row, int columnId, const juce::MouseEvent &e)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (!p.outside && !p.isHeader)
        model()->mouseEnteredSectionCell(p.section, p.row, columnId, e);
}

void HierarchicalTableListBox::mouseExitedCell(int row, int columnId, const juce::MouseEvent &e)
{
    // The row was remembered by CellHover at an earlier event and may be gone by now. If it lies
    // outside every section or has become a header, no exit is forwarded.
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (!p.outside && !p.isHeader && p.row >= 0)
        model()->mouseExitedSectionCell(p.section, p.row, columnId, e);
}

void HierarchicalTableListBox::mouseMovedInCell(int row, int columnId, const juce::MouseEvent &e)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (!p.outside && !p.isHeader && p.row >= 0)
        model()->mouseMovedInSectionCell(p.section, p.row, columnId, e);
}

void HierarchicalTableListBox::paintBackground(juce::Graphics &g, int x, int y, int width, int height)
{
    if (auto *m = model())
        m->paintBackground(g, x, y, width, height);
}

bool HierarchicalTableListBox::keyPressed(const juce::KeyPress &key)
{
    // Returning false leaves the key unhandled, so JUCE can offer it to the parent component.
    if (ignoreAllKeyPresses())
        return false;
    // Up and down step over header rows, as the model's sections want.
    if (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey) {
        // The plain arrows must be tried before JUCE's handler, which would step by flat rows and
        // stop on headers. With nothing selected the last row is -1, and the model may take the
        // key or leave it to JUCE.
        const int last = getLastRowSelected();
        if (otherKeyPressed(key, last))
            return true;
    }
    if (juce::TableListBox::keyPressed(key))
        return true;
    return otherKeyPressed(key, getLastRowSelected());
}

void HierarchicalTableListBox::paint(juce::Graphics &g)
{
    // Must come before the base paint: the table holds the model weakly and gets no call when it
    // is freed, so this is where a painted table catches up and drops its rows.
    kiv_sections::emptyOnceModelGone(*this, sections_);
    juce::TableListBox::paint(g);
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
    return kiv_system_font(kHeaderFontSize, true);
}

void HTLBSectionHeaderComponent::resized()
{
    // setSize calls resized again when the width changes, and the flag makes that inner call
    // return at once. JUCE first gives the header its column's width, say 120, and in a table 600
    // wide this stretches it to 600.
    if (resizing_)
        return;
    resizing_ = true;
    // Placed in the first visible column, it spans every column.
    setSize(owner_.getWidth(), getHeight());
    resizing_ = false;
}

void HTLBSectionHeaderComponent::update(int row, void *section, bool selected)
{
    // Refreshes come often while scrolling, so an unchanged header skips the repaint. A new name
    // or open state isn't noticed here; the table's own repaint after a toggle covers those.
    if (row == row_ && section == section_ && selected == selected_)
        return;
    row_ = row;
    section_ = section;
    selected_ = selected;
    repaint();
}

int HTLBSectionHeaderComponent::moreTextLeft() const
{
    auto *model = owner_.getHierarchicalModel();
    if (!model || !model->isSectionOpen(section_) || !model->sectionShowsMoreOrLess(section_))
        return -1;
    const int w = getWidth();
    // Measured in the same font that paint draws with; if the two differed, the link would be
    // drawn in one place and pressed in another. In a header 300 wide, a text of 80 starts at 215.
    // At width 100 it would start at 15, over the triangle, and gives -1.
    const int textWidth = font().getStringWidth(model->getSectionHeaderShowMoreText(section_));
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
    // The selected background is used only if the model lets this header be selected, while the
    // text and triangle colours get the plain selected flag. With a gradient this colour still
    // serves for the outline lines below.
    const juce::Colour bg = model->getSectionHeaderBackgroundColour(
        section_, model->sectionHeaderIsSelectable(section_) && selected_);
    if (model->sectionHeaderDrawsGradient(section_)) {
        g.setGradientFill(juce::ColourGradient(
            model->getSectionItemBackgroundColour(section_, 1, false).brighter(0.1f), 0, 0,
            model->getSectionItemBackgroundColour(section_, 2, false).darker(0.1f), 0, float(h),
            false));
    } else {
        g.setColour(bg);
    }
    g.fillAll();
    // Both start as false so that a model's override may set just the one it wants.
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
        // The icon is a square 2 pixels in from top and bottom. In a header 20 high it is 16 wide
        // and covers 26 to 42, and the name then starts at 52, which leaves a gap of 10.
        g.drawImage(icon, juce::Rectangle<float>(26.0f, 2.0f, float(h - 4), float(h - 4)));
        x = h + 32;
    }
    g.drawText(model->getSectionHeaderName(section_), x, 0, w - x, h - 1,
               juce::Justification::centredLeft, true);
    const int left = moreTextLeft();
    if (left >= 0)
        g.drawText(model->getSectionHeaderShowMoreText(section_), left, 0, w - left, h,
                   juce::Justification::centredLeft, true);
}

void HTLBSectionHeaderComponent::drawDisclosureTriangle(HierarchicalTableListBoxModel &model,
                                                        void *section, juce::Graphics &g, int width,
                                                        int height, bool open, bool selected)
{
    KivLookAndFeel::drawDisclosureTriangle(g, model.getSectionHeaderTextColour(section, selected), width,
                                           height, open, false);
}

void HTLBSectionHeaderComponent::mouseDown(const juce::MouseEvent &e)
{
    auto *model = owner_.getHierarchicalModel();
    if (!model)
        return;
    // The model has the first say: a true answer uses up the press, and neither the triangle nor
    // the link reacts to it.
    if (model->sectionHeaderClicked(section_, e))
        return;
    if (e.x <= kTriangleRight) {
        // Toggling refreshes the cells, and refreshComponentForCell may delete this header if its
        // row now holds something else. Nothing of this object may be used after the call, here or
        // after toggleMoreOrLess below.
        owner_.toggleHeaderOpen(section_);
        return;
    }
    // Worked out for this header now: the link moves with its width.
    const int left = moreTextLeft();
    // With the link starting at 215, a press at 17 toggles the section, one from 18 to 215 does
    // nothing, and one from 216 on switches between more and fewer rows.
    if (left >= 0 && e.x > left)
        owner_.toggleMoreOrLess(section_);
}

void HTLBSectionHeaderComponent::mouseDoubleClick(const juce::MouseEvent &e)
{
    auto *model = owner_.getHierarchicalModel();
    if (model && model->sectionHeaderDoubleClicked(section_, e))
        return;
    // A double click anywhere on the band toggles the section unless the model claims it. If the
    // model is gone, toggleHeaderOpen finds none to ask and only refreshes the table.
    owner_.toggleHeaderOpen(section_);
}
