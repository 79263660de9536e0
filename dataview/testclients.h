/*
 * Two small boxes that are clients of a data view and show it in every
 * patcher view: "jdatatest" (columns of every kind, two sections, editing
 * rules, scrolling and column messages) and "fcb" (a grid of numbers with
 * single-cell selection and list input and output). They show the client
 * protocol of dataview/jdataview.h from the client's side and serve as the
 * data views' test fixtures. Main thread.
 */
#ifndef KIV_DATAVIEW_TESTCLIENTS_H
#define KIV_DATAVIEW_TESTCLIENTS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _jdataview t_jdataview;

/* Registers "jdatatest" and "fcb" (namespace "box"), once. 0. */
long jdatatest_initclass(void);

/* The data view a "jdatatest" or "fcb" box owns; null for other objects. */
t_jdataview *testclient_dataview(object *box);

#ifdef __cplusplus
}
#endif

#endif
