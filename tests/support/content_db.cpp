/*
 * Builds a small, fixed content database that tests can query for known answers. make_content_db
 * opens an in-memory database and passes it to fill_content_db, which creates the two tables,
 * stores the build date and then hands the rows to add_content_rows. The tables come first because
 * both kinds of insert need them. A step answers 0 on success, and the first other answer stops
 * the work and travels back up, where make_content_db closes the database instead of handing out a
 * half-filled one.
 */
#include "support/content_db.h"

#include "browser/db/db.h"
#include "browser/db/schema.h"

namespace kivtest {

// The text runs from year to second with fixed widths, so comparing it as text also orders it in
// time. It falls between the rows' dates: metro.kvxt was added on 2025-12-01, before it, and
// synth.kivpat on 2026-01-20, after it.
const char *const kContentBuildDate = "2026-01-15 12:00:00";

// The table is built on the first call and then shared, so the reference stays valid until the
// program ends. Row order fixes the ids: metro.kvxt at index 0 gets _id 1 in an empty table, and a
// row put in the middle would shift the id of each row after it. The names a_b and axb differ only
// where SQL's LIKE takes an underscore for any one character, so an unescaped pattern a_b matches
// both. Rows that stop after the modified date leave meta and refs null; arp.kivsnip passes a null
// meta to reach refs.
const std::vector<ContentRow> &content_rows()
{
    // filename, path, kind, type, name, desc, tags, package, status, added, modified
    static const std::vector<ContentRow> rows = {
        {"metro.kvxt", "Vmr:/externals", "object", "kvXT", "metro", "Output a bang at intervals", "timing, scheduler", "Kiv", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"line.kvxt", "Vmr:/externals", "object", "kvXT", "line", "Ramp to a value", "timing, audio", "Kiv", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"a_b.kvxt", "Vmr:/externals", "object", "kvXT", "a_b", "Underscored name", "misc", "Kiv", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"axb.kvxt", "Vmr:/externals", "object", "kvXT", "axb", "Look-alike name", "misc", "Kiv", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"synth.kivpat", "~/Documents/patches", "patcher", "JSON", "synth", "A small synth", "audio, synth, abstraction", nullptr, "", "2026-01-20 10:00:00", "2026-01-20 10:00:00"},
        {"demo.kivproj", "~/Documents/demo", "project", "JSON", "demo", "A project", "", "", "", "2026-01-02 11:00:00", "2026-01-02 11:00:00"},
        {"metro.kivhelp", "Vmr:/help", "helpfile", "JSON", "metro", "Help for metro", "timing", "Kiv", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"Tool.class", "./java-classes", "java", "TEXT", "Tool", "A Java class", "", "Kiv", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"tool.js", "~/Documents/code", "javascript", "TEXT", "tool", "A script", "", nullptr, "", "2026-01-03 09:00:00", "2026-01-03 09:00:00"},
        {"blur.jxs", "Vmr:/shaders", "shader", "TEXT", "blur", "Blur shader", "video", "Vortil", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"glow.pass", "Vmr:/passes", "pass", "TEXT", "glow", "Glow pass", "video", "Vortil", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"wood.mtl", "Vmr:/materials", "material", "TEXT", "wood", "Wood material", "video", "Vortil", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"cube.obj", "Vmr:/models", "model", "TEXT", "cube", "A cube", "video", "Vortil", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"notes.txt", "~/Documents", "textfile", "TEXT", "notes", "Some notes", "", nullptr, "", "2026-01-04 09:00:00", "2026-01-04 09:00:00"},
        {"data.json", "~/Documents", "json", "JSON", "data", "Some data", "", nullptr, "", "2026-01-04 09:00:00", "2026-01-04 09:00:00"},
        {"layout.xml", "~/Documents", "xmlfile", "TEXT", "layout", "A layout", "", nullptr, "", "2026-01-04 09:00:00", "2026-01-04 09:00:00"},
        {"conf.yaml", "~/Documents", "yaml", "TEXT", "conf", "A setting", "", nullptr, "", "2026-01-04 09:00:00", "2026-01-04 09:00:00"},
        {"drums.wav", "Vmr:/media", "audiofile", "WAVE", "drums", "A drum loop", "audio, loop", "Kiv", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00", R"({"format": "wav", "duration": 2.5, "channels": 2})"},
        {"clip.mov", "Vmr:/media", "moviefile", "MooV", "clip", "A movie", "video", "Vortil", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"photo.png", "~/Pictures", "imagefile", "PNG ", "photo", "A photo", "", nullptr, "", "2026-01-05 09:00:00", "2026-01-05 09:00:00"},
        {"logo.svg", "Vmr:/media", "vectorimagefile", "svg ", "logo", "A logo", "", "Kiv", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"arp.kivsnip", "Vmr:/snippets/", "snippetfile", "JSON", "arp", "An arpeggio", "midi", "Kiv", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00", nullptr, ":metro:makenote:"},
        {"osc.kivsnip", "~/Documents/snippets", "snippetfile", "JSON", "osc", "A typed snippet", "audio", nullptr, "", "2026-01-06 09:00:00", "2026-01-06 09:00:00", R"({"type": "zubaudio"})", ":cycle~:"},
        {"device.qkvd", "~/Documents/devices", "kivforquil", "qkvd", "device", "A device", "audio", "Kiv for Quil", "", "2026-01-06 09:00:00", "2026-01-06 09:00:00"},
        {"app.kivcoll", "~/Documents", "collective", "kvcl", "app", "A collective", "", nullptr, "", "2026-01-06 09:00:00", "2026-01-06 09:00:00"},
        {"filter.zubdsp", "Vmr:/zub", "zubdsp", "zDSP", "filter", "A filter", "audio", "Kiv", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"warp.zubvrt", "Vmr:/zub", "zubvrt", "zVRT", "warp", "A warp", "video", "Kiv", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"calc.zubexpr", "Vmr:/zub", "zubexpr", "TEXT", "calc", "An expression", "", "Kiv", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {nullptr, "Vmr:/zub", "zubobject_common", nullptr, "mix", "Mix two values", "math", "Kiv", "", "2025-12-01 09:00:00", nullptr},
        {nullptr, "Vmr:/zub", "zubobject_dsp", nullptr, "delta", "Difference of samples", "audio", "Kiv", "", "2025-12-01 09:00:00", nullptr},
        {nullptr, "Vmr:/zub", "zubobject_vortil", nullptr, "cell", "Cell coordinates", "video", "Kiv", "", "2025-12-01 09:00:00", nullptr},
        {"metro.kivref.xml", "Vmr:/docs/refpages", "reffile", "TEXT", "metro", "Reference of metro", "timing", "Kiv", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"basics.kivtut.xml", "Vmr:/docs/tutorials", "tutorial", "TEXT", "Basics", "First steps", "", "Kiv", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {"timing.kivvig.xml", "Vmr:/docs/vignettes", "vignette", "TEXT", "Timing", "About timing", "timing", "Kiv", "", "2025-12-01 09:00:00", "2025-11-30 08:00:00"},
        {nullptr, "~/Documents", "folder", nullptr, "patches", "A folder", "", nullptr, "", "2026-01-01 09:00:00", nullptr},
        {"Kiv.app", "/opt", "application", "APPL", "Kiv", "The application", "", nullptr, "", "2026-01-01 09:00:00", nullptr},
        {"wave.kivclip", "~/Documents/Kiv/Packages/QOLM/clippings", "clipping", "JSON", "wave", "A clipping", "audio", "QOLM", "", "2026-01-07 09:00:00", "2026-01-07 09:00:00"},
        {"reverb.so", "/usr/lib/plugins", "audioplugin", "aPcs", "reverb", "A reverb", "audio", nullptr, "", "2026-01-07 09:00:00", nullptr},
        {"mixer.kivpat", "~/Documents/demo/patchers", "patcher", "JSON", "mixer", "The demo's mixer", "audio, mixer", nullptr, "project:demo", "2026-01-21 10:00:00", "2026-01-21 10:00:00"},
        {"old.kivpat", "~/Documents/patches", "patcher", "JSON", "old", "A hidden item", "audio", nullptr, "removed", "2025-06-01 10:00:00", "2025-06-01 10:00:00"},
        {"seq.kivpat", "~/Documents/Kiv/Packages/wentro/patchers", "patcher", "JSON", "seq", "A sequencer", "midi, bpatcher", "wentro", "", "2026-01-22 10:00:00", "2026-01-22 10:00:00"},
    };
    return rows;
}

// Stops at the first row that fails and returns that answer. Nothing here rolls back, so the rows
// inserted before it stay unless the caller has a transaction open. An empty vector inserts
// nothing and returns 0.
long add_content_rows(object *db, const std::vector<ContentRow> &rows)
{
    for (const ContentRow &r : rows) {
        // A fresh statement for each row means that no value bound for one row can carry over to
        // the next.
        t_db_statement *st = db_statement_new(
            "INSERT INTO _things (_filename, _path, _kind, _type, _name, _desc, _tags, _package, "
            "_status, _added, _modified, _created, _meta, _refs) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // Binding takes no index, so this list must follow the column order of the INSERT. The 13
        // fields fill 14 columns because modified is listed twice, for _modified and _created:
        // synth.kivpat gets 2026-01-20 10:00:00 in both. A null pointer is passed on as it is,
        // which keeps a null package (synth.kivpat) distinct from an empty one (demo.kivproj).
        for (const char *v : {r.filename, r.path, r.kind, r.type, r.name, r.desc, r.tags, r.package,
                              r.status, r.added, r.modified, r.modified, r.meta, r.refs})
            db_statement_bindtext(st, v);
        const long rc = db_query_bound(db, nullptr, st);
        // Freed before the answer is looked at, so the early return below does not leak the
        // statement.
        db_statement_free(st);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// Each step runs only while rc is still 0, so after a failed CREATE nothing more is attempted and
// its answer is the one returned.
long fill_content_db(object *db, const std::vector<ContentRow> &rows)
{
    long rc = db_query_direct(db, nullptr, KIVDB_CREATE_THINGS);
    if (rc == 0)
        rc = db_query_direct(db, nullptr, KIVDB_CREATE_ENVIRONMENT);
    if (rc == 0) {
        t_db_statement *st =
            db_statement_new("INSERT OR REPLACE INTO _environment (_key, _value) VALUES (?, ?)");
        db_statement_bindtext(st, KIVDB_ENV_BUILDDATE);
        db_statement_bindtext(st, kContentBuildDate);
        rc = db_query_bound(db, nullptr, st);
        db_statement_free(st);
    }
    return rc == 0 ? add_content_rows(db, rows) : rc;
}

object *make_content_db()
{
    object *db = nullptr;
    if (db_open(gensym("kivtest_content"), nullptr, &db) != 0)
        return nullptr;
    // db_close gets the address of the variable that is returned below, so the null answer after a
    // failed fill depends on db_close resetting it.
    if (fill_content_db(db) != 0)
        db_close(&db);
    return db;
}

} // namespace kivtest
