// Class records, message lists, registration in "box" and "nobox", copies
// and aliases, and classes made with the legacy bracket.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "data/hashtab.h"
#include "kernel/method_cast.h"
#include "kernel/methodobject.h"
#include "kernel/attr.h"
#include "kernel/qelem.h"
#include "support/kernel_fixture.h"
#include "kernel/hooks.h"

namespace {

using kivtest::PostRecorder;

using kivtest::M;

// The first entry of a message list is a header whose code bytes hold a word telling the two kinds
// of class apart: KIV_CLASS_WORD for class_new, 0 for the legacy bracket. Copying the bytes avoids
// reading them through a pointer of another type.
int64_t class_word_of(const messlist *first)
{
    int64_t w;
    std::memcpy(&w, first->codes, sizeof w);
    return w;
}

std::vector<std::string> message_names(const kivclass *c)
{
    std::vector<std::string> names;
    // Starts at 1 because the header's name slot holds a class pointer and not a symbol. The list
    // ends at the first entry with a null name.
    for (const messlist *m = c->messages + 1; m->name; m++)
        names.push_back(m->name->name);
    return names;
}

// Shared by the methods of several tests, so a test clears it just before sending the messages it
// wants to check.
std::string g_log;
void *log_a(object *) { g_log += "a"; return nullptr; }
void *log_b(object *) { g_log += "b"; return nullptr; }
void *noop(object *) { return nullptr; }

// Each test makes classes under its own names: classes stay registered for
// the life of the process.
kivclass *make_class(const std::string &name, long size = sizeof(object))
{
    return class_new(name.c_str(), nullptr, nullptr, size, nullptr, 0);
}

TEST(Class, NewClassHoldsOnlyClassname)
{
    kivclass *c = make_class("class_test_new");
    ASSERT_NE(c, nullptr);
    // The count takes in the header and the closing entry: header, "classname" and end make 3, and
    // each new method adds one.
    EXPECT_EQ(c->messcount, 3);
    EXPECT_EQ(reinterpret_cast<kivclass *>(c->messages[0].name), c);
    EXPECT_EQ(class_word_of(&c->messages[0]), KIV_CLASS_WORD);
    EXPECT_EQ(message_names(c), std::vector<std::string>{"classname"});
    EXPECT_EQ(c->messages[1].codes[0], A_CANT);
    EXPECT_EQ(c->name, gensym("class_test_new"));
    EXPECT_EQ(c->filename, c->name);
    // A class that was never registered can be freed by the one who made it.
    EXPECT_EQ(class_free(c), 0);
    EXPECT_EQ(class_free(nullptr), KIV_ERR_INVALID_PTR);
}

TEST(Class, ConstructorCodesStopAtAVariableCode)
{
    kivclass *c = class_new("class_test_ctor", nullptr, nullptr, sizeof(object), nullptr, A_LONG, A_GIMME,
                            A_LONG, 0);
    EXPECT_EQ(c->constructor.codes[0], A_LONG);
    EXPECT_EQ(c->constructor.codes[1], A_GIMME);
    // The last A_LONG given is dropped: nothing after A_GIMME is kept, so the code list closes
    // right there.
    EXPECT_EQ(c->constructor.codes[2], 0);
    class_free(c);
}

TEST(Class, AddingAMethodTwiceReplacesItsEntry)
{
    kivclass *c = make_class("class_test_twice");
    class_addmethod(c, M(log_a), "bang", 0);
    EXPECT_EQ(c->messcount, 4);
    class_addmethod(c, M(log_b), "bang", 0);
    // Stays 4 because the second call finds the name and overwrites that entry in place. The order
    // of the list does not change either.
    EXPECT_EQ(c->messcount, 4);
    EXPECT_EQ((std::vector<std::string>{"classname", "bang"}), message_names(c));
    EXPECT_EQ(class_fastmess(c, gensym("bang"))->fn, M(log_b));
    class_free(c);
}

TEST(Class, SeventhCodeIsKeptAndReportedEighthIsIgnored)
{
    kivclass *c = make_class("class_test_codes");
    PostRecorder rec;
    // Six codes of 1 and then a 2, so the seventh can be recognised. It is stored as well as
    // reported, which makes the message a warning and not a refusal.
    class_addmethod(c, M(noop), "seven", 1, 1, 1, 1, 1, 1, 2, 0);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"class_addmethod: too many args!"});
    EXPECT_EQ(rec.rows()[0].kind, 3);
    messlist *m = class_fastmess(c, gensym("seven"));
    EXPECT_EQ(m->codes[6], 2);
    EXPECT_EQ(m->codes[7], 0);
    // Here the 2 comes eighth. It is left out, so codes[6] holds the seventh 1 and codes[7] stays
    // the closing 0.
    class_addmethod(c, M(noop), "eight", 1, 1, 1, 1, 1, 1, 1, 2, 0);
    m = class_fastmess(c, gensym("eight"));
    EXPECT_EQ(m->codes[6], 1);
    EXPECT_EQ(m->codes[7], 0);
    class_free(c);
}

TEST(Class, RegistrationInNoboxAndBoxAndDuplicates)
{
    symbol *nobox = gensym("nobox");
    symbol *box = gensym("box");
    kivclass *a = make_class("class_test_dup");
    // Two separate records with one name. The second is refused, and the lookup must go on
    // answering with the first.
    kivclass *b = make_class("class_test_dup");
    EXPECT_EQ(class_register(nobox, a), 0);
    EXPECT_EQ(class_register(nobox, b), KIV_ERR_DUPLICATE);
    EXPECT_EQ(class_getifloaded(nobox, gensym("class_test_dup")), a);
    // A refused class still belongs to the caller, who has to free it. The registered one must not
    // be freed, since the namespace goes on handing it out.
    class_free(b);

    kivclass *c = make_class("class_test_boxdup");
    kivclass *d = make_class("class_test_boxdup");
    EXPECT_EQ(class_register(box, c), 0);
    EXPECT_EQ(class_register(box, d), KIV_ERR_DUPLICATE);
    EXPECT_EQ(class_getifloaded(box, gensym("class_test_boxdup")), c);
    class_free(d);
    EXPECT_TRUE(c->flags & CLASS_FLAG_BOX);
    // The list held only "classname" before: registering in "box" itself adds "sendbox", along
    // with the flag.
    EXPECT_EQ(message_names(c), (std::vector<std::string>{"classname", "sendbox"}));
    EXPECT_EQ(class_namespace(c), box);
    EXPECT_EQ(class_register(nobox, nullptr), KIV_ERR_INVALID_PTR);
}

// The counting call takes no lock of its own, so it has to run inside the critical section.
// Counting stops at max, which makes queued(1) a cheap test for an empty queue.
long queued(long max = 1000)
{
    qelem_critical_enter();
    long n = qelem_queue_count_nolock(max);
    qelem_critical_exit();
    return n;
}

// Nothing of earlier tests left queued: a queue pass runs a bounded number
// of calls, and earlier tests may have registered many box classes.
void drain_queue()
{
    // The limit on passes keeps a queue element that keeps setting itself again from hanging the
    // test.
    for (int i = 0; i < 1000 && queued(1); i++)
        sched_dequeue();
}

TEST(Class, BoxRegistrationAsksTheReferencePagesFromTheQueueLater)
{
    kivtest::HookGuard hooks;
    // Static so that the hook, a lambda without captures, can reach it. It therefore outlives one
    // run of the test and has to be cleared.
    static std::vector<std::string> asked;
    asked.clear();
    g_kiv_hooks.object_refpage_get_class_info_fromclassname = [](symbol *name) -> void * {
        asked.push_back(name->name);
        return nullptr;
    };
    // The hook is already in place, so requests left over from earlier tests are recorded during
    // this drain. The second clear throws them away.
    drain_queue();
    asked.clear();
    kivclass *c = make_class("class_test_refpage");
    EXPECT_EQ(class_register(gensym("box"), c), 0);
    EXPECT_TRUE(asked.empty()) << "asked inside registration";
    // A "nobox" class must not lead to a request. Its name would otherwise show up beside the
    // expected one.
    kivclass *n = make_class("class_test_refpage_nobox");
    EXPECT_EQ(class_register(gensym("nobox"), n), 0);
    // One pass need not reach the request, so passes are repeated until something was asked, with
    // a limit in case nothing ever is.
    for (int i = 0; i < 100 && asked.empty(); i++)
        sched_dequeue();
    EXPECT_EQ(asked, std::vector<std::string>{"class_test_refpage"});
}

// Start-up registers about a hundred box classes before the files named on
// the command line are queued: their requests share queue elements so that
// those files are not held back for passes, yet everything is still asked
// and run in the order it was queued, another thread's requests included.
TEST(Class, ReferencePageRequestsInARowShareOneQueueElementInOrder)
{
    kivtest::HookGuard hooks;
    static std::vector<std::string> order;
    g_kiv_hooks.object_refpage_get_class_info_fromclassname = [](symbol *name) -> void * {
        order.push_back(name->name);
        // Registers a class while the shared element is being worked off. The new request has to
        // get an element of its own at the end of the queue, not be added to the running row.
        if (std::string(name->name) == "class_test_row_1") {
            // A page that registers a class: its request comes after this element.
            EXPECT_EQ(class_register(gensym("box"), make_class("class_test_row_late")), 0);
        }
        return nullptr;
    };
    using deferred = void (*)(void *, symbol *, short, atom *);
    // Deferred work writes into the same vector as the reference page hook, so one list shows the
    // order of both kinds.
    deferred other = [](void *, symbol *s, short, atom *) { order.push_back(s->name); };
    drain_queue();
    order.clear();

    constexpr int kRow = 40;  // more than one queue pass runs elements
    for (int i = 0; i < kRow; i++) {
        std::string name = "class_test_row_" + std::to_string(i);
        ASSERT_EQ(class_register(gensym("box"), make_class(name)), 0);
    }
    // Forty registrations in a row and one element: each request joins the element in front of it
    // while that one is still last in the queue.
    EXPECT_EQ(queued(), 1);
    // Ends the row. The next registration may not join the old element, since its request would
    // then be asked ahead of this work.
    defer_low(nullptr, kiv::as_method(other), gensym("work_after_row"), 0, nullptr);
    ASSERT_EQ(class_register(gensym("box"), make_class("class_test_after_work")), 0);
    // Joined at once, so the place of this request in the queue is fixed. The test is about
    // requests from another thread, not about two threads racing.
    std::thread([] {
        EXPECT_EQ(class_register(gensym("box"), make_class("class_test_from_thread")), 0);
    }).join();
    ASSERT_EQ(class_register(gensym("box"), make_class("class_test_after_thread")), 0);
    // The row, the deferred work, the class after it, the other thread's class and the class after
    // that: five elements for 43 registrations and one piece of work.
    EXPECT_EQ(queued(), 5);

    sched_dequeue();
    // One pass has to deliver the 40 names of the row and the four entries behind them, 44 in all,
    // so index 43 must hold the last one queued from here.
    ASSERT_GE(order.size(), size_t(kRow + 4));
    EXPECT_EQ(order[kRow + 3], "class_test_after_thread") << "one pass reaches past the row";
    drain_queue();
    std::vector<std::string> expected;
    for (int i = 0; i < kRow; i++)
        expected.push_back("class_test_row_" + std::to_string(i));
    // The late class comes last: it was registered while the row was running, when the other four
    // elements were already waiting.
    for (const char *s : {"work_after_row", "class_test_after_work", "class_test_from_thread",
                          "class_test_after_thread", "class_test_row_late"})
        expected.push_back(s);
    EXPECT_EQ(order, expected);
}

// Registering the same record again under another namespace is allowed, unlike a second record
// with the same name. It posts a warning, the class then names the newer namespace as its own, and
// both namespaces go on finding it.
TEST(Class, OneRecordInTwoNamespacesMovesItsNamespaceRecord)
{
    kivclass *c = make_class("class_test_both");
    PostRecorder rec;
    EXPECT_EQ(class_register(gensym("nobox"), c), 0);
    EXPECT_EQ(class_register(gensym("box"), c), 0);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{
                               "warning duplicate class registration for class_test_both (was nobox, registering box)"});
    EXPECT_EQ(class_namespace(c), gensym("box"));
    EXPECT_EQ(class_getifloaded(gensym("nobox"), c->name), c);
    EXPECT_EQ(class_getifloaded(gensym("box"), c->name), c);
}

TEST(Class, NullNamespaceMeansNobox)
{
    kivclass *c = make_class("class_test_nullns");
    EXPECT_EQ(class_register(nullptr, c), 0);
    EXPECT_EQ(class_namespace(c), gensym("nobox"));
    EXPECT_EQ(class_getifloaded(nullptr, c->name), c);
    EXPECT_EQ(class_getifloaded(gensym("nobox"), c->name), c);
    // The differently capitalised spelling finds the class only through the case-free lookup,
    // which treats a null namespace as "nobox" in the same way.
    EXPECT_EQ(class_getifloaded_casefree(nullptr, gensym("CLASS_TEST_NullNS")), c);

    long count = 0;
    symbol **names = nullptr;
    ASSERT_EQ(class_namespace_getclassnames(nullptr, &count, &names), 0);
    bool found = false;
    for (long i = 0; i < count; i++)
        found = found || names[i] == c->name;
    EXPECT_TRUE(found);
    sysmem_freeptr(names);
}

std::vector<std::string> g_loads;
// Stands in for the loader of external classes. It notes what was asked for and always fails, so
// the lookup that called it must end with null.
long record_load(symbol *name)
{
    g_loads.push_back(name->name);
    return -1;
}

TEST(Class, LoadingRefusesPathsAndKnownNames)
{
    g_loads.clear();
    g_kiv_hooks.class_load_external = record_load;
    // "p" and "patcher" are answered with null without a try at loading, in either namespace. The
    // empty load list below proves it.
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("p")), nullptr);
    EXPECT_EQ(class_findbyname(nullptr, gensym("patcher")), nullptr);
    // Names with a slash or a leading dot are turned down before the loader hook is called, so a
    // class name cannot lead to a file in another folder.
    EXPECT_EQ(class_load(gensym("../evil")), -1);
    EXPECT_EQ(class_load(gensym("sub/evil")), -1);
    EXPECT_EQ(class_load(gensym(".hidden")), -1);
    EXPECT_TRUE(g_loads.empty());
    // An ordinary unknown name does reach the loader, and just once. When loading fails, the
    // lookup gives null.
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("class_test_unknown")), nullptr);
    EXPECT_EQ(g_loads, std::vector<std::string>{"class_test_unknown"});
    // Later tests would otherwise go on loading through the recorder. The checks in this test do
    // not return early, so this line is reached even when one fails.
    kiv_hooks_reset();
}

TEST(Class, MethodCacheServesClassesWithMoreThanTwentyMessages)
{
    // "classname" plus 19 or 20 more: 20 and 21 messages.
    for (int extra : {19, 20}) {
        std::string name = "class_test_cache" + std::to_string(extra);
        kivclass *c = make_class(name);
        for (int i = 0; i < extra; i++)
            class_addmethod(c, M(noop), ("m" + std::to_string(i)).c_str(), 0);
        ASSERT_EQ(class_register(gensym("nobox"), c), 0);
        messlist *m = class_fastmess(c, gensym("m3"));
        ASSERT_NE(m, nullptr);
        // Tells where the entry came from by its address: inside the class's own array, or in
        // storage held by the method object.
        bool in_list = m > c->messages && m < c->messages + c->messcount;
        object *mo = class_getmethod_object(c, gensym("m3"));
        ASSERT_NE(mo, nullptr);
        // The added one counts "classname". With 19 methods the list has 20 messages and is
        // searched directly. With 20 it has 21, and the answer comes from the method object found
        // in the table.
        if (extra + 1 > CLASS_MESSAGES_SCANNED) {
            EXPECT_FALSE(in_list);
            EXPECT_EQ(m, method_object_getmesslist(reinterpret_cast<method_object *>(mo)));
        } else {
            EXPECT_TRUE(in_list);
        }
        EXPECT_EQ(class_fastmess(c, gensym("absent")), nullptr);
    }
}

TEST(Class, ExtrasStickyAndTypedWrappers)
{
    kivclass *c = make_class("class_test_extras");
    symbol *key = gensym("sticky_test");
    kivclass *vc = make_class("class_test_extras_value");
    object *o1 = object_alloc(vc);
    EXPECT_EQ(class_sticky(c, key, gensym("one"), o1), 0);
    EXPECT_NE(class_extra_lookup(c, key), nullptr);
    // "all" removes the whole sticky entry, not a member called "all". With the entry gone,
    // clearing a single name has nothing to work on and reports an error.
    EXPECT_EQ(class_sticky_clear(c, key, gensym("all")), 0);
    EXPECT_EQ(class_extra_lookup(c, key), nullptr);
    EXPECT_EQ(class_sticky_clear(c, key, gensym("one")), KIV_ERR_GENERIC);
    // A null value is refused and not stored, so a null from a lookup can be taken to mean that
    // the key is absent.
    EXPECT_EQ(class_extra_storeflags(c, key, nullptr, 0), KIV_ERR_INVALID_PTR);

    EXPECT_EQ(class_addtypedwrapper(c, M(noop), "wrapped", A_LONG, A_FLOAT, 0), 0);
    messlist *w = class_typedwrapper_get(c, gensym("wrapped"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->codes[0], A_LONG);
    EXPECT_EQ(w->codes[1], A_FLOAT);
    EXPECT_EQ(w->codes[2], 0);

    // A negative number shows that the path is kept with its sign. A null class answers 0.
    EXPECT_EQ(class_setpath(c, -3), 0);
    EXPECT_EQ(class_getpath(c), -3);
    EXPECT_EQ(class_getpath(nullptr), 0);
    class_free(c);
    class_free(vc);
}

// The buckets of a table, each once.
std::vector<_linklist *> buckets_of(_hashtab *x)
{
    std::vector<_linklist *> out;
    // The condition also covers a null table and one whose slots were never made. Slots that were
    // not used yet are null and are left out.
    for (atom_long i = 0; x && x->slots && i < x->slotcount; i++)
        if (x->slots[i])
            out.push_back(x->slots[i]);
    return out;
}

// A class's tables are the maker's alone until registration and are
// written without locks after it: setting one up takes no bucket lock (one
// made a mutex per bucket, thousands at start-up), and every accessor
// answers as it did, before registration, after it and after a method is
// replaced. 150 methods make the method table grow past its first slots;
// the first 40 carry a clone of a sticky attribute.
TEST(Class, SettingUpAClassTakesNoBucketLocksAndItsTablesAnswerThroughout)
{
    kivclass *c = make_class("class_test_lockfree_setup");
    symbol *sticky = gensym("sticky_method");
    atom one;
    atom_setlong(&one, 1);
    ASSERT_EQ(class_sticky(c, sticky, gensym("undocumented"),
                           attribute_new_atoms("undocumented", gensym("long"), 0, 1, &one)),
              0);
    constexpr int kMethods = 150;
    auto name = [](int i) { return gensym(("lf" + std::to_string(i)).c_str()); };
    for (int i = 0; i < kMethods; i++) {
        // Methods take on the sticky attribute when they are added, so clearing it here leaves lf0
        // to lf39 marked and lf40 to lf149 unmarked.
        if (i == 40) {
            ASSERT_EQ(class_sticky_clear(c, sticky, nullptr), 0);
        }
        ASSERT_EQ(class_addmethod(c, M(i % 2 ? log_a : log_b), name(i)->name, 0), 0);
    }
    // Replaced before registration, outside the sticky range: the new
    // method object has no clone.
    class_addmethod(c, M(log_a), "lf0", 0);
    for (const char *a : {"alpha", "beta", "gamma"})
        ASSERT_EQ(class_addattr(c, attribute_new(a, gensym("long"), 0, nullptr, nullptr)), 0);
    ASSERT_EQ(class_addtypedwrapper(c, M(noop), "lf1", A_LONG, 0), 0);
    ASSERT_EQ(class_setpath(c, 7), 0);

    // Looks the table up again at each use and does not keep a pointer, so the checks see whatever
    // table the class holds at that moment.
    auto methods = [c] { return static_cast<_hashtab *>(class_extra_lookup(c, gensym("methods"))); };
    // Runs the same checks before and after registration, so that any accessor whose answer
    // depends on the class being registered stands out.
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        ASSERT_NE(methods(), nullptr);
        // Makes sure the table really grew. Otherwise the bucket checks below would say nothing
        // about buckets made while the entries were moved to a larger table.
        EXPECT_GT(methods()->slotcount, HASHTAB_DEFAULT_SLOTS);
        // Still 150 although 151 methods were added: putting in lf0 a second time replaced its
        // entry.
        EXPECT_EQ(hashtab_getsize(methods()), kMethods);
        for (int i = 0; i < kMethods; i++) {
            void *mo = nullptr;
            ASSERT_EQ(hashtab_lookup(methods(), name(i), &mo), 0) << i;
            EXPECT_EQ(method_object_getname(static_cast<method_object *>(mo)), name(i));
            // lf0 is the exception in the marked range. It was added again after the sticky
            // attribute was cleared, and its new method object came without one.
            EXPECT_EQ(object_attr_getlong(static_cast<object *>(mo), gensym("undocumented")),
                      i > 0 && i < 40 ? 1 : 0)
                << i;
            // Odd numbers were given log_a and even ones log_b. lf0 is even but was replaced with
            // log_a.
            EXPECT_EQ(class_method(c, name(i)), M(i % 2 || i == 0 ? log_a : log_b)) << i;
        }
        EXPECT_EQ(hashtab_getsize(c->attributes), 3);
        for (const char *a : {"alpha", "beta", "gamma"})
            EXPECT_NE(class_attr_get(c, gensym(a)), nullptr) << a;
        EXPECT_EQ(class_attr_get(c, gensym("delta")), nullptr);
        ASSERT_NE(class_typedwrapper_get(c, gensym("lf1")), nullptr);
        EXPECT_EQ(class_typedwrapper_get(c, gensym("lf1"))->codes[0], A_LONG);
        EXPECT_EQ(class_getpath(c), 7);
        // Checks the extras, the attributes and the methods: each table and each of its buckets
        // has to be marked read-only, and no bucket may own a mutex, which shows that none was
        // ever made for it.
        for (_hashtab *t : {c->extras, c->attributes, methods()}) {
            EXPECT_NE(t->readonly, 0);
            for (_linklist *b : buckets_of(t)) {
                EXPECT_EQ(b->mutex, nullptr);
                EXPECT_NE(b->readonly, 0);
            }
        }
    };
    check("set up");
    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    // Registration points the cache at the table that already exists and does not copy it, so a
    // later change to the table is seen through both.
    EXPECT_EQ(c->method_cache, methods());
    EXPECT_EQ(class_namespace(c), gensym("nobox"));
    check("registered");
    EXPECT_EQ(class_getmethod_object(c, name(99)),
              [&] { void *mo = nullptr; hashtab_lookup(methods(), name(99), &mo); return mo; }());

    // lf1 is odd and logged "a" until now. The replacement has to reach sent messages too, not
    // just the table. The three sends below therefore give b for lf1, a for lf3 and b for lf4.
    class_addmethod(c, M(log_b), "lf1", 0);  // replaced after registration
    object *x = object_alloc(c);
    g_log.clear();
    typedmess(x, gensym("lf1"), 0, nullptr);
    typedmess(x, gensym("lf3"), 0, nullptr);
    typedmess(x, gensym("lf4"), 0, nullptr);
    EXPECT_EQ(g_log, "bab");
    object_free(x);
}

// Method objects made under a sticky attribute each answer for a copy of
// their own, made when first asked for: a change to one method's copy
// reaches no other method of its class or of another class, a sticky
// attribute replaced midway gives the later methods the new value, and a
// method's attributes are listed with the copy before anyone has read it.
TEST(Class, MethodsUnderAStickyAttributeEachKeepTheirOwnCopy)
{
    symbol *sticky = gensym("sticky_method");
    symbol *undocumented = gensym("undocumented");
    // Makes a fresh attribute on every call, with a "hidden" label attached to it, so that the two
    // classes never begin with the same attribute object.
    auto sticky_long = [&](kivclass *c, long v) {
        atom a;
        atom_setlong(&a, v);
        object *attr = attribute_new_atoms("undocumented", gensym("long"), 0, 1, &a);
        object_addattr_parse(attr, "label", gensym("symbol"), 0, "hidden");
        return class_sticky(c, sticky, undocumented, attr);
    };
    kivclass *a = make_class("class_test_sticky_copies_a");
    kivclass *b = make_class("class_test_sticky_copies_b");
    ASSERT_EQ(sticky_long(a, 1), 0);
    ASSERT_EQ(sticky_long(b, 1), 0);
    for (const char *m : {"sc1", "sc2"})
        ASSERT_EQ(class_addmethod(a, M(noop), m, 0), 0);
    ASSERT_EQ(class_addmethod(b, M(noop), "sc1", 0), 0);
    ASSERT_EQ(class_sticky_clear(a, sticky, nullptr), 0);
    ASSERT_EQ(sticky_long(a, 5), 0);
    ASSERT_EQ(class_addmethod(a, M(noop), "sc3", 0), 0);
    ASSERT_EQ(class_sticky_clear(a, sticky, nullptr), 0);
    ASSERT_EQ(class_addmethod(a, M(noop), "sc4", 0), 0);
    ASSERT_EQ(class_sticky_clear(b, sticky, nullptr), 0);

    // Goes straight to the table of methods, so that fetching a method object does not itself go
    // through the accessors. An unknown name leaves the result null.
    auto mo = [](kivclass *c, const char *name) {
        void *found = nullptr;
        hashtab_lookup(static_cast<_hashtab *>(class_extra_lookup(c, gensym("methods"))),
                       gensym(name), &found);
        return static_cast<object *>(found);
    };
    ASSERT_NE(mo(a, "sc1"), nullptr);
    long count = 0;
    symbol **names = nullptr;
    // This has to come before anything reads the attribute of sc2. It shows that the list of names
    // includes a copy that was not made yet.
    ASSERT_EQ(object_attr_getnames(mo(a, "sc2"), &count, &names), 0);
    EXPECT_EQ(std::vector<symbol *>(names, names + count), std::vector<symbol *>{undocumented});
    sysmem_freeptr(names);

    // One method gets another value and a different one gets another label. The table below then
    // looks for traces of either change in the other methods, including the sc1 of class b.
    object_attr_setlong(mo(a, "sc1"), undocumented, 0);
    object_attr_addattr_parse(mo(a, "sc2"), "undocumented", "label", gensym("symbol"), 0, "mine");
    // A null label stands for a method that must have no such attribute. Its value is then read as
    // 0, as for sc4.
    struct Case {
        kivclass *c;
        const char *method;
        long value;
        const char *label;
    } cases[] = {
        {a, "sc1", 0, "hidden"}, {a, "sc2", 1, "mine"}, {b, "sc1", 1, "hidden"},
        {a, "sc3", 5, "hidden"}, {a, "sc4", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.c->name->name) + " " + c.method);
        object *x = mo(c.c, c.method);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(object_attr_getlong(x, undocumented), c.value);
        object *own = object_attr_get(x, undocumented);
        // Both sides have to agree, so this catches an attribute that is absent as well as one
        // that should not be there.
        EXPECT_EQ(own != nullptr, c.label != nullptr);
        if (own && c.label)
            EXPECT_EQ(object_attr_getsym(own, gensym("label")), gensym(c.label));
    }
    // A copy of a method object carries a copy of its attribute, apart from it.
    object *copy = object_clone(mo(a, "sc3"));
    ASSERT_NE(copy, nullptr);
    // sc3 has the value 5. Setting the copy to 7 must leave that 5 in place, which would fail if
    // both shared one attribute.
    object_attr_setlong(copy, undocumented, 7);
    EXPECT_EQ(object_attr_getlong(copy, undocumented), 7);
    EXPECT_EQ(object_attr_getlong(mo(a, "sc3"), undocumented), 5);
    object_free(copy);
    for (kivclass *c : {a, b})
        ASSERT_EQ(class_register(gensym("nobox"), c), 0);
}

TEST(Class, CopyOfABoxClassIsABoxClassAndLeavesTheSourceAlone)
{
    symbol *box = gensym("box");
    kivclass *src = make_class("class_test_copysrc");
    class_addmethod(src, M(log_a), "bang", 0);
    ASSERT_EQ(class_register(box, src), 0);
    // The address, the length and the names are noted before copying. A list that was moved, made
    // longer or rewritten would each be noticed.
    messlist *src_list = src->messages;
    long src_count = src->messcount;
    std::vector<std::string> src_names = message_names(src);

    ASSERT_EQ(class_copy(box, src->name, nullptr, gensym("class_test_copydst")), 0);
    kivclass *dst = class_getifloaded(box, gensym("class_test_copydst"));
    ASSERT_NE(dst, nullptr);
    EXPECT_NE(dst, src);
    EXPECT_TRUE(dst->flags & CLASS_FLAG_BOX);
    EXPECT_TRUE(dst->flags & CLASS_FLAG_ALIAS);
    EXPECT_EQ(src->messages, src_list);
    EXPECT_EQ(src->messcount, src_count);
    EXPECT_EQ(message_names(src), src_names);
    EXPECT_EQ(class_copy(box, gensym("class_test_no_such"), nullptr, nullptr), KIV_ERR_GENERIC);
}

TEST(Class, WritingToAnAliasGivesItItsOwnMessageList)
{
    symbol *nobox = gensym("nobox");
    kivclass *src = make_class("class_test_aliassrc");
    class_addmethod(src, M(log_a), "bang", 0);
    ASSERT_EQ(class_register(nobox, src), 0);
    ASSERT_EQ(class_alias(src, gensym("class_test_alias")), 0);
    kivclass *alias = class_getifloaded(nobox, gensym("class_test_alias"));
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->messages, src->messages);   // shared until written
    // An alias takes up a name like any class, so making it a second time is refused.
    EXPECT_EQ(class_alias(src, gensym("class_test_alias")), KIV_ERR_DUPLICATE);

    // From here on the alias is written to. The first write has to give it a list of its own and
    // leave the source's list where it was.
    messlist *src_list = src->messages;
    class_addmethod(alias, M(log_b), "extra", 0);
    // Replacing an entry is the riskier case than adding one: on a shared list it would change
    // what the source does on "bang".
    class_addmethod(alias, M(log_b), "bang", 0);
    EXPECT_NE(alias->messages, src->messages);
    EXPECT_EQ(src->messages, src_list);
    EXPECT_EQ(class_fastmess(src, gensym("extra")), nullptr);
    EXPECT_EQ(class_fastmess(src, gensym("bang"))->fn, M(log_a));
    EXPECT_EQ(class_getmethod_object(src, gensym("extra")), nullptr);
    EXPECT_EQ(class_fastmess(alias, gensym("bang"))->fn, M(log_b));
    // The header leads from a list back to its class, so the copied list must have it set to the
    // alias. A plain copy would still name the source.
    EXPECT_EQ(reinterpret_cast<kivclass *>(alias->messages[0].name), alias);
    EXPECT_EQ(reinterpret_cast<kivclass *>(src->messages[0].name), src);

    // Objects of each class answer from their own list.
    object *a = object_alloc(alias);
    object *s = object_alloc(src);
    g_log.clear();
    typedmess(a, gensym("bang"), 0, nullptr);
    typedmess(s, gensym("bang"), 0, nullptr);
    // The alias runs the replaced method and logs b, the source runs its own and logs a.
    EXPECT_EQ(g_log, "ba");
    object_free(a);
    object_free(s);
}

// ---- the legacy bracket ----

struct LegacyObj {
    // The header comes first here as well, and c_new is given the full size, so the methods below
    // can use "last" on the object they receive.
    object ob;
    long last;
};

void *lg_bang(LegacyObj *x) { x->last = -1; g_log += "bang;"; return nullptr; }
// The parameter types follow how messages are delivered: integers arrive as ptr_int,
// floating-point values as double and symbols as pointers. A narrower type would not match the
// call.
void *lg_int(LegacyObj *x, ptr_int v) { x->last = v; g_log += "int;"; return nullptr; }
void *lg_float(LegacyObj *x, double) { g_log += "float;"; return nullptr; }
void *lg_in(LegacyObj *x, ptr_int v) { x->last = v; g_log += "in;"; return nullptr; }
void *lg_ft(LegacyObj *, double) { g_log += "ft;"; return nullptr; }
void *lg_named(LegacyObj *, symbol *s) { g_log += std::string("named ") + s->name + ";"; return nullptr; }
void lg_free(LegacyObj *) { g_log += "free;"; }

std::atomic<int> g_setups{0};
// None of the add calls names a class. They go to the one that c_new has just begun, so c_new has
// to come first and the declarations belong inside this function.
void legacy_setup()
{
    g_setups++;
    c_new(gensym("class_test_legacy"), M(lg_free), sizeof(LegacyObj), 0, 0);
    addbang(M(lg_bang));
    addint(M(lg_int));
    addfloat(M(lg_float));
    // Inlet 10 is out of range. One line is posted about it, and the method is still added, under
    // the name "in1", as the list of names in the test shows.
    addinx(M(lg_in), 10);
    addftx(M(lg_ft), 2);
    addmess(M(lg_named), "named", A_SYM, 0);
}

messlist *g_legacy_class = nullptr;

TEST(Legacy, BracketMakesARegisteredClassOfItsDeclarations)
{
    PostRecorder rec;
    g_setups = 0;
    // The class is built through the address of the pointer: the first call runs the setup and
    // fills it in, and calls after that find it filled.
    object *o = obj_new(&g_legacy_class, legacy_setup);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"inlet method out of range"});
    auto *c = reinterpret_cast<kivclass *>(g_legacy_class[0].name);
    // The header word is 0 here, where class_new leaves KIV_CLASS_WORD, so code can tell the two
    // kinds apart by the list alone.
    EXPECT_EQ(class_word_of(&g_legacy_class[0]), 0);
    EXPECT_EQ(message_names(c), (std::vector<std::string>{"bang", "int", "float", "in1", "ft2", "named"}));
    // Six methods plus the header and the closing entry. There is no "classname" in this list,
    // unlike in one made by class_new.
    EXPECT_EQ(c->messcount, 8);
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("class_test_legacy")), c);
    EXPECT_FALSE(c->flags & CLASS_FLAG_BOX);

    object *again = obj_new(&g_legacy_class, legacy_setup);
    // Still one: the second object came from the class that was already there.
    EXPECT_EQ(g_setups, 1);

    g_log.clear();
    atom a;
    atom_setlong(&a, 5);
    typedmess(o, gensym("int"), 1, &a);
    typedmess(o, gensym("in1"), 1, &a);
    atom_setsym(&a, gensym("zz"));
    typedmess(o, gensym("named"), 1, &a);
    typedmess(o, gensym("bang"), 0, nullptr);
    EXPECT_EQ(g_log, "int;in;named zz;bang;");
    // The integer messages stored 5. The bang was sent last and put -1 over it.
    EXPECT_EQ(reinterpret_cast<LegacyObj *>(o)->last, -1);

    // Legacy objects are freed by the "free" message of a direct call.
    g_log.clear();
    EXPECT_EQ(object_method(o, gensym("free")), nullptr);
    EXPECT_EQ(g_log, "free;");
    // Makes an object of a class that is already built. It takes no setup function, so it depends
    // on an earlier obj_new having filled the pointer.
    object *fresh = c_newobject(&g_legacy_class);
    ASSERT_NE(fresh, nullptr);
    object_free(fresh);
    object_free(again);
}

messlist *g_box_legacy_class = nullptr;
// Declares nothing but a bang. The "sendbox" that the test finds after it, and the box flag, come
// from box_obj_new.
void box_legacy_setup()
{
    c_new(gensym("class_test_legacybox"), nullptr, sizeof(LegacyObj), 0, 0);
    addbang(M(lg_bang));
}

TEST(Legacy, BoxObjNewMakesABoxClassWithSendbox)
{
    object *o = box_obj_new(&g_box_legacy_class, box_legacy_setup);
    ASSERT_NE(o, nullptr);
    auto *c = reinterpret_cast<kivclass *>(g_box_legacy_class[0].name);
    EXPECT_TRUE(c->flags & CLASS_FLAG_BOX);
    EXPECT_EQ(message_names(c), (std::vector<std::string>{"bang", "sendbox"}));
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("class_test_legacybox")), c);
    object_free(o);
}

messlist *g_race_class = nullptr;
std::atomic<int> g_race_setups{0};
void race_setup()
{
    g_race_setups++;
    c_new(gensym("class_test_race"), nullptr, sizeof(object), 1, 0);
}

// Eight threads ask for the first object of one class at the same time. One of them has to run the
// setup while the others wait for the finished class and do not build a second one.
TEST(Legacy, ClassesBuiltOnFirstUseAreBuiltOnceAcrossThreads)
{
    std::vector<std::thread> threads;
    // Has its full size before the first thread starts, so no thread can see it being moved. Each
    // thread writes only its own slot, which is why no lock is needed.
    std::vector<object *> made(8, nullptr);
    for (size_t i = 0; i < made.size(); i++)
        threads.emplace_back([&made, i] { made[i] = obj_new(&g_race_class, race_setup); });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(g_race_setups, 1);
    for (object *o : made) {
        ASSERT_NE(o, nullptr);
        // A single setup is not enough: each object must also belong to the one class the shared
        // pointer leads to.
        EXPECT_EQ(object_class(o), reinterpret_cast<kivclass *>(g_race_class[0].name));
        object_free(o);
    }
}

TEST(Legacy, NewobjectWithoutDeclarationsAndNoBracket)
{
    EXPECT_EQ(install_loadingpath(), 0);
    EXPECT_EQ(c_newobject(nullptr), nullptr);
    // A pointer that no setup has filled yet gives null, the same as no pointer at all.
    messlist *h = nullptr;
    EXPECT_EQ(c_newobject(&h), nullptr);
}

} // namespace
