// System libraries opened at first use. Most of what Kiv links against
// (images, fonts, regular expressions, XML, Unicode, X11, base64) is never
// called by a start-up without a display, yet a library named on the link
// line is mapped and relocated, with its own dependencies, before main. So
// Kiv names none of them there: for each, a file here defines the C
// functions Kiv and the toolkit call, each of which opens the library by
// its soname the first time any of them is called and goes on to the real
// function. The headers are the libraries' own, so a definition that does
// not match its declaration does not compile.
//
// A library or function that cannot be found ends the process with a
// message naming the library and its Debian package (exit code 127, as the
// dynamic loader itself does for a library missing at start).
//
// Only functions can be forwarded: a library's exported variables cannot,
// and none is used. A function used from a library for the first time must
// be added to that library's list, or the link fails naming it.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <tuple>

namespace kiv::syslib {

struct Library {
    const char *soname;           // what dlopen is given: the ABI Kiv was built against
    const char *package;          // the Debian package that installs it, for the message
    const char *const *functions; // every name forwarded, null-terminated
    // Called once, right after the library is opened and before any other
    // call reaches it: for work deferred until then. It must reach the
    // library through the handle (find_in), never through the stubs.
    void (*opened)(Library &lib, void *handle) = nullptr;
    std::once_flag once{};
    std::atomic<void *> handle{nullptr};
};

// The library's handle, opened on the first call. Never fails: a library
// that cannot be opened ends the process. Any thread.
void *open(Library &lib);

// The address of a function of the open library behind handle; a name the
// library lacks ends the process. Any thread.
void *find_in(Library &lib, void *handle, const char *name);

// The function named, its library opened first if need be.
inline void *find(Library &lib, const char *name)
{
    return find_in(lib, open(lib), name);
}

// Every library this layer opens, null-terminated (for tests).
Library *const *all_libraries();

template <typename F> struct signature;
template <typename R, typename... A> struct signature<R(A...)> {
    using result = R;
    template <std::size_t I> using arg = std::tuple_element_t<I, std::tuple<A...>>;
    static constexpr std::size_t arity = sizeof...(A);
};

} // namespace kiv::syslib

// The real function behind a stub, looked up once (in the file's library,
// kiv_syslib_library) and kept.
#define KIV_SYSLIB_REAL(f)                                                                         \
    ([]() -> decltype(&f) {                                                                        \
        static const auto real =                                                                   \
            reinterpret_cast<decltype(&f)>(::kiv::syslib::find(kiv_syslib_library, #f));           \
        return real;                                                                               \
    }())

// A library's file: KIV_SYSLIB_LIBRARY(object, soname, package, LIST[,
// opened]), where LIST(X) is a sequence X(name, n): n is the function's
// number of arguments, for which a stub is made here (checked against the
// header), or `own` for a function whose stub the file writes itself
// (variadic, never returning, or doing something before the library is
// needed). The library's header is included before, inside extern "C".
#define KIV_SYSLIB_LIBRARY(object, soname, package, LIST, ...)                                     \
    namespace {                                                                                    \
    const char *const kiv_syslib_functions[] = {LIST(KIV_SYSLIB_NAME_) nullptr};                   \
    }                                                                                              \
    ::kiv::syslib::Library object{soname, package, kiv_syslib_functions, __VA_ARGS__};             \
    namespace {                                                                                    \
    ::kiv::syslib::Library &kiv_syslib_library = object;                                           \
    }                                                                                              \
    LIST(KIV_SYSLIB_STUB_)

#define KIV_SYSLIB_NAME_(f, n) #f,
#define KIV_SYSLIB_STUB_(f, n) KIV_SYSLIB_STUB_##n(f)
#define KIV_SYSLIB_STUB_own(f)

#define KIV_SYSLIB_T_(f, i) ::kiv::syslib::signature<decltype(f)>::arg<i>
#define KIV_SYSLIB_DEFINE_(f, n, params, args)                                                     \
    extern "C" ::kiv::syslib::signature<decltype(f)>::result f params                              \
    {                                                                                              \
        static_assert(::kiv::syslib::signature<decltype(f)>::arity == n,                           \
                      #f " does not take " #n " arguments");                                       \
        return KIV_SYSLIB_REAL(f) args;                                                            \
    }

#define KIV_SYSLIB_STUB_0(f) KIV_SYSLIB_DEFINE_(f, 0, (), ())
#define KIV_SYSLIB_STUB_1(f) KIV_SYSLIB_DEFINE_(f, 1, (KIV_SYSLIB_P1_(f)), (KIV_SYSLIB_A1_))
#define KIV_SYSLIB_STUB_2(f) KIV_SYSLIB_DEFINE_(f, 2, (KIV_SYSLIB_P2_(f)), (KIV_SYSLIB_A2_))
#define KIV_SYSLIB_STUB_3(f) KIV_SYSLIB_DEFINE_(f, 3, (KIV_SYSLIB_P3_(f)), (KIV_SYSLIB_A3_))
#define KIV_SYSLIB_STUB_4(f) KIV_SYSLIB_DEFINE_(f, 4, (KIV_SYSLIB_P4_(f)), (KIV_SYSLIB_A4_))
#define KIV_SYSLIB_STUB_5(f) KIV_SYSLIB_DEFINE_(f, 5, (KIV_SYSLIB_P5_(f)), (KIV_SYSLIB_A5_))
#define KIV_SYSLIB_STUB_6(f) KIV_SYSLIB_DEFINE_(f, 6, (KIV_SYSLIB_P6_(f)), (KIV_SYSLIB_A6_))
#define KIV_SYSLIB_STUB_7(f) KIV_SYSLIB_DEFINE_(f, 7, (KIV_SYSLIB_P7_(f)), (KIV_SYSLIB_A7_))
#define KIV_SYSLIB_STUB_8(f) KIV_SYSLIB_DEFINE_(f, 8, (KIV_SYSLIB_P8_(f)), (KIV_SYSLIB_A8_))
#define KIV_SYSLIB_STUB_9(f) KIV_SYSLIB_DEFINE_(f, 9, (KIV_SYSLIB_P9_(f)), (KIV_SYSLIB_A9_))
#define KIV_SYSLIB_STUB_10(f) KIV_SYSLIB_DEFINE_(f, 10, (KIV_SYSLIB_P10_(f)), (KIV_SYSLIB_A10_))
#define KIV_SYSLIB_STUB_11(f) KIV_SYSLIB_DEFINE_(f, 11, (KIV_SYSLIB_P11_(f)), (KIV_SYSLIB_A11_))
#define KIV_SYSLIB_STUB_12(f) KIV_SYSLIB_DEFINE_(f, 12, (KIV_SYSLIB_P12_(f)), (KIV_SYSLIB_A12_))

#define KIV_SYSLIB_P1_(f) KIV_SYSLIB_T_(f, 0) a0
#define KIV_SYSLIB_P2_(f) KIV_SYSLIB_P1_(f), KIV_SYSLIB_T_(f, 1) a1
#define KIV_SYSLIB_P3_(f) KIV_SYSLIB_P2_(f), KIV_SYSLIB_T_(f, 2) a2
#define KIV_SYSLIB_P4_(f) KIV_SYSLIB_P3_(f), KIV_SYSLIB_T_(f, 3) a3
#define KIV_SYSLIB_P5_(f) KIV_SYSLIB_P4_(f), KIV_SYSLIB_T_(f, 4) a4
#define KIV_SYSLIB_P6_(f) KIV_SYSLIB_P5_(f), KIV_SYSLIB_T_(f, 5) a5
#define KIV_SYSLIB_P7_(f) KIV_SYSLIB_P6_(f), KIV_SYSLIB_T_(f, 6) a6
#define KIV_SYSLIB_P8_(f) KIV_SYSLIB_P7_(f), KIV_SYSLIB_T_(f, 7) a7
#define KIV_SYSLIB_P9_(f) KIV_SYSLIB_P8_(f), KIV_SYSLIB_T_(f, 8) a8
#define KIV_SYSLIB_P10_(f) KIV_SYSLIB_P9_(f), KIV_SYSLIB_T_(f, 9) a9
#define KIV_SYSLIB_P11_(f) KIV_SYSLIB_P10_(f), KIV_SYSLIB_T_(f, 10) a10
#define KIV_SYSLIB_P12_(f) KIV_SYSLIB_P11_(f), KIV_SYSLIB_T_(f, 11) a11

#define KIV_SYSLIB_A1_ a0
#define KIV_SYSLIB_A2_ KIV_SYSLIB_A1_, a1
#define KIV_SYSLIB_A3_ KIV_SYSLIB_A2_, a2
#define KIV_SYSLIB_A4_ KIV_SYSLIB_A3_, a3
#define KIV_SYSLIB_A5_ KIV_SYSLIB_A4_, a4
#define KIV_SYSLIB_A6_ KIV_SYSLIB_A5_, a5
#define KIV_SYSLIB_A7_ KIV_SYSLIB_A6_, a6
#define KIV_SYSLIB_A8_ KIV_SYSLIB_A7_, a7
#define KIV_SYSLIB_A9_ KIV_SYSLIB_A8_, a8
#define KIV_SYSLIB_A10_ KIV_SYSLIB_A9_, a9
#define KIV_SYSLIB_A11_ KIV_SYSLIB_A10_, a10
#define KIV_SYSLIB_A12_ KIV_SYSLIB_A11_, a11
