// libcrypto: base64 through its BIO chains.
#include "platform/syslibs/syslib.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <mutex>

namespace {

// Start-up asks for the library's initialisation; it is done when the
// library is first needed, with the options asked for until then, before
// any other call reaches it.
std::mutex s_init_mutex;
uint64_t s_deferred_options = 0;
bool s_initialised = false;

void initialise(kiv::syslib::Library &lib, void *handle);

} // namespace

#define KIV_CRYPTO(X)                                                                              \
    X(BIO_ctrl, 4)                                                                                 \
    X(BIO_f_base64, 0)                                                                             \
    X(BIO_free, 1)                                                                                 \
    X(BIO_free_all, 1)                                                                             \
    X(BIO_new, 1)                                                                                  \
    X(BIO_new_mem_buf, 2)                                                                          \
    X(BIO_push, 2)                                                                                 \
    X(BIO_read, 3)                                                                                 \
    X(BIO_s_mem, 0)                                                                                \
    X(BIO_set_flags, 2)                                                                            \
    X(BIO_write, 3)                                                                                \
    X(OPENSSL_init_crypto, own)

KIV_SYSLIB_LIBRARY(kiv_syslib_crypto, "libcrypto.so.3", "libssl3", KIV_CRYPTO, initialise)

namespace {

void initialise(kiv::syslib::Library &lib, void *handle)
{
    std::lock_guard<std::mutex> lock(s_init_mutex);
    s_initialised = true;
    if (s_deferred_options) {
        auto real = reinterpret_cast<decltype(&OPENSSL_init_crypto)>(
            kiv::syslib::find_in(lib, handle, "OPENSSL_init_crypto"));
        real(s_deferred_options, nullptr);
    }
}

} // namespace

// Settings point at the caller's memory, so a call with them is made at
// once; the library's own automatic initialisation would make the same
// choices as a deferred call.
extern "C" int OPENSSL_init_crypto(uint64_t options, const OPENSSL_INIT_SETTINGS *settings)
{
    if (!settings) {
        std::lock_guard<std::mutex> lock(s_init_mutex);
        if (!s_initialised) {
            s_deferred_options |= options;
            return 1;
        }
    }
    return KIV_SYSLIB_REAL(OPENSSL_init_crypto)(options, settings);
}
