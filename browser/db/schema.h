/*
 * The content database's tables as every browser query assumes them: the
 * names of `_things` and `_environment` and their columns, the kind words,
 * the two kind lists as SQL text, and the statements that make the tables.
 * The content index writes the rows; everything else only reads them.
 *
 * `_status` is '' for an item shown, 'project:<name>' for an item of a
 * project (shown while it is open); `_path` is the folder in the database
 * path form (kivdb_pathname_conform); dates are DB_DATETIME_FORMAT text.
 */
#ifndef KIV_BROWSER_DB_SCHEMA_H
#define KIV_BROWSER_DB_SCHEMA_H

#ifdef __cplusplus
extern "C" {
#endif

#define KIVDB_TABLE_THINGS "_things"
#define KIVDB_TABLE_ENVIRONMENT "_environment"

/* Columns of _things. */
#define KIVDB_COL_ID "_id"
#define KIVDB_COL_FILENAME "_filename"
#define KIVDB_COL_PATH "_path"
#define KIVDB_COL_KIND "_kind"
#define KIVDB_COL_TYPE "_type"
#define KIVDB_COL_TYPEDESC "_typedesc"
#define KIVDB_COL_NAME "_name"
#define KIVDB_COL_DESC "_desc"
#define KIVDB_COL_TAGS "_tags"
#define KIVDB_COL_PACKAGE "_package"
#define KIVDB_COL_ICON "_icon"
#define KIVDB_COL_META "_meta"
#define KIVDB_COL_TEXT "_text"
#define KIVDB_COL_FILTERTEXT "_filtertext"
#define KIVDB_COL_REFS "_refs"
#define KIVDB_COL_STATUS "_status"
#define KIVDB_COL_ADDED "_added"
#define KIVDB_COL_CREATED "_created"
#define KIVDB_COL_MODIFIED "_modified"
#define KIVDB_COL_ALIASOF "_aliasof"

/* Columns of _environment, and its key holding the build's date. */
#define KIVDB_COL_KEY "_key"
#define KIVDB_COL_VALUE "_value"
#define KIVDB_ENV_BUILDDATE "builddate"

/* The status of a shown item, and the prefix of a project's items. */
#define KIVDB_STATUS_PRESENT ""
#define KIVDB_STATUS_PROJECT "project:"

/* The known kinds (the first 27 kind words) and the documentation kinds,
 * as SQL lists; the search key kind "other" is every kind in neither. */
#define KIVDB_KINDS_KNOWN                                                                       \
    "(  'object', 'patcher', 'project', 'helpfile', 'java', 'javascript', 'shader', 'pass', "  \
    "'material', 'model', 'textfile', 'json', 'xmlfile', 'yaml', 'audiofile', 'moviefile', "    \
    "'imagefile', 'vectorimagefile', 'snippetfile', 'kivforquil', 'collective', 'zubdsp', "     \
    "'zubvrt', 'zubexpr', 'zubobject_common', 'zubobject_dsp', 'zubobject_vortil')"
#define KIVDB_KINDS_DOCUMENTATION "('reffile', 'tutorial', 'vignette')"

/* Every kind word, in the order of the kind table: the first
 * KIVDB_KINDS_KNOWN_COUNT are the known kinds, the next three the
 * documentation kinds, then 'folder', 'application', 'clipping' and
 * 'audioplugin'. */
#define KIVDB_KINDS_KNOWN_COUNT 27
#define KIVDB_KINDS_COUNT 34
extern const char *const kivdb_kindwords[KIVDB_KINDS_COUNT];

/* Make the tables when missing (one statement each). */
#define KIVDB_CREATE_THINGS                                                                     \
    "CREATE TABLE IF NOT EXISTS _things ( _id INTEGER PRIMARY KEY NOT NULL, _filename TEXT, "  \
    "_path TEXT, _kind TEXT, _type TEXT, _typedesc TEXT, _name TEXT, _desc TEXT, _tags TEXT, "  \
    "_package TEXT, _icon TEXT, _meta TEXT, _text TEXT, _filtertext TEXT, _refs TEXT, "         \
    "_status TEXT NOT NULL DEFAULT '', _added TEXT, _created TEXT, _modified TEXT, "            \
    "_aliasof TEXT )"
#define KIVDB_CREATE_ENVIRONMENT                                                                \
    "CREATE TABLE IF NOT EXISTS _environment ( _key TEXT PRIMARY KEY NOT NULL, _value TEXT )"

#ifdef __cplusplus
}
#endif

#endif
