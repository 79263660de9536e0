/* A test external that cannot be loaded: it needs a function the host
 * does not have, so opening it fails before any of its code runs. */
#include "kernel/class.h"

extern void kivtest_function_the_host_lacks(void);

void ext_main(void *bundle)
{
    kivtest_function_the_host_lacks();
}
