// Feeds random bytes to the text reader as the contents of a file held in
// memory, with text flags taken from the first byte. What reads without an
// error is UTF-8 (unless the encoding is kept), holds only the chosen line
// break, ends in a zero byte when asked, and writes back with the same
// flags into the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "kiv.h"

#include "fuzz_kernel.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// The break the flags choose, as the reader picks it.
const char *chosen_break(long flags)
{
    if (flags & SYSFILE_TEXT_NATIVE_BREAKS)
        return "\n";
    if (flags & SYSFILE_TEXT_CR_BREAKS)
        return "\r";
    if (flags & SYSFILE_TEXT_CRLF_BREAKS)
        return "\r\n";
    return "\n";
}

bool only_breaks_of(const std::string &text, const char *brk)
{
    const std::string b = brk;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        if (text.compare(i, b.size(), b) != 0)
            return false;
        i += b.size() - 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    if (size == 0)
        return 0;
    const long flags = (data[0] & 0x0F) | ((data[0] & 0x10) ? SYSFILE_TEXT_KEEP_ENCODING : 0) |
                       ((data[0] & 0x20) ? SYSFILE_TEXT_ZERO_TERMINATE : 0);
    const long limit = (data[0] & 0x40) ? long(size / 2) : 0;
    char *block = static_cast<char *>(sysmem_newptr(long(size > 1 ? size - 1 : 1)));
    if (size > 1)
        std::memcpy(block, data + 1, size - 1);
    sysfile *file = nullptr;
    require(sysfile_openptrsize(block, int64_t(size - 1), 0, &file) == 0);
    kiv_handle h = sysmem_newhandle(0);
    const long err = sysfile_readtextfile(file, h, limit, flags);
    sysfile_close(file);
    if (err == 0) {
        long length = sysmem_handlesize(h);
        const bool terminated = flags & SYSFILE_TEXT_ZERO_TERMINATE;
        if (terminated) {
            require(length >= 1 && (*h)[length - 1] == '\0');
            --length;
        }
        const std::string text = length > 0 ? std::string(*h, size_t(length)) : std::string();
        const bool converting = flags & 0x0F;
        if (!(flags & SYSFILE_TEXT_KEEP_ENCODING))
            require(charset_isvalidutf8(text.data(), long(text.size()), nullptr) ||
                    text.find('\0') != std::string::npos);
        if (converting) {
            require(only_breaks_of(text, chosen_break(flags)));
            // Written back with the same flags, the breaks stay as they are.
            kiv_handle source = sysmem_newhandle(long(text.size()));
            if (!text.empty())
                std::memcpy(*source, text.data(), text.size());
            kiv_handle written = sysmem_newhandle(0);
            sysfile *out = nullptr;
            require(sysfile_openhandle(written, SYSFILE_WRITABLE | SYSFILE_GROWABLE, &out) == 0);
            require(sysfile_writetextfile(out, source, flags & 0x0F) == 0);
            sysfile_close(out);
            const long wlength = sysmem_handlesize(written);
            // A last zero byte of the text is not written.
            std::string expected = text;
            if (!expected.empty() && expected.back() == '\0')
                expected.pop_back();
            require(std::string(wlength > 0 ? *written : "", size_t(wlength)) == expected);
            sysmem_freehandle(written);
            sysmem_freehandle(source);
        }
    }
    sysmem_freehandle(h);
    return 0;
}
