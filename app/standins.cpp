#include "app/standins.h"

extern "C" {

void sysmidi_setup(void) {}

} // extern "C"
