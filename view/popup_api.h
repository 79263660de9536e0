/*
 * What kernel objects call to show a text in a bubble at their box: the
 * popup handle. Free of the windowing library, so that objects include it
 * without it.
 */
#ifndef KIV_VIEW_POPUP_API_H
#define KIV_VIEW_POPUP_API_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An opaque popup handle. */
typedef struct kiv_popup kiv_popup;

/* A new, empty handle: no bubble until the first popup_show. Any thread. */
kiv_popup *popup_new(void);
/* Deletes the handle's bubble, if any, and the handle; null is ignored.
 * Off the main thread the bubble goes once the main thread runs; the
 * handle must not be used afterwards. Any thread. */
void popup_free(kiv_popup *h);
/* Shows the text (plain, at most 4,096 bytes, copied) in the
 * handle's bubble at the box's component in the view, making the bubble
 * when the handle has none (nothing when the view has no component or the
 * box none in it). Off the main thread the call is carried out later on
 * the main thread, the box and view looked up again then. Any thread. */
void popup_show(kiv_popup *h, object *box, object *view, const char *text);

#ifdef __cplusplus
}
#endif

#endif
