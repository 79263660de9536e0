/*
 * Shows a two-level list, sections with header rows and item rows, through a flat juce::ListBox.
 * The box is its own ListBoxModel: ListBox calls it with flat row numbers, kiv_sections turns
 * these into a section and a row within it, and the result is painted here or handed to the
 * HierarchicalListBoxModel. Whether a section is open or shows all its items is kept by that
 * model, so a toggle writes there first and then makes the list count its rows again.
 */
#include "inspector/hierarchicallistbox.h"

#include "files/translation.h"
#include "patcher/jpatcher_accessors.h"

namespace {

// A press at or left of this x toggles the section, so it must cover the triangle that
// kiv_sections draws.
constexpr int kTriangleRight = 17;
constexpr int kHeaderTextLeft = 26;
// Leaves 20 pixels for the item icon, which is drawn from x 16.
constexpr int kItemTextLeft = 36;
constexpr float kListFontSize = 13.0f;

juce::Font system_font(float size, int style)
{
    return juce::Font(juce::String::fromUTF8(systemfontsym()->name), size, style);
}

} // namespace

// ------------------------------------------------------------------- model

bool HierarchicalListBoxModel::sectionShowsMoreOrLess(void *section)
{
    // Both counts go through the same clamp so that they compare on one scale. A default of 0
    // means no limit. With 20 rows, a default of 5 gives a link, while 0 or 20 gives none.
    const int n = kiv_sections::clampCount(getNumRowsForSection(section), kiv_sections::kMaxRows);
    const int d = kiv_sections::clampCount(getSectionDefaultShowingItemCount(section),
                                           kiv_sections::kMaxRows);
    return d != 0 && d < n;
}

juce::String HierarchicalListBoxModel::getSectionHeaderShowMoreText(void *section)
{
    // The text names what a press will do, not the present state. It is translated, so its width
    // varies and has to be measured wherever the link is placed.
    return juce::String::fromUTF8(str_tr(sectionShowsAll(section) ? "Show Less" : "Show More"));
}

juce::Font HierarchicalListBoxModel::getSectionHeaderFont(void *)
{
    return system_font(kListFontSize, juce::Font::bold);
}

juce::Font HierarchicalListBoxModel::getSectionItemFont(void *, int)
{
    return system_font(kListFontSize, juce::Font::plain);
}

void HierarchicalListBoxModel::drawDisclosureTriangle(void *section, juce::Graphics &g, int,
                                                      int height, bool open, bool selected, bool)
{
    const juce::Path p = kiv_sections::disclosureTriangle(height, open);
    g.setColour(getSectionHeaderTextColour(section, selected));
    g.fillPath(p);
}

void HierarchicalListBoxModel::drawMoreOrLess(void *section, juce::Graphics &g, int width,
                                              int height)
{
    const juce::String text = getSectionHeaderShowMoreText(section);
    // Measured in the font already set on g, so the caller must set the header font first. At
    // width 200, a text 60 wide starts at 135, the same x that moreTextLeft gives for clicks.
    const int tw = g.getCurrentFont().getStringWidth(text);
    g.drawText(text, width - tw - 5, 0, tw + 5, height, juce::Justification::centredLeft, true);
}

juce::Colour HierarchicalListBoxModel::getSectionItemBackgroundColour(void *, int row,
                                                                       bool selected)
{
    if (selected)
        return juce::Colours::lightblue;
    // The row counts within its section, so the stripes start again with whitesmoke under each
    // header.
    return row % 2 ? juce::Colours::white : juce::Colours::whitesmoke;
}

// --------------------------------------------------------------------- box

HierarchicalListBox::HierarchicalListBox(const juce::String &name, HierarchicalListBoxModel *model)
    : juce::ListBox(name, nullptr), model_(model), sections_(model), selector_(*this, model)
{
    // The base was built with a null model because ListBox may ask for rows at once, and
    // getNumRows needs model_ and sections_ to be constructed.
    setModel(this);
    if (model_)
        setRowHeight(std::max(1, model_->getRowHeight()));
}

HierarchicalListBox::~HierarchicalListBox()
{
    // Detached while this object is still whole, so the base destructor has no model to call back
    // into.
    setModel(nullptr);
}

kiv_sections::Place HierarchicalListBox::rowToSectionAndRow(int row)
{
    // Without a model the result is a default Place, so callers test its flags before using the
    // section.
    return model_ ? kiv_sections::rowToSectionAndRow(sections_, row) : kiv_sections::Place{};
}

int HierarchicalListBox::sectionAndRowToRow(void *section, int rowInSection)
{
    return model_ ? kiv_sections::sectionAndRowToRow(sections_, section, rowInSection) : -1;
}

int HierarchicalListBox::sectionRowCount(void *section)
{
    return model_ ? kiv_sections::sectionRowCount(sections_, section) : 0;
}

std::vector<kiv_sections::SectionRows> HierarchicalListBox::transformRows(
    const juce::SparseSet<int> &rows)
{
    return model_ ? kiv_sections::transformRows(sections_, rows)
                  : std::vector<kiv_sections::SectionRows>{};
}

void HierarchicalListBox::scrollToSectionHeader(void *section)
{
    if (model_)
        kiv_sections::scrollToSectionHeader(*this, sections_, getNumRows(), section);
}

void HierarchicalListBox::toggleHeaderOpen(void *section)
{
    setHeaderOpen(section, !model_->isSectionOpen(section));
}

void HierarchicalListBox::setHeaderOpen(void *section, bool open)
{
    // The order matters: updateContent calls getNumRows, which must already see the new state. The
    // repaint covers an empty section, whose triangle turns though the row count stays the same.
    model_->sectionSetOpen(section, open);
    model_->sectionOpeningChanged(section);
    updateContent();
    repaint();
}

void HierarchicalListBox::toggleMoreOrLess(void *section)
{
    // The model stores the new state before it is notified, so its handler can read it back, and
    // both come before the rows are counted again.
    model_->sectionSetShowsAll(section, !model_->sectionShowsAll(section));
    model_->sectionShowingAllChanged(section);
    updateContent();
    repaint();
}

void HierarchicalListBox::selectNext()
{
    if (model_)
        kiv_sections::selectNext(sections_, selector_, model_->getSelectionIsCircular(),
                                 model_->getTopIsSelectable());
}

void HierarchicalListBox::selectPrevious()
{
    if (model_)
        kiv_sections::selectPrevious(sections_, selector_, model_->getSelectionIsCircular(),
                                     model_->getTopIsSelectable());
}

juce::String HierarchicalListBox::headerText(void *section)
{
    juce::String text = model_->getSectionHeaderName(section);
    // This is the full count, not the number on show: a section of 40 items that displays 5 still
    // reads (40).
    if (model_->getSectionHeaderShowItemCount(section))
        text << " (" << kiv_sections::clampCount(model_->getNumRowsForSection(section),
                                                 kiv_sections::kMaxRows)
             << ")";
    return text;
}

int HierarchicalListBox::moreTextLeft(void *section, int width)
{
    // Painting and clicking both ask this method, so a link that is not drawn cannot be pressed. A
    // closed section has none.
    if (!model_ || !model_->isSectionOpen(section) || !model_->sectionShowsMoreOrLess(section))
        return -1;
    const juce::Font font = model_->getSectionHeaderFont(section);
    // At width 200 with a name 80 wide, 94 pixels remain after the left margin. A link 60 wide
    // fits and starts at 135; one 94 wide gives -1.
    const int more = font.getStringWidth(model_->getSectionHeaderShowMoreText(section));
    // A header too narrow for its name and the link shows no link.
    if (more >= width - kHeaderTextLeft - font.getStringWidth(headerText(section)))
        return -1;
    return width - more - 5;
}

int HierarchicalListBox::getNumRows()
{
    return model_ ? kiv_sections::totalRows(sections_) : 0;
}

void HierarchicalListBox::paintListBoxItem(int row, juce::Graphics &g, int w, int h, bool selected)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (p.outside)
        return;
    void *s = p.section;
    if (p.isHeader) {
        // A model that returns true has painted the whole header itself. Clicks still follow the
        // standard triangle and link positions.
        if (model_->paintSectionHeader(s, g, w, h, selected))
            return;
        // A selected header is highlighted only if the model lets headers be selected; the text
        // colour gets the plain selected flag.
        g.fillAll(model_->getSectionHeaderBackgroundColour(
            s, selected && model_->sectionHeaderIsSelectable(s)));
        model_->drawDisclosureTriangle(s, g, w, h, model_->isSectionOpen(s), selected, false);
        // Must come before drawMoreOrLess, which measures its text in the current font.
        g.setFont(model_->getSectionHeaderFont(s));
        g.setColour(model_->getSectionHeaderTextColour(s, selected));
        g.drawText(headerText(s), kHeaderTextLeft, 0, w - kHeaderTextLeft, h,
                   juce::Justification::centredLeft, true);
        if (moreTextLeft(s, w) >= 0)
            model_->drawMoreOrLess(s, g, w, h);
        return;
    }
    if (model_->paintSectionRowItem(s, p.row, g, w, h, selected))
        return;
    g.fillAll(model_->getSectionItemBackgroundColour(s, p.row, selected));
    juce::Image icon;
    juce::String text, subText;
    // The image and both texts start empty, so whatever the model leaves unset is simply not
    // drawn.
    model_->getSectionItem(s, p.row, icon, nullptr, text, subText);
    g.setColour(model_->getSectionItemTextColour(s, p.row, selected));
    if (icon.isValid())
        g.drawImageAt(icon, 16, 4);
    const juce::Font plain = model_->getSectionItemFont(s, p.row);
    const juce::Font bold = plain.boldened();
    g.setFont(bold);
    g.drawText(text, kItemTextLeft, 0, w - kItemTextLeft, h, juce::Justification::centredLeft, true);
    if (subText.isNotEmpty()) {
        // The sub text follows the bold text, so the offset is measured in bold. When the text
        // fills the row, the remaining width is held at 0 instead of going negative.
        const int x = kItemTextLeft + bold.getStringWidth(text);
        g.setFont(plain);
        g.drawText(" " + subText, x, 0, std::max(0, w - x), h, juce::Justification::centredLeft,
                   true);
    }
}

juce::Component *HierarchicalListBox::refreshComponentForRow(int row, bool selected,
                                                            juce::Component *existing)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (p.outside || p.isHeader) {
        // ListBox hands over ownership of the existing component, perhaps left from when this row
        // was an item, so it must be deleted before null is returned.
        delete existing;
        return nullptr;
    }
    // Ownership of the existing component passes on to the model, which must reuse or delete it.
    return model_->refreshComponentForSectionRow(p.section, p.row, selected, existing);
}

void HierarchicalListBox::listBoxItemClicked(int row, const juce::MouseEvent &e)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (p.outside)
        return;
    if (!p.isHeader) {
        model_->sectionItemClicked(p.section, p.row, e);
        return;
    }
    // The model sees the click first and can use it up by returning true; the triangle is tried
    // next, then the link.
    if (model_->sectionHeaderClicked(p.section, e))
        return;
    if (e.x <= kTriangleRight) {
        toggleHeaderOpen(p.section);
        return;
    }
    // Worked out for the clicked section at its row's width now.
    const int left = moreTextLeft(p.section, getVisibleRowWidth());
    // With a link at 135, presses from 136 on count. The first test keeps -1, meaning no link,
    // from matching every x.
    if (left >= 0 && e.x > left)
        toggleMoreOrLess(p.section);
}

void HierarchicalListBox::listBoxItemDoubleClicked(int row, const juce::MouseEvent &e)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (p.outside)
        return;
    if (p.isHeader)
        toggleHeaderOpen(p.section);
    else
        model_->sectionItemDoubleClicked(p.section, p.row, e);
}

void HierarchicalListBox::selectedRowsChanged(int lastRowSelected)
{
    const kiv_sections::Place p = rowToSectionAndRow(lastRowSelected);
    if (!p.outside && !p.isHeader)
        model_->selectedRowsChangedInSection(p.section, p.row);
}

void HierarchicalListBox::deleteKeyPressed(int lastRowSelected)
{
    if (!model_)
        return;
    const kiv_sections::Place p = rowToSectionAndRow(lastRowSelected);
    // A header is reported as row -1. There is no outside test, so the model also hears the key
    // when no row is selected.
    model_->deleteKeyPressed(p.section, p.isHeader ? -1 : p.row);
}

void HierarchicalListBox::returnKeyPressed(int lastRowSelected)
{
    if (!model_)
        return;
    const kiv_sections::Place p = rowToSectionAndRow(lastRowSelected);
    model_->returnKeyPressed(p.section, p.isHeader ? -1 : p.row);
}

juce::var HierarchicalListBox::getDragSourceDescription(const juce::SparseSet<int> &rows)
{
    if (!model_)
        return {};
    const auto parts = transformRows(rows);
    if (parts.empty())
        return model_->getSectionDragSourceDescription(nullptr, {});
    // A selection across several sections is described by the first section's rows alone.
    return model_->getSectionDragSourceDescription(parts.front().section, parts.front().rows);
}

bool HierarchicalListBox::otherKeyPressed(const juce::KeyPress &key, int lastRowSelected)
{
    if (!model_)
        return false;
    // Both arrows count as handled even when the selection cannot move, so they do not travel on
    // to a parent component.
    if (key == juce::KeyPress::upKey) {
        selectPrevious();
        return true;
    }
    if (key == juce::KeyPress::downKey) {
        selectNext();
        return true;
    }
    // Unlike the delete and return keys, this passes the flat row number, which the model must
    // place itself.
    return model_->otherKeyPressed(key, lastRowSelected);
}

void HierarchicalListBox::paintBackground(juce::Graphics &g, int x, int y, int width, int height)
{
    if (model_)
        model_->paintBackground(g, x, y, width, height);
}

bool HierarchicalListBox::keyPressed(const juce::KeyPress &key)
{
    // Plain arrows are taken before ListBox, which would step by flat rows and could stop on a
    // header. An arrow with a modifier does not compare equal and goes to ListBox first.
    if (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey)
        return otherKeyPressed(key, getLastRowSelected());
    if (juce::ListBox::keyPressed(key))
        return true;
    return otherKeyPressed(key, getLastRowSelected());
}

void HierarchicalListBox::paint(juce::Graphics &g)
{
    juce::ListBox::paint(g);
    // The area is empty when the rows fill the box, and then the model is not asked to paint.
    const juce::Rectangle<int> below = kiv_sections::areaBelowRows(*this, getNumRows());
    if (!below.isEmpty())
        paintBackground(g, below.getX(), below.getY(), below.getWidth(), below.getHeight());
}
