#include "data/fileio_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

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

long write_all(int fd, const void *bytes, size_t n)
{
    const auto *p = static_cast<const char *>(bytes);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return errno;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

long replace_file(const char *target, const void *bytes, size_t n)
{
    static std::atomic<unsigned long> s_serial{0};
    std::string temp;
    try {
        temp = std::string(target) + "." + std::to_string(::getpid()) + "." +
               std::to_string(s_serial.fetch_add(1)) + ".tmp";
    } catch (...) {
        return ENOMEM;
    }
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    long err = write_all(fd, bytes, n);
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(temp.c_str(), target) != 0)
        err = errno;
    if (err != 0)
        ::unlink(temp.c_str());
    return err;
}

} // namespace kiv::data
