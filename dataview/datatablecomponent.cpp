// The cell base: hovering, clicks, paired change notices, menu placement
// and the services the cells' modal parts go through.
#include "dataview/datatablecomponent.h"

#include "dataview/dataviewtable.h"
#include "kernel/scheduler.h"

namespace kiv::dataview {

namespace {

// A press released within this time of an editor closing ended the edit:
// it must not open the cell's menu again.
constexpr double kLabelGoneMs = 50.0;

// Where modal loops are not compiled in, menus and modal windows answer 0 at once, the value of a
// dismissed one, so callers need no separate path.
CellServices defaults()
{
    CellServices s;
    s.showMenu = [](juce::PopupMenu &menu, juce::Rectangle<int> at) {
#if JUCE_MODAL_LOOPS_PERMITTED
        return menu.showMenu(juce::PopupMenu::Options().withTargetScreenArea(at));
#else
        (void)menu, (void)at;
        return 0;
#endif
    };
    s.now = [] {
        double t = 0;
        scheduler_gettime(scheduler_getglobal(nullptr), &t);
        return t;
    };
    s.runModal = [](juce::Component &c) {
#if JUCE_MODAL_LOOPS_PERMITTED
        return c.runModalLoop();
#else
        (void)c;
        return 0;
#endif
    };
    s.beep = [] { juce::LookAndFeel::getDefaultLookAndFeel().playAlertSound(); };
    return s;
}

} // namespace

CellServices &cell_services()
{
    // Handed out by reference: a service replaced through it stays in force until
    // reset_cell_services() assigns the defaults again.
    static CellServices s = defaults();
    return s;
}

void reset_cell_services()
{
    cell_services() = defaults();
}

} // namespace kiv::dataview

using kiv::dataview::cell_services;

void DataTableMouseListener::mouseEnter(const juce::MouseEvent &e)
{
    // The listener also hears events of the cell itself, which the cell's own mouseEnter handles;
    // passing them on would report the same hover twice.
    if (e.eventComponent != &cell_)
        cell_.mouseEnter(e.getEventRelativeTo(&cell_));
}

void DataTableMouseListener::mouseExit(const juce::MouseEvent &e)
{
    if (e.eventComponent != &cell_)
        cell_.mouseExit(e.getEventRelativeTo(&cell_));
}

DataTableComponent::DataTableComponent(DataViewComponent *owner, long flags, symbol *options)
    : owner_(owner), flags_(flags), options_(options ? options : gensym("")),
      mouseListener_(std::make_unique<DataTableMouseListener>(*this)),
      labelGoneTime_(cell_services().now())
{
    addMouseListener(mouseListener_.get(), true);
}

DataTableComponent::~DataTableComponent()
{
    // A gesture cut short by a refresh still closes the client's change.
    closeOpenChange();
    removeMouseListener(mouseListener_.get());
    // Children that are members of a derived class have already left the cell by now, so what is
    // deleted here are those made with new.
    deleteAllChildren();
}

void DataTableComponent::notifyClicked()
{
    if (auto *o = getOwner())
        o->notifySectionCellClicked(getSection(), getRow(), getColumnId());
}

void DataTableComponent::notifyContextualClicked()
{
    if (auto *o = getOwner())
        o->notifySectionCellContextualClicked(getSection(), getRow(), getColumnId());
}

void DataTableComponent::mouseEnter(const juce::MouseEvent &e)
{
    if (auto *o = getOwner())
        o->mouseEnteredSectionCell(getSection(), getRow(), getColumnId(), e);
}

void DataTableComponent::mouseExit(const juce::MouseEvent &e)
{
    if (auto *o = getOwner())
        o->mouseExitedSectionCell(getSection(), getRow(), getColumnId(), e);
}

void DataTableComponent::paint(juce::Graphics &g)
{
    if (auto *o = getOwner(); o && o->shouldDrawBottomLine(getSection(), getRow(), getColumnId()))
        g.fillRect(0, getHeight() - 1, getWidth(), 1);
}

void DataTableComponent::beginChange()
{
    if (changeOpen_)
        return;
    if (auto *o = getOwner()) {
        // Set before the client hears of it, so a begin that comes back from inside the
        // notification is not sent twice. Without an owner nothing is marked open.
        changeOpen_ = true;
        o->notifyBeginChange(getSection(), getRow(), getColumnId());
    }
}

void DataTableComponent::endChange()
{
    if (!changeOpen_)
        return;
    // Cleared first: should the client's answer delete this cell, the destructor finds no open
    // change and sends no second end.
    changeOpen_ = false;
    if (auto *o = getOwner())
        o->notifyEndChange(getSection(), getRow(), getColumnId());
}

void DataTableComponent::closeOpenChange()
{
    if (!changeOpen_)
        return;
    changeOpen_ = false;
    if (auto *o = getOwner())
        o->endChangeEvenWhileFreeing(getSection(), getRow(), getColumnId(), getRowRef());
}

juce::Rectangle<int> DataTableComponent::calculateScreenRect(juce::Rectangle<int> r, int current,
                                                             int x, int fontHeight, int shift)
{
    if (current == -1)
        return r;
    int itemHeight = 0, itemWidth = 0;
    juce::LookAndFeel::getDefaultLookAndFeel().getIdealPopupMenuItemSize(
        "Foo", false, int(1.6 * fontHeight), itemWidth, itemHeight);
    // With items 20 high, a font height of 12, shift 1 and current 2, the rectangle moves up by 40
    // + int(6 + 2) = 48 pixels.
    r.translate(x, -(current * itemHeight + int(fontHeight * 0.5 * shift + 2)));
    return r.withHeight(1);
}

void DataTableComponent::drawArrows(juce::Graphics &g, float x)
{
    const float h = float(getHeight());
    const float m = h / 2;
    g.setColour(juce::Colours::white.withAlpha(isEnabled() ? 1.0f : 0.5f));
    juce::Path p;
    // All measures follow the cell's height: at 20 the triangles are 5.2 wide, with bases at 8 and
    // 12 and tips at 4 and 16.
    p.addTriangle(x, m - 0.1f * h, x + 0.26f * h, m - 0.1f * h, x + 0.13f * h, m - 0.3f * h);
    p.addTriangle(x, m + 0.1f * h, x + 0.26f * h, m + 0.1f * h, x + 0.13f * h, m + 0.3f * h);
    g.fillPath(p);
}

void DataTableComponent::labelWentAway()
{
    labelGoneTime_ = cell_services().now();
}

bool DataTableComponent::labelJustWentAway() const
{
    // A label gone at 1000 still counts at 1049 and no longer at 1050. The constructor stamps the
    // time too, so a new cell answers true for its first 50 ms.
    return cell_services().now() - labelGoneTime_ < kiv::dataview::kLabelGoneMs;
}

int DataTableComponent::showMenu(juce::PopupMenu &menu, juce::Rectangle<int> at)
{
    // A local pointer, because the cell may be deleted while the menu is up: after the call
    // neither owner_ nor any other member may be read.
    juce::Component::SafePointer<DataViewComponent> owner = owner_;
    if (owner)
        owner->setMenuShowing(true);
    const int chosen = cell_services().showMenu(menu, at);
    if (owner)
        owner->setMenuShowing(false);
    return chosen;
}
