// Sectioned lists: the flat rows of a list or table mapped onto the
// sections of a model (a header row, when visible, then the rows the
// section shows), the selection transformed into rows within sections,
// and the keyboard selection that steps over header rows. Shared by the
// hierarchical table and list boxes. Models are clients' code: every count
// they answer is clamped to what a list can show, and a box holds its model
// weakly, so a model freed under a box leaves it empty. The sections are
// read as a box updates its rows, as JUCE's ListBox reads its row count
// then, and only sections the model still answers are handed back to it.
// Main thread.
#pragma once

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv_sections {

// The most sections walked and the most rows a list shows: rows are laid
// out at int pixel positions, so rows times a row height must fit an int.
constexpr int kMaxSections = 1 << 16;
constexpr int kMaxRows = 1 << 22;

// Where a flat row lies: its section, its row there (-1 for the header) and
// whether it is the header; `outside` when it lies in no section.
struct Place {
    void *section = nullptr;
    int row = -1;
    bool isHeader = false;
    bool outside = true;
};

// The section questions both kinds of model answer.
struct SectionSource {
    virtual ~SectionSource() = default;
    virtual int numSections() = 0;
    virtual void *sectionAt(int index) = 0;
    virtual bool headerVisible(void *section) = 0;
    virtual bool open(void *section) = 0;
    virtual bool showsAll(void *section) = 0;
    virtual int numRows(void *section) = 0;
    virtual int defaultShowing(void *section) = 0;
    virtual bool headerSelectable(void *section) = 0;

    // Where each section began when they were last laid out (see layOut),
    // and the rows they made; laid is false until then, or once forgotten
    // or found out of date.
    struct Laid {
        void *section;
        int index;
        int start;
        int count;
    };
    std::vector<Laid> layout;
    int laidRows = 0;
    bool laid = false;
    void forget()
    {
        layout.clear();
        laid = false;
    }
};

inline int clampCount(int n, int most)
{
    return std::clamp(n, 0, most);
}

inline int sectionCount(SectionSource &m)
{
    return clampCount(m.numSections(), kMaxSections);
}

// A section's rows and how many it shows until asked for more (0: every
// row), both clamped; the show-more link is offered when some are hidden.
struct ShowingCounts {
    int rows;
    int byDefault;
    bool hidesSome() const { return byDefault != 0 && byDefault < rows; }
};
inline ShowingCounts showingCounts(int rows, int byDefault)
{
    return {clampCount(rows, kMaxRows), clampCount(byDefault, kMaxRows)};
}

// The counts a model of either box answers for a section.
template <typename Model>
ShowingCounts showingCounts(Model &m, void *section)
{
    return showingCounts(m.getNumRowsForSection(section), m.getSectionDefaultShowingItemCount(section));
}

// The rows a section occupies.
inline int sectionRowCount(SectionSource &m, void *section)
{
    const int h = m.headerVisible(section) ? 1 : 0;
    if (!m.open(section))
        return h;
    const ShowingCounts c = showingCounts(m.numRows(section), m.defaultShowing(section));
    return h + (c.hidesSome() && !m.showsAll(section) ? c.byDefault : c.rows);
}

// Lays the sections out and answers their rows. A box lays them out as it
// updates its rows, as JUCE's ListBox holds its row count from one update
// to the next: between updates the count and the mappings below need no
// walk over the sections, which JUCE's table would otherwise make for
// every row it refreshes and every cell it paints.
inline int layOut(SectionSource &m)
{
    m.forget();
    long long total = 0;
    for (int i = 0, n = sectionCount(m); i < n && total < kMaxRows; i++) {
        void *s = m.sectionAt(i);
        const int count = sectionRowCount(m, s);
        m.layout.push_back({s, i, int(total), count});
        total += count;
    }
    m.laidRows = int(std::min<long long>(total, kMaxRows));
    m.laid = true;
    return m.laidRows;
}

// The rows of the sections as last laid out (laid out now if they are not).
inline int totalRows(SectionSource &m)
{
    return m.laid ? m.laidRows : layOut(m);
}

// A laid-out section still stands where the layout put it when the model
// still answers it at that index with the same rows. Only sections the
// model answers now are handed back to it; a section changed elsewhere
// without an update is found by the walk, and the layout is dropped.
inline bool stillLaid(SectionSource &m, const SectionSource::Laid &l)
{
    if (l.index < sectionCount(m) && m.sectionAt(l.index) == l.section &&
        sectionRowCount(m, l.section) == l.count)
        return true;
    m.forget();
    return false;
}

inline Place placeIn(SectionSource &m, void *s, long long start, int row)
{
    const int h = m.headerVisible(s) ? 1 : 0;
    Place p;
    p.section = s;
    p.isHeader = h && row == start;
    p.row = int(row - h - start);
    p.outside = false;
    return p;
}

inline Place rowToSectionAndRow(SectionSource &m, int row)
{
    if (row < 0)
        return {};
    if (m.laid) {
        // The last section that starts at or before the row.
        auto it = std::upper_bound(m.layout.begin(), m.layout.end(), row,
                                   [](int r, const SectionSource::Laid &l) { return r < l.start; });
        while (it != m.layout.begin()) {
            const SectionSource::Laid &l = *--it;
            if (row >= l.start + l.count) {
                if (l.count != 0)
                    break; // beyond the rows laid out
                continue;
            }
            if (stillLaid(m, l))
                return placeIn(m, l.section, l.start, row);
            break;
        }
    }
    long long start = 0;
    for (int i = 0, n = sectionCount(m); i < n; i++) {
        void *s = m.sectionAt(i);
        const int count = sectionRowCount(m, s);
        if (row < start + count)
            return placeIn(m, s, start, row);
        start += count;
        if (start >= kMaxRows)
            break;
    }
    return {};
}

// The flat row of a row within a section (-1 for its header); -1 when the
// section is unknown or the row is not shown.
inline int sectionAndRowToRow(SectionSource &m, void *section, int rowInSection)
{
    auto within = [&](void *s, long long start, int count) {
        const long long row = start + (m.headerVisible(s) ? 1 : 0) + rowInSection;
        return row >= start && row < start + count ? int(row) : -1;
    };
    for (const SectionSource::Laid &l : m.layout)
        if (l.section == section) {
            if (stillLaid(m, l))
                return within(l.section, l.start, l.count);
            break;
        }
    long long start = 0;
    for (int i = 0, n = sectionCount(m); i < n; i++) {
        void *s = m.sectionAt(i);
        const int count = sectionRowCount(m, s);
        if (s == section)
            return within(s, start, count);
        start += count;
    }
    return -1;
}

// The rows of a selection within their sections, range by range, each
// with its own section; ranges that cross a section boundary are split.
struct SectionRows {
    void *section;
    juce::SparseSet<int> rows;
};
inline std::vector<SectionRows> transformRows(SectionSource &m, const juce::SparseSet<int> &rows)
{
    std::vector<SectionRows> out;
    for (int i = 0; i < rows.getNumRanges(); i++) {
        const juce::Range<int> r = rows.getRange(i);
        for (int row = r.getStart(); row < r.getEnd();) {
            const Place p = rowToSectionAndRow(m, row);
            if (p.outside)
                break;
            // The rest of this section within the range.
            const int h = m.headerVisible(p.section) ? 1 : 0;
            const int sectionEnd = row - (p.row + h) + sectionRowCount(m, p.section);
            const int end = std::min(r.getEnd(), std::max(sectionEnd, row + 1));
            if (out.empty() || out.back().section != p.section)
                out.push_back({p.section, {}});
            out.back().rows.addRange({p.row, p.row + (end - row)});
            row = end;
        }
    }
    return out;
}

// What keyboard selection needs of the box it moves in.
struct Selector {
    virtual ~Selector() = default;
    virtual int firstSelected() = 0;
    virtual void select(int row) = 0; // scrolls to it, deselects the others
    virtual void deselectAll() = 0;
    virtual void topWasSelected() = 0;
};

// A row the keys may stop on: an item row, or the header of a section
// whose header can be selected.
inline bool acceptable(SectionSource &m, int row)
{
    const Place p = rowToSectionAndRow(m, row);
    return !p.outside && (!p.isHeader || m.headerSelectable(p.section));
}

inline void selectNext(SectionSource &m, Selector &box, bool circular, bool topSelectable)
{
    const int n = layOut(m); // a key press sees the sections as they are now
    if (n == 0)
        return;
    const int start = box.firstSelected();
    int cand = start;
    bool wrapped = false;
    for (int steps = 0; steps <= n + 1; steps++) {
        cand++;
        if (cand >= n) {
            if (!circular)
                return;
            if (topSelectable) {
                box.deselectAll();
                box.topWasSelected();
                return;
            }
            if (wrapped)
                return;
            wrapped = true;
            cand = 0;
        }
        if (cand == start)
            return;
        if (acceptable(m, cand)) {
            box.select(cand);
            return;
        }
    }
}

inline void selectPrevious(SectionSource &m, Selector &box, bool circular, bool topSelectable)
{
    const int n = layOut(m); // a key press sees the sections as they are now
    if (n == 0)
        return;
    const int start = box.firstSelected();
    int cand = start;
    bool wrapped = false;
    auto topHeader = [&] {
        const Place p = rowToSectionAndRow(m, 0);
        return !p.outside && p.isHeader && !m.headerSelectable(p.section);
    };
    for (int steps = 0; steps <= n + 1; steps++) {
        if (cand < 0) {
            if (!circular || wrapped)
                return;
            wrapped = true;
            cand = n - 1;
        } else if (cand == 0 || (cand == 1 && topHeader())) {
            if (topSelectable) {
                box.deselectAll();
                box.topWasSelected();
                return;
            }
            if (!circular || wrapped)
                return;
            wrapped = true;
            cand = n - 1;
        } else {
            cand--;
        }
        if (cand == start)
            return;
        if (acceptable(m, cand)) {
            box.select(cand);
            return;
        }
    }
}

// The part of a list's rows viewport below its last row (empty when the
// rows fill it): where the model paints its background.
inline juce::Rectangle<int> areaBelowRows(juce::ListBox &box, int numRows)
{
    juce::Viewport *vp = box.getViewport();
    const long long rowsBottom =
        vp->getY() + (long long)numRows * box.getRowHeight() - vp->getViewPositionY();
    const juce::Rectangle<int> area = vp->getBounds();
    if (rowsBottom >= area.getBottom())
        return {};
    return area.withTop(int(std::max<long long>(area.getY(), rowsBottom)));
}

// The section questions asked of a model of either box (both name them
// alike). The model is held weakly: once it is freed it has no sections,
// and every answer is that of an empty model.
template <typename Model>
class ModelSections : public SectionSource {
public:
    explicit ModelSections(Model *model) : model_(model) {}
    // The model, or null once it has been freed (or was never given).
    Model *model() const { return model_.get(); }
    int numSections() override { return model() ? model()->getNumSections() : 0; }
    void *sectionAt(int index) override { return model() ? model()->getSectionAtIndex(index) : nullptr; }
    bool headerVisible(void *s) override { return model() && model()->isSectionHeaderVisible(s); }
    bool open(void *s) override { return model() && model()->isSectionOpen(s); }
    bool showsAll(void *s) override { return model() && model()->sectionShowsAll(s); }
    int numRows(void *s) override { return model() ? model()->getNumRowsForSection(s) : 0; }
    int defaultShowing(void *s) override
    {
        return model() ? model()->getSectionDefaultShowingItemCount(s) : 0;
    }
    bool headerSelectable(void *s) override { return model() && model()->sectionHeaderIsSelectable(s); }

    // True once, the first time the model is found freed.
    bool justLost()
    {
        if (lost_ || !given_ || model())
            return false;
        lost_ = true;
        return true;
    }

private:
    juce::WeakReference<Model> model_;
    bool given_ = model_.get() != nullptr;
    bool lost_ = false;
};

// Called as a box paints: once its model is found freed, the box updates
// its rows (soon, not while painting), so that the rows and the cell
// components made for that model go.
template <typename Model>
void emptyOnceModelGone(juce::ListBox &box, ModelSections<Model> &sections)
{
    if (!sections.justLost())
        return;
    sections.forget();
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<juce::ListBox>(&box)] {
        if (safe)
            safe->updateContent();
    });
}

// Keyboard selection in a list box; the top reached is told to the model.
template <typename Model>
class ListSelector : public Selector {
public:
    ListSelector(juce::ListBox &box, const ModelSections<Model> &sections)
        : box_(box), sections_(sections)
    {
    }
    int firstSelected() override
    {
        return box_.getSelectedRows().size() > 0 ? box_.getSelectedRows()[0] : -1;
    }
    void select(int row) override { box_.selectRow(row, false, true); }
    void deselectAll() override { box_.deselectAllRows(); }
    void topWasSelected() override
    {
        if (Model *m = sections_.model())
            m->topWasSelected();
    }

private:
    juce::ListBox &box_;
    const ModelSections<Model> &sections_;
};

// Scrolls so that the section's header (or its first row) is at the top,
// as a proportion of the rows that are off screen.
inline void scrollToSectionHeader(juce::ListBox &box, SectionSource &m, int numRows, void *section)
{
    const int e = numRows - box.getNumRowsOnScreen();
    if (e < 1) {
        box.setVerticalPosition(0);
        return;
    }
    const int target = sectionAndRowToRow(m, section, m.headerVisible(section) ? -1 : 0);
    if (target >= 0)
        box.setVerticalPosition(double(target) / e);
}

// A text from clients' code or a translation file as a list draws it:
// empty when it is null or not UTF-8 (JUCE would read past the end of a
// broken sequence).
inline juce::String text(const char *s)
{
    if (!s)
        return {};
    const size_t n = std::strlen(s);
    if (n > size_t(INT_MAX) || !juce::CharPointer_UTF8::isValidString(s, int(n)))
        return {};
    return juce::String::fromUTF8(s, int(n));
}

} // namespace kiv_sections
