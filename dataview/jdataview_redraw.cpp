// Redraw requests: one cell, row or column, or every cell. They may come
// from any thread; the components hear them on the main thread.
#include <algorithm>

#include "dataview/jdataview_internal.h"
#include "kernel/method_cast.h"

using kiv_dataview::model;
using kiv_dataview::PendingRedraw;
using kiv_dataview::RedrawKind;

namespace {

// Goes through the view's redraw queue element instead of notifying the components from here.
void all_cells(t_jdataview *dv)
{
    qelem_set(model(dv).redrawq);
}

// Delivers the requests kept since the last delivery, each once.
void deliver(t_jdataview *dv, symbol *, short, atom *)
{
    // The model can be gone by the time a deferred delivery runs.
    if (!dv->m)
        return;
    std::vector<PendingRedraw> due;
    {
        std::lock_guard<std::mutex> hold(model(dv).pendingLock);
        // The list is taken over under the lock and worked through outside it, so other threads
        // can add requests meanwhile and a component that asks for a redraw does not meet a held
        // lock. Clearing the flag in the same step makes later requests queue a delivery of their
        // own.
        due.swap(model(dv).pending);
        model(dv).deliveryQueued = false;
    }
    for (const PendingRedraw &r : due) {
        // Tested again for each request, because the components run code in between and the model
        // may go away.
        if (!dv->m)
            return;
        kiv_dataview::redraw_now(dv, r, true);
    }
}

// Keeps a request made off the main thread; the first of a pass queues the
// delivery.
void keep(t_jdataview *dv, const PendingRedraw &r)
{
    bool queue = false;
    {
        std::lock_guard<std::mutex> hold(model(dv).pendingLock);
        auto &pending = model(dv).pending;
        // Repeated requests for the same cell, row or column collapse into one: three for one cell
        // before a delivery give one notification.
        if (std::find(pending.begin(), pending.end(), r) == pending.end())
            pending.push_back(r);
        if (!model(dv).deliveryQueued) {
            model(dv).deliveryQueued = true;
            queue = true;
        }
    }
    // Called after the lock is released. If the delivery cannot be queued, the flag is taken back;
    // otherwise later requests would wait for a delivery that does not come. The kept requests
    // stay in the list for the next one.
    if (queue && !defer_low(dv, kiv::as_method(deliver), nullptr, 0, nullptr)) {
        std::lock_guard<std::mutex> hold(model(dv).pendingLock);
        model(dv).deliveryQueued = false;
    }
}

bool named(symbol *colname)
{
    return colname && colname != gensym("");
}

// On the main thread the redraw is resolved at once. Elsewhere the name and row pointer are merely
// stored, since the sections and columns are read on the main thread.
void request(t_jdataview *dv, const PendingRedraw &r)
{
    if (!dv || !dv->m)
        return;
    if (systhread_ismainthread())
        kiv_dataview::redraw_now(dv, r, false);
    else
        keep(dv, r);
}

} // namespace

namespace kiv_dataview {

// Turns the name and row into a column id and row index, then sends the narrowest notification
// that fits. The view must have at least one section, as the first one is the starting value.
void redraw_now(t_jdataview *dv, const PendingRedraw &r, bool deferred)
{
    t_celldesc cell{-1, -1, model(dv).sections.front()};
    symbol *notification = nullptr;
    switch (r.kind) {
    case RedrawKind::cell:
        if (!named(r.column) || !r.row) {
            all_cells(dv);
            return;
        }
        cell.row = row_index(dv, r.row, &cell.section);
        // A row in a closed section is not on show, so its cell needs no redraw.
        if (cell.row >= 0 && !cell.section->open)
            return;
        cell.column = jdataview_colname2id(dv, r.column);
        notification = gensym("1cellchanged");
        break;
    case RedrawKind::row:
        if (!r.row) {
            all_cells(dv);
            return;
        }
        cell.row = row_index(dv, r.row, &cell.section);
        notification = gensym("rowchanged");
        break;
    case RedrawKind::column:
        if (!named(r.column)) {
            all_cells(dv);
            return;
        }
        cell.column = jdataview_colname2id(dv, r.column);
        notification = gensym("columnchanged");
        break;
    }
    if (deferred && r.kind != RedrawKind::column && cell.row < 0)
        return; // the row went away before the request was delivered
    // What could not be resolved is answered by redrawing everything. A cell with a known row but
    // an unknown column has column id -1 and so sends "cellschanged". A deferred request for a
    // deleted column also ends up here, while a vanished row has already returned above.
    const bool whole = (r.kind == RedrawKind::row && cell.row < 0) ||
                       (r.kind == RedrawKind::column && cell.column < 0) ||
                       (r.kind == RedrawKind::cell && (cell.row < 0 || cell.column < 0));
    if (whole)
        notify_all(dv, gensym("cellschanged"), nullptr);
    else
        notify_all(dv, notification, &cell);
}

} // namespace kiv_dataview

extern "C" {

void jdataview_redrawcell(t_jdataview *dv, symbol *colname, void *row)
{
    request(dv, {RedrawKind::cell, colname, row});
}

void jdataview_redrawrow(t_jdataview *dv, void *row)
{
    request(dv, {RedrawKind::row, nullptr, row});
}

void jdataview_redrawcolumn(t_jdataview *dv, symbol *colname)
{
    request(dv, {RedrawKind::column, colname, nullptr});
}

void jdataview_enablerow(t_jdataview *dv, void *row, long enable)
{
    JDATAVIEW_MAIN_THREAD();
    if (!dv)
        return;
    t_celldesc_enable e{};
    e.cell.row = kiv_dataview::row_index(dv, row, &e.cell.section);
    // No single column is meant: the change concerns the whole row.
    e.cell.column = -1;
    e.enable = enable;
    kiv_dataview::notify_all(dv, gensym("rowenabled"), &e);
    // Sent after the enabling, so the repaint finds the new state. Elsewhere this notification
    // carries a t_celldesc, so the cell has to be the first member of e for the one address to
    // serve both.
    kiv_dataview::notify_all(dv, gensym("rowchanged"), &e);
}

void jdataview_enablecell(t_jdataview *dv, symbol *colname, void *row, long enable)
{
    JDATAVIEW_MAIN_THREAD();
    if (!dv)
        return;
    const long id = jdataview_colname2id(dv, colname);
    // An unknown column is ignored here, whereas a redraw request for one repaints every cell.
    if (id < 0)
        return;
    t_celldesc_enable e{};
    e.cell.row = kiv_dataview::row_index(dv, row, &e.cell.section);
    e.cell.column = id;
    e.enable = enable;
    kiv_dataview::notify_all(dv, gensym("cellenabled"), &e);
    kiv_dataview::notify_all(dv, gensym("1cellchanged"), &e);
}

} // extern "C"

namespace {

// Kept as the column's name and the row: resolved when it opens.
void editcell_now(t_jdataview *dv, symbol *, short ac, atom *av)
{
    // The view may have lost its model during the delay.
    if (!dv->m || ac < 2)
        return;
    t_celldesc cell{};
    jdataview_celldesc(dv, atom_getsym(av), reinterpret_cast<void *>(atom_getlong(av + 1)),
                       &cell);
    kiv_dataview::notify_all(dv, gensym("editcell"), &cell);
}

// The pause before a cell's editor opens, so that the click that asked
// for it is over first.
constexpr int64_t kEditDelayMs = 300;

} // namespace

extern "C" void jdataview_editcell(t_jdataview *dv, symbol *colname, void *row)
{
    JDATAVIEW_MAIN_THREAD();
    if (!dv)
        return;
    atom av[2];
    // A null name is stored as the empty symbol, so the atom holds a symbol in either case.
    atom_setsym(av, colname ? colname : gensym(""));
    // The row travels as an integer and is turned back into a pointer in editcell_now, where it is
    // looked up.
    atom_setlong(av + 1, atom_long(reinterpret_cast<ptr_int>(row)));
    schedule_defer(dv, kiv::as_method(editcell_now), kEditDelayMs, nullptr, 2, av);
}
