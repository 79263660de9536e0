// Small utilities: random numbers, bounded texts, quoting, versions and
// system information.
#include "kernel/utils.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <mutex>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

#include "data/charset.h"
#include "data/hashtab.h"
#include "kernel/hooks.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systime.h"

namespace {

// --- locale ----------------------------------------------------------------

// Numbers are written the same way whatever LANG says: formatting switches
// the calling thread to the "C" locale for the duration of the call.
locale_t c_locale()
{
    // Made once, on first use, and kept for the life of the process. If newlocale fails this is
    // null, and CLocaleScope then leaves the thread's locale alone.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

class CLocaleScope {
public:
    // uselocale returns the locale it replaces, which the destructor puts back. A null previous_
    // means that nothing was switched and nothing is to be restored.
    CLocaleScope() : previous_(c_locale() ? uselocale(c_locale()) : static_cast<locale_t>(0)) {}
    ~CLocaleScope()
    {
        if (previous_)
            uselocale(previous_);
    }
    // A copy would restore the locale a second time, possibly after the thread had moved on to
    // another one.
    CLocaleScope(const CLocaleScope &) = delete;
    CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
    locale_t previous_;
};

// --- random numbers --------------------------------------------------------

// Park and Miller's minimal standard generator: seed = 16807 * seed mod
// (2^31 - 1), computed with Schrage's method so nothing overflows 32 bits.
constexpr int32_t kRandA = 16807;
constexpr int32_t kRandM = 2147483647;
constexpr int32_t kRandQ = 127773; // kRandM / kRandA
constexpr int32_t kRandR = 2836;   // kRandM % kRandA
// Steps taken to warm up a table before its entries are filled.
constexpr int kRandWarmup = 8;
// Divisor that maps an output value onto a table index: 1 + (M - 1) / 32.
constexpr int32_t kRandDiv = 1 + (kRandM - 1) / KIV_RAND_TABLESIZE;

// Needs a seed in 1 .. M-1 and returns one in the same range. It relies on M = A * Q + R: a seed
// of 127773 gives k = 1 and 16807 * 0 - 2836 = -2836, which becomes 2147480811 once M is added,
// exactly 16807 * 127773.
int32_t rand_step(int32_t seed)
{
    const int32_t k = seed / kRandQ;
    seed = kRandA * (seed - k * kRandQ) - kRandR * k;
    // Both products are below M, so the difference is above -M and a single addition brings it
    // back into range.
    if (seed < 0)
        seed += kRandM;
    return seed;
}

// One generator's table and output value, with a flag that lets one draw in
// at a time.
struct Generator {
    int32_t table[KIV_RAND_TABLESIZE] = {};
    // Zero marks a table that has not been filled yet. Later outputs are generator states, which
    // are never 0, so ran1s can use the value as its test.
    int32_t out = 0;
    std::atomic_flag busy = ATOMIC_FLAG_INIT;

    // Acquire here pairs with release in unlock, so the next holder sees the table, output and
    // seed as the last one left them.
    bool try_lock() { return !busy.test_and_set(std::memory_order_acquire); }
    // Not recursive: a thread that already holds the flag would spin here for good.
    void lock()
    {
        while (!try_lock())
            std::this_thread::yield();
    }
    void unlock() { busy.clear(std::memory_order_release); }
};

// Shared by ran1, with a seed from its caller, and by rerand, with g_seed1. Draws through either
// one therefore change the table the other reads.
Generator g_gen1;
Generator g_gen2;
// The kernel's two seeds, each guarded by its generator's flag.
int32_t g_seed1 = 1;
int32_t g_seed2 = 1;

// --- system information ----------------------------------------------------

// Sizes of the application texts (UTF-8 file name, executable name) and of
// the host-system text.
constexpr size_t kAppFileNameSize = 512;
constexpr size_t kExecutableNameSize = 256;
constexpr size_t kOsVersionSize = 512;

// Empty texts and zeros until sysinfo_acquire has filled it. The getters return pointers into this
// record and take no lock, so it is meant to be filled before others read it.
struct SysInfo {
    char appfilename[kAppFileNameSize] = "";
    char executablename[kExecutableNameSize] = "";
    char osversion[kOsVersionSize] = "";
    long major = 0;
    long minor = 0;
    long fix = 0;
};

SysInfo g_sysinfo;
std::once_flag g_sysinfo_once;

// The table of legacy string lists: made empty on first use, read-only.
_hashtab *g_sysres = nullptr;
std::once_flag g_sysres_once;

// Reads a run of decimal digits (none: 0), saturating at LONG_MAX.
long read_number(const char *&p)
{
    long n = 0;
    while (*p >= '0' && *p <= '9') {
        const int digit = *p - '0';
        // The test comes before the multiplication so that it cannot overflow. With a 64-bit long,
        // 922337203685477580 followed by 7 gives exactly LONG_MAX, while a following 8 saturates,
        // as do all digits after it.
        n = (n > (LONG_MAX - digit) / 10) ? LONG_MAX : n * 10 + digit;
        ++p;
    }
    return n;
}

// White space as the "C" locale classifies it; bytes from 128 up are never
// white space there (nor, on glibc, in a UTF-8 locale, where such bytes are
// parts of characters).
bool is_space(unsigned char c)
{
    // The parameter is unsigned because isspace must not be given a negative value other than EOF,
    // which a plain char from 128 up could turn into.
    return c < 128 && std::isspace(c);
}

bool has_space(const char *text, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (is_space(static_cast<unsigned char>(text[i])))
            return true;
    return false;
}

// --- texts -----------------------------------------------------------------

// A length byte holds at most this many characters.
constexpr size_t kPstringMax = 255;

// The most quotestring copies: its buffer less two quotes and the zero.
constexpr size_t kQuoteMax = KIV_QUOTESTRING_BUFSIZE - 3;

struct Version {
    long number[3] = {0, 0, 0};
    bool has_suffix = false;
};

Version parse_version(const char *text)
{
    Version v;
    const char *p = text ? text : "";
    for (int i = 0; i < 3; ++i) {
        v.number[i] = read_number(p);
        if (i < 2) {
            if (*p != '.')
                break;
            ++p;
        }
    }
    v.has_suffix = *p != '\0';
    return v;
}

} // namespace

extern "C" {

// --- random numbers --------------------------------------------------------

void ran1s(int32_t *seed, int32_t *table, int32_t *out)
{
    // A seed of 0 or below is the caller's request to start over, and a zero output means the
    // table was never filled. Either way the table is rebuilt before the draw.
    if (*seed <= 0 || *out == 0) {
        // The absolute value, taken in 64 bits so that INT32_MIN has one,
        // and kept in 1 .. M-1: a seed of M would step to 0 and stay there.
        int64_t s = *seed;
        // INT32_MIN becomes 2147483648 and then 1, and -5 becomes 5. Both 0 and M leave a
        // remainder of 0, which the next line replaces by 1.
        s = (s < 0 ? -s : s) % kRandM;
        int32_t state = s == 0 ? 1 : static_cast<int32_t>(s);
        // Counts down so that the first kRandWarmup states are thrown away and the rest fill the
        // table from its last entry to its first.
        for (int i = KIV_RAND_TABLESIZE + kRandWarmup - 1; i >= 0; --i) {
            state = rand_step(state);
            if (i < KIV_RAND_TABLESIZE)
                table[i] = state;
        }
        *seed = state;
        *out = table[0];
    }
    *seed = rand_step(*seed);
    // The previous output picks the entry. With 32 entries the divisor is 67108864, so the largest
    // output, 2147483646, gives index 31 and the index stays inside the table.
    const int j = *out / kRandDiv;
    *out = table[j];
    // The new state takes the place of the entry just drawn and comes out at some later draw,
    // which breaks up the order of the plain generator.
    table[j] = *seed;
}

int32_t ran1(int32_t *seed)
{
    g_gen1.lock();
    ran1s(seed, g_gen1.table, &g_gen1.out);
    // Read before the flag is released, since another thread's draw would overwrite it.
    const int32_t value = g_gen1.out;
    g_gen1.unlock();
    return value;
}

int32_t ran2(int32_t *seed)
{
    g_gen2.lock();
    ran1s(seed, g_gen2.table, &g_gen2.out);
    const int32_t value = g_gen2.out;
    g_gen2.unlock();
    return value;
}

int32_t rerand(void)
{
    // A draw that finds the first generator busy takes the second instead
    // of waiting: the first may be busy on this very thread.
    if (g_gen1.try_lock()) {
        ran1s(&g_seed1, g_gen1.table, &g_gen1.out);
        const int32_t value = g_gen1.out;
        g_gen1.unlock();
        return value;
    }
    g_gen2.lock();
    ran1s(&g_seed2, g_gen2.table, &g_gen2.out);
    const int32_t value = g_gen2.out;
    g_gen2.unlock();
    return value;
}

// Sets the seeds of both generators, each under its own flag, because rerand may draw from either.
// Zero asks for a seed taken from the tick counter.
void rand_setseed(int32_t seed)
{
    if (seed == 0)
        seed = static_cast<int32_t>(systime_ticks());
    g_gen1.lock();
    g_seed1 = seed;
    g_gen1.unlock();
    g_gen2.lock();
    g_seed2 = seed;
    g_gen2.unlock();
}

// --- bounded copies and formatting -----------------------------------------

char *strncpy_zero(char *dst, const char *src, long size)
{
    if (!dst || !src || size <= 0)
        return nullptr;
    // Looks at no more than size - 1 bytes, so src needs no terminator within that reach. With
    // size 4, "hello" is stored as "hel".
    const size_t n = strnlen(src, static_cast<size_t>(size) - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

char *strncat_zero(char *dst, const char *src, long size)
{
    if (!dst || !src || size <= 0)
        return nullptr;
    const size_t limit = static_cast<size_t>(size) - 1;
    const size_t used = strnlen(dst, static_cast<size_t>(size));
    // Returns null and leaves dst as it was when there is no room for one more character. A dst
    // without a terminator inside size bytes ends here too.
    if (used >= limit)
        return nullptr;
    const size_t n = strnlen(src, limit - used);
    std::memcpy(dst + used, src, n);
    dst[used + n] = '\0';
    return dst;
}

// Returns what vsnprintf returns: the length the whole text would have had. A result of size or
// more therefore tells the caller that the text was cut.
int vsnprintf_zero(char *buf, size_t size, const char *fmt, va_list args)
{
    if (!buf || size == 0)
        return 0;
    if (!fmt) {
        buf[0] = '\0';
        return 0;
    }
    int n;
    {
        CLocaleScope scope;
        n = std::vsnprintf(buf, size, fmt, args);
    }
    // After a formatting error the buffer's contents are not specified, so the last byte is set to
    // keep it a bounded string.
    if (n < 0 || static_cast<size_t>(n) >= size)
        buf[size - 1] = '\0';
    return n;
}

int snprintf_zero(char *buf, size_t size, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int n = vsnprintf_zero(buf, size, fmt, args);
    va_end(args);
    return n;
}

char *newstr(const char *text)
{
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(sysmem_newptr(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

void freestring(char *text)
{
    sysmem_freeptr(text);
}

// The source starts with a length byte, so dst needs up to 256 bytes. The count is read first and
// the bytes are moved with memmove, which allows converting in place.
void ptoccpy(char *dst, const unsigned char *src)
{
    const size_t n = src[0];
    std::memmove(dst, src + 1, n);
    dst[n] = '\0';
}

void ptoccpy_n(char *dst, const unsigned char *src, long size)
{
    if (size <= 0)
        return;
    size_t n = src[0];
    if (n > static_cast<size_t>(size) - 1)
        n = static_cast<size_t>(size) - 1;
    std::memmove(dst, src + 1, n);
    dst[n] = '\0';
}

void ctopcpy(unsigned char *dst, const char *src)
{
    ctopcpy_n(dst, src, kPstringMax + 1);
}

void ctopcpy_n(unsigned char *dst, const char *src, long size)
{
    if (size <= 0)
        return;
    size_t limit = static_cast<size_t>(size) - 1;
    if (limit > kPstringMax)
        limit = kPstringMax;
    const size_t n = strnlen(src, limit);
    std::memmove(dst + 1, src, n);
    // Written last: when converting in place, this byte is the first character of src until the
    // move has saved it.
    dst[0] = static_cast<unsigned char>(n);
}

// The source comes first here and in pstrcpy_n, the reverse of the other copy functions.
void pstrcpy(const unsigned char *src, unsigned char *dst)
{
    std::memmove(dst, src, static_cast<size_t>(src[0]) + 1);
}

void pstrcpy_n(const unsigned char *src, unsigned char *dst, long size)
{
    if (size <= 0)
        return;
    size_t n = src[0];
    if (n > static_cast<size_t>(size) - 1)
        n = static_cast<size_t>(size) - 1;
    std::memmove(dst + 1, src + 1, n);
    dst[0] = static_cast<unsigned char>(n);
}

// --- characters and texts --------------------------------------------------

char char_tolower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char char_toupper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

void lower_string(char *text)
{
    for (char *p = text; p && *p; ++p)
        *p = char_tolower(*p);
}

void upper_string(char *text)
{
    for (char *p = text; p && *p; ++p)
        *p = char_toupper(*p);
}

// Removes one character from each end for as long as the text starts with a bracket: "[[abc]]"
// becomes "[abc]", then "abc". The last character is dropped without being looked at, and "[]" or
// a lone "[" becomes empty.
void debracket(char *text)
{
    if (!text)
        return;
    size_t len = std::strlen(text);
    while (text[0] == '[') {
        if (len <= 2) {
            text[0] = '\0';
            return;
        }
        std::memmove(text, text + 1, len - 2);
        len -= 2;
        text[len] = '\0';
    }
}

// Works on characters, not on the number's value, and keeps at least one: "1.500" becomes "1.5",
// "100" becomes "1" and "0" stays.
void truncate_zeros(char *text)
{
    if (!text)
        return;
    size_t len = std::strlen(text);
    while (len > 1 && text[len - 1] == '0')
        text[--len] = '\0';
}

// Puts the highest byte first, so 0x41424344 reads "ABCD". The result lives in one static buffer
// that the next call overwrites, on whichever thread it runs.
char *OSTypeString(uint32_t code)
{
    static char text[5];
    text[0] = static_cast<char>(code >> 24);
    text[1] = static_cast<char>(code >> 16);
    text[2] = static_cast<char>(code >> 8);
    text[3] = static_cast<char>(code);
    text[4] = '\0';
    return text;
}

// Returns either the argument itself or a static buffer that the next quoting call overwrites, so
// the caller must neither free the result nor keep it for long.
const char *quotestring(const char *text)
{
    static char quoted[KIV_QUOTESTRING_BUFSIZE];
    // A result of this function passed back in is already quoted, and copying the buffer onto
    // itself would overlap.
    if (!text || text == quoted)
        return text;
    const size_t len = std::strlen(text);
    if (len == 0 || (len >= 2 && text[0] == '"' && text[len - 1] == '"'))
        return text;
    const size_t n = len < kQuoteMax ? len : kQuoteMax;
    if (!has_space(text, n))
        return text;
    quoted[0] = '"';
    std::memcpy(quoted + 1, text, n);
    quoted[n + 1] = '"';
    quoted[n + 2] = '\0';
    return quoted;
}

void quotestring_copy(const char *src, char *dst, long escape)
{
    // Opener and closer of 3 bytes each, and the zero.
    quotestring_copy_n(src, dst, escape, static_cast<long>(std::strlen(src) + 7));
}

void quotestring_copy_n(const char *src, char *dst, long escape, long size)
{
    if (size <= 0)
        return;
    const size_t len = std::strlen(src);
    const char *open = "";
    const char *close = "";
    // The text a b is written as "a b", or with escape as "\"a b\"". Without white space, ab stays
    // plain, or with escape becomes "ab".
    if (has_space(src, len)) {
        open = escape ? "\"\\\"" : "\"";
        close = escape ? "\\\"\"" : "\"";
    } else if (escape) {
        open = "\"";
        close = "\"";
    }
    const size_t nopen = std::strlen(open);
    const size_t nclose = std::strlen(close);
    const size_t room = static_cast<size_t>(size) - 1;
    // The quotes are written as a pair or not at all: if both do not fit, the result is empty.
    // Otherwise the text between them is what gets shortened.
    if (room < nopen + nclose) {
        dst[0] = '\0';
        return;
    }
    const size_t n = len < room - nopen - nclose ? len : room - nopen - nclose;
    // The text moves before the opener is written, so that src and dst may be the same buffer; the
    // other order would destroy its first characters.
    std::memmove(dst + nopen, src, n);
    std::memcpy(dst, open, nopen);
    std::memcpy(dst + nopen + n, close, nclose);
    dst[nopen + n + nclose] = '\0';
}

char *sqlstring_escape(const char *text)
{
    if (!text)
        return nullptr;
    const size_t len = std::strlen(text);
    // Sized for the worst case, in which each character grows to three, plus the zero. "50%_"
    // becomes "50[%][_]". The caller owns the result.
    char *out = static_cast<char *>(sysmem_newptr(3 * len + 1));
    if (!out)
        return nullptr;
    char *p = out;
    for (const char *s = text; *s; ++s) {
        if (*s == '_' || *s == '%') {
            *p++ = '[';
            *p++ = *s;
            *p++ = ']';
        } else {
            *p++ = *s;
        }
    }
    *p = '\0';
    return out;
}

// Positive when b is the newer version, negative when a is. Numbers compare by value, so "1.9"
// against "1.10" gives 1.
long versioncmp(const char *a, const char *b)
{
    const Version va = parse_version(a);
    const Version vb = parse_version(b);
    for (int i = 0; i < 3; ++i) {
        if (va.number[i] != vb.number[i])
            return vb.number[i] > va.number[i] ? 1 : -1;
    }
    // With equal numbers, the version with a suffix counts as the older one: "2.0b1" against "2.0"
    // gives 1. Two suffixes are not compared with each other and give 0.
    if (va.has_suffix != vb.has_suffix)
        return va.has_suffix ? 1 : -1;
    return 0;
}

void debug_printf(const char *fmt, ...)
{
    char text[KIV_DEBUG_PRINTF_BUFSIZE];
    va_list args;
    va_start(args, fmt);
    vsnprintf_zero(text, sizeof text, fmt, args);
    va_end(args);
    g_kiv_hooks.outputdebugstring(text);
}

// --- system information ----------------------------------------------------

void sysinfo_copyappname(void)
{
    char path[4096];
    // readlink writes no terminator, so one byte is held back for the zero added below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        g_sysinfo.appfilename[0] = '\0';
        strncpy_zero(g_sysinfo.executablename, "Kiv", kExecutableNameSize);
        return;
    }
    path[n] = '\0';
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    // Names are kept in composed form, so that they compare equal to what
    // users type; a plain ASCII name (no copy made) stays as it is.
    char *conformed = nullptr;
    long conformed_size = 0;
    if (kivstring_conform(name, static_cast<long>(std::strlen(name)), &conformed, &conformed_size))
        name = conformed;
    strncpy_zero(g_sysinfo.appfilename, name, kAppFileNameSize);
    strncpy_zero(g_sysinfo.executablename, name, kExecutableNameSize);
    // Freed only after both copies, because name may point into this block.
    sysmem_freeptr(conformed);
}

void sysinfo_acquire(void)
{
    std::call_once(g_sysinfo_once, [] {
        struct utsname host;
        if (uname(&host) == 0) {
            // A release such as "6.8.0-45-generic" yields 6, 8 and 0. Reading stops at the first
            // part without a dot after it, and the numbers not reached stay 0.
            const char *p = host.release;
            g_sysinfo.major = read_number(p);
            if (*p == '.') {
                ++p;
                g_sysinfo.minor = read_number(p);
                if (*p == '.') {
                    ++p;
                    g_sysinfo.fix = read_number(p);
                }
            }
            snprintf_zero(g_sysinfo.osversion, kOsVersionSize, "Linux Version %ld.%ld.%ld %s",
                          g_sysinfo.major, g_sysinfo.minor, g_sysinfo.fix, host.machine);
        } else {
            strncpy_zero(g_sysinfo.osversion, "Linux", kOsVersionSize);
        }
        sysinfo_copyappname();
    });
}

const char *sysinfo_appfilename(void)
{
    return g_sysinfo.appfilename;
}

const char *sysinfo_executablename(void)
{
    return g_sysinfo.executablename;
}

void sysinfo_getappname(void)
{
    // The symbol gets a pointer into the shared record, not a copy, so it also shows a name that
    // is filled in later.
    gensym("__#appname#__")->thing = g_sysinfo.executablename;
}

const char *sysinfo_getosversionstring(void)
{
    return g_sysinfo.osversion;
}

void sysinfo_getosversion(long *major, long *minor, long *fix)
{
    if (major)
        *major = g_sysinfo.major;
    if (minor)
        *minor = g_sysinfo.minor;
    if (fix)
        *fix = g_sysinfo.fix;
}

// --- legacy string resources -----------------------------------------------

void sysres_init(void)
{
    std::call_once(g_sysres_once, [] {
        // Tried only once: if the table cannot be made, g_sysres stays null and the lookup is
        // skipped from then on.
        g_sysres = hashtab_new(0);
        if (g_sysres)
            hashtab_readonly(g_sysres, 1);
    });
}

kiv_err sysres_getstring(symbol *key, long index, char *dst)
{
    return sysres_getstring_n(key, index, dst, SYSRES_STRING_BUFSIZE);
}

kiv_err sysres_getstring_n(symbol *key, long index, char *dst, long size)
{
    sysres_init();
    void *list = nullptr;
    // Without a table or a key, list stays null, which sysres_copyindex_n answers with an empty
    // text and an error.
    if (g_sysres && key)
        hashtab_lookup(g_sysres, key, &list);
    return sysres_copyindex_n(static_cast<const unsigned char *>(list), index, dst, size);
}

kiv_err sysres_copyindex(const unsigned char *list, long index, char *dst)
{
    return sysres_copyindex_n(list, index, dst, SYSRES_STRING_BUFSIZE);
}

// The list is a 16-bit count in the machine's byte order, followed by that many strings, each with
// a length byte in front.
kiv_err sysres_copyindex_n(const unsigned char *list, long index, char *dst, long size)
{
    if (!dst || size <= 0)
        return KIV_ERR_GENERIC;
    // Cleared before the other checks, so a caller that ignores the error still finds a valid
    // empty text.
    dst[0] = '\0';
    if (!list || index < 0)
        return KIV_ERR_GENERIC;
    int16_t count = 0;
    // Copied bytewise because the list need not be aligned for a 16-bit read.
    std::memcpy(&count, list, sizeof count);
    // Strings are numbered from 1, and 0 is taken as the first one too.
    const long wanted = index == 0 ? 1 : index;
    if (wanted > count)
        return KIV_ERR_GENERIC;
    const unsigned char *p = list + sizeof count;
    // Strings vary in length, so the wanted one is reached by stepping over those before it: "ab"
    // takes three bytes, its length byte and two characters.
    for (long i = 1; i < wanted; ++i)
        p += 1 + p[0];
    ptoccpy_n(dst, p, size);
    return KIV_ERR_NONE;
}

} // extern "C"
