/*
 * User history: per class of text entry, the texts the user typed, most
 * recent first, so that completion can offer them again (the object box
 * records each new text under the class "newobj" with the kind "object").
 * Read from "userhistory.kivpref" in the preferences folder on first use,
 * written back at shutdown, never pruned.
 *
 * Main thread only; no lock beyond those of the containers.
 */
#ifndef KIV_DATA_USERHISTORY_H
#define KIV_DATA_USERHISTORY_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _linklist;

/* The history file in the preferences folder. */
#define USERHISTORY_FILENAME "userhistory.kivpref"

/* One remembered text (class "historyentry" in "nobox"). */
typedef struct historyentry {
    object ob;
    symbol *text;        /* unique within its class */
    symbol *kind;        /* the caller's ("object" for object boxes) */
    symbol *othertext;   /* the empty symbol when none */
    int64_t date;        /* the class counter when made: higher is more recent */
} historyentry;

/* Makes the class and both tables when missing, and restores the file
 * once per process. */
void userhistory_init(void);

/* Makes and registers the class "historyentry" (once). */
void historyentry_initclass(void);

/* A new entry with empty fields (the caller sets them); null before the
 * class exists or without memory. Free with object_free. */
historyentry *historyentry_new(void);

/* A new empty list of entries (it owns them). It is stored for the class
 * only when the class has no list yet; otherwise the caller owns it.
 * Null without memory or before userhistory_init. */
struct _linklist *userhistory_new(symbol *cls);

/* Records a text for the class: userhistory_init, then the class's list
 * (made when missing) gets the text at its front (userhistory_movetofront).
 * Null text or class does nothing; null kind or other text is taken as the
 * empty symbol. */
void userhistory_add(symbol *cls, symbol *text, symbol *kind, symbol *othertext);

/* Frees the entry of the list with the same text symbol, if any, and
 * inserts a new entry at the front dated with the class's next count. */
void userhistory_movetofront(struct _linklist *list, symbol *cls, symbol *text, symbol *kind,
                             symbol *othertext);

/* Raises the class counter by one (from 0 for a new class) and answers it. */
int64_t userhistory_classtime(symbol *cls);

/* 1 when both entries have the same text symbol, else 0. */
long userhistory_searchforentry(historyentry *entry, historyentry *pattern);

/* userhistory_init, then the entries of the class whose text contains the
 * search text (case-sensitive), in list order. With at least one match
 * *records is a new block (free with sysmem_freeptr) of byte copies of the
 * matching entries and *count their number; otherwise *count is 0 and
 * *records untouched. */
void userhistory_search(symbol *cls, const char *search, long *count, historyentry **records);

/* 1 when the search text occurs in the entry's text, else 0. */
long userhistory_searchtext(historyentry *entry, const char *search);

/* Writes every class's entries (most recent first) to the history file in
 * the preferences folder, made when missing. Nothing when nothing was ever
 * recorded or restored. Called at shutdown. */
void userhistory_save(void);

/* Reads the history file: the file's order is the recency (dates n down
 * to 1 for n entries; the dates written are not used) and the class
 * counter becomes n. Nothing when the folder or file is missing or
 * unreadable. Called once by userhistory_init. */
void userhistory_restore(void);

/* Makes the entry's dictionary ("kind", "othertext" unless empty, "date",
 * "text"), stores it as an object atom at *cursor and advances the cursor. */
void historyentry_appendtodictionary(historyentry *entry, atom **cursor);

#ifdef __cplusplus
}
#endif

#endif
