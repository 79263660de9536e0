// A data view whose client chooses a cell kind per column (by its row
// component message) and keeps every cell's value as atoms; it logs each
// begin, value and end, and counts its open changes as an undo-aware
// client would (an end without a begin counts as a fault).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "dataview/dataviewtable.h"
#include "dataview/datatablecomponent.h"
#include "dataview_support.h"
#include "kiv.h"

namespace cellstest {

struct Kind {
    long kind = 0;
    long flags = 0;
    const char *options = "";
};

struct State {
    std::map<std::pair<std::string, long>, std::vector<atom>> values;
    std::map<std::string, Kind> kinds;
    std::vector<std::string> log;
    long open = 0;   // begins not yet ended
    long faults = 0; // ends without a begin
    std::vector<atom> units;
    std::vector<atom> menu;
    // Answered as the client's enabled flags when not empty.
    std::vector<char> enabled;
    long current = -1;
    long clampMax = 1000000;
    std::vector<uint32_t> types;
    std::string clue;
    std::function<void()> onSelected;
};

struct Client {
    object ob;
    State *state;
};

Client *client_new(State *state);

// "one two three" as atoms.
std::vector<atom> atoms(const char *text);
std::string text_of(const std::vector<atom> &av);

class CellsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a column of that kind; rows 1..3 exist after the first call.
    void column(const char *name, long kind, long flags, const char *options = "");
    void value(const char *column, long row, const char *text)
    {
        state_.values[{column, row}] = atoms(text);
    }
    std::string valueOf(const char *column, long row)
    {
        return text_of(state_.values[{column, row}]);
    }
    // The table shown in a stand-in view (headless), 400 by 200.
    DataViewComponent *show();
    // The cell component of a column in row n (1..3).
    template <class T> T *cell(const char *name, long row)
    {
        if (!table_)
            return nullptr;
        table_->updateContent();
        const int id = int(jdataview_colname2id(dv_, gensym(name)));
        t_jdv_section *s = nullptr;
        const long index = jdataview_row2id(dv_, dvtest::R(row), &s);
        return dynamic_cast<T *>(table_->getTable()->getSectionCellComponent(s, id, int(index)));
    }
    std::vector<std::string> logOf(const char *prefix) const;

    State state_;
    Client *client_ = nullptr;
    t_jdataview *dv_ = nullptr;
    object *view_ = nullptr;
    DataViewComponent *table_ = nullptr;
    std::vector<long> beeps_;
    bool rowsAdded_ = false;
};

} // namespace cellstest
