#include "data/atomicfile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>

namespace kiv::data {

namespace {

// The temporary file's name: this prefix and kTempRandom characters. Short
// and fixed, so that any name Linux allows beside it (NAME_MAX, 255 bytes)
// still leaves room for the temporary one.
constexpr const char *kTempPrefix = ".kiv-";
constexpr int kTempRandom = 6;

// Fresh names tried before giving up (62^6 names: a clash is rare, a
// hundred clashes in a row means something else is wrong).
constexpr int kTempTries = 100;

constexpr const char kTempChars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A 64-bit random number for the temporary name: the system's, or, when
// it has none to give, a mix of the clock, the process and a counter
// (uniqueness comes from O_EXCL anyway, the randomness only makes clashes
// rare).
uint64_t random_bits()
{
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits))
        return bits;
    static std::atomic<uint64_t> s_counter{0};
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t z = (static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30)) +
                 (static_cast<uint64_t>(::getpid()) << 40) +
                 s_counter.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
    // splitmix64's finaliser spreads the bits.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The folder part of a path, with its slash ("" for a bare name).
std::string folder_part(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Syncs the folder so that the rename itself survives a crash.
void sync_folder(const std::string &folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

} // namespace

long resolve_link_target(const std::string &path, std::string &out)
{
    try {
        std::string at = path;
        for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
            struct stat st;
            if (::lstat(at.c_str(), &st) != 0) {
                if (errno != ENOENT)
                    return errno;
                out = at;
                return 0;
            }
            if (!S_ISLNK(st.st_mode)) {
                out = at;
                return 0;
            }
            char text[PATH_MAX];
            const ssize_t n = ::readlink(at.c_str(), text, sizeof text);
            if (n < 0)
                return errno;
            if (n == 0)
                return ENOENT;
            if (static_cast<size_t>(n) >= sizeof text)
                return ENAMETOOLONG;
            std::string to(text, static_cast<size_t>(n));
            at = to[0] == '/' ? to : folder_part(at) + to;
        }
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
    return ELOOP;
}

long AtomicFile::open(const char *target)
{
    abandon();
    if (!target || !target[0])
        return EINVAL;
    try {
        std::string resolved;
        if (long err = resolve_link_target(target, resolved))
            return err;
        if (resolved.back() == '/')
            return EISDIR;
        struct stat old;
        const bool exists = ::stat(resolved.c_str(), &old) == 0;
        if (!exists && errno != ENOENT)
            return errno;
        if (exists && S_ISDIR(old.st_mode))
            return EISDIR;
        const std::string folder = folder_part(resolved);
        int err = EEXIST;
        for (int attempt = 0; attempt < kTempTries && err == EEXIST; ++attempt) {
            std::string name = folder + kTempPrefix;
            uint64_t bits = random_bits();
            for (int i = 0; i < kTempRandom; ++i) {
                name += kTempChars[bits % (sizeof kTempChars - 1)];
                bits /= sizeof kTempChars - 1;
            }
            // 0666 less the umask for a new file; an old file's bits below.
            const int fd = ::open(name.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                err = errno;
                continue;
            }
            fd_ = fd;
            temp_ = std::move(name);
            err = 0;
        }
        if (err)
            return err;
        target_ = std::move(resolved);
        if (exists && S_ISREG(old.st_mode)) {
            // Owner first: changing it may clear the set-id bits that
            // fchmod then puts back. Only the superuser may give a file to
            // someone else, so a failure here is expected and harmless.
            (void)::fchown(fd_, old.st_uid, old.st_gid);
            if (::fchmod(fd_, old.st_mode & 07777) != 0) {
                const int saved = errno;
                abandon();
                return saved;
            }
        }
        return 0;
    } catch (const std::bad_alloc &) {
        abandon();
        return ENOMEM;
    }
}

long AtomicFile::write(const void *bytes, size_t n)
{
    if (fd_ < 0)
        return EBADF;
    return write_all(fd_, bytes, n);
}

long AtomicFile::commit()
{
    if (fd_ < 0)
        return EBADF;
    long err = ::fsync(fd_) != 0 ? errno : 0;
    if (::close(fd_) != 0 && err == 0)
        err = errno;
    fd_ = -1;
    if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0)
        err = errno;
    if (err != 0) {
        abandon();
        return err;
    }
    sync_folder(folder_part(target_));
    temp_.clear();
    target_.clear();
    return 0;
}

void AtomicFile::abandon()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    target_.clear();
}

long replace_file(const char *target, const void *bytes, size_t n)
{
    AtomicFile file;
    if (long err = file.open(target))
        return err;
    if (long err = file.write(bytes, n))
        return err;  // abandoned by the destructor
    return file.commit();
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
        if (w == 0)
            return EIO;  // no progress and no error: never loop forever
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

} // namespace kiv::data
