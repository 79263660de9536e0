// Feeds text to the parameter value reader for every type and unit style,
// and to the note-name reader: no crash, and what is read becomes a finite
// linear value in a finite range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kiv.h"
#include "objects/kivpcre.h"
#include "params/param_value.h"

#include "fuzz_kernel.h"

namespace {

// Longer texts are not typed into a parameter; the readers are linear.
constexpr size_t kMaxText = 4096;

// A record of the reader's own: the reader needs no owner, class or hub,
// only the fields of type, range and units.
param_object *record()
{
    static param_object *x = [] {
        auto *r = new param_object{};
        static atom items[2];
        atom_setsym(&items[0], gensym("Off"));
        atom_setsym(&items[1], gensym("On"));
        r->enum_items = items;
        r->enum_count = 2;
        r->parameter_mmin = -1000;
        r->parameter_mmax = 1000;
        r->parameter_exponent = 2;
        r->parameter_units = gensym("");
        return r;
    }();
    return x;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    static bool ready = [] {
        kivpcre_init();
        param_value_init();
        return true;
    }();
    kivfuzz::require(ready);
    if (size > kMaxText)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // the readers take C text
    param_object *x = record();
    for (int32_t type = 0; type <= PARAM_TYPE_ENUM; type++) {
        x->parameter_type = type;
        for (int32_t style = 0; style <= PARAM_UNIT_NATIVE; style++) {
            x->parameter_unitstyle = style;
            double v = 0;
            param_object_parameter_stringtovalue(x, &v, text.c_str());
            kivfuzz::require(!std::isnan(v));
            kivfuzz::require(std::isfinite(param_object_real2linear(x, v)));
            char buf[PARAM_TEXT_SIZE];
            param_object_parameter_valuetostring(x, buf, sizeof buf, param_object_real2linear(x, v));
        }
    }
    long note = param_object_parameter_note2num(text.c_str());
    char buf[8];
    param_object_parameter_num2note(note, buf, sizeof buf);
    return 0;
}
