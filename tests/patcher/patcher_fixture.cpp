/*
 * Builds patchers, boxes and cords for tests, and logs the order in which boxes and cords are
 * freed. SetUp starts the patcher class, registers the box and cord classes and empties the log;
 * the makers then allocate objects and link them, while the free methods append to the one record
 * that freed() returns. A patcher made inside another is created while the thing of "#P" points at
 * the parent, and that binding is cleared straight after. A patcher passed to keep() is freed by
 * TearDown unless release() has freed it first.
 */
#include "patcher/patcher_fixture.h"

#include <cstddef>

#include "box/jpatchline.h"
#include "data/jsonreader.h"
#include "kernel/method_cast.h"
#include "support/patcher_boxes.h"

namespace ptest {

namespace {

kivclass *s_box = nullptr;
kivclass *s_line = nullptr;

void box_free(TestBox *x)
{
    auto *p = reinterpret_cast<_jpatcher *>(x->box.b_patcher);
    // Logged before the subpatchers are freed, so an outer box comes ahead of the boxes inside it.
    // The identifier is read here, so a box must have been through link_box before it is freed.
    freed().order.push_back(std::string("box ") + x->box.b_id->name);
    freed().during_teardown.push_back(p && p->p_freeinglists);
    for (object *sub : *x->subs)
        object_free(sub);
    delete x->subs;
    if (p)
        jpatcher_unlinkbox(p, &x->box);
}

void *box_subpatcher(TestBox *x, long index, void *)
{
    // With two subpatchers held, 0 and 1 answer and 2 gives null.
    if (index < 0 || index >= static_cast<long>(x->subs->size()))
        return nullptr;
    return (*x->subs)[static_cast<size_t>(index)];
}

void box_loadbang(TestBox *x)
{
    x->loadbangs++;
}

// The real cord class's free method, wrapped to record the order in which
// the patcher frees its cords.
method s_line_free = nullptr;

void line_free(_jpatchline *l)
{
    // A cord without a patcher goes on to the real free method unlogged.
    if (auto *p = reinterpret_cast<_jpatcher *>(l->l_patcher)) {
        freed().order.push_back("line");
        freed().during_teardown.push_back(p->p_freeinglists);
    }
    kiv::fn_cast<void (*)(_jpatchline *)>(s_line_free)(l);
}

void freeing_client_notify(FreeingClient *c, symbol *, symbol *msg, void *, void *)
{
    if (msg == c->on && c->doomed) {
        _jpatcher *p = c->doomed;
        // Cleared before the free, so that a notification sent while the patcher is going finds
        // null and cannot free it a second time.
        c->doomed = nullptr;
        object_free(p);
    }
}

} // namespace

// The class is made on the first call and reused. The patcher must not still sit in owned_ when
// the client frees it, since only release() clears its slot there and TearDown would free it
// again.
FreeingClient *freeing_client(_jpatcher *p, const char *on)
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestfreeingclient", nullptr, nullptr, sizeof(FreeingClient),
                                nullptr, 0);
        class_obexoffset_set(k, offsetof(FreeingClient, obex));
        class_addmethod(k, kivtest::M(freeing_client_notify), "notify", A_CANT, 0);
        return k;
    }();
    auto *client = reinterpret_cast<FreeingClient *>(object_alloc(c));
    client->doomed = p;
    client->on = gensym(on);
    object_attach_byptr(&client->ob, &p->p_ob);
    return client;
}

FreeRecord &freed()
{
    static FreeRecord r;
    return r;
}

void register_classes()
{
    if (!s_box) {
        s_box = class_new("testbox", nullptr, kivtest::M(box_free), sizeof(TestBox), nullptr, 0);
        class_obexoffset_set(s_box, offsetof(_jbox, b_obex));
        class_addmethod(s_box, kivtest::M(box_subpatcher), "subpatcher", A_CANT, 0);
        class_addmethod(s_box, kivtest::M(box_loadbang), "loadbang", 0);
        class_register(gensym("box"), s_box);
    }
    kivtest::register_patcher_test_classes();
    // Wrapped once only: a second pass would save line_free as the method to call on, and it would
    // then call itself without end.
    if (!s_line) {
        s_line = class_findbyname(gensym("nobox"), gensym("jpatchline"));
        s_line_free = s_line->free_method;
        s_line->free_method = kivtest::M(line_free);
    }
}

_jbox *make_box(_jpatcher *p, const char *id)
{
    auto *x = reinterpret_cast<TestBox *>(object_alloc(s_box));
    // object_alloc runs no C++ constructor, so the vector is held by pointer and made here;
    // box_free deletes it.
    x->subs = new std::vector<object *>;
    x->loadbangs = 0;
    _jbox *b = &x->box;
    // Inlets and outlets grow as cords name them, as a placeholder's do.
    b->b_bogus = 1;
    link_box(p, b, id);
    return b;
}

void link_box(_jpatcher *p, _jbox *b, const char *id)
{
    b->b_patcher = &p->p_ob;
    b->b_varname = gensym("");
    b->b_prototypename = gensym("");
    b->b_fontname = p->p_fontname;
    b->b_fontsize = p->p_fontsize;
    b->b_id = id ? gensym(id) : jpatcher_newobjid(p);
    // Stored with the no-free flag because the box only refers to its patcher: freeing the box
    // must not free the patcher.
    object_obex_storeflags(b, gensym("#P"), &p->p_ob, HASHTAB_FLAG_NOFREE);
    jpatcher_linkbox(p, b);
}

void set_id(_jbox *b, const char *id)
{
    symbol *old = b->b_id;
    b->b_id = gensym(id);
    jpatcher_boxidchanged(reinterpret_cast<_jpatcher *>(b->b_patcher), b, old);
}

void set_varname(_jbox *b, const char *name)
{
    symbol *old = b->b_varname;
    b->b_varname = gensym(name);
    jpatcher_boxvarnamechanged(reinterpret_cast<_jpatcher *>(b->b_patcher), b, old);
}

void hold_subpatcher(_jbox *b, _jpatcher *sub)
{
    // The cast holds only for boxes from make_box, whose record is a TestBox.
    reinterpret_cast<TestBox *>(b)->subs->push_back(&sub->p_ob);
    jpatcher_set_box(sub, b);
}

_jpatchline *make_line(_jpatcher *p, _jbox *src, long outlet, _jbox *dst, long inlet)
{
    atom av[5];
    atom_setobj(av, p);
    atom_setobj(av + 1, src);
    atom_setlong(av + 2, outlet);
    atom_setobj(av + 3, dst);
    atom_setlong(av + 4, inlet);
    return static_cast<_jpatchline *>(
        object_new_typed(gensym("nobox"), gensym("jpatchline"), 5, av));
}

_dictionary *parse(const std::string &text)
{
    _jsonreader *reader = jsonreader_new();
    atom parsed{};
    _dictionary *d = nullptr;
    if (jsonreader_parse_len(reader, text.c_str(), static_cast<long>(text.size()), &parsed) == 0 &&
        parsed.type == A_OBJ)
        d = reinterpret_cast<_dictionary *>(parsed.value.obj);
    object_free(reinterpret_cast<object *>(reader));
    return d;
}

void push_edit(_jpatcher *p, const char *name)
{
    _jpatchercontroller *c = jpatcher_getcontroller(p);
    ASSERT_NE(c, nullptr);
    jpatchercontroller_begintransaction(c, name);
    for (long do_list : {0L, 1L})
        jpatchercontroller_record(c, do_list, gensym("setattr"), 0, nullptr, nullptr, nullptr);
    jpatchercontroller_endtransaction(c);
}

_jpatcher *new_patcher(std::vector<atom> args)
{
    return static_cast<_jpatcher *>(object_new_typed(
        gensym("nobox"), gensym("jpatcher"), static_cast<long>(args.size()), args.data()));
}

_jpatcher *from_dictionary()
{
    _dictionary *d = dictionary_new();
    atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<_jpatcher *>(
        object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    object_free(d);
    return p;
}

_jpatcher *loaded_subpatcher(_jpatcher *top)
{
    _jbox *holder = make_box(top);
    gensym("#P")->thing = top;
    _jpatcher *sub = from_dictionary();
    gensym("#P")->thing = nullptr;
    // On failure the holder box stays in top, empty.
    if (sub)
        hold_subpatcher(holder, sub);
    return sub;
}

_jpatcher *child_from_dictionary(_jpatcher *parent, _dictionary *d)
{
    atom a;
    atom_setobj(&a, d);
    gensym("#P")->thing = parent;
    auto *made = static_cast<_jpatcher *>(
        object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    gensym("#P")->thing = nullptr;
    return made;
}

void PatcherTest::SetUp()
{
    ASSERT_EQ(jpatcher_init(), 0);
    register_classes();
    freed() = FreeRecord{};
    // Started last, so posts made by the set-up above are not counted against the test.
    posts_ = std::make_unique<kivtest::PostRecorder>();
}

void PatcherTest::release(_jpatcher *p)
{
    // The slot is emptied, not erased; TearDown skips null slots.
    for (auto &q : owned_)
        if (q == p)
            q = nullptr;
    object_free(p);
}

void PatcherTest::TearDown()
{
    for (_jpatcher *p : owned_)
        if (p)
            object_free(p);
    owned_.clear();
    loadbang_clearqueue();
    gensym("#P")->thing = nullptr;
    // The patchers are freed by now but the recorder still runs, so posts from their freeing are
    // checked too. Only a text starting with "jpatcher: " fails the test; one starting
    // "jpatcher_queryattr: " does not.
    for (const auto &row : posts_->rows())
        EXPECT_FALSE(row.kind == 3 && row.text.rfind("jpatcher: ", 0) == 0) << row.text;
    posts_.reset();
}

void EditingTest::SetUp()
{
    PatcherTest::SetUp();
    p_ = keep(from_dictionary());
    c_ = jpatcher_getcontroller(p_);
    ASSERT_NE(c_, nullptr);
}

} // namespace ptest
