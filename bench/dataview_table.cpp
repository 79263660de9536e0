// The data-view table of 100,000 rows, as a view shows one (300 by 600
// pixels, shown without a window): a scroll step by one row refreshes no
// more cell components than twice the rows on screen (checked, the run
// fails otherwise), and a sort that keeps 2,000 scattered selected rows
// selected costs at most twice the same sort with nothing selected.
#include "bench_main.h"
#include "view_scene.h"

#include <cstdio>
#include <map>
#include <memory>

#include "dataview/dataviewtable.h"
#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

constexpr long kRows = 100000;
constexpr int kSelected = 2000;

struct Client {
    object ob;
};

void getcelltext(Client *, symbol *, void *row, char *buf, long size)
{
    // Scrambled so that a sort has work to do.
    const unsigned long n = (unsigned long)(ptr_int)row * 2654435761UL % 1000003UL;
    std::snprintf(buf, size_t(size), "row %07lu", n);
}

kivclass *client_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("bench_dvtable_client", nullptr, nullptr, sizeof(Client), nullptr, 0);
        class_addmethod(k, kiv::as_method(getcelltext), "getcelltext", A_CANT, 0);
        class_register(gensym("nobox"), k);
        kivclass *v = class_new("bench_dvtable_view", nullptr, nullptr, sizeof(object), nullptr, 0);
        class_register(gensym("nobox"), v);
        return k;
    }();
    return c;
}

struct Scene {
    object *client = nullptr;
    object *view = nullptr;
    t_jdataview *dv = nullptr;
    DataViewComponent *table = nullptr;
    int columnId = 0;

    explicit Scene(bool selected)
    {
        client = object_alloc(client_class());
        view = static_cast<object *>(object_new(gensym("nobox"), gensym("bench_dvtable_view")));
        dv = jdataview_new();
        jdataview_setclient(dv, client);
        jdataview_setcanselectmultiple(dv, 1);
        t_jcolumn *c = jdataview_addcolumn(dv, gensym("name"), nullptr, 1);
        jcolumn_setwidth(c, 250);
        columnId = int(jcolumn_getid(c));
        std::vector<void *> rows;
        for (long i = 1; i <= kRows; i++)
            rows.push_back(reinterpret_cast<void *>(i));
        jdataview_addrows(dv, kRows, rows.data());
        jdataview_patchervis(dv, view, nullptr);
        table = dynamic_cast<DataViewComponent *>(jdataview_componentforview(dv, view));
        table->setSize(300, 600);
        table->setVisible(true);
        if (selected) {
            juce::SparseSet<int> scattered;
            for (int i = 0; i < kSelected; i++)
                scattered.addRange({i * 37, i * 37 + 1});
            table->getTable()->setSelectedRows(scattered);
        }
    }
    ~Scene()
    {
        jdataview_patcherinvis(dv, view);
        object_free(dv);
        object_free(view);
        object_free(client);
    }
};

std::map<int, std::unique_ptr<Scene>> scenes;

Scene &scene(int selected)
{
    auto &s = scenes[selected];
    if (!s)
        s = std::make_unique<Scene>(selected != 0);
    return *s;
}

// One row further each step, the cells refreshed counted.
void BM_scroll_step(benchmark::State &state)
{
    Scene &s = scene(0);
    auto *t = s.table->getTable();
    juce::Viewport *vp = t->getViewport();
    const int step = t->getRowHeight();
    long refreshed = 0, steps = 0;
    for (auto _ : state) {
        const long before = s.table->cellRefreshes();
        int y = vp->getViewPositionY() + step;
        if (y > step * 50000)
            y = 0;
        vp->setViewPosition(0, y);
        refreshed += s.table->cellRefreshes() - before;
        steps++;
    }
    const double perStep = steps ? double(refreshed) / double(steps) : 0;
    const int onScreen = t->getNumRowsOnScreen();
    state.counters["cells_per_step"] = perStep;
    state.counters["rows_on_screen"] = onScreen;
    if (perStep > 2.0 * onScreen)
        state.SkipWithError("a scroll step refreshed more than twice the rows on screen");
}

// The sort the header asks for, the selection kept by row.
void BM_sort(benchmark::State &state)
{
    Scene &s = scene(int(state.range(0)));
    bool forwards = true;
    for (auto _ : state) {
        s.table->sortColumn(s.columnId, forwards);
        forwards = !forwards;
    }
    if (state.range(0) && s.table->selectedRowCount() != kSelected)
        state.SkipWithError("the selection was not kept");
}

BENCHMARK(BM_scroll_step)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sort)->Arg(0)->Arg(1)->Repetitions(5)->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return kivbench::run_view(
        argc, argv,
        {{{"BM_sort/0", "nothing selected"},
          {"BM_sort/1", "2,000 scattered rows kept"},
          "100,000 rows sorted",
          2.0}},
        [] { scenes.clear(); });
}
