// The patcher as a document: its attributes, loading from and saving to
// patcher dictionaries and files, its file name and dirty state.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "data/dictionary_internal.h"
#include "data/jsonreader.h"
#include "data/jsonwriter.h"
#include "files/defaults.h"
#include "files/defaults_internal.h"
#include "files/jpatcher_load.h"
#include "patcher/patcher_fixture.h"
#include "support/atoms.h"
#include "support/files.h"
#include "support/patcher_boxes.h"
#include "support/sandbox.h"

using namespace kivtest::atoms;

namespace {

using ptest::parse;

std::string json_of(_dictionary *d)
{
    _jsonwriter *w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    kiv_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    std::string out = h ? *h : "";
    object_free(reinterpret_cast<object *>(w));
    return out;
}

// The patcher's own dictionary ({"patcher": ...}) as JSON.
std::string saved_json(_jpatcher *p)
{
    _dictionary *d = dictionary_new();
    jpatcher_appendtodictionary(p, d);
    std::string out = json_of(d);
    object_free(d);
    return out;
}

_dictionary *patcher_entry(_dictionary *top)
{
    object *o = nullptr;
    dictionary_getdictionary(top, gensym("patcher"), &o);
    return reinterpret_cast<_dictionary *>(o);
}

std::vector<double> floats(object *x, const char *attr)
{
    long ac = 0;
    atom *av = nullptr;
    std::vector<double> out;
    if (object_attr_getvalueof(x, gensym(attr), &ac, &av) == 0) {
        for (long i = 0; i < ac; i++)
            out.push_back(atom_getfloat(av + i));
        sysmem_freeptr(av);
    }
    return out;
}

std::string text(object *x, const char *attr)
{
    long ac = 0;
    atom *av = nullptr;
    std::string out;
    if (object_attr_getvalueof(x, gensym(attr), &ac, &av) == 0) {
        for (long i = 0; i < ac; i++)
            out += (i ? " " : "") + std::string(atom_string(av + i));
        sysmem_freeptr(av);
    }
    return out;
}

class Document : public ptest::PatcherTest {
protected:
    // A patcher made from the dictionary ({"patcher": ...} or the patcher
    // dictionary itself), as a paste or subpatcher would be: not stamped.
    _jpatcher *load(_dictionary *d)
    {
        _dictionary *pd = patcher_entry(d);
        atom a = O(pd ? pd : d);
        auto *p = static_cast<_jpatcher *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
        return keep(p);
    }
    _jpatcher *load_json(const std::string &json) { return keep(load_unkept(json)); }
    // The same, owned by the caller (a box that will hold it).
    _jpatcher *load_unkept(const std::string &json)
    {
        _dictionary *d = parse(json);
        EXPECT_NE(d, nullptr) << json;
        _dictionary *pd = d ? patcher_entry(d) : nullptr;
        atom a = O(pd ? pd : d);
        auto *p = static_cast<_jpatcher *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
        if (d)
            object_free(d);
        return p;
    }
};

struct AttrCase {
    const char *name;
    const char *value; // as message text
};

// Each attribute written by the patcher's dictionary comes back the same
// after a save and a load.
TEST_F(Document, EveryStoredAttributeRoundTrips)
{
    const AttrCase cases[] = {
        {"openinpresentation", "1"},      {"title", "My Title"},
        {"bglocked", "1"},                {"openrect", "10. 20. 300. 200."},
        {"devicewidth", "123.5"},         {"locked_bgcolor", "0.1 0.2 0.3 0.4"},
        {"editing_bgcolor", "0.5 0.6 0.7 0.8"}, {"gridsize", "8. 9."},
        {"gridonopen", "1"},              {"gridsnaponopen", "1"},
        {"objectsnaponopen", "0"},        {"defaultfocusbox", "knob"},
        {"enablehscroll", "0"},           {"enablevscroll", "0"},
        {"boxanimatetime", "350"},        {"fontname", "Courier"},
        {"fontface", "2"},                {"fontsize", "14.5"},
        {"statusbarvisible", "1"},        {"toolbarvisible", "0"},
        {"lefttoolbarpinned", "1"},       {"toptoolbarpinned", "2"},
        {"righttoolbarpinned", "1"},      {"bottomtoolbarpinned", "2"},
        {"toolbars_unpinned_last_save", "3"}, {"tallnewobj", "1"},
        {"subpatcher_template", "tmpl"},  {"description", "does things"},
        {"digest", "short"},              {"tags", "a b"},
        {"workspacedisabled", "1"},       {"globalpatchername", "gpname"},
        {"isolateaudio", "1"},            {"showrootpatcherontab", "0"},
        {"showontab", "1"},
    };
    _jpatcher *p = keep(ptest::from_dictionary());
    for (const auto &c : cases)
        ASSERT_EQ(object_attr_setparse(&p->p_ob, gensym(c.name), c.value), 0) << c.name;
    std::vector<std::string> before;
    for (const auto &c : cases)
        before.push_back(text(&p->p_ob, c.name));

    _dictionary *d = dictionary_new();
    jpatcher_appendtodictionary(p, d);
    release(p); // the global name is free again
    _jpatcher *q = load(d);
    object_free(d);
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(text(&q->p_ob, cases[i].name), before[i]) << cases[i].name;
    // "openrect" also placed the rectangle.
    EXPECT_EQ(floats(&q->p_ob, "rect"), (std::vector<double>{10, 20, 300, 200}));
}

// A new patcher takes its background colours from the object defaults and
// saves a colour only while it differs from its default.
TEST_F(Document, BackgroundColoursFollowTheirObjectDefaults)
{
    object *defs = defaults_getinstance();
    ASSERT_NE(defs, nullptr);
    symbol *name = gensym("jpatcher_editing_bgcolor");
    long ac = 0;
    atom *first = nullptr;
    ASSERT_EQ(object_attr_getvalueof(defs, name, &ac, &first), 0);
    atom changed[4];
    for (int i = 0; i < 4; i++)
        atom_setfloat(changed + i, i == 3 ? 1.0 : 0.25 * (i + 1));
    ASSERT_EQ(object_attr_setvalueof(defs, name, 4, changed), 0);

    _jpatcher *p = keep(ptest::from_dictionary());
    EXPECT_EQ(floats(&p->p_ob, "editing_bgcolor"), (std::vector<double>{0.25, 0.5, 0.75, 1}));
    _dictionary *out = parse(saved_json(p));
    _dictionary *entry = patcher_entry(out);
    EXPECT_EQ(dictionary_hasentry(entry, gensym("editing_bgcolor")), 0);
    EXPECT_EQ(dictionary_hasentry(entry, gensym("bgcolor")), 0);
    object_free(out);

    object_attr_setparse(&p->p_ob, gensym("editing_bgcolor"), "0.5 0.5 0.5 1.");
    out = parse(saved_json(p));
    EXPECT_EQ(dictionary_hasentry(patcher_entry(out), gensym("editing_bgcolor")), 1);
    object_free(out);

    object_attr_setvalueof(defs, name, ac, first);
    sysmem_freeptr(first);
    kiv::files::defaults_set_changed(false);
}

TEST_F(Document, SettersFollowTheirRules)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    object *o = &p->p_ob;
    object_attr_setlong(o, gensym("presentation"), 5);
    EXPECT_EQ(object_attr_getlong(o, gensym("presentation")), 1);

    object_attr_setparse(o, gensym("gridsize"), "0.5 20");
    EXPECT_EQ(floats(o, "gridsize"), (std::vector<double>{15, 20}));
    object_attr_setparse(o, gensym("gridsize"), "8");
    EXPECT_EQ(floats(o, "gridsize"), (std::vector<double>{8, 8}));

    object_attr_setparse(o, gensym("openrect"), "10 10 300 200");
    EXPECT_EQ(floats(o, "devicewidth"), std::vector<double>{300});

    // Colours under three atoms stay (both background rules) and answer 0.
    object_attr_setparse(o, gensym("locked_bgcolor"), "0.2 0.3 0.4 1");
    atom one = F(0.9);
    EXPECT_EQ(object_attr_setvalueof(o, gensym("locked_bgcolor"), 1, &one), 0);
    EXPECT_EQ(floats(o, "locked_bgcolor"), (std::vector<double>{0.2, 0.3, 0.4, 1}));
    EXPECT_EQ(object_attr_setvalueof(o, gensym("editing_bgcolor"), 1, &one), 0);
    object_attr_setparse(o, gensym("editing_bgcolor"), "0.1 0.1 0.1");
    EXPECT_EQ(floats(o, "editing_bgcolor"), (std::vector<double>{0.1, 0.1, 0.1, 1}));

    // Refused and clipped values.
    atom name = S("x.kivpat");
    EXPECT_EQ(object_attr_setvalueof(o, gensym("filename"), 1, &name), -1);
    EXPECT_EQ(p->p_filename, gensym(""));
    atom zero = L(0);
    EXPECT_EQ(object_attr_setvalueof(o, gensym("noedit"), 1, &zero), -1);
    atom three[3] = {L(1), L(2), L(3)};
    EXPECT_EQ(object_attr_setvalueof(o, gensym("rect"), 3, three), -1);
    EXPECT_EQ(object_attr_setvalueof(o, gensym("tallnewobj"), 0, nullptr), -1);
    object_attr_setlong(o, gensym("boxanimatetime"), 0);
    EXPECT_EQ(object_attr_getlong(o, gensym("boxanimatetime")), 1);

    // "fulltitle" falls back to the name.
    jpatcher_filename(p, "named.kivpat", 0);
    EXPECT_EQ(object_attr_getsym(o, gensym("fulltitle")), gensym("named"));
    EXPECT_EQ(object_attr_getsym(o, gensym("filename")), gensym("named.kivpat"));
}

TEST_F(Document, GlobalNamesAreUnique)
{
    _jpatcher *a = keep(ptest::from_dictionary());
    _jpatcher *b = keep(ptest::from_dictionary());
    object_attr_setsym(&a->p_ob, gensym("globalpatchername"), gensym("gp"));
    object_attr_setsym(&b->p_ob, gensym("globalpatchername"), gensym("gp"));
    EXPECT_EQ(a->p_globalpatchername, gensym("gp"));
    EXPECT_EQ(b->p_globalpatchername, gensym("gp[1]"));
    object_attr_setsym(&a->p_ob, gensym("globalpatchername"), gensym("gp"));
    EXPECT_EQ(a->p_globalpatchername, gensym("gp"));
    object_attr_setsym(&a->p_ob, gensym("globalpatchername"), gensym(""));
    void *found = nullptr;
    EXPECT_NE(hashtab_lookup(jpatcher_globalnametable(), gensym("gp"), &found), 0);
}

TEST_F(Document, LongGlobalNamesAreMadeUniqueWhole)
{
    const std::string name(1100, 'g');
    _jpatcher *a = keep(ptest::from_dictionary());
    _jpatcher *b = keep(ptest::from_dictionary());
    object_attr_setsym(&a->p_ob, gensym("globalpatchername"), gensym(name.c_str()));
    object_attr_setsym(&b->p_ob, gensym("globalpatchername"), gensym(name.c_str()));
    EXPECT_EQ(a->p_globalpatchername, gensym(name.c_str()));
    // A name cut short would be the same for every patcher after this one,
    // and the third would never find one.
    ASSERT_EQ(b->p_globalpatchername, gensym((name + "[1]").c_str()));
    _jpatcher *c = keep(ptest::from_dictionary());
    object_attr_setsym(&c->p_ob, gensym("globalpatchername"), gensym(name.c_str()));
    EXPECT_EQ(c->p_globalpatchername, gensym((name + "[2]").c_str()));
}

TEST_F(Document, FileNamesAreOnePathComponent)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    jpatcher_filename(p, "good.kivpat", 0);
    for (const char *bad : {"../x", "a/b", ".", "..", ""}) {
        EXPECT_EQ(jpatcher_filename(p, bad, 0), -1) << bad;
        EXPECT_EQ(p->p_filename, gensym("good.kivpat"));
    }
    EXPECT_EQ(posts().texts().back(), "patcher: bad file name ");
    // Odd but legal names are kept as they are.
    for (const char *odd : {"a:b.kivpat", "back\\slash.kivpat", "new\nline.kivpat"}) {
        EXPECT_EQ(jpatcher_filename(p, odd, 0), 0) << odd;
        EXPECT_EQ(p->p_filename, gensym(odd));
    }
}

TEST_F(Document, LoadingFillsInTheVersionAndReadsOlderFiles)
{
    _dictionary *d = parse(R"({"patcher": {"default_fontsize": 9, "gridonopen": 1,
        "gridsnaponopen": 2, "openrect": [0, 50, 400, 300], "rect": [5, 6, 7, 8]}})");
    _jpatcher *p = load(d);
    _dictionary *version = nullptr;
    dictionary_getdictionary(patcher_entry(d), gensym("appversion"),
                             reinterpret_cast<object **>(&version));
    ASSERT_NE(version, nullptr);
    atom_long major = 0;
    symbol *arch = nullptr;
    dictionary_getlong(version, gensym("major"), &major);
    dictionary_getsym(version, gensym("architecture"), &arch);
    EXPECT_EQ(major, 5);
    EXPECT_EQ(arch, gensym("x86"));
    object_free(d);
    // An older size (points, "Arial" by default) becomes a character height
    // of Liberation Sans; grid flags from 2 only; the open rectangle's zero
    // x leaves the position alone.
    EXPECT_NEAR(p->p_fontsize, 9 * 1.333333333333 / 1.1172, 1e-3);
    EXPECT_EQ(p->p_gridonopen, 0);
    EXPECT_EQ(p->p_gridsnaponopen, 1);
    EXPECT_EQ(floats(&p->p_ob, "rect"), (std::vector<double>{5, 6, 400, 300}));
    EXPECT_EQ(p->p_fileversion, 1);

    // Through the real fonts: the ratio is the named face's.
    _jpatcher *v0 = load_json(R"({"patcher": {"default_fontsize": 9}})");
    EXPECT_DOUBLE_EQ(v0->p_fontsize, 9 * 1.333333333333 / jfont_ratio_for_name(gensym("Arial")));
    _jpatcher *lato = load_json(
        R"({"patcher": {"default_fontname": "Lato Regular", "default_fontsize": 9}})");
    EXPECT_NEAR(lato->p_fontsize, 9 * 1.333333333333 / 1.0, 1e-9);
    _jpatcher *v1 = load_json(R"({"patcher": {"fileversion": 1, "default_fontsize": 9}})");
    EXPECT_DOUBLE_EQ(v1->p_fontsize, 9);
}

TEST_F(Document, MissingClassGivesAPlaceholderAtItsPosition)
{
    _jpatcher *p = load_json(R"({"patcher": {"boxes": [
        {"box": {"kivclass": "nosuchclassanywhere", "id": "obj-1",
                 "patching_position": [10, 20]}}]}})");
    ASSERT_EQ(jpatcher_getboxcount(p), 1);
    _jbox *b = jpatcher_getnthobject(p, 0);
    EXPECT_EQ(b->b_bogus, 1);
    EXPECT_EQ(b->b_patching_rect.x, 10);
    EXPECT_EQ(b->b_patching_rect.y, 20);
    EXPECT_EQ(b->b_patching_rect.width, 100);
    EXPECT_EQ(b->b_patching_rect.height, 20);
    auto texts = posts().texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "nosuchclassanywhere: no such object"),
              texts.end());
}

const char *kTwoBoxes = R"({"patcher": {
    "boxes": [ {"box": {"kivclass": "kivtestnewobj", "id": "obj-1", "text": ""}},
               {"box": {"kivclass": "kivtestnewobj", "id": "obj-2", "text": ""}},
               {"box": {"kivclass": "kivtestnewobj", "id": "obj-3", "text": ""}} ],
    "lines": [ {"patchline": {"source": ["obj-2", 0], "destination": ["obj-3", 0]}},
               {"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}} ]}})";

TEST_F(Document, BoxesOldestFirstAndCordsInTheirSavedOrder)
{
    _jpatcher *p = load_json(kTwoBoxes);
    ASSERT_EQ(jpatcher_getboxcount(p), 3);
    EXPECT_EQ(jpatcher_getnthobject(p, 0)->b_id, gensym("obj-3")); // newest first
    ASSERT_EQ(jpatcher_getlinecount(p), 2);
    auto *first = static_cast<_jpatchline *>(linklist_getindex(p->p_lines, 0));
    EXPECT_EQ(first->l_box1->b_id, gensym("obj-2"));

    _dictionary *out = parse(saved_json(p));
    _dictionary *pd = patcher_entry(out);
    atom_long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(pd, gensym("boxes"), &n, &av), 0);
    std::vector<std::string> ids;
    for (atom_long i = 0; i < n; i++) {
        object *box = nullptr;
        dictionary_getdictionary(reinterpret_cast<_dictionary *>(av[i].value.obj),
                                 gensym("box"), &box);
        symbol *id = nullptr;
        dictionary_getsym(reinterpret_cast<_dictionary *>(box), gensym("id"), &id);
        ids.push_back(id->name);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"obj-1", "obj-2", "obj-3"}));
    // A load and a save give the same cords in the same order, every time.
    _jpatcher *again = load(out);
    object_free(out);
    EXPECT_EQ(saved_json(again), saved_json(p));
}

// The dictionary saved for a box or a cord starts with a small table: one
// with many more keys than slots must still find each key and keep their
// order, in the tree made for saving as well as in the file written.
// A cord naming an inlet or outlet past the largest number a file can hold
// is dropped like any other out of range, and the boxes stay.
TEST_F(Document, CordIndexesPastTheLargestNumberMakeNoCord)
{
    for (const char *ends : {R"("source": ["obj-1", 0], "destination": ["obj-2", 1e300])",
                             R"("source": ["obj-1", 0], "destination": ["obj-2", 1e400])",
                             R"("source": ["obj-1", 1e300], "destination": ["obj-2", 0])",
                             R"("source": ["obj-1", -1e300], "destination": ["obj-2", -1e400])"}) {
        SCOPED_TRACE(ends);
        _jpatcher *p = load_json(R"({"patcher": {"boxes": [
            {"box": {"kivclass": "kivtestnewobj", "id": "obj-1", "text": ""}},
            {"box": {"kivclass": "kivtestnewobj", "id": "obj-2", "text": ""}}],
            "lines": [{"patchline": {)" + std::string(ends) + "}}]}}");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(jpatcher_getboxcount(p), 2);
        EXPECT_EQ(jpatcher_getlinecount(p), 0);
    }
}

TEST_F(Document, SavedBoxesAndCordsWithManyKeysKeepEveryKeyInOrder)
{
    constexpr int kKeys = 80; // many times the first slots of a saved box
    std::string json = R"({"patcher": {"boxes": [ {"box": {"kivclass": "kivtestnewobj", )"
                       R"("id": "obj-1", "text": "")";
    for (int i = 0; i < kKeys; i++)
        json += ", \"key_" + std::to_string(i) + "\": " + std::to_string(1000 + i);
    json += R"(}}, {"box": {"kivclass": "kivtestnewobj", "id": "obj-2", "text": ""}} ],
        "lines": [ {"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0],
            "hidden": 1, "color": [0.1, 0.2, 0.3, 1.0], "midpoints": [1.0, 2.0, 3.0, 4.0],
            "watchpoint_id": 7, "watchpoint_flags": 2, "disabled": 1}} ]}})";
    _jpatcher *p = load_unkept(json);
    ASSERT_EQ(jpatcher_getboxcount(p), 2);
    ASSERT_EQ(jpatcher_getlinecount(p), 1);

    _dictionary *top = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(p, top), 0);
    _dictionary *pd = patcher_entry(top);
    ASSERT_NE(pd, nullptr);
    auto inner = [](const atom &element, const char *key) {
        object *o = nullptr;
        dictionary_getdictionary(reinterpret_cast<_dictionary *>(element.value.obj),
                                 gensym(key), &o);
        return reinterpret_cast<_dictionary *>(o);
    };
    atom_long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(pd, gensym("boxes"), &n, &av), 0);
    ASSERT_EQ(n, 2);
    _dictionary *box = inner(av[0], "box");
    ASSERT_NE(box, nullptr);
    std::vector<std::string> order;
    long count = 0;
    symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys_ordered(box, &count, &keys), 0);
    for (long i = 0; i < count; i++)
        if (std::string(keys[i]->name).rfind("key_", 0) == 0)
            order.push_back(keys[i]->name);
    dictionary_freekeys(box, count, keys);
    std::vector<std::string> expected;
    for (int i = 0; i < kKeys; i++) {
        const std::string key = "key_" + std::to_string(i);
        expected.push_back(key);
        atom_long v = 0;
        EXPECT_EQ(dictionary_getlong(box, gensym(key.c_str()), &v), 0) << key;
        EXPECT_EQ(v, 1000 + i) << key;
    }
    EXPECT_EQ(order, expected);

    ASSERT_EQ(dictionary_getatoms(pd, gensym("lines"), &n, &av), 0);
    ASSERT_EQ(n, 1);
    _dictionary *cord = inner(av[0], "patchline");
    ASSERT_NE(cord, nullptr);
    for (const char *key : {"source", "destination", "hidden", "color", "midpoints",
                            "watchpoint_id", "watchpoint_flags", "disabled"})
        EXPECT_TRUE(dictionary_hasentry(cord, gensym(key))) << key;
    atom_long flags = 0;
    EXPECT_EQ(dictionary_getlong(cord, gensym("watchpoint_flags"), &flags), 0);
    EXPECT_EQ(flags, 2);

    // What the file holds loads and saves to the same text (the first
    // patcher gone, so that its watchpoint's id is free again).
    const std::string written = json_of(top);
    object_free(top);
    object_free(&p->p_ob);
    _jpatcher *again = load_json(written);
    EXPECT_EQ(saved_json(again), written);
}

// The tree made for saving takes no locks, as a parsed document's does,
// also where a box cleared the dictionary it was given (the test boxes
// copy their kept one over it), and works as any dictionary: it grows, and
// a dictionary of it switched back with dictionary_readonly(d, 0) is
// shared with other threads.
class SavedTreeThreadTest : public Document {};

TEST_F(SavedTreeThreadTest, TakesNoLocksUntilSwitchedBackForSharing)
{
    _jpatcher *p = load_json(kTwoBoxes);
    _dictionary *top = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(p, top), 0);
    _dictionary *pd = patcher_entry(top);
    ASSERT_NE(pd, nullptr);
    auto first = [&](const char *list, const char *key, _dictionary **holder) {
        atom_long n = 0;
        atom *av = nullptr;
        object *o = nullptr;
        *holder = nullptr;
        if (dictionary_getatoms(pd, gensym(list), &n, &av) == 0 && n > 0) {
            *holder = reinterpret_cast<_dictionary *>(av[0].value.obj);
            dictionary_getdictionary(*holder, gensym(key), &o);
        }
        return reinterpret_cast<_dictionary *>(o);
    };
    _dictionary *box_holder = nullptr, *cord_holder = nullptr;
    _dictionary *box = first("boxes", "box", &box_holder);
    _dictionary *cord = first("lines", "patchline", &cord_holder);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(cord, nullptr);
    int which = 0;
    for (_dictionary *d : {pd, box_holder, box, cord_holder, cord}) {
        SCOPED_TRACE(which++);
        EXPECT_NE(kiv_dict::table_of(d)->readonly, 0);
        EXPECT_NE(kiv_dict::order_of(d)->readonly, 0);
    }
    EXPECT_EQ(kiv_dict::order_of(top)->readonly, 0); // the caller's own keeps its locks

    // Many more keys than the first slots: the table grows without locks.
    for (int i = 0; i < 60; i++)
        dictionary_appendlong(cord, gensym(("more_" + std::to_string(i)).c_str()), i);
    atom_long v = 0;
    EXPECT_EQ(dictionary_getlong(cord, gensym("more_59"), &v), 0);
    EXPECT_EQ(v, 59);

    dictionary_readonly(cord, 0);
    EXPECT_EQ(kiv_dict::table_of(cord)->readonly, 0);
    EXPECT_EQ(kiv_dict::order_of(cord)->readonly, 0);
    constexpr int kThreads = 4;
    constexpr int kKeys = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([cord, t] {
            for (int i = 0; i < kKeys; i++) {
                const std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
                dictionary_appendlong(cord, gensym(key.c_str()), i);
                atom_long n = 0;
                atom *av = nullptr;
                EXPECT_EQ(dictionary_getatoms(cord, gensym("source"), &n, &av), 0);
                EXPECT_EQ(n, 2);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    long count = 0;
    symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys_ordered(cord, &count, &keys), 0);
    dictionary_freekeys(cord, count, keys);
    EXPECT_EQ(count, static_cast<long>(dictionary_getentrycount(cord)));
    EXPECT_EQ(count, 2 + 60 + kThreads * kKeys);
    object_free(top);
}

TEST_F(Document, PastedClashingIdentifiersConnectTheNewBoxes)
{
    _jpatcher *p = load_json(kTwoBoxes);
    _dictionary *d = parse(kTwoBoxes);
    jpatcher_pastefromdictionary(p, d);
    object_free(d);
    ASSERT_EQ(jpatcher_getboxcount(p), 6);
    ASSERT_EQ(jpatcher_getlinecount(p), 4);
    // The new cords join the three new boxes only.
    std::vector<_jbox *> fresh;
    for (atom_long i = 0; i < 3; i++)
        fresh.push_back(jpatcher_getnthobject(p, i));
    for (long i = 0; i < 2; i++) {
        auto *l = static_cast<_jpatchline *>(linklist_getindex(p->p_lines, i));
        EXPECT_NE(std::find(fresh.begin(), fresh.end(), l->l_box1), fresh.end());
        EXPECT_NE(std::find(fresh.begin(), fresh.end(), l->l_box2), fresh.end());
    }
    EXPECT_EQ(p->p_namechanges, nullptr);
}

// A patcher of more boxes and cords than a handful (whose records the load
// carves from shared slabs) saves as it was loaded, takes a paste of itself,
// and loses its boxes one by one, each with its cords, the memory of each
// going while its neighbours' stays in use.
TEST_F(Document, ManyBoxesLoadPasteAndGoOneByOne)
{
    constexpr int kBoxes = 24;
    std::string json = R"({"patcher": {"boxes": [ )";
    for (int i = 1; i <= kBoxes; i++)
        json += std::string(i > 1 ? ", " : "") + R"({"box": {"kivclass": "kivtestnewobj", )" +
                R"("id": "obj-)" + std::to_string(i) + R"(", "text": "", "patching_rect": [ )" +
                std::to_string(i * 10) + R"(.0, 20.0, 50.0, 22.0 ]}})";
    json += R"( ], "lines": [ )";
    for (int i = 1; i < kBoxes; i++)
        json += std::string(i > 1 ? ", " : "") + R"({"patchline": {"source": ["obj-)" +
                std::to_string(i) + R"(", 0], "destination": ["obj-)" + std::to_string(i + 1) +
                R"(", 0]}})";
    json += " ]}}";

    _jpatcher *p = load_json(json);
    ASSERT_EQ(jpatcher_getboxcount(p), kBoxes);
    ASSERT_EQ(jpatcher_getlinecount(p), kBoxes - 1);
    const std::string saved = saved_json(p);
    EXPECT_EQ(saved_json(load_json(saved)), saved);

    _dictionary *d = parse(json);
    ASSERT_NE(d, nullptr);
    jpatcher_pastefromdictionary(p, d);
    object_free(d);
    ASSERT_EQ(jpatcher_getboxcount(p), 2 * kBoxes);
    ASSERT_EQ(jpatcher_getlinecount(p), 2 * (kBoxes - 1));

    // Every other box goes with its cords, as the editor deletes a box: no
    // cord of the chains is left.
    std::vector<_jbox *> boxes;
    for (atom_long i = 0; i < jpatcher_getboxcount(p); i++)
        boxes.push_back(jpatcher_getnthobject(p, i));
    for (size_t i = 0; i < boxes.size(); i += 2) {
        linklist_funall(
            p->p_lines,
            [](void *l, void *b) -> long {
                return jpatcher_freeifconnected_func(static_cast<_jpatchline *>(l),
                                                     static_cast<_jbox *>(b));
            },
            boxes[i]);
        object_free(&boxes[i]->b_ob);
    }
    EXPECT_EQ(jpatcher_getboxcount(p), kBoxes);
    EXPECT_EQ(jpatcher_getlinecount(p), 0);
    _dictionary *out = parse(saved_json(p));
    ASSERT_NE(out, nullptr);
    atom_long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(patcher_entry(out), gensym("boxes"), &n, &av), 0);
    EXPECT_EQ(n, kBoxes);
    object_free(out);
}

TEST_F(Document, OnlyTheStampedDictionaryGivesAFile)
{
    const char *json = R"({"patcher": {"filename": "../x", "vol": -7}})";
    _jpatcher *sub = load_json(json);
    EXPECT_EQ(sub->p_filename, gensym(""));
    EXPECT_EQ(sub->p_path, 0);
    _dictionary *d = parse(R"({"patcher": {"filename": "ok.kivpat", "vol": -7}})");
    jpatcher_loadstamp(patcher_entry(d));
    _jpatcher *top = load(d);
    jpatcher_loadstamp(nullptr);
    object_free(d);
    EXPECT_EQ(top->p_filename, gensym("ok.kivpat"));
    EXPECT_EQ(top->p_path, -7);
}

TEST_F(Document, DependenciesKeepOnlyBareNames)
{
    _jpatcher *p = load_json(R"({"patcher": {"dependencies": [
        {"name": "good.kivpat", "type": "JSON"}, {"name": "../evil.kivpat", "type": "JSON"},
        {"name": "/etc/passwd", "type": "TEXT"}, {"name": "..", "type": "fold"}, 7]}})");
    auto texts = posts().texts();
    for (const char *bad : {"../evil.kivpat", "/etc/passwd", ".."})
        EXPECT_NE(std::find(texts.begin(), texts.end(),
                            std::string("patcher: dependency ") + bad + " ignored"),
                  texts.end())
            << bad;
    _dictionary *out = parse(saved_json(p));
    atom_long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(patcher_entry(out), gensym("dependencies"), &n, &av), 0);
    EXPECT_EQ(n, 1);
    // A top-level patcher records an empty dependency cache.
    EXPECT_TRUE(dictionary_entryisatomarray(patcher_entry(out), gensym("dependency_cache")) ||
                dictionary_hasentry(patcher_entry(out), gensym("dependency_cache")));
    object_free(out);
}

TEST_F(Document, DirtyFollowsTheUndoSerialsOfTheTreeWithoutFiles)
{
    _jpatcher *p = keep(ptest::from_dictionary());
    EXPECT_EQ(object_attr_getlong(&p->p_ob, gensym("dirty")), 0);
    ptest::push_edit(p);
    EXPECT_EQ(object_attr_getlong(&p->p_ob, gensym("dirty")), 1);
    object_method(&p->p_ob, gensym("clean"));
    EXPECT_EQ(object_attr_getlong(&p->p_ob, gensym("dirty")), 0);
    object_method(&p->p_ob, gensym("dirty"));
    EXPECT_EQ(object_attr_getlong(&p->p_ob, gensym("dirty")), 1);
    jpatcher_setdirty(p, 0);
    EXPECT_EQ(jpatcher_getdirty(p), 0);

    // A subpatcher without a file counts; one with its own file does not.
    _jbox *b1 = ptest::make_box(p);
    _jpatcher *sub = ptest::from_dictionary();
    ptest::hold_subpatcher(b1, sub);
    _jbox *b2 = ptest::make_box(p);
    _jpatcher *filed = ptest::from_dictionary();
    filed->p_path = -3;
    ptest::hold_subpatcher(b2, filed);
    ptest::push_edit(filed);
    EXPECT_EQ(jpatcher_getdirty(p), 0);
    ptest::push_edit(sub);
    EXPECT_EQ(jpatcher_getdirty(p), 1);
    jpatcher_setdirty(p, 0);
    EXPECT_EQ(jpatcher_getdirty(p), 0);
    EXPECT_EQ(jpatcher_getdirty(filed), 1);
}

class SaveTest : public Document {
protected:
    void SetUp() override
    {
        Document::SetUp();
        folder_ = kivtest::sandbox() + "/savetest";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
    }
    void TearDown() override
    {
        jpatcher_setwritefault(nullptr);
        std::error_code ec;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
        Document::TearDown();
    }
    std::string at(const std::string &name) { return folder_ + "/" + name; }
    // The loads whose document is their own, the text written to the file
    // first: from the file and from a buffer.
    struct OwnLoad {
        const char *what;
        std::function<object *()> load;
    };
    std::vector<OwnLoad> own_loads(const char *file, const std::string &text)
    {
        std::ofstream(at(file), std::ios::binary) << text;
        return {{"from its file", [this, file] { return jpatcher_load(file, path_, 0, nullptr); }},
                {"from a buffer", [text] {
                     return jpatcher_load_frombuffer("", 0, text.c_str(),
                                                     static_cast<long>(text.size()), 0, nullptr);
                 }}};
    }
    std::string folder_;
    pathid path_ = 0;
};

TEST_F(SaveTest, KivWrittenFileSavesByteIdenticalTwice)
{
    _jpatcher *p = load_json(kTwoBoxes);
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "one.kivpat", path_, 0), 0);
    EXPECT_EQ(p->p_filename, gensym("one.kivpat"));
    EXPECT_EQ(jpatcher_getdirty(p), 0);
    const std::string first = kivtest::read_file(at("one.kivpat"));
    ASSERT_FALSE(first.empty());

    _jpatcher *q = load_json(first);
    ASSERT_EQ(jpatcher_saveto(q, nullptr, "two.kivpat", path_, 0), 0);
    const std::string second = kivtest::read_file(at("two.kivpat"));
    EXPECT_EQ(second, first);
    _jpatcher *r = load_json(second);
    ASSERT_EQ(jpatcher_saveto(r, nullptr, "three.kivpat", path_, 0), 0);
    EXPECT_EQ(kivtest::read_file(at("three.kivpat")), first);
}

struct FailCase {
    const char *what;
    // 0 folder in the way, 1 write fails half-way, 2 the file is read-only,
    // 3 a link to the read-only file, 4 a pipe in the way
    int kind;
};

class FailedSave : public SaveTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailedSave, KeepsTheOldBytesNameAndDirtyState)
{
    std::string big;
    for (int i = 0; i < 3000; i++)
        big += (i ? ", " : "") + kivtest::newobj_box_json("", "obj-" + std::to_string(i + 1));
    _jpatcher *p = load_json("{\"patcher\": {\"boxes\": [" + big + "]}}");
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "keep.kivpat", path_, 0), 0);
    const std::string old = kivtest::read_file(at("keep.kivpat"));
    ptest::push_edit(p);
    ASSERT_EQ(jpatcher_getdirty(p), 1);
    posts().clear();

    std::string target = "keep.kivpat";
    if (GetParam().kind == 0) {
        target = "folder.kivpat";
        std::filesystem::create_directories(at("folder.kivpat/inside"));
    } else if (GetParam().kind == 4) {
        target = "pipe.kivpat";
        ASSERT_EQ(mkfifo(at(target).c_str(), 0600), 0);
    } else if (GetParam().kind >= 2) {
        // No write bit for anyone: locked also for the superuser.
        std::filesystem::permissions(at("keep.kivpat"), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::group_read |
                                                            std::filesystem::perms::others_read);
        if (GetParam().kind == 3) {
            target = "alias.kivpat";
            std::filesystem::create_symlink("keep.kivpat", at(target));
        }
    } else {
        jpatcher_setwritefault([](size_t written) -> long { return written > 0 ? EIO : 0; });
    }
    EXPECT_NE(jpatcher_saveto(p, nullptr, target.c_str(), path_, 0), 0);
    EXPECT_EQ(kivtest::read_file(at("keep.kivpat")), old);
    if (GetParam().kind == 4) {
        EXPECT_TRUE(std::filesystem::is_fifo(at("pipe.kivpat")));
    }
    EXPECT_EQ(p->p_filename, gensym("keep.kivpat"));
    EXPECT_EQ(jpatcher_getdirty(p), 1);
    auto texts = posts().texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("jpatcher_saveto: error ", 0), 0u) << texts[0];
    // Nothing was left beside the file.
    for (const auto &e : std::filesystem::directory_iterator(folder_))
        EXPECT_EQ(e.path().filename().string().rfind(".kiv-", 0), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedSave,
                         ::testing::Values(FailCase{"folder", 0}, FailCase{"halfway", 1},
                                           FailCase{"readonly", 2}, FailCase{"readonly link", 3},
                                           FailCase{"pipe", 4}));

TEST_F(SaveTest, EmbeddedSubpatcherSavesItsEnclosingFileOnly)
{
    _jpatcher *top = load_json(kTwoBoxes);
    ASSERT_EQ(jpatcher_saveto(top, nullptr, "outer.kivpat", path_, 0), 0);
    _jbox *b = ptest::make_box(top);
    // The box owns it from now on.
    _jpatcher *sub = load_unkept(R"({"patcher": {"filename": "../x", "vol": 1}})");
    ptest::hold_subpatcher(b, sub);
    EXPECT_EQ(jpatcher_saveto(sub, nullptr, sub->p_filename->name, static_cast<short>(sub->p_path),
                              1),
              0);
    EXPECT_TRUE(std::filesystem::exists(at("outer.kivpat")));
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/../x"));
    // The nested patcher writes no dependency cache.
    _dictionary *d = parse(kivtest::read_file(at("outer.kivpat")));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(dictionary_hasentry(patcher_entry(d), gensym("dependency_cache")));
    object_free(d);
    _dictionary *sd = dictionary_new();
    jpatcher_appendtodictionary(sub, sd);
    EXPECT_FALSE(dictionary_hasentry(patcher_entry(sd), gensym("dependency_cache")));
    object_free(sd);
}

// A chunk of a device document: tag, little-endian length, data.
std::string device_chunk(const std::string &tag, const std::string &data)
{
    std::string out = tag;
    for (int i = 0; i < 4; i++)
        out += static_cast<char>((data.size() >> (8 * i)) & 0xFF);
    return out + data;
}

// A load that knows no file of its own (a device document, a buffer) must
// not take one from the text: Save would write over whatever file that
// names.
TEST_F(SaveTest, TextWithoutAFileOfItsOwnCannotNameTheFileSavedTo)
{
    std::filesystem::create_directories(at("other"));
    const pathid other = kivtest::register_path(at("other"));
    ASSERT_NE(other, 0);
    const std::string json = R"({"patcher": {"filename": "victim.kivpat", "vol": )" +
                             std::to_string(other) + R"(, "boxes": []}})";
    struct Case {
        const char *what;
        std::function<object *()> load;
    } cases[] = {
        {"device document",
         [&] {
             std::ofstream(at("dev.qkvd"), std::ios::binary)
                 << device_chunk("ampf", "iiii") + device_chunk("ptch", json);
             return fileload("dev.qkvd", path_);
         }},
        {"buffer",
         [&] { return lowload_jpatcher_frombuffer(json.c_str(), static_cast<long>(json.size())); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(at("other/victim.kivpat")) << "precious";
        object *made = c.load();
        ASSERT_NE(made, nullptr);
        auto *p = keep(reinterpret_cast<_jpatcher *>(made));
        EXPECT_EQ(p->p_filename, gensym(""));
        EXPECT_EQ(p->p_path, 0);
        jpatcher_saveto(p, nullptr, p->p_filename->name, static_cast<short>(p->p_path), 0);
        EXPECT_EQ(kivtest::read_file(at("other/victim.kivpat")), "precious");
    }
}

} // namespace

namespace {

// A box class whose constructor substitutes its text, as argument
// substitution does, and records the text from before in "replaced_args".
void *subst_new(symbol *, long argc, atom *argv)
{
    auto *d = reinterpret_cast<_dictionary *>(atom_getobj(argv));
    const char *before = nullptr;
    dictionary_getstring(d, gensym("text"), &before);
    _dictionary *r = dictionary_new();
    dictionary_appendstring(r, gensym("text"), before ? before : "");
    dictionary_appenddictionary(d, gensym("replaced_args"), reinterpret_cast<object *>(r));
    dictionary_appendstring(d, gensym("text"), "substituted");
    return object_new_typed(gensym("box"), gensym("kivtestnewobj"), argc, argv);
}

TEST_F(Document, CachedDictionaryIsLeftAsFoundByEveryInstance)
{
    static kivclass *s_subst;
    if (!s_subst) {
        s_subst = class_new("kivtestsubst", kivtest::M(subst_new), nullptr, sizeof(object),
                            nullptr, A_GIMME, 0);
        s_subst->flags |= CLASS_FLAG_NEWDICTIONARY;
        class_register(gensym("box"), s_subst);
    }
    _dictionary *d = parse(R"({"patcher": {"appversion": {"major": 1},
        "boxes": [ {"box": {"kivclass": "kivtestsubst", "id": "obj-1", "text": "#1 x",
                            "z": 3}} ]}})");
    const std::string before = json_of(d);
    _jpatcher *a = load(d);
    _jpatcher *b = load(d);
    EXPECT_EQ(json_of(d), before);
    object_free(d);
    ASSERT_EQ(jpatcher_getboxcount(a), 1);
    ASSERT_EQ(jpatcher_getboxcount(b), 1);
}

} // namespace

namespace {

// A file's own document is used up while its patcher is made (each box's
// and cord's dictionary freed once made): loaded from the file, from a
// buffer and from a dictionary the caller keeps, the same boxes and cords
// come, with each element array alone or among other atoms.
TEST_F(SaveTest, OwnDocumentUsedUpMakesWhatAKeptOneMakes)
{
    const struct {
        const char *name;
        const char *json;
        long boxes;
    } cases[] = {
        {"arrays", kTwoBoxes, 3},
        {"one element each", R"({"patcher": {
            "boxes": {"box": {"kivclass": "kivtestnewobj", "id": "obj-1", "text": ""}},
            "lines": {"patchline": {"source": ["obj-1", 0], "destination": ["obj-1", 0]}}}})",
         1},
        {"strays and a pending cord", R"({"patcher": {
            "boxes": [ 7, {"box": {"kivclass": "kivtestnewobj", "id": "obj-1", "text": ""}},
                       "stray", {"box": {"kivclass": "kivtestnewobj", "id": "obj-2"}} ],
            "lines": [ {"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}},
                       {"patchline": {"source": ["obj-2", 0]}}, 3.5 ]}})",
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(at("usedup.kivpat"), std::ios::binary) << c.json;
        auto *filed =
            reinterpret_cast<_jpatcher *>(jpatcher_load("usedup.kivpat", path_, 0, nullptr));
        ASSERT_NE(filed, nullptr);
        keep(filed);
        const std::string text = c.json;
        auto *buffered = reinterpret_cast<_jpatcher *>(jpatcher_load_frombuffer(
            "", 0, text.c_str(), static_cast<long>(text.size()), 0, nullptr));
        ASSERT_NE(buffered, nullptr);
        keep(buffered);
        _jpatcher *kept = load_json(c.json);
        ASSERT_EQ(jpatcher_getboxcount(kept), c.boxes);
        ASSERT_GT(jpatcher_getlinecount(kept), 0);
        const std::string expected = saved_json(kept);
        for (_jpatcher *p : {filed, buffered}) {
            EXPECT_EQ(jpatcher_getboxcount(p), c.boxes);
            EXPECT_EQ(jpatcher_getlinecount(p), jpatcher_getlinecount(kept));
            EXPECT_EQ(saved_json(p), expected);
        }
    }
}

} // namespace

namespace {

// What the patcher's "lines" held while its first box was made: how many
// places were empty (cords set aside) and how many held a dictionary; the
// same of its "boxes".
long s_empty_places = -1;
long s_dictionaries = -1;
long s_empty_boxes = -1;
long s_box_dictionaries = -1;

// Counts the empty places and the dictionaries of the array under key.
void count_places(_dictionary *pd, const char *key, long *empty, long *dictionaries)
{
    *empty = *dictionaries = 0;
    object *array = nullptr;
    if (pd && dictionary_getatomarray(pd, gensym(key), &array) == 0 && array) {
        auto *a = reinterpret_cast<_atomarray *>(array);
        for (atom_long i = 0; i < a->count; i++) {
            *empty += a->atoms[i].type == A_NOTHING;
            *dictionaries += atomisdictionary(a->atoms + i);
        }
    }
}

// A box class that looks at the document of the patcher being made ("#PD")
// before it makes a test box.
void *peek_new(symbol *, long argc, atom *argv)
{
    auto *pd = static_cast<_dictionary *>(gensym("#PD")->thing);
    count_places(pd, "lines", &s_empty_places, &s_dictionaries);
    count_places(pd, "boxes", &s_empty_boxes, &s_box_dictionaries);
    return object_new_typed(gensym("box"), gensym("kivtestnewobj"), argc, argv);
}

void register_peek()
{
    static kivclass *s_peek;
    if (!s_peek) {
        s_peek = class_new("kivtestpeek", kivtest::M(peek_new), nullptr, sizeof(object),
                           nullptr, A_GIMME, 0);
        s_peek->flags |= CLASS_FLAG_NEWDICTIONARY;
        class_register(gensym("box"), s_peek);
    }
}

// Cords of every kind a file may hold, and entries that make none: the
// same cords come whether the file's own document is read with its cords
// set aside (a file, a buffer) or the caller keeps the whole document.
const char *kEveryCord = R"({"patcher": {
    "boxes": [ {"box": {"kivclass": "kivtestpeek", "id": "obj-1", "text": ""}},
               {"box": {"kivclass": "kivtestnewobj", "id": "obj-2", "text": ""}},
               {"box": {"kivclass": "kivtestnewobj", "id": "obj-3", "text": ""}},
               {"box": {"kivclass": "kivtestnewobj", "id": "obj-4", "text": ""}} ],
    "lines": [ {"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}},
               {"patchline": {"source": ["obj-1", 0], "destination": ["obj-3", 1],
                              "hidden": 1, "order": 1}},
               {"patchline": {"source": ["obj-2", 0], "destination": ["obj-3", 0],
                              "disabled": 1, "midpoints": [ 12.5, 30.0, 12.5, 60.0 ]}},
               {"patchline": {"source": ["obj-3", 0], "destination": ["obj-4", 0],
                              "color": [ 0.25, 0.5, 0.75, 1.0 ], "order": 0}},
               {"patchline": {"source": ["obj-3", 1], "destination": ["obj-99", 0]}},
               {"patchline": {"source": ["obj-98", 0], "destination": ["obj-4", 1]}},
               {"patchline": {"source": ["obj-4", 0], "destination": ["obj-1", 0],
                              "---note": "a name read in the message context"}},
               {"patchline": 3}, {"patchline": {"source": "obj-1"}},
               {"patchline": {"source": ["obj-1"], "destination": ["obj-2", "x"]}},
               {"patchline": {}}, {}, {"other": {"source": ["obj-1", 0]}}, 7, "stray",
               null, [ {"patchline": {"source": ["obj-1", 0], "destination": ["obj-4", 0]}} ],
               {"patchline": {"source": ["obj-2", 0], "destination": ["obj-4", 0]}} ]}})";

TEST_F(SaveTest, CordsSetAsideMakeTheCordsOfAKeptDocument)
{
    register_peek();
    const std::string text = kEveryCord;
    // Every object element but the one with a "---" name.
    constexpr long kSetAside = 13;
    s_empty_places = s_dictionaries = -1;
    _jpatcher *kept = load_json(text);
    EXPECT_EQ(s_empty_places, 1) << "the file's own null";
    EXPECT_EQ(s_dictionaries, 14);
    ASSERT_EQ(jpatcher_getboxcount(kept), 4);
    ASSERT_GE(jpatcher_getlinecount(kept), 6);
    const std::string expected = saved_json(kept);
    for (const auto &c : own_loads("cords.kivpat", text)) {
        SCOPED_TRACE(c.what);
        s_empty_places = s_dictionaries = -1;
        auto *p = reinterpret_cast<_jpatcher *>(c.load());
        ASSERT_NE(p, nullptr);
        keep(p);
        EXPECT_EQ(s_empty_places, kSetAside + 1);
        EXPECT_EQ(s_dictionaries, 14 - kSetAside);
        EXPECT_EQ(jpatcher_getboxcount(p), 4);
        EXPECT_EQ(jpatcher_getlinecount(p), jpatcher_getlinecount(kept));
        EXPECT_EQ(saved_json(p), expected);
    }
}

// Boxes of every kind a file may hold, and entries that make none: the same
// boxes come, in the same order, whether the file's own document is read
// with its boxes set aside (a file, a buffer) or the caller keeps the whole
// document; a subpatcher inside a box keeps its own boxes and cords.
std::string every_box()
{
    const auto box = [](const char *id, const char *text, const std::string &extra = "") {
        return std::string(R"({"box": {"kivclass": "newobj", "id": ")") + id +
               R"(", "patching_rect": [10.0, 30.0, 60.0, 22.0], "text": ")" + text + "\"" +
               extra + "}}";
    };
    const std::string inner =
        R"(, "patcher": {"boxes": [ )" + box("obj-1", "+ 2") + ", " + box("obj-2", "+ 3") +
        R"( ], "lines": [ {"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}} ]})";
    return R"({"patcher": {"boxes": [ {"box": {"kivclass": "kivtestpeek", "id": "obj-1"}}, )" +
           box("obj-2", "+ 1") + ", " + box("obj-3", "p inner", inner) +
           R"(, 7, "stray", null, [ )" + box("obj-8", "+ 8") + R"( ], {}, {"box": 3}, )" +
           box("obj-4", "+ 4", R"(, "---note": "read in the message context")") +
           R"(, {"box": {"kivclass": "kivtestnosuchclass", "id": "obj-5",
                        "patching_position": [5.0, 6.0]}}, )" +
           box("obj-6", "+ 6") +
           R"( ], "lines": [ {"patchline": {"source": ["obj-2", 0], "destination": ["obj-6", 0]}},
               {"patchline": {"source": ["obj-4", 0], "destination": ["obj-6", 1]}} ]}})";
}

TEST_F(SaveTest, BoxesSetAsideMakeTheBoxesOfAKeptDocument)
{
    register_peek();
    const std::string text = every_box();
    s_empty_boxes = s_box_dictionaries = -1;
    _jpatcher *kept = load_json(text);
    EXPECT_EQ(s_empty_boxes, 1) << "the file's own null";
    EXPECT_EQ(s_box_dictionaries, 8);
    const long boxes = jpatcher_getboxcount(kept);
    ASSERT_GE(boxes, 6);
    const std::string expected = saved_json(kept);
    for (const auto &c : own_loads("boxes.kivpat", text)) {
        SCOPED_TRACE(c.what);
        s_empty_boxes = s_box_dictionaries = -1;
        auto *p = reinterpret_cast<_jpatcher *>(c.load());
        ASSERT_NE(p, nullptr);
        keep(p);
        // Every object element but the one with a "---" name was set aside.
        EXPECT_EQ(s_empty_boxes, 8);
        EXPECT_EQ(s_box_dictionaries, 1);
        EXPECT_EQ(jpatcher_getboxcount(p), boxes);
        EXPECT_EQ(jpatcher_getlinecount(p), 2);
        EXPECT_EQ(saved_json(p), expected);
        _jbox *b = jpatcher_getboxfromid(p, gensym("obj-3"));
        object *o = b ? jbox_get_object(&b->b_ob) : nullptr;
        ASSERT_TRUE(jpatcher_is(o));
        EXPECT_EQ(jpatcher_getboxcount(reinterpret_cast<_jpatcher *>(o)), 2);
        EXPECT_EQ(jpatcher_getlinecount(reinterpret_cast<_jpatcher *>(o)), 1);
    }
}

// An abstraction used twice in a file is read once and its document kept
// for the second use: neither the cache's document nor its cords may be
// used up by the first, and the file still gets its own cords.
TEST_F(SaveTest, AnAbstractionUsedTwiceGetsItsCordsBothTimes)
{
    const auto box = [](const char *id, const char *text) {
        return std::string(R"({"box": {"kivclass": "newobj", "id": ")") + id +
               R"(", "patching_rect": [10.0, 30.0, 60.0, 22.0], "text": ")" + text + "\"}}";
    };
    const std::string cord =
        R"({"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}})";
    std::ofstream(at("cordabs.kivpat"), std::ios::binary)
        << R"({"patcher": {"boxes": [ )" + box("obj-1", "+ 1") + ", " + box("obj-2", "+ 2") +
               R"( ], "lines": [ )" + cord + " ]}}";
    std::ofstream(at("cordtop.kivpat"), std::ios::binary)
        << R"({"patcher": {"boxes": [ )" + box("obj-1", "+ 1") + ", " + box("obj-2", "+ 2") +
               ", " + box("obj-3", "cordabs") + ", " + box("obj-4", "cordabs") +
               R"( ], "lines": [ )" + cord + " ]}}";
    auto *top = reinterpret_cast<_jpatcher *>(jpatcher_load("cordtop.kivpat", path_, 0, nullptr));
    ASSERT_NE(top, nullptr);
    keep(top);
    EXPECT_EQ(jpatcher_getlinecount(top), 1);
    for (const char *id : {"obj-3", "obj-4"}) {
        _jbox *b = jpatcher_getboxfromid(top, gensym(id));
        object *o = b ? jbox_get_object(&b->b_ob) : nullptr;
        ASSERT_TRUE(jpatcher_is(o)) << id;
        EXPECT_EQ(jpatcher_getlinecount(reinterpret_cast<_jpatcher *>(o)), 1) << id;
    }
}

// A file Kiv wrote, with cords of every kind, opened from the file (its
// cords set aside) saves the same bytes.
TEST_F(SaveTest, FileWithEveryKindOfCordOpensAndSavesByteIdentical)
{
    _jpatcher *p = load_json(kEveryCord);
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "first.kivpat", path_, 0), 0);
    const std::string first = kivtest::read_file(at("first.kivpat"));
    ASSERT_NE(first.find("midpoints"), std::string::npos);
    auto *opened =
        reinterpret_cast<_jpatcher *>(jpatcher_load("first.kivpat", path_, 0, nullptr));
    ASSERT_NE(opened, nullptr);
    keep(opened);
    EXPECT_EQ(jpatcher_getlinecount(opened), jpatcher_getlinecount(p));
    ASSERT_EQ(jpatcher_saveto(opened, nullptr, "second.kivpat", path_, 0), 0);
    EXPECT_EQ(kivtest::read_file(at("second.kivpat")), first);
}

} // namespace
