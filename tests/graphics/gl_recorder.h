// A GL call table that records instead of drawing: each call's name and its
// arguments as numbers (arrays the call reads are spread out), so that the
// sketch's geometry and state calls are checked exactly, without a
// rasteriser's rounding.
#pragma once

#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "graphics/glheadless.h"

namespace gltest {

struct Call {
    std::string name;
    std::vector<double> args;
};

enum {
#define GLTEST_INDEX_(f) k_##f,
    KIV_GL_CALLS(GLTEST_INDEX_)
#undef GLTEST_INDEX_
    kCallCount
};

inline const char *call_name(int i)
{
    static const char *const names[] = {
#define GLTEST_NAME_(f) #f,
        KIV_GL_CALLS(GLTEST_NAME_)
#undef GLTEST_NAME_
    };
    return names[i];
}

struct Log {
    std::vector<Call> calls;
    std::vector<unsigned> errors;  // answered by glGetError, first first
    std::vector<unsigned> enabled; // what glIsEnabled answers true for
};

inline Log &log()
{
    static Log l;
    return l;
}

// How many numbers a call reads through a pointer argument.
inline int spread(int i)
{
    switch (i) {
    case k_glLoadMatrixd:
    case k_glMultMatrixd:
        return 16;
    case k_glMaterialfv:
    case k_glLightfv:
    case k_glLightModelfv:
    case k_glTexEnvfv:
    case k_glTexGenfv:
    case k_glTexParameterfv:
    case k_glClipPlane:
        return 4;
    default:
        return 0;
    }
}

template <typename T> void push(std::vector<double> &out, int i, T value)
{
    if constexpr (std::is_pointer_v<T>) {
        using E = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (std::is_same_v<E, float> || std::is_same_v<E, double>) {
            for (int k = 0; k < spread(i); k++)
                out.push_back(double(value[k]));
        } else if constexpr (std::is_same_v<E, GLuint> && !std::is_const_v<std::remove_pointer_t<T>>) {
            // glGenTextures: a name to hand out.
            if (i == k_glGenTextures)
                *value = 7;
        } else if constexpr (std::is_same_v<E, GLint> && !std::is_const_v<std::remove_pointer_t<T>>) {
            *value = 0;  // glGetIntegerv: unknown
        }
    } else {
        out.push_back(double(value));
    }
}

template <int I, typename F> struct Recorder;
template <int I, typename R, typename... A> struct Recorder<I, R (*)(A...)> {
    static R call(A... a)
    {
        Call c{call_name(I), {}};
        (push(c.args, I, a), ...);
        log().calls.push_back(std::move(c));
        if constexpr (!std::is_void_v<R>) {
            if constexpr (I == k_glIsEnabled) {
                const unsigned cap = unsigned(std::get<0>(std::tuple<A...>(a...)));
                for (unsigned e : log().enabled)
                    if (e == cap)
                        return R(1);
            }
            if (I == k_glGetError && !log().errors.empty()) {
                const unsigned e = log().errors.front();
                log().errors.erase(log().errors.begin());
                return R(e);
            }
            return R();
        }
    }
};

// Swaps the recorder in for its lifetime.
class GlRecorder {
public:
    GlRecorder()
    {
#define GLTEST_FILL_(f) table_.f = &Recorder<k_##f, decltype(&::f)>::call;
        KIV_GL_CALLS(GLTEST_FILL_)
#undef GLTEST_FILL_
        log() = {};
        previous_ = kiv::gl::swap_api(&table_);
    }
    ~GlRecorder()
    {
        kiv::gl::swap_api(previous_);
        log() = {};
    }
    GlRecorder(const GlRecorder &) = delete;
    GlRecorder &operator=(const GlRecorder &) = delete;

    const std::vector<Call> &calls() const { return log().calls; }
    void clear() { log().calls.clear(); }
    void fail_next(unsigned code) { log().errors.push_back(code); }
    // glIsEnabled answers true for cap from now on.
    void enable(unsigned cap) { log().enabled.push_back(cap); }

    std::vector<Call> named(const char *name) const
    {
        std::vector<Call> out;
        for (const Call &c : log().calls)
            if (c.name == name)
                out.push_back(c);
        return out;
    }
    size_t count(const char *name) const { return named(name).size(); }
    // The calls without the ones every message makes around its own
    // (waiting for GL, reading errors).
    std::vector<Call> drawing() const
    {
        std::vector<Call> out;
        for (const Call &c : log().calls)
            if (c.name != "glFinish" && c.name != "glGetError")
                out.push_back(c);
        return out;
    }

private:
    kiv::gl::Table table_;
    const kiv::gl::Table *previous_ = nullptr;
};

} // namespace gltest
