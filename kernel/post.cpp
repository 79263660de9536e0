// Console posting. Each call formats once, on the caller's stack, and from
// then on only the finished text travels: to the console sink, to the error
// listeners and to the system log.
#include "kernel/post.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "kernel/hooks.h"
#include "kernel/obex.h"
#include "kernel/symbol.h"
#include "kernel/sysmem_internal.h"
#include "kernel/utils.h"

namespace {

std::atomic<int64_t> g_errorcount{0};

const char *const kDisplayRecentRetired =
    "post_displayrecent: deprecated and no longer supported";

// The console sink and, when the mirror setting is on, the system log.
// The mirror is written here and only here, once per row whatever its kind:
// the console sink itself must not mirror, or post and error would reach
// the system log twice.
void post_row(object *x, long kind, const char *text)
{
    // A row is kept by the console long after whatever work posted it: it
    // must not come from that work's arena.
    kiv::ArenaPause keep;
    g_kiv_hooks.object_poststring(x, kind, KIV_POST_FLAGS, text);
    if (g_kiv_hooks.console_mirror()) {
        // Text and line feed in one write, so concurrent rows stay whole.
        char line[KIV_POST_BUFSIZE + 1];
        const size_t n = strnlen(text, KIV_POST_BUFSIZE - 1);
        std::memcpy(line, text, n);
        line[n] = '\n';
        line[n + 1] = '\0';
        g_kiv_hooks.outputdebugstring(line);
    }
}

void post_error_text(object *x, const char *text)
{
    kiv::ArenaPause keep;   // what the error listeners keep (see post_row)
    post_row(x, KIV_POST_KIND_ERROR, text);
    g_kiv_hooks.error_dispatch(x, text);
    g_errorcount.fetch_add(1, std::memory_order_relaxed);
}

void vpost_kind(object *x, long kind, const char *fmt, va_list args)
{
    char text[KIV_POST_BUFSIZE];
    vsnprintf_zero(text, sizeof text, fmt, args);
    if (kind == KIV_POST_KIND_ERROR)
        post_error_text(x, text);
    else
        post_row(x, kind, text);
}

} // namespace

extern "C" {

#define KIV_POST_FORWARD(x, kind)            \
    do {                                     \
        va_list args;                        \
        va_start(args, fmt);                 \
        vpost_kind((x), (kind), fmt, args);  \
        va_end(args);                        \
    } while (0)

void object_post(object *x, const char *fmt, ...) { KIV_POST_FORWARD(x, KIV_POST_KIND_POST); }
void object_error(object *x, const char *fmt, ...) { KIV_POST_FORWARD(x, KIV_POST_KIND_ERROR); }
void object_warn(object *x, const char *fmt, ...) { KIV_POST_FORWARD(x, KIV_POST_KIND_WARNING); }
void object_bug(object *x, const char *fmt, ...) { KIV_POST_FORWARD(x, KIV_POST_KIND_BUG); }

void post(const char *fmt, ...) { KIV_POST_FORWARD(nullptr, KIV_POST_KIND_POST); }
void error(const char *fmt, ...) { KIV_POST_FORWARD(nullptr, KIV_POST_KIND_ERROR); }
void warn(const char *fmt, ...) { KIV_POST_FORWARD(nullptr, KIV_POST_KIND_WARNING); }
void bug(const char *fmt, ...) { KIV_POST_FORWARD(nullptr, KIV_POST_KIND_BUG); }

#undef KIV_POST_FORWARD

void cpost(const char *fmt, ...)
{
    char text[KIV_POST_BUFSIZE];
    va_list args;
    va_start(args, fmt);
    const int full = vsnprintf_zero(text, sizeof text, fmt, args);
    va_end(args);
    // A text cut at the buffer's end keeps the line end its format asks
    // for: without it the system log's next line would run on from this one
    // (a long file name on the command line hid the reports after it).
    const size_t f = fmt ? std::strlen(fmt) : 0;
    if (full >= static_cast<int>(sizeof text) && f && fmt[f - 1] == '\n')
        text[sizeof text - 2] = '\n';
    g_kiv_hooks.outputdebugstring(text);
}

void poststring(const char *text)
{
    if (text)
        post("%s", text);
}

void xsetpost(void)
{
    post("\n");
}

void post_displayrecent(void)
{
    bug("%s", kDisplayRecentRetired);
}

void object_error_obtrusive(object *x, const char *fmt, ...)
{
    object *patcher = x ? g_kiv_hooks.jbox_get_patcher(x) : nullptr;
    if (!patcher && x) {
        // An object held by a box keeps that box under "#B".
        object *box = nullptr;
        if (object_obex_lookup(x, gensym("#B"), &box) == KIV_ERR_NONE && box && box != x)
            patcher = g_kiv_hooks.jbox_get_patcher(box);
    }
    va_list args;
    va_start(args, fmt);
    if (patcher) {
        char text[KIV_POST_BUFSIZE];
        vsnprintf_zero(text, sizeof text, fmt, args);
        kiv::ArenaPause keep;   // the error is kept (see post_row)
        g_kiv_hooks.jpatcher_error_obtrusive(patcher, x, text);
    } else {
        vpost_kind(x, KIV_POST_KIND_ERROR, fmt, args);
    }
    va_end(args);
}

int64_t errorcount_get(void)
{
    return g_errorcount.load(std::memory_order_relaxed);
}

void errorcount_set(int64_t count)
{
    g_errorcount.store(count, std::memory_order_relaxed);
}

void post_show(void)
{
    g_kiv_hooks.jkivwindow_show();
}

void post_shownew(void)
{
    g_kiv_hooks.jkivwindow_show();
}

void post_mayshow(void)
{
    if (g_kiv_hooks.startupwindow_flag())
        g_kiv_hooks.jkivwindow_show();
}

void post_init(void) {}

} // extern "C"
