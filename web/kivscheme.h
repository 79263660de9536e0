/*
 * The two URL schemes a web page uses to talk to Kiv. "kiv:" followed by
 * slash-separated segments is a message to the application object, but
 * only for the selectors the application lets pages send; "kivmessage:"
 * followed by segments is the message "kivmessage" out of the web box's
 * outlet. "kiv:...db.refwindowsearch..." rewrites the box's own page URL
 * for the reference search page. Such URLs never load anything.
 *
 * Everything here runs on the main thread except kivweb_splitscheme,
 * which holds no state.
 */
#ifndef KIV_WEB_KIVSCHEME_H
#define KIV_WEB_KIVSCHEME_H

#include "kiv.h"

/* One segment of a URL's rest holds at most this many bytes; a longer one
 * refuses the whole URL (cutting it would send a different message). */
#define KIVWEB_SEGMENT_MAX 1023
/* At most this many segments (atoms) per URL; more refuse the URL. */
#define KIVWEB_SEGMENTS_MAX 1024
/* A rewritten search-page URL holds at most this many bytes. */
#define KIVWEB_URL_MAX 2047

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the atom from one segment: digits with at most one full stop and a
 * leading minus sign give a float (with the stop) or a long, anything else
 * (and a lone non-digit) the symbol of the text. 0 for the empty text (the
 * empty symbol), 1 otherwise. */
long make_atom(atom *a, const char *text);

/* Turns the rest of a "kiv:" or "kivmessage:" URL into atoms and sends
 * them: "kivmessage" with every atom out of the outlet, or the first atom
 * as a selector to the application object when the selector is one pages
 * may send (else "kiv: '<selector>' refused from a web page" is posted).
 * A rest over the segment limits is refused whole with one line. Main
 * thread. */
void jweb_dokivmessage(void *outlet, symbol *scheme, symbol *rest);

/* Rewrites the web box's page URL for the search page: current "file://"
 * URL, its "?search_results" query replaced by a new results file (in the
 * temporary folder, relative to the page's folder) and the query (the rest
 * after its last slash), then sends "read" with it to the box. A URL that
 * is not "file://" does nothing; an unreadable path or a result over
 * KIVWEB_URL_MAX bytes posts one line. Main thread. */
void jweb_dorefwindowsearch(object *box, const char *current_url, const char *rest);

/* A page's "kiv:" or "kivmessage:" URL, as the web box hands it on: a
 * "kiv" rest holding "db.refwindowsearch" rewrites the box's page URL
 * (current_url) and never reaches the application; every other goes to
 * jweb_dokivmessage with the box's outlet. Main thread. */
void jweb_kivurl(object *box, void *outlet, const char *current_url, symbol *scheme, symbol *rest);

#ifdef __cplusplus
}

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivweb {

// RFC 3986 percent-escaping: every byte but ALPHA / DIGIT / "-._~" becomes
// %XX (upper-case hexadecimal).
std::string percent_escape(std::string_view text);

// '+' becomes a blank and '%' with two hexadecimal digits the byte they
// give; anything else (a lone or malformed '%' too) stays as it is.
std::string percent_unescape(std::string_view text);

// Splits a requested URL at its first colon into scheme and rest; false
// (nothing to send) when there is no colon or fewer than two characters
// follow it.
bool split_scheme(std::string_view url, std::string &scheme, std::string &rest);

// The segments of a rest, unescaped, as the atoms they make (symbols are
// interned). False with a one-line reason, and no atoms, when a segment
// or the count is over the limits above.
bool rest_atoms(std::string_view rest, std::vector<atom> &out, std::string &why);

// The rewritten search-page URL: nullopt when current is not a "file://"
// URL (nothing happens); an empty text with why set when the rewrite
// fails. results_file is the results file's absolute path.
std::optional<std::string> search_url(std::string_view current, std::string_view rest,
                                      const std::string &results_file, std::string &why);

} // namespace kivweb
#endif

#endif
