/*
 * Guards the folder for local sockets and the shared token by checking type, owner and permission
 * bits before a path or token is handed out. user_token checks the folder first, then reads the
 * token file or makes it, and remembers the result per folder for the life of the process.
 * clear_socket_path works on a path from its caller and probes it through connect_local. The
 * ownership checks all compare with expected_owner, which one atomic can override.
 */
#include "web/socketfolder.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/post.h"
#include "platform/linuxfs.h"
#include "web/remotelimits.h"
#include "web/stream.h"

namespace kiv::web {

namespace {

std::atomic<long> g_owner_override{-1};

constexpr const char *kTokenName = "token";

// A peer that answers a probe within this time makes a socket file live.
constexpr int kProbeTimeoutMs = 100;

// The mask 077 covers the bits of group and others: 0600 and 0400 pass, while 0640 leaves 040 and
// fails.
bool is_private(const struct stat &st)
{
    return long(st.st_uid) == expected_owner() && (st.st_mode & 077) == 0;
}

// Upper-case digits are refused as well, and out is left alone unless the whole text passes.
bool parse_token(const char *text, long size, std::string &out)
{
    if (size != kTokenDigits)
        return false;
    for (long i = 0; i < size; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    out.assign(text, size_t(size));
    return true;
}

enum class TokenRead { ok, missing, unsafe };

TokenRead read_token(const std::string &path, std::string &out)
{
    // O_NOFOLLOW makes a symbolic link at the name fail, and O_NONBLOCK keeps the open from
    // hanging on a FIFO without a writer. ENOENT alone counts as missing, so a token that exists
    // but cannot be opened is not taken as a reason to make one.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? TokenRead::missing : TokenRead::unsafe;
    struct stat st;
    // One byte more than a token: a file that grew after fstat gives 65 bytes, which parse_token
    // refuses.
    char text[kTokenDigits + 1];
    long got = 0;
    // Checks the open descriptor rather than the path, so the answer holds for the very file that
    // is read even if the name changes meanwhile.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && is_private(st) &&
              st.st_size == kTokenDigits;
    while (ok && got < long(sizeof text)) {
        const ssize_t n = read(fd, text + got, sizeof text - size_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += long(n);
    }
    close(fd);
    return ok && parse_token(text, got, out) ? TokenRead::ok : TokenRead::unsafe;
}

bool make_token(const std::string &folder, std::string &out)
{
    unsigned char bytes[kTokenBytes];
    size_t have = 0;
    while (have < sizeof bytes) {
        const ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        have += size_t(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        // High half first: the byte 0xA7 becomes "a7".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    // The temporary file lies in the same folder because a rename cannot cross file systems.
    std::string temp = folder + "/.token-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);   // O_EXCL, mode 0600
    if (fd < 0)
        return false;
    // The bytes are flushed before the file gets its final name, so other processes find a whole
    // token there. A short write counts as a failure.
    bool ok = write(fd, hex.data(), hex.size()) == ssize_t(hex.size()) && fsync(fd) == 0;
    // close stands first so that it runs even when the write failed.
    ok = close(fd) == 0 && ok;
    // Never over a token another process made meanwhile: its peers hold it.
    if (ok && kiv::platform::rename_noreplace(temp, folder + "/" + kTokenName) == 0) {
        out = hex;
        return true;
    }
    unlink(temp.c_str());
    return false;
}

} // namespace

long expected_owner()
{
    const long set = g_owner_override.load();
    return set >= 0 ? set : long(geteuid());
}

void set_expected_owner_for_tests(long uid)
{
    g_owner_override.store(uid);
}

std::string socket_folder()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative value is ignored, as it would depend on the current directory.
    if (runtime && runtime[0] == '/') {
        std::string base(runtime);
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        return base + "/kiv";
    }
    return "/tmp/kiv-" + std::to_string(geteuid());
}

std::string checked_socket_folder()
{
    const std::string folder = socket_folder();
    // mkdir never follows a link at the name, and a folder made here
    // starts private: the umask can only narrow 0700.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error("kiv: unsafe socket folder %s", folder.c_str());
        return {};
    }
    struct stat st;
    // An existing entry of whatever type also gets here through EEXIST, so its type, owner and
    // mode are tested now.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !is_private(st)) {
        error("kiv: unsafe socket folder %s", folder.c_str());
        return {};
    }
    return folder;
}

bool clear_socket_path(const std::string &path, const char *who)
{
    if (long(path.size()) > kMaxSocketPath) {
        error("%s: socket path longer than %ld bytes: %s", who, kMaxSocketPath, path.c_str());
        return false;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        error("%s: cannot look at %s: %s", who, path.c_str(), std::strerror(errno));
        return false;
    }
    if (!S_ISSOCK(st.st_mode) || long(st.st_uid) != expected_owner()) {
        error("%s: %s is in the way of the socket and is kept", who, path.c_str());
        return false;
    }
    // Our own socket: another Kiv may still serve it, and taking its name
    // would cut its peers off.
    if (connect_local(path, kProbeTimeoutMs)) {
        error("%s: %s is in use", who, path.c_str());
        return false;
    }
    // ENOENT means that the name vanished after lstat, which is just as good as removing it.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error("%s: cannot remove the old socket %s: %s", who, path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool is_plain_name(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool user_token(std::string &hex)
{
    static std::mutex lock;
    static std::map<std::string, std::string> known;   // folder -> token
    const std::string folder = checked_socket_folder();
    if (folder.empty())
        return false;
    // Held while reading and making the token, so threads of this process cannot race each other
    // to make it. The folder check above runs on each call, even for a remembered token.
    std::lock_guard<std::mutex> hold(lock);
    if (auto it = known.find(folder); it != known.end()) {
        hex = it->second;
        return true;
    }
    const std::string path = folder + "/" + kTokenName;
    std::string token;
    TokenRead got = read_token(path, token);
    if (got == TokenRead::missing && !make_token(folder, token))
        got = read_token(path, token);   // another process won the race
    else if (got == TokenRead::missing)
        got = TokenRead::ok;
    if (got != TokenRead::ok) {
        error("kiv: unsafe token file %s", path.c_str());
        return false;
    }
    // Failures are not remembered, so a later call tries again.
    known[folder] = token;
    hex = token;
    return true;
}

bool equal_in_constant_time(const char *a, const char *b)
{
    constexpr size_t kMax = 256;
    if (!a || !b)
        return false;
    // Looks at no more than 257 bytes per text; a length of 257 stands for "too long".
    const size_t la = strnlen(a, kMax + 1), lb = strnlen(b, kMax + 1);
    // The length results go into diff instead of causing an early return, and the comparison below
    // adds to them.
    unsigned diff = unsigned(la != lb) | unsigned(la > kMax);
    // Every byte up to the shorter length is looked at whatever it holds.
    const size_t n = la < lb ? la : lb;
    for (size_t i = 0; i < n && i < kMax; ++i)
        diff |= unsigned(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return diff == 0;
}

} // namespace kiv::web
