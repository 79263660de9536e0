// Stand-in for outlet sends until they are built: nothing is connected.
#include "kernel/standin.h"

extern "C" {

void *outlet_anything(void *, symbol *, short, atom *)
{
    return nullptr;
}

} // extern "C"
