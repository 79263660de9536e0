#include "app/standins.h"

extern "C" {

object *jed_new(const char *)
{
    return nullptr;
}

void sysmidi_setup(void) {}

} // extern "C"
