/*
 * Console posting: how the kernel, the editor and externals report to the
 * user. Every function formats into a 2048-byte buffer of its own (so a
 * message holds at most 2047 characters; longer output is cut) and then
 * hands the finished text on: the console, the error listeners and the
 * system log never see a format again, so a "%" in a posted text is shown
 * as it is.
 *
 * All functions may be called from any thread.
 */
#ifndef KIV_KERNEL_POST_H
#define KIV_KERNEL_POST_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of every posting buffer; a message holds one byte less. */
#define KIV_POST_BUFSIZE 2048

/* Kinds of console rows. */
enum {
    KIV_POST_KIND_POST = 0,
    KIV_POST_KIND_ERROR = 1,
    KIV_POST_KIND_WARNING = 2,
    KIV_POST_KIND_BUG = 3
};

/* Flags value handed with every console row. */
#define KIV_POST_FLAGS 7

/* Lets the compiler check the arguments of printf-style functions. */
#ifndef KIV_FORMAT_PRINTF
#if defined(__GNUC__)
#define KIV_FORMAT_PRINTF(fmt_index, args_index) \
    __attribute__((format(printf, fmt_index, args_index)))
#else
#define KIV_FORMAT_PRINTF(fmt_index, args_index)
#endif
#endif

/* A message on behalf of an object (null: none). */
void object_post(object *x, const char *fmt, ...) KIV_FORMAT_PRINTF(2, 3);

/* An error on behalf of an object (null: none): the console row, then the
 * error listeners, then the error count goes up by one. */
void object_error(object *x, const char *fmt, ...) KIV_FORMAT_PRINTF(2, 3);

/* A warning on behalf of an object (null: none). */
void object_warn(object *x, const char *fmt, ...) KIV_FORMAT_PRINTF(2, 3);

/* An internal fault on behalf of an object (null: none). */
void object_bug(object *x, const char *fmt, ...) KIV_FORMAT_PRINTF(2, 3);

/* object_post, object_error, object_warn, object_bug with no object. */
void post(const char *fmt, ...) KIV_FORMAT_PRINTF(1, 2);
void error(const char *fmt, ...) KIV_FORMAT_PRINTF(1, 2);
void warn(const char *fmt, ...) KIV_FORMAT_PRINTF(1, 2);
void bug(const char *fmt, ...) KIV_FORMAT_PRINTF(1, 2);

/* Writes the formatted text to the system log only, as it is (no line feed
 * is added). */
void cpost(const char *fmt, ...) KIV_FORMAT_PRINTF(1, 2);

/* Posts a text unchanged (as post("%s", text)); null posts nothing. */
void poststring(const char *text);

/* Posts a text that is one line feed. */
void xsetpost(void);

/* Retired: posts the bug "post_displayrecent: deprecated and no longer
 * supported". */
void post_displayrecent(void);

/* Shows the error prominently in the patcher of the object's box; when the
 * object has no box with a patcher, behaves as object_error. */
void object_error_obtrusive(object *x, const char *fmt, ...) KIV_FORMAT_PRINTF(2, 3);

/* The number of errors posted since start-up (or since the last set).
 * Atomic: any thread. */
int64_t errorcount_get(void);
void errorcount_set(int64_t count);

/* Show the console window. */
void post_show(void);
void post_shownew(void);

/* Shows the console window only when the application's start-up window
 * flag is set. */
void post_mayshow(void);

/* Kernel start-up step; nothing to do. */
void post_init(void);

#ifdef __cplusplus
}
#endif

#endif
