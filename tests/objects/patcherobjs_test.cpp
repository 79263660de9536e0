// pvar, thispatcher and pcontrol: the objects that reach patchers and the
// named boxes in them.
#include "objects_fixture.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "data/binbuf.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_pvar.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/test_pump.h"

using namespace kivtest::atoms;
using objtest::Log;

namespace {

// A box that holds one object, as an object box will: made from a box
// dictionary with "#P", "text" (class name and integer or symbol
// arguments, made while "#P" names the patcher) and maybe "varname".
struct Holder {
    _jbox box;
};

kivclass *s_holder;

std::vector<atom> words_of(const std::string &text, std::string *name)
{
    std::vector<atom> out;
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        std::string w = text.substr(at, end - at);
        at = end + 1;
        if (w.empty())
            continue;
        if (first) {
            *name = w;
            first = false;
            continue;
        }
        char *stop = nullptr;
        long v = std::strtol(w.c_str(), &stop, 10);
        atom a;
        if (stop && *stop == 0)
            atom_setlong(&a, v);
        else
            atom_setsym(&a, gensym(w.c_str()));
        out.push_back(a);
    }
    return out;
}

void *holder_new(symbol *, long ac, atom *av)
{
    auto *x = reinterpret_cast<Holder *>(object_alloc(s_holder));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 0, ac, av);
    auto *d = static_cast<_dictionary *>(atom_getobj(av));
    const char *text = nullptr;
    dictionary_getstring(d, gensym("text"), &text);
    std::string name;
    std::vector<atom> args = words_of(text ? text : "", &name);
    if (!name.empty()) {
        symbol *p = gensym("#P");
        void *saved = p->thing;
        p->thing = x->box.b_patcher;
        x->box.b_firstin = static_cast<object *>(
            object_new_typed(gensym("box"), gensym(name.c_str()), long(args.size()), args.data()));
        p->thing = saved;
    }
    jbox_ready(&x->box);
    return x;
}

void holder_free(Holder *x)
{
    object *o = x->box.b_firstin;
    x->box.b_firstin = nullptr;
    if (o)
        object_free(o);
    jbox_free(&x->box);
}

// Records "enable" with its value: "<name> enable <v>".
struct Enabled {
    object ob;
    char name[16];
};

kivclass *s_enabled;

void enabled_enable(Enabled *x, atom_long v)
{
    objtest::g_log.push_back(std::string(x->name) + " enable " + std::to_string(v));
}

void register_test_classes()
{
    if (s_holder)
        return;
    kivclass *c = class_new("objtest_holder", kivtest::M(holder_new), kivtest::M(holder_free),
                            sizeof(Holder), nullptr, A_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_register(gensym("box"), c);
    s_holder = c;
    s_enabled = class_new("objtest_enabled", nullptr, nullptr, sizeof(Enabled), nullptr, 0);
    class_addmethod(s_enabled, kivtest::M(enabled_enable), "enable", A_LONG, 0);
    class_register(gensym("nobox"), s_enabled);
}

object *enabled(const char *name)
{
    auto *x = reinterpret_cast<Enabled *>(object_alloc(s_enabled));
    std::snprintf(x->name, sizeof x->name, "%s", name);
    return &x->ob;
}

class PatcherObjects : public objtest::Objects {
protected:
    void SetUp() override
    {
        objtest::Objects::SetUp();
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        register_test_classes();
        patcher_ = new_patcher();
        saved_debug_ = g_kiv_debug;
    }

    void TearDown() override
    {
        g_kiv_debug = saved_debug_;
        unplug_senders();
        for (auto it = patchers_.rbegin(); it != patchers_.rend(); ++it)
            object_free(*it);
        patchers_.clear();
        gensym("#P")->thing = nullptr;
        gensym("#Q")->thing = nullptr;
        pump();
        objtest::Objects::TearDown();
    }

    // The senders' cords go before a box is freed, as a patcher frees the
    // cords of a box with it.
    void unplug_senders()
    {
        for (object *tx : senders_)
            for (outlet *o = tx->outlets; o; o = o->next)
                while (object *r = outlet_get(o))
                    outlet_rm(o, r);
    }

    _jpatcher *new_patcher()
    {
        auto *p = static_cast<_jpatcher *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        if (p)
            patchers_.push_back(p);
        return p;
    }

    // A box of the patcher holding the object the text makes.
    _jbox *box(const char *text, const char *varname = "", _jpatcher *p = nullptr)
    {
        p = p ? p : patcher_;
        _dictionary *d = dictionary_new();
        dictionary_appendstring(d, gensym("text"), text);
        if (*varname)
            dictionary_appendsym(d, gensym("varname"), gensym(varname));
        dictionary_appendobject_flags(d, gensym("#P"), &p->p_ob, DICTIONARY_ENTRY_NOFREE);
        atom a;
        atom_setobj(&a, d);
        auto *b =
            static_cast<_jbox *>(object_new_typed(gensym("box"), gensym("objtest_holder"), 1, &a));
        object_free(d);
        return b;
    }

    // A box holding an object made here (the box frees it).
    _jbox *box_with(object *o, const char *varname, _jpatcher *p = nullptr)
    {
        _jbox *b = box("", varname, p);
        if (b)
            b->b_firstin = o;
        return b;
    }

    static object *obj(_jbox *b) { return b ? b->b_firstin : nullptr; }

    // What the patcher does once a box's scripting name changed.
    void rename(_jbox *b, const char *name)
    {
        symbol *old = b->b_varname;
        jbox_setname(b, gensym(name));
        if (old && *old->name)
            jpatcher_pvar_disconnectsym(patcher_, old);
        if (*name)
            jpatcher_pvar_connectsym(patcher_, gensym(name));
    }

    void pump()
    {
        for (int i = 0; i < 20; i++) {
            sched_dequeue();
            sysqelem_dequeue();
        }
    }

    _jpatcher *patcher_ = nullptr;
    std::vector<_jpatcher *> patchers_;
    short saved_debug_ = 0;
};

// ---- pvar ----------------------------------------------------------------------

TEST_F(PatcherObjects, PvarArgumentsGiveTheNameAndTheOutletCount)
{
    struct Row {
        std::vector<atom> args;
        long outlets;
        bool bad;
    };
    const Row rows[] = {
        {{}, 1, false},
        {{L(3)}, 3, false},
        {{L(3), S("ignored")}, 3, false},
        {{S("foo")}, 1, false},
        {{S("foo"), L(2)}, 2, false},
        {{S("foo"), L(0)}, 0, false},
        {{S("foo"), F(2.5)}, 1, false},
        {{F(2.5)}, 1, false},
        {{S("foo"), L(-1)}, 0, true},
        {{L(-7)}, 0, true},
        // Counts past the bound are as bad as negative ones.
        {{L(PVAR_OUTLETS_MAX)}, PVAR_OUTLETS_MAX, false},
        {{L(PVAR_OUTLETS_MAX + 1)}, 0, true},
        {{L(1000000000)}, 0, true},
        {{S("foo"), L(1099511627776)}, 0, true},
    };
    for (const Row &r : rows) {
        kivtest::PostRecorder rec;
        std::string what = "pvar" + args_text(long(r.args.size()), r.args.data());
        gensym("#P")->thing = patcher_;
        object *x = make("pvar", r.args);
        gensym("#P")->thing = nullptr;
        ASSERT_NE(x, nullptr) << what;
        EXPECT_EQ(outlet_count(x), r.outlets) << what;
        const auto texts = rec.texts();
        const bool posted =
            std::find(texts.begin(), texts.end(), "pvar: bad outlet count argument") != texts.end();
        EXPECT_EQ(posted, r.bad) << what;
        // Every pvar is in its patcher's list while it lives.
        EXPECT_GE(linklist_objptr2index(patcher_->p_pvars, x), 0) << what;
    }
}

TEST_F(PatcherObjects, PvarConnectsAtLoadbangAndReportsItsOutlets)
{
    g_kiv_debug = 1;
    kivtest::PostRecorder rec;
    _jbox *pv = box("pvar foo 3");
    object *x = watch(obj(pv));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(assist(x, 1, 0), "Messages for Object foo (Disconnected)");
    // The box of the name comes later in the load.
    _jbox *target = box("t i i", "foo");
    ASSERT_NE(obj(target), nullptr);
    EXPECT_EQ(assist(x, 1, 0), "Messages for Object foo (Connected)");
    // Messages reach it already; its output is relayed only once connected.
    send_int(x, 4);
    EXPECT_EQ(take(), Log{});
    jpatcher_loadbang(patcher_);
    send_int(x, 7);
    EXPECT_EQ(take(), (Log{"o1 int 7", "o0 int 7"}));
    EXPECT_EQ(assist(x, 2, 0), "Object foo (Connected) output 1 (In Use)");
    EXPECT_EQ(assist(x, 2, 1), "Object foo (Connected) output 2 (In Use)");
    EXPECT_EQ(assist(x, 2, 2), "Object foo (Connected) output 3 (Not In Use)");
    const auto texts = rec.texts();
    for (const char *want : {"pvar_loadbang foo", "pvar_connect foo"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
    // A second loadbang does nothing: the pvar is no longer pending.
    rec.clear();
    jpatcher_loadbang(patcher_);
    object_method(x, gensym("loadbang"));
    EXPECT_EQ(rec.texts(), std::vector<std::string>{});
}

TEST_F(PatcherObjects, PvarForwardsEachKindOfMessage)
{
    object *target = objtest::recorder("t");
    box_with(target, "rx");
    gensym("#P")->thing = patcher_;
    object *x = make("pvar", {S("rx")});
    gensym("#P")->thing = nullptr;
    ASSERT_NE(x, nullptr);
    send_int(x, 5);
    send_float(x, 1.5);
    send_bang(x);
    send_list(x, {L(1), L(2)});
    send(x, "foo", {L(1), S("a")});
    send(x, "preset", {});
    EXPECT_EQ(take(), (Log{"t int 5", "t float 1.5", "t bang", "t list 1 2", "t msg[foo] 1 a",
                           "t msg[preset]"}));
    // Without a box of the name everything is dropped.
    object_method(x, gensym("setname"), gensym("nobody"));
    send_int(x, 5);
    send(x, "foo", {L(1)});
    EXPECT_EQ(take(), Log{});
}

TEST_F(PatcherObjects, PvarFollowsTheNameFromBoxToBox)
{
    _jbox *a = box("t i", "foo");
    _jbox *b = box("t i i");
    _jbox *pv = box("pvar foo 2");
    object *x = watch(obj(pv));
    ASSERT_NE(x, nullptr);
    watch(obj(a));
    take();
    send_int(x, 1);
    EXPECT_EQ(take(), (Log{"o0 int 1", "o0 int 1"})); // the pvar's, then a's own
    EXPECT_EQ(assist(x, 2, 1), "Object foo (Connected) output 2 (Not In Use)");

    // The name leaves a: the patcher tells the pvar.
    rename(a, "");
    EXPECT_EQ(assist(x, 1, 0), "Messages for Object foo (Disconnected)");
    send_int(obj(a), 2);
    EXPECT_EQ(take(), Log{"o0 int 2"}); // a's own recorder only
    send_int(x, 3);
    EXPECT_EQ(take(), Log{});

    // ... and goes to b, whose two outlets are relayed.
    rename(b, "foo");
    send_int(x, 4);
    EXPECT_EQ(take(), (Log{"o1 int 4", "o0 int 4"}));
    EXPECT_EQ(assist(x, 2, 1), "Object foo (Connected) output 2 (In Use)");

    // "setname": the same name does nothing, another one moves, none
    // disconnects.
    rename(a, "bar");
    object_method(x, gensym("setname"), gensym("foo"));
    send_int(x, 5);
    EXPECT_EQ(take(), (Log{"o1 int 5", "o0 int 5"}));
    object_method(x, gensym("setname"), gensym("bar"));
    send_int(x, 6);
    EXPECT_EQ(take(), (Log{"o0 int 6", "o0 int 6"}));
    object_method(x, gensym("setname"), gensym(""));
    send_int(obj(a), 7);
    EXPECT_EQ(take(), Log{"o0 int 7"});
    EXPECT_EQ(assist(x, 2, 0), "Object  (Disconnected) output 1 (Not In Use)");
}

TEST_F(PatcherObjects, PvarNamedAfterItsOwnBoxForwardsNothing)
{
    _jbox *pv = box("pvar self", "self");
    object *x = watch(obj(pv));
    ASSERT_NE(x, nullptr);
    jpatcher_loadbang(patcher_);
    send_int(x, 1);
    send(x, "foo");
    EXPECT_EQ(take(), Log{});
    EXPECT_EQ(assist(x, 1, 0), "Messages for Object self (Disconnected)");
}

// Two pvars naming each other's boxes call each other with no cord between:
// the send guard stops them as it stops a loop of cords, instead of the
// stack running out.
TEST_F(PatcherObjects, PvarsNamingEachOtherStopAtTheSendGuard)
{
    kivtest::PostRecorder rec;
    objtest::GuardedPatcher guard;
    keep(guard.patcher());
    _jbox *a = box("pvar b", "a");
    _jbox *b = box("pvar a", "b");
    ASSERT_NE(obj(a), nullptr);
    ASSERT_NE(obj(b), nullptr);
    guard.hold(obj(a));
    guard.hold(obj(b));
    jpatcher_loadbang(patcher_);
    for (const objtest::Msg &m : {objtest::Msg{"bang", {}}, objtest::Msg{"int", {L(1)}},
                                   objtest::Msg{"foo", {S("bar")}}}) {
        SCOPED_TRACE(m.selector);
        deliver(obj(a), m);
        sched_dequeue();
        ASSERT_EQ(guard.banners().size(), 1u);
        EXPECT_EQ(guard.banners()[0].text, OUTLET_OVERFLOW_TEXT);
        EXPECT_TRUE(guard.disabled());
        guard.clear_banners();
        EXPECT_FALSE(guard.disabled());
    }
    unplug_senders();
    object_free(a);
    object_free(b);
}

// Either side may go first; AddressSanitizer checks that neither touches
// what the other freed.
TEST_F(PatcherObjects, PvarAndItsObjectFreedInEitherOrder)
{
    {
        _jbox *target = box("t i i", "foo");
        _jbox *pv = box("pvar foo 2");
        object *x = watch(obj(pv));
        send_int(x, 1);
        EXPECT_EQ(take(), (Log{"o1 int 1", "o0 int 1"}));
        // The target goes first, before the patcher tells the pvar.
        unplug_senders();
        object_free(target);
        send_int(x, 2);
        EXPECT_EQ(take(), Log{});
        EXPECT_EQ(assist(x, 2, 0), "Object foo (Disconnected) output 1 (Not In Use)");
        // A new box of the name, told late: the old connection is not touched.
        _jbox *again = box("t i", "foo");
        jpatcher_pvar_connectsym(patcher_, gensym("foo"));
        jpatcher_pvar_disconnectsym(patcher_, gensym("foo"));
        jpatcher_pvar_connectsym(patcher_, gensym("foo"));
        send_int(x, 3);
        EXPECT_EQ(take(), Log{"o0 int 3"});
        unplug_senders();
        object_free(again);
        object_free(pv);
        EXPECT_EQ(linklist_getsize(patcher_->p_pvars), 0);
    }
    {
        _jbox *target = box("t i i", "bar");
        object *t = watch(obj(target));
        _jbox *pv = box("pvar bar 2");
        watch(obj(pv));
        take();
        // The pvar goes first: the object's outlets must not keep its outlets.
        unplug_senders();
        object_free(pv);
        EXPECT_EQ(linklist_getsize(patcher_->p_pvars), 0);
        send_int(t, 4);
        EXPECT_EQ(take(), (Log{"o1 int 4", "o0 int 4"}));
        unplug_senders();
        object_free(target);
    }
}

TEST_F(PatcherObjects, PvarOutlivingItsPatcherLetsItGo)
{
    _jpatcher *p = new_patcher();
    patchers_.pop_back();
    gensym("#P")->thing = p;
    object *x = make("pvar", {S("foo")});
    gensym("#P")->thing = nullptr;
    ASSERT_NE(x, nullptr);
    object_free(p);
    send_int(x, 1);
    EXPECT_EQ(assist(x, 1, 0), "Messages for Object foo (Disconnected)");
}

// ---- thispatcher -----------------------------------------------------------

// A client of the patcher that reads the answer slots while the patcher
// handles a thispatcher message.
struct SlotReader {
    object ob;
    void *seen;
    void *seen2;
};

kivclass *slot_reader_class()
{
    static kivclass *c = [] {
        kivclass *k =
            class_new("objtest_slotreader", nullptr, nullptr, sizeof(SlotReader), nullptr, 0);
        class_addmethod(k, kivtest::M(+[](SlotReader *x, symbol *, symbol *msg, void *, void *) {
                            if (msg != gensym("locked_bgcolor"))
                                return;
                            x->seen = *static_cast<void **>(gensym("g_thispatcher_out")->thing);
                            x->seen2 = *static_cast<void **>(gensym("g_thispatcher_out2")->thing);
                        }),
                        "notify", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(PatcherObjects, ThispatcherBgcolorSetsTheLockedColourWithItsOutletsInTheSlots)
{
    _jbox *b = box("thispatcher");
    auto *x = reinterpret_cast<thispatcherobj *>(obj(b));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(outlet_nth(&x->ob, 0), x->left);
    EXPECT_EQ(outlet_nth(&x->ob, 1), x->right);
    auto *reader = reinterpret_cast<SlotReader *>(object_alloc(slot_reader_class()));
    keep(&reader->ob);
    ASSERT_EQ(object_attach_byptr(&reader->ob, &patcher_->p_ob), 0);
    send(&x->ob, "bgcolor", {F(0.25), F(0.5), F(0.75), F(1.0)});
    EXPECT_DOUBLE_EQ(patcher_->p_locked_bgcolor.red, 0.25);
    EXPECT_DOUBLE_EQ(patcher_->p_locked_bgcolor.green, 0.5);
    EXPECT_DOUBLE_EQ(patcher_->p_locked_bgcolor.blue, 0.75);
    EXPECT_DOUBLE_EQ(patcher_->p_locked_bgcolor.alpha, 1.0);
    EXPECT_EQ(reader->seen, x->left);
    EXPECT_EQ(reader->seen2, x->right);
    // Emptied again after the call.
    EXPECT_EQ(*static_cast<void **>(gensym("g_thispatcher_out")->thing), nullptr);
    EXPECT_EQ(*static_cast<void **>(gensym("g_thispatcher_out2")->thing), nullptr);
    object_detach_byptr(&reader->ob, &patcher_->p_ob);
}

// The answer slots are bound under names a user can type: an object that
// sends to whatever a name is bound to must be refused there, not read
// past the slot as if it held an object.
TEST_F(PatcherObjects, SendsToTheAnswerSlotNamesAreRefused)
{
    struct Row {
        const char *name;
        std::vector<atom> args;
        const char *selector;
        std::vector<atom> msg; // "%" stands for the slot's name
    };
    const Row rows[] = {
        {"pack", {L(1), L(2)}, "send", {S("%")}},
        {"grab", {L(1), S("%")}, "bang", {}},
        {"bag", {}, "send", {S("%")}},
        {"i", {}, "send", {S("%"), L(3)}},
    };
    for (const char *slot : {"g_thispatcher_out", "g_thispatcher_out2"}) {
        for (const Row &r : rows) {
            std::vector<atom> args = r.args;
            std::vector<atom> msg = r.msg;
            for (atom &a : args)
                if (a.type == A_SYM && a.value.sym == gensym("%"))
                    atom_setsym(&a, gensym(slot));
            for (atom &a : msg)
                if (a.type == A_SYM && a.value.sym == gensym("%"))
                    atom_setsym(&a, gensym(slot));
            object *x = make(r.name, args);
            ASSERT_NE(x, nullptr) << r.name << " " << slot;
            send(x, r.selector, msg);
        }
        object *f = keep(real_new(1.5));
        send(f, "send", {S(slot)});
        EXPECT_EQ(*static_cast<void **>(gensym(slot)->thing), nullptr) << slot;
    }
}

TEST_F(PatcherObjects, ThispatcherOwnsHashQUntilEndOrItsFree)
{
    _jbox *b = box("thispatcher");
    object *x = obj(b);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(gensym("#Q")->thing, x);
    send(x, "end");
    EXPECT_EQ(gensym("#Q")->thing, nullptr);
    // Other messages run at once on the main thread.
    send(x, "bgcolor", {L(0), L(0), L(0), L(1)});
    EXPECT_DOUBLE_EQ(patcher_->p_locked_bgcolor.red, 0.0);
    // A freed thispatcher does not stay the receiver of "#Q".
    _jbox *second = box("thispatcher");
    EXPECT_EQ(gensym("#Q")->thing, obj(second));
    // An older one's "end" leaves the newer one its messages.
    send(x, "end");
    EXPECT_EQ(gensym("#Q")->thing, obj(second));
    unplug_senders();
    object_free(second);
    EXPECT_EQ(gensym("#Q")->thing, nullptr);
}

TEST_F(PatcherObjects, ThispatcherSavesItselfAsOlderText)
{
    _jbox *b = box("thispatcher");
    object *x = obj(b);
    auto text = [&] {
        binbuf *buf = binbuf_new();
        object_method(x, gensym("save"), buf);
        char **h = sysmem_newhandle(0);
        long len = 0;
        binbuf_totext(buf, h, &len);
        std::string out(*h, size_t(len));
        sysmem_freehandle(h);
        freeobject(buf);
        return out;
    };
    EXPECT_EQ(text(), "#N thispatcher;\r#Q end;\r");
    object_method_long(x, gensym("savewindow"), 5, nullptr);
    EXPECT_EQ(text(), "#N thispatcher;\r#Q savewindow 1;\r#Q end;\r");
    EXPECT_EQ(assist(x, 1, 0), " Messages (write,dispose,etc.) to Send to Patcher");
    EXPECT_EQ(assist(x, 2, 0), " Output From window info Messages");
    EXPECT_EQ(assist(x, 2, 1), " Pathname If patcher Is a File");
}

class ThispatcherThreadTest : public PatcherObjects {};

TEST_F(ThispatcherThreadTest, AMessageFromAWorkerRunsOnTheMainThread)
{
    kivtest::TestPump tp;
    _jbox *b = box("thispatcher");
    object *x = obj(b);
    ASSERT_NE(x, nullptr);
    // The patcher's colour from its object default, until the main thread
    // runs the message.
    const double before = patcher_->p_locked_bgcolor.red;
    ASSERT_NE(before, 0.5);
    std::thread worker([&] {
        atom av[4];
        for (int i = 0; i < 4; i++)
            atom_setfloat(av + i, 0.5);
        object_method_typed(x, gensym("bgcolor"), 4, av, nullptr);
    });
    worker.join();
    EXPECT_DOUBLE_EQ(patcher_->p_locked_bgcolor.red, before);
    tp.drain();
    EXPECT_DOUBLE_EQ(patcher_->p_locked_bgcolor.red, 0.5);
}

TEST_F(ThispatcherThreadTest, AMessageQueuedForAThispatcherFreedMeanwhileIsDropped)
{
    kivtest::TestPump tp;
    _jbox *b = box("thispatcher");
    object *x = obj(b);
    ASSERT_NE(x, nullptr);
    const double before = patcher_->p_locked_bgcolor.red;
    ASSERT_NE(before, 0.5);
    std::thread worker([&] {
        atom av[4];
        for (int i = 0; i < 4; i++)
            atom_setfloat(av + i, 0.5);
        object_method_typed(x, gensym("bgcolor"), 4, av, nullptr);
    });
    worker.join();
    object_free(b);
    tp.drain();
    EXPECT_DOUBLE_EQ(patcher_->p_locked_bgcolor.red, before);
}

// ---- pcontrol --------------------------------------------------------------

TEST_F(PatcherObjects, PcontrolEnableReachesSubpatchersOnlyWithASecondValue)
{
    // The controlled patcher: one object of its own and a subpatcher with
    // another; fed through an inlet of the patcher object.
    _jpatcher *controlled = new_patcher();
    patchers_.pop_back(); // freed by the box holding it
    _jbox *holder = box_with(&controlled->p_ob, "");
    _jpatcher *sub = new_patcher();
    patchers_.pop_back();
    box_with(&sub->p_ob, "", controlled);
    box_with(enabled("inner"), "", sub);
    box_with(enabled("top"), "", controlled); // newest first: visited before the subpatcher
    inlet *in = inlet_new(controlled, nullptr);
    ASSERT_NE(in, nullptr);
    // A patcher fed through its own left inlet (the object itself) is not
    // reached.
    _jpatcher *other = new_patcher();
    box_with(enabled("other"), "", other);

    _jbox *pb = box("pcontrol");
    object *x = obj(pb);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(outlet_add(outlet_nth(x, 0), reinterpret_cast<object *>(in)), 0);
    ASSERT_EQ(outlet_add(outlet_nth(x, 0), &other->p_ob), 0);

    struct Row {
        std::vector<atom> args;
        Log expect;
    };
    const Row rows[] = {
        {{L(0)}, {"top enable 0"}},
        {{L(0), L(0)}, {"top enable 0"}},
        {{L(1), L(1)}, {"top enable 1", "inner enable 1"}},
        {{L(0), L(5)}, {"top enable 0", "inner enable 0"}},
    };
    for (const Row &r : rows) {
        send(x, "enable", r.args);
        EXPECT_EQ(take(), Log{}) << "acts on the main thread's queue";
        pump();
        EXPECT_EQ(take(), r.expect) << args_text(long(r.args.size()), r.args.data());
    }
    // The others reach the patchers' window messages; "load" without a
    // name opens nothing.
    send(x, "open", {L(1)});
    send(x, "close");
    send(x, "load", {L(3)});
    send(x, "help", {S("pcontrol")});
    pump();
    EXPECT_EQ(take(), Log{});
    EXPECT_EQ(assist(x, 1, 0), " Control Message to Send to Patcher Window");
    EXPECT_EQ(assist(x, 2, 0), " Connect to Inlet of Patcher to be Controlled");
    unplug_senders();
    object_free(pb);
    object_free(holder);
}

} // namespace

namespace {

// The patcher answers "window getsize" (without a view) and "path" through
// the thispatcher's outlets while its call lasts.
TEST_F(PatcherObjects, ThispatcherGetsTheWindowSizeAndPathThroughItsOutlets)
{
    _jbox *b = box("thispatcher");
    object *x = obj(b);
    ASSERT_NE(x, nullptr);
    watch(x);
    take();
    send(x, "window", {S("getsize")});
    EXPECT_EQ(take(), (Log{"o0 msg[window] size 0 0 640 480"}));
    send(x, "path");
    EXPECT_EQ(take(), Log{}) << "no folder: nothing to tell";
    const std::string folder = kivtest::sandbox() + "/thispath";
    std::filesystem::create_directories(folder);
    patcher_->p_path = kivtest::register_path(folder);
    ASSERT_NE(patcher_->p_path, 0);
    send(x, "path");
    // The folder in Kiv's own path form, as the patcher's "pathname" gives it.
    EXPECT_EQ(take(), (Log{"o1 msg[Root:" + folder + "/]"}));
    // Outside a thispatcher's call the slots are empty: nothing is sent.
    atom a = S("getsize");
    object_method_typed(patcher_, gensym("window"), 1, &a, nullptr);
    EXPECT_EQ(take(), Log{});
}

} // namespace
