// Feeds arbitrary bytes as a typed search to the browser's search-term
// tokenizer, then the optimizer and the text routines. Every term must be
// non-empty and within the term limit, every key within the key limit, and
// groups no deeper than the nesting limit; nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "browser/search/searchterm.h"
#include "fuzz_kernel.h"
#include "kiv.h"

namespace {

void check(_linklist *list, t_searchterm_token *parent, int depth)
{
    kivfuzz::require(depth <= SEARCHTERM_DEPTH_MAX);
    // Element by element: an index walk would make long lists quadratic.
    for (linklistelem *e = list->head; e; e = e->next) {
        auto *t = static_cast<t_searchterm_token *>(e->thing);
        kivfuzz::require(t && t->parent == parent);
        kivfuzz::require(!t->key || std::string(t->key).size() <= SEARCHTERM_KEY_MAX);
        if (t->type == SEARCHTERM_TERM) {
            const std::string value(static_cast<const char *>(t->value));
            kivfuzz::require(!value.empty() && value.size() <= SEARCHTERM_TERM_MAX);
        } else {
            check(static_cast<_linklist *>(t->value), t, depth + 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    // The text stops at its first zero byte, as a C string does.
    const std::string text(reinterpret_cast<const char *>(data), size);
    _linklist *tokens = unibrowser_search_searchstring_to_tokenlist(text.c_str());
    kivfuzz::require(tokens != nullptr);
    check(tokens, nullptr, 0);
    _dictionary *elements = dictionary_new();
    const std::string normalised = kiv::search::normalise(tokens, elements);
    check(tokens, nullptr, 0);
    object_free(elements);
    object_free(tokens);

    std::string copy = text.c_str();
    trim(copy.data());
    sysmem_freeptr(escape_forlike(text.c_str()));
    sysmem_freeptr(unquote(text.c_str()));
    return 0;
}
