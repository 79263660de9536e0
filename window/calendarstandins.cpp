/*
 * Reports no open calendar pop-up and no mark on today, and computes a month's first weekday and
 * length by arithmetic alone.
 */
#include "window/calendarstandins.h"

void calendarwindow_show(object *) {}

long calendarwindow_isshowing(object *)
{
    return 0;
}

long calendar_todayisspecial(void)
{
    return 0;
}

kiv_err calendargrid_firstdayofmonth(long year, long month, long *weekday, long *ndays)
{
    if (month < 1 || month > 12)
        return -1;
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Sakamoto's weekday of a Gregorian date, for the 1st.
    static const int kOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    const long y = month < 3 ? year - 1 : year;
    // For January 2024, y is 2023 and the sum 2023 + 505 - 20 + 5 + 0 + 1 = 2514 leaves 1, a
    // Monday.
    long w = (y + y / 4 - y / 100 + y / 400 + kOffset[month - 1] + 1) % 7;
    if (w < 0)
        w += 7;
    if (weekday)
        *weekday = w;
    if (ndays)
        *ndays = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return 0;
}
