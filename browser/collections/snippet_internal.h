// What the two halves of snippets share (snippet.cpp: info and lookups;
// snippet_drag.cpp: drag tests and drops).
#pragma once

#include <string>

#include "browser/search/searchquery.h"

namespace kiv::snippet {

// A folder in the database path form without its final separators.
std::string folder_form(const char *form);

// The "type" of a `_meta` JSON text, or "" (no text, no JSON, no type).
std::string meta_type(const char *meta);

} // namespace kiv::snippet
