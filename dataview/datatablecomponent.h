// What every editable cell of a data view shares. Cells keep no value of
// their own so a client's data is never shown stale: each read and write
// goes through the table to the client.
//
// A cell that sent "begin change" always sends the matching "end change":
// when it is destroyed mid-gesture (a refresh, a script, a rebuild) and
// when its data view is being freed, so a client's transaction never stays
// open. Modal calls (menus, dialogs, the modal editor) are guarded by safe
// pointers: after one, nothing is written through a cell or a table that
// went meanwhile. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "dataview/dataviewcell.h"
#include "kiv.h"

class DataViewComponent;

namespace kiv::dataview {

// What cells ask of the desktop, replaceable so that tests can drive the
// modal parts without a display and read time from a clock they move.
struct CellServices {
    // Shows the menu modally over the screen area; the chosen id, 0 when
    // dismissed.
    std::function<int(juce::PopupMenu &, juce::Rectangle<int>)> showMenu;
    // Milliseconds on the clock every cell delay reads (the scheduler's time
    // by default, the clock the data view's edit delay runs on).
    std::function<double()> now;
    // Runs a modal window's loop; its result (0 when cancelled).
    std::function<int(juce::Component &)> runModal;
    // Tells the user an input was refused.
    std::function<void()> beep;
};

// The services in force; reset_cell_services puts back the defaults.
CellServices &cell_services();
void reset_cell_services();

// Any cell created with it is disabled.
constexpr long kCellDisabled = 0x1000;

} // namespace kiv::dataview

class DataTableComponent;

// Hears the mouse over every part of a cell, so that a cell counts as
// hovered while the pointer is over any of its children.
class DataTableMouseListener : public juce::MouseListener {
public:
    explicit DataTableMouseListener(DataTableComponent &cell) : cell_(cell) {}
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;

private:
    DataTableComponent &cell_;
};

class DataTableComponent : public DataViewCell {
public:
    DataTableComponent(DataViewComponent *owner, long flags, symbol *options);
    ~DataTableComponent() override;

    virtual void initialize() {}
    virtual void notifyClicked();
    virtual void notifyDrag() {}
    virtual void notifyContextualClicked();
    long returnKeyPressed() override { return 0; }
    virtual bool shouldNotPaint() { return false; }

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override {}
    void closeOpenChange() override;

    DataViewComponent *getOwner() const { return owner_.getComponent(); }
    long getFlags() const { return flags_; }
    symbol *getOptions() const { return options_; }

    // Begin and end of one change of this cell's value, told to the table
    // in pairs: a begin while one is open and an end without one are not
    // sent. The open change ends with the cell.
    void beginChange();
    void endChange();
    bool changeOpen() const { return changeOpen_; }

    // Moves a menu's screen rectangle so that its current item lies over
    // the cell (nothing when current is -1).
    static juce::Rectangle<int> calculateScreenRect(juce::Rectangle<int> r, int current, int x,
                                                    int fontHeight, int shift);
    // The two small triangles of a stepped value at x.
    void drawArrows(juce::Graphics &g, float x);

    void labelWentAway();
    bool labelJustWentAway() const;

    // The cell's rectangle on the screen.
    juce::Rectangle<int> cellScreenRect() const { return getScreenBounds(); }

    // Shows a menu through the cell services, with the owner's
    // menu-showing flag set while it is up. 0 when dismissed.
    int showMenu(juce::PopupMenu &menu, juce::Rectangle<int> at);

protected:
    juce::Component::SafePointer<DataViewComponent> owner_;
    long flags_;
    symbol *options_;
    std::unique_ptr<DataTableMouseListener> mouseListener_;
    double labelGoneTime_;
    bool changeOpen_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DataTableComponent)
};
