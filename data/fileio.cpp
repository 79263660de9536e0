/*
 * Reads whole files into memory under a byte limit and words the errors for two kinds of refusal.
 * Both read_file overloads go through read_bounded, which takes a descriptor from open_whole,
 * fills the vector chunk by chunk and closes the descriptor. check_whole_file runs open_whole
 * alone, so it applies the same tests without reading. Results are 0 or errno values, and
 * post_refused_file turns EFBIG and EINVAL into messages.
 */
#include "data/fileio_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "kernel/post.h"

namespace kiv::data {

namespace {

// Opens the file for reading without blocking (a FIFO would wait for a
// writer for ever) and answers its descriptor when it is a regular file of
// at most limit bytes, else -1 and *err.
int open_whole(const char *path, size_t limit, long *err)
{
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        *err = EINVAL;
    } else if (static_cast<uint64_t>(st.st_size) > limit) {
        *err = EFBIG;
    } else {
        // The descriptor is known to be a regular file here, so blocking mode is put back; it is
        // still answered if either fcntl call fails.
        const int status = ::fcntl(fd, F_GETFL);
        if (status >= 0)
            ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
        return fd;
    }
    ::close(fd);
    return -1;
}

template <typename Byte>
long read_bounded(const char *path, std::vector<Byte> &bytes, size_t limit)
{
    long err = 0;
    const int fd = open_whole(path, limit, &err);
    if (fd < 0)
        return err;
    try {
        bytes.clear();
        struct stat st;
        // The size only saves reallocations: without it the loop still reads to the end.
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
            // A file that grows while it is read is held to the limit too.
            if (static_cast<size_t>(n) > limit - bytes.size()) {
                // With a limit of 100 and 90 bytes held, a chunk of 11 is refused whole, and the
                // 90 stay in the vector.
                err = EFBIG;
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    } catch (...) {
        // Caught here so that a failed allocation still reaches the close below.
        err = ENOMEM;
    }
    ::close(fd);
    return err;
}

} // namespace

long read_file(const char *path, std::vector<char> &bytes, size_t limit)
{
    return read_bounded(path, bytes, limit);
}

long read_file(const char *path, std::vector<unsigned char> &bytes, size_t limit)
{
    return read_bounded(path, bytes, limit);
}

long check_whole_file(const char *path, size_t limit)
{
    long err = 0;
    const int fd = open_whole(path, limit, &err);
    if (fd >= 0)
        ::close(fd);
    return err;
}

bool post_refused_file(const char *shown, long err, size_t limit)
{
    if (err == EFBIG) {
        error("%s: larger than %zu bytes, the most a document may have", shown, limit);
        return true;
    }
    if (err == EINVAL) {
        error("%s: not a regular file", shown);
        return true;
    }
    return false;
}

} // namespace kiv::data
