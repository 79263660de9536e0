/*
 * Snippets: small reusable pieces of a patch, saved as patcher files
 * ".kivsnip" (type 'kSnp') whose "patcher" dictionary holds the snippet
 * info "snippetinfo" (every value a string):
 *   "name"         made "Untitled Snippet (from %s)" when missing
 *   "type"         "zubaudio" (namespace "dsp.zub"), "zubvortil"
 *                  ("vrt.zub"), "pelk" ("pelk"); absent for ordinary ones
 *   "objects"      the distinct class names of the boxes, ", " between
 *   "tags"         made from what the boxes hold when missing
 *   "description"  "%d x %d, containing %ld object(s)" when missing
 *   "image"        a PNG of the boxes as one line of base64 (the
 *                  placeholder image when none can be made)
 *
 * Snippets are found through the content database (kind 'snippetfile'),
 * always with bound values; a name from a dragged "snippet:" URL is only
 * ever looked up in the index, never used as a path. Without a database
 * each operation gives its empty answer (no drop, a refusal, id 0, -1).
 *
 * Main thread only: the two drag-test caches are process-wide and
 * unlocked.
 */
#ifndef KIV_BROWSER_COLLECTIONS_SNIPPET_H
#define KIV_BROWSER_COLLECTIONS_SNIPPET_H

#include "files/path.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;
struct _jpatcher;

/* Longest name a snippet is looked up by, less its zero: a longer one is
 * "not found", never a cut name. */
#define SNIPPET_NAME_MAX 511
/* Longest URL a drag test reads; longer URLs are refused. */
#define SNIPPET_URL_MAX 2047
/* Size of an out buffer for jpatcher_wantsdrag_url. */
#define SNIPPET_URL_BUFSIZE (SNIPPET_URL_MAX + 1)
/* Where a drop lands relative to the drag's point (both axes). */
#define SNIPPET_DROP_OFFSET 10.0

/* The suffix of snippet files and the user's snippet folder's name. */
#define SNIPPET_SUFFIX ".kivsnip"
#define SNIPPET_USER_FOLDER "snippets"

/* Start-up step: registers the suffix ".kivsnip" for the type 'kSnp' and
 * the file kind "snippetfile" (once). */
void snippet_init(void);

/* ("getsnippetinfo") Fills dict with the snippet info of the boxes (count
 * 0 or boxes null: every box of the patcher) as the view shows them (null:
 * the patcher's first view). Existing "name", "tags" and "description" are
 * kept, "image" is always replaced. 0; -1 for a null patcher or dict. */
long jpatcher_getsnippetinfo(struct _jpatcher *x, object *view, struct _dictionary *dict,
                             long count, atom *boxes);

/* ("drag_url") Drops the snippet a dragged "snippet:" URL names. */
void jpatcher_drag_url(struct _jpatcher *x, object *drag, long index, object *view);

/* 1 when the drag's "snippet:" URL names a snippet of the index that may
 * go into this patcher (by its class namespace and the snippet's type),
 * its URL copied to url (SNIPPET_URL_BUFSIZE bytes) when not null. The
 * answer for one URL over one patcher is kept: the same test again asks
 * the database nothing. Every refusal empties the kept answer. */
long jpatcher_wantsdrag_url(struct _jpatcher *x, object *drag, long index, char *url);

/* 1 when the dragged snippet file (the first item's text) may go into
 * this patcher; the answer kept as for URLs. */
long jpatcher_wantsdrag_snippet(struct _jpatcher *x, object *drag);

/* Drops the snippet of a name at the drag item's point less
 * SNIPPET_DROP_OFFSET: a name with folder separators (a file the user
 * dragged) as that file, any other name as the file the index holds
 * under that file name. */
void jpatcher_snippet_drop(struct _jpatcher *x, object *drag, long index, object *view,
                           const char *name);

/* Pastes the snippet file (a path name) at the point as one undoable
 * step. Nothing for a patcher without an editing controller. */
void jpatcher_snippet_do_drop(struct _jpatcher *x, object *view, const char *path, double px,
                              double py);

/* The database id of the snippet file in the folder, or 0 (no database,
 * no such row, a name of SNIPPET_NAME_MAX + 1 bytes or more). */
long snippet_file_to_dbid(const char *filename, pathid path);

/* Finds the snippet the dictionary names by "id" (a non-zero integer) or
 * "name" (its _name): its file name into filename (SNIPPET_NAME_MAX + 1
 * bytes) and its folder into *path. filename is emptied and *path set to
 * 0 first. 0 also when nothing was found (test *path); -1 without a
 * dictionary, an id or name, or a database; a name of SNIPPET_NAME_MAX +
 * 1 bytes or more finds nothing. */
long snippet_locate(struct _dictionary *d, char *filename, pathid *path);

/* 1 when a snippet named "<class name> Example" exists. */
long snippet_exists_forobjectname(symbol *classname);

/* Opens the file browser on a snippet; nothing until a browser page is
 * bound to "##synophrys_file##". */
void snippet_showbrowserforname(const char *filename);
void snippet_showbrowserforid(long id);

/* Saving a view's selection as a named snippet is not offered: -1, *id
 * untouched. */
long patcherview_savesnippetwithname(object *view, void *unused1, void *unused2, long *id);

/* The user's snippet folder ("snippets" in the user's Kiv folder), or 0
 * when it does not exist. */
pathid snippet_getuserfolder(void);

/* 1 unless the folder is the user's snippet folder or lies inside it. */
long snippet_pathisreadonly(pathid path);

/* 1 when a `_meta` text is JSON whose "type" begins "zub" (a snippet of
 * the code-generation family), however the JSON is spaced. */
long snippet_meta_iszub(const char *meta);

/* Empties both drag-test caches (what a refusal does). */
void snippet_dragcache_clear(void);

/* The placeholder image: base64 text of a 256 x 256 RGBA PNG. */
extern const char *const snippet_placeholder_base64;

#ifdef __cplusplus
}
#endif

#endif
