/*
 * Help, reference and search entry points that boxes, menus, the object
 * explorer and the reference bar call for an object or a class name. Kiv
 * ships no help patchers and no reference pages: a help request posts the
 * console error "no help file found for <help name>", a reference request
 * opens and posts nothing, and a search hands its query to the file
 * browser (class "unibrowser") when that class exists.
 *
 * Main thread.
 */
#ifndef KIV_PATCHER_JPATCHER_HELP_H
#define KIV_PATCHER_JPATCHER_HELP_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most characters of a help name or a search text kept. */
#define JPATCHER_HELPNAME_MAX 1023

/* The event context class under which an object's help is asked. */
#define JPATCHER_HELP_EVENTCONTEXT 12

/* classname_openhelp with the object's class name, inside an event context
 * of class JPATCHER_HELP_EVENTCONTEXT for the object. Nothing for a null
 * object or an unset or empty class name. */
void object_openhelp(object *x);

/* Posts "no help file found for %s" with the class's help name: the one
 * the name tables register for it (nametab_helpname) when not empty, else
 * the name of the class loaded under it in the "box" namespace (an alias
 * names its class), else the text itself cut to JPATCHER_HELPNAME_MAX
 * characters. Nothing for a null text. */
void classname_openhelp(const char *classname);

/* The help patcher of that name: there is none, -1. */
kiv_err openhelp(const char *name);

/* classname_openrefpage with the object's class name when set and not
 * empty. */
void object_openrefpage(object *x);

/* Reference pages: none exist; these open and post nothing, and the two
 * that answer answer -1. */
void classname_openrefpage(const char *classname);
void classname_openrefpage_ext(symbol *name_space, const char *classname);
kiv_err openrefpage(const char *name);

/* The reference bar and an object's query: nothing. */
void openrefbar(void *x);
void object_openquery(object *x);

/* A new "unibrowser" in "nobox" given the symbol "#search/<text>", the
 * text percent-encoded (charset_urlencode) and the whole cut to
 * JPATCHER_HELPNAME_MAX characters; the browser keeps itself. Nothing is
 * made when the class does not exist. A null text searches for nothing. */
void classname_openquery(const char *text);

#ifdef __cplusplus
}
#endif

#endif
