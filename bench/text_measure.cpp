// Measuring box labels: 20,000 labels of the kind object boxes hold
// ("metro 125", "pack 0 0 s", "route left right 3"), each measured in the
// box font ("Arial" 12, a character height) through Kiv's font functions,
// against JUCE measuring the same texts with the same face and height in
// the same run. Three passes, interleaved:
// - juce: getStringWidthFloat on a font made once (the reference);
// - kiv: jfont_text_measure with one font record made once;
// - kiv, a font per label: jfont_create, jfont_text_measure, jfont_destroy
//   for each label, as a box that paints its text does.
// The summary checks the kiv pass against the reference (target: at most
// 1.3 times) and prints the font-per-label pass for comparison.
#include "app_start.h"
#include "bench_main.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "graphics/fontresolve.h"
#include "graphics/jgraphics.h"
#include "kiv.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace {

constexpr int kLabels = 20000;
constexpr const char *kBoxFont = "Arial";
constexpr double kBoxFontSize = 12;

const std::vector<std::string> &labels()
{
    static const std::vector<std::string> all = [] {
        static const char *const heads[] = {"metro", "pack", "route", "+", "*", "t", "gate",
                                            "counter", "select", "prepend", "print", "zl.group",
                                            "line", "receive", "send", "unpack", "sprintf",
                                            "coll", "delay", "scale"};
        static const char *const words[] = {"left", "right", "bang", "set", "s", "i", "f",
                                            "b", "l", "result", "mix", "level"};
        std::vector<std::string> out;
        out.reserve(kLabels);
        for (int i = 0; i < kLabels; i++) {
            std::string s = heads[i % 20];
            for (int a = 0; a < 1 + i % 4; a++)
                s += (a % 2 ? " " + std::string(words[(i / 20 + a) % 12])
                            : " " + std::to_string((i * 7 + a * 13) % 1000));
            out.push_back(s);
        }
        return out;
    }();
    return all;
}

// JUCE's font of the face Kiv resolves the box font to, at the same height.
juce::Font reference_font()
{
    const auto *face = kiv::graphics::kiv_font_resolve(kBoxFont, false, false);
    return juce::Font(juce::String::fromUTF8(face->family.c_str()),
                      juce::String::fromUTF8(face->style.c_str()),
                      float(kBoxFontSize * face->ratio));
}

void BM_labels_juce(benchmark::State &state)
{
    const juce::Font font = reference_font();
    double total = 0;
    for (auto _ : state) {
        total = 0;
        for (const std::string &label : labels())
            total += font.getStringWidthFloat(juce::String::fromUTF8(label.c_str()));
        benchmark::DoNotOptimize(total);
    }
    state.counters["width_sum"] = total;
}

void BM_labels_kiv(benchmark::State &state)
{
    t_jfont *font = jfont_create(kBoxFont, 0, 0, kBoxFontSize);
    double total = 0;
    for (auto _ : state) {
        total = 0;
        for (const std::string &label : labels()) {
            double w = 0, h = 0;
            jfont_text_measure(font, label.c_str(), &w, &h);
            total += w;
        }
        benchmark::DoNotOptimize(total);
    }
    jfont_destroy(font);
    state.counters["width_sum"] = total;
}

void BM_labels_kiv_font_per_label(benchmark::State &state)
{
    double total = 0;
    for (auto _ : state) {
        total = 0;
        for (const std::string &label : labels()) {
            t_jfont *font = jfont_create(kBoxFont, 0, 0, kBoxFontSize);
            double w = 0, h = 0;
            jfont_text_measure(font, label.c_str(), &w, &h);
            jfont_destroy(font);
            total += w;
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["width_sum"] = total;
}

BENCHMARK(BM_labels_juce)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_labels_kiv)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_labels_kiv_font_per_label)->Repetitions(5)->Unit(benchmark::kMillisecond);

class Summary : public kivbench::SummaryReporter {
protected:
    void summary() override
    {
        const double juce_ms = time("BM_labels_juce"), kiv_ms = time("BM_labels_kiv");
        if (juce_ms <= 0 || kiv_ms <= 0)
            return;
        const auto *face = kiv::graphics::kiv_font_resolve(kBoxFont, false, false);
        std::printf("\n20,000 box labels measured in \"%s\" %g (%s %s), median of 5:\n", kBoxFont,
                    kBoxFontSize, face->family.c_str(), face->style.c_str());
        std::printf("  JUCE alone %.2f ms, jfont_text_measure %.2f ms: ratio %.2f "
                    "(target within 1.3: %s)\n",
                    juce_ms, kiv_ms, kiv_ms / juce_ms, kiv_ms / juce_ms <= 1.3 ? "met" : "MISSED");
        const double per_label = time("BM_labels_kiv_font_per_label");
        if (per_label > 0)
            std::printf("  a font made for each label %.2f ms (%.2f times JUCE alone)\n",
                        per_label, per_label / juce_ms);
    }
};

} // namespace

int main(int argc, char **argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    kivbench::start_application();
    // Kiv's and JUCE's sums must agree: both measure the same face.
    double kiv_sum = 0, juce_sum = 0;
    t_jfont *font = jfont_create(kBoxFont, 0, 0, kBoxFontSize);
    const juce::Font reference = reference_font();
    for (const std::string &label : labels()) {
        double w = 0;
        jfont_text_measure(font, label.c_str(), &w, nullptr);
        kiv_sum += w;
        juce_sum += reference.getStringWidthFloat(juce::String::fromUTF8(label.c_str()));
    }
    jfont_destroy(font);
    if (std::abs(kiv_sum - juce_sum) > 1e-6 * juce_sum || juce_sum <= 0) {
        std::fprintf(stderr, "text_measure: Kiv measures %.3f, JUCE %.3f\n", kiv_sum, juce_sum);
        return 1;
    }
    Summary reporter;
    return kivbench::run_interleaved(argc, argv, &reporter);
}
