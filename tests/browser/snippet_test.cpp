// Snippets without a display: the snippet info of patchers built here
// (names, types, tags, descriptions and the image of the boxes), the drag
// tests of "snippet:" URLs and snippet files with their kept answers
// (statements counted as SQLite runs them), drops through the index, and
// the lookups by name, id and folder.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "box/box.h"
#include "browser/collections/snippet.h"
#include "browser/db/db.h"
#include "browser/db/db_internal.h"
#include "browser/db/kivdb.h"
#include "browser/db/sqlite.h"
#include "browser/search/search.h"
#include "browser/search/searchterm.h"
#include "data/crypto.h"
#include "graphics/jgraphics.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "files/jpatcher_load.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/undo.h"
#include "platform/linuxfs.h"
#include "support/canvas_items.h"
#include "snippet_fixture.h"
#include "support/content_db.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"
#include "support/view_fixture.h"
#include "view/dragrecipient.h"
#include "view/jdrag.h"

namespace fs = std::filesystem;

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// ------------------------------------------------------ boxes by class name

struct NamedBox {
    _jbox box;
};

void *namedbox_new(symbol *s, long argc, atom *argv)
{
    kivclass *c = class_findbyname(S("box"), s);
    auto *x = c ? reinterpret_cast<NamedBox *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    jbox_new(&x->box, 0, argc, argv);
    jbox_ready(&x->box);
    return x;
}

void namedbox_free(NamedBox *x)
{
    jbox_free(&x->box);
}

void inport_deleted(NamedBox *) {}

// A box class of that name (namespace "box"), made once.
void box_class(const char *name)
{
    if (class_findbyname(S("box"), S(name)))
        return;
    kivclass *c = class_new(name, kiv::as_method(namedbox_new), kiv::as_method(namedbox_free),
                            sizeof(NamedBox), nullptr, A_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    if (std::string(name) == "kvtnotein")
        class_addmethod(c, kiv::as_method(inport_deleted), "inportdeleted", A_CANT, 0);
    class_register(S("box"), c);
}

std::string info_string(_dictionary *d, const char *key)
{
    const char *t = nullptr;
    if (!dictionary_hasentry(d, S(key)))
        return "(absent)";
    dictionary_getstring(d, S(key), &t);
    return t ? t : "(not text)";
}

// ------------------------------------------------------------ snippet info

class SnippetInfoTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        kivtest::RealViewTest::SetUp();
        for (const char *c : {"kvt.plain", "cycle~", "vrt.gl.render", "vrt.movie", "kvtnotein",
                              "jsthing", "kvjthing", "quil.thing"})
            box_class(c);
    }
    _jbox *box(const char *cls, double x, double y, double w, double h)
    {
        return kivtest::box_of_class(p_, cls, x, y, w, h);
    }
};

TEST_F(SnippetInfoTest, InfoOfPatchersBuiltHere)
{
    struct Case {
        const char *ns;
        std::vector<const char *> classes;
        const char *preset; // JSON entries of the info before, or ""
        const char *objects;
        const char *tags;
        const char *description;
        const char *type;
    };
    const Case cases[] = {
        {"box", {}, "", "", "", "0 x 0, containing 0 objects", "(absent)"},
        {"box", {"kvt.plain"}, "", "kvt.plain", "", "40 x 20, containing 1 object", "(absent)"},
        {"box", {"cycle~", "cycle~"}, "", "cycle~", "audio", "100 x 20, containing 2 objects", "(absent)"},
        {"box", {"vrt.gl.render"}, "", "vrt.gl.render", "opengl", nullptr, "(absent)"},
        {"box", {"vrt.movie"}, "", "vrt.movie", "video", nullptr, "(absent)"},
        {"box", {"kvtnotein", "jsthing", "kvjthing", "quil.thing"}, "",
         // In the order of the patcher's box list, newest first.
         "quil.thing, kvjthing, jsthing, kvtnotein", "midi, javascript, java, k4q", nullptr, "(absent)"},
        {"dsp.zub", {"cycle~"}, "", "cycle~", "audio, zubaudio", nullptr, "zubaudio"},
        {"vrt.zub", {}, "", "", "zubvortil", nullptr, "zubvortil"},
        {"pelk", {}, "", "", "pelk", nullptr, "pelk"},
        // Kept when present; the type goes for "box"; the image is new.
        {"box", {"cycle~"},
         R"("name": "mine", "tags": "t", "description": "d", "type": "zubaudio", "image": "old")",
         "cycle~", "t", "d", "(absent)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ns) + " " + std::to_string(c.classes.size()));
        for (object *b; (b = jpatcher_get_firstobject(&p_->p_ob));)
            object_free(b);
        object_attr_setsym(&p_->p_ob, S("classnamespace"), S(c.ns));
        double x = 10;
        for (const char *cls : c.classes) {
            ASSERT_NE(box(cls, x, 30, 40, 20), nullptr) << cls;
            x += 60;
        }
        _dictionary *d = dictionary_fromjson((std::string("{") + c.preset + "}").c_str());
        ASSERT_NE(d, nullptr);
        _dictionary *info = dictionary_clone(d);
        object_free(d);
        EXPECT_EQ(object_method(&p_->p_ob, S("getsnippetinfo"), view_, info, nullptr, nullptr), nullptr);
        EXPECT_EQ(info_string(info, "objects"), c.objects);
        EXPECT_EQ(info_string(info, "tags"), c.tags);
        if (c.description)
            EXPECT_EQ(info_string(info, "description"), c.description);
        EXPECT_EQ(info_string(info, "type"), c.type);
        const std::string name = info_string(info, "name");
        if (c.preset[0])
            EXPECT_EQ(name, "mine");
        else
            EXPECT_EQ(name.rfind("Untitled Snippet (from ", 0), 0u) << name;
        const std::string image = info_string(info, "image");
        EXPECT_NE(image, "old");
        EXPECT_EQ(image == snippet_placeholder_base64, c.classes.empty());
        EXPECT_EQ(image.find('\n'), std::string::npos);
        object_free(info);
    }
}

TEST_F(SnippetInfoTest, AnUnknownNamespaceIsReportedAndKeepsTheType)
{
    object_attr_setsym(&p_->p_ob, S("classnamespace"), S("weird"));
    _dictionary *info = dictionary_new();
    dictionary_appendstring(info, S("type"), "pelk");
    kivtest::PostRecorder posts;
    jpatcher_getsnippetinfo(p_, nullptr, info, 0, nullptr);
    EXPECT_EQ(info_string(info, "type"), "pelk");
    ASSERT_FALSE(posts.texts().empty());
    EXPECT_EQ(posts.texts().front(), "unknown class name space weird");
    object_free(info);
}

TEST_F(SnippetInfoTest, ThePictureIsTheBoxesSpanAtTheExportScale)
{
    ASSERT_NE(box("kvt.plain", 20, 40, 60, 30), nullptr);
    ASSERT_NE(box("cycle~", 120, 100, 50, 20), nullptr);
    _dictionary *info = dictionary_new();
    jpatcher_getsnippetinfo(p_, view_, info, 0, nullptr);
    const std::string image = info_string(info, "image");
    ASSERT_NE(image, snippet_placeholder_base64);
    char *bytes = nullptr;
    long size = 0;
    ASSERT_EQ(b64_unencode_nonl(image.c_str(), long(image.size()), &bytes, &size), 0);
    ASSERT_GT(size, 8);
    EXPECT_EQ(std::string(bytes + 1, 3), "PNG");
    t_jsurface *s = jgraphics_image_surface_create_from_filedata(bytes, static_cast<unsigned long>(size));
    sysmem_freeptr(bytes);
    ASSERT_NE(s, nullptr);
    // The span is 150 x 80 at 72 dpi: scale 1.
    EXPECT_EQ(jgraphics_image_surface_get_width(s), 150);
    EXPECT_EQ(jgraphics_image_surface_get_height(s), 80);
    jgraphics_surface_destroy(s);
    EXPECT_EQ(info_string(info, "description"), "150 x 80, containing 2 objects");
    object_free(info);
    // The placeholder decodes to its own 256 x 256 picture.
    ASSERT_EQ(b64_unencode_nonl(snippet_placeholder_base64, long(std::strlen(snippet_placeholder_base64)),
                                &bytes, &size), 0);
    s = jgraphics_image_surface_create_from_filedata(bytes, static_cast<unsigned long>(size));
    sysmem_freeptr(bytes);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(s), 256);
    EXPECT_EQ(jgraphics_image_surface_get_height(s), 256);
    jgraphics_surface_destroy(s);
}

// ---------------------------------------------------------------- drags

// Statements SQLite runs on the watched connection.
int s_statements = 0;

int count_statement(unsigned, void *, void *, void *)
{
    s_statements++;
    return 0;
}

class SnippetDragTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jdrag_initclass(), 0);
        sqlite_initclass();
        db_init();
        unibrowser_search_initclass();
        snippet_init();
        db_ = kivtest::make_content_db();
        ASSERT_NE(db_, nullptr);
        // A typed snippet written without blanks: the JSON decides.
        ASSERT_EQ(kivtest::add_content_rows(
                      db_, {{"vort.kivsnip", "~/Documents/snippets", "snippetfile", "JSON", "vort",
                             "", "", nullptr, "", "2026-01-06 09:00:00", nullptr, R"({"type":"zubvortil"})"}}),
                  0);
        kivdb_setdb(db_);
        auto *conn = static_cast<sqlite3 *>(sqlite_connection(db_));
        ASSERT_NE(conn, nullptr);
        sqlite3_trace_v2(conn, SQLITE_TRACE_STMT, count_statement, nullptr);
        for (const char *ns : {"box", "dsp.zub", "vrt.zub"}) {
            auto *p = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
            ASSERT_NE(p, nullptr);
            object_attr_setsym(&p->p_ob, S("classnamespace"), S(ns));
            patchers_.push_back(p);
        }
        snippet_dragcache_clear();
        s_statements = 0;
    }
    void TearDown() override
    {
        snippet_dragcache_clear();
        for (_jpatcher *p : patchers_)
            object_free(&p->p_ob);
        kivdb_setdb(nullptr);
        db_close(&db_);
        jdrag_new();
    }
    // A drag of one URL, as the file browser starts it.
    object *url_drag(const std::string &url)
    {
        return reinterpret_cast<object *>(jdrag_fromstring(jdrag_url_tostring(url.c_str())));
    }
    object *db_ = nullptr;
    std::vector<_jpatcher *> patchers_; // box, dsp.zub, vrt.zub
};

TEST_F(SnippetDragTest, UrlsAreTakenByTheirSnippetsFamily)
{
    struct Case {
        const char *url;
        bool box, dsp, vrt;
    };
    const Case cases[] = {
        {"snippet:vort.kivsnip", false, false, true},
        {"snippet:osc.kivsnip", false, true, false},
        {"snippet:arp.kivsnip", true, false, false},
        {"snippet:missing.kivsnip", false, false, false},
        {"snippet:", false, false, false},
        {"file:arp.kivsnip", false, false, false},
        {"snippet:../x.kivsnip", false, false, false},
        {"snippet:/etc/passwd", false, false, false},
        {"snippet:\" OR 1=1 --", false, false, false},
    };
    for (const Case &c : cases) {
        object *drag = url_drag(c.url);
        ASSERT_NE(drag, nullptr);
        const bool want[] = {c.box, c.dsp, c.vrt};
        for (size_t i = 0; i < patchers_.size(); i++) {
            char url[SNIPPET_URL_BUFSIZE] = "unchanged";
            EXPECT_EQ(jpatcher_wantsdrag_url(patchers_[i], drag, 0, url), long(want[i]))
                << c.url << " on " << i;
            if (want[i])
                EXPECT_STREQ(url, c.url);
        }
    }
}

TEST_F(SnippetDragTest, TheSameUrlOverOnePatcherAsksTheDatabaseOnce)
{
    object *drag = url_drag("snippet:arp.kivsnip");
    _jpatcher *p = patchers_[0];
    EXPECT_EQ(jpatcher_wantsdrag_url(p, drag, 0, nullptr), 1);
    EXPECT_EQ(s_statements, 1);
    EXPECT_EQ(jpatcher_wantsdrag_url(p, drag, 0, nullptr), 1);
    EXPECT_EQ(s_statements, 1) << "the kept answer";
    _jpatcher *other = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    EXPECT_EQ(jpatcher_wantsdrag_url(other, drag, 0, nullptr), 1);
    EXPECT_EQ(s_statements, 2) << "another patcher asks again";
    object_free(&other->p_ob);
    // A refusal empties what was kept.
    EXPECT_EQ(jpatcher_wantsdrag_url(patchers_[1], drag, 0, nullptr), 0);
    EXPECT_EQ(s_statements, 3);
    EXPECT_EQ(jpatcher_wantsdrag_url(p, drag, 0, nullptr), 1);
    EXPECT_EQ(s_statements, 4);
    // A patcher whose namespace changed is asked about afresh.
    object_attr_setsym(&p->p_ob, S("classnamespace"), S("dsp.zub"));
    EXPECT_EQ(jpatcher_wantsdrag_url(p, drag, 0, nullptr), 0);
    EXPECT_EQ(s_statements, 5);
    object_attr_setsym(&p->p_ob, S("classnamespace"), S("box"));
}

TEST_F(SnippetDragTest, LongAndPathLikeUrlsNeverReachTheDatabase)
{
    for (const std::string &url :
         {"snippet:" + std::string(5000, 'a') + ".kivsnip", "snippet:" + std::string(600, 'b'),
          std::string("snippet:../x.kivsnip"), std::string("snippet:a/b.kivsnip")}) {
        object *drag = url_drag(url);
        char out[SNIPPET_URL_BUFSIZE] = "";
        EXPECT_EQ(jpatcher_wantsdrag_url(patchers_[0], drag, 0, out), 0) << url.size();
        EXPECT_STREQ(out, "");
        jpatcher_drag_url(patchers_[0], drag, 0, nullptr);
    }
    EXPECT_EQ(s_statements, 0);
}

TEST_F(SnippetDragTest, FilesAreTakenByTheirInfosType)
{
    const fs::path dir = fs::path(kivtest::sandbox()) / "tmp" / "snipfiles";
    fs::create_directories(dir);
    auto write = [&](const char *name, const char *info) {
        std::ofstream(dir / name) << R"({"patcher": {"boxes": [], "lines": [], "snippetinfo": {)"
                                  << info << "}}}";
        return (dir / name).string();
    };
    const std::string plain = write("plain.kivsnip", R"("name": "plain")");
    const std::string audio = write("audio.kivsnip", R"("type": "zubaudio")");
    const std::string vort = write("vort.kivsnip", R"("type": "zubvortil")");
    std::ofstream(dir / "noinfo.kivsnip") << R"({"patcher": {"boxes": []}})";
    struct Case {
        std::string file;
        bool box, dsp, vrt;
    };
    const Case cases[] = {{plain, true, false, false},
                          {audio, false, true, false},
                          {vort, false, false, true},
                          {(dir / "noinfo.kivsnip").string(), false, false, false},
                          {(dir / "missing.kivsnip").string(), false, false, false}};
    for (const Case &c : cases) {
        juce::StringArray files;
        files.add(c.file);
        long isnew = 0;
        object *drag = reinterpret_cast<object *>(kiv::view::getFileDrag(files, &isnew));
        ASSERT_NE(drag, nullptr);
        const bool want[] = {c.box, c.dsp, c.vrt};
        for (size_t i = 0; i < patchers_.size(); i++)
            EXPECT_EQ(jpatcher_wantsdrag_snippet(patchers_[i], drag), long(want[i]))
                << c.file << " on " << i;
    }
    fs::remove_all(dir);
}

TEST_F(SnippetDragTest, LookupsByNameIdAndFolder)
{
    char name[SNIPPET_NAME_MAX + 1] = "x";
    pathid path = 7;
    _dictionary *d = dictionary_new();
    dictionary_appendstring(d, S("name"), "no such snippet");
    EXPECT_EQ(snippet_locate(d, name, &path), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(path, 0);
    EXPECT_FALSE(snippet_exists_forobjectname(S("metro")));
    dictionary_clear(d);
    dictionary_appendstring(d, S("name"), std::string(600, 'n').c_str());
    EXPECT_EQ(snippet_locate(d, name, &path), 0);
    EXPECT_EQ(path, 0);
    dictionary_clear(d);
    EXPECT_EQ(snippet_locate(d, name, &path), -1);
    EXPECT_EQ(snippet_locate(nullptr, name, &path), -1);

    // A snippet in a real folder, found by name, by id and by its file.
    const fs::path dir = fs::path(kivtest::sandbox()) / "tmp" / "snipfolder";
    fs::create_directories(dir);
    std::ofstream(dir / "loop.kivsnip") << R"({"patcher": {"boxes": [], "snippetinfo": {"name": "loop Example"}}})";
    char form[KIV_PATH_BUFSIZE] = "";
    ASSERT_EQ(kivdb_pathname_conform(dir.c_str(), form, sizeof form), 0);
    ASSERT_EQ(kivtest::add_content_rows(db_, {{"loop.kivsnip", form, "snippetfile", "JSON",
                                               "loop Example", "", "", nullptr, "",
                                               "2026-01-06 09:00:00", nullptr, nullptr, ":loop:"}}),
              0);
    dictionary_clear(d);
    dictionary_appendstring(d, S("name"), "loop Example");
    EXPECT_EQ(snippet_locate(d, name, &path), 0);
    EXPECT_STREQ(name, "loop.kivsnip");
    ASSERT_NE(path, 0);
    EXPECT_TRUE(snippet_exists_forobjectname(S("loop")));
    const long id = snippet_file_to_dbid("loop.kivsnip", path);
    EXPECT_GT(id, 0);
    EXPECT_EQ(snippet_file_to_dbid(std::string(600, 'x').c_str(), path), 0);
    EXPECT_EQ(snippet_file_to_dbid("other.kivsnip", path), 0);
    dictionary_clear(d);
    dictionary_appendlong(d, S("id"), id);
    name[0] = 'x';
    path = 0;
    EXPECT_EQ(snippet_locate(d, name, &path), 0);
    EXPECT_STREQ(name, "loop.kivsnip");

    // The searches hand out the info with its id and flags.
    _dictionary *found = dictionary_new();
    EXPECT_EQ(unibrowser_search_snippets_dosearch(0, "loop", found, 0), 0);
    object *info = nullptr;
    ASSERT_EQ(dictionary_getdictionary(found, S("loop.kivsnip"), &info), 0);
    atom_long got = 0;
    dictionary_getlong(reinterpret_cast<_dictionary *>(info), S("id"), &got);
    EXPECT_EQ(got, id);
    atom_long readonly = 0;
    dictionary_getlong(reinterpret_cast<_dictionary *>(info), S("readonly"), &readonly);
    EXPECT_EQ(readonly, 1) << "outside the user's snippet folder";
    object_free(found);
    found = dictionary_new();
    EXPECT_EQ(unibrowser_search_snippets_dosearch(0, "o'clock", found, 1), -1);
    EXPECT_EQ(unibrowser_search_snippets_dosearch(id, nullptr, found, 0), 0);
    EXPECT_EQ(unibrowser_search_snippets_dosearch(0, "loop Example", found, 1), 0);
    object_free(found);
    _dictionary *one = unibrowser_search_getsnippetdictionary((dir / "loop.kivsnip").c_str());
    ASSERT_NE(one, nullptr);
    dictionary_getlong(one, S("id"), &got);
    EXPECT_EQ(got, id);
    object_free(one);
    object_free(d);

    EXPECT_EQ(patcherview_savesnippetwithname(nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(snippet_pathisreadonly(path), 1);
    fs::remove_all(dir);
}

TEST_F(SnippetDragTest, TheUserSnippetFolderIsWritable)
{
    fs::create_directories(kiv::platform::user_folder("DOCUMENTS", "Documents"));
    char docs[KIV_PATH_BUFSIZE] = "";
    ASSERT_EQ(path_toabsolutesystempath(path_userdocfolder(), "", docs), 0);
    const fs::path user = fs::path(docs) / "Kiv" / "snippets";
    fs::remove_all(user);
    EXPECT_EQ(snippet_getuserfolder(), 0);
    fs::create_directories(user / "mine");
    const pathid folder = snippet_getuserfolder();
    ASSERT_NE(folder, 0);
    EXPECT_EQ(snippet_pathisreadonly(folder), 0);
    pathid inside = 0;
    ASSERT_EQ(path_getpath(folder, "mine", &inside), 0);
    EXPECT_EQ(snippet_pathisreadonly(inside), 0);
    fs::create_directories(fs::path(docs) / "Kiv" / "snippets-other");
    pathid beside = 0;
    ASSERT_EQ(path_getpath(path_userkivfolder(), "snippets-other", &beside), 0);
    EXPECT_EQ(snippet_pathisreadonly(beside), 1);
    fs::remove_all(user);
    fs::remove_all(fs::path(docs) / "Kiv" / "snippets-other");
}

} // namespace

namespace {

// ---------------------------------------------------------------- drops

class SnippetDropTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        kivtest::RealViewTest::SetUp();
        sqlite_initclass();
        db_init();
        snippet_init();
        snippet_dragcache_clear();
        db_ = kivtest::make_content_db();
        ASSERT_NE(db_, nullptr);
        kivdb_setdb(db_);
        dir_ = fs::path(kivtest::sandbox()) / "tmp" / "dropsnips";
        fs::create_directories(dir_);
        std::ofstream(dir_ / "pair.kivsnip")
            << R"({"patcher": {"boxes": [)"
            << R"({"box": {"kivclass": "kivtestcanvasbox", "id": "obj-1", "patching_rect": [10, 10, 40, 20]}},)"
            << R"({"box": {"kivclass": "kivtestcanvasbox", "id": "obj-2", "patching_rect": [60, 40, 40, 20]}}],)"
            << R"("lines": [], "snippetinfo": {"name": "pair"}}})";
        char form[KIV_PATH_BUFSIZE] = "";
        ASSERT_EQ(kivdb_pathname_conform(dir_.c_str(), form, sizeof form), 0);
        ASSERT_EQ(kivtest::add_content_rows(db_, {{"pair.kivsnip", form, "snippetfile", "JSON", "pair",
                                                   "", "", nullptr, "", "2026-01-06 09:00:00", nullptr}}),
                  0);
    }
    void TearDown() override
    {
        snippet_dragcache_clear();
        kivdb_setdb(nullptr);
        db_close(&db_);
        fs::remove_all(dir_);
        kivtest::RealViewTest::TearDown();
    }
    std::vector<_jrect> rects() const { return kivtest::box_rects_by_x(p_); }
    object *db_ = nullptr;
    fs::path dir_;
};

TEST_F(SnippetDropTest, ASnippetPastesAtThePointAsOneUndoableStep)
{
    jpatcher_snippet_do_drop(p_, view_, (dir_ / "pair.kivsnip").c_str(), 100, 80);
    const std::vector<_jrect> r = rects();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].x, 100);
    EXPECT_EQ(r[0].y, 80);
    EXPECT_EQ(r[1].x, 150);
    EXPECT_EQ(r[1].y, 110);
    _jpatchercontroller *c = jpatcher_getcontroller(p_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(undomanager_undo(c->c_manager), 0);
    EXPECT_TRUE(rects().empty()) << "one step takes both boxes";
}

TEST_F(SnippetDropTest, ABareNameIsFoundThroughTheIndexAndAUrlNameNeverAsAPath)
{
    object *drag = reinterpret_cast<object *>(jdrag_fromstring(jdrag_url_tostring("snippet:pair.kivsnip")));
    ASSERT_NE(drag, nullptr);
    jpatcher_drag_url(p_, drag, 0, view_);
    EXPECT_EQ(rects().size(), 2u);
    // A name the index does not hold pastes nothing, even when a file of
    // that name lies where a path would lead.
    for (const char *url : {"snippet:missing.kivsnip", "snippet:./pair.kivsnip"}) {
        drag = reinterpret_cast<object *>(jdrag_fromstring(jdrag_url_tostring(url)));
        jpatcher_drag_url(p_, drag, 0, view_);
        EXPECT_EQ(rects().size(), 2u) << url;
    }
    jpatcher_snippet_drop(p_, drag, 0, view_, "missing.kivsnip");
    EXPECT_EQ(rects().size(), 2u);
    jdrag_new();
}

} // namespace

namespace {

// ------------------------------------------------------ save and load

// The file browser's page as the save hook sees it: what it was told.
struct Page {
    object ob;
    std::vector<std::string> *heard;
};

void page_callback(Page *x, symbol *what, _dictionary *info)
{
    atom_long id = -1;
    dictionary_getlong(info, S("id"), &id);
    x->heard->push_back(std::string(what->name) + " " + std::to_string(id));
}

TEST_F(SnippetDropTest, SavingASnippetRefreshesItsInfoAndTellsTheBrowserPage)
{
    static kivclass *c = [] {
        kivclass *k = class_new("snippet_test_page", nullptr, nullptr, long(sizeof(Page)), nullptr, 0);
        class_addmethod(k, kiv::as_method(page_callback), "snippet_callback", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    std::vector<std::string> heard;
    auto *page = reinterpret_cast<Page *>(object_alloc(c));
    page->heard = &heard;
    S("##synophrys_file##")->thing = &page->ob;

    // Loading a snippet file without info gives it one named after it.
    std::ofstream(dir_ / "bare.kivsnip")
        << R"({"patcher": {"boxes": [{"box": {"kivclass": "kivtestcanvasbox", "id": "obj-1", "patching_rect": [10, 10, 40, 20]}}], "lines": []}})";
    const pathid folder = kivtest::register_path(dir_.string());
    ASSERT_NE(folder, 0);
    auto *q = reinterpret_cast<_jpatcher *>(jpatcher_load("bare.kivsnip", folder, 0, nullptr));
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q->p_snippetinfo, nullptr);
    EXPECT_EQ(info_string(q->p_snippetinfo, "name"), "bare");

    ASSERT_EQ(jpatcher_saveto(q, nullptr, "pair.kivsnip", folder, 0), 0);
    _dictionary *saved = nullptr;
    ASSERT_EQ(dictionary_read("pair.kivsnip", folder, &saved), 0);
    object *patcher = nullptr, *info = nullptr;
    ASSERT_EQ(dictionary_getdictionary(saved, S("patcher"), &patcher), 0);
    ASSERT_EQ(dictionary_getdictionary(reinterpret_cast<_dictionary *>(patcher), S("snippetinfo"), &info), 0);
    auto *i = reinterpret_cast<_dictionary *>(info);
    EXPECT_EQ(info_string(i, "name"), "bare");
    EXPECT_EQ(info_string(i, "objects"), "kivtestcanvasbox");
    EXPECT_EQ(info_string(i, "description"), "40 x 20, containing 1 object");
    EXPECT_EQ(info_string(reinterpret_cast<_dictionary *>(patcher), "description"),
              "40 x 20, containing 1 object");
    EXPECT_NE(info_string(i, "image"), "(absent)");
    object_free(saved);
    // The page hears of the edit with the snippet's id in the index.
    const long id = snippet_file_to_dbid("pair.kivsnip", folder);
    EXPECT_GT(id, 0);
    EXPECT_EQ(heard, std::vector<std::string>{"snippet_edited " + std::to_string(id)});

    S("##synophrys_file##")->thing = nullptr;
    object_free(&q->p_ob);
    object_free(page);
}

} // namespace
