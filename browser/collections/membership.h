/*
 * Collection membership tests: which file names belong to a collection,
 * asked once per collection by categories whose filter tabs are
 * collections. Main thread only.
 */
#ifndef KIV_BROWSER_COLLECTIONS_MEMBERSHIP_H
#define KIV_BROWSER_COLLECTIONS_MEMBERSHIP_H

#include "browser/collections/collection.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new dictionary (the caller frees it) at *out whose keys are the file
 * names of the collection's members, each with the value 1: a file list's
 * names, or the "_filename" of each row its saved search finds (through
 * unibrowser_search_dosearch). Keys carry no folder, so one name in two
 * folders is one key. Empty for a container, an unknown type, a search
 * that finds nothing, or a null collection. */
void collection_maketestdictionary(t_collection *x, struct _dictionary **out);

#ifdef __cplusplus
}
#endif

#endif
