/*
 * The calendar as the toolbar's calendar control reaches it: the pop-up of
 * a view, whether today is marked, and the month grid's arithmetic. The
 * calendar window and the lesson calendar are not part of Kiv yet; until
 * their owners replace these functions the pop-up never opens and today
 * is never marked. The month arithmetic is real.
 *
 * Main thread. C-compatible.
 */
#ifndef KIV_WINDOW_CALENDARSTANDINS_H
#define KIV_WINDOW_CALENDARSTANDINS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the calendar pop-up of the view, or closes it when it is open.
 * Without a calendar window: does nothing. */
void calendarwindow_show(object *view);

/* 1 while the view's calendar pop-up is open; 0 (always, until the
 * calendar window exists). */
long calendarwindow_isshowing(object *view);

/* How today is marked: 1 a lesson step, 2 a success, 0 not at all (always
 * 0 until the lesson calendar exists). */
long calendar_todayisspecial(void);

/* The weekday of the 1st of the month (Sunday 0 .. Saturday 6) and the
 * number of days of the month (month 1..12, Gregorian calendar). -1 with
 * both outputs left alone for a month outside 1..12; null outputs are
 * skipped. */
kiv_err calendargrid_firstdayofmonth(long year, long month, long *weekday, long *ndays);

#ifdef __cplusplus
}
#endif

#endif
