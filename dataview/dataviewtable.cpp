// The data-view table's structure and life, its notifications, header and
// columns, sizing, and the selection kept by row identity.
#include "dataview/dataviewtable.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "app/KivApplication.h"
#include "graphics/jgraphics_juce.h"
#include "patcher/jpatcher_accessors.h"
#include "view/zoomcontroller.h"
#include "dataview/jdataview_internal.h"
#include "view/boxcomponent.h"
#include "window/clue.h"
#include "window/lookandfeel.h"

namespace {

// The notifications, interned once.
struct Syms {
// Each use declares a member and interns its text in the initializer. The field is named apart
// from the text because a text such as "1cellchanged" is no C++ identifier. A new notification
// needs a line here and a branch in applyNotification.
#define DV_SYM(field, text) symbol *field = gensym(text);
    DV_SYM(update, "update")
    DV_SYM(insetchanged, "insetchanged")
    DV_SYM(numrowschanged, "numrowschanged")
    DV_SYM(columnadded, "columnadded")
    DV_SYM(columnadded_hidden, "columnadded_hidden")
    DV_SYM(columndeleted, "columndeleted")
    DV_SYM(columnnamechanged, "columnnamechanged")
    DV_SYM(rowheightchanged, "rowheightchanged")
    DV_SYM(columnwidthchanged, "columnwidthchanged")
    DV_SYM(columnminmaxchanged, "columnminmaxchanged")
    DV_SYM(hideablechanged, "hideablechanged")
    DV_SYM(visibilitychanged, "visibilitychanged")
    DV_SYM(sortablechanged, "sortablechanged")
    DV_SYM(draggablechanged, "draggablechanged")
    DV_SYM(fontnamechanged, "fontnamechanged")
    DV_SYM(fontsizechanged, "fontsizechanged")
    DV_SYM(canselectchanged, "canselectchanged")
    DV_SYM(showrow, "showrow")
    DV_SYM(selectcell, "selectcell")
    DV_SYM(onecellchanged, "1cellchanged")
    DV_SYM(columnchanged, "columnchanged")
    DV_SYM(rowchanged, "rowchanged")
    DV_SYM(cellschanged, "cellschanged")
    DV_SYM(rowcolorchanged, "rowcolorchanged")
    DV_SYM(sortcolumn, "sortcolumn")
    DV_SYM(resort, "resort")
    DV_SYM(rowenabled, "rowenabled")
    DV_SYM(cellenabled, "cellenabled")
    DV_SYM(editcell, "editcell")
    DV_SYM(keyfocuschanged, "keyfocuschanged")
    DV_SYM(borderchanged, "borderchanged")
    DV_SYM(wantfree, "wantfree")
    DV_SYM(showallcolumns, "showallcolumns")
    DV_SYM(usecharheight, "usecharheight")
    DV_SYM(columnheaderheightchanged, "columnheaderheightchanged")
#undef DV_SYM
};

const Syms &syms()
{
    // Built on the first call, so gensym is not run while the program's static objects are still
    // being set up.
    static const Syms s;
    return s;
}

juce::String column_text(symbol *s)
{
    return kiv_sections::text(s ? s->name : nullptr);
}

} // namespace

// The column-header clue: the pointer resting on a header cell asks the
// data view's header clue message and shows the answer in the clue window,
// as a cell's clue is shown.
class DataViewComponent::HeaderHover : public juce::MouseListener {
public:
    explicit HeaderHover(DataViewComponent &owner) : owner_(owner) {}
    void mouseMove(const juce::MouseEvent &e) override { track(e); }
    void mouseEnter(const juce::MouseEvent &e) override { track(e); }
    void mouseExit(const juce::MouseEvent &) override
    {
        // The clue is cleared only if the pointer was over a column. Forgetting the column makes
        // the next entry ask for the clue again, even over the same one.
        if (column_ != 0)
            jclue_clear();
        column_ = 0;
    }

private:
    void track(const juce::MouseEvent &e)
    {
        if (!owner_.table_)
            return;
        auto &header = owner_.table_->getHeader();
        // The id is 0 where no column lies under the pointer. Since an unchanged id returns early,
        // moving about inside one column asks the client only once.
        const int id = header.getColumnIdAtX(e.getEventRelativeTo(&header).x);
        if (id == column_)
            return;
        column_ = id;
        if (id != 0)
            owner_.headerCellHovered(id);
    }
    DataViewComponent &owner_;
    int column_ = 0;
};

// ------------------------------------------------------------- life cycle

DataViewComponent::DataViewComponent(t_jdataview *dv, object *patcherview)
    : DataViewComponentBase(dv, patcherview), DragRecipient(this), typeAhead_(dv)
{
    fontSize_ = 14.0f;
    fontName_ = systemfontsym();
    // The table does not exist yet: patchervis makes it, which is why the methods below test
    // table_ before using it.
    if (kiv::KivApplication::lookAndFeel)
        setLookAndFeel(kiv::KivApplication::lookAndFeel);
    selectionIsCircular = false;
    topIsSelectable = false;
}

DataViewComponent::~DataViewComponent()
{
    // Run while the table still stands, since it takes this object off the header's and the
    // patcher component's listeners and lets the cells close their pop-ups. It may have run
    // already when the view was hidden; a second run finds nothing left to remove.
    patcherinvis();
    // Still listed when deleted by its view without the box telling the
    // data view (a view torn down with the box still there).
    if (t_jdataview *d = dv(); d && d->m) {
        // Taken off both lists, or the data view would go on notifying, or later delete, a
        // component that is gone. After detach() dv() is null and there is no list to leave.
        auto &list = d->m->components;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        auto &owned = d->m->owned;
        owned.erase(std::remove(owned.begin(), owned.end(), this), owned.end());
    }
    if (table_)
        table_->getHeader().removeMouseListener(headerHover_.get());
    // Destroyed here and not with the members: cells deleted along with the table may still send
    // the end of an open change to this object, which must be whole to pass it on.
    table_.reset();
    setLookAndFeel(nullptr);
}

DataViewComponentBase *DataViewComponent::make(t_jdataview *dv, object *patcherview, object *)
{
    return new DataViewComponent(dv, patcherview);
}

void DataViewComponent::patchervis(object *patcherview)
{
    view_ = patcherview;
    // The font comes before the table, so that cells made from here on find it ready. No column is
    // added in this method; those come with the "update" notification, through initializeTable.
    rebuildFont();
    table_ = std::make_unique<HierarchicalTableListBox>("", this);
    addAndMakeVisible(table_.get());
    // The rows and the stripes below them are the data view's: an opaque
    // list background would cover the stripes.
    table_->setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    table_->setWantsKeyboardFocus(true);
    table_->setFocusContainerType(juce::Component::FocusContainerType::focusContainer);
    table_->setMouseClickGrabsKeyboardFocus(false);
    table_->setRowHeight(std::max(1, int(std::lround(rowHeight_))));
    auto &header = table_->getHeader();
    header.setSize(header.getWidth(), int(std::lround(jdataview_getcolumnheaderheight(dv()))));
    table_->setHeaderHeight(int(std::lround(jdataview_getcolumnheaderheight(dv()))));
    header.addListener(this);
    headerHover_ = std::make_unique<HeaderHover>(*this);
    header.addMouseListener(headerHover_.get(), false);
    // With an auto-sized right column the columns are fitted to the width, so the horizontal bar
    // is left out. The last two arguments also refuse scrolling in a direction that has no bar.
    table_->getViewport()->setScrollBarsShown(true, !jdataview_getautosizerightcolumn(dv()), false,
                                              false);
    table_->setOutlineThickness(int(jdataview_getborderthickness(dv())));
    if (patcherview) {
        juce::Component *pc = nullptr;
        // The view is asked first whether it knows the message. If it does not, or gives no
        // component, patcherComponent_ stays null and the table keeps its size when the patcher is
        // resized.
        if (zgetfn(patcherview, gensym("patchercomponent")))
            object_method(patcherview, gensym("patchercomponent"), &pc);
        if (pc) {
            patcherComponent_ = pc;
            pc->addComponentListener(this);
        }
    }
    containerSizeStep();
    context_ = jdataview_getcontext(dv());
}

object *DataViewComponent::boxOfParent() const
{
    // Null until the component has been placed inside a box, so the container rules must cope with
    // having no box.
    if (auto *bc = findParentComponentOfClass<kiv::view::BoxComponent>())
        return static_cast<object *>(bc->getObject());
    return nullptr;
}

void DataViewComponent::placeInContainer(double maxWidth, double maxHeight)
{
    if (!dv())
        return;
    // The present size goes in and the wanted one comes back through the same variables. When the
    // rules answer 0 the size stays as it is.
    double w = getWidth(), h = getHeight();
    if (jdataview_containersize(dv(), boxOfParent(), &w, &h, maxWidth, maxHeight))
        setSize(int(std::lround(w)), int(std::lround(h)));
}

void DataViewComponent::containerSizeStep()
{
    // Does nothing until patchervis has found the patcher component, whose size is the upper limit
    // given to the container rules.
    if (patcherComponent_)
        placeInContainer(patcherComponent_->getWidth(), patcherComponent_->getHeight());
}

void DataViewComponent::parentHierarchyChanged()
{
    // Placed in its box, or moved to another: the box is the container.
    if (getParentComponent() && table_)
        containerSizeStep();
}

void DataViewComponent::patcherinvis()
{
    if (patcherComponent_)
        patcherComponent_->removeComponentListener(this);
    // Emptied after the listener is removed, so a later patcherinvis, such as the destructor's,
    // does not remove it again, and containerSizeStep stops working from a hidden patcher.
    patcherComponent_ = nullptr;
    if (table_)
        table_->getHeader().removeListener(this);
    obscuring();
}

void DataViewComponent::obscuring()
{
    // Each cell closes its pop-up.
    forEachCell([](DataViewCell &cell) { cell.ownerClosing(true); });
}

void DataViewComponent::forEachCell(const std::function<void(DataViewCell &)> &fn)
{
    // Only the cells on screen exist. The list is taken first: a cell may
    // change what its row holds.
    std::vector<juce::Component::SafePointer<DataViewCell>> cells;
    // Rows off the screen have no component and are passed over, and the cast leaves out children
    // of a row that are not cells. The safe pointers matter in the second loop: fn may delete
    // cells further on in the list, which are then skipped.
    for (int i = 0; table_ && i < table_->getNumRows(); i++)
        if (auto *row = table_->getComponentForRowNumber(i))
            for (auto *child : row->getChildren())
                if (auto *cell = dynamic_cast<DataViewCell *>(child))
                    cells.emplace_back(cell);
    for (auto &cell : cells)
        if (cell)
            fn(*cell);
}

void DataViewComponent::rebuildFont()
{
    const juce::String name = column_text(fontName_);
    // With a plain font height the size is the line's height; after
    // "usecharheight" it is the characters' height, as in boxes.
    font_ = plainFontHeight_ ? kiv_interface_font(name.toRawUTF8(), fontSize_, false)
                             : CharacterHeightFont(name, fontSize_, 0).font();
}

void DataViewComponent::lookAndFeelChanged()
{
    // Only a data view that follows the system font takes the new one; a font the client chose
    // stays.
    if (dv() && jdataview_getusesystemfont(dv())) {
        fontName_ = systemfontsym();
        rebuildFont();
    }
}

// ----------------------------------------------------------- notifications

bool DataViewComponent::applyNotification(symbol *s, void *data)
{
    const Syms &y = syms();
    t_jdataview *d = dv();
    // The same pointer is cast to both types before the symbol is known. Only the one that belongs
    // to the notification may be read, so each branch must keep to the type its symbol carries.
    auto *column = static_cast<t_jcolumn *>(data);
    auto *cell = static_cast<t_celldesc *>(data);
    // The branches only ask for these two steps, which are done once at the end. That way the
    // selection is restored after the branch has finished its change, not in the middle of it.
    bool update = false, repaintAll = false;
    juce::TableHeaderComponent *header = table_ ? &table_->getHeader() : nullptr;

    if (s == y.update) {
        initializeTable();
        update = true;
    } else if (s == y.insetchanged) {
        resized();
        update = true;
    } else if (s == y.numrowschanged) {
        update = repaintAll = true;
    } else if (s == y.columnadded) {
        addColumn(column);
        update = true;
    } else if (s == y.columnadded_hidden) {
        addColumn(column);
    } else if (s == y.columndeleted) {
        if (header && column)
            header->removeColumn(int(jcolumn_getid(column)));
        update = true;
    } else if (s == y.columnnamechanged) {
        if (column)
            setColumnName(column, jcolumn_getlabel(column));
        update = true;
    } else if (s == y.rowheightchanged) {
        // The fraction is dropped: a height of 17.8 gives rows of 17. The list gets at least 1,
        // even for a height of 0.
        rowHeight_ = double(long(jdataview_getheight(d)));
        if (table_)
            table_->setRowHeight(std::max(1, int(rowHeight_)));
        update = true;
    } else if (s == y.columnwidthchanged) {
        if (header && column) {
            header->setColumnWidth(int(jcolumn_getid(column)), int(jcolumn_getwidth(column)));
            // The header reports a new width later, from the message loop. Calling the table
            // directly lays out its cells now, before the content update below.
            table_->tableColumnsResized(header);
        }
        update = true;
    } else if (s == y.columnminmaxchanged) {
        // JUCE keeps the limits only in the column's record, which it does
        // not expose: the column is added again at its place with them.
        if (header && column) {
            const int id = int(jcolumn_getid(column));
            const int index = header->getIndexOfColumnId(id, false);
            if (index >= 0) {
                const int flags = determineColumnFlags(column);
                // Width and visibility are read from the header before the record is removed,
                // because the user may have changed them in this view. Visibility replaces bit 1
                // of the flags: a column with flags 3 that is hidden here comes back with 2.
                const int width = header->getColumnWidth(id);
                const bool visible = header->isColumnVisible(id);
                header->removeColumn(id);
                header->addColumn(column_text(jcolumn_getlabel(column)), id, width,
                                  int(jcolumn_getminwidth(column)),
                                  int(kiv_dataview::jcolumn_headermaxwidth(column)),
                                  (flags & ~1) | (visible ? 1 : 0), index);
            }
        }
    } else if (s == y.hideablechanged || s == y.sortablechanged || s == y.draggablechanged) {
        // Header flags 8, 16 and 4: the record is rebuilt as above.
        if (header && column) {
            const int id = int(jcolumn_getid(column));
            const int index = header->getIndexOfColumnId(id, false);
            if (index >= 0) {
                const int width = header->getColumnWidth(id);
                const bool visible = header->isColumnVisible(id);
                // The sort is saved because removing the column loses it. Bit 32, the initial sort
                // direction, is masked out so that it cannot override the present one: flags 59
                // become 26, or 27 when visible. The saved sort is put back only if this was the
                // sort column and it may still be sorted.
                const int sortId = header->getSortColumnId();
                const bool forwards = header->isSortedForwards();
                header->removeColumn(id);
                header->addColumn(column_text(jcolumn_getlabel(column)), id, width,
                                  int(jcolumn_getminwidth(column)),
                                  int(kiv_dataview::jcolumn_headermaxwidth(column)),
                                  (determineColumnFlags(column) & ~(1 | 32)) | (visible ? 1 : 0),
                                  index);
                if (sortId == id && jcolumn_getsortable(column))
                    header->setSortColumnId(id, forwards);
            }
        }
    } else if (s == y.visibilitychanged) {
        if (header && column) {
            const int id = int(jcolumn_getid(column));
            if (header->getIndexOfColumnId(id, false) >= 0)
                header->setColumnVisible(id, !column->hidden);
        }
        update = true;
    } else if (s == y.fontnamechanged) {
        fontName_ = jdataview_getfontname(d);
        rebuildFont();
        update = true;
    } else if (s == y.fontsizechanged) {
        fontSize_ = float(jdataview_getfontsize(d));
        rebuildFont();
        update = true;
    } else if (s == y.canselectchanged) {
        if (table_)
            table_->setMultipleSelectionEnabled(jdataview_getcanselectmultiple(d) != 0);
    } else if (s == y.showrow) {
        t_jdv_section *section = nullptr;
        // Here the data is the client's row itself, not a cell description. Its section and index
        // are looked up, and a row that is not found gives -1 and scrolls nothing.
        const long index = jdataview_row2id(d, data, &section);
        if (table_ && index != -1)
            table_->scrollToEnsureSectionRowIsOnscreen(section, int(index));
    } else if (s == y.selectcell) {
        if (table_ && cell && cell->row != -1) {
            // Unlike selectCell, this leaves keeping_ clear, so selectedRowsChangedInSection is
            // not held back from recording the choice and telling the client.
            table_->selectRowInSection(cell->section, int(cell->row), true, true);
            table_->scrollToEnsureSectionRowIsOnscreen(cell->section, int(cell->row));
        }
    } else if (s == y.onecellchanged) {
        if (table_ && cell && cell->row != -1) {
            const int id = int(cell->column);
            // Null when the row is off the screen or the cell is drawn without a component. The
            // cell's area is repainted either way.
            juce::Component *existing =
                table_->getSectionCellComponent(cell->section, id, int(cell->row));
            if (existing)
                refreshCellInPlace(cell->section, int(cell->row), id,
                                   table_->isRowSelectedInSection(cell->section, int(cell->row)),
                                   existing);
            const auto r = table_->getSectionCellPosition(cell->section, id, int(cell->row), true);
            table_->repaint(r);
        }
    } else if (s == y.columnchanged) {
        // Only the rows on screen have cells: those are refreshed and
        // repainted, whatever the column's length.
        if (table_ && cell && cell->section) {
            const int id = int(cell->column);
            const int n = table_->getNumRows();
            const int first = std::max(0, table_->getRowContainingPosition(0, table_->getHeaderHeight()));
            // Two more than the count of whole rows, for those cut off at the top and bottom: a
            // list 105 high with rows of 20 counts 5 but can touch 7.
            const int onScreen = table_->getNumRowsOnScreen() + 2;
            juce::Rectangle<int> area;
            for (int flat = first; flat < std::min(n, first + onScreen); flat++) {
                // The flat rows include section headers and the rows of other sections, which this
                // change does not concern.
                const kiv_sections::Place p = table_->rowToSectionAndRow(flat);
                if (p.outside || p.isHeader || p.section != cell->section)
                    continue;
                if (juce::Component *existing = table_->getCellComponent(id, flat))
                    refreshCellInPlace(p.section, p.row, id, table_->isRowSelected(flat), existing);
                area = area.isEmpty() ? table_->getCellPosition(id, flat, true)
                                      : area.getUnion(table_->getCellPosition(id, flat, true));
            }
            if (!area.isEmpty())
                table_->repaint(area);
        }
    } else if (s == y.rowchanged) {
        if (table_ && cell && cell->row != -1) {
            if (juce::Component *row = table_->getSectionRowComponent(cell->section, int(cell->row))) {
                refreshCustomComponentsForRowInSection(
                    cell->section, int(cell->row),
                    table_->isRowSelectedInSection(cell->section, int(cell->row)));
                row->repaint();
            }
        }
    } else if (s == y.cellschanged || s == y.rowcolorchanged) {
        update = repaintAll = true;
    } else if (s == y.sortcolumn) {
        if (column)
            sortColumn(int(jcolumn_getid(column)), column->sortdirection == 1);
        update = true;
    } else if (s == y.resort) {
        resort();
        update = true;
    } else if (s == y.rowenabled) {
        auto *e = static_cast<t_celldesc_enable *>(data);
        if (table_ && e && e->cell.row != -1)
            enableRowInSection(e->cell.section, int(e->cell.row), e->enable != 0);
    } else if (s == y.cellenabled) {
        auto *e = static_cast<t_celldesc_enable *>(data);
        if (table_ && e && e->cell.row != -1)
            setSectionCellEnabled(e->cell.section, int(e->cell.row), int(e->cell.column),
                                  e->enable != 0);
        update = repaintAll = true;
    } else if (s == y.editcell) {
        if (table_ && cell && cell->row != -1)
            editSectionCell(cell->section, int(cell->row), int(cell->column));
    } else if (s == y.keyfocuschanged) {
        const bool focusable = jdataview_getkeyfocusable(d) != 0;
        if (table_)
            table_->setWantsKeyboardFocus(focusable);
        ignoreAllKeys_ = !focusable;
    } else if (s == y.borderchanged) {
        if (table_) {
            table_->setOutlineThickness(int(jdataview_getborderthickness(d)));
            _jrgba c{};
            // The outline keeps its colour when the data view has no border colour to give.
            if (jdataview_getbordercolor(d, &c))
                table_->setColour(juce::ListBox::outlineColourId,
                                  juce::Colour::fromFloatRGBA(float(c.red), float(c.green),
                                                              float(c.blue), float(c.alpha)));
        }
    } else if (s == y.wantfree) {
        // An edit still open is closed first, and its client hears the
        // end of the change it began; only later ends are suppressed.
        if (editorSection_ && editorColumn_ >= 0) {
            endChangeEvenWhileFreeing(editorSection_, editorRow_, editorColumn_,
                                      rowOf(editorSection_, editorRow_));
            setEditorCell(nullptr, -1, -1);
        }
        // Every change a cell began (a drag, a colour pop-up) ends too.
        forEachCell([](DataViewCell &cell) { cell.closeOpenChange(); });
        beingFreed_ = true;
    } else if (s == y.showallcolumns) {
        showInvisibleColumns();
    } else if (s == y.usecharheight) {
        // This only chooses how rebuildFont reads the size; font_ itself changes when that next
        // runs.
        plainFontHeight_ = false;
    } else if (s == y.columnheaderheightchanged) {
        if (table_)
            table_->setHeaderHeight(int(std::lround(jdataview_getcolumnheaderheight(d))));
        resized();
        update = true;
    } else {
        // Leaves before the update below, so an unknown symbol changes nothing in the table.
        return false;
    }
    if ((update || repaintAll) && table_) {
        // This class's updateContent, not the table's alone: it also fits the right column and
        // puts the selection back. The full repaint comes after it, so that it draws the new rows.
        updateContent();
        if (repaintAll)
            table_->repaint();
    }
    return true;
}

// ----------------------------------------------------- header and columns

void DataViewComponent::initializeTable()
{
    if (!table_)
        return;
    // Adds only the columns the header lacks, so "update" can come again and again without
    // disturbing the widths and order the user gave the others.
    for (long i = 0, n = jdataview_getnumcolumns(dv()); i < n; i++) {
        t_jcolumn *c = jdataview_getnthcolumn(dv(), i);
        if (c && table_->getHeader().getIndexOfColumnId(int(jcolumn_getid(c)), false) < 0)
            addColumn(c);
    }
}

void DataViewComponent::addColumn(t_jcolumn *column)
{
    if (!table_ || !column)
        return;
    auto &header = table_->getHeader();
    const int id = int(jcolumn_getid(column));
    if (header.getIndexOfColumnId(id, false) >= 0)
        return;
    // With -1 the header appends the column, which is also what happens when the column to insert
    // before is not known.
    int insertAt = -1;
    if (symbol *before = jcolumn_getinsertbefore(column)) {
        if (t_jcolumn *b = jdataview_getnamedcolumn(dv(), before)) {
            const int visibleIndex = header.getIndexOfColumnId(int(jcolumn_getid(b)), true);
            if (visibleIndex >= 0)
                insertAt = visibleIndex;
        }
    }
    header.addColumn(column_text(jcolumn_getlabel(column)), id, int(jcolumn_getwidth(column)),
                     int(jcolumn_getminwidth(column)),
                     int(kiv_dataview::jcolumn_headermaxwidth(column)),
                     determineColumnFlags(column), insertAt);
}

void DataViewComponent::setColumnName(t_jcolumn *column, symbol *label)
{
    if (table_ && column)
        table_->getHeader().setColumnName(int(jcolumn_getid(column)), column_text(label));
}

void DataViewComponent::showInvisibleColumns()
{
    if (!table_)
        return;
    for (long i = 0, n = jdataview_getnumcolumns(dv()); i < n; i++) {
        t_jcolumn *c = jdataview_getnthcolumn(dv(), i);
        if (!c || !c->hidden)
            continue;
        // Shown here only: the other views keep theirs.
        c->hidden = 0;
        table_->getHeader().setColumnVisible(int(jcolumn_getid(c)), true);
    }
}

void DataViewComponent::updateColumnVisibility()
{
    if (!table_ || !dv())
        return;
    auto &header = table_->getHeader();
    for (int i = 0, n = header.getNumColumns(false); i < n; i++) {
        const int id = header.getColumnIdOfIndex(i, false);
        // Writes the header's state back to the data view's columns, so that one the user hid from
        // the header menu counts as hidden there too. Ids the data view no longer has are skipped.
        if (t_jcolumn *c = jdataview_id2column(dv(), id))
            jcolumn_setvisible(c, header.isColumnVisible(id) ? 1 : 0);
    }
}

int DataViewComponent::determineColumnFlags(t_jcolumn *c)
{
    // The flags add up: a shown, resizable and sortable column gives 1 + 2 + 16 = 19. An initial
    // sort adds 32, and only counts for a column that may be sorted.
    int flags = 0;
    if (!c->hidden)
        flags |= juce::TableHeaderComponent::visible;
    if (kiv_dataview::jcolumn_resizable(c))
        flags |= juce::TableHeaderComponent::resizable;
    if (c->draggable)
        flags |= juce::TableHeaderComponent::draggable;
    if (c->hideable)
        flags |= juce::TableHeaderComponent::appearsOnColumnMenu;
    if (c->sortable) {
        flags |= juce::TableHeaderComponent::sortable;
        if (c->initiallysorted)
            flags |= juce::TableHeaderComponent::sortedForwards;
    }
    return flags;
}

void DataViewComponent::sortColumn(int columnId, bool forwards)
{
    if (!table_)
        return;
    auto &header = table_->getHeader();
    // Read before the new sort is set, since afterwards the header can no longer tell whether
    // anything changed.
    const int was = header.getSortColumnId();
    const bool wasForwards = header.isSortedForwards();
    rememberSelection();
    header.setSortColumnId(columnId, forwards);
    // An unchanged sort does nothing in JUCE: rows added since want it
    // done again.
    if (was == columnId && wasForwards == forwards)
        header.reSortTable();
    // The header tells the table later, from the message loop; the data
    // view asked for its order now, and the late call is then skipped.
    lateSort_.pending = false;
    // The pending mark must be off for this call. If it were still on from an equal earlier sort,
    // sortOrderChanged would take this call for the header's late one and sort nothing.
    sortOrderChanged(columnId, forwards);
    // After a sort by column 3 forwards, the header's own call with 3 and true is swallowed once.
    // A click that turns the column backwards does not match and sorts as usual.
    lateSort_ = {true, columnId, forwards};
}

void DataViewComponent::resort()
{
    // Column and direction are the present ones, so sortColumn takes its path for an unchanged
    // sort and does it again over the rows as they are now.
    if (table_)
        sortColumn(table_->getHeader().getSortColumnId(), table_->getHeader().isSortedForwards());
}

int DataViewComponent::getSortColumn() const
{
    return table_ ? table_->getHeader().getSortColumnId() : 0;
}

int DataViewComponent::getColumnIdOfIndex(int index, bool onlyVisible) const
{
    return table_ ? table_->getHeader().getColumnIdOfIndex(index, onlyVisible) : 0;
}

std::vector<long> DataViewComponent::headerColumnIds() const
{
    std::vector<long> ids;
    if (!table_)
        return ids;
    auto &header = table_->getHeader();
    for (int i = 0, n = header.getNumColumns(false); i < n; i++)
        ids.push_back(header.getColumnIdOfIndex(i, false));
    return ids;
}

long DataViewComponent::headerColumnWidth(long id) const
{
    if (!table_)
        return -1;
    auto &header = table_->getHeader();
    if (header.getIndexOfColumnId(int(id), false) < 0)
        return -1;
    return header.isColumnVisible(int(id)) ? header.getColumnWidth(int(id)) : 0;
}

void DataViewComponent::sortOrderChanged(int columnId, bool forwards)
{
    if (!dv())
        return;
    // The header's late echo of a sort that sortColumn has already done. The mark is used up by
    // it, so the next equal call sorts again.
    if (lateSort_.pending && lateSort_.columnId == columnId && lateSort_.forwards == forwards) {
        lateSort_.pending = false;
        return;
    }
    // The selection is recorded by row before the order changes; updateContent then finds the same
    // rows at their new places. Recording after the sort would keep the old positions with other
    // rows in them.
    rememberSelection();
    jdataview_sort(dv(), jdataview_id2colname(dv(), columnId), forwards ? 1 : 0);
    updateContent();
}

void DataViewComponent::updateContent()
{
    if (!table_)
        return;
    autoSizeRightColumn();
    // The table may drop selected rows beyond its new end and report that as a selection change.
    // While keeping_ is set the report is ignored, so the record survives until restoreSelection
    // has used it.
    keeping_ = true;
    table_->updateContent();
    keeping_ = false;
    restoreSelection();
}

// -------------------------------------------------- selection by identity

void DataViewComponent::forEachSelected(const std::function<void(void *, int, void *)> &fn) const
{
    // Range by range over the flat rows, each mapped on its own: the
    // table's selection by sections would build one SparseSet range by
    // range, which costs quadratic time for scattered rows.
    const juce::SparseSet<int> rows = table_->getSelectedRows();
    // table_ must exist here; callers test it first. Ranges exclude their end, so a range of 2 to
    // 5 visits the flat rows 2, 3 and 4.
    for (int r = 0; r < rows.getNumRanges(); r++) {
        const juce::Range<int> range = rows.getRange(r);
        for (int flat = range.getStart(); flat < range.getEnd(); flat++) {
            const kiv_sections::Place p = table_->rowToSectionAndRow(flat);
            // Flat rows only grow within a range, so once one lies outside the table the rest of
            // the range does too.
            if (p.outside)
                break;
            if (p.isHeader)
                continue;
            // A place for which the data view gives no row is left out, so fn never gets a null
            // row.
            if (void *row = rowOf(p.section, p.row))
                fn(p.section, p.row, row);
        }
    }
}

void DataViewComponent::recordSelection()
{
    kept_.clear();
    keptAll_ = false;
    if (!table_ || !dv())
        return;
    const int n = table_->getNumRows();
    const juce::SparseSet<int> rows = table_->getSelectedRows();
    // One range as long as the table means everything is selected, section headers included. That
    // is kept as a flag instead of a list of rows, which costs nothing for a long table, and rows
    // added later join the selection.
    if (n > 0 && rows.getNumRanges() == 1 && rows.size() == n) {
        keptAll_ = true;
        return;
    }
    forEachSelected([this](void *section, int index, void *row) {
        // The row pointer tells which row was meant, wherever it goes; section and index tell
        // where it stood, so that restoreSelection can cheaply see whether it moved.
        kept_.push_back({section, index, row});
    });
}

// While keeping_ is set, this class is itself changing the table's selection, and what the table
// then shows must not replace the record.
void DataViewComponent::rememberSelection()
{
    // The record follows every selection change; this only makes sure it
    // is there before a sort, as the table is now.
    if (!keeping_)
        recordSelection();
}

void DataViewComponent::restoreSelection()
{
    if (!table_ || !dv())
        return;
    // The whole table is selected afresh, since its length may have changed. keeping_ holds back
    // the reports, as the user has not chosen anything new.
    if (keptAll_) {
        keeping_ = true;
        if (table_->getNumRows() > 0)
            table_->selectRangeOfRows(0, table_->getNumRows() - 1, true);
        keeping_ = false;
        return;
    }
    if (kept_.empty()) {
        // The table selects by position and may still hold some that now belong to other rows. An
        // empty record means none of them should be selected.
        if (table_->getNumSelectedRows() > 0) {
            keeping_ = true;
            table_->deselectAllRows();
            keeping_ = false;
        }
        return;
    }
    // Pure appends (and changes that left every kept row where it was)
    // move nothing.
    bool moved = false;
    for (const KeptRow &k : kept_) {
        // Compares identities, not positions. If row A was kept at index 3 and a row is inserted
        // above it, index 3 now holds another row and the selection has to move; a row added at
        // the end changes no kept index.
        if (rowOf(k.section, k.index) != k.row) {
            moved = true;
            break;
        }
    }
    // The count is compared as well, because the table may have lost selected positions during its
    // update although each kept row is back in its place.
    if (!moved && table_->getNumSelectedRows() == int(kept_.size()))
        return;
    const bool changed = reselectKept();
    // Rows that merely moved are the same selection, so the client is not told. It hears of the
    // last selected row only when some rows were lost or the selection was cleared, and only if
    // that row still exists.
    if (changed || kept_.empty()) {
        recordSelection();
        const int last = table_->getLastRowSelected();
        const kiv_sections::Place p = table_->rowToSectionAndRow(last);
        if (!p.outside && !p.isHeader && p.row >= 0)
            jdataview_selectedrow(dv(), rowOf(p.section, p.row));
    }
}

bool DataViewComponent::reselectKept()
{
    std::vector<int> flat;
    flat.reserve(kept_.size());
    std::vector<KeptRow> still;
    for (const KeptRow &k : kept_) {
        t_jdv_section *section = nullptr;
        // Finds where the row stands now. Rows the data view no longer has, and those in a closed
        // section, have no place in the table and drop out of the selection.
        const long index = jdataview_row2id(dv(), k.row, &section);
        if (index < 0 || !isSectionOpen(section))
            continue;
        const int at = table_->sectionAndRowToRow(section, int(index));
        if (at < 0)
            continue;
        flat.push_back(at);
        // Stored with the new section and index, so that the next restoreSelection compares with
        // where the row is now and not with where it once was.
        still.push_back({section, int(index), k.row});
    }
    // kept_ is not in flat order after a sort, and neighbours can only be joined into ranges once
    // sorted. Flat rows 8, 3, 2 and 4 become 2, 3, 4, 8: two ranges, 2 to 5 and 8 to 9.
    std::sort(flat.begin(), flat.end());
    juce::SparseSet<int> set;
    int ranges = 0;
    for (size_t i = 0; i < flat.size(); i++)
        if (i == 0 || flat[i] != flat[i - 1] + 1)
            ranges++;
    // Taken before kept_ is altered below. It can be false although the selection is then cleared
    // for being too scattered, which is why restoreSelection also tests whether kept_ is empty.
    const bool changed = still.size() != kept_.size();
    keeping_ = true;
    // The ranges are counted before any is added, because building a set of very many separate
    // ranges is what takes the time.
    if (ranges > kMaxScatteredSelection) {
        // Cleared rather than left naming other rows.
        table_->deselectAllRows();
        kept_.clear();
    } else {
        for (size_t i = 0; i < flat.size();) {
            size_t j = i + 1;
            // Runs j to the end of the consecutive rows, so each addRange covers a whole run and
            // the set is built in rising order.
            while (j < flat.size() && flat[j] == flat[j - 1] + 1)
                j++;
            set.addRange({flat[i], flat[j - 1] + 1});
            i = j;
        }
        table_->setSelectedRows(set, juce::dontSendNotification);
        kept_ = std::move(still);
    }
    keeping_ = false;
    return changed;
}

void DataViewComponent::selectedRowsChangedInSection(void *section, int row)
{
    // The change comes from this class, which looks after the record itself.
    if (keeping_)
        return;
    // The list selects the row under a right click; here a right click
    // opens the client's context menu and the selection stays as it was.
    if (juce::ModifierKeys::currentModifiers.isPopupMenu() && !keptAll_) {
        // Puts the recorded rows back over what the click selected. A selection of the whole table
        // is kept out of this path: kept_ is empty then, and reselecting from it would clear the
        // table.
        reselectKept();
        return;
    }
    // Recorded before the client is told: if its answer updates the table, restoreSelection must
    // already work from the new selection.
    recordSelection();
    // A negative row means that no row was newly selected, as when the selection is cleared, and
    // there is nothing to report.
    if (row >= 0 && dv())
        jdataview_selectedrow(dv(), rowOf(section, row));
}

std::vector<void *> DataViewComponent::selectedRows() const
{
    std::vector<void *> out;
    // The rows come in the order the table shows them, without section headers.
    if (table_)
        forEachSelected([&out](void *, int, void *row) { out.push_back(row); });
    return out;
}

void DataViewComponent::selectAll()
{
    // keeping_ stays clear, so the change is recorded like one the user made. An empty table is
    // left out, as its range would end at -1.
    if (table_ && table_->getNumRows() > 0)
        table_->selectRangeOfRows(0, table_->getNumRows() - 1, true);
}

void DataViewComponent::selectNone()
{
    deselect();
}

void DataViewComponent::deselect()
{
    if (table_)
        table_->deselectAllRows();
}

void DataViewComponent::selectCell(const t_celldesc &cell)
{
    if (table_ && cell.row != -1) {
        // keeping_ silences the report to the client, but also the recording that goes with it.
        // The record is therefore made by hand; without it the next updateContent would bring the
        // former selection back.
        keeping_ = true;
        table_->selectRowInSection(cell.section, int(cell.row), false, true);
        keeping_ = false;
        recordSelection();
    }
}

int DataViewComponent::selectedRowCount() const
{
    // Counts flat rows, so selected section headers are included and the number can be larger than
    // the length of selectedRows().
    return table_ ? table_->getNumSelectedRows() : 0;
}

// ---------------------------------------------------------------- sections

int DataViewComponent::getNumSections()
{
    // No sections once the data view has gone, which leaves the table without rows to ask about.
    return dv() ? int(jdataview_numsections(dv())) : 0;
}

void *DataViewComponent::getSectionAtIndex(int index)
{
    return dv() ? jdataview_getnthsection(dv(), index) : nullptr;
}

int DataViewComponent::getNumRowsForSection(void *section)
{
    return dv() ? int(jdataview_section_getnumrows(dv(), static_cast<t_jdv_section *>(section))) : 0;
}

bool DataViewComponent::isSectionOpen(void *section)
{
    return jdataview_section_isopen(dv(), static_cast<t_jdv_section *>(section)) != 0;
}

void DataViewComponent::sectionSetOpen(void *section, bool open)
{
    if (dv()) {
        // Opening or closing a section shifts the flat position of the rows below it, so the
        // selection is recorded by row first.
        rememberSelection();
        jdataview_section_setopen(dv(), static_cast<t_jdv_section *>(section), open ? 1 : 0);
    }
}

bool DataViewComponent::isSectionHeaderVisible(void *section)
{
    return jdataview_section_headervisible(dv(), static_cast<t_jdv_section *>(section)) != 0;
}

juce::String DataViewComponent::getSectionHeaderName(void *section)
{
    return column_text(jdataview_section_getname(dv(), static_cast<t_jdv_section *>(section)));
}

juce::Image DataViewComponent::getSectionHeaderIcon(void *section)
{
    t_jsurface *icon = jdataview_section_geticon(dv(), static_cast<t_jdv_section *>(section));
    // A section without an icon gives a null image, which callers can test with isValid().
    return icon ? jgraphics_image_from_surface(icon) : juce::Image();
}

void DataViewComponent::getSectionHeaderOutline(bool &top, bool &bottom)
{
    top = true;
    bottom = false;
}

juce::Font DataViewComponent::getSectionHeaderFont(void *)
{
    return kiv_system_font(15.0f, false);
}

bool DataViewComponent::sectionHeaderDrawsGradient(void *)
{
    // The gradient is the default, and also what a detached component draws.
    return !(dv() && jdataview_getheadersolidcolor(dv()));
}

juce::Colour DataViewComponent::getSectionHeaderBackgroundColour(void *, bool)
{
    _jrgba c{};
    jdataview_getheaderbgcolor(dv(), &c);
    return juce_color_from_jrgba(&c);
}

juce::Colour DataViewComponent::getSectionHeaderTextColour(void *, bool)
{
    _jrgba c{};
    jdataview_getheadertextcolor(dv(), &c);
    return juce_color_from_jrgba(&c);
}

juce::Colour DataViewComponent::getSectionItemBackgroundColour(void *, int row, bool)
{
    _jrgba c{};
    // Even indexes take the first colour and odd ones the second, so row 0 has the first.
    if (row & 1)
        jdataview_getrowcolor2(dv(), &c);
    else
        jdataview_getrowcolor1(dv(), &c);
    return juce_color_from_jrgba(&c);
}

// ------------------------------------------------------------------ sizing

void DataViewComponent::resized()
{
    if (!table_)
        return;
    const int inset = dv() ? int(jdataview_getinset(dv())) : 0;
    // The inset is taken off all four sides: a component of 200 by 100 with an inset of 5 holds a
    // table of 190 by 90.
    table_->setBounds(getLocalBounds().reduced(inset));
}

void DataViewComponent::componentMovedOrResized(juce::Component &c, bool, bool wasResized)
{
    // Only a new size of the patcher component matters; its moves, and events of other components,
    // leave the table alone.
    if (!wasResized || &c != patcherComponent_.getComponent())
        return;
    double w = getWidth(), h = getHeight();
    if (dv() && jdataview_containersize(dv(), boxOfParent(), &w, &h, c.getWidth(), c.getHeight())) {
        setSize(int(std::lround(w)), int(std::lround(h)));
        // The width left for the last column has changed along with the component's, so it is
        // fitted again.
        autoSizeRightColumn();
    }
}

void DataViewComponent::autoSizeRightColumn()
{
    if (!table_ || !dv() || !jdataview_getautosizerightcolumn(dv()))
        return;
    auto &header = table_->getHeader();
    const int n = header.getNumColumns(true);
    if (n == 0)
        return;
    // Sums what the last visible column cannot have. With an inset of 2 and other columns of 100
    // and 120 this is 223, so a visible width of 400 leaves 177 free.
    long used = jdataview_getinset(dv()) + 1;
    for (int i = 0; i < n - 1; i++)
        used += header.getColumnWidth(header.getColumnIdOfIndex(i, true));
    const long free = table_->getVisibleContentWidth() - used;
    if (free <= 0)
        return;
    const int lastId = header.getColumnIdOfIndex(n - 1, true);
    t_jcolumn *c = jdataview_id2column(dv(), lastId);
    if (!c)
        return;
    const long m = jcolumn_getminwidth(c), mx = jcolumn_getmaxwidth(c);
    // A negative maximum means no limit. With 177 free and a maximum of 150, a narrower column
    // grows to 150 and stops there. With no maximum it becomes 177, provided its minimum is not
    // larger; below the minimum the width stays as it was.
    if (mx >= 0 && free >= mx) {
        if (header.getColumnWidth(lastId) < mx)
            header.setColumnWidth(lastId, int(mx));
    } else if (free >= m) {
        header.setColumnWidth(lastId, int(free));
    }
}

int DataViewComponent::getColumnAutoSizeWidthForSection(void *, int columnId)
{
    t_jcolumn *c = columnOf(columnId);
    if (!c)
        return 0;
    // Works from the client's column width, not from the cells' contents. A width of 80 at a zoom
    // of 1.5 gives 120; a width of 0 counts as 100 before zooming.
    double w = double(jcolumn_getwidth(c));
    if (w == 0)
        w = 100;
    if (kiv::view::ZoomController *z = getZoomController())
        return int(std::lround(w * z->getZoomFactor()));
    return int(w);
}

juce::ScrollBar *DataViewComponent::getHorizScrollBar() const
{
    return table_ ? &table_->getViewport()->getHorizontalScrollBar() : nullptr;
}

juce::ScrollBar *DataViewComponent::getVertScrollBar() const
{
    return table_ ? &table_->getViewport()->getVerticalScrollBar() : nullptr;
}

void DataViewComponent::tableColumnsChanged(juce::TableHeaderComponent *)
{
    autoSizeRightColumn();
    // Comes after the fitting and copies what is visible in the header to the data view. This is
    // how a column hidden or shown by the user reaches the client's side.
    updateColumnVisibility();
}

void DataViewComponent::tableColumnsResized(juce::TableHeaderComponent *)
{
    // Fitting may set a width and so cause another call here. That one computes the same width,
    // which the header ignores, and the exchange ends.
    autoSizeRightColumn();
}

void DataViewComponent::tableSortOrderChanged(juce::TableHeaderComponent *)
{
    // Only the layout is seen to here; the rows themselves are sorted in sortOrderChanged.
    autoSizeRightColumn();
}

bool DataViewComponent::scrollValues(bool vertical, double &min, double &max, double &start,
                                     double &size) const
{
    juce::ScrollBar *bar = vertical ? getVertScrollBar() : getHorizScrollBar();
    if (!bar)
        return false;
    // The limit is the whole scrollable extent and the current range the part in view, so start +
    // size reaches max when scrolled to the end.
    const juce::Range<double> total = bar->getRangeLimit(), shown = bar->getCurrentRange();
    min = total.getStart();
    max = total.getEnd();
    start = shown.getStart();
    size = shown.getLength();
    return true;
}

void DataViewComponent::setScrollValues(bool vertical, double start, double size)
{
    if (juce::ScrollBar *bar = vertical ? getVertScrollBar() : getHorizScrollBar())
        bar->setCurrentRange(start, size);
}

void DataViewComponent::setScrollBarsShown(bool vertical, bool horizontal)
{
    if (table_)
        table_->getViewport()->setScrollBarsShown(vertical, horizontal);
}

void DataViewComponent::forceCellVisible(const t_celldesc &cell)
{
    // Only the row is brought into view; the cell's column plays no part, and a negative row does
    // nothing.
    if (table_ && cell.row >= 0)
        table_->scrollToEnsureSectionRowIsOnscreen(cell.section, int(cell.row));
}

void DataViewComponent::scrollToSection(t_jdv_section *section)
{
    if (table_ && section)
        table_->scrollToSectionHeader(section);
}

// ----------------------------------------------------------------- helpers

t_jcolumn *DataViewComponent::columnOf(int columnId) const
{
    // This and the two lookups below answer null once the component is detached, so callers must
    // test the result before using it.
    return dv() ? jdataview_id2column(dv(), columnId) : nullptr;
}

symbol *DataViewComponent::colname(int columnId) const
{
    return dv() ? jdataview_id2colname(dv(), columnId) : nullptr;
}

void *DataViewComponent::rowOf(void *section, int row) const
{
    // The pointer returned is the row's identity, on which the kept selection relies: the same row
    // gives the same pointer after a sort, while its index changes.
    return dv() ? jdataview_id2row(dv(), static_cast<t_jdv_section *>(section), row) : nullptr;
}
