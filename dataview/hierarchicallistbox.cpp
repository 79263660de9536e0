/*
 * Shows the sections of a model as one flat list of rows. The box is its own ListBoxModel: JUCE
 * calls it with a row number, rowToSectionAndRow turns that into a section and a place in it, and
 * the call goes on to the section model or to the default drawing. Opening a section or showing
 * all of it changes the model first, then updateContent forgets the sections as last read and has
 * the rows counted again. The section model is held weakly, so model() can turn null between
 * calls, and the list then has no rows.
 */
#include "dataview/hierarchicallistbox.h"

#include "files/translation.h"
#include "window/lookandfeel.h"

namespace {

// The last x that still counts as the triangle: a click at 17 opens or closes the section, one at
// 18 does not.
constexpr int kTriangleRight = 17;
// Used for drawing the name and, in moreTextLeft, for working out the room left for the link, so
// both must agree.
constexpr int kHeaderTextLeft = 26;
constexpr int kItemTextLeft = 36;
constexpr float kListFontSize = 13.0f;

} // namespace

// ------------------------------------------------------------------- model

bool HierarchicalListBoxModel::sectionShowsMoreOrLess(void *section)
{
    return kiv_sections::showingCounts(*this, section).hidesSome();
}

juce::String HierarchicalListBoxModel::getSectionHeaderShowMoreText(void *section)
{
    // A translation file is outside input.
    return kiv_sections::text(str_tr(sectionShowsAll(section) ? "Show Less" : "Show More"));
}

juce::Font HierarchicalListBoxModel::getSectionHeaderFont(void *)
{
    return kiv_system_font(kListFontSize, true);
}

juce::Font HierarchicalListBoxModel::getSectionItemFont(void *, int)
{
    return kiv_system_font(kListFontSize, false);
}

void HierarchicalListBoxModel::drawDisclosureTriangle(void *section, juce::Graphics &g, int width,
                                                      int height, bool open, bool selected, bool)
{
    // Takes the header's text colour, so a model that overrides that colour changes the triangle
    // too.
    KivLookAndFeel::drawDisclosureTriangle(g, getSectionHeaderTextColour(section, selected), width,
                                           height, open, false);
}

void HierarchicalListBoxModel::drawMoreOrLess(void *section, juce::Graphics &g, int width,
                                              int height)
{
    const juce::String text = getSectionHeaderShowMoreText(section);
    // Measured in the font set on g, so the caller must have set the header font first. The left
    // edge has to match moreTextLeft, or clicks would miss the drawn link.
    const int tw = g.getCurrentFont().getStringWidth(text);
    g.drawText(text, width - tw - 5, 0, tw + 5, height, juce::Justification::centredLeft, true);
}

// Selection wins over the stripes. The row counts within its section, so the striping starts
// afresh in each one.
juce::Colour HierarchicalListBoxModel::getSectionItemBackgroundColour(void *, int row,
                                                                       bool selected)
{
    if (selected)
        return juce::Colours::lightblue;
    return row % 2 ? juce::Colours::white : juce::Colours::whitesmoke;
}

// --------------------------------------------------------------------- box

HierarchicalListBox::HierarchicalListBox(const juce::String &name, HierarchicalListBoxModel *model)
    : juce::ListBox(name, nullptr), sections_(model), selector_(*this, sections_)
{
    // The base was given a null model and gets this one only now, because setModel asks for the
    // row count at once and getNumRows needs sections_ to exist.
    setModel(this);
    // The height is read once, here; a model that answers 0 or less gets rows one pixel high.
    if (model)
        setRowHeight(std::max(1, model->getRowHeight()));
}

HierarchicalListBox::~HierarchicalListBox()
{
    // Detached by hand, because sections_ and the ListBoxModel part are destroyed before the
    // ListBox base, which would otherwise still point at them.
    setModel(nullptr);
}

kiv_sections::Place HierarchicalListBox::rowToSectionAndRow(int row)
{
    return kiv_sections::rowToSectionAndRow(sections_, row);
}

int HierarchicalListBox::sectionAndRowToRow(void *section, int rowInSection)
{
    return kiv_sections::sectionAndRowToRow(sections_, section, rowInSection);
}

int HierarchicalListBox::sectionRowCount(void *section)
{
    return kiv_sections::sectionRowCount(sections_, section);
}

std::vector<kiv_sections::SectionRows> HierarchicalListBox::transformRows(
    const juce::SparseSet<int> &rows)
{
    return kiv_sections::transformRows(sections_, rows);
}

void HierarchicalListBox::scrollToSectionHeader(void *section)
{
    kiv_sections::scrollToSectionHeader(*this, sections_, getNumRows(), section);
}

// The model is asked again after each call out to it: its handlers may
// free it.
void HierarchicalListBox::toggleHeaderOpen(void *section)
{
    if (auto *m = model())
        setHeaderOpen(section, !m->isSectionOpen(section));
}

// The model is told of the change even when the section already had that state.
void HierarchicalListBox::setHeaderOpen(void *section, bool open)
{
    if (auto *m = model())
        m->sectionSetOpen(section, open);
    if (auto *m = model())
        m->sectionOpeningChanged(section);
    updateContent();
    // Opening an empty section leaves the row count as it was, so the repaint is asked for
    // separately to turn its triangle.
    repaint();
}

void HierarchicalListBox::toggleMoreOrLess(void *section)
{
    if (auto *m = model())
        m->sectionSetShowsAll(section, !m->sectionShowsAll(section));
    if (auto *m = model())
        m->sectionShowingAllChanged(section);
    updateContent();
    repaint();
}

void HierarchicalListBox::selectNext()
{
    if (auto *m = model())
        kiv_sections::selectNext(sections_, selector_, m->getSelectionIsCircular(),
                                 m->getTopIsSelectable());
}

void HierarchicalListBox::selectPrevious()
{
    if (auto *m = model())
        kiv_sections::selectPrevious(sections_, selector_, m->getSelectionIsCircular(),
                                     m->getTopIsSelectable());
}

// Gives "Name (12)" for a count of 12. Painting and moreTextLeft both use it, so the measured
// width is that of the drawn text.
juce::String HierarchicalListBox::headerText(void *section)
{
    auto *m = model();
    if (!m)
        return {};
    juce::String text = m->getSectionHeaderName(section);
    if (m->getSectionHeaderShowItemCount(section))
        text << " (" << kiv_sections::showingCounts(*m, section).rows << ")";
    return text;
}

int HierarchicalListBox::moreTextLeft(void *section, int width)
{
    auto *m = model();
    if (!m || !m->isSectionOpen(section) || !m->sectionShowsMoreOrLess(section))
        return -1;
    const juce::Font font = m->getSectionHeaderFont(section);
    const int more = font.getStringWidth(m->getSectionHeaderShowMoreText(section));
    // A header too narrow for its name and the link shows no link.
    if (more >= width - kHeaderTextLeft - font.getStringWidth(headerText(section)))
        return -1;
    return width - more - 5;
}

void HierarchicalListBox::updateContent()
{
    // Must come before the base call, which asks getNumRows and would otherwise count the sections
    // as they were.
    sections_.forget();
    juce::ListBox::updateContent();
}

int HierarchicalListBox::getNumRows()
{
    return model() ? kiv_sections::totalRows(sections_) : 0;
}

void HierarchicalListBox::paintListBoxItem(int row, juce::Graphics &g, int w, int h, bool selected)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    auto *m = model();
    if (p.outside || !m)
        return;
    void *s = p.section;
    if (p.isHeader) {
        // The model may paint the whole header itself; true means that nothing more is drawn.
        if (m->paintSectionHeader(s, g, w, h, selected))
            return;
        // The selected background needs a selectable header, whereas the text colour below follows
        // the selection alone.
        g.fillAll(m->getSectionHeaderBackgroundColour(s, selected && m->sectionHeaderIsSelectable(s)));
        m->drawDisclosureTriangle(s, g, w, h, m->isSectionOpen(s), selected, false);
        // Also sets the font in which drawMoreOrLess measures the link.
        g.setFont(m->getSectionHeaderFont(s));
        g.setColour(m->getSectionHeaderTextColour(s, selected));
        g.drawText(headerText(s), kHeaderTextLeft, 0, w - kHeaderTextLeft, h,
                   juce::Justification::centredLeft, true);
        if (moreTextLeft(s, w) >= 0)
            m->drawMoreOrLess(s, g, w, h);
        return;
    }
    if (m->paintSectionRowItem(s, p.row, g, w, h, selected))
        return;
    g.fillAll(m->getSectionItemBackgroundColour(s, p.row, selected));
    juce::Image icon;
    juce::String text, subText;
    m->getSectionItem(s, p.row, icon, nullptr, text, subText);
    g.setColour(m->getSectionItemTextColour(s, p.row, selected));
    if (icon.isValid())
        g.drawImageAt(icon, 16, 4);
    const juce::Font plain = m->getSectionItemFont(s, p.row);
    const juce::Font bold = plain.boldened();
    g.setFont(bold);
    g.drawText(text, kItemTextLeft, 0, w - kItemTextLeft, h, juce::Justification::centredLeft, true);
    if (subText.isNotEmpty()) {
        // The subtext follows the bold text directly: text 100 wide puts x at 136, and in a row
        // 300 wide leaves 164. Text wider than the row would make that negative, hence the max
        // with 0 below.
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
        // JUCE hands over the old component, which may come from a row that showed an item before.
        // Headers have none, so it is deleted here; for items the model takes it over.
        delete existing;
        return nullptr;
    }
    return model()->refreshComponentForSectionRow(p.section, p.row, selected, existing);
}

// Item clicks go straight to the model. On a header the model is asked first and can take the
// click; after that comes the triangle, then the show-more link.
void HierarchicalListBox::listBoxItemClicked(int row, const juce::MouseEvent &e)
{
    const kiv_sections::Place p = rowToSectionAndRow(row);
    if (p.outside)
        return;
    if (!p.isHeader) {
        model()->sectionItemClicked(p.section, p.row, e);
        return;
    }
    if (model()->sectionHeaderClicked(p.section, e))
        return;
    if (e.x <= kTriangleRight) {
        toggleHeaderOpen(p.section);
        return;
    }
    // Worked out for the clicked section at its row's width now.
    const int left = moreTextLeft(p.section, getVisibleRowWidth());
    // Without a link left is -1, and the test keeps such a click from toggling anything.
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
        model()->sectionItemDoubleClicked(p.section, p.row, e);
}

void HierarchicalListBox::selectedRowsChanged(int lastRowSelected)
{
    const kiv_sections::Place p = rowToSectionAndRow(lastRowSelected);
    // Only item rows are reported; selecting a header tells the model nothing here.
    if (!p.outside && !p.isHeader)
        model()->selectedRowsChangedInSection(p.section, p.row);
}

void HierarchicalListBox::deleteKeyPressed(int lastRowSelected)
{
    const kiv_sections::Place p = rowToSectionAndRow(lastRowSelected);
    // A header is passed on as row -1, so the model can tell it from an item.
    if (auto *m = model())
        m->deleteKeyPressed(p.section, p.isHeader ? -1 : p.row);
}

void HierarchicalListBox::returnKeyPressed(int lastRowSelected)
{
    const kiv_sections::Place p = rowToSectionAndRow(lastRowSelected);
    if (auto *m = model())
        m->returnKeyPressed(p.section, p.isHeader ? -1 : p.row);
}

juce::var HierarchicalListBox::getDragSourceDescription(const juce::SparseSet<int> &rows)
{
    const auto parts = transformRows(rows);
    auto *m = model();
    if (!m)
        return {};
    if (parts.empty())
        return m->getSectionDragSourceDescription(nullptr, {});
    // Only the first section's part is described, so a selection that spans sections drags the
    // rows of the first one.
    return m->getSectionDragSourceDescription(parts.front().section, parts.front().rows);
}

bool HierarchicalListBox::otherKeyPressed(const juce::KeyPress &key, int lastRowSelected)
{
    if (!model())
        return false;
    if (key == juce::KeyPress::upKey) {
        selectPrevious();
        return true;
    }
    if (key == juce::KeyPress::downKey) {
        selectNext();
        return true;
    }
    // Fetched again at the point of use rather than kept from the check above.
    auto *m = model();
    return m && m->otherKeyPressed(key, lastRowSelected);
}

void HierarchicalListBox::paintBackground(juce::Graphics &g, int x, int y, int width, int height)
{
    if (auto *m = model())
        m->paintBackground(g, x, y, width, height);
}

bool HierarchicalListBox::keyPressed(const juce::KeyPress &key)
{
    // The arrows are caught before the base sees them, because it would move the selection by
    // plain rows without regard to the model's rules on circular selection and the top. Other keys
    // go to the base first, and those it leaves reach the model.
    if (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey)
        return otherKeyPressed(key, getLastRowSelected());
    if (juce::ListBox::keyPressed(key))
        return true;
    return otherKeyPressed(key, getLastRowSelected());
}

void HierarchicalListBox::paint(juce::Graphics &g)
{
    kiv_sections::emptyOnceModelGone(*this, sections_);
    juce::ListBox::paint(g);
    // The rows are child components that paint themselves, so the model's background is asked only
    // for the space below the last one.
    const juce::Rectangle<int> below = kiv_sections::areaBelowRows(*this, getNumRows());
    if (!below.isEmpty())
        paintBackground(g, below.getX(), below.getY(), below.getWidth(), below.getHeight());
}
