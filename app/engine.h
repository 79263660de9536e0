/*
 * The browser engine's entry points as the application sees them. This
 * system has no browser engine: it is never available, so no process is
 * ever one of its helpers.
 */
#ifndef KIV_APP_ENGINE_H
#define KIV_APP_ENGINE_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the engine's library can be loaded; always 0 here. */
long kiv_cef_isavailable(void);
/* Starts the engine: 0 or more when this process was one of its helper
 * processes and has done its work, negative otherwise; always -1 here. */
long kiv_cef_startup(void);
/* Shuts the engine down; nothing here. */
void kiv_cef_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif
