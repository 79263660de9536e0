/* The interface library's own part: the setter behind every "fset_"
 * function, the report of a name nobody bound, and "abi_set". */
#include "kivapi_runtime.h"

#include <stdatomic.h>
#include <stdio.h>

/* Set once per name at its first report: a name called in a loop reports
 * once, not at every call. Room for more names than the interface has; a
 * larger table reports its extra names on every call rather than never. */
#define KIVAPI_REPORTED_MAX 4096
static atomic_char s_reported[KIVAPI_REPORTED_MAX];
static long s_abi;

void kivapi_set(int index, void *f)
{
    kivapi_targets[index] = f ? f : kivapi_stubs[index];
}

long kivapi_unavailable(int index)
{
    if (index < 0 || index >= kivapi_count)
        return 0;
    if (index < KIVAPI_REPORTED_MAX && atomic_exchange(&s_reported[index], 1))
        return 0;
    void *error = kivapi_targets[kivapi_error_index];
    if (error != kivapi_stubs[kivapi_error_index]) {
        void (*post_error)(const char *, ...) = (void (*)(const char *, ...))error;
        post_error("function %s not available", kivapi_names[index]);
    } else {
        fprintf(stderr, "function %s not available\n", kivapi_names[index]);
    }
    return 0;
}

/* The application's interface version, given once before the setters. The
 * library's entry points do not depend on it; it is kept for a later
 * version that would. */
KIVAPI_EXPORT void abi_set(long version)
{
    s_abi = version;
}
