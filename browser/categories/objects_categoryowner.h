/*
 * The objects category ("browser_objects"): the object classes the content
 * index knows (rows of kind "object", type 'kvXT'). Its filter tabs are the
 * packages that provide objects, each with a submenu of subcategories made
 * from the tags of that package's objects; a "Show Math Operators" check
 * box beside the lists decides whether operator and math objects are
 * listed; details show an object's name and the digest of its reference
 * information, and "help"/"ref" open its help patcher or reference page.
 *
 * The export of the same list as comma-separated text is the application
 * object's "exportobjects" message.
 *
 * Main thread only.
 */
#ifndef KIV_BROWSER_CATEGORIES_OBJECTS_CATEGORYOWNER_H
#define KIV_BROWSER_CATEGORIES_OBJECTS_CATEGORYOWNER_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct t_kivobject;

/* Makes "objects_categoryowner" (nobox) and registers it for
 * "browser_objects". Once; a step of browsercategories_initclass. */
void objects_categoryowner_initclass(void);

/* ("exportobjects" of the application object) Lists every object the
 * content index knows, ordered by name, as CSV (RFC 4180: a field holding
 * a comma, a double quote or a line break is quoted, its quotes doubled;
 * lines end in CR LF; UTF-8): name, reference file, digest, package,
 * tags. With a file name (a plain name: no '/', not "." or "..") the
 * lines replace a file of that name in the default folder in one step;
 * with the empty symbol (or null) each line is posted to the console.
 * Another name posts "exportobjects: bad file name <name>" and writes
 * nothing. Nothing at all without a content database. Answers null. */
void *kiv_exportobjects(struct t_kivobject *x, symbol *filename);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

namespace kiv::browser {
// The CSV form of one field: as it is, or quoted with its quotes doubled
// when it holds a comma, a double quote, a CR or a LF.
std::string csv_field(std::string_view text);
} // namespace kiv::browser
#endif

#endif
