// The absent web engine: what Kiv does when no engine is installed.
#include "web/engine.h"

extern "C" long kivweb_isavailable(void)
{
    return 0;
}

extern "C" int kivweb_startup(void)
{
    return -1;
}

extern "C" int kivweb_shutdown(void)
{
    return 0;
}

namespace kivweb {

std::unique_ptr<Engine> make_engine()
{
    return nullptr;
}

} // namespace kivweb
