/*
 * Small file helpers: one reads a file's bytes, one turns a path into a path id, and one drops
 * capabilities that override file permissions.
 */
#include "support/files.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kivtest {

std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pathid register_path(const std::string &path)
{
    kiv_fsref ref;
    if (fsref_frompath(path.c_str(), 1, &ref) != 0)
        return 0;
    return path_fromfsref(&ref);
}

bool drop_permission_override()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (syscall(SYS_capget, &header, caps) != 0)
        return false;
    for (int bit : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        // The current sets were read first, so the other capabilities go back unchanged. Each
        // array element holds 32 of them.
        caps[bit / 32].effective &= ~(1u << (bit % 32));
        caps[bit / 32].permitted &= ~(1u << (bit % 32));
    }
    return syscall(SYS_capset, &header, caps) == 0;
}

} // namespace kivtest
