// The cell tests' client and fixture.
#include "cells_fixture.h"

#include <cstring>

#include "kernel/atom_format.h"
#include "kernel/method_cast.h"
#include "support/kernel_fixture.h"

namespace cellstest {

namespace {

// One class serves all clients: the first client_new builds it and later tests reuse it, so
// anything that differs per test has to live in State.
kivclass *s_client = nullptr;

// A null column becomes the empty name, so a call without a column still has a usable key. The row
// part is the number from dvtest::N, not the pointer.
std::pair<std::string, long> key(symbol *col, void *row)
{
    return {col ? col->name : "", dvtest::N(row)};
}

void getcellvalue(Client *x, symbol *col, void *row, long *count, atom *av)
{
    const auto it = x->state->values.find(key(col, row));
    // The incoming count is the room in av and must be read before it is zeroed. Zero or less is
    // taken as 16, so such a caller needs space for 16 atoms. With a count of 2 and three stored
    // atoms, two are written and the count ends at 2.
    const long capacity = *count > 0 ? *count : 16;
    *count = 0;
    if (it == x->state->values.end())
        return;
    for (const atom &a : it->second)
        if (*count < capacity)
            av[(*count)++] = a;
}

void getcelltext(Client *x, symbol *col, void *row, char *buffer, long size)
{
    // Indexing adds an empty entry for an unknown cell, whereas getcellvalue uses find and leaves
    // the map unchanged.
    const std::string t = text_of(x->state->values[key(col, row)]);
    // strncpy leaves no terminator when the text fills the space, so the last byte is set
    // separately. A size of 8 keeps at most 7 characters; size must be at least 1.
    std::strncpy(buffer, t.c_str(), size_t(size - 1));
    buffer[size - 1] = 0;
}

void setvalue(Client *x, symbol *col, void *row, long count, atom *av)
{
    // Working on a copy keeps the clamp away from the caller's atoms. With clampMax at 100, a
    // single integer 250 is both stored and logged as 100; lists and floats pass unchanged.
    std::vector<atom> v(av, av + count);
    // An integer column clamps, as a client may.
    if (count == 1 && av[0].type == A_LONG && atom_getlong(av) > x->state->clampMax)
        atom_setlong(v.data(), x->state->clampMax);
    x->state->values[key(col, row)] = v;
    x->state->log.push_back("value " + std::string(col->name) + " " + std::to_string(dvtest::N(row)) +
                            " " + text_of(v));
}

void begin(Client *x, symbol *col, void *row)
{
    x->state->open++;
    x->state->log.push_back("begin " + std::string(col->name) + " " + std::to_string(dvtest::N(row)));
}

void end(Client *x, symbol *col, void *row)
{
    // An end with no open begin counts as a fault and leaves open at zero, so a stray end cannot
    // cancel out a later missing one.
    if (x->state->open <= 0)
        x->state->faults++;
    else
        x->state->open--;
    x->state->log.push_back("end " + std::string(col->name) + " " + std::to_string(dvtest::N(row)));
}

void rowcomp(Client *x, symbol *col, void *, long *kind, long *flags, symbol **sym)
{
    const Kind k = x->state->kinds[col->name];
    *kind = k.kind;
    *flags = k.flags;
    *sym = gensym(k.options);
}

// The caller gets a pointer into the state's own vector, which stays valid only while units is not
// resized.
void getcellunitsyms(Client *x, symbol *, void *, long *count, atom **av)
{
    *count = long(x->state->units.size());
    *av = x->state->units.data();
}

void getcellmenu(Client *x, symbol *, void *, long *count, atom *av, char **enabled, long *current)
{
    // The count arrives as the capacity of av and leaves as the number written: room for 4 with 6
    // items gives 4.
    const long capacity = *count;
    *count = std::min(capacity, long(x->state->menu.size()));
    for (long i = 0; i < *count; i++)
        av[i] = x->state->menu[size_t(i)];
    *enabled = nullptr;
    if (!x->state->enabled.empty()) {
        // Answered the way a client does: memory the caller frees.
        *enabled = static_cast<char *>(sysmem_newptr(long(x->state->enabled.size())));
        std::memcpy(*enabled, x->state->enabled.data(), x->state->enabled.size());
    }
    *current = x->state->current;
}

long getcelleditable(Client *, symbol *, void *)
{
    return 1;
}

void *selected(Client *x, symbol *col, void *row)
{
    // Logged before the callback runs, so whatever onSelected causes appears after this entry.
    x->state->log.push_back("selected " + std::string(col ? col->name : "") + " " +
                            std::to_string(dvtest::N(row)));
    if (x->state->onSelected)
        x->state->onSelected();
    return nullptr;
}

void getcellfiletypes(Client *x, symbol *, void *, long *count, uint32_t **types, char *alloc)
{
    *count = long(x->state->types.size());
    *types = x->state->types.data();
    *alloc = 0;
}

void getcelldescription(Client *, symbol *, void *, char *text)
{
    // The caller's buffer needs at least 12 bytes, terminator included.
    std::strcpy(text, "Describe it");
}

char g_headline[] = "Cell";

// Both strings are lent, not allocated: the clue points into State and lasts until that string
// changes. An empty clue is reported as null.
void getcellclue(Client *x, symbol *, void *, char **a, char **b, char *isclue, char *)
{
    *a = g_headline;
    *b = x->state->clue.empty() ? nullptr : const_cast<char *>(x->state->clue.c_str());
    *isclue = 1;
}

} // namespace

Client *client_new(State *state)
{
    if (!s_client) {
        s_client = class_new("cellstest_client", nullptr, nullptr, sizeof(Client), nullptr, 0);
        // column() passes the names setvalue, begin, end and rowcomp to each column, so a rename
        // here must be made there too.
        class_addmethod(s_client, kiv::as_method(getcellvalue), "getcellvalue", A_CANT, 0);
        class_addmethod(s_client, kiv::as_method(getcelltext), "getcelltext", A_CANT, 0);
        class_addmethod(s_client, kiv::as_method(setvalue), "setvalue", A_CANT, 0);
        class_addmethod(s_client, kiv::as_method(begin), "begin", A_CANT, 0);
        class_addmethod(s_client, kiv::as_method(end), "end", A_CANT, 0);
        class_addmethod(s_client, kiv::as_method(rowcomp), "rowcomp", A_CANT, 0);
        class_addmethod(s_client, kiv::as_method(getcellunitsyms), "getcellunitsyms", A_CANT, 0);
        class_addmethod(s_client, kiv::as_method(getcellmenu), "getcellmenu", A_CANT, 0);
        class_addmethod(s_client, kiv::as_method(getcelleditable), "getcelleditable", A_CANT, 0);
        class_addmethod(s_client, kiv::as_method(selected), "selected", A_CANT, 0);
        class_addmethod(s_client, kiv::as_method(getcellfiletypes), "getcellfiletypes", A_CANT, 0);
        class_addmethod(s_client, kiv::as_method(getcelldescription), "getcelldescription", A_CANT, 0);
        class_addmethod(s_client, kiv::as_method(getcellclue), "getcellclue", A_CANT, 0);
        class_register(gensym("nobox"), s_client);
    }
    auto *x = reinterpret_cast<Client *>(object_alloc(s_client));
    // The state is borrowed, so it must outlive the client.
    x->state = state;
    return x;
}

std::vector<atom> atoms(const char *text)
{
    long ac = 0;
    atom *av = nullptr;
    std::vector<atom> out;
    if (atom_setparse(&ac, &av, text) == 0)
        out.assign(av, av + ac);
    // The parser allocates the array because av starts null, so it is released here once the atoms
    // are copied. A failed parse yields an empty vector.
    if (av)
        sysmem_freeptr(av);
    return out;
}

std::string text_of(const std::vector<atom> &av)
{
    if (av.empty())
        return "";
    char *text = nullptr;
    long size = 0;
    if (atom_gettext(long(av.size()), av.data(), &size, &text, 0) != 0 || !text)
        return "";
    std::string out = text;
    sysmem_freeptr(text);
    return out;
}

void CellsTest::SetUp()
{
    kivtest::start_kernel();
    jdataview_initclass();
    // The reset comes before the replacements below, which it would otherwise wipe out.
    kiv::dataview::reset_cell_services();
    // A fixed clock keeps results independent of real time.
    kiv::dataview::cell_services().now = [] { return 100000.0; };
    kiv::dataview::cell_services().beep = [this] { beeps_.push_back(1); };
    // No modal loop runs headless: a menu or editor answers "dismissed"
    // unless a test says otherwise.
    kiv::dataview::cell_services().showMenu = [](juce::PopupMenu &, juce::Rectangle<int>) { return 0; };
    kiv::dataview::cell_services().runModal = [](juce::Component &) { return 0; };
    dv_ = jdataview_new();
    client_ = client_new(&state_);
    jdataview_setclient(dv_, &client_->ob);
}

void CellsTest::TearDown()
{
    // The view is detached while the dataview still exists, and the dataview goes before the
    // client it refers to. The final reset drops the beep callback, which captures this fixture.
    if (view_)
        jdataview_patcherinvis(dv_, view_);
    if (dv_)
        object_free(dv_);
    if (view_)
        object_free(view_);
    object_free(client_);
    kiv::dataview::reset_cell_services();
}

void CellsTest::column(const char *name, long kind, long flags, const char *options)
{
    t_jcolumn *c = jdataview_addcolumn(dv_, gensym(name), nullptr, 1);
    jcolumn_setwidth(c, 150);
    jcolumn_setvaluemsg(c, gensym("setvalue"), gensym("begin"), gensym("end"));
    jcolumn_setrowcomponentmsg(c, gensym("rowcomp"));
    state_.kinds[name] = Kind{kind, flags, options};
    // Rows 1 to 3 are added once, with the first column; later columns share them. The column's
    // kind is already recorded by then, ready for rowcomp.
    if (!rowsAdded_) {
        void *rows[] = {dvtest::R(1), dvtest::R(2), dvtest::R(3)};
        jdataview_addrows(dv_, 3, rows);
        rowsAdded_ = true;
    }
}

DataViewComponent *CellsTest::show()
{
    view_ = dvtest::fake_view();
    jdataview_patchervis(dv_, view_, nullptr);
    // The cast gives null if the component is of another type, so show() can return null.
    table_ = dynamic_cast<DataViewComponent *>(jdataview_componentforview(dv_, view_));
    if (table_)
        table_->setSize(400, 200);
    return table_;
}

std::vector<std::string> CellsTest::logOf(const char *prefix) const
{
    std::vector<std::string> out;
    // Matches only at the start of an entry, so "begin" finds "begin a 1" but not "value begin 1".
    // Log order is kept.
    for (const auto &l : state_.log)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

} // namespace cellstest
