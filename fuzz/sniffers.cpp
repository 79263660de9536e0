// Feeds random bytes to the sniffers, in memory and as a file on disk.
// Whatever the bytes, sniffing answers the same type both ways, a found
// type is one that has a sniffer, and the text test never reads past the
// bytes it is given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "kiv.h"
#include "kernel/hooks.h"

namespace {

pathid s_folder = 0;

void start_kernel_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sysinfo_acquire();
        systhread_init();
        mess_init();
        utils_init();
        obex_init();
        charset_init();
        fileformat_init();
        g_kiv_hooks.object_poststring = [](object *, long, long, const char *) {};
        g_kiv_hooks.outputdebugstring = [](const char *) {};
        char folder[] = "/tmp/kiv-fuzz-sniffers-XXXXXX";
        if (mkdtemp(folder)) {
            kiv_fsref ref;
            if (fsref_frompath(folder, 1, &ref) == 0)
                s_folder = path_fromfsref(&ref);
        }
    });
}

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_kernel_once();
    filetype from_memory = 0;
    const long matched = fileformat_sniffdata(data, long(size), &from_memory, nullptr, 0);
    require(matched == 0 || from_memory != 0);

    // The text test on an exact-size copy, so a read past the end is seen.
    std::vector<unsigned char> exact(data, data + size);
    fileformat_textsniffer(nullptr, exact.data(), 0, long(size), long(size), nullptr);

    if (!s_folder)
        return 0;
    const pathobject *po = path_indexlookup(s_folder);
    const std::string path = std::string(po->ref.path) + "/sample";
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        filetype from_file = 0;
        const long on_disk = fileformat_sniff("sample", s_folder, &from_file, nullptr, 0);
        require(on_disk == matched && from_file == from_memory);
        // Asking for the type found finds it again.
        if (matched) {
            filetype again = 0;
            require(fileformat_sniff("sample", s_folder, &again, &from_memory, 1) == 1 && again == from_memory);
        }
    }
    return 0;
}
