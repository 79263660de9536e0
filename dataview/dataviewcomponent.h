// What a data view sees of a component that shows it in one patcher view:
// the base of the data-view table component. The data view tells it every
// change by notification and asks it for what lives in the view (selection,
// header order, scroll bars). Main thread.
#pragma once

#include <vector>

#include "dataview/jdataview.h"

namespace juce {
class Component;
}

class DataViewComponentBase {
public:
    DataViewComponentBase(t_jdataview *dv, object *patcherview) : dv_(dv), view_(patcherview) {}
    virtual ~DataViewComponentBase() = default;
    DataViewComponentBase(const DataViewComponentBase &) = delete;
    DataViewComponentBase &operator=(const DataViewComponentBase &) = delete;

    // The data view shown, or null once it was freed under the component
    // (the component is then inert).
    t_jdataview *dataView() const { return dv_; }
    object *patcherView() const { return view_; }

    // Applies the notification (applyNotification), then forwards it from
    // the data view to the objects attached to it. A symbol the data view
    // never sends is posted and forwarded all the same. Nothing once
    // detached.
    void handleNotification(symbol *s, void *data);

    // Called by the data view when it is freed with this component still
    // attached.
    void detach() { dv_ = nullptr; }

    // What the patcher view holds for the box ("setcontainedcomponent");
    // may be null where no window exists.
    virtual juce::Component *component() { return nullptr; }

    // The view shows the component / is about to hide it / covers it.
    virtual void patchervis(object *) {}
    virtual void patcherinvis() {}
    virtual void obscuring() {}
    // The component is now placed in its box (or moved to another parent):
    // it takes the size the data view's container rules give it.
    virtual void containerSizeStep() {}

    // Selection, in this view.
    virtual std::vector<void *> selectedRows() const { return {}; }
    virtual void selectAll() {}
    virtual void selectNone() {}
    // Selects the cell's row alone, as "selectcell" does, without a
    // notification.
    virtual void selectCell(const t_celldesc &) {}

    // The header: column ids in the user's order, hidden ones included; the
    // sort column's id (0 for none).
    virtual std::vector<long> headerColumnIds() const { return {}; }
    // The width the user gave the column in the header (0 while hidden);
    // -1 when the header has no such column.
    virtual long headerColumnWidth(long) const { return -1; }
    virtual long sortColumnId() const { return 0; }

    // Scroll bars: false when the component has no such bar.
    virtual bool scrollValues(bool vertical, double &min, double &max, double &start,
                              double &size) const
    {
        (void)vertical, (void)min, (void)max, (void)start, (void)size;
        return false;
    }
    virtual void setScrollValues(bool vertical, double start, double size)
    {
        (void)vertical, (void)start, (void)size;
    }
    virtual void setScrollBarsShown(bool vertical, bool horizontal) { (void)vertical, (void)horizontal; }
    virtual void forceCellVisible(const t_celldesc &) {}
    virtual void scrollToSection(t_jdv_section *) {}

    // The open cell text editor.
    virtual bool cellTextSelected(bool justFocused) const
    {
        (void)justFocused;
        return false;
    }
    virtual void cellCut() {}
    virtual void cellCopy() {}
    virtual void cellPaste() {}

protected:
    // The component's own handling of a notification ("numrowschanged",
    // "rowchanged" and the others jdataview sends). Answers false for a
    // symbol it does not know.
    virtual bool applyNotification(symbol *s, void *data) = 0;

private:
    t_jdataview *dv_;
    object *view_;
};

// Makes the component of a patcher view. The table component installs
// its maker at start-up; without one, jdataview_patchervis shows nothing.
using DataViewComponentMaker = DataViewComponentBase *(*)(t_jdataview *dv, object *patcherview,
                                                          object *box);
void jdataview_setcomponentmaker(DataViewComponentMaker maker);
DataViewComponentMaker jdataview_getcomponentmaker();

// The component that shows the data view in the patcher view (the first
// for a null view), or null.
DataViewComponentBase *jdataview_componentforview(t_jdataview *dv, object *patcherview);

// Whether the data view sends this notification (the table of known
// symbols that components test).
bool jdataview_isnotification(symbol *s);
