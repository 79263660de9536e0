/*
 * Reference-page lookups: the name of an object's reference page, the name
 * a class is documented under, whether a method or attribute is left out
 * of documentation, a class's attribute names, and the reference
 * information of classes.
 *
 * Reference information lives in one process-wide table that the
 * reference data fills (object_refpage_set_class_info); with nothing in it
 * every lookup answers null, which callers show as "no reference data".
 * None of these functions posts anything. Main thread.
 */
#ifndef KIV_DOCS_REFERENCE_REFPAGE_H
#define KIV_DOCS_REFERENCE_REFPAGE_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;

/* Makes the (empty) class-information table, interns the names kept as
 * they are, and answers the kernel's class-information hook. Later calls
 * do nothing. */
void object_refpage_init(void);

/* Frees the table and every dictionary in it, then sends the application
 * object "killjargon". */
void object_refpage_free(void);

/* The name a class is documented under: "vrt.qt.movie", "vrt.qt.grab" and
 * "vrt.qt.record" as they are; else the help name registered for it
 * (nametab_helpname); "jpatcher" gives "patcher"; else the name itself. */
symbol *object_refpage_objname2objname(symbol *name);

/* The reference page's name of an object into buf, through its own
 * "refpagename" method (buf emptied first); without the method buf is
 * left as it was. The namespace is "box" or its patcher's
 * "classnamespace"; the _ext form takes it (unused). */
void object_getrefpagefilename(object *x, char *buf);
void object_getrefpagefilename_ext(object *x, symbol *classnamespace, char *buf);

/* Leaves buf as it was. */
void object_gethelpfilename(object *x, char *buf);

/* The reference information of a class (owned by the table), or null.
 * The plain form and the class form look in "box". */
struct _dictionary *object_refpage_get_class_info_fromclassname(symbol *name);
struct _dictionary *object_refpage_get_class_info_fromclassname_ex(symbol *classnamespace,
                                                                   symbol *name);
struct _dictionary *object_refpage_get_class_info(kivclass *c);

/* Null: no fallback reference items. */
struct _dictionary *object_refpage_get_fallback_dictionary_item(object *x, symbol *itemname);

/* Stores a class's reference information (the table owns it, replacing
 * and freeing an earlier one; null removes it). For the reference data. */
void object_refpage_set_class_info(symbol *classnamespace, symbol *name, struct _dictionary *info);

/* The names of a class's attributes in a new array the caller frees
 * (sysmem_freeptr). A class flagged CLASS_FLAG_NOATTRIBUTES, or without
 * attributes, leaves both outputs as they were. 0. */
long class_attr_getnames(kivclass *c, long *count, symbol ***names);

/* 1 when the method or attribute object's "groupreference" is not 0. */
long object_refpage_method_is_groupreference(object *x, object *attr);

/* 1 when the method or attribute object is "undocumented" or "obsolete",
 * or when its "undocumentedfor" names the help name x's "helpname" method
 * writes; else 0. */
long object_refpage_method_is_undocumented(object *x, object *attr);

#ifdef __cplusplus
}
#endif

#endif
