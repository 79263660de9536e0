/*
 * Defines the table of kind words that the schema header declares, with C linkage; its order
 * matters, because the header's counts divide it into known kinds, documentation kinds and the
 * remaining four.
 */
#include "browser/db/schema.h"

extern "C" const char *const kivdb_kindwords[KIVDB_KINDS_COUNT] = {
    "object",           "patcher",         "project",       "helpfile",     "java",
    "javascript",       "shader",          "pass",          "material",     "model",
    "textfile",         "json",            "xmlfile",       "yaml",         "audiofile",
    "moviefile",        "imagefile",       "vectorimagefile", "snippetfile", "kivforquil",
    "collective",       "zubdsp",          "zubvrt",        "zubexpr",      "zubobject_common",
    "zubobject_dsp",    "zubobject_vortil", "reffile",      "tutorial",     "vignette",
    "folder",           "application",     "clipping",      "audioplugin",
};
