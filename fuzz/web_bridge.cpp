// Feeds a page's bridge message to the decoder. Checks its promises: a
// message only for a row of the table with the row's argument count, a
// reason for every refusal, and answers that are JSON again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kiv.h"
#include "web/bridge.h"

#include "fuzz_kernel.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    const std::string json(reinterpret_cast<const char *>(data), size);
    std::string why;
    auto m = kivweb::decode_page_message(json, why);
    if (!m) {
        require(!why.empty());
        return 0;
    }
    require(m->row && m->args.size() >= m->row->min_args && m->args.size() <= m->row->max_args);
    // What a page sent comes back as JSON the reader takes again.
    require(kivweb::from_json(kivweb::to_json(kivweb::Value(m->args))).has_value());
    return 0;
}
