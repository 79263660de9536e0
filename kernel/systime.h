/*
 * System time: calendar time in seconds since 1904 and millisecond counters.
 *
 * Seconds since 1904 are local time by a fixed rule: UTC shifted by the
 * local offset of one winter date (midnight at the start of January 2012),
 * whatever the date converted. Conversions in both directions use the same
 * offset, so they invert each other; in a zone with summer time the seconds
 * of a summer date differ from the local clock by the summer shift.
 *
 * All functions may be called from any thread.
 */
#ifndef KIV_KERNEL_SYSTIME_H
#define KIV_KERNEL_SYSTIME_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Local calendar fields. */
typedef struct datetime {
    int32_t year;
    int32_t month;       /* 1 to 12 */
    int32_t day;         /* day of the month, from 1 */
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
} datetime;

/* Seconds from 1904-01-01 to 1970-01-01. */
#define KIV_SYSTIME_1904_TO_1970 2082844800LL

/* UTC minus local time in seconds (positive west of UTC) at midnight at the
 * start of January 2012. Reads the time zone as it is now (TZ, tzset). */
int32_t systime_seconds_behind_utc(void);

/* Now, as local seconds since 1904-01-01. */
uint64_t systime_seconds(void);

/* Fills d with the local calendar fields of local seconds since 1904
 * (millisecond 0). Null d does nothing. */
void systime_secondstodate(uint64_t seconds, datetime *d);

/* The local seconds since 1904 of the calendar fields of d (its
 * millisecond is ignored); 0 for null d and for a year or month so low
 * that the C calendar cannot hold it. */
uint64_t systime_datetoseconds(const datetime *d);

/* Fills d with the current local time. Null d does nothing. */
void systime_datetime(datetime *d);

/* Milliseconds since 1970-01-01 UTC. */
int64_t systime_datetime_milliseconds(void);

/* The host's millisecond counter (since start-up; wraps). */
uint32_t systime_ms(void);

/* Sixtieths of a second: the millisecond counter times 0.06, truncated. */
int64_t systime_ticks(void);

/* Fills d with the local calendar fields of a windowing-library time value,
 * given as its milliseconds since 1970-01-01 UTC. Null d does nothing. */
void systime_jucetime_to_datetime(int64_t milliseconds, datetime *d);

#ifdef __cplusplus
}
#endif

#endif
