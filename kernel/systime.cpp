// System time. Calendar fields come from the C library's local time (which
// honours TZ); the millisecond counter and the time values of the windowing
// library come from JUCE.
#include "kernel/systime.h"

#include <climits>
#include <ctime>

#include <juce_core/juce_core.h>

namespace {

// Midnight at the start of January 2012 (UTC), in seconds since 1970: the
// winter date whose local offset serves every conversion.
constexpr time_t kOffsetDate = 1325376000;

void fill_from_tm(const struct tm &t, int32_t millisecond, datetime *d)
{
    d->year = t.tm_year + 1900;
    d->month = t.tm_mon + 1;
    d->day = t.tm_mday;
    d->hour = t.tm_hour;
    d->minute = t.tm_min;
    d->second = t.tm_sec;
    d->millisecond = millisecond;
}

} // namespace

extern "C" {

int32_t systime_seconds_behind_utc(void)
{
    struct tm local;
    const time_t date = kOffsetDate;
    if (!localtime_r(&date, &local))
        return 0;
    return static_cast<int32_t>(-local.tm_gmtoff);
}

uint64_t systime_seconds(void)
{
    const int64_t utc = juce::Time::currentTimeMillis() / 1000;
    return static_cast<uint64_t>(utc - systime_seconds_behind_utc() + KIV_SYSTIME_1904_TO_1970);
}

void systime_secondstodate(uint64_t seconds, datetime *d)
{
    if (!d)
        return;
    const time_t utc = static_cast<time_t>(static_cast<int64_t>(seconds) + systime_seconds_behind_utc()
                                           - KIV_SYSTIME_1904_TO_1970);
    struct tm local = {};
    localtime_r(&utc, &local);
    fill_from_tm(local, 0, d);
}

uint64_t systime_datetoseconds(const datetime *d)
{
    if (!d)
        return 0;
    // The C calendar counts from 1900 and from month 0 in an int: the
    // lowest fields would overflow on the way there.
    const int64_t year = int64_t(d->year) - 1900;
    const int64_t month = int64_t(d->month) - 1;
    if (year < INT_MIN || month < INT_MIN)
        return 0;
    struct tm local = {};
    local.tm_year = int(year);
    local.tm_mon = int(month);
    local.tm_mday = d->day;
    local.tm_hour = d->hour;
    local.tm_min = d->minute;
    local.tm_sec = d->second;
    local.tm_isdst = -1; // let the C library decide whether summer time applies
    const time_t utc = mktime(&local);
    return static_cast<uint64_t>(static_cast<int64_t>(utc) - systime_seconds_behind_utc()
                                 + KIV_SYSTIME_1904_TO_1970);
}

void systime_datetime(datetime *d)
{
    if (!d)
        return;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local = {};
    localtime_r(&now.tv_sec, &local);
    fill_from_tm(local, static_cast<int32_t>(now.tv_nsec / 1000000), d);
}

int64_t systime_datetime_milliseconds(void)
{
    return juce::Time::currentTimeMillis();
}

uint32_t systime_ms(void)
{
    return juce::Time::getMillisecondCounter();
}

int64_t systime_ticks(void)
{
    return static_cast<int64_t>(systime_ms() * 0.06);
}

void systime_jucetime_to_datetime(int64_t milliseconds, datetime *d)
{
    if (!d)
        return;
    const juce::Time t(milliseconds);
    d->year = t.getYear();
    d->month = t.getMonth() + 1;
    d->day = t.getDayOfMonth();
    d->hour = t.getHours();
    d->minute = t.getMinutes();
    d->second = t.getSeconds();
    d->millisecond = t.getMilliseconds();
}

} // extern "C"
