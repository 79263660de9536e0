// The text cell: its label, side button, unit and value menus, number
// drags and the commits they end in.
#include "dataview/labelcell.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "dataview/dataviewtable.h"
#include "files/fileutils.h"
#include "files/locatefile.h"
#include "files/pathname.h"
#include "files/translation_string.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/atom_format.h"
#include "view/zoomcontroller.h"
#include "window/jpopupmenu_juce.h"
#include "window/lookandfeel.h"
#include "window/modaleditor.h"

using namespace kiv::dataview;

namespace {

// A press held this long on a value menu opens it.
constexpr int kHoldMs = 200;
// Room for one cell's values. Calls that fill such an array take this as the capacity in ac and
// leave the count they wrote there.
constexpr long kValueAtoms = 64;
// Upper limit on the choices menuPress offers from the table. A longer unit or value list is cut
// here.
constexpr long kMenuAtoms = 256;
// The pointer is brought back once it comes this close to its monitor's
// edge during a drag.
constexpr int kEdgeMargin = 10;
// Integer cells take what an atom's integer holds without loss through a
// double.
constexpr double kLargestInteger = 9007199254740992.0; // 2^53
// When this is the sole type a cell lists, chooseFile opens a folder picker in place of the file
// dialog.
constexpr uint32_t kFolderType = 0x666f6c64;           // 'fold'

// The result is empty for no atoms and also when the conversion fails, so a caller can't tell the
// two apart.
juce::String atoms_text(long ac, const atom *av)
{
    if (ac <= 0)
        return {};
    char buffer[kCellTextBytes];
    char *text = buffer;
    long size = kCellTextBytes;
    buffer[0] = 0;
    if (atom_gettext(ac, av, &size, &text, 0) != 0)
        return {};
    return juce::String::fromUTF8(buffer);
}

// The parsed atoms of typed text without the separators the parser makes
// of ";" and "," (quoted text keeps them as characters). Null when it
// cannot be parsed.
std::vector<atom> parse_text(const juce::String &text)
{
    long ac = 0;
    atom *av = nullptr;
    std::vector<atom> out;
    if (atom_setparse(&ac, &av, text.toRawUTF8()) == 0)
        for (long i = 0; i < ac; i++)
            if (av[i].type != A_SEMI && av[i].type != A_COMMA)
                out.push_back(av[i]);
    // The parser allocates av. Its atoms have been copied into out by now, and the block is freed
    // even if parsing failed after allocating it.
    if (av)
        sysmem_freeptr(av);
    return out;
}

bool is_number(const atom &a)
{
    return a.type == A_LONG || a.type == A_FLOAT;
}

} // namespace

namespace kiv::dataview {

// Picks the step of a float drag from the character under the press, measuring widths from the
// label's left border. With "12.5", a press on the 1 or the 2 steps by 1 and a press on the point
// by 0.1. A press right of the text, or text without a point, gives 0.01.
double drag_increment(const juce::String &text, const juce::Font &font, float borderLeft,
                      float mouseX)
{
    const int point = text.lastIndexOfChar('.');
    if (point < 0)
        return 0.01;
    if (mouseX < borderLeft)
        return 1;
    // x is the right edge of character j after each addition, so the first j with mouseX below x
    // is the character that was hit.
    float x = borderLeft;
    for (int j = 0; j < text.length(); j++) {
        x += font.getStringWidthFloat(text.substring(j, j + 1));
        if (mouseX < x) {
            if (j < point)
                return 1;
            if (j == point)
                return 0.1;
            return 1.0 / (10.0 * (j - point));
        }
    }
    return 0.01;
}

// Shortens text to at most maxBytes bytes of UTF-8 without splitting a character. For "aé", bytes
// 61 c3 a9, and a limit of 2, the first byte cut off is a9, a continuation byte. The end therefore
// moves back to c3 and the result is "a".
juce::String cut_at_character(const juce::String &text, int maxBytes)
{
    const char *utf8 = text.toRawUTF8();
    const size_t n = std::strlen(utf8);
    if (n <= size_t(maxBytes))
        return text;
    size_t end = size_t(std::max(0, maxBytes));
    // Back off continuation bytes (10xxxxxx) to the start of a character.
    while (end > 0 && (uint8_t(utf8[end]) & 0xc0) == 0x80)
        end--;
    return juce::String::fromUTF8(utf8, int(end));
}

} // namespace kiv::dataview

// ------------------------------------------------------------- button

juce::Font BoxyTextButton::getFont()
{
    // The font grows with the button until 15: a height of 20 gives 12, and from a height of 25 on
    // it stays at 15.
    return kiv_system_font(std::min(0.6f * float(getHeight()), 15.0f), true);
}

void BoxyTextButton::paintButton(juce::Graphics &g, bool over, bool down)
{
    auto &lf = getLookAndFeel();
    lf.drawButtonBackground(g, *this, findColour(buttonColourId), over, down);
    g.setFont(getFont());
    g.setColour(findColour(textColourOffId).withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
    g.drawText(getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

// -------------------------------------------------------------- label

BoxyLabel::BoxyLabel(LabelCustomComponent &cell, bool draggable, bool dragsFloat)
    : cell_(cell), draggable_(draggable), dragsFloat_(dragsFloat)
{
}

BoxyLabel::~BoxyLabel()
{
    stopTimer();
}

// Starts whatever a press may become: a selection, a contextual click, a number drag or, after the
// hold time, a value menu. The drag needs an editable cell and no open editor, while the hold
// timer starts for each press that gets that far.
void BoxyLabel::mouseDown(const juce::MouseEvent &e)
{
    // The click notification can end with this label deleted, so self is tested before a member is
    // touched again. The contextual click below gets the same test.
    juce::Component::SafePointer<BoxyLabel> self(this);
    cell_.notifyClicked();
    if (!self)
        return;
    DataViewComponent *owner = cell_.getOwner();
    if (isEnabled() && owner &&
        owner->canEditSectionCell(cell_.getSection(), cell_.getRow(), cell_.getColumnId())) {
        if (e.mods.isPopupMenu()) {
            cell_.notifyContextualClicked();
            if (!self)
                return;
        } else if (draggable_ && !isBeingEdited()) {
            beginDrag(e);
        }
    }
    // Cleared before the timer starts, so a release seen during an earlier press can't cancel this
    // hold.
    mouseUpSeen_ = false;
    startTimer(kHoldMs);
    juce::Label::mouseDown(e);
}

void BoxyLabel::timerCallback()
{
    // A juce timer repeats until stopped, so stopping it here makes the hold fire once per press.
    stopTimer();
    // mouseUp leaves the timer running and just sets mouseUpSeen_. A click released after 80 ms
    // thus still gets here at about 200 ms and is ignored.
    if (!isBeingEdited() && !mouseUpSeen_)
        cell_.notifyDrag();
}

// Records where the drag starts and reads the start value from the table, not from the label's
// text. The beginChange made here is matched by the endChange in endDrag, so all values set during
// one drag lie between the two.
void BoxyLabel::beginDrag(const juce::MouseEvent &e)
{
    DataViewComponent *owner = cell_.getOwner();
    if (!owner)
        return;
    dragging_ = true;
    lastScreenY_ = e.getScreenY();
    pressedAt_ = e.getScreenPosition();
    if (auto *display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(pressedAt_))
        pressMonitor_ = display->userArea.getIntersection(display->totalArea);
    else
        pressMonitor_ = {};
    cell_.beginChange();
    void *s = cell_.getSection();
    const int r = cell_.getRow(), c = cell_.getColumnId();
    if (dragsFloat_) {
        // The step is fixed at the press and holds for the whole drag, even as the digits under
        // the pointer change.
        increment_ = drag_increment(getText(), getFont(), float(getBorderSize().getLeft()),
                                    float(e.x));
        floatValue_ = owner->getSectionCellDoubleValue(s, r, c);
    } else {
        intValue_ = owner->getSectionCellIntegerValue(s, r, c);
    }
    // The pointer is hidden because mouseDrag may move it to the middle of the monitor. endDrag
    // restores both the cursor and its place.
    savedCursor_ = getMouseCursor();
    setMouseCursor(juce::MouseCursor::NoCursor);
}

void BoxyLabel::mouseDrag(const juce::MouseEvent &e)
{
    if (!dragging_) {
        juce::Label::mouseDrag(e);
        return;
    }
    DataViewComponent *owner = cell_.getOwner();
    if (!owner)
        return;
    const int y = e.getScreenY();
    // Screen y grows downwards, so moving up gives a positive delta and raises the value. Going
    // from y 400 to 395 with a step of 0.1 adds 0.5. Sideways movement changes nothing.
    const int delta = lastScreenY_ - y;
    lastScreenY_ = y;
    void *s = cell_.getSection();
    const int r = cell_.getRow(), c = cell_.getColumnId();
    if (delta != 0) {
        if (dragsFloat_) {
            floatValue_ += delta * increment_;
            owner->setSectionCellDoubleValue(s, r, c, floatValue_);
            // The value is read back because the table may have stored something other than what
            // was set, such as a limited value. The next movement then starts from what the cell
            // really holds. The integer branch does the same.
            floatValue_ = owner->getSectionCellDoubleValue(s, r, c);
        } else {
            intValue_ += delta;
            owner->setSectionCellIntegerValue(s, r, c, intValue_);
            intValue_ = owner->getSectionCellIntegerValue(s, r, c);
        }
    }
    // The pointer is brought back before it reaches the monitor's edge, so
    // a long drag never runs out of room.
    const juce::Rectangle<int> area = pressMonitor_.reduced(kEdgeMargin);
    if (!area.isEmpty() && !area.contains(e.getScreenPosition())) {
        juce::Desktop::setMousePosition(area.getCentre());
        // Without this the jump to the centre would count as movement: a jump from y 5 to 540
        // would take 535 steps off the value at the next event.
        lastScreenY_ = area.getCentre().y;
    }
}

// Does nothing when no drag is running, so mouseUp can call it for each release. The flag is
// cleared first, which keeps a nested call from ending the same drag twice.
void BoxyLabel::endDrag()
{
    if (!dragging_)
        return;
    dragging_ = false;
    juce::Desktop::setMousePosition(pressedAt_);
    setMouseCursor(savedCursor_);
    cell_.endChange();
}

void BoxyLabel::mouseUp(const juce::MouseEvent &e)
{
    // endDrag closes the change, after which the cell and this label may be gone.
    juce::Component::SafePointer<BoxyLabel> self(this);
    endDrag();
    if (!self)
        return;
    mouseUpSeen_ = true;
    juce::Label::mouseUp(e);
}

void BoxyLabel::paint(juce::Graphics &g)
{
    // In a column with its own paint message the cell's paint draws the whole cell, and the label
    // must not draw its text over that.
    if (!cell_.shouldNotPaint())
        juce::Label::paint(g);
}

// juce calls this when the user clicks outside an open editor. The base class closes the editor
// first. The cell is then told, because its mouseDown asks labelJustWentAway before it opens a
// menu.
void BoxyLabel::inputAttemptWhenModal()
{
    juce::Label::inputAttemptWhenModal();
    cell_.labelWentAway();
}

// juce calls this only when an editor closes with changed text, not after setText. Code that sets
// the label itself therefore has to call labelTextChanged to commit.
void BoxyLabel::textWasEdited()
{
    cell_.labelTextChanged(this);
}

// The label takes ownership of the returned editor. Its explicit colours are copied first, so the
// settings that follow override them.
juce::TextEditor *BoxyLabel::createEditorComponent()
{
    auto *ed = new juce::TextEditor(getName());
    ed->applyFontToAllText(getLookAndFeel().getLabelFont(*this));
    copyAllExplicitColoursTo(*ed);
    juce::Colour bg = juce::Colours::white, hl = juce::Colours::lightblue;
    jcolor_getjucecolor(gensym("inspector_texteditor_background"), &bg);
    jcolor_getjucecolor(gensym("inspector_selection"), &hl);
    ed->setColour(juce::TextEditor::backgroundColourId, bg);
    ed->setColour(juce::TextEditor::highlightColourId, hl);
    ed->setColour(juce::TextEditor::outlineColourId, juce::Colours::white);
    // Normal and selected text share one colour, so selecting text changes only what is behind it.
    const juce::Colour text = findColour(juce::TextEditor::highlightedTextColourId);
    ed->setColour(juce::TextEditor::textColourId, text);
    ed->setColour(juce::TextEditor::highlightedTextColourId, text);
    ed->setColour(juce::CaretComponent::caretColourId,
                  findColour(juce::CaretComponent::caretColourId));
    ed->setColour(juce::TextEditor::shadowColourId, findColour(juce::TextEditor::shadowColourId));
    juce::String allowed;
    if ((cell_.getFlags() & kTextFiltered) && cell_.getOwner())
        allowed = cell_.getOwner()->getSectionCellFilterVal(cell_.getSection(), cell_.getRow(),
                                                            cell_.getColumnId());
    // Typed text is cut where the cells' buffer ends (counted in
    // characters here; the commit cuts at the byte limit).
    ed->setInputRestrictions(kCellTextBytes - 1, allowed);
    return ed;
}

// Tells the table which cell is being edited. editorAboutToBeHidden takes the record back with a
// null section and -1 for column and row. Note the argument order: column before row.
void BoxyLabel::editorShown(juce::TextEditor *)
{
    if (auto *o = cell_.getOwner())
        o->setEditorCell(cell_.getSection(), cell_.getColumnId(), cell_.getRow());
}

void BoxyLabel::editorAboutToBeHidden(juce::TextEditor *)
{
    if (auto *o = cell_.getOwner())
        o->setEditorCell(nullptr, -1, -1);
    cell_.labelWentAway();
}

// --------------------------------------------------------------- cell

LabelCustomComponent::LabelCustomComponent(DataViewComponent *owner, long flags, symbol *options)
    : DataTableComponent(owner, flags, options)
{
    // Integer dragging wins if both drag flags are set. A kTextUnit cell drags as a float, while a
    // kTextUnitNoDrag cell has the same layout but its number can't be dragged.
    const bool dragInt = (flags & kTextDragInt) != 0;
    const bool dragFloat = !dragInt && (flags & (kTextDragFloat | kTextUnit));
    label_ = new BoxyLabel(*this, dragInt || dragFloat, dragFloat);
    // A single click never opens the editor, and a double click does unless kTextNoDoubleClick is
    // set. The last false means that losing focus commits the text instead of discarding it.
    // edit() can still open the editor when double clicks are off.
    label_->setEditable(false, !(flags & kTextNoDoubleClick), false);
    if (owner)
        label_->setFont(owner->getCellFont());
    addAndMakeVisible(label_);
    if (flags & kTextButton) {
        button_ = new BoxyTextButton;
        // kTextChoose takes precedence over kTextSetClear, and a button with neither reads "view"
        // or "edit". The label is still empty here, so a set/clear button starts as "set" until
        // setState loads the value.
        if (flags & kTextChoose) {
            button_->setButtonText(String_tr("choose"));
            buttonWidth_ = 60;
        } else if (!(flags & kTextSetClear)) {
            button_->setButtonText(String_tr((flags & kTextView) ? "view" : "edit"));
            buttonWidth_ = 35;
        } else {
            button_->setButtonText(String_tr(label_->getText().isEmpty() ? "set" : "clear"));
            buttonWidth_ = 60;
        }
        button_->addListener(this);
        addAndMakeVisible(button_);
    }
}

LabelCustomComponent::~LabelCustomComponent()
{
    // An editor still open goes without committing; the table's record of
    // it is cleared.
    if (label_->isBeingEdited())
        label_->hideEditor(true);
    if (button_)
        button_->removeListener(this);
}

void LabelCustomComponent::lookAndFeelChanged()
{
    if (auto *o = getOwner())
        label_->setFont(o->getCellFont());
}

// The first matching flag decides the layout. An icon takes 20 pixels on the left and a button
// takes buttonWidth_. Otherwise a unit or menu cell limits the label to 60% of the cell, at most
// 60 pixels: 48 in a cell 80 wide, 60 in one 200 wide.
void LabelCustomComponent::resized()
{
    juce::Rectangle<int> r = getLocalBounds().reduced(2);
    if (flags_ & kTextIcon) {
        r = r.withTrimmedLeft(20);
    } else if (flags_ & kTextButton) {
        button_->setBounds(r.getX(), r.getY(), buttonWidth_, r.getHeight());
        r = r.withTrimmedLeft(buttonWidth_);
    } else if (flags_ & (kTextUnit | kTextValueMenu | kTextUnitNoDrag)) {
        r.setWidth(std::min(int(0.6 * getWidth()), 60));
        if (flags_ & kTextValueMenu)
            r.translate(10, 0);
    }
    label_->setBounds(r);
}

bool LabelCustomComponent::shouldNotPaint()
{
    DataViewComponent *o = getOwner();
    if (!o)
        return false;
    t_jcolumn *column = o->cellColumn(getColumnId());
    return column && jcolumn_getcustompaint(column);
}

// A unit cell keeps its unit as the last atom of its values, after the number or numbers. For the
// values 120 ms this returns "ms", and setState puts "120" in the label.
juce::String LabelCustomComponent::unitText()
{
    DataViewComponent *o = getOwner();
    if (!o)
        return {};
    atom av[kValueAtoms];
    long ac = kValueAtoms;
    if (o->getSectionCellValues(getSection(), getRow(), getColumnId(), &ac, av) != 0 || ac < 1)
        return {};
    return atoms_text(1, av + ac - 1);
}

void LabelCustomComponent::paint(juce::Graphics &g)
{
    DataViewComponent *o = getOwner();
    if (!o)
        return;
    void *s = getSection();
    const int r = getRow(), c = getColumnId();
    t_jcolumn *column = o->cellColumn(c);
    // A custom painter replaces everything below, including the base class's painting.
    // BoxyLabel::paint makes the same check through shouldNotPaint, so the two must agree on which
    // columns are custom.
    if (symbol *msg = column ? jcolumn_getcustompaint(column) : nullptr) {
        o->customPaint(msg, g, s, r, c, getWidth(), getHeight(), o->isSectionRowSelected(s, r));
        return;
    }
    const juce::Colour text = o->getSectionCellTextColour(s, r, c);
    label_->setColour(juce::Label::textColourId, text);
    const long style = o->getSectionCellTextStyle(s, r, c);
    // The font is replaced only when the style differs, which spares a needless label change on
    // each paint.
    if (style != label_->getFont().getStyleFlags())
        label_->setFont(label_->getFont().withStyle(int(style)));
    if (flags_ & kTextIcon) {
        t_jsurface *icon = nullptr;
        if (o->getSectionCellIcon(s, r, c, &icon) == 0 && icon) {
            kiv::view::ZoomController *z = o->getZoomController();
            if (t_jgraphics *jg = jgraphics_create_internal(
                    g, z ? z->getTransform() : juce::AffineTransform(), getWidth(), getHeight())) {
                // Source and destination rectangles are equal, so the icon is drawn at its own
                // size from the cell's top left corner and isn't scaled to fit.
                jgraphics_image_surface_draw(jg, icon,
                                             _jrect{0, 0, double(jgraphics_image_surface_get_width(icon)),
                                                    double(jgraphics_image_surface_get_height(icon))},
                                             _jrect{0, 0, double(jgraphics_image_surface_get_width(icon)),
                                                    double(jgraphics_image_surface_get_height(icon))});
                jgraphics_internal_detach(jg);
                jgraphics_destroy(jg);
            }
        }
    }
    if (flags_ & (kTextUnit | kTextUnitNoDrag)) {
        // Puts the arrows 10 pixels right of the label that resized laid out. In a cell 80 wide
        // the label ends at 50 and x0 is 60; in one 200 wide they are 62 and 72. menuPress repeats
        // this formula to place its menu, so change both together.
        const int x0 = std::min(int(0.6 * getWidth() + 12), 72);
        // The unit from x0 + 10 to the cell's right edge.
        o->drawTextInCell(g, text.withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f), unitText(),
                          x0 + 10 - DataViewComponent::kCellTextLeft, getWidth(), getHeight(),
                          int(style), false);
        drawArrows(g, float(x0));
    }
    if (flags_ & kTextValueMenu)
        drawArrows(g, 6);
    DataTableComponent::paint(g);
}

// Loads the label from the table. Nothing here commits, and a value that can't be read shows as
// empty text.
void LabelCustomComponent::setState()
{
    DataViewComponent *o = getOwner();
    if (!o)
        return;
    void *s = getSection();
    const int r = getRow(), c = getColumnId();
    juce::String text;
    if (flags_ & (kTextUnit | kTextUnitNoDrag)) {
        atom av[kValueAtoms];
        long ac = kValueAtoms;
        // A single atom would be the unit alone, so at least two are needed before there is a
        // number to show.
        if (o->getSectionCellValues(s, r, c, &ac, av) == 0 && ac > 1)
            text = atoms_text(ac - 1, av);
    } else {
        long length = 0;
        const long unknown = o->getSectionCellTextLength(s, r, c, &length);
        // A known length of 0 skips the fetch and leaves the text empty. A nonzero result means
        // the length isn't known, and then the full buffer size is used.
        if (unknown != 0 || length != 0) {
            // The whole || chain is the condition of the ?:. A known length of 10 gets 11 bytes,
            // one of them for the closing zero.
            const long size =
                unknown != 0 || length < 0 || length >= JDATAVIEW_TEXT_MAX ? kCellTextBytes : length + 1;
            std::vector<char> buffer(size_t(size), 0);
            if (o->getSectionCellText(s, r, c, buffer.data(), size) == 0) {
                // Ends the string even if the call filled the buffer to its last byte.
                buffer.back() = 0;
                text = juce::String::fromUTF8(buffer.data());
            }
        }
    }
    // Sent without notification, so that a refresh from the table isn't taken for an edit.
    label_->setText(text, juce::dontSendNotification);
    if (button_ && (flags_ & kTextSetClear))
        button_->setButtonText(text.isEmpty() ? "set" : "clear");
}

// The common commit for typed text, chosen files, cleared cells and the editor window. It checks
// the label's text against the kind of cell and writes it to the table. Refused text is replaced
// with the stored value through setState. Writing can delete this cell, so callers must check
// before using it afterwards.
void LabelCustomComponent::labelTextChanged(juce::Label *)
{
    DataViewComponent *o = getOwner();
    if (!o)
        return;
    void *s = getSection();
    const int r = getRow(), c = getColumnId();
    const juce::String text = cut_at_character(label_->getText(), kCellTextBytes - 1);
    if (flags_ & (kTextUnit | kTextUnitNoDrag)) {
        atom old[kValueAtoms];
        long ac = kValueAtoms;
        std::vector<atom> typed = parse_text(text);
        // Blank or unparsable text, or a cell with no stored unit to keep, puts the old value back
        // without a beep.
        if (o->getSectionCellValues(s, r, c, &ac, old) != 0 || ac < 1 || typed.empty()) {
            setState();
            return;
        }
        for (const atom &a : typed)
            if (!is_number(a) || !std::isfinite(atom_getfloat(&a))) {
                cell_services().beep();
                setState();
                return;
            }
        // The stored unit goes back on the end, so typing 250 over 120 ms writes 250 ms.
        typed.push_back(old[ac - 1]);
        juce::Component::SafePointer<LabelCustomComponent> self(this);
        beginChange();
        o->setSectionCellValues(s, r, c, long(typed.size()), typed.data());
        if (self)
            endChange();
        return;
    }
    if (flags_ & (kTextDragInt | kTextDragFloat)) {
        // A number column takes numbers only.
        const std::vector<atom> typed = parse_text(text);
        // Exactly one finite number is needed: "1 2" gives two atoms and "abc" a symbol, and both
        // are refused.
        bool ok = typed.size() == 1 && is_number(typed[0]) && std::isfinite(atom_getfloat(&typed[0]));
        if (ok && (flags_ & kTextDragInt))
            ok = std::fabs(atom_getfloat(&typed[0])) <= kLargestInteger;
        if (!ok) {
            cell_services().beep();
            setState();
            return;
        }
    }
    // Both beginChange and the write may lead to this cell being deleted, so self is tested after
    // each.
    juce::Component::SafePointer<LabelCustomComponent> self(this);
    beginChange();
    if (!self)
        return;
    o->setSectionCellTextValue(s, r, c, text, (flags_ & kTextAsSymbol) != 0,
                               (flags_ & kTextAsString) != 0);
    if (self)
        endChange();
}

// Returns 0 while the editor is open, leaving the key to it. Otherwise returns 1, even if edit()
// found the cell not editable. menuPress also uses this for "Other...".
long LabelCustomComponent::returnKeyPressed()
{
    if (label_->isBeingEdited())
        return 0;
    edit();
    return 1;
}

void LabelCustomComponent::edit()
{
    DataViewComponent *o = getOwner();
    if (label_->isEnabled() && isEnabled() && o &&
        o->canEditSectionCell(getSection(), getRow(), getColumnId()))
        label_->showEditor();
}

bool LabelCustomComponent::isEditing() const
{
    return label_->isBeingEdited();
}

void LabelCustomComponent::mouseEnter(const juce::MouseEvent &)
{
    mouseOver_ = true;
}

void LabelCustomComponent::mouseExit(const juce::MouseEvent &)
{
    mouseOver_ = false;
}

// Handles presses beside the label, on the arrows or the unit, and opens the menu at once. A press
// on the label itself goes to BoxyLabel and has to be held.
void LabelCustomComponent::mouseDown(const juce::MouseEvent &)
{
    DataViewComponent *o = getOwner();
    if (labelJustWentAway() || !o || o->isMenuShowing())
        return;
    menuPress(true);
}

void LabelCustomComponent::notifyDrag()
{
    // Unit cells are left out, since pressing and moving on their label drags the number. Their
    // menu opens from the arrows and the unit.
    if (flags_ & kTextValueMenu)
        menuPress(false);
}

// Collects the choices, shows the menu and writes the chosen atom over the last of the cell's
// values. The menu waits for the user, and the cell or its table may disappear meanwhile, hence
// the checks of self and getOwner.
void LabelCustomComponent::menuPress(bool)
{
    if (!isEnabled() || !(flags_ & (kTextUnit | kTextValueMenu | kTextUnitNoDrag)))
        return;
    juce::Component::SafePointer<LabelCustomComponent> self(this);
    notifyClicked();
    if (!self)
        return;
    DataViewComponent *o = getOwner();
    if (!o)
        return;
    void *s = getSection();
    const int r = getRow(), c = getColumnId();
    std::vector<atom> items;
    DataViewComponent::MenuFlags enabled(nullptr, sysmem_freeptr);
    int current = -1, x0 = 0;
    const bool unit = (flags_ & (kTextUnit | kTextUnitNoDrag)) != 0;
    atom values[kValueAtoms];
    long nvalues = kValueAtoms;
    if (o->getSectionCellValues(s, r, c, &nvalues, values) != 0)
        nvalues = 0;
    if (unit) {
        long n = 0;
        atom *syms = nullptr;
        if (o->getSectionCellUnitSyms(s, r, c, &n, &syms) == 0 && syms)
            for (long i = 0; i < std::min(n, kMenuAtoms); i++) {
                items.push_back(syms[i]);
                // The first unit equal to the cell's last value gets the tick.
                if (nvalues > 0 && current < 0 && atom_equal(&syms[i], &values[nvalues - 1]))
                    current = int(i);
            }
        x0 = std::min(int(0.6 * getWidth() + 12), 72);
    } else {
        atom av[kMenuAtoms];
        long n = kMenuAtoms;
        // The table may also return an array saying which items can be chosen. enabled owns it and
        // frees it on each way out. When it is null, all items are enabled.
        if (o->getSectionCellMenu(s, r, c, &n, av, &enabled, &current) == 0)
            items.assign(av, av + std::clamp(n, 0L, kMenuAtoms));
        if (current >= long(items.size()))
            current = -1;
    }
    if (items.empty())
        return;
    juce::PopupMenu menu;
    // Item ids start at 1 because juce returns 0 for a dismissed menu. Three choices get ids 1 to
    // 3 and "Other..." gets 4, so the index is the id minus 1.
    for (size_t i = 0; i < items.size(); i++)
        menu.addItem(int(i) + 1, atoms_text(1, &items[i]), !enabled || enabled.get()[i],
                     int(i) == current);
    const int other = int(items.size()) + 1;
    if (!unit) {
        menu.addItem(other, String_tr("Other..."), true, current < 0);
        // A value that isn't in the list ticks "Other...", and the index is moved to that item so
        // the menu is placed by it.
        if (current < 0)
            current = int(items.size());
    }
    _jrgba header{};
    jcolor_getcolor(gensym("inspector_menuheader"), &header, nullptr);
    auto look = jpopupmenu_setstandardstyle_forjucemenu(menu, 1, &header, 0);
    const int fontHeight = int(jpopupmenu_standardstyle_fontheight(1, 0));
    const int chosen = showMenu(menu, calculateScreenRect(cellScreenRect(), current, x0, fontHeight, 0));
    // The look goes before the menu.
    menu.setLookAndFeel(nullptr);
    if (!self || !getOwner() || chosen <= 0)
        return;
    if (!unit && chosen == other) {
        returnKeyPressed();
        return;
    }
    if (nvalues < 1 || chosen > int(items.size()))
        return;
    // In a unit cell this swaps the unit and keeps the number: picking sec for 120 ms writes 120
    // sec.
    values[nvalues - 1] = items[size_t(chosen - 1)];
    beginChange();
    if (auto *owner = getOwner())
        owner->setSectionCellValues(s, r, c, nvalues, values);
    if (!self)
        return;
    endChange();
    // Reads back what the table stored. The repaint is needed as well because paint draws the unit
    // outside the label, whose text may not have changed.
    setState();
    repaint();
}

void LabelCustomComponent::buttonClicked(juce::Button *)
{
    if (flags_ & kTextChoose) {
        chooseFile(true);
    } else if (flags_ & kTextSetClear) {
        if (label_->getText().isNotEmpty()) {
            // An empty label is committed like any other edit, so clearing goes through the same
            // checks.
            label_->setText({}, juce::dontSendNotification);
            labelTextChanged(label_);
            if (button_)
                button_->setButtonText(String_tr("set"));
        } else {
            chooseFile(false);
        }
    } else if ((flags_ & kTextEditWindow) && !(flags_ & kTextView)) {
        runEditorWindow();
    }
}

// Lets the user pick a file, or a folder if allowed, and commits its name or path as the label's
// text. Cancelling leaves the cell as it was.
void LabelCustomComponent::chooseFile(bool folderAllowed)
{
    DataViewComponent *o = getOwner();
    if (!o)
        return;
    long count = 0;
    filetype *types = nullptr;
    char allocated = 0;
    o->getSectionCellFileTypes(getSection(), getRow(), getColumnId(), &count, &types, &allocated);
    // At most 64 types are copied, so the table's array can be freed before the dialog opens and
    // no later return has to deal with it.
    std::vector<filetype> typelist;
    if (types && count > 0)
        typelist.assign(types, types + std::min(count, 64L));
    if (allocated && types)
        sysmem_freeptr(types);

    juce::Component::SafePointer<LabelCustomComponent> self(this);
    juce::String text;
    char name[KIV_PATH_BUFSIZE];
    name[0] = 0;
    pathid path = 0;
    if (folderAllowed && typelist.size() == 1 && typelist[0] == kFolderType) {
        if (getfolder(&path) != 0 || !self)
            return;
        char full[KIV_PATH_BUFSIZE];
        full[0] = 0;
        if (path_topathname(path, "", full) != 0)
            return;
        text = juce::String::fromUTF8(full);
    } else {
        filetype type = 0;
        if (open_dialog(name, &path, &type, typelist.empty() ? nullptr : typelist.data(),
                        short(typelist.size())) != 0 ||
            !self)
            return;
        // The search gets its own copy, so name stays as the dialog returned it for the full path
        // built below.
        char bare[KIV_PATH_BUFSIZE];
        std::strncpy(bare, name, sizeof(bare) - 1);
        bare[sizeof(bare) - 1] = 0;
        pathid found = 0;
        filetype foundType = 0;
        // Zero means the bare name can be found by searching, and then the name alone is stored.
        // Otherwise the full path is needed to reach the file again.
        if (locatefile_extended(bare, &found, &foundType, nullptr, 0) != 0) {
            char full[KIV_PATH_BUFSIZE];
            full[0] = 0;
            if (path_topathname(path, name, full) != 0)
                return;
            text = juce::String::fromUTF8(full);
        } else {
            text = juce::String::fromUTF8(name);
        }
    }
    if (!self || !getOwner())
        return;
    label_->setText(text, juce::dontSendNotification);
    labelTextChanged(label_);
    // The commit may have deleted the cell or put the old value back, so self is checked and the
    // label's text is read again.
    if (self && button_ && (flags_ & kTextSetClear))
        button_->setButtonText(String_tr(label_->getText().isEmpty() ? "set" : "clear"));
}

void LabelCustomComponent::runEditorWindow()
{
    DataViewComponent *o = getOwner();
    if (!o)
        return;
    const juce::String prompt = o->getSectionCellDescription(getSection(), getRow(), getColumnId());
    juce::Component::SafePointer<LabelCustomComponent> self(this);
    // The table is watched apart from the cell: the cell can go while the table stays, and the
    // table's modal state must still be ended.
    juce::Component::SafePointer<DataViewComponent> owner(o);
    t_jdataview *dv = o->dataView();
    auto window = std::make_unique<kiv::window::ModalEditorWindow>(o, label_->getText(), prompt, false);
    jdataview_entermodalstate(dv, 1);
    const int result = cell_services().runModal(*window);
    // The data view may be gone with its table.
    if (owner)
        jdataview_entermodalstate(dv, 0);
    juce::String text;
    window->getEditorText(text);
    // The window closes before the result is judged, so it goes on each path. Its text has to be
    // taken out first.
    window.reset();
    if (result == 0 || !self || !owner)
        return;
    label_->setText(text, juce::dontSendNotification);
    labelTextChanged(label_);
}
