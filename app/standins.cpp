#include "app/standins.h"

extern "C" {

object *jed_new(const char *)
{
    return nullptr;
}

void sysmidi_setup(void) {}

long wiretap_count(void)
{
    return 0;
}

} // extern "C"
