/*
 * Category owners: one kernel object per browser category (objects, audio,
 * images, ...) and class namespace, answering what the browser asks of
 * that category: the SQL of its base queries and searches, a filter that
 * names and shapes every result row, its filter tabs, the details of a
 * selected result. This header holds the protocol every owner answers,
 * the attributes the browser reads by name, the registry from a category
 * name to its owner, and the routines all owners share.
 *
 * The protocol (messages callable only directly, A_CANT; "direct" ones are
 * fetched with object_getmethod and called with exactly these arguments).
 * Texts and statements an owner hands out stay the owner's and are valid
 * until its next call of the same message.
 *
 *   "basequery"  (long step, const t_db_statement **out)
 *       the statement of that step, or null to end the pass
 *   "baseresult" (long step, long row, long nfields, const char **fields)
 *   "finalize"   ()
 *   "query"      (symbol *text, _dictionary *extra, const t_db_statement **out)
 *       the search's statement, or null when the owner lists results
 *       itself; the browser model runs it before it asks the owner
 *       anything else, so an owner may reuse its storage from then on
 *   "results"    (long *count, long *nfields)
 *   "nthresult"  direct (owner, long index, const char **fields)
 *       fields has CATEGORYOWNER_FIELDS_MAX slots to fill
 *   "filter"     direct (owner, long row, long nfields, const char **fields,
 *                 _dictionary *extra, const char **displayname, char *skip,
 *                 _dictionary **metadata, symbol **kind)
 *       skip, metadata and kind are cleared by the caller; a kept row gets
 *       a display name and a kind; a metadata dictionary handed back
 *       becomes the caller's
 *   "filtertab"  (_dictionary **out)         the caller does not free it
 *   "ouc_dictionary" (long tab, long sub, _dictionary **out)  caller frees
 *   "submenucount" (long tab, long *count)
 *   "makedetails" (_dictionary *result, char **text, char *mustfree)
 *       mark-up text; the caller frees it (sysmem_freeptr) only when
 *       mustfree is 1
 *   "createpreviewcomponent" (object *browser, void **component)
 *   "close" (), "notify" (standard notification)
 * and, only on the owners whose category uses them: "option_layout",
 * "filtertab_layout", "results_customize", "viewcontrol", "supplyimage",
 * "playpreview", "imagedimensions", "resume", "pause", "getname",
 * "getresultinfo", "contextmenu", "getcontextmenu", "help", "ref".
 *
 * An owner tells the browser object it was given in a layout message to
 * "sendquery" (repeat the search), "initquery" (ask the first tab's query
 * dictionary again and search) or "updatefiltertabs" (ask the tabs again);
 * categoryowner_tellbrowser sends them.
 *
 * Owners are made on first lookup and live for the rest of the process;
 * shutdown frees them with the registry and the collection testers.
 * Main thread only.
 */
#ifndef KIV_BROWSER_CATEGORIES_CATEGORYOWNER_H
#define KIV_BROWSER_CATEGORIES_CATEGORYOWNER_H

#include "browser/db/db.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;
struct _linklist;

/* The most field texts one result row hands to "filter". */
#define CATEGORYOWNER_FIELDS_MAX 100

/* The longest description categoryowner_append_description keeps, in
 * bytes (cut at a character boundary). */
#define CATEGORYOWNER_DESCRIPTION_MAX 510

/* The owner object every owner class lays out (the attributes are offset
 * attributes of these fields; a class declares the ones its category
 * uses, see categoryowner_addattributes). impl is the C++ owner behind
 * it (CategoryOwnerBase), or null for an owner written in C. */
typedef struct t_categoryowner {
    object ob;
    long rowheight;             /* "rowheight": filter-tab row height */
    long detailsheight;         /* "detailsheight": 0 hides the details */
    symbol *label;              /* "label": the category's title */
    symbol *description;        /* "description": plural noun of its items */
    symbol *omnistring;         /* "omnistring": its search-language text */
    symbol *prefix;             /* "prefix": file-name mark of its files */
    symbol *kind;               /* "kind": kind of its results box */
    char multiselect;           /* "multiselect": several results may be selected */
    symbol *results_classname;  /* "results_classname": "results" or "photogrid" */
    symbol *category;           /* the category name it was made for */
    symbol *classnamespace;     /* the class namespace it was made for */
    void *impl;
} t_categoryowner;

/* Attribute bits for categoryowner_addattributes. */
enum {
    CATEGORYOWNER_ATTR_ROWHEIGHT = 1,
    CATEGORYOWNER_ATTR_DETAILSHEIGHT = 2,
    CATEGORYOWNER_ATTR_LABEL = 4,
    CATEGORYOWNER_ATTR_DESCRIPTION = 8,
    CATEGORYOWNER_ATTR_OMNISTRING = 16,
    CATEGORYOWNER_ATTR_PREFIX = 32,
    CATEGORYOWNER_ATTR_KIND = 64,
    CATEGORYOWNER_ATTR_MULTISELECT = 128,
    CATEGORYOWNER_ATTR_RESULTS_CLASSNAME = 256,
    CATEGORYOWNER_ATTR_ALL = 511
};

/* Adds to an owner class the offset attributes of the bits. */
void categoryowner_addattributes(kivclass *c, long bits);

/* Makes a new owner for (category, class namespace). */
typedef object *(*categoryowner_creator)(symbol *category, symbol *classnamespace);

/* ---- registry ---- */

/* Registers the owner classes of the categories Kiv builds, in the fixed
 * order objects, audio, video, image, snippet, shaders (a step that
 * registers nothing), wentro, qolm, collections, plugin, zubdsp, zubvrt,
 * zubop_dsp, zubop_vrt. Once; class set-up of the patcher interface. */
void browsercategories_initclass(void);

/* One step of that order: the owner class, its category name (null for
 * the step that registers nothing) and whether Kiv builds it. */
typedef struct t_browsercategory_step {
    const char *ownerclass;
    const char *category;
    void (*initclass)(void);    /* null: not built in Kiv */
} t_browsercategory_step;

/* The steps in their order and their count. */
const t_browsercategory_step *browsercategories_steps(long *count);

/* Stores the creator under the category name (a second registration
 * replaces the first). 0; -1 for a null category or creator. */
long categoryowner_register(symbol *category, categoryowner_creator creator);

/* The owner for the pair, made on first use (the collection testers are
 * built first when they are not valid). 0 and *owner; -1 and *owner null
 * for a category without creator, a null name or a creator that made
 * nothing (nothing is stored then). */
long categoryowner_lookup(symbol *category, symbol *classnamespace, object **owner);

/* Tells the browser object one of "sendquery", "initquery",
 * "updatefiltertabs". Nothing for a null browser. */
void categoryowner_tellbrowser(object *browser, symbol *request);

/* ---- shared SQL ---- */

/* Appends to the statement the condition that column starts with or holds
 * the search text, its values bound (escaped with kiv_like_escape, tested
 * with ESCAPE '\'); the column is a code-made identifier. By the text's
 * length in characters: 3 or more, starts with or contains; fewer, starts
 * with, or (flags bit 0) starts with or holds it right after a dot.
 * Nothing for a null or empty text. 0; -1 (nothing appended) for a null
 * statement or a column that is no identifier. */
long categoryowner_setfiltercondition(t_db_statement *st, const char *column, symbol *text,
                                      long flags);

/* The condition leaving out factory content (the application's own
 * folders, "Vmr:/" and "./", and every path holding "examples", in any
 * case as LIKE compares), or "" when include is nonzero. Constant text. */
const char *categoryowner_factorycontentcondition(long include);

/* Stores in the dictionary the string "description": the text after the
 * first "##" (one blank after it skipped) up to the next " ##", else the
 * next "##". Nothing for a null text, no "##" or no closing mark. */
void categoryowner_append_description(const char *text, struct _dictionary *d);

/* ---- collection testers ---- */

/* Builds the testers from the user's and the packages' collections (the
 * factory list not included) when they are not valid. */
void categoryowner_setupcollections(void);

/* Frees valid testers and builds them again. */
void categoryowner_reinitializecollections(void);

/* 1 after rebuilding the testers for a notification of the collection
 * manager that names a collection (data not null), else 0. */
long categoryowner_handlecollectionnotify(object *owner, object *sender, symbol *msg, void *data);

/* Appends to the list (of symbols, not owned) the name of every
 * collection holding the file name, each name once. */
void categoryowner_testcollectionmembership(object *owner, const char *filename,
                                            struct _linklist *list);

/* 1 when the collection's tester holds the file name with a nonzero
 * value; 0 otherwise and for an unknown collection. */
long categoryowner_isfileincollection(symbol *filename, symbol *collection);

/* Sorts a list of symbols by name (byte order). */
void categoryowner_sortcollectionlist(struct _linklist *list);
long categoryowner_symsort(void *a, void *b);

/* Frees every owner and the testers (the creators stay registered); a
 * later lookup makes its owner again. Shutdown (a quit task) and tests. */
void categoryowner_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif
