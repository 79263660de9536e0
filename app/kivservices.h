/*
 * The application object's settings and service messages: the named
 * options, the window refresh rate, the legacy box colours, the jargon of
 * the clue window, the support information, the remote-object server,
 * messages to named objects, the audio status, URLs and reference pages,
 * the version warning, and the About window's version text.
 *
 * Main thread unless said otherwise.
 */
#ifndef KIV_APP_KIVSERVICES_H
#define KIV_APP_KIVSERVICES_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct t_kivobject;

/* Options of "setoption": top-level patchers cannot be closed; Command and
 * Shift no longer suppress loadbang. */
extern char g_kiv_nopclose;
extern char g_kiv_nolbdisable;
/* The refresh period in ms (default 33.333333: 30 a second). */
extern double g_kiv_flushrate;

/* Stores the value's low byte as the "noloadbangdisable" setting / answers
 * it. Any thread. */
void noloadbangdisable_set(long value);
long noloadbangdisable_get(void);

/* Makes the support-information dictionary ("version", "platform",
 * "arch", "osversion") bound to "#kiv:supportinfo"; once, while the class
 * "kiv" is set up; later calls do nothing. Also installs the refresh-rate
 * and "noloadbangdisable" hooks. */
void kiv_initsupportinfo(void);

/* The About window's version text "Version <version> (<revision>) (64-bit
 * linux)" into buffer (at least KIV_VERSION_TEXT_SIZE bytes). */
enum { KIV_VERSION_TEXT_SIZE = 256 };
void sysabout_getversion(char *buffer);

/* The handlers (arguments as in the message table). */
void *kiv_setoption(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_refreshrate(struct t_kivobject *x, double rate);
void *kiv_getrefreshrate(struct t_kivobject *x, symbol *s);
void *kiv_boxcolor(struct t_kivobject *x, long index, long r, long g, long b, long flag);
void *kiv_getboxcolor(struct t_kivobject *x, long index, symbol *s);
void *kiv_testdialog(struct t_kivobject *x, symbol *message, symbol *text);
void *kiv_setpbs(struct t_kivobject *x, symbol *s);
void *kiv_getpbs(struct t_kivobject *x);
void *kiv_jargon(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_definejargon(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_killjargon(struct t_kivobject *x);
void *kiv_copysupportinfotoclipboard(struct t_kivobject *x);
void *kiv_startkivserver(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_stopkivserver(struct t_kivobject *x);
void *kiv_handleremotesend(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_sendtonamed(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_dspstatus(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_checkpatcherversion(struct t_kivobject *x, long major);
void *kiv_updateclippings(struct t_kivobject *x);
/* "launchbrowser" / "launch_browser" URL: from the main thread (deferred
 * there), starts "xdg-open" with the URL as its one argument when its
 * scheme is http, https, ftp, file or mailto (any case); any other text
 * posts "launchbrowser: refused to open %s", a failed start "Kiv could not
 * launch URL. err = %d". Never through a shell. */
void *kiv_launchbrowser(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_launch_browser(struct t_kivobject *x, symbol *s, long ac, atom *av);
/* "htmlref" / "html_ref" class-name: shows "<name>.kivref.xml" found on
 * the search path with "showdoc", else posts where it should be. */
void *kiv_htmlref(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_html_ref(struct t_kivobject *x, symbol *s, long ac, atom *av);
/* "minimizeall": minimises every window. "newfromclipboard": a new
 * untitled patcher holding the boxes on the clipboard, or a text window
 * holding its text (the clipboard's "newfrom"); main thread. */
void *kiv_minimizeall(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_newfromclipboard(struct t_kivobject *x, symbol *s, long ac, atom *av);

#ifdef __cplusplus
}

#include <string>

namespace kiv::app {

// Whether "launchbrowser" opens the text: its scheme (letters, then
// letters, digits, '+', '-' or '.', up to the first ':') is http, https,
// ftp, file or mailto, compared without case.
bool url_allowed(const std::string &url);

// A page of Kiv's web site: the one host every web page of Kiv's menus
// and messages is on, followed by path ("/downloads").
std::string webpage(const char *path);

} // namespace kiv::app
#endif

#endif
