// libpcre2-8: the regular expressions of the text objects.
#include "platform/syslibs/syslib.h"

// Forwards the 8-bit PCRE2 calls to a library opened on first use. The width must be defined
// before the header is included, since the header forms its names from it: with 8, pcre2_compile
// stands for pcre2_compile_8. The suffix in the list and the soname below depend on the same
// width, so the three can only change together.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

// The names are spelled with their suffix because the name table quotes an entry as written. A
// plain pcre2_compile would be recorded as that, while its stub, where the header's macro is
// expanded, became pcre2_compile_8.
#define KIV_PCRE2(X)                                                                               \
    X(pcre2_code_free_8, 1)                                                                        \
    X(pcre2_compile_8, 6)                                                                          \
    X(pcre2_compile_context_create_8, 1)                                                           \
    X(pcre2_compile_context_free_8, 1)                                                             \
    X(pcre2_get_error_message_8, 3)                                                                \
    X(pcre2_get_ovector_pointer_8, 1)                                                              \
    X(pcre2_get_startchar_8, 1)                                                                    \
    X(pcre2_jit_compile_8, 2)                                                                      \
    X(pcre2_jit_match_8, 7)                                                                        \
    X(pcre2_maketables_8, 1)                                                                       \
    X(pcre2_maketables_free_8, 2)                                                                  \
    X(pcre2_match_8, 7)                                                                            \
    X(pcre2_match_context_create_8, 1)                                                             \
    X(pcre2_match_data_create_8, 2)                                                                \
    X(pcre2_match_data_free_8, 1)                                                                  \
    X(pcre2_pattern_info_8, 3)                                                                     \
    X(pcre2_set_character_tables_8, 2)                                                             \
    X(pcre2_set_heap_limit_8, 2)                                                                   \
    X(pcre2_set_match_limit_8, 2)

// The 8 in the soname is the code unit width, not a version: the other widths live in libraries of
// their own.
KIV_SYSLIB_LIBRARY(kiv_syslib_pcre2, "libpcre2-8.so.0", "libpcre2-8-0", KIV_PCRE2)
