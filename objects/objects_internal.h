// Helpers shared by the built-in object classes of this folder.
#pragma once

#include "kiv.h"
#include "platform/linuxfs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kiv::objects {

// The assistance buffer the box hands to "assist": descriptions longer
// than 511 bytes are cut by the assistance layer, so 512 bytes hold every
// text an object may write.
constexpr size_t kAssistMax = 512;

// Inlet and outlet kinds of an "assist" call.
constexpr long kAssistInlet = 1;
constexpr long kAssistOutlet = 2;

// Writes a formatted assistance text, cut to the buffer.
inline void assist_text(char *dst, const char *fmt, ...) KIV_FORMAT_PRINTF(2, 3);
inline void assist_text(char *dst, const char *fmt, ...)
{
    if (!dst)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(dst, kAssistMax, fmt, ap);
    va_end(ap);
}

// Integer arithmetic that wraps modulo 2^64: done in unsigned 64 bits, so
// no signed overflow can happen; the conversion back is modular (C++20).
inline atom_long wrap_add(atom_long a, atom_long b)
{
    return static_cast<atom_long>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline atom_long wrap_sub(atom_long a, atom_long b)
{
    return static_cast<atom_long>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline atom_long wrap_mul(atom_long a, atom_long b)
{
    return static_cast<atom_long>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// The text of an atom for assistance texts ("%s" of a match or argument).
inline void atom_text(const atom *a, char *dst, size_t size)
{
    dst[0] = 0;
    if (!a)
        return;
    switch (a->type) {
    case A_LONG:
        std::snprintf(dst, size, "%lld", static_cast<long long>(a->value.integer));
        break;
    case A_FLOAT:
        std::snprintf(dst, size, "%g", a->value.real);
        break;
    case A_SYM:
        std::snprintf(dst, size, "%s",
                      a->value.sym && a->value.sym->name ? a->value.sym->name : "");
        break;
    default:
        break;
    }
}

// The buffer a preset collection bound to "_preset", or null. The name is
// open to every binder (a receive, a value or a setclock may be named so
// by a user): only a buffer is written into.
inline binbuf *preset_buffer()
{
    void *bound = gensym("_preset")->thing;
    return bound && object_classname(bound) == gensym("binbuf") ? static_cast<binbuf *>(bound)
                                                                : nullptr;
}

// Guards an object's round of several sends: a receiver may free the
// sender (a cord into something that deletes its box or disposes of its
// patcher), and from then on none of the sender's fields may be read. The
// class's free method calls SendRound::freed, which marks every round of
// that object under way on this thread; the round asks gone() after each
// send. Such a free can only come from inside one of the sends, on the
// same thread, so a thread's own list is enough: no lock, no allocation.
class SendRound {
public:
    explicit SendRound(const void *x) : x_(x), up_(t_rounds) { t_rounds = this; }
    ~SendRound() { t_rounds = up_; }
    SendRound(const SendRound &) = delete;
    SendRound &operator=(const SendRound &) = delete;

    // True once the object has been freed by one of the round's sends.
    bool gone() const { return gone_; }

    // True when no round of the same object encloses this one (the one to
    // free what the object lent to its sends).
    bool outermost() const
    {
        for (SendRound *r = up_; r; r = r->up_)
            if (r->x_ == x_)
                return false;
        return true;
    }

    // From the free method of a class whose sends are guarded. True when a
    // round of x is under way on this thread.
    static bool freed(const void *x)
    {
        bool under_way = false;
        for (SendRound *r = t_rounds; r; r = r->up_) {
            if (r->x_ == x) {
                r->gone_ = true;
                under_way = true;
            }
        }
        return under_way;
    }

private:
    static inline thread_local SendRound *t_rounds = nullptr;
    const void *x_;
    SendRound *up_;
    bool gone_ = false;
};

// The box being created (bound to "#B" while its object is made), for
// errors posted on its behalf.
inline object *box_being_made()
{
    return static_cast<object *>(gensym("#B")->thing);
}

// A float given to an integer object: the system's one rule.
inline atom_long to_long(double v)
{
    return atom_float_tolong(v);
}

// Splits a name into its folder and file: a bare name stays in the
// default folder; a path goes where it points.
inline bool place_of(const char *name, pathid *path, char *file)
{
    if (!std::strchr(name, '/')) {
        std::snprintf(file, KIV_PATH_BUFSIZE, "%s", name);
        *path = 0;
        return true;
    }
    return path_frompotentialpathname(name, path, file) == 0;
}

// Whether a write to the file (full: its absolute name) must be refused,
// posting why for x. The writers rename a new file over the old, which
// needs only the folder: a file the user locked would be replaced all
// the same.
inline bool write_refused(object *x, const char *full, const char *name)
{
    struct stat st;
    if (!full[0] || ::stat(full, &st) != 0 || !S_ISREG(st.st_mode) ||
        !kiv::platform::is_read_only(full, st))
        return false;
    object_error(x, "error %d writing %s", EACCES, name);
    return true;
}

} // namespace kiv::objects
