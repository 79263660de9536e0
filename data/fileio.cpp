#include "data/fileio_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kiv::data {

long read_file(const char *path, std::vector<char> &bytes)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    long err = 0;
    try {
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_size > 0)
            bytes.reserve(static_cast<size_t>(st.st_size) + 1);
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                err = errno;
                break;
            }
            if (n == 0)
                break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    } catch (...) {
        err = ENOMEM;
    }
    ::close(fd);
    return err;
}

} // namespace kiv::data
