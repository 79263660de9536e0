// Feeds random text to the message-buffer and atom-buffer readers, writes
// what they read, and checks that the written text is the writer's fixed
// point: reading it and writing again gives it back byte for byte. The
// first byte picks the mode; the rest is the text, without a terminating
// zero.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "kiv.h"

#include "fuzz_kernel.h"

namespace {

// One buffer for every run, cleared each time. (Freeing objects calls their
// free method through the kernel's untyped method pointer, which clang's
// function sanitizer reports; the buffer code itself never does.)
binbuf *shared_binbuf()
{
    static binbuf *b = binbuf_new();
    return b;
}

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

std::string binbuf_text_of(binbuf *b)
{
    kiv_handle h = sysmem_newhandle(0);
    long len = 0;
    require(binbuf_totext(b, h, &len) == 0);
    require(sysmem_handlesize(h) == len);
    std::string s(len > 0 ? *h : "", static_cast<size_t>(len));
    sysmem_freehandle(h);
    return s;
}

std::string atombuf_text_of(atombuf *x, long flags)
{
    kiv_handle h = sysmem_newhandle(0);
    long len = 0;
    require(atombuf_totext_flags(x, h, &len, flags) == 0);
    std::string s(len > 0 ? *h : "", static_cast<size_t>(len));
    sysmem_freehandle(h);
    return s;
}

void read_text(binbuf *b, const std::string &t, long replace)
{
    // An exact copy, so that the sanitizers see any read past its end.
    std::unique_ptr<char[]> copy(new char[t.size() + 1]);
    std::memcpy(copy.get(), t.data(), t.size());
    char *p = copy.get();
    require(binbuf_dotext(b, &p, static_cast<long>(t.size()), replace) == 0);
}

// Evaluation sends to whatever a symbol is bound to; the kernel binds some
// symbols to hooks that are not objects, so only lists naming unbound
// symbols are evaluated.
bool names_nothing_bound(binbuf *b)
{
    long tp = 0, vp = 0;
    atom a;
    while (!binbuf_getatom(b, &tp, &vp, &a)) {
        if (a.type == A_SYM && a.value.sym->thing)
            return false;
    }
    return true;
}

// Texts longer than this may hold tokens the reader cuts, or symbols whose
// escaped form the writer cuts; the fixed point holds below it.
constexpr size_t kFixedPointMax = 16000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const long replace = mode & 1;
    const bool old_reader = mode & 2;
    const long flags = (mode >> 2) & 3;
    const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);

    const long previous = cmdlex_setoldreadatom(old_reader ? 1 : 0);
    binbuf *b = shared_binbuf();
    binbuf_clear(b);
    read_text(b, input, replace);
    const std::string once = binbuf_text_of(b);
    if (!old_reader && replace && input.size() < kFixedPointMax) {
        read_text(b, once, 1);
        require(binbuf_text_of(b) == once);
    }
    if (names_nothing_bound(b))
        binbuf_eval(b, 0, nullptr, nullptr);

    atombuf *x = nullptr;
    std::unique_ptr<char[]> copy(new char[input.size() + 1]);
    std::memcpy(copy.get(), input.data(), input.size());
    char *p = copy.get();
    atombuf_text_flags(&x, &p, static_cast<long>(input.size()), flags);
    require(x != nullptr);
    const std::string boxtext = atombuf_text_of(x, flags);
    if (!old_reader && input.size() < kFixedPointMax) {
        atombuf *y = nullptr;
        std::string again = boxtext;
        char *q = again.data();
        atombuf_text_flags(&y, &q, static_cast<long>(again.size()), flags);
        require(y != nullptr && atombuf_text_of(y, flags) == boxtext);
        atombuf_free(y);
    }
    std::unique_ptr<atom[]> saved(new atom[x->count + 1]);
    atombuf_save(x, saved.get(), x->count);
    atombuf_free(x);
    cmdlex_setoldreadatom(previous);
    return 0;
}
