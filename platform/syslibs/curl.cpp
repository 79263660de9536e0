// libcurl: the toolkit's URL streams, which "jurl" requests go through. It
// brings libssl and libcrypto with it, which a start-up that fetches no URL
// has no use for.
#include "platform/syslibs/syslib.h"

#include <cstdarg>

// The header's type-checking wrappers are macros over the two variadic
// functions, which are defined here.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#define KIV_CURL(X)                                                                                \
    X(curl_easy_cleanup, 1)                                                                        \
    X(curl_easy_getinfo, own)                                                                      \
    X(curl_easy_init, 0)                                                                           \
    X(curl_easy_setopt, own)                                                                       \
    X(curl_multi_add_handle, 2)                                                                    \
    X(curl_multi_cleanup, 1)                                                                       \
    X(curl_multi_fdset, 5)                                                                         \
    X(curl_multi_info_read, 2)                                                                     \
    X(curl_multi_init, 0)                                                                          \
    X(curl_multi_perform, 2)                                                                       \
    X(curl_multi_remove_handle, 2)                                                                 \
    X(curl_multi_timeout, 2)                                                                       \
    X(curl_slist_append, 2)                                                                        \
    X(curl_slist_free_all, 1)                                                                      \
    X(curl_version_info, 1)

KIV_SYSLIB_LIBRARY(kiv_syslib_curl, "libcurl.so.4", "libcurl4", KIV_CURL)

// The option's number says the type of the one value that follows it, as
// libcurl itself reads it: a long, a pointer (data, text, list or
// callback), a file offset, or a blob's address.
extern "C" CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...)
{
    va_list ap;
    va_start(ap, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        const long value = va_arg(ap, long);
        result = KIV_SYSLIB_REAL(curl_easy_setopt)(curl, option, value);
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        const curl_off_t value = va_arg(ap, curl_off_t);
        result = KIV_SYSLIB_REAL(curl_easy_setopt)(curl, option, value);
    } else {
        void *const value = va_arg(ap, void *);
        result = KIV_SYSLIB_REAL(curl_easy_setopt)(curl, option, value);
    }
    va_end(ap);
    return result;
}

// Every kind of information is answered through one pointer.
extern "C" CURLcode curl_easy_getinfo(CURL *curl, CURLINFO info, ...)
{
    va_list ap;
    va_start(ap, info);
    void *const where = va_arg(ap, void *);
    va_end(ap);
    return KIV_SYSLIB_REAL(curl_easy_getinfo)(curl, info, where);
}
