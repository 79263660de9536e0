/*
 * Makes empty files with plain system calls, and turns a folder path into its path id by way of a
 * file reference.
 */
#include "folder_tree.h"

#include <fcntl.h>
#include <unistd.h>

namespace kivbench {

void write_empty(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

pathid folder_id(const std::string &path)
{
    kiv_fsref ref;
    return fsref_frompath(path.c_str(), 1, &ref) == 0 ? path_fromfsref(&ref) : 0;
}

} // namespace kivbench
