/*
 * Stands in for the objects around a data view, so that tests can script the answers and inspect
 * the calls. The client's methods look cells up in a ClientState owned by the test and record
 * there what they were asked; components and listeners append what reaches them to logs. Classes
 * are registered on first use and kept in file-level pointers for later objects. A custom
 * comparison works only after "sortdata" has arrived, because that message sets the shared pointer
 * through which the comparison finds its state. The component maker likewise goes through one
 * static pointer, so one Recorders can be active at a time.
 */
#include "dataview_support.h"

#include <cstring>

#include "kernel/method_cast.h"

namespace dvtest {

ClientState *g_comparing = nullptr;

namespace {

kivclass *s_plain = nullptr;
kivclass *s_full = nullptr;
kivclass *s_listener = nullptr;
kivclass *s_view = nullptr;

// A null column becomes the empty name, so the lookup stays valid and finds a cell only if the
// test stored one under that name.
std::pair<std::string, long> key(symbol *col, void *row)
{
    return {col ? col->name : "", N(row)};
}

// The question is counted before the lookup, so cells without a text count too. For those the
// buffer is left untouched, not emptied.
void getcelltext(Client *x, symbol *col, void *row, char *buf, long size)
{
    x->state->textcalls++;
    auto it = x->state->text.find(key(col, row));
    if (it == x->state->text.end() || size <= 0)
        return;
    // Copies with truncation, as the protocol asks of clients.
    const size_t n = std::min(it->second.size(), size_t(size - 1));
    // One byte is kept for the terminator: with size 4, "hello" gives n = 3 and the buffer holds
    // "hel".
    std::memcpy(buf, it->second.data(), n);
    buf[n] = '\0';
}

void getcellvalue(Client *x, symbol *col, void *row, long *count, atom *av)
{
    x->state->valuecalls++;
    auto it = x->state->value.find(key(col, row));
    // A caller with no room for an atom gets a count of 0, the same answer as for a missing value,
    // and av is not written.
    if (it == x->state->value.end() || *count < 1) {
        *count = 0;
        return;
    }
    atom_setfloat(av, it->second);
    *count = 1;
}

// The returned value is the row plus 1000, so a test can tell the client's answer from the row
// that was passed in: row 2 logs "selected 2" and returns 1002. Only selected passes it on.
void *logged(Client *x, const char *what, void *row)
{
    x->state->log.push_back(std::string(what) + " " + std::to_string(N(row)));
    return R(N(row) + 1000);
}

void *selected(Client *x, symbol *, void *row)
{
    return logged(x, "selected", row);
}
void selectedrow(Client *x, void *row)
{
    logged(x, "selectedrow", row);
}
void doubleclick(Client *x, symbol *, void *row)
{
    logged(x, "doubleclick", row);
}
void sortdata(Client *x, symbol *, t_jdv_sortrequest *r)
{
    x->state->log.push_back("sortdata");
    // The pointer is kept without copying the request, but the direction is copied at once, so it
    // can be checked apart from the request's lifetime. A null request records -1.
    x->state->request = r;
    x->state->request_direction = r ? r->direction : -1;
    g_comparing = x->state;
}
// Reads g_comparing without a null check, so "sortdata" must have come first, and the state's
// compare function must be set.
long mycompare(void *a, void *b)
{
    g_comparing->comparecalls++;
    return g_comparing->compare(N(a), N(b));
}

void getcelltextlength(Client *x, symbol *, void *, long *length)
{
    *length = x->state->textlength;
}
// Writes the row number into red alone, so row 3 gives 3.0. The value identifies the row and is
// not a displayable colour.
void getrowcolor(Client *, void *row, long, _jrgba *c)
{
    c->red = double(N(row));
}
long getcelleditable(Client *, symbol *, void *row)
{
    return N(row) == 2 ? 0 : 1;
}

// A_CANT marks methods that are called directly with C arguments and cannot be sent as typed
// messages. "mycompare" is the name that a column's custom sort refers to.
void add_common(kivclass *c)
{
    class_addmethod(c, kiv::as_method(getcelltext), "getcelltext", A_CANT, 0);
    class_addmethod(c, kiv::as_method(getcellvalue), "getcellvalue", A_CANT, 0);
    class_addmethod(c, kiv::as_method(selected), "selected", A_CANT, 0);
    class_addmethod(c, kiv::as_method(selectedrow), "selectedrow", A_CANT, 0);
    class_addmethod(c, kiv::as_method(doubleclick), "doubleclick", A_CANT, 0);
    class_addmethod(c, kiv::as_method(sortdata), "sortdata", A_CANT, 0);
    class_addmethod(c, kiv::as_method(mycompare), "mycompare", A_CANT, 0);
}

void listener_notify(Listener *x, symbol *, symbol *msg, void *, void *)
{
    x->log->push_back(msg->name);
}

} // namespace

Client *client_new(ClientState *state, bool full)
{
    // Both classes are made in the same first call, so testing s_plain covers s_full as well.
    if (!s_plain) {
        s_plain = class_new("dvtest_client", nullptr, nullptr, sizeof(Client), nullptr, 0);
        add_common(s_plain);
        class_register(S("nobox"), s_plain);
        s_full = class_new("dvtest_fullclient", nullptr, nullptr, sizeof(Client), nullptr, 0);
        add_common(s_full);
        class_addmethod(s_full, kiv::as_method(getcelltextlength), "getcelltextlength", A_CANT, 0);
        class_addmethod(s_full, kiv::as_method(getrowcolor), "getrowcolor", A_CANT, 0);
        class_addmethod(s_full, kiv::as_method(getcelleditable), "getcelleditable", A_CANT, 0);
        class_register(S("nobox"), s_full);
    }
    auto *x = reinterpret_cast<Client *>(object_alloc(full ? s_full : s_plain));
    // Only the pointer is stored, so the state has to outlive the client. The caller frees the
    // client.
    x->state = state;
    return x;
}

bool Recorder::applyNotification(symbol *s, void *data)
{
    std::string entry = s->name;
    const std::string name = s->name;
    // The type behind data depends on the notification's name, so it is cast only for names known
    // to carry a cell. An entry then reads like "1cellchanged 0,3", with the row's position and
    // the column id.
    if (data && (name == "1cellchanged" || name == "rowchanged" || name == "columnchanged" ||
                 name == "selectcell" || name == "editcell")) {
        last = *static_cast<t_celldesc *>(data);
        entry += " " + std::to_string(last.row) + "," + std::to_string(last.column);
    }
    if (data && (name == "rowenabled" || name == "cellenabled")) {
        lastenable = static_cast<t_celldesc_enable *>(data)->enable;
    }
    log.push_back(entry);
    return jdataview_isnotification(s);
}

Recorders *Recorders::current_ = nullptr;

// The initializer reads the current maker before the body replaces it; the other way round, the
// destructor would restore this class's own maker.
Recorders::Recorders() : saved_(jdataview_getcomponentmaker())
{
    current_ = this;
    jdataview_setcomponentmaker(&Recorders::make);
}

Recorders::~Recorders()
{
    // The earlier maker goes back first, so make is no longer installed when current_ becomes
    // null.
    jdataview_setcomponentmaker(saved_);
    current_ = nullptr;
}

// The maker is a plain function without context, hence current_. Each Recorder is owned through a
// unique_ptr, so the returned pointer stays valid when the vector grows.
DataViewComponentBase *Recorders::make(t_jdataview *dv, object *view, object *)
{
    current_->made_.push_back(std::make_unique<Recorder>(dv, view));
    return current_->made_.back().get();
}

Listener *listener_attach(t_jdataview *dv, std::vector<std::string> *log)
{
    if (!s_listener) {
        s_listener = class_new("dvtest_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_addmethod(s_listener, kiv::as_method(listener_notify), "notify", A_CANT, 0);
        class_register(S("nobox"), s_listener);
    }
    auto *x = reinterpret_cast<Listener *>(object_alloc(s_listener));
    // The log is set before attaching, because a notification may arrive as soon as the listener
    // is attached and would write through it.
    x->log = log;
    object_attach_byptr_register(&x->ob, reinterpret_cast<object *>(dv), S("dvtest_views"));
    return x;
}

namespace {
kivclass *s_catcher = nullptr;
// Integers and floats both become doubles, so a test can compare a mixed list with plain numbers.
void catcher_list(ListCatcher *x, symbol *, long argc, atom *argv)
{
    std::vector<double> l;
    for (long i = 0; i < argc; i++)
        l.push_back(atom_getfloat(argv + i));
    x->lists->push_back(l);
}
} // namespace

ListCatcher *list_catcher_new(std::vector<std::vector<double>> *lists)
{
    if (!s_catcher) {
        s_catcher = class_new("dvtest_catcher", nullptr, nullptr, sizeof(ListCatcher), nullptr, 0);
        class_addmethod(s_catcher, kiv::as_method(catcher_list), "list", A_GIMME, 0);
        class_register(S("nobox"), s_catcher);
    }
    auto *x = reinterpret_cast<ListCatcher *>(object_alloc(s_catcher));
    x->lists = lists;
    return x;
}

object *fake_view()
{
    if (!s_view) {
        s_view = class_new("dvtest_view", nullptr, nullptr, sizeof(object), nullptr, 0);
        class_register(S("nobox"), s_view);
    }
    return object_alloc(s_view);
}

std::vector<long> rows_of(t_jdataview *dv, t_jdv_section *s)
{
    std::vector<long> out;
    for (long i = 0; i < jdataview_section_getnumrows(dv, s); i++)
        out.push_back(N(jdataview_id2row(dv, s, i)));
    return out;
}

} // namespace dvtest
