// Watchpoints without a window: the id table, the history ring and its
// texts, the monitor's rules, tracing switched off by the last removal, a
// watchpoint removed in the middle of the send it watches, a saved
// patcher's watched cord read back, the badges redrawn when tracing
// switches, and a worker thread sending through a watched cord while the
// main thread reads (a thread test, for ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kiv.h"
#include "app/appcommands.h"
#include "box/jpatchline.h"
#include "files/loader.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/msgdebug.h"
#include "kernel/sched.h"
#include "kernel/systhread.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "support/files.h"
#include "support/patcher_boxes.h"
#include "support/sandbox.h"
#include "view/wiretap.h"

namespace {

// Tests watchpoints in two ways: by calling a watchpoint's monitor method by hand, and by sending
// ints through a real outlet into a counting receiver. The fixture holds what both ways share: the
// saved trace flag, the objects to free, and the counters that the receiver and listener write
// into. Results are read back through attributes, the history functions and those counters. A test
// that expects a message to be recorded sets g_kiv_trace first, because the monitor ignores
// messages while it is 0. The notification of a new message arrives only when the scheduler queue
// is run.
symbol *S(const char *s)
{
    return gensym(s);
}

// ---- a sender with one outlet and a receiver that counts ints ----

struct Sender {
    // Stays the first member, because pointers are cast between the object and the whole struct.
    object ob;
    void *out;
};

// The counters are pointers into the fixture: a worker thread may deliver while the main thread
// reads, so they are atomic, and they outlive the receiver.
struct Receiver {
    object ob;
    std::atomic<long> *got;
    std::atomic<long> *last;
    void (*during)(Receiver *); // called inside the delivery, or null
};

// Counts the int before calling the hook, so a hook that removes the watchpoint runs in the middle
// of the send but cannot lose the delivery.
void receiver_int(Receiver *x, atom_long v)
{
    x->got->fetch_add(1);
    x->last->store(long(v));
    if (x->during)
        x->during(x);
}

// A client that records the notifications it hears and on which thread.
struct Listener {
    object ob;
    // register_classes passes this field's offset to class_obexoffset_set, so the two must change
    // together.
    void *obex;
    // A plain vector without a lock: it relies on notifications coming on the main thread, which
    // offmain checks.
    std::vector<std::string> *heard;
    std::atomic<long> *offmain;
};

// Turns each notification into one row of text. For attr_modified the data is an attribute object,
// which is asked for its name, giving for example "attr_modified lastmessage"; other messages give
// their bare name.
long listener_notify(Listener *x, symbol *, symbol *msg, void *, void *data)
{
    if (!systhread_ismainthread())
        x->offmain->fetch_add(1);
    std::string row = msg->name;
    if (msg == S("attr_modified") && data)
        row += std::string(" ") + static_cast<symbol *>(object_method(data, S("getname")))->name;
    x->heard->push_back(row);
    return 0;
}

kivclass *g_sender = nullptr, *g_receiver = nullptr, *g_listener = nullptr;

void register_classes()
{
    // SetUp runs for every test, but the classes are made once per process; g_sender doubles as
    // the mark that this is done.
    if (g_sender)
        return;
    g_sender = class_new("kivtestwtsender", nullptr, nullptr, sizeof(Sender), nullptr, 0);
    class_register(S("nobox"), g_sender);
    g_receiver = class_new("kivtestwtreceiver", nullptr, nullptr, sizeof(Receiver), nullptr, 0);
    class_addmethod(g_receiver, kiv::as_method(receiver_int), "int", A_LONG, 0);
    class_register(S("nobox"), g_receiver);
    g_listener = class_new("kivtestwtlistener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
    class_obexoffset_set(g_listener, long(offsetof(Listener, obex)));
    class_addmethod(g_listener, kiv::as_method(listener_notify), "notify", A_CANT, 0);
    class_register(S("nobox"), g_listener);
}

// Runs the queue until nothing is left of the watchpoints' work.
void run_queue()
{
    // The number of passes is fixed and the queue is not asked whether it is empty; repeating lets
    // a later pass pick up work that an earlier one queued.
    for (int i = 0; i < 200; i++)
        sched_dequeue();
}

std::string text_of(long ac, const atom *av)
{
    // No atoms give an empty string, so a watchpoint without a last message compares equal to "".
    if (ac <= 0 || !av)
        return {};
    char text[1024];
    atoms_totext_n(text, short(ac), av, sizeof text);
    return text;
}

std::string last_message(t_wiretap *w)
{
    // Starts from a zero count and a null pointer, so the attribute getter supplies the atoms.
    // This function then owns them and frees them once the text is copied.
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(&w->w_ob, S("lastmessage"), &ac, &av);
    std::string s = text_of(ac, av);
    if (av)
        sysmem_freeptr(av);
    return s;
}

class WiretapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(wiretap_initclass(), 0);
        register_classes();
        // Tests write this global directly and the last removal sets it to 0, so the value from
        // before the test is kept for TearDown.
        saved_trace_ = g_kiv_trace;
        // Ids are shared by the whole program, and the tests below expect particular lowest free
        // ids, so each must start with none in use.
        ASSERT_EQ(wiretap_count(), 0) << "a test left watchpoints behind";
    }

    // The order matters. Watchpoints go first, while the outlets they watch still exist; the queue
    // then releases their memory; the trace flag is restored only after the removals, which may
    // clear it; the senders and receivers go last.
    void TearDown() override
    {
        for (t_wiretap *w : made_)
            wiretap_remove(w);
        run_queue();
        g_kiv_trace = saved_trace_;
        for (object *o : objects_)
            object_free(o);
        EXPECT_EQ(wiretap_count(), 0);
    }

    // A watchpoint on no connection (its monitor is called by hand).
    t_wiretap *tap(long id, long flags = WIRETAP_FLAG_WATCH)
    {
        // All five object pointers and the outlet are null, so only the id, the history and the
        // monitor come into play. made_ keeps the order of creation, which some tests index into.
        t_wiretap *w = wiretap_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, id, flags);
        if (w)
            made_.push_back(w);
        return w;
    }

    void remove(t_wiretap *w)
    {
        // Forgets the watchpoint before removing it, so that TearDown does not remove it a second
        // time. It must be in made_: erasing the end iterator is undefined.
        made_.erase(std::find(made_.begin(), made_.end(), w));
        wiretap_remove(w);
    }

    void monitor(t_wiretap *w, symbol *s, std::vector<atom> av)
    {
        // The count travels as a pointer-sized argument, and an empty list is passed as null
        // instead of relying on what data() returns for an empty vector.
        object_method(&w->w_ob, S("monitor"), s, reinterpret_cast<void *>(intptr_t(av.size())),
                      av.empty() ? nullptr : av.data());
    }

    // A sender whose outlet is connected to a counting receiver.
    void connection(Sender **s, Receiver **r)
    {
        *s = reinterpret_cast<Sender *>(object_alloc(g_sender));
        (*s)->out = outlet_new(*s, nullptr);
        *r = reinterpret_cast<Receiver *>(object_alloc(g_receiver));
        (*r)->got = &got_;
        (*r)->last = &last_;
        (*r)->during = nullptr;
        ASSERT_EQ(outlet_add(static_cast<outlet *>((*s)->out), &(*r)->ob), 0);
        // Handed to the fixture, which frees both objects after the watchpoints that refer to
        // them.
        objects_.push_back(&(*s)->ob);
        objects_.push_back(&(*r)->ob);
    }

    // The listener is not in any of the fixture's lists, so each caller must pair this with
    // unlisten before the watchpoint is removed.
    Listener *listen(t_wiretap *w)
    {
        auto *l = reinterpret_cast<Listener *>(object_alloc(g_listener));
        l->heard = &heard_;
        l->offmain = &offmain_;
        object_attach_byptr_register(&l->ob, &w->w_ob, S("nobox"));
        return l;
    }

    void unlisten(Listener *l, t_wiretap *w)
    {
        // Detaches before freeing, so no later notification can reach a listener that is gone.
        object_detach_byptr(&l->ob, &w->w_ob);
        object_free(&l->ob);
    }

    std::vector<t_wiretap *> made_;
    std::vector<object *> objects_;
    std::vector<std::string> heard_;
    std::atomic<long> offmain_{0};
    std::atomic<long> got_{0};
    std::atomic<long> last_{0};
    long saved_trace_ = 0;
};

// The overload chooses the atom's type. Callers write A(atom_long(7)) so that the integer form is
// picked exactly, not confused with the double one.
atom A(atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    return a;
}
atom A(double v)
{
    atom a;
    atom_setfloat(&a, v);
    return a;
}
atom A(const char *s)
{
    atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

// ------------------------------------------------------------------- ids

TEST_F(WiretapTest, AnIdIsTheOneAskedForWhenFreeElseTheLowestFree)
{
    // Read the rows in order, since each one takes an id. The second 5 is in use and gets 1; 0,
    // 1001 and -4 are out of range and get 2, 3 and 4; 7 is free. The last 5 then gets 6, because
    // 1 to 5 are all in use. 1000 is still accepted.
    struct Case {
        long asked, got;
    } cases[] = {{5, 5}, {5, 1}, {0, 2}, {1001, 3}, {-4, 4}, {7, 7}, {5, 6}, {1000, 1000}};
    for (const Case &c : cases) {
        t_wiretap *w = tap(c.asked);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->w_id, c.got) << "asked " << c.asked;
        EXPECT_EQ(object_attr_getlong(&w->w_ob, S("id")), c.got);
    }
    // A freed id is free again.
    t_wiretap *five = made_[0];
    // The ids left are 1 to 4, 6, 7 and 1000, so 5 becomes the lowest free one again.
    remove(five);
    EXPECT_EQ(tap(0)->w_id, 5);
    // The list is in id order.
    t_wiretap **all = nullptr;
    // The array is allocated for the caller, who frees it; the watchpoints in it still belong to
    // the fixture.
    const long n = wiretap_list(&all);
    ASSERT_EQ(n, long(made_.size()));
    // Strictly less, so this also shows that no two live watchpoints share an id.
    for (long i = 1; i < n; i++)
        EXPECT_LT(all[i - 1]->w_id, all[i]->w_id);
    sysmem_freeptr(all);
}

TEST_F(WiretapTest, WithEveryIdInUseANewOneGetsZeroAndFreeingItLeavesTheTableAlone)
{
    for (long i = 1; i <= WIRETAP_IDS_MAX; i++)
        ASSERT_EQ(tap(i)->w_id, i);
    // A full table does not refuse the watchpoint: it is made with id 0 and still counts towards
    // wiretap_count.
    t_wiretap *zero = tap(3);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->w_id, 0);
    EXPECT_EQ(wiretap_count(), WIRETAP_IDS_MAX + 1);
    remove(zero);
    // Lets the queued release finish, so that the next check sees the table after the watchpoint
    // is really gone.
    run_queue();
    // Freeing the id-0 one freed no real id.
    EXPECT_EQ(tap(0)->w_id, 0);
    remove(made_[499]); // id 500
    // The id-0 watchpoint made just above is still alive, so 500 is the only free id and must be
    // the one given.
    EXPECT_EQ(tap(0)->w_id, 500);
}

// --------------------------------------------------------------- history

TEST(History, TheRingKeepsTheLast2048AndItsTextStartsAtTheOldest)
{
    // These tests do not use the fixture, so they start the class themselves; starting it again
    // returns 0.
    ASSERT_EQ(wiretap_initclass(), 0);
    // A capacity of zero or less falls back to the default size.
    for (long capacity : {0L, -3L}) {
        t_history *h = history_new(capacity);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->h_capacity, WIRETAP_HISTORY_CAPACITY);
        history_free(h);
    }
    t_history *h = history_new(WIRETAP_HISTORY_CAPACITY);
    // 2050 atoms in a ring of 2048 overwrite the two oldest, 1 and 2, so the text must begin at 3
    // and end at 2050.
    for (atom_long i = 1; i <= 2050; i++) {
        atom a = A(i);
        history_appendatom(h, &a);
    }
    EXPECT_EQ(h->h_count, 2048);
    long len = 0;
    char *text = nullptr;
    ASSERT_EQ(history_totext_count(h, h->h_count, 0, &len, &text), 0);
    ASSERT_NE(text, nullptr);
    const std::string s = text;
    EXPECT_EQ(s.rfind("3 4 5 ", 0), 0u) << s.substr(0, 40);
    EXPECT_EQ(s.substr(s.size() - 10), " 2049 2050");
    // The length reported leaves out the terminating null.
    EXPECT_EQ(len, long(s.size()));
    sysmem_freeptr(text);
    // Before wrapping: the first n in order.
    t_history *small = history_new(8);
    for (atom_long i = 1; i <= 3; i++) {
        atom a = A(i);
        history_appendatom(small, &a);
    }
    // Asking for 10 of 3 atoms gives the 3 there are, not an error or padding.
    ASSERT_EQ(history_totext_count(small, 10, 0, &len, &text), 0);
    EXPECT_STREQ(text, "1 2 3");
    sysmem_freeptr(text);
    history_free(small);
    history_free(h);
}

TEST(History, RecentAtomsAreTheOnesBeforeTheNewestNewestFirst)
{
    ASSERT_EQ(wiretap_initclass(), 0);
    // The newest atom is left out, so 5 atoms give at most 4, 3, 2, 1. A k of 0 means three; a
    // larger k stops at what exists, and at sixteen: 30 atoms with k 40 give 29 down to 14. With
    // maxlen 4, "4 3" and its null fill the buffer, so the third number is dropped whole.
    struct Case {
        long added, k, maxlen;
        const char *text;
    } cases[] = {
        {5, 0, 256, "4 3 2"},   {5, 3, 256, "4 3 2"},  {5, 99, 256, "4 3 2 1"},
        {0, 0, 256, ""},        {1, 0, 256, ""},       {2, 0, 256, "1"},
        {30, 40, 256, "29 28 27 26 25 24 23 22 21 20 19 18 17 16 15 14"},
        {5, 0, 4, "4 3"},
    };
    for (const Case &c : cases) {
        t_history *h = history_new(0);
        for (atom_long i = 1; i <= c.added; i++) {
            atom a = A(i);
            history_appendatom(h, &a);
        }
        // Filled beforehand, so the rows with nothing to show prove that an empty string is
        // written and the buffer is not just left alone.
        char text[256] = "junk";
        history_textrecent(h, c.k, c.maxlen, text);
        EXPECT_STREQ(text, c.text) << c.added << " atoms, k " << c.k;
        history_free(h);
    }
}

// --------------------------------------------------------------- monitor

TEST_F(WiretapTest, TheMonitorKeepsTheLastMessageCountsAndRecordsByItsRules)
{
    struct Case {
        const char *name;
        const char *selector;
        std::vector<atom> atoms;
        const char *last;
        // How many atoms the message adds to the history. The selector is one of them only when it
        // appears in the text: "1 2 3.500000" adds 3, and "list a 2" adds 3 because "list" is kept
        // in front of a symbol.
        long historyGrowth;
    };
    const std::vector<Case> cases = {
        {"bang", "bang", {}, "bang", 1},
        {"int", "int", {A(atom_long(7))}, "7", 1},
        {"float", "float", {A(1.5)}, "1.500000", 1},
        {"a list of numbers", "list", {A(atom_long(1)), A(atom_long(2)), A(3.5)}, "1 2 3.500000", 3},
        {"a list led by a symbol", "list", {A("a"), A(atom_long(2))}, "list a 2", 3},
        {"no selector, numbers", "", {A(atom_long(4)), A(atom_long(5))}, "4 5", 2},
        {"any other message", "foo", {A(atom_long(1)), A("b")}, "foo 1 b", 3},
        {"a lone selector", "set", {}, "set", 1},
    };
    t_wiretap *w = tap(1);
    g_kiv_trace = 1;
    // Running totals, because all rows go to the same watchpoint without a reset. After the eight
    // rows the count is 8 and the history 1+1+1+3+3+2+3+1 = 15.
    long count = 0, history = 0;
    for (const Case &c : cases) {
        monitor(w, S(c.selector), c.atoms);
        count++;
        history += c.historyGrowth;
        EXPECT_EQ(last_message(w), c.last) << c.name;
        EXPECT_EQ(wiretap_getcount(w), count) << c.name;
        EXPECT_EQ(wiretap_historycount(w), history) << c.name;
    }
    // Tracing off: nothing is seen.
    g_kiv_trace = 0;
    // The 99 must leave no trace, so the last message is still "set" from the final row.
    monitor(w, S("int"), {A(atom_long(99))});
    EXPECT_EQ(last_message(w), "set");
    EXPECT_EQ(wiretap_getcount(w), count);
    // History off: the last message and the count still follow.
    g_kiv_trace = 1;
    wiretap_sethistoryenabled(w, 0);
    monitor(w, S("int"), {A(atom_long(12))});
    EXPECT_EQ(last_message(w), "12");
    EXPECT_EQ(wiretap_getcount(w), count + 1);
    EXPECT_EQ(wiretap_historycount(w), history);
    // The count and the history are cleared separately; each call is followed by a check of its
    // own value.
    wiretap_resetcount(w);
    EXPECT_EQ(wiretap_getcount(w), 0);
    wiretap_clearhistory(w);
    EXPECT_EQ(wiretap_historycount(w), 0);
}

TEST_F(WiretapTest, SeveralMessagesBetweenTwoPassesNotifyOnceOnTheMainThread)
{
    t_wiretap *w = tap(1);
    Listener *l = listen(w);
    g_kiv_trace = 1;
    for (atom_long i = 0; i < 3; i++)
        monitor(w, S("int"), {A(i)});
    EXPECT_TRUE(heard_.empty()) << "nothing before the queue runs";
    run_queue();
    // Three messages collapse into one notification: it says that the attribute changed, and a
    // listener reads the latest value itself.
    EXPECT_EQ(heard_, std::vector<std::string>{"attr_modified lastmessage"});
    heard_.clear();
    wiretap_setflags(w, 3);
    // Unlike a new message, a change of flags notifies at once: the queue is not run between the
    // call and this check.
    EXPECT_EQ(heard_, std::vector<std::string>{"attr_modified flags"});
    EXPECT_EQ(object_attr_getlong(&w->w_ob, S("flags")), 3);
    unlisten(l, w);
}

TEST_F(WiretapTest, ASendThroughTheWatchedConnectionIsRecordedAndFlagsReachTheConnection)
{
    Sender *s = nullptr;
    Receiver *r = nullptr;
    connection(&s, &r);
    auto *out = static_cast<outlet *>(s->out);
    // The id asked for is 0, meaning the lowest free one, and the flags are 1, which watch the
    // connection.
    t_wiretap *w = wiretap_new(out, &s->ob, &r->ob, &r->ob, nullptr, nullptr, 0, 1);
    ASSERT_NE(w, nullptr);
    made_.push_back(w);
    EXPECT_EQ(w->w_classname, S("kivtestwtsender"));
    // The flags are copied to the connection itself, which is why the checks below read them
    // there.
    EXPECT_EQ(out->connections->flags, 1);
    g_kiv_trace = 1;
    outlet_int(out, 42);
    EXPECT_EQ(got_.load(), 1);
    EXPECT_EQ(last_message(w), "42");
    wiretap_setflags(w, 0);
    EXPECT_EQ(out->connections->flags, 0);
    // Still delivered to the receiver; only the recording stops.
    outlet_int(out, 43);
    EXPECT_EQ(last_message(w), "42") << "flags 0 watch nothing";
    // Set back to 1 so that the 0 found after the removal is the removal's doing.
    wiretap_setflags(w, 1);
    remove(w);
    EXPECT_EQ(out->connections->flags, 0);
    outlet_int(out, 44);
    // 42, 43 and 44 all arrived: neither the flags nor the removal affect delivery.
    EXPECT_EQ(got_.load(), 3);
}

TEST_F(WiretapTest, RemovingTheWatchpointInsideTheSendItWatchesIsClean)
{
    Sender *s = nullptr;
    Receiver *r = nullptr;
    connection(&s, &r);
    auto *out = static_cast<outlet *>(s->out);
    t_wiretap *w = wiretap_new(out, &s->ob, &r->ob, &r->ob, nullptr, nullptr, 0, 1);
    // The hook below removes the watchpoint, so TearDown must not do it again.
    made_.clear();
    // Static because during is a plain function pointer: a lambda converts to one only if it
    // captures nothing, and it can still use a static.
    static t_wiretap *s_doomed;
    s_doomed = w;
    r->during = [](Receiver *) {
        wiretap_remove(s_doomed);
        s_doomed = nullptr;
    };
    g_kiv_trace = 1;
    outlet_int(out, 5);
    EXPECT_EQ(s_doomed, nullptr);
    // The watchpoint stops counting at once, inside the send, although its memory is released only
    // by the queue.
    EXPECT_EQ(wiretap_count(), 0);
    EXPECT_EQ(g_kiv_trace, 0) << "the last removal ends tracing";
    run_queue(); // the memory goes here: a freed watchpoint would trip ASan
    // The hook has done its work; left in place it would pass a null watchpoint to wiretap_remove
    // on the next send.
    r->during = nullptr;
    outlet_int(out, 6);
    EXPECT_EQ(got_.load(), 2);
}

TEST_F(WiretapTest, TheLastRemovalSwitchesTracingOff)
{
    t_wiretap *a = tap(1), *b = tap(2);
    trace_enable(1);
    ASSERT_NE(g_kiv_trace, 0);
    remove(a);
    // One watchpoint is left, so tracing must stay on.
    EXPECT_NE(g_kiv_trace, 0);
    remove(b);
    EXPECT_EQ(g_kiv_trace, 0);
}

// ------------------------------------------------- a saved watched cord

class WatchedFileTest : public WiretapTest {
protected:
    void SetUp() override
    {
        // The base goes first: the watchpoint class must exist before a loaded cord can make one.
        WiretapTest::SetUp();
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        folder_ = kivtest::sandbox() + "/wiretapfiles";
        std::filesystem::create_directories(folder_);
        path_ = kivtest::register_path(folder_);
    }
    void TearDown() override
    {
        // Freeing a patcher frees the watchpoints of its cords, so this comes before the base's
        // TearDown, which expects none to be left.
        for (_jpatcher *p : patchers_)
            object_free(&p->p_ob);
        WiretapTest::TearDown();
    }

    // A patcher of two boxes and a cord with the given watchpoint keys.
    _jpatcher *load(const std::string &name, const std::string &keys)
    {
        // A printf template filled in twice, with the number in the box's id and its vertical
        // position; the cord below refers to obj-1 and obj-2 by those ids.
        const std::string box = R"({"box": {"kivclass": "kivtestnewobj", "id": "obj-%d", "text": "nothing", )"
                                R"("numinlets": 1, "numoutlets": 1, "patching_rect": [60, %d, 60, 24]}})";
        char one[300], two[300];
        std::snprintf(one, sizeof one, box.c_str(), 1, 40);
        std::snprintf(two, sizeof two, box.c_str(), 2, 180);
        // keys is raw JSON placed inside the patchline object after a comma; an empty string gives
        // a cord without a watchpoint.
        const std::string json = std::string(R"({"patcher": {"boxes": [)") + one + ", " + two +
                                 R"(], "lines": [{"patchline": {"source": ["obj-1", 0], )"
                                 R"("destination": ["obj-2", 0])" +
                                 (keys.empty() ? "" : ", " + keys) + "}}]}}";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before fileload opens it.
        std::ofstream(folder_ + "/" + name, std::ios::binary) << json;
        auto *p = reinterpret_cast<_jpatcher *>(fileload(name.c_str(), path_));
        if (p)
            patchers_.push_back(p);
        return p;
    }

    // Gives the patcher's first cord only, or null when the patcher, its list of lines or the
    // list's head is missing.
    static _jpatchline *cord_of(_jpatcher *p)
    {
        return p && p->p_lines && p->p_lines->head
                   ? static_cast<_jpatchline *>(p->p_lines->head->thing)
                   : nullptr;
    }

    std::string folder_;
    short path_ = 0;
    std::vector<_jpatcher *> patchers_;
};

TEST_F(WatchedFileTest, ASavedWatchedCordReopensWithItsWatchpointAndTheDebugMenuEnables)
{
    // The command's answer is a pointer used as a flag: null means that the menu item is disabled.
    auto enabled = [] { return long(intptr_t(kiv_updatecommand(nullptr, S("removeallwiretaps")))); };
    EXPECT_EQ(enabled(), 0);
    _jpatcher *p = load("watched.kivpat", R"("watchpoint_id": 12, "watchpoint_flags": 3)");
    ASSERT_NE(p, nullptr);
    _jpatchline *l = cord_of(p);
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->l_wiretap, nullptr);
    auto *w = reinterpret_cast<t_wiretap *>(l->l_wiretap);
    EXPECT_EQ(w->w_id, 12);
    EXPECT_EQ(w->w_flags, 3);
    EXPECT_EQ(wiretap_count(), 1);
    EXPECT_NE(enabled(), 0);

    // Saved and read again: the same id and flags.
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "again.kivpat", path_, 0), 0);
    // Freed before the file is read again: while this patcher's watchpoint holds id 12, another
    // could not be given it.
    object_free(&p->p_ob);
    patchers_.clear();
    EXPECT_EQ(wiretap_count(), 0);
    EXPECT_EQ(enabled(), 0);
    auto *q = reinterpret_cast<_jpatcher *>(fileload("again.kivpat", path_));
    ASSERT_NE(q, nullptr);
    patchers_.push_back(q);
    _jpatchline *m = cord_of(q);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->l_wiretap, nullptr);
    EXPECT_EQ(m->l_wiretapid, 12);
    EXPECT_EQ(m->l_wiretapflags, 3);
    EXPECT_EQ(wiretap_count(), 1);

    // A bad pair makes none, and is written back as it was read.
    _jpatcher *bad = load("bad.kivpat", R"("watchpoint_id": 5000, "watchpoint_flags": 1)");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(cord_of(bad)->l_wiretap, nullptr);
    EXPECT_EQ(cord_of(bad)->l_wiretapid, 5000);
    // The only watchpoint is still that of the patcher reopened above.
    EXPECT_EQ(wiretap_count(), 1);
}

TEST_F(WatchedFileTest, SwitchingTracingRedrawsEveryWatchedCord)
{
    _jpatcher *p = load("redraw.kivpat", R"("watchpoint_id": 2, "watchpoint_flags": 1)");
    ASSERT_NE(p, nullptr);
    _jpatchline *l = cord_of(p);
    ASSERT_NE(l, nullptr);
    // Every "linechanged" drops the cord's cached path.
    jpatchline_getpath(l);
    // There must be a cached path first, or finding it null after the switch would prove nothing.
    ASSERT_NE(l->l_path, nullptr);
    trace_enable(1);
    EXPECT_EQ(l->l_path, nullptr) << "tracing on told the cord it changed";
    // Switching on dropped the path, so it is built again before switching off is tested.
    jpatchline_getpath(l);
    trace_enable(0);
    EXPECT_EQ(l->l_path, nullptr) << "and so did tracing off";
}

// ------------------------------------------------------------ threads

class WiretapThreadTest : public WiretapTest {};

TEST_F(WiretapThreadTest, AWorkerSendingThroughAWatchedCordWhileTheMainThreadReadsRowsAndBadges)
{
    Sender *s = nullptr;
    Receiver *r = nullptr;
    connection(&s, &r);
    auto *out = static_cast<outlet *>(s->out);
    t_wiretap *w = wiretap_new(out, &s->ob, &r->ob, &r->ob, nullptr, nullptr, 0, 1);
    ASSERT_NE(w, nullptr);
    made_.push_back(w);
    Listener *l = listen(w);
    g_kiv_trace = 1;
    // Far more than the ring's 2048 atoms, so the history wraps many times while the main thread
    // is reading it.
    constexpr long kMessages = 10000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (atom_long i = 1; i <= kMessages; i++)
            outlet_int(out, i);
        // Set after the last send, so the main thread keeps reading for as long as the worker is
        // sending.
        done = true;
    });
    // The reads the window's rows and the cord's badge make.
    char recent[256];
    long reads = 0;
    while (!done.load()) {
        (void)last_message(w);
        (void)wiretap_getcount(w);
        wiretap_historyrecent(w, 3, sizeof recent, recent);
        (void)wiretap_historycount(w);
        // Runs the queue on the main thread between reads, so notifications are also delivered
        // while the worker is still sending.
        sched_dequeue();
        reads++;
    }
    // The exact checks below need every send to be finished; the queue then delivers a
    // notification that was still waiting.
    worker.join();
    run_queue();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(got_.load(), kMessages);
    EXPECT_EQ(wiretap_getcount(w), kMessages);
    EXPECT_EQ(last_message(w), std::to_string(kMessages));
    EXPECT_EQ(wiretap_historycount(w), WIRETAP_HISTORY_CAPACITY);
    // The number of notifications depends on timing, since messages between two passes share one,
    // so only their presence is checked.
    EXPECT_FALSE(heard_.empty());
    EXPECT_EQ(offmain_.load(), 0) << "notifications arrive on the main thread only";
    unlisten(l, w);
}

} // namespace
