// A sectioned table of 100,000 rows, in 50 sections and in one, as the
// data view shows one: every section with its header row, three columns of
// text, 600 by 800 pixels under Kiv's look. Each size is measured updating
// its rows (what follows a change of the model), painting the whole table
// in the middle of its rows, and scrolling far (each step lands on another
// part of the rows), in one run with the sizes interleaved. The 50 sections
// should cost at most twice the one section.
#include "bench_main.h"
#include "view_scene.h"

#include "dataview/hierarchicaltablelistbox.h"
#include "window/lookandfeel.h"

#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kRows = 100000;
constexpr int kWidth = 600, kHeight = 800;
constexpr int kColumns = 3;

class Model : public HierarchicalTableListBoxModel {
public:
    explicit Model(int sections) : sizes_(size_t(sections), kRows / sections)
    {
        sizes_.back() += kRows % sections;
    }
    int getNumSections() override { return int(sizes_.size()); }
    void *getSectionAtIndex(int i) override { return &sizes_[size_t(i)]; }
    bool isSectionOpen(void *) override { return true; }
    void sectionSetOpen(void *, bool) override {}
    bool sectionShowsAll(void *) override { return true; }
    bool isSectionHeaderVisible(void *) override { return true; }
    int getNumRowsForSection(void *s) override { return *static_cast<int *>(s); }
    juce::String getSectionHeaderName(void *) override { return "Section"; }
    void paintSectionRowBackground(juce::Graphics &g, void *s, int row, int, int, bool selected) override
    {
        g.fillAll(getSectionItemBackgroundColour(s, row, selected));
    }
    void paintSectionCell(juce::Graphics &g, void *, int row, int column, int width, int height,
                          bool) override
    {
        g.setColour(juce::Colours::black);
        g.setFont(font_);
        g.drawText(juce::String(row) + " / " + juce::String(column), 4, 0, width - 8, height,
                   juce::Justification::centredLeft, true);
    }

private:
    std::vector<int> sizes_;
    juce::Font font_ = kiv_system_font(13.0f, false);
};

struct Scene {
    Model model;
    HierarchicalTableListBox table;
    juce::Image image{juce::Image::ARGB, kWidth, kHeight, true};

    explicit Scene(int sections) : model(sections), table("table", &model)
    {
        for (int c = 1; c <= kColumns; c++)
            table.getHeader().addColumn("Column " + juce::String(c), c, kWidth / kColumns);
        table.setSize(kWidth, kHeight);
        // Shown (without a window), as a user's table is: an update
        // refreshes the rows on screen.
        table.setVisible(true);
        table.updateContent();
        table.setVerticalPosition(0.5);
    }
    void paint()
    {
        juce::Graphics g(image);
        table.paintEntireComponent(g, true);
    }
};

std::unique_ptr<KivLookAndFeel> look;
std::map<int, std::unique_ptr<Scene>> scenes;

Scene &scene(int sections)
{
    if (!look) {
        look = std::make_unique<KivLookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel(look.get());
    }
    auto &s = scenes[sections];
    if (!s)
        s = std::make_unique<Scene>(sections);
    return *s;
}

void BM_update(benchmark::State &state)
{
    Scene &s = scene(int(state.range(0)));
    for (auto _ : state)
        s.table.updateContent();
}

void BM_paint(benchmark::State &state)
{
    Scene &s = scene(int(state.range(0)));
    for (auto _ : state)
        s.paint();
}

// Sixteen far positions in turn, each its rows refreshed.
void BM_scroll(benchmark::State &state)
{
    Scene &s = scene(int(state.range(0)));
    int step = 0;
    for (auto _ : state) {
        step = (step + 7) % 16;
        s.table.setVerticalPosition(step / 15.0);
    }
    s.table.setVerticalPosition(0.5);
}

constexpr int kRuns = 5;
BENCHMARK(BM_update)->Arg(1)->Arg(50)->Repetitions(kRuns)->DisplayAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_paint)->Arg(1)->Arg(50)->Repetitions(kRuns)->DisplayAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scroll)->Arg(1)->Arg(50)->Repetitions(kRuns)->DisplayAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

kivbench::RatioSummary ratio(const char *name, const char *what)
{
    const std::string n = name;
    return {{n + "/1", "1 section"}, {n + "/50", "50 sections"}, what, 2.0};
}

} // namespace

int main(int argc, char **argv)
{
    return kivbench::run_view(argc, argv,
                              {ratio("BM_update", "100,000 rows updated"),
                               ratio("BM_paint", "100,000 rows painted"),
                               ratio("BM_scroll", "100,000 rows scrolled far")},
                              [] {
                                  scenes.clear();
                                  juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
                                  look.reset();
                              });
}
