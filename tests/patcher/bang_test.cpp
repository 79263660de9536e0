// Loadbang phases, closebang and freebang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/hooks.h"
#include "patcher/patcher_fixture.h"

using ptest::PatcherTest;

namespace {

std::vector<std::string> g_heard;

// An object that records the moments it is told about, under its class
// name and a number.
struct Heard {
    object ob;
    long n;
    _jpatcher *sub; // owned subpatcher, or null
};

void heard(Heard *x, const char *what)
{
    g_heard.push_back(std::string(what) + " " + object_classname(&x->ob)->name + " " +
                      std::to_string(x->n));
}

void heard_loadbang(Heard *x)
{
    heard(x, "loadbang");
}

void heard_freebang(Heard *x)
{
    heard(x, "freebang");
}

void heard_after(Heard *x)
{
    heard(x, "after");
}

void heard_closebang(Heard *x, symbol *s)
{
    heard(x, (std::string("closebang ") + (s ? s->name : "null")).c_str());
}

void *heard_subpatcher(Heard *x, long index, void *)
{
    return index == 0 ? x->sub : nullptr;
}

void heard_free(Heard *x)
{
    if (x->sub)
        object_free(x->sub);
}

kivclass *heard_class(const char *name)
{
    kivclass *c = class_new(name, nullptr, kivtest::M(heard_free), sizeof(Heard), nullptr, 0);
    class_addmethod(c, kivtest::M(heard_loadbang), "loadbang", 0);
    class_addmethod(c, kivtest::M(heard_freebang), "freebang", 0);
    class_addmethod(c, kivtest::M(heard_after), "aftersnapshotrestore", 0);
    class_addmethod(c, kivtest::M(heard_closebang), "closebang", A_CANT, 0);
    class_addmethod(c, kivtest::M(heard_subpatcher), "subpatcher", A_CANT, 0);
    return c;
}

// A box without messages of its own, so that its object is told.
struct PlainBox {
    _jbox box;
};

void plainbox_free(PlainBox *x)
{
    if (x->box.b_firstin)
        object_free(x->box.b_firstin);
    if (auto *p = reinterpret_cast<_jpatcher *>(x->box.b_patcher))
        jpatcher_unlinkbox(p, &x->box);
}

class Bang : public PatcherTest {
protected:
    void SetUp() override
    {
        PatcherTest::SetUp();
        g_heard.clear();
        static kivclass *box = nullptr;
        if (!box) {
            box = class_new("kivtestplainbox", nullptr, kivtest::M(plainbox_free),
                            sizeof(PlainBox), nullptr, 0);
            class_obexoffset_set(box, offsetof(_jbox, b_obex));
            class_register(gensym("box"), box);
            // Stand-ins named as the classes the phases look for.
            preset_ = heard_class("preset");
            loadbang_ = heard_class("loadbang");
            plain_ = heard_class("kivtestplain");
        }
        box_ = box;
    }

    // A box holding a new object of the class, numbered n.
    Heard *add(_jpatcher *p, kivclass *c, long n)
    {
        auto *o = reinterpret_cast<Heard *>(object_alloc(c));
        o->n = n;
        o->sub = nullptr;
        auto *x = reinterpret_cast<PlainBox *>(object_alloc(box_));
        _jbox *b = &x->box;
        b->b_patcher = &p->p_ob;
        b->b_varname = gensym("");
        b->b_prototypename = gensym("");
        b->b_id = jpatcher_newobjid(p);
        b->b_firstin = &o->ob;
        object_obex_storeflags(b, gensym("#P"), &p->p_ob, HASHTAB_FLAG_NOFREE);
        jpatcher_linkbox(p, b);
        return o;
    }

    static kivclass *preset_, *loadbang_, *plain_;
    kivclass *box_ = nullptr;
};

kivclass *Bang::preset_ = nullptr;
kivclass *Bang::loadbang_ = nullptr;
kivclass *Bang::plain_ = nullptr;

long g_restored = 0;

} // namespace

TEST_F(Bang, PhasesServePresetThenOthersThenLoadbangNewestFirstOncePerPass)
{
    _jpatcher *p = keep(ptest::new_patcher());
    add(p, plain_, 1);
    add(p, loadbang_, 2);
    add(p, preset_, 3);
    add(p, plain_, 4);
    add(p, preset_, 5);
    add(p, loadbang_, 6);
    object_method(p, gensym("loadbang"));
    const std::vector<std::string> want = {
        "loadbang preset 5",       "loadbang preset 3",       "loadbang kivtestplain 4",
        "loadbang kivtestplain 1", "loadbang loadbang 6",     "loadbang loadbang 2",
        // The after-restore step walks the boxes newest first, in one go.
        "after loadbang 6",        "after preset 5",          "after kivtestplain 4",
        "after preset 3",          "after loadbang 2",        "after kivtestplain 1",
    };
    EXPECT_EQ(g_heard, want);
    // Again in the same event pass: nothing.
    g_heard.clear();
    object_method(p, gensym("loadbang"));
    EXPECT_TRUE(g_heard.empty());
}

TEST_F(Bang, ARestoredInitialSnapshotSuppressesAfterSnapshotRestore)
{
    for (long restored : {0L, 1L}) {
        g_heard.clear();
        g_restored = restored;
        g_kiv_hooks.jpatcher_snapshot_initial_restore = [](object *) { return g_restored; };
        _jpatcher *p = ptest::new_patcher();
        add(p, plain_, 1);
        jpatcher_loadbang(p);
        std::vector<std::string> want = {"loadbang kivtestplain 1"};
        if (!restored)
            want.push_back("after kivtestplain 1");
        EXPECT_EQ(g_heard, want) << restored;
        g_heard.clear();
        object_free(p);
    }
}

TEST_F(Bang, FreebangReachesSubpatchersFirstAndOnce)
{
    _jpatcher *p = ptest::new_patcher();
    add(p, plain_, 1);
    Heard *holder = add(p, plain_, 2);
    holder->sub = ptest::new_patcher();
    add(holder->sub, plain_, 3);
    Heard *deeper = add(holder->sub, plain_, 4);
    deeper->sub = ptest::new_patcher();
    add(deeper->sub, preset_, 5);
    object_free(p);
    const std::vector<std::string> want = {"freebang preset 5", "freebang kivtestplain 4",
                                           "freebang kivtestplain 3", "freebang kivtestplain 2",
                                           "freebang kivtestplain 1"};
    EXPECT_EQ(g_heard, want);
}

TEST_F(Bang, ClosebangTellsEachObjectWithBang)
{
    _jpatcher *p = keep(ptest::new_patcher());
    add(p, plain_, 1);
    add(p, preset_, 2);
    ptest::make_box(p); // a box without an object
    object_method(p, gensym("closebang"));
    const std::vector<std::string> want = {"closebang bang preset 2",
                                           "closebang bang kivtestplain 1"};
    EXPECT_EQ(g_heard, want);
}

namespace {

// The patcher a "kivtestselfish" object frees from its freebang, and the
// holder whose pointer to it goes at the same time.
_jpatcher *g_doomed = nullptr;
Heard *g_doomed_holder = nullptr;

void selfish_freebang(Heard *x)
{
    heard(x, "freebang");
    if (_jpatcher *p = g_doomed) {
        g_doomed = nullptr;
        g_doomed_holder->sub = nullptr;
        object_free(p);
    }
}

} // namespace

TEST_F(Bang, SubpatcherFreedByItsOwnFreebangIsLeftAlone)
{
    static kivclass *selfish = [] {
        kivclass *c =
            class_new("kivtestselfish", nullptr, kivtest::M(heard_free), sizeof(Heard), nullptr, 0);
        class_addmethod(c, kivtest::M(selfish_freebang), "freebang", 0);
        return c;
    }();
    _jpatcher *p = ptest::new_patcher();
    Heard *holder = add(p, plain_, 1);
    holder->sub = ptest::new_patcher();
    add(holder->sub, selfish, 2);
    g_doomed = holder->sub;
    g_doomed_holder = holder;
    // The subpatcher goes in the middle of its own freebang round; nothing
    // reads it afterwards (AddressSanitizer watches).
    object_free(p);
    const std::vector<std::string> want = {"freebang kivtestselfish 2",
                                           "freebang kivtestplain 1"};
    EXPECT_EQ(g_heard, want);
    EXPECT_EQ(g_doomed, nullptr);
}

TEST_F(Bang, BoxIndexesAnswerAsBeforeAfterAFreebangRound)
{
    _jpatcher *p = keep(ptest::new_patcher());
    add(p, plain_, 1);
    add(p, plain_, 2);
    add(p, plain_, 3);
    std::vector<_jbox *> before;
    for (long i = 0; i < 3; i++)
        before.push_back(jpatcher_getnthobject(p, i));
    jpatcher_freebang(p);
    for (long i = 0; i < 3; i++)
        EXPECT_EQ(jpatcher_getnthobject(p, i), before[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(jpatcher_getnthobject(p, 3), nullptr);
    // A box linked afterwards is the new index 0.
    add(p, plain_, 4);
    EXPECT_NE(jpatcher_getnthobject(p, 0), before[0]);
    EXPECT_EQ(jpatcher_getnthobject(p, 1), before[0]);
    EXPECT_EQ(jpatcher_getboxcount(p), 4);
    g_heard.clear();
}

namespace {

// The box a "kivtestsiblingfree" object frees from its freebang.
_jbox *g_victim = nullptr;

void siblingfree_freebang(Heard *x)
{
    heard(x, "freebang");
    if (_jbox *b = g_victim) {
        g_victim = nullptr;
        object_free(b);
    }
}

kivclass *siblingfree_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestsiblingfree", nullptr, kivtest::M(heard_free),
                                sizeof(Heard), nullptr, 0);
        class_addmethod(k, kivtest::M(siblingfree_freebang), "freebang", 0);
        return k;
    }();
    return c;
}

} // namespace

TEST_F(Bang, FreebangPassesOverABoxAnEarlierFreebangFreed)
{
    // An older box of the parent freed by a freebang that runs before the
    // round reaches it: from a subpatcher of a newer box (while
    // subpatchers are told, before the parent's own objects), or from a
    // newer object of the parent. The freed box is never read again
    // (AddressSanitizer watches) and hears nothing.
    struct Case {
        bool in_subpatcher;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {true, {"freebang kivtestsiblingfree 3", "freebang kivtestplain 2"}},
        {false, {"freebang kivtestsiblingfree 2"}},
    };
    for (const Case &c : cases) {
        g_heard.clear();
        _jpatcher *p = ptest::new_patcher();
        add(p, plain_, 1);
        g_victim = jpatcher_getnthobject(p, 0);
        if (c.in_subpatcher) {
            Heard *holder = add(p, plain_, 2);
            holder->sub = ptest::new_patcher();
            add(holder->sub, siblingfree_class(), 3);
        } else {
            add(p, siblingfree_class(), 2);
        }
        object_free(p);
        EXPECT_EQ(g_heard, c.want) << c.in_subpatcher;
        EXPECT_EQ(g_victim, nullptr) << c.in_subpatcher;
        g_victim = nullptr;
    }
}

TEST_F(Bang, PatcherFreedByItsOwnFreebangTellsNoMoreOfItsBoxes)
{
    static kivclass *selfish = [] {
        kivclass *c = class_new("kivtestselfishtoo", nullptr, kivtest::M(heard_free),
                                sizeof(Heard), nullptr, 0);
        class_addmethod(c, kivtest::M(selfish_freebang), "freebang", 0);
        return c;
    }();
    _jpatcher *p = ptest::new_patcher();
    Heard *holder = add(p, plain_, 1);
    holder->sub = ptest::new_patcher();
    // An older box after the one whose freebang frees the subpatcher: the
    // round stops instead of reading the freed patcher's index.
    add(holder->sub, plain_, 2);
    add(holder->sub, selfish, 3);
    g_doomed = holder->sub;
    g_doomed_holder = holder;
    object_free(p);
    const std::vector<std::string> want = {"freebang kivtestselfishtoo 3",
                                           "freebang kivtestplain 1"};
    EXPECT_EQ(g_heard, want);
    EXPECT_EQ(g_doomed, nullptr);
}

namespace {

// The patcher a "kivtestdisposer" object frees when it is told of the
// moment named by g_dispose_on.
_jpatcher *g_disposed = nullptr;
std::string g_dispose_on;

void dispose_if(Heard *x, const std::string &what)
{
    heard(x, what.c_str());
    if (what == g_dispose_on && g_disposed) {
        _jpatcher *p = g_disposed;
        g_disposed = nullptr;
        object_free(p);
    }
}

void disposer_loadbang(Heard *x)
{
    dispose_if(x, "loadbang");
}

void disposer_after(Heard *x)
{
    dispose_if(x, "after");
}

void disposer_closebang(Heard *x, symbol *)
{
    dispose_if(x, "closebang");
}

} // namespace

TEST_F(Bang, AnObjectFreeingItsPatcherEndsTheRound)
{
    static kivclass *disposer = [] {
        kivclass *c = class_new("kivtestdisposer", nullptr, kivtest::M(heard_free), sizeof(Heard),
                                nullptr, 0);
        class_addmethod(c, kivtest::M(disposer_loadbang), "loadbang", 0);
        class_addmethod(c, kivtest::M(disposer_after), "aftersnapshotrestore", 0);
        class_addmethod(c, kivtest::M(disposer_closebang), "closebang", A_CANT, 0);
        return c;
    }();
    struct Case {
        const char *message;
        const char *dispose_on;
        std::vector<std::string> heard;
    };
    // Boxes are told newest first; after the freeing (with its freebangs)
    // the oldest box is never reached, and nothing reads the freed patcher
    // (AddressSanitizer watches).
    const std::vector<std::string> freebangs = {"freebang kivtestplain 3",
                                                "freebang kivtestplain 1"};
    const auto then_freed = [&freebangs](std::vector<std::string> v) {
        v.insert(v.end(), freebangs.begin(), freebangs.end());
        return v;
    };
    const Case cases[] = {
        {"loadbang", "loadbang",
         then_freed({"loadbang kivtestplain 3", "loadbang kivtestdisposer 2"})},
        {"loadbang", "after",
         then_freed({"loadbang kivtestplain 3", "loadbang kivtestdisposer 2",
                     "loadbang kivtestplain 1", "after kivtestplain 3",
                     "after kivtestdisposer 2"})},
        {"closebang", "closebang",
         then_freed({"closebang bang kivtestplain 3", "closebang kivtestdisposer 2"})},
    };
    for (const Case &c : cases) {
        g_heard.clear();
        _jpatcher *p = ptest::new_patcher();
        add(p, plain_, 1);
        add(p, disposer, 2);
        add(p, plain_, 3);
        g_disposed = p;
        g_dispose_on = c.dispose_on;
        object_method(p, gensym(c.message));
        EXPECT_EQ(g_disposed, nullptr) << c.message << " " << c.dispose_on;
        EXPECT_EQ(g_heard, c.heard) << c.message << " " << c.dispose_on;
    }
}

TEST_F(Bang, AClientFreeingThePatcherWhenToldALoadbangStepEndsTheRound)
{
    struct Case {
        const char *step;
        std::vector<std::string> heard; // before the freebangs
    };
    // Nothing reads the freed patcher (AddressSanitizer watches).
    const Case cases[] = {
        {"loadbang_start", {}},
        {"loadbang_pattr", {}},
        {"loadbang_internal", {"loadbang preset 2"}},
        {"loadbang_loadbang", {"loadbang preset 2", "loadbang kivtestplain 1"}},
        {"loadbang_end", {"loadbang preset 2", "loadbang kivtestplain 1"}},
        {"aftersnapshotrestore", {"loadbang preset 2", "loadbang kivtestplain 1"}},
    };
    for (const Case &c : cases) {
        g_heard.clear();
        _jpatcher *p = ptest::new_patcher();
        add(p, plain_, 1);
        add(p, preset_, 2);
        ptest::FreeingClient *l = ptest::freeing_client(p, c.step);
        jpatcher_loadbang(p);
        EXPECT_EQ(l->doomed, nullptr) << c.step;
        std::vector<std::string> want = c.heard;
        for (const char *fb : {"freebang preset 2", "freebang kivtestplain 1"})
            want.push_back(fb);
        EXPECT_EQ(g_heard, want) << c.step;
        object_free(&l->ob);
    }
}
