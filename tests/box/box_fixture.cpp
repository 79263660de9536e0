/*
 * Builds what box tests run on: registered box classes, a view that records its notifications,
 * text metrics that need no fonts, and helpers that turn patchers and dictionaries into comparable
 * strings. A test goes through SetUp, which starts the patcher and box layers, registers the
 * classes and installs the metrics before it makes a patcher. Boxes then come from JSON through
 * make, whose dictionary carries the patcher under "#P" to the class constructor. The static class
 * pointers outlive a single test, while patchers, views and dictionaries are listed in the fixture
 * and freed by TearDown. g_next_flags is shared by the constructors and holds its value until
 * somebody resets it.
 */
#include "box/box_fixture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "box/jpatchline.h"
#include "data/jsonreader.h"
#include "data/jsonwriter.h"
#include "patcher/jpatcher_document.h"

namespace btest {

// Read at each construction and not cleared by it: a test that sets it must put it back to 0
// before making an ordinary box. SetUp also clears it.
long g_next_flags = 0;

namespace {

// Filled by register_classes. s_box doubles as the mark that registration has run; s_bpatcher
// stays null when another class already has that name.
kivclass *s_box = nullptr;
kivclass *s_ignore = nullptr;
kivclass *s_view = nullptr;
kivclass *s_bpatcher = nullptr;

// The constructors below differ only in the class they pass here. jbox_new reads the box
// dictionary out of the atoms, and jbox_ready comes last, once the box is set up.
void *box_new_in(kivclass *c, long argc, atom *argv)
{
    auto *x = reinterpret_cast<TestBox *>(object_alloc(c));
    if (!x)
        return nullptr;
    jbox_new(&x->box, g_next_flags, argc, argv);
    jbox_ready(&x->box);
    return x;
}

void *box_new(symbol *, long argc, atom *argv)
{
    return box_new_in(s_box, argc, argv);
}
void *ignore_new(symbol *, long argc, atom *argv)
{
    return box_new_in(s_ignore, argc, argv);
}
void *bpatcher_new(symbol *, long argc, atom *argv)
{
    return box_new_in(s_bpatcher, argc, argv);
}

void box_free(TestBox *x)
{
    jbox_free(&x->box);
}

void *view_new(symbol *, long, atom *)
{
    auto *v = reinterpret_cast<FakeView *>(object_alloc(s_view));
    // Held by pointer because object_alloc hands out plain memory and runs no C++ constructor;
    // view_free deletes it.
    v->rows = new std::vector<std::string>;
    return v;
}

void view_free(FakeView *v)
{
    delete v->rows;
}

// Takes the message name from the first atom and the box from the second, giving rows such as
// "patching_rect A". Shorter messages leave no row, and a null box is written as "?".
void view_boxnotify(FakeView *v, symbol *, long argc, atom *argv)
{
    if (argc < 2)
        return;
    auto *b = static_cast<_jbox *>(atom_getobj(argv + 1));
    v->rows->push_back(std::string(atom_getsym(argv)->name) + " " + (b ? b->b_id->name : "?"));
}

// The flag and the box set-up go onto the class before it is registered, so a class found by name
// is already complete.
kivclass *box_class(const char *name, method mnew, long flags)
{
    kivclass *c = class_new(name, mnew, kivtest::M(box_free), sizeof(TestBox), nullptr, A_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, flags);
    class_register(gensym("box"), c);
    return c;
}

} // namespace

void register_classes()
{
    // Classes stay registered for the whole process, while SetUp calls this for each test.
    if (s_box)
        return;
    s_box = box_class("kivtestbox", kivtest::M(box_new), kTestClassFlags);
    s_ignore = box_class("kivtestbox_ignore", kivtest::M(ignore_new), 0x80);
    // Older-interface defaults of two attributes.
    class_attr_addattr_parse(s_ignore, "hidden", "legacydefault", gensym("char"), 0, "1");
    class_attr_addattr_parse(s_ignore, "background", "legacydefault", gensym("char"), 0, "1");
    _hashtab *legacy = hashtab_new(0);
    hashtab_storesym(legacy, gensym("hidden"), gensym("hidden"));
    hashtab_storesym(legacy, gensym("background"), gensym("background"));
    class_extra_store(s_ignore, gensym("legacydefaults"), legacy);
    if (!class_findbyname(gensym("box"), gensym("bpatcher")))
        s_bpatcher = box_class("bpatcher", kivtest::M(bpatcher_new), 0x800000);
    s_view = class_new("kivtestview", kivtest::M(view_new), kivtest::M(view_free), sizeof(FakeView),
                       nullptr, A_GIMME, 0);
    class_obexoffset_set(s_view, offsetof(FakeView, obex));
    class_addmethod(s_view, kivtest::M(view_boxnotify), "boxnotify", A_GIMME, 0);
    class_addattr(s_view, attr_offset_new("visible", gensym("char"), 0, nullptr, nullptr,
                                          offsetof(FakeView, visible)));
    class_register(gensym("nobox"), s_view);
}

namespace {

// Lines of a paragraph wrapped at blanks to at most max characters.
void wrap_paragraph(const std::string &para, long max, std::vector<long> &lines)
{
    long cur = -1; // -1: the line is empty
    size_t i = 0;
    // Lets the first word count even when it is empty, so an empty paragraph still yields one line
    // of length 0. Later empty words, from doubled or trailing blanks, are dropped.
    bool any = false;
    while (i <= para.size()) {
        size_t j = para.find(' ', i);
        if (j == std::string::npos)
            j = para.size();
        const long word = static_cast<long>(j - i);
        if (word > 0 || !any) {
            // With max 6, "aaa bbb ccc" gives 3, 3, 3, since 3 + 1 + 3 is 7. With max 7 it gives 7
            // and 3.
            if (cur < 0)
                cur = word;
            else if (cur + 1 + word <= max)
                cur += 1 + word;
            else {
                lines.push_back(cur);
                cur = word;
            }
            any = true;
        }
        // Steps over the blank. After the last word this is size + 1, which ends the loop.
        i = j + 1;
    }
    lines.push_back(std::max(cur, 0L));
}

void fixed_measure(t_jfont *font, const char *utf8, double wrapwidth, long, double *width,
                   double *height, long *numlines)
{
    const double fs = jfont_get_font_size(font);
    const double cw = kCharWidth * fs;
    // A huge width means no wrapping; half of LONG_MAX leaves room for the additions in
    // wrap_paragraph. Otherwise at least one character fits: 50 px at size 12 is 50 / 7.2, so 6
    // characters.
    const long max = wrapwidth >= 1e8 ? LONG_MAX / 2
                                      : std::max(1L, static_cast<long>(std::floor(wrapwidth / cw)));
    const std::string text = utf8 ? utf8 : "";
    std::vector<long> lines;
    // Each newline ends a paragraph, so a text ending in one gets an empty last line.
    for (size_t start = 0;;) {
        const size_t nl = text.find('\n', start);
        wrap_paragraph(text.substr(start, nl == std::string::npos ? nl : nl - start), max, lines);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    // Each paragraph adds at least one line, so the list is not empty here. The width reported is
    // that of the widest line and can exceed wrapwidth when a single word does.
    const long widest = *std::max_element(lines.begin(), lines.end());
    *width = widest * cw;
    *height = static_cast<double>(lines.size()) * kLineHeight * fs;
    *numlines = static_cast<long>(lines.size());
}

void fixed_em(t_jfont *font, double *width, double *height)
{
    *width = *height = jfont_get_font_size(font);
}

} // namespace

t_textfield_metrics fixed_metrics()
{
    return t_textfield_metrics{fixed_measure, fixed_em};
}

_jpatcher *new_patcher()
{
    return static_cast<_jpatcher *>(
        object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
}

_dictionary *parse(const char *json)
{
    _jsonreader *r = jsonreader_new();
    atom result;
    // A defined non-object value, so that the type check below holds even if the reader stores
    // nothing.
    atom_setlong(&result, 0);
    kiv_err err = jsonreader_parse(r, json, &result);
    object_free(r);
    if (err || atom_gettype(&result) != A_OBJ)
        return nullptr;
    return static_cast<_dictionary *>(atom_getobj(&result));
}

std::string to_json(_dictionary *d)
{
    _jsonwriter *w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    kiv_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    // The handle stays the writer's.
    std::string out = h && *h ? std::string(*h, std::strlen(*h)) : std::string();
    // Only after the text has been copied out.
    object_free(w);
    return out;
}

std::string saved_boxes(_jpatcher *p)
{
    _dictionary *d = dictionary_new();
    jpatcher_doappendboxestodictionary(p, d, 0);
    std::string out = to_json(d);
    object_free(d);
    return out;
}

// Walks the list's links directly. A cord from outlet 0 of A to inlet 1 of B reads "A:0>B:1".
std::vector<std::string> cord_list(_jpatcher *p)
{
    std::vector<std::string> out;
    for (linklistelem *e = p->p_lines->head; e; e = e->next) {
        auto *l = static_cast<_jpatchline *>(e->thing);
        out.push_back(std::string(l->l_box1->b_id->name) + ":" + std::to_string(l->l_outletnum) +
                      ">" + l->l_box2->b_id->name + ":" + std::to_string(l->l_inletnum));
    }
    return out;
}

void BoxTest::SetUp()
{
    // Both layers must be up before the classes are registered and the patcher is made.
    ASSERT_EQ(jpatcher_init(), 0);
    ASSERT_EQ(jbox_init(), 0);
    register_classes();
    const t_textfield_metrics fixed = fixed_metrics();
    textfield_set_metrics(&fixed);
    g_next_flags = 0;
    posts_ = std::make_unique<kivtest::PostRecorder>();
    patcher_ = keep(new_patcher());
    ASSERT_NE(patcher_, nullptr);
}

void BoxTest::TearDown()
{
    textfield_set_metrics(nullptr);
    for (_jpatcher *p : patchers_) {
        // Cleared as well as freed, so that freeing the patcher does not meet the old pointer.
        if (p->p_namechanges) {
            object_free(p->p_namechanges);
            p->p_namechanges = nullptr;
        }
        object_free(p);
    }
    patchers_.clear();
    for (FakeView *v : views_)
        object_free(v);
    views_.clear();
    for (_dictionary *d : dicts_)
        object_free(d);
    dicts_.clear();
    // These two symbols could still point at a patcher or box freed above, and the next test would
    // find it.
    gensym("#P")->thing = nullptr;
    gensym("g_kiv_newest_box")->thing = nullptr;
    // Work still queued runs here, while the recorder can catch what it posts.
    pump();
    posts_.reset();
}

_jbox *BoxTest::make(const char *json, _jpatcher *p, const char *cls)
{
    _dictionary *d = parse(json);
    if (!d)
        return nullptr;
    // NOFREE keeps the patcher alive when the dictionary is freed below.
    dictionary_appendobject_flags(d, gensym("#P"), &(p ? p : patcher_)->p_ob,
                                  DICTIONARY_ENTRY_NOFREE);
    atom a;
    atom_setobj(&a, d);
    auto *b = static_cast<_jbox *>(object_new_typed(gensym("box"), gensym(cls), 1, &a));
    object_free(d);
    return b;
}

_dictionary *BoxTest::save(_jbox *b)
{
    _dictionary *d = dictionary_new();
    // Listed before it is filled, so TearDown frees it whatever the test does next.
    dicts_.push_back(d);
    jbox_appendtodictionary(b, reinterpret_cast<object *>(d));
    return d;
}

FakeView *BoxTest::view(_jpatcher *p, bool visible)
{
    auto *v = static_cast<FakeView *>(
        object_new_typed(gensym("nobox"), gensym("kivtestview"), 0, nullptr));
    v->visible = visible;
    // Counted among the patcher's shown views as a real view counts itself
    // when shown: the count is what other threads read.
    if (visible)
        __atomic_add_fetch(&p->p_visibleviews, 1, __ATOMIC_SEQ_CST);
    jpatcher_linkview(p, &v->ob);
    views_.push_back(v);
    return v;
}

std::vector<std::string> BoxTest::order(_jpatcher *p)
{
    p = p ? p : patcher_;
    std::vector<std::string> out;
    for (atom_long i = 0; i < jpatcher_getboxcount(p); i++)
        out.push_back(jpatcher_getnthobject(p, i)->b_id->name);
    return out;
}

void BoxTest::pump()
{
    // A fixed number of rounds, since one queued task may queue another on either queue.
    for (int i = 0; i < 20; i++) {
        sched_dequeue();
        sysqelem_dequeue();
    }
}

} // namespace btest
