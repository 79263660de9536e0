// The walker and accessor messages, reached as other folders reach them:
// by name, through direct calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/method_cast.h"
#include "patcher/patcher_fixture.h"
#include "support/atoms.h"

using ptest::PatcherTest;

namespace {

// The argument types are deduced at the call and become the function type the method is called
// through, with no conversion to the real signature. That is why callers write 0L, 5L or a cast
// null. R has to be named when the message answers something other than a pointer.
template <typename R = void *, typename... A>
R direct(_jpatcher *p, const char *name, A... args)
{
    method m = object_getmethod(p, gensym(name));
    EXPECT_NE(m, nullptr) << name;
    // EXPECT_NE records the failure without ending the test, so a missing message answers an empty
    // R (null, or 0 for long) instead of calling through a null pointer.
    if (!m)
        return R{};
    return kiv::fn_cast<R (*)(_jpatcher *, A...)>(m)(p, args...);
}

// A signal-chain stand-in counting what patchers tell it.
struct Chain {
    object ob;
    long refs;
    long derefs;
};

void chain_ref(Chain *x, object *)
{
    x->refs++;
}

void chain_deref(Chain *x, object *)
{
    x->derefs++;
}

// The class is built on the first call and kept in a static. It is not registered under a name, so
// instances are allocated from the class pointer directly.
kivclass *chain_class()
{
    static kivclass *c = nullptr;
    if (!c) {
        c = class_new("kivtestdspchain", nullptr, nullptr, sizeof(Chain), nullptr, 0);
        class_addmethod(c, kivtest::M(chain_ref), "refpatcher", A_CANT, 0);
        class_addmethod(c, kivtest::M(chain_deref), "derefpatcher", A_CANT, 0);
    }
    return c;
}

Chain *new_chain()
{
    auto *c = reinterpret_cast<Chain *>(object_alloc(chain_class()));
    c->refs = c->derefs = 0;
    return c;
}

object *dspchain(_jpatcher *p)
{
    // The odd starting address tells "answered null" from "did not answer": if the message wrote
    // nothing, 1 would come back and match neither null nor a chain.
    object *out = reinterpret_cast<object *>(1);
    direct(p, "getdspchain", &out);
    return out;
}

} // namespace

TEST_F(PatcherTest, AccessorsAnswerTheirFixedAndStoredValues)
{
    _jpatcher *p = keep(ptest::new_patcher());
    long locked = 7;
    // The attribute is set to 1 first, yet the message is expected to overwrite the 7 with 0, so
    // its answer does not follow the attribute.
    object_attr_setlong(&p->p_ob, gensym("locked"), 1);
    direct(p, "getlocked", &locked);
    EXPECT_EQ(locked, 0);
    object *parent = reinterpret_cast<object *>(1);
    direct(p, "getparent", &parent);
    EXPECT_EQ(parent, nullptr);
    EXPECT_EQ(direct(p, "subpatcher", 0L, nullptr), p);
    EXPECT_EQ(direct(p, "subpatcher", 1L, nullptr), nullptr);
    // "extension" needs room for the text and its end.
    struct {
        // The text ".kivpat" has 7 characters and needs 8 bytes with its terminator: size 7 gives
        // the empty string and size 8 the whole text. Size 1 has room for the terminator alone.
        long size;
        const char *want;
    } extensions[] = {{7, ""}, {8, ".kivpat"}, {64, ".kivpat"}, {1, ""}};
    for (const auto &e : extensions) {
        char buffer[64];
        // With the buffer full of 'x', an answer that lacked its terminator would not compare
        // equal to the wanted text.
        std::memset(buffer, 'x', sizeof buffer);
        direct(p, "extension", buffer, e.size);
        EXPECT_STREQ(buffer, e.want) << e.size;
    }
    direct(p, "setname", gensym("named"));
    symbol *name = nullptr;
    direct(p, "getname", &name);
    EXPECT_EQ(name, gensym("named"));
    direct(p, "settitle", gensym("a title"));
    EXPECT_EQ(p->p_title, gensym("a title"));
    // Any truthful flag is stored as one: 5 goes in and 1 is read back, through a char rather than
    // a long.
    direct(p, "setcompiledflag", 5L);
    char compiled = 0;
    direct(p, "getcompiledflag", &compiled);
    EXPECT_EQ(compiled, 1);
    Chain *owner = new_chain();
    direct(p, "setassoc", &owner->ob);
    object *assoc = nullptr;
    direct(p, "getassoc", &assoc);
    EXPECT_EQ(assoc, &owner->ob);
    object_free(owner); // the patcher holds it weakly
    // The variable still holds the old address here, so the message must write null over it rather
    // than leave it alone.
    direct(p, "getassoc", &assoc);
    EXPECT_EQ(assoc, nullptr);
    long freed = 7;
    direct(p, "getfreed", &freed);
    EXPECT_EQ(freed, 0);
}

namespace {

// A view that closes (leaves the patcher's views) when told the title.
struct ClosingView {
    object ob;
    _jpatcher *patcher;
    long titles;
};

// Unlinking from inside the notification changes the view list while the setter is going through
// it. A walk that took its next step from the view just told could miss the views after it.
void closingview_title(ClosingView *v)
{
    v->titles++;
    jpatcher_unlinkview(v->patcher, &v->ob);
}

ClosingView *closing_view_new(_jpatcher *p)
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestclosingview", nullptr, nullptr, sizeof(ClosingView),
                                nullptr, 0);
        class_addmethod(k, kivtest::M(closingview_title), "title", 0);
        return k;
    }();
    auto *v = reinterpret_cast<ClosingView *>(object_alloc(c));
    v->patcher = p;
    v->titles = 0;
    jpatcher_linkview(p, &v->ob);
    return v;
}

} // namespace

TEST_F(PatcherTest, EveryViewIsToldTheTitleWhenAnEarlierOneCloses)
{
    // The first two names are messages sent as they stand. The third is only a label, caught by
    // the strcmp below, for the route through the attribute setter.
    for (const char *setter : {"setname", "settitle", "title attribute"}) {
        _jpatcher *p = keep(ptest::new_patcher());
        std::vector<ClosingView *> views;
        for (int i = 0; i < 3; i++)
            views.push_back(closing_view_new(p));
        if (std::strcmp(setter, "title attribute") == 0)
            object_attr_setsym(&p->p_ob, gensym("title"), gensym("renamed"));
        else
            direct(p, setter, gensym("renamed"));
        for (ClosingView *v : views) {
            EXPECT_EQ(v->titles, 1) << setter;
            // A view that was told has already unlinked itself. Repeating it here means a view
            // that was missed is not left in the patcher's list once it is freed.
            jpatcher_unlinkview(p, &v->ob);
            object_free(&v->ob);
        }
    }
}

namespace {

// Written by askingbox_free and read by the test after the patcher is gone; -1 means that no
// answer has been recorded.
long g_freed_seen = -1;

struct AskingBox {
    _jbox box;
};

void askingbox_free(AskingBox *x)
{
    auto *p = reinterpret_cast<_jpatcher *>(x->box.b_patcher);
    long freed = -1;
    object_method(p, gensym("getfreed"), &freed);
    g_freed_seen = freed;
    jpatcher_unlinkbox(p, &x->box);
}

} // namespace

TEST_F(PatcherTest, GetfreedAnswersOneWhileThePatcherIsFreed)
{
    static kivclass *c = nullptr;
    if (!c) {
        c = class_new("kivtestaskingbox", nullptr, kivtest::M(askingbox_free),
                      sizeof(AskingBox), nullptr, 0);
        class_obexoffset_set(c, offsetof(_jbox, b_obex));
        class_register(gensym("box"), c);
    }
    _jpatcher *p = ptest::new_patcher();
    auto *x = reinterpret_cast<AskingBox *>(object_alloc(c));
    // The box is allocated without the box layer's constructor, so its fields are filled by hand
    // before linking. askingbox_free needs b_patcher to reach the patcher it questions.
    x->box.b_patcher = &p->p_ob;
    x->box.b_varname = gensym("");
    x->box.b_prototypename = gensym("");
    x->box.b_id = jpatcher_newobjid(p);
    jpatcher_linkbox(p, &x->box);
    g_freed_seen = -1;
    // The patcher is not given to keep(), because it is freed here. That free also frees the
    // linked box, whose free method asks "getfreed" halfway through and should see 1.
    object_free(p);
    EXPECT_EQ(g_freed_seen, 1);
}

TEST_F(PatcherTest, SignalChainComesFromTheNearestPatcherWithOne)
{
    _jpatcher *top = keep(ptest::new_patcher());
    _jbox *holder = ptest::make_box(top);
    _jpatcher *middle = ptest::new_patcher();
    ptest::hold_subpatcher(holder, middle);
    _jbox *inner_holder = ptest::make_box(middle);
    _jpatcher *inner = ptest::new_patcher();
    ptest::hold_subpatcher(inner_holder, inner);
    EXPECT_EQ(dspchain(inner), nullptr);

    Chain *chain = new_chain();
    direct(top, "setdspchain", &chain->ob);
    direct(top, "setdspchain", &chain->ob); // the same again: nothing
    EXPECT_EQ(chain->refs, 1);
    // The nesting is top, middle, inner. Neither inner nor middle has a chain yet, so the search
    // ends at top; once middle gets its own, that nearer one answers.
    EXPECT_EQ(dspchain(inner), &chain->ob);
    Chain *own = new_chain();
    direct(middle, "setdspchain", &own->ob);
    EXPECT_EQ(dspchain(inner), &own->ob);

    // A top-level patcher made while another loaded reads that one's
    // chain, unless a voice host is being built; a freed loader ends it.
    _jpatcher *made = keep(ptest::new_patcher());
    // The patcher already holds a weak reference in this field, so the old one is freed before its
    // replacement is stored.
    weakref_free(made->p_loadingparent);
    made->p_loadingparent = weakref_new(&top->p_ob);
    EXPECT_EQ(dspchain(made), &chain->ob);
    // The symbol's value is shared by the whole process, so it is saved and put back before the
    // next check. What matters here is that it is not null; own is simply an object at hand.
    void *saved = gensym("__poly~__")->thing;
    gensym("__poly~__")->thing = &own->ob;
    EXPECT_EQ(dspchain(made), nullptr);
    gensym("__poly~__")->thing = saved;
    _jpatcher *gone = ptest::new_patcher();
    weakref_free(made->p_loadingparent);
    made->p_loadingparent = weakref_new(&gone->p_ob);
    object_free(gone);
    EXPECT_EQ(dspchain(made), nullptr);

    // Both patchers outlive the two chains, which are freed at the end of this test, so they must
    // let go of them first. The cast makes the deduced argument type object * rather than the type
    // of nullptr.
    direct(middle, "setdspchain", static_cast<object *>(nullptr));
    EXPECT_EQ(own->derefs, 1);
    direct(top, "setdspchain", static_cast<object *>(nullptr));
    EXPECT_EQ(chain->derefs, 1);

    // A patcher freed with a chain lets it go.
    _jpatcher *doomed = ptest::new_patcher();
    jpatcher_setdspchain(doomed, &chain->ob);
    EXPECT_EQ(chain->refs, 2);
    object_free(doomed);
    // The chain's counts balance at two each: top and doomed each took it once, top released it
    // when set to null, and doomed by being freed.
    EXPECT_EQ(chain->derefs, 2);
    object_free(own);
    object_free(chain);
}

namespace {

long count_patchers(object *, void *arg)
{
    ++*static_cast<long *>(arg);
    return 0;
}

} // namespace

TEST_F(PatcherTest, TraversalThroughTheMessages)
{
    _jpatcher *top = keep(ptest::new_patcher());
    _jbox *holder = ptest::make_box(top);
    ptest::hold_subpatcher(holder, ptest::new_patcher());
    _jbox *other = ptest::make_box(top);
    ptest::hold_subpatcher(other, ptest::new_patcher());
    // The result starts at -1 so that the expected 0 has to be written. The count of 3 is top
    // itself and its two subpatchers.
    long count = 0, result = -1;
    jpatcher_traverse_fn fn = count_patchers;
    EXPECT_EQ(direct<long>(top, "traverse", fn, static_cast<void *>(&count), &result), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(result, 0);
    count = 0;
    EXPECT_EQ(direct<long>(top, "traverseunique", fn, static_cast<void *>(&count),
                           static_cast<void *>(nullptr), &result),
              0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(direct<long>(top, "traverseclear"), 0);
}

namespace {

// A box told "dump" records its identifier and frees the box named then
// (if any), as an object whose output ends up deleting a box would.
struct DumpBox {
    _jbox box;
};
std::vector<std::string> g_dumped;
// What the next dump frees: a box, or the patcher.
object *g_dump_victim = nullptr;

void dumpbox_dump(DumpBox *x)
{
    // The name is recorded before anything is freed, since the victim may be the patcher, which
    // takes this box with it. For the same reason x is not touched after object_free.
    g_dumped.push_back(x->box.b_id->name);
    if (object *o = g_dump_victim) {
        // Cleared before the free, so the victim is freed once however many dumps follow or are
        // nested in it.
        g_dump_victim = nullptr;
        object_free(o);
    }
}

void dumpbox_free(DumpBox *x)
{
    if (auto *p = reinterpret_cast<_jpatcher *>(x->box.b_patcher))
        jpatcher_unlinkbox(p, &x->box);
}

_jbox *make_dumpbox(_jpatcher *p, const char *id)
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestdumpbox", nullptr, kivtest::M(dumpbox_free),
                                sizeof(DumpBox), nullptr, 0);
        class_obexoffset_set(k, offsetof(_jbox, b_obex));
        class_addmethod(k, kivtest::M(dumpbox_dump), "dump", 0);
        class_register(gensym("box"), k);
        return k;
    }();
    _jbox *b = &reinterpret_cast<DumpBox *>(object_alloc(c))->box;
    b->b_patcher = &p->p_ob;
    b->b_varname = gensym("");
    b->b_prototypename = gensym("");
    b->b_id = gensym(id);
    // The patcher is stored without ownership, so freeing the box leaves it alive.
    object_obex_storeflags(b, gensym("#P"), &p->p_ob, HASHTAB_FLAG_NOFREE);
    jpatcher_linkbox(p, b);
    return b;
}

} // namespace

TEST_F(PatcherTest, DumpboxesPassesOverABoxFreedByAnEarlierDump)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = make_dumpbox(p, "a");
    make_dumpbox(p, "b");
    make_dumpbox(p, "c");
    // Boxes are told newest first: "c" frees "a", which is not read again
    // (AddressSanitizer watches).
    g_dumped.clear();
    g_dump_victim = &a->b_ob;
    object_method(p, gensym("dumpboxes"));
    EXPECT_EQ(g_dump_victim, nullptr);
    EXPECT_EQ(g_dumped, (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(jpatcher_getboxcount(p), 2);
}

TEST_F(PatcherTest, DumpboxesEndsWhenADumpFreesThePatcher)
{
    _jpatcher *p = ptest::new_patcher();
    make_dumpbox(p, "a");
    make_dumpbox(p, "b");
    g_dumped.clear();
    // The newest box, "b", is told first and frees the patcher along with both boxes, so "a" is
    // never told. The patcher is therefore not passed to keep().
    g_dump_victim = &p->p_ob;
    // Nothing of the freed patcher is read (AddressSanitizer watches).
    object_method(p, gensym("dumpboxes"));
    EXPECT_EQ(g_dump_victim, nullptr);
    EXPECT_EQ(g_dumped, (std::vector<std::string>{"b"}));
}

TEST_F(PatcherTest, ScaleClipsItsFactorAndKeepsRectanglesAndFontsApart)
{
    struct Case {
        const char *name;
        std::vector<double> rects; // "scale" factors in order
        std::vector<double> fonts; // "scalefonts" factors in order
        // A factor is measured from the original size, not from the current one: 2 then 1 gives 80
        // and then 40. Factors are held between 1 and 10, so 0.5 leaves 40 and 20 gives 400.
        double width;              // of the patching rectangle, first 40
        double fontsize;           // first 12
    } cases[] = {
        {"0.5 uses 1", {0.5}, {}, 40, 12},
        {"20 uses 10", {20}, {}, 400, 12},
        {"2 then 1 restores", {2, 1}, {}, 40, 12},
        {"3", {3}, {}, 120, 12},
        {"fonts apart", {}, {2}, 40, 24},
        {"both", {2}, {3}, 80, 36},
        {"fonts 2 then 1", {}, {2, 1}, 40, 12},
        // Not a number would turn every size into one for good.
        {"not a number is refused", {2, NAN}, {NAN, 3}, 80, 36},
    };
    for (const auto &c : cases) {
        posts().clear();
        _jpatcher *p = ptest::new_patcher();
        _jbox *b = ptest::make_box(p);
        b->b_patching_rect = _jrect{10, 20, 40, 30};
        b->b_presentation_rect = _jrect{1, 2, 40, 4};
        b->b_fontsize = 12;
        for (double f : c.rects)
            direct(p, "scale", f);
        for (double f : c.fonts) {
            atom a;
            atom_setfloat(&a, f);
            object_method_typed(p, gensym("scalefonts"), 1, &a, nullptr);
        }
        // The ratio carries the expected width over to the other rectangle values: 80 / 40 is 2,
        // so x becomes 20 and the presentation height 8.
        const double ratio = c.width / 40;
        EXPECT_DOUBLE_EQ(b->b_patching_rect.width, c.width) << c.name;
        EXPECT_DOUBLE_EQ(b->b_patching_rect.x, 10 * ratio) << c.name;
        EXPECT_DOUBLE_EQ(b->b_presentation_rect.height, 4 * ratio) << c.name;
        EXPECT_DOUBLE_EQ(b->b_fontsize, c.fontsize) << c.name;
        // The expected messages are listed in the order the factors were applied, rectangles
        // before fonts. For cases without NAN the list stays empty, so any post at all fails them.
        std::vector<std::string> refused;
        for (const auto *factors : {&c.rects, &c.fonts})
            for (double f : *factors)
                if (std::isnan(f))
                    refused.push_back(factors == &c.rects ? "patcher: scale: not a number"
                                                          : "patcher: scalefonts: not a number");
        EXPECT_EQ(posts().texts(), refused) << c.name;
        object_free(p);
    }
}
