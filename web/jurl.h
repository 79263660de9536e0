/*
 * "jurl": fetches the resource at a URL for an external, over http or
 * https. A request is a dictionary:
 *   "url"               symbol, the address (missing: the object error
 *                       "dictionary: no url")
 *   "params"            dictionary, URL parameters in its order (the query
 *                       for a GET, in front of the body for a POST)
 *   "postdata"          text: makes it a POST with this body
 *   "postdatamimetype"  text, the body's Content-Type ("application/json")
 *   "receiver"          object answered asynchronously on the main thread
 *   "receiver_method"   its method ("response")
 * The receiver's method is called directly with (jurl, const char *body,
 * hashtab *headers, long status): the body is valid and the table (header
 * name symbols to value symbols) lives only during the call. The status is
 * the HTTP status; a transport failure gives 0, an empty body and one
 * header "error" with the reason; a response over JURL_MAX_RESPONSE bytes
 * keeps its status, has an empty body and "error" "response too large".
 * A receiver freed before the answer is not called.
 *
 * A nobox class, created with object_new("nobox", "jurl") and driven with
 * object_method; "dictionary", "notify" and freeing on the main thread.
 * One request at a time per jurl (another is refused: "url is busy").
 * Freeing never waits on the network: a request in flight is cancelled and
 * its thread ends on its own, calling nobody.
 */
#ifndef KIV_WEB_JURL_H
#define KIV_WEB_JURL_H

#include "kernel/kivtypes.h"

/* Responses beyond this are refused rather than held in memory. */
#define JURL_MAX_RESPONSE (64L * 1024 * 1024)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _jurl jurl;

/* Registers "jurl" in "nobox"; later calls do nothing. 0. */
long jurl_initclass(void);

/* A new idle jurl registered in "nobox" under a unique name; null when
 * memory fails. */
jurl *jurl_new(void);
void jurl_free(jurl *x);

/* ("dictionary") Builds and makes the request described by the dictionary.
 * With a receiver the request runs on a thread of its own ("url"). Without
 * one but with out text, it runs on the caller's thread and *out receives
 * a new block (free with sysmem_freeptr) with the body, or stays null when
 * the body is empty or the request failed (transport, a status outside
 * 200 to 299, or too large). out may be null. */
void jurl_dictionary(jurl *x, object *request, char **out);

/* ("notify") The receiver's "free" makes the request forget it. */
void jurl_notify(jurl *x, symbol *s, symbol *msg, void *sender, void *data);

#ifdef __cplusplus
}

namespace juce {
class StringPairArray;
}

/* A new hash table (free with object_free) mapping each key of the array,
 * in its order, as a symbol to its value as a symbol (plain data). */
struct _hashtab *hashtab_fromstringpair(const juce::StringPairArray &pairs);
#endif

#endif
