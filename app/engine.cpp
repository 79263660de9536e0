/*
 * Answers as an absent engine: unavailable, start refused, shutdown empty.
 */
#include "app/engine.h"

extern "C" {

long kiv_cef_isavailable(void)
{
    return 0;
}

long kiv_cef_startup(void)
{
    return -1;
}

void kiv_cef_shutdown(void) {}

}
