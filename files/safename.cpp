// Walks a relative name below a folder on descriptors, one component at a
// time and never through a link, so that what is checked is what is used.
#include "files/safename.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files/pathname.h"

namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool split(const char *relative, std::vector<std::string> &parts)
{
    if (!relative || !*relative)
        return false;
    const char *p = relative;
    for (;;) {
        const char *slash = std::strchr(p, '/');
        const size_t n = slash ? size_t(slash - p) : std::strlen(p);
        std::string part(p, n);
        if (!kiv_safe_component(part.c_str()))
            return false;
        parts.push_back(std::move(part));
        if (!slash)
            return true;
        p = slash + 1;
    }
}

int open_folder_nofollow(int at, const char *name)
{
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The walk both public functions share: the folder's system path in base,
// the descriptor of the folder holding the last component (the caller
// owns it) and that component. -1 when refused.
int walk(pathid folder, const char *relative, long flags, std::string &base,
         std::vector<std::string> &parts)
{
    if (!split(relative, parts))
        return -1;
    char root[KIV_PATH_BUFSIZE];
    if (path_toabsolutesystempath(folder, nullptr, root) != 0 || root[0] != '/')
        return -1;
    base = root;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // The folder itself is the caller's choice and may be reached through a
    // link (a temporary folder under a linked /tmp); only what lies below
    // it is the file's doing.
    Fd at(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0)
        return -1;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = open_folder_nofollow(at.get(), parts[i].c_str());
        if (next < 0 && errno == ENOENT && (flags & KIV_SAFE_MAKEFOLDERS)) {
            if (::mkdirat(at.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST)
                return -1;
            next = open_folder_nofollow(at.get(), parts[i].c_str());
        }
        if (next < 0)
            return -1; // ELOOP for a link, ENOTDIR for a file, ENOENT
        at.reset(next);
    }
    struct stat st;
    if (::fstatat(at.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return -1;
    return at.release();
}

} // namespace

extern "C" {

long kiv_safe_component(const char *name)
{
    if (!name)
        return 0;
    return kiv_safe_component_n(name, long(strnlen(name, KIV_SAFE_COMPONENT_MAX + 1)));
}

long kiv_safe_component_n(const char *name, long length)
{
    if (!name || length <= 0 || length > KIV_SAFE_COMPONENT_MAX)
        return 0;
    if (std::memchr(name, '\0', size_t(length)) || std::memchr(name, '/', size_t(length)))
        return 0;
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
        return 0;
    return 1;
}

long kiv_safe_join(pathid folder, const char *relative, long flags, char *out)
{
    if (!out)
        return -1;
    out[0] = '\0';
    std::string base;
    std::vector<std::string> parts;
    const int at = walk(folder, relative, flags, base, parts);
    if (at < 0)
        return -1;
    ::close(at);
    std::string result = base == "/" ? std::string() : base;
    for (const std::string &part : parts)
        result += "/" + part;
    // By construction every component is a plain name below base; the
    // prefix check guards that construction against a future change.
    if (result.size() >= KIV_PATH_BUFSIZE || result.size() <= base.size() ||
        result.compare(0, base.size(), base) != 0)
        return -1;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}

int kiv_safe_openfile(pathid folder, const char *relative, long flags)
{
    std::string base;
    std::vector<std::string> parts;
    Fd at(walk(folder, relative, flags, base, parts));
    if (at.get() < 0)
        return -1;
    // Non-blocking so that a FIFO planted under the name cannot hang us;
    // anything but a regular file is refused afterwards.
    Fd fd(::openat(at.get(), parts.back().c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0)
        return -1;
    return fd.release();
}

} // extern "C"
