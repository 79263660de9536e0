// The data view's life, its components, sections, rows, selection,
// settings and scrolling.
#include <cstring>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/interface.h"
#include "data/dictionary.h"
#include "dataview/dataviewtable.h"
#include "dataview/jdataview_internal.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_accessors.h"

using kiv_dataview::Model;
using kiv_dataview::model;

namespace {

// Keeps a data view's state in its Model and passes changes on to the components that show it.
// Setters write the model first and then, where the setting has one, send a named notification
// through notify_all to the components that jdataview_patchervis attached. Rows are opaque client
// pointers held in one index map per section; the first section, made in jdataview_new and kept by
// jdataview_clear, serves the calls that name no section. Selection, scroll positions and cell
// editing belong to the components, so those functions ask the one that component_for picks, where
// a null view means the first attached.
kivclass *s_class = nullptr;
// The factory jdataview_patchervis uses. jdataview_initclass fills it only while it is null, so a
// maker set beforehand stays in force.
DataViewComponentMaker s_maker = nullptr;

// The process-wide defaults, read from the colour table by the first data
// view. The table has no entry for the selected row in Kiv: white there
// (or for the text) would hide the selection and the text on white rows,
// so the built-in values are the console's.
struct Defaults {
    _jrgba row1{1.0, 1.0, 1.0, 1.0};
    _jrgba row2{0.95, 0.95, 0.95, 1.0};
    _jrgba text{0.0, 0.0, 0.0, 1.0};
    _jrgba select{0.72, 0.82, 0.96, 1.0};
};

const Defaults &defaults()
{
    // Runs once per process, so later changes to the colour table don't reach views made
    // afterwards. A colour that the lookup doesn't write keeps its built-in value.
    static const Defaults d = [] {
        Defaults r;
        jcolor_getcolor(gensym("inspector_background"), &r.row1, nullptr);
        jcolor_getcolor(gensym("refbar_stripe2"), &r.row2, nullptr);
        jcolor_getcolor(gensym("kivwindow_posttext"), &r.text, nullptr);
        jcolor_getcolor(gensym("inspector_selectedrow"), &r.select, nullptr);
        return r;
    }();
    return d;
}

// The names jdataview_isnotification accepts. A message that a component doesn't apply and that is
// missing here is posted as unknown, so a new notification needs an entry.
const char *const kNotifications[] = {
    "update", "insetchanged", "numrowschanged", "columnadded", "columnadded_hidden",
    "columndeleted", "columnnamechanged", "rowheightchanged", "columnwidthchanged",
    "columnminmaxchanged", "hideablechanged", "visibilitychanged", "sortablechanged",
    "draggablechanged", "fontnamechanged", "fontsizechanged", "canselectchanged", "showrow",
    "selectcell", "1cellchanged", "columnchanged", "rowchanged", "cellschanged",
    "rowcolorchanged", "sortcolumn", "resort", "rowenabled", "cellenabled", "editcell",
    "keyfocuschanged", "borderchanged", "wantfree", "showallcolumns", "usecharheight",
    "columnheaderheightchanged"};

t_jdv_section *section_new(const char *name, void *clientdata, t_jsurface *icon, char open,
                           char headervisible)
{
    // Made before the section itself, so a failure here leaves nothing to undo.
    t_indexmap *rows = indexmap_new();
    if (!rows)
        return nullptr;
    auto *s = new t_jdv_section;
    s->name = gensym(name ? name : "");
    // Reduced to 0 or 1 because jdataview_section_setopen compares this field with exactly those
    // values.
    s->open = open ? 1 : 0;
    s->headervisible = headervisible ? 1 : 0;
    s->rows = rows;
    s->clientdata = clientdata;
    s->icon = icon;
    return s;
}

// Releases the section and its row map. The client data and the icon are only referenced by the
// section and are not released here.
void section_free(t_jdv_section *s)
{
    indexmap_free(s->rows);
    delete s;
}

// Compares addresses only and doesn't read the section, so callers can test a pointer before using
// what it points to.
bool has_section(Model &m, t_jdv_section *s)
{
    for (t_jdv_section *each : m.sections) {
        if (each == s)
            return true;
    }
    return false;
}

// The callback of redrawq, which jdataview_new creates with the data view as its argument.
void qfn(t_jdataview *dv)
{
    kiv_dataview::notify_all(dv, gensym("cellschanged"), nullptr);
}

void showhidden(t_jdataview *dv)
{
    kiv_dataview::notify_all(dv, gensym("showallcolumns"), nullptr);
}

void notifycomponents(t_jdataview *dv, symbol *s, void *data)
{
    if (s)
        kiv_dataview::notify_all(dv, s, data);
}

// The row height is a double and is cut to a whole number here: 17.5 answers 17.
// jdataview_getheight gives the full value.
long getheight(t_jdataview *dv)
{
    return long(model(dv).rowheight);
}

// Runs when the view is freed. The order matters: components are told and detached first, then
// what the model owns is released, and the model goes last because the steps before it still use
// it.
void jdataview_freemethod(t_jdataview *dv)
{
    Model *m = dv->m;
    // There is no model yet when jdataview_new fails to make the first section and frees the
    // object.
    if (!m)
        return;
    // Set before any message or teardown, so code reached from here can see that the view is going
    // away.
    m->freeing = true;
    // Sent while the components are still attached and the model is whole; after the list is
    // cleared below nobody would receive it.
    if (m->changeinprogress)
        kiv_dataview::notify_all(dv, gensym("wantfree"), nullptr);
    if (!m->components.empty()) {
        object_bug(&dv->ob, "data view freed while %ld component(s) still show it",
                   long(m->components.size()));
        // A component can outlive the view, as its parent may hold it. Detaching lets it stop
        // using the view before the model disappears.
        for (DataViewComponentBase *c : m->components)
            c->detach();
        // Emptied before the owned components are deleted, since those can be in both lists and
        // notify_all must not find a deleted one.
        m->components.clear();
    }
    for (DataViewComponentBase *c : m->owned)
        delete c;
    m->owned.clear();
    // The view owns its columns; one taken out with jdataview_deletecolumn is the caller's and no
    // longer gets here.
    for (t_jcolumn *c : m->columns)
        object_free(c);
    // The queue element carries the view as its argument, so it has to go before the view does.
    if (m->redrawq)
        qelem_free(m->redrawq);
    for (t_jdv_section *s : m->sections)
        section_free(s);
    kiv_dataview::navcache_free(dv);
    delete m;
    // notify_all and component_for test this pointer and do nothing once it is null.
    dv->m = nullptr;
}

// Adds rows to a section: those that are null or already there are
// refused with an error; one "numrowschanged".
void add_rows(t_jdataview *dv, t_jdv_section *s, long count, void **rows)
{
    JDATAVIEW_MAIN_THREAD();
    Model &m = model(dv);
    // The section must belong to this view. A count of 0 passes, even with null rows, and still
    // sends the notification.
    if (!s || !has_section(m, s) || count < 0 || (count && !rows))
        return;
    long refused = 0;
    for (long i = 0; i < count; i++) {
        // A refused row doesn't stop the others: adding a, a and null to an empty section stores a
        // once and reports 2 refused.
        if (indexmap_append(s->rows, rows[i]) != 0)
            refused++;
    }
    if (refused)
        object_error(&dv->ob, "%ld row(s) not added: null or already in the section", refused);
    // Sent once after the loop, however many rows were given, and also when all were refused.
    kiv_dataview::notify_all(dv, gensym("numrowschanged"), nullptr);
}

// A null name means that the setting is stored silently; the setter macros below rely on that.
void set_and_notify(t_jdataview *dv, const char *notification)
{
    if (notification)
        kiv_dataview::notify_all(dv, gensym(notification), nullptr);
}

// Copies rows into a sysmem block that the caller must free. No rows gives null rather than an
// empty array, the same answer as a failed allocation.
void **rows_array(const std::vector<void *> &rows)
{
    if (rows.empty())
        return nullptr;
    // One extra zeroed slot ends the array with null: 3 rows take 4 pointers.
    // jdataview_gettextinrows finds the end by that null.
    auto **out = static_cast<void **>(sysmem_newptrclear(long((rows.size() + 1) * sizeof(void *))));
    if (!out)
        return nullptr;
    std::memcpy(out, rows.data(), rows.size() * sizeof(void *));
    return out;
}

} // namespace

// ------------------------------------------------------- shared internals

namespace kiv_dataview {

// Doesn't check anything: callers must have a non-null view whose model exists.
Model &model(t_jdataview *dv)
{
    return *dv->m;
}

_jrgba default_textcolor()
{
    return defaults().text;
}

// Delivers a message to the components in the order they were attached. A null view, or one
// without a model, is ignored, so some callers pass theirs on unchecked.
void notify_all(t_jdataview *dv, symbol *s, void *data)
{
    if (!dv || !dv->m)
        return;
    // A copy is walked because a handler may attach or remove components, which would invalidate
    // iterators into the real list. A component added during the walk isn't told.
    const std::vector<DataViewComponentBase *> walk = dv->m->components;
    for (DataViewComponentBase *c : walk) {
        if (!dv->m)
            return;
        const auto &now = dv->m->components;
        // Looked up in the current list before each call: with A, B and C attached, if A's handler
        // removes B, then B is skipped and C still gets the message.
        if (std::find(now.begin(), now.end(), c) != now.end())
            c->handleNotification(s, data);
    }
}

// A null view means the component attached longest. A view that has no component answers null and
// does not fall back to the first.
DataViewComponentBase *component_for(t_jdataview *dv, object *view)
{
    if (!dv || !dv->m || dv->m->components.empty())
        return nullptr;
    if (!view)
        return dv->m->components.front();
    for (DataViewComponentBase *c : dv->m->components) {
        if (c->patcherView() == view)
            return c;
    }
    return nullptr;
}

// Finds the section and the index within that section, not within the whole view. Sections are
// searched in order, so a row present in two of them is reported in the earlier.
long row_index(t_jdataview *dv, void *row, t_jdv_section **section)
{
    Model &m = model(dv);
    for (t_jdv_section *s : m.sections) {
        long index = -1;
        if (indexmap_indexfromdata(s->rows, row, &index) == 0) {
            if (section)
                *section = s;
            return index;
        }
    }
    // A row that isn't found answers -1 but still gives the first section, so callers must test
    // the index, not the section.
    if (section)
        *section = m.sections.front();
    return -1;
}

} // namespace kiv_dataview

// ------------------------------------------------------- the component base

void DataViewComponentBase::handleNotification(symbol *s, void *data)
{
    // The component applies the message first, then it is passed to whatever listens to the data
    // view object. Because each component does this, a view shown by two components notifies its
    // listeners twice per message, and a view with none doesn't notify them through this path.
    if (!dv_ || !s)
        return;
    // Posted only when the component didn't apply the message and the name isn't in kNotifications
    // either. It still goes on to the listeners.
    if (!applyNotification(s, data) && !jdataview_isnotification(s))
        object_post(&dv_->ob, "DataViewComponent::handleNotification: unknown notification [%s]",
                    s->name);
    // Tested again because applying the message may have detached this component.
    if (dv_)
        object_notify(&dv_->ob, s, data);
}

// Setting null brings back the standard maker, but not at once: jdataview_initclass fills it in at
// its next call, which jdataview_new makes.
void jdataview_setcomponentmaker(DataViewComponentMaker maker)
{
    s_maker = maker;
}

DataViewComponentMaker jdataview_getcomponentmaker()
{
    return s_maker;
}

DataViewComponentBase *jdataview_componentforview(t_jdataview *dv, object *patcherview)
{
    return kiv_dataview::component_for(dv, patcherview);
}

bool jdataview_isnotification(symbol *s)
{
    for (const char *name : kNotifications) {
        // Symbols are interned by gensym, so comparing pointers compares names.
        if (s == gensym(name))
            return true;
    }
    return false;
}

extern "C" {

void jdataview_initclass(void)
{
    // Columns and row maps have classes of their own, which must be registered before a view makes
    // either.
    kiv_dataview::jcolumn_initclass();
    indexmap_initclass();
    // Placed before the early return below, so a maker reset to null is replaced even when the
    // class already exists.
    if (!s_maker)
        s_maker = DataViewComponent::make;
    if (s_class)
        return;
    // The constructor answers null because views are made by jdataview_new; the free method is
    // what object_free runs for a view.
    kivclass *c = class_new("jdataview", kiv::as_method(+[]() -> void * { return nullptr; }),
                            kiv::as_method(jdataview_freemethod), sizeof(_jdataview), nullptr, 0);
    if (!c)
        return;
    class_obexoffset_set(c, offsetof(_jdataview, obex));
    class_addmethod(c, kiv::as_method(showhidden), "showhidden", A_CANT, 0);
    class_addmethod(c, kiv::as_method(notifycomponents), "notifycomponents", A_CANT, 0);
    class_addmethod(c, kiv::as_method(getheight), "getheight", A_CANT, 0);
    class_register(gensym("nobox"), c);
    s_class = c;
}

// Makes a view with one open section without a header, the default colours and no client. Answers
// null if the class, the object or the first section can't be made.
t_jdataview *jdataview_new(void)
{
    JDATAVIEW_MAIN_THREAD();
    jdataview_initclass();
    if (!s_class)
        return nullptr;
    auto *dv = reinterpret_cast<t_jdataview *>(object_alloc(s_class));
    if (!dv)
        return nullptr;
    // Made before the model, so that on failure the object can be freed with its model still null,
    // which jdataview_freemethod accepts.
    t_jdv_section *first = section_new("default", nullptr, nullptr, 1, 0);
    if (!first) {
        object_free(dv);
        return nullptr;
    }
    dv->m = new Model;
    Model &m = *dv->m;
    const Defaults &d = defaults();
    m.rowcolor1 = d.row1;
    m.rowcolor2 = d.row2;
    m.selectcolor = d.select;
    m.fontname = systemfontsym();
    // From here on there is a first section, which the row functions use without checking for an
    // empty list.
    m.sections.push_back(first);
    m.redrawq = qelem_new(dv, kiv::as_method(qfn));
    return dv;
}

// The client is referenced, not owned: freeing the view doesn't free it.
void jdataview_setclient(t_jdataview *dv, object *client)
{
    if (dv)
        model(dv).client = client;
}

object *jdataview_getclient(t_jdataview *dv)
{
    return dv ? model(dv).client : nullptr;
}

// Attaches a component for a patcher view. It is created, shown and brought up to date before it
// joins the components list, and settings or a sort that came earlier are then replayed to it.
void jdataview_patchervis(t_jdataview *dv, object *patcherview, object *box)
{
    JDATAVIEW_MAIN_THREAD();
    if (!dv || !s_maker)
        return;
    DataViewComponentBase *c = s_maker(dv, patcherview, box);
    if (!c)
        return;
    Model &m = model(dv);
    // Talks to the new component only; those attached earlier already have these settings.
    auto tell = [c](const char *s) { c->handleNotification(gensym(s), nullptr); };
    // jdataview_setusecharheightfont stores its flag without a notification, so a new component
    // learns of it here.
    if (m.usecharheightfont)
        tell("usecharheight");
    c->patchervis(patcherview);
    // The view is first asked whether it has the method, as not every view can hold a component in
    // a box.
    if (patcherview && c->component() && zgetfn(patcherview, gensym("setcontainedcomponent")))
        object_method(patcherview, gensym("setcontainedcomponent"), box, c->component());
    // A view without boxes to hold it (a headless stand-in) leaves the
    // component to the data view, which deletes it with the view.
    if (c->component() && !c->component()->getParentComponent())
        m.owned.push_back(c);
    else
        c->containerSizeStep();
    // The same messages the setters send, so the component picks up the model's present state
    // through its normal handling.
    for (const char *s : {"rowheightchanged", "fontnamechanged", "fontsizechanged",
                          "canselectchanged", "update", "keyfocuschanged", "borderchanged"})
        tell(s);
    // Joined only after the setup above; a notify_all during it doesn't reach this component.
    m.components.push_back(c);
    // Without an earlier jdataview_setscrollvisible the component keeps its own scroll bar
    // setting.
    if (m.scrollset)
        c->setScrollBarsShown(m.vscroll != 0, m.hscroll != 0);
    // A sort asked for while nothing was attached. It is cleared before being sent, so it is
    // replayed once, to the first component that appears.
    if (m.pendingsort) {
        t_jcolumn *col = m.pendingsort;
        m.pendingsort = nullptr;
        c->handleNotification(gensym("sortcolumn"), col);
    }
}

// Detaches the component of one patcher view. Unlike in component_for, a null view doesn't stand
// for the first component.
void jdataview_patcherinvis(t_jdataview *dv, object *patcherview)
{
    JDATAVIEW_MAIN_THREAD();
    if (!dv)
        return;
    Model &m = model(dv);
    for (auto it = m.components.begin(); it != m.components.end(); ++it) {
        if ((*it)->patcherView() == patcherview) {
            DataViewComponentBase *c = *it;
            // Removed from the list before patcherinvis runs, so messages sent meanwhile pass it
            // by. The iterator is dead after this, and the function returns without using it
            // again.
            m.components.erase(it);
            c->patcherinvis();
            // Only a component that found no parent in jdataview_patchervis is in this list and is
            // deleted here; others are left to the component that holds them.
            auto owned = std::find(m.owned.begin(), m.owned.end(), c);
            if (owned != m.owned.end()) {
                m.owned.erase(owned);
                delete c;
            }
            return;
        }
    }
}

void jdataview_obscuring(t_jdataview *dv, object *patcherview)
{
    if (!dv)
        return;
    for (DataViewComponentBase *c : model(dv).components) {
        if (c->patcherView() == patcherview) {
            // The function returns right after this call, so the loop doesn't continue over a list
            // that the call may have changed.
            c->obscuring();
            return;
        }
    }
}

void jdataview_setcontext(t_jdataview *dv, object *context)
{
    if (dv)
        model(dv).context = context;
}

object *jdataview_getcontext(t_jdataview *dv)
{
    return dv ? model(dv).context : nullptr;
}

// ------------------------------------------------------------ sections

t_jdv_section *jdataview_newsection(t_jdataview *dv, const char *name, void *clientdata,
                                    t_jsurface *icon, char open, char headervisible)
{
    // The new section goes to the end and no notification is sent. The view owns it and frees it
    // in jdataview_clear or when it is freed itself.
    JDATAVIEW_MAIN_THREAD();
    if (!dv)
        return nullptr;
    t_jdv_section *s = section_new(name, clientdata, icon, open, headervisible);
    if (s)
        model(dv).sections.push_back(s);
    return s;
}

long jdataview_numsections(t_jdataview *dv)
{
    return dv ? long(model(dv).sections.size()) : 0;
}

t_jdv_section *jdataview_getnthsection(t_jdataview *dv, long index)
{
    // A negative index is refused before the cast to size_t, which would turn it into a huge
    // number.
    if (!dv || index < 0 || size_t(index) >= model(dv).sections.size())
        return nullptr;
    return model(dv).sections[size_t(index)];
}

// The section getters from here on don't use the view; they read the section directly, so it must
// still exist. Null answers 0 or null.
long jdataview_section_isopen(t_jdataview *, t_jdv_section *section)
{
    return section ? section->open : 0;
}

long jdataview_section_headervisible(t_jdataview *, t_jdv_section *section)
{
    return section ? section->headervisible : 0;
}

symbol *jdataview_section_getname(t_jdataview *, t_jdv_section *section)
{
    return section ? section->name : nullptr;
}

t_jsurface *jdataview_section_geticon(t_jdataview *, t_jdv_section *section)
{
    return section ? section->icon : nullptr;
}

void *jdataview_section_getclientdata(t_jdataview *, t_jdv_section *section)
{
    return section ? section->clientdata : nullptr;
}

void jdataview_section_setopen(t_jdataview *dv, t_jdv_section *section, long open)
{
    JDATAVIEW_MAIN_THREAD();
    // The membership test comes before the section is read, so a section of another view is
    // ignored.
    if (!dv || !section || !has_section(model(dv), section))
        return;
    const char state = open ? 1 : 0;
    if (section->open == state)
        return;
    section->open = state;
    // The rows themselves are unchanged, but opening or closing a section alters how many are
    // shown.
    set_and_notify(dv, "numrowschanged");
}

// Gives one byte per section, 1 for open, in a block the caller frees. Closed sections are 0, so
// the length has to come from jdataview_numsections: open, closed, open gives 1, 0, 1 and a spare
// 0. A failed allocation leaves null in the caller's pointer.
void jdataview_getsectionopenness(t_jdataview *dv, char **state)
{
    if (!dv || !state)
        return;
    const auto &sections = model(dv).sections;
    *state = static_cast<char *>(sysmem_newptrclear(long(sections.size() + 1)));
    if (!*state)
        return;
    for (size_t i = 0; i < sections.size(); i++)
        (*state)[i] = sections[i]->open;
}

// Puts back what jdataview_getsectionopenness gave. The state must have a byte for each present
// section, in the same order; no length is passed to check it against.
void jdataview_setsectionopenness(t_jdataview *dv, char *state)
{
    if (!dv || !state)
        return;
    // A copy, because each section that changes sends its own notification, whose handlers may
    // alter the section list.
    const std::vector<t_jdv_section *> sections = model(dv).sections;
    for (size_t i = 0; i < sections.size(); i++)
        jdataview_section_setopen(dv, sections[i], state[i]);
}

void jdataview_setheadertextcolor(t_jdataview *dv, _jrgba *c)
{
    if (dv && c)
        model(dv).headertextcolor = *c;
}

void jdataview_getheadertextcolor(t_jdataview *dv, _jrgba *c)
{
    if (dv && c)
        *c = model(dv).headertextcolor;
}

void jdataview_getheaderbgcolor(t_jdataview *dv, _jrgba *c)
{
    if (dv && c)
        *c = model(dv).headerbgcolor;
}

long jdataview_getheadersolidcolor(t_jdataview *dv)
{
    return dv ? model(dv).headersolidcolor : 0;
}

// ---------------------------------------------------------------- rows

void jdataview_addrow(t_jdataview *dv, void *row)
{
    // The address of the parameter serves as an array of one row, so all four adding functions
    // share add_rows and its checks.
    if (dv)
        add_rows(dv, model(dv).sections.front(), 1, &row);
}

void jdataview_addrows(t_jdataview *dv, long count, void **rows)
{
    if (dv)
        add_rows(dv, model(dv).sections.front(), count, rows);
}

void jdataview_addrowtosection(t_jdataview *dv, t_jdv_section *section, void *row)
{
    if (dv)
        add_rows(dv, section, 1, &row);
}

void jdataview_addrowstosection(t_jdataview *dv, t_jdv_section *section, long count, void **rows)
{
    if (dv)
        add_rows(dv, section, count, rows);
}

// The counterpart of jdataview_addrow: it works on the first section only. The notification is
// sent whether or not the row was there.
void jdataview_deleterow(t_jdataview *dv, void *row)
{
    JDATAVIEW_MAIN_THREAD();
    if (!dv)
        return;
    indexmap_delete(model(dv).sections.front()->rows, row);
    set_and_notify(dv, "numrowschanged");
}

void jdataview_deleterows(t_jdataview *dv, long count, void **rows)
{
    JDATAVIEW_MAIN_THREAD();
    if (!dv)
        return;
    indexmap_delete_multi(model(dv).sections.front()->rows, count, rows);
    set_and_notify(dv, "numrowschanged");
}

// Removes all rows and every section but the first; columns and settings stay. Section pointers
// that a client kept for the others are dead afterwards.
void jdataview_clear(t_jdataview *dv)
{
    JDATAVIEW_MAIN_THREAD();
    if (!dv)
        return;
    Model &m = model(dv);
    while (m.sections.size() > 1) {
        section_free(m.sections.back());
        m.sections.pop_back();
    }
    // The first section is emptied instead of freed, because the row functions take
    // sections.front() for granted.
    indexmap_clear(m.sections.front()->rows);
    set_and_notify(dv, "numrowschanged");
}

// Counts the rows of closed sections too.
long jdataview_getnumrows(t_jdataview *dv)
{
    if (!dv)
        return 0;
    long n = 0;
    for (t_jdv_section *s : model(dv).sections)
        n += indexmap_getsize(s->rows);
    return n;
}

long jdataview_section_getnumrows(t_jdataview *dv, t_jdv_section *section)
{
    return dv && section ? indexmap_getsize(section->rows) : 0;
}

long jdataview_row2id(t_jdataview *dv, void *row, t_jdv_section **section)
{
    if (!dv) {
        // With no view the section becomes null, whereas a row missing from an existing view gives
        // the first section. Both answer -1.
        if (section)
            *section = nullptr;
        return -1;
    }
    return kiv_dataview::row_index(dv, row, section);
}

// The reverse of jdataview_row2id: the index counts within the given section.
void *jdataview_id2row(t_jdataview *, t_jdv_section *section, long index)
{
    return section ? indexmap_datafromindex(section->rows, index) : nullptr;
}

// Turns a column name and a row pointer into the section, index and column id that components work
// with. The row index is -1 when the row isn't in the view.
void jdataview_celldesc(t_jdataview *dv, symbol *colname, void *row, t_celldesc *desc)
{
    if (!dv || !desc)
        return;
    desc->row = kiv_dataview::row_index(dv, row, &desc->section);
    desc->column = jdataview_colname2id(dv, colname);
}

// Joins the sections' rows in section order, closed ones included. The result ends with null and
// is the caller's to free; a view without rows gives null.
void **jdataview_getallrows(t_jdataview *dv)
{
    if (!dv)
        return nullptr;
    std::vector<void *> all;
    for (t_jdv_section *s : model(dv).sections) {
        const std::vector<void *> rows = kiv_dataview::indexmap_rows(s->rows);
        all.insert(all.end(), rows.begin(), rows.end());
    }
    return rows_array(all);
}

void jdataview_gettextinrows(t_jdataview *dv, void **rows, char *separator, char **text)
{
    if (!dv || !rows || !text)
        return;
    const std::string sep = separator ? separator : "";
    const long columns = jdataview_getnumcolumns(dv);
    std::string all;
    // The rows array must end with null, as those from jdataview_getallrows and
    // jdataview_getselectedrows do.
    for (void **r = rows; *r; r++) {
        std::string line;
        for (long i = 0; i < columns; i++) {
            t_jcolumn *c = jdataview_getnthcolumn(dv, i);
            const std::string cell = kiv_dataview::cell_text(dv, c ? c->name : nullptr, *r);
            // An empty cell is dropped along with its separator, so positions don't match columns:
            // cells a, empty and c with a comma give "a,c".
            if (cell.empty())
                continue;
            if (!line.empty())
                line += sep;
            line += cell;
        }
        // A row whose cells are all empty adds no line at all.
        if (!line.empty())
            all += line + "\r";
    }
    // With nothing to give, the caller's pointer is left as it was, so it should be set to null
    // before the call.
    if (all.empty())
        return;
    // One byte more for the closing zero. The caller frees the block.
    char *out = static_cast<char *>(sysmem_newptr(long(all.size() + 1)));
    if (!out)
        return;
    std::memcpy(out, all.c_str(), all.size() + 1);
    *text = out;
}

void *jdataview_getrowobject(t_jdataview *dv, void *row)
{
    if (!dv || !model(dv).client || !row)
        return nullptr;
    return object_method(model(dv).client, gensym("getrowobject"), row);
}

// ----------------------------------------------------------- selection

void **jdataview_getselectedrows(t_jdataview *dv)
{
    return jdataview_getselectedrowsforview(dv, nullptr);
}

// The caller frees the array. Null means that no component shows the view there, that nothing is
// selected or that memory ran out.
void **jdataview_getselectedrowsforview(t_jdataview *dv, object *patcherview)
{
    DataViewComponentBase *c = kiv_dataview::component_for(dv, patcherview);
    return c ? rows_array(c->selectedRows()) : nullptr;
}

long jdataview_selectedrowcount(t_jdataview *dv)
{
    return jdataview_selectedrowcountforview(dv, nullptr);
}

long jdataview_selectedrowcountforview(t_jdataview *dv, object *patcherview)
{
    DataViewComponentBase *c = kiv_dataview::component_for(dv, patcherview);
    return c ? long(c->selectedRows().size()) : 0;
}

void jdataview_selectallforview(t_jdataview *dv, object *patcherview)
{
    if (DataViewComponentBase *c = kiv_dataview::component_for(dv, patcherview))
        c->selectAll();
}

void jdataview_selectnone(t_jdataview *dv)
{
    if (DataViewComponentBase *c = kiv_dataview::component_for(dv, nullptr))
        c->selectNone();
}

void jdataview_deleteselectedrows(t_jdataview *dv)
{
    jdataview_deleteselectedrowsforview(dv, nullptr);
}

void jdataview_deleteselectedrowsforview(t_jdataview *dv, object *patcherview)
{
    DataViewComponentBase *c = kiv_dataview::component_for(dv, patcherview);
    if (!c)
        return;
    // Copied before deleting, because the deletion notifies the components and their selection may
    // change under it.
    std::vector<void *> rows = c->selectedRows();
    jdataview_deleterows(dv, long(rows.size()), rows.data());
    // Only this view's selection went; the others keep theirs.
    if (DataViewComponentBase *still = kiv_dataview::component_for(dv, patcherview))
        still->selectNone();
}

// Selects the cell in all attached components, then answers what jdataview_selected finds for it.
void *jdataview_selectcell(t_jdataview *dv, symbol *colname, void *row)
{
    JDATAVIEW_MAIN_THREAD();
    if (!dv)
        return nullptr;
    t_celldesc cell{};
    jdataview_celldesc(dv, colname, row, &cell);
    // The descriptor is a local variable: a handler that needs it later must copy it, not keep the
    // pointer.
    kiv_dataview::notify_all(dv, gensym("selectcell"), &cell);
    return jdataview_selected(dv, colname, row);
}

// The given view's component selects the cell first, then the selection is sent to all components,
// so the others follow. A view without a component gets just the second step.
void *jdataview_selectcellinview(t_jdataview *dv, object *patcherview, symbol *colname, void *row)
{
    if (!dv)
        return nullptr;
    if (DataViewComponentBase *c = kiv_dataview::component_for(dv, patcherview)) {
        t_celldesc cell{};
        jdataview_celldesc(dv, colname, row, &cell);
        c->selectCell(cell);
    }
    return jdataview_selectcell(dv, colname, row);
}

// ------------------------------------------------------------ settings

#define JDV_SETGET(name, field, type, notification)                                          \
    void jdataview_set##name(t_jdataview *dv, type value)                                    \
    {                                                                                        \
        JDATAVIEW_MAIN_THREAD();                                                             \
        if (!dv)                                                                             \
            return;                                                                          \
        model(dv).field = static_cast<decltype(model(dv).field)>(value);                     \
        set_and_notify(dv, notification);                                                    \
    }                                                                                        \
    type jdataview_get##name(t_jdataview *dv)                                                \
    {                                                                                        \
        return dv ? static_cast<type>(model(dv).field) : static_cast<type>(0);               \
    }

// Each line makes a setter and a getter. The setter converts to the field's type, stores and
// notifies even if the value is the same, unlike the column setters; with a null notification it
// only stores. Getters answer 0 or null for a null view.
JDV_SETGET(height, rowheight, double, "rowheightchanged")
JDV_SETGET(columnheaderheight, columnheaderheight, double, "columnheaderheightchanged")
JDV_SETGET(customselectcolor, customselectcolor, long, nullptr)
JDV_SETGET(usegradient, usegradient, long, nullptr)
JDV_SETGET(canselectmultiple, canselectmultiple, long, "canselectchanged")
JDV_SETGET(autosizeright, autosizeright, long, nullptr)
JDV_SETGET(autosizebottom, autosizebottom, long, nullptr)
JDV_SETGET(autosizerightcolumn, autosizerightcolumn, long, nullptr)
JDV_SETGET(dragenabled, dragenabled, long, nullptr)
JDV_SETGET(borderthickness, borderthickness, long, "borderchanged")
JDV_SETGET(keyfocusable, keyfocusable, long, "keyfocuschanged")
JDV_SETGET(enabledeletekey, enabledeletekey, long, nullptr)
JDV_SETGET(drawgrid, drawgrid, long, nullptr)
JDV_SETGET(paintcellseparator, paintcellseparator, long, nullptr)
JDV_SETGET(fontsize, fontsize, double, "fontsizechanged")
JDV_SETGET(usesystemfont, usesystemfont, long, nullptr)
JDV_SETGET(usecharheightfont, usecharheightfont, long, nullptr)
JDV_SETGET(overridefocus, overridefocus, long, nullptr)
JDV_SETGET(searchcolumn, searchcolumn, t_jcolumn *, nullptr)
JDV_SETGET(returnkeycolumn, returnkeycolumn, t_jcolumn *, nullptr)
JDV_SETGET(columnheadercluemsg, headercluemsg, symbol *, nullptr)
JDV_SETGET(fontname, fontname, symbol *, "fontnamechanged")

#undef JDV_SETGET

#define JDV_COLOR(name, field, notification)                                                 \
    void jdataview_set##name(t_jdataview *dv, _jrgba *c)                                     \
    {                                                                                        \
        JDATAVIEW_MAIN_THREAD();                                                             \
        if (!dv || !c)                                                                       \
            return;                                                                          \
        model(dv).field = *c;                                                                \
        set_and_notify(dv, notification);                                                    \
    }                                                                                        \
    void jdataview_get##name(t_jdataview *dv, _jrgba *c)                                     \
    {                                                                                        \
        if (dv && c)                                                                         \
            *c = model(dv).field;                                                            \
    }

JDV_COLOR(rowcolor1, rowcolor1, "rowcolorchanged")
JDV_COLOR(rowcolor2, rowcolor2, "rowcolorchanged")
JDV_COLOR(selectcolor, selectcolor, "rowcolorchanged")

#undef JDV_COLOR

void jdataview_setbordercolor(t_jdataview *dv, _jrgba *c)
{
    JDATAVIEW_MAIN_THREAD();
    if (!dv || !c)
        return;
    model(dv).bordercolor = *c;
    // Tells a colour that was set from the model's initial one, so jdataview_getbordercolor can
    // answer that there is none.
    model(dv).hasbordercolor = 1;
    set_and_notify(dv, "borderchanged");
}

// Answers 0 and leaves the caller's colour alone when none was set. The colour pointer may be null
// just to ask.
long jdataview_getbordercolor(t_jdataview *dv, _jrgba *c)
{
    if (!dv || !model(dv).hasbordercolor)
        return 0;
    if (c)
        *c = model(dv).bordercolor;
    return 1;
}

void jdataview_setrowinset(t_jdataview *dv, long inset)
{
    if (!dv)
        return;
    // One value serves for top and bottom; it is stored without a notification.
    model(dv).rowinsettop = inset;
    model(dv).rowinsetbottom = inset;
}

void jdataview_getrowinset(t_jdataview *dv, long *top, long *bottom)
{
    if (!dv)
        return;
    if (top)
        *top = model(dv).rowinsettop;
    if (bottom)
        *bottom = model(dv).rowinsetbottom;
}

long jdataview_getinset(t_jdataview *dv)
{
    return dv ? model(dv).inset : 0;
}

void jdataview_setscrollvisible(t_jdataview *dv, long vertical, long horizontal)
{
    JDATAVIEW_MAIN_THREAD();
    if (!dv)
        return;
    Model &m = model(dv);
    m.vscroll = vertical ? 1 : 0;
    m.hscroll = horizontal ? 1 : 0;
    // Remembers that a choice was made, so jdataview_patchervis applies it to components attached
    // later.
    m.scrollset = 1;
    for (DataViewComponentBase *c : m.components)
        c->setScrollBarsShown(m.vscroll != 0, m.hscroll != 0);
}

// ----------------------------------------------------------- scrolling

void jdataview_showrow(t_jdataview *dv, void *row)
{
    kiv_dataview::notify_all(dv, gensym("showrow"), row);
}

// Unlike jdataview_selectcell this calls the components directly, so listeners of the data view
// object aren't told by this function.
void jdataview_forcecellvisible(t_jdataview *dv, symbol *colname, void *row)
{
    if (!dv)
        return;
    t_celldesc cell{};
    jdataview_celldesc(dv, colname, row, &cell);
    const std::vector<DataViewComponentBase *> walk = model(dv).components;
    for (DataViewComponentBase *c : walk)
        c->forceCellVisible(cell);
}

void jdataview_scrolltotop(t_jdataview *dv)
{
    if (dv)
        jdataview_scrolltosection(dv, model(dv).sections.front());
}

void jdataview_scrolltosection(t_jdataview *dv, t_jdv_section *section)
{
    if (!dv)
        return;
    const std::vector<DataViewComponentBase *> walk = model(dv).components;
    for (DataViewComponentBase *c : walk)
        c->scrollToSection(section);
}

// Reads the scroll range of the first attached component. It answers 0 on success, or -1 when
// there is no component or it has no values.
static long scroll_values(t_jdataview *dv, bool vertical, double *min, double *max,
                          double *start, double *size)
{
    DataViewComponentBase *c = kiv_dataview::component_for(dv, nullptr);
    // Collected locally first, so on failure the caller's variables stay unchanged.
    double v[4] = {0, 0, 0, 0};
    if (!c || !c->scrollValues(vertical, v[0], v[1], v[2], v[3]))
        return -1;
    double *out[4] = {min, max, start, size};
    for (int i = 0; i < 4; i++) {
        // Each of the four pointers may be null if the caller doesn't need that value.
        if (out[i])
            *out[i] = v[i];
    }
    return 0;
}

long jdataview_gethorizscrollvalues(t_jdataview *dv, double *min, double *max, double *start,
                                    double *size)
{
    return scroll_values(dv, false, min, max, start, size);
}

long jdataview_getvertscrollvalues(t_jdataview *dv, double *min, double *max, double *start,
                                   double *size)
{
    return scroll_values(dv, true, min, max, start, size);
}

// Setting applies to all attached components, while the functions above read only the first.
void jdataview_sethorizscrollvalues(t_jdataview *dv, double start, double size)
{
    if (!dv)
        return;
    for (DataViewComponentBase *c : model(dv).components)
        c->setScrollValues(false, start, size);
}

void jdataview_setvertscrollvalues(t_jdataview *dv, double start, double size)
{
    if (!dv)
        return;
    for (DataViewComponentBase *c : model(dv).components)
        c->setScrollValues(true, start, size);
}

// ------------------------------------------------------------- sorting

void jdataview_sortcolumn(t_jdataview *dv, symbol *colname, long forwards)
{
    JDATAVIEW_MAIN_THREAD();
    t_jcolumn *c = jdataview_getnamedcolumn(dv, colname);
    if (!c)
        return;
    // Written straight into the column, so the components find the direction there when the
    // message, which carries just the column, arrives.
    c->sortdirection = forwards ? JCOLUMN_SORTDIRECTION_FORWARD : JCOLUMN_SORTDIRECTION_BACKWARD;
    // With nothing attached the request waits for jdataview_patchervis. There is room for one: of
    // two calls made before then, only the second column is sorted.
    if (model(dv).components.empty())
        model(dv).pendingsort = c;
    else
        kiv_dataview::notify_all(dv, gensym("sortcolumn"), c);
}

void jdataview_resort(t_jdataview *dv)
{
    kiv_dataview::notify_all(dv, gensym("resort"), nullptr);
}

// Answers 0 without a component, which can't be mistaken for a column because ids start at 1.
long jdataview_getsortcolumn(t_jdataview *dv)
{
    DataViewComponentBase *c = kiv_dataview::component_for(dv, nullptr);
    return c ? c->sortColumnId() : 0;
}

// ------------------------------------------------------------- editing

long jdataview_iscelltextselected(t_jdataview *dv, char justfocused)
{
    DataViewComponentBase *c = kiv_dataview::component_for(dv, nullptr);
    return c && c->cellTextSelected(justfocused != 0) ? 1 : 0;
}

// Cut, copy and paste go to the first attached component, whichever view the user is working in,
// and do nothing without one.
void jdataview_cellcut(t_jdataview *dv)
{
    if (DataViewComponentBase *c = kiv_dataview::component_for(dv, nullptr))
        c->cellCut();
}

void jdataview_cellcopy(t_jdataview *dv)
{
    if (DataViewComponentBase *c = kiv_dataview::component_for(dv, nullptr))
        c->cellCopy();
}

void jdataview_cellpaste(t_jdataview *dv)
{
    if (DataViewComponentBase *c = kiv_dataview::component_for(dv, nullptr))
        c->cellPaste();
}

// The modal state is kept by the client as its "modal" attribute; any non-zero flag becomes 1, and
// without a client nothing happens.
void jdataview_entermodalstate(t_jdataview *dv, long flag)
{
    if (dv && model(dv).client)
        object_attr_setchar(model(dv).client, gensym("modal"), flag ? 1 : 0);
}

} // extern "C"
