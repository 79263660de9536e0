// Columns of a data view: their settings and the notifications of the
// settings that the components show.
#include <atomic>

#include "dataview/jdataview_internal.h"
#include "kernel/method_cast.h"

namespace {

// Holds the settings of a data view's column and tells the view's components when a setting they
// display changes. Setters of displayed settings go through set_notify, which compares, stores and
// then calls jcolumn_update; that hands the message to notify_all with the column as data. The
// remaining setters only store, so nothing is sent for them. A null column is accepted throughout:
// setters do nothing and getters answer 0 or null. jcolumn_new makes a column but leaves putting
// it into the view's list to its caller.
kivclass *s_class = nullptr;
// Ids start at 1, so the 0 that jcolumn_getid answers for a null column never matches a real one.
std::atomic<long> s_jcolumn_id{1};

// Sends the notification when a setting changed.
template <typename T, typename V>
void set_notify(t_jcolumn *c, T &field, V value, const char *notification)
{
    // The value is compared after conversion to the field's type, so one that would be stored as
    // the same value counts as no change.
    if (field == T(value))
        return;
    // Stored before the message goes out, so a component that reads the column while handling it
    // gets the new value.
    field = T(value);
    if (notification)
        jcolumn_update(c, gensym(notification));
}

} // namespace

namespace kiv_dataview {

void jcolumn_initclass()
{
    if (s_class)
        return;
    // The class's own constructor answers null because columns are made by jcolumn_new through
    // object_alloc.
    kivclass *c = class_new("jcolumn", kiv::as_method(+[]() -> void * { return nullptr; }),
                            nullptr, sizeof(_jcolumn), nullptr, 0);
    if (!c)
        return;
    class_register(gensym("nobox"), c);
    // Set last: after a failed class_new it stays null and the next call tries again.
    s_class = c;
}

// Answers null when the class or the object can't be made. The defaults are assigned directly, so
// creating a column sends no notifications.
t_jcolumn *jcolumn_new(t_jdataview *dv, symbol *name, symbol *before)
{
    jcolumn_initclass();
    auto *c = s_class ? reinterpret_cast<t_jcolumn *>(object_alloc(s_class)) : nullptr;
    if (!c)
        return nullptr;
    c->name = name ? name : gensym("");
    c->dataview = dv;
    c->id = s_jcolumn_id.fetch_add(1);
    c->width = 50;
    c->maxwidth = 100;
    c->minwidth = 50;
    c->label = gensym("");
    c->sortable = 1;
    c->sortdirection = JCOLUMN_SORTDIRECTION_FORWARD;
    c->draggable = 1;
    c->insertbefore = before;
    return c;
}

} // namespace kiv_dataview

extern "C" {

symbol *jcolumn_getname(t_jcolumn *c)
{
    return c ? c->name : nullptr;
}

long jcolumn_getid(t_jcolumn *c)
{
    return c ? c->id : 0;
}

void jcolumn_setwidth(t_jcolumn *c, long width)
{
    if (c)
        set_notify(c, c->width, width, "columnwidthchanged");
}

long jcolumn_getwidth(t_jcolumn *c)
{
    return c ? c->width : 0;
}

void jcolumn_setmaxwidth(t_jcolumn *c, long width)
{
    if (c)
        set_notify(c, c->maxwidth, width, "columnminmaxchanged");
}

long jcolumn_getmaxwidth(t_jcolumn *c)
{
    return c ? c->maxwidth : 0;
}

void jcolumn_setminwidth(t_jcolumn *c, long width)
{
    if (c)
        set_notify(c, c->minwidth, width, "columnminmaxchanged");
}

long jcolumn_getminwidth(t_jcolumn *c)
{
    return c ? c->minwidth : 0;
}

void jcolumn_setlabel(t_jcolumn *c, symbol *label)
{
    // Null becomes the empty symbol, the same value jcolumn_new gives, so clearing an already
    // empty label sends nothing.
    if (c)
        set_notify(c, c->label, label ? label : gensym(""), "columnnamechanged");
}

symbol *jcolumn_getlabel(t_jcolumn *c)
{
    return c ? c->label : nullptr;
}

void jcolumn_setsortable(t_jcolumn *c, long sortable)
{
    // Any non-zero value is stored as 1: with sortable at 1, passing 5 sends nothing.
    if (c)
        set_notify(c, c->sortable, sortable != 0, "sortablechanged");
}

long jcolumn_getsortable(t_jcolumn *c)
{
    return c ? c->sortable : 0;
}

void jcolumn_setinitiallysorted(t_jcolumn *c, long sorted)
{
    if (c)
        c->initiallysorted = sorted;
}

long jcolumn_getinitiallysorted(t_jcolumn *c)
{
    return c ? c->initiallysorted : 0;
}

void jcolumn_setcustomsort(t_jcolumn *c, symbol *msg)
{
    if (c)
        c->customsort = msg;
}

void jcolumn_setoverridesort(t_jcolumn *c, long flag)
{
    if (c)
        c->overridesort = flag != 0;
}

void jcolumn_setnumeric(t_jcolumn *c, long numeric)
{
    if (c)
        c->numeric = numeric != 0;
}

long jcolumn_getnumeric(t_jcolumn *c)
{
    return c ? c->numeric : 0;
}

void jcolumn_setcustompaint(t_jcolumn *c, symbol *msg)
{
    if (c)
        c->custompaint = msg;
}

symbol *jcolumn_getcustompaint(t_jcolumn *c)
{
    return c ? c->custompaint : nullptr;
}

void jcolumn_setvaluemsg(t_jcolumn *c, symbol *msg, symbol *beginmsg, symbol *endmsg)
{
    if (!c)
        return;
    // The three are replaced together, so a null for the begin or end message clears the earlier
    // one.
    c->valuemsg = msg;
    c->beginchangemsg = beginmsg;
    c->endchangemsg = endmsg;
}

void jcolumn_setrowcomponentmsg(t_jcolumn *c, symbol *msg)
{
    if (c)
        c->rowcomponentmsg = msg;
}

symbol *jcolumn_getrowcomponentmsg(t_jcolumn *c)
{
    return c ? c->rowcomponentmsg : nullptr;
}

long jcolumn_getcomponent(t_jcolumn *c)
{
    return c ? c->component : 0;
}

long jcolumn_setcheckbox(t_jcolumn *c, symbol *msg)
{
    if (!c)
        return 0;
    // Kind, numeric flag and value message change together; the begin and end messages keep their
    // values. No notification is sent.
    c->component = msg ? JCOLUMN_COMPONENT_CHECKBOX : JCOLUMN_COMPONENT_NONE;
    c->numeric = msg ? 1 : 0;
    c->valuemsg = msg;
    return msg ? 1 : 0;
}

void jcolumn_sethideable(t_jcolumn *c, long hideable)
{
    if (c)
        set_notify(c, c->hideable, hideable != 0, "hideablechanged");
}

long jcolumn_gethideable(t_jcolumn *c)
{
    return c ? c->hideable : 0;
}

void jcolumn_setvisible(t_jcolumn *c, long visible)
{
    // The field holds the opposite sense: visible 0 stores hidden 1, and jcolumn_getvisible turns
    // it back.
    if (c)
        set_notify(c, c->hidden, visible == 0, "visibilitychanged");
}

long jcolumn_getvisible(t_jcolumn *c)
{
    return c ? !c->hidden : 0;
}

void jcolumn_setdraggable(t_jcolumn *c, long draggable)
{
    if (c)
        set_notify(c, c->draggable, draggable != 0, "draggablechanged");
}

long jcolumn_getdraggable(t_jcolumn *c)
{
    return c ? c->draggable : 0;
}

void jcolumn_setshowinfobutton(t_jcolumn *c, long show)
{
    if (c)
        c->showinfobutton = show != 0;
}

long jcolumn_getshowinfobutton(t_jcolumn *c)
{
    return c ? c->showinfobutton : 0;
}

void jcolumn_setreference(t_jcolumn *c, void *ref)
{
    if (c)
        c->reference = ref;
}

void *jcolumn_getreference(t_jcolumn *c)
{
    return c ? c->reference : nullptr;
}

void jcolumn_setindentspacing(t_jcolumn *c, double spacing)
{
    if (c)
        c->indentspacing = spacing;
}

symbol *jcolumn_getinsertbefore(t_jcolumn *c)
{
    return c ? c->insertbefore : nullptr;
}

void jcolumn_setcellcluemsg(t_jcolumn *c, symbol *msg)
{
    if (c)
        c->cellcluemsg = msg;
}

void jcolumn_setcelltextcolormsg(t_jcolumn *c, symbol *msg)
{
    if (c)
        c->celltextcolormsg = msg;
}

void jcolumn_setcelltextstylemsg(t_jcolumn *c, symbol *msg)
{
    if (c)
        c->celltextstylemsg = msg;
}

void jcolumn_setcellentermsg(t_jcolumn *c, symbol *msg)
{
    if (c)
        c->cellentermsg = msg;
}

void jcolumn_setcellexitmsg(t_jcolumn *c, symbol *msg)
{
    if (c)
        c->cellexitmsg = msg;
}

void jcolumn_setcellmovedmsg(t_jcolumn *c, symbol *msg)
{
    if (c)
        c->cellmovedmsg = msg;
}

void jcolumn_update(t_jcolumn *c, symbol *msg)
{
    JDATAVIEW_MAIN_THREAD();
    // A column without a data view, or a null message, sends nothing.
    if (c && c->dataview && msg)
        kiv_dataview::notify_all(c->dataview, msg, c);
}

} // extern "C"
