/*
 * The search compiler: a token tree of the search language
 * (browser/search/searchterm.h) becomes the condition part of one
 * statement over `_things`. Words without a key search names, file names,
 * tags and descriptions; keys have fixed patterns; kinds and packages are
 * gathered into one block each; collections, recent files and the last
 * added items pull in lists of their own; factory content is left out
 * unless a key widens the search.
 *
 * Nothing the user typed, nor any name read from a file or a project, is
 * written into the SQL text: every such value is a bound "?" whose value
 * travels beside the text (LIKE values escaped with kiv_like_escape and
 * tested with ESCAPE '\'). The text itself is made of code-made pieces
 * only, and the limit of "lastadded" is an integer Kiv formats.
 *
 * Main thread only.
 */
#ifndef KIV_BROWSER_SEARCH_SEARCHQUERY_H
#define KIV_BROWSER_SEARCH_SEARCHQUERY_H

#include <string>
#include <string_view>
#include <vector>

#include "browser/db/db.h"
#include "kiv.h"

struct _linklist;
struct t_searchterm_token;

/* Deepest chain of query collections one search compiles: a collection
 * whose saved search names a collection, and so on. A name already in the
 * chain adds nothing, so a collection naming itself ends at once; the cap
 * bounds chains of distinct names. */
#define UNIBROWSER_COLLECTION_DEPTH_MAX 8

/* SQL text with its bound values, in the order of its "?". */
struct t_unibrowser_sql {
    std::string text;
    std::vector<std::string> values;

    /* Appends code-made SQL. */
    t_unibrowser_sql &sql(std::string_view piece);
    /* Appends "?" bound to the value. */
    t_unibrowser_sql &value(std::string_view v);
    /* Appends another text with its values. */
    t_unibrowser_sql &append(const t_unibrowser_sql &other);
    /* A new statement of the text with its values bound (the caller frees
     * it with db_statement_free), or null when memory fails. */
    t_db_statement *statement() const;
};

/* One compiled list: the top level, a group, a query collection. */
struct t_unibrowser_queryinfo {
    _linklist *tokens;              /* not owned */
    t_unibrowser_sql head;          /* before the conditions; empty below the top */
    t_unibrowser_sql conditions;
    std::string ordering;           /* an ORDER BY clause without those words */
    char includefactory;            /* 0: unibrowser_search_parse adds the factory exclusion */
    long limit;                     /* 0: none */
    /* The query collections being compiled around this list, outermost
     * first. */
    std::vector<std::string> collections;

    t_unibrowser_queryinfo(_linklist *tokens, char includefactory);

    /* The head, the conditions, " ORDER BY <ordering> " and " LIMIT <n> "
     * when set. */
    t_unibrowser_sql querystring() const;

    /* Hands this query's ordering and limit to the outer query when the
     * outer one has none (and drops them here either way), then gives the
     * outer query this one's include-factory flag. */
    void passto(t_unibrowser_queryinfo &outer);
};

/* Runs a compiled text with its values bound: the result (the caller
 * frees it), or null when the statement failed. */
object *unibrowser_search_run(object *db, const t_unibrowser_sql &sql);

/* The atoms of a collection's contents as text (atom_gettext with the
 * flags); empty for none. */
std::string unibrowser_search_contents_text(struct _atomarray *contents, long flags);

/* Compiles q's tokens (terms without a key take defaultkey; null: none)
 * into q's conditions, then appends "AND" and the factory exclusion when
 * q's include-factory flag is 0. 0 when conditions were written, else -1
 * (q's conditions unchanged then but for nothing). */
long unibrowser_search_parse(t_unibrowser_queryinfo *q, const char *defaultkey);

/* The compiler proper, without the factory exclusion. */
long unibrowser_search_parse_do(t_unibrowser_queryinfo *q, const char *defaultkey);

/* The factory exclusion: " (_path NOT LIKE 'Vmr:/%' AND _path NOT LIKE
 * './%' [AND _path NOT LIKE ? ...]) ", the repository folder and the
 * shared "Examples" folder each bound as one escaped prefix plus "%".
 * Made at its first use and kept for the process. */
const t_unibrowser_sql &unibrowser_search_factory_query();

/* Appends " OR _status IS ?" bound to "project:<name>" for each open
 * project (the list bound to "##currently_open_projects##"). */
void unibrowser_search_addprojectstatus(t_unibrowser_sql &out);

/* Rewrites a term's value "year-month-day" or "year/month/day" as
 * "%04d-%02d-%02d". 0, or -1 with the value unchanged when it reads
 * neither way or the month is outside 1-12 or the day outside 1-31. */
long unibrowser_search_fixdate(t_searchterm_token *t);

/* The file names of the recent files and then the recent projects whose
 * path names still name a file, each bound: "?,?,...". Empty when none
 * qualifies (the IN test then meets no row). */
t_unibrowser_sql unibrowser_search_recentfiles_to_string();

/* Where the recent lists are read from: recent_getlist and
 * recent_project_getlist, or others of the same form (a test seam; null
 * puts the list's own back). */
typedef void (*unibrowser_recentlist_fn)(long *count, atom **atoms);
void unibrowser_search_setrecentlists(unibrowser_recentlist_fn files,
                                      unibrowser_recentlist_fn projects);

/* The condition of a "collection:" value as typed ("name", "name@owner",
 * quoted or not) for the query q being compiled: " (_filename IN (...)) "
 * for a file list, " (<compiled search>) " for a query collection (its
 * ordering, limit and flag handed to q). Empty when no collection is
 * found, it gives no condition, or its name is already in q's chain. */
t_unibrowser_sql unibrowser_search_collection_contents_to_string(const char *text,
                                                                 t_unibrowser_queryinfo *q);

/* The pieces of a file-list text split at each ", " (empty pieces
 * dropped), each bound: "?,?,...". */
t_unibrowser_sql unibrowser_search_quote_filelist(const char *text);

#endif
