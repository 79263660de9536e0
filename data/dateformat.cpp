#include "data/dateformat.h"

#include <langinfo.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// days_from_civil), so "yesterday" holds across months, years and leap
// days without a table of month lengths.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The record's fields are any 32-bit values (read from text, say): the
// offsets of the C library's fields are taken in 64 bits and kept within
// its int, where mktime and timegm refuse what they cannot represent.
int offset_field(int32_t value, int offset)
{
    const int64_t v = static_cast<int64_t>(value) - offset;
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

std::tm to_tm(const datetime &d)
{
    std::tm t{};
    t.tm_year = offset_field(d.year, 1900);
    t.tm_mon = offset_field(d.month, 1);
    t.tm_mday = d.day;
    t.tm_hour = d.hour;
    t.tm_min = d.minute;
    t.tm_sec = d.second;
    t.tm_isdst = -1;
    return t;
}

// The locale's time form without its seconds: the C library has one time
// form, with seconds, and no short style.
std::string short_time_format()
{
    std::string form = nl_langinfo(T_FMT);
    std::string expanded;
    for (size_t i = 0; i < form.size(); ++i) {
        if (form[i] == '%' && i + 1 < form.size()) {
            const char c = form[i + 1];
            if (c == 'T') {
                expanded += "%H:%M:%S";
            } else if (c == 'r') {
                const char *ampm = nl_langinfo(T_FMT_AMPM);
                expanded += ampm && ampm[0] ? ampm : "%I:%M:%S %p";
            } else {
                expanded.append(form, i, 2);
            }
            ++i;
        } else {
            expanded += form[i];
        }
    }
    std::string out;
    for (size_t i = 0; i < expanded.size(); ++i) {
        if (expanded[i] == '%' && i + 1 < expanded.size()) {
            if (expanded[i + 1] == 'S') {
                if (!out.empty() && (out.back() == ':' || out.back() == '.'))
                    out.pop_back();
            } else {
                out.append(expanded, i, 2);
            }
            ++i;
        } else {
            out += expanded[i];
        }
    }
    return out.empty() ? "%H:%M" : out;
}

void write_text(char *buf, size_t size, const std::string &text)
{
    if (!size)
        return;
    const size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

std::string format_tm(const char *form, const std::tm &t)
{
    char out[256];
    const size_t n = std::strftime(out, sizeof out, form, &t);
    return std::string(out, n);
}

} // namespace

namespace kiv {

long sysdateformat_relative_to(const datetime &record, const datetime &now)
{
    const int64_t diff = days_from_civil(now.year, now.month, now.day) -
                         days_from_civil(record.year, record.month, record.day);
    return diff == 0 ? 1 : diff == 1 ? -1 : 0;
}

} // namespace kiv

extern "C" {

long sysdateformat_relative(const datetime *d)
{
    if (!d)
        return 0;
    datetime now{};
    systime_datetime(&now);
    return kiv::sysdateformat_relative_to(*d, now);
}

void sysdateformat_formatdatetime(const datetime *d, long flags, void *, char *buf, size_t size)
{
    if (!d || !buf)
        return;
    const long relative = (flags & SYSDATEFORMAT_RELATIVE) ? sysdateformat_relative(d) : 0;
    std::tm t = to_tm(*d);
    const std::time_t when = std::mktime(&t);   // normalises the fields and finds the weekday
    std::tm local{};
    if (when == static_cast<std::time_t>(-1) || !localtime_r(&when, &local))
        local = to_tm(*d);
    const std::string time_text = format_tm(short_time_format().c_str(), local);
    std::string text;
    if (relative == 1)
        text = "Today " + time_text;
    else if (relative == -1)
        text = "Yesterday " + time_text;
    else
        text = format_tm("%x", local) + " " + time_text;
    write_text(buf, size, text);
}

void sysdateformat_adjustfortimezone(datetime *d)
{
    if (!d)
        return;
    std::tm utc = to_tm(*d);
    utc.tm_isdst = 0;
    const std::time_t when = timegm(&utc);
    std::tm local{};
    // A local year past the record's range (the last hours of year
    // 2147483647 east of Greenwich) leaves the record as it was.
    if (when == static_cast<std::time_t>(-1) || !localtime_r(&when, &local) ||
        local.tm_year > INT32_MAX - 1900)
        return;
    d->year = local.tm_year + 1900;
    d->month = local.tm_mon + 1;
    d->day = local.tm_mday;
    d->hour = local.tm_hour;
    d->minute = local.tm_min;
    d->second = local.tm_sec;
    d->millisecond = 0;
}

long sysdateformat_strftimetodatetime(const char *text, datetime *d)
{
    if (!text || !d)
        return 0;
    d->millisecond = 0;
    int f[6] = {d->year, d->month, d->day, d->hour, d->minute, d->second};
    std::sscanf(text, "%d-%d-%d %d:%d:%d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    d->year = f[0];
    d->month = f[1];
    d->day = f[2];
    d->hour = f[3];
    d->minute = f[4];
    d->second = f[5];
    return d->second;
}

long sysdateformat_getfirstweekday(void)
{
    // _NL_TIME_WEEK_1STDAY is a date (a word, not text): 19971130, a
    // Sunday, or 19971201, a Monday; _NL_TIME_FIRST_WEEKDAY counts from it
    // (1 the day itself).
    const auto week_start = reinterpret_cast<intptr_t>(nl_langinfo(_NL_TIME_WEEK_1STDAY));
    const int first = static_cast<unsigned char>(nl_langinfo(_NL_TIME_FIRST_WEEKDAY)[0]);
    const int monday_based = (week_start == 19971201) ? 1 : 0;
    const int first_day = first >= 1 && first <= 7 ? first : 1;
    return (first_day - 1 + monday_based) % 7 + 1;
}

} // extern "C"
