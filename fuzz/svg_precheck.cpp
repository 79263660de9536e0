// Feeds random text to the SVG pre-check, as files, resources, messages
// and collectives would reach it. Whatever it accepts is within the SVG
// limits and is accepted again when checked once more, so that the text
// handed to JUCE never depends on a reading the check itself would refuse.
#include <cstddef>
#include <cstdint>

#include "graphics/limits.h"
#include "graphics/svg_precheck.h"

#include "fuzz_kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using kivfuzz::require;
    kivfuzz::start_kernel();
    const kiv_svg_checked checked = kiv_svg_precheck(data, size);
    require(checked.refusal.empty() || checked.text.empty());
    if (!checked.refusal.empty())
        return 0;
    require(checked.text.size() <= kiv::graphics::limits::kSvgTextMaxBytes);
    const kiv_svg_checked again = kiv_svg_precheck(checked.text.data(), checked.text.size());
    require(again.refusal.empty());
    return 0;
}
