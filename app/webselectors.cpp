// The one table of application messages that web pages may send.
#include "app/webselectors.h"

#include <cstring>

namespace kiv::app {

namespace {

// A page is outside input: each row here must only show Kiv's own
// documentation or windows, whatever its arguments.
const char *const kAllowed[] = {
    "showdoc",  "opendoc",  "reference", "docintro",       "docnew",          "doctesting",
    "shortcuts", "kivindex", "vepindex",  "vrtindex",       "htmlref",         "html_ref",
    "openrefbar", "showunibrowser", "openunibrowser", "packagebrowser",
};

} // namespace

bool web_selector_allowed(const char *selector)
{
    if (!selector)
        return false;
    for (const char *row : kAllowed)
        if (std::strcmp(row, selector) == 0)
            return true;
    return false;
}

} // namespace kiv::app
