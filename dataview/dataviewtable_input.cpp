// The data-view table's input: clicks and keys, type-ahead, the cell
// components and their reads and writes, hovering and clues, tooltips
// and rows dragged out. Every action ends as a message of the client
// protocol.
#include "dataview/dataviewtable.h"

#include "dataview/checkboxcell.h"
#include "dataview/clickscreen.h"
#include "dataview/colorcell.h"
#include "dataview/infobutton.h"
#include "dataview/labelcell.h"
#include "dataview/menucell.h"
#include "dataview/slidercell.h"

#include "graphics/jgraphics_juce.h"

#include <cstring>

#include "data/kivstring.h"
#include "dataview/jdataview_internal.h"
#include "kernel/method_cast.h"
#include "view/jdrag.h"
#include "window/clue.h"

namespace {

// Size in bytes of the stack buffer getSectionCellTextWidth measures from. The client call gets
// this as its limit.
constexpr long kTextWidthBuffer = 1024;
// Size of the tooltip buffer. getSectionCellTooltip writes a zero into its last byte, so at most
// 2047 bytes of text are shown.
constexpr long kTooltipBuffer = 2048;
// Capacity handed to jdataview_getcellvalue by the two numeric getters. Both use just the first
// atom, the rest is room for cells that hold lists.
constexpr long kValueAtoms = 16;

} // namespace

// ----------------------------------------------------------- clicks

void DataViewComponent::sectionCellClicked(void *section, int row, int columnId,
                                           const juce::MouseEvent &e)
{
    if (!dv() || !table_)
        return;
    // Tested before the selection code, and returns, so a context click neither selects the row
    // nor reports a selection.
    if (e.mods.isPopupMenu()) {
        // The context menu is the client's; the selection stays as it is.
        jdataview_contextualclick(dv(), colname(columnId), rowOf(section, row));
        return;
    }
    // With single selection the row is selected and the table focused here. With multiple
    // selection the table's selection is left untouched by this method, and the client is still
    // told of the click below.
    if (!jdataview_getcanselectmultiple(dv())) {
        table_->selectRowInSection(section, row, false, true);
        table_->grabKeyboardFocus();
    }
    jdataview_selected(dv(), colname(columnId), rowOf(section, row));
}

// Stands in for a click without a mouse event: unlike sectionCellClicked it selects the row
// whatever the multiple-selection setting, leaves the focus where it is and returns the client's
// answer. Null also means that there is no data view or table.
void *DataViewComponent::notifySectionCellClicked(void *section, int row, int columnId)
{
    if (!dv() || !table_)
        return nullptr;
    table_->selectRowInSection(section, row, false, true);
    return jdataview_selected(dv(), colname(columnId), rowOf(section, row));
}

// Unlike a context click with the mouse, this selects the row first, so the client finds it
// selected when the message arrives.
void DataViewComponent::notifySectionCellContextualClicked(void *section, int row, int columnId)
{
    if (!dv() || !table_)
        return;
    table_->selectRowInSection(section, row, false, true);
    jdataview_contextualclick(dv(), colname(columnId), rowOf(section, row));
}

void DataViewComponent::sectionCellDoubleClicked(void *section, int row, int columnId,
                                                 const juce::MouseEvent &)
{
    if (dv())
        jdataview_doubleclick(dv(), colname(columnId), rowOf(section, row));
}

void DataViewComponent::backgroundClicked()
{
    deselect();
}

// Returns the selected rows as a newly allocated array ended by a null pointer, which the caller
// then owns. With nothing selected, or when the allocation fails, the result is null.
void **DataViewComponent::getSelection()
{
    const std::vector<void *> rows = selectedRows();
    if (rows.empty())
        return nullptr;
    // One slot more than there are rows, and the memory is cleared, so the end marker is already
    // in place: three rows take four pointers and the fourth stays null.
    auto **out = static_cast<void **>(sysmem_newptrclear(long((rows.size() + 1) * sizeof(void *))));
    if (out)
        std::memcpy(out, rows.data(), rows.size() * sizeof(void *));
    return out;
}

// Lists the section's rows in display order, again in a null-ended array owned by the caller. An
// empty section gives an array with just the end marker, not null as getSelection does; null here
// means the allocation failed.
void **DataViewComponent::getRowsForSection(void *section, long *count)
{
    const long n = getNumRowsForSection(section);
    // The count is optional, and it is set even when the allocation below fails, so callers must
    // test the pointer before they use the count.
    if (count)
        *count = n;
    auto **out = static_cast<void **>(sysmem_newptrclear(long((n + 1) * sizeof(void *))));
    for (long i = 0; out && i < n; i++)
        out[i] = rowOf(section, int(i));
    return out;
}

// ------------------------------------------------------------------ keys

void DataViewComponent::grabKeyboardFocus()
{
    // The focus normally goes to the table, which handles the keys. It stays on this component
    // when there is no table yet or the data view asks to override the focus. The base class is
    // named explicitly because an unqualified call would recurse.
    if (!table_ || (dv() && jdataview_getoverridefocus(dv())))
        juce::Component::grabKeyboardFocus();
    else
        table_->grabKeyboardFocus();
}

void DataViewComponent::returnKeyPressedInSection(void *section, int row)
{
    // Return acts on a selected row only; for any other row the key is dropped.
    if (!table_ || !dv() || !table_->isRowSelectedInSection(section, row))
        return;
    // A column named for the return key takes it alone: the method ends here even if that cell has
    // no component or does not use the key.
    if (t_jcolumn *rc = jdataview_getreturnkeycolumn(dv())) {
        auto *cell = dynamic_cast<DataViewCell *>(
            table_->getSectionCellComponent(section, int(jcolumn_getid(rc)), row));
        if (cell)
            cell->returnKeyPressed();
        return;
    }
    // Otherwise the visible columns are tried in display order until a cell reports that it used
    // the key. Cells without one of our components fail the cast and are passed over.
    auto &header = table_->getHeader();
    for (int i = 0, n = header.getNumColumns(true); i < n; i++) {
        auto *cell = dynamic_cast<DataViewCell *>(
            table_->getSectionCellComponent(section, header.getColumnIdOfIndex(i, true), row));
        if (cell && cell->returnKeyPressed())
            return;
    }
}

void DataViewComponent::deleteKeyPressedInSection(void *, int)
{
    // This view's selection: another view of the same data may have
    // selected other rows.
    if (dv() && jdataview_getenabledeletekey(dv()))
        jdataview_deleteselectedrowsforview(dv(), patcherView());
}

// The result says whether the key was consumed. Characters passed to the type-ahead are still
// reported as unconsumed, so the key can travel on.
bool DataViewComponent::otherKeyPressedInSection(const juce::KeyPress &key, void *section, int)
{
    // Tab, and space while a row is given, are swallowed before the type-ahead sees them. A null
    // section means that nothing is selected, and then space counts as a typed character.
    if ((section && key == juce::KeyPress::spaceKey) || key == juce::KeyPress::tabKey)
        return true;
    typeAhead_.key(char32_t(key.getTextCharacter()));
    return false;
}

bool DataViewComponent::keyPressedWhenNothingSelected(const juce::KeyPress &key)
{
    // Return is turned away first, otherwise its character would reach the type-ahead as if it had
    // been typed.
    if (key == juce::KeyPress::returnKey)
        return false;
    return otherKeyPressedInSection(key, nullptr, 0);
}

// ----------------------------------------------------------------- cells

juce::Component *DataViewComponent::refreshComponentForSectionCell(void *section, int row,
                                                                   int columnId, bool,
                                                                   juce::Component *existing)
{
    // Follows juce's contract for table cells: the existing component is handed over, and the
    // method must either return it or delete it. The result is the component the row will own, or
    // null for a cell that is painted without one.
    cellRefreshes_++;
    t_jcolumn *column = columnOf(columnId);
    void *rowRef = rowOf(section, row);
    // Kind 0 means no component, and it stays 0 when the column or the row cannot be found. Flags
    // and symbol are filled only by the per-row question to the client; a kind set for the whole
    // column goes with zero flags.
    long kind = 0, flags = 0;
    symbol *sym = gensym("");
    if (column && rowRef) {
        if (jcolumn_getrowcomponentmsg(column))
            kind = jdataview_getcellcomponent(dv(), colname(columnId), rowRef, &flags, &sym);
        else
            kind = jcolumn_getcomponent(column);
    }
    // The cast gives null both for no component and for one of a foreign type. The deletes below
    // use the original pointer, so a foreign component is freed as well.
    auto *cell = dynamic_cast<DataViewCell *>(existing);
    if (kind == 0) {
        delete existing;
        return nullptr;
    }
    // Read before the old cell may be deleted, so that an edit in progress can be carried over to
    // its replacement.
    bool editing = false;
    if (cell) {
        editing = cell->isEditing();
        // A cell is kept while it stands for the same row object, even if sorting has moved that
        // row. The row index alone would not do, since after a sort the same index can mean
        // another object.
        if (cell->getRowRef() != rowRef) {
            delete cell;
            cell = newCustomComponent(kind, flags, sym);
        }
    } else {
        delete existing;
        cell = newCustomComponent(kind, flags, sym);
    }
    // A kind that newCustomComponent does not know ends here; the old component is already
    // deleted, so null must be returned and not the old pointer.
    if (!cell)
        return nullptr;
    // A click on the row itself must not pull the keyboard focus; it is moved by explicit calls,
    // as in sectionCellClicked.
    if (auto *rowComponent = table_ ? table_->getSectionRowComponent(section, row) : nullptr)
        rowComponent->setMouseClickGrabsKeyboardFocus(false);
    // Set for reused cells too, because their row index may have changed. Both calls come before
    // edit(), so the cell knows its place by the time it opens for editing.
    cell->setSectionRowAndColumn(section, row, columnId);
    cell->setRowRef(rowRef);
    if (editing)
        cell->edit();
    return cell;
}

// Makes the cell component for a kind, with this view as its owner argument. The caller takes over
// the new object; an unknown kind gives null.
DataViewCell *DataViewComponent::newCustomComponent(long kind, long flags, symbol *sym)
{
    DataViewCell *cell = nullptr;
    switch (kind) {
    case JCOLUMN_COMPONENT_CHECKBOX:
        cell = new CheckBoxCustomComponent(this, flags, sym);
        break;
    case JCOLUMN_COMPONENT_TEXTEDITOR:
        cell = new LabelCustomComponent(this, flags, sym);
        break;
    case JCOLUMN_COMPONENT_SLIDER:
        cell = new SliderCustomComponent(this, flags, sym);
        break;
    case JCOLUMN_COMPONENT_COLOR:
        cell = new ColorCustomComponent(this, flags, sym);
        break;
    case JCOLUMN_COMPONENT_MENU:
        cell = new MenuCustomComponent(this, flags, sym);
        break;
    default:
        break;
    }
    // Only the disabling flag is acted on here, and only to switch off. A cell without it keeps
    // the enabled state it was built with.
    if (cell && (flags & kiv::dataview::kCellDisabled))
        cell->setEnabled(false);
    return cell;
}

void DataViewComponent::refreshCellInPlace(void *section, int row, int columnId, bool selected,
                                           juce::Component *existing)
{
    // The table's row owns its cell components and deletes them itself:
    // outside its own refresh a cell may only be refreshed where it stands.
    // A cell that would go or be replaced is left to the table's refresh
    // of the rows on screen.
    auto *cell = dynamic_cast<DataViewCell *>(existing);
    if (!cell || !table_)
        return;
    t_jcolumn *column = columnOf(columnId);
    void *rowRef = rowOf(section, row);
    long flags = 0;
    symbol *sym = nullptr;
    const long kind = !column || !rowRef ? 0
                      : jcolumn_getrowcomponentmsg(column)
                          ? jdataview_getcellcomponent(dv(), colname(columnId), rowRef, &flags, &sym)
                          : jcolumn_getcomponent(column);
    // These are the cases in which refreshComponentForSectionCell would delete the cell it is
    // given. Past this test the cell is updated where it stands and the pointer held by the
    // table's row stays valid.
    if (kind == 0 || cell->getRowRef() != rowRef) {
        updateContent();
        return;
    }
    refreshComponentForSectionCell(section, row, columnId, selected, existing);
}

void DataViewComponent::refreshCustomComponentsForRowInSection(void *section, int row, bool selected)
{
    juce::Component *rowComponent = table_ ? table_->getSectionRowComponent(section, row) : nullptr;
    if (!rowComponent)
        return;
    // Finds the cells through the row's children. juce's table stores the column id of each cell
    // component in this property, so a child without it is no cell and is skipped.
    for (int i = rowComponent->getNumChildComponents(); --i >= 0;) {
        juce::Component *child = rowComponent->getChildComponent(i);
        const juce::var id = child->getProperties()["_tableColumnId"];
        if (!id.isVoid())
            refreshCellInPlace(section, row, int(id), selected, child);
    }
}

// Works on the cell components that exist now, in visible columns. The state is not recorded here,
// so a cell component created later does not take it over.
void DataViewComponent::enableRowInSection(void *section, int row, bool enable)
{
    if (!table_)
        return;
    auto &header = table_->getHeader();
    for (int i = 0, n = header.getNumColumns(true); i < n; i++)
        setSectionCellEnabled(section, row, header.getColumnIdOfIndex(i, true), enable);
}

void DataViewComponent::setSectionCellEnabled(void *section, int row, int columnId, bool enable)
{
    if (table_)
        if (juce::Component *c = table_->getSectionCellComponent(section, columnId, row))
            c->setEnabled(enable);
}

void DataViewComponent::editSectionCell(void *section, int row, int columnId)
{
    if (!table_)
        return;
    juce::Component *c = table_->getSectionCellComponent(section, columnId, row);
    // A row scrolled out of view has no cell components. Scrolling it into view lets the table
    // create them, so the cell is asked for a second time. If there is still none, the cast below
    // gives null and nothing is opened.
    if (!c) {
        table_->scrollToEnsureSectionRowIsOnscreen(section, row);
        c = table_->getSectionCellComponent(section, columnId, row);
    }
    if (auto *cell = dynamic_cast<DataViewCell *>(c))
        cell->edit();
}

// Records which cell holds the text editor; getSectionCellTextEditor and the clipboard commands
// depend on it. Mind the argument order: the column comes before the row here, unlike in the
// neighbouring methods. A null section means no cell is being edited.
void DataViewComponent::setEditorCell(void *section, int columnId, int row)
{
    editorSection_ = section;
    editorColumn_ = columnId;
    editorRow_ = row;
}

// --------------------------------------------------- cell reads and writes

long DataViewComponent::getSectionCellText(void *section, int row, int columnId, char *buffer,
                                           long length)
{
    // The client's result is reduced to two values, -1 for failure or no data view and 0 for
    // success, so callers cannot learn the text's length from it.
    if (!dv())
        return -1;
    return jdataview_getcelltext(dv(), colname(columnId), rowOf(section, row), buffer, length) < 0
               ? -1
               : 0;
}

juce::Colour DataViewComponent::getSectionCellTextColour(void *section, int row, int columnId)
{
    // Starts from the default colour, which therefore stands when there is no data view or the
    // call leaves it alone.
    _jrgba c = kiv_dataview::default_textcolor();
    if (dv())
        jdataview_getcelltextcolor(dv(), colname(columnId), rowOf(section, row), &c);
    return juce_color_from_jrgba(&c);
}

long DataViewComponent::getSectionCellTextStyle(void *section, int row, int columnId)
{
    // The call reports style and alignment together; the alignment is fetched only to be dropped.
    long style = 0, align = 0;
    if (dv())
        jdataview_getcelltextstyle(dv(), colname(columnId), rowOf(section, row), &style, &align);
    return style;
}

double DataViewComponent::getSectionCellIndent(void *section, int row, int columnId)
{
    return dv() ? jdataview_getcellindent(dv(), colname(columnId), rowOf(section, row)) : 0.0;
}

float DataViewComponent::getSectionCellTextWidth(void *section, int row, int columnId)
{
    char text[kTextWidthBuffer];
    text[0] = 0;
    if (getSectionCellText(section, row, columnId, text, kTextWidthBuffer) != 0)
        return 0;
    juce::Font f = font_;
    // The width must be measured in the style the cell is drawn with, as bold text is wider. The
    // style bits are passed to juce as they are, and 0 leaves the table's font unchanged.
    if (const long style = getSectionCellTextStyle(section, row, columnId))
        f.setStyleFlags(int(style));
    return f.getStringWidthFloat(kiv_sections::text(text));
}

juce::String DataViewComponent::getSectionCellDescription(void *section, int row, int columnId)
{
    char text[JDATAVIEW_TEXT_MIN];
    text[0] = 0;
    if (dv())
        jdataview_getcelldescription(dv(), colname(columnId), rowOf(section, row), text);
    // Forces an end to the text, so the conversion below stops inside the buffer.
    text[sizeof(text) - 1] = 0;
    return kiv_sections::text(text);
}

long DataViewComponent::getSectionCellIntegerValue(void *section, int row, int columnId)
{
    atom av[kValueAtoms];
    // Goes in as the capacity of the array and comes back as the number of values. The test for
    // less than one keeps an unfilled atom from being read, and such a cell reads as 0.
    long count = kValueAtoms;
    if (!dv() || jdataview_getcellvalue(dv(), colname(columnId), rowOf(section, row), &count, av) < 0 ||
        count < 1)
        return 0;
    return long(atom_getlong(av));
}

double DataViewComponent::getSectionCellDoubleValue(void *section, int row, int columnId)
{
    atom av[kValueAtoms];
    long count = kValueAtoms;
    if (!dv() || jdataview_getcellvalue(dv(), colname(columnId), rowOf(section, row), &count, av) < 0 ||
        count < 1)
        return 0;
    return atom_getfloat(av);
}

void DataViewComponent::setSectionCellIntegerValue(void *section, int row, int columnId, long value)
{
    atom a;
    atom_setlong(&a, value);
    setSectionCellValues(section, row, columnId, 1, &a);
}

void DataViewComponent::setSectionCellDoubleValue(void *section, int row, int columnId, double value)
{
    atom a;
    atom_setfloat(&a, value);
    setSectionCellValues(section, row, columnId, 1, &a);
}

// Sends typed text to the client in one of three forms: a string object, a single symbol, or a
// list of parsed atoms. The string form wins if both flags are set. Only the parsed form splits
// the text at spaces and turns numerals into numbers.
void DataViewComponent::setSectionCellTextValue(void *section, int row, int columnId,
                                                const juce::String &text, bool asSymbol,
                                                bool asString)
{
    if (asString) {
        atom a;
        auto *str = reinterpret_cast<object *>(string_new(text.toRawUTF8()));
        atom_setobj(&a, str);
        setSectionCellValues(section, row, columnId, 1, &a);
        return;
    }
    if (asSymbol) {
        atom a;
        atom_setsym(&a, gensym(text.toRawUTF8()));
        setSectionCellValues(section, row, columnId, 1, &a);
        return;
    }
    long ac = 0;
    atom *av = nullptr;
    if (atom_setparse(&ac, &av, text.toRawUTF8()) == 0) {
        // ";" and "," typed bare are separators, not values (quoted, they
        // stay characters of a symbol).
        long kept = 0;
        // Closes the gaps in place; kept never runs ahead of i, so no unread atom is overwritten.
        // Typing "1 2, foo" parses to four atoms, the comma is dropped, and three are sent: 1, 2
        // and foo. Text made only of separators is sent as an empty list.
        for (long i = 0; i < ac; i++)
            if (av[i].type != A_SEMI && av[i].type != A_COMMA)
                av[kept++] = av[i];
        setSectionCellValues(section, row, columnId, kept, av);
    }
    // The parser allocates the array. It is released only after the values have been sent, and
    // also when parsing failed but left memory behind.
    if (av)
        sysmem_freeptr(av);
}

void DataViewComponent::setSectionCellValues(void *section, int row, int columnId, long count, atom *av)
{
    if (dv())
        jdataview_setcellvalue(dv(), colname(columnId), rowOf(section, row), count, av);
}

long DataViewComponent::getSectionCellTextLength(void *section, int row, int columnId, long *length)
{
    return dv() ? jdataview_getcelltextlength(dv(), colname(columnId), rowOf(section, row), length) : -1;
}

long DataViewComponent::getSectionCellUnitSyms(void *section, int row, int columnId, long *count,
                                               atom **av)
{
    return dv() ? jdataview_getcellunitsyms(dv(), colname(columnId), rowOf(section, row), count, av)
                : -1;
}

long DataViewComponent::getSectionCellValues(void *section, int row, int columnId, long *count,
                                             atom *av)
{
    return dv() ? jdataview_getcellvalue(dv(), colname(columnId), rowOf(section, row), count, av)
                : -1;
}

long DataViewComponent::getSectionCellFileTypes(void *section, int row, int columnId, long *count,
                                                filetype **types, char *allocated)
{
    return dv() ? jdataview_getcellfiletypes(dv(), colname(columnId), rowOf(section, row), count,
                                             types, allocated)
                : -1;
}

juce::String DataViewComponent::getSectionCellFilterVal(void *section, int row, int columnId)
{
    symbol *s = dv() ? jdataview_getcellfilterval(dv(), colname(columnId), rowOf(section, row))
                     : nullptr;
    return kiv_sections::text(s ? s->name : nullptr);
}

// The current item goes both ways: the caller's value is the starting point, and it stays if the
// client sets none. The flags array is allocated during the call and passes to the caller.
long DataViewComponent::getSectionCellMenu(void *section, int row, int columnId, long *count,
                                           atom *av, MenuFlags *enabled, int *current)
{
    long item = current ? *current : 0;
    char *flags = nullptr;
    const long r = dv() ? jdataview_getcellmenu(dv(), colname(columnId), rowOf(section, row), count,
                                                av, &flags, &item)
                        : -1;
    // Wrapped at once with its matching release function, so the array is freed on return if the
    // caller did not ask for the flags.
    MenuFlags held(flags, sysmem_freeptr);
    if (enabled)
        *enabled = std::move(held);
    if (current)
        *current = int(item);
    return r;
}

long DataViewComponent::getSectionCellIcon(void *section, int row, int columnId, t_jsurface **icon)
{
    return dv() ? jdataview_getcellicon(dv(), colname(columnId), rowOf(section, row), icon) : -1;
}

bool DataViewComponent::canEditSectionCell(void *section, int row, int columnId)
{
    // Without a data view there is no one to refuse, so the cell counts as editable.
    return !dv() || jdataview_getcelleditable(dv(), colname(columnId), rowOf(section, row)) != 0;
}

void DataViewComponent::notifyBeginChange(void *section, int row, int columnId)
{
    if (dv())
        jdataview_begincellchange(dv(), colname(columnId), rowOf(section, row));
}

void DataViewComponent::notifyEndChange(void *section, int row, int columnId)
{
    // Once the data view is being freed, only the end of an edit the
    // component has just closed still goes out (the client's open change
    // must end); the data view itself refuses the others.
    if (dv() && columnOf(columnId))
        jdataview_endcellchange(dv(), colname(columnId), rowOf(section, row));
}

// Sends the column's end-of-change message straight to the client, without going through
// jdataview_endcellchange. The row reference comes from the caller and is not looked up, so
// section and row are ignored. Nothing is sent unless the client has a method for the message.
void DataViewComponent::endChangeEvenWhileFreeing(void *, int, int columnId, void *rowRef)
{
    t_jdataview *d = dv();
    t_jcolumn *c = columnOf(columnId);
    object *client = d ? jdataview_getclient(d) : nullptr;
    if (c && c->endchangemsg && rowRef && client && zgetfn(client, c->endchangemsg))
        object_method(client, c->endchangemsg, c->name, rowRef);
}

bool DataViewComponent::isSectionRowSelected(void *section, int row) const
{
    return table_ && table_->isRowSelectedInSection(section, row);
}

// Lays a component over the whole view, in front of the table, without taking the focus. An
// earlier one is replaced. The bounds are set once here and do not follow a later resize by
// themselves.
void DataViewComponent::addClickScreen(object *target)
{
    clickScreen_ = std::make_unique<DataViewClickScreenComponent>(this, target);
    addAndMakeVisible(clickScreen_.get());
    clickScreen_->setBounds(getLocalBounds());
    clickScreen_->toFront(false);
}

void DataViewComponent::deleteClickScreen()
{
    clickScreen_.reset();
}

juce::String DataViewComponent::getCellClue(void *section, int row, int columnId)
{
    char *text = nullptr;
    if (dv())
        jdataview_getcellclue(dv(), colname(columnId), rowOf(section, row), &text);
    return kiv_sections::text(text);
}

// Returns the editor only if the cell asked for is the one recorded by setEditorCell, still has a
// component on screen, and a text editor holds the keyboard focus. Otherwise the result is null,
// which the callers take as nothing to do.
juce::TextEditor *DataViewComponent::getSectionCellTextEditor(void *section, int row, int columnId) const
{
    if (!table_ || !editorSection_ || editorSection_ != section || editorRow_ != row ||
        editorColumn_ != columnId)
        return nullptr;
    if (!table_->getSectionCellComponent(section, columnId, row))
        return nullptr;
    return dynamic_cast<juce::TextEditor *>(juce::Component::getCurrentlyFocusedComponent());
}

bool DataViewComponent::cellTextSelected(bool justFocused) const
{
    juce::TextEditor *ed = getSectionCellTextEditor(editorSection_, editorRow_, editorColumn_);
    // With justFocused an open editor is enough; without it some text must be highlighted as well.
    if (justFocused)
        return ed != nullptr;
    return ed && !ed->getHighlightedText().isEmpty();
}

void DataViewComponent::cellCut()
{
    if (auto *ed = getSectionCellTextEditor(editorSection_, editorRow_, editorColumn_)) {
        // juce's cut() only removes the highlighted text and does not fill the clipboard, so the
        // text has to be copied first.
        juce::SystemClipboard::copyTextToClipboard(ed->getHighlightedText());
        ed->cut();
    }
}

void DataViewComponent::cellCopy()
{
    if (auto *ed = getSectionCellTextEditor(editorSection_, editorRow_, editorColumn_))
        ed->copy();
}

void DataViewComponent::cellPaste()
{
    if (auto *ed = getSectionCellTextEditor(editorSection_, editorRow_, editorColumn_))
        ed->paste();
}

// -------------------------------------------------------------- hovering

void DataViewComponent::mouseEnteredSectionCell(void *section, int row, int columnId,
                                                const juce::MouseEvent &e)
{
    if (!dv())
        return;
    jdataview_cellenter(dv(), colname(columnId), rowOf(section, row), e.position.x, e.position.y);
    hoveredSection_ = section;
    hoveredRow_ = row;
    hoveredColumn_ = columnId;
    t_jcolumn *column = columnOf(columnId);
    if (column && jcolumn_getshowinfobutton(column) && inActiveWindow()) {
        // Coming back to the cell that already has its button must not rebuild it, as that would
        // restart the delay before it shows.
        if (infoSection_ == section && infoRow_ == row && infoColumn_ == columnId && infoButton_)
            return;
        infoButton_.reset();
        // The cell's text makes room for the button.
        infoSection_ = section;
        infoRow_ = row;
        infoColumn_ = columnId;
        showInfoButton(section, row, columnId);
        repaint();
    }
}

void DataViewComponent::mouseMovedInSectionCell(void *section, int row, int columnId,
                                                const juce::MouseEvent &e)
{
    if (!dv())
        return;
    // The pointer can reach a new cell without an enter having been told. The client then gets the
    // enter from here, ahead of the first move in that cell.
    if (section != hoveredSection_ || row != hoveredRow_ || columnId != hoveredColumn_) {
        hoveredSection_ = section;
        hoveredRow_ = row;
        hoveredColumn_ = columnId;
        jdataview_cellenter(dv(), colname(columnId), rowOf(section, row), e.position.x, e.position.y);
    }
    jdataview_cellmove(dv(), colname(columnId), rowOf(section, row), e.position.x, e.position.y);
}

void DataViewComponent::mouseExitedSectionCell(void *section, int row, int columnId,
                                               const juce::MouseEvent &e)
{
    if (!dv())
        return;
    jdataview_cellexit(dv(), colname(columnId), rowOf(section, row), e.position.x, e.position.y);
    // With no hovered cell recorded, the next move in any cell counts as an entry again.
    hoveredSection_ = nullptr;
    hoveredRow_ = hoveredColumn_ = -1;
    // Moving onto the button keeps it.
    // (The exit may be told with the last point inside the cell: where the
    // pointer is now decides.)
    if (infoButton_ && infoButton_->isOnDesktop() &&
        (infoButton_->getScreenBounds().contains(e.getScreenPosition()) ||
         infoButton_->getScreenBounds().contains(juce::Desktop::getMousePosition())))
        return;
    infoButton_.reset();
    // Only if a cell had made room for the button does the view need repainting, to give its text
    // the space back.
    if (infoSection_) {
        infoSection_ = nullptr;
        infoRow_ = infoColumn_ = -1;
        repaint();
    }
}

void DataViewComponent::showInfoButton(void *section, int row, int columnId)
{
    if (!table_ || !dv())
        return;
    const juce::Rectangle<int> cell = table_->getSectionCellPosition(section, columnId, row, true);
    const juce::Rectangle<int> b =
        getSectionCellInfoButtonRect(section, row, columnId, cell.getWidth(), cell.getHeight());
    // The button is placed in screen coordinates: table origin, plus cell, plus the button's place
    // in the cell, plus 2 pixels. With the table at 100, 200, the cell at 50, 40 and the button at
    // 30, 4 inside it, the corner lands at 182, 246.
    const juce::Point<int> origin = table_->getScreenPosition();
    const juce::Rectangle<int> onScreen(origin.x + cell.getX() + b.getX() + 2,
                                        origin.y + cell.getY() + b.getY() + 2, b.getWidth(),
                                        b.getHeight());
    _jrgba background{};
    // The lowest bit of the row index tells even rows from odd ones, so the client can answer with
    // alternating colours.
    jdataview_getrowcolor(dv(), rowOf(section, row), row & 1, &background);
    // The cell's colours inverted.
    auto button = std::make_unique<InfoButtonComponent>(
        this, onScreen, getSectionCellTextColour(section, row, columnId),
        juce_color_from_jrgba(&background));
    // The button learns its cell before its delay starts, and only then replaces the one held in
    // infoButton_.
    button->setCell(section, row, columnId);
    button->showAfter(kInfoButtonDelayMs);
    infoButton_ = std::move(button);
}

bool DataViewComponent::inActiveWindow() const
{
    auto *top = findParentComponentOfClass<juce::TopLevelWindow>();
    return top && top->isActiveWindow();
}

juce::Rectangle<int> DataViewComponent::getSectionCellInfoButtonRect(void *section, int row,
                                                                     int columnId, int w, int h)
{
    const double textWidth = getSectionCellTextWidth(section, row, columnId);
    const double indent = getSectionCellIndent(section, row, columnId);
    // The button follows the text with a gap of 7 pixels but stops 4 pixels short of the cell's
    // right edge. In a cell 100 wide and 20 high the side is 10 and the limit 86: text of width
    // 40.6 with indent 5 gives 52, text of width 200 gives 86.
    const int x = std::min(int(double(int(textWidth)) + indent + 7), int(w - (0.5 * h + 4)));
    return {x, int(0.2 * h), int(0.5 * h), int(0.5 * h)};
}

juce::String DataViewComponent::getSectionCellTooltip(void *section, int row, int columnId)
{
    if (!table_ || !dv())
        return {};
    // The client also receives the cell's rectangle, relative to the table, and can base its
    // answer on it.
    const juce::Rectangle<int> r = table_->getSectionCellPosition(section, columnId, row, true);
    _jrect cell{double(r.getX()), double(r.getY()), double(r.getWidth()), double(r.getHeight())};
    char text[kTooltipBuffer];
    text[0] = 0;
    if (jdataview_getcelltooltip(dv(), colname(columnId), rowOf(section, row), &cell, text,
                                 kTooltipBuffer) < 0)
        return {};
    text[kTooltipBuffer - 1] = 0;
    return kiv_sections::text(text);
}

void DataViewComponent::headerCellHovered(int columnId)
{
    t_jdataview *d = dv();
    symbol *msg = d ? jdataview_getcolumnheadercluemsg(d) : nullptr;
    object *client = d ? jdataview_getclient(d) : nullptr;
    t_jcolumn *column = columnOf(columnId);
    if (!msg || !client || !column || !zgetfn(client, msg))
        return;
    char *a = nullptr, *b = nullptr;
    char isclue = 0;
    object_method(client, msg, column, 0L, &a, &b, &isclue);
    // A message needs both parts. If either is missing, or the client did not flag it as a clue,
    // whatever text there is goes out as plain text, and with neither part nothing is written.
    if (isclue && a && b)
        jclue_writemessage(a, b);
    else if (a || b)
        jclue_writetext(0, a, b);
}

// ----------------------------------------------------------------- drags

juce::var DataViewComponent::getSectionDragSourceDescription(void *section,
                                                             const juce::SparseSet<int> &rows)
{
    // An empty result tells juce's list box not to start a drag, so each refusal in this method
    // returns one.
    if (!dv() || !jdataview_getdragenabled(dv()) || rows.isEmpty())
        return {};
    // Only the first selected row is dragged.
    auto *object_ = static_cast<object *>(jdataview_getrowobject(dv(), rowOf(section, rows[0])));
    if (!object_)
        return {};
    // The object's consent is optional: without a "candrag" method it may be dragged, with one a
    // zero answer stops the drag. The method is fetched and cast to its real signature so that its
    // return value can be read directly.
    if (zgetfn(object_, gensym("candrag"))) {
        method m = object_method_direct_getmethod(object_, gensym("candrag"));
        if (!kiv::fn_cast<long (*)(object *)>(m)(object_))
            return {};
    }
    _jdrag *drag = jdrag_new();
    if (!drag)
        return {};
    jdrag_addsource(drag, object_, nullptr);
    // The drag travels as text, because juce's drag description is a var; the receiving side has
    // to recover the source from that string.
    const char *text = jdrag_tostring(drag);
    return text ? juce::var(juce::String::fromUTF8(text)) : juce::var();
}

object *DataViewComponent::getDragReceiver()
{
    return dv() ? jdataview_getdragreceiver(dv()) : nullptr;
}
