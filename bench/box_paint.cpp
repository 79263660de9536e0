// Painting a patcher's boxes and cords the way its view does, into an image
// at zoom 1: 20,000 object boxes ("+ 1", each with its text) in 200
// columns of 100, and 19,800 cords joining each box to the one below it.
// Three passes in one run, interleaved:
// - cached: every cord's path already built (nothing rebuilt);
// - one box moved: a box is moved (and back on the next pass), so that its
//   two cords rebuild their paths, then everything is painted;
// - cold: every cord's path dropped first (for reference);
// and the cords alone, kept and rebuilt, to show what the cache saves.
// The summary checks the moved pass against the cached one (target: at
// most 1.5 times).
#include "app_start.h"
#include "bench_main.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "box/jnewobj.h"
#include "box/jpatchline.h"
#include "graphics/jgraphics.h"
#include "kiv.h"
#include "view/paintcontext.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace {

constexpr int kColumns = 200, kRows = 100;
constexpr double kColumnStep = 80, kRowStep = 40;
constexpr double kBoxWidth = 60, kBoxHeight = 22;
// The image holds 25 columns side by side; further columns are painted over
// them, so that every box and cord is rasterised.
constexpr int kImageWidth = 2000, kImageHeight = 4000;
constexpr int kColumnsPerImage = 25;

struct Scene {
    _jpatcher *patcher = nullptr;
    object *view = nullptr;
    std::vector<_jbox *> boxes;
    std::vector<_jpatchline *> cords;
    std::vector<double> cord_dx; // the shift that brings the cord into the image
    t_jsurface *surface = nullptr;
    t_jgraphics *g = nullptr;
    bool moved = false;

    Scene()
    {
        patcher = static_cast<_jpatcher *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        // Any object serves as the view the paints are told of.
        view = reinterpret_cast<object *>(dictionary_new());
        boxes.reserve(kColumns * kRows);
        for (int c = 0; c < kColumns; c++)
            for (int r = 0; r < kRows; r++) {
                const std::string json =
                    R"({"kivclass": "newobj", "patching_rect": [)" +
                    std::to_string(c * kColumnStep) + ", " + std::to_string(r * kRowStep) + ", " +
                    std::to_string(kBoxWidth) + ", " + std::to_string(kBoxHeight) +
                    R"(], "text": "+ 1"})";
                auto *b = make_box(json);
                if (b)
                    jbox_firstpaint(b);
                boxes.push_back(b);
            }
        for (int c = 0; c < kColumns; c++)
            for (int r = 0; r + 1 < kRows; r++) {
                atom av[5];
                atom_setobj(av, patcher);
                atom_setobj(av + 1, box(c, r));
                atom_setlong(av + 2, 0);
                atom_setobj(av + 3, box(c, r + 1));
                atom_setlong(av + 4, 0);
                auto *l = static_cast<_jpatchline *>(
                    object_new_typed(gensym("nobox"), gensym("jpatchline"), 5, av));
                if (l) {
                    cords.push_back(l);
                    cord_dx.push_back(-shift(c));
                }
            }
        surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, kImageWidth, kImageHeight);
        g = jgraphics_create(surface);
    }

    ~Scene()
    {
        jgraphics_destroy(g);
        jgraphics_surface_destroy(surface);
        for (_jpatchline *l : cords)
            object_free(&l->l_ob);
        for (_jbox *b : boxes)
            if (b)
                object_free(&b->b_ob);
        object_free(&patcher->p_ob);
        object_free(view);
    }

    _jbox *make_box(const std::string &json)
    {
        _jsonreader *reader = jsonreader_new();
        atom parsed{};
        _dictionary *d = nullptr;
        if (jsonreader_parse_len(reader, json.c_str(), static_cast<long>(json.size()), &parsed) ==
                0 &&
            parsed.type == A_OBJ)
            d = reinterpret_cast<_dictionary *>(parsed.value.obj);
        object_free(reinterpret_cast<object *>(reader));
        if (!d)
            return nullptr;
        dictionary_appendobject_flags(d, gensym("#P"), &patcher->p_ob, DICTIONARY_ENTRY_NOFREE);
        atom a;
        atom_setobj(&a, d);
        auto *b = static_cast<_jbox *>(object_new_typed(gensym("box"), gensym("newobj"), 1, &a));
        object_free(d);
        return b;
    }

    static double shift(int column)
    {
        return (column / kColumnsPerImage) * kColumnsPerImage * kColumnStep;
    }

    _jbox *box(int c, int r) { return boxes[static_cast<size_t>(c * kRows + r)]; }

    // Every box (its paint, then its text field's at the text margins) and
    // every cord, as the view's components paint them.
    void paint(bool with_boxes = true)
    {
        kiv::view::PaintContextScope scope(view, g);
        jgraphics_set_source_rgba(g, 1, 1, 1, 1);
        jgraphics_rectangle_fill_fast(g, 0, 0, kImageWidth, kImageHeight);
        for (size_t i = 0; with_boxes && i < boxes.size(); i++) {
            _jbox *b = boxes[i];
            if (!b)
                continue;
            const int c = static_cast<int>(i) / kRows;
            const _jrect &r = b->b_patching_rect;
            jgraphics_save(g);
            jgraphics_translate(g, r.x - shift(c), r.y);
            object_method(&b->b_ob, gensym("paint"), view);
            jgraphics_translate(g, 4, 4);
            if (b->b_textfield)
                object_method(b->b_textfield, gensym("paint"), view);
            jgraphics_restore(g);
        }
        for (size_t i = 0; i < cords.size(); i++) {
            jgraphics_save(g);
            jgraphics_translate(g, cord_dx[i], 0);
            jpatchline_paint(cords[i], view, 0, 0);
            jgraphics_restore(g);
        }
    }

    // Moves a box in the middle by 10 units (back again the next time).
    void move_one()
    {
        _jbox *b = box(kColumns / 2, kRows / 2);
        _jrect r = b->b_patching_rect;
        r.x += moved ? -10 : 10;
        moved = !moved;
        jbox_set_patching_rect(&b->b_ob, &r);
    }

    long rebuilt_paths() const
    {
        long n = 0;
        for (_jpatchline *l : cords)
            n += l->l_path ? 0 : 1;
        return n;
    }
};

Scene *s_scene = nullptr;

Scene &scene()
{
    if (!s_scene) {
        s_scene = new Scene;
        s_scene->paint(); // every path built once
        // A scene that paints nothing would measure nothing.
        long boxes = 0;
        for (_jbox *b : s_scene->boxes)
            boxes += b ? 1 : 0;
        if (boxes != kColumns * kRows || s_scene->rebuilt_paths() != 0 ||
            s_scene->cords.size() != size_t(kColumns * (kRows - 1))) {
            std::fprintf(stderr, "box_paint: the scene is incomplete (%ld boxes, %zu cords, %ld "
                                 "without a path)\n",
                         boxes, s_scene->cords.size(), s_scene->rebuilt_paths());
            std::exit(1);
        }
    }
    return *s_scene;
}

void BM_paint_cached(benchmark::State &state)
{
    Scene &s = scene();
    for (auto _ : state)
        s.paint();
}

void BM_paint_one_box_moved(benchmark::State &state)
{
    Scene &s = scene();
    long rebuilt = 0;
    for (auto _ : state) {
        s.move_one();
        rebuilt = s.rebuilt_paths();
        s.paint();
    }
    state.counters["paths_rebuilt"] = static_cast<double>(rebuilt);
}

void BM_paint_cold(benchmark::State &state)
{
    Scene &s = scene();
    for (auto _ : state) {
        for (_jpatchline *l : s.cords)
            jpatchline_notifychanged(l);
        s.paint();
    }
}

// The cords alone, with their paths kept and with every one rebuilt: what
// the cache saves.
void BM_cords_cached(benchmark::State &state)
{
    Scene &s = scene();
    for (auto _ : state)
        s.paint(false);
}

void BM_cords_cold(benchmark::State &state)
{
    Scene &s = scene();
    for (auto _ : state) {
        for (_jpatchline *l : s.cords)
            jpatchline_notifychanged(l);
        s.paint(false);
    }
}

BENCHMARK(BM_cords_cached)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cords_cold)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_paint_cached)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_paint_one_box_moved)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_paint_cold)->Repetitions(5)->Unit(benchmark::kMillisecond);

class Summary : public kivbench::SummaryReporter {
protected:
    void summary() override
    {
        const double cached = time("BM_paint_cached"), moved = time("BM_paint_one_box_moved");
        const double cold = time("BM_paint_cold");
        if (cached <= 0 || moved <= 0)
            return;
        std::printf("\n20,000 object boxes and 19,800 cords painted at zoom 1 (median of 5):\n");
        std::printf("  nothing rebuilt %.1f ms, one box moved %.1f ms: ratio %.2f "
                    "(target within 1.5: %s)\n",
                    cached, moved, moved / cached, moved / cached <= 1.5 ? "met" : "MISSED");
        if (cold > 0)
            std::printf("  every path rebuilt %.1f ms (%.2f times the cached pass)\n", cold,
                        cold / cached);
        const double cc = time("BM_cords_cached"), cx = time("BM_cords_cold");
        if (cc > 0 && cx > 0)
            std::printf("  the cords alone: paths kept %.1f ms, every path rebuilt %.1f ms "
                        "(%.2f times)\n",
                        cc, cx, cx / cc);
    }
};

} // namespace

int main(int argc, char **argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    kivbench::start_application();
    Summary reporter;
    const int rc = kivbench::run_interleaved(argc, argv, &reporter);
    delete s_scene;
    s_scene = nullptr;
    return rc;
}
