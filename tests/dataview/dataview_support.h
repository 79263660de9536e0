// Test support for data views: a client object that answers the client
// protocol from tables, a recording component, and an object attached to
// the data view that records what the components forward.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataview/dataviewcomponent.h"
#include "dataview/jdataview.h"
#include "kiv.h"

namespace dvtest {

inline symbol *S(const char *s)
{
    return gensym(s);
}

// Rows are small integers stored as pointers.
inline void *R(long n)
{
    return reinterpret_cast<void *>(n);
}
inline long N(void *row)
{
    return long(reinterpret_cast<ptr_int>(row));
}

// What the client answers and what it was asked.
struct ClientState {
    std::map<std::pair<std::string, long>, std::string> text;  // (column, row)
    std::map<std::pair<std::string, long>, double> value;
    long textlength = 0;          // the "getcelltextlength" answer (full client)
    long textcalls = 0;           // "getcelltext" asked
    long valuecalls = 0;          // "getcellvalue" asked
    long comparecalls = 0;        // the custom comparison called
    std::vector<std::string> log; // "selected", "doubleclick", "sortdata" ... with the row
    std::function<long(long, long)> compare; // the custom comparison, on row numbers
    t_jdv_sortrequest *request = nullptr;    // as "sortdata" gave it
    char request_direction = -1;
};

// A client object. `full`: it also answers "getcelltextlength",
// "getrowcolor" and "getcelleditable" (row 2 read-only); the plain one has
// neither of them.
struct Client {
    object ob;
    ClientState *state;
};
Client *client_new(ClientState *state, bool full = false);

// The state of the client that a custom comparison belongs to (the
// comparison gets only two rows).
extern ClientState *g_comparing;

// A component that records every notification it applies.
class Recorder : public DataViewComponentBase {
public:
    using DataViewComponentBase::DataViewComponentBase;
    std::vector<std::string> log;
    std::vector<void *> selection;
    std::vector<long> header; // column ids in header order
    long sortcolumn = 0;
    t_celldesc last{};         // of the last notification carrying a cell
    long lastenable = -2;

    std::vector<void *> selectedRows() const override { return selection; }
    void selectAll() override { log.push_back("(selectall)"); }
    void selectNone() override
    {
        selection.clear();
        log.push_back("(selectnone)");
    }
    void selectCell(const t_celldesc &c) override
    {
        last = c;
        log.push_back("(selectcell)");
    }
    std::vector<long> headerColumnIds() const override { return header; }
    long sortColumnId() const override { return sortcolumn; }
    void forceCellVisible(const t_celldesc &c) override
    {
        last = c;
        log.push_back("(forcecellvisible)");
    }

protected:
    bool applyNotification(symbol *s, void *data) override;
};

// Installs a component maker that makes Recorders (owned here) and puts
// back the maker before it when destroyed.
class Recorders {
public:
    Recorders();
    ~Recorders();
    Recorder *at(size_t i) const { return made_.at(i).get(); }
    size_t size() const { return made_.size(); }

private:
    static DataViewComponentBase *make(t_jdataview *dv, object *view, object *box);
    DataViewComponentMaker saved_;
    std::vector<std::unique_ptr<Recorder>> made_;
    static Recorders *current_;
};

// An object attached to a data view that records the notifications the
// components forward from it.
struct Listener {
    object ob;
    std::vector<std::string> *log;
};
Listener *listener_attach(t_jdataview *dv, std::vector<std::string> *log);

// An object an outlet can feed: every list it gets, as numbers.
struct ListCatcher {
    object ob;
    std::vector<std::vector<double>> *lists;
};
ListCatcher *list_catcher_new(std::vector<std::vector<double>> *lists);

// A patcher-view stand-in: any object will do as a view's identity.
object *fake_view();

// The rows of a section in order, as numbers.
std::vector<long> rows_of(t_jdataview *dv, t_jdv_section *s);

} // namespace dvtest
