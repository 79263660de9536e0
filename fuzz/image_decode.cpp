// Feeds random bytes to Kiv's image decoders (PNG, JPEG, GIF), as a file,
// pasted data or base64 text would reach them. Whatever decodes is within
// the limits, and no decoder ever asks for more memory than one image of
// the largest allowed size.
#include <cstddef>
#include <cstdint>

#include "graphics/imagecodec.h"
#include "graphics/limits.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    namespace codec = kiv::graphics::codec;
    const juce::Image image = kiv_image_decode(data, size);
    if (image.isValid())
        require(kiv::graphics::limits::image_size_allowed(image.getWidth(), image.getHeight()));
    require(codec::largest_request() <= codec::kMaxRequest);
    return 0;
}
