/*
 * Where a click on a link of Kiv's own documentation may go. Documentation
 * text comes from packages and lesson files, so its links are held to a
 * short list instead of reaching any named receiver or command. Main
 * thread.
 */
#ifndef KIV_DOCS_MARKUP_DOCLINKS_H
#define KIV_DOCS_MARKUP_DOCLINKS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Carries out a documentation link clicked in x (a markup box; the
 * refusal is posted as its error):
 * - an "http:" or "https:" address goes to the application's
 *   "launchbrowser";
 * - with a listener, any other link goes to it: its method named
 *   listenermessage is called directly with the href (a zero-terminated
 *   string) when preservehref is set, else with the count and the atoms
 *   of the parsed href;
 * - without one, only "showdoc"/"opendoc" with one page name holding no
 *   path separator, and "openlesson" and "showtour" with plain names,
 *   are sent to the application object;
 * - everything else, semicolon links included, posts "documentation link
 *   refused: %s".
 * 0 when the link went somewhere, -1 when it was refused. */
long docs_openlink(object *x, const char *href, object *listener, symbol *listenermessage,
                   long preservehref);

#ifdef __cplusplus
}
#endif

#endif
