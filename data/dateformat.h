/*
 * Date formats: a date-time record (kernel/systime.h) as text in the
 * user's locale (the LC_TIME category of the C library's current locale)
 * and time zone (TZ), optionally as "Today " or "Yesterday " and the time,
 * and the date-time text of the content database read back.
 *
 * Records given for formatting and for the today/yesterday test are local
 * time. All functions use only their arguments, the clock and the C
 * library, and may be called from any thread.
 */
#ifndef KIV_DATA_DATEFORMAT_H
#define KIV_DATA_DATEFORMAT_H

#include "kernel/kivtypes.h"
#include "kernel/systime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* sysdateformat_formatdatetime flags. */
enum {
    SYSDATEFORMAT_RELATIVE = 0x10   /* today and yesterday by name */
};

/* Writes the record as the locale's date (its own date form) and short
 * time (hours and minutes in the locale's time form), separated by a
 * blank; with SYSDATEFORMAT_RELATIVE a record of today or yesterday gives
 * "Today " or "Yesterday " and the time. UTF-8, cut to fit size bytes
 * (zero-terminated when size is above 0). The third argument is ignored.
 * Nothing for a null record or buffer. */
void sysdateformat_formatdatetime(const datetime *d, long flags, void *unused, char *buf,
                                  size_t size);

/* 1 when the local record is today, -1 when it is yesterday (across the
 * ends of months and years), else 0 (also for null). */
long sysdateformat_relative(const datetime *d);

/* Converts the record in place from universal time to the local time
 * zone; the millisecond becomes 0. Null, or a record whose local time the
 * C library or the record cannot hold, is left as it was. */
void sysdateformat_adjustfortimezone(datetime *d);

/* Reads "%d-%d-%d %d:%d:%d" (year-month-day hour:minute:second) into the
 * record, millisecond 0; fields not read are left as they were. Answers the
 * second read (0 when not read or for null arguments). */
long sysdateformat_strftimetodatetime(const char *text, datetime *d);

/* The first day of the week of the locale's calendar, 1 Sunday, 2 Monday,
 * ... 7 Saturday. */
long sysdateformat_getfirstweekday(void);

#ifdef __cplusplus
}

namespace kiv {
// The today/yesterday test against a given current local date (the clock
// is read by sysdateformat_relative); tests cross month and year ends.
long sysdateformat_relative_to(const datetime &record, const datetime &now);
} // namespace kiv
#endif

#endif
