// The application messages a web page may send with a "kiv:" URL.
#pragma once

namespace kiv::app {

// Whether a page may send the selector to the application object: only
// documentation, reference and window navigation; never servers, shell
// commands, launching, opening or writing files, or quitting. Any thread.
bool web_selector_allowed(const char *selector);

} // namespace kiv::app
