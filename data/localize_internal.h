// Localised strings: what tests need beyond the public interface. Not part
// of the external interface.
#pragma once

namespace kiv {

// Frees the class table, as before localize_init.
void localize_reset();

} // namespace kiv
