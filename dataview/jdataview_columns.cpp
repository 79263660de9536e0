// The columns of a data view: adding, removing, finding, numbering, and
// saving and restoring their widths.
#include <algorithm>

#include "data/dictionary.h"
#include "dataview/jdataview_internal.h"

using kiv_dataview::model;

extern "C" {

// Keeps three tables in step: columns holds the order, byname and byid serve the lookups, and the
// other functions here rely on a column being in all three or in none. A name already in use
// returns the existing column unchanged, whatever before and visible say. The new column goes in
// front of the one named before, or at the end when before is null or matches no column.
// Components are told last, so they can already find the column by name or id.
t_jcolumn *jdataview_addcolumn(t_jdataview *dv, symbol *name, symbol *before, short visible)
{
    JDATAVIEW_MAIN_THREAD();
    if (!dv || !name)
        return nullptr;
    auto &m = model(dv);
    if (auto it = m.byname.find(name); it != m.byname.end()) {
        // Replacing it would free a column the client and the components
        // still use.
        object_error(&dv->ob, "column \"%s\" already exists", name->name);
        return it->second;
    }
    t_jcolumn *c = kiv_dataview::jcolumn_new(dv, name, before);
    if (!c)
        return nullptr;
    c->hidden = visible ? 0 : 1;
    auto at = m.columns.end();
    if (before) {
        at = std::find_if(m.columns.begin(), m.columns.end(),
                          [before](t_jcolumn *each) { return each->name == before; });
    }
    m.columns.insert(at, c);
    m.byname[name] = c;
    m.byid[c->id] = c;
    kiv_dataview::notify_all(dv, gensym(visible ? "columnadded" : "columnadded_hidden"), c);
    return c;
}

// Shares the duplicate check and the ordering of jdataview_addcolumn; visible 0 sets the hidden
// flag and picks the other notification.
t_jcolumn *jdataview_addcolumn_hidden(t_jdataview *dv, symbol *name, symbol *before)
{
    return jdataview_addcolumn(dv, name, before, 0);
}

// Takes the column out of the view without freeing it: ownership passes to the caller. A column
// that is not in this view's list is ignored, so a second call for the same column does nothing.
void jdataview_deletecolumn(t_jdataview *dv, t_jcolumn *column)
{
    JDATAVIEW_MAIN_THREAD();
    if (!dv || !column)
        return;
    auto &m = model(dv);
    auto it = std::find(m.columns.begin(), m.columns.end(), column);
    if (it == m.columns.end())
        return;
    // Sent while the column is still in the tables, so a component can still resolve its id or
    // name.
    kiv_dataview::notify_all(dv, gensym("columndeleted"), column);
    // Searched again instead of reusing it: components run code during the notification, and a
    // change to the vector would leave the earlier iterator invalid.
    m.columns.erase(std::find(m.columns.begin(), m.columns.end(), column));
    m.byname.erase(column->name);
    m.byid.erase(column->id);
    // The model also points at columns outside its tables. Left set, these would refer to a column
    // the caller may free.
    for (t_jcolumn **ref : {&m.searchcolumn, &m.returnkeycolumn, &m.pendingsort}) {
        if (*ref == column)
            *ref = nullptr;
    }
    // The caller's from now on: its setters no longer reach the view.
    column->dataview = nullptr;
}

// Symbols are compared by address, so name has to come from gensym, like the names the columns
// were added with.
t_jcolumn *jdataview_getnamedcolumn(t_jdataview *dv, symbol *name)
{
    if (!dv || !name)
        return nullptr;
    auto &m = model(dv);
    auto it = m.byname.find(name);
    return it == m.byname.end() ? nullptr : it->second;
}

t_jcolumn *jdataview_id2column(t_jdataview *dv, long id)
{
    if (!dv)
        return nullptr;
    auto &m = model(dv);
    auto it = m.byid.find(id);
    return it == m.byid.end() ? nullptr : it->second;
}

symbol *jdataview_id2colname(t_jdataview *dv, long id)
{
    t_jcolumn *c = jdataview_id2column(dv, id);
    return c ? c->name : nullptr;
}

// Returns -1 for an unknown name, which redraw requests use to tell that a column cannot be
// resolved.
long jdataview_colname2id(t_jdataview *dv, symbol *name)
{
    t_jcolumn *c = jdataview_getnamedcolumn(dv, name);
    return c ? c->id : -1;
}

// The position in the model's own order, which need not match what jdataview_getnthcolumn counts.
// With columns a, b, c and a header showing c, a, b, the index of c is 2 here, while it is the
// header's column 0.
long jdataview_colname2index(t_jdataview *dv, symbol *name)
{
    if (!dv || !name)
        return -1;
    const auto &cols = model(dv).columns;
    for (size_t i = 0; i < cols.size(); i++) {
        if (cols[i]->name == name)
            return long(i);
    }
    return -1;
}

long jdataview_getnumcolumns(t_jdataview *dv)
{
    return dv ? long(model(dv).columns.size()) : 0;
}

t_jcolumn *jdataview_getnthcolumn(t_jdataview *dv, long index)
{
    if (!dv || index < 0)
        return nullptr;
    // The header of the first component decides the order. The model's order serves when there is
    // no component, the index lies past the header's ids, or the id there has no column.
    if (DataViewComponentBase *c = kiv_dataview::component_for(dv, nullptr)) {
        const std::vector<long> ids = c->headerColumnIds();
        if (size_t(index) < ids.size()) {
            if (t_jcolumn *col = jdataview_id2column(dv, ids[size_t(index)]))
                return col;
        }
    }
    const auto &cols = model(dv).columns;
    return size_t(index) < cols.size() ? cols[size_t(index)] : nullptr;
}

// Hands the caller a new dictionary, even an empty one when there is no view or no component.
// Whatever *d held before is overwritten without being released.
void jdataview_savecolumnwidths(t_jdataview *dv, _dictionary **d)
{
    if (!d)
        return;
    *d = dictionary_new();
    if (!dv || !*d)
        return;
    DataViewComponentBase *c = kiv_dataview::component_for(dv, nullptr);
    if (!c)
        return;
    // The header's widths: what the user dragged there has not reached the
    // columns.
    for (long id : c->headerColumnIds()) {
        if (t_jcolumn *col = jdataview_id2column(dv, id)) {
            const long shown = c->headerColumnWidth(id);
            // A negative header width means it has none to give, so the column's own state
            // decides. A column of width 80 is then saved as 80 when visible and as 0 when hidden.
            dictionary_appendlong(*d, col->name, shown >= 0 ? shown : col->hidden ? 0 : col->width);
        }
    }
}

// The counterpart of jdataview_savecolumnwidths. Names that match no column of this view, and
// entries that are not readable as a number, are passed over, so a dictionary from a different set
// of columns restores what it can.
void jdataview_restorecolumnwidths(t_jdataview *dv, _dictionary *d)
{
    if (!dv || !d)
        return;
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &count, &keys) != 0 || !keys)
        return;
    for (long i = 0; i < count; i++) {
        t_jcolumn *col = jdataview_getnamedcolumn(dv, keys[i]);
        atom_long width = 0;
        if (!col || dictionary_getlong(d, keys[i], &width) != 0)
            continue;
        // Zero stands for hidden, as it was saved. The column's width is not set to 0, so it keeps
        // a usable width for when it is shown again.
        if (width == 0) {
            jcolumn_setvisible(col, 0);
        } else {
            jcolumn_setvisible(col, 1);
            jcolumn_setwidth(col, long(width));
        }
    }
    dictionary_freekeys(d, count, keys);
}

} // extern "C"
