// The data-view table's painting: row backgrounds, cells from the
// client's answers, the stripes below the last row and the client's own
// cell painting through a drawing context.
#include "dataview/dataviewtable.h"

#include "dataview/jdataview_internal.h"
#include "graphics/jgraphics_draw.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/attr.h"
#include "view/paintcontext.h"
#include "view/zoomcontroller.h"

namespace {

// The faint lines of the grid and the cell separators.
constexpr float kGridAlpha = 0.2f;
// Both alphas go over whatever the cell already shows: white at a fifth for the grid, black at a
// fifth for the separator.
constexpr float kSeparatorAlpha = 0.2f;
// An inactive window shows its selection fainter.
constexpr float kInactiveSelectionAlpha = 0.8f;
// Size of the stack buffer that paintSectionCell hands to getSectionCellText, terminator included.
constexpr int kCellText = 2048;

// White lines over the band's top and bottom where the data view insets
// its rows.
void inset_lines(juce::Graphics &g, int x, int width, int height, long top, long bottom)
{
    // Each line is one pixel thick whatever the size of the inset; the inset's value only decides
    // whether the line is drawn at all.
    g.setColour(juce::Colours::white);
    if (top != 0)
        g.fillRect(x, 0, width, 1);
    if (bottom != 0)
        g.fillRect(x, height - 1, width, 1);
}

} // namespace

// Takes the first of three ways that applies: the selection colour over the whole row, one colour
// per visible column, or a single fill for the row. The first two return early, so their fills are
// never covered by the last one.
void DataViewComponent::paintSectionRowBackground(juce::Graphics &g, void *section, int index,
                                                  int width, int height, bool selected)
{
    t_jdataview *d = dv();
    if (!d)
        return;
    void *row = rowOf(section, index);
    long top = 0, bottom = 0;
    jdataview_getrowinset(d, &top, &bottom);
    // The fill leaves the insets free: with height 20, top 1 and bottom 1 the band starts at 1 and
    // is 18 high, and inset_lines draws on rows 0 and 19.
    const int bandY = int(top), bandH = int(height - top - bottom);
    const long parity = index & 1;
    // When the data view has a custom selection colour, a selected row falls through and is
    // coloured like an unselected one.
    if (selected && !jdataview_getcustomselectcolor(d)) {
        _jrgba sc{};
        jdataview_getselectcolor(d, &sc);
        juce::Colour c = juce_color_from_jrgba(&sc);
        object *view = patcherView();
        // The attribute is looked up before its value is read, so a view without "active" keeps
        // the full selection colour instead of counting as inactive.
        if (view && object_attr_get(view, gensym("active")) &&
            object_attr_getlong(view, gensym("active")) == 0)
            c = c.withMultipliedAlpha(kInactiveSelectionAlpha);
        if (jdataview_getusegradient(d))
            g.setGradientFill(juce::ColourGradient(c.brighter(0.5f), 0, 0, c, 0, float(height), false));
        else
            g.setColour(c);
        g.fillRect(0, bandY, width, bandH);
        return;
    }
    if (jdataview_colorbycell(d)) {
        auto &header = table_->getHeader();
        int x = 0;
        // Both the count and the id lookup take visible columns only, so i stays in step with
        // getColumnPosition, which also counts visible columns.
        for (int i = 0, n = header.getNumColumns(true); i < n; i++) {
            const int id = header.getColumnIdOfIndex(i, true);
            const juce::Rectangle<int> band = header.getColumnPosition(i);
            _jrgba c{};
            jdataview_getcellcolor(d, colname(id), row, parity, &c);
            g.setColour(juce_color_from_jrgba(&c));
            g.fillRect(band.getX(), bandY, band.getWidth(), bandH);
            inset_lines(g, band.getX(), band.getWidth(), height, top, bottom);
            x = band.getRight();
        }
        // x is now the right edge of the last visible column, or 0 when there is none. The rest of
        // the row takes the plain row colour, so a 300 wide row with columns up to 220 gets 80
        // pixels of it.
        if (x < width) {
            _jrgba c{};
            jdataview_getrowcolor(d, row, parity, &c);
            g.setColour(juce_color_from_jrgba(&c));
            g.fillRect(x, bandY, width - x, bandH);
            inset_lines(g, x, width - x, height, top, bottom);
        }
        return;
    }
    // The gradient runs between the two row colours over the row's full height, so parity plays no
    // part here.
    if (jdataview_getusegradient(d)) {
        _jrgba c1{}, c2{};
        jdataview_getrowcolor1(d, &c1);
        jdataview_getrowcolor2(d, &c2);
        g.setGradientFill(juce::ColourGradient(juce_color_from_jrgba(&c1), 0, 0, juce_color_from_jrgba(&c2), 0, float(height), false));
    } else {
        _jrgba c{};
        jdataview_getrowcolor(d, row, parity, &c);
        g.setColour(juce_color_from_jrgba(&c));
    }
    g.fillRect(0, bandY, width, bandH);
    inset_lines(g, 0, width, height, top, bottom);
}

// The cell's content comes first, from the client's paint message or as text, and the grid and
// separator lines follow, so they lie over custom painting too.
void DataViewComponent::paintSectionCell(juce::Graphics &g, void *section, int index, int columnId,
                                         int width, int height, bool selected)
{
    t_jdataview *d = dv();
    t_jcolumn *column = columnOf(columnId);
    if (!d || !column)
        return;
    if (symbol *msg = jcolumn_getcustompaint(column)) {
        customPaint(msg, g, section, index, columnId, width, height, selected);
    } else {
        char text[kCellText];
        text[0] = 0;
        // Any answer other than 0 means there is no text to draw; the cell still gets its lines
        // below.
        if (getSectionCellText(section, index, columnId, text, kCellText) == 0) {
            // Section, row and column must all match, so at most one cell gives up room for the
            // info button.
            const bool info = infoSection_ == section && infoRow_ == index && infoColumn_ == columnId;
            drawTextInCell(g, getSectionCellTextColour(section, index, columnId),
                           kiv_sections::text(text), getSectionCellIndent(section, index, columnId),
                           width, height, int(getSectionCellTextStyle(section, index, columnId)), info);
        }
    }
    if (jdataview_getdrawgrid(d)) {
        g.setColour(juce::Colours::white.withAlpha(kGridAlpha));
        g.fillRect(width - 1, 0, 1, height);
    }
    if (jdataview_getpaintcellseparator(d)) {
        g.setColour(juce::Colours::black.withAlpha(kSeparatorAlpha));
        g.fillRect(0, height - 1, width, 1);
    }
}

// Returns the width of the whole text in the styled font, even when the drawn text was shortened
// with an ellipsis to fit the cell.
float DataViewComponent::drawTextInCell(juce::Graphics &g, juce::Colour colour,
                                        const juce::String &text, double indent, int width,
                                        int height, int styleFlags, bool infoButtonShown)
{
    juce::Font f = font_;
    if (styleFlags != 0)
        f.setStyleFlags(styleFlags);
    g.setFont(f);
    g.setColour(colour);
    // The room kept for the button grows with the row: at height 20 it is 17 pixels, so in a cell
    // 100 wide the text must end at 83.
    const double right = infoButtonShown ? width - (0.5 * height + 7) : width;
    const int x = int(std::lround(indent)) + kCellTextLeft;
    g.drawText(text, x, 0, int(std::lround(right)) - x, height,
               juce::Justification(juce::Justification::centredLeft), true);
    return f.getStringWidthFloat(text);
}

// The answer is the same for every row and column, and false while there is no data view.
bool DataViewComponent::shouldDrawBottomLine(void *, int, int)
{
    return dv() && jdataview_getpaintcellseparator(dv());
}

// Null when there is no view, when the view has no "getcomponent" method, or when its component is
// not zoomable. customPaint then uses the identity transform.
kiv::view::ZoomController *DataViewComponent::getZoomController() const
{
    object *view = patcherView();
    if (!view || !zgetfn(view, gensym("getcomponent")))
        return nullptr;
    juce::Component *c = nullptr;
    object_method(view, gensym("getcomponent"), &c);
    auto *z = dynamic_cast<kiv::view::ZoomableComponent *>(c);
    return z ? z->getZoomController() : nullptr;
}

void DataViewComponent::customPaint(symbol *msg, juce::Graphics &g, void *section, int index,
                                    int columnId, int width, int height, bool selected)
{
    object *view = patcherView();
    if (!view || !dv())
        return;
    kiv::view::ZoomController *z = getZoomController();
    t_jgraphics *jg = jgraphics_create_internal(
        g, z ? z->getTransform() : juce::AffineTransform(), width, height);
    if (!jg)
        return;
    {
        // The block ends the scope before the context it was given is detached and destroyed
        // below.
        kiv::view::PaintContextScope scope(view, jg);
        jdataview_clientpaintcell(dv(), msg, view, colname(columnId), rowOf(section, index), width,
                                  height, selected ? 1 : 0, index);
    }
    jgraphics_internal_detach(jg);
    jgraphics_destroy(jg);
}

void DataViewComponent::paintBackground(juce::Graphics &g, int x, int y, int width, int height)
{
    t_jdataview *d = dv();
    if (!d || !table_)
        return;
    (void)x;
    (void)y;
    const int n = table_->getNumRows();
    // The area's own coordinates: the stripes continue those of the rows.
    juce::Graphics::ScopedSaveState save(g);
    g.setOrigin(x, y);
    g.reduceClipRegion(0, 0, width, height);
    // Both are at least 1; a step of 0 would keep the loop below from ever ending. The step is
    // rounded and the band cut down, so a row height of 18.6 gives stripes 19 apart and 18 high.
    const int step = std::max(1, int(std::lround(rowHeight_)));
    const int band = std::max(1, int(rowHeight_));
    _jrgba c1{}, c2{};
    jdataview_getrowcolor1(d, &c1);
    jdataview_getrowcolor2(d, &c2);
    const bool gradient = jdataview_getusegradient(d) != 0;
    // Counting goes on from the last row: after three rows, 0 to 2, the first stripe has parity 3,
    // which is odd and takes the second colour.
    long parity = n;
    for (int at = 0; at <= height; at += step, parity++) {
        if (gradient)
            g.setGradientFill(juce::ColourGradient(juce_color_from_jrgba(&c1), 0, 0, juce_color_from_jrgba(&c2), 0,
                                                   float(rowHeight_), false));
        else
            g.setColour(juce_color_from_jrgba(&((parity & 1) ? c2 : c1)));
        g.fillRect(0, at, width, band);
    }
}
