// The order in which the browser's categories register their owners.
#include <iterator>

#include "browser/categories/categoryowner.h"
#include "browser/categories/objects_categoryowner.h"

namespace {

// The category whose owner class Kiv builds fills its step's function; the
// order stays the same whichever are built. "shaders" has no category.
const t_browsercategory_step s_steps[] = {
    {"objects_categoryowner", "browser_objects", objects_categoryowner_initclass},
    {"audio_categoryowner", "browser_audio", nullptr},
    {"video_categoryowner", "browser_video", nullptr},
    {"image_categoryowner", "browser_images", nullptr},
    {"snippet_categoryowner", "browser_snippet", nullptr},
    {"shaders_categoryowner", nullptr, nullptr},
    {"wentro_categoryowner", "browsewentro", nullptr},
    {"qolm_categoryowner", "browseqolm", nullptr},
    {"collections_categoryowner", "browsecollections", nullptr},
    {"plugin_categoryowner", "browser_plugin", nullptr},
    {"zubdsp_categoryowner", "browsezubdsp", nullptr},
    {"zubvrt_categoryowner", "browsezubvrt", nullptr},
    {"zubop_dsp_categoryowner", "browsezubop_dsp", nullptr},
    {"zubop_vrt_categoryowner", "browsezubop_vrt", nullptr},
};

bool s_done = false;

} // namespace

extern "C" {

void browsercategories_initclass(void)
{
    if (s_done)
        return;
    s_done = true;
    for (const t_browsercategory_step &step : s_steps)
        if (step.initclass)
            step.initclass();
}

const t_browsercategory_step *browsercategories_steps(long *count)
{
    if (count)
        *count = long(std::size(s_steps));
    return s_steps;
}

} // extern "C"
