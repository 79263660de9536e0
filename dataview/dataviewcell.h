// What the data-view table asks of a cell component (a check box, text,
// slider, colour or menu cell the client chose for a cell): where it
// stands, whether it is editing, and the keys it may take. The table owns
// its cell components and deletes them on refresh. Main thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class DataViewCell : public juce::Component {
public:
    ~DataViewCell() override = default;

    void setSectionRowAndColumn(void *section, int row, int columnId)
    {
        section_ = section;
        row_ = row;
        columnId_ = columnId;
        setState();
    }
    // Reads the cell's value from the table and shows it.
    virtual void setState() {}
    void *getSection() const { return section_; }
    int getRow() const { return row_; }
    int getColumnId() const { return columnId_; }

    // The client's row the component was made for: a component refreshed
    // for another row is replaced, not reused.
    void setRowRef(void *row) { rowRef_ = row; }
    void *getRowRef() const { return rowRef_; }

    virtual bool isEditing() const { return false; }
    // Opens the cell's editor (a text cell), or does what a click would.
    virtual void edit() {}
    // Return on the selected row: non-zero when the cell took it.
    virtual long returnKeyPressed() { return 0; }
    // The view is about to hide (a colour cell closes its pop-up).
    virtual void ownerClosing(bool) {}
    // The data view is being freed: a change this cell began ends now,
    // while the client can still hear it.
    virtual void closeOpenChange() {}

private:
    void *section_ = nullptr;
    int row_ = -1;
    int columnId_ = -1;
    void *rowRef_ = nullptr;
};
